// cursor_tables.cpp - the operation tables of the cursor kinds, the invalid
// handlers that stand in every slot a kind does not provide, and the two
// sentinel cursors. The two tables of virtual tables (virtualCursorFcns,
// cursorVirtualSingletonFcns) are the virtual-table floor's (vtab/).
//
// Each table starts from every slot invalid or from the row defaults (the
// slots the row-based kinds share) and names the slots where it differs.
// A slot whose function is not built yet holds that slot's invalid handler;
// its comment names the function that will take the slot. A slot the kind
// leaves empty on purpose holds the invalid handler without comment (free
// and close: the empty functions). The tables are built at compile time
// (constinit): no cursor can see one half made.
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_read.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/rtree_cursor.h"
#include "core/cursor/set_cursor.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/cursor_update.h"
#include "psp/kiv_assert.h"

namespace {

// Every invalid handler: the operation is not one the kind offers.
KIV_RETCODE refuse(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr);
    return cursorSetErrorStatus(cursor, eINVCURSOROP, nullptr);
}

} // namespace

KIV_RETCODE cursorMoveInvalid(KIV_CURSOR cursor) { return refuse(cursor); }

KIV_RETCODE cursorMoveToRowIdInvalid(KIV_CURSOR cursor, KIV_ROWID_T) { return refuse(cursor); }

KIV_RETCODE cursorMoveToKeyInvalid(KIV_CURSOR cursor, SCH_KEY_INFO_C, KIV_SEARCH_VAL) { return refuse(cursor); }

KIV_RETCODE cursorMoveToPositionInvalid(KIV_CURSOR cursor, const KIV_CURSOR_S *) { return refuse(cursor); }

KIV_RETCODE cursorComparePositionInvalid(KIV_CURSOR cursor, const KIV_CURSOR_S *, KIV_CURSOR_COMPARE *) {
    return refuse(cursor);
}

KIV_RETCODE cursorGetCountInvalid(KIV_CURSOR cursor, uint64_t *) { return refuse(cursor); }

KIV_RETCODE cursorDisconnectInvalid(KIV_CURSOR cursor, SCH_REF_INFO_C) { return refuse(cursor); }

KIV_RETCODE cursorGetTableIdInvalid(KIV_CURSOR cursor, KIV_TABLE_ID *) { return refuse(cursor); }

KIV_RETCODE cursorReadRowInvalid(KIV_CURSOR cursor, void *, size_t, size_t *) { return refuse(cursor); }

KIV_RETCODE cursorReadRowValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_VALUE *, uint32_t) { return refuse(cursor); }

KIV_RETCODE cursorReadColumnInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, void *, size_t, size_t *) {
    return refuse(cursor);
}

KIV_RETCODE cursorReadColumnIntoValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, size_t, KIV_VALUE *) {
    return refuse(cursor);
}

KIV_RETCODE cursorReadColumnsIntoValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_VALUE_EX *, uint32_t) {
    return refuse(cursor);
}

KIV_RETCODE cursorReadColumnIntoStringInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, char *, size_t, size_t *) {
    return refuse(cursor);
}

KIV_RETCODE cursorReadKeyInvalid(KIV_CURSOR cursor, SCH_KEY_INFO_C, void *, size_t, size_t *) { return refuse(cursor); }

KIV_RETCODE cursorReadKeyIntoValueInvalid(KIV_CURSOR cursor, KIV_KEY_ID, KIV_COLUMN_VALUE *, uint32_t) {
    return refuse(cursor);
}

KIV_RETCODE cursorUpdateColumnInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, const void *, size_t) { return refuse(cursor); }

KIV_RETCODE cursorUpdateColumnByValueInvalid(KIV_CURSOR cursor, KIV_COLUMN_ID, const KIV_VALUE *) {
    return refuse(cursor);
}

KIV_RETCODE cursorUpdateColumnsByValueInvalid(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *, uint32_t) {
    return refuse(cursor);
}

KIV_RETCODE cursorUpdateRowInvalid(KIV_CURSOR cursor, const void *, size_t) { return refuse(cursor); }

KIV_RETCODE cursorCloneInvalid(KIV_CURSOR cursor, KIV_BOOL_T, KIV_CURSOR) { return refuse(cursor); }

KIV_RETCODE cursorGetMemberCountInvalid(KIV_CURSOR cursor, KIV_REF_ID, uint64_t *) { return refuse(cursor); }

KIV_RETCODE cursorGetRowIdInvalid(KIV_CURSOR cursor, KIV_ROWID_T *) { return refuse(cursor); }

KIV_RETCODE cursorGetRowStatInvalid(KIV_CURSOR cursor, KIV_ROW_STATUS_INFO *) { return refuse(cursor); }

KIV_RETCODE cursorCheckLockingEmpty(KIV_CURSOR cursor, KIV_LOCK_STATUS) {
    KIV_ASSERT(cursor != nullptr);
    return sOKAY;
}

void cursorFreeEmpty(KIV_CURSOR cursor) { KIV_ASSERT(cursor != nullptr); }

void cursorCloseEmpty(KIV_CURSOR cursor) { KIV_ASSERT(cursor != nullptr); }

namespace {

constexpr KIV_CURSOR_FUNCTION_TABLE_S allInvalid() { return cursorInvalidTable(); }

// The slots most row-based kinds share (the row defaults); the kinds' own
// moves stay invalid.
constexpr KIV_CURSOR_FUNCTION_TABLE_S rowDefaults() {
    KIV_CURSOR_FUNCTION_TABLE_S t = allInvalid();
    t.count = recCursorGetCount;
    t.disconnect = recCursorDisconnect;
    t.getTableId = recCursorGetTableId;
    t.checkLocking = cursorTableCheckLocking;
    t.readRow = cursorReadTableRow;
    t.readRowValue = cursorReadTableRowValue;
    t.readCol = cursorReadTableColumn;
    t.readColValue = cursorReadTableColumnIntoValue;
    t.readColsValue = cursorReadTableColumnsIntoValue;
    t.readColString = cursorReadTableColumnIntoString;
    t.readKey = cursorReadTableKey;
    t.readKeyValue = cursorReadTableKeyIntoValue;
    t.updateCol = cursorUpdateTableColumn;
    t.updateColByValue = cursorUpdateTableColumnByValue;
    t.updateColsByValue = cursorUpdateTableColumnsByValue;
    t.updateRow = cursorUpdateTableRow;
    t.getMemberCount = tableGetMemberCount;
    t.getRowId = tableGetRowId;
    return t;
}

} // namespace

// Allocated cursors and the two sentinels.
constinit const KIV_CURSOR_FUNCTION_TABLE_S invalidFcns = allInvalid();

// A table's rows in row-id order.
constinit const KIV_CURSOR_FUNCTION_TABLE_S standardCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = recCursorFirst;
    t.last = recCursorLast;
    t.next = recCursorNext;
    t.previous = recCursorPrevious;
    t.moveToRowId = recCursorMoveToRowId;
    t.moveToKey = recCursorMoveToKey;
    t.moveToPosition = recCursorMoveToPosition;
    t.compare = recCursorComparePosition;
    t.clone = rowScanCursorClone;
    return t;
}();

namespace {

// The slots every key walk shares: the row defaults, the key cursor's own
// moves and the updates that follow the row to its new key entry.
constexpr KIV_CURSOR_FUNCTION_TABLE_S keyWalk() {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = keyCursorFirst;
    t.last = keyCursorLast;
    t.next = keyCursorNext;
    t.previous = keyCursorPrevious;
    t.moveToRowId = keyCursorMoveToRowId;
    t.moveToKey = keyCursorMoveToKey;
    t.moveToPosition = keyCursorMoveToPosition;
    t.compare = keyCursorComparePosition;
    t.readKey = keyCursorReadTableKey;
    t.updateColByValue = keyCursorUpdateTableColumnByValue;
    t.updateColsByValue = keyCursorUpdateTableColumnsByValue;
    t.updateRow = keyCursorUpdateTableRow;
    t.clone = keyCursorClone;
    t.free = keyCursorFree;
    t.close = keyCursorClose;
    return t;
}

} // namespace

// Rows in the order of a key.
constinit const KIV_CURSOR_FUNCTION_TABLE_S keyCursorFcns = keyWalk();

// Rows in the order of a row-id key.
constinit const KIV_CURSOR_FUNCTION_TABLE_S rowIdKeyCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = keyWalk();
    t.first = recCursorFirst;
    t.last = recCursorLast;
    t.next = recCursorNext;
    t.previous = recCursorPrevious;
    return t;
}();

// Rows of a key between two bounds.
constinit const KIV_CURSOR_FUNCTION_TABLE_S keyRangeCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = keyWalk();
    t.moveToKey = keyRangeCursorMoveToKey;
    t.count = keyRangeCursorCount;
    return t;
}();

// An R-tree window search.
constinit const KIV_CURSOR_FUNCTION_TABLE_S rtreeCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = rtreeCursorFirst;
    t.last = rtreeCursorLast;
    t.next = rtreeCursorNext;
    t.previous = rtreeCursorPrevious;
    t.moveToKey = rtreeCursorMoveToKey;
    t.compare = rtreeCursorComparePosition;
    t.updateColByValue = rtreeCursorUpdateTableColumnByValue;
    t.updateColsByValue = rtreeCursorUpdateTableColumnsByValue;
    t.updateRow = rtreeCursorUpdateTableRow;
    t.clone = rtreeCursorClone;
    t.free = rtreeCursorFree;
    return t;
}();

// An R-tree nearest-neighbour search.
constinit const KIV_CURSOR_FUNCTION_TABLE_S rtreeKNNCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = rtreeKNNCursorFirst;
    t.last = rtreeKNNCursorLast;
    t.next = rtreeKNNCursorNext;
    t.previous = rtreeKNNCursorPrevious;
    t.count = rtreeKNNCursorGetCount;
    t.clone = rtreeCursorClone;
    t.free = rtreeCursorFree;
    return t;
}();

// The member rows of one owner row.
constinit const KIV_CURSOR_FUNCTION_TABLE_S refCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = setCursorFirst;
    t.last = setCursorLast;
    t.next = setCursorNext;
    t.previous = setCursorPrevious;
    t.moveToRowId = setCursorMoveToRowId;
    t.moveToKey = setCursorMoveToKey;
    t.moveToPosition = setCursorMoveToPosition;
    t.compare = setCursorComparePosition;
    t.count = setCursorGetCount;
    t.disconnect = setCursorDisconnect;
    t.getTableId = setCursorGetTableId;
    t.checkLocking = setCursorCheckLocking;
    t.clone = refCursorClone;
    t.free = refCursorFree;
    return t;
}();

// Exactly one row.
constinit const KIV_CURSOR_FUNCTION_TABLE_S cursorSingletonFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = singletonCursorFirstLast;
    t.last = singletonCursorFirstLast;
    t.next = singletonCursorNext;
    t.previous = singletonCursorPrevious;
    t.moveToRowId = singletonCursorMoveToRowId;
    t.moveToKey = singletonCursorMoveToKey;
    t.moveToPosition = recCursorMoveToPosition;
    t.compare = singletonCursorComparePosition;
    t.count = singletonCursorGetCount;
    t.clone = singletonCursorClone;
    t.free = singletonCursorFree;
    return t;
}();

// The rows whose row ids lie between two row ids.
constinit const KIV_CURSOR_FUNCTION_TABLE_S recRangeCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = rowDefaults();
    t.first = recRangeCursorFirst;
    t.last = recRangeCursorLast;
    t.next = recRangeCursorNext;
    t.previous = recRangeCursorPrevious;
    t.moveToRowId = recRangeCursorMoveToRowId;
    t.moveToKey = recRangeCursorMoveToKey;
    t.moveToPosition = recRangeCursorMoveToPosition;
    t.compare = recRangeCursorComparePosition;
    t.count = recRangeCursorGetCount;
    t.disconnect = recRangeCursorDisconnect;
    t.getTableId = recRangeCursorGetTableId;
    t.clone = rowRangeCursorClone;
    t.free = rowRangeCursorFree;
    t.close = rowRangeCursorClose;
    return t;
}();

// The result statuses of a bulk insert.
constinit const KIV_CURSOR_FUNCTION_TABLE_S statusCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = allInvalid();
    t.first = statusCursorFirst;
    t.last = statusCursorLast;
    t.next = statusCursorNext;
    t.previous = statusCursorPrevious;
    t.count = statusCursorGetCount;
    t.getTableId = statusCursorGetTableId;
    t.readRow = cursorReadStatusRow;
    t.readCol = cursorReadStatusColumn;
    t.readColString = cursorReadStatusColumnIntoString;
    t.readKey = cursorReadStatusKey;
    t.clone = statusCursorClone;
    t.free = statusCursorFree;
    t.close = statusCursorClose;
    t.getRowStat = statusCursorGetRowStat;
    return t;
}();

bool cursorFunctionTableComplete(const KIV_CURSOR_FUNCTION_TABLE_S *f) {
    if (f == nullptr) return false;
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
    .num_cvp = 0,
};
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
    .num_cvp = 0,
};

} // namespace

KIV_CURSOR cursorBeforeFirst(void) { return const_cast<KIV_CURSOR>(&beforeFirstCursor); }

KIV_CURSOR cursorAfterLast(void) { return const_cast<KIV_CURSOR>(&afterLastCursor); }

bool cursorIsSentinel(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr);
    return cursor->type == CURSOR_TYPE_BEFORE_FIRST || cursor->type == CURSOR_TYPE_AFTER_LAST;
}

bool cursorWalksNaturally(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr);
    return cursor->order != KIV_REVERSE || cursor->type == CURSOR_TYPE_SINGLETON;
}
