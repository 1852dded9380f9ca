#include "gameprocess.h"

#include <qt_windows.h>

#include <algorithm>
#include <vector>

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

namespace {

// The ids of the processes in the job now; empty when it cannot be asked.
std::vector<DWORD> jobProcessIds(HANDLE job)
{
    // Grown until the whole list fits; a game rarely runs more than a handful.
    for (DWORD capacity = 16; capacity <= 4096; capacity *= 4) {
        std::vector<char> buffer(
            sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + capacity * sizeof(ULONG_PTR));
        auto *list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(buffer.data());
        if (QueryInformationJobObject(
                job, JobObjectBasicProcessIdList, list, DWORD(buffer.size()), nullptr)
            || GetLastError() == ERROR_MORE_DATA) {
            if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses
                && capacity < list->NumberOfAssignedProcesses)
                continue;
            std::vector<DWORD> ids;
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
                ids.push_back(DWORD(list->ProcessIdList[i]));
            return ids;
        }
        return {};
    }
    return {};
}

struct CloseTargets
{
    std::vector<DWORD> processIds;
};

// As QProcess::terminate() does for one process: every top-level window of each process.
BOOL CALLBACK postCloseToWindow(HWND window, LPARAM targets)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    const auto &ids = reinterpret_cast<const CloseTargets *>(targets)->processIds;
    if (std::find(ids.begin(), ids.end(), processId) != ids.end())
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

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

void GameProcess::requestClose()
{
    // The game's own windows and its main thread, as Qt asks.
    if (state() != QProcess::NotRunning)
        terminate();
    if (!group->job)
        return;
    CloseTargets others;
    const DWORD game = state() != QProcess::NotRunning ? DWORD(processId()) : 0;
    for (const DWORD id : jobProcessIds(group->job)) {
        if (id != game)
            others.processIds.push_back(id);
    }
    if (!others.processIds.empty())
        EnumWindows(postCloseToWindow, reinterpret_cast<LPARAM>(&others));
}

void GameProcess::killGroup()
{
    if (state() != QProcess::NotRunning)
        kill();
    if (group->job)
        TerminateJobObject(group->job, 1);
}

bool GameProcess::groupRunning() const
{
    if (state() != QProcess::NotRunning)
        return true;
    if (!group->job)
        return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(group->job, JobObjectBasicAccountingInformation, &accounting,
            sizeof accounting, nullptr))
        return false;
    return accounting.ActiveProcesses > 0;
}

QString GameProcess::describeCrash(int exitCode)
{
    // A crashed program's exit code is the exception that ended it (0xC0000005: access
    // violation).
    return QStringLiteral("exception 0x%1").arg(quint32(exitCode), 8, 16, QLatin1Char('0'));
}
