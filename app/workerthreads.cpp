#include "workerthreads.h"

#include "applogging.h"
#include "bprocessrunner.h"
#include "receiverevent.h"
#include "serialdevice.h"

namespace {

// The acquisition worker's clean exit is the stop handshake, run by its 5 ms cycles (a query
// under way gives way to it at once): five passes of 120 ms at most, about 0.6 s; the rest is
// a margin for a loaded machine.
constexpr int DaqThreadWaitMs = 2000;
constexpr int DaqThreadExtraWaitMs = 5000;
// The runner's clean exit asks the game to end, gives it 5 s, then kills its group and waits
// at most 2 s for it to be reaped: about 7 s, counted from finish(), which was emitted
// before the acquisition thread was waited for.
constexpr int RunnerThreadWaitMs = 8000;

} // namespace

WorkerThreads::WorkerThreads(const QString &portName, QObject *parent)
    : WorkerThreads(portName, AcquisitionSource(), parent)
{ }

WorkerThreads::WorkerThreads(
    const QString &portName, const AcquisitionSource &source, QObject *parent)
    : QObject(parent)
{
    // The worker's events cross to the main thread as queued calls.
    qRegisterMetaType<ReceiverEvent>("ReceiverEvent");
    daqThread = new QThread(this);
    BridgeSettings settings;
    settings.portName = portName;
    daqWorker = new BDAQ(settings,
        source.makeDevice ? source.makeDevice : SerialDevice::factory(settings.baudRate),
        BridgeClock::system(), nullptr);
    daqWorker->setSessionTap(source.tap);
    daqWorker->moveToThread(daqThread);
    connect(daqThread, &QThread::started, daqWorker, &BDAQ::initializeVariables);
    connect(this, &WorkerThreads::finish, daqWorker, &BDAQ::cleanExit);
    // Direct: at shutdown the main event loop has stopped, so a queued quit() would never
    // arrive; QThread::quit() is safe to call from the worker's thread.
    connect(daqWorker, &BDAQ::finished, daqThread, &QThread::quit, Qt::DirectConnection);
    connect(daqThread, &QThread::finished, daqThread, &QObject::deleteLater);
    connect(daqWorker, &BDAQ::finished, daqWorker, &QObject::deleteLater);

    runnerThread = new QThread(this);
    gameRunner = new BProcessRunner(nullptr);
    gameRunner->moveToThread(runnerThread);
    connect(runnerThread, &QThread::started, gameRunner, &BProcessRunner::initializeVariables);
    connect(
        gameRunner, &BProcessRunner::finished, runnerThread, &QThread::quit, Qt::DirectConnection);
    connect(runnerThread, &QThread::finished, runnerThread, &QObject::deleteLater);
    connect(this, &WorkerThreads::finish, gameRunner, &BProcessRunner::cleanExit);
    connect(gameRunner, &BProcessRunner::finished, gameRunner, &QObject::deleteLater);
    connect(daqWorker, &BDAQ::daqInitialized, gameRunner, &BProcessRunner::startUnity);

    runnerThread->setObjectName(QStringLiteral("runner"));
    daqThread->setObjectName(QStringLiteral("acquisition"));
}

WorkerThreads::~WorkerThreads()
{
    stop();
}

void WorkerThreads::summarizeRun(const StreamStats::Ending &ending)
{
    if (!daqWorker || stopped)
        return;
    // Direct: the worker ends in its own thread while the main thread waits for it, with no
    // event loop left to deliver a queued call. Logging is safe from any thread.
    connect(
        daqWorker, &BDAQ::streamEnded, daqWorker,
        [ending](const StreamStats::Counters &counters) {
            qCInfo(lcApp).noquote() << StreamStats::runText(counters, ending);
        },
        Qt::DirectConnection);
}

void WorkerThreads::start()
{
    runnerThread->start(QThread::NormalPriority);
    daqThread->start(QThread::TimeCriticalPriority);
}

void WorkerThreads::stop()
{
    if (stopped)
        return;
    stopped = true;
    emit finish();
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
