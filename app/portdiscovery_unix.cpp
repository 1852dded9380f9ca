#include "portdiscovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace portdiscovery {

namespace {

    bool lockedByLiveProcess(const QString &lockPath)
    {
        if (!QFileInfo::exists(lockPath))
            return false;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);
        if (lock.tryLock(0)) {
            lock.unlock();
            return false;
        }
        return lock.error() == QLockFile::LockFailedError;
    }

    QByteArray readSmallFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.read(4096);
    }

    // The system's name for a live process, where it tells (Linux's /proc); the lock file's
    // own text otherwise.
    BusyState heldBy(const QString &lockPath)
    {
        BusyState state;
        state.busy = true;
        const LockHolder holder = parseLockFile(readSmallFile(lockPath));
        state.holderPid = holder.pid;
        state.holderProgram = holder.program;
        if (holder.pid > 0) {
            const QByteArray comm
                = readSmallFile(QStringLiteral("/proc/%1/comm").arg(holder.pid)).trimmed();
            if (!comm.isEmpty())
                state.holderProgram = QString::fromLocal8Bit(comm);
        }
        return state;
    }

} // namespace

BusyState busyState(const QString &systemLocation, bool probeDevice)
{
    // Another program's serial-port library marks a port it holds with a UUCP-style lock
    // file; exclusive mode (TIOCEXCL) is the other mark, but root is let through that one.
    static const QStringList lockDirectories {
        QStringLiteral("/var/lock"),
        QStringLiteral("/run/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
    };
    QStringList directories = lockDirectories;
    if (!directories.contains(QDir::tempPath()))
        directories.append(QDir::tempPath());
    const QStringList names = lockFileNames(systemLocation);
    for (const QString &directory : qAsConst(directories)) {
        for (const QString &name : names) {
            const QString lockPath = directory + QLatin1Char('/') + name;
            if (lockedByLiveProcess(lockPath))
                return heldBy(lockPath);
        }
    }
    BusyState state;
    if (!probeDevice)
        return state;
    const int fd = ::open(
        QFile::encodeName(systemLocation).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        state.busy = errno == EBUSY;
        return state;
    }
    // A bridge holds its port with an advisory lock as well, which root cannot pass by.
    state.busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return state;
}

bool lacksPermission(const QString &systemLocation)
{
    // access() asks without opening, so it cannot reset a device, and it honours the ACL
    // that a uaccess rule gives the logged-in user.
    return ::access(QFile::encodeName(systemLocation).constData(), R_OK | W_OK) != 0
        && errno == EACCES;
}

Qt::CaseSensitivity deviceNameCase()
{
    return Qt::CaseSensitive;
}

} // namespace portdiscovery
