// row_disconnect_delete.cpp - deleting a row after cutting its links: the
// members it owns are unlinked (they stay, whatever the references'
// on-delete actions say), it leaves its owners' member lists, then its key
// entries, blobs and row item go. No trigger fires and no referential
// action runs. Everything happens in a nested update mark; the handle's
// set cursors and reference currencies hear of it once the deletion
// stands, since a rollback would not take back what they were told.
//
// The row is held for writing from the start. Its own links (to its owners,
// and to itself where it is its own member) are cut through that hold: a
// second write hold taken in a nested mark would make a copy of the row
// that the one held here would not see. Its key entries are removed before
// any of those links goes, since a key over a referencing column holds the
// value the row reads while linked.
#include "core/row/row_engine.h"

#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "core/row/row_delete_steps.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr const char *kDisdelFn = "dbDisconnectAndDelete";

// The row being deleted, its hold, and where its changes go.
struct Disdel {
    ROW_MOD_INFO mod;
    KIV_DB db;
    KIV_ROWID_T rowId;
    kiv::ItemGuard h; // the row held for writing, until dio_delete
};

// Before anything changes: the row is live, its table is not circular, and
// every table whose join items or rows change is writable.
KIV_RETCODE validate(const Disdel &dd, KIV_DB_OBJ_STATUS st) {
    const ROW_MOD_INFO &mod = dd.mod;
    if ((st & KIV_DB_OBJ_DELETED) != 0 || (st & KIV_DB_OBJ_CONTENT) == 0 || mod.row == nullptr)
        return KIV_RAISE(mod.hErr, eDELETED, kDisdelFn);
    if (sch_tbl_circular(mod.ti) == KIV_TRUE) return KIV_RAISE(mod.hErr, eCIRTABDELETE, "disdel_validateWithRec");
    for (SCH_REF_INFO_C ri = sch_iterate_refs(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(mod.ti, ri, KIV_FORWARD)) {
        KIV_SLOT owner = 0;
        KIV_TRY(row_get_join_owner(mod.row, ri, &owner));
        if (owner != 0) KIV_TRY(checkWritePermission(dd.db, sch_ref_owner(ri), mod.hErr));
    }
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(mod.ti, ri, KIV_FORWARD)) {
        KIV_TRY(checkWritePermission(dd.db, sch_ref_table(ri), mod.hErr));
    }
    return sOKAY;
}

KIV_RETCODE handleJoinCurr(const Disdel &dd, SCH_REF_INFO_C ri, JOIN_CURR **jc) {
    if (const KIV_RETCODE rc = getJoinCurr(dd.mod.btJoinInfo, ri, dd.db->head.mtag, jc); rc != sOKAY)
        return KIV_RAISE(dd.mod.hErr, rc, kDisdelFn);
    return sOKAY;
}

// Cuts the link of the held row to owner through ri.
KIV_RETCODE disconnectHeld(const Disdel &dd, SCH_REF_INFO_C ri, KIV_SLOT owner) {
    const ROW_MOD_INFO &mod = dd.mod;
    JOIN_CURR *jc = nullptr;
    KIV_TRY(handleJoinCurr(dd, ri, &jc));
    if (const KIV_RETCODE rc = srtv_assign_from_row(jc->tempInfo.oldSrtv, mod.row); rc != sOKAY)
        return KIV_RAISE(mod.hErr, rc, kDisdelFn);
    return rowDisconnect(ri, owner, mod.slot, mod.row, jc->tempInfo.oldSrtv, mod.hErr, mod.dbi);
}

// Unlinks every member of the row, reference by reference: each pass takes
// the owner's first member, which the unlink removes from its members.
KIV_RETCODE disconnectMembers(const Disdel &dd) {
    const ROW_MOD_INFO &mod = dd.mod;
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(mod.ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        KIV_TRY(handleJoinCurr(dd, ri, &jc));
        const bool sameTable = sch_ref_table(ri) == mod.ti;
        for (;;) {
            KIV_SLOT member = 0;
            const KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, mod.slot, &member, nullptr, mod.hErr, mod.dbi);
            if (rc == sNOTFOUND) break;
            KIV_TRY(rc);
            KIV_ASSERT(member != 0);
            if (sameTable && member == mod.slot)
                KIV_TRY(disconnectHeld(dd, ri, mod.slot)); // the row is its own member
            else
                KIV_TRY(rowUnlinkMember(ri, jc, mod.slot, member, mod.hErr, mod.dbi));
        }
    }
    return sOKAY;
}

// Takes the row out of the member list of each of its owners.
KIV_RETCODE disconnectOwners(const Disdel &dd) {
    for (SCH_REF_INFO_C ri = sch_iterate_refs(dd.mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(dd.mod.ti, ri, KIV_FORWARD)) {
        KIV_SLOT owner = 0;
        KIV_TRY(row_get_join_owner(dd.mod.row, ri, &owner));
        if (owner != 0) KIV_TRY(disconnectHeld(dd, ri, owner));
    }
    return sOKAY;
}

KIV_RETCODE deleteUnderMark(Disdel &dd) {
    ROW_MOD_INFO &mod = dd.mod;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(mod.ti, mod.slot, PGHOLD_W, &mod.row, dd.h.out(), &st, mod.hErr, mod.dbi));
    KIV_TRY(validate(dd, st));
    KIV_TRY(rowApplyDeleteIndexes(&mod));
    KIV_TRY(disconnectMembers(dd));
    KIV_TRY(disconnectOwners(dd));
    KIV_TRY(rowApplyDeleteBlobs(&mod));
    mod.row = nullptr;
    return dd.h.remove(mod.hErr);
}

// The deletion stands: the handle's currencies and set cursors let go of
// the row. Those standing on it as a member first, so that a set cursor of
// a row that owned itself ends up gone rather than unlinked.
void tellCursorsAndCurrencies(const Disdel &dd) {
    KIV_DB db = dd.db;
    SCH_TBL_INFO_C ti = dd.mod.ti;
    for (SCH_REF_INFO_C ri = sch_iterate_refs(ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        if (findJoinCurr(dd.mod.btJoinInfo, ri, &jc) == sOKAY && jc->member == dd.rowId) jc->member = 0;
        const KIV_RETCODE rc = refAdjustDisconnect(db, ri, dd.rowId);
        KIV_ASSERT(rc == sOKAY);
        (void)rc; // the walk's visitor always answers sOKAY
    }
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        if (findJoinCurr(dd.mod.btJoinInfo, ri, &jc) == sOKAY && jc->owner == dd.rowId) {
            jc->owner = 0;
            jc->member = 0;
        }
        if (db->llCursors == nullptr) continue;
        JOIN_CURR gone{};
        gone.ri = ri;
        gone.owner = dd.rowId;
        const KIV_RETCODE rc = b_llIterate(db->llCursors, setOwnerGoneFcn, &gone);
        KIV_ASSERT(rc == sOKAY);
        (void)rc; // setOwnerGoneFcn always answers sOKAY
    }
}

} // namespace

KIV_RETCODE setOwnerGoneFcn(void *cursor, void *ctx) {
    auto *c = static_cast<CURSOR_HEAD *>(cursor);
    const auto *gone = static_cast<const JOIN_CURR *>(ctx);
    KIV_ASSERT(c != nullptr && gone != nullptr && gone->ri != nullptr);
    if (c->type != CURSOR_TYPE_SET_SCAN || c->ctx == nullptr) return sOKAY;
    auto *jc = static_cast<JOIN_CURR *>(c->ctx);
    if (jc->ri == nullptr || joinCurrCompare(jc, gone, nullptr) != KIV_EQ) return sOKAY;
    uint8_t unoCursor = 0;
    uint8_t unoGone = 0;
    const KIV_SLOT slotCursor = kiv_rowidDecode(jc->owner, &unoCursor);
    const KIV_SLOT slotGone = kiv_rowidDecode(gone->owner, &unoGone);
    if (slotCursor != slotGone || unoCursor != unoGone) return sOKAY;
    jc->owner = 0;
    jc->member = 0;
    c->curr_row = 0;
    c->status = CURSOR_STATUS_SET_GONE;
    return sOKAY;
}

KIV_RETCODE dbDisconnectAndDelete(KIV_DB db, CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_ROWID_T rowId, KIV_ERR hErr) {
    KIV_ASSERT(db != nullptr && ti != nullptr);
    hErr = hErr != nullptr ? hErr : db->head.hErr;
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(rowId, &uno);
    if (uno >= db->no_of_unions || slot == 0) return KIV_RAISE(hErr, eINVROWIDVAL, kDisdelFn);
    Disdel dd{};
    dd.mod.cursor = cursor;
    dd.mod.ti = ti;
    dd.mod.slot = slot;
    dd.mod.btKeyInfo = db->btKeyInfo;
    dd.mod.btJoinInfo = db->btJoinInfo;
    dd.mod.btBlobInfo = db->btBlobInfo;
    dd.mod.hErr = hErr;
    dd.mod.dbi = &db->db_inst[uno];
    dd.db = db;
    dd.rowId = rowId;
    KIV_ASSERT(dd.mod.dbi->head.db == db && dd.mod.btJoinInfo != nullptr);

    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, kDisdelFn, KIV_TRANS_NESTED_UPDATE, hErr, &mark));
    const KIV_RETCODE rc = deleteUnderMark(dd);
    if (rc != sOKAY) {
        if (dd.h) dd.h.release(); // before the rollback, which no held item survives
        // The deletion's code is the one the caller acts on.
        (void)transEndRollback(mark);
        return rc;
    }
    KIV_ASSERT(!dd.h);
    KIV_TRY(transFree(mark));
    tellCursorsAndCurrencies(dd);
    return sOKAY;
}
