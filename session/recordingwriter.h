#pragma once

#include "recordingformat.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <thread>

class RecordRing;

// The recording's writer: a thread of its own that drains the record ring into compressed
// blocks in the file. A write that fails (a full disk, a vanished drive) is logged once and
// ends the recording; the ring is still drained, so the session goes on as without one, and
// every block written before the failure stays readable.
class RecordingWriter
{
public:
    // Bytes of records that make a block; a block is also written when it has waited
    // FlushIntervalMs, so that a crash loses at most that much.
    static constexpr int BlockTargetBytes = 256 * 1024;
    static constexpr int FlushIntervalMs = 1000;
    static constexpr int DrainIntervalMs = 20;

    explicit RecordingWriter(RecordRing &ring);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Creates the file, writes the header and starts the thread. False, with errorString(),
    // when the file cannot be created or the header not written.
    bool start(const QString &path, const recording::Header &header);
    // Writes what is left in the ring and ends the thread; nothing when not started.
    void stop();

    // True once a write has failed (the recording has stopped).
    bool failed() const { return writeFailed.load(std::memory_order_acquire); }
    // Why the file could not be created or written; read it once failed() is true or after
    // stop().
    QString errorString() const;
    quint64 bytesWritten() const { return written.load(std::memory_order_relaxed); }

private:
    void run();
    void drain(QByteArray &records, bool final);
    void writeBlock(QByteArray &records);

    RecordRing &ring;
    QFile file;
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::atomic<bool> writeFailed { false };
    std::atomic<quint64> written { 0 };
    // Set before writeFailed is published and never again after.
    QString failure;
};
