#include "bappcontroller.h"
#include "bdaq.h"
#include "gameerror.h"
#include "listedreceiver.h"
#include "logcapture.h"
#include "receiverstate.h"
#include "recoveryschedule.h"
#include "ui_bmainwindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

// One step of a sequence: a listing of the ports {"list", "free" | "busy" | "none", port
// name}, or an event of the worker {kind, error}, the error only where the kind has one.
using Event = QStringList;
using Sequence = QList<Event>;
Q_DECLARE_METATYPE(Sequence)

// The controller's reading of the worker's reports and of discovery, first as the pure
// state, then through the real controller's slots with a fake port list; its recovery, its
// boxes and its exit codes.
class tst_BAppController : public QObject
{
    Q_OBJECT
private slots:
    void drawingTable_data();
    void drawingTable();
    void stateSequence_data() { sequences(); }
    void stateSequence();
    void controllerSequence_data() { sequences(); }
    void controllerSequence();
    void noDataIsRedAndLogged();
    void lossClearsTheState();
    void eventsThatChangeNothingDrawNothing_data();
    void eventsThatChangeNothingDrawNothing();
    void busyReceiverStartsNoThreads();
    void portErrorTravelsFromTheWorkersThread();
    void lostReceiverIsLookedForAgain();
    void lossWithThePortStillListedReadsNoReceiver_data();
    void lossWithThePortStillListedReadsNoReceiver();
    void namedPortWhoseDeviceIsGoneIsTriedWithoutListing();
    void noReconnectLeavesTheReceiverLost();
    void exitCodes_data();
    void exitCodes();
    void gameErrorBoxLeavesTheWindowUsable();
    void burstsAreNotedUnderTheLabels();
    void portLabelStaysPutAndElides();

private:
    void sequences();
};

namespace {

// A listing that costs as much as reading the system's own lists may: spaced to eight times
// this by the recovery.
constexpr unsigned long CostlyListingMs = 100;

PortDescription receiverOn(const QString &name, bool busy)
{
    PortDescription port = listedreceiver::at(
        name, name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name);
    port.busy = busy;
    return port;
}

SerialError errorNamed(const QString &name)
{
    static const QMap<QString, SerialError> names {
        { "NotFound", SerialError::NotFound },
        { "InUse", SerialError::InUse },
        { "Permission", SerialError::Permission },
        { "Lost", SerialError::Lost },
        { "Other", SerialError::Other },
    };
    return names.value(name, SerialError::None);
}

ReceiverEvent eventOf(const Event &step)
{
    using Kind = ReceiverEvent::Kind;
    static const QMap<QString, Kind> kinds {
        { "PortOpened", Kind::PortOpened },
        { "PortClosed", Kind::PortClosed },
        { "OpenFailed", Kind::OpenFailed },
        { "Lost", Kind::Lost },
        { "Started", Kind::Started },
        { "Stopped", Kind::Stopped },
        { "DataFlowStopped", Kind::DataFlowStopped },
        { "DataFlowResumed", Kind::DataFlowResumed },
        { "AcquiringData", Kind::AcquiringData },
        { "ReceiverErrorMode", Kind::ReceiverErrorMode },
        { "SerialNumberLearned", Kind::SerialNumberLearned },
    };
    Q_ASSERT(kinds.contains(step.at(0)));
    const Kind kind = kinds.value(step.at(0));
    if (kind == Kind::Lost)
        return ReceiverEvent::failure(kind, SerialError::Lost, QStringLiteral("test"));
    if (kind == Kind::OpenFailed)
        return ReceiverEvent::failure(kind, errorNamed(step.value(1)), QStringLiteral("test"));
    if (kind == Kind::SerialNumberLearned)
        return ReceiverEvent::learned(1234);
    return ReceiverEvent::of(kind);
}

QList<PortDescription> listing(const Event &event)
{
    if (event.at(1) == QLatin1String("none"))
        return {};
    return { receiverOn(
        event.value(2, QStringLiteral("ttyUSB7")), event.at(1) == QLatin1String("busy")) };
}

// Closes every modal message box as soon as it is up, and keeps its text: the receiver
// error box is due 500 ms after a controller starts without a receiver.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        poll.start(10);
    }
    QStringList texts;

private:
    QTimer poll;
};

// A controller built on a port list that the test changes. It starts without a receiver,
// so no worker runs; the receiver is then given to it through discovery.
struct Fixture
{
    explicit Fixture(bool reconnect = true, const QString &namedPort = QString())
    {
        ui.setupUi(&window);
        auto list = listed;
        controller = std::make_unique<BAppController>(
            &ui, &window, [list] { return *list; }, reconnect, namedPort);
    }
    void list(QList<PortDescription> ports)
    {
        *listed = std::move(ports);
        controller->receiverStatusInit();
    }
    void send(ReceiverEvent::Kind kind) { controller->updateStatus(ReceiverEvent::of(kind)); }
    void send(ReceiverEvent event) { controller->updateStatus(std::move(event)); }
    QString status() const { return ui.RecieverStatus_lbl->text(); }
    QString port() const { return ui.RecieverCOM_lbl->text(); }
    void setListed(QList<PortDescription> ports) { *listed = std::move(ports); }

    std::shared_ptr<QList<PortDescription>> listed = std::make_shared<QList<PortDescription>>();
    QMainWindow window;
    Ui::BMainWindow ui;
    std::unique_ptr<BAppController> controller;
};

} // namespace

void tst_BAppController::drawingTable_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("acquired");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("uart");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");

    QTest::newRow("no receiver") << false << false << false << false << true << "No receiver"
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

    ReceiverState state;
    state.receiverFound = found;
    state.portAcquired = acquired;
    state.portBusy = busy;
    state.daqStarted = started;
    state.uartReceiver = uart;
    state.portName = QStringLiteral("ttyUSB7");
    state.portLocation = QStringLiteral("/dev/ttyUSB7");
    const ReceiverDisplay shown = receiverstate::display(state);
    QCOMPARE(shown.statusText, text);
    QCOMPARE(shown.statusStyleSheet, "background-color: " + colour);
    QCOMPARE(shown.portText, found ? QStringLiteral("ttyUSB7") : QStringLiteral("N/A"));
    QCOMPARE(shown.portToolTip, found ? QStringLiteral("/dev/ttyUSB7") : QString());
    QVERIFY(receiverstate::statusTexts().contains(text));
}

void tst_BAppController::sequences()
{
    QTest::addColumn<bool>("uart");
    QTest::addColumn<Sequence>("sequence");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("port");

    const Event free { "list", "free" };
    const Event busy { "list", "busy" };
    const Event none { "list", "none" };
    const Event opened { "PortOpened" };
    const Event closed { "PortClosed" };
    const Event started { "Started" };
    const Event stopped { "Stopped" };
    const Event acquiring { "AcquiringData" };
    const Event errorMode { "ReceiverErrorMode" };
    const Event learned { "SerialNumberLearned" };
    const Event openFailed { "OpenFailed" }; // no kind given
    const Event inUse { "OpenFailed", "InUse" };
    const Event noPermission { "OpenFailed", "Permission" };
    const Event otherFailure { "OpenFailed", "Other" };
    const Event notFound { "OpenFailed", "NotFound" };
    const Event lost { "Lost" };
    const Event noData { "DataFlowStopped" };
    const Event dataAgain { "DataFlowResumed" };
    const QString port = QStringLiteral("ttyUSB7");
    const QString na = QStringLiteral("N/A");

    QTest::newRow("nothing listed") << true << Sequence { none } << "No receiver" << na;
    QTest::newRow("found, free") << true << Sequence { free } << "Receiver ready" << port;
    QTest::newRow("found, held by another program")
        << true << Sequence { busy } << "Port Blocked" << port;
    QTest::newRow("ordinary set-up, UART")
        << true << Sequence { free, opened, started, acquiring } << "Acquring data - UART" << port;
    QTest::newRow("ordinary set-up, other variant")
        << false << Sequence { free, opened, started, acquiring } << "Acquring data" << port;
    QTest::newRow("serial number learned")
        << true << Sequence { free, opened, started, acquiring, learned } << "Acquring data - UART"
        << port;
    QTest::newRow("port opened, not streaming")
        << true << Sequence { free, opened } << "Port open" << port;
    QTest::newRow("stopped after streaming")
        << true << Sequence { free, opened, started, stopped } << "Port open" << port;
    QTest::newRow("closed after open keeps busy")
        << true << Sequence { free, opened, started, stopped, closed } << "Port Blocked" << port;
    QTest::newRow("receiver error mode closes")
        << true << Sequence { free, opened, started, errorMode, closed } << "Port Blocked" << port;
    // A port that could not be opened never reads as ready; it reads as blocked only when
    // another program holds it.
    QTest::newRow("open failed: in use")
        << true << Sequence { free, inUse, started, acquiring } << "Port Blocked" << port;
    QTest::newRow("open failed: permission")
        << true << Sequence { free, noPermission, started } << "Receiver problem" << port;
    QTest::newRow("open failed: no kind given")
        << true << Sequence { free, openFailed, started, acquiring } << "Receiver problem" << port;
    // Listed, yet no device behind the name (a COM port the system keeps listing): as good
    // as no receiver, until the port opens or the name refuses for another reason.
    QTest::newRow("open failed: listed, yet not there")
        << true << Sequence { free, notFound, free } << "No receiver" << na;
    QTest::newRow("open failed: not there, then refused")
        << true << Sequence { free, notFound, free, otherFailure } << "Receiver problem" << port;
    QTest::newRow("open failed: not there, then in use")
        << true << Sequence { free, notFound, free, inUse } << "Port Blocked" << port;
    QTest::newRow("open failed: not there, then held by another program")
        << true << Sequence { free, notFound, busy } << "Port Blocked" << port;
    QTest::newRow("no data while acquiring")
        << true << Sequence { free, opened, started, acquiring, noData } << "No data" << port;
    QTest::newRow("data again, UART")
        << true << Sequence { free, opened, started, acquiring, noData, dataAgain }
        << "Acquring data - UART" << port;
    QTest::newRow("data again, other variant")
        << false << Sequence { free, opened, started, acquiring, noData, dataAgain }
        << "Acquring data" << port;
    // Silence only means something while the receiver is told to stream.
    QTest::newRow("stopped while silent")
        << true << Sequence { free, opened, started, noData, stopped } << "Port open" << port;
    QTest::newRow("closed while silent")
        << true << Sequence { free, opened, started, noData, stopped, closed } << "Port Blocked"
        << port;
    // A loss means no receiver, whether the close is reported before it, after it or not.
    QTest::newRow("lost while acquiring, the close reported first")
        << true << Sequence { free, opened, started, acquiring, closed, lost } << "No receiver"
        << na;
    QTest::newRow("lost, then the close reported")
        << true << Sequence { free, opened, started, lost, closed } << "No receiver" << na;
    QTest::newRow("lost, no close reported")
        << true << Sequence { free, opened, started, acquiring, lost } << "No receiver" << na;
    QTest::newRow("lost while silent")
        << true << Sequence { free, opened, started, noData, lost } << "No receiver" << na;
    // After the loss: later reports cannot bring back what the receiver no longer has.
    QTest::newRow("started after the loss")
        << true << Sequence { free, opened, lost, started } << "No receiver" << na;
    QTest::newRow("reconnect: left out of the listing, listed again")
        << true << Sequence { free, opened, started, closed, lost, none, free } << "Receiver ready"
        << port;
    // The name stays listed through the loss: nothing says the receiver is back until its
    // port opens.
    QTest::newRow("reconnect: lost, still listed")
        << true << Sequence { free, opened, started, lost, free } << "No receiver" << na;
    QTest::newRow("reconnect: still listed, no device at the reopen")
        << true << Sequence { free, opened, started, lost, free, notFound, free } << "No receiver"
        << na;
    QTest::newRow("reconnect: still listed, back")
        << true << Sequence { free, opened, started, lost, free, notFound, free, opened, started }
        << "Acquring data - UART" << port;
    QTest::newRow("reconnect: port reopened")
        << true
        << Sequence { free, opened, started, closed, lost, free, opened, started, acquiring }
        << "Acquring data - UART" << port;
    QTest::newRow("reconnect: back on another port")
        << true << Sequence { free, opened, started, lost, { "list", "free", "ttyUSB3" }, opened }
        << "Port open"
        << "ttyUSB3";
    QTest::newRow("reconnect: held by another program")
        << true << Sequence { free, opened, closed, lost, busy } << "Port Blocked" << port;
    // The name stayed listed through the loss, and nobody holds the port: a failed reopen
    // is a problem, not a blocked port, and the next listing does not turn it ready.
    QTest::newRow("reconnect: reopen failed, port still listed")
        << true << Sequence { free, opened, started, lost, free, otherFailure, free }
        << "Receiver problem" << port;
    QTest::newRow("reconnect: reopen refused, in use")
        << true << Sequence { free, opened, lost, closed, free, inUse, free } << "Port Blocked"
        << port;
    QTest::newRow("reconnect: reopen failed, then opened")
        << true << Sequence { free, opened, lost, free, otherFailure, free, opened, started }
        << "Acquring data - UART" << port;
    // The worker keeps its view of the data flow over a reconnect: silence before the loss
    // reads as silence until it reports frames again.
    QTest::newRow("reconnect: silent before the loss")
        << true << Sequence { free, opened, started, noData, lost, free, opened, started }
        << "No data" << port;
    QTest::newRow("reconnect: silent before the loss, data again")
        << true
        << Sequence { free, opened, started, noData, lost, closed, free, opened, started,
               dataAgain }
        << "Acquring data - UART" << port;
}

void tst_BAppController::stateSequence()
{
    QFETCH(bool, uart);
    QFETCH(Sequence, sequence);
    QFETCH(QString, text);
    QFETCH(QString, port);

    ReceiverState state;
    for (const Event &event : qAsConst(sequence)) {
        if (event.at(0) == QLatin1String("list")) {
            const QList<PortDescription> ports = listing(event);
            state = receiverstate::afterDiscovery(
                state, ports.isEmpty() ? nullptr : &ports.first(), uart);
        } else {
            state = receiverstate::afterEvent(state, eventOf(event));
        }
        // Without a receiver nothing of its port holds.
        if (!state.receiverFound)
            QVERIFY(!state.portAcquired && !state.portBusy && !state.daqStarted);
    }
    const ReceiverDisplay shown = receiverstate::display(state);
    QCOMPARE(shown.statusText, text);
    QCOMPARE(shown.portText, port);
}

void tst_BAppController::controllerSequence()
{
    QFETCH(bool, uart);
    QFETCH(Sequence, sequence);
    QFETCH(QString, text);
    QFETCH(QString, port);

    Fixture f;
    for (const Event &event : qAsConst(sequence)) {
        if (event.at(0) == QLatin1String("list")) {
            QList<PortDescription> ports = listing(event);
            if (!uart && !ports.isEmpty())
                ports.first().productIdentifier = portdiscovery::OtherProductId;
            f.list(ports);
        } else {
            f.send(eventOf(event));
        }
    }
    QCOMPARE(f.status(), text);
    QCOMPARE(f.port(), port);
    const ReceiverDisplay shown = receiverstate::display(f.controller->receiverState());
    QCOMPARE(f.ui.RecieverStatus_lbl->styleSheet(), shown.statusStyleSheet);
    QCOMPARE(f.ui.RecieverCOM_lbl->toolTip(), shown.portToolTip);
    QVERIFY(f.ui.RecieverCOM_lbl->styleSheet().isEmpty());
}

void tst_BAppController::noDataIsRedAndLogged()
{
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::Kind::Started);
    QTest::ignoreMessage(QtDebugMsg, "status: No data");
    f.send(ReceiverEvent::Kind::DataFlowStopped);
    QCOMPARE(f.status(), QStringLiteral("No data"));
    QCOMPARE(f.ui.RecieverStatus_lbl->styleSheet(), QStringLiteral("background-color: red"));
    QCOMPARE(f.port(), QStringLiteral("ttyUSB7"));

    QTest::ignoreMessage(QtDebugMsg, "status: Acquring data - UART");
    f.send(ReceiverEvent::Kind::DataFlowResumed);
    QCOMPARE(f.ui.RecieverStatus_lbl->styleSheet(), QStringLiteral("background-color: green"));
}

void tst_BAppController::lossClearsTheState()
{
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::Kind::Started);
    QCOMPARE(f.status(), QStringLiteral("Acquring data - UART"));

    f.send(ReceiverEvent::failure(
        ReceiverEvent::Kind::Lost, SerialError::Lost, QStringLiteral("hung up")));
    QCOMPARE(f.status(), QStringLiteral("No receiver"));
    QCOMPARE(f.ui.RecieverStatus_lbl->styleSheet(), QStringLiteral("background-color: red"));
    QCOMPARE(f.port(), QStringLiteral("N/A"));
    QVERIFY(f.ui.RecieverCOM_lbl->toolTip().isEmpty());
    const ReceiverState &state = f.controller->receiverState();
    QVERIFY(!state.receiverFound);
    QVERIFY(!state.portAcquired && !state.portBusy && !state.daqStarted);
}

void tst_BAppController::eventsThatChangeNothingDrawNothing_data()
{
    QTest::addColumn<Event>("event");
    QTest::newRow("repeat of port opened") << Event { "PortOpened" };
    QTest::newRow("serial number learned") << Event { "SerialNumberLearned" };
    QTest::newRow("stopped while not started") << Event { "Stopped" };
    QTest::newRow("data again while flowing") << Event { "DataFlowResumed" };
}

void tst_BAppController::eventsThatChangeNothingDrawNothing()
{
    QFETCH(Event, event);
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    f.send(ReceiverEvent::Kind::PortOpened);
    QCOMPARE(f.status(), QStringLiteral("Port open"));

    // A sentinel shows whether the label was drawn again.
    f.ui.RecieverStatus_lbl->setText(QStringLiteral("sentinel"));
    f.send(eventOf(event));
    QCOMPARE(f.status(), QStringLiteral("sentinel"));

    // A change does draw.
    f.send(ReceiverEvent::Kind::Started);
    QCOMPARE(f.status(), QStringLiteral("Acquring data - UART"));
}

void tst_BAppController::busyReceiverStartsNoThreads()
{
    QMainWindow window;
    Ui::BMainWindow ui;
    ui.setupUi(&window);
    const QList<PortDescription> ports { receiverOn("ttyUSB0", true) };
    BAppController controller(&ui, &window, [ports] { return ports; });
    QVERIFY(controller.receiverState().receiverFound);
    QVERIFY(controller.receiverState().portBusy);
    QVERIFY(controller.findChildren<QThread *>().isEmpty());
    QCOMPARE(ui.RecieverStatus_lbl->text(), QStringLiteral("Port Blocked"));
    QCOMPARE(ui.RecieverCOM_lbl->text(), QStringLiteral("ttyUSB0"));
}

void tst_BAppController::portErrorTravelsFromTheWorkersThread()
{
    // The worker's signals, emitted in its thread as the worker does, reach the controller
    // as queued calls: the error's kind travels as the value it is.
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    QThread thread;
    auto *worker = new BDAQ(QStringLiteral("ttyUSB7"));
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &BDAQ::statusUpdate, f.controller.get(), &BAppController::updateStatus);
    thread.start();
    QMetaObject::invokeMethod(worker, [worker] {
        emit worker->statusUpdate(ReceiverEvent::failure(ReceiverEvent::Kind::OpenFailed,
            SerialError::InUse, QStringLiteral("Device or resource busy")));
    });
    QTRY_COMPARE(f.status(), QStringLiteral("Port Blocked"));
    QCOMPARE(f.controller->receiverState().openError, SerialError::InUse);
    QMetaObject::invokeMethod(worker, [worker] {
        emit worker->statusUpdate(ReceiverEvent::failure(ReceiverEvent::Kind::OpenFailed,
            SerialError::Permission, QStringLiteral("Permission denied")));
    });
    QTRY_COMPARE(f.status(), QStringLiteral("Receiver problem"));
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void tst_BAppController::lostReceiverIsLookedForAgain()
{
    BoxCloser boxes;
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    QSignalSpy handedOver(f.controller.get(), &BAppController::reconnectReceiver);
    QVERIFY(handedOver.isValid());
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::Kind::Started);
    f.setListed({});
    f.send(ReceiverEvent::Kind::PortClosed);
    f.send(ReceiverEvent::failure(ReceiverEvent::Kind::Lost, SerialError::Lost, "hung up"));
    QCOMPARE(f.status(), QStringLiteral("No receiver"));

    LogCapture log;
    // Back, but held by another program: shown, said once, not handed over.
    f.setListed({ receiverOn("ttyUSB3", true) });
    QTRY_COMPARE(f.status(), QStringLiteral("Port Blocked"));
    QCOMPARE(f.port(), QStringLiteral("ttyUSB3"));
    QTRY_VERIFY(log.count(QStringLiteral("held by another program")) == 1);
    QCOMPARE(handedOver.size(), 0);

    // Freed: handed to the worker at the next look.
    QElapsedTimer sinceFreed;
    sinceFreed.start();
    f.setListed({ receiverOn("ttyUSB3", false) });
    QTRY_COMPARE(handedOver.size(), 1);
    qInfo() << "handed over" << sinceFreed.elapsed() << "ms after the port was listed free";
    QCOMPARE(handedOver.at(0).at(0).toString(), QStringLiteral("ttyUSB3"));
    QCOMPARE(f.status(), QStringLiteral("Receiver ready"));

    // Its open fails once: it stays a problem between the attempts, without turning
    // "Receiver ready", and is handed over again a while later.
    f.send(ReceiverEvent::failure(
        ReceiverEvent::Kind::OpenFailed, SerialError::Other, "Input/output error"));
    QCOMPARE(f.status(), QStringLiteral("Receiver problem"));
    QTRY_COMPARE_WITH_TIMEOUT(handedOver.size(), 2, 5000);
    QCOMPARE(log.count(QStringLiteral("status: Receiver ready")), 1);
    QCOMPARE(log.count(QStringLiteral("Input/output error")), 1);
    QCOMPARE(f.status(), QStringLiteral("Receiver problem"));

    f.send(ReceiverEvent::Kind::PortOpened);
    QCOMPARE(f.status(), QStringLiteral("Port open"));
    f.send(ReceiverEvent::Kind::Started);
    QCOMPARE(f.status(), QStringLiteral("Acquring data - UART"));
    // Only the receiver error box of the start (there was no receiver then) came up.
    QVERIFY2(boxes.texts.size() <= 1, qPrintable(boxes.texts.join('|')));
}

void tst_BAppController::lossWithThePortStillListedReadsNoReceiver_data()
{
    QTest::addColumn<QString>("namedPort"); // empty: found by the USB ids
    QTest::newRow("found by the USB ids") << QString();
    QTest::newRow("named on the command line") << QStringLiteral("ttyUSB7");
}

void tst_BAppController::lossWithThePortStillListedReadsNoReceiver()
{
    // The port's name stays listed through the loss, as Windows keeps listing a COM port
    // whose device is gone: the window says no receiver for the whole absence, and the
    // port is tried again and again until it opens.
    QFETCH(QString, namedPort);
    BoxCloser boxes;
    Fixture f(true, namedPort);
    f.list({ receiverOn("ttyUSB7", false) });
    QSignalSpy handedOver(f.controller.get(), &BAppController::reconnectReceiver);
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::Kind::Started);
    LogCapture log;
    f.send(ReceiverEvent::failure(ReceiverEvent::Kind::Lost, SerialError::Lost, "hung up"));
    f.send(ReceiverEvent::Kind::PortClosed);
    QCOMPARE(f.status(), QStringLiteral("No receiver"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QTRY_COMPARE(handedOver.size(), attempt);
        QCOMPARE(f.status(), QStringLiteral("No receiver"));
        QCOMPARE(f.port(), QStringLiteral("N/A"));
        f.send(ReceiverEvent::failure(
            ReceiverEvent::Kind::OpenFailed, SerialError::NotFound, "No such file or directory"));
        QCOMPARE(f.status(), QStringLiteral("No receiver"));
    }
    // The window and the log agree: no receiver, its port not found, said once.
    QCOMPARE(log.count(QStringLiteral("receiver port ttyUSB7 not found")), 1);
    f.send(ReceiverEvent::Kind::PortOpened);
    QCOMPARE(f.status(), QStringLiteral("Port open"));
    QCOMPARE(log.count(QStringLiteral("status: ")), 2);
    QCOMPARE(log.count(QStringLiteral("status: No receiver")), 1);
    QCOMPARE(log.count(QStringLiteral("status: Port open")), 1);
}

void tst_BAppController::namedPortWhoseDeviceIsGoneIsTriedWithoutListing()
{
    // Listing costs much where the system's own lists are read (Windows): while the named
    // port's device is gone, the port is tried by opening it between the listings.
    using Kind = ReceiverEvent::Kind;
    BoxCloser boxes;
    QMainWindow window;
    Ui::BMainWindow ui;
    ui.setupUi(&window);
    auto listings = std::make_shared<int>(0);
    auto listed = std::make_shared<bool>(false); // none at the start: no worker runs
    BAppController controller(
        &ui, &window,
        [listings, listed] {
            ++*listings;
            if (!*listed)
                return QList<PortDescription>();
            QThread::msleep(CostlyListingMs);
            return QList<PortDescription> { receiverOn("ttyUSB7", false) };
        },
        true, QStringLiteral("ttyUSB7"));
    *listed = true;
    controller.receiverStatusInit();
    QSignalSpy handedOver(&controller, &BAppController::reconnectReceiver);
    // The worker's answer to each try, as it comes from its thread: no device there.
    connect(
        &controller, &BAppController::reconnectReceiver, &controller,
        [&controller] {
            controller.updateStatus(ReceiverEvent::failure(
                Kind::OpenFailed, SerialError::NotFound, "No such file or directory"));
        },
        Qt::QueuedConnection);
    controller.updateStatus(ReceiverEvent::of(Kind::PortOpened));
    const int listedBefore = *listings;
    controller.updateStatus(ReceiverEvent::failure(Kind::Lost, SerialError::Lost, "hung up"));
    QTRY_VERIFY(handedOver.size() >= 4);
    QVERIFY2(*listings - listedBefore < handedOver.size(),
        qPrintable(QStringLiteral("%1 listings for %2 tries")
                       .arg(*listings - listedBefore)
                       .arg(handedOver.size())));
    QCOMPARE(ui.RecieverStatus_lbl->text(), QStringLiteral("No receiver"));
    controller.updateStatus(ReceiverEvent::of(Kind::PortOpened));
    QCOMPARE(ui.RecieverStatus_lbl->text(), QStringLiteral("Port open"));
}

void tst_BAppController::noReconnectLeavesTheReceiverLost()
{
    BoxCloser boxes;
    Fixture f(false);
    f.list({ receiverOn("ttyUSB7", false) });
    QSignalSpy handedOver(f.controller.get(), &BAppController::reconnectReceiver);
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::failure(ReceiverEvent::Kind::Lost, SerialError::Lost, "hung up"));
    QCOMPARE(f.status(), QStringLiteral("No receiver"));
    // The receiver is listed, but nothing looks: the state is still the lost one when an
    // event queued after several look periods has run.
    bool later = false;
    QTimer::singleShot(
        5 * RecoverySchedule::LookIntervalMs, f.controller.get(), [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(f.status(), QStringLiteral("No receiver"));
    QCOMPARE(handedOver.size(), 0);
}

void tst_BAppController::exitCodes_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("code");
    QTest::newRow("window closed") << "none" << 0;
    QTest::newRow("game ended with 0") << "game 0" << 0;
    QTest::newRow("game ended with 7") << "game 7" << 3;
    QTest::newRow("game crashed") << "crash" << 3;
    QTest::newRow("game not started") << "not started" << 3;
}

void tst_BAppController::exitCodes()
{
    QFETCH(QString, ending);
    QFETCH(int, code);
    Fixture f;
    BAppController &c = *f.controller;
    if (ending == QLatin1String("game 0"))
        c.noteGameEnd(0, false);
    else if (ending == QLatin1String("game 7"))
        c.noteGameEnd(7, false);
    else if (ending == QLatin1String("crash"))
        c.noteGameEnd(0, true);
    else if (ending == QLatin1String("not started"))
        c.showGameError(GameProblem());
    QCOMPARE(c.exitCode(), code);
    // The runner's request to end the run ends the event loop with that code.
    QTimer::singleShot(0, &c, &BAppController::terminateApp);
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), code);
}

void tst_BAppController::gameErrorBoxLeavesTheWindowUsable()
{
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::Kind::Started);
    f.window.show();
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Veltra"));
    GameProblem problem;
    problem.kind = GameProblem::NotFound;
    problem.program = QStringLiteral("VeltraS");
    problem.searched = QStringList { "/opt/veltra", "/usr/local/bin", "/usr/bin" };

    f.controller->showGameError(problem);
    auto *box = f.window.findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("Game error"));
    QCOMPARE(box->text(), gameerror::boxText(problem));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY(!box->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    // The receiver's state is untouched: the bridge runs on. The title says that no game
    // runs, and stays so after the box is closed.
    QCOMPARE(f.status(), QStringLiteral("Acquring data - UART"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Veltra - no game running"));
    QCOMPARE(f.controller->exitCode(), int(BAppController::ExitGameError));

    // With the box still up, closing the window ends the event loop.
    QTimer::singleShot(0, &f.window, [&f] { f.window.close(); });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

// Green, yet the driver holds the frames back: a line under the labels says so and what to do,
// the status texts stay the ones they always are, and the line goes when the bursts do.
void tst_BAppController::burstsAreNotedUnderTheLabels()
{
    Fixture f;
    f.list({ receiverOn("ttyUSB7", false) });
    f.send(ReceiverEvent::Kind::PortOpened);
    f.send(ReceiverEvent::Kind::Started);
    f.window.show();
    const auto noteShown = [&f] {
        for (QLabel *label : f.window.findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().contains(QStringLiteral("latency timer")))
                return label->text();
        }
        return QString();
    };
    QCOMPARE(noteShown(), QString());

    f.send(ReceiverEvent::Kind::BurstsFound);
    QCOMPARE(f.status(), QStringLiteral("Acquring data - UART"));
    QCOMPARE(noteShown(),
        QStringLiteral("Receiver data comes in bursts: set the latency timer to 1 ms"));
    const QLabel *row = f.ui.RecieverStatus_lbl;
    const QRect inWindow(row->mapTo(&f.window, QPoint(0, 0)), row->size());
    for (QLabel *label : f.window.findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("latency timer"))) {
            const QRect noteRect(label->mapTo(&f.window, QPoint(0, 0)), label->size());
            QVERIFY(!noteRect.intersects(inWindow));
            QVERIFY(f.window.rect().contains(noteRect));
        }
    }

    f.send(ReceiverEvent::Kind::BurstsCleared);
    QCOMPARE(noteShown(), QString());
    QCOMPARE(f.status(), QStringLiteral("Acquring data - UART"));
}

void tst_BAppController::portLabelStaysPutAndElides()
{
    const QString path
        = QStringLiteral("/dev/serial/by-id/usb-FTDI_Veltra_Plate_Receiver_A10K3ZQ8-if00-port0");
    Fixture f;
    f.list({ receiverOn(path, false) });
    QLabel *status = f.ui.RecieverStatus_lbl;
    QLabel *port = f.ui.RecieverCOM_lbl;
    auto geometries = [&] {
        f.ui.gridLayout->activate();
        return QList<QRect> { status->geometry(), port->geometry() };
    };

    const QList<QRect> first = geometries();
    QVERIFY(first.at(1).left() > first.at(0).right());
    QVERIFY(port->text().contains(QChar(0x2026)));
    QVERIFY(port->text().startsWith(QLatin1String("/dev/")));
    QVERIFY(port->text().endsWith(QLatin1String("port0")));
    QVERIFY(port->fontMetrics().horizontalAdvance(port->text()) <= first.at(1).width());
    QCOMPARE(port->toolTip(), path);

    const QList<QStringList> steps {
        { "PortOpened", "Port open" },
        { "Started", "Acquring data - UART" },
        { "DataFlowStopped", "No data" },
        { "PortClosed", "Port Blocked" },
        { "Lost", "No receiver" },
    };
    for (const QStringList &step : steps) {
        f.send(eventOf({ step.at(0) }));
        QCOMPARE(f.status(), step.at(1));
        QCOMPARE(geometries(), first);
    }
    // Every text of the status label fits its one width.
    for (const QString &text : receiverstate::statusTexts())
        QVERIFY2(status->fontMetrics().horizontalAdvance(text) < status->width(), qPrintable(text));
}

QTEST_MAIN(tst_BAppController)
#include "tst_bappcontroller.moc"
