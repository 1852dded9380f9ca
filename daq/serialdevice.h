#pragma once

#include "receiverdevice.h"
#include "receiverprotocol.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// The receiver's real serial device: opened at its line speed (the receiver's own unless told),
// 8 data bits, no parity, one stop bit, no flow control, for reading and writing. The system's half
// lives in serialdevice_unix.cpp and serialdevice_win.cpp.
class SerialDevice : public ReceiverDevice
{
public:
    explicit SerialDevice(qint32 baudRate = receiver::BaudRate);
    ~SerialDevice() override;
    SerialDevice(const SerialDevice &) = delete;
    // Makes devices for the worker, at baudRate.
    static ReceiverDeviceFactory factory(qint32 baudRate)
    {
        return [baudRate] { return std::make_unique<SerialDevice>(baudRate); };
    }
    SerialDevice &operator=(const SerialDevice &) = delete;

    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override;
    QString portName() const override;
    qint64 read(char *out, qint64 maxBytes) override;
    bool write(const char *data, qint64 size) override;
    // Discards what waits in both directions, in the driver too.
    void clear() override;
    // False when the system cannot tell, or the name leads nowhere.
    bool nameLeadsElsewhere() const override;
    bool lowLatency() const override;
    SerialError error() const override;
    QString errorString() const override;

private:
    struct Device; // the system's handle and state
    std::unique_ptr<Device> d;
};
