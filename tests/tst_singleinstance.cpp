#include "e2eharness.h"
#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// One bridge per user session: the claim itself, and the real bridges run from outside, a
// second one beside a streaming first, two started at once, and one after a first killed
// outright.
class tst_SingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void lockFolder_data();
    void lockFolder();
    void claimIsHeldUntilReleased();
    void claimIsNotInheritedByAChild();
    void fallbackFolderIsThisUsersOwn();
    void secondBridgeTouchesNothing();
    void bridgesStartedTogetherRunOneAtATime();
    void bridgeKilledOutrightLeavesNoStaleLock();
    void bridgeWithoutAPlaceForTheClaimRunsAndSaysSo();
    void secondBridgeWithADisplayShowsABox();
};

namespace {

constexpr int Serial = 314159;
// Two bridges started together, this many times.
constexpr int Tries = 10;
// A bridge that finds another running ends long before this; one that runs stays far longer.
constexpr int SecondBridgeBoundMs = 30000;

bool carriesSerial(const StateDatagram &datagram)
{
    return datagram.bytes.size() == 72 && datagram.floats[14] == float(Serial);
}

// Sets an environment variable for the scope of a test, and puts the old value back.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : name(name)
        , wasSet(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (wasSet)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    bool wasSet;
    QByteArray old;
};

QString logFileOf(const QProcessEnvironment &environment)
{
    return environment.value(QStringLiteral("XDG_DATA_HOME"))
        + QStringLiteral("/Veltra/veltra/veltra.log");
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bridge streaming the simulator's frames with its serial number to the harness, its game
// (one deaf to the end request) started; environment and arguments are the bridge's.
void startStreamingBridge(
    E2eHarness &harness, QProcessEnvironment &environment, QStringList &arguments)
{
    QVERIFY2(harness.listen(), "another program holds 127.0.0.1:65420");
    QVERIFY(harness.startSimulator({ QStringLiteral("--serial"), QString::number(Serial) }));
    QVERIFY(harness.writeStubGame("trap '' TERM\nexec sleep 60\n"));
    environment = harness.bridgeEnvironment();
    arguments = QStringList { QStringLiteral("--port"), harness.simulatorPort() };
    QVERIFY(harness.startBridge(arguments, environment));
    QVERIFY2(harness.waitForDatagram(carriesSerial, 15000), qPrintable(harness.bridgeLog()));
    QVERIFY2(E2eHarness::waitUntil([&] { return !harness.stubStarts().isEmpty(); }, 5000),
        qPrintable(harness.bridgeLog()));
}

} // namespace

void tst_SingleInstance::lockFolder_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the session's runtime folder") << "/run/user/1000" << true << "/run/user/1000";
    QTest::newRow("the runtime folder, cleaned") << "/run/user/1000/" << true << "/run/user/1000";
    QTest::newRow("no runtime folder: the user's own in the temporary folder")
        << "" << false << "/tmp/veltra-1000";
    QTest::newRow("a runtime folder that is not usable")
        << "/run/user/1000" << false << "/tmp/veltra-1000";
    QTest::newRow("a relative runtime folder") << "run" << true << "/tmp/veltra-1000";
}

void tst_SingleInstance::lockFolder()
{
    QFETCH(QString, runtime);
    QFETCH(bool, usable);
    QFETCH(QString, expected);
    QCOMPARE(SingleInstance::lockFolder(runtime, usable, QStringLiteral("/tmp/"), 1000), expected);
}

void tst_SingleInstance::claimIsHeldUntilReleased()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    ScopedEnvironment environment("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    auto first = std::make_unique<SingleInstance>();
    QCOMPARE(first->claim(), SingleInstance::Outcome::Claimed);
    QCOMPARE(first->location(), runtime.filePath(QStringLiteral("veltra.lock")));
    SingleInstance second;
    QCOMPARE(second.claim(), SingleInstance::Outcome::AlreadyRunning);
    // The holder is named, for the second bridge's message.
    QCOMPARE(second.holderPid(), QCoreApplication::applicationPid());
    first.reset();
    QCOMPARE(second.claim(), SingleInstance::Outcome::Claimed);
}

// The game is the bridge's child: were the lock handed down to it, a game outliving a crashed
// bridge would keep every later bridge out.
void tst_SingleInstance::claimIsNotInheritedByAChild()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    ScopedEnvironment environment("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    auto first = std::make_unique<SingleInstance>();
    QCOMPARE(first->claim(), SingleInstance::Outcome::Claimed);
    QProcess child;
    child.start(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("exec sleep 30") });
    QVERIFY(child.waitForStarted(5000));
    first.reset();
    SingleInstance next;
    const SingleInstance::Outcome outcome = next.claim();
    child.kill();
    child.waitForFinished(5000);
    QCOMPARE(outcome, SingleInstance::Outcome::Claimed);
}

void tst_SingleInstance::fallbackFolderIsThisUsersOwn()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", QByteArray());
    ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(temp.path()));

    const QString folder = temp.filePath(QStringLiteral("veltra-%1").arg(::geteuid()));
    {
        SingleInstance instance;
        QCOMPARE(instance.claim(), SingleInstance::Outcome::Claimed);
        QCOMPARE(instance.location(), folder + QStringLiteral("/veltra.lock"));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
    // A folder that others may write to could have its lock file swapped under it.
    QVERIFY(QFile::setPermissions(folder,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther));
    SingleInstance instance;
    QCOMPARE(instance.claim(), SingleInstance::Outcome::Unavailable);
    QVERIFY2(instance.errorString().contains(folder), qPrintable(instance.errorString()));
}

void tst_SingleInstance::secondBridgeTouchesNothing()
{
    E2eHarness harness;
    QProcessEnvironment environment;
    QStringList arguments;
    startStreamingBridge(harness, environment, arguments);
    if (QTest::currentTestFailed())
        return;

    const QString logFile = logFileOf(environment);
    QVERIFY2(QFileInfo::exists(logFile), qPrintable(logFile));
    const int datagramsBefore = harness.datagrams().size();
    const int logLengthBefore = harness.bridgeLog().size();
    const int eventsBefore = harness.simulatorEvents().size();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VELTRA_BIN), arguments);
    QVERIFY(second.waitForStarted(5000));
    const qint64 secondPid = second.processId();
    QVERIFY2(second.waitForFinished(SecondBridgeBoundMs), "the second bridge ran on");
    const qint64 secondEndedNs = E2eHarness::nowNs();
    const QString secondOut = QString::fromLocal8Bit(second.readAllStandardOutput());
    const QString secondErr = QString::fromLocal8Bit(second.readAllStandardError());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == E2eHarness::ExitAlreadyRunning,
        qPrintable(QString::number(second.exitCode()) + QLatin1Char('\n') + secondErr));
    // Plainly, with the first one named; and nothing else: no port, no socket, no game.
    QVERIFY2(
        secondErr.contains(
            QStringLiteral("Veltra is already running (process %1).").arg(harness.bridgePid())),
        qPrintable(secondErr));
    QCOMPARE(secondErr.count(QLatin1Char('\n')), 2);
    QVERIFY2(secondOut.isEmpty(), qPrintable(secondOut));

    // The first streams on as before: the same game, no other sender on the game's port, no
    // change of state, every datagram with the receiver's serial number.
    QVERIFY(harness.waitForDatagrams(200, secondEndedNs, 10000));
    QVERIFY(harness.bridgeRunning());
    QCOMPARE(harness.foreignDatagrams(), 0);
    QCOMPARE(harness.stubStarts().size(), 1);
    const QVector<StateDatagram> datagrams = harness.datagrams();
    for (int i = datagramsBefore; i < datagrams.size(); ++i)
        QVERIFY2(carriesSerial(datagrams.at(i)), qPrintable(QString::number(i)));
    const QString laterLog = harness.bridgeLog().mid(logLengthBefore);
    QVERIFY2(!laterLog.contains(QStringLiteral("status:")), qPrintable(laterLog));
    // Nobody else spoke to the receiver.
    QVERIFY2(harness.simulatorEvents().mid(eventsBefore).filter(QStringLiteral("cmd")).isEmpty(),
        qPrintable(harness.simulatorEvents().mid(eventsBefore).join(QLatin1Char(','))));
    // The log is the first bridge's alone.
    const QByteArray log = contentsOf(logFile);
    QCOMPARE(log.count("===="), 2); // the one start line, between its two marks
    QVERIFY2(!log.contains("pid " + QByteArray::number(secondPid)), log.constData());

    // What needs no run needs no claim either.
    for (const QString &option : { QStringLiteral("--list-ports"), QStringLiteral("--version") }) {
        QProcess asking;
        asking.setProcessEnvironment(environment);
        asking.start(QStringLiteral(VELTRA_BIN), { option });
        QVERIFY(asking.waitForFinished(SecondBridgeBoundMs));
        QVERIFY2(asking.exitCode() == E2eHarness::ExitOrdinary,
            qPrintable(option + QLatin1Char(' ') + QString::number(asking.exitCode())));
    }

    // The check support runs over the phone leaves the running bridge's receiver and ports
    // alone, and says why.
    const int eventsBeforeCheck = harness.simulatorEvents().size();
    QProcess check;
    check.setProcessEnvironment(environment);
    check.start(QStringLiteral(VELTRA_BIN), QStringList { QStringLiteral("--diagnose") } + arguments);
    QVERIFY(check.waitForFinished(SecondBridgeBoundMs * 4));
    const QString report = QString::fromLocal8Bit(check.readAllStandardOutput());
    QVERIFY2(check.exitCode() == E2eHarness::ExitAlreadyRunning,
        qPrintable(QString::number(check.exitCode()) + QLatin1Char('\n') + report));
    QVERIFY2(report.contains(
                 QStringLiteral("Veltra is running (process %1)").arg(harness.bridgePid())),
        qPrintable(report));
    QVERIFY(harness.waitForDatagrams(200, E2eHarness::nowNs(), 10000));
    const QStringList eventsSinceCheck = harness.simulatorEvents().mid(eventsBeforeCheck);
    QVERIFY2(eventsSinceCheck.filter(QStringLiteral("cmd")).isEmpty(),
        qPrintable(eventsSinceCheck.join(QLatin1Char(','))));
}

// Started at the same moment, exactly one of two bridges runs, every time. Each shell waits for
// the same file to appear and then becomes the bridge; the port named does not exist, so the
// one that runs waits at the receiver error box until it is ended.
void tst_SingleInstance::bridgesStartedTogetherRunOneAtATime()
{
    E2eHarness harness;
    const QProcessEnvironment environment = harness.bridgeEnvironment(false);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missingPort = dir.filePath(QStringLiteral("ttyUSB9"));
    for (int attempt = 0; attempt < Tries; ++attempt) {
        const QString go = dir.filePath(QStringLiteral("go%1").arg(attempt));
        QProcess bridges[2];
        for (QProcess &bridge : bridges) {
            bridge.setProcessEnvironment(environment);
            bridge.setProcessChannelMode(QProcess::MergedChannels);
            bridge.start(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"),
                    QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.01; done; "
                                   "exec \"$0\" --port \"$2\""),
                    QStringLiteral(VELTRA_BIN), go, missingPort });
            QVERIFY(bridge.waitForStarted(5000));
        }
        QFile goFile(go);
        QVERIFY(goFile.open(QIODevice::WriteOnly));
        goFile.close();

        // One of them ends at once with the code; the other runs on.
        QVERIFY(E2eHarness::waitUntil(
            [&] {
                return bridges[0].state() == QProcess::NotRunning
                    || bridges[1].state() == QProcess::NotRunning;
            },
            SecondBridgeBoundMs));
        const int ended = bridges[0].state() == QProcess::NotRunning ? 0 : 1;
        QProcess &loser = bridges[ended];
        QProcess &winner = bridges[1 - ended];
        const QString loserOutput = QString::fromLocal8Bit(loser.readAll());
        QVERIFY2(loser.exitCode() == E2eHarness::ExitAlreadyRunning,
            qPrintable(QStringLiteral("try %1: exit %2\n").arg(attempt).arg(loser.exitCode())
                + loserOutput));
        QVERIFY2(winner.state() == QProcess::Running,
            qPrintable(QStringLiteral("try %1: neither bridge runs").arg(attempt)));
        // The one that runs got as far as the receiver (the error box), which the other never
        // reached.
        QByteArray winnerOutput;
        QVERIFY2(E2eHarness::waitUntil(
                     [&] {
                         winnerOutput += winner.readAll();
                         return winnerOutput.contains("Receiver error");
                     },
                     SecondBridgeBoundMs),
            winnerOutput.constData());
        QVERIFY2(!loserOutput.contains(QStringLiteral("Receiver error")), qPrintable(loserOutput));
        QVERIFY(::kill(pid_t(winner.processId()), SIGTERM) == 0);
        QVERIFY(winner.waitForFinished(SecondBridgeBoundMs));
        QCOMPARE(winner.exitCode(), int(E2eHarness::ExitReceiverError));
    }
}

// SIGKILL gives a bridge no chance to clean up: the lock file stays on disk, its game (one deaf
// to the end request the bridge's death sends) runs on, and still the next bridge runs.
void tst_SingleInstance::bridgeKilledOutrightLeavesNoStaleLock()
{
    E2eHarness harness;
    QProcessEnvironment environment;
    QStringList arguments;
    startStreamingBridge(harness, environment, arguments);
    if (QTest::currentTestFailed())
        return;
    const qint64 game = harness.stubStarts().first();

    QVERIFY(harness.sendSignalToBridge(SIGKILL));
    QVERIFY(harness.waitForBridgeExit(15000));
    QCOMPARE(harness.bridgeExitStatus(), QProcess::CrashExit);
    QVERIFY2(E2eHarness::processAlive(game), "the game did not outlive the killed bridge");
    const QString lockFile
        = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/veltra.lock");
    QVERIFY(QFileInfo::exists(lockFile));

    QProcess next;
    next.setProcessEnvironment(environment);
    next.setProcessChannelMode(QProcess::MergedChannels);
    next.start(QStringLiteral(VELTRA_BIN), arguments);
    QVERIFY(next.waitForStarted(5000));
    const qint64 nextPid = next.processId();
    QByteArray output;
    // Its datagrams are another process's to the harness, which counts them.
    const bool streaming = E2eHarness::waitUntil(
        [&] {
            output += next.readAll();
            return harness.foreignDatagrams() >= 200 || next.state() == QProcess::NotRunning;
        },
        20000);
    const bool ran = next.state() == QProcess::Running;
    ::kill(pid_t(nextPid), SIGTERM);
    next.waitForFinished(SecondBridgeBoundMs);
    output += next.readAll();
    QVERIFY2(streaming && ran, output.constData());
    QVERIFY2(output.contains("status: Acquring data - UART"), output.constData());
    // The same file, taken over.
    QVERIFY2(contentsOf(lockFile).trimmed() == QByteArray::number(nextPid),
        contentsOf(lockFile).constData());
}

// No runtime folder, and the fallback folder one that others may write to: the user asked for a
// run, and gets one, with the reason it is unguarded in its log.
void tst_SingleInstance::bridgeWithoutAPlaceForTheClaimRunsAndSaysSo()
{
    E2eHarness harness;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("veltra-%1").arg(::geteuid()));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    QProcessEnvironment environment = harness.bridgeEnvironment(false);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    QVERIFY(harness.startBridge(
        { QStringLiteral("--port"), temp.filePath(QStringLiteral("ttyUSB9")) }, environment));
    QVERIFY2(harness.waitForBridgeLog(QStringLiteral("Receiver error"), SecondBridgeBoundMs),
        qPrintable(harness.bridgeLog()));
    QVERIFY2(harness.bridgeLog().contains(
                 QStringLiteral("cannot make sure that no other Veltra runs: %1 is not a folder "
                                "of this user's own")
                     .arg(folder)),
        qPrintable(harness.bridgeLog()));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/veltra.lock")));
    QVERIFY(harness.sendSignalToBridge(SIGTERM));
    QVERIFY(harness.waitForBridgeExit(SecondBridgeBoundMs));
    QCOMPARE(harness.bridgeExitCode(), int(E2eHarness::ExitReceiverError));
}

// Where there is a display, the second bridge's word comes in a box as well: on an X server of
// the test's own, the box's window is looked for by its title and its program.
void tst_SingleInstance::secondBridgeWithADisplayShowsABox()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (xvfb.isEmpty() || xwininfo.isEmpty())
        QSKIP("no Xvfb or xwininfo on this machine");
    QProcess server;
    // -noreset: the server would otherwise start afresh each time its last client leaves (the
    // window lister's every look), and a bridge connecting meanwhile would find no display.
    server.start(xvfb,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-noreset") });
    QVERIFY(server.waitForStarted(5000));
    QByteArray number;
    QVERIFY(E2eHarness::waitUntil(
        [&] {
            number += server.readAllStandardOutput();
            return number.endsWith('\n') || server.state() == QProcess::NotRunning;
        },
        SecondBridgeBoundMs));
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    QVERIFY2(number.trimmed().toInt() > 0 || number.trimmed() == "0", number.constData());

    E2eHarness harness;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList arguments { QStringLiteral("--port"), dir.filePath(QStringLiteral("x")) };
    QProcessEnvironment environment = harness.bridgeEnvironment(false);
    QVERIFY(harness.startBridge(arguments, environment));
    QVERIFY2(harness.waitForBridgeLog(QStringLiteral("Receiver error"), SecondBridgeBoundMs),
        qPrintable(harness.bridgeLog()));

    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VELTRA_BIN), arguments);
    QVERIFY(second.waitForStarted(5000));
    QByteArray tree;
    const bool boxShown = E2eHarness::waitUntil(
        [&] {
            QProcess lister;
            lister.setProcessEnvironment(environment);
            lister.start(xwininfo, { QStringLiteral("-root"), QStringLiteral("-tree") });
            lister.waitForFinished(5000);
            tree = lister.readAllStandardOutput();
            return tree.contains("\"Veltra\": (\"veltra\"")
                || second.state() == QProcess::NotRunning;
        },
        SecondBridgeBoundMs);
    const bool waitingAtTheBox = second.state() == QProcess::Running;
    const QByteArray said = second.readAllStandardError();
    second.kill();
    second.waitForFinished(5000);
    server.terminate();
    server.waitForFinished(5000);
    QVERIFY2(boxShown && waitingAtTheBox,
        (tree + "\nthe second bridge said: " + said + "\nits exit code: "
            + QByteArray::number(second.exitCode()))
            .constData());
    QVERIFY2(said.contains("Veltra is already running"), said.constData());
}

QTEST_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
