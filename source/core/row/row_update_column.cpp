// row_update_column.cpp - changing one column of a row (dbiUpdateColumn):
// only the keys that contain the column, the references whose referenced
// key contains it (owner side), and those in which it is a referencing or
// a sort column (member side) are checked and kept; no trigger fires.
//
// The stored value is compared first, under a read hold: an unchanged
// value takes no write hold, so the row item is not even marked for
// writing. Otherwise the steps follow update_row's order, through the
// steps the two share (row_update_steps.h).
#include "base/errors/errorapi.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/row/row_engine.h"
#include "core/row/row_update_steps.h"
#include "core/trans/trans.h"
#include "core/values/value_copy.h"
#include "core/values/values.h"

namespace {

using kiv::rowupdate::Update;

constexpr const char *kColumnFn = "dbiUpdateColumn";
constexpr const char *kIndexFn = "rowValidateUpdateIndex";

// One column change: the shared record, and where the caller learns
// whether the value differed.
struct ColumnUpdate : Update {
    KIV_BOOL_T *changed;
};

bool sameKey(SCH_KEY_INFO_C a, SCH_KEY_INFO_C b) {
    return a == b || (sch_key_tbl_ndx(a) == sch_key_tbl_ndx(b) && sch_key_ndx(a) == sch_key_ndx(b));
}

// Calls fcn for every reference owned by the table whose referenced key
// contains the column; the first failure ends the walk.
template <class Fcn>
KIV_RETCODE forOwnedRefsOfColumn(const Update &up, Fcn fcn) {
    SCH_COL_INFO_C ci = up.nv.ci;
    for (SCH_KEY_INFO_C ki = sch_iterate_col_keys(ci, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_col_keys(ci, ki, KIV_FORWARD)) {
        if (sch_key_refcount(ki) == 0) continue;
        for (SCH_REF_INFO_C ri = sch_iterate_ref_owners(up.mod.ti, nullptr, KIV_FORWARD); ri != nullptr;
             ri = sch_iterate_ref_owners(up.mod.ti, ri, KIV_FORWARD)) {
            if (sameKey(sch_ref_key(ri), ki)) KIV_TRY(fcn(ri));
        }
    }
    return sOKAY;
}

// The keys containing the column: the new key values and their checks.
KIV_RETCODE validateKeys(const Update &up) {
    SCH_COL_INFO_C ci = up.nv.ci;
    for (SCH_KEY_INFO_C ki = sch_iterate_col_keys(ci, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_col_keys(ci, ki, KIV_FORWARD)) {
        const KIV_KEY_METHOD method = sch_key_method(ki);
        switch (method) {
            case KIV_KEY_METHOD_BTREE:
            case KIV_KEY_METHOD_HASH:
            case KIV_KEY_METHOD_AVL: {
                KEY_INST_CURR *kic = nullptr;
                KIV_TRY(kiv::rowupdate::keyInstanceFor(up, ki, &kic));
                KIV_TRY(kiv::rowupdate::keyValues(up, kic));
                KIV_TRY(compareUpdatedIndex(ki, method, kic, up.mod.hErr));
                break;
            }
            case KIV_KEY_METHOD_ROWID: {
                bool changes = false;
                KIV_TRY(kiv::rowupdate::rowIdKeyChanges(up, ki, &changes));
                if (changes) return KIV_RAISE(up.mod.hErr, eSQL_UPDROWIDPK, kIndexFn);
                break;
            }
            default:
                // An R-tree value changes only with the whole row.
                return KIV_RAISE(up.mod.hErr, method <= KEY_METHOD_MAX ? eNOTIMPLEMENTED : eSYS_ERROR, kIndexFn);
        }
    }
    return sOKAY;
}

// The references in which the column is a referencing column move the row
// to the owner its new value names; those in which it is a sort column move
// it within its owner.
KIV_RETCODE validateMemberSide(const Update &up) {
    const ROW_MOD_INFO &mod = up.mod;
    SCH_COL_INFO_C ci = up.nv.ci;
    for (SCH_REF_INFO_C ri = sch_iterate_col_refs(ci, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_col_refs(ci, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        if (const KIV_RETCODE rc = getJoinCurr(mod.btJoinInfo, ri, up.db->head.mtag, &jc); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, kColumnFn);
        KIV_SLOT owner = 0;
        KIV_TRY(kiv::rowupdate::findNewOwner(up, ri, jc, "colFindReferencedRow", &owner));
        KIV_TRY(kiv::rowupdate::markJoinChange(up, jc, owner));
    }
    for (SCH_REF_INFO_C ri = sch_iterate_sortcol_refs(ci, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_sortcol_refs(ci, ri, KIV_FORWARD)) {
        JOIN_CURR *jc = nullptr;
        if (const KIV_RETCODE rc = getJoinCurr(mod.btJoinInfo, ri, up.db->head.mtag, &jc); rc != sOKAY)
            return KIV_RAISE(mod.hErr, rc, kColumnFn);
        jc->tempInfo.changed = KIV_FALSE;
        jc->tempInfo.newOwner = 0;
        KIV_SLOT owner = 0;
        KIV_TRY(row_get_join_owner(mod.row, ri, &owner));
        if (owner != 0) KIV_TRY(kiv::rowupdate::markJoinChange(up, jc, owner));
    }
    return sOKAY;
}

KIV_RETCODE applyKeysAndJoins(const Update &up) {
    const ROW_MOD_INFO &mod = up.mod;
    SCH_COL_INFO_C ci = up.nv.ci;
    for (SCH_KEY_INFO_C ki = sch_iterate_col_keys(ci, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_col_keys(ci, ki, KIV_FORWARD)) {
        if (sch_key_method(ki) == KIV_KEY_METHOD_ROWID) continue; // no entries
        KIV_TRY(applyUpdateIndex(ki, mod.slot, mod.kc, mod.btKeyInfo, up.db));
    }
    for (SCH_REF_INFO_C ri = sch_iterate_col_refs(ci, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_col_refs(ci, ri, KIV_FORWARD)) {
        KIV_TRY(applyUpdateJoin(ri, mod.row, mod.slot, mod.btJoinInfo, mod.hErr, mod.dbi));
    }
    for (SCH_REF_INFO_C ri = sch_iterate_sortcol_refs(ci, nullptr, KIV_FORWARD); ri != nullptr;
         ri = sch_iterate_sortcol_refs(ci, ri, KIV_FORWARD)) {
        KIV_TRY(applyUpdateJoin(ri, mod.row, mod.slot, mod.btJoinInfo, mod.hErr, mod.dbi));
    }
    return sOKAY;
}

KIV_RETCODE columnSteps(Update &base) {
    auto &up = static_cast<ColumnUpdate &>(base);
    SCH_COL_INFO_C ci = up.nv.ci;
    // The stored value, under a read hold.
    KIV_TRY(kiv::rowupdate::holdRow(up, PGHOLD_R));
    KIV_VALUE stored{};
    KIV_RETCODE rc = row_get_column(up.mod.row, ci, &stored);
    const bool changed = rc == sOKAY && hasColumnValueChanged(ci, &stored, up.nv.value) == KIV_TRUE;
    up.h.release();
    up.mod.row = nullptr;
    KIV_TRY(rc);
    *up.changed = changed ? KIV_TRUE : KIV_FALSE;
    if (!changed) return sOKAY;

    KIV_TRY(kiv::rowupdate::holdRow(up, PGHOLD_W));
    bool cascades = false;
    KIV_TRY(forOwnedRefsOfColumn(up, [&](SCH_REF_INFO_C ri) {
        bool rewrites = false;
        const KIV_RETCODE checked = kiv::rowupdate::checkOwnerRef(up, ri, &rewrites);
        cascades = cascades || rewrites;
        return checked;
    }));
    KIV_TRY(validateKeys(up));
    KIV_TRY(validateMemberSide(up));
    if (up.nv.value->status == vsNULL && sch_col_nullable(ci) != KIV_TRUE)
        return KIV_RAISE_DETAIL(up.mod.hErr, eNULLCOLUMNVALUE, "colValidateUpdateCol", "column %s", sch_col_name(ci));
    if (cascades) {
        KIV_TRY(forOwnedRefsOfColumn(up, [&](SCH_REF_INFO_C ri) { return kiv::rowupdate::rewriteMembers(up, ri); }));
        // The members' updates used the handle's currencies.
        KIV_TRY(validateKeys(up));
        KIV_TRY(validateMemberSide(up));
    }
    KIV_TRY(applyKeysAndJoins(up));
    return kiv::rowupdate::storeColumn(up, ci, *up.nv.value);
}

// Whether a change of the column rewrites members of the row (a CASCADE
// that writes them, or SET NULL), which may come back to the row.
KIV_RETCODE rewritesMembers(const Update &up, bool *rewrites) {
    *rewrites = false;
    return forOwnedRefsOfColumn(up, [&](SCH_REF_INFO_C ri) {
        const KIV_REF_ACTION action = sch_ref_on_update(ri);
        *rewrites = *rewrites || action == KIV_REF_ACTION_SET_NULL ||
                    (action == KIV_REF_ACTION_CASCADE && sch_ref_requires_write_for_update(ri) == KIV_TRUE);
        return sOKAY;
    });
}

// The change done whole: the row's values with the column's new one, by
// update_row without triggers, after the same test of the stored value.
KIV_RETCODE updateWhole(ColumnUpdate &up) {
    SCH_COL_INFO_C ci = up.nv.ci;
    KIV_TRY(kiv::rowupdate::holdRow(up, PGHOLD_R));
    KIV_VALUE stored{};
    KIV_RETCODE rc = row_get_column(up.mod.row, ci, &stored);
    const bool changed = rc == sOKAY && hasColumnValueChanged(ci, &stored, up.nv.value) == KIV_TRUE;
    *up.changed = changed ? KIV_TRUE : KIV_FALSE;
    KIV_ROW_VALUE rv = nullptr;
    if (rc == sOKAY && changed) {
        const KIV_COLUMN_VALUE given{sch_col_constant(ci), *up.nv.value};
        rc = rv_create(&rv, up.mod.ti, PSP_TAG_THREAD);
        if (rc == sOKAY) rc = rv_update(rv, up.mod.row, &given, 1);
    }
    up.h.release();
    up.mod.row = nullptr;
    if (rc == sOKAY && changed)
        rc = kiv::rowupdate::updateRowQuietly(up.mod.cursor, up.mod.ti, up.mod.slot, rv, up.mod.kc, up.mod.btKeyInfo,
                                              up.mod.btJoinInfo, up.mod.btBlobInfo, up.mod.hErr, up.mod.dbi);
    else if (rc != sOKAY)
        rc = KIV_RAISE(up.mod.hErr, rc, kColumnFn);
    rv_destroy(rv);
    return rc;
}

} // namespace

KIV_RETCODE dbiUpdateColumn(DB_INSTANCE *dbi, CURSOR_HEAD *cursor, SCH_COL_INFO_C ci, KIV_SLOT slot,
                            const KIV_VALUE *value, KIV_BOOL_T *changed, KEY_CURR *kc, B_BT btKeyInfo, B_BT btJoinInfo,
                            B_BT btBlobInfo, KIV_ERR hErr) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr && slot != 0);
    KIV_DB db = dbi->head.db;
    hErr = hErr != nullptr ? hErr : db->head.hErr;
    if (ci == nullptr || value == nullptr || changed == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kColumnFn);
    if (value->status != vsOKAY && value->status != vsNULL)
        return KIV_RAISE_DETAIL(hErr, eNOCOLUMNVALUE, kColumnFn, "column %s", sch_col_name(ci));
    // A decimal as the row stores it: the row held in memory reads as the
    // one written.
    KIV_VALUE bound{};
    KIV_BCD_T digits{};
    const KIV_VALUE *fit = nullptr;
    if (const KIV_RETCODE rc = kiv::values::storedDecimal(ci, value, &bound, &digits, &fit); rc != sOKAY)
        return KIV_RAISE_DETAIL(hErr, rc, kColumnFn, "column %s", sch_col_name(ci));
    value = fit;
    KIV_ASSERT(btKeyInfo != nullptr && btJoinInfo != nullptr && btBlobInfo != nullptr);
    *changed = KIV_FALSE;
    ColumnUpdate up{};
    up.mod.cursor = cursor;
    up.mod.ti = sch_col_table(ci);
    up.mod.slot = slot;
    up.mod.kc = kc;
    up.mod.btKeyInfo = btKeyInfo;
    up.mod.btJoinInfo = btJoinInfo;
    up.mod.btBlobInfo = btBlobInfo;
    up.mod.hErr = hErr;
    up.mod.dbi = dbi;
    up.nv.ci = ci;
    up.nv.value = value;
    up.db = db;
    up.fn = kColumnFn;
    up.changed = changed;
    KIV_ASSERT(up.mod.ti != nullptr);
    bool whole = false;
    KIV_TRY(rewritesMembers(up, &whole));
    if (whole) return updateWhole(up);
    const KIV_RETCODE rc = kiv::rowupdate::runUnderMark(up, columnSteps, true);
    return rc;
}
