/*
 * item_cache.h - BVCACHE, the versioned item cache of the core engine.
 *
 * The cache holds fixed-size objects identified by 64-bit ids, grouped in
 * subcaches (one per drawer of a database instance), and keeps for each
 * object a chain of versions owned by nested marks (one mark per transaction
 * or savepoint level). It decides when clean objects leave memory (least
 * recently used first, never while held or modified), tells its owner when it
 * fills up with held and modified objects, hands modified objects to the
 * owner's commit callback in a fixed order, and restores or merges versions
 * when a level is rolled back or ends. What an object holds is the owner's
 * business: callbacks construct, copy, destroy, convert and commit objects.
 *
 * Every record of a cache lives in the cache's own memory tag; entry,
 * version and object records come from pools on that tag, so the steady state
 * allocates nothing. The cache has no mutex: its owner serialises all calls.
 *
 * The user data of a subcache is the core engine's drawer record, which
 * starts with a KIV_DRAWER_HEAD (below): the cache reads the drawer type from
 * it (first key of the commit order, larger first) and sets its add_list
 * flag to 1 when a commit reaches the drawer's first modified item.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_ITEM_CACHE_H
#define KIV_BASE_ITEM_CACHE_H

#include "base/containers/btree.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

typedef struct _VCACHE VCACHE;
typedef struct _VSUBCACHE VSUBCACHE;
typedef struct _VCACHE_ENTRY VCACHE_ENTRY;
typedef struct _VCACHE_VERSION VCACHE_VERSION;
typedef struct _VCACHE_MARK VCACHE_MARK;

typedef VCACHE *BVCACHE;
typedef const VCACHE *BVCACHE_C;
typedef VSUBCACHE *BVSUBCACHE;
typedef const VSUBCACHE *BVSUBCACHE_C;
/* The handle of one held entry. */
typedef VCACHE_ENTRY *BVCACHE_ITEM_HANDLE;

/* The head of the core engine's drawer record KIV_DRAWER_INFO: the fields
 * the cache reads and writes through a subcache's user data. The core
 * embeds it as the first member of KIV_DRAWER_INFO, with a static_assert
 * that its offset is 0, so that the user data pointer is also a pointer to
 * the head. A subcache without user data is committed as drawer type 0. */
typedef struct KIV_DRAWER_HEAD_S {
    uint32_t drawerId;   /* the drawer (KIV_DRAWER) */
    uint32_t drawerType; /* its KIV_DRAWER_TYPE, compared as unsigned */
    KIV_BOOL_T add_list; /* set by b_vcacheCommit at the drawer's first item */
} KIV_DRAWER_HEAD;

/* Direction of b_vcacheCommit through the commit order. */
typedef enum BVCACHE_DIRECTION_E { BVCACHE_FORWARD = 0, BVCACHE_BACKWARD = 1 } BVCACHE_DIRECTION;

/* Constructs obj; source is NULL for an object being added, the current
 * object when a copy-on-write version is made (the copy keeps the older
 * content, the current object stays in place). Without a constructor a
 * copy is a copy of the bytes. Objects hold no pointer into themselves:
 * the cache may exchange the bytes of two objects of one entry (a rollback
 * brings the older content back into the current object). */
typedef KIV_RETCODE (*BVCACHE_CSTR)(void *obj, const void *source, void *user_ctx);
/* Releases what obj holds, before its memory returns to the pool. */
typedef void (*BVCACHE_DSTR)(void *obj, void *user_ctx);
/* Converts one cached object in place; the second argument is always NULL. */
typedef KIV_RETCODE (*BVCACHE_CONVERT)(void *obj, void *unused);
/* The cache is filling with held and modified entries; non-zero stops the add. */
typedef KIV_RETCODE (*BVCACHE_FULL)(uint32_t num_modified, void *user_ctx);
/* Hands one modified object to the owner for writing. */
typedef KIV_RETCODE (*BVCACHE_COMMIT)(void *userdata, uint64_t id, void *obj, void *user_ctx);
/* Whether a version made under the mark identified by markCtx is visible
 * for the requested version number. A clean entry's version has no mark and
 * is asked with a NULL context. */
typedef KIV_BOOL_T (*BVCACHE_FIND_VERSION)(void *markCtx, uint64_t version);

/* One transaction or savepoint level. */
struct _VCACHE_MARK {
    VCACHE_VERSION *versions; /* versions made under the mark, newest pushed first */
    void *markCtx;            /* the owner's identifier, compared by address */
    VCACHE_MARK *older;       /* the enclosing mark */
};

struct _VCACHE_VERSION {
    void *obj;         /* obj_size bytes from the object pool */
    VCACHE_MARK *mark; /* owning mark, NULL for a clean version */
    VCACHE_ENTRY *entry;
    VCACHE_VERSION *older; /* the entry's version chain */
    VCACHE_VERSION *newer;
    VCACHE_VERSION *next_in_mark; /* the owning mark's list */
    VCACHE_VERSION *prev_in_mark;
};

/* Where a clean entry stands in the recently-used order (lru_place). */
#define VCACHE_PLACE_NONE 0     /* modified: in the modified set instead */
#define VCACHE_PLACE_LIST 1     /* in the list from oldest to newest */
#define VCACHE_PLACE_ASIDE 2    /* held, and passed over by an eviction walk */
#define VCACHE_PLACE_RETURNED 3 /* set aside while held, holds since given back */

struct _VCACHE_ENTRY {
    VSUBCACHE *subcache;
    VCACHE *cache;
    uint64_t id;
    int16_t hold_count;
    int16_t modified;             /* 0 clean, 1 taken for writing, 2 written */
    VCACHE_VERSION *curr_version; /* newest version */
    /* Recently-used links; a modified entry, which is in no recently-used
     * place, is linked by them into its subcache's modified list. */
    VCACHE_ENTRY *newer;
    VCACHE_ENTRY *older;
    /* Position in the recently-used order: larger is newer. Entries enter
     * that order only at its two ends, so the stamps of its members always
     * increase from the oldest to the newest. */
    uint64_t lru_stamp;
    uint32_t lru_place;
    /* curr_version->obj, kept beside it so that a find of the current
     * object reads neither the version nor its chain. */
    void *curr_obj;
};

/* One slot of a subcache's id index: the id beside the entry, so that a probe
 * compares ids without reaching into the entries. Empty when entry is NULL. */
typedef struct VCACHE_SLOT_S {
    uint64_t id;
    VCACHE_ENTRY *entry;
} VCACHE_SLOT;

/* The home slot of an id in an index of mask + 1 slots (a power of two):
 * Fibonacci hashing, whose high product bits spread neighbouring ids. */
static inline uint32_t b_vcacheSlotHome(uint64_t id, uint32_t mask) {
    return (uint32_t)((id * UINT64_C(0x9E3779B97F4A7C15)) >> 32) & mask;
}

struct _VSUBCACHE {
    VSUBCACHE *next; /* next subcache of the cache */
    VCACHE *cache;
    void *userdata;     /* the owner's drawer record, KIV_DRAWER_HEAD first */
    VCACHE_ENTRY *last; /* entry most recently found, added or stepped to */
    /* Entries by id, unsigned ascending, while ordered is set; empty while
     * it is not. Most subcaches are only ever searched for exact ids (the
     * id index below serves those), and keeping every entry of a table
     * read once in a tree as well cost a tree insertion and deletion per
     * row read past the cache's capacity. The first search that needs the
     * order (b_vcacheFindOr past a missing id, b_vcacheNext) fills the
     * tree, and from then on every add and removal keeps it, until a
     * clearing of the subcache empties both. */
    B_BT btree;
    KIV_BOOL_T ordered;
    /* Where b_vcacheNext steps from: the last entry, or the id the last entry
     * had when it left the cache. The tree's own cursor moves with every
     * insertion and deletion, so it is only trusted while on_last says it
     * still stands on the last entry. */
    uint64_t serial; /* creation number: the commit order among subcaches */
    uint64_t gone_id;
    KIV_BOOL_T on_last;
    KIV_BOOL_T last_gone;
    /* The same entries by id, for exact finds without a tree walk: open
     * addressing with linear probing and no tombstones (a removal shifts the
     * probe run back). slot_mask + 1 slots, a power of two, at most three
     * quarters used; no slots before the first add. */
    VCACHE_SLOT *slots;
    uint32_t slot_mask;
    uint32_t slot_count;
    /* Ids put into the index so far; never counts down. */
    uint64_t slot_adds;
    /* The subcache's part of the modified set: its modified entries linked
     * through their newer and older fields, each appended when it joins the
     * set and unlinked when it leaves, so neither costs more however large a
     * transaction grows. mod_sorted says the list ascends by id, the order
     * in which a commit walks it; an append out of order clears it, and the
     * commit sorts the list before walking it (an empty list is sorted).
     * For the sort's choice of method the appends also count the places where
     * the list descends and gather the bits of the ids appended (or'ed and
     * and'ed: the bits they differ in), bounds that removals only loosen. */
    VCACHE_ENTRY *mod_first;
    VCACHE_ENTRY *mod_last;
    KIV_BOOL_T mod_sorted;
    uint64_t mod_descents;
    uint64_t mod_id_or;
    uint64_t mod_id_and;
};

struct _VCACHE {
    uint32_t num_entries;  /* entries in all subcaches */
    uint32_t max_entries;  /* capacity */
    uint32_t num_held;     /* entries with a hold count above zero */
    uint32_t num_modified; /* entries in the subcaches' modified lists */
    size_t obj_size;
    PSP_MEMTAG tag;
    VCACHE_MARK default_mark; /* outermost mark, markCtx NULL */
    BVCACHE_CONVERT convertfcn;
    BVCACHE_CSTR cstrfcn;
    BVCACHE_DSTR dstrfcn;
    BVCACHE_FULL fullfcn;
    BVCACHE_COMMIT commitfcn;
    void *user_ctx;
    PSP_POOL entryPool;
    PSP_POOL verPool;
    PSP_POOL objPool;
    VCACHE_ENTRY *newest; /* the recently-used list, oldest to newest */
    VCACHE_ENTRY *oldest;
    VCACHE_MARK *curr_mark; /* innermost open mark */
    VSUBCACHE *subcaches;   /* newest first */
    /* Eviction takes the oldest clean entry without holds. Held entries that
     * an eviction walk passes over are set aside from the list, so that no
     * later walk steps over them again; when their last hold is given back
     * they wait in btReturned, by stamp, until evicted or touched. */
    VCACHE_ENTRY *aside;   /* VCACHE_PLACE_ASIDE entries, linked by newer */
    B_BT btReturned;       /* VCACHE_PLACE_RETURNED entries by lru_stamp */
    uint64_t stamp_newest; /* last stamp given at the newest end */
    uint64_t stamp_oldest; /* last stamp given at the oldest end */
    uint64_t next_serial;
    uint32_t set_changes; /* counts changes that can reorder a commit walk */
    /* Rises whenever an object may change or leave: a take for writing, a
     * new current version, an object freed (eviction, discard, rollback,
     * commit), a conversion. An owner that keeps an object's address
     * without a hold may trust it while the generation it saw then is still
     * the cache's (see b_vcacheGeneration). Starts at 1. */
    uint64_t generation;
    /* Rises whenever a current object may move, leave or lose what it
     * points to: a current object freed (eviction, discard, rollback,
     * clearing), a rollback, a conversion, or the owner's word
     * (b_vcacheObjectsReplaced). Not by a take for writing, a copy on
     * write (the current object stays in place), the merge of a mark or
     * the commit of an entry that stays. Starts at 1. */
    uint64_t placement;
};

/* fullfcn, commitfcn and out are required; max_entries 0 means 1000. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheCreate(uint32_t max_entries, size_t obj_size, BVCACHE_CSTR cstrfcn,
                                                    BVCACHE_DSTR dstrfcn, BVCACHE_CONVERT convertfcn,
                                                    BVCACHE_FULL fullfcn, BVCACHE_COMMIT commitfcn, void *user_ctx,
                                                    BVCACHE *out);
/* Destroys clean objects through dstrfcn and frees everything; modified
 * entries must have been committed or rolled back. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheDestroy(BVCACHE cache);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheAddSubcache(BVCACHE cache, void *userdata, BVSUBCACHE *out);

/* Each of these holds the entry it gives; the hold is given back exactly
 * once through b_vcacheWrite, b_vcacheRelease or b_vcacheDiscard. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheAdd(BVSUBCACHE subcache, uint64_t id, KIV_BOOL_T for_write, void **obj,
                                                 BVCACHE_ITEM_HANDLE *handle);
/* b_vcacheFindOr past a missing id and b_vcacheNext need the subcache's
 * order (VSUBCACHE::btree): the first such call fills it, and fails with
 * eNOMEMORY, the cache as it was, when that cannot be allocated. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheFindOr(BVSUBCACHE subcache, uint64_t id, KIV_DIRECTION dir,
                                                    KIV_BOOL_T for_write, void **obj, BVCACHE_ITEM_HANDLE *handle);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheFindVersion(BVSUBCACHE subcache, uint64_t id, KIV_BOOL_T for_write,
                                                         uint64_t version, BVCACHE_FIND_VERSION fcn, void **obj,
                                                         BVCACHE_ITEM_HANDLE *handle);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheNext(BVSUBCACHE subcache, KIV_DIRECTION dir, KIV_BOOL_T for_write,
                                                  void **obj, BVCACHE_ITEM_HANDLE *handle);

/* Starts loading, ahead of a find, one link of the chain the find of id
 * reads: stage 0 the id's slot, 1 its entry, 2 the current object's first
 * line and the entry's neighbours in the recently-used order, 3 the whole
 * current object. A
 * walk that knows the ids it reads next starts each one a stage further
 * every step, so that each stage finds the link before it loaded. Changes
 * nothing (no hold, no touch, no last entry); the current object at stage
 * 3, NULL when id is not cached and at the other stages. */
KIV_EXPORT const void *b_vcachePrefetch(BVSUBCACHE_C subcache, uint64_t id, uint32_t stage);
/* The stages of b_vcachePrefetch for count ids (at most
 * BVCACHE_PREFETCH_GROUP; an id of 0 is passed over) taken one stage
 * across the whole group before the next, each entry found once: objs[i]
 * receives the current object of ids[i] (NULL when not cached), whose
 * lines are loading. Changes nothing. */
#define BVCACHE_PREFETCH_GROUP 64
KIV_EXPORT void b_vcachePrefetchGroup(BVSUBCACHE_C subcache, const uint64_t *ids, uint32_t count, const void **objs);

/* The entry of id in the subcache's id index, or NULL; a probe that changes
 * nothing (no hold, no touch, no last entry). For loading ahead: the entry
 * is good only until the next call that may change the cache. */
static inline const VCACHE_ENTRY *b_vcacheProbe(BVSUBCACHE_C subcache, uint64_t id) {
    const VCACHE_SLOT *slots = subcache->slots;
    if (slots == NULL) return NULL;
    const uint32_t mask = subcache->slot_mask;
    for (uint32_t i = b_vcacheSlotHome(id, mask);; i = (i + 1) & mask) {
        if (slots[i].entry == NULL) return NULL;
        if (slots[i].id == id) return slots[i].entry;
    }
}

/* Starts loading the id index slot where a probe of id begins: a caller
 * about to probe many ids issues them all first, so that their misses of
 * the processor's caches overlap. */
static inline void b_vcacheProbeAhead(BVSUBCACHE_C subcache, uint64_t id) {
    if (subcache->slots != NULL) __builtin_prefetch(&subcache->slots[b_vcacheSlotHome(id, subcache->slot_mask)]);
}

/* How many ids the subcache's id index has taken in so far (it never
 * counts down): while it stands, an id b_vcacheProbe found absent still is.
 * A subcache made anew starts again at 0; its serial tells it apart. */
static inline uint64_t b_vcacheSlotAdds(BVSUBCACHE_C subcache) { return subcache->slot_adds; }

/* The cache's generation (VCACHE::generation): an object found or added
 * while the generation was g is still in the cache, at the same address and
 * with the same content, as long as the generation is still g. */
static inline uint64_t b_vcacheGeneration(BVCACHE_C cache) { return cache->generation; }

/* The cache's placement (VCACHE::placement): an object that was an entry's
 * current object while the placement was p is still that entry's current
 * object, at the same address, as long as the placement is still p. Its
 * content may have changed under a write hold; what it points to is the
 * owner's business (b_vcacheObjectsReplaced). */
static inline uint64_t b_vcachePlacement(BVCACHE_C cache) { return cache->placement; }

/* The owner freed or replaced what a current object points to (under a
 * write hold): moves the placement and the generation. */
static inline void b_vcacheObjectsReplaced(BVCACHE cache) {
    ++cache->placement;
    ++cache->generation;
}

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheWrite(BVCACHE_ITEM_HANDLE handle);
KIV_EXPORT void b_vcacheRelease(BVCACHE_ITEM_HANDLE handle);
KIV_EXPORT void b_vcacheDiscard(BVCACHE_ITEM_HANDLE handle);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheSetMark(BVCACHE cache, void *markCtx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheReleaseMark(BVCACHE cache, void *markCtx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheRollback(BVCACHE cache, void *markCtx);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheUpdateMarkCtx(BVCACHE cache, void *oldMarkCtx, void *newMarkCtx);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheCommit(BVCACHE_DIRECTION dir, BVCACHE cache);
KIV_EXPORT uint32_t b_vcacheGetModifiedCount(BVCACHE_C cache);

KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheClearSubcache(BVSUBCACHE subcache);
/* Calls fcn(entry, ctx) for every entry of the subcache, in no particular
 * order; fcn must not change the cache. Changes nothing. */
typedef void (*BVCACHE_VISIT)(const VCACHE_ENTRY *entry, void *ctx);
KIV_EXPORT void b_vcacheVisitSubcache(BVSUBCACHE_C subcache, BVCACHE_VISIT fcn, void *ctx);
/* Converts the subcache's objects in id order, stopping at the first
 * failure; it orders the subcache first (eNOMEMORY, nothing converted). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_vcacheConvertSubcache(BVSUBCACHE subcache);

/* Asserts the whole cache's invariants (see kiv_assert.h): where each entry
 * stands, the recently-used order, version chains and marks, the counters.
 * Does nothing when assertions are compiled away. */
void b_vcacheCheck(BVCACHE_C cache);

KIV_EXTERN_C_END

#endif /* KIV_BASE_ITEM_CACHE_H */
