#include "gameport.h"

// Winsock's header before the one of windows.h that qt_windows.h includes.
#include <winsock2.h>

#include <qt_windows.h>

#include <iphlpapi.h>

#include <vector>

namespace gameport {

namespace {

    // The owner of the IPv4 UDP endpoint on the port, from the system's table; 0 when none
    // or when the table cannot be read.
    DWORD ownerOf(quint16 port)
    {
        ULONG size = 0;
        GetExtendedUdpTable(nullptr, &size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
        // The table may grow between the two calls.
        for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
            std::vector<char> buffer(size);
            auto *table = reinterpret_cast<MIB_UDPTABLE_OWNER_PID *>(buffer.data());
            const DWORD result
                = GetExtendedUdpTable(table, &size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
            if (result == ERROR_INSUFFICIENT_BUFFER)
                continue;
            if (result != NO_ERROR)
                return 0;
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                if (ntohs(u_short(table->table[i].dwLocalPort)) == port)
                    return table->table[i].dwOwningPid;
            }
            return 0;
        }
        return 0;
    }

} // namespace

Holder holderOf(quint16 port)
{
    Holder holder;
    const DWORD pid = ownerOf(port);
    if (pid == 0)
        return holder;
    holder.pid = pid;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process) {
        wchar_t path[MAX_PATH];
        DWORD length = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, path, &length))
            holder.program = QString::fromWCharArray(path, int(length));
        CloseHandle(process);
    }
    return holder;
}

} // namespace gameport
