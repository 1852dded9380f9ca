/*
 * Converts between the record and the game's datagrams by fixing byte order and float width
 * explicitly, so the layout is the same on every host.
 */
#include "gameprotocol.h"

#include <QDataStream>
#include <QtEndian>

#include <cstring>

namespace game {

namespace {

    void putLittleEndianFloat(char *out, float value)
    {
        quint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        qToLittleEndian<quint32>(bits, out);
    }

} // namespace

void encodeStateDatagram(const plateCalibratedData_t &record, StateDatagram &out)
{
    // Field i starts at byte 4 * i, so serialNumber, at index 14, lands at bytes 56 to 59.
    const float fields[18] = { 5.0f, record.values[0], record.values[1], record.values[2],
        record.values[3], record.values[4], record.values[5], record.statusCode, record.auxCode,
        record.signalA, record.signalB, record.activeA, record.activeB, record.spare,
        record.serialNumber, 1.0f, 2.0f, 3.0f };
    for (int i = 0; i < 18; ++i)
        putLittleEndianFloat(out.data() + 4 * i, fields[i]);
}

std::optional<GameStatus> decodeStatusDatagram(const QByteArray &datagram)
{
    if (datagram.size() != StatusDatagramSize)
        return std::nullopt;
    QDataStream stream(datagram);
    // QDataStream defaults to big-endian doubles; at eight bytes each, the 24 bytes would run out
    // after three values.
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    stream.setByteOrder(QDataStream::LittleEndian);
    GameStatus status;
    for (float &value : status)
        stream >> value;
    return status;
}

} // namespace game
