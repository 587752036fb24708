/*
 * cbtree.h - B_CBT, an ordered set of caller items that may outgrow memory.
 *
 * A B-tree whose nodes live in a temporary file (named with the prefix
 * "cbtree") and of which only a bounded number stay in memory: when another
 * node is needed, the least recently used one leaves, written out first when
 * it changed. The caller says how items compare and how an item becomes a
 * fixed number of bytes (the zapper, which also releases the item) and back
 * (the loader). Items are only added, found and walked in order; there is no
 * delete. The SQL engine caches subquery results in it.
 *
 * An item handed out by b_cbtFind, b_cbtFirst or b_cbtNext stays valid until
 * the next call on the tree: that call may write its node out and release it.
 * An item given to b_cbtAdd belongs to the tree once the add succeeds.
 *
 * Node file: node n occupies nodesize = slots * (slotsize + 4) + 8 bytes at
 * offset n * nodesize: a count u, then u + 1 child ids, then u items of
 * slotsize bytes, the numbers as big-endian 32-bit words. The file is the
 * tree's scratch space; it is removed with the tree.
 *
 * Not synchronised. Usable from C.
 */
#ifndef KIV_BASE_CBTREE_H
#define KIV_BASE_CBTREE_H

#include "base/containers/btree.h"
#include "kivretcodetypes.h"
#include "kivtypes.h"
#include "psp/psp_file.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* A node number; all ones means no node. */
typedef uint32_t B_CBTREE_ID;
#define B_CBTREE_NO_ID UINT32_MAX

/* compare(userctx, probe, item): the probe is the lookup or new item. */
typedef KIV_COMPARE (*B_CBT_COMPARE)(void *userctx, const void *probe, const void *item);
/* Builds an item from its file bytes. */
typedef KIV_RETCODE (*B_CBT_LOADER)(void *userctx, const void *bytes, uint32_t size, void **item);
/* With bytes: writes the item's file form into exactly size bytes and
 * releases the item. With null bytes and size 0: the item is discarded. */
typedef void (*B_CBT_ZAPPER)(void *userctx, void *bytes, uint32_t size, void *item);

typedef struct B_CBTREE_SLOT {
    B_CBTREE_ID child; /* the subtree of items below this slot's item */
    void *data;        /* the item */
} B_CBTREE_SLOT;

/* A node in memory. Item i sits in slot i; slot `used` holds only the
 * rightmost child. `slots` has room for the tree's slots + 1 entries, so that
 * a node holds `slots` items for the moment before it splits. */
typedef struct b_cbtree_node_ B_CBTREE_NODE;
struct b_cbtree_node_ {
    B_CBTREE_NODE *older; /* the recently-used list */
    B_CBTREE_NODE *newer;
    B_CBTREE_SLOT *slots;
    B_CBTREE_ID id;
    uint32_t used;
    uint32_t modified; /* differs from its file image (or has none) */
    uint32_t held;     /* pinned by an add in progress: not evicted */
};

typedef struct B_CBTREE_PATH {
    B_CBTREE_ID node;
    uint32_t slot;
} B_CBTREE_PATH;

/* An id of a released node, for reuse. */
typedef struct B_CBTREE_UNUSED_ID_S {
    B_CBTREE_ID id;
    struct B_CBTREE_UNUSED_ID_S *next;
} B_CBTREE_UNUSED_ID;

typedef struct B_CBTREE_S {
    char *name;
    void *userctx;     /* first argument of every callback */
    char *filename;    /* the temporary file */
    uint8_t *nodebuff; /* one node's file image */
    B_BT cached_nodes; /* "node id btree": nodes in memory by id */
    PSP_POOL node_pool;
    PSP_POOL slot_pool;
    PSP_POOL unused_pool;
    B_CBTREE_PATH *path;           /* root to the current item */
    B_CBTREE_UNUSED_ID *unusedIds; /* most recently released first */
    B_CBT_COMPARE cmpfcn;
    B_CBT_LOADER loadfcn;
    B_CBT_ZAPPER zapfcn;
    PSP_MEMTAG tag; /* the tree's own */
    PSP_FH fh;      /* opened when the first node is written */
    uint32_t max_cached_nodes;
    uint32_t slotsize; /* bytes of one item on file */
    uint32_t nodesize;
    uint64_t count; /* items */
    uint32_t slots; /* a node splits when it holds this many */
    uint32_t pathsize;
    uint32_t pathlevel; /* deepest path entry; B_CBT_NO_PATH for none */
    uint32_t file_no;   /* counter of the temporary name */
    B_CBTREE_ID root;   /* B_CBTREE_NO_ID after a clear, until an add */
    B_CBTREE_ID nextId;
    B_CBTREE_NODE *oldest; /* the recently-used list of cached nodes */
    B_CBTREE_NODE *newest;
    /* Set when a node that could not be written could not be rebuilt either:
     * items are gone, and every call reports this code until b_cbtClear. */
    KIV_RETCODE lost;
} B_CBTREE;

#define B_CBT_NO_PATH UINT32_MAX

typedef B_CBTREE *B_CBT;
typedef const B_CBTREE *B_CBT_C;

/* NULL when slots is below 3, a callback is missing, entrysize is 0, a node
 * image would not fit in 32 bits, or memory fails. cachednodes is the number
 * of nodes kept in memory (an add pins the nodes it changes beyond that). */
KIV_EXPORT B_CBT b_cbtCreateEx(const char *name, void *userctx, B_CBT_COMPARE cmpfcn, B_CBT_LOADER loadfcn,
                               B_CBT_ZAPPER zapfcn, uint32_t cachednodes, uint32_t slots, uint32_t entrysize,
                               const char *file, int32_t line);
#define B_CBT_CREATE(name, userctx, cmpfcn, loadfcn, zapfcn, cachednodes, slots, entrysize)                            \
    b_cbtCreateEx((name), (userctx), (cmpfcn), (loadfcn), (zapfcn), (cachednodes), (slots), (entrysize), __FILE__,     \
                  __LINE__)

/* eINVNULLARG for a null tree or item; eDUPLICATE when an equal item is
 * present; eNOMEMORY; eFILEOPEN or eFILEIO when a node cannot be read back
 * (the loader's own code when it fails). A failed add leaves the items as
 * they were and the item the caller's. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_cbtAdd(B_CBT tree, void *item);
/* The equal item, or NULL (also when a node cannot be read). */
KIV_EXPORT void *b_cbtFind(B_CBT tree, const void *probe);
/* The smallest item, then the next ones in order; NULL at the end. */
KIV_EXPORT void *b_cbtFirst(B_CBT tree);
KIV_EXPORT void *b_cbtNext(B_CBT tree);
/* The item that b_cbtFind, b_cbtFirst or b_cbtNext handed out last was
 * changed in place by the caller: its node is written through the zapper
 * when it leaves memory, instead of being dropped as unchanged (a node read
 * back from the file is otherwise taken to equal its image). Does nothing
 * when no item is current. */
KIV_EXPORT void b_cbtItemChanged(B_CBT tree);
uint64_t b_cbtCount(B_CBT_C tree);
/* Discards every item; the tree is empty and usable again. */
KIV_EXPORT void b_cbtClear(B_CBT tree);
/* Discards every cached item, removes the file and frees the tree. Null is
 * ignored. */
KIV_EXPORT void b_cbtDestroy(B_CBT tree);

/* Walks the whole tree (reading nodes back as needed) and asserts its shape
 * (see kiv_assert.h): every leaf at one depth, node fill below slots, items
 * in order within and across nodes, the count, and that nothing is left
 * pinned. Returns a read failure's code; sOKAY when assertions are compiled
 * away. */
KIV_NODISCARD KIV_RETCODE b_cbtCheck(B_CBT tree);

KIV_EXTERN_C_END

#endif /* KIV_BASE_CBTREE_H */
