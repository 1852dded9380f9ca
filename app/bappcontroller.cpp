/*
 * Carries one run from discovery to its exit code: the constructor looks for the receiver, then
 * either starts the workers or schedules the error box. After that, events from the port watch and
 * the workers are folded into state by the receiverstate functions, and the labels are redrawn
 * when state differs from drawnState. Failures, the game's end and requests to end go through
 * endWith(), whose result the destructor puts into the run summary before it tells the workers to
 * stop.
 */
#include "bappcontroller.h"

#include "applogging.h"
#include "bdaq.h"
#include "bprocessrunner.h"
#include "commandline.h"
#include "gameerror.h"
#include "receiverlabels.h"
#include "receiverwatch.h"
#include "ui_bmainwindow.h"
#include "workerthreads.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {

// The single-shot delays of the receiver error path.
constexpr int ErrorBoxDelayMs = 500;
constexpr int QuitAfterErrorBoxMs = 900;

} // namespace

// Members are initialised in the order the header declares them, so watch tests the namedPort
// parameter before it is moved into the member; declaring namedPort ahead of watch would make that
// test read a moved-from string.
BAppController::BAppController(Ui::BMainWindow *ui, QObject *parent, PortLister ports,
    bool reconnect, QString namedPort, AcquisitionSource source)
    : QObject(parent)
    , ui(ui)
    , watch(new ReceiverWatch(std::move(ports), reconnect, !namedPort.isEmpty(), this))
    , namedPort(std::move(namedPort))
    , source(std::move(source))
{
    connect(watch, &ReceiverWatch::found, this, [this](PortDescription port, bool uart) {
        state = receiverstate::afterDiscovery(state, &port, uart);
        updateReceiverStatus();
    });
    connect(watch, &ReceiverWatch::lost, this, [this] {
        state = receiverstate::afterDiscovery(state, nullptr, false);
        updateReceiverStatus();
    });
    // Signal to signal: startWorkers() connects reconnectReceiver to the acquisition object, so
    // without workers nothing receives it.
    connect(watch, &ReceiverWatch::handOver, this, &BAppController::reconnectReceiver);
    // Must exist before receiverStatusInit(), which may already draw.
    labels = std::make_unique<ReceiverLabels>(ui);
    receiverStatusInit();
    if (!state.receiverFound || state.portBusy) {
        errorBoxScheduled = true;
        QTimer::singleShot(ErrorBoxDelayMs, this, &BAppController::showReceiverError);
    } else
        startWorkers();
    // Drawn without comparing: a state still equal to the default drawnState has not been drawn by
    // receiverStatusInit().
    initializeGUI();
}

// Needs the port that discovery chose. The connections are made before start(), so that no early
// event of a worker is lost.
void BAppController::startWorkers()
{
    workers = new WorkerThreads(watch->port().portName, source, this);
    BDAQ *daq = workers->daq();
    BProcessRunner *runner = workers->runner();
    connect(this, &BAppController::finish_threads, workers, &WorkerThreads::stop);
    connect(daq, &BDAQ::statusUpdate, this, &BAppController::updateStatus);
    connect(this, &BAppController::reconnectReceiver, daq, &BDAQ::reconnectReceiver);
    connect(runner, &BProcessRunner::gameNotStarted, this, &BAppController::showGameError);
    connect(runner, &BProcessRunner::gameEnded, this, &BAppController::noteGameEnd);
    connect(runner, &BProcessRunner::terminateApplication, this, &BAppController::terminateApp);
    workers->start();
}

BAppController::~BAppController()
{
    watch->stopLooking();
    ending.exitCode = runExitCode;
    ending.exitMeaning = commandline::exitMeaning(runExitCode);
    if (workers)
        workers->summarizeRun(ending);
    else
        qCInfo(lcApp).noquote() << "run summary: no stream; ended:" << StreamStats::endText(ending)
                                << "; exit code" << runExitCode << ":" << ending.exitMeaning;
    emit finish_threads();
}

// --- discovery -----------------------------------------------------------------------

void BAppController::receiverStatusInit()
{
    watch->list();
    findReciever();
    if (state.receiverFound)
        qCDebug(lcApp).noquote() << "receiver on" << watch->port().portName
                                 << (state.uartReceiver ? "(UART)" : "")
                                 << (state.portBusy ? "busy" : "");
    if (state != drawnState)
        initializeGUI();
}

bool BAppController::findReciever()
{
    const bool found = watch->choose();
    // A null port stands for no receiver, as it does when the watch reports a loss, so one
    // function handles both.
    state = receiverstate::afterDiscovery(
        state, found ? &watch->port() : nullptr, watch->uartReceiver());
    return found;
}

// --- the end of a run ----------------------------------------------------------------

ReceiverProblem BAppController::receiverProblem() const
{
    ReceiverFacts facts;
    facts.receiverFound = state.receiverFound;
    facts.namedPort = namedPort;
    facts.port = watch->port();
    facts.openFailed = openFailed;
    facts.openError = openFailureKind;
    facts.openReason = openFailure;
    // Access is checked only after a failed open on a receiver that was found; otherwise there is
    // no refusal to explain.
    facts.lacksPermission = state.receiverFound && openFailed
        && portdiscovery::lacksPermission(watch->port().systemLocation);
    return receivererror::problemOf(facts);
}

void BAppController::showReceiverError()
{
    // Recorded before the box opens: critical() runs its own event loop until the box is closed,
    // and a reason noted meanwhile would otherwise come first.
    endWith(ExitReceiverError, StreamStats::RunEnd::ReceiverErrorBox);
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
    // The zero delay lets updateStatus() finish and draw the labels before the modal box takes
    // over.
    QTimer::singleShot(0, this, &BAppController::showReceiverError);
}

void BAppController::showGameError(GameProblem problem)
{
    // The runner has logged what failed and where it looked.
    endWith(ExitGameError, StreamStats::RunEnd::GameError);
    QWidget *window = qobject_cast<QWidget *>(parent());
    // The labels are the receiver's; the title keeps saying it once the box is closed.
    if (window)
        window->setWindowTitle(tr("Veltra - no game running"));
    // Not modal: the receiver's data still goes to whatever listens, and the window can be
    // closed as ever; the box goes with it.
    auto *box = new QMessageBox(QMessageBox::Critical, tr("Game error"),
        gameerror::boxText(problem), QMessageBox::Ok, window);
    // No member keeps the box, so closing it has to delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Exit code 0 stays an ordinary end; 5 gives ExitGameError with 5 kept as the detail. After a
// crash the code is not passed on.
void BAppController::noteGameEnd(int exitCode, bool crashed)
{
    // The runner has logged the code or the signal.
    if (crashed)
        endWith(ExitGameError, StreamStats::RunEnd::GameError);
    else
        endWith(exitCode == 0 ? commandline::ExitOrdinary : ExitGameError,
            StreamStats::RunEnd::GameEnded, exitCode);
}

void BAppController::noteEndRequest(int signalNumber)
{
    endWith(commandline::ExitOrdinary, StreamStats::RunEnd::Signal, signalNumber);
}

// The code and the reason are kept separately: the first non-zero code stays, and so does the
// first reason, even one that came with code 0. If a signal is noted and the game then ends with
// 5, the run exits with ExitGameError while the summary still names the signal.
void BAppController::endWith(int code, StreamStats::RunEnd why, int detail)
{
    if (runExitCode == 0)
        runExitCode = code;
    if (!endingKnown) {
        endingKnown = true;
        ending.why = why;
        ending.detail = detail;
    }
}

void BAppController::terminateApp()
{
    QCoreApplication::exit(runExitCode);
}

// --- the worker's events -------------------------------------------------------------

void BAppController::updateStatus(ReceiverEvent event)
{
    // Comes before the switch, because the OpenFailed case reads the error kind from the new
    // state.
    state = receiverstate::afterEvent(state, event);
    switch (event.kind) {
    case ReceiverEvent::Kind::PortOpened:
        portWasAcquired = true;
        watch->noteBlocked(QString());
        watch->stopLooking();
        break;
    case ReceiverEvent::Kind::OpenFailed:
        watch->noteOpenFailure(state.openError, event.reason);
        openFailedAtStart(event.reason);
        break;
    case ReceiverEvent::Kind::Lost:
        watch->startLooking();
        break;
    case ReceiverEvent::Kind::SourceEnded:
        // Nothing will come back to look for: the run is over, as the game's end makes it.
        watch->stopLooking();
        qCInfo(lcApp) << "the recording has played to its end; the run ends";
        // Goes through the event loop so that the labels are still updated below; the exit code is
        // 0 unless a failure was noted earlier.
        QTimer::singleShot(0, this, &BAppController::terminateApp);
        break;
    default:
        break;
    }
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

void BAppController::drawLabels()
{
    labels->draw(receiverstate::display(state));
    // Set nowhere else, so that it matches what the labels really show.
    drawnState = state;
}
