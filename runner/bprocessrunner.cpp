#include "bprocessrunner.h"

#include "gameport.h"
#include "gameproblemtext.h"
#include "gameprocess.h"
#include "runnerlogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QProcess>
#include <QTimer>

namespace {

const QString GameProgram = QStringLiteral("VeltraS");
// The pause between the acquisition worker's set-up and the game's start.
constexpr int LaunchDelayMs = 20;
// After the kill at the end of a run: a killed process is gone at once unless the system
// itself is stuck, and the bridge's end must stay bounded.
constexpr int KilledGameWaitMs = 2000;
// While the game's own process has ended within the grace but others of its group still run
// (a wrapper script's game), how often the group is looked at; the system tells nobody
// outside the group when it empties.
constexpr int GroupCheckIntervalMs = 50;

} // namespace

BProcessRunner::BProcessRunner(QObject *parent)
    : QObject(parent)
{
    // gameNotStarted crosses to the main thread as a queued call.
    qRegisterMetaType<GameProblem>("GameProblem");
    monitorIntervalMs = 2000;
    process = new GameProcess(this);
    process->setObjectName(QStringLiteral("game"));
    // QProcess looks a bare name up on PATH only; resolve it first so that a game installed
    // beside the bridge is found too.
    search = gamelocator::searchGame(GameProgram, QCoreApplication::applicationDirPath());
    process->setProgram(search.start);
    // A game that keeps its files beside itself finds them there, and never writes into the
    // folder the bridge happened to be started from.
    if (!search.found.isEmpty())
        process->setWorkingDirectory(QFileInfo(search.found).absolutePath());
    // Unread output would pile up in this process's memory for the whole run; hand it to the
    // bridge's own output instead, where it also helps when following a session.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The bridge has nothing to tell the game there, and a pipe left open for the whole run
    // would block a game that reads it; the null device gives it end-of-file at once.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::started, this, &BProcessRunner::startMonitoring);
    // An end asked (a signal, the window closed) ends the main event loop at once; its
    // cleanExit follows only once the window and the controller are gone, which may be after
    // the launch pause. Only the flag is touched from the main thread.
    applicationEnding = std::make_shared<std::atomic<bool>>(false);
    if (QCoreApplication *application = QCoreApplication::instance()) {
        std::shared_ptr<std::atomic<bool>> ending = applicationEnding;
        connect(
            application, &QCoreApplication::aboutToQuit, this, [ending] { ending->store(true); },
            Qt::DirectConnection);
    }
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        reportStartFailure();
        // Asked to end while it was still starting: nothing is left to wait for.
        checkGroupEnded();
    });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        &BProcessRunner::checkGroupEnded);
}

BProcessRunner::~BProcessRunner() = default;

void BProcessRunner::setMonitorInterval(int milliseconds)
{
    monitorIntervalMs = milliseconds;
}

void BProcessRunner::setCloseGrace(int milliseconds)
{
    closeGraceMs = milliseconds;
}

void BProcessRunner::setGamePort(quint16 port)
{
    gamePort = port;
}

void BProcessRunner::reportStartFailure()
{
    // The bridge goes on serving the game's port: the game may still be started by hand.
    const GameProblem problem = gamelocator::describeStartFailure(search, process->errorString());
    qCWarning(lcRunner).noquote() << "cannot start the game:" << gameproblemtext::describe(problem);
    emit gameNotStarted(problem);
}

void BProcessRunner::reportGameEnd()
{
    const int exitCode = process->exitCode();
    const bool crashed = process->exitStatus() == QProcess::CrashExit;
    if (crashed)
        qCWarning(lcRunner).noquote()
            << "the game has ended by a crash:" << GameProcess::describeCrash(exitCode);
    else if (exitCode != 0)
        qCWarning(lcRunner) << "the game has ended with exit code" << exitCode;
    else
        qCInfo(lcRunner) << "the game has ended (exit code 0)";
    emit gameEnded(exitCode, crashed);
}

void BProcessRunner::endGame(int waitMs)
{
    process->killGroup();
    if (process->state() != QProcess::NotRunning)
        process->waitForFinished(waitMs);
}

void BProcessRunner::initializeVariables()
{
    monitorTimer = new QTimer(this);
    monitorTimer->setObjectName(QStringLiteral("monitorTimer"));
    monitorTimer->setTimerType(Qt::PreciseTimer);
    connect(monitorTimer, &QTimer::timeout, this, &BProcessRunner::monitorProcess);

    launchTimer = new QTimer(this);
    launchTimer->setSingleShot(true);
    launchTimer->setTimerType(Qt::PreciseTimer);
    connect(launchTimer, &QTimer::timeout, this, &BProcessRunner::launch);

    graceTimer = new QTimer(this);
    graceTimer->setSingleShot(true);
    graceTimer->setTimerType(Qt::PreciseTimer);
    connect(graceTimer, &QTimer::timeout, this, &BProcessRunner::graceElapsed);
    groupCheckTimer = new QTimer(this);
    groupCheckTimer->setTimerType(Qt::PreciseTimer);
    connect(groupCheckTimer, &QTimer::timeout, this, &BProcessRunner::checkGroupEnded);
}

void BProcessRunner::startUnity()
{
    // The run is ending: a game started now would only be ended again.
    if (ending != Ending::NotAsked)
        return;
    if (!launchTimer)
        initializeVariables();
    // The pause is a timer, not a sleep: an end asked meanwhile is served and stops it.
    if (!launchTimer->isActive())
        launchTimer->start(LaunchDelayMs);
}

void BProcessRunner::launch()
{
    if (ending != Ending::NotAsked)
        return;
    if (applicationEnding->load()) {
        qCInfo(lcRunner) << "the run ends before the game's launch: the game is not started";
        return;
    }
    if (search.found.isEmpty()) {
        // The start is made all the same and fails the system's way; what it is made with
        // is no file, so the line names what was looked for and where.
        qCInfo(lcRunner).noquote().nospace()
            << "starting game " << search.program << ": no program of that name in "
            << gameproblemtext::searchedFolders(search.folders);
    } else {
        if (!gamePortUsable())
            return;
        qCInfo(lcRunner).noquote() << "starting game" << QDir::toNativeSeparators(search.found)
                                   << "in" << QDir::toNativeSeparators(process->workingDirectory());
    }
    process->start(QIODevice::ReadWrite);
}

bool BProcessRunner::gamePortUsable()
{
    if (gameport::isFree(gamePort))
        return true;
    const gameport::Holder holder = gameport::holderOf(gamePort);
    if (!gameport::isGame(holder, search)) {
        // A receiver of the game developer's own, say: the game may still bind it.
        GameProblem named;
        named.path = holder.program;
        named.holderPid = holder.pid;
        qCWarning(lcRunner).noquote().nospace()
            << "the game's port 127.0.0.1:" << gamePort << " is held by "
            << gameproblemtext::holder(named) << "; starting the game all the same";
        return true;
    }
    GameProblem problem;
    problem.kind = GameProblem::PortHeld;
    problem.program = search.program;
    problem.path = holder.program;
    problem.searched = search.folders;
    problem.port = gamePort;
    problem.holderPid = holder.pid;
    qCWarning(lcRunner).noquote() << "cannot start the game:" << gameproblemtext::describe(problem);
    emit gameNotStarted(problem);
    return false;
}

void BProcessRunner::startMonitoring()
{
    qCDebug(lcRunner) << "game started, pid" << process->processId();
    if (ending == Ending::Asked) {
        // Asked to end while it was starting: the request goes out now that it runs.
        process->requestClose();
        return;
    }
    endReported = false;
    if (monitorTimer)
        monitorTimer->start(monitorIntervalMs);
}

void BProcessRunner::monitorProcess()
{
    if (process->state() != QProcess::NotRunning)
        return;
    if (!endReported) {
        endReported = true;
        reportGameEnd();
    }
    emit terminateApplication();
}

void BProcessRunner::cleanExit()
{
    // A second request while the first is under way changes nothing.
    if (ending != Ending::NotAsked)
        return;
    ending = Ending::Asked;
    if (!graceTimer)
        initializeVariables();
    monitorTimer->stop();
    if (launchTimer->isActive()) {
        launchTimer->stop();
        qCInfo(lcRunner) << "the run ends before the game's launch: the game is not started";
    }
    // Also when the game has ended: what it started may still run in its group.
    if (!process->groupRunning()) {
        finishEnding();
        return;
    }
    if (process->state() != QProcess::NotRunning)
        qCInfo(lcRunner).nospace()
            << "asking the game to end (pid " << process->processId()
            << "); it is killed if it still runs after " << closeGraceMs << " ms";
    else
        qCInfo(lcRunner).nospace() << "the game has ended but what it started still runs: "
                                      "asking that to end; it is killed if it still runs after "
                                   << closeGraceMs << " ms";
    sinceAsked.start();
    // Between its fork and its exec a starting game still runs this program's signal
    // handlers; it is asked once it has started (startMonitoring) or its start has failed.
    if (process->state() != QProcess::Starting)
        process->requestClose();
    // Waits are events here, never sleeps: the game's end arrives as the process's
    // finished(), the grace's as a timer, both through this thread's event loop.
    graceTimer->start(closeGraceMs);
    checkGroupEnded();
}

void BProcessRunner::checkGroupEnded()
{
    if (ending != Ending::Asked || !graceTimer->isActive())
        return;
    // Its finished() comes first.
    if (process->state() != QProcess::NotRunning)
        return;
    if (process->groupRunning()) {
        if (!groupCheckTimer->isActive())
            groupCheckTimer->start(GroupCheckIntervalMs);
        return;
    }
    qCInfo(lcRunner) << "the game has ended" << sinceAsked.elapsed() << "ms after the request";
    finishEnding();
}

void BProcessRunner::graceElapsed()
{
    if (ending != Ending::Asked)
        return;
    qCWarning(lcRunner) << "the game still runs" << closeGraceMs
                        << "ms after the request; killing game";
    finishEnding();
}

void BProcessRunner::finishEnding()
{
    ending = Ending::Done;
    graceTimer->stop();
    groupCheckTimer->stop();
    endGame(KilledGameWaitMs);
    emit finished();
}
