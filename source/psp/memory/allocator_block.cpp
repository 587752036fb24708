// allocator_block.cpp - the size-class block allocator, the default allocator
// of memory tags.
//
// Nineteen classes of 16 to 8,192 bytes (16, then for each power of two
// from 32 three quarters of it and itself), each a free list of blocks with
// an 8-byte header. A small allocation pops its class's list, else carves the next
// untouched block of the class's newest chunk; a class with neither gets a
// new chunk (a large block) of `mult` blocks, and `mult` doubles up to
// chunks of 1 MiB so that busy classes take memory in ever larger steps. Carving on demand
// keeps a refill from writing a link into every block of a chunk it has
// just taken (fresh pages, up to a MiB): each block is first touched when
// it is handed out, as it is about to be used. Small blocks go back
// on their list when freed and their chunks are only released by free-all,
// which is why handles free whole tags. A request above 8,192 bytes gets a
// chunk of its own, returned as soon as the block is freed.
//
// A recycle frees every block like free-all but keeps each class's newest
// chunk when it is small, as that class's uncarved blocks: a tag that is
// emptied and filled the same way again and again (a statement's execution
// memory) then stops taking and returning chunks of the process-wide
// large-block allocator, a mutex and a best-fit search each, on every round.
#include <bit>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"

namespace {

constexpr uint32_t kChunkHdr = sizeof(BLOCK_CHUNK_HDR);
constexpr uint32_t kBlockHdr = sizeof(BLOCK_HDR);

// Class index of a small request: the smallest class that holds it. A
// request of 2^(b-1) + 1 to 2^b bytes (b >= 5) takes the class of 3 * 2^(b-2)
// bytes when it fits there, else the one of 2^b.
inline uint32_t classIndex(uint32_t size) {
    KIV_ASSERT(size <= kBlockMaxSmall);
    if (size <= 16) return 0;
    const auto b = static_cast<uint32_t>(std::bit_width(size - 1)); // 2^(b-1) < size <= 2^b, b >= 5
    return 2 * (b - 5) + 2 - (size <= (3u << (b - 2)) ? 1u : 0u);
}

// Class k > 0 is 3 * 2^(b-2) bytes when k is odd, 2^b when even, with
// b = 5 + (k - 1) / 2.
inline uint32_t classSize(uint32_t k) {
    KIV_ASSERT(k < kBlockClasses);
    if (k == 0) return 16;
    const uint32_t b = 5 + (k - 1) / 2;
    return (k % 2 == 0) ? 1u << b : 3u << (b - 2);
}

inline BLOCK_HDR *headerOf(void *block) { return static_cast<BLOCK_HDR *>(block) - 1; }

// The chunk of a large block sits right in front of its header.
inline BLOCK_CHUNK_HDR *largeChunkOf(BLOCK_HDR *h) {
    return reinterpret_cast<BLOCK_CHUNK_HDR *>(reinterpret_cast<char *>(h) - kChunkHdr);
}

void linkChunk(BLOCK_ALLOCATOR_ENTRY *a, BLOCK_CHUNK_HDR *c) {
    KIV_ASSERT(a->chunks == nullptr || a->chunks->prev == nullptr); // the head has no predecessor
    c->prev = nullptr;
    c->next = a->chunks;
    if (a->chunks != nullptr) a->chunks->prev = c;
    a->chunks = c;
}

void unlinkChunk(BLOCK_ALLOCATOR_ENTRY *a, BLOCK_CHUNK_HDR *c) {
    KIV_ASSERT((c->prev == nullptr) == (a->chunks == c)); // only the head lacks a predecessor
    KIV_ASSERT(c->next == nullptr || c->next->prev == c);
    if (c->prev != nullptr)
        c->prev->next = c->next;
    else
        a->chunks = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
}

// Gives an empty class a new chunk of `mult` blocks, carved in address order.
bool refill(BLOCK_ALLOCATOR_ENTRY *a, uint32_t k) {
    BLOCK_INFO &bi = a->blocks[k];
    KIV_ASSERT(bi.avail == nullptr && bi.fresh_left == 0); // only an empty class is refilled
    KIV_ASSERT(bi.mult >= kBlockFirstMult && bi.mult <= kBlockMaxMult);
    const uint32_t cls = classSize(k);
    const uint32_t stride = cls + kBlockHdr;
    uint32_t total = kChunkHdr + bi.mult * stride;
    auto *c = static_cast<BLOCK_CHUNK_HDR *>(psp_allocLargeBlock(&total, nullptr));
    if (c == nullptr) return false;
    linkChunk(a, c);
    bi.fresh = reinterpret_cast<char *>(c + 1);
    bi.fresh_left = bi.mult;
    bi.newest = c;
    bi.newest_blocks = bi.mult;
    memInfoAdd(a->mem_info.free, uint64_t{bi.mult} * cls);
    memInfoAdd(a->mem_info.overhead, kChunkHdr + uint64_t{bi.mult} * kBlockHdr);
    if (uint64_t{bi.mult} * 2 * stride <= kBlockMaxChunkBytes) bi.mult *= 2;
    KIV_ASSERT(bi.mult <= kBlockMaxMult);
    return true;
}

void *allocLarge(BLOCK_ALLOCATOR_ENTRY *a, uint32_t size) {
    KIV_ASSERT(size > kBlockMaxSmall);
    const uint64_t actual = (uint64_t{size} + 31) & ~uint64_t{31};
    const uint64_t want = kChunkHdr + kBlockHdr + actual;
    if (want > UINT32_MAX) return nullptr;
    uint32_t total = static_cast<uint32_t>(want);
    auto *c = static_cast<BLOCK_CHUNK_HDR *>(psp_allocLargeBlock(&total, nullptr));
    if (c == nullptr) return nullptr;
    linkChunk(a, c);
    KIV_ASSERT(total >= want); // the large-block allocator gives at least what was asked
    auto *h = reinterpret_cast<BLOCK_HDR *>(c + 1);
    h->size.requested = size;
    h->size.actual = static_cast<uint32_t>(actual);
    memInfoAdd(a->mem_info.used, size);
    memInfoAdd(a->mem_info.overhead, want - size);
    return h + 1;
}

// The whole allocator: a well linked chunk list, and free bytes that are
// exactly the blocks on the class lists and those not yet carved.
void blockAllocatorCheck(const BLOCK_ALLOCATOR_ENTRY *a) {
    const BLOCK_CHUNK_HDR *prev = nullptr;
    for (const BLOCK_CHUNK_HDR *c = a->chunks; c != nullptr; c = c->next) {
        KIV_ASSERT(c->prev == prev);
        prev = c;
    }
    uint64_t freeBytes = 0;
    for (uint32_t k = 0; k < kBlockClasses; ++k) {
        KIV_ASSERT(a->blocks[k].mult >= kBlockFirstMult && a->blocks[k].mult <= kBlockMaxMult);
        for (const BLOCK_HDR *h = a->blocks[k].avail; h != nullptr; h = h->next) freeBytes += classSize(k);
        KIV_ASSERT(a->blocks[k].fresh_left <= a->blocks[k].newest_blocks); // never more than the last chunk held
        KIV_ASSERT((a->blocks[k].newest == nullptr) == (a->blocks[k].newest_blocks == 0));
        freeBytes += uint64_t{a->blocks[k].fresh_left} * classSize(k);
    }
    KIV_ASSERT_MSG(freeBytes == a->mem_info.free.current, "free lists hold %llu bytes, the count says %llu",
                   static_cast<unsigned long long>(freeBytes),
                   static_cast<unsigned long long>(a->mem_info.free.current));
    KIV_ASSERT(a->mem_info.overhead.current >= sizeof(BLOCK_ALLOCATOR_ENTRY));
}

} // namespace

void block_allocator_init(BLOCK_ALLOCATOR_ENTRY *a) {
    for (BLOCK_INFO &bi : a->blocks) bi = BLOCK_INFO{nullptr, nullptr, 0, kBlockFirstMult, nullptr, 0};
    a->chunks = nullptr;
    a->mem_info = PSP_TAG_MEM_INFO{};
    memInfoAdd(a->mem_info.overhead, sizeof(BLOCK_ALLOCATOR_ENTRY));
}

void block_allocator_destroy(void *rec) { psp_staticFree(rec); }

namespace {

// The paths that need a new chunk, kept out of line so that the common pop
// from a free list stays a leaf.
[[gnu::noinline, gnu::cold]] void *allocSlow(BLOCK_ALLOCATOR_ENTRY *a, uint32_t size) {
    if (size > kBlockMaxSmall) return allocLarge(a, size);
    const uint32_t k = classIndex(size);
    if (!refill(a, k)) return nullptr;
    return block_allocator_alloc(size, a);
}

} // namespace

void *block_allocator_alloc(uint32_t size, void *rec) {
    auto *a = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec);
    if (size > kBlockMaxSmall) [[unlikely]]
        return allocSlow(a, size);
    const uint32_t k = classIndex(size);
    BLOCK_INFO &bi = a->blocks[k];
    const uint32_t cls = classSize(k);
    BLOCK_HDR *h = bi.avail;
    if (h != nullptr) {
        bi.avail = h->next;
    } else if (bi.fresh_left != 0) {
        h = reinterpret_cast<BLOCK_HDR *>(bi.fresh);
        bi.fresh += cls + kBlockHdr;
        --bi.fresh_left;
    } else [[unlikely]] {
        return allocSlow(a, size);
    }
    KIV_ASSERT(size <= cls && (k == 0 || size > classSize(k - 1))); // the smallest class that holds it
    h->size.requested = size;
    h->size.actual = cls;
    memInfoAdd(a->mem_info.used, size);
    memInfoSub(a->mem_info.free, cls);
    memInfoAdd(a->mem_info.overhead, cls - size);
    return h + 1;
}

namespace {

// A large block's chunk goes back at once.
[[gnu::noinline]] void freeLarge(BLOCK_ALLOCATOR_ENTRY *a, BLOCK_HDR *h) {
    const uint32_t requested = h->size.requested;
    const uint32_t actual = h->size.actual;
    KIV_ASSERT(requested > kBlockMaxSmall && actual >= requested && actual % 32 == 0);
    BLOCK_CHUNK_HDR *c = largeChunkOf(h);
    unlinkChunk(a, c);
    memInfoSub(a->mem_info.used, requested);
    memInfoSub(a->mem_info.overhead, uint64_t{kChunkHdr} + kBlockHdr + actual - requested);
    psp_freeLargeBlock(c, nullptr);
}

} // namespace

void block_allocator_free(void *block, void *rec) {
    auto *a = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec);
    BLOCK_HDR *h = headerOf(block);
    const uint32_t requested = h->size.requested;
    const uint32_t actual = h->size.actual;
    KIV_ASSERT(requested <= actual); // a block in use records both sizes
    if (actual > kBlockMaxSmall) [[unlikely]] {
        freeLarge(a, h);
        return;
    }
    memInfoSub(a->mem_info.used, requested);
    KIV_ASSERT(actual == classSize(classIndex(actual))); // a small block is exactly its class
    BLOCK_INFO &bi = a->blocks[classIndex(actual)];
    h->next = bi.avail;
    bi.avail = h;
    memInfoAdd(a->mem_info.free, actual);
    memInfoSub(a->mem_info.overhead, actual - requested);
}

void *block_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve) {
    auto *a = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec);
    BLOCK_HDR *h = headerOf(block);
    const uint32_t requested = h->size.requested;
    const uint32_t actual = h->size.actual;
    KIV_ASSERT(requested <= actual);

    if (actual <= kBlockMaxSmall && newsize <= kBlockMaxSmall && classSize(classIndex(newsize)) == actual) {
        // Same class: the block stays, only the recorded request changes.
        h->size.requested = newsize;
        memInfoSub(a->mem_info.used, requested);
        memInfoAdd(a->mem_info.used, newsize);
        memInfoAdd(a->mem_info.overhead, requested);
        memInfoSub(a->mem_info.overhead, newsize);
        return block;
    }
    if (actual > kBlockMaxSmall && newsize > kBlockMaxSmall) {
        // Both large: resize the block's own chunk, which keeps the contents.
        const uint64_t newActual = (uint64_t{newsize} + 31) & ~uint64_t{31};
        const uint64_t want = kChunkHdr + kBlockHdr + newActual;
        if (want > UINT32_MAX) return nullptr;
        BLOCK_CHUNK_HDR *c = largeChunkOf(h);
        if (newActual != actual) {
            BLOCK_CHUNK_HDR *prev = c->prev;
            BLOCK_CHUNK_HDR *next = c->next;
            auto *nc = static_cast<BLOCK_CHUNK_HDR *>(psp_reallocLargeBlock(c, static_cast<uint32_t>(want), nullptr));
            if (nc == nullptr) return nullptr;
            if (nc != c) {
                if (prev != nullptr)
                    prev->next = nc;
                else
                    a->chunks = nc;
                if (next != nullptr) next->prev = nc;
            }
            c = nc;
            h = reinterpret_cast<BLOCK_HDR *>(c + 1);
        }
        memInfoSub(a->mem_info.used, requested);
        memInfoSub(a->mem_info.overhead, uint64_t{kChunkHdr} + kBlockHdr + actual - requested);
        h->size.requested = newsize;
        h->size.actual = static_cast<uint32_t>(newActual);
        memInfoAdd(a->mem_info.used, newsize);
        memInfoAdd(a->mem_info.overhead, want - newsize);
        return h + 1;
    }
    void *moved = block_allocator_alloc(newsize, rec);
    if (moved == nullptr) return nullptr;
    if (preserve) memcpy(moved, block, newsize < actual ? newsize : actual);
    block_allocator_free(block, rec);
    return moved;
}

namespace {

// Every chunk on the list goes back to the large-block allocator.
// Gives every chunk back, a batch of them under each take of the
// process-wide lock.
void releaseChunks(BLOCK_ALLOCATOR_ENTRY *a) {
    constexpr uint32_t kBatch = 32;
    void *batch[kBatch];
    uint32_t n = 0;
    for (BLOCK_CHUNK_HDR *c = a->chunks; c != nullptr; c = c->next) {
        // The link is read before the chunk is freed: a batch is freed only
        // once its last chunk's successor is known.
        if (n == kBatch) {
            psp_freeLargeBlocks(batch, n, nullptr);
            n = 0;
        }
        batch[n++] = c;
    }
    if (n != 0) psp_freeLargeBlocks(batch, n, nullptr);
    a->chunks = nullptr;
}

} // namespace

void block_allocator_free_all(void *rec) {
    auto *a = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec);
    KIV_CHECK(blockAllocatorCheck(a));
    releaseChunks(a);
    for (BLOCK_INFO &bi : a->blocks) bi = BLOCK_INFO{nullptr, nullptr, 0, kBlockFirstMult, nullptr, 0};
    a->mem_info.used.current = 0;
    a->mem_info.free.current = 0;
    a->mem_info.overhead.current = sizeof(BLOCK_ALLOCATOR_ENTRY);
}

void block_allocator_recycle(void *rec) {
    auto *a = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec);
    KIV_CHECK(blockAllocatorCheck(a));
    if (a->chunks == nullptr) return; // nothing was ever taken, or free-all gave it back
    // One pass over the classes: a chunk kept leaves the list (onto `kept`,
    // linked through next) and its class starts it again uncarved, with the
    // next chunk the size its refill chose; other classes start afresh.
    // Classes are taken in order, so the budget favours small blocks.
    BLOCK_CHUNK_HDR *kept = nullptr;
    uint64_t keptBytes = 0;
    uint64_t freeBytes = 0;
    uint64_t overhead = sizeof(BLOCK_ALLOCATOR_ENTRY);
    for (uint32_t k = 0; k < kBlockClasses; ++k) {
        BLOCK_INFO &bi = a->blocks[k];
        BLOCK_CHUNK_HDR *c = bi.newest;
        if (c != nullptr) {
            const uint64_t blockBytes = uint64_t{bi.newest_blocks} * (classSize(k) + kBlockHdr);
            if (blockBytes <= kBlockRecycleChunkBytes && keptBytes + kChunkHdr + blockBytes <= kBlockRecycleBytes) {
                unlinkChunk(a, c);
                c->next = kept;
                kept = c;
                keptBytes += kChunkHdr + blockBytes;
                bi.avail = nullptr;
                bi.fresh = reinterpret_cast<char *>(c + 1);
                bi.fresh_left = bi.newest_blocks;
                freeBytes += uint64_t{bi.newest_blocks} * classSize(k);
                overhead += kChunkHdr + uint64_t{bi.newest_blocks} * kBlockHdr;
                continue;
            }
        }
        bi = BLOCK_INFO{nullptr, nullptr, 0, kBlockFirstMult, nullptr, 0};
    }
    releaseChunks(a);
    while (kept != nullptr) {
        BLOCK_CHUNK_HDR *next = kept->next;
        linkChunk(a, kept);
        kept = next;
    }
    a->mem_info.used.current = 0;
    memInfoSet(a->mem_info.free, freeBytes); // blocks in use before are free now: above the old mark, maybe
    memInfoSet(a->mem_info.overhead, overhead);
    KIV_CHECK(blockAllocatorCheck(a));
}

void block_allocator_restart_marks(void *rec) {
    auto *a = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec);
    for (PSP_MEM_INFO *mi : {&a->mem_info.used, &a->mem_info.free, &a->mem_info.overhead}) mi->max = mi->current;
}

void block_allocator_get_size(uint32_t *size, void *block) { *size = headerOf(block)->size.actual; }

void block_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info) {
    *mem_info = static_cast<BLOCK_ALLOCATOR_ENTRY *>(rec)->mem_info;
}

const ALLOCATOR_FCNS block_allocator_fcns = {
    block_allocator_destroy,  block_allocator_alloc,    block_allocator_realloc,  block_allocator_free,
    block_allocator_free_all, block_allocator_get_size, block_allocator_mem_info, block_allocator_recycle,
};
