#include "bappcontroller.h"

#include "applogging.h"
#include "bdaq.h"
#include "bprocessrunner.h"
#include "gameerror.h"
#include "ui_bmainwindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {

// The acquisition worker's clean exit is the stop handshake, run by its 5 ms cycles (a query
// under way gives way to it at once): five passes of 120 ms at most, about 0.6 s; the rest is
// a margin for a loaded machine.
constexpr int DaqThreadWaitMs = 2000;
constexpr int DaqThreadExtraWaitMs = 5000;
// The runner's clean exit asks the game to end, gives it 5 s, then kills its group and waits
// at most 2 s for it to be reaped: about 7 s, counted from finish_threads, which was emitted
// before the acquisition thread was waited for.
constexpr int RunnerThreadWaitMs = 8000;
// The single-shot delays of the receiver error path.
constexpr int ErrorBoxDelayMs = 500;
constexpr int QuitAfterErrorBoxMs = 900;
// Room beside the widest status text, so that it never touches the label's edges.
constexpr int StatusTextPaddingPx = 16;
// What the port label keeps however large the status label's font.
constexpr int MinPortLabelWidthPx = 60;

// Where the system puts device nodes, where it has such folders: a change there is likely a
// receiver coming back.
const QStringList DeviceFolders { QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id") };

QString serialErrorName(SerialError error)
{
    switch (error) {
    case SerialError::None:
        return QStringLiteral("no error");
    case SerialError::NotFound:
        return QStringLiteral("not found");
    case SerialError::InUse:
        return QStringLiteral("in use");
    case SerialError::Permission:
        return QStringLiteral("no permission");
    case SerialError::Lost:
        return QStringLiteral("lost");
    case SerialError::Other:
        break;
    }
    return QStringLiteral("failed");
}

} // namespace

BAppController::BAppController(
    Ui::BMainWindow *ui, QObject *parent, PortLister ports, bool reconnect, QString namedPort)
    : QObject(parent)
    , listPorts(std::move(ports))
    , ui(ui)
    , reconnect(reconnect)
    , namedPort(std::move(namedPort))
{
    qRegisterMetaType<SerialError>("SerialError");
    qRegisterMetaType<GameProblem>("GameProblem");
    clock.start();
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(int(RecoverySchedule::LookIntervalMs));
    connect(reconnectTimer, &QTimer::timeout, this, &BAppController::lookForReceiver);
    fixLabelWidths();
    receiverStatusInit();
    if (!state.receiverFound || state.portBusy) {
        errorBoxScheduled = true;
        QTimer::singleShot(ErrorBoxDelayMs, this, &BAppController::showReceiverError);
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
    connect(daq, &BDAQ::statusMessage, this, &BAppController::updateStatus);
    connect(daq, &BDAQ::portFailed, this, &BAppController::updatePortError);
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
    connect(runner, &BProcessRunner::gameNotStarted, this, &BAppController::showGameError);
    connect(runner, &BProcessRunner::gameEnded, this, &BAppController::noteGameEnd);
    connect(runner, &BProcessRunner::terminateApplication, this, &BAppController::terminateApp);

    runnerThread->setObjectName(QStringLiteral("runner"));
    daqThread->setObjectName(QStringLiteral("acquisition"));
    runnerThread->start(QThread::NormalPriority);
    daqThread->start(QThread::TimeCriticalPriority);
}

BAppController::~BAppController()
{
    stopRecovery();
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
    findReciever();
    if (state.receiverFound)
        qCDebug(lcApp).noquote() << "receiver on" << receiverPort.portName
                                 << (state.uartReceiver ? "(UART)" : "")
                                 << (state.portBusy ? "busy" : "");
    if (state != drawnState)
        initializeGUI();
}

bool BAppController::findReciever()
{
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(portList);
    if (choice.index < 0) {
        state = receiverstate::afterDiscovery(state, nullptr, false);
        return false;
    }
    receiverPort = portList.at(choice.index);
    state = receiverstate::afterDiscovery(state, &receiverPort, choice.uartReceiver);
    return true;
}

// --- recovery ------------------------------------------------------------------------

void BAppController::startRecovery()
{
    if (!reconnect || reconnectTimer->isActive())
        return;
    recoverySchedule.started();
    watchDeviceFolders();
    reconnectTimer->start();
}

void BAppController::stopRecovery()
{
    reconnectTimer->stop();
    if (deviceWatcher)
        deviceWatcher->deleteLater();
    deviceWatcher = nullptr;
}

void BAppController::watchDeviceFolders()
{
    QStringList folders;
    for (const QString &folder : DeviceFolders) {
        if (QFileInfo(folder).isDir())
            folders << folder;
    }
    if (folders.isEmpty())
        return;
    deviceWatcher = new QFileSystemWatcher(folders, this);
    connect(deviceWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        recoverySchedule.devicesChanged(clock.elapsed());
        // One look for a burst of changes.
        if (lookPending)
            return;
        lookPending = true;
        QTimer::singleShot(0, this, [this] {
            lookPending = false;
            if (reconnectTimer->isActive())
                lookForReceiver();
        });
    });
}

void BAppController::lookForReceiver()
{
    if (state.portAcquired) {
        stopRecovery();
        return;
    }
    if (!recoverySchedule.listingDue(clock.elapsed()))
        return;
    const qint64 listingStarted = clock.elapsed();
    portList = listPorts ? listPorts() : QList<PortDescription>();
    const qint64 now = clock.elapsed();
    recoverySchedule.listed(listingStarted, now - listingStarted);
    if (!findReciever()) {
        noteBlocked(QString());
        updateReceiverStatus();
        return;
    }
    if (receiverPort.busy)
        noteBlocked(QStringLiteral("held by another program")
            + receivererror::holderText(receiverPort.holderPid, receiverPort.holderProgram));
    updateReceiverStatus();
    if (!receiverPort.busy && recoverySchedule.handoverDue(now)) {
        recoverySchedule.handedOver(now);
        emit reconnectReceiver(receiverPort.portName);
    }
}

void BAppController::noteBlocked(const QString &reason)
{
    if (reason == blockedReason)
        return;
    blockedReason = reason;
    if (!reason.isEmpty())
        qCWarning(lcApp).noquote() << "receiver port" << receiverPort.portName << reason;
}

// --- the end of a run ----------------------------------------------------------------

ReceiverProblem BAppController::receiverProblem() const
{
    ReceiverFacts facts;
    facts.receiverFound = state.receiverFound;
    facts.namedPort = namedPort;
    facts.port = receiverPort;
    facts.openFailed = openFailed;
    facts.openError = openFailureKind;
    facts.openReason = openFailure;
    facts.lacksPermission = state.receiverFound && openFailed
        && portdiscovery::lacksPermission(receiverPort.systemLocation);
    return receivererror::problemOf(facts);
}

void BAppController::showReceiverError()
{
    endWith(ExitReceiverError);
    QWidget *parentWidget = qobject_cast<QWidget *>(parent());
    const ReceiverProblem problem = receiverProblem();
    qCWarning(lcApp).noquote() << "Receiver error:" << receivererror::logLine(problem);
    QMessageBox::critical(parentWidget, tr("Receiver error"), receivererror::boxText(problem),
        QMessageBox::Ok, QMessageBox::NoButton);
    QTimer::singleShot(QuitAfterErrorBoxMs, this, &BAppController::terminateApp);
}

void BAppController::openFailedAtStart(const QString &reason)
{
    // The worker starts no game after a failed open; without the box the bridge would run
    // on without data until someone ended it.
    if (portWasAcquired || errorBoxScheduled)
        return;
    openFailed = true;
    openFailureKind = state.openError;
    openFailure = reason;
    errorBoxScheduled = true;
    QTimer::singleShot(0, this, &BAppController::showReceiverError);
}

void BAppController::showGameError(GameProblem problem)
{
    // The runner has logged what failed and where it looked.
    endWith(ExitGameError);
    // Not modal: the receiver's data still goes to whatever listens, and the window can be
    // closed as ever; the box goes with it.
    auto *box = new QMessageBox(QMessageBox::Critical, tr("Game error"),
        gameerror::boxText(problem), QMessageBox::Ok, qobject_cast<QWidget *>(parent()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void BAppController::noteGameEnd(int exitCode, bool crashed)
{
    // The runner has logged the code or the signal.
    if (crashed || exitCode != 0)
        endWith(ExitGameError);
}

void BAppController::endWith(int code)
{
    if (runExitCode == 0)
        runExitCode = code;
}

void BAppController::terminateApp()
{
    QCoreApplication::exit(runExitCode);
}

void BAppController::updateThreads()
{
    if (state.receiverFound || !daqThread)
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
    state = receiverstate::afterMessage(state, { source, key, value, detail });
    if (source == QLatin1String("bdaq")) {
        if (key == QLatin1String("portAcquired") && value == QLatin1String("true")) {
            portWasAcquired = true;
            noteBlocked(QString());
            stopRecovery();
        } else if (key == QLatin1String("error") && value == QLatin1String("receiverRemoved")) {
            startRecovery();
        } else if (key == QLatin1String("error") && value == QLatin1String("failedToOpenPort")) {
            // The detail carries the system's reason, as the port error did.
            openFailedAtStart(detail == QLatin1String("null") ? lastFailureReason : detail);
        }
    }
    updateReceiverStatus();
}

void BAppController::updatePortError(SerialError error, QString reason)
{
    lastFailureReason = reason;
    state = receiverstate::afterPortFailure(state, error);
    if (error != SerialError::None && error != SerialError::Lost)
        noteBlocked(serialErrorName(error) + QStringLiteral(": ") + reason);
    // A port gone at start-up ends the run on the error box instead.
    if (!state.receiverFound && portWasAcquired)
        startRecovery();
    updateReceiverStatus();
}

void BAppController::updateReceiverStatus()
{
    if (state != drawnState)
        updateGUI();
}

// --- drawing -------------------------------------------------------------------------

void BAppController::initializeGUI()
{
    drawLabels();
}

void BAppController::updateGUI()
{
    drawLabels();
}

void BAppController::fixLabelWidths()
{
    // Each label keeps one width whatever it says, so that neither moves: the status label
    // as wide as its widest text, the port label the rest of the row.
    QLabel *status = ui->RecieverStatus_lbl;
    const QFontMetrics metrics(status->font());
    int widest = 0;
    for (const QString &text : receiverstate::statusTexts())
        widest = qMax(widest, metrics.horizontalAdvance(text));
    const int row = ui->layoutWidget->width() - ui->gridLayout->horizontalSpacing();
    status->setFixedWidth(qMin(widest + StatusTextPaddingPx, row - MinPortLabelWidthPx));
    ui->RecieverCOM_lbl->setFixedWidth(row - status->maximumWidth());
}

QString BAppController::elidedPortText(const QString &text) const
{
    QLabel *port = ui->RecieverCOM_lbl;
    return QFontMetrics(port->font()).elidedText(text, Qt::ElideMiddle, port->maximumWidth());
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
    const ReceiverDisplay shown = receiverstate::display(state);
    ui->RecieverCOM_lbl->setText(elidedPortText(shown.portText));
    ui->RecieverCOM_lbl->setToolTip(shown.portToolTip);
    setStatusLabel(shown.statusText, shown.statusStyleSheet);
    drawnState = state;
}
