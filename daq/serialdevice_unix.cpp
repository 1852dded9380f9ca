// The serial device on Linux and macOS, opened and configured here on its descriptor, which
// is read when the cycle asks and written straight.
//
// Why not the port object: its open creates a UUCP lock file and flushes it to disk
// (QLockFile's fdatasync), which took 14 to 223 ms at times, and the open runs in the
// acquisition thread at every reconnect, where the game must be fed every 5 ms. Its reads also
// wake the thread whenever bytes arrive, five times per cycle at 1000 frames a second. So the
// device is opened here with nothing that waits on a disk: exclusive use through TIOCEXCL
// (another program's open fails with EBUSY) and an advisory flock() held on the descriptor
// (root is let through TIOCEXCL, not through the lock), and another program's lock file is
// honoured: a port it marks as held counts as in use, as the port object would have said.
//
// Loss: a hang-up is recognised by the device's own answers: a 0-byte read on a device that
// reports POLLHUP, or that can no longer tell its queue.
#include "serialdevice.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

// The device a port name stands for: a bare name lives in /dev.
QString systemLocation(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./"))
        || portName.startsWith(QLatin1String("../")))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

// Whether another live process marks the port as held with a UUCP-style lock file ("LCK.."
// and the device's name, its first line the holder's process id), as serial-port libraries
// do. Lock directories live in memory (/run/lock): reading one waits on no disk.
bool lockedByAnother(const QString &location)
{
    static const QStringList directories { QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
        QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp") };
    const QString name = QStringLiteral("LCK..") + QFileInfo(location).fileName();
    for (const QString &directory : directories) {
        QFile lock(directory + QLatin1Char('/') + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        const qint64 pid = lock.readLine(32).trimmed().toLongLong();
        if (pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            return true;
    }
    return false;
}

SerialError openErrorKind(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        return SerialError::NotFound;
    case EACCES:
    case EPERM:
        return SerialError::Permission;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialError::InUse;
    default:
        return SerialError::Other;
    }
}

speed_t speedOf(qint32 baudRate)
{
    switch (baudRate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
#ifdef B921600
    case 460800:
        return B460800;
    case 921600:
        return B921600;
#endif
    default:
        return B0;
    }
}

// Raw 8N1 without flow control at baudRate; reads return at once (VMIN 0, VTIME 0).
int configure(int fd, qint32 baudRate)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedOf(baudRate);
    if (speed == B0)
        return EINVAL;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return errno;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return errno;
    return 0;
}

} // namespace

struct SerialDevice::Device
{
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
    const QString location = systemLocation(portName);
    const QByteArray path = QFile::encodeName(location);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openErrno = errno;
        d->fail(openErrorKind(openErrno), systemText(openErrno));
        return false;
    }
    int failure = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        failure = errno == EWOULDBLOCK ? EBUSY : errno;
    else if (lockedByAnother(location))
        failure = EBUSY;
    else if (::ioctl(fd, TIOCEXCL) != 0)
        failure = errno;
    else
        failure = configure(fd, d->baudRate);
    if (failure != 0) {
        ::close(fd);
        d->fail(openErrorKind(failure), systemText(failure));
        return false;
    }
    d->fd = fd;
    d->lowLatency = d->requestLowLatency();
    return true;
}

void SerialDevice::close()
{
    if (d->fd < 0)
        return;
    // Exclusive use is the terminal's, not the descriptor's: given back before the close.
    ::ioctl(d->fd, TIOCNXCL);
    ::close(d->fd);
    d->fd = -1;
    d->lowLatency = false;
}

bool SerialDevice::isOpen() const
{
    return d->fd >= 0;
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
