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
    qToLittleEndian<quint16>(quint16(out.size()), out.data() + 10);
    return out;
}

void appendRecord(
    QByteArray &records, RecordType type, qint64 timeUs, const char *payload, int size)
{
    records.append(char(type));
    appendLe64(records, timeUs);
    appendLe16(records, quint16(size));
    records.append(payload, size);
}

QByteArray encodeBlock(const QByteArray &records)
{
    QByteArray residues = records;
    applyPrediction(residues, true);
    // qCompress writes the raw size (4 bytes, big-endian) before the zlib stream; the block
    // header carries the size itself, so the file holds the plain zlib stream.
    const QByteArray compressed = qCompress(residues, 6);
    QByteArray block(BlockMagic.data(), int(BlockMagic.size()));
    appendLe32(block, quint32(records.size()));
    appendLe32(block, quint32(compressed.size() - 4));
    appendLe32(block, crc32(compressed.constData() + 4, compressed.size() - 4));
    block.append(compressed.constData() + 4, compressed.size() - 4);
    return block;
}

quint32 crc32(const char *data, qint64 size)
{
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
    quint32 crc = 0xFFFFFFFFu;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void applyPrediction(QByteArray &records, bool encode)
{
    // The receiver's byte stream of this block, as far as it has gone: the newest two frames'
    // worth, oldest first in ring order.
    std::array<quint8, 2 * PredictionStride> history {};
    quint64 position = 0;
    int at = 0;
    while (at + RecordHeaderSize <= records.size()) {
        const auto type = RecordType(quint8(records[at]));
        const int size = qFromLittleEndian<quint16>(records.constData() + at + 9);
        const int payloadAt = at + RecordHeaderSize;
        if (payloadAt + size > records.size())
            return;
        if (type == RecordType::ReceiverBytes) {
            auto *bytes = reinterpret_cast<quint8 *>(records.data() + payloadAt);
            for (int i = 0; i < size; ++i, ++position) {
                const auto slot = std::size_t(position % history.size());
                const quint8 oneFrameBack
                    = history[std::size_t((position + PredictionStride) % history.size())];
                const quint8 twoFramesBack = history[slot];
                const auto prediction = quint8(2 * oneFrameBack - twoFramesBack);
                if (encode) {
                    history[slot] = bytes[i];
                    bytes[i] = quint8(bytes[i] - prediction);
                } else {
                    bytes[i] = quint8(bytes[i] + prediction);
                    history[slot] = bytes[i];
                }
            }
        }
        at = payloadAt + size;
    }
}

} // namespace recording
