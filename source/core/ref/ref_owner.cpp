// ref_owner.cpp - the owner row that a member's referencing-column values
// designate: looked up by row id when the referenced key is the owner's
// row id, else in the index of the owner's referenced (unique or primary)
// key, so a match is one row. The lookups use positions of their own and
// leave the key currencies' positions as they were.
#include "base/errors/errorapi.h"
#include "core/index/index.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "kivrowid.h"
#include "core/ref/ref_links.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

namespace {

constexpr const char kFind[] = "rowFindReferencedRow";

// eREFINTEGRITY for a member whose owner through ri is not there, naming
// the reference.
KIV_RETCODE missingOwner(SCH_REF_INFO_C ri, KIV_ERR hErr) {
    return KIV_RAISE_DETAIL(hErr, eREFINTEGRITY, kFind, "reference %s", sch_ref_name(ri));
}

KIV_ERR errOf(KIV_ERR hErr, const DB_INSTANCE *dbi) { return hErr != nullptr ? hErr : dbi->head.db->head.hErr; }

// Fills sv, the referenced key's search value, with copies of the row
// value's referencing-column entries in the reference's column order;
// *any tells whether one of them holds a value.
KIV_RETCODE fillKeyValue(SCH_REF_INFO_C ri, KIV_ROW_VALUE rv, KIV_SEARCH_VAL sv, bool *any, KIV_ERR hErr) {
    SCH_KEY_INFO_C ki = sch_ref_key(ri);
    KIV_ASSERT(sv != nullptr && sv->ki != nullptr && sch_ref_num_cols(ri) <= sv->num_elems);
    sv_release_value_memory(sv);
    sv->num = 0;
    sv->strlen = 0;
    *any = false;
    for (uint16_t i = 0; i < sch_ref_num_cols(ri); ++i) {
        const KIV_COL_VALUE *cv = rv_find_col(rv, sch_ref_col(ri, i));
        if (cv == nullptr) return missingOwner(ri, hErr);
        KIV_TRY(sch_col_copy_fcn(sch_elem_col(sch_key_elem_c(ki, i)), &sv->values[i], &cv->value, SIZE_MAX, sv->tag));
        if (cv->value.status == vsOKAY) *any = true;
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE foundOwner(void *ctx, const void *, uint16_t, KIV_SLOT slot) {
    KIV_ASSERT(ctx != nullptr);
    *static_cast<KIV_SLOT *>(ctx) = slot;
    return sOKAY;
}

KIV_RETCODE findNewOwnerByRowId(SCH_REF_INFO_C ri, const KIV_VALUE *value, KIV_SLOT *owner, KIV_ERR hErr,
                                DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && value != nullptr && owner != nullptr && dbi != nullptr);
    hErr = errOf(hErr, dbi);
    *owner = 0;
    if (value->status != vsOKAY) return sOKAY; // NULL (or no value): not linked
    if (value->vt.ridv == 0) return KIV_RAISE(hErr, eINVROWIDVAL, "findNewOwnerByRowId");
    SCH_TBL_INFO_C otab = sch_ref_owner(ri);
    KIV_TRY(dbValidateTableRead(dbi->head.db, otab, hErr));
    uint8_t uno = 0;
    const KIV_SLOT slot = kiv_rowidDecode(value->vt.ridv, &uno);
    // A row of another union member is no row of this one.
    if (slot == 0 || uno != dbi->uno) return sNOTFOUND;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(otab, slot, NOPGHOLD, nullptr, nullptr, &st, hErr, dbi));
    if ((st & KIV_DB_OBJ_CONTENT) == 0) return sNOTFOUND;
    *owner = slot;
    return sOKAY;
}

KIV_RETCODE findNewOwnerByKey(SCH_REF_INFO_C ri, KIV_SEARCH_VAL sv, KIV_KEY_METHOD method, KIV_SLOT *owner,
                              B_BT btKeyInfo, DB_INSTANCE *dbi, KIV_ERR hErr) {
    KIV_ASSERT(ri != nullptr && sv != nullptr && owner != nullptr && btKeyInfo != nullptr && dbi != nullptr);
    hErr = errOf(hErr, dbi);
    KIV_DB db = dbi->head.db;
    SCH_KEY_INFO_C ki = sch_ref_key(ri);
    KIV_ASSERT(ki != nullptr && sch_key_method(ki) == method);
    *owner = 0;
    KIV_TRY(dbValidateTableRead(db, sch_ref_owner(ri), hErr));
    KEY_CURR *kc = nullptr;
    KIV_TRY(getKeyCurr(btKeyInfo, ki, db, db->head.mtag, &kc));
    KEY_INST_CURR *kic = keyInstance(kc, dbi->uno);
    KIV_ASSERT(kic->dbi == dbi);
    KIV_SLOT found = 0;
    KIV_RETCODE rc = sOKAY;
    switch (method) {
        case KIV_KEY_METHOD_AVL: {
            AVL_CURR at{};
            rc = avl_locpos(ki, &at, KIV_FORWARD, sv, 0, hErr, dbi);
            found = at.current;
            break;
        }
        case KIV_KEY_METHOD_HASH: {
            HASH_INFO hi{ki, dbi, kic->depth, nullptr, nullptr};
            HASH_CURR at{};
            rc = hash_locpos(&hi, &at, KIV_FORWARD, sv, 0, hErr);
            found = at.slot;
            break;
        }
        case KIV_KEY_METHOD_BTREE: {
            B_TREE_CURR at{};
            rc = btree_locpos(&index_btree_fcns, kic, &at, KIV_FORWARD, sv, 0, hErr, foundOwner, &found);
            break;
        }
        default:
            return KIV_RAISE(hErr, eSYS_ERROR, "findNewOwnerByKey");
    }
    KIV_TRY(rc);
    KIV_ASSERT(found != 0);
    *owner = found;
    return sOKAY;
}

KIV_RETCODE rowFindReferencedRow(SCH_REF_INFO_C ri, const ROW_MOD_INFO *mod, JOIN_CURR *jc, KIV_SLOT *owner) {
    KIV_ASSERT(ri != nullptr && mod != nullptr && jc != nullptr && owner != nullptr && mod->dbi != nullptr);
    KIV_ERR hErr = errOf(mod->hErr, mod->dbi);
    *owner = 0;
    SCH_KEY_INFO_C ki = sch_ref_key(ri);
    KIV_ASSERT(ki != nullptr && sch_ref_num_cols(ri) >= 1);
    const KIV_KEY_METHOD method = sch_key_method(ki);
    KIV_RETCODE rc = sOKAY;
    switch (method) {
        case KIV_KEY_METHOD_ROWID: {
            if (mod->rv == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFind);
            const KIV_COL_VALUE *cv = rv_find_col(mod->rv, sch_ref_col(ri, 0));
            if (cv == nullptr) return missingOwner(ri, hErr);
            rc = findNewOwnerByRowId(ri, &cv->value, owner, hErr, mod->dbi);
            break;
        }
        case KIV_KEY_METHOD_BTREE:
        case KIV_KEY_METHOD_AVL:
        case KIV_KEY_METHOD_HASH: {
            if (mod->rv == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFind);
            bool any = false;
            KIV_TRY(fillKeyValue(ri, mod->rv, jc->tempInfo.tmpkey, &any, hErr));
            if (!any) return sOKAY; // every referencing column NULL: no owner
            rc = findNewOwnerByKey(ri, jc->tempInfo.tmpkey, method, owner, mod->btKeyInfo, mod->dbi, hErr);
            break;
        }
        default:
            return KIV_RAISE(hErr, eSYS_ERROR, kFind);
    }
    if (rc == sNOTFOUND) return missingOwner(ri, hErr);
    return rc;
}
