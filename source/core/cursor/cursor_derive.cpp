// cursor_derive.cpp - cursors made from another cursor's position
// (cursor_calls.h): clones in either direction, a table scan or key walk
// at the source's row, the row alone, its owner, its members and its
// siblings through a reference. The source is checked first (its position,
// the reference or key against its table), then the new cursor is filled;
// handleAllocatedCursor decides what the caller gets.
#include "core/cursor/cursor_calls.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/set_cursor.h"
#include "core/cursor/singleton_cursor.h"
#include "base/errors/errorapi.h"
#include "core/index_structs.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp_retcode.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"

namespace {

constexpr char kCloneFn[] = "cursorGetClone";
constexpr char kReverseFn[] = "cursorGetRowsInReverseOrder";
constexpr char kAtPositionFn[] = "cursorGetRowsAtPosition";
constexpr char kByKeyFn[] = "cursorGetRowsByKeyAtPosition";
constexpr char kSelfFn[] = "cursorGetSelf";
constexpr char kSelfRefusalFn[] = "getSelf";
constexpr char kOwnerFn[] = "cursorGetOwnerRow";
constexpr char kOwnerRefusalFn[] = "getOwnerRow";
constexpr char kMembersFn[] = "cursorGetMemberRows";
constexpr char kMembersRefusalFn[] = "getMemberRows";
constexpr char kSiblingsFn[] = "cursorGetSiblingRows";
constexpr char kSiblingsRefusalFn[] = "getSiblingRows";
constexpr char kNoOwnerFn[] = "getSiblings";

bool isValid(const KIV_CURSOR_S *cursor) {
    return cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC && cursor->fcns != nullptr;
}

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

// The source of a derived cursor belongs to a database (the guard let it
// through) and has a kind.
bool usableSource(const KIV_CURSOR_S *source) {
    return isValid(source) && source->db != nullptr && source->type != CURSOR_TYPE_ALLOCATED;
}

// On a row the source may read: on it, or on one whose key changed or that
// was unlinked or relinked since, named by its row id.
bool onRow(const KIV_CURSOR_S *source) { return (source->status & CURSOR_FLAG_READABLE) != 0 && source->curr_row != 0; }

// The new cursor: the caller's (*pCursor), or one made on the source's
// database; then fill, then the caller gets what handleAllocatedCursor
// decides.
template <class Fill>
KIV_RETCODE fillFrom(KIV_CURSOR source, KIV_CURSOR *pCursor, const char *info, Fill fill) {
    KIV_ASSERT(usableSource(source));
    if (pCursor == nullptr) return cursorSetErrorStatus(source, eINVNULLARG, info);
    KIV_CURSOR cursor = *pCursor;
    KIV_RETCODE rc = dbAllocOrValidateCursor(source->db, &cursor);
    if (rc == sOKAY) rc = fill(cursor);
    return handleAllocatedCursor(rc, cursor, pCursor);
}

// The reference of the id; the id check raises without info, so its code is
// raised again with the caller's.
KIV_RETCODE refOf(KIV_CURSOR source, KIV_REF_ID refId, const char *info, SCH_REF_INFO_C *ri) {
    const KIV_RETCODE rc = nref_check(refId, ri, source->db);
    if (rc != sOKAY) return cursorSetErrorStatus(source, rc, info);
    return sOKAY;
}

// The positions from which a positioned sibling cursor can be made: the
// source names a row it is on, next to, or was on.
bool namesRow(const KIV_CURSOR_S *source) {
    if (source->curr_row == 0) return false;
    switch (source->status) {
        case CURSOR_STATUS_AT_ROW:
        case CURSOR_STATUS_BETWEEN_ROWS:
        case CURSOR_STATUS_JUST_BEFORE:
        case CURSOR_STATUS_JUST_AFTER:
        case CURSOR_STATUS_DELETED:
        case CURSOR_STATUS_KEY_CHANGED:
        case CURSOR_STATUS_UNLINKED:
        case CURSOR_STATUS_RELINKED:
            return true;
        default:
            return false;
    }
}

} // namespace

KIV_RETCODE cursorGetCloneFor(KIV_CURSOR source, KIV_CURSOR *pCursor) {
    KIV_ASSERT(usableSource(source));
    if (pCursor == nullptr) return cursorSetErrorStatus(source, eINVNULLARG, kCloneFn);
    return cursorGetClone(source, KIV_FALSE, pCursor);
}

KIV_RETCODE cursorGetRowsInReverseOrder(KIV_CURSOR source, KIV_CURSOR *pCursor) {
    KIV_ASSERT(usableSource(source));
    if (pCursor == nullptr) return cursorSetErrorStatus(source, eINVNULLARG, kReverseFn);
    const KIV_RETCODE rc = cursorGetClone(source, KIV_TRUE, pCursor);
    if (rc != sENDOFCURSOR) return rc;
    // A reversed walk starts before its first row: that is where it should
    // stand, not a walk that ran out.
    (void)kivErrorSetStatus(errOf(source), sOKAY); // the handle's own record: cannot fail
    return sOKAY;
}

KIV_RETCODE cursorGetRowsAtPosition(KIV_CURSOR source, KIV_CURSOR *pCursor) {
    return fillFrom(source, pCursor, kAtPositionFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        if (source->status != CURSOR_STATUS_AT_ROW || source->curr_row == 0 || source->ti == nullptr)
            return cursorSetErrorStatus(source, eNOCURRENTROW, kAtPositionFn);
        return initializeRecCursor(source->db, source->ti, source->curr_row, cursor);
    });
}

KIV_RETCODE cursorGetRowsByKeyAtPosition(KIV_CURSOR source, KIV_KEY_ID keyId, KIV_CURSOR *pCursor) {
    return fillFrom(source, pCursor, kByKeyFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        KIV_DB db = source->db;
        SCH_KEY_INFO_C ki = nullptr;
        const KIV_RETCODE rc = nkey_check(keyId, KIV_FALSE, &ki, db);
        if (rc != sOKAY) return cursorSetErrorStatus(source, rc, kByKeyFn);
        SCH_TBL_INFO_C ti = sch_key_table(ki);
        if (ti != source->ti) return cursorSetErrorStatus(source, eNOTRELATED, kByKeyFn);
        if (kiv_rowidDecode(source->curr_row, nullptr) == 0)
            return cursorSetErrorStatus(source, eNOCURRENTROW, kByKeyFn);
        if (sch_tbl_type(ti) != KIV_TABLE_VIRTUAL) KIV_TRY(dbValidateTableRead(db, ti, errOf(source)));
        return initializeKeyCursor(db, ki, source->curr_row, nullptr, nullptr, cursor);
    });
}

KIV_RETCODE cursorGetSelf(KIV_CURSOR source, KIV_CURSOR *pCursor) {
    return fillFrom(source, pCursor, kSelfFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        if (source->type == CURSOR_TYPE_STATUS) return cursorSetErrorStatus(source, eINVCURSOROP, kSelfFn);
        const bool onItsRow = source->status == CURSOR_STATUS_AT_ROW || source->status == CURSOR_STATUS_KEY_CHANGED ||
                              source->status == CURSOR_STATUS_UNLINKED;
        // A row of a virtual table has no id; the singleton then stands on
        // the application's row as the source does.
        const bool named = source->curr_row != 0 || source->vtCtx != nullptr;
        if (!onItsRow || !named || source->ti == nullptr)
            return cursorSetErrorStatus(source, eNOCURRENTROW, kSelfRefusalFn);
        return initializeSingletonCursor(source->db, source->ti, source->curr_row, cursor);
    });
}

KIV_RETCODE cursorGetOwnerRow(KIV_CURSOR source, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    return fillFrom(source, pCursor, kOwnerFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        KIV_DB db = source->db;
        if (refId == 0) {
            // The owner a set cursor walks the members of.
            if (source->type != CURSOR_TYPE_SET_SCAN) return cursorSetErrorStatus(source, eINVREFID, kOwnerFn);
            const auto *jc = static_cast<const JOIN_CURR *>(source->ctx);
            if (jc == nullptr || jc->ri == nullptr) return cursorSetErrorStatus(source, eINVCURSOROP, kOwnerFn);
            if (jc->owner == 0) return cursorSetErrorStatus(source, eNOTLINKED, kOwnerRefusalFn);
            return initializeSingletonCursor(db, sch_ref_owner(jc->ri), jc->owner, cursor);
        }
        SCH_REF_INFO_C ri = nullptr;
        KIV_TRY(refOf(source, refId, kOwnerFn, &ri));
        if (!onRow(source)) return cursorSetErrorStatus(source, eNOCURRENTROW, kOwnerRefusalFn);
        if (sch_ref_table(ri) != source->ti) return cursorSetErrorStatus(source, eNOTMEMBER, kOwnerRefusalFn);
        KIV_TRY(dbValidateRefRead(db, ri, errOf(source)));
        KIV_ROWID_T owner = 0;
        KIV_TRY(read_owner_rowid(ri, source->curr_row, &owner, errOf(source), db));
        if (kiv_rowidDecode(owner, nullptr) == 0) return cursorSetErrorStatus(source, eNOTLINKED, kOwnerRefusalFn);
        return initializeSingletonCursor(db, sch_ref_owner(ri), owner, cursor);
    });
}

KIV_RETCODE cursorGetMemberRows(KIV_CURSOR source, KIV_REF_ID refId, KIV_CURSOR *pCursor) {
    return fillFrom(source, pCursor, kMembersFn, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        SCH_REF_INFO_C ri = nullptr;
        KIV_TRY(refOf(source, refId, kMembersFn, &ri));
        if (source->status != CURSOR_STATUS_AT_ROW || source->curr_row == 0)
            return cursorSetErrorStatus(source, eNOCURRENTROW, kMembersRefusalFn);
        if (sch_ref_owner(ri) != source->ti) return cursorSetErrorStatus(source, eNOTOWNER, kMembersRefusalFn);
        return initializeSetCursor(source->db, ri, source->curr_row, 0, cursor);
    });
}

KIV_RETCODE cursorGetSiblingRows(KIV_CURSOR source, KIV_REF_ID refId, KIV_BOOL_T atPosition, KIV_CURSOR *pCursor) {
    const char *idInfo = atPosition ? kMembersFn : kSiblingsFn;
    const char *info = atPosition ? kMembersFn : kSiblingsRefusalFn;
    return fillFrom(source, pCursor, idInfo, [&](KIV_CURSOR cursor) -> KIV_RETCODE {
        KIV_DB db = source->db;
        SCH_REF_INFO_C ri = nullptr;
        KIV_TRY(refOf(source, refId, idInfo, &ri));
        const bool positioned =
            atPosition ? namesRow(source) : source->status != CURSOR_STATUS_DELETED && source->curr_row != 0;
        if (!positioned) return cursorSetErrorStatus(source, eNOCURRENTROW, info);
        if (sch_ref_table(ri) != source->ti) return cursorSetErrorStatus(source, eNOTMEMBER, info);
        KIV_TRY(dbValidateRefRead(db, ri, errOf(source)));
        KIV_ROWID_T owner = 0;
        KIV_RETCODE rc = read_owner_rowid(ri, source->curr_row, &owner, errOf(source), db);
        // A positioned cursor stands on the row: one that is gone has no
        // place among its siblings.
        if (rc == eDELETED && atPosition) return cursorSetErrorStatus(source, eNOCURRENTROW, info);
        if (rc != sOKAY) return rc;
        if (kiv_rowidDecode(owner, nullptr) == 0) return cursorSetErrorStatus(source, eNOTLINKED, kNoOwnerFn);
        return initializeSetCursor(db, ri, owner, atPosition ? source->curr_row : 0, cursor);
    });
}
