#pragma once

#include "platerecords.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

// Byte-level rules of the receiver link (the game's are in gameprotocol.h). Everything here is
// pure: no port, no clock, no heap allocation unless a QByteArray is returned.
namespace receiver {

constexpr qint32 BaudRate = 921600;
constexpr int FrameSize = 42;
constexpr int RollingBufferSize = 5300;
constexpr int MaxReadPerCycle = 420;
// One read of the device per cycle takes up to this much, several cycles' worth at the line's
// full rate; the newest MaxReadPerCycle bytes of it reach the rolling buffer.
constexpr int ReadChunkSize = 4096;
constexpr int WindowSize = 300;
constexpr int ErrorModeWindowRange = 50;
constexpr int SerialReplySize = 42;

constexpr char StartCommand = 'S';
constexpr char RawStartCommand = 'C';
constexpr char StopCommand = 'P';
constexpr char SerialNumberCommand = 'Y';

using RollingBuffer = std::array<char, RollingBufferSize>;
using Frame = std::array<char, FrameSize>;

// One read of the receiver's bytes, and where they stand in the stream: from is the position of
// bytes[0] among all bytes read since the port opened. Every position in the cycle, the frame
// search's and the reply's, counts in this one stream.
struct ReadView
{
    const char *bytes = nullptr;
    int count = 0;
    qint64 from = 0;

    qint64 end() const { return from + count; }
};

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

// The newest 300 samples of one signal, oldest first, and the length of the run of equal
// samples that ends at the newest one: a range holds two different values exactly when that
// run is shorter than the range, so the activity test costs the same for 300 samples as for
// one. Samples are numbers (16-bit signals, the seed's integers), never NaN.
// Default construction gives 300 zeros.
class ActivityWindow
{
public:
    // Sample i, 0 the oldest and WindowSize - 1 the newest.
    float at(int i) const { return samples[size_t((oldest + i) % WindowSize)]; }
    float newest() const { return at(WindowSize - 1); }
    // How many of the newest samples equal the newest one (at least 1, at most WindowSize).
    int newestRun() const { return equalRun; }

private:
    friend void pushSample(ActivityWindow &window, float sample);
    friend void seedWindow(ActivityWindow &window);

    std::array<float, WindowSize> samples {};
    int oldest = 0; // index of sample 0 in samples
    int equalRun = WindowSize;
};

// Drops the oldest sample and appends the newest one.
void pushSample(ActivityWindow &window, float sample);

// A window is active while its range holds two different values. Mode 0 looks at the whole
// window, any other mode at the newest 50 samples.
bool isWindowActive(const ActivityWindow &window, int mode);

// The start content: 300 values of the platform's rand() (never seeded) as floats, oldest
// first, then 2.3 as the oldest and 4.3 as the newest. No 16-bit sample equals 4.3, so a
// seeded window reads active until 300 real samples have all been the same.
void seedWindow(ActivityWindow &window);

plateCalibratedData_t calibrate(const plateRawData_t &raw);

// The serial number spelled by a 42-byte "F4" reply, or nothing when the reply is not one or
// its six serial characters are not all decimal digits: a garbled number is no number.
std::optional<qint32> parseSerialReply(const QByteArray &reply);

} // namespace receiver
