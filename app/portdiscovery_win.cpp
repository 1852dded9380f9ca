#include "portdiscovery.h"

#include <windows.h>

namespace portdiscovery {

BusyState busyState(const QString &systemLocation, bool probeDevice)
{
    // A serial port opens for one program at a time: while another holds it, opening it
    // is refused with "access denied". Nothing names the holder.
    BusyState state;
    if (!probeDevice)
        return state;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(systemLocation.utf16()),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        state.busy = ::GetLastError() == ERROR_ACCESS_DENIED;
        return state;
    }
    ::CloseHandle(handle);
    return state;
}

bool lacksPermission(const QString &)
{
    // Windows gives every user the serial ports; the one refusal an open meets is a port
    // that another program holds, which is busy, not forbidden.
    return false;
}

Qt::CaseSensitivity deviceNameCase()
{
    return Qt::CaseInsensitive;
}

} // namespace portdiscovery
