// paged_sort.cpp - the paged record sort (B_SORTCB) against std::sort of the
// same records in memory: 100,000 records of 16 bytes (a UINT64 key and a
// carried payload) in random order, sorted and read back.
//
// The paged sort runs twice: with caches large enough for every page (no
// file is written) and with 64 pages per cache, so that pages go to the
// temporary files and back. Each paged run reports the counter
// x_std_sort: its time per sort over that of std::sort, measured once in
// the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "psp.h"
#include "sort.h"

namespace {

constexpr size_t kRecords = 100000;

struct Rec {
    uint64_t key;
    uint64_t payload;
};

const std::vector<Rec> &records() {
    static const std::vector<Rec> r = [] {
        std::mt19937_64 rng(42);
        std::vector<Rec> v(kRecords);
        for (size_t i = 0; i < v.size(); ++i) v[i] = Rec{rng(), i};
        return v;
    }();
    return r;
}

uint64_t checksum(const std::vector<Rec> &v) {
    uint64_t sum = 0;
    for (size_t i = 0; i < v.size(); ++i) sum += v[i].payload * (i + 1);
    return sum;
}

void sortInMemory(std::vector<Rec> &v) {
    std::sort(v.begin(), v.end(), [](const Rec &a, const Rec &b) { return a.key < b.key; });
}

// Seconds per std::sort of the records, the best of five.
double stdSortSeconds() {
    static const double best = [] {
        double b = 1e9;
        for (int i = 0; i < 5; ++i) {
            std::vector<Rec> v = records();
            const auto t0 = std::chrono::steady_clock::now();
            sortInMemory(v);
            const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            benchmark::DoNotOptimize(v.data());
            b = std::min(b, d.count());
        }
        return b;
    }();
    return best;
}

void BM_StdSort(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Rec> v = records();
        state.ResumeTiming();
        sortInMemory(v);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

// Store, complete and read back every record; arg 0 is the pages per cache.
void BM_PagedSort(benchmark::State &state) {
    uint32_t fileNo = 0;
    const B_SORTATTR attrs[] = {{nullptr, nullptr, &fileNo}};
    B_SORTCB sort = nullptr;
    benchCheck(b_sortOpen(attrs, static_cast<uint32_t>(state.range(0)), nullptr, &sort), "b_sortOpen");
    SORTDESCR fields[2] = {};
    fields[0].type = SORT_TYPE_UINT64;
    fields[0].len = 8;
    fields[0].keyno = 1;
    fields[1].type = SORT_TYPE_UINT64;
    fields[1].offset = 8;
    fields[1].len = 8;
    std::vector<Rec> out(kRecords);
    const uint64_t want = [] {
        std::vector<Rec> v = records();
        sortInMemory(v);
        return checksum(v);
    }();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchCheck(b_sortStart(sort, 2, fields), "b_sortStart");
        for (const Rec &r : records()) benchCheck(b_sortStore(&r, sort), "b_sortStore");
        benchCheck(b_sortComplete(sort), "b_sortComplete");
        uint32_t got = 0;
        benchCheck(b_sortRead(static_cast<uint32_t>(kRecords), out.data(), &got, sort), "b_sortRead");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        // Keys are distinct, so the order is unique: the payloads must
        // come back exactly as std::sort orders them.
        if (got != kRecords || checksum(out) != want) benchCheck(eINVFCNARG, "paged sort result");
        state.ResumeTiming();
    }
    b_sortClose(sort);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRecords));
    state.counters["x_std_sort"] = seconds / static_cast<double>(state.iterations()) / stdSortSeconds();
}
// 100,000 records take 393 record pages and 196 index pages.
BENCHMARK(BM_PagedSort)->Arg(1000)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace

KIV_BENCH_MAIN()
