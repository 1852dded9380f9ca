#include "sessionrecorder.h"

#include "recordingdevice.h"

#include <QtEndian>

SessionRecorder::SessionRecorder(MonotonicClockUs clock)
    : ring(RecordRing::SessionCapacityBytes)
    , writer(ring)
    , givenClock(std::move(clock))
{ }

bool SessionRecorder::start(
    const QString &path, const QString &bridgeVersion, const QString &portName, qint64 nowEpochMs)
{
    recording::Header header;
    header.startedAtMs = nowEpochMs;
    header.bridgeVersion = bridgeVersion;
    header.portName = portName;
    clock.start();
    started = writer.start(path, header);
    return started;
}

void SessionRecorder::stop()
{
    if (started)
        writer.stop();
    started = false;
}

qint64 SessionRecorder::nowUs() const
{
    return givenClock ? givenClock() : clock.nsecsElapsed() / 1000;
}

ReceiverDeviceFactory SessionRecorder::recording(ReceiverDeviceFactory makeDevice)
{
    return [this, makeDevice = std::move(makeDevice)]() -> std::unique_ptr<ReceiverDevice> {
        return std::make_unique<RecordingDevice>(makeDevice(), ring, [this] { return nowUs(); });
    };
}

void SessionRecorder::gameStatus(const QByteArray &datagram)
{
    ring.push(recording::RecordType::GameStatus, nowUs(), datagram.constData(),
        int(qMin<qint64>(datagram.size(), recording::MaxPayloadSize)));
}

void SessionRecorder::serialNumberLearned(qint32 serialNumber)
{
    char payload[recording::SerialNumberPayloadSize];
    qToLittleEndian<qint32>(serialNumber, payload);
    ring.push(recording::RecordType::SerialNumber, nowUs(), payload, int(sizeof payload));
}
