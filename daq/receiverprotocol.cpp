/*
 * Turns receiver bytes into records and numbers, and judges whether a signal is still changing.
 * Bytes enter at the end of the rolling buffer, findNewestFrame() locates a frame there, and
 * decodeFrameInto() reads its fields. Samples go into a ring whose run of equal values is kept up
 * to date on each push, which spares isWindowActive() a scan.
 */
#include "receiverprotocol.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace receiver {

bool isValidFrame(const char *bytes)
{
    // The caller guarantees 42 readable bytes; no length is checked here.
    return bytes[0] == 'V' && bytes[1] == 'E' && bytes[40] == 'Z' && bytes[41] == 'Z';
}

void appendToRollingBuffer(RollingBuffer &buffer, const char *data, int k)
{
    if (k <= 0)
        return;
    if (k >= RollingBufferSize) {
        std::memcpy(buffer.data(), data + (k - RollingBufferSize), RollingBufferSize);
        return;
    }
    // Source and target overlap, hence memmove. With k = 420, 4880 bytes move to the front and the
    // new ones start at index 4880.
    std::memmove(buffer.data(), buffer.data() + k, RollingBufferSize - k);
    std::memcpy(buffer.data() + (RollingBufferSize - k), data, k);
}

int findNewestFrame(const RollingBuffer &buffer)
{
    int end = -1;
    for (int i = RollingBufferSize - 1; i >= 2; --i) {
        if (buffer[i - 1] == 'Z' && buffer[i] == 'Z') {
            end = i;
            break;
        }
    }
    // A frame ending before index 41 would have begun ahead of the buffer.
    if (end < FrameSize - 1)
        return -1;
    const int start = end - (FrameSize - 1);
    return isValidFrame(buffer.data() + start) ? start : -1;
}

static float littleEndianFloat(const char *bytes)
{
    // The floats start at offset 2, so they are assembled from bytes, not read through a float
    // pointer that may be misaligned.
    const quint32 bits = qFromLittleEndian<quint32>(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void decodeFrameInto(const char *frame, plateRawData_t &raw)
{
    for (int i = 0; i < 6; ++i)
        raw.values[i] = littleEndianFloat(frame + 2 + 4 * i);
    // Plain char may be signed: 0xF0 would count as -16 in the sums below.
    const auto *bytes = reinterpret_cast<const unsigned char *>(frame);
    raw.statusCode = bytes[34];
    raw.auxCode = bytes[35];
    raw.signalA = quint16(bytes[36] + 256 * bytes[37]);
    raw.signalB = quint16(bytes[38] + 256 * bytes[39]);
}

void pushSample(ActivityWindow &window, float sample)
{
    // Compared before oldest advances; afterwards newest() would be the sample itself.
    const bool sameAsNewest = sample == window.newest();
    // The oldest slot becomes the newest sample.
    window.samples[size_t(window.oldest)] = sample;
    window.oldest = window.oldest + 1 == WindowSize ? 0 : window.oldest + 1;
    window.equalRun = sameAsNewest ? qMin(window.equalRun + 1, WindowSize) : 1;
}

bool isWindowActive(const ActivityWindow &window, int mode)
{
    const int range = mode == 0 ? WindowSize : ErrorModeWindowRange;
    // Equality of floats is transitive for numbers: the range's values are all the same
    // exactly when each equals the newest one.
    return window.newestRun() < range;
}

void seedWindow(ActivityWindow &window)
{
    for (float &entry : window.samples)
        entry = float(std::rand());
    window.samples.front() = 2.3f;
    window.samples.back() = 4.3f;
    // at() and newest() index through oldest, so it is reset before the run is counted.
    window.oldest = 0;
    int run = 1;
    while (run < WindowSize && window.at(WindowSize - 1 - run) == window.newest())
        ++run;
    window.equalRun = run;
}

plateCalibratedData_t calibrate(const plateRawData_t &raw)
{
    plateCalibratedData_t out;
    out.timestamp = raw.timestamp;
    out.values = raw.values;
    out.statusCode = float(raw.statusCode);
    out.auxCode = float(raw.auxCode);
    out.signalA = float(raw.signalA);
    out.signalB = float(raw.signalB);
    out.activeA = raw.activeA != 0 ? 1.0f : 0.0f;
    out.activeB = raw.activeB != 0 ? 1.0f : 0.0f;
    out.spare = 0.0f;
    // A float holds integers exactly up to 16777216, so a six-digit serial number survives
    // unchanged.
    out.serialNumber = float(raw.serialNumber);
    return out;
}

std::optional<qint32> parseSerialReply(const QByteArray &reply)
{
    if (reply.size() != SerialReplySize || reply[0] != 'F' || reply[1] != '4')
        return std::nullopt;
    // Digit by digit: QByteArray::toInt stops at an embedded NUL under Qt 5 (and takes
    // blanks and signs), so "12\0456" would pass for 12 there and for 0 under Qt 6.
    qint32 number = 0;
    // Leading zeros are accepted: "004217" gives 4217. Six digits reach at most 999999, which
    // cannot overflow.
    for (int i = 12; i < 18; ++i) {
        const char c = reply[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        number = 10 * number + (c - '0');
    }
    return number;
}

} // namespace receiver
