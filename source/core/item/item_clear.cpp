// item_clear.cpp - dropping cached items: one drawer, every drawer of a
// member, every member. Used when another user changed a drawer, when a
// transaction is given up and when the schema changes under an open handle.
// A drawer set up anew in a running transaction is emptied as the running
// mark sees it instead, keeping what older marks changed for a rollback.
// A commit of live DDL keeps the cached rows of the tables whose layout it
// did not change.
#include <cstring>
#include <type_traits>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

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

void lookForOlderMark(const VCACHE_ENTRY *e, void *ctx) {
    auto *look = static_cast<OlderMarkSeen *>(ctx);
    for (const VCACHE_VERSION *v = e->curr_version; v != nullptr && !look->seen; v = v->older)
        look->seen = v->mark != nullptr && v->mark != look->running;
}

// Walks the subcache entry by entry, each taken for writing (so that the
// running mark owns its newest version): an entry with nothing older than
// that version leaves the cache; any other keeps its older versions below a
// new one without content.
KIV_RETCODE emptyUnderRunningMark(BVSUBCACHE sc, DB_INSTANCE *dbi) {
    dio_scan_run_drop(dbi);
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
                cache_drop_content(obj, dbi);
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
    // A visit changes nothing in the subcache (no order is built for it).
    OlderMarkSeen look{dbi->cache->curr_mark, false};
    b_vcacheVisitSubcache(info->subcache, lookForOlderMark, &look);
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
    dio_scan_runs_drop(db);
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) KIV_TRY(dbiClearCache(&db->db_inst[i], clearSystemDrawers));
    return sOKAY;
}

namespace {

// A 64-bit FNV-1a digest of the fields added to it, one by one (no padding
// bytes read).
class Digest {
  public:
    template <class T>
    void add(const T &v) {
        static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>);
        const auto *p = reinterpret_cast<const unsigned char *>(&v);
        for (size_t i = 0; i < sizeof v; ++i) {
            h_ ^= p[i];
            h_ *= 1099511628211ull;
        }
    }
    // Never 0, which stands for a table not noted.
    uint64_t value() const { return h_ != 0 ? h_ : 1; }

  private:
    uint64_t h_ = 1469598103934665603ull;
};

// Everything a cached row's reading depends on: the table's record itself
// (rows point at it), its drawer, its buffer areas, the AVL keys and
// references whose links rows carry, and each column's record, type and
// place. Any change to them gives another digest (but for a collision of
// 64-bit digests).
uint64_t rowLayoutOf(SCH_TBL_INFO_C ti) {
    Digest d;
    d.add(reinterpret_cast<uintptr_t>(ti));
    d.add(reinterpret_cast<uintptr_t>(ti->drawer));
    d.add(ti->type);
    d.add(ti->max_rows);
    d.add(ti->num_cols);
    d.add(ti->next_col);
    d.add(ti->has_value_off);
    d.add(ti->byte_len);
    const KIV_ROW_BUFFER_INFO &b = ti->bufferInfo;
    for (size_t v :
         {b.avl_offset, b.ref_offset, b.col_status_offset, b.col_data_offset, b.col_data_size, b.row_buffer_size})
        d.add(v);
    for (uint16_t v : {b.num_avls, b.num_refs, b.num_cols}) d.add(v);
    d.add(ti->num_avls);
    d.add(ti->next_avl);
    for (KIV_KEY_INDEX k = 0; k < ti->next_avl && ti->avls != nullptr; ++k)
        d.add(reinterpret_cast<uintptr_t>(ti->avls[k]));
    d.add(ti->num_refs);
    d.add(ti->next_ref);
    for (KIV_REF_INDEX r = 0; r < ti->next_ref && ti->refs != nullptr; ++r)
        d.add(reinterpret_cast<uintptr_t>(ti->refs[r]));
    d.add(ti->active_ndx != nullptr);
    for (KIV_COL_INDEX c = 0; c < ti->num_cols && ti->active_ndx != nullptr; ++c) d.add(ti->active_ndx[c]);
    for (KIV_COL_INDEX c = 0; c < ti->next_col && ti->cols != nullptr; ++c) {
        SCH_COL_INFO_C ci = ti->cols[c];
        d.add(reinterpret_cast<uintptr_t>(ci));
        if (ci == nullptr) continue;
        d.add(ci->name == nullptr);
        d.add(ci->not_null);
        d.add(reinterpret_cast<uintptr_t>(ci->domain));
        d.add(ci->type.type);
        d.add(ci->type.elems);
        d.add(ci->type.byte_len);
        d.add(reinterpret_cast<uintptr_t>(ci->type.type_info));
        unsigned char x[sizeof ci->type.x];
        std::memcpy(x, &ci->type.x, sizeof x);
        for (unsigned char v : x) d.add(v);
        d.add(ci->ptr);
        d.add(ci->has_value_off);
    }
    return d.value();
}

} // namespace

KIV_RETCODE dio_note_row_layouts(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    dio_forget_row_layouts(db);
    if (db->no_of_unions != 1 || db->ddlModelReloaded || db->sch == nullptr) return sOKAY;
    KIV_ASSERT(db->sch == db->db_inst[0].sch);
    const KIV_TBL_INDEX n = sch_next_table(db->sch);
    auto *layouts = kiv::tagNewArray<uint64_t>(db->head.mtag, n == 0 ? 1 : n);
    if (layouts == nullptr) return eNOMEMORY;
    for (KIV_TBL_INDEX t = 0; t < n; ++t)
        if (SCH_TBL_INFO_C ti = sch_table(db->sch, t); ti != nullptr) layouts[t] = rowLayoutOf(ti);
    db->ddlRowLayouts = layouts;
    db->ddlRowLayoutCount = n;
    return sOKAY;
}

void dio_forget_row_layouts(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->ddlRowLayouts != nullptr) PSP_FREE_MEM(db->ddlRowLayouts, db->head.mtag);
    db->ddlRowLayouts = nullptr;
    db->ddlRowLayoutCount = 0;
}

KIV_RETCODE dio_clear_after_schema_change(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    // The run's rows were decoded for the old layouts.
    dio_scan_runs_drop(db);
    const uint64_t *layouts = db->ddlRowLayouts;
    const KIV_TBL_INDEX noted = db->ddlRowLayoutCount;
    SCH_INFO_C sch = db->no_of_unions == 1 ? db->db_inst[0].sch : nullptr;
    uint8_t *keep = nullptr;
    const KIV_DRAWER end = sch != nullptr ? sch_next_drawer(sch) : 0;
    if (layouts != nullptr && sch != nullptr && !db->ddlModelReloaded && end > SCH_FIRST_USER_DRAWER)
        keep = kiv::tagNewArray<uint8_t>(db->head.mtag, end);
    if (keep == nullptr) {
        // Nothing noted, or no memory to sort the drawers: everything goes.
        dio_forget_row_layouts(db);
        return dio_clear_db(db, KIV_TRUE);
    }
    const KIV_TBL_INDEX tables = sch_next_table(sch);
    for (KIV_TBL_INDEX t = 0; t < tables && t < noted; ++t) {
        SCH_TBL_INFO_C ti = sch_table(sch, t);
        if (ti == nullptr || layouts[t] == 0 || layouts[t] != rowLayoutOf(ti)) continue;
        const KIV_DRAWER d = sch_tbl_drawer(ti);
        if (d >= SCH_FIRST_USER_DRAWER && d < end) keep[d] = 1;
    }
    dio_forget_row_layouts(db);
    DB_INSTANCE *dbi = &db->db_inst[0];
    KIV_RETCODE rc = sOKAY;
    for (KIV_DRAWER d = SCH_SYSFILES_TABLE_DRAWER; d < SCH_FIRST_USER_DRAWER && rc == sOKAY; ++d)
        rc = dio_clear_drawer(dbi, d);
    for (KIV_DRAWER d = SCH_FIRST_USER_DRAWER; d < end && rc == sOKAY; ++d) {
        // Dropped drawers leave gaps in the numbering.
        SCH_DRAWER_INFO_C di = sch_drawer(sch, d);
        if (di != nullptr && keep[d] == 0) rc = clear_drawer_cache(di, dbi);
    }
    PSP_FREE_MEM(keep, db->head.mtag);
    return rc;
}

void dio_retire_model(KIV_DB db, SCH_INFO sch) {
    KIV_ASSERT(db != nullptr);
    if (sch == nullptr) return;
    auto *r = kiv::tagNew<RETIRED_MODEL>(db->head.mtag);
    if (r == nullptr) {
        sch_destroy(sch);
        return;
    }
    r->sch = sch;
    r->next = db->ddlRetiredModels;
    db->ddlRetiredModels = r;
}

void dio_free_retired_models(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    while (RETIRED_MODEL *r = db->ddlRetiredModels) {
        db->ddlRetiredModels = r->next;
        sch_destroy(r->sch);
        PSP_FREE_MEM(r, db->head.mtag);
    }
}
