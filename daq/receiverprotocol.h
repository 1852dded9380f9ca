#pragma once

#include "platerecords.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

// Byte-level rules of the receiver link and of the game link. Everything here is pure:
// no port, no socket, no clock, no heap allocation unless a QByteArray is returned.
namespace receiver {

constexpr int FrameSize = 42;
constexpr int RollingBufferSize = 5300;
constexpr int MaxReadPerCycle = 420;
// One read of the device per cycle takes up to this much, several cycles' worth at the line's
// full rate; the newest MaxReadPerCycle bytes of it reach the rolling buffer.
constexpr int ReadChunkSize = 4096;
constexpr int WindowSize = 300;
constexpr int ErrorModeWindowRange = 50;
constexpr int SerialReplySize = 42;
constexpr int StateDatagramSize = 72;
constexpr int StatusDatagramSize = 24;

constexpr char StartCommand = 'S';
constexpr char RawStartCommand = 'C';
constexpr char StopCommand = 'P';
constexpr char SerialNumberCommand = 'Y';

using RollingBuffer = std::array<char, RollingBufferSize>;
using Frame = std::array<char, FrameSize>;
using ActivityWindow = std::array<float, WindowSize>;
using StateDatagram = std::array<char, StateDatagramSize>;
using GameStatus = std::array<float, 6>;

// Markers "VE" at 0..1 and "ZZ" at 40..41; the payload is not looked at.
bool isValidFrame(const char *bytes);

// Drops the k oldest bytes of the buffer and appends the k new ones at its end.
void appendToRollingBuffer(RollingBuffer &buffer, const char *data, int k);

// Index of the first byte of the frame closed by the newest "ZZ", or -1 when that frame
// is not valid. Older frames are never looked for: only the newest end marker counts.
int findNewestFrame(const RollingBuffer &buffer);

// Fills values, codes and signals of the record from a frame; timestamp, flags and
// serial number are left alone.
void decodeFrameInto(const char *frame, plateRawData_t &raw);

// The start content: random entries from the platform's generator, then 2.3 first and 4.3
// last, so that a window only reads inactive once a whole window of real samples has been
// the same.
void seedWindow(ActivityWindow &window);

// Drops the oldest sample and appends the newest one.
void pushSample(ActivityWindow &window, float sample);

// A window is active while its range holds two different values. Mode 0 looks at the whole
// window, any other mode at the newest 50 samples.
bool isWindowActive(const ActivityWindow &window, int mode);

plateCalibratedData_t calibrate(const plateRawData_t &raw);

// The serial number spelled by a 42-byte "F4" reply (0 unless its six serial characters are
// all decimal digits), or nothing when the reply is not one.
std::optional<qint32> parseSerialReply(const QByteArray &reply);

// The 72-byte state datagram: 5.0, the record's fields after its timestamp, 1.0, 2.0, 3.0,
// every value a little-endian single-precision float.
void encodeStateDatagram(const plateCalibratedData_t &record, StateDatagram &out);

// Six little-endian floats from a 24-byte status datagram; nothing for any other size.
std::optional<GameStatus> decodeStatusDatagram(const QByteArray &datagram);

} // namespace receiver
