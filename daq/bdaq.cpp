#include "bdaq.h"

#include "cycleread.h"
#include "daqlogging.h"
#include "realtimepolicy.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <cstdlib>
#include <vector>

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

// Random start content with distinct end values, so a window only reads inactive once
// a whole window of real samples has been the same.
void seedWindow(receiver::ActivityWindow &window)
{
    for (float &entry : window)
        entry = float(std::rand());
    window.front() = 2.3f;
    window.back() = 4.3f;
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
    seedWindow(windowB);
    seedWindow(windowA);

    gameSocket = new QUdpSocket(this);
    gameSocket->connectToHost(
        QHostAddress(QHostAddress::LocalHost), gamePort, QIODevice::WriteOnly);

    statusSocket = new QUdpSocket(this);
    if (!statusSocket->bind(
            QHostAddress(QHostAddress::LocalHost), statusPort, QAbstractSocket::DefaultForPlatform))
        qCWarning(lcDaq).noquote()
            << QStringLiteral("cannot bind the game's status port 127.0.0.1:%1:").arg(statusPort)
            << statusSocket->errorString();
    connect(statusSocket, &QUdpSocket::readyRead, this, &BDAQ::receiveUnityStatus);

    serialNumber = 0;
    serialNumberKnown = false;
    serialNumberAttempts = 30;
}

BDAQ::~BDAQ()
{
    closeCOMPort();
}

void BDAQ::report(const QString &key, const QString &value)
{
    emit statusUpdate(Source, key, value, Detail);
}

void BDAQ::report(const QString &key, const QString &value, const QString &detail)
{
    emit statusUpdate(Source, key, value, detail);
}

void BDAQ::initializeVariables()
{
    qCDebug(lcDaq).noquote() << "acquisition thread:" << applyRealtimePolicy();
    runClock.start();
    serialPort = new QSerialPort(this);
    connect(serialPort, &QSerialPort::errorOccurred, this, &BDAQ::handlePortError);
    openCOMPort();

    workTimer = new QTimer(this);
    workTimer->setTimerType(Qt::PreciseTimer);
    connect(workTimer, &QTimer::timeout, this, &BDAQ::doWork);

    errorTimer = new QTimer(this);
    errorTimer->setTimerType(Qt::PreciseTimer);
    connect(errorTimer, &QTimer::timeout, this, &BDAQ::doWork_err);

    const bool opened = serialPort->isOpen();
    if (opened)
        serialPort->clear(QSerialPort::AllDirections);
    switchMode();
    // Without the port there is nothing to feed a game with: it is not started.
    if (opened)
        emit daqInitialized();
}

void BDAQ::cleanExit()
{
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

// --- receiver link -------------------------------------------------------------------

void BDAQ::openCOMPort()
{
    serialPort->setPortName(portName);
    serialPort->setBaudRate(921600, QSerialPort::AllDirections);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    if (serialPort->open(QIODevice::ReadWrite)) {
        qCDebug(lcDaq) << "opened" << portName;
        if (cycleread::requestLowLatency(*serialPort))
            qCDebug(lcDaq) << "low-latency mode on";
        report(QStringLiteral("portAcquired"), QStringLiteral("true"));
    } else {
        qCWarning(lcDaq).noquote() << "cannot open" << portName << ":" << serialPort->errorString();
        report(
            QStringLiteral("error"), QStringLiteral("failedToOpenPort"), serialPort->errorString());
    }
}

void BDAQ::closeCOMPort()
{
    if (!serialPort || !serialPort->isOpen())
        return;
    serialPort->close();
    qCDebug(lcDaq) << "closed" << portName;
    report(QStringLiteral("portAcquired"), QStringLiteral("false"));
}

void BDAQ::writeCommand(char command)
{
    serialPort->write(&command, 1);
}

void BDAQ::startAcquisition()
{
    if (serialPort && serialPort->isOpen()) {
        writeCommand(receiver::StartCommand);
        workTimer->start(workIntervalMs);
        dataFlowWatch.started(runClock.elapsed());
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("true"));
}

void BDAQ::startRawAcquisition()
{
    if (serialPort && serialPort->isOpen()) {
        writeCommand(receiver::RawStartCommand);
        workTimer->start(workIntervalMs);
        dataFlowWatch.started(runClock.elapsed());
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("true"));
}

void BDAQ::stopAcquisition()
{
    if (serialPort && serialPort->isOpen()) {
        writeCommand(receiver::StopCommand);
        workTimer->stop();
    }
    report(QStringLiteral("daqStarted"), QStringLiteral("false"));
}

void BDAQ::writeAndWait(const QByteArray &bytes)
{
    if (!serialPort || !serialPort->isOpen())
        return;
    serialPort->write(bytes);
    serialPort->flush();
    // flush() usually hands everything to the driver at once; waitForBytesWritten() then has
    // nothing to wait for and returns false at once, so loop only while bytes are pending.
    QElapsedTimer clock;
    clock.start();
    while (serialPort->isOpen() && serialPort->bytesToWrite() > 0) {
        if (serialPort->waitForBytesWritten(100) || clock.elapsed() >= 500)
            return;
    }
}

qint64 BDAQ::pendingInputBytes()
{
    // Outside the event loop the port's buffer only learns of new bytes when asked to look.
    if (serialPort->isOpen())
        serialPort->waitForReadyRead(0);
    return serialPort->bytesAvailable();
}

void BDAQ::querySerialNumber()
{
    if (!serialPort || !serialPort->isOpen())
        return;
    writeAndWait(QByteArray(1, receiver::StopCommand));

    // Let the receiver finish the frame it is sending. Sleep rather than spin: this thread
    // runs at the highest priority the system grants.
    QElapsedTimer clock;
    clock.start();
    while (serialPort->isOpen() && clock.elapsed() < 500)
        QThread::msleep(qBound(qint64(1), 500 - clock.elapsed(), qint64(10)));
    if (!serialPort->isOpen())
        return;

    serialPort->clear(QSerialPort::AllDirections);
    writeAndWait(QByteArray(1, receiver::SerialNumberCommand));

    clock.restart();
    while (serialPort->isOpen()) {
        serialPort->waitForReadyRead(100);
        if (serialPort->bytesAvailable() >= receiver::SerialReplySize || clock.elapsed() >= 500)
            break;
    }
    if (!serialPort->isOpen())
        return;

    const qint64 available = serialPort->bytesAvailable();
    qCDebug(lcDaq) << "numBytes:" << available;
    // What follows the reply in the same read (a line end, a repeated reply) is discarded
    // with the rest by the clear below.
    if (available >= receiver::SerialReplySize) {
        const QByteArray reply = serialPort->read(receiver::SerialReplySize);
        if (const auto number = receiver::parseSerialReply(reply)) {
            serialNumber = *number;
            serialNumberKnown = true;
            qCDebug(lcDaq).noquote() << QString::fromLatin1(reply.mid(12, 6));
        }
    }
    if (serialPort->isOpen())
        serialPort->clear(QSerialPort::AllDirections);
}

bool BDAQ::drainInput()
{
    if (!serialPort || !serialPort->isOpen())
        return false;
    QThread::usleep(20);
    qint64 n = pendingInputBytes();
    if (n == 0)
        return true;
    std::vector<char> scratch;
    for (int pass = 0; pass < 5 && n > 0; ++pass) {
        scratch.resize(size_t(n));
        serialPort->read(scratch.data(), n);
        QThread::msleep(20);
        if (!serialPort->isOpen())
            return false;
        n = pendingInputBytes();
    }
    return n == 0;
}

void BDAQ::stopAndDrain()
{
    if (!serialPort || !serialPort->isOpen())
        return;
    for (int pass = 0; pass < 5; ++pass) {
        stopAcquisition();
        if (!serialPort->isOpen())
            return;
        serialPort->flush();
        serialPort->waitForBytesWritten(100);
        QThread::msleep(20);
        const bool drained = drainInput();
        QThread::msleep(10);
        if (drained || !serialPort->isOpen())
            return;
    }
}

bool BDAQ::isValidFrame(const char *bytes)
{
    return receiver::isValidFrame(bytes);
}

void BDAQ::handlePortError(QSerialPort::SerialPortError error)
{
    // A pulled cable shows as ResourceError; a pseudo-terminal whose other side went away
    // as ReadError, repeated for as long as the port stays open. Either way the device is
    // gone: close it at once instead of spinning on the error.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!serialPort->isOpen())
        return;
    qCWarning(lcDaq).noquote() << "receiver lost on" << portName << ":"
                               << serialPort->errorString();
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
    if (!serialPort || !serialPort->isOpen())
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
    if (!serialPort || !serialPort->isOpen())
        return;
    char scratch[receiver::MaxReadPerCycle];
    // A receiver streaming back to back outruns ten frames per cycle; the older surplus is
    // dropped so that the frame we decode is the newest, not one from seconds ago. The bytes
    // are taken from the device here, once per cycle, not on every burst that arrives.
    const qint64 k = cycleread::readNewest(*serialPort, scratch, receiver::MaxReadPerCycle);
    if (k < 0)
        return;
    receiver::appendToRollingBuffer(*frameBuffer, scratch, int(k));
    const int start = receiver::findNewestFrame(*frameBuffer);
    if (start >= 0) {
        std::copy_n(frameBuffer->data() + start, receiver::FrameSize, frame.begin());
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
    if (!serialNumberKnown && serialNumberAttempts > 0 && serialPort && serialPort->isOpen()
        && serialQuerySchedule.isDue(runClock.elapsed())) {
        qCDebug(lcDaq) << "GetSerialNumber";
        --serialNumberAttempts;
        querySerialNumber();
        // The query stopped the receiver: stream again at once, whatever its outcome, so the
        // game is not left with one frozen frame while the next attempt waits.
        if (!serialPort->isOpen())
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
    receiver::encodeStateDatagram(calibratedData, stateDatagram);
    // The socket is connected to the game's address: a send that names an address again is
    // refused on some systems (EISCONN).
    gameSocket->write(stateDatagram.data(), stateDatagram.size());
}

void BDAQ::receiveUnityStatus()
{
    if (statusBatchSpent)
        return;
    int taken = 0;
    for (; taken < StatusDatagramsPerBatch && statusSocket->hasPendingDatagrams(); ++taken) {
        const qint64 size = statusSocket->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
        statusSocket->readDatagram(datagram.data(), datagram.size());
        if (size == receiver::StatusDatagramSize)
            decodeStatusDatagram(datagram);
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
