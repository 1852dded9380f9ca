#include "bdaq.h"

#include "daqlogging.h"
#include "gamelink.h"
#include "realtimepolicy.h"

#include <QDateTime>
#include <QTimer>

#include <optional>

namespace {

const QString Source = QStringLiteral("bdaq");
const QString Detail = QStringLiteral("null");
const QString NameLeadsElsewhere = QStringLiteral("its name leads to another device now");

} // namespace

BDAQ::BDAQ(QString portName, QObject *parent)
    : BDAQ(std::move(portName), 65420, 65422, parent)
{ }

BDAQ::BDAQ(QString portName, quint16 gamePort, quint16 statusPort, QObject *parent)
    : QObject(parent)
    , portName(std::move(portName))
    , cycle(std::make_unique<AcquisitionCycle>())
    , gamePort(gamePort)
    , statusPort(statusPort)
{
    // For portFailed() across threads.
    qRegisterMetaType<SerialError>("SerialError");
    qRegisterMetaType<ReceiverEvent>("ReceiverEvent");
    workIntervalMs = 5;
    errorIntervalMs = 1000;
    runClock.start();
}

BDAQ::~BDAQ()
{
    closeCOMPort();
}

void BDAQ::report(const QString &key, const QString &value, const QString &detail)
{
    emit statusMessage(Source, key, value, detail.isNull() ? Detail : detail);
    using Kind = ReceiverEvent::Kind;
    const bool on = value == QLatin1String("true");
    std::optional<ReceiverEvent> event;
    if (key == QLatin1String("portAcquired"))
        event = ReceiverEvent::of(on ? Kind::PortOpened : Kind::PortClosed);
    else if (key == QLatin1String("daqStarted"))
        event = ReceiverEvent::of(on ? Kind::Started : Kind::Stopped);
    else if (key == QLatin1String("dataFlow"))
        event = ReceiverEvent::of(on ? Kind::DataFlowResumed : Kind::DataFlowStopped);
    else if (key == QLatin1String("daqState"))
        event = ReceiverEvent::of(
            value == QLatin1String("acquireData") ? Kind::AcquiringData : Kind::ReceiverErrorMode);
    else if (key == QLatin1String("error") && value == QLatin1String("receiverRemoved"))
        event = ReceiverEvent::failure(Kind::Lost, SerialError::Lost, lostReason);
    else if (key == QLatin1String("error"))
        event = ReceiverEvent::failure(Kind::OpenFailed, serialPort->error(), detail);
    if (event)
        emit statusUpdate(*event);
}

void BDAQ::openGameLink()
{
    gameLink = new GameLink(gamePort, statusPort, this);
    connect(gameLink, &GameLink::statusDatagramPending, this, &BDAQ::receiveUnityStatus);
}

void BDAQ::initializeVariables()
{
    qCDebug(lcDaq).noquote() << "acquisition thread:" << applyRealtimePolicy();
    openGameLink();
    serialPort = std::make_unique<SerialDevice>();
    openCOMPort();

    workTimer = new QTimer(this);
    workTimer->setTimerType(Qt::PreciseTimer);
    connect(workTimer, &QTimer::timeout, this, &BDAQ::doWork);

    errorTimer = new QTimer(this);
    errorTimer->setTimerType(Qt::PreciseTimer);
    connect(errorTimer, &QTimer::timeout, this, &BDAQ::doWork_err);

    serialPort->clear();
    switchMode();
    // Without the port there is nothing to feed a game with: it is not started.
    if (serialPort->isOpen())
        emit daqInitialized();
}

void BDAQ::cleanExit()
{
    if (stopping)
        return;
    stopping = true;
    if (!serialPort || !serialPort->isOpen()) {
        endStop();
        return;
    }
    // The cycles go on through the handshake, so that the game is fed to the end.
    if (!workTimer->isActive())
        workTimer->start(workIntervalMs);
    tellReceiver(cycle->stopAndDrain(nowMs()));
}

void BDAQ::endStop()
{
    if (ended)
        return;
    ended = true;
    if (workTimer)
        workTimer->stop();
    if (errorTimer)
        errorTimer->stop();
    closeCOMPort();
    emit finished();
}

void BDAQ::switchMode()
{
    switch (mode) {
    case 0:
        errorTimer->stop();
        cycle->setMode(mode);
        startAcquisition();
        report(QStringLiteral("daqState"), QStringLiteral("acquireData"));
        break;
    case 1:
        workTimer->stop();
        cycle->setMode(mode);
        closeCOMPort();
        errorTimer->start(errorIntervalMs);
        report(QStringLiteral("daqState"), QStringLiteral("receiverError"));
        break;
    default:
        break;
    }
}

// --- receiver ------------------------------------------------------------------------

void BDAQ::openCOMPort()
{
    if (!serialPort)
        serialPort = std::make_unique<SerialDevice>();
    if (serialPort->open(portName)) {
        openFailure.clear();
        qCDebug(lcDaq) << "opened" << portName;
        if (serialPort->lowLatency())
            qCDebug(lcDaq) << "low-latency mode on";
        cycle->portOpened();
        report(QStringLiteral("portAcquired"), QStringLiteral("true"));
        return;
    }
    // Retried once a second while the receiver is away: say why once, not every time.
    const QString reason = serialPort->errorString();
    if (reason != openFailure)
        qCWarning(lcDaq).noquote() << "cannot open" << portName << ":" << reason;
    openFailure = reason;
    emit portFailed(serialPort->error(), reason);
    report(QStringLiteral("error"), QStringLiteral("failedToOpenPort"), reason);
}

void BDAQ::closeCOMPort()
{
    if (!serialPort || !serialPort->isOpen())
        return;
    serialPort->close();
    cycle->portClosed();
    qCDebug(lcDaq) << "closed" << portName;
    report(QStringLiteral("portAcquired"), QStringLiteral("false"));
}

void BDAQ::startAcquisition()
{
    if (serialPort && serialPort->isOpen() && workTimer) {
        writeCommand(receiver::StartCommand);
        workTimer->start(workIntervalMs);
        cycle->started(nowMs());
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("true"));
}

void BDAQ::startRawAcquisition()
{
    if (serialPort && serialPort->isOpen() && workTimer) {
        writeCommand(receiver::RawStartCommand);
        workTimer->start(workIntervalMs);
        cycle->started(nowMs());
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("true"));
}

void BDAQ::stopAcquisition()
{
    if (serialPort && serialPort->isOpen() && workTimer) {
        writeCommand(receiver::StopCommand);
        workTimer->stop();
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("false"));
}

void BDAQ::writeCommand(char command)
{
    if (!serialPort->write(&command, 1) && serialPort->error() == SerialError::Lost)
        receiverLost(serialPort->errorString());
}

void BDAQ::tellReceiver(const ReceiverExchange::Step &step)
{
    if (!serialPort || !serialPort->isOpen())
        return;
    if (step.clearPort)
        serialPort->clear();
    if (step.resume) {
        startAcquisition();
    } else if (step.stopPass) {
        writeCommand(step.command);
        report(QStringLiteral("daqStarted"), QStringLiteral("false"));
    } else if (step.command != 0) {
        writeCommand(step.command);
    }
}

void BDAQ::reconnectReceiver(QString name)
{
    if (stopping || !serialPort || serialPort->isOpen())
        return;
    portName = std::move(name);
    openCOMPort();
    if (!serialPort->isOpen())
        return;
    qCDebug(lcDaq).noquote() << "receiver reconnected on" << portName;
    serialPort->clear();
    switchMode();
}

void BDAQ::receiverLost(const QString &reason)
{
    if (!serialPort->isOpen())
        return;
    qCWarning(lcDaq).noquote() << "receiver lost on" << portName << ":" << reason;
    // The kind first, so that the window never reads the close as a port someone holds.
    emit portFailed(SerialError::Lost, reason);
    lostReason = reason;
    closeCOMPort();
    report(QStringLiteral("error"), QStringLiteral("receiverRemoved"));
}

int BDAQ::readReceiver(char *bytes, int maxBytes)
{
    if (!serialPort || !serialPort->isOpen())
        return 0;
    const qint64 got = serialPort->read(bytes, maxBytes);
    if (got >= 0)
        return int(got);
    if (serialPort->error() == SerialError::Lost)
        receiverLost(serialPort->errorString());
    return 0;
}

// --- acquisition cycle ---------------------------------------------------------------

void BDAQ::doWork()
{
    // One read of what has arrived, several cycles' worth at most.
    char bytes[receiver::ReadChunkSize];
    const int count = readReceiver(bytes, int(sizeof bytes));
    const AcquisitionCycle::Output out
        = cycle->step(bytes, count, nowMs(), QDateTime::currentMSecsSinceEpoch());
    reportCycle(out);
    tellReceiver(out.exchange);
    if (out.checkPortName && serialPort->isOpen() && serialPort->nameLeadsElsewhere())
        receiverLost(NameLeadsElsewhere);

    sendStateDatagram();
    emit acquiredPlateData(cycle->record());
    statusBatchSpent = false;
    receiveUnityStatus();
    // A port lost during the handshake has nothing left to stop.
    if (stopping && !ended && (out.exchange.stopped || !serialPort->isOpen()))
        endStop();
}

void BDAQ::reportCycle(const AcquisitionCycle::Output &out)
{
    if (out.exchange.windowClosed)
        qCDebug(lcDaq) << "numBytes:" << out.exchange.bytesSinceQuery;
    if (out.serialNumberLearned) {
        qCDebug(lcDaq) << "serial number:" << cycle->serialNumber();
        emit statusUpdate(ReceiverEvent::learned(cycle->serialNumber()));
    }
    if (out.queryStarted)
        qCDebug(lcDaq) << "GetSerialNumber";
    switch (out.flow) {
    case DataFlowWatch::Change::Stopped:
        qCDebug(lcDaq) << "no frame from the receiver for" << DataFlowWatch::SilenceMs << "ms";
        report(QStringLiteral("dataFlow"), QStringLiteral("false"));
        break;
    case DataFlowWatch::Change::Resumed:
        qCDebug(lcDaq) << "frames from the receiver again";
        report(QStringLiteral("dataFlow"), QStringLiteral("true"));
        break;
    case DataFlowWatch::Change::None:
        break;
    }
}

void BDAQ::doWork_err()
{
    cycle->markReceiverError();
    sendStateDatagram();
    statusBatchSpent = false;
    receiveUnityStatus();
}

// --- game link -----------------------------------------------------------------------

void BDAQ::sendStateDatagram()
{
    gameLink->sendState(cycle->record());
}

void BDAQ::receiveUnityStatus()
{
    if (statusBatchSpent || !gameLink)
        return;
    int taken = 0;
    for (; taken < StatusDatagramsPerBatch; ++taken) {
        const std::optional<QByteArray> datagram = gameLink->takeStatusDatagram();
        if (!datagram)
            break;
        if (datagram->size() == receiver::StatusDatagramSize)
            decodeStatusDatagram(*datagram);
    }
    statusBatchSpent = taken == StatusDatagramsPerBatch;
}

void BDAQ::decodeStatusDatagram(const QByteArray &datagram)
{
    const auto status = receiver::decodeStatusDatagram(datagram);
    if (!status)
        return;
    gameStatus = *status;
    if (mode == 1)
        return;
    if (gameStatus[1] == 2.0f)
        mode = 0;
    if (mode != previousMode)
        switchMode();
    previousMode = mode;
}
