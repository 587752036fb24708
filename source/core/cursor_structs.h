/*
 * cursor_structs.h - the cursor record, its kinds and its private
 * positions. The cursor floor fills and moves cursors; the floors below it
 * read and adjust them: a reference's or a key's drop, a row change and a
 * rollback walk the handle's open cursors (the handle's llCursors) and
 * adjust the ones that depend on what changed.
 *
 * Records only; plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_CURSOR_STRUCTS_H
#define KIV_CORE_CURSOR_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/db_structs.h"
#include "kivcursortypes.h"
#include "kivhandles.h"

KIV_EXTERN_C_BEGIN

/* magic of a valid cursor; 0 once it is freed. */
#define KIV_CURSOR_MAGIC 0x1157AA09u

/* Kinds of cursor (KIV_CURSOR_TYPE and CURSOR_TYPE_*) are public
 * (kivcursortypes.h): a key scan's ctx is a DB_KEY_CURSOR_CTX (key_structs.h),
 * a set scan's a JOIN_CURR (index_structs.h), a row range's a
 * DB_RANGE_CURSOR_CTX (below). */

/* Private position of a cursor: a code in the low 12 bits with flags. */
typedef int32_t KIV_PRIVATE_CURSOR_STATUS;
#define CURSOR_FLAG_ON_ROW 0x1000    /* exactly on curr_row */
#define CURSOR_FLAG_NEAR_ROW 0x2000  /* curr_row is next to or at the position */
#define CURSOR_FLAG_CAN_MOVE 0x4000  /* a position a move can start from */
#define CURSOR_FLAG_BEFORE 0x8000    /* before a row or before all rows */
#define CURSOR_FLAG_AFTER 0x10000    /* after a row or after all rows */
#define CURSOR_FLAG_READABLE 0x20000 /* the current row may be read */
#define CURSOR_FLAG_WRITABLE 0x40000 /* the current row may be changed */
#define CURSOR_STATUS_NOT_AT_ROW 0
#define CURSOR_STATUS_AT_ROW 0x65001
#define CURSOR_STATUS_BETWEEN_ROWS 0x6002
#define CURSOR_STATUS_BETWEEN_KEYS 0x4003
#define CURSOR_STATUS_JUST_BEFORE 0xE004
#define CURSOR_STATUS_JUST_AFTER 0x16005
#define CURSOR_STATUS_BEFORE_FIRST 0xC006
#define CURSOR_STATUS_AFTER_LAST 0x14007
#define CURSOR_STATUS_DELETED 0x6008
#define CURSOR_STATUS_KEY_CHANGED 0x66009
#define CURSOR_STATUS_UNLINKED 0x6600A /* on a set member unlinked since */
#define CURSOR_STATUS_RELINKED 0x6600B /* on one linked again, to another owner */
#define CURSOR_STATUS_ROW_GONE 13      /* a singleton's row was deleted */
#define CURSOR_STATUS_SET_GONE 14      /* a set cursor's owner was deleted */
#define CURSOR_STATUS_DROPPED 17       /* its table, key or reference was dropped */

struct KIV_CURSOR_FUNCTION_TABLE_S; /* a kind's operations (cursor floor) */
struct KIV_VT_CTX_S;                /* a virtual table's context */
struct BLOB_INFO_S;                 /* a blob position (blob_structs.h) */

/* Scratch of value reads, one per active column of the cursor's table:
 * the column, the caller's value being filled, the cursor's blob position
 * of a large-object column (else NULL) and how many bytes of variable data
 * the value may take (SIZE_MAX: no limit). The row readers take a list of
 * them (row/row_read.h), so the record lives here, below both floors. */
typedef struct S_KIV_COL_VALUEP {
    SCH_COL_INFO_C ci;
    KIV_VALUE *value;
    struct BLOB_INFO_S *bi;
    size_t maxExtraBytes;
    /* The column's place in a buffer-form row of its own table, resolved
     * with ci so that a read of many rows finds it once: direct says how
     * the value is taken from there (COL_DIRECT_*), off and len are the
     * field's bytes in the column data, hvo its has-value byte (0: never
     * NULL). COL_DIRECT_NONE: the row's generic column read. */
    uint8_t direct;
    uint32_t off;
    uint32_t len;
    uint32_t hvo;
} S_KIV_COL_VALUEP;
#define COL_DIRECT_NONE 0   /* large object, referencing column: read generically */
#define COL_DIRECT_SCALAR 1 /* a scalar number: assigned straight into the value */
#define COL_DIRECT_COPY 2   /* any other stored column: assigned, then copied */

/* A cursor. tag owns the record, ctx, cvp and vtCtx; rowtag the variable
 * data of value reads until the next close. db is NULL while unlinked and
 * for the two sentinels. */
typedef struct KIV_CURSOR_S {
    uint32_t magic;
    KIV_CURSOR_TYPE type;
    KIV_PRIVATE_CURSOR_STATUS status;
    KIV_DIRECTION order;
    struct KIV_DB_S *db;
    PSP_MEMTAG tag;
    PSP_MEMTAG rowtag;
    const struct KIV_CURSOR_FUNCTION_TABLE_S *fcns;
    KIV_ROWID_T curr_row;
    SCH_TBL_INFO_C ti;
    void *ctx;
    struct S_KIV_COL_VALUEP *cvp;
    struct KIV_VT_CTX_S *vtCtx;
    /* Entries of cvp: the table's column count when it was made, which
     * live DDL adding a column to the table leaves behind. */
    KIV_COL_INDEX num_cvp;
} KIV_CURSOR_S;
/* Its handle, KIV_CURSOR, is public (kivhandles.h). */

/* The floors below the cursor floor name the record by this name. */
typedef KIV_CURSOR_S CURSOR_HEAD;

/* The context of a singleton cursor: the row it was made for (0 on a
 * virtual table, whose rows have no id). curr_row is that row or 0. */
typedef struct DB_SINGLETON_CURSOR_CTX_S {
    KIV_ROWID_T org_row;
} DB_SINGLETON_CURSOR_CTX;

/* The context of a status cursor: the failed rows of a bulk insert, each
 * an entry {rc, index} (KIV_ROW_STATUS_INFO, in the cursor's tag) of
 * btRowStatus, ordered by index; the entry the cursor stands on (NULL when
 * none); and the row values the insert was given, which the cursor owns
 * (NULL: none). The tree's own stepping position is the cursor's walking
 * position. curr_row is not used (0). */
typedef struct DB_STATUS_CURSOR_CTX_S {
    KIV_ROW_STATUS_INFO *currRowStatus;
    B_BT btRowStatus;
    struct _KIV_ROW_VALUE_ARRAY *rva;
} DB_STATUS_CURSOR_CTX;

/* The context of a row-range cursor (CURSOR_TYPE_REC_RANGE): the lowest and
 * the highest row id of its range, inclusive, both of one union member and
 * in row-id order whatever the cursor's direction. Both 0: no range, the
 * cursor is empty. */
typedef struct DB_RANGE_CURSOR_CTX_S {
    KIV_ROWID_T start_row;
    KIV_ROWID_T end_row;
} DB_RANGE_CURSOR_CTX;

/* The outcome of one input row of a bulk insert (dbInsertRows): its result
 * code and, once inserted, its row id (0 for a row that failed). */
typedef struct KIV_ROWSTAT_S {
    KIV_RETCODE rc;
    KIV_ROWID_T rowId;
} KIV_ROWSTAT;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<KIV_CURSOR_S>);
static_assert(std::is_trivially_destructible_v<DB_SINGLETON_CURSOR_CTX>);
static_assert(std::is_trivially_destructible_v<DB_STATUS_CURSOR_CTX>);
static_assert(std::is_trivially_destructible_v<DB_RANGE_CURSOR_CTX>);
static_assert(std::is_trivially_destructible_v<S_KIV_COL_VALUEP>);

#endif /* KIV_CORE_CURSOR_STRUCTS_H */
