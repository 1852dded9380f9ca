// The design's floor for CPU: the acquisition cycle's system work and nothing else. Every
// 5 ms (absolute clock, no drift) it reads what the terminal holds and sends one 72-byte
// datagram to 127.0.0.1:PORT. No event loop, no Qt, no decoding. Runs until killed.
//
// Usage: veltra-bench-floor SLAVE-PATH PORT

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: veltra-bench-floor SLAVE-PATH PORT\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "veltra-bench-floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    termios raw {};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[2])));
    char datagram[72] = {};
    char scratch[4096];

    timespec next;
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += 5000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
        const ssize_t got = ::read(fd, scratch, sizeof scratch);
        if (got > 0)
            std::memcpy(datagram, scratch + (got > 72 ? got - 72 : 0), size_t(got > 72 ? 72 : got));
        (void)::sendto(
            udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
}
