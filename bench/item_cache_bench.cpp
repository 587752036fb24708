// item_cache_bench.cpp - the versioned item cache at the core's default capacity of
// 20,000 entries, spread over four drawers, with 0%, 50% and 90% of them
// modified: adding new entries (evicting old clean ones while at least half
// the cache is clean), finding cached entries, and committing the modified
// ones. A std::map from id to object stands beside the finds as the peer of
// a plain lookup, and one run adds while a quarter of the cache is held, to
// show that held entries do not slow eviction down.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "base/containers/item_cache.h"
#include "psp/psp.h"

namespace {

constexpr uint32_t kCapacity = 20000;
constexpr uint32_t kDrawers = 4;
constexpr uint32_t kAdds = 5000;
constexpr size_t kObjSize = 64;
// Runs that fill a fresh cache (untimed) before each timed part: a fixed
// count, since the timed part of an empty commit is too short to size a run.
constexpr int kSetupRuns = 40;

KIV_RETCODE cstr(void *obj, const void *src, void *) {
    if (src != nullptr) memcpy(obj, src, kObjSize);
    return sOKAY;
}
void dstr(void *, void *) {}
KIV_RETCODE full(uint32_t, void *) { return sOKAY; }
KIV_RETCODE commit(void *, uint64_t id, void *obj, void *) {
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(obj);
    return sOKAY;
}

// The core's drawer record: the cache's head first, then the core's fields.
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

// A cache filled to capacity: entry i lives in drawer i % kDrawers with id
// i / kDrawers; the first pct% of the entries added are modified.
struct Filled {
    BVCACHE cache = nullptr;
    BVSUBCACHE subs[kDrawers] = {};
    DrawerInfo drawers[kDrawers] = {};
    std::vector<BVCACHE_ITEM_HANDLE> held;

    Filled(int pct, uint32_t hold = 0) {
        benchCheck(b_vcacheCreate(kCapacity, kObjSize, cstr, dstr, nullptr, full, commit, nullptr, &cache),
                   "b_vcacheCreate");
        const uint32_t types[kDrawers] = {4, 4, 0, 3};
        for (uint32_t d = 0; d < kDrawers; ++d) {
            drawers[d].head.drawerId = d;
            drawers[d].head.drawerType = types[d];
            benchCheck(b_vcacheAddSubcache(cache, &drawers[d], &subs[d]), "b_vcacheAddSubcache");
        }
        const uint32_t modified = kCapacity / 100 * static_cast<uint32_t>(pct);
        std::vector<uint32_t> order(kCapacity);
        for (uint32_t i = 0; i < kCapacity; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
        for (uint32_t n = 0; n < kCapacity; ++n) {
            const uint32_t i = order[n];
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            const bool write = n < modified;
            benchCheck(b_vcacheAdd(subs[i % kDrawers], i / kDrawers, write ? KIV_TRUE : KIV_FALSE, &obj, &h),
                       "b_vcacheAdd");
            memset(obj, 0, kObjSize);
            if (n < hold)
                held.push_back(h);
            else if (write)
                benchCheck(b_vcacheWrite(h), "b_vcacheWrite");
            else
                b_vcacheRelease(h);
        }
    }
    ~Filled() {
        for (BVCACHE_ITEM_HANDLE h : held) b_vcacheRelease(h);
        benchCheck(b_vcacheRollback(cache, nullptr), "b_vcacheRollback");
        benchCheck(b_vcacheDestroy(cache), "b_vcacheDestroy");
    }
};

void addNew(Filled &f, uint64_t first) {
    for (uint32_t n = 0; n < kAdds; ++n) {
        void *obj = nullptr;
        BVCACHE_ITEM_HANDLE h = nullptr;
        benchCheck(b_vcacheAdd(f.subs[n % kDrawers], first + n, KIV_FALSE, &obj, &h), "b_vcacheAdd");
        b_vcacheRelease(h);
    }
}

void BM_Add(benchmark::State &state) {
    const int pct = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto *f = new Filled(pct);
        state.ResumeTiming();
        addNew(*f, kCapacity);
        state.PauseTiming();
        delete f;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAdds));
}
BENCHMARK(BM_Add)->Arg(0)->Arg(50)->Arg(90)->Iterations(kSetupRuns)->Unit(benchmark::kMicrosecond);

// A quarter of the cache held, at the oldest end of the recently-used order.
void BM_AddWithHeld(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto *f = new Filled(0, kCapacity / 4);
        state.ResumeTiming();
        addNew(*f, kCapacity);
        state.PauseTiming();
        delete f;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAdds));
}
BENCHMARK(BM_AddWithHeld)->Iterations(kSetupRuns)->Unit(benchmark::kMicrosecond);

std::vector<uint32_t> lookups() {
    std::vector<uint32_t> v(kCapacity);
    std::mt19937 rng(2);
    for (uint32_t &x : v) x = static_cast<uint32_t>(rng() % kCapacity);
    return v;
}

void BM_Find(benchmark::State &state) {
    Filled f(static_cast<int>(state.range(0)));
    const std::vector<uint32_t> ids = lookups();
    for (auto _ : state) {
        for (uint32_t i : ids) {
            void *obj = nullptr;
            BVCACHE_ITEM_HANDLE h = nullptr;
            if (b_vcacheFindOr(f.subs[i % kDrawers], i / kDrawers, KIV_FORWARD, KIV_FALSE, &obj, &h) != sOKAY)
                state.SkipWithError("find failed");
            benchmark::DoNotOptimize(obj);
            b_vcacheRelease(h);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_Find)->Arg(0)->Arg(50)->Arg(90)->Unit(benchmark::kMicrosecond);

void BM_StdMapFind(benchmark::State &state) {
    std::map<uint64_t, void *> m[kDrawers];
    std::vector<std::vector<uint8_t>> objs(kCapacity, std::vector<uint8_t>(kObjSize));
    for (uint32_t i = 0; i < kCapacity; ++i) m[i % kDrawers][i / kDrawers] = objs[i].data();
    const std::vector<uint32_t> ids = lookups();
    for (auto _ : state) {
        for (uint32_t i : ids) benchmark::DoNotOptimize(m[i % kDrawers].find(i / kDrawers)->second);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_StdMapFind)->Unit(benchmark::kMicrosecond);

void BM_Commit(benchmark::State &state) {
    const int pct = static_cast<int>(state.range(0));
    uint32_t committed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *f = new Filled(pct);
        committed = b_vcacheGetModifiedCount(f->cache);
        state.ResumeTiming();
        if (b_vcacheCommit(BVCACHE_FORWARD, f->cache) != sOKAY) state.SkipWithError("commit failed");
        state.PauseTiming();
        delete f;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(committed));
}
BENCHMARK(BM_Commit)->Arg(0)->Arg(50)->Arg(90)->Iterations(kSetupRuns)->Unit(benchmark::kMicrosecond);

} // namespace

KIV_BENCH_MAIN()
