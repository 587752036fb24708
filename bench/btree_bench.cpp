// btree_bench.cpp - B_BT against std::map: inserting, finding and deleting a
// million items in random order. The B-tree orders caller pointers through
// a compare callback; std::map compares its keys inline, so the peer holds
// the same keys and a pointer to each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "base/containers/btree.h"
#include "psp/psp.h"

namespace {

// Each operation is timed as a pair of benchmarks, one per container, both fed from a single
// process-wide key set. That set supplies pointers in two shuffles: the fill helpers load a
// container in the first, and the find and delete loops walk the second. Insert times the fill
// itself, find fills once ahead of its loop, and delete refills with the clock paused because each
// pass empties the container.
constexpr size_t kItems = 1000000;

KIV_COMPARE cmpU64(const void *a, const void *b, void *) {
    const uint64_t x = *static_cast<const uint64_t *>(a);
    const uint64_t y = *static_cast<const uint64_t *>(b);
    // Compares instead of subtracting: an unsigned 64-bit difference wraps, so 1 - 2 would come
    // out as a huge positive value.
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

// Distinct keys in random order, and a second random order for lookups.
struct Keys {
    // The two order vectors hold addresses of these elements, so this vector must not grow, shrink
    // or be re-sorted once they are filled.
    std::vector<uint64_t> keys;
    std::vector<uint64_t *> insertOrder;
    std::vector<uint64_t *> lookupOrder;
    Keys() : keys(kItems) {
        std::mt19937_64 rng(42);
        for (auto &k : keys) k = rng();
        // unique drops only adjacent duplicates, hence the sort first. Both steps move values
        // between elements, so addresses are taken only afterwards.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (auto &k : keys) insertOrder.push_back(&k);
        std::shuffle(insertOrder.begin(), insertOrder.end(), rng);
        // Shuffling a copy of the same pointers means every lookup or delete names a key that was
        // inserted.
        lookupOrder = insertOrder;
        std::shuffle(lookupOrder.begin(), lookupOrder.end(), rng);
    }
};

const Keys &keys() {
    static const Keys k;
    return k;
}

B_BT filledTree() {
    B_BT t = nullptr;
    if (b_btCreateEx("bench", cmpU64, 32, 0, nullptr, &t, __FILE__, __LINE__) != sOKAY) return nullptr;
    for (uint64_t *p : keys().insertOrder) benchCheck(b_btAdd(t, p), "b_btAdd");
    return t;
}

std::map<uint64_t, uint64_t *> filledMap() {
    std::map<uint64_t, uint64_t *> m;
    for (uint64_t *p : keys().insertOrder) m.emplace(*p, p);
    return m;
}

void BM_BTreeInsert(benchmark::State &state) {
    for (auto _ : state) {
        B_BT t = filledTree();
        benchmark::DoNotOptimize(t);
        state.PauseTiming();
        b_btDestroy(t);
        state.ResumeTiming();
    }
    // Counts the keys left after duplicates are dropped, which may be fewer than kItems.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().keys.size()));
}
BENCHMARK(BM_BTreeInsert)->Unit(benchmark::kMillisecond);

void BM_StdMapInsert(benchmark::State &state) {
    for (auto _ : state) {
        // Held on the heap so that the delete falls inside the pause; a local map would be
        // destroyed at the end of the body, after timing resumes.
        auto *m = new std::map<uint64_t, uint64_t *>(filledMap());
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().keys.size()));
}
BENCHMARK(BM_StdMapInsert)->Unit(benchmark::kMillisecond);

void BM_BTreeFind(benchmark::State &state) {
    B_BT t = filledTree();
    for (auto _ : state) {
        for (uint64_t *p : keys().lookupOrder) benchmark::DoNotOptimize(b_btFind(t, p));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().keys.size()));
    b_btDestroy(t);
}
BENCHMARK(BM_BTreeFind)->Unit(benchmark::kMillisecond);

void BM_StdMapFind(benchmark::State &state) {
    const auto m = filledMap();
    for (auto _ : state) {
        for (uint64_t *p : keys().lookupOrder) benchmark::DoNotOptimize(m.find(*p));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().keys.size()));
}
BENCHMARK(BM_StdMapFind)->Unit(benchmark::kMillisecond);

void BM_BTreeDelete(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        B_BT t = filledTree();
        state.ResumeTiming();
        for (uint64_t *p : keys().lookupOrder) benchmark::DoNotOptimize(b_btDelete(t, p));
        state.PauseTiming();
        b_btDestroy(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().keys.size()));
}
BENCHMARK(BM_BTreeDelete)->Unit(benchmark::kMillisecond);

void BM_StdMapDelete(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // This local is destroyed with the clock running, but the erase loop has emptied it by
        // then, so no nodes remain to be freed.
        auto m = filledMap();
        state.ResumeTiming();
        for (uint64_t *p : keys().lookupOrder) m.erase(*p);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().keys.size()));
}
BENCHMARK(BM_StdMapDelete)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN()
