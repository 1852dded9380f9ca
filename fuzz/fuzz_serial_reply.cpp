// The serial-number reply parser against a plain reference: a 42-byte reply beginning "F4"
// gives the number that bytes 12..17 spell in decimal; one with any of them not a digit, or
// any other size or prefix, gives nothing.
#include "fuzzcheck.h"
#include "receiverprotocol.h"

#include <optional>

namespace {

std::optional<std::int32_t> referenceSerial(const std::uint8_t *data, std::size_t size)
{
    if (size != 42 || data[0] != 'F' || data[1] != '4')
        return std::nullopt;
    std::int32_t number = 0;
    for (std::size_t i = 12; i < 18; ++i) {
        if (data[i] < '0' || data[i] > '9')
            return std::nullopt;
        number = number * 10 + (data[i] - '0');
    }
    return number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // QByteArray copies the bytes into a buffer of its own, so an overread there would be
    // Qt's, not ours; the parser only ever sees this array.
    const QByteArray reply(reinterpret_cast<const char *>(data), int(size));
    const std::optional<qint32> parsed = receiver::parseSerialReply(reply);
    const std::optional<std::int32_t> expected = referenceSerial(data, size);
    FUZZ_CHECK(parsed.has_value() == expected.has_value());
    if (parsed) {
        FUZZ_CHECK(*parsed == *expected);
        FUZZ_CHECK(*parsed >= 0 && *parsed <= 999999);
    }
    return 0;
}
