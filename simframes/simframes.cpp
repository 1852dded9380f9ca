#include "simframes.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace receiversim {

namespace {

    constexpr double TwoPi = 6.283185307179586;

    double sway(quint32 counter, double amplitude, double periodFrames)
    {
        return amplitude * std::sin(TwoPi * double(counter) / periodFrames);
    }

    void putFloat(char *out, float value)
    {
        quint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        qToLittleEndian<quint32>(bits, out);
    }

} // namespace

FrameContent frameContent(quint32 counter)
{
    FrameContent content;
    content.values[0] = float(sway(counter, 12.0, 4000.0));
    content.values[1] = float(sway(counter, 8.0, 5300.0));
    content.values[2] = float(sway(counter, 5.0, 3100.0));
    content.values[3] = float(400.0 + sway(counter, 25.0, 6700.0));
    content.values[4] = float(sway(counter, 3.0, 2300.0));
    content.values[5] = float(counter);
    content.statusCode = StatusCode;
    content.auxCode = AuxCode;
    content.signalA = quint16((quint64(counter) * 3u) & 0xFFFFu);
    content.signalB = quint16(32768 + std::lround(sway(counter, 16000.0, 3700.0)));
    return content;
}

Frame encodeFrame(const FrameContent &content)
{
    Frame frame {};
    frame[0] = 'V';
    frame[1] = 'E';
    for (int i = 0; i < 6; ++i)
        putFloat(frame.data() + 2 + 4 * i, content.values[std::size_t(i)]);
    frame[34] = char(content.statusCode);
    frame[35] = char(content.auxCode);
    qToLittleEndian<quint16>(content.signalA, frame.data() + 36);
    qToLittleEndian<quint16>(content.signalB, frame.data() + 38);
    frame[40] = 'Z';
    frame[41] = 'Z';
    return frame;
}

QByteArray encodeSerialReply(const QByteArray &sixDigits, bool corrupted)
{
    QByteArray reply(SerialReplySize, '\0');
    reply[0] = 'F';
    reply[1] = corrupted ? '5' : '4';
    const QByteArray text = QByteArrayLiteral("SN:PLATE") + sixDigits.left(6);
    std::memcpy(reply.data() + 4, text.constData(), std::size_t(text.size()));
    return reply;
}

bool isSerialNumberText(const QString &text)
{
    if (text.size() != 6)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QByteArray commandLogLine(char byte)
{
    switch (byte) {
    case 'S':
    case 'C':
    case 'P':
    case 'Y':
        return QByteArrayLiteral("cmd ") + byte;
    default:
        return QByteArrayLiteral("cmd 0x")
            + QByteArray::number(uint(quint8(byte)), 16).toUpper().rightJustified(2, '0');
    }
}

quint32 nextRandom(quint32 &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

QByteArray noiseBurst(quint32 &state)
{
    const int length = int(nextRandom(state) % (MaxNoiseBytes + 1));
    QByteArray noise(length, '\0');
    for (char &byte : noise) {
        // 254 allowed values: pick one, then step over the two forbidden ones in order.
        uint value = nextRandom(state) % 254u;
        if (value >= uint('V'))
            ++value;
        if (value >= uint('Z'))
            ++value;
        byte = char(value);
    }
    return noise;
}

} // namespace receiversim
