// codec_test.cpp - the encoder and decoder objects: exact wire bytes of every
// form, round trips at the limits of each type, range checks, the array group
// form, the bounds a decoder enforces on lengths, counts and gaps (over a byte
// buffer and over a plain reader), and how callback failures and missing bulk
// callbacks are reported.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "codec_fixture.h"
#include "psp/psp.h"

namespace {

using kivtest::Bytes;
using kivtest::hex;

// A plain reader over bytes with no bulk form: the decoder cannot tell how
// much input remains and learns the end only from eEOD.
struct Reader {
    Bytes bytes;
    size_t pos = 0;

    static KIV_RETCODE get(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *r = static_cast<Reader *>(ctx);
        if (r->pos == r->bytes.size()) return eEOD;
        *unit = r->bytes[r->pos++];
        return sOKAY;
    }
};

// A sink that accepts `room` bytes and then fails with eNOMEMORY.
struct LimitedSink {
    Bytes bytes;
    size_t room = 0;

    static KIV_RETCODE put(KIV_OUTPUT_CTX ctx, uint32_t unit) {
        auto *s = static_cast<LimitedSink *>(ctx);
        if (s->bytes.size() == s->room) return eNOMEMORY;
        s->bytes.push_back(static_cast<uint8_t>(unit));
        return sOKAY;
    }
};

class CodecTest : public kivtest::CodecTest {
  protected:
    // Replaces the buffer's contents with a sequence of varints.
    void loadVarints(std::initializer_list<uint64_t> values) {
        b_buffReset(&buf);
        for (uint64_t v : values) ASSERT_EQ(sOKAY, psp_vintEncodeUIntmax(v, b_buffEmitByte, &buf));
    }

    PSP_TAG_MEM_INFO memInfo() const { return kivtest::tagInfo(tag); }
};

// ---- wire forms ---------------------------------------------------------------

TEST_F(CodecTest, EncodesExactWireBytes) {
    struct Case {
        const char *what;
        std::function<KIV_RETCODE(B_ENCODER)> encode;
        const char *bytes;
    };
    static const uint16_t u16s[] = {1, 300};
    static const double doubles[] = {1.0};
    static const int8_t int8s[] = {-1, 1, -128};
    const Case cases[] = {
        {"empty string", [](B_ENCODER e) { return b_encoderEncodeString(e, ""); }, "00"},
        {"string", [](B_ENCODER e) { return b_encoderEncodeString(e, "abc"); }, "03 61 62 63"},
        {"double 1.0", [](B_ENCODER e) { return b_encoderEncodeDouble(e, 1.0); }, "3F F0 00 00 00 00 00 00"},
        {"double -2.5", [](B_ENCODER e) { return b_encoderEncodeDouble(e, -2.5); }, "C0 04 00 00 00 00 00 00"},
        {"float 1.0", [](B_ENCODER e) { return b_encoderEncodeFloat(e, 1.0f); }, "3F 80 00 00"},
        {"float -0.0", [](B_ENCODER e) { return b_encoderEncodeFloat(e, -0.0f); }, "80 00 00 00"},
        {"uint32 300", [](B_ENCODER e) { return b_encoderEncodeUint32(e, 300); }, "80 AC"},
        {"uint8 255", [](B_ENCODER e) { return b_encoderEncodeUint8(e, 255); }, "80 7F"},
        {"slot 2^32", [](B_ENCODER e) { return b_encoderEncodeSlot(e, KIV_SLOT{1} << 32); }, "E8 F7 DF BF 80"},
        {"int8 -1 (zigzag 1)", [](B_ENCODER e) { return b_encoderEncodeInt8(e, -1); }, "01"},
        {"int32 1 (zigzag 2)", [](B_ENCODER e) { return b_encoderEncodeInt32(e, 1); }, "02"},
        {"int16 -32768 (zigzag 65535)", [](B_ENCODER e) { return b_encoderEncodeInt16(e, INT16_MIN); }, "C0 BF 7F"},
        {"int64 min (zigzag 2^64-1)", [](B_ENCODER e) { return b_encoderEncodeInt64(e, INT64_MIN); },
         "FA FE FE F7 F7 F7 DF BF 7F"},
        {"raw bytes", [](B_ENCODER e) { return b_encoderEncodeBytes(e, "\x01\xFF", 2); }, "01 FF"},
        {"bulk bytes", [](B_ENCODER e) { return b_encoderEncodeBytesBulk(e, "\x07\x08", 2); }, "07 08"},
        {"empty array", [](B_ENCODER e) { return b_encoderEncodeInt32Array(e, 0, nullptr); }, "01 00 00"},
        {"uint16 array", [](B_ENCODER e) { return b_encoderEncodeUint16Array(e, 2, u16s); }, "01 02 00 01 80 AC"},
        {"int8 array", [](B_ENCODER e) { return b_encoderEncodeInt8Array(e, 3, int8s); }, "01 03 00 01 02 80 7F"},
        {"double array", [](B_ENCODER e) { return b_encoderEncodeDoubleArray(e, 1, doubles); },
         "01 01 00 3F F0 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        b_encoderReset(enc);
        ASSERT_EQ(sOKAY, c.encode(enc));
        EXPECT_EQ(c.bytes, hex(written()));
    }
}

// Every scalar type at its limits and at zero comes back as it went in, and the
// decoder stops exactly at the end of what was written.
template <class T>
void roundTrip(B_ENCODER enc, B_DECODER dec, KIV_RETCODE (*encode)(B_ENCODER, T), KIV_RETCODE (*decode)(B_DECODER, T *),
               std::initializer_list<T> values) {
    b_encoderReset(enc);
    for (T v : values) ASSERT_EQ(sOKAY, encode(enc, v));
    ASSERT_EQ(sOKAY, b_decoderSeek(dec, 0));
    for (T v : values) {
        T got{};
        ASSERT_EQ(sOKAY, decode(dec, &got));
        if constexpr (std::is_floating_point_v<T>) {
            using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
            EXPECT_EQ(std::bit_cast<Bits>(v), std::bit_cast<Bits>(got));
        } else {
            EXPECT_EQ(v, got);
        }
    }
    T extra{};
    EXPECT_EQ(eEOD, decode(dec, &extra));
}

TEST_F(CodecTest, ScalarsRoundTripAtTheirLimits) {
    using L8 = std::numeric_limits<int8_t>;
    using L16 = std::numeric_limits<int16_t>;
    using L32 = std::numeric_limits<int32_t>;
    using L64 = std::numeric_limits<int64_t>;
    roundTrip<uint8_t>(enc, dec, b_encoderEncodeUint8, b_decoderDecodeUint8, {0, 127, 128, 255});
    roundTrip<uint16_t>(enc, dec, b_encoderEncodeUint16, b_decoderDecodeUint16, {0, 16511, 16512, 65535});
    roundTrip<uint32_t>(enc, dec, b_encoderEncodeUint32, b_decoderDecodeUint32, {0, 2113663, UINT32_MAX});
    roundTrip<uint64_t>(enc, dec, b_encoderEncodeUint64, b_decoderDecodeUint64,
                        {0, 34496069759ULL, 72347899603730560ULL, UINT64_MAX});
    roundTrip<KIV_SLOT>(enc, dec, b_encoderEncodeSlot, b_decoderDecodeSlot, {1, UINT64_MAX});
    roundTrip<int8_t>(enc, dec, b_encoderEncodeInt8, b_decoderDecodeInt8, {0, -1, L8::min(), L8::max()});
    roundTrip<int16_t>(enc, dec, b_encoderEncodeInt16, b_decoderDecodeInt16, {0, -1, L16::min(), L16::max()});
    roundTrip<int32_t>(enc, dec, b_encoderEncodeInt32, b_decoderDecodeInt32, {0, -1, L32::min(), L32::max()});
    roundTrip<int64_t>(enc, dec, b_encoderEncodeInt64, b_decoderDecodeInt64, {0, -1, L64::min(), L64::max()});
    const float fnan = std::bit_cast<float>(0x7FC01234u);
    roundTrip<float>(enc, dec, b_encoderEncodeFloat, b_decoderDecodeFloat,
                     {0.0f, -0.0f, 1.5f, std::numeric_limits<float>::denorm_min(), -INFINITY, fnan});
    const double dnan = std::bit_cast<double>(0xFFF8000000ABCDEFull);
    roundTrip<double>(enc, dec, b_encoderEncodeDouble, b_decoderDecodeDouble,
                      {0.0, -0.0, 0.1, std::numeric_limits<double>::max(), INFINITY, dnan});
}

TEST_F(CodecTest, WideIntegerHelpersMatchTheFixedWidthForms) {
    ASSERT_EQ(sOKAY, encoderEncodeIntmax(enc, -2));
    ASSERT_EQ(sOKAY, encoderEncodeUintmax(enc, 300));
    EXPECT_EQ("03 80 AC", hex(written()));
    intmax_t i = 0;
    uintmax_t u = 0;
    size_t sz = 0;
    ASSERT_EQ(sOKAY, decoderDecodeIntmax(dec, &i));
    EXPECT_EQ(-2, i);
    ASSERT_EQ(sOKAY, decoderDecodeUintmax(dec, &u));
    EXPECT_EQ(300u, u);
    ASSERT_EQ(sOKAY, b_decoderSeek(dec, 1));
    ASSERT_EQ(sOKAY, b_decoderDecodeSize_t(dec, &sz));
    EXPECT_EQ(300u, sz);
}

// Adapts a typed decoder to one signature for a table; the output starts as
// 0x5A so that a decoder that must not store shows it.
template <class T>
std::function<KIV_RETCODE(B_DECODER, int64_t *)> via(KIV_RETCODE (*fn)(B_DECODER, T *)) {
    return [fn](B_DECODER d, int64_t *out) {
        T v = static_cast<T>(0x5A);
        KIV_RETCODE rc = fn(d, &v);
        *out = static_cast<int64_t>(v);
        return rc;
    };
}

// A stored value wider than its destination is corruption; the output keeps
// what it held.
TEST_F(CodecTest, ValuesOutsideTheirTypeAreCorrupt) {
    struct Case {
        const char *what;
        uint64_t stored; // the varint as stored (zigzag form for signed types)
        KIV_RETCODE rc;
        int64_t value; // expected value when rc is sOKAY
        std::function<KIV_RETCODE(B_DECODER, int64_t *)> decode;
    };
    const Case cases[] = {
        {"uint8 255", 255, sOKAY, 255, via(b_decoderDecodeUint8)},
        {"uint8 256", 256, eDBCORRUPTED, 0x5A, via(b_decoderDecodeUint8)},
        {"uint16 65536", 65536, eDBCORRUPTED, 0x5A, via(b_decoderDecodeUint16)},
        {"uint32 2^32", uint64_t{1} << 32, eDBCORRUPTED, 0x5A, via(b_decoderDecodeUint32)},
        {"uint32 2^32-1", UINT32_MAX, sOKAY, UINT32_MAX, via(b_decoderDecodeUint32)},
        {"int8 -128", 255, sOKAY, -128, via(b_decoderDecodeInt8)},
        {"int8 128", 256, eDBCORRUPTED, 0x5A, via(b_decoderDecodeInt8)},
        {"int8 -129", 257, eDBCORRUPTED, 0x5A, via(b_decoderDecodeInt8)},
        {"int16 -32768", 65535, sOKAY, -32768, via(b_decoderDecodeInt16)},
        {"int16 32768", 65536, eDBCORRUPTED, 0x5A, via(b_decoderDecodeInt16)},
        {"int32 min", UINT32_MAX, sOKAY, INT32_MIN, via(b_decoderDecodeInt32)},
        {"int32 2^31", uint64_t{1} << 32, eDBCORRUPTED, 0x5A, via(b_decoderDecodeInt32)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        loadVarints({c.stored});
        int64_t got = 0;
        EXPECT_EQ(c.rc, c.decode(dec, &got));
        EXPECT_EQ(c.value, got);
    }
}

TEST_F(CodecTest, MalformedOrMissingInputIsReported) {
    load({0xFB, 0x00});
    uint64_t v = 7;
    EXPECT_EQ(eINVVARINT, b_decoderDecodeUint64(dec, &v));
    EXPECT_EQ(7u, v);
    load({0x3F, 0xF0, 0x00}); // a double cut short
    double d = 2.0;
    EXPECT_EQ(eEOD, b_decoderDecodeDouble(dec, &d));
    EXPECT_EQ(2.0, d);
}

// ---- arrays -----------------------------------------------------------------

TEST_F(CodecTest, ArraysRoundTripInBothDecodeForms) {
    const int64_t in[] = {INT64_MIN, -1, 0, 1, INT64_MAX};
    ASSERT_EQ(sOKAY, b_encoderEncodeInt64Array(enc, 5, in));
    int64_t *fresh = nullptr;
    ASSERT_EQ(sOKAY, b_decoderDecodeInt64Array(dec, 5, &fresh, tag));
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0, memcmp(in, fresh, sizeof in));
    psp_freeMem(fresh, tag, __FILE__, __LINE__);

    const float fin[] = {1.5f, -0.0f, 3.25f};
    b_encoderReset(enc);
    ASSERT_EQ(sOKAY, b_encoderEncodeFloatArray(enc, 3, fin));
    float fout[3] = {};
    ASSERT_EQ(sOKAY, b_decoderDecodeFloatArrayBuffer(dec, 3, fout));
    EXPECT_EQ(0, memcmp(fin, fout, sizeof fin));
}

// Two groups {count 2, gap 1} and {count 1, gap 0} fill slots 0, 1 and 3.
TEST_F(CodecTest, GroupsFillTheirSlotsAndGapsSkip) {
    loadVarints({2, 2, 1, 10, 20, 1, 0, 40});
    uint32_t into[4] = {7, 7, 7, 7};
    ASSERT_EQ(sOKAY, b_decoderDecodeUint32ArrayBuffer(dec, 4, into));
    EXPECT_EQ((std::vector<uint32_t>{10, 20, 7, 40}), std::vector<uint32_t>(into, into + 4));

    ASSERT_EQ(sOKAY, b_decoderSeek(dec, 0));
    uint32_t *fresh = nullptr;
    ASSERT_EQ(sOKAY, b_decoderDecodeUint32Array(dec, 4, &fresh, tag));
    EXPECT_EQ((std::vector<uint32_t>{10, 20, 0, 40}), std::vector<uint32_t>(fresh, fresh + 4));
    psp_freeMem(fresh, tag, __FILE__, __LINE__);

    // The empty array's form decodes into nothing.
    loadVarints({1, 0, 0});
    uint8_t *none = nullptr;
    ASSERT_EQ(sOKAY, b_decoderDecodeUint8Array(dec, 0, &none, tag));
    psp_freeMem(none, tag, __FILE__, __LINE__);
}

// Group counts, counts and gaps that reach past the array are refused before
// the group's elements are stored; a canary after the array shows nothing is
// written beyond it.
TEST_F(CodecTest, GroupsReachingPastTheArrayAreCorrupt) {
    struct Case {
        const char *what;
        std::initializer_list<uint64_t> varints;
        KIV_RETCODE rc;
        std::vector<uint16_t> after; // the 3 slots and the canary afterwards
    };
    const Case cases[] = {
        {"count beyond size", {1, 4, 0, 1, 2, 3, 4}, eDBCORRUPTED, {9, 9, 9, 9}},
        {"gap beyond size", {1, 2, 2, 1, 2}, eDBCORRUPTED, {9, 9, 9, 9}},
        {"second group beyond", {2, 2, 0, 1, 2, 2, 0, 3, 4}, eDBCORRUPTED, {1, 2, 9, 9}},
        {"gap then count beyond", {2, 1, 1, 1, 2, 0, 3, 4}, eDBCORRUPTED, {1, 9, 9, 9}},
        {"more groups than slots", {4, 1, 0, 1, 1, 0, 2, 1, 0, 3, 0, 0}, eDBCORRUPTED, {9, 9, 9, 9}},
        {"huge group count", {UINT64_MAX}, eDBCORRUPTED, {9, 9, 9, 9}},
        {"huge gap", {1, 1, UINT64_MAX, 1}, eDBCORRUPTED, {9, 9, 9, 9}},
        {"count larger than the input left", {1, 3, 0, 1}, eDBCORRUPTED, {9, 9, 9, 9}},
        {"exactly full", {1, 3, 0, 1, 2, 3}, sOKAY, {1, 2, 3, 9}},
        {"group without its count and gap", {1, 3}, eDBCORRUPTED, {9, 9, 9, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        loadVarints(c.varints);
        uint16_t slots[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.rc, b_decoderDecodeUint16ArrayBuffer(dec, 3, slots));
        EXPECT_EQ(c.after, std::vector<uint16_t>(slots, slots + 4));
    }
}

TEST_F(CodecTest, ElementsNeedTheirBytesStillToCome) {
    // Two doubles claimed, eight bytes left: refused before either is read.
    load({0x01, 0x02, 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    double out[2] = {5.0, 5.0};
    EXPECT_EQ(eDBCORRUPTED, b_decoderDecodeDoubleArrayBuffer(dec, 2, out));
    EXPECT_EQ(5.0, out[0]);
    // A bad element stops the array there.
    loadVarints({1, 3, 0, 2, 256, 4});
    uint8_t bytes[3] = {0, 0, 0};
    EXPECT_EQ(eDBCORRUPTED, b_decoderDecodeUint8ArrayBuffer(dec, 3, bytes));
    EXPECT_EQ(2, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
}

TEST_F(CodecTest, FreshArrayIsFreedWhenDecodingFails) {
    loadVarints({1, 2, 0, 1, uint64_t{1} << 40}); // the second element is too wide
    const uint64_t before = memInfo().used.current;
    int32_t *arr = reinterpret_cast<int32_t *>(uintptr_t{0x1234});
    EXPECT_EQ(eDBCORRUPTED, b_decoderDecodeInt32Array(dec, 2, &arr, tag));
    EXPECT_EQ(reinterpret_cast<int32_t *>(uintptr_t{0x1234}), arr);
    EXPECT_EQ(before, memInfo().used.current);
}

// The same bounds hold over a reader that does not say how much is left.
TEST_F(CodecTest, GroupsAreBoundedOverAPlainReader) {
    Reader r;
    for (uint64_t v : {uint64_t{2}, uint64_t{1}, uint64_t{0}, uint64_t{5}, uint64_t{3}, uint64_t{0}})
        ASSERT_EQ(sOKAY, psp_vintEncodeUIntmax(
                             v,
                             [](KIV_OUTPUT_CTX ctx, uint32_t u) {
                                 static_cast<Reader *>(ctx)->bytes.push_back(static_cast<uint8_t>(u));
                                 return sOKAY;
                             },
                             &r));
    B_DECODER plain = nullptr;
    ASSERT_EQ(sOKAY, b_decoderCreate(Reader::get, nullptr, &r, tag, &plain));
    int16_t slots[3] = {9, 9, 9};
    // Group 1 stores one element; group 2 claims 3 slots where 1 is left.
    EXPECT_EQ(eDBCORRUPTED, b_decoderDecodeInt16ArrayBuffer(plain, 2, slots));
    EXPECT_EQ(-3, slots[0]);
    EXPECT_EQ(9, slots[1]);
    EXPECT_EQ(9, slots[2]);
    b_decoderDestroy(plain);
}

// ---- strings ------------------------------------------------------------------

TEST_F(CodecTest, StringsRoundTrip) {
    for (const std::string &s : {std::string(), std::string("hello"), std::string(20000, 'x')}) {
        SCOPED_TRACE(s.size());
        b_encoderReset(enc);
        ASSERT_EQ(sOKAY, b_encoderEncodeString(enc, s.c_str()));
        char *str = nullptr;
        uint32_t len = 99;
        ASSERT_EQ(sOKAY, b_decoderDecodeString(dec, &str, &len, tag));
        EXPECT_EQ(s.size(), len);
        EXPECT_EQ('\0', str[len]);
        EXPECT_EQ(s, std::string(str));
        psp_freeMem(str, tag, __FILE__, __LINE__);

        std::vector<char> room(s.size() + 1, '#');
        ASSERT_EQ(sOKAY, b_decoderSeek(dec, 0));
        ASSERT_EQ(sOKAY, b_decoderDecodeStringToBuffN(dec, room.data(), static_cast<uint32_t>(room.size()), &len));
        EXPECT_EQ(s.size(), len);
        EXPECT_EQ(s, std::string(room.data()));
    }
}

// A length the input cannot hold is refused before anything is allocated.
TEST_F(CodecTest, StringLongerThanTheInputIsCorrupt) {
    const uint64_t lengths[] = {6, 1000000, UINT32_MAX, uint64_t{1} << 40};
    for (uint64_t n : lengths) {
        SCOPED_TRACE(n);
        b_buffReset(&buf);
        ASSERT_EQ(sOKAY, psp_vintEncodeUIntmax(n, b_buffEmitByte, &buf));
        ASSERT_EQ(sOKAY, b_buffEmitString(&buf, "hello"));
        const uint64_t peak = memInfo().used.max;
        char *str = nullptr;
        uint32_t len = 99;
        EXPECT_EQ(eDBCORRUPTED, b_decoderDecodeString(dec, &str, &len, tag));
        EXPECT_EQ(nullptr, str);
        EXPECT_EQ(99u, len);
        EXPECT_EQ(peak, memInfo().used.max);
    }
}

TEST_F(CodecTest, StringToBufferNeedsRoomForTheTerminator) {
    ASSERT_EQ(sOKAY, b_encoderEncodeString(enc, "abcd"));
    char room[8];
    memset(room, '#', sizeof room);
    uint32_t len = 99;
    EXPECT_EQ(eDBCORRUPTED, b_decoderDecodeStringToBuffN(dec, room, 4, &len));
    EXPECT_EQ(99u, len);
    EXPECT_EQ('#', room[0]);
    EXPECT_EQ(1u, buf.pos); // only the length was read
    ASSERT_EQ(sOKAY, b_decoderSeek(dec, 0));
    ASSERT_EQ(sOKAY, b_decoderDecodeStringToBuffN(dec, room, 5, &len));
    EXPECT_EQ(4u, len);
    EXPECT_STREQ("abcd", room);
    EXPECT_EQ('#', room[5]);
}

// Over a plain reader the length cannot be checked up front: a false length
// runs into the reader's end, and memory taken for it is returned.
TEST_F(CodecTest, StringsOverAPlainReader) {
    auto encoded = [](uint64_t claimed, const std::string &body) {
        Reader r;
        EXPECT_EQ(sOKAY, psp_vintEncodeUIntmax(
                             claimed,
                             [](KIV_OUTPUT_CTX ctx, uint32_t u) {
                                 static_cast<Reader *>(ctx)->bytes.push_back(static_cast<uint8_t>(u));
                                 return sOKAY;
                             },
                             &r));
        r.bytes.insert(r.bytes.end(), body.begin(), body.end());
        return r;
    };
    struct Case {
        uint64_t claimed;
        size_t body;
        KIV_RETCODE rc;
    };
    // The long success comes last: the failures compare the tag's peak use.
    const Case cases[] = {
        {5, 5, sOKAY},
        {10, 3, eEOD},               // cut short, small
        {3000000000u, 100000, eEOD}, // a false length far beyond the bytes
        {uint64_t{1} << 33, 4, eDBCORRUPTED},
        {200000, 200000, sOKAY}, // longer than what is taken on trust
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.claimed);
        std::string body(c.body, 'q');
        Reader r = encoded(c.claimed, body);
        B_DECODER plain = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(Reader::get, nullptr, &r, tag, &plain));
        const PSP_TAG_MEM_INFO before = memInfo();
        char *str = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(c.rc, b_decoderDecodeString(plain, &str, &len, tag));
        if (c.rc == sOKAY) {
            EXPECT_EQ(body, std::string(str, len));
            EXPECT_EQ('\0', str[len]);
            psp_freeMem(str, tag, __FILE__, __LINE__);
        } else {
            EXPECT_EQ(nullptr, str);
            EXPECT_EQ(before.used.current, memInfo().used.current);
            // Nothing near the claimed length was ever taken from the tag.
            EXPECT_LT(memInfo().used.max - before.used.current, c.body + 4096);
        }
        b_decoderDestroy(plain);
    }
}

// ---- objects, callbacks and failures ------------------------------------------

TEST_F(CodecTest, CreationChecksItsArguments) {
    B_ENCODER e = nullptr;
    B_DECODER d = nullptr;
    EXPECT_EQ(eINVNULLARG, b_encoderCreate(nullptr, b_buffEmitBytesBulk, &buf, tag, &e));
    EXPECT_EQ(eINVNULLARG, b_encoderCreate(b_buffEmitByte, nullptr, &buf, tag, nullptr));
    EXPECT_EQ(eINVNULLARG, b_decoderCreate(nullptr, nullptr, &buf, tag, &d));
    EXPECT_EQ(eINVNULLARG, b_decoderCreate(b_buffInputByte, nullptr, &buf, tag, nullptr));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(nullptr, d);
    b_encoderDestroy(nullptr);
    b_decoderDestroy(nullptr);
    EXPECT_EQ(&buf, b_encoderGetCtx(enc));
    EXPECT_EQ(&buf, b_decoderGetCtx(dec));
    EXPECT_EQ(enc->fcn, &b_buffEmitByte);
    EXPECT_EQ(enc->tag, tag);
}

TEST_F(CodecTest, ResetAndSeekWorkOnTheContextBuffer) {
    ASSERT_EQ(sOKAY, b_encoderEncodeUint32(enc, 300));
    ASSERT_EQ(sOKAY, b_encoderEncodeUint32(enc, 5));
    uint32_t v = 0;
    ASSERT_EQ(sOKAY, b_decoderSeek(dec, 2));
    ASSERT_EQ(sOKAY, b_decoderDecodeUint32(dec, &v));
    EXPECT_EQ(5u, v);
    EXPECT_EQ(eEOD, b_decoderSeek(dec, 4));
    b_encoderReset(enc);
    EXPECT_EQ(0u, buf.len);
    EXPECT_EQ(0u, buf.pos);
    ASSERT_EQ(sOKAY, b_encoderEncodeUint32(enc, 1));
    EXPECT_EQ("01", hex(written()));
}

TEST_F(CodecTest, MissingBulkCallbacksAreNotImplemented) {
    B_ENCODER e = nullptr;
    B_DECODER d = nullptr;
    ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, nullptr, &buf, tag, &e));
    ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, nullptr, &buf, tag, &d));
    EXPECT_EQ(eNOTIMPLEMENTED, b_encoderEncodeBytesBulk(e, "ab", 2));
    EXPECT_EQ(0u, buf.len);
    load({1, 2, 3});
    char out[3] = {};
    size_t got = 99;
    EXPECT_EQ(eNOTIMPLEMENTED, b_decoderDecodeBytesBulk(d, 3, out, &got));
    EXPECT_EQ(0u, buf.pos);
    EXPECT_EQ(99u, got);
    b_encoderDestroy(e);
    b_decoderDestroy(d);

    // With the buffer's bulk reader, a short read reports what it delivered.
    uint8_t many[10] = {};
    EXPECT_EQ(eEOD, b_decoderDecodeBytesBulk(dec, 10, many, &got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ("01 02 03", hex(many, 3));
}

// Over the byte buffer the bytes are copied at once, over any other reader
// one by one: both deliver the same bytes, stop at the same place and report
// a short input the same way.
TEST_F(CodecTest, DecodeBytesAgreesOverBufferAndPlainReader) {
    struct Case {
        size_t have;
        size_t want;
        KIV_RETCODE rc;
    };
    const Case cases[] = {{5, 5, sOKAY}, {5, 3, sOKAY}, {3, 5, eEOD}, {0, 2, eEOD}, {4, 0, sOKAY}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.have << " of " << c.want);
        Bytes bytes;
        for (size_t i = 0; i < c.have; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
        b_buffReset(&buf);
        if (c.have != 0) {
            ASSERT_EQ(sOKAY, b_buffEmitBytesBulk(&buf, bytes.data(), bytes.size()));
        }
        Reader r{bytes};
        B_DECODER plain = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(Reader::get, nullptr, &r, tag, &plain));
        uint8_t fromBuf[8] = {};
        uint8_t fromReader[8] = {};
        EXPECT_EQ(c.rc, b_decoderDecodeBytes(dec, fromBuf, c.want));
        EXPECT_EQ(c.rc, b_decoderDecodeBytes(plain, fromReader, c.want));
        const size_t got = std::min(c.have, c.want);
        EXPECT_EQ(got, buf.pos);
        EXPECT_EQ(got, r.pos);
        EXPECT_EQ(hex(bytes.data(), got), hex(fromBuf, got));
        EXPECT_EQ(hex(fromReader, sizeof fromReader), hex(fromBuf, sizeof fromBuf));
        b_decoderDestroy(plain);
    }
}

// A reader that lends its bytes in windows of `window` bytes from fixed
// boundaries, as a read-ahead does: the view ends at the next boundary, and
// until the byte callback has read into a window that one is not in view.
struct LendingReader {
    Bytes bytes;
    size_t window = 1;
    size_t pos = 0;
    size_t inView = 0; // the window the byte callback last read from, plus 1

    static KIV_RETCODE get(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *r = static_cast<LendingReader *>(ctx);
        if (r->pos == r->bytes.size()) return eEOD;
        r->inView = r->pos / r->window + 1;
        *unit = r->bytes[r->pos++];
        return sOKAY;
    }
    static const uint8_t *view(KIV_INPUT_CTX ctx, size_t *avail) {
        auto *r = static_cast<LendingReader *>(ctx);
        *avail = 0;
        if (r->pos == r->bytes.size() || r->pos / r->window + 1 != r->inView) return nullptr;
        *avail = std::min(r->bytes.size(), (r->pos / r->window + 1) * r->window) - r->pos;
        return r->bytes.data() + r->pos;
    }
    static void skip(KIV_INPUT_CTX ctx, size_t n) {
        auto *r = static_cast<LendingReader *>(ctx);
        EXPECT_LE(r->pos + n, r->bytes.size());
        r->pos += n;
    }
};

// Over an input that lends its bytes, varints and byte runs decode as over
// one that does not: the same values, the same errors at the same place,
// wherever the windows' edges cut the encodings.
TEST_F(CodecTest, DecodingFromALentViewAgreesWithTheByteCallback) {
    LimitedSink sink{{}, SIZE_MAX};
    B_ENCODER out = nullptr;
    ASSERT_EQ(sOKAY, b_encoderCreate(LimitedSink::put, nullptr, &sink, tag, &out));
    const uint64_t values[] = {0, 127, 128, 16511, 16512, 2113664, 136331392, uint64_t{1} << 40, UINT64_MAX, 5};
    for (uint64_t v : values) ASSERT_EQ(sOKAY, b_encoderEncodeUint64(out, v));
    ASSERT_EQ(sOKAY, b_encoderEncodeBytes(out, "0123456789abcdef", 16));
    for (uint64_t v : values) ASSERT_EQ(sOKAY, b_encoderEncodeInt64(out, -static_cast<int64_t>(v / 2)));
    b_encoderDestroy(out);
    Bytes stream = sink.bytes;
    stream.push_back(0xFC);                          // an invalid varint
    stream.insert(stream.end(), {0xF9, 0x01, 0x02}); // and one cut short by the end

    // Reads the whole stream: varints, the run, signed varints, then what
    // the two last give; the trace of values and codes is compared.
    const auto trace = [&](B_DECODER d, size_t *pos) {
        std::string t;
        for (size_t i = 0; i < std::size(values); ++i) {
            uint64_t v = 0;
            const KIV_RETCODE rc = b_decoderDecodeUint64(d, &v);
            t += std::to_string(rc) + ":" + std::to_string(v) + " ";
        }
        char run[16] = {};
        const KIV_RETCODE runRc = b_decoderDecodeBytes(d, run, sizeof run);
        t += std::to_string(runRc) + ":" + std::string(run, sizeof run) + " ";
        for (size_t i = 0; i < std::size(values); ++i) {
            int64_t v = 0;
            const KIV_RETCODE rc = b_decoderDecodeInt64(d, &v);
            t += std::to_string(rc) + ":" + std::to_string(v) + " ";
        }
        uint64_t v = 0;
        t += std::to_string(b_decoderDecodeUint64(d, &v)) + " ";
        t += std::to_string(b_decoderDecodeUint64(d, &v)) + " ";
        t += std::to_string(*pos);
        return t;
    };
    Reader plain{stream};
    B_DECODER byByte = nullptr;
    ASSERT_EQ(sOKAY, b_decoderCreate(Reader::get, nullptr, &plain, tag, &byByte));
    const std::string want = trace(byByte, &plain.pos);
    b_decoderDestroy(byByte);
    EXPECT_NE(std::string::npos, want.find(std::to_string(UINT64_MAX))) << want;

    // A byte buffer's decoder reads its bytes in place: the same trace, and
    // the same once the buffer ends inside an encoding or holds no more.
    for (size_t cut : {stream.size(), stream.size() - 1, stream.size() - 3, size_t{0}}) {
        SCOPED_TRACE(cut);
        KIV_BUFFER bytes;
        b_buffInit(&bytes, tag);
        b_buffSetStatic(&bytes, stream.data(), cut);
        B_DECODER inPlace = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &bytes, tag, &inPlace));
        Reader cutPlain{Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut))};
        B_DECODER cutByByte = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(Reader::get, nullptr, &cutPlain, tag, &cutByByte));
        EXPECT_EQ(trace(cutByByte, &cutPlain.pos), trace(inPlace, &bytes.pos));
        b_decoderDestroy(cutByByte);
        b_decoderDestroy(inPlace);
        b_buffTerm(&bytes);
    }

    for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{9}, size_t{13}, size_t{4096}}) {
        SCOPED_TRACE(window);
        LendingReader r{stream, window};
        B_DECODER lent = nullptr;
        ASSERT_EQ(sOKAY, b_decoderCreate(LendingReader::get, nullptr, &r, tag, &lent));
        b_decoderSetView(lent, LendingReader::view, LendingReader::skip);
        EXPECT_EQ(want, trace(lent, &r.pos));
        b_decoderDestroy(lent);
    }
}

// An encoder whose sink takes runs writes a varint in one run: the bytes are
// the ones a byte-only sink gets, at every length's first and last value.
TEST_F(CodecTest, VarintsOverARunSinkMatchAByteOnlySink) {
    static const uint64_t firsts[] = {
        0, 128, 16512, 2113664, 136331392, 34496069760ULL, 8830589091968ULL, 290305565802624ULL, 72347899603730560ULL};
    std::vector<uint64_t> values;
    for (uint64_t f : firsts) {
        values.push_back(f);
        if (f != 0) values.push_back(f - 1);
    }
    values.push_back(UINT64_MAX);
    KIV_BUFFER bytesOnly;
    b_buffInit(&bytesOnly, tag);
    B_ENCODER plain = nullptr;
    ASSERT_EQ(sOKAY, b_encoderCreate(b_buffEmitByte, nullptr, &bytesOnly, tag, &plain));
    for (uint64_t v : values) {
        SCOPED_TRACE(v);
        b_encoderReset(enc);
        b_encoderReset(plain);
        ASSERT_EQ(sOKAY, b_encoderEncodeUint64(enc, v));
        ASSERT_EQ(sOKAY, b_encoderEncodeUint64(plain, v));
        ASSERT_EQ(sOKAY, b_encoderEncodeInt64(enc, static_cast<int64_t>(v)));
        ASSERT_EQ(sOKAY, b_encoderEncodeInt64(plain, static_cast<int64_t>(v)));
        EXPECT_EQ(hex(bytesOnly.data.u8, bytesOnly.len), hex(written()));
        ASSERT_EQ(sOKAY, b_decoderSeek(dec, 0));
        uint64_t back = 0;
        ASSERT_EQ(sOKAY, b_decoderDecodeUint64(dec, &back));
        EXPECT_EQ(v, back);
    }
    b_encoderDestroy(plain);
    b_buffTerm(&bytesOnly);
}

// A failing sink stops the encoder with the sink's code; what was accepted
// before stays written.
TEST_F(CodecTest, SinkFailureStopsTheEncoder) {
    struct Case {
        const char *what;
        std::function<KIV_RETCODE(B_ENCODER)> encode;
        size_t room;
        const char *kept;
    };
    static const uint32_t arr[] = {1, 300, 3};
    const Case cases[] = {
        {"double", [](B_ENCODER e) { return b_encoderEncodeDouble(e, 1.0); }, 3, "3F F0 00"},
        {"string", [](B_ENCODER e) { return b_encoderEncodeString(e, "abc"); }, 2, "03 61"},
        {"varint", [](B_ENCODER e) { return b_encoderEncodeUint32(e, 300); }, 1, "80"},
        {"array", [](B_ENCODER e) { return b_encoderEncodeUint32Array(e, 3, arr); }, 5, "01 03 00 01 80"},
        {"array header", [](B_ENCODER e) { return b_encoderEncodeUint32Array(e, 3, arr); }, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LimitedSink sink;
        sink.room = c.room;
        B_ENCODER e = nullptr;
        ASSERT_EQ(sOKAY, b_encoderCreate(LimitedSink::put, nullptr, &sink, tag, &e));
        EXPECT_EQ(eNOMEMORY, c.encode(e));
        EXPECT_EQ(c.kept, hex(sink.bytes.data(), sink.bytes.size()));
        b_encoderDestroy(e);
    }
}

} // namespace
