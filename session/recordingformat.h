#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

// The bytes of a session recording (docs/recording.md): a header, then independent compressed
// blocks of records. Pure: no file, no clock.
namespace recording {

constexpr std::array<char, 8> Magic = { 'V', 'E', 'L', 'R', 'E', 'C', '\r', '\n' };
constexpr quint16 FormatVersion = 1;
// Magic, version, header size, start time; the two strings follow.
constexpr int FixedHeaderSize = 20;
constexpr int MaxHeaderSize = 4096;
constexpr std::array<char, 4> BlockMagic = { 'V', 'B', 'L', 'K' };
// Magic, plain size, stored size, CRC-32 of the stored bytes, receiver bytes in the block.
constexpr int BlockHeaderSize = 20;
constexpr int MaxBlockRawSize = 1 << 20;
// Deflate's worst case on incompressible input stays well within this.
constexpr int MaxBlockStoredSize = MaxBlockRawSize + MaxBlockRawSize / 8 + 64;
// Type, time, payload size.
constexpr int RecordHeaderSize = 11;
constexpr int MaxPayloadSize = 0xFFFF;
// The receiver's bytes are stored as their difference from a prediction, twice the byte one
// frame earlier minus the byte two frames earlier, grouped by their place in the frame.
// Consecutive frames differ little, so each group is mostly the same few small numbers, which
// deflate packs to about a tenth of what the plain bytes take.
constexpr int PredictionStride = 42;
constexpr int GapPayloadSize = 12;
constexpr int SerialNumberPayloadSize = 4;
constexpr int OpenFailedPayloadSize = 1;

enum class RecordType : quint8 {
    ReceiverBytes = 1, // what one read of the receiver returned
    CommandBytes = 2, // what one write to the receiver handed on
    GameStatus = 3, // one datagram from the game, whatever its size
    Opened = 4, // the receiver's device opened; payload: its name, UTF-8
    OpenFailed = 5, // an open failed; payload: the error, one byte
    Closed = 6, // the bridge closed the device
    Lost = 7, // the device went away (read failed, unplugged)
    Cleared = 8, // the bridge discarded what waited in both directions
    SerialNumber = 9, // the serial number the bridge learned; payload: signed 32-bit
    Gap = 10, // records the writer could not keep; payload: records (32-bit), bytes (64-bit)
};
constexpr quint8 LastRecordType = quint8(RecordType::Gap);

struct Header
{
    quint16 formatVersion = FormatVersion;
    qint64 startedAtMs = 0; // since the epoch, UTC
    QString bridgeVersion;
    QString portName;
};

QByteArray encodeHeader(const Header &header);

// Appends one record to a block's records; the payload is at most MaxPayloadSize bytes.
void appendRecord(
    QByteArray &records, RecordType type, qint64 timeUs, const char *payload, int size);

// One block as it stands in the file: its header and the compressed records. records holds
// whole records, at most MaxBlockRawSize bytes; a record cut short at its end is left out.
QByteArray encodeBlock(const QByteArray &records);

// The CRC-32 of zlib, gzip and PNG (reflected polynomial 0xEDB88320).
quint32 crc32(const char *data, qint64 size);

// A block's plain content from whole records: the records with the receiver's bytes taken
// out, then those bytes as prediction residues, grouped. The prediction starts afresh in
// every block. streamSize is set to the number of receiver bytes.
QByteArray packRecords(const QByteArray &records, quint32 &streamSize);

// The records back from a block's plain content; false when it does not split into whole
// records and exactly streamSize receiver bytes.
bool unpackRecords(const QByteArray &plain, quint32 streamSize, QByteArray &records);

} // namespace recording
