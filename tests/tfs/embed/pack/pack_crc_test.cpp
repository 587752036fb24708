// The CRC-32C that commits keep of their transactions: the published check
// value, and agreement with a bit-at-a-time reference over lengths and
// alignments that reach every path (tails of 0 to 7 bytes, whole 8-byte
// steps), whole or carried on in pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tfs/embed/pack/pack.h"

namespace {
namespace pack_crc_test {

// One bit at a time from the polynomial: slow and independent of the
// tables and of the processor's instruction.
uint32_t reference(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return ~c;
}

TEST(PackCrc, PublishedCheckValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(0xE3069283u, pack_crc32c(0, digits.data(), digits.size()));
    const std::string zeros(32, '\0');
    EXPECT_EQ(0x8A9136AAu, pack_crc32c(0, zeros.data(), zeros.size())); // RFC 3720, B.4
    const std::string ones(32, '\xFF');
    EXPECT_EQ(0x62A8AB43u, pack_crc32c(0, ones.data(), ones.size()));
    EXPECT_EQ(0u, pack_crc32c(0, nullptr, 0));
}

TEST(PackCrc, AgreesWithTheReferenceWholeAndInPieces) {
    std::mt19937_64 rng(42);
    std::string buf(4200, '\0');
    for (char &c : buf) c = static_cast<char>(rng());
    const auto *bytes = reinterpret_cast<const uint8_t *>(buf.data());
    for (size_t start = 0; start < 9; ++start)
        for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 511u, 4096u, 4191u}) {
            SCOPED_TRACE(testing::Message() << "from " << start << ", " << n << " bytes");
            const uint32_t want = reference(bytes + start, n);
            EXPECT_EQ(want, pack_crc32c(0, bytes + start, n));
            const size_t cut = n / 3;
            EXPECT_EQ(want, pack_crc32c(pack_crc32c(0, bytes + start, cut), bytes + start + cut, n - cut));
        }
}

} // namespace pack_crc_test
} // namespace
