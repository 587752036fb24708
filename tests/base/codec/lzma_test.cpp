// lzma_test.cpp - the LZMA coder of stored items: frozen streams of small
// inputs, round trips over many sizes and kinds of data, the window limit,
// context reuse, and the decoder's answers to corrupt streams (built with a
// small range encoder of the test's own).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/containers/buffer.h"
#include "kivtest.h"
#include "base/codec/lzma.h"
#include "psp/psp.h"
#include "psp/psp_varint.h"

namespace {
namespace lzma_test {

using Bytes = std::vector<uint8_t>;

struct Ctx {
    LZMA lzma = nullptr;
    Ctx() { EXPECT_EQ(b_lzmaCreate(&lzma), sOKAY); }
    ~Ctx() { b_lzmaDestroy(lzma); }
};

// A buffer with its own tag, freed with the fixture.
struct Buf {
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_BUFFER b;
    Buf() { b_buffInit(&b, tag); }
    ~Buf() { PSP_FREE_TAG(tag); }
    Bytes bytes() const { return Bytes(b.data.u8, b.data.u8 + b.len); }
};

Bytes compress(LZMA lzma, const Bytes &in) {
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, in.data(), in.size());
    Buf dst;
    EXPECT_EQ(b_lzmaCompress(lzma, &src, &dst.b), sOKAY);
    return dst.bytes();
}

KIV_RETCODE decompress(LZMA lzma, const Bytes &in, Bytes *out) {
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, in.data(), in.size());
    Buf dst;
    KIV_RETCODE rc = b_lzmaDecompress(lzma, &src, &dst.b);
    *out = dst.bytes();
    return rc;
}

std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes fromString(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---- test data ------------------------------------------------------------

enum class Kind { Random, Repetitive, Text, Rows };

Bytes makeData(Kind kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 64);
    switch (kind) {
        case Kind::Random:
            while (out.size() < size) out.push_back(static_cast<uint8_t>(rng()));
            break;
        case Kind::Repetitive: {
            // Short patterns repeated, with the odd changed byte.
            Bytes pat(1 + rng() % 40);
            for (auto &c : pat) c = static_cast<uint8_t>(rng() % 4);
            while (out.size() < size) {
                out.insert(out.end(), pat.begin(), pat.end());
                if (rng() % 16 == 0) out.back() = static_cast<uint8_t>(rng());
                if (rng() % 64 == 0) pat.resize(1 + rng() % 40, static_cast<uint8_t>(rng()));
            }
            break;
        }
        case Kind::Text: {
            static const char *words[] = {"the",     "database", "engine", "stores",    "rows",       "in",
                                          "drawers", "of",       "items",  "and",       "compresses", "each",
                                          "item",    "above",    "a",      "threshold", "while",      "keys",
                                          "index",   "values",   "with",   "trees",     "cursor",     "commit"};
            while (out.size() < size) {
                const std::string w = words[rng() % (sizeof words / sizeof *words)];
                out.insert(out.end(), w.begin(), w.end());
                out.push_back(rng() % 12 == 0 ? '.' : ' ');
            }
            break;
        }
        case Kind::Rows: {
            // Records of a table: counters, small varint-like numbers, short
            // names and a fixed-width status field.
            auto id = static_cast<uint32_t>(rng() % 1000);
            while (out.size() < size) {
                ++id;
                out.push_back(0x80 | static_cast<uint8_t>(id >> 8));
                out.push_back(static_cast<uint8_t>(id));
                out.push_back(static_cast<uint8_t>(rng() % 100));
                const std::string name = "customer-" + std::to_string(rng() % 500);
                out.push_back(static_cast<uint8_t>(name.size()));
                out.insert(out.end(), name.begin(), name.end());
                for (int i = 0; i < 6; ++i) out.push_back(i == 3 ? static_cast<uint8_t>(rng() % 3) : 0);
            }
            break;
        }
    }
    out.resize(size);
    return out;
}

// ---- a minimal range encoder for crafting streams ---------------------------
// Every bit is coded at a fresh probability (1024), which is what the decoder
// uses the first time it reads any given probability.
struct Crafter {
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t cacheSize = 1;
    Bytes out;

    void shift() {
        if (low < 0xFF000000u || low > 0xFFFFFFFFu) {
            const uint8_t carry = static_cast<uint8_t>(low >> 32);
            out.push_back(static_cast<uint8_t>(cache + carry));
            for (uint64_t i = 1; i < cacheSize; ++i) out.push_back(static_cast<uint8_t>(0xFF + carry));
            cacheSize = 1;
            cache = static_cast<uint8_t>(low >> 24);
        } else {
            ++cacheSize;
        }
        low = (low << 8) & 0xFFFFFFFFu;
        range <<= 8;
    }
    void bit(uint32_t b) {
        if (range < (1u << 24)) shift();
        const uint32_t bound = (range >> 11) * 1024;
        if (b) {
            low += bound;
            range -= bound;
        } else {
            range = bound;
        }
    }
    void bits(uint32_t value, int n) {
        while (n-- > 0) bit((value >> n) & 1);
    }
    Bytes finish(uint64_t resultSize) {
        for (int i = 0; i < 5; ++i) shift();
        Bytes s;
        EXPECT_EQ(sOKAY, psp_vintEncodeUIntmax(resultSize, collect, &s));
        s.insert(s.end(), out.begin(), out.end());
        return s;
    }
    static KIV_RETCODE collect(KIV_OUTPUT_CTX ctx, uint32_t byte) {
        static_cast<Bytes *>(ctx)->push_back(static_cast<uint8_t>(byte));
        return sOKAY;
    }
};

// ---- tests ----------------------------------------------------------------

TEST(Lzma, CreateAndDestroy) {
    EXPECT_EQ(b_lzmaCreate(nullptr), eINVNULLARG);
    b_lzmaDestroy(nullptr);
    LZMA lzma = nullptr;
    ASSERT_EQ(b_lzmaCreate(&lzma), sOKAY);
    ASSERT_NE(lzma, nullptr);
    EXPECT_EQ(lzma->props.lc, 3);
    EXPECT_EQ(lzma->props.lp, 0);
    EXPECT_EQ(lzma->props.pb, 2);
    EXPECT_EQ(lzma->lit_len, 6144u);
    b_lzmaDestroy(lzma);
}

TEST(Lzma, EmptyInput) {
    Ctx c;
    const Bytes z = compress(c.lzma, {});
    EXPECT_EQ(hex(z), "000000000000");
    Bytes out{1, 2, 3};
    EXPECT_EQ(decompress(c.lzma, z, &out), sOKAY);
    EXPECT_TRUE(out.empty());
}

// Streams of small fixed inputs, frozen: stored databases hold such streams,
// so any change of the encoder's choices or the model shows here.
TEST(Lzma, GoldenVectors) {
    std::string runOfA(1000, 'a');
    std::string rows;
    for (int i = 0; i < 12; ++i) rows += "row" + std::to_string(i) + ";name=item" + std::to_string(i % 3) + ";q=7|";
    // Two symbols at random: every two-byte key recurs far more often than
    // the match finder's chain walk visits, so this stream freezes where the
    // walk stops.
    std::string twoSymbols;
    uint32_t x = 1;
    for (int i = 0; i < 700; ++i) {
        x = x * 1103515245u + 12345u;
        twoSymbols += ((x >> 16) & 1) != 0 ? 'b' : 'a';
    }
    const struct {
        std::string input;
        const char *stream;
    } cases[] = {
        {"a", "0100307ffc00"},
        {"abracadabra abracadabra", "170030988aaa9a59f511d83eb11558500000"},
        {runOfA, "83680030effbbffea3b0b9a65600"},
        {rows, "807200391bcb512ff125fd2cf7b26a65bcbd400790a68fd9c41a36f9aef8b2c2"
               "caa5de4f82e44231edd396f6816969dbbedff5c3a26b9078c1f79bcd6f596654"
               "2800"},
        {"The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy cat.",
         "59002a1a08a2032566f14b78c5a205ff2ee6d9d2201aad34f8e21de84136fadc"
         "0669bb3ce410342709ebb366e3ed3749f5f7f442ff70509880"},
        {twoSymbols, "823c003098488ad0485bfeaaadf44d14ef274c9552407a4fa9fd1b9587c840a1"
                     "9c0eb9e71fae750ea474737afc0b1dcfa65766d29d8ad05d5402b9eaadd65141"
                     "5d50c939f995e7b9a1588e9ffaabc02bee5bfc11f489af7a877c6a58304bd441"
                     "8111ec7dded6e380580d35b537e96e9d749d4801feb20df35a1529746f360d51"
                     "e18175cc280c9228f336ab57332f0b458ced7dc7f4d454532fae583051939cba"
                     "87ba0bc8e90314af30e93dcb2040"},
    };
    Ctx c;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.input.substr(0, 40));
        const Bytes z = compress(c.lzma, fromString(tc.input));
        EXPECT_EQ(hex(z), tc.stream);
        Bytes out;
        ASSERT_EQ(decompress(c.lzma, z, &out), sOKAY);
        EXPECT_EQ(out, fromString(tc.input));
    }
}

TEST(Lzma, RunOfEqualBytesIsOneLiteralAndRepeats) {
    // One literal, then repeats at distance 0 (the initial repeat distance),
    // with no distance to code: a few bytes of stream for thousands of bytes.
    Ctx c;
    const Bytes z1 = compress(c.lzma, Bytes(1000, 'x'));
    const Bytes z2 = compress(c.lzma, Bytes(4000, 'x'));
    EXPECT_LT(z1.size(), 16u);
    EXPECT_LT(z2.size(), 40u);
    Bytes out;
    ASSERT_EQ(decompress(c.lzma, z1, &out), sOKAY);
    EXPECT_EQ(out, Bytes(1000, 'x'));
}

TEST(Lzma, RoundTripsAcrossSizesAndKinds) {
    Ctx c;
    const size_t sizes[] = {1, 2, 3, 4, 7, 160, 1000, 4096, 16383, 16384, 16385, 40000, 65536, 262144};
    const Kind kinds[] = {Kind::Random, Kind::Repetitive, Kind::Text, Kind::Rows};
    std::mt19937 rng(7);
    uint32_t seed = 1;
    for (Kind kind : kinds) {
        std::vector<size_t> all(std::begin(sizes), std::end(sizes));
        for (int i = 0; i < 6; ++i) all.push_back(rng() % 70000);
        for (size_t size : all) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " size " << size);
            const Bytes in = makeData(kind, size, seed++);
            const Bytes z = compress(c.lzma, in);
            // The varint of the length, then the stream, which starts with 0.
            Bytes lenBytes;
            ASSERT_EQ(sOKAY, psp_vintEncodeUIntmax(size, Crafter::collect, &lenBytes));
            ASSERT_GT(z.size(), lenBytes.size());
            EXPECT_TRUE(std::equal(lenBytes.begin(), lenBytes.end(), z.begin()));
            EXPECT_EQ(z[lenBytes.size()], 0);
            if (kind != Kind::Random && size >= 4096) {
                EXPECT_LT(z.size(), size / 2);
            }
            Bytes out;
            ASSERT_EQ(decompress(c.lzma, z, &out), sOKAY);
            ASSERT_EQ(out, in);
        }
    }
}

TEST(Lzma, LargeRepetitiveInputsCompressAndRoundTrip) {
    // Inputs where every window position shares the current position's first
    // two bytes: 16 MiB of zeros (every match reaches the longest length) and
    // random two-symbol data (thousands of candidates, all short matches).
    // The match finder must keep a bounded cost per position on both; a
    // search without bounds takes minutes here.
    std::mt19937 rng(11);
    Bytes twoSymbols(4u << 20);
    for (auto &b : twoSymbols) b = (rng() & 1) != 0 ? 'b' : 'a';
    const struct {
        const char *what;
        Bytes input;
        size_t maxCompressed;
    } cases[] = {
        // One literal, then about 61,000 repeats of the longest length at
        // distance 0, a fraction of a bit each once the model has adapted.
        {"zeros", Bytes(16u << 20, 0), 4u << 10},
        // One bit of information a byte: a little over an eighth of the input.
        {"two symbols", twoSymbols, twoSymbols.size() * 3 / 16},
    };
    Ctx c;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        const Bytes z = compress(c.lzma, tc.input);
        EXPECT_LT(z.size(), tc.maxCompressed);
        Bytes out;
        ASSERT_EQ(decompress(c.lzma, z, &out), sOKAY);
        ASSERT_EQ(out.size(), tc.input.size());
        EXPECT_TRUE(out == tc.input);
    }
}

TEST(Lzma, PeriodicRunsOfEveryShortPeriodRoundTrip) {
    // A run of period d is coded as matches at distance d - 1, whose copies
    // overlap their own output; the decoder copies them byte by byte, as one
    // fill, or in words, by distance, length and the room left behind the
    // copy. Each run follows random bytes and ends the item, or ends just
    // before its end, or well inside it.
    Ctx c;
    std::mt19937 rng(5);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    std::vector<size_t> runs;
    for (size_t n = 2; n <= 26; ++n) runs.push_back(n);
    for (size_t n : {31u, 32u, 33u, 100u, 272u, 273u, 274u, 275u, 600u}) runs.push_back(n);
    for (size_t period = 1; period <= 20; ++period) {
        for (size_t run : runs) {
            for (size_t after : {0u, 5u, 30u}) {
                SCOPED_TRACE(testing::Message() << "period " << period << " run " << run << " after " << after);
                Bytes in = randomBytes(30);
                const Bytes pattern = randomBytes(period);
                for (size_t i = 0; i < run; ++i) in.push_back(pattern[i % period]);
                const Bytes tail = randomBytes(after);
                in.insert(in.end(), tail.begin(), tail.end());
                Bytes out;
                ASSERT_EQ(decompress(c.lzma, compress(c.lzma, in), &out), sOKAY);
                ASSERT_EQ(out, in);
            }
        }
    }
}

TEST(Lzma, ReusedContextGivesTheSameStreamAsAFreshOne) {
    // The match tables are kept between items; earlier items must leave no
    // trace in the next stream.
    Ctx reused;
    for (uint32_t i = 0; i < 40; ++i) {
        const Kind kind = static_cast<Kind>(i % 4);
        const Bytes in = makeData(kind, i % 5 == 0 ? 20000 : 100 + i * 37, i);
        const Bytes a = compress(reused.lzma, in);
        Ctx fresh;
        EXPECT_EQ(a, compress(fresh.lzma, in)) << "item " << i;
    }
}

TEST(Lzma, ContextReusedByDecompressionsStartsEachItemAfresh) {
    // A reset restores only the literal probabilities the last call changed;
    // any mix of kinds, failures and compressions must still see them all at
    // their initial values.
    std::vector<Bytes> items, streams;
    for (uint32_t i = 0; i < 12; ++i) {
        items.push_back(makeData(static_cast<Kind>(i % 4), i % 3 == 0 ? 20000 : 300 + i * 50, 100 + i));
        Ctx fresh;
        streams.push_back(compress(fresh.lzma, items.back()));
    }
    Ctx reused;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " item " << i);
            Bytes out;
            ASSERT_EQ(decompress(reused.lzma, streams[i], &out), sOKAY);
            EXPECT_EQ(out, items[i]);
            if (i % 4 == 1) {
                const Bytes cut(streams[i].begin(), streams[i].begin() + static_cast<long>(streams[i].size() / 2));
                EXPECT_EQ(decompress(reused.lzma, cut, &out), eDBCORRUPTED);
            }
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(compress(reused.lzma, items[i]), streams[i]) << "item " << i;
        Bytes out;
        ASSERT_EQ(decompress(reused.lzma, streams[(i + 5) % items.size()], &out), sOKAY);
        EXPECT_EQ(out, items[(i + 5) % items.size()]);
    }
}

TEST(Lzma, MatchTablesRestartWhenPositionsRunOut) {
    // Kept tables number positions across items; near the end of the 32-bit
    // range they are cleared and numbering restarts, with the same streams.
    Ctx reused;
    const Bytes first = makeData(Kind::Text, 5000, 1);
    const Bytes second = makeData(Kind::Text, 5000, 2);
    compress(reused.lzma, first);
    ASSERT_NE(reused.lzma->dict, nullptr);
    reused.lzma->dict->end = 0xFFFFC000u;
    const Bytes a = compress(reused.lzma, second);
    EXPECT_LT(reused.lzma->dict->base, 0xFFFFC000u);
    Ctx fresh;
    EXPECT_EQ(a, compress(fresh.lzma, second));
}

TEST(Lzma, MatchesStayInsideTheWindow) {
    // A random block repeated right after itself: a block inside the window
    // costs almost nothing the second time, one longer than the window is
    // coded again in full.
    Ctx c;
    for (size_t block : {8000u, 20000u}) {
        Bytes in = makeData(Kind::Random, block, 99);
        in.insert(in.end(), in.begin(), in.end());
        const Bytes z = compress(c.lzma, in);
        if (block < LZMA_DICT_SIZE)
            EXPECT_LT(z.size(), block + block / 16);
        else
            EXPECT_GT(z.size(), 2 * block - block / 16);
        Bytes out;
        ASSERT_EQ(decompress(c.lzma, z, &out), sOKAY);
        EXPECT_EQ(out, in);
    }
}

TEST(Lzma, AppendsAndReadsAtTheBufferPositions) {
    Ctx c;
    const Bytes in = makeData(Kind::Text, 3000, 5);
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, in.data(), in.size());
    Buf dst;
    ASSERT_EQ(b_buffEmitString(&dst.b, "HDR"), sOKAY);
    ASSERT_EQ(b_lzmaCompress(c.lzma, &src, &dst.b), sOKAY);
    Bytes framed = dst.bytes();
    ASSERT_EQ(std::string(framed.begin(), framed.begin() + 3), "HDR");
    EXPECT_EQ(Bytes(framed.begin() + 3, framed.end()), compress(c.lzma, in));
    // Padding after the stream is ignored; reading starts at src's position.
    framed.insert(framed.end(), 13, 0xA5);
    KIV_BUFFER zsrc;
    b_buffInit(&zsrc, nullptr);
    b_buffSetStatic(&zsrc, framed.data(), framed.size());
    zsrc.pos = 3;
    Buf out;
    ASSERT_EQ(b_buffEmitString(&out.b, "old contents"), sOKAY);
    ASSERT_EQ(b_lzmaDecompress(c.lzma, &zsrc, &out.b), sOKAY);
    EXPECT_EQ(out.bytes(), in);
    EXPECT_EQ(zsrc.pos, 3u);
}

TEST(Lzma, DecoderAcceptsShortRepeat) {
    // Literal 'a', then a short repeat (one byte at distance 0): "aa".
    Crafter cr;
    cr.bit(0);
    cr.bits('a', 8);
    cr.bits(0b1100, 4); // is_match 1, rep 1, rep0 0, rep0_long 0
    Ctx c;
    Bytes out;
    ASSERT_EQ(decompress(c.lzma, cr.finish(2), &out), sOKAY);
    EXPECT_EQ(out, fromString("aa"));
}

TEST(Lzma, CorruptStreams) {
    const Bytes text = fromString("hello hello hello, this stream is cut short somewhere hello hello");
    Ctx c;
    const Bytes good = compress(c.lzma, text);
    // Items of 16 KiB and more take the decoder's other form of its trees.
    const Bytes longGood = compress(c.lzma, makeData(Kind::Text, 40000, 7));

    // Literal 'a' then a match at distance 3 from position 1.
    Crafter farMatch;
    farMatch.bit(0);
    farMatch.bits('a', 8);
    farMatch.bits(0b10, 2);   // is_match 1, rep 0
    farMatch.bits(0b0000, 4); // choice 0, length 2
    farMatch.bits(3, 6);      // slot 3: distance 3
    // A long repeat at the very first position (distance 0 reaches before it).
    Crafter repAtStart;
    repAtStart.bits(0b1101, 4); // is_match 1, rep 1, rep0 0, rep0_long 1
    repAtStart.bits(0b0000, 4);
    // Literal, then a repeat of 273 bytes where only 2 remain.
    Crafter longCopy;
    longCopy.bit(0);
    longCopy.bits('a', 8);
    longCopy.bits(0b1101, 4);
    longCopy.bits(0b11, 2); // choice 1, choice2 1
    longCopy.bits(255, 8);  // length 273

    Bytes huge;
    ASSERT_EQ(sOKAY, psp_vintEncodeUIntmax(uint64_t{LZMA_MAX_ITEM_SIZE} + 1, Crafter::collect, &huge));
    huge.insert(huge.end(), 16, 0);

    const struct {
        const char *what;
        Bytes stream;
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"truncated long item", Bytes(longGood.begin(), longGood.begin() + static_cast<long>(longGood.size() / 2))},
        {"length only", Bytes(good.begin(), good.begin() + 1)},
        {"distance before output", Crafter(farMatch).finish(10)},
        {"distance before output, long item", Crafter(farMatch).finish(1u << 15)},
        {"repeat at start", Crafter(repAtStart).finish(10)},
        {"repeat at start, long item", Crafter(repAtStart).finish(1u << 15)},
        {"copy past the recorded length", longCopy.finish(3)},
        {"recorded length too large", huge},
        {"bad varint", Bytes{0xFF, 0, 0, 0, 0, 0}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        KIV_BUFFER src;
        b_buffInit(&src, nullptr);
        b_buffSetStatic(&src, tc.stream.data(), tc.stream.size());
        Buf dst;
        ASSERT_EQ(b_buffEmitString(&dst.b, "keep"), sOKAY);
        EXPECT_EQ(b_lzmaDecompress(c.lzma, &src, &dst.b), eDBCORRUPTED);
        EXPECT_EQ(dst.b.len, 4u);
    }
    // An empty source is reported as such.
    Bytes out;
    EXPECT_EQ(decompress(c.lzma, {}, &out), sNOTFOUND);
    // The context still works after every failure.
    ASSERT_EQ(decompress(c.lzma, good, &out), sOKAY);
    EXPECT_EQ(out, text);
}

TEST(Lzma, OversizedInputIsRefused) {
    Ctx c;
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    static const uint8_t one = 0;
    b_buffSetStatic(&src, &one, 1);
    src.len = size_t{LZMA_MAX_ITEM_SIZE} + 1; // never read: refused first
    Buf dst;
    EXPECT_EQ(b_lzmaCompress(c.lzma, &src, &dst.b), eRANGE);
    EXPECT_EQ(dst.b.len, 0u);
}

} // namespace lzma_test
} // namespace
