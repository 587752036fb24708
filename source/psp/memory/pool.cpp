// pool.cpp - object pools: freed objects of one kind kept for reuse.
//
// A pool keeps up to `max_pooled_items` objects (1,000 by default) on a free
// list; each object has a 16-byte header recording the size it was made
// with, so a pooled object serves any request up to that size without its
// constructor running again. Objects come from the caller's tag or from a tag
// the pool makes for itself, which is then freed whole when the pool ends.
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/memory/allocator.h"
#include "psp/tag_new.h"

namespace {

inline PSP_POOL_HDR *headerOf(void *obj) { return static_cast<PSP_POOL_HDR *>(obj) - 1; }

// Destructor, then back to the tag.
void destroyObject(PSP_POOL_CTX *pool, PSP_POOL_HDR *h) {
    if (pool->destructor != nullptr) pool->destructor(pool->userdata, h + 1);
    psp_freeMem(h, pool->tag, __FILE__, __LINE__);
}

// The free list holds exactly `count` objects, none of them linked twice
// into it (the list ends).
void poolCheck(const PSP_POOL_CTX *pool) {
    uint32_t n = 0;
    for (const PSP_POOL_HDR *h = pool->next; h != nullptr; h = h->next) {
        ++n;
        KIV_ASSERT_MSG(n <= pool->count, "the free list of a pool is longer than its count %u", pool->count);
    }
    KIV_ASSERT(n == pool->count);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE psp_poolCreateEx(PSP_MEMTAG tag, PSP_POOL_SIZE_INFO size_info, const char *semName,
                                        PSP_POOL_CONSTRUCTOR constructor, PSP_POOL_DESTRUCTOR destructor,
                                        void *userdata, PSP_POOL *hPool) {
    if (hPool == nullptr) return eINVNULLARG;
    *hPool = nullptr;
    KIV_BOOL_T local = KIV_FALSE;
    if (tag == nullptr) {
        KIV_TRY(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
        local = KIV_TRUE;
    }
    auto *pool = kiv::tagNew<PSP_POOL_CTX>(tag);
    if (pool == nullptr) {
        if (local) psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        return eNOMEMORY;
    }
    pool->next = nullptr;
    pool->tag = tag;
    pool->sem = semName != nullptr ? psp_syncCreate(PSP_SYNC_MUTEX) : PSP_SEM_INVALID;
    pool->local_tag = local;
    pool->count = 0;
    pool->max_pooled_items = kPoolDefaultMax;
    pool->size_info = size_info;
    pool->constructor = constructor;
    pool->destructor = destructor;
    pool->userdata = userdata;
    *hPool = pool;
    return sOKAY;
}

KIV_EXPORT void *psp_poolGetMem(PSP_POOL hPool, size_t sz, int32_t mode, const void *data, const char *file,
                                int32_t line) {
    if (hPool == nullptr) return nullptr;
    if (mode == 5 && data == nullptr) return nullptr;
    if (sz > SIZE_MAX - sizeof(PSP_POOL_HDR)) return nullptr;
    PSP_POOL_CTX *pool = hPool;
    PSP_POOL_HDR *h = nullptr;
    {
        // Held through the allocation: an unwind out of it releases the lock.
        kiv::psp::SemLock lock(pool->sem, kiv::psp::LockRank::PspPool);
        KIV_ASSERT((pool->next == nullptr) == (pool->count == 0)); // the count follows the free list
        if (pool->next != nullptr) {
            h = pool->next;
            pool->next = h->next;
            --pool->count;
            if (h->size < sz) {
                destroyObject(pool, h);
                h = nullptr;
            }
        }
        if (h == nullptr) {
            h = static_cast<PSP_POOL_HDR *>(
                psp_getMem(sz + sizeof(PSP_POOL_HDR), pool->tag, PSP_MEM_PLAIN, nullptr, file, line));
            if (h == nullptr) return nullptr;
            h->size = sz;
            KIV_ASSERT(h->size >= sz);
            if (pool->constructor != nullptr) pool->constructor(pool->userdata, h + 1);
        }
        h->next = nullptr;
    }
    if (mode == 3)
        memset(h + 1, 0, sz);
    else if (mode == 5)
        memcpy(h + 1, data, sz);
    return h + 1;
}

KIV_EXPORT void psp_poolPut(PSP_POOL hPool, void *ptr) {
    if (hPool == nullptr || ptr == nullptr) return;
    PSP_POOL_CTX *pool = hPool;
    PSP_POOL_HDR *h = headerOf(ptr);
    kiv::psp::SemLock lock(pool->sem, kiv::psp::LockRank::PspPool);
    KIV_ASSERT(h != pool->next); // not put back twice in a row
    KIV_ASSERT((pool->next == nullptr) == (pool->count == 0));
    if (pool->count < pool->max_pooled_items) {
        h->next = pool->next;
        pool->next = h;
        ++pool->count;
    } else {
        destroyObject(pool, h);
    }
}

void psp_poolSetMaxPooled(PSP_POOL hPool, uint32_t max_items) {
    if (hPool == nullptr) return;
    kiv::psp::SemLock lock(hPool->sem, kiv::psp::LockRank::PspPool);
    KIV_CHECK(poolCheck(hPool));
    hPool->max_pooled_items = max_items;
}

KIV_EXPORT void psp_poolDestroy(PSP_POOL hPool) {
    if (hPool == nullptr) return;
    PSP_POOL_CTX *pool = hPool;
    KIV_CHECK(poolCheck(pool));
    const PSP_SEM sem = pool->sem;
    if (pool->local_tag) {
        // Everything, the record included, lives in the pool's own tag.
        psp_freeTagMem(pool->tag, KIV_TRUE, __FILE__, __LINE__);
    } else {
        PSP_POOL_HDR *h = pool->next;
        while (h != nullptr) {
            PSP_POOL_HDR *next = h->next;
            destroyObject(pool, h);
            h = next;
        }
        psp_freeMem(pool, pool->tag, __FILE__, __LINE__);
    }
    if (sem != PSP_SEM_INVALID) psp_syncDelete(sem);
}

} // extern "C"
