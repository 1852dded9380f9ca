#pragma once

#include "monotonicclock.h"
#include "receiverdevice.h"
#include "recordingformat.h"
#include "recordingwriter.h"
#include "recordring.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

// One run's recording: the ring, its writer and the one microsecond clock that times every
// record. The device it wraps, the game's datagrams and the learned serial number all go into
// the ring from the acquisition thread alone (the ring's one producer); start() and stop() run
// in the main thread, before that thread starts and after it has ended.
class SessionRecorder
{
public:
    // Times the records by clock; by its own, started with the recording, when it is empty.
    explicit SessionRecorder(MonotonicClockUs clock = MonotonicClockUs());

    // Creates the file and starts the writer; the clock starts with it. False, with
    // errorString(), when the file cannot be created.
    bool start(const QString &path, const QString &bridgeVersion, const QString &portName,
        qint64 nowEpochMs);
    // Writes what is left and closes the file; nothing when not started.
    void stop();

    // Makes the factory's devices record into the ring.
    ReceiverDeviceFactory recording(ReceiverDeviceFactory makeDevice);
    void gameStatus(const QByteArray &datagram);
    void serialNumberLearned(qint32 serialNumber);

    bool failed() const { return writer.failed(); }
    QString errorString() const { return writer.errorString(); }
    quint64 bytesWritten() const { return writer.bytesWritten(); }
    quint64 droppedRecords() const { return ring.droppedRecords(); }

private:
    qint64 nowUs() const;

    RecordRing ring;
    RecordingWriter writer;
    const MonotonicClockUs givenClock;
    QElapsedTimer clock;
    bool started = false;
};
