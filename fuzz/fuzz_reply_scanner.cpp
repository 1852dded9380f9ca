// The serial-number reply search against a plain reference that keeps the whole stream since
// the 'Y': the reads are cut as the input says, and after each one the scanner must agree with
// the reference on whether a reply was found, its number and where it ends. A reply found is
// checked on its own too: "F4" at its start, the six digits its bytes 12 to 17 spell, its last
// byte in the read just handed over, and no frame start "VE" whose 42 bytes overlap it.
//
// Input: a list of operations, each one control byte and, for a read, its bytes. The control
// byte's low seven bits: 0 a new start (a 'Y' went out), 1 a stop, 127 a read of the largest
// size the scanner takes, n otherwise a read of n - 1 bytes; its top bit is not used. A read longer than what is left of the input takes what is left.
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

// A frame start "VE" at s, whatever its trailer (right, wrong or still to come), whose 42 bytes
// overlap the 42 bytes of a reply at index at.
bool overlapsReferenceFrame(const std::vector<char> &stream, std::size_t at)
{
    const std::size_t first = at >= FrameBytes - 1 ? at - (FrameBytes - 1) : 0;
    for (std::size_t s = first; s < at + ReplySize - 1 && s + 1 < stream.size(); ++s) {
        if (stream[s] == 'V' && stream[s + 1] == 'E')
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

// The reply starting at index at, as the scanner's promise defines it.
std::optional<std::int32_t> referenceReplyAt(const std::vector<char> &stream, std::size_t at)
{
    if (stream[at] != 'F' || stream[at + 1] != '4')
        return std::nullopt;
    if (overlapsReferenceFrame(stream, at) || !allDigitsAt(stream, at))
        return std::nullopt;
    return digitsAt(stream, at);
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
    qint64 position = 0; // the port's stream position of the next read

    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        const int code = control & 0x7f;
        if (code == 0) {
            scanner->start();
            listening = true;
            stream.clear();
            nextStart = 0;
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
            for (std::size_t at = nextStart; at + ReplySize <= stream.size(); ++at) {
                if (const auto number = referenceReplyAt(stream, at)) {
                    expected = Expected { *number, int(stream.size() - (at + ReplySize)) };
                    break;
                }
            }
            if (stream.size() >= ReplySize - 1)
                nextStart = std::max(nextStart, stream.size() - (ReplySize - 1));
        }

        FUZZ_CHECK(found.has_value() == expected.has_value());
        if (found) {
            FUZZ_CHECK(found->serialNumber == expected->serialNumber);
            FUZZ_CHECK(bytesAfter == expected->bytesAfter);

            // The reply on its own terms, whatever the reference says.
            FUZZ_CHECK(bytesAfter >= 0 && std::size_t(bytesAfter) < count);
            const std::size_t end = stream.size() - std::size_t(bytesAfter);
            FUZZ_CHECK(end >= std::size_t(ReplySize));
            const std::size_t at = end - ReplySize;
            FUZZ_CHECK(stream[at] == 'F' && stream[at + 1] == '4');
            FUZZ_CHECK(!overlapsReferenceFrame(stream, at));
            FUZZ_CHECK(allDigitsAt(stream, at));
            FUZZ_CHECK(found->serialNumber == digitsAt(stream, at));
            listening = false;
        }
        FUZZ_CHECK(scanner->isListening() == listening);
        if (listening)
            FUZZ_CHECK(scanner->bytesSinceStart() == qint64(stream.size()));
    }
    return 0;
}
