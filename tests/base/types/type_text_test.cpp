// type_text_test.cpp - the text, compare and hash operations of the type
// records: the text written for each kind of value, text read back (with its
// range errors), round trips of text through values, the ordering rules
// (NULL pointers, NaN, varbinary lengths, locale collation with and without a
// byte limit) and that equal values hash equal.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "psp/psp_utf8.h"
#include "base/schema/schema.h"
#include "base/types/typeinfo.h"
#include "base/util/utils.h"

namespace {
namespace type_text_test {

// Reaches each type's operations through the record that b_typeGetInfo returns, as a column
// definition would. colType builds the descriptor, blank supplies a zeroed value, and the
// fixture's text, parse and hash wrap tostring, fromstring and hashfcn, while tests call cmp
// directly. The descriptor has to exist first, since both the function pointers and the length,
// decimal or locale settings they are given travel in it. Tests that need decimal or collation
// settings fill in those fields after colType returns.
struct _SCH_TYPE_INFO colType(KIV_TYPE t, uint16_t elems = 0, uint16_t len = 0) {
    struct _SCH_TYPE_INFO ti;
    memset(&ti, 0, sizeof ti);
    ti.type = t;
    ti.elems = elems;
    ti.type_info = b_typeGetInfo(t);
    ti.x.bin.len = len;
    return ti;
}

// Zeroes every byte, so element count, length and pointers start from a known state and a failed
// parse can be checked for leaving no value.
KIV_VALUE blank() {
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    return v;
}

// Sink handed to tostring; ctx must be the std::string that text() passes. Each unit is narrowed
// to one char, so UTF-8 text compares equal only if it arrives byte by byte.
KIV_RETCODE appendUnit(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    static_cast<std::string *>(ctx)->push_back(static_cast<char>(unit));
    return sOKAY;
}

class TypeTextTest : public kivtest::TagTest {
  protected:
    // Returns whatever was written, even when the call is expected to fail with want. The check is
    // an EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a
    // value.
    std::string text(const struct _SCH_TYPE_INFO &ti, const KIV_VALUE &v, uint32_t elem = 0, uint32_t flags = 0,
                     KIV_RETCODE want = sOKAY) {
        std::string out;
        EXPECT_EQ(want, ti.type_info->tostring(&ti, &v, elem, flags, appendUnit, &out));
        return out;
    }
    // Hands the return code back unchecked, so callers can test for success and for eRANGE alike.
    KIV_RETCODE parse(const struct _SCH_TYPE_INFO &ti, KIV_VALUE *v, const char *in, uint32_t elem = 0,
                      uint32_t flags = 0) {
        return ti.type_info->fromstring(&ti, v, elem, flags, tag_, in);
    }
    // Expects hashing to succeed; a test of a failing hash has to call hashfcn itself.
    uint64_t hash(const struct _SCH_TYPE_INFO &ti, const KIV_VALUE &v) {
        B_HASHCTX h;
        b_hashFcnStart(&h);
        EXPECT_EQ(sOKAY, ti.type_info->hashfcn(&ti, &v, &h));
        return b_hashFcnFinish(&h);
    }
};

TEST_F(TypeTextTest, ScalarsWriteTheirText) {
    KIV_VALUE v = blank();
    auto dbl = colType(KIV_DOUBLE);
    v.vt.dv = 0.1;
    // Seventeen significant digits are written, enough for any double to read back as the same
    // value, at the price of the trailing 1.
    EXPECT_EQ("0.10000000000000001", text(dbl, v));
    auto i8 = colType(KIV_INT8);
    v.vt.u64v = 0;
    v.vt.i8v = -5;
    EXPECT_EQ("-5", text(i8, v));
    auto u64 = colType(KIV_UINT64);
    v.vt.u64v = UINT64_MAX;
    EXPECT_EQ("18446744073709551615", text(u64, v));
    EXPECT_EQ("", text(u64, v, 0, 0x80)); // no output
    auto b = colType(KIV_BOOL);
    v.vt.u64v = 0;
    // Only the value 1 is true: 2 is nonzero but still writes "false".
    for (KIV_BOOL_T x : {1, 2, 0}) {
        v.vt.bv = x;
        EXPECT_EQ(x == 1 ? "true" : "false", text(b, v));
    }
    auto bin = colType(KIV_BINARY, 0, 3);
    static const uint8_t bytes[] = {0x0A, 0xFF, 0x01};
    v.vt.pv = bytes;
    v.len = 3;
    EXPECT_EQ("0AFF01", text(bin, v));
    // Flag 0x40 selects Base64 instead of hex: the three bytes 0A FF 01 make exactly four
    // characters, so there is no padding.
    EXPECT_EQ("Cv8B", text(bin, v, 0, 0x40));
    auto chr = colType(KIV_VARCHAR);
    // The length is still 3 from the binary case, yet just the two characters before the
    // terminator are expected in the output.
    v.vt.cv = "hi";
    EXPECT_EQ("hi", text(chr, v));
    EXPECT_EQ("aGk=", text(chr, v, 0, 0x40));
    auto tm = colType(KIV_TIME);
    v.vt.u64v = 0;
    // Time counts ten-thousandths of a second from midnight: 13:05:09 is 47109 seconds, so the
    // value is 471090000 + 12, and the 12 is written as .0012.
    v.vt.tmv = ((13 * 60 + 5) * 60 + 9) * 10000u + 12;
    EXPECT_EQ("13:05:09.0012", text(tm, v));
}

TEST_F(TypeTextTest, ArrayElementsAndTheirRange) {
    auto ti = colType(KIV_INT32, 3);
    KIV_VALUE v = blank();
    // Parsing one element sets up the whole array: the count becomes 3, and element 0, which was
    // given no text, reads as 0.
    ASSERT_EQ(sOKAY, parse(ti, &v, "-42", 1));
    EXPECT_EQ(3u, v.elts);
    EXPECT_EQ(vsOKAY, v.status);
    EXPECT_EQ("0", text(ti, v, 0));
    EXPECT_EQ("-42", text(ti, v, 1));
    // With three elements the valid indexes are 0 to 2, so 3 is the first one refused, both here
    // and when parsing.
    text(ti, v, 3, 0, eRANGE);
    KIV_VALUE w = blank();
    EXPECT_EQ(eRANGE, parse(ti, &w, "1", 3));
    EXPECT_EQ(vsNOVAL, w.status);
}

TEST_F(TypeTextTest, TextIntoValues) {
    struct Case {
        KIV_TYPE type;
        const char *in;
        KIV_RETCODE rc;
        const char *out; // the value written back, when rc is sOKAY
    };
    // Integer cases sit on the edges of their ranges, such as -128 accepted and 128 refused for
    // int8. For float, 1e39 is above the largest value and 1e-40 is below the smallest normal one;
    // both are range errors, not infinity or a rounded result. Binary text needs an even number of
    // hex digits.
    const Case cases[] = {
        {KIV_BOOL, "TRUE", sOKAY, "true"},
        {KIV_BOOL, "False", sOKAY, "false"},
        {KIV_BOOL, "yes", eRANGE, nullptr},
        {KIV_INT8, "128", eRANGE, nullptr},
        {KIV_INT8, "-128", sOKAY, "-128"},
        {KIV_UINT8, "255", sOKAY, "255"},
        {KIV_UINT8, "256", eRANGE, nullptr},
        {KIV_INT16, "-32769", eRANGE, nullptr},
        {KIV_UINT16, "65535", sOKAY, "65535"},
        {KIV_INT32, "2147483648", eRANGE, nullptr},
        {KIV_UINT32, "4294967295", sOKAY, "4294967295"},
        {KIV_UINT32, "4294967296", eRANGE, nullptr},
        {KIV_INT64, "-9223372036854775808", sOKAY, "-9223372036854775808"},
        {KIV_INT64, "9223372036854775808", eRANGE, nullptr},
        {KIV_FLOAT, "1e39", eRANGE, nullptr},
        {KIV_FLOAT, "1e-40", eRANGE, nullptr},
        {KIV_FLOAT, "0.5", sOKAY, "0.5"},
        {KIV_DOUBLE, "1e300", sOKAY, "1.0000000000000001e+300"},
        {KIV_BINARY, "0aFF", sOKAY, "0AFF"},
        {KIV_BINARY, "abc", eRANGE, nullptr},
        {KIV_BINARY, "0g", eRANGE, nullptr},
        {KIV_VARBINARY, "00fe01", sOKAY, "00FE01"},
        {KIV_VARBINARY, "", sOKAY, ""},
        {KIV_CHAR, "h\xC3\xA9", sOKAY, "h\xC3\xA9"},
        {KIV_DATE, "2024-02-29", sOKAY, "2024-02-29"},
        {KIV_TIMESTAMP, "1999-12-31 23:59:59.5000", sOKAY, "1999-12-31 23:59:59.5000"},
        {KIV_UUID, "{00112233-4455-6677-8899-aabbccddeeff}", sOKAY, "{00112233-4455-6677-8899-aabbccddeeff}"},
        {KIV_BCD, "-12.5", sOKAY, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The length 2 goes to every case, but it does not cap varbinary: "00fe01" is accepted as
        // three bytes.
        auto ti = colType(c.type, 0, 2);
        KIV_VALUE v = blank();
        ASSERT_EQ(c.rc, parse(ti, &v, c.in));
        if (c.rc != sOKAY) {
            EXPECT_EQ(vsNOVAL, v.status);
            continue;
        }
        EXPECT_EQ(vsOKAY, v.status);
        EXPECT_EQ(c.type, v.type);
        // The decimal case gives no expected text, so the round trip below is its check.
        if (c.out != nullptr) {
            EXPECT_EQ(c.out, text(ti, v));
        }
        // the text written reads back as an equal value
        std::string again = text(ti, v);
        KIV_VALUE w = blank();
        ASSERT_EQ(sOKAY, parse(ti, &w, again.c_str()));
        EXPECT_EQ(KIV_EQ, ti.type_info->cmp(&ti, 0, &v, &w));
    }
    // Base64 text of varbinary and character values
    auto vb = colType(KIV_VARBINARY);
    KIV_VALUE v = blank();
    ASSERT_EQ(sOKAY, parse(vb, &v, "Cv8B", 0, 0x40));
    EXPECT_EQ(3u, v.len);
    EXPECT_EQ("0AFF01", text(vb, v));
    // Without its padding the text is three characters long, not a multiple of four, and is
    // refused.
    EXPECT_EQ(eRANGE, parse(vb, &v, "Cv8", 0, 0x40));
    auto chr = colType(KIV_CHAR);
    ASSERT_EQ(sOKAY, parse(chr, &v, "aGk=", 0, 0x40));
    EXPECT_STREQ("hi", v.vt.cv);
    // A character value's length includes the terminator: "hi" is 2 + 1.
    EXPECT_EQ(3u, v.len);
    EXPECT_EQ(eRANGE, parse(chr, &v, "aGk", 0, 0x40));
    // varbinary over 65535 bytes
    std::string big(2 * 65536, 'a');
    // Two hex digits make a byte, so this is 65536 bytes, one over the limit.
    EXPECT_EQ(eRANGE, parse(vb, &v, big.c_str()));
}

TEST_F(TypeTextTest, ComparisonRules) {
    KIV_VALUE a = blank(), b = blank();
    auto f = colType(KIV_FLOAT);
    a.vt.fv = std::numeric_limits<float>::quiet_NaN();
    b.vt.fv = 1.0f;
    // NaN sorts above a number and equal to itself. Plain float comparison would answer false each
    // way and give no usable sort order.
    EXPECT_EQ(KIV_GT, f.type_info->cmp(&f, 0, &a, &b));
    EXPECT_EQ(KIV_LT, f.type_info->cmp(&f, 0, &b, &a));
    EXPECT_EQ(KIV_EQ, f.type_info->cmp(&f, 0, &a, &a));
    EXPECT_EQ(KIV_EQ, f.type_info->cmp(&f, 0, nullptr, nullptr));
    EXPECT_EQ(KIV_LT, f.type_info->cmp(&f, 0, nullptr, &b));
    EXPECT_EQ(KIV_GT, f.type_info->cmp(&f, 0, &b, nullptr));

    auto vb = colType(KIV_VARBINARY);
    static const uint8_t x[] = {1, 2, 3}, y[] = {1, 3};
    struct Case {
        const uint8_t *p;
        size_t n;
        const uint8_t *q;
        size_t m;
        KIV_COMPARE r;
    };
    // Bytes decide before length: {1,2,3} is less than {1,3} because 2 < 3, although it is longer.
    // Length counts only when one value is a prefix of the other, and an empty value sorts first.
    for (Case c : {Case{x, 2, x, 3, KIV_LT}, Case{x, 3, y, 2, KIV_LT}, Case{y, 2, x, 3, KIV_GT},
                   Case{x, 0, x, 1, KIV_LT}, Case{x, 3, x, 3, KIV_EQ}}) {
        a.vt.pv = c.p, a.len = c.n;
        b.vt.pv = c.q, b.len = c.m;
        EXPECT_EQ(c.r, vb.type_info->cmp(&vb, 0, &a, &b));
    }

    // arrays: the first differing element decides
    auto arr = colType(KIV_INT16, 3);
    static const int16_t p[] = {1, -5, 9}, q[] = {1, 4, 0};
    a.elts = b.elts = 3;
    a.vt.pv = p;
    b.vt.pv = q;
    // Element 1 decides, -5 against 4, so the larger 9 in element 2 of the first array has no
    // effect. The elements must be compared as signed numbers.
    EXPECT_EQ(KIV_LT, arr.type_info->cmp(&arr, 0, &a, &b));
}

TEST_F(TypeTextTest, EqualValuesHashEqual) {
    // time with zone: same UTC time, different zones
    auto tz = colType(KIV_TIMETZ);
    KIV_VALUE a = blank(), b = blank();
    a.vt.tmzv.time = b.vt.tmzv.time = 360000;
    a.vt.tmzv.tz = 60;
    b.vt.tmzv.tz = -120;
    EXPECT_EQ(KIV_EQ, tz.type_info->cmp(&tz, 0, &a, &b));
    // Whatever cmp calls equal must hash equal, or a hash lookup would miss matching keys; so the
    // zone stays out of the hash as it stays out of the comparison.
    EXPECT_EQ(hash(tz, a), hash(tz, b));
    b.vt.tmzv.time += 1;
    EXPECT_NE(hash(tz, a), hash(tz, b));

    auto tstz = colType(KIV_TIMESTAMPTZ);
    KIV_PACKED_TIMESTAMPTZ_T r1{738000, 5, 0}, r2{738000, 5, 330};
    // The value holds only a pointer to the timestamp, so r1 and r2 must outlive the calls.
    a.vt.tszv = &r1;
    b.vt.tszv = &r2;
    EXPECT_EQ(KIV_EQ, tstz.type_info->cmp(&tstz, 0, &a, &b));
    EXPECT_EQ(hash(tstz, a), hash(tstz, b));

    // decimals equal in value hash equal through their packed form
    auto dec = colType(KIV_BCD);
    dec.x.dec.prec = 10;
    dec.x.dec.scale = 3;
    KIV_BCD_T d1, d2;
    ASSERT_EQ(sOKAY, kiv_bcdFromString("1.5", &d1));
    ASSERT_EQ(sOKAY, kiv_bcdFromString("1.500", &d2));
    a.vt.bcd = &d1;
    b.vt.bcd = &d2;
    EXPECT_EQ(KIV_EQ, dec.type_info->cmp(&dec, 0, &a, &b));
    EXPECT_EQ(hash(dec, a), hash(dec, b));
    // Twelve integer digits cannot fit precision 10 with scale 3, which leaves seven. The value a
    // still points at d1, so it sees the new number without being set again.
    ASSERT_EQ(sOKAY, kiv_bcdFromString("123456789012", &d1));
    B_HASHCTX h;
    b_hashFcnStart(&h);
    EXPECT_EQ(eINVBCD, dec.type_info->hashfcn(&dec, &a, &h));
    // The failed call must add nothing to the hash state.
    EXPECT_EQ(0u, h.offset);

    // int32 hashes its big-endian bytes
    auto i32 = colType(KIV_INT32);
    a = blank();
    a.vt.i32v = 0x01020304;
    B_HASHCTX want;
    b_hashFcnStart(&want);
    // Feeding 1, 2, 3, 4 by hand fixes the byte order, so the hash does not depend on the
    // machine's endianness.
    for (uint8_t x : std::initializer_list<uint8_t>{1, 2, 3, 4}) b_hashFcnEmit(&want, x);
    EXPECT_EQ(b_hashFcnFinish(&want), hash(i32, a));
}

// Collated comparison under a locale; with a byte limit the prefixes are
// compared (cut at a character boundary), not every pair called equal.
TEST_F(TypeTextTest, LocaleCollation) {
    locale_t de = psp_createlocale(LC_COLLATE_MASK, "de_DE.UTF-8");
    if (de == nullptr) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup generates it)";
    auto ti = colType(KIV_VARCHAR);
    ti.x.chr.use_locale = KIV_TRUE;
    ti.x.chr.locale = de;
    KIV_VALUE a = blank(), b = blank();
    struct Case {
        const char *x;
        const char *y;
        uint32_t limit;
        KIV_COMPARE r;
    };
    // A limit of 0 compares the whole text. Limits count bytes: in "ab" plus a two-byte character,
    // byte 3 falls inside that character, so both sides are cut to "ab" and are equal. "apple"
    // before "Apple" is also the reverse of byte order.
    const Case cases[] = {
        {"\xC3\xA4pfel", "Zebra", 0, KIV_LT}, // "ä" collates with "a", before "Z"; bytes would put it after
        {"apple", "Apple", 0, KIV_LT},
        {"abcX", "abcY", 3, KIV_EQ},
        {"abX", "abY", 3, KIV_LT},
        {"ab\xC3\xA4", "ab\xC3\xA5", 3, KIV_EQ}, // a limit inside a character cuts before it
        {"zz", "aa", 2, KIV_GT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y);
        a.vt.cv = c.x;
        b.vt.cv = c.y;
        EXPECT_EQ(c.r, ti.type_info->cmp(&ti, c.limit, &a, &b));
    }
    // Prefixes longer than the stack copy are cut on the heap: the text past
    // the limit still does not count, the text before it still does.
    const std::string head(600, 'a');
    // These strings need names because the table below keeps their c_str pointers. Their lengths
    // are 701, 601, 606 and 602 bytes, so the limits 600 and 601 fall at or just past the shared
    // head.
    const std::string p = head + "X" + std::string(100, 'b'), q = head + "Y", r = head + "\xC3\xA4pfel",
                      t = head + "\xC3\xA5";
    const Case longCases[] = {
        {p.c_str(), q.c_str(), 600, KIV_EQ},
        {p.c_str(), q.c_str(), 601, KIV_LT},
        {r.c_str(), t.c_str(), 601, KIV_EQ}, // the cut falls inside the last character
        {r.c_str(), p.c_str(), 700, KIV_LT}, // "ä" collates before "X"
    };
    for (const Case &c : longCases) {
        SCOPED_TRACE(c.limit);
        a.vt.cv = c.x;
        b.vt.cv = c.y;
        EXPECT_EQ(c.r, ti.type_info->cmp(&ti, c.limit, &a, &b));
    }
    // without a locale: bytes
    ti.x.chr.use_locale = KIV_FALSE;
    a.vt.cv = "\xC3\xA4pfel";
    b.vt.cv = "Zebra";
    EXPECT_EQ(KIV_GT, ti.type_info->cmp(&ti, 0, &a, &b));
    // Freed last, because the descriptor has pointed at this locale throughout the test.
    psp_freelocale(de);
}

} // namespace type_text_test
} // namespace
