// enc_aes.cpp - AES key expansion and the block transforms on 32-bit lookup
// tables.
//
// The tables are computed at compile time: the S-box from multiplicative
// inverses in GF(2^8) (modulus x^8 + x^4 + x^3 + x + 1) followed by the
// affine map, its inverse by inverting that table, and the round tables as
// the MixColumns (InvMixColumns) column of each S-box (inverse S-box) output,
// in four byte rotations. A round is then sixteen lookups and XORs. State
// words are big-endian: byte 0 of a column is the word's top byte.
#include "enc/cipher/enc_aes.h"

#include <array>
#include <cstddef>

#include "psp/kiv_assert.h"

namespace {

using Table = std::array<uint32_t, 256>;

constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0x00)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b != 0; b = static_cast<uint8_t>(b >> 1), a = xtime(a))
        if ((b & 1) != 0) r = static_cast<uint8_t>(r ^ a);
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> kSbox = [] {
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0; // 0 has no inverse and maps through the affine map alone
        for (int y = 1; y < 256 && x != 0; ++y)
            if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) inv = static_cast<uint8_t>(y);
        s[static_cast<size_t>(x)] =
            static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}();

constexpr std::array<uint8_t, 256> kInvSbox = [] {
    std::array<uint8_t, 256> s{};
    for (size_t x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<uint8_t>(x);
    return s;
}();

static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kInvSbox[0x63] == 0x00, "AES S-box");

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | uint32_t{b3};
}
constexpr uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The column (2s, s, s, 3s) of each S-box output, rotated right by 8 * r.
constexpr Table encTable(int r) {
    Table t{};
    for (size_t x = 0; x < 256; ++x) {
        const uint8_t s = kSbox[x];
        const uint32_t w = word(gmul(s, 2), s, s, gmul(s, 3));
        t[x] = r == 0 ? w : rotr32(w, 8 * r);
    }
    return t;
}
// The column (14s, 9s, 13s, 11s) of each inverse S-box output, rotated.
constexpr Table decTable(int r) {
    Table t{};
    for (size_t x = 0; x < 256; ++x) {
        const uint8_t s = kInvSbox[x];
        const uint32_t w = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
        t[x] = r == 0 ? w : rotr32(w, 8 * r);
    }
    return t;
}

constexpr Table kTe0 = encTable(0), kTe1 = encTable(1), kTe2 = encTable(2), kTe3 = encTable(3);
constexpr Table kTd0 = decTable(0), kTd1 = decTable(1), kTd2 = decTable(2), kTd3 = decTable(3);

// InvMixColumns of a round-key word: the decryption tables undo the
// S-box they start with when given S-box outputs.
constexpr Table keyTable(int r) {
    Table t{};
    const Table d = decTable(r);
    for (size_t x = 0; x < 256; ++x) t[x] = d[kSbox[x]];
    return t;
}
constexpr Table kTk0 = keyTable(0), kTk1 = keyTable(1), kTk2 = keyTable(2), kTk3 = keyTable(3);

constexpr uint8_t byteOf(uint32_t w, int i) { return static_cast<uint8_t>(w >> (24 - 8 * i)); }

uint32_t subWord(uint32_t w) {
    return word(kSbox[byteOf(w, 0)], kSbox[byteOf(w, 1)], kSbox[byteOf(w, 2)], kSbox[byteOf(w, 3)]);
}

inline uint32_t load(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void store(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The four columns of a block, each given to f by its number; written out
// so that the state stays in registers.
template <class F>
inline void eachColumn(F f) {
    f(0u);
    f(1u);
    f(2u);
    f(3u);
}

// One direction of the cipher over a block with the round keys rk: the
// first key added, the middle rounds through the round tables T0 to T3 (the
// S-box, the row shift and the column mix in one lookup per byte), and the
// last round, which has no column mix, through the byte table Box alone.
// Output column c takes row i's byte from column (c + i * Shift) % 4: the
// row shift for encryption (Shift 1), its inverse for decryption (3).
template <const Table &T0, const Table &T1, const Table &T2, const Table &T3, const std::array<uint8_t, 256> &Box,
          unsigned Shift>
void cipherBlock(const uint32_t *rk, uint32_t rounds, uint8_t *block) {
    uint32_t s[4];
    eachColumn([&](unsigned c) { s[c] = load(block + 4 * c) ^ rk[c]; });
    const auto from = [](unsigned c, unsigned row) { return (c + row * Shift) % 4; };
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        uint32_t t[4];
        eachColumn([&](unsigned c) {
            t[c] = T0[byteOf(s[from(c, 0)], 0)] ^ T1[byteOf(s[from(c, 1)], 1)] ^ T2[byteOf(s[from(c, 2)], 2)] ^
                   T3[byteOf(s[from(c, 3)], 3)] ^ rk[c];
        });
        eachColumn([&](unsigned c) { s[c] = t[c]; });
    }
    rk += 4;
    eachColumn([&](unsigned c) {
        store(block + 4 * c, word(Box[byteOf(s[from(c, 0)], 0)], Box[byteOf(s[from(c, 1)], 1)],
                                  Box[byteOf(s[from(c, 2)], 2)], Box[byteOf(s[from(c, 3)], 3)]) ^
                                 rk[c]);
    });
}

} // namespace

int32_t encryptSetKeyRijndael(RIJNDAELCB *cb, const uint8_t *key, int32_t keyBits) {
    KIV_ASSERT(cb != nullptr);
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) return -1;
    KIV_ASSERT(key != nullptr);
    const uint32_t nk = static_cast<uint32_t>(keyBits) / 32;
    const uint32_t rounds = nk + 6;
    const uint32_t words = 4 * (rounds + 1);
    KIV_ASSERT(words <= 4 * KIV_ENC_AES_MAX_ROUND_KEYS);
    uint32_t *w = cb->rkenc;
    for (uint32_t i = 0; i < nk; ++i) w[i] = load(key + 4 * i);
    uint8_t rcon = 0x01;
    for (uint32_t i = nk; i < words; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            t = subWord((t << 8) | (t >> 24)) ^ (uint32_t{rcon} << 24);
            rcon = xtime(rcon);
        } else if (nk == 8 && i % nk == 4) {
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    // The inverse cipher takes the round keys in reverse order, the middle
    // ones through InvMixColumns.
    uint32_t *d = cb->rkdec;
    for (uint32_t r = 0; r <= rounds; ++r) {
        const uint32_t *src = w + 4 * (rounds - r);
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t k = src[c];
            d[4 * r + c] = (r == 0 || r == rounds)
                               ? k
                               : kTk0[byteOf(k, 0)] ^ kTk1[byteOf(k, 1)] ^ kTk2[byteOf(k, 2)] ^ kTk3[byteOf(k, 3)];
        }
    }
    cb->rounds = rounds;
    return 0;
}

void aesEncryptBlock(const RIJNDAELCB *cb, uint8_t *block) {
    KIV_ASSERT(cb != nullptr && (cb->rounds == 10 || cb->rounds == 12 || cb->rounds == 14));
    cipherBlock<kTe0, kTe1, kTe2, kTe3, kSbox, 1>(cb->rkenc, cb->rounds, block);
}

void aesDecryptBlock(const RIJNDAELCB *cb, uint8_t *block) {
    KIV_ASSERT(cb != nullptr && (cb->rounds == 10 || cb->rounds == 12 || cb->rounds == 14));
    cipherBlock<kTd0, kTd1, kTd2, kTd3, kInvSbox, 3>(cb->rkdec, cb->rounds, block);
}
