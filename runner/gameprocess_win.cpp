#include "gameprocess.h"

#include <qt_windows.h>

// A job object that holds the game and everything it starts; closing its last handle ends
// them all, also when the bridge itself ends abruptly. Processes the game starts before it is
// put into the job (the first moments after its start) are not covered.
struct GameProcess::Group
{
    HANDLE job = nullptr;

    ~Group()
    {
        if (job)
            CloseHandle(job);
    }
};

GameProcess::GameProcess(QObject *parent)
    : QProcess(parent)
    , group(std::make_unique<Group>())
{
    group->job = CreateJobObjectW(nullptr, nullptr);
    if (group->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(
            group->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    connect(this, &QProcess::started, this, &GameProcess::rememberGroup);
}

GameProcess::~GameProcess() = default;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void GameProcess::setupChildProcess() { }
#endif

void GameProcess::rememberGroup()
{
    if (!group->job)
        return;
    HANDLE handle = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(processId()));
    if (handle) {
        AssignProcessToJobObject(group->job, handle);
        CloseHandle(handle);
    }
}

void GameProcess::killGroup()
{
    if (state() != QProcess::NotRunning)
        kill();
    if (group->job)
        TerminateJobObject(group->job, 1);
}
