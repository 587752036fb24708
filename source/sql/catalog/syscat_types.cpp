// syscat_types.cpp - the static type tables of the system catalog (the SQL
// type table, its JDBC twin and the table-type names), and what the tables
// describing columns derive from a column's type: its type rows, size,
// buffer length, decimal digits, nullability and pseudo-column code.
//
// The SQL rows are in ascending data-type order as drivers list them; where
// two rows share a KIV_TYPE (NUMERIC and DECIMAL, FLOAT and REAL) the first
// is the one a column of that type shows.
#include "sql/catalog/syscat.h"
#include "base/schema/schema_read.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"

// Fields: name, KIV_TYPE, data type, size, literal prefix and suffix, create
// parameters and format, nullable, case sensitive, searchable, unsigned,
// fixed precision/scale, auto increment, fixed length, minimum and maximum
// scale, SQL data type, datetime subcode, radix, decimal digits, ADO code
// and name, best match.
// One row per line, so that a row reads as the type it describes.
// clang-format off
const SYSTYPE systypeInfo[SYSTYPE_ROWS] = {
    {"Varies", KIV_NOVAL, 0, 0, "", "", "", "", 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, -1, -1, -1, 0, "void", 0}, // 0
    {"ROWID", KIV_ROWID, -100, 19, "", "", "", "", 1, 0, 2, 1, 0, 0, 1, -1, -1, -11, -1, 10, -1, 16, "UInt64", 1}, // 1
    {"LONG WVARCHAR", KIV_WCLOB_UTF8, -10, -1, "'", "'", "", "", 1, 1, 0, -1, 0, -1, 0, -1, -1, -10, -1, -1, -1, 15, "Object", 0}, // 2
    {"WVARCHAR", KIV_WVARCHAR_UTF8, -9, 4096, "'", "'", "max length", "({0})", 1, 1, 3, -1, 0, -1, 0, -1, -1, -9, -1, -1, -1, 1, "String", 1}, // 3
    {"WCHAR", KIV_WCHAR_UTF8, -8, 256, "'", "'", "max length", "({0})", 1, 1, 3, -1, 0, -1, 1, -1, -1, -8, -1, -1, -1, 1, "StringFixedLength", 1}, // 4
    {"BIT", KIV_UINT8, -7, 1, "", "", "", "", 1, 0, 2, 1, 0, 0, 1, -1, -1, -7, -1, 10, 0, 3, "Bit", 1}, // 5
    {"BOOLEAN", KIV_BOOL, -7, 1, "", "", "", "", 1, 0, 2, 1, 0, 0, 1, -1, -1, -7, -1, 10, 0, 3, "Boolean", 1}, // 6
    {"TINYINT", KIV_INT8, -6, 3, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, -6, -1, 10, 0, 4, "SByte", 1}, // 7
    {"BIGINT", KIV_INT64, -5, 19, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, -5, -1, 10, 0, 7, "Int64", 1}, // 8
    {"UBIGINT", KIV_UINT64, -5, 19, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, -5, -1, 10, 0, 7, "UInt64", 1}, // 9
    {"LONG VARBINARY", KIV_BLOB, -4, -1, "0x", "", "", "", 1, 0, 0, -1, 0, -1, 0, -1, -1, -4, -1, -1, -1, 14, "Object", 1}, // 10
    {"VARBINARY", KIV_VARBINARY, -3, 4096, "0x", "", "max length", "({0})", 1, 0, 2, -1, 0, -1, 0, -1, -1, -3, -1, -1, -1, 2, "Binary", 1}, // 11
    {"BINARY", KIV_BINARY, -2, 256, "0x", "", "max length", "({0})", 1, 0, 2, -1, 0, -1, 1, -1, -1, -2, -1, -1, -1, 2, "Binary", 0}, // 12
    {"LONG VARCHAR", KIV_CLOB, -1, -1, "'", "'", "", "", 1, 1, 0, -1, 0, -1, 0, -1, -1, -1, -1, -1, -1, 15, "Object", 0}, // 13
    {"CHAR", KIV_CHAR, 1, 256, "'", "'", "max length", "({0})", 1, 1, 3, -1, 0, -1, 1, -1, -1, 1, -1, -1, -1, 1, "AnsiStringFixedLength", 1}, // 14
    {"NUMERIC", KIV_BCD, 2, 31, "", "", "precision,scale", "({0},{1})", 1, 0, 2, 0, 0, 0, 1, 0, 16, 2, -1, 10, -2, 10, "Decimal", 0}, // 15
    {"DECIMAL", KIV_BCD, 3, 31, "", "", "precision,scale", "({0},{1})", 1, 0, 2, 0, 0, 0, 1, 0, 16, 3, -1, 10, -2, 10, "Decimal", 1}, // 16
    {"INTEGER", KIV_INT32, 4, 10, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, 4, -1, 10, 0, 6, "Int32", 1}, // 17
    {"UINTEGER", KIV_UINT32, 4, 11, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, 4, -1, 10, 0, 6, "UInt32", 1}, // 18
    {"USMALLINT", KIV_UINT16, 5, 5, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, 5, -1, 10, 0, 5, "UInt16", 1}, // 19
    {"SMALLINT", KIV_INT16, 5, 5, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, 0, 0, 5, -1, 10, 0, 5, "Int16", 1}, // 20
    {"FLOAT", KIV_FLOAT, 6, 7, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, -1, -1, 6, -1, 10, -1, 8, "Single", 0}, // 21
    {"REAL", KIV_FLOAT, 7, 7, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, -1, -1, 7, -1, 10, -1, 8, "Single", 1}, // 22
    {"DOUBLE", KIV_DOUBLE, 8, 15, "", "", "", "", 1, 0, 2, 0, 0, 0, 1, -1, -1, 8, -1, 10, -1, 9, "Double", 1}, // 23
    {"VARCHAR", KIV_VARCHAR, 12, 4096, "'", "'", "max length", "({0})", 1, 1, 3, -1, 0, -1, 0, -1, 0, 12, -1, -1, -1, 1, "AnsiString", 1}, // 24
    {"DATE", KIV_DATE, 91, 10, "date\"", "\"", "", "", 1, 0, 2, -1, 0, -1, 1, -1, 0, 9, 1, -1, -1, 11, "Date", 1}, // 25
    {"TIME", KIV_TIME, 92, 13, "time\"", "\"", "precision", "({0})", 1, 0, 2, -1, 0, -1, 1, 0, 4, 9, 2, -1, 4, 12, "Time", 1}, // 26
    {"TIMETZ", KIV_TIMETZ, -154, 20, "timetz\"", "\"", "precision", "({0})", 1, 0, 2, -1, 0, -1, 1, 0, 4, 9, 2, -1, 4, 12, "TimeTz", 1}, // 27
    {"TIMESTAMP", KIV_TIMESTAMP, 93, 24, "timestamp\"", "\"", "precision", "({0})", 1, 0, 2, -1, 0, -1, 1, 0, 4, 9, 3, -1, 4, 13, "DateTime", 1}, // 28
    {"TIMESTAMPTZ", KIV_TIMESTAMPTZ, -155, 31, "timestamptz\"", "\"", "precision", "({0})", 1, 0, 2, -1, 0, -1, 1, 0, 4, 9, 3, -1, 4, 13, "DateTime", 1}, // 29
    {"GUID", KIV_UUID, -11, 36, "guid\"", "\"", "", "", 1, 0, 2, -1, 0, -1, 0, -1, -1, -3, -1, -1, -1, 2, "Uuid", 1}, // 30
};
// clang-format on

// Fields: name, KIV_TYPE, data type, precision, literal prefix and suffix,
// create parameters, nullable, case sensitive, searchable, unsigned, fixed
// precision/scale, auto increment, minimum and maximum scale, SQL data
// type, datetime subcode, radix.
// clang-format off
const SYSTYPE_JDBC systypeInfoJDBC[SYSTYPE_JDBC_ROWS] = {
    {"LONG WVARCHAR", KIV_WCLOB_UTF8, -16, 0, "'", "'", "", 1, 1, 3, -1, 0, 0, -1, -1, -16, -1, -1}, // 0
    {"WCHAR", KIV_WCHAR_UTF8, -15, 256, "'", "'", "max length", 1, 1, 3, -1, 0, 0, -1, -1, -15, -1, -1}, // 1
    {"WVARCHAR", KIV_WVARCHAR_UTF8, -9, 4096, "'", "'", "max length", 1, 1, 3, -1, 0, 0, -1, -1, -9, -1, -1}, // 2
    {"ROWID", KIV_ROWID, -8, 8, "", "", "", 0, 0, 2, 1, 0, 0, -1, -1, -8, -1, 10}, // 3
    {"BIT", KIV_UINT8, -7, 1, "", "", "", 1, 0, 2, 1, 0, 0, -1, -1, -7, -1, 10}, // 4
    {"BOOLEAN", KIV_BOOL, -7, 1, "", "", "", 1, 0, 2, 1, 0, 0, -1, -1, -7, -1, 10}, // 5
    {"TINYINT", KIV_INT8, -6, 3, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, -6, -1, 10}, // 6
    {"BIGINT", KIV_INT64, -5, 19, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, -5, -1, 10}, // 7
    {"UBIGINT", KIV_UINT64, -5, 19, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, -5, -1, 10}, // 8
    {"LONG VARBINARY", KIV_BLOB, -4, 0, "0x", "", "", 1, 0, 2, -1, 0, 0, -1, -1, -4, -1, -1}, // 9
    {"VARBINARY", KIV_VARBINARY, -3, 4096, "0x", "", "max length", 1, 0, 2, -1, 0, 0, -1, -1, -3, -1, -1}, // 10
    {"BINARY", KIV_BINARY, -2, 256, "0x", "", "max length", 1, 0, 2, -1, 0, 0, -1, -1, -2, -1, -1}, // 11
    {"LONG VARCHAR", KIV_CLOB, -1, 0, "'", "'", "", 1, 1, 3, -1, 0, 0, -1, -1, -1, -1, -1}, // 12
    {"CHAR", KIV_CHAR, 1, 256, "'", "'", "max length", 1, 1, 3, -1, 0, 0, -1, -1, 1, -1, -1}, // 13
    {"DECIMAL", KIV_BCD, 3, 32, "", "", "precision,scale", 1, 0, 2, 0, 1, 0, 0, 16, 3, -1, 10}, // 14
    {"INTEGER", KIV_INT32, 4, 10, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, 4, -1, 10}, // 15
    {"UINTEGER", KIV_UINT32, 4, 11, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, 4, -1, 10}, // 16
    {"SMALLINT", KIV_INT16, 5, 5, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, 5, -1, 10}, // 17
    {"USMALLINT", KIV_UINT16, 5, 5, "", "", "", 1, 0, 2, 0, 0, 0, 0, 0, 5, -1, 10}, // 18
    {"FLOAT", KIV_FLOAT, 6, 7, "", "", "", 1, 0, 2, 0, 0, 0, -1, -1, 7, -1, 10}, // 19
    {"REAL", KIV_FLOAT, 7, 7, "", "", "", 1, 0, 2, 0, 0, 0, -1, -1, 7, -1, 10}, // 20
    {"DOUBLE", KIV_DOUBLE, 8, 15, "", "", "", 1, 0, 2, 0, 0, 0, -1, -1, 8, -1, 10}, // 21
    {"VARCHAR", KIV_VARCHAR, 12, 4096, "'", "'", "max length", 1, 1, 3, -1, 0, 0, -1, 0, 12, -1, -1}, // 22
    {"DATE", KIV_DATE, 91, 10, "date\"", "\"", "", 1, 0, 2, -1, 0, 0, -1, 0, 9, 1, -1}, // 23
    {"TIME", KIV_TIME, 92, 8, "time\"", "\"", "precision", 1, 0, 2, -1, 0, 0, 0, 4, 9, 2, -1}, // 24
    {"TIMETZ", KIV_TIMETZ, -154, 20, "timetz\"", "\"", "precision", 1, 0, 2, -1, 0, 0, 0, 4, 9, 2, -1}, // 25
    {"TIMESTAMP", KIV_TIMESTAMP, 93, 24, "timestamp\"", "\"", "precision", 1, 0, 2, -1, 0, 0, 0, 4, 9, 3, -1}, // 26
    {"TIMESTAMPTZ", KIV_TIMESTAMPTZ, -155, 30, "timestamptz\"", "\"", "precision", 1, 0, 2, -1, 0, 0, 0, 4, 9, 3, -1}, // 27
    {"GUID", KIV_UUID, 1111, 36, "guid\"", "\"", "", 1, 0, 2, -1, 0, 0, -1, -1, -11, -1, -1}, // 28
};
// clang-format on

const char *const tabtypeInfo[TABTYPE_ROWS] = {"TABLE", "CIRCULAR TABLE", "SYSTEM TABLE", "GLOBAL TEMPORARY"};

namespace {

// The wide kinds held as wide characters are listed under their UTF-8
// twins; every other type stands for itself.
KIV_TYPE listedType(KIV_TYPE type) {
    switch (type) {
        case KIV_WCHAR:
            return KIV_WCHAR_UTF8;
        case KIV_WVARCHAR:
            return KIV_WVARCHAR_UTF8;
        case KIV_WCLOB:
            return KIV_WCLOB_UTF8;
        default:
            return type;
    }
}

bool isText(KIV_TYPE type) {
    return type == KIV_CHAR || type == KIV_WCHAR_UTF8 || type == KIV_VARCHAR || type == KIV_WVARCHAR_UTF8;
}

bool isWide(KIV_TYPE type) {
    return type == KIV_WVARCHAR_UTF8 || type == KIV_WCHAR_UTF8 || type == KIV_WVARCHAR || type == KIV_WCHAR;
}

} // namespace

void setupDataTypeLists(SYSCAT_CTX *ctx, KIV_TYPE type) {
    KIV_ASSERT(ctx != nullptr);
    const KIV_TYPE listed = listedType(type);
    ctx->pST = &systypeInfo[0];
    for (uint32_t i = 1; i < SYSTYPE_ROWS; ++i)
        if (systypeInfo[i].kivType == listed) {
            ctx->pST = &systypeInfo[i];
            break;
        }
    ctx->pSTJ = nullptr;
    for (const SYSTYPE_JDBC &row : systypeInfoJDBC)
        if (row.kivType == listed) {
            ctx->pSTJ = &row;
            break;
        }
}

void setColumnSize(const SYSCAT_CTX *ctx, SCH_COL_INFO_C col, KIV_VALUE *value) {
    KIV_ASSERT(ctx != nullptr && ctx->pST != nullptr && col != nullptr);
    const KIV_TYPE type = sch_col_data_type(col);
    if (isText(type)) {
        KIV_ASSERT(sch_col_byte_len(col) > 0); // a text column holds its terminator
        kiv_valueSetInt32(value, sch_col_byte_len(col) - 1);
    } else if (type == KIV_BCD) {
        kiv_valueSetInt32(value, sch_col_length(col)); // a decimal's length is its precision
    } else {
        setInt32OrNull(value, ctx->pST->nColSize);
    }
}

void setColumnBufLen(SCH_COL_INFO_C col, KIV_VALUE *value) {
    KIV_ASSERT(col != nullptr);
    const int32_t len = sch_col_byte_len(col);
    kiv_valueSetInt32(value, isWide(sch_col_data_type(col)) ? len * 4 : len);
}

void setColumnDecDigits(const SYSCAT_CTX *ctx, SCH_COL_INFO_C col, KIV_VALUE *value) {
    KIV_ASSERT(ctx != nullptr && ctx->pST != nullptr && col != nullptr);
    const int16_t digits = ctx->pST->sDecDigits;
    if (digits == -2)
        kiv_valueSetInt16(value, sch_col_scale(col));
    else
        setInt16OrNull(value, digits);
}

void setColumnNullable(SCH_COL_INFO_C col, KIV_VALUE *value) {
    KIV_ASSERT(col != nullptr);
    kiv_valueSetInt16(value, sch_col_nullable(col) != KIV_FALSE ? 1 : 0);
}

void setColumnPseudo(SCH_COL_INFO_C col, KIV_VALUE *value) {
    KIV_ASSERT(col != nullptr);
    kiv_valueSetInt16(value, sch_col_data_type(col) == KIV_ROWID ? 2 : 1);
}
