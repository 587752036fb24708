// cursor_links.cpp - the links of a cursor's current row as the interface
// asks for them (cursor_links.h): owner and member queries, linking,
// relinking and unlinking, and a set cursor's members added and removed.
// Each checks the cursors and the reference against each other, then the
// lock, then hands the change to the reference floor or the kind.
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/cursor_links.h"
#include "core/cursor/set_cursor.h"
#include "base/errors/errorapi.h"
#include "core/index_structs.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "psp/psp_retcode.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"

namespace {

constexpr char kHasMembersFn[] = "cursorHasMembers";
constexpr char kHasOwnerFn[] = "cursorHasOwner";
constexpr char kOwnerRowIdFn[] = "cursorGetOwnerRowId";
constexpr char kNoOwnerFn[] = "getOwnerRowId";
constexpr char kOwnerTableFn[] = "cursorGetOwnerTableId";
constexpr char kLinkFn[] = "cursorConnect";
constexpr char kRelinkFn[] = "cursorRelinkRow";
constexpr char kUnlinkFn[] = "cursorDisconnect";
constexpr char kAddMemberFn[] = "cursorAddMember";
constexpr char kRemoveMemberFn[] = "cursorRemoveMember";

bool isValid(const KIV_CURSOR_S *cursor) {
    return cursor != nullptr && cursor->magic == KIV_CURSOR_MAGIC && cursor->fcns != nullptr;
}

// The first cursor passed the entry guard: a cursor of a database, with a
// kind.
bool usable(const KIV_CURSOR_S *cursor) {
    return isValid(cursor) && cursor->db != nullptr && cursor->type != CURSOR_TYPE_ALLOCATED;
}

KIV_ERR errOf(const KIV_CURSOR_S *cursor) { return cursor->db->head.hErr; }

// On a row it may read and change, named by its row id.
bool onRow(const KIV_CURSOR_S *cursor) { return (cursor->status & CURSOR_FLAG_READABLE) != 0 && cursor->curr_row != 0; }

// The set cursor's context (NULL for another kind).
const JOIN_CURR *setOf(const KIV_CURSOR_S *cursor) {
    if (cursor->type != CURSOR_TYPE_SET_SCAN) return nullptr;
    const auto *jc = static_cast<const JOIN_CURR *>(cursor->ctx);
    return jc != nullptr && jc->ri != nullptr ? jc : nullptr;
}

// The reference of the id; the id check raises without info, so its code
// is raised again with the caller's.
KIV_RETCODE refOf(KIV_CURSOR cursor, KIV_REF_ID refId, const char *info, SCH_REF_INFO_C *ri) {
    const KIV_RETCODE rc = nref_check(refId, ri, cursor->db);
    return rc == sOKAY ? sOKAY : cursorSetErrorStatus(cursor, rc, info);
}

// A second cursor given to a call on cursor: one with a kind (these three
// without info, as the handle checks of the guard), not a sentinel, of the
// same database.
KIV_RETCODE checkSecond(KIV_CURSOR cursor, const KIV_CURSOR_S *other, const char *info) {
    if (other == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, nullptr);
    if (other->magic != KIV_CURSOR_MAGIC || other->fcns == nullptr)
        return cursorSetErrorStatus(cursor, eINVCURSORID, nullptr);
    if (other->type == CURSOR_TYPE_ALLOCATED) return cursorSetErrorStatus(cursor, eINVCURSOROP, nullptr);
    if (cursorIsSentinel(other)) return cursorSetErrorStatus(cursor, eINVCURSOROP, info);
    if (other->db != cursor->db) return cursorSetErrorStatus(cursor, eNOTRELATED, info);
    return sOKAY;
}

// The owner lookup of HasOwner and GetOwnerRowId: *owner the owner's row id
// (slot 0: none).
KIV_RETCODE ownerOf(KIV_CURSOR cursor, KIV_REF_ID refId, const char *info, KIV_ROWID_T *owner) {
    KIV_ASSERT(usable(cursor));
    if (refId == 0) {
        const JOIN_CURR *jc = setOf(cursor);
        if (jc == nullptr) return cursorSetErrorStatus(cursor, eINVREFID, info);
        // A set whose owner was deleted has none.
        *owner = jc->owner;
        return sOKAY;
    }
    SCH_REF_INFO_C ri = nullptr;
    KIV_TRY(refOf(cursor, refId, info, &ri));
    if (!onRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, info);
    if (sch_ref_table(ri) != cursor->ti) return cursorSetErrorStatus(cursor, eNOTMEMBER, info);
    KIV_DB db = cursor->db;
    KIV_TRY(dbValidateRefRead(db, ri, errOf(cursor)));
    return read_owner_rowid(ri, cursor->curr_row, owner, errOf(cursor), db);
}

// The link checks; *pri the reference.
KIV_RETCODE linkChecks(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner, const char *info, SCH_REF_INFO_C *pri) {
    KIV_ASSERT(usable(cursor));
    KIV_TRY(checkSecond(cursor, owner, info));
    SCH_REF_INFO_C ri = nullptr;
    KIV_TRY(refOf(cursor, refId, info, &ri));
    if (!onRow(cursor) || !onRow(owner)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, info);
    if (sch_ref_owner(ri) != owner->ti) return cursorSetErrorStatus(cursor, eNOTOWNER, info);
    if (sch_ref_table(ri) != cursor->ti) return cursorSetErrorStatus(cursor, eNOTMEMBER, info);
    KIV_TRY(dbValidateRefWrite(cursor->db, ri, errOf(cursor)));
    *pri = ri;
    return sOKAY;
}

} // namespace

KIV_RETCODE cursorHasMembers(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out) {
    KIV_ASSERT(usable(cursor));
    if (out == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kHasMembersFn);
    SCH_REF_INFO_C ri = nullptr;
    KIV_TRY(refOf(cursor, refId, kHasMembersFn, &ri));
    if (sch_ref_owner(ri) != cursor->ti) return cursorSetErrorStatus(cursor, eNOTOWNER, kHasMembersFn);
    if (!onRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kHasMembersFn);
    KIV_DB db = cursor->db;
    KIV_TRY(dbValidateRefRead(db, ri, errOf(cursor)));
    return dbRowHasMembers(db, cursor->curr_row, ri, out);
}

KIV_RETCODE cursorHasOwner(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_BOOL_T *out) {
    if (out == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kHasOwnerFn);
    KIV_ROWID_T owner = 0;
    KIV_TRY(ownerOf(cursor, refId, kHasOwnerFn, &owner));
    *out = kiv_rowidDecode(owner, nullptr) != 0 ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE cursorGetOwnerRowId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_ROWID_T *out) {
    if (out == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kOwnerRowIdFn);
    KIV_ROWID_T owner = 0;
    KIV_TRY(ownerOf(cursor, refId, kOwnerRowIdFn, &owner));
    if (kiv_rowidDecode(owner, nullptr) == 0) return cursorSetErrorStatus(cursor, eNOTLINKED, kNoOwnerFn);
    *out = owner;
    return sOKAY;
}

KIV_RETCODE cursorGetOwnerTableId(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_TABLE_ID *out) {
    KIV_ASSERT(usable(cursor));
    if (out == nullptr) return cursorSetErrorStatus(cursor, eINVNULLARG, kOwnerTableFn);
    SCH_REF_INFO_C ri = nullptr;
    if (refId == 0) {
        const JOIN_CURR *jc = setOf(cursor);
        if (jc == nullptr) return cursorSetErrorStatus(cursor, eINVREFID, kOwnerTableFn);
        ri = jc->ri;
    } else {
        KIV_TRY(refOf(cursor, refId, kOwnerTableFn, &ri));
    }
    if (sch_ref_table(ri) != cursor->ti) return cursorSetErrorStatus(cursor, eNOTMEMBER, kOwnerTableFn);
    *out = sch_make_table_id(sch_ref_owner_tbl_ndx(ri));
    return sOKAY;
}

KIV_RETCODE cursorLinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner) {
    SCH_REF_INFO_C ri = nullptr;
    KIV_TRY(linkChecks(cursor, refId, owner, kLinkFn, &ri));
    KIV_TRY(dbConnectMember(cursor->db, ri, owner->curr_row, cursor->curr_row, errOf(cursor)));
    keyCursorRowLinkChanged(cursor, ri);
    return sOKAY;
}

KIV_RETCODE cursorRelinkRow(KIV_CURSOR cursor, KIV_REF_ID refId, KIV_CURSOR owner) {
    SCH_REF_INFO_C ri = nullptr;
    KIV_TRY(linkChecks(cursor, refId, owner, kRelinkFn, &ri));
    KIV_DB db = cursor->db;
    KIV_ERR hErr = errOf(cursor);
    const KIV_ROWID_T member = cursor->curr_row;
    // The owner now, to tell the set cursors again should the move be
    // taken back.
    KIV_ROWID_T oldOwner = 0;
    KIV_TRY(read_owner_rowid(ri, member, &oldOwner, hErr, db));
    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, kRelinkFn, KIV_TRANS_NESTED_UPDATE, hErr, &mark));
    KIV_RETCODE rc = cursor->fcns->disconnect(cursor, ri);
    const bool unlinked = rc == sOKAY;
    if (unlinked) rc = dbConnectMember(db, ri, owner->curr_row, member, hErr);
    if (rc == sOKAY) {
        KIV_TRY(transFree(mark));
        keyCursorRowLinkChanged(cursor, ri);
        return sOKAY;
    }
    // The refusal's code is the caller's answer; the unlink goes with the
    // mark, and the set cursors it told are on a linked row again.
    (void)transEndRollback(mark);
    if (unlinked) (void)refAdjustConnect(db, ri, member, oldOwner);
    return rc;
}

KIV_RETCODE cursorUnlinkRow(KIV_CURSOR cursor, KIV_REF_ID refId) {
    KIV_ASSERT(usable(cursor));
    SCH_REF_INFO_C ri = nullptr;
    KIV_TRY(refOf(cursor, refId, kUnlinkFn, &ri));
    if (!onRow(cursor)) return cursorSetErrorStatus(cursor, eNOCURRENTROW, kUnlinkFn);
    KIV_TRY(dbValidateRefWrite(cursor->db, ri, errOf(cursor)));
    const KIV_RETCODE rc = cursor->fcns->disconnect(cursor, ri);
    if (rc == sOKAY) keyCursorRowLinkChanged(cursor, ri);
    return rc;
}

KIV_RETCODE cursorAddMember(KIV_CURSOR setCursor, KIV_CURSOR member) {
    KIV_ASSERT(usable(setCursor));
    KIV_TRY(checkSecond(setCursor, member, kAddMemberFn));
    const JOIN_CURR *jc = setOf(setCursor);
    if (jc == nullptr) return cursorSetErrorStatus(setCursor, eINVCURSOROP, kAddMemberFn);
    if (kiv_rowidDecode(jc->owner, nullptr) == 0) return cursorSetErrorStatus(setCursor, eOWNERDELETED, kAddMemberFn);
    if (!onRow(member)) return cursorSetErrorStatus(setCursor, eNOCURRENTROW, kAddMemberFn);
    if (sch_ref_table(jc->ri) != member->ti) return cursorSetErrorStatus(setCursor, eNOTMEMBER, kAddMemberFn);
    KIV_DB db = setCursor->db;
    KIV_TRY(dbValidateRefWrite(db, jc->ri, errOf(setCursor)));
    return dbConnectMember(db, jc->ri, jc->owner, member->curr_row, errOf(setCursor));
}

KIV_RETCODE cursorRemoveMember(KIV_CURSOR setCursor) {
    KIV_ASSERT(usable(setCursor));
    const JOIN_CURR *jc = setOf(setCursor);
    if (jc == nullptr) return cursorSetErrorStatus(setCursor, eINVCURSOROP, kRemoveMemberFn);
    if (!onRow(setCursor)) return cursorSetErrorStatus(setCursor, eNOCURRENTROW, kRemoveMemberFn);
    KIV_TRY(dbValidateRefWrite(setCursor->db, jc->ri, errOf(setCursor)));
    return setCursorDisconnect(setCursor, jc->ri);
}
