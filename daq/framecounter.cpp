#include "framecounter.h"

#include <cstring>

FrameCounter::Count FrameCounter::feed(const char *bytes, int count)
{
    constexpr int Size = receiver::FrameSize;
    Count result;
    const auto at = [&](int i) { return i >= 0 ? bytes[i] : before(-i); };
    // From one 'Z' to the next: a frame ends in "ZZ", and the bytes between are only counted.
    for (int from = 0; from < count;) {
        const void *z = std::memchr(bytes + from, 'Z', size_t(count - from));
        if (!z) {
            sinceFrame += count - from;
            break;
        }
        const int i = int(static_cast<const char *>(z) - bytes);
        sinceFrame += i - from + 1;
        from = i + 1;
        // Looked at only when a whole frame's worth has come since the last one, so that
        // markers inside a counted frame never make a second one.
        if (sinceFrame < Size)
            continue;
        if (at(i - 1) == 'Z' && at(i - (Size - 1)) == 'V' && at(i - (Size - 2)) == 'E') {
            ++result.frames;
            result.bytesDiscarded += sinceFrame - Size;
            sinceFrame = 0;
        }
    }
    // The newest TailSize bytes of the stream so far, for the next read's frames.
    if (count >= TailSize) {
        std::memcpy(tailBytes.data(), bytes + count - TailSize, size_t(TailSize));
    } else if (count > 0) {
        std::memmove(tailBytes.data(), tailBytes.data() + count, size_t(TailSize - count));
        std::memcpy(tailBytes.data() + TailSize - count, bytes, size_t(count));
    }
    return result;
}

void FrameCounter::reset()
{
    sinceFrame = 0;
}
