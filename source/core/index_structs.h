/*
 * index_structs.h - the records of the core's stored indexes: a position in
 * one B-tree (B_TREE_CURR with its node path), the operation table through
 * which an index kind tells the B-tree algorithm what its entries hold
 * (B_TREE_FCNS), and the found callback that copies out the entry a search
 * or a walk arrives at. The join index's records: its B-tree context
 * (JOIN_INFO), search value and found context (JOIN_DATA), and the join
 * currency of one reference (JOIN_CURR).
 *
 * Records only; they are plain (trivially destructible) so that they can
 * live in tag memory. C++ only.
 */
#ifndef KIV_CORE_INDEX_STRUCTS_H
#define KIV_CORE_INDEX_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/cursor_structs.h"
#include "core/db_structs.h"
#include "core/item_structs.h"
#include "core/value_structs.h"

KIV_EXTERN_C_BEGIN

/* A tree is at most this deep: with at least 16 entries in every node below
 * the root, 17 levels would hold more entries than a slot number counts. */
#define B_TREE_MAX_LEVELS 16
/* Entries of a stored node, and the least a node below the root keeps once
 * a deletion has been rebalanced. The 33rd place of a node's block exists
 * only while an insertion splits it. */
#define B_TREE_MAX_ENTRIES 32
#define B_TREE_MIN_ENTRIES 16
/* The position before entry 0, where a backward walk stands. */
#define B_TREE_BEFORE_FIRST 0xFFFF
/* The root of every B-tree drawer. */
#define B_TREE_ROOT_SLOT 1

/* One level of a position: the node's slot and the entry position in it.
 * On a path that a forward search or an insertion made, slot is also the
 * child through which the level below was reached. */
typedef struct B_TREE_NODE_PATH_S {
    KIV_SLOT addr;
    uint16_t slot;
} B_TREE_NODE_PATH;

/* A position in one tree: level 0 is the root. Valid only while the tree is
 * not changed. */
typedef struct B_TREE_CURR_S {
    uint16_t level;
    B_TREE_NODE_PATH node_path[B_TREE_MAX_LEVELS];
} B_TREE_CURR;

/* The operations of an index kind, in this order. ctx is the kind's
 * context (its key, reference or column with the union member). */
/* Takes the next free slot of the drawer and makes an empty node there,
 * held for writing. */
typedef KIV_RETCODE (*B_TREE_ALLOC_NODE_FCN)(void *ctx, KIV_SLOT *slot, KIV_NODE **node, ITEMHNDL *handle,
                                             KIV_ERR hErr);
/* Gets the node in slot with the hold; a node that does not exist is an
 * error (the root is set up on demand first). A root whose drawer was
 * never set up and that the caller may not set up (it may not write the
 * table) answers sNOTFOUND, unraised: the tree is empty to that caller. */
typedef KIV_RETCODE (*B_TREE_READ_NODE_FCN)(void *ctx, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **node, ITEMHNDL *handle,
                                            KIV_ERR hErr);
/* Compares a search value (and id, when id is not 0) with an entry. */
typedef KIV_RETCODE (*B_TREE_COMPARE_DATA_FCN)(void *ctx, const void *value, KIV_SLOT id, const void *node_data,
                                               KIV_SLOT node_id, KIV_COMPARE *cmp);
/* Writes a search value into the data bytes of entry pos. */
typedef KIV_RETCODE (*B_TREE_INSERT_DATA_FCN)(KIV_NODE *node, const void *value, uint16_t pos);
/* Compares two stored entries, data then id: the whole-tree checker's
 * order. */
typedef KIV_RETCODE (*B_TREE_CHECK_DATA_FCN)(void *ctx, const void *data1, KIV_SLOT id1, const void *data2,
                                             KIV_SLOT id2, KIV_COMPARE *cmp);

/* Told by a walk that arrived at entry pos of leaf (held for the call)
 * going dir, so that the kind can start loading what the next steps will
 * read, or keep what it needs of the leaf; nothing may change and nothing
 * be reported. */
typedef void (*B_TREE_AHEAD_FCN)(void *ctx, const KIV_NODE *leaf, uint16_t pos, KIV_DIRECTION dir);
/* Bisects the used entries (at least one) of node for (value, id) exactly
 * as the search does with compare_data_fcn entry by entry: from the bounds
 * 0 and used - 1, the middle (lower half) compared until an entry compares
 * equal or the bounds cross; *mid receives the last entry compared and
 * *cmp its order. For kinds that can compare without a call per entry. */
typedef KIV_RETCODE (*B_TREE_BISECT_FCN)(void *ctx, const void *value, KIV_SLOT id, const KIV_NODE *node, int *mid,
                                         KIV_COMPARE *cmp);

/* Gets the node in slot for a look that ends before the tree is read
 * again: *node is good until the next read of the tree (or any other call
 * that may change the item cache), and nothing is held. Otherwise as
 * read_node_fcn with a read hold. */
typedef KIV_RETCODE (*B_TREE_PEEK_NODE_FCN)(void *ctx, KIV_SLOT slot, KIV_NODE **node, KIV_ERR hErr);

typedef struct B_TREE_FCNS_S {
    B_TREE_ALLOC_NODE_FCN alloc_node_fcn;
    B_TREE_READ_NODE_FCN read_node_fcn;
    B_TREE_COMPARE_DATA_FCN compare_data_fcn;
    B_TREE_INSERT_DATA_FCN insert_data_fcn;
    B_TREE_CHECK_DATA_FCN check_data_fcn; /* may be NULL: the checker then skips the order */
    B_TREE_AHEAD_FCN ahead_fcn;           /* may be NULL */
    B_TREE_BISECT_FCN bisect_fcn;         /* may be NULL: compare_data_fcn per entry */
    B_TREE_PEEK_NODE_FCN peek_node_fcn;   /* may be NULL: searches and walks hold what they read */
} B_TREE_FCNS;

/* Called for the entry a search (offset 0) or a walk (offset the entry
 * length) arrives at; a code other than sOKAY ends the operation with it. */
typedef KIV_RETCODE (*B_TREE_FOUND_FCN)(void *found_ctx, const void *node_data, uint16_t offset, KIV_SLOT id);

/* What the whole-tree checker saw of a sound tree. */
typedef struct B_TREE_CHECK_INFO_S {
    uint64_t entries;
    uint64_t nodes;
    uint16_t depth; /* levels; 1 for a root without children */
} B_TREE_CHECK_INFO;

/* ---- join index ------------------------------------------------------------
 * An entry: the owner row's slot (bytes 0 to 7, as in memory), then the
 * reference's sort columns in join-buffer form (the sort area); its id is
 * the member row's slot. */
#define JOIN_OWNER_BYTES 8

/* The B-tree context of a reference in one union member. */
typedef struct JOIN_INFO_S {
    SCH_REF_INFO_C ri;
    DB_INSTANCE *dbi;
} JOIN_INFO;

/* Search value and found context: owner; member, set by the found callback
 * (the entry's member slot, 0 for an entry of another owner); srtv, the
 * member's sort values (NULL: the search ignores them, the found callback
 * copies none). */
typedef struct JOIN_DATA_S {
    KIV_SLOT owner;
    KIV_SLOT member;
    KIV_SORT_VALUE srtv;
} JOIN_DATA;

typedef struct JOIN_CURR_INFO_S {
    KIV_SORT_VALUE srtv; /* sort values of the current member */
    B_TREE_CURR btcurr;  /* position in the join index */
} JOIN_CURR_INFO;

/* Scratch state of the row engine while it moves a member to another owner
 * or changes its sort columns. */
typedef struct JOIN_TEMP_INFO_S {
    KIV_BOOL_T changed;
    KIV_SLOT newOwner;
    KIV_SORT_VALUE oldSrtv;
    KIV_SORT_VALUE newSrtv;
    KIV_SEARCH_VAL tmpkey; /* search value of the reference's key */
} JOIN_TEMP_INFO;

/* The currency of one reference of a database handle, kept in the handle's
 * btJoinInfo ordered by joinCurrCompare. Lives in tag with its values. */
typedef struct JOIN_CURR_S {
    SCH_REF_INFO_C ri;
    KIV_ROWID_T owner;
    KIV_ROWID_T member;
    JOIN_CURR_INFO info;
    JOIN_TEMP_INFO tempInfo;
    KIV_BOOL_T hasMembers;
    PSP_MEMTAG tag;
} JOIN_CURR;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<B_TREE_CURR>);
static_assert(std::is_trivially_destructible_v<JOIN_CURR>);
static_assert(sizeof(KIV_SLOT) == JOIN_OWNER_BYTES);
static_assert(B_TREE_MAX_ENTRIES + 1 == KIV_NODE_MAX_ENTRIES);

#endif /* KIV_CORE_INDEX_STRUCTS_H */
