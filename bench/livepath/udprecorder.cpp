#include "udprecorder.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

qint64 monotonicNs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {
float floatAt(const char *bytes, int offset)
{
    float value;
    std::memcpy(&value, bytes + offset, sizeof value); // little-endian host
    return value;
}
} // namespace

UdpRecorder::~UdpRecorder()
{
    stop();
    if (fd >= 0)
        ::close(fd);
}

bool UdpRecorder::bind(quint16 port)
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    boundPort = ntohs(address.sin_port);
    const int bufferBytes = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    timeval timeout { 0, 100000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
}

bool UdpRecorder::start(bool realtime)
{
    if (fd < 0)
        return false;
    wantRealtime = realtime;
    datagrams.reserve(1 << 16);
    worker = std::thread([this] { loop(); });
    return true;
}

void UdpRecorder::stop()
{
    stopping.store(true);
    if (worker.joinable())
        worker.join();
}

std::vector<UdpRecorder::Datagram> UdpRecorder::take()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Datagram> out;
    out.swap(datagrams);
    return out;
}

void UdpRecorder::loop()
{
    if (wantRealtime) {
        sched_param param {};
        param.sched_priority = 20;
        realtimeGranted.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0);
    }
    // The kernel stamps each datagram as it is queued on the socket: the arrival time then
    // does not depend on how soon this thread gets to run.
    const int on = 1;
    const bool stamped = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    char buffer[2048];
    char control[256];
    while (!stopping.load(std::memory_order_relaxed)) {
        sockaddr_in from {};
        iovec io { buffer, sizeof buffer };
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, 0);
        if (got < 0)
            continue;
        Datagram d;
        d.arrivalNs = monotonicNs();
        if (stamped) {
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec kernel;
                    std::memcpy(&kernel, CMSG_DATA(c), sizeof kernel);
                    // The stamp is CLOCK_REALTIME; carried over to CLOCK_MONOTONIC with the
                    // offset between the two clocks as it stands now.
                    timespec realNow;
                    ::clock_gettime(CLOCK_REALTIME, &realNow);
                    const qint64 monoNow = monotonicNs();
                    const qint64 realNs = qint64(realNow.tv_sec) * 1000000000 + realNow.tv_nsec;
                    const qint64 stampNs = qint64(kernel.tv_sec) * 1000000000 + kernel.tv_nsec;
                    d.arrivalNs = monoNow - (realNs - stampNs);
                }
            }
        }
        d.size = int(got);
        d.sourcePort = ntohs(from.sin_port);
        if (got == 72) {
            d.counter = floatAt(buffer, 24);
            d.serialNumber = floatAt(buffer, 56);
            d.constantsOk = floatAt(buffer, 0) == 5.0f && floatAt(buffer, 60) == 1.0f
                && floatAt(buffer, 64) == 2.0f && floatAt(buffer, 68) == 3.0f;
        }
        bytes.fetch_add(got, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mutex);
        datagrams.push_back(d);
    }
}
