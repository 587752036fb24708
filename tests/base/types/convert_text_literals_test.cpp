// convert_text_literals_test.cpp - the converters from text to dates,
// times, timestamps, decimals, UUIDs and hexadecimal binary: the date literal
// with its keywords and field orders, the parsers of the date module behind
// the time converters, size queries, piecewise binary reads; and, for every
// converter from text, sources without a terminator, with embedded NULs or
// without any text at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/types/bcd.h"
#include "base/types/convert.h"
#include "convert_text_fixture.h"
#include "base/types/datetime.h"
#include "kivtest.h"
#include "base/types/value.h"

namespace {
namespace convert_text_literals_test {

using namespace std::string_literals;
using cnvtest::convert;
using cnvtest::converterTo;
using cnvtest::convertExact;
using cnvtest::longText;
using cnvtest::Options;
using cnvtest::Result;

// ---- dates ---------------------------------------------------------------------

KIV_PACKED_DATE_T dateOf(int32_t y, uint16_t m, uint16_t d) {
    const KIV_DATE_T du{y, m, d};
    KIV_PACKED_DATE_T date = 0;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &date));
    return date;
}

TEST(ConvertTextLiterals, Dates) {
    const KIV_PACKED_DATE_T feb5 = dateOf(2024, 2, 5);
    const struct {
        const char *text;
        KIV_DATE_FORMAT format;
        char sep;
        KIV_RETCODE rc;
    } cases[] = {
        // The direct form: keywords, quotes and '@'.
        {"2024-02-05", KIV_YYYYMMDD, '-', sOKAY},
        {"2024-2-5", KIV_YYYYMMDD, '-', sOKAY},
        {"  2024-02-05", KIV_YYYYMMDD, '-', sOKAY},
        {"DATE '2024-2-5'", KIV_YYYYMMDD, '-', sOKAY},
        {"date\"2024-02-05\"", KIV_YYYYMMDD, '-', sOKAY},
        {"DaTe \t'2024-02-05", KIV_YYYYMMDD, '-', sOKAY},
        {"TIMESTAMP '2024-02-05'", KIV_YYYYMMDD, '-', sOKAY},
        {"timestamp'2024-02-05 10:00'", KIV_YYYYMMDD, '-', eINVLITERAL}, // 27 characters
        {"@'2024-02-05'", KIV_YYYYMMDD, '-', sOKAY},
        {"'2024-02-05'", KIV_YYYYMMDD, '-', sOKAY},
        {"2024-02-05 10:30:00", KIV_YYYYMMDD, '-', sOKAY}, // the time is ignored
        {"2024-02-05T10:30", KIV_YYYYMMDD, '-', sOKAY},
        {"24-02-05", KIV_YYYYMMDD, '-', eINVLITERAL}, // the year needs four digits
        {"02024-02-05", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"2024-123-05", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"2024-02-", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"2024-2-", KIV_YYYYMMDD, '-', eINVLITERAL},                    // 7 characters
        {"2024-02-05                ", KIV_YYYYMMDD, '-', eINVLITERAL}, // 26 characters
        {"2024/02/05", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"DATE 2024-02-05", KIV_YYYYMMDD, '-', eINVLITERAL}, // a keyword needs the quote
        {"@2024-02-05", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"DATA '2024-02-05'", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"TIMESTAMPS'2024-02-05'", KIV_YYYYMMDD, '-', eINVLITERAL},
        {"2024-13-05", KIV_YYYYMMDD, '-', eBASE_INVDATE}, // passes the scan, not the calendar
        {"0000-01-01", KIV_YYYYMMDD, '-', eBASE_INVDATE},
        // Other field orders and separators: bare digits, reordered.
        {"05/02/2024", KIV_DDMMYYYY, '/', sOKAY},
        {"5/2/2024", KIV_DDMMYYYY, '/', sOKAY},
        {"05/02/2024 10:00", KIV_DDMMYYYY, '/', sOKAY},
        {"05/02/2024X10:00", KIV_DDMMYYYY, '/', eINVLITERAL},
        {"05-02-2024", KIV_DDMMYYYY, '/', eINVLITERAL},
        {"05/02", KIV_DDMMYYYY, '/', eINVLITERAL},
        {"05/02/24", KIV_DDMMYYYY, '/', eINVLITERAL},
        {"05-02-2024", KIV_DDMMYYYY, '-', sOKAY},
        {"02/05/2024", KIV_MMDDYYYY, '/', sOKAY},
        {"02.05.2024", KIV_MMDDYYYY, '.', sOKAY},
        {"2024.02.05", KIV_YYYYMMDD, '.', sOKAY},
        {"2024/02/05 23:59", KIV_YYYYMMDD, '/', sOKAY},
        {"DATE '05-02-2024'", KIV_DDMMYYYY, '-', eINVLITERAL}, // keywords only in the direct form
        {"05/02/2024", 7, '/', eINVLITERAL},                   // no such format
        {"05/02/2024", KIV_DDMMYYYY, '\0', eINVLITERAL},       // the terminator is no separator
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" format " << c.format << " sep '" << c.sep << "'");
        Options o;
        o.format = c.format;
        o.sep = c.sep;
        const Result r = convert(KIV_DATE, c.text, o);
        ASSERT_EQ(c.rc, r.rc);
        if (r.rc < 0) {
            EXPECT_EQ(0xA5, r.out[0]);
            continue;
        }
        EXPECT_EQ(4u, r.size);
        EXPECT_EQ(feb5, r.as<KIV_PACKED_DATE_T>());
    }
    // A size query parses the text too.
    Options query;
    query.withDst = false;
    EXPECT_EQ(sOKAY, convert(KIV_DATE, "2024-02-05", query).rc);
    EXPECT_EQ(4u, convert(KIV_DATE, "2024-02-05", query).size);
    EXPECT_EQ(eBASE_INVDATE, convert(KIV_DATE, "2024-13-05", query).rc);
}

// ---- times and timestamps ------------------------------------------------------

KIV_PACKED_TIME_T timeOf(uint16_t h, uint16_t m, uint16_t s, uint16_t f = 0) {
    KIV_TIME_T tu{};
    tu.hour = h;
    tu.minute = m;
    tu.second = s;
    tu.fraction = f;
    KIV_PACKED_TIME_T t = 0;
    EXPECT_EQ(sOKAY, kiv_timePack(&tu, &t));
    return t;
}

TEST(ConvertTextLiterals, TimesAndTimestamps) {
    Result r = convert(KIV_TIME, " 10:30:15.5");
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(4u, r.size);
    EXPECT_EQ(timeOf(10, 30, 15, 5000), r.as<KIV_PACKED_TIME_T>());
    EXPECT_EQ(eINVLITERAL, convert(KIV_TIME, "25:00:00").rc);
    EXPECT_EQ(eINVLITERAL, convert(KIV_TIME, "10:30").rc);

    r = convert(KIV_TIMETZ, "12:30:00+05:30");
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(8u, r.size);
    const auto tz = r.as<KIV_PACKED_TIMETZ_T>();
    EXPECT_EQ(timeOf(7, 0, 0), tz.time); // held in UTC
    EXPECT_EQ(330, tz.tz);
    EXPECT_GT(0, convert(KIV_TIMETZ, "12:30:00").rc);

    r = convert(KIV_TIMESTAMP, "2024-02-05 10:30:00");
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(8u, r.size);
    EXPECT_EQ(dateOf(2024, 2, 5), r.as<KIV_PACKED_TIMESTAMP_T>().date);
    EXPECT_EQ(timeOf(10, 30, 0), r.as<KIV_PACKED_TIMESTAMP_T>().time);
    // The context's date format is passed on; its separator is not needed.
    Options dmy;
    dmy.format = KIV_DDMMYYYY;
    dmy.sep = '/';
    r = convert(KIV_TIMESTAMP, "05/02/2024 10:30:00", dmy);
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(dateOf(2024, 2, 5), r.as<KIV_PACKED_TIMESTAMP_T>().date);
    EXPECT_GT(0, convert(KIV_TIMESTAMP, "garbage").rc);

    r = convert(KIV_TIMESTAMPTZ, "2024-02-05 00:30:00+01:00");
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(12u, r.size);
    const auto tstz = r.as<KIV_PACKED_TIMESTAMPTZ_T>();
    EXPECT_EQ(dateOf(2024, 2, 4), tstz.date); // UTC, across midnight
    EXPECT_EQ(timeOf(23, 30, 0), tstz.time);
    EXPECT_EQ(60, tstz.tz);
    EXPECT_GT(0, convert(KIV_TIMESTAMPTZ, "2024-02-05 00:30:00").rc);

    // A size query parses the text too.
    Options query;
    query.withDst = false;
    EXPECT_EQ(sOKAY, convert(KIV_TIMESTAMP, "2024-02-05 10:30:00", query).rc);
    EXPECT_EQ(eINVLITERAL, convert(KIV_TIME, "x", query).rc);
}

// ---- decimals and UUIDs -------------------------------------------------------

TEST(ConvertTextLiterals, Decimals) {
    Result r = convert(KIV_BCD, "-12345.6700");
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ(sizeof(KIV_BCD_T), r.size);
    char text[64];
    size_t n = 0;
    const KIV_BCD_T bcd = r.as<KIV_BCD_T>();
    ASSERT_EQ(sOKAY, kiv_bcdToString(&bcd, KIV_FALSE, text, sizeof text, &n));
    EXPECT_STREQ("-12345.67", text);

    EXPECT_EQ(eINVLITERAL, convert(KIV_BCD, "1e40").rc); // beyond the type
    r = convert(KIV_BCD, "12abc");
    EXPECT_EQ(eINVLITERAL, r.rc);
    EXPECT_EQ(0xA5, r.out[0]) << "nothing is written on failure";
    // A size query does not read the text.
    Options query;
    query.withDst = false;
    r = convert(KIV_BCD, "not a number", query);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ(sizeof(KIV_BCD_T), r.size);
}

TEST(ConvertTextLiterals, Uuids) {
    const uint8_t expected[16] = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                                  0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};
    for (const char *text : {"123e4567-e89b-12d3-a456-426614174000", "{123E4567-E89B-12D3-A456-426614174000}"}) {
        const Result r = convert(KIV_UUID, text);
        ASSERT_EQ(sOKAY, r.rc) << text;
        EXPECT_EQ(16u, r.size);
        EXPECT_EQ(0, memcmp(expected, r.out, 16)) << text;
    }
    for (const char *text : {"", "nope", "123e4567-e89b-12d3-a456-42661417400g", "123e4567e89b12d3a456426614174000"}) {
        const Result r = convert(KIV_UUID, text);
        EXPECT_EQ(eINVLITERAL, r.rc) << text;
        EXPECT_EQ(0xA5, r.out[0]);
    }
    Options query;
    query.withDst = false;
    EXPECT_EQ(sOKAY, convert(KIV_UUID, "nope", query).rc);
    EXPECT_EQ(16u, convert(KIV_UUID, "nope", query).size);
}

// ---- hexadecimal binary ---------------------------------------------------------

TEST(ConvertTextLiterals, HexadecimalBinary) {
    const struct {
        const char *text;
        KIV_RETCODE rc;
        std::string bytes;
    } cases[] = {
        {"0x0aFF", sOKAY, "\x0a\xff"s}, {"0X0a", sOKAY, "\x0a"s},    {"0aff", sOKAY, "\x0a\xff"s},
        {"00", sOKAY, "\x00"s},         {"0x", sOKAY, ""},           {"", sOKAY, ""},
        {"abc", eINVBINLITERAL, ""}, // odd length
        {"0g", eINVBINLITERAL, ""},     {"0x0", eINVBINLITERAL, ""}, {"0xzz", eINVBINLITERAL, ""},
        {" 0a", eINVBINLITERAL, ""},    {"x0", eINVBINLITERAL, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = convert(KIV_BINARY, c.text);
        ASSERT_EQ(c.rc, r.rc);
        if (r.rc < 0) continue;
        ASSERT_EQ(c.bytes.size(), r.size);
        EXPECT_EQ(0, memcmp(c.bytes.data(), r.out, r.size));
    }
}

// A short destination takes what fits; the same context then reads on. Every
// digit is checked before any byte is written.
TEST(ConvertTextLiterals, HexadecimalBinaryInPieces) {
    const std::string src = "0x0011223344";
    uint8_t out[8];
    memset(out, 0xEE, sizeof out);
    CNVCB cb{};
    cb.pvSrc = src.c_str();
    cb.tSrcLen = src.size() + 1;
    cb.tDstLen = 3;
    EXPECT_EQ(sOKAY, cnv_stringToBinary(&cb)); // size query
    EXPECT_EQ(5u, cb.tSize);
    cb.pvDst = out;
    ASSERT_EQ(sTRUNCATE, cnv_stringToBinary(&cb));
    EXPECT_EQ(3u, cb.tSize);
    EXPECT_EQ(0, memcmp("\x00\x11\x22\xEE", out, 4));
    ASSERT_EQ(sOKAY, cnv_stringToBinary(&cb));
    EXPECT_EQ(2u, cb.tSize);
    EXPECT_EQ(0, memcmp("\x33\x44\x22", out, 3));
    EXPECT_EQ(sNODATA, cnv_stringToBinary(&cb));

    const std::string bad = "0aZZ";
    CNVCB cb2{};
    cb2.pvSrc = bad.c_str();
    cb2.tSrcLen = bad.size() + 1;
    cb2.pvDst = out;
    cb2.tDstLen = 1;
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(eINVBINLITERAL, cnv_stringToBinary(&cb2));
    EXPECT_EQ(0xEE, out[0]);
}

const KIV_TYPE kAllDestinations[] = {KIV_BINARY, KIV_BOOL,      KIV_INT8,        KIV_UINT8, KIV_INT16,
                                     KIV_UINT16, KIV_INT32,     KIV_UINT32,      KIV_INT64, KIV_UINT64,
                                     KIV_FLOAT,  KIV_DOUBLE,    KIV_BCD,         KIV_DATE,  KIV_TIME,
                                     KIV_TIMETZ, KIV_TIMESTAMP, KIV_TIMESTAMPTZ, KIV_ROWID, KIV_UUID};

void expectSame(const Result &want, const Result &got) {
    ASSERT_EQ(want.rc, got.rc);
    if (want.rc < 0) return;
    ASSERT_EQ(want.size, got.size);
    EXPECT_EQ(0, memcmp(want.out, got.out, want.size));
}

// A source need not be terminated within its length: every converter reads
// exactly the text a terminated copy holds, and nothing beyond. (An empty
// text always has its terminator: a tSrcLen of 0 is a length never set.)
TEST(ConvertFromTextSources, UnterminatedSourcesReadNoFurther) {
    const std::string texts[] = {
        "42",
        "-12.9",
        "1e5",
        "1e",
        "+",
        "yes",
        "0x0aff",
        "abc",
        "2024-02-05",
        "DATE '2024-02-05'",
        "10:30:00",
        "12:30:00+05:30",
        "2024-02-05 10:30:00",
        "2024-02-05 00:30:00+01:00",
        "-12345.6700",
        "123e4567-e89b-12d3-a456-426614174000",
        longText('0', 300, "7"),        // past the inline copy of a text
        longText(' ', 300, "10:30:00"), // a copied time with its blanks
        longText('0', 300, ".5"),       // a copied decimal
    };
    for (const std::string &t : texts)
        for (KIV_TYPE dst : kAllDestinations) {
            SCOPED_TRACE(testing::Message() << '"' << t.substr(0, 40) << "\" to " << dst);
            expectSame(convert(dst, t), convertExact(dst, t, t.size()));
        }
}

// The text ends at the first NUL within tSrcLen; a tSrcLen of 0 means the
// text brings its own terminator.
TEST(ConvertFromTextSources, EmbeddedNulEndsTheText) {
    for (KIV_TYPE dst : kAllDestinations) {
        SCOPED_TRACE(dst);
        expectSame(convert(dst, "12"), convertExact(dst, "12\0abc"s, 6));
        expectSame(convert(dst, "2024-02-05"), convertExact(dst, "2024-02-05\0\0\0"s, 13));
        expectSame(convert(dst, ""), convertExact(dst,
                                                  "\0"
                                                  "42"s,
                                                  3));
        expectSame(convert(dst, "0aff"), convertExact(dst, "0aff\0"s, 0));
    }
    EXPECT_EQ(sOKAY, convertExact(KIV_INT32, "12\0abc"s, 6).rc);
    EXPECT_EQ(eINVLITERAL, convertExact(KIV_INT32,
                                        "\0"
                                        "42"s,
                                        3)
                               .rc);
}

TEST(ConvertFromTextSources, NullSourceIsAnError) {
    for (KIV_TYPE dst : kAllDestinations) {
        uint8_t out[64];
        CNVCB cb{};
        cb.tSrcLen = 3;
        cb.pvDst = out;
        cb.tDstLen = sizeof out;
        EXPECT_EQ(eINVARG, converterTo(dst)(&cb)) << dst;
    }
}

class ConvertTextLiteralsValue : public kivtest::TagTest {};

TEST_F(ConvertTextLiteralsValue, DateFromBufferWithoutTerminator) {
    const char bytes[] = {'0', '5', '/', '0', '2', '/', '2', '0', '2', '4'};
    KIV_VALUE dst;
    ASSERT_EQ(sOKAY, kiv_valueConvertFromBuffer(&dst, KIV_DATE, 0, bytes, KIV_VARCHAR, sizeof bytes, KIV_DDMMYYYY, '/',
                                                KIV_HHMMSS, 0, tag_));
    EXPECT_EQ(KIV_DATE, dst.type);
    EXPECT_EQ(dateOf(2024, 2, 5), dst.vt.dtv);
}

} // namespace convert_text_literals_test
} // namespace
