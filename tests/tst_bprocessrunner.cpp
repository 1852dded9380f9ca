#include "bprocessrunner.h"
#include "gameprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// The runner on its own, in the test's thread, with a shell script on PATH as the game.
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
    void cleanExitKillsRunningGame();
    void cleanExitAfterGameEndedStopsMonitoring();
    void startAndKillByName();
    void missingGameIsNeverMonitored();
    void cleanExitEndsWhatTheGameStarted_data();
    void cleanExitEndsWhatTheGameStarted();
    void gameThatCannotStartIsReportedOnce_data();
    void gameThatCannotStartIsReportedOnce();

private:
    // A runner whose game is the given script body; PATH is set before the runner looks.
    void makeRunner(const QByteArray &body);
    int startCount() const;
    qint64 lastGamePid() const;
    QProcess *process() const { return runner->process; }
    QTimer *timer() const { return runner->monitorTimer; }

    QByteArray originalPath;
    std::unique_ptr<QTemporaryDir> gameDir;
    std::unique_ptr<BProcessRunner> runner;
};

namespace {

constexpr int ShortPeriodMs = 50;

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

void tst_BProcessRunner::initTestCase()
{
    originalPath = qgetenv("PATH");
}

void tst_BProcessRunner::cleanup()
{
    const qint64 pid = lastGamePid();
    if (runner) {
        runner->killProcess();
        runner.reset();
    }
    if (processAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
    gameDir.reset();
    qputenv("PATH", originalPath);
}

void tst_BProcessRunner::makeRunner(const QByteArray &body)
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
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
    runner->startUnity();
    // The start is not waited for, and monitoring waits for the game's started().
    QCOMPARE(process()->state(), QProcess::Starting);
    QVERIFY(!timer()->isActive());

    QVERIFY(started.wait(5000));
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
    QVERIFY(terminate.isValid());
    runner->startUnity();
    QCOMPARE(process()->state(), QProcess::Starting);
    runner->monitorProcess();
    QCOMPARE(terminate.count(), 0);
}

void tst_BProcessRunner::endedGameEndsTheApplicationAtEveryCheck_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("exit code 0") << QByteArray("sleep 0.3\nexit 0\n");
    QTest::newRow("exit code 3") << QByteArray("sleep 0.3\nexit 3\n");
    QTest::newRow("crash") << QByteArray("sleep 0.3\nkill -SEGV $$\n");
}

void tst_BProcessRunner::endedGameEndsTheApplicationAtEveryCheck()
{
    QFETCH(QByteArray, body);
    makeRunner(body);
    if (QTest::currentTestFailed())
        return;
    runner->monitorIntervalMs = ShortPeriodMs;
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QSignalSpy ended(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QVERIFY(terminate.isValid());
    QVERIFY(ended.isValid());
    runner->startUnity();

    // About six checks pass while the game runs; none may end the application.
    QVERIFY(ended.wait(5000));
    QCOMPARE(terminate.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(terminate.count() >= 1, 2000);
    // Until the application has ended, every further check asks again.
    QTRY_VERIFY_WITH_TIMEOUT(terminate.count() >= 4, 2000);
    QVERIFY(timer()->isActive());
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

void tst_BProcessRunner::cleanExitKillsRunningGame()
{
    makeRunner("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    QSignalSpy started(process(), &QProcess::started);
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(started.isValid());
    QVERIFY(finished.isValid());
    runner->startUnity();
    QVERIFY(started.wait(5000));
    QTRY_COMPARE(startCount(), 1);
    const qint64 pid = lastGamePid();
    QVERIFY(processAlive(pid));

    QElapsedTimer clock;
    clock.start();
    runner->cleanExit();
    qInfo("cleanExit with a running game took %lld ms", clock.elapsed());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(process()->state(), QProcess::NotRunning);
    QVERIFY(!processAlive(pid));
    QVERIFY(!timer()->isActive());
}

void tst_BProcessRunner::cleanExitAfterGameEndedStopsMonitoring()
{
    makeRunner("exit 0\n");
    if (QTest::currentTestFailed())
        return;
    runner->monitorIntervalMs = ShortPeriodMs;
    QSignalSpy ended(process(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    QSignalSpy terminate(runner.get(), &BProcessRunner::terminateApplication);
    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(ended.isValid());
    QVERIFY(terminate.isValid());
    QVERIFY(finished.isValid());
    runner->startUnity();
    QVERIFY(ended.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(terminate.count() >= 1, 2000);

    runner->cleanExit();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!timer()->isActive());
    const int asked = terminate.count();
    QTest::qWait(4 * ShortPeriodMs);
    QCOMPARE(terminate.count(), asked);
    QCOMPARE(startCount(), 1);
}

void tst_BProcessRunner::startAndKillByName()
{
    makeRunner("exec sleep 60\n");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QMetaObject::invokeMethod(runner.get(), "startProcess"));
    // startProcess waits for the start itself.
    QCOMPARE(process()->state(), QProcess::Running);
    QTRY_COMPARE(startCount(), 1);
    const qint64 pid = lastGamePid();
    QVERIFY(processAlive(pid));

    QVERIFY(QMetaObject::invokeMethod(runner.get(), "killProcess"));
    QCOMPARE(process()->state(), QProcess::NotRunning);
    QVERIFY(!processAlive(pid));
}

void tst_BProcessRunner::missingGameIsNeverMonitored()
{
    makeRunner(QByteArray()); // no program named like the game anywhere on PATH
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(process()->program(), QStringLiteral("VeltraS"));
    runner->monitorIntervalMs = ShortPeriodMs;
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
    QVERIFY(ended.isValid());
    runner->startUnity();
    QFile childFile(gameDir->filePath(QStringLiteral("child")));
    QTRY_VERIFY(childFile.exists() && childFile.size() > 0);
    QVERIFY(childFile.open(QIODevice::ReadOnly));
    const qint64 child = childFile.readAll().trimmed().toLongLong();
    QVERIFY(processAlive(child));
    if (wrapperEnds)
        QVERIFY(ended.count() > 0 || ended.wait(5000));

    runner->cleanExit();
    QCOMPARE(process()->state(), QProcess::NotRunning);
    QTRY_VERIFY2(!processAlive(child), "the game's child outlived the clean exit");
}

void tst_BProcessRunner::gameThatCannotStartIsReportedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    QTest::newRow("not executable") << "plain"
                                    << "Permission denied";
    QTest::newRow("a directory") << "directory"
                                 << "Permission denied";
}

namespace {
QStringList *capturedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (capturedWarnings && type == QtWarningMsg)
        capturedWarnings->append(message);
    previousHandler(type, context, message);
}
} // namespace

void tst_BProcessRunner::gameThatCannotStartIsReportedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    makeRunner(QByteArray());
    if (QTest::currentTestFailed())
        return;
    QString program = gameDir->filePath(QStringLiteral("VeltraS"));
    if (kind == QLatin1String("plain")) {
        QFile plain(program);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\nexec sleep 60\n");
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(gameDir->path()).mkdir(QStringLiteral("VeltraS")));
    }
    process()->setProgram(program);

    QStringList warnings;
    capturedWarnings = &warnings;
    previousHandler = qInstallMessageHandler(captureWarnings);
    QSignalSpy failed(process(), &QProcess::errorOccurred);
    runner->startUnity();
    const bool failedToStart = failed.wait(5000);
    QTest::qWait(50);
    qInstallMessageHandler(previousHandler);
    capturedWarnings = nullptr;

    QVERIFY(failedToStart);
    const QStringList reports = warnings.filter(QStringLiteral("cannot start the game"));
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains(program), qPrintable(reports.first()));
    QVERIFY2(reports.first().contains(reason), qPrintable(reports.first()));
}

QTEST_MAIN(tst_BProcessRunner)
#include "tst_bprocessrunner.moc"
