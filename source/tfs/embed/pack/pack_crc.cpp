/*
 * pack_crc.cpp - CRC-32C (the Castagnoli polynomial, reflected, as iSCSI
 * and ext4 use it): the check a commit mark keeps of its transaction's
 * bytes, so that recovery can tell a commit whose bytes all reached the
 * disk from one that a power loss left torn.
 *
 * The processor's crc32 instruction where it has one, else eight tables of
 * 256 entries (one byte of eight per table per step).
 */
#include <array>
#include <cstring>

#include "psp/kiv_assert.h"
#include "tfs/embed/pack/pack.h"

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u; // 0x1EDC6F41 reflected

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (size_t i = 1; i < 8; ++i)
        for (uint32_t b = 0; b < 256; ++b) t[i][b] = (t[i - 1][b] >> 8) ^ t[0][t[i - 1][b] & 0xFFu];
    return t;
}

constexpr Tables kTables = makeTables();

uint32_t bySoftware(uint32_t c, const uint8_t *p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        uint32_t lo = 0, hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= c;
        c = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFFu] ^ kTables[2][(hi >> 8) & 0xFFu] ^
            kTables[1][(hi >> 16) & 0xFFu] ^ kTables[0][hi >> 24];
    }
    for (; n > 0; ++p, --n) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFFu];
    return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t c, const uint8_t *p, size_t n) {
    uint64_t c64 = c;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v = 0;
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
    }
    auto c32 = static_cast<uint32_t>(c64);
    for (; n > 0; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}

bool hasInstruction() {
    static const bool has = __builtin_cpu_supports("sse4.2") != 0;
    return has;
}
#endif

} // namespace

extern "C" {

uint32_t pack_crc32c(uint32_t crc, const void *bytes, size_t n) {
    KIV_ASSERT(bytes != nullptr || n == 0);
    const auto *p = static_cast<const uint8_t *>(bytes);
    uint32_t c = ~crc;
#if defined(__x86_64__)
    if (hasInstruction()) return ~byInstruction(c, p, n);
#endif
    return ~bySoftware(c, p, n);
}

} // extern "C"
