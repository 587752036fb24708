/*
 * map.h - B_MAP, an ordered map from 64-bit keys to 64-bit values kept in a
 * B_BT, and B_UINTMAP, a map keyed by unsigned integers that answers small
 * keys from a direct array and keeps the rest in a B_MAP.
 *
 * Neither owns what its values may point to. Map records are recycled
 * through a short free list so that set and delete rarely allocate. A map
 * created with flag value 1 has its own mutex, taken by every call except
 * destroy; the stepping cursor is shared by all users, so a caller that
 * steps holds the map for the whole walk. Misses and the end of a walk are
 * reported with sNOTFOUND.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_MAP_H
#define KIV_BASE_MAP_H

#include "base/containers/btree.h"

KIV_EXTERN_C_BEGIN

typedef uint64_t B_MAP_KEY;
typedef uint64_t B_MAP_VALUE;

/* Orders two keys; without one keys compare as unsigned numbers. */
typedef KIV_COMPARE (*B_MAP_KEY_COMPARE)(B_MAP_KEY a, B_MAP_KEY b, void *ctx);
/* Called in key order; a non-zero result stops the walk and is returned. */
typedef KIV_RETCODE (*B_MAP_ITERATE)(void *ctx, B_MAP_KEY key, B_MAP_VALUE value);

/* Flag value of the create calls: the container gets its own mutex. */
#define B_MAP_SYNC 1u
/* Flag value of b_mapCreateEx with a caller's tag: the map's tree lives on
 * that tag too instead of a tag of its own (b_btCreateOnTag), for owners of
 * many small maps that make and free them together. */
#define B_MAP_SHARED_TAG 2u

/* One entry, as held in the B-tree. */
typedef struct B_MAP_ITEM {
    B_MAP_KEY key;
    B_MAP_VALUE value;
} B_MAP_ITEM;

/* A released record on the free list; next overlays the key. */
typedef struct B_MAP_ITEM_LIST {
    struct B_MAP_ITEM_LIST *next;
} B_MAP_ITEM_LIST;

struct b_map {
    PSP_SEM sem;              /* the map's mutex, or PSP_SEM_INVALID */
    PSP_MEMTAG tag;           /* where records come from */
    B_BT bt;                  /* the entries, "map btree", 32 slots */
    B_MAP_KEY_COMPARE cmpFcn; /* optional */
    void *ctx;                /* passed to cmpFcn and to iteration callbacks */
    B_MAP_ITEM_LIST *avail;   /* released records */
    uint32_t availCount;
    KIV_BOOL_T freeTag; /* the map made tag itself */
};
typedef struct b_map *B_MAP;

typedef struct B_UINTMAP_ENTRY {
    KIV_BOOL_T inuse;
    B_MAP_VALUE value;
} B_UINTMAP_ENTRY;

/* Keys below arraySize live in array, larger ones in map. */
struct b_uintmap {
    uint32_t curr;      /* iteration position; UINT32_MAX before the first */
    uint32_t count;     /* array entries in use */
    uint32_t arraySize; /* at least 5 */
    void *ctx;
    B_UINTMAP_ENTRY *array;
    B_MAP map; /* no mutex of its own */
    PSP_MEMTAG tag;
    PSP_SEM sem; /* the map's mutex, or PSP_SEM_INVALID */
};
typedef struct b_uintmap *B_UINTMAP;
typedef const struct b_uintmap *B_UINTMAP_C;

/* ---- B_MAP: eINVNULLARG for a null map except where noted ------------- */

/* A null tag makes the map create a tag of its own, freed by destroy.
 * eNOMEMORY when the tag, record, tree or mutex cannot be made. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapCreateEx(B_MAP *out, uint32_t flags, B_MAP_KEY_COMPARE cmpFcn, void *ctx,
                                                   PSP_MEMTAG tag, const char *file, int32_t line);
/* NULL is ignored. Records of entries still present stay on the caller's
 * tag until it is freed (b_mapDeleteAll first returns them). */
KIV_EXPORT void b_mapDestroy(B_MAP map);
/* Replaces the value of an existing key, else inserts. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapSet(B_MAP map, B_MAP_KEY key, B_MAP_VALUE value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapFind(B_MAP map, B_MAP_KEY key, B_MAP_VALUE *value);
/* The key or the next greater (smaller) one; the key found is written back. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapFindOrNext(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapFindOrPrev(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapDelete(B_MAP map, B_MAP_KEY key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapDeleteFirst(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapDeleteAll(B_MAP map);
/* Steps of the tree's cursor; sNOTFOUND at the end or on an empty map. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapFirst(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapNext(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_RETCODE b_mapPrev(B_MAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
/* Both arguments required. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_mapCount(B_MAP map, uint32_t *count);
/* fcn(map's ctx, key, value) in key order, under the map's mutex. */
KIV_NODISCARD KIV_RETCODE b_mapIterate(B_MAP map, B_MAP_ITERATE fcn);

/* ---- B_UINTMAP: eINVNULLARG for a null map or required out-pointer ---- */

/* arraySize below 5 is raised to 5. cmpFcn, ctx and tag go to the inner map. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapCreateEx(B_UINTMAP *out, uint32_t flags, uint32_t arraySize,
                                                       B_MAP_KEY_COMPARE cmpFcn, void *ctx, PSP_MEMTAG tag,
                                                       const char *file, int32_t line);
KIV_EXPORT void b_uintmapDestroy(B_UINTMAP map);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapSet(B_UINTMAP map, B_MAP_KEY key, B_MAP_VALUE value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapFind(B_UINTMAP map, B_MAP_KEY key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapDelete(B_UINTMAP map, B_MAP_KEY key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapDeleteFirst(B_UINTMAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapDeleteAll(B_UINTMAP map);
/* Keys in ascending order, array keys first. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapFirst(B_UINTMAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapNext(B_UINTMAP map, B_MAP_KEY *key, B_MAP_VALUE *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_uintmapCount(B_UINTMAP map, uint32_t *count);

/* Shorthands that supply the caller's source position. */
#define B_MAP_CREATE(out, flags, cmpFcn, ctx, tag)                                                                     \
    b_mapCreateEx((out), (flags), (cmpFcn), (ctx), (tag), __FILE__, __LINE__)
#define B_UINTMAP_CREATE(out, flags, arraySize, cmpFcn, ctx, tag)                                                      \
    b_uintmapCreateEx((out), (flags), (arraySize), (cmpFcn), (ctx), (tag), __FILE__, __LINE__)

KIV_EXTERN_C_END

#endif /* KIV_BASE_MAP_H */
