#include "bdaq.h"
#include "ptypair.h"
#include "receiverbytes.h"
#include "receiverexchange.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>

// The worker on a real pseudo-terminal, with real UDP sockets for the game: the wiring of the
// cycle and the exchanges to the port, the timers, the game link and the reports. What the
// cycle and the exchanges decide, cycle by cycle, is tested in milliseconds in
// tst_acquisitioncycle, tst_receiverexchange and tst_replyscanner.
//
// Every worker here sends to a port of the test's own and listens on another, so that these
// tests never need the bridge's fixed ports.

namespace {

constexpr quint16 SignalB = 1000;

qint64 threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A loopback UDP port that nothing holds at the moment.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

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

using receiverbytes::serialReply;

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
        int replyDelayMs = 0;
        bool ignoreStop = false;
        bool mute = false; // never streams: a port that never writes
        char unplugOn = 0; // closes the master side when this command arrives
    };
    struct Command
    {
        char byte;
        quint32 framesBefore;
        // Microseconds: the byte came after sinceUs (the start of the read before, which did not
        // find it) and by atUs (the end of the read that found it).
        qint64 sinceUs;
        qint64 atUs;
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
        qint64 replyDueMs = -1;
        qint64 previousReadStartUs = 0;
        while (!quit) {
            if (unplugRequested && !unplugged) {
                pty.closeMaster();
                unplugged = true;
            }
            if (unplugged) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const qint64 readStartUs = clock.nsecsElapsed() / 1000;
            const QByteArray in = pty.readAvailable(streaming ? 0 : 1);
            const qint64 readEndUs = clock.nsecsElapsed() / 1000;
            const qint64 sinceUs = previousReadStartUs;
            previousReadStartUs = readStartUs;
            for (const char c : in) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    log.append({ c, sent, sinceUs, readEndUs });
                }
                if (c == options.unplugOn) {
                    pty.closeMaster();
                    unplugged = true;
                    break;
                }
                if ((c == 'S' || c == 'C') && !streaming && !options.mute) {
                    streaming = true;
                    streamClock.start();
                    streamed = 0;
                } else if (c == 'P' && !options.ignoreStop) {
                    streaming = false;
                } else if (c == 'Y' && !options.reply.isEmpty() && !paused) {
                    replyDueMs = clock.elapsed() + options.replyDelayMs;
                }
            }
            if (unplugged)
                continue;
            if (replyDueMs >= 0 && clock.elapsed() >= replyDueMs) {
                pty.write(options.reply);
                replyDueMs = -1;
            }
            if (!streaming)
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

// The game's end of the link, on a port of its own: every state datagram with the time it was
// read and the stand-in's frame count at that moment.
class GameListener : public QObject
{
public:
    struct Datagram
    {
        QByteArray bytes;
        quint32 framesSent;
        qint64 atMs;
    };

    explicit GameListener(const ReceiverStandIn *standIn = nullptr)
        : standIn(standIn)
    {
        bound = socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        clock.start();
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray bytes(int(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
                socket.readDatagram(bytes.data(), bytes.size());
                got.append(
                    { bytes, this->standIn ? this->standIn->framesSent() : 0, clock.elapsed() });
            }
        });
    }
    quint16 port() const { return socket.localPort(); }

    // The datagrams that arrive within ms milliseconds from now.
    QVector<Datagram> collect(int ms)
    {
        spin(20);
        got.clear();
        spin(ms);
        return got;
    }
    // The longest time between two datagrams received from index from on.
    qint64 longestGap(int from = 0) const
    {
        qint64 gap = 0;
        for (int i = qMax(from, 0) + 1; i < got.size(); ++i)
            gap = qMax(gap, got[i].atMs - got[i - 1].atMs);
        return gap;
    }

    QUdpSocket socket;
    bool bound = false;
    QVector<Datagram> got;
    QElapsedTimer clock;

private:
    const ReceiverStandIn *standIn;
};

// Status messages, failures of the port and the set-up's end, in the order in which they came.
class EventLog : public QObject
{
    Q_OBJECT
public:
    void watch(BDAQ *daq)
    {
        connect(daq, &BDAQ::statusMessage, this,
            [this](const QString &s, const QString &k, const QString &v, const QString &d) {
                events << QStringList { s, k, v, d }.join(' ');
            });
        connect(daq, &BDAQ::portFailed, this, [this](SerialError error, const QString &reason) {
            events << QStringLiteral("portFailed %1 %2").arg(int(error)).arg(reason);
        });
        connect(daq, &BDAQ::daqInitialized, this, [this] {
            events << QStringLiteral("daqInitialized");
            emit initialized();
        });
        connect(daq, &BDAQ::finished, this, [this] { events << QStringLiteral("finished"); });
    }
    QStringList since(int index) const { return events.mid(index); }
    bool waitFor(const QString &event, int timeoutMs, int from = 0)
    {
        return spinUntil([&] { return since(from).contains(event); }, timeoutMs);
    }

    QStringList events;

signals:
    void initialized();
};

QString failure(SerialError error, const QString &reason)
{
    return QStringLiteral("portFailed %1 %2").arg(int(error)).arg(reason);
}

// The worker as the application runs it: in a thread of its own, set up by started(), reached
// only through calls queued into that thread.
class WorkerThread
{
public:
    WorkerThread(const QString &portName, EventLog &log, quint16 gamePort)
        : daq(new BDAQ(portName, gamePort, freeUdpPort()))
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
    void reconnect(const QString &portName)
    {
        QMetaObject::invokeMethod(
            daq, "reconnectReceiver", Qt::QueuedConnection, Q_ARG(QString, portName));
    }

    QThread thread;
    QPointer<BDAQ> daq;
};

const QString RemovedMessage = QStringLiteral("bdaq error receiverRemoved null");

// A clean exit after the port died asks nothing of it: no stop handshake, no waits on it.
void exitsPromptlyAfterRemoval(WorkerThread &worker, EventLog &log, int before)
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(worker.exit(5000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(log.waitFor(QStringLiteral("finished"), 1000));
    const QStringList after = log.since(before);
    // The kind of the failure first, then the close, then the removal.
    QVERIFY2(after[0].startsWith(failure(SerialError::Lost, QString())), qPrintable(after[0]));
    QCOMPARE(after[1], QStringLiteral("bdaq portAcquired false null"));
    QCOMPARE(after.mid(2), QStringList({ RemovedMessage, "finished" }));
}

// Streams until the exchange is over and 'S' has been sent again.
bool waitForCommands(const ReceiverStandIn &standIn, const QByteArray &commands = "SPYS")
{
    spinUntil([&] { return standIn.commands() == commands; }, 10000);
    spin(100);
    return standIn.commands() == commands;
}

} // namespace

class tst_BDAQ : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setUpAndCleanExit_data();
    void setUpAndCleanExit();
    void commandSlots_data();
    void commandSlots();
    void serialNumberExchange_data();
    void serialNumberExchange();
    void gameFedThroughTheExchange_data();
    void gameFedThroughTheExchange();
    void stateDatagramsCarryTheStream();
    void newestFrameAtLineRate();
    void stopHandshake_data();
    void stopHandshake();
    void silenceIsReported();
    void receiverRemovedMidStream_data();
    void receiverRemovedMidStream();
    void receiverRemovedDuringExchange_data();
    void receiverRemovedDuringExchange();
    void reconnectsToTheReceiverWhenItIsBack();
    void reconnectToAPortThatDoesNotOpen();
    void portNameLeadsElsewhere_data();
    void portNameLeadsElsewhere();
    void statusDatagram_data();
    void statusDatagram();
    void pendingStatusDatagramsInOrder();
    void statusDatagramsInBatches();
    void statusPortTaken();
    void errorCycle();
    void runsInItsOwnThread();
};

void tst_BDAQ::initTestCase()
{
    // As the application's entry point does, for the record across threads.
    qRegisterMetaType<plateCalibratedData_t>("plateCalibratedData_t");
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
    // The system's reason goes with the failure, and its kind before it; no game is started
    // for a port that failed.
    QTest::newRow("port does not exist")
        << false
        << QStringList { failure(SerialError::NotFound, "No such file or directory"),
               "bdaq error failedToOpenPort No such file or directory", "bdaq daqStarted true null",
               "bdaq daqState acquireData null" }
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
    BDAQ daq(present ? pty.slavePath() : dir.filePath(QStringLiteral("no-such-port")), game.port(),
        freeUdpPort());
    log.watch(&daq);

    daq.initializeVariables();
    QCOMPARE(log.events, setUp);
    QCOMPARE(commandsWithin(pty, 200), present ? QByteArray("S") : QByteArray());

    // A silent receiver: every cycle still sends the all-zero record.
    const auto datagrams = game.collect(1000);
    if (present) {
        QVERIFY2(datagrams.size() > 100, qPrintable(QString::number(datagrams.size())));
        for (const auto &d : datagrams)
            QCOMPARE(d.bytes.toHex(' '), ZeroDatagram.toHex(' '));
        qInfo("silent receiver: %d state datagrams in one second", int(datagrams.size()));
        // A second after 'S' without a frame: no data.
        QVERIFY(log.waitFor(QStringLiteral("bdaq dataFlow false null"), 1000));
        QCOMPARE(log.events.count(QStringLiteral("bdaq dataFlow false null")), 1);
    } else {
        // Without a port no cycle runs.
        QCOMPARE(datagrams.size(), 0);
    }

    // The stop handshake runs in the cycles after cleanExit() has returned.
    QSignalSpy finished(&daq, &BDAQ::finished);
    const int before = int(log.events.size());
    daq.cleanExit();
    QCOMPARE(finished.count(), present ? 0 : 1);
    QVERIFY(log.waitFor(QStringLiteral("finished"), 2000, before));
    QCOMPARE(log.since(before), exit);
    QCOMPARE(commandsWithin(pty, 200), present ? QByteArray("P") : QByteArray());
    // Nothing more: no cycle runs after the end, and a second cleanExit does nothing.
    game.collect(100);
    daq.cleanExit();
    QVERIFY(game.collect(100).isEmpty());
    QCOMPARE(log.since(before), exit);
}

void tst_BDAQ::commandSlots_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("port open") << true;
    QTest::newRow("port did not open") << false;
}

void tst_BDAQ::commandSlots()
{
    QFETCH(bool, present);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    GameListener game;
    QVERIFY(game.bound);
    EventLog log;
    auto daq = std::make_unique<BDAQ>(
        present ? pty.slavePath() : dir.filePath(QStringLiteral("no-such-port")), game.port(),
        freeUdpPort());
    log.watch(daq.get());
    daq->initializeVariables();
    QCOMPARE(commandsWithin(pty, 100), present ? QByteArray("S") : QByteArray());

    // Each slot writes its byte to an open port, with no wait, and reports every time; 'P'
    // stops the cycles, 'S' and 'C' start them again.
    int before = int(log.events.size());
    daq->stopAcquisition();
    QCOMPARE(log.since(before), QStringList({ "bdaq daqStarted false null" }));
    QCOMPARE(commandsWithin(pty, 100), present ? QByteArray("P") : QByteArray());
    QVERIFY(game.collect(100).isEmpty());

    before = int(log.events.size());
    daq->startRawAcquisition();
    QCOMPARE(log.since(before), QStringList({ "bdaq daqStarted true null" }));
    QCOMPARE(commandsWithin(pty, 100), present ? QByteArray("C") : QByteArray());
    QCOMPARE(game.collect(100).isEmpty(), !present);

    before = int(log.events.size());
    daq->startAcquisition();
    QCOMPARE(log.since(before), QStringList({ "bdaq daqStarted true null" }));
    QCOMPARE(commandsWithin(pty, 100), present ? QByteArray("S") : QByteArray());

    // A closed port's close reports nothing; destroying a worker whose port is open closes
    // it and reports that.
    before = int(log.events.size());
    daq.reset();
    QCOMPARE(log.since(before),
        present ? QStringList({ "bdaq portAcquired false null" }) : QStringList());
}

void tst_BDAQ::serialNumberExchange_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<bool>("ignoreStop");

    QTest::newRow("good reply") << GoodReply << 0 << false;
    QTest::newRow("reply and CRLF") << GoodReply + "\r\n" << 0 << false;
    QTest::newRow("CRLF and reply") << "\r\n" + GoodReply << 0 << false;
    // After the reply window: 'S' has gone out, the reply comes among the frames.
    QTest::newRow("reply 0.9 s after Y") << GoodReply << 900 << false;
    // A receiver that keeps streaming after 'P'.
    QTest::newRow("reply among frames") << GoodReply << 20 << true;
}

void tst_BDAQ::serialNumberExchange()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, replyDelayMs);
    QFETCH(bool, ignoreStop);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.reply = reply;
    options.replyDelayMs = replyDelayMs;
    options.ignoreStop = ignoreStop;
    ReceiverStandIn standIn(pty, options);
    GameListener game(&standIn);
    QVERIFY(game.bound);
    BDAQ daq(pty.slavePath(), game.port(), freeUdpPort());
    daq.initializeVariables();

    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());
    const auto log = standIn.commandLog();
    QCOMPARE(log[0].framesBefore, 0u);
    QVERIFY2(log[1].framesBefore > 0, "the query waits for a decoded frame");
    // The receiver gets half a second to finish its frame between 'P' and 'Y': the longest gap
    // the reads allow is never shorter (a late read of 'P' makes it longer, never shorter).
    const qint64 settledAtMostUs = log[2].atUs - log[1].sinceUs;
    QVERIFY2(settledAtMostUs >= ReceiverExchange::SettleMs * 1000,
        qPrintable(QStringLiteral("'P' to 'Y' in at most %1 us").arg(settledAtMostUs)));

    // The number reaches the records, and no query follows.
    QVERIFY(spinUntil(
        [&] { return !game.got.isEmpty() && field(game.got.last().bytes, 14) == 123456.0f; },
        3000));
    const auto datagrams = game.collect(500);
    QVERIFY(datagrams.size() > 10);
    for (const auto &d : datagrams) {
        const QString fault = checkAgainstStream(d.bytes, 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(standIn.commands(), QByteArray("SPYS"));
}

void tst_BDAQ::gameFedThroughTheExchange_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("commands"); // by the end
    QTest::addColumn<int>("runMs");
    QTest::newRow("receiver answers") << GoodReply << QByteArray("SPYS") << 1500;
    // Two queries: the first one's window in full, a second of streaming, the next one.
    QTest::newRow("receiver never answers") << QByteArray() << QByteArray("SPYSPYS") << 3500;
}

void tst_BDAQ::gameFedThroughTheExchange()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, commands);
    QFETCH(int, runMs);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn::Options options;
    options.reply = reply;
    ReceiverStandIn standIn(pty, options);
    GameListener game(&standIn);
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log, game.port());
    worker.start();
    QVERIFY(log.waitFor(QStringLiteral("daqInitialized"), 5000));
    spin(runMs);
    QCOMPARE(standIn.commands(), commands);

    // The exchanges ran as steps of the cycle: the game heard from us every cycle through
    // them. A blocking exchange would leave it without a datagram for half a second or more.
    const qint64 gap = game.longestGap();
    const double rate
        = 1000.0 * game.got.size() / double(game.got.last().atMs - game.got.first().atMs);
    qInfo("%s: %d state datagrams, %.0f a second, longest gap %lld ms", QTest::currentDataTag(),
        int(game.got.size()), rate, gap);
    QVERIFY2(gap < 250, qPrintable(QStringLiteral("%1 ms without a datagram").arg(gap)));
    QVERIFY(worker.exit(5000));
}

void tst_BDAQ::stateDatagramsCarryTheStream()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game(&standIn);
    QVERIFY(game.bound);
    BDAQ daq(pty.slavePath(), game.port(), freeUdpPort());
    daq.initializeVariables();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());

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
    BDAQ daq(pty.slavePath(), game.port(), freeUdpPort());
    daq.initializeVariables();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());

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
    GameListener game;
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(pty.slavePath(), log, game.port());
    worker.start();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());

    const int before = int(log.events.size());
    const int datagramsBefore = int(game.got.size());
    QVERIFY(worker.exit(5000));
    QVERIFY(log.waitFor(QStringLiteral("finished"), 1000, before));
    QCOMPARE(standIn.commands(), "SPYS" + QByteArray(stops, 'P'));
    QStringList expected;
    for (int i = 0; i < stops; ++i)
        expected << QStringLiteral("bdaq daqStarted false null");
    expected << QStringLiteral("bdaq portAcquired false null") << QStringLiteral("finished");
    QCOMPARE(log.since(before), expected);
    // The game is fed to the end of the handshake.
    spin(50);
    qInfo("stop handshake: %d stop commands, the game's longest wait %lld ms", stops,
        game.longestGap(datagramsBefore));
    QVERIFY(game.got.size() > datagramsBefore);
}

void tst_BDAQ::silenceIsReported()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty, {});
    GameListener game(&standIn);
    QVERIFY(game.bound);
    EventLog log;
    BDAQ daq(pty.slavePath(), game.port(), freeUdpPort());
    log.watch(&daq);
    daq.initializeVariables();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());
    spin(1200);
    // Neither the start nor the serial-number exchange, with its half second of stopped
    // receiver, counts as silence.
    const QString stopped = QStringLiteral("bdaq dataFlow false null");
    const QString resumed = QStringLiteral("bdaq dataFlow true null");
    QVERIFY2(!log.events.join('\n').contains(QStringLiteral("dataFlow")),
        qPrintable(log.events.join('\n')));

    const int before = int(log.events.size());
    QElapsedTimer silence;
    silence.start();
    standIn.pause(true);
    QVERIFY(log.waitFor(stopped, 3000, before));
    const qint64 noticed = silence.elapsed();
    QVERIFY2(noticed >= 950, qPrintable(QString::number(noticed)));
    // The game still gets its datagrams: the last frame, again.
    const auto datagrams = game.collect(500);
    QVERIFY2(datagrams.size() > 50, qPrintable(QString::number(datagrams.size())));
    for (const auto &d : datagrams)
        QCOMPARE(field(d.bytes, 6), field(datagrams.first().bytes, 6));

    standIn.pause(false);
    QVERIFY(log.waitFor(resumed, 3000, before));
    spin(1500);
    // Merely silent, the port stays: its name still leads to it.
    QCOMPARE(log.since(before), QStringList({ stopped, resumed }));
    qInfo("silence reported %lld ms after the receiver stopped", noticed);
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
    WorkerThread worker(pty.slavePath(), log, game.port());
    worker.start();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());
    spin(200);

    const int before = int(log.events.size());
    worker.call([&] {
        errno = staleErrno;
        return 0;
    });
    standIn.unplug();
    QVERIFY(log.waitFor(RemovedMessage, 5000, before));
    QVERIFY(standIn.isUnplugged());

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
        // The last frame again; only its activity flags move on, toward 0.
        QCOMPARE(field(d.bytes, 6), field(datagrams.first().bytes, 6));
        const QString fault = checkAgainstStream(d.bytes, 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    const QStringList after = log.since(before);
    QCOMPARE(after.size(), 3);
    QVERIFY2(after[0].startsWith(failure(SerialError::Lost, QString())), qPrintable(after[0]));
    QCOMPARE(after[1], QStringLiteral("bdaq portAcquired false null"));
    QCOMPARE(after[2], RemovedMessage);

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
    WorkerThread worker(pty.slavePath(), log, game.port());
    worker.start();
    QVERIFY(log.waitFor(QStringLiteral("daqInitialized"), 5000));
    const int before = int(log.events.size());

    QVERIFY(log.waitFor(RemovedMessage, 5000, before));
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
    // The closed port is asked nothing more.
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
    WorkerThread worker(pty.slavePath(), log, game.port());
    worker.start();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());
    standIn.unplug();
    QVERIFY(log.waitFor(RemovedMessage, 5000));

    // Plugged in again: a new terminal, and this time another receiver.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    ReceiverStandIn::Options options;
    options.reply = serialReply("VELTRA-S654321");
    ReceiverStandIn second(replugged, options);
    const int before = int(log.events.size());
    const int datagramsBefore = int(game.got.size());
    worker.reconnect(replugged.slavePath());

    // As at start-up: set-up, 'S', and the serial number asked once a frame has come.
    QVERIFY2(waitForCommands(second), second.commands().constData());
    QCOMPARE(log.since(before).mid(0, 3),
        QStringList({ "bdaq portAcquired true null", "bdaq daqStarted true null",
            "bdaq daqState acquireData null" }));
    QVERIFY2(second.commandLog().at(1).framesBefore > 0,
        "the query waits for a frame from the receiver that is back");

    // Until the new receiver has answered, the records keep the number last known; the game
    // is fed through the reconnect's exchange as through the first.
    spin(300);
    QVERIFY(game.got.size() > datagramsBefore);
    float serial = 123456.0f;
    for (int i = datagramsBefore; i < game.got.size(); ++i) {
        const QByteArray &d = game.got[i].bytes;
        if (serial == 123456.0f && field(d, 14) == 654321.0f)
            serial = 654321.0f;
        const QString fault = checkAgainstStream(d, serial);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(serial, 654321.0f);
    const qint64 gap = game.longestGap(datagramsBefore);
    qInfo("reconnect with its exchange: longest gap between datagrams %lld ms", gap);
    QVERIFY2(gap < 250, qPrintable(QStringLiteral("%1 ms without a datagram").arg(gap)));

    // Asked while the port is open, it changes nothing.
    const int settled = int(log.events.size());
    worker.reconnect(pty.slavePath());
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
    WorkerThread worker(pty.slavePath(), log, game.port());
    worker.start();
    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());
    standIn.unplug();
    QVERIFY(log.waitFor(RemovedMessage, 5000));

    // Tried again and again, the same failure is reported each time and logged once.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    const int before = int(log.events.size());
    for (int i = 0; i < 3; ++i)
        worker.reconnect(dir.filePath(QStringLiteral("ttyUSB0")));
    const bool reported = spinUntil([&] { return log.events.size() >= before + 6; }, 5000);
    qInstallMessageHandler(previous);
    QVERIFY(reported);
    QStringList failures;
    for (int i = 0; i < 3; ++i)
        failures << failure(SerialError::NotFound, "No such file or directory")
                 << QStringLiteral("bdaq error failedToOpenPort No such file or directory");
    QCOMPARE(log.since(before), failures);
    QCOMPARE(capturedWarnings.filter(QStringLiteral("cannot open")).size(), 1);
    // The game still gets the last frame, cycle after cycle.
    QVERIFY(game.collect(300).size() > 20);
    QVERIFY(worker.exit(5000));
}

void tst_BDAQ::portNameLeadsElsewhere_data()
{
    QTest::addColumn<bool>("firstStreams");
    // After an unplug the stable name may lead to a port that never writes; when it is
    // pointed at the working receiver, the silent port counts as lost.
    QTest::newRow("silent port, name re-pointed") << false;
    // While data flows the name is not looked at.
    QTest::newRow("streaming receiver, name re-pointed") << true;
}

void tst_BDAQ::portNameLeadsElsewhere()
{
    QFETCH(bool, firstStreams);

    PtyPair silent;
    PtyPair working;
    QVERIFY(silent.isValid() && working.isValid());
    ReceiverStandIn::Options silentOptions;
    silentOptions.mute = !firstStreams;
    ReceiverStandIn first(silent, silentOptions);
    ReceiverStandIn second(working, {});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("usb-Veltra_receiver-if00-port0"));
    QVERIFY(QFile::link(silent.slavePath(), link));
    GameListener game;
    QVERIFY(game.bound);
    EventLog log;
    WorkerThread worker(link, log, game.port());
    worker.start();
    QVERIFY(log.waitFor(QStringLiteral("daqInitialized"), 5000));
    if (firstStreams)
        QVERIFY2(waitForCommands(first), first.commands().constData());
    else
        QVERIFY(log.waitFor(QStringLiteral("bdaq dataFlow false null"), 3000));

    const int before = int(log.events.size());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(working.slavePath(), link));
    if (firstStreams) {
        // Past the time a silent port's check would have found it.
        spin(int(DataFlowWatch::SilenceMs + AcquisitionCycle::NameCheckIntervalMs / 2));
        QCOMPARE(log.since(before), QStringList());
        QVERIFY(worker.exit(5000));
        return;
    }
    QVERIFY(log.waitFor(RemovedMessage, 2000, before));
    const QStringList lost = log.since(before);
    QCOMPARE(lost.size(), 3);
    QVERIFY2(lost[0].startsWith(failure(SerialError::Lost, QString())), qPrintable(lost[0]));
    QCOMPARE(lost[1], QStringLiteral("bdaq portAcquired false null"));
    QCOMPARE(lost[2], RemovedMessage);
    QCOMPARE(first.commands(), QByteArray("S"));

    // The recovery opens the name again, as after an unplug: now the working receiver.
    worker.reconnect(link);
    QVERIFY2(waitForCommands(second), second.commands().constData());
    QVERIFY(spinUntil(
        [&] { return !game.got.isEmpty() && field(game.got.last().bytes, 14) == 123456.0f; },
        2000));
    QVERIFY(worker.exit(5000));
}

void tst_BDAQ::statusDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVector<quint32>>("status");

    const QVector<quint32> initial { bitsOf(6), 0, 0, 0, 0, bitsOf(3) };
    const QByteArray littleEndian = QByteArray::fromHex("0000c04000000040000000000000000000000000"
                                                        "00004040");
    QTest::newRow("little-endian")
        << littleEndian << QVector<quint32> { bitsOf(6), bitsOf(2), 0, 0, 0, bitsOf(3) };
    const QByteArray bigEndian = QByteArray::fromHex("40c0000040000000000000000000000000000000"
                                                     "40400000");
    QTest::newRow("big-endian") << bigEndian
                                << QVector<quint32> { 0x0000c040, 0x00000040, 0, 0, 0, 0x00004040 };
    QTest::newRow("empty") << QByteArray() << initial;
    QTest::newRow("23 bytes") << littleEndian.left(23) << initial;
    QTest::newRow("25 bytes") << littleEndian + '\x01' << initial;
}

void tst_BDAQ::statusDatagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QVector<quint32>, status);

    // No port: what the game's status changes shows alone.
    EventLog log;
    const quint16 statusPort = freeUdpPort();
    BDAQ daq(QString {}, freeUdpPort(), statusPort);
    daq.initializeVariables();
    log.watch(&daq);
    QUdpSocket game;
    QCOMPARE(game.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), statusPort),
        qint64(datagram.size()));
    // Loopback hands the datagram over within the send.
    daq.receiveUnityStatus();
    for (int i = 0; i < 6; ++i)
        QCOMPARE(QString::number(bitsOf(daq.lastGameStatus()[size_t(i)]), 16),
            QString::number(status[i], 16));
    // The status rule never reports anything: the mode stays 0.
    spin(50);
    QCOMPARE(log.events, QStringList());
}

void tst_BDAQ::pendingStatusDatagramsInOrder()
{
    const quint16 statusPort = freeUdpPort();
    BDAQ daq(QString {}, freeUdpPort(), statusPort);
    daq.initializeVariables();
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
    game.writeDatagram(QByteArray(23, '\x7f'), local, statusPort);
    game.writeDatagram(datagram(11), local, statusPort);
    game.writeDatagram(datagram(12), local, statusPort);
    daq.receiveUnityStatus();
    QCOMPARE(daq.lastGameStatus()[0], 12.0f);

    // Left to the event loop, the later of two is not left waiting either.
    game.writeDatagram(datagram(21), local, statusPort);
    game.writeDatagram(datagram(22), local, statusPort);
    QTRY_COMPARE(daq.lastGameStatus()[0], 22.0f);
}

void tst_BDAQ::statusDatagramsInBatches()
{
    // No port: the cycles run only when called, so what the wake-ups take shows alone.
    const quint16 statusPort = freeUdpPort();
    BDAQ daq(QString {}, freeUdpPort(), statusPort);
    daq.initializeVariables();
    QUdpSocket game;
    const QHostAddress local(QHostAddress::LocalHost);
    auto datagram = [](int i) {
        QByteArray d(receiver::StatusDatagramSize, '\0');
        const quint32 bits = bitsOf(float(i));
        for (int j = 0; j < 4; ++j)
            d[j] = char((bits >> (8 * j)) & 0xff);
        return d;
    };
    for (int i = 1; i <= 40; ++i)
        QCOMPARE(game.writeDatagram(datagram(i), local, statusPort),
            qint64(receiver::StatusDatagramSize));

    // One batch of 16 per wake-up; further wake-ups take nothing until a cycle has run.
    QTRY_COMPARE(daq.lastGameStatus()[0], 16.0f);
    const qint64 cpuBefore = threadCpuMs();
    spin(200);
    const qint64 cpu = threadCpuMs() - cpuBefore;
    QCOMPARE(daq.lastGameStatus()[0], 16.0f);
    // The wake-ups that take nothing do not come back at once, again and again.
    QVERIFY2(cpu < 100, qPrintable(QStringLiteral("%1 ms CPU in 200 ms").arg(cpu)));

    // Each cycle takes the next batch, and clears the way for the next wake-up.
    daq.doWork();
    QCOMPARE(daq.lastGameStatus()[0], 32.0f);
    spin(50);
    QCOMPARE(daq.lastGameStatus()[0], 32.0f);
    daq.doWork();
    QCOMPARE(daq.lastGameStatus()[0], 40.0f);

    // Once the batch was not full, a new datagram's wake-up takes it.
    game.writeDatagram(datagram(41), local, statusPort);
    QTRY_COMPARE(daq.lastGameStatus()[0], 41.0f);
}

void tst_BDAQ::statusPortTaken()
{
    // Another program holds the port, without letting anyone share it.
    QUdpSocket holder;
    QVERIFY(
        holder.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("cannot bind the game's status port 127\\.0\\.0\\.1:%1")
                               .arg(holder.localPort())));
    GameListener game;
    QVERIFY(game.bound);
    BDAQ daq(QString {}, game.port(), holder.localPort());
    daq.initializeVariables();
    // The worker goes on without status datagrams; the game is still fed.
    daq.doWork();
    QTRY_COMPARE(game.got.size(), 1);
}

void tst_BDAQ::errorCycle()
{
    GameListener game;
    QVERIFY(game.bound);
    BDAQ daq(QString {}, game.port(), freeUdpPort());
    daq.initializeVariables();
    QSignalSpy emitted(&daq, &BDAQ::acquiredPlateData);
    QVERIFY(emitted.isValid());

    daq.doWork_err();
    QTRY_COMPARE(game.got.size(), 1);
    // The last record, all zero before any frame, with status code 155.
    QByteArray expected = ZeroDatagram;
    expected.replace(28, 4, QByteArray::fromHex("00001b43"));
    QCOMPARE(game.got.first().bytes.toHex(' '), expected.toHex(' '));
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
    WorkerThread worker(pty.slavePath(), log, game.port());
    QSignalSpy records(worker.daq.data(), &BDAQ::acquiredPlateData);
    worker.start();

    QVERIFY2(waitForCommands(standIn), standIn.commands().constData());
    QCOMPARE(log.events.mid(0, 4),
        QStringList({ "bdaq portAcquired true null", "bdaq daqStarted true null",
            "bdaq daqState acquireData null", "daqInitialized" }));
    const auto datagrams = game.collect(500);
    QVERIFY2(datagrams.size() > 50, qPrintable(QString::number(datagrams.size())));
    const QString fault = checkAgainstStream(datagrams.last().bytes, 123456.0f);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The record goes out as a signal too, by value, across threads.
    QVERIFY(records.count() > 50);
    const auto last = records.last().first().value<plateCalibratedData_t>();
    QCOMPARE(last.serialNumber, 123456.0f);

    QVERIFY(worker.exit(5000));
    QVERIFY(spinUntil([&] { return worker.daq.isNull(); }, 1000));
    QVERIFY(log.waitFor(QStringLiteral("finished"), 1000));
    QCOMPARE(standIn.commands(), QByteArray("SPYSP"));
    QCOMPARE(log.events.mid(log.events.size() - 3),
        QStringList({ "bdaq daqStarted false null", "bdaq portAcquired false null", "finished" }));
}

QTEST_GUILESS_MAIN(tst_BDAQ)
#include "tst_bdaq.moc"
