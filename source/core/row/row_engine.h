/*
 * row_engine.h - the row floor of the core: the operations on a table's rows as a
 * whole. It stands on the value floor (values/values.h, column access of a
 * row object), the transaction floor (trans/trans.h, access checks) and the
 * item floor (item/item.h, rows in the item cache).
 *
 * Table steps. A table's rows live in one drawer per union member, a row
 * in each slot from 1 below the drawer's next slot (item zero's next) that
 * holds a live row as the transaction sees it. A row address (DB_ROWADDR)
 * names a table and a row id (member number in the top 8 bits, slot in
 * the low 56; row id 0 stands before the first row). Stepping goes through
 * the members in order, member 0 first, and through each member's slots in
 * ascending order; a reverse step visits the same rows the other way. Rows
 * are read ahead in batches, so a scan asks the file server once for up to
 * 51 slots.
 *
 * Callers hold the database handle (one thread at a time) and no item of
 * the table's drawers, and have checked that the transaction may read the
 * table (dbValidateTableRead): nothing here checks locks. Nothing here
 * changes stored data: a step fills the members' caches and moves the
 * caller's address; a count reads item zero. The item floor raises its
 * failures on the error handle given; the steps return them unchanged and
 * leave the address as it was.
 *
 * Row insertion (row_insert.cpp). create_row is the one way a row comes
 * into a table. It checks everything it can before it changes anything:
 * the row value, the table's row limit, not-null columns, unique keys and
 * the owner of every reference in which the table is the member. Only then
 * does it open a nested update mark ("create_row") and make the row, its
 * columns and large objects, its key entries and join entries; a failure
 * under the mark rolls the mark back, so the insert leaves no trace, and a
 * success frees the mark into the caller's transaction. Before-insert
 * triggers run before the mark: what they change stays with the enclosing
 * transaction. The caller holds an update transaction with the table's write
 * lock and a read lock of every owner table; defaults and automatic values
 * are resolved before the call. C++ only.
 */
#ifndef KIV_CORE_ROW_ENGINE_H
#define KIV_CORE_ROW_ENGINE_H

#include "core/db_structs.h"
#include "core/key_structs.h"
#include "kivtypes.h"

/* ---- table steps ---------------------------------------------------------- */

/* Moves addr to the next (KIV_FORWARD) or previous (KIV_REVERSE) live row
 * of its table. Row id 0 starts before the first row going forward (member
 * 0) and after the last going in reverse (the last member). sOKAY with
 * addr->rowId the row found; sNOTFOUND (unraised, addr unchanged) when no
 * row lies that way. eNOCURRTYPE raised "rec_search" for an address
 * without table; eINVROWIDVAL raised "rec_search" for a member number not
 * below the handle's member count; the item floor's codes (raised by it). */
KIV_NODISCARD KIV_RETCODE dbMoveToAdjacentRow(KIV_DB db, KIV_DIRECTION dir, DB_ROWADDR *addr, KIV_ERR hErr);

/* *total = the table's live rows summed over the union members (item
 * zero's total of the table drawer; a member whose drawer has no item zero
 * counts 0). The item floor's other codes, *total unwritten. */
KIV_NODISCARD KIV_RETCODE dbGetTableRowCount(KIV_DB db, SCH_TBL_INFO_C ti, uint64_t *total, KIV_ERR hErr);

/* ---- row insertion (row_insert.cpp) -------------------------------------- */

/* Inserts rv as a new row of ti in member dbi (the only member of the
 * handle that changes). slot 0 takes the drawer's next slot; another slot
 * asks for that one: a slot below the next one is used when it holds no
 * live row (a deleted row's slot is used again), else eDUPLICATE ("rowid is
 * already in use"); a slot at or beyond the next one needs canGrow, which
 * makes the next slot follow it (the slots skipped stay free), else
 * eINVROWIDVAL. When triggers are on, the before-insert triggers fire first
 * and a row-id primary key value they leave (vsOKAY) decides the slot.
 * btKeyInfo, btJoinInfo, btBlobInfo: the key currencies, reference
 * currencies and blob positions to use (normally the handle's). On success
 * *new_slot is the row's slot.
 *
 * Codes: eINVNULLARG without row value; eNOCOLUMNVALUE for an entry neither
 * vsOKAY nor vsNULL; eROWLIMIT ("rowCheckLimit") for a table other than
 * circular at its maximum row count; eNULLCOLUMNVALUE
 * ("rowValidateInsertCol") for a not-null column given NULL or not given
 * (a row-id primary key given NULL takes the row id; not given it is
 * sNOTFOUND); eDUPLICATE for a value a unique key holds; eREFINTEGRITY for
 * a referencing value whose owner does not exist; eNOTIMPLEMENTED for a
 * key of the NOVAL, MONO or VIRTUAL method; whatever a trigger answers; the
 * floors' codes. A circular table at its maximum drops its oldest row
 * (slot: next slot minus the maximum) through delete_row after the new row
 * is written. Everything but the before triggers' work is undone on
 * failure. */
KIV_NODISCARD KIV_RETCODE create_row(SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_SLOT slot, KIV_SLOT *new_slot,
                                     KIV_BOOL_T canGrow, B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, KIV_ERR hErr,
                                     DB_INSTANCE *dbi);

/* Fires ti's insert triggers of timing when (KIV_TRIG_BEFORE or
 * KIV_TRIG_AFTER) in the schema's order. Each trigger column read as new
 * is pointed at rv's own entry for its column (a before trigger may change
 * the values about to be inserted); a trigger with a column rv has no entry
 * for is not fired. Then db->trigFcn(db->trigSQL, the trigger's SQL number,
 * rv's tag); its first non-zero answer stops the firing and is returned
 * unraised. No hook installed: sOKAY. eINVNULLARG without row value. */
KIV_NODISCARD KIV_RETCODE rowFireInsertTrig(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_TRIG_TIMING when);

/* When ti's primary key uses the row-id method, *value is rv's entry for
 * the key's column. sNOTFOUND for a table without such a key or a row
 * value without that entry; eINVNULLARG without row value or out
 * argument. Nothing is raised. */
KIV_NODISCARD KIV_RETCODE getPrimaryKeyRowIdValue(SCH_TBL_INFO_C ti, KIV_ROW_VALUE rv, KIV_VALUE **value);

/* ---- row deletion (row_delete.cpp) ---------------------------------------
 * Deletes the live row at slot of ti in member dbi (cursor: the one the
 * deletion runs through, or NULL; allowCircDelete: a row of a circular
 * table may go, as when an insert drops the oldest row of a full one).
 * Inside a nested update mark ("delete_row"): a row that is not live is
 * eDELETED before any trigger fires; with triggers on, the before-delete
 * triggers fire with the row's values; then the checks (eCIRTABDELETE
 * "rowValidateDelete" for a circular table without allowCircDelete;
 * eHASMEMBERS for an owner with members through a RESTRICT or NOVAL
 * reference; the member table's write check for a CASCADE or SET NULL one;
 * eHASOWNER "rowValidateDelete" for a linked member row of a legacy
 * handle); the row's key entries are removed; the members of CASCADE
 * references are deleted (each by delete_row, through the handle's
 * currencies, so a circular member table refuses with eCIRTABDELETE) and
 * those of SET NULL ones rewritten with NULL referencing columns
 * (updateReferencingCols: a full update of each member, its update
 * triggers included, which unlinks it and moves the entries of keys over
 * those columns); the row's links to its owners and its blobs are removed
 * and the row item deleted; the after-delete triggers fire with the old
 * values. Any failure, a trigger's answer included, rolls the mark back:
 * the row and every member stay as they were. */
KIV_NODISCARD KIV_RETCODE delete_row(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, B_BT btKeyInfo,
                                     B_BT btJoinInfo, B_BT btBlobInfo, KIV_BOOL_T allowCircDelete, KIV_ERR hErr,
                                     DB_INSTANCE *dbi);

/* Whether the owner at slot of member dbi has a member through ri (its
 * first entry in the join index); the member table must be readable in the
 * transaction (the read check's code, raised). The join index's codes. */
KIV_NODISCARD KIV_RETCODE checkForMembers(KIV_SLOT slot, SCH_REF_INFO_C ri, KIV_BOOL_T *hasMembers, DB_INSTANCE *dbi,
                                          KIV_ERR hErr);

/* ---- row update (row_update.cpp, row_update_column.cpp) ------------------
 * Both updates check everything first (members that block the change,
 * unique keys, row-id primary keys, new owners, not-null columns) and only
 * then change anything, in a fixed order (members of the row's owned
 * references, key entries, links to owners, columns and blobs) inside a
 * nested update mark of their own ("update_row", "dbiUpdateColumn"): any
 * failure, a trigger's answer included, rolls the mark back and leaves the
 * row, its key entries, links and blobs and every member as they were.
 * A row that is not live is refused before anything else (no trigger
 * fires for it). The caller holds an update transaction with the table's
 * write lock and read locks of the owner tables; a member table rewritten
 * by SET NULL or CASCADE needs the write lock (checkWritePermission), one
 * whose members are counted the read lock.
 *
 * Owner side: when the value of a key that a reference of the table
 * refers to changes and the row has members through it, NOVAL and RESTRICT
 * refuse (eHASMEMBERS); SET NULL rewrites every member with NULL
 * referencing columns (each leaves the owner); CASCADE rewrites them with
 * the new key values when a referencing column is in a key of the member
 * table, and otherwise needs nothing (members read those columns through
 * their owner). Each member is rewritten by a full update_row, so its own
 * triggers, keys, links and cascades run in turn. A cascade that reaches a
 * row being updated by it or by a change that led to it (a row that is its
 * own member, owners in a cycle) is not updated again: its referencing
 * columns take the cascaded values in that update itself (in its row
 * value), and a CASCADE keeps it with its owner; a change that sets those
 * columns itself keeps its own values. Values that would change a key that
 * references refer to (the cascade could not end) are refused with
 * eREFINTEGRITY ("mergeCascadeBack") and change nothing.
 *
 * Member side: a reference whose referencing columns change links the row
 * to the owner they name (eREFINTEGRITY when it does not exist; no owner
 * when they are all NULL); one whose sort columns change moves the row
 * within its owner's members. */

/* Replaces the row at slot of ti in member dbi by rv, which carries the
 * whole new row: callers fill the columns they do not change from the
 * current row; an entry neither vsOKAY nor vsNULL leaves its column. kc: a
 * key currency the caller scans with (used for its own key), or NULL;
 * ri_mem_ignore: a reference of ti in which the row keeps its owner
 * untouched (its referencing columns are not looked up), or NULL. cursor
 * (may be NULL) names the blob positions used. With triggers on, the
 * before-update triggers fire after the liveness check with the current
 * row and rv (they may change rv), the after-update triggers once the
 * columns are stored, both with the row's values before the update as
 * their old values (rowFireUpdateTrig). A large-object entry vsNULL deletes
 * the blob, vsOKAY replaces it (dbiReplaceBlob).
 *
 * Codes: eINVNULLARG without row value; eDELETED ("update_row") for a row
 * that is not live; eHASMEMBERS; eDUPLICATE for a unique key value another
 * row holds; eSQL_UPDROWIDPK ("rowValidateUpdateIndex") for a changed
 * row-id primary key; eREFINTEGRITY; eNOCOLUMNVALUE ("rowValidateUpdateCol")
 * for a not-null column without a value; eNOTIMPLEMENTED for a key of the
 * NOVAL, MONO or VIRTUAL method; eSYS_ERROR for an unknown key method;
 * sNOTFOUND for a row value
 * without an entry for an active column; whatever a trigger answers or a
 * member's update returns; the lock checks' and the floors' codes. */
KIV_NODISCARD KIV_RETCODE update_row(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv,
                                     KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo,
                                     SCH_REF_INFO_C ri_mem_ignore, KIV_ERR hErr, DB_INSTANCE *dbi);

/* Sets column ci of the row at slot (of ci's table, member dbi) to value;
 * *changed tells whether it differed from the stored value
 * (hasColumnValueChanged). An unchanged value changes and writes nothing.
 * Only the keys containing the column and the references in which it is a
 * referencing or sort column are checked and maintained; no trigger of
 * the row fires (members that a cascade rewrites are updated whole, by
 * update_row, with their own triggers). A column whose change rewrites
 * members (a CASCADE that writes them, SET NULL) is changed by update_row
 * over the row's other values, still without the row's triggers, so that
 * a cascade coming back to the row can take its values with it.
 * kc, cursor and the trees as for update_row.
 *
 * Codes: eINVNULLARG without column, value or changed; eDELETED
 * ("dbiUpdateColumn") for a row that is not live; eHASMEMBERS; eDUPLICATE;
 * eNOTIMPLEMENTED for a column of an R-tree key (updated only with the
 * whole row) and of NOVAL, MONO and VIRTUAL keys; eSQL_UPDROWIDPK
 * ("rowValidateUpdateIndex");
 * eREFINTEGRITY ("colFindReferencedRow") for an owner that does not exist;
 * eNULLCOLUMNVALUE ("colValidateUpdateCol") for NULL into a not-null
 * column; eSYS_ERROR for an unknown key method; the members' updates', the
 * lock checks' and the floors' codes. A failure leaves everything as it
 * was (*changed is written before the checks run). */
KIV_NODISCARD KIV_RETCODE dbiUpdateColumn(DB_INSTANCE *dbi, CURSOR_HEAD *cursor, SCH_COL_INFO_C ci, KIV_SLOT slot,
                                          const KIV_VALUE *value, KIV_BOOL_T *changed, KEY_CURR *kc, B_BT btKeyInfo,
                                          B_BT btJoinInfo, B_BT btBlobInfo, KIV_ERR hErr);

/* update_row of the row struct at buff (the table's row layout with the
 * handle's bytes per UTF-8 character, rv_assign_user_struct) through a row
 * value made in the calling thread's tag and destroyed after; no ignored
 * reference. A failure building the value is raised
 * "cursorUpdateRowFromBuff"; update_row's codes. */
KIV_NODISCARD KIV_RETCODE cursorUpdateRowFromBuff(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot,
                                                  const void *buff, KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo,
                                                  B_BT btBlobInfo, KIV_ERR hErr, DB_INSTANCE *dbi);

/* Rewrites one member row of reference ri (table ti, slot member): rv (a
 * row value of ti, refilled here) takes the row's values with the numCols
 * referencing columns replaced by colVals (rv_update), then update_row
 * runs on the member through the handle's trees, without cursor or key
 * currency. With setNull 0 the member keeps its owner through ri (ri is
 * the ignored reference); with setNull 1 its NULL referencing columns
 * unlink it. eDELETED ("updateReferencingCols") for a member that is not
 * live; rv_update's codes (raised); update_row's codes. */
KIV_NODISCARD KIV_RETCODE updateReferencingCols(SCH_REF_INFO_C ri, SCH_TBL_INFO_C ti, KIV_SLOT member, KIV_ROW_VALUE rv,
                                                const KIV_COLUMN_VALUE *colVals, uint16_t numCols, KIV_BOOL_T setNull,
                                                DB_INSTANCE *dbi, KIV_ERR hErr);

/* *changed = column ci of mod's held row differs from mod's row-value
 * entry (hasColumnValueChanged). eINVNULLARG without row value or row;
 * sNOTFOUND for a row value without the entry; row_get_column's codes.
 * Nothing is raised. */
KIV_NODISCARD KIV_RETCODE hasRowColumnChanged(SCH_COL_INFO_C ci, const ROW_MOD_INFO *mod, KIV_BOOL_T *changed);
/* Whether newValue differs from oldValue as values of column ci: always
 * for a large object (its content is not compared), else by the column
 * type's compare (NULL equals NULL only). */
KIV_BOOL_T hasColumnValueChanged(SCH_COL_INFO_C ci, const KIV_VALUE *oldValue, const KIV_VALUE *newValue);

/* Fires ti's update triggers of timing when in schema order with oldRow's
 * values as their old values and newRv's entries as their new ones (see
 * row/row_triggers.h: a trigger listing update columns fires only when one
 * of them changes; one whose columns the table or newRv lacks does not
 * fire). The hook gets newRv's tag; its first non-zero answer stops the
 * firing and is returned unraised. eNOMEMORY and row_get_column's codes.
 * No hook installed: sOKAY. */
KIV_NODISCARD KIV_RETCODE rowFireUpdateTrig(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *oldRow, KIV_ROW_VALUE newRv,
                                            KIV_TRIG_TIMING when);

/* Fires ti's delete triggers of timing when in schema order, every trigger
 * column reading a copy of oldRow's value in a tag made for the call (see
 * row/row_triggers.h). The hook gets that tag; its first non-zero answer
 * stops the firing and is returned unraised. eINVNULLARG without row;
 * eNOMEMORY and row_get_column's codes. No hook installed: sOKAY. */
KIV_NODISCARD KIV_RETCODE rowFireDeleteTrig(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *oldRow, KIV_TRIG_TIMING when);

/* ---- disconnecting and deleting (row_disconnect_delete.cpp) ---------------
 * Deletes the live row rowId (union member in the top 8 bits, slot in the
 * low 56) of ti after cutting every link it takes part in, with no
 * referential action and no trigger: every member it owns (through any
 * reference, whatever its on-delete action) is unlinked and stays, its
 * referencing columns then reading NULL and its entries in keys over them
 * moved to that value; the row leaves the member list of each of its
 * owners; its key entries, its blobs (through cursor's blob positions; cursor
 * may be NULL) and the row item go. Runs through the handle's key, reference
 * and blob trees in a nested update mark ("dbDisconnectAndDelete") that a
 * failure rolls back, so the row, its members and every entry stay as they
 * were. Once the deletion stands, the handle's set cursors over the row's
 * sets hear of it: one on a reference the table owns whose owner is the row
 * becomes CURSOR_STATUS_SET_GONE (setOwnerGoneFcn), one standing on the row
 * as a member becomes CURSOR_STATUS_UNLINKED; the handle's reference
 * currencies let go of the row (owner, or member) the same way.
 *
 * The caller holds an update transaction with ti's write lock; the row's
 * owner tables (where it has an owner) and the member tables of every
 * reference ti owns must be write-locked too, else the access check's code
 * (eNOTLOCKED, eNOSTARTUPDATE, raised "checkWritePermission") before
 * anything changes. hErr NULL: the handle's.
 *
 * Codes, in the order checked: eINVROWIDVAL ("dbDisconnectAndDelete") for
 * a member number not below the handle's member count or slot 0; eDELETED
 * ("dbDisconnectAndDelete") for a row not live; eCIRTABDELETE
 * ("disdel_validateWithRec") for a circular table; the access checks; the
 * floors' codes. */
KIV_NODISCARD KIV_RETCODE dbDisconnectAndDelete(KIV_DB db, CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId,
                                                KIV_ERR hErr);

/* The visitor of the handle's cursor list (b_llIterate over db->llCursors)
 * that tells set cursors their owner is gone. cursor: a CURSOR_HEAD; ctx: a
 * JOIN_CURR whose ri and owner name the reference and the deleted owner's
 * row id. A cursor of CURSOR_TYPE_SET_SCAN over that reference whose
 * JOIN_CURR context has that owner (same union member and slot) loses its
 * current row and its owner (member and owner 0) and becomes
 * CURSOR_STATUS_SET_GONE; every other cursor is left alone. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE setOwnerGoneFcn(void *cursor, void *ctx);

#endif /* KIV_CORE_ROW_ENGINE_H */
