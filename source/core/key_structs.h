/*
 * key_structs.h - the records through which every key operation runs: the
 * key currency of one key (KEY_CURR), with one instance currency per union
 * member (KEY_INST_CURR) holding that member's position in its index; the
 * context of a key-scan cursor (DB_KEY_CURSOR_CTX), which owns a currency
 * of its own, and of an R-tree cursor (DB_RTREE_CURSOR_CTX), whose window
 * search owns one too; and the modification record that carries one row change
 * through the key, reference and blob steps of the row engine
 * (ROW_MOD_INFO).
 *
 * A currency lives in its tag with its search values; the handle keeps one
 * per key in btKeyInfo (ordered by table index, then key index). Positions
 * are never trusted across a change of the index: a change turns the
 * currency KEYREPOS and the next step finds its place again by the value
 * and row slot kept in the instances.
 *
 * Records only; plain (trivially destructible). C++ only.
 */
#ifndef KIV_CORE_KEY_STRUCTS_H
#define KIV_CORE_KEY_STRUCTS_H

#include <cstdint>
#include <type_traits>

#include "core/avl_structs.h"
#include "core/cursor_structs.h"
#include "core/db_structs.h"
#include "core/hash_structs.h"
#include "core/index_structs.h"
#include "core/rtree_structs.h"
#include "core/value_structs.h"

KIV_EXTERN_C_BEGIN

/* The method classes of the row engine, as bit sets over the method number. */
#define KEY_METHOD_MASK_INDEXED 0x3Cu /* BTREE, HASH, AVL, RTREE */
#define KEY_METHOD_MASK_ROWID 0x02u
#define KEY_METHOD_MASK_UNSUPPORTED 0xC1u /* NOVAL, MONO, VIRTUAL */
#define KEY_METHOD_MAX 7

/* The state of a currency. KEYREPOS: the index changed under it; it must
 * find its place again before it moves. */
typedef enum KEY_STATUS_E { KEYINIT = 0, KEYFOUND = 1, KEYNOTFOUND = 2, KEYREPOS = 3 } KEY_STATUS;

/* The state of one member's instance. */
typedef enum KEY_INST_STATUS_E {
    KEYINSTEOF = 0,     /* ran off the end of its index */
    KEYINSTINIT = 1,    /* not started */
    KEYINSTFOUND = 2,   /* stands on an entry */
    KEYINSTNOTFOUND = 3 /* a locate found no exact match; the position is where it would be */
} KEY_INST_STATUS;

/* The operation whose outcome an instance records. */
typedef enum KEY_OP_E { OP_KEYFIND = 0, OP_KEYFRSTLAST = 1, OP_KEYNEXTPREV = 2 } KEY_OP;

/* The entry under a position: its key value and row slot. */
typedef struct KEY_POSITION_S {
    KIV_SEARCH_VAL sv;
    KIV_SLOT slot;
} KEY_POSITION;

/* What the last move of an instance learnt on its way, so that a scan step
 * reads each index object once. Private to the positioning code
 * (key_position.cpp); every move starts it afresh. */
typedef struct KEY_MOVE_MEMO_S {
    /* The move read the entry it arrived at: filledRc sOKAY means pos holds
     * it, another code is the (unraised) failure reading it gave; recording
     * the outcome (key_handle_result) then reads the entry no second time
     * while the position is still there. */
    KIV_BOOL_T filled;
    KIV_RETCODE filledRc;
    KIV_SLOT filledAddr;  /* where: the B-tree node or the AVL row, */
    uint16_t filledSlot;  /* and the node's entry (AVL: 0); a position */
    uint16_t filledLevel; /* moved since does not take the memo */
    /* AVL: the link record of row avlRow as read with it since the move
     * (0: none known); a step from that row needs no read of it. */
    KIV_SLOT avlRow;
    KIV_SLOT avlLeft, avlRight;
    KIV_BOOL_T avlHasLeft, avlHasRight;
} KEY_MOVE_MEMO;

/* The B-tree leaf a walk of one instance stands on, copied when the walk
 * arrived there (its used entries' row slots and key bytes), so that the
 * steps within the leaf read no node. Private to the positioning code
 * (key_position.cpp), which trusts it only for the node and level it names
 * while the currency's positions are valid: every locate and edge forgets
 * it, as does a position copied from another currency. Made on first use
 * in the currency's tag, for keys of at most KEY_LEAF_KEY_BYTES bytes. */
#define KEY_LEAF_KEY_BYTES 64
#define KEY_LEAF_AFTER 16
typedef struct KEY_LEAF_COPY_S {
    KIV_SLOT addr;    /* the node copied; 0: nothing to trust */
    uint16_t level;   /* its level in the walk's path */
    uint16_t used;    /* its entries */
    KIV_BOOL_T fresh; /* copied by the walk under way, not yet placed */
    /* The rows a forward walk meets after this leaf (the parent's entry,
     * then the next leaf's first entries), found once per leaf for the
     * walk's loads ahead; only hints, never read as entries. */
    uint16_t afterStage; /* 0: not looked for; 1: the next leaf loading; 2: found */
    uint16_t afterCount;
    KIV_SLOT afterLeaf; /* at stage 1: the next leaf */
    KIV_SLOT after[KEY_LEAF_AFTER];
    KIV_SLOT ids[KIV_NODE_MAX_ENTRIES];
    uint8_t data[KIV_NODE_MAX_ENTRIES * KEY_LEAF_KEY_BYTES];
} KEY_LEAF_COPY;

/* The rows an AVL walk of one instance reaches next, read ahead a subtree
 * at a time (a few levels of it at once, so that their reads overlap): a
 * stack whose top is the next row in the walk's direction. An item is a row
 * read ahead (its links and key bytes kept), a row not read yet (a thread's
 * target), or a subtree not read yet (all of its rows come there). Private
 * to the positioning code (key_position.cpp), which trusts it only while
 * the walk stands on the row it follows, in the same direction, with the
 * currency's positions valid: every locate, edge and change forgets it.
 * Made on first use in the currency's tag, for keys of at most
 * KEY_LEAF_KEY_BYTES bytes. */
#define KEY_AVL_AHEAD_ITEMS 512
typedef struct KEY_AVL_AHEAD_ITEM_S {
    KIV_SLOT slot;
    KIV_SLOT left, right; /* a row read ahead: its links */
    KIV_BOOL_T has_left, has_right;
    uint32_t kind;   /* private to key_position.cpp */
    uint32_t height; /* a subtree not read yet: its height, 0 when not known */
} KEY_AVL_AHEAD_ITEM;
typedef struct KEY_AVL_AHEAD_S {
    KIV_SLOT after; /* the row the items follow; 0: nothing to trust */
    KIV_DIRECTION dir;
    uint32_t count;    /* items, the next one last */
    uint32_t budget;   /* rows the next subtree read takes at most */
    KIV_SEARCH_VAL sv; /* a row's value on its way to key bytes */
    KEY_AVL_AHEAD_ITEM items[KEY_AVL_AHEAD_ITEMS];
    uint8_t data[KEY_AVL_AHEAD_ITEMS * KEY_LEAF_KEY_BYTES]; /* item i's key bytes */
} KEY_AVL_AHEAD;

/* One key in one union member. */
typedef struct KEY_INST_CURR_S {
    KEY_POSITION pos;
    KEY_INST_STATUS lstat;
    KIV_BOOL_T value_used; /* the entry at pos was handed to the caller */
    KIV_DIRECTION lastdir; /* direction of the last move */
    union {
        B_TREE_CURR bt;
        R_TREE_CURR rt;
        HASH_CURR hash;
        AVL_CURR avl;
    } curr;
    KIV_COMPARE cmp;       /* old key value against the new one during an update */
    KIV_SEARCH_VAL tmpsv1; /* the old (or only) key value of a row change */
    KIV_SEARCH_VAL tmpsv2; /* the new key value of an update */
    uint32_t depth;        /* hash: the global depth last read; 0 after a reset */
    KEY_CURR *kc;          /* the owning currency */
    DB_INSTANCE *dbi;      /* the member this instance reads and writes */
    KEY_MOVE_MEMO memo;    /* private to key_position.cpp */
    KEY_LEAF_COPY *leaf;   /* likewise; NULL until a B-tree walk needs it */
    KEY_AVL_AHEAD *ahead;  /* likewise; NULL until an AVL walk needs it */
} KEY_INST_CURR;

/* One key of a database handle, or of a key-scan cursor. */
struct KEY_CURR_S {
    KIV_SEARCH_VAL sv;    /* a value sought in vain, where a scan goes on from */
    KIV_DIRECTION keydir; /* applied to every requested direction */
    KEY_STATUS lstat;
    SCH_KEY_INFO_C ki;
    /* A walk loads the rows of the entries ahead of it: set once a key
     * cursor over this currency read a row (a walk of keys alone would only
     * pay for loads it never uses). */
    KIV_BOOL_T rows_ahead;
    /* A cursor over this currency read a row's values (by any reader): a
     * walk that misses the cache reads its next rows ahead in a batch
     * (key_read_rows_ahead). */
    KIV_BOOL_T rows_read;
    uint32_t rows_read_ahead; /* the rows the last read ahead asked for (0: none yet; ~0: no more) */
    /* The bytes of a row's column data a struct read copies, set with
     * rows_ahead (key_note_row_reads): its values' first row_head bytes
     * and bytes row_tail_from up to row_tail_to (the has-value bytes). */
    uint32_t row_head;
    uint32_t row_tail_from;
    uint32_t row_tail_to;
    KIV_DB db;
    KEY_INST_CURR *curr;          /* the instance whose entry was handed out last, or NULL */
    KEY_INST_CURR *key_inst_curr; /* num_inst instances, in member order */
    KIV_UNO num_inst;
    PSP_MEMTAG tag;
    /* The index may have moved entries to other nodes since the currency's
     * owner last looked (set with KEYREPOS by a change that reshaped it, a
     * rollback or another transaction's change): an R-tree walk's order is
     * then no longer the one it began in. The owner clears it. */
    KIV_BOOL_T reshaped;
    /* The handle's own currency of ki, the one its btKeyInfo holds (set by
     * getKeyCurr); a cursor's currency never is. */
    KIV_BOOL_T handle_owned;
};

/* The context of a key-scan cursor: the key, its own currency and the two
 * bounds of a range (NULL: open). */
typedef struct DB_KEY_CURSOR_CTX_S {
    SCH_KEY_INFO_C ki;
    KEY_CURR kc;
    KIV_SEARCH_VAL range_start;
    KIV_SEARCH_VAL range_end;
} DB_KEY_CURSOR_CTX;

/* The search of an R-tree cursor: a row slot an entry must carry (0: any),
 * the search box (colValues: the context's val) and the relation. */
typedef struct KIV_RTREE_SEARCH_VALUE_S {
    KIV_SLOT slot;
    KIV_VALUE *colValues;
    KIV_RTREE_TYPE type;
} KIV_RTREE_SEARCH_VALUE;

/* One result of a nearest-neighbour search as an R-tree cursor keeps it:
 * the squared distance and the row id (member number and slot), so that
 * the results of several union members stay apart. */
typedef struct KIV_RTREE_NEIGHBOR_ROW_S {
    double distance;
    KIV_ROWID_T rowId;
} KIV_RTREE_NEIGHBOR_ROW;

/* The context of an R-tree cursor. A window search (sv.type other than
 * KIV_RTREE_NEAREST) walks with a currency of its own (data.scan.kc); a
 * nearest-neighbour search walks the fixed result it computed when it was
 * filled (data.knn) and has no currency. val is the cursor's own copy of
 * the search box (or point), owned by the cursor's tag; search is the same
 * search in the form the key floor's moves take (its one value is val, no
 * storage of its own: never destroyed or copied into). ki is NULL once the
 * key is dropped. */
typedef struct DB_RTREE_CURSOR_CTX_S {
    SCH_KEY_INFO_C ki;
    uint16_t dims;
    KIV_RTREE_SEARCH_VALUE sv;
    KIV_VALUE val;
    struct _KIV_SEARCH_VAL search;
    union {
        struct {
            KEY_CURR kc;
            /* The rows the walk handed out, so that a walk whose tree
             * changed shape under it hands out each row once: a set of row
             * ids open-addressed over seenRoom places (a power of two, 0
             * before the first walk; row id 0 marks a free place), at most
             * half of them used, in the cursor's tag. */
            KIV_ROWID_T *seen;
            uint32_t seenRoom;
            uint32_t seenCount;
            KIV_DIRECTION walkDir;   /* the way the walk goes, as the key floor takes it */
            KIV_BOOL_T walkFromEdge; /* it began at an end, not at a row found or turned at */
        } scan;
        struct {
            /* The results, ordered by distance and then row id; its items
             * are the entries of rows (b_btCount of them; NULL for none).
             * Its own position is the cursor's walking position. */
            B_BT btNeighbors;
            KIV_RTREE_NEIGHBOR_ROW *rows;
            uint32_t maxNeighbors; /* the most results asked for */
        } knn;
    } data;
} DB_RTREE_CURSOR_CTX;

/* The record that carries one row operation (insert, update, delete)
 * through its steps. */
typedef struct ROW_MOD_INFO_S {
    CURSOR_HEAD *cursor; /* the cursor the operation runs through, or NULL */
    SCH_TBL_INFO_C ti;
    SCH_REF_INFO_C ri_mem_ignore; /* a reference an update leaves alone, or NULL */
    KIV_SLOT slot;
    KIV_SLOT slotToDelete; /* insert into a full circular table: the row to drop */
    KIV_ROW *row;
    KIV_ROW_VALUE rv;
    KEY_CURR *kc; /* a currency the caller scans with, or NULL */
    B_BT btKeyInfo;
    B_BT btJoinInfo;
    B_BT btBlobInfo;
    KIV_ERR hErr;
    DB_INSTANCE *dbi;
} ROW_MOD_INFO;

KIV_EXTERN_C_END

static_assert(std::is_trivially_destructible_v<KEY_CURR> && std::is_trivially_destructible_v<KEY_INST_CURR>);
static_assert(std::is_trivially_destructible_v<DB_KEY_CURSOR_CTX> && std::is_trivially_destructible_v<ROW_MOD_INFO>);
static_assert(std::is_trivially_destructible_v<DB_RTREE_CURSOR_CTX>);

#endif /* KIV_CORE_KEY_STRUCTS_H */
