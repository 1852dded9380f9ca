#pragma once

#include "portdiscovery.h"
#include "receivererror.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class BDAQ;
class BProcessRunner;
class QTimer;

namespace Ui {
class BMainWindow;
}

// Finds the receiver, owns the worker threads and draws the receiver's state in the window.
class BAppController : public QObject
{
    Q_OBJECT
public:
    // With reconnect set, a receiver lost during the run is looked for again once a second
    // (by the same lister that found it) and handed to the worker when it is back.
    BAppController(Ui::BMainWindow *ui, QObject *parent,
        PortLister ports = &portdiscovery::systemPorts, bool reconnect = true);
    ~BAppController() override;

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

private slots:
    void updateThreads();

private:
    friend class tst_BAppController;

    void drawLabels();
    void setStatusLabel(const QString &text, const QString &styleSheet);
    bool flagsChanged() const;
    void rememberFlags();
    void createWorkers();
    void waitForThreads();
    void lookForReceiver();
    void noteBlocked(const QString &reason);
    ReceiverProblem receiverProblem() const;
    void openFailedAtStart(const QString &reason);

    PortLister listPorts;
    QList<PortDescription> portList;
    PortDescription receiverPort;
    bool portAcquired = false;
    bool previousPortAcquired = false;
    bool receiverFound = false;
    bool previousReceiverFound = false;
    bool portBusy = false;
    bool previousPortBusy = false;
    bool daqStarted = false;
    bool previousDaqStarted = false;
    bool uartReceiver = false;
    // While acquiring: whether the worker still gets valid frames from the receiver.
    bool dataFlowing = true;
    bool previousDataFlowing = true;
    Ui::BMainWindow *ui;
    // Guarded: each thread object deletes itself once its thread has finished.
    QPointer<QThread> daqThread;
    BDAQ *daq = nullptr;
    QPointer<QThread> runnerThread;
    BProcessRunner *runner = nullptr;
    qint32 daqState = 2;
    qint32 previousDaqState = 2;

    // Recovery: discovery runs here, in the main thread, where enumerating the ports cannot
    // stall the acquisition cycle.
    bool reconnect;
    QTimer *reconnectTimer = nullptr;
    // The worker's last attempt to reopen the port failed; the port shows blocked until an
    // attempt succeeds, rather than flickering to "Receiver ready" before each attempt.
    bool reopenFailed = false;
    QString blockedReason;
    // Start-up fails when the worker cannot open the port before it ever held it; a later
    // failure (a reopen) is shown on the label only.
    bool portWasAcquired = false;
    bool openFailed = false;
    QString openFailure;
    bool errorBoxScheduled = false;
};
