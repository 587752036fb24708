// large_block.cpp - the process-wide large-block allocator, its chunk source
// and the memory limit.
//
// Every chunk of the block, list and stack allocators is a large block:
// LargeBlock, one list allocator for the whole process, carves them from
// chunks of at least 4 MiB that psp_malloc takes from the system (or, once,
// from a caller-supplied area). psp_mem_stats counts the bytes handed out as
// large blocks; a memory limit refuses requests that would take it past the
// limit and chunk requests that would take chunk plus usage past it (a block
// refused a chunk of the standard size so gets one of its own size, which
// the limit may still allow).
//
// A direct request for a large block or a chunk is an allocation that fault
// injection can fail; one made by a tag's allocator belongs to the tag
// request that needed it (fault_inject.h).
//
// LargeBlock takes its chunks through keepChunk/takeChunk: empty chunks stay
// for the next chunk requests (up to a count and a total), so a database
// closed and opened again, loaded from its twin, or a large transaction or
// sort run again, reuses memory already faulted in instead of asking the
// system for fresh pages each time a chunk empties. A request takes the
// smallest kept chunk that holds it, whether of the standard size or one
// made for a single large block. A chunk of the standard size that does come
// from the system is faulted in with one call.
//
// Lock order: a tag's mutex, then largeBlockSem. Nothing here takes a tag
// mutex.
#include <sys/mman.h>

#include <cstdlib>

#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "psp/psp_internal.h"
#include "psp/psp_sysinfo.h"

namespace {

// 16 bytes in front of every chunk from psp_malloc: its size, so psp_free
// can uncharge the caller's accounting.
struct MALLOC_HDR {
    uint64_t size;
    uint64_t pad_;
};
static_assert(sizeof(MALLOC_HDR) == 16);

constexpr uint64_t kLargeHdr = sizeof(LARGE_BLOCK_HDR);

// The caller-supplied area, and whether its one chunk is handed out.
std::atomic<char *> psp_membuffer{nullptr};
std::atomic<bool> psp_membuffer_used{false};

inline char *areaStart(char *area) {
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(area) + 15) & ~uintptr_t{15});
}

inline bool wouldPassLimit(uint64_t n) {
    const uint64_t limit = psp_memlimit.load(std::memory_order_relaxed);
    return limit != 0 && psp_mem_stats.current.load(std::memory_order_relaxed) + n > limit;
}

// A chunk of the standard size as psp_malloc hands it out to LargeBlock.
constexpr uint32_t kStandardChunk = kLargeBlockChunk + sizeof(LIST_CHUNK_HDR);

// The empty chunks kept, linked through their first bytes; at most
// kKeptChunksMax of them and kKeptBytesMax bytes together (the rest go back
// to the system at once). Guarded by largeBlockSem, as LargeBlock is;
// psp_releaseKeptChunks empties it.
struct KEPT_CHUNK {
    KEPT_CHUNK *next;
};
KEPT_CHUNK *keptChunks = nullptr;
uint32_t keptCount = 0;
uint64_t keptBytes = 0;

uint32_t chunkBytes(const KEPT_CHUNK *c) {
    return static_cast<uint32_t>(reinterpret_cast<const MALLOC_HDR *>(c)[-1].size);
}

// The place in the kept list of the smallest chunk that holds size bytes
// within the memory limit, or null.
KEPT_CHUNK **smallestHolding(uint32_t size) {
    KEPT_CHUNK **best = nullptr;
    for (KEPT_CHUNK **at = &keptChunks; *at != nullptr; at = &(*at)->next) {
        const uint32_t bytes = chunkBytes(*at);
        if (bytes < size || wouldPassLimit(bytes)) continue;
        if (best == nullptr || bytes < chunkBytes(*best)) best = at;
    }
    return best;
}

// Faults in the pages of a new chunk with one call instead of one fault per
// page as its blocks are first written.
void prefault(void *chunk, uint32_t size) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(chunk) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(chunk) + size) & ~(page - 1);
    if (end > start) (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)chunk;
    (void)size;
#endif
}

// LargeBlock's chunk source: a kept chunk when one fits, else psp_malloc.
void *takeChunk(uint32_t *size, PSP_MEM_INFO *mem_info) {
    if (size == nullptr) return nullptr;
    KEPT_CHUNK **at = smallestHolding(*size);
    if (at == nullptr) {
        void *fresh = psp_malloc(size, mem_info);
        if (fresh != nullptr && *size == kStandardChunk) prefault(fresh, kStandardChunk);
        return fresh;
    }
    KEPT_CHUNK *c = *at;
    *at = c->next;
    const uint32_t bytes = chunkBytes(c);
    KIV_ASSERT(keptCount > 0 && keptBytes >= bytes);
    --keptCount;
    keptBytes -= bytes;
    KIV_ASSERT((keptChunks == nullptr) == (keptCount == 0) && (keptCount == 0) == (keptBytes == 0));
    *size = bytes;
    if (mem_info != nullptr) memInfoAdd(*mem_info, bytes);
    return c;
}

// LargeBlock's chunk sink: keeps an empty chunk, the most recent first; the
// oldest kept ones go back to the system while the count or the bytes are
// past their caps (the newest is the likeliest to be asked for again: a
// sort's run buffer between the rebuilds of a key, after a load had filled
// the list with chunks of its own). A chunk larger than the byte cap goes
// back at once.
void keepChunk(void *chunk, PSP_MEM_INFO *mem_info) {
    const MALLOC_HDR *h = static_cast<MALLOC_HDR *>(chunk) - 1;
    char *area = psp_membuffer.load(std::memory_order_acquire);
    const bool fromArea = area != nullptr && reinterpret_cast<const char *>(h) == areaStart(area);
    if (fromArea || h->size > kKeptBytesMax) {
        psp_free(chunk, mem_info);
        return;
    }
    if (mem_info != nullptr) memInfoSub(*mem_info, h->size);
    auto *c = static_cast<KEPT_CHUNK *>(chunk);
    c->next = keptChunks;
    keptChunks = c;
    ++keptCount;
    keptBytes += h->size;
    while (keptCount > kKeptChunksMax || keptBytes > kKeptBytesMax) {
        KEPT_CHUNK **oldest = &keptChunks;
        while ((*oldest)->next != nullptr) oldest = &(*oldest)->next;
        KEPT_CHUNK *gone = *oldest;
        KIV_ASSERT(gone != c); // the newest alone fits
        *oldest = nullptr;
        --keptCount;
        keptBytes -= chunkBytes(gone);
        psp_free(gone, nullptr);
    }
    KIV_ASSERT(keptCount <= kKeptChunksMax && keptBytes <= kKeptBytesMax);
}

} // namespace

PSP_MEM_STATS psp_mem_stats;
std::atomic<uint64_t> psp_memlimit{0};
std::atomic<PSP_SEM> largeBlockSem{PSP_SEM_INVALID};

LIST_ALLOCATOR_ENTRY LargeBlock = {
    nullptr,
    kLargeBlockChunk,
    takeChunk,
    keepChunk,
    {{0, 0}, {0, 0}, {sizeof(LIST_ALLOCATOR_ENTRY), sizeof(LIST_ALLOCATOR_ENTRY)}},
};

bool psp_memStatsCharge(uint64_t n, bool checkLimit) {
    uint64_t cur = psp_mem_stats.current.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t limit = checkLimit ? psp_memlimit.load(std::memory_order_relaxed) : 0;
        if (limit != 0 && cur + n > limit) return false;
        if (psp_mem_stats.current.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed)) break;
    }
    const uint64_t now = cur + n;
    uint64_t max = psp_mem_stats.max.load(std::memory_order_relaxed);
    while (now > max && !psp_mem_stats.max.compare_exchange_weak(max, now, std::memory_order_relaxed)) {
    }
    return true;
}

uint32_t psp_keptChunkCount() {
    kiv::psp::SemLock lock(largeBlockSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspLargeBlock);
    return keptCount;
}

void psp_releaseKeptChunks() {
    kiv::psp::SemLock lock(largeBlockSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspLargeBlock);
    while (keptChunks != nullptr) {
        KEPT_CHUNK *c = keptChunks;
        keptChunks = c->next;
        --keptCount;
        keptBytes -= chunkBytes(c);
        psp_free(c, nullptr);
    }
    KIV_ASSERT(keptCount == 0 && keptBytes == 0);
}

void psp_memStatsRelease(uint64_t n) {
    const uint64_t before = psp_mem_stats.current.fetch_sub(n, std::memory_order_relaxed);
    KIV_ASSERT_MSG(before >= n, "%llu bytes released of %llu counted", static_cast<unsigned long long>(n),
                   static_cast<unsigned long long>(before));
}

void *psp_reallocLargeBlock(void *ptr, uint32_t size, PSP_MEM_INFO *mem_info) {
    const uint64_t total = uint64_t{size} + kLargeHdr;
    if (total > UINT32_MAX) return nullptr;
    LARGE_BLOCK_HDR *h = static_cast<LARGE_BLOCK_HDR *>(ptr) - 1;
    kiv::psp::SemLock lock(largeBlockSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspLargeBlock);
    const uint64_t old = h->size;
    KIV_ASSERT(old > kLargeHdr && old <= UINT32_MAX); // the header of a block in use
    if (total > old && wouldPassLimit(total - old)) return nullptr;
    auto *moved =
        static_cast<LARGE_BLOCK_HDR *>(list_allocator_realloc(h, static_cast<uint32_t>(total), &LargeBlock, KIV_TRUE));
    if (moved == nullptr) return nullptr;
    moved->size = total;
    KIV_ASSERT(psp_mem_stats.current.load(std::memory_order_relaxed) >= old); // the old size was counted
    lock.release();
    if (total > old) {
        psp_memStatsCharge(total - old, false);
        if (mem_info != nullptr) memInfoAdd(*mem_info, total - old);
    } else {
        psp_memStatsRelease(old - total);
        if (mem_info != nullptr) memInfoSub(*mem_info, old - total);
    }
    return moved + 1;
}

void psp_freeLargeBlocks(void *const *blocks, uint32_t n, PSP_MEM_INFO *mem_info) {
    uint64_t freed = 0;
    {
        kiv::psp::SemLock lock(largeBlockSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspLargeBlock);
        for (uint32_t i = 0; i < n; ++i) {
            if (blocks[i] == nullptr) continue;
            LARGE_BLOCK_HDR *h = static_cast<LARGE_BLOCK_HDR *>(blocks[i]) - 1;
            const uint64_t total = h->size;
            KIV_ASSERT(total > kLargeHdr && total <= UINT32_MAX);
            list_allocator_free(h, &LargeBlock);
            psp_memStatsRelease(total);
            freed += total;
        }
    }
    if (mem_info != nullptr) memInfoSub(*mem_info, freed);
}

extern "C" {

void *psp_allocLargeBlock(uint32_t *size, PSP_MEM_INFO *mem_info) {
    if (size == nullptr) return nullptr;
    const uint64_t total = uint64_t{*size} + kLargeHdr;
    if (total > UINT32_MAX) return nullptr;
    kiv::fault::AllocRequest request;
    if (request.fails()) return nullptr;
    kiv::psp::SemLock lock(largeBlockSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspLargeBlock);
    // Checked before the block is taken (so a chunk request sees the usage
    // without it) and charged after.
    if (wouldPassLimit(total)) return nullptr;
    auto *h = static_cast<LARGE_BLOCK_HDR *>(list_allocator_alloc(static_cast<uint32_t>(total), &LargeBlock));
    if (h == nullptr) return nullptr;
    h->size = total;
    psp_memStatsCharge(total, false);
    KIV_ASSERT(psp_mem_stats.max.load(std::memory_order_relaxed) >= total);
    lock.release();
    if (mem_info != nullptr) memInfoAdd(*mem_info, total);
    return h + 1;
}

void psp_freeLargeBlock(void *ptr, PSP_MEM_INFO *mem_info) {
    if (ptr == nullptr) return;
    LARGE_BLOCK_HDR *h = static_cast<LARGE_BLOCK_HDR *>(ptr) - 1;
    const uint64_t total = h->size;
    KIV_ASSERT(total > kLargeHdr && total <= UINT32_MAX);
    {
        kiv::psp::SemLock lock(largeBlockSem.load(std::memory_order_acquire), kiv::psp::LockRank::PspLargeBlock);
        list_allocator_free(h, &LargeBlock);
        psp_memStatsRelease(total);
    }
    if (mem_info != nullptr) memInfoSub(*mem_info, total);
}

void *psp_malloc(uint32_t *size, PSP_MEM_INFO *mem_info) {
    if (size == nullptr) return nullptr;
    kiv::fault::AllocRequest request;
    if (request.fails()) return nullptr;
    if (wouldPassLimit(*size)) return nullptr;
    MALLOC_HDR *h;
    char *area = psp_membuffer.load(std::memory_order_acquire);
    if (area != nullptr) {
        // The area is one chunk, as large as the limit allows, handed out
        // once until it comes back.
        if (psp_membuffer_used.exchange(true)) return nullptr;
        char *start = areaStart(area);
        const uint64_t limit = psp_memlimit.load(std::memory_order_relaxed);
        const uint64_t lost = static_cast<uint64_t>(start - area) + sizeof(MALLOC_HDR);
        uint64_t avail = limit > lost ? (limit - lost) & ~uint64_t{15} : 0;
        if (avail > (UINT32_MAX & ~uint32_t{15})) avail = UINT32_MAX & ~uint32_t{15};
        if (avail < *size) {
            psp_membuffer_used.store(false);
            return nullptr;
        }
        h = reinterpret_cast<MALLOC_HDR *>(start);
        *size = static_cast<uint32_t>(avail);
        KIV_ASSERT(avail % 16 == 0 && lost + avail <= limit); // the chunk stays inside the area
    } else {
        h = static_cast<MALLOC_HDR *>(malloc(sizeof(MALLOC_HDR) + *size));
        if (h == nullptr) return nullptr;
    }
    h->size = *size;
    h->pad_ = 0;
    if (mem_info != nullptr) memInfoAdd(*mem_info, *size);
    return h + 1;
}

void psp_free(void *ptr, PSP_MEM_INFO *mem_info) {
    if (ptr == nullptr) return;
    MALLOC_HDR *h = static_cast<MALLOC_HDR *>(ptr) - 1;
    KIV_ASSERT(h->pad_ == 0); // a chunk that psp_malloc handed out
    if (mem_info != nullptr) memInfoSub(*mem_info, h->size);
    char *area = psp_membuffer.load(std::memory_order_acquire);
    if (area != nullptr && reinterpret_cast<char *>(h) == areaStart(area)) {
        psp_membuffer_used.store(false);
        return;
    }
    free(h);
}

KIV_EXPORT KIV_RETCODE psp_setMemLimit(void *ptr, uint64_t limit) {
    if (limit != 0 && limit < kMinMemLimit) return ePSP_FAILURE;
    char *area = static_cast<char *>(ptr);
    const bool inited = psp_isInited();
    if (inited && (area != nullptr || psp_membuffer.load() != nullptr)) return ePSP_FAILURE;
    // An area needs the limit as its size; one still handed out stays.
    if (area != nullptr && limit == 0) return ePSP_FAILURE;
    if (!inited && psp_membuffer_used.load() && area != psp_membuffer.load()) return ePSP_FAILURE;
    psp_memlimit.store(limit);
    if (!inited) psp_membuffer.store(area, std::memory_order_release);
    return sOKAY;
}

KIV_EXPORT KIV_BOOL_T psp_chargeMem(uint64_t n) {
    kiv::fault::AllocRequest request;
    if (request.fails()) return KIV_FALSE;
    return psp_memStatsCharge(n, true) ? KIV_TRUE : KIV_FALSE;
}

KIV_EXPORT void psp_unchargeMem(uint64_t n) { psp_memStatsRelease(n); }

KIV_EXPORT uint64_t psp_getMemLimit(void) { return psp_memlimit.load(std::memory_order_relaxed); }

KIV_EXPORT KIV_BOOL_T psp_memFromSystem(void) {
    return psp_membuffer.load(std::memory_order_acquire) == nullptr ? KIV_TRUE : KIV_FALSE;
}

KIV_EXPORT void psp_getMemUsage(uint64_t *curr_usage, uint64_t *max_usage) {
    if (curr_usage != nullptr) *curr_usage = psp_mem_stats.current.load(std::memory_order_relaxed);
    if (max_usage != nullptr) *max_usage = psp_mem_stats.max.load(std::memory_order_relaxed);
}

} // extern "C"
