// The serial-number reply search against a plain reference that keeps the whole stream since
// the 'Y': the reads are cut as the input says, and after each one the scanner must agree with
// the reference on whether a reply was found, its number and where it ends. A reply found is
// checked on its own too: "F4" at its start, the six digits its bytes 12 to 17 spell, its last
// byte in or just before the read handed over (or, settled, the waiting candidate's), no
// frame start "VE" in the 41 bytes before it and no valid frame starting inside it.
//
// Input: a list of operations, each one control byte and, for a read, its bytes. The control
// byte's low seven bits: 0 a new start (a 'Y' went out), 1 a stop, 127 a read of the largest
// size the scanner takes, n otherwise a read of n - 1 bytes; its top bit: the line goes quiet after
// the read (settle()). A read longer than what is left of the input takes what is left.
#include "fuzzcheck.h"
#include "replyscanner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int ReplySize = 42;
constexpr int FrameBytes = 42;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "VE" at 0 and 1, "ZZ" at 40 and 41, written out here rather than taken from the product.
bool referenceFrameAt(const std::vector<char> &stream, std::size_t at)
{
    return at + FrameBytes <= stream.size() && stream[at] == 'V' && stream[at + 1] == 'E'
        && stream[at + 40] == 'Z' && stream[at + 41] == 'Z';
}

bool startAt(const std::vector<char> &stream, std::size_t s)
{
    return s + 1 < stream.size() && stream[s] == 'V' && stream[s + 1] == 'E';
}

// A frame start up to 41 bytes before index at, whatever follows it.
bool frameStartBefore(const std::vector<char> &stream, std::size_t at)
{
    for (std::size_t s = at >= FrameBytes - 1 ? at - (FrameBytes - 1) : 0; s < at; ++s) {
        if (startAt(stream, s))
            return true;
    }
    return false;
}

std::int32_t digitsAt(const std::vector<char> &stream, std::size_t at)
{
    std::int32_t number = 0;
    for (std::size_t i = at + 12; i < at + 18; ++i)
        number = number * 10 + (stream[i] - '0');
    return number;
}

bool allDigitsAt(const std::vector<char> &stream, std::size_t at)
{
    for (std::size_t i = at + 12; i < at + 18; ++i) {
        if (!isDigit(stream[i]))
            return false;
    }
    return true;
}

enum class Verdict { None, Reply, Waiting };

// The candidate at index at, as the scanner's promise defines it: "F4", six digits, no frame
// start before it, no valid frame starting inside it; a "VE" inside whose frame is not whole
// yet leaves it waiting.
Verdict referenceVerdict(const std::vector<char> &stream, std::size_t at)
{
    if (stream[at] != 'F' || stream[at + 1] != '4' || !allDigitsAt(stream, at)
        || frameStartBefore(stream, at))
        return Verdict::None;
    Verdict verdict = Verdict::Reply;
    for (std::size_t s = at + 2; s < at + ReplySize - 1; ++s) {
        if (!startAt(stream, s))
            continue;
        if (s + FrameBytes > stream.size())
            verdict = Verdict::Waiting;
        else if (referenceFrameAt(stream, s))
            return Verdict::None;
    }
    return verdict;
}

struct Expected
{
    std::int32_t serialNumber;
    int bytesAfter;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // On the heap, so that AddressSanitizer sees a write past the scanner's own buffer.
    auto scanner = std::make_unique<ReplyScanner>();
    scanner->start();

    bool listening = true;
    std::vector<char> stream; // every byte scanned since the last start
    std::size_t nextStart = 0; // the first index of stream not yet looked at as a reply's start
    bool waiting = false; // the candidate at nextStart waits for a frame's trailer
    qint64 position = 0; // the port's stream position of the next read
    qint64 streamFrom = 0; // the stream position of stream[0]

    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        const bool settles = (control & 0x80) != 0;
        const int code = control & 0x7f;
        if (code == 0) {
            scanner->start();
            listening = true;
            stream.clear();
            nextStart = 0;
            waiting = false;
            streamFrom = position;
            continue;
        }
        if (code == 1) {
            scanner->stop();
            listening = false;
            continue;
        }
        const std::size_t wanted
            = code == 127 ? std::size_t(ReplyScanner::MaxBytesPerScan) : std::size_t(code - 1);
        const std::size_t count = std::min(wanted, size - pos);
        // An exact-size copy, so that a read past the bytes handed over is caught.
        const std::unique_ptr<char[]> read(new char[count ? count : 1]);
        std::memcpy(read.get(), data + pos, count);
        pos += count;

        const receiver::ReadView view { read.get(), int(count), position };
        position += qint64(count);
        const std::optional<ReplyScanner::Reply> found = scanner->scan(view);
        // The bytes of this read after the reply's end.
        const int bytesAfter = found ? int(view.end() - found->end) : 0;

        std::optional<Expected> expected;
        if (listening && count > 0) {
            stream.insert(stream.end(), read.get(), read.get() + count);
            waiting = false;
            std::size_t at = nextStart;
            for (; at + ReplySize <= stream.size(); ++at) {
                const Verdict verdict = referenceVerdict(stream, at);
                if (verdict == Verdict::Reply) {
                    expected = Expected { digitsAt(stream, at),
                        int(stream.size() - (at + ReplySize)) };
                    break;
                }
                if (verdict == Verdict::Waiting) {
                    waiting = true;
                    break;
                }
            }
            nextStart = at;
        }
        FUZZ_CHECK(found.has_value() == expected.has_value());
        if (found) {
            FUZZ_CHECK(found->serialNumber == expected->serialNumber);
            FUZZ_CHECK(bytesAfter == expected->bytesAfter);

            // The reply on its own terms, whatever the reference says. It ends in this read, or,
            // when a frame start inside it kept it waiting, at most 40 bytes before it.
            FUZZ_CHECK(bytesAfter >= 0 && std::size_t(bytesAfter) < count + FrameBytes - 2);
            const std::size_t end = stream.size() - std::size_t(bytesAfter);
            FUZZ_CHECK(end >= std::size_t(ReplySize));
            const std::size_t at = end - ReplySize;
            FUZZ_CHECK(stream[at] == 'F' && stream[at + 1] == '4');
            FUZZ_CHECK(!frameStartBefore(stream, at));
            for (std::size_t s = at + 2; s < at + ReplySize - 1; ++s)
                FUZZ_CHECK(!referenceFrameAt(stream, s));
            FUZZ_CHECK(allDigitsAt(stream, at));
            FUZZ_CHECK(found->serialNumber == digitsAt(stream, at));
            listening = false;
        }
        if (settles) {
            const std::optional<ReplyScanner::Reply> settled = scanner->settle();
            FUZZ_CHECK(settled.has_value() == (listening && waiting));
            if (settled) {
                FUZZ_CHECK(settled->serialNumber == digitsAt(stream, nextStart));
                FUZZ_CHECK(settled->end == streamFrom + qint64(nextStart) + ReplySize);
                listening = false;
            }
        }
        FUZZ_CHECK(scanner->isListening() == listening);
        if (listening)
            FUZZ_CHECK(scanner->bytesSinceStart() == qint64(stream.size()));
    }
    return 0;
}
