// schema_copy_to_str_test.cpp - a column value as text through the schema
// (sch_col_copy_to_str_fcn): every column type, wide text kinds and large
// objects included, array columns, NULL values and values without a value,
// size requests without a text buffer, and text cut to the room with the
// codes that say whether only text characters were lost.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "base/types/datetime.h"
#include "kivtest.h"
#include "base/schema/schema.h"
#include "schema_fixture.h"
#include "base/codec/uuid.h"
#include "base/types/value.h"

namespace {

using kivtest::Col;

const KIV_PACKED_TIMESTAMPTZ_T kStampTZ = {738921, 378000000, 60}; // 2024-02-05 10:30 UTC at +01:00

class CopyToStrTest : public kivtest::SchemaTest {
  protected:
    // A value of the column's own type: the payload the setter put there,
    // the type the schema gives values of this column.
    static KIV_VALUE ofColumn(SCH_COL_INFO_C col, KIV_VALUE v) {
        v.type = sch_col_data_type(col);
        return v;
    }

    // The column's value as text in a room of `room` bytes.
    static KIV_RETCODE toText(SCH_COL_INFO_C col, const KIV_VALUE &v, size_t room, std::string *text, size_t *size) {
        std::vector<char> buf(room + 8, '#');
        *size = room;
        const KIV_RETCODE rc = sch_col_copy_to_str_fcn(col, 0, buf.data(), size, nullptr, &v);
        // Nothing is written past the room.
        for (size_t i = room; i < buf.size(); i++) EXPECT_EQ('#', buf[i]) << "byte " << i << " of " << room;
        *text = rc >= 0 && room != 0 ? std::string(buf.data(), strnlen(buf.data(), room)) : "";
        return rc;
    }
};

TEST_F(CopyToStrTest, EveryColumnType) {
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, kiv_uuidFromString("0123abcd-4567-89ef-0123-456789abcdef", &uuid));
    KIV_BCD_T bcd{};
    ASSERT_EQ(sOKAY, kiv_bcdFromString("-12.345", &bcd));
    const uint8_t bin3[3] = {0x0A, 0xFF, 0x01};
    const uint8_t beef[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    const int32_t ints[3] = {1, -2, 3};
    const KIV_BOOL_T flags[2] = {KIV_TRUE, KIV_FALSE};
    const double doubles[2] = {1.5, -0.25};
    const uint8_t bytes[4] = {0, 7, 200, 255};

    KIV_VALUE v;
    kiv_valueInit(&v);
    struct Case {
        Col col;
        KIV_VALUE value;
        const char *text;
    };
    std::vector<Case> cases;
    auto add = [&](Col c, const char *text) { cases.push_back({c, v, text}); };
    auto textValue = [&](const char *s) {
        kiv_valueInit(&v);
        EXPECT_EQ(sOKAY, kiv_valueSetString(&v, s));
    };
    auto array = [&](KIV_TYPE type, const void *p, uint32_t n) {
        kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
        v.vt.pv = p;
        v.elts = n;
    };
    kiv_valueSetBoolean(&v, KIV_TRUE);
    add({"bo", KIV_BOOL, false}, "1");
    kiv_valueSetInt8(&v, -128);
    add({"i8", KIV_INT8, false}, "-128");
    kiv_valueSetUInt8(&v, 255);
    add({"u8", KIV_UINT8, false}, "255");
    kiv_valueSetInt16(&v, -32768);
    add({"i16", KIV_INT16, false}, "-32768");
    kiv_valueSetUInt16(&v, 65535);
    add({"u16", KIV_UINT16, false}, "65535");
    kiv_valueSetInt32(&v, INT32_MIN);
    add({"i32", KIV_INT32, false}, "-2147483648");
    kiv_valueSetUInt32(&v, UINT32_MAX);
    add({"u32", KIV_UINT32, false}, "4294967295");
    kiv_valueSetInt64(&v, INT64_MIN);
    add({"i64", KIV_INT64, false}, "-9223372036854775808");
    kiv_valueSetUInt64(&v, UINT64_MAX);
    add({"u64", KIV_UINT64, false}, "18446744073709551615");
    kiv_valueSetFloat(&v, 0.1f);
    add({"f", KIV_FLOAT, false}, "0.1");
    kiv_valueSetDouble(&v, 1e20);
    add({"d", KIV_DOUBLE, false}, "1E+20");
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_BCD);
    v.vt.bcd = &bcd;
    add({"dec", KIV_BCD, false}, "-12.345");
    kiv_valueSetDate(&v, kStampTZ.date);
    add({"dt", KIV_DATE, false}, "2024-02-05");
    kiv_valueSetTime(&v, 378005000);
    add({"tm", KIV_TIME, false}, "10:30:00.5000");
    kiv_valueSetTimeTZ(&v, {kStampTZ.time, kStampTZ.tz});
    add({"tmz", KIV_TIMETZ, false}, "11:30:00.0000 +01:00");
    kiv_valueSetTimestamp(&v, {kStampTZ.date, 378005000});
    add({"ts", KIV_TIMESTAMP, false}, "2024-02-05 10:30:00.5000");
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_TIMESTAMPTZ);
    v.vt.tszv = &kStampTZ;
    add({"tsz", KIV_TIMESTAMPTZ, false}, "2024-02-05 11:30:00.0000 +01:00");
    kiv_valueSetRowId(&v, 0x0100000000000001ull);
    add({"rid", KIV_ROWID, false}, "72057594037927937");
    kiv_valueInit(&v);
    ASSERT_EQ(sOKAY, kiv_valueSetUuid(&v, &uuid));
    add({"id", KIV_UUID, false}, "0123abcd-4567-89ef-0123-456789abcdef");
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&v, bin3, sizeof bin3));
    add({"bin", KIV_BINARY, false, 3}, "0x0AFF01");
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&v, bin3, 2));
    add({"vbin", KIV_VARBINARY, false, 10}, "0x0AFF");
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&v, beef, sizeof beef));
    add({"blob", KIV_BLOB, false}, "0xDEADBEEF");
    textValue("plain");
    add({"c", KIV_CHAR, false, 10}, "plain");
    add({"vc", KIV_VARCHAR, false, 10}, "plain");
    add({"clob", KIV_CLOB, false}, "plain");
    textValue("gr\xC3\xBC\xC3\x9F");
    add({"wc", KIV_WCHAR, false, 10}, "gr\xC3\xBC\xC3\x9F");
    add({"wvc", KIV_WVARCHAR, false, 10}, "gr\xC3\xBC\xC3\x9F");
    add({"wclob", KIV_WCLOB, false}, "gr\xC3\xBC\xC3\x9F");
    array(KIV_INT32, ints, 3);
    add({"ai32", KIV_INT32, false, 0, 3}, "ARRAY[1,-2,3]");
    array(KIV_BOOL, flags, 2);
    add({"abo", KIV_BOOL, false, 0, 2}, "ARRAY[1,0]");
    array(KIV_DOUBLE, doubles, 2);
    add({"ad", KIV_DOUBLE, false, 0, 2}, "ARRAY[1.5,-0.25]");
    array(KIV_UINT8, bytes, 4);
    add({"au8", KIV_UINT8, false, 0, 4}, "ARRAY[0,7,200,255]");

    std::vector<Col> cols;
    for (const Case &c : cases) cols.push_back(c.col);
    SCH_TBL_INFO t = table("every_type", cols);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.col.name);
        SCH_COL_INFO col = t->cols[i];
        ASSERT_NE(nullptr, col);
        const KIV_VALUE value = ofColumn(col, c.value);
        col->has_value_off = 1;
        const size_t need = strlen(c.text) + 1;

        // The size alone.
        size_t size = 0;
        KIV_HAS_VALUE_T hv = 9;
        EXPECT_EQ(sOKAY, sch_col_copy_to_str_fcn(col, 0, nullptr, &size, &hv, &value));
        EXPECT_EQ(need, size);
        EXPECT_EQ(1, hv);

        // Exactly that room, and more.
        std::string text;
        for (size_t room : {need, need + 20}) {
            EXPECT_EQ(sOKAY, toText(col, value, room, &text, &size));
            EXPECT_EQ(c.text, text);
            EXPECT_EQ(need, size);
        }
    }
}

// Too little room: text and arrays lose whole characters or elements (the
// text that fits, sTRUNCATE), a timestamp its fraction digits; any other
// value refuses with eDATALOST and leaves the text alone. A room of 0 takes
// nothing, a room of 1 only the terminator of text.
TEST_F(CopyToStrTest, TextCutToTheRoom) {
    int32_t ints[3] = {1, 22, 333};
    SCH_TBL_INFO t = table("cut", {{"c", KIV_VARCHAR, false, 20},
                                   {"a", KIV_INT32, false, 0, 3},
                                   {"i", KIV_INT64, false},
                                   {"ts", KIV_TIMESTAMP, false},
                                   {"dt", KIV_DATE, false},
                                   {"b", KIV_VARBINARY, false, 10}});
    KIV_VALUE text, array, number, stamp, date, bin;
    kiv_valueInit(&text);
    ASSERT_EQ(sOKAY, kiv_valueSetString(&text, "hello"));
    kiv_valueInitWithStatusAndType(&array, vsOKAY, KIV_INT32);
    array.vt.i32a = ints;
    array.elts = 3;
    kiv_valueInit(&number);
    kiv_valueSetInt64(&number, -1234567);
    kiv_valueInit(&stamp);
    kiv_valueSetTimestamp(&stamp, {kStampTZ.date, 378001234}); // 2024-02-05 10:30:00.1234
    kiv_valueInit(&date);
    kiv_valueSetDate(&date, kStampTZ.date);
    const uint8_t bytes[3] = {0x0A, 0xFF, 0x01};
    kiv_valueInit(&bin);
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&bin, bytes, sizeof bytes));
    const struct {
        KIV_COL_INDEX col;
        const KIV_VALUE *value;
        size_t room;
        KIV_RETCODE rc;
        const char *text;
        size_t size;
    } cases[] = {
        {0, &text, 4, sTRUNCATE, "hel", 4},
        {0, &text, 1, sTRUNCATE, "", 1},
        {0, &text, 0, eDATALOST, "", 0},
        {1, &array, 12, sTRUNCATE, "ARRAY[1,22]", 12},
        {1, &array, 7, eDATALOST, "", 7},
        {2, &number, 8, eDATALOST, "", 8},
        {2, &number, 9, sOKAY, "-1234567", 9},
        {3, &stamp, 22, sTRUNCATE, "2024-02-05 10:30:00.1", 22},
        {3, &stamp, 21, sTRUNCATE, "2024-02-05 10:30:00", 20},
        {3, &stamp, 19, eDATALOST, "", 19},
        {4, &date, 10, eDATALOST, "", 10},
        {5, &bin, 6, sTRUNCATE, "0x0A", 5},
        {5, &bin, 2, eDATALOST, "", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + " in " + std::to_string(c.room));
        SCH_COL_INFO_C col = sch_get_col_by_index(t, c.col);
        const KIV_VALUE value = ofColumn(col, *c.value);
        std::string got;
        size_t size = 0;
        EXPECT_EQ(c.rc, toText(col, value, c.room, &got, &size));
        EXPECT_EQ(c.size, size); // the room as given when the result is an error
        if (c.rc >= 0) {
            EXPECT_EQ(c.text, got);
        }
    }
}

// NULL values give no text and clear the has-value byte; a value that is
// neither present nor NULL, or a missing argument, is refused. A column
// without a has-value byte leaves the caller's byte alone.
TEST_F(CopyToStrTest, NullsAndRefusals) {
    SCH_TBL_INFO t = table("n", {{"a", KIV_INT32, false}, {"b", KIV_INT32, true}});
    SCH_COL_INFO nullable = t->cols[0];
    SCH_COL_INFO notNull = t->cols[1];
    nullable->has_value_off = 4;
    notNull->has_value_off = 0;

    KIV_VALUE null;
    kiv_valueInitAndSetNull(&null);
    null.type = KIV_INT32;
    char text[8];
    memset(text, '#', sizeof text);
    size_t size = sizeof text;
    KIV_HAS_VALUE_T hv = 9;
    ASSERT_EQ(sOKAY, sch_col_copy_to_str_fcn(nullable, 0, text, &size, &hv, &null));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, hv);
    EXPECT_EQ('#', text[0]);
    size = 0;
    ASSERT_EQ(sOKAY, sch_col_copy_to_str_fcn(nullable, 0, nullptr, &size, &hv, &null));
    EXPECT_EQ(0u, size);

    KIV_VALUE seven;
    kiv_valueInit(&seven);
    kiv_valueSetInt32(&seven, 7);
    hv = 9;
    size = sizeof text;
    ASSERT_EQ(sOKAY, sch_col_copy_to_str_fcn(notNull, 0, text, &size, &hv, &seven));
    EXPECT_STREQ("7", text);
    EXPECT_EQ(9, hv);

    KIV_VALUE none;
    kiv_valueInitWithType(&none, KIV_INT32);
    size = sizeof text;
    EXPECT_EQ(eINVARG, sch_col_copy_to_str_fcn(nullable, 0, text, &size, &hv, &none));
    EXPECT_EQ(sizeof text, size);
    EXPECT_EQ(eINVNULLARG, sch_col_copy_to_str_fcn(nullable, 0, text, nullptr, &hv, &seven));
    EXPECT_EQ(eINVNULLARG, sch_col_copy_to_str_fcn(nullable, 0, text, &size, &hv, nullptr));
    EXPECT_EQ(eINVNULLARG, sch_col_copy_to_str_fcn(nullptr, 0, text, &size, &hv, &seven));
}

// Values as the schema reads them from a row buffer convert like any other:
// text with its length, variable binary data with its length prefix in the
// buffer, an array column's elements in place.
TEST_F(CopyToStrTest, ValuesReadFromABuffer) {
    SCH_TBL_INFO t =
        table("buf", {{"c", KIV_CHAR, false, 8}, {"vb", KIV_VARBINARY, false, 6}, {"a", KIV_INT16, false, 0, 3}});
    const char chars[8] = {'a', 'b', 'c', 0, 'x', 'x', 'x', 'x'};
    const uint8_t varbin[6] = {2, 0, 0xBE, 0xEF, 0x77, 0x77};
    const int16_t shorts[3] = {-1, 0, 32767};
    const struct {
        KIV_COL_INDEX col;
        const void *data;
        size_t size;
        const char *text;
    } cases[] = {{0, chars, sizeof chars, "abc"},
                 {1, varbin, sizeof varbin, "0xBEEF"},
                 {2, shorts, sizeof shorts, "ARRAY[-1,0,32767]"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SCH_COL_INFO_C col = sch_get_col_by_index(t, c.col);
        KIV_VALUE v;
        kiv_valueInit(&v);
        ASSERT_EQ(sOKAY, sch_col_assign_from_buff_fcn(col, &v, c.data, c.size, nullptr));
        char text[32];
        size_t size = sizeof text;
        ASSERT_EQ(sOKAY, sch_col_copy_to_str_fcn(col, 0, text, &size, nullptr, &v));
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(strlen(c.text) + 1, size);
    }
}

} // namespace
