#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace hardwareid {

// The USB vendor and product ids that a Windows device id names.
struct UsbIds
{
    bool hasVendorIdentifier = false;
    quint16 vendorIdentifier = 0;
    bool hasProductIdentifier = false;
    quint16 productIdentifier = 0;
};

// The ids in one device instance id or hardware id, as the USB drivers write them:
// USB\VID_0403&PID_77AA&REV_0600 (the generic USB serial driver), FTDIBUS\VID_0403+PID_77AA+
// <serial>\0000 and FTDIBUS\COMPORT&VID_0403&PID_77AA (FTDI's driver). Each id is "VID_" or
// "PID_" and four hexadecimal digits, in either case, standing on its own between separators;
// anything else (a Bluetooth "VID&0001005d", five digits, a letter that is no digit) names no
// id.
UsbIds parse(const QString &deviceId);

// The ids of the first of the given ids that names a vendor id (a device's instance id, then
// its hardware ids, say); none when no id does.
UsbIds firstOf(const QStringList &deviceIds);

} // namespace hardwareid
