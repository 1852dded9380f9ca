#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstring>

namespace commandline {

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Bridges a balance-plate receiver to the game over local UDP."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({ QStringLiteral("port"),
        QCoreApplication::translate("main",
            "Use the serial port <name> (a device path or port name) as "
            "the receiver, without USB discovery."),
        QStringLiteral("name") });
    parser.addOption({ QStringLiteral("list-ports"),
        QCoreApplication::translate("main",
            "List the serial ports, mark the one taken for the receiver, "
            "and exit.") });
    parser.addOption({ QStringLiteral("log-file"),
        QCoreApplication::translate("main",
            "Also write the diagnostics to <path> (default: veltra.log "
            "under the user's application data folder)."),
        QStringLiteral("path") });
    // For the documentation's pictures.
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Save a PNG of the window to <file> after 1.5 s."), QStringLiteral("file"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshot);
}

bool wantsConsoleOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        for (const char *option :
            { "-h", "--help", "-?", "-v", "--version", "--list-ports", "--help-all" }) {
            if (std::strcmp(arg, option) == 0)
                return true;
        }
    }
    return false;
}

static QString hexAndDecimal(bool present, quint16 id)
{
    if (!present)
        return QStringLiteral("none");
    return QStringLiteral("%1 (%2)").arg(id, 4, 16, QLatin1Char('0')).arg(id);
}

// "busy", with the program holding the port where its lock file tells.
static QString busyText(const PortDescription &port)
{
    if (!port.busy)
        return QStringLiteral("free");
    if (port.holderPid <= 0)
        return QStringLiteral("busy");
    return QStringLiteral("busy (held by %1pid %2)")
        .arg(port.holderProgram.isEmpty() ? QString() : port.holderProgram + QLatin1Char(' '))
        .arg(port.holderPid);
}

static bool hasReceiverIds(const PortDescription &port)
{
    return port.hasVendorIdentifier && port.vendorIdentifier == portdiscovery::ReceiverVendorId
        && port.hasProductIdentifier
        && (port.productIdentifier == portdiscovery::UartProductId
            || port.productIdentifier == portdiscovery::OtherProductId);
}

// What to do about ports the user may not open: the receiver's own udev rule, or else the
// group that owns serial devices.
static QString permissionHints(const QList<PortDescription> &ports)
{
    QStringList receiverPorts;
    bool otherPorts = false;
    for (const PortDescription &port : ports) {
        if (!port.permissionDenied)
            continue;
        if (hasReceiverIds(port))
            receiverPorts.append(
                port.systemLocation.isEmpty() ? port.portName : port.systemLocation);
        else
            otherPorts = true;
    }
    QString text;
    if (!receiverPorts.isEmpty())
        text += QStringLiteral(
            "No permission to open %1. Either:\n"
            "  - install the veltra package, whose udev rule gives access to the user logged\n"
            "    in at this computer, then unplug the receiver and plug it in again; or\n"
            "  - add yourself to the dialout group, then log out and in again:\n"
            "      sudo usermod -aG dialout \"$USER\"\n")
                    .arg(receiverPorts.join(QStringLiteral(", ")));
    else if (otherPorts)
        text += QStringLiteral(
            "Ports marked \"no permission\" open only for the dialout group; to use\n"
            "one, run: sudo usermod -aG dialout \"$USER\", then log out and in again.\n");
    return text;
}

QString describePorts(const QList<PortDescription> &ports)
{
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(ports);
    QString text;
    if (ports.isEmpty())
        text += QStringLiteral("No serial ports found.\n");
    for (int i = 0; i < ports.size(); ++i) {
        const PortDescription &port = ports.at(i);
        text += QStringLiteral("%1 %2  %3\n    vendor %4, product %5, %6%7\n")
                    .arg(i == choice.index ? QStringLiteral("*") : QStringLiteral(" "),
                        port.portName,
                        port.description.isEmpty() ? QStringLiteral("(no description)")
                                                   : port.description,
                        hexAndDecimal(port.hasVendorIdentifier, port.vendorIdentifier),
                        hexAndDecimal(port.hasProductIdentifier, port.productIdentifier),
                        busyText(port),
                        port.permissionDenied ? QStringLiteral(", no permission") : QString());
    }
    if (choice.index >= 0)
        text += QStringLiteral("* receiver (%1)\n")
                    .arg(choice.uartReceiver ? QStringLiteral("UART")
                                             : QStringLiteral("other variant"));
    else
        text += QStringLiteral("No receiver (USB vendor 0403, product 77aa or 77a9) found.\n");
    text += permissionHints(ports);
    return text;
}

} // namespace commandline
