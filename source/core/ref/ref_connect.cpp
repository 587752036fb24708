// ref_connect.cpp - linking and unlinking a member row: the join entry in
// the reference's join index and the row's join slot change together, and
// a primitive whose second half fails takes its first half back, so that
// the two never disagree (checked after every change in assertion builds).
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/values/values.h"

namespace {

KIV_ERR errOf(KIV_ERR hErr, const DB_INSTANCE *dbi) { return hErr != nullptr ? hErr : dbi->head.db->head.hErr; }

KIV_RETCODE addEntry(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_SORT_VALUE srtv, KIV_ERR hErr,
                     DB_INSTANCE *dbi) {
    JOIN_INFO info{ri, dbi};
    JOIN_DATA jd{owner, 0, srtv};
    return btree_insert(&join_btree_fcns, &info, nullptr, &jd, member, hErr);
}

// sNOTFOUND (unraised) when the index has no such entry.
KIV_RETCODE dropEntry(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_SORT_VALUE srtv, KIV_ERR hErr,
                      DB_INSTANCE *dbi) {
    JOIN_INFO info{ri, dbi};
    JOIN_DATA jd{owner, 0, srtv};
    B_TREE_CURR curr{};
    return btree_delete(&join_btree_fcns, &info, &curr, &jd, member, hErr);
}

// The member row of ri at slot, held for writing; eDELETED (raised with fn)
// for a slot without a live row, the hold given back.
KIV_RETCODE getMember(SCH_REF_INFO_C ri, KIV_SLOT member, KIV_ROW **row, kiv::ItemGuard &h, const char *fn,
                      KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_ref_table(ri), member, PGHOLD_W, row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || *row == nullptr) {
        h.release();
        return KIV_RAISE(hErr, eDELETED, fn);
    }
    return sOKAY;
}

} // namespace

bool refJoinEntryAgrees(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_SORT_VALUE srtv, bool present,
                        DB_INSTANCE *dbi) {
    JOIN_INFO info{ri, dbi};
    JOIN_DATA jd{owner, 0, srtv};
    B_TREE_CURR curr{};
    // Unraised: a check must not leave its own failures on the record.
    const KIV_RETCODE rc =
        btree_locpos(&join_btree_fcns, &info, &curr, KIV_FORWARD, &jd, member, nullptr, nullptr, nullptr);
    if (rc == sOKAY) return present;
    if (rc == sNOTFOUND) return !present;
    return true;
}

KIV_RETCODE rowConnect(SCH_REF_INFO_C ri, KIV_SLOT newOwner, KIV_SLOT member, KIV_ROW *row, KIV_SORT_VALUE srtv,
                       KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && row != nullptr && dbi != nullptr && newOwner != 0 && member != 0);
    hErr = errOf(hErr, dbi);
    KIV_TRY(addEntry(ri, newOwner, member, srtv, hErr, dbi));
    if (const KIV_RETCODE rc = row_set_join_owner(row, ri, newOwner); rc != sOKAY) {
        const KIV_RETCODE undo = dropEntry(ri, newOwner, member, srtv, hErr, dbi);
        KIV_ASSERT(undo != sNOTFOUND);
        (void)undo; // a failed undo stays in the mark the caller rolls back
        return rc;
    }
    KIV_ASSERT(refJoinEntryAgrees(ri, newOwner, member, srtv, true, dbi));
    return sOKAY;
}

KIV_RETCODE rowDisconnect(SCH_REF_INFO_C ri, KIV_SLOT oldOwner, KIV_SLOT member, KIV_ROW *row, KIV_SORT_VALUE srtv,
                          KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && row != nullptr && dbi != nullptr && oldOwner != 0 && member != 0);
    hErr = errOf(hErr, dbi);
    const KIV_RETCODE rc = dropEntry(ri, oldOwner, member, srtv, hErr, dbi);
    // The row names the owner but the index lacks the entry: the two halves
    // of the link disagree.
    if (rc == sNOTFOUND) return KIV_RAISE(hErr, eDBCORRUPTED, "rowDisconnect");
    KIV_TRY(rc);
    if (const KIV_RETCODE set = row_set_join_owner(row, ri, 0); set != sOKAY) {
        const KIV_RETCODE undo = addEntry(ri, oldOwner, member, srtv, hErr, dbi);
        (void)undo; // a failed undo stays in the mark the caller rolls back
        return set;
    }
    KIV_ASSERT(refJoinEntryAgrees(ri, oldOwner, member, srtv, false, dbi));
    return sOKAY;
}

KIV_RETCODE applyUpdateJoin(SCH_REF_INFO_C ri, KIV_ROW *row, KIV_SLOT slot, B_BT btJoinInfo, KIV_ERR hErr,
                            DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && row != nullptr && btJoinInfo != nullptr && slot != 0);
    JOIN_CURR *jc = nullptr;
    if (findJoinCurr(btJoinInfo, ri, &jc) != sOKAY || !jc->tempInfo.changed) return sOKAY;
    KIV_SLOT current = 0;
    KIV_TRY(row_get_join_owner(row, ri, &current));
    if (current != 0) KIV_TRY(rowDisconnect(ri, current, slot, row, jc->tempInfo.oldSrtv, hErr, dbi));
    if (jc->tempInfo.newOwner != 0)
        KIV_TRY(rowConnect(ri, jc->tempInfo.newOwner, slot, row, jc->tempInfo.newSrtv, hErr, dbi));
    jc->tempInfo.changed = KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE createConnection(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && dbi != nullptr && owner != 0 && member != 0);
    hErr = errOf(hErr, dbi);
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(getMember(ri, member, &row, h, "createConnection", hErr, dbi));
    KIV_SLOT current = 0;
    KIV_RETCODE rc = row_get_join_owner(row, ri, &current);
    if (rc == sOKAY && current != 0) rc = KIV_RAISE(hErr, eISOWNED, "createConnection");
    KIV_SORT_VALUE srtv = nullptr;
    if (rc == sOKAY) rc = srtv_create(&srtv, ri, dbi->head.db->head.mtag);
    if (rc == sOKAY) rc = srtv_assign_from_row(srtv, row);
    if (rc == sOKAY) rc = refRelinkMember(ri, member, row, 0, owner, srtv, hErr, dbi);
    // A failure after the change began leaves it (the row's copy in the
    // cache included) to the caller's rollback.
    if (rc == sOKAY) rc = h.write();
    srtv_destroy(srtv);
    return rc;
}

KIV_RETCODE removeConnection(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT member, KIV_SLOT *next, KIV_ERR hErr,
                             DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && dbi != nullptr && member != 0);
    hErr = errOf(hErr, dbi);
    if (next != nullptr) *next = 0;
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_TRY(getMember(ri, member, &row, h, "removeConnection", hErr, dbi));
    KIV_SLOT current = 0;
    KIV_RETCODE rc = row_get_join_owner(row, ri, &current);
    if (rc == sOKAY && owner != 0 && owner != current) rc = sSETCLASH;
    if (rc == sOKAY && current == 0) rc = KIV_RAISE(hErr, eNOTLINKED, "removeConnection");
    if (rc != sOKAY) {
        return rc;
    }
    KIV_SORT_VALUE srtv = nullptr;
    JOIN_CURR_INFO jci{};
    rc = srtv_create(&srtv, ri, dbi->head.db->head.mtag);
    if (rc == sOKAY) rc = srtv_create(&jci.srtv, ri, dbi->head.db->head.mtag);
    if (rc == sOKAY) rc = srtv_assign_from_row(srtv, row);
    if (rc == sOKAY) rc = srtv_assign_from_row(jci.srtv, row);
    // The member that follows is found before anything changes, from the
    // entry's place, which its sort values and slot name.
    KIV_SLOT following = 0;
    if (rc == sOKAY) {
        rc = joinindex_adjacent(ri, KIV_FORWARD, current, member, &following, &jci, hErr, dbi);
        if (rc == sNOTFOUND) {
            following = 0;
            rc = sOKAY;
        }
    }
    KIV_ASSERT(rc != sOKAY || following != member);
    if (rc == sOKAY) rc = refRelinkMember(ri, member, row, current, 0, srtv, hErr, dbi);
    // A failure after the change began leaves it to the caller's rollback.
    if (rc == sOKAY) rc = h.write();
    srtv_destroy(jci.srtv);
    srtv_destroy(srtv);
    if (rc == sOKAY && next != nullptr) *next = following;
    return rc;
}
