// The status datagram decoder: exactly 24 bytes give six floats bit-identical to the bytes
// read least significant first; any other size gives nothing.
#include "fuzzcheck.h"
#include "gameprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const auto status = game::decodeStatusDatagram(datagram);
    FUZZ_CHECK(status.has_value() == (size == 24));
    if (!status)
        return 0;
    for (std::size_t i = 0; i < 6; ++i)
        FUZZ_CHECK(fuzzref::bitsOf((*status)[i]) == fuzzref::littleEndian32(data + 4 * i));
    return 0;
}
