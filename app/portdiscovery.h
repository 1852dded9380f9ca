#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// What discovery needs to know of one serial port, independent of where the list came from.
struct PortDescription
{
    QString portName;
    QString systemLocation;
    QString description;
    bool hasVendorIdentifier = false;
    quint16 vendorIdentifier = 0;
    bool hasProductIdentifier = false;
    quint16 productIdentifier = 0;
    bool busy = false;
    bool permissionDenied = false; // the user may not open the device for reading and writing
    // The program holding a busy port, where the system tells (its lock file); 0 and empty
    // otherwise.
    qint64 holderPid = 0;
    QString holderProgram;
};

using PortLister = std::function<QList<PortDescription>()>;

namespace portdiscovery {

constexpr quint16 ReceiverVendorId = 1027;
constexpr quint16 UartProductId = 30634;
constexpr quint16 OtherProductId = 30633;

struct Choice
{
    int index = -1; // into the list; -1 when no receiver is listed
    bool uartReceiver = false;
};

// The receiver among the listed ports: the last UART one in list order, else the last one
// with the other product id.
Choice chooseReceiver(const QList<PortDescription> &ports);

// The lock file names under which a serial-port library may mark the port as held.
QStringList lockFileNames(const QString &systemLocation);

// True when another program holds the port: its lock file names a live process, or (when
// probeDevice is set) the device refuses a second opener.
bool isPortBusy(const QString &systemLocation, bool probeDevice);

// True when the device exists but this user may not open it for reading and writing.
bool lacksPermission(const QString &systemLocation);

// The system's serial ports.
QList<PortDescription> systemPorts();

// A single port named on the command line, taken for the UART receiver; none when no
// such device exists.
QList<PortDescription> namedPort(const QString &name);

} // namespace portdiscovery
