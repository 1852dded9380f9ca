#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <memory>

// Why a serial device could not be opened, or stopped working, as the system reported it.
// Classified once, where the system call failed; callers never look at the text.
enum class SerialError {
    None,
    NotFound, // no device of that name (unplugged, a dangling link, a mistyped name)
    InUse, // another program holds it (a lock, an exclusive open)
    Permission, // this user may not open it for reading and writing
    Lost, // it was open and has gone: hung up, unplugged, failing
    Other, // anything else; errorString() says what
};
Q_DECLARE_METATYPE(SerialError)

// The receiver's serial device: opened at 921600 baud, 8 data bits, no parity, one stop bit,
// no flow control, for reading and writing. Nothing here blocks: a read takes what has
// arrived, a write hands the bytes to the driver, so that the acquisition cycle can call them
// every 5 ms. The system's half lives in serialdevice_unix.cpp and serialdevice_win.cpp.
//
// Used from one thread only. A lost device stays open until the owner closes it, so that the
// owner decides when and how the loss is reported.
class SerialDevice
{
public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // False when the device did not open; error() and errorString() then say why.
    bool open(const QString &portName);
    // Nothing when it was not open.
    void close();
    bool isOpen() const;
    QString portName() const;

    // Up to maxBytes of what has arrived, oldest first, without waiting; 0 when nothing has.
    // -1 when the device is not open, or has been lost (error() is Lost then).
    qint64 read(char *out, qint64 maxBytes);
    // Hands the bytes to the driver without waiting for them to leave. False when the device
    // is not open or has been lost. A driver that accepts the bytes but reports fewer written
    // is not a failure.
    bool write(const char *data, qint64 size);
    // Discards what waits in both directions, in the driver too.
    void clear();

    // Whether the name the device was opened by now leads to another device than the open
    // one (a stable link pointed elsewhere after a replug). False when the system cannot
    // tell, or the name leads nowhere.
    bool nameLeadsElsewhere() const;

    // Whether the driver's low-latency mode is on (an FTDI adapter's latency timer at 1 ms).
    bool lowLatency() const;

    SerialError error() const;
    QString errorString() const;

private:
    struct Device; // the system's handle and state
    std::unique_ptr<Device> d;
};
