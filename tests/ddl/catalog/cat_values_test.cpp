// cat_values_test.cpp - the texts of default values and quoted strings in
// the catalog document. Each default is written twice, as the bare text that
// the schema's default parser reads (what the DDL actions store) and as the
// document's "defValue" key, and both must give back the same value: the bare
// text parsed again, and the document's text after the JSON reader has read
// it and the parser has parsed it (generate, load, generate).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cat_capture.h"
#include "ddl/catalog/cat_generate.h"
#include "base/schema/schema.h"
#include "schema_fixture.h"
#include "base/types/value.h"

namespace {

using kivtest::Capture;
using kivtest::capturePrint;
using kivtest::readStrings;
using kivtest::stringsOf;

std::string bareText(const KIV_VALUE *v) {
    Capture c;
    EXPECT_EQ(sOKAY, catPrintDefaultValue(capturePrint, &c, v));
    return c.text;
}

std::string keyedText(const KIV_VALUE *v) {
    Capture c;
    EXPECT_EQ(sOKAY, catPrintDefault(capturePrint, &c, v));
    return c.text;
}

// Types whose payload is pointed to; the others are compared bit for bit.
bool pointedTo(KIV_TYPE type) {
    const uint32_t cls = kiv::typeClass(type);
    return cls == kiv::kClassChar || cls == kiv::kClassBinary || type == KIV_BCD || type == KIV_UUID ||
           type == KIV_TIMESTAMPTZ;
}

void expectSameValue(const KIV_VALUE &want, const KIV_VALUE &got) {
    EXPECT_EQ(want.status, got.status);
    EXPECT_EQ(want.type, got.type);
    EXPECT_EQ(want.len, got.len);
    if (want.status == vsOKAY && !pointedTo(want.type)) {
        EXPECT_EQ(0, memcmp(&want.vt, &got.vt, sizeof want.vt)) << "payloads differ";
    }
    // The bare text shows a pointed-to payload whole (text, hexadecimal
    // bytes, decimal digits, UUID, timestamp with zone).
    EXPECT_EQ(bareText(&want), bareText(&got));
}

struct DefaultCase {
    KIV_TYPE type;
    const char *text;  // the default as declared; nullptr: a NULL default
    const char *bare;  // catPrintDefaultValue
    const char *keyed; // catPrintDefault
};

class CatDefaults : public kivtest::SchemaTest {
  protected:
    SCH_COL_INFO column(KIV_TYPE type) {
        const uint32_t len = kiv::typeClass(type) == kiv::kClassChar || kiv::typeClass(type) == kiv::kClassBinary
                                 ? (kiv::isLob(type) ? 0 : 64)
                                 : (type == KIV_BCD ? 32 : 0);
        SCH_TBL_INFO t = table("t", {{"c", type, false, len}});
        return t->cols[0];
    }

    void check(const DefaultCase &c) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " default '" << (c.text ? c.text : "NULL") << "'");
        SCH_COL_INFO col = column(c.type);
        ASSERT_EQ(sOKAY, sch_col_set_default(col, c.text));
        EXPECT_EQ(c.bare, bareText(&col->def));
        EXPECT_EQ(c.keyed, keyedText(&col->def));
        if (c.text == nullptr) return;

        // The bare text, as the DDL actions keep it, parses back.
        SCH_COL_INFO again = column(c.type);
        ASSERT_EQ(sOKAY, sch_col_set_default(again, bareText(&col->def).c_str()));
        expectSameValue(col->def, again->def);

        // The document's text, read by the JSON reader, parses back and is
        // written again the same way.
        const auto strings = readStrings("{\"colid\":0" + std::string(c.keyed) + "}");
        const auto values = stringsOf(strings, "defValue");
        ASSERT_EQ(1u, values.size());
        SCH_COL_INFO loaded = column(c.type);
        ASSERT_EQ(sOKAY, sch_col_set_default(loaded, values[0].c_str()));
        expectSameValue(col->def, loaded->def);
        EXPECT_EQ(c.keyed, keyedText(&loaded->def));
    }
};

TEST_F(CatDefaults, Integers) {
    const DefaultCase cases[] = {
        {KIV_INT8, "-128", "-128", R"(,"defValue":"-128")"},
        {KIV_UINT8, "255", "255", R"(,"defValue":"255")"},
        {KIV_INT16, "-32768", "-32768", R"(,"defValue":"-32768")"},
        {KIV_UINT16, "65535", "65535", R"(,"defValue":"65535")"},
        {KIV_INT32, "2147483647", "2147483647", R"(,"defValue":"2147483647")"},
        {KIV_UINT32, "4294967295", "4294967295", R"(,"defValue":"4294967295")"},
        {KIV_INT64, "-9223372036854775808", "-9223372036854775808", R"(,"defValue":"-9223372036854775808")"},
        {KIV_UINT64, "18446744073709551615", "18446744073709551615", R"(,"defValue":"18446744073709551615")"},
        {KIV_BOOL, "False", "false", R"(,"defValue":"false")"},
        {KIV_BOOL, "TRUE", "true", R"(,"defValue":"true")"},
    };
    for (const DefaultCase &c : cases) check(c);
}

// 9 and 17 significant digits: every float and double reads back bit for
// bit, where %g's six digits would not. The largest float is written with 17
// digits, since its 9-digit text lies above it and the default parser refuses
// that; a negative zero and a negative NaN keep their signs.
TEST_F(CatDefaults, RealsReadBackExactly) {
    const DefaultCase cases[] = {
        {KIV_FLOAT, "0.1", "0.100000001", R"(,"defValue":"0.100000001")"},
        {KIV_FLOAT, "3.4028234663852886e38", "3.4028234663852886e+38", R"(,"defValue":"3.4028234663852886e+38")"},
        {KIV_FLOAT, "-3.4028234663852886e38", "-3.4028234663852886e+38", R"(,"defValue":"-3.4028234663852886e+38")"},
        {KIV_FLOAT, "3.4028232635611926e38", "3.40282326e+38", R"(,"defValue":"3.40282326e+38")"},
        {KIV_FLOAT, "1e-45", "1.40129846e-45", R"(,"defValue":"1.40129846e-45")"},
        {KIV_FLOAT, "-0", "-0", R"(,"defValue":"-0")"},
        {KIV_DOUBLE, "0.1", "0.10000000000000001", R"(,"defValue":"0.10000000000000001")"},
        {KIV_DOUBLE, "123", "123", R"(,"defValue":"123")"},
        {KIV_DOUBLE, "-0.0", "-0", R"(,"defValue":"-0")"},
        {KIV_DOUBLE, "1e300", "1.0000000000000001e+300", R"(,"defValue":"1.0000000000000001e+300")"},
        {KIV_DOUBLE, "4.9406564584124654e-324", "4.9406564584124654e-324", R"(,"defValue":"4.9406564584124654e-324")"},
        {KIV_DOUBLE, "-2.2250738585072014e-308", "-2.2250738585072014e-308",
         R"(,"defValue":"-2.2250738585072014e-308")"},
        // Infinities and NaNs by name, a NaN's sign kept like a zero's.
        {KIV_FLOAT, "-inf", "-inf", R"(,"defValue":"-inf")"},
        {KIV_FLOAT, "-nan", "-nan", R"(,"defValue":"-nan")"},
        {KIV_DOUBLE, "inf", "inf", R"(,"defValue":"inf")"},
        {KIV_DOUBLE, "nan", "nan", R"(,"defValue":"nan")"},
        {KIV_DOUBLE, "-NAN", "-nan", R"(,"defValue":"-nan")"},
    };
    for (const DefaultCase &c : cases) check(c);
}

TEST_F(CatDefaults, DecimalsDatesTimesAndUuids) {
    const DefaultCase cases[] = {
        {KIV_BCD, "-12.345", "-12.345", R"(,"defValue":"-12.345")"},
        {KIV_BCD, "12345678901234567890123456789012", "12345678901234567890123456789012",
         R"(,"defValue":"12345678901234567890123456789012")"},
        {KIV_BCD, "0.00000000000000000000000000000001", "0.00000000000000000000000000000001",
         R"(,"defValue":"0.00000000000000000000000000000001")"},
        {KIV_DATE, "2024-02-29", "2024-02-29", R"(,"defValue":"2024-02-29")"},
        {KIV_DATE, "0001-01-01", "0001-01-01", R"(,"defValue":"0001-01-01")"},
        {KIV_TIME, "23:59:59.9999", "23:59:59.9999", R"(,"defValue":"23:59:59.9999")"},
        {KIV_TIMETZ, "10:00:00 +02:00", "10:00:00.0000 +02:00", R"(,"defValue":"10:00:00.0000 +02:00")"},
        {KIV_TIMETZ, "00:30:00 -05:30", "00:30:00.0000 -05:30", R"(,"defValue":"00:30:00.0000 -05:30")"},
        {KIV_TIMESTAMP, "2020-01-05", "2020-01-05 00:00:00.0000", R"(,"defValue":"2020-01-05 00:00:00.0000")"},
        {KIV_TIMESTAMPTZ, "2020-02-29 23:30:00 -01:00", "2020-02-29 23:30:00.0000 -01:00",
         R"(,"defValue":"2020-02-29 23:30:00.0000 -01:00")"},
        {KIV_UUID, "{01234567-89AB-CDEF-0123-456789ABCDEF}", "01234567-89ab-cdef-0123-456789abcdef",
         R"(,"defValue":"01234567-89ab-cdef-0123-456789abcdef")"},
    };
    for (const DefaultCase &c : cases) check(c);
}

// The markers stand for values the core fills in when it inserts a row.
TEST_F(CatDefaults, MarkerWords) {
    const DefaultCase cases[] = {
        {KIV_DATE, "CURRENT_DATE", "current_date", R"(,"defValue":"current_date")"},
        {KIV_TIME, "current_time", "current_time", R"(,"defValue":"current_time")"},
        {KIV_TIMETZ, "Current_Time", "current_time", R"(,"defValue":"current_time")"},
        {KIV_TIMESTAMP, "current_timestamp", "current_timestamp", R"(,"defValue":"current_timestamp")"},
        {KIV_TIMESTAMPTZ, "CURRENT_TIMESTAMP", "current_timestamp", R"(,"defValue":"current_timestamp")"},
        {KIV_UUID, "AUTO", "auto", R"(,"defValue":"auto")"},
        // The row-id default has no status of its own once parsed.
        {KIV_ROWID, "auto", "auto", R"(,"defValue":"auto")"},
    };
    for (const DefaultCase &c : cases) check(c);
}

TEST_F(CatDefaults, BinaryAsUpperCaseHex) {
    const DefaultCase cases[] = {
        {KIV_BINARY, "0aFF", "0AFF", R"(,"defValue":"0AFF")"},
        {KIV_VARBINARY, "", "", R"(,"defValue":"")"},
        {KIV_BLOB, "00017f80fe", "00017F80FE", R"(,"defValue":"00017F80FE")"},
    };
    for (const DefaultCase &c : cases) check(c);
}

// A text default is written as it is in the bare form, and with a backslash
// before each double quote, apostrophe and backslash in the document, which
// the JSON reader takes away again. Line breaks, tabs and UTF-8 need nothing.
TEST_F(CatDefaults, TextsEscapedOnlyInTheDocument) {
    const DefaultCase cases[] = {
        {KIV_CHAR, "say \"hi\"", "say \"hi\"", R"(,"defValue":"say \"hi\"")"},
        {KIV_VARCHAR, "c:\\dir\\n 'x'", "c:\\dir\\n 'x'", R"(,"defValue":"c:\\dir\\n \'x\'")"},
        {KIV_CLOB, "\\\\", "\\\\", R"(,"defValue":"\\\\")"},
        {KIV_WCHAR_UTF8, "\xC3\xA9t\xC3\xA9\tline\nnext\"", "\xC3\xA9t\xC3\xA9\tline\nnext\"",
         ",\"defValue\":\"\xC3\xA9t\xC3\xA9\tline\nnext\\\"\""},
        {KIV_WVARCHAR, "\"", "\"", R"(,"defValue":"\"")"},
        {KIV_WCLOB_UTF8, "\\\"", "\\\"", R"(,"defValue":"\\\"")"},
        // The empty text: nothing in the bare form, an empty string in the
        // document (two quotes inside it would read back as one quote).
        {KIV_CHAR, "", "", R"(,"defValue":"")"},
    };
    for (const DefaultCase &c : cases) check(c);
}

TEST_F(CatDefaults, NullAndNoDefault) {
    check({KIV_INT32, nullptr, "", R"(,"defNull":true)"});
    check({KIV_VARCHAR, nullptr, "", R"(,"defNull":true)"});
    // A column without a default writes neither key.
    SCH_COL_INFO col = column(KIV_INT32);
    ASSERT_EQ(vsNOVAL, col->def.status);
    EXPECT_EQ("", bareText(&col->def));
    EXPECT_EQ("", keyedText(&col->def));
    EXPECT_EQ("", keyedText(nullptr));
}

// A value that its formatter refuses (a day number outside the calendar,
// a time past midnight) ends the walk with the formatter's code; the bare
// text has nothing of it.
TEST_F(CatDefaults, UnwritableValueEndsTheWalk) {
    KIV_VALUE date{};
    date.status = vsOKAY;
    date.type = KIV_DATE;
    date.vt.dtv = 0;
    KIV_VALUE time{};
    time.status = vsOKAY;
    time.type = KIV_TIME;
    time.vt.tmv = KIV_TIME_TICKS_PER_DAY;
    for (const KIV_VALUE *v : {&date, &time}) {
        Capture bare;
        const KIV_RETCODE rc = catPrintDefaultValue(capturePrint, &bare, v);
        EXPECT_LT(rc, 0);
        EXPECT_EQ("", bare.text);
        Capture keyed;
        EXPECT_EQ(rc, catPrintDefault(capturePrint, &keyed, v));
        EXPECT_EQ(R"(,"defValue":")", keyed.text);
    }
}

TEST_F(CatDefaults, StringDefaultPieces) {
    struct Case {
        const char *text;
        const char *written;
    } const cases[] = {
        {nullptr, ""},
        {"", ""},
        {"plain", "plain"},
        {"a'b\"c\\", "a\\'b\\\"c\\\\"},
    };
    for (const Case &c : cases) {
        Capture out;
        EXPECT_EQ(sOKAY, catPrintStringDefault(capturePrint, &out, c.text));
        EXPECT_EQ(c.written, out.text);
    }
}

// Check texts: the quote doubled, backslashes doubled, the bare word NULL for
// no text; what the JSON reader reads back is the text itself.
TEST_F(CatDefaults, PutStringQuotesAndDoubles) {
    struct Case {
        const char *str;
        char esc;
        const char *suffix;
        const char *written;
    } const cases[] = {
        {"plain", '"', nullptr, R"("plain")"},
        {"a\"b", '"', ",", R"("a""b",)"},
        {"\"\"", '"', "", R"("""""")"},
        {"c:\\x 'y'", '"', nullptr, R"("c:\\x 'y'")"},
        {"line\nbreak", '"', nullptr, "\"line\nbreak\""},
        {"it's", '\'', "}", "'it''s'}"},
        {nullptr, '"', ")", "NULL)"},
        {"", '"', nullptr, R"("")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Capture out;
        ASSERT_EQ(sOKAY, catPutString(capturePrint, c.str, c.esc, c.suffix, &out));
        EXPECT_EQ(c.written, out.text);
        if (c.str == nullptr || c.esc != '"') continue;
        const auto strings = readStrings("{\"checkStr\":" + out.text.substr(0, out.text.rfind('"') + 1) + "}");
        EXPECT_EQ(std::vector<std::string>{c.str}, stringsOf(strings, "checkStr"));
    }
}

TEST_F(CatDefaults, PutStringRefusesBadQuotes) {
    Capture out;
    EXPECT_EQ(eINVARG, catPutString(capturePrint, "x", 0, nullptr, &out));
    EXPECT_EQ(eINVARG, catPutString(capturePrint, "x", '\\', nullptr, &out));
    EXPECT_EQ(eINVNULLARG, catPutString(nullptr, "x", '"', nullptr, &out));
    EXPECT_EQ(0, out.calls);
}

} // namespace
