#pragma once

#include "receiverprotocol.h"

#include <QtGlobal>

#include <array>

// Counts the complete frames in the receiver's byte stream, across reads, and the bytes that
// belong to none (noise, replies, a frame cut short). A frame is the newest 42 bytes whenever
// they carry both markers; the bytes before it since the last frame are the discarded ones.
// Fixed state, no allocation: it can see every read of the cycle.
class FrameCounter
{
public:
    struct Count
    {
        int frames = 0;
        int bytesDiscarded = 0;
    };

    Count feed(const char *bytes, int count);
    // The port opened again: a frame cut by the loss is not completed by the new port's bytes.
    void reset();

private:
    static constexpr int TailSize = receiver::FrameSize - 1;
    // The byte back places before a read's first one (1: the last byte of earlier reads).
    char before(int back) const { return tailBytes[size_t(TailSize - back)]; }

    std::array<char, TailSize> tailBytes {}; // the newest bytes of earlier reads, oldest first
    int sinceFrame = 0; // bytes since the last frame's end
};
