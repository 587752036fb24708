/*
 * btree.h - B_BT, the engine's in-memory ordered set.
 *
 * A B-tree of caller-owned pointers kept in the order of a caller's compare
 * function, with one built-in cursor for stepping. The tree stores the
 * pointers it is given and hands them back; it never copies, owns or frees
 * them. Nodes and their slot arrays come from pools on the tree's own memory
 * tag (or on the caller's, b_btCreateOnTag). A tree created with flag value 1
 * has its own mutex, so that each single call is atomic; the cursor is still
 * shared by every user of the tree, so a caller that steps holds its own
 * lock across the walk.
 *
 * Usable from C.
 */
#ifndef KIV_BASE_BTREE_H
#define KIV_BASE_BTREE_H

#include "kivtypes.h"
#include "kivretcodetypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* compare(probe, item, ctx): the first argument is the lookup or new item,
 * the second an item of the tree. Only KIV_LT (-1) and KIV_GT (1) count as
 * ordered; any other value means equal. */
typedef KIV_COMPARE (*B_BT_COMPARE)(const void *a, const void *b, void *ctx);

/* Flag value of b_btCreateEx: the tree gets its own mutex. */
#define B_BT_SYNC 1u

typedef struct b_btree_node_ B_BTREE_NODE;

/* Slot i of a node holds item i and the subtree of items below item i; slot
 * `used` holds only the rightmost child. Leaves have null children. */
typedef struct B_BTREE_SLOT {
    B_BTREE_NODE *child;
    void *data;
} B_BTREE_SLOT;

/* A slot array has room for `slots` + 1 items plus one more child, so that a
 * node can hold one item too many just before it splits. */
struct b_btree_node_ {
    B_BTREE_SLOT *slots;
    uint32_t used;
};

/* One level of the cursor: the node and the slot within it.
 * slot_zero_used is true once the subtree left of slot 0 has been visited
 * while stepping backward. */
typedef struct B_BTREE_PATH {
    B_BTREE_NODE *node;
    uint32_t slot;
    KIV_BOOL_T slot_zero_used;
} B_BTREE_PATH;

/* pathlevel value for "no cursor". */
#define B_BT_NO_PATH UINT32_MAX

typedef struct _B_BTREE {
    char *name;         /* label copied into the tree's tag, or NULL */
    void *ctx;          /* third argument of every comparison */
    PSP_POOL node_pool; /* node records */
    PSP_POOL slot_pool; /* slot arrays */
    B_BTREE_PATH *path; /* the cursor: nodes from the root down */
    uint32_t pathsize;  /* entries allocated in path */
    uint32_t pathlevel; /* deepest cursor entry, B_BT_NO_PATH for none */
    B_BT_COMPARE cmpfcn;
    PSP_MEMTAG tag;       /* the tree's own tag, or the caller's (sharedTag) */
    KIV_BOOL_T sharedTag; /* made by b_btCreateOnTag: destroy frees piece by piece */
    PSP_SEM sem;          /* the tree's mutex, or PSP_SEM_INVALID */
    uint32_t count;       /* number of items */
    uint32_t slots;       /* order: the most items a node holds */
    B_BTREE_NODE root;
    void *next_value; /* what the next forward step returns after a delete */
} B_BTREE;

typedef B_BTREE *B_BT;
typedef const B_BTREE *B_BT_C;

/* Creates an empty tree. slots below 3 or a null cmpfcn: eNOMEMORY. Flag
 * value 1 (B_BT_SYNC) gives the tree its own mutex; other bits are ignored.
 * file and line name the caller for the tree's memory tag. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_btCreateEx(const char *name, B_BT_COMPARE cmpfcn, uint32_t slots, uint32_t flags,
                                                  void *ctx, B_BT *out, const char *file, int32_t line);
/* The same tree on the caller's tag instead of a tag of its own: cheaper to
 * make and free where many small trees live as long as one owner, such as
 * the per-drawer maps of an ID index. The tag must outlive the tree and be
 * safe to use wherever the tree is; destroy gives back what the tree took.
 * eINVNULLARG for a null out or tag; eNOMEMORY as b_btCreateEx, with
 * nothing left on the tag. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_btCreateOnTag(const char *name, B_BT_COMPARE cmpfcn, uint32_t slots,
                                                     uint32_t flags, void *ctx, PSP_MEMTAG tag, B_BT *out);
/* Frees the tree, its mutex and its nodes, never the items. NULL is ignored. */
KIV_EXPORT void b_btDestroy(B_BT tree);

/* eDUPLICATE when an item comparing equal is present (tree unchanged);
 * eNOMEMORY when a node cannot be allocated (count unchanged). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_btAdd(B_BT tree, void *item);
/* Adds all the items, in array order, or none of them. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_btAddMultiple(B_BT tree, uint32_t count, void *const *items);

/* Searches: the matching item or NULL; they position the cursor. */
KIV_EXPORT void *b_btFind(B_BT tree, const void *lookup);
KIV_EXPORT void *b_btFindOrNext(B_BT tree, const void *lookup);
KIV_EXPORT void *b_btFindOrPrev(B_BT tree, const void *lookup);

/* A visit of one item (b_btVisit, b_btDeleteAll). */
typedef void (*B_BT_VISIT)(void *item, void *ctx);

/* Removes and returns the item equal to lookup, or NULL. A following
 * b_btNext returns the item after it, b_btPrev the one before it. */
KIV_EXPORT void *b_btDelete(B_BT tree, const void *lookup);
KIV_EXPORT void *b_btDeleteFirst(B_BT tree);
/* Empties the tree at once, handing every item in order to release (when
 * not NULL; it may free the item) and giving back the nodes: cheaper than
 * deleting the items one by one. */
KIV_EXPORT void b_btDeleteAll(B_BT tree, B_BT_VISIT release, void *ctx);
void *b_btDeleteLast(B_BT tree);

/* Stepping. After b_btAdd, b_btDeleteFirst or b_btDeleteLast the cursor is
 * undefined until a first, last, find, find-or or delete places it. */
KIV_EXPORT void *b_btFirst(B_BT tree);
KIV_EXPORT void *b_btLast(B_BT tree);
KIV_EXPORT void *b_btNext(B_BT tree);
KIV_EXPORT void *b_btPrev(B_BT tree);

KIV_EXPORT uint32_t b_btCount(B_BT_C tree);

/* Calls fcn(item, ctx) for every item in order without moving the cursor;
 * fcn must not change the tree. Meant for consistency checks of structures
 * that keep items in trees and step them with the cursor. */
KIV_EXPORT void b_btVisit(B_BT_C tree, B_BT_VISIT fcn, void *ctx);

/* Asserts the tree's invariants (see kiv_assert.h): every leaf at one depth,
 * node fill, items in order within and across nodes, the count and the
 * cursor. Does nothing when assertions are compiled away. */
KIV_EXPORT void b_btCheck(B_BT_C tree);

/* Shorthand that supplies the caller's source position. */
#define B_BT_CREATE(name, cmpfcn, slots, flags, ctx, out)                                                              \
    b_btCreateEx((name), (cmpfcn), (slots), (flags), (ctx), (out), __FILE__, __LINE__)

KIV_EXTERN_C_END

#endif /* KIV_BASE_BTREE_H */
