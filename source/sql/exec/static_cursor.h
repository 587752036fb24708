/*
 * static_cursor.h - the row cache of a static result cursor: every row the
 * cursor has read from the executor, kept by its position (from 1, in the
 * order the executor delivered the rows), so that the fetch calls can move
 * backwards and jump to any row already read.
 *
 * The cache is a node-cached B-tree (base/paging/cbtree.h) named
 * "staticCursor" with the cursor as its context: 100 nodes in memory, 4
 * slots per node. An entry (CACHED_ROW) and copies of its values live in
 * the cursor's cbtTag; when its node leaves memory the entry is written to
 * a slot and freed, and built again from the slot when it is read back.
 * Slot form (little-endian, packed):
 *
 *   uint64 id, uint64 rowId, uint16 novals, then per value uint32 status,
 *   uint32 type and, unless the status is vsNOVAL or vsNULL, uint32 elts,
 *   uint64 len and the payload: for text, binary data, decimals, UUIDs
 *   and zoned timestamps the bytes the value points to (a text's len is
 *   its byte count with the terminator; binary data has len bytes; the
 *   other three their fixed size), for every other type (large objects
 *   included: their value word is a row id) the 8-byte value word.
 *
 * A slot holds 18 bytes plus, per visible result column, 20 bytes and the
 * column's room: its maximum length, at least 8 (and at least the fixed
 * payload of a decimal, UUID or zoned timestamp column). The maximum
 * length of an expression is an estimate: a row with a value longer than
 * its column's room is refused before it is cached (eSTRTOOLONG), never
 * cut or written past its slot. Arrays are not cached (eSQL_SYSTEM).
 *
 * Callers: the fetch calls and the SELECT executor, inside the statement's
 * call frame or its close. Nothing here raises: every failure is a code.
 * C++ only.
 */
#ifndef KIV_ZSQL_EXEC_STATIC_CURSOR_H
#define KIV_ZSQL_EXEC_STATIC_CURSOR_H

#include <stdint.h>

#include "kivvaluetypes.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"

KIV_EXTERN_C_BEGIN

/* An entry of the cache: the position (the key, compared as an unsigned
 * integer), the row id of the current row of the access plan's first
 * table when the row was read (0 when that step has no core cursor), and
 * novals visible values, copies in cbtTag. */
typedef struct CACHED_ROW_S {
    uint64_t id;
    KIV_ROWID_T rowId;
    KIV_VALUE *pVals;
    uint16_t novals;
} CACHED_ROW;

/* Makes the cache of the static cursor cur over the query q that sxp runs
 * (cur->sxp and cur->usColCount set): cbtTag and cbtRows. sOKAY; eNOMEMORY
 * (nothing is left made). */
KIV_NODISCARD KIV_RETCODE cxpCreateRowCache(ZSQL_CURSOR *cur, const STMT_EXEC *sxp, const SELECT_STMT *q);
/* Destroys the cache with its entries and cbtTag; nothing when there is
 * none. */
void cxpDestroyRowCache(ZSQL_CURSOR *cur);

/* A zeroed entry with usColCount zero-filled values, in cbtTag. sOKAY;
 * eNOMEMORY (nothing allocated). */
KIV_NODISCARD KIV_RETCODE curAllocCachedRow(ZSQL_CURSOR *cur, CACHED_ROW **pCachedRow);

/* Caches the row at position id: rowId and deep copies of the usColCount
 * values vals. A position already cached keeps its entry (sOKAY). A value
 * longer than its column's room gives eSTRTOOLONG and its column (from 1)
 * in *pBadCol; eSQL_SYSTEM for an array value; eNOMEMORY; the cache's own
 * codes (eFILEIO, ...). A failure caches nothing. */
KIV_NODISCARD KIV_RETCODE curCacheRow(ZSQL_CURSOR *cur, uint64_t id, KIV_ROWID_T rowId, const KIV_VALUE *vals,
                                      uint16_t *pBadCol);

/* The entry at position id, or NULL (not cached, or its node could not be
 * read back). Valid until the next call on the cache. */
const CACHED_ROW *curFindCachedRow(ZSQL_CURSOR *cur, uint64_t id);

/* Bytes of one slot of the cache of a query (the formula above). */
uint32_t cxpCachedRowSize(const STMT_EXEC *sxp, const SELECT_STMT *q);

KIV_EXTERN_C_END

/* The query's result columns the application sees, in order: calls
 * fn(visible index, row index, column) for each one that is not hidden. */
template <class Fn>
void cxpForVisibleColumns(const STMT_EXEC *sxp, Fn fn) {
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    const bool hidden = (q->flags & ZSQL_SF_HIDDENCOLS) != 0;
    uint16_t k = 0;
    for (uint16_t i = 0; i < q->norcols; ++i) {
        const RCOL_DATA &c = sxp->rcols[i];
        if (hidden && (c.xflags & ZSQL_XF_HIDDEN) != 0) continue;
        fn(k++, i, c);
    }
}

#endif /* KIV_ZSQL_EXEC_STATIC_CURSOR_H */
