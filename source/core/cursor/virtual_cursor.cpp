// virtual_cursor.cpp - the cursor operations of virtual tables and the two
// operation tables that hold them: a scan of a virtual table
// (virtualCursorFcns) and the row just inserted into one
// (cursorVirtualSingletonFcns). Each operation takes the cursor's
// virtual-table context and calls the registered callback; the position is
// the callbacks' own, kept in the cursor's system context.
#include "core/cursor/row_cursors.h"
#include "core/cursor/singleton_cursor.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "core/cursor/virtual_cursor.h"
#include "core/trans/trans.h"

namespace {

constexpr char kContextFn[] = "cursorGetVirtualTableContext";

// The context of a cursor known to have one (only the framework makes
// cursors with these tables, and it gives them their context).
const KIV_VT_CTX_S *contextOf(const KIV_CURSOR_S *cursor) {
    KIV_ASSERT(cursor != nullptr && cursor->vtCtx != nullptr && cursor->vtCtx->loadTable != nullptr);
    KIV_ASSERT((cursor->vtCtx->sysCtx == nullptr) == (cursor->vtCtx->sysCtxSize == 0));
    return cursor->vtCtx;
}

// A move: the callback's non-zero result (eNOTIMPLEMENTED for none) is
// recorded on the database with the move's name.
KIV_RETCODE move(KIV_CURSOR cursor, VT_POSITION_FCN VTLOADTABLE::*slot, const char *name) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_POSITION_FCN fcn = vt->loadTable->*slot;
    const KIV_RETCODE rc = fcn != nullptr ? fcn(vt->sysCtx, vt->regCtx) : eNOTIMPLEMENTED;
    return rc != sOKAY ? cursorSetErrorStatus(cursor, rc, name) : sOKAY;
}

} // namespace

KIV_RETCODE cursorGetVirtualTableContext(const KIV_CURSOR_S *cursor, KIV_VT_CTX_S **ctx) {
    KIV_ASSERT(cursor != nullptr && ctx != nullptr);
    if (cursor->vtCtx == nullptr) return cursorSetErrorStatus(cursor, eVTNOTREGISTERED, kContextFn);
    *ctx = cursor->vtCtx;
    (void)contextOf(cursor); // its invariants, in assertion builds
    return sOKAY;
}

KIV_RETCODE vtCursorFirst(KIV_CURSOR cursor) { return move(cursor, &VTLOADTABLE::vtCursorFirst, "vtCursorFirst"); }

KIV_RETCODE vtCursorLast(KIV_CURSOR cursor) { return move(cursor, &VTLOADTABLE::vtCursorLast, "vtCursorLast"); }

KIV_RETCODE vtCursorNext(KIV_CURSOR cursor) { return move(cursor, &VTLOADTABLE::vtCursorNext, "vtCursorNext"); }

KIV_RETCODE vtCursorPrevious(KIV_CURSOR cursor) {
    return move(cursor, &VTLOADTABLE::vtCursorPrevious, "vtCursorPrevious");
}

KIV_RETCODE vtCursorMoveToPosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other) {
    static const char kFn[] = "vtCursorMoveToPosition";
    KIV_ASSERT(other != nullptr);
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    // The other cursor's position is its system context: a cursor on a
    // stored table (or a sentinel) has none this table could read. The
    // refusal is this cursor's, recorded on its database.
    if (other->vtCtx == nullptr) return cursorSetErrorStatus(cursor, eVTNOTREGISTERED, kContextFn);
    const VT_MOVE_TO_POSITION_FCN fcn = vt->loadTable->vtMoveToPosition;
    const KIV_RETCODE rc = fcn != nullptr ? fcn(vt->sysCtx, other->vtCtx->sysCtx, vt->regCtx) : eNOTIMPLEMENTED;
    return rc != sOKAY ? cursorSetErrorStatus(cursor, rc, kFn) : sOKAY;
}

KIV_RETCODE vtCursorMoveToKey(KIV_CURSOR cursor, SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv) {
    KIV_ASSERT(ki != nullptr && sv != nullptr && sv->values != nullptr);
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_MOVE_TO_KEY_FCN fcn = vt->loadTable->vtMoveToKey;
    if (fcn == nullptr) return eNOTIMPLEMENTED;
    // A search value that counts all its elements says so with num 0; the
    // callback is told how many values it was given.
    const uint32_t count = sv->num != 0 ? sv->num : sv->num_elems;
    KIV_ASSERT(count <= sv->num_elems);
    return fcn(vt->sysCtx, sch_key_constant(ki), sv->values, count, vt->regCtx);
}

KIV_RETCODE vtCursorComparePosition(KIV_CURSOR cursor, const KIV_CURSOR_S *other, KIV_CURSOR_COMPARE *result) {
    KIV_ASSERT(other != nullptr && result != nullptr);
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    if (other->vtCtx == nullptr) return cursorSetErrorStatus(cursor, eVTNOTREGISTERED, kContextFn);
    const VT_COMPARE_FCN fcn = vt->loadTable->vtComparePosition;
    if (fcn == nullptr) return eNOTIMPLEMENTED;
    // The callback answers in the public order type; the cursor's is the
    // same three values.
    static_assert(static_cast<int>(KIV_LT) == static_cast<int>(CURSOR_BEFORE) &&
                  static_cast<int>(KIV_EQ) == static_cast<int>(CURSOR_EQUAL) &&
                  static_cast<int>(KIV_GT) == static_cast<int>(CURSOR_AFTER));
    KIV_COMPARE cmp = KIV_EQ;
    const KIV_RETCODE rc = fcn(vt->sysCtx, other->vtCtx->sysCtx, vt->regCtx, &cmp);
    if (rc == sOKAY) *result = static_cast<KIV_CURSOR_COMPARE>(cmp);
    return rc;
}

KIV_RETCODE vtCursorGetCount(KIV_CURSOR cursor, uint64_t *count) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_COUNT_FCN fcn = vt->loadTable->vtCursorGetCount;
    return fcn != nullptr ? fcn(vt->sysCtx, vt->regCtx, count) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorReadRow(KIV_CURSOR cursor, void *data, size_t bytesIn, size_t *bytesOut) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_READROW_FCN fcn = vt->loadTable->vtReadRow;
    return fcn != nullptr ? fcn(vt->sysCtx, data, bytesIn, bytesOut, vt->regCtx) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorReadRowIntoValues(KIV_CURSOR cursor, KIV_COLUMN_VALUE *values, uint32_t count) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_READROW_VALUE_FCN fcn = vt->loadTable->vtReadRowIntoValues;
    return fcn != nullptr ? fcn(vt->sysCtx, values, count, vt->regCtx) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorReadColumnIntoValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, size_t maxExtraBytes,
                                        KIV_VALUE *value) {
    static const char kFn[] = "vtCursorReadColumnIntoValue";
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    // The catalog knows the table's columns: an id that names none of them
    // is refused here, so that a table without a read callback does not
    // answer "not implemented" for a column it does not have.
    KIV_ASSERT(cursor->db != nullptr && cursor->ti != nullptr);
    SCH_COL_INFO_C ci = nullptr;
    if (ncol_check(colId, &ci, cursor->db) != sOKAY || sch_col_table(ci) != cursor->ti)
        return cursorSetErrorStatus(cursor, eINVCOLID, kFn);
    const VT_READCOLUMN_VALUE_FCN fcn = vt->loadTable->vtReadColumnIntoValue;
    return fcn != nullptr ? fcn(vt->sysCtx, colId, maxExtraBytes, value, vt->regCtx) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorUpdateRow(KIV_CURSOR cursor, const void *data, size_t bytesIn) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_UPDATEROW_FCN fcn = vt->loadTable->vtUpdateRow;
    return fcn != nullptr ? fcn(vt->sysCtx, data, bytesIn, vt->regCtx) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorUpdateColumn(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const void *value, size_t bytesIn) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_UPDATECOLUMN_FCN fcn = vt->loadTable->vtUpdateColumn;
    return fcn != nullptr ? fcn(vt->sysCtx, colId, value, bytesIn, vt->regCtx) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorUpdateColumnByValue(KIV_CURSOR cursor, KIV_COLUMN_ID colId, const KIV_VALUE *value) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_UPDATECOLUMN_VALUE_FCN fcn = vt->loadTable->vtUpdateColumnByValue;
    return fcn != nullptr ? fcn(vt->sysCtx, colId, value, vt->regCtx) : eNOTIMPLEMENTED;
}

KIV_RETCODE vtCursorUpdateColumnsByValue(KIV_CURSOR cursor, const KIV_COLUMN_VALUE *values, uint32_t count) {
    KIV_VT_CTX_S *vt = nullptr;
    KIV_TRY(cursorGetVirtualTableContext(cursor, &vt));
    const VT_UPDATECOLUMNS_VALUE_FCN fcn = vt->loadTable->vtUpdateColumnsByValue;
    return fcn != nullptr ? fcn(vt->sysCtx, values, count, vt->regCtx) : eNOTIMPLEMENTED;
}

void vtCursorFree(KIV_CURSOR cursor) {
    KIV_ASSERT(cursor != nullptr);
    if (cursor->ctx != nullptr) PSP_FREE_MEM(cursor->ctx, cursor->tag);
    cursor->ctx = nullptr;
    const KIV_VT_CTX_S *vt = cursor->vtCtx;
    if (vt == nullptr || vt->loadTable->vtClose == nullptr) return;
    vt->loadTable->vtClose(vt->sysCtx, vt->regCtx);
}

// ---- the tables ---------------------------------------------------------------------

// The rows of a virtual table.
constinit const KIV_CURSOR_FUNCTION_TABLE_S virtualCursorFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = cursorInvalidTable();
    t.first = vtCursorFirst;
    t.last = vtCursorLast;
    t.next = vtCursorNext;
    t.previous = vtCursorPrevious;
    t.moveToKey = vtCursorMoveToKey;
    t.moveToPosition = vtCursorMoveToPosition;
    t.compare = vtCursorComparePosition;
    t.count = vtCursorGetCount;
    t.getTableId = recCursorGetTableId;
    t.checkLocking = cursorTableCheckLocking;
    t.readRow = vtCursorReadRow;
    t.readRowValue = vtCursorReadRowIntoValues;
    t.readColValue = vtCursorReadColumnIntoValue;
    t.updateCol = vtCursorUpdateColumn;
    t.updateColByValue = vtCursorUpdateColumnByValue;
    t.updateColsByValue = vtCursorUpdateColumnsByValue;
    t.updateRow = vtCursorUpdateRow;
    t.clone = rowScanCursorClone;
    t.free = vtCursorFree;
    return t;
}();

// One row of a virtual table: it does not move.
constinit const KIV_CURSOR_FUNCTION_TABLE_S cursorVirtualSingletonFcns = [] {
    KIV_CURSOR_FUNCTION_TABLE_S t = cursorInvalidTable();
    t.moveToKey = vtCursorMoveToKey;
    t.moveToPosition = vtCursorMoveToPosition;
    t.compare = vtCursorComparePosition;
    t.count = singletonCursorGetCount;
    t.getTableId = recCursorGetTableId;
    t.checkLocking = cursorTableCheckLocking;
    t.readRow = vtCursorReadRow;
    t.readRowValue = vtCursorReadRowIntoValues;
    t.readColValue = vtCursorReadColumnIntoValue;
    t.updateCol = vtCursorUpdateColumn;
    t.updateColByValue = vtCursorUpdateColumnByValue;
    t.updateColsByValue = vtCursorUpdateColumnsByValue;
    t.updateRow = vtCursorUpdateRow;
    t.free = vtCursorFree;
    return t;
}();
