#pragma once

#include <QtGlobal>

#include <cmath>
#include <cstring>

// The simulated receiver's frames as docs/game-protocol.md gives them, written out here on their
// own so that the tests never take the generator's word for its own output.
namespace simformula {

struct Expected
{
    float values[6];
    quint8 statusCode;
    quint8 auxCode;
    quint16 signalA;
    quint16 signalB;
};

inline Expected frame(quint32 n)
{
    const auto sway = [n](double amplitude, double period) {
        return amplitude * std::sin(2.0 * 3.141592653589793 * double(n) / period);
    };
    Expected e;
    e.values[0] = float(sway(12, 4000));
    e.values[1] = float(sway(8, 5300));
    e.values[2] = float(sway(5, 3100));
    e.values[3] = float(400 + sway(25, 6700));
    e.values[4] = float(sway(3, 2300));
    e.values[5] = float(n);
    e.statusCode = 1;
    e.auxCode = 7;
    e.signalA = quint16((3u * n) % 65536u);
    e.signalB = quint16(32768 + std::lround(sway(16000, 3700)));
    return e;
}

// Little-endian fields read by hand from a 42-byte frame.
inline float floatAt(const char *frame, int offset)
{
    const auto *b = reinterpret_cast<const unsigned char *>(frame + offset);
    const quint32 bits
        = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline quint16 u16At(const char *frame, int offset)
{
    const auto *b = reinterpret_cast<const unsigned char *>(frame + offset);
    return quint16(b[0] | b[1] << 8);
}

// Whether a 42-byte frame is exactly frame n of the formula, bit for bit in its values.
inline bool matches(const char *f, quint32 n)
{
    const Expected e = frame(n);
    if (f[0] != 'V' || f[1] != 'E' || f[40] != 'Z' || f[41] != 'Z')
        return false;
    for (int i = 0; i < 6; ++i) {
        const float got = floatAt(f, 2 + 4 * i);
        if (std::memcmp(&got, &e.values[i], sizeof got) != 0)
            return false;
    }
    return quint8(f[34]) == e.statusCode && quint8(f[35]) == e.auxCode && u16At(f, 36) == e.signalA
        && u16At(f, 38) == e.signalB;
}

} // namespace simformula
