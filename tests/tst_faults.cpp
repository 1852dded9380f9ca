#include "e2eharness.h"
#include "faultfixtures.h"
#include "hostilereceiver.h"
#include "logfile.h"
#include "ptypair.h"
#include "simframes.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The fault matrix: the real bridge, run from outside, against a receiver, a game, a port
// and a network that misbehave. Each case checks what the window shows (the bridge's
// "status:" lines), what keeps flowing to the game, that no thread spins, and that the run
// ends in order (exit code 0) within the bounds the shutdown path is written for.
//
// Timings are never asserted as speed: the bounds below only catch hangs. Each case prints
// its measured figures on a "measured:" line.
class tst_Faults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receiverLost_data();
    void receiverLost();
    void terminationDuringTheExchanges_data();
    void terminationDuringTheExchanges();
    void serialQueryUnanswered();
    void serialReplyWithLineEnd();
    void noData_data();
    void noData();
    void noise_data();
    void noise();
    void statusDatagramFlood();
    void statusPortHeld();
    void gameFaults_data();
    void gameFaults();
    void portFaults_data();
    void portFaults();
    void twoBridgesAtOnce();
    void gameThroughAWrapper();
    void standardStreams_data();
    void standardStreams();
    void withoutHome();
    void gameListensLate();
    void hostileReceiver_data();
    void hostileReceiver();
    void anotherReceiverAfterAReplug();
    void driverHandsFramesOverInBursts();

private:
    // Simulator with these options, a stub game running body (none on PATH when empty) and
    // the bridge on the simulator's port; returns once the bridge shows acquisition.
    void startRun(const QStringList &simOptions, const QByteArray &stubBody = "exec sleep 60\n",
        const QStringList &bridgeOptions = {});
    // The bridge ended, after what happened at sinceNs, within boundSeconds: with exitCode,
    // every thread ended, the port closed if it was open, the game gone.
    void expectOrderlyExit(qint64 sinceNs, double boundSeconds,
        int exitCode = E2eHarness::ExitOrdinary, const char *since = "signal");
    // The bridge's CPU share over windowMs, in which nothing is to happen, stays far from a
    // spinning core.
    double expectNotSpinning(int windowMs);
    // The game's flow over the next FlowDatagrams datagrams, the bridge far from spinning.
    faults::FlowSample expectFlowNotSpinning(int datagrams = FlowDatagrams);

    static constexpr int FlowDatagrams = 200; // one second of 5 ms cycles

    std::unique_ptr<E2eHarness> harness;
};

namespace {

constexpr int Serial = 654321;
constexpr quint16 StatusPort = 65422;
// At 921600 baud, back to back.
constexpr int LineRateBytesPerSecond = 92160;
// A state datagram every 5 ms is 200 a second. Below this, a flow counts as broken; the
// measured rate is printed.
constexpr double MinimumRate = 100.0;
// A spinning thread takes a whole core; the bridge normally needs a few per cent of one.
constexpr double SpinningShare = 0.5;
// How late a simulator frame may go out before the simulator reports the stall.
constexpr int StallMs = 1;
// A failed serial query is asked again this long after the streaming that followed it; a
// retry that does not come is looked for until this margin past that.
constexpr qint64 FirstRetryNs = 1000000000;
constexpr qint64 RetryMarginNs = 500000000;
// The game runner looks whether the game still runs this long after it started, and then
// again at that period.
constexpr qint64 GameCheckNs = 2000000000;

const QString Acquiring = QStringLiteral("Acquring data - UART");
const QString NoData = QStringLiteral("No data");

enum Field {
    Values = 1,
    StatusCode = 7,
    AuxCode = 8,
    SignalA = 9,
    SignalB = 10,
    SerialNumber = 14
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The simulator's frame counter a datagram carries (values[5]), 0 for the all-zero record.
quint32 frameCounter(const StateDatagram &datagram)
{
    return datagram.bytes.size() == 72 ? quint32(datagram.floats[Values + 5]) : 0;
}

// Whether the datagram carries, bit for bit, the simulator frame named by its counter.
bool carriesSimulatorFrame(const StateDatagram &datagram)
{
    const quint32 n = frameCounter(datagram);
    if (n == 0)
        return false;
    const receiversim::FrameContent frame = receiversim::frameContent(n);
    for (int i = 0; i < 6; ++i) {
        if (!sameBits(datagram.floats[std::size_t(Values + i)], frame.values[std::size_t(i)]))
            return false;
    }
    return datagram.floats[StatusCode] == float(frame.statusCode)
        && datagram.floats[AuxCode] == float(frame.auxCode)
        && datagram.floats[SignalA] == float(frame.signalA)
        && datagram.floats[SignalB] == float(frame.signalB);
}

bool allZeroRecord(const StateDatagram &datagram)
{
    if (datagram.bytes.size() != 72)
        return false;
    for (int i = Values; i <= SerialNumber; ++i) {
        if (datagram.floats[std::size_t(i)] != 0.0f)
            return false;
    }
    return true;
}

bool carriesSerial(const StateDatagram &datagram)
{
    return datagram.bytes.size() == 72 && datagram.floats[SerialNumber] == float(Serial);
}

using faults::between;
using faults::seconds;

const char *tag()
{
    return QTest::currentDataTag() ? QTest::currentDataTag() : QTest::currentTestFunction();
}

} // namespace

void tst_Faults::init()
{
    harness = std::make_unique<E2eHarness>();
}

void tst_Faults::cleanup()
{
    harness.reset();
}

void tst_Faults::startRun(
    const QStringList &simOptions, const QByteArray &stubBody, const QStringList &bridgeOptions)
{
    QVERIFY(harness->startSimulator(
        QStringList { QStringLiteral("--serial"), QString::number(Serial) } + simOptions));
    if (!stubBody.isEmpty())
        QVERIFY(harness->writeStubGame(stubBody));
    QVERIFY(harness->startBridge(
        QStringList { QStringLiteral("--port"), harness->simulatorPort() } + bridgeOptions,
        harness->bridgeEnvironment(!stubBody.isEmpty())));
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("status: ") + Acquiring, 10000),
        qPrintable(harness->bridgeLog()));
}

void tst_Faults::expectOrderlyExit(
    qint64 sinceNs, double boundSeconds, int exitCode, const char *since)
{
    QVERIFY2(harness->waitForBridgeExit(int(boundSeconds * 1000) + 1000),
        qPrintable(
            QStringLiteral("no exit within %1 s:\n").arg(boundSeconds) + harness->bridgeLog()));
    const QString log = harness->bridgeLog();
    const double took = seconds(harness->bridgeExitedAtNs() - sinceNs);
    qInfo("measured: %s: exit %.2f s after the %s", tag(), took, since);
    QVERIFY2(took < boundSeconds, qPrintable(QString::number(took)));
    QCOMPARE(harness->bridgeExitStatus(), QProcess::NormalExit);
    QVERIFY2(harness->bridgeExitCode() == exitCode,
        qPrintable(QStringLiteral("exit code %1:\n").arg(harness->bridgeExitCode()) + log));
    QVERIFY2(!log.contains(QStringLiteral("Destroyed while thread")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("did not end")), qPrintable(log));
    if (log.contains(QStringLiteral("opened \"")))
        QVERIFY2(log.contains(QStringLiteral("closed \"")), qPrintable(log));
    for (const qint64 pid : harness->stubStarts())
        QVERIFY2(!E2eHarness::processAlive(pid), "the game outlived the bridge");
}

faults::FlowSample tst_Faults::expectFlowNotSpinning(int datagrams)
{
    const faults::FlowSample flow = faults::sampleFlow(*harness, datagrams, MinimumRate);
    if (flow.cpuShare < 0.0)
        QTest::qFail("cannot read the bridge's CPU time", __FILE__, __LINE__);
    else if (flow.cpuShare >= SpinningShare)
        QTest::qFail(
            qPrintable(QStringLiteral("the bridge used %1 % of a core").arg(100 * flow.cpuShare)),
            __FILE__, __LINE__);
    return flow;
}

double tst_Faults::expectNotSpinning(int windowMs)
{
    const double share = faults::cpuShare(harness->bridgePid(), windowMs);
    if (share < 0.0)
        QTest::qFail("cannot read the bridge's CPU time", __FILE__, __LINE__);
    else if (share >= SpinningShare)
        QTest::qFail(qPrintable(QStringLiteral("the bridge used %1 % of a core").arg(100 * share)),
            __FILE__, __LINE__);
    return share;
}

// --- the receiver goes away ------------------------------------------------------------

void tst_Faults::receiverLost_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("duringQuery");
    // The simulator closes its side 1.5 s after the first 'S': the exchange is long over.
    QTest::newRow("pty closed mid-stream")
        << QStringList { QStringLiteral("--unplug-after"), QStringLiteral("1.5") } << false;
    // No reply, so the bridge waits 500 ms after each 'Y'; the test closes the simulator
    // (and so its side of the pty) as soon as the first 'Y' has arrived.
    QTest::newRow("pty closed mid-serial-query")
        << QStringList { QStringLiteral("--no-serial-reply") } << true;
}

void tst_Faults::receiverLost()
{
    QFETCH(QStringList, simOptions);
    QFETCH(bool, duringQuery);
    QVERIFY(harness->listen());
    // The receiver stays away for good here. Without looking for it again: a terminal's
    // number, once free, may go to another program's terminal, which is no receiver.
    startRun(simOptions, "exec sleep 60\n", { QStringLiteral("--no-reconnect") });
    if (QTest::currentTestFailed())
        return;

    if (duringQuery) {
        QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("cmd Y"), 0, 10000));
        harness->stopSimulator();
    } else {
        QVERIFY(harness->waitForDatagram(carriesSerial, 10000));
        QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("unplug"), 0, 10000));
    }
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("receiver lost on"), 5000),
        qPrintable(harness->bridgeLog()));
    QVERIFY2(
        E2eHarness::waitUntil(
            [this] { return faults::lastStatus(harness->bridgeLog()) == "No receiver"; }, 3000),
        qPrintable(harness->bridgeLog()));
    if (duringQuery) {
        // The exchange ended with the port, before it counted the reply's bytes.
        QVERIFY2(!harness->bridgeLog().contains(QStringLiteral("numBytes:")),
            qPrintable(harness->bridgeLog()));
    }

    // The cycles go on with the last frame: the game keeps its 200 datagrams a second.
    const faults::FlowSample flow = expectFlowNotSpinning();
    const double rate = flow.rate;
    qInfo("measured: %s: %.0f datagrams/s after the loss, CPU %.1f %%", tag(), rate,
        100 * flow.cpuShare);
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    const QVector<StateDatagram> after = between(harness->datagrams(), flow.fromNs, flow.toNs);
    QVERIFY(!after.isEmpty());
    const quint32 last = frameCounter(after.first());
    QVERIFY2(last > 0 && carriesSimulatorFrame(after.first()), "not the last frame");
    for (const StateDatagram &datagram : after)
        QCOMPARE(frameCounter(datagram), last);
    QVERIFY(harness->bridgeRunning());

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    // Nothing to stop on a closed port: the exit is quick.
    expectOrderlyExit(sentAt, 5.0);
}

// --- signals while the bridge blocks in an exchange with the receiver --------------------

void tst_Faults::terminationDuringTheExchanges_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("during"); // the simulator event the first signal follows
    QTest::addColumn<int>("firstSignal");
    QTest::addColumn<int>("secondSignal"); // sent during the stop handshake; 0 for none
    // The command bytes the receiver got after the first signal, in order.
    QTest::addColumn<QString>("commandsAfterSignal");
    // The stop passes a line that never falls quiet takes (0: the receiver obeys 'P'). Fewer
    // are right only where the simulator reports that its frames stalled after the last 'P':
    // the line may have been empty then, which a receiver that keeps streaming never lets it be.
    QTest::addColumn<int>("passesOnBusyLine");

    const QStringList noReply { QStringLiteral("--no-serial-reply") };
    // Any frame more than StallMs late is reported: between two frames 1 ms apart and this
    // late, no gap opens that two of the bridge's reads, 5 ms apart, could both fall into.
    const QStringList ignoresStop { QStringLiteral("--ignore-stop"),
        QStringLiteral("--report-stalls"), QString::number(StallMs) };
    // The exchange under way either runs to its end (the reply wait, or the pause, then 'Y'
    // and the wait, and streaming resumes with 'S') or is left where it stands; either way no
    // new query begins, and the clean exit stops the receiver once.
    QTest::newRow("SIGTERM in the serial reply wait")
        << noReply << "cmd Y" << int(SIGTERM) << 0 << "^S?P$" << 0;
    QTest::newRow("SIGINT in the serial reply wait")
        << noReply << "cmd Y" << int(SIGINT) << 0 << "^S?P$" << 0;
    QTest::newRow("SIGHUP in the serial reply wait")
        << noReply << "cmd Y" << int(SIGHUP) << 0 << "^S?P$" << 0;
    QTest::newRow("SIGTERM in the pause after P")
        << noReply << "cmd P" << int(SIGTERM) << 0 << "^(YS)?P$" << 0;
    // A receiver that ignores 'P' keeps streaming: every serial query fails (the reply is
    // never alone in the input), and the stop handshake gives up after its five passes.
    // The reply wait ends as soon as 42 bytes of the stream are in, so its 'S' usually
    // comes before the signal; on a slow machine it may come after it.
    QTest::newRow("receiver ignores P at shutdown")
        << ignoresStop << "cmd Y" << int(SIGTERM) << 0 << "^S?P{1,5}$" << 5;
    QTest::newRow("SIGTERM during the stop handshake")
        << ignoresStop << "cmd Y" << int(SIGTERM) << int(SIGTERM) << "^S?P{1,5}$" << 5;
    QTest::newRow("SIGINT during the stop handshake")
        << ignoresStop << "cmd Y" << int(SIGINT) << int(SIGINT) << "^S?P{1,5}$" << 5;
}

void tst_Faults::terminationDuringTheExchanges()
{
    QFETCH(QStringList, simOptions);
    QFETCH(QString, during);
    QFETCH(int, firstSignal);
    QFETCH(int, secondSignal);
    QFETCH(QString, commandsAfterSignal);
    QFETCH(int, passesOnBusyLine);
    QVERIFY(harness->listen());
    startRun(simOptions);
    if (QTest::currentTestFailed())
        return;

    // The exchange's waits are 500 ms each: 250 ms into one, the bridge is still in it.
    QVERIFY(harness->waitForSimulatorEvent(during, 0, 10000));
    const double share = expectNotSpinning(250);
    if (QTest::currentTestFailed())
        return;
    const int eventsAtSignal = harness->simulatorEvents().size();
    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(firstSignal));
    if (secondSignal != 0) {
        // After its second 'P', or not at all where a stall let it end after the first.
        QVERIFY2(E2eHarness::waitUntil(
                     [&] {
                         return faults::countEvents(harness->simulatorEvents(),
                                    QStringLiteral("cmd P"), eventsAtSignal)
                             >= 2
                             || !harness->bridgeRunning();
                     },
                     5000),
            "the stop handshake did not begin");
        QVERIFY(harness->sendSignalToBridge(secondSignal) || !harness->bridgeRunning());
    }

    // The rest of the exchange (at most about 1 s here) and the stop handshake (five passes
    // of about 0.25 s at most) are the written bounds; 8 s only catches a hang.
    expectOrderlyExit(sentAt, 8.0);
    if (QTest::currentTestFailed())
        return;
    harness->stopSimulator(); // all its lines read
    const QStringList events = harness->simulatorEvents();
    const QString commands = faults::commandsSince(events, eventsAtSignal);
    qInfo("measured: %s: CPU %.1f %% in the exchange; after the signal the receiver got \"%s\"%s",
        tag(), 100 * share, qPrintable(commands),
        harness->simulatorInRealTime() ? " (simulator at a real-time priority)" : "");
    QVERIFY2(
        QRegularExpression(commandsAfterSignal).match(commands).hasMatch(), qPrintable(commands));
    if (commands.count(QLatin1Char('P')) < passesOnBusyLine) {
        const int lastStop = int(events.lastIndexOf(QStringLiteral("cmd P")));
        QVERIFY2(harness->findSimulatorEvent(QStringLiteral("stall"), lastStop) > lastStop,
            qPrintable(QStringLiteral("the handshake ended after \"%1\" on a line that never "
                                      "fell quiet")
                           .arg(commands)));
    }
    QVERIFY(harness->bridgeLog().contains(QStringLiteral("signal %1 received").arg(firstSignal)));
}

// --- a receiver that never answers the serial query ----------------------------------------

// The process-level check of the retry's wiring: the first query and the first two retries,
// 1 s and then 2 s after the streaming that followed the one before. The whole schedule
// (1, 2, 4, 8, 16 s and its cap) is driven in milliseconds beside the schedule itself.
void tst_Faults::serialQueryUnanswered()
{
    constexpr int Queries = 3;
    QVERIFY(harness->listen());
    startRun({ QStringLiteral("--no-serial-reply") });
    if (QTest::currentTestFailed())
        return;
    // The bridge shows acquisition once it has sent 'S'; the simulator's line of it may come
    // later.
    QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("cmd S"), 0, 10000));
    const int firstStart = harness->findSimulatorEvent(QStringLiteral("cmd S"));
    // The last of those queries over, streaming again.
    QVERIFY2(E2eHarness::waitUntil(
                 [&] {
                     const QStringList events = harness->simulatorEvents();
                     return faults::countEvents(events, QStringLiteral("cmd P"), firstStart)
                         >= Queries
                         && harness->findSimulatorEvent(QStringLiteral("cmd S"),
                                int(events.lastIndexOf(QStringLiteral("cmd P"))))
                         >= 0;
                 },
                 20000),
        qPrintable(faults::commandsSince(harness->simulatorEvents(), 0)));
    const QStringList events = harness->simulatorEvents();
    const QVector<qint64> times = harness->simulatorEventTimes();

    // The commands, and for each query after the first how long acquisition ran between the
    // 'S' that ended the previous one and the 'P' that began it; those stretches of streaming.
    QString commands;
    QVector<double> spacing;
    QVector<QPair<qint64, qint64>> streaming;
    qint64 lastStart = -1;
    int queries = 0;
    for (int i = firstStart; i < events.size(); ++i) {
        if (!events.at(i).startsWith(QLatin1String("cmd ")))
            continue;
        const QString command = events.at(i).mid(4);
        commands += command;
        if (command == QLatin1String("P")) {
            if (queries > 0 && lastStart >= 0) {
                spacing.append(seconds(times.at(i) - lastStart));
                streaming.append({ lastStart, times.at(i) });
            }
            ++queries;
        } else if (command == QLatin1String("S")) {
            lastStart = times.at(i);
        }
    }

    // Fresh: a datagram carrying a newer frame than the one before it. While the receiver
    // streams, as the share of 100 ms stretches in which the game got one at all (which a
    // loaded machine's slower cycles do not change); the first stretch after each 'S' is the
    // receiver's restart.
    constexpr qint64 StretchNs = 100000000;
    int stretches = 0;
    int freshStretches = 0;
    const QVector<StateDatagram> all = harness->datagrams();
    for (const auto &run : qAsConst(streaming)) {
        for (qint64 at = run.first + StretchNs; at + StretchNs <= run.second; at += StretchNs) {
            ++stretches;
            quint32 newest = 0;
            for (const StateDatagram &datagram : all) {
                if (datagram.arrivalNs < at)
                    newest = qMax(newest, frameCounter(datagram));
            }
            for (const StateDatagram &datagram : between(all, at, at + StretchNs)) {
                if (frameCounter(datagram) > newest) {
                    ++freshStretches;
                    break;
                }
            }
        }
    }
    const double stretchShare = stretches > 0 ? double(freshStretches) / stretches : 0.0;
    QStringList spacingText;
    for (const double s : spacing)
        spacingText << QString::number(s, 'f', 2);
    qInfo("measured: %s: fresh frames in %.0f %% of %d 100 ms stretches of streaming; "
          "%d queries, spaced %s s; commands %s",
        tag(), 100 * stretchShare, stretches, queries,
        qPrintable(spacingText.join(QLatin1Char(' '))), qPrintable(commands));

    // Every query is followed by 'S' at once; the waits between them double from 1 s.
    QVERIFY2(QRegularExpression(QStringLiteral("^S(PYS)+$")).match(commands).hasMatch(),
        qPrintable(commands));
    const double expected[] = { 1, 2 };
    QCOMPARE(spacing.size(), Queries - 1);
    for (int k = 0; k < spacing.size(); ++k) {
        const double wait = expected[k];
        // Lower bound: the wait itself (event lines may be read a little late, either way).
        // Upper bound: well short of the next doubling.
        QVERIFY2(spacing.at(k) > wait - 0.05 && spacing.at(k) < 1.5 * wait + 0.5,
            qPrintable(QStringLiteral("query %1 after %2 s").arg(k + 2).arg(spacing.at(k))));
    }
    QVERIFY2(stretchShare >= 0.8, qPrintable(QString::number(stretchShare)));
    QVERIFY(harness->bridgeRunning());

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

void tst_Faults::serialReplyWithLineEnd()
{
    QVERIFY(harness->listen());
    startRun({ QStringLiteral("--serial-reply-crlf") });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(harness->waitForDatagram(carriesSerial, 10000), qPrintable(harness->bridgeLog()));
    // A query taken for failed is asked again 1 s after the streaming that follows it: no 'P'
    // comes until well past then.
    QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("cmd S"), 1, 10000));
    const int started = harness->findSimulatorEvent(QStringLiteral("cmd S"), 1);
    const qint64 retryDueNs = harness->simulatorEventTimes().at(started) + FirstRetryNs;
    const qint64 waitMs = (retryDueNs + RetryMarginNs - E2eHarness::nowNs()) / 1000000;
    QVERIFY2(
        !harness->waitForSimulatorEvent(QStringLiteral("cmd P"), started, int(qMax(waitMs, 0LL))),
        qPrintable(faults::commandsSince(harness->simulatorEvents(), 0)));
    QCOMPARE(faults::commandsSince(harness->simulatorEvents(), 0), QStringLiteral("SPYS"));
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), Acquiring);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

// --- the receiver sends nothing ----------------------------------------------------------

void tst_Faults::noData_data()
{
    QTest::addColumn<QStringList>("simOptions"); // empty: a pseudo-terminal nobody writes to
    QTest::addColumn<bool>("resumes");
    QTest::newRow("receiver never streams") << QStringList() << false;
    // A battery or radio link that fails with the port still there, after the serial
    // exchange (about a second after the first 'S').
    QTest::newRow("receiver falls silent mid-session")
        << QStringList { QStringLiteral("--silent-after"), QStringLiteral("3") } << false;
    QTest::newRow("receiver falls silent and comes back")
        << QStringList { QStringLiteral("--silent-after"), QStringLiteral("3"),
               QStringLiteral("--silent-for"), QStringLiteral("3") }
        << true;
}

void tst_Faults::noData()
{
    QFETCH(QStringList, simOptions);
    QFETCH(bool, resumes);
    QVERIFY(harness->listen());
    PtyPair pty;
    qint64 silentFrom = 0;
    if (simOptions.isEmpty()) {
        QVERIFY(pty.isValid());
        QVERIFY(harness->writeStubGame("exec sleep 60\n"));
        QVERIFY(harness->startBridge(
            { QStringLiteral("--port"), pty.slavePath() }, harness->bridgeEnvironment()));
        QCOMPARE(pty.readAtLeast(1, 10000), QByteArray("S"));
        silentFrom = E2eHarness::nowNs();
    } else {
        startRun(simOptions);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("silent"), 0, 10000));
        silentFrom = harness->simulatorEventTimes().at(
            harness->findSimulatorEvent(QStringLiteral("silent")));
        // The start and the serial exchange before it did not count as silence.
        QVERIFY2(!faults::statusTexts(harness->bridgeLog()).contains(NoData),
            qPrintable(harness->bridgeLog()));
        QVERIFY(harness->waitForDatagram(carriesSerial, 1000));
    }

    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("status: ") + NoData, 5000),
        qPrintable(harness->bridgeLog()));
    const double noticed = seconds(E2eHarness::nowNs() - silentFrom);
    // The game keeps its datagrams, all with the last frame (or none ever formed).
    const faults::FlowSample flow = expectFlowNotSpinning();
    const double rate = flow.rate;
    const QVector<StateDatagram> window = between(harness->datagrams(), flow.fromNs, flow.toNs);
    qInfo("measured: %s: \"No data\" %.2f s after the silence began; %.0f datagrams/s, "
          "CPU %.1f %%",
        tag(), noticed, rate, 100 * flow.cpuShare);
    QVERIFY2(noticed > 0.95, qPrintable(QString::number(noticed)));
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    QVERIFY(!window.isEmpty());
    for (const StateDatagram &datagram : window) {
        if (simOptions.isEmpty())
            QVERIFY(allZeroRecord(datagram));
        else
            QCOMPARE(frameCounter(datagram), frameCounter(window.first()));
    }
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), NoData);

    if (resumes) {
        QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("resume"), 0, 10000));
        QVERIFY2(
            E2eHarness::waitUntil(
                [this] { return faults::lastStatus(harness->bridgeLog()) == Acquiring; }, 2000),
            qPrintable(harness->bridgeLog()));
        const quint32 last = frameCounter(window.last());
        QVERIFY(harness->waitForDatagram(
            [last](const StateDatagram &d) {
                return frameCounter(d) > last && carriesSimulatorFrame(d) && carriesSerial(d);
            },
            1000));
        const QStringList texts = faults::statusTexts(harness->bridgeLog());
        QCOMPARE(texts.mid(texts.size() - 3), QStringList({ Acquiring, NoData, Acquiring }));
    }

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

// --- noise on the line -----------------------------------------------------------------

void tst_Faults::noise_data()
{
    QTest::addColumn<bool>("framesToo");
    // The simulator's noise: 0 to 20 bytes after each frame, with frames back to back at
    // 2194 a second, more than the line carries, so the bridge always has a backlog.
    QTest::newRow("noise between frames at line rate") << true;
    // Random bytes at the line's rate and nothing else, written by this test.
    QTest::newRow("noise only") << false;
}

void tst_Faults::noise()
{
    QFETCH(bool, framesToo);
    QVERIFY(harness->listen());
    PtyPair pty;
    std::unique_ptr<faults::NoiseWriter> noise;
    if (framesToo) {
        startRun({ QStringLiteral("--garbage"), QStringLiteral("--rate"), QStringLiteral("2194") });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(harness->waitForDatagram(carriesSerial, 10000), qPrintable(harness->bridgeLog()));
    } else {
        QVERIFY(pty.isValid());
        QVERIFY(harness->writeStubGame("exec sleep 60\n"));
        QVERIFY(harness->startBridge(
            { QStringLiteral("--port"), pty.slavePath() }, harness->bridgeEnvironment()));
        QCOMPARE(pty.readAtLeast(1, 10000), QByteArray("S"));
        noise = std::make_unique<faults::NoiseWriter>(pty, LineRateBytesPerSecond);
        QVERIFY2(harness->waitForBridgeLog(QStringLiteral("status: ") + Acquiring, 5000),
            qPrintable(harness->bridgeLog()));
        // A fifth of a second of noise at the line's rate in before the flow is sampled.
        const qint64 writtenBefore = noise->written();
        QVERIFY(E2eHarness::waitUntil(
            [&] { return noise->written() - writtenBefore >= LineRateBytesPerSecond / 5; }, 5000));
    }

    const faults::FlowSample flow = expectFlowNotSpinning();
    const qint64 from = flow.fromNs;
    const qint64 to = flow.toNs;
    const double share = flow.cpuShare;
    const double rate = flow.rate;
    const QVector<StateDatagram> window = between(harness->datagrams(), from, to);
    QVERIFY(!window.isEmpty());
    if (framesToo) {
        // Every datagram carries a real frame, bit for bit, and the newest: at 2194 frames a
        // second the counter moves on by about 2000 in the window.
        for (const StateDatagram &datagram : window)
            QVERIFY2(carriesSimulatorFrame(datagram) && carriesSerial(datagram),
                qPrintable(QStringLiteral("frame %1").arg(frameCounter(datagram))));
        const qint64 advance = qint64(frameCounter(window.last())) - frameCounter(window.first());
        qInfo("measured: %s: %.0f datagrams/s, frame counter +%lld in %.2f s, CPU %.1f %%", tag(),
            rate, advance, seconds(to - from), 100 * share);
        QVERIFY2(advance > 1000, qPrintable(QString::number(advance)));
    } else {
        // No frame ever formed: the all-zero record, and no serial query was ever begun.
        for (const StateDatagram &datagram : window)
            QVERIFY(allZeroRecord(datagram));
        const QByteArray commands = pty.readAvailable(0);
        qInfo("measured: %s: %.0f datagrams/s, %lld noise bytes written, CPU %.1f %%", tag(), rate,
            noise->written(), 100 * share);
        QVERIFY2(!commands.contains('Y') && !commands.contains('P'), commands.constData());
    }
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    // Noise is not data: without a valid frame for a second the window says so.
    if (!framesToo) {
        QVERIFY2(harness->waitForBridgeLog(QStringLiteral("status: ") + NoData, 2000),
            qPrintable(harness->bridgeLog()));
    }
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), framesToo ? Acquiring : NoData);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    // The noise goes on through the stop handshake, which therefore runs all five passes.
    expectOrderlyExit(sentAt, 8.0);
    if (QTest::currentTestFailed())
        return;
    if (noise) {
        noise->stop();
        QVERIFY2(pty.readAvailable(0).contains('P'), "the receiver was not told to stop");
    }
}

// --- the game's status port is flooded --------------------------------------------------

void tst_Faults::statusDatagramFlood()
{
    QVERIFY(harness->listen());
    startRun({});
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(harness->waitForDatagram(carriesSerial, 10000), qPrintable(harness->bridgeLog()));
    QVERIFY2(faults::holdsLoopbackUdpPort(harness->bridgePid(), StatusPort),
        "another program holds 127.0.0.1:65422, so a flood would not reach the bridge");

    faults::DatagramFlood flood(StatusPort, 100000);
    // The flood under way before the flow is sampled.
    QVERIFY(E2eHarness::waitUntil([&] { return flood.sent() >= 10000; }, 10000));
    const qint64 sentBefore = flood.sent();
    // Reading the flood costs the bridge CPU time in proportion to it, so its share here is
    // a figure of speed, printed and not bounded: what is checked is that the flood cannot
    // starve the cycle, which keeps its cadence with every datagram a whole, current record.
    const faults::FlowSample flow = faults::sampleFlow(*harness, 300, MinimumRate);
    const qint64 from = flow.fromNs;
    const qint64 to = flow.toNs;
    const double floodRate = (flood.sent() - sentBefore) / seconds(to - from);
    flood.stop();
    const double rate = flow.rate;
    qInfo("measured: %s: %.0f status datagrams/s in, %.0f state datagrams/s out, CPU %.1f %%",
        tag(), floodRate, rate, 100 * flow.cpuShare);
    QVERIFY2(floodRate > 2000, qPrintable(QString::number(floodRate)));
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    for (const StateDatagram &datagram : between(harness->datagrams(), from, to))
        QVERIFY(carriesSimulatorFrame(datagram) && carriesSerial(datagram));
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), Acquiring);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

void tst_Faults::statusPortHeld()
{
    // Another program holds the status port and shares it with nobody.
    QUdpSocket holder;
    QVERIFY2(holder.bind(QHostAddress(QHostAddress::LocalHost), StatusPort,
                 QAbstractSocket::DontShareAddress),
        qPrintable(holder.errorString()));
    QVERIFY(harness->listen());
    startRun({});
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(harness->bridgeLog().contains(
                 QStringLiteral("cannot bind the game's status port 127.0.0.1:65422")),
        qPrintable(harness->bridgeLog()));
    QVERIFY(!faults::holdsLoopbackUdpPort(harness->bridgePid(), StatusPort));

    // The game's direction is not affected.
    QVERIFY2(harness->waitForDatagram(carriesSerial, 10000), qPrintable(harness->bridgeLog()));
    const double rate = faults::sampleFlow(*harness, FlowDatagrams, MinimumRate).rate;
    qInfo("measured: %s: %.0f datagrams/s", tag(), rate);
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), Acquiring);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

// --- the game misbehaves -----------------------------------------------------------------

void tst_Faults::gameFaults_data()
{
    QTest::addColumn<QByteArray>("stubBody"); // empty: no game on PATH
    QTest::addColumn<bool>("endsTheRun");
    QTest::addColumn<bool>("ignoresTerm");
    QTest::addColumn<int>("exitCode"); // the bridge's: a game that failed fails the run
    QTest::newRow("game crashes at once")
        << QByteArray("ended\nkill -SEGV $$\n") << true << false << int(E2eHarness::ExitGameError);
    QTest::newRow("game exits with an error at once")
        << QByteArray("ended\nexit 3\n") << true << false << int(E2eHarness::ExitGameError);
    // The run goes on without it; the signal that ends it later does not make it a success.
    QTest::newRow("game cannot be found")
        << QByteArray() << false << false << int(E2eHarness::ExitGameError);
    // It ignores the request (SIGTERM); the runner then ends it with SIGKILL, which nothing
    // can ignore.
    QTest::newRow("game slow to die") << QByteArray("trap '' TERM INT HUP\nexec sleep 60\n")
                                      << false << true << int(E2eHarness::ExitOrdinary);
}

void tst_Faults::gameFaults()
{
    QFETCH(QByteArray, stubBody);
    QFETCH(bool, endsTheRun);
    QFETCH(bool, ignoresTerm);
    QFETCH(int, exitCode);
    QVERIFY(harness->listen());
    const qint64 startedAt = E2eHarness::nowNs();
    startRun({}, stubBody);
    if (QTest::currentTestFailed())
        return;

    if (endsTheRun) {
        // The runner checks every 2 s; the end then waits for the serial exchange and the
        // stop handshake, about 1.5 s at most.
        QVERIFY(E2eHarness::waitUntil([this] { return !harness->stubStarts().isEmpty(); }, 5000));
        const qint64 gamePid = harness->stubStarts().first();
        QVERIFY(E2eHarness::waitUntil([&] { return harness->stubEndedAtNs(gamePid) > 0; }, 5000));
        const qint64 endedAt = harness->stubEndedAtNs(gamePid);
        expectOrderlyExit(endedAt, 8.0, exitCode, "game's end");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(harness->bridgeLog().contains(QStringLiteral("game has ended")));
        QVERIFY2(!harness->datagrams().isEmpty(), "no datagram before the end");
        QCOMPARE(harness->stubStarts().size(), 1);
        return;
    }

    QVERIFY2(harness->waitForDatagram(carriesSerial, 10000), qPrintable(harness->bridgeLog()));
    if (ignoresTerm) {
        QVERIFY(E2eHarness::waitUntil([this] { return !harness->stubStarts().isEmpty(); }, 5000));
        const qint64 gamePid = harness->stubStarts().first();
        // Its trap in place: the kernel drops an ignored signal as it is sent.
        QVERIFY2(
            E2eHarness::waitUntil([&] { return faults::ignoresSignal(gamePid, SIGTERM); }, 5000),
            "the stub did not ignore SIGTERM");
        ::kill(pid_t(gamePid), SIGTERM);
        QVERIFY2(E2eHarness::processAlive(gamePid), "the stub did not ignore SIGTERM");
    }
    const faults::FlowSample flow = expectFlowNotSpinning();
    const double rate = flow.rate;
    qInfo("measured: %s: %.0f datagrams/s, CPU %.1f %%", tag(), rate, 100 * flow.cpuShare);
    // Past the runner's first check (2 s after the start): the run goes on.
    const qint64 pastCheckMs
        = (startedAt + GameCheckNs + RetryMarginNs - E2eHarness::nowNs()) / 1000000;
    QVERIFY2(
        !harness->waitForBridgeExit(int(qMax(pastCheckMs, 0LL))), qPrintable(harness->bridgeLog()));
    QVERIFY2(harness->bridgeRunning(), qPrintable(harness->bridgeLog()));
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), Acquiring);
    if (stubBody.isEmpty()) {
        QVERIFY(harness->bridgeLog().contains(QStringLiteral("starting game")));
        QVERIFY(!harness->bridgeLog().contains(QStringLiteral("game started")));
    }

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0, exitCode);
    if (ignoresTerm) {
        const QString log = harness->bridgeLog();
        const int asked = log.indexOf(QStringLiteral("asking the game to end"));
        QVERIFY2(asked >= 0, qPrintable(log));
        QVERIFY2(log.indexOf(QStringLiteral("killing game"), asked) > asked, qPrintable(log));
    }
}

// --- the port cannot be had ----------------------------------------------------------------

void tst_Faults::portFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QStringList>("boxSays"); // fragments of the "Receiver error:" line
    // Nothing at the path given with --port: the box names it and points to --list-ports.
    QTest::newRow("port does not exist")
        << "missing"
        << "No receiver"
        << QStringList { QStringLiteral("no such port: The port "),
               QStringLiteral("ttyUSB0 does not exist. Check the name given with --port; "
                              "--list-ports shows the serial ports there are.") };
    // The port is there, the bridge may not open it: the worker's open fails and says why.
    QTest::newRow("port not permitted (mode 000)")
        << "mode000"
        << "Receiver problem"
        << QStringList { QStringLiteral("cannot open the port"),
               QStringLiteral("Permission denied"), QStringLiteral("usermod -aG dialout") };
    QTest::newRow("port is not a terminal")
        << "notatty"
        << "Receiver problem"
        << QStringList { QStringLiteral("cannot open the port"),
               QStringLiteral("Inappropriate ioctl for device") };
    // Another program has it open through Qt's serial port, which marks it with a lock file
    // and exclusive mode: busy at discovery.
    QTest::newRow("port held by another program")
        << "held"
        << "Port Blocked" << QStringList { QStringLiteral("port in use") };
}

void tst_Faults::portFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, statusText);
    QFETCH(QStringList, boxSays);
    QVERIFY(harness->listen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));

    const auto expectErrorBox = [&](const QString &log) {
        const int at = log.indexOf(QStringLiteral("Receiver error: "));
        QVERIFY2(at >= 0, qPrintable(log));
        const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
        for (const QString &fragment : boxSays)
            QVERIFY2(line.contains(fragment), qPrintable(line));
        // No game for a run that cannot have data.
        QVERIFY2(!log.contains(QStringLiteral("starting game")), qPrintable(log));
    };

    if (fault == QLatin1String("mode000")) {
        // Root opens any device whatever its mode; run the bridge unprivileged then.
        faults::UnprivilegedBridge bridge;
        if (!bridge.unavailableReason().isEmpty())
            QSKIP(qPrintable(
                QStringLiteral("cannot show a denied open: ") + bridge.unavailableReason()));
        QVERIFY(harness->startSimulator());
        const QByteArray port = QFile::encodeName(harness->simulatorPort());
        QVERIFY(::chmod(port.constData(), 0) == 0);
        QVERIFY(bridge.start({ QStringLiteral("--port"), harness->simulatorPort() }));
        QVERIFY2(
            bridge.waitForLog(QStringLiteral("Receiver error: "), 10000), qPrintable(bridge.log()));
        QVERIFY2(bridge.waitForLog(QStringLiteral("status: ") + statusText, 5000),
            qPrintable(bridge.log()));
        const double share = faults::cpuShare(bridge.pid(), 1000);
        qInfo("measured: %s: CPU %.1f %%", tag(), 100 * share);
        QVERIFY2(share >= 0.0 && share < SpinningShare, qPrintable(QString::number(share)));
        QCOMPARE(faults::lastStatus(bridge.log()), statusText);
        expectErrorBox(bridge.log());
        if (QTest::currentTestFailed())
            return;
        const qint64 sentAt = E2eHarness::nowNs();
        QVERIFY(bridge.terminate());
        QVERIFY2(bridge.waitForExit(8000), qPrintable(bridge.log()));
        qInfo("measured: %s: exit %.2f s after the signal", tag(),
            seconds(E2eHarness::nowNs() - sentAt));
        QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
        QVERIFY2(bridge.exitCode() == E2eHarness::ExitReceiverError, qPrintable(bridge.log()));
        QCOMPARE(faults::countEvents(harness->simulatorEvents(), QStringLiteral("cmd S")), 0);
        return;
    }

    QString port;
    QSerialPort holder;
    if (fault == QLatin1String("missing")) {
        port = dir.filePath(QStringLiteral("ttyUSB0"));
    } else if (fault == QLatin1String("notatty")) {
        port = dir.filePath(QStringLiteral("ttyUSB0"));
        QFile plain(port);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(harness->startSimulator());
        port = harness->simulatorPort();
        holder.setPortName(port);
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    }
    QVERIFY(harness->startBridge({ QStringLiteral("--port"), port }, harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("Receiver error: "), 10000),
        qPrintable(harness->bridgeLog()));
    const double share = expectNotSpinning(1000);
    qInfo("measured: %s: CPU %.1f %%, %d datagrams", tag(), 100 * share,
        int(harness->datagrams().size()));
    const QString log = harness->bridgeLog();
    QCOMPARE(faults::lastStatus(log), statusText);
    expectErrorBox(log);
    QVERIFY2(harness->stubStarts().isEmpty(), qPrintable(log));
    if (fault != QLatin1String("notatty")) {
        QVERIFY2(!log.contains(QStringLiteral("opened \"")), qPrintable(log));
        // No cycle runs without the port, so nothing goes to the game.
        QCOMPARE(harness->datagrams().size(), 0);
    }
    QVERIFY(harness->bridgeRunning()); // waits for the box to be closed

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    // The run had ended on the box; the signal only closed it.
    expectOrderlyExit(sentAt, 8.0, E2eHarness::ExitReceiverError);
    QCOMPARE(faults::countEvents(harness->simulatorEvents(), QStringLiteral("cmd S")), 0);
}

// Two bridges started at the same moment on one receiver: one gets the port and the game,
// the other shows the error box and starts nothing.
void tst_Faults::twoBridgesAtOnce()
{
    constexpr int Tries = 6;
    int doubleGames = 0;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        E2eHarness first;
        E2eHarness second;
        QVERIFY(first.startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
        QVERIFY(first.writeStubGame("exec sleep 60\n"));
        QVERIFY(second.writeStubGame("exec sleep 60\n"));
        const QStringList arguments { QStringLiteral("--port"), first.simulatorPort() };
        QVERIFY(first.startBridge(arguments, first.bridgeEnvironment()));
        QVERIFY(second.startBridge(arguments, second.bridgeEnvironment()));
        QVERIFY2(E2eHarness::waitUntil(
                     [&] {
                         return first.bridgeLog().contains(QStringLiteral("Receiver error: "))
                             || second.bridgeLog().contains(QStringLiteral("Receiver error: "));
                     },
                     10000),
            qPrintable(first.bridgeLog() + second.bridgeLog()));
        E2eHarness &loser
            = first.bridgeLog().contains(QStringLiteral("Receiver error: ")) ? first : second;
        E2eHarness &winner = &loser == &first ? second : first;
        QVERIFY2(winner.waitForBridgeLog(QStringLiteral("status: ") + Acquiring, 10000),
            qPrintable(winner.bridgeLog()));
        QVERIFY(E2eHarness::waitUntil([&] { return !winner.stubStarts().isEmpty(); }, 5000));
        // Past the moment the loser would have launched its game (20 ms after its set-up): a
        // start that does not come, looked for a while.
        if (E2eHarness::waitUntil([&] { return !loser.stubStarts().isEmpty(); }, 300))
            ++doubleGames;
        QVERIFY2(!loser.bridgeLog().contains(QStringLiteral("Receiver error: receiver is missing")),
            qPrintable(loser.bridgeLog()));
        for (E2eHarness *run : { &loser, &winner }) {
            QVERIFY(run->sendSignalToBridge(SIGTERM));
            QVERIFY2(run->waitForBridgeExit(9000), qPrintable(run->bridgeLog()));
            // The loser's run had ended on the error box, the winner's is an ordinary end.
            QCOMPARE(run->bridgeExitCode(),
                int(run == &loser ? E2eHarness::ExitReceiverError : E2eHarness::ExitOrdinary));
        }
    }
    qInfo(
        "measured: two bridges at once: %d of %d tries started the game twice", doubleGames, Tries);
    QCOMPARE(doubleGames, 0);
}

// A game started through a launcher script that runs the real game as its child: the clean
// exit ends both.
void tst_Faults::gameThroughAWrapper()
{
    QVERIFY(harness->listen());
    startRun({}, "sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
    if (QTest::currentTestFailed())
        return;
    QFile childFile(QDir(harness->stubDirectory()).filePath(QStringLiteral("child")));
    QVERIFY(E2eHarness::waitUntil([&] { return childFile.size() > 0; }, 5000));
    QVERIFY(childFile.open(QIODevice::ReadOnly));
    const qint64 child = childFile.readAll().trimmed().toLongLong();
    QVERIFY(E2eHarness::processAlive(child));

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
    QVERIFY(E2eHarness::waitUntil([&] { return !E2eHarness::processAlive(child); }, 2000));
}

// --- the bridge's own standard streams ------------------------------------------------------

void tst_Faults::standardStreams_data()
{
    QTest::addColumn<QString>("streams");
    // Standard error a pipe that is full and never read: every write would block.
    QTest::newRow("standard error a full pipe") << "full";
    // Nobody reads the pipe any more: every write fails (and raises SIGPIPE).
    QTest::newRow("standard error a pipe nobody reads") << "dead";
    // Started from a service manager or a careless launcher with nothing on 0, 1 and 2.
    QTest::newRow("standard descriptors closed") << "closed";
}

void tst_Faults::standardStreams()
{
    QFETCH(QString, streams);
    QVERIFY(harness->listen());
    QVERIFY(harness->startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("veltra.log"));
    const auto log = [&logPath] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    int pipeFds[2] = { -1, -1 };
    QString redirections = QStringLiteral("<&- >&- 2>&-");
    if (streams != QLatin1String("closed")) {
        QVERIFY(::pipe(pipeFds) == 0);
        if (streams == QLatin1String("full")) {
            ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
            const QByteArray block(4096, 'x');
            while (::write(pipeFds[1], block.constData(), size_t(block.size())) > 0) { }
        } else {
            ::close(pipeFds[0]);
            pipeFds[0] = -1;
        }
        redirections = QStringLiteral("2>&%1 %1>&- %2>&-").arg(pipeFds[1]).arg(pipeFds[0]);
        if (pipeFds[0] < 0)
            redirections = QStringLiteral("2>&%1 %1>&-").arg(pipeFds[1]);
    }
    const auto closePipe = qScopeGuard([&pipeFds] {
        for (const int fd : pipeFds) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    QVERIFY(harness->startBridge({ QStringLiteral("--port"), harness->simulatorPort(),
                                     QStringLiteral("--log-file"), logPath },
        harness->bridgeEnvironment(), redirections));
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
        pipeFds[1] = -1;
    }

    QVERIFY2(E2eHarness::waitUntil(
                 [&] { return log().contains(QStringLiteral("status: ") + Acquiring); }, 10000),
        qPrintable(log()));
    QVERIFY2(harness->waitForDatagram(carriesSerial, 10000), qPrintable(log()));
    const double rate = faults::sampleFlow(*harness, FlowDatagrams, MinimumRate).rate;
    qInfo("measured: %s: %.0f datagrams/s", tag(), rate);
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));

    if (streams == QLatin1String("closed")) {
        for (int fd = 0; fd <= 2; ++fd) {
            const QFileInfo link(
                QStringLiteral("/proc/%1/fd/%2").arg(harness->bridgePid()).arg(fd));
            QCOMPARE(link.symLinkTarget(), QStringLiteral("/dev/null"));
        }
    }

    // The main thread still answers: the signal is taken and the run ends in order.
    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
    const QString written = log();
    QVERIFY2(written.contains(QStringLiteral("shutting down")), qPrintable(written));
    QVERIFY2(written.contains(QStringLiteral("exit 0")), qPrintable(written));
    if (streams != QLatin1String("closed"))
        QVERIFY2(written.contains(QStringLiteral("diagnostic lines could not be written")),
            qPrintable(written));
}

// Without HOME, Qt would put the application data under the file system's root; the log file
// goes under the account's home, and a bridge without any writable place runs on, warning once.
void tst_Faults::withoutHome()
{
    QCOMPARE(LogFile::chooseFolder(QStringLiteral("/home/ann/.local/share/Veltra/veltra"), true,
                 QString(), QStringLiteral("Veltra/veltra")),
        QStringLiteral("/home/ann/.local/share/Veltra/veltra"));
    QCOMPARE(LogFile::chooseFolder(QStringLiteral("/.local/share/Veltra/veltra"), false,
                 QStringLiteral("/home/ann"), QStringLiteral("Veltra/veltra")),
        QStringLiteral("/home/ann/.local/share/Veltra/veltra"));
    QCOMPARE(LogFile::chooseFolder(QStringLiteral("/.local/share/Veltra/veltra"), false,
                 QStringLiteral("/"), QStringLiteral("Veltra/veltra")),
        QString());
    QCOMPARE(LogFile::chooseFolder(QStringLiteral("/.local/share/Veltra/veltra"), false, QString(),
                 QStringLiteral("Veltra/veltra")),
        QString());

    // The account "nobody" has a home that does not exist.
    faults::UnprivilegedBridge bridge;
    if (!bridge.unavailableReason().isEmpty())
        QSKIP(
            qPrintable(QStringLiteral("cannot run without a home: ") + bridge.unavailableReason()));
    QVERIFY(harness->startSimulator());
    bridge.unsetEnvironment({ QStringLiteral("HOME"), QStringLiteral("XDG_DATA_HOME") });
    QVERIFY(bridge.start({ QStringLiteral("--port"), harness->simulatorPort() }));
    // Whatever becomes of the port for that user, the bridge runs on.
    QVERIFY2(bridge.waitForLog(QStringLiteral("no log file"), 10000), qPrintable(bridge.log()));
    // The open has had its outcome, whichever it is.
    QVERIFY2(E2eHarness::waitUntil(
                 [&] {
                     const QString status = faults::lastStatus(bridge.log());
                     return status == "Receiver problem" || status.startsWith("Port")
                         || status.startsWith("Acquring");
                 },
                 10000),
        qPrintable(bridge.log()));
    // Either way the run fails, and says so: a port it could not have ends on the error box;
    // one it opened leads to the game, of which none is on this bridge's PATH.
    QVERIFY2(E2eHarness::waitUntil(
                 [&] {
                     const QString log = bridge.log();
                     return log.contains(QStringLiteral("Receiver error: "))
                         || log.contains(QStringLiteral("cannot start the game"));
                 },
                 10000),
        qPrintable(bridge.log()));
    const bool errorBox = bridge.log().contains(QStringLiteral("Receiver error: "));
    QVERIFY(bridge.terminate());
    QVERIFY2(bridge.waitForExit(8000), qPrintable(bridge.log()));
    QCOMPARE(bridge.exitCode(),
        int(errorBox ? E2eHarness::ExitReceiverError : E2eHarness::ExitGameError));
    const QString output = bridge.log();
    QCOMPARE(output.count(QStringLiteral("no log file")), 1);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/.local/share/Veltra")));
}

// --- the game starts listening late --------------------------------------------------------

void tst_Faults::gameListensLate()
{
    startRun({});
    if (QTest::currentTestFailed())
        return;
    // Nothing listens yet: every datagram meets a closed port (an ICMP port unreachable on
    // loopback, which a connected UDP socket reports on its next send).
    QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("reply serial"), 0, 10000));
    // A second's worth of datagrams met the closed port (this network's count of datagrams
    // for a port nobody holds; other senders in a shared network only shorten the wait).
    const qint64 refusedBefore = faults::udpNoPorts();
    QVERIFY(refusedBefore >= 0);
    QVERIFY2(E2eHarness::waitUntil(
                 [&] { return faults::udpNoPorts() - refusedBefore >= FlowDatagrams; }, 10000),
        qPrintable(QString::number(faults::udpNoPorts() - refusedBefore)));
    QVERIFY(harness->listen());
    QVERIFY2(
        harness->waitForDatagram(carriesSerial, 3000), "nothing arrived once the game listened");

    const faults::FlowSample flow = expectFlowNotSpinning();
    const double rate = flow.rate;
    qInfo("measured: %s: %.0f datagrams/s once listening, CPU %.1f %%", tag(), rate,
        100 * flow.cpuShare);
    QVERIFY2(rate > MinimumRate, qPrintable(QString::number(rate)));
    for (const StateDatagram &datagram : between(harness->datagrams(), flow.fromNs, flow.toNs))
        QVERIFY(carriesSimulatorFrame(datagram) && carriesSerial(datagram));

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

// --- what a real receiver, cable and driver do ----------------------------------------

namespace {

// "F4" among stray bytes just before a valid frame whose bytes 10 to 15 are digits: the
// candidate's digits are the frame's.
QByteArray f4BeforeAFrameWithDigits()
{
    QByteArray f = HostileReceiver::frame(900000);
    f.replace(10, 6, "777777");
    return QByteArray("\x01\x02") + "F4" + f;
}

// A frame with the right start and length and a broken trailer, its payload "F4" and digits.
QByteArray brokenFrameHoldingF4()
{
    QByteArray f = HostileReceiver::frame(900001);
    f.replace(4, 2, "F4");
    f.replace(16, 6, "777777");
    f[41] = 'Y';
    return f;
}

} // namespace

void tst_Faults::hostileReceiver_data()
{
    QTest::addColumn<int>("startsToMiss");
    QTest::addColumn<bool>("missesStartAfterQuery");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("laterReply");
    const QByteArray good = HostileReceiver::serialReply("123456");
    QTest::newRow("one command byte lost: the first S") << 1 << false << good << QByteArray();
    QTest::newRow("one command byte lost: the S after the query")
        << 0 << true << good << QByteArray();
    QTest::newRow("F4 in stray bytes before a frame whose bytes 10 to 15 are digits")
        << 0 << false << f4BeforeAFrameWithDigits() + good << QByteArray();
    QTest::newRow("a broken frame's payload holding F4 and digits")
        << 0 << false << brokenFrameHoldingF4() + good << QByteArray();
    QTest::newRow("a lone reply with a garbled digit, a good one 0.2 s later")
        << 0 << false << HostileReceiver::serialReply("12x456") << good;
}

// Each of these left the game without fresh frames, or with a wrong serial number, for the
// rest of the session: the bridge must stream again and carry only the receiver's number.
void tst_Faults::hostileReceiver()
{
    QFETCH(int, startsToMiss);
    QFETCH(bool, missesStartAfterQuery);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, laterReply);
    QVERIFY(harness->listen());
    PtyPair pty;
    QVERIFY(pty.isValid());
    HostileReceiver::Behaviour behaviour;
    behaviour.startsToMiss = startsToMiss;
    behaviour.missesStartAfterQuery = missesStartAfterQuery;
    behaviour.reply = reply;
    behaviour.laterReply = laterReply;
    behaviour.laterReplyMs = 200;
    HostileReceiver receiver(pty, behaviour);
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    const qint64 startedNs = E2eHarness::nowNs();
    QVERIFY(harness->startBridge(
        { QStringLiteral("--port"), pty.slavePath() }, harness->bridgeEnvironment()));

    // Fresh frames with the receiver's own number, a second after them more fresh frames.
    const auto known = [](const StateDatagram &d) {
        return carriesSimulatorFrame(d) && d.floats[SerialNumber] == 123456.0f;
    };
    QVERIFY2(harness->waitForDatagram(known, 15000),
        qPrintable(receiver.commands() + "\n" + harness->bridgeLog()));
    const qint64 knownNs = E2eHarness::nowNs();
    const faults::FlowSample flow = expectFlowNotSpinning();
    const QVector<StateDatagram> later = between(harness->datagrams(), flow.fromNs, flow.toNs);
    QVERIFY(!later.isEmpty());
    QVERIFY(frameCounter(later.last()) > frameCounter(later.first()));
    // Never a number the receiver did not give.
    for (const StateDatagram &d : harness->datagrams()) {
        if (d.bytes.size() == 72)
            QVERIFY2(d.floats[SerialNumber] == 0.0f || d.floats[SerialNumber] == 123456.0f,
                qPrintable(QString::number(double(d.floats[SerialNumber]))));
    }
    qInfo("measured: %s: fresh frames with the serial number %.2f s after the start; "
          "commands %s; %.0f datagrams/s, CPU %.1f %%",
        tag(), seconds(knownNs - startedNs), receiver.commands().constData(), flow.rate,
        100 * flow.cpuShare);
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), Acquiring);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

// After an unplug, another receiver on the same path that never answers 'Y': its frames must
// never carry the first receiver's number.
void tst_Faults::anotherReceiverAfterAReplug()
{
    QVERIFY(harness->listen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("usb-receiver"));
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    QVERIFY(first->isValid() && second.isValid());
    QVERIFY(QFile::link(first->slavePath(), link));
    HostileReceiver::Behaviour answers;
    answers.reply = HostileReceiver::serialReply("111111");
    auto firstReceiver = std::make_unique<HostileReceiver>(*first, answers);
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    QVERIFY(harness->startBridge({ QStringLiteral("--port"), link }, harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForDatagram(
                 [](const StateDatagram &d) { return d.floats[SerialNumber] == 111111.0f; },
                 15000),
        qPrintable(harness->bridgeLog()));

    // Unplugged; the other receiver takes the path.
    firstReceiver->stop();
    first->closeMaster();
    QVERIFY(harness->waitForBridgeLog(QStringLiteral("receiver lost"), 5000));
    QVERIFY(QFile::remove(link));
    HostileReceiver::Behaviour silent; // never answers 'Y'
    HostileReceiver secondReceiver(second, silent);
    QVERIFY(QFile::link(second.slavePath(), link));
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("receiver reconnected"), 10000),
        qPrintable(harness->bridgeLog()));
    const qint64 backNs = E2eHarness::nowNs();
    QVERIFY(harness->waitForDatagram(
        [](const StateDatagram &d) { return carriesSimulatorFrame(d) && frameCounter(d) < 900; },
        5000));
    // A few seconds of its frames and of the queries it leaves unanswered.
    QVERIFY(harness->waitForDatagrams(1000, backNs, 15000));
    int fresh = 0;
    const QVector<StateDatagram> after = between(harness->datagrams(), backNs + 100000000,
        E2eHarness::nowNs());
    for (const StateDatagram &d : after) {
        QVERIFY2(d.floats[SerialNumber] == 0.0f,
            qPrintable(QString::number(double(d.floats[SerialNumber]))));
        fresh += carriesSimulatorFrame(d) ? 1 : 0;
    }
    QVERIFY(fresh > 0);
    qInfo("measured: %s: %d datagrams after the reconnect, all with no number, commands to the "
          "new receiver %s",
        tag(), int(after.size()), secondReceiver.commands().constData());

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

// A USB-serial driver with its latency timer at 16 ms (simulator --burst-ms 16): found, said
// once in the log with the remedy, and the stream goes on.
void tst_Faults::driverHandsFramesOverInBursts()
{
    QVERIFY(harness->listen());
    startRun({ QStringLiteral("--burst-ms"), QStringLiteral("16") });
    if (QTest::currentTestFailed())
        return;
    const QString finding = QStringLiteral("new frames come in bursts about ");
    QVERIFY2(harness->waitForBridgeLog(finding, 15000), qPrintable(harness->bridgeLog()));
    const faults::FlowSample flow = expectFlowNotSpinning();
    const QString log = harness->bridgeLog();
    QCOMPARE(log.count(finding), 1);
    const int at = log.indexOf(finding);
    const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    QVERIFY2(line.contains(QStringLiteral("latency timer to 1 ms")), qPrintable(line));
    // What the system tells of the timer was said at the open.
    QVERIFY2(log.contains(QStringLiteral("latency timer: ")), qPrintable(log));
    // And the window says it too, under its labels, once.
    QCOMPARE(log.count(QStringLiteral(
                 "window note: Receiver data comes in bursts: set the latency timer to 1 ms")),
        1);
    // The statuses are the ones the window always shows.
    QCOMPARE(faults::lastStatus(log), Acquiring);
    qInfo("measured: %s: %s; %.0f datagrams/s", tag(), qPrintable(line), flow.rate);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 8.0);
}

QTEST_MAIN(tst_Faults)
#include "tst_faults.moc"
