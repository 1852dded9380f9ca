// Drives the acquisition worker's cycle in-process on a pseudo-terminal, to count what one
// steady-state cycle costs: heap allocations (with the counting allocator preloaded) or
// instructions (under callgrind). Both are counts, not times, so they repeat from run to run.
//
// Between two cycles five frames arrive one by one, each followed by one pass of the event
// loop, as at 1000 frames a second; the cycle itself is timed by nobody but this program.
//
// Output, one line per phase: "<phase> cycles <n> allocations <count>" (counting allocator),
// or, under callgrind, one statistics dump per phase named after it.

#include "acquisitioncycle.h"
#include "bdaq.h"
#include "gamelink.h"
#include "receiverport.h"
#include "serialdevice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// The read, decode and convert steps and the send are counted on the worker's own parts (the
// serial device, the acquisition cycle, the game link), driven as the worker drives them; the
// whole cycle and the time between cycles on the worker itself, through its public slots.
class BenchCycle
{
public:
    BenchCycle(
        QString slave, int master, int slaveWatch, quint16 sinkPort, AllocationCounter counter)
        : slave(std::move(slave))
        , master(master)
        , slaveWatch(slaveWatch)
        , sinkPort(sinkPort)
        , allocations(counter)
    { }

    // The parts alone, in the steady state: the serial number asked and answered.
    bool prepareParts()
    {
        if (port.open(slave).kind != ReceiverEvent::Kind::PortOpened)
            return false;
        gameLink = std::make_unique<GameLink>(sinkPort, 0, nullptr);
        cycle.portOpened();
        sendFrames(1);
        stepParts(); // the first frame: the serial-number query's 'P'
        for (int i = 0; i < 120 && cycle.exchangePhase() != ReceiverExchange::Phase::AwaitingReply;
             ++i)
            stepParts();
        answerQuery();
        stepParts();
        drainCommands();
        return cycle.serialNumberKnown();
    }

    // The worker, set up as in the application and past its serial-number query.
    bool prepareWorker()
    {
        port.close();
        gameLink.reset();
        BridgeSettings settings;
        settings.portName = slave;
        settings.gamePort = sinkPort;
        settings.statusPort = 0;
        daq = std::make_unique<BDAQ>(
            settings, SerialDevice::factory(settings.baudRate), BridgeClock::system());
        bool opened = false;
        QObject::connect(daq.get(), &BDAQ::statusUpdate, [&opened](const ReceiverEvent &event) {
            if (event.kind == ReceiverEvent::Kind::PortOpened)
                opened = true;
            else if (event.kind == ReceiverEvent::Kind::PortClosed)
                opened = false;
        });
        QObject::connect(
            daq.get(), &BDAQ::acquiredPlateData, [this](const plateCalibratedData_t &record) {
                lastCounter = quint32(record.values[5]);
            });
        daq->initializeVariables();
        if (!opened)
            return false;
        // The worker's timer runs the cycles until the query has been answered; then nobody but
        // this program runs them.
        QElapsedTimer clock;
        clock.start();
        QByteArray heard;
        while (!heard.contains('Y') && clock.elapsed() < 3000) {
            sendFrames(1);
            QThread::msleep(1);
            QCoreApplication::processEvents();
            heard += readCommands();
        }
        answerQuery();
        while (!heard.endsWith('S') && clock.elapsed() < 4000) {
            QThread::msleep(1);
            QCoreApplication::processEvents();
            heard += readCommands();
        }
        daq->stopAcquisition();
        QCoreApplication::processEvents();
        drainCommands();
        return heard.endsWith('S');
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
                stepParts();
                counted += end(before);
                gameLink->sendState(cycle.record());
                break;
            }
            case Part::Send: {
                stepParts();
                const long long before = begin();
                gameLink->sendState(cycle.record());
                counted += end(before);
                break;
            }
            case Part::WholeCycle: {
                const long long before = begin();
                daq->doWork();
                counted += end(before);
                break;
            }
            case Part::BetweenCycles:
                daq->doWork();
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
        quint32 counter = lastCounter;
        if (!daq) {
            float value;
            std::memcpy(&value, cycle.lastFrame().data() + 22, sizeof value);
            counter = quint32(value);
        }
        if (counter + 1 != nextCounter)
            std::fprintf(stderr, "veltra-bench-cycle: frame %u decoded, %u written last\n", counter,
                nextCounter - 1);
        return counter + 1 == nextCounter;
    }

private:
    // What the worker's doWork() does with the parts: one read, one step.
    void stepParts()
    {
        (void)cycle.step(port.read(readBuffer.data(), int(readBuffer.size())),
            QDateTime::currentMSecsSinceEpoch(), partsNowMs);
        partsNowMs += 5;
    }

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

    void sendFrames(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QByteArray frame = frameBytes(nextCounter++);
            if (::write(master, frame.constData(), size_t(frame.size())) != frame.size()
                && !shortWriteSeen) {
                std::fprintf(stderr, "veltra-bench-cycle: short write to the terminal\n");
                shortWriteSeen = true;
            }
        }
        pollfd readable { slaveWatch, POLLIN, 0 };
        (void)::poll(&readable, 1, 200);
    }
    void answerQuery()
    {
        QByteArray reply(42, '-');
        reply.replace(0, 2, "F4");
        reply.replace(4, 14, "SN:PLATE271828");
        if (::write(master, reply.constData(), size_t(reply.size())) != reply.size())
            std::fprintf(stderr, "veltra-bench-cycle: short write to the terminal\n");
        pollfd readable { slaveWatch, POLLIN, 0 };
        (void)::poll(&readable, 1, 200);
    }
    QByteArray readCommands()
    {
        QByteArray got;
        char command[64];
        ssize_t n;
        while ((n = ::read(master, command, sizeof command)) > 0)
            got.append(command, int(n));
        return got;
    }
    void drainCommands() { (void)readCommands(); }

    // Five frames, each followed by one pass of the event loop once it is readable.
    long long betweenCycles(bool count)
    {
        long long counted = 0;
        for (int i = 0; i < 5; ++i) {
            sendFrames(1);
            const long long before = count ? begin() : 0;
            QCoreApplication::processEvents();
            if (count)
                counted += end(before);
        }
        // The terminal hands written bytes on asynchronously: the cycle must find all five.
        waitUntilPending(5 * 42);
        return counted;
    }
    void waitUntilPending(int bytes)
    {
        for (int i = 0; i < 2000; ++i) {
            int queued = 0;
            if (::ioctl(slaveWatch, FIONREAD, &queued) != 0 || queued >= bytes)
                return;
            ::usleep(100);
        }
    }

    QString slave;
    int master;
    int slaveWatch; // the worker's terminal, polled for readable input
    quint16 sinkPort;
    AllocationCounter allocations;
    quint32 nextCounter = 1;
    quint32 lastCounter = 0;
    bool shortWriteSeen = false;

    ReceiverPort port { SerialDevice::factory(receiver::BaudRate), [](const QString &) {} };
    AcquisitionCycle cycle;
    std::unique_ptr<GameLink> gameLink;
    std::array<char, receiver::ReadChunkSize> readBuffer {};
    qint64 partsNowMs = 0;
    std::unique_ptr<BDAQ> daq;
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
        BenchCycle bench(slave, master, slaveWatch, sink.port, counter);
        if (!bench.prepareParts()) {
            std::fprintf(stderr, "veltra-bench-cycle: cannot open %s\n", qPrintable(slave));
            return 1;
        }
        bench.run("readDecodeConvert", BenchCycle::Part::ReadDecodeConvert, cycles);
        bench.run("sendStateDatagram", BenchCycle::Part::Send, cycles);
        if (!bench.sawNewestFrames()) {
            std::fprintf(stderr, "veltra-bench-cycle: the cycle did not decode the newest frame\n");
            status = 1;
        }
        if (!bench.prepareWorker()) {
            std::fprintf(
                stderr, "veltra-bench-cycle: the worker did not start on %s\n", qPrintable(slave));
            return 1;
        }
        // Warm-up: past the windows' seed values, every buffer at its steady size.
        bench.run("warmUp", BenchCycle::Part::WholeCycle, 400);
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
