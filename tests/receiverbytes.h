#pragma once

#include "receiverprotocol.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstring>

// The receiver's bytes as the tests build them: data frames, serial-number replies, and reads
// placed in one port's stream. Written out byte by byte, least significant byte first, so that
// no test borrows the decoder's idea of the byte order.
namespace receiverbytes {

using Bits = std::array<quint32, 6>;

// signalB of every frameNo(): a signal that never changes.
constexpr quint16 SteadySignalB = 1000;

inline quint32 bitsOf(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A data frame with the six values' bits, the codes and the signals. Bytes 26 to 33 carry
// filler that a decoder reading the wrong offsets would pick up.
inline QByteArray frameBytes(
    const Bits &values, quint8 status, quint8 aux, quint16 signalA, quint16 signalB)
{
    QByteArray f(receiver::FrameSize, char(0xA5));
    f[0] = 'V';
    f[1] = 'E';
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j)
            f[2 + 4 * i + j] = char((values[size_t(i)] >> (8 * j)) & 0xff);
    f[34] = char(status);
    f[35] = char(aux);
    f[36] = char(signalA & 0xff);
    f[37] = char(signalA >> 8);
    f[38] = char(signalB & 0xff);
    f[39] = char(signalB >> 8);
    f[40] = 'Z';
    f[41] = 'Z';
    return f;
}

// Frame n of a stream: values[5] counts the frames (n as a float), the other values are 0,
// status code n % 50, aux code 9, signalA changes with every frame, signalB never does. None
// of its bytes is 'Z' outside the end marker, for n below 4096.
inline QByteArray frameNo(quint32 n)
{
    const auto signalA = quint16((n & 0x3f) | ((n >> 6) & 0x3f) << 8);
    return frameBytes(
        { 0, 0, 0, 0, 0, bitsOf(float(n)) }, quint8(n % 50), 9, signalA, SteadySignalB);
}

// count frames from frameNo(first) on, back to back.
inline QByteArray frames(quint32 first, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += frameNo(first + quint32(i));
    return out;
}

// The frame number a record of frameNo() carries.
template <typename Record> float frameNumberOf(const Record &record)
{
    return record.values[5];
}

// A 42-byte serial-number reply as the receiver sends it: the marker, two bytes, then the
// 14-character text field whose last six characters are the serial number.
inline QByteArray serialReply(
    const QByteArray &text14 = "SN:PLATE123456", const QByteArray &marker = "F4")
{
    QByteArray reply(receiver::SerialReplySize, '-');
    reply.replace(0, 2, marker);
    reply.replace(4, 14, text14);
    return reply;
}

// A frame with its start and end markers, every other byte n: frames told apart by number.
inline QByteArray markedFrame(int n)
{
    QByteArray f(receiver::FrameSize, char(n));
    f[0] = 'V';
    f[1] = 'E';
    f[40] = 'Z';
    f[41] = 'Z';
    return f;
}

// The reads of one port's stream, each placed right after the one before.
class ReadStream
{
public:
    // The view stays valid until the next call.
    receiver::ReadView next(const QByteArray &bytes)
    {
        held = bytes;
        const receiver::ReadView view { held.constData(), int(held.size()), position };
        position += held.size();
        return view;
    }
    receiver::ReadView none() { return next(QByteArray()); }
    // The port opened again: its stream begins anew.
    void restart() { position = 0; }

private:
    QByteArray held;
    qint64 position = 0;
};

} // namespace receiverbytes
