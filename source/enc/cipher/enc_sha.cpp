// enc_sha.cpp - SHA-1 and SHA-256 of a buffer, in one call each.
//
// Both digests share the message padding (a 1 bit, zeros, the length in bits
// as a big-endian 64-bit number, to a multiple of 64 bytes) and differ in
// their compression functions. The SHA-256 constants are computed when the
// library is compiled from their definition (the first 32 bits of the
// fractional parts of the square roots of the first 8 primes, and of the cube
// roots of the first 64), so no table of magic numbers is typed in.
#include "enc/cipher/enc_sha.h"

#include <array>
#include <cstring>

#include "psp/kiv_assert.h"

namespace {

constexpr size_t kBlock = 64;

constexpr uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }
constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32u - n)); }

inline uint32_t loadBe32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void storeBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---- the SHA-256 constants, from their definition ---------------------------

using u128 = unsigned __int128;

constexpr std::array<uint32_t, 64> firstPrimes() {
    std::array<uint32_t, 64> p{};
    size_t n = 0;
    for (uint32_t c = 2; n < p.size(); ++c) {
        bool prime = true;
        for (uint32_t d = 2; d * d <= c && prime; ++d) prime = c % d != 0;
        if (prime) p[n++] = c;
    }
    return p;
}

// The largest r with r^k <= v (k 2 or 3), by bisection. The roots taken
// here stay below 2^36, and 2^40 cubed still fits 128 bits.
constexpr u128 intRoot(u128 v, int k) {
    u128 lo = 0, hi = u128{1} << 40;
    while (lo < hi) {
        const u128 mid = lo + (hi - lo + 1) / 2;
        u128 pw = mid;
        for (int i = 1; i < k; ++i) pw *= mid;
        if (pw <= v)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The first 32 bits of the fractional part of the k-th root of p: the root of
// p * 2^(32k), modulo 2^32.
constexpr uint32_t fractionBits(uint32_t p, int k) { return static_cast<uint32_t>(intRoot(u128{p} << (32 * k), k)); }

constexpr std::array<uint32_t, 64> kSha256K = [] {
    std::array<uint32_t, 64> k{};
    const auto primes = firstPrimes();
    for (size_t i = 0; i < k.size(); ++i) k[i] = fractionBits(primes[i], 3);
    return k;
}();

constexpr std::array<uint32_t, 8> kSha256Init = [] {
    std::array<uint32_t, 8> h{};
    const auto primes = firstPrimes();
    for (size_t i = 0; i < h.size(); ++i) h[i] = fractionBits(primes[i], 2);
    return h;
}();

static_assert(kSha256Init[0] == 0x6a09e667u && kSha256K[0] == 0x428a2f98u && kSha256K[63] == 0xc67178f2u,
              "SHA-256 constants");

// ---- compression functions ----------------------------------------------------

// One SHA-1 step with the round function's value f.
inline void sha1Step(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e, uint32_t f, uint32_t k,
                     uint32_t w) {
    const uint32_t t = rotl(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
}

void sha1Block(uint32_t h[5], const uint8_t *block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // The four round functions in four loops, so no step tests its number.
    for (int i = 0; i < 20; ++i) sha1Step(a, b, c, d, e, (b & c) | (~b & d), 0x5A827999u, w[i]);
    for (int i = 20; i < 40; ++i) sha1Step(a, b, c, d, e, b ^ c ^ d, 0x6ED9EBA1u, w[i]);
    for (int i = 40; i < 60; ++i) sha1Step(a, b, c, d, e, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[i]);
    for (int i = 60; i < 80; ++i) sha1Step(a, b, c, d, e, b ^ c ^ d, 0xCA62C1D6u, w[i]);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void sha256Block(uint32_t h[8], const uint8_t *block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = hh + s1 + ch + kSha256K[i] + w[i];
        const uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + maj;
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Runs block over the whole message with its padding; the state words then
// hold the digest.
template <size_t N, class Block>
void digestOf(const void *data, size_t length, uint32_t (&h)[N], Block block) {
    KIV_ASSERT(data != nullptr || length == 0);
    const auto *p = static_cast<const uint8_t *>(data);
    size_t left = length;
    for (; left >= kBlock; left -= kBlock, p += kBlock) block(h, p);
    // The tail, the 1 bit, zeros and the length fill one or two blocks.
    uint8_t tail[2 * kBlock] = {};
    if (left != 0) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    const size_t tailBlocks = left + 1 + 8 <= kBlock ? 1 : 2;
    const uint64_t bits = static_cast<uint64_t>(length) * 8u;
    uint8_t *end = tail + tailBlocks * kBlock;
    storeBe32(end - 8, static_cast<uint32_t>(bits >> 32));
    storeBe32(end - 4, static_cast<uint32_t>(bits));
    for (size_t i = 0; i < tailBlocks; ++i) block(h, tail + i * kBlock);
}

} // namespace

void encryptSha(const void *data, size_t length, uint8_t *digest) {
    KIV_ASSERT(digest != nullptr);
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    digestOf(data, length, h, sha1Block);
    for (size_t i = 0; i < 5; ++i) storeBe32(digest + 4 * i, h[i]);
}

void encryptSha256(const void *data, size_t length, uint8_t *digest) {
    KIV_ASSERT(digest != nullptr);
    uint32_t h[8];
    for (size_t i = 0; i < 8; ++i) h[i] = kSha256Init[i];
    digestOf(data, length, h, sha256Block);
    for (size_t i = 0; i < 8; ++i) storeBe32(digest + 4 * i, h[i]);
}
