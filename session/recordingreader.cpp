/*
 * Reads a recording from memory in two stages. The header decides whether the file is a recording
 * at all; if it is refused, no block is looked at. Then block after block is checked,
 * decompressed, unpacked and split into records, which are appended to one list with their
 * payloads in one shared buffer. A block counts as a whole or not at all, and the first bad one
 * ends the reading while everything before it is kept. Times must not decrease, also from one
 * block to the next.
 */
#include "recordingreader.h"

#include <QtEndian>

#include <cstring>

namespace recording {

namespace {

    // Reads a 16-bit length and that many bytes of UTF-8, and moves at past them. The caller must
    // make sure that end lies within the file, since only end is checked here.
    bool readText(const QByteArray &file, int &at, int end, QString &out)
    {
        if (at + 2 > end)
            return false;
        const int size = qFromLittleEndian<quint16>(file.constData() + at);
        at += 2;
        if (at + size > end)
            return false;
        out = QString::fromUtf8(file.constData() + at, size);
        at += size;
        return true;
    }

    bool readHeader(const QByteArray &file, Contents &contents)
    {
        if (file.size() < FixedHeaderSize
            || std::memcmp(file.constData(), Magic.data(), Magic.size()) != 0) {
            contents.refusal = QStringLiteral("not a Veltra recording (no recording header)");
            return false;
        }
        // The version is checked before the other fields are used, because another format may lay
        // them out differently.
        contents.header.formatVersion = qFromLittleEndian<quint16>(file.constData() + 8);
        if (contents.header.formatVersion != FormatVersion) {
            contents.refusal = QStringLiteral("recording format %1 is not known to this bridge "
                                              "(it reads format %2)")
                                   .arg(contents.header.formatVersion)
                                   .arg(FormatVersion);
            return false;
        }
        const int size = qFromLittleEndian<quint16>(file.constData() + 10);
        contents.header.startedAtMs = qFromLittleEndian<qint64>(file.constData() + 12);
        int at = FixedHeaderSize;
        // The order matters: the size is held against the file first, as readText() relies on it
        // as its end. A size below the fixed 20 bytes fails in the first readText().
        if (size > file.size() || size > MaxHeaderSize
            || !readText(file, at, size, contents.header.bridgeVersion)
            || !readText(file, at, size, contents.header.portName)) {
            contents.refusal = QStringLiteral("not a Veltra recording (its header is cut short "
                                              "or damaged)");
            return false;
        }
        return true;
    }

    // Lets later code read fixed-size payloads without checking again; exportFramesCsv() takes
    // four bytes from a SerialNumber record on the strength of this.
    bool payloadFits(RecordType type, int size)
    {
        switch (type) {
        case RecordType::ReceiverBytes:
        case RecordType::CommandBytes:
        case RecordType::GameStatus:
        case RecordType::Opened:
            return true;
        case RecordType::OpenFailed:
            return size == OpenFailedPayloadSize;
        case RecordType::Closed:
        case RecordType::Lost:
        case RecordType::Cleared:
            return size == 0;
        case RecordType::SerialNumber:
            return size == SerialNumberPayloadSize;
        case RecordType::Gap:
            return size == GapPayloadSize;
        }
        return false;
    }

    // Appends the block's records, or nothing and a reason when any of them is malformed.
    bool readRecords(
        const QByteArray &records, qint64 &lastTimeUs, Contents &contents, QString &reason)
    {
        // The lengths before this block, to which both containers are cut back if a record turns
        // out to be bad.
        const auto firstNew = contents.records.size();
        const int payloadsBefore = int(contents.payloads.size());
        qint64 timeUs = lastTimeUs;
        int at = 0;
        while (at < records.size()) {
            if (at + RecordHeaderSize > records.size()) {
                reason = QStringLiteral("a record is cut short");
                break;
            }
            const quint8 type = quint8(records[at]);
            const qint64 time = qFromLittleEndian<qint64>(records.constData() + at + 1);
            const int size = qFromLittleEndian<quint16>(records.constData() + at + 9);
            if (type < 1 || type > LastRecordType) {
                reason = QStringLiteral("a record of unknown type %1").arg(type);
                break;
            }
            // Equal times are allowed, since a long read is stored as several records of the same
            // time. As the first block is compared with 0, a negative time is refused too.
            if (time < timeUs) {
                reason = QStringLiteral("a record's time goes backwards");
                break;
            }
            if (at + RecordHeaderSize + size > records.size()
                || !payloadFits(RecordType(type), size)) {
                reason = QStringLiteral("a record's size does not fit");
                break;
            }
            // The limit of 1 GiB also keeps the payload offsets within an int.
            if (contents.payloads.size() + size > MaxLoadedPayloadBytes) {
                reason = QStringLiteral("the rest is more than one reading holds (%1 MiB)")
                             .arg(MaxLoadedPayloadBytes >> 20);
                break;
            }
            // The offset is the buffer's size before the payload is appended, so this must come
            // ahead of the append.
            contents.records.push_back(
                { RecordType(type), time, int(contents.payloads.size()), size });
            contents.payloads.append(records.constData() + at + RecordHeaderSize, size);
            timeUs = time;
            at += RecordHeaderSize + size;
        }
        if (!reason.isEmpty()) {
            contents.records.resize(firstNew);
            contents.payloads.truncate(payloadsBefore);
            return false;
        }
        // Passed on only when the whole block was accepted; the next block's first record is
        // compared with it.
        lastTimeUs = timeUs;
        return true;
    }

} // namespace

Contents readRecording(const QByteArray &file)
{
    Contents contents;
    if (!readHeader(file, contents))
        return contents;
    contents.isRecording = true;

    qint64 lastTimeUs = 0;
    // Blocks start where the header says it ends, so extra header bytes after the two texts are
    // skipped. A file that ends here is a complete recording without records.
    qint64 at = qFromLittleEndian<quint16>(file.constData() + 10);
    while (at < file.size()) {
        QString reason;
        const qint64 left = file.size() - at;
        const char *block = file.constData() + at;
        quint32 rawSize = 0;
        quint32 storedSize = 0;
        // Each check relies on the ones before it: the fields are read only when a whole block
        // header is there, and the checksum is computed only once the stored size is known to fit
        // in the file.
        if (left < BlockHeaderSize) {
            reason = QStringLiteral("the last block is cut short");
        } else if (std::memcmp(block, BlockMagic.data(), BlockMagic.size()) != 0) {
            reason = QStringLiteral("no block starts here");
        } else {
            rawSize = qFromLittleEndian<quint32>(block + 4);
            storedSize = qFromLittleEndian<quint32>(block + 8);
            // These limits bound the memory that a damaged size can claim and keep the int
            // conversions below in range. As a raw size of 0 is refused, an empty result from
            // qUncompress always shows up as a failure.
            if (rawSize == 0 || rawSize > quint32(MaxBlockRawSize) || storedSize == 0
                || storedSize > quint32(MaxBlockStoredSize))
                reason = QStringLiteral("a block's sizes are out of range");
            else if (qint64(storedSize) > left - BlockHeaderSize)
                reason = QStringLiteral("the last block is cut short");
            else if (crc32(block + BlockHeaderSize, storedSize)
                != qFromLittleEndian<quint32>(block + 12))
                reason = QStringLiteral("a block's checksum does not match");
            else if (qFromLittleEndian<quint32>(block + 16) > rawSize)
                reason = QStringLiteral("a block's sizes are out of range");
        }
        QByteArray records;
        if (reason.isEmpty()) {
            // qUncompress wants the raw size before the zlib stream, big-endian.
            QByteArray stored(int(4 + storedSize), Qt::Uninitialized);
            qToBigEndian<quint32>(rawSize, stored.data());
            std::memcpy(stored.data() + 4, block + BlockHeaderSize, storedSize);
            const QByteArray plain = qUncompress(stored);
            // The block header lies outside the checksum, so a wrong raw size can get this far and
            // is caught by comparing it with what was really decompressed.
            if (plain.size() != int(rawSize))
                reason = QStringLiteral("a block does not decompress");
            else if (!unpackRecords(plain, qFromLittleEndian<quint32>(block + 16), records))
                reason = QStringLiteral("a block does not split into whole records");
        }
        // The result can be ignored because readRecords() sets a reason whenever it returns false.
        if (reason.isEmpty())
            readRecords(records, lastTimeUs, contents, reason);
        // Blocks have no index to resume from, so reading stops here. isRecording stays true, and
        // the earlier records remain usable up to stoppedAtByte.
        if (!reason.isEmpty()) {
            contents.complete = false;
            contents.stoppedAtByte = at;
            contents.damage = reason;
            break;
        }
        // A block at offset 31 with 500 stored bytes puts the next one at 31 + 20 + 500 = 551.
        at += BlockHeaderSize + storedSize;
    }
    return contents;
}

} // namespace recording
