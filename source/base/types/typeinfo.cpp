/*
 * typeinfo.cpp - the fixed type table, the 28 per-type information records
 * and the lookups over them.
 *
 * Everything here is constant and lives in read-only memory. The operation
 * slots of the records hold the storage, text, compare and hash operations
 * of each type (typeops.h); a slot left empty is NULL and is never called.
 */
#include "base/types/typeinfo.h"

#include "base/types/bcd.h"
#include "base/types/typeops.h"

/* ---- the fixed type table ---------------------------------------------- */

/* The decimal row holds no precision or display size: both follow from the
 * decimal arithmetic's maximum precision (see b_typePrecision). */
extern "C" const B_TYPE_INFO typeInfo[B_TYPE_INFO_COUNT] = {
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
    {KIV_KIVVALUE, "KIV_KIVVALUE", 0, 0, sizeof(KIV_VALUE)},
};

/* ---- the per-type information records ---------------------------------- */

/* The twelve operation slots, in record order: tostring, fromstring, cmp,
 * hashfcn, copy_fcn, copy_to_buff_fcn, copy_from_buff_fcn,
 * assign_from_buff_fcn, pack_fcn, unpack_fcn, unpack_to_buff_fcn, free_fcn. */
#define KIV_TYPE_OPS_SLOTS(w, hw)                                                                                      \
    b_type_tostring_##w, b_type_fromstring_##w, b_type_cmp_##w, b_type_hash_##hw, b_type_schema_copy_##w,              \
        b_type_schema_copy_to_buff_##w, b_type_schema_copy_from_buff_##w, b_type_schema_assign_from_buff_##w,          \
        b_type_schema_pack_##w, b_type_schema_unpack_##w, b_type_schema_unpack_to_buff_##w
// Passes w twice, so the hash slot takes the type's own suffix, then fills the twelfth slot.
// KIV_TYPE_OPS(int8) starts with b_type_tostring_int8 and ends with b_type_schema_free_int8. The
// suffix is pasted onto a prefix, so float and double, though keywords, still give valid function
// names.
#define KIV_TYPE_OPS(w) KIV_TYPE_OPS_SLOTS(w, w), b_type_schema_free_##w
/* Dates and times held inline have nothing to free. */
#define KIV_TYPE_OPS_NOFREE(w, hw) KIV_TYPE_OPS_SLOTS(w, hw), nullptr
/* Large objects live in their own drawers: only copies and free. */
#define KIV_TYPE_LOB_OPS(w)                                                                                            \
    nullptr, nullptr, nullptr, nullptr, b_type_schema_copy_##w, nullptr, b_type_schema_copy_from_buff_##w,             \
        b_type_schema_assign_from_buff_##w, nullptr, nullptr, nullptr, b_type_schema_free_##w

/* Alignment, enum name, C field type, DDL keyword, SQL name, Objective-C
 * field and array field types (the Objective-C texts end in the blank or
 * the star they are written with), then the operations. */
extern "C" const KIV_TYPE_INFO bool_type_info = {ALN_INT32, "KIV_BOOL", "KIV_BOOL_T", "boolean",
                                                 "BOOLEAN", "int8_t ",  "int8_t *",   KIV_TYPE_OPS(bool)};
// The initializers are positional and must follow the field order of KIV_TYPE_INFO. The six texts
// are all plain strings, so two of them swapped would still compile.
extern "C" const KIV_TYPE_INFO int8_type_info = {ALN_CHAR,  "KIV_INT8", "int8_t",   "int8",
                                                 "TINYINT", "int8_t ",  "int8_t *", KIV_TYPE_OPS(int8)};
// The SQL name is BIT, not an upper-case copy of the DDL keyword as in the wider unsigned records,
// so neither text can be derived from the other.
extern "C" const KIV_TYPE_INFO uint8_type_info = {ALN_CHAR, "KIV_UINT8", "uint8_t",   "uint8",
                                                  "BIT",    "uint8_t ",  "uint8_t *", KIV_TYPE_OPS(uint8)};
extern "C" const KIV_TYPE_INFO int16_type_info = {ALN_INT16,  "KIV_INT16", "int16_t",   "int16",
                                                  "SMALLINT", "int16_t ",  "int16_t *", KIV_TYPE_OPS(int16)};
extern "C" const KIV_TYPE_INFO uint16_type_info = {ALN_INT16, "KIV_UINT16", "uint16_t",   "uint16",
                                                   "UINT16",  "uint16_t ",  "uint16_t *", KIV_TYPE_OPS(uint16)};
extern "C" const KIV_TYPE_INFO int32_type_info = {ALN_INT32, "KIV_INT32", "int32_t",   "int32",
                                                  "INTEGER", "int32_t ",  "int32_t *", KIV_TYPE_OPS(int32)};
extern "C" const KIV_TYPE_INFO uint32_type_info = {ALN_INT32, "KIV_UINT32", "uint32_t",   "uint32",
                                                   "UINT32",  "uint32_t ",  "uint32_t *", KIV_TYPE_OPS(uint32)};
extern "C" const KIV_TYPE_INFO int64_type_info = {ALN_INT64, "KIV_INT64", "int64_t",   "int64",
                                                  "BIGINT",  "int64_t ",  "int64_t *", KIV_TYPE_OPS(int64)};
extern "C" const KIV_TYPE_INFO uint64_type_info = {ALN_INT64, "KIV_UINT64", "uint64_t",   "uint64",
                                                   "UINT64",  "uint64_t ",  "uint64_t *", KIV_TYPE_OPS(uint64)};
extern "C" const KIV_TYPE_INFO float_type_info = {ALN_FLOAT, "KIV_FLOAT", "float",   "float",
                                                  "FLOAT",   "float ",    "float *", KIV_TYPE_OPS(float)};
extern "C" const KIV_TYPE_INFO double_type_info = {ALN_DOUBLE, "KIV_DOUBLE", "double",   "double",
                                                   "DOUBLE",   "double ",    "double *", KIV_TYPE_OPS(double)};
// The enum name and the operation suffix say bcd, while the DDL and SQL texts say decimal.
// Alignment is that of a char although a value takes 37 bytes in the type table, so the field may
// start at any offset in a buffer.
extern "C" const KIV_TYPE_INFO decimal_type_info = {ALN_CHAR,  "KIV_BCD",    "KIV_BCD_T",   "decimal",
                                                    "DECIMAL", "KIV_BCD_T ", "KIV_BCD_T *", KIV_TYPE_OPS(bcd)};
// Hashing goes through b_type_hash_uint32, the same function the KIV_UINT32 record uses; the other
// operations are the date's own. free_fcn is NULL here, so code that frees values through the
// record has to test the slot first.
extern "C" const KIV_TYPE_INFO date_type_info = {
    ALN_INT32, "KIV_DATE",           "KIV_PACKED_DATE_T",   "date",
    "DATE",    "KIV_PACKED_DATE_T ", "KIV_PACKED_DATE_T *", KIV_TYPE_OPS_NOFREE(date, uint32)};
extern "C" const KIV_TYPE_INFO time_type_info = {
    ALN_INT32, "KIV_TIME",           "KIV_PACKED_TIME_T",   "time",
    "TIME",    "KIV_PACKED_TIME_T ", "KIV_PACKED_TIME_T *", KIV_TYPE_OPS_NOFREE(time, uint32)};
// A value is 8 bytes long in the type table but needs only 32-bit alignment, so a buffer field can
// start at offset 4. Code reading it in place must not assume 8-byte alignment. It has its own
// hash function, unlike date and time, which borrow the uint32 one.
extern "C" const KIV_TYPE_INFO timetz_type_info = {
    ALN_INT32, "KIV_TIMETZ",           "KIV_PACKED_TIMETZ_T",   "timetz",
    "TIMETZ",  "KIV_PACKED_TIMETZ_T ", "KIV_PACKED_TIMETZ_T *", KIV_TYPE_OPS_NOFREE(timetz, timetz)};
extern "C" const KIV_TYPE_INFO timestamp_type_info = {
    ALN_INT32,   "KIV_TIMESTAMP",           "KIV_PACKED_TIMESTAMP_T",   "timestamp",
    "TIMESTAMP", "KIV_PACKED_TIMESTAMP_T ", "KIV_PACKED_TIMESTAMP_T *", KIV_TYPE_OPS_NOFREE(timestamp, timestamp)};
// Unlike the other four date and time records, this one fills free_fcn. Its 12 bytes are also a
// length that no integer type in the table has, and alignment stays at 32 bits.
extern "C" const KIV_TYPE_INFO timestamptz_type_info = {
    ALN_INT32,     "KIV_TIMESTAMPTZ",           "KIV_PACKED_TIMESTAMPTZ_T",   "timestamptz",
    "TIMESTAMPTZ", "KIV_PACKED_TIMESTAMPTZ_T ", "KIV_PACKED_TIMESTAMPTZ_T *", KIV_TYPE_OPS(timestamptz)};
// Row ids have their own texts but share every operation with KIV_UINT64, so a change to a uint64
// operation changes row ids as well.
extern "C" const KIV_TYPE_INFO rowid_type_info = {ALN_INT64, "KIV_ROWID",    "KIV_ROWID_T",   "rowid",
                                                  "ROWID",   "KIV_ROWID_T ", "KIV_ROWID_T *", KIV_TYPE_OPS(uint64)};
extern "C" const KIV_TYPE_INFO uuid_type_info = {ALN_INT32, "KIV_UUID",    "KIV_UUID_T",   "uuid",
                                                 "GUID",    "KIV_UUID_T ", "KIV_UUID_T *", KIV_TYPE_OPS(uuid)};
extern "C" const KIV_TYPE_INFO binary_type_info = {
    ALN_CHAR, "KIV_BINARY", "uint8_t", "binary", "BINARY", "NSMutableData *", "NSMutableData *", KIV_TYPE_OPS(binary)};
// Alignment is 16-bit here but char for the fixed binary record, so the two are not
// interchangeable in row layout. The array field text is NULL, and code that prints it has to
// check.
extern "C" const KIV_TYPE_INFO varbinary_type_info = {
    ALN_INT16,   "KIV_VARBINARY",   "uint8_t", "varbinary",
    "VARBINARY", "NSMutableData *", nullptr,   KIV_TYPE_OPS(varbinary)};
// Only copy_fcn, copy_from_buff_fcn, assign_from_buff_fcn and free_fcn are filled; the other eight
// slots are NULL. A large object therefore cannot be compared, hashed, packed or turned into text
// through its record. The C field type is BLOB_ID, with 64-bit alignment.
extern "C" const KIV_TYPE_INFO blob_type_info = {
    ALN_INT64, "KIV_BLOB", "BLOB_ID", "blob", "LONG VARBINARY", "NSMutableData *", nullptr, KIV_TYPE_LOB_OPS(blob)};
// This record and the next three share the utf8 operations and differ only in their texts. Any
// change to a utf8 operation reaches all four character types.
extern "C" const KIV_TYPE_INFO utf8_type_info = {ALN_CHAR, "KIV_CHAR",   "char",      "char",
                                                 "CHAR",   "NSString *", "NSArray *", KIV_TYPE_OPS(utf8)};
extern "C" const KIV_TYPE_INFO varutf8_type_info = {ALN_CHAR,  "KIV_VARCHAR", "char",      "varchar",
                                                    "VARCHAR", "NSString *",  "NSArray *", KIV_TYPE_OPS(utf8)};
extern "C" const KIV_TYPE_INFO wchar_utf8_type_info = {ALN_CHAR, "KIV_WCHAR",  "KIV_TCHAR_T", "wchar",
                                                       "WCHAR",  "NSString *", "NSArray *",   KIV_TYPE_OPS(utf8)};
extern "C" const KIV_TYPE_INFO varwchar_utf8_type_info = {
    ALN_CHAR, "KIV_WVARCHAR", "KIV_TCHAR_T", "wvarchar", "WVARCHAR", "NSString *", "NSArray *", KIV_TYPE_OPS(utf8)};
extern "C" const KIV_TYPE_INFO clob_type_info = {ALN_INT64,      "KIV_CLOB",        "BLOB_ID", "clob",
                                                 "LONG VARCHAR", "NSMutableData *", nullptr,   KIV_TYPE_LOB_OPS(clob)};
// Shares the clob operations; only the enum name, DDL keyword and SQL name differ from the
// KIV_CLOB record.
extern "C" const KIV_TYPE_INFO wclob_utf8_type_info = {
    ALN_INT64, "KIV_WCLOB", "BLOB_ID", "wclob", "LONG WVARCHAR", "NSMutableData *", nullptr, KIV_TYPE_LOB_OPS(clob)};

#undef KIV_TYPE_OPS_SLOTS
#undef KIV_TYPE_OPS_NOFREE
#undef KIV_TYPE_OPS
#undef KIV_TYPE_LOB_OPS

/* ---- lookups ----------------------------------------------------------- */

namespace {

/* The first row of the type table that holds the code; the table is small
 * and not sorted. */
const B_TYPE_INFO *findRow(KIV_TYPE type) {
    // Codes that exist only as aliases, such as KIV_WCHAR_UTF8, have no row here even though
    // b_typeGetInfoEx maps them to a record. The result points into the constant table, so it
    // stays valid for the whole run and must not be freed.
    for (const B_TYPE_INFO &row : typeInfo)
        if (row.type == type) return &row;
    return nullptr;
}

} // namespace

// The second parameter is unnamed because the result does not depend on it. The pointer returned
// refers to a constant record, so callers may keep it and compare it by address.
extern "C" const KIV_TYPE_INFO *b_typeGetInfoEx(KIV_TYPE type, KIV_BOOL_T) {
    switch (type) {
        case KIV_BOOL:
            return &bool_type_info;
        case KIV_INT8:
            return &int8_type_info;
        case KIV_UINT8:
            return &uint8_type_info;
        case KIV_INT16:
            return &int16_type_info;
        case KIV_UINT16:
            return &uint16_type_info;
        case KIV_INT32:
            return &int32_type_info;
        case KIV_UINT32:
            return &uint32_type_info;
        case KIV_INT64:
            return &int64_type_info;
        case KIV_UINT64:
            return &uint64_type_info;
        case KIV_FLOAT:
            return &float_type_info;
        case KIV_DOUBLE:
            return &double_type_info;
        case KIV_BCD:
            return &decimal_type_info;
        case KIV_DATE:
            return &date_type_info;
        case KIV_TIME:
            return &time_type_info;
        case KIV_TIMETZ:
            return &timetz_type_info;
        case KIV_TIMESTAMP:
            return &timestamp_type_info;
        case KIV_TIMESTAMPTZ:
            return &timestamptz_type_info;
        case KIV_ROWID:
            return &rowid_type_info;
        case KIV_UUID:
            return &uuid_type_info;
        case KIV_BINARY:
            return &binary_type_info;
        case KIV_VARBINARY:
            return &varbinary_type_info;
        case KIV_BLOB:
            return &blob_type_info;
        case KIV_CHAR:
            return &utf8_type_info;
        case KIV_VARCHAR:
            return &varutf8_type_info;
        /* Wide text is held as UTF-8 whether or not the database is unicode
         * enabled. */
        case KIV_WCHAR:
        // Both codes return one record, so its enum_name reads KIV_WCHAR even when the caller
        // asked for KIV_WCHAR_UTF8.
        case KIV_WCHAR_UTF8:
            return &wchar_utf8_type_info;
        case KIV_WVARCHAR:
        case KIV_WVARCHAR_UTF8:
            return &varwchar_utf8_type_info;
        case KIV_CLOB:
            return &clob_type_info;
        case KIV_WCLOB:
        case KIV_WCLOB_UTF8:
            return &wclob_utf8_type_info;
        // Having a row in the type table does not imply having a record: KIV_PARAMREF has a length
        // of 2 there but ends up here. Callers must check for NULL before using an operation.
        default:
            return nullptr;
    }
}

// Passing KIV_FALSE has no effect on the result, so both lookups return the same record for the
// same code.
extern "C" const KIV_TYPE_INFO *b_typeGetInfo(KIV_TYPE type) { return b_typeGetInfoEx(type, KIV_FALSE); }

extern "C" KIV_EXPORT size_t b_typeGetLength(KIV_TYPE type) {
    const B_TYPE_INFO *row = findRow(type);
    // A result of 0 is ambiguous: KIV_VARCHAR has a row with length 0, and an unknown code gives 0
    // too.
    return row != nullptr ? row->len : 0;
}

extern "C" KIV_EXPORT const char *b_typeGetStr(KIV_TYPE type) {
    const B_TYPE_INFO *row = findRow(type);
    // The fallback is an empty string, not NULL, so the result can go straight into a formatted
    // message.
    return row != nullptr ? row->str : "";
}

extern "C" KIV_EXPORT uint16_t b_typeDisplaySize(KIV_TYPE type, uint32_t elts) {
    const B_TYPE_INFO *row = findRow(type);
    if (row == nullptr) return 0;
    /* Every digit, a sign and a decimal point. */
    if (type == KIV_BCD) return static_cast<uint16_t>(kiv_bcdMaxprec() + 2);
    // KIV_INT32 gives 11 here: ten digits and a sign. Types whose row holds 0, such as KIV_CHAR,
    // give 0 just as an unknown code does.
    if (elts == 0) return row->displaySize;
    /* "ARRAY[" and "]" around the elements, each followed by a separator.
     * Long arrays saturate instead of wrapping to a small size. */
    const uint64_t size = (row->displaySize + 1ull) * elts + 7u;
    // Three KIV_INT32 elements need (11 + 1) * 3 + 7 = 43. With 5460 elements the size is 65527
    // and still fits; with 5461 it is 65539 and is cut to 65535. The 1ull makes the product 64
    // bits wide, so even the largest elts cannot overflow before this test.
    return size > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(size);
}

extern "C" int16_t b_typePrecision(KIV_TYPE type) {
    const B_TYPE_INFO *row = findRow(type);
    if (row == nullptr) return 0;
    // The decimal row holds 0 as its precision, so this test has to come before the row's value is
    // returned. b_typeDisplaySize uses the same maximum, which keeps the two results consistent.
    if (type == KIV_BCD) return static_cast<int16_t>(kiv_bcdMaxprec());
    // Character, binary and large object types have 0 in their rows, so 0 does not by itself mean
    // an unknown code.
    return row->prec;
}
