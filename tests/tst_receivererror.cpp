#include "bmainwindow.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

Q_DECLARE_METATYPE(QList<PortDescription>)

// Without a usable receiver the window still opens, the error box follows, and closing the
// box ends the program.
class tst_ReceiverError : public QObject
{
    Q_OBJECT
private slots:
    void errorBoxThenQuit_data();
    void errorBoxThenQuit();
};

void tst_ReceiverError::errorBoxThenQuit_data()
{
    QTest::addColumn<QList<PortDescription>>("ports");
    QTest::addColumn<QString>("statusText");

    PortDescription busy;
    busy.portName = QStringLiteral("ttyUSB0");
    busy.hasVendorIdentifier = busy.hasProductIdentifier = true;
    busy.vendorIdentifier = 1027;
    busy.productIdentifier = 30634;
    busy.busy = true;
    PortDescription unrelated;
    unrelated.portName = QStringLiteral("ttyS0");

    QTest::newRow("no receiver") << QList<PortDescription> { unrelated } << "No receiver";
    QTest::newRow("receiver port busy") << QList<PortDescription> { busy } << "Port Blocked";
}

void tst_ReceiverError::errorBoxThenQuit()
{
    QFETCH(QList<PortDescription>, ports);
    QFETCH(QString, statusText);

    QElapsedTimer clock;
    clock.start();
    BMainWindow window([ports] { return ports; });
    window.show();
    QCOMPARE(window.findChild<QLabel *>("RecieverStatus_lbl")->text(), statusText);

    qint64 boxShownAt = -1;
    qint64 boxClosedAt = -1;
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || boxClosedAt >= 0)
            return;
        boxShownAt = clock.elapsed();
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->parentWidget(), &window);
        boxClosedAt = clock.elapsed();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(20);
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);

    QCOMPARE(QCoreApplication::exec(), 0);
    const qint64 quitAt = clock.elapsed();

    QCOMPARE(title, QStringLiteral("Receiver error"));
    QCOMPARE(text,
        QStringLiteral(
            "Receiver is missing.\nPlease reconnect receiver and restart the program\n"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Lower bounds only: the box and the quit are scheduled, never early.
    QVERIFY2(boxShownAt >= 450, qPrintable(QString::number(boxShownAt)));
    QVERIFY2(quitAt - boxClosedAt >= 850, qPrintable(QString::number(quitAt - boxClosedAt)));
}

QTEST_MAIN(tst_ReceiverError)
#include "tst_receivererror.moc"
