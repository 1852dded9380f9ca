#include "portdiscovery.h"

#include <QFileInfo>

#include <cstring>

namespace portdiscovery {

namespace {

    bool matches(const PortDescription &port, quint16 productId)
    {
        return port.hasVendorIdentifier && port.hasProductIdentifier
            && port.vendorIdentifier == ReceiverVendorId && port.productIdentifier == productId;
    }

    // The dial-in node waits for carrier detect when opened and is not the one to use; its
    // call-out twin is the same device.
    bool hasCallOutTwin(const QList<PortDescription> &ports, int i, quint16 productId)
    {
        const QString &name = ports.at(i).portName;
        if (!name.startsWith(QLatin1String("tty.")))
            return false;
        const QString twin = QStringLiteral("cu.") + name.mid(4);
        for (const PortDescription &port : ports) {
            if (port.portName == twin && matches(port, productId))
                return true;
        }
        return false;
    }

    int lastMatch(const QList<PortDescription> &ports, quint16 productId)
    {
        int index = -1;
        for (int i = 0; i < ports.size(); ++i) {
            if (matches(ports.at(i), productId) && !hasCallOutTwin(ports, i, productId))
                index = i;
        }
        return index;
    }

    void addBusyState(PortDescription &port, bool probeDevice)
    {
        const BusyState state = busyState(port.systemLocation, probeDevice);
        port.busy = state.busy;
        port.holderPid = state.holderPid;
        port.holderProgram = state.holderProgram;
        port.permissionDenied = lacksPermission(port.systemLocation);
    }

    // A port's system location need not be a file that can be tested (\\.\COM3 on
    // Windows), so a name is looked up among the serial ports; one the list leaves out is
    // taken where its name puts it (under /dev), if it exists there. Empty when neither.
    QString locationOfName(const QString &name, const QList<PortDescription> &listed)
    {
        const int index = findNamedPort(name, listed, deviceNameCase());
        if (index >= 0)
            return listed.at(index).systemLocation;
        return unlistedLocation(name);
    }

} // namespace

Choice chooseReceiver(const QList<PortDescription> &ports)
{
    Choice choice;
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i).namedOnCommandLine) {
            choice.index = i;
            choice.uartReceiver = true;
        }
    }
    if (choice.index >= 0)
        return choice;
    choice.index = lastMatch(ports, UartProductId);
    choice.uartReceiver = choice.index >= 0;
    if (choice.index < 0)
        choice.index = lastMatch(ports, OtherProductId);
    return choice;
}

int findNamedPort(
    const QString &name, const QList<PortDescription> &listed, Qt::CaseSensitivity sensitivity)
{
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < listed.size(); ++i) {
        const PortDescription &port = listed.at(i);
        if (port.portName.compare(name, sensitivity) == 0
            || port.systemLocation.compare(name, sensitivity) == 0)
            return i;
    }
    return -1;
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

LockHolder parseLockFile(const QByteArray &contents)
{
    LockHolder holder;
    if (contents.size() == 4 && !contents.contains('\n')) {
        qint32 pid = 0;
        std::memcpy(&pid, contents.constData(), sizeof pid);
        holder.pid = qMax<qint64>(pid, 0);
        return holder;
    }
    const QList<QByteArray> lines = contents.split('\n');
    const QList<QByteArray> words = lines.first().simplified().split(' ');
    bool ok = false;
    const qint64 pid = words.first().toLongLong(&ok);
    if (!ok || pid <= 0)
        return holder;
    holder.pid = pid;
    if (words.size() > 1)
        holder.program = QString::fromLocal8Bit(words.at(1));
    else if (lines.size() > 1)
        holder.program = QString::fromUtf8(lines.at(1).trimmed());
    return holder;
}

QList<PortDescription> systemPorts()
{
    QList<PortDescription> ports;
    const QList<PortDescription> listed = listedPorts();
    for (PortDescription port : listed) {
        // Only the receiver's own kind of port is opened to test it.
        addBusyState(port, port.hasVendorIdentifier && port.vendorIdentifier == ReceiverVendorId);
        ports.append(port);
    }
    return ports;
}

QList<PortDescription> namedPortAmong(const QString &name, const QStringList &locations,
    const QList<PortDescription> &listed, Qt::CaseSensitivity sensitivity)
{
    if (locations.isEmpty() || locations.first().isEmpty())
        return {};
    PortDescription port;
    int index = findNamedPort(name, listed, sensitivity);
    for (int i = 0; index < 0 && i < listed.size(); ++i) {
        if (locations.contains(listed.at(i).systemLocation, sensitivity))
            index = i;
    }
    if (index >= 0)
        port = listed.at(index);
    else
        port.systemLocation = locations.first();
    // The worker opens whatever is named here; a full path (a symbolic link to a
    // pseudo-terminal, say) must stay a path, not be turned into a name under /dev.
    port.portName = name;
    port.namedOnCommandLine = true;
    return { port };
}

QList<PortDescription> namedPort(const QString &name)
{
    const bool path = name.contains(QLatin1Char('/'));
    // A named device that does not exist is not listed, just as discovery lists no
    // unplugged receiver: the user gets the receiver error rather than a run without data.
    // Looked for while the receiver is away, so a missing path costs no listing.
    if (path && !QFileInfo::exists(name))
        return {};
    const QList<PortDescription> listed = listedPorts();
    const QStringList locations = path ? QStringList { name, QFileInfo(name).canonicalFilePath() }
                                       : QStringList { locationOfName(name, listed) };
    QList<PortDescription> ports = namedPortAmong(name, locations, listed, deviceNameCase());
    for (PortDescription &port : ports)
        addBusyState(port, true);
    return ports;
}

} // namespace portdiscovery
