/*
 * Gives the process usable standard descriptors and quiet pipe writes, and finds the account's
 * home. The functions share no state; the descriptor guard helps just the files opened after it
 * has run.
 */
#include "processsetup.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace processsetup {

void openMissingStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor, which is fd itself.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // The numbers differ when a lower descriptor is still closed: if opening for 0 failed, the
        // open for 1 can return 0, which is copied to 1 and closed again.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

QString accountHome()
{
    // sysconf() gives -1 where the system sets no limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return QString();
    // pw_dir points into buffer, so the path is copied out before buffer goes.
    return QFile::decodeName(found->pw_dir);
}

bool userFoldersKnown()
{
    return !qEnvironmentVariableIsEmpty("HOME") || !qEnvironmentVariableIsEmpty("XDG_DATA_HOME");
}

} // namespace processsetup
