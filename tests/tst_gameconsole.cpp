#include "bprocessrunner.h"
#include "logcapture.h"
#include "loopbackport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <windows.h>

// The runner on Windows with a console game, a program without a window to close: the game
// runs in its own folder, is ended by force once the grace has passed, and ends with the
// bridge's job when the bridge itself is killed.
class tst_GameConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void consoleGameRunsInItsFolderAndIsEndedAfterTheGrace();
    void killedBridgeTakesItsGameAlong();

private:
    // A runner whose game is the probe, copied into gameDir as VeltraS.exe.
    std::unique_ptr<BProcessRunner> makeRunner();
    QString gameFile(const QString &name) const { return gameDir->filePath(name); }

    std::unique_ptr<QTemporaryDir> gameDir;
    std::unique_ptr<LogCapture> log;
    QByteArray originalPath;
};

namespace {

// Shorter than the product's: a console game takes no request, so the whole grace is waited.
constexpr int TestGraceMs = 300;
// The argument that makes this program the bridge for killedBridgeTakesItsGameAlong.
const char HoldGameArgument[] = "--hold-game";

// What the probe wrote: UTF-16, as Windows' own text.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    return QString::fromWCharArray(
        reinterpret_cast<const wchar_t *>(bytes.constData()), bytes.size() / int(sizeof(wchar_t)));
}

} // namespace

void tst_GameConsole::initTestCase()
{
    log = std::make_unique<LogCapture>();
    originalPath = qgetenv("PATH");
}

void tst_GameConsole::init()
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/gameprobe.exe"),
        gameFile(QStringLiteral("VeltraS.exe"))));
    // The bridge looks on PATH once its own folder has no game.
    qputenv("PATH", QDir::toNativeSeparators(gameDir->path()).toLocal8Bit() + ';' + originalPath);
    log->clear();
}

void tst_GameConsole::cleanup()
{
    qputenv("PATH", originalPath);
    const DWORD pid = readText(gameFile(QStringLiteral("pid"))).toULong();
    if (pid) {
        if (HANDLE game = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(game, 1);
            CloseHandle(game);
        }
    }
    gameDir.reset();
}

std::unique_ptr<BProcessRunner> tst_GameConsole::makeRunner()
{
    auto runner = std::make_unique<BProcessRunner>();
    runner->setGamePort(loopbackport::unusedUdpPort());
    runner->initializeVariables();
    return runner;
}

void tst_GameConsole::consoleGameRunsInItsFolderAndIsEndedAfterTheGrace()
{
    auto runner = makeRunner();
    runner->setCloseGrace(TestGraceMs);
    auto *process = runner->findChild<QProcess *>(QStringLiteral("game"));
    QVERIFY(process);
    QCOMPARE(QDir::cleanPath(process->program()).toLower(),
        QDir::cleanPath(gameFile(QStringLiteral("VeltraS.exe"))).toLower());

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    QSignalSpy started(process, &QProcess::started);
    QVERIFY(started.isValid());
    runner->startUnity();
    const bool gameStarted = started.wait(10000);
    QDir::setCurrent(before);
    QVERIFY(gameStarted);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gameFile(QStringLiteral("ready"))), 10000);
    // A game that keeps its files beside itself finds them.
    QCOMPARE(QDir::fromNativeSeparators(readText(gameFile(QStringLiteral("cwd")))).toLower(),
        QDir::fromNativeSeparators(gameDir->path()).toLower());
    QCOMPARE(log->count(QStringLiteral("starting game %1 in %2")
                            .arg(QDir::toNativeSeparators(gameFile(QStringLiteral("VeltraS.exe"))),
                                QDir::toNativeSeparators(gameDir->path()))),
        1);

    QSignalSpy finished(runner.get(), &BProcessRunner::finished);
    QVERIFY(finished.isValid());
    runner->cleanExit();
    QVERIFY(finished.count() == 1 || finished.wait(TestGraceMs + 10000));
    // The close request goes to windows; a console program has none and is ended by force.
    QCOMPARE(log->count(QStringLiteral("killing game")), 1);
    QVERIFY(!QFile::exists(gameFile(QStringLiteral("saved"))));
    QCOMPARE(process->state(), QProcess::NotRunning);
}

// The bridge ended outright (TerminateProcess, as a crash or the task manager ends it): its
// job's last handle closes, and the system ends the game with it.
void tst_GameConsole::killedBridgeTakesItsGameAlong()
{
    QProcess bridge;
    bridge.setProgram(QCoreApplication::applicationFilePath());
    bridge.setArguments({ QString::fromLatin1(HoldGameArgument) });
    bridge.setProcessChannelMode(QProcess::ForwardedChannels);
    bridge.start();
    QVERIFY(bridge.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gameFile(QStringLiteral("ready"))), 15000);
    const DWORD pid = readText(gameFile(QStringLiteral("pid"))).toULong();
    QVERIFY(pid != 0);
    HANDLE game = OpenProcess(SYNCHRONIZE, FALSE, pid);
    QVERIFY(game);
    QCOMPARE(WaitForSingleObject(game, 0), DWORD(WAIT_TIMEOUT));

    bridge.kill();
    QVERIFY(bridge.waitForFinished(10000));
    const DWORD waited = WaitForSingleObject(game, 10000);
    CloseHandle(game);
    QVERIFY2(waited == WAIT_OBJECT_0, "the game runs on after its bridge was killed");
    QVERIFY(!QFile::exists(gameFile(QStringLiteral("saved"))));
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], HoldGameArgument) == 0) {
        // The bridge's part: start the game and hold it until killed.
        QCoreApplication app(argc, argv);
        BProcessRunner runner;
        runner.setGamePort(loopbackport::unusedUdpPort());
        runner.initializeVariables();
        runner.startUnity();
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    tst_GameConsole test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gameconsole.moc"
