#include "diagnosisrunner.h"

#include "diagnosis.h"
#include "diagnosisplatform.h"
#include "gamelocator.h"
#include "receiverprotocol.h"
#include "serialdevice.h"
#include "singleinstance.h"
#include "streamprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

namespace diagnosisrunner {

namespace {

    constexpr quint16 StatusPort = 65422;
    constexpr quint16 GamePort = 65420;
    // The probe ends on its own well before this; a receiver that keeps it busy longer is cut.
    constexpr qint64 ProbeLimitMs
        = StreamProbe::SerialPhaseMs + 2000 + StreamProbe::StreamMs + 2000;

    void tell(ReceiverDevice &device, const StreamProbe::Command &command)
    {
        if (command.clearPort)
            device.clear();
        if (command.command != 0)
            device.write(&command.command, 1);
    }

    // The probe's cycles every 5 ms on a precise timer, as the worker runs them.
    void probe(ReceiverDevice &device, diagnosis::Facts &facts)
    {
        StreamProbe probe;
        QElapsedTimer clock;
        clock.start();
        tell(device, probe.begin(clock.elapsed()));
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            char bytes[receiver::ReadChunkSize];
            const qint64 got = device.read(bytes, qint64(sizeof bytes));
            if (got < 0) {
                facts.lost = true;
                loop.quit();
                return;
            }
            tell(device, probe.cycle(bytes, int(got), clock.elapsed()));
            if (probe.phase() == StreamProbe::Phase::Done || clock.elapsed() > ProbeLimitMs)
                loop.quit();
        });
        timer.start(int(StreamProbe::CycleMs));
        loop.exec();
        facts.stream = probe.result();
    }

    // makeDevice empty: the serial port, its access and its latency timer checked as well.
    void checkReceiver(const PortDescription &port, const ReceiverDeviceFactory &makeDevice,
        diagnosis::Facts &facts)
    {
        const QString location
            = port.systemLocation.isEmpty() ? port.portName : port.systemLocation;
        if (!makeDevice)
            facts.access = diagnosisplatform::accessFacts(location);
        // A busy port is left alone: opening it could take the bytes its holder waits for.
        if (port.busy || port.permissionDenied)
            return;
        const std::unique_ptr<ReceiverDevice> device
            = makeDevice ? makeDevice() : std::make_unique<SerialDevice>();
        facts.opened = device->open(port.portName);
        if (!facts.opened) {
            facts.openError = device->error();
            facts.openReason = device->errorString();
            return;
        }
        if (makeDevice) {
            facts.latency.source = QStringLiteral("none, no driver between");
        } else {
            facts.latency = latencytimer::read(location);
            facts.latencyRemedy = diagnosisplatform::latencyRemedy(facts.latency);
        }
        probe(*device, facts);
        device->close();
    }

    void checkUdp(diagnosis::Facts &facts)
    {
        {
            QUdpSocket status;
            facts.statusPortFree = status.bind(QHostAddress(QHostAddress::LocalHost), StatusPort,
                QAbstractSocket::DefaultForPlatform);
            if (!facts.statusPortFree)
                facts.statusPortError = status.errorString();
        }
        {
            QUdpSocket game;
            facts.gamePortListened = !game.bind(QHostAddress(QHostAddress::LocalHost), GamePort,
                                         QAbstractSocket::DefaultForPlatform)
                && game.error() == QAbstractSocket::AddressInUseError;
        }
        // An empty datagram: nothing a game could take for plate data.
        QUdpSocket sender;
        facts.gamePortReachable
            = sender.writeDatagram(QByteArray(), QHostAddress(QHostAddress::LocalHost), GamePort)
            >= 0;
        if (!facts.gamePortReachable)
            facts.gamePortError = sender.errorString();
    }

    // Whether the log file can be written where it is, or made in its folder, without making
    // anything now.
    bool writable(const QString &path)
    {
        const QFileInfo file(path);
        if (file.exists())
            return file.isFile() && file.isWritable();
        // The log file makes its missing folders: the nearest one there must take them.
        QString folder = file.absolutePath();
        while (!QFileInfo::exists(folder)) {
            const QString parent = QFileInfo(folder).path();
            if (parent == folder)
                return false;
            folder = parent;
        }
        const QFileInfo there(folder);
        return there.isDir() && there.isWritable();
    }

} // namespace

namespace {

    // A running bridge holds the receiver and the game's ports: they are left alone.
    int runOn(diagnosis::Facts facts, const ReceiverDeviceFactory &makeDevice,
        const QString &logPath, QTextStream &out)
    {
        // Held for the check's few seconds, so that no bridge starts on the receiver meanwhile.
        SingleInstance instance;
        if (instance.claim() == SingleInstance::Outcome::AlreadyRunning) {
            facts.bridgeRunning = true;
            facts.bridgePid = instance.holderPid();
        }
        const portdiscovery::Choice choice = portdiscovery::chooseReceiver(facts.ports);
        if (choice.index >= 0 && !facts.bridgeRunning)
            checkReceiver(facts.ports.at(choice.index), makeDevice, facts);
        if (!facts.bridgeRunning)
            checkUdp(facts);
        const gamelocator::GameSearch game = gamelocator::searchGame(
            QStringLiteral("VeltraS"), QCoreApplication::applicationDirPath());
        facts.gameProgram = game.program;
        facts.gamePath = game.found;
        facts.gameFolders = game.folders;
        facts.logPath = logPath;
        facts.logWritable = !logPath.isEmpty() && writable(logPath);

        const diagnosis::Report report = diagnosis::build(facts);
        out << report.text;
        out.flush();
        return report.exitCode;
    }

} // namespace

int run(const QString &namedPort, const QString &logPath, QTextStream &out)
{
    diagnosis::Facts facts;
    facts.namedPort = namedPort;
    facts.ports
        = namedPort.isEmpty() ? portdiscovery::systemPorts() : portdiscovery::namedPort(namedPort);
    return runOn(facts, ReceiverDeviceFactory(), logPath, out);
}

int run(const QList<PortDescription> &ports, const ReceiverDeviceFactory &makeDevice,
    const QString &logPath, QTextStream &out)
{
    diagnosis::Facts facts;
    facts.ports = ports;
    facts.namedPort = ports.isEmpty() ? QString() : ports.first().portName;
    return runOn(facts, makeDevice, logPath, out);
}

} // namespace diagnosisrunner
