// allocator_list.cpp - the best-fit list allocator with coalescing.
//
// Memory comes in chunks from a chunk source (large blocks for tags and for
// the tag records, malloc for the process-wide large-block allocator itself).
// Every block carries a 16-byte header; each chunk keeps an unordered list of
// its free blocks. Freeing merges a block with free neighbours on both sides
// and hands a chunk back to its source as soon as it is entirely free (the
// large-block allocator's source keeps a bounded few for reuse).
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"

namespace {

constexpr uint32_t kHdr = sizeof(LIST_HDR);
constexpr uint32_t kChunkHdr = sizeof(LIST_CHUNK_HDR);
constexpr uint32_t kFree = 0x46524545;  // state of a free block
constexpr uint32_t kInUse = 0x55534544; // state of a block in use

inline LIST_HDR *headerOf(void *block) { return static_cast<LIST_HDR *>(block) - 1; }

inline char *payloadOf(LIST_HDR *h) { return reinterpret_cast<char *>(h + 1); }

// The block that directly follows `h` in its chunk, or NULL at the end.
inline LIST_HDR *following(LIST_HDR *h, LIST_CHUNK_HDR *c) {
    char *next = payloadOf(h) + h->size;
    char *end = reinterpret_cast<char *>(c + 1) + c->size;
    KIV_ASSERT(reinterpret_cast<char *>(h) >= reinterpret_cast<char *>(c + 1) && next <= end); // h lies in c
    return next < end ? reinterpret_cast<LIST_HDR *>(next) : nullptr;
}

inline LIST_HDR *firstBlock(LIST_CHUNK_HDR *c) { return reinterpret_cast<LIST_HDR *>(c + 1); }

// Rounded payload of a request (at least 16), or 0 when it cannot be held in
// a chunk whose size fits 32 bits.
inline uint32_t rounded(uint32_t size) {
    uint64_t need = (uint64_t{size} + 15) & ~uint64_t{15};
    if (need < 16) need = 16;
    if (need + kHdr + kChunkHdr > UINT32_MAX) return 0;
    return static_cast<uint32_t>(need);
}

void unlinkFree(LIST_CHUNK_HDR *c, LIST_HDR *target) {
    KIV_ASSERT(target->state == kFree);
    for (LIST_HDR **link = &c->free_hdrs; *link != nullptr; link = &(*link)->next) {
        if (*link == target) {
            *link = target->next;
            return;
        }
    }
    KIV_ASSERT_MSG(false, "a free block of %u bytes is on no free list of its chunk", target->size);
}

void pushFree(LIST_CHUNK_HDR *c, LIST_HDR *h) {
    KIV_ASSERT(h->size >= 16 && h->size % 16 == 0);
    h->state = kFree;
    h->next = c->free_hdrs;
    c->free_hdrs = h;
}

void linkChunk(LIST_ALLOCATOR_ENTRY *a, LIST_CHUNK_HDR *c) {
    KIV_ASSERT(a->chunks == nullptr || a->chunks->prev == nullptr);
    c->prev = nullptr;
    c->next = a->chunks;
    if (a->chunks != nullptr) a->chunks->prev = c;
    a->chunks = c;
}

void unlinkChunk(LIST_ALLOCATOR_ENTRY *a, LIST_CHUNK_HDR *c) {
    KIV_ASSERT((c->prev == nullptr) == (a->chunks == c));
    KIV_ASSERT(c->next == nullptr || c->next->prev == c);
    if (c->prev != nullptr)
        c->prev->next = c->next;
    else
        a->chunks = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
}

// A new chunk holding one free block, at the head of the chunk list. When
// the source refuses a chunk of the standard size, one for the block alone
// is asked for: a memory limit that counts the whole chunk would otherwise
// refuse a block that fits it as long as the room left is below a chunk.
LIST_CHUNK_HDR *newChunk(LIST_ALLOCATOR_ENTRY *a, uint32_t need) {
    const uint64_t alone = uint64_t{need} + kHdr;
    uint64_t payload = alone > a->blocksize ? alone : a->blocksize;
    if (payload + kChunkHdr > UINT32_MAX) return nullptr;
    uint32_t total = static_cast<uint32_t>(payload + kChunkHdr);
    void *mem = a->alloc_fcn(&total, nullptr);
    if (mem == nullptr && payload > alone) {
        payload = alone;
        total = static_cast<uint32_t>(payload + kChunkHdr);
        mem = a->alloc_fcn(&total, nullptr);
    }
    if (mem == nullptr) return nullptr;
    KIV_ASSERT(total >= payload + kChunkHdr); // a chunk source gives at least what was asked
    auto *c = static_cast<LIST_CHUNK_HDR *>(mem);
    c->size = (total - kChunkHdr) & ~uint32_t{15};
    c->pad_ = 0;
    c->free_hdrs = nullptr;
    linkChunk(a, c);
    LIST_HDR *h = firstBlock(c);
    h->size = c->size - kHdr;
    pushFree(c, h);
    memInfoAdd(a->mem_info.free, h->size);
    memInfoAdd(a->mem_info.overhead, kChunkHdr + kHdr);
    return c;
}

// Hands a chunk back once its one free block covers all of it.
void releaseIfEmpty(LIST_ALLOCATOR_ENTRY *a, LIST_CHUNK_HDR *c, LIST_HDR *h) {
    KIV_ASSERT(h->state == kFree);
    if (h != firstBlock(c) || h->size + kHdr != c->size) return;
    unlinkChunk(a, c);
    memInfoSub(a->mem_info.free, h->size);
    memInfoSub(a->mem_info.overhead, kChunkHdr + kHdr);
    a->free_fcn(c, nullptr);
}

// One chunk: its blocks tile it exactly, each free or in use, no two free
// blocks side by side (frees merge them), and its free list holds exactly
// its free blocks.
void chunkCheck(LIST_CHUNK_HDR *c) {
    uint32_t freeBlocks = 0;
    uint64_t covered = 0;
    bool lastFree = false;
    for (LIST_HDR *h = firstBlock(c); h != nullptr; h = following(h, c)) {
        KIV_ASSERT(h->size % 16 == 0 && (h->state == kFree || h->state == kInUse));
        KIV_ASSERT(!(lastFree && h->state == kFree));
        KIV_ASSERT(h->state == kFree || h->chunk == c);
        lastFree = h->state == kFree;
        freeBlocks += lastFree ? 1 : 0;
        covered += uint64_t{kHdr} + h->size;
    }
    KIV_ASSERT(covered == c->size);
    uint32_t listed = 0;
    for (const LIST_HDR *f = c->free_hdrs; f != nullptr; f = f->next) {
        KIV_ASSERT(f->state == kFree);
        ++listed;
    }
    KIV_ASSERT(listed == freeBlocks);
}

void listAllocatorCheck(LIST_ALLOCATOR_ENTRY *a) {
    const LIST_CHUNK_HDR *prev = nullptr;
    for (LIST_CHUNK_HDR *c = a->chunks; c != nullptr; c = c->next) {
        KIV_ASSERT(c->prev == prev);
        chunkCheck(c);
        prev = c;
    }
}

} // namespace

void list_allocator_init(LIST_ALLOCATOR_ENTRY *a, uint32_t blocksize, LIST_CHUNK_ALLOC_FCN alloc_fcn,
                         LIST_CHUNK_FREE_FCN free_fcn) {
    a->chunks = nullptr;
    a->blocksize = blocksize;
    a->alloc_fcn = alloc_fcn;
    a->free_fcn = free_fcn;
    a->mem_info = PSP_TAG_MEM_INFO{};
    memInfoAdd(a->mem_info.overhead, sizeof(LIST_ALLOCATOR_ENTRY));
}

void list_allocator_destroy(void *rec) { psp_staticFree(rec); }

void *list_allocator_alloc(uint32_t size, void *rec) {
    auto *a = static_cast<LIST_ALLOCATOR_ENTRY *>(rec);
    const uint32_t need = rounded(size);
    if (need == 0) return nullptr;

    LIST_HDR *best = nullptr;
    LIST_HDR **bestLink = nullptr;
    LIST_CHUNK_HDR *bestChunk = nullptr;
    for (LIST_CHUNK_HDR *c = a->chunks; c != nullptr && (best == nullptr || best->size != need); c = c->next) {
        for (LIST_HDR **link = &c->free_hdrs; *link != nullptr; link = &(*link)->next) {
            LIST_HDR *h = *link;
            if (h->size == need) {
                best = h;
                bestLink = link;
                bestChunk = c;
                break;
            }
            if (h->size > need && (best == nullptr || h->size < best->size)) {
                best = h;
                bestLink = link;
                bestChunk = c;
            }
        }
    }
    if (best == nullptr) {
        bestChunk = newChunk(a, need);
        if (bestChunk == nullptr) return nullptr;
        best = bestChunk->free_hdrs;
        bestLink = &bestChunk->free_hdrs;
    }

    KIV_ASSERT(best->state == kFree && best->size >= need);
    LIST_HDR *h;
    if (best->size > need + kHdr) {
        // Carve the block from the end; the rest stays free where it is.
        best->size -= need + kHdr;
        h = reinterpret_cast<LIST_HDR *>(payloadOf(best) + best->size);
        h->size = need;
        memInfoSub(a->mem_info.free, uint64_t{need} + kHdr);
        memInfoAdd(a->mem_info.overhead, kHdr);
        memInfoAdd(a->mem_info.used, need);
    } else {
        *bestLink = best->next;
        h = best;
        memInfoSub(a->mem_info.free, h->size);
        memInfoAdd(a->mem_info.used, h->size);
    }
    h->state = kInUse;
    h->chunk = bestChunk;
    return h + 1;
}

void list_allocator_free(void *block, void *rec) {
    auto *a = static_cast<LIST_ALLOCATOR_ENTRY *>(rec);
    LIST_HDR *h = headerOf(block);
    if (h->state != kInUse) return; // freed twice: keep the lists intact
    LIST_CHUNK_HDR *c = h->chunk;
    KIV_ASSERT(c != nullptr && h->size % 16 == 0);
    memInfoSub(a->mem_info.used, h->size);
    memInfoAdd(a->mem_info.free, h->size);

    // One pass over the chunk's free list finds both neighbours.
    LIST_HDR *next = following(h, c);
    if (next != nullptr && next->state != kFree) next = nullptr;
    LIST_HDR *prev = nullptr;
    for (LIST_HDR **link = &c->free_hdrs; *link != nullptr;) {
        LIST_HDR *f = *link;
        if (f == next) {
            *link = f->next;
            continue;
        }
        if (payloadOf(f) + f->size == reinterpret_cast<char *>(h)) prev = f;
        link = &f->next;
    }
    if (next != nullptr) {
        h->size += kHdr + next->size;
        next->state = 0;
        memInfoAdd(a->mem_info.free, kHdr);
        memInfoSub(a->mem_info.overhead, kHdr);
    }
    if (prev != nullptr) {
        KIV_ASSERT(prev->state == kFree);
        prev->size += kHdr + h->size;
        h->state = 0;
        memInfoAdd(a->mem_info.free, kHdr);
        memInfoSub(a->mem_info.overhead, kHdr);
        h = prev;
    } else {
        pushFree(c, h);
    }
    releaseIfEmpty(a, c, h);
}

void *list_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T preserve) {
    auto *a = static_cast<LIST_ALLOCATOR_ENTRY *>(rec);
    const uint32_t need = rounded(newsize);
    if (need == 0) return nullptr;
    LIST_HDR *h = headerOf(block);
    KIV_ASSERT(h->state == kInUse); // a block is resized only while in use
    LIST_CHUNK_HDR *c = h->chunk;
    const uint32_t oldsize = h->size;

    LIST_HDR *next = following(h, c);
    if (next != nullptr && next->state == kFree) {
        unlinkFree(c, next);
        next->state = 0;
        memInfoSub(a->mem_info.free, next->size);
        memInfoSub(a->mem_info.overhead, kHdr);
        memInfoAdd(a->mem_info.used, uint64_t{kHdr} + next->size);
        h->size += kHdr + next->size;
    }
    if (h->size >= need) {
        if (h->size > need + kHdr) {
            auto *tail = reinterpret_cast<LIST_HDR *>(payloadOf(h) + need);
            tail->size = h->size - need - kHdr;
            pushFree(c, tail);
            memInfoSub(a->mem_info.used, h->size - need);
            memInfoAdd(a->mem_info.free, tail->size);
            memInfoAdd(a->mem_info.overhead, kHdr);
            h->size = need;
        }
        return block;
    }
    void *moved = list_allocator_alloc(newsize, rec);
    if (moved == nullptr) return nullptr;
    if (preserve) memcpy(moved, block, oldsize < newsize ? oldsize : newsize);
    list_allocator_free(block, rec);
    return moved;
}

void list_allocator_free_all(void *rec) {
    auto *a = static_cast<LIST_ALLOCATOR_ENTRY *>(rec);
    KIV_CHECK(listAllocatorCheck(a));
    LIST_CHUNK_HDR *c = a->chunks;
    while (c != nullptr) {
        LIST_CHUNK_HDR *next = c->next;
        a->free_fcn(c, nullptr);
        c = next;
    }
    a->chunks = nullptr;
    a->mem_info.used.current = 0;
    a->mem_info.free.current = 0;
    a->mem_info.overhead.current = sizeof(LIST_ALLOCATOR_ENTRY);
}

void list_allocator_get_size(uint32_t *size, void *block) { *size = headerOf(block)->size; }

void list_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info) {
    *mem_info = static_cast<LIST_ALLOCATOR_ENTRY *>(rec)->mem_info;
}

const ALLOCATOR_FCNS list_allocator_fcns = {
    list_allocator_destroy,  list_allocator_alloc,    list_allocator_realloc,  list_allocator_free,
    list_allocator_free_all, list_allocator_get_size, list_allocator_mem_info, nullptr,
};
