#pragma once

#include "bdaq.h"
#include "receiverdevice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class BProcessRunner;

// Where the acquisition worker's device comes from, and what a recording of the run takes
// from the worker. The default: the serial port, nothing recorded.
struct AcquisitionSource
{
    ReceiverDeviceFactory makeDevice; // empty: the serial port
    SessionTap tap;
};

// The acquisition worker and the game runner, each in a thread of its own: created, wired to
// each other and to their threads, started, and at the end stopped within a bounded wait.
class WorkerThreads : public QObject
{
    Q_OBJECT
public:
    // Creates both workers for the receiver on portName; nothing runs before start(), so
    // that their signals can be connected first.
    WorkerThreads(const QString &portName, QObject *parent);
    WorkerThreads(const QString &portName, const AcquisitionSource &source, QObject *parent);
    ~WorkerThreads() override;

    BDAQ *daq() const { return daqWorker; }
    BProcessRunner *runner() const { return gameRunner; }

    // The runner's thread at normal priority, then the acquisition thread at time-critical.
    void start();
    // At the worker's end, its stream counters and the run's ending go to the log as the run's
    // summary. Called before stop(), once the ending is known.
    void summarizeRun(const StreamStats::Ending &ending);

public slots:
    // Asks both workers to finish and waits, bounded, for their threads to end. A thread
    // that has not ended by then is left to the end of the process, never destroyed running.
    void stop();

signals:
    // Reaches each worker's cleanExit() in its own thread.
    void finish();

private:
    // Guarded: each thread object deletes itself once its thread has finished.
    QPointer<QThread> daqThread;
    BDAQ *daqWorker = nullptr;
    QPointer<QThread> runnerThread;
    BProcessRunner *gameRunner = nullptr;
    bool stopped = false;
};
