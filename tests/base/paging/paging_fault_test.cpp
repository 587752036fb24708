// paging_fault_test.cpp - the page cache, the spilling B-tree and the paged
// sort driven through every allocation of an operation that promises that a
// failure leaves things as they were (tests/support/fault_loop.h holds the
// loop). The page cache and the sort, which allocate from a caller's tag,
// also run with an unwind target on that tag, so that a failure arrives as
// an unwind instead of a code.
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "base/paging/cbtree.h"
#include "fault_loop.h"
#include "kivtest.h"
#include "base/paging/page_cache.h"
#include "psp/psp.h"
#include "base/paging/sort.h"
#include "spill_dir.h"

namespace {

using kivtest::FaultCase;
using kivtest::FaultSubject;

struct OwnedTag {
    PSP_MEMTAG tag;
    explicit OwnedTag(PSP_UNWIND_TARGET *target)
        : tag(psp_createTagEx(target, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__)) {
        EXPECT_NE(nullptr, tag);
    }
    ~OwnedTag() { psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__); }
    OwnedTag(const OwnedTag &) = delete;
    OwnedTag &operator=(const OwnedTag &) = delete;
};

// ---- page cache ----------------------------------------------------------------

// A cache of at most `max` blocks on a caller's tag, holding blocks 1 to
// `filled`; the loader allocates each block from the same tag, so that its
// failures (and unwinds) come from inside the get.
struct CacheFixture {
    OwnedTag owned;
    BCACHE cache = nullptr;

    static KIV_RETCODE load(BCACHE_ID id, void **data, void *ctx) {
        auto *f = static_cast<CacheFixture *>(ctx);
        auto *b = static_cast<BCACHE_ID *>(
            psp_getMem(sizeof(BCACHE_ID), f->owned.tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        if (b == nullptr) return eNOMEMORY;
        *b = id;
        *data = b;
        return sOKAY;
    }
    static KIV_RETCODE zap(BCACHE_ID, void *data, KIV_BOOL_T free, void *ctx) {
        if (free) psp_freeMem(data, static_cast<CacheFixture *>(ctx)->owned.tag, __FILE__, __LINE__);
        return sOKAY;
    }
    CacheFixture(PSP_UNWIND_TARGET *target, uint32_t max, BCACHE_ID filled) : owned(target) {
        EXPECT_EQ(sOKAY, b_cacheCreate(max, load, zap, owned.tag, KIV_FALSE, this, &cache));
        for (BCACHE_ID id = 1; id <= filled; ++id) EXPECT_EQ(sOKAY, get(id));
    }
    ~CacheFixture() { b_cacheDestroy(KIV_TRUE, cache); }
    KIV_RETCODE get(BCACHE_ID id) {
        void *data = nullptr;
        BCACHE_HANDLE h = nullptr;
        KIV_TRY(b_cacheGetEntry(id, &data, &h, cache));
        if (*static_cast<BCACHE_ID *>(data) != id) return eDBCORRUPTED;
        b_cacheReleaseEntry(h, KIV_FALSE, cache);
        return sOKAY;
    }
    std::string dump() const {
        b_cacheCheck(cache);
        std::string s = "entries " + std::to_string(cache->numentries) + ":";
        for (const CACHE_ENTRY *e = cache->lru; e != nullptr; e = e->next_lru)
            s += " " + std::to_string(*static_cast<BCACHE_ID *>(e->data));
        return s;
    }
};

FaultCase cacheGet(const char *name, uint32_t max, BCACHE_ID filled, bool retryRecovers) {
    FaultCase c;
    c.name = name;
    c.unwindVariant = true;
    c.retryRecovers = retryRecovers;
    c.make = [max, filled](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<CacheFixture>(target, max, filled);
        return FaultSubject{[f] { return f->get(9); }, [f] { return f->dump(); }, {f->owned.tag}, f};
    };
    return c;
}

// ---- spilling B-tree -----------------------------------------------------------

struct TreeFixture {
    std::set<uint64_t *> live;
    B_CBT tree = nullptr;
    uint64_t *pending = nullptr;

    static KIV_COMPARE compare(void *, const void *a, const void *b) {
        const uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
        return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
    }
    static KIV_RETCODE load(void *ctx, const void *bytes, uint32_t, void **item) {
        auto *f = static_cast<TreeFixture *>(ctx);
        uint64_t v;
        memcpy(&v, bytes, sizeof v);
        *item = f->make(v);
        return sOKAY;
    }
    static void zap(void *ctx, void *bytes, uint32_t, void *item) {
        auto *f = static_cast<TreeFixture *>(ctx);
        if (bytes != nullptr) memcpy(bytes, item, sizeof(uint64_t));
        f->live.erase(static_cast<uint64_t *>(item));
        delete static_cast<uint64_t *>(item);
    }
    uint64_t *make(uint64_t v) {
        auto *p = new uint64_t(v);
        live.insert(p);
        return p;
    }
    // 30 items added in ascending order to a tree of order 3 whose nodes all
    // stay in memory: every node on the right edge is full, so the new
    // largest item splits each of them, the root too.
    TreeFixture() {
        tree = B_CBT_CREATE("fault tree", this, compare, load, zap, 1000, 3, sizeof(uint64_t));
        EXPECT_NE(nullptr, tree);
        for (uint64_t k = 1; k <= 30; ++k) EXPECT_EQ(sOKAY, b_cbtAdd(tree, make(k * 10)));
        pending = make(100000);
    }
    ~TreeFixture() {
        b_cbtDestroy(tree);
        for (uint64_t *p : live) delete p; // the item of an add that failed
    }
    std::string dump() const {
        EXPECT_EQ(sOKAY, b_cbtCheck(tree));
        std::string s = "count " + std::to_string(b_cbtCount(tree)) + ":";
        for (void *p = b_cbtFirst(tree); p != nullptr; p = b_cbtNext(tree))
            s += " " + std::to_string(*static_cast<uint64_t *>(p));
        return s;
    }
};

FaultCase treeAdd() {
    FaultCase c;
    c.name = "SpillingTreeAdd";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<TreeFixture>();
        return FaultSubject{
            [f] { return b_cbtAdd(f->tree, f->pending); }, [f] { return f->dump(); }, {f->tree->tag}, f};
    };
    return c;
}

FaultCase treeCreate() {
    FaultCase c;
    c.name = "SpillingTreeCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto holder = std::make_shared<B_CBT>(nullptr);
        auto keep = std::shared_ptr<void>(nullptr, [holder](void *) { b_cbtDestroy(*holder); });
        return FaultSubject{[holder] {
                                *holder = B_CBT_CREATE("t", nullptr, TreeFixture::compare, TreeFixture::load,
                                                       TreeFixture::zap, 4, 5, 8);
                                return *holder != nullptr ? sOKAY : eNOMEMORY;
                            },
                            [holder] { return std::string(*holder != nullptr ? "made" : "none"); },
                            {},
                            keep};
    };
    return c;
}

// ---- paged sort ------------------------------------------------------------------

struct SortFixture {
    OwnedTag owned;
    uint32_t fileNo = 0;
    B_SORTATTR attrs[1] = {{nullptr, nullptr, &fileNo}};
    B_SORTCB sort = nullptr;
    explicit SortFixture(PSP_UNWIND_TARGET *target) : owned(target) {}
    ~SortFixture() { b_sortClose(sort); }
};

FaultCase sortOpen() {
    FaultCase c;
    c.name = "SortOpen";
    c.unwindVariant = true;
    c.make = [](PSP_UNWIND_TARGET *target) {
        auto f = std::make_shared<SortFixture>(target);
        return FaultSubject{[f] { return b_sortOpen(f->attrs, 4, f->owned.tag, &f->sort); },
                            [f] { return std::string(f->sort != nullptr ? "open" : "none"); },
                            {f->owned.tag},
                            f};
    };
    return c;
}

std::vector<FaultCase> pagingCases() {
    return {cacheGet("PageCacheGet", 4, 2, false), cacheGet("PageCacheGetEvicting", 2, 2, true), treeAdd(),
            treeCreate(), sortOpen()};
}

class PagingFaultInjection : public ::testing::TestWithParam<FaultCase> {
  protected:
    paging::SpillDir spill_;
};

TEST_P(PagingFaultInjection, FailureLeavesThingsAsTheyWere) {
    kivtest::runFaultLoop(GetParam());
    EXPECT_TRUE(spill_.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PagingFaultInjection, ::testing::ValuesIn(pagingCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &p) { return p.param.name; });

} // namespace
