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

namespace Ui {
class BMainWindow;
}

// Finds the receiver, owns the worker threads and draws the receiver's state in the window.
class BAppController : public QObject
{
    Q_OBJECT
public:
    BAppController(
        Ui::BMainWindow *ui, QObject *parent, PortLister ports = &portdiscovery::systemPorts);
    ~BAppController() override;

signals:
    void finish_threads();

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
    // Start-up fails when the worker cannot open the port before it ever held it; a later
    // failure (a reopen) is shown on the label only.
    bool portWasAcquired = false;
    bool openFailed = false;
    QString openFailure;
    bool errorBoxScheduled = false;
};
