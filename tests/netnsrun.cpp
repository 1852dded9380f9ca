// Runs a test in a network namespace of its own, with only the loopback interface up, so
// that tests binding the bridge's fixed loopback ports can run side by side and never meet
// another program on those ports. Everything the test starts (the bridge, the simulator, a
// stand-in game) inherits the namespace; pseudo-terminals, files and signals are not
// namespaced and work as before.
//
//   veltra-netns-run --probe
//       exit 0 when this process may have a network namespace of its own, 1 otherwise
//   veltra-netns-run --lock FILE -- COMMAND [ARGUMENT...]
//       runs COMMAND in a namespace of its own; when the system refuses one, runs it in the
//       shared one instead, holding an exclusive lock on FILE for COMMAND's whole life
//
// As root the namespace is a plain one (CLONE_NEWNET). Otherwise a user namespace comes
// first, mapping the user to itself, so the command runs as the same user with the same
// rights it would have had outside; the capabilities needed to bring the loopback interface
// up end at the exec.
//
// Plain POSIX and Linux calls only: it also serves as the configure-time probe.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool writeFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// Moves this process into a new network namespace with loopback up; on failure, why.
std::string enterNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        const int plainError = errno;
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return std::string("unshare: ") + std::strerror(plainError)
                + "; with a user namespace: " + std::strerror(errno);
        }
        // setgroups must be denied before an unprivileged process may write gid_map.
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile(
                "/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1")
            || !writeFile(
                "/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1"))
            return std::string("cannot map the user into the new namespace: ")
                + std::strerror(errno);
    }
    if (!loopbackUp())
        return std::string("cannot bring the loopback interface up: ") + std::strerror(errno);
    return std::string();
}

int usage()
{
    std::fprintf(stderr,
        "usage: veltra-netns-run --probe\n"
        "       veltra-netns-run --lock FILE -- COMMAND [ARGUMENT...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0)
        return enterNamespace().empty() ? 0 : 1;
    if (argc < 5 || std::strcmp(argv[1], "--lock") != 0 || std::strcmp(argv[3], "--") != 0)
        return usage();
    const char *lockPath = argv[2];
    char **command = argv + 4;

    const std::string refused = enterNamespace();
    if (!refused.empty()) {
        // Not CLOEXEC: the lock stays held by the command until it ends.
        const int lock = ::open(lockPath, O_RDWR | O_CREAT, 0644);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            std::fprintf(stderr,
                "veltra-netns-run: no network namespace (%s), and no lock on %s: %s\n",
                refused.c_str(), lockPath, std::strerror(errno));
            return 125;
        }
        std::fprintf(stderr,
            "veltra-netns-run: no network namespace (%s); running in the shared one under the "
            "lock %s\n",
            refused.c_str(), lockPath);
    }
    ::execvp(command[0], command);
    std::fprintf(stderr, "veltra-netns-run: cannot run %s: %s\n", command[0], std::strerror(errno));
    return 127;
}
