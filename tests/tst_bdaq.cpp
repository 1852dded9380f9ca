#include "bdaq.h"
#include "fakereceiverdevice.h"
#include "loopbackport.h"
#include "ptypair.h"
#include "receiverbytes.h"
#include "receiverexchange.h"
#include "serialdevice.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>

// The worker's wiring: the cycle and the exchanges to the receiver's port, the reports, the
// game link. Most cases drive one worker by hand on a fake line with a driven clock, calling
// its slots as its timers and its thread would; what they see of the game is real UDP on
// ports of the test's own. A few cases run the worker as the application does, in its own
// thread on a real pseudo-terminal. What the cycle and the exchanges decide, cycle by cycle,
// is tested in tst_acquisitioncycle, tst_receiverexchange and tst_replyscanner; the real
// device's own behaviour in tst_serialdevice.

namespace {

constexpr qint64 Epoch = 1767000000000; // the wall clock at the run's start
constexpr qint64 CycleMs = BridgeSettings::WorkIntervalMs;
// How long the game waits for a datagram the worker has sent; loopback hands it over at once.
constexpr int DatagramWaitMs = 5000;

using receiverbytes::frameNo;
using receiverbytes::frames;
using receiverbytes::serialReply;

const QByteArray GoodReply = serialReply("SN:PLATE123456");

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

float frameOf(const QByteArray &datagram)
{
    return field(datagram, 6);
}

const QByteArray ZeroDatagram = QByteArray::fromHex("0000a040") + QByteArray(56, '\0')
    + QByteArray::fromHex("0000803f0000004000004040");

// Empty when the datagram is the one a cycle builds from frameNo(n) for some n, else why not.
QString checkAgainstStream(const QByteArray &d, float serial)
{
    if (d.size() != game::StateDatagramSize)
        return QStringLiteral("size %1").arg(d.size());
    if (field(d, 0) != 5.0f || field(d, 15) != 1.0f || field(d, 16) != 2.0f || field(d, 17) != 3.0f)
        return QStringLiteral("constants wrong");
    const float counter = frameOf(d);
    const auto n = quint32(counter);
    if (float(n) != counter || n == 0)
        return QStringLiteral("counter %1 not a frame number").arg(double(counter));
    const QByteArray f = frameNo(n);
    const auto byte = [&f](int i) { return float(quint8(f[i])); };
    for (int i = 0; i < 5; ++i)
        if (field(d, 1 + i) != 0.0f)
            return QStringLiteral("values[%1] of frame %2 not 0").arg(i).arg(n);
    if (field(d, 7) != byte(34) || field(d, 8) != byte(35)
        || field(d, 9) != byte(36) + 256 * byte(37) || field(d, 10) != byte(38) + 256 * byte(39))
        return QStringLiteral("codes or signals of frame %1 wrong").arg(n);
    if (field(d, 13) != 0.0f)
        return QStringLiteral("spare not 0");
    if (field(d, 14) != serial)
        return QStringLiteral("serial number %1 instead of %2")
            .arg(double(field(d, 14)))
            .arg(double(serial));
    return QString();
}

QString kindName(ReceiverEvent::Kind kind)
{
    using Kind = ReceiverEvent::Kind;
    switch (kind) {
    case Kind::PortOpened:
        return QStringLiteral("PortOpened");
    case Kind::PortClosed:
        return QStringLiteral("PortClosed");
    case Kind::OpenFailed:
        return QStringLiteral("OpenFailed");
    case Kind::Lost:
        return QStringLiteral("Lost");
    case Kind::Started:
        return QStringLiteral("Started");
    case Kind::Stopped:
        return QStringLiteral("Stopped");
    case Kind::DataFlowStopped:
        return QStringLiteral("DataFlowStopped");
    case Kind::DataFlowResumed:
        return QStringLiteral("DataFlowResumed");
    case Kind::AcquiringData:
        return QStringLiteral("AcquiringData");
    case Kind::ReceiverErrorMode:
        return QStringLiteral("ReceiverErrorMode");
    case Kind::SerialNumberLearned:
        return QStringLiteral("SerialNumberLearned");
    case Kind::SourceEnded:
        return QStringLiteral("SourceEnded");
    case Kind::BurstsFound:
        return QStringLiteral("BurstsFound");
    case Kind::BurstsCleared:
        return QStringLiteral("BurstsCleared");
    }
    return QStringLiteral("?");
}

// An event as the logs below spell it: its kind, and what goes with it.
QString spell(const ReceiverEvent &event)
{
    QString out = kindName(event.kind);
    if (event.kind == ReceiverEvent::Kind::OpenFailed || event.kind == ReceiverEvent::Kind::Lost)
        out += QStringLiteral(" %1 %2").arg(int(event.error)).arg(event.reason);
    if (event.kind == ReceiverEvent::Kind::SerialNumberLearned)
        out += QStringLiteral(" %1").arg(event.serialNumber);
    return out;
}

QString lostOf(const QString &reason)
{
    return spell(ReceiverEvent::failure(ReceiverEvent::Kind::Lost, SerialError::Lost, reason));
}

const QString FakeLoss = lostOf(QStringLiteral("the fake line has gone"));

// The worker's events and the set-up's end, in the order in which they came.
class EventLog : public QObject
{
public:
    void watch(BDAQ *daq)
    {
        connect(daq, &BDAQ::statusUpdate, this,
            [this](const ReceiverEvent &event) { events << spell(event); });
        connect(daq, &BDAQ::daqInitialized, this, [this] { events << "daqInitialized"; });
        connect(daq, &BDAQ::finished, this, [this] { events << "finished"; });
    }
    QStringList since(int index) const { return events.mid(index); }
    int size() const { return int(events.size()); }

    QStringList events;
};

// The game's end of the link: the state datagrams, read as they come.
class GameListener
{
public:
    GameListener() { bound = socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }
    quint16 port() const { return socket.localPort(); }

    // The next datagram, waited for without an event loop; empty when none comes.
    QByteArray next()
    {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(DatagramWaitMs))
            return QByteArray();
        QByteArray bytes(int(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
        socket.readDatagram(bytes.data(), bytes.size());
        return bytes;
    }
    bool nothingPending() { return !socket.hasPendingDatagrams(); }

    QUdpSocket socket;
    bool bound = false;
};

// The receiver at the other end of the fake line, in the worker's time: idle until 'S' or
// 'C', then framesPerCycle frames each cycle until 'P'; 'Y' answered with the reply after
// replyDelayMs. For every command it heard, the frames it had sent before it.
struct Receiver
{
    QByteArray reply = GoodReply;
    qint64 replyDelayMs = 0; // negative: never answers
    bool ignoresStop = false;
    bool mute = false; // never streams
    bool paused = false; // neither streams nor answers while its port stays
    int framesPerCycle = 5;
    int burstEveryCycles = 1; // hands its frames over together, every this many cycles
    int cycles = 0;

    bool streaming = false;
    qint64 askedAtMs = -1;
    quint32 sent = 0;
    int heard = 0;
    QVector<quint32> framesBefore;

    void hear(const FakeLine &line)
    {
        for (; heard < line.written.size(); ++heard) {
            const FakeLine::Written &w = line.written[heard];
            framesBefore << sent;
            if ((w.byte == 'S' || w.byte == 'C') && !mute)
                streaming = true;
            else if (w.byte == 'P' && !ignoresStop)
                streaming = false;
            else if (w.byte == 'Y' && replyDelayMs >= 0)
                askedAtMs = w.atMs;
        }
    }
    void send(FakeLine &line, qint64 nowMs)
    {
        if (paused)
            return;
        if (streaming && ++cycles % burstEveryCycles == 0) {
            const int count = framesPerCycle * burstEveryCycles;
            line.pending += frames(sent + 1, count);
            sent += quint32(count);
        }
        if (askedAtMs >= 0 && nowMs - askedAtMs >= replyDelayMs) {
            line.pending += reply;
            askedAtMs = -1;
        }
    }
};

// One worker on a fake line, driven by hand: each cycle() is one tick of its work timer at the
// driven time, with the receiver's bytes of that cycle on the line before it and the state
// datagram it sent read after it.
class Worker
{
public:
    explicit Worker(const QString &portName = QStringLiteral("ttyUSB0"))
    {
        line.nowMs = [this] { return now; };
        BridgeSettings settings;
        settings.portName = portName;
        settings.gamePort = game.port();
        settings.statusPort = loopbackport::unusedUdpPort();
        statusPort = settings.statusPort;
        daq = std::make_unique<BDAQ>(settings, fakeDevices(line),
            BridgeClock { [this] { return now; }, [this] { return Epoch + now; } });
        log.watch(daq.get());
    }

    void start()
    {
        daq->initializeVariables();
        receiver.hear(line);
    }
    // One cycle; false when the game got no datagram from it.
    bool cycle()
    {
        receiver.send(line, now);
        daq->doWork();
        receiver.hear(line);
        const QByteArray d = game.next();
        now += CycleMs;
        if (d.isEmpty())
            return false;
        datagrams << d;
        return true;
    }
    // Cycles for ms; false when a cycle left the game without its datagram.
    bool runFor(qint64 ms)
    {
        bool fed = true;
        for (const qint64 end = now + ms; now < end;)
            fed = cycle() && fed;
        return fed;
    }
    bool runUntil(const std::function<bool()> &done, qint64 maxMs = 10000)
    {
        for (const qint64 end = now + maxMs; !done() && now < end;)
            cycle();
        return done();
    }
    // Cycles until the first query is over and 'S' has gone out again.
    bool runThroughTheQuery(const QByteArray &commands = "SPYS")
    {
        return runUntil([&] { return line.commands() == commands; });
    }
    // The stop handshake, cycle by cycle, until finished().
    bool exit()
    {
        daq->cleanExit();
        return runUntil([&] { return log.events.contains(QStringLiteral("finished")); }, 2000);
    }

    qint64 now = 0;
    FakeLine line;
    Receiver receiver;
    GameListener game;
    quint16 statusPort = 0;
    EventLog log;
    std::unique_ptr<BDAQ> daq;
    QVector<QByteArray> datagrams;
};

const QStringList SetUp { "PortOpened", "Started", "AcquiringData", "daqInitialized" };
const QString NoSuchFile = QStringLiteral("No such file or directory");

QString notFound(const QString &reason = NoSuchFile)
{
    return spell(
        ReceiverEvent::failure(ReceiverEvent::Kind::OpenFailed, SerialError::NotFound, reason));
}

QStringList capturedLines;
void captureLines(QtMsgType, const QMessageLogContext &, const QString &text)
{
    capturedLines << text;
}

QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        capturedWarnings << text;
}

// Status datagram whose first field is first, the others 0.
QByteArray statusDatagramOf(float first)
{
    QByteArray d(game::StatusDatagramSize, '\0');
    const quint32 bits = receiverbytes::bitsOf(first);
    for (int j = 0; j < 4; ++j)
        d[j] = char((bits >> (8 * j)) & 0xff);
    return d;
}

// --- the worker in its own thread on a real pseudo-terminal ----------------------------------

qint64 threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Runs a real event loop, as the worker's thread does.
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

// The receiver on the master side of the pty, from a thread of its own: idle until 'S', then
// a frame a millisecond until 'P'; 'Y' answered at once. Unplugged on request.
class ReceiverStandIn
{
public:
    explicit ReceiverStandIn(PtyPair &pty)
        : pty(pty)
    {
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
        return heard;
    }
    void unplug() { unplugRequested = true; }

private:
    void run()
    {
        bool streaming = false;
        QElapsedTimer streamClock;
        qint64 streamed = 0;
        quint32 sent = 0;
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
                    heard += c;
                }
                if (c == 'S' && !streaming) {
                    streaming = true;
                    streamClock.start();
                    streamed = 0;
                } else if (c == 'P') {
                    streaming = false;
                } else if (c == 'Y') {
                    pty.write(GoodReply);
                }
            }
            if (!streaming)
                continue;
            const qint64 due = streamClock.elapsed();
            // A host that stalls loses frames, as a real line would; it never gets a burst.
            if (due - streamed > 50)
                streamed = due - 1;
            QByteArray out;
            for (; streamed < due; ++streamed)
                out += frameNo(++sent);
            if (!out.isEmpty())
                pty.write(out);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    PtyPair &pty;
    std::thread thread;
    std::atomic<bool> quit { false };
    std::atomic<bool> unplugRequested { false };
    bool unplugged = false;
    mutable std::mutex lock;
    QByteArray heard;
};

// The worker as the application runs it: in a thread of its own, set up by started(), reached
// only through calls queued into that thread; its state datagrams counted by the game.
class WorkerThread
{
public:
    WorkerThread(const QString &portName, EventLog &log, quint16 gamePort)
        : daq(new BDAQ(BridgeSettings { portName, receiver::BaudRate, gamePort,
                           loopbackport::unusedUdpPort() },
            SerialDevice::factory(receiver::BaudRate), BridgeClock::system()))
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
        delete daq.data();
    }

    void start() { thread.start(QThread::TimeCriticalPriority); }
    template <typename F> auto call(F f)
    {
        decltype(f()) result {};
        QMetaObject::invokeMethod(
            daq, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
    bool exit(int ms)
    {
        QMetaObject::invokeMethod(daq, "cleanExit", Qt::QueuedConnection);
        return thread.wait(ms);
    }

    QThread thread;
    QPointer<BDAQ> daq;
};

// The datagrams that reach the game within ms, its event loop running.
QVector<QByteArray> collect(QUdpSocket &game, int ms)
{
    QVector<QByteArray> got;
    spinUntil(
        [&] {
            while (game.hasPendingDatagrams()) {
                QByteArray bytes(int(qMax<qint64>(game.pendingDatagramSize(), 0)), '\0');
                game.readDatagram(bytes.data(), bytes.size());
                got << bytes;
            }
            return false;
        },
        ms);
    return got;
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
    void receiverLostMidStream_data();
    void receiverLostMidStream();
    void receiverLostDuringExchange_data();
    void receiverLostDuringExchange();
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
    void realReceiverRemovedMidStream_data();
    void realReceiverRemovedMidStream();
    void countsTheStream();
    void findsTheDriversBursts();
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
        << true << SetUp << QStringList { "Stopped", "PortClosed", "finished" };
    // The system's reason goes with the failure; no game is started for a port that failed.
    QTest::newRow("port does not exist")
        << false << QStringList { notFound(), "Started", "AcquiringData" }
        << QStringList { "finished" };
}

void tst_BDAQ::setUpAndCleanExit()
{
    QFETCH(bool, present);
    QFETCH(QStringList, setUp);
    QFETCH(QStringList, exit);

    Worker worker;
    QVERIFY(worker.game.bound);
    worker.receiver.mute = true;
    if (!present) {
        worker.line.openError = SerialError::NotFound;
        worker.line.openErrorString = NoSuchFile;
    }
    worker.start();
    QCOMPARE(worker.log.events, setUp);
    QCOMPARE(worker.line.opens, QStringList { "ttyUSB0" });
    QCOMPARE(worker.line.commands(), present ? QByteArray("S") : QByteArray());
    // What waited in the port before the set-up is discarded.
    QCOMPARE(worker.line.clears, present ? 1 : 0);

    // A silent receiver: every cycle still sends the all-zero record, and a second after 'S'
    // without a frame, the data flow is reported stopped, once.
    QVERIFY(worker.runFor(1500));
    for (const QByteArray &d : qAsConst(worker.datagrams))
        QCOMPARE(d.toHex(' '), ZeroDatagram.toHex(' '));
    QCOMPARE(worker.log.events.count(QStringLiteral("DataFlowStopped")), present ? 1 : 0);

    // The stop handshake runs in the cycles after cleanExit() has returned.
    QSignalSpy finished(worker.daq.get(), &BDAQ::finished);
    worker.log.events.removeAll(QStringLiteral("DataFlowStopped"));
    const int before = worker.log.size();
    worker.daq->cleanExit();
    QCOMPARE(finished.count(), present ? 0 : 1);
    QVERIFY(worker.exit());
    QCOMPARE(worker.log.since(before), exit);
    // The silent receiver was asked once more to stream, a second after its 'S'.
    QCOMPARE(worker.line.commands(), present ? QByteArray("SSP") : QByteArray());
    // Nothing more: no cycle runs after the end, and a second cleanExit does nothing.
    worker.daq->cleanExit();
    QTest::qWait(50);
    QVERIFY(worker.game.nothingPending());
    QCOMPARE(worker.log.since(before), exit);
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

    Worker worker;
    worker.receiver.mute = true;
    if (!present)
        worker.line.openError = SerialError::NotFound;
    worker.start();
    QCOMPARE(worker.line.commands(), present ? QByteArray("S") : QByteArray());

    // Each slot writes its byte to an open port and reports every time; 'P' stops the work
    // timer, 'S' and 'C' start it again.
    int before = worker.log.size();
    worker.daq->stopAcquisition();
    QCOMPARE(worker.log.since(before), QStringList({ "Stopped" }));
    QCOMPARE(worker.line.commands(), present ? QByteArray("SP") : QByteArray());
    // With the timer stopped, the event loop runs no cycle.
    QTest::qWait(50);
    QVERIFY(worker.game.nothingPending());

    before = worker.log.size();
    worker.daq->startRawAcquisition();
    QCOMPARE(worker.log.since(before), QStringList({ "Started" }));
    QCOMPARE(worker.line.commands(), present ? QByteArray("SPC") : QByteArray());
    // Started, the timer runs the cycles; without a port, no timer runs.
    if (present) {
        QTRY_VERIFY(!worker.game.nothingPending());
    } else {
        QTest::qWait(50);
        QVERIFY(worker.game.nothingPending());
    }

    before = worker.log.size();
    worker.daq->startAcquisition();
    QCOMPARE(worker.log.since(before), QStringList({ "Started" }));
    QCOMPARE(worker.line.commands(), present ? QByteArray("SPCS") : QByteArray());

    // A closed port's close reports nothing; destroying a worker whose port is open closes it
    // and reports that.
    before = worker.log.size();
    worker.daq->closeCOMPort();
    QCOMPARE(worker.log.since(before), present ? QStringList({ "PortClosed" }) : QStringList());
    worker.daq->closeCOMPort();
    QCOMPARE(worker.log.since(before), present ? QStringList({ "PortClosed" }) : QStringList());

    Worker destroyed;
    destroyed.start();
    before = destroyed.log.size();
    destroyed.daq.reset();
    QCOMPARE(destroyed.log.since(before), QStringList({ "PortClosed" }));
}

void tst_BDAQ::serialNumberExchange_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<bool>("ignoresStop");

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
    QFETCH(bool, ignoresStop);

    Worker worker;
    worker.receiver.reply = reply;
    worker.receiver.replyDelayMs = replyDelayMs;
    worker.receiver.ignoresStop = ignoresStop;
    worker.start();
    QVERIFY2(worker.runThroughTheQuery(), worker.line.commands().constData());
    QCOMPARE(worker.receiver.framesBefore[0], 0u);
    QVERIFY2(worker.receiver.framesBefore[1] > 0, "the query waits for a decoded frame");
    // The receiver gets more than half a second, in whole milliseconds, between 'P' and 'Y';
    // the clear before 'Y' drops what came before it.
    const auto &written = worker.line.written;
    QVERIFY2(written[2].atMs - written[1].atMs > ReceiverExchange::SettleMs,
        qPrintable(QString::number(written[2].atMs - written[1].atMs)));
    QCOMPARE(worker.line.clears, 2);

    // The number reaches the records, from the cycle after the one that learned it on.
    QVERIFY(worker.runUntil(
        [&] { return worker.log.events.contains(QStringLiteral("SerialNumberLearned 123456")); }));
    QVERIFY(worker.runFor(10));
    QCOMPARE(field(worker.datagrams.last(), 14), 123456.0f);
    const int from = int(worker.datagrams.size());
    QVERIFY(worker.runFor(500));
    for (int i = from; i < worker.datagrams.size(); ++i) {
        const QString fault = checkAgainstStream(worker.datagrams[i], 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    // No query follows.
    QCOMPARE(worker.line.commands(), QByteArray("SPYS"));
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

    Worker worker;
    worker.receiver.reply = reply;
    worker.receiver.replyDelayMs = reply.isEmpty() ? -1 : 0;
    worker.start();
    // The exchanges run as steps of the cycle: every cycle through them feeds the game.
    QVERIFY(worker.runFor(runMs));
    QCOMPARE(worker.datagrams.size(), runMs / CycleMs);
    QCOMPARE(worker.line.commands(), commands);
}

void tst_BDAQ::stateDatagramsCarryTheStream()
{
    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    const int from = int(worker.datagrams.size());
    QVERIFY(worker.runFor(1000));
    float previous = -1.0f;
    for (int i = from; i < worker.datagrams.size(); ++i) {
        const QByteArray &d = worker.datagrams[i];
        const QString fault = checkAgainstStream(d, 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY2(frameOf(d) > previous, "a cycle without the newest frame");
        previous = frameOf(d);
    }
    // The newest frame the receiver sent.
    QCOMPARE(frameOf(worker.datagrams.last()), float(worker.receiver.sent));

    // Past 300 cycles of the steady state: signalA changes with every frame, signalB never.
    QVERIFY(worker.runFor(1700));
    QCOMPARE(field(worker.datagrams.last(), 11), 1.0f);
    QCOMPARE(field(worker.datagrams.last(), 12), 0.0f);
}

void tst_BDAQ::newestFrameAtLineRate()
{
    // 921600 baud back to back: more than a cycle can take in at 420 bytes per 5 ms.
    Worker worker;
    worker.receiver.framesPerCycle = 11;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    QVERIFY(worker.runFor(3000));
    // One read takes what has arrived: no backlog, the newest frame every cycle.
    const int from = int(worker.datagrams.size());
    QVERIFY(worker.runFor(1000));
    quint32 sentBy = worker.receiver.sent - quint32(200 * worker.receiver.framesPerCycle);
    for (int i = from; i < worker.datagrams.size(); ++i) {
        sentBy += quint32(worker.receiver.framesPerCycle);
        const QString fault = checkAgainstStream(worker.datagrams[i], 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(frameOf(worker.datagrams[i]), float(sentBy));
    }
}

void tst_BDAQ::stopHandshake_data()
{
    QTest::addColumn<bool>("ignoresStop");
    QTest::addColumn<int>("stops");
    QTest::newRow("receiver stops") << false << 1;
    QTest::newRow("receiver keeps streaming") << true << 5;
}

void tst_BDAQ::stopHandshake()
{
    QFETCH(bool, ignoresStop);
    QFETCH(int, stops);

    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    worker.receiver.ignoresStop = ignoresStop;
    const int before = worker.log.size();
    const int datagramsBefore = int(worker.datagrams.size());
    const qint64 stopAt = worker.now;
    QVERIFY(worker.exit());
    QCOMPARE(worker.line.commands(), "SPYS" + QByteArray(stops, 'P'));
    QStringList expected;
    for (int i = 0; i < stops; ++i)
        expected << QStringLiteral("Stopped");
    expected << QStringLiteral("PortClosed") << QStringLiteral("finished");
    QCOMPARE(worker.log.since(before), expected);
    // The passes are a pass apart; the game is fed to the end of the handshake.
    for (int i = 1; i < stops; ++i)
        QVERIFY(worker.line.written[4 + i].atMs - worker.line.written[3 + i].atMs
            >= ReceiverExchange::StopPassMs);
    QCOMPARE(worker.datagrams.size() - datagramsBefore, (worker.now - stopAt) / CycleMs);
}

void tst_BDAQ::silenceIsReported()
{
    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    QVERIFY(worker.runFor(1200));
    // Neither the start nor the serial-number exchange, with its half second of stopped
    // receiver, counts as silence.
    QVERIFY2(!worker.log.events.join(' ').contains(QStringLiteral("DataFlow")),
        qPrintable(worker.log.events.join(' ')));

    const int before = worker.log.size();
    worker.receiver.paused = true;
    const qint64 silentFrom = worker.now - CycleMs; // the last frame's cycle
    const float last = frameOf(worker.datagrams.last());
    QVERIFY(worker.runUntil(
        [&] { return worker.log.events.contains(QStringLiteral("DataFlowStopped")); }));
    const qint64 noticed = worker.now - CycleMs - silentFrom;
    QVERIFY2(noticed >= DataFlowWatch::SilenceMs && noticed < DataFlowWatch::SilenceMs + CycleMs,
        qPrintable(QString::number(noticed)));
    // The game still gets its datagrams: the last frame, again.
    const int from = int(worker.datagrams.size());
    QVERIFY(worker.runFor(500));
    for (int i = from; i < worker.datagrams.size(); ++i)
        QCOMPARE(frameOf(worker.datagrams[i]), last);

    worker.receiver.paused = false;
    QVERIFY(worker.runFor(1500));
    // Merely silent, the port stays: its name still leads to it.
    QCOMPARE(worker.log.since(before), QStringList({ "DataFlowStopped", "DataFlowResumed" }));
}

void tst_BDAQ::receiverLostMidStream_data()
{
    QTest::addColumn<bool>("onWrite");
    QTest::newRow("found by a read") << false;
    QTest::newRow("found by a write") << true;
}

void tst_BDAQ::receiverLostMidStream()
{
    QFETCH(bool, onWrite);

    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    QVERIFY(worker.runFor(200));
    const int before = worker.log.size();
    const float last = frameOf(worker.datagrams.last());
    worker.line.lost = true;
    if (onWrite)
        worker.daq->startAcquisition();
    else
        QVERIFY(worker.cycle());
    // The loss, then the close, once; a start on the lost port is still reported.
    QCOMPARE(worker.log.since(before),
        QStringList({ FakeLoss, "PortClosed" })
            + (onWrite ? QStringList { "Started" } : QStringList()));

    // The game still hears from us: the last frame, again; the closed port is asked nothing.
    const int from = int(worker.datagrams.size());
    QVERIFY(worker.runFor(1000));
    for (int i = from; i < worker.datagrams.size(); ++i) {
        QCOMPARE(frameOf(worker.datagrams[i]), last);
        const QString fault = checkAgainstStream(worker.datagrams[i], 123456.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(worker.line.commands(), QByteArray("SPYS"));
    QCOMPARE(worker.log.since(before).count(FakeLoss), 1);

    // Nothing is asked of the closed port at the end either: the end comes at once.
    const int exitAt = worker.log.size();
    worker.daq->cleanExit();
    QCOMPARE(worker.log.since(exitAt), QStringList({ "finished" }));
    QCOMPARE(worker.line.commands(), QByteArray("SPYS"));
}

void tst_BDAQ::receiverLostDuringExchange_data()
{
    QTest::addColumn<char>("loseAfter");
    QTest::newRow("during the settling wait") << 'P';
    QTest::newRow("while the reply is awaited") << 'Y';
}

void tst_BDAQ::receiverLostDuringExchange()
{
    QFETCH(char, loseAfter);

    Worker worker;
    worker.line.loseAfterWriting = loseAfter;
    worker.start();
    QVERIFY(worker.runUntil([&] { return worker.log.events.contains(FakeLoss); }));
    QVERIFY(worker.runFor(1000));
    // The records go on, with the serial number never learned; the closed port is asked
    // nothing more.
    for (const QByteArray &d : qAsConst(worker.datagrams).mid(10)) {
        const QString fault = checkAgainstStream(d, 0.0f);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(worker.line.commands(), loseAfter == 'P' ? QByteArray("SP") : QByteArray("SPY"));
    const int exitAt = worker.log.size();
    worker.daq->cleanExit();
    QCOMPARE(worker.log.since(exitAt), QStringList({ "finished" }));
}

void tst_BDAQ::reconnectsToTheReceiverWhenItIsBack()
{
    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    worker.line.lost = true;
    QVERIFY(worker.runUntil([&] { return worker.log.events.contains(FakeLoss); }));
    QVERIFY(worker.runFor(100));

    // Plugged in again, under another name, and this time another receiver.
    worker.line.lost = false;
    worker.line.pending.clear();
    worker.receiver = Receiver();
    worker.receiver.heard = int(worker.line.written.size());
    worker.receiver.reply = serialReply("SN:PLATE654321");
    const int before = worker.log.size();
    const int datagramsBefore = int(worker.datagrams.size());
    worker.daq->reconnectReceiver(QStringLiteral("ttyUSB1"));
    QCOMPARE(worker.line.opens, QStringList({ "ttyUSB0", "ttyUSB1" }));
    // As at start-up: set-up, 'S', and the serial number asked once a frame has come.
    QCOMPARE(worker.log.since(before), QStringList({ "PortOpened", "Started", "AcquiringData" }));
    QVERIFY(worker.runThroughTheQuery("SPYSSPYS"));
    QVERIFY2(worker.receiver.framesBefore[1] > 0,
        "the query waits for a frame from the receiver that is back");

    // Until the new receiver has answered, the records carry no number, never the previous
    // receiver's; the game is fed through the reconnect's exchange as through the first.
    QVERIFY(worker.runFor(300));
    float serial = 0.0f;
    for (int i = datagramsBefore; i < worker.datagrams.size(); ++i) {
        const QByteArray &d = worker.datagrams[i];
        if (serial == 0.0f && field(d, 14) == 654321.0f)
            serial = 654321.0f;
        const QString fault = checkAgainstStream(d, serial);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(serial, 654321.0f);
    QCOMPARE(worker.datagrams.size() - datagramsBefore, (worker.now / CycleMs) - datagramsBefore);

    // Asked while the port is open, it changes nothing.
    const int settled = worker.log.size();
    worker.daq->reconnectReceiver(QStringLiteral("ttyUSB2"));
    QCOMPARE(worker.log.since(settled), QStringList());
    QCOMPARE(worker.line.opens.size(), 2);

    QVERIFY(worker.exit());
    QCOMPARE(worker.line.commands(), QByteArray("SPYSSPYSP"));
    // Asked once the worker stops, it changes nothing either.
    worker.daq->reconnectReceiver(QStringLiteral("ttyUSB1"));
    QCOMPARE(worker.line.opens.size(), 2);
}

void tst_BDAQ::reconnectToAPortThatDoesNotOpen()
{
    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    worker.line.lost = true;
    QVERIFY(worker.runUntil([&] { return worker.log.events.contains(FakeLoss); }));

    // Tried again and again, the same failure is reported each time and logged once.
    worker.line.lost = false;
    worker.line.openError = SerialError::NotFound;
    worker.line.openErrorString = NoSuchFile;
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    const int before = worker.log.size();
    for (int i = 0; i < 3; ++i) {
        worker.daq->reconnectReceiver(QStringLiteral("ttyUSB0"));
        QVERIFY(worker.runFor(1000));
    }
    qInstallMessageHandler(previous);
    QCOMPARE(worker.log.since(before), QStringList({ notFound(), notFound(), notFound() }));
    QCOMPARE(capturedWarnings.filter(QStringLiteral("cannot open")),
        QStringList({ "cannot open ttyUSB0 : " + NoSuchFile }));
    // The game still gets the last frame, cycle after cycle.
    QCOMPARE(worker.datagrams.size(), worker.now / CycleMs);
}

void tst_BDAQ::portNameLeadsElsewhere_data()
{
    QTest::addColumn<bool>("streams");
    // After an unplug the stable name may lead to a port that never writes; when it is
    // pointed at the working receiver, the silent port counts as lost.
    QTest::newRow("silent port, name re-pointed") << false;
    // While data flows the name is not looked at.
    QTest::newRow("streaming receiver, name re-pointed") << true;
}

void tst_BDAQ::portNameLeadsElsewhere()
{
    QFETCH(bool, streams);

    Worker worker(QStringLiteral("usb-Veltra_receiver-if00-port0"));
    worker.receiver.mute = !streams;
    worker.start();
    if (streams)
        QVERIFY(worker.runThroughTheQuery());
    else
        QVERIFY(worker.runUntil(
            [&] { return worker.log.events.contains(QStringLiteral("DataFlowStopped")); }));

    const int before = worker.log.size();
    worker.line.nameLeadsElsewhere = true;
    // Within the name check's interval, the silent port is lost; a streaming one never.
    QVERIFY(worker.runFor(DataFlowWatch::SilenceMs + AcquisitionCycle::NameCheckIntervalMs));
    if (streams) {
        QCOMPARE(worker.log.since(before), QStringList());
        return;
    }
    const QString lost = lostOf(QStringLiteral("its name leads to another device now"));
    QCOMPARE(worker.log.since(before), QStringList({ lost, "PortClosed" }));
    // The silent port was asked once more to stream before its name was found re-pointed.
    QCOMPARE(worker.line.commands(), QByteArray("SS"));

    // The recovery opens the name again, as after an unplug: now the working receiver.
    worker.line.nameLeadsElsewhere = false;
    worker.receiver.mute = false;
    worker.daq->reconnectReceiver(QStringLiteral("usb-Veltra_receiver-if00-port0"));
    QVERIFY(worker.runThroughTheQuery("SSSPYS"));
    QVERIFY(worker.runFor(20));
    QCOMPARE(field(worker.datagrams.last(), 14), 123456.0f);
}

void tst_BDAQ::statusDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVector<quint32>>("status");

    using receiverbytes::bitsOf;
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
    Worker worker;
    worker.line.openError = SerialError::NotFound;
    worker.start();
    const int before = worker.log.size();
    QUdpSocket game;
    QCOMPARE(game.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), worker.statusPort),
        qint64(datagram.size()));
    // Loopback hands the datagram over within the send.
    worker.daq->receiveUnityStatus();
    for (int i = 0; i < 6; ++i)
        QCOMPARE(
            QString::number(receiverbytes::bitsOf(worker.daq->lastGameStatus()[size_t(i)]), 16),
            QString::number(status[i], 16));
    // The status rule never reports anything: the mode stays that of acquisition.
    QTest::qWait(50);
    QCOMPARE(worker.log.since(before), QStringList());
}

void tst_BDAQ::pendingStatusDatagramsInOrder()
{
    Worker worker;
    worker.line.openError = SerialError::NotFound;
    worker.start();
    QUdpSocket game;
    const QHostAddress local(QHostAddress::LocalHost);

    // Oldest first, a wrong size among them consumed all the same.
    game.writeDatagram(QByteArray(23, '\x7f'), local, worker.statusPort);
    game.writeDatagram(statusDatagramOf(11), local, worker.statusPort);
    game.writeDatagram(statusDatagramOf(12), local, worker.statusPort);
    worker.daq->receiveUnityStatus();
    QCOMPARE(worker.daq->lastGameStatus()[0], 12.0f);

    // Left to the event loop, the later of two is not left waiting either.
    game.writeDatagram(statusDatagramOf(21), local, worker.statusPort);
    game.writeDatagram(statusDatagramOf(22), local, worker.statusPort);
    QTRY_COMPARE(worker.daq->lastGameStatus()[0], 22.0f);
}

void tst_BDAQ::statusDatagramsInBatches()
{
    // No port: the cycles run only when called, so what the wake-ups take shows alone.
    Worker worker;
    worker.line.openError = SerialError::NotFound;
    worker.start();
    QUdpSocket game;
    const QHostAddress local(QHostAddress::LocalHost);
    for (int i = 1; i <= 40; ++i)
        QCOMPARE(game.writeDatagram(statusDatagramOf(float(i)), local, worker.statusPort),
            qint64(game::StatusDatagramSize));

    // One batch per wake-up; further wake-ups take nothing until a cycle has run.
    QTRY_COMPARE(worker.daq->lastGameStatus()[0], 16.0f);
    QTest::qWait(100);
    QCOMPARE(worker.daq->lastGameStatus()[0], 16.0f);

    // Each cycle takes the next batch, and clears the way for the next wake-up.
    QVERIFY(worker.cycle());
    QCOMPARE(worker.daq->lastGameStatus()[0], 32.0f);
    QTest::qWait(50);
    QCOMPARE(worker.daq->lastGameStatus()[0], 32.0f);
    QVERIFY(worker.cycle());
    QCOMPARE(worker.daq->lastGameStatus()[0], 40.0f);

    // Once the batch was not full, a new datagram's wake-up takes it.
    game.writeDatagram(statusDatagramOf(41), local, worker.statusPort);
    QTRY_COMPARE(worker.daq->lastGameStatus()[0], 41.0f);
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
    GameListener listener;
    FakeLine line;
    line.openError = SerialError::NotFound;
    BDAQ daq(BridgeSettings { QString(), receiver::BaudRate, listener.port(), holder.localPort() },
        fakeDevices(line), BridgeClock::system());
    daq.initializeVariables();
    // The worker goes on without status datagrams; the game is still fed.
    daq.doWork();
    QCOMPARE(listener.next().size(), game::StateDatagramSize);
}

void tst_BDAQ::errorCycle()
{
    Worker worker;
    worker.line.openError = SerialError::NotFound;
    worker.start();
    QSignalSpy emitted(worker.daq.get(), &BDAQ::acquiredPlateData);
    QVERIFY(emitted.isValid());

    worker.daq->doWork_err();
    // The last record, all zero before any frame, with status code 155; nothing emitted.
    QByteArray expected = ZeroDatagram;
    expected.replace(28, 4, QByteArray::fromHex("00001b43"));
    QCOMPARE(worker.game.next().toHex(' '), expected.toHex(' '));
    QCOMPARE(emitted.count(), 0);
}

void tst_BDAQ::runsInItsOwnThread()
{
    // As the application runs it: moved to a thread, set up by started(), the real serial
    // device on a pseudo-terminal, ended by cleanExit.
    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty);
    QUdpSocket game;
    QVERIFY(game.bind(QHostAddress(QHostAddress::LocalHost), 0));
    EventLog log;
    WorkerThread worker(pty.slavePath(), log, game.localPort());
    QSignalSpy records(worker.daq.data(), &BDAQ::acquiredPlateData);
    worker.start();

    QVERIFY2(spinUntil([&] { return standIn.commands() == "SPYS"; }, 10000),
        standIn.commands().constData());
    QCOMPARE(log.events.mid(0, 4), SetUp);
    QVERIFY(spinUntil(
        [&] { return log.events.contains(QStringLiteral("SerialNumberLearned 123456")); }, 5000));
    const auto datagrams = collect(game, 500);
    QVERIFY2(datagrams.size() > 10, qPrintable(QString::number(datagrams.size())));
    const QString fault = checkAgainstStream(datagrams.last(), 123456.0f);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The record goes out as a signal too, by value, across threads.
    QVERIFY(records.count() > 10);
    QCOMPARE(records.last().first().value<plateCalibratedData_t>().serialNumber, 123456.0f);

    QVERIFY(worker.exit(5000));
    QVERIFY(spinUntil([&] { return worker.daq.isNull(); }, 1000));
    QVERIFY(spinUntil([&] { return log.events.contains(QStringLiteral("finished")); }, 1000));
    QCOMPARE(standIn.commands(), QByteArray("SPYSP"));
    QCOMPARE(log.events.mid(log.events.size() - 3),
        QStringList({ "Stopped", "PortClosed", "finished" }));
}

void tst_BDAQ::realReceiverRemovedMidStream_data()
{
    // At a hang-up read() returns 0 or fails, and a classification by the errno left over from
    // an earlier call would go wrong; whatever errno is left over, the port must close once.
    QTest::addColumn<int>("staleErrno");
    QTest::newRow("ENOENT left over") << ENOENT;
    QTest::newRow("EAGAIN left over") << EAGAIN;
}

void tst_BDAQ::realReceiverRemovedMidStream()
{
    QFETCH(int, staleErrno);

    PtyPair pty;
    QVERIFY(pty.isValid());
    ReceiverStandIn standIn(pty);
    QUdpSocket game;
    QVERIFY(game.bind(QHostAddress(QHostAddress::LocalHost), 0));
    EventLog log;
    WorkerThread worker(pty.slavePath(), log, game.localPort());
    worker.start();
    QVERIFY2(spinUntil([&] { return standIn.commands() == "SPYS"; }, 10000),
        standIn.commands().constData());
    // The query's last word reaches the log after the stand-in has read its 'S'.
    QVERIFY(spinUntil(
        [&] {
            const int learned
                = int(log.events.lastIndexOf(QStringLiteral("SerialNumberLearned 123456")));
            return learned >= 0 && log.events.mid(learned).contains(QStringLiteral("Started"));
        },
        5000));

    const int before = log.size();
    worker.call([&] {
        errno = staleErrno;
        return 0;
    });
    standIn.unplug();
    QVERIFY(spinUntil([&] { return log.size() >= before + 2; }, 5000));
    const QStringList lost = log.since(before);
    QCOMPARE(lost.size(), 2);
    // The loss before the close, so that the window never reads the close as a port held.
    QVERIFY2(lost[0].startsWith(lostOf(QString())), qPrintable(lost[0]));
    QCOMPARE(lost[1], QStringLiteral("PortClosed"));

    // No spinning on the dead port, and the game still hears from us: the last frame, again.
    collect(game, 20); // sent before the loss
    const qint64 cpuBefore = worker.call([] { return threadCpuMs(); });
    const auto datagrams = collect(game, 1000);
    const qint64 cpu = worker.call([] { return threadCpuMs(); }) - cpuBefore;
    QVERIFY2(cpu < 250, qPrintable(QStringLiteral("%1 ms CPU in one second").arg(cpu)));
    QVERIFY2(datagrams.size() > 10, qPrintable(QString::number(datagrams.size())));
    for (const auto &d : datagrams)
        QCOMPARE(frameOf(d), frameOf(datagrams.first()));

    // Nothing is asked of the closed port at the end: no stop handshake.
    QVERIFY(worker.exit(5000));
    QVERIFY(spinUntil([&] { return log.events.contains(QStringLiteral("finished")); }, 1000));
    QCOMPARE(log.since(before), lost + QStringList { "finished" });
    QCOMPARE(standIn.commands(), QByteArray("SPYS"));
}

// What the game got, counted and handed on at the end; a line of it to the log every minute.
void tst_BDAQ::countsTheStream()
{
    capturedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLines);
    Worker worker;
    QSignalSpy ended(worker.daq.get(), &BDAQ::streamEnded);
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    QVERIFY(worker.runFor(StreamStats::MinuteMs));
    const QStringList minute = capturedLines.filter(QStringLiteral("stream, last minute: "));
    QCOMPARE(minute.size(), 1);
    // Lost for 400 ms, then back.
    worker.line.lost = true;
    QVERIFY(worker.runUntil([&] { return worker.log.events.contains(FakeLoss); }));
    QVERIFY(worker.runFor(400));
    worker.line.lost = false;
    worker.line.pending.clear();
    const qint64 sentBefore = worker.receiver.sent;
    worker.receiver = Receiver();
    worker.receiver.heard = int(worker.line.written.size());
    worker.daq->reconnectReceiver(QStringLiteral("ttyUSB0"));
    QVERIFY(worker.runThroughTheQuery("SPYSSPYS"));
    QVERIFY(worker.runFor(1000));
    QVERIFY(worker.exit());
    const qint64 sent = sentBefore + worker.receiver.sent;
    qInstallMessageHandler(previous);

    QCOMPARE(ended.count(), 1);
    const auto c = ended.first().first().value<StreamStats::Counters>();
    QCOMPARE(c.datagrams, qint64(worker.datagrams.size()));
    // A new frame in every cycle that streamed, none in those of the exchanges and the loss.
    QVERIFY2(c.freshDatagrams > c.datagrams * 8 / 10 && c.freshDatagrams < c.datagrams,
        qPrintable(QStringLiteral("%1 of %2").arg(c.freshDatagrams).arg(c.datagrams)));
    QCOMPARE(c.longestIntervalMs, CycleMs);
    // Every frame sent, but those the exchanges' clears and the loss left on the line.
    QVERIFY2(c.framesReceived <= sent && c.framesReceived >= sent * 9 / 10,
        qPrintable(QStringLiteral("%1 of %2").arg(c.framesReceived).arg(sent)));
    // The two replies.
    QCOMPARE(c.bytesDiscarded, qint64(2 * receiver::SerialReplySize));
    QCOMPARE(c.absences, 1);
    QVERIFY(c.absentMs >= 400 && c.absentMs < 500);
    QCOMPARE(c.reconnects, 1);
    QCOMPARE(c.serialQueries, 2);
    QVERIFY(minute.first().contains(QStringLiteral("datagrams")));
}

// A driver that holds the frames back and hands them over every 15 ms: said once, with the
// remedy, and as an event for the window; said again when the bursts stop.
void tst_BDAQ::findsTheDriversBursts()
{
    capturedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLines);
    Worker worker;
    worker.start();
    QVERIFY(worker.runThroughTheQuery());
    worker.receiver.burstEveryCycles = 3;
    QVERIFY(
        worker.runUntil([&] { return worker.log.events.contains(QStringLiteral("BurstsFound")); },
            BurstWatch::PersistMs + 1000));
    QVERIFY(worker.runFor(5000));
    QCOMPARE(worker.log.events.count(QStringLiteral("BurstsFound")), 1);
    const QStringList said = capturedLines.filter(QStringLiteral("in bursts about 15.0 ms apart"));
    QCOMPARE(said.size(), 1);
    QVERIFY(said.first().contains(QStringLiteral("latency timer to 1 ms")));

    worker.receiver.burstEveryCycles = 1;
    QVERIFY(
        worker.runUntil([&] { return worker.log.events.contains(QStringLiteral("BurstsCleared")); },
            BurstWatch::PersistMs + 1000));
    QVERIFY(worker.runFor(3000));
    qInstallMessageHandler(previous);
    QCOMPARE(worker.log.events.count(QStringLiteral("BurstsFound")), 1);
    QCOMPARE(worker.log.events.count(QStringLiteral("BurstsCleared")), 1);
}

QTEST_GUILESS_MAIN(tst_BDAQ)
#include "tst_bdaq.moc"
