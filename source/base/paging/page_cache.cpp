/*
 * page_cache.cpp - BCACHE: blocks by id, holds, least-recently-used
 * eviction of clean blocks and write-back of modified ones.
 *
 * Every entry sits in the id tree and in exactly one of two lists: clean
 * entries in the recently-used list, entries ever released as changed in
 * the modified list. Eviction walks the clean list from its least recently
 * used end for an entry without holds; modified entries are never evicted.
 *
 * A get that loads a block takes its entry record (a new one, counted in
 * numentries, or the record of the evicted block) before the loader runs;
 * when the loader fails, or unwinds, the record is freed and uncounted again,
 * so a failed load leaves nothing behind.
 */
#include "base/paging/page_cache.h"

#include <string.h>

#include <initializer_list>

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kTreeSlots = 32;

KIV_COMPARE compareIds(const void *a, const void *b, void *) {
    const BCACHE_ID x = static_cast<const CACHE_ENTRY *>(a)->id;
    const BCACHE_ID y = static_cast<const CACHE_ENTRY *>(b)->id;
    return x < y ? KIV_LT : (x > y ? KIV_GT : KIV_EQ);
}

// One of the two lists, by its ends.
struct List {
    CACHE_ENTRY **lru;
    CACHE_ENTRY **mru;
};

inline List cleanList(CACHE_CTX *c) { return List{&c->lru, &c->mru}; }
inline List modifiedList(CACHE_CTX *c) { return List{&c->modified_lru, &c->modified_mru}; }
inline List listOf(CACHE_CTX *c, const CACHE_ENTRY *e) { return e->modified ? modifiedList(c) : cleanList(c); }

void unlink(List l, CACHE_ENTRY *e) {
    KIV_ASSERT((e->prev_lru == nullptr) == (*l.lru == e) && (e->next_lru == nullptr) == (*l.mru == e));
    if (e->prev_lru != nullptr)
        e->prev_lru->next_lru = e->next_lru;
    else
        *l.lru = e->next_lru;
    if (e->next_lru != nullptr)
        e->next_lru->prev_lru = e->prev_lru;
    else
        *l.mru = e->prev_lru;
    e->next_lru = e->prev_lru = nullptr;
}

void appendMru(List l, CACHE_ENTRY *e) {
    e->next_lru = nullptr;
    e->prev_lru = *l.mru;
    if (*l.mru != nullptr)
        (*l.mru)->next_lru = e;
    else
        *l.lru = e;
    *l.mru = e;
}

void freeEntry(CACHE_CTX *c, CACHE_ENTRY *e) { psp_freeMem(e, c->tag, __FILE__, __LINE__); }

// The record of a block being loaded: freed, and taken out of the tree and
// the count, unless the load completes. Also runs when the loader unwinds.
class LoadingEntry {
  public:
    LoadingEntry(CACHE_CTX *c, CACHE_ENTRY *e) : c_(c), e_(e) {}
    ~LoadingEntry() {
        if (e_ == nullptr) return;
        if (inTree_) (void)b_btDelete(c_->bt, e_); // the record itself comes back
        KIV_ASSERT(c_->numentries > 0);
        --c_->numentries;
        freeEntry(c_, e_);
    }
    LoadingEntry(const LoadingEntry &) = delete;
    LoadingEntry &operator=(const LoadingEntry &) = delete;
    void inTree() { inTree_ = true; }
    CACHE_ENTRY *commit() {
        CACHE_ENTRY *e = e_;
        e_ = nullptr;
        return e;
    }

  private:
    CACHE_CTX *c_;
    CACHE_ENTRY *e_;
    bool inTree_ = false;
};

void checkList(const CACHE_CTX *c, const CACHE_ENTRY *lru, const CACHE_ENTRY *mru, bool modified, uint32_t *seen) {
    const CACHE_ENTRY *prev = nullptr;
    for (const CACHE_ENTRY *e = lru; e != nullptr; e = e->next_lru) {
        KIV_ASSERT(e->prev_lru == prev);
        KIV_ASSERT_MSG((e->modified != KIV_FALSE) == modified, "cache entry %llu in the %s list",
                       static_cast<unsigned long long>(e->id), modified ? "modified" : "clean");
        KIV_ASSERT_MSG(e->hold_count >= 0, "cache entry %llu held %d times", static_cast<unsigned long long>(e->id),
                       e->hold_count);
        CACHE_ENTRY probe{};
        probe.id = e->id;
        KIV_ASSERT_MSG(b_btFind(c->bt, &probe) == e, "cache entry %llu not in the id tree",
                       static_cast<unsigned long long>(e->id));
        ++*seen;
        prev = e;
    }
    KIV_ASSERT(prev == mru);
}

void checkCache(const CACHE_CTX *c) {
    uint32_t seen = 0;
    checkList(c, c->lru, c->mru, false, &seen);
    checkList(c, c->modified_lru, c->modified_mru, true, &seen);
    KIV_ASSERT_MSG(seen == c->numentries && b_btCount(c->bt) == c->numentries,
                   "cache: %u entries in the lists, %u in the tree, numentries %u", seen, b_btCount(c->bt),
                   c->numentries);
}

KIV_RETCODE getEntry(CACHE_CTX *c, BCACHE_ID id, void **data, BCACHE_HANDLE *handle) {
    CACHE_ENTRY probe{};
    probe.id = id;
    auto *e = static_cast<CACHE_ENTRY *>(b_btFind(c->bt, &probe));
    if (e != nullptr) {
        const List l = listOf(c, e);
        unlink(l, e);
        appendMru(l, e);
        ++e->hold_count;
        *data = e->data;
        *handle = e;
        return sOKAY;
    }

    CACHE_ENTRY *rec = nullptr;
    if (c->numentries >= c->maxentries) {
        CACHE_ENTRY *victim = c->lru;
        while (victim != nullptr && victim->hold_count != 0) victim = victim->next_lru;
        if (victim != nullptr) {
            const KIV_RETCODE rc = c->zapper(victim->id, victim->data, KIV_TRUE, c->ctx);
            if (rc < 0) return rc;
            (void)b_btDelete(c->bt, victim); // returns the victim itself
            unlink(cleanList(c), victim);
            memset(victim, 0, sizeof *victim);
            rec = victim;
        }
    }
    if (rec == nullptr) {
        // Grows past maxentries when every clean entry is held.
        rec = kiv::tagNew<CACHE_ENTRY>(c->tag);
        if (rec == nullptr) return eNOMEMORY;
        ++c->numentries;
    }
    LoadingEntry loading(c, rec);
    rec->id = id;
    KIV_TRY(b_btAdd(c->bt, rec));
    loading.inTree();
    void *block = nullptr;
    const KIV_RETCODE rc = c->loader(id, &block, c->ctx);
    if (rc < 0) return rc;
    loading.commit();
    rec->data = block;
    rec->hold_count = 1;
    appendMru(cleanList(c), rec);
    *data = block;
    *handle = rec;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_cacheCreate(uint32_t maxentries, BCACHE_LOADER loader, BCACHE_ZAPPER zapper, PSP_MEMTAG tag,
                                     KIV_BOOL_T sync, void *ctx, BCACHE *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    if (loader == nullptr || zapper == nullptr) return eINVNULLARG;
    const bool privateTag = tag == nullptr;
    if (privateTag) {
        if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
            return eNOMEMORY;
    }
    auto *c = kiv::tagNew<CACHE_CTX>(tag);
    auto fail = [&](KIV_RETCODE code) {
        if (c != nullptr) {
            b_btDestroy(c->bt);
            if (c->sem != PSP_SEM_INVALID) psp_syncDelete(c->sem);
        }
        if (privateTag)
            psp_freeTagMem(tag, KIV_TRUE, __FILE__, __LINE__);
        else
            psp_freeMem(c, tag, __FILE__, __LINE__);
        return code;
    };
    if (c == nullptr) return fail(eNOMEMORY);
    c->private_tag = privateTag ? KIV_TRUE : KIV_FALSE;
    c->maxentries = maxentries;
    c->loader = loader;
    c->zapper = zapper;
    c->tag = tag;
    c->ctx = ctx;
    c->sem = PSP_SEM_INVALID;
    const KIV_RETCODE rc = b_btCreateEx("BCACHE", compareIds, kTreeSlots, 0, nullptr, &c->bt, __FILE__, __LINE__);
    if (rc != sOKAY) return fail(rc);
    if (sync == KIV_TRUE) {
        c->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (c->sem == PSP_SEM_INVALID) return fail(eNOMEMORY);
    }
    *out = c;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_cacheGetEntry(BCACHE_ID id, void **data, BCACHE_HANDLE *handle, BCACHE cache) {
    if (data == nullptr || handle == nullptr) return eINVNULLARG;
    *data = nullptr;
    *handle = nullptr;
    if (cache == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(cache->sem, kiv::psp::LockRank::PageCache);
    const KIV_RETCODE rc = getEntry(cache, id, data, handle);
    KIV_ASSERT(b_btCount(cache->bt) == cache->numentries);
    return rc;
}

KIV_EXPORT void b_cacheReleaseEntry(BCACHE_HANDLE handle, KIV_BOOL_T modified, BCACHE cache) {
    if (handle == nullptr || cache == nullptr) return;
    kiv::psp::SemLock lock(cache->sem, kiv::psp::LockRank::PageCache);
    auto *e = static_cast<CACHE_ENTRY *>(handle);
    KIV_ASSERT_MSG(e->hold_count > 0, "cache entry %llu released without a hold",
                   static_cast<unsigned long long>(e->id));
    if (modified == KIV_TRUE && !e->modified) {
        unlink(cleanList(cache), e);
        e->modified = KIV_TRUE;
        appendMru(modifiedList(cache), e);
    }
    --e->hold_count;
}

KIV_RETCODE b_cacheFlush(BCACHE cache) {
    if (cache == nullptr) return eINVNULLARG;
    kiv::psp::SemLock lock(cache->sem, kiv::psp::LockRank::PageCache);
    for (CACHE_ENTRY *e = cache->modified_lru; e != nullptr; e = e->next_lru) {
        const KIV_RETCODE rc = cache->zapper(e->id, e->data, KIV_FALSE, cache->ctx);
        if (rc < 0) return rc;
    }
    return sOKAY;
}

KIV_EXPORT void b_cacheDestroy(KIV_BOOL_T flush, BCACHE cache) {
    if (cache == nullptr) return;
    {
        kiv::psp::SemLock lock(cache->sem, kiv::psp::LockRank::PageCache);
        for (const List l : {cleanList(cache), modifiedList(cache)}) {
            while (CACHE_ENTRY *e = *l.lru) {
                // Nobody is left to hear of a failed write-back.
                if (flush) (void)cache->zapper(e->id, e->data, KIV_TRUE, cache->ctx);
                unlink(l, e);
                (void)b_btDelete(cache->bt, e); // returns e
                --cache->numentries;
                freeEntry(cache, e);
            }
        }
        KIV_ASSERT(cache->numentries == 0);
    }
    b_btDestroy(cache->bt);
    if (cache->sem != PSP_SEM_INVALID) psp_syncDelete(cache->sem);
    if (cache->private_tag)
        psp_freeTagMem(cache->tag, KIV_TRUE, __FILE__, __LINE__);
    else
        psp_freeMem(cache, cache->tag, __FILE__, __LINE__);
}

void b_cacheCheck(BCACHE_C cache) {
    if (cache == nullptr) return;
    kiv::psp::SemLock lock(cache->sem, kiv::psp::LockRank::PageCache);
    KIV_CHECK(checkCache(cache));
}

} // extern "C"
