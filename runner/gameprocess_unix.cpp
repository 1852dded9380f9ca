#include "gameprocess.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// The group's id is the game's pid; it stays valid after the game itself has ended for as
// long as one process of the group lives, and the kernel hands out no pid equal to the id of a
// live group.
struct GameProcess::Group
{
    pid_t id = 0;
};

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void becomeGroupLeader()
{
    ::setpgid(0, 0);
}

} // namespace

GameProcess::GameProcess(QObject *parent)
    : QProcess(parent)
    , group(std::make_unique<Group>())
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier(&becomeGroupLeader);
#endif
    connect(this, &QProcess::started, this, &GameProcess::rememberGroup);
}

GameProcess::~GameProcess() = default;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void GameProcess::setupChildProcess()
{
    becomeGroupLeader();
}
#endif

void GameProcess::rememberGroup()
{
    group->id = pid_t(processId());
}

void GameProcess::killGroup()
{
    if (state() != QProcess::NotRunning)
        kill();
    if (group->id > 0)
        ::kill(-group->id, SIGKILL);
    group->id = 0;
}
