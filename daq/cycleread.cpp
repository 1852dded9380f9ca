#include "cycleread.h"

#include <QSerialPort>
#include <QSocketNotifier>

#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace cycleread {
namespace {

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

#ifdef Q_OS_UNIX
    // The port object's own notifier for incoming bytes, a child of the port.
    QSocketNotifier *readNotifierOf(QSerialPort &port)
    {
        const int fd = int(port.handle());
        for (QObject *child : port.children()) {
            auto *notifier = qobject_cast<QSocketNotifier *>(child);
            if (notifier && notifier->type() == QSocketNotifier::Read && notifier->socket() == fd)
                return notifier;
        }
        return nullptr;
    }
#endif

} // namespace

qint64 readNewest(QSerialPort &port, char *out, qint64 maxBytes)
{
    if (!port.isOpen())
        return -1;
    char chunk[4096];
    qint64 kept = 0;

    // Bytes the port object read before (during a blocking wait, or before the first cycle)
    // are older than anything still in the device.
    for (qint64 buffered = port.bytesAvailable(); buffered > 0;) {
        const qint64 got = port.read(chunk, qMin<qint64>(buffered, sizeof chunk));
        if (got <= 0)
            break;
        keepNewest(out, maxBytes, kept, chunk, got);
        buffered -= got;
    }

#ifdef Q_OS_UNIX
    QSocketNotifier *notifier = readNotifierOf(port);
    if (!notifier) {
        // Not the port implementation this was written against: leave reading to it.
        return kept;
    }
    if (notifier->isEnabled())
        notifier->setEnabled(false);

    const int fd = int(port.handle());
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            keepNewest(out, maxBytes, kept, chunk, got);
            if (size_t(got) < sizeof chunk)
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // In raw mode without a minimum count (VMIN 0, VTIME 0) an empty device reads as 0
        // bytes, and so does a hung-up one; only the latter fails to tell its queue length.
        int queued = 0;
        if (got == 0 && ::ioctl(fd, FIONREAD, &queued) == 0)
            break;
        // A read error or a hang-up: the device is gone or failing. The port object's notifier
        // fires at once on such a descriptor and reports it through errorOccurred as before.
        notifier->setEnabled(true);
        break;
    }
#endif
    return kept;
}

bool requestLowLatency(QSerialPort &port)
{
#ifdef Q_OS_LINUX
    if (!port.isOpen())
        return false;
    const int fd = int(port.handle());
    serial_struct info {};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return false;
    if (info.flags & ASYNC_LOW_LATENCY)
        return true;
    info.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
#else
    Q_UNUSED(port);
    return false;
#endif
}

} // namespace cycleread
