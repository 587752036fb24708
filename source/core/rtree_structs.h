/*
 * rtree_structs.h - the records of the core's R-tree index: a box (lower
 * corner then upper corner, 1 to 3 dimensions), the currency that every
 * R-tree operation works through (the key, its dimensions, the node path of
 * a search, the working copy of a splitting node and the nodes a deletion
 * left underfull), and the context of a nearest-neighbour search.
 *
 * Records only; they are plain (trivially destructible) so that they can
 * live in tag memory. C++ only.
 */
#ifndef KIV_CORE_RTREE_STRUCTS_H
#define KIV_CORE_RTREE_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/db_structs.h"
#include "core/item_structs.h"
#include "core/value_structs.h"

KIV_EXTERN_C_BEGIN

/* Entries of a stored node; the 33rd exists only in the working copy of a
 * split. */
#define R_TREE_MAX_ENTRIES KIV_RTREE_MAX_ENTRIES
#define R_TREE_SPLIT_ENTRIES (KIV_RTREE_MAX_ENTRIES + 1)
/* The fewest entries a node below the root keeps after a deletion. */
#define R_TREE_MIN_FILL 10
/* Levels of a path; a deeper tree is a damaged one. */
#define R_TREE_MAX_DEPTH 19
#define R_TREE_MAX_DIMS 3
/* Coordinates of one box: lower corner, then upper corner. */
#define R_TREE_MAX_COORDS (2 * R_TREE_MAX_DIMS)
/* pathlevel before a search. */
#define R_TREE_NO_PATH 0xFFFF

/* One level of a search path: the node's slot and the entry position. */
typedef struct R_TREE_NODE_PATH_S {
    KIV_SLOT addr;
    uint16_t slot;
} R_TREE_NODE_PATH;

/* The working copy of a full node and the entry that overflowed it. */
typedef struct KIV_RTREE_BRANCH_S {
    KIV_SLOT ids[R_TREE_SPLIT_ENTRIES];
    KIV_RTREE_BOUNDARY boundary[R_TREE_SPLIT_ENTRIES * R_TREE_MAX_COORDS];
} KIV_RTREE_BRANCH;

/* The assignment of the 33 entries of a split to group 0 (the old node) and
 * group 1 (the new node). */
typedef struct KIV_RTREE_PARTITION_S {
    int32_t partition[R_TREE_SPLIT_ENTRIES]; /* group of each entry, -1 none */
    int32_t total;
    int32_t minfill;
    KIV_BOOL_T taken[R_TREE_SPLIT_ENTRIES];
    int32_t count[2];
    double area[2]; /* volume of each group's covering box */
    KIV_RTREE_BOUNDARY bounding[2][R_TREE_MAX_COORDS];
} KIV_RTREE_PARTITION;

/* The currency of one R-tree key in one union member. The split and
 * reinsertion areas are part of the record, so that neither needs memory
 * while a change runs. */
typedef struct R_TREE_CURR_S {
    SCH_KEY_INFO_C ki;
    DB_INSTANCE *dbi;
    uint16_t pathlevel; /* depth of the current node in node_path */
    uint16_t level;
    R_TREE_NODE_PATH node_path[R_TREE_MAX_DEPTH];
    KIV_SLOT current; /* row slot of the entry found */
    KIV_RTREE_BOUNDARY boundingSplit[R_TREE_MAX_COORDS];
    KIV_RTREE_BRANCH branch;
    KIV_RTREE_PARTITION partition;
    uint16_t dims;
    uint16_t minfill;
    uint16_t numReinsert;                /* nodes waiting in reinsert */
    KIV_SLOT reinsert[R_TREE_MAX_DEPTH]; /* underfull nodes of a deletion, at most one per level */
    /* A change through this currency moved entries to other nodes (a split,
     * an underfull node's entries inserted anew), so that the walk order of
     * entries it did not touch may differ; the key floor takes it back to
     * false when it passes the news on. */
    KIV_BOOL_T reshaped;
} R_TREE_CURR;

/* A search: the relation, the box it relates to, and a row slot that a leaf
 * entry must carry (0 for any row). */
typedef struct R_TREE_SEARCH_S {
    KIV_RTREE_TYPE type;
    KIV_SLOT slot;
    KIV_RTREE_BOUNDARY box[R_TREE_MAX_COORDS];
} R_TREE_SEARCH;

typedef struct KIV_RTREE_NEIGHBOR_RESULT_S {
    double distance; /* squared distance from the point to the box */
    KIV_SLOT slot;   /* row slot */
} KIV_RTREE_NEIGHBOR_RESULT;

/* The nearest-neighbour results: neighbors holds maxNeighbors records (the
 * caller's), the first count of them in use, ascending by distance. */
typedef struct DB_RTREE_KNN_CTX_S {
    KIV_RTREE_NEIGHBOR_RESULT *neighbors;
    uint32_t maxNeighbors;
    uint32_t count;
} DB_RTREE_KNN_CTX;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<R_TREE_CURR>);
static_assert(R_TREE_MAX_ENTRIES == 32 && R_TREE_MIN_FILL * 2 < R_TREE_SPLIT_ENTRIES);

#endif /* KIV_CORE_RTREE_STRUCTS_H */
