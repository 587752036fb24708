// allocator_tagmalloc.cpp - memory-debug mode: every request of a tag is a
// malloc of its own.
//
// Pooled blocks hide overflows from AddressSanitizer; in this mode each block
// is a separate malloc with a 32-byte header that links it into the tag's
// list, so the tag still frees everything at once. The mode keeps the
// visible rules of the allocator the tag asked for where callers can see
// them (a stack tag refuses to grow and ignores single frees), charges the
// process-wide memory statistics and honours the memory limit.
#include <cstdlib>
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"

#ifndef KIV_TAG_MALLOC
#define KIV_TAG_MALLOC 0
#endif

std::atomic<bool> psp_tagMallocDefault{KIV_TAG_MALLOC != 0};

namespace {

constexpr uint64_t kHdr = sizeof(TAG_MALLOC_HDR);

inline TAG_MALLOC_HDR *headerOf(void *block) { return static_cast<TAG_MALLOC_HDR *>(block) - 1; }

void unlinkBlock(TAG_MALLOC_ENTRY *a, TAG_MALLOC_HDR *h) {
    KIV_ASSERT((h->prev == nullptr) == (a->first == h));
    KIV_ASSERT(h->next == nullptr || h->next->prev == h);
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        a->first = h->next;
    if (h->next != nullptr) h->next->prev = h->prev;
}

// Frees every block. The walk also checks the list against the counts: the
// blocks' sizes are the bytes in use, and each has one header.
void releaseAll(TAG_MALLOC_ENTRY *a) {
    TAG_MALLOC_HDR *h = a->first;
    uint64_t used = 0;
    uint64_t headers = 0;
    while (h != nullptr) {
        TAG_MALLOC_HDR *next = h->next;
        KIV_ASSERT(h->pad_ == 0 && (next == nullptr || next->prev == h));
        used += h->size;
        headers += kHdr;
        psp_memStatsRelease(kHdr + h->size);
        free(h);
        h = next;
    }
    KIV_ASSERT_MSG(used == a->mem_info.used.current, "the blocks hold %llu bytes, the count says %llu",
                   static_cast<unsigned long long>(used), static_cast<unsigned long long>(a->mem_info.used.current));
    KIV_ASSERT(headers + sizeof(TAG_MALLOC_ENTRY) == a->mem_info.overhead.current);
    a->first = nullptr;
}

void tag_malloc_destroy(void *rec) {
    auto *a = static_cast<TAG_MALLOC_ENTRY *>(rec);
    releaseAll(a);
    free(a);
}

void *tag_malloc_alloc(uint32_t size, void *rec) {
    auto *a = static_cast<TAG_MALLOC_ENTRY *>(rec);
    if (!psp_memStatsCharge(kHdr + size, true)) return nullptr;
    auto *h = static_cast<TAG_MALLOC_HDR *>(malloc(kHdr + size));
    if (h == nullptr) {
        psp_memStatsRelease(kHdr + size);
        return nullptr;
    }
    h->size = size;
    h->pad_ = 0;
    h->prev = nullptr;
    h->next = a->first;
    if (a->first != nullptr) a->first->prev = h;
    a->first = h;
    memInfoAdd(a->mem_info.used, size);
    memInfoAdd(a->mem_info.overhead, kHdr);
    return h + 1;
}

void *tag_malloc_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T) {
    auto *a = static_cast<TAG_MALLOC_ENTRY *>(rec);
    if (a->type == STACK_ALLOCATOR) return nullptr;
    TAG_MALLOC_HDR *h = headerOf(block);
    KIV_ASSERT(h->pad_ == 0); // a block of this allocator
    const uint64_t oldsize = h->size;
    if (newsize > oldsize && !psp_memStatsCharge(newsize - oldsize, true)) return nullptr;
    // Always a fresh block, so a stale pointer to the old one is caught.
    auto *moved = static_cast<TAG_MALLOC_HDR *>(malloc(kHdr + newsize));
    if (moved == nullptr) {
        if (newsize > oldsize) psp_memStatsRelease(newsize - oldsize);
        return nullptr;
    }
    memcpy(moved + 1, h + 1, oldsize < newsize ? oldsize : newsize);
    moved->size = newsize;
    moved->pad_ = 0;
    moved->prev = h->prev;
    moved->next = h->next;
    if (moved->prev != nullptr)
        moved->prev->next = moved;
    else
        a->first = moved;
    if (moved->next != nullptr) moved->next->prev = moved;
    free(h);
    if (newsize < oldsize) psp_memStatsRelease(oldsize - newsize);
    memInfoSub(a->mem_info.used, oldsize);
    memInfoAdd(a->mem_info.used, newsize);
    return moved + 1;
}

void tag_malloc_free(void *block, void *rec) {
    auto *a = static_cast<TAG_MALLOC_ENTRY *>(rec);
    if (a->type == STACK_ALLOCATOR) return;
    TAG_MALLOC_HDR *h = headerOf(block);
    KIV_ASSERT(h->pad_ == 0);
    unlinkBlock(a, h);
    psp_memStatsRelease(kHdr + h->size);
    memInfoSub(a->mem_info.used, h->size);
    memInfoSub(a->mem_info.overhead, kHdr);
    free(h);
}

void tag_malloc_free_all(void *rec) {
    auto *a = static_cast<TAG_MALLOC_ENTRY *>(rec);
    releaseAll(a);
    a->mem_info.used.current = 0;
    a->mem_info.free.current = 0;
    a->mem_info.overhead.current = sizeof(TAG_MALLOC_ENTRY);
}

void tag_malloc_get_size(uint32_t *size, void *block) { *size = static_cast<uint32_t>(headerOf(block)->size); }

void tag_malloc_mem_info(void *rec, PSP_TAG_MEM_INFO *mem_info) {
    *mem_info = static_cast<TAG_MALLOC_ENTRY *>(rec)->mem_info;
}

} // namespace

TAG_MALLOC_ENTRY *tag_malloc_create(PSP_ALLOCATOR_TYPE type) {
    auto *a = static_cast<TAG_MALLOC_ENTRY *>(malloc(sizeof(TAG_MALLOC_ENTRY)));
    if (a == nullptr) return nullptr;
    a->first = nullptr;
    a->type = type;
    a->mem_info = PSP_TAG_MEM_INFO{};
    memInfoAdd(a->mem_info.overhead, sizeof(TAG_MALLOC_ENTRY));
    return a;
}

const ALLOCATOR_FCNS tag_malloc_fcns = {
    tag_malloc_destroy,  tag_malloc_alloc,    tag_malloc_realloc,  tag_malloc_free,
    tag_malloc_free_all, tag_malloc_get_size, tag_malloc_mem_info, nullptr,
};
