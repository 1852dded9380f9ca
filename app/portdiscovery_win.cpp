#include "portdiscovery.h"

#include "hardwareid.h"

#include <QVector>

#include <windows.h>
// initguid.h first: it makes devguid.h define GUID_DEVCLASS_PORTS rather than declare it.
#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

namespace portdiscovery {

namespace {

    const QString DevicePrefix = QStringLiteral("\\\\.\\");

    QString fromWide(const wchar_t *text)
    {
        return QString::fromWCharArray(text);
    }

    // A REG_SZ or REG_MULTI_SZ value as its strings; the value may lack its terminators.
    QStringList stringsOf(const QVector<wchar_t> &buffer, DWORD bytes)
    {
        const int length = qMin(int(bytes / sizeof(wchar_t)), buffer.size());
        return QString::fromWCharArray(buffer.constData(), length)
            .split(QLatin1Char('\0'), Qt::SkipEmptyParts);
    }

    QStringList registryProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
    {
        DWORD bytes = 0;
        ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &bytes);
        if (bytes == 0)
            return {};
        QVector<wchar_t> buffer(int(bytes / sizeof(wchar_t)) + 1, L'\0');
        if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                reinterpret_cast<BYTE *>(buffer.data()), bytes, &bytes))
            return {};
        return stringsOf(buffer, bytes);
    }

    QString instanceId(HDEVINFO set, SP_DEVINFO_DATA &device)
    {
        DWORD length = 0;
        ::SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &length);
        if (length == 0)
            return {};
        QVector<wchar_t> buffer(int(length) + 1, L'\0');
        if (!::SetupDiGetDeviceInstanceIdW(set, &device, buffer.data(), length, &length))
            return {};
        return fromWide(buffer.constData());
    }

    // The COM port name that the device's driver gave it, from the device's own key.
    QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA &device)
    {
        const HKEY key
            = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            return {};
        QVector<wchar_t> buffer(256, L'\0');
        DWORD type = 0;
        DWORD bytes = DWORD((buffer.size() - 1) * sizeof(wchar_t));
        const LONG result = ::RegQueryValueExW(
            key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &bytes);
        ::RegCloseKey(key);
        if (result != ERROR_SUCCESS || type != REG_SZ)
            return {};
        return stringsOf(buffer, bytes).value(0);
    }

    // The Ports class's devices with their USB ids (the printer ports among them left out).
    QList<PortDescription> portsClassDevices()
    {
        QList<PortDescription> ports;
        const HDEVINFO set
            = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE)
            return ports;
        SP_DEVINFO_DATA device {};
        device.cbSize = sizeof device;
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            const QString name = portNameOf(set, device);
            if (name.isEmpty() || name.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive))
                continue;
            PortDescription port;
            port.portName = name;
            port.systemLocation = DevicePrefix + name;
            port.description = registryProperty(set, device, SPDRP_FRIENDLYNAME).value(0);
            if (port.description.isEmpty())
                port.description = registryProperty(set, device, SPDRP_DEVICEDESC).value(0);
            const hardwareid::UsbIds ids
                = hardwareid::firstOf(QStringList { instanceId(set, device) }
                    + registryProperty(set, device, SPDRP_HARDWAREID));
            port.hasVendorIdentifier = ids.hasVendorIdentifier;
            port.vendorIdentifier = ids.vendorIdentifier;
            port.hasProductIdentifier = ids.hasProductIdentifier;
            port.productIdentifier = ids.productIdentifier;
            ports.append(port);
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return ports;
    }

    // Every serial port the system has made, by name: HARDWARE\DEVICEMAP\SERIALCOMM holds one
    // value per port, whose data is the port's name.
    QStringList serialCommNames()
    {
        QStringList names;
        HKEY key = nullptr;
        if (::RegOpenKeyExW(
                HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
            != ERROR_SUCCESS)
            return names;
        for (DWORD i = 0;; ++i) {
            QVector<wchar_t> valueName(16384, L'\0');
            DWORD nameLength = DWORD(valueName.size());
            QVector<wchar_t> data(256, L'\0');
            DWORD bytes = DWORD((data.size() - 1) * sizeof(wchar_t));
            DWORD type = 0;
            const LONG result = ::RegEnumValueW(key, i, valueName.data(), &nameLength, nullptr,
                &type, reinterpret_cast<BYTE *>(data.data()), &bytes);
            if (result == ERROR_NO_MORE_ITEMS)
                break;
            if (result != ERROR_SUCCESS || type != REG_SZ)
                continue;
            const QString name = stringsOf(data, bytes).value(0);
            if (!name.isEmpty())
                names.append(name);
        }
        ::RegCloseKey(key);
        return names;
    }

} // namespace

QList<PortDescription> listedPorts()
{
    // The Ports class says which port is which USB device; the system's map of serial ports
    // also has those that no Ports-class device stands behind (Wine's, some virtual ones),
    // listed without ids, so that they can still be named and shown.
    QList<PortDescription> ports = portsClassDevices();
    for (const QString &name : serialCommNames()) {
        if (findNamedPort(name, ports, deviceNameCase()) >= 0)
            continue;
        PortDescription port;
        port.portName = name;
        port.systemLocation = DevicePrefix + name;
        port.description = QStringLiteral("serial port");
        ports.append(port);
    }
    return ports;
}

QString unlistedLocation(const QString &name)
{
    // A DOS device of that name exists when the system can say what it stands for.
    QString device = name;
    if (device.startsWith(DevicePrefix))
        device = device.mid(DevicePrefix.size());
    if (device.isEmpty() || device.contains(QLatin1Char('\\')))
        return {};
    wchar_t target[1024];
    if (::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(device.utf16()), target, 1024) == 0)
        return {};
    return DevicePrefix + device;
}

BusyState busyState(const QString &systemLocation, bool probeDevice)
{
    // A serial port opens for one program at a time: while another holds it, opening it
    // is refused ("access denied", or a sharing violation). Nothing names the holder.
    BusyState state;
    if (!probeDevice)
        return state;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(systemLocation.utf16()),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        state.busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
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
