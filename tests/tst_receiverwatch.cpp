#include "bappcontroller.h"
#include "bmainwindow.h"
#include "listedreceiver.h"
#include "logcapture.h"
#include "ptypair.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

// The receiver pulled and plugged in again behind a port named on the command line whose
// name stays listed while its device is gone, as Windows keeps listing a COM port: the real
// window, controller and acquisition worker, the receiver on a pseudo-terminal behind a
// link that goes and comes back.
class tst_ReceiverWatch : public QObject
{
    Q_OBJECT
private slots:
    void namedPortListedWhileItsDeviceIsGone();
};

namespace {

// The status label's texts as the log gave them, in order.
QStringList statusTexts(const LogCapture &log)
{
    QStringList texts;
    for (const QString &message : log.matching(QStringLiteral("status: "))) {
        if (message.startsWith(QLatin1String("status: ")))
            texts << message.mid(8);
    }
    return texts;
}

} // namespace

void tst_ReceiverWatch::namedPortListedWhileItsDeviceIsGone()
{
    LogCapture log;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No game on PATH: the run goes on without one.
    const QByteArray originalPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("nogame"))));
    const QString link = dir.filePath(QStringLiteral("ttyUSB0"));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    QVERIFY(QFile::link(pty->slavePath(), link));
    const PortDescription port = listedreceiver::at(link);
    auto window = std::make_unique<BMainWindow>(
        [port] { return QList<PortDescription> { port }; }, true, link);
    window->show();
    auto *status = window->findChild<QLabel *>(QStringLiteral("RecieverStatus_lbl"));
    auto *controller = window->findChild<BAppController *>();
    QVERIFY(status && controller);
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("status: Acquring data - UART")), 5000);
    QVERIFY(pty->readAtLeast(1, 2000).startsWith('S'));

    // Pulled: the device and the link to it go, the name stays listed.
    const int statusesBefore = int(statusTexts(log).size());
    QSignalSpy tries(controller, &BAppController::reconnectReceiver);
    pty->closeMaster();
    QVERIFY(QFile::remove(link));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("receiver lost on")), 5000);
    // Tried again and again; each try finds nothing behind the name.
    QTRY_VERIFY_WITH_TIMEOUT(tries.size() >= 5, 10000);
    QCOMPARE(status->text(), QStringLiteral("No receiver"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("RecieverCOM_lbl"))->text(),
        QStringLiteral("N/A"));
    // The log says what the window shows, once.
    QCOMPARE(log.count(QStringLiteral("receiver port ") + link + QStringLiteral(" not found")), 1);

    // Plugged in again: a new device behind the same name.
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    QVERIFY(QFile::link(pty->slavePath(), link));
    QElapsedTimer sinceBack;
    sinceBack.start();
    QByteArray written;
    QTRY_VERIFY_WITH_TIMEOUT((written += pty->readAvailable()).startsWith('S'), 5000);
    qInfo("measured: 'S' on the receiver back %lld ms after its device returned",
        sinceBack.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("status: Port open")) == 2, 5000);

    // From the loss to the reopen the window said "No receiver" and nothing else. (What the
    // loss itself draws first depends on whether the worker reports the close of the port
    // before the loss; the state it settles on does not.)
    QStringList since = statusTexts(log).mid(statusesBefore);
    while (!since.isEmpty() && since.first() != QLatin1String("No receiver"))
        since.removeFirst();
    const int opened = int(since.indexOf(QStringLiteral("Port open")));
    QVERIFY2(opened > 0, qPrintable(since.join(QStringLiteral(" | "))));
    QCOMPARE(since.mid(0, opened + 1), QStringList({ "No receiver", "Port open" }));

    window.reset();
    qputenv("PATH", originalPath);
}

QTEST_MAIN(tst_ReceiverWatch)
#include "tst_receiverwatch.moc"
