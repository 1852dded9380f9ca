#include "bappcontroller.h"

#include "applogging.h"
#include "bdaq.h"
#include "bprocessrunner.h"
#include "ui_bmainwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {

const QString Red = QStringLiteral("background-color: red");
const QString Orange = QStringLiteral("background-color: orange");
const QString Green = QStringLiteral("background-color: green");

// The acquisition worker's clean exit may queue behind a serial-number exchange (about two
// seconds) and then run the stop handshake (about 1.3 s at most).
constexpr int DaqThreadWaitMs = 2000;
constexpr int DaqThreadExtraWaitMs = 5000;
// The runner's clean exit waits up to 30 s for a killed game to end.
constexpr int RunnerThreadWaitMs = 31000;
// A lost receiver is looked for again this often.
constexpr int ReconnectIntervalMs = 1000;

} // namespace

BAppController::BAppController(
    Ui::BMainWindow *ui, QObject *parent, PortLister ports, bool reconnect)
    : QObject(parent)
    , listPorts(std::move(ports))
    , ui(ui)
    , reconnect(reconnect)
{
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(ReconnectIntervalMs);
    connect(reconnectTimer, &QTimer::timeout, this, &BAppController::lookForReceiver);
    receiverStatusInit();
    if (!receiverFound || portBusy) {
        errorBoxScheduled = true;
        QTimer::singleShot(500, this, &BAppController::showReceiverError);
    } else
        createWorkers();
    initializeGUI();
}

void BAppController::createWorkers()
{
    daqThread = new QThread(this);
    daq = new BDAQ(receiverPort.portName, nullptr);
    daq->moveToThread(daqThread);
    connect(daqThread, &QThread::started, daq, &BDAQ::initializeVariables);
    connect(this, &BAppController::finish_threads, daq, &BDAQ::cleanExit);
    connect(daq, &BDAQ::statusUpdate, this, &BAppController::updateStatus);
    connect(this, &BAppController::reconnectReceiver, daq, &BDAQ::reconnectReceiver);
    // Direct: at shutdown the main event loop has stopped, so a queued quit() would never
    // arrive; QThread::quit() is safe to call from the worker's thread.
    connect(daq, &BDAQ::finished, daqThread, &QThread::quit, Qt::DirectConnection);
    connect(daqThread, &QThread::finished, daqThread, &QObject::deleteLater);
    connect(daq, &BDAQ::finished, daq, &QObject::deleteLater);

    runnerThread = new QThread(this);
    runner = new BProcessRunner(nullptr);
    runner->moveToThread(runnerThread);
    connect(runnerThread, &QThread::started, runner, &BProcessRunner::initializeVariables);
    connect(runner, &BProcessRunner::finished, runnerThread, &QThread::quit, Qt::DirectConnection);
    connect(runnerThread, &QThread::finished, runnerThread, &QObject::deleteLater);
    connect(this, &BAppController::finish_threads, runner, &BProcessRunner::cleanExit);
    connect(runner, &BProcessRunner::finished, runner, &QObject::deleteLater);
    connect(daq, &BDAQ::daqInitialized, runner, &BProcessRunner::startUnity);
    connect(runner, &BProcessRunner::terminateApplication, this, &BAppController::terminateApp);

    runnerThread->setObjectName(QStringLiteral("runner"));
    daqThread->setObjectName(QStringLiteral("acquisition"));
    runnerThread->start(QThread::NormalPriority);
    daqThread->start(QThread::TimeCriticalPriority);
}

BAppController::~BAppController()
{
    reconnectTimer->stop();
    emit finish_threads();
    waitForThreads();
}

void BAppController::waitForThreads()
{
    // Each worker's clean exit quits its thread; a thread object must not be destroyed
    // before its thread has ended.
    if (daqThread && !daqThread->wait(DaqThreadWaitMs)) {
        qCWarning(lcApp) << "acquisition thread still busy after" << DaqThreadWaitMs << "ms";
        daqThread->wait(DaqThreadExtraWaitMs);
    }
    if (runnerThread)
        runnerThread->wait(RunnerThreadWaitMs);
    for (QThread *thread : { daqThread.data(), runnerThread.data() }) {
        if (thread && thread->isRunning()) {
            // Never destroy a running thread: leave it to the end of the process.
            qCCritical(lcApp) << "thread" << thread->objectName() << "did not end; leaving it";
            thread->setParent(nullptr);
        }
    }
}

// --- discovery -----------------------------------------------------------------------

void BAppController::receiverStatusInit()
{
    portList = listPorts ? listPorts() : QList<PortDescription>();
    receiverFound = findReciever();
    if (receiverFound)
        qCDebug(lcApp).noquote() << "receiver on" << receiverPort.portName
                                 << (uartReceiver ? "(UART)" : "") << (portBusy ? "busy" : "");
    if (portAcquired != previousPortAcquired || receiverFound != previousReceiverFound
        || portBusy != previousPortBusy || daqStarted != previousDaqStarted)
        initializeGUI();
    previousPortAcquired = portAcquired;
    previousReceiverFound = receiverFound;
    previousPortBusy = portBusy;
    previousDaqStarted = daqStarted;
}

bool BAppController::findReciever()
{
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(portList);
    if (choice.index < 0) {
        portBusy = false;
        return false;
    }
    receiverPort = portList.at(choice.index);
    portBusy = receiverPort.busy;
    uartReceiver = choice.uartReceiver;
    return true;
}

void BAppController::lookForReceiver()
{
    if (portAcquired) {
        reconnectTimer->stop();
        return;
    }
    portList = listPorts ? listPorts() : QList<PortDescription>();
    receiverFound = findReciever();
    if (!receiverFound) {
        reopenFailed = false;
        noteBlocked(QString());
        updateReceiverStatus();
        return;
    }
    portBusy = receiverPort.busy || reopenFailed;
    if (receiverPort.busy)
        noteBlocked(QStringLiteral("held by another program")
            + receivererror::holderText(receiverPort.holderPid, receiverPort.holderProgram));
    updateReceiverStatus();
    if (!receiverPort.busy)
        emit reconnectReceiver(receiverPort.portName);
}

void BAppController::noteBlocked(const QString &reason)
{
    if (reason == blockedReason)
        return;
    blockedReason = reason;
    if (!reason.isEmpty())
        qCWarning(lcApp).noquote() << "receiver port" << receiverPort.portName << reason;
}

ReceiverProblem BAppController::receiverProblem() const
{
    ReceiverProblem problem;
    problem.portName = receiverPort.portName;
    if (!receiverFound) {
        problem.kind = ReceiverProblem::NoReceiver;
    } else if (openFailed) {
        problem.kind = ReceiverProblem::OpenFailed;
        problem.reason = openFailure;
        problem.permissionDenied = receiverPort.permissionDenied
            || portdiscovery::lacksPermission(receiverPort.systemLocation)
            || openFailure.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive);
    } else {
        problem.kind = ReceiverProblem::PortInUse;
        problem.holderPid = receiverPort.holderPid;
        problem.holderProgram = receiverPort.holderProgram;
    }
    return problem;
}

void BAppController::showReceiverError()
{
    QWidget *parentWidget = qobject_cast<QWidget *>(parent());
    const ReceiverProblem problem = receiverProblem();
    qCWarning(lcApp).noquote() << "Receiver error:" << receivererror::logLine(problem);
    QMessageBox::critical(parentWidget, tr("Receiver error"), receivererror::boxText(problem),
        QMessageBox::Ok, QMessageBox::NoButton);
    QTimer::singleShot(900, this, &BAppController::terminateApp);
}

void BAppController::openFailedAtStart(const QString &reason)
{
    // The worker starts no game after a failed open; without the box the bridge would run
    // on without data until someone ended it.
    if (portWasAcquired || errorBoxScheduled)
        return;
    openFailed = true;
    openFailure = reason;
    errorBoxScheduled = true;
    QTimer::singleShot(0, this, &BAppController::showReceiverError);
}

void BAppController::terminateApp()
{
    QCoreApplication::quit();
}

void BAppController::updateThreads()
{
    if (receiverFound || !daqThread)
        return;
    emit finish_threads();
    daqThread->wait(300);
    // A thread that has not ended yet stays known, so that shutdown still waits for it.
    if (!daqThread || !daqThread->isRunning()) {
        daq = nullptr;
        daqThread = nullptr;
    }
}

// --- status messages -----------------------------------------------------------------

void BAppController::updateStatus(QString source, QString key, QString value, QString detail)
{
    if (source == QLatin1String("bdaq")) {
        if (key == QLatin1String("portAcquired")) {
            if (value == QLatin1String("true")) {
                portAcquired = true;
                portBusy = true;
                reopenFailed = false;
                noteBlocked(QString());
                reconnectTimer->stop();
                portWasAcquired = true;
            } else {
                portAcquired = false;
            }
        } else if (key == QLatin1String("daqStarted")) {
            daqStarted = value == QLatin1String("true");
        } else if (key == QLatin1String("error")) {
            if (value == QLatin1String("receiverRemoved")) {
                receiverFound = false;
                if (reconnect)
                    reconnectTimer->start();
            } else if (value == QLatin1String("failedToOpenPort")) {
                // A port that could not be opened is not ready: show it blocked. The detail
                // carries the system's reason.
                portBusy = true;
                reopenFailed = portWasAcquired;
                openFailedAtStart(detail == QLatin1String("null") ? QString() : detail);
            }
        } else if (key == QLatin1String("dataFlow")) {
            dataFlowing = value == QLatin1String("true");
        } else if (key == QLatin1String("daqState")) {
            if (value == QLatin1String("acquireData"))
                daqState = 0;
            else if (value == QLatin1String("receiverError"))
                daqState = 1;
        }
    }
    updateReceiverStatus();
}

bool BAppController::flagsChanged() const
{
    return portAcquired != previousPortAcquired || receiverFound != previousReceiverFound
        || portBusy != previousPortBusy || daqStarted != previousDaqStarted
        || daqState != previousDaqState || dataFlowing != previousDataFlowing;
}

void BAppController::rememberFlags()
{
    previousPortAcquired = portAcquired;
    previousReceiverFound = receiverFound;
    previousPortBusy = portBusy;
    previousDaqStarted = daqStarted;
    previousDaqState = daqState;
    previousDataFlowing = dataFlowing;
}

void BAppController::updateReceiverStatus()
{
    if (flagsChanged())
        updateGUI();
    rememberFlags();
}

// --- drawing -------------------------------------------------------------------------

void BAppController::initializeGUI()
{
    drawLabels();
}

void BAppController::updateGUI()
{
    drawLabels();
    if (!receiverFound) {
        portAcquired = false;
        portBusy = false;
        daqStarted = false;
    }
}

void BAppController::setStatusLabel(const QString &text, const QString &styleSheet)
{
    if (ui->RecieverStatus_lbl->text() != text)
        qCDebug(lcApp).noquote() << "status:" << text;
    ui->RecieverStatus_lbl->setText(text);
    ui->RecieverStatus_lbl->setStyleSheet(styleSheet);
}

void BAppController::drawLabels()
{
    ui->RecieverCOM_lbl->setText(receiverFound ? receiverPort.portName : QStringLiteral("N/A"));
    if (!receiverFound) {
        setStatusLabel(QStringLiteral("No receiver"), Red);
        return;
    }
    if (!portAcquired && portBusy)
        setStatusLabel(QStringLiteral("Port Blocked"), Red);
    else if (!portAcquired && !portBusy)
        setStatusLabel(QStringLiteral("Receiver ready"), Orange);
    else if (portAcquired && !portBusy)
        setStatusLabel(QStringLiteral("Receiver problem"), Red);
    else if (!daqStarted)
        setStatusLabel(QStringLiteral("Port open"), Green);
    else if (!dataFlowing)
        setStatusLabel(QStringLiteral("No data"), Red);
    else if (uartReceiver)
        setStatusLabel(QStringLiteral("Acquring data - UART"), Green);
    else
        setStatusLabel(QStringLiteral("Acquring data"), Green);
}
