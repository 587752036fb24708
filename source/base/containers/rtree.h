/*
 * rtree.h - B_RT, the engine's in-memory R-tree.
 *
 * An R-tree over integer rectangles of a fixed number of dimensions (1 to
 * 20), each rectangle carrying a 64-bit value. It finds the rectangles that
 * overlap or contain a query rectangle, walking them forward and backward
 * with one built-in cursor, finds the k rectangles nearest a point, and
 * deletes an entry by its exact rectangle and value. Nodes hold 32 branches;
 * a full node splits linearly, measuring rectangles by the volume of their
 * bounding sphere; a node that a delete leaves with fewer than 10 branches
 * is dissolved and its branches are inserted again.
 *
 * A rectangle of d dimensions is 2d coordinates: the d lower bounds, then
 * the d upper bounds. One whose first lower bound is above its first upper
 * bound is undefined (empty); the tree refuses to store one.
 *
 * An insert or delete either completes or, when memory runs out, returns
 * eNOMEMORY with the tree as it was: every node the change can need is taken
 * before anything moves. Nodes come in slabs from a bump tag of the tree's
 * own; a freed node waits on the tree's free list for the next split, and
 * node memory returns when the tree is destroyed.
 * A tree created with flag value 1 has its own mutex, so that each call is
 * atomic; the cursor is still shared, so a walk belongs to one user.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_RTREE_H
#define KIV_BASE_RTREE_H

#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "base/containers/list.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Branches of a node, and the fewest a node other than the root keeps. */
#define B_RTREE_BRANCHES 32u
#define B_RTREE_MINFILL 10u
/* Dimensions the bounding-sphere measure knows. */
#define B_RTREE_MAX_DIM 20u
/* Flag value of b_rtCreateEx: the tree gets its own mutex. */
#define B_RT_SYNC 1u

typedef int32_t B_RTREE_BOUNDARY;

/* level: 0 for a leaf, one more per level above; -1 while a split refills
 * the node. children: the subtrees (null in a leaf); data: the entries'
 * values (in a leaf); boundary: 32 rectangles of 2 * dim coordinates, in the
 * same allocation right after the record and followed there by 32 doubles,
 * the sphere volume of each rectangle of an inner node (0 in a leaf). */
typedef struct b_rtree_node_ {
    uint32_t used;
    int32_t level;
    struct b_rtree_node_ *children[B_RTREE_BRANCHES];
    uint64_t data[B_RTREE_BRANCHES];
    B_RTREE_BOUNDARY *boundary;
} B_RTREE_NODE;

/* An entry: its value and its rectangle. In results, boundary is the
 * caller's buffer of 2 * dim coordinates that receives the rectangle (null:
 * only the value is wanted). */
typedef struct B_RTREE_VAL {
    uint64_t val;
    B_RTREE_BOUNDARY *boundary;
} B_RTREE_VAL;

typedef struct B_RTREE_BRANCH {
    B_RTREE_BOUNDARY *boundary;
    B_RTREE_NODE *childnode;
    uint64_t data;
} B_RTREE_BRANCH;

typedef enum KIV_SPATIAL_CODE {
    KIV_ALL = 0,     /* every entry */
    KIV_OVERLAP = 1, /* entries that share a point with the query (bounds inclusive) */
    KIV_CONTAINS = 2 /* entries that enclose the query */
} KIV_SPATIAL_CODE;

/* val.boundary is the query rectangle; useVal is the caller's and not
 * consulted by the tree. */
typedef struct _KIV_SPATIAL_CRITERIA {
    B_RTREE_VAL val;
    KIV_SPATIAL_CODE code;
    KIV_BOOL_T useVal;
} KIV_SPATIAL_CRITERIA;

/* point: dim coordinates. */
typedef struct _KIV_KNN_CRITERIA {
    B_RTREE_BOUNDARY *point;
    uint32_t numNeighbors;
} KIV_KNN_CRITERIA;

/* Work state of a split over the 33 branches of a full node and one more. */
typedef struct B_RTREE_PARTITION {
    int32_t partition[B_RTREE_BRANCHES + 1]; /* group of each branch, -1 unplaced */
    int32_t total;
    int32_t minfill;
    KIV_BOOL_T taken[B_RTREE_BRANCHES + 1];
    int32_t count[2];
    double area[2];                /* spherical volume of each group's cover */
    B_RTREE_BOUNDARY *bounding[2]; /* each group's cover */
} B_RTREE_PARTITION;

/* A nearest-neighbour candidate: entry `offset` of leaf `node`; seq counts
 * the candidates of a search in their order of arrival (the later of two at
 * one distance comes first). */
typedef struct B_RTREE_NEIGHBOR_RESULT {
    uint64_t distance;
    B_RTREE_NODE *node;
    uint32_t offset;
    uint32_t seq;
} B_RTREE_NEIGHBOR_RESULT;

/* A subtree waiting to be visited by the nearest-neighbour search. */
typedef struct B_RTREE_NEIGHBOR_NODE {
    uint64_t distance;
    B_RTREE_NODE *node;
} B_RTREE_NEIGHBOR_NODE;

/* One level of the cursor: the node and the branch the walk is on. */
typedef struct B_RTREE_PATH {
    B_RTREE_NODE *node;
    uint32_t slot;
} B_RTREE_PATH;

typedef struct _B_RTREE {
    char *name;              /* copied into the tree's tag, or NULL */
    uint32_t dim;            /* 1 to 20 */
    void *ctx;               /* the caller's, kept */
    B_LL lNodes;             /* dissolved nodes whose branches a delete inserts again */
    B_RTREE_NODE *freeNodes; /* freed or not yet used nodes, linked through children[0] */
    PSP_MEMTAG tag;          /* the tree's own */
    PSP_SEM sem;             /* the tree's mutex, or PSP_SEM_INVALID */
    uint32_t count;          /* entries */
    B_RTREE_NODE *root;
    uint32_t minfill;
    B_RTREE_BOUNDARY *reinsert_boundary; /* work rectangles */
    B_RTREE_BOUNDARY *tmp_boundary;
    B_RTREE_BOUNDARY *tmp_boundary2;
    B_RTREE_PARTITION partition;
    B_RTREE_NODE *childrenWorking[B_RTREE_BRANCHES + 1];
    uint64_t dataWorking[B_RTREE_BRANCHES + 1];
    B_RTREE_BOUNDARY *boundaryWorking; /* 33 rectangles */
    int32_t BranchWorkingCount;
    B_RTREE_BOUNDARY *boundingSplit; /* cover of the 33 branches of a split */
    double BoundingSplitArea;
    double *width;           /* dim extents of boundingSplit */
    uint32_t *leastUpper;    /* per dimension: branch with the least upper bound */
    uint32_t *greatestLower; /* per dimension: branch with the greatest lower bound */
    uint32_t pathlevel;      /* deepest cursor level, or a B_RT_*_WALK value */
    uint32_t pathsize;       /* cursor levels allocated, at least the tree's levels */
    B_RTREE_PATH *path;
    B_RTREE_NEIGHBOR_RESULT *candidates; /* a search's candidate heap, or NULL */
    uint32_t candidateRoom;              /* candidates it has room for */
    B_RTREE_NODE *spare;                 /* nodes taken for the change under way */
    uint32_t spareCount;
    uint32_t nodeBytes; /* record, rectangles and volumes of one node */
    PSP_MEMTAG nodeTag; /* a bump tag holding the nodes */
    uint32_t slabNodes; /* nodes taken from nodeTag at once */
} B_RTREE;

typedef B_RTREE *B_RT;
typedef const B_RTREE *B_RT_C;

/* pathlevel values: no walk (none started, or an insert or delete ended
 * it), and a walk that has run off its end. */
#define B_RT_NO_WALK UINT32_MAX
#define B_RT_WALK_ENDED (UINT32_MAX - 1u)

/* Creates an empty tree (an empty root leaf) in a memory tag of its own,
 * named by file and line. eINVNULLARG for a null out; eINVFCNARG for dim 0
 * or above 20; eNOMEMORY. Flag value 1 (B_RT_SYNC) gives it a mutex. */
KIV_NODISCARD KIV_RETCODE b_rtCreateEx(const char *name, uint32_t flags, uint32_t dim, void *ctx, B_RT *out,
                                       const char *file, int32_t line);
/* Frees the tree and everything in it. NULL is ignored. */
void b_rtDestroy(B_RT tree);

/* Inserts value's rectangle with its value (duplicates are allowed).
 * eINVNULLARG; eINVBOUNDARYVAL for an undefined rectangle; eNOMEMORY with the
 * tree unchanged. Ends a walk. */
KIV_NODISCARD KIV_RETCODE b_rtAdd(B_RT tree, const B_RTREE_VAL *value);
/* Removes the first entry whose rectangle is bytewise equal to value's and
 * whose value equals value's. sNOTFOUND when there is none; eNOMEMORY with
 * the tree unchanged. Ends a walk. */
KIV_NODISCARD KIV_RETCODE b_rtDelete(B_RT tree, const B_RTREE_VAL *value);

/* The walk: the first (last) entry matching criteria (null: every entry),
 * then the next (previous) one; sNOTFOUND past the end; eINVFCNSEQ for a
 * step without a walk. Each step must get the same criteria. The value and
 * its rectangle go to *value. */
KIV_NODISCARD KIV_RETCODE b_rtFirstCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value);
KIV_NODISCARD KIV_RETCODE b_rtLastCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value);
KIV_NODISCARD KIV_RETCODE b_rtNextCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value);
KIV_NODISCARD KIV_RETCODE b_rtPrevCriteria(B_RT tree, const KIV_SPATIAL_CRITERIA *criteria, B_RTREE_VAL *value);

/* The criteria->numNeighbors entries nearest criteria->point (squared
 * Euclidean distance to the rectangle, 0 inside), nearest first, into
 * values[0 .. *count - 1]; fewer when the tree holds fewer. values has room
 * for numNeighbors entries. eNOMEMORY stops the search (*count is 0). */
KIV_NODISCARD KIV_RETCODE b_rtFindNearestNeighbors(B_RT tree, const KIV_KNN_CRITERIA *criteria, uint32_t *count,
                                                   B_RTREE_VAL *values);

/* eINVNULLARG for a null tree or out-pointer. */
KIV_NODISCARD KIV_RETCODE b_rtCount(B_RT tree, uint64_t *count);
/* Leaves have no children; each used branch of an inner node has a child
 * whose cover is bytewise its rectangle and which validates; unused branches
 * have no child. eINVVARINT otherwise. */
KIV_NODISCARD KIV_RETCODE b_rtValidate(B_RT tree);

/* Asserts the tree's invariants (see kiv_assert.h): levels counting down to
 * 0 with every leaf at one depth, node fill between 10 (2 for an inner root)
 * and 32, each branch rectangle the cover of its child, defined entry
 * rectangles, the count, and the cursor's room. Does nothing when assertions
 * are compiled away. */
void b_rtCheck(B_RT_C tree);

/* Shorthand that supplies the caller's source position. */
#define B_RT_CREATE(name, flags, dim, ctx, out) b_rtCreateEx((name), (flags), (dim), (ctx), (out), __FILE__, __LINE__)

KIV_EXTERN_C_END

#endif /* KIV_BASE_RTREE_H */
