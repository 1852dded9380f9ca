// The frame count of the receiver's byte stream, fed in arbitrary reads, against a plain
// reference that sees the whole stream at once: a frame is a window of 42 bytes with both
// markers that begins after the last frame counted; every byte before it since that frame is
// discarded. After every read the counts so far must agree, and frames, discarded bytes and
// the bytes not yet judged must add up to what was fed.
//
// Input: a sequence of reads, each a one-byte length (0..255) and that many stream bytes (the
// last read takes whatever is left). Reads of 0 bytes are the cycles in which nothing came.
#include "framecounter.h"
#include "fuzzcheck.h"

#include <memory>
#include <vector>

namespace {

constexpr long FrameSize = receiver::FrameSize;

struct Reference
{
    std::vector<char> stream;
    long lastFrameEnd = -1; // index of the last counted frame's final byte
    long frames = 0;
    long discarded = 0;

    void append(const char *bytes, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k) {
            stream.push_back(bytes[k]);
            const long end = long(stream.size()) - 1;
            const long start = end - (FrameSize - 1);
            if (start <= lastFrameEnd)
                continue;
            const char *w = stream.data() + start;
            if (w[0] == 'V' && w[1] == 'E' && w[FrameSize - 2] == 'Z' && w[FrameSize - 1] == 'Z') {
                ++frames;
                discarded += start - (lastFrameEnd + 1);
                lastFrameEnd = end;
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto counter = std::make_unique<FrameCounter>();
    Reference reference;
    long frames = 0;
    long discarded = 0;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t length = data[pos++];
        if (length > size - pos)
            length = size - pos;
        // An exact-size copy, as a read fills its scratch area: a look past it is caught.
        auto chunk = std::make_unique<char[]>(length ? length : 1);
        std::memcpy(chunk.get(), data + pos, length);
        pos += length;

        const FrameCounter::Count got = counter->feed(chunk.get(), int(length));
        FUZZ_CHECK(got.frames >= 0 && got.bytesDiscarded >= 0);
        frames += got.frames;
        discarded += got.bytesDiscarded;
        reference.append(chunk.get(), length);
        FUZZ_CHECK(frames == reference.frames);
        FUZZ_CHECK(discarded == reference.discarded);
        const long pending = long(reference.stream.size()) - (reference.lastFrameEnd + 1);
        FUZZ_CHECK(frames * FrameSize + discarded + pending == long(reference.stream.size()));
    }
    return 0;
}
