#include "bappcontroller.h"
#include "ui_bmainwindow.h"

#include <QMainWindow>
#include <QTimer>
#include <QtTest>

#include <memory>

// Drives the controller's status handling and drawing directly, without worker threads: the
// controller is built on an empty port list and then given a receiver through its members.
class tst_BAppController : public QObject
{
    Q_OBJECT
private slots:
    void drawingTable_data();
    void drawingTable();
    void messages_data();
    void messages();
    void noDataIsRedAndLogged();
    void receiverRemovedClearsTheFlags();
    void repeatedOrUnknownMessagesDrawNothing_data();
    void repeatedOrUnknownMessagesDrawNothing();
    void busyReceiverStartsNoThreads();
    void lostReceiverIsLookedForAgain();
    void noReconnectLeavesTheReceiverLost();

private:
    struct Fixture
    {
        QMainWindow window;
        Ui::BMainWindow ui;
        std::unique_ptr<BAppController> controller;
    };
    std::unique_ptr<Fixture> makeController(
        bool uart, QList<PortDescription> ports = {}, bool reconnect = true);
};

namespace {

QStringList captured;
void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    captured << text;
}

PortDescription receiverOn(const QString &name, bool busy)
{
    PortDescription port;
    port.portName = name;
    port.hasVendorIdentifier = port.hasProductIdentifier = true;
    port.vendorIdentifier = 1027;
    port.productIdentifier = 30634;
    port.busy = busy;
    return port;
}

} // namespace

std::unique_ptr<tst_BAppController::Fixture> tst_BAppController::makeController(
    bool uart, QList<PortDescription> ports, bool reconnect)
{
    auto f = std::make_unique<Fixture>();
    f->ui.setupUi(&f->window);
    f->controller = std::make_unique<BAppController>(
        &f->ui, nullptr, [ports] { return ports; }, reconnect);
    if (ports.isEmpty()) {
        // A receiver that discovery would have found with its port free.
        PortDescription port;
        port.portName = QStringLiteral("ttyUSB7");
        f->controller->receiverPort = port;
        f->controller->receiverFound = true;
        f->controller->previousReceiverFound = true;
        f->controller->uartReceiver = uart;
        f->controller->initializeGUI();
    }
    return f;
}

void tst_BAppController::drawingTable_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("acquired");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("uart");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");

    QTest::newRow("no receiver") << false << true << true << true << true << "No receiver"
                                 << "red";
    QTest::newRow("port blocked") << true << false << true << false << true << "Port Blocked"
                                  << "red";
    QTest::newRow("receiver ready") << true << false << false << true << true << "Receiver ready"
                                    << "orange";
    QTest::newRow("receiver problem") << true << true << false << true << true << "Receiver problem"
                                      << "red";
    QTest::newRow("port open") << true << true << true << false << true << "Port open"
                               << "green";
    QTest::newRow("acquiring UART")
        << true << true << true << true << true << "Acquring data - UART"
        << "green";
    QTest::newRow("acquiring other") << true << true << true << true << false << "Acquring data"
                                     << "green";
}

void tst_BAppController::drawingTable()
{
    QFETCH(bool, found);
    QFETCH(bool, acquired);
    QFETCH(bool, busy);
    QFETCH(bool, started);
    QFETCH(bool, uart);
    QFETCH(QString, text);
    QFETCH(QString, colour);

    auto f = makeController(uart);
    BAppController &c = *f->controller;
    c.receiverFound = found;
    c.portAcquired = acquired;
    c.portBusy = busy;
    c.daqStarted = started;
    c.initializeGUI();
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), text);
    QCOMPARE(f->ui.RecieverStatus_lbl->styleSheet(), "background-color: " + colour);
    QCOMPARE(
        f->ui.RecieverCOM_lbl->text(), found ? QStringLiteral("ttyUSB7") : QStringLiteral("N/A"));
    QVERIFY(f->ui.RecieverCOM_lbl->styleSheet().isEmpty());
    // Drawing at start-up never changes the flags.
    QCOMPARE(c.portAcquired, acquired);
    QCOMPARE(c.daqStarted, started);
}

using Message = QStringList; // source, key, value
Q_DECLARE_METATYPE(QList<QStringList>)

void tst_BAppController::messages_data()
{
    QTest::addColumn<bool>("uart");
    QTest::addColumn<QList<QStringList>>("sequence");
    QTest::addColumn<QString>("text");

    const Message opened { "bdaq", "portAcquired", "true" };
    const Message closed { "bdaq", "portAcquired", "false" };
    const Message started { "bdaq", "daqStarted", "true" };
    const Message stopped { "bdaq", "daqStarted", "false" };
    const Message acquiring { "bdaq", "daqState", "acquireData" };
    const Message openFailed { "bdaq", "error", "failedToOpenPort" };
    const Message noData { "bdaq", "dataFlow", "false" };
    const Message dataAgain { "bdaq", "dataFlow", "true" };

    QTest::newRow("nothing yet") << true << QList<QStringList>() << "Receiver ready";
    QTest::newRow("ordinary set-up, UART")
        << true << QList<QStringList> { opened, started, acquiring } << "Acquring data - UART";
    QTest::newRow("ordinary set-up, other variant")
        << false << QList<QStringList> { opened, started, acquiring } << "Acquring data";
    QTest::newRow("port opened, not streaming")
        << true << QList<QStringList> { opened } << "Port open";
    QTest::newRow("stopped after streaming")
        << true << QList<QStringList> { opened, started, stopped } << "Port open";
    QTest::newRow("closed after open keeps busy")
        << true << QList<QStringList> { opened, started, stopped, closed } << "Port Blocked";
    QTest::newRow("any value but true closes")
        << true << QList<QStringList> { opened, { "bdaq", "portAcquired", "True" } }
        << "Port Blocked";
    QTest::newRow("any value but true stops")
        << true << QList<QStringList> { opened, started, { "bdaq", "daqStarted", "yes" } }
        << "Port open";
    // A port that could not be opened must not read as ready.
    QTest::newRow("failed open shows blocked")
        << true << QList<QStringList> { openFailed, started, acquiring } << "Port Blocked";
    QTest::newRow("no data while acquiring")
        << true << QList<QStringList> { opened, started, acquiring, noData } << "No data";
    QTest::newRow("data again, UART")
        << true << QList<QStringList> { opened, started, acquiring, noData, dataAgain }
        << "Acquring data - UART";
    QTest::newRow("data again, other variant")
        << false << QList<QStringList> { opened, started, acquiring, noData, dataAgain }
        << "Acquring data";
    // Silence only means something while the receiver is told to stream.
    QTest::newRow("stopped while silent")
        << true << QList<QStringList> { opened, started, noData, stopped } << "Port open";
    QTest::newRow("closed while silent")
        << true << QList<QStringList> { opened, started, noData, stopped, closed }
        << "Port Blocked";
    QTest::newRow("removed while silent")
        << true
        << QList<QStringList> { opened, started, noData, { "bdaq", "error", "receiverRemoved" } }
        << "No receiver";
    QTest::newRow("other source ignored")
        << true
        << QList<QStringList> { { "BDAQ", "portAcquired", "true" },
               { "daq", "daqStarted", "true" } }
        << "Receiver ready";
}

void tst_BAppController::messages()
{
    QFETCH(bool, uart);
    QFETCH(QList<QStringList>, sequence);
    QFETCH(QString, text);

    auto f = makeController(uart);
    for (const QStringList &m : qAsConst(sequence))
        f->controller->updateStatus(m.at(0), m.at(1), m.at(2), QStringLiteral("null"));
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), text);
}

void tst_BAppController::noDataIsRedAndLogged()
{
    auto f = makeController(true);
    BAppController &c = *f->controller;
    for (const char *key : { "portAcquired", "daqStarted" })
        c.updateStatus("bdaq", key, "true", "null");
    QTest::ignoreMessage(QtDebugMsg, "status: No data");
    c.updateStatus("bdaq", "dataFlow", "false", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("No data"));
    QCOMPARE(f->ui.RecieverStatus_lbl->styleSheet(), QStringLiteral("background-color: red"));
    QCOMPARE(f->ui.RecieverCOM_lbl->text(), QStringLiteral("ttyUSB7"));

    QTest::ignoreMessage(QtDebugMsg, "status: Acquring data - UART");
    c.updateStatus("bdaq", "dataFlow", "true", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->styleSheet(), QStringLiteral("background-color: green"));
}

void tst_BAppController::receiverRemovedClearsTheFlags()
{
    auto f = makeController(true);
    BAppController &c = *f->controller;
    for (const char *key : { "portAcquired", "daqStarted" })
        c.updateStatus("bdaq", key, "true", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("Acquring data - UART"));

    c.updateStatus("bdaq", "error", "receiverRemoved", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("No receiver"));
    QCOMPARE(f->ui.RecieverStatus_lbl->styleSheet(), QStringLiteral("background-color: red"));
    QCOMPARE(f->ui.RecieverCOM_lbl->text(), QStringLiteral("N/A"));
    QVERIFY(!c.portAcquired && !c.portBusy && !c.daqStarted);
    QVERIFY(!c.previousPortAcquired && !c.previousPortBusy && !c.previousDaqStarted);
    QVERIFY(!c.previousReceiverFound);

    // Later worker messages cannot bring back a state the receiver no longer has.
    c.updateStatus("bdaq", "daqStarted", "true", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("No receiver"));
}

void tst_BAppController::repeatedOrUnknownMessagesDrawNothing_data()
{
    QTest::addColumn<QStringList>("message");
    QTest::newRow("repeat of port opened") << QStringList { "bdaq", "portAcquired", "true" };
    QTest::newRow("unknown daqState value") << QStringList { "bdaq", "daqState", "paused" };
    QTest::newRow("unknown key") << QStringList { "bdaq", "battery", "low" };
    QTest::newRow("other source") << QStringList { "game", "portAcquired", "false" };
    QTest::newRow("other error") << QStringList { "bdaq", "error", "somethingElse" };
}

void tst_BAppController::repeatedOrUnknownMessagesDrawNothing()
{
    QFETCH(QStringList, message);
    auto f = makeController(true);
    f->controller->updateStatus("bdaq", "portAcquired", "true", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("Port open"));

    // A sentinel shows whether the label was drawn again.
    f->ui.RecieverStatus_lbl->setText(QStringLiteral("sentinel"));
    f->controller->updateStatus(message.at(0), message.at(1), message.at(2), "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("sentinel"));

    // A change does draw.
    f->controller->updateStatus("bdaq", "daqStarted", "true", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("Acquring data - UART"));
}

void tst_BAppController::busyReceiverStartsNoThreads()
{
    PortDescription port;
    port.portName = QStringLiteral("ttyUSB0");
    port.hasVendorIdentifier = port.hasProductIdentifier = true;
    port.vendorIdentifier = 1027;
    port.productIdentifier = 30634;
    port.busy = true;
    auto f = makeController(true, { port });
    QVERIFY(f->controller->receiverFound);
    QVERIFY(f->controller->portBusy);
    QVERIFY(!f->controller->daqThread);
    QVERIFY(!f->controller->runnerThread);
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("Port Blocked"));
    QCOMPARE(f->ui.RecieverCOM_lbl->text(), QStringLiteral("ttyUSB0"));
}

void tst_BAppController::lostReceiverIsLookedForAgain()
{
    auto f = makeController(true);
    BAppController &c = *f->controller;
    auto listed = std::make_shared<QList<PortDescription>>();
    c.listPorts = [listed] { return *listed; };
    QSignalSpy handedOver(&c, &BAppController::reconnectReceiver);
    QVERIFY(handedOver.isValid());
    for (const char *key : { "portAcquired", "daqStarted" })
        c.updateStatus("bdaq", key, "true", "null");
    c.updateStatus("bdaq", "portAcquired", "false", "null");
    c.updateStatus("bdaq", "error", "receiverRemoved", "null");
    QVERIFY(c.reconnectTimer->isActive());
    QCOMPARE(c.reconnectTimer->interval(), 1000);

    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    auto look = [&](const QString &expectedText) {
        c.lookForReceiver();
        return f->ui.RecieverStatus_lbl->text() == expectedText;
    };
    // Still away; then back but held by another program, looked at twice.
    const bool away = look(QStringLiteral("No receiver"));
    *listed = { receiverOn(QStringLiteral("ttyUSB3"), true) };
    const bool held = look(QStringLiteral("Port Blocked")) && look(QStringLiteral("Port Blocked"));
    const QString portShown = f->ui.RecieverCOM_lbl->text();
    const int handedOverWhileHeld = int(handedOver.size());
    // Freed: handed to the worker, whose open fails once; blocked it stays, without turning
    // "Receiver ready" before the next attempt.
    *listed = { receiverOn(QStringLiteral("ttyUSB3"), false) };
    const bool ready = look(QStringLiteral("Receiver ready"));
    c.updateStatus("bdaq", "error", "failedToOpenPort", "null");
    const bool stillBlocked = look(QStringLiteral("Port Blocked"));
    c.updateStatus("bdaq", "portAcquired", "true", "null");
    const bool open = f->ui.RecieverStatus_lbl->text() == QStringLiteral("Port open");
    c.updateStatus("bdaq", "daqStarted", "true", "null");
    qInstallMessageHandler(previous);

    QVERIFY(away);
    QVERIFY(held);
    QCOMPARE(portShown, QStringLiteral("ttyUSB3"));
    QCOMPARE(handedOverWhileHeld, 0);
    QCOMPARE(captured.filter(QStringLiteral("held by another program")).size(), 1);
    QVERIFY(ready);
    QVERIFY(stillBlocked);
    QCOMPARE(captured.filter(QStringLiteral("status: Receiver ready")).size(), 1);
    QCOMPARE(handedOver.size(), 2);
    QCOMPARE(handedOver.at(1).at(0).toString(), QStringLiteral("ttyUSB3"));
    QVERIFY(open);
    QVERIFY(!c.reconnectTimer->isActive());
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("Acquring data - UART"));
}

void tst_BAppController::noReconnectLeavesTheReceiverLost()
{
    auto f = makeController(true, {}, false);
    BAppController &c = *f->controller;
    c.updateStatus("bdaq", "portAcquired", "true", "null");
    c.updateStatus("bdaq", "error", "receiverRemoved", "null");
    QCOMPARE(f->ui.RecieverStatus_lbl->text(), QStringLiteral("No receiver"));
    QVERIFY(!c.reconnectTimer->isActive());
}

QTEST_MAIN(tst_BAppController)
#include "tst_bappcontroller.moc"
