// row_delete.cpp - deleting one row: the checks that must pass first, its
// key entries, the references' on-delete actions on the row's members, then
// its links to owners, its blobs and the row item, all inside a nested
// update mark (a cascade's members inside their owner's), with the delete
// triggers on either side.
//
// The after-delete triggers read the row's values: they are copied into a
// temporary tag before the row item goes, since deleting the item frees its
// content (row/row_triggers.h).
#include "core/row/row_engine.h"

#include <algorithm>
#include <cstdint>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/row/row_delete_steps.h"
#include "core/row/row_triggers.h"
#include "core/row/row_update_steps.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr const char *kDeleteFn = "delete_row";

// Everything one deletion carries from step to step.
struct Delete {
    ROW_MOD_INFO mod;
    KIV_BOOL_T allowCircDelete;
    KIV_DB db;
    kiv::ItemGuard h;     // the row held for writing, until dio_delete
    const Delete *parent; // the deletion whose cascade this one is, or NULL
};

KIV_RETCODE deleteRow(const Delete *parent, CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, B_BT btKeyInfo,
                      B_BT btJoinInfo, B_BT btBlobInfo, KIV_BOOL_T allowCircDelete, KIV_ERR hErr, DB_INSTANCE *dbi);

// The deletion of the cascade chain ending in del that is deleting the row
// at slot of ti already, or NULL.
const Delete *deletionOf(const Delete &del, SCH_TBL_INFO_C ti, KIV_SLOT slot) {
    for (const Delete *d = &del; d != nullptr; d = d->parent) {
        if (d->mod.ti == ti && d->mod.slot == slot && d->mod.dbi == del.mod.dbi) return d;
    }
    return nullptr;
}

// The checks before anything is deleted; leaves hasMembers set in the
// currency of each reference whose members the deletion acts on.
KIV_RETCODE rowValidateDelete(const Delete &del) {
    const ROW_MOD_INFO &mod = del.mod;
    if (sch_tbl_circular(mod.ti) == KIV_TRUE && del.allowCircDelete != KIV_TRUE)
        return KIV_RAISE(mod.hErr, eCIRTABDELETE, "rowValidateDelete");
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(mod.ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        if (const KIV_RETCODE rc = getJoinCurr(mod.btJoinInfo, ri, del.db->head.mtag, &jc); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, kDeleteFn);
        jc->hasMembers = KIV_FALSE;
        KIV_BOOL_T has = KIV_FALSE;
        KIV_TRY(checkForMembers(mod.slot, ri, &has, mod.dbi, mod.hErr));
        if (has != KIV_TRUE) continue;
        const KIV_REF_ACTION action = sch_ref_on_delete(ri);
        if (action != KIV_REF_ACTION_CASCADE && action != KIV_REF_ACTION_SET_NULL)
            return KIV_RAISE_DETAIL(mod.hErr, eHASMEMBERS, kDeleteFn, "reference %s", sch_ref_name(ri));
        KIV_TRY(checkWritePermission(del.db, sch_ref_table(ri), mod.hErr));
        jc->hasMembers = KIV_TRUE;
    }
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(mod.ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(mod.ti, ki, KIV_FORWARD)) {
        KIV_TRY(dbCheckReferencedIndex(del.db, ki, mod.hErr));
    }
    if (del.db->legacy == KIV_TRUE) {
        for (SCH_REF_INFO_C ri = sch_iterate_refs(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
             ri = sch_iterate_refs(mod.ti, ri, KIV_FORWARD)) {
            KIV_SLOT owner = 0;
            KIV_TRY(row_get_join_owner(mod.row, ri, &owner));
            if (owner != 0) return KIV_RAISE(mod.hErr, eHASOWNER, "rowValidateDelete");
        }
    }
    return sOKAY;
}

// SET NULL on the owner's member at slot member: the member is rewritten
// with NULL referencing columns (a full update of it, under the deletion's
// mark when no trigger fires), which unlinks it.
// The column-value array is filled for each member, as a member's own
// update may use it.
KIV_RETCODE setMemberNull(const Delete &del, SCH_REF_INFO_C ri, KIV_ROW_VALUE rv, KIV_SLOT member) {
    KIV_COLUMN_VALUE *vals = sch_ref_col_vals(ri);
    KIV_ASSERT(vals != nullptr);
    const uint16_t n = sch_ref_num_cols(ri);
    for (uint16_t i = 0; i < n; ++i) {
        vals[i].value = KIV_VALUE{};
        vals[i].value.status = vsNULL;
        vals[i].value.type = sch_col_data_type(sch_ref_col(ri, i));
    }
    const KIV_RETCODE rc = kiv::rowupdate::updateMemberUnderOwner(ri, sch_ref_table(ri), member, rv, vals, n, KIV_TRUE,
                                                                  del.mod.dbi, del.mod.hErr);
    for (uint16_t i = 0; i < n; ++i) {
        vals[i].value = KIV_VALUE{};
        vals[i].value.status = vsNOVAL;
    }
    return rc;
}

// Whether member, read from the index among the members of the row being
// deleted before an earlier member's action, is still linked to it through
// ri: that action may have deleted or unlinked it (a cascade reaching it
// through another reference, a trigger). going is the deletion under way
// of member, or NULL.
KIV_RETCODE stillMember(const Delete &del, SCH_REF_INFO_C ri, KIV_SLOT member, const Delete *going, bool *linked) {
    const ROW_MOD_INFO &mod = del.mod;
    KIV_SLOT owner = 0;
    if (going != nullptr) {
        KIV_TRY(row_get_join_owner(going->mod.row, ri, &owner));
        *linked = owner == mod.slot;
        return sOKAY;
    }
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_ref_table(ri), member, PGHOLD_R, &row, h.out(), &st, mod.hErr, mod.dbi));
    *linked = false;
    if ((st & KIV_DB_OBJ_DELETED) != 0 || (st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr) return sOKAY;
    KIV_TRY(row_get_join_owner(row, ri, &owner));
    *linked = owner == mod.slot;
    return sOKAY;
}

// The action of ri on one member of the row.
KIV_RETCODE actOnMember(const Delete &del, SCH_REF_INFO_C ri, KIV_REF_ACTION action, KIV_ROW_VALUE *rv, KIV_SLOT member,
                        const Delete *going) {
    const ROW_MOD_INFO &mod = del.mod;
    SCH_TBL_INFO_C memberTi = sch_ref_table(ri);
    if (going != nullptr) {
        // The row itself, or one whose deletion led here (owners in a
        // cycle): it goes anyway, so only its link to this owner is cut,
        // through the hold its own deletion has.
        JOIN_CURR *jc = nullptr;
        KIV_RETCODE rc = getJoinCurr(mod.btJoinInfo, ri, del.db->head.mtag, &jc);
        if (rc == sOKAY) rc = srtv_assign_from_row(jc->tempInfo.oldSrtv, going->mod.row);
        if (rc != sOKAY) return KIV_RAISE(mod.hErr, rc, kDeleteFn);
        return rowDisconnect(ri, mod.slot, member, going->mod.row, jc->tempInfo.oldSrtv, mod.hErr, mod.dbi);
    }
    if (action == KIV_REF_ACTION_SET_NULL) {
        if (*rv == nullptr) {
            if (const KIV_RETCODE rc = rv_create(rv, memberTi, del.db->head.mtag); rc != sOKAY)
                return KIV_RAISE(mod.hErr, rc, kDeleteFn);
        }
        return setMemberNull(del, ri, *rv, member);
    }
    return deleteRow(&del, nullptr, memberTi, member, del.db->btKeyInfo, del.db->btJoinInfo, del.db->btBlobInfo,
                     KIV_FALSE, mod.hErr, mod.dbi);
}

// Acts on the members of the row through each CASCADE and SET NULL
// reference: CASCADE deletes them, SET NULL unlinks them. Either way the
// member leaves the owner's members, so each pass takes the owner's first
// members anew: those the node of the first one holds, read at once, so
// that a search from the root is made once for them and not for each. A
// member after the first one of a pass may have left the owner through
// an earlier member's action (a cascade from it, a trigger), and is passed
// over then. The walk itself finds the members rather than the currency's
// hasMembers, which a member's own deletion or update resets when the
// table references itself; rowValidateDelete refused the owners with
// members of the other actions.
KIV_RETCODE applyReferentialActions(const Delete &del) {
    const ROW_MOD_INFO &mod = del.mod;
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(mod.ti, ri, KIV_FORWARD)) {
        const KIV_REF_ACTION action = sch_ref_on_delete(ri);
        if (action != KIV_REF_ACTION_CASCADE && action != KIV_REF_ACTION_SET_NULL) continue;
        SCH_TBL_INFO_C memberTi = sch_ref_table(ri);
        // A member's action changes no other row's links when its table
        // owns no reference (nothing cascades from it) and no trigger can
        // run: the members read together then all stay linked until each
        // one's own turn, and none is read once more to learn it.
        const bool othersStay =
            del.db->trigStatus != KIV_TRIGGERS_ON && sch_iterate_ref_owners(memberTi, nullptr, KIV_FORWARD) == nullptr;
        KIV_ROW_VALUE rv = nullptr; // the members' new values (SET NULL)
        KIV_RETCODE rc = sOKAY;
        KIV_SLOT done[B_TREE_MAX_ENTRIES]; // the members the last pass acted on
        uint32_t doneCount = 0;
        while (rc == sOKAY) {
            KIV_SLOT members[B_TREE_MAX_ENTRIES];
            uint32_t n = 0;
            rc = joinindex_first_members(ri, mod.slot, members, B_TREE_MAX_ENTRIES, &n, mod.hErr, mod.dbi);
            if (rc != sOKAY || n == 0) break;
            // Every pass takes its members away; one still there is a link
            // that the index and the row do not agree on.
            if (std::find(done, done + doneCount, members[0]) != done + doneCount) {
                rc = KIV_RAISE(mod.hErr, eDBCORRUPTED, kDeleteFn);
                break;
            }
            doneCount = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const KIV_SLOT member = members[i];
                KIV_ASSERT(member != 0);
                const Delete *going = deletionOf(del, memberTi, member);
                if (i > 0 && (going != nullptr || !othersStay)) {
                    bool linked = false;
                    rc = stillMember(del, ri, member, going, &linked);
                    if (rc != sOKAY) break;
                    if (!linked) continue;
                }
                done[doneCount++] = member;
                rc = actOnMember(del, ri, action, &rv, member, going);
                if (rc != sOKAY) break;
            }
        }
        rv_destroy(rv);
        KIV_TRY(rc);
    }
    return sOKAY;
}

// Unlinks the row from the owner of every reference it is a member of.
KIV_RETCODE disconnectOwners(const Delete &del) {
    const ROW_MOD_INFO &mod = del.mod;
    for (SCH_REF_INFO_C ri = sch_iterate_refs(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(mod.ti, ri, KIV_FORWARD)) {
        KIV_SLOT owner = 0;
        KIV_TRY(row_get_join_owner(mod.row, ri, &owner));
        if (owner == 0) continue;
        JOIN_CURR *jc = nullptr;
        if (const KIV_RETCODE rc = getJoinCurr(mod.btJoinInfo, ri, del.db->head.mtag, &jc); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, kDeleteFn);
        if (const KIV_RETCODE rc = srtv_assign_from_row(jc->tempInfo.oldSrtv, mod.row); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, kDeleteFn);
        KIV_TRY(rowDisconnect(ri, owner, mod.slot, mod.row, jc->tempInfo.oldSrtv, mod.hErr, mod.dbi));
    }
    return sOKAY;
}

// The steps under the mark: the row is held for writing in del.h. A row
// that is not live is refused before any trigger could read it.
KIV_RETCODE deleteUnderMark(Delete &del) {
    ROW_MOD_INFO &mod = del.mod;
    const bool triggers = del.db->trigStatus == KIV_TRIGGERS_ON;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(mod.ti, mod.slot, PGHOLD_W, &mod.row, del.h.out(), &st, mod.hErr, mod.dbi));
    if ((st & KIV_DB_OBJ_DELETED) != 0 || (st & KIV_DB_OBJ_CONTENT) == 0 || mod.row == nullptr)
        return KIV_RAISE(mod.hErr, eDELETED, kDeleteFn);
    if (triggers) {
        if (const KIV_RETCODE rc = rowFireDeleteTrig(del.db, mod.ti, mod.row, KIV_TRIG_BEFORE); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, "rowFireDeleteTrig");
    }
    KIV_TRY(rowValidateDelete(del));
    // The key entries go first, while the row reads what they were made
    // from: the actions may cut the row's link to itself (a row that owns
    // itself), after which a key over the referencing column would no
    // longer find it; and with the row out of every AVL tree of its table,
    // a member's deletion in a nested mark never writes the row held here.
    KIV_TRY(rowApplyDeleteIndexes(&mod));
    KIV_TRY(applyReferentialActions(del));
    KIV_TRY(disconnectOwners(del));
    KIV_TRY(rowApplyDeleteBlobs(&mod));
    kiv::RowTriggers after;
    if (triggers) {
        if (const KIV_RETCODE rc = after.prepare(del.db, mod.ti, mod.row, nullptr, KIV_TRIG_AFTER, KIV_TRIG_DELETE);
            rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, "rowFireDeleteTrig");
    }
    mod.row = nullptr;
    KIV_TRY(del.h.remove(mod.hErr));
    if (triggers) {
        if (const KIV_RETCODE rc = after.fire(del.db); rc != sOKAY) return KIV_RAISE(mod.hErr, rc, "rowFireDeleteTrig");
    }
    return sOKAY;
}

KIV_RETCODE deleteRow(const Delete *parent, CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, B_BT btKeyInfo,
                      B_BT btJoinInfo, B_BT btBlobInfo, KIV_BOOL_T allowCircDelete, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ti != nullptr && slot != 0 && dbi != nullptr);
    KIV_DB db = dbi->head.db;
    KIV_ASSERT(db != nullptr);
    Delete del{};
    del.mod.cursor = cursor;
    del.mod.ti = ti;
    del.mod.slot = slot;
    del.mod.btKeyInfo = btKeyInfo;
    del.mod.btJoinInfo = btJoinInfo;
    del.mod.btBlobInfo = btBlobInfo;
    del.mod.hErr = hErr != nullptr ? hErr : db->head.hErr;
    del.mod.dbi = dbi;
    del.allowCircDelete = allowCircDelete;
    del.db = db;
    del.parent = parent;

    if (parent != nullptr && db->trigStatus != KIV_TRIGGERS_ON) {
        // A cascade's member goes under its owner's mark: a failure here
        // fails the owner's deletion, whose rollback takes this one back
        // with it. A mark of its own would copy every node the members
        // before it wrote (their leaves are shared) and merge it back.
        const KIV_RETCODE rc = deleteUnderMark(del);
        if (del.h) del.h.release(); // before the owner's rollback, which no held item survives
        return rc;
    }
    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, kDeleteFn, KIV_TRANS_NESTED_UPDATE, del.mod.hErr, &mark));
    const KIV_RETCODE rc = deleteUnderMark(del);
    if (rc != sOKAY) {
        if (del.h) del.h.release(); // before the rollback, which no held item survives
        // The deletion's code is the one the caller acts on.
        (void)transEndRollback(mark);
        return rc;
    }
    KIV_ASSERT(!del.h);
    return transFree(mark);
}

} // namespace

KIV_RETCODE checkForMembers(KIV_SLOT slot, SCH_REF_INFO_C ri, KIV_BOOL_T *hasMembers, DB_INSTANCE *dbi, KIV_ERR hErr) {
    KIV_ASSERT(ri != nullptr && hasMembers != nullptr && dbi != nullptr && dbi->head.db != nullptr);
    KIV_TRY(dbValidateTableRead(dbi->head.db, sch_ref_table(ri), hErr));
    KIV_SLOT first = 0;
    const KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, slot, &first, nullptr, hErr, dbi);
    if (rc == sNOTFOUND) {
        *hasMembers = KIV_FALSE;
        return sOKAY;
    }
    KIV_TRY(rc);
    *hasMembers = KIV_TRUE;
    return sOKAY;
}

KIV_RETCODE rowFireDeleteTrig(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *oldRow, KIV_TRIG_TIMING when) {
    if (oldRow == nullptr) return eINVNULLARG;
    KIV_ASSERT(db != nullptr && ti != nullptr && (when == KIV_TRIG_BEFORE || when == KIV_TRIG_AFTER));
    kiv::RowTriggers triggers;
    KIV_TRY(triggers.prepare(db, ti, oldRow, nullptr, when, KIV_TRIG_DELETE));
    return triggers.fire(db);
}

KIV_RETCODE delete_row(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, B_BT btKeyInfo, B_BT btJoinInfo,
                       B_BT btBlobInfo, KIV_BOOL_T allowCircDelete, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return deleteRow(nullptr, cursor, ti, slot, btKeyInfo, btJoinInfo, btBlobInfo, allowCircDelete, hErr, dbi);
}
