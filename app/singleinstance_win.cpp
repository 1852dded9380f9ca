#include "singleinstance.h"
#include "systemmessage_win.h"

#include <windows.h>

struct SingleInstance::Holder
{
    HANDLE mutex = nullptr;
    ~Holder()
    {
        if (mutex) {
            ::ReleaseMutex(mutex);
            ::CloseHandle(mutex);
        }
    }
};

namespace {

// In the session's own namespace: one bridge per logged-on session, whoever else runs one in
// another session.
const wchar_t MutexName[] = L"Local\\org.veltra.Veltra.bridge";

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim()
{
    if (holder)
        return Outcome::Claimed;
    lockLocation = QString::fromWCharArray(MutexName);
    // Not inheritable (no security attributes): the game never holds it.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, MutexName);
    if (!mutex) {
        const DWORD failure = ::GetLastError();
        // Another user's bridge in this session made the mutex, and this user may not open it.
        if (failure == ERROR_ACCESS_DENIED)
            return Outcome::AlreadyRunning;
        error = QStringLiteral("cannot create the mutex %1: %2")
                    .arg(lockLocation, winerror::systemMessage(failure));
        return Outcome::Unavailable;
    }
    // Owning the mutex, not its existence, is the claim: a bridge that has just found it held
    // keeps it in existence for a moment after the holder has gone, and the system hands an
    // owner's mutex on as abandoned when the owner dies.
    const DWORD wait = ::WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        holder = std::make_unique<Holder>();
        holder->mutex = mutex;
        return Outcome::Claimed;
    }
    ::CloseHandle(mutex);
    if (wait == WAIT_TIMEOUT)
        return Outcome::AlreadyRunning;
    error = QStringLiteral("cannot take the mutex %1: %2")
                .arg(lockLocation, winerror::systemMessage(::GetLastError()));
    return Outcome::Unavailable;
}
