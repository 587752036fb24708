/*
 * item_structs.h - the records of the core's item cache: the drawer
 * information of one union member (KIV_DRAWER_INFO), the cached object
 * (KIV_DB_OBJ) with its status bits, the hold kinds and the item handle.
 *
 * Every union member keeps one versioned cache (containers/item_cache.h)
 * whose subcaches are its drawers; a subcache's user data is the drawer's
 * KIV_DRAWER_INFO, which begins with the cache's KIV_DRAWER_HEAD so that the
 * cache's commit walk reads the drawer type and sets add_list through it.
 * Every cache entry holds exactly one KIV_DB_OBJ.
 *
 * Records only; they live in the database handle's tag or in the cache's
 * pools, so they stay plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_ITEM_STRUCTS_H
#define KIV_CORE_ITEM_STRUCTS_H

#include <cstddef>
#include <type_traits>

#include "base/containers/item_cache.h"
#include "base/stored/item_zero.h"
#include "base/stored/node_encoding.h"
#include "base/stored/row.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

/* One drawer that a union member has touched: made on first use and kept in
 * the member's mapDrawers until the member is freed. The head holds the
 * drawer number, its type and the add-list flag that the cache's commit
 * walk sets at the drawer's first changed item (in memory only). holds
 * counts the item handles of the drawer not yet given back: a clear would
 * void them, so none is made while one is out. */
typedef struct KIV_DRAWER_INFO_S {
    KIV_DRAWER_HEAD head;      /* drawerId, drawerType, add_list; first */
    BVSUBCACHE subcache;       /* the drawer's part of the cache; NULL until the first get */
    uint64_t lockmanager_ts;   /* last change stamp the lock manager returned */
    uint64_t subcache_ts;      /* change stamp the cached items reflect; 0 after a clear */
    uint64_t subcache_ts_time; /* kept with subcache_ts */
    KIV_ENCRYPT enc_in;        /* decryption object; NULL when the drawer is not encrypted */
    KIV_ENCRYPT enc_out;       /* encryption object for writing */
    KIV_ENCRYPT_C enc_db;      /* the database's encryption object */
    /* The key material of the item zero that the last set-up wrote (its key
     * type and wrapped key; none and zeros without a key): enc_out was made
     * from it. A nested rollback that brings back an older item zero
     * compares its material with this to find enc_out stale. */
    KIV_ENC_TYPE setup_enc_type;
    uint8_t setup_wrapped_key[16];
    uint32_t holds; /* item handles of the drawer held now */
    /* The objects that reads keep at hand to take later without a find or
     * a hold: a B-tree drawer's nodes (dio_node_at_hand), a table
     * drawer's rows (dio_row_at_hand). atHandMask + 1 places (a power of
     * two) by slot, in the handle's tag; NULL until the first such read. */
    struct KIV_NODE_AT_HAND_S *atHand;
    uint32_t atHandMask;
} KIV_DRAWER_INFO;

struct KIV_DB_OBJ_S;

/* An object kept at hand (a node or a row): the object the cache held for
 * slot while its stamp was generation (0: an empty place), and its payload
 * (a node's slot data, a row's column data), loaded ahead with it. The
 * stamp is the cache's placement for a B-tree drawer's nodes (changed in
 * place, never moved while it stands) and its generation for every other
 * drawer (nothing changed since); trusted only while it is still that. */
typedef struct KIV_NODE_AT_HAND_S {
    uint64_t generation;
    KIV_SLOT slot;
    struct KIV_DB_OBJ_S *obj;
    const void *data;
} KIV_NODE_AT_HAND;

/* What a cached object is in this transaction. The values are bit sets and
 * code tests the bits: content 0x80, deleted 0x40, updated 0x20, inserted
 * 0x10, not found on the file server 0x04, dirty (written at commit) 0x02,
 * clean 0x01. */
typedef enum KIV_DB_OBJ_STATUS_E {
    KIV_DB_OBJ_STATUS_UNKNOWN = 0,
    KIV_DB_OBJ_STATUS_CLEAN = 129,
    KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN = 5,
    KIV_DB_OBJ_STATUS_INSERTED_DIRTY = 146,
    KIV_DB_OBJ_STATUS_UPDATED_DIRTY = 162,
    KIV_DB_OBJ_STATUS_DELETED_DIRTY = 66,
    KIV_DB_OBJ_STATUS_INSERTED_DELETED = 81
} KIV_DB_OBJ_STATUS;

#define KIV_DB_OBJ_CONTENT 0x80
#define KIV_DB_OBJ_DELETED 0x40
#define KIV_DB_OBJ_UPDATED 0x20
#define KIV_DB_OBJ_INSERTED 0x10
#define KIV_DB_OBJ_NOTFOUND 0x04
#define KIV_DB_OBJ_DIRTY 0x02
#define KIV_DB_OBJ_CLEAN 0x01

/* The decoded item one cache entry holds; type names the valid member. */
typedef struct KIV_DB_OBJ_S {
    union {
        KIV_ROW row;
        KIV_NODE node;
        KIV_BUCKET bucket;
        KIV_CHUNK chunk;
        KIV_ITEM_ZERO iz;
        KIV_RTREE_NODE rtree;
    } obj;
    KIV_DB_OBJ_TYPE type;
    KIV_DB_OBJ_STATUS status;
} KIV_DB_OBJ;

/* How an item is held: look only (released before the call returns), for
 * reading, or for writing (the transaction's own version is made first). */
typedef enum KIV_HOLD_E { NOPGHOLD = 0, PGHOLD_R = 1, PGHOLD_W = 2 } KIV_HOLD;

struct DB_INSTANCE_S;

/* The handle of one held item, from the member's itemEntryPool. */
typedef struct ITEM_ENTRY_S {
    KIV_BOOL_T for_write; /* the hold was PGHOLD_W */
    KIV_DRAWER drawer;
    KIV_DRAWER_INFO *info;      /* the drawer's record, whose holds count this one */
    BVCACHE_ITEM_HANDLE handle; /* the cache entry */
    KIV_DB_OBJ *obj;
    struct DB_INSTANCE_S *dbi;
} ITEM_ENTRY;
typedef const ITEM_ENTRY *ITEMHNDL;

/* The rows a forward walk over a large table read past the cache (dio_scan_*
 * of item.h): up to KIV_ITEMS_MAX slots from first, each with what the read
 * found there (KIV_SCAN_SLOT_*) and, for a live row or an empty slot, the
 * decoded object, which no cache entry shares. A slot the cache held when
 * the run was read is left to the cache. tableInfo names the table the
 * rows were decoded for (its SCH_TBL_INFO_C); count 0 is an empty run.
 * In the handle's tag, made on first use. */
#define KIV_SCAN_SLOT_LIVE 1
#define KIV_SCAN_SLOT_DELETED 2
#define KIV_SCAN_SLOT_CACHED 3
/* The row buffers of a batch the next batch decodes into, instead of one
 * block taken and given back a row: spares blocks of spareLen bytes each
 * in spare, from the handle's tag, given back when the run is dropped; at
 * most the rows a key run holds. */
#define KIV_ROW_SPARES_MAX (16 * KIV_ITEMS_MAX)
typedef struct KIV_ROW_SPARES_S {
    void *spare[KIV_ROW_SPARES_MAX];
    uint32_t spares;
    size_t spareLen;
} KIV_ROW_SPARES;
typedef struct KIV_SCAN_RUN_S {
    const void *tableInfo;
    KIV_SLOT first;
    uint32_t count;
    /* The table's row subcache as the read left it (NULL: none), with its
     * serial and the ids its index had taken in: while all three stand,
     * the cache holds none of the slots the run found it without. */
    const void *subcache;
    uint64_t subcacheSerial;
    uint64_t subcacheAdds;
    uint8_t state[KIV_ITEMS_MAX];
    KIV_DB_OBJ objs[KIV_ITEMS_MAX];
    KIV_ROW_SPARES spares;
} KIV_SCAN_RUN;

/* The rows a walk of a secondary key over a large table read ahead past
 * the cache (dio_key_run_* of item.h): up to KIV_KEY_RUN_MAX slots in
 * ascending order, each with what the read found there (KIV_SCAN_SLOT_*)
 * and, for a live row or an empty slot, the decoded object, which no cache
 * entry shares. A slot the cache held at the read is left to the cache.
 * tableInfo names the table the rows were decoded for, owner the walk that
 * read them; count 0 is an empty run. subcache, serial and adds are the
 * table's row subcache when the read began (NULL when it had none), its
 * serial and its id index's adds: while all three stand, no slot the read
 * found absent from the cache has entered it. walk holds, for each slot as
 * the read was given it (the walk's order), its index in slots
 * (KIV_KEY_RUN_NO_INDEX for item zero), walkCount how many, walkAt the
 * place of the slot last looked up: a hint, so that a walk's lookups of
 * its next entries find them without a search. In the handle's tag, made
 * on first use. */
#define KIV_KEY_RUN_MAX (16 * KIV_ITEMS_MAX)
#define KIV_KEY_RUN_NO_INDEX 0xFFFFu
typedef struct KIV_KEY_RUN_S {
    const void *tableInfo;
    const void *owner; /* the walk that read the run (its own token) */
    const void *subcache;
    uint64_t serial;
    uint64_t adds;
    uint32_t count;
    uint32_t walkCount;
    uint32_t walkAt;
    uint16_t walk[KIV_KEY_RUN_MAX];
    KIV_SLOT slots[KIV_KEY_RUN_MAX];
    uint8_t state[KIV_KEY_RUN_MAX];
    KIV_DB_OBJ objs[KIV_KEY_RUN_MAX];
    KIV_ROW_SPARES spares; /* as the scan run's */
} KIV_KEY_RUN;

KIV_EXTERN_C_END

static_assert(KIV_ROW_SPARES_MAX >= KIV_KEY_RUN_MAX, "a key run's rows all keep their buffers");
static_assert(KIV_KEY_RUN_MAX < KIV_KEY_RUN_NO_INDEX, "a key run's indexes fit its walk order");
static_assert(offsetof(KIV_DRAWER_INFO, head) == 0, "the cache reads the drawer head through the user data");
static_assert(std::is_trivially_destructible_v<KIV_DRAWER_INFO> && std::is_trivially_destructible_v<KIV_DB_OBJ> &&
                  std::is_trivially_destructible_v<ITEM_ENTRY> && std::is_trivially_destructible_v<KIV_SCAN_RUN> &&
                  std::is_trivially_destructible_v<KIV_KEY_RUN>,
              "records in tag and pool memory run no destructors");

#endif /* KIV_CORE_ITEM_STRUCTS_H */
