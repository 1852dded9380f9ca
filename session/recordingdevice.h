#pragma once

#include "monotonicclock.h"
#include "receiverdevice.h"
#include "recordingformat.h"

#include <memory>

class RecordRing;

// Wraps the receiver's device and copies every read, write, open, clear, close and loss into a
// record ring, with its time. Every call is passed on unchanged; the copy costs a memcpy into
// the ring, never a file write, a lock or an allocation, so the cycle's timing stays as it was.
class RecordingDevice : public ReceiverDevice
{
public:
    RecordingDevice(
        std::unique_ptr<ReceiverDevice> device, RecordRing &ring, MonotonicClockUs clock);

    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override;
    QString portName() const override;
    qint64 read(char *out, qint64 maxBytes) override;
    bool write(const char *data, qint64 size) override;
    void clear() override;
    bool nameLeadsElsewhere() const override;
    bool lowLatency() const override;
    SerialError error() const override;
    QString errorString() const override;
    bool endedForGood() const override;

private:
    void record(recording::RecordType type, const char *data, qint64 size);

    const std::unique_ptr<ReceiverDevice> device;
    RecordRing &ring;
    const MonotonicClockUs clock;
    // A loss is recorded once, at the first read that finds it, until the next open.
    bool lossRecorded = false;
};
