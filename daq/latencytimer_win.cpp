/*
 * Finds a port's latency timer by walking the present devices of the ports class and comparing the
 * PortName in each one's registry key with the wanted name. The walk ends at the first match that
 * also yields a LatencyTimer; otherwise the prepared "unknown" answer is returned.
 */
#include "latencytimer.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

namespace latencytimer {

namespace {

    const QString DevicePrefix = QStringLiteral("\\\\.\\");

    QString valueText(HKEY key, const wchar_t *name)
    {
        // One zeroed character is held back from the size passed on, because a registry string
        // need not be stored with its terminator. A longer value fails the query and gives an
        // empty string.
        wchar_t text[64] = {};
        DWORD bytes = sizeof text - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &bytes)
                != ERROR_SUCCESS
            || type != REG_SZ)
            return QString();
        return QString::fromWCharArray(text);
    }

} // namespace

// FTDI's driver (FTDIBUS) keeps the timer, in milliseconds, as LatencyTimer among the port
// device's parameters, where Device Manager's Advanced port settings write it.
Reading read(const QString &portName)
{
    // PortName holds the bare name, so "\\.\COM12" is compared as "COM12".
    QString name = portName;
    if (name.startsWith(DevicePrefix))
        name = name.mid(DevicePrefix.size());
    Reading reading;
    // Filled in beforehand, so that each way out without a value carries a reason.
    reading.source = QStringLiteral("unknown: no LatencyTimer among the device parameters of %1 "
                                    "(not the FTDI driver, or no device manager, as under Wine)")
                         .arg(name);
    // Only present devices are listed, which keeps an unplugged adapter's leftover entry from
    // answering for the same port name.
    const HDEVINFO set
        = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return reading;
    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof device;
    for (DWORD i = 0; !reading.ms && ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key
            = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        if (name.compare(valueText(key, L"PortName"), Qt::CaseInsensitive) == 0) {
            DWORD value = 0;
            DWORD bytes = sizeof value;
            DWORD type = 0;
            if (::RegQueryValueExW(
                    key, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE *>(&value), &bytes)
                    == ERROR_SUCCESS
                && type == REG_DWORD) {
                reading.ms = int(value);
                reading.source
                    = QStringLiteral("LatencyTimer in the device parameters of %1").arg(name);
            }
        }
        ::RegCloseKey(key);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return reading;
}

} // namespace latencytimer
