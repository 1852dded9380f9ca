#include "e2eharness.h"
#include "simframes.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstring>

// The whole program from outside: the real bridge on the simulator's pseudo-terminal, a stub
// game on its PATH, and this test in the game's place on the UDP port.
class tst_EndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void streamsTheReceiversFramesThenItsSerialNumber();
    void theGameIsNeverLeftWithoutADatagram_data();
    void theGameIsNeverLeftWithoutADatagram();
    void gameEndEndsTheBridge_data();
    void gameEndEndsTheBridge();
    void terminationSignalEndsTheRun_data();
    void terminationSignalEndsTheRun();
    void brokenPipeSignalIsIgnored();
    void missingGameLeavesTheBridgeStreaming();
    void missingReceiverShowsTheErrorBox_data();
    void missingReceiverShowsTheErrorBox();
    void listingANamedPortInventsNoIds();

private:
    // Simulator, stub game and bridge on the simulator's port, up to the first datagram that
    // carries the serial number: the receiver is streaming and the game has been launched.
    void startRun(const QByteArray &stubBody, const QStringList &simOptions = {});
    // The bridge has exited with exitCode in order: 'P' sent after the event index given, the
    // port (by default the simulator's first) closed, no thread destroyed while running, the
    // game gone.
    void expectOrderlyExit(
        int eventsBefore, qint64 gamePid, int exitCode, const QString &port = QString());
    // The run's summary is the log's one such line, with the streamed datagrams counted and
    // why the run ended.
    void expectRunSummary(const QString &ended);

    std::unique_ptr<E2eHarness> harness;
};

namespace {

constexpr int Serial = 654321;

enum Field {
    Header = 0,
    Values = 1, // six values, 1 to 6
    StatusCode = 7,
    AuxCode = 8,
    SignalA = 9,
    SignalB = 10,
    ActiveA = 11,
    ActiveB = 12,
    Spare = 13,
    SerialNumber = 14,
    Trailer = 15 // 1.0, 2.0, 3.0 at 15 to 17
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What is wrong with one datagram, or an empty string. A datagram carries either the
// all-zero record (no frame decoded yet) or simulator frame n, n being values[5].
QString problemWith(const StateDatagram &datagram)
{
    if (datagram.bytes.size() != 72)
        return QStringLiteral("%1 bytes").arg(datagram.bytes.size());
    const auto &f = datagram.floats;
    if (f[Header] != 5.0f || f[Trailer] != 1.0f || f[Trailer + 1] != 2.0f || f[Trailer + 2] != 3.0f
        || f[Spare] != 0.0f)
        return QStringLiteral("constants 5, 0, 1, 2, 3 expected");
    const float n = f[Values + 5];
    if (n == 0.0f) {
        for (int i = Values; i <= SerialNumber; ++i) {
            if (f[std::size_t(i)] != 0.0f)
                return QStringLiteral("record without a frame has %1 at float %2")
                    .arg(f[std::size_t(i)])
                    .arg(i);
        }
        return QString();
    }
    if (n < 0.0f || n != std::floor(n))
        return QStringLiteral("frame counter %1").arg(double(n));
    const receiversim::FrameContent frame = receiversim::frameContent(quint32(n));
    for (int i = 0; i < 6; ++i) {
        if (!sameBits(f[std::size_t(Values + i)], frame.values[std::size_t(i)]))
            return QStringLiteral("frame %1 value %2: %3, simulator sent %4")
                .arg(double(n))
                .arg(i)
                .arg(double(f[std::size_t(Values + i)]))
                .arg(double(frame.values[std::size_t(i)]));
    }
    if (f[StatusCode] != float(frame.statusCode) || f[AuxCode] != float(frame.auxCode))
        return QStringLiteral("frame %1: status %2 aux %3")
            .arg(double(n))
            .arg(f[StatusCode])
            .arg(f[AuxCode]);
    if (f[SignalA] != float(frame.signalA) || f[SignalB] != float(frame.signalB))
        return QStringLiteral("frame %1: signals %2 %3, simulator sent %4 %5")
            .arg(double(n))
            .arg(f[SignalA])
            .arg(f[SignalB])
            .arg(frame.signalA)
            .arg(frame.signalB);
    // Both signals change with every frame.
    if (f[ActiveA] != 1.0f || f[ActiveB] != 1.0f)
        return QStringLiteral("frame %1: activity %2 %3")
            .arg(double(n))
            .arg(f[ActiveA])
            .arg(f[ActiveB]);
    if (f[SerialNumber] != 0.0f && f[SerialNumber] != float(Serial))
        return QStringLiteral("serial number %1").arg(double(f[SerialNumber]));
    return QString();
}

bool carriesSerial(const StateDatagram &datagram)
{
    return datagram.bytes.size() == 72 && datagram.floats[SerialNumber] == float(Serial);
}

double seconds(qint64 ns)
{
    return double(ns) / 1e9;
}

// A datagram every 5 ms cycle: 25 ms is five cycles without one. The fault this guards
// against is a silence of half a second or more (a receiver exchange that blocks the cycle);
// the bound leaves room for a loaded machine's scheduling, also under the sanitizers, and
// still fails that fault by far. The measured figures are printed.
constexpr qint64 NominalGapNs = 25000000;
constexpr qint64 LongestGapNs = 100000000;
// A run against a receiver that never answers its serial query: four queries and their
// retries 1, 2 and 4 s apart.
constexpr qint64 UnansweredRunNs = 12000000000LL;
// Streaming once the last exchange is over, before the record is read: 100 cycles.
constexpr int SettledDatagrams = 100;
// The steady state's sample: three seconds of cycles.
constexpr int SteadyDatagrams = 600;
// The game runner looks whether the game still runs every 2 s once it has started.
constexpr int GameCheckMs = 2000;

} // namespace

void tst_EndToEnd::init()
{
    harness = std::make_unique<E2eHarness>();
    QVERIFY2(harness->listen(), "another program holds 127.0.0.1:65420");
}

void tst_EndToEnd::cleanup()
{
    harness.reset();
}

void tst_EndToEnd::startRun(const QByteArray &stubBody, const QStringList &simOptions)
{
    QVERIFY(harness->startSimulator(
        QStringList { QStringLiteral("--serial"), QString::number(Serial) } + simOptions));
    QVERIFY(harness->writeStubGame(stubBody));
    QVERIFY(harness->startBridge(
        { QStringLiteral("--port"), harness->simulatorPort() }, harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForDatagram(carriesSerial, 15000), qPrintable(harness->bridgeLog()));
    QVERIFY2(E2eHarness::waitUntil([this] { return !harness->stubStarts().isEmpty(); }, 5000),
        qPrintable(harness->bridgeLog()));
}

void tst_EndToEnd::expectRunSummary(const QString &ended)
{
    const QString log = harness->bridgeLog();
    const QString mark = QStringLiteral("run summary, ");
    QCOMPARE(log.count(mark), 1);
    const int at = log.indexOf(mark);
    const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    QVERIFY2(line.endsWith(ended), qPrintable(line));
    const QRegularExpressionMatch sent
        = QRegularExpression(QStringLiteral("(\\d+) datagrams")).match(line);
    QVERIFY2(sent.hasMatch() && sent.captured(1).toInt() > 0, qPrintable(line));
}

void tst_EndToEnd::expectOrderlyExit(
    int eventsBefore, qint64 gamePid, int exitCode, const QString &port)
{
    QVERIFY2(harness->waitForBridgeExit(15000), "the bridge did not end");
    const QString log = harness->bridgeLog();
    QCOMPARE(harness->bridgeExitStatus(), QProcess::NormalExit);
    QVERIFY2(harness->bridgeExitCode() == exitCode,
        qPrintable(QStringLiteral("exit code %1:\n").arg(harness->bridgeExitCode()) + log));
    QVERIFY2(harness->waitForSimulatorEvent(QStringLiteral("cmd P"), eventsBefore, 3000),
        qPrintable(harness->simulatorEvents().mid(eventsBefore).join(QLatin1Char(','))));
    QVERIFY2(
        log.contains(
            QStringLiteral("closed \"%1\"").arg(port.isEmpty() ? harness->simulatorPort() : port)),
        qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Destroyed while thread")), qPrintable(log));
    QVERIFY2(!E2eHarness::processAlive(gamePid), "the game outlived the bridge");
}

void tst_EndToEnd::streamsTheReceiversFramesThenItsSerialNumber()
{
    startRun("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    const qint64 steadyFrom = harness->datagrams().size() - 1;
    const qint64 cpuBefore = E2eHarness::cpuTimeMs(harness->bridgePid());
    const qint64 cpuFromNs = E2eHarness::nowNs();
    QVERIFY(harness->waitForDatagrams(SteadyDatagrams, cpuFromNs, 15000));
    const qint64 cpuMs = E2eHarness::cpuTimeMs(harness->bridgePid()) - cpuBefore;
    const double cpuSeconds = seconds(E2eHarness::nowNs() - cpuFromNs);
    const QVector<StateDatagram> datagrams = harness->datagrams();
    QVERIFY(harness->bridgeRunning());

    bool framesBegun = false;
    bool serialKnown = false;
    float lastCounter = 0;
    for (int i = 0; i < datagrams.size(); ++i) {
        const StateDatagram &datagram = datagrams.at(i);
        const QString problem = problemWith(datagram);
        QVERIFY2(
            problem.isEmpty(), qPrintable(QStringLiteral("datagram %1: %2").arg(i).arg(problem)));
        const float counter = datagram.floats[Values + 5];
        // The newest frame each cycle: never an older one, and no empty record once frames flow.
        QVERIFY2(counter >= lastCounter && !(framesBegun && counter == 0.0f),
            qPrintable(QStringLiteral("datagram %1: frame %2 after %3")
                           .arg(i)
                           .arg(counter)
                           .arg(lastCounter)));
        framesBegun = framesBegun || counter > 0.0f;
        lastCounter = counter;
        // Once learned, the serial number stays.
        QVERIFY2(!serialKnown || carriesSerial(datagram), qPrintable(QString::number(i)));
        serialKnown = serialKnown || carriesSerial(datagram);
    }

    const StateDatagram &first = datagrams.at(int(steadyFrom));
    const StateDatagram &last = datagrams.last();
    const double span = seconds(last.arrivalNs - first.arrivalNs);
    const double rate = double(datagrams.size() - 1 - steadyFrom) / span;
    const double framesPerSecond
        = double(last.floats[Values + 5] - first.floats[Values + 5]) / span;
    qInfo("steady state: %.1f datagrams/s over %.2f s; frame counter advanced %.0f/s (simulator at "
          "1000 Hz); bridge CPU %.1f%%; %d datagrams from other senders ignored",
        rate, span, framesPerSecond, 100.0 * double(cpuMs) / 1000.0 / cpuSeconds,
        harness->foreignDatagrams());
    // One datagram per 5 ms cycle. Loose bounds: a wrong period, not a slow machine, fails.
    QVERIFY2(rate > 100.0 && rate < 300.0, qPrintable(QString::number(rate)));

    // The game was launched once, while the bridge held the receiver's port, and it did not
    // inherit that port.
    const QList<qint64> starts = harness->stubStarts();
    QCOMPARE(starts.size(), 1);
    QVERIFY2(harness->stubParentDescriptors(starts.first()).contains(harness->simulatorPort()),
        qPrintable(harness->stubParentDescriptors(starts.first()).join(QLatin1Char(' '))));
    QVERIFY(!harness->stubOwnDescriptors(starts.first()).contains(harness->simulatorPort()));
}

// The game gets a datagram every cycle throughout: while the bridge asks the receiver for its
// serial number (at the start, after each replug, at every retry) and while the receiver is
// away. Every datagram's kernel arrival time is recorded over the whole run.
void tst_EndToEnd::theGameIsNeverLeftWithoutADatagram_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exchanges"); // answered serial exchanges to wait for; 0: none
    // The cable pulled 2 s after each start of streaming (the exchange is long over by then),
    // back 0.5 s later on a new terminal behind the same link: three exchanges in all.
    QTest::newRow("the start and two replugs") << QStringList { QStringLiteral("--unplug-after"),
        QStringLiteral("2"), QStringLiteral("--replug-after"), QStringLiteral("0.5"),
        QStringLiteral("--replug-count"), QStringLiteral("2") }
                                               << 3;
    QTest::newRow("a receiver that never answers, 12 s")
        << QStringList { QStringLiteral("--no-serial-reply") } << 0;
}

void tst_EndToEnd::theGameIsNeverLeftWithoutADatagram()
{
    QFETCH(QStringList, simOptions);
    QFETCH(int, exchanges);
    QVERIFY(
        harness->startSimulator(QStringList { QStringLiteral("--serial"), QString::number(Serial),
                                    QStringLiteral("--link"), harness->simulatorLinkPath() }
            + simOptions));
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    QVERIFY(harness->startBridge(
        { QStringLiteral("--port"), harness->simulatorLinkPath() }, harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForDatagram([](const StateDatagram &) { return true; }, 15000),
        qPrintable(harness->bridgeLog()));
    const qint64 firstNs = harness->datagrams().first().arrivalNs;

    if (exchanges > 0) {
        // Each exchange ends with 'S' once the reply is in; then the stream settles.
        QVERIFY2(E2eHarness::waitUntil(
                     [&] {
                         const QStringList events = harness->simulatorEvents();
                         const int reply = int(events.lastIndexOf(QStringLiteral("reply serial")));
                         return events.count(QStringLiteral("reply serial")) >= exchanges
                             && harness->findSimulatorEvent(QStringLiteral("cmd S"), reply) >= 0;
                     },
                     30000),
            qPrintable(harness->simulatorEvents().join(QLatin1Char(','))));
        const qint64 settledFrom = E2eHarness::nowNs();
        QVERIFY(harness->waitForDatagram(
            [&, seen = 0](const StateDatagram &d) mutable {
                return d.arrivalNs > settledFrom && carriesSerial(d) && ++seen >= SettledDatagrams;
            },
            10000));
        QCOMPARE(harness->simulatorPorts().size(), exchanges);
    } else {
        QVERIFY2(
            harness->waitForDatagram(
                [&](const StateDatagram &d) { return d.arrivalNs >= firstNs + UnansweredRunNs; },
                int(UnansweredRunNs / 1000000) + 10000),
            qPrintable(harness->bridgeLog()));
        QCOMPARE(harness->findSimulatorEvent(QStringLiteral("reply serial")), -1);
        QVERIFY2(harness->simulatorEvents().count(QStringLiteral("cmd P")) >= 3,
            qPrintable(harness->simulatorEvents().join(QLatin1Char(','))));
    }
    QVERIFY(harness->bridgeRunning());

    // From the moment the receiver was told to stream (the game is waiting by then), then
    // from datagram to datagram.
    const QVector<StateDatagram> datagrams = harness->datagrams();
    const int streamed = harness->findSimulatorEvent(QStringLiteral("cmd S"));
    QVERIFY(streamed >= 0);
    QVector<qint64> arrivals { qMin(harness->simulatorEventTimes().at(streamed), firstNs) };
    for (const StateDatagram &datagram : datagrams)
        arrivals.append(datagram.arrivalNs);
    qint64 longest = 0;
    qint64 longestAt = 0;
    int overNominal = 0;
    for (int i = 1; i < arrivals.size(); ++i) {
        const qint64 gap = arrivals.at(i) - arrivals.at(i - 1);
        if (gap > NominalGapNs)
            ++overNominal;
        if (gap > longest) {
            longest = gap;
            longestAt = arrivals.at(i - 1);
        }
    }
    const double span = seconds(datagrams.last().arrivalNs - firstNs);
    qInfo("measured: %s: %d datagrams over %.2f s, longest interval %.1f ms (%.2f s into the "
          "run), %d intervals over %.0f ms; receiver commands %s",
        QTest::currentDataTag(), int(datagrams.size()), span, double(longest) / 1e6,
        seconds(longestAt - arrivals.first()), overNominal, double(NominalGapNs) / 1e6,
        qPrintable(harness->simulatorEvents()
                       .filter(QStringLiteral("cmd "))
                       .join(QString())
                       .remove(QStringLiteral("cmd "))));
    QVERIFY2(longest <= LongestGapNs,
        qPrintable(QStringLiteral("the game got no datagram for %1 ms, %2 s into the run")
                       .arg(double(longest) / 1e6)
                       .arg(seconds(longestAt - arrivals.first()))));

    const int eventsBefore = harness->simulatorEvents().size();
    const qint64 gamePid = harness->stubStarts().value(0, -1);
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(
        eventsBefore, gamePid, E2eHarness::ExitOrdinary, harness->simulatorLinkPath());
}

void tst_EndToEnd::gameEndEndsTheBridge_data()
{
    QTest::addColumn<QByteArray>("stubBody");
    QTest::addColumn<int>("exitCode"); // the bridge's: a game that failed fails the run
    QTest::addColumn<QString>("ended"); // as the run's summary says it
    const QString failed = QStringLiteral(
        "exit code 3: the game could not be started, or it ended with a non-zero exit code or a "
        "crash");
    QTest::newRow("exit code 0")
        << QByteArray("wait_for_quit\nended\nexit 0\n") << int(E2eHarness::ExitOrdinary)
        << QStringLiteral("ended: the game ended with code 0; exit code 0: an ordinary end");
    QTest::newRow("exit code 3") << QByteArray("wait_for_quit\nended\nexit 3\n")
                                 << int(E2eHarness::ExitGameError)
                                 << QStringLiteral("ended: the game ended with code 3; ") + failed;
    QTest::newRow("crash") << QByteArray("wait_for_quit\nended\nkill -KILL $$\n")
                           << int(E2eHarness::ExitGameError)
                           << QStringLiteral("ended: a game error; ") + failed;
}

void tst_EndToEnd::gameEndEndsTheBridge()
{
    QFETCH(QByteArray, stubBody);
    QFETCH(int, exitCode);
    QFETCH(QString, ended);
    startRun(stubBody);
    if (QTest::currentTestFailed())
        return;
    const qint64 gamePid = harness->stubStarts().first();
    const int eventsBefore = harness->simulatorEvents().size();
    harness->tellStubToQuit();

    expectOrderlyExit(eventsBefore, gamePid, exitCode);
    if (QTest::currentTestFailed())
        return;
    const qint64 endedAt = harness->stubEndedAtNs(gamePid);
    QVERIFY(endedAt > 0);
    const double afterEnd = seconds(harness->bridgeExitedAtNs() - endedAt);
    qInfo("the bridge exited %.3f s after the game ended", afterEnd);
    // The next check comes at most 2 s after the end; the rest only catches a hang.
    QVERIFY2(afterEnd < 5.0, qPrintable(QString::number(afterEnd)));
    QCOMPARE(harness->stubStarts().size(), 1);
    expectRunSummary(ended);
}

void tst_EndToEnd::terminationSignalEndsTheRun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP: the terminal closed") << int(SIGHUP);
}

void tst_EndToEnd::terminationSignalEndsTheRun()
{
    QFETCH(int, signalNumber);
    startRun("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    const qint64 gamePid = harness->stubStarts().first();
    QVERIFY(E2eHarness::processAlive(gamePid));
    const int eventsBefore = harness->simulatorEvents().size();
    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(signalNumber));

    expectOrderlyExit(eventsBefore, gamePid, E2eHarness::ExitOrdinary);
    if (QTest::currentTestFailed())
        return;
    const double afterSignal = seconds(harness->bridgeExitedAtNs() - sentAt);
    qInfo("the bridge exited %.3f s after the signal", afterSignal);
    // The stub's sleep ends on the request; the kill is for a game that ignores it.
    QVERIFY(harness->bridgeLog().contains(QStringLiteral("asking the game to end")));
    QVERIFY2(afterSignal < 10.0, qPrintable(QString::number(afterSignal)));
    expectRunSummary(
        QStringLiteral("ended: signal %1; exit code 0: an ordinary end").arg(signalNumber));
}

void tst_EndToEnd::brokenPipeSignalIsIgnored()
{
    // During the receiver error box no game has been started, whose start would have made
    // Qt ignore SIGPIPE anyway.
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    QVERIFY(harness->startBridge(
        { QStringLiteral("--port"), tempDir.filePath(QStringLiteral("ttyUSB0")) },
        harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("Receiver error: no such port"), 10000),
        qPrintable(harness->bridgeLog()));
    // Signals pending together are delivered lowest number first, so SIGPIPE comes before
    // SIGTERM: a bridge that it ended never answers SIGTERM.
    QVERIFY(harness->sendSignalToBridge(SIGPIPE));
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    QVERIFY(harness->waitForBridgeExit(15000));
    QCOMPARE(harness->bridgeExitStatus(), QProcess::NormalExit);
    // The run had ended on the error box before the signal came.
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitReceiverError));
    QVERIFY2(harness->bridgeLog().contains(QStringLiteral("signal %1 received").arg(SIGTERM)),
        qPrintable(harness->bridgeLog()));
    QVERIFY(!harness->bridgeLog().contains(QStringLiteral("signal %1 received").arg(SIGPIPE)));
}

void tst_EndToEnd::missingGameLeavesTheBridgeStreaming()
{
    QVERIFY(harness->startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
    QVERIFY(harness->startBridge(
        { QStringLiteral("--port"), harness->simulatorPort() }, harness->bridgeEnvironment(false)));
    QVERIFY(harness->waitForBridgeLog(QStringLiteral("starting game"), 10000));
    // Longer than a check period: a bridge that watched a game that never started would have
    // ended by then.
    QVERIFY2(!harness->waitForBridgeExit(GameCheckMs + 1000), qPrintable(harness->bridgeLog()));
    QVERIFY2(harness->bridgeRunning(), qPrintable(harness->bridgeLog()));
    QVERIFY(!harness->bridgeLog().contains(QStringLiteral("game started")));
    QVERIFY2(
        harness->waitForDatagrams(20, E2eHarness::nowNs(), 2000), "the bridge stopped streaming");
    QVERIFY(carriesSerial(harness->datagrams().last()));

    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    QVERIFY(harness->waitForBridgeExit(15000));
    QCOMPARE(harness->bridgeExitStatus(), QProcess::NormalExit);
    // The game that could not start decides, though a signal ended the run.
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitGameError));
}

void tst_EndToEnd::missingReceiverShowsTheErrorBox_data()
{
    QTest::addColumn<QString>("receiver"); // "missing", "held" or "discovery"
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("boxSays");
    // The box names the path given with --port (checked below) and points to --list-ports.
    QTest::newRow("no such port") << "missing"
                                  << "No receiver"
                                  << "Receiver error: no such port";
    // The receiver is fine: the box must not send staff to replug it.
    QTest::newRow("port held by another program") << "held"
                                                  << "Port Blocked"
                                                  << "Receiver error: port in use";
    QTest::newRow("no receiver among the system's ports") << "discovery"
                                                          << "No receiver"
                                                          << "Receiver error: receiver is missing";
}

void tst_EndToEnd::missingReceiverShowsTheErrorBox()
{
    QFETCH(QString, receiver);
    QFETCH(QString, statusText);
    QFETCH(QString, boxSays);
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    QProcessEnvironment environment = harness->bridgeEnvironment();
    QStringList arguments;
    std::unique_ptr<QLockFile> lock;

    const QString missingPort = tempDir.filePath(QStringLiteral("ttyUSB0"));
    if (receiver == QLatin1String("missing")) {
        arguments = QStringList { QStringLiteral("--port"), missingPort };
    } else if (receiver == QLatin1String("held")) {
        QVERIFY(harness->startSimulator());
        arguments = QStringList { QStringLiteral("--port"), harness->simulatorPort() };
        // Another program's serial library marks a port it holds with a lock file naming its
        // (live) process; this test is that process.
        environment.insert(QStringLiteral("TMPDIR"), tempDir.path());
        lock = std::make_unique<QLockFile>(tempDir.filePath(
            QStringLiteral("LCK..") + QFileInfo(harness->simulatorPort()).fileName()));
        QVERIFY(lock->tryLock(0));
    } else {
        QProcess lister;
        lister.setProcessEnvironment(environment);
        lister.start(QStringLiteral(VELTRA_BIN), { QStringLiteral("--list-ports") });
        QVERIFY(lister.waitForFinished(10000));
        if (lister.readAllStandardOutput().contains("* receiver"))
            QSKIP("a receiver is plugged into this machine");
    }

    QVERIFY(harness->startBridge(arguments, environment));
    QVERIFY2(harness->waitForBridgeLog(boxSays, 10000), qPrintable(harness->bridgeLog()));
    if (receiver == QLatin1String("held")) {
        // The box names the program that holds the port, as its lock file tells.
        const QString holder
            = QStringLiteral("(tst_endtoend, process %1)").arg(QCoreApplication::applicationPid());
        QVERIFY2(harness->bridgeLog().contains(holder), qPrintable(harness->bridgeLog()));
    } else if (receiver == QLatin1String("missing")) {
        const QString text = QStringLiteral(
            "Receiver error: no such port: The port %1 does not exist. Check the name given with "
            "--port; --list-ports shows the serial ports there are.")
                                 .arg(missingPort);
        QVERIFY2(harness->bridgeLog().contains(text), qPrintable(harness->bridgeLog()));
    }
    QVERIFY2(harness->bridgeLog().contains(QStringLiteral("status: ") + statusText),
        qPrintable(harness->bridgeLog()));
    QVERIFY2(harness->bridgeRunning(), "the bridge must wait for the box to be closed");
    // The box is modal and nobody can click it on the offscreen platform; SIGTERM is the way
    // out from outside (closing it in-process is covered beside the window's tests).
    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    QVERIFY(harness->waitForBridgeExit(15000));
    qInfo("the bridge exited %.3f s after SIGTERM during the error box",
        seconds(harness->bridgeExitedAtNs() - sentAt));
    QCOMPARE(harness->bridgeExitStatus(), QProcess::NormalExit);
    // The run had ended on the box; the signal only closed it.
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitReceiverError));
    QVERIFY2(!harness->bridgeLog().contains(QStringLiteral("starting game")),
        qPrintable(harness->bridgeLog()));
    QVERIFY(harness->stubStarts().isEmpty());
}

// The system lists no pseudo-terminal, so it gives the port no ids: --list-ports shows none,
// and marks it as the receiver because --port chose it, which is how the run takes it.
void tst_EndToEnd::listingANamedPortInventsNoIds()
{
    QVERIFY(harness->startSimulator());
    QProcess lister;
    lister.setProcessEnvironment(harness->bridgeEnvironment());
    lister.start(QStringLiteral(VELTRA_BIN),
        { QStringLiteral("--list-ports"), QStringLiteral("--port"), harness->simulatorPort() });
    QVERIFY(lister.waitForFinished(10000));
    const QString listed = QString::fromLocal8Bit(lister.readAllStandardOutput());
    QCOMPARE(lister.exitCode(), int(E2eHarness::ExitOrdinary));
    QVERIFY2(listed.startsWith(QStringLiteral("* %1 ").arg(harness->simulatorPort())),
        qPrintable(listed));
    QVERIFY2(listed.contains(QStringLiteral("vendor none, product none")), qPrintable(listed));
    QVERIFY2(listed.contains(QStringLiteral("* receiver: the port chosen by --port")),
        qPrintable(listed));
    for (const QString &invented :
        { QStringLiteral("0403"), QStringLiteral("77aa"), QStringLiteral("UART") })
        QVERIFY2(!listed.contains(invented), qPrintable(listed));
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
