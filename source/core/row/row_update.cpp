// row_update.cpp - replacing a whole row (update_row), rewriting one member
// of a reference (updateReferencingCols), the update triggers, and the
// steps that the one-column update (row_update_column.cpp) shares with the
// whole-row one (row_update_steps.h).
//
// Order of update_row under its nested mark: the row is held and must be
// live; the before triggers fire; the checks run (owner side, keys, member
// side, not-null columns), each leaving its result in the handle's
// currencies; the owner side rewrites members; the key entries and the
// links to owners follow; the columns and blobs are stored; the after
// triggers fire; the row is written. The owner side comes before the row's
// own columns change because a member reads a CASCADE referencing column
// through its owner: while members are rewritten they must still read the
// old key value, so that their own key entries move from it. With
// triggers off, a member that its owner's change (or deletion, SET NULL)
// rewrites runs under the owner's mark rather than one of its own: its
// failure fails the owner's change, whose rollback takes it back.
#include "core/row/row_engine.h"

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "core/core_raise.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "core/row/row_triggers.h"
#include "core/row/row_update_steps.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace kiv::rowupdate {

namespace {

constexpr const char *kUpdateFn = "update_row";
constexpr const char *kIndexFn = "rowValidateUpdateIndex";

bool methodIn(KIV_KEY_METHOD method, unsigned mask) {
    return method <= KEY_METHOD_MAX && (mask & (1u << static_cast<unsigned>(method))) != 0;
}

// The change whose cascade leads to the row at slot of ti, or NULL. Every
// change of the chain is a record of its own updateRow call, which a
// cascade that comes back writes its values into.
Update *updating(const Update &up, SCH_TBL_INFO_C ti, KIV_SLOT slot) {
    for (const Update *u = &up; u != nullptr; u = u->parent) {
        if (u->mod.ti == ti && u->mod.slot == slot && u->mod.dbi == up.mod.dbi) return const_cast<Update *>(u);
    }
    return nullptr;
}

// Whether the row keeps its owner in ri untouched (its referencing columns
// are not looked up).
bool keepsOwner(const Update &up, SCH_REF_INFO_C ri) {
    if (ri == up.mod.ri_mem_ignore) return true;
    for (uint16_t i = 0; i < up.numKeptOwners; ++i)
        if (up.keptOwners[i] == ri) return true;
    return false;
}

// The key element's column that referencing column i of ri stands for.
SCH_COL_INFO_C referencedColumn(SCH_REF_INFO_C ri, uint16_t i) {
    SCH_ELEM_INFO_C e = sch_key_elem_c(sch_ref_key(ri), i);
    KIV_ASSERT(e != nullptr);
    return sch_elem_col(e);
}

// The value of column ci after the change: its new value, or the row's.
KIV_RETCODE valueAfter(const Update &up, SCH_COL_INFO_C ci, KIV_VALUE *scratch, const KIV_VALUE **value) {
    KIV_TRY(newColumnValue(up.nv, ci, value));
    if (*value != nullptr) return sOKAY;
    KIV_TRY(row_get_column(up.mod.row, ci, scratch));
    *value = scratch;
    return sOKAY;
}

// Fills ri's column-value array for one member: NULLs, or the owner's new
// values of the referenced key. The entries only point at those values
// (no tag of their own), so nothing is freed with the array.
KIV_RETCODE fillColumnValues(const Update &up, SCH_REF_INFO_C ri, bool setNull, KIV_VALUE *scratch) {
    KIV_COLUMN_VALUE *vals = sch_ref_col_vals(ri);
    KIV_ASSERT(vals != nullptr);
    for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i) {
        KIV_VALUE &v = vals[i].value;
        if (setNull) {
            v = KIV_VALUE{};
            v.status = vsNULL;
            v.type = sch_col_data_type(sch_ref_col(ri, i));
            continue;
        }
        const KIV_VALUE *after = nullptr;
        KIV_TRY(valueAfter(up, referencedColumn(ri, i), &scratch[i], &after));
        v = *after;
        v.tag = nullptr;
    }
    return sOKAY;
}

void clearColumnValues(SCH_REF_INFO_C ri) {
    KIV_COLUMN_VALUE *vals = sch_ref_col_vals(ri);
    for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i) {
        vals[i].value = KIV_VALUE{};
        vals[i].value.status = vsNOVAL;
    }
}

KIV_RETCODE updateRow(const Update *parent, CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv,
                      KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, SCH_REF_INFO_C ri_mem_ignore,
                      KIV_ERR hErr, DB_INSTANCE *dbi, bool quiet, bool ownersMark = false);

// ownersMark: the member's owner is being changed or deleted under a
// nested update mark that a failure here rolls back (updateRow).
KIV_RETCODE updateReferencingColsIn(const Update *parent, SCH_REF_INFO_C ri, SCH_TBL_INFO_C ti, KIV_SLOT member,
                                    KIV_ROW_VALUE rv, const KIV_COLUMN_VALUE *colVals, uint16_t numCols,
                                    KIV_BOOL_T setNull, DB_INSTANCE *dbi, KIV_ERR hErr, bool ownersMark) {
    static const char kFn[] = "updateReferencingCols";
    KIV_ASSERT(ri != nullptr && ti != nullptr && member != 0 && rv != nullptr && dbi != nullptr);
    KIV_DB db = dbi->head.db;
    hErr = hErr != nullptr ? hErr : db->head.hErr;
    KIV_ROW *row = nullptr;
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(ti, member, PGHOLD_R, &row, h.out(), &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || (st & KIV_DB_OBJ_DELETED) != 0 || row == nullptr) {
        return KIV_RAISE(hErr, eDELETED, kFn);
    }
    const KIV_RETCODE rc = rv_update(rv, row, colVals, numCols);
    h.release();
    if (rc != sOKAY) return KIV_RAISE(hErr, rc, kFn);
    return updateRow(parent, nullptr, ti, member, rv, nullptr, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo,
                     setNull == KIV_TRUE ? nullptr : ri, hErr, dbi, false, ownersMark);
}

// A cascade through ri came back to the row that change into is updating
// (from's own row, or one whose change led to from): the row's referencing
// columns take the values in ri's column-value array in into's own row
// value, unless into sets one of them itself. A CASCADE keeps the row with
// its owner, from's row, whose new key the values are. Values that would
// change a key that references refer to are refused: into's owner side is
// settled, so the cascade would have to start again from it.
KIV_RETCODE mergeCascadeBack(const Update &from, Update &into, SCH_REF_INFO_C ri, bool setNull) {
    static const char kFn[] = "mergeCascadeBack";
    const ROW_MOD_INFO &mod = from.mod;
    // A one-column change has no row value to take more columns.
    if (into.nv.rv == nullptr) return KIV_RAISE(mod.hErr, eNOTIMPLEMENTED, kFn);
    const KIV_COLUMN_VALUE *vals = sch_ref_col_vals(ri);
    const uint16_t n = sch_ref_num_cols(ri);
    bool differs = false;
    for (uint16_t i = 0; i < n; ++i) {
        SCH_COL_INFO_C ci = sch_ref_col(ri, i);
        const KIV_COL_VALUE *cv = rv_find_col(into.nv.rv, ci);
        if (cv == nullptr) return KIV_RAISE(mod.hErr, eSYS_ERROR, kFn);
        bool changes = false;
        KIV_TRY(raised(mod.hErr, columnChanges(into, ci, &changes), kFn));
        if (changes) return sOKAY; // into sets the reference itself
        const KIV_VALUE *planned = &cv->value;
        KIV_VALUE stored{};
        if (planned->status != vsOKAY && planned->status != vsNULL) {
            KIV_TRY(raised(mod.hErr, row_get_column(into.mod.row, ci, &stored), kFn));
            planned = &stored;
        }
        if (hasColumnValueChanged(ci, planned, &vals[i].value) != KIV_TRUE) continue;
        differs = true;
        for (SCH_KEY_INFO_C ki = sch_iterate_col_keys(ci, nullptr, KIV_FORWARD); ki != nullptr;
             ki = sch_iterate_col_keys(ci, ki, KIV_FORWARD)) {
            if (sch_key_refcount(ki) != 0) return KIV_RAISE(mod.hErr, eREFINTEGRITY, kFn);
        }
    }
    if (!differs) return sOKAY;
    if (!setNull && !keepsOwner(into, ri)) {
        if (into.numKeptOwners == kKeptOwners) return KIV_RAISE(mod.hErr, eNOTIMPLEMENTED, kFn);
        into.keptOwners[into.numKeptOwners++] = ri;
    }
    KIV_ROW_VALUE rv = into.nv.rv;
    for (uint16_t i = 0; i < n; ++i) {
        SCH_COL_INFO_C ci = sch_ref_col(ri, i);
        KIV_COL_VALUE *cv = rv_find_col(rv, ci);
        KIV_ASSERT(cv != nullptr);
        sch_col_free_fcn(ci, &cv->value, rv->tag);
        cv->value = KIV_VALUE{};
        KIV_RETCODE rc = sch_col_copy_fcn(ci, &cv->value, &vals[i].value, SIZE_MAX, rv->tag);
        if (rc > 0) {
            sch_col_free_fcn(ci, &cv->value, rv->tag); // a copy cut short is no copy
            rc = eBADDATALEN;
        }
        if (rc != sOKAY) {
            cv->value = KIV_VALUE{};
            return KIV_RAISE(mod.hErr, rc, kFn);
        }
    }
    return sOKAY;
}

// ---- update_row's steps ------------------------------------------------------

// Owner side, validation; *cascades when members are to be rewritten.
KIV_RETCODE validateOwnerSide(const Update &up, bool *cascades) {
    *cascades = false;
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(up.mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(up.mod.ti, ri, KIV_FORWARD)) {
        bool rewrites = false;
        KIV_TRY(checkOwnerRef(up, ri, &rewrites));
        *cascades = *cascades || rewrites;
    }
    return sOKAY;
}

// Keys, validation: each key's old and new values and cmp in its instance;
// a changed unique value must be free, a row-id primary key unchanged.
KIV_RETCODE validateKeys(const Update &up) {
    const ROW_MOD_INFO &mod = up.mod;
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(mod.ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(mod.ti, ki, KIV_FORWARD)) {
        const KIV_KEY_METHOD method = sch_key_method(ki);
        if (methodIn(method, KEY_METHOD_MASK_UNSUPPORTED)) return KIV_RAISE(mod.hErr, eNOTIMPLEMENTED, kIndexFn);
        if (methodIn(method, KEY_METHOD_MASK_ROWID)) {
            if (ki != sch_tbl_primary_key(mod.ti)) continue;
            bool changes = false;
            KIV_TRY(rowIdKeyChanges(up, ki, &changes));
            if (changes) return KIV_RAISE(mod.hErr, eSQL_UPDROWIDPK, kIndexFn);
            continue;
        }
        if (!methodIn(method, KEY_METHOD_MASK_INDEXED)) return KIV_RAISE(mod.hErr, eSYS_ERROR, kIndexFn);
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(keyInstanceFor(up, ki, &kic));
        KIV_TRY(keyValues(up, kic));
        KIV_TRY(compareUpdatedIndex(ki, method, kic, mod.hErr));
    }
    return sOKAY;
}

// Member side, validation: for each reference of the row's table but the
// ignored one, whether the row moves to another owner or within its owner.
KIV_RETCODE validateMemberSide(const Update &up) {
    const ROW_MOD_INFO &mod = up.mod;
    for (SCH_REF_INFO_C ri = sch_iterate_refs(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(mod.ti, ri, KIV_FORWARD)) {
        if (keepsOwner(up, ri)) continue;
        JOIN_CURR *jc = nullptr;
        KIV_TRY(raised(mod.hErr, getJoinCurr(mod.btJoinInfo, ri, up.db->head.mtag, &jc), up.fn));
        jc->tempInfo.changed = KIV_FALSE;
        jc->tempInfo.newOwner = 0;
        const KIV_KEY_METHOD method = sch_key_method(sch_ref_key(ri));
        if (!methodIn(method, KEY_METHOD_MASK_ROWID) && method != KIV_KEY_METHOD_BTREE &&
            method != KIV_KEY_METHOD_AVL && method != KIV_KEY_METHOD_HASH)
            return KIV_RAISE(mod.hErr, eSYS_ERROR, up.fn);
        bool changes = false;
        for (uint16_t i = 0; i < sch_ref_num_cols(ri) && !changes; ++i) {
            KIV_TRY(raised(mod.hErr, columnChanges(up, sch_ref_col(ri, i), &changes), up.fn));
        }
        if (changes) {
            KIV_SLOT owner = 0;
            KIV_TRY(findNewOwner(up, ri, jc, "rowFindReferencedRow", &owner));
            KIV_TRY(markJoinChange(up, jc, owner));
            continue;
        }
        KIV_SLOT owner = 0;
        KIV_TRY(row_get_join_owner(mod.row, ri, &owner));
        if (owner == 0) continue;
        // NULL referencing columns unlink the row even from an owner whose
        // key reads NULL (a link made by hand).
        bool allNull = true;
        for (uint16_t i = 0; i < sch_ref_num_cols(ri) && allNull; ++i) {
            const KIV_VALUE *v = nullptr;
            KIV_TRY(raised(mod.hErr, newColumnValue(up.nv, sch_ref_col(ri, i), &v), up.fn));
            allNull = v != nullptr && v->status == vsNULL;
        }
        if (allNull) {
            KIV_TRY(markJoinChange(up, jc, 0));
            continue;
        }
        KIV_TRY(sortColumnsChange(up, ri, &changes));
        if (changes) KIV_TRY(markJoinChange(up, jc, owner));
    }
    return sOKAY;
}

// Every not-null column gets a value.
KIV_RETCODE validateNotNull(const Update &up) {
    for (SCH_COL_INFO_C ci = sch_iterate_cols_active(up.mod.ti, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_cols_active(up.mod.ti, ci, KIV_FORWARD)) {
        if (sch_col_nullable(ci) == KIV_TRUE) continue;
        const KIV_COL_VALUE *cv = rv_find_col(up.nv.rv, ci);
        if (cv == nullptr || cv->value.status == vsNULL)
            return KIV_RAISE_DETAIL(up.mod.hErr, eNOCOLUMNVALUE, "rowValidateUpdateCol", "column %s", sch_col_name(ci));
    }
    return sOKAY;
}

// Owner side, apply: the members of every reference that rewrites them.
KIV_RETCODE applyOwnerSide(const Update &up) {
    for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(up.mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_ref_owners(up.mod.ti, ri, KIV_FORWARD)) {
        KIV_TRY(rewriteMembers(up, ri));
    }
    return sOKAY;
}

KIV_RETCODE applyKeys(const Update &up) {
    const ROW_MOD_INFO &mod = up.mod;
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(mod.ti, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(mod.ti, ki, KIV_FORWARD)) {
        if (!methodIn(sch_key_method(ki), KEY_METHOD_MASK_INDEXED)) continue; // a row-id key has no entries
        KIV_TRY(applyUpdateIndex(ki, mod.slot, mod.kc, mod.btKeyInfo, up.db));
    }
    return sOKAY;
}

KIV_RETCODE applyJoins(const Update &up) {
    const ROW_MOD_INFO &mod = up.mod;
    for (SCH_REF_INFO_C ri = sch_iterate_refs(mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_refs(mod.ti, ri, KIV_FORWARD)) {
        if (keepsOwner(up, ri)) continue;
        KIV_TRY(applyUpdateJoin(ri, mod.row, mod.slot, mod.btJoinInfo, mod.hErr, mod.dbi));
    }
    return sOKAY;
}

KIV_RETCODE storeColumns(const Update &up) {
    for (SCH_COL_INFO_C ci = sch_iterate_cols_active(up.mod.ti, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_cols_active(up.mod.ti, ci, KIV_FORWARD)) {
        const KIV_COL_VALUE *cv = rv_find_col(up.nv.rv, ci);
        if (cv == nullptr) return sNOTFOUND;
        if (cv->value.status != vsOKAY && cv->value.status != vsNULL) continue;
        KIV_TRY(storeColumn(up, ci, cv->value));
    }
    return sOKAY;
}

KIV_RETCODE updateSteps(Update &up) {
    KIV_TRY(holdRow(up, PGHOLD_W));
    const ROW_MOD_INFO &mod = up.mod;
    const bool triggers = up.db->trigStatus == KIV_TRIGGERS_ON && !up.quiet;
    if (triggers) {
        RowTriggers before;
        KIV_RETCODE rc = before.prepare(up.db, mod.ti, mod.row, up.nv.rv, KIV_TRIG_BEFORE, KIV_TRIG_UPDATE);
        if (rc == sOKAY) rc = before.fire(up.db);
        if (rc != sOKAY) return KIV_RAISE(mod.hErr, rc, "rowFireUpdateTrig");
    }
    bool cascades = false;
    KIV_TRY(validateOwnerSide(up, &cascades));
    KIV_TRY(validateKeys(up));
    KIV_TRY(validateMemberSide(up));
    KIV_TRY(validateNotNull(up));
    // The after triggers' old values are the row's before anything changes.
    RowTriggers after;
    if (triggers) {
        if (const KIV_RETCODE rc = after.prepare(up.db, mod.ti, mod.row, up.nv.rv, KIV_TRIG_AFTER, KIV_TRIG_UPDATE);
            rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, "rowFireUpdateTrig");
    }
    if (cascades) {
        KIV_TRY(applyOwnerSide(up));
        // The members' updates used the handle's currencies.
        KIV_TRY(validateKeys(up));
        KIV_TRY(validateMemberSide(up));
    }
    KIV_TRY(applyKeys(up));
    KIV_TRY(applyJoins(up));
    KIV_TRY(storeColumns(up));
    if (triggers) {
        if (const KIV_RETCODE rc = after.fire(up.db); rc != sOKAY) return KIV_RAISE(mod.hErr, rc, "rowFireUpdateTrig");
    }
    return sOKAY;
}

KIV_RETCODE updateRow(const Update *parent, CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv,
                      KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, SCH_REF_INFO_C ri_mem_ignore,
                      KIV_ERR hErr, DB_INSTANCE *dbi, bool quiet, bool ownersMark) {
    KIV_ASSERT(ti != nullptr && slot != 0 && dbi != nullptr && dbi->head.db != nullptr);
    KIV_ASSERT(btKeyInfo != nullptr && btJoinInfo != nullptr && btBlobInfo != nullptr);
    KIV_DB db = dbi->head.db;
    Update up{};
    up.mod.cursor = cursor;
    up.mod.ti = ti;
    up.mod.ri_mem_ignore = ri_mem_ignore;
    up.mod.slot = slot;
    up.mod.rv = rv;
    up.mod.kc = kc;
    up.mod.btKeyInfo = btKeyInfo;
    up.mod.btJoinInfo = btJoinInfo;
    up.mod.btBlobInfo = btBlobInfo;
    up.mod.hErr = hErr != nullptr ? hErr : db->head.hErr;
    up.mod.dbi = dbi;
    up.nv.rv = rv;
    up.db = db;
    up.parent = parent;
    up.fn = kUpdateFn;
    up.quiet = quiet;
    if (rv == nullptr) return KIV_RAISE(up.mod.hErr, eINVNULLARG, kUpdateFn);
    KIV_ASSERT(ri_mem_ignore == nullptr || sch_ref_table(ri_mem_ignore) == ti);
    KIV_ASSERT(!ownersMark || db->trmark != nullptr);
    if (ownersMark && db->trigStatus != KIV_TRIGGERS_ON) {
        // A member that its owner's change or deletion rewrites goes under
        // that change's mark: a failure here fails the owner's change,
        // whose rollback takes this one back with it. A mark of its own
        // would copy every node the members before it wrote (their leaves
        // are shared) and merge it back at its end.
        KIV_RETCODE rc = updateSteps(up);
        if (rc == sOKAY && up.h) {
            ITEMHNDL h = up.h.handOff(); // dio_write gives the handle back in every case
            return raised(up.mod.hErr, dio_write(h), up.fn);
        }
        if (up.h) up.h.release(); // before the owner's rollback, which no held item survives
        return rc;
    }
    return runUnderMark(up, updateSteps, false);
}

} // namespace

// ---- the shared steps --------------------------------------------------------

KIV_RETCODE newColumnValue(const NewValues &nv, SCH_COL_INFO_C ci, const KIV_VALUE **value) {
    KIV_ASSERT(ci != nullptr && value != nullptr);
    *value = nullptr;
    if (nv.rv == nullptr) {
        KIV_ASSERT(nv.ci != nullptr && nv.value != nullptr);
        if (ci == nv.ci) *value = nv.value;
        return sOKAY;
    }
    const KIV_COL_VALUE *cv = rv_find_col(nv.rv, ci);
    if (cv == nullptr) return sNOTFOUND;
    if (cv->value.status == vsOKAY || cv->value.status == vsNULL) *value = &cv->value;
    return sOKAY;
}

KIV_RETCODE columnChanges(const Update &up, SCH_COL_INFO_C ci, bool *changes) {
    *changes = false;
    const KIV_VALUE *value = nullptr;
    KIV_TRY(newColumnValue(up.nv, ci, &value));
    if (value == nullptr) return sOKAY;
    KIV_VALUE old{};
    KIV_TRY(row_get_column(up.mod.row, ci, &old));
    *changes = hasColumnValueChanged(ci, &old, value) == KIV_TRUE;
    return sOKAY;
}

KIV_RETCODE keyInstanceFor(const Update &up, SCH_KEY_INFO_C ki, KEY_INST_CURR **kic) {
    KIV_TRY(raised(up.mod.hErr, keyChangeInstance(ki, up.mod.kc, up.mod.btKeyInfo, up.db, kic), up.fn));
    KIV_ASSERT((*kic)->dbi == up.mod.dbi);
    return sOKAY;
}

KIV_RETCODE keyValues(const Update &up, KEY_INST_CURR *kic) {
    KIV_ASSERT(kic != nullptr && kic->kc != nullptr && kic->tmpsv1 != nullptr && kic->tmpsv2 != nullptr);
    SCH_KEY_INFO_C ki = kic->kc->ki;
    const ROW_MOD_INFO &mod = up.mod;
    KIV_TRY(raised(mod.hErr, sv_assign_from_row(kic->tmpsv1, mod.row), up.fn));
    // A whole row value that gives every element is the new value as it
    // stands; otherwise the row's value takes the elements given.
    bool whole = up.nv.rv != nullptr;
    for (uint16_t i = 0; i < sch_key_num_elems(ki) && whole; ++i) {
        const KIV_VALUE *v = nullptr;
        KIV_TRY(raised(mod.hErr, newColumnValue(up.nv, sch_elem_col(sch_key_elem_c(ki, i)), &v), up.fn));
        whole = v != nullptr;
    }
    if (whole) return raised(mod.hErr, sv_assign_from_rv(kic->tmpsv2, up.nv.rv), up.fn);
    KIV_TRY(raised(mod.hErr, sv_copy(kic->tmpsv2, kic->tmpsv1), up.fn));
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        SCH_COL_INFO_C ci = sch_elem_col(sch_key_elem_c(ki, i));
        const KIV_VALUE *v = nullptr;
        KIV_TRY(raised(mod.hErr, newColumnValue(up.nv, ci, &v), up.fn));
        if (v != nullptr) KIV_TRY(raised(mod.hErr, sv_update_col(kic->tmpsv2, ci, v), up.fn));
    }
    return sOKAY;
}

KIV_RETCODE rowIdKeyChanges(const Update &up, SCH_KEY_INFO_C ki, bool *changes) {
    *changes = false;
    SCH_ELEM_INFO_C e = sch_key_elem_c(ki, 0);
    SCH_COL_INFO_C ci = e != nullptr ? sch_elem_col(e) : nullptr;
    if (ci == nullptr) return KIV_RAISE(up.mod.hErr, eINVNULLARG, kIndexFn);
    const KIV_VALUE *v = nullptr;
    KIV_TRY(newColumnValue(up.nv, ci, &v));
    if (v == nullptr) return sOKAY;
    uint8_t uno = 0;
    const KIV_SLOT slot = v->status == vsOKAY ? kiv_rowidDecode(v->vt.ridv, &uno) : 0;
    *changes = slot != up.mod.slot || uno != up.mod.dbi->uno;
    return sOKAY;
}

// Whether the value of ri's referenced key changes; an indexed key's
// instance keeps the two values and their order.
KIV_RETCODE referencedKeyChanges(const Update &up, SCH_REF_INFO_C ri, bool *changes) {
    SCH_KEY_INFO_C ki = sch_ref_key(ri);
    KIV_ASSERT(ki != nullptr);
    const KIV_KEY_METHOD method = sch_key_method(ki);
    switch (method) {
        case KIV_KEY_METHOD_BTREE:
        case KIV_KEY_METHOD_HASH:
        case KIV_KEY_METHOD_AVL: {
            KEY_INST_CURR *kic = nullptr;
            KIV_TRY(keyInstanceFor(up, ki, &kic));
            KIV_TRY(keyValues(up, kic));
            kic->cmp = sv_compare_to_key(kic->tmpsv1, kic->tmpsv2->values);
            *changes = kic->cmp != KIV_EQ;
            return sOKAY;
        }
        case KIV_KEY_METHOD_ROWID:
            return rowIdKeyChanges(up, ki, changes);
        default:
            return KIV_RAISE(up.mod.hErr, methodIn(method, KEY_METHOD_MASK_UNSUPPORTED) ? eNOTIMPLEMENTED : eSYS_ERROR,
                             up.fn);
    }
}

KIV_RETCODE checkOwnerRef(const Update &up, SCH_REF_INFO_C ri, bool *rewrites) {
    const ROW_MOD_INFO &mod = up.mod;
    *rewrites = false;
    JOIN_CURR *jc = nullptr;
    KIV_TRY(raised(mod.hErr, getJoinCurr(mod.btJoinInfo, ri, up.db->head.mtag, &jc), up.fn));
    jc->hasMembers = KIV_FALSE;
    bool changes = false;
    KIV_TRY(referencedKeyChanges(up, ri, &changes));
    if (!changes) return sOKAY;
    const KIV_REF_ACTION action = sch_ref_on_update(ri);
    const bool rewriting = action == KIV_REF_ACTION_SET_NULL ||
                           (action == KIV_REF_ACTION_CASCADE && sch_ref_requires_write_for_update(ri) == KIV_TRUE);
    // A CASCADE whose members read the key through their owner needs nothing.
    if (action == KIV_REF_ACTION_CASCADE && !rewriting) return sOKAY;
    KIV_BOOL_T has = KIV_FALSE;
    KIV_TRY(checkForMembers(mod.slot, ri, &has, mod.dbi, mod.hErr));
    if (has != KIV_TRUE) return sOKAY;
    jc->hasMembers = KIV_TRUE;
    if (!rewriting) return KIV_RAISE_DETAIL(mod.hErr, eHASMEMBERS, up.fn, "reference %s", sch_ref_name(ri));
    KIV_TRY(checkWritePermission(up.db, sch_ref_table(ri), mod.hErr));
    *rewrites = true;
    return sOKAY;
}

KIV_RETCODE rewriteMembers(const Update &up, SCH_REF_INFO_C ri) {
    const ROW_MOD_INFO &mod = up.mod;
    const KIV_REF_ACTION action = sch_ref_on_update(ri);
    const bool setNull = action == KIV_REF_ACTION_SET_NULL;
    if (!setNull && (action != KIV_REF_ACTION_CASCADE || sch_ref_requires_write_for_update(ri) != KIV_TRUE))
        return sOKAY;
    bool changes = false;
    KIV_TRY(referencedKeyChanges(up, ri, &changes));
    if (!changes) return sOKAY;
    SCH_TBL_INFO_C memberTi = sch_ref_table(ri);
    const uint16_t numCols = sch_ref_num_cols(ri);
    const PSP_MEMTAG tag = up.db->head.mtag;
    KIV_ROW_VALUE rv = nullptr;
    JOIN_CURR_INFO walk{};
    KIV_VALUE *scratch = numCols != 0 ? kiv::tagNewArray<KIV_VALUE>(tag, numCols) : nullptr;
    KIV_RETCODE rc = scratch != nullptr ? sOKAY : eNOMEMORY;
    if (rc == sOKAY) rc = rv_create(&rv, memberTi, tag);
    if (rc == sOKAY) rc = srtv_create(&walk.srtv, ri, tag);
    if (rc != sOKAY) rc = KIV_RAISE(mod.hErr, rc, up.fn);
    KIV_SLOT member = 0;
    if (rc == sOKAY) rc = joinindex_boundary(ri, KIV_FORWARD, mod.slot, &member, &walk, mod.hErr, mod.dbi);
    while (rc == sOKAY) {
        KIV_ASSERT(member != 0);
        // Filled for each member: the member's own cascade may use the array.
        rc = fillColumnValues(up, ri, setNull, scratch);
        if (rc != sOKAY) {
            rc = KIV_RAISE(mod.hErr, rc, up.fn);
            break;
        }
        if (Update *into = updating(up, memberTi, member); into != nullptr)
            rc = mergeCascadeBack(up, *into, ri, setNull);
        else
            rc = updateReferencingColsIn(&up, ri, memberTi, member, rv, sch_ref_col_vals(ri), numCols,
                                         setNull ? KIV_TRUE : KIV_FALSE, mod.dbi, mod.hErr, true);
        // The walk goes on from the member's place, which its old sort
        // values and slot name even after it left the owner.
        if (rc == sOKAY) rc = joinindex_adjacent(ri, KIV_FORWARD, mod.slot, member, &member, &walk, mod.hErr, mod.dbi);
    }
    clearColumnValues(ri);
    srtv_destroy(walk.srtv);
    rv_destroy(rv);
    if (scratch != nullptr) PSP_FREE_MEM(scratch, tag);
    return rc == sNOTFOUND ? sOKAY : rc;
}

KIV_RETCODE findNewOwner(const Update &up, SCH_REF_INFO_C ri, JOIN_CURR *jc, const char *fn, KIV_SLOT *owner) {
    const ROW_MOD_INFO &mod = up.mod;
    *owner = 0;
    SCH_KEY_INFO_C ki = sch_ref_key(ri);
    KIV_ASSERT(ki != nullptr && sch_ref_num_cols(ri) >= 1);
    const KIV_KEY_METHOD method = sch_key_method(ki);
    KIV_RETCODE rc = sOKAY;
    if (method == KIV_KEY_METHOD_ROWID) {
        KIV_VALUE scratch{};
        const KIV_VALUE *v = nullptr;
        KIV_TRY(raised(mod.hErr, valueAfter(up, sch_ref_col(ri, 0), &scratch, &v), fn));
        rc = findNewOwnerByRowId(ri, v, owner, mod.hErr, mod.dbi);
    } else if (method == KIV_KEY_METHOD_BTREE || method == KIV_KEY_METHOD_AVL || method == KIV_KEY_METHOD_HASH) {
        KIV_SEARCH_VAL sv = jc->tempInfo.tmpkey;
        KIV_ASSERT(sv != nullptr && sch_ref_num_cols(ri) <= sv->num_elems);
        sv_release_value_memory(sv);
        sv->num = 0;
        sv->strlen = 0;
        bool any = false;
        for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i) {
            KIV_VALUE scratch{};
            const KIV_VALUE *v = nullptr;
            KIV_TRY(raised(mod.hErr, valueAfter(up, sch_ref_col(ri, i), &scratch, &v), fn));
            KIV_TRY(
                raised(mod.hErr, sch_col_copy_fcn(referencedColumn(ri, i), &sv->values[i], v, SIZE_MAX, sv->tag), fn));
            any = any || v->status == vsOKAY;
        }
        if (!any) return sOKAY; // every referencing value NULL: no owner
        rc = findNewOwnerByKey(ri, sv, method, owner, mod.btKeyInfo, mod.dbi, mod.hErr);
    } else {
        return KIV_RAISE(mod.hErr, eSYS_ERROR, fn);
    }
    if (rc == sNOTFOUND) return KIV_RAISE_DETAIL(mod.hErr, eREFINTEGRITY, fn, "reference %s", sch_ref_name(ri));
    return rc;
}

KIV_RETCODE sortColumnsChange(const Update &up, SCH_REF_INFO_C ri, bool *changes) {
    *changes = false;
    for (uint16_t i = 0; i < sch_ref_num_sort_cols(ri) && !*changes; ++i) {
        KIV_TRY(raised(up.mod.hErr, columnChanges(up, sch_ref_sort_col(ri, i), changes), up.fn));
    }
    return sOKAY;
}

KIV_RETCODE markJoinChange(const Update &up, JOIN_CURR *jc, KIV_SLOT newOwner) {
    const ROW_MOD_INFO &mod = up.mod;
    SCH_REF_INFO_C ri = jc->ri;
    KIV_TRY(raised(mod.hErr, srtv_assign_from_row(jc->tempInfo.oldSrtv, mod.row), up.fn));
    KIV_TRY(raised(mod.hErr, srtv_assign_from_row(jc->tempInfo.newSrtv, mod.row), up.fn));
    for (uint16_t i = 0; i < sch_ref_num_sort_cols(ri); ++i) {
        SCH_COL_INFO_C ci = sch_ref_sort_col(ri, i);
        const KIV_VALUE *v = nullptr;
        KIV_TRY(raised(mod.hErr, newColumnValue(up.nv, ci, &v), up.fn));
        if (v != nullptr) KIV_TRY(raised(mod.hErr, srtv_update_col(jc->tempInfo.newSrtv, ci, v), up.fn));
    }
    jc->tempInfo.changed = KIV_TRUE;
    jc->tempInfo.newOwner = newOwner;
    return sOKAY;
}

KIV_RETCODE storeColumn(const Update &up, SCH_COL_INFO_C ci, const KIV_VALUE &value) {
    const ROW_MOD_INFO &mod = up.mod;
    KIV_ASSERT(value.status == vsOKAY || value.status == vsNULL);
    if (sch_col_is_lob(ci) != KIV_TRUE) return row_update_column(mod.row, ci, &value);
    if (value.status == vsNULL) KIV_TRY(raised(mod.hErr, row_set_blob_null_col_buffer(mod.row, ci, 0, 0), up.fn));
    BLOB_INFO *bi = nullptr;
    KIV_TRY(raised(mod.hErr, blobGetInfo(mod.btBlobInfo, mod.cursor, ci, mod.dbi, up.db->head.mtag, &bi), up.fn));
    if (value.status == vsOKAY) {
        KIV_ASSERT(value.len == 0 || value.vt.pv != nullptr);
        return dbiReplaceBlob(mod.dbi, bi, mod.slot, value.vt.pv, value.len, mod.hErr);
    }
    KIV_TRY(validateBlobInfo(bi, mod.slot, mod.hErr, mod.dbi));
    return doBlobDelete(bi, mod.hErr);
}

KIV_RETCODE holdRow(Update &up, KIV_HOLD hold) {
    ROW_MOD_INFO &mod = up.mod;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(mod.ti, mod.slot, hold, &mod.row, up.h.out(), &st, mod.hErr, mod.dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0 || (st & KIV_DB_OBJ_DELETED) != 0 || mod.row == nullptr) {
        up.h.release();
        mod.row = nullptr;
        return KIV_RAISE(mod.hErr, eDELETED, up.fn);
    }
    return sOKAY;
}

KIV_RETCODE updateRowQuietly(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv, KEY_CURR *kc,
                             B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, KIV_ERR hErr, DB_INSTANCE *dbi) {
    return updateRow(nullptr, cursor, ti, slot, rv, kc, btKeyInfo, btJoinInfo, btBlobInfo, nullptr, hErr, dbi, true);
}

KIV_RETCODE runUnderMark(Update &up, KIV_RETCODE (*steps)(Update &), bool endMark) {
    KIV_TRANS mark = nullptr;
    KIV_TRY(dbTransMark(up.db, up.fn, KIV_TRANS_NESTED_UPDATE, up.mod.hErr, &mark));
    KIV_RETCODE rc = steps(up);
    if (rc == sOKAY && up.h) {
        ITEMHNDL h = up.h.handOff(); // dio_write gives the handle back in every case
        rc = raised(up.mod.hErr, dio_write(h), up.fn);
    }
    if (rc != sOKAY) {
        if (up.h) up.h.release(); // before the rollback, which no held item survives
        // The change's code is the one the caller acts on.
        (void)transEndRollback(mark);
        return rc;
    }
    return endMark ? transEnd(mark) : transFree(mark);
}

} // namespace kiv::rowupdate

KIV_RETCODE update_row(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_ROW_VALUE rv, KEY_CURR *kc,
                       B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, SCH_REF_INFO_C ri_mem_ignore, KIV_ERR hErr,
                       DB_INSTANCE *dbi) {
    return kiv::rowupdate::updateRow(nullptr, cursor, ti, slot, rv, kc, btKeyInfo, btJoinInfo, btBlobInfo,
                                     ri_mem_ignore, hErr, dbi, false);
}

KIV_RETCODE updateReferencingCols(SCH_REF_INFO_C ri, SCH_TBL_INFO_C ti, KIV_SLOT member, KIV_ROW_VALUE rv,
                                  const KIV_COLUMN_VALUE *colVals, uint16_t numCols, KIV_BOOL_T setNull,
                                  DB_INSTANCE *dbi, KIV_ERR hErr) {
    return kiv::rowupdate::updateReferencingColsIn(nullptr, ri, ti, member, rv, colVals, numCols, setNull, dbi, hErr,
                                                   false);
}

KIV_RETCODE kiv::rowupdate::updateMemberUnderOwner(SCH_REF_INFO_C ri, SCH_TBL_INFO_C ti, KIV_SLOT member,
                                                   KIV_ROW_VALUE rv, const KIV_COLUMN_VALUE *colVals, uint16_t numCols,
                                                   KIV_BOOL_T setNull, DB_INSTANCE *dbi, KIV_ERR hErr) {
    return updateReferencingColsIn(nullptr, ri, ti, member, rv, colVals, numCols, setNull, dbi, hErr, true);
}

KIV_RETCODE cursorUpdateRowFromBuff(CURSOR_HEAD *cursor, SCH_TBL_INFO_C ti, KIV_SLOT slot, const void *buff,
                                    KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo, B_BT btBlobInfo, KIV_ERR hErr,
                                    DB_INSTANCE *dbi) {
    static const char kFn[] = "cursorUpdateRowFromBuff";
    KIV_ASSERT(ti != nullptr && dbi != nullptr && dbi->head.db != nullptr);
    KIV_DB db = dbi->head.db;
    hErr = hErr != nullptr ? hErr : db->head.hErr;
    KIV_ROW_VALUE rv = nullptr;
    KIV_RETCODE rc = rv_create(&rv, ti, PSP_TAG_THREAD);
    if (rc == sOKAY) rc = rv_assign_user_struct(rv, buff, db->config.bytes_per_utf8_char);
    if (rc != sOKAY) {
        rv_destroy(rv);
        return KIV_RAISE(hErr, rc, kFn);
    }
    rc = update_row(cursor, ti, slot, rv, kc, btKeyInfo, btJoinInfo, btBlobInfo, nullptr, hErr, dbi);
    rv_destroy(rv);
    return rc;
}

KIV_BOOL_T hasColumnValueChanged(SCH_COL_INFO_C ci, const KIV_VALUE *oldValue, const KIV_VALUE *newValue) {
    KIV_ASSERT(ci != nullptr && oldValue != nullptr && newValue != nullptr);
    if (sch_col_is_lob(ci) == KIV_TRUE) return KIV_TRUE;
    return sch_col_cmp_fcn(ci, 0, oldValue, newValue) != KIV_EQ ? KIV_TRUE : KIV_FALSE;
}

KIV_RETCODE hasRowColumnChanged(SCH_COL_INFO_C ci, const ROW_MOD_INFO *mod, KIV_BOOL_T *changed) {
    KIV_ASSERT(ci != nullptr && mod != nullptr && changed != nullptr);
    if (mod->rv == nullptr || mod->row == nullptr) return eINVNULLARG;
    const KIV_COL_VALUE *cv = rv_find_col(mod->rv, ci);
    if (cv == nullptr) return sNOTFOUND;
    KIV_VALUE old{};
    KIV_TRY(row_get_column(mod->row, ci, &old));
    *changed = hasColumnValueChanged(ci, &old, &cv->value);
    return sOKAY;
}

KIV_RETCODE rowFireUpdateTrig(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *oldRow, KIV_ROW_VALUE newRv,
                              KIV_TRIG_TIMING when) {
    if (newRv == nullptr || oldRow == nullptr) return eINVNULLARG;
    KIV_ASSERT(when == KIV_TRIG_BEFORE || when == KIV_TRIG_AFTER);
    kiv::RowTriggers triggers;
    KIV_TRY(triggers.prepare(db, ti, oldRow, newRv, when, KIV_TRIG_UPDATE));
    return triggers.fire(db);
}
