/*
 * Drives the receiver's device with blocking exchanges: the calling thread sleeps in short slices
 * while it waits for a reply or for the line to fall quiet. Reads go through readDevice() and
 * failed writes through reportLoss(), so a lost device is announced once and closed in one place.
 * Any read or write may therefore close the link, which is why the methods check isOpen() again
 * after them.
 */
#include "receiverlink.h"

#include "daqlogging.h"
#include "receiverprotocol.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstring>

namespace {

constexpr int ReplyWindowMs = 500;
constexpr int WaitSliceMs = 5;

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
    // With maxBytes 10, kept 8 and size 5, stay is 5: the oldest 3 bytes fall out, the other 5
    // move to the front and kept becomes 10. The ranges may overlap, hence memmove.
    const qint64 stay = qMin(kept, maxBytes - size);
    if (stay < kept)
        std::memmove(out, out + (kept - stay), size_t(stay));
    std::memcpy(out + stay, data, size_t(size));
    kept = stay + size;
}

} // namespace

ReceiverLink::ReceiverLink(QObject *parent)
    : QObject(parent)
{
}

bool ReceiverLink::open(const QString &portName)
{
    name = portName;
    if (!device.open(portName)) {
        // Retried once a second while the receiver is away: say why once, not every time.
        const QString reason = device.errorString();
        if (reason != openFailure)
            qCWarning(lcDaq).noquote() << "cannot open" << name << ":" << reason;
        openFailure = reason;
        return false;
    }
    // Forgotten on success, so that the same reason is logged again if a later open fails.
    openFailure.clear();
    qCDebug(lcDaq) << "opened" << name;
    if (device.lowLatency())
        qCDebug(lcDaq) << "low-latency mode on";
    return true;
}

bool ReceiverLink::close()
{
    if (!device.isOpen())
        return false;
    device.close();
    qCDebug(lcDaq) << "closed" << name;
    return true;
}

bool ReceiverLink::isOpen() const
{
    return device.isOpen();
}

SerialError ReceiverLink::error() const
{
    return device.error();
}

QString ReceiverLink::errorString() const
{
    return device.errorString();
}

void ReceiverLink::sendCommand(char command)
{
    if (device.isOpen() && !device.write(&command, 1))
        reportLoss();
}

void ReceiverLink::writeAndWait(const QByteArray &bytes)
{
    if (device.isOpen() && !device.write(bytes.constData(), bytes.size()))
        reportLoss();
}

void ReceiverLink::clear()
{
    device.clear();
}

// Blocks for the settling wait and then up to as long again for the reply, about a second at
// worst. Gives nothing when the device is closed, gets lost on the way, or sends too few or
// unparsable bytes.
std::optional<qint32> ReceiverLink::querySerialNumber()
{
    if (!device.isOpen())
        return std::nullopt;
    writeAndWait(QByteArray(1, receiver::StopCommand));

    // Let the receiver finish the frame it is sending.
    QElapsedTimer clock;
    clock.start();
    // Reading on while waiting discards the tail of the stream and notices a loss early.
    while (device.isOpen() && clock.elapsed() < ReplyWindowMs) {
        char scratch[512];
        readDevice(scratch, sizeof scratch);
        QThread::msleep(WaitSliceMs);
    }
    if (!device.isOpen())
        return std::nullopt;

    // Must come before the query goes out: frame bytes still waiting would otherwise be counted as
    // the start of the reply.
    clear();
    writeAndWait(QByteArray(1, receiver::SerialNumberCommand));

    QByteArray reply;
    clock.restart();
    while (device.isOpen()) {
        takeAvailable(reply);
        if (reply.size() >= receiver::SerialReplySize || clock.elapsed() >= ReplyWindowMs)
            break;
        QThread::msleep(WaitSliceMs);
    }
    takeAvailable(reply);
    if (!device.isOpen())
        return std::nullopt;

    qCDebug(lcDaq) << "numBytes:" << reply.size();
    std::optional<qint32> number;
    // What follows the reply in the same read (a line end, a repeated reply) is not looked at.
    if (reply.size() >= receiver::SerialReplySize) {
        number = receiver::parseSerialReply(reply.left(receiver::SerialReplySize));
        if (number)
            qCDebug(lcDaq).noquote() << "serial number:" << QString::fromLatin1(reply.mid(12, 6));
    }
    clear();
    return number;
}

void ReceiverLink::takeAvailable(QByteArray &into)
{
    char chunk[512];
    for (;;) {
        const qint64 got = readDevice(chunk, sizeof chunk);
        if (got <= 0)
            return;
        into.append(chunk, int(got));
    }
}

// True only once a read finds nothing. After five reads that each brought bytes, with 20 ms
// between them, it gives up with false.
bool ReceiverLink::drainInput()
{
    if (!device.isOpen())
        return false;
    char scratch[4096];
    for (int pass = 0; pass < 5; ++pass) {
        const qint64 got = readDevice(scratch, sizeof scratch);
        if (!device.isOpen())
            return false;
        if (got == 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

bool ReceiverLink::settleAfterStop()
{
    if (!device.isOpen())
        return true;
    QThread::msleep(20);
    const bool drained = drainInput();
    QThread::msleep(10);
    // A device lost while draining counts as settled, so false means that it is open and was still
    // sending.
    return drained || !device.isOpen();
}

qint64 ReceiverLink::readNewest(char *out, qint64 maxBytes)
{
    if (!device.isOpen())
        return -1;
    char chunk[4096];
    qint64 kept = 0;
    for (;;) {
        const qint64 got = readDevice(chunk, sizeof chunk);
        keepNewest(out, maxBytes, kept, chunk, got);
        // A full chunk suggests that more is waiting; a short one means the input is used up for
        // now.
        if (got < qint64(sizeof chunk) || !device.isOpen())
            break;
    }
    return kept;
}

qint64 ReceiverLink::readDevice(char *out, qint64 maxBytes)
{
    const qint64 got = device.read(out, maxBytes);
    // Failure becomes 0, the same as silence, so callers tell a loss apart by isOpen().
    if (got < 0) {
        reportLoss();
        return 0;
    }
    return got;
}

void ReceiverLink::reportLoss()
{
    // Once closed, a device is not reported a second time.
    if (!device.isOpen() || device.error() != SerialError::Lost)
        return;
    qCWarning(lcDaq).noquote() << "receiver lost on" << name << ":" << device.errorString();
    // Emitted before the close, so a directly connected slot still finds the device open with its
    // error.
    emit lost();
    close();
}
