/*
 * avl_structs.h - the records of the AVL index: a threaded AVL tree whose
 * nodes are a table's rows. Each row keeps one link record (KIV_AVL, in the
 * row's AVL area) per AVL key; item zero of the table's drawer keeps each
 * tree's root. An operation works on decoded copies of the link records it
 * touches (AVL_NODE, each row once, in one AVL_NODE_LIST) and writes them
 * back together at its end; a search records its path in an AVL_STACK.
 *
 * Link record flags: bits 0 and 1 hold balance + 1 (balance = height of the
 * right subtree less that of the left, -1 to +1), bit 2 the leaf bit (at
 * most one child: a left child exactly when the balance is -1, a right one
 * exactly when it is +1). A link that is no child is a thread to the
 * in-order neighbour on its side, 0 at either end of the tree.
 *
 * Records only; plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_AVL_STRUCTS_H
#define KIV_CORE_AVL_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/db_structs.h"
#include "core/item_structs.h"
#include "core/value_structs.h"

KIV_EXTERN_C_BEGIN

/* Levels a search path holds. A balanced tree this deep would hold more
 * rows than a slot number counts, so a deeper path is a damaged tree. */
#define AVL_MAX_LEVELS 100
/* Nodes one operation touches at most: the path, a second descent on the
 * other side of a deleted row, and the few rows a rotation adds. */
#define AVL_MAX_NODES (2 * AVL_MAX_LEVELS + 8)

#define AVL_FLAG_BALANCE_MASK 0x3u
#define AVL_FLAG_LEAF 0x4u

/* The working copy of one row's link record during an operation. The
 * children are decoded into has_left and has_right; leaf and balance are
 * encoded from them again when the record is written back. */
typedef struct AVL_NODE_S {
    KIV_SLOT addr;   /* the row's slot */
    ITEMHNDL handle; /* the row's hold */
    KIV_ROW *row;
    KIV_SLOT left, right; /* children or threads */
    KIV_BOOL_T has_left, has_right;
    int16_t balance;
    KIV_BOOL_T modified; /* written back at the end when set */
} AVL_NODE;

/* The rows one operation holds, each once, written or released together,
 * and the root the operation leaves (set in item zero before the rows are
 * written, when it moved). */
typedef struct AVL_NODE_LIST_S {
    uint32_t count;
    AVL_NODE nodes[AVL_MAX_NODES];
    KIV_BOOL_T rootChanged;
    KIV_SLOT newRoot; /* 0: the tree is empty */
} AVL_NODE_LIST;

/* The path of a search from the root down: addr of each level and the side
 * taken there (-1 left, +1 right, 0 the row searched for). */
typedef struct AVL_STACK_S {
    uint16_t level; /* entries used */
    KIV_SLOT addr[AVL_MAX_LEVELS];
    int8_t pos[AVL_MAX_LEVELS];
} AVL_STACK;

/* A position in a tree: the row at it (0 between rows) and, between rows,
 * the rows before and after it in key order. */
typedef struct AVL_CURR_S {
    KIV_SLOT prev;
    KIV_SLOT next;
    KIV_SLOT current;
} AVL_CURR;

/* What the whole-tree checker saw of a sound tree. */
typedef struct AVL_CHECK_INFO_S {
    uint64_t rows;
    uint16_t height; /* 0 for an empty tree */
} AVL_CHECK_INFO;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<AVL_NODE_LIST>);
static_assert(std::is_trivially_destructible_v<AVL_STACK>);

#endif /* KIV_CORE_AVL_STRUCTS_H */
