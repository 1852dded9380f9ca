#include "bdaq.h"
#include "gamelink.h"
#include "ptypair.h"
#include "receiverlink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr quint16 GamePort = 65420;
constexpr quint16 StatusPort = 65422;
constexpr quint16 SignalB = 1000;

qint64 threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What waits in the terminal's input queue for the code under test, seen through a descriptor
// of the test's own, opened before the code under test takes the port for exclusive use.
class InputQueue
{
public:
    explicit InputQueue(const QString &path)
        : fd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~InputQueue()
    {
        if (fd >= 0)
            ::close(fd);
    }
    InputQueue(const InputQueue &) = delete;
    InputQueue &operator=(const InputQueue &) = delete;
    qint64 pending() const
    {
        int queued = 0;
        return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
    }

private:
    int fd;
};

// Runs a real event loop, as the worker's thread does: QTest::qWait sleeps 10 ms between
// its passes and would halve the 5 ms cycle.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    poll.start(2);
    if (!done())
        loop.exec();
    return done();
}

void spin(int ms)
{
    spinUntil([] { return false; }, ms);
}

// What the worker writes to the port within ms milliseconds, its event loop running.
QByteArray commandsWithin(PtyPair &pty, int ms)
{
    QByteArray got;
    spinUntil(
        [&] {
            got += pty.readAvailable(0);
            return false;
        },
        ms);
    return got;
}

quint32 bitsOf(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Frame n of the stand-in's stream, byte by byte: values[5] counts the frames, the other
// values follow from it, signalA changes with every frame and signalB never does.
QByteArray frameNo(quint32 n)
{
    QByteArray f(receiver::FrameSize, '\0');
    f[0] = 'V';
    f[1] = 'E';
    for (int i = 0; i < 6; ++i) {
        const quint32 bits = bitsOf(i == 5 ? float(n) : float(n) + 0.25f * float(i + 1));
        for (int j = 0; j < 4; ++j)
            f[2 + 4 * i + j] = char((bits >> (8 * j)) & 0xff);
    }
    f[34] = char(n % 200);
    f[35] = 9;
    f[36] = char(n & 0xff);
    f[37] = char((n >> 8) & 0xff);
    f[38] = char(SignalB & 0xff);
    f[39] = char(SignalB >> 8);
    f[40] = 'Z';
    f[41] = 'Z';
    return f;
}

QByteArray serialReply(const QByteArray &text14, const QByteArray &marker = "F4")
{
    QByteArray reply(receiver::SerialReplySize, '-');
    reply.replace(0, 2, marker);
    reply.replace(4, 14, text14);
    return reply;
}

const QByteArray GoodReply = serialReply("VELTRA-S123456");

// Field i of a state datagram, read least significant byte first.
float field(const QByteArray &datagram, int i)
{
    const auto *b = reinterpret_cast<const uchar *>(datagram.constData() + 4 * i);
    const quint32 bits
        = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const QByteArray ZeroDatagram = QByteArray::fromHex("0000a040") + QByteArray(56, '\0')
    + QByteArray::fromHex("0000803f0000004000004040");

// Empty when the datagram is the one a cycle builds from frameNo(n) for some n, else why not.
QString checkAgainstStream(const QByteArray &d, float serial)
{
    if (d.size() != receiver::StateDatagramSize)
        return QStringLiteral("size %1").arg(d.size());
    if (field(d, 0) != 5.0f || field(d, 15) != 1.0f || field(d, 16) != 2.0f || field(d, 17) != 3.0f)
        return QStringLiteral("constants wrong");
    const float counter = field(d, 6);
    const auto n = quint32(counter);
    if (float(n) != counter)
        return QStringLiteral("counter %1 not a frame number").arg(double(counter));
    for (int i = 0; i < 5; ++i)
        if (field(d, 1 + i) != float(n) + 0.25f * float(i + 1))
            return QStringLiteral("values[%1] of frame %2 is %3")
                .arg(i)
                .arg(n)
                .arg(double(field(d, 1 + i)));
    if (field(d, 7) != float(n % 200) || field(d, 8) != 9.0f || field(d, 9) != float(n & 0xffff)
        || field(d, 10) != float(SignalB))
        return QStringLiteral("codes or signals of frame %1 wrong").arg(n);
    if (field(d, 13) != 0.0f)
        return QStringLiteral("spare not 0");
    if (field(d, 14) != serial)
        return QStringLiteral("serial number %1 instead of %2")
            .arg(double(field(d, 14)))
            .arg(double(serial));
    return QString();
}

// The receiver, played on the master side of the pty from a thread of its own: idle until 'S'
// or 'C', then frames paced by the clock until 'P'; 'Y' is answered with the configured reply.
// Every command byte is logged with the number of frames sent before it and the time it came.
class ReceiverStandIn
{
public:
    struct Options
    {
        int rateHz = 1000;
        QByteArray reply = GoodReply; // empty: never answers 'Y'
        bool ignoreStop = false;
        char unplugOn = 0; // closes the master side when this command arrives
    };
    struct Command
    {
        char byte;
        quint32 framesBefore;
        qint64 atMs;
    };

    ReceiverStandIn(PtyPair &pty, Options options)
        : pty(pty)
        , options(std::move(options))
    {
        clock.start();
        thread = std::thread([this] { run(); });
    }
    ~ReceiverStandIn()
    {
        quit = true;
        thread.join();
    }

    QByteArray commands() const
    {
        std::lock_guard<std::mutex> guard(lock);
        QByteArray out;
        for (const Command &c : log)
            out += c.byte;
        return out;
    }
    QVector<Command> commandLog() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    // Frames written so far; the newest one is frameNo(framesSent() - 1).
    quint32 framesSent() const { return sent; }
    bool isUnplugged() const { return unplugged; }
    void unplug() { unplugRequested = true; }
    // The receiver stops sending (and answering) while its port stays, until resumed.
    void pause(bool on) { paused = on; }

private:
    void run()
    {
        bool streaming = false;
        QElapsedTimer streamClock;
        qint64 streamed = 0;
        while (!quit) {
            if (unplugRequested && !unplugged) {
                pty.closeMaster();
                unplugged = true;
            }
            if (unplugged) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const QByteArray in = pty.readAvailable(streaming ? 0 : 1);
            for (const char c : in) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    log.append({ c, sent, clock.elapsed() });
                }
                if (c == options.unplugOn) {
                    pty.closeMaster();
                    unplugged = true;
                    break;
                }
                if ((c == 'S' || c == 'C') && !streaming) {
                    streaming = true;
                    streamClock.start();
                    streamed = 0;
                } else if (c == 'P' && !options.ignoreStop) {
                    streaming = false;
                } else if (c == 'Y' && !options.reply.isEmpty() && !paused) {
                    pty.write(options.reply);
                }
            }
            if (!streaming || unplugged)
                continue;
            if (paused) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            const qint64 due = streamClock.nsecsElapsed() * options.rateHz / 1000000000;
            // A host that stalls loses frames, as a real line would; it never gets a burst.
            if (due - streamed > 50)
                streamed = due - 1;
            QByteArray out;
            for (; streamed < due; ++streamed)
                out += frameNo(sent + quint32(out.size() / receiver::FrameSize));
            if (!out.isEmpty()) {
                pty.write(out);
                sent += quint32(out.size() / receiver::FrameSize);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }

    PtyPair &pty;
    const Options options;
    QElapsedTimer clock;
    std::thread thread;
    std::atomic<bool> quit { false };
    std::atomic<bool> unplugRequested { false };
    std::atomic<bool> unplugged { false };
    std::atomic<bool> paused { false };
    std::atomic<quint32> sent { 0 };
    mutable std::mutex lock;
    QVector<Command> log;
};

// The game's end of the link: every state datagram with the stand-in's frame count at the
// moment it was read.
class GameListener : public QObject
{
public:
    struct Datagram
    {
        QByteArray bytes;
        quint32 framesSent;
    };

    explicit GameListener(const ReceiverStandIn *standIn = nullptr)
        : standIn(standIn)
    {
        bound = socket.bind(QHostAddress(QHostAddress::LocalHost), GamePort);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray bytes(int(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
                socket.readDatagram(bytes.data(), bytes.size());
                got.append({ bytes, this->standIn ? this->standIn->framesSent() : 0 });
            }
        });
    }

    // The datagrams that arrive within ms milliseconds from now.
    QVector<Datagram> collect(int ms)
    {
        spin(20);
        got.clear();
        spin(ms);
        return got;
    }

    QUdpSocket socket;
    bool bound = false;
    QVector<Datagram> got;

private:
    const ReceiverStandIn *standIn;
};

// Status messages and the set-up's end, in the order in which they came.
class EventLog : public QObject
{
    Q_OBJECT
public:
    void watch(BDAQ *daq)
    {
        connect(daq, &BDAQ::statusUpdate, this,
            [this](const QString &s, const QString &k, const QString &v, const QString &d) {
                events << QStringList { s, k, v, d }.join(' ');
            });
        connect(daq, &BDAQ::daqInitialized, this, [this] {
            events << QStringLiteral("daqInitialized");
            emit initialized();
        });
        connect(daq, &BDAQ::finished, this, [this] { events << QStringLiteral("finished"); });
    }
    QStringList since(int index) const { return events.mid(index); }

    QStringList events;

signals:
    void initialized();
};

// The worker as the application runs it: in a thread of its own, set up by started(), its
// members reached only through calls queued into that thread.
class WorkerThread
{
public:
    WorkerThread(const QString &portName, EventLog &log)
        : daq(new BDAQ(portName))
    {
        log.watch(daq);
        daq->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, daq, &BDAQ::initializeVariables);
        QObject::connect(daq, &BDAQ::finished, &thread, &QThread::quit, Qt::DirectConnection);
        QObject::connect(daq, &BDAQ::finished, daq, &QObject::deleteLater);
    }
    ~WorkerThread()
    {
        if (thread.isRunning() && !exit(10000))
            qFatal("the acquisition thread does not end");
        // Deleted by the thread's end through deleteLater; still here if it never started.
        delete daq.data();
    }

    void start() { thread.start(QThread::TimeCriticalPriority); }
    // Runs f in the worker's thread, once the worker's current call has returned.
    template <typename F> auto call(F f)
    {
        decltype(f()) result {};
        QMetaObject::invokeMethod(
            daq, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
    qint64 cpuMs()
    {
        return call([] { return threadCpuMs(); });
    }
    bool exit(int ms)
    {
        QMetaObject::invokeMethod(daq, "cleanExit", Qt::QueuedConnection);
        return thread.wait(ms);
    }

    QThread thread;
    QPointer<BDAQ> daq;
};

const QString RemovedMessage = QStringLiteral("bdaq error receiverRemoved null");

// A clean exit after the port died asks nothing of it: no stop handshake, no waits on it.
static void exitsPromptlyAfterRemoval(WorkerThread &worker, EventLog &log, int before)
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(worker.exit(5000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(spinUntil([&] { return log.events.contains(QStringLiteral("finished")); }, 1000));
    QCOMPARE(log.since(before),
        QStringList({ "bdaq portAcquired false null", RemovedMessage, "finished" }));
}

} // namespace

class tst_BDAQ : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setUpAndCleanExit_data();
    void setUpAndCleanExit();
    void commandSequence_data();
    void commandSequence();
    void stateDatagramsCarryTheStream();
    void newestFrameAtLineRate();
    void backlogBeyondOneCycle_data();
    void backlogBeyondOneCycle();
    void exchangeSleeps_data();
    void exchangeSleeps();
    void stopHandshake_data();
    void stopHandshake();
    void silenceIsReported();
    void receiverRemovedMidStream_data();
    void receiverRemovedMidStream();
    void receiverRemovedDuringExchange_data();
    void receiverRemovedDuringExchange();
    void reconnectsToTheReceiverWhenItIsBack();
    void reconnectToAPortThatDoesNotOpen();
    void statusDatagram_data();
    void statusDatagram();
    void pendingStatusDatagramsInOrder();
    void statusDatagramsInBatches();
    void statusPortTaken();
    void errorCycle();
    void runsInItsOwnThread();

private:
    // Streams until the exchange is over and 'S' has been sent again.
    bool waitForSteadyState(const ReceiverStandIn &standIn, const QByteArray &commands = "SPYS");
};

void tst_BDAQ::initTestCase()
{
}

bool tst_BDAQ::waitForSteadyState(const ReceiverStandIn &standIn, const QByteArray &commands)
{
    spinUntil([&] { return standIn.commands() == commands; }, 10000);
    spin(100);
    return standIn.commands() == commands;
}

void tst_BDAQ::setUpAndCleanExit_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("setUp");
    QTest::addColumn<QStringList>("exit");

    QTest::newRow("receiver present")
        << true
        << QStringList { "bdaq portAcquired true null", "bdaq daqStarted true null",
               "bdaq daqState acquireData null", "daqInitialized" }
        << QStringList { "bdaq daqStarted false null", "bdaq portAcquired false null", "finished" };
    // The system's reason goes with the failure; no game is started for a port that failed.
    QTest::newRow("port does not exist")
        << false
        << QStringList { "bdaq error failedToOpenPort No such file or directory",
               "bdaq daqStarted true null", "bdaq daqState acquireData null" }
        << QStringList { "finished" };
}

void tst_BDAQ::setUpAndCleanExit()
{
    QFETCH(bool, present);
    QFETCH(QStringList, setUp);
    QFETCH(QStringList, exit);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    GameListener game;
    QVERIFY(game.bound);
    EventLog log;
    BDAQ daq(present ? pty.slavePath() : dir.filePath(QStringLiteral("no-such-port")));
    log.watch(&daq);

    daq.initializeVariables();
    QCOMPARE(log.events, setUp);
    QCOMPARE(daq.workTimer->isActive(), present);
    QCOMPARE(commandsWithin(pty, 200), present ? QByteArray("S") : QByteArray());

    // A silent receiver: every cycle still sends the all-zero record.
    const auto datagrams = game.collect(1000);
    if (present) {
        QVERIFY2(datagrams.size() > 100, qPrintable(QString::number(datagrams.size())));
        for (const auto &d : datagrams)
            QCOMPARE(d.bytes.toHex(' '), ZeroDatagram.toHex(' '));
        qInfo("silent receiver: %d state datagrams in one second", int(datagrams.size()));
        // A second after 'S' without a frame: no data.
        QVERIFY(spinUntil(
            [&] { return log.events.contains(QStringLiteral("bdaq dataFlow false null")); }, 1000));
        QCOMPARE(log.events.count(QStringLiteral("bdaq dataFlow false null")), 1);
    } else {
        QCOMPARE(datagrams.size(), 0);
    }

    const int before = int(log.events.size());
    daq.cleanExit();
    QCOMPARE(log.since(before), exit);
    QCOMPARE(commandsWithin(pty, 200), present ? QByteArray("P") : QByteArray());
    QVERIFY(!daq.receiverLink->isOpen());
    QVERIFY(!daq.workTimer->isActive());
}

void tst_BDAQ::commandSequence_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("serial");

    // Three attempts instead of thirty: what is tested is that every failed attempt is followed
    // by 'S' and a growing stretch of streaming, and the last one by no further query.
    const QByteArray threeFailures = "SPYSPYSPYS";
    QTest::newRow("good reply") << GoodReply << QByteArray("SPYS") << true << 123456;
    QTest::newRow("letters among the digits")
        << serialReply("VELTRA-S12A456") << QByteArray("SPYS") << true << 0;
    // Whatever follows a whole reply in the same read does not spoil it.
    QTest::newRow("reply and CRLF") << GoodReply + "\r\n" << QByteArray("SPYS") << true << 123456;
    QTest::newRow("43 bytes") << GoodReply + '-' << QByteArray("SPYS") << true << 123456;
    QTest::newRow("reply twice") << GoodReply + serialReply("VELTRA-S999999") << QByteArray("SPYS")
                                 << true << 123456;
    QTest::newRow("no reply") << QByteArray() << threeFailures << false << 0;
    QTest::newRow("F5 reply") << serialReply("VELTRA-S123456", "F5") << threeFailures << false << 0;
    QTest::newRow("41 bytes") << GoodReply.left(41) << threeFailures << false << 0;
    QTest::newRow("short reply and CRLF") << GoodReply.left(16) + "\r\n"
                                          << threeFailures << false << 0;
}

void tst_BDAQ::commandSequence()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, commands);
    QFETCH(bool, known);
    QFETCH(int, serial);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.reply = reply;
    ReceiverStandIn standIn(pty, options);
    GameListener game(&standIn);
    QVERIFY(game.bound);
    BDAQ daq(pty.slavePath());
    QCOMPARE(daq.serialNumberAttempts, 30);
    daq.serialNumberAttempts = 3;
    daq.initializeVariables();

    QVERIFY2(waitForSteadyState(standIn, commands), standIn.commands().constData());
    spin(1000);
    QCOMPARE(standIn.commands(), commands);

    const auto log = standIn.commandLog();
    QCOMPARE(log.first().framesBefore, 0u);
    QVERIFY2(log[1].framesBefore > 0, "the first query waits for a decoded frame");
    for (int i = 1; i + 1 < log.size(); i += 3) {
        // The receiver gets half a second to finish its frame between 'P' and 'Y'.
        QVERIFY2(log[i + 1].atMs - log[i].atMs >= 400,
            qPrintable(QString::number(log[i + 1].atMs - log[i].atMs)));
    }
    // After the k-th failure the receiver streams for 2^(k-1) s before the next 'P'.
    for (int i = 3, k = 1; i + 1 < log.size(); i += 3, ++k) {
        const qint64 streamed = log[i + 1].atMs - log[i].atMs;
        const qint64 wait = 1000LL << (k - 1);
        QVERIFY2(streamed >= wait - 10 && streamed < wait + 500,
            qPrintable(QStringLiteral("failure %1: %2 ms").arg(k).arg(streamed)));
        QVERIFY2(log[i + 1].framesBefore - log[i].framesBefore > quint32(wait / 2),
            "the receiver did not stream between the queries");
    }
    QCOMPARE(daq.serialNumberKnown, known);
    QCOMPARE(daq.serialNumber, serial);
    QCOMPARE(daq.serialNumberAttempts, known ? 2 : 0);

    const auto datagrams = game.collect(300);
    QVERIFY(datagrams.size() > 10);
    for (const auto &d : datagrams) {
        const QString fault = checkAgainstStream(d.bytes, float(serial));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

void tst_BDAQ::stateDatagramsCarryTheStream()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game(&standIn);
    QVERIFY(game.bound);
    BDAQ daq(pty.slavePath());
    daq.initializeVariables();
    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());

    const auto datagrams = game.collect(1000);
    QVERIFY2(datagrams.size() > 100, qPrintable(QString::number(datagrams.size())));
    float previous = -1.0f;
    QVector<qint64> lags;
    for (const auto &d : datagrams) {
        const QString fault = checkAgainstStream(d.bytes, 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY2(field(d.bytes, 6) >= previous, "frames go back in time");
        previous = field(d.bytes, 6);
        lags.append(qint64(d.framesSent) - 1 - qint64(field(d.bytes, 6)));
    }
    std::sort(lags.begin(), lags.end());
    qInfo("1000 frames/s: %d state datagrams in one second; the frame sent lags the newest "
          "written by %lld frames (median), %lld (max)",
        int(datagrams.size()), lags[lags.size() / 2], lags.last());

    // Past 300 cycles of the steady state: signalA changes with every frame, signalB never.
    spin(1700);
    const auto late = game.collect(100);
    QVERIFY(!late.isEmpty());
    QCOMPARE(field(late.last().bytes, 11), 1.0f);
    QCOMPARE(field(late.last().bytes, 12), 0.0f);
}

void tst_BDAQ::newestFrameAtLineRate()
{
    // 921600 baud back to back: more than a cycle can take in at 420 bytes per 5 ms.
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.rateHz = 2194;
    ReceiverStandIn standIn(pty, options);
    GameListener game(&standIn);
    QVERIFY(game.bound);
    BDAQ daq(pty.slavePath());
    daq.initializeVariables();
    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());

    // Long enough for a backlog of 194 frames a second to show.
    spin(3000);
    const quint32 sentBefore = standIn.framesSent();
    const auto datagrams = game.collect(1000);
    const quint32 sentAfter = standIn.framesSent();
    QVERIFY2(datagrams.size() > 100, qPrintable(QString::number(datagrams.size())));
    QVector<qint64> lags;
    for (const auto &d : datagrams) {
        const QString fault = checkAgainstStream(d.bytes, 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        lags.append(qint64(d.framesSent) - 1 - qint64(field(d.bytes, 6)));
    }
    std::sort(lags.begin(), lags.end());
    qInfo("2194 frames/s (%u written in that second): %d state datagrams; the frame sent lags "
          "the newest written by %lld frames (median), %lld (max)",
        sentAfter - sentBefore, int(datagrams.size()), lags[lags.size() / 2], lags.last());
    // A backlog would stand at about 800 frames by now and grow; the newest is at most a
    // cycle and a few frames old.
    QVERIFY2(lags[lags.size() / 2] < 300, qPrintable(QString::number(lags[lags.size() / 2])));
}

void tst_BDAQ::backlogBeyondOneCycle_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("partial"); // bytes of one more frame after them
    QTest::newRow("3 frames") << 3 << 0;
    QTest::newRow("10 frames: exactly 420 bytes") << 10 << 0;
    QTest::newRow("10 frames and one byte") << 10 << 1;
    QTest::newRow("11 frames") << 11 << 0;
    QTest::newRow("30 frames and 20 bytes of the next") << 30 << 20;
    // The line discipline's 4 KB buffer is as much as the device is sure to hold unread.
    QTest::newRow("97 frames: all the device holds") << 97 << 0;
}

void tst_BDAQ::backlogBeyondOneCycle()
{
    QFETCH(int, frames);
    QFETCH(int, partial);

    PtyPair pty;
    QVERIFY(pty.isValid());
    InputQueue queue(pty.slavePath());
    BDAQ daq(pty.slavePath());
    daq.initializeVariables();
    daq.workTimer->stop();
    QCOMPARE(commandsWithin(pty, 200), QByteArray("S"));

    QByteArray pending;
    for (int n = 1; n <= frames; ++n)
        pending += frameNo(quint32(n));
    pending += frameNo(quint32(frames + 1)).left(partial);
    QVERIFY(pty.write(pending));
    QTRY_COMPARE(queue.pending(), qint64(pending.size()));

    daq.readLatestFrame();
    QCOMPARE(QByteArray(daq.frame.data(), receiver::FrameSize).toHex(' '),
        frameNo(quint32(frames)).toHex(' '));
    QCOMPARE(queue.pending(), qint64(0));
    // At most one cycle's worth reaches the rolling buffer: the newest bytes, behind zeros.
    const int moved = qMin(int(pending.size()), receiver::MaxReadPerCycle);
    const QByteArray buffer(daq.frameBuffer->data(), receiver::RollingBufferSize);
    QCOMPARE(buffer.right(moved).toHex(' '), pending.right(moved).toHex(' '));
    QCOMPARE(buffer.left(receiver::RollingBufferSize - moved),
        QByteArray(receiver::RollingBufferSize - moved, '\0'));
}

void tst_BDAQ::exchangeSleeps_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("atLeastMs");
    // The settling wait alone, then the reply window in full for a reply that is not 42 bytes.
    QTest::newRow("good reply") << GoodReply << true << 500;
    QTest::newRow("no reply") << QByteArray() << false << 1000;
    QTest::newRow("41 bytes") << GoodReply.left(41) << false << 1000;
    QTest::newRow("reply and CRLF") << GoodReply + "\r\n" << true << 500;
}

void tst_BDAQ::exchangeSleeps()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, known);
    QFETCH(int, atLeastMs);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.reply = reply;
    ReceiverStandIn standIn(pty, options);
    InputQueue queue(pty.slavePath());
    BDAQ daq(pty.slavePath());
    daq.initializeVariables();
    daq.workTimer->stop();
    QTRY_COMPARE(standIn.commands(), QByteArray("S"));
    QTRY_VERIFY(standIn.framesSent() > 20);

    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = threadCpuMs();
    daq.querySerialNumber();
    const qint64 cpu = threadCpuMs() - cpuBefore;
    const qint64 elapsed = wall.elapsed();
    qInfo("exchange: %lld ms of wall time, %lld ms of CPU time", elapsed, cpu);

    QCOMPARE(standIn.commands(), QByteArray("SPY"));
    QCOMPARE(daq.serialNumberKnown, known);
    QVERIFY2(elapsed >= atLeastMs, qPrintable(QString::number(elapsed)));
    // A spinning wait burns its whole half second; sleeping costs a few milliseconds.
    QVERIFY2(cpu * 4 < elapsed, qPrintable(QStringLiteral("%1 ms CPU").arg(cpu)));
    // Whatever came, the exchange leaves nothing behind for the cycle to take as data.
    spin(50);
    QCOMPARE(queue.pending(), qint64(0));
}

void tst_BDAQ::stopHandshake_data()
{
    QTest::addColumn<bool>("ignoreStop");
    QTest::addColumn<int>("stops");
    QTest::newRow("receiver stops") << false << 1;
    QTest::newRow("receiver keeps streaming") << true << 5;
}

void tst_BDAQ::stopHandshake()
{
    QFETCH(bool, ignoreStop);
    QFETCH(int, stops);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.ignoreStop = ignoreStop;
    ReceiverStandIn standIn(pty, options);
    EventLog log;
    BDAQ daq(pty.slavePath());
    log.watch(&daq);
    QSignalSpy finished(&daq, &BDAQ::finished);
    QVERIFY(finished.isValid());
    // No exchange: a receiver that ignores 'P' would fail every one of them.
    daq.serialNumberAttempts = 0;
    daq.initializeVariables();
    QVERIFY2(waitForSteadyState(standIn, "S"), standIn.commands().constData());
    spin(200);

    const int before = int(log.events.size());
    daq.cleanExit();
    spin(300);
    QCOMPARE(standIn.commands(), "S" + QByteArray(stops, 'P'));
    QStringList expected;
    for (int i = 0; i < stops; ++i)
        expected << QStringLiteral("bdaq daqStarted false null");
    expected << QStringLiteral("bdaq portAcquired false null") << QStringLiteral("finished");
    QCOMPARE(log.since(before), expected);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!daq.receiverLink->isOpen());
}

void tst_BDAQ::silenceIsReported()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game(&standIn);
    QVERIFY(game.bound);
    EventLog log;
    BDAQ daq(pty.slavePath());
    log.watch(&daq);
    daq.initializeVariables();
    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());
    spin(1200);
    // Neither the start nor the serial-number exchange, with its second of stopped receiver,
    // counts as silence.
    const QString stopped = QStringLiteral("bdaq dataFlow false null");
    const QString resumed = QStringLiteral("bdaq dataFlow true null");
    QVERIFY2(!log.events.join('\n').contains(QStringLiteral("dataFlow")),
        qPrintable(log.events.join('\n')));

    const int before = int(log.events.size());
    QElapsedTimer silence;
    silence.start();
    standIn.pause(true);
    QVERIFY(spinUntil([&] { return log.events.contains(stopped); }, 3000));
    const qint64 noticed = silence.elapsed();
    QVERIFY2(noticed >= 950, qPrintable(QString::number(noticed)));
    // The game still gets its datagrams: the last frame, again.
    const auto datagrams = game.collect(500);
    QVERIFY2(datagrams.size() > 50, qPrintable(QString::number(datagrams.size())));
    for (const auto &d : datagrams)
        QCOMPARE(field(d.bytes, 6), field(datagrams.first().bytes, 6));

    standIn.pause(false);
    QVERIFY(spinUntil([&] { return log.events.contains(resumed); }, 3000));
    spin(1500);
    QCOMPARE(log.since(before), QStringList({ stopped, resumed }));
    qInfo("silence reported %lld ms after the receiver stopped", noticed);
    daq.cleanExit();
}

void tst_BDAQ::receiverRemovedMidStream_data()
{
    // At a hang-up read() returns 0 or fails, and a classification by the errno left over from
    // an earlier call would go wrong; whatever errno is left over, the port must close once.
    QTest::addColumn<int>("staleErrno");
    QTest::newRow("ENOENT left over") << ENOENT;
    QTest::newRow("EAGAIN left over") << EAGAIN;
}

void tst_BDAQ::receiverRemovedMidStream()
{
    QFETCH(int, staleErrno);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game(&standIn);
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log);
    worker.start();
    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());
    spin(200);

    const int before = int(log.events.size());
    worker.call([&] {
        errno = staleErrno;
        return 0;
    });
    standIn.unplug();
    QVERIFY(spinUntil([&] { return log.events.contains(RemovedMessage); }, 5000));
    QVERIFY(standIn.isUnplugged());
    QVERIFY(!worker.call([&] { return worker.daq->receiverLink->isOpen(); }));

    // No spinning on the dead port, and the game still hears from us: the last frame, again.
    const qint64 cpuBefore = worker.cpuMs();
    const auto datagrams = game.collect(1000);
    const qint64 cpu = worker.cpuMs() - cpuBefore;
    qInfo("receiver removed: %lld ms CPU in the worker's thread in the following second, %d "
          "state datagrams",
        cpu, int(datagrams.size()));
    QVERIFY2(cpu < 250, qPrintable(QStringLiteral("%1 ms CPU in one second").arg(cpu)));
    QVERIFY2(datagrams.size() > 100, qPrintable(QString::number(datagrams.size())));
    for (const auto &d : datagrams) {
        QCOMPARE(d.bytes, datagrams.first().bytes);
        const QString fault = checkAgainstStream(d.bytes, 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(log.since(before), QStringList({ "bdaq portAcquired false null", RemovedMessage }));

    // Nothing is asked of the closed port at the end either.
    exitsPromptlyAfterRemoval(worker, log, before);
}

void tst_BDAQ::receiverRemovedDuringExchange_data()
{
    QTest::addColumn<char>("unplugOn");
    QTest::newRow("during the settling wait") << 'P';
    QTest::newRow("while the reply is awaited") << 'Y';
}

void tst_BDAQ::receiverRemovedDuringExchange()
{
    QFETCH(char, unplugOn);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.unplugOn = unplugOn;
    ReceiverStandIn standIn(pty, options);
    GameListener game(&standIn);
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log);
    worker.start();
    QVERIFY(spinUntil([&] { return log.events.contains(QStringLiteral("daqInitialized")); }, 5000));
    const int before = int(log.events.size());

    QVERIFY(spinUntil([&] { return log.events.contains(RemovedMessage); }, 5000));
    QCOMPARE(log.since(before), QStringList({ "bdaq portAcquired false null", RemovedMessage }));

    const qint64 cpuBefore = worker.cpuMs();
    const auto datagrams = game.collect(1000);
    const qint64 cpu = worker.cpuMs() - cpuBefore;
    qInfo("receiver removed at '%c': %lld ms CPU in the worker's thread in the following "
          "second, %d state datagrams",
        unplugOn, cpu, int(datagrams.size()));
    QVERIFY2(cpu < 250, qPrintable(QStringLiteral("%1 ms CPU in one second").arg(cpu)));
    QVERIFY2(datagrams.size() > 100, qPrintable(QString::number(datagrams.size())));
    for (const auto &d : datagrams) {
        const QString fault = checkAgainstStream(d.bytes, 0.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    // The closed port is asked nothing more: no further query spends an attempt.
    QCOMPARE(worker.call([&] { return worker.daq->serialNumberAttempts; }), 29);
    QCOMPARE(worker.call([&] { return worker.daq->serialNumberKnown; }), false);
    QCOMPARE(standIn.commands(), unplugOn == 'P' ? QByteArray("SP") : QByteArray("SPY"));

    exitsPromptlyAfterRemoval(worker, log, before);
}

void tst_BDAQ::reconnectsToTheReceiverWhenItIsBack()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game;
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log);
    worker.start();
    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());
    standIn.unplug();
    QVERIFY(spinUntil([&] { return log.events.contains(RemovedMessage); }, 5000));

    // Plugged in again: a new terminal, and this time another receiver.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    ReceiverStandIn::Options options;
    options.reply = serialReply("VELTRA-S654321");
    ReceiverStandIn second(replugged, options);
    const int before = int(log.events.size());
    game.got.clear();
    QVERIFY(QMetaObject::invokeMethod(worker.daq, "reconnectReceiver", Qt::QueuedConnection,
        Q_ARG(QString, replugged.slavePath())));

    // As at start-up: set-up, 'S', and the serial number asked once a frame has come.
    QVERIFY2(waitForSteadyState(second), second.commands().constData());
    QCOMPARE(log.since(before).mid(0, 3),
        QStringList({ "bdaq portAcquired true null", "bdaq daqStarted true null",
            "bdaq daqState acquireData null" }));
    QVERIFY2(second.commandLog().at(1).framesBefore > 0,
        "the query waits for a frame from the receiver that is back");
    QCOMPARE(worker.call([&] { return worker.daq->serialNumberAttempts; }), 29);

    // Until the new receiver has answered, the records keep the number last known.
    spin(300);
    const auto datagrams = game.got;
    QVERIFY(!datagrams.isEmpty());
    float serial = 123456.0f;
    for (const auto &d : datagrams) {
        if (serial == 123456.0f && field(d.bytes, 14) == 654321.0f)
            serial = 654321.0f;
        const QString fault = checkAgainstStream(d.bytes, serial);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(serial, 654321.0f);

    // Asked while the port is open, it changes nothing.
    const int settled = int(log.events.size());
    QVERIFY(QMetaObject::invokeMethod(
        worker.daq, "reconnectReceiver", Qt::QueuedConnection, Q_ARG(QString, pty.slavePath())));
    spin(200);
    QCOMPARE(log.since(settled), QStringList());
    QCOMPARE(second.commands(), QByteArray("SPYS"));

    QVERIFY(worker.exit(5000));
    QCOMPARE(second.commands(), QByteArray("SPYSP"));
}

namespace {
QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        capturedWarnings << text;
}
} // namespace

void tst_BDAQ::reconnectToAPortThatDoesNotOpen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game;
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log);
    worker.start();
    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());
    standIn.unplug();
    QVERIFY(spinUntil([&] { return log.events.contains(RemovedMessage); }, 5000));

    // Tried again and again, the same failure is reported each time and logged once.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    const int before = int(log.events.size());
    for (int i = 0; i < 3; ++i)
        QVERIFY(QMetaObject::invokeMethod(worker.daq, "reconnectReceiver", Qt::QueuedConnection,
            Q_ARG(QString, dir.filePath(QStringLiteral("ttyUSB0")))));
    const bool reported = spinUntil([&] { return log.events.size() >= before + 3; }, 5000);
    qInstallMessageHandler(previous);
    QVERIFY(reported);
    QStringList failures;
    for (int i = 0; i < 3; ++i)
        failures << QStringLiteral("bdaq error failedToOpenPort No such file or directory");
    QCOMPARE(log.since(before), failures);
    QCOMPARE(capturedWarnings.filter(QStringLiteral("cannot open")).size(), 1);
    // The game still gets the last frame, cycle after cycle.
    QVERIFY(game.collect(300).size() > 20);
    QVERIFY(worker.exit(5000));
}

void tst_BDAQ::statusDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QVector<quint32>>("status");

    const QVector<quint32> initial { bitsOf(6), 0, 0, 0, 0, bitsOf(3) };
    const QByteArray littleEndian = QByteArray::fromHex("0000c04000000040000000000000000000000000"
                                                        "00004040");
    QTest::newRow("little-endian")
        << littleEndian << 0 << QVector<quint32> { bitsOf(6), bitsOf(2), 0, 0, 0, bitsOf(3) };
    const QByteArray bigEndian = QByteArray::fromHex("40c0000040000000000000000000000000000000"
                                                     "40400000");
    QTest::newRow("big-endian") << bigEndian << 0
                                << QVector<quint32> { 0x0000c040, 0x00000040, 0, 0, 0, 0x00004040 };
    QTest::newRow("mode 1 stores the values, keeps its mode")
        << littleEndian << 1 << QVector<quint32> { bitsOf(6), bitsOf(2), 0, 0, 0, bitsOf(3) };
    QTest::newRow("empty") << QByteArray() << 0 << initial;
    QTest::newRow("23 bytes") << littleEndian.left(23) << 0 << initial;
    QTest::newRow("25 bytes") << littleEndian + '\x01' << 0 << initial;
}

void tst_BDAQ::statusDatagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, mode);
    QFETCH(QVector<quint32>, status);

    EventLog log;
    BDAQ daq(QString {});
    daq.openGameLink();
    log.watch(&daq);
    daq.mode = mode;
    QUdpSocket game;
    QCOMPARE(game.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), StatusPort),
        qint64(datagram.size()));
    QVERIFY(daq.gameLink->statusSocket->hasPendingDatagrams());
    QTRY_VERIFY(!daq.gameLink->statusSocket->hasPendingDatagrams());

    for (int i = 0; i < 6; ++i)
        QCOMPARE(
            QString::number(bitsOf(daq.gameStatus[size_t(i)]), 16), QString::number(status[i], 16));
    QCOMPARE(daq.mode, mode);
    QCOMPARE(daq.previousMode, 0);
    QCOMPARE(log.events, QStringList());
}

void tst_BDAQ::pendingStatusDatagramsInOrder()
{
    BDAQ daq(QString {});
    daq.openGameLink();
    QUdpSocket game;
    const QHostAddress local(QHostAddress::LocalHost);
    auto datagram = [](float first) {
        QByteArray d(receiver::StatusDatagramSize, '\0');
        const quint32 bits = bitsOf(first);
        for (int j = 0; j < 4; ++j)
            d[j] = char((bits >> (8 * j)) & 0xff);
        return d;
    };

    // Oldest first, a wrong size among them consumed all the same.
    game.writeDatagram(QByteArray(23, '\x7f'), local, StatusPort);
    game.writeDatagram(datagram(11), local, StatusPort);
    game.writeDatagram(datagram(12), local, StatusPort);
    daq.receiveUnityStatus();
    QCOMPARE(daq.gameStatus[0], 12.0f);
    QVERIFY(!daq.gameLink->statusSocket->hasPendingDatagrams());

    // Left to the event loop, the later of two is not left waiting either.
    game.writeDatagram(datagram(21), local, StatusPort);
    game.writeDatagram(datagram(22), local, StatusPort);
    QTRY_COMPARE(daq.gameStatus[0], 22.0f);
    QVERIFY(!daq.gameLink->statusSocket->hasPendingDatagrams());
}

void tst_BDAQ::statusDatagramsInBatches()
{
    // No port: the cycles run only when called, so what the wake-ups take shows alone.
    BDAQ daq(QString {});
    daq.openGameLink();
    QUdpSocket game;
    const QHostAddress local(QHostAddress::LocalHost);
    for (int i = 1; i <= 40; ++i) {
        QByteArray d(receiver::StatusDatagramSize, '\0');
        const quint32 bits = bitsOf(float(i));
        for (int j = 0; j < 4; ++j)
            d[j] = char((bits >> (8 * j)) & 0xff);
        QCOMPARE(game.writeDatagram(d, local, StatusPort), qint64(d.size()));
    }

    // One batch of 16 per wake-up; further wake-ups take nothing until a cycle has run.
    QTRY_COMPARE(daq.gameStatus[0], 16.0f);
    const qint64 cpuBefore = threadCpuMs();
    spin(200);
    const qint64 cpu = threadCpuMs() - cpuBefore;
    QCOMPARE(daq.gameStatus[0], 16.0f);
    QVERIFY(daq.gameLink->statusSocket->hasPendingDatagrams());
    // The wake-ups that take nothing do not come back at once, again and again.
    QVERIFY2(cpu < 100, qPrintable(QStringLiteral("%1 ms CPU in 200 ms").arg(cpu)));

    // Each cycle takes the next batch, and clears the way for the next wake-up.
    daq.doWork();
    QCOMPARE(daq.gameStatus[0], 32.0f);
    spin(50);
    QCOMPARE(daq.gameStatus[0], 32.0f);
    daq.doWork();
    QCOMPARE(daq.gameStatus[0], 40.0f);
    QVERIFY(!daq.gameLink->statusSocket->hasPendingDatagrams());

    // Once the batch was not full, a new datagram's wake-up takes it.
    QByteArray d(receiver::StatusDatagramSize, '\0');
    const quint32 bits = bitsOf(41.0f);
    for (int j = 0; j < 4; ++j)
        d[j] = char((bits >> (8 * j)) & 0xff);
    game.writeDatagram(d, local, StatusPort);
    QTRY_COMPARE(daq.gameStatus[0], 41.0f);
}

void tst_BDAQ::statusPortTaken()
{
    // Another program holds the port, without letting anyone share it.
    QUdpSocket holder;
    QVERIFY(holder.bind(
        QHostAddress(QHostAddress::LocalHost), StatusPort, QAbstractSocket::DontShareAddress));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("cannot bind the game's status port 127\\.0\\.0\\.1:65422")));
    BDAQ daq(QString {});
    daq.openGameLink();
    QVERIFY(daq.gameLink->statusSocket->state() != QAbstractSocket::BoundState);
}

void tst_BDAQ::errorCycle()
{
    GameListener game;
    QVERIFY(game.bound);
    BDAQ daq(QString {});
    daq.openGameLink();
    QSignalSpy emitted(&daq, &BDAQ::acquiredPlateData);
    QVERIFY(emitted.isValid());
    receiver::decodeFrameInto(frameNo(77).constData(), daq.rawData);
    daq.rawData.activeA = 1;
    daq.rawData.activeB = 0;
    daq.rawData.serialNumber = 123456;

    daq.doWork_err();
    QTRY_COMPARE(game.got.size(), 1);
    const QByteArray d = game.got.first().bytes;
    QCOMPARE(d.mid(28, 4).toHex(' '), QByteArray("00 00 1b 43"));
    QByteArray asDecoded = d;
    asDecoded.replace(28, 4, QByteArray::fromHex("00009a42")); // 77.0, frame 77's status code
    const QString fault = checkAgainstStream(asDecoded, 123456.0f);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(field(d, 11), 1.0f);
    QCOMPARE(field(d, 12), 0.0f);
    QCOMPARE(emitted.count(), 0);
}

void tst_BDAQ::runsInItsOwnThread()
{
    // As the application runs it: moved to a thread, set up by started(), ended by cleanExit.
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game(&standIn);
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log);
    worker.start();

    QVERIFY2(waitForSteadyState(standIn), standIn.commands().constData());
    QCOMPARE(log.events.mid(0, 4),
        QStringList({ "bdaq portAcquired true null", "bdaq daqStarted true null",
            "bdaq daqState acquireData null", "daqInitialized" }));
    const auto datagrams = game.collect(500);
    QVERIFY2(datagrams.size() > 50, qPrintable(QString::number(datagrams.size())));
    const QString fault = checkAgainstStream(datagrams.last().bytes, 123456.0f);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    QVERIFY(worker.exit(5000));
    QVERIFY(spinUntil([&] { return worker.daq.isNull(); }, 1000));
    QVERIFY(spinUntil([&] { return log.events.contains(QStringLiteral("finished")); }, 1000));
    QCOMPARE(standIn.commands(), QByteArray("SPYSP"));
    QCOMPARE(log.events.mid(log.events.size() - 3),
        QStringList({ "bdaq daqStarted false null", "bdaq portAcquired false null", "finished" }));
}

QTEST_GUILESS_MAIN(tst_BDAQ)
#include "tst_bdaq.moc"
