// item_clear.cpp - dropping cached items: one drawer, every drawer of a
// member, every member. Used when another user changed a drawer, when a
// transaction is given up and when the schema changes under an open handle.
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"

KIV_RETCODE clear_drawer_cache(SCH_DRAWER_INFO_C di, DB_INSTANCE *dbi) {
    KIV_ASSERT(di != nullptr && dbi != nullptr);
    KIV_TRY(dbiClearDrawerCache(dbi, sch_drawer_id(di)));
    // Positions that other floors keep inside the dropped items go with
    // them: a blob drawer's column forgets its blob positions. (A key's
    // currencies are reset by the ends of locks and rollbacks.)
    if (sch_drawer_type(di) == KIV_DRAWER_BLOB && dbi->head.db != nullptr)
        if (SCH_COL_INFO_C ci = sch_drawer_blob_col(di); ci != nullptr) blob_reset(dbi->head.db, ci);
    return sOKAY;
}

KIV_RETCODE dio_clear_drawer(DB_INSTANCE *dbi, KIV_DRAWER drawer) {
    KIV_ASSERT(dbi != nullptr);
    SCH_DRAWER_INFO_C di = sch_drawer(dbi->sch, drawer);
    if (di == nullptr) return dbiClearDrawerCache(dbi, drawer);
    KIV_ASSERT(sch_drawer_id(di) == drawer);
    return clear_drawer_cache(di, dbi);
}

KIV_RETCODE dbiClearCache(DB_INSTANCE *dbi, KIV_BOOL_T clearSystemDrawers) {
    KIV_ASSERT(dbi != nullptr);
    if (clearSystemDrawers) {
        for (KIV_DRAWER d = SCH_SYSFILES_TABLE_DRAWER; d < SCH_FIRST_USER_DRAWER; ++d)
            KIV_TRY(dio_clear_drawer(dbi, d));
    }
    if (dbi->sch == nullptr) return sOKAY;
    const KIV_DRAWER end = sch_next_drawer(dbi->sch);
    for (KIV_DRAWER d = SCH_FIRST_USER_DRAWER; d < end; ++d) {
        // Dropped drawers leave gaps in the numbering.
        SCH_DRAWER_INFO_C di = sch_drawer(dbi->sch, d);
        if (di != nullptr) KIV_TRY(clear_drawer_cache(di, dbi));
    }
    return sOKAY;
}

KIV_RETCODE dio_clear_db(KIV_DB db, KIV_BOOL_T clearSystemDrawers) {
    KIV_ASSERT(db != nullptr);
    KIV_ASSERT(db->no_of_unions == 0 || db->db_inst != nullptr);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) KIV_TRY(dbiClearCache(&db->db_inst[i], clearSystemDrawers));
    return sOKAY;
}
