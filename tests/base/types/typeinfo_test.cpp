// typeinfo_test.cpp - the type codes, the fixed type table and the per-type
// information records: code values (stored in catalogs, so frozen here), the
// table's rows in order, the records' texts, which record each code gets, and
// the lookups' answers for codes outside the table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kivtest.h"
#include "base/types/typeinfo.h"

namespace {

// Checks the type codes, the typeInfo array and the information records against expected tables
// written out by hand. kCodes holds each code with its number and name, and serves three purposes:
// freezing the numbers, naming the table's rows, and driving the record lookups. kRecords holds
// the expected texts and alignment of each record. The three sets differ in size, with 48 codes,
// 37 table rows and 28 records, so a code may lack a row, a record or both. Adding a code means
// extending kCodes and its count, and the other tables where it applies.
struct Code {
    KIV_TYPE type;
    uint32_t value;
    const char *name;
};

// Every code with its value: catalogs and stored routines hold these numbers.
const Code kCodes[] = {
    {KIV_NOVAL, 0, "KIV_NOVAL"},
    {KIV_BOOL, 32769, "KIV_BOOL"},
    {KIV_INT8, 2, "KIV_INT8"},
    {KIV_UINT8, 32770, "KIV_UINT8"},
    {KIV_INT16, 258, "KIV_INT16"},
    {KIV_UINT16, 33026, "KIV_UINT16"},
    {KIV_INT32, 514, "KIV_INT32"},
    {KIV_UINT32, 33282, "KIV_UINT32"},
    {KIV_INT64, 770, "KIV_INT64"},
    {KIV_UINT64, 33538, "KIV_UINT64"},
    {KIV_FLOAT, 515, "KIV_FLOAT"},
    {KIV_DOUBLE, 771, "KIV_DOUBLE"},
    {KIV_BCD, 5, "KIV_BCD"},
    {KIV_DATE, 260, "KIV_DATE"},
    {KIV_TIME, 516, "KIV_TIME"},
    {KIV_TIMETZ, 1028, "KIV_TIMETZ"},
    {KIV_TIMESTAMP, 772, "KIV_TIMESTAMP"},
    {KIV_TIMESTAMPTZ, 1284, "KIV_TIMESTAMPTZ"},
    {KIV_AUTOGEN, 91, "KIV_AUTOGEN"},
    {KIV_ZERODIV, 123, "KIV_ZERODIV"},
    {KIV_COLREF, 155, "KIV_COLREF"},
    {KIV_DEFAULT_AUTO, 4107, "KIV_DEFAULT_AUTO"},
    {KIV_DEFAULT_CURRDATE, 12299, "KIV_DEFAULT_CURRDATE"},
    {KIV_DEFAULT_CURRTIMESTAMP, 20491, "KIV_DEFAULT_CURRTIMESTAMP"},
    {KIV_ROWID, 7, "KIV_ROWID"},
    {KIV_UUID, 9, "KIV_UUID"},
    {KIV_CHAR, 8, "KIV_CHAR"},
    {KIV_WCHAR, 264, "KIV_WCHAR"},
    {KIV_WCHAR_UTF8, 520, "KIV_WCHAR_UTF8"},
    {KIV_VARCHAR, 2056, "KIV_VARCHAR"},
    {KIV_WVARCHAR, 2312, "KIV_WVARCHAR"},
    {KIV_WVARCHAR_UTF8, 2568, "KIV_WVARCHAR_UTF8"},
    {KIV_BINARY, 6, "KIV_BINARY"},
    {KIV_VARBINARY, 2054, "KIV_VARBINARY"},
    {KIV_BLOB, 4102, "KIV_BLOB"},
    {KIV_CLOB, 4104, "KIV_CLOB"},
    {KIV_WCLOB, 4360, "KIV_WCLOB"},
    {KIV_WCLOB_UTF8, 4616, "KIV_WCLOB_UTF8"},
    {KIV_SUBQUERY, 27, "KIV_SUBQUERY"},
    {KIV_OUTERREF, 43, "KIV_OUTERREF"},
    {KIV_PARAMREF, 59, "KIV_PARAMREF"},
    {KIV_KIVVALUE, 75, "KIV_KIVVALUE"},
    {KIV_PROCVAR, 107, "KIV_PROCVAR"},
    {KIV_RESULTCOL, 139, "KIV_RESULTCOL"},
    {KIV_DEFAULT, 171, "KIV_DEFAULT"},
    {KIV_DEFAULT_CURRENT, 8203, "KIV_DEFAULT_CURRENT"},
    {KIV_DEFAULT_CURRTIME, 16395, "KIV_DEFAULT_CURRTIME"},
    {KIV_GLOBALVAR, 24587, "KIV_GLOBALVAR"},
};

TEST(TypeCodes, ValuesAreFrozenAndDistinct) {
    std::set<uint32_t> seen;
    for (const Code &c : kCodes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, static_cast<uint32_t>(c.type));
        // insert reports false for a number already present, so two codes that share a value fail
        // here with the second one's name in the trace.
        EXPECT_TRUE(seen.insert(c.value).second);
    }
    // The count makes adding or dropping an entry of kCodes a deliberate change in two places.
    EXPECT_EQ(48u, seen.size());
}

// The bits of a code say its class, width, variable length, large object and
// unsigned: the conversions and layouts decode them rather than list codes.
TEST(TypeCodes, BitsCarryClassAndFlags) {
    // Expected decoding of one code: cls is the low four bits, and the flags are single bits above
    // them.
    struct Bits {
        KIV_TYPE type;
        uint32_t cls;
        bool varlen, lob, unsignedBit;
    };
    // As an example, KIV_UINT64 is 33538, or 0x8302: class 2, width 3 and the unsigned bit.
    // KIV_WVARCHAR_UTF8 is 2568, or 0xA08: class 8 with the variable length bit.
    const Bits cases[] = {
        {KIV_BOOL, 1, false, false, true},         {KIV_INT8, 2, false, false, false},
        {KIV_UINT64, 2, false, false, true},       {KIV_DOUBLE, 3, false, false, false},
        {KIV_TIMESTAMPTZ, 4, false, false, false}, {KIV_BCD, 5, false, false, false},
        {KIV_VARBINARY, 6, true, false, false},    {KIV_BLOB, 6, false, true, false},
        {KIV_ROWID, 7, false, false, false},       {KIV_WVARCHAR_UTF8, 8, true, false, false},
        {KIV_WCLOB_UTF8, 8, false, true, false},   {KIV_UUID, 9, false, false, false},
        {KIV_GLOBALVAR, 0xB, false, false, false},
    };
    for (const Bits &b : cases) {
        const uint32_t v = b.type;
        SCOPED_TRACE(v);
        EXPECT_EQ(b.cls, v & 0xFu);
        EXPECT_EQ(b.varlen, (v & 0x0800u) != 0);
        // This bit means a large object only together with class 6 or 8. KIV_DEFAULT_AUTO is 4107,
        // or 0x100B, and has the same bit set in class 0xB, so code that decodes it must look at
        // the class too.
        EXPECT_EQ(b.lob, (v & 0x1000u) != 0);
        EXPECT_EQ(b.unsignedBit, (v & 0x8000u) != 0);
    }
    // Integer widths in bits 8 to 10.
    EXPECT_EQ(0u, (static_cast<uint32_t>(KIV_INT8) >> 8) & 7u);
    // The field is the base-2 logarithm of the size in bytes: 258 is 0x102, giving 1 and so 2
    // bytes, while int64 gives 3 and so 8 bytes. The mask 7 keeps the variable length bit, just
    // above the field, out of the result.
    EXPECT_EQ(1u, (static_cast<uint32_t>(KIV_INT16) >> 8) & 7u);
    EXPECT_EQ(2u, (static_cast<uint32_t>(KIV_UINT32) >> 8) & 7u);
    EXPECT_EQ(3u, (static_cast<uint32_t>(KIV_INT64) >> 8) & 7u);
}

TEST(TypeTable, RowsInOrder) {
    // One expected row of typeInfo. A len of 0 stands where the code alone fixes no size, as for
    // the character, binary and large object types.
    struct Row {
        KIV_TYPE type;
        const char *str;
        int16_t prec;
        uint16_t display;
        size_t len;
    };
    // The order is part of the check, because rows are compared by position; a row inserted in the
    // middle shifts all that follow. Display size leaves room beyond the digits: int32 has
    // precision 10 and display size 11. The decimal row has zeros for both, since those answers
    // are computed instead of read.
    const Row rows[] = {
        {KIV_NOVAL, "KIV_NOVAL", 0, 0, 0},
        {KIV_ROWID, "KIV_ROWID", 19, 20, 8},
        {KIV_CHAR, "KIV_CHAR", 0, 0, 0},
        {KIV_VARCHAR, "KIV_VARCHAR", 0, 0, 0},
        {KIV_BINARY, "KIV_BINARY", 0, 0, 0},
        {KIV_VARBINARY, "KIV_VARBINARY", 0, 0, 0},
        {KIV_CLOB, "KIV_CLOB", 0, 0, 0},
        {KIV_WCHAR, "KIV_WCHAR", 0, 0, 0},
        {KIV_WVARCHAR, "KIV_WVARCHAR", 0, 0, 0},
        {KIV_WCLOB, "KIV_WCLOB", 0, 0, 0},
        {KIV_BLOB, "KIV_BLOB", 0, 0, 0},
        {KIV_INT8, "KIV_INT8", 3, 4, 1},
        {KIV_BOOL, "KIV_BOOL", 1, 6, 4},
        {KIV_UINT8, "KIV_UINT8", 3, 4, 1},
        {KIV_INT16, "KIV_INT16", 5, 6, 2},
        {KIV_UINT16, "KIV_UINT16", 5, 6, 2},
        {KIV_INT32, "KIV_INT32", 10, 11, 4},
        {KIV_UINT32, "KIV_UINT32", 10, 11, 4},
        {KIV_INT64, "KIV_INT64", 19, 20, 8},
        {KIV_UINT64, "KIV_UINT64", 19, 20, 8},
        {KIV_FLOAT, "KIV_FLOAT", 7, 14, 4},
        {KIV_DOUBLE, "KIV_DOUBLE", 15, 24, 8},
        {KIV_DATE, "KIV_DATE", 10, 10, 4},
        {KIV_TIME, "KIV_TIME", 8, 13, 4},
        {KIV_TIMETZ, "KIV_TIMETZ", 8, 21, 8},
        {KIV_TIMESTAMP, "KIV_TIMESTAMP", 24, 24, 8},
        {KIV_TIMESTAMPTZ, "KIV_TIMESTAMPTZ", 24, 31, 12},
        {KIV_BCD, "KIV_BCD", 0, 0, 37},
        {KIV_UUID, "KIV_UUID", 36, 40, 16},
        {KIV_PARAMREF, "KIV_PARAMREF", 0, 0, 2},
        {KIV_PROCVAR, "KIV_PROCVAR", 0, 0, 2},
        {KIV_GLOBALVAR, "KIV_GLOBALVAR", 0, 0, 2},
        {KIV_COLREF, "KIV_COLREF", 0, 0, 2},
        {KIV_ZERODIV, "KIV_ZERODIV", 0, 0, 0},
        {KIV_RESULTCOL, "KIV_RESULTCOL", 0, 0, 0},
        {KIV_DEFAULT, "KIV_DEFAULT", 0, 0, 0},
        {KIV_KIVVALUE, "KIV_KIVVALUE", 0, 0, 40},
    };
    // This must be an ASSERT: the loop indexes typeInfo by the positions in rows, and would run
    // past the end of a shorter table.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(B_TYPE_INFO_COUNT));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const B_TYPE_INFO &t = typeInfo[i];
        EXPECT_EQ(rows[i].type, t.type);
        EXPECT_STREQ(rows[i].str, t.str);
        EXPECT_EQ(rows[i].prec, t.prec);
        EXPECT_EQ(rows[i].display, t.displaySize);
        EXPECT_EQ(rows[i].len, t.len);
    }
    // Index 36 is the last row, KIV_KIVVALUE. Its length has to follow the real structure, so a
    // change to the size of KIV_VALUE must be matched in the table and in the 40 expected above.
    EXPECT_EQ(sizeof(KIV_VALUE), typeInfo[36].len);
}

// Each row's name is its code's enumerator, and no code has two rows.
TEST(TypeTable, NamesMatchCodesOnce) {
    // Goes from rows to codes and not back, since some codes have no row on purpose.
    std::set<uint32_t> seen;
    for (const B_TYPE_INFO &t : typeInfo) {
        EXPECT_TRUE(seen.insert(t.type).second) << t.str;
        bool found = false;
        for (const Code &c : kCodes)
            if (c.type == t.type) {
                EXPECT_STREQ(c.name, t.str);
                found = true;
            }
        // Without this, a row whose code is missing from kCodes would pass unnoticed, as no name
        // would have been compared.
        EXPECT_TRUE(found) << t.str;
    }
}

TEST(TypeTable, LookupsReadTheRows) {
    for (const B_TYPE_INFO &t : typeInfo) {
        SCOPED_TRACE(t.str);
        EXPECT_EQ(t.len, b_typeGetLength(t.type));
        EXPECT_STREQ(t.str, b_typeGetStr(t.type));
        // The decimal row's precision and display size do not match what the lookups return. Its
        // length and name do come from the row, so they are checked before this skip.
        if (t.type == KIV_BCD) continue;
        EXPECT_EQ(t.prec, b_typePrecision(t.type));
        // An element count of 0 asks for a single value, which is the row's display size
        // unchanged.
        EXPECT_EQ(t.displaySize, b_typeDisplaySize(t.type, 0));
    }
}

TEST(TypeTable, DecimalPrecisionAndDisplayAreComputed) {
    // The row holds 0 here, so these answers show that the lookups treat decimals apart: precision
    // 32, and a width two characters larger.
    EXPECT_EQ(32, b_typePrecision(KIV_BCD));
    EXPECT_EQ(34, b_typeDisplaySize(KIV_BCD, 0));
    // An array of decimals is shown no wider than one.
    EXPECT_EQ(34, b_typeDisplaySize(KIV_BCD, 5));
}

TEST(TypeTable, ArrayDisplaySize) {
    EXPECT_EQ(11, b_typeDisplaySize(KIV_INT32, 0));
    EXPECT_EQ(55, b_typeDisplaySize(KIV_INT32, 4)); // (11 + 1) * 4 + 7
    // An array of one element still gets the array formula: (24 + 1) * 1 + 7 = 32, not the 24 of a
    // single value.
    EXPECT_EQ(32, b_typeDisplaySize(KIV_DOUBLE, 1));
    // Bool is 6 wide, so each element takes 7 and the total is 707.
    EXPECT_EQ(7 + 7 * 100, b_typeDisplaySize(KIV_BOOL, 100));
    // A size past 16 bits saturates rather than wrapping to a small buffer.
    EXPECT_EQ(65532, b_typeDisplaySize(KIV_DOUBLE, 2621)); // 25 * 2621 + 7
    // One more element gives 25 * 2622 + 7 = 65557, over the 65535 that fits, so the result stays
    // at the maximum.
    EXPECT_EQ(UINT16_MAX, b_typeDisplaySize(KIV_DOUBLE, 2622));
    // The intermediate product must not wrap either: in 32 bits, 5 * 4294967295 + 7 would come out
    // as 2 and look like a valid small size.
    EXPECT_EQ(UINT16_MAX, b_typeDisplaySize(KIV_INT8, UINT32_MAX));
}

// Codes without a row: the wide UTF-8 kinds, most pseudo types, non-codes.
TEST(TypeTable, CodesOutsideTheTable) {
    // 1 and 3 are bare class numbers: KIV_BOOL is class 1 but its code also carries the unsigned
    // bit, and the floating types add a width to class 3. A lookup therefore has to match the
    // whole code, not its class.
    const uint32_t outside[] = {1,
                                3,
                                KIV_WCHAR_UTF8,
                                KIV_WVARCHAR_UTF8,
                                KIV_WCLOB_UTF8,
                                KIV_SUBQUERY,
                                KIV_OUTERREF,
                                KIV_AUTOGEN,
                                KIV_DEFAULT_AUTO,
                                0xFFFF,
                                0xFFFFFFFFu};
    for (uint32_t v : outside) {
        SCOPED_TRACE(v);
        const auto t = static_cast<KIV_TYPE>(v);
        EXPECT_EQ(0u, b_typeGetLength(t));
        // The name is an empty string and not null, so a caller can print it without a check.
        EXPECT_STREQ("", b_typeGetStr(t));
        EXPECT_EQ(0, b_typeDisplaySize(t, 0));
        // The array formula must not run for an unknown code; with a display size of 0 it would
        // give (0 + 1) * 3 + 7 = 10.
        EXPECT_EQ(0, b_typeDisplaySize(t, 3));
        EXPECT_EQ(0, b_typePrecision(t));
    }
    // A length of 0 does not prove that a code is unknown: KIV_VARCHAR has a row and also answers
    // 0.
    EXPECT_EQ(0u, b_typeGetLength(KIV_VARCHAR));
}

// Expected content of one information record. A null objcArray means that the record offers no
// array type text.
struct Record {
    const KIV_TYPE_INFO *info;
    ALIGN_TYPE align;
    const char *enumName, *field, *ddl, *sql, *objc, *objcArray;
};

// The texts are compared exactly, including the trailing space in ones such as "int32_t ", which
// the pointer forms ending in * do not have. Alignment does not follow from size: a uuid is 16
// bytes long in the type table but is aligned as an int32, and a decimal of 37 bytes is aligned as
// a char.
const Record kRecords[] = {
    {&bool_type_info, ALN_INT32, "KIV_BOOL", "KIV_BOOL_T", "boolean", "BOOLEAN", "int8_t ", "int8_t *"},
    {&int8_type_info, ALN_CHAR, "KIV_INT8", "int8_t", "int8", "TINYINT", "int8_t ", "int8_t *"},
    {&uint8_type_info, ALN_CHAR, "KIV_UINT8", "uint8_t", "uint8", "BIT", "uint8_t ", "uint8_t *"},
    {&int16_type_info, ALN_INT16, "KIV_INT16", "int16_t", "int16", "SMALLINT", "int16_t ", "int16_t *"},
    {&uint16_type_info, ALN_INT16, "KIV_UINT16", "uint16_t", "uint16", "UINT16", "uint16_t ", "uint16_t *"},
    {&int32_type_info, ALN_INT32, "KIV_INT32", "int32_t", "int32", "INTEGER", "int32_t ", "int32_t *"},
    {&uint32_type_info, ALN_INT32, "KIV_UINT32", "uint32_t", "uint32", "UINT32", "uint32_t ", "uint32_t *"},
    {&int64_type_info, ALN_INT64, "KIV_INT64", "int64_t", "int64", "BIGINT", "int64_t ", "int64_t *"},
    {&uint64_type_info, ALN_INT64, "KIV_UINT64", "uint64_t", "uint64", "UINT64", "uint64_t ", "uint64_t *"},
    {&float_type_info, ALN_FLOAT, "KIV_FLOAT", "float", "float", "FLOAT", "float ", "float *"},
    {&double_type_info, ALN_DOUBLE, "KIV_DOUBLE", "double", "double", "DOUBLE", "double ", "double *"},
    {&decimal_type_info, ALN_CHAR, "KIV_BCD", "KIV_BCD_T", "decimal", "DECIMAL", "KIV_BCD_T ", "KIV_BCD_T *"},
    {&date_type_info, ALN_INT32, "KIV_DATE", "KIV_PACKED_DATE_T", "date", "DATE", "KIV_PACKED_DATE_T ",
     "KIV_PACKED_DATE_T *"},
    {&time_type_info, ALN_INT32, "KIV_TIME", "KIV_PACKED_TIME_T", "time", "TIME", "KIV_PACKED_TIME_T ",
     "KIV_PACKED_TIME_T *"},
    {&timetz_type_info, ALN_INT32, "KIV_TIMETZ", "KIV_PACKED_TIMETZ_T", "timetz", "TIMETZ", "KIV_PACKED_TIMETZ_T ",
     "KIV_PACKED_TIMETZ_T *"},
    {&timestamp_type_info, ALN_INT32, "KIV_TIMESTAMP", "KIV_PACKED_TIMESTAMP_T", "timestamp", "TIMESTAMP",
     "KIV_PACKED_TIMESTAMP_T ", "KIV_PACKED_TIMESTAMP_T *"},
    {&timestamptz_type_info, ALN_INT32, "KIV_TIMESTAMPTZ", "KIV_PACKED_TIMESTAMPTZ_T", "timestamptz", "TIMESTAMPTZ",
     "KIV_PACKED_TIMESTAMPTZ_T ", "KIV_PACKED_TIMESTAMPTZ_T *"},
    {&rowid_type_info, ALN_INT64, "KIV_ROWID", "KIV_ROWID_T", "rowid", "ROWID", "KIV_ROWID_T ", "KIV_ROWID_T *"},
    {&uuid_type_info, ALN_INT32, "KIV_UUID", "KIV_UUID_T", "uuid", "GUID", "KIV_UUID_T ", "KIV_UUID_T *"},
    {&binary_type_info, ALN_CHAR, "KIV_BINARY", "uint8_t", "binary", "BINARY", "NSMutableData *", "NSMutableData *"},
    {&varbinary_type_info, ALN_INT16, "KIV_VARBINARY", "uint8_t", "varbinary", "VARBINARY", "NSMutableData *", nullptr},
    {&blob_type_info, ALN_INT64, "KIV_BLOB", "BLOB_ID", "blob", "LONG VARBINARY", "NSMutableData *", nullptr},
    {&utf8_type_info, ALN_CHAR, "KIV_CHAR", "char", "char", "CHAR", "NSString *", "NSArray *"},
    {&varutf8_type_info, ALN_CHAR, "KIV_VARCHAR", "char", "varchar", "VARCHAR", "NSString *", "NSArray *"},
    {&wchar_utf8_type_info, ALN_CHAR, "KIV_WCHAR", "KIV_TCHAR_T", "wchar", "WCHAR", "NSString *", "NSArray *"},
    {&varwchar_utf8_type_info, ALN_CHAR, "KIV_WVARCHAR", "KIV_TCHAR_T", "wvarchar", "WVARCHAR", "NSString *",
     "NSArray *"},
    {&clob_type_info, ALN_INT64, "KIV_CLOB", "BLOB_ID", "clob", "LONG VARCHAR", "NSMutableData *", nullptr},
    {&wclob_utf8_type_info, ALN_INT64, "KIV_WCLOB", "BLOB_ID", "wclob", "LONG WVARCHAR", "NSMutableData *", nullptr},
};

// A text expected to be null must really be null; an empty string in its place fails.
void expectText(const char *want, const char *got) {
    if (want == nullptr)
        EXPECT_EQ(nullptr, got);
    else
        EXPECT_STREQ(want, got);
}

TEST(TypeInfoRecords, Texts) {
    // A new record needs an entry in kRecords and a new count here; otherwise its texts would go
    // unchecked.
    ASSERT_EQ(28u, std::size(kRecords));
    std::set<const KIV_TYPE_INFO *> distinct;
    for (const Record &r : kRecords) {
        SCOPED_TRACE(r.enumName);
        // Compares addresses, so listing the same record twice fails even if the expected texts
        // were to match.
        EXPECT_TRUE(distinct.insert(r.info).second);
        EXPECT_EQ(r.align, r.info->ext_align);
        expectText(r.enumName, r.info->enum_name);
        expectText(r.field, r.info->field_type_text);
        expectText(r.ddl, r.info->ddl_type_text);
        expectText(r.sql, r.info->sql_type_text);
        expectText(r.objc, r.info->objc_field_type_text);
        expectText(r.objcArray, r.info->objc_field_array_type_text);
    }
}

// Which record each code gets, with and without unicode: every code of the
// enumeration and a few that are none.
TEST(TypeInfoRecords, EveryCodeMapsToItsRecord) {
    // Expected record for one code. There are 31 entries for 28 records, because each of the three
    // wide UTF-8 codes shares the record of its plain wide counterpart: KIV_WCHAR_UTF8 gets the
    // one whose enum_name is KIV_WCHAR.
    struct Mapping {
        KIV_TYPE type;
        const KIV_TYPE_INFO *info;
    };
    const Mapping map[] = {
        {KIV_BOOL, &bool_type_info},
        {KIV_INT8, &int8_type_info},
        {KIV_UINT8, &uint8_type_info},
        {KIV_INT16, &int16_type_info},
        {KIV_UINT16, &uint16_type_info},
        {KIV_INT32, &int32_type_info},
        {KIV_UINT32, &uint32_type_info},
        {KIV_INT64, &int64_type_info},
        {KIV_UINT64, &uint64_type_info},
        {KIV_FLOAT, &float_type_info},
        {KIV_DOUBLE, &double_type_info},
        {KIV_BCD, &decimal_type_info},
        {KIV_DATE, &date_type_info},
        {KIV_TIME, &time_type_info},
        {KIV_TIMETZ, &timetz_type_info},
        {KIV_TIMESTAMP, &timestamp_type_info},
        {KIV_TIMESTAMPTZ, &timestamptz_type_info},
        {KIV_ROWID, &rowid_type_info},
        {KIV_UUID, &uuid_type_info},
        {KIV_BINARY, &binary_type_info},
        {KIV_VARBINARY, &varbinary_type_info},
        {KIV_BLOB, &blob_type_info},
        {KIV_CHAR, &utf8_type_info},
        {KIV_VARCHAR, &varutf8_type_info},
        {KIV_WCHAR, &wchar_utf8_type_info},
        {KIV_WCHAR_UTF8, &wchar_utf8_type_info},
        {KIV_WVARCHAR, &varwchar_utf8_type_info},
        {KIV_WVARCHAR_UTF8, &varwchar_utf8_type_info},
        {KIV_CLOB, &clob_type_info},
        {KIV_WCLOB, &wclob_utf8_type_info},
        {KIV_WCLOB_UTF8, &wclob_utf8_type_info},
    };
    for (const Code &c : kCodes) {
        SCOPED_TRACE(c.name);
        // Stays null for a code that is not in the map, such as KIV_NOVAL or KIV_SUBQUERY, so
        // those are checked for having no record instead of being skipped.
        const KIV_TYPE_INFO *want = nullptr;
        for (const Mapping &m : map)
            if (m.type == c.type) want = m.info;
        EXPECT_EQ(want, b_typeGetInfoEx(c.type, KIV_FALSE));
        // The unicode argument changes nothing for any code: both settings and the plain
        // b_typeGetInfo must return the same record.
        EXPECT_EQ(want, b_typeGetInfoEx(c.type, KIV_TRUE));
        EXPECT_EQ(want, b_typeGetInfo(c.type));
    }
    // 0x8003 has the class of the floating types plus the unsigned bit, a combination no code
    // uses, so a lookup that ignored the flag bits would wrongly find something.
    for (uint32_t v : {1u, 3u, 0x10u, 0x8003u, 0xFFFFFFFFu})
        EXPECT_EQ(nullptr, b_typeGetInfo(static_cast<KIV_TYPE>(v))) << v;
    // A reference has a length in the table but no record.
    EXPECT_EQ(nullptr, b_typeGetInfo(KIV_PARAMREF));
    // A nonzero length therefore does not promise a record; a caller has to test the pointer
    // before using its functions or texts.
    EXPECT_EQ(2u, b_typeGetLength(KIV_PARAMREF));
}

// A record names the enumerator and C type of its own code, so generated
// sources declare the right widths.
TEST(TypeInfoRecords, RecordNamesItsOwnType) {
    const KIV_TYPE_INFO *tz = b_typeGetInfo(KIV_TIMESTAMPTZ);
    ASSERT_NE(nullptr, tz);
    EXPECT_STREQ("KIV_TIMESTAMPTZ", tz->enum_name);
    EXPECT_STREQ("KIV_PACKED_TIMESTAMPTZ_T", tz->field_type_text);
    // The length comes from the type table and the names from the record, so this ties the two
    // sources together for one type.
    EXPECT_EQ(12u, b_typeGetLength(KIV_TIMESTAMPTZ));
    for (const B_TYPE_INFO &t : typeInfo) {
        const KIV_TYPE_INFO *info = b_typeGetInfo(t.type);
        // Rows without a record, such as KIV_NOVAL and the reference types, are passed over here;
        // the mapping test is what fixes which codes those are.
        if (info != nullptr) {
            // The same name is stored twice, in the table row and in the record, and renaming one
            // without the other fails here. The wide UTF-8 codes are not reached, since they have
            // no row, so their borrowed names cause no mismatch.
            EXPECT_STREQ(t.str, info->enum_name);
        }
    }
}

} // namespace
