#include "bmainwindow.h"
#include "ptypair.h"
#include "signalwatcher.h"

#include <QLabel>
#include <QMutex>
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

private:
    void writeStub(const QByteArray &body);
    void startRun();
    qint64 gamePid() const;
    void finishRunAndCheck();

    std::unique_ptr<QTemporaryDir> stubDir;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<BMainWindow> window;
    QByteArray originalPath;
};

namespace {

QMutex messagesLock;
QStringList messages;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker locker(&messagesLock);
        messages.append(text);
    }
    previousHandler(type, context, text);
}

bool sawMessage(const QString &fragment)
{
    QMutexLocker locker(&messagesLock);
    for (const QString &m : qAsConst(messages)) {
        if (m.contains(fragment))
            return true;
    }
    return false;
}

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

void tst_Shutdown::initTestCase()
{
    previousHandler = qInstallMessageHandler(recordMessage);
    originalPath = qgetenv("PATH");
}

void tst_Shutdown::init()
{
    QMutexLocker locker(&messagesLock);
    messages.clear();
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

void tst_Shutdown::startRun()
{
    PortDescription port;
    port.portName = pty->slavePath();
    port.systemLocation = pty->slavePath();
    port.hasVendorIdentifier = port.hasProductIdentifier = true;
    port.vendorIdentifier = 1027;
    port.productIdentifier = 30634;
    window = std::make_unique<BMainWindow>([port] { return QList<PortDescription> { port }; });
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
    QVERIFY(sawMessage(QStringLiteral("closed")));
    QVERIFY(!sawMessage(QStringLiteral("Destroyed while thread")));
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
    writeStub("sleep 0.3\nexit 3\n");
    startRun();
    if (QTest::currentTestFailed())
        return;
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(15000);
    // The runner notices the ended game at its next check and ends the event loop.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(sawMessage(QStringLiteral("game has ended")));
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
    QTimer::singleShot(100, qApp, [signalNumber] { ::raise(signalNumber); });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(15000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toInt(), signalNumber);
    finishRunAndCheck();
}

QTEST_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"
