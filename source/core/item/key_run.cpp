// key_run.cpp - the rows a walk of a key reads ahead past the item cache
// (item.h, "rows a key walk reads ahead").
//
// A secondary key names its rows by slot, in the key's order, which is not
// the order the rows lie in: a walk that misses the cache on each row pays
// a call to the file server, an ID-index lookup, a read of the pack file and
// a cache entry (and an eviction) a row. The walk hands the slots of its
// next entries here instead; they are read in batches sorted by slot, so
// that rows stored side by side (inserted one after the other) come in one
// read of the file, and kept aside in the member's key run (each batch
// decoded into the row buffers of the one before), which the row reads of
// the walk consult before the cache. As with the scan run the cache
// stays the authority: a slot it holds is never answered from the run, and
// the run is dropped wherever a commit, rollback or clear could make it
// older than what a read would find.
#include <algorithm>
#include <cstring>

#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace key_run {
namespace {

// How far ahead of its probe a slot's place in the cache's index is loaded.
constexpr uint32_t kProbeAhead = 8;

// Frees the rows of the run's objects (their buffers kept as spares where
// they fit) and leaves the run empty.
void emptyObjects(KIV_KEY_RUN *run, const DB_INSTANCE *dbi) {
    dio_run_objects_empty(run->objs, run->state, run->count, &run->spares, dbi);
    std::memset(run->slots, 0, run->count * sizeof run->slots[0]);
    run->count = 0;
    run->walkCount = 0;
    run->walkAt = 0;
    run->tableInfo = nullptr;
    run->owner = nullptr;
    run->subcache = nullptr;
    run->serial = 0;
    run->adds = 0;
}

bool cacheHas(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi) {
    BVSUBCACHE_C sc = dio_row_subcache(ti, dbi);
    return sc != nullptr && b_vcacheProbe(sc, slot) != nullptr;
}

// Whether the cache may hold a slot of the run that it lacked at the read:
// the table's row subcache is another one now, or its id index took ids in
// since. Otherwise a slot the read found absent needs no probe.
bool cacheMayHaveGrown(const KIV_KEY_RUN *run, SCH_TBL_INFO_C ti, const DB_INSTANCE *dbi) {
    BVSUBCACHE_C sc = dio_row_subcache(ti, dbi);
    if (sc == nullptr) return run->subcache != nullptr;
    return sc != run->subcache || sc->serial != run->serial || b_vcacheSlotAdds(sc) != run->adds;
}

// The run's index of slot of ti, or -1 when the run does not cover it. A
// walk looks up the slot it stands on and then its next entry's, in the
// order it gave them: the place of the last one found and the one after
// are tried before a search.
int32_t indexOf(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi) {
    KIV_KEY_RUN *run = dbi->keyRun;
    if (run == nullptr || run->count == 0 || run->tableInfo != ti) return -1;
    for (uint32_t w = run->walkAt; w < run->walkCount && w < run->walkAt + 2; ++w) {
        const uint16_t i = run->walk[w];
        if (i != KIV_KEY_RUN_NO_INDEX && run->slots[i] == slot) {
            run->walkAt = w;
            return i;
        }
    }
    const KIV_SLOT *first = run->slots;
    const KIV_SLOT *end = first + run->count;
    const KIV_SLOT *at = std::lower_bound(first, end, slot);
    if (at == end || *at != slot) return -1;
    return static_cast<int32_t>(at - run->slots);
}

// The run's shape: slots ascending and distinct, every covered slot with a
// state, every owned object a row or empty, nothing past the count.
void checkRun(const KIV_KEY_RUN *run) {
    KIV_ASSERT(run->count <= KIV_KEY_RUN_MAX);
    KIV_ASSERT(run->count == 0 || run->tableInfo != nullptr);
    KIV_ASSERT(run->count != 0 || run->owner == nullptr);
    for (uint32_t i = 0; i < run->count; ++i) {
        KIV_ASSERT(run->slots[i] != 0 && (i == 0 || run->slots[i - 1] < run->slots[i]));
        const uint8_t st = run->state[i];
        KIV_ASSERT(st == KIV_SCAN_SLOT_LIVE || st == KIV_SCAN_SLOT_DELETED || st == KIV_SCAN_SLOT_CACHED);
        const KIV_DB_OBJ &o = run->objs[i];
        if (st == KIV_SCAN_SLOT_LIVE) KIV_ASSERT(o.type == KIV_DB_ROW_OBJ && (o.status & KIV_DB_OBJ_CONTENT) != 0);
        if (st == KIV_SCAN_SLOT_CACHED) KIV_ASSERT(o.type == KIV_DB_UNKNOWN_OBJ);
    }
    for (uint32_t i = run->count; i < KIV_KEY_RUN_MAX; ++i) KIV_ASSERT(run->state[i] == 0 && run->slots[i] == 0);
    KIV_ASSERT(run->walkCount <= KIV_KEY_RUN_MAX && (run->count != 0 || run->walkCount == 0));
    KIV_ASSERT(run->walkAt == 0 || run->walkAt < run->walkCount);
    for (uint32_t w = 0; w < run->walkCount; ++w)
        KIV_ASSERT(run->walk[w] == KIV_KEY_RUN_NO_INDEX || run->walk[w] < run->count);
    const KIV_ROW_SPARES &sp = run->spares;
    KIV_ASSERT(sp.spares <= KIV_ROW_SPARES_MAX);
    for (uint32_t i = 0; i < KIV_ROW_SPARES_MAX; ++i) KIV_ASSERT((i < sp.spares) == (sp.spare[i] != nullptr));
}

} // namespace
} // namespace key_run

KIV_RETCODE dio_key_run_read(SCH_TBL_INFO_C ti, const KIV_SLOT *slots, uint32_t count, const void *owner,
                             DB_INSTANCE *dbi) {
    using namespace key_run;
    KIV_ASSERT(ti != nullptr && dbi != nullptr && slots != nullptr);
    KIV_ASSERT(count >= 1 && count <= KIV_KEY_RUN_MAX);
    if (dbi->keyRun == nullptr) {
        dbi->keyRun = kiv::tagNew<KIV_KEY_RUN>(dbi->head.db->head.mtag);
        if (dbi->keyRun == nullptr) return eNOMEMORY;
    }
    KIV_KEY_RUN *run = dbi->keyRun;
    emptyObjects(run, dbi);
    // The places in the walk's order sorted by their slots, which give each
    // place its index among the distinct slots.
    uint16_t placed[KIV_KEY_RUN_MAX];
    for (uint32_t w = 0; w < count; ++w) placed[w] = static_cast<uint16_t>(w);
    std::sort(placed, placed + count, [slots](uint16_t x, uint16_t y) { return slots[x] < slots[y]; });
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const KIV_SLOT slot = slots[placed[k]];
        // Item zero is no row.
        if (slot == 0) {
            run->walk[placed[k]] = KIV_KEY_RUN_NO_INDEX;
            continue;
        }
        if (n == 0 || run->slots[n - 1] != slot) run->slots[n++] = slot;
        run->walk[placed[k]] = static_cast<uint16_t>(n - 1);
    }
    if (n == 0) return sOKAY;
    // The objects count as owned from here: a failed read leaves each one
    // empty or filled, and both are freed.
    run->count = n;
    run->walkCount = count;
    run->walkAt = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A record just made holds no empty objects yet.
        std::memset(&run->objs[i], 0, sizeof run->objs[i]);
        run->objs[i].type = KIV_DB_UNKNOWN_OBJ;
        run->state[i] = KIV_SCAN_SLOT_DELETED;
    }
    // What the row subcache holds, before any slot is probed: a slot that
    // enters it from here on moves its count of adds.
    if (BVSUBCACHE_C sc = dio_row_subcache(ti, dbi); sc != nullptr) {
        run->subcache = sc;
        run->serial = sc->serial;
        run->adds = b_vcacheSlotAdds(sc);
    }
    // Batches of the file server's most, in slot order: rows stored side by
    // side fall into one batch, which the file server reads together. No
    // error handle: a row that fails here is read again (and its failure
    // raised) only if the walk gets there.
    KIV_ERR hErr = dbi->head.db->head.hErr;
    for (uint32_t i = 0; i < n;) {
        READ_ITEM_INFO queued[KIV_ITEMS_MAX];
        uint32_t q = 0;
        // The probes miss the processor's cache: their index slots are
        // loaded a few slots ahead.
        BVSUBCACHE_C rows = dio_row_subcache(ti, dbi);
        for (uint32_t k = i; k < std::min(n, i + kProbeAhead); ++k) (void)b_vcachePrefetch(rows, run->slots[k], 0);
        for (; i < n && q < KIV_ITEMS_MAX; ++i) {
            if (i + kProbeAhead < n) (void)b_vcachePrefetch(rows, run->slots[i + kProbeAhead], 0);
            if (cacheHas(ti, run->slots[i], dbi)) {
                run->state[i] = KIV_SCAN_SLOT_CACHED;
                continue;
            }
            run->state[i] = KIV_SCAN_SLOT_DELETED;
            queued[q++] = READ_ITEM_INFO{run->slots[i], KIV_FALSE, &run->objs[i], nullptr};
        }
        const KIV_RETCODE rc = q != 0 ? dio_read_rows_into(ti, queued, q, &run->spares, nullptr, dbi) : sOKAY;
        if (rc != sOKAY) {
            emptyObjects(run, dbi);
            return rc;
        }
        for (uint32_t k = 0; k < q; ++k) {
            KIV_DB_OBJ *o = queued[k].obj;
            const auto at = static_cast<uint32_t>(o - run->objs);
            const bool live = o->type == KIV_DB_ROW_OBJ && (o->status & KIV_DB_OBJ_CONTENT) != 0;
            run->state[at] = live ? KIV_SCAN_SLOT_LIVE : KIV_SCAN_SLOT_DELETED;
            // The row reports later failures (a conversion) as a cached one
            // does.
            if (live) o->obj.row.hErr = hErr;
        }
    }
    run->tableInfo = ti;
    run->owner = owner;
    KIV_CHECK(checkRun(run));
    return sOKAY;
}

const void *dio_key_run_owner(const DB_INSTANCE *dbi) {
    const KIV_KEY_RUN *run = dbi->keyRun;
    return run != nullptr && run->count != 0 ? run->owner : nullptr;
}

bool dio_key_run_covers(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi) {
    return key_run::indexOf(ti, slot, dbi) >= 0;
}

KIV_ROW *dio_key_run_row(SCH_TBL_INFO_C ti, KIV_SLOT slot, DB_INSTANCE *dbi) {
    const int32_t i = key_run::indexOf(ti, slot, dbi);
    if (i < 0 || dbi->keyRun->state[i] != KIV_SCAN_SLOT_LIVE) return nullptr;
    // The cache stays the authority: a slot it took in since the read is
    // answered there. While it took in none, the probe is spared.
    if (key_run::cacheMayHaveGrown(dbi->keyRun, ti, dbi) && key_run::cacheHas(ti, slot, dbi)) return nullptr;
    KIV_ASSERT(!key_run::cacheHas(ti, slot, dbi));
    KIV_DB_OBJ *o = &dbi->keyRun->objs[i];
    KIV_ASSERT(o->type == KIV_DB_ROW_OBJ && o->obj.row.ti == ti);
    return &o->obj.row;
}

void dio_key_run_drop(DB_INSTANCE *dbi) {
    KIV_ASSERT(dbi != nullptr);
    if (dbi->keyRun == nullptr) return;
    key_run::emptyObjects(dbi->keyRun, dbi);
    dio_row_spares_free(&dbi->keyRun->spares, dbi);
    KIV_CHECK(key_run::checkRun(dbi->keyRun));
}
