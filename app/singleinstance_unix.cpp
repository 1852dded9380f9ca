#include "singleinstance.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct SingleInstance::Holder
{
    int fd = -1;
    ~Holder()
    {
        // Closing the descriptor releases the lock; the file stays, since removing it would let
        // a bridge that opened it just before lock a file that no longer has a name.
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

const char LockFileName[] = "veltra.lock";

// A folder that only this user may write to, so that no one else can take or remove its lock.
bool ownFolder(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool usableRuntimeFolder(const QByteArray &path)
{
    struct stat info = {};
    return !path.isEmpty() && ::stat(path.constData(), &info) == 0 && ownFolder(info);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 pidIn(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    const qint64 pid = QByteArray(text, int(n)).trimmed().toLongLong();
    return pid > 0 ? pid : 0;
}

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim()
{
    if (holder)
        return Outcome::Claimed;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString folder = lockFolder(QFile::decodeName(runtime), usableRuntimeFolder(runtime),
        QDir::tempPath(), uint(::geteuid()));
    const QByteArray encodedFolder = QFile::encodeName(folder);
    if (::mkdir(encodedFolder.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1: %2").arg(folder, systemError(errno));
        return Outcome::Unavailable;
    }
    struct stat info = {};
    if (::lstat(encodedFolder.constData(), &info) != 0 || !ownFolder(info)) {
        error = QStringLiteral("%1 is not a folder of this user's own").arg(folder);
        return Outcome::Unavailable;
    }
    lockLocation = folder + QLatin1Char('/') + QLatin1String(LockFileName);
    // Close-on-exec: the game must not inherit the lock and hold it past the bridge's end.
    const int fd = ::open(QFile::encodeName(lockLocation).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot open %1: %2").arg(lockLocation, systemError(errno));
        return Outcome::Unavailable;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK)
            otherPid = pidIn(fd);
        ::close(fd);
        if (lockError == EWOULDBLOCK)
            return Outcome::AlreadyRunning;
        error = QStringLiteral("cannot lock %1: %2").arg(lockLocation, systemError(lockError));
        return Outcome::Unavailable;
    }
    holder = std::make_unique<Holder>();
    holder->fd = fd;
    // Only for the message of a bridge that finds the lock held: the lock is what counts.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written
            = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    }
    return Outcome::Claimed;
}
