/*
 * Turns a recording's header and records into file bytes, with every number little-endian. Records
 * are collected with appendRecord(), then encodeBlock() has packRecords() rearrange them for
 * better compression, deflates the result and puts sizes and a checksum in front. unpackRecords()
 * is the exact inverse of packRecords(): both must walk the stream in the same order and use the
 * same prediction, so a change to one needs the same change in the other, and makes existing
 * recordings unreadable.
 */
#include "recordingformat.h"

#include <QtEndian>

#include <cstring>

namespace recording {

namespace {

    void appendLe16(QByteArray &out, quint16 value)
    {
        char bytes[2];
        qToLittleEndian<quint16>(value, bytes);
        out.append(bytes, 2);
    }

    void appendLe32(QByteArray &out, quint32 value)
    {
        char bytes[4];
        qToLittleEndian<quint32>(value, bytes);
        out.append(bytes, 4);
    }

    void appendLe64(QByteArray &out, qint64 value)
    {
        char bytes[8];
        qToLittleEndian<qint64>(value, bytes);
        out.append(bytes, 8);
    }

    // Each text gets at most 4096 / 2 - 20 = 2028 bytes, so two of them with their length fields
    // make a header of at most 20 + 2 * 2030 = 4080 bytes.
    void appendText(QByteArray &out, const QString &text)
    {
        // Cut so that the whole header stays within MaxHeaderSize.
        const QByteArray utf8 = text.toUtf8().left(MaxHeaderSize / 2 - FixedHeaderSize);
        appendLe16(out, quint16(utf8.size()));
        out.append(utf8);
    }

} // namespace

QByteArray encodeHeader(const Header &header)
{
    QByteArray out(Magic.data(), int(Magic.size()));
    appendLe16(out, header.formatVersion);
    appendLe16(out, 0); // header size, filled in below
    appendLe64(out, header.startedAtMs);
    appendText(out, header.bridgeVersion);
    appendText(out, header.portName);
    // Offset 10 follows the 8 magic bytes and the 2 of the version. The size tells the reader
    // where the first block starts: texts of 3 and 4 bytes give 20 + 5 + 6 = 31.
    qToLittleEndian<quint16>(quint16(out.size()), out.data() + 10);
    return out;
}

void appendRecord(
    QByteArray &records, RecordType type, qint64 timeUs, const char *payload, int size)
{
    // The type stands at offset 0, the time at 1, the payload size at 9 and the payload at 11; the
    // fixed offsets in packRecords(), unpackRecords() and the reader depend on this order.
    records.append(char(type));
    appendLe64(records, timeUs);
    // A payload above 65535 bytes would wrap here, and all records after it in the block would be
    // read from the wrong place.
    appendLe16(records, quint16(size));
    records.append(payload, size);
}

QByteArray encodeBlock(const QByteArray &records)
{
    quint32 streamSize = 0;
    const QByteArray plain = packRecords(records, streamSize);
    // qCompress writes the plain size (4 bytes, big-endian) before the zlib stream; the block
    // header carries the size itself, so the file holds the plain zlib stream.
    const QByteArray compressed = qCompress(plain, 6);
    QByteArray block(BlockMagic.data(), int(BlockMagic.size()));
    appendLe32(block, quint32(plain.size()));
    appendLe32(block, quint32(compressed.size() - 4));
    // Taken over the compressed bytes, so that a reader can detect damage before it decompresses
    // anything.
    appendLe32(block, crc32(compressed.constData() + 4, compressed.size() - 4));
    appendLe32(block, streamSize);
    block.append(compressed.constData() + 4, compressed.size() - 4);
    return block;
}

quint32 crc32(const char *data, qint64 size)
{
    // Built once, on the first call: entry i is the effect of shifting the byte i through the
    // polynomial, which lets the loop below take a whole byte at a time.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; the result is inverted again at the
    // end. The text 123456789 gives 0xCBF43926, and no bytes at all give 0.
    quint32 crc = 0xFFFFFFFFu;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray packRecords(const QByteArray &records, quint32 &streamSize)
{
    QByteArray skeleton;
    QByteArray stream;
    int at = 0;
    while (at + RecordHeaderSize <= records.size()) {
        const int size = qFromLittleEndian<quint16>(records.constData() + at + 9);
        if (at + RecordHeaderSize + size > records.size())
            break;
        const bool receiver = RecordType(quint8(records[at])) == RecordType::ReceiverBytes;
        // The record header stays in the skeleton even when its payload goes to the stream; its
        // size field later tells how many stream bytes belong to it.
        skeleton.append(records.constData() + at, RecordHeaderSize);
        (receiver ? stream : skeleton).append(records.constData() + at + RecordHeaderSize, size);
        at += RecordHeaderSize + size;
    }
    streamSize = quint32(stream.size());
    // Residues: the second difference of the stream taken one frame apart.
    const auto *x = reinterpret_cast<const quint8 *>(stream.constData());
    const int n = stream.size();
    QByteArray plain = skeleton;
    plain.resize(skeleton.size() + n);
    auto *out = reinterpret_cast<quint8 *>(plain.data() + skeleton.size());
    int next = 0;
    // Each lane is one position in the frame, so the output takes stream bytes 0, 42, 84 and so
    // on, then 1, 43, 85.
    for (int lane = 0; lane < PredictionStride; ++lane) {
        for (int i = lane; i < n; i += PredictionStride) {
            const quint8 one = i >= PredictionStride ? x[i - PredictionStride] : 0;
            const quint8 two = i >= 2 * PredictionStride ? x[i - 2 * PredictionStride] : 0;
            // Bytes before the start count as 0, and the result wraps modulo 256. A lane of 10,
            // 12, 15 is stored as 10, 248 (12 - 20) and 1 (15 - 24 + 10).
            out[next++] = quint8(x[i] - 2 * one + two);
        }
    }
    return plain;
}

bool unpackRecords(const QByteArray &plain, quint32 streamSize, QByteArray &records)
{
    // Checked before the conversion to int and the subtraction below, which would otherwise give a
    // negative skeleton size.
    if (streamSize > quint32(plain.size()))
        return false;
    const int n = int(streamSize);
    const int skeletonSize = plain.size() - n;
    const auto *residues = reinterpret_cast<const quint8 *>(plain.constData() + skeletonSize);
    QByteArray stream(n, Qt::Uninitialized);
    auto *x = reinterpret_cast<quint8 *>(stream.data());
    int next = 0;
    for (int lane = 0; lane < PredictionStride; ++lane) {
        for (int i = lane; i < n; i += PredictionStride) {
            const quint8 one = i >= PredictionStride ? x[i - PredictionStride] : 0;
            const quint8 two = i >= 2 * PredictionStride ? x[i - 2 * PredictionStride] : 0;
            // The prediction reads bytes this loop has already restored, so a lane must be filled
            // from its start. With 10 and 12 restored, the residue 1 gives 1 + 24 - 10 = 15.
            x[i] = quint8(residues[next++] + 2 * one - two);
        }
    }

    // From here on a false return can leave some records in the output, so callers must not use it
    // then.
    records.clear();
    records.reserve(plain.size());
    int at = 0;
    int taken = 0;
    while (at < skeletonSize) {
        if (at + RecordHeaderSize > skeletonSize)
            return false;
        const int size = qFromLittleEndian<quint16>(plain.constData() + at + 9);
        const bool receiver = RecordType(quint8(plain[at])) == RecordType::ReceiverBytes;
        records.append(plain.constData() + at, RecordHeaderSize);
        at += RecordHeaderSize;
        if (receiver) {
            // The sizes in the record headers claim more receiver bytes than the block holds.
            if (taken + size > n)
                return false;
            records.append(stream.constData() + taken, size);
            taken += size;
        } else {
            if (at + size > skeletonSize)
                return false;
            records.append(plain.constData() + at, size);
            at += size;
        }
    }
    // Left-over receiver bytes mean that the skeleton and the stream do not belong together.
    return taken == n;
}

} // namespace recording
