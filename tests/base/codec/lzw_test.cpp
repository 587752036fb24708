// lzw_test.cpp - the LZW byte-stream coder: frozen streams, the structure of
// a long stream (widenings at the documented codes, resets at the last one),
// round trips in one chunk and in one-byte chunks, the callback protocol, the
// decoder's refusals of streams built code by code, mutated streams, and the
// whole-block forms under allocation failure.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "kivtest.h"
#include "base/codec/lzw.h"
#include "psp/psp.h"

namespace {
namespace lzw_test {

using Bytes = std::vector<uint8_t>;

// What the coder sent to its callback. failAt: the LZBYTE call (1-based)
// that fails with eBADWRITE; failOp: an operation that fails whenever sent.
struct Sink {
    Bytes bytes;
    int begins = 0, ends = 0;
    bool byteAfterEnd = false;
    uint64_t failAt = 0;
    int failOp = -1;
    uint64_t calls = 0;
};

KIV_RETCODE sinkFcn(void *userData, LZOPERATION op, uint8_t byte) {
    auto *s = static_cast<Sink *>(userData);
    if (static_cast<int>(op) == s->failOp) return eBADWRITE;
    switch (op) {
        case LZBEGIN:
            ++s->begins;
            break;
        case LZEND:
            ++s->ends;
            break;
        case LZBYTE:
            if (s->ends > 0) s->byteAfterEnd = true;
            if (++s->calls == s->failAt) return eBADWRITE;
            s->bytes.push_back(byte);
            break;
    }
    return sOKAY;
}

// Runs one context over `in` in chunks of `chunk` bytes (0: one chunk).
struct CoderRun {
    Sink sink;
    KIV_RETCODE chunkRc = sOKAY;
    KIV_RETCODE finishRc = sOKAY;
};

CoderRun runCoder(bool compress, const Bytes &in, size_t chunk = 0) {
    CoderRun r;
    LZCTX ctx = nullptr;
    EXPECT_EQ(sOKAY, b_lzStart(&r.sink, sinkFcn, &ctx));
    if (ctx == nullptr) return r;
    const size_t step = chunk == 0 ? (in.empty() ? 1 : in.size()) : chunk;
    for (size_t at = 0; at < in.size() && r.chunkRc == sOKAY; at += step) {
        const uint32_t n = static_cast<uint32_t>(std::min(step, in.size() - at));
        r.chunkRc = compress ? b_lzCompressChunk(ctx, in.data() + at, n) : b_lzDecompressChunk(ctx, in.data() + at, n);
    }
    r.finishRc = b_lzFinish(ctx);
    EXPECT_EQ(1, r.sink.begins);
    EXPECT_EQ(1, r.sink.ends);
    EXPECT_FALSE(r.sink.byteAfterEnd);
    return r;
}

Bytes compress(const Bytes &in, size_t chunk = 0) {
    CoderRun r = runCoder(true, in, chunk);
    EXPECT_EQ(sOKAY, r.chunkRc);
    EXPECT_EQ(sOKAY, r.finishRc);
    return r.sink.bytes;
}

// The decoder's result: its code (first failure, else finish) and the bytes.
KIV_RETCODE decompress(const Bytes &in, Bytes *out, size_t chunk = 0) {
    CoderRun r = runCoder(false, in, chunk);
    *out = r.sink.bytes;
    return r.chunkRc != sOKAY ? r.chunkRc : r.finishRc;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Packs codes of the given widths most significant bit first, the last byte
// padded with zero bits: a stream built by hand.
class BitWriter {
  public:
    void put(uint32_t code, uint32_t bits) {
        for (uint32_t i = bits; i-- > 0;) {
            acc_ = static_cast<uint8_t>((uint32_t{acc_} << 1) | ((code >> i) & 1u));
            if (++n_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    Bytes bytes() const {
        Bytes b = out_;
        if (n_ > 0) b.push_back(static_cast<uint8_t>(uint32_t{acc_} << (8 - n_)));
        return b;
    }

  private:
    Bytes out_;
    uint8_t acc_ = 0;
    uint32_t n_ = 0;
};

// 64-bit FNV-1a, to freeze long streams by length and hash.
uint64_t fnv(const Bytes &b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t c : b) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// 400,000 bytes of words and numbers: many distinct strings, so the
// dictionary fills and resets several times. The generator is a plain 64-bit
// LCG, so that a reference coder outside the test can rebuild the input.
Bytes manyStrings() {
    uint64_t x = 20240611;
    auto next = [&x](uint32_t n) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33) % n;
    };
    static const char *words[] = {"alpha", "beta", "gamma", "delta", "rho", "sigma", "tau", "omega", "kiv", "lzw"};
    Bytes out;
    while (out.size() < 400000) {
        const std::string w = words[next(10)];
        out.insert(out.end(), w.begin(), w.end());
        const std::string num = std::to_string(next(100000));
        out.insert(out.end(), num.begin(), num.end());
        out.push_back(static_cast<uint8_t>(" ,;\n"[next(4)]));
    }
    out.resize(400000);
    return out;
}

// Reads a stream the way the format defines it and records, for each width
// or reset code, how many codes the decoder's dictionary held at that point.
struct StreamShape {
    std::vector<uint32_t> widenAt; // decoder's next code when 256 arrived
    std::vector<uint32_t> resetAt; // decoder's next code when 257 arrived
    uint64_t dataCodes = 0;
};

StreamShape shapeOf(const Bytes &z) {
    StreamShape s;
    uint32_t width = 9, next = 258, acc = 0, have = 0;
    bool plain = true;
    for (uint8_t byte : z) {
        for (uint32_t i = 8; i-- > 0;) {
            acc = (acc << 1) | ((uint32_t{byte} >> i) & 1u);
            if (++have < width) continue;
            const uint32_t code = acc;
            acc = have = 0;
            if (plain) {
                plain = false;
                ++s.dataCodes;
            } else if (code == 256) {
                s.widenAt.push_back(next);
                ++width;
            } else if (code == 257) {
                s.resetAt.push_back(next);
                width = 9;
                next = 258;
                plain = true;
            } else {
                ++next;
                ++s.dataCodes;
            }
        }
    }
    return s;
}

// ---- frozen streams --------------------------------------------------------

// Embedded files hold these streams: a change here breaks programs built
// with an earlier version. Short streams are given whole, long ones by
// length and FNV-1a hash.
TEST(Lzw, GoldenVectors) {
    struct Case {
        const char *name;
        Bytes in;
        const char *hex;
        size_t size;
        uint64_t hash;
    };
    Bytes everyByte;
    for (int i = 0; i < 256; ++i) everyByte.push_back(static_cast<uint8_t>(i));
    const Case cases[] = {
        {"one byte", text("A"), "20 80", 0, 0},
        {"two bytes", text("AB"), "20 90 80", 0, 0},
        {"classic", text("TOBEORNOTTOBEORTOBEORNOT"), "2A 13 C8 44 52 79 48 9C 4F 2A 40 A0 90 68 5C 16 0F 09", 0, 0},
        {"run", Bytes(40, 'x'), "3C 40 A0 70 48 2C 1A 0F 08 82 00", 0, 0},
        {"every byte value", everyByte, nullptr, 290, 0x81b4205abcbed61full},
        {"400,000 bytes through widenings and resets", manyStrings(), nullptr, 160623, 0x57331973e3bad074ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes z = compress(c.in);
        if (c.hex != nullptr) {
            EXPECT_EQ(c.hex, kivtest::hex(z));
        } else {
            EXPECT_EQ(c.size, z.size());
            EXPECT_EQ(c.hash, fnv(z));
        }
        Bytes back;
        ASSERT_EQ(sOKAY, decompress(z, &back));
        EXPECT_EQ(c.in, back);
    }
}

TEST(Lzw, EmptyInputSendsOnlyBeginAndEnd) {
    for (bool dir : {true, false}) {
        CoderRun r = runCoder(dir, {});
        EXPECT_EQ(sOKAY, r.chunkRc);
        EXPECT_EQ(sOKAY, r.finishRc);
        EXPECT_TRUE(r.sink.bytes.empty());
    }
}

// ---- long streams ----------------------------------------------------------

TEST(Lzw, LongStreamWidensAtEachWidthAndResetsWhenFull) {
    const Bytes in = manyStrings();
    const Bytes z = compress(in);
    ASSERT_LT(z.size(), in.size());
    const StreamShape s = shapeOf(z);
    // Each dictionary fill widens six times, at the last code of each width
    // (the decoder's dictionary is one code behind the coder's), and resets
    // when the 15-bit codes are used up.
    ASSERT_GE(s.resetAt.size(), 2u);
    for (uint32_t at : s.resetAt) EXPECT_EQ(32767u, at);
    const std::vector<uint32_t> widths = {511, 1023, 2047, 4095, 8191, 16383};
    ASSERT_GE(s.widenAt.size(), widths.size() * (s.resetAt.size() + 1) - widths.size());
    for (size_t i = 0; i < s.widenAt.size(); ++i) EXPECT_EQ(widths[i % widths.size()], s.widenAt[i]) << i;

    Bytes back;
    ASSERT_EQ(sOKAY, decompress(z, &back));
    EXPECT_EQ(in, back);
}

TEST(Lzw, OneByteChunksGiveTheSameStreamAndBytes) {
    const Bytes in = manyStrings();
    const Bytes whole = compress(in);
    EXPECT_EQ(whole, compress(in, 1));
    Bytes back;
    ASSERT_EQ(sOKAY, decompress(whole, &back, 1));
    EXPECT_EQ(in, back);
    // Chunks of a size that no code width divides.
    EXPECT_EQ(whole, compress(in, 4097));
    ASSERT_EQ(sOKAY, decompress(whole, &back, 13));
    EXPECT_EQ(in, back);
}

TEST(Lzw, RoundTripsAcrossKindsOfData) {
    std::mt19937 rng(7);
    std::vector<Bytes> inputs = {Bytes(1, 0), Bytes(100000, 0), Bytes(70000, 0xFF)};
    Bytes random(200000);
    for (auto &b : random) b = static_cast<uint8_t>(rng());
    inputs.push_back(random);
    Bytes twoSymbol(150000);
    for (auto &b : twoSymbol) b = (rng() & 1) != 0 ? 'a' : 'b';
    inputs.push_back(twoSymbol);
    for (const Bytes &in : inputs) {
        SCOPED_TRACE(in.size());
        Bytes back;
        ASSERT_EQ(sOKAY, decompress(compress(in), &back));
        EXPECT_EQ(in, back);
    }
}

// ---- callback protocol and arguments -----------------------------------------

// A start that fails stores no context: the caller's variable keeps what it
// held, whether the arguments, the allocation or the begin call failed.
TEST(Lzw, StartRefusesNullsAndPassesOnAFailingBegin) {
    static int marker;
    const LZCTX before = reinterpret_cast<LZCTX>(&marker);
    LZCTX ctx = before;
    EXPECT_EQ(eINVNULLARG, b_lzStart(nullptr, nullptr, &ctx));
    EXPECT_EQ(before, ctx);
    EXPECT_EQ(eINVNULLARG, b_lzStart(nullptr, sinkFcn, nullptr));
    Sink s;
    s.failOp = LZBEGIN;
    EXPECT_EQ(eBADWRITE, b_lzStart(&s, sinkFcn, &ctx));
    EXPECT_EQ(before, ctx);
    Sink quiet;
    kiv::fault::failAllocAt(1);
    const KIV_RETCODE rc = b_lzStart(&quiet, sinkFcn, &ctx);
    kiv::fault::reset();
    EXPECT_EQ(eNOMEMORY, rc);
    EXPECT_EQ(before, ctx);
    EXPECT_EQ(0, quiet.begins) << "nothing is begun without a context";
    EXPECT_EQ(eINVNULLARG, b_lzCompressChunk(nullptr, "a", 1));
    EXPECT_EQ(eINVNULLARG, b_lzDecompressChunk(nullptr, "a", 1));
    EXPECT_EQ(eINVNULLARG, b_lzFinish(nullptr));
}

TEST(Lzw, OneContextServesOneDirection) {
    Sink s;
    LZCTX ctx = nullptr;
    ASSERT_EQ(sOKAY, b_lzStart(&s, sinkFcn, &ctx));
    // An empty first chunk starts nothing.
    EXPECT_EQ(sOKAY, b_lzDecompressChunk(ctx, nullptr, 0));
    EXPECT_EQ(sOKAY, b_lzCompressChunk(ctx, "AB", 2));
    EXPECT_EQ(eINVFCNSEQ, b_lzDecompressChunk(ctx, "\x20\x80", 2));
    EXPECT_EQ(eINVNULLARG, b_lzCompressChunk(ctx, nullptr, 1));
    EXPECT_EQ(sOKAY, b_lzFinish(ctx));
    EXPECT_EQ("20 90 80", kivtest::hex(s.bytes));

    Sink d;
    ASSERT_EQ(sOKAY, b_lzStart(&d, sinkFcn, &ctx));
    EXPECT_EQ(sOKAY, b_lzDecompressChunk(ctx, "\x20\x80", 2));
    EXPECT_EQ(eINVFCNSEQ, b_lzCompressChunk(ctx, "A", 1));
    EXPECT_EQ(sOKAY, b_lzFinish(ctx));
    EXPECT_EQ(text("A"), d.bytes);
}

// The first failing output ends the chunk with its code, and the context
// keeps reporting it: bytes after a lost one would make a broken stream.
TEST(Lzw, FailingOutputStopsAndStays) {
    const Bytes in = manyStrings();
    const Bytes z = compress(in);
    for (bool dir : {true, false}) {
        SCOPED_TRACE(dir ? "compress" : "decompress");
        for (uint64_t at : {uint64_t{1}, uint64_t{2}, uint64_t{5000}}) {
            Sink s;
            s.failAt = at;
            LZCTX ctx = nullptr;
            ASSERT_EQ(sOKAY, b_lzStart(&s, sinkFcn, &ctx));
            const Bytes &src = dir ? in : z;
            EXPECT_EQ(eBADWRITE, dir ? b_lzCompressChunk(ctx, src.data(), static_cast<uint32_t>(src.size()))
                                     : b_lzDecompressChunk(ctx, src.data(), static_cast<uint32_t>(src.size())));
            EXPECT_EQ(at - 1, s.bytes.size());
            EXPECT_EQ(eBADWRITE,
                      dir ? b_lzCompressChunk(ctx, src.data(), 10) : b_lzDecompressChunk(ctx, src.data(), 10));
            EXPECT_EQ(at - 1, s.bytes.size());
            EXPECT_EQ(eBADWRITE, b_lzFinish(ctx));
            EXPECT_EQ(1, s.ends);
        }
    }
    // A failing LZEND is the result of a finish that had nothing else wrong.
    Sink s;
    s.failOp = LZEND;
    LZCTX ctx = nullptr;
    ASSERT_EQ(sOKAY, b_lzStart(&s, sinkFcn, &ctx));
    EXPECT_EQ(sOKAY, b_lzCompressChunk(ctx, "A", 1));
    EXPECT_EQ(eBADWRITE, b_lzFinish(ctx));
    EXPECT_EQ("20 80", kivtest::hex(s.bytes));
}

// ---- corrupt streams ---------------------------------------------------------

TEST(Lzw, DecoderRefusesStreamsThatAreNotOnes) {
    struct Case {
        const char *name;
        Bytes stream;
        size_t goodBytes; // bytes written out before the refusal
    };
    auto build = [](auto fill) {
        BitWriter w;
        fill(w);
        return w.bytes();
    };
    std::vector<Case> cases = {
        {"code above the next code", build([](BitWriter &w) {
             w.put('A', 9);
             w.put(259, 9);
         }),
         1},
        {"first code not a byte", build([](BitWriter &w) { w.put(300, 9); }), 0},
        {"widening before the first byte", build([](BitWriter &w) { w.put(256, 9); }), 0},
        {"reset followed by a code", build([](BitWriter &w) {
             w.put('A', 9);
             w.put(257, 9);
             w.put(258, 9);
         }),
         1},
        {"width above 15", build([](BitWriter &w) {
             w.put('A', 9);
             for (uint32_t bits = 9; bits <= 15; ++bits) w.put(256, bits);
         }),
         1},
        {"dictionary overflow", build([](BitWriter &w) {
             // Widen to 15 bits at once, then define codes without a reset
             // until no 15-bit code is left.
             w.put('A', 9);
             for (uint32_t bits = 9; bits < 15; ++bits) w.put(256, bits);
             for (uint32_t i = 258; i < 32768; ++i) w.put('B', 15);
             w.put('C', 15);
         }),
         1 + (32768 - 258)},
        {"stream cut inside a code", Bytes{0x20}, 0},
        {"padding that is not zero", Bytes{0x20, 0x81}, 1},
        {"a whole byte of the last code missing", build([](BitWriter &w) {
             // Eight codes and a ninth of zero bits, cut to ten bytes: the
             // 81 bits lose their last byte and 8 zero bits of the ninth
             // code are left over.
             for (char c : std::string("ABCDEFGH")) w.put(static_cast<uint32_t>(c), 9);
             w.put(0, 9);
         }),
         8},
    };
    cases.back().stream.resize(10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {size_t{0}, size_t{1}}) {
            Bytes out;
            EXPECT_EQ(eDBCORRUPTED, decompress(c.stream, &out, chunk));
            EXPECT_EQ(c.goodBytes, out.size());
        }
    }
}

// Flipped, cut and spliced streams: every result is the input, other bytes or
// eDBCORRUPTED, never a read or write outside the coder's tables (the
// sanitizer build checks that).
TEST(Lzw, MutatedStreamsFailCleanly) {
    std::mt19937 rng(99);
    const Bytes in = manyStrings();
    const Bytes base = compress(Bytes(in.begin(), in.begin() + 60000));
    int refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Bytes z = base;
        switch (trial % 3) {
            case 0:
                for (int k = 0; k < 1 + trial % 5; ++k) z[rng() % z.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                z.resize(rng() % z.size());
                break;
            case 2: {
                const size_t from = rng() % z.size();
                for (size_t i = from; i < z.size(); ++i) z[i] = static_cast<uint8_t>(rng());
                break;
            }
        }
        Bytes out;
        const KIV_RETCODE rc = decompress(z, &out, trial % 2 == 0 ? 0 : 7);
        ASSERT_TRUE(rc == sOKAY || rc == eDBCORRUPTED) << rc;
        if (rc != sOKAY) ++refused;
    }
    EXPECT_GT(refused, 100);
}

// ---- whole blocks ------------------------------------------------------------

TEST(Lzw, WholeBlockRoundTrip) {
    kivtest::Tag tag;
    const Bytes in = manyStrings();
    void *z = nullptr;
    uint32_t zlen = 0;
    ASSERT_EQ(sOKAY, b_lzCompress(in.data(), static_cast<uint32_t>(in.size()), &z, &zlen, tag));
    EXPECT_EQ(compress(in), Bytes(static_cast<uint8_t *>(z), static_cast<uint8_t *>(z) + zlen));
    void *back = nullptr;
    uint32_t backLen = 0;
    ASSERT_EQ(sOKAY, b_lzDecompress(z, zlen, &back, &backLen, tag));
    EXPECT_EQ(in, Bytes(static_cast<uint8_t *>(back), static_cast<uint8_t *>(back) + backLen));

    // Nothing in, nothing out.
    void *none = &none;
    uint32_t noneLen = 7;
    EXPECT_EQ(sOKAY, b_lzCompress(nullptr, 0, &none, &noneLen, tag));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0u, noneLen);

    EXPECT_EQ(eINVNULLARG, b_lzCompress(nullptr, 1, &none, &noneLen, tag));
    EXPECT_EQ(eINVNULLARG, b_lzDecompress(z, zlen, nullptr, &noneLen, tag));
    EXPECT_EQ(eINVNULLARG, b_lzDecompress(z, zlen, &none, &noneLen, nullptr));

    // A corrupt block leaves nothing behind.
    PSP_TAG_MEM_INFO before{}, after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &before));
    EXPECT_EQ(eDBCORRUPTED, b_lzDecompress(z, zlen - zlen / 3, &none, &noneLen, tag));
    EXPECT_EQ(nullptr, none);
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(tag, &after));
    EXPECT_EQ(before.used.current, after.used.current);
}

// Every allocation of the whole-block forms (the context, the decoder's
// stack, the output block) fails in turn: a code or the tag's unwind comes
// back and nothing stays allocated.
kivtest::FaultCase blockCase(bool compressIt) {
    kivtest::FaultCase c;
    c.name = compressIt ? "LzwCompressBlock" : "LzwDecompressBlock";
    c.unwindVariant = true;
    c.make = [compressIt](PSP_UNWIND_TARGET *target) {
        struct Fixture {
            PSP_MEMTAG tag = nullptr;
            Bytes in;
            void *out = nullptr;
            uint32_t outLen = 0;
            ~Fixture() { psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__); }
        };
        auto f = std::make_shared<Fixture>();
        f->tag = psp_createTagEx(target, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        // Long enough for several output steps, and a run whose strings
        // (up to 282 bytes) outgrow the first 256 bytes of the stack.
        Bytes plain = manyStrings();
        plain.resize(3000);
        plain.insert(plain.end(), 40000, 'z');
        f->in = compressIt ? plain : compress(plain);
        return kivtest::FaultSubject{[f, compressIt] {
                                         return compressIt
                                                    ? b_lzCompress(f->in.data(), static_cast<uint32_t>(f->in.size()),
                                                                   &f->out, &f->outLen, f->tag)
                                                    : b_lzDecompress(f->in.data(), static_cast<uint32_t>(f->in.size()),
                                                                     &f->out, &f->outLen, f->tag);
                                     },
                                     [f] {
                                         return f->out == nullptr
                                                    ? std::string("none")
                                                    : std::to_string(f->outLen) + ":" +
                                                          kivtest::hex(static_cast<uint8_t *>(f->out), f->outLen);
                                     },
                                     {f->tag, PSP_TAG_GLOBAL},
                                     f};
    };
    return c;
}

TEST(LzwFaults, CompressBlock) { kivtest::runFaultLoop(blockCase(true)); }
TEST(LzwFaults, DecompressBlock) { kivtest::runFaultLoop(blockCase(false)); }

} // namespace lzw_test
} // namespace
