// Prefix varints: the encoding of every range boundary, decoding errors and
// callback failures, the narrowing decoders, canonical form, and zigzag.
#include <cstdint>
#include <random>
#include <vector>

#include "kivtest.h"
#include "psp/psp.h"

namespace {
namespace varint_test {

using Bytes = std::vector<uint8_t>;

// Output callback into a vector; fails with failCode once `failAt` bytes
// have been taken.
struct Sink {
    Bytes bytes;
    size_t failAt = SIZE_MAX;
    KIV_RETCODE failCode = eBADWRITE;
    size_t calls = 0;

    static KIV_RETCODE put(KIV_OUTPUT_CTX ctx, uint32_t unit) {
        auto *s = static_cast<Sink *>(ctx);
        ++s->calls;
        if (s->bytes.size() >= s->failAt) return s->failCode;
        EXPECT_LE(unit, 0xFFu);
        s->bytes.push_back(static_cast<uint8_t>(unit));
        return sOKAY;
    }
};

// Input callback over a list of units; at the end it returns endCode.
struct Source {
    std::vector<uint32_t> units;
    size_t pos = 0;
    KIV_RETCODE endCode = eEOD;

    explicit Source(const Bytes &b) : units(b.begin(), b.end()) {}
    explicit Source(std::vector<uint32_t> u) : units(std::move(u)) {}

    static KIV_RETCODE get(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *s = static_cast<Source *>(ctx);
        if (s->pos == s->units.size()) return s->endCode;
        *unit = s->units[s->pos++];
        return sOKAY;
    }
};

std::string hexOf(const Bytes &b) { return kivtest::hex(b.data(), b.size()); }

Bytes encode(uint64_t v) {
    Sink s;
    EXPECT_EQ(sOKAY, psp_vintEncodeUIntmax(v, &Sink::put, &s));
    return s.bytes;
}

struct Case {
    uint64_t value;
    Bytes bytes;
};

// The first and last value of every length, and a few inside.
const std::vector<Case> kCases = {
    {0, {0x00}},
    {127, {0x7F}},
    {128, {0x80, 0x00}},
    {300, {0x80, 0xAC}},
    {16511, {0xBF, 0xFF}},
    {16512, {0xC0, 0x00, 0x00}},
    {2113663, {0xDF, 0xFF, 0xFF}},
    {2113664, {0xE0, 0x00, 0x00, 0x00}},
    {136331391, {0xE7, 0xFF, 0xFF, 0xFF}},
    {136331392, {0xE8, 0x00, 0x00, 0x00, 0x00}},
    {uint64_t{1} << 32, {0xE8, 0xF7, 0xDF, 0xBF, 0x80}},
    {34496069759ULL, {0xEF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {34496069760ULL, {0xF0, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {8830589091967ULL, {0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {8830589091968ULL, {0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {290305565802623ULL, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {290305565802624ULL, {0xF9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {72347899603730559ULL, {0xF9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {72347899603730560ULL, {0xFA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {UINT64_MAX, {0xFA, 0xFE, 0xFE, 0xF7, 0xF7, 0xF7, 0xDF, 0xBF, 0x7F}},
};

TEST(Varint, BoundaryValuesEncodeToTheirBytesAndBack) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.bytes, encode(c.value));

        Source src(c.bytes);
        src.units.push_back(0x55); // the next field: must stay unread
        uintmax_t v = 0;
        EXPECT_EQ(sOKAY, psp_vintDecodeUIntmax(&Source::get, &src, &v));
        EXPECT_EQ(c.value, v);
        EXPECT_EQ(c.bytes.size(), src.pos);
    }
}

TEST(Varint, EachTableRowDecodesTheRestOfItsEncoding) {
    for (uint32_t i = 0; i < PSP_VINT_MAX_SIZE; ++i) EXPECT_EQ(i + 1, psp_encoder_fcns[i].size);
    // Each row decodes the rest of its own encoding once given the first byte.
    for (const Case &c : kCases) {
        const PSP_ENCODE_INFO &row = psp_encoder_fcns[c.bytes.size() - 1];
        Source src(Bytes(c.bytes.begin() + 1, c.bytes.end()));
        uint64_t v = 0;
        EXPECT_EQ(sOKAY, row.decode_fcn(&Source::get, &src, c.bytes[0], &v));
        EXPECT_EQ(c.value, v);
    }
}

TEST(Varint, InvalidFirstBytesAreRejectedWithoutReadingFurther) {
    for (uint32_t first = 0xFB; first <= 0xFF; ++first) {
        SCOPED_TRACE(first);
        Source src(Bytes{static_cast<uint8_t>(first), 0, 0, 0, 0, 0, 0, 0, 0});
        uintmax_t v = 77;
        EXPECT_EQ(eINVVARINT, psp_vintDecodeUIntmax(&Source::get, &src, &v));
        EXPECT_EQ(1u, src.pos);
        EXPECT_EQ(77u, v);
    }
}

TEST(Varint, UnitsThatAreNoBytesAreRejected) {
    uintmax_t v = 77;
    Source first(std::vector<uint32_t>{0x100});
    EXPECT_EQ(eINVVARINT, psp_vintDecodeUIntmax(&Source::get, &first, &v));
    Source later(std::vector<uint32_t>{0x80, 0x1AC});
    EXPECT_EQ(eINVVARINT, psp_vintDecodeUIntmax(&Source::get, &later, &v));
    EXPECT_EQ(77u, v);
}

TEST(Varint, ReaderFailureIsReturnedAndNothingStored) {
    // Runs out after the first byte of 80 AC; the reader's own code comes back.
    for (KIV_RETCODE code : {eEOD, eTX_NETREAD}) {
        Source src(Bytes{0x80});
        src.endCode = code;
        uintmax_t v = 77;
        EXPECT_EQ(code, psp_vintDecodeUIntmax(&Source::get, &src, &v));
        EXPECT_EQ(77u, v);
    }
    Source empty(Bytes{});
    uintmax_t v = 77;
    EXPECT_EQ(eEOD, psp_vintDecodeUIntmax(&Source::get, &empty, &v));
    EXPECT_EQ(77u, v);
}

TEST(Varint, WriterFailureStopsTheEncoding) {
    for (size_t failAt : {size_t{0}, size_t{1}, size_t{4}}) {
        SCOPED_TRACE(failAt);
        Sink s;
        s.failAt = failAt;
        s.failCode = eTX_NETWRITE;
        EXPECT_EQ(eTX_NETWRITE, psp_vintEncodeUIntmax(UINT64_MAX, &Sink::put, &s));
        EXPECT_EQ(failAt, s.bytes.size());
        EXPECT_EQ(failAt + 1, s.calls); // nothing more offered after the refusal
    }
}

TEST(Varint, NineBytePayloadBeyondTheLargestValueIsRejected) {
    // One above the encoding of 2^64 - 1, and the largest payload of all:
    // adding the bias would wrap to a small value.
    for (const Bytes &b : {Bytes{0xFA, 0xFE, 0xFE, 0xF7, 0xF7, 0xF7, 0xDF, 0xBF, 0x80},
                           Bytes{0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
        Source src(b);
        uintmax_t v = 77;
        EXPECT_EQ(eINVVARINT, psp_vintDecodeUIntmax(&Source::get, &src, &v));
        EXPECT_EQ(77u, v);
    }
}

TEST(Varint, NarrowDecodersCheckTheRange) {
    uint32_t v32 = 7;
    Source max32(encode(UINT32_MAX));
    EXPECT_EQ(sOKAY, psp_vintDecodeUInt32(&Source::get, &max32, &v32));
    EXPECT_EQ(UINT32_MAX, v32);

    Source over32(encode(uint64_t{1} << 32));
    EXPECT_EQ(eRANGE, psp_vintDecodeUInt32(&Source::get, &over32, &v32));
    EXPECT_EQ(UINT32_MAX, v32);

    Source bad(Bytes{0xFC});
    EXPECT_EQ(eINVVARINT, psp_vintDecodeUInt32(&Source::get, &bad, &v32));

    size_t sz = 0;
    Source big(encode(UINT64_MAX));
    EXPECT_EQ(sOKAY, psp_vintDecodeSize_t(&Source::get, &big, &sz));
    EXPECT_EQ(SIZE_MAX, sz);
    Source cut(Bytes{0xC0, 0x00});
    EXPECT_EQ(eEOD, psp_vintDecodeSize_t(&Source::get, &cut, &sz));
}

// Random values of every bit width go through unchanged, and every decodable
// byte sequence is the one encoding of its value (no over-long forms).
TEST(Varint, RoundTripAndCanonicalForm) {
    std::mt19937_64 rng(20240611);
    for (int bits = 0; bits <= 64; ++bits) {
        for (int i = 0; i < 200; ++i) {
            uint64_t v = bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
            Bytes b = encode(v);
            Source src(b);
            uintmax_t back = 0;
            ASSERT_EQ(sOKAY, psp_vintDecodeUIntmax(&Source::get, &src, &back)) << v;
            ASSERT_EQ(v, back);
            ASSERT_EQ(b.size(), src.pos);
        }
    }
    for (int i = 0; i < 100000; ++i) {
        Bytes raw(9);
        for (auto &x : raw) x = static_cast<uint8_t>(rng());
        Source src(raw);
        uintmax_t v = 0;
        if (psp_vintDecodeUIntmax(&Source::get, &src, &v) != sOKAY) continue;
        ASSERT_EQ(Bytes(raw.begin(), raw.begin() + static_cast<long>(src.pos)), encode(v));
    }
}

// Decoding in place agrees with the byte-per-callback decoder on every
// input: the value, the length read, and the error (eEOD where the callback
// would run out), whether the bytes after the encoding are there for a word
// load (more than eight after the first) or not.
TEST(Varint, DecodingInPlaceAgreesWithTheCallbackDecoder) {
    std::vector<Bytes> inputs;
    for (const Case &c : kCases) inputs.push_back(c.bytes);
    for (uint32_t first = 0xFB; first <= 0xFF; ++first) inputs.push_back(Bytes{static_cast<uint8_t>(first)});
    inputs.push_back(Bytes{0xFA, 0xFE, 0xFE, 0xF7, 0xF7, 0xF7, 0xDF, 0xBF, 0x80}); // past 2^64 - 1
    inputs.push_back(Bytes{0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    std::mt19937_64 rng(77);
    for (int i = 0; i < 20000; ++i) {
        Bytes raw(1 + rng() % 9);
        for (auto &x : raw) x = static_cast<uint8_t>(rng());
        inputs.push_back(raw);
    }
    for (const Bytes &enc : inputs) {
        // Cut short, exact, and followed by up to 12 more bytes of all ones
        // (which must not leak into the value).
        for (size_t n = 0; n <= enc.size() + 12; ++n) {
            Bytes in(enc.begin(), enc.begin() + static_cast<long>(std::min(n, enc.size())));
            in.resize(n, 0xFF);
            Source src(in);
            uintmax_t want = 77;
            const KIV_RETCODE wantRc = psp_vintDecodeUIntmax(&Source::get, &src, &want);
            uint64_t got = 77;
            size_t used = 99;
            const KIV_RETCODE rc = psp_vintDecodeBytes(in.data(), in.size(), &got, &used);
            ASSERT_EQ(wantRc, rc) << hexOf(in);
            ASSERT_EQ(want, got) << hexOf(in);
            ASSERT_EQ(rc == sOKAY ? src.pos : 99, used) << hexOf(in);
        }
    }
}

TEST(Varint, Zigzag) {
    const struct {
        int64_t s;
        uint64_t u;
    } cases[] = {
        {0, 0},
        {-1, 1},
        {1, 2},
        {-2, 3},
        {2, 4},
        {-64, 127},
        {64, 128},
        {INT64_MAX, UINT64_MAX - 1},
        {INT64_MIN, UINT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(c.u, psp_vintConvertToUnsigned(c.s));
        EXPECT_EQ(c.s, psp_vintConvertToSigned(c.u));
    }
}

} // namespace varint_test
} // namespace
