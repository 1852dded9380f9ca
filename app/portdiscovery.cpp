#include "portdiscovery.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSerialPortInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace portdiscovery {

static bool matches(const PortDescription &port, quint16 productId)
{
    return port.hasVendorIdentifier && port.hasProductIdentifier
        && port.vendorIdentifier == ReceiverVendorId && port.productIdentifier == productId;
}

Choice chooseReceiver(const QList<PortDescription> &ports)
{
    Choice choice;
    for (int i = 0; i < ports.size(); ++i) {
        if (matches(ports.at(i), UartProductId)) {
            choice.index = i;
            choice.uartReceiver = true;
        }
    }
    if (choice.index >= 0)
        return choice;
    for (int i = 0; i < ports.size(); ++i) {
        if (matches(ports.at(i), OtherProductId))
            choice.index = i;
    }
    return choice;
}

static bool lockedByLiveProcess(const QString &lockPath)
{
    if (!QFileInfo::exists(lockPath))
        return false;
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

bool isPortBusy(const QString &systemLocation, bool probeDevice)
{
#ifdef Q_OS_UNIX
    // The serial-port library of other programs marks a port it holds with a UUCP-style
    // lock file; exclusive mode (TIOCEXCL) is the other mark, but root is let through it.
    const QString lockName = QStringLiteral("LCK..") + QFileInfo(systemLocation).fileName();
    const QStringList lockDirectories { QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                        QDir::tempPath() };
    for (const QString &directory : lockDirectories) {
        if (lockedByLiveProcess(directory + QLatin1Char('/') + lockName))
            return true;
    }
    if (!probeDevice)
        return false;
    const int fd = ::open(QFile::encodeName(systemLocation).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    ::close(fd);
    return false;
#else
    Q_UNUSED(systemLocation)
    Q_UNUSED(probeDevice)
    return false;
#endif
}

bool lacksPermission(const QString &systemLocation)
{
#ifdef Q_OS_UNIX
    // access() asks without opening, so it cannot reset a device, and it honours the ACL
    // that a uaccess rule gives the logged-in user.
    return ::access(QFile::encodeName(systemLocation).constData(), R_OK | W_OK) != 0
        && errno == EACCES;
#else
    Q_UNUSED(systemLocation)
    return false;
#endif
}

QList<PortDescription> systemPorts()
{
    QList<PortDescription> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortDescription port;
        port.portName = info.portName();
        port.systemLocation = info.systemLocation();
        port.description = info.description();
        port.hasVendorIdentifier = info.hasVendorIdentifier();
        port.vendorIdentifier = info.vendorIdentifier();
        port.hasProductIdentifier = info.hasProductIdentifier();
        port.productIdentifier = info.productIdentifier();
        // Opening a port can reset the device behind it (DTR toggles), so only the
        // receiver's own kind of port is opened to test it.
        port.busy = isPortBusy(info.systemLocation(),
                               info.hasVendorIdentifier() && info.vendorIdentifier() == ReceiverVendorId);
        port.permissionDenied = lacksPermission(info.systemLocation());
        ports.append(port);
    }
    return ports;
}

QList<PortDescription> namedPort(const QString &name)
{
    PortDescription port;
    // The worker opens whatever is named here; a full path (a symbolic link to a
    // pseudo-terminal, say) must stay a path, not be turned into a name under /dev.
    port.portName = name;
    port.systemLocation = name.contains(QLatin1Char('/')) ? name : QSerialPortInfo(name).systemLocation();
    port.description = QStringLiteral("named on the command line");
    port.hasVendorIdentifier = true;
    port.vendorIdentifier = ReceiverVendorId;
    port.hasProductIdentifier = true;
    port.productIdentifier = UartProductId;
    port.busy = isPortBusy(port.systemLocation, true);
    port.permissionDenied = lacksPermission(port.systemLocation);
    return { port };
}

} // namespace portdiscovery
