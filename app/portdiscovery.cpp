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

QStringList lockFileNames(const QString &systemLocation)
{
    // Qt's serial port names its lock after the path below /dev with every '/' made '_'
    // (LCK..pts_3, LCK..serial_by-id_...); older tools use the device's base name. A link
    // and the device it points to are the same port.
    QStringList locations { systemLocation };
    // One level of link is what by-id and by-path names are; readlink() rather than
    // realpath() also keeps clear of test tools that wrap realpath().
    const QFileInfo info(systemLocation);
    const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
    if (!target.isEmpty() && target != systemLocation)
        locations.append(target);
    QStringList names;
    for (const QString &location : qAsConst(locations)) {
        QString below = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
        below.replace(QLatin1Char('/'), QLatin1Char('_'));
        for (const QString &name : { below, QFileInfo(location).fileName() }) {
            const QString lockName = QStringLiteral("LCK..") + name;
            if (!names.contains(lockName))
                names.append(lockName);
        }
    }
    return names;
}

bool isPortBusy(const QString &systemLocation, bool probeDevice)
{
#ifdef Q_OS_UNIX
    // Another program's serial-port library marks a port it holds with a UUCP-style lock
    // file; exclusive mode (TIOCEXCL) is the other mark, but root is let through that one.
    static const QStringList lockDirectories {
        QStringLiteral("/var/lock"),
        QStringLiteral("/run/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
    };
    QStringList directories = lockDirectories;
    if (!directories.contains(QDir::tempPath()))
        directories.append(QDir::tempPath());
    const QStringList names = lockFileNames(systemLocation);
    for (const QString &directory : qAsConst(directories)) {
        for (const QString &name : names) {
            if (lockedByLiveProcess(directory + QLatin1Char('/') + name))
                return true;
        }
    }
    if (!probeDevice)
        return false;
    const int fd = ::open(
        QFile::encodeName(systemLocation).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
    port.systemLocation
        = name.contains(QLatin1Char('/')) ? name : QSerialPortInfo(name).systemLocation();
    // A named device that does not exist is not listed, just as discovery lists no
    // unplugged receiver: the user gets the receiver error rather than a run without data.
    if (!QFileInfo::exists(port.systemLocation))
        return {};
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
