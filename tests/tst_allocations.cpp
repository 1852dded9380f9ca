#include "acquisitioncycle.h"
#include "burstwatch.h"
#include "framecounter.h"
#include "ptypair.h"
#include "receiverbytes.h"
#include "receiverport.h"
#include "replaydevice.h"
#include "serialdevice.h"
#include "sessionfixture.h"
#include "sessionrecorder.h"
#include "streammonitor.h"
#include "streamstats.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELTRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_ASAN 1
#endif
#endif

#ifdef VELTRA_ASAN
// From the sanitizer runtime's allocator interface, whose header GCC does not install.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void *, std::size_t),
    void (*freeHook)(const volatile void *));
#endif

// Heap allocations made by this thread while counting is on. operator new is replaced below;
// Qt's containers (QByteArray, QString, the port's ring buffer) call malloc directly, so malloc
// is counted as well: through the sanitizer's allocation hook when AddressSanitizer owns
// malloc, else by standing in front of glibc's.
namespace {

thread_local bool counting = false;
std::atomic<long> allocations { 0 };

inline void noteAllocation()
{
    if (counting)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void *allocateOrThrow(std::size_t size)
{
    noteAllocation();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    void *p = nullptr;
    const std::size_t a = qMax(std::size_t(alignment), sizeof(void *));
    return ::posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}

} // namespace

void *operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    noteAllocation();
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    noteAllocation();
    return std::malloc(size ? size : 1);
}
void *operator new(std::size_t size, std::align_val_t alignment)
{
    if (void *p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void *p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(size, alignment);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

#ifdef VELTRA_ASAN
namespace {
void mallocHook(const volatile void *, std::size_t)
{
    noteAllocation();
}
void freeHook(const volatile void *) { }
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
} // namespace
#else
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);

void *malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void *realloc(void *p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
}
#endif

namespace {

class Counting
{
public:
    Counting()
    {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
    long count() const { return allocations; }
};

using receiverbytes::frameNo;
using receiverbytes::frames;
using receiverbytes::serialReply;

} // namespace

// The cycle's read of the device, its decoding and its conversion must not touch the heap: one
// read of the receiver's port and one step of the acquisition cycle, on a real pseudo-terminal.
class tst_Acquisition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void counterSeesAllocations();
    void cycleAllocatesNothing_data();
    void cycleAllocatesNothing();
    void streamWatchAllocatesNothing();
    void streamMonitorAllocatesNothing();
    void sessionDevicesAllocateNothing_data();
    void sessionDevicesAllocateNothing();
};

void tst_Acquisition::initTestCase()
{
#ifdef VELTRA_ASAN
    QVERIFY(hooksInstalled);
#endif
}

void tst_Acquisition::counterSeesAllocations()
{
    long viaNew = 0;
    long viaQt = 0;
    {
        Counting c;
        // Through a volatile pointer: an optimiser may drop a new/delete pair it can see whole.
        int *volatile allocated = new int(7);
        delete allocated;
        viaNew = c.count();
    }
    {
        Counting c;
        QByteArray grown(4096, 'x');
        viaQt = c.count();
    }
    QVERIFY(viaNew >= 1);
    QVERIFY(viaQt >= 1);
}

// What waits for the cycle in the terminal's input queue, seen through a descriptor of the
// test's own, opened before the device takes the port for exclusive use.
static qint64 pendingInput(int fd)
{
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

void tst_Acquisition::cycleAllocatesNothing_data()
{
    QTest::addColumn<QByteArray>("pending");
    QTest::addColumn<QByteArray>("frame"); // the frame the cycle must end up with

    QByteArray noStart = frameNo(99);
    noStart[0] = 'X';
    QTest::newRow("nothing pending") << QByteArray() << frameNo(1);
    QTest::newRow("one cycle's worth") << frames(10, 10) << frameNo(19);
    QTest::newRow("a frame and a partial one") << frameNo(30) + frameNo(31).left(20) << frameNo(30);
    QTest::newRow("newest ZZ without VE") << frameNo(40) + noStart << frameNo(1);
    // Nine cycles' worth; the line discipline's 4 KB buffer is as much as the device is sure
    // to report as pending while nobody reads it.
    QTest::newRow("backlog of 90 frames") << frames(50, 90) << frameNo(139);
}

void tst_Acquisition::cycleAllocatesNothing()
{
    QFETCH(QByteArray, pending);
    QFETCH(QByteArray, frame);

    PtyPair pty;
    QVERIFY(pty.isValid());
    const int queue = ::open(qPrintable(pty.slavePath()), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(queue >= 0);
    auto closeQueue = qScopeGuard([queue] { ::close(queue); });
    ReceiverPort port(SerialDevice::factory(receiver::BaudRate), [](const QString &) {});
    QCOMPARE(port.open(pty.slavePath()).kind, ReceiverEvent::Kind::PortOpened);
    AcquisitionCycle cycle;
    cycle.portOpened();
    char bytes[receiver::ReadChunkSize];
    qint64 now = 0;
    auto runCycle = [&] {
        const auto out = cycle.step(port.read(bytes, sizeof bytes), 1767000000000 + now, now);
        now += 5;
        return out;
    };
    // The steady state: a first frame, the serial-number query answered, 'S' again.
    QVERIFY(pty.write(frameNo(1)));
    QTRY_COMPARE(pendingInput(queue), qint64(receiver::FrameSize));
    QCOMPARE(runCycle().commands.receiver.command, ReceiverExchange::Command::Stop);
    while (cycle.exchangePhase() != ReceiverExchange::Phase::AwaitingReply)
        runCycle();
    QVERIFY(pty.write(serialReply()));
    QTRY_COMPARE(pendingInput(queue), qint64(receiver::SerialReplySize));
    QCOMPARE(runCycle().commands.receiver.command, ReceiverExchange::Command::Resume);
    QVERIFY(cycle.serialNumberKnown());
    QCOMPARE(QByteArray(cycle.lastFrame().data(), receiver::FrameSize), frameNo(1));

    QVERIFY(pty.write(pending));
    QTRY_COMPARE(pendingInput(queue), qint64(pending.size()));
    long count = 0;
    {
        Counting c;
        runCycle();
        count = c.count();
    }
    QCOMPARE(count, 0L);
    // The counted calls did their work.
    QCOMPARE(
        QByteArray(cycle.lastFrame().data(), receiver::FrameSize).toHex(' '), frame.toHex(' '));
    QCOMPARE(cycle.record().signalA, float(quint8(frame[36]) + 256 * quint8(frame[37])));
    QCOMPARE(cycle.record().timestamp, 1767000000000 + now - 5);
    QCOMPARE(pendingInput(queue), qint64(0));
}

// What the cycle counts and watches of the stream, beside its step: the frames of each read,
// the bursts, the statistics, through bursts, noise, a loss and a minute's end.
void tst_Acquisition::streamWatchAllocatesNothing()
{
    const QByteArray burst = frames(1, 16) + QByteArray("noise") + frameNo(17).left(30);
    FrameCounter counter;
    BurstWatch watch;
    StreamStats stats;
    stats.start(0);
    bool found = false;
    long allocated = 0;
    {
        Counting c;
        for (qint64 now = 0; now < 2 * StreamStats::MinuteMs; now += 5) {
            const bool handover = now % 15 == 0;
            const FrameCounter::Count got
                = handover ? counter.feed(burst.constData(), burst.size()) : counter.feed("", 0);
            found = watch.read(got.frames, now) == BurstWatch::Change::Found || found;
            stats.received(got.frames, got.bytesDiscarded);
            stats.datagramSent(got.frames > 0, now);
            if (now == 30000)
                stats.receiverLost(now);
            if (now == 31000) {
                stats.receiverBack(now);
                stats.serialQueryStarted();
            }
            if (stats.minuteDue(now))
                stats.closeMinute(now);
        }
        allocated = c.count();
    }
    QCOMPARE(allocated, 0L);
    // It did the work: the bursts were found and the frames counted.
    QVERIFY(found);
    QVERIFY(stats.total(2 * StreamStats::MinuteMs).framesReceived > 100000);
}

// The worker's own watch of the stream, read by read and datagram by datagram, through the
// bursts and a loss; only its minute's line allocates, once a minute, outside this stretch.
void tst_Acquisition::streamMonitorAllocatesNothing()
{
    const QByteArray burst = frames(1, 16) + QByteArray("noise") + frameNo(17).left(30);
    StreamMonitor monitor;
    monitor.start(0);
    bool found = false;
    long allocated = 0;
    qint64 position = 0;
    {
        Counting c;
        for (qint64 now = 0; now < StreamStats::MinuteMs; now += 5) {
            const bool handover = now % 15 == 0;
            const receiver::ReadView read { burst.constData(), handover ? int(burst.size()) : 0,
                position };
            position += read.count;
            found = monitor.read(read, now) == BurstWatch::Change::Found || found;
            monitor.datagramSent(handover, now);
            if (now == 30000)
                monitor.receiverLost(now);
            if (now == 31000) {
                monitor.portOpened(now);
                monitor.serialQueryStarted();
            }
            monitor.logMinuteIfDue(now);
        }
        allocated = c.count();
    }
    QCOMPARE(allocated, 0L);
    QVERIFY(found);
    const StreamStats::Counters total = monitor.total(StreamStats::MinuteMs);
    QVERIFY(total.framesReceived > 50000);
    QCOMPARE(total.reconnects, 1);
    QCOMPARE(total.serialQueries, 1);
}

void tst_Acquisition::sessionDevicesAllocateNothing_data()
{
    QTest::addColumn<bool>("replay"); // else the simulated receiver
    QTest::addColumn<bool>("recorded");
    QTest::newRow("the simulated receiver") << false << false;
    QTest::newRow("the simulated receiver, recorded") << false << true;
    QTest::newRow("a replay") << true << false;
    QTest::newRow("a replay, recorded") << true << true;
}

namespace {

// The worker's part of a cycle on the port: one read, one step, the commands carried out.
// Returns whether the serial number was learned in it.
bool workerCycle(ReceiverPort &port, AcquisitionCycle &cycle, qint64 nowMs)
{
    char bytes[receiver::ReadChunkSize];
    const auto out = cycle.step(port.read(bytes, sizeof bytes), 1767000000000 + nowMs, nowMs);
    const ReceiverExchange::Commands &commands = out.commands.receiver;
    if (commands.clearPort)
        port.clear();
    if (commands.command == ReceiverExchange::Command::Resume) {
        port.write(receiver::StartCommand);
        cycle.started(nowMs);
    } else if (commands.command != ReceiverExchange::Command::None) {
        port.write(ReceiverExchange::byteOf(commands.command));
    }
    return out.observed.serialNumberLearned;
}

// Opens the port and streams as the worker does, until the serial number is known.
bool startStreaming(
    ReceiverPort &port, AcquisitionCycle &cycle, sessionfixture::DrivenClock &clock, qint64 &nowMs)
{
    if (port.open(QStringLiteral("sim")).kind != ReceiverEvent::Kind::PortOpened)
        return false;
    cycle.portOpened();
    port.write(receiver::StartCommand);
    cycle.started(nowMs);
    for (int i = 0; i < 400 && !cycle.serialNumberKnown(); ++i) {
        nowMs += 5;
        clock.nowUs = nowMs * 1000;
        workerCycle(port, cycle, nowMs);
    }
    return cycle.serialNumberKnown();
}

} // namespace

// The session's devices in the worker's cycle, as the worker drives them, on a driven clock:
// the reads, the commands the cycle gives and, when the run is recorded, the copies into the
// ring, the game's status datagram and the serial number.
void tst_Acquisition::sessionDevicesAllocateNothing()
{
    QFETCH(bool, replay);
    QFETCH(bool, recorded);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sessionfixture::DrivenClock clock;
    const ReceiverDeviceFactory simulated = [&]() -> std::unique_ptr<ReceiverDevice> {
        return std::make_unique<SimulatedDevice>(SimulatedReceiverOptions(), clock.function());
    };
    const QString file = dir.filePath(QStringLiteral("simulated.rec"));
    if (replay) {
        // A recording of the same cycles, three seconds of them.
        SessionRecorder first(clock.function());
        QVERIFY(first.start(file, QStringLiteral("0.1.0"), QStringLiteral("sim"), 0));
        ReceiverPort port(first.recording(simulated), [](const QString &) {});
        AcquisitionCycle cycle;
        qint64 nowMs = 0;
        QVERIFY(startStreaming(port, cycle, clock, nowMs));
        for (int i = 0; i < 600; ++i) {
            nowMs += 5;
            clock.nowUs = nowMs * 1000;
            workerCycle(port, cycle, nowMs);
        }
        first.stop();
        clock.nowUs = 0;
    }
    ReceiverDeviceFactory makeDevice = simulated;
    if (replay) {
        makeDevice = [&]() -> std::unique_ptr<ReceiverDevice> {
            return std::make_unique<ReplayDevice>(file, false, clock.function());
        };
    }
    SessionRecorder recorder;
    if (recorded) {
        QVERIFY(recorder.start(dir.filePath(QStringLiteral("again.rec")), QStringLiteral("0.1.0"),
            QStringLiteral("sim"), 0));
        makeDevice = recorder.recording(makeDevice);
    }
    ReceiverPort port(makeDevice, [](const QString &) {});
    AcquisitionCycle cycle;
    qint64 nowMs = 0;
    QVERIFY(startStreaming(port, cycle, clock, nowMs));
    const QByteArray statusDatagram(24, '\0');
    const float before = cycle.record().values[5];
    long allocated = 0;
    {
        Counting c;
        for (int i = 0; i < 100; ++i) {
            nowMs += 5;
            clock.nowUs = nowMs * 1000;
            const bool learned = workerCycle(port, cycle, nowMs);
            if (recorded) {
                recorder.gameStatus(statusDatagram);
                if (learned)
                    recorder.serialNumberLearned(cycle.serialNumber());
            }
        }
        allocated = c.count();
    }
    QCOMPARE(allocated, 0L);
    // The counted cycles took frames: the counter went on by five a cycle, give or take the
    // frame on the edge.
    const float advanced = cycle.record().values[5] - before;
    QVERIFY2(advanced >= 499 && advanced <= 501, qPrintable(QString::number(advanced)));
    recorder.stop();
    QVERIFY(!recorder.failed());
}

QTEST_GUILESS_MAIN(tst_Acquisition)
#include "tst_allocations.moc"
