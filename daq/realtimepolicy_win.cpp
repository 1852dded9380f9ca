#include "realtimepolicy.h"

#include <windows.h>

// Qt serves every precise timer (and any timer under 20 ms) with a multimedia timer
// (timeSetEvent at 1 ms resolution), which raises the system's timer resolution while it
// runs, and posts each tick to the timer's thread. What the tick still needs is a
// thread that is scheduled at once when its tick is posted, and a resolution that Windows
// keeps while the window is hidden behind the game: from Windows 11 on, a process whose
// windows are all occluded or minimised falls back to the default 15.6 ms resolution unless
// it opts out.
namespace {

QString describeCurrent()
{
    const int priority = ::GetThreadPriority(::GetCurrentThread());
    if (priority == THREAD_PRIORITY_TIME_CRITICAL)
        return QStringLiteral("THREAD_PRIORITY_TIME_CRITICAL");
    return QStringLiteral("thread priority %1").arg(priority);
}

// SetProcessInformation is missing before Windows 8 and refuses the opt-out before
// Windows 11, where there is nothing to opt out of; so it is looked up, not linked.
bool keepTimerResolutionWhenHidden()
{
    using SetProcessInformationFunction
        = BOOL(WINAPI *)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto setProcessInformation = kernel
        ? reinterpret_cast<SetProcessInformationFunction>(
            reinterpret_cast<void *>(::GetProcAddress(kernel, "SetProcessInformation")))
        : nullptr;
    if (!setProcessInformation)
        return false;
    PROCESS_POWER_THROTTLING_STATE state {};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0; // the control bit set and the state bit clear: never ignore it
    return setProcessInformation(
        ::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

} // namespace

QString applyRealtimePolicy()
{
    if (realtimeDisabledByEnvironment())
        return describeCurrent() + QStringLiteral(" (real-time disabled by VELTRA_NO_REALTIME)");
    // The thread was started at QThread::TimeCriticalPriority, which is this already; set
    // here too so that the line below tells what the thread has.
    const bool prioritySet
        = ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    QString description = describeCurrent();
    if (!prioritySet)
        description += QStringLiteral(" (time-critical priority refused)");
    if (keepTimerResolutionWhenHidden())
        description += QStringLiteral(", timer resolution kept while the window is hidden");
    return description;
}

void selectWorkerEventDispatcher()
{
    // Windows has one dispatcher for threads; there is nothing to choose.
}
