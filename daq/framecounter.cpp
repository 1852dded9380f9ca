#include "framecounter.h"

FrameCounter::Count FrameCounter::feed(const char *bytes, int count)
{
    constexpr int Size = receiver::FrameSize;
    Count result;
    for (int i = 0; i < count; ++i) {
        if (tailSize < Size) {
            tailBytes[size_t((tailStart + tailSize) % Size)] = bytes[i];
            ++tailSize;
        } else {
            tailBytes[size_t(tailStart)] = bytes[i];
            tailStart = (tailStart + 1) % Size;
        }
        ++sinceFrame;
        // Looked at only when a whole frame's worth has come since the last one, so that
        // markers inside a counted frame never make a second one.
        if (tailSize < Size || sinceFrame < Size)
            continue;
        const auto at
            = [this](int offset) { return tailBytes[size_t((tailStart + offset) % Size)]; };
        if (at(0) == 'V' && at(1) == 'E' && at(Size - 2) == 'Z' && at(Size - 1) == 'Z') {
            ++result.frames;
            result.bytesDiscarded += sinceFrame - Size;
            sinceFrame = 0;
        }
    }
    return result;
}

void FrameCounter::reset()
{
    tailStart = 0;
    tailSize = 0;
    sinceFrame = 0;
}
