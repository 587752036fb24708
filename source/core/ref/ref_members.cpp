// ref_members.cpp - owners and members on row ids, as the cursor interface
// asks for them: linking and unlinking a member (in the union member both
// rows belong to), the owner of a member, an owner's member count and
// whether it has members; and what a link change tells the handle's open
// set cursors.
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"

namespace {

// Runs a link change in a nested mark of its own: a change that fails
// part-way (a join index split that ran out of memory) is rolled back
// before the failure is returned, so the caller sees no half-made link.
template <class Change>
KIV_RETCODE inOwnMark(KIV_DB db, const char *name, KIV_ERR hErr, Change change) {
    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, name, KIV_TRANS_NESTED_UPDATE, hErr, &mark));
    const KIV_RETCODE rc = change();
    if (rc != sOKAY) {
        // The change's code is the one the caller acts on.
        (void)transEndRollback(mark);
        return rc;
    }
    return transFree(mark);
}

KIV_ERR errOf(KIV_ERR hErr, KIV_DB db) { return hErr != nullptr ? hErr : db->head.hErr; }

// The union member and slot of a row id; eINVROWIDVAL (raised with fn) for
// a member number beyond the union or, unless zeroOk, slot 0.
KIV_RETCODE split(KIV_DB db, KIV_ROWID_T rowId, bool zeroOk, uint8_t *uno, KIV_SLOT *slot, const char *fn,
                  KIV_ERR hErr) {
    *slot = kiv_rowidDecode(rowId, uno);
    if (*uno >= db->no_of_unions || (*slot == 0 && !zeroOk)) return KIV_RAISE(hErr, eINVROWIDVAL, fn);
    return sOKAY;
}

struct LinkChange {
    JOIN_CURR probe; // the reference, as btJoinInfo's order compares it
    KIV_ROWID_T member;
    KIV_ROWID_T owner;
    bool connect;
};

// The cursor's current row is its record's curr_row: the join currency's
// member is where the currency last stood, which a cursor moved off its
// row (before the first member, past the last) keeps.
KIV_RETCODE adjustLink(void *ptr, void *ctx) {
    auto *cursor = static_cast<CURSOR_HEAD *>(ptr);
    const auto *change = static_cast<const LinkChange *>(ctx);
    KIV_ASSERT(cursor != nullptr && change != nullptr && change->member != 0);
    if (cursor->type != CURSOR_TYPE_SET_SCAN || cursor->ctx == nullptr || cursor->status == CURSOR_STATUS_DROPPED)
        return sOKAY;
    if (cursor->curr_row != change->member) return sOKAY;
    const auto *jc = static_cast<const JOIN_CURR *>(cursor->ctx);
    if (joinCurrCompare(jc, &change->probe, nullptr) != KIV_EQ) return sOKAY;
    if (!change->connect)
        cursor->status = CURSOR_STATUS_UNLINKED;
    else if (cursor->status == CURSOR_STATUS_UNLINKED)
        cursor->status = jc->owner == change->owner ? CURSOR_STATUS_AT_ROW : CURSOR_STATUS_RELINKED;
    return sOKAY;
}

KIV_RETCODE adjustCursors(KIV_DB db, LinkChange *change) {
    if (db->llCursors == nullptr) return sOKAY;
    return b_llIterate(db->llCursors, adjustLink, change);
}

} // namespace

KIV_RETCODE refAdjustConnect(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T member, KIV_ROWID_T owner) {
    KIV_ASSERT(db != nullptr && ri != nullptr);
    LinkChange change{};
    change.probe.ri = ri;
    change.member = member;
    change.owner = owner;
    change.connect = true;
    return adjustCursors(db, &change);
}

KIV_RETCODE refAdjustDisconnect(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T member) {
    KIV_ASSERT(db != nullptr && ri != nullptr);
    LinkChange change{};
    change.probe.ri = ri;
    change.member = member;
    return adjustCursors(db, &change);
}

KIV_RETCODE dbConnectMember(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T owner, KIV_ROWID_T member, KIV_ERR hErr) {
    static const char kFn[] = "connectMember";
    KIV_ASSERT(db != nullptr && ri != nullptr);
    hErr = errOf(hErr, db);
    uint8_t ouno = 0;
    uint8_t muno = 0;
    KIV_SLOT oslot = 0;
    KIV_SLOT mslot = 0;
    KIV_TRY(split(db, owner, false, &ouno, &oslot, kFn, hErr));
    KIV_TRY(split(db, member, false, &muno, &mslot, kFn, hErr));
    if (ouno != muno) return KIV_RAISE(hErr, eUNOMISMATCH, kFn);
    KIV_TRY(inOwnMark(db, kFn, hErr, [&] { return createConnection(ri, oslot, mslot, hErr, &db->db_inst[muno]); }));
    return refAdjustConnect(db, ri, member, owner);
}

KIV_RETCODE dbDisconnectMember(KIV_DB db, SCH_REF_INFO_C ri, KIV_ROWID_T owner, KIV_ROWID_T member,
                               KIV_ROWID_T *next_rowid, KIV_BOOL_T logDiscon, KIV_ERR hErr) {
    static const char kFn[] = "dbDisconnectMember";
    KIV_ASSERT(db != nullptr && ri != nullptr);
    (void)logDiscon;
    hErr = errOf(hErr, db);
    uint8_t muno = 0;
    KIV_SLOT mslot = 0;
    KIV_TRY(split(db, member, false, &muno, &mslot, kFn, hErr));
    KIV_SLOT oslot = 0;
    if (owner != 0) {
        uint8_t ouno = 0;
        KIV_TRY(split(db, owner, true, &ouno, &oslot, kFn, hErr));
        if (ouno != muno) return KIV_RAISE(hErr, eUNOMISMATCH, kFn);
    }
    KIV_SLOT next = 0;
    KIV_TRY(
        inOwnMark(db, kFn, hErr, [&] { return removeConnection(ri, oslot, mslot, &next, hErr, &db->db_inst[muno]); }));
    if (next_rowid != nullptr) *next_rowid = kiv_rowidEncode(muno, next);
    return refAdjustDisconnect(db, ri, member);
}

namespace {

// The owner slot the member row at slot keeps for ri (read hold); a row
// that is not live is eDELETED raised with fn.
KIV_RETCODE readOwnerSlot(SCH_REF_INFO_C ri, KIV_SLOT slot, KIV_SLOT *owner, const char *fn, KIV_ERR hErr,
                          DB_INSTANCE *dbi) {
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_ref_table(ri), slot, PGHOLD_R, &row, h.out(), &st, hErr, dbi));
    KIV_RETCODE rc = sOKAY;
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr)
        rc = KIV_RAISE(hErr, eDELETED, fn);
    else
        rc = row_get_join_owner(row, ri, owner);
    return rc;
}

} // namespace

KIV_RETCODE getOwnerOfSet(SCH_REF_INFO_C ri, KIV_SLOT slot, KIV_SLOT *owner, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && owner != nullptr && dbi != nullptr);
    return readOwnerSlot(ri, slot, owner, "readSetOwner", errOf(hErr, dbi->head.db), dbi);
}

KIV_RETCODE read_owner_rowid(SCH_REF_INFO_C ri, KIV_ROWID_T memberRowId, KIV_ROWID_T *ownerRowId, KIV_ERR hErr,
                             KIV_DB db) {
    static const char kFn[] = "read_owner_rowid";
    KIV_ASSERT(ri != nullptr && ownerRowId != nullptr && db != nullptr);
    hErr = errOf(hErr, db);
    uint8_t uno = 0;
    KIV_SLOT slot = 0;
    KIV_TRY(split(db, memberRowId, false, &uno, &slot, kFn, hErr));
    KIV_SLOT owner = 0;
    KIV_TRY(readOwnerSlot(ri, slot, &owner, kFn, hErr, &db->db_inst[uno]));
    // No owner is row id 0 in every union member: a caller tests the row
    // id, not its slot, and member 1's slot 0 would read as an owner.
    *ownerRowId = owner == 0 ? 0 : kiv_rowidEncode(uno, owner);
    return sOKAY;
}

KIV_RETCODE dbGetMemberCount(KIV_DB db, KIV_ROWID_T rowId, SCH_REF_INFO_C ri, uint64_t *total, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ri != nullptr && total != nullptr);
    hErr = errOf(hErr, db);
    uint8_t uno = 0;
    KIV_SLOT slot = 0;
    KIV_TRY(split(db, rowId, false, &uno, &slot, "dbGetMemberCount", hErr));
    return joinindex_count(ri, slot, total, hErr, &db->db_inst[uno]);
}

KIV_RETCODE dbRowHasMembers(KIV_DB db, KIV_ROWID_T rowId, SCH_REF_INFO_C ri, KIV_BOOL_T *hasMembers) {
    static const char kFn[] = "dbRowHasMembers";
    KIV_ASSERT(db != nullptr && ri != nullptr && hasMembers != nullptr);
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    if (slot == 0) return KIV_RAISE(db->head.hErr, eNOCURRENTROW, kFn);
    if (uno >= db->no_of_unions) return KIV_RAISE(db->head.hErr, eINVROWIDVAL, kFn);
    KIV_SLOT first = 0;
    const KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, slot, &first, nullptr, db->head.hErr, &db->db_inst[uno]);
    if (rc != sOKAY && rc != sNOTFOUND) return rc;
    *hasMembers = rc == sOKAY ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}
