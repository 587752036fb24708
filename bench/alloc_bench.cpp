// alloc_bench.cpp - memory tags against malloc/free: small-block churn on one tag,
// and releasing many blocks at once by freeing the tag instead of one free
// per block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "psp/memory/allocator.h"
#include "bench_main.h"
#include "psp/psp.h"

namespace {

// A batch is shorter than the 240-step cycle of sizeAt, so its 64 sizes are all different: i = 0
// gives 16, i = 1 gives 53, i = 7 wraps to 35.
constexpr size_t kBatch = 64;
// Covers the size cycle 41 times (9840 blocks) plus 160 more, so sizes from 16 to 255 all occur.
constexpr size_t kMany = 10000;

// Request sizes cycling through the small classes.
inline size_t sizeAt(size_t i) { return 16 + (i * 37) % 240; }

PSP_MEMTAG pooledTag() {
    // The switch is global and is not put back, so it stays false for whatever runs later in the
    // process.
    psp_tagMallocDefault.store(false);
    return psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
}

void BM_TagSmallChurn(benchmark::State &state) {
    PSP_MEMTAG tag = pooledTag();
    void *blocks[kBatch];
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i)
            blocks[i] = psp_getMem(sizeAt(i), tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
        benchmark::DoNotOptimize(blocks);
        for (size_t i = 0; i < kBatch; ++i) psp_freeMem(blocks[i], tag, __FILE__, __LINE__);
    }
    // One item is an allocation together with its free.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBatch));
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}
BENCHMARK(BM_TagSmallChurn);

void BM_MallocSmallChurn(benchmark::State &state) {
    void *blocks[kBatch];
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) blocks[i] = malloc(sizeAt(i));
        // Makes the pointers count as used; otherwise the compiler may drop matching malloc and
        // free pairs altogether.
        benchmark::DoNotOptimize(blocks);
        for (size_t i = 0; i < kBatch; ++i) free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBatch));
}
BENCHMARK(BM_MallocSmallChurn);

// Allocate many blocks, then release them all: one free-all of the tag.
void BM_TagAllocManyFreeTag(benchmark::State &state) {
    PSP_MEMTAG tag = pooledTag();
    for (auto _ : state) {
        for (size_t i = 0; i < kMany; ++i)
            benchmark::DoNotOptimize(psp_getMem(sizeAt(i), tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        // KIV_FALSE because the next iteration allocates from the same tag again; KIV_TRUE is
        // passed only after the loop, at the tag's last use.
        psp_freeTagMem(tag, KIV_FALSE, __FILE__, __LINE__);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMany));
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}
BENCHMARK(BM_TagAllocManyFreeTag);

void BM_MallocAllocManyFreeEach(benchmark::State &state) {
    // Freeing one by one needs every pointer kept, which the tag variant does not; the vector is
    // sized once, outside the timed loop.
    std::vector<void *> blocks(kMany);
    for (auto _ : state) {
        for (size_t i = 0; i < kMany; ++i) blocks[i] = malloc(sizeAt(i));
        benchmark::DoNotOptimize(blocks.data());
        for (size_t i = 0; i < kMany; ++i) free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMany));
}
BENCHMARK(BM_MallocAllocManyFreeEach);

// The release step alone: one psp_freeTagMem against kMany frees.
void BM_TagFreeWholeTag(benchmark::State &state) {
    PSP_MEMTAG tag = pooledTag();
    for (auto _ : state) {
        // Filling the tag is left out of the time, so an iteration measures the release of all
        // kMany blocks: 50,000 ns would be 5 ns a block.
        state.PauseTiming();
        for (size_t i = 0; i < kMany; ++i)
            benchmark::DoNotOptimize(psp_getMem(sizeAt(i), tag, PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__));
        state.ResumeTiming();
        psp_freeTagMem(tag, KIV_FALSE, __FILE__, __LINE__);
    }
    psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
}
BENCHMARK(BM_TagFreeWholeTag);

void BM_MallocFreeEach(benchmark::State &state) {
    std::vector<void *> blocks(kMany);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < kMany; ++i) blocks[i] = malloc(sizeAt(i));
        benchmark::DoNotOptimize(blocks.data());
        state.ResumeTiming();
        // Blocks go back in the order they were allocated, not in reverse.
        for (size_t i = 0; i < kMany; ++i) free(blocks[i]);
    }
}
BENCHMARK(BM_MallocFreeEach);

} // namespace

KIV_BENCH_MAIN()
