#pragma once

#include <QByteArray>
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
    // Named with --port: the receiver for the run, whatever ids the system gives it (often
    // none, as for a pseudo-terminal or a port Windows lists without a device behind it).
    bool namedOnCommandLine = false;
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

// The receiver among the listed ports: the one named with --port, taken for the UART receiver;
// else the last UART one in list order, else the last one with the other product id. Where a
// device is listed twice, as macOS lists its dial-in node tty.X beside its call-out node cu.X,
// the call-out node is the one taken.
Choice chooseReceiver(const QList<PortDescription> &ports);

// A port named on the command line that is not a path: the index of the listed port with
// that port name or system location (COM3 or \\.\COM3 on Windows, cu.usbserial-1 on macOS),
// compared as the platform compares device names; -1 when none is listed.
int findNamedPort(
    const QString &name, const QList<PortDescription> &listed, Qt::CaseSensitivity sensitivity);

// The lock file names under which a serial-port library may mark the port as held.
QStringList lockFileNames(const QString &systemLocation);

// What a port's lock file tells of the program holding it.
struct LockHolder
{
    qint64 pid = 0; // 0 when the file names no process
    QString program; // empty when the file names none
};

// Reads the lock file formats in use: Qt's (the pid, the program and the host, a line each),
// the UUCP text form (the pid in ten columns, which some tools follow with their name and
// user) and the old binary form (the pid as a 4-byte integer).
LockHolder parseLockFile(const QByteArray &contents);

struct BusyState
{
    bool busy = false;
    qint64 holderPid = 0;
    QString holderProgram;
    // Named with --port: the receiver for the run, whatever ids the system gives it (often
    // none, as for a pseudo-terminal or a port Windows lists without a device behind it).
    bool namedOnCommandLine = false;
};

// Whether another program holds the port: on Unix its lock file names a live process (whose
// pid and program are then given), or, when probeDevice is set, the device refuses a second
// opener; on Windows, when probeDevice is set, opening it for exclusive use is refused.
// Opening a port can reset the device behind it (DTR toggles), hence probeDevice.
BusyState busyState(const QString &systemLocation, bool probeDevice);

// True when the device exists but this user may not open it for reading and writing.
bool lacksPermission(const QString &systemLocation);

// How the system compares device names: COM3 is com3 on Windows, not so on Unix.
Qt::CaseSensitivity deviceNameCase();

// The serial ports as the system lists them, with the USB ids where it tells them, not yet
// tested for being busy (portdiscovery_qt.cpp through Qt Serial Port, portdiscovery_win.cpp
// from the system's own lists).
QList<PortDescription> listedPorts();

// Where a device of that name is when the list leaves it out (under /dev on Unix; a DOS
// device name on Windows); empty when there is none.
QString unlistedLocation(const QString &name);

// The system's serial ports.
QList<PortDescription> systemPorts();

// The port named on the command line as the system describes it, given where the device is
// (locations: the path or the system's location for the name, then what a link resolves to;
// empty when no such device exists) and the system's list: the listed port's ids and
// description when the list holds it, no ids when it does not. Named as given, since that is
// what the run opens, and marked as named. None when the device does not exist.
QList<PortDescription> namedPortAmong(const QString &name, const QStringList &locations,
    const QList<PortDescription> &listed, Qt::CaseSensitivity sensitivity);

// A single port named on the command line, the receiver for the run: a path (it has a '/') as
// it is, any other name through the list of serial ports; none when no such device exists.
QList<PortDescription> namedPort(const QString &name);

} // namespace portdiscovery
