// allocator_legacy.cpp - the thin allocator over malloc.
//
// Each block is malloc'ed with a 16-byte header that links it into the tag's
// list, so free-all can release every block. It keeps no accounting and has
// no size query; its record comes from malloc rather than static_list_tag.
#include <cstdlib>

#include "psp/memory/allocator.h"

namespace {

constexpr size_t kHdr = sizeof(LEGACY_HDR);

inline LEGACY_HDR *headerOf(void *block) { return static_cast<LEGACY_HDR *>(block) - 1; }

} // namespace

LEGACY_ALLOCATOR_ENTRY *legacy_allocator_create() {
    auto *a = static_cast<LEGACY_ALLOCATOR_ENTRY *>(malloc(sizeof(LEGACY_ALLOCATOR_ENTRY)));
    if (a != nullptr) a->a_first = nullptr;
    return a;
}

void legacy_allocator_destroy(void *rec) { free(rec); }

void *legacy_allocator_alloc(uint32_t size, void *rec) {
    auto *a = static_cast<LEGACY_ALLOCATOR_ENTRY *>(rec);
    auto *h = static_cast<LEGACY_HDR *>(malloc(kHdr + size));
    if (h == nullptr) return nullptr;
    h->prev = nullptr;
    h->next = a->a_first;
    if (a->a_first != nullptr) a->a_first->prev = h;
    a->a_first = h;
    return h + 1;
}

void *legacy_allocator_realloc(void *block, uint32_t newsize, void *rec, KIV_BOOL_T) {
    auto *a = static_cast<LEGACY_ALLOCATOR_ENTRY *>(rec);
    LEGACY_HDR *h = headerOf(block);
    auto *moved = static_cast<LEGACY_HDR *>(realloc(h, kHdr + newsize));
    if (moved == nullptr) return nullptr;
    if (moved != h) {
        if (moved->prev != nullptr)
            moved->prev->next = moved;
        else
            a->a_first = moved;
        if (moved->next != nullptr) moved->next->prev = moved;
    }
    return moved + 1;
}

void legacy_allocator_free(void *block, void *rec) {
    auto *a = static_cast<LEGACY_ALLOCATOR_ENTRY *>(rec);
    LEGACY_HDR *h = headerOf(block);
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        a->a_first = h->next;
    if (h->next != nullptr) h->next->prev = h->prev;
    h->prev = nullptr;
    h->next = nullptr;
    free(h);
}

void legacy_allocator_free_all(void *rec) {
    auto *a = static_cast<LEGACY_ALLOCATOR_ENTRY *>(rec);
    LEGACY_HDR *h = a->a_first;
    while (h != nullptr) {
        LEGACY_HDR *next = h->next;
        free(h);
        h = next;
    }
    a->a_first = nullptr;
}

void legacy_allocator_mem_info(void *, PSP_TAG_MEM_INFO *mem_info) { *mem_info = PSP_TAG_MEM_INFO{}; }

const ALLOCATOR_FCNS legacy_allocator_fcns = {
    legacy_allocator_destroy,  legacy_allocator_alloc,      legacy_allocator_realloc,  legacy_allocator_free,
    legacy_allocator_free_all, nullptr /* no size query */, legacy_allocator_mem_info, nullptr /* nothing kept */,
};
