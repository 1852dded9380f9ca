#include "bdaq.h"

#include "daqlogging.h"
#include "gamelink.h"
#include "realtimepolicy.h"
#include "receiverlink.h"

#include <QDateTime>
#include <QTimer>

#include <optional>

namespace {

const QString Source = QStringLiteral("bdaq");
const QString Detail = QStringLiteral("null");

plateRawData_t zeroRawRecord()
{
    plateRawData_t r;
    r.timestamp = 0;
    r.values.fill(0.0f);
    r.statusCode = 0;
    r.auxCode = 0;
    r.signalA = 0;
    r.signalB = 0;
    r.activeA = 0;
    r.activeB = 0;
    r.serialNumber = 0;
    return r;
}

} // namespace

BDAQ::BDAQ(QString portName, QObject *parent)
    : QObject(parent)
    , portName(std::move(portName))
    , frameBuffer(std::make_unique<receiver::RollingBuffer>())
    , rawData(zeroRawRecord())
    , calibratedData(receiver::calibrate(rawData))
{
    workIntervalMs = 5;
    errorIntervalMs = 1000;
    frameBuffer->fill(0);
    frame.fill(0);
    receiver::seedWindow(windowB);
    receiver::seedWindow(windowA);
    serialNumber = 0;
    serialNumberKnown = false;
    serialNumberAttempts = 30;
}

BDAQ::~BDAQ()
{
    closeCOMPort();
}

void BDAQ::report(const QString &key, const QString &value, const QString &detail)
{
    emit statusUpdate(Source, key, value, detail.isNull() ? Detail : detail);
}

void BDAQ::openGameLink()
{
    gameLink = new GameLink(gamePort, statusPort, this);
    connect(gameLink, &GameLink::statusDatagramPending, this, &BDAQ::receiveUnityStatus);
}

void BDAQ::initializeVariables()
{
    qCDebug(lcDaq).noquote() << "acquisition thread:" << applyRealtimePolicy();
    runClock.start();
    openGameLink();
    receiverLink = new ReceiverLink(this);
    connect(receiverLink, &ReceiverLink::lost, this, &BDAQ::receiverLost);
    openCOMPort();

    workTimer = new QTimer(this);
    workTimer->setTimerType(Qt::PreciseTimer);
    connect(workTimer, &QTimer::timeout, this, &BDAQ::doWork);

    errorTimer = new QTimer(this);
    errorTimer->setTimerType(Qt::PreciseTimer);
    connect(errorTimer, &QTimer::timeout, this, &BDAQ::doWork_err);

    receiverLink->clear();
    switchMode();
    // Without the port there is nothing to feed a game with: it is not started.
    if (receiverLink->isOpen())
        emit daqInitialized();
}

void BDAQ::cleanExit()
{
    stopping = true;
    stopAndDrain();
    closeCOMPort();
    emit finished();
}

void BDAQ::switchMode()
{
    switch (mode) {
    case 0:
        errorTimer->stop();
        startAcquisition();
        report(QStringLiteral("daqState"), QStringLiteral("acquireData"));
        break;
    case 1:
        workTimer->stop();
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
    if (receiverLink->open(portName))
        report(QStringLiteral("portAcquired"), QStringLiteral("true"));
    else
        report(QStringLiteral("error"), QStringLiteral("failedToOpenPort"),
            receiverLink->errorString());
}

void BDAQ::closeCOMPort()
{
    if (receiverLink && receiverLink->close())
        report(QStringLiteral("portAcquired"), QStringLiteral("false"));
}

void BDAQ::startAcquisition()
{
    if (receiverLink && receiverLink->isOpen()) {
        receiverLink->sendCommand(receiver::StartCommand);
        workTimer->start(workIntervalMs);
        dataFlowWatch.started(runClock.elapsed());
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("true"));
}

void BDAQ::startRawAcquisition()
{
    if (receiverLink && receiverLink->isOpen()) {
        receiverLink->sendCommand(receiver::RawStartCommand);
        workTimer->start(workIntervalMs);
        dataFlowWatch.started(runClock.elapsed());
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("true"));
}

void BDAQ::stopAcquisition()
{
    if (receiverLink && receiverLink->isOpen()) {
        receiverLink->sendCommand(receiver::StopCommand);
        workTimer->stop();
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("false"));
}

void BDAQ::querySerialNumber()
{
    if (!receiverLink)
        return;
    if (const auto number = receiverLink->querySerialNumber()) {
        serialNumber = *number;
        serialNumberKnown = true;
    }
}

void BDAQ::stopAndDrain()
{
    if (!receiverLink || !receiverLink->isOpen())
        return;
    for (int pass = 0; pass < 5; ++pass) {
        stopAcquisition();
        if (receiverLink->settleAfterStop())
            return;
    }
}

bool BDAQ::isValidFrame(const char *bytes)
{
    return receiver::isValidFrame(bytes);
}

void BDAQ::reconnectReceiver(QString name)
{
    if (stopping || !receiverLink || receiverLink->isOpen())
        return;
    portName = std::move(name);
    openCOMPort();
    if (!receiverLink->isOpen())
        return;
    qCDebug(lcDaq).noquote() << "receiver reconnected on" << portName;
    receiverLink->clear();
    frameSinceOpen = false;
    // The number is asked again (the receiver may be another one); until it is answered,
    // the records carry the last one known.
    serialNumberKnown = false;
    serialNumberAttempts = 30;
    serialQuerySchedule = SerialQuerySchedule();
    switchMode();
}

void BDAQ::receiverLost()
{
    closeCOMPort();
    report(QStringLiteral("error"), QStringLiteral("receiverRemoved"));
}

// --- acquisition cycle ---------------------------------------------------------------

void BDAQ::doWork()
{
    readLatestFrame();
    watchDataFlow();
    decodeFrame();
    updateCalibratedData();
    sendStateDatagram();
    emit acquiredPlateData(calibratedData);
    statusBatchSpent = false;
    receiveUnityStatus();
}

void BDAQ::doWork_err()
{
    rawData.statusCode = 155;
    updateCalibratedData();
    sendStateDatagram();
    statusBatchSpent = false;
    receiveUnityStatus();
}

void BDAQ::watchDataFlow()
{
    if (!receiverLink || !receiverLink->isOpen())
        return;
    switch (dataFlowWatch.cycle(runClock.elapsed(), frameAccepted)) {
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

void BDAQ::readLatestFrame()
{
    frameAccepted = false;
    if (!receiverLink || !receiverLink->isOpen())
        return;
    char scratch[receiver::MaxReadPerCycle];
    // A receiver streaming back to back outruns ten frames per cycle; the older surplus is
    // dropped so that the frame we decode is the newest, not one from seconds ago. The bytes
    // are taken from the device here, once per cycle, not on every burst that arrives.
    const qint64 k = receiverLink->readNewest(scratch, receiver::MaxReadPerCycle);
    if (k < 0)
        return;
    receiver::appendToRollingBuffer(*frameBuffer, scratch, int(k));
    const int start = receiver::findNewestFrame(*frameBuffer);
    if (start >= 0) {
        std::copy_n(frameBuffer->data() + start, receiver::FrameSize, frame.begin());
        frameSinceOpen = true;
        // Only a frame completed by this read is news; an older one is the last one again.
        frameAccepted = start + receiver::FrameSize > receiver::RollingBufferSize - int(k);
    }
}

void BDAQ::decodeFrame()
{
    if (!isValidFrame(frame.data()))
        return;
    rawData.timestamp = QDateTime::currentMSecsSinceEpoch();
    receiver::decodeFrameInto(frame.data(), rawData);
    receiver::pushSample(windowA, float(rawData.signalA));
    rawData.activeA = isWindowActive(windowA) ? 1 : 0;
    receiver::pushSample(windowB, float(rawData.signalB));
    rawData.activeB = isWindowActive(windowB) ? 1 : 0;
    rawData.serialNumber = serialNumber;

    // A port closed under us cannot answer; don't spend the attempts or block on it.
    if (!serialNumberKnown && serialNumberAttempts > 0 && frameSinceOpen && receiverLink
        && receiverLink->isOpen() && serialQuerySchedule.isDue(runClock.elapsed())) {
        qCDebug(lcDaq) << "GetSerialNumber";
        --serialNumberAttempts;
        querySerialNumber();
        // The query stopped the receiver: stream again at once, whatever its outcome, so the
        // game is not left with one frozen frame while the next attempt waits.
        if (!receiverLink->isOpen())
            return;
        startAcquisition();
        if (!serialNumberKnown && serialNumberAttempts > 0)
            serialQuerySchedule.failed(runClock.elapsed());
    }
}

bool BDAQ::isWindowActive(const receiver::ActivityWindow &window)
{
    return receiver::isWindowActive(window, mode);
}

void BDAQ::updateCalibratedData()
{
    calibratedData = receiver::calibrate(rawData);
}

// --- game link -----------------------------------------------------------------------

void BDAQ::sendStateDatagram()
{
    gameLink->sendState(calibratedData);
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
