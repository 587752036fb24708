// row_delete.cpp - deleting one row: the checks that must pass first, the
// references' on-delete actions on the row's members, then its key entries,
// its links to owners, its blobs and the row item, all inside a nested
// update mark, with the delete triggers on either side.
//
// The after-delete triggers read the row's values: they are copied into a
// temporary tag before the row item goes, since deleting the item frees its
// content.
#include "row/row_engine.h"

#include <cstdint>
#include <vector>

#include "errors/errorapi.h"
#include "item/item.h"
#include "key/key.h"
#include "kiv_assert.h"
#include "ref/ref_links.h"
#include "row/row_delete_steps.h"
#include "tag_new.h"
#include "trans/trans.h"
#include "values/values.h"

namespace {

constexpr const char *kDeleteFn = "delete_row";

// The delete triggers of one timing with their columns' values copied from
// the row into a tag of their own, ready to fire.
class DeleteTriggers {
  public:
    DeleteTriggers() = default;
    DeleteTriggers(const DeleteTriggers &) = delete;
    DeleteTriggers &operator=(const DeleteTriggers &) = delete;
    ~DeleteTriggers() {
        if (tag_ != nullptr) PSP_FREE_TAG(tag_);
    }

    // Copies the values of every trigger of timing when. A trigger whose
    // column cannot be read is left out (it will not fire).
    KIV_RETCODE prepare(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *row, KIV_TRIG_TIMING when) {
        KIV_ASSERT(db != nullptr && ti != nullptr && row != nullptr);
        if (db->trigFcn == nullptr) return sOKAY;
        try {
            for (SCH_TRIG_INFO_C trig = sch_tbl_triggers(ti); trig != nullptr; trig = trig->next) {
                if (sch_trig_timing(trig) != when || sch_trig_event(trig) != KIV_TRIG_DELETE) continue;
                if (tag_ == nullptr) {
                    KIV_TRY(
                        psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__));
                }
                Call call{trig, {}};
                bool complete = true;
                for (uint16_t i = 0; i < sch_trig_num_colrefs(trig) && complete; ++i) {
                    SCH_TRIG_COL_INFO_C tc = sch_trig_colref(trig, i);
                    KIV_ASSERT(tc != nullptr);
                    SCH_COL_INFO_C ci = sch_get_col_by_index(ti, sch_trigcol_colid(tc));
                    KIV_VALUE *copy = kiv::tagNew<KIV_VALUE>(tag_);
                    if (copy == nullptr) return eNOMEMORY;
                    KIV_VALUE inRow{};
                    complete = ci != nullptr && row_get_column(row, ci, &inRow) == sOKAY &&
                               sch_col_copy_fcn(ci, copy, &inRow, SIZE_MAX, tag_) == sOKAY;
                    call.values.push_back(copy);
                }
                if (complete) calls_.push_back(std::move(call));
            }
        } catch (const std::bad_alloc &) {
            return eNOMEMORY;
        }
        return sOKAY;
    }

    // Calls the hook for each prepared trigger in schema order; the first
    // non-zero answer stops the firing and is returned.
    KIV_RETCODE fire(KIV_DB db) {
        for (const Call &call : calls_) {
            // A deleted row has only old values: a column of any kind reads them.
            for (uint16_t i = 0; i < call.values.size(); ++i) {
                sch_trigcol_set_val(const_cast<SCH_TRIG_COL_INFO>(sch_trig_colref(call.trig, i)), call.values[i]);
            }
            const KIV_RETCODE rc = db->trigFcn(db->trigSQL, sch_trig_sqltrig(call.trig), tag_);
            if (rc != sOKAY) return rc;
        }
        return sOKAY;
    }

  private:
    struct Call {
        SCH_TRIG_INFO_C trig;
        std::vector<KIV_VALUE *> values;
    };
    PSP_MEMTAG tag_ = nullptr;
    std::vector<Call> calls_;
};

// Everything one deletion carries from step to step.
struct Delete {
    ROW_MOD_INFO mod;
    KIV_BOOL_T allowCircDelete;
    KIV_DB db;
    ITEMHNDL h;           // the row held for writing, until dio_delete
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
            return KIV_RAISE(mod.hErr, eHASMEMBERS, kDeleteFn);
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

// Acts on the members of the row through each reference whose currency
// rowValidateDelete marked: CASCADE deletes them, SET NULL unlinks them.
// Either way the member leaves the owner's members, so the owner's first
// member is a new one each pass.
KIV_RETCODE applyReferentialActions(const Delete &del) {
    const ROW_MOD_INFO &mod = del.mod;
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(mod.ti, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        KIV_TRY(findJoinCurr(mod.btJoinInfo, ri, &jc));
        if (jc->hasMembers != KIV_TRUE) continue;
        jc->hasMembers = KIV_FALSE;
        const KIV_REF_ACTION action = sch_ref_on_delete(ri);
        KIV_ASSERT(action == KIV_REF_ACTION_CASCADE || action == KIV_REF_ACTION_SET_NULL);
        SCH_TBL_INFO_C memberTi = sch_ref_table(ri);
        for (;;) {
            KIV_SLOT member = 0;
            const KIV_RETCODE rc = joinindex_boundary(ri, KIV_FORWARD, mod.slot, &member, nullptr, mod.hErr, mod.dbi);
            if (rc == sNOTFOUND) break;
            KIV_TRY(rc);
            KIV_ASSERT(member != 0);
            // A member's deletion may add currencies: look this one up again.
            KIV_TRY(findJoinCurr(mod.btJoinInfo, ri, &jc));
            if (const Delete *going = deletionOf(del, memberTi, member); going != nullptr) {
                // The row itself, or one whose deletion led here (owners in
                // a cycle): it goes anyway, so only its link to this owner
                // is cut, through the hold its own deletion has.
                if (const KIV_RETCODE arc = srtv_assign_from_row(jc->tempInfo.oldSrtv, going->mod.row); arc != sOKAY)
                    return KIV_RAISE(mod.hErr, arc, kDeleteFn);
                KIV_TRY(rowDisconnect(ri, mod.slot, member, going->mod.row, jc->tempInfo.oldSrtv, mod.hErr, mod.dbi));
            } else if (action == KIV_REF_ACTION_SET_NULL) {
                KIV_TRY(rowUnlinkMember(ri, jc, mod.slot, member, mod.hErr, mod.dbi));
            } else {
                KIV_TRY(deleteRow(&del, nullptr, memberTi, member, del.db->btKeyInfo, del.db->btJoinInfo,
                                  del.db->btBlobInfo, KIV_FALSE, mod.hErr, mod.dbi));
            }
        }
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

// The steps under the mark, the row already held for writing in del.h.
KIV_RETCODE deleteUnderMark(Delete &del) {
    ROW_MOD_INFO &mod = del.mod;
    const bool triggers = del.db->trigStatus == KIV_TRIGGERS_ON;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(mod.ti, mod.slot, PGHOLD_W, &mod.row, &del.h, &st, mod.hErr, mod.dbi));
    if (triggers && (st & KIV_DB_OBJ_CONTENT) != 0) {
        DeleteTriggers before;
        KIV_RETCODE rc = before.prepare(del.db, mod.ti, mod.row, KIV_TRIG_BEFORE);
        if (rc == sOKAY) rc = before.fire(del.db);
        if (rc != sOKAY) return KIV_RAISE(mod.hErr, rc, "rowFireDeleteTrig");
    }
    if ((st & KIV_DB_OBJ_DELETED) != 0 || (st & KIV_DB_OBJ_CONTENT) == 0)
        return KIV_RAISE(mod.hErr, eDELETED, kDeleteFn);
    KIV_TRY(rowValidateDelete(del));
    KIV_TRY(applyReferentialActions(del));
    KIV_TRY(rowApplyDeleteIndexes(&mod));
    KIV_TRY(disconnectOwners(del));
    KIV_TRY(rowApplyDeleteBlobs(&mod));
    DeleteTriggers after;
    if (triggers) {
        if (const KIV_RETCODE rc = after.prepare(del.db, mod.ti, mod.row, KIV_TRIG_AFTER); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, "rowFireDeleteTrig");
    }
    ITEMHNDL h = del.h;
    del.h = nullptr; // dio_delete gives the handle back in every case
    mod.row = nullptr;
    KIV_TRY(dio_delete(h, mod.hErr));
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

    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(db, kDeleteFn, KIV_TRANS_NESTED_UPDATE, del.mod.hErr, &mark));
    const KIV_RETCODE rc = deleteUnderMark(del);
    if (rc != sOKAY) {
        dio_release(del.h);
        // The deletion's code is the one the caller acts on.
        (void)transEndRollback(mark);
        return rc;
    }
    KIV_ASSERT(del.h == nullptr);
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

KIV_RETCODE delete_row(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, B_BT btKeyInfo, B_BT btJoinInfo,
                       B_BT btBlobInfo, KIV_BOOL_T allowCircDelete, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return deleteRow(nullptr, cursor, ti, slot, btKeyInfo, btJoinInfo, btBlobInfo, allowCircDelete, hErr, dbi);
}
