#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// The game's process, started in a process group (on Windows a job) of its own, so that
// ending it ends whatever it started too: a game launched through a wrapper script leaves
// nothing behind.
class GameProcess : public QProcess
{
    Q_OBJECT
public:
    explicit GameProcess(QObject *parent = nullptr);
    ~GameProcess() override;

    // Asks the game and every process of its group to end, the way the system asks a program
    // to close: SIGTERM to the group on Linux and macOS; on Windows the close request
    // (WM_CLOSE) to the top-level windows of every process of the job, as
    // QProcess::terminate() sends it to the game's own. Does not wait.
    void requestClose();
    // Forcibly ends the game and every process of its group, also when the game itself has
    // ended already and left children running. Does not wait.
    void killGroup();
    // True while a process of the game's group still runs: the game itself or what it
    // started. An ended game not yet reaped counts as running.
    bool groupRunning() const;

    // A crashed game's exit code in words: the signal on Unix, the exception code on
    // Windows.
    static QString describeCrash(int exitCode);

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override;
#endif

private:
    void rememberGroup();

    struct Group;
    std::unique_ptr<Group> group;
};
