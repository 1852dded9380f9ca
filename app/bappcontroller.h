#pragma once

#include "gameproblem.h"
#include "portdiscovery.h"
#include "receivererror.h"
#include "receiverstate.h"
#include "recoveryschedule.h"
#include "serialdevice.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class BDAQ;
class BProcessRunner;
class QFileSystemWatcher;
class QTimer;

namespace Ui {
class BMainWindow;
}

// Finds the receiver, owns the worker threads and draws the receiver's state in the window.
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
        QString namedPort = QString());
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
    void updateStatus(QString source, QString key, QString value, QString detail);
    void updateGUI();
    void initializeGUI();
    bool findReciever();
    void updateReceiverStatus();
    void receiverStatusInit();
    void terminateApp();
    void showReceiverError();
    // Why the worker's port did not open, or was lost; it comes right before the status
    // message that says so.
    void updatePortError(SerialError error, QString reason);
    // The game could not be started: a non-modal "Game error" box; the bridge runs on.
    void showGameError(GameProblem problem);
    // The game has ended; the runner asks to end the run right after.
    void noteGameEnd(int exitCode, bool crashed);

private slots:
    void updateThreads();

private:
    void drawLabels();
    void setStatusLabel(const QString &text, const QString &styleSheet);
    void fixLabelWidths();
    QString elidedPortText(const QString &text) const;
    void createWorkers();
    void waitForThreads();
    void startRecovery();
    void stopRecovery();
    void watchDeviceFolders();
    void lookForReceiver();
    void noteBlocked(const QString &reason);
    ReceiverProblem receiverProblem() const;
    void openFailedAtStart(const QString &reason);
    void endWith(int code);

    PortLister listPorts;
    QList<PortDescription> portList;
    PortDescription receiverPort;
    // Everything the labels show; drawnState is what they show now.
    ReceiverState state;
    ReceiverState drawnState;
    Ui::BMainWindow *ui;
    // Guarded: each thread object deletes itself once its thread has finished.
    QPointer<QThread> daqThread;
    BDAQ *daq = nullptr;
    QPointer<QThread> runnerThread;
    BProcessRunner *runner = nullptr;

    // Recovery: discovery runs here, in the main thread, where enumerating the ports cannot
    // stall the acquisition cycle.
    bool reconnect;
    QString namedPort;
    QTimer *reconnectTimer = nullptr;
    QFileSystemWatcher *deviceWatcher = nullptr;
    bool lookPending = false;
    QElapsedTimer clock;
    RecoverySchedule recoverySchedule;
    QString blockedReason;
    // Start-up fails when the worker cannot open the port before it ever held it; a later
    // failure (a reopen) is shown on the label only.
    bool portWasAcquired = false;
    bool openFailed = false;
    SerialError openFailureKind = SerialError::None;
    QString openFailure;
    QString lastFailureReason; // the reason given with the worker's last port error
    bool errorBoxScheduled = false;
    int runExitCode = 0;
};
