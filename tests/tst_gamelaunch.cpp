#include "e2eharness.h"
#include "faultfixtures.h"

#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// The game's launch and what becomes of the game when the bridge goes, with the real bridge
// run from outside: an end asked before the launch, a bridge killed outright, and a bridge
// started while the game a killed one left behind still runs.
class tst_GameLaunch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void endRightAfterThePortOpenedStartsNoGame();
    void killedBridgeAsksItsGameToEnd();
    void gameLeftByAKilledBridgeIsNamed();

private:
    // The bridge on the simulator's port with the stub game on its PATH.
    void startBridge();
    // Kills the bridge outright, as a crash would end it, and waits until it has gone.
    void killBridge();
    QString stubFile(const QString &name) const;

    std::unique_ptr<E2eHarness> harness;
};

namespace {

constexpr int Serial = 515151;
constexpr quint16 GamePort = E2eHarness::StatePort;
// A loaded machine may deliver the signal after the launch now and then: tries enough that
// all of them come late only when something is badly wrong.
constexpr int EndRaceTries = 10;

// Whether something holds 127.0.0.1:port, as the bridge's look before the launch sees it.
bool portHeld(quint16 port)
{
    QUdpSocket probe;
    return !probe.bind(
        QHostAddress(QHostAddress::LocalHost), port, QAbstractSocket::DontShareAddress);
}

} // namespace

void tst_GameLaunch::init()
{
    harness = std::make_unique<E2eHarness>();
    QVERIFY(harness->startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
}

void tst_GameLaunch::cleanup()
{
    // What the stub games started beside themselves.
    QFile child(stubFile(QStringLiteral("child")));
    if (child.open(QIODevice::ReadOnly)) {
        const qint64 pid = child.readAll().trimmed().toLongLong();
        if (E2eHarness::processAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    harness.reset(); // ends the bridge, the stub's starts and the simulator
}

QString tst_GameLaunch::stubFile(const QString &name) const
{
    return harness ? harness->stubDirectory() + QLatin1Char('/') + name : QString();
}

void tst_GameLaunch::startBridge()
{
    QVERIFY(harness->startBridge(
        { QStringLiteral("--port"), harness->simulatorPort() }, harness->bridgeEnvironment(true)));
}

void tst_GameLaunch::killBridge()
{
    QVERIFY(harness->sendSignalToBridge(SIGKILL));
    QVERIFY(harness->waitForBridgeExit(10000));
    QCOMPARE(harness->bridgeExitStatus(), QProcess::CrashExit);
}

// The game is launched a moment (20 ms) after the port has opened; an end asked in that
// moment used to be served only after the launch, so the game started only to be asked to
// end. The signal is sent once the port has opened; a try whose signal came only after the
// launch (the bridge's lines tell the order) shows nothing and is made again.
void tst_GameLaunch::endRightAfterThePortOpenedStartsNoGame()
{
    int late = 0;
    for (int attempt = 0; attempt < EndRaceTries; ++attempt) {
        E2eHarness run;
        QVERIFY(run.startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
        QVERIFY(run.writeStubGame("exec sleep 60\n"));
        QVERIFY(run.startBridge(
            { QStringLiteral("--port"), run.simulatorPort() }, run.bridgeEnvironment(true)));
        QVERIFY2(
            run.waitForBridgeLog(QStringLiteral("opened \"%1\"").arg(run.simulatorPort()), 10000),
            qPrintable(run.bridgeLog()));
        QVERIFY(run.sendSignalToBridge(SIGTERM));
        QVERIFY2(run.waitForBridgeExit(15000), qPrintable(run.bridgeLog()));
        QCOMPARE(run.bridgeExitStatus(), QProcess::NormalExit);
        QCOMPARE(run.bridgeExitCode(), int(E2eHarness::ExitOrdinary));
        const QString log = run.bridgeLog();
        const int asked = log.indexOf(QStringLiteral("signal %1 received").arg(SIGTERM));
        const int launched = log.indexOf(QStringLiteral("starting game"));
        QVERIFY2(asked >= 0, qPrintable(log));
        if (launched >= 0 && launched < asked) {
            ++late;
            continue;
        }
        // A game ended at once may not get as far as writing its start down: the bridge's
        // own lines tell whether it started one.
        QVERIFY2(launched < 0, qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("game started")), qPrintable(log));
        QVERIFY2(run.stubStarts().isEmpty(), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("the game is not started")), qPrintable(log));
        qInfo("measured: the end came before the launch at try %d (%d came after it)", attempt + 1,
            late);
        return;
    }
    QFAIL("every signal came after the launch");
}

// A bridge that dies without its orderly end leaves no game running unseen: the game is
// asked to end the usual way and may still save.
void tst_GameLaunch::killedBridgeAsksItsGameToEnd()
{
    QVERIFY(harness->writeStubGame("trap 'echo saved > \"$dir/saved\"; exit 0' TERM\n"
                                   "sleep 60 &\n"
                                   "echo $! > \"$dir/child\"\n"
                                   "wait\n"));
    startBridge();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(E2eHarness::waitUntil([this] { return !harness->stubStarts().isEmpty(); }, 10000),
        qPrintable(harness->bridgeLog()));
    const qint64 game = harness->stubStarts().first();
    // The shell sets its trap once it runs; its child is started after that.
    QVERIFY(E2eHarness::waitUntil([this] { return QFile::exists(stubFile("child")); }, 10000));
    QVERIFY(E2eHarness::processAlive(game));

    killBridge();
    QVERIFY2(E2eHarness::waitUntil([game] { return !E2eHarness::processAlive(game); }, 10000),
        "the game runs on after its bridge was killed");
    QFile saved(stubFile(QStringLiteral("saved")));
    QVERIFY2(saved.open(QIODevice::ReadOnly), "the game was not asked to end (SIGTERM)");
    QCOMPARE(saved.readAll(), QByteArray("saved\n"));
}

// A game that does not end when its bridge dies keeps the game's port; the next bridge says
// which program holds it instead of starting a game that could receive nothing.
void tst_GameLaunch::gameLeftByAKilledBridgeIsNamed()
{
    // The stand-in game, deaf to the request: it runs on as an orphan.
    QVERIFY(harness->writeStubGame("trap '' TERM\nexec \"" + QByteArray(VELTRA_STANDIN) + "\"\n"));
    startBridge();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(E2eHarness::waitUntil([this] { return !harness->stubStarts().isEmpty(); }, 10000),
        qPrintable(harness->bridgeLog()));
    const qint64 orphan = harness->stubStarts().first();
    QVERIFY2(E2eHarness::waitUntil(
                 [orphan] { return faults::holdsLoopbackUdpPort(orphan, GamePort); }, 15000),
        qPrintable(harness->bridgeLog()));
    killBridge();
    // Past the request it ignored.
    QVERIFY(
        E2eHarness::waitUntil([orphan] { return faults::ignoresSignal(orphan, SIGTERM); }, 5000));
    QVERIFY(E2eHarness::processAlive(orphan));
    QVERIFY(portHeld(GamePort));

    // The next bridge, a run of its own: its receiver, its log, its exit.
    E2eHarness next;
    QVERIFY(next.startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
    QVERIFY(next.writeStubGame("exec sleep 60\n"));
    QVERIFY(next.startBridge(
        { QStringLiteral("--port"), next.simulatorPort() }, next.bridgeEnvironment(true)));
    QVERIFY2(next.waitForBridgeLog(QStringLiteral("still holds its port"), 15000),
        qPrintable(next.bridgeLog()));
    const QString log = next.bridgeLog();
    const int at = log.indexOf(QStringLiteral("cannot start the game:"));
    QVERIFY2(at >= 0, qPrintable(log));
    const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
    qInfo("the second bridge says: %s", qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("127.0.0.1:%1").arg(GamePort))
            && line.contains(QStringLiteral("pid %1 (%2)").arg(orphan).arg(VELTRA_STANDIN))
            && line.contains(QStringLiteral("bridge that was killed")),
        qPrintable(line));
    // No second copy beside the first.
    QVERIFY(next.stubStarts().isEmpty());
    QVERIFY(!log.contains(QStringLiteral("starting game")));

    // The data still goes out; the run ends as one whose game failed.
    QVERIFY(next.bridgeRunning());
    QVERIFY(next.sendSignalToBridge(SIGTERM));
    QVERIFY2(next.waitForBridgeExit(15000), qPrintable(log));
    QCOMPARE(next.bridgeExitStatus(), QProcess::NormalExit);
    QCOMPARE(next.bridgeExitCode(), int(E2eHarness::ExitGameError));
    QVERIFY(E2eHarness::processAlive(orphan));
}

QTEST_GUILESS_MAIN(tst_GameLaunch)
#include "tst_gamelaunch.moc"
