#include "bprocessrunner.h"

#include "gamelocator.h"
#include "gameprocess.h"
#include "runnerlogging.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

namespace {
const QString GameProgram = QStringLiteral("VeltraS");
}

BProcessRunner::BProcessRunner(QObject *parent)
    : QObject(parent)
{
    monitorIntervalMs = 2000;
    process = new GameProcess(this);
    // QProcess looks a bare name up on PATH only; resolve it first so that a game installed
    // beside the bridge is found too.
    process->setProgram(
        gamelocator::locateGame(GameProgram, QCoreApplication::applicationDirPath()));
    // Unread output would pile up in this process's memory for the whole run; hand it to the
    // bridge's own output instead, where it also helps when following a session.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(process, &QProcess::started, this, &BProcessRunner::startMonitoring);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            reportStartFailure();
    });
}

void BProcessRunner::reportStartFailure()
{
    // The bridge goes on serving the game's port: the game may still be started by hand.
    qCWarning(lcRunner).noquote() << "cannot start the game" << process->program() << ":"
                                  << process->errorString();
}

void BProcessRunner::endGame()
{
    process->killGroup();
    if (process->state() != QProcess::NotRunning)
        process->waitForFinished(30000);
}

BProcessRunner::~BProcessRunner() = default;

void BProcessRunner::initializeVariables()
{
    monitorTimer = new QTimer(this);
    monitorTimer->setTimerType(Qt::PreciseTimer);
    connect(monitorTimer, &QTimer::timeout, this, &BProcessRunner::monitorProcess);
}

void BProcessRunner::startUnity()
{
    QThread::msleep(20);
    qCDebug(lcRunner).noquote() << "starting game" << process->program();
    process->start(QIODevice::ReadWrite);
}

void BProcessRunner::startMonitoring()
{
    qCDebug(lcRunner) << "game started, pid" << process->processId();
    monitorTimer->start(monitorIntervalMs);
}

void BProcessRunner::monitorProcess()
{
    if (process->state() == QProcess::NotRunning) {
        qCDebug(lcRunner) << "game has ended";
        emit terminateApplication();
    }
}

void BProcessRunner::startProcess()
{
    if (process->state() == QProcess::NotRunning) {
        process->start(QIODevice::ReadWrite);
        process->waitForStarted(30000);
    }
}

void BProcessRunner::killProcess()
{
    if (process->state() != QProcess::NotRunning)
        endGame();
}

void BProcessRunner::cleanExit()
{
    if (monitorTimer)
        monitorTimer->stop();
    if (process->state() != QProcess::NotRunning)
        qCDebug(lcRunner) << "killing game";
    // Also when the game has ended: what it started may still run in its group.
    endGame();
    emit finished();
}
