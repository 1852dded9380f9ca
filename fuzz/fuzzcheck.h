#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken invariant stops the fuzzer with a message; libFuzzer then saves the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzzref {

// Reference decoding, written without the product's helpers: bytes assembled least
// significant first, then reinterpreted as an IEEE-754 single.
inline std::uint32_t littleEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

inline float floatFromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Floats compared by their bits, so that NaN payloads and signed zeros count too.
inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace fuzzref
