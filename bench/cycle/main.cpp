// Drives the acquisition worker's cycle in-process on a pseudo-terminal, to count what one
// steady-state cycle costs: heap allocations (with the counting allocator preloaded) or
// instructions (under callgrind). Both are counts, not times, so they repeat from run to run.
//
// Between two cycles five frames arrive one by one, each followed by one pass of the event
// loop, as at 1000 frames a second; the cycle itself is timed by nobody but this program.
//
// Output, one line per phase: "<phase> cycles <n> allocations <count>" (counting allocator),
// or, under callgrind, one statistics dump per phase named after it.

#include "bdaq.h"
#include "receiverlink.h"

#include <QCoreApplication>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

namespace {

using AllocationCounter = long long (*)();

QByteArray frameBytes(quint32 counter)
{
    QByteArray f(42, '\0');
    f[0] = 'V';
    f[1] = 'E';
    const float values[6] = { 0.5f, -0.25f, 1.0f, 400.0f, 2.0f, float(counter) };
    std::memcpy(f.data() + 2, values, sizeof values); // x86-64: little-endian already
    f[34] = 1;
    f[35] = 7;
    const quint16 a = quint16(3 * counter);
    const quint16 b = quint16(32768 + (counter % 200));
    f[36] = char(a & 0xff);
    f[37] = char(a >> 8);
    f[38] = char(b & 0xff);
    f[39] = char(b >> 8);
    f[40] = 'Z';
    f[41] = 'Z';
    return f;
}

// Swallows the state datagrams on a port of its own, so that every send succeeds as it does
// while the game listens, without touching the ports other programs may be using.
class Sink
{
public:
    Sink()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        timeval timeout { 0, 100000 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        worker = std::thread([this] {
            char buffer[256];
            while (!stop.load())
                (void)::recv(fd, buffer, sizeof buffer, 0);
        });
    }
    ~Sink()
    {
        stop.store(true);
        worker.join();
        ::close(fd);
    }
    quint16 port = 0;

private:
    int fd = -1;
    std::atomic<bool> stop { false };
    std::thread worker;
};

} // namespace

class BenchCycle
{
public:
    BenchCycle(BDAQ &daq, int master, int slaveWatch, quint16 sinkPort, AllocationCounter counter)
        : daq(daq)
        , master(master)
        , slaveWatch(slaveWatch)
        , sinkPort(sinkPort)
        , allocations(counter)
    { }

    bool prepare()
    {
        // The game link is made in the set-up, addressed to the sink from the start.
        daq.gamePort = sinkPort;
        daq.initializeVariables();
        if (!daq.receiverLink->isOpen())
            return false;
        // Nobody but this program runs the cycle; the receiver's serial number is taken as
        // known, so that no exchange interrupts the steady state.
        daq.workTimer->stop();
        daq.serialNumber = 271828;
        daq.serialNumberKnown = true;
        daq.serialNumberAttempts = 0;
        QCoreApplication::processEvents();
        char command[64];
        while (::read(master, command, sizeof command) > 0) { }
        return true;
    }

    // One phase: `cycles` cycles, counting only the part that `part` names.
    enum class Part { ReadDecodeConvert, Send, WholeCycle, BetweenCycles };
    void run(const char *name, Part part, int cycles)
    {
        CALLGRIND_ZERO_STATS;
        long long counted = 0;
        for (int i = 0; i < cycles; ++i) {
            counted += betweenCycles(part == Part::BetweenCycles);
            switch (part) {
            case Part::ReadDecodeConvert: {
                const long long before = begin();
                daq.readLatestFrame();
                daq.decodeFrame();
                daq.updateCalibratedData();
                counted += end(before);
                daq.sendStateDatagram();
                emit daq.acquiredPlateData(daq.calibratedData);
                break;
            }
            case Part::Send: {
                daq.readLatestFrame();
                daq.decodeFrame();
                daq.updateCalibratedData();
                const long long before = begin();
                daq.sendStateDatagram();
                counted += end(before);
                emit daq.acquiredPlateData(daq.calibratedData);
                break;
            }
            case Part::WholeCycle: {
                const long long before = begin();
                daq.doWork();
                counted += end(before);
                break;
            }
            case Part::BetweenCycles:
                daq.doWork();
                break;
            }
        }
        CALLGRIND_DUMP_STATS_AT(name);
        if (allocations)
            std::printf("%s cycles %d allocations %lld\n", name, cycles, counted);
        std::fflush(stdout);
    }

    bool sawNewestFrames() const
    {
        float counter;
        std::memcpy(&counter, daq.frame.data() + 22, sizeof counter);
        return quint32(counter) + 1 == nextCounter;
    }

private:
    long long begin()
    {
        if (RUNNING_ON_VALGRIND)
            CALLGRIND_TOGGLE_COLLECT;
        return allocations ? allocations() : 0;
    }
    long long end(long long before)
    {
        const long long after = allocations ? allocations() : 0;
        if (RUNNING_ON_VALGRIND)
            CALLGRIND_TOGGLE_COLLECT;
        return after - before;
    }

    // Five frames, each followed by one pass of the event loop once it is readable.
    long long betweenCycles(bool count)
    {
        long long counted = 0;
        const int fd = slaveWatch;
        for (int i = 0; i < 5; ++i) {
            const QByteArray frame = frameBytes(nextCounter++);
            if (::write(master, frame.constData(), size_t(frame.size())) != frame.size())
                std::fprintf(stderr, "veltra-bench-cycle: short write to the terminal\n");
            pollfd readable { fd, POLLIN, 0 };
            (void)::poll(&readable, 1, 200);
            const long long before = count ? begin() : 0;
            QCoreApplication::processEvents();
            if (count)
                counted += end(before);
        }
        return counted;
    }

    BDAQ &daq;
    int master;
    int slaveWatch; // the worker's terminal, polled for readable input
    quint16 sinkPort;
    AllocationCounter allocations;
    quint32 nextCounter = 1;
};

int main(int argc, char **argv)
{
    // Counted runs must not depend on what the scheduler grants.
    qputenv("VELTRA_NO_REALTIME", "1");
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 2000;

    auto counter = reinterpret_cast<AllocationCounter>(
        dlsym(RTLD_DEFAULT, "veltra_allocations_this_thread"));
    if (!counter && !RUNNING_ON_VALGRIND) {
        std::fprintf(stderr,
            "veltra-bench-cycle: run it with the counting allocator preloaded "
            "(LD_PRELOAD) or under callgrind\n");
        return 2;
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "veltra-bench-cycle: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));

    // Opened before the worker takes the terminal for exclusive use.
    const int slaveWatch = ::open(qPrintable(slave), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    Sink sink;
    int status = 0;
    {
        BDAQ daq(slave);
        BenchCycle bench(daq, master, slaveWatch, sink.port, counter);
        if (!bench.prepare()) {
            std::fprintf(stderr, "veltra-bench-cycle: cannot open %s\n", qPrintable(slave));
            return 1;
        }
        // Warm-up: past the windows' seed values, every buffer at its steady size.
        bench.run("warmUp", BenchCycle::Part::WholeCycle, 400);
        bench.run("readDecodeConvert", BenchCycle::Part::ReadDecodeConvert, cycles);
        bench.run("sendStateDatagram", BenchCycle::Part::Send, cycles);
        bench.run("wholeCycle", BenchCycle::Part::WholeCycle, cycles);
        bench.run("betweenCycles", BenchCycle::Part::BetweenCycles, cycles);
        if (!bench.sawNewestFrames()) {
            std::fprintf(stderr, "veltra-bench-cycle: the cycle did not decode the newest frame\n");
            status = 1;
        }
    }
    ::close(slaveWatch);
    ::close(master);
    return status;
}
