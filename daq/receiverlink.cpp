#include "receiverlink.h"

#include "daqlogging.h"
#include "receiverprotocol.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstring>
#include <vector>

namespace {

constexpr int ReplyWindowMs = 500;
constexpr int WaitSliceMs = 100;

// Keeps the newest maxBytes of everything appended so far in out[0, kept).
void keepNewest(char *out, qint64 maxBytes, qint64 &kept, const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (size >= maxBytes) {
        std::memcpy(out, data + (size - maxBytes), size_t(maxBytes));
        kept = maxBytes;
        return;
    }
    const qint64 stay = qMin(kept, maxBytes - size);
    if (stay < kept)
        std::memmove(out, out + (kept - stay), size_t(stay));
    std::memcpy(out + stay, data, size_t(size));
    kept = stay + size;
}

} // namespace

ReceiverLink::ReceiverLink(QObject *parent)
    : QObject(parent)
    , serialPort(new QSerialPort(this))
{
    connect(serialPort, &QSerialPort::errorOccurred, this, &ReceiverLink::handlePortError);
}

bool ReceiverLink::open(const QString &portName)
{
    name = portName;
    serialPort->setPortName(portName);
    serialPort->setBaudRate(921600, QSerialPort::AllDirections);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    if (!serialPort->open(QIODevice::ReadWrite)) {
        // Retried once a second while the receiver is away: say why once, not every time.
        const QString reason = serialPort->errorString();
        if (reason != openFailure)
            qCWarning(lcDaq).noquote() << "cannot open" << name << ":" << reason;
        openFailure = reason;
        return false;
    }
    openFailure.clear();
    takeOverReading();
    qCDebug(lcDaq) << "opened" << name;
    if (requestLowLatency())
        qCDebug(lcDaq) << "low-latency mode on";
    return true;
}

bool ReceiverLink::close()
{
    if (!serialPort->isOpen())
        return false;
    serialPort->close();
    qCDebug(lcDaq) << "closed" << name;
    return true;
}

bool ReceiverLink::isOpen() const
{
    return serialPort->isOpen();
}

QString ReceiverLink::errorString() const
{
    return serialPort->errorString();
}

void ReceiverLink::sendCommand(char command)
{
    if (serialPort->isOpen())
        serialPort->write(&command, 1);
}

void ReceiverLink::writeAndWait(const QByteArray &bytes)
{
    if (!serialPort->isOpen())
        return;
    serialPort->write(bytes);
    serialPort->flush();
    // flush() usually hands everything to the driver at once; waitForBytesWritten() then has
    // nothing to wait for and returns false at once, so loop only while bytes are pending.
    QElapsedTimer clock;
    clock.start();
    while (serialPort->isOpen() && serialPort->bytesToWrite() > 0) {
        if (serialPort->waitForBytesWritten(WaitSliceMs) || clock.elapsed() >= ReplyWindowMs)
            return;
    }
}

void ReceiverLink::clear()
{
    if (serialPort->isOpen())
        serialPort->clear(QSerialPort::AllDirections);
}

std::optional<qint32> ReceiverLink::querySerialNumber()
{
    if (!serialPort->isOpen())
        return std::nullopt;
    writeAndWait(QByteArray(1, receiver::StopCommand));

    // Let the receiver finish the frame it is sending. Sleep rather than spin: this thread
    // runs at the highest priority the system grants.
    QElapsedTimer clock;
    clock.start();
    while (serialPort->isOpen() && clock.elapsed() < ReplyWindowMs)
        QThread::msleep(qBound(qint64(1), ReplyWindowMs - clock.elapsed(), qint64(10)));
    if (!serialPort->isOpen())
        return std::nullopt;

    clear();
    writeAndWait(QByteArray(1, receiver::SerialNumberCommand));

    // What arrives is taken in as it comes, so that each wait is for bytes not yet seen.
    QByteArray reply;
    clock.restart();
    while (serialPort->isOpen()) {
        waitForInput(WaitSliceMs);
        takeAvailable(reply);
        if (reply.size() >= receiver::SerialReplySize || clock.elapsed() >= ReplyWindowMs)
            break;
    }
    takeAvailable(reply);
    if (!serialPort->isOpen())
        return std::nullopt;

    qCDebug(lcDaq) << "numBytes:" << reply.size();
    std::optional<qint32> number;
    // What follows the reply in the same read (a line end, a repeated reply) is not looked at.
    if (reply.size() >= receiver::SerialReplySize) {
        number = receiver::parseSerialReply(reply.left(receiver::SerialReplySize));
        if (number)
            qCDebug(lcDaq).noquote() << QString::fromLatin1(reply.mid(12, 6));
    }
    clear();
    return number;
}

void ReceiverLink::takeAvailable(QByteArray &into)
{
    const qint64 pending = pendingInput();
    if (pending <= 0)
        return;
    const int before = into.size();
    into.resize(before + int(pending));
    into.resize(before + int(readDevice(into.data() + before, pending)));
}

bool ReceiverLink::drainInput()
{
    if (!serialPort->isOpen())
        return false;
    QThread::usleep(20);
    qint64 n = pendingInput();
    if (n == 0)
        return serialPort->isOpen();
    std::vector<char> scratch;
    for (int pass = 0; pass < 5 && n > 0; ++pass) {
        scratch.resize(size_t(n));
        readDevice(scratch.data(), n);
        QThread::msleep(20);
        if (!serialPort->isOpen())
            return false;
        n = pendingInput();
    }
    return n == 0 && serialPort->isOpen();
}

bool ReceiverLink::settleAfterStop()
{
    if (!serialPort->isOpen())
        return true;
    serialPort->flush();
    serialPort->waitForBytesWritten(WaitSliceMs);
    QThread::msleep(20);
    const bool drained = drainInput();
    QThread::msleep(10);
    return drained || !serialPort->isOpen();
}

qint64 ReceiverLink::readNewest(char *out, qint64 maxBytes)
{
    if (!serialPort->isOpen())
        return -1;
    char chunk[4096];
    qint64 kept = 0;
    for (;;) {
        const qint64 got = readDevice(chunk, sizeof chunk);
        keepNewest(out, maxBytes, kept, chunk, got);
        if (got < qint64(sizeof chunk) || !serialPort->isOpen())
            break;
    }
    return kept;
}

void ReceiverLink::handlePortError(QSerialPort::SerialPortError error)
{
    // A pulled cable shows as ResourceError; a pseudo-terminal whose other side went away
    // as ReadError, repeated for as long as the port stays open. Either way the device is
    // gone: close it at once instead of spinning on the error.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)
        reportLoss(serialPort->errorString());
}

void ReceiverLink::reportLoss(const QString &reason)
{
    if (!serialPort->isOpen())
        return;
    qCWarning(lcDaq).noquote() << "receiver lost on" << name << ":" << reason;
    emit lost();
    close();
}
