// row_delete_steps.cpp - the steps both deletions of the row floor take:
// the blobs of the row deleted, and the unlinking of a member from an owner
// that goes (SET NULL, and every member of an owner disconnected and
// deleted).
//
// A member's referencing columns are copies of its owner's referenced
// column that follow the link: once unlinked they read NULL, so the row's
// entries in keys over them move from the value read while it was still
// linked to the NULL value.
#include "row/row_delete_steps.h"

#include <vector>

#include "blob/blob_io.h"
#include "errors/errorapi.h"
#include "item/item.h"
#include "key/key.h"
#include "kiv_assert.h"
#include "ref/ref_links.h"
#include "values/values.h"

namespace {

constexpr const char *kUnlinkFn = "rowUnlinkMember";

bool methodIn(KIV_KEY_METHOD method, unsigned mask) {
    return method <= KEY_METHOD_MAX && (mask & (1u << static_cast<unsigned>(method))) != 0;
}

// Whether a key of ri's member table has an element on one of ri's
// referencing columns (its entries change when the member is unlinked).
bool keyOnReferencingColumn(SCH_KEY_INFO_C ki, SCH_REF_INFO_C ri) {
    for (uint16_t i = 0; i < sch_key_num_elems(ki); ++i) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(ki, i);
        SCH_COL_INFO_C kc = e != nullptr ? sch_elem_col(e) : nullptr;
        for (SCH_COL_INFO_C rc = sch_iterate_ref_cols(ri, nullptr, KIV_FORWARD); rc != nullptr;
             rc = sch_iterate_ref_cols(ri, rc, KIV_FORWARD)) {
            if (rc == kc) return true;
        }
    }
    return false;
}

// The handle's instance of ki in member dbi, where database changes go.
KIV_RETCODE handleInstance(SCH_KEY_INFO_C ki, KIV_ERR hErr, DB_INSTANCE *dbi, KEY_INST_CURR **kic) {
    KIV_DB db = dbi->head.db;
    KEY_CURR *kc = nullptr;
    if (const KIV_RETCODE rc = getKeyCurr(db->btKeyInfo, ki, db, db->head.mtag, &kc); rc != sOKAY)
        return KIV_RAISE(hErr, rc, kUnlinkFn);
    *kic = keyInstance(kc, dbi->uno);
    KIV_ASSERT((*kic)->dbi == dbi);
    return sOKAY;
}

// Takes the held row's entries out of the keys of the member table over
// one of ri's referencing columns, while the row is still linked and reads
// the values they were made from (an AVL key finds a row's place by
// reading the rows on its way, the row itself included); keys gets them.
KIV_RETCODE removeReferencingKeyEntries(SCH_REF_INFO_C ri, KIV_SLOT member, KIV_ROW *row, KIV_ERR hErr,
                                        DB_INSTANCE *dbi, std::vector<SCH_KEY_INFO_C> &keys) {
    SCH_TBL_INFO_C memberTi = sch_ref_table(ri);
    for (SCH_KEY_INFO_C ki = sch_iterate_keys_active(memberTi, nullptr, KIV_FORWARD); ki != nullptr;
         ki = sch_iterate_keys_active(memberTi, ki, KIV_FORWARD)) {
        if (!methodIn(sch_key_method(ki), KEY_METHOD_MASK_INDEXED) || !keyOnReferencingColumn(ki, ri)) continue;
        try {
            keys.push_back(ki);
        } catch (const std::bad_alloc &) {
            return KIV_RAISE(hErr, eNOMEMORY, kUnlinkFn);
        }
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(handleInstance(ki, hErr, dbi, &kic));
        if (const KIV_RETCODE rc = sv_assign_from_row(kic->tmpsv1, row); rc != sOKAY)
            return KIV_RAISE(hErr, rc, kUnlinkFn);
        KIV_TRY(keyRemoveEntry(kic, kic->tmpsv1, member, hErr));
    }
    return sOKAY;
}

KIV_RETCODE unlinkHeld(SCH_REF_INFO_C ri, JOIN_CURR *jc, KIV_SLOT owner, KIV_SLOT member, KIV_ROW *row, KIV_ERR hErr,
                       DB_INSTANCE *dbi) {
    std::vector<SCH_KEY_INFO_C> keys;
    KIV_TRY(removeReferencingKeyEntries(ri, member, row, hErr, dbi, keys));
    if (const KIV_RETCODE rc = srtv_assign_from_row(jc->tempInfo.oldSrtv, row); rc != sOKAY)
        return KIV_RAISE(hErr, rc, kUnlinkFn);
    KIV_TRY(rowDisconnect(ri, owner, member, row, jc->tempInfo.oldSrtv, hErr, dbi));
    for (SCH_COL_INFO_C ci = sch_iterate_ref_cols(ri, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_ref_cols(ri, ci, KIV_FORWARD)) {
        KIV_TRY(row_update_foreign_column(row, ci, ri));
    }
    for (SCH_KEY_INFO_C ki : keys) {
        KEY_INST_CURR *kic = nullptr;
        KIV_TRY(handleInstance(ki, hErr, dbi, &kic));
        if (const KIV_RETCODE rc = sv_assign_from_row(kic->tmpsv2, row); rc != sOKAY)
            return KIV_RAISE(hErr, rc, kUnlinkFn);
        KIV_TRY(keyAddEntry(kic, kic->tmpsv2, member, KIV_FALSE, hErr));
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE rowApplyDeleteBlobs(const ROW_MOD_INFO *mod) {
    KIV_ASSERT(mod != nullptr && mod->ti != nullptr && mod->dbi != nullptr && mod->slot != 0);
    KIV_DB db = mod->dbi->head.db;
    KIV_ASSERT(db != nullptr);
    KIV_ERR hErr = mod->hErr != nullptr ? mod->hErr : db->head.hErr;
    for (SCH_COL_INFO_C ci = sch_iterate_lob_cols(mod->ti, nullptr, KIV_FORWARD); ci != nullptr;
         ci = sch_iterate_lob_cols(mod->ti, ci, KIV_FORWARD)) {
        BLOB_INFO *bi = nullptr;
        if (const KIV_RETCODE rc = blobGetInfo(mod->btBlobInfo, mod->cursor, ci, mod->dbi, db->head.mtag, &bi);
            rc != sOKAY)
            return KIV_RAISE(hErr, rc, "rowApplyDeleteBlobs");
        KIV_TRY(validateBlobInfo(bi, mod->slot, hErr, mod->dbi));
        KIV_TRY(doBlobDelete(bi, hErr));
        bi->slot = 0;
        bi->pos = 0;
        bi->size = 0;
        bi->hasValue = KIV_FALSE;
    }
    return sOKAY;
}

KIV_RETCODE rowUnlinkMember(SCH_REF_INFO_C ri, JOIN_CURR *jc, KIV_SLOT owner, KIV_SLOT member, KIV_ERR hErr,
                            DB_INSTANCE *dbi) {
    KIV_ASSERT(ri != nullptr && jc != nullptr && owner != 0 && member != 0);
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    hErr = hErr != nullptr ? hErr : dbi->head.db->head.hErr;
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_ref_table(ri), member, PGHOLD_W, &row, &h, &st, hErr, dbi));
    KIV_RETCODE rc = sOKAY;
    if ((st & KIV_DB_OBJ_DELETED) != 0 || (st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr)
        rc = KIV_RAISE(hErr, eDELETED, kUnlinkFn);
    else
        rc = unlinkHeld(ri, jc, owner, member, row, hErr, dbi);
    if (rc != sOKAY) {
        dio_release(h); // the caller's rollback takes back what changed
        return rc;
    }
    return dio_write(h);
}
