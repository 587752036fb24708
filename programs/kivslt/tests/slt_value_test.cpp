// slt_value_test.cpp - the logic-test runner's value texts: every row of
// its table of types against the three type letters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kivbcd.h"
#include "kivdate.h"
#include "../slt_value.h"
#include "kivuuid.h"
#include "kivvalue.h"

namespace {

namespace slt_value {

// One row of the table: a value and the text expected for it under each of the letters I, R and T.
// Text, decimal, uuid, binary and array values hold only a pointer to their data, so that data
// must stay alive until the loop at the end of the test has formatted the row.
struct ValueCase {
    const char *what;
    KIV_VALUE value;
    const char *asI;
    const char *asR;
    const char *asT;
};

// Sets the status and type first, then lets the callback fill in the payload. The callback is a
// plain function pointer, so only lambdas without captures fit, and nothing checks that it writes
// the union member that belongs to the type.
KIV_VALUE scalar(KIV_TYPE type, void (*set)(KIV_VALUE *)) {
    KIV_VALUE v{};
    kiv_valueInitWithStatusAndType(&v, vsOKAY, type);
    set(&v);
    return v;
}

// Keeps the caller's pointer rather than a copy; the rows pass string literals, which live for the
// whole run.
KIV_VALUE text(KIV_TYPE type, const char *s) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = type;
    v.vt.cv = s;
    // The length counts the terminator: "ab c" gives 5 and an empty text 1.
    v.len = strlen(s) + 1;
    return v;
}

// The value points into a static ring of 16 slots, so it stays valid after the return. A
// seventeenth call would overwrite the first value; the table uses four.
KIV_VALUE bcd(const char *digits) {
    static KIV_BCD_T store[16];
    static size_t next = 0;
    KIV_BCD_T *b = &store[next++ % 16];
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void: a bad literal is
    // reported, yet a value is still returned.
    EXPECT_GE(kiv_bcdFromString(digits, b), 0) << digits;
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_BCD;
    v.vt.bcd = b;
    return v;
}

KIV_VALUE date(int32_t y, uint16_t m, uint16_t d) {
    KIV_DATE_T du{y, m, d};
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_DATE;
    EXPECT_EQ(sOKAY, kiv_datePack(&du, &v.vt.dtv));
    return v;
}

// The last argument counts ten-thousandths of a second: 5 is expected as ".0005" and 120 as
// ".0120".
KIV_PACKED_TIME_T packTime(uint16_t h, uint16_t m, uint16_t s, uint16_t f) {
    KIV_TIME_T tu{h, m, s, f};
    KIV_PACKED_TIME_T t = 0;
    EXPECT_EQ(sOKAY, kiv_timePack(&tu, &t));
    return t;
}

KIV_VALUE timeOfDay(uint16_t h, uint16_t m, uint16_t s, uint16_t f) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_TIME;
    v.vt.tmv = packTime(h, m, s, f);
    return v;
}

TEST(SltValue, EveryTypeUnderEveryLetter) {
    static KIV_UUID_T uuid;
    // ASSERT ends the test here, as the uuid row would be meaningless without a parsed value.
    ASSERT_EQ(sOKAY, kiv_uuidFromString("0123abcd-4567-89ef-0123-456789abcdef", &uuid));
    static const unsigned char bytes[] = {0x00, 0x1f, 0xa0, 0xff};
    static int32_t ints[] = {3, -4, 5};
    static double reals[] = {1.5, -0.25};

    KIV_VALUE nullValue{};
    nullValue.status = vsNULL;
    nullValue.type = KIV_INT32;
    KIV_VALUE noValue{};
    noValue.status = vsNOVAL;
    // Carries a valid payload of 1, yet "<status:7>" is expected: the status must be looked at
    // before the value.
    KIV_VALUE dataLoss = scalar(KIV_INT64, [](KIV_VALUE *v) { v->vt.i64v = 1; });
    dataLoss.status = vsDATALOSS;
    KIV_VALUE error{};
    kiv_valueSetError(&error, eDIVBY0);
    KIV_VALUE ts{};
    ts.status = vsOKAY;
    ts.type = KIV_TIMESTAMP;
    // Borrows only the packed date from the helper's value; 2024 is a leap year, so 29 February
    // exists.
    ts.vt.tsv.date = date(2024, 2, 29).vt.dtv;
    ts.vt.tsv.time = packTime(23, 5, 9, 120);
    KIV_VALUE u{};
    u.status = vsOKAY;
    u.type = KIV_UUID;
    u.vt.uuid = &uuid;
    KIV_VALUE bin{};
    bin.status = vsOKAY;
    bin.type = KIV_VARBINARY;
    bin.vt.pv = bytes;
    // An exact byte count with no terminator, unlike the texts. The leading zero byte must still
    // appear, giving "001fa0ff".
    bin.len = sizeof bytes;
    KIV_VALUE intArray{};
    intArray.status = vsOKAY;
    intArray.type = KIV_INT32;
    // The type names the element, as in the plain int32 row; the element count is what tells the
    // array apart.
    intArray.elts = 3;
    intArray.vt.i32a = ints;
    KIV_VALUE realArray{};
    realArray.status = vsOKAY;
    realArray.type = KIV_DOUBLE;
    realArray.elts = 2;
    realArray.vt.da = reals;

    const ValueCase cases[] = {
        {"NULL", nullValue, "NULL", "NULL", "NULL"},
        {"no value", noValue, "<status:0>", "<status:0>", "<status:0>"},
        {"data loss", dataLoss, "<status:7>", "<status:7>", "<status:7>"},
        {"error", error, "<status:8>", "<status:8>", "<status:8>"},
        {"bool true", scalar(KIV_BOOL, [](KIV_VALUE *v) { v->vt.bv = KIV_TRUE; }), "1", "1.000", "1"},
        {"bool false", scalar(KIV_BOOL, [](KIV_VALUE *v) { v->vt.bv = KIV_FALSE; }), "0", "0.000", "0"},
        {"int8", scalar(KIV_INT8, [](KIV_VALUE *v) { v->vt.i8v = -128; }), "-128", "-128.000", "-128"},
        {"uint16", scalar(KIV_UINT16, [](KIV_VALUE *v) { v->vt.u16v = 65535; }), "65535", "65535.000", "65535"},
        {"int32", scalar(KIV_INT32, [](KIV_VALUE *v) { v->vt.i32v = -7; }), "-7", "-7.000", "-7"},
        {"int64", scalar(KIV_INT64, [](KIV_VALUE *v) { v->vt.i64v = INT64_MIN; }), "-9223372036854775808",
         "-9223372036854775808.000", "-9223372036854775808"},
        {"uint64", scalar(KIV_UINT64, [](KIV_VALUE *v) { v->vt.u64v = UINT64_MAX; }), "18446744073709551615",
         "18446744073709551616.000", "18446744073709551615"},
        {"double", scalar(KIV_DOUBLE, [](KIV_VALUE *v) { v->vt.dv = -2.71875; }), "-2", "-2.719", "-2.71875"},
        {"double small", scalar(KIV_DOUBLE, [](KIV_VALUE *v) { v->vt.dv = -0.5; }), "0", "-0.500", "-0.5"},
        {"double %.15g", scalar(KIV_DOUBLE, [](KIV_VALUE *v) { v->vt.dv = 0.1 + 0.2; }), "0", "0.300", "0.3"},
        {"double exponent", scalar(KIV_DOUBLE, [](KIV_VALUE *v) { v->vt.dv = 1e20; }), "100000000000000000000",
         "100000000000000000000.000", "1e+20"},
        {"float", scalar(KIV_FLOAT, [](KIV_VALUE *v) { v->vt.fv = 2.5f; }), "2", "2.500", "2.5"},
        {"decimal", bcd("-12.3400"), "-12", "-12.340", "-12.34"},
        {"decimal whole", bcd("150.000"), "150", "150.000", "150"},
        {"decimal negative zero", bcd("-0.000"), "0", "0.000", "0"},
        {"decimal below one", bcd("-0.75"), "0", "-0.750", "-0.75"},
        {"char", text(KIV_CHAR, "ab c"), "<type:8>", "<type:8>", "ab c"},
        {"varchar empty", text(KIV_VARCHAR, ""), "<type:2056>", "<type:2056>", "(empty)"},
        {"varchar unprintable", text(KIV_VARCHAR, "a\tb\x7f\xc3\xa9"), "<type:2056>", "<type:2056>", "a@b@@@"},
        {"wide varchar", text(KIV_WVARCHAR, "w\xe2\x82\xac"), "<type:2312>", "<type:2312>", "w@@@"},
        {"date", date(7, 1, 2), "<type:260>", "<type:260>", "0007-01-02"},
        {"time", timeOfDay(4, 5, 6, 0), "<type:516>", "<type:516>", "04:05:06"},
        {"time with fraction", timeOfDay(23, 59, 59, 5), "<type:516>", "<type:516>", "23:59:59.0005"},
        {"timestamp", ts, "<type:772>", "<type:772>", "2024-02-29 23:05:09.0120"},
        {"uuid", u, "<type:9>", "<type:9>", "0123abcd-4567-89ef-0123-456789abcdef"},
        {"varbinary", bin, "<type:2054>", "<type:2054>", "001fa0ff"},
        {"integer array", intArray, "<type:514>", "<type:514>", "[3,-4,5]"},
        {"floating array", realArray, "<type:771>", "<type:771>", "[1.500,-0.250]"},
    };
    for (const ValueCase &c : cases) {
        // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row by its
        // label.
        EXPECT_EQ(c.asI, kiv::slt::formatValue(c.value, 'I')) << c.what;
        EXPECT_EQ(c.asR, kiv::slt::formatValue(c.value, 'R')) << c.what;
        EXPECT_EQ(c.asT, kiv::slt::formatValue(c.value, 'T')) << c.what;
    }
}

// The number rules the --sqlite mode shares, at their edges.
TEST(SltValue, NumberRules) {
    EXPECT_EQ("0.000", kiv::slt::fixed3(0.0004));
    EXPECT_EQ("-0.000", kiv::slt::fixed3(-0.0004)); // as %.3f gives it
    EXPECT_EQ("2.675", kiv::slt::fixed3(2.675));
    // Sixteen digits stand before the point, one more than the 15 kept, so the exponent form is
    // used and trailing zeros go. The next check, with exactly 15 digits, stays plain.
    EXPECT_EQ("1.234567890123e+15", kiv::slt::general15(1234567890123000.0 + 0.5));
    EXPECT_EQ("123456789012345", kiv::slt::general15(123456789012345.0));
    // The smallest power of ten still written plainly; 0.00001 below switches to an exponent, as
    // %g does.
    EXPECT_EQ("0.0001", kiv::slt::general15(0.0001));
    EXPECT_EQ("1e-05", kiv::slt::general15(0.00001));
    EXPECT_EQ("-3", kiv::slt::truncated(-3.99));
    // The minus sign goes when nothing but zero is left, whereas fixed3 keeps it.
    EXPECT_EQ("0", kiv::slt::truncated(-0.99));
    EXPECT_EQ("(empty)", kiv::slt::textBytes(""));
    EXPECT_EQ("0a", kiv::slt::hexBytes("\n", 1));
}

} // namespace slt_value

} // namespace
