// bytehash_test.cpp - the byte hash: the frozen table (its fixed entries,
// distinctness, the recipe that drew the rest), golden codes, the codes of
// strings of at most eight bytes (still the plain XOR of table entries),
// blocks of eight bytes that count differently, and the spread of codes over
// realistic key families measured against a random 64-bit function.
//
// The spread test counts, per key family, the distinct codes and the
// collisions among the few bits a hash index files keys by (the top bits, as
// it reverses the code, and the low bits for good measure). A random function
// gives an expected count and a standard deviation for each; the bound is the
// expectation plus six deviations. The same measure rejects the old plain XOR
// and deliberately broken functions, so its bounds have teeth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/util/utils.h"

namespace {

using Key = std::string;
using HashFn = std::function<uint64_t(const Key &)>;

uint64_t hashOf(const Key &key) {
    B_HASHCTX ctx;
    b_hashFcnStart(&ctx);
    for (char c : key) b_hashFcnEmit(&ctx, static_cast<uint8_t>(c));
    return b_hashFcnFinish(&ctx);
}

// The XOR of one table entry per byte by its position modulo 8: the code of
// every string of at most eight bytes, and once the code of every string.
uint64_t plainXor(const Key &key) {
    uint64_t h = 0;
    for (size_t i = 0; i < key.size(); i++) h ^= hashNumbers[(i % 8) + static_cast<unsigned char>(key[i]) * 8];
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

// Codes of strings of at most eight bytes, frozen before longer strings were
// mixed: they stay the plain XOR.
TEST(ByteHash, ShortStringsKeepTheirCodes) {
    const struct {
        Key key;
        uint64_t hash;
    } cases[] = {
        {"", 0},
        {Key(1, '\0'), 0x9A93CC4203A11319u},
        {"a", 0xB3BB3B55DD490C42u},
        {Key("\x15\xcd\x5b\x07", 4), 0x0D318B2D3D00739Du},         // 123456789, 4 bytes little-endian
        {Key("\0\0\0\0\x07\x5b\xcd\x15", 8), 0xDC9599D422E175DCu}, // 123456789, 8 bytes big-endian
    };
    for (const auto &c : cases) EXPECT_EQ(c.hash, hashOf(c.key)) << "key of " << c.key.size() << " bytes";
    std::mt19937_64 rng(8);
    for (int i = 0; i < 2000; i++) {
        Key k(static_cast<size_t>(rng() % 9), '\0');
        for (char &c : k) c = static_cast<char>(rng());
        ASSERT_EQ(plainXor(k), hashOf(k)) << "key of " << k.size() << " bytes";
    }
}

// Codes of longer strings, which hash indexes store: these must never change.
TEST(ByteHash, GoldenValues) {
    std::string all;
    for (int i = 0; i < 256; i++) all += static_cast<char>(i);
    const struct {
        Key key;
        uint64_t hash;
    } cases[] = {
        {Key(9, '\0'), 0x080E12A3EC4C0316u},
        {"hello world", 0x51EFC4B04EA84DDEu},
        {"na\xc3\xafve caf\xc3\xa9", 0x806120D1D570BDD2u},                      // UTF-8 text, 12 bytes
        {Key("\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x02", 16), 0x33139F433533ACE7u}, // int64 columns 1, 2 big-endian
        {Key("\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\x01", 16), 0x5312897DC4A3D233u}, // and 2, 1
        {"2024-02-29 23:59:00", 0x8A19FC979D2B3EEAu},
        {"The quick brown fox jumps over the lazy dog", 0x9D3EDACE6C1D2C83u},
        {all, 0x1E51DD20611AFCC9u},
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
    // Finishing reads the state only: the hash goes on, here into a second
    // block, and equals the hash of all bytes fed at once.
    const Key key = "\xFF"
                    "bcdefghijklmnopq";
    for (size_t i = 1; i < key.size(); i++) {
        const uint64_t before = b_hashFcnFinish(&ctx);
        EXPECT_EQ(before, b_hashFcnFinish(&ctx));
        b_hashFcnEmit(&ctx, static_cast<uint8_t>(key[i]));
    }
    EXPECT_EQ(key.size(), ctx.offset);
    EXPECT_EQ(hashOf(key), b_hashFcnFinish(&ctx));
}

// What the plain XOR got wrong: bytes in different blocks of eight cancelled
// or traded places unseen.
TEST(ByteHash, BlocksCountDifferently) {
    EXPECT_NE(hashOf("abcdefgh"), hashOf("abcdefgh" + std::string(16, 'X')));
    EXPECT_NE(hashOf(Key("Q\0\0\0\0\0\0\0Q", 9)), hashOf(Key("R\0\0\0\0\0\0\0R", 9)));
    EXPECT_NE(hashOf("abcdefghijklmnop"), hashOf("ijklmnopabcdefgh"));
    EXPECT_NE(hashOf("ab"), hashOf("ba"));
    // So do blocks 64 apart, where a rotation of the hash by an odd count
    // before each block would repeat itself.
    Key far(8 * 65, 'x');
    Key swapped = far;
    far[0] = swapped[8 * 64] = 'A';
    far[8 * 64] = swapped[0] = 'B';
    EXPECT_NE(hashOf(far), hashOf(swapped));
    // Two int64 columns: (a, a) is no zero, and (a, b) and (b, a) differ.
    std::set<uint64_t> codes;
    for (uint64_t a = 0; a < 64; a++)
        for (uint64_t b = 0; b < 64; b++) {
            Key k(16, '\0');
            for (int i = 0; i < 8; i++) {
                k[static_cast<size_t>(7 - i)] = static_cast<char>(a >> (8 * i));
                k[static_cast<size_t>(15 - i)] = static_cast<char>(b >> (8 * i));
            }
            const uint64_t h = hashOf(k);
            EXPECT_NE(0u, h);
            codes.insert(h);
        }
    EXPECT_EQ(64u * 64u, codes.size());
}

// ---- spread over realistic keys ------------------------------------------------

// Collisions (keys whose bucket an earlier key already took) of n keys
// thrown into m buckets by a random function: expectation and standard
// deviation, from the count of empty buckets.
struct Expected {
    double mean;
    double sd;
};

Expected randomCollisions(double n, double m) {
    const double p1 = std::pow(1 - 1 / m, n), p2 = std::pow(1 - 2 / m, n);
    const double emptyVar = m * (m - 1) * p2 + m * p1 - m * m * p1 * p1;
    return {n - m + m * p1, std::sqrt(std::max(emptyVar, 0.0))};
}

// Six standard deviations: a random function exceeds the bound about once in
// a thousand million checks.
constexpr double kDeviations = 6;

struct Check {
    std::string what;
    size_t collisions;
    Expected expected;
    bool ok() const { return static_cast<double>(collisions) <= expected.mean + kDeviations * expected.sd; }
};

size_t distinctCount(std::vector<uint64_t> v) {
    std::sort(v.begin(), v.end());
    return static_cast<size_t>(std::unique(v.begin(), v.end()) - v.begin());
}

// The checks of one key family: full codes, then the top and the low b bits
// of the first 2^b keys (a hash index of 2^b buckets holding that many keys)
// for b = 10 to 16, and of all keys for 16 and 20 bits.
std::vector<Check> spread(const HashFn &fn, const std::vector<Key> &keys, size_t &distinct) {
    std::vector<uint64_t> codes(keys.size());
    for (size_t i = 0; i < keys.size(); i++) codes[i] = fn(keys[i]);
    distinct = distinctCount(codes);
    std::vector<Check> checks;
    auto add = [&](size_t n, int bits, bool top) {
        std::vector<uint8_t> taken(size_t{1} << bits);
        size_t collisions = 0;
        for (size_t i = 0; i < n; i++) {
            const uint64_t bucket = top ? codes[i] >> (64 - bits) : codes[i] & ((uint64_t{1} << bits) - 1);
            if (taken[bucket]) collisions++;
            taken[bucket] = 1;
        }
        char what[64];
        std::snprintf(what, sizeof what, "%s %d bits of %zu keys", top ? "top" : "low", bits, n);
        checks.push_back({what, collisions, randomCollisions(static_cast<double>(n), std::ldexp(1.0, bits))});
    };
    for (bool top : {true, false}) {
        for (int bits = 10; bits <= 16; bits += 2) add(std::min(keys.size(), size_t{1} << bits), bits, top);
        add(keys.size(), 16, top);
        add(keys.size(), 20, top);
    }
    return checks;
}

// No full collision at all: a random function has one among n keys with
// probability below n^2 / 2^65, under 1e-8 for the families here; and every
// bucket count within its bound.
bool sound(const HashFn &fn, const std::vector<Key> &keys, bool print = false, const char *name = "") {
    size_t distinct = 0;
    const std::vector<Check> checks = spread(fn, keys, distinct);
    bool ok = distinct == keys.size();
    for (const Check &c : checks) ok = ok && c.ok();
    if (print) {
        std::printf("byte hash, %-34s %7zu keys, %7zu distinct codes\n", name, keys.size(), distinct);
        for (const Check &c : checks)
            std::printf("    %-28s collisions %7zu, random %9.1f +- %6.1f%s\n", c.what.c_str(), c.collisions,
                        c.expected.mean, c.expected.sd, c.ok() ? "" : "  TOO MANY");
    }
    return ok;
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

// Two-column keys of two 8-byte integers (a, b), each 0..511.
std::vector<Key> int64Pairs(bool bigEndian) {
    const std::vector<Key> ints = integers(512, 8, bigEndian);
    std::vector<Key> keys;
    for (const Key &a : ints)
        for (const Key &b : ints) keys.push_back(a + b);
    return keys;
}

// Two-column keys (a, a): the plain XOR gave them all the code 0.
std::vector<Key> int64Twins() {
    std::vector<Key> keys;
    for (const Key &a : integers(1u << 18, 8, true)) keys.push_back(a + a);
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

// Words of two to six syllables from a small stock, without repeats: longer
// words, many sharing their beginnings and endings.
std::vector<Key> longWords() {
    static const char *syllables[] = {"ka", "lo",  "mi", "ner", "tas", "pu", "ri",  "sol", "ve",  "dan",
                                      "ge", "hor", "bi", "zu",  "an",  "el", "ing", "ter", "qua", "phe"};
    std::mt19937_64 rng(7);
    std::set<Key> seen;
    std::vector<Key> keys;
    while (keys.size() < 200000) {
        Key k;
        for (uint64_t n = 2 + rng() % 5; n > 0; n--) k += syllables[rng() % 20];
        if (seen.insert(k).second) keys.push_back(k);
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
std::vector<Key> timestampsByMinute() {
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

// 2^18 timestamps a millisecond apart, as ISO 8601 text.
std::vector<Key> timestampsByMillisecond() {
    std::vector<Key> keys;
    char buf[64];
    for (int ms = 0; ms < (1 << 18); ms++) {
        std::snprintf(buf, sizeof(buf), "2024-06-15T%02d:%02d:%02d.%03dZ", ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60, ms % 1000);
        keys.emplace_back(buf);
    }
    return keys;
}

struct Family {
    const char *name;
    std::vector<Key> keys;
};

std::vector<Family> families() {
    return {
        {"int64 pairs (a,b) big-endian", int64Pairs(true)},
        {"int64 pairs (a,b) little-endian", int64Pairs(false)},
        {"int64 pairs (a,a)", int64Twins()},
        {"timestamps a minute apart", timestampsByMinute()},
        {"timestamps a millisecond apart", timestampsByMillisecond()},
        {"int32 little-endian 0..2^18", integers(1u << 18, 4, false)},
        {"int64 big-endian 0..2^18", integers(1u << 18, 8, true)},
        {"\"key_<n>\" 0..2^18", formatted(1u << 18, "key_%zu")},
        {"words of 1-4 letters", shortWords()},
        {"words of 2-6 syllables", longWords()},
        {"random printable 1-32", randomStrings(200000)},
    };
}

TEST(ByteHashSpread, RealisticKeysSpreadLikeRandomCodes) {
    for (const Family &f : families()) EXPECT_TRUE(sound(hashOf, f.keys, true, f.name)) << f.name;
}

// The measure rejects the plain XOR and functions with the typical faults:
// dead bits at either end, few distinct values.
TEST(ByteHashSpread, BrokenFunctionsAreRejected) {
    const std::vector<Key> pairs = int64Pairs(true), times = timestampsByMinute(), words = shortWords();
    EXPECT_FALSE(sound(plainXor, pairs)) << "plain XOR on int64 pairs";
    EXPECT_FALSE(sound(plainXor, times)) << "plain XOR on timestamps";
    const struct {
        const char *name;
        HashFn fn;
    } broken[] = {
        {"top 12 bits dead", [](const Key &k) { return hashOf(k) & ~(uint64_t{0xFFF} << 52); }},
        {"low 12 bits dead", [](const Key &k) { return hashOf(k) & ~uint64_t{0xFFF}; }},
        {"lowest bit dead", [](const Key &k) { return hashOf(k) & ~uint64_t{1}; }},
        {"2^20 distinct values", [](const Key &k) { return hashOf(k) % 1048573 * 0x9E3779B97F4A7C15u; }},
    };
    for (const auto &b : broken) {
        EXPECT_FALSE(sound(b.fn, pairs)) << b.name << " on int64 pairs";
        EXPECT_FALSE(sound(b.fn, words)) << b.name << " on words";
    }
}

} // namespace
