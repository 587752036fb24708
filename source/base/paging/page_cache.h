/*
 * page_cache.h - BCACHE, a bounded cache of data blocks with a loader and a
 * write-back callback.
 *
 * The cache keeps up to a given number of blocks in memory, each named by a
 * 64-bit id. A block that is not cached is produced by the caller's loader;
 * a block that leaves the cache goes to the caller's zapper, which writes it
 * back when the block itself says it is dirty and frees it. Callers hold a
 * block while they use it and say, when they release it, whether they
 * changed it: a block released as changed joins the modified list and is
 * never evicted, only written back by b_cacheFlush or a flushing destroy.
 * Clean blocks are evicted least recently used first, never while held;
 * when every clean block is held the cache grows past its size.
 *
 * What a block holds is the callbacks' business; the cache only counts holds
 * and keeps the order. The paged record sort keeps its record and index
 * pages in two of these caches.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_PAGE_CACHE_H
#define KIV_BASE_PAGE_CACHE_H

#include "base/containers/btree.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef uint64_t BCACHE_ID;

/* Produces the block for an id, allocating it. */
typedef KIV_RETCODE (*BCACHE_LOADER)(BCACHE_ID id, void **data, void *ctx);
/* Writes the block back when the block says it is dirty, and frees it when
 * free is true. */
typedef KIV_RETCODE (*BCACHE_ZAPPER)(BCACHE_ID id, void *data, KIV_BOOL_T free, void *ctx);

typedef struct _cache_entry CACHE_ENTRY;
struct _cache_entry {
    BCACHE_ID id;
    int32_t hold_count;
    KIV_BOOL_T modified;   /* released as changed at least once */
    void *data;            /* the block, owned by the callbacks */
    CACHE_ENTRY *next_lru; /* towards the most recently used end */
    CACHE_ENTRY *prev_lru; /* towards the least recently used end */
};

typedef struct CACHE_CTX_S {
    KIV_BOOL_T private_tag; /* the cache made tag itself */
    uint32_t numentries;    /* entry records in existence */
    uint32_t maxentries;
    BCACHE_LOADER loader;
    BCACHE_ZAPPER zapper;
    PSP_MEMTAG tag;
    void *ctx;        /* passed to both callbacks */
    PSP_SEM sem;      /* the cache's mutex, or PSP_SEM_INVALID */
    B_BT bt;          /* "BCACHE": entries by id, unsigned */
    CACHE_ENTRY *lru; /* clean entries, least recently used end */
    CACHE_ENTRY *mru;
    CACHE_ENTRY *modified_lru; /* modified entries */
    CACHE_ENTRY *modified_mru;
} CACHE_CTX;

typedef CACHE_CTX *BCACHE;
typedef const CACHE_CTX *BCACHE_C;
/* One held entry. */
typedef void *BCACHE_HANDLE;

/* loader and zapper are required (eINVNULLARG). A null tag gives the cache a
 * tag of its own; sync exactly KIV_TRUE gives it a mutex. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_cacheCreate(uint32_t maxentries, BCACHE_LOADER loader, BCACHE_ZAPPER zapper,
                                                   PSP_MEMTAG tag, KIV_BOOL_T sync, void *ctx, BCACHE *out);
/* The block of an id, held until released through the handle. A failed
 * eviction (the zapper's code) or load (the loader's code) is returned with
 * the cache as it was, less the clean block the eviction had already
 * written out. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_cacheGetEntry(BCACHE_ID id, void **data, BCACHE_HANDLE *handle, BCACHE cache);
/* Drops one hold; modified exactly KIV_TRUE moves the entry to the modified
 * list for good. A null handle is ignored. */
KIV_EXPORT void b_cacheReleaseEntry(BCACHE_HANDLE handle, KIV_BOOL_T modified, BCACHE cache);
/* Writes every modified block back (zapper with free false), least recently
 * used first, stopping at the first failure. Entries stay modified. */
KIV_NODISCARD KIV_RETCODE b_cacheFlush(BCACHE cache);
/* Frees every entry, with flush handing each block to the zapper (free true)
 * first, and then the cache. Without flush the blocks are the caller's to
 * free. Null is ignored. */
KIV_EXPORT void b_cacheDestroy(KIV_BOOL_T flush, BCACHE cache);

/* Asserts the cache's invariants (see kiv_assert.h): both lists linked both
 * ways, every entry in the tree and in exactly one list, the counts. Does
 * nothing when assertions are compiled away. */
void b_cacheCheck(BCACHE_C cache);

KIV_EXTERN_C_END

#endif /* KIV_BASE_PAGE_CACHE_H */
