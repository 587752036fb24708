// cursor_tables.cpp - the operation tables of the cursor kinds, the invalid
// handlers that stand in every slot a kind does not provide, and the two
// sentinel cursors.
//
// A table names one function per slot, in slot order. A slot whose kind
// function is not built yet holds that slot's invalid handler; its comment
// names the function that will take the slot. A slot the kind leaves empty
// on purpose holds the invalid handler without comment (free and close:
// the empty functions).
#include "cursor/cursor.h"
#include "kiv_assert.h"

namespace {

// Every invalid handler: the operation is not one the kind offers.
KIV_RETCODE refuse(const KIV_CURSOR_S *cursor) {
    // The invalid handlers have no null check of their own beyond this one. A slot is reached
    // through a cursor's own table, so a null pointer here means a handler was called directly.
    KIV_ASSERT(cursor != nullptr);
    // The code returned here goes back unchanged through the handler and the slot. The cursor is
    // taken as const, so the same path serves the two read-only sentinels, whose tables lead here
    // as well.
    return cursorSetErrorStatus(cursor, eINVCURSOROP, nullptr);
}

} // namespace

// One function serves the first, last, next and previous slots, because all four take just the
// cursor. On purpose, by the convention at the top of the file, it stands in those slots of
// invalidFcns and cursorVirtualSingletonFcns; elsewhere the comment beside the slot names the move
// that belongs there.
KIV_RETCODE cursorMoveInvalid(KIV_CURSOR cursor) { return refuse(cursor); }

// Needs its own function because a slot's pointer type includes the parameters, and this slot also
// takes a row id. The id is not looked at, so a valid and an invalid one get the same refusal. The
// virtual, R-tree, nearest-neighbour, virtual singleton and status tables leave this slot empty on
// purpose.
KIV_RETCODE cursorMoveToRowIdInvalid(KIV_CURSOR cursor, KIV_ROWID_T) { return refuse(cursor); }

// The step behind the key moves receives a schema key record and a search value rather than a key
// id and a buffer; both are ignored. Left empty on purpose for the nearest-neighbour and status
// kinds, while both virtual kinds name a function for it.
KIV_RETCODE cursorMoveToKeyInvalid(KIV_CURSOR cursor, SCH_KEY_INFO_C, KIV_SEARCH_VAL) { return refuse(cursor); }

// The other cursor is const and is not examined: the refusal is raised on the cursor to be moved,
// not on the one whose position was wanted. Both R-tree kinds and the status kind leave this slot
// empty on purpose.
KIV_RETCODE cursorMoveToPositionInvalid(KIV_CURSOR cursor, const KIV_CURSOR_S *) { return refuse(cursor); }

// Writes nothing through the result pointer, so a caller that ignores the return code would read
// whatever was there before. The plain R-tree search names a comparison for this slot although it
// offers no move to a position; the nearest-neighbour and status kinds offer neither.
KIV_RETCODE cursorComparePositionInvalid(KIV_CURSOR cursor, const KIV_CURSOR_S *, KIV_CURSOR_COMPARE *) {
    return refuse(cursor);
}

// The count is left unwritten, not set to zero, so a refusal cannot be mistaken for an empty
// cursor if the return code is checked. Only invalidFcns holds this handler on purpose; each of
// the other tables names a count function.
KIV_RETCODE cursorGetCountInvalid(KIV_CURSOR cursor, uint64_t *) { return refuse(cursor); }

// Takes the schema's reference record, where the member count slot takes a reference id. The
// virtual, virtual singleton and status kinds leave it empty on purpose; the remaining row cursors
// name a function for it.
KIV_RETCODE cursorDisconnectInvalid(KIV_CURSOR cursor, SCH_REF_INFO_C) { return refuse(cursor); }

// A cursor using invalidFcns has no table to name, and this refusal says so by code; the id behind
// the pointer is not changed. Every other table names a function for the slot, even the one for
// bulk insert statuses.
KIV_RETCODE cursorGetTableIdInvalid(KIV_CURSOR cursor, KIV_TABLE_ID *) { return refuse(cursor); }

// Neither the buffer nor the returned length is written. A caller that asks for the size first
// must therefore check the code before using the length to allocate.
KIV_RETCODE cursorReadRowInvalid(KIV_CURSOR cursor, void *, size_t, size_t *) { return refuse(cursor); }

// The array elements stay as the caller set them, including any part the caller filled in as a
// request. Besides invalidFcns, the status table leaves this slot empty on purpose: it names a
// read of the row as a buffer but none as values.
KIV_RETCODE cursorReadRowValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_VALUE *, uint32_t) { return refuse(cursor); }

// For virtual tables this slot is empty on purpose while the value form below names a function. So
// a virtual table's column is meant to be read through a KIV_VALUE, not into a raw buffer.
KIV_RETCODE cursorReadColumnInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, void *, size_t, size_t *) {
    return refuse(cursor);
}

// The reverse of the raw column read: both virtual kinds name a function here, and the status kind
// leaves the slot empty on purpose. The KIV_VALUE is not initialised on refusal, so it must not be
// read or released as if it had been filled.
KIV_RETCODE cursorReadColumnIntoValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, size_t, KIV_VALUE *) {
    return refuse(cursor);
}

// The refusal covers the call as a whole: no element of the array is visited, so no per-column
// result can be expected in it. Both virtual kinds and the status kind leave the slot empty on
// purpose, so reading several columns at once is planned only for the table-backed kinds.
KIV_RETCODE cursorReadColumnsIntoValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *, uint32_t) {
    return refuse(cursor);
}

// The text buffer is not even given a terminating zero, so it must not be treated as a string
// after a refusal. Its parameters match those of the raw column read except for char instead of
// void, which is enough to need a separate function.
KIV_RETCODE cursorReadColumnIntoStringInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, char *, size_t, size_t *) {
    return refuse(cursor);
}

// Takes the resolved key record, unlike the value form below, which takes the key id. The virtual
// kinds leave it empty on purpose; the status kind names a function, although it has no move to a
// key.
KIV_RETCODE cursorReadKeyInvalid(KIV_CURSOR cursor, SCH_KEY_INFO_C, void *, size_t, size_t *) { return refuse(cursor); }

// The key id is not looked up before the refusal, so an unknown key also gives eINVCURSOROP rather
// than an error about the key. Both virtual kinds and the status kind leave this slot empty on
// purpose.
KIV_RETCODE cursorReadKeyIntoValueInvalid(KIV_CURSOR cursor, KIV_KEY_ID, KIV_COLUMN_VALUE *, uint32_t) {
    return refuse(cursor);
}

// The new value is not read, so a null or short buffer makes no difference to the result. The four
// update slots behave alike across the tables: invalidFcns and the status kind leave them empty on
// purpose, and the other kinds name an update function, virtual tables included.
KIV_RETCODE cursorUpdateColumnInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, const void *, size_t) { return refuse(cursor); }

// Kept apart from the raw form not only for its type: the key cursors name a key-specific function
// here, but the general table function in the raw column slot. The two slots therefore cannot be
// merged when they are filled.
KIV_RETCODE cursorUpdateColumnByValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, const KIV_VALUE *) {
    return refuse(cursor);
}

// Refuses before any element is visited, so no part of the set is applied. That keeps a refusal
// equal to no change at all, which a caller in an update transaction can rely on.
KIV_RETCODE cursorUpdateColumnsByValueInvalid(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *, uint32_t) {
    return refuse(cursor);
}

// The row image is not inspected and nothing is written to the table. A caller that prepared a
// whole row keeps it unchanged and can use it with another cursor.
KIV_RETCODE cursorUpdateRowInvalid(KIV_CURSOR cursor, const void *, size_t) { return refuse(cursor); }

// The second cursor is the target of the copy and is left as it came in, so after a refusal it
// must not be taken for a clone. Of the row kinds, only the virtual singleton leaves this slot
// empty on purpose; the virtual table cursor names the same clone function as the row-id scan.
KIV_RETCODE cursorCloneInvalid(KIV_CURSOR cursor, KIV_BOOL_T, KIV_CURSOR) { return refuse(cursor); }

// Stands in invalidFcns, both virtual tables and the status table. The other nine tables point to
// tableGetMemberCount instead, so this slot already works for them. The count is not written on
// refusal.
KIV_RETCODE cursorGetMemberCountInvalid(KIV_CURSOR cursor, KIV_REF_ID, uint64_t *) { return refuse(cursor); }

// The split is the same as for the member count: invalidFcns, the two virtual tables and the
// status table refuse, and the other nine use tableGetRowId. Those four kinds have no row id to
// give, so a caller must not assume that every cursor can be saved and found again by row id.
KIV_RETCODE cursorGetRowIdInvalid(KIV_CURSOR cursor, KIV_ROWID_T *) { return refuse(cursor); }

// This handler stands in the row status slot of all thirteen tables. Only the status kind names a
// function to replace it; for the rest the refusal is the intended answer.
KIV_RETCODE cursorGetRowStatInvalid(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *) { return refuse(cursor); }

// Accepts where the other handlers refuse: invalidFcns and the status table use it, because
// neither stands for a table whose locks could be compared with the one asked for. Returning an
// error here would stop an operation on a lock question before its own slot could answer. The
// requested lock is ignored.
KIV_RETCODE cursorCheckLockingEmpty(KIV_CURSOR cursor, KIV_LOCK_STATUS) {
    KIV_ASSERT(cursor != nullptr);
    return sOKAY;
}

// The slot returns void, so there is no code through which a refusal could be reported; doing
// nothing is the only neutral answer. For invalidFcns and the row-id scan this is intended, and
// the other tables name a function. It releases nothing, which also suits the sentinels, since
// they are static records and not allocations.
void cursorFreeEmpty(KIV_CURSOR cursor) { KIV_ASSERT(cursor != nullptr); }

// Does nothing, and may therefore be called more than once on the same cursor. The key, row-id
// key, key range, row-id range and status tables name a close function; the others leave the slot
// empty on purpose. Note that some kinds, such as the R-tree ones, name a free function but no
// close function.
void cursorCloseEmpty(KIV_CURSOR cursor) { KIV_ASSERT(cursor != nullptr); }

// Allocated cursors and the two sentinels.
const KIV_CURSOR_FUNCTION_TABLE_S invalidFcns = {
    .first = cursorMoveInvalid,
    .last = cursorMoveInvalid,
    .next = cursorMoveInvalid,
    .previous = cursorMoveInvalid,
    .moveToRowId = cursorMoveToRowIdInvalid,
    .moveToKey = cursorMoveToKeyInvalid,
    .moveToPosition = cursorMoveToPositionInvalid,
    .compare = cursorComparePositionInvalid,
    .count = cursorGetCountInvalid,
    .disconnect = cursorDisconnectInvalid,
    .getTableId = cursorGetTableIdInvalid,
    .checkLocking = cursorCheckLockingEmpty,
    .readRow = cursorReadRowInvalid,
    .readRowValue = cursorReadRowValueInvalid,
    .readCol = cursorReadColumnInvalid,
    .readColValue = cursorReadColumnIntoValueInvalid,
    .readColsValue = cursorReadColumnsIntoValueInvalid,
    .readColString = cursorReadColumnIntoStringInvalid,
    .readKey = cursorReadKeyInvalid,
    .readKeyValue = cursorReadKeyIntoValueInvalid,
    .updateCol = cursorUpdateColumnInvalid,
    .updateColByValue = cursorUpdateColumnByValueInvalid,
    .updateColsByValue = cursorUpdateColumnsByValueInvalid,
    .updateRow = cursorUpdateRowInvalid,
    .clone = cursorCloneInvalid,
    .getMemberCount = cursorGetMemberCountInvalid,
    .free = cursorFreeEmpty,
    .close = cursorCloseEmpty,
    .getRowId = cursorGetRowIdInvalid,
    .getRowStat = cursorGetRowStatInvalid,
};

// A table's rows in row-id order.
const KIV_CURSOR_FUNCTION_TABLE_S standardCursorFcns = {
    .first = cursorMoveInvalid,                    // recCursorFirst
    .last = cursorMoveInvalid,                     // recCursorLast
    .next = cursorMoveInvalid,                     // recCursorNext
    .previous = cursorMoveInvalid,                 // recCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // recCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // recCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // recCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // recCursorComparePosition
    .count = cursorGetCountInvalid,                // recCursorGetCount
    .disconnect = cursorDisconnectInvalid,         // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // cursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // cursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // cursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // cursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // rowScanCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty,
    .close = cursorCloseEmpty,
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// The rows of a virtual table.
const KIV_CURSOR_FUNCTION_TABLE_S virtualCursorFcns = {
    .first = cursorMoveInvalid,    // vtCursorFirst
    .last = cursorMoveInvalid,     // vtCursorLast
    .next = cursorMoveInvalid,     // vtCursorNext
    .previous = cursorMoveInvalid, // vtCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,
    .moveToKey = cursorMoveToKeyInvalid,           // vtCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // vtCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // vtCursorComparePosition
    .count = cursorGetCountInvalid,                // vtCursorGetCount
    .disconnect = cursorDisconnectInvalid,
    .getTableId = cursorGetTableIdInvalid, // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,           // vtCursorReadRow
    .readRowValue = cursorReadRowValueInvalid, // vtCursorReadRowIntoValues
    .readCol = cursorReadColumnInvalid,
    .readColValue = cursorReadColumnIntoValueInvalid, // vtCursorReadColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,
    .readColString = cursorReadColumnIntoStringInvalid,
    .readKey = cursorReadKeyInvalid,
    .readKeyValue = cursorReadKeyIntoValueInvalid,
    .updateCol = cursorUpdateColumnInvalid,                 // vtCursorUpdateColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // vtCursorUpdateColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // vtCursorUpdateColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // vtCursorUpdateRow
    .clone = cursorCloneInvalid,                            // rowScanCursorClone
    .getMemberCount = cursorGetMemberCountInvalid,
    .free = cursorFreeEmpty, // vtCursorFree
    .close = cursorCloseEmpty,
    .getRowId = cursorGetRowIdInvalid,
    .getRowStat = cursorGetRowStatInvalid,
};

// Rows in the order of a key.
const KIV_CURSOR_FUNCTION_TABLE_S keyCursorFcns = {
    .first = cursorMoveInvalid,                    // keyCursorFirst
    .last = cursorMoveInvalid,                     // keyCursorLast
    .next = cursorMoveInvalid,                     // keyCursorNext
    .previous = cursorMoveInvalid,                 // keyCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // keyCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // keyCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // keyCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // keyCursorComparePosition
    .count = cursorGetCountInvalid,                // recCursorGetCount
    .disconnect = cursorDisconnectInvalid,         // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // keyCursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // keyCursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // keyCursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // keyCursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // keyCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty,   // keyCursorFree
    .close = cursorCloseEmpty, // keyCursorClose
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// Rows in the order of a row-id key.
const KIV_CURSOR_FUNCTION_TABLE_S rowIdKeyCursorFcns = {
    .first = cursorMoveInvalid,                    // recCursorFirst
    .last = cursorMoveInvalid,                     // recCursorLast
    .next = cursorMoveInvalid,                     // recCursorNext
    .previous = cursorMoveInvalid,                 // recCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // keyCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // keyCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // keyCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // keyCursorComparePosition
    .count = cursorGetCountInvalid,                // recCursorGetCount
    .disconnect = cursorDisconnectInvalid,         // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // keyCursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // keyCursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // keyCursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // keyCursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // keyCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty,   // keyCursorFree
    .close = cursorCloseEmpty, // keyCursorClose
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// Rows of a key between two bounds.
const KIV_CURSOR_FUNCTION_TABLE_S keyRangeCursorFcns = {
    .first = cursorMoveInvalid,                    // keyCursorFirst
    .last = cursorMoveInvalid,                     // keyCursorLast
    .next = cursorMoveInvalid,                     // keyCursorNext
    .previous = cursorMoveInvalid,                 // keyCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // keyCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // keyRangeCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // keyCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // keyCursorComparePosition
    .count = cursorGetCountInvalid,                // keyRangeCursorCount
    .disconnect = cursorDisconnectInvalid,         // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // keyCursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // keyCursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // keyCursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // keyCursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // keyCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty,   // keyCursorFree
    .close = cursorCloseEmpty, // keyCursorClose
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// An R-tree window search.
const KIV_CURSOR_FUNCTION_TABLE_S rtreeCursorFcns = {
    .first = cursorMoveInvalid,    // rtreeCursorFirst
    .last = cursorMoveInvalid,     // rtreeCursorLast
    .next = cursorMoveInvalid,     // rtreeCursorNext
    .previous = cursorMoveInvalid, // rtreeCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,
    .moveToKey = cursorMoveToKeyInvalid, // rtreeCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid,
    .compare = cursorComparePositionInvalid, // rtreeCursorComparePosition
    .count = cursorGetCountInvalid,          // recCursorGetCount
    .disconnect = cursorDisconnectInvalid,   // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,   // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // cursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // rtreeCursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // rtreeCursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // rtreeCursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // rtreeCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty, // rtreeCursorFree
    .close = cursorCloseEmpty,
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// An R-tree nearest-neighbour search.
const KIV_CURSOR_FUNCTION_TABLE_S rtreeKNNCursorFcns = {
    .first = cursorMoveInvalid,    // rtreeKNNCursorFirst
    .last = cursorMoveInvalid,     // rtreeKNNCursorLast
    .next = cursorMoveInvalid,     // rtreeKNNCursorNext
    .previous = cursorMoveInvalid, // rtreeKNNCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,
    .moveToKey = cursorMoveToKeyInvalid,
    .moveToPosition = cursorMoveToPositionInvalid,
    .compare = cursorComparePositionInvalid,
    .count = cursorGetCountInvalid,        // rtreeKNNCursorGetCount
    .disconnect = cursorDisconnectInvalid, // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid, // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // cursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // cursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // cursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // cursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // rtreeCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty, // rtreeCursorFree
    .close = cursorCloseEmpty,
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// The member rows of one owner row.
const KIV_CURSOR_FUNCTION_TABLE_S refCursorFcns = {
    .first = cursorMoveInvalid,                    // setCursorFirst
    .last = cursorMoveInvalid,                     // setCursorLast
    .next = cursorMoveInvalid,                     // setCursorNext
    .previous = cursorMoveInvalid,                 // setCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // setCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // setCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // setCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // setCursorComparePosition
    .count = cursorGetCountInvalid,                // setCursorGetCount
    .disconnect = cursorDisconnectInvalid,         // setCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // setCursorGetTableId
    .checkLocking = setCursorCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // cursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // cursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // cursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // cursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // refCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty, // refCursorFree
    .close = cursorCloseEmpty,
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// Exactly one row.
const KIV_CURSOR_FUNCTION_TABLE_S cursorSingletonFcns = {
    .first = cursorMoveInvalid,                    // singletonCursorFirstLast
    .last = cursorMoveInvalid,                     // singletonCursorFirstLast
    .next = cursorMoveInvalid,                     // singletonCursorNext
    .previous = cursorMoveInvalid,                 // singletonCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // singletonCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // singletonCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // recCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // singletonCursorComparePosition
    .count = cursorGetCountInvalid,                // singletonCursorGetCount
    .disconnect = cursorDisconnectInvalid,         // recCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // cursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // cursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // cursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // cursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // singletonCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty, // singletonCursorFree
    .close = cursorCloseEmpty,
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// One row of a virtual table.
const KIV_CURSOR_FUNCTION_TABLE_S cursorVirtualSingletonFcns = {
    .first = cursorMoveInvalid,
    .last = cursorMoveInvalid,
    .next = cursorMoveInvalid,
    .previous = cursorMoveInvalid,
    .moveToRowId = cursorMoveToRowIdInvalid,
    .moveToKey = cursorMoveToKeyInvalid,           // vtCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // vtCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // vtCursorComparePosition
    .count = cursorGetCountInvalid,                // singletonCursorGetCount
    .disconnect = cursorDisconnectInvalid,
    .getTableId = cursorGetTableIdInvalid, // recCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,           // vtCursorReadRow
    .readRowValue = cursorReadRowValueInvalid, // vtCursorReadRowIntoValues
    .readCol = cursorReadColumnInvalid,
    .readColValue = cursorReadColumnIntoValueInvalid, // vtCursorReadColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,
    .readColString = cursorReadColumnIntoStringInvalid,
    .readKey = cursorReadKeyInvalid,
    .readKeyValue = cursorReadKeyIntoValueInvalid,
    .updateCol = cursorUpdateColumnInvalid,                 // vtCursorUpdateColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // vtCursorUpdateColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // vtCursorUpdateColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // vtCursorUpdateRow
    .clone = cursorCloneInvalid,
    .getMemberCount = cursorGetMemberCountInvalid,
    .free = cursorFreeEmpty, // vtCursorFree
    .close = cursorCloseEmpty,
    .getRowId = cursorGetRowIdInvalid,
    .getRowStat = cursorGetRowStatInvalid,
};

// The rows whose row ids lie between two row ids.
const KIV_CURSOR_FUNCTION_TABLE_S recRangeCursorFcns = {
    .first = cursorMoveInvalid,                    // recRangeCursorFirst
    .last = cursorMoveInvalid,                     // recRangeCursorLast
    .next = cursorMoveInvalid,                     // recRangeCursorNext
    .previous = cursorMoveInvalid,                 // recRangeCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,       // recRangeCursorMoveToRowId
    .moveToKey = cursorMoveToKeyInvalid,           // recRangeCursorMoveToKey
    .moveToPosition = cursorMoveToPositionInvalid, // recRangeCursorMoveToPosition
    .compare = cursorComparePositionInvalid,       // recRangeCursorComparePosition
    .count = cursorGetCountInvalid,                // recRangeCursorGetCount
    .disconnect = cursorDisconnectInvalid,         // recRangeCursorDisconnect
    .getTableId = cursorGetTableIdInvalid,         // recRangeCursorGetTableId
    .checkLocking = cursorTableCheckLocking,
    .readRow = cursorReadRowInvalid,                        // cursorReadTableRow
    .readRowValue = cursorReadRowValueInvalid,              // cursorReadTableRowValue
    .readCol = cursorReadColumnInvalid,                     // cursorReadTableColumn
    .readColValue = cursorReadColumnIntoValueInvalid,       // cursorReadTableColumnIntoValue
    .readColsValue = cursorReadColumnsIntoValueInvalid,     // cursorReadTableColumnsIntoValue
    .readColString = cursorReadColumnIntoStringInvalid,     // cursorReadTableColumnIntoString
    .readKey = cursorReadKeyInvalid,                        // cursorReadTableKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,          // cursorReadTableKeyIntoValue
    .updateCol = cursorUpdateColumnInvalid,                 // cursorUpdateTableColumn
    .updateColByValue = cursorUpdateColumnByValueInvalid,   // cursorUpdateTableColumnByValue
    .updateColsByValue = cursorUpdateColumnsByValueInvalid, // cursorUpdateTableColumnsByValue
    .updateRow = cursorUpdateRowInvalid,                    // cursorUpdateTableRow
    .clone = cursorCloneInvalid,                            // rowRangeCursorClone
    .getMemberCount = tableGetMemberCount,
    .free = cursorFreeEmpty,   // rowRangeCursorFree
    .close = cursorCloseEmpty, // rowRangeCursorClose
    .getRowId = tableGetRowId,
    .getRowStat = cursorGetRowStatInvalid,
};

// The result statuses of a bulk insert.
const KIV_CURSOR_FUNCTION_TABLE_S statusCursorFcns = {
    .first = cursorMoveInvalid,    // statusCursorFirst
    .last = cursorMoveInvalid,     // statusCursorLast
    .next = cursorMoveInvalid,     // statusCursorNext
    .previous = cursorMoveInvalid, // statusCursorPrevious
    .moveToRowId = cursorMoveToRowIdInvalid,
    .moveToKey = cursorMoveToKeyInvalid,
    .moveToPosition = cursorMoveToPositionInvalid,
    .compare = cursorComparePositionInvalid,
    .count = cursorGetCountInvalid, // statusCursorGetCount
    .disconnect = cursorDisconnectInvalid,
    .getTableId = cursorGetTableIdInvalid, // statusCursorGetTableId
    .checkLocking = cursorCheckLockingEmpty,
    .readRow = cursorReadRowInvalid, // cursorReadStatusRow
    .readRowValue = cursorReadRowValueInvalid,
    .readCol = cursorReadColumnInvalid, // cursorReadStatusColumn
    .readColValue = cursorReadColumnIntoValueInvalid,
    .readColsValue = cursorReadColumnsIntoValueInvalid,
    .readColString = cursorReadColumnIntoStringInvalid, // cursorReadStatusColumnIntoString
    .readKey = cursorReadKeyInvalid,                    // cursorReadStatusKey
    .readKeyValue = cursorReadKeyIntoValueInvalid,
    .updateCol = cursorUpdateColumnInvalid,
    .updateColByValue = cursorUpdateColumnByValueInvalid,
    .updateColsByValue = cursorUpdateColumnsByValueInvalid,
    .updateRow = cursorUpdateRowInvalid,
    .clone = cursorCloneInvalid, // statusCursorClone
    .getMemberCount = cursorGetMemberCountInvalid,
    .free = cursorFreeEmpty,   // statusCursorFree
    .close = cursorCloseEmpty, // statusCursorClose
    .getRowId = cursorGetRowIdInvalid,
    .getRowStat = cursorGetRowStatInvalid, // statusCursorGetRowStat
};

// Tells whether a table can be dispatched through without testing each slot at the call. The
// tables use designated initialisers, and a member left out of such a list is silently set to
// null; this check finds that. It does not tell a real function from an invalid handler:
// invalidFcns, which offers no operation, counts as complete.
bool cursorFunctionTableComplete(const KIV_CURSOR_FUNCTION_TABLE_S *f) {
    // A cursor without a table is reported as incomplete rather than read through, so the caller
    // needs no null test of its own.
    if (f == nullptr) return false;
    // Tests thirty slots, one for each entry the tables above set. A slot added to the struct must
    // be added here too, or a table that forgets it still passes. The chain stops at the first
    // null, and the result does not say which slot was missing.
    return f->first && f->last && f->next && f->previous && f->moveToRowId && f->moveToKey && f->moveToPosition &&
           f->compare && f->count && f->disconnect && f->getTableId && f->checkLocking && f->readRow &&
           f->readRowValue && f->readCol && f->readColValue && f->readColsValue && f->readColString && f->readKey &&
           f->readKeyValue && f->updateCol && f->updateColByValue && f->updateColsByValue && f->updateRow && f->clone &&
           f->getMemberCount && f->free && f->close && f->getRowId && f->getRowStat;
}

// ---- the sentinels --------------------------------------------------------------

namespace {

// Constant (read-only) records: every path that would change a cursor
// refuses them, so a write through the pointer handed out is a bug.
const KIV_CURSOR_S beforeFirstCursor = {
    .magic = KIV_CURSOR_MAGIC,
    .type = CURSOR_TYPE_BEFORE_FIRST,
    .status = CURSOR_STATUS_BEFORE_FIRST,
    .order = KIV_FORWARD,
    .db = nullptr,
    .tag = nullptr,
    .rowtag = nullptr,
    .fcns = &invalidFcns,
    .curr_row = 0,
    .ti = nullptr,
    .ctx = nullptr,
    .cvp = nullptr,
    .vtCtx = nullptr,
};
// Differs from the other sentinel in type and status, and those two must stay in step:
// cursorIsSentinel looks at the type alone. It belongs to no database, so db is null and code that
// reaches for cursor->db must rule out sentinels first. Sharing invalidFcns means that moves and
// reads dispatched through it are refused instead of meeting a null slot.
const KIV_CURSOR_S afterLastCursor = {
    .magic = KIV_CURSOR_MAGIC,
    .type = CURSOR_TYPE_AFTER_LAST,
    .status = CURSOR_STATUS_AFTER_LAST,
    .order = KIV_FORWARD,
    .db = nullptr,
    .tag = nullptr,
    .rowtag = nullptr,
    .fcns = &invalidFcns,
    .curr_row = 0,
    .ti = nullptr,
    .ctx = nullptr,
    .cvp = nullptr,
    .vtCtx = nullptr,
};

} // namespace

// The cast removes const only because KIV_CURSOR is a pointer to a changeable record; the object
// itself stays constant, and writing to it is undefined behaviour. Each call gives the same
// address, so the result needs no release and any number of callers can share it.
KIV_CURSOR cursorBeforeFirst(void) { return const_cast<KIV_CURSOR>(&beforeFirstCursor); }

// The counterpart for the far end, under the same rule: read it, pass it on, but never write to it
// or free it. Because it is one static record and not a copy, it holds nothing about the cursor or
// table it is used with.
KIV_CURSOR cursorAfterLast(void) { return const_cast<KIV_CURSOR>(&afterLastCursor); }

// Meant to be asked before anything uses a cursor's database, table or context, since those are
// null in a sentinel. An allocated cursor that also uses invalidFcns is not a sentinel by this
// test, so the function table cannot replace it.
bool cursorIsSentinel(const KIV_CURSOR_S *cursor) {
    // Null is a caller's error here, not a kind of cursor: the next line reads the record at once,
    // so callers have to rule out null beforehand.
    KIV_ASSERT(cursor != nullptr);
    // Decides by type and not by address or status. An ordinary cursor that has run past its last
    // row can have an after-last status without being a sentinel; it keeps its own type, so the
    // answer for it is false.
    return cursor->type == CURSOR_TYPE_BEFORE_FIRST || cursor->type == CURSOR_TYPE_AFTER_LAST;
}
