/*
 * Forwards each device call to the wrapped device first and then notes what came of it in the
 * ring, so a record describes a result and not an attempt. The one exception is close(), which
 * must look at the device before it shuts. All records go through record(), which stamps them from
 * the clock and splits long payloads.
 */
#include "recordingdevice.h"

#include "recordring.h"

#include <algorithm>

RecordingDevice::RecordingDevice(
    std::unique_ptr<ReceiverDevice> device, RecordRing &ring, MonotonicClockUs clock)
    : device(std::move(device))
    , ring(ring)
    , clock(std::move(clock))
{ }

bool RecordingDevice::open(const QString &portName)
{
    const bool opened = device->open(portName);
    // Reset on a failed open as well, so the next loss gets its own record.
    lossRecorded = false;
    if (opened) {
        const QByteArray name = portName.toUtf8().left(recording::MaxPayloadSize);
        record(recording::RecordType::Opened, name.constData(), name.size());
    } else {
        // The error is narrowed to one byte because the reader accepts an OpenFailed payload of
        // exactly that size.
        const char error = char(device->error());
        record(recording::RecordType::OpenFailed, &error, 1);
    }
    return opened;
}

void RecordingDevice::close()
{
    // Asked before the device closes, since afterwards it would no longer count as open; closing
    // an already closed device leaves no record.
    if (device->isOpen())
        record(recording::RecordType::Closed, nullptr, 0);
    device->close();
}

bool RecordingDevice::isOpen() const
{
    return device->isOpen();
}

QString RecordingDevice::portName() const
{
    return device->portName();
}

qint64 RecordingDevice::read(char *out, qint64 maxBytes)
{
    const qint64 got = device->read(out, maxBytes);
    if (got > 0) {
        record(recording::RecordType::ReceiverBytes, out, got);
    } else if (got < 0 && !lossRecorded && device->isOpen()
        && device->error() == SerialError::Lost) {
        // Later reads of the lost device fail again; without this flag each of them would add
        // another Lost record.
        lossRecorded = true;
        record(recording::RecordType::Lost, nullptr, 0);
    }
    return got;
}

bool RecordingDevice::write(const char *data, qint64 size)
{
    const bool handedOn = device->write(data, size);
    // Only bytes the device accepted are recorded; a refused or empty write leaves no trace.
    if (handedOn && size > 0)
        record(recording::RecordType::CommandBytes, data, size);
    return handedOn;
}

void RecordingDevice::clear()
{
    device->clear();
    if (device->isOpen())
        record(recording::RecordType::Cleared, nullptr, 0);
}

bool RecordingDevice::nameLeadsElsewhere() const
{
    return device->nameLeadsElsewhere();
}

bool RecordingDevice::lowLatency() const
{
    return device->lowLatency();
}

SerialError RecordingDevice::error() const
{
    return device->error();
}

QString RecordingDevice::errorString() const
{
    return device->errorString();
}

bool RecordingDevice::endedForGood() const
{
    return device->endedForGood();
}

void RecordingDevice::record(recording::RecordType type, const char *data, qint64 size)
{
    const qint64 now = clock();
    // A read larger than one record's payload goes as several records of the same time.
    do {
        // The loop body runs at least once, so an event without payload still gives one record.
        // 70000 bytes give two, of 65535 and 4465 bytes.
        const int part = int(std::min<qint64>(size, recording::MaxPayloadSize));
        ring.push(type, now, data, part);
        data += part;
        size -= part;
    } while (size > 0);
}
