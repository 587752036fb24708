// bytehash_test.cpp - the byte hash: the frozen table (its fixed entries,
// distinctness, the recipe that drew the rest), golden hashes, the XOR
// algebra, and the spread of hashes over realistic keys.
//
// The spread test measures, per key set, full 64-bit collisions and the
// uniformity of the bucket a hash index would pick (low 16 bits, and modulo
// a prime). Every collision must be one the XOR algebra explains (the two
// keys hold the same bytes an odd number of times in each position class
// modulo 8); anything else would be an accident of the table. The same
// measure rejects deliberately broken tables, so its bounds have teeth.
#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils.h"

namespace {

using Key = std::string;
using Table = std::vector<uint64_t>;

uint64_t hashOf(const Key &key) {
    B_HASHCTX ctx;
    b_hashFcnStart(&ctx);
    for (unsigned char c : key) b_hashFcnEmit(&ctx, c);
    return b_hashFcnFinish(&ctx);
}

// The same function over any table, for the broken tables below.
uint64_t hashWith(const Table &table, const Key &key) {
    uint64_t h = 0;
    for (size_t i = 0; i < key.size(); i++) h ^= table[(i % 8) + static_cast<unsigned char>(key[i]) * 8];
    return h;
}

// ---- the table -------------------------------------------------------------

TEST(ByteHashTable, FixedEntriesAndDistinctness) {
    EXPECT_EQ(0x9A93CC4203A11319u, hashNumbers[0]);
    EXPECT_EQ(0x62881F6F8EAB3DFCu, hashNumbers[1]);
    EXPECT_EQ(0x9FEED761AC89A737u, hashNumbers[2]);
    EXPECT_EQ(0x192DCF230304D346u, hashNumbers[3]);
    EXPECT_EQ(0x4C12C375D205BB28u, hashNumbers[2047]);
    const std::set<uint64_t> distinct(hashNumbers, hashNumbers + B_HASH_NUMBERS_COUNT);
    EXPECT_EQ(size_t{B_HASH_NUMBERS_COUNT}, distinct.size());
    EXPECT_EQ(0u, distinct.count(0));
}

// The entries other than the fixed five are the splitmix64 stream seeded
// with "kiv_hash", in index order, skipping zero and repeats.
TEST(ByteHashTable, DrawnFromTheDocumentedStream) {
    uint64_t state = 0x6B69765F68617368u;
    auto next = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    };
    std::set<uint64_t> seen = {hashNumbers[0], hashNumbers[1], hashNumbers[2], hashNumbers[3], hashNumbers[2047]};
    for (int i = 4; i < 2047; i++) {
        uint64_t v;
        do v = next();
        while (v == 0 || seen.count(v) != 0);
        seen.insert(v);
        ASSERT_EQ(v, hashNumbers[i]) << "entry " << i;
    }
}

// ---- the function ------------------------------------------------------------

// Hashes stored in databases: these must never change.
TEST(ByteHash, GoldenValues) {
    std::string all;
    for (int i = 0; i < 256; i++) all += static_cast<char>(i);
    const struct {
        Key key;
        uint64_t hash;
    } cases[] = {
        {"", 0},
        {Key(1, '\0'), 0x9A93CC4203A11319u},
        {"a", 0xB3BB3B55DD490C42u},
        {"hello world", 0xB16603294E033CFDu},
        {"The quick brown fox jumps over the lazy dog", 0xE15FFDDB532B1B96u},
        {all, 0xCF73B96F9AF408F0u},
        {Key("\x15\xcd\x5b\x07", 4), 0x0D318B2D3D00739Du},                 // 123456789, 4 bytes little-endian
        {Key("\0\0\0\0\x07\x5b\xcd\x15", 8), 0xDC9599D422E175DCu},         // 123456789, 8 bytes big-endian
        {"na\xc3\xafve caf\xc3\xa9", 0x15369906BF4916F9u},                  // UTF-8 text
    };
    for (const auto &c : cases) EXPECT_EQ(c.hash, hashOf(c.key)) << "key of " << c.key.size() << " bytes";
}

TEST(ByteHash, StartFinishAndOffset) {
    B_HASHCTX ctx;
    ctx.offset = 77;
    ctx.hash = 5;
    b_hashFcnStart(&ctx);
    EXPECT_EQ(0u, ctx.offset);
    EXPECT_EQ(0u, b_hashFcnFinish(&ctx));
    b_hashFcnEmit(&ctx, 0xFF);
    EXPECT_EQ(1u, ctx.offset);
    EXPECT_EQ(hashNumbers[0xFF * 8], b_hashFcnFinish(&ctx));
    for (int i = 0; i < 7; i++) b_hashFcnEmit(&ctx, 0);
    b_hashFcnEmit(&ctx, 0xFF); // position 8 picks the same entry as position 0
    EXPECT_EQ(9u, ctx.offset);
    EXPECT_EQ(hashNumbers[1] ^ hashNumbers[2] ^ hashNumbers[3] ^ hashNumbers[4] ^ hashNumbers[5] ^
                  hashNumbers[6] ^ hashNumbers[7],
              b_hashFcnFinish(&ctx));
}

// Equal bytes eight positions apart cancel; exchanging bytes between
// positions eight apart keeps the hash.
TEST(ByteHash, XorAlgebraOfPositionsEightApart) {
    EXPECT_EQ(hashOf("abcdefgh"), hashOf("abcdefgh" + std::string(16, 'X')));
    EXPECT_EQ(hashOf(Key("Q\0\0\0\0\0\0\0Q", 9)), hashOf(Key("R\0\0\0\0\0\0\0R", 9)));
    EXPECT_EQ(hashOf("abcdefghijklmnop"), hashOf("ijklmnopabcdefgh"));
    EXPECT_NE(hashOf("ab"), hashOf("ba"));
}

// ---- spread over realistic keys ------------------------------------------------

// The bytes that occur an odd number of times in each position class: two
// keys with the same signature hash alike whatever the table.
std::array<std::bitset<256>, 8> signature(const Key &key) {
    std::array<std::bitset<256>, 8> sig;
    for (size_t i = 0; i < key.size(); i++) sig[i % 8].flip(static_cast<unsigned char>(key[i]));
    return sig;
}

struct Quality {
    size_t keys = 0;
    size_t collisions = 0;  // keys whose full hash an earlier key had
    size_t accidental = 0;  // of those, not explained by the algebra
    double chiLow = 0;      // chi-square over the low 16 bits, in standard deviations
    double chiPrime = 0;    // chi-square over hash mod 65521, in standard deviations
};

double chiDeviation(const std::vector<uint32_t> &counts, size_t keys) {
    const double expected = static_cast<double>(keys) / static_cast<double>(counts.size());
    double chi = 0;
    for (uint32_t n : counts) chi += (n - expected) * (n - expected) / expected;
    const double dof = static_cast<double>(counts.size() - 1);
    return (chi - dof) / std::sqrt(2 * dof);
}

Quality measure(const Table &table, const std::vector<Key> &keys) {
    Quality q;
    q.keys = keys.size();
    std::unordered_map<uint64_t, size_t> first;
    first.reserve(keys.size());
    std::vector<uint32_t> low(1u << 16), prime(65521);
    for (size_t i = 0; i < keys.size(); i++) {
        const uint64_t h = hashWith(table, keys[i]);
        low[h & 0xFFFF]++;
        prime[h % 65521]++;
        auto [it, inserted] = first.emplace(h, i);
        if (inserted) continue;
        q.collisions++;
        if (signature(keys[it->second]) != signature(keys[i])) q.accidental++;
    }
    q.chiLow = chiDeviation(low, keys.size());
    q.chiPrime = chiDeviation(prime, keys.size());
    return q;
}

// A sound table: no accidental collision, and buckets within 40 standard
// deviations of uniform (checked only for key sets without structured
// repeats). Keys that run through all values of a few characters spread with
// more variance than random keys under any XOR table: random tables measured
// up to 16 standard deviations on "key_<n>". A single dead low bit already
// gives several hundred.
constexpr double kMaxDeviation = 40;

bool sound(const Quality &q, bool checkUniform) {
    if (q.accidental != 0) return false;
    return !checkUniform || (std::fabs(q.chiLow) < kMaxDeviation && std::fabs(q.chiPrime) < kMaxDeviation);
}

std::vector<Key> integers(size_t n, int width, bool bigEndian) {
    std::vector<Key> keys;
    for (uint64_t v = 0; v < n; v++) {
        Key k(static_cast<size_t>(width), '\0');
        for (int i = 0; i < width; i++) {
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            k[static_cast<size_t>(i)] = static_cast<char>(v >> shift);
        }
        keys.push_back(k);
    }
    return keys;
}

// Every lower-case word of one to four letters.
std::vector<Key> shortWords() {
    std::vector<Key> keys;
    for (int len = 1; len <= 4; len++) {
        Key k(static_cast<size_t>(len), 'a');
        while (true) {
            keys.push_back(k);
            int i = len - 1;
            while (i >= 0 && k[static_cast<size_t>(i)] == 'z') k[static_cast<size_t>(i--)] = 'a';
            if (i < 0) break;
            k[static_cast<size_t>(i)]++;
        }
    }
    return keys;
}

std::vector<Key> formatted(size_t n, const char *fmt) {
    std::vector<Key> keys;
    char buf[64];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(buf, sizeof(buf), fmt, i);
        keys.emplace_back(buf);
    }
    return keys;
}

// Printable strings of 1 to 32 characters from a fixed seed, without repeats.
std::vector<Key> randomStrings(size_t n) {
    std::mt19937_64 rng(20240601);
    std::set<Key> seen;
    std::vector<Key> keys;
    while (keys.size() < n) {
        Key k(1 + rng() % 32, ' ');
        for (char &c : k) c = static_cast<char>(' ' + rng() % 95);
        if (seen.insert(k).second) keys.push_back(k);
    }
    return keys;
}

// One timestamp a minute for 182 days, as "YYYY-MM-DD HH:MM:SS" text.
std::vector<Key> timestamps() {
    static const int days[] = {31, 29, 31, 30, 31, 30};
    std::vector<Key> keys;
    char buf[64];
    for (int m = 0; m < 6; m++)
        for (int d = 1; d <= days[m]; d++)
            for (int minute = 0; minute < 24 * 60; minute++) {
                std::snprintf(buf, sizeof(buf), "2024-%02d-%02d %02d:%02d:00", m + 1, d, minute / 60, minute % 60);
                keys.emplace_back(buf);
            }
    return keys;
}

// Two-column keys of two 8-byte big-endian integers, each 0..511: the
// columns fall on the same position classes.
std::vector<Key> int64Pairs() {
    const std::vector<Key> ints = integers(512, 8, true);
    std::vector<Key> keys;
    for (const Key &a : ints)
        for (const Key &b : ints) keys.push_back(a + b);
    return keys;
}

struct KeySet {
    const char *name;
    std::vector<Key> keys;
    bool uniform; // expected to spread like random keys
};

std::vector<KeySet> keySets() {
    return {
        {"int32 little-endian 0..2^18", integers(1u << 18, 4, false), true},
        {"int64 big-endian 0..2^18", integers(1u << 18, 8, true), true},
        {"words of 1-4 letters", shortWords(), true},
        {"\"key_<n>\" 0..2^18", formatted(1u << 18, "key_%zu"), true},
        {"random printable 1-32", randomStrings(200000), true},
        {"timestamps a minute apart", timestamps(), false},
        {"int64 pairs 512 x 512", int64Pairs(), false},
    };
}

TEST(ByteHashSpread, RealisticKeys) {
    const Table table(hashNumbers, hashNumbers + B_HASH_NUMBERS_COUNT);
    for (const KeySet &set : keySets()) {
        // The measure runs the same function as the engine.
        for (size_t i = 0; i < set.keys.size(); i += 997)
            ASSERT_EQ(hashOf(set.keys[i]), hashWith(table, set.keys[i]));
        const Quality q = measure(table, set.keys);
        std::printf("byte hash, %-28s keys %7zu  collisions %6zu (%.4f%%, accidental %zu)  "
                    "buckets: low16 %+.2f sd, mod 65521 %+.2f sd\n",
                    set.name, q.keys, q.collisions,
                    100.0 * static_cast<double>(q.collisions) / static_cast<double>(q.keys), q.accidental, q.chiLow,
                    q.chiPrime);
        EXPECT_TRUE(sound(q, set.uniform)) << set.name;
        if (set.uniform) {
            EXPECT_EQ(0u, q.collisions) << set.name;
        }
    }
}

// The measure rejects tables with the typical faults: entries that ignore
// the position, dead low bits, few distinct values.
TEST(ByteHashSpread, BrokenTablesAreRejected) {
    const Table real(hashNumbers, hashNumbers + B_HASH_NUMBERS_COUNT);
    auto derive = [&](auto entry) {
        Table t(real.size());
        for (size_t i = 0; i < t.size(); i++) t[i] = entry(i);
        return t;
    };
    const struct {
        const char *name;
        Table table;
    } broken[] = {
        {"position-blind", derive([&](size_t i) { return real[i & ~size_t{7}]; })},
        {"low 16 bits dead", derive([&](size_t i) { return real[i] & ~uint64_t{0xFFFF}; })},
        {"lowest bit dead", derive([&](size_t i) { return real[i] & ~uint64_t{1}; })},
        {"64 distinct values", derive([&](size_t i) { return real[i % 64]; })},
    };
    const std::vector<Key> ints = integers(1u << 18, 4, false);
    const std::vector<Key> words = shortWords();
    for (const auto &b : broken) {
        EXPECT_FALSE(sound(measure(b.table, ints), true)) << b.name << " on integers";
        EXPECT_FALSE(sound(measure(b.table, words), true)) << b.name << " on words";
    }
}

} // namespace
