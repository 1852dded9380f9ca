#include "bmainwindow.h"
#include "commandline.h"
#include "listedreceiver.h"
#include "logcapture.h"
#include "ptypair.h"
#include "signalwatcher.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// Every way out of a run with a receiver and a game: the receiver is told to stop, its port
// is closed, the game is gone and no thread outlives its object.
class tst_Shutdown : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowClosedWhileTheGameRuns();
    void gameEndsTheRun();
    void terminationSignal_data();
    void terminationSignal();
    void windowClosedWhileTheReceiverIsAway_data();
    void windowClosedWhileTheReceiverIsAway();

private:
    void writeStub(const QByteArray &body);
    // The receiver on the pty, listed by ports (by default, the pty alone).
    void startRun(PortLister ports = {});
    qint64 gamePid() const;
    void finishRunAndCheck();

    std::unique_ptr<QTemporaryDir> stubDir;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<BMainWindow> window;
    QByteArray originalPath;
    std::unique_ptr<LogCapture> log;
};

namespace {

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

void tst_Shutdown::initTestCase()
{
    log = std::make_unique<LogCapture>();
    originalPath = qgetenv("PATH");
}

void tst_Shutdown::init()
{
    log->clear();
    stubDir = std::make_unique<QTemporaryDir>();
    pty = std::make_unique<PtyPair>();
    QVERIFY(stubDir->isValid());
    QVERIFY(pty->isValid());
    // The runner looks the game up on PATH once the bridge's own directory has none.
    qputenv("PATH", stubDir->path().toLocal8Bit() + ':' + originalPath);
}

void tst_Shutdown::cleanup()
{
    window.reset();
    qputenv("PATH", originalPath);
    const qint64 pid = gamePid();
    if (processAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
}

void tst_Shutdown::writeStub(const QByteArray &body)
{
    QFile stub(stubDir->filePath(QStringLiteral("VeltraS")));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\necho $$ > \"" + stubDir->filePath("pid").toLocal8Bit() + "\"\n" + body);
    stub.close();
    stub.setPermissions(stub.permissions() | QFile::ExeOwner);
}

qint64 tst_Shutdown::gamePid() const
{
    if (!stubDir)
        return -1;
    QFile file(stubDir->filePath(QStringLiteral("pid")));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toLongLong();
}

void tst_Shutdown::startRun(PortLister ports)
{
    if (!ports) {
        const PortDescription port = listedreceiver::at(pty->slavePath());
        ports = [port] { return QList<PortDescription> { port }; };
    }
    window = std::make_unique<BMainWindow>(std::move(ports));
    window->show();

    auto *status = window->findChild<QLabel *>(QStringLiteral("RecieverStatus_lbl"));
    QVERIFY(status);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Acquring data - UART"), 5000);
    QCOMPARE(pty->readAtLeast(1, 2000), QByteArray("S"));
    QTRY_VERIFY_WITH_TIMEOUT(processAlive(gamePid()), 5000);
}

void tst_Shutdown::finishRunAndCheck()
{
    const qint64 pid = gamePid();
    window.reset(); // what main() does once the event loop has returned
    QVERIFY2(pty->readAvailable(1000).contains('P'), "the receiver was not told to stop");
    QVERIFY(log->saw(QStringLiteral("closed")));
    QVERIFY(!log->saw(QStringLiteral("Destroyed while thread")));
    QVERIFY2(!processAlive(pid), "the game outlived the bridge");
}

void tst_Shutdown::windowClosedWhileTheGameRuns()
{
    writeStub("exec sleep 60\n");
    startRun();
    if (QTest::currentTestFailed())
        return;
    window->close();
    finishRunAndCheck();
}

void tst_Shutdown::gameEndsTheRun()
{
    // The game runs until told to end, then fails (with a code of its own, not the bridge's).
    writeStub("while [ ! -e \"$(dirname \"$0\")/quit\" ]; do sleep 0.02; done\nexit 7\n");
    startRun();
    if (QTest::currentTestFailed())
        return;
    QFile quit(stubDir->filePath(QStringLiteral("quit")));
    QVERIFY(quit.open(QIODevice::WriteOnly));
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(15000);
    // The runner notices the ended game at its next check and ends the event loop; a game
    // that failed makes the run fail.
    QCOMPARE(QCoreApplication::exec(), int(commandline::ExitGameError));
    QVERIFY(log->saw(QStringLiteral("game has ended")));
    finishRunAndCheck();
}

void tst_Shutdown::terminationSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP: the terminal closed") << int(SIGHUP);
}

void tst_Shutdown::terminationSignal()
{
    QFETCH(int, signalNumber);
    writeStub("exec sleep 60\n");
    SignalWatcher watcher;
    QVERIFY(watcher.isWatching());
    QSignalSpy received(&watcher, &SignalWatcher::signalReceived);
    connect(&watcher, &SignalWatcher::signalReceived, qApp, [] { QCoreApplication::quit(); });
    startRun();
    if (QTest::currentTestFailed())
        return;
    // Raised once the event loop runs.
    QTimer::singleShot(0, qApp, [signalNumber] { ::raise(signalNumber); });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(15000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signalNumber);
    finishRunAndCheck();
}

void tst_Shutdown::windowClosedWhileTheReceiverIsAway_data()
{
    QTest::addColumn<bool>("listedAgain"); // the port is back, but does not open
    QTest::addColumn<QString>("statusText");
    QTest::newRow("receiver away") << false << "No receiver";
    QTest::newRow("port listed, nothing behind it") << true << "No receiver";
}

void tst_Shutdown::windowClosedWhileTheReceiverIsAway()
{
    QFETCH(bool, listedAgain);
    QFETCH(QString, statusText);
    writeStub("exec sleep 60\n");
    // What discovery lists: the pty until it goes, then nothing or a port that is not there.
    auto listed = std::make_shared<QList<PortDescription>>();
    *listed = { listedreceiver::at(pty->slavePath()) };
    // Listing ports can take tens of milliseconds: never in the acquisition thread.
    auto looks = std::make_shared<int>(0);
    auto looksElsewhere = std::make_shared<int>(0);
    startRun([listed, looks, looksElsewhere] {
        ++*(QThread::currentThread() == qApp->thread() ? looks : looksElsewhere);
        return *listed;
    });
    if (QTest::currentTestFailed())
        return;
    auto *status = window->findChild<QLabel *>(QStringLiteral("RecieverStatus_lbl"));
    *listed = {};
    if (listedAgain)
        *listed = { listedreceiver::at(stubDir->filePath(QStringLiteral("ttyUSB0"))) };
    pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(log->saw(QStringLiteral("receiver lost on")), 5000);
    // Past a look or two for the receiver, so that closing meets the recovery under way.
    const int looksAtLoss = *looks;
    QTRY_VERIFY_WITH_TIMEOUT(*looks >= qMax(2, looksAtLoss + 1), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), statusText, 2000);
    QCOMPARE(*looksElsewhere, 0);

    const qint64 pid = gamePid();
    QElapsedTimer clock;
    clock.start();
    window->close();
    window.reset();
    qInfo("window closed while the receiver was away: the run ended in %lld ms", clock.elapsed());
    // Nothing to stop on a port that is not open: no wait on it.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!log->saw(QStringLiteral("Destroyed while thread")));
    QVERIFY(!log->saw(QStringLiteral("did not end")));
    QVERIFY2(!processAlive(pid), "the game outlived the bridge");
}

QTEST_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"
