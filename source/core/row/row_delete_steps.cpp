// row_delete_steps.cpp - the steps both deletions of the row floor take:
// the blobs of the row deleted, and the unlinking of a member from an owner
// that goes (SET NULL, and every member of an owner disconnected and
// deleted).
//
// A member's referencing columns are copies of its owner's referenced
// column that follow the link: once unlinked they read NULL, so the row's
// entries in keys over them move with the link (refRelinkMember, on the
// ref floor).
#include "core/row/row_delete_steps.h"

#include "core/blob/blob_io.h"
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "core/ref/ref_links.h"
#include "core/values/values.h"

namespace {
constexpr const char *kUnlinkFn = "rowUnlinkMember";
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
    kiv::ItemGuard h;
    KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
    KIV_TRY(dio_get_row(sch_ref_table(ri), member, PGHOLD_W, &row, h.out(), &st, hErr, dbi));
    KIV_RETCODE rc = sOKAY;
    if ((st & KIV_DB_OBJ_DELETED) != 0 || (st & KIV_DB_OBJ_CONTENT) == 0 || row == nullptr)
        rc = KIV_RAISE(hErr, eDELETED, kUnlinkFn);
    if (rc == sOKAY) {
        rc = srtv_assign_from_row(jc->tempInfo.oldSrtv, row);
        if (rc != sOKAY) rc = KIV_RAISE(hErr, rc, kUnlinkFn);
    }
    if (rc == sOKAY) rc = refRelinkMember(ri, member, row, owner, 0, jc->tempInfo.oldSrtv, hErr, dbi);
    if (rc != sOKAY) return rc; // the caller's rollback takes back what changed
    return h.write();
}
