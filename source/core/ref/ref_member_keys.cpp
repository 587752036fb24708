// ref_member_keys.cpp - a member's link changed together with its entries
// in the keys that read through it. A member's referencing columns read its
// owner's referenced key (NULL while unlinked), so linking or unlinking it
// changes its value in every indexed key of the member table with an
// element on one of those columns.
//
// The step runs in an order that keeps each key consistent with what the
// rows read at every point it is touched: both values of the row are found
// and every unique key is tested before anything changes (a refusal leaves
// nothing behind); the old entries go while the row still reads the old
// values, since an AVL key finds a row's place by reading the rows on its
// way, the row itself included; then the link changes, the referencing
// columns are read again from the new owner, and the new entries go in.
// Each key's old and new values wait in its handle currency's scratch
// values (tmpsv1, tmpsv2) and its cmp between the phases.
#include "base/errors/errorapi.h"
#include "core/core_raise.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

using kiv::raised;

constexpr const char *kRelinkFn = "refRelinkMember";

bool isIndexed(KIV_KEY_METHOD method) {
    const auto n = static_cast<unsigned>(method);
    return n <= KEY_METHOD_MAX && (KEY_METHOD_MASK_INDEXED & (1u << n)) != 0;
}

// The same column of one table (a union's members read through schemas of
// one shape, so records are matched by index).
bool sameColumn(SCH_COL_INFO_C a, SCH_COL_INFO_C b) {
    return a == b || (a != nullptr && b != nullptr && sch_col_tbl_ndx(a) == sch_col_tbl_ndx(b) &&
                      sch_col_ndx(a) == sch_col_ndx(b));
}

// The referencing column of ri that ci is, or nullptr.
SCH_COL_INFO_C referencingColumn(SCH_REF_INFO_C ri, SCH_COL_INFO_C ci) {
    for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i)
        if (sameColumn(sch_ref_col(ri, i), ci)) return sch_ref_col(ri, i);
    return nullptr;
}

// Whether ki's entries change with a link through ri.
bool followsLink(SCH_KEY_INFO_C ki, SCH_REF_INFO_C ri) {
    if (!isIndexed(sch_key_method(ki))) return false;
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(ki, i);
        if (e != nullptr && referencingColumn(ri, sch_elem_col(e)) != nullptr) return true;
    }
    return false;
}

// The handle's instance of ki in member dbi, where database changes go.
KIV_RETCODE instanceOf(SCH_KEY_INFO_C ki, KIV_ERR hErr, DB_INSTANCE *dbi, KEY_INST_CURR **kic) {
    KIV_DB db = dbi->head.db;
    KEY_CURR *kc = nullptr;
    if (const KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &kc); rc != sOKAY)
        return KIV_RAISE(hErr, rc, kRelinkFn);
    *kic = keyInstance(kc, dbi->uno);
    KIV_ASSERT((*kic)->dbi == dbi && (*kic)->tmpsv1 != nullptr && (*kic)->tmpsv2 != nullptr);
    return sOKAY;
}

// Calls step(kic) for the handle's instance of every key that follows the
// link, in the table's key order; the first failure ends the walk.
template <class Step>
KIV_RETCODE forFollowingKeys(SCH_REF_INFO_C ri, KIV_ERR hErr, DB_INSTANCE *dbi, Step step) {
    SCH_TBL_INFO_C memberTi = sch_ref_table(ri);
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(memberTi, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(memberTi, ki, KIV_FORWARD)) {
        if (!followsLink(ki, ri)) continue;
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(instanceOf(ki, hErr, dbi, &kic));
        KIV_TRY(step(kic));
    }
    return sOKAY;
}

// kic's tmpsv1 the row's value now, tmpsv2 the value it reads once linked
// to the owner row orow (nullptr: unlinked, every referencing column NULL),
// cmp their order. The row is read as it is: still linked as before.
KIV_RETCODE valuesOf(KEY_INST_CURR *kic, SCH_REF_INFO_C ri, KIV_ROW *row, KIV_ROW *orow, KIV_ERR hErr) {
    KIV_TRY(raised(hErr, sv_assign_from_row(kic->tmpsv1, row), kRelinkFn));
    KIV_TRY(raised(hErr, sv_copy(kic->tmpsv2, kic->tmpsv1), kRelinkFn));
    SCH_KEY_INFO_C ki = kic->kc->ki;
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        SCH_COL_INFO_C ci = referencingColumn(ri, sch_elem_col(sch_key_elem_c(ki, i)));
        if (ci == nullptr) continue;
        KIV_VALUE v{};
        v.type = sch_col_data_type(ci);
        v.status = vsNULL;
        // The column will be a copy of the owner's referenced column, which
        // the owner row reads (through its own owner, when it is a copy too).
        if (orow != nullptr) KIV_TRY(raised(hErr, row_get_column(orow, sch_col_refcol(ci), &v), kRelinkFn));
        KIV_TRY(raised(hErr, sv_update_col(kic->tmpsv2, ci, &v), kRelinkFn));
    }
    kic->cmp = sv_compare_to_key(kic->tmpsv1, kic->tmpsv2->values);
    return sOKAY;
}

// The first phase: every following key's values found and, where the value
// changes, its uniqueness tested, with the new owner (when there is one)
// held for reading meanwhile.
KIV_RETCODE prepareKeys(SCH_REF_INFO_C ri, KIV_ROW *row, KIV_SLOT newOwner, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ROW *orow = nullptr;
    kiv::ItemGuard oh;
    if (newOwner != 0) {
        SCH_TBL_INFO_C otab = sch_ref_owner(ri);
        KIV_TRY(dbValidateTableRead(dbi->head.db, otab, hErr));
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        KIV_TRY(dio_get_row(otab, newOwner, PGHOLD_R, &orow, oh.out(), &st, hErr, dbi));
        if ((st & KIV_DB_OBJ_CONTENT) == 0 || orow == nullptr) {
            return KIV_RAISE(hErr, eDELETED, kRelinkFn);
        }
    }
    const KIV_RETCODE rc = forFollowingKeys(ri, hErr, dbi, [&](KEY_INST_CURR *kic) {
        KIV_TRY(valuesOf(kic, ri, row, orow, hErr));
        return kic->cmp == KIV_EQ ? sOKAY : keyCheckUnique(kic, kic->tmpsv2, hErr);
    });
    return rc;
}

} // namespace

KIV_RETCODE refRelinkMember(SCH_REF_INFO_C ri, KIV_SLOT member, KIV_ROW *row, KIV_SLOT oldOwner, KIV_SLOT newOwner,
                            KIV_SORT_VALUE srtv, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && row != nullptr && dbi != nullptr && dbi->head.db != nullptr && member != 0);
    KIV_ASSERT(oldOwner != newOwner);
    hErr = hErr != nullptr ? hErr : dbi->head.db->head.hErr;
#if KIV_ASSERTIONS_ON
    KIV_SLOT current = 0;
    KIV_ASSERT(row_get_join_owner(row, ri, &current) == sOKAY && current == oldOwner);
#endif
    KIV_TRY(prepareKeys(ri, row, newOwner, hErr, dbi));
    KIV_TRY(forFollowingKeys(ri, hErr, dbi, [&](KEY_INST_CURR *kic) {
        return kic->cmp == KIV_EQ ? sOKAY : keyRemoveEntry(kic, kic->tmpsv1, member, hErr);
    }));
    if (oldOwner != 0) KIV_TRY(rowDisconnect(ri, oldOwner, member, row, srtv, hErr, dbi));
    if (newOwner != 0) KIV_TRY(rowConnect(ri, newOwner, member, row, srtv, hErr, dbi));
    // An unlinked column reads NULL only once refreshed: a copy that may be
    // kept (the owner's key fixed under the link) would name the old owner.
    for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i) KIV_TRY(row_update_foreign_column(row, sch_ref_col(ri, i), ri));
    return forFollowingKeys(ri, hErr, dbi, [&](KEY_INST_CURR *kic) {
        if (kic->cmp == KIV_EQ) return sOKAY;
#if KIV_ASSERTIONS_ON
        // The value foreseen is the one the row now reads.
        KIV_COMPARE now = KIV_LT;
        KIV_ASSERT(sv_compare_to_row(kic->tmpsv2, row, &now) == sOKAY && now == KIV_EQ);
#endif
        return keyAddEntry(kic, kic->tmpsv2, member, KIV_FALSE, hErr);
    });
}
