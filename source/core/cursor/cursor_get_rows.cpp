// cursor_get_rows.cpp - cursors the database handle hands out
// (cursor_calls.h): a new allocated cursor, a table scan at a row id, a
// key walk over a whole key or at values, and an R-tree search. Each
// checks its arguments, fills the caller's cursor or one of its own, and
// lets handleAllocatedCursor decide what the caller gets.
#include <cstdint>
#include <cstring>

#include "core/cursor/cursor_calls.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/rtree_cursor.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp_retcode.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr char kAllocFn[] = "dbAllocCursor";
constexpr char kAtRowIdFn[] = "dbGetRowsAtRowId";
constexpr char kAtRowIdRefusalFn[] = "getRowsAtRowId";
constexpr char kByKeyFn[] = "dbGetRowsByKey";
constexpr char kAtValueFn[] = "dbGetRowsByKeyAtSearchValue";
constexpr char kRtreeFn[] = "dbGetRowsByKeyInRtreeKeyRange";

KIV_RETCODE raiseOn(KIV_DB db, KIV_RETCODE rc, const char *info) { return KIV_RAISE(db->head.hErr, rc, info); }

// The cursor to fill: the caller's, or a new one; then fill, then the
// caller gets what handleAllocatedCursor decides.
template <class Fill>
KIV_RETCODE fillCursor(KIV_DB db, KIV_CURSOR *pCursor, const char *info, Fill fill) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (pCursor == nullptr) return raiseOn(db, eINVNULLARG, info);
    KIV_CURSOR cursor = *pCursor;
    KIV_RETCODE rc = dbAllocOrValidateCursor(db, &cursor);
    if (rc == sOKAY) rc = fill(cursor);
    return handleAllocatedCursor(rc, cursor, pCursor);
}

// A table must be readable before its rows are looked at; rows of a
// virtual table are under no lock.
KIV_RETCODE readAccess(KIV_DB db, SCH_TBL_INFO_C ti) {
    if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL) return sOKAY;
    return dbValidateTableRead(db, ti, db->head.hErr);
}

// Whether the search's type is one of KIV_RTREE_TYPE. An application may
// store any number in it: the word is read as a number, not as the enum.
bool knownRelation(const KIV_RTREE_KEY *search) {
    static_assert(sizeof(search->type) == sizeof(int32_t));
    int32_t type = 0;
    std::memcpy(&type, &search->type, sizeof type);
    return type >= KIV_RTREE_ALL && type <= KIV_RTREE_NEAREST;
}

// The scan at a row id without row: no row is current, and the next move
// starts from that row id.
KIV_RETCODE scanBetweenRows(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_CURSOR cursor) {
    KIV_TRY(initializeRecCursor(db, ti, 0, cursor));
    cursor->curr_row = rowId;
    cursor->status = CURSOR_STATUS_BETWEEN_ROWS;
    KIV_CHECK(recCursorCheck(cursor));
    return cursorSetErrorStatus(cursor, sNOTFOUND, kAtRowIdFn);
}

} // namespace

KIV_RETCODE dbAllocCursorFor(KIV_DB db, KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (pCursor == nullptr) return raiseOn(db, eINVNULLARG, kAllocFn);
    return dbAllocCursor(db, pCursor);
}

KIV_RETCODE dbGetRowsAtRowId(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kAtRowIdFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_TBL_INFO_C ti = nullptr;
        KIV_RETCODE rc = ntable_check(tableId, &ti, db);
        if (rc != sOKAY) return raiseOn(db, rc, kAtRowIdFn);
        KIV_TRY(readAccess(db, ti));
        // Rows of a virtual table have no ids; a member outside the union
        // holds no rows a scan could walk from.
        uint8_t uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
        if (sch_tbl_type(ti) == KIV_TABLE_VIRTUAL || uno >= db->no_of_unions)
            return raiseOn(db, eINVROWIDVAL, kAtRowIdRefusalFn);
        // Only classified: nothing is recorded for a row id without row.
        KIV_ROWID_T next = 0;
        rc = dbCheckRowId(db, rowId, ti, &next, nullptr);
        if (rc == sOKAY) return initializeRecCursor(db, ti, rowId, cursor);
        if (slot == 0 || next != 0 || rc == eDELETED) return scanBetweenRows(db, ti, rowId, cursor);
        return raiseOn(db, eINVROWIDVAL, kAtRowIdRefusalFn);
    });
}

KIV_RETCODE dbGetRowsByKey(KIV_DB db, KIV_KEY_ID keyId, KIV_CURSOR *pCursor) {
    return fillCursor(db, pCursor, kByKeyFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        const KIV_RETCODE rc = nkey_check(keyId, KIV_FALSE, &ki, db);
        if (rc != sOKAY) return raiseOn(db, rc, kByKeyFn);
        return initializeKeyCursor(db, ki, 0, nullptr, nullptr, cursor);
    });
}

KIV_RETCODE dbGetRowsByKeyAtValues(KIV_DB db, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t numCols,
                                   KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (values == nullptr) return raiseOn(db, eINVNULLARG, kAtValueFn);
    // A search value counts its columns in 16 bits: a larger count would be
    // read as a few columns.
    if (numCols > UINT16_MAX) return raiseOn(db, eKEYCOLCOUNTMISMATCH, kAtValueFn);
    const KIV_SEARCH_VALUE value{values, static_cast<uint16_t>(numCols), 0};
    return dbGetRowsByKeyAtSearchValue(db, keyId, &value, pCursor);
}

KIV_RETCODE dbGetRowsByKeyInRtreeKeyRange(KIV_DB db, KIV_KEY_ID keyId, const KIV_RTREE_KEY *search,
                                          KIV_CURSOR *pCursor) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (pCursor == nullptr || search == nullptr) return raiseOn(db, eINVNULLARG, kRtreeFn);
    return fillCursor(db, pCursor, kRtreeFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_KEY_INFO_C ki = nullptr;
        const KIV_RETCODE rc = key_check(keyId, &ki, db);
        if (rc != sOKAY) return raiseOn(db, rc, kRtreeFn);
        if (sch_key_method(ki) != KIV_KEY_METHOD_RTREE) return raiseOn(db, eNOTRTREE, kRtreeFn);
        // The search's kind decides which walk the cursor becomes: a value
        // outside the relations is refused, not taken for a window.
        if (!knownRelation(search)) return raiseOn(db, eINVARG, kRtreeFn);
        if (searchKeyLengthCheck(db, ki, search->bytesIn) != sOKAY) return raiseOn(db, eBADDATALEN, kRtreeFn);
        KIV_TRY(readAccess(db, sch_key_table(ki)));
        kiv::ScopedValue sv;
        KIV_RETCODE svRc = sv_create(sv.out(), ki, PSP_TAG_THREAD);
        if (svRc == sOKAY && search->value != nullptr) {
            svRc =
                sv_assign_user_struct(sv.get(), 0, 0, db->config.bytes_per_utf8_char, search->value, search->bytesIn);
            // A box that is NULL bounds nothing.
            if (svRc == sOKAY && sv.get()->values[0].status == vsNULL) svRc = eNOTNULL;
        }
        if (svRc != sOKAY) return raiseOn(db, svRc, kRtreeFn);
        sv.get()->type = search->type;
        sv.get()->maxNeighbors = search->maxNeighbors;
        return initializeRtreeCursor(db, ki, 0, sv.get(), cursor);
    });
}
