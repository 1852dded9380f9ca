/*
 * Implements the append-only file with POSIX calls on one descriptor kept in handle, where -1
 * means closed. The operations on the file test for that first, so on a closed file they fail or
 * do nothing. The lock is an flock on the open file itself, so it stays with the file when its
 * name changes.
 */
#include "appendfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::open(const QString &path, bool truncate)
{
    close();
    // Close-on-exec: the game must not inherit the log.
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    handle = fd;
    return true;
}

void AppendFile::close()
{
    if (handle >= 0)
        ::close(int(handle));
    handle = -1;
}

bool AppendFile::isOpen() const
{
    return handle >= 0;
}

qint64 AppendFile::write(const QByteArray &data)
{
    if (handle < 0)
        return -1;
    ssize_t n = 0;
    // A signal that comes before any byte is written fails the call with EINTR, so trying again
    // repeats nothing; a short write is returned as it is.
    do {
        n = ::write(int(handle), data.constData(), size_t(data.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    return qint64(n);
}

qint64 AppendFile::size() const
{
    struct stat info = {};
    if (handle < 0 || ::fstat(int(handle), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

bool AppendFile::isAt(const QString &path) const
{
    // Device and inode together identify a file, whatever its name; with nothing at path, stat
    // fails and the answer is false.
    struct stat open = {};
    struct stat named = {};
    return handle >= 0 && ::fstat(int(handle), &open) == 0
        && ::stat(QFile::encodeName(path).constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

void AppendFile::lock()
{
    if (handle < 0)
        return;
    while (::flock(int(handle), LOCK_EX) != 0 && errno == EINTR) { }
}

void AppendFile::unlock()
{
    if (handle >= 0)
        ::flock(int(handle), LOCK_UN);
}

QString AppendFile::errorString() const
{
    return error;
}
