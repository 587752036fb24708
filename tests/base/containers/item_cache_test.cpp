// item_cache_test.cpp - the versioned item cache: adding and finding entries,
// stepping through a subcache, eviction and the full callback, versions under
// nested marks (copy on write, release, rollback), release and discard of
// modified entries, commit order and failures, clearing, converting and
// destroying, running out of memory, and a randomised comparison of eviction
// with a plain model that walks the recently-used list from its oldest end.
//
// The subcaches' user data are stand-ins for the core engine's drawer
// records: the cache's drawer head first, as the core embeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "base/containers/item_cache.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

// The core's drawer record: the head the cache reads and writes, then the
// fields only the core uses.
struct DrawerInfo {
    KIV_DRAWER_HEAD head;
    BVSUBCACHE subcache;
    uint64_t lockmanager_ts;
    uint64_t subcache_ts;
    uint64_t subcache_ts_time;
    void *enc_in;
    void *enc_out;
    void *enc_db;
};
static_assert(offsetof(DrawerInfo, head) == 0);

constexpr uint32_t kLive = 0x11CE11CEu;
constexpr uint32_t kDead = 0xDEADDEADu;

struct Obj {
    uint64_t id;
    int64_t value;
    uint32_t magic;
};

struct Commit {
    void *userdata;
    uint64_t id;
    int64_t value;
    KIV_BOOL_T add_list;
    bool operator==(const Commit &) const = default;
};

// The owner's side: counts and logs of every callback.
struct Recorder {
    int live = 0;
    int copies = 0;
    int cstr_calls = 0;
    int fail_cstr_at = -1; // the cstr call (counted from 0) that fails
    std::vector<uint64_t> destroyed;
    std::vector<uint32_t> full_calls;
    KIV_RETCODE full_rc = sOKAY;
    std::vector<Commit> commits;
    uint64_t fail_commit_id = UINT64_MAX;
    bool clear_add_list = false;             // the commit callback resets add_list after reading it
    std::function<void(uint64_t)> on_commit; // runs inside the commit callback
};

KIV_RETCODE cstr(void *obj, const void *src, void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    if (r->cstr_calls++ == r->fail_cstr_at) return eRANGE;
    auto *o = static_cast<Obj *>(obj);
    if (src != nullptr) {
        const auto *s = static_cast<const Obj *>(src);
        EXPECT_EQ(kLive, s->magic);
        o->id = s->id;
        o->value = s->value;
        ++r->copies;
    } else {
        o->id = UINT64_MAX;
        o->value = 0;
    }
    o->magic = kLive;
    ++r->live;
    return sOKAY;
}

void dstr(void *obj, void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    auto *o = static_cast<Obj *>(obj);
    EXPECT_EQ(kLive, o->magic) << "object " << o->id << " destroyed twice or never constructed";
    o->magic = kDead;
    --r->live;
    r->destroyed.push_back(o->id);
}

KIV_RETCODE full(uint32_t num_modified, void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    r->full_calls.push_back(num_modified);
    return r->full_rc;
}

KIV_RETCODE commit(void *userdata, uint64_t id, void *obj, void *ctx) {
    auto *r = static_cast<Recorder *>(ctx);
    auto *d = static_cast<DrawerInfo *>(userdata);
    r->commits.push_back({userdata, id, static_cast<Obj *>(obj)->value, d != nullptr ? d->head.add_list : KIV_FALSE});
    if (r->clear_add_list && d != nullptr) d->head.add_list = KIV_FALSE;
    if (r->on_commit) r->on_commit(id);
    return id == r->fail_commit_id ? eDBCORRUPTED : sOKAY;
}

// The convert callback gets no context.
std::vector<uint64_t> g_converted;
uint64_t g_fail_convert_id = UINT64_MAX;

KIV_RETCODE convert(void *obj, void *unused) {
    EXPECT_EQ(nullptr, unused);
    const uint64_t id = static_cast<Obj *>(obj)->id;
    g_converted.push_back(id);
    return id == g_fail_convert_id ? eRANGE : sOKAY;
}

class ItemCache : public ::testing::Test {
  protected:
    void TearDown() override {
        if (cache_ != nullptr) {
            EXPECT_EQ(sOKAY, b_vcacheDestroy(cache_));
        }
    }

    void make(uint32_t max_entries) {
        ASSERT_EQ(sOKAY, b_vcacheCreate(max_entries, sizeof(Obj), cstr, dstr, convert, full, commit, &rec_, &cache_));
    }

    BVSUBCACHE sub(int i, uint32_t drawerType = 4) {
        drawers_[i].head.drawerId = static_cast<uint32_t>(i);
        drawers_[i].head.drawerType = drawerType;
        BVSUBCACHE sc = nullptr;
        EXPECT_EQ(sOKAY, b_vcacheAddSubcache(cache_, &drawers_[i], &sc));
        drawers_[i].subcache = sc;
        return sc;
    }

    Obj *add(BVSUBCACHE sc, uint64_t id, bool for_write = false, BVCACHE_ITEM_HANDLE *h = nullptr) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE handle = nullptr;
        EXPECT_EQ(sOKAY, b_vcacheAdd(sc, id, for_write ? KIV_TRUE : KIV_FALSE, &obj, &handle)) << id;
        if (obj == nullptr) return nullptr;
        auto *o = static_cast<Obj *>(obj);
        o->id = id;
        if (h != nullptr)
            *h = handle;
        else if (!for_write)
            b_vcacheRelease(handle);
        return o;
    }

    // Adds (or finds) for writing, sets the value and writes it.
    void put(BVSUBCACHE sc, uint64_t id, int64_t value) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        KIV_RETCODE rc = b_vcacheFindVersion(sc, id, KIV_TRUE, 0, nullptr, &obj, &h);
        if (rc == sNOTFOUND) rc = b_vcacheAdd(sc, id, KIV_TRUE, &obj, &h);
        ASSERT_EQ(sOKAY, rc);
        static_cast<Obj *>(obj)->id = id;
        static_cast<Obj *>(obj)->value = value;
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    }

    Obj *find(BVSUBCACHE sc, uint64_t id, bool for_write, BVCACHE_ITEM_HANDLE *h) {
        void *obj = nullptr;
        EXPECT_EQ(sOKAY, b_vcacheFindOr(sc, id, KIV_FORWARD, for_write ? KIV_TRUE : KIV_FALSE, &obj, h)) << id;
        return static_cast<Obj *>(obj);
    }

    // Reads the value without disturbing the recently-used order.
    int64_t peek(BVSUBCACHE sc, uint64_t id) {
        const VCACHE_ENTRY *e = b_vcacheProbe(sc, id);
        return e != nullptr ? static_cast<Obj *>(e->curr_version->obj)->value : -1;
    }

    // The current object of an entry, found without disturbing anything.
    const void *peekObj(BVSUBCACHE sc, uint64_t id) {
        const VCACHE_ENTRY *e = b_vcacheProbe(sc, id);
        return e != nullptr ? e->curr_version->obj : nullptr;
    }

    // The subcache's ids, ascending, from its id index (which changes nothing).
    std::vector<uint64_t> ids(BVSUBCACHE sc) {
        std::vector<uint64_t> out;
        b_vcacheVisitSubcache(
            sc, [](const VCACHE_ENTRY *e, void *ctx) { static_cast<std::vector<uint64_t> *>(ctx)->push_back(e->id); },
            &out);
        std::sort(out.begin(), out.end());
        return out;
    }

    int versions(BVSUBCACHE sc, uint64_t id) {
        const VCACHE_ENTRY *e = b_vcacheProbe(sc, id);
        int n = 0;
        for (VCACHE_VERSION *v = e != nullptr ? e->curr_version : nullptr; v != nullptr; v = v->older) ++n;
        return n;
    }

    Recorder rec_;
    BVCACHE cache_ = nullptr;
    DrawerInfo drawers_[6]{};
};

// ---- creation and arguments ------------------------------------------------

TEST_F(ItemCache, CreateNeedsFullCommitAndOutAndDefaultsCapacityTo1000) {
    BVCACHE c = nullptr;
    EXPECT_EQ(eINVNULLARG, b_vcacheCreate(10, 8, cstr, dstr, convert, nullptr, commit, &rec_, &c));
    EXPECT_EQ(eINVNULLARG, b_vcacheCreate(10, 8, cstr, dstr, convert, full, nullptr, &rec_, &c));
    EXPECT_EQ(eINVNULLARG, b_vcacheCreate(10, 8, cstr, dstr, convert, full, commit, &rec_, nullptr));
    EXPECT_EQ(nullptr, c);
    // The optional callbacks may be missing.
    ASSERT_EQ(sOKAY, b_vcacheCreate(0, 8, nullptr, nullptr, nullptr, full, commit, nullptr, &c));
    EXPECT_EQ(1000u, c->max_entries);
    EXPECT_EQ(sOKAY, b_vcacheDestroy(c));

    // At 1000 entries with none modified, every add evicts one.
    make(0);
    BVSUBCACHE sc = sub(0);
    for (uint64_t id = 0; id < 1000; ++id) add(sc, id);
    EXPECT_TRUE(rec_.destroyed.empty());
    add(sc, 1000);
    EXPECT_EQ(1000u, cache_->num_entries);
    EXPECT_EQ(std::vector<uint64_t>{0}, rec_.destroyed);
}

TEST_F(ItemCache, MissingArgumentsAreRefused) {
    make(10);
    BVSUBCACHE sc = sub(0);
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    int mark = 0;
    EXPECT_EQ(eINVNULLARG, b_vcacheAddSubcache(nullptr, &drawers_[1], &sc));
    EXPECT_EQ(eINVNULLARG, b_vcacheAddSubcache(cache_, &drawers_[1], nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheAdd(nullptr, 1, KIV_FALSE, &obj, &h));
    EXPECT_EQ(eINVNULLARG, b_vcacheAdd(sc, 1, KIV_FALSE, nullptr, &h));
    EXPECT_EQ(eINVNULLARG, b_vcacheFindOr(nullptr, 1, KIV_FORWARD, KIV_FALSE, &obj, &h));
    EXPECT_EQ(eINVNULLARG, b_vcacheFindOr(sc, 1, KIV_FORWARD, KIV_FALSE, nullptr, &h));
    EXPECT_EQ(eINVNULLARG, b_vcacheFindVersion(nullptr, 1, KIV_FALSE, 0, nullptr, &obj, &h));
    EXPECT_EQ(eINVNULLARG, b_vcacheNext(sc, KIV_FORWARD, KIV_FALSE, nullptr, &h));
    EXPECT_EQ(eINVNULLARG, b_vcacheWrite(nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheSetMark(cache_, nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheSetMark(nullptr, &mark));
    EXPECT_EQ(eINVNULLARG, b_vcacheReleaseMark(cache_, nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheUpdateMarkCtx(cache_, nullptr, &mark));
    EXPECT_EQ(eINVNULLARG, b_vcacheRollback(nullptr, nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheCommit(BVCACHE_FORWARD, nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheClearSubcache(nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheConvertSubcache(nullptr));
    EXPECT_EQ(eINVNULLARG, b_vcacheDestroy(nullptr));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(nullptr));
    b_vcacheRelease(nullptr);
    b_vcacheDiscard(nullptr);
    EXPECT_EQ(0u, cache_->num_entries);
}

// ---- adding, finding and stepping -------------------------------------------

TEST_F(ItemCache, AddFindAndDuplicates) {
    make(100);
    BVSUBCACHE a = sub(0);
    BVSUBCACHE b = sub(1);
    for (uint64_t id : {30u, 10u, 20u}) add(a, id)->value = static_cast<int64_t>(id);
    add(b, 20)->value = 2000; // the same id in another subcache is another entry

    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    EXPECT_EQ(eDUPLICATE, b_vcacheAdd(a, 20, KIV_FALSE, &obj, &h));
    EXPECT_EQ(4u, cache_->num_entries);
    EXPECT_EQ(4, rec_.live); // the duplicate's object was destroyed again
    EXPECT_EQ(0u, cache_->num_held);

    struct Case {
        uint64_t id;
        KIV_DIRECTION dir;
        KIV_RETCODE rc;
        uint64_t found;
    };
    const Case cases[] = {
        {20, KIV_FORWARD, sOKAY, 20}, {20, KIV_REVERSE, sOKAY, 20},         {15, KIV_FORWARD, sOKAY, 20},
        {15, KIV_REVERSE, sOKAY, 10}, {31, KIV_FORWARD, sNOTFOUND, 0},      {9, KIV_REVERSE, sNOTFOUND, 0},
        {0, KIV_FORWARD, sOKAY, 10},  {UINT64_MAX, KIV_REVERSE, sOKAY, 30},
    };
    for (const Case &c : cases) {
        obj = nullptr;
        h = nullptr;
        ASSERT_EQ(c.rc, b_vcacheFindOr(a, c.id, c.dir, KIV_FALSE, &obj, &h)) << c.id << " " << c.dir;
        if (c.rc != sOKAY) {
            EXPECT_EQ(nullptr, h);
            continue;
        }
        EXPECT_EQ(static_cast<int64_t>(c.found), static_cast<Obj *>(obj)->value) << c.id << " " << c.dir;
        EXPECT_EQ(1u, cache_->num_held);
        b_vcacheRelease(h);
    }
    EXPECT_EQ(0u, cache_->num_held);
    EXPECT_EQ(2000, find(b, 20, false, &h)->value);
    b_vcacheRelease(h);

    // An exact find of an absent id holds nothing.
    EXPECT_EQ(sNOTFOUND, b_vcacheFindVersion(a, 25, KIV_FALSE, 0, nullptr, &obj, &h));
    EXPECT_EQ(0u, cache_->num_held);
    // Holds count per entry, not per call.
    BVCACHE_ITEM_HANDLE h1 = nullptr, h2 = nullptr;
    find(a, 10, false, &h1);
    find(a, 10, false, &h2);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(2, h1->hold_count);
    EXPECT_EQ(1u, cache_->num_held);
    b_vcacheRelease(h1);
    b_vcacheRelease(h2);
    EXPECT_EQ(0u, cache_->num_held);
}

TEST_F(ItemCache, NextWalksBothWaysFromTheLastEntry) {
    make(100);
    BVSUBCACHE sc = sub(0);
    for (uint64_t id = 1; id <= 5; ++id) add(sc, id * 10)->value = static_cast<int64_t>(id * 10);

    auto next = [&](KIV_DIRECTION dir) -> int64_t {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        const KIV_RETCODE rc = b_vcacheNext(sc, dir, KIV_FALSE, &obj, &h);
        if (rc == sNOTFOUND) return -1;
        EXPECT_EQ(sOKAY, rc);
        b_vcacheRelease(h);
        return static_cast<Obj *>(obj)->value;
    };
    BVCACHE_ITEM_HANDLE h = nullptr;
    find(sc, 20, false, &h);
    b_vcacheRelease(h);
    EXPECT_EQ(30, next(KIV_FORWARD));
    EXPECT_EQ(40, next(KIV_FORWARD));
    EXPECT_EQ(50, next(KIV_FORWARD));
    EXPECT_EQ(-1, next(KIV_FORWARD));
    EXPECT_EQ(40, next(KIV_REVERSE));
    // A find answered from the last entry keeps the place.
    find(sc, 40, false, &h);
    b_vcacheRelease(h);
    EXPECT_EQ(30, next(KIV_REVERSE));
    EXPECT_EQ(20, next(KIV_REVERSE));
    EXPECT_EQ(10, next(KIV_REVERSE));
    EXPECT_EQ(-1, next(KIV_REVERSE));
    // Right after an add the walk goes on from the added entry.
    add(sc, 35)->value = 35;
    EXPECT_EQ(40, next(KIV_FORWARD));
    add(sc, 36)->value = 36;
    EXPECT_EQ(35, next(KIV_REVERSE));
}

// Other entries of the subcache leaving the cache (evicted, discarded) must
// not move the place the next step starts from; when the last entry itself
// leaves, the walk goes on from where it was.
TEST_F(ItemCache, NextIsNotDisturbedByEntriesLeaving) {
    make(10);
    BVSUBCACHE sc = sub(0);
    BVSUBCACHE other = sub(1);
    for (uint64_t id = 1; id <= 10; ++id) add(sc, id)->value = static_cast<int64_t>(id);
    auto next = [&](KIV_DIRECTION dir) -> int64_t {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        if (b_vcacheNext(sc, dir, KIV_FALSE, &obj, &h) != sOKAY) return -1;
        b_vcacheRelease(h);
        return static_cast<Obj *>(obj)->value;
    };
    BVCACHE_ITEM_HANDLE h = nullptr;
    find(sc, 5, false, &h);
    b_vcacheRelease(h);
    add(other, 100); // evicts entry 1 of sc, the oldest
    add(other, 101); // evicts entry 2
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), rec_.destroyed);
    EXPECT_EQ(6, next(KIV_FORWARD));

    // The last entry taken for writing and given back unwritten leaves.
    find(sc, 8, true, &h);
    b_vcacheRelease(h);
    EXPECT_EQ(-1, peek(sc, 8));
    EXPECT_EQ(9, next(KIV_FORWARD));
    find(sc, 4, true, &h);
    b_vcacheRelease(h);
    EXPECT_EQ(3, next(KIV_REVERSE));
}

// A subcache searched only for exact ids keeps its entries in the id index
// alone; the first search that needs their order (a find past a missing id,
// a step) fills the tree, which every add and eviction keeps from then on,
// until a clearing empties the subcache. The cache of 40 is checked whole
// after every operation, tree against index included.
TEST_F(ItemCache, TheOrderOfASubcacheIsBuiltOnTheFirstSearchThatNeedsIt) {
    make(40);
    BVSUBCACHE sc = sub(0);
    std::mt19937_64 rng(102);
    std::vector<uint64_t> order(120);
    for (size_t i = 0; i < order.size(); ++i) order[i] = (i + 1) * 3;
    std::shuffle(order.begin(), order.end(), rng);
    auto addSome = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) add(sc, order[i])->value = static_cast<int64_t>(order[i]);
    };
    // Every step of a walk in the direction from a find of id, as ids.
    auto walk = [&](uint64_t id, KIV_DIRECTION dir) {
        std::vector<uint64_t> seen;
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        KIV_RETCODE rc = b_vcacheFindOr(sc, id, dir, KIV_FALSE, &obj, &h);
        while (rc == sOKAY) {
            seen.push_back(h->id);
            EXPECT_EQ(static_cast<int64_t>(h->id), static_cast<Obj *>(obj)->value);
            b_vcacheRelease(h);
            rc = b_vcacheNext(sc, dir, KIV_FALSE, &obj, &h);
        }
        EXPECT_EQ(sNOTFOUND, rc);
        return seen;
    };

    addSome(0, 60); // 20 evicted on the way
    EXPECT_EQ(KIV_FALSE, sc->ordered);
    EXPECT_EQ(0u, b_btCount(sc->btree));
    EXPECT_EQ(40u, ids(sc).size());
    BVCACHE_ITEM_HANDLE h = nullptr;
    const uint64_t present = ids(sc)[5];
    find(sc, present, false, &h); // an exact find needs no order
    b_vcacheRelease(h);
    EXPECT_EQ(KIV_FALSE, sc->ordered);

    // A find past a missing id orders the subcache: both walks see every
    // cached id, in order.
    std::vector<uint64_t> up = ids(sc);
    EXPECT_EQ(up, walk(1, KIV_FORWARD));
    EXPECT_EQ(KIV_TRUE, sc->ordered);
    std::vector<uint64_t> down(up.rbegin(), up.rend());
    EXPECT_EQ(down, walk(UINT64_MAX, KIV_REVERSE));

    // Adds, evictions and a refused duplicate keep the tree whole.
    addSome(60, 100);
    void *obj = nullptr;
    EXPECT_EQ(eDUPLICATE, b_vcacheAdd(sc, order[99], KIV_FALSE, &obj, &h));
    up = ids(sc);
    EXPECT_EQ(40u, up.size());
    EXPECT_EQ(up, walk(0, KIV_FORWARD));

    // Emptied, the subcache is searched by ids alone again; a step orders
    // it anew.
    ASSERT_EQ(sOKAY, b_vcacheClearSubcache(sc));
    EXPECT_EQ(KIV_FALSE, sc->ordered);
    addSome(100, 120);
    EXPECT_EQ(KIV_FALSE, sc->ordered);
    EXPECT_EQ(eDUPLICATE, b_vcacheAdd(sc, order[110], KIV_FALSE, &obj, &h));
    up = ids(sc);
    EXPECT_EQ(20u, up.size());
    find(sc, up[3], false, &h);
    b_vcacheRelease(h);
    ASSERT_EQ(sOKAY, b_vcacheNext(sc, KIV_FORWARD, KIV_FALSE, &obj, &h));
    EXPECT_EQ(up[4], h->id);
    b_vcacheRelease(h);
    EXPECT_EQ(KIV_TRUE, sc->ordered);
}

// A prefetch reads ahead of a find and leaves everything as it was: the
// oldest entry is still evicted first, the walk goes on from the last entry
// found, nothing is held; its last stage hands out the newest version.
TEST_F(ItemCache, PrefetchChangesNothingAndShowsTheNewestObject) {
    make(5);
    BVSUBCACHE sc = sub(0);
    for (uint64_t id = 1; id <= 5; ++id) add(sc, id)->value = static_cast<int64_t>(id);
    BVCACHE_ITEM_HANDLE h = nullptr;
    find(sc, 3, false, &h);
    b_vcacheRelease(h);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &rec_));
    put(sc, 2, 20); // a version of its own under the mark
    for (uint32_t stage = 0; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        const void *o = b_vcachePrefetch(sc, 1, stage);
        EXPECT_EQ(stage == 3 ? peekObj(sc, 1) : nullptr, o);
        o = b_vcachePrefetch(sc, 2, stage);
        if (stage == 3) {
            ASSERT_NE(nullptr, o);
            EXPECT_EQ(20, static_cast<const Obj *>(o)->value);
        }
        EXPECT_EQ(nullptr, b_vcachePrefetch(sc, 99, stage)); // not cached
    }
    EXPECT_EQ(nullptr, b_vcachePrefetch(nullptr, 1, 3));
    // The group: every stage at once, the current objects shown in order.
    const uint64_t group[] = {1, 0, 2, 99};
    const void *objs[4] = {&rec_, &rec_, &rec_, &rec_};
    b_vcachePrefetchGroup(sc, group, 4, objs);
    EXPECT_EQ(peekObj(sc, 1), objs[0]);
    EXPECT_EQ(nullptr, objs[1]); // slot 0: passed over
    ASSERT_NE(nullptr, objs[2]);
    EXPECT_EQ(20, static_cast<const Obj *>(objs[2])->value);
    EXPECT_EQ(nullptr, objs[3]); // not cached
    b_vcachePrefetchGroup(nullptr, group, 4, objs);
    EXPECT_EQ(nullptr, objs[0]);
    EXPECT_EQ(0u, cache_->num_held);
    ASSERT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &rec_));
    // The walk goes on from entry 2, the last one taken.
    void *obj = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheNext(sc, KIV_FORWARD, KIV_FALSE, &obj, &h));
    b_vcacheRelease(h);
    EXPECT_EQ(3, static_cast<Obj *>(obj)->value);
    // Entry 1, prefetched at every stage but never found, is still the
    // oldest: the next add evicts it.
    add(sc, 6);
    EXPECT_EQ(std::vector<uint64_t>{1}, rec_.destroyed);
}

// ---- eviction and the full callback -----------------------------------------

TEST_F(ItemCache, EvictionOnlyWhileHalfTheCacheIsClean) {
    struct Case {
        uint32_t modified;
        bool evicts;
    };
    for (const Case c : {Case{500, true}, Case{501, false}}) {
        SCOPED_TRACE(c.modified);
        rec_ = Recorder{};
        make(1000);
        BVSUBCACHE sc = sub(0);
        for (uint64_t id = 0; id < 1000; ++id) {
            if (id < c.modified)
                put(sc, id, 1);
            else
                add(sc, id);
        }
        ASSERT_EQ(c.modified, b_vcacheGetModifiedCount(cache_));
        add(sc, 5000);
        if (c.evicts) {
            EXPECT_EQ(1000u, cache_->num_entries);
            // The oldest clean entry goes.
            EXPECT_EQ(std::vector<uint64_t>{c.modified}, rec_.destroyed);
        } else {
            EXPECT_EQ(1001u, cache_->num_entries);
            EXPECT_TRUE(rec_.destroyed.empty());
        }
        ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, nullptr));
        ASSERT_EQ(sOKAY, b_vcacheDestroy(cache_));
        cache_ = nullptr;
    }
}

TEST_F(ItemCache, FullCallbackAbove80PercentHeldOrModified) {
    struct Case {
        uint32_t modified;
        uint32_t held;
        bool called;
    };
    const Case cases[] = {{801, 0, true}, {800, 0, false}, {400, 401, true}, {400, 400, false}, {0, 801, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.modified << " modified, " << c.held << " held");
        rec_ = Recorder{};
        make(1000);
        BVSUBCACHE sc = sub(0);
        std::vector<BVCACHE_ITEM_HANDLE> holds;
        for (uint64_t id = 0; id < c.modified; ++id) put(sc, id, 1);
        for (uint64_t id = 0; id < c.held; ++id) {
            BVCACHE_ITEM_HANDLE h = nullptr;
            add(sc, 10000 + id, false, &h);
            holds.push_back(h);
        }
        ASSERT_TRUE(rec_.full_calls.empty());
        add(sc, 99999);
        if (c.called)
            EXPECT_EQ(std::vector<uint32_t>{c.modified}, rec_.full_calls);
        else
            EXPECT_TRUE(rec_.full_calls.empty());

        // A refusal stops the add before anything changes.
        if (c.called) {
            rec_.full_rc = eNOMEMORY;
            const uint32_t entries = cache_->num_entries;
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            EXPECT_EQ(eNOMEMORY, b_vcacheAdd(sc, 100000, KIV_FALSE, &obj, &h));
            EXPECT_EQ(entries, cache_->num_entries);
            EXPECT_EQ(nullptr, h);
        }
        for (BVCACHE_ITEM_HANDLE h : holds) b_vcacheRelease(h);
        ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, nullptr));
        ASSERT_EQ(sOKAY, b_vcacheDestroy(cache_));
        cache_ = nullptr;
    }
}

TEST_F(ItemCache, HeldAndModifiedEntriesStayAndCommittedEntriesGoFirst) {
    make(10);
    BVSUBCACHE sc = sub(0);
    BVCACHE_ITEM_HANDLE h1 = nullptr;
    add(sc, 1, false, &h1); // held for a long time, at the oldest end
    for (uint64_t id = 2; id <= 7; ++id) add(sc, id);
    for (uint64_t id = 8; id <= 10; ++id) put(sc, id, 1);
    add(sc, 11);
    EXPECT_EQ(std::vector<uint64_t>{2}, rec_.destroyed);
    add(sc, 12);
    EXPECT_EQ((std::vector<uint64_t>{2, 3}), rec_.destroyed);
    // Given back, the entry is again the oldest one without holds.
    b_vcacheRelease(h1);
    add(sc, 13);
    EXPECT_EQ((std::vector<uint64_t>{2, 3, 1}), rec_.destroyed);
    // Committed entries re-enter at the oldest end.
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
    add(sc, 14);
    add(sc, 15);
    EXPECT_EQ((std::vector<uint64_t>{2, 3, 1, 10, 9}), rec_.destroyed);
    EXPECT_EQ(10u, cache_->num_entries);
}

// Many held entries at the old end: the first eviction walk sets them aside,
// so later adds do not walk over them again, and the cache still evicts the
// same entries a walk of the whole list would.
TEST_F(ItemCache, HeldEntriesAreWalkedOverOnce) {
    make(200);
    BVSUBCACHE sc = sub(0);
    std::vector<BVCACHE_ITEM_HANDLE> holds;
    for (uint64_t id = 0; id < 150; ++id) {
        BVCACHE_ITEM_HANDLE h = nullptr;
        add(sc, id, false, &h);
        holds.push_back(h);
    }
    for (uint64_t id = 150; id < 200; ++id) add(sc, id);
    add(sc, 200);
    EXPECT_EQ(std::vector<uint64_t>{150}, rec_.destroyed);
    ASSERT_NE(nullptr, cache_->oldest);
    EXPECT_EQ(0, cache_->oldest->hold_count);
    EXPECT_EQ(151u, cache_->oldest->id);
    // Entries 0, 2, 4 given back; 4 touched again before that, so it is new.
    BVCACHE_ITEM_HANDLE again = nullptr;
    find(sc, 4, false, &again);
    b_vcacheRelease(again);
    for (size_t i : {4u, 2u, 0u}) b_vcacheRelease(holds[i]);
    rec_.destroyed.clear();
    for (uint64_t id = 300; id < 303; ++id) add(sc, id);
    EXPECT_EQ((std::vector<uint64_t>{0, 2, 151}), rec_.destroyed);
    for (size_t i = 1; i < 150; ++i)
        if (i != 2 && i != 4) b_vcacheRelease(holds[i]);
    EXPECT_EQ(0u, cache_->num_held);
}

// An entry set aside while held keeps its place in the recently-used order:
// entries read after it are newer, even when it is no longer in the list.
TEST_F(ItemCache, ReadingAfterAnEntryWasSetAsideMakesTheReadEntryNewer) {
    make(4);
    BVSUBCACHE sc = sub(0);
    BVCACHE_ITEM_HANDLE h1 = nullptr, h = nullptr;
    add(sc, 1, false, &h1);
    add(sc, 2);
    put(sc, 3, 3);
    add(sc, 4);
    add(sc, 5); // sets 1 aside and evicts 2
    EXPECT_EQ(std::vector<uint64_t>{2}, rec_.destroyed);
    put(sc, 4, 4);
    put(sc, 5, 5);
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_)); // order: 5 4 3, then 1
    find(sc, 3, false, &h);                                    // the newest of the list, but older than 1: now 5 4 1 3
    b_vcacheRelease(h);
    b_vcacheRelease(h1);
    for (uint64_t id = 6; id <= 8; ++id) add(sc, id);
    EXPECT_EQ((std::vector<uint64_t>{2, 5, 4, 1}), rec_.destroyed);
}

// ---- versions and marks -------------------------------------------------------

TEST_F(ItemCache, OneVersionPerMark) {
    make(100);
    BVSUBCACHE sc = sub(0);
    int a = 0, b = 0;
    put(sc, 7, 1);
    BVCACHE_ITEM_HANDLE h = nullptr;
    Obj *first = find(sc, 7, true, &h);
    ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    EXPECT_EQ(1, versions(sc, 7));
    EXPECT_EQ(0, rec_.copies);

    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    Obj *second = find(sc, 7, true, &h);
    second->value = 2;
    ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    EXPECT_EQ(2, versions(sc, 7));
    EXPECT_EQ(1, rec_.copies);
    // The current object stays in place; the copy, made before the change,
    // is the older version.
    EXPECT_EQ(first, second);
    ASSERT_NE(nullptr, h->curr_version->older);
    EXPECT_NE(static_cast<void *>(first), h->curr_version->older->obj);
    EXPECT_EQ(1, static_cast<Obj *>(h->curr_version->older->obj)->value);

    // Again under the same mark: the same version.
    EXPECT_EQ(second, find(sc, 7, true, &h));
    ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    find(sc, 7, true, &h)->value = 3;
    ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    EXPECT_EQ(3, versions(sc, 7));
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(3, rec_.live);
    // Reads see the newest version.
    EXPECT_EQ(3, find(sc, 7, false, &h)->value);
    b_vcacheRelease(h);
}

TEST_F(ItemCache, ReleasingAMarkMergesIntoTheEnclosingOne) {
    make(100);
    BVSUBCACHE sc = sub(0);
    int a = 0, b = 0, c = 0;
    add(sc, 1);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 10);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    put(sc, 1, 20);
    put(sc, 2, 200); // first made under the inner mark
    BVCACHE_ITEM_HANDLE h = nullptr;
    Obj *inner = find(sc, 1, false, &h);
    b_vcacheRelease(h);

    ASSERT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &b));
    ASSERT_EQ(1, versions(sc, 1));
    const VCACHE_ENTRY *e = b_vcacheProbe(sc, 1);
    EXPECT_EQ(inner, e->curr_version->obj);
    EXPECT_EQ(&a, e->curr_version->mark->markCtx);
    EXPECT_EQ(&a, cache_->curr_mark->markCtx);
    EXPECT_EQ(20, peek(sc, 1));
    EXPECT_EQ(200, peek(sc, 2));
    EXPECT_EQ(2, rec_.live); // the outer object of entry 1 was destroyed

    // A mark in the middle of the chain: its versions pass outwards while the
    // inner mark stays current.
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    put(sc, 3, 300);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &c));
    put(sc, 4, 400);
    ASSERT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &b));
    EXPECT_EQ(&c, cache_->curr_mark->markCtx);
    EXPECT_EQ(&a, cache_->curr_mark->older->markCtx);
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &c));
    EXPECT_EQ(-1, peek(sc, 4));
    EXPECT_EQ(300, peek(sc, 3));
    // Unknown contexts: success without effect.
    int unknown = 0;
    EXPECT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &unknown));
    EXPECT_EQ(&c, cache_->curr_mark->markCtx);

    // Everything now belongs to a: rolling it back removes what it made.
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &a));
    EXPECT_EQ((std::vector<uint64_t>{}), ids(sc));
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(0, rec_.live);
}

TEST_F(ItemCache, RollbackRestoresOlderVersionsAndDropsFirstChanges) {
    make(100);
    BVSUBCACHE sc = sub(0);
    int a = 0, b = 0;
    put(sc, 1, 1);         // under the default mark
    add(sc, 2)->value = 2; // clean
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 11);
    put(sc, 2, 12);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    put(sc, 1, 21);
    put(sc, 3, 23);

    int unknown = 0;
    EXPECT_EQ(sNOTFOUND, b_vcacheRollback(cache_, &unknown));
    EXPECT_EQ(21, peek(sc, 1));

    // Rolling back a also rolls back b, and a stays current, empty.
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &a));
    EXPECT_EQ(&a, cache_->curr_mark->markCtx);
    EXPECT_EQ(nullptr, cache_->curr_mark->versions);
    EXPECT_EQ(&cache_->default_mark, cache_->curr_mark->older);
    EXPECT_EQ(1, peek(sc, 1));
    EXPECT_EQ(1, versions(sc, 1));
    // Entry 2 was clean before a changed it; entry 3 was made under b.
    EXPECT_EQ((std::vector<uint64_t>{1}), ids(sc));
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(1u, cache_->num_entries);

    // Null rolls back everything.
    put(sc, 4, 4);
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, nullptr));
    EXPECT_EQ(&cache_->default_mark, cache_->curr_mark);
    EXPECT_EQ(0u, cache_->num_entries);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(0, rec_.live);
}

// The generation stays while objects are only read or added (nothing an
// owner saw can have changed or moved), and rises at every step that may
// change, replace or free an object an owner keeps the address of.
TEST_F(ItemCache, TheGenerationRisesWheneverAnObjectMayChangeOrLeave) {
    make(4);
    BVSUBCACHE sc = sub(0);
    int mark = 0;
    uint64_t seen = b_vcacheGeneration(cache_);
    EXPECT_NE(0u, seen);
    // Whether the generation rose since it was last looked at.
    auto rose = [&] {
        const uint64_t now = b_vcacheGeneration(cache_);
        const bool up = now > seen;
        seen = now;
        return up;
    };
    BVCACHE_ITEM_HANDLE h = nullptr;
    add(sc, 1);
    add(sc, 2, false, &h);
    b_vcacheRelease(h);
    (void)find(sc, 1, false, &h);
    b_vcacheRelease(h);
    EXPECT_EQ(nullptr, b_vcachePrefetch(sc, 2, 0));
    EXPECT_FALSE(rose()) << "reads and adds without eviction";

    struct Step {
        const char *what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"a take for writing", [&] { put(sc, 1, 10); }},
        {"a take for writing of an entry modified already", [&] { put(sc, 1, 11); }},
        {"a copy made under a nested mark",
         [&] {
             ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &mark));
             seen = b_vcacheGeneration(cache_);
             put(sc, 1, 12);
         }},
        {"a nested mark released over an older version", [&] { ASSERT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &mark)); }},
        {"a nested mark rolled back",
         [&] {
             ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &mark));
             put(sc, 1, 13);
             seen = b_vcacheGeneration(cache_);
             ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &mark));
         }},
        {"an eviction",
         [&] {
             ASSERT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &mark));
             ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
             for (uint64_t id = 4; cache_->num_entries < cache_->max_entries; ++id) add(sc, id);
             seen = b_vcacheGeneration(cache_);
             add(sc, 100);
         }},
        {"a clear", [&] { ASSERT_EQ(sOKAY, b_vcacheClearSubcache(sc)); }},
        {"a conversion",
         [&] {
             add(sc, 1);
             seen = b_vcacheGeneration(cache_);
             ASSERT_EQ(sOKAY, b_vcacheConvertSubcache(sc));
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(step.run());
        EXPECT_TRUE(rose());
    }
}

// A copy on write under a nested mark keeps the older content in the copy:
// the current object stays where it is through the copy, the mark's
// release and its rollback (which brings the older content back into it),
// and the placement stands while nothing but a rollback, an eviction or the
// owner's word can have moved a current object. With a constructor and
// without one (the bytes are copied).
TEST_F(ItemCache, TheCurrentObjectStaysInPlaceThroughNestedMarks) {
    for (const bool withCstr : {true, false}) {
        SCOPED_TRACE(withCstr ? "constructor" : "no constructor");
        BVCACHE c = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheCreate(100, sizeof(Obj), withCstr ? cstr : nullptr, withCstr ? dstr : nullptr, nullptr,
                                        full, commit, &rec_, &c));
        BVSUBCACHE sc = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheAddSubcache(c, &drawers_[0], &sc));
        int outer = 0, inner = 0;
        ASSERT_EQ(sOKAY, b_vcacheSetMark(c, &outer));
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheAdd(sc, 1, KIV_TRUE, &obj, &h));
        auto *kept = static_cast<Obj *>(obj);
        *kept = Obj{1, 10, kLive};
        ASSERT_EQ(sOKAY, b_vcacheWrite(h));
        const uint64_t placed = b_vcachePlacement(c);

        // Changed under an inner mark, released, changed and rolled back.
        for (const bool release : {true, false}) {
            ASSERT_EQ(sOKAY, b_vcacheSetMark(c, &inner));
            ASSERT_EQ(sOKAY, b_vcacheFindVersion(sc, 1, KIV_TRUE, 0, nullptr, &obj, &h));
            EXPECT_EQ(kept, obj);
            ASSERT_EQ(2, [&] {
                int n = 0;
                for (const VCACHE_VERSION *v = h->curr_version; v != nullptr; v = v->older) ++n;
                return n;
            }());
            EXPECT_EQ(kept, h->curr_obj);
            EXPECT_EQ(kept, h->curr_version->obj);
            const auto *older = static_cast<const Obj *>(h->curr_version->older->obj);
            EXPECT_NE(kept, older);
            EXPECT_EQ(release ? 10 : 20, older->value) << "the copy holds the content before the change";
            kept->value = release ? 20 : 30;
            ASSERT_EQ(sOKAY, b_vcacheWrite(h));
            EXPECT_EQ(placed, b_vcachePlacement(c)) << "a take for writing and its copy move no object";
            if (release) {
                ASSERT_EQ(sOKAY, b_vcacheReleaseMark(c, &inner));
                EXPECT_EQ(placed, b_vcachePlacement(c)) << "the release frees only the copy";
                EXPECT_EQ(20, kept->value);
            } else {
                ASSERT_EQ(sOKAY, b_vcacheRollback(c, &inner));
                ASSERT_EQ(sOKAY, b_vcacheReleaseMark(c, &inner)); // the rolled-back mark stays open
                EXPECT_LT(placed, b_vcachePlacement(c));
                EXPECT_EQ(20, kept->value) << "the older content is back in the same object";
                EXPECT_EQ(kLive, kept->magic);
            }
            ASSERT_EQ(sOKAY, b_vcacheFindVersion(sc, 1, KIV_FALSE, 0, nullptr, &obj, &h));
            EXPECT_EQ(kept, obj);
            EXPECT_EQ(nullptr, h->curr_version->older);
            b_vcacheRelease(h);
        }
        if (withCstr) {
            EXPECT_EQ(1, rec_.live) << "every copy was destroyed";
        }
        ASSERT_EQ(sOKAY, b_vcacheRollback(c, nullptr));
        EXPECT_EQ(0u, c->num_entries);
        ASSERT_EQ(sOKAY, b_vcacheDestroy(c));
        EXPECT_EQ(0, rec_.live);
    }
}

TEST_F(ItemCache, UpdateMarkCtxRenamesTheMark) {
    make(100);
    BVSUBCACHE sc = sub(0);
    int a = 0, a2 = 0, b = 0, unknown = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 1);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    EXPECT_EQ(sOKAY, b_vcacheUpdateMarkCtx(cache_, &unknown, &a2));
    ASSERT_EQ(sOKAY, b_vcacheUpdateMarkCtx(cache_, &a, &a2));
    EXPECT_EQ(sNOTFOUND, b_vcacheRollback(cache_, &a));
    EXPECT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &a)); // unknown now: no effect
    EXPECT_EQ(1, peek(sc, 1));
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &a2));
    EXPECT_EQ(-1, peek(sc, 1));
    EXPECT_EQ(&a2, cache_->curr_mark->markCtx);
}

TEST_F(ItemCache, FindVersionPicksTheOldestOfTheFirstVisibleRun) {
    make(100);
    BVSUBCACHE sc = sub(0);
    static int a, b, c;
    put(sc, 1, 0); // default mark
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 1);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    put(sc, 1, 2);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &c));
    put(sc, 1, 3);
    add(sc, 9)->value = 9; // clean: its version has no mark

    // The predicate sees which marks are visible through this global.
    static std::vector<void *> visible;
    static std::vector<void *> asked;
    auto pred = [](void *ctx, uint64_t version) -> KIV_BOOL_T {
        EXPECT_EQ(42u, version);
        asked.push_back(ctx);
        return std::find(visible.begin(), visible.end(), ctx) != visible.end() ? KIV_TRUE : KIV_FALSE;
    };
    struct Case {
        std::vector<void *> visible;
        KIV_RETCODE rc;
        int64_t value;
    };
    const Case cases[] = {
        {{&c, &b}, sOKAY, 2}, {{&b}, sOKAY, 2},      {{&c, &a}, sOKAY, 3},
        {{&a, &b}, sOKAY, 1}, {{nullptr}, sOKAY, 0}, {{&c, &b, &a, nullptr}, sOKAY, 0},
        {{}, sNOTFOUND, 0},
    };
    for (const Case &k : cases) {
        visible = k.visible;
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        ASSERT_EQ(k.rc, b_vcacheFindVersion(sc, 1, KIV_FALSE, 42, pred, &obj, &h)) << k.visible.size();
        if (k.rc != sOKAY) {
            EXPECT_EQ(0u, cache_->num_held);
            continue;
        }
        EXPECT_EQ(k.value, static_cast<Obj *>(obj)->value);
        b_vcacheRelease(h);
    }
    // Without a version number or a predicate: the current version.
    visible.clear();
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheFindVersion(sc, 1, KIV_FALSE, 0, pred, &obj, &h));
    EXPECT_EQ(3, static_cast<Obj *>(obj)->value);
    b_vcacheRelease(h);
    // A clean entry's only version is asked about with no context.
    asked.clear();
    visible = {nullptr};
    ASSERT_EQ(sOKAY, b_vcacheFindVersion(sc, 9, KIV_FALSE, 42, pred, &obj, &h));
    EXPECT_EQ(std::vector<void *>{nullptr}, asked);
    EXPECT_EQ(9, static_cast<Obj *>(obj)->value);
    b_vcacheRelease(h);
}

TEST_F(ItemCache, ConstructorFailuresAreReturnedAndUndone) {
    make(100);
    BVSUBCACHE sc = sub(0);
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    rec_.fail_cstr_at = rec_.cstr_calls;
    EXPECT_EQ(eRANGE, b_vcacheAdd(sc, 1, KIV_FALSE, &obj, &h));
    EXPECT_EQ(0u, cache_->num_entries);
    EXPECT_EQ(-1, peek(sc, 1));

    int a = 0;
    put(sc, 1, 5);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    rec_.fail_cstr_at = rec_.cstr_calls; // the copy-on-write copy fails
    EXPECT_EQ(eRANGE, b_vcacheFindOr(sc, 1, KIV_FORWARD, KIV_TRUE, &obj, &h));
    EXPECT_EQ(1, versions(sc, 1));
    EXPECT_EQ(0u, cache_->num_held);
    EXPECT_EQ(nullptr, cache_->curr_mark->versions);
    EXPECT_EQ(1, rec_.live);
}

// ---- write, release and discard ----------------------------------------------

TEST_F(ItemCache, ReleaseAndDiscardOfModifiedEntries) {
    struct Case {
        const char *what;
        bool written;
        bool discard;
        bool stays;
    };
    const Case cases[] = {
        {"taken for writing, released unwritten", false, false, false},
        {"taken for writing, written", true, false, true},
        {"written, then discarded", true, true, false},
        {"taken for writing, discarded", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec_ = Recorder{};
        make(100);
        BVSUBCACHE sc = sub(0);
        add(sc, 1)->value = 1;
        BVCACHE_ITEM_HANDLE h = nullptr;
        find(sc, 1, true, &h)->value = 2;
        if (c.written) {
            ASSERT_EQ(sOKAY, b_vcacheWrite(h));
            find(sc, 1, true, &h);
        }
        if (c.discard)
            b_vcacheDiscard(h);
        else
            b_vcacheRelease(h);
        EXPECT_EQ(c.stays ? 1u : 0u, cache_->num_entries);
        EXPECT_EQ(c.stays ? 1u : 0u, b_vcacheGetModifiedCount(cache_));
        EXPECT_EQ(c.stays ? 1 : 0, rec_.live);
        EXPECT_EQ(0u, cache_->num_held);
        ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, nullptr));
        ASSERT_EQ(sOKAY, b_vcacheDestroy(cache_));
        cache_ = nullptr;
    }
    // A clean entry is only released by a discard.
    make(100);
    BVSUBCACHE sc = sub(0);
    add(sc, 1);
    BVCACHE_ITEM_HANDLE h = nullptr;
    find(sc, 1, false, &h);
    b_vcacheDiscard(h);
    EXPECT_EQ(1u, cache_->num_entries);
    EXPECT_EQ(0u, cache_->num_held);
}

// An entry taken for writing under two marks and given back unwritten leaves
// with both its versions: neither mark keeps a version of a freed entry.
TEST_F(ItemCache, ReleasingAnUnwrittenEntryDropsEveryVersion) {
    make(100);
    BVSUBCACHE sc = sub(0);
    int a = 0, b = 0;
    add(sc, 1);
    put(sc, 2, 2);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    BVCACHE_ITEM_HANDLE h1 = nullptr, h2 = nullptr;
    find(sc, 1, true, &h1);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    find(sc, 1, true, &h2);
    ASSERT_EQ(2, versions(sc, 1));
    b_vcacheRelease(h2);
    b_vcacheRelease(h1);
    EXPECT_EQ(-1, peek(sc, 1));
    EXPECT_EQ(1, rec_.live);
    EXPECT_EQ(nullptr, cache_->curr_mark->versions);
    EXPECT_EQ(nullptr, cache_->curr_mark->older->versions);
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(cache_));
    // Rolling the marks back and committing touch only entry 2.
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &a));
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    ASSERT_EQ(1u, rec_.commits.size());
    EXPECT_EQ(2u, rec_.commits[0].id);
}

// ---- commit ---------------------------------------------------------------------

TEST_F(ItemCache, CommitOrderByDrawerTypeThenDrawerThenId) {
    make(1000);
    // Drawer types: table 4, blob 3, B-tree 0; two drawers of type 3. Large
    // unsigned types sort first.
    BVSUBCACHE t = sub(0, 4);
    BVSUBCACHE bt = sub(1, 0);
    BVSUBCACHE b1 = sub(2, 3);
    BVSUBCACHE b2 = sub(3, 3);
    BVSUBCACHE big = sub(4, 0x80000000u);
    std::mt19937 rng(7);
    std::vector<std::pair<BVSUBCACHE, uint64_t>> items;
    for (BVSUBCACHE sc : {t, bt, b1, b2, big})
        for (uint64_t id : {5u, 1u, 1000000u, 77u}) items.emplace_back(sc, id);
    std::shuffle(items.begin(), items.end(), rng);
    for (auto &[sc, id] : items) put(sc, id, static_cast<int64_t>(id));
    // One held modified entry is skipped.
    BVCACHE_ITEM_HANDLE held = nullptr;
    find(b1, 77, true, &held);

    auto expected = [&](bool forward) {
        std::vector<std::pair<void *, uint64_t>> order;
        for (int d : {4, 0, 2, 3, 1})
            for (uint64_t id : {1u, 5u, 77u, 1000000u})
                if (!(d == 2 && id == 77)) order.emplace_back(&drawers_[d], id);
        if (!forward) std::reverse(order.begin(), order.end());
        return order;
    };
    auto got = [&] {
        std::vector<std::pair<void *, uint64_t>> order;
        for (const Commit &c : rec_.commits) order.emplace_back(c.userdata, c.id);
        return order;
    };

    // First backward, rolled back afterwards by a failure at the very end.
    rec_.fail_commit_id = 5;
    EXPECT_EQ(eDBCORRUPTED, b_vcacheCommit(BVCACHE_BACKWARD, cache_));
    // Backward, the first entry of 'big' with id 5 is reached after 1000000 and 77.
    auto back = expected(false);
    back.resize(2);
    back.emplace_back(&drawers_[1], 5);
    EXPECT_EQ(back, got());
    EXPECT_EQ(18u, b_vcacheGetModifiedCount(cache_)); // two committed, the rest kept
    EXPECT_EQ(&drawers_[1], rec_.commits[0].userdata);

    for (auto &d : drawers_) d.head.add_list = KIV_FALSE;
    rec_.commits.clear();
    rec_.fail_commit_id = UINT64_MAX;
    rec_.clear_add_list = true;
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    auto fwd = expected(true);
    // Entries 1000000 and 77 of drawer 1 were committed by the failed run.
    auto committedBefore = [&](auto &p) { return p.first == &drawers_[1] && (p.second == 1000000 || p.second == 77); };
    fwd.erase(std::remove_if(fwd.begin(), fwd.end(), committedBefore), fwd.end());
    EXPECT_EQ(fwd, got());
    // add_list was 1 exactly at the first entry of each drawer.
    for (size_t i = 0; i < rec_.commits.size(); ++i) {
        const bool first = i == 0 || rec_.commits[i - 1].userdata != rec_.commits[i].userdata;
        EXPECT_EQ(first ? KIV_TRUE : KIV_FALSE, rec_.commits[i].add_list) << i;
    }
    // The held entry is still modified; everything else is clean.
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(1, held->hold_count);
    ASSERT_EQ(sOKAY, b_vcacheWrite(held));
    rec_.commits.clear();
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    ASSERT_EQ(1u, rec_.commits.size());
    EXPECT_EQ(77u, rec_.commits[0].id);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
}

// The modified set keeps each subcache's entries in the order they were
// taken; the commit still walks them by id, whatever runs that order has
// and whichever entries left the set on the way (discarded, or dropped by
// a rollback).
TEST_F(ItemCache, CommitWalksEachSubcacheByIdHoweverItsEntriesCame) {
    make(10000);
    BVSUBCACHE a = sub(0, 4);
    BVSUBCACHE b = sub(1, 4);
    std::mt19937 rng(11);
    std::vector<uint64_t> order(3000);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i + 1;
    // Runs of rising ids broken at random places, then shuffled wholesale.
    std::shuffle(order.begin() + 1000, order.end(), rng);
    std::set<std::pair<int, uint64_t>> kept;
    for (size_t i = 0; i < order.size(); ++i) {
        const int d = static_cast<int>(order[i] % 3 == 0);
        put(d == 0 ? a : b, order[i], static_cast<int64_t>(order[i]));
        kept.emplace(d, order[i]);
    }
    // Every seventh entry is discarded, and those taken under a savepoint
    // are rolled back, in the middle of the lists and at their ends.
    for (uint64_t id = 7; id <= order.size(); id += 7) {
        const int d = static_cast<int>(id % 3 == 0);
        BVCACHE_ITEM_HANDLE h = nullptr;
        find(d == 0 ? a : b, id, true, &h);
        b_vcacheDiscard(h);
        kept.erase({d, id});
    }
    int mark = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &mark));
    for (uint64_t id : {0u, 5000u, 4999u}) put(a, id, 1);
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &mark));
    b_vcacheCheck(cache_);
    ASSERT_EQ(kept.size(), b_vcacheGetModifiedCount(cache_));

    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    std::vector<std::pair<int, uint64_t>> want(kept.begin(), kept.end());
    std::vector<std::pair<int, uint64_t>> got;
    for (const Commit &c : rec_.commits) got.emplace_back(c.userdata == &drawers_[0] ? 0 : 1, c.id);
    EXPECT_EQ(want, got);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
    b_vcacheCheck(cache_);
}

// The commit's sort of a list against the order the ids must come in: ids
// spread over few or many digits (high ones alike or not), lists in random
// order, nearly in order, in falling order, with one or two entries; both
// the merge of a few runs and the radix sort of many are reached.
TEST_F(ItemCache, CommitSortsListsOfAnyIdSpreadAndOrder) {
    struct Case {
        const char *name;
        uint64_t base;   // added to every id
        uint64_t stride; // between neighbouring ids
        size_t count;
        int order; // 0 random, 1 nearly rising, 2 falling, 3 one pair swapped
    };
    const Case cases[] = {
        {"random small ids", 1, 1, 2000, 0},
        {"random ids over six digits", 1, 0x10001, 1500, 0},
        {"random ids with equal high digits", uint64_t{0xAB} << 48, 3, 1500, 0},
        {"random ids up to the top bit", uint64_t{1} << 63, uint64_t{1} << 50, 800, 0},
        {"nearly rising", 1, 5, 2000, 1},
        {"one pair out of order, ids over many digits", 3, (uint64_t{1} << 30) + 1, 2000, 3},
        {"falling", 7, 1, 1000, 2},
        {"one entry", 42, 1, 1, 0},
        {"two falling", 9, 256, 2, 2},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        make(10000);
        BVSUBCACHE a = sub(0, 4);
        std::vector<uint64_t> ids(tc.count);
        for (size_t i = 0; i < tc.count; ++i) ids[i] = tc.base + i * tc.stride;
        std::mt19937 rng(static_cast<uint32_t>(tc.count));
        if (tc.order == 0) std::shuffle(ids.begin(), ids.end(), rng);
        if (tc.order == 1)
            for (size_t i = 0; i + 1 < ids.size(); i += 97) std::swap(ids[i], ids[i + 1]);
        if (tc.order == 2) std::reverse(ids.begin(), ids.end());
        if (tc.order == 3) std::swap(ids[ids.size() / 2], ids[ids.size() / 2 + 1]);
        for (uint64_t id : ids) put(a, id, 1);
        ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
        std::vector<uint64_t> got;
        for (const Commit &c : rec_.commits) got.push_back(c.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, got);
        b_vcacheCheck(cache_);
        rec_.commits.clear();
        ASSERT_EQ(sOKAY, b_vcacheDestroy(cache_));
        cache_ = nullptr;
    }
}

// A callback that takes an entry ahead of the walk's place in a list
// already sorted has it committed next, the walk starting over.
TEST_F(ItemCache, CommitRestartsAtAnEntryTheCallbackPutBehindIt) {
    make(100);
    BVSUBCACHE sc = sub(0);
    BVSUBCACHE later = sub(1, 0);
    for (uint64_t id = 10; id <= 40; id += 10) put(sc, id, 1);
    put(later, 5, 1);
    rec_.on_commit = [&](uint64_t id) {
        if (id == 20) put(sc, 15, 1);
        if (id == 30) put(later, 1, 1);
    };
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    std::vector<uint64_t> got;
    for (const Commit &c : rec_.commits) got.push_back(c.id);
    EXPECT_EQ((std::vector<uint64_t>{10, 20, 15, 30, 40, 1, 5}), got);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
}

// The cache reaches the drawer record only through its head: commit orders by
// the head's drawer type, sets the head's add_list and leaves the core's own
// fields after the head as they were. A subcache without a drawer record
// commits as drawer type 0.
TEST_F(ItemCache, CommitReadsAndWritesOnlyTheDrawerHead) {
    make(100);
    DrawerInfo guarded;
    std::memset(&guarded, 0xA5, sizeof guarded);
    guarded.head.drawerId = 7;
    guarded.head.drawerType = 2;
    guarded.head.add_list = KIV_FALSE;
    DrawerInfo expected;
    std::memcpy(&expected, &guarded, sizeof expected);
    expected.head.add_list = KIV_TRUE;

    BVSUBCACHE bare = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheAddSubcache(cache_, nullptr, &bare));
    BVSUBCACHE low = sub(0, 1);
    BVSUBCACHE sc = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheAddSubcache(cache_, &guarded, &sc));
    put(bare, 1, 1);
    put(low, 2, 2);
    put(sc, 3, 3);
    put(sc, 4, 4);
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));

    // Larger drawer types first; add_list is set before a drawer's first item
    // reaches the callback (which leaves it set here).
    const std::vector<Commit> want{{&guarded, 3, 3, KIV_TRUE},
                                   {&guarded, 4, 4, KIV_TRUE},
                                   {&drawers_[0], 2, 2, KIV_TRUE},
                                   {nullptr, 1, 1, KIV_FALSE}};
    EXPECT_EQ(want, rec_.commits);
    EXPECT_EQ(0, std::memcmp(&expected, &guarded, sizeof guarded));
}

TEST_F(ItemCache, CommitKeepsOnlyTheNewestVersionAndFreesTheMarks) {
    make(3);
    BVSUBCACHE sc = sub(0);
    int a = 0, b = 0;
    put(sc, 1, 1);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 11);
    put(sc, 2, 12);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    put(sc, 1, 21);
    put(sc, 3, 23);
    put(sc, 4, 24); // four entries in a cache of three
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    std::vector<std::pair<uint64_t, int64_t>> written;
    for (const Commit &c : rec_.commits) written.emplace_back(c.id, c.value);
    EXPECT_EQ((std::vector<std::pair<uint64_t, int64_t>>{{1, 21}, {2, 12}, {3, 23}, {4, 24}}), written);
    EXPECT_EQ(&cache_->default_mark, cache_->curr_mark);
    // Over capacity, the first committed entry was dropped at once.
    EXPECT_EQ(3u, cache_->num_entries);
    EXPECT_EQ((std::vector<uint64_t>{2, 3, 4}), ids(sc));
    EXPECT_EQ(3, rec_.live);
    EXPECT_EQ(1, versions(sc, 2));
}

// A held modified entry skipped by a commit keeps its newest changes under
// the default mark, so that nothing refers to the marks the commit frees.
TEST_F(ItemCache, CommitSkippingAHeldEntryMovesItsVersionsToTheDefaultMark) {
    make(100);
    BVSUBCACHE sc = sub(0);
    int a = 0, b = 0;
    put(sc, 1, 1);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 11);
    put(sc, 2, 12);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &b));
    BVCACHE_ITEM_HANDLE h = nullptr;
    Obj *newest = find(sc, 1, true, &h);
    newest->value = 21;
    ASSERT_EQ(3, versions(sc, 1));

    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    ASSERT_EQ(1u, rec_.commits.size());
    EXPECT_EQ(2u, rec_.commits[0].id);
    EXPECT_EQ(&cache_->default_mark, cache_->curr_mark);
    ASSERT_EQ(1, versions(sc, 1));
    EXPECT_EQ(h->curr_version->obj, newest);
    EXPECT_EQ(&cache_->default_mark, h->curr_version->mark);
    EXPECT_EQ(h->curr_version, cache_->default_mark.versions);
    EXPECT_EQ(nullptr, h->curr_version->next_in_mark);
    EXPECT_EQ(2, rec_.live);

    // New marks and a rollback work on the merged entry.
    ASSERT_EQ(sOKAY, b_vcacheWrite(h));
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 1, 31);
    ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, &a));
    EXPECT_EQ(21, peek(sc, 1));
    rec_.commits.clear();
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    ASSERT_EQ(1u, rec_.commits.size());
    EXPECT_EQ(21, rec_.commits[0].value);
}

// The owner may change the cache from its commit callback: a held entry
// before the current one given back is committed in the same call; one taken
// for writing is committed too.
TEST_F(ItemCache, CommitSeesChangesMadeByTheCallback) {
    make(100);
    BVSUBCACHE sc = sub(0);
    for (uint64_t id = 1; id <= 4; ++id) put(sc, id, static_cast<int64_t>(id));
    BVCACHE_ITEM_HANDLE h1 = nullptr;
    find(sc, 1, true, &h1);
    rec_.on_commit = [&](uint64_t id) {
        if (id == 2) {
            EXPECT_EQ(sOKAY, b_vcacheWrite(h1));
        }
        if (id == 3) put(sc, 9, 9);
    };
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    std::vector<uint64_t> order;
    for (const Commit &c : rec_.commits) order.push_back(c.id);
    EXPECT_EQ((std::vector<uint64_t>{2, 1, 3, 4, 9}), order);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
}

// ---- clearing, converting, destroying -------------------------------------

TEST_F(ItemCache, ClearSubcacheDropsOnlyItsEntries) {
    make(100);
    BVSUBCACHE sc = sub(0);
    BVSUBCACHE other = sub(1);
    int a = 0;
    for (uint64_t id = 1; id <= 4; ++id) add(sc, id);
    add(other, 1);
    put(other, 2, 2);
    put(sc, 5, 5);
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    put(sc, 5, 55);
    put(sc, 6, 6);
    ASSERT_EQ(3u, b_vcacheGetModifiedCount(cache_));
    rec_.destroyed.clear();
    ASSERT_EQ(sOKAY, b_vcacheClearSubcache(sc));
    EXPECT_EQ((std::vector<uint64_t>{}), ids(sc));
    EXPECT_EQ(2u, cache_->num_entries);
    EXPECT_EQ(1u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(2, rec_.live);
    EXPECT_EQ(7u, rec_.destroyed.size()); // 6 entries, one with two versions
    EXPECT_EQ(nullptr, cache_->curr_mark->versions);
    // The cache goes on working: the subcache refills, the other commits.
    add(sc, 3);
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
    ASSERT_EQ(1u, rec_.commits.size());
    EXPECT_EQ(&drawers_[1], rec_.commits[0].userdata);
}

// A subcache whose id index grew many times is emptied whole, clean,
// modified and versioned entries alike; the same ids then come back through
// a new index, and the other subcache's entries are still found.
TEST_F(ItemCache, ClearSubcacheOfManyEntriesRefillsThroughANewIndex) {
    make(10000);
    BVSUBCACHE sc = sub(0);
    BVSUBCACHE other = sub(1);
    for (uint64_t id = 1; id <= 3000; ++id) add(sc, id * 7);
    for (uint64_t id = 1; id <= 200; ++id) put(sc, 50000 + id, static_cast<int64_t>(id));
    int a = 0;
    ASSERT_EQ(sOKAY, b_vcacheSetMark(cache_, &a));
    for (uint64_t id = 1; id <= 50; ++id) put(sc, 50000 + id, -1); // a second version each
    for (uint64_t id = 1; id <= 40; ++id) add(other, id * 3);
    rec_.destroyed.clear();
    ASSERT_EQ(sOKAY, b_vcacheClearSubcache(sc));
    EXPECT_TRUE(ids(sc).empty());
    EXPECT_EQ(40u, cache_->num_entries);
    EXPECT_EQ(0u, b_vcacheGetModifiedCount(cache_));
    EXPECT_EQ(3250u, rec_.destroyed.size());
    EXPECT_EQ(nullptr, cache_->curr_mark->versions);
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    for (uint64_t id : {uint64_t{7}, uint64_t{21000}, uint64_t{50001}})
        EXPECT_EQ(sNOTFOUND, b_vcacheFindVersion(sc, id, KIV_FALSE, 0, nullptr, &obj, &h)) << id;
    for (uint64_t id = 1; id <= 500; ++id) add(sc, id * 7);
    EXPECT_EQ(540u, cache_->num_entries);
    for (uint64_t id = 1; id <= 500; ++id) {
        ASSERT_EQ(sOKAY, b_vcacheFindVersion(sc, id * 7, KIV_FALSE, 0, nullptr, &obj, &h)) << id;
        EXPECT_EQ(id * 7, static_cast<Obj *>(obj)->id);
        b_vcacheRelease(h);
    }
    EXPECT_EQ(sNOTFOUND, b_vcacheFindVersion(sc, 501 * 7, KIV_FALSE, 0, nullptr, &obj, &h));
    for (uint64_t id = 1; id <= 40; ++id) {
        ASSERT_EQ(sOKAY, b_vcacheFindVersion(other, id * 3, KIV_FALSE, 0, nullptr, &obj, &h)) << id;
        b_vcacheRelease(h);
    }
    ASSERT_EQ(sOKAY, b_vcacheReleaseMark(cache_, &a));
}

TEST_F(ItemCache, ConvertSubcacheStopsAtTheFirstFailure) {
    make(100);
    BVSUBCACHE sc = sub(0);
    BVSUBCACHE other = sub(1);
    for (uint64_t id : {4u, 2u, 8u, 6u}) add(sc, id);
    add(other, 1);
    g_converted.clear();
    g_fail_convert_id = UINT64_MAX;
    ASSERT_EQ(sOKAY, b_vcacheConvertSubcache(sc));
    EXPECT_EQ((std::vector<uint64_t>{2, 4, 6, 8}), g_converted);
    g_converted.clear();
    g_fail_convert_id = 4;
    EXPECT_EQ(eRANGE, b_vcacheConvertSubcache(sc));
    EXPECT_EQ((std::vector<uint64_t>{2, 4}), g_converted);
    g_fail_convert_id = UINT64_MAX;

    // Without a convert callback nothing happens.
    BVCACHE c = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheCreate(10, sizeof(Obj), cstr, dstr, nullptr, full, commit, &rec_, &c));
    BVSUBCACHE s = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheAddSubcache(c, &drawers_[2], &s));
    void *obj = nullptr;
    BVCACHE_ITEM_HANDLE h = nullptr;
    ASSERT_EQ(sOKAY, b_vcacheAdd(s, 1, KIV_FALSE, &obj, &h));
    b_vcacheRelease(h);
    g_converted.clear();
    EXPECT_EQ(sOKAY, b_vcacheConvertSubcache(s));
    EXPECT_TRUE(g_converted.empty());
    EXPECT_EQ(sOKAY, b_vcacheDestroy(c));
}

TEST_F(ItemCache, DestroyReleasesCleanObjectsOldestFirst) {
    make(100);
    BVSUBCACHE a = sub(0);
    BVSUBCACHE b = sub(1);
    add(a, 1);
    add(b, 2);
    put(a, 3, 3);
    add(b, 4);
    BVCACHE_ITEM_HANDLE h = nullptr;
    find(a, 1, false, &h); // now the newest
    b_vcacheRelease(h);
    ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_)); // 3 at the oldest end
    rec_.destroyed.clear();
    ASSERT_EQ(sOKAY, b_vcacheDestroy(cache_));
    cache_ = nullptr;
    EXPECT_EQ((std::vector<uint64_t>{3, 2, 4, 1}), rec_.destroyed);
    EXPECT_EQ(0, rec_.live);
}

// ---- running out of memory -----------------------------------------------

TEST(ItemCacheMemory, ExhaustedMemoryIsReportedAsENOMEMORY) {
    KIV_EXPECT_CHILD_OK([] {
        psp_term();
        ASSERT_EQ(sOKAY, psp_setMemLimit(nullptr, 16u << 20));
        ASSERT_EQ(sOKAY, psp_init());
        Recorder rec;
        BVCACHE cache = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheCreate(1u << 30, 200, cstr, dstr, nullptr, full, commit, &rec, &cache));
        DrawerInfo drawers[2]{};
        BVSUBCACHE first = nullptr;
        ASSERT_EQ(sOKAY, b_vcacheAddSubcache(cache, &drawers[0], &first));
        // Uses up the memory: big blocks first, then the first small block of
        // fresh tags, so that not even a new tag's first chunk fits.
        std::vector<PSP_MEMTAG> fillers;
        auto fill = [&] {
            PSP_MEMTAG big = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
            ASSERT_NE(nullptr, big);
            fillers.push_back(big);
            for (size_t size : {size_t{1} << 20, size_t{4096}, size_t{64}})
                while (psp_getMem(size, big, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__) != nullptr) {
                }
            for (;;) {
                PSP_MEMTAG t = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
                if (t == nullptr) break;
                fillers.push_back(t);
                if (psp_getMem(16, t, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__) == nullptr) break;
            }
        };
        auto unfill = [&] {
            for (PSP_MEMTAG t : fillers) psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
            fillers.clear();
        };
        fill();
        BVSUBCACHE sc = nullptr;
        EXPECT_EQ(eNOMEMORY, b_vcacheAddSubcache(cache, &drawers[1], &sc));
        EXPECT_EQ(nullptr, sc);
        EXPECT_EQ(first, cache->subcaches);
        unfill();

        // Adding until memory runs out: the failing add leaves nothing behind.
        ASSERT_EQ(sOKAY, b_vcacheAddSubcache(cache, &drawers[1], &sc));
        fill();
        uint32_t added = 0;
        KIV_RETCODE rc = sOKAY;
        for (uint64_t id = 0; rc == sOKAY && id < 1000000; ++id) {
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            rc = b_vcacheAdd(sc, id, KIV_FALSE, &obj, &h);
            if (rc == sOKAY) {
                static_cast<Obj *>(obj)->id = id;
                b_vcacheRelease(h);
                ++added;
            }
        }
        EXPECT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(added, cache->num_entries);
        EXPECT_EQ(static_cast<int>(added), rec.live);
        unfill();
        // With memory back, the cache goes on.
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        EXPECT_EQ(sOKAY, b_vcacheAdd(sc, 2000000, KIV_TRUE, &obj, &h));
        static_cast<Obj *>(obj)->id = 2000000;
        EXPECT_EQ(sOKAY, b_vcacheWrite(h));
        EXPECT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache));
        EXPECT_EQ(sOKAY, b_vcacheDestroy(cache));
        EXPECT_EQ(0, rec.live);
    });
}

// ---- eviction against a model -----------------------------------------------

// The plain reading of the cache's rules without marks: a recently-used list
// walked from its oldest end for every eviction.
class Model {
  public:
    struct Key {
        int sc;
        uint64_t id;
        auto operator<=>(const Key &) const = default;
    };
    struct Entry {
        int hold = 0;
        int modified = 0;
    };

    Model(uint32_t max, std::vector<uint32_t> types) : max_(max), types_(std::move(types)) {}

    bool has(Key k) const { return entries_.count(k) != 0; }
    const Entry &at(Key k) const { return entries_.at(k); }
    size_t size() const { return entries_.size(); }
    uint32_t modified() const { return nmod_; }
    uint32_t held() const {
        uint32_t n = 0;
        for (auto &[k, e] : entries_) n += e.hold > 0;
        return n;
    }
    const std::list<Key> &lru() const { return lru_; }

    void add(Key k, bool for_write) {
        if ((held() + nmod_) * 100u > max_ * 80u) ++full_calls;
        while (entries_.size() >= max_ && entries_.size() - nmod_ >= max_ / 2) {
            auto it = std::find_if(lru_.begin(), lru_.end(), [&](Key x) { return entries_[x].hold == 0; });
            if (it == lru_.end()) break;
            destroyed.push_back(*it);
            entries_.erase(*it);
            lru_.erase(it);
        }
        entries_[k] = Entry{1, 0};
        lru_.push_back(k);
        if (for_write) markModified(k);
    }
    void find(Key k, bool for_write) {
        Entry &e = entries_[k];
        if (for_write)
            markModified(k);
        else if (e.modified == 0) {
            lru_.remove(k);
            lru_.push_back(k);
        }
        ++e.hold;
    }
    void release(Key k) {
        Entry &e = entries_[k];
        if (--e.hold == 0 && e.modified == 1) drop(k);
    }
    void write(Key k) {
        Entry &e = entries_[k];
        if (e.modified == 1) e.modified = 2;
        --e.hold;
    }
    void discard(Key k) {
        Entry &e = entries_[k];
        if (--e.hold == 0 && e.modified > 0) drop(k);
    }
    void commit() {
        std::vector<Key> order;
        for (auto &[k, e] : entries_)
            if (e.modified > 0 && e.hold == 0) order.push_back(k);
        std::sort(order.begin(), order.end(), [&](Key a, Key b) {
            const uint32_t ta = types_[static_cast<size_t>(a.sc)], tb = types_[static_cast<size_t>(b.sc)];
            if (ta != tb) return ta > tb;
            return std::tie(a.sc, a.id) < std::tie(b.sc, b.id);
        });
        for (Key k : order) {
            committed.push_back(k);
            entries_[k].modified = 0;
            --nmod_;
            if (entries_.size() > max_) {
                destroyed.push_back(k);
                entries_.erase(k);
            } else {
                lru_.push_front(k);
            }
        }
    }

    std::vector<Key> destroyed;
    std::vector<Key> committed;
    int full_calls = 0;

  private:
    void markModified(Key k) {
        Entry &e = entries_[k];
        if (e.modified != 0) return;
        e.modified = 1;
        ++nmod_;
        lru_.remove(k);
    }
    void drop(Key k) {
        destroyed.push_back(k);
        entries_.erase(k);
        --nmod_;
    }

    uint32_t max_;
    std::vector<uint32_t> types_;
    std::map<Key, Entry> entries_;
    std::list<Key> lru_;
    uint32_t nmod_ = 0;
};

// The recently-used order as the cache keeps it: the list with the entries
// set aside and returned, by stamp. Checks where each kind of entry stands.
std::vector<VCACHE_ENTRY *> recentlyUsed(BVCACHE c) {
    std::vector<VCACHE_ENTRY *> all;
    uint64_t prev = 0;
    for (VCACHE_ENTRY *e = c->oldest; e != nullptr; e = e->newer) {
        EXPECT_EQ(uint32_t{VCACHE_PLACE_LIST}, e->lru_place);
        EXPECT_LT(prev, e->lru_stamp);
        EXPECT_EQ(0, e->modified);
        prev = e->lru_stamp;
        all.push_back(e);
    }
    for (VCACHE_ENTRY *e = c->aside; e != nullptr; e = e->newer) {
        EXPECT_EQ(uint32_t{VCACHE_PLACE_ASIDE}, e->lru_place);
        EXPECT_GT(e->hold_count, 0);
        all.push_back(e);
    }
    for (auto *e = static_cast<VCACHE_ENTRY *>(b_btFirst(c->btReturned)); e != nullptr;
         e = static_cast<VCACHE_ENTRY *>(b_btNext(c->btReturned))) {
        EXPECT_EQ(uint32_t{VCACHE_PLACE_RETURNED}, e->lru_place);
        EXPECT_EQ(0, e->hold_count);
        all.push_back(e);
    }
    std::sort(all.begin(), all.end(), [](auto *a, auto *b) { return a->lru_stamp < b->lru_stamp; });
    return all;
}

TEST_F(ItemCache, EvictionMatchesAWalkOfTheWholeList) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        rec_ = Recorder{};
        const uint32_t max = seed % 2 ? 16 : 40;
        make(max);
        BVSUBCACHE scs[2] = {sub(0, 4), sub(1, 0)};
        Model model(max, {4, 0});
        std::map<VCACHE_ENTRY *, Model::Key> keyOf;
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        std::vector<std::pair<BVCACHE_ITEM_HANDLE, Model::Key>> holds;
        const uint32_t max_holds = seed <= 3 ? max / 2 + 4 : max / 4 + 2;
        bool saw_aside = false, saw_returned = false;

        for (int step = 0; step < 6000; ++step) {
            const uint32_t op = pick(100);
            Model::Key k{static_cast<int>(pick(2)), pick(3 * max)};
            if (op < 45 && holds.size() < max_holds) {
                const bool for_write = pick(4) == 0;
                void *obj = nullptr;
                BVCACHE_ITEM_HANDLE h = nullptr;
                if (model.has(k)) {
                    ASSERT_EQ(sOKAY, b_vcacheFindOr(scs[k.sc], k.id, KIV_FORWARD, for_write, &obj, &h));
                    ASSERT_EQ(k.id, h->id);
                    model.find(k, for_write);
                } else {
                    ASSERT_EQ(sOKAY, b_vcacheAdd(scs[k.sc], k.id, for_write, &obj, &h));
                    static_cast<Obj *>(obj)->id = k.id * 2 + static_cast<uint64_t>(k.sc);
                    model.add(k, for_write);
                }
                holds.emplace_back(h, k);
            } else if (op < 95 && !holds.empty()) {
                const uint32_t i = pick(static_cast<uint32_t>(holds.size()));
                // Mostly the newest holds: a few stay long.
                const uint32_t at = pick(3) != 0 ? static_cast<uint32_t>(holds.size()) - 1 : i;
                auto [h, hk] = holds[at];
                holds.erase(holds.begin() + at);
                const uint32_t how = pick(10);
                if (how < 5) {
                    b_vcacheRelease(h);
                    model.release(hk);
                } else if (how < 9) {
                    ASSERT_EQ(sOKAY, b_vcacheWrite(h));
                    model.write(hk);
                } else {
                    b_vcacheDiscard(h);
                    model.discard(hk);
                }
            } else if (op >= 95) {
                ASSERT_EQ(sOKAY, b_vcacheCommit(BVCACHE_FORWARD, cache_));
                model.commit();
            }
            ASSERT_EQ(model.size(), cache_->num_entries) << step;
            ASSERT_EQ(model.modified(), cache_->num_modified) << step;
            ASSERT_EQ(model.held(), cache_->num_held) << step;
            ASSERT_EQ(model.full_calls, static_cast<int>(rec_.full_calls.size())) << step;
            // Same entries destroyed, in the same order.
            ASSERT_EQ(model.destroyed.size(), rec_.destroyed.size()) << step;
            for (size_t i = 0; i < model.destroyed.size(); ++i)
                ASSERT_EQ(model.destroyed[i].id * 2 + static_cast<uint64_t>(model.destroyed[i].sc), rec_.destroyed[i])
                    << step;
            ASSERT_EQ(model.committed.size(), rec_.commits.size()) << step;
            saw_aside |= cache_->aside != nullptr;
            saw_returned |= b_btCount(cache_->btReturned) > 0;
            // Same recently-used order.
            const std::vector<VCACHE_ENTRY *> order = recentlyUsed(cache_);
            ASSERT_EQ(model.lru().size(), order.size()) << step;
            auto it = model.lru().begin();
            for (VCACHE_ENTRY *e : order) {
                ASSERT_EQ(it->id, e->id) << step;
                ASSERT_EQ(&drawers_[it->sc], e->subcache->userdata) << step;
                ++it;
            }
        }
        // The run went through the places held entries are moved to.
        EXPECT_TRUE(saw_aside);
        EXPECT_TRUE(saw_returned);
        for (auto &[h, hk] : holds) b_vcacheDiscard(h);
        ASSERT_EQ(sOKAY, b_vcacheRollback(cache_, nullptr));
        ASSERT_EQ(sOKAY, b_vcacheDestroy(cache_));
        cache_ = nullptr;
        EXPECT_EQ(0, rec_.live);
    }
}

} // namespace
