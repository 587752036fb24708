// value_convert_test.cpp - kiv_valueConvert over the whole conversion matrix,
// as an application calls it: for each source type a representative value,
// for each destination type (the 22 types of the matrix and the text and
// binary kinds folded into them) the value that comes out or the code. The
// destinations whose payload the value interface sizes and allocates itself
// (text, large objects, binary, decimals, UUIDs, timestamps with zone) are
// among them; every result is checked for a payload that is really there
// and a length that matches it.
#include <gtest/gtest.h>
#include <fnmatch.h>

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/types/bcd.h"
#include "base/types/convert.h"
#include "base/types/datetime.h"
#include "kivtest.h"
#include "base/codec/uuid.h"
#include "base/types/value.h"

namespace {

using kiv::typeClass;

// Each byte is written high half first, in memory order, so {0x01, 0xAB} gives "01AB". With n == 0
// the loop never touches p, so a null pointer is fine for an empty payload. The digits are upper
// case, and the expected strings in the table have to be as well, because the comparison is
// case-sensitive.
std::string hexOf(const void *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 0xF];
    }
    return s;
}

// std::to_chars without a format picks the shortest text that reads back to the same value of type
// T, and prefers fixed notation on a tie. That is why the table has 60000 as "60000" (as long as
// "6e+04") but 3000000000 as "3e+09". T matters too: the same decimal gives "-0.12345679" as a
// float and "-0.12345678901234568" as a double.
template <class T>
std::string shortest(T v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminator, so the string is built from the end pointer it returns and
    // not from buf as a C string.
    return std::string(buf, r.ptr);
}

// A failed conversion becomes a marker text instead of a test failure raised here. The marker then
// differs from the expected date, and the mismatch is reported together with the source and
// destination being tried. The result is ten characters such as "2024-02-05", so 16 bytes also
// hold the terminator.
std::string dateText(KIV_PACKED_DATE_T d) {
    char buf[16];
    size_t n = 0;
    if (kiv_dateToString(d, KIV_YYYYMMDD, '-', buf, sizeof buf, &n) != sOKAY) return "<bad date>";
    return buf;
}

// The form has four fraction digits, so half a second past 10:30 reads "10:30:00.5000". The
// expected strings need the trailing zeros. That is 13 characters and a terminator, within the 16
// bytes.
std::string timeText(KIV_PACKED_TIME_T t) {
    char buf[16];
    size_t n = 0;
    if (kiv_timeToString(t, KIV_HHMMSSFFFF, buf, sizeof buf, &n) != sOKAY) return "<bad time>";
    return buf;
}

// A value as text, the same way for every type: text as it is, bytes in
// hexadecimal, numbers in decimal (floating values in their shortest exact
// form), decimals plain, dates and times in year-month-day and
// hours:minutes:seconds.fraction, the zone forms as their stored UTC fields
// with "@" and the displacement.
std::string show(const KIV_VALUE &v) {
    // These are the types whose value is reached through a pointer in the union. The test for null
    // has to come before the switch, since the cases below dereference the pointer without
    // looking. For the remaining types the union holds the number or date itself, and a zero there
    // must not be mistaken for a missing payload.
    const bool pointed = typeClass(v.type) == kiv::kClassChar || typeClass(v.type) == kiv::kClassBinary ||
                         v.type == KIV_BCD || v.type == KIV_UUID || v.type == KIV_TIMESTAMPTZ;
    if (pointed && v.vt.pv == nullptr) return v.len == 0 && typeClass(v.type) == kiv::kClassBinary ? "0x" : "<none>";
    switch (v.type) {
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
            return v.vt.cv;
        case KIV_CLOB:
        case KIV_WCLOB_UTF8:
            // The scan for the terminator stops at v.len, so a large object that lacks one is not
            // read past its end. Such a value still prints here; checkWellFormed is what reports
            // the missing terminator.
            return std::string(v.vt.cv, strnlen(v.vt.cv, v.len));
        case KIV_BINARY:
        case KIV_VARBINARY:
        case KIV_BLOB:
            return "0x" + hexOf(v.vt.pv, v.len);
        case KIV_BOOL:
            return std::to_string(v.vt.bv);
        case KIV_INT8:
            // The 8-bit fields are promoted to int on the way into std::to_string, so -5 prints as
            // "-5" and 200 as "200", not as characters.
            return std::to_string(v.vt.i8v);
        case KIV_UINT8:
            return std::to_string(v.vt.u8v);
        case KIV_INT16:
            return std::to_string(v.vt.i16v);
        case KIV_UINT16:
            return std::to_string(v.vt.u16v);
        case KIV_INT32:
            return std::to_string(v.vt.i32v);
        case KIV_UINT32:
            return std::to_string(v.vt.u32v);
        case KIV_INT64:
            return std::to_string(v.vt.i64v);
        case KIV_UINT64:
            return std::to_string(v.vt.u64v);
        case KIV_ROWID:
            return std::to_string(v.vt.ridv);
        case KIV_FLOAT:
            return shortest(v.vt.fv);
        case KIV_DOUBLE:
            return shortest(v.vt.dv);
        case KIV_BCD: {
            char buf[64];
            size_t n = 0;
            // On success the text is copied into the returned string before buf goes out of scope.
            // The 64 bytes leave ample room for the longest decimal used here, 35 characters and a
            // terminator.
            return kiv_bcdToString(v.vt.bcd, KIV_FALSE, buf, sizeof buf, &n) == sOKAY ? buf : "<bad decimal>";
        }
        case KIV_DATE:
            return dateText(v.vt.dtv);
        case KIV_TIME:
            return timeText(v.vt.tmv);
        case KIV_TIMETZ:
            // The displacement is printed beside the time and not added to it. 10:30 UTC with 60
            // minutes therefore shows as "10:30:00.0000@60", while the conversion to text under
            // test gives "11:30:00.0000 +01:00". Keeping the two apart lets a wrong displacement
            // be told from a wrong time.
            return timeText(v.vt.tmzv.time) + "@" + std::to_string(v.vt.tmzv.tz);
        case KIV_TIMESTAMP:
            return dateText(v.vt.tsv.date) + " " + timeText(v.vt.tsv.time);
        case KIV_TIMESTAMPTZ:
            // Unlike the plain timestamp, which sits in the union itself, this one is behind a
            // pointer. The null check at the top covers it.
            return dateText(v.vt.tszv->date) + " " + timeText(v.vt.tszv->time) + "@" + std::to_string(v.vt.tszv->tz);
        case KIV_UUID: {
            char buf[40];
            return kiv_uuidToString(v.vt.uuid, buf, sizeof buf, KIV_FALSE) == sOKAY ? buf : "<bad uuid>";
        }
        default:
            // A type without a case prints its number, so an unexpected result type is readable in
            // a failure message. KIV_WCHAR ends up here when it has a payload, but the table lists
            // it for no source, so the matrix test expects no such value.
            return "<type " + std::to_string(v.type) + ">";
    }
}

// Checks that a converted value holds what its type says it holds: a
// payload where the type points to one, a length that counts it.
void checkWellFormed(const KIV_VALUE &v) {
    EXPECT_EQ(vsOKAY, v.status);
    EXPECT_EQ(0u, v.elts);
    const uint32_t cls = typeClass(v.type);
    if (cls == kiv::kClassChar) {
        // ASSERT leaves only this function, not the test that called it. The caller goes on to
        // show(), which copes with a null payload, so a missing one is reported and does not crash
        // the run.
        ASSERT_NE(nullptr, v.vt.cv);
        if (kiv::isLob(v.type)) {
            // The length counts the terminator: "12" has length 3. If no terminator lies within
            // v.len bytes, strnlen returns v.len itself and the comparison fails, without a read
            // beyond the payload.
            EXPECT_EQ(strnlen(v.vt.cv, v.len) + 1, v.len);
        } else {
            EXPECT_EQ(strlen(v.vt.cv) + 1, v.len);
        }
    } else if (cls == kiv::kClassBinary) {
        // Only data that has bytes must have a pointer. This agrees with show(), which prints a
        // null payload of length zero as "0x".
        if (v.len != 0) {
            ASSERT_NE(nullptr, v.vt.pv);
        }
    } else if (v.type == KIV_BCD || v.type == KIV_UUID || v.type == KIV_TIMESTAMPTZ) {
        ASSERT_NE(nullptr, v.vt.pv);
    }
}

// ---- the representative values ----------------------------------------------------

const KIV_PACKED_TIMESTAMPTZ_T kStampTZ = {738921, 378000000, 60}; // 2024-02-05 10:30 UTC, +01:00
// Numbers read these bytes as a little-endian integer: 0xAB01 is 43777, and as a signed 16-bit
// value 43777 - 65536 = -21759. Wider integers are filled up with zeros and give 43777. Floating
// destinations take the same bits as their representation, hence the tiny 6.1345e-41 and
// 2.16287e-319. One-byte destinations are too narrow for two bytes and expect eDATALOST.
const uint8_t kBytes[2] = {0x01, 0xAB};
// Read as a 32-bit integer this is 1, and as floating-point bits it is the smallest positive float
// and double, 1e-45 and 5e-324. 16-bit destinations expect eDATALOST although the upper bytes are
// zero: the number of bytes decides, not the number they spell.
const uint8_t kFour[4] = {0x01, 0x00, 0x00, 0x00};

// A function that returns a value cannot use ASSERT, which needs a void return, so a text that
// does not parse is recorded with EXPECT and the caller still gets a UUID back. Use it only with
// literals known to be well formed.
KIV_UUID_T uuidOf(const char *text) {
    KIV_UUID_T u{};
    EXPECT_EQ(sOKAY, kiv_uuidFromString(text, &u));
    return u;
}

// Works as uuidOf does: a bad literal marks the test as failed, but execution goes on with
// whatever the structure then holds.
KIV_BCD_T decimalOf(const char *text) {
    KIV_BCD_T b{};
    EXPECT_EQ(sOKAY, kiv_bcdFromString(text, &b));
    return b;
}

// Pairs a value with the name that ties it to its Row in the table. Copying a Source copies the
// KIV_VALUE structure only, so a payload it points to has to outlive every copy.
struct Source {
    const char *what;
    KIV_VALUE value;
};

// One value per source type of the matrix (text and binary data also in
// their variable and large kinds); the payloads live as long as the test.
std::vector<Source> sources() {
    // Both payloads are static because the returned values keep pointing at them after this
    // function has returned. As plain locals they would leave the decimal source, which stores the
    // address directly, with a dangling pointer.
    static const KIV_UUID_T uuid = uuidOf("0123abcd-4567-89ef-0123-456789abcdef");
    static const KIV_BCD_T bcd = decimalOf("-0.12345678901234567890123456789012");
    std::vector<Source> out;
    // The value is taken by copy, so the single v below can be refilled for the next source
    // without changing those already in the list.
    auto add = [&](const char *what, KIV_VALUE v) { out.push_back({what, v}); };
    KIV_VALUE v;
    // The setter is the same for every kind of text, and the type is overwritten afterwards. The
    // order matters: the type has to be set after kiv_valueSetString, and add has to come last,
    // since it stores v as it is at that moment.
    auto text = [&](const char *what, KIV_TYPE type, const char *s) {
        kiv_valueInit(&v);
        EXPECT_EQ(sOKAY, kiv_valueSetString(&v, s));
        v.type = type;
        add(what, v);
    };
    // Chosen because it reads both as a number and as hexadecimal digits: integers get 12, and
    // binary destinations get the single byte 0x12. It is no date, time or UUID, so those
    // destinations expect an error for the literal.
    text("char", KIV_CHAR, "12");
    // The fraction has one digit here. Text destinations return it unchanged, ending in ".5",
    // while a timestamp shows it as ".5000". Binary destinations expect eINVBINLITERAL, because
    // the text is not made of hexadecimal digits.
    text("varchar timestamp", KIV_VARCHAR, "2024-02-05 10:30:00.5");
    text("clob uuid", KIV_CLOB, "0123abcd-4567-89ef-0123-456789abcdef");
    kiv_valueInit(&v);
    EXPECT_EQ(sOKAY, kiv_valueSetBinary(&v, kBytes, sizeof kBytes));
    add("binary", v);
    kiv_valueInit(&v);
    EXPECT_EQ(sOKAY, kiv_valueSetBinary(&v, kFour, sizeof kFour));
    // The same setter as for the binary source, with the type changed afterwards so that the large
    // kind is covered as well.
    v.type = KIV_BLOB;
    add("blob", v);
    kiv_valueInit(&v);
    kiv_valueSetBoolean(&v, KIV_TRUE);
    add("bool", v);
    // Shows the range rules for a negative number: signed types take -5, unsigned types and the
    // row id expect eRANGE. As binary data it is one byte, 256 - 5 = 251 or 0xFB. As a boolean any
    // non-zero number in this table gives 1.
    kiv_valueSetInt8(&v, -5);
    add("int8", v);
    // Lies above the INT8 maximum of 127 but fits UINT8, so only the signed type of the same width
    // refuses it. The next unsigned sources do the same at 16, 32 and 64 bits.
    kiv_valueSetUInt8(&v, 200);
    add("uint8", v);
    // Binary destinations show the byte order: -300 is 65536 - 300 = 65236, or 0xFED4, and its low
    // byte comes first in "0xD4FE".
    kiv_valueSetInt16(&v, -300);
    add("int16", v);
    kiv_valueSetUInt16(&v, 60000);
    add("uint16", v);
    // Just too large in magnitude for 16 bits, whose minimum is -32768, so INT16 expects eRANGE
    // and INT32 is the narrowest integer that takes it.
    kiv_valueSetInt32(&v, -70000);
    add("int32", v);
    // Above the INT32 maximum of 2147483647. It has few enough significant bits for a float to
    // hold it exactly, so FLOAT and DOUBLE both show "3e+09".
    kiv_valueSetUInt32(&v, 3000000000u);
    add("uint32", v);
    kiv_valueSetInt64(&v, -5000000000LL);
    add("int64", v);
    // Above the INT64 maximum of about 9.22e18, so only UINT64, the row id and the decimal keep
    // all its digits as numbers. DOUBLE takes it and FLOAT is expected to give eRANGE: the number
    // needs 45 significant bits, which a double has and a float does not.
    kiv_valueSetUInt64(&v, 10000000000000000000ull);
    add("uint64", v);
    // Halves pin down what happens to the fraction. Integer destinations expect 2 here and -1234
    // for the double below, so 2.5 is not rounded up to 3 and the negative value does not go down
    // to -1235.
    kiv_valueSetFloat(&v, 2.5f);
    add("float", v);
    kiv_valueSetDouble(&v, -1234.5);
    add("double", v);
    // The decimal is put together by hand: status and type first, then the payload's address and
    // its length. Its integer part is zero, so signed integers expect 0, but it is negative, and
    // unsigned integers expect eRANGE all the same. FLOAT and DOUBLE get it rounded to their own
    // precision; only text, binary data and the decimal keep all 32 digits.
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_BCD);
    v.vt.bcd = &bcd;
    v.len = sizeof bcd;
    add("decimal", v);
    kiv_valueInit(&v);
    // A date converted to a timestamp has no time of its own, and the clock supplies it. The
    // expected values for those destinations therefore have "*" in the place of the time.
    kiv_valueSetDate(&v, kStampTZ.date);
    add("date", v);
    // Times count ten-thousandths of a second from midnight: 10.5 hours * 3600 * 10000 =
    // 378000000, and half a second adds 5000. Converted to a timestamp, a time takes the current
    // UTC date, written "{today}" in the table.
    kiv_valueSetTime(&v, 378005000); // 10:30:00.5
    add("time", v);
    // The stored time is UTC and the second field is the displacement in minutes. Text and plain
    // TIME show local time, 10:30 + 60 minutes = 11:30, while a conversion to the same type keeps
    // 10:30 and 60 as they are stored.
    kiv_valueSetTimeTZ(&v, {378000000, 60});
    add("timetz", v);
    // Uses the same day as the date source and the same time as the time source, so the three
    // sources can be compared with each other in the table. Without a zone, the conversions to
    // zoned types expect a displacement of 0.
    kiv_valueSetTimestamp(&v, {kStampTZ.date, 378005000});
    add("timestamp", v);
    kiv_valueInitWithStatusAndType(&v, vsOKAY, KIV_TIMESTAMPTZ);
    // Points at the constant itself, which has static storage, so the value stays valid after this
    // function returns.
    v.vt.tszv = &kStampTZ;
    add("timestamptz", v);
    kiv_valueInit(&v);
    // Row ids convert to text, to integers and to themselves only. The table has no entry for
    // BOOL, floating, decimal or binary destinations, and those pairs must give eINVCONVERT.
    kiv_valueSetRowId(&v, 12);
    add("rowid", v);
    kiv_valueInit(&v);
    // Binary destinations expect the 16 bytes in the order in which the text spells them,
    // beginning 0x0123ABCD. The text itself comes back in lower case with its dashes.
    EXPECT_EQ(sOKAY, kiv_valueSetUuid(&v, &uuid));
    add("uuid", v);
    return out;
}

// Every destination: the 22 types of the matrix and the kinds folded into
// text and binary data.
const KIV_TYPE kDestinations[] = {KIV_CHAR,       KIV_VARCHAR,     KIV_WCHAR_UTF8, KIV_WVARCHAR_UTF8, KIV_CLOB,
                                  KIV_WCLOB_UTF8, KIV_WCHAR,       KIV_BINARY,     KIV_VARBINARY,     KIV_BLOB,
                                  KIV_BOOL,       KIV_INT8,        KIV_UINT8,      KIV_INT16,         KIV_UINT16,
                                  KIV_INT32,      KIV_UINT32,      KIV_INT64,      KIV_UINT64,        KIV_FLOAT,
                                  KIV_DOUBLE,     KIV_BCD,         KIV_DATE,       KIV_TIME,          KIV_TIMETZ,
                                  KIV_TIMESTAMP,  KIV_TIMESTAMPTZ, KIV_ROWID,      KIV_UUID};

// Used for trace and failure messages only. A type added to kDestinations without a case here is
// still tested, but its failures are labelled "?".
const char *typeName(KIV_TYPE t) {
    switch (t) {
        case KIV_CHAR:
            return "CHAR";
        case KIV_VARCHAR:
            return "VARCHAR";
        case KIV_WCHAR_UTF8:
            return "WCHAR_UTF8";
        case KIV_WVARCHAR_UTF8:
            return "WVARCHAR_UTF8";
        case KIV_CLOB:
            return "CLOB";
        case KIV_WCLOB_UTF8:
            return "WCLOB_UTF8";
        case KIV_WCHAR:
            return "WCHAR";
        case KIV_BINARY:
            return "BINARY";
        case KIV_VARBINARY:
            return "VARBINARY";
        case KIV_BLOB:
            return "BLOB";
        case KIV_BOOL:
            return "BOOL";
        case KIV_INT8:
            return "INT8";
        case KIV_UINT8:
            return "UINT8";
        case KIV_INT16:
            return "INT16";
        case KIV_UINT16:
            return "UINT16";
        case KIV_INT32:
            return "INT32";
        case KIV_UINT32:
            return "UINT32";
        case KIV_INT64:
            return "INT64";
        case KIV_UINT64:
            return "UINT64";
        case KIV_FLOAT:
            return "FLOAT";
        case KIV_DOUBLE:
            return "DOUBLE";
        case KIV_BCD:
            return "BCD";
        case KIV_DATE:
            return "DATE";
        case KIV_TIME:
            return "TIME";
        case KIV_TIMETZ:
            return "TIMETZ";
        case KIV_TIMESTAMP:
            return "TIMESTAMP";
        case KIV_TIMESTAMPTZ:
            return "TIMESTAMPTZ";
        case KIV_ROWID:
            return "ROWID";
        case KIV_UUID:
            return "UUID";
        default:
            return "?";
    }
}

// Fixture shared by all the tests below. It adds one wrapper, so that every conversion made from a
// KIV_VALUE runs with the same date and time formats.
class ValueConvertTest : public kivtest::TagTest {
  protected:
    // The formats are the ones dateText and timeText use, so a date converted to text and a date
    // printed by show() read alike. With the default maxLen of 0 the caller sets no limit and the
    // result is sized by its content; a test passes another value to try a limit.
    KIV_RETCODE convert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE type, size_t maxLen = 0) {
        return kiv_valueConvert(dst, src, type, maxLen, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, tag_);
    }
};

// What kiv_valueConvert makes of each source, by destination; a destination
// not listed for a source does not convert (eINVCONVERT). A "*" in a value
// stands for the part the clock supplies, "{today}" for today's UTC date.
struct Expect {
    // The type doubles as the lookup key in the matrix test. If a row listed the same type twice,
    // the later entry would silently replace the earlier one.
    KIV_TYPE dst;
    // Negative codes are failures; the matrix test decides by the sign whether a value has to be
    // there.
    KIV_RETCODE rc;
    // A pattern for fnmatch, not a plain string, so "*", "?" and "[" have a special meaning. It
    // may stay null only beside a failure code: with sOKAY the test builds a std::string from it,
    // which must not be done from a null pointer.
    const char *value = nullptr;
};
// The expectations for one source. A row belongs to a source by its position, and the name is
// there to check that the two have not drifted apart, so a new source needs its row at the same
// place.
struct Row {
    const char *source;
    std::vector<Expect> expect;
};

// Text and binary data into every kind of text and binary destination,
// which the value interface sizes: a text as long as it is, binary data as
// hexadecimal text ("0x" and two digits a byte), numbers, dates and times
// as their whole text, decimals with all their digits, a UUID as its 36
// characters, and numbers into binary data as their bytes in memory order.
const std::vector<Row> &rows() {
    // Built on the first call and kept, which makes the repeated rows() calls in the loops cheap.
    // An entry with an error code is not the same as no entry: the first says the types convert
    // but this value does not fit, the second that the types do not convert at all. Bytes of
    // numbers are written for a little-endian machine, so 60000, which is 0xEA60, is listed as
    // 0x60EA.
    static const std::vector<Row> table = {
        {"char",
         {
             {KIV_CHAR, sOKAY, "12"},          {KIV_VARCHAR, sOKAY, "12"},       {KIV_WCHAR_UTF8, sOKAY, "12"},
             {KIV_WVARCHAR_UTF8, sOKAY, "12"}, {KIV_CLOB, sOKAY, "12"},          {KIV_WCLOB_UTF8, sOKAY, "12"},
             {KIV_BINARY, sOKAY, "0x12"},      {KIV_VARBINARY, sOKAY, "0x12"},   {KIV_BLOB, sOKAY, "0x12"},
             {KIV_BOOL, sOKAY, "1"},           {KIV_INT8, sOKAY, "12"},          {KIV_UINT8, sOKAY, "12"},
             {KIV_INT16, sOKAY, "12"},         {KIV_UINT16, sOKAY, "12"},        {KIV_INT32, sOKAY, "12"},
             {KIV_UINT32, sOKAY, "12"},        {KIV_INT64, sOKAY, "12"},         {KIV_UINT64, sOKAY, "12"},
             {KIV_FLOAT, sOKAY, "12"},         {KIV_DOUBLE, sOKAY, "12"},        {KIV_BCD, sOKAY, "12"},
             {KIV_DATE, eINVLITERAL},          {KIV_TIME, eINVLITERAL},          {KIV_TIMETZ, eINVLITERAL},
             {KIV_TIMESTAMP, eINVLITERAL},     {KIV_TIMESTAMPTZ, eBASE_INVDATE}, {KIV_ROWID, sOKAY, "12"},
             {KIV_UUID, eINVLITERAL},
         }},
        {"varchar timestamp",
         {
             {KIV_CHAR, sOKAY, "2024-02-05 10:30:00.5"},
             {KIV_VARCHAR, sOKAY, "2024-02-05 10:30:00.5"},
             {KIV_WCHAR_UTF8, sOKAY, "2024-02-05 10:30:00.5"},
             {KIV_WVARCHAR_UTF8, sOKAY, "2024-02-05 10:30:00.5"},
             {KIV_CLOB, sOKAY, "2024-02-05 10:30:00.5"},
             {KIV_WCLOB_UTF8, sOKAY, "2024-02-05 10:30:00.5"},
             {KIV_BINARY, eINVBINLITERAL},
             {KIV_VARBINARY, eINVBINLITERAL},
             {KIV_BLOB, eINVBINLITERAL},
             {KIV_BOOL, eINVLITERAL},
             {KIV_INT8, eINVLITERAL},
             {KIV_UINT8, eINVLITERAL},
             {KIV_INT16, eINVLITERAL},
             {KIV_UINT16, eINVLITERAL},
             {KIV_INT32, eINVLITERAL},
             {KIV_UINT32, eINVLITERAL},
             {KIV_INT64, eINVLITERAL},
             {KIV_UINT64, eINVLITERAL},
             {KIV_FLOAT, eINVLITERAL},
             {KIV_DOUBLE, eINVLITERAL},
             {KIV_BCD, eINVLITERAL},
             {KIV_DATE, sOKAY, "2024-02-05"},
             {KIV_TIME, eINVLITERAL},
             {KIV_TIMETZ, eINVLITERAL},
             {KIV_TIMESTAMP, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_TIMESTAMPTZ, eRANGE},
             {KIV_ROWID, eINVLITERAL},
             {KIV_UUID, eINVLITERAL},
         }},
        {"clob uuid",
         {
             {KIV_CHAR, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_VARCHAR, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_WCHAR_UTF8, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_WVARCHAR_UTF8, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_CLOB, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_WCLOB_UTF8, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_BINARY, eINVBINLITERAL},
             {KIV_VARBINARY, eINVBINLITERAL},
             {KIV_BLOB, eINVBINLITERAL},
             {KIV_BOOL, eINVLITERAL},
             {KIV_INT8, eINVLITERAL},
             {KIV_UINT8, eINVLITERAL},
             {KIV_INT16, eINVLITERAL},
             {KIV_UINT16, eINVLITERAL},
             {KIV_INT32, eINVLITERAL},
             {KIV_UINT32, eINVLITERAL},
             {KIV_INT64, eINVLITERAL},
             {KIV_UINT64, eINVLITERAL},
             {KIV_FLOAT, eINVLITERAL},
             {KIV_DOUBLE, eINVLITERAL},
             {KIV_BCD, eINVLITERAL},
             {KIV_DATE, eINVLITERAL},
             {KIV_TIME, eINVLITERAL},
             {KIV_TIMETZ, eINVLITERAL},
             {KIV_TIMESTAMP, eINVLITERAL},
             {KIV_TIMESTAMPTZ, eBASE_INVDATE},
             {KIV_ROWID, eINVLITERAL},
             {KIV_UUID, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
         }},
        {"binary",
         {
             {KIV_CHAR, sOKAY, "0x01AB"},
             {KIV_VARCHAR, sOKAY, "0x01AB"},
             {KIV_WCHAR_UTF8, sOKAY, "0x01AB"},
             {KIV_WVARCHAR_UTF8, sOKAY, "0x01AB"},
             {KIV_CLOB, sOKAY, "0x01AB"},
             {KIV_WCLOB_UTF8, sOKAY, "0x01AB"},
             {KIV_BINARY, sOKAY, "0x01AB"},
             {KIV_VARBINARY, sOKAY, "0x01AB"},
             {KIV_BLOB, sOKAY, "0x01AB"},
             {KIV_BOOL, eDATALOST},
             {KIV_INT8, eDATALOST},
             {KIV_UINT8, eDATALOST},
             {KIV_INT16, sOKAY, "-21759"},
             {KIV_UINT16, sOKAY, "43777"},
             {KIV_INT32, sOKAY, "43777"},
             {KIV_UINT32, sOKAY, "43777"},
             {KIV_INT64, sOKAY, "43777"},
             {KIV_UINT64, sOKAY, "43777"},
             {KIV_FLOAT, sOKAY, "6.1345e-41"},
             {KIV_DOUBLE, sOKAY, "2.16287e-319"},
             {KIV_UUID, eRANGE},
         }},
        {"blob",
         {
             {KIV_CHAR, sOKAY, "0x01000000"},
             {KIV_VARCHAR, sOKAY, "0x01000000"},
             {KIV_WCHAR_UTF8, sOKAY, "0x01000000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "0x01000000"},
             {KIV_CLOB, sOKAY, "0x01000000"},
             {KIV_WCLOB_UTF8, sOKAY, "0x01000000"},
             {KIV_BINARY, sOKAY, "0x01000000"},
             {KIV_VARBINARY, sOKAY, "0x01000000"},
             {KIV_BLOB, sOKAY, "0x01000000"},
             {KIV_BOOL, eDATALOST},
             {KIV_INT8, eDATALOST},
             {KIV_UINT8, eDATALOST},
             {KIV_INT16, eDATALOST},
             {KIV_UINT16, eDATALOST},
             {KIV_INT32, sOKAY, "1"},
             {KIV_UINT32, sOKAY, "1"},
             {KIV_INT64, sOKAY, "1"},
             {KIV_UINT64, sOKAY, "1"},
             {KIV_FLOAT, sOKAY, "1e-45"},
             {KIV_DOUBLE, sOKAY, "5e-324"},
             {KIV_UUID, eRANGE},
         }},
        {"bool",
         {
             {KIV_CHAR, sOKAY, "1"},          {KIV_VARCHAR, sOKAY, "1"},      {KIV_WCHAR_UTF8, sOKAY, "1"},
             {KIV_WVARCHAR_UTF8, sOKAY, "1"}, {KIV_CLOB, sOKAY, "1"},         {KIV_WCLOB_UTF8, sOKAY, "1"},
             {KIV_BINARY, sOKAY, "0x01"},     {KIV_VARBINARY, sOKAY, "0x01"}, {KIV_BLOB, sOKAY, "0x01"},
             {KIV_BOOL, sOKAY, "1"},          {KIV_INT8, sOKAY, "1"},         {KIV_UINT8, sOKAY, "1"},
             {KIV_INT16, sOKAY, "1"},         {KIV_UINT16, sOKAY, "1"},       {KIV_INT32, sOKAY, "1"},
             {KIV_UINT32, sOKAY, "1"},        {KIV_INT64, sOKAY, "1"},        {KIV_UINT64, sOKAY, "1"},
             {KIV_FLOAT, sOKAY, "1"},         {KIV_DOUBLE, sOKAY, "1"},       {KIV_BCD, sOKAY, "1"},
         }},
        {"int8",
         {
             {KIV_CHAR, sOKAY, "-5"},       {KIV_VARCHAR, sOKAY, "-5"},
             {KIV_WCHAR_UTF8, sOKAY, "-5"}, {KIV_WVARCHAR_UTF8, sOKAY, "-5"},
             {KIV_CLOB, sOKAY, "-5"},       {KIV_WCLOB_UTF8, sOKAY, "-5"},
             {KIV_BINARY, sOKAY, "0xFB"},   {KIV_VARBINARY, sOKAY, "0xFB"},
             {KIV_BLOB, sOKAY, "0xFB"},     {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, sOKAY, "-5"},       {KIV_UINT8, eRANGE},
             {KIV_INT16, sOKAY, "-5"},      {KIV_UINT16, eRANGE},
             {KIV_INT32, sOKAY, "-5"},      {KIV_UINT32, eRANGE},
             {KIV_INT64, sOKAY, "-5"},      {KIV_UINT64, eRANGE},
             {KIV_FLOAT, sOKAY, "-5"},      {KIV_DOUBLE, sOKAY, "-5"},
             {KIV_BCD, sOKAY, "-5"},        {KIV_ROWID, eRANGE},
         }},
        {"uint8",
         {
             {KIV_CHAR, sOKAY, "200"},
             {KIV_VARCHAR, sOKAY, "200"},
             {KIV_WCHAR_UTF8, sOKAY, "200"},
             {KIV_WVARCHAR_UTF8, sOKAY, "200"},
             {KIV_CLOB, sOKAY, "200"},
             {KIV_WCLOB_UTF8, sOKAY, "200"},
             {KIV_BINARY, sOKAY, "0xC8"},
             {KIV_VARBINARY, sOKAY, "0xC8"},
             {KIV_BLOB, sOKAY, "0xC8"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, sOKAY, "200"},
             {KIV_INT16, sOKAY, "200"},
             {KIV_UINT16, sOKAY, "200"},
             {KIV_INT32, sOKAY, "200"},
             {KIV_UINT32, sOKAY, "200"},
             {KIV_INT64, sOKAY, "200"},
             {KIV_UINT64, sOKAY, "200"},
             {KIV_FLOAT, sOKAY, "200"},
             {KIV_DOUBLE, sOKAY, "200"},
             {KIV_BCD, sOKAY, "200"},
             {KIV_ROWID, sOKAY, "200"},
         }},
        {"int16",
         {
             {KIV_CHAR, sOKAY, "-300"},
             {KIV_VARCHAR, sOKAY, "-300"},
             {KIV_WCHAR_UTF8, sOKAY, "-300"},
             {KIV_WVARCHAR_UTF8, sOKAY, "-300"},
             {KIV_CLOB, sOKAY, "-300"},
             {KIV_WCLOB_UTF8, sOKAY, "-300"},
             {KIV_BINARY, sOKAY, "0xD4FE"},
             {KIV_VARBINARY, sOKAY, "0xD4FE"},
             {KIV_BLOB, sOKAY, "0xD4FE"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, sOKAY, "-300"},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, sOKAY, "-300"},
             {KIV_UINT32, eRANGE},
             {KIV_INT64, sOKAY, "-300"},
             {KIV_UINT64, eRANGE},
             {KIV_FLOAT, sOKAY, "-300"},
             {KIV_DOUBLE, sOKAY, "-300"},
             {KIV_BCD, sOKAY, "-300"},
             {KIV_ROWID, eRANGE},
         }},
        {"uint16",
         {
             {KIV_CHAR, sOKAY, "60000"},
             {KIV_VARCHAR, sOKAY, "60000"},
             {KIV_WCHAR_UTF8, sOKAY, "60000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "60000"},
             {KIV_CLOB, sOKAY, "60000"},
             {KIV_WCLOB_UTF8, sOKAY, "60000"},
             {KIV_BINARY, sOKAY, "0x60EA"},
             {KIV_VARBINARY, sOKAY, "0x60EA"},
             {KIV_BLOB, sOKAY, "0x60EA"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, eRANGE},
             {KIV_UINT16, sOKAY, "60000"},
             {KIV_INT32, sOKAY, "60000"},
             {KIV_UINT32, sOKAY, "60000"},
             {KIV_INT64, sOKAY, "60000"},
             {KIV_UINT64, sOKAY, "60000"},
             {KIV_FLOAT, sOKAY, "60000"},
             {KIV_DOUBLE, sOKAY, "60000"},
             {KIV_BCD, sOKAY, "60000"},
             {KIV_ROWID, sOKAY, "60000"},
         }},
        {"int32",
         {
             {KIV_CHAR, sOKAY, "-70000"},
             {KIV_VARCHAR, sOKAY, "-70000"},
             {KIV_WCHAR_UTF8, sOKAY, "-70000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "-70000"},
             {KIV_CLOB, sOKAY, "-70000"},
             {KIV_WCLOB_UTF8, sOKAY, "-70000"},
             {KIV_BINARY, sOKAY, "0x90EEFEFF"},
             {KIV_VARBINARY, sOKAY, "0x90EEFEFF"},
             {KIV_BLOB, sOKAY, "0x90EEFEFF"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, eRANGE},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, sOKAY, "-70000"},
             {KIV_UINT32, eRANGE},
             {KIV_INT64, sOKAY, "-70000"},
             {KIV_UINT64, eRANGE},
             {KIV_FLOAT, sOKAY, "-70000"},
             {KIV_DOUBLE, sOKAY, "-70000"},
             {KIV_BCD, sOKAY, "-70000"},
             {KIV_ROWID, eRANGE},
         }},
        {"uint32",
         {
             {KIV_CHAR, sOKAY, "3000000000"},
             {KIV_VARCHAR, sOKAY, "3000000000"},
             {KIV_WCHAR_UTF8, sOKAY, "3000000000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "3000000000"},
             {KIV_CLOB, sOKAY, "3000000000"},
             {KIV_WCLOB_UTF8, sOKAY, "3000000000"},
             {KIV_BINARY, sOKAY, "0x005ED0B2"},
             {KIV_VARBINARY, sOKAY, "0x005ED0B2"},
             {KIV_BLOB, sOKAY, "0x005ED0B2"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, eRANGE},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, eRANGE},
             {KIV_UINT32, sOKAY, "3000000000"},
             {KIV_INT64, sOKAY, "3000000000"},
             {KIV_UINT64, sOKAY, "3000000000"},
             {KIV_FLOAT, sOKAY, "3e+09"},
             {KIV_DOUBLE, sOKAY, "3e+09"},
             {KIV_BCD, sOKAY, "3000000000"},
             {KIV_ROWID, sOKAY, "3000000000"},
         }},
        {"int64",
         {
             {KIV_CHAR, sOKAY, "-5000000000"},
             {KIV_VARCHAR, sOKAY, "-5000000000"},
             {KIV_WCHAR_UTF8, sOKAY, "-5000000000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "-5000000000"},
             {KIV_CLOB, sOKAY, "-5000000000"},
             {KIV_WCLOB_UTF8, sOKAY, "-5000000000"},
             {KIV_BINARY, sOKAY, "0x000EFAD5FEFFFFFF"},
             {KIV_VARBINARY, sOKAY, "0x000EFAD5FEFFFFFF"},
             {KIV_BLOB, sOKAY, "0x000EFAD5FEFFFFFF"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, eRANGE},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, eRANGE},
             {KIV_UINT32, eRANGE},
             {KIV_INT64, sOKAY, "-5000000000"},
             {KIV_UINT64, eRANGE},
             {KIV_FLOAT, sOKAY, "-5e+09"},
             {KIV_DOUBLE, sOKAY, "-5e+09"},
             {KIV_BCD, sOKAY, "-5000000000"},
             {KIV_ROWID, eRANGE},
         }},
        {"uint64",
         {
             {KIV_CHAR, sOKAY, "10000000000000000000"},
             {KIV_VARCHAR, sOKAY, "10000000000000000000"},
             {KIV_WCHAR_UTF8, sOKAY, "10000000000000000000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "10000000000000000000"},
             {KIV_CLOB, sOKAY, "10000000000000000000"},
             {KIV_WCLOB_UTF8, sOKAY, "10000000000000000000"},
             {KIV_BINARY, sOKAY, "0x0000E8890423C78A"},
             {KIV_VARBINARY, sOKAY, "0x0000E8890423C78A"},
             {KIV_BLOB, sOKAY, "0x0000E8890423C78A"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, eRANGE},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, eRANGE},
             {KIV_UINT32, eRANGE},
             {KIV_INT64, eRANGE},
             {KIV_UINT64, sOKAY, "10000000000000000000"},
             {KIV_FLOAT, eRANGE},
             {KIV_DOUBLE, sOKAY, "1e+19"},
             {KIV_BCD, sOKAY, "10000000000000000000"},
             {KIV_ROWID, sOKAY, "10000000000000000000"},
         }},
        {"float",
         {
             {KIV_CHAR, sOKAY, "2.5"},
             {KIV_VARCHAR, sOKAY, "2.5"},
             {KIV_WCHAR_UTF8, sOKAY, "2.5"},
             {KIV_WVARCHAR_UTF8, sOKAY, "2.5"},
             {KIV_CLOB, sOKAY, "2.5"},
             {KIV_WCLOB_UTF8, sOKAY, "2.5"},
             {KIV_BINARY, sOKAY, "0x00002040"},
             {KIV_VARBINARY, sOKAY, "0x00002040"},
             {KIV_BLOB, sOKAY, "0x00002040"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, sOKAY, "2"},
             {KIV_UINT8, sOKAY, "2"},
             {KIV_INT16, sOKAY, "2"},
             {KIV_UINT16, sOKAY, "2"},
             {KIV_INT32, sOKAY, "2"},
             {KIV_UINT32, sOKAY, "2"},
             {KIV_INT64, sOKAY, "2"},
             {KIV_UINT64, sOKAY, "2"},
             {KIV_FLOAT, sOKAY, "2.5"},
             {KIV_DOUBLE, sOKAY, "2.5"},
             {KIV_BCD, sOKAY, "2.5"},
         }},
        {"double",
         {
             {KIV_CHAR, sOKAY, "-1234.5"},
             {KIV_VARCHAR, sOKAY, "-1234.5"},
             {KIV_WCHAR_UTF8, sOKAY, "-1234.5"},
             {KIV_WVARCHAR_UTF8, sOKAY, "-1234.5"},
             {KIV_CLOB, sOKAY, "-1234.5"},
             {KIV_WCLOB_UTF8, sOKAY, "-1234.5"},
             {KIV_BINARY, sOKAY, "0x00000000004A93C0"},
             {KIV_VARBINARY, sOKAY, "0x00000000004A93C0"},
             {KIV_BLOB, sOKAY, "0x00000000004A93C0"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, eRANGE},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, sOKAY, "-1234"},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, sOKAY, "-1234"},
             {KIV_UINT32, eRANGE},
             {KIV_INT64, sOKAY, "-1234"},
             {KIV_UINT64, eRANGE},
             {KIV_FLOAT, sOKAY, "-1234.5"},
             {KIV_DOUBLE, sOKAY, "-1234.5"},
             {KIV_BCD, sOKAY, "-1234.5"},
         }},
        {"decimal",
         {
             {KIV_CHAR, sOKAY, "-0.12345678901234567890123456789012"},
             {KIV_VARCHAR, sOKAY, "-0.12345678901234567890123456789012"},
             {KIV_WCHAR_UTF8, sOKAY, "-0.12345678901234567890123456789012"},
             {KIV_WVARCHAR_UTF8, sOKAY, "-0.12345678901234567890123456789012"},
             {KIV_CLOB, sOKAY, "-0.12345678901234567890123456789012"},
             {KIV_WCLOB_UTF8, sOKAY, "-0.12345678901234567890123456789012"},
             {KIV_BINARY, sOKAY, "0x200000FF000102030405060708090001020304050607080900010203040506070809000102"},
             {KIV_VARBINARY, sOKAY, "0x200000FF000102030405060708090001020304050607080900010203040506070809000102"},
             {KIV_BLOB, sOKAY, "0x200000FF000102030405060708090001020304050607080900010203040506070809000102"},
             {KIV_BOOL, sOKAY, "1"},
             {KIV_INT8, sOKAY, "0"},
             {KIV_UINT8, eRANGE},
             {KIV_INT16, sOKAY, "0"},
             {KIV_UINT16, eRANGE},
             {KIV_INT32, sOKAY, "0"},
             {KIV_UINT32, eRANGE},
             {KIV_INT64, sOKAY, "0"},
             {KIV_UINT64, eRANGE},
             {KIV_FLOAT, sOKAY, "-0.12345679"},
             {KIV_DOUBLE, sOKAY, "-0.12345678901234568"},
             {KIV_BCD, sOKAY, "-0.12345678901234567890123456789012"},
         }},
        {"date",
         {
             {KIV_CHAR, sOKAY, "2024-02-05"},
             {KIV_VARCHAR, sOKAY, "2024-02-05"},
             {KIV_WCHAR_UTF8, sOKAY, "2024-02-05"},
             {KIV_WVARCHAR_UTF8, sOKAY, "2024-02-05"},
             {KIV_CLOB, sOKAY, "2024-02-05"},
             {KIV_WCLOB_UTF8, sOKAY, "2024-02-05"},
             {KIV_DATE, sOKAY, "2024-02-05"},
             {KIV_TIMESTAMP, sOKAY, "2024-02-05 *"},
             {KIV_TIMESTAMPTZ, sOKAY, "2024-02-05 *@0"},
         }},
        {"time",
         {
             {KIV_CHAR, sOKAY, "10:30:00.5000"},
             {KIV_VARCHAR, sOKAY, "10:30:00.5000"},
             {KIV_WCHAR_UTF8, sOKAY, "10:30:00.5000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "10:30:00.5000"},
             {KIV_CLOB, sOKAY, "10:30:00.5000"},
             {KIV_WCLOB_UTF8, sOKAY, "10:30:00.5000"},
             {KIV_TIME, sOKAY, "10:30:00.5000"},
             {KIV_TIMETZ, sOKAY, "10:30:00.5000@0"},
             {KIV_TIMESTAMP, sOKAY, "{today} 10:30:00.5000"},
             {KIV_TIMESTAMPTZ, sOKAY, "{today} 10:30:00.5000@0"},
         }},
        {"timetz",
         {
             {KIV_CHAR, sOKAY, "11:30:00.0000 +01:00"},
             {KIV_VARCHAR, sOKAY, "11:30:00.0000 +01:00"},
             {KIV_WCHAR_UTF8, sOKAY, "11:30:00.0000 +01:00"},
             {KIV_WVARCHAR_UTF8, sOKAY, "11:30:00.0000 +01:00"},
             {KIV_CLOB, sOKAY, "11:30:00.0000 +01:00"},
             {KIV_WCLOB_UTF8, sOKAY, "11:30:00.0000 +01:00"},
             {KIV_TIME, sOKAY, "11:30:00.0000"},
             {KIV_TIMETZ, sOKAY, "10:30:00.0000@60"},
             {KIV_TIMESTAMP, sOKAY, "{today} 10:30:00.0000"},
             {KIV_TIMESTAMPTZ, sOKAY, "{today} 10:30:00.0000@60"},
         }},
        {"timestamp",
         {
             {KIV_CHAR, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_VARCHAR, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_WCHAR_UTF8, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_WVARCHAR_UTF8, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_CLOB, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_WCLOB_UTF8, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_DATE, sOKAY, "2024-02-05"},
             {KIV_TIME, sOKAY, "10:30:00.5000"},
             {KIV_TIMETZ, sOKAY, "10:30:00.5000@0"},
             {KIV_TIMESTAMP, sOKAY, "2024-02-05 10:30:00.5000"},
             {KIV_TIMESTAMPTZ, sOKAY, "2024-02-05 10:30:00.5000@0"},
         }},
        {"timestamptz",
         {
             {KIV_CHAR, sOKAY, "2024-02-05 11:30:00.0000 +01:00"},
             {KIV_VARCHAR, sOKAY, "2024-02-05 11:30:00.0000 +01:00"},
             {KIV_WCHAR_UTF8, sOKAY, "2024-02-05 11:30:00.0000 +01:00"},
             {KIV_WVARCHAR_UTF8, sOKAY, "2024-02-05 11:30:00.0000 +01:00"},
             {KIV_CLOB, sOKAY, "2024-02-05 11:30:00.0000 +01:00"},
             {KIV_WCLOB_UTF8, sOKAY, "2024-02-05 11:30:00.0000 +01:00"},
             {KIV_DATE, sOKAY, "2024-02-05"},
             {KIV_TIME, sOKAY, "11:30:00.0000"},
             {KIV_TIMETZ, sOKAY, "10:30:00.0000@60"},
             {KIV_TIMESTAMP, sOKAY, "2024-02-05 11:30:00.0000"},
             {KIV_TIMESTAMPTZ, sOKAY, "2024-02-05 10:30:00.0000@60"},
         }},
        {"rowid",
         {
             {KIV_CHAR, sOKAY, "12"},
             {KIV_VARCHAR, sOKAY, "12"},
             {KIV_WCHAR_UTF8, sOKAY, "12"},
             {KIV_WVARCHAR_UTF8, sOKAY, "12"},
             {KIV_CLOB, sOKAY, "12"},
             {KIV_WCLOB_UTF8, sOKAY, "12"},
             {KIV_INT8, sOKAY, "12"},
             {KIV_UINT8, sOKAY, "12"},
             {KIV_INT16, sOKAY, "12"},
             {KIV_UINT16, sOKAY, "12"},
             {KIV_INT32, sOKAY, "12"},
             {KIV_UINT32, sOKAY, "12"},
             {KIV_INT64, sOKAY, "12"},
             {KIV_UINT64, sOKAY, "12"},
             {KIV_ROWID, sOKAY, "12"},
         }},
        {"uuid",
         {
             {KIV_CHAR, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_VARCHAR, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_WCHAR_UTF8, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_WVARCHAR_UTF8, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_CLOB, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_WCLOB_UTF8, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
             {KIV_BINARY, sOKAY, "0x0123ABCD456789EF0123456789ABCDEF"},
             {KIV_VARBINARY, sOKAY, "0x0123ABCD456789EF0123456789ABCDEF"},
             {KIV_BLOB, sOKAY, "0x0123ABCD456789EF0123456789ABCDEF"},
             {KIV_UUID, sOKAY, "0123abcd-4567-89ef-0123-456789abcdef"},
         }},

    };
    return table;
}

// Text kinds that hold the same bytes convert by copying, and keep the
// source's type.
bool copies(KIV_TYPE src, KIV_TYPE dst) {
    if (src == dst) return true;
    // Tries the pair both ways round, so CHAR to WCHAR_UTF8 and WCHAR_UTF8 to CHAR are both
    // copies. CLOB and WCLOB_UTF8 are not among the pairs below: a conversion between them has to
    // come out with the destination's type.
    const auto pair = [&](KIV_TYPE a, KIV_TYPE b) { return (src == a && dst == b) || (src == b && dst == a); };
    return pair(KIV_CHAR, KIV_WCHAR_UTF8) || pair(KIV_VARCHAR, KIV_WVARCHAR_UTF8);
}

// Runs every source against every destination, 24 times 29 pairs, and compares code, type, form
// and printed value with the table. A second pass then compares the table with what
// b_convertVerify says about the types alone, so neither can gain or lose a pair unnoticed.
TEST_F(ValueConvertTest, EveryPairOfTheMatrix) {
    KIV_PACKED_DATE_T today = 0;
    // Read once before the conversions, so the date they see can only be this one or a later one.
    // Without it the "{today}" entries could not be checked, hence the ASSERT.
    ASSERT_EQ(sOKAY, kiv_dateToday(0, &today));
    const std::vector<Source> values = sources();
    // Both lists are walked with one index, so unequal sizes have to stop the test before
    // rows()[r] could run past the end.
    ASSERT_EQ(values.size(), rows().size());
    for (size_t r = 0; r < values.size(); r++) {
        const Source &s = values[r];
        const Row &row = rows()[r];
        // Catches rows in a different order from the sources. Going on would compare each value
        // with another source's expectations and bury the cause under many failures.
        ASSERT_STREQ(s.what, row.source);
        std::map<KIV_TYPE, Expect> byType;
        for (const Expect &e : row.expect) byType[e.dst] = e;
        for (KIV_TYPE d : kDestinations) {
            // Puts the pair, such as "int8 -> UINT8", on every failure inside this pass of the
            // loop, including those raised in checkWellFormed, which does not know the source.
            SCOPED_TRACE(std::string(s.what) + " -> " + typeName(d));
            const auto it = byType.find(d);
            // A destination the row leaves out is still converted and has to be refused with
            // eINVCONVERT. Leaving a pair out of the table is therefore a statement about it, not
            // a gap in the test.
            const Expect e = it != byType.end() ? it->second : Expect{d, eINVCONVERT, nullptr};
            KIV_VALUE out;
            kiv_valueInit(&out);
            // The seed serves the success case as well: checkWellFormed asks for vsOKAY, so the
            // conversion has to write the status in either case.
            out.status = vsTRUNCATE; // to see that a failure leaves no value
            const KIV_RETCODE rc = convert(&out, &s.value, d);
            EXPECT_EQ(e.rc, rc);
            // With the wrong code there is nothing sensible to compare. An unexpected success
            // would also reach e.value, which is null for entries that expect a failure.
            if (rc != e.rc) continue;
            if (e.rc < 0) {
                EXPECT_EQ(vsNOVAL, out.status);
                EXPECT_EQ(KIV_NOVAL, out.type);
                continue;
            }
            // A pair that merely copies keeps the source's type: a CHAR converted to WCHAR_UTF8
            // comes out as CHAR. In all other pairs the result has to carry the type asked for.
            EXPECT_EQ(copies(s.value.type, d) ? s.value.type : d, out.type);
            checkWellFormed(out);
            // The clock may pass midnight during the test: the next day will do.
            const std::string got = show(out);
            bool matched = false;
            std::string want;
            // Dates are day numbers, so today + 1 is the next day. Both are tried and either may
            // match. Patterns without "{today}" are simply compared twice with the same outcome.
            for (KIV_PACKED_DATE_T day : {today, today + 1}) {
                want = e.value;
                const size_t at = want.find("{today}");
                // 7 is the length of "{today}". Only the first occurrence is replaced, so a
                // pattern may contain the token once.
                if (at != std::string::npos) want.replace(at, 7, dateText(day));
                // The expected text is the pattern and the result is the subject, so their order
                // in the call matters. "2024-02-05 *@0" accepts any time of day between the date
                // and the displacement, for example "2024-02-05 08:15:00.1234@0".
                matched = matched || fnmatch(want.c_str(), got.c_str(), 0) == 0;
            }
            // After the loop want holds the text for the second day, so a failed "{today}" entry
            // is reported with tomorrow's date even though today's was tried too.
            EXPECT_TRUE(matched) << "got " << got << ", want " << want;
        }
    }
    // The table lists exactly the pairs the matrix converts.
    for (size_t r = 0; r < values.size(); r++) {
        for (KIV_TYPE d : kDestinations) {
            bool listed = false;
            // The code does not matter here: an entry that expects eRANGE or eINVLITERAL counts as
            // listed, because its types do convert and only the sample value does not.
            for (const Expect &e : rows()[r].expect) listed = listed || e.dst == d;
            const KIV_TYPE src = values[r].value.type;
            // Compares in both directions, so a pair missing from the table fails just as a pair
            // too many does. Copies are added to the verifier's answer because they succeed
            // without a real conversion, whatever it says about them.
            EXPECT_EQ(b_convertVerify(src, d, nullptr) == sOKAY || copies(src, d), listed)
                << values[r].what << " -> " << typeName(d);
        }
    }
}

// The value interface sizes text by the text the conversion writes, not by
// a display size: a negative decimal with 32 fraction digits is 35
// characters, one more than the decimal's display size, and converts
// whole from a value and from raw bytes alike.
TEST_F(ValueConvertTest, DecimalTextOfThirtyFiveCharacters) {
    // The count is a sign, a zero, a point and 32 digits: 1 + 1 + 1 + 32 = 35 characters, or 36
    // bytes with the terminator.
    const char *digits = "-0.12345678901234567890123456789012";
    const KIV_BCD_T bcd = decimalOf(digits);
    KIV_VALUE out;
    // The source length is 0 here and the full size in the call below. A decimal has a fixed
    // width, so both have to read the same value.
    ASSERT_EQ(sOKAY, kiv_valueConvertFromBuffer(&out, KIV_VARCHAR, 0, &bcd, KIV_BCD, 0, KIV_YYYYMMDD, '-',
                                                KIV_HHMMSSFFFF, 0, tag_));
    EXPECT_STREQ(digits, out.vt.cv);
    EXPECT_EQ(36u, out.len);
    ASSERT_EQ(sOKAY, kiv_valueConvertFromBuffer(&out, KIV_CLOB, 0, &bcd, KIV_BCD, sizeof bcd, KIV_YYYYMMDD, '-',
                                                KIV_HHMMSSFFFF, 0, tag_));
    // Goes through show(), not a plain string comparison, since a large object is read within its
    // length.
    EXPECT_EQ(std::string(digits), show(out));

    KIV_VALUE src;
    kiv_valueInitWithStatusAndType(&src, vsOKAY, KIV_BCD);
    src.vt.bcd = &bcd; // len 0 reads as 37
    ASSERT_EQ(sOKAY, convert(&out, &src, KIV_CHAR));
    EXPECT_STREQ(digits, out.vt.cv);
    // A limit the caller gives counts the terminator.
    ASSERT_EQ(sOKAY, convert(&out, &src, KIV_CHAR, 36));
    EXPECT_STREQ(digits, out.vt.cv);
    // One byte short must not give a shortened decimal, which would be a different number. The
    // value left over from the conversion before has to be gone as well, which the status check
    // after this shows.
    EXPECT_EQ(eDATALOST, convert(&out, &src, KIV_CHAR, 35));
    EXPECT_EQ(vsNOVAL, out.status);
}

// Binary data becomes hexadecimal text in a large object as in any text
// kind: two digits a byte, "0x" and a terminator, whatever the source's own
// length; numbers go into a BLOB as their bytes.
TEST_F(ValueConvertTest, LargeObjectsAreSizedByWhatTheyReceive) {
    std::vector<uint8_t> bytes(100);
    // The cast keeps the low eight bits: i = 37 gives 259 and is stored as 3. The bytes vary
    // across the whole range, so a lost, repeated or swapped byte shows up in the hexadecimal
    // text.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7);
    KIV_VALUE src;
    kiv_valueInit(&src);
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&src, bytes.data(), bytes.size()));
    src.type = KIV_VARBINARY;
    KIV_VALUE out;
    ASSERT_EQ(sOKAY, convert(&out, &src, KIV_CLOB));
    // 100 bytes give 200 digits, and "0x" and the terminator add 3. A result sized by the source's
    // own length of 100 would be far too short.
    EXPECT_EQ(203u, out.len);
    EXPECT_EQ("0x" + hexOf(bytes.data(), bytes.size()), show(out));
    ASSERT_EQ(sOKAY, convert(&out, &src, KIV_VARCHAR, 10)); // the limit does not cut hexadecimal text
    EXPECT_EQ(203u, out.len);

    KIV_VALUE number;
    kiv_valueInit(&number);
    // All eight bytes differ, so a changed order or a lost byte cannot go unnoticed.
    kiv_valueSetInt64(&number, 0x0102030405060708LL);
    ASSERT_EQ(sOKAY, convert(&out, &number, KIV_BLOB));
    // An ASSERT because the copy below reads eight bytes from the payload and must not run on a
    // shorter one.
    ASSERT_EQ(8u, out.len);
    // Copying the bytes back into an int64_t avoids any demand on the payload's alignment. It also
    // makes the check independent of the machine's byte order, unlike the hexadecimal values in
    // the table.
    const int64_t back = [&] {
        int64_t v = 0;
        memcpy(&v, out.vt.pv, sizeof v);
        return v;
    }();
    EXPECT_EQ(0x0102030405060708LL, back);
    ASSERT_EQ(sOKAY, convert(&out, &number, KIV_CLOB));
    EXPECT_EQ("72623859790382856", show(out));
}

// Empty text and binary values convert to empty values, not to errors.
TEST_F(ValueConvertTest, EmptyTextAndBinary) {
    KIV_VALUE empty;
    kiv_valueInit(&empty);
    // The pointer is valid and only the length is zero, so the test is about empty data and not
    // about a null pointer.
    ASSERT_EQ(sOKAY, kiv_valueSetBinary(&empty, kBytes, 0));
    empty.type = KIV_VARBINARY;
    // The same expected text stands for two different results. Binary destinations hold no bytes,
    // and show() supplies the "0x"; text destinations really contain the two characters and have
    // length 3. checkWellFormed verifies the length for each kind.
    const struct {
        KIV_TYPE dst;
        const char *text;
    } cases[] = {{KIV_BINARY, "0x"}, {KIV_BLOB, "0x"}, {KIV_CHAR, "0x"}, {KIV_CLOB, "0x"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(typeName(c.dst));
        KIV_VALUE out;
        ASSERT_EQ(sOKAY, convert(&out, &empty, c.dst));
        EXPECT_EQ(c.dst, out.type);
        checkWellFormed(out);
        EXPECT_EQ(c.text, show(out));
    }
    KIV_VALUE text;
    kiv_valueInit(&text);
    ASSERT_EQ(sOKAY, kiv_valueSetString(&text, ""));
    KIV_VALUE out;
    ASSERT_EQ(sOKAY, convert(&out, &text, KIV_CLOB));
    EXPECT_EQ("", show(out));
    // Empty text holds no digits, yet it must become binary data of length 0 and not be refused as
    // a bad binary literal.
    ASSERT_EQ(sOKAY, convert(&out, &text, KIV_VARBINARY));
    EXPECT_EQ(0u, out.len);
}

// Raw bytes of a fixed-width type take the same sizes as a value does.
TEST_F(ValueConvertTest, FromRawBytes) {
    const KIV_UUID_T uuid = uuidOf("0123abcd-4567-89ef-0123-456789abcdef");
    const double d = -0.1;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would be
    // applied to a literal of a wider type. The smallest int32 also gives the longest int32 text,
    // 11 characters.
    const int32_t i = -2147483647 - 1;
    // A source length of 0 means the type's own width. The UUID and the integer appear both with 0
    // and with their real size, 16 and 4, and the two forms must behave alike. The last case shows
    // the bytes of -2147483648, 0x80000000, with the low byte first.
    const struct {
        const void *src;
        KIV_TYPE srcType;
        size_t srcLen;
        KIV_TYPE dst;
        const char *text;
    } cases[] = {
        {&uuid, KIV_UUID, 0, KIV_VARCHAR, "0123abcd-4567-89ef-0123-456789abcdef"},
        {&uuid, KIV_UUID, 16, KIV_CLOB, "0123abcd-4567-89ef-0123-456789abcdef"},
        {&d, KIV_DOUBLE, 0, KIV_CLOB, "-0.1"},
        {&i, KIV_INT32, 0, KIV_CHAR, "-2147483648"},
        {&i, KIV_INT32, 4, KIV_BLOB, "0x00000080"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        KIV_VALUE out;
        // The limit after the destination type is 0, so the result is sized by the text or bytes
        // written, just as in the tests that start from a KIV_VALUE.
        ASSERT_EQ(sOKAY, kiv_valueConvertFromBuffer(&out, c.dst, 0, c.src, c.srcType, c.srcLen, KIV_YYYYMMDD, '-',
                                                    KIV_HHMMSSFFFF, 0, tag_));
        // Raw bytes have no source value whose type could be kept, and no case here has equal
        // types, so the result must carry the destination's type.
        EXPECT_EQ(c.dst, out.type);
        checkWellFormed(out);
        EXPECT_EQ(c.text, show(out));
    }
}

} // namespace
