// item_clear.cpp - dropping cached items: one drawer, every drawer of a
// member, every member. Used when another user changed a drawer, when a
// transaction is given up and when the schema changes under an open handle.
// A drawer set up anew in a running transaction is emptied as the running
// mark sees it instead, keeping what older marks changed for a rollback.
#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"

namespace {

// Positions that other floors keep inside a drawer's dropped items go with
// them: a blob drawer's column forgets its blob positions. (A key's
// currencies are reset by the ends of locks and rollbacks.)
void forgetPositions(SCH_DRAWER_INFO_C di, DB_INSTANCE *dbi) {
    if (di != nullptr && sch_drawer_type(di) == KIV_DRAWER_BLOB && dbi->head.db != nullptr)
        if (SCH_COL_INFO_C ci = sch_drawer_blob_col(di); ci != nullptr) blob_reset(dbi->head.db, ci);
}

} // namespace

KIV_RETCODE clear_drawer_cache(SCH_DRAWER_INFO_C di, DB_INSTANCE *dbi) {
    KIV_ASSERT(di != nullptr && dbi != nullptr);
    KIV_TRY(dbiClearDrawerCache(dbi, sch_drawer_id(di)));
    forgetPositions(di, dbi);
    return sOKAY;
}

KIV_RETCODE dio_clear_drawer(DB_INSTANCE *dbi, KIV_DRAWER drawer) {
    KIV_ASSERT(dbi != nullptr);
    SCH_DRAWER_INFO_C di = sch_drawer(dbi->sch, drawer);
    if (di == nullptr) return dbiClearDrawerCache(dbi, drawer);
    KIV_ASSERT(sch_drawer_id(di) == drawer);
    return clear_drawer_cache(di, dbi);
}

namespace {

// The running mark, and whether an entry visited so far holds a version of
// another (older) mark.
struct OlderMarkSeen {
    const VCACHE_MARK *running;
    bool seen;
};

void lookForOlderMark(void *item, void *ctx) {
    auto *look = static_cast<OlderMarkSeen *>(ctx);
    const auto *e = static_cast<const VCACHE_ENTRY *>(item);
    for (const VCACHE_VERSION *v = e->curr_version; v != nullptr && !look->seen; v = v->older)
        look->seen = v->mark != nullptr && v->mark != look->running;
}

// Walks the subcache entry by entry, each taken for writing (so that the
// running mark owns its newest version): an entry with nothing older than
// that version leaves the cache; any other keeps its older versions below a
// new one without content.
KIV_RETCODE emptyUnderRunningMark(BVSUBCACHE sc, DB_INSTANCE *dbi) {
    for (uint64_t id = 0;;) {
        void *o = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        const KIV_RETCODE rc = b_vcacheFindOr(sc, id, KIV_FORWARD, KIV_TRUE, &o, &h);
        if (rc == sNOTFOUND) return sOKAY;
        KIV_TRY(rc);
        KIV_ASSERT(h->hold_count == 1 && h->curr_version->mark == sc->cache->curr_mark);
        const uint64_t at = h->id;
        if (h->curr_version->older == nullptr) {
            b_vcacheDiscard(h);
        } else {
            auto *obj = static_cast<KIV_DB_OBJ *>(o);
            if ((obj->status & KIV_DB_OBJ_CONTENT) != 0) {
                const KIV_DB_OBJ_STATUS to = dio_status_after(obj->status, DIO_EV_DELETE);
                KIV_ASSERT(to != KIV_DB_OBJ_STATUS_UNKNOWN);
                cache_dstr(obj, dbi);
                obj->status = to;
            }
            KIV_TRY(b_vcacheWrite(h));
        }
        if (at == UINT64_MAX) return sOKAY;
        id = at + 1;
    }
}

} // namespace

bool dio_drawer_changed_under_older_mark(DB_INSTANCE *dbi, KIV_DRAWER drawer) {
    KIV_ASSERT(dbi != nullptr);
    KIV_DRAWER_INFO *info = nullptr;
    if (check_drawer_info(drawer, dbi, &info) != sOKAY || info->subcache == nullptr) return false;
    // A visit leaves the subcache's cursor where its steps expect it.
    OlderMarkSeen look{dbi->cache->curr_mark, false};
    b_btVisit(info->subcache->btree, lookForOlderMark, &look);
    return look.seen;
}

KIV_RETCODE dio_empty_drawer_cache(DB_INSTANCE *dbi, KIV_DRAWER drawer) {
    KIV_ASSERT(dbi != nullptr);
    // Nothing that an older mark made: the items simply leave the cache.
    if (!dio_drawer_changed_under_older_mark(dbi, drawer)) return dio_clear_drawer(dbi, drawer);
    KIV_DRAWER_INFO *info = nullptr;
    KIV_TRY(check_drawer_info(drawer, dbi, &info));
    KIV_ASSERT(info->subcache != nullptr);
    // As a clear: nothing changes under a held handle.
    if (info->holds != 0) return KIV_RAISE(dbi->head.db->head.hErr, eINVFCNSEQ, "dio_empty_drawer_cache");
    KIV_TRY(emptyUnderRunningMark(info->subcache, dbi));
    info->subcache_ts = 0;
    forgetPositions(sch_drawer(dbi->sch, drawer), dbi);
    return sOKAY;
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
