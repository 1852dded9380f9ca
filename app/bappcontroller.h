#pragma once

#include "gameproblem.h"
#include "portdiscovery.h"
#include "receivererror.h"
#include "receiverevent.h"
#include "receiverstate.h"
#include "streamstats.h"
#include "workerthreads.h"

#include <QObject>
#include <QString>

#include <memory>

class ReceiverWatch;
class WorkerThreads;

class ReceiverLabels;

namespace Ui {
class BMainWindow;
}

// Decides whether the run can go on, draws the receiver's state in the window, shows the
// error boxes and keeps the run's exit code; finding the receiver and running the workers
// are left to the objects it holds.
class BAppController : public QObject
{
    Q_OBJECT
public:
    // What the program exits with besides 0 (an ordinary end) and 1 (a bad command line).
    static constexpr int ExitReceiverError = 2; // the run ended on the receiver error box
    static constexpr int ExitGameError = 3; // the game could not be started, or failed

    // With reconnect set, a receiver lost during the run is looked for again (by the same
    // lister that found it) and handed to the worker when it is back. namedPort is the port
    // named on the command line, empty when the receiver is looked for by its USB ids.
    BAppController(Ui::BMainWindow *ui, QObject *parent,
        PortLister ports = &portdiscovery::systemPorts, bool reconnect = true,
        QString namedPort = QString(), AcquisitionSource source = AcquisitionSource());
    ~BAppController() override;

    // 0, ExitReceiverError or ExitGameError: the first failure of the run decides.
    int exitCode() const { return runExitCode; }
    // The receiver as the labels show it.
    const ReceiverState &receiverState() const { return state; }

signals:
    void finish_threads();
    // The receiver is back on this port: the worker opens it as at start-up.
    void reconnectReceiver(QString portName);

public slots:
    void updateStatus(ReceiverEvent event);
    void updateGUI();
    void initializeGUI();
    bool findReciever();
    void updateReceiverStatus();
    void receiverStatusInit();
    void terminateApp();
    void showReceiverError();
    // The game could not be started: a non-modal "Game error" box; the bridge runs on.
    void showGameError(GameProblem problem);
    // The game has ended; the runner asks to end the run right after.
    void noteGameEnd(int exitCode, bool crashed);
    // The system asked the bridge to end (a signal, or Windows' end of a session).
    void noteEndRequest(int signalNumber);

private:
    void startWorkers();
    void drawLabels();
    ReceiverProblem receiverProblem() const;
    void openFailedAtStart(const QString &reason);
    void endWith(int code, StreamStats::RunEnd why, int detail = 0);

    // Everything the labels show; drawnState is what they show now.
    ReceiverState state;
    ReceiverState drawnState;
    Ui::BMainWindow *ui;
    ReceiverWatch *watch = nullptr;
    WorkerThreads *workers = nullptr;
    QString namedPort;
    AcquisitionSource source;
    // Start-up fails when the worker cannot open the port before it ever held it; a later
    // failure (a reopen) is shown on the label only.
    bool portWasAcquired = false;
    bool openFailed = false;
    SerialError openFailureKind = SerialError::None;
    QString openFailure;
    bool errorBoxScheduled = false;
    int runExitCode = 0;
    // Why the run ends, for its summary: the first reason, as for the exit code.
    StreamStats::Ending ending;
    bool endingKnown = false;
    std::unique_ptr<ReceiverLabels> labels;
};
