#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace commandline {

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Bridges a balance-plate receiver to the game over local UDP."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({ QStringLiteral("port"),
                       QCoreApplication::translate(
                           "main", "Use the serial port <name> (a device path or port name) as "
                                   "the receiver, without USB discovery."),
                       QStringLiteral("name") });
    parser.addOption({ QStringLiteral("list-ports"),
                       QCoreApplication::translate(
                           "main", "List the serial ports, mark the one taken for the receiver, "
                                   "and exit.") });
}

bool wantsConsoleOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        for (const char *option : { "-h", "--help", "-?", "-v", "--version", "--list-ports",
                                    "--help-all" }) {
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

QString describePorts(const QList<PortDescription> &ports)
{
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(ports);
    QString text;
    if (ports.isEmpty())
        text += QStringLiteral("No serial ports found.\n");
    for (int i = 0; i < ports.size(); ++i) {
        const PortDescription &port = ports.at(i);
        text += QStringLiteral("%1 %2  %3\n    vendor %4, product %5, %6\n")
                    .arg(i == choice.index ? QStringLiteral("*") : QStringLiteral(" "),
                         port.portName,
                         port.description.isEmpty() ? QStringLiteral("(no description)") : port.description,
                         hexAndDecimal(port.hasVendorIdentifier, port.vendorIdentifier),
                         hexAndDecimal(port.hasProductIdentifier, port.productIdentifier),
                         port.busy ? QStringLiteral("busy") : QStringLiteral("free"));
    }
    if (choice.index >= 0)
        text += QStringLiteral("* receiver (%1)\n")
                    .arg(choice.uartReceiver ? QStringLiteral("UART") : QStringLiteral("other variant"));
    else
        text += QStringLiteral("No receiver (USB vendor 0403, product 77aa or 77a9) found.\n");
    return text;
}

} // namespace commandline
