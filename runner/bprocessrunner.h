#pragma once

#include "gamelocator.h"
#include "gameproblem.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>

class GameProcess;
class QTimer;

// Launches the game once acquisition is set up, watches it, and asks the application to
// end when the game has ended; at the end of a run asks the game to end before it is forced
// to. Lives in a thread of its own.
class BProcessRunner : public QObject
{
    Q_OBJECT
public:
    // How long a game asked to end has to save its data and exit before it is killed.
    static constexpr int CloseGraceMs = 5000;
    // The UDP port the game receives the plate data on.
    static constexpr quint16 GamePort = 65420;

    explicit BProcessRunner(QObject *parent = nullptr);
    ~BProcessRunner() override;

    // The periods are the product's unless a harness shortens them; set before the game is
    // started (the monitor period) or asked to end (the grace).
    void setMonitorInterval(int milliseconds);
    void setCloseGrace(int milliseconds);
    // The port looked at before the game is started; the product's unless a harness moves it.
    void setGamePort(quint16 port);

signals:
    void finished();
    void terminateApplication();
    // The game could not be started; once for each failed start.
    void gameNotStarted(GameProblem problem);
    // The game has ended by itself: once, right before the first terminateApplication().
    // crashed: ended by a signal (Unix) or an exception (Windows), which exitCode then gives.
    void gameEnded(int exitCode, bool crashed);

public slots:
    void monitorProcess();
    void initializeVariables();
    void cleanExit();
    void startUnity();
    void startMonitoring();

private:
    enum class Ending { NotAsked, Asked, Done };

    void launch();
    // False, and reported, when an earlier game holds the game's port.
    bool gamePortUsable();
    void reportStartFailure();
    void reportGameEnd();
    void checkGroupEnded();
    void graceElapsed();
    void finishEnding();
    // Kills the group and waits up to waitMs for the game to be reaped.
    void endGame(int waitMs);

    GameProcess *process = nullptr;
    QTimer *monitorTimer = nullptr;
    int monitorIntervalMs = 2000;
    // The pause before the launch; an end asked meanwhile stops it, and no game starts.
    QTimer *launchTimer = nullptr;
    // Set in the main thread as soon as the application's event loop has ended, before the
    // end reaches this thread as cleanExit: the launch looks at it.
    std::shared_ptr<std::atomic<bool>> applicationEnding;
    quint16 gamePort = GamePort;

    gamelocator::GameSearch search;
    bool endReported = false;

    // The orderly end: the request, then the group's end or the grace's, then the force.
    Ending ending = Ending::NotAsked;
    QTimer *graceTimer = nullptr;
    QTimer *groupCheckTimer = nullptr;
    int closeGraceMs = CloseGraceMs;
    QElapsedTimer sinceAsked;
};
