/*
 * cursor_adjust.h - what a change tells the other open cursors of a
 * database handle. A row deletion, a key value changed by an update and a
 * blob changed through a cursor walk the handle's cursor list (llCursors,
 * with b_llIterate) once and move every cursor that the change touched to
 * the position it now has, in place; the cursors' own moves then go on
 * from there (a deleted row's neighbours, a key position found again by
 * value, a blob size read again).
 *
 * Link changes of a reference are told by the reference floor, which links
 * and unlinks members from below this floor (refAdjustConnect and
 * refAdjustDisconnect, ref/ref_links.h); a dropped key by the key floor
 * (dbRemoveKey), a stale drawer by the transaction floor
 * (dbRepositionKeyCursors).
 *
 * Each walk has a callback of the b_llIterate form, (cursor, context
 * record), returning sOKAY or a code that stops the walk, and a driver that
 * fills the context and walks. The callbacks read what the cursor record
 * says of itself (type, status, ti, curr_row, ctx): a key-scan cursor's ctx
 * is a DB_KEY_CURSOR_CTX, an R-tree cursor's a DB_RTREE_CURSOR_CTX, a set
 * cursor's a JOIN_CURR. Dropped cursors are left alone.
 *
 * Callers hold the database handle (one thread at a time) and call after
 * the change succeeded; nothing here takes a lock or reads an item. A
 * failed walk (eNOMEMORY making the handle's currency of a key) leaves the
 * cursors before the failing one adjusted and the others as they were.
 * C++ only.
 */
#ifndef KIV_CORE_CURSOR_ADJUST_H
#define KIV_CORE_CURSOR_ADJUST_H

#include "core/cursor_structs.h"
#include "core/db_structs.h"

/* A row deletion: the row's table and row id, and the cursor it was
 * deleted through (NULL: through the handle). */
typedef struct ADJUST_DELETE_CTX_S {
    KIV_DB db;
    SCH_TBL_INFO_C ti;
    KIV_ROWID_T rowId;
    KIV_CURSOR cursor;
} ADJUST_DELETE_CTX;

/* A key value changed by an update: the updating cursor (NULL: the
 * handle), the key, and whether the currency that made the update recorded
 * that the value changed (its first instance's comparison not equal). */
typedef struct ADJUST_KEY_CTX_S {
    KIV_CURSOR cursor;
    SCH_KEY_INFO_C ki;
    KIV_BOOL_T changed;
} ADJUST_KEY_CTX;

/* A blob changed: its large-object column, the writing cursor and the
 * union member whose row it belongs to. */
typedef struct RESET_BLOB_CTX_S {
    KIV_DB db;
    SCH_COL_INFO_C ci;
    KIV_CURSOR cursor;
    DB_INSTANCE *dbi;
} RESET_BLOB_CTX;

/* Row deleted. Touched: every cursor (the deleting one included) of type 1
 * to 8, not dropped, on ti, whose curr_row is rowId. A table-scan, set or
 * row-range cursor becomes CURSOR_STATUS_DELETED and keeps curr_row, so
 * next and previous go on from the row's place. A singleton loses its row:
 * curr_row 0, CURSOR_STATUS_ROW_GONE. A key-scan or R-tree cursor: when the
 * currency of its key that the deletion ran through (the deleting cursor's
 * own when it is a key-scan cursor on that key, else the handle's, made if
 * need be) compared unequal in its first instance, the cursor's own
 * currency is marked for repositioning (keycurr_reset); then, when the
 * cursor stood on the row (CURSOR_FLAG_ON_ROW, or CURSOR_STATUS_KEY_CHANGED
 * after changing the row's key), it becomes CURSOR_STATUS_DELETED. A nearest-neighbour search has no currency and
 * only changes status. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE adjustDeleteFcn(void *cursor, void *ctx);
KIV_NODISCARD KIV_RETCODE adjustCursorsForDelete(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor);

/* Key value changed. Only key-scan cursors are touched: the updating
 * cursor, when it is one, becomes CURSOR_STATUS_KEY_CHANGED; every other
 * one on ki that is not dropped has its currency marked for repositioning
 * when changed is set. The driver reads changed from the currency that made
 * the update (the updating cursor's own when it is a key-scan cursor on ki,
 * else the handle's, made if need be). eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE adjustKeyFcn(void *cursor, void *ctx);
KIV_NODISCARD KIV_RETCODE adjustCursorsForKey(KIV_DB db, KIV_CURSOR cursor, SCH_KEY_INFO_C ki);

/* Blob changed. Every other cursor on the column's table that has a blob
 * position of the column bound to a row of dbi (or to none) has it unbound
 * (blob_unbind), so its next use binds it afresh and reads the size again.
 * Positions bound to another member's rows keep theirs. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE resetBlob(void *cursor, void *ctx);
KIV_NODISCARD KIV_RETCODE resetCursorsBlob(KIV_DB db, SCH_COL_INFO_C ci, KIV_CURSOR cursor, DB_INSTANCE *dbi);

#endif /* KIV_CORE_CURSOR_ADJUST_H */
