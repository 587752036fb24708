// allocator_stack.cpp - the bump ("stack") allocator.
//
// Blocks are carved one after another from chunks (large blocks) and have no
// header; single blocks are never freed or grown, only free-all returns the
// chunks (a recycle keeps one). The cheapest allocator for records that live
// exactly as long as their tag.
#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"

namespace {

constexpr uint32_t kChunkHdr = sizeof(STACK_CHUNK_HDR);
constexpr uint32_t kStackBlockSize = 4096;

void pushChunk(STACK_CHUNK_HDR **list, STACK_CHUNK_HDR *c) {
    KIV_ASSERT(*list == nullptr || (*list)->prev == nullptr);
    c->prev = nullptr;
    c->next = *list;
    if (*list != nullptr) (*list)->prev = c;
    *list = c;
}

void unlinkChunk(STACK_CHUNK_HDR **list, STACK_CHUNK_HDR *c) {
    KIV_ASSERT((c->prev == nullptr) == (*list == c));
    KIV_ASSERT(c->next == nullptr || c->next->prev == c);
    if (c->prev != nullptr)
        c->prev->next = c->next;
    else
        *list = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
}

void freeList(STACK_CHUNK_HDR *c) {
    while (c != nullptr) {
        STACK_CHUNK_HDR *next = c->next;
        psp_freeLargeBlock(c, nullptr);
        c = next;
    }
}

// A chunk list: well linked, and each chunk's used and left bytes add up to
// the same payload as when it was made (partial chunks have bytes left, full
// ones none). Returns the bytes left over the list.
uint64_t chunkListCheck(const STACK_CHUNK_HDR *c, bool full) {
    uint64_t left = 0;
    const STACK_CHUNK_HDR *prev = nullptr;
    for (; c != nullptr; c = c->next) {
        KIV_ASSERT(c->prev == prev);
        KIV_ASSERT(full ? c->left == 0 : c->left > 0);
        KIV_ASSERT(c->offset % 8 == 0);
        left += c->left;
        prev = c;
    }
    return left;
}

void stackAllocatorCheck(const STACK_ALLOCATOR_ENTRY *a) {
    const uint64_t left = chunkListCheck(a->partial_chunks, false) + chunkListCheck(a->full_chunks, true);
    KIV_ASSERT(left == a->mem_info.free.current); // free bytes are the chunks' unused tails
}

// The allocator holds no chunk any more (they were freed or taken aside).
void markEmpty(STACK_ALLOCATOR_ENTRY *a) {
    a->partial_chunks = nullptr;
    a->full_chunks = nullptr;
    a->mem_info.used.current = 0;
    a->mem_info.free.current = 0;
    a->mem_info.overhead.current = sizeof(STACK_ALLOCATOR_ENTRY);
}

} // namespace

void stack_allocator_init(STACK_ALLOCATOR_ENTRY *a) {
    a->partial_chunks = nullptr;
    a->full_chunks = nullptr;
    a->blocksize = kStackBlockSize;
    a->mem_info = PSP_TAG_MEM_INFO{};
    memInfoAdd(a->mem_info.overhead, sizeof(STACK_ALLOCATOR_ENTRY));
}

void stack_allocator_destroy(void *rec) { psp_staticFree(rec); }

void *stack_allocator_alloc(uint32_t size, void *rec) {
    auto *a = static_cast<STACK_ALLOCATOR_ENTRY *>(rec);
    uint64_t need = (uint64_t{size} + 7) & ~uint64_t{7};
    if (need == 0) need = 8;
    if (need + kChunkHdr > UINT32_MAX) return nullptr;

    STACK_CHUNK_HDR *c = a->partial_chunks;
    while (c != nullptr && c->left < need) c = c->next;
    if (c == nullptr) {
        const uint64_t payload = need > a->blocksize ? need : a->blocksize;
        uint32_t total = static_cast<uint32_t>(payload + kChunkHdr);
        c = static_cast<STACK_CHUNK_HDR *>(psp_allocLargeBlock(&total, nullptr));
        if (c == nullptr) return nullptr;
        c->offset = 0;
        c->left = static_cast<uint32_t>(payload);
        pushChunk(&a->partial_chunks, c);
        memInfoAdd(a->mem_info.free, payload);
        memInfoAdd(a->mem_info.overhead, kChunkHdr);
    }
    KIV_ASSERT(c->left >= need && c->offset % 8 == 0);
    void *block = reinterpret_cast<char *>(c + 1) + c->offset;
    c->offset += static_cast<uint32_t>(need);
    c->left -= static_cast<uint32_t>(need);
    if (c->left == 0) {
        unlinkChunk(&a->partial_chunks, c);
        pushChunk(&a->full_chunks, c);
    }
    memInfoSub(a->mem_info.free, need);
    memInfoAdd(a->mem_info.used, size);
    memInfoAdd(a->mem_info.overhead, need - size);
    return block;
}

void *stack_allocator_realloc(void *, uint32_t, void *, KIV_BOOL_T) { return nullptr; }

void stack_allocator_free(void *, void *) {}

void stack_allocator_free_all(void *rec) {
    auto *a = static_cast<STACK_ALLOCATOR_ENTRY *>(rec);
    KIV_CHECK(stackAllocatorCheck(a));
    freeList(a->partial_chunks);
    freeList(a->full_chunks);
    markEmpty(a);
}

void stack_allocator_recycle(void *rec) {
    auto *a = static_cast<STACK_ALLOCATOR_ENTRY *>(rec);
    KIV_CHECK(stackAllocatorCheck(a));
    // One chunk of the usual size is kept, emptied: a tag filled with about
    // as much again after each recycle (a statement's row memory, per
    // execution) then takes no large block per round. Larger chunks, made
    // for a single large request, go back.
    STACK_CHUNK_HDR *kept = nullptr;
    auto sort = [&](STACK_CHUNK_HDR *c) {
        while (c != nullptr) {
            STACK_CHUNK_HDR *next = c->next;
            if (kept == nullptr && uint64_t{c->offset} + c->left == a->blocksize)
                kept = c;
            else
                psp_freeLargeBlock(c, nullptr);
            c = next;
        }
    };
    sort(a->partial_chunks);
    sort(a->full_chunks);
    markEmpty(a);
    if (kept != nullptr) {
        kept->offset = 0;
        kept->left = a->blocksize;
        pushChunk(&a->partial_chunks, kept);
        memInfoSet(a->mem_info.free, a->blocksize); // bytes in use before are free now: above the old mark, maybe
        memInfoAdd(a->mem_info.overhead, kChunkHdr);
    }
    KIV_CHECK(stackAllocatorCheck(a));
}

void stack_allocator_get_size(uint32_t *size, void *) { *size = 0; }

void stack_allocator_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info) {
    *mem_info = static_cast<STACK_ALLOCATOR_ENTRY *>(rec)->mem_info;
}

const ALLOCATOR_FCNS stack_allocator_fcns = {
    stack_allocator_destroy,  stack_allocator_alloc,    stack_allocator_realloc,  stack_allocator_free,
    stack_allocator_free_all, stack_allocator_get_size, stack_allocator_mem_info, stack_allocator_recycle,
};
