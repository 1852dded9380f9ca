#pragma once

#include "monotonicclock.h"
#include "recordingdevice.h"
#include "recordingformat.h"
#include "recordingreader.h"
#include "recordring.h"
#include "simulateddevice.h"

#include <QByteArray>
#include <QVector>

#include <memory>

// A session of the bridge's pattern on a simulated receiver, recorded, on a driven clock: the
// shared source of recordings for the session tests and the sample program.
namespace sessionfixture {

constexpr qint64 CycleUs = 5000;
constexpr qint64 ReadChunk = 4096;
// After a loss the pattern closes the device and tries to open it again this often.
constexpr qint64 ReopenEveryUs = 100000;

// A clock the test moves by hand.
struct DrivenClock
{
    qint64 nowUs = 0;
    MonotonicClockUs function()
    {
        return [this] { return nowUs; };
    }
};

// What the bridge read in one cycle, and when.
struct Read
{
    qint64 timeUs;
    QByteArray bytes;
};

// Drains the ring into blocks of at most blockBytes of records and puts the header in front:
// the file the writer would have written.
inline QByteArray fileFrom(RecordRing &ring, int blockBytes = 64 * 1024,
    QVector<qint64> *blockOffsets = nullptr, QVector<int> *recordsBefore = nullptr)
{
    recording::Header header;
    header.startedAtMs = 1798848000000; // 2027-01-01 00:00 UTC
    header.bridgeVersion = QStringLiteral("0.1.0");
    header.portName = QStringLiteral("/dev/ttyUSB0");
    QByteArray file = recording::encodeHeader(header);
    QByteArray records;
    int count = 0;
    int countBefore = 0;
    const auto flush = [&] {
        if (blockOffsets)
            blockOffsets->append(file.size());
        if (recordsBefore)
            recordsBefore->append(countBefore);
        file += recording::encodeBlock(records);
        records.clear();
        countBefore = count;
    };
    while (ring.pop(records)) {
        ++count;
        if (records.size() >= blockBytes)
            flush();
    }
    if (!records.isEmpty())
        flush();
    return file;
}

// Runs the bridge's pattern for durationMs on the device: open, 'S', a read every 5 ms, after
// the first data the serial-number exchange ('P', 500 ms, clear, 'Y', the reply, 'S'), and
// after a loss a close and an open every 100 ms until one succeeds, then 'S'. Returns the
// reads, and the moments of the losses and reopens as reads of no bytes. The clock is moved
// here.
inline QVector<Read> runBridgePattern(ReceiverDevice &device, DrivenClock &clock, qint64 durationMs,
    bool exchange = true, const QString &portName = QStringLiteral("sim"))
{
    QVector<Read> reads;
    char buffer[ReadChunk];
    const qint64 endUs = clock.nowUs + durationMs * 1000;
    if (!device.open(portName))
        return reads;
    const char start = 'S';
    device.write(&start, 1);
    bool exchanged = !exchange;
    while (clock.nowUs < endUs) {
        clock.nowUs += CycleUs;
        const qint64 got = device.read(buffer, ReadChunk);
        if (got > 0)
            reads.append({ clock.nowUs, QByteArray(buffer, int(got)) });
        if (got < 0) {
            reads.append(Read { clock.nowUs, QByteArray() });
            device.close();
            do
                clock.nowUs += ReopenEveryUs;
            while (!device.open(portName) && clock.nowUs < endUs);
            if (!device.isOpen())
                break;
            reads.append(Read { clock.nowUs, QByteArray() });
            device.write(&start, 1);
            continue;
        }
        if (!exchanged && got > 0) {
            exchanged = true;
            const char stop = 'P';
            device.write(&stop, 1);
            clock.nowUs += 500000;
            device.clear();
            const char query = 'Y';
            device.write(&query, 1);
            clock.nowUs += 3000;
            const qint64 reply = device.read(buffer, ReadChunk);
            if (reply > 0)
                reads.append({ clock.nowUs, QByteArray(buffer, int(reply)) });
            device.clear();
            device.write(&start, 1);
        }
    }
    return reads;
}

// Everything the bridge read, back to back.
inline QByteArray bytesOf(const QVector<Read> &reads)
{
    QByteArray bytes;
    for (const Read &read : reads)
        bytes += read.bytes;
    return bytes;
}

// The receiver's bytes a recording holds, back to back.
inline QByteArray receiverBytesOf(const recording::Contents &contents)
{
    QByteArray bytes;
    for (const auto &record : contents.records) {
        if (record.type == recording::RecordType::ReceiverBytes)
            bytes += contents.payload(record);
    }
    return bytes;
}

// A recorded session on the simulated receiver: the file, and the reads as the bridge saw them.
struct RecordedSession
{
    QByteArray file;
    QVector<Read> reads;
};

inline RecordedSession recordSimulatedSession(qint64 durationMs, int blockBytes = 64 * 1024,
    QVector<qint64> *blockOffsets = nullptr, QVector<int> *recordsBefore = nullptr)
{
    DrivenClock clock;
    RecordRing ring(64 * 1024 * 1024);
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(SimulatedReceiverOptions {}, clock.function()), ring,
        clock.function());
    RecordedSession session;
    session.reads = runBridgePattern(device, clock, durationMs);
    device.close();
    session.file = fileFrom(ring, blockBytes, blockOffsets, recordsBefore);
    return session;
}

} // namespace sessionfixture
