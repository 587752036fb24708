// syscat_static.cpp - the catalog tables whose rows are fixed: sys_type and
// sys_type_ado (the SQL type table's rows 1 to 30), sys_type_jdbc (the JDBC
// type table), sys_tabtype (the four table-type names) and sys_colpriv,
// which has no rows since the engine grants no column privileges.
//
// A cursor's position is currentIndex: UINT32_MAX before the first row
// (so that a next from there lands on row 0), numItems past the last. A
// read checks the column id first, then that the cursor is on a row, and
// prepares the row's type entry once (filled) before it sets the column.
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/catalog/syscat.h"

namespace {

constexpr size_t kCreateFormatMax = 31; // sys_type_ado.create_format holds 32 bytes with its terminator

// rows is the number of listed rows, not the size of the array behind the table. The two SQL type
// tables pass SYSTYPE_ROWS - 1, leaving out entry 0 ("Varies"), while the JDBC and table-type
// tables pass their full count. No path here returns an error.
KIV_RETCODE staticInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx, KIV_TABLE_ID tableId, uint32_t rows) {
    syscatRowsInit(sysCtx, regCtx, tableId, rows);
    return sOKAY;
}

// The count comes from the context, not from walking the cursor, so it leaves the position alone.
// After staticFree it is 0.
KIV_RETCODE staticCount(VTSYS_CTX sysCtx, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    *count = syscatContext(sysCtx)->numItems;
    return sOKAY;
}

// Leaves an empty cursor standing before its first row, so a later read gets eNOCURRENTROW and a
// second call finds no tag to free. The context is still written after the tag is gone, so it must
// not itself be allocated from that tag.
void staticFree(VTSYS_CTX sysCtx) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    if (ctx->tag != nullptr) PSP_FREE_TAG(ctx->tag);
    ctx->tag = nullptr;
    ctx->numItems = 0;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    // The cached type entry counts only while filled is set; clearing it keeps an old pointer from
    // being served again.
    ctx->filled = false;
}

// The row a read of colId is on: eINVCOLID for a column outside the table
// [first, last], eNOCURRENTROW off the rows.
KIV_RETCODE readRow(SYSCAT_CTX *ctx, KIV_COLUMN_ID colId, SYSCAT_COLUMNS first, SYSCAT_COLUMNS last, KIV_VALUE *value) {
    // Both ends are inclusive. An id inside the range that has no case of its own is still refused
    // later, by the default branch of the table's switch.
    if (colId < static_cast<KIV_COLUMN_ID>(first) || colId > static_cast<KIV_COLUMN_ID>(last)) return eINVCOLID;
    if (value == nullptr) return eINVNULLARG;
    // One comparison covers both positions off the rows. With 30 rows, index 29 passes, while 30
    // (past the last) and UINT32_MAX (before the first) are refused; with 0 rows every index is.
    if (ctx->currentIndex >= ctx->numItems) return eNOCURRENTROW;
    return sOKAY;
}

// The SQL type row of the current row of sys_type or sys_type_ado (row 0
// of the table is never listed).
const SYSTYPE *sqlTypeRow(SYSCAT_CTX *ctx) {
    // The entry is looked up on the first read of a row and reused for its other columns. This
    // holds only if filled is cleared whenever currentIndex changes; otherwise the previous row's
    // type would be returned.
    if (!ctx->filled) {
        // Callers must have passed readRow first. A cursor before the first row would wrap from
        // UINT32_MAX to 0 here, satisfy the assertion and yield the unlisted entry 0. On a real
        // row the shift by one maps index 0 to entry 1 (ROWID) and index 29 to entry 30 (GUID).
        KIV_ASSERT(ctx->currentIndex + 1 < SYSTYPE_ROWS);
        ctx->pST = &systypeInfo[ctx->currentIndex + 1];
        ctx->filled = true;
    }
    return ctx->pST;
}

// Boolean columns are handed out as 8-bit integers 0 or 1.
void setFlag(KIV_VALUE *value, int16_t flag) { kiv_valueSetInt8(value, flag != 0 ? 1 : 0); }

// -1 (none) is kept as NULL; other codes are 0 or 1.
void setFlagOrNull(KIV_VALUE *value, int16_t flag) { setInt8OrNull(value, flag == -1 ? -1 : flag != 0 ? 1 : 0); }

// The type's name followed by its create format, cut to what the column
// holds.
KIV_RETCODE setCreateFormat(SYSCAT_CTX *ctx, KIV_VALUE *value, const SYSTYPE *row) {
    char text[kCreateFormatMax + 1];
    // The name is cut first and the format gets what room is left, so the subtraction on the next
    // line cannot go below zero, which in an unsigned type would become a huge length. VARCHAR
    // with "({0})" gives "VARCHAR({0})"; INTEGER has an empty format and stays "INTEGER". The
    // longest present result is 16 characters, such as "DECIMAL({0},{1})", so no row is cut today.
    const size_t nameLen = std::min(strlen(row->typeName), kCreateFormatMax);
    const size_t formatLen = std::min(strlen(row->createFormat), kCreateFormatMax - nameLen);
    memcpy(text, row->typeName, nameLen);
    memcpy(text + nameLen, row->createFormat, formatLen);
    text[nameLen + formatLen] = '\0';
    return addStringToKivValue(ctx, value, text);
}

} // namespace

// The callbacks of a table with fixed rows: all but the read are the
// shared ones above.
#define SYSCAT_FIXED_ROWS(prefix, tableId, rows)                                                                       \
    KIV_RETCODE prefix##Init(VTSYS_CTX sysCtx, VTREG_CTX regCtx) { return staticInit(sysCtx, regCtx, tableId, rows); } \
    KIV_RETCODE prefix##CursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsFirst(sysCtx); }                   \
    KIV_RETCODE prefix##CursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }                     \
    KIV_RETCODE prefix##GetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) { return staticCount(sysCtx, count); }  \
    void prefix##Free(VTSYS_CTX sysCtx, VTREG_CTX) { staticFree(sysCtx); }

// ---- sys_type ----------------------------------------------------------------------------

SYSCAT_FIXED_ROWS(systype, SYSTYPE_ID, SYSTYPE_ROWS - 1)

KIV_RETCODE systypeReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    // Must come before sqlTypeRow, which relies on the cursor being on a row. In the switch below,
    // string columns return the setter's own code so that its failure reaches the caller; numeric
    // ones break to the common sOKAY.
    KIV_TRY(readRow(ctx, colId, SYSTYPE_TYPE_NAME, SYSTYPE_INTERVAL_PRECISION, value));
    const SYSTYPE *t = sqlTypeRow(ctx);
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSTYPE_TYPE_NAME:
            return addStringToKivValue(ctx, value, t->typeName);
        // Not a unique key: BIT and BOOLEAN both give -7, BIGINT and UBIGINT both -5.
        case SYSTYPE_DATA_TYPE:
            kiv_valueSetInt16(value, t->sDataType);
            break;
        // The long types hold -1 and so read as NULL; sys_type_ado hands out the same field with
        // the -1 intact.
        case SYSTYPE_COLUMN_SIZE:
            setInt32OrNull(value, t->nColSize);
            break;
        case SYSTYPE_LITERAL_PREFIX:
            return setStringOrNull(ctx, value, t->litPrefix);
        case SYSTYPE_LITERAL_SUFFIX:
            return setStringOrNull(ctx, value, t->litSuffix);
        case SYSTYPE_CREATE_PARAMS:
            return setStringOrNull(ctx, value, t->createParams);
        case SYSTYPE_NULLABLE:
            kiv_valueSetInt16(value, t->nullable);
            break;
        case SYSTYPE_CASE_SENSITIVE:
            kiv_valueSetInt16(value, t->caseSensitive);
            break;
        // The stored code (0, 2 or 3) goes out as it is; sys_type_ado splits the same field into
        // two flags.
        case SYSTYPE_SEARCHABLE:
            kiv_valueSetInt16(value, t->searchable);
            break;
        case SYSTYPE_UNSIGNED_ATTRIBUTE:
            setInt16OrNull(value, t->isUnsigned);
            break;
        case SYSTYPE_FIXED_PREC_SCALE:
            kiv_valueSetInt16(value, t->fixedPrecScale);
            break;
        case SYSTYPE_AUTO_UNIQUE_VALUE:
            setInt16OrNull(value, t->autoIncrement);
            break;
        // No field of the row backs this column, so it is NULL for every type.
        case SYSTYPE_LOCAL_TYPE_NAME:
            return setStringOrNull(ctx, value, nullptr);
        // 0 is a real scale and -1 means none: DECIMAL shows 0 to 16, INTEGER 0 to 0, and FLOAT
        // NULL for both.
        case SYSTYPE_MINIMUM_SCALE:
            setInt16OrNull(value, t->minScale);
            break;
        case SYSTYPE_MAXIMUM_SCALE:
            setInt16OrNull(value, t->maxScale);
            break;
        // Differs from the data type for dates and times, which share 9 and are told apart by the
        // subcode: DATE is 91 there but 9 with subcode 1 here, TIMESTAMP 93 but 9 with subcode 3.
        case SYSTYPE_SQL_DATA_TYPE:
            kiv_valueSetInt16(value, t->sSQLDataType);
            break;
        case SYSTYPE_DATETIME_SUB:
            setInt16OrNull(value, t->datetimeSub);
            break;
        case SYSTYPE_NUM_PREC_RADIX:
            setInt32OrNull(value, t->radix);
            break;
        case SYSTYPE_INTERVAL_PRECISION:
            setInt16OrNull(value, -1); // no type of the engine is an interval
            break;
        default:
            return eINVCOLID;
    }
    return sOKAY;
}

// ---- sys_type_jdbc -----------------------------------------------------------------------

SYSCAT_FIXED_ROWS(systypejdbc, SYSTYPEJDBC_ID, SYSTYPE_JDBC_ROWS)

KIV_RETCODE systypejdbcReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    KIV_TRY(readRow(ctx, colId, SYSTYPEJDBC_TYPE_NAME, SYSTYPEJDBC_NUM_PREC_RADIX, value));
    if (!ctx->filled) {
        // No shift by one as in sqlTypeRow: entry 0 of the JDBC table is a real type and is
        // listed. In this table filled vouches for pSTJ, not pST.
        ctx->pSTJ = &systypeInfoJDBC[ctx->currentIndex];
        ctx->filled = true;
    }
    const SYSTYPE_JDBC *t = ctx->pSTJ;
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSTYPEJDBC_TYPE_NAME:
            return addStringToKivValue(ctx, value, t->typeName);
        // Set as 32 bits, where sys_type uses 16. The codes can differ as well: WCHAR is -15 here
        // and -8 there.
        case SYSTYPEJDBC_DATA_TYPE:
            kiv_valueSetInt32(value, t->dataType);
            break;
        // The long types store 0 here, not -1, so they show 0 where sys_type shows NULL.
        case SYSTYPEJDBC_PRECISION_VAL:
            setInt32OrNull(value, t->precision);
            break;
        case SYSTYPEJDBC_LITERAL_PREFIX:
            return setStringOrNull(ctx, value, t->litPrefix);
        case SYSTYPEJDBC_LITERAL_SUFFIX:
            return setStringOrNull(ctx, value, t->litSuffix);
        case SYSTYPEJDBC_CREATE_PARAMS:
            return setStringOrNull(ctx, value, t->createParams);
        case SYSTYPEJDBC_NULLABLE:
            kiv_valueSetInt16(value, t->nullable);
            break;
        case SYSTYPEJDBC_CASE_SENSITIVE:
            setFlag(value, t->caseSensitive);
            break;
        case SYSTYPEJDBC_SEARCHABLE:
            kiv_valueSetInt16(value, t->searchable);
            break;
        case SYSTYPEJDBC_UNSIGNED_ATTRIBUTE:
            setFlagOrNull(value, t->isUnsigned);
            break;
        // DECIMAL is the one JDBC row with this flag set.
        case SYSTYPEJDBC_FIXED_PREC_SCALE:
            setFlag(value, t->fixedPrecScale);
            break;
        // Every JDBC row stores 0, so text types read 0 here but NULL in sys_type_ado, whose rows
        // hold -1 for them.
        case SYSTYPEJDBC_AUTO_INCREMENT:
            setFlagOrNull(value, t->autoIncrement);
            break;
        case SYSTYPEJDBC_LOCAL_TYPE_NAME:
            return setStringOrNull(ctx, value, nullptr);
        case SYSTYPEJDBC_MINIMUM_SCALE:
            setInt16OrNull(value, t->minScale);
            break;
        case SYSTYPEJDBC_MAXIMUM_SCALE:
            setInt16OrNull(value, t->maxScale);
            break;
        case SYSTYPEJDBC_SQL_DATA_TYPE:
            kiv_valueSetInt32(value, t->sqlDataType);
            break;
        case SYSTYPEJDBC_SQL_DATETIME_SUB:
            setInt32OrNull(value, t->datetimeSub);
            break;
        case SYSTYPEJDBC_NUM_PREC_RADIX:
            setInt32OrNull(value, t->radix);
            break;
        default:
            return eINVCOLID;
    }
    return sOKAY;
}

// ---- sys_type_ado ------------------------------------------------------------------------

SYSCAT_FIXED_ROWS(systypeado, SYSTYPEADO_ID, SYSTYPE_ROWS - 1)

KIV_RETCODE systypeadoReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    KIV_TRY(readRow(ctx, colId, SYSTYPEADO_TYPE_NAME, SYSTYPEADO_LITERAL_SUFFIX, value));
    const SYSTYPE *t = sqlTypeRow(ctx);
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSTYPEADO_TYPE_NAME:
            return addStringToKivValue(ctx, value, t->typeName);
        case SYSTYPEADO_DATA_TYPE:
            kiv_valueSetInt32(value, t->dbType);
            break;
        case SYSTYPEADO_COLUMN_SIZE:
            kiv_valueSetInt64(value, t->nColSize); // -1 (long data) is kept
            break;
        case SYSTYPEADO_CREATE_FORMAT:
            return setCreateFormat(ctx, value, t);
        case SYSTYPEADO_CREATE_PARAMETERS:
            return setStringOrNull(ctx, value, t->createParams);
        case SYSTYPEADO_ADO_TYPE:
            return addStringToKivValue(ctx, value, t->dbTypeName);
        case SYSTYPEADO_AUTO_INCREMENT:
            setFlagOrNull(value, t->autoIncrement);
            break;
        // Separates rows that share a KIV_TYPE: NUMERIC has 0 and DECIMAL 1, FLOAT 0 and REAL 1.
        case SYSTYPEADO_BEST_MATCH:
            setFlagOrNull(value, t->bestMatch);
            break;
        case SYSTYPEADO_CASE_SENSITIVE:
            setFlag(value, t->caseSensitive);
            break;
        case SYSTYPEADO_FIXED_LENGTH:
            setFlag(value, t->fixedLength);
            break;
        // A constant; the row's own fixedPrecScale is not consulted.
        case SYSTYPEADO_FIXED_PREC_SCALE:
            setFlag(value, 0);
            break;
        // Derived from the size, since -1 marks long data: LONG VARCHAR gives 1, VARCHAR with 4096
        // gives 0.
        case SYSTYPEADO_LONG_TYPE:
            setFlag(value, t->nColSize == -1);
            break;
        case SYSTYPEADO_NULLABLE:
            setFlag(value, t->nullable);
            break;
        // This flag and the next split one code. INTEGER (2) gives 1 here and 0 for LIKE, VARCHAR
        // (3) gives 0 here and 1 for LIKE, and LONG VARCHAR (0) gives 0 for both.
        case SYSTYPEADO_SEARCHABLE:
            setFlag(value, t->searchable == 2);
            break;
        case SYSTYPEADO_SEARCHABLE_LIKE:
            setFlag(value, t->searchable & 1);
            break;
        case SYSTYPEADO_IS_UNSIGNED:
            setFlagOrNull(value, t->isUnsigned);
            break;
        case SYSTYPEADO_MAX_SCALE:
            setInt16OrNull(value, t->maxScale);
            break;
        case SYSTYPEADO_MIN_SCALE:
            setInt16OrNull(value, t->minScale);
            break;
        // NULL for every type, as -1 stands for none.
        case SYSTYPEADO_CONCURRENCY_TYPE:
            setInt8OrNull(value, -1);
            break;
        case SYSTYPEADO_SUPPORTS_LITERALS:
            setFlag(value, 1);
            break;
        case SYSTYPEADO_LITERAL_PREFIX:
            return setStringOrNull(ctx, value, t->litPrefix);
        case SYSTYPEADO_LITERAL_SUFFIX:
            return setStringOrNull(ctx, value, t->litSuffix);
        default:
            return eINVCOLID;
    }
    return sOKAY;
}

// ---- sys_tabtype -------------------------------------------------------------------------

SYSCAT_FIXED_ROWS(systabtype, SYSTABTYPE_ID, TABTYPE_ROWS)

KIV_RETCODE systabtypeReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    // The table has a single column, so it is both the first and the last of the range.
    KIV_TRY(readRow(ctx, colId, SYSTABTYPE_NAME, SYSTABTYPE_NAME, value));
    ctx->filled = true;
    // The index needs no further check: readRow keeps it below numItems, which Init set from
    // TABTYPE_ROWS, the size of this array.
    return addStringToKivValue(ctx, value, tabtypeInfo[ctx->currentIndex]);
}

#undef SYSCAT_FIXED_ROWS

// ---- sys_colpriv -------------------------------------------------------------------------

KIV_RETCODE syscolprivInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx) { return staticInit(sysCtx, regCtx, SYSCOLPRIV_ID, 0); }
// Neither move touches the context; with no rows there is no position to keep.
KIV_RETCODE syscolprivCursorFirst(VTSYS_CTX, VTREG_CTX) { return sENDOFCURSOR; }
KIV_RETCODE syscolprivCursorNext(VTSYS_CTX, VTREG_CTX) { return sENDOFCURSOR; }
KIV_RETCODE syscolprivGetCount(VTSYS_CTX, VTREG_CTX, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    *count = 0;
    return sOKAY;
}
void syscolprivFree(VTSYS_CTX, VTREG_CTX) {}

KIV_RETCODE syscolprivReadColumnIntoValue(VTSYS_CTX, KIV_COLUMN_ID colId, size_t, KIV_VALUE *, VTREG_CTX) {
    // Keeps readRow's order, column id before position, so a bad id is reported as such even
    // though no read can succeed. The value is never written, so it is not checked for null.
    const bool inTable = colId >= SYSCOLPRIV_CATALOG && colId <= SYSCOLPRIV_IS_GRANTABLE;
    return inTable ? eNOCURRENTROW : eINVCOLID;
}
