// scan_run.cpp - the run of rows a forward walk over a large table reads
// past the item cache (item.h, "rows read past the cache").
//
// A walk over more rows than the cache holds gains nothing from caching
// them: each row would evict an older entry (often a key's node that the
// next statement needs again) and be evicted itself before it is read a
// second time. The run keeps one batch of decoded rows aside instead, its
// objects and their rows' buffers reused batch after batch (no block taken
// from the handle's tag and given back for each row), and answers the
// walk's steps and row reads from it. The cache stays the authority: a slot
// it holds (the transaction's own version above all) is never answered
// from the run.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/core_raise.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

constexpr char kReadFn[] = "dio_scan_run_read";

// Frees the rows of the run's first count objects (their buffers kept as
// spares where they fit) and leaves them empty.
void emptyObjects(KIV_SCAN_RUN *run, const DB_INSTANCE *dbi) {
    dio_run_objects_empty(run->objs, run->state, run->count, &run->spares, dbi);
    run->count = 0;
    run->tableInfo = nullptr;
    run->first = 0;
}

// Notes the row subcache of the run's table as the read finds it.
void noteSubcache(KIV_SCAN_RUN *run, BVSUBCACHE_C sc) {
    run->subcache = sc;
    run->subcacheSerial = sc != nullptr ? sc->serial : 0;
    run->subcacheAdds = sc != nullptr ? b_vcacheSlotAdds(sc) : 0;
}

// Whether the cache has an entry (of any status: an entry is the cache's
// answer, even one still to be filled) for a slot of ti that the run's read
// found absent. It can only when the table's subcache is another one now,
// or its id index took an id in since; else no probe is needed.
bool cacheMayHave(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi) {
    const KIV_SCAN_RUN *run = dbi->scanRun;
    BVSUBCACHE_C sc = dio_row_subcache(ti, dbi);
    if (sc == run->subcache &&
        (sc == nullptr || (sc->serial == run->subcacheSerial && b_vcacheSlotAdds(sc) == run->subcacheAdds)))
        return false;
    return sc != nullptr && b_vcacheProbe(sc, slot) != nullptr;
}

// The run's index of slot of ti, or -1 when the run does not cover it.
int32_t indexOf(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi) {
    const KIV_SCAN_RUN *run = dbi->scanRun;
    if (run == nullptr || run->count == 0 || run->tableInfo != ti || slot < run->first ||
        slot - run->first >= run->count)
        return -1;
    return static_cast<int32_t>(slot - run->first);
}

// The run's shape: within its bounds, every covered slot with a state, and
// every object the run owns of a row or empty.
void checkRun(const KIV_SCAN_RUN *run) {
    KIV_ASSERT(run->count <= KIV_ITEMS_MAX);
    KIV_ASSERT(run->count == 0 || (run->first >= 1 && run->tableInfo != nullptr));
    for (uint32_t i = 0; i < run->count; ++i) {
        const uint8_t st = run->state[i];
        KIV_ASSERT(st == KIV_SCAN_SLOT_LIVE || st == KIV_SCAN_SLOT_DELETED || st == KIV_SCAN_SLOT_CACHED);
        const KIV_DB_OBJ &o = run->objs[i];
        if (st == KIV_SCAN_SLOT_LIVE) KIV_ASSERT(o.type == KIV_DB_ROW_OBJ && (o.status & KIV_DB_OBJ_CONTENT) != 0);
        if (st == KIV_SCAN_SLOT_CACHED) KIV_ASSERT(o.type == KIV_DB_UNKNOWN_OBJ);
    }
    for (uint32_t i = run->count; i < KIV_ITEMS_MAX; ++i) KIV_ASSERT(run->state[i] == 0);
    const KIV_ROW_SPARES &sp = run->spares;
    KIV_ASSERT(sp.spares <= KIV_ROW_SPARES_MAX);
    for (uint32_t i = 0; i < KIV_ROW_SPARES_MAX; ++i) KIV_ASSERT((i < sp.spares) == (sp.spare[i] != nullptr));
}

} // namespace

bool dio_scan_run_suits(SCH_TBL_INFO_C ti, KIV_SLOT next, const DB_INSTANCE *dbi) {
    KIV_ASSERT(ti != nullptr && dbi != nullptr && dbi->cache != nullptr);
    return next > 1 && next - 1 > KIV_SLOT{dbi->cache->max_entries / 2};
}

void dio_scan_run_drop(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi != nullptr);
    dio_key_run_drop(dbi);
    if (dbi->scanRun == nullptr) return;
    emptyObjects(dbi->scanRun, dbi);
    dio_row_spares_free(&dbi->scanRun->spares, dbi);
    KIV_CHECK(checkRun(dbi->scanRun));
}

void dio_scan_runs_drop(KIV_DB db) {
    KIV_ASSERT(db != nullptr);
    if (db->db_inst == nullptr) return;
    for (KIV_UNO i = 0; i < db->no_of_unions; ++i) dio_scan_run_drop(&db->db_inst[i]);
}

KIV_RETCODE dio_scan_run_read(SCH_TBL_INFO_C ti, KIV_SLOT first, uint32_t count, KIV_ERR hErr, DB_INSTANCE *dbi) {
    KIV_ASSERT(ti != nullptr && dbi != nullptr && first >= 1);
    KIV_ASSERT(count >= 1 && count <= KIV_ITEMS_MAX);
    if (dbi->scanRun == nullptr) {
        dbi->scanRun = kiv::tagNew<KIV_SCAN_RUN>(dbi->head.db->head.mtag);
        if (dbi->scanRun == nullptr) return kiv::raised(hErr, eNOMEMORY, kReadFn);
        // Empty as emptyObjects leaves them (a zeroed object is a row's):
        // a slot the cache holds keeps its object untouched.
        for (KIV_DB_OBJ &o : dbi->scanRun->objs) o.type = KIV_DB_UNKNOWN_OBJ;
    }
    KIV_SCAN_RUN *run = dbi->scanRun;
    emptyObjects(run, dbi);
    READ_ITEM_INFO queued[KIV_ITEMS_MAX];
    uint32_t q = 0;
    // The batch's probes of the cache's id index start loading together.
    BVSUBCACHE_C sc = dio_row_subcache(ti, dbi);
    // Noted before the probes: whatever the cache takes in from here on
    // changes what is noted.
    noteSubcache(run, sc);
    if (sc != nullptr)
        for (uint32_t i = 0; i < count; ++i) b_vcacheProbeAhead(sc, first + i);
    for (uint32_t i = 0; i < count; ++i) {
        const KIV_SLOT s = first + i;
        if (sc != nullptr && b_vcacheProbe(sc, s) != nullptr) {
            run->state[i] = KIV_SCAN_SLOT_CACHED;
            continue;
        }
        queued[q++] = READ_ITEM_INFO{s, KIV_FALSE, &run->objs[i], nullptr};
    }
    // The states count as owned objects from here: a failed read leaves
    // each object empty or filled, and both are freed.
    run->count = count;
    for (uint32_t i = 0; i < count; ++i)
        if (run->state[i] == 0) run->state[i] = KIV_SCAN_SLOT_DELETED;
    const KIV_RETCODE rc = q != 0 ? dio_read_rows_into(ti, queued, q, &run->spares, hErr, dbi) : sOKAY;
    if (rc != sOKAY) {
        emptyObjects(run, dbi);
        return kiv::raised(hErr, rc, kReadFn);
    }
    for (uint32_t k = 0; k < q; ++k) {
        const uint32_t i = static_cast<uint32_t>(queued[k].slot - first);
        const KIV_DB_OBJ &o = run->objs[i];
        run->state[i] = o.type == KIV_DB_ROW_OBJ && (o.status & KIV_DB_OBJ_CONTENT) != 0 ? KIV_SCAN_SLOT_LIVE
                                                                                         : KIV_SCAN_SLOT_DELETED;
    }
    run->tableInfo = ti;
    run->first = first;
    KIV_CHECK(checkRun(run));
    return sOKAY;
}

uint32_t dio_scan_run_state(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi) {
    const int32_t i = indexOf(ti, slot, dbi);
    if (i < 0) return 0;
    const uint32_t st = dbi->scanRun->state[i];
    // A slot the cache took since the read is the cache's.
    if (st != KIV_SCAN_SLOT_CACHED && cacheMayHave(ti, slot, dbi)) return KIV_SCAN_SLOT_CACHED;
    return st;
}

KIV_ROW *dio_scan_run_row(SCH_TBL_INFO_C ti, KIV_SLOT slot, DB_INSTANCE *dbi) {
    const int32_t i = indexOf(ti, slot, dbi);
    if (i < 0 || dbi->scanRun->state[i] != KIV_SCAN_SLOT_LIVE || cacheMayHave(ti, slot, dbi)) return nullptr;
    KIV_DB_OBJ *o = &dbi->scanRun->objs[i];
    KIV_ASSERT(o->type == KIV_DB_ROW_OBJ && o->obj.row.ti == ti);
    return &o->obj.row;
}
