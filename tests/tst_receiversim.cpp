#include "e2eharness.h"
#include "simframes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A line on which nothing has come for this long has no bytes on their way any more: the
// terminal hands written bytes on within a millisecond or so.
constexpr int QuietMs = 50;
// The simulator's --unplug-after in the replug cases.
constexpr qint64 UnplugAfterMs = 500;
// Only a simulator that has stopped writing takes this long for a few seconds of streaming.
constexpr int StreamWaitMs = 30000;

const QByteArray ReplugSerial = "654321";

// The host's end of the simulated serial line, opened by path as the bridge opens it.
class HostEnd
{
public:
    HostEnd() = default;
    ~HostEnd() { close(); }
    HostEnd(const HostEnd &) = delete;
    HostEnd &operator=(const HostEnd &) = delete;

    bool open(const QString &path)
    {
        close();
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        termios attributes;
        if (::tcgetattr(fd, &attributes) != 0)
            return false;
        ::cfmakeraw(&attributes);
        received.clear();
        return ::tcsetattr(fd, TCSANOW, &attributes) == 0;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool send(const QByteArray &bytes) const
    {
        return ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

    // Reads what has come so far into received().
    void pump()
    {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(got));
    }

    // Reads until nothing has come for quietMs (bytes still on their way through the
    // terminal), at most timeoutMs; whether the line fell quiet.
    bool pumpUntilQuiet(int quietMs, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            pollfd entry { fd, POLLIN, 0 };
            if (::poll(&entry, 1, quietMs) == 0)
                return true;
            if (entry.revents & (POLLHUP | POLLERR))
                return false;
            pump();
        }
        return false;
    }

    // True once the device side has gone: the line reports a hang-up.
    bool hungUp() const
    {
        pollfd entry { fd, POLLIN, 0 };
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP);
    }

    // Counters of the frames in received(), in order. Noise never holds 'V' or 'Z', so any
    // "VE" with "ZZ" 40 bytes on is a frame.
    QVector<quint32> frameCounters() const
    {
        QVector<quint32> counters;
        for (int i = 0; i + receiversim::FrameSize <= received.size(); ++i) {
            if (received.at(i) != 'V' || received.at(i + 1) != 'E' || received.at(i + 40) != 'Z'
                || received.at(i + 41) != 'Z')
                continue;
            float value;
            std::memcpy(&value, received.constData() + i + 22, sizeof value);
            counters.append(quint32(value));
            i += receiversim::FrameSize - 1;
        }
        return counters;
    }

    bool waitForFrames(int count, int timeoutMs)
    {
        return E2eHarness::waitUntil(
            [&] {
                pump();
                return frameCounters().size() >= count;
            },
            timeoutMs);
    }

    QByteArray received;

private:
    int fd = -1;
};

// The simulator's --write-log: for each frame its counter and when its last byte went out
// (CLOCK_MONOTONIC ns), in order; as much as the simulator has flushed so far.
QVector<QPair<quint32, qint64>> readWriteLog(const QString &path)
{
    QVector<QPair<quint32, qint64>> entries;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    QList<QByteArray> lines = log.readAll().split('\n');
    // What follows the last line end is a line still being written, or nothing.
    lines.removeLast();
    for (const QByteArray &line : qAsConst(lines)) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            entries.append({ fields.constFirst().toUInt(), fields.constLast().toLongLong() });
    }
    return entries;
}

QByteArray linkTarget(const QString &path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length < 0 ? QByteArray() : QByteArray(buffer, int(length));
}

} // namespace

// The simulator's pulled and replugged cable, seen from a host on the link path.
class tst_ReceiverSim : public QObject
{
    Q_OBJECT

public:
    enum class Probe { None, Noise, IgnoresStop, WriteLog };
    Q_ENUM(Probe)

private slots:
    void replugServesFreshReceiver_data();
    void replugServesFreshReceiver();
    void repeatsPullAndReplug_data();
    void repeatsPullAndReplug();
    void fallsSilentKeepingThePort();
    void replyWithLineEnd();
    void reportsStallsAndTimesItsEvents();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void handsFramesOverInBursts();
    void rejectsBadBurstSpacing_data();
    void rejectsBadBurstSpacing();

private:
    // Opens the link, starts the stream and waits until the simulator has pulled the cable
    // and plugged in a new pseudo-terminal. Returns the newest counter seen before the pull.
    quint32 streamUntilReplugged(E2eHarness &harness, HostEnd &host, int replugs);
};

quint32 tst_ReceiverSim::streamUntilReplugged(E2eHarness &harness, HostEnd &host, int replugs)
{
    const QString link = harness.simulatorLinkPath();
    const int from = harness.simulatorEvents().size();
    const QString before = harness.simulatorPort();
    if (!host.open(link) || !host.send("S") || !host.waitForFrames(3, 10000)) {
        QTest::qFail("no frames on the link", __FILE__, __LINE__);
        return 0;
    }
    if (!harness.waitForSimulatorEvent(QStringLiteral("unplug"), from, 10000)) {
        QTest::qFail("no unplug", __FILE__, __LINE__);
        return 0;
    }
    host.pump();
    const quint32 last = host.frameCounters().constLast();
    // The old line stays hung up, as a pulled adapter's does, however long it is held.
    if (!E2eHarness::waitUntil([&] { return host.hungUp(); }, 5000))
        QTest::qFail("the old line did not hang up", __FILE__, __LINE__);
    if (!harness.waitForSimulatorReplugs(replugs, 10000)) {
        QTest::qFail("no replug", __FILE__, __LINE__);
        return 0;
    }
    const QString after = harness.simulatorPort();
    // Still holding the old slave, so the new pair cannot have reused its number.
    if (after == before)
        QTest::qFail("the replug reused the old pseudo-terminal", __FILE__, __LINE__);
    if (linkTarget(link) != QFile::encodeName(after))
        QTest::qFail("the link does not point to the new slave", __FILE__, __LINE__);
    if (!host.open(link))
        QTest::qFail("cannot open the replugged link", __FILE__, __LINE__);
    return last;
}

void tst_ReceiverSim::replugServesFreshReceiver_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("replyPrefix"); // empty: 'Y' goes unanswered, or is not sent
    QTest::addColumn<bool>("sendY");
    QTest::addColumn<Probe>("probe");

    QTest::newRow("idle until S, answers Y with the new serial")
        << QStringList() << QByteArray("F4") << true << Probe::None;
    QTest::newRow("--bad-serial-reply") << QStringList { QStringLiteral("--bad-serial-reply") }
                                        << QByteArray("F5") << true << Probe::None;
    QTest::newRow("--no-serial-reply") << QStringList { QStringLiteral("--no-serial-reply") }
                                       << QByteArray() << true << Probe::None;
    QTest::newRow("--start-streaming streams without S")
        << QStringList { QStringLiteral("--start-streaming") } << QByteArray() << false
        << Probe::None;
    QTest::newRow("--garbage") << QStringList { QStringLiteral("--garbage") } << QByteArray("F4")
                               << true << Probe::Noise;
    QTest::newRow("--ignore-stop") << QStringList { QStringLiteral("--ignore-stop") }
                                   << QByteArray("F4") << true << Probe::IgnoresStop;
    QTest::newRow("--write-log") << QStringList() << QByteArray("F4") << true << Probe::WriteLog;
}

void tst_ReceiverSim::replugServesFreshReceiver()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, replyPrefix);
    QFETCH(bool, sendY);
    QFETCH(Probe, probe);

    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("writes"));
    if (probe == Probe::WriteLog)
        options << QStringLiteral("--write-log") << logPath;
    E2eHarness harness;
    QVERIFY(harness.startSimulator(options
        + QStringList { QStringLiteral("--link"), harness.simulatorLinkPath(),
            QStringLiteral("--unplug-after"), QStringLiteral("0.5"),
            QStringLiteral("--replug-after"), QStringLiteral("0.3"),
            QStringLiteral("--replug-serial"), QString::fromLatin1(ReplugSerial) }));
    HostEnd host;
    const quint32 lastBefore = streamUntilReplugged(harness, host, 1);
    if (QTest::currentTestFailed())
        return;
    const int replugAt = harness.findSimulatorReplug();

    if (sendY) {
        QVERIFY(host.send("Y"));
        const QString event = replyPrefix == "F5" ? QStringLiteral("reply bad")
            : replyPrefix.isEmpty()               ? QStringLiteral("reply none")
                                                  : QStringLiteral("reply serial");
        QVERIFY(harness.waitForSimulatorEvent(event, replugAt, 5000));
        if (!replyPrefix.isEmpty()) {
            QVERIFY(E2eHarness::waitUntil(
                [&] {
                    host.pump();
                    return host.received.size() >= receiversim::SerialReplySize;
                },
                5000));
            // Nothing streamed before the 'S': the reply is all there is on the line.
            QCOMPARE(
                host.received, receiversim::encodeSerialReply(ReplugSerial, replyPrefix == "F5"));
        } else {
            host.pump();
            QCOMPARE(host.received, QByteArray());
        }
    }
    if (!options.contains(QStringLiteral("--start-streaming")))
        QVERIFY(host.send("S"));
    QVERIFY2(host.waitForFrames(50, 10000), "no frames after the replug");
    // Frames count on across the replug, so a host can tell fresh data from the old.
    QVERIFY2(host.frameCounters().constFirst() > lastBefore,
        qPrintable(
            QStringLiteral("%1 after %2").arg(host.frameCounters().constFirst()).arg(lastBefore)));

    switch (probe) {
    case Probe::None:
        break;
    case Probe::Noise:
        QVERIFY2(host.received.size() > host.frameCounters().size() * receiversim::FrameSize
                    + (sendY ? receiversim::SerialReplySize : 0),
            "no noise between the frames");
        break;
    case Probe::IgnoresStop: {
        QVERIFY(host.send("P"));
        QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("cmd P"), replugAt, 5000));
        host.pump();
        const int seen = host.frameCounters().size();
        // A stop obeyed would end the stream with what is already on the line.
        QVERIFY2(host.waitForFrames(seen + 200, 10000), "the stream stopped at P");
        break;
    }
    case Probe::WriteLog: {
        const quint32 newest = host.frameCounters().constLast();
        harness.stopSimulator();
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVector<quint32> logged;
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.isEmpty())
                logged.append(line.split(' ').constFirst().toUInt());
        }
        for (const quint32 counter : host.frameCounters())
            QVERIFY2(logged.contains(counter), qPrintable(QString::number(counter)));
        QVERIFY(logged.contains(lastBefore));
        QVERIFY(logged.constLast() >= newest);
        break;
    }
    }
}

void tst_ReceiverSim::repeatsPullAndReplug_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<bool>("pullsAgain"); // after those cycles

    QTest::newRow("three times, then stays") << QStringLiteral("3") << 3 << false;
    QTest::newRow("forever") << QStringLiteral("forever") << 5 << true;
}

void tst_ReceiverSim::repeatsPullAndReplug()
{
    QFETCH(QString, count);
    QFETCH(int, cycles);
    QFETCH(bool, pullsAgain);

    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("writes"));
    E2eHarness harness;
    QVERIFY(harness.startSimulator({ QStringLiteral("--link"), harness.simulatorLinkPath(),
        QStringLiteral("--unplug-after"), QString::number(UnplugAfterMs / 1000.0),
        QStringLiteral("--replug-after"), QStringLiteral("0.2"), QStringLiteral("--replug-count"),
        count, QStringLiteral("--write-log"), logPath }));
    HostEnd host;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        streamUntilReplugged(harness, host, cycle);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(harness.simulatorPorts().size(), cycles + 1);

    const int from = harness.simulatorEvents().size();
    QVERIFY(host.send("S"));
    if (pullsAgain) {
        QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("unplug"), from, 10000));
        QVERIFY(harness.waitForSimulatorReplugs(cycles + 1, 10000));
    } else {
        // Three times the unplug delay of streaming by the simulator's own clock, however
        // few frames a loaded machine let it write meanwhile, and the line is still up. The
        // simulator looks at its unplug time before each frame it writes.
        QVERIFY(host.waitForFrames(1, 10000));
        const quint32 first = host.frameCounters().constFirst();
        qint64 streamedNs = 0;
        QVERIFY2(E2eHarness::waitUntil(
                     [&] {
                         host.pump();
                         qint64 firstNs = -1;
                         for (const auto &entry : readWriteLog(logPath)) {
                             if (entry.first == first)
                                 firstNs = entry.second;
                             if (firstNs >= 0)
                                 streamedNs = entry.second - firstNs;
                         }
                         return streamedNs >= 3 * UnplugAfterMs * 1000000;
                     },
                     StreamWaitMs),
            qPrintable(QStringLiteral("streamed %1 ms").arg(streamedNs / 1000000)));
        QCOMPARE(harness.findSimulatorEvent(QStringLiteral("unplug"), from), -1);
        QVERIFY(!host.hungUp());
        QCOMPARE(
            linkTarget(harness.simulatorLinkPath()), QFile::encodeName(harness.simulatorPort()));
    }
}

void tst_ReceiverSim::fallsSilentKeepingThePort()
{
    E2eHarness harness;
    QVERIFY(harness.startSimulator(
        { QStringLiteral("--link"), harness.simulatorLinkPath(), QStringLiteral("--silent-after"),
            QStringLiteral("0.5"), QStringLiteral("--silent-for"), QStringLiteral("1") }));
    HostEnd host;
    QVERIFY(host.open(harness.simulatorLinkPath()));
    QVERIFY(host.send("S"));
    QVERIFY(host.waitForFrames(3, 10000));
    QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("silent"), 0, 5000));

    // Nothing more comes, not even a reply, yet the line stays up.
    QVERIFY(host.pumpUntilQuiet(QuietMs, 5000));
    const int framesAtSilence = host.frameCounters().size();
    const quint32 lastBefore = host.frameCounters().constLast();
    const int bytesAtSilence = host.received.size();
    QVERIFY(host.send("Y"));
    QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("reply none"), 0, 5000));
    QVERIFY(host.pumpUntilQuiet(QuietMs, 5000));
    QCOMPARE(host.received.size(), bytesAtSilence);
    QVERIFY(!host.hungUp());
    QCOMPARE(harness.findSimulatorEvent(QStringLiteral("unplug")), -1);

    // Then the stream picks up where it left off, without the frames of the silence.
    QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("resume"), 0, 5000));
    QVERIFY(host.waitForFrames(framesAtSilence + 50, 5000));
    const quint32 firstAfter = host.frameCounters().at(framesAtSilence);
    QCOMPARE(firstAfter, lastBefore + 1);
}

void tst_ReceiverSim::replyWithLineEnd()
{
    E2eHarness harness;
    QVERIFY(harness.startSimulator({ QStringLiteral("--link"), harness.simulatorLinkPath(),
        QStringLiteral("--serial-reply-crlf") }));
    HostEnd host;
    QVERIFY(host.open(harness.simulatorLinkPath()));
    QVERIFY(host.send("Y"));
    QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("reply serial"), 0, 5000));
    const QByteArray expected = receiversim::encodeSerialReply("123456", false) + "\r\n";
    QVERIFY(E2eHarness::waitUntil(
        [&] {
            host.pump();
            return host.received.size() >= expected.size();
        },
        5000));
    QCOMPARE(host.received, expected);
}

// Held back while streaming (stopped here, as a loaded machine may hold it back), the
// simulator says so once it runs again; its events carry when they happened, not when they
// were read.
void tst_ReceiverSim::reportsStallsAndTimesItsEvents()
{
    constexpr int StallMs = 20;
    E2eHarness harness;
    QVERIFY(harness.startSimulator({ QStringLiteral("--link"), harness.simulatorLinkPath(),
        QStringLiteral("--report-stalls"), QString::number(StallMs) }));
    HostEnd host;
    QVERIFY(host.open(harness.simulatorLinkPath()));
    const qint64 sentNs = E2eHarness::nowNs();
    QVERIFY(host.send("S"));
    QVERIFY(host.waitForFrames(3, 10000));
    QVERIFY(harness.waitForSimulatorEvent(QStringLiteral("cmd S"), 0, 5000));
    const qint64 startedNs
        = harness.simulatorEventTimes().at(harness.findSimulatorEvent(QStringLiteral("cmd S")));
    QVERIFY2(startedNs >= sentNs && startedNs <= E2eHarness::nowNs(),
        qPrintable(QStringLiteral("%1 ns after the 'S'").arg(startedNs - sentNs)));

    const auto stallSince = [&harness](qint64 sinceNs) {
        const QStringList events = harness.simulatorEvents();
        const QVector<qint64> times = harness.simulatorEventTimes();
        for (int i = 0; i < events.size(); ++i) {
            if (events.at(i) == QLatin1String("stall") && times.at(i) >= sinceNs)
                return true;
        }
        return false;
    };
    const pid_t pid = pid_t(harness.simulatorPid());
    QVERIFY(pid > 0 && ::kill(pid, SIGSTOP) == 0);
    // Stopped: the line falls quiet for longer than a stall.
    const bool quiet = host.pumpUntilQuiet(qMax(QuietMs, 2 * StallMs), 5000);
    const qint64 continuedNs = E2eHarness::nowNs();
    QVERIFY(::kill(pid, SIGCONT) == 0);
    QVERIFY(quiet);
    QVERIFY2(E2eHarness::waitUntil([&] { return stallSince(continuedNs); }, 5000),
        qPrintable(harness.simulatorEvents().join(QLatin1Char(','))));
    const int before = host.frameCounters().size();
    QVERIFY2(host.waitForFrames(before + 3, 10000), "no frames after the stall");
}

void tst_ReceiverSim::rejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    const QString unplug = QStringLiteral("--unplug-after");
    const QString replug = QStringLiteral("--replug-after");
    QTest::newRow("replug without unplug")
        << QStringList { replug, QStringLiteral("1") } << QStringLiteral("needs --unplug-after");
    QTest::newRow("negative replug delay") << QStringList { unplug, QStringLiteral("1"), replug,
        QStringLiteral("-1") } << QStringLiteral("negative");
    QTest::newRow("replug serial of five digits") << QStringList { unplug, QStringLiteral("1"),
        replug, QStringLiteral("1"), QStringLiteral("--replug-serial"), QStringLiteral("12345") }
                                                  << QStringLiteral("six digits");
    QTest::newRow("replug serial without replug") << QStringList { unplug, QStringLiteral("1"),
        QStringLiteral("--replug-serial"), QStringLiteral("654321") }
                                                  << QStringLiteral("needs --replug-after");
    QTest::newRow("replug count zero") << QStringList { unplug, QStringLiteral("1"), replug,
        QStringLiteral("1"), QStringLiteral("--replug-count"), QStringLiteral("0") }
                                       << QStringLiteral("forever");
    QTest::newRow("replug count without replug") << QStringList { unplug, QStringLiteral("1"),
        QStringLiteral("--replug-count"), QStringLiteral("2") }
                                                 << QStringLiteral("needs --replug-after");
    QTest::newRow("negative silence delay") << QStringList { QStringLiteral("--silent-after"),
        QStringLiteral("-1") } << QStringLiteral("negative");
    QTest::newRow("silence length without silence") << QStringList { QStringLiteral("--silent-for"),
        QStringLiteral("1") } << QStringLiteral("needs --silent-after");
    QTest::newRow("negative stall report") << QStringList { QStringLiteral("--report-stalls"),
        QStringLiteral("-1") } << QStringLiteral("negative");
}

void tst_ReceiverSim::rejectsBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QProcess simulator;
    simulator.start(QStringLiteral(VELTRA_SIM), arguments);
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(simulator.exitCode(), 2);
    QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromLocal8Bit(simulator.readAllStandardError());
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void tst_ReceiverSim::handsFramesOverInBursts()
{
    E2eHarness harness;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("writes.log"));
    QVERIFY(harness.startSimulator(
        { QStringLiteral("--link"), harness.simulatorLinkPath(), QStringLiteral("--write-log"),
            logPath, QStringLiteral("--burst-ms"), QStringLiteral("16") }));
    HostEnd host;
    QVERIFY(host.open(harness.simulatorLinkPath()));
    QVERIFY(host.send("S"));
    QVERIFY(host.waitForFrames(600, 20000));
    harness.stopSimulator();

    // Held back and handed over together: the frames of one handover are written back to
    // back, 16 ms' worth at 1000 frames/s. A stalled machine only merges handovers.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    constexpr qint64 BackToBackNs = 500000; // half a frame period
    qint64 previousNs = -1;
    quint32 previousCounter = 0;
    int frames = 0;
    int handovers = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        const quint32 counter = fields.at(0).toUInt();
        const qint64 ns = fields.at(1).toLongLong();
        QVERIFY(counter > previousCounter);
        if (previousNs < 0 || ns - previousNs > BackToBackNs)
            ++handovers;
        previousNs = ns;
        previousCounter = counter;
        ++frames;
    }
    QVERIFY(frames >= 600);
    QVERIFY2(frames >= 4 * handovers,
        qPrintable(QStringLiteral("%1 frames in %2 handovers").arg(frames).arg(handovers)));
    // Nothing is lost by holding frames back.
    const QVector<quint32> counters = host.frameCounters();
    for (int i = 1; i < counters.size(); ++i)
        QCOMPARE(counters.at(i), counters.at(i - 1) + 1);
}

void tst_ReceiverSim::rejectsBadBurstSpacing_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("above 64") << QStringLiteral("65");
    QTest::newRow("a fraction") << QStringLiteral("2.5");
    QTest::newRow("no number") << QStringLiteral("fast");
}

void tst_ReceiverSim::rejectsBadBurstSpacing()
{
    QFETCH(QString, value);
    QProcess simulator;
    simulator.start(QStringLiteral(VELTRA_SIM), { QStringLiteral("--burst-ms"), value });
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(simulator.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("--burst-ms")), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_ReceiverSim)
#include "tst_receiversim.moc"
