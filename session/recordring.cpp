#include "recordring.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

quint64 roundUpToPowerOfTwo(int value)
{
    quint64 capacity = 1;
    while (capacity < quint64(std::max(value, 64)))
        capacity <<= 1;
    return capacity;
}

} // namespace

RecordRing::RecordRing(int capacityBytes)
    : capacity(roundUpToPowerOfTwo(capacityBytes))
    , mask(capacity - 1)
    // Zeroed, so that every page is mapped now and not at the cycle's first pass over it.
    , storage(new char[capacity]())
{ }

bool RecordRing::push(recording::RecordType type, qint64 timeUs, const char *payload, int size)
{
    if (unreportedRecords > 0) {
        char gap[recording::GapPayloadSize];
        qToLittleEndian<quint32>(unreportedRecords, gap);
        qToLittleEndian<quint64>(unreportedBytes, gap + 4);
        if (pushNow(recording::RecordType::Gap, timeUs, gap, int(sizeof gap))) {
            unreportedRecords = 0;
            unreportedBytes = 0;
        }
    }
    if (unreportedRecords == 0 && pushNow(type, timeUs, payload, size))
        return true;
    // Kept in order: nothing is pushed after a drop before the Gap that reports it.
    ++unreportedRecords;
    unreportedBytes += quint64(size);
    droppedTotal.store(droppedTotal.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return false;
}

bool RecordRing::pushNow(recording::RecordType type, qint64 timeUs, const char *payload, int size)
{
    const quint64 at = head.load(std::memory_order_relaxed);
    const quint64 needed = quint64(recording::RecordHeaderSize + size);
    if (needed > capacity - (at - tail.load(std::memory_order_acquire)))
        return false;
    char header[recording::RecordHeaderSize];
    header[0] = char(type);
    qToLittleEndian<qint64>(timeUs, header + 1);
    qToLittleEndian<quint16>(quint16(size), header + 9);
    copyIn(at, header, recording::RecordHeaderSize);
    copyIn(at + recording::RecordHeaderSize, payload, size);
    head.store(at + needed, std::memory_order_release);
    return true;
}

bool RecordRing::pop(QByteArray &out)
{
    const quint64 at = tail.load(std::memory_order_relaxed);
    if (head.load(std::memory_order_acquire) == at)
        return false;
    char header[recording::RecordHeaderSize];
    copyOut(at, header, recording::RecordHeaderSize);
    const int size = qFromLittleEndian<quint16>(header + 9);
    const int total = recording::RecordHeaderSize + size;
    const int outAt = out.size();
    out.resize(outAt + total);
    copyOut(at, out.data() + outAt, total);
    tail.store(at + quint64(total), std::memory_order_release);
    return true;
}

void RecordRing::copyIn(quint64 at, const char *data, int size)
{
    if (size == 0)
        return;
    const auto start = std::size_t(at & mask);
    const std::size_t first = std::min<std::size_t>(std::size_t(size), capacity - start);
    std::memcpy(storage.get() + start, data, first);
    std::memcpy(storage.get(), data + first, std::size_t(size) - first);
}

void RecordRing::copyOut(quint64 at, char *data, int size) const
{
    const auto start = std::size_t(at & mask);
    const std::size_t first = std::min<std::size_t>(std::size_t(size), capacity - start);
    std::memcpy(data, storage.get() + start, first);
    std::memcpy(data + first, storage.get(), std::size_t(size) - first);
}
