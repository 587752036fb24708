// item_cache.cpp - the versioned item cache: entries, holds, eviction, marks
// and commit.
//
// Every entry sits in its subcache's id index (and in its B-tree once the
// subcache is ordered, item_cache.h) and in exactly one of two other
// places: the recently-used order (clean entries) or the modified set
// (entries with versions under marks), which is a list per subcache that a
// commit sorts by id when it is out of order and walks subcache by subcache. The recently-used order is kept as a
// list plus two side stores for held entries that an eviction walk has had to
// pass over (see item_cache.h), so that eviction never walks the same held
// entries twice; the entry it picks is always the oldest clean entry without
// holds, as a walk of the whole list from its oldest end would find.
#include "base/containers/item_cache.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kDefaultMaxEntries = 1000;
constexpr uint32_t kTreeSlots = 32;
constexpr uint64_t kStampOrigin = uint64_t{1} << 63;

// The subcache's user data starts with the drawer head (item_cache.h).
inline KIV_DRAWER_HEAD *drawerHead(void *userdata) { return static_cast<KIV_DRAWER_HEAD *>(userdata); }

inline uint32_t drawerTypeOf(const VSUBCACHE *sc) {
    return sc->userdata != nullptr ? drawerHead(sc->userdata)->drawerType : 0;
}

// ---- B-tree orders -------------------------------------------------------

KIV_COMPARE compareId(const void *a, const void *b, void *) {
    const uint64_t x = static_cast<const VCACHE_ENTRY *>(a)->id;
    const uint64_t y = static_cast<const VCACHE_ENTRY *>(b)->id;
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

KIV_COMPARE compareStamp(const void *a, const void *b, void *) {
    const uint64_t x = static_cast<const VCACHE_ENTRY *>(a)->lru_stamp;
    const uint64_t y = static_cast<const VCACHE_ENTRY *>(b)->lru_stamp;
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

// ---- the modified set ------------------------------------------------------

// Commit order: drawer type descending, then subcache by creation, then id
// within a subcache. Whether subcache a comes before b:
bool commitsBefore(const VSUBCACHE *a, const VSUBCACHE *b) {
    const uint32_t ta = drawerTypeOf(a);
    const uint32_t tb = drawerTypeOf(b);
    if (ta != tb) return ta > tb;
    return a->serial < b->serial;
}

// The subcache with modified entries that a walk in the direction reaches
// first after `after` (from the start when null). The subcaches are the
// drawers a member has touched, a few dozen at most, so a scan serves.
VSUBCACHE *nextModifiedSubcache(VCACHE *c, const VSUBCACHE *after, bool forward) {
    VSUBCACHE *best = nullptr;
    for (VSUBCACHE *sc = c->subcaches; sc != nullptr; sc = sc->next) {
        if (sc->mod_first == nullptr || sc == after) continue;
        if (after != nullptr && (forward ? commitsBefore(sc, after) : commitsBefore(after, sc))) continue;
        if (best == nullptr || (forward ? commitsBefore(sc, best) : commitsBefore(best, sc))) best = sc;
    }
    return best;
}

void modAppend(VSUBCACHE *sc, VCACHE_ENTRY *e) {
    KIV_ASSERT(e->lru_place == VCACHE_PLACE_NONE && e->newer == nullptr && e->older == nullptr);
    e->older = sc->mod_last;
    if (sc->mod_last != nullptr) {
        sc->mod_last->newer = e;
        if (sc->mod_last->id > e->id) {
            sc->mod_sorted = KIV_FALSE;
            ++sc->mod_descents;
        }
        sc->mod_id_or |= e->id;
        sc->mod_id_and &= e->id;
    } else {
        sc->mod_first = e;
        sc->mod_sorted = KIV_TRUE;
        sc->mod_descents = 0;
        sc->mod_id_or = sc->mod_id_and = e->id;
    }
    sc->mod_last = e;
}

// Takes e out of a list linked by newer and older that runs from first (no
// older entry) to last (no newer one): the recently-used list or a
// subcache's modified list.
void unlinkEntry(VCACHE_ENTRY *&first, VCACHE_ENTRY *&last, VCACHE_ENTRY *e) {
    KIV_ASSERT((e->older == nullptr) == (first == e) && (e->newer == nullptr) == (last == e));
    if (e->older != nullptr)
        e->older->newer = e->newer;
    else
        first = e->newer;
    if (e->newer != nullptr)
        e->newer->older = e->older;
    else
        last = e->older;
    e->newer = e->older = nullptr;
}

void modUnlink(VSUBCACHE *sc, VCACHE_ENTRY *e) {
    unlinkEntry(sc->mod_first, sc->mod_last, e);
    if (sc->mod_first == nullptr) sc->mod_sorted = KIV_TRUE;
}

// Cuts the ascending run that starts at e off the chain (linked by newer);
// returns its last entry, and in *rest what followed it.
VCACHE_ENTRY *cutRun(VCACHE_ENTRY *e, VCACHE_ENTRY **rest) {
    while (e->newer != nullptr && e->newer->id > e->id) e = e->newer;
    *rest = e->newer;
    e->newer = nullptr;
    return e;
}

// Merges two ascending runs (b may be null) into *tail's chain.
void mergeRuns(VCACHE_ENTRY *a, VCACHE_ENTRY *b, VCACHE_ENTRY **head, VCACHE_ENTRY **tail) {
    while (a != nullptr || b != nullptr) {
        VCACHE_ENTRY **from = b == nullptr || (a != nullptr && a->id < b->id) ? &a : &b;
        VCACHE_ENTRY *e = *from;
        *from = e->newer;
        e->newer = nullptr;
        if (*tail != nullptr)
            (*tail)->newer = e;
        else
            *head = e;
        *tail = e;
    }
}

// A natural merge sort of a chain (linked by newer): merges neighbouring
// ascending runs until one is left, each round a walk of the whole chain.
VCACHE_ENTRY *mergeSortChain(VCACHE_ENTRY *chain) {
    for (bool merged = true; merged;) {
        merged = false;
        VCACHE_ENTRY *head = nullptr, *tail = nullptr;
        while (chain != nullptr) {
            VCACHE_ENTRY *rest = nullptr;
            VCACHE_ENTRY *a = chain;
            cutRun(a, &rest);
            VCACHE_ENTRY *b = rest;
            if (b != nullptr) {
                cutRun(b, &rest);
                merged = true;
            }
            mergeRuns(a, b, &head, &tail);
            chain = rest;
        }
        chain = head;
    }
    return chain;
}

// Digits of the radix sort: two walks sort the ids of a drawer of a million
// items; the buckets' heads and tails take 16 KiB of stack.
constexpr unsigned kRadixBits = 10;
constexpr uint32_t kRadixBuckets = 1u << kRadixBits;

// One stable distribution of a chain (linked by newer) by the id digit at
// shift, the buckets joined in digit order; *last takes the chain's last
// entry. The last pass (last_pass) links the older fields too, so that no
// further walk is needed.
VCACHE_ENTRY *radixPass(VCACHE_ENTRY *chain, unsigned shift, bool last_pass, VCACHE_ENTRY **last) {
    VCACHE_ENTRY *head[kRadixBuckets] = {};
    VCACHE_ENTRY *tail[kRadixBuckets];
    for (VCACHE_ENTRY *e = chain; e != nullptr;) {
        VCACHE_ENTRY *next = e->newer;
        const auto d = static_cast<uint32_t>(e->id >> shift) & (kRadixBuckets - 1);
        if (head[d] != nullptr) {
            tail[d]->newer = e;
            if (last_pass) e->older = tail[d];
        } else {
            head[d] = e;
        }
        tail[d] = e;
        e = next;
    }
    VCACHE_ENTRY *first = nullptr;
    *last = nullptr;
    for (uint32_t d = 0; d < kRadixBuckets; ++d) {
        if (head[d] == nullptr) continue;
        if (*last != nullptr)
            (*last)->newer = head[d];
        else
            first = head[d];
        if (last_pass) head[d]->older = *last;
        *last = tail[d];
    }
    if (*last != nullptr) (*last)->newer = nullptr;
    return first;
}

// Puts a subcache's modified list in ascending id order. A list appended
// mostly in order (rows inserted by rising slot) has few ascending runs,
// which a natural merge sort joins in a walk or two; a list in random order
// (the index nodes and rows a transaction touched here and there) goes
// through a radix sort instead, one walk for each id digit that differs
// among the entries, where the merge sort would walk it once per doubling
// of its run length. The appends kept the count of runs and the bits the
// ids share, bounds that the removals since can only have made loose.
// Neither sort allocates anything, so a commit cannot fail here.
void modSort(VSUBCACHE *sc) {
    if (sc->mod_sorted) return;
    VCACHE_ENTRY *chain = sc->mod_first;
    const uint64_t varying = sc->mod_id_or ^ sc->mod_id_and;
    unsigned digits = 0;
    for (unsigned shift = 0; shift < 64; shift += kRadixBits)
        if (((varying >> shift) & (kRadixBuckets - 1)) != 0) ++digits;
    unsigned mergeRounds = 0;
    while (mergeRounds < 64 && (uint64_t{1} << mergeRounds) <= sc->mod_descents) ++mergeRounds;
    VCACHE_ENTRY *last = nullptr;
    // The merge sort walks the chain once per round, once more to find it
    // sorted, and once to link the older fields.
    if (mergeRounds + 2 <= digits || digits == 0) {
        chain = mergeSortChain(chain);
        // One run now: the older links follow the newer ones.
        for (VCACHE_ENTRY *e = chain; e != nullptr; last = e, e = e->newer) e->older = last;
    } else {
        unsigned done = 0;
        for (unsigned shift = 0; shift < 64; shift += kRadixBits) {
            if (((varying >> shift) & (kRadixBuckets - 1)) == 0) continue;
            chain = radixPass(chain, shift, ++done == digits, &last);
        }
    }
#if KIV_ASSERTIONS_ON
    for (const VCACHE_ENTRY *e = chain; e != nullptr; e = e->newer) {
        KIV_ASSERT(e->older == nullptr || e->older->id < e->id);
        KIV_ASSERT((e->older == nullptr) == (e == chain) && (e->newer == nullptr) == (e == last));
    }
#endif
    sc->mod_first = chain;
    sc->mod_last = last;
    sc->mod_sorted = KIV_TRUE;
    sc->mod_descents = 0;
}

// ---- the recently-used order ----------------------------------------------

void listUnlink(VCACHE *c, VCACHE_ENTRY *e) {
    KIV_ASSERT(e->lru_place == VCACHE_PLACE_LIST);
    KIV_ASSERT((e->older == nullptr) == (c->oldest == e) && (e->newer == nullptr) == (c->newest == e));
    unlinkEntry(c->oldest, c->newest, e);
}

void listAppendNewest(VCACHE *c, VCACHE_ENTRY *e) {
    e->lru_stamp = ++c->stamp_newest;
    e->older = c->newest;
    e->newer = nullptr;
    if (c->newest != nullptr)
        c->newest->newer = e;
    else
        c->oldest = e;
    c->newest = e;
    e->lru_place = VCACHE_PLACE_LIST;
    // Stamps rise from the oldest end to the newest.
    KIV_ASSERT(e->older == nullptr || e->older->lru_stamp < e->lru_stamp);
}

void listPrependOldest(VCACHE *c, VCACHE_ENTRY *e) {
    e->lru_stamp = --c->stamp_oldest;
    e->newer = c->oldest;
    e->older = nullptr;
    if (c->oldest != nullptr)
        c->oldest->older = e;
    else
        c->newest = e;
    c->oldest = e;
    e->lru_place = VCACHE_PLACE_LIST;
    KIV_ASSERT(e->newer == nullptr || e->lru_stamp < e->newer->lru_stamp);
}

// Puts e back into the list where its stamp belongs. Only used when
// btReturned cannot take it.
void listInsertByStamp(VCACHE *c, VCACHE_ENTRY *e) {
    VCACHE_ENTRY *after = nullptr;
    for (VCACHE_ENTRY *p = c->oldest; p != nullptr && p->lru_stamp < e->lru_stamp; p = p->newer) after = p;
    e->older = after;
    e->newer = after != nullptr ? after->newer : c->oldest;
    if (e->older != nullptr)
        e->older->newer = e;
    else
        c->oldest = e;
    if (e->newer != nullptr)
        e->newer->older = e;
    else
        c->newest = e;
    e->lru_place = VCACHE_PLACE_LIST;
    KIV_ASSERT(e->older == nullptr || e->older->lru_stamp < e->lru_stamp);
    KIV_ASSERT(e->newer == nullptr || e->lru_stamp < e->newer->lru_stamp);
}

void asideUnlink(VCACHE *c, VCACHE_ENTRY *e) {
    KIV_ASSERT(e->lru_place == VCACHE_PLACE_ASIDE);
    KIV_ASSERT((e->older == nullptr) == (c->aside == e));
    if (e->older != nullptr)
        e->older->newer = e->newer;
    else
        c->aside = e->newer;
    if (e->newer != nullptr) e->newer->older = e->older;
    e->newer = e->older = nullptr;
}

// Takes a clean entry out of the recently-used order, wherever it stands.
void leaveOrder(VCACHE *c, VCACHE_ENTRY *e) {
    KIV_ASSERT(e->modified == 0);
    switch (e->lru_place) {
        case VCACHE_PLACE_LIST:
            listUnlink(c, e);
            break;
        case VCACHE_PLACE_ASIDE:
            asideUnlink(c, e);
            break;
        case VCACHE_PLACE_RETURNED: {
            [[maybe_unused]] const void *gone = b_btDelete(c->btReturned, e);
            KIV_ASSERT(gone == e);
            break;
        }
        default:
            break;
    }
    e->lru_place = VCACHE_PLACE_NONE;
}

// A clean entry that was read moves to the newest end.
void touch(VCACHE *c, VCACHE_ENTRY *e) {
    if (e->lru_place == VCACHE_PLACE_LIST && e == c->newest) {
        // Already last in the list, but entries set aside may be newer.
        e->lru_stamp = ++c->stamp_newest;
        return;
    }
    leaveOrder(c, e);
    listAppendNewest(c, e);
}

// The last hold of a set-aside entry was given back: it may be evicted again,
// from the place its stamp gives it.
void returnAside(VCACHE *c, VCACHE_ENTRY *e) {
    asideUnlink(c, e);
    if (b_btAdd(c->btReturned, e) == sOKAY)
        e->lru_place = VCACHE_PLACE_RETURNED;
    else
        listInsertByStamp(c, e);
}

// The oldest clean entry without holds, or null. Held entries met at the old
// end of the list are set aside on the way.
VCACHE_ENTRY *evictionCandidate(VCACHE *c) {
    VCACHE_ENTRY *e = c->oldest;
    while (e != nullptr && e->hold_count > 0) {
        listUnlink(c, e);
        e->lru_place = VCACHE_PLACE_ASIDE;
        e->older = nullptr;
        e->newer = c->aside;
        if (c->aside != nullptr) c->aside->older = e;
        c->aside = e;
        e = c->oldest;
    }
    if (b_btCount(c->btReturned) > 0) {
        auto *r = static_cast<VCACHE_ENTRY *>(b_btFirst(c->btReturned));
        if (e == nullptr || r->lru_stamp < e->lru_stamp) e = r;
    }
    // Never a held or modified entry.
    KIV_ASSERT(e == nullptr || (e->hold_count == 0 && e->modified == 0));
    return e;
}

// ---- the id index of a subcache --------------------------------------------

constexpr uint32_t kFirstSlots = 64;

VCACHE_ENTRY *slotFind(const VSUBCACHE *sc, uint64_t id) {
    const VCACHE_SLOT *slots = sc->slots;
    if (slots == nullptr) return nullptr;
    const uint32_t mask = sc->slot_mask;
    for (uint32_t i = b_vcacheSlotHome(id, mask);; i = (i + 1) & mask) {
        if (slots[i].entry == nullptr) return nullptr;
        if (slots[i].id == id) return slots[i].entry;
    }
}

// Places a slot in an index known to have room for it and not to hold its id.
void slotPlace(VCACHE_SLOT *slots, uint32_t mask, VCACHE_SLOT slot) {
    uint32_t i = b_vcacheSlotHome(slot.id, mask);
    while (slots[i].entry != nullptr) {
        KIV_ASSERT(slots[i].id != slot.id);
        i = (i + 1) & mask;
    }
    slots[i] = slot;
}

// Makes room for one more entry, doubling the index when it would pass three
// quarters full. Done before an add changes anything, so that running out of
// memory here leaves the subcache as it was.
bool slotReserve(VCACHE *c, VSUBCACHE *sc) {
    const uint64_t size = sc->slots != nullptr ? uint64_t{sc->slot_mask} + 1 : 0;
    if ((uint64_t{sc->slot_count} + 1) * 4 <= size * 3) return true;
    const uint64_t grown = size != 0 ? size * 2 : kFirstSlots;
    if (grown > (uint64_t{1} << 31)) return false;
    auto *slots = kiv::tagNewArray<VCACHE_SLOT>(c->tag, static_cast<size_t>(grown));
    if (slots == nullptr) return false;
    const auto mask = static_cast<uint32_t>(grown - 1);
    // The slots move with the ids they hold, so growing touches no entry.
    for (uint64_t i = 0; i < size; ++i)
        if (sc->slots[i].entry != nullptr) slotPlace(slots, mask, sc->slots[i]);
    if (sc->slots != nullptr) psp_freeMem(sc->slots, c->tag, __FILE__, __LINE__);
    sc->slots = slots;
    sc->slot_mask = mask;
    return true;
}

void slotInsert(VSUBCACHE *sc, VCACHE_ENTRY *e) {
    KIV_ASSERT(sc->slots != nullptr && (uint64_t{sc->slot_count} + 1) * 4 <= (uint64_t{sc->slot_mask} + 1) * 3);
    slotPlace(sc->slots, sc->slot_mask, VCACHE_SLOT{e->id, e});
    ++sc->slot_count;
    ++sc->slot_adds;
}

// Removes e and shifts the rest of its probe run back over the hole, so that
// every entry stays reachable from its home slot without tombstones.
void slotRemove(VSUBCACHE *sc, const VCACHE_ENTRY *e) {
    VCACHE_SLOT *slots = sc->slots;
    const uint32_t mask = sc->slot_mask;
    KIV_ASSERT(slots != nullptr && sc->slot_count > 0);
    uint32_t hole = b_vcacheSlotHome(e->id, mask);
    while (slots[hole].entry != e) {
        KIV_ASSERT(slots[hole].entry != nullptr);
        hole = (hole + 1) & mask;
    }
    for (uint32_t j = (hole + 1) & mask; slots[j].entry != nullptr; j = (j + 1) & mask) {
        // The entry at j may fill the hole unless its home lies cyclically
        // in (hole, j]: then a probe from home would no longer pass it.
        const uint32_t home = b_vcacheSlotHome(slots[j].id, mask);
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots[hole] = slots[j];
        hole = j;
    }
    slots[hole].entry = nullptr;
    slots[hole].id = 0;
    --sc->slot_count;
}

// ---- versions and entries -------------------------------------------------

void markPush(VCACHE_MARK *m, VCACHE_VERSION *v) {
    v->mark = m;
    v->prev_in_mark = nullptr;
    v->next_in_mark = m->versions;
    if (m->versions != nullptr) m->versions->prev_in_mark = v;
    m->versions = v;
}

void markUnlink(VCACHE_VERSION *v) {
    VCACHE_MARK *m = v->mark;
    if (m == nullptr) return;
    KIV_ASSERT((v->prev_in_mark == nullptr) == (m->versions == v));
    KIV_ASSERT(v->next_in_mark == nullptr || v->next_in_mark->prev_in_mark == v);
    if (v->prev_in_mark != nullptr)
        v->prev_in_mark->next_in_mark = v->next_in_mark;
    else
        m->versions = v->next_in_mark;
    if (v->next_in_mark != nullptr) v->next_in_mark->prev_in_mark = v->prev_in_mark;
    v->next_in_mark = v->prev_in_mark = nullptr;
    v->mark = nullptr;
}

// Frees an object. The current object of an entry (current) moves the
// placement too; an older version's copy, which nothing keeps at hand,
// moves only the generation.
void freeObject(VCACHE *c, void *obj, bool current = true) {
    ++c->generation;
    if (current) ++c->placement;
    if (c->dstrfcn != nullptr) c->dstrfcn(obj, c->user_ctx);
    psp_poolPut(c->objPool, obj);
}

// The entry's newest version becomes v (null: none left).
void setCurrent(VCACHE_ENTRY *e, VCACHE_VERSION *v) {
    e->curr_version = v;
    e->curr_obj = v != nullptr ? v->obj : nullptr;
}

// The two versions of one entry trade objects while each keeps its content:
// the contents are exchanged, then the objects. Objects are plain bytes to
// the cache (item_cache.h: none holds a pointer into itself).
void swapObjects(const VCACHE *c, VCACHE_VERSION *a, VCACHE_VERSION *b) {
    KIV_ASSERT(a->entry == b->entry && a->obj != b->obj);
    auto *x = static_cast<unsigned char *>(a->obj);
    auto *y = static_cast<unsigned char *>(b->obj);
    unsigned char chunk[256];
    for (size_t at = 0; at < c->obj_size; at += sizeof chunk) {
        const size_t n = c->obj_size - at < sizeof chunk ? c->obj_size - at : sizeof chunk;
        std::memcpy(chunk, x + at, n);
        std::memcpy(x + at, y + at, n);
        std::memcpy(y + at, chunk, n);
    }
    void *t = a->obj;
    a->obj = b->obj;
    b->obj = t;
    if (a->entry->curr_version == a) a->entry->curr_obj = a->obj;
    if (a->entry->curr_version == b) a->entry->curr_obj = b->obj;
}

// Unlinks a version from its mark and its entry's chain and frees it.
void discardVersion(VCACHE *c, VCACHE_VERSION *v) {
    VCACHE_ENTRY *e = v->entry;
    KIV_ASSERT(v->newer == nullptr || v->newer->older == v);
    KIV_ASSERT(v->older == nullptr || v->older->newer == v);
    KIV_ASSERT((v->newer == nullptr) == (e->curr_version == v));
    markUnlink(v);
    if (v->newer != nullptr) v->newer->older = v->older;
    if (v->older != nullptr) v->older->newer = v->newer;
    const bool current = e->curr_version == v;
    if (current) setCurrent(e, v->older);
    freeObject(c, v->obj, current);
    psp_poolPut(c->verPool, v);
}

void setLast(VSUBCACHE *sc, VCACHE_ENTRY *e, bool cursor_on_it) {
    sc->last = e;
    sc->on_last = cursor_on_it ? KIV_TRUE : KIV_FALSE;
    sc->last_gone = KIV_FALSE;
}

// Frees an entry that nothing leads to any more (neither its subcache's tree
// and id index, nor the list or the modified set), with whatever versions
// it still has.
void freeEntry(VCACHE *c, VCACHE_ENTRY *e) {
    while (e->curr_version != nullptr) discardVersion(c, e->curr_version);
    // Handles still held on it are void from now on.
    KIV_ASSERT(e->hold_count <= 0 || c->num_held > 0);
    if (e->hold_count > 0) --c->num_held;
    psp_poolPut(c->entryPool, e);
    KIV_ASSERT(c->num_entries > 0);
    --c->num_entries;
}

// Removes an entry that is in neither the list nor the modified set any more,
// with whatever versions it still has.
void discardEntry(VCACHE *c, VCACHE_ENTRY *e) {
    VSUBCACHE *sc = e->subcache;
    if (sc->last == e) {
        sc->last = nullptr;
        sc->last_gone = KIV_TRUE;
        sc->gone_id = e->id;
    }
    if (sc->ordered) {
        [[maybe_unused]] const void *gone = b_btDelete(sc->btree, e);
        KIV_ASSERT(gone == e);
    }
    slotRemove(sc, e);
    sc->on_last = KIV_FALSE;
    freeEntry(c, e);
}

void leaveModifiedSet(VCACHE *c, VCACHE_ENTRY *e) {
    KIV_ASSERT(e->modified != 0 && c->num_modified > 0);
    modUnlink(e->subcache, e);
    --c->num_modified;
    e->modified = 0;
    ++c->set_changes;
}

// Throws away a modified entry with every version it has.
void dropModifiedEntry(VCACHE *c, VCACHE_ENTRY *e) {
    leaveModifiedSet(c, e);
    discardEntry(c, e);
}

void hold(VCACHE *c, VCACHE_ENTRY *e) {
    KIV_ASSERT(e->hold_count >= 0 && e->hold_count < INT16_MAX);
    if (e->hold_count++ == 0) ++c->num_held;
}

// Gives back one hold; false when the entry was not held.
bool unhold(VCACHE *c, VCACHE_ENTRY *e) {
    if (e->hold_count <= 0) return false;
    if (--e->hold_count > 0) return true;
    KIV_ASSERT(c->num_held > 0);
    --c->num_held;
    if (e->modified != 0)
        ++c->set_changes; // a commit walk may take it now
    else if (e->lru_place == VCACHE_PLACE_ASIDE)
        returnAside(c, e);
    return true;
}

// Makes the current mark own a version of e.
KIV_RETCODE markModified(VCACHE *c, VCACHE_ENTRY *e) {
    // Whoever holds it for writing may change the object from now on.
    ++c->generation;
    VCACHE_MARK *m = c->curr_mark;
    VCACHE_VERSION *cur = e->curr_version;
    if (cur->mark == m) return sOKAY;
    if (e->modified != 0) {
        // Modified under an outer mark: copy on write. The constructor
        // writes the whole copy; without one the bytes are copied.
        auto *v = kiv::poolNew<VCACHE_VERSION>(c->verPool, PSP_MEM_PLAIN);
        void *obj = psp_poolGetMem(c->objPool, c->obj_size, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        if (v == nullptr || obj == nullptr) {
            psp_poolPut(c->verPool, v);
            psp_poolPut(c->objPool, obj);
            return eNOMEMORY;
        }
        if (c->cstrfcn != nullptr) {
            const KIV_RETCODE rc = c->cstrfcn(obj, cur->obj, c->user_ctx);
            if (rc != sOKAY) {
                psp_poolPut(c->verPool, v);
                psp_poolPut(c->objPool, obj);
                return rc;
            }
        } else {
            std::memcpy(obj, cur->obj, c->obj_size);
        }
        // The copy keeps the older content and the current object stays
        // where it is: holders and the owner's places at hand keep its
        // address through the mark, its release and its rollback.
        v->obj = cur->obj;
        cur->obj = obj;
        v->entry = e;
        v->older = cur;
        v->newer = nullptr;
        cur->newer = v;
        setCurrent(e, v);
        markPush(m, v);
        return sOKAY;
    }
    leaveOrder(c, e);
    modAppend(e->subcache, e);
    e->modified = 1;
    ++c->num_modified;
    ++c->set_changes;
    KIV_ASSERT(cur->mark == nullptr && cur->older == nullptr);
    markPush(m, cur);
    // num_modified against num_entries is checked when the operation ends:
    // an add for writing counts its entry only after this.
    return sOKAY;
}

// The shared tail of find, find-version and next: mark or touch, then hold.
KIV_RETCODE take(VCACHE *c, VCACHE_ENTRY *e, KIV_BOOL_T for_write) {
    if (for_write) {
        KIV_TRY(markModified(c, e));
    } else if (e->modified == 0) {
        touch(c, e);
    }
    hold(c, e);
    return sOKAY;
}

// take(), then hand the current version's object and the entry out.
KIV_RETCODE takeAndHandOut(VCACHE *c, VCACHE_ENTRY *e, KIV_BOOL_T for_write, void **obj, BVCACHE_ITEM_HANDLE *handle) {
    KIV_TRY(take(c, e, for_write));
    *obj = e->curr_obj;
    if (handle != nullptr) *handle = e;
    return sOKAY;
}

// A found entry's object and, when the touch will move the entry, its
// neighbours in the recently-used list start loading at once, so that their
// misses overlap instead of following one another.
void startLoads(const VCACHE *c, const VCACHE_ENTRY *e) {
    // The object's first and last lines: its owner may keep a status at
    // either end.
    const auto *o = static_cast<const char *>(e->curr_obj);
    __builtin_prefetch(o);
    __builtin_prefetch(o + c->obj_size - 1);
    if (e->lru_place == VCACHE_PLACE_LIST && e != c->newest) {
        if (e->older != nullptr) __builtin_prefetch(e->older, 1);
        if (e->newer != nullptr) __builtin_prefetch(e->newer, 1);
    }
}

// The entry with this id, from the last-entry shortcut or the id index. The
// tree's cursor stays where it was; b_vcacheNext finds the last entry in the
// tree when it steps.
VCACHE_ENTRY *findExact(VSUBCACHE *sc, uint64_t id) {
    if (sc->last != nullptr && sc->last->id == id) return sc->last;
    VCACHE_ENTRY *e = slotFind(sc, id);
    if (e != nullptr) setLast(sc, e, false);
    return e;
}

// ---- marks ------------------------------------------------------------------

// The open mark with this context, searched from the innermost outwards;
// *inner receives the mark just inside it (null when it is the current one).
VCACHE_MARK *findMark(VCACHE *c, const void *ctx, VCACHE_MARK **inner) {
    VCACHE_MARK *in = nullptr;
    for (VCACHE_MARK *m = c->curr_mark; m != nullptr && m != &c->default_mark; in = m, m = m->older) {
        if (m->markCtx == ctx) {
            if (inner != nullptr) *inner = in;
            return m;
        }
    }
    return nullptr;
}

// Ends mark m, whose changes stay: each of its versions merges into the
// enclosing mark's version of the same entry, or passes to the enclosing mark.
void mergeMark(VCACHE *c, VCACHE_MARK *m, VCACHE_MARK *inner) {
    VCACHE_MARK *outer = m->older;
    if (inner != nullptr)
        inner->older = outer;
    else
        c->curr_mark = outer;
    while (m->versions != nullptr) {
        VCACHE_VERSION *v = m->versions;
        m->versions = v->next_in_mark;
        if (m->versions != nullptr) m->versions->prev_in_mark = nullptr;
        v->next_in_mark = v->prev_in_mark = nullptr;
        VCACHE_VERSION *o = v->older;
        // Older versions belong to marks further out.
        KIV_ASSERT(o == nullptr || o->mark != m);
        if (o != nullptr && o->mark == outer) {
            // The older version takes over this one's object and place; its
            // own object was a copy that nothing kept.
            freeObject(c, o->obj, false);
            o->obj = v->obj;
            o->newer = v->newer;
            if (v->newer != nullptr)
                v->newer->older = o;
            else
                setCurrent(v->entry, o);
            psp_poolPut(c->verPool, v);
        } else {
            markPush(outer, v);
        }
    }
    psp_freeMem(m, c->tag, __FILE__, __LINE__);
}

// Closes every mark above the default one, keeping what they hold.
void mergeNestedMarks(VCACHE *c) {
    while (c->curr_mark != &c->default_mark) mergeMark(c, c->curr_mark, nullptr);
}

// Commits one entry that commitfcn has written: it keeps only its current
// version, which leaves its mark, and turns clean.
void settleCommitted(VCACHE *c, VCACHE_ENTRY *e) {
    VCACHE_VERSION *cur = e->curr_version;
    while (cur->older != nullptr) discardVersion(c, cur->older);
    markUnlink(cur);
    KIV_ASSERT(c->num_modified > 0);
    modUnlink(e->subcache, e);
    --c->num_modified;
    e->modified = 0;
    if (c->num_entries > c->max_entries)
        discardEntry(c, e);
    else
        listPrependOldest(c, e);
}

// Fills the subcache's tree with its entries, once: all of them or, when
// that cannot be allocated, none (eNOMEMORY).
KIV_RETCODE orderSubcache(VCACHE *c, VSUBCACHE *sc) {
    if (sc->ordered) return sOKAY;
    KIV_ASSERT(b_btCount(sc->btree) == 0);
    const uint32_t n = sc->slot_count;
    if (n != 0) {
        auto *all = kiv::tagNewArray<VCACHE_ENTRY *>(c->tag, n);
        if (all == nullptr) return eNOMEMORY;
        uint32_t k = 0;
        for (uint64_t i = 0; i <= sc->slot_mask; ++i)
            if (sc->slots[i].entry != nullptr) all[k++] = sc->slots[i].entry;
        KIV_ASSERT(k == n);
        // In ascending order the tree fills leaf by leaf at its right edge.
        std::sort(all, all + n, [](const VCACHE_ENTRY *a, const VCACHE_ENTRY *b) { return a->id < b->id; });
        const KIV_RETCODE rc = b_btAddMultiple(sc->btree, n, reinterpret_cast<void *const *>(all));
        psp_freeMem(all, c->tag, __FILE__, __LINE__);
        KIV_TRY(rc);
    }
    sc->ordered = KIV_TRUE;
    sc->on_last = KIV_FALSE;
    return sOKAY;
}

// ---- checks (assertion builds) ----------------------------------------------

// Caches of at most this many entries are checked whole (b_vcacheCheck,
// item_cache_check.cpp) when an operation on them ends; larger ones rely on
// the local assertions above.
constexpr uint32_t kWholeCheckEntries = 64;

class CheckOnExit {
  public:
    explicit CheckOnExit(const VCACHE *c) : c_(c) {}
    ~CheckOnExit() {
        // Not while an unwind passes: the operation stopped halfway.
        if (std::uncaught_exceptions() == 0 && c_->num_entries <= kWholeCheckEntries) KIV_CHECK(b_vcacheCheck(c_));
    }
    CheckOnExit(const CheckOnExit &) = delete;
    CheckOnExit &operator=(const CheckOnExit &) = delete;

  private:
    const VCACHE *c_;
};

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_vcacheCreate(uint32_t max_entries, size_t obj_size, BVCACHE_CSTR cstrfcn, BVCACHE_DSTR dstrfcn,
                                      BVCACHE_CONVERT convertfcn, BVCACHE_FULL fullfcn, BVCACHE_COMMIT commitfcn,
                                      void *user_ctx, BVCACHE *out) {
    if (fullfcn == nullptr || commitfcn == nullptr || out == nullptr) return eINVNULLARG;
    *out = nullptr;
    PSP_MEMTAG tag = nullptr;
    KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
    auto *c = kiv::tagNew<VCACHE>(tag);
    if (c == nullptr) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    c->tag = tag;
    c->max_entries = max_entries != 0 ? max_entries : kDefaultMaxEntries;
    c->obj_size = obj_size;
    c->cstrfcn = cstrfcn;
    c->dstrfcn = dstrfcn;
    c->convertfcn = convertfcn;
    c->fullfcn = fullfcn;
    c->commitfcn = commitfcn;
    c->user_ctx = user_ctx;
    c->curr_mark = &c->default_mark;
    c->stamp_newest = c->stamp_oldest = kStampOrigin;
    c->generation = 1;
    c->placement = 1;
    KIV_RETCODE rc = sOKAY;
    PSP_POOL *const pools[] = {&c->entryPool, &c->verPool, &c->objPool};
    for (PSP_POOL *pool : pools) {
        if (rc == sOKAY) rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, pool);
    }
    if (rc == sOKAY) rc = B_BT_CREATE("returned list", compareStamp, kTreeSlots, 0, nullptr, &c->btReturned);
    if (rc != sOKAY) {
        psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return rc;
    }
    *out = c;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheDestroy(BVCACHE cache) {
    if (cache == nullptr) return eINVNULLARG;
    VCACHE *c = cache;
    // Clean objects go through dstrfcn, oldest first: the list and the
    // returned entries merge by stamp; entries set aside are still held,
    // which the owner should not leave at this point.
    VCACHE_ENTRY *l = c->oldest;
    auto *r = static_cast<VCACHE_ENTRY *>(b_btFirst(c->btReturned));
    while (l != nullptr || r != nullptr) {
        VCACHE_ENTRY *e;
        if (r == nullptr || (l != nullptr && l->lru_stamp < r->lru_stamp)) {
            e = l;
            l = l->newer;
        } else {
            e = r;
            r = static_cast<VCACHE_ENTRY *>(b_btNext(c->btReturned));
        }
        if (c->dstrfcn != nullptr) c->dstrfcn(e->curr_version->obj, c->user_ctx);
    }
    for (VCACHE_ENTRY *e = c->aside; e != nullptr; e = e->newer)
        if (c->dstrfcn != nullptr) c->dstrfcn(e->curr_version->obj, c->user_ctx);
    for (VSUBCACHE *sc = c->subcaches; sc != nullptr; sc = sc->next) b_btDestroy(sc->btree);
    b_btDestroy(c->btReturned);
    psp_freeTagMem(c->tag, KIV_TRUE, __FILE__, __LINE__);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheAddSubcache(BVCACHE cache, void *userdata, BVSUBCACHE *out) {
    if (cache == nullptr || out == nullptr) return eINVNULLARG;
    CheckOnExit check(cache);
    *out = nullptr;
    auto *sc = kiv::tagNew<VSUBCACHE>(cache->tag);
    if (sc == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = B_BT_CREATE("subcache btree", compareId, kTreeSlots, 0, nullptr, &sc->btree);
    if (rc != sOKAY) {
        psp_freeMem(sc, cache->tag, __FILE__, __LINE__);
        return rc;
    }
    sc->cache = cache;
    sc->userdata = userdata;
    sc->serial = cache->next_serial++;
    sc->mod_sorted = KIV_TRUE;
    sc->next = cache->subcaches;
    cache->subcaches = sc;
    *out = sc;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheAdd(BVSUBCACHE subcache, uint64_t id, KIV_BOOL_T for_write, void **obj,
                                   BVCACHE_ITEM_HANDLE *handle) {
    if (subcache == nullptr || obj == nullptr) return eINVNULLARG;
    VSUBCACHE *sc = subcache;
    VCACHE *c = sc->cache;
    CheckOnExit check(c);
    // Before anything changes: the id index holds every entry, ordered or not.
    if (slotFind(sc, id) != nullptr) return eDUPLICATE;

    // More than 80% held or modified, in exact arithmetic.
    if ((uint64_t{c->num_held} + c->num_modified) * 100 > uint64_t{c->max_entries} * 80) {
        KIV_TRY(c->fullfcn(c->num_modified, c->user_ctx));
    }
    while (c->num_entries >= c->max_entries && c->num_entries - c->num_modified >= c->max_entries / 2) {
        VCACHE_ENTRY *victim = evictionCandidate(c);
        if (victim == nullptr) break;
        leaveOrder(c, victim);
        discardEntry(c, victim);
    }

    if (!slotReserve(c, sc)) return eNOMEMORY;
    auto *e = kiv::poolNew<VCACHE_ENTRY>(c->entryPool, PSP_MEM_PLAIN);
    auto *v = kiv::poolNew<VCACHE_VERSION>(c->verPool, PSP_MEM_PLAIN);
    void *o = psp_poolGetMem(c->objPool, c->obj_size, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    if (e == nullptr || v == nullptr || o == nullptr) {
        psp_poolPut(c->entryPool, e);
        psp_poolPut(c->verPool, v);
        psp_poolPut(c->objPool, o);
        return eNOMEMORY;
    }
    if (c->cstrfcn != nullptr) {
        const KIV_RETCODE rc = c->cstrfcn(o, nullptr, c->user_ctx);
        if (rc != sOKAY) {
            psp_poolPut(c->entryPool, e);
            psp_poolPut(c->verPool, v);
            psp_poolPut(c->objPool, o);
            return rc;
        }
    }
    *v = VCACHE_VERSION{};
    v->obj = o;
    v->entry = e;
    *e = VCACHE_ENTRY{};
    e->subcache = sc;
    e->cache = c;
    e->id = id;
    setCurrent(e, v);

    KIV_RETCODE rc = sc->ordered ? b_btAdd(sc->btree, e) : sOKAY;
    sc->on_last = KIV_FALSE;
    if (rc == sOKAY) slotInsert(sc, e);
    // Taken for writing, the entry goes straight to the modified set, which
    // can fail too. A failed add leaves nothing behind: an entry that stayed
    // would be found as a clean entry that was never filled.
    if (rc == sOKAY && for_write) {
        rc = markModified(c, e);
        if (rc != sOKAY) {
            if (sc->ordered) b_btDelete(sc->btree, e);
            slotRemove(sc, e);
        }
    }
    if (rc != sOKAY) {
        // The object was constructed: it is destroyed like any other.
        freeObject(c, o);
        psp_poolPut(c->verPool, v);
        psp_poolPut(c->entryPool, e);
        return rc;
    }
    setLast(sc, e, false);
    if (!for_write) listAppendNewest(c, e);
    ++c->num_entries;
    hold(c, e);
    *obj = o;
    if (handle != nullptr) *handle = e;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheFindOr(BVSUBCACHE subcache, uint64_t id, KIV_DIRECTION dir, KIV_BOOL_T for_write,
                                      void **obj, BVCACHE_ITEM_HANDLE *handle) {
    if (subcache == nullptr || obj == nullptr) return eINVNULLARG;
    VSUBCACHE *sc = subcache;
    CheckOnExit check(sc->cache);
    VCACHE_ENTRY *e = findExact(sc, id);
    if (e == nullptr) {
        KIV_TRY(orderSubcache(sc->cache, sc));
        VCACHE_ENTRY probe{};
        probe.id = id;
        e = static_cast<VCACHE_ENTRY *>(dir == KIV_FORWARD ? b_btFindOrNext(sc->btree, &probe)
                                                           : b_btFindOrPrev(sc->btree, &probe));
        if (e == nullptr) {
            sc->on_last = KIV_FALSE;
            return sNOTFOUND;
        }
        setLast(sc, e, true);
    }
    return takeAndHandOut(sc->cache, e, for_write, obj, handle);
}

KIV_EXPORT KIV_RETCODE b_vcacheFindVersion(BVSUBCACHE subcache, uint64_t id, KIV_BOOL_T for_write, uint64_t version,
                                           BVCACHE_FIND_VERSION fcn, void **obj, BVCACHE_ITEM_HANDLE *handle) {
    if (subcache == nullptr || obj == nullptr) return eINVNULLARG;
    VSUBCACHE *sc = subcache;
    CheckOnExit check(sc->cache);
    VCACHE_ENTRY *e = findExact(sc, id);
    if (e == nullptr) return sNOTFOUND;
    startLoads(sc->cache, e);
    VCACHE_VERSION *chosen = nullptr;
    if (version != 0 && fcn != nullptr) {
        auto visible = [&](const VCACHE_VERSION *v) {
            return fcn(v->mark != nullptr ? v->mark->markCtx : nullptr, version) != KIV_FALSE;
        };
        VCACHE_VERSION *v = e->curr_version;
        while (v != nullptr && !visible(v)) v = v->older;
        if (v == nullptr) return sNOTFOUND;
        while (v->older != nullptr && visible(v->older)) v = v->older;
        chosen = v;
    }
    KIV_TRY(take(sc->cache, e, for_write));
    *obj = chosen != nullptr ? chosen->obj : e->curr_obj;
    if (handle != nullptr) *handle = e;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheNext(BVSUBCACHE subcache, KIV_DIRECTION dir, KIV_BOOL_T for_write, void **obj,
                                    BVCACHE_ITEM_HANDLE *handle) {
    if (subcache == nullptr || obj == nullptr) return eINVNULLARG;
    VSUBCACHE *sc = subcache;
    CheckOnExit check(sc->cache);
    const bool forward = dir == KIV_FORWARD;
    KIV_TRY(orderSubcache(sc->cache, sc));
    // Step from the last entry, or from where it was when it left the cache.
    VCACHE_ENTRY *e = nullptr;
    if (sc->last != nullptr) {
        if (!sc->on_last) b_btFind(sc->btree, sc->last);
        e = static_cast<VCACHE_ENTRY *>(forward ? b_btNext(sc->btree) : b_btPrev(sc->btree));
    } else if (sc->last_gone) {
        VCACHE_ENTRY probe{};
        probe.id = sc->gone_id;
        e = static_cast<VCACHE_ENTRY *>(forward ? b_btFindOrNext(sc->btree, &probe)
                                                : b_btFindOrPrev(sc->btree, &probe));
    }
    if (e == nullptr) {
        sc->on_last = KIV_FALSE;
        return sNOTFOUND;
    }
    setLast(sc, e, true);
    return takeAndHandOut(sc->cache, e, for_write, obj, handle);
}

KIV_EXPORT const void *b_vcachePrefetch(BVSUBCACHE_C subcache, uint64_t id, uint32_t stage) {
    if (subcache == nullptr || subcache->slots == nullptr) return nullptr;
    if (stage == 0) {
        __builtin_prefetch(&subcache->slots[b_vcacheSlotHome(id, subcache->slot_mask)]);
        return nullptr;
    }
    const VCACHE_ENTRY *e = slotFind(subcache, id);
    if (e == nullptr) return nullptr;
    if (stage == 1) {
        // An entry from the pool may straddle two lines.
        __builtin_prefetch(e);
        __builtin_prefetch(reinterpret_cast<const char *>(e) + sizeof *e - 1);
        return nullptr;
    }
    const auto *o = static_cast<const char *>(e->curr_obj);
    KIV_ASSERT(o != nullptr);
    if (stage == 2) {
        __builtin_prefetch(o);
        if (e->newer != nullptr) __builtin_prefetch(e->newer, 1);
        if (e->older != nullptr) __builtin_prefetch(e->older, 1);
        return nullptr;
    }
    // Every line of the object: its reader looks past the first.
    for (size_t at = 0; at < subcache->cache->obj_size; at += 64) __builtin_prefetch(o + at);
    return o;
}

KIV_EXPORT void b_vcachePrefetchGroup(BVSUBCACHE_C subcache, const uint64_t *ids, uint32_t count, const void **objs) {
    KIV_ASSERT(count <= BVCACHE_PREFETCH_GROUP && (count == 0 || (ids != nullptr && objs != nullptr)));
    if (count > BVCACHE_PREFETCH_GROUP) count = BVCACHE_PREFETCH_GROUP;
    for (uint32_t i = 0; i < count; ++i) objs[i] = nullptr;
    if (subcache == nullptr || subcache->slots == nullptr) return;
    const uint32_t mask = subcache->slot_mask;
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] != 0) __builtin_prefetch(&subcache->slots[b_vcacheSlotHome(ids[i], mask)]);
    const VCACHE_ENTRY *found[BVCACHE_PREFETCH_GROUP];
    for (uint32_t i = 0; i < count; ++i) {
        const VCACHE_ENTRY *e = ids[i] != 0 ? slotFind(subcache, ids[i]) : nullptr;
        found[i] = e;
        if (e == nullptr) continue;
        __builtin_prefetch(e);
        __builtin_prefetch(reinterpret_cast<const char *>(e) + sizeof *e - 1);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const VCACHE_ENTRY *e = found[i];
        if (e == nullptr) continue;
        __builtin_prefetch(e->curr_obj);
        if (e->newer != nullptr) __builtin_prefetch(e->newer, 1);
        if (e->older != nullptr) __builtin_prefetch(e->older, 1);
    }
    const size_t size = subcache->cache->obj_size;
    for (uint32_t i = 0; i < count; ++i) {
        if (found[i] == nullptr) continue;
        const auto *o = static_cast<const char *>(found[i]->curr_obj);
        KIV_ASSERT(o != nullptr);
        for (size_t at = 0; at < size; at += 64) __builtin_prefetch(o + at);
        objs[i] = o;
    }
}

KIV_EXPORT KIV_RETCODE b_vcacheWrite(BVCACHE_ITEM_HANDLE handle) {
    if (handle == nullptr) return eINVNULLARG;
    CheckOnExit check(handle->cache);
    if (handle->hold_count > 0 && handle->modified == 1) handle->modified = 2;
    unhold(handle->cache, handle);
    return sOKAY;
}

KIV_EXPORT void b_vcacheRelease(BVCACHE_ITEM_HANDLE handle) {
    if (handle == nullptr) return;
    VCACHE *c = handle->cache;
    CheckOnExit check(c);
    if (!unhold(c, handle)) return;
    // Taken for writing and never written: whatever was changed in the object
    // is not to be kept, under any mark.
    if (handle->hold_count == 0 && handle->modified == 1) dropModifiedEntry(c, handle);
}

KIV_EXPORT void b_vcacheDiscard(BVCACHE_ITEM_HANDLE handle) {
    if (handle == nullptr) return;
    VCACHE *c = handle->cache;
    CheckOnExit check(c);
    if (!unhold(c, handle)) return;
    if (handle->hold_count == 0 && handle->modified > 0) dropModifiedEntry(c, handle);
}

KIV_EXPORT KIV_RETCODE b_vcacheSetMark(BVCACHE cache, void *markCtx) {
    if (cache == nullptr || markCtx == nullptr) return eINVNULLARG;
    CheckOnExit check(cache);
    auto *m = kiv::tagNew<VCACHE_MARK>(cache->tag);
    if (m == nullptr) return eNOMEMORY;
    m->markCtx = markCtx;
    m->older = cache->curr_mark;
    cache->curr_mark = m;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheUpdateMarkCtx(BVCACHE cache, void *oldMarkCtx, void *newMarkCtx) {
    if (cache == nullptr || oldMarkCtx == nullptr || newMarkCtx == nullptr) return eINVNULLARG;
    VCACHE_MARK *m = findMark(cache, oldMarkCtx, nullptr);
    if (m != nullptr) m->markCtx = newMarkCtx;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheReleaseMark(BVCACHE cache, void *markCtx) {
    if (cache == nullptr || markCtx == nullptr) return eINVNULLARG;
    CheckOnExit check(cache);
    VCACHE_MARK *inner = nullptr;
    VCACHE_MARK *m = findMark(cache, markCtx, &inner);
    if (m != nullptr) mergeMark(cache, m, inner);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheRollback(BVCACHE cache, void *markCtx) {
    if (cache == nullptr) return eINVNULLARG;
    VCACHE *c = cache;
    CheckOnExit check(c);
    VCACHE_MARK *target = &c->default_mark;
    if (markCtx != nullptr) {
        target = findMark(c, markCtx, nullptr);
        if (target == nullptr) return sNOTFOUND;
    }
    for (;;) {
        VCACHE_MARK *m = c->curr_mark;
        while (m->versions != nullptr) {
            VCACHE_VERSION *v = m->versions;
            VCACHE_ENTRY *e = v->entry;
            // The older content comes back into the current object, which
            // stays where it is; the changed content leaves in the copy.
            if (v->older != nullptr && v == e->curr_version) swapObjects(c, v, v->older);
            ++c->placement;
            discardVersion(c, v);
            // The mark made the entry's first change: nothing older to go back
            // to, so the next read fetches it from storage again.
            if (e->curr_version == nullptr) dropModifiedEntry(c, e);
        }
        if (m == target) break;
        c->curr_mark = m->older;
        psp_freeMem(m, c->tag, __FILE__, __LINE__);
    }
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheCommit(BVCACHE_DIRECTION dir, BVCACHE cache) {
    if (cache == nullptr) return eINVNULLARG;
    VCACHE *c = cache;
    CheckOnExit check(c);
    const bool forward = dir == BVCACHE_FORWARD;
    // The first entry of the next subcache in the walk's direction, its
    // list sorted first.
    auto enter = [&](const VSUBCACHE *after) -> VCACHE_ENTRY * {
        VSUBCACHE *sc = nextModifiedSubcache(c, after, forward);
        if (sc == nullptr) return nullptr;
        modSort(sc);
        return forward ? sc->mod_first : sc->mod_last;
    };
    auto first = [&] { return enter(nullptr); };
    auto step = [&](const VCACHE_ENTRY *from) {
        VCACHE_ENTRY *n = forward ? from->newer : from->older;
        return n != nullptr ? n : enter(from->subcache);
    };

    // The walk loads ahead along the list: the entry after next, and the
    // next entry's object and version, so that their misses overlap the
    // commit of this one.
    auto ahead = [&](const VCACHE_ENTRY *from) {
        const VCACHE_ENTRY *n = forward ? from->newer : from->older;
        if (n == nullptr) return;
        const auto *o = static_cast<const char *>(n->curr_obj);
        for (size_t at = 0; at < c->obj_size; at += 64) __builtin_prefetch(o + at);
        __builtin_prefetch(n->curr_version);
        const VCACHE_ENTRY *nn = forward ? n->newer : n->older;
        if (nn != nullptr) __builtin_prefetch(nn);
    };

    bool have_prev = false;
    void *prev_userdata = nullptr;
    VCACHE_ENTRY *e = first();
    for (;;) {
        while (e != nullptr && e->hold_count > 0) e = step(e);
        if (e == nullptr) break;
        ahead(e);
        void *userdata = e->subcache->userdata;
        if ((!have_prev || userdata != prev_userdata) && userdata != nullptr) drawerHead(userdata)->add_list = KIV_TRUE;
        have_prev = true;
        prev_userdata = userdata;
        const uint32_t changes = c->set_changes;
        KIV_TRY(c->commitfcn(userdata, e->id, e->curr_version->obj, c->user_ctx));
        const bool undisturbed = changes == c->set_changes;
        // Restarting from the first entry would skip the same held entries
        // again to reach the one after e; when the callback changed neither
        // the set nor a hold, stepping on from e's place gives that entry.
        // The step is taken before e settles, which can free it.
        VCACHE_ENTRY *next = undisturbed ? step(e) : nullptr;
        settleCommitted(c, e);
        e = undisturbed ? next : first();
    }
    // Entries skipped because they were held keep their changes, now owned
    // by the default mark, so that no version outlives its mark.
    mergeNestedMarks(c);
    return sOKAY;
}

KIV_EXPORT uint32_t b_vcacheGetModifiedCount(BVCACHE_C cache) { return cache != nullptr ? cache->num_modified : 0; }

KIV_EXPORT KIV_RETCODE b_vcacheClearSubcache(BVSUBCACHE subcache) {
    if (subcache == nullptr) return eINVNULLARG;
    VSUBCACHE *sc = subcache;
    VCACHE *c = sc->cache;
    CheckOnExit check(c);
    // The entries leave the tree from its first on, which needs no search,
    // and the id index is emptied whole once none is left (it keeps its
    // size, as removals one by one left it): a subcache of many entries (a
    // table's rows, cleared when the catalog changes or the handle closes)
    // costs no search and no probe run per entry.
    auto leave = [c](VCACHE_ENTRY *e) {
        if (e->modified != 0)
            leaveModifiedSet(c, e);
        else
            leaveOrder(c, e);
        freeEntry(c, e);
    };
    if (sc->ordered) {
        VCACHE_ENTRY *e;
        while ((e = static_cast<VCACHE_ENTRY *>(b_btDeleteFirst(sc->btree))) != nullptr) leave(e);
    } else {
        // The slots are emptied whole below, so the walk may free as it goes.
        for (uint64_t i = 0; sc->slots != nullptr && i <= sc->slot_mask; ++i)
            if (sc->slots[i].entry != nullptr) leave(sc->slots[i].entry);
    }
    KIV_ASSERT(b_btCount(sc->btree) == 0);
    // Empty, the subcache needs no order until a search asks for it again.
    sc->ordered = KIV_FALSE;
    if (sc->slots != nullptr) std::memset(sc->slots, 0, (size_t{sc->slot_mask} + 1) * sizeof(VCACHE_SLOT));
    sc->slot_count = 0;
    sc->last = nullptr;
    sc->last_gone = KIV_FALSE;
    sc->on_last = KIV_FALSE;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_vcacheConvertSubcache(BVSUBCACHE subcache) {
    if (subcache == nullptr) return eINVNULLARG;
    VSUBCACHE *sc = subcache;
    VCACHE *c = sc->cache;
    if (c->convertfcn == nullptr) return sOKAY;
    // In id order, so that a failure stops at a place the caller can tell.
    KIV_TRY(orderSubcache(c, sc));
    ++c->generation;
    ++c->placement;
    sc->on_last = KIV_FALSE;
    for (auto *e = static_cast<VCACHE_ENTRY *>(b_btFirst(sc->btree)); e != nullptr;
         e = static_cast<VCACHE_ENTRY *>(b_btNext(sc->btree))) {
        KIV_TRY(c->convertfcn(e->curr_version->obj, nullptr));
    }
    return sOKAY;
}

KIV_EXPORT void b_vcacheVisitSubcache(BVSUBCACHE_C subcache, BVCACHE_VISIT fcn, void *ctx) {
    if (subcache == nullptr || fcn == nullptr) return;
    for (uint64_t i = 0; subcache->slots != nullptr && i <= subcache->slot_mask; ++i)
        if (subcache->slots[i].entry != nullptr) fcn(subcache->slots[i].entry, ctx);
}

} // extern "C"
