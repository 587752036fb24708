// item_cache_check.cpp - b_vcacheCheck, the whole-cache consistency check of
// the versioned item cache (item_cache.cpp), for assertion builds.
//
// It asserts what the cache's operations rely on: every entry is in its
// subcache's tree and in exactly one of the recently-used list, the entries
// set aside, the returned tree or its subcache's modified list, as its
// lru_place and modified fields say; the recently-used list's links agree
// both ways and its stamps rise from the oldest end to the newest; each
// modified list is linked both ways and ascends when it says it is sorted; each entry's version chain is linked
// both ways, starts at curr_version (whose object curr_obj names) and, for a modified entry, has one
// version per mark from the innermost outwards; each mark's list holds
// exactly the versions that name it; each subcache's id index reaches
// exactly the entries of its tree; and the counters agree with all of that. Trees are walked with b_btVisit, which
// leaves their cursors (which the cache steps with) where they are.
#include "base/containers/item_cache.h"

#include "psp/kiv_assert.h"

namespace {

// Marks from the default one (depth 0) inwards; a version's mark must be
// one of them.
uint32_t markDepth(const VCACHE *c, const VCACHE_MARK *m) {
    uint32_t below = 0;
    const VCACHE_MARK *k = c->curr_mark;
    uint32_t total = 0;
    for (const VCACHE_MARK *x = c->curr_mark; x != nullptr; x = x->older) ++total;
    for (; k != nullptr && k != m; k = k->older) ++below;
    KIV_ASSERT_MSG(k == m, "a version names a mark that is not open");
    return total - 1 - below;
}

void checkVersions(const VCACHE *c, const VCACHE_ENTRY *e) {
    const VCACHE_VERSION *v = e->curr_version;
    KIV_ASSERT_MSG(v != nullptr, "entry %llu has no version", static_cast<unsigned long long>(e->id));
    KIV_ASSERT_MSG(v->newer == nullptr, "entry %llu: current version has a newer one",
                   static_cast<unsigned long long>(e->id));
    KIV_ASSERT_MSG(e->curr_obj == v->obj, "entry %llu: its current object is not its current version's",
                   static_cast<unsigned long long>(e->id));
    if (e->modified == 0) {
        KIV_ASSERT_MSG(v->older == nullptr && v->mark == nullptr,
                       "clean entry %llu holds a version under a mark or an older version",
                       static_cast<unsigned long long>(e->id));
        KIV_ASSERT(v->entry == e && v->obj != nullptr);
        return;
    }
    // Newest first, under ever outer marks: at most one version per mark.
    uint32_t depth = UINT32_MAX;
    for (; v != nullptr; v = v->older) {
        KIV_ASSERT_MSG(v->entry == e, "a version of entry %llu names another entry",
                       static_cast<unsigned long long>(e->id));
        KIV_ASSERT(v->obj != nullptr);
        KIV_ASSERT_MSG(v->mark != nullptr, "modified entry %llu holds a version under no mark",
                       static_cast<unsigned long long>(e->id));
        KIV_ASSERT_MSG(v->older == nullptr || v->older->newer == v, "entry %llu: version chain links disagree",
                       static_cast<unsigned long long>(e->id));
        const uint32_t d = markDepth(c, v->mark);
        KIV_ASSERT_MSG(d < depth, "entry %llu: version chain not from inner marks to outer ones",
                       static_cast<unsigned long long>(e->id));
        depth = d;
    }
}

// Whether a probe for e's id from its home slot reaches e before an empty
// slot.
bool indexed(const VSUBCACHE *sc, const VCACHE_ENTRY *e) {
    if (sc->slots == nullptr) return false;
    const uint32_t mask = sc->slot_mask;
    for (uint32_t i = b_vcacheSlotHome(e->id, mask), n = 0; n <= mask; i = (i + 1) & mask, ++n) {
        if (sc->slots[i].entry == nullptr) return false;
        if (sc->slots[i].entry == e) return sc->slots[i].id == e->id;
    }
    return false;
}

struct Tally {
    const VCACHE *c;
    const VSUBCACHE *sc;
    uint64_t entries;
    uint64_t held;
    uint64_t modified;
    uint64_t returned;
};

void visitSubcacheEntry(void *item, void *ctx) {
    auto *t = static_cast<Tally *>(ctx);
    const auto *e = static_cast<const VCACHE_ENTRY *>(item);
    KIV_ASSERT_MSG(e->subcache == t->sc && e->cache == t->c, "entry %llu sits in another subcache's tree",
                   static_cast<unsigned long long>(e->id));
    KIV_ASSERT_MSG(e->hold_count >= 0, "entry %llu: hold count %d", static_cast<unsigned long long>(e->id),
                   e->hold_count);
    KIV_ASSERT_MSG(e->modified >= 0 && e->modified <= 2, "entry %llu: modified %d",
                   static_cast<unsigned long long>(e->id), e->modified);
    KIV_ASSERT_MSG((e->modified != 0) == (e->lru_place == VCACHE_PLACE_NONE),
                   "entry %llu: modified %d but recently-used place %u", static_cast<unsigned long long>(e->id),
                   e->modified, e->lru_place);
    checkVersions(t->c, e);
    KIV_ASSERT_MSG(indexed(t->sc, e), "entry %llu is not reachable through its subcache's id index",
                   static_cast<unsigned long long>(e->id));
    ++t->entries;
    if (e->hold_count > 0) ++t->held;
}

void visitIndexedEntry(const VCACHE_ENTRY *e, void *ctx) { visitSubcacheEntry(const_cast<VCACHE_ENTRY *>(e), ctx); }

// A subcache's modified list: links that agree both ways, only modified
// entries of this subcache, ascending ids when the list says it is sorted.
void checkModifiedList(Tally *t, const VSUBCACHE *sc) {
    const VCACHE_ENTRY *prev = nullptr;
    for (const VCACHE_ENTRY *e = sc->mod_first; e != nullptr; prev = e, e = e->newer) {
        KIV_ASSERT_MSG(e->older == prev, "modified-list links disagree at entry %llu",
                       static_cast<unsigned long long>(e->id));
        KIV_ASSERT_MSG(e->cache == t->c && e->subcache == sc && e->modified != 0 && e->lru_place == VCACHE_PLACE_NONE,
                       "entry %llu in a subcache's modified list is not one of its modified entries",
                       static_cast<unsigned long long>(e->id));
        KIV_ASSERT_MSG(!sc->mod_sorted || prev == nullptr || prev->id < e->id,
                       "a modified list marked sorted has entry %llu after %llu",
                       static_cast<unsigned long long>(e->id),
                       static_cast<unsigned long long>(prev != nullptr ? prev->id : 0));
        ++t->modified;
    }
    KIV_ASSERT_MSG(sc->mod_last == prev, "a subcache's last modified entry is not the end of its list");
    KIV_ASSERT(sc->mod_first != nullptr || sc->mod_sorted);
}

void visitReturned(void *item, void *ctx) {
    auto *t = static_cast<Tally *>(ctx);
    const auto *e = static_cast<const VCACHE_ENTRY *>(item);
    KIV_ASSERT_MSG(e->cache == t->c && e->lru_place == VCACHE_PLACE_RETURNED && e->modified == 0 && e->hold_count == 0,
                   "entry %llu among the returned is not a clean unheld returned entry",
                   static_cast<unsigned long long>(e->id));
    KIV_ASSERT(e->lru_stamp <= t->c->stamp_newest && e->lru_stamp >= t->c->stamp_oldest);
    ++t->returned;
}

} // namespace

extern "C" {

void b_vcacheCheck(BVCACHE_C cache) {
    if (!KIV_ASSERTIONS_ON || cache == nullptr) return;
    const VCACHE *c = cache;

    // Marks: the innermost open mark leads out to the default one.
    const VCACHE_MARK *m = c->curr_mark;
    while (m != nullptr && m != &c->default_mark) m = m->older;
    KIV_ASSERT_MSG(m == &c->default_mark, "the open marks do not lead to the default mark");
    KIV_ASSERT(c->default_mark.older == nullptr && c->default_mark.markCtx == nullptr);
    for (m = c->curr_mark; m != nullptr; m = m->older) {
        const VCACHE_VERSION *prev = nullptr;
        for (const VCACHE_VERSION *v = m->versions; v != nullptr; prev = v, v = v->next_in_mark) {
            KIV_ASSERT_MSG(v->mark == m, "a mark's list holds a version of another mark");
            KIV_ASSERT_MSG(v->prev_in_mark == prev, "a mark's version links disagree");
            KIV_ASSERT_MSG(v->entry != nullptr && v->entry->modified != 0, "a mark holds a version of a clean entry");
        }
    }

    // The recently-used list, oldest to newest.
    uint64_t listed = 0;
    const VCACHE_ENTRY *prev = nullptr;
    for (const VCACHE_ENTRY *e = c->oldest; e != nullptr; prev = e, e = e->newer) {
        KIV_ASSERT_MSG(e->older == prev, "recently-used links disagree at entry %llu",
                       static_cast<unsigned long long>(e->id));
        KIV_ASSERT_MSG(e->lru_place == VCACHE_PLACE_LIST && e->modified == 0,
                       "entry %llu in the recently-used list has place %u, modified %d",
                       static_cast<unsigned long long>(e->id), e->lru_place, e->modified);
        KIV_ASSERT_MSG(prev == nullptr || prev->lru_stamp < e->lru_stamp,
                       "recently-used stamps do not rise at entry %llu", static_cast<unsigned long long>(e->id));
        KIV_ASSERT(e->lru_stamp <= c->stamp_newest && e->lru_stamp >= c->stamp_oldest);
        ++listed;
    }
    KIV_ASSERT_MSG(c->newest == prev, "the newest entry is not the end of the recently-used list");

    // Held entries set aside by an eviction walk.
    uint64_t aside = 0;
    prev = nullptr;
    for (const VCACHE_ENTRY *e = c->aside; e != nullptr; prev = e, e = e->newer) {
        KIV_ASSERT_MSG(e->older == prev, "links of the entries set aside disagree");
        KIV_ASSERT_MSG(e->lru_place == VCACHE_PLACE_ASIDE && e->modified == 0 && e->hold_count > 0,
                       "entry %llu set aside is not a clean held entry", static_cast<unsigned long long>(e->id));
        ++aside;
    }

    Tally tally{c, nullptr, 0, 0, 0, 0};
    b_btCheck(c->btReturned);
    b_btVisit(c->btReturned, visitReturned, &tally);
    for (const VSUBCACHE *sc = c->subcaches; sc != nullptr; sc = sc->next) {
        KIV_ASSERT(sc->cache == c);
        KIV_ASSERT_MSG(sc->last == nullptr || sc->last->subcache == sc, "a subcache's last entry is not its own");
        KIV_ASSERT_MSG(!(sc->last != nullptr && sc->last_gone), "a subcache has a last entry and one gone");
        tally.sc = sc;
        checkModifiedList(&tally, sc);
        b_btCheck(sc->btree);
        const uint64_t before = tally.entries;
        if (sc->ordered) {
            b_btVisit(sc->btree, visitSubcacheEntry, &tally);
            // Every entry of the tree reached through the index, and nothing
            // else in it.
            KIV_ASSERT_MSG(tally.entries - before == sc->slot_count,
                           "%llu entries in a subcache's tree, %u in its id index",
                           static_cast<unsigned long long>(tally.entries - before), sc->slot_count);
        } else {
            // Not ordered: the tree is empty and the index holds the entries.
            KIV_ASSERT_MSG(b_btCount(sc->btree) == 0, "%u entries in the tree of a subcache not ordered",
                           b_btCount(sc->btree));
            b_vcacheVisitSubcache(sc, visitIndexedEntry, &tally);
        }
        KIV_ASSERT(sc->slots == nullptr || (uint64_t{sc->slot_count} * 4 <= (uint64_t{sc->slot_mask} + 1) * 3));
        uint64_t filled = 0;
        for (uint64_t i = 0; sc->slots != nullptr && i <= sc->slot_mask; ++i) {
            const VCACHE_SLOT &slot = sc->slots[i];
            if (slot.entry == nullptr) continue;
            KIV_ASSERT_MSG(slot.entry->subcache == sc && slot.entry->id == slot.id,
                           "a subcache's id index holds id %llu for another entry",
                           static_cast<unsigned long long>(slot.id));
            ++filled;
        }
        KIV_ASSERT_MSG(filled == sc->slot_count, "%llu filled slots in a subcache's id index, slot_count says %u",
                       static_cast<unsigned long long>(filled), sc->slot_count);
    }

    KIV_ASSERT_MSG(tally.entries == c->num_entries, "%llu entries in the subcaches, num_entries says %u",
                   static_cast<unsigned long long>(tally.entries), c->num_entries);
    KIV_ASSERT_MSG(tally.held == c->num_held, "%llu entries held, num_held says %u",
                   static_cast<unsigned long long>(tally.held), c->num_held);
    KIV_ASSERT_MSG(tally.modified == c->num_modified, "%llu entries in the modified set, num_modified says %u",
                   static_cast<unsigned long long>(tally.modified), c->num_modified);
    KIV_ASSERT_MSG(listed + aside + tally.returned + tally.modified == tally.entries,
                   "%llu listed, %llu aside, %llu returned and %llu modified of %llu entries",
                   static_cast<unsigned long long>(listed), static_cast<unsigned long long>(aside),
                   static_cast<unsigned long long>(tally.returned), static_cast<unsigned long long>(tally.modified),
                   static_cast<unsigned long long>(tally.entries));
}

} // extern "C"
