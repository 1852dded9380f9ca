#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

// What the simulated receiver puts on the wire. Everything here is pure: no descriptor, no
// clock, no global state, so a frame is a function of its counter alone.
namespace receiversim {

constexpr int FrameSize = 42;
constexpr int SerialReplySize = 42;
constexpr int MaxNoiseBytes = 20;

constexpr quint8 StatusCode = 1;
constexpr quint8 AuxCode = 7;

// The fields of one data frame. Frame n (n = 1 for the first frame ever written) holds
//   values[0] = 12   * sin(2 pi n / 4000)
//   values[1] =  8   * sin(2 pi n / 5300)
//   values[2] =  5   * sin(2 pi n / 3100)
//   values[3] = 400 + 25 * sin(2 pi n / 6700)
//   values[4] =  3   * sin(2 pi n / 2300)
//   values[5] = n                      (exact while n <= 2^24)
//   signalA   = (3 n) mod 65536
//   signalB   = 32768 + round(16000 * sin(2 pi n / 3700))
//   statusCode = 1, auxCode = 7
// each value computed in double and rounded to float. Periods are counted in frames, so at
// 1000 Hz they are seconds and every value sways within a few seconds.
struct FrameContent
{
    std::array<float, 6> values;
    quint8 statusCode;
    quint8 auxCode;
    quint16 signalA;
    quint16 signalB;
};

using Frame = std::array<char, FrameSize>;

FrameContent frameContent(quint32 counter);

// "VE", six little-endian floats, eight zero bytes, status, aux, the two signals
// little-endian, "ZZ".
Frame encodeFrame(const FrameContent &content);

// The answer to 'Y': "F4" (or "F5" when corrupted), two zero bytes, the 14-character text
// "SN:PLATE" followed by the six digits, zeros up to 42 bytes. sixDigits must satisfy
// isSerialNumberText().
QByteArray encodeSerialReply(const QByteArray &sixDigits, bool corrupted);

// Exactly six ASCII digits; other scripts' digits do not count.
bool isSerialNumberText(const QString &text);

// The stdout line for a command byte: "cmd S" for the four commands, "cmd 0xHH" (upper-case
// hex) for any other byte.
QByteArray commandLogLine(char byte);

// Advances a 32-bit xorshift state; state must not be zero.
quint32 nextRandom(quint32 &state);

// Between 0 and MaxNoiseBytes bytes of line noise. Neither 'Z' nor 'V' ever appears, so
// noise can form neither a false end marker nor the start of a false frame.
QByteArray noiseBurst(quint32 &state);

} // namespace receiversim
