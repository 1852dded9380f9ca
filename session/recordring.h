#pragma once

#include "recordingformat.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <memory>

// A fixed ring of records between the acquisition thread (the one producer) and the
// recording's writer (the one consumer), lock-free. Records are kept in their file encoding.
// push never waits and never allocates: what does not fit is dropped, counted, and reported by
// a Gap record as soon as there is room again.
class RecordRing
{
public:
    // Some 90 s of a session at the receiver's full rate: room for a writer held up by a slow
    // disk for far longer than any flush takes.
    static constexpr int SessionCapacityBytes = 4 << 20;

    // capacityBytes is rounded up to a power of two.
    explicit RecordRing(int capacityBytes);

    // Producer. False when the record was dropped for want of room.
    bool push(recording::RecordType type, qint64 timeUs, const char *payload, int size);

    // Consumer. Appends the oldest record to out; false when there is none.
    bool pop(QByteArray &out);

    // Producer's count of records dropped since the start, for the run's summary.
    quint64 droppedRecords() const { return droppedTotal.load(std::memory_order_relaxed); }

private:
    bool pushNow(recording::RecordType type, qint64 timeUs, const char *payload, int size);
    void copyIn(quint64 at, const char *data, int size);
    void copyOut(quint64 at, char *data, int size) const;

    const quint64 capacity;
    const quint64 mask;
    const std::unique_ptr<char[]> storage;
    // Byte counts since the start; head is written only by the producer, tail only by the
    // consumer. Each publishes with release what the other reads with acquire.
    std::atomic<quint64> head { 0 };
    std::atomic<quint64> tail { 0 };
    // Producer only: drops not yet reported by a Gap record.
    quint32 unreportedRecords = 0;
    quint64 unreportedBytes = 0;
    std::atomic<quint64> droppedTotal { 0 };
};
