// syscat_schema.cpp - the catalog tables that describe the schemas of the
// connection's open databases, the catalog's own included (entry 0):
// sys_table (one row per table), sys_column (one row per active column,
// numbered 1, 2, ... within its table whatever columns were dropped),
// sys_key and sys_spcol (one row per column of each key), sys_fkey (one
// row per referencing column of each reference) and sys_stat (per table,
// one row for the table, then one per column of each of its keys).
//
// Each cursor lists its rows once, at Init, in the order of the
// open-database table and, inside a schema, of tables, columns, keys and
// references; the rows are the schema model's records, which stay while
// the cursor does (a statement holds its read locks). Moves and counts are
// then those of a table with fixed rows. The count is the number of rows
// listed.
#include <cstring>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/syscat.h"

namespace {

// One row of a schema table: the objects it describes and its running
// position within its table, key or reference.
struct SchemaRow {
    // Also identifies the database handle: liveCount looks for the open handle whose schema is
    // this very pointer.
    SCH_INFO_C sch;
    SCH_TBL_INFO_C tbl;
    // NULL in a table's own row. In key and reference rows it is whatever the schema lookup
    // returned, so most readers of those rows test it before use.
    SCH_COL_INFO_C col;
    // The key the row lists or, in a sys_fkey row, the key the reference points to. NULL marks a
    // table's own row, which is how sys_stat tells its two kinds of row apart.
    SCH_KEY_INFO_C key;
    SCH_REF_INFO_C ref;
    // Counts from 1 in column, key and reference rows; 0 in a table's own row.
    int32_t pos;
};

// The rows being listed, grown in the cursor's tag.
struct RowList {
    // Borrowed from the cursor: its tag owns the rows array, so the list has nothing to release
    // itself.
    SYSCAT_CTX *ctx;
    SchemaRow *rows;
    uint32_t count;
    uint32_t room;

    // Appends a copy of r. Growing may move the array, so no pointer into rows may be kept from
    // one add to the next; schemaInit takes the address only when the list is complete.
    KIV_RETCODE add(const SchemaRow &r) {
        // True on the very first add too (0 == 0), so the first row allocates the array. Capacity
        // then goes 32, 64, 128, and so on.
        if (count == room) {
            const uint32_t more = room == 0 ? 32 : room * 2;
            void *grown = nullptr;
            KIV_TRY(psp_extendMem_rc(rows, more * sizeof(SchemaRow), ctx->tag, PSP_MEM_PLAIN, 0, nullptr, &grown,
                                     __FILE__, __LINE__));
            rows = static_cast<SchemaRow *>(grown);
            // Raised only after the memory has been obtained, so room never claims more than rows
            // can hold.
            room = more;
        }
        rows[count++] = r;
        return sOKAY;
    }
};

using RowMaker = KIV_RETCODE (*)(RowList &list, SCH_INFO_C sch, SCH_TBL_INFO_C tbl);

// Row maker of sys_table. The column stays NULL, so rowOf looks up no type rows for it.
KIV_RETCODE tableRows(RowList &list, SCH_INFO_C sch, SCH_TBL_INFO_C tbl) {
    return list.add(SchemaRow{sch, tbl, nullptr, nullptr, nullptr, 0});
}

// Row maker of sys_column. The position counts the columns visited, not those defined: with A, B,
// C and B dropped, A gets 1 and C gets 2.
KIV_RETCODE columnRows(RowList &list, SCH_INFO_C sch, SCH_TBL_INFO_C tbl) {
    int32_t pos = 0;
    for (SCH_COL_INFO_C c = sch_iterate_cols_active(tbl, nullptr, KIV_FORWARD); c != nullptr;
         c = sch_iterate_cols_active(tbl, c, KIV_FORWARD))
        KIV_TRY(list.add(SchemaRow{sch, tbl, c, nullptr, nullptr, ++pos}));
    return sOKAY;
}

// Row maker of sys_key and sys_spcol, and the second half of statRows. A key on two columns gives
// two rows with the same key pointer and positions 1 and 2.
KIV_RETCODE keyRows(RowList &list, SCH_INFO_C sch, SCH_TBL_INFO_C tbl) {
    for (SCH_KEY_INFO_C k = sch_iterate_keys_active(tbl, nullptr, KIV_FORWARD); k != nullptr;
         k = sch_iterate_keys_active(tbl, k, KIV_FORWARD)) {
        const uint16_t n = sch_key_num_elems(k);
        for (uint16_t e = 0; e < n; ++e) {
            SCH_ELEM_INFO_C el = sch_key_elem_c(k, e);
            // A skipped element still uses up its position. If element 1 of three is missing, the
            // rows carry 1 and 3, so pos - 1 remains the element's index, which elemOf depends on.
            if (el == nullptr) continue;
            KIV_TRY(list.add(SchemaRow{sch, tbl, sch_elem_col(el), k, nullptr, e + 1}));
        }
    }
    return sOKAY;
}

// A table's row (no key, no column) followed by its key rows.
KIV_RETCODE statRows(RowList &list, SCH_INFO_C sch, SCH_TBL_INFO_C tbl) {
    // The NULL key here is what sysstatReadColumnIntoValue tests, so a table without active keys
    // still shows this one row.
    KIV_TRY(list.add(SchemaRow{sch, tbl, nullptr, nullptr, nullptr, 0}));
    return keyRows(list, sch, tbl);
}

// Row maker of sys_fkey. tbl is the referencing table and col its referencing column, while key
// belongs to the referenced side; the referenced table and column are looked up when they are
// read.
KIV_RETCODE referenceRows(RowList &list, SCH_INFO_C sch, SCH_TBL_INFO_C tbl) {
    for (SCH_REF_INFO_C r = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); r != nullptr;
         r = sch_iterate_refs(tbl, r, KIV_FORWARD)) {
        const uint16_t n = sch_ref_num_cols(r);
        for (uint16_t i = 0; i < n; ++i)
            KIV_TRY(list.add(SchemaRow{sch, tbl, sch_ref_col(r, i), sch_ref_key(r), r, i + 1}));
    }
    return sOKAY;
}

// The Init shared by the tables of this file: it walks the schemas and tables, and make decides
// which rows each table contributes. The cursor state is reset before anything can fail, and the
// row count stays 0 until the whole list has been built.
KIV_RETCODE schemaInit(VTSYS_CTX sysCtx, VTREG_CTX regCtx, KIV_TABLE_ID tableId, RowMaker make) {
    auto *ctx = static_cast<SYSCAT_CTX *>(sysCtx);
    KIV_ASSERT(ctx != nullptr && regCtx != nullptr);
    // The registration context is the connection itself. It is kept because liveCount needs the
    // open databases again when a row is read.
    ctx->hdbc = static_cast<KIV_SQL>(regCtx);
    ctx->tableId = tableId;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    ctx->filled = false;
    ctx->numItems = 0;
    // A tag already on the context is reused; schemaFree releases it together with all the rows in
    // it.
    if (ctx->tag == nullptr)
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &ctx->tag, __FILE__, __LINE__));
    RowList list{ctx, nullptr, 0, 0};
    KIV_SQL hdbc = ctx->hdbc;
    for (uint16_t d = 0; d < hdbc->nodbs; ++d) {
        const OPEN_DB &odb = hdbc->dbs[d];
        // An entry with no open handle, or a handle with no schema, contributes no rows and does
        // not fail the Init.
        if (odb.hDb == nullptr) continue;
        SCH_INFO_C sch = odb.hDb->sch;
        if (sch == nullptr) continue;
        for (SCH_TBL_INFO_C t = sch_iterate_tables(sch, nullptr, KIV_FORWARD); t != nullptr;
             t = sch_iterate_tables(sch, t, KIV_FORWARD))
            KIV_TRY(make(list, sch, t));
    }
    // Published last, because the array can move with any add. With no rows sc is NULL and
    // numItems 0, and rowOf then has to stop at its index test before it uses sc.
    ctx->sc = list.rows;
    ctx->numItems = list.count;
    return sOKAY;
}

// Reports what Init listed without walking the schemas again, so it agrees with the number of rows
// the cursor steps through.
KIV_RETCODE schemaCount(VTSYS_CTX sysCtx, uint64_t *count) {
    KIV_ASSERT(count != nullptr);
    *count = syscatContext(sysCtx)->numItems;
    return sOKAY;
}

// Freeing the tag drops the row array in one go; the schema records the rows point to are not
// touched. The fields are reset so that a second call finds no tag to free and no stale row
// pointer remains.
void schemaFree(VTSYS_CTX sysCtx) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    if (ctx->tag != nullptr) PSP_FREE_TAG(ctx->tag);
    ctx->tag = nullptr;
    ctx->sc = nullptr;
    ctx->numItems = 0;
    ctx->currentIndex = SYSCAT_BEFORE_FIRST;
    ctx->filled = false;
}

// The row a read of colId is on: eINVCOLID outside [first, last],
// eNOCURRENTROW off the rows. Sets up the column's type rows once per row.
KIV_RETCODE rowOf(SYSCAT_CTX *ctx, KIV_COLUMN_ID colId, SYSCAT_COLUMNS first, SYSCAT_COLUMNS last, KIV_VALUE *value,
                  const SchemaRow **out) {
    // Both bounds are inclusive and come from the reader, which passes the first and last column
    // ids of its own table. The readers' switches therefore see only ids in that range, and
    // default takes the columns they do not name.
    if (colId < static_cast<KIV_COLUMN_ID>(first) || colId > static_cast<KIV_COLUMN_ID>(last)) return eINVCOLID;
    if (value == nullptr) return eINVNULLARG;
    // This one test covers both ends: a cursor past the last row and one not yet on the first.
    // SYSCAT_BEFORE_FIRST must therefore compare as no less than any row count, or the next line
    // would index outside the array.
    if (ctx->currentIndex >= ctx->numItems) return eNOCURRENTROW;
    const SchemaRow *row = &static_cast<const SchemaRow *>(ctx->sc)[ctx->currentIndex];
    // The flag has to be cleared whenever the cursor changes rows; otherwise pST and pSTJ would
    // still describe the column of an earlier row.
    if (!ctx->filled) {
        // A row without a column leaves the type rows as they were, so a reader may use pST and
        // pSTJ only after making sure that its row has a column.
        if (row->col != nullptr) setupDataTypeLists(ctx, sch_col_data_type(row->col));
        ctx->filled = true;
    }
    *out = row;
    return sOKAY;
}

// The NULL still carries a type, so callers pass the type the column would have had with a value
// in it.
void setNull(KIV_VALUE *value, KIV_TYPE type) { kiv_valueInitWithStatusAndType(value, vsNULL, type); }

// The code a referential action shows as (update_rule, delete_rule).
int16_t ruleOf(KIV_REF_ACTION a) {
    // NOVAL and RESTRICT share the code 3, so the two cannot be told apart in sys_fkey.
    switch (a) {
        case KIV_REF_ACTION_NOVAL:
        case KIV_REF_ACTION_RESTRICT:
            return 3;
        case KIV_REF_ACTION_CASCADE:
            return 0;
        case KIV_REF_ACTION_SET_NULL:
            return 2;
    }
    return 0;
}

// A primary key counts as unique. sys_spcol and sys_stat both ask here, which keeps their
// uniqueness columns consistent with each other.
bool uniqueKey(SCH_KEY_INFO_C key) {
    const KIV_KEY_TYPE t = sch_key_type(key);
    return t == KIV_KEY_TYPE_UNIQUE || t == KIV_KEY_TYPE_PRIMARY;
}

// The live number of rows of a table (key NULL) or of entries of a key,
// counted on the open handle whose schema the row comes from, in a read
// transaction of its own that locks the table.
KIV_RETCODE liveCount(KIV_SQL hdbc, const SchemaRow *r, uint64_t *count) {
    *count = 0;
    // The handle is found by comparing schema pointers, not names, and the search stops at the
    // first match. That works because Init took sch from these same handles.
    KIV_DB db = nullptr;
    for (uint16_t d = 0; d < hdbc->nodbs && db == nullptr; ++d)
        if (hdbc->dbs[d].hDb != nullptr && hdbc->dbs[d].hDb->sch == r->sch) db = hdbc->dbs[d].hDb;
    // Reached when no handle of the connection has the row's schema any more, for instance because
    // the database was closed after Init.
    if (db == nullptr) return eDBNOTOPEN;
    const KIV_TABLE_ID tableId = sch_tbl_constant(r->tbl);
    KIV_TRANS trans = nullptr;
    KIV_RETCODE started = kiv_dbStartRead(db, &tableId, 1, &trans);
    // Tested before the general failure check so that an active snapshot is not reported as an
    // error. With trans NULL, the end of the function knows there is no transaction of its own to
    // end.
    if (started == eSNAPSHOTACTIVE)
        trans = nullptr; // the snapshot covers the count
    else if (started < 0)
        return started;
    KIV_CURSOR c = nullptr;
    // A key row opens a cursor over that key and a table row one over the whole table, so the same
    // count call yields entries or rows.
    KIV_RETCODE rc =
        r->key != nullptr ? kiv_dbGetRowsByKey(db, sch_key_constant(r->key), &c) : kiv_dbGetRows(db, tableId, &c);
    if (rc >= 0) rc = kiv_cursorGetCount(c, count);
    // Freed whether or not the count succeeded, and before the transaction it was opened in is
    // ended.
    if (c != nullptr) (void)kiv_cursorFree(c); // the count is what was asked
    // Runs after a failed count as well, so the table's read lock is not left behind on an error.
    const KIV_RETCODE ended = trans != nullptr ? kiv_transEnd(trans) : sOKAY;
    // The count's own error takes precedence over one from ending the transaction. If only the end
    // fails, that is returned, although count has already been filled in.
    return rc < 0 ? rc : ended < 0 ? ended : sOKAY;
}

// sys_stat.returned_type of a key.
int16_t returnedType(SCH_KEY_INFO_C key) {
    // Hash keys are the only ones that show 2; the other listed methods share 3, and an unlisted
    // one gives 0, the value the reader also uses for a table's own row.
    switch (sch_key_method(key)) {
        case KIV_KEY_METHOD_HASH:
            return 2;
        case KIV_KEY_METHOD_ROWID:
        case KIV_KEY_METHOD_BTREE:
        case KIV_KEY_METHOD_AVL:
        case KIV_KEY_METHOD_RTREE:
        case KIV_KEY_METHOD_MONO:
        case KIV_KEY_METHOD_VIRTUAL:
            return 3;
        default:
            return 0;
    }
}

// The element at position pos (from 1) of key, or NULL.
SCH_ELEM_INFO_C elemOf(SCH_KEY_INFO_C key, int32_t pos) {
    // Undoes the e + 1 of keyRows: position 1 is element 0. The 0 of a table's own row gives NULL
    // instead of wrapping round to 65535 in the cast.
    return pos >= 1 ? sch_key_elem_c(key, static_cast<uint16_t>(pos - 1)) : nullptr;
}

} // namespace

// Defines the five slots that differ between these tables only in table id and row maker. The
// sixth, prefix##ReadColumnIntoValue, is written by hand after each use. The prefix must be the
// one given to SYSCAT_READER in the registration table, which builds the same names from it.
#define SYSCAT_SCHEMA_ROWS(prefix, tableId, maker)                                                                     \
    KIV_RETCODE prefix##Init(VTSYS_CTX sysCtx, VTREG_CTX regCtx) {                                                     \
        return schemaInit(sysCtx, regCtx, tableId, maker);                                                             \
    }                                                                                                                  \
    KIV_RETCODE prefix##CursorFirst(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsFirst(sysCtx); }                   \
    KIV_RETCODE prefix##CursorNext(VTSYS_CTX sysCtx, VTREG_CTX) { return syscatRowsNext(sysCtx); }                     \
    KIV_RETCODE prefix##GetCount(VTSYS_CTX sysCtx, VTREG_CTX, uint64_t *count) { return schemaCount(sysCtx, count); }  \
    void prefix##Free(VTSYS_CTX sysCtx, VTREG_CTX) { schemaFree(sysCtx); }

// ---- sys_table -----------------------------------------------------------------------------

SYSCAT_SCHEMA_ROWS(systab, SYSTAB_ID, tableRows)

KIV_RETCODE systabReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SchemaRow *r = nullptr;
    // Once this has passed, r points to a listed row; the other readers start with the same call.
    KIV_TRY(rowOf(ctx, colId, SYSTAB_CATALOG, SYSTAB_REMARKS, value, &r));
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSTAB_DBNAME:
            return addStringToKivValue(ctx, value, sch_name(r->sch));
        case SYSTAB_NAME:
            return addStringToKivValue(ctx, value, sch_tbl_name(r->tbl));
        case SYSTAB_TYPE: {
            // The unsigned cast lets one comparison guard the array: a negative type would turn
            // into a huge number and show as NULL, as does a type beyond the last name.
            const auto type = static_cast<uint32_t>(sch_tbl_type(r->tbl));
            return setStringOrNull(ctx, value, type < TABTYPE_ROWS ? tabtypeInfo[type] : nullptr);
        }
        default: // catalog, owner, remarks
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

// ---- sys_column ----------------------------------------------------------------------------

SYSCAT_SCHEMA_ROWS(syscol, SYSCOL_ID, columnRows)

KIV_RETCODE syscolReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SchemaRow *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSCOL_CATALOG, SYSCOL_IS_PSEUDO, value, &r));
    // Valid here because columnRows gives each row a column, so rowOf has set the type rows up for
    // it.
    const SYSTYPE *st = ctx->pST;
    const SYSTYPE_JDBC *stj = ctx->pSTJ;
    const KIV_TYPE type = sch_col_data_type(r->col);
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSCOL_DBNAME:
            return addStringToKivValue(ctx, value, sch_name(r->sch));
        case SYSCOL_TABNAME:
            return addStringToKivValue(ctx, value, sch_tbl_name(r->tbl));
        case SYSCOL_NAME:
            return addStringToKivValue(ctx, value, sch_col_name(r->col));
        case SYSCOL_TYPE:
            kiv_valueSetInt16(value, st->sDataType);
            return sOKAY;
        case SYSCOL_TYPE_NAME:
            return addStringToKivValue(ctx, value, st->typeName);
        case SYSCOL_JDBC_TYPE:
            // A type without a JDBC counterpart shows NULL here and in the type name and, unless
            // it is a character or BCD type, in the JDBC size.
            if (stj == nullptr) {
                setNull(value, KIV_INT32);
                return sOKAY;
            }
            kiv_valueSetInt32(value, stj->dataType);
            return sOKAY;
        case SYSCOL_JDBC_TYPE_NAME:
            return setStringOrNull(ctx, value, stj != nullptr ? stj->typeName : nullptr);
        case SYSCOL_ADO_TYPE:
            kiv_valueSetInt16(value, static_cast<int16_t>(st->dbType));
            return sOKAY;
        case SYSCOL_ADO_TYPE_NAME:
            return setStringOrNull(ctx, value, st->dbTypeName);
        case SYSCOL_SIZE:
            setColumnSize(ctx, r->col, value);
            return sOKAY;
        case SYSCOL_SIZE_JDBC:
            switch (type) {
                case KIV_CHAR:
                case KIV_WCHAR_UTF8:
                case KIV_VARCHAR:
                case KIV_WVARCHAR_UTF8:
                    // One less than the stored byte length: a column of 21 bytes shows 20. The
                    // octet length further down uses the byte length unreduced.
                    kiv_valueSetInt32(value, static_cast<int32_t>(sch_col_byte_len(r->col)) - 1);
                    return sOKAY;
                case KIV_BCD:
                    kiv_valueSetInt32(value, sch_col_prec(r->col));
                    return sOKAY;
                default:
                    // A precision of 0 in the type row means there is no size to show, so it
                    // becomes NULL rather than 0.
                    if (stj == nullptr || stj->precision == 0)
                        setNull(value, KIV_INT32);
                    else
                        kiv_valueSetInt32(value, stj->precision);
                    return sOKAY;
            }
        case SYSCOL_BUFFLEN:
            setColumnBufLen(r->col, value);
            return sOKAY;
        case SYSCOL_DEC_DIGITS:
            setColumnDecDigits(ctx, r->col, value);
            return sOKAY;
        case SYSCOL_NUM_PREC_RADIX:
            setInt16OrNull(value, st->radix);
            return sOKAY;
        case SYSCOL_NULLABLE:
            setColumnNullable(r->col, value);
            return sOKAY;
        case SYSCOL_COLUMN_USAGE:
            return setStringOrNull(ctx, value, type == KIV_ROWID ? "USAGE_UNKNOWN" : nullptr);
        case SYSCOL_DEFLT:
            return setStringOrNull(ctx, value, sch_col_defstr(r->col));
        case SYSCOL_NONCONCISE_TYPE:
            kiv_valueSetInt16(value, st->sSQLDataType);
            return sOKAY;
        case SYSCOL_SUB_TYPE:
            setInt16OrNull(value, st->datetimeSub);
            return sOKAY;
        case SYSCOL_OCTET_LEN:
            // Decides by the low four bits of the type code alone: codes ending in hex 6 or 8,
            // such as 0x16 or 0x28, show their byte length and the rest show NULL. A new type code
            // with one of these endings would be included automatically.
            if ((type & 0xF) == 6 || (type & 0xF) == 8)
                kiv_valueSetInt32(value, sch_col_byte_len(r->col));
            else
                setNull(value, KIV_INT32);
            return sOKAY;
        case SYSCOL_COLNO:
            // The running number from columnRows, which has no gaps where columns were dropped.
            kiv_valueSetInt32(value, r->pos);
            return sOKAY;
        case SYSCOL_NULLABLE_STR:
            return addStringToKivValue(ctx, value, sch_col_nullable(r->col) != KIV_FALSE ? "YES" : "NO");
        case SYSCOL_IS_AUTOINC:
            // Judged by the column's type alone; nothing else in its definition is consulted.
            return addStringToKivValue(ctx, value, type == KIV_UUID || type == KIV_ROWID ? "YES" : "NO");
        case SYSCOL_IS_PSEUDO:
            setColumnPseudo(r->col, value);
            return sOKAY;
        case SYSCOL_SRC_DATA_TYPE:
            // Kept apart from default because its NULL is typed as a 16-bit integer, not as text.
            setNull(value, KIV_INT16);
            return sOKAY;
        default: // catalog, remarks, scope_cat, scope_schem, scope_table
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

// ---- sys_key -------------------------------------------------------------------------------

SYSCAT_SCHEMA_ROWS(syskey, SYSKEY_ID, keyRows)

KIV_RETCODE syskeyReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SchemaRow *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSKEY_CATALOG, SYSKEY_COLNO, value, &r));
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSKEY_DBNAME:
            return addStringToKivValue(ctx, value, sch_name(r->sch));
        case SYSKEY_TABNAME:
            return addStringToKivValue(ctx, value, sch_tbl_name(r->tbl));
        case SYSKEY_NAME:
            return addStringToKivValue(ctx, value, sch_key_name(r->key));
        case SYSKEY_IS_PRIMARY:
            kiv_valueSetInt16(value, sch_key_type(r->key) == KIV_KEY_TYPE_PRIMARY ? 1 : 0);
            return sOKAY;
        case SYSKEY_COLNAME:
            // An element without a column shows a NULL name here, whereas sys_spcol refuses such a
            // row with eDBCORRUPTED.
            return setStringOrNull(ctx, value, r->col != nullptr ? sch_col_name(r->col) : nullptr);
        case SYSKEY_COLNO:
            kiv_valueSetInt16(value, static_cast<int16_t>(r->pos));
            return sOKAY;
        default: // catalog
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

// ---- sys_fkey ------------------------------------------------------------------------------

SYSCAT_SCHEMA_ROWS(sysfkey, SYSFKEY_ID, referenceRows)

KIV_RETCODE sysfkeyReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SchemaRow *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSFKEY_PKCATALOG, SYSFKEY_DEFERRABILITY, value, &r));
    // The table on the referenced side; r->tbl is the referencing one. It can be NULL, which shows
    // as a NULL name.
    SCH_TBL_INFO_C owner = sch_ref_owner(r->ref);
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSFKEY_PKDBNAME:
        case SYSFKEY_FKDBNAME:
            // Both sides show the same name because a row holds a single schema, the one in which
            // the reference was found.
            return addStringToKivValue(ctx, value, sch_name(r->sch));
        case SYSFKEY_PKTABNAME:
            return setStringOrNull(ctx, value, owner != nullptr ? sch_tbl_name(owner) : nullptr);
        case SYSFKEY_PKCOLNAME: {
            // The referenced column is reached from the referencing column, not by taking element
            // pos of the referenced key.
            SCH_COL_INFO_C ref = r->col != nullptr ? sch_col_refcol(r->col) : nullptr;
            return setStringOrNull(ctx, value, ref != nullptr ? sch_col_name(ref) : nullptr);
        }
        case SYSFKEY_FKTABNAME:
            return addStringToKivValue(ctx, value, sch_tbl_name(r->tbl));
        case SYSFKEY_FKCOLNAME:
            return setStringOrNull(ctx, value, r->col != nullptr ? sch_col_name(r->col) : nullptr);
        case SYSFKEY_KEY_SEQ:
            kiv_valueSetInt16(value, static_cast<int16_t>(r->pos));
            return sOKAY;
        case SYSFKEY_UPDATE_RULE:
            kiv_valueSetInt16(value, ruleOf(sch_ref_on_update(r->ref)));
            return sOKAY;
        case SYSFKEY_DELETE_RULE:
            kiv_valueSetInt16(value, ruleOf(sch_ref_on_delete(r->ref)));
            return sOKAY;
        case SYSFKEY_FK_NAME:
            return setStringOrNull(ctx, value, sch_ref_name(r->ref));
        case SYSFKEY_PK_NAME:
            return setStringOrNull(ctx, value, r->key != nullptr ? sch_key_name(r->key) : nullptr);
        case SYSFKEY_DEFERRABILITY:
            // A constant: each reference shows the same value, whatever its actions are.
            kiv_valueSetInt16(value, 7);
            return sOKAY;
        default: // pkcatalog, fkcatalog
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

// ---- sys_spcol -----------------------------------------------------------------------------

SYSCAT_SCHEMA_ROWS(sysspcol, SYSSPCOL_ID, keyRows)

KIV_RETCODE sysspcolReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SchemaRow *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSSPCOL_CATALOG, SYSSPCOL_PSEUDO_COL, value, &r));
    // This must come before the type rows are used: without a column rowOf has not set them up,
    // and they would belong to another row or to none.
    if (r->col == nullptr) return eDBCORRUPTED; // a key element without its column
    const SYSTYPE *st = ctx->pST;
    const SYSTYPE_JDBC *stj = ctx->pSTJ;
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSSPCOL_DBNAME:
            return addStringToKivValue(ctx, value, sch_name(r->sch));
        case SYSSPCOL_TABNAME:
            return addStringToKivValue(ctx, value, sch_tbl_name(r->tbl));
        case SYSSPCOL_IDENTTYPE:
        case SYSSPCOL_SYS_SCOPE:
            // Fixed for each row of sys_spcol, whichever kind of key it comes from.
            kiv_valueSetInt16(value, 1);
            return sOKAY;
        case SYSSPCOL_NULLABLE:
            setColumnNullable(r->col, value);
            return sOKAY;
        case SYSSPCOL_IS_UNIQUE:
            kiv_valueSetInt16(value, uniqueKey(r->key) ? 1 : 0);
            return sOKAY;
        case SYSSPCOL_NAME:
            return addStringToKivValue(ctx, value, sch_col_name(r->col));
        case SYSSPCOL_TYPE:
            kiv_valueSetInt16(value, st->sDataType);
            return sOKAY;
        case SYSSPCOL_TYPE_NAME:
            return addStringToKivValue(ctx, value, st->typeName);
        case SYSSPCOL_JDBC_TYPE:
            if (stj == nullptr)
                setNull(value, KIV_INT32);
            else
                kiv_valueSetInt32(value, stj->dataType);
            return sOKAY;
        case SYSSPCOL_JDBC_TYPE_NAME:
            return setStringOrNull(ctx, value, stj != nullptr ? stj->typeName : nullptr);
        case SYSSPCOL_SIZE:
            setColumnSize(ctx, r->col, value);
            return sOKAY;
        case SYSSPCOL_BUFFLEN:
            setColumnBufLen(r->col, value);
            return sOKAY;
        case SYSSPCOL_DEC_DIGITS:
            setColumnDecDigits(ctx, r->col, value);
            return sOKAY;
        case SYSSPCOL_PSEUDO_COL:
            setColumnPseudo(r->col, value);
            return sOKAY;
        default: // catalog
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}

// ---- sys_stat ------------------------------------------------------------------------------

SYSCAT_SCHEMA_ROWS(sysstat, SYSSTAT_ID, statRows)

KIV_RETCODE sysstatReadColumnIntoValue(VTSYS_CTX sysCtx, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX) {
    SYSCAT_CTX *ctx = syscatContext(sysCtx);
    const SchemaRow *r = nullptr;
    KIV_TRY(rowOf(ctx, colId, SYSSTAT_CATALOG, SYSSTAT_FILTER_COND, value, &r));
    // Separates the two kinds of row that statRows lists. The key helpers below are called only
    // when this is true, since a table's own row has no key to pass them.
    const bool keyRow = r->key != nullptr;
    switch (static_cast<SYSCAT_COLUMNS>(colId)) {
        case SYSSTAT_DBNAME:
            return addStringToKivValue(ctx, value, sch_name(r->sch));
        case SYSSTAT_TABNAME:
            return addStringToKivValue(ctx, value, sch_tbl_name(r->tbl));
        case SYSSTAT_NON_UNIQUE:
            if (!keyRow)
                setNull(value, KIV_INT16);
            else
                kiv_valueSetInt16(value, uniqueKey(r->key) ? 0 : 1);
            return sOKAY;
        case SYSSTAT_NON_UNIQUE_JDBC:
            // Unlike the column above, this one has no NULL: a table's own row shows 0, the same
            // as a unique key.
            kiv_valueSetInt16(value, keyRow && !uniqueKey(r->key) ? 1 : 0);
            return sOKAY;
        case SYSSTAT_INDEX_QUAL:
            return setStringOrNull(ctx, value, keyRow ? sch_name(r->sch) : nullptr);
        case SYSSTAT_INDEX_NAME:
            return setStringOrNull(ctx, value, keyRow ? sch_key_name(r->key) : nullptr);
        case SYSSTAT_RETURNED_TYPE:
            kiv_valueSetInt16(value, keyRow ? returnedType(r->key) : int16_t{0});
            return sOKAY;
        case SYSSTAT_COLNO:
            if (!keyRow)
                setNull(value, KIV_INT16);
            else
                kiv_valueSetInt16(value, static_cast<int16_t>(r->pos));
            return sOKAY;
        case SYSSTAT_NAME:
            return setStringOrNull(ctx, value, keyRow && r->col != nullptr ? sch_col_name(r->col) : nullptr);
        case SYSSTAT_ASC_OR_DESC: {
            // The row does not store its element, so it is found again from the key and the
            // position.
            SCH_ELEM_INFO_C el = keyRow ? elemOf(r->key, r->pos) : nullptr;
            return setStringOrNull(ctx, value, el == nullptr ? nullptr : sch_elem_dir(el) == KIV_REVERSE ? "D" : "A");
        }
        case SYSSTAT_S_CARDINALITY: {
            // A key that allows duplicates shows NULL without being counted, because its number of
            // entries would not tell how many different values it holds.
            if (keyRow && !uniqueKey(r->key)) {
                setNull(value, KIV_INT32);
                return sOKAY;
            }
            uint64_t n = 0;
            // Counted anew at each read of this column and not kept in the row. Reading it can
            // therefore fail with a lock or transaction error, and two reads of one row can
            // differ, although the list of rows is fixed.
            KIV_TRY(liveCount(ctx->hdbc, r, &n));
            // The count has 64 bits and the column 32, so larger counts are capped: 3,000,000,000
            // rows show as 2,147,483,647 instead of a negative number.
            kiv_valueSetInt32(value, n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
            return sOKAY;
        }
        case SYSSTAT_PAGES:
            setNull(value, KIV_INT32);
            return sOKAY;
        default: // catalog, filter_cond
            setNull(value, KIV_CHAR);
            return sOKAY;
    }
}
