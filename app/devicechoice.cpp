/*
 * Turns the parsed options into one choice of data source and answers for it with a port list, a
 * device factory and texts for label and log. fromCommandLine() fills the struct; the const
 * methods then branch on source, and for the serial port they hand back the caller's lister or
 * something empty. A replay or the simulator stands on a made-up port that carries the receiver's
 * ids.
 */
#include "devicechoice.h"

#include "replaydevice.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>

DeviceChoice DeviceChoice::fromCommandLine(const QCommandLineParser &parser)
{
    DeviceChoice choice;
    // --replay wins when --simulate is set too; the simulator's options are then not read.
    if (parser.isSet(QStringLiteral("replay"))) {
        choice.source = Source::Replay;
        choice.replayFile = parser.value(QStringLiteral("replay"));
        choice.loop = parser.isSet(QStringLiteral("loop"));
    } else if (parser.isSet(QStringLiteral("simulate"))) {
        choice.source = Source::Simulate;
        choice.simulation.answersSerialNumber = !parser.isSet(QStringLiteral("simulate-no-serial"));
        // pullAfterMs is touched only when the option is given, because describe() reads a
        // negative value as no pull. toLongLong() gives 0 for text that is no number, so the
        // arguments must have been checked before.
        if (parser.isSet(QStringLiteral("simulate-unplug"))) {
            choice.simulation.pullAfterMs
                = parser.value(QStringLiteral("simulate-unplug")).toLongLong();
            choice.simulation.pulledForMs = parser.isSet(QStringLiteral("simulate-unplugged-for"))
                ? parser.value(QStringLiteral("simulate-unplugged-for")).toLongLong()
                : DefaultUnpluggedForMs;
        }
    }
    choice.recordFile = parser.value(QStringLiteral("record"));
    return choice;
}

QString DeviceChoice::portName() const
{
    switch (source) {
    case Source::Replay:
        return QStringLiteral("Replay: ") + QFileInfo(replayFile).fileName();
    case Source::Simulate:
        return QStringLiteral("Simulated");
    case Source::SerialPort:
        break;
    }
    return QString();
}

PortLister DeviceChoice::ports(PortLister serialPorts) const
{
    if (source == Source::SerialPort)
        return serialPorts;
    PortDescription port;
    port.portName = portName();
    port.systemLocation = source == Source::Replay
        ? QDir::toNativeSeparators(QFileInfo(replayFile).absoluteFilePath())
        : QStringLiteral("the built-in simulated receiver");
    port.description = port.systemLocation;
    port.hasVendorIdentifier = true;
    port.vendorIdentifier = portdiscovery::ReceiverVendorId;
    port.hasProductIdentifier = true;
    port.productIdentifier = portdiscovery::UartProductId;
    // Captured by value, so the lister may outlive this object. It returns the same port on every
    // call, even while the simulated cable is out.
    return [port] { return QList<PortDescription> { port }; };
}

ReceiverDeviceFactory DeviceChoice::deviceFactory() const
{
    if (source == Source::SerialPort)
        return {};
    // The clock holds the timer by shared pointer, so devices made one after another by this
    // factory read one running time instead of starting again at zero; 1,500,000 ns reads as 1500.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    const MonotonicClockUs clock = [started] { return started->nsecsElapsed() / 1000; };
    if (source == Source::Replay) {
        const QString file = replayFile;
        const bool loops = loop;
        return [file, loops, clock]() -> std::unique_ptr<ReceiverDevice> {
            return std::make_unique<ReplayDevice>(file, loops, clock);
        };
    }
    const SimulatedReceiverOptions options = simulation;
    return [options, clock]() -> std::unique_ptr<ReceiverDevice> {
        return std::make_unique<SimulatedDevice>(options, clock);
    };
}

QString DeviceChoice::describe() const
{
    switch (source) {
    case Source::Replay:
        // Both texts go in through one arg() call, so a %2 within the file name stays as it is.
        return QStringLiteral("replay of %1%2 (--replay)")
            .arg(QDir::toNativeSeparators(replayFile),
                loop ? QStringLiteral(", looped") : QString());
    case Source::Simulate:
        return QStringLiteral("simulated receiver, serial number %1%2%3 (--simulate)")
            .arg(QString::fromLatin1(simulation.serialDigits),
                simulation.answersSerialNumber ? QString()
                                               : QStringLiteral(", no serial-number reply"),
                simulation.pullAfterMs < 0
                    ? QString()
                    : QStringLiteral(", cable pulled %1 ms after the open for %2 ms")
                          .arg(simulation.pullAfterMs)
                          .arg(simulation.pulledForMs));
    case Source::SerialPort:
        break;
    }
    return QString();
}
