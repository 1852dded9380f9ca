// The serial device on Linux and macOS. The port object opens and configures the device (and
// takes its lock file and exclusive use); received bytes are read and commands written straight
// on its descriptor.
//
// Why: the port object reads its device whenever bytes arrive. At 1000 frames a second that
// wakes the acquisition thread about a thousand times a second, five times per 5 ms cycle,
// only to copy bytes that the cycle then takes all at once. So the device is read here, when
// the cycle asks, and the port object's read notifier is switched off once it has opened.
// Nothing here calls the port object's read, write or wait functions: in Qt 5.15 and Qt 6 each
// of them switches that notifier on again (QSerialPort::readData() calls startAsyncRead()),
// and its writes go out only from the event loop.
//
// Loss: a hang-up is recognised here, by the device's own answers, and never left to the port
// object. Qt 5.15 classifies a 0-byte read by whatever errno an earlier call left (ResourceError
// or ReadError, or nothing useful), and Qt 6 returns quietly on it; with its notifier on, a
// hung-up descriptor would wake the thread in a loop.
#include "serialdevice.h"

#include <QSerialPort>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why an open failed, from the port object's own error kind and what the system says of the
// path. The port object folds a held lock file, another program's exclusive use (EBUSY) and
// missing rights (EACCES) into PermissionError; access() tells the last apart.
SerialError classifyOpenFailure(QSerialPort::SerialPortError error, const QString &path)
{
    const QByteArray name = path.toLocal8Bit();
    struct stat info
    {
    };
    if (error == QSerialPort::DeviceNotFoundError
        || (::stat(name.constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)))
        return SerialError::NotFound;
    if (error == QSerialPort::PermissionError) {
        if (::access(name.constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return SerialError::Permission;
        return SerialError::InUse;
    }
    return SerialError::Other;
}

} // namespace

struct SerialDevice::Device
{
    QSerialPort port;
    qint32 baudRate = 0;
    int fd = -1;
    QString name;
    SerialError error = SerialError::None;
    QString errorString;
    bool lowLatency = false;

    void fail(SerialError kind, const QString &reason)
    {
        error = kind;
        errorString = reason;
    }
    void lose(const QString &reason)
    {
        if (error != SerialError::Lost)
            fail(SerialError::Lost, reason);
    }

    // The port object's read notifiers are its children on this descriptor.
    void switchOffReadNotifier()
    {
        for (QObject *child : port.children()) {
            auto *notifier = qobject_cast<QSocketNotifier *>(child);
            if (notifier && notifier->type() == QSocketNotifier::Read && notifier->socket() == fd)
                notifier->setEnabled(false);
        }
    }

    // ASYNC_LOW_LATENCY: an FTDI adapter's latency timer drops from 16 ms to 1 ms. A device
    // that does not support it (a pseudo-terminal) stays as it is.
    bool requestLowLatency()
    {
#ifdef Q_OS_LINUX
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
};

SerialDevice::SerialDevice(qint32 baudRate)
    : d(std::make_unique<Device>())
{
    d->baudRate = baudRate;
}

SerialDevice::~SerialDevice()
{
    close();
}

bool SerialDevice::open(const QString &portName)
{
    close();
    d->name = portName;
    d->error = SerialError::None;
    d->errorString.clear();
    QSerialPort &port = d->port;
    port.setPortName(portName);
    port.setBaudRate(d->baudRate, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        d->fail(classifyOpenFailure(port.error(), portName), port.errorString());
        return false;
    }
    d->fd = int(port.handle());
    d->switchOffReadNotifier();
    d->lowLatency = d->requestLowLatency();
    return true;
}

void SerialDevice::close()
{
    if (!d->port.isOpen())
        return;
    d->port.close();
    d->fd = -1;
    d->lowLatency = false;
}

bool SerialDevice::isOpen() const
{
    return d->port.isOpen();
}

QString SerialDevice::portName() const
{
    return d->name;
}

qint64 SerialDevice::read(char *out, qint64 maxBytes)
{
    if (d->fd < 0 || d->error == SerialError::Lost)
        return -1;
    if (maxBytes <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(d->fd, out, size_t(maxBytes));
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (n < 0) {
            const int readErrno = errno;
            d->lose(systemText(readErrno));
            return -1;
        }
        break;
    }
    // In raw mode without a minimum count (VMIN 0, VTIME 0) an empty device reads as 0 bytes,
    // and so does a hung-up one: only the latter reports a hang-up, or fails to tell its queue.
    pollfd descriptor { d->fd, POLLIN, 0 };
    if (::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        d->lose(QStringLiteral("hang-up"));
        return -1;
    }
    int queued = 0;
    if (::ioctl(d->fd, FIONREAD, &queued) != 0) {
        d->lose(QStringLiteral("hang-up"));
        return -1;
    }
    return 0;
}

bool SerialDevice::write(const char *data, qint64 size)
{
    if (d->fd < 0 || d->error == SerialError::Lost)
        return false;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(d->fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full output queue drops the rest, as a line without flow control would.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A device that has gone, or one that fails, is lost either way.
        d->lose(systemText(n < 0 ? errno : EIO));
        return false;
    }
    return true;
}

void SerialDevice::clear()
{
    if (d->fd >= 0)
        ::tcflush(d->fd, TCIOFLUSH);
}

bool SerialDevice::nameLeadsElsewhere() const
{
    if (d->fd < 0)
        return false;
    struct stat open
    {
    };
    struct stat named
    {
    };
    // stat() follows links: a by-id link is compared by the device it now points at.
    if (::fstat(d->fd, &open) != 0 || ::stat(d->name.toLocal8Bit().constData(), &named) != 0)
        return false;
    if (S_ISCHR(open.st_mode) && S_ISCHR(named.st_mode))
        return open.st_rdev != named.st_rdev;
    return open.st_dev != named.st_dev || open.st_ino != named.st_ino;
}

bool SerialDevice::lowLatency() const
{
    return d->lowLatency;
}

SerialError SerialDevice::error() const
{
    return d->error;
}

QString SerialDevice::errorString() const
{
    return d->errorString;
}
