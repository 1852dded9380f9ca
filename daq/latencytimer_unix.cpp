#include "latencytimer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace latencytimer {

namespace {

    // ftdi_sio's attribute sits on the usb-serial port device: the tty's device link leads
    // there, and the usb-serial bus lists it by the same name.
    QStringList candidates(const QString &sysfsRoot, const QString &deviceName)
    {
        return { sysfsRoot + QStringLiteral("/class/tty/") + deviceName
                + QStringLiteral("/device/latency_timer"),
            sysfsRoot + QStringLiteral("/bus/usb-serial/devices/") + deviceName
                + QStringLiteral("/latency_timer") };
    }

    // The attribute holds the milliseconds in decimal and a line end.
    constexpr qint64 MaxAttributeBytes = 16;

} // namespace

Reading fromSysfs(const QString &portPath, const QString &sysfsRoot)
{
    Reading reading;
    // /dev/serial/by-id/... and other links name the device node only at their end.
    const QString canonical = QFileInfo(portPath).canonicalFilePath();
    const QString node = canonical.isEmpty() ? portPath : canonical;
    const QString deviceName = QFileInfo(node).fileName();
    for (const QString &path : candidates(sysfsRoot, deviceName)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const int value = file.read(MaxAttributeBytes).trimmed().toInt(&ok);
        if (!ok || value < 0) {
            reading.source = QStringLiteral("%1 holds no number").arg(path);
            return reading;
        }
        reading.ms = value;
        reading.source = path;
        return reading;
    }
    reading.source = QStringLiteral("unknown: %1 has no latency_timer in sysfs (not an FTDI "
                                    "adapter under ftdi_sio)")
                         .arg(node);
    return reading;
}

Reading read(const QString &portName)
{
    return fromSysfs(portName, QStringLiteral("/sys"));
}

} // namespace latencytimer
