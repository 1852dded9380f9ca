// The serial device through Win32: a COM port opened for synchronous I/O, with time-outs that
// make every read return at once with what the driver holds.
//
// Loss: an unplugged USB adapter fails ReadFile (and ClearCommError) with one of a handful of
// errors, depending on the driver. A device that has gone without failing the read (Wine's
// COM port on a pseudo-terminal whose other side closed reads as success with 0 bytes) is
// told apart from an idle one by ClearCommError, which is asked whenever a read is empty,
// as the Unix side asks for the queue length.
#include "serialdevice.h"

#include "latencytimer.h"
#include "systemmessage_win.h"

#include <windows.h>

namespace {

// A write hands one or a few command bytes to the driver; without flow control they leave at
// once. The bound keeps a driver that stops taking bytes from holding the caller.
constexpr DWORD WriteBoundMs = 50;
// An FTDI latency timer at this or less holds received bytes back for at most a millisecond.
constexpr int LowLatencyMs = 1;

const QString DevicePrefix = QStringLiteral("\\\\.\\");

SerialError openErrorKind(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED: // a COM port opens for one program at a time
    case ERROR_SHARING_VIOLATION:
        return SerialError::InUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SerialError::NotFound;
    default:
        return SerialError::Other;
    }
}

// The errors with which the USB serial drivers fail an open port whose device has been pulled
// (which one depends on the driver), and Wine one whose pseudo-terminal has closed (not ready).
bool meansLoss(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
        return true;
    default:
        return false;
    }
}

} // namespace

struct SerialDevice::Device
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD baudRate = 0;
    QString name;
    SerialError error = SerialError::None;
    QString errorString;
    bool lost = false;
    bool lowLatency = false;

    void fail(SerialError kind, DWORD code)
    {
        error = kind;
        errorString = winerror::systemMessage(code);
    }
};

SerialDevice::SerialDevice(qint32 baudRate)
    : d(new Device)
{
    d->baudRate = DWORD(baudRate);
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
    d->lost = false;
    // \\.\COMn reaches every port; the bare name only COM1 to COM9.
    const QString location = portName.startsWith(DevicePrefix) ? portName : DevicePrefix + portName;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(location.utf16()),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        d->fail(openErrorKind(code), code);
        return false;
    }

    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    bool configured = ::GetCommState(handle, &dcb);
    if (configured) {
        dcb.BaudRate = d->baudRate;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        // A line error must not stop every later read until it is cleared.
        dcb.fAbortOnError = FALSE;
        configured = ::SetCommState(handle, &dcb);
    }
    if (configured) {
        // A read returns at once with what the driver holds, nothing included.
        COMMTIMEOUTS timeouts {};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = WriteBoundMs;
        configured = ::SetCommTimeouts(handle, &timeouts);
    }
    if (!configured) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        // The name opened something that is no serial port. Wine does that for a COM port
        // whose device (the path it maps the port to) is missing: a dangling link.
        d->fail(code == ERROR_INVALID_FUNCTION ? SerialError::NotFound : SerialError::Other, code);
        return false;
    }
    d->handle = handle;
    const latencytimer::Reading latency = latencytimer::read(portName);
    d->lowLatency = latency.ms && *latency.ms <= LowLatencyMs;
    return true;
}

void SerialDevice::close()
{
    if (d->handle == INVALID_HANDLE_VALUE)
        return;
    ::CloseHandle(d->handle);
    d->handle = INVALID_HANDLE_VALUE;
}

bool SerialDevice::isOpen() const
{
    return d->handle != INVALID_HANDLE_VALUE;
}

QString SerialDevice::portName() const
{
    return d->name;
}

qint64 SerialDevice::read(char *out, qint64 maxBytes)
{
    if (!isOpen() || d->lost)
        return -1;
    if (maxBytes <= 0)
        return 0;
    DWORD got = 0;
    const DWORD want = DWORD(qMin<qint64>(maxBytes, MAXDWORD));
    if (!::ReadFile(d->handle, out, want, &got, nullptr)) {
        // The port cannot be read any more; whichever error it is, reading again would
        // only fail again.
        const DWORD code = ::GetLastError();
        d->lost = true;
        d->fail(SerialError::Lost, code);
        return -1;
    }
    if (got > 0)
        return qint64(got);
    // Nothing came: an idle device, or one that has gone without failing the read.
    DWORD lineErrors = 0;
    COMSTAT status {};
    if (!::ClearCommError(d->handle, &lineErrors, &status)) {
        const DWORD code = ::GetLastError();
        if (meansLoss(code)) {
            d->lost = true;
            d->fail(SerialError::Lost, code);
            return -1;
        }
    }
    return 0;
}

bool SerialDevice::write(const char *data, qint64 size)
{
    if (!isOpen() || d->lost)
        return false;
    if (size <= 0)
        return true;
    // The written count is not looked at: a driver may report fewer bytes than it took (Wine
    // has been seen to report 0 for a byte that arrived), and a command is a single byte.
    DWORD written = 0;
    if (::WriteFile(d->handle, data, DWORD(qMin<qint64>(size, MAXDWORD)), &written, nullptr))
        return true;
    const DWORD code = ::GetLastError();
    if (meansLoss(code)) {
        d->lost = true;
        d->fail(SerialError::Lost, code);
    } else {
        d->fail(SerialError::Other, code);
    }
    return false;
}

void SerialDevice::clear()
{
    if (isOpen() && !d->lost)
        ::PurgeComm(d->handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialDevice::nameLeadsElsewhere() const
{
    // A COM port's name is given to the device by its driver and follows it through a
    // replug; there is no link that another device could be put behind. Windows cannot tell.
    return false;
}

bool SerialDevice::lowLatency() const
{
    // Read at the open: the driver takes a changed latency timer only when the port reopens.
    return isOpen() && d->lowLatency;
}

SerialError SerialDevice::error() const
{
    return d->error;
}

QString SerialDevice::errorString() const
{
    return d->errorString;
}
