// The newest-frame search over an arbitrary byte stream, fed through the rolling buffer in
// arbitrary chunks, as the acquisition cycle does with what each read returns.
//
// Input: a sequence of chunks, each a two-byte header (little-endian) and its bytes. The low
// 15 bits, taken modulo 421, give the chunk's length, 0..420 bytes, the most one cycle
// reads. With the top bit clear that many stream bytes follow (the last chunk takes whatever
// is left); with it set, one byte follows and the chunk is that byte repeated, so that a
// short input can still push a frame all the way to the buffer's start. After every chunk
// the rolling buffer must equal the stream's last 5300 bytes, the search must agree with a
// plain reference that follows the stream byte by byte, and an accepted frame must decode
// exactly as a plain reference decode of the same 42 bytes.
#include "fuzzcheck.h"
#include "gameprotocol.h"
#include "receiverprotocol.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using receiver::FrameSize;
using receiver::RollingBufferSize;

// The plain reference, kept alongside the whole stream as it grows: the index in the stream
// of the second 'Z' of the last "ZZ" pair seen so far, updated from each chunk's new bytes
// alone, and the frame that pair closes once the stream is seen through the last 5300 bytes.
struct ReferenceStream
{
    std::vector<char> bytes = std::vector<char>(RollingBufferSize, 0); // the buffer starts zeroed
    long lastPairEnd = -1;

    void append(const std::vector<char> &chunk)
    {
        for (const char c : chunk) {
            bytes.push_back(c);
            const std::size_t n = bytes.size();
            if (c == 'Z' && bytes[n - 2] == 'Z')
                lastPairEnd = long(n - 1);
        }
    }
    const char *window() const { return bytes.data() + (bytes.size() - RollingBufferSize); }

    // The start, within the window, of the frame closed by the newest pair, or -1 when there
    // is no pair in the window, the frame would begin before it, or it lacks its "VE".
    int newestFrame() const
    {
        const long windowStart = long(bytes.size()) - RollingBufferSize;
        const long end = lastPairEnd - windowStart;
        if (lastPairEnd < 0 || end < 1)
            return -1;
        const long start = end - (FrameSize - 1);
        if (start < 0)
            return -1;
        const char *w = window();
        return w[start] == 'V' && w[start + 1] == 'E' ? int(start) : -1;
    }
};

void checkDecode(const char *bufferFrame)
{
    // An exact-size heap copy: a decoder reading past byte 41 trips AddressSanitizer.
    auto frame = std::make_unique<char[]>(FrameSize);
    std::memcpy(frame.get(), bufferFrame, FrameSize);
    const auto *bytes = reinterpret_cast<const unsigned char *>(frame.get());

    plateRawData_t raw {};
    raw.timestamp = 0x1122334455667788LL;
    raw.activeA = 7;
    raw.activeB = 9;
    raw.serialNumber = -12345;
    receiver::decodeFrameInto(frame.get(), raw);

    for (int i = 0; i < 6; ++i)
        FUZZ_CHECK(fuzzref::bitsOf(raw.values[std::size_t(i)])
            == fuzzref::littleEndian32(bytes + 2 + 4 * i));
    FUZZ_CHECK(raw.statusCode == bytes[34]);
    FUZZ_CHECK(raw.auxCode == bytes[35]);
    FUZZ_CHECK(raw.signalA == (bytes[36] | bytes[37] << 8));
    FUZZ_CHECK(raw.signalB == (bytes[38] | bytes[39] << 8));
    // Decoding leaves what the frame does not carry.
    FUZZ_CHECK(raw.timestamp == 0x1122334455667788LL);
    FUZZ_CHECK(raw.activeA == 7 && raw.activeB == 9);
    FUZZ_CHECK(raw.serialNumber == -12345);

    // And on to the game: the six values reach the state datagram bit for bit.
    game::StateDatagram datagram;
    game::encodeStateDatagram(receiver::calibrate(raw), datagram);
    const auto *out = reinterpret_cast<const unsigned char *>(datagram.data());
    FUZZ_CHECK(std::memcmp(out + 4, bytes + 2, 24) == 0);
    FUZZ_CHECK(fuzzref::floatFromBits(fuzzref::littleEndian32(out + 28)) == float(bytes[34]));
    FUZZ_CHECK(fuzzref::floatFromBits(fuzzref::littleEndian32(out + 36)) == float(raw.signalA));
    FUZZ_CHECK(fuzzref::floatFromBits(fuzzref::littleEndian32(out + 40)) == float(raw.signalB));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // On the heap with nothing around it, so that any access outside it is caught.
    auto buffer = std::make_unique<receiver::RollingBuffer>();
    buffer->fill(0);
    ReferenceStream stream; // the buffer must hold its last 5300 bytes

    std::size_t pos = 0;
    while (pos + 2 <= size) { // a lone trailing byte is no chunk
        const unsigned header = unsigned(data[pos] | data[pos + 1] << 8);
        pos += 2;
        std::size_t length = (header & 0x7fffu) % (receiver::MaxReadPerCycle + 1);
        // An exact-size copy of the chunk, as a read fills its scratch area.
        std::vector<char> chunk;
        if (header & 0x8000u) {
            if (pos >= size)
                break;
            chunk.assign(length, char(data[pos++]));
        } else {
            length = std::min(length, size - pos);
            chunk.assign(data + pos, data + pos + length);
            pos += length;
        }

        receiver::appendToRollingBuffer(*buffer, chunk.data(), int(chunk.size()));
        stream.append(chunk);
        FUZZ_CHECK(std::memcmp(buffer->data(), stream.window(), RollingBufferSize) == 0);

        const int start = receiver::findNewestFrame(*buffer);
        FUZZ_CHECK(start == stream.newestFrame());
        if (start < 0)
            continue;
        FUZZ_CHECK(start <= RollingBufferSize - FrameSize);
        const char *frame = buffer->data() + start;
        FUZZ_CHECK(frame[0] == 'V' && frame[1] == 'E' && frame[40] == 'Z' && frame[41] == 'Z');
        FUZZ_CHECK(receiver::isValidFrame(frame));
        // It is the newest "ZZ": no pair closes after it.
        for (int i = start + FrameSize; i < RollingBufferSize; ++i)
            FUZZ_CHECK(!((*buffer)[std::size_t(i - 1)] == 'Z' && (*buffer)[std::size_t(i)] == 'Z'));
        checkDecode(frame);
    }
    return 0;
}
