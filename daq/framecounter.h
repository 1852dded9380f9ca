#pragma once

#include "receiverprotocol.h"

#include <QtGlobal>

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
    receiver::Frame tailBytes {}; // the newest bytes, a ring; tailStart is the oldest
    int tailStart = 0;
    int tailSize = 0;
    int sinceFrame = 0; // bytes since the last frame's end
};
