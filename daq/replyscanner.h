#pragma once

#include "receiverprotocol.h"

#include <QtGlobal>

#include <array>
#include <optional>

// Finds the receiver's serial-number reply in what arrives after a 'Y', wherever it stands:
// after stray bytes or a line end, among data frames, split over reads, late. A reply is the
// marker "F4" with the six decimal digits of the serial number at offsets 12 to 17; one whose
// six characters are not all digits is no reply, wherever it stands (a garbled number is never
// taken, the query is asked again). None of a reply's 42 bytes may belong to a data frame: a
// frame start "VE" up to 41 bytes before the "F4" rules it out whatever that frame's trailer
// (a broken frame's payload holds no reply either), and a valid frame starting inside it does
// too (the digits would be the frame's). A "VE" inside a candidate whose frame's trailer has
// not come yet keeps it waiting for the next read; when the line stays quiet instead (see
// settle()), no frame was streaming, and the "VE" was the reply's own. Pure: bytes in, the
// reply's number and place out.
class ReplyScanner
{
public:
    // The largest read handed to scan() at once.
    static constexpr int MaxBytesPerScan = receiver::ReadChunkSize;

    struct Reply
    {
        qint32 serialNumber;
        // The stream position just past the reply's last byte (receiver::ReadView).
        qint64 end;
    };

    // The 'Y' has gone out: what follows is looked at, from its first byte.
    void start();
    // Nothing more is looked at (a reply was taken, or the next query begins).
    void stop();
    bool isListening() const { return listening; }
    // Bytes looked at since start().
    qint64 bytesSinceStart() const { return total; }

    // Looks at the next read, which follows the last one looked at; the first reply found ends
    // the listening.
    std::optional<Reply> scan(receiver::ReadView read);
    // No more bytes are coming for now (the line has been quiet, or the reply window has
    // closed): a candidate still waiting for a frame's trailer is the reply.
    std::optional<Reply> settle();
    bool isWaiting() const { return listening && waiting; }

private:
    // A frame overlapping a reply starts at most this many bytes before it.
    static constexpr int FrameReach = receiver::FrameSize - 1;
    // What is kept between reads: the bytes a frame before a start could begin at, a waiting
    // candidate with the bytes up to a later frame's trailer, or the starts that lack a whole
    // reply yet.
    static constexpr int Carry = FrameReach + 2 * receiver::FrameSize;

    enum class Verdict { None, Reply, Waiting };
    Verdict judge(int start, int length) const;
    qint32 numberAt(int start) const;

    bool listening = false;
    std::array<char, Carry + MaxBytesPerScan> work {};
    int carried = 0; // bytes of work[] kept from earlier reads
    int firstStart = 0; // the first index in work[] not yet looked at as a reply's start
    bool waiting = false; // the candidate at firstStart waits for a frame's trailer
    qint64 workFrom = 0; // the stream position of work[0]
    qint64 total = 0;
};
