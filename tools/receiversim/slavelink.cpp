/*
 * Owns at most one symbolic link per object, and records its path and target only once create()
 * has renamed it into place. remove() unlinks it only while it still reads back as that target;
 * both create() and the destructor start with it. An empty stored path means nothing is owned, so
 * repeated removal is harmless.
 */
#include "slavelink.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readLink(const QByteArray &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(path.constData(), buffer.data(), std::size_t(buffer.size()));
    // readlink() adds no terminator, so its result decides where the buffer is cut.
    return length < 0 ? QByteArray() : buffer.left(int(length));
}

} // namespace

SlaveLink::~SlaveLink()
{
    remove();
}

bool SlaveLink::create(const QByteArray &linkPath, const QByteArray &target)
{
    remove();
    struct stat existing;
    // lstat() examines the link itself, so a link whose target is gone still counts as
    // replaceable.
    if (::lstat(linkPath.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        m_error = linkPath + " exists and is not a symbolic link";
        return false;
    }
    // Built beside the final name and renamed over it, so a host polling for the path never
    // sees it missing or half made.
    const QByteArray temporary = linkPath + ".tmp" + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(target.constData(), temporary.constData()) != 0) {
        const int error = errno;
        m_error = "symlink " + temporary + ": " + QByteArray(std::strerror(error));
        return false;
    }
    if (::rename(temporary.constData(), linkPath.constData()) != 0) {
        const int error = errno;
        m_error = "rename to " + linkPath + ": " + QByteArray(std::strerror(error));
        ::unlink(temporary.constData());
        return false;
    }
    m_linkPath = linkPath;
    m_target = target;
    return true;
}

void SlaveLink::remove()
{
    if (m_linkPath.isEmpty())
        return;
    if (readLink(m_linkPath) == m_target)
        ::unlink(m_linkPath.constData());
    m_linkPath.clear();
    m_target.clear();
}
