#pragma once

#include "gameproblem.h"

#include <QObject>

class GameProcess;
class QTimer;

// Launches the game once acquisition is set up, watches it, and asks the application to
// end when the game has ended. Lives in a thread of its own.
class BProcessRunner : public QObject
{
    Q_OBJECT
public:
    explicit BProcessRunner(QObject *parent = nullptr);
    ~BProcessRunner() override;

signals:
    void finished();
    void terminateApplication();
    void gameNotStarted(GameProblem problem);
    void gameEnded(int exitCode, bool crashed);

public slots:
    void startProcess();
    void killProcess();
    void monitorProcess();
    void initializeVariables();
    void cleanExit();
    void startUnity();
    void startMonitoring();

private:
    friend class tst_BProcessRunner;

    void reportStartFailure();
    void endGame();

    GameProcess *process = nullptr;
    QTimer *monitorTimer = nullptr;
    int monitorIntervalMs = 2000;
};
