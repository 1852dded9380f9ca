#pragma once

#include <QProcess>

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

    // Forcibly ends the game and every process of its group, also when the game itself has
    // ended already and left children running. Does not wait.
    void killGroup();

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override;
#endif

private:
    void rememberGroup();

    struct Group;
    std::unique_ptr<Group> group;
};
