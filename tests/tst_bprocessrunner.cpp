#include "bprocessrunner.h"
#include "gameproblem.h"
#include "gameprocess.h"
#include "logcapture.h"
#include "loopbackport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

// The runner on its own, in the test's thread (and once in a thread of its own, as the
// controller runs it), with a shell script on PATH as the game.
class tst_BProcessRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void launchedByStartUnityMonitoredFromStarted();
    void startingGameCountsAsRunning();
    void endedGameEndsTheApplicationAtEveryCheck_data();
    void endedGameEndsTheApplicationAtEveryCheck();
    void firstCheckComesOnePeriodAfterStart();
    void cleanExitAfterGameEndedStopsMonitoring();
    void missingGameIsNeverMonitored();
    void cleanExitEndsWhatTheGameStarted_data();
    void cleanExitEndsWhatTheGameStarted();
    void gameThatCannotStartIsReportedOnce_data();
    void gameThatCannotStartIsReportedOnce();
    void cleanExitAsksBeforeItKills_data();
    void cleanExitAsksBeforeItKills();
    void endInTheRunnerThreadWaitsOnNoCheck();
    void endWhileStartingAsksOnceStarted_data();
    void endWhileStartingAsksOnceStarted();
    void gameReadingItsInputGetsEndOfFile();
    void endBeforeTheLaunchStartsNoGame_data();
    void endBeforeTheLaunchStartsNoGame();
    void gameRunsInItsOwnFolder();
    void startLineNamesWhatIsStarted_data();
    void startLineNamesWhatIsStarted();
    void gamePortHeldBeforeTheLaunch_data();
    void gamePortHeldBeforeTheLaunch();

private:
    // A runner whose game is the given script body (none for a null body); prepare may put
    // other files into the game's directory first. PATH is set before the runner looks.
    void makeRunner(
        const QByteArray &body, const std::function<void(const QString &)> &prepare = {});
    int startCount() const;
    qint64 lastGamePid() const;
    QProcess *process() const { return runner->findChild<QProcess *>(QStringLiteral("game")); }
    QTimer *timer() const { return runner->findChild<QTimer *>(QStringLiteral("monitorTimer")); }

    QByteArray originalPath;
    // The game's port for this run: one nothing else holds, so that the host's 65420 does
    // not matter here.
    quint16 gamePort = 0;
    std::unique_ptr<QTemporaryDir> gameDir;
    std::unique_ptr<BProcessRunner> runner;
};

namespace {

constexpr int ShortPeriodMs = 50;
// How long the clean-up gives a killed game to be reaped.
constexpr int KilledGameWaitMs = 2000;

// A zombie (ended, not yet reaped) counts as gone.
bool processAlive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end < 0 || line.size() < end + 3 || (line.at(end + 2) != 'Z' && line.at(end + 2) != 'X');
}

} // namespace

namespace {

void writeFile(const QString &path, const QByteArray &content, bool executable)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
}

} // namespace

Q_DECLARE_METATYPE(GameProblem::Kind)

void tst_BProcessRunner::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
    originalPath = qgetenv("PATH");
}

void tst_BProcessRunner::cleanup()
{
    const qint64 pid = lastGamePid();
    if (runner) {
        // Whatever a test left running goes with its whole group.
        if (auto *game = static_cast<GameProcess *>(process());
            game && game->state() != QProcess::NotRunning) {
            game->killGroup();
            game->waitForFinished(KilledGameWaitMs);
        }
        runner.reset();
    }
    if (processAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
    gameDir.reset();
    qputenv("PATH", originalPath);
}

void tst_BProcessRunner::makeRunner(
    const QByteArray &body, const std::function<void(const QString &)> &prepare)
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
    if (prepare)
        prepare(gameDir->path());
    const QString gamePath = gameDir->filePath(QStringLiteral("VeltraS"));
    if (!body.isNull()) {
        QFile game(gamePath);
        QVERIFY(game.open(QIODevice::WriteOnly));
        game.write("#!/bin/sh\necho $$ >> \"" + QFile::encodeName(gameDir->filePath("starts"))
            + "\"\n" + body);
        game.close();
        QVERIFY(game.setPermissions(game.permissions() | QFile::ExeOwner));
    }
    // Only the game's directory and the system's programs: nothing else can answer to the
    // game's name.
    qputenv("PATH", QFile::encodeName(gameDir->path()) + ":/usr/bin:/bin");
    runner = std::make_unique<BProcessRunner>();
    gamePort = loopbackport::unusedUdpPort();
    QVERIFY(gamePort != 0);
    runner->setGamePort(gamePort);
    if (!body.isNull())
        QCOMPARE(process()->program(), gamePath);
    runner->initializeVariables();
    QVERIFY(timer());
}

int tst_BProcessRunner::startCount() const
{
    QFile file(gameDir ? gameDir->filePath(QStringLiteral("starts")) : QString());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count('\n');
}

qint64 tst_BProcessRunner::lastGamePid() const
{
    QFile file(gameDir ? gameDir->filePath(QStringLiteral("starts")) : QString());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return lines.last().toLongLong();
}

void tst_BProcessRunner::launchedByStartUnityMonitoredFromStarted()
{
    makeRunner("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!timer()->isActive());
    QCOMPARE(process()->state(), QProcess::NotRunning);

    QSignalSpy started(process(), &QProcess::started);
    QVERIFY(started.isValid());
    // The start is not waited for, and monitoring waits for the game's started().
    bool monitoredWhileStarting = true;
    connect(process(), &QProcess::stateChanged, this,
        [this, &monitoredWhileStarting](QProcess::ProcessState state) {
            if (state == QProcess::Starting)
                monitoredWhileStarting = timer()->isActive();
        });
    runner->startUnity();
    // The launch pause does not block: the game is started from this thread's event loop.
    QCOMPARE(process()->state(), QProcess::NotRunning);

    QVERIFY(started.wait(5000));
    QVERIFY(!monitoredWhileStarting);
    QVERIFY(timer()->isActive());
    QTRY_COMPARE(startCount(), 1);
    QVERIFY(processAlive(lastGamePid()));
}

void tst_BProcessRunner::startingGameCountsAsRunning()
{
    makeRunner("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QSignalSpy started(process(), &QProcess::started);
    QVERIFY(terminate.isValid());
    QVERIFY(started.isValid());
    // A check that comes while the start is under way.
    bool checked = false;
    connect(
        process(), &QProcess::stateChanged, this, [this, &checked](QProcess::ProcessState state) {
            if (state != QProcess::Starting)
                return;
            checked = true;
            runner->monitorProcess();
        });
    runner->startUnity();
    QVERIFY(started.wait(5000));
    QVERIFY(checked);
    QCOMPARE(terminate.count(), 0);
}

void tst_BProcessRunner::endedGameEndsTheApplicationAtEveryCheck_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("logged");
    QTest::newRow("exit code 0") << QByteArray("sleep 0.3\nexit 0\n") << 0 << false
                                 << "the game has ended (exit code 0)";
    QTest::newRow("exit code 7") << QByteArray("sleep 0.3\nexit 7\n") << 7 << false
                                 << "the game has ended with exit code 7";
    QTest::newRow("crash")
        << QByteArray("sleep 0.3\nkill -SEGV $$\n") << int(SIGSEGV) << true
        << QStringLiteral("the game has ended by a crash: signal %1 (").arg(SIGSEGV);
}

void tst_BProcessRunner::endedGameEndsTheApplicationAtEveryCheck()
{
    QFETCH(QByteArray, body);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QString, logged);
    makeRunner(body);
    if (QTest::currentTestFailed())
        return;
    runner->setMonitorInterval(ShortPeriodMs);
    LogCapture log(false); // what the runner logs above debug level
    QSignalSpy ended(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QVERIFY(ended.isValid());
    // The order of the runner's two reports.
    QStringList reports;
    connect(runner.get(), &BProcessRunner::gameEnded, this, [&reports](int code, bool crash) {
        reports.append(QStringLiteral("ended %1 %2").arg(code).arg(crash));
    });
    connect(runner.get(), &BProcessRunner::terminateApplication, this,
        [&reports] { reports.append(QStringLiteral("terminate")); });
    // Taken as the game's end is signalled: a check due meanwhile may run before the wait
    // below returns.
    int reportsWhileRunning = -1;
    connect(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        [&] { reportsWhileRunning = int(reports.size()); });
    runner->startUnity();

    // About six checks pass while the game runs; none may end the application.
    QVERIFY(ended.wait(5000));
    QCOMPARE(reportsWhileRunning, 0);
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 2, 2000);
    // Until the application has ended, every further check asks again; the end itself is
    // told once, before the first request.
    QTRY_VERIFY_WITH_TIMEOUT(reports.count(QStringLiteral("terminate")) >= 4, 2000);
    QCOMPARE(reports.first(), QStringLiteral("ended %1 %2").arg(exitCode).arg(crashed));
    QCOMPARE(reports.filter(QStringLiteral("ended")).size(), 1);
    QVERIFY(timer()->isActive());
    QCOMPARE(log.count(logged), 1);
}

void tst_BProcessRunner::firstCheckComesOnePeriodAfterStart()
{
    makeRunner("exit 0\n");
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer sinceStarted;
    connect(process(), &QProcess::started, this, [&sinceStarted] { sinceStarted.start(); });
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QVERIFY(terminate.isValid());
    runner->startUnity();

    QVERIFY(terminate.wait(10000));
    const qint64 elapsed = sinceStarted.elapsed();
    qInfo("game ended at once; the first check came %lld ms after its start", elapsed);
    // The game has long ended, but nothing may look before the first full period.
    QVERIFY2(elapsed >= 1900, qPrintable(QString::number(elapsed)));
    QCOMPARE(terminate.count(), 1);
}

void tst_BProcessRunner::cleanExitAfterGameEndedStopsMonitoring()
{
    makeRunner("exit 0\n");
    if (QTest::currentTestFailed())
        return;
    runner->setMonitorInterval(ShortPeriodMs);
    QSignalSpy ended(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(ended.isValid());
    QVERIFY(terminate.isValid());
    QVERIFY(finished.isValid());
    runner->startUnity();
    QVERIFY(ended.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(terminate.count() >= 1, 2000);

    // Nothing of the game runs any more: nothing to ask, nothing to wait for.
    runner->cleanExit();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!timer()->isActive());
    const int asked = terminate.count();
    QTest::qWait(4 * ShortPeriodMs);
    QCOMPARE(terminate.count(), asked);
    QCOMPARE(startCount(), 1);
}

void tst_BProcessRunner::missingGameIsNeverMonitored()
{
    makeRunner(QByteArray()); // no program named like the game anywhere on PATH
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(process()->program(), QStringLiteral("VeltraS"));
    runner->setMonitorInterval(ShortPeriodMs);
    QSignalSpy failed(process(), &QProcess::errorOccurred);
    QSignalSpy started(process(), &QProcess::started);
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QVERIFY(failed.isValid());
    QVERIFY(started.isValid());
    QVERIFY(terminate.isValid());
    runner->startUnity();

    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().value<QProcess::ProcessError>(), QProcess::FailedToStart);
    // Several short periods: a runner that watched a game that never started would have
    // asked to end the application by now.
    QTest::qWait(6 * ShortPeriodMs);
    QCOMPARE(started.count(), 0);
    QCOMPARE(terminate.count(), 0);
    QVERIFY(!timer()->isActive());
}

void tst_BProcessRunner::cleanExitEndsWhatTheGameStarted_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("wrapperEnds");
    // A launcher script that runs the real game as its child.
    QTest::newRow("wrapper waits for its child")
        << QByteArray("sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n") << false;
    QTest::newRow("wrapper has ended, its child runs on")
        << QByteArray("sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nexit 0\n") << true;
}

void tst_BProcessRunner::cleanExitEndsWhatTheGameStarted()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, wrapperEnds);
    makeRunner(body);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy ended(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(ended.isValid());
    QVERIFY(finished.isValid());
    runner->startUnity();
    QFile childFile(gameDir->filePath(QStringLiteral("child")));
    QTRY_VERIFY(childFile.exists() && childFile.size() > 0);
    QVERIFY(childFile.open(QIODevice::ReadOnly));
    const qint64 child = childFile.readAll().trimmed().toLongLong();
    QVERIFY(processAlive(child));
    if (wrapperEnds)
        QVERIFY(ended.count() > 0 || ended.wait(5000));

    runner->cleanExit();
    QVERIFY(finished.count() == 1 || finished.wait(BProcessRunner::CloseGraceMs + 5000));
    QCOMPARE(process()->state(), QProcess::NotRunning);
    QTRY_VERIFY2(!processAlive(child), "the game's child outlived the clean exit");
}

void tst_BProcessRunner::gameThatCannotStartIsReportedOnce_data()
{
    QTest::addColumn<QString>("standsThere"); // what is at the game's place in its folder
    QTest::addColumn<GameProblem::Kind>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing anywhere") << "" << GameProblem::NotFound << "";
    QTest::newRow("a file that is not executable") << "plain" << GameProblem::NotExecutable << "";
    QTest::newRow("a folder") << "folder" << GameProblem::IsDirectory << "";
    // The system says "No such file or directory" for both, of a file that is there.
    QTest::newRow("a script whose interpreter is missing")
        << "no interpreter" << GameProblem::FailedToStart
        << "its interpreter /nonexistent/sh does not exist";
    QTest::newRow("a script with Windows line endings")
        << "crlf" << GameProblem::FailedToStart << "Windows line endings";
}

void tst_BProcessRunner::gameThatCannotStartIsReportedOnce()
{
    QFETCH(QString, standsThere);
    QFETCH(GameProblem::Kind, kind);
    QFETCH(QString, reason);
    makeRunner(QByteArray(), [&standsThere](const QString &dir) {
        const QString game = QDir(dir).filePath(QStringLiteral("VeltraS"));
        if (standsThere == QLatin1String("plain"))
            writeFile(game, "#!/bin/sh\nexec sleep 60\n", false);
        else if (standsThere == QLatin1String("folder"))
            QVERIFY(QDir(dir).mkdir(QStringLiteral("VeltraS")));
        else if (standsThere == QLatin1String("no interpreter"))
            writeFile(game, "#!/nonexistent/sh\nexit 0\n", true);
        else if (standsThere == QLatin1String("crlf"))
            writeFile(game, "#!/bin/sh\r\nexit 0\r\n", true);
    });
    if (QTest::currentTestFailed())
        return;
    const QString gamePath = gameDir->filePath(QStringLiteral("VeltraS"));
    runner->setMonitorInterval(ShortPeriodMs);

    LogCapture log(false); // what the runner logs above debug level
    QSignalSpy notStarted(runner.get(), &BProcessRunner::gameNotStarted);
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QVERIFY(notStarted.isValid());
    // The problem crosses to the controller's thread as a queued call.
    QList<GameProblem> queued;
    connect(
        runner.get(), &BProcessRunner::gameNotStarted, this,
        [&queued](const GameProblem &problem) { queued.append(problem); }, Qt::QueuedConnection);
    runner->startUnity();

    QVERIFY(notStarted.wait(5000));
    QTRY_COMPARE(queued.size(), 1);
    const GameProblem problem = notStarted.first().first().value<GameProblem>();
    QCOMPARE(problem.kind, kind);
    QCOMPARE(queued.first().kind, kind);
    QCOMPARE(problem.program, QStringLiteral("VeltraS"));
    QCOMPARE(problem.path, kind == GameProblem::NotFound ? QString() : gamePath);
    // Its own folder, then PATH in order.
    const QStringList expectedFolders { QCoreApplication::applicationDirPath(), gameDir->path(),
        QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
    QCOMPARE(problem.searched, expectedFolders);
    if (reason.isEmpty())
        QVERIFY(problem.reason.isEmpty());
    else
        QVERIFY2(problem.reason.contains(reason), qPrintable(problem.reason));

    const QStringList reports = log.matching(QStringLiteral("cannot start the game"));
    QCOMPARE(reports.size(), 1);
    const QString report = reports.first();
    if (kind == GameProblem::NotFound)
        QVERIFY2(report.contains(QStringLiteral("not found")) && report.contains(gameDir->path()),
            qPrintable(report));
    else
        QVERIFY2(report.contains(gamePath), qPrintable(report));
    QVERIFY2(report.contains(reason), qPrintable(report));

    // Several short periods: nothing reports again, and no game is watched.
    QTest::qWait(4 * ShortPeriodMs);
    QCOMPARE(notStarted.count(), 1);
    QCOMPARE(terminate.count(), 0);
    QCOMPARE(log.count(QStringLiteral("cannot start the game")), 1);
}

void tst_BProcessRunner::cleanExitAsksBeforeItKills_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<bool>("saves");
    QTest::addColumn<bool>("forced");

    QTest::newRow("ends on the request")
        << QByteArray("exec sleep 60\n") << int(BProcessRunner::CloseGraceMs) << false << false;
    QTest::newRow("saves its data and exits on the request")
        << QByteArray("trap 'echo saved > \"$(dirname \"$0\")/saved\"; exit 0' TERM\n"
                      "sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n")
        << int(BProcessRunner::CloseGraceMs) << true << false;
    // The wrapper itself ends on the request at once; the game it runs takes its time.
    QTest::newRow("a wrapper's game saves, then all are gone") << QByteArray(
        "cat > \"$(dirname \"$0\")/game.sh\" <<'GAME'\n"
        "trap 'sleep 0.3; echo saved > \"$(dirname \"$0\")/saved\"; exit 0' TERM\n"
        "sleep 60 & wait\n"
        "GAME\n"
        "sh \"$(dirname \"$0\")/game.sh\" &\necho $! > \"$(dirname \"$0\")/child\"\n"
        "wait\n") << int(BProcessRunner::CloseGraceMs) << true << false;
    QTest::newRow("ignores the request: killed after a short grace")
        << QByteArray("trap '' TERM\nsleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n")
        << 300 << false << true;
    QTest::newRow("ignores the request: killed after the product's grace")
        << QByteArray("trap '' TERM\nsleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n")
        << int(BProcessRunner::CloseGraceMs) << false << true;
}

void tst_BProcessRunner::cleanExitAsksBeforeItKills()
{
    QFETCH(QByteArray, body);
    QFETCH(int, graceMs);
    QFETCH(bool, saves);
    QFETCH(bool, forced);
    makeRunner(body);
    if (QTest::currentTestFailed())
        return;
    runner->setCloseGrace(graceMs);
    QSignalSpy started(process(), &QProcess::started);
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(started.isValid());
    QVERIFY(finished.isValid());
    runner->startUnity();
    QVERIFY(started.wait(5000));
    QTRY_COMPARE(startCount(), 1);
    const qint64 pid = lastGamePid();
    QFile childFile(gameDir->filePath(QStringLiteral("child")));
    const bool hasChild = body.contains("/child");
    if (hasChild)
        QTRY_VERIFY(childFile.exists() && childFile.size() > 0);
    qint64 child = -1;
    if (hasChild) {
        QVERIFY(childFile.open(QIODevice::ReadOnly));
        child = childFile.readAll().trimmed().toLongLong();
        QVERIFY(processAlive(child));
    }
    // The shell sets its trap right after it has written its pid down.
    if (forced || saves)
        QTRY_VERIFY(hasChild && processAlive(child));

    LogCapture log(false); // what the runner logs above debug level
    QElapsedTimer clock;
    clock.start();
    runner->cleanExit();
    if (forced) {
        // The request does not block: this thread's events are served while the game has
        // its time.
        bool served = false;
        QTimer::singleShot(0, this, [&served] { served = true; });
        QTRY_VERIFY(served);
        QCOMPARE(finished.count(), 0);
    }
    QVERIFY(finished.count() == 1 || finished.wait(graceMs + 5000));
    const qint64 elapsed = clock.elapsed();
    qInfo("orderly end of the game: %lld ms (grace %d ms)", elapsed, graceMs);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(process()->state(), QProcess::NotRunning);
    QVERIFY(!processAlive(pid));
    if (hasChild)
        QTRY_VERIFY2(!processAlive(child), "the game's child outlived the end");

    QCOMPARE(log.count(QStringLiteral("asking the game to end")), 1);
    QCOMPARE(log.count(QStringLiteral("killing game")), forced ? 1 : 0);
    // Never killed before its time.
    if (forced)
        QVERIFY2(elapsed >= graceMs, qPrintable(QString::number(elapsed)));
    QFile savedFile(gameDir->filePath(QStringLiteral("saved")));
    QCOMPARE(savedFile.exists(), saves);
    if (saves) {
        QVERIFY(savedFile.open(QIODevice::ReadOnly));
        QCOMPARE(savedFile.readAll(), QByteArray("saved\n"));
    }
}

void tst_BProcessRunner::endInTheRunnerThreadWaitsOnNoCheck()
{
    makeRunner("trap 'exit 0' TERM\nsleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
    if (QTest::currentTestFailed())
        return;
    // The next check of the game an hour away: an end that waited for one would not come.
    runner->setMonitorInterval(60 * 60 * 1000);
    QThread thread;
    runner->moveToThread(&thread);
    connect(runner.get(), &BProcessRunner::finished, &thread, &QThread::quit, Qt::DirectConnection);
    thread.start();
    QVERIFY(QMetaObject::invokeMethod(runner.get(), "startUnity", Qt::QueuedConnection));
    QFile childFile(gameDir->filePath(QStringLiteral("child")));
    QTRY_VERIFY(childFile.exists() && childFile.size() > 0);
    const qint64 pid = lastGamePid();

    LogCapture log(false); // what the runner logs above debug level
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QMetaObject::invokeMethod(runner.get(), "cleanExit", Qt::QueuedConnection));
    // As the controller's destructor does: this thread blocks and serves nothing meanwhile.
    const bool ended = thread.wait(BProcessRunner::CloseGraceMs + 5000);
    qInfo("the runner thread ended %lld ms after the queued clean exit", clock.elapsed());
    QVERIFY(ended);
    QVERIFY(!processAlive(pid));
    // Ended by the game's own end, not by the grace.
    QCOMPARE(log.count(QStringLiteral("ms after the request")), 1);
    QCOMPARE(log.count(QStringLiteral("killing game")), 0);
}

void tst_BProcessRunner::endWhileStartingAsksOnceStarted_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("the start fails") << QByteArray(); // no game anywhere
    QTest::newRow("the game starts") << QByteArray("exec sleep 60\n");
}

// Between fork and exec the child still has this program's signal handlers, so a request
// then would reach the wrong program.
void tst_BProcessRunner::endWhileStartingAsksOnceStarted()
{
    QFETCH(QByteArray, body);
    makeRunner(body);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(finished.isValid());
    LogCapture log(false); // what the runner logs above debug level
    // The end is asked while the start is under way.
    bool asked = false;
    connect(process(), &QProcess::stateChanged, this, [this, &asked](QProcess::ProcessState state) {
        if (state != QProcess::Starting || asked)
            return;
        asked = true;
        runner->cleanExit();
    });
    runner->startUnity();
    QVERIFY(finished.wait(BProcessRunner::CloseGraceMs + 5000));
    QVERIFY(asked);
    QCOMPARE(process()->state(), QProcess::NotRunning);
    // Over once the start had failed, or once the started game took the request; not after
    // the grace.
    QCOMPARE(log.count(QStringLiteral("killing game")), 0);
    QCOMPARE(log.count(QStringLiteral("ms after the request")), 1);
    if (!body.isNull())
        QVERIFY(!processAlive(lastGamePid()));
}

// The bridge has nothing to say on the game's standard input: a game that reads it must get
// end-of-file at once, not wait on a pipe that stays open for the whole run.
void tst_BProcessRunner::gameReadingItsInputGetsEndOfFile()
{
    makeRunner("here=$(dirname \"$0\")\n"
               "readlink /proc/$$/fd/0 > \"$here/stdin-was\"\n"
               "cat > \"$here/stdin-gave\"\n"
               "exit 4\n");
    if (QTest::currentTestFailed())
        return;
    QSignalSpy ended(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QVERIFY(ended.isValid());
    runner->startUnity();

    QVERIFY2(ended.wait(10000), "the game still waits on its standard input");
    QCOMPARE(ended.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    QCOMPARE(ended.first().at(0).toInt(), 4);
    QFile was(gameDir->filePath(QStringLiteral("stdin-was")));
    QVERIFY(was.open(QIODevice::ReadOnly));
    QCOMPARE(was.readAll().trimmed(), QFile::encodeName(QProcess::nullDevice()));
    QFile gave(gameDir->filePath(QStringLiteral("stdin-gave")));
    QVERIFY(gave.open(QIODevice::ReadOnly));
    QCOMPARE(gave.size(), qint64(0));
}

void tst_BProcessRunner::endBeforeTheLaunchStartsNoGame_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("clean exit in the caller's thread") << "here";
    // As the controller runs it: the launch and the end come as queued calls.
    QTest::newRow("clean exit in the runner's own thread") << "thread";
    // A signal or the window's close ends the application's event loop first; the clean
    // exit comes only after the window and the controller are gone.
    QTest::newRow("the application's event loop ends") << "loop";
}

// An end asked during the pause before the launch: the game never starts, not even briefly.
void tst_BProcessRunner::endBeforeTheLaunchStartsNoGame()
{
    QFETCH(QString, how);
    makeRunner("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QSignalSpy stateChanged(process(), &QProcess::stateChanged);
    QVERIFY(finished.isValid());
    QVERIFY(stateChanged.isValid());
    LogCapture log(false); // what the runner logs above debug level
    QThread thread;
    if (how == QLatin1String("thread")) {
        runner->moveToThread(&thread);
        connect(
            runner.get(), &BProcessRunner::finished, &thread, &QThread::quit, Qt::DirectConnection);
        thread.start();
        QVERIFY(QMetaObject::invokeMethod(runner.get(), "startUnity", Qt::QueuedConnection));
        QVERIFY(QMetaObject::invokeMethod(runner.get(), "cleanExit", Qt::QueuedConnection));
        QVERIFY(thread.wait(5000));
        runner->moveToThread(QThread::currentThread());
        QCOMPARE(finished.count(), 1);
    } else if (how == QLatin1String("loop")) {
        runner->startUnity();
        // Ended by the first event it serves, long before the launch pause is over.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    } else {
        runner->startUnity();
        runner->cleanExit();
        QCOMPARE(finished.count(), 1);
    }
    // Well past the launch pause: nothing is started later either.
    QTest::qWait(4 * ShortPeriodMs);
    QCOMPARE(stateChanged.count(), 0);
    QCOMPARE(startCount(), 0);
    QCOMPARE(log.count(QStringLiteral("the game is not started")), 1);
    QCOMPARE(log.count(QStringLiteral("starting game")), 0);
    if (how == QLatin1String("loop")) {
        // The clean exit that follows has nothing to end.
        runner->cleanExit();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(log.count(QStringLiteral("the game is not started")), 1);
    }
}

// A game that keeps its files beside itself finds them, wherever the bridge was started.
void tst_BProcessRunner::gameRunsInItsOwnFolder()
{
    makeRunner("pwd -P > \"$(dirname \"$0\")/cwd\"\nexec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    QSignalSpy started(process(), &QProcess::started);
    QVERIFY(started.isValid());
    runner->startUnity();
    const bool gameStarted = started.wait(5000);
    QDir::setCurrent(before);
    QVERIFY(gameStarted);
    QFile cwd(gameDir->filePath(QStringLiteral("cwd")));
    QTRY_VERIFY(cwd.size() > 0);
    QVERIFY(cwd.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(cwd.readAll().trimmed()),
        QFileInfo(gameDir->path()).canonicalFilePath());
}

void tst_BProcessRunner::startLineNamesWhatIsStarted_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("the game found") << QByteArray("exec sleep 60\n");
    QTest::newRow("no game anywhere") << QByteArray();
}

void tst_BProcessRunner::startLineNamesWhatIsStarted()
{
    QFETCH(QByteArray, body);
    makeRunner(body);
    if (QTest::currentTestFailed())
        return;
    LogCapture log(false); // what the runner logs above debug level
    QSignalSpy stateChanged(process(), &QProcess::stateChanged);
    QVERIFY(stateChanged.isValid());
    runner->startUnity();
    QTRY_COMPARE(log.count(QStringLiteral("starting game")), 1);
    const QString line = log.matching(QStringLiteral("starting game")).first();
    const QString gamePath = gameDir->filePath(QStringLiteral("VeltraS"));
    if (body.isNull()) {
        // What was looked for and where, in order; no path that does not exist.
        QCOMPARE(line,
            QStringLiteral("starting game VeltraS: no program of that name in %1, then %2, then "
                           "/usr/bin, then /bin")
                .arg(QCoreApplication::applicationDirPath(), gameDir->path()));
    } else {
        QCOMPARE(line, QStringLiteral("starting game %1 in %2").arg(gamePath, gameDir->path()));
        QTRY_COMPARE(startCount(), 1);
    }
}

void tst_BProcessRunner::gamePortHeldBeforeTheLaunch_data()
{
    QTest::addColumn<bool>("byTheGame"); // else by this test, a program of another name
    QTest::newRow("an earlier copy of the game holds it") << true;
    QTest::newRow("another program holds it") << false;
}

// A game left running (by a bridge that was killed) keeps the game's port: a new copy could
// not receive anything. It is named, and no second copy is started beside it.
void tst_BProcessRunner::gamePortHeldBeforeTheLaunch()
{
    QFETCH(bool, byTheGame);
    // A game written in Python: the system names the interpreter, then the script.
    makeRunner(QByteArray(), [](const QString &dir) {
        writeFile(QDir(dir).filePath(QStringLiteral("VeltraS")),
            "#!/usr/bin/env python3\n"
            "import os, socket, sys, time\n"
            "open(os.path.join(os.path.dirname(sys.argv[0]), 'starts'), 'a').write('%d\\n' % "
            "os.getpid())\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.bind(('127.0.0.1', int(os.environ['GAME_PORT'])))\n"
            "open(os.path.join(os.path.dirname(sys.argv[0]), 'bound'), 'w').write('yes')\n"
            "time.sleep(60)\n",
            true);
    });
    if (QTest::currentTestFailed())
        return;
    const QString gamePath = gameDir->filePath(QStringLiteral("VeltraS"));
    QCOMPARE(process()->program(), gamePath);
    qputenv("GAME_PORT", QByteArray::number(gamePort));

    QProcess earlier;
    QUdpSocket holder;
    qint64 holderPid = 0;
    if (byTheGame) {
        earlier.start(gamePath, QStringList());
        QVERIFY(earlier.waitForStarted(5000));
        holderPid = earlier.processId();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gameDir->filePath(QStringLiteral("bound"))), 10000);
        QFile::remove(gameDir->filePath(QStringLiteral("bound")));
    } else {
        QVERIFY(holder.bind(QHostAddress::LocalHost, gamePort, QAbstractSocket::DontShareAddress));
        holderPid = QCoreApplication::applicationPid();
    }
    const int startsBefore = startCount();

    LogCapture log(false); // what the runner logs above debug level
    QSignalSpy notStarted(runner.get(), &BProcessRunner::gameNotStarted);
    QSignalSpy started(process(), &QProcess::started);
    QVERIFY(notStarted.isValid());
    QVERIFY(started.isValid());
    runner->startUnity();
    if (byTheGame) {
        QVERIFY(notStarted.wait(5000));
        const GameProblem problem = notStarted.first().first().value<GameProblem>();
        QCOMPARE(problem.kind, GameProblem::PortHeld);
        QCOMPARE(problem.program, QStringLiteral("VeltraS"));
        QCOMPARE(problem.port, gamePort);
        QCOMPARE(problem.holderPid, holderPid);
        // The interpreter runs the script.
        QVERIFY2(QFileInfo(problem.path).fileName().startsWith(QStringLiteral("python3")),
            qPrintable(problem.path));
        const QStringList lines = log.matching(QStringLiteral("cannot start the game"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(
                     QStringLiteral("still holds its port 127.0.0.1:%1").arg(gamePort))
                && lines.first().contains(QStringLiteral("pid %1 (").arg(holderPid)),
            qPrintable(lines.first()));
        QTest::qWait(4 * ShortPeriodMs);
        QCOMPARE(started.count(), 0);
        QCOMPARE(startCount(), startsBefore);
        QCOMPARE(process()->state(), QProcess::NotRunning);
        earlier.kill();
        earlier.waitForFinished(5000);
    } else {
        // The game may still get the port (the holder may be gone by then): it is started.
        QVERIFY(started.wait(5000));
        QCOMPARE(notStarted.count(), 0);
        const QStringList lines = log.matching(QStringLiteral("is held by"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("pid %1 (").arg(holderPid))
                && lines.first().contains(QStringLiteral("starting the game all the same")),
            qPrintable(lines.first()));
    }
    qunsetenv("GAME_PORT");
}

QTEST_MAIN(tst_BProcessRunner)
#include "tst_bprocessrunner.moc"
