// convert_to_text_test.cpp - the converters into character text: integers at
// their limits, floating values with their special values, decimals, UUIDs,
// arrays cut to whole elements, binary data as hexadecimal read in pieces,
// text read in pieces, dates and times in every format, and the array
// renderer b_convertArrayToString with width and precision.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "base/types/convert.h"
#include "base/types/datetime.h"
#include "psp/system/fault_inject.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/types/value.h"

namespace {
namespace convert_to_text_test {

// Zeroing the whole block starts the offset at 0, and that is what makes a fresh context begin at
// the first byte. Tests that read in pieces keep one block across calls and call this again to
// start over. The block holds bare pointers, so source and destination must outlive it.
CNVCB context(const void *src, size_t srcLen, uint32_t elems, void *dst, size_t dstLen) {
    CNVCB cb;
    memset(&cb, 0, sizeof cb);
    cb.pvSrc = src;
    cb.tSrcLen = srcLen;
    cb.uSrcNumElems = elems;
    cb.pvDst = dst;
    cb.tDstLen = dstLen;
    cb.date_format = KIV_YYYYMMDD;
    cb.date_sep = '-';
    cb.time_format = KIV_HHMMSS;
    return cb;
}

// The converter the matrix names for a source type and KIV_CHAR.
CNV_FCN toText(KIV_TYPE src) {
    // Given a start value because EXPECT_EQ records a failure and goes on, so the table below is
    // still indexed.
    CNVCODE code = 0;
    EXPECT_EQ(sOKAY, b_convertVerify(src, KIV_CHAR, &code)) << src;
    return cnvFcns[code];
}

// What one conversion gave back. On success text ends at the terminator; on an error it holds the
// raw destination bytes, so a test can see whether they were touched. size is the converter's
// tSize, which counts the terminator.
struct Rendered {
    KIV_RETCODE rc;
    std::string text;
    size_t size;
};

// One value (or an array of elems) of src type into a destination of
// dstLen bytes (and a guard byte behind it), through the matrix.
Rendered render(KIV_TYPE type, const void *src, uint32_t elems, size_t dstLen, size_t srcLen = 0) {
    // The fill serves two checks: the extra last byte shows a write past dstLen, and the bytes
    // before it show whether a failed conversion wrote anything.
    std::vector<char> out(dstLen + 1, '#');
    CNVCB cb = context(src, srcLen, elems, out.data(), dstLen);
    CNV_FCN fcn = toText(type);
    if (fcn == nullptr) return {eINVCONVERT, "", 0};
    const KIV_RETCODE rc = fcn(&cb);
    EXPECT_EQ('#', out[dstLen]) << "wrote past the destination";
    // After an error there may be no terminator to stop at, so exactly dstLen bytes are taken,
    // whatever they hold.
    std::string text = rc >= 0 ? std::string(out.data()) : std::string(out.data(), dstLen);
    return {rc, text, cb.tSize};
}

// The size the matrix's converter asks for without a destination.
size_t sizeOf(KIV_TYPE type, const void *src, uint32_t elems, size_t dstLen = 0) {
    // A null destination turns the call into a size query. dstLen is still passed on so that a
    // test can show it has no influence on the answer.
    CNVCB cb = context(src, 0, elems, nullptr, dstLen);
    EXPECT_EQ(sOKAY, toText(type)(&cb));
    return cb.tSize;
}

// ---- integers ----------------------------------------------------------------

TEST(ConvertToText, IntegersAtTheirLimits) {
    // Each array holds two values so that one source serves both runs below: an element count of 0
    // reads the first value as a scalar, a count of 2 renders both as a list.
    const int8_t i8[] = {INT8_MIN, INT8_MAX};
    const uint8_t u8[] = {0, UINT8_MAX};
    const int16_t i16[] = {INT16_MIN, INT16_MAX};
    const uint16_t u16[] = {0, UINT16_MAX};
    const int32_t i32[] = {INT32_MIN, INT32_MAX};
    const uint32_t u32[] = {0, UINT32_MAX};
    const int64_t i64[] = {INT64_MIN, INT64_MAX};
    const uint64_t u64[] = {0, UINT64_MAX};
    const uint8_t flags[] = {1, 0};
    const struct {
        KIV_TYPE type;
        const void *src;
        const char *first, *array;
    } cases[] = {
        {KIV_INT8, i8, "-128", "ARRAY[-128,127]"},
        {KIV_UINT8, u8, "0", "ARRAY[0,255]"},
        {KIV_BOOL, flags, "1", "ARRAY[1,0]"},
        {KIV_INT16, i16, "-32768", "ARRAY[-32768,32767]"},
        {KIV_UINT16, u16, "0", "ARRAY[0,65535]"},
        {KIV_INT32, i32, "-2147483648", "ARRAY[-2147483648,2147483647]"},
        {KIV_UINT32, u32, "0", "ARRAY[0,4294967295]"},
        {KIV_INT64, i64, "-9223372036854775808", "ARRAY[-9223372036854775808,9223372036854775807]"},
        {KIV_UINT64, u64, "0", "ARRAY[0,18446744073709551615]"},
        {KIV_ROWID, u64, "0", "ARRAY[0,18446744073709551615]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // 64 bytes are enough for the longest row: the INT64 list takes 6 + 20 + 1 + 19 + 1 = 47
        // characters and a terminator.
        Rendered r = render(c.type, c.src, 0, 64);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.first, r.text);
        // The reported size includes the terminator, so "-128" gives 5.
        EXPECT_EQ(strlen(c.first) + 1, r.size);
        r = render(c.type, c.src, 2, 64);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.array, r.text);
        EXPECT_EQ(strlen(c.array) + 1, r.size);
        // The size query must agree with the size reported by the real conversion, since a caller
        // allocates by the first and then runs the second.
        EXPECT_EQ(strlen(c.array) + 1, sizeOf(c.type, c.src, 2));
    }
}

// For this integer converter a tDstLen of 0 with a destination present means no limit, so the
// caller must provide the room itself. The binary and date converters tested below answer the same
// setting with eDATALOST.
TEST(ConvertToText, NoLimitWhenTheRoomIsZero) {
    const int16_t v = -5;
    // Filled with letters so that a missing terminator would show up as "-5zzzzz" in the string
    // comparison.
    char out[8] = "zzzzzzz";
    CNVCB cb = context(&v, 0, 0, out, 0);
    ASSERT_EQ(sOKAY, cnv_int16ToString(&cb));
    EXPECT_STREQ("-5", out);
    EXPECT_EQ(3u, cb.tSize);
}

// ---- lists cut to whole elements ---------------------------------------------

TEST(ConvertToText, ArraysKeepWholeElements) {
    const int32_t v[] = {1, 22, 333};
    // The room must also hold the closing bracket and the terminator. "ARRAY[1,22]" is 11
    // characters and needs 12 bytes, so a room of 11 falls back to "ARRAY[1]", which needs 9.
    const struct {
        size_t room;
        KIV_RETCODE rc;
        const char *text;
    } cases[] = {
        {16, sOKAY, "ARRAY[1,22,333]"}, // exactly the text and its terminator
        {15, sTRUNCATE, "ARRAY[1,22]"}, // one short of the last element
        {12, sTRUNCATE, "ARRAY[1,22]"}, {11, sTRUNCATE, "ARRAY[1]"}, {9, sTRUNCATE, "ARRAY[1]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        const Rendered r = render(KIV_INT32, v, 3, c.room);
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.text, r.text);
        // After a cut, the size is that of the shortened text: a room of 15 reports 12, while a
        // size query for the same array gives 16.
        EXPECT_EQ(strlen(c.text) + 1, r.size);
    }
    // A size request ignores the room: the whole text.
    EXPECT_EQ(16u, sizeOf(KIV_INT32, v, 3, 5));
}

// A value's boolean array holds KIV_BOOL_T elements; the converters read one
// byte per boolean.
TEST(ConvertToText, BooleanArrayValues) {
    KIV_BOOL_T flags[] = {0, 1, 1, 0};
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_BOOL);
    src.elts = 4;
    src.vt.ba = flags;
    char out[32];
    size_t n = 0;
    // This goes through the value entry point and not through render, which would hand the
    // KIV_BOOL_T elements to the converter as they lie in memory. The mixed pattern shows a wrong
    // element step.
    ASSERT_EQ(sOKAY, b_convertKivValueToBuffer(&src, KIV_CHAR, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, out, sizeof out,
                                               nullptr, &n));
    EXPECT_STREQ("ARRAY[0,1,1,0]", out);
    EXPECT_EQ(15u, n);
}

// Nothing of the value fits: that is lost data, and nothing is written.
TEST(ConvertToText, TextThatDoesNotFitIsLostData) {
    const int64_t big = INT64_MIN; // 20 characters
    Rendered r = render(KIV_INT64, &big, 0, 20);
    EXPECT_EQ(eDATALOST, r.rc);
    // The destination still holds its fill: a number is written whole or not at all, because a
    // number with digits missing would read as another valid number.
    EXPECT_EQ(std::string(20, '#'), r.text);
    // On eDATALOST the size is what the whole text needs, 20 characters and the terminator, so a
    // caller can enlarge its buffer and repeat, as the next call does.
    EXPECT_EQ(21u, r.size);
    r = render(KIV_INT64, &big, 0, 21);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ("-9223372036854775808", r.text);

    // An array whose first element does not fit.
    const int32_t v[] = {1, 22, 333};
    // The shortest possible list, "ARRAY[1]", needs 9 bytes, so 8 is one too few. The size
    // reported is the 16 bytes of the full list, not the 9 of its first element.
    r = render(KIV_INT32, v, 3, 8);
    EXPECT_EQ(eDATALOST, r.rc);
    EXPECT_EQ(std::string(8, '#'), r.text);
    EXPECT_EQ(16u, r.size);

    // Through the entry point: the error comes back and no size is reported.
    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_INT64);
    src.vt.i64v = big;
    char buf[8];
    // A start value that no conversion here would produce, so an unchanged 99 proves that the
    // failed call left the size alone.
    size_t n = 99;
    EXPECT_EQ(eDATALOST, b_convertKivValueToBuffer(&src, KIV_VARCHAR, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, buf, sizeof buf,
                                                   nullptr, &n));
    EXPECT_EQ(99u, n);
}

// ---- floating values ---------------------------------------------------------

TEST(ConvertToText, Doubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The table fixes 15 significant digits with trailing zeros dropped: -DBL_MIN rounds to
    // 2.22507385850720 and prints as 2.2250738585072. The exponent form starts at 1E+15 and below
    // 0.0001, so 123456789012345 stays plain and 0.00001 becomes 1E-05. Infinities and NaN keep
    // their sign.
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {1e20, "1E+20"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "0"}, // the engine prints no sign for a negative zero
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1234567890123456789.0, "1.23456789012346E+18"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {DBL_MAX, "1.79769313486232E+308"},
        {-DBL_MIN, "-2.2250738585072E-308"},
        {5e-324, "4.94065645841247E-324"},
        {inf, "INF"},
        {-inf, "-INF"},
        {nan, "NAN"},
        {std::copysign(nan, -1.0), "-NAN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Rendered r = render(KIV_DOUBLE, &c.v, 0, 64);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(strlen(c.text) + 1, r.size);
    }
}

TEST(ConvertToText, Floats) {
    const float inf = std::numeric_limits<float>::infinity();
    // Floats get 7 significant digits. 1234567 fits and stays plain, while 16777216 has eight
    // digits, so it is rounded and moves to 1.677722E+07. The same limit hides the binary
    // remainder of 0.1f.
    const struct {
        float v;
        const char *text;
    } cases[] = {
        {1.0f / 3.0f, "0.3333333"},
        {0.1f, "0.1"},
        {1234567.0f, "1234567"},
        {16777216.0f, "1.677722E+07"},
        {123456789.0f, "1.234568E+08"},
        {FLT_MAX, "3.402823E+38"},
        {-FLT_MIN, "-1.175494E-38"},
        {-0.0f, "0"},
        {-inf, "-INF"},
        {std::numeric_limits<float>::quiet_NaN(), "NAN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Rendered r = render(KIV_FLOAT, &c.v, 0, 64);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(strlen(c.text) + 1, r.size);
    }
}

TEST(ConvertToText, SpecialValuesInArrays) {
    // copysign sets the sign bit of the NaN explicitly, which the "-NAN" text depends on.
    const double v[] = {1.5, -std::numeric_limits<double>::infinity(),
                        std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), 2.0};
    Rendered r = render(KIV_DOUBLE, v, 4, 64);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ("ARRAY[1.5,-INF,-NAN,2]", r.text);
    // The full list is 22 characters plus the terminator.
    EXPECT_EQ(23u, sizeOf(KIV_DOUBLE, v, 4));
    // The words count like any element text when the room runs out.
    r = render(KIV_DOUBLE, v, 4, 21);
    EXPECT_EQ(sTRUNCATE, r.rc);
    EXPECT_EQ("ARRAY[1.5,-INF,-NAN]", r.text);
    // "ARRAY[1.5,-INF,-NAN]" is 20 characters and needs 21 bytes. With one byte less the whole
    // word -NAN is dropped, not shortened.
    r = render(KIV_DOUBLE, v, 4, 20);
    EXPECT_EQ(sTRUNCATE, r.rc);
    EXPECT_EQ("ARRAY[1.5,-INF]", r.text);
}

// ---- decimals and UUIDs -------------------------------------------------------

KIV_BCD_T decimal(const char *text) {
    KIV_BCD_T bcd;
    EXPECT_EQ(sOKAY, kiv_bcdFromString(text, &bcd)) << text;
    return bcd;
}

TEST(ConvertToText, Decimals) {
    // Decimals print every digit and never switch to an exponent: the input 1e5 comes out as
    // 100000, and the smallest fraction keeps its leading zeros.
    const struct {
        const char *in, *text;
    } cases[] = {
        {"12.75", "12.75"},
        {"-0.001", "-0.001"},
        {"0", "0"},
        {"1e5", "100000"},
        {"12345678901234567890123456789012", "12345678901234567890123456789012"},
        {"-0.00000000000000000000000000000001", "-0.00000000000000000000000000000001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const KIV_BCD_T bcd = decimal(c.in);
        const Rendered r = render(KIV_BCD, &bcd, 0, 64);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(strlen(c.text) + 1, r.size);
    }
    // A decimal read from a column of scale 3 keeps its zero fraction digits.
    const KIV_BCD_T value = decimal("-12.5");
    // Packing with precision 10 and scale 3 and unpacking again gives a decimal that carries the
    // scale of its column, which a decimal parsed from "-12.5" does not have.
    KIV_PACKED_BCD_T packed[KIV_PACKED_BCD_SIZE(10)];
    ASSERT_EQ(sOKAY, kiv_bcdPack(&value, packed, 10, 3));
    KIV_BCD_T scaled;
    ASSERT_EQ(sOKAY, kiv_bcdUnpack(packed, &scaled, 10, 3));
    Rendered r = render(KIV_BCD, &scaled, 0, 64);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ("-12.500", r.text);
    // "-12.500" needs 8 bytes. The zeros are not dropped to make it fit: a scalar that is one byte
    // short fails with eDATALOST and reports the 8 bytes needed.
    r = render(KIV_BCD, &scaled, 0, 7);
    EXPECT_EQ(eDATALOST, r.rc);
    EXPECT_EQ(8u, r.size);

    const KIV_BCD_T pair[] = {decimal("1.5"), decimal("-20")};
    r = render(KIV_BCD, pair, 2, 64);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ("ARRAY[1.5,-20]", r.text);
    EXPECT_EQ(15u, r.size);
    EXPECT_EQ(15u, sizeOf(KIV_BCD, pair, 2));
    // The full list needs 15 bytes, so one byte less drops -20 completely and still closes the
    // bracket.
    r = render(KIV_BCD, pair, 2, 14);
    EXPECT_EQ(sTRUNCATE, r.rc);
    EXPECT_EQ("ARRAY[1.5]", r.text);
}

TEST(ConvertToText, Uuids) {
    uint8_t bytes[32];
    // Two UUIDs lie back to back, 16 bytes each. The first runs 00, 11, 22 up to ff and the second
    // f0 up to ff, so the expected texts show that bytes are printed in memory order and that the
    // second element starts at byte 16.
    for (int i = 0; i < 16; i++) bytes[i] = static_cast<uint8_t>(i * 0x11);
    for (int i = 16; i < 32; i++) bytes[i] = static_cast<uint8_t>(0xF0 + i - 16);
    const char first[] = "00112233-4455-6677-8899-aabbccddeeff";
    const char second[] = "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff";
    // A UUID is 36 characters, so 37 bytes is the exact fit, and the 36 tried next fails as a
    // whole.
    Rendered r = render(KIV_UUID, bytes, 0, 37);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ(first, r.text);
    EXPECT_EQ(37u, r.size);
    r = render(KIV_UUID, bytes, 0, 36);
    EXPECT_EQ(eDATALOST, r.rc);
    EXPECT_EQ(37u, r.size);
    r = render(KIV_UUID, bytes, 2, 100);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ(std::string("ARRAY[") + first + "," + second + "]", r.text);
    // Two elements need 6 + 36 + 1 + 36 + 1 characters and a terminator, 81 bytes; one needs 44. A
    // room of 60 therefore keeps the first UUID alone.
    r = render(KIV_UUID, bytes, 2, 60);
    EXPECT_EQ(sTRUNCATE, r.rc);
    EXPECT_EQ(std::string("ARRAY[") + first + "]", r.text);
}

// ---- binary data and text, piecewise -------------------------------------------

TEST(ConvertToText, BinaryAsHex) {
    const uint8_t data[] = {0x01, 0xAB};
    char out[16];
    CNVCB cb = context(data, sizeof data, 0, nullptr, 0);
    // Taken straight from the table by its index, while the next conversion finds the converter
    // through toText. The size is the prefix, two digits per byte and the terminator: 2 + 4 + 1 =
    // 7.
    ASSERT_EQ(sOKAY, cnvFcns[49](&cb)); // KIV_BINARY to KIV_CHAR
    EXPECT_EQ(7u, cb.tSize);

    cb = context(data, sizeof data, 0, out, sizeof out);
    ASSERT_EQ(sOKAY, toText(KIV_BINARY)(&cb));
    EXPECT_STREQ("0x01AB", out);
    EXPECT_EQ(7u, cb.tSize);
    // The context remembers that everything was handed out, so one more call on it reports the end
    // of the data instead of starting again.
    EXPECT_EQ(sNODATA, cnv_binaryToString(&cb));

    // Every piece carries its own "0x" and terminator, which leaves (room - 3) / 2 source bytes
    // per call, rounded down. A room of 5 takes one byte.
    cb = context(data, sizeof data, 0, out, 5);
    ASSERT_EQ(sTRUNCATE, cnv_binaryToString(&cb));
    EXPECT_STREQ("0x01", out);
    EXPECT_EQ(5u, cb.tSize);
    cb.pvDst = nullptr; // what is left
    // A size query in the middle of a read counts what remains, here one byte, and does not
    // advance: the next call still delivers AB.
    ASSERT_EQ(sOKAY, cnv_binaryToString(&cb));
    EXPECT_EQ(5u, cb.tSize);
    cb.pvDst = out;
    ASSERT_EQ(sOKAY, cnv_binaryToString(&cb));
    EXPECT_STREQ("0xAB", out);
    EXPECT_EQ(sNODATA, cnv_binaryToString(&cb));

    // An empty value is "0x".
    cb = context(data, 0, 0, out, sizeof out);
    ASSERT_EQ(sOKAY, cnv_binaryToString(&cb));
    EXPECT_STREQ("0x", out);
    EXPECT_EQ(3u, cb.tSize);
}

// A destination that cannot take one byte's digits gets nothing, and the
// reader hears it instead of a piece that never advances.
TEST(ConvertToText, BinaryIntoNoRoom) {
    const uint8_t data[] = {0xFF};
    // One byte needs 5 bytes of room: the prefix, two digits and the terminator. Every smaller
    // room fails, including 0, which does not mean unlimited here.
    for (size_t room : {0u, 1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(room);
        char out[8] = "#######";
        CNVCB cb = context(data, sizeof data, 0, out, room);
        EXPECT_EQ(eDATALOST, cnv_binaryToString(&cb));
        EXPECT_EQ(5u, cb.tSize);
        // The offset must not move on this error, so that a retry with a larger buffer still gets
        // the byte.
        EXPECT_EQ(0u, cb.offset);
        EXPECT_EQ('#', out[0]);
    }
}

// A long binary value read in chunks of every odd and even size gives all its
// bytes once, in order, and then sNODATA.
TEST(ConvertToText, BinaryInChunks) {
    uint8_t data[37];
    std::string whole;
    for (int i = 0; i < 37; i++) {
        // The values run from 3 to 255 in steps of 7 without wrapping, so no two bytes are equal
        // and a lost, repeated or swapped one changes the result.
        data[i] = static_cast<uint8_t>(i * 7 + 3);
        char hex[3];
        // Two digits with a leading zero, so 3 becomes "03", as the converter prints it.
        psp_snprintf(hex, sizeof hex, "%.2X", data[i]);
        whole += hex;
    }
    // The rooms 5 and 6 both take one byte per call, 7 takes two and 12 takes four. 77 is the
    // exact size of the whole text, 2 + 74 + 1, and 100 leaves space over.
    for (size_t room : {5u, 6u, 7u, 12u, 77u, 100u}) {
        SCOPED_TRACE(room);
        std::vector<char> out(room);
        CNVCB cb = context(data, sizeof data, 0, out.data(), room);
        std::string got;
        int calls = 0;
        KIV_RETCODE rc;
        // sTRUNCATE says that more follows and sOKAY marks the last piece. sNODATA comes on the
        // call after that, so the loop makes one call more than there are pieces.
        while ((rc = cnv_binaryToString(&cb)) != sNODATA) {
            ASSERT_TRUE(rc == sOKAY || rc == sTRUNCATE) << rc;
            ASSERT_LE(cb.tSize, room);
            ASSERT_EQ(0, strncmp("0x", out.data(), 2));
            EXPECT_EQ(cb.tSize - 1, strlen(out.data()));
            // Skips the prefix, which is repeated in every piece.
            got += out.data() + 2;
            // The smallest rooms need 37 pieces, so the bound is out of reach unless the converter
            // stops advancing, which would otherwise loop forever.
            ASSERT_LT(++calls, 100);
            if (rc == sOKAY) {
                EXPECT_EQ(whole.size(), got.size());
            }
        }
        EXPECT_EQ(whole, got);
    }
}

TEST(ConvertToText, TextInOneByteAndOddChunks) {
    const char abc[] = "abc";
    char c = 0;
    // With a room of 1 the converter hands out bare characters without a terminator. The source
    // length of 4 counts the terminator of "abc".
    CNVCB cb = context(abc, sizeof abc, 0, &c, 1);
    for (char want : {'a', 'b', 'c'}) {
        // In this mode sOKAY does not mean the last piece: it comes back for 'a' although 'b' and
        // 'c' are still to be read. A reader has to go on until sNODATA.
        ASSERT_EQ(sOKAY, cnv_strcpyTrunc(&cb));
        EXPECT_EQ(want, c);
        EXPECT_EQ(2u, cb.tSize);
    }
    // The terminator is not handed out as a character.
    EXPECT_EQ(sNODATA, cnv_strcpyTrunc(&cb));

    char two[2];
    cb = context(abc, sizeof abc, 0, two, sizeof two);
    const struct {
        KIV_RETCODE rc;
        const char *piece;
    } steps[] = {{sTRUNCATE, "a"}, {sTRUNCATE, "b"}, {sOKAY, "c"}, {sNODATA, nullptr}};
    for (const auto &s : steps) {
        ASSERT_EQ(s.rc, cnv_strcpyTrunc(&cb));
        if (s.piece != nullptr) {
            EXPECT_STREQ(s.piece, two);
        }
    }

    // An empty text reads as itself.
    const char empty[] = "";
    // Set to a letter first, so that the NUL found afterwards must have been written by the call.
    c = 'z';
    cb = context(empty, sizeof empty, 0, &c, 1);
    ASSERT_EQ(sOKAY, cnv_strcpyTrunc(&cb));
    EXPECT_EQ('\0', c);
    EXPECT_EQ(1u, cb.tSize);

    std::string text;
    for (int i = 0; i < 50; i++) text += static_cast<char>('A' + i % 26);
    // A room of 50 is one byte short of the 50 letters with their terminator and leaves a last
    // piece of one letter; 51 takes the text in one call.
    for (size_t room : {1u, 2u, 3u, 7u, 50u, 51u}) {
        SCOPED_TRACE(room);
        std::vector<char> out(room);
        cb = context(text.c_str(), text.size() + 1, 0, out.data(), room);
        std::string got;
        int calls = 0;
        KIV_RETCODE rc;
        while ((rc = cnv_strcpyTrunc(&cb)) != sNODATA) {
            ASSERT_TRUE(rc == sOKAY || rc == sTRUNCATE) << rc;
            // A piece read into one byte has no terminator, so it is taken as a single character;
            // longer pieces end at theirs.
            got += room == 1 ? std::string(1, out[0]) : std::string(out.data());
            ASSERT_LT(++calls, 100);
        }
        EXPECT_EQ(text, got);
    }
}

// ---- dates and times -------------------------------------------------------------

KIV_PACKED_DATE_T date(int32_t y, uint16_t m, uint16_t d) {
    KIV_DATE_T du{y, m, d};
    KIV_PACKED_DATE_T p = 0;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &p));
    return p;
}

// The fraction counts ten-thousandths of a second: 1234 prints as .1234 and 5 as .0005.
KIV_PACKED_TIME_T timeOf(uint16_t h, uint16_t m, uint16_t s, uint16_t f) {
    KIV_TIME_T tu{h, m, s, f};
    KIV_PACKED_TIME_T p = 0;
    EXPECT_EQ(sOKAY, kiv_timePack(&tu, &p));
    return p;
}

// Converts one date or time value in the given formats, then repeats the call as a size query on a
// copy of the context and checks that both agree. Every test that uses this helper gets the second
// check with it.
Rendered dateText(KIV_TYPE type, const void *src, KIV_DATE_FORMAT df, char sep, KIV_TIME_FORMAT tf, size_t room) {
    std::vector<char> out(room + 1, '#');
    CNVCB cb = context(src, 0, 0, out.data(), room);
    cb.date_format = df;
    cb.date_sep = sep;
    cb.time_format = tf;
    const KIV_RETCODE rc = toText(type)(&cb);
    EXPECT_EQ('#', out[room]) << "wrote past the destination";
    CNVCB sizing = cb;
    sizing.pvDst = nullptr;
    // Without a destination nothing can be too short, so a conversion that lost data must still
    // size correctly. Other errors come from the value or the format and must come back from the
    // query too.
    EXPECT_EQ(rc < 0 && rc != eDATALOST ? rc : sOKAY, toText(type)(&sizing));
    // The sizes are compared after a complete conversion only, since a cut text reports its
    // shortened size.
    if (rc == sOKAY) {
        EXPECT_EQ(sizing.tSize, cb.tSize);
    }
    // Dates and times leave a terminated partial text behind on eDATALOST, unlike numbers, so it
    // can be read here. With no room, or after another error, no terminator can be relied on.
    const bool written = room != 0 && (rc >= 0 || rc == eDATALOST);
    return {rc, written ? std::string(out.data()) : std::string(), cb.tSize};
}

TEST(ConvertToText, DatesInEveryFormat) {
    // Day and month differ and both need a leading zero, so swapped fields or missing padding
    // would show.
    const KIV_PACKED_DATE_T d = date(2020, 1, 5);
    const struct {
        KIV_DATE_FORMAT df;
        char sep;
        const char *text;
    } cases[] = {
        {KIV_MMDDYYYY, '/', "01/05/2020"},
        {KIV_YYYYMMDD, '-', "2020-01-05"},
        {KIV_DDMMYYYY, '.', "05.01.2020"},
    };
    for (const auto &c : cases) {
        const Rendered r = dateText(KIV_DATE, &d, c.df, c.sep, KIV_HHMMSS, 11);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(11u, r.size);
    }
    // Cut short: the characters that fit, and lost data.
    Rendered r = dateText(KIV_DATE, &d, KIV_DDMMYYYY, '/', KIV_HHMMSS, 5);
    EXPECT_EQ(eDATALOST, r.rc);
    // Five bytes hold four characters and the terminator. The size is that of the cut text, not
    // the 11 bytes the full date needs.
    EXPECT_EQ("05/0", r.text);
    EXPECT_EQ(5u, r.size);
    r = dateText(KIV_DATE, &d, KIV_DDMMYYYY, '/', KIV_HHMMSS, 0);
    EXPECT_EQ(eDATALOST, r.rc);
    // Errors of the formatting routine come back unchanged.
    EXPECT_EQ(eINVDATESEP, dateText(KIV_DATE, &d, KIV_YYYYMMDD, ':', KIV_HHMMSS, 11).rc);
}

TEST(ConvertToText, TimesInEveryFormat) {
    const KIV_PACKED_TIME_T t = timeOf(13, 5, 9, 1234);
    const char *texts[] = {"13", "13:05", "13:05:09", "13:05:09.1", "13:05:09.12", "13:05:09.123", "13:05:09.1234"};
    // The formats are walked by number, which relies on KIV_HH being 1 and the seven formats
    // following each other in the order of texts. The longest text, 13 characters, sets the room
    // of 14.
    for (int f = KIV_HH; f <= KIV_HHMMSSFFFF; f++) {
        const Rendered r = dateText(KIV_TIME, &t, KIV_YYYYMMDD, '-', static_cast<KIV_TIME_FORMAT>(f), 14);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(texts[f - 1], r.text);
        EXPECT_EQ(strlen(texts[f - 1]) + 1, r.size);
    }
    // A time is cut like a date, even inside its fraction.
    const Rendered r = dateText(KIV_TIME, &t, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 12);
    // The status differs from that of a timestamp, where losing fraction digits alone is
    // sTRUNCATE.
    EXPECT_EQ(eDATALOST, r.rc);
    EXPECT_EQ("13:05:09.12", r.text);
    // A time of a day or more is no time.
    const KIV_PACKED_TIME_T day = KIV_TIME_TICKS_PER_DAY;
    // The ticks of a full day are the first value out of range. dateText also expects the size
    // query to refuse it with the same error.
    EXPECT_EQ(eINVLITERAL, dateText(KIV_TIME, &day, KIV_YYYYMMDD, '-', KIV_HHMMSS, 14).rc);
}

// Values with a zone are stored in UTC and print in their own zone.
TEST(ConvertToText, ZonesPrintLocalTime) {
    // The zone is in minutes and is added to the stored UTC time, wrapping at midnight in both
    // directions: 23:30 plus 60 gives 00:30, and 03:00 minus 330 gives 21:30.
    const struct {
        KIV_PACKED_TIME_T utc;
        int16_t tz;
        const char *text;
    } times[] = {
        {timeOf(8, 0, 0, 0), 120, "10:00:00 +02:00"},
        {timeOf(23, 30, 0, 0), 60, "00:30:00 +01:00"},
        {timeOf(3, 0, 0, 0), -330, "21:30:00 -05:30"},
        {timeOf(12, 0, 0, 0), 0, "12:00:00 +00:00"},
    };
    for (const auto &c : times) {
        const KIV_PACKED_TIMETZ_T ttz{c.utc, c.tz};
        const Rendered r = dateText(KIV_TIMETZ, &ttz, KIV_YYYYMMDD, '-', KIV_HHMMSS, 21);
        EXPECT_EQ(sOKAY, r.rc);
        EXPECT_EQ(c.text, r.text);
    }
    const KIV_PACKED_TIMETZ_T ttz{timeOf(8, 0, 0, 0), 120};
    Rendered r = dateText(KIV_TIMETZ, &ttz, KIV_YYYYMMDD, '-', KIV_HHMMSS, 15);
    EXPECT_EQ(eDATALOST, r.rc);
    // The text is 15 characters and needs 16 bytes, so a room of 15 loses the last digit of the
    // zone.
    EXPECT_EQ("10:00:00 +02:0", r.text);

    // 2019-12-31 23:00 UTC at +02:00 is the next day locally.
    KIV_PACKED_TIMESTAMPTZ_T tstz{};
    // The two hours are added to date and time together, so passing midnight here carries through
    // day, month and year.
    tstz.date = date(2019, 12, 31);
    tstz.time = timeOf(23, 0, 0, 5);
    tstz.tz = 120;
    r = dateText(KIV_TIMESTAMPTZ, &tstz, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 32);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ("2020-01-01 01:00:00.0005 +02:00", r.text);
    // 31 characters and the terminator, so the room of 32 is an exact fit.
    EXPECT_EQ(32u, r.size);
    r = dateText(KIV_TIMESTAMPTZ, &tstz, KIV_DDMMYYYY, '.', KIV_HHMM, 32);
    EXPECT_EQ("01.01.2020 01:00 +02:00", r.text);
    // The zone follows the fraction: cutting the end loses the zone.
    r = dateText(KIV_TIMESTAMPTZ, &tstz, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 29);
    EXPECT_EQ(eDATALOST, r.rc);
    EXPECT_EQ("2020-01-01 01:00:00.0005 +02", r.text);
}

TEST(ConvertToText, TimestampsCutInsideTheFraction) {
    KIV_PACKED_TIMESTAMP_T ts{};
    ts.date = date(2020, 1, 5);
    ts.time = timeOf(13, 5, 9, 1234);
    // The limit lies at the whole seconds: the 19 characters up to there need 20 bytes. With that
    // much room a shortened fraction is sTRUNCATE; with less, the result is eDATALOST. A room of
    // 21 could take the decimal point but no digit after it, so the point is dropped and the size
    // is 20.
    const struct {
        KIV_TIME_FORMAT tf;
        size_t room;
        KIV_RETCODE rc;
        const char *text;
    } cases[] = {
        {KIV_HHMMSSFFFF, 25, sOKAY, "2020-01-05 13:05:09.1234"},
        {KIV_HHMMSSFFFF, 24, sTRUNCATE, "2020-01-05 13:05:09.123"},
        {KIV_HHMMSSFFFF, 22, sTRUNCATE, "2020-01-05 13:05:09.1"},
        {KIV_HHMMSSFFFF, 21, sTRUNCATE, "2020-01-05 13:05:09"}, // not ending in the point
        {KIV_HHMMSSFFFF, 20, sTRUNCATE, "2020-01-05 13:05:09"},
        {KIV_HHMMSSFFFF, 19, eDATALOST, "2020-01-05 13:05:0"},
        {KIV_HHMMSSF, 21, sTRUNCATE, "2020-01-05 13:05:09"},
        {KIV_HHMMSSF, 20, sTRUNCATE, "2020-01-05 13:05:09"},
        {KIV_HHMMSS, 20, sOKAY, "2020-01-05 13:05:09"},
        {KIV_HHMMSS, 19, eDATALOST, "2020-01-05 13:05:0"},
        {KIV_HH, 12, eDATALOST, "2020-01-05 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Rendered r = dateText(KIV_TIMESTAMP, &ts, KIV_YYYYMMDD, '-', c.tf, c.room);
        EXPECT_EQ(c.rc, r.rc);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(strlen(c.text) + 1, r.size);
    }
}

// The whole road: a value converted into a new text value, sized by the
// value interface.
TEST(ConvertToText, ThroughTheValueInterface) {
    kivtest::Tag tag;
    KIV_VALUE src, dst;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_DOUBLE);
    // Negative with a three-digit exponent, so the text has a sign in front and another in the
    // exponent.
    src.vt.dv = -1e-300;
    ASSERT_EQ(sOKAY, kiv_valueConvert(&dst, &src, KIV_VARCHAR, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag));
    EXPECT_STREQ("-1E-300", dst.vt.cv);

    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_DATE);
    src.vt.dtv = date(1999, 12, 31);
    ASSERT_EQ(sOKAY, kiv_valueConvert(&dst, &src, KIV_CHAR, 0, KIV_MMDDYYYY, '/', KIV_HHMMSS, 0, tag));
    EXPECT_STREQ("12/31/1999", dst.vt.cv);

    // The last byte is zero, so the text is complete only if the stored length, and not a
    // terminator, ends the value.
    const uint8_t bytes[] = {0xDE, 0xAD, 0x00};
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&src, bytes, sizeof bytes));
    ASSERT_EQ(sOKAY, kiv_valueConvert(&dst, &src, KIV_VARCHAR, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag));
    EXPECT_STREQ("0xDEAD00", dst.vt.cv);

    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_ROWID);
    // A row id of 0 prints as an ordinary number.
    src.vt.u64v = 0;
    ASSERT_EQ(sOKAY, kiv_valueConvert(&dst, &src, KIV_CHAR, 0, KIV_YYYYMMDD, '-', KIV_HHMMSS, 0, tag));
    EXPECT_STREQ("0", dst.vt.cv);
}

// ---- the array renderer ---------------------------------------------------------

class ArrayToString : public kivtest::TagTest {
  protected:
    // Renders elems as an array value of the given type. T must be the element type that belongs
    // to type, because the renderer sees the elements through an untyped pointer.
    template <typename T>
    std::string show(KIV_TYPE type, std::vector<T> elems, uint16_t width = 0, uint16_t precision = 0) {
        KIV_VALUE v;
        kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
        v.elts = static_cast<uint32_t>(elems.size());
        // The value borrows the vector's storage; elems is a parameter of this function, so it
        // lives until the text has been copied.
        v.vt.pv = elems.data();
        char *text = nullptr;
        const KIV_RETCODE rc = b_convertArrayToString(&v, &text, width, precision, tag_);
        EXPECT_EQ(sOKAY, rc);
        // A failure is returned as text that cannot equal an expected "ARRAY[...]", so the calling
        // test fails as well and shows the code.
        return rc == sOKAY ? std::string(text) : std::string("rc ") + std::to_string(rc);
    }
};

TEST_F(ArrayToString, EveryElementType) {
    // This renderer writes booleans as words, while the converters to KIV_CHAR write them as 1 and
    // 0.
    EXPECT_EQ("ARRAY[true,false]", show<KIV_BOOL_T>(KIV_BOOL, {1, 0}));
    EXPECT_EQ("ARRAY[false,true,false]", show<KIV_BOOL_T>(KIV_BOOL, {2, 1, 0})); // only 1 is true
    EXPECT_EQ("ARRAY[-128,127]", show<int8_t>(KIV_INT8, {INT8_MIN, INT8_MAX}));
    EXPECT_EQ("ARRAY[0,255]", show<uint8_t>(KIV_UINT8, {0, UINT8_MAX}));
    EXPECT_EQ("ARRAY[-32768,32767]", show<int16_t>(KIV_INT16, {INT16_MIN, INT16_MAX}));
    EXPECT_EQ("ARRAY[65535]", show<uint16_t>(KIV_UINT16, {UINT16_MAX}));
    EXPECT_EQ("ARRAY[-2147483648,7]", show<int32_t>(KIV_INT32, {INT32_MIN, 7}));
    EXPECT_EQ("ARRAY[4294967295]", show<uint32_t>(KIV_UINT32, {UINT32_MAX}));
    EXPECT_EQ("ARRAY[-9223372036854775808]", show<int64_t>(KIV_INT64, {INT64_MIN}));
    EXPECT_EQ("ARRAY[18446744073709551615]", show<uint64_t>(KIV_UINT64, {UINT64_MAX}));
}

TEST_F(ArrayToString, WidthAndPrecision) {
    const double inf = std::numeric_limits<double>::infinity();
    // Values are in fixed notation, with width as a minimum that pads on the left. Ties round away
    // from zero: -2.25 and 2.5 are exact in binary and give -2.3 and 3. Infinity is in lower case
    // here, takes the width and ignores the precision.
    const struct {
        double v;
        uint16_t width, precision;
        const char *text;
    } cases[] = {
        {1.5, 6, 2, "ARRAY[  1.50]"},
        {1.5, 0, 2, "ARRAY[1.50]"},
        {1.5, 2, 2, "ARRAY[1.50]"}, // a width below the text does not cut it
        {-2.25, 0, 1, "ARRAY[-2.3]"},
        {2.5, 0, 0, "ARRAY[3]"},
        {0.1, 0, 20, "ARRAY[0.10000000000000000555]"}, // the exact binary value
        {1e20, 0, 0, "ARRAY[100000000000000000000]"},
        {-0.0, 0, 1, "ARRAY[0.0]"},
        {inf, 5, 2, "ARRAY[  inf]"},
        {-inf, 0, 2, "ARRAY[-inf]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, show<double>(KIV_DOUBLE, {c.v}, c.width, c.precision));
    }
    // The width applies to each element and not to the list: both are filled to 9 characters, with
    // the comma outside.
    EXPECT_EQ("ARRAY[    0.333,   -1.000]", show<float>(KIV_FLOAT, {1.0f / 3.0f, -1.0f}, 9, 3));
    EXPECT_EQ("ARRAY[0.100000001490116119384765625]", show<float>(KIV_FLOAT, {0.1f}, 0, 27));
}

// Widths and element counts far beyond the type's display size.
TEST_F(ArrayToString, LongTexts) {
    const std::string wide = show<double>(KIV_DOUBLE, {1.0, 2.0}, 1000, 1);
    // The bracketed prefix, two padded elements, the comma between them and the closing bracket:
    // 2008 characters.
    EXPECT_EQ(6u + 1000 + 1 + 1000 + 1, wide.size());
    EXPECT_EQ(std::string(997, ' ') + "1.0", wide.substr(6, 1000));

    std::vector<int64_t> many(20000, INT64_MIN);
    const std::string all = show<int64_t>(KIV_INT64, many);
    // Every element takes 20 characters and a comma, except that the last has no comma, and the
    // prefix and the closing bracket add 7. That makes 420006.
    EXPECT_EQ(6u + 20000 * 21 - 1 + 1, all.size());
    // The last 21 characters are one complete element and the bracket, which shows that the end of
    // the long text is intact.
    EXPECT_EQ("-9223372036854775808]", all.substr(all.size() - 21));
}

TEST_F(ArrayToString, Refusals) {
    int32_t elems[2] = {1, 2};
    KIV_VALUE v;
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_INT32);
    v.vt.pv = elems;
    char *text = nullptr;
    // A scalar is no array.
    EXPECT_EQ(eINVCONVERT, b_convertArrayToString(&v, &text, 0, 0, tag_));
    v.elts = 2;
    // A missing result pointer is reported as eINVCONVERT, but a missing value, on the next line,
    // as eINVNULLARG.
    EXPECT_EQ(eINVCONVERT, b_convertArrayToString(&v, nullptr, 0, 0, tag_));
    EXPECT_EQ(eINVNULLARG, b_convertArrayToString(nullptr, &text, 0, 0, tag_));
    // A copy that shares the elements and differs in type alone, so the refusal is due to
    // KIV_DATE, which the renderer does not take.
    KIV_VALUE other = v;
    other.type = KIV_DATE;
    EXPECT_EQ(eINVCONVERT, b_convertArrayToString(&other, &text, 0, 0, tag_));
    // None of the refusals so far may have touched the result pointer.
    EXPECT_EQ(nullptr, text);

    // The string cannot be had.
    kiv::fault::failAllocAt(1);
    EXPECT_EQ(eNOMEMORY, b_convertArrayToString(&v, &text, 0, 0, tag_));
    // Confirms that the injected failure was really reached, so the error above comes from the
    // allocation.
    EXPECT_TRUE(kiv::fault::allocFailed());
    // The injection has to be switched off before the last call, which must be able to allocate
    // and shows that the value is still usable after the failure.
    kiv::fault::reset();
    EXPECT_EQ(nullptr, text);
    ASSERT_EQ(sOKAY, b_convertArrayToString(&v, &text, 0, 0, tag_));
    EXPECT_STREQ("ARRAY[1,2]", text);
}

} // namespace convert_to_text_test
} // namespace
