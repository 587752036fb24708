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
 * leave the address as it was. C++ only.
 */
#ifndef KIV_CORE_ROW_ENGINE_H
#define KIV_CORE_ROW_ENGINE_H

#include "db_structs.h"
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

#endif /* KIV_CORE_ROW_ENGINE_H */
