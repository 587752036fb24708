// schema_defaults_test.cpp - default values of columns and domains parsed
// from their texts: integer ranges per width, reals, booleans, decimals,
// dates and times with their "current" markers, UUIDs, row-id "auto",
// character copies and hexadecimal binary; failures, NULL defaults and the
// replacement of an earlier default.
#include <gtest/gtest.h>

#include <cstring>

#include "base/types/datetime.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "schema_fixture.h"
#include "base/types/value.h"

namespace {

using kivtest::Col;

// Sets default values from text on columns and domains and checks the return code, the kept text
// in defstr and the parsed value in def. The column's type picks the parser and the member of
// def.vt that holds the result, so each test reads the member for its own type. Decimals, UUIDs,
// zoned timestamps, characters and binary data are held through pointers, and for these the tests
// also check copying and replacement. A refused text must leave the earlier default as it was.
class SchemaDefaults : public kivtest::SchemaTest {
  protected:
    // Column 0 of a fresh table, of the given type.
    SCH_COL_INFO column(KIV_TYPE type, uint32_t len = 0) {
        // Each call makes another table, also named t, so a loop gets a column with no earlier
        // default. A length of 0 suits types that take none.
        SCH_TBL_INFO t = table("t", {{"c", type, false, len}});
        return t->cols[0];
    }
};

// One text for one integer type. For a refused text the value is unused and set to 0.
struct IntCase {
    KIV_TYPE type;
    const char *text;
    KIV_RETCODE rc;
    int64_t value; // as read back through the type's width
};

// Reads the union member that belongs to the stored type, so that limits such as 255 and -128 come
// back with the right sign. The fallback -999 matches none of the expected values, so an
// unexpected type shows up as a failure.
int64_t readInt(const KIV_VALUE &v) {
    switch (v.type) {
        case KIV_INT8:
            return v.vt.i8v;
        case KIV_UINT8:
            return v.vt.u8v;
        case KIV_INT16:
            return v.vt.i16v;
        case KIV_UINT16:
            return v.vt.u16v;
        case KIV_INT32:
            return v.vt.i32v;
        case KIV_UINT32:
            return v.vt.u32v;
        case KIV_INT64:
            return v.vt.i64v;
        case KIV_UINT64:
            return static_cast<int64_t>(v.vt.u64v);
        default:
            return -999;
    }
}

// Tries the limits of the narrower widths and the first value beyond: INT8 takes -128 but not
// -129, and UINT8 takes 255 but not 256.
TEST_F(SchemaDefaults, IntegersByWidth) {
    const IntCase cases[] = {
        {KIV_INT8, "12", sOKAY, 12},
        {KIV_INT8, "200", eBADCAT, 0},
        {KIV_INT8, "-128", sOKAY, -128},
        {KIV_INT8, "-129", eBADCAT, 0},
        {KIV_UINT8, "200", sOKAY, 200},
        {KIV_UINT8, "255", sOKAY, 255},
        {KIV_UINT8, "256", eBADCAT, 0},
        {KIV_INT16, "-32768", sOKAY, -32768},
        {KIV_INT16, "32768", eBADCAT, 0},
        {KIV_UINT16, "65535", sOKAY, 65535},
        {KIV_UINT16, "65536", eBADCAT, 0},
        {KIV_INT32, "-2147483648", sOKAY, INT32_MIN},
        {KIV_INT32, "2147483648", eBADCAT, 0},
        {KIV_UINT32, "4294967295", sOKAY, UINT32_MAX},
        {KIV_UINT32, "4294967296", eBADCAT, 0},
        {KIV_INT32, "twelve", eBADCAT, 0},
        {KIV_INT64, "-9000000000", sOKAY, -9000000000LL},
        {KIV_UINT64, "9000000000", sOKAY, 9000000000LL},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " '" << c.text << "'");
        SCH_COL_INFO col = column(c.type);
        ASSERT_EQ(c.rc, sch_col_set_default(col, c.text));
        if (c.rc != sOKAY) {
            // The column is new, so after a refusal there must be no text at all.
            EXPECT_EQ(nullptr, col->defstr);
            continue;
        }
        EXPECT_STREQ(c.text, col->defstr);
        EXPECT_EQ(vsOKAY, col->def.status);
        EXPECT_EQ(c.type, col->def.type);
        // Zero elements marks a single value, not an array.
        EXPECT_EQ(0u, col->def.elts);
        EXPECT_EQ(c.value, readInt(col->def));
    }
}

// INT64 and UINT64 give the parser's own result, not eBADCAT.
TEST_F(SchemaDefaults, WideIntegersReturnTheParsersResult) {
    // Twenty nines exceed the INT64 maximum of 9223372036854775807. Error codes are negative, so
    // the test asks for any error other than eBADCAT.
    EXPECT_LT(sch_col_set_default(column(KIV_INT64), "99999999999999999999"), 0);
    EXPECT_NE(eBADCAT, sch_col_set_default(column(KIV_INT64), "99999999999999999999"));
    EXPECT_NE(eBADCAT, sch_col_set_default(column(KIV_UINT64), "x1"));
    EXPECT_LT(sch_col_set_default(column(KIV_UINT64), "x1"), 0);
}

TEST_F(SchemaDefaults, RealsAndBooleans) {
    SCH_COL_INFO f = column(KIV_FLOAT);
    ASSERT_EQ(sOKAY, sch_col_set_default(f, "1.5"));
    EXPECT_EQ(1.5f, f->def.vt.fv);
    // 1e39 is above the largest float, about 3.4e38, but well within a double, which accepts the
    // same text below.
    EXPECT_EQ(eBADCAT, sch_col_set_default(f, "1e39"));
    SCH_COL_INFO d = column(KIV_DOUBLE);
    ASSERT_EQ(sOKAY, sch_col_set_default(d, "1e39"));
    EXPECT_EQ(1e39, d->def.vt.dv);

    const struct {
        const char *text;
        KIV_RETCODE rc;
        KIV_BOOL_T value;
    } bools[] = {{"true", sOKAY, KIV_TRUE},
                 {"FALSE", sOKAY, KIV_FALSE},
                 {"TrUe", sOKAY, KIV_TRUE},
                 {"yes", eBADCAT, KIV_FALSE},
                 {"", eBADCAT, KIV_FALSE}};
    // Only the words true and false count, in any case; an empty text is refused and not read as
    // false.
    for (const auto &c : bools) {
        SCOPED_TRACE(c.text);
        SCH_COL_INFO b = column(KIV_BOOL);
        ASSERT_EQ(c.rc, sch_col_set_default(b, c.text));
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.value, b->def.vt.bv);
        }
    }
}

TEST_F(SchemaDefaults, Decimal) {
    SCH_COL_INFO c = column(KIV_BCD, 10);
    ASSERT_EQ(sOKAY, sch_col_set_default(c, "-12.5"));
    ASSERT_NE(nullptr, c->def.vt.bcd);
    const KIV_BCD_T *b = c->def.vt.bcd;
    // The sign is kept apart from the digits. -12.5 has the three digits 1, 2 and 5, and exp 2
    // puts the point after the second. The digits start at data[1], not data[0].
    EXPECT_EQ(-1, b->sign);
    ASSERT_EQ(3u, b->prec);
    EXPECT_EQ(2, b->exp);
    EXPECT_EQ(1, b->data[1]);
    EXPECT_EQ(2, b->data[2]);
    EXPECT_EQ(5, b->data[3]);
    // A failure keeps the previous default.
    EXPECT_EQ(eBADCAT, sch_col_set_default(c, "1.2.3"));
    // The pointer itself is compared, which shows that the old payload was kept and not rebuilt.
    EXPECT_EQ(b, c->def.vt.bcd);
    EXPECT_STREQ("-12.5", c->defstr);
}

// A marker is stored by replacing def.type, so def.type can differ from the column's type and must
// be looked at before def.vt is read. The types with a time zone share the markers of the plain
// ones.
TEST_F(SchemaDefaults, CurrentMarkersInAnyCase) {
    const struct {
        KIV_TYPE type;
        const char *text;
        KIV_TYPE marker;
    } cases[] = {
        {KIV_DATE, "current_date", KIV_DEFAULT_CURRDATE},
        {KIV_DATE, "Current_Date", KIV_DEFAULT_CURRDATE},
        {KIV_TIME, "CURRENT_TIME", KIV_DEFAULT_CURRTIME},
        {KIV_TIMETZ, "current_time", KIV_DEFAULT_CURRTIME},
        {KIV_TIMESTAMP, "CURRENT_TIMESTAMP", KIV_DEFAULT_CURRTIMESTAMP},
        {KIV_TIMESTAMPTZ, "current_timestamp", KIV_DEFAULT_CURRTIMESTAMP},
        {KIV_UUID, "AUTO", KIV_DEFAULT_AUTO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SCH_COL_INFO col = column(c.type);
        ASSERT_EQ(sOKAY, sch_col_set_default(col, c.text));
        EXPECT_EQ(c.marker, col->def.type);
        EXPECT_EQ(vsOKAY, col->def.status);
    }
    // Pins the marker's number, so that renumbering it fails here.
    EXPECT_EQ(20491, static_cast<int>(KIV_DEFAULT_CURRTIMESTAMP));
    // The marker of another kind is not a date.
    EXPECT_NE(sOKAY, sch_col_set_default(column(KIV_DATE), "current_time"));
}

TEST_F(SchemaDefaults, DatesAndTimes) {
    SCH_COL_INFO tm = column(KIV_TIME);
    ASSERT_EQ(sOKAY, sch_col_set_default(tm, "12:30:00"));
    EXPECT_EQ(KIV_TIME, tm->def.type);
    // Times count ten-thousandths of a second since midnight: 12:30:00 is 45000 seconds, times
    // 10000 is 450000000.
    EXPECT_EQ(450000000u, tm->def.vt.tmv);

    SCH_COL_INFO dt = column(KIV_DATE);
    ASSERT_EQ(sOKAY, sch_col_set_default(dt, "2024-02-29"));
    KIV_PACKED_DATE_T want = 0;
    ASSERT_EQ(sOKAY, kiv_dateFromString("2024-03-01", KIV_YYYYMMDD, &want));
    // Packed dates count days, so the leap day 29 February must be exactly one less than 1 March
    // 2024.
    EXPECT_EQ(want - 1, dt->def.vt.dtv);
    EXPECT_NE(sOKAY, sch_col_set_default(dt, "not a date"));

    SCH_COL_INFO ts = column(KIV_TIMESTAMP);
    ASSERT_EQ(sOKAY, sch_col_set_default(ts, "2024-03-01 12:30:00"));
    EXPECT_EQ(want, ts->def.vt.tsv.date);
    EXPECT_EQ(450000000u, ts->def.vt.tsv.time);

    SCH_COL_INFO tstz = column(KIV_TIMESTAMPTZ);
    ASSERT_EQ(sOKAY, sch_col_set_default(tstz, "2024-03-01 12:30:00+01:00"));
    ASSERT_NE(nullptr, tstz->def.vt.tszv);
    // The zone is held in minutes, so +01:00 is 60. The value sits behind a pointer, and the
    // refused text further down must leave both pointer and value intact.
    EXPECT_EQ(60, tstz->def.vt.tszv->tz);
    EXPECT_NE(sOKAY, sch_col_set_default(tstz, "not a timestamp"));
    ASSERT_NE(nullptr, tstz->def.vt.tszv);
    EXPECT_EQ(60, tstz->def.vt.tszv->tz);
}

TEST_F(SchemaDefaults, UuidAndRowid) {
    SCH_COL_INFO u = column(KIV_UUID);
    ASSERT_EQ(sOKAY, sch_col_set_default(u, "12345678-9abc-def0-1234-56789abcdef0"));
    ASSERT_NE(nullptr, u->def.vt.uuid);
    const uint8_t want[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                              0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    // The bytes are stored in the order in which the text shows them, with no swapping of the
    // first groups.
    EXPECT_EQ(0, memcmp(want, u->def.vt.uuid, sizeof want));
    EXPECT_NE(sOKAY, sch_col_set_default(u, "12345678"));
    ASSERT_NE(nullptr, u->def.vt.uuid);
    EXPECT_EQ(0, memcmp(want, u->def.vt.uuid, sizeof want));

    SCH_COL_INFO r = column(KIV_ROWID);
    ASSERT_EQ(sOKAY, sch_col_set_default(r, "Auto"));
    // For a row id, auto leaves the default without a value, unlike a UUID, where it stores a
    // marker with status vsOKAY. A literal row id is refused.
    EXPECT_EQ(vsNOVAL, r->def.status);
    EXPECT_EQ(eBADCAT, sch_col_set_default(r, "1"));
}

TEST_F(SchemaDefaults, CharactersAreCopied) {
    for (KIV_TYPE type : {KIV_CHAR, KIV_VARCHAR, KIV_WCHAR, KIV_WVARCHAR, KIV_CLOB, KIV_WCLOB_UTF8}) {
        SCOPED_TRACE(type);
        SCH_COL_INFO c = column(type, kiv::isLob(type) ? 0 : 20);
        char text[] = "hello";
        ASSERT_EQ(sOKAY, sch_col_set_default(c, text));
        // Changing the caller's text after the call shows that the default does not point into it.
        text[0] = 'j';
        EXPECT_STREQ("hello", c->def.vt.cv);
        // A large object's length is its bytes, which a row stores; a
        // text's counts its terminator.
        EXPECT_EQ(kiv::isLob(type) ? 5u : 6u, c->def.len);
        EXPECT_STREQ("hello", c->defstr);
        // The text and the parsed value are separate copies, so each can be freed on its own.
        EXPECT_NE(c->defstr, c->def.vt.cv);
    }
}

TEST_F(SchemaDefaults, BinaryIsHex) {
    // Two hex digits make one byte, in either case. An odd number of digits or a character that is
    // not hex is refused, while an empty text is a valid default of no bytes.
    const struct {
        const char *text;
        KIV_RETCODE rc;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0aFF", sOKAY, {0x0A, 0xFF}},
        {"DEADbeef", sOKAY, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"", sOKAY, {}},
        {"abc", eBADCAT, {}},
        {"0g", eBADCAT, {}},
    };
    for (KIV_TYPE type : {KIV_BINARY, KIV_VARBINARY, KIV_BLOB}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << type << " '" << c.text << "'");
            SCH_COL_INFO col = column(type, kiv::isLob(type) ? 0 : 8);
            ASSERT_EQ(c.rc, sch_col_set_default(col, c.text));
            if (c.rc != sOKAY) continue;
            ASSERT_EQ(c.bytes.size(), col->def.len);
            // With no bytes there may be no payload to point to, and memcmp must not be given a
            // null pointer.
            if (!c.bytes.empty()) {
                EXPECT_EQ(0, memcmp(c.bytes.data(), col->def.vt.pv, c.bytes.size()));
            }
        }
    }
}

TEST_F(SchemaDefaults, NullReplaceAndUnsupported) {
    SCH_COL_INFO c = column(KIV_VARCHAR, 10);
    ASSERT_EQ(sOKAY, sch_col_set_default(c, "abc"));
    // A new default frees the old payload (asan reports a leak or a double
    // free otherwise, since the tag is freed at the end).
    ASSERT_EQ(sOKAY, sch_col_set_default(c, "defg"));
    EXPECT_STREQ("defg", c->def.vt.cv);
    // A null text is a default of its own: the status becomes vsNULL and the kept text goes away.
    ASSERT_EQ(sOKAY, sch_col_set_default(c, nullptr));
    EXPECT_EQ(vsNULL, c->def.status);
    EXPECT_EQ(nullptr, c->defstr);

    SCH_COL_INFO u = column(KIV_UUID);
    // Goes from marker to a real UUID and back, so the payload has to be created when the marker
    // is replaced and released when it returns.
    ASSERT_EQ(sOKAY, sch_col_set_default(u, "auto"));
    ASSERT_EQ(sOKAY, sch_col_set_default(u, "12345678-9abc-def0-1234-56789abcdef0"));
    ASSERT_EQ(sOKAY, sch_col_set_default(u, "auto"));
    EXPECT_EQ(KIV_DEFAULT_AUTO, u->def.type);

    // A column without a data type has no parser to use.
    EXPECT_EQ(eNOTIMPLEMENTED, sch_col_set_default(column(KIV_NOVAL), "1"));

    // A refused text leaves the earlier default, text and value.
    SCH_COL_INFO i8 = column(KIV_INT8);
    ASSERT_EQ(sOKAY, sch_col_set_default(i8, "12"));
    // 200 is a valid number but above the INT8 maximum of 127, so it fails on range and not on
    // syntax.
    EXPECT_EQ(eBADCAT, sch_col_set_default(i8, "200"));
    EXPECT_STREQ("12", i8->defstr);
    EXPECT_EQ(vsOKAY, i8->def.status);
    EXPECT_EQ(12, i8->def.vt.i8v);
}

TEST_F(SchemaDefaults, DomainDefaultsAndColumnsWithADomain) {
    ASSERT_EQ(sOKAY, sch_set_next_domain(sch, 1));
    SCH_DOMAIN_INFO d = nullptr;
    ASSERT_EQ(sOKAY, sch_dom_create(sch, 0, &d));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&d->type, KIV_UINT8, KIV_TRUE));
    ASSERT_EQ(sOKAY, sch_dom_set_default(d, "200"));
    EXPECT_EQ(200u, d->def.vt.u8v);
    EXPECT_STREQ("200", d->defstr);
    // 300 is over the UINT8 maximum of 255, so a domain's default is held to the domain's type
    // just as a column's is to its own.
    EXPECT_EQ(eBADCAT, sch_dom_set_default(d, "300"));
    ASSERT_EQ(sOKAY, sch_dom_set_default(d, nullptr));
    EXPECT_EQ(vsNULL, d->def.status);

    // A column typed by its domain parses by the domain's type.
    SCH_TBL_INFO t = table("t", {{"x", KIV_NOVAL, false}});
    // The column is made with KIV_NOVAL because one with its own type could not take a domain. The
    // link has to come before the default, since the domain supplies the type to parse by.
    ASSERT_EQ(sOKAY, sch_col_set_domain(t->cols[0], 0));
    ASSERT_EQ(sOKAY, sch_col_set_default(t->cols[0], "7"));
    // The parsed value carries the domain's UINT8, and it belongs to the column: the domain's own
    // default was just set to NULL.
    EXPECT_EQ(KIV_UINT8, t->cols[0]->def.type);
    EXPECT_EQ(7u, t->cols[0]->def.vt.u8v);
}

} // namespace
