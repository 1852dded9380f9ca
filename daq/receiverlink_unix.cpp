// Received bytes straight from the device, once per acquisition cycle.
//
// Why: the port object reads its device whenever bytes arrive. At 1000 frames a second that
// wakes the acquisition thread about a thousand times a second, five times per 5 ms cycle,
// only to copy bytes that the cycle then takes all at once. So this link reads the descriptor
// itself, when the cycle (or the serial exchange) asks, and keeps the port object's read
// notifier switched off.
//
// Nothing here depends on when the port object switches that notifier back on. Qt 5.15 and
// Qt 6 both enable it in open(), and again from QIODevice::read() (QSerialPort::readData()
// calls startAsyncRead()), even when the read was served from the object's own buffer;
// waitForBytesWritten() reads into that buffer too. So:
//  - order: whatever the port object holds was read before anything still in the device, so
//    it is taken first, whichever way it got there;
//  - the notifier is switched off again after every such read, every cycle, so the worst a
//    re-enabled notifier costs is a few wake-ups until the next cycle;
//  - loss: a hang-up is recognised here, by the device's own answers, and never left to the
//    port object's read. Qt 5.15 classifies a 0-byte read by whatever errno an earlier call
//    left (ResourceError or ReadError, or nothing useful), and Qt 6 returns quietly on it;
//    with the notifier on, a hung-up descriptor would wake the thread in a loop.
// Waits for input poll the descriptor for the same reason; the port object's errorOccurred
// still reports what its own calls (writes, clears, flushes) run into.
#include "receiverlink.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

void ReceiverLink::takeOverReading()
{
    // The port object's read notifiers are its children on this descriptor. Every one is
    // switched off: after a close and a reopen a stale one may still wait for its deletion.
    const int fd = int(serialPort->handle());
    for (QObject *child : serialPort->children()) {
        auto *notifier = qobject_cast<QSocketNotifier *>(child);
        if (notifier && notifier->type() == QSocketNotifier::Read && notifier->socket() == fd
            && notifier->isEnabled())
            notifier->setEnabled(false);
    }
}

qint64 ReceiverLink::readDevice(char *out, qint64 maxBytes)
{
    if (!serialPort->isOpen())
        return 0;
    qint64 got = 0;
    if (serialPort->bytesAvailable() > 0)
        got = qMax<qint64>(serialPort->read(out, maxBytes), 0);
    takeOverReading();

    const int fd = int(serialPort->handle());
    while (got < maxBytes) {
        const ssize_t n = ::read(fd, out + got, size_t(maxBytes - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        const int readErrno = n < 0 ? errno : 0;
        // In raw mode without a minimum count (VMIN 0, VTIME 0) an empty device reads as 0
        // bytes, and so does a hung-up one; only the latter fails to tell its queue length.
        int queued = 0;
        if (n == 0 && ::ioctl(fd, FIONREAD, &queued) == 0)
            break;
        reportLoss(readErrno != 0 ? QString::fromLocal8Bit(std::strerror(readErrno))
                                  : QStringLiteral("hang-up"));
        break;
    }
    return got;
}

qint64 ReceiverLink::pendingInput()
{
    if (!serialPort->isOpen())
        return 0;
    int queued = 0;
    if (::ioctl(int(serialPort->handle()), FIONREAD, &queued) != 0) {
        // A hung-up terminal answers every query with an error.
        reportLoss(QString::fromLocal8Bit(std::strerror(errno)));
        return 0;
    }
    return serialPort->bytesAvailable() + queued;
}

bool ReceiverLink::waitForInput(int ms)
{
    if (!serialPort->isOpen())
        return false;
    if (serialPort->bytesAvailable() > 0)
        return true;
    pollfd descriptor { int(serialPort->handle()), POLLIN, 0 };
    int ready;
    do
        ready = ::poll(&descriptor, 1, ms);
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (descriptor.revents & (POLLHUP | POLLNVAL)))
        reportLoss(QStringLiteral("hang-up"));
    return ready > 0;
}

bool ReceiverLink::requestLowLatency()
{
    // ASYNC_LOW_LATENCY: an FTDI adapter's latency timer drops from 16 ms to 1 ms. A device
    // that does not support it (a pseudo-terminal) stays as it is.
#ifdef Q_OS_LINUX
    const int fd = int(serialPort->handle());
    serial_struct info {};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return false;
    if (info.flags & ASYNC_LOW_LATENCY)
        return true;
    info.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
#else
    return false;
#endif
}
