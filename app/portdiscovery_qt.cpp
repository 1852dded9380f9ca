// The serial ports through Qt Serial Port, where the bridge builds with it (Linux, macOS).
#include "portdiscovery.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace portdiscovery {

QList<PortDescription> listedPorts()
{
    QList<PortDescription> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortDescription port;
        port.portName = info.portName();
        port.systemLocation = info.systemLocation();
        port.description = info.description();
        // The flags travel with the numbers because matches() requires both flags before it
        // compares ids, so a port without ids is never taken for a receiver.
        port.hasVendorIdentifier = info.hasVendorIdentifier();
        port.vendorIdentifier = info.vendorIdentifier();
        port.hasProductIdentifier = info.hasProductIdentifier();
        port.productIdentifier = info.productIdentifier();
        // The system's order is kept, since lastMatch() lets the later of two matching ports win.
        ports.append(port);
    }
    return ports;
}

QString unlistedLocation(const QString &name)
{
    const QString location = QSerialPortInfo(name).systemLocation();
    // An empty result makes namedPortAmong() return no port, so a missing device never becomes a
    // candidate.
    return QFileInfo::exists(location) ? location : QString();
}

} // namespace portdiscovery
