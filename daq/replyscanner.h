#pragma once

#include "receiverprotocol.h"

#include <QtGlobal>

#include <array>
#include <optional>

// Finds the receiver's serial-number reply in what arrives after a 'Y', wherever it stands:
// after stray bytes or a line end, among data frames, split over reads, late. A reply is the
// marker "F4" with the six decimal digits of the serial number at offsets 12 to 17. A reply
// that came alone, exactly 42 bytes within the reply window, is read as before: any six
// characters there, 0 when they are not all digits. A reply that starts inside a data frame (a
// frame's payload holding "F4") is none. Pure: bytes in, the reply's number and place out.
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
    // the listening. windowOpen: the reply window after the 'Y' has not closed yet.
    std::optional<Reply> scan(receiver::ReadView read, bool windowOpen);

private:
    // A frame holding a reply's first byte starts at most this many bytes before it.
    static constexpr int FrameReach = receiver::FrameSize - 2;
    // What is kept between reads: the starts that lack a whole reply yet, and the bytes a
    // frame around them could start at.
    static constexpr int Carry = receiver::SerialReplySize - 1 + FrameReach;

    bool insideFrame(int start) const;
    std::optional<qint32> replyAt(int start, bool alone) const;

    bool listening = false;
    std::array<char, Carry + MaxBytesPerScan> work {};
    int carried = 0; // bytes of work[] kept from earlier reads
    int firstStart = 0; // the first index in work[] not yet looked at as a reply's start
    qint64 total = 0;
};
