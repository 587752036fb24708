/*
 * index.h - the index floor of the core: one B-tree algorithm over node
 * items of a drawer, serving every index kind through the kind's operation
 * table (B_TREE_FCNS), and its whole-tree checker.
 *
 * The algorithm knows nodes, entries and child slots only: what an entry
 * holds, how two compare and where nodes come from is the kind's. Entries
 * stay sorted by (data, id); a stored node holds at most 32 entries, every
 * node below the root at least 16 once a deletion is rebalanced, all leaves
 * lie at one depth (at most 16 levels) and the root is slot 1 for the life
 * of the drawer.
 *
 * Nodes are untrusted input: a node of more than 32 entries, one that mixes
 * empty and non-empty children, a child of slot 0 or of a slot already on
 * the path (a cycle) and a path deeper than 16 levels end the operation
 * with eDBCORRUPTED (raised on hErr with the function's name), never a read
 * or write beyond a node's block or the path.
 *
 * Callers hold the database handle and, for the changing operations, an
 * update transaction with the drawer's write lock. Every node is held only
 * while an operation runs; changes end with dio_write and so join the
 * transaction's current mark. A failure stops the operation and returns
 * its code with every hold given back; nodes already changed stay changed
 * in the mark, which the caller rolls back (row operations run in a nested
 * mark of their own). C++ only.
 */
#ifndef KIV_CORE_INDEX_H
#define KIV_CORE_INDEX_H

#include <initializer_list>

#include "core/hash_structs.h"

#include "core/avl_structs.h"
#include "core/index_structs.h"
#include "core/item/item.h"

/* ---- searches and walks (btree_search.cpp) ------------------------------- */

/* Positions curr on (value, id) in direction dir (KIV_FORWARD or
 * KIV_REVERSE). sOKAY when an entry compares equal: curr's level is that of
 * the deepest match (with id 0 among duplicates the first in key order
 * forward, the last backward) and found_fcn (may be NULL) has seen it.
 * sNOTFOUND otherwise, curr at the leaf place of the value: forward on the
 * first entry after it, backward on the last before it (0xFFFF before entry
 * 0). Read and compare failures, eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE btree_locpos(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir,
                                       const void *value, KIV_SLOT id, KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn,
                                       void *found_ctx);
/* What one stage of a node's loading ahead found for the next: the link it
 * started loading and what kind of link that is (the kind's own codes; 0
 * nothing more to load). Zeroed before stage 0. */
typedef struct B_TREE_PREFETCH_STATE_S {
    const void *link;
    uint32_t kind;
} B_TREE_PREFETCH_STATE;
/* Starts loading stage stage (0, 1, ...) of what reading node slot of ctx's
 * tree takes, each stage the next link of the chain that finds the node
 * (B_TREE_PREFETCH_STAGES of them), from the link the stage before left in
 * state. Changes nothing. */
typedef void (*B_TREE_PREFETCH_FCN)(void *ctx, KIV_SLOT slot, uint32_t stage, B_TREE_PREFETCH_STATE *state);
#define B_TREE_PREFETCH_STAGES 4
/* The most searches one btree_locate_together runs. */
#define B_TREE_TOGETHER_MAX 8

/* One search of btree_locate_together: a forward btree_locpos of (value,
 * id) in the tree of fcns and ctx into curr, without a found callback; its
 * answer (sOKAY or sNOTFOUND, as btree_locpos's) goes to rc. prefetch may be
 * NULL. */
typedef struct B_TREE_SEARCH_S {
    const B_TREE_FCNS *fcns;
    void *ctx;
    B_TREE_CURR *curr;
    const void *value;
    KIV_SLOT id;
    B_TREE_PREFETCH_FCN prefetch;
    KIV_RETCODE rc;
} B_TREE_SEARCH;

/* Runs n (at most B_TREE_TOGETHER_MAX) searches of distinct trees level by
 * level, each level's node reads started together through the prefetch
 * functions, so that the cache misses of the searches overlap instead of
 * following one another. Each search ends exactly as btree_locpos would;
 * the first read or compare failure ends them all and is returned. */
KIV_NODISCARD KIV_RETCODE btree_locate_together(B_TREE_SEARCH *searches, uint32_t n, KIV_ERR hErr);
/* Moves curr to the next entry in direction dir (stepping first when incr)
 * and shows it to found_fcn; sNOTFOUND at the end of the tree or for an
 * empty tree. Read failures, eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE btree_adjacent(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir,
                                         KIV_BOOL_T incr, KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn, void *found_ctx);
/* The two halves of a move: down from curr's level through the child addr
 * to the first (forward) or last (backward) entry of the leaf below; up to
 * the first ancestor whose position names an entry (sNOTFOUND above the
 * root). */
KIV_NODISCARD KIV_RETCODE btree_adjacent_down(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_DIRECTION dir,
                                              KIV_SLOT addr, KIV_ERR hErr, B_TREE_FOUND_FCN found_fcn, void *found_ctx);
KIV_NODISCARD KIV_RETCODE btree_adjacent_up(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_ERR hErr,
                                            B_TREE_FOUND_FCN found_fcn, void *found_ctx);
/* Up to most further entries of the leaf curr stands in, from curr's entry
 * on in direction dir, each shown to found_fcn (which must read nothing of
 * the tree) and curr moved onto it, in one read of the leaf: the moves
 * btree_adjacent with incr would make while they stay in the leaf. Stops
 * before a move that would leave it; *shown counts the entries shown. Read
 * failures; found_fcn's failure ends the run. */
KIV_NODISCARD KIV_RETCODE btree_adjacent_in_leaf(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr,
                                                 KIV_DIRECTION dir, uint32_t most, KIV_ERR hErr,
                                                 B_TREE_FOUND_FCN found_fcn, void *found_ctx, uint32_t *shown);

/* ---- insertion (btree_insert.cpp) ---------------------------------------- */

/* Inserts (value, id). pcurr NULL: the place is located forward first, and
 * an entry equal in value and id is eDUPLICATE (raised); pcurr given: a
 * leaf position of a forward search. Read, allocation, write failures,
 * eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE btree_insert(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *pcurr, const void *value,
                                       KIV_SLOT id, KIV_ERR hErr);
/* Puts one entry into the node at curr's level and position: value is a
 * search value, or an entry's raw data when split is true; sibling becomes
 * the child after it. A full node splits into 16, 1 and 16 and the middle
 * entry goes one level up; the root splits into two new nodes and stays in
 * slot 1. */
KIV_NODISCARD KIV_RETCODE btree_expand_node(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, const void *value,
                                            KIV_BOOL_T split, KIV_SLOT id, KIV_SLOT sibling, KIV_ERR hErr);

/* ---- bulk building (btree_build.cpp) ------------------------------------- */

/* Hands out the next entry of a build: its stored data (the kind's entry
 * bytes, valid until the next call) and its id. */
typedef KIV_RETCODE (*B_TREE_NEXT_ENTRY_FCN)(void *src, const void **data, KIV_SLOT *id);

/* Fills the empty tree of ctx with count entries that next hands out in
 * ascending (data, id) order, bottom-up: every node is written once, all
 * but the root hold 16 to 32 entries. A root that holds entries is
 * eDBCORRUPTED (raised "btree_build"); next's failures, read, allocation
 * and write failures. */
KIV_NODISCARD KIV_RETCODE btree_build(const B_TREE_FCNS *fcns, void *ctx, uint64_t count, B_TREE_NEXT_ENTRY_FCN next,
                                      void *src, KIV_ERR hErr);

/* ---- deletion (btree_delete.cpp) ----------------------------------------- */

/* Removes the entry (value, id); sNOTFOUND (unraised) when there is none.
 * An inner entry is replaced by its successor. Read, write failures,
 * eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE btree_delete(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, const void *value,
                                       KIV_SLOT id, KIV_ERR hErr);
/* Removes entry slot of node (held for writing at curr's level, handle
 * taken over) and rebalances: borrow from a sibling of more than 16
 * entries, else merge with one (up to the root, which then loses a level). */
KIV_NODISCARD KIV_RETCODE btree_shrink(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_NODE *node,
                                       kiv::ItemGuard handle, uint16_t slot, KIV_ERR hErr);
/* Parent entry pslot between lnode and rnode: all three held for writing
 * and taken over; rnode is deleted, lnode takes everything, then the
 * parent (one level up) loses entry pslot. */
KIV_NODISCARD KIV_RETCODE btree_merge_siblings(const B_TREE_FCNS *fcns, void *ctx, B_TREE_CURR *curr, KIV_NODE *pnode,
                                               kiv::ItemGuard phandle, uint16_t pslot, KIV_NODE *lnode,
                                               kiv::ItemGuard lhandle, KIV_NODE *rnode, kiv::ItemGuard rhandle,
                                               KIV_ERR hErr);
/* The root holds one entry over lnode and rnode: everything moves into the
 * root and both children are deleted. Handles taken over. */
KIV_NODISCARD KIV_RETCODE btree_merge_into_root(void *ctx, KIV_NODE *pnode, kiv::ItemGuard phandle, KIV_NODE *lnode,
                                                kiv::ItemGuard lhandle, KIV_NODE *rnode, kiv::ItemGuard rhandle,
                                                KIV_ERR hErr);

/* ---- node helpers (btree_nodes.cpp) -------------------------------------- */

/* The data bytes of entry pos. */
uint8_t *btree_entry(const KIV_NODE *node, uint16_t pos);
/* Removes entry slot: later entries and children move down one place,
 * children[slot] is dropped; used goes down by one. */
void btree_close_slots(KIV_NODE *node, uint16_t slot);
/* Copies n entries with their n + 1 children from src position sslot to
 * dst position dslot and zeroes the source entries' data bytes. */
void btree_move_slots(KIV_NODE *dst, uint16_t dslot, KIV_NODE *src, uint16_t sslot, uint16_t n);
/* Ends the write holds in order (empty guards skipped); after the first
 * failure the remaining holds are released unwritten by their guards and
 * that failure is returned. */
KIV_NODISCARD KIV_RETCODE btree_write_nodes(std::initializer_list<kiv::ItemGuard *> nodes);
/* The kind's read with the checks every stored node gets: slot 0 and a
 * node that breaks the limits above are eDBCORRUPTED (hold released). A
 * root the kind reports missing with sNOTFOUND (its drawer not set up) is
 * read as an empty root without a handle (*handle NULL, which
 * dio_release takes); under a write hold it is eDELETED. NOPGHOLD asks for
 * a look: through the kind's peek_node_fcn, without a handle and good until
 * the next read, when it has one; else as PGHOLD_R. */
KIV_NODISCARD KIV_RETCODE btree_read_node(const B_TREE_FCNS *fcns, void *ctx, KIV_SLOT slot, KIV_HOLD hold,
                                          KIV_NODE **node, ITEMHNDL *handle, KIV_ERR hErr);
/* Sets curr's path at level to (addr, 0): eDBCORRUPTED (raised) for a
 * level beyond the path or an addr already on the path above (a cycle). */
KIV_NODISCARD KIV_RETCODE btree_path_enter(B_TREE_CURR *curr, uint32_t level, KIV_SLOT addr, KIV_ERR hErr);
/* The ids comparison of every kind: id 0 matches any entry, else lower
 * first. */
KIV_COMPARE btree_compare_ids(KIV_SLOT id, KIV_SLOT entry_id);

/* ---- whole-tree checker (btree_check.cpp) -------------------------------- */

/* Reads the whole tree and checks it: root in slot 1 with at most 32
 * entries, 16 to 32 entries in every other node, one depth for all leaves
 * (at most 16), children non-zero exactly in inner nodes, no node reached
 * twice, entries ascending by (data, id) across the whole tree (through
 * check_data_fcn when the kind has one). sOKAY with *info filled (info may
 * be NULL); eDBCORRUPTED (raised "btree_check") at the first fault; read
 * failures. Takes read holds only. */
KIV_NODISCARD KIV_RETCODE btree_check(const B_TREE_FCNS *fcns, void *ctx, KIV_ERR hErr, B_TREE_CHECK_INFO *info);

/* ---- join index (join_index.cpp) -----------------------------------------
 * One B-tree per reference and union member in the reference's drawer:
 * entries (owner slot, sort values, member slot), ordered by owner
 * (unsigned), then each sort column (NULL before every value, inverted for a
 * descending column), then member slot. ctx of join_btree_fcns is a
 * JOIN_INFO, search values JOIN_DATA. Stored join nodes are checked: a node
 * of another kind or entry length is eDBCORRUPTED, as is a sort value that
 * cannot be read from an entry. */
extern const B_TREE_FCNS join_btree_fcns;

/* Found callback (context JOIN_DATA): member = slot for an entry of the
 * context's owner, with its sort values copied into the context's sort
 * value when there is one; member = 0 for an entry of another owner.
 * eNOMEMORY, eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE joinindex_found(void *ctx, const void *node_data, uint16_t offset, KIV_SLOT slot);
/* The first (KIV_FORWARD) or last (KIV_REVERSE) member of owner into
 * *slot; with jc_info the position stays in jc_info->btcurr and the
 * member's sort values in jc_info->srtv. sNOTFOUND for an owner without
 * members; the B-tree's failures. */
KIV_NODISCARD KIV_RETCODE joinindex_boundary(SCH_REF_INFO_C ri, KIV_DIRECTION dir, KIV_SLOT owner, KIV_SLOT *slot,
                                             JOIN_CURR_INFO *jc_info, KIV_ERR hErr, DB_INSTANCE *dbi);
/* The first members of owner in join order that the node of the first one
 * holds in a row, at most cap of them, into slots and their number into *n
 * (0 for an owner without members). A read only: what a caller does to
 * the members afterwards may unlink them. The B-tree's failures. */
KIV_NODISCARD KIV_RETCODE joinindex_first_members(SCH_REF_INFO_C ri, KIV_SLOT owner, KIV_SLOT *slots, uint32_t cap,
                                                  uint32_t *n, KIV_ERR hErr, DB_INSTANCE *dbi);
/* The member after (forward) or before (reverse) curr_member of owner,
 * located by curr_member's sort values in jc_info->srtv and its slot (so a
 * member unlinked meanwhile still finds its neighbour); jc_info takes the
 * new position and sort values. sNOTFOUND at the owner's end. */
KIV_NODISCARD KIV_RETCODE joinindex_adjacent(SCH_REF_INFO_C ri, KIV_DIRECTION dir, KIV_SLOT owner, KIV_SLOT curr_member,
                                             KIV_SLOT *new_member, JOIN_CURR_INFO *jc_info, KIV_ERR hErr,
                                             DB_INSTANCE *dbi);
/* The number of owner's members (0 for none). The B-tree's failures. */
KIV_NODISCARD KIV_RETCODE joinindex_count(SCH_REF_INFO_C ri, KIV_SLOT owner, uint64_t *pcount, KIV_ERR hErr,
                                          DB_INSTANCE *dbi);

/* ---- join currencies (join_curr.cpp) ---------------------------------------
 * A currency lives in its tag with its three sort values and the search
 * value of the reference's key. */
/* Sets ri and tag and makes the values; on a failure (eNOMEMORY) what was
 * made is freed again and the record is left without values. */
KIV_NODISCARD KIV_RETCODE initJoinCurr(SCH_REF_INFO_C ri, JOIN_CURR *jc, PSP_MEMTAG tag);
/* Frees the values; freeJoinCurr also the record (NULL is ignored). */
void cleanupJoinCurr(JOIN_CURR *jc);
void freeJoinCurr(JOIN_CURR *jc);
/* Deletes and frees ri's currency of the tree, if any; always sOKAY. */
KIV_NODISCARD KIV_RETCODE removeJoinCurr(B_BT bt, SCH_REF_INFO_C ri);
/* Frees every currency of db's btJoinInfo, destroys it and clears it. */
void join_close(KIV_DB db);
/* btJoinInfo's order: the reference's table index, then its index. */
KIV_COMPARE joinCurrCompare(const void *p1, const void *p2, void *ctx);
/* Called for each cursor (ptr: its CURSOR_HEAD) when the reference
 * ctx is dropped: a set scan over that reference loses its context (its
 * currency cleaned up and freed from the cursor's tag) and is marked
 * dropped; other cursors are left alone. Always sOKAY: the walk goes on. */
KIV_NODISCARD KIV_RETCODE refRemoveFcn(void *ptr, void *ctx);

/* ---- R-tree index (rtree_index.cpp, rtree_search.cpp, rtree_check.cpp) ----
 * One tree of KIV_RTREE_NODE items per R-tree key in the key's drawer, its
 * root recorded in item zero (it moves when the root splits or shrinks).
 * Entries are boxes of the key's dims (1 to 3) with a row slot (leaf) or a
 * child node slot (inner node); every entry's box covers all boxes below it.
 * A node holds at most 32 entries, every node below the root at least 10
 * once a deletion has ended, all leaves lie at one depth (at most 19).
 *
 * Nodes are untrusted: more than 32 entries, another dimension count, a
 * child of slot 0, a level that does not step down by one or a path deeper
 * than 19 is eDBCORRUPTED (raised), never an access beyond a node's arrays.
 * Callers hold the handle and, for changes, an update transaction; a
 * failure returns its code with every hold given back, and changes already
 * made stay in the mark for the caller to roll back. C++ only. */
#include "core/rtree_structs.h"

/* Prepares curr for the key ki of member dbi. dio_rtree_dims's codes
 * (raised) for a key that is not one array column of 2, 4 or 6 numbers. */
KIV_NODISCARD KIV_RETCODE rtree_curr_init(R_TREE_CURR *curr, SCH_KEY_INFO_C ki, DB_INSTANCE *dbi, KIV_ERR hErr);
/* The box of a key value: element i of the array goes to coordinate i.
 * eDDL_BADRTREELEN for a value of another element count, eTYPEMISMATCH for an
 * element type that is not a number. */
KIV_NODISCARD KIV_RETCODE getBoundaryFromValue(const R_TREE_CURR *curr, const KIV_VALUE *val, KIV_RTREE_BOUNDARY *box,
                                               KIV_ERR hErr);
/* Box helpers over dims dimensions. An empty box (min_0 > max_0) has
 * volume 0 and combines as nothing. */
double rtreeBoundarySphericalVolume(uint16_t dims, const KIV_RTREE_BOUNDARY *b);
void rtreeCombineBoundary(uint16_t dims, const KIV_RTREE_BOUNDARY *b1, const KIV_RTREE_BOUNDARY *b2,
                          KIV_RTREE_BOUNDARY *result);
bool rtreeBoundaryContains(uint16_t dims, const KIV_RTREE_BOUNDARY *outer, const KIV_RTREE_BOUNDARY *inner);
bool rtreeBoundaryOverlap(uint16_t dims, const KIV_RTREE_BOUNDARY *a, const KIV_RTREE_BOUNDARY *b);
/* The covering box of a node's used entries (an empty box for none). */
void rtreeNodeGetCoverage(const KIV_RTREE_NODE *node, KIV_RTREE_BOUNDARY *cover);
/* Entry i's box inside a node. */
KIV_RTREE_BOUNDARY *rtreeEntryBox(const KIV_RTREE_NODE *node, uint32_t i);
/* Reads slot with the hold (PGHOLD_R or PGHOLD_W) and checks it (see
 * above); level is the level it must have, or R_TREE_NO_PATH for a root.
 * eDELETED (raised) for a slot without a node; eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE dbi_rtree_read_node(R_TREE_CURR *curr, KIV_SLOT slot, uint16_t level, KIV_HOLD hold,
                                              KIV_RTREE_NODE **pnode, ITEMHNDL *phandle, KIV_ERR hErr);
/* The root's slot; eDBCORRUPTED for a drawer that records none. */
KIV_NODISCARD KIV_RETCODE rtree_root(R_TREE_CURR *curr, KIV_SLOT *root, KIV_ERR hErr);

/* Inserts the box with id at level (0: a row). eINVBOUNDARYVAL (raised)
 * for a lower value above its upper one, nothing inserted. A full node
 * splits (linear split, groups of at least 10); a root that splits gets a
 * new root above it. Read, allocation and write failures, eDBCORRUPTED.
 * Changes that move entries to other nodes (a split here, a reinsertion
 * below) set curr->reshaped; appending to a node and removing from one
 * keep the walk order of the other entries and leave it alone. */
KIV_NODISCARD KIV_RETCODE rtreeInsert(R_TREE_CURR *curr, const KIV_RTREE_BOUNDARY *box, uint16_t level, KIV_SLOT id,
                                      KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE rtree_insert(R_TREE_CURR *curr, const KIV_VALUE *val, KIV_SLOT id, KIV_ERR hErr);
/* Removes the leaf entry of id whose box equals the given one; sNOTFOUND
 * (unraised) when there is none. Nodes left under 10 entries are removed
 * and their entries inserted again at their level; a root left with one
 * child is replaced by it. Failures as rtreeInsert. */
KIV_NODISCARD KIV_RETCODE rtreeDelete(R_TREE_CURR *curr, const KIV_RTREE_BOUNDARY *box, KIV_SLOT id, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE rtree_delete(R_TREE_CURR *curr, const KIV_VALUE *val, KIV_SLOT id, KIV_ERR hErr);

/* Whether an entry's box matches a search: exact tells a leaf entry from
 * an inner one (whose box must only admit matches below it). */
bool rtBranchMatchesCriteria(uint16_t dims, const KIV_RTREE_BOUNDARY *box, KIV_SLOT slot, bool exact,
                             const R_TREE_SEARCH *sv);
/* The search of a search value (its first value the key value). */
KIV_NODISCARD KIV_RETCODE rtree_search_value(const R_TREE_CURR *curr, KIV_SEARCH_VAL sv, R_TREE_SEARCH *out,
                                             KIV_ERR hErr);
/* Depth-first walk in direction dir from node addr: with pathIncr one path
 * level deeper from the first (last) entry, else from the entry after
 * (before) the path's position at pathlevel. sOKAY with curr->current the
 * row; sNOTFOUND. */
KIV_NODISCARD KIV_RETCODE rtree_search(R_TREE_CURR *curr, KIV_SLOT addr, bool pathIncr, const R_TREE_SEARCH *sv,
                                       KIV_DIRECTION dir, KIV_ERR hErr);
/* The first match in the walk's order from the root. */
KIV_NODISCARD KIV_RETCODE rtree_locpos(R_TREE_CURR *curr, const R_TREE_SEARCH *sv, KIV_DIRECTION dir, KIV_ERR hErr);
/* The next match after (before) the current one, climbing the path. */
KIV_NODISCARD KIV_RETCODE rtree_next(R_TREE_CURR *curr, const R_TREE_SEARCH *sv, KIV_DIRECTION dir, KIV_ERR hErr);
/* The maxNeighbors boxes nearest to point (dims coordinates) into ctx,
 * ascending by squared distance (0 for a point inside). eDBCORRUPTED, read
 * failures. */
KIV_NODISCARD KIV_RETCODE rtree_neighbors(R_TREE_CURR *curr, const KIV_RTREE_BOUNDARY *point, DB_RTREE_KNN_CTX *ctx,
                                          KIV_ERR hErr);
/* Squared minimum distance from point to box. */
double rtreePointDistance(uint16_t dims, const KIV_RTREE_BOUNDARY *point, const KIV_RTREE_BOUNDARY *box);
/* The steps of the nearest-neighbour walk. nodeCanPrune: whether a box at
 * distance lies beyond the farthest of a full result set (maxNeighbors
 * above 0). dbi_rtree_neighbors_leaf: adds every leaf entry that cannot be
 * pruned to the results, keeping them ascending (the farthest drops out of
 * a full set). dbi_rtree_neighbors_node: collects the inner node's entries
 * that cannot be pruned, ends the node's hold (handle taken over, so a walk
 * holds one node at a time), and walks the children nearest first, each
 * pruned again before its visit; depth is the node's depth below the root
 * (a walk deeper than R_TREE_MAX_DEPTH is eDBCORRUPTED). Read failures.
 * quicksort_knn_nodes: sorts num candidates by ascending distance (the
 * order among equal distances is not fixed). */
bool nodeCanPrune(const DB_RTREE_KNN_CTX *ctx, double distance);
void dbi_rtree_neighbors_leaf(const R_TREE_CURR *curr, const KIV_RTREE_NODE *node, const KIV_RTREE_BOUNDARY *point,
                              DB_RTREE_KNN_CTX *ctx);
KIV_NODISCARD KIV_RETCODE dbi_rtree_neighbors_node(R_TREE_CURR *curr, const KIV_RTREE_NODE *node, kiv::ItemGuard handle,
                                                   uint32_t depth, const KIV_RTREE_BOUNDARY *point,
                                                   DB_RTREE_KNN_CTX *ctx, KIV_ERR hErr);
void quicksort_knn_nodes(KIV_RTREE_NEIGHBOR_RESULT *data, uint32_t num);

/* What the checker saw of a sound tree. */
typedef struct R_TREE_CHECK_INFO_S {
    uint64_t entries;
    uint64_t nodes;
    uint16_t depth;
} R_TREE_CHECK_INFO;
/* Reads the whole tree and checks it: entry counts (10 to 32 below the
 * root), levels stepping down by one, every box inside its parent entry's
 * box, no lower value above its upper one, no node reached twice.
 * eDBCORRUPTED (raised "rtree_check") at the first fault; read failures. */
KIV_NODISCARD KIV_RETCODE rtree_check(R_TREE_CURR *curr, KIV_ERR hErr, R_TREE_CHECK_INFO *info);

/* ---- hash index (hash_index.cpp, hash_check.cpp) ----------------------------
 * A hash key's drawer: buckets of at most 31 entries (hash_structs.h), each
 * entry one key value with its row slots (one: hash keys are unique), kept
 * sorted by hash code and, among equal codes, by key value. Item zero's next
 * is the global depth D, its total the highest bucket slot. A full bucket
 * splits when a new value comes: its entries whose reversed code has bit d
 * set (d its depth) move to slot (2^d OR (s - 1)) + 1, both become depth
 * d + 1, and D rises with the first bucket that goes deeper. Buckets never
 * merge and D never shrinks.
 *
 * Buckets are untrusted: one of more than 31 entries, an entry without row
 * slots or with more than it has room for, reservations beyond the slot
 * area, a depth outside 1 to 63 or above D, or a bucket that does not hold
 * the codes that led to it ends the operation with eDBCORRUPTED (raised
 * with the function's name), before anything is written.
 *
 * Callers hold the database handle and, to change, an update transaction
 * with the table's write lock. Buckets are held only while an operation
 * runs; a failure returns its code with every hold given back, and changes
 * made before it (splits) stay in the transaction's current mark, which the
 * caller rolls back. C++ only. */

/* The hash code of sv (through the context's hook). sv_get_hash's codes. */
KIV_NODISCARD KIV_RETCODE hash_sv_code(const HASH_INFO *hi, KIV_SEARCH_VAL sv, uint64_t *code);
/* The entry's hash code, computed from its key data (through the hook) and
 * cached in the entry when not valid. The key hash's codes. */
KIV_NODISCARD KIV_RETCODE hash_generateHash(const HASH_INFO *hi, KIV_BUCKET_ENTRY *entry);
/* Whether the bucket can be indexed by its counts: sOKAY or eDBCORRUPTED
 * (unraised). Asks nothing of the key values. */
KIV_NODISCARD KIV_RETCODE hash_check_bucket(const HASH_INFO *hi, const KIV_BUCKET *bucket);

/* The bucket that holds hashCode, with the hold (PGHOLD_R or PGHOLD_W):
 * *pslot its slot, *phandle to give back. Reads the global depth when the
 * context has none or the bucket shows it stale. sNOTFOUND (unraised) for a
 * drawer that does not exist; eDELETED; eDBCORRUPTED; the item floor's
 * codes. */
KIV_NODISCARD KIV_RETCODE hash_getBucket(HASH_INFO *hi, uint64_t hashCode, KIV_HOLD hold, KIV_SLOT *pslot,
                                         KIV_BUCKET **pbucket, ITEMHNDL *phandle, KIV_ERR hErr);
/* Positions curr on sv (and on row slot slot when not 0): sOKAY, or
 * sNOTFOUND for an absent value or row. Without a row slot the entry's
 * first (KIV_FORWARD) or last (KIV_REVERSE) one. curr is set only on
 * sOKAY. hash_getBucket's codes. */
KIV_NODISCARD KIV_RETCODE hash_locpos(HASH_INFO *hi, HASH_CURR *curr, KIV_DIRECTION dir, KIV_SEARCH_VAL sv,
                                      KIV_SLOT slot, KIV_ERR hErr);
/* Inserts (sv, rowSlot), splitting full buckets on the way. sDUPLICATE
 * (unraised) when the value is there for the same row; eNOTIMPLEMENTED
 * (raised "hash_insert") when it is there for another row, and when the
 * value's bucket is full and can never split (every entry's reversed code
 * agrees with the value's in the 63 bits a depth can use): in both cases
 * before the bucket is touched. hash_getBucket's codes. */
KIV_NODISCARD KIV_RETCODE hash_insert(HASH_INFO *hi, KIV_SEARCH_VAL sv, KIV_SLOT rowSlot, KIV_ERR hErr);
/* Removes (sv, slot); an entry left without row slots goes. sNOTFOUND
 * (unraised) for an absent value or row, the bucket untouched.
 * hash_getBucket's codes. */
KIV_NODISCARD KIV_RETCODE hash_delete(HASH_INFO *hi, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr);

/* Empties every bucket of the index, keeping the buckets, their depths
 * and the global depth: the index holds no entry and takes new ones as the
 * buckets it has split. Setting the drawer up afresh instead would leave
 * the buckets the file server stores for the old drawer, which a look-up
 * for a slot the new drawer has not split off yet would read through the
 * candidate chain. eDBCORRUPTED (raised "hash_empty") for a bucket that
 * cannot be indexed, before it is written; the item floor's codes. The
 * buckets emptied so far stay emptied, in the transaction's current mark. */
KIV_NODISCARD KIV_RETCODE hash_empty(HASH_INFO *hi, KIV_ERR hErr);

/* Bucket-level operations. hash_binsearch: *pindex the entry equal to sv
 * (sOKAY) or where it would go (sNOTFOUND); a key value that cannot be read
 * is eDBCORRUPTED. hash_idsearch: the same for a row slot in an entry.
 * hash_addDuplicate: sDUPLICATE for a row slot already there,
 * eNOTIMPLEMENTED (unraised) when the entry has no room, else the slot is
 * inserted in order. */
KIV_NODISCARD KIV_RETCODE hash_binsearch(const HASH_INFO *hi, KIV_BUCKET *bucket, KIV_SEARCH_VAL sv, uint32_t *pindex);
KIV_NODISCARD KIV_RETCODE hash_idsearch(const KIV_BUCKET_ENTRY *entry, KIV_SLOT id, uint32_t *pindex);
KIV_NODISCARD KIV_RETCODE hash_addDuplicate(KIV_BUCKET_ENTRY *entry, KIV_SLOT id);

/* Reads every bucket from slots 1 and 2 down their splits and checks the
 * index: each bucket sound by its counts, of a depth from the split that
 * made its slot up to D, holding only codes whose reversed low bits name
 * its slot, entries strictly ascending by (code, key value) with cached
 * codes equal to their key data's, row slots ascending; D the deepest
 * depth and item zero's total the highest slot. sOKAY with *info filled
 * (info may be NULL); eDBCORRUPTED (raised "hash_check") at the first
 * fault; read failures; eNOMEMORY. Takes read holds only. */
KIV_NODISCARD KIV_RETCODE hash_check(HASH_INFO *hi, KIV_ERR hErr, HASH_CHECK_INFO *info);

/* ---- AVL index (avl_index.cpp, avl_check.cpp) -----------------------------
 * A key of the AVL method keeps no drawer: its tree is threaded through the
 * link records of its table's rows (the row's AVL area, entry sch_avl_index)
 * and its root is entry sch_key_ndx of item zero's avlRoots in the table's
 * drawer (0: empty). Rows are ordered by the key's value (the search
 * value's comparison with a row), then by slot. Records in avl_structs.h.
 *
 * Callers hold the handle and, for insert and delete, an update
 * transaction with the table's write lock. Links are untrusted: a link to
 * slot 0 or to the row itself, unknown flag bits, a row met twice on a
 * path, a path deeper than AVL_MAX_LEVELS or a child missing where the
 * balance promises one give eDBCORRUPTED (raised). A link to a row without
 * content is eDELETED (raised "avl_nodeGet"); a row in the value form
 * eNOTIMPLEMENTED (raised "row_get_avl"). An insert or delete that fails
 * before its end changes nothing and holds nothing; one whose write-back
 * fails part-way leaves the rows written so far in the mark, which the
 * caller rolls back. */

/* The root slot of ki's tree; 0 for an empty tree or a drawer without item
 * zero. Item zero's codes. */
KIV_NODISCARD KIV_RETCODE avl_getRoot(SCH_KEY_INFO_C ki, KIV_SLOT *proot, KIV_ERR hErr, DB_INSTANCE *dbi);
/* The decoded link record of the row at addr, held with hold (PGHOLD_R or
 * PGHOLD_W) until avl_nodeRelease; a compact row is converted to the buffer
 * form first. The codes above; a failure holds nothing. */
KIV_NODISCARD KIV_RETCODE avl_nodeRead(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, AVL_NODE *node, KIV_ERR hErr,
                                       DB_INSTANCE *dbi);
void avl_nodeRelease(AVL_NODE *node);
/* avl_nodeRead with a read hold that raises nothing: KIV_FALSE, with nothing
 * held, for a row that is not there or cannot be read, or whose link record
 * is not sound (avl_nodeRead then says which). For reads ahead of a walk,
 * which leave such a row for the step that reaches it. */
KIV_BOOL_T avl_nodePeek(SCH_KEY_INFO_C ki, KIV_SLOT addr, AVL_NODE *node, DB_INSTANCE *dbi);
/* The row at addr held for writing, its link record left undecoded: a row
 * about to be linked afresh, whose old links mean nothing. The codes of
 * avl_nodeRead but for the links'; a failure holds nothing. */
KIV_NODISCARD KIV_RETCODE avl_nodeTake(SCH_KEY_INFO_C ki, KIV_SLOT addr, AVL_NODE *node, KIV_ERR hErr,
                                       DB_INSTANCE *dbi);

/* The link record of row (slot addr, held by the caller) decoded and
 * checked as avl_nodeRead does, into node's links, balance and addr (no
 * handle, no row): KIV_FALSE, nothing raised, for a row not in the buffer
 * form or a record that fails the checks. */
KIV_BOOL_T avl_rowLinks(SCH_KEY_INFO_C ki, const KIV_ROW *row, KIV_SLOT addr, AVL_NODE *node);
/* The working copy of the row at addr. With plist, the list's copy when
 * the row is in it already, else the row read with hold and appended (a
 * full list is eDBCORRUPTED); without, the row read into the caller's node
 * *pnode points at, as avl_nodeRead. Codes as avl_nodeRead. */
KIV_NODISCARD KIV_RETCODE avl_nodeGet(SCH_KEY_INFO_C ki, KIV_SLOT addr, KIV_HOLD hold, KIV_ERR hErr, AVL_NODE **pnode,
                                      AVL_NODE_LIST *plist, DB_INSTANCE *dbi);
/* Goes down from the row at addr to the first (KIV_FORWARD) or last
 * (KIV_REVERSE) row of its subtree: *pnode, its copy in plist (rows are
 * taken into plist for writing). stack (may be NULL) takes each row passed
 * with the side taken there, not the row reached. eDBCORRUPTED for a
 * descent deeper than AVL_MAX_LEVELS or a row met twice; read codes. */
KIV_NODISCARD KIV_RETCODE avl_adjacentDown(SCH_KEY_INFO_C ki, AVL_STACK *stack, KIV_SLOT addr, KIV_DIRECTION dir,
                                           AVL_NODE **pnode, AVL_NODE_LIST *plist, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Links addr where the stack's level stands. Level 0: addr becomes the
 * root kept in plist for item zero (0 with leaf: the tree is empty).
 * Otherwise the link of the parent (level - 1, taken into plist) on the
 * side its pos records becomes addr: a child, or with leaf a thread (0 at
 * either end of the tree). Read codes. */
KIV_NODISCARD KIV_RETCODE avl_updateParent(SCH_KEY_INFO_C ki, const AVL_STACK *stack, uint16_t level, KIV_SLOT addr,
                                           bool leaf, AVL_NODE_LIST *plist, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Rebalances the subtree of nodeParent (balance -2 or +2, in plist): a
 * single rotation when its heavier child leans the same way or not at all,
 * else a double one. *ptop is the subtree's new top; *pdone tells that the
 * subtree kept its height (only a deletion meets the balanced child that
 * allows it). eDBCORRUPTED for a child the balance promises but the links
 * lack; read codes. */
KIV_NODISCARD KIV_RETCODE avl_rotate(SCH_KEY_INFO_C ki, AVL_NODE *nodeParent, AVL_NODE_LIST *plist, KIV_ERR hErr,
                                     AVL_NODE **ptop, bool *pdone, DB_INSTANCE *dbi);
/* Makes nodeY the parent of nodeX on nodeY's side dir (-1 left, +1 right):
 * nodeX's link on the other side takes nodeY's child on side dir, or a
 * thread to nodeY when it has none. Both are marked modified. */
void avl_swapNodes(int dir, AVL_NODE *nodeX, AVL_NODE *nodeY);
/* Writes every changed node of the list into its row (dio_write) and
 * releases the others; after the first failure the rest are released
 * unwritten and that failure returned. The list is empty afterwards. */
KIV_NODISCARD KIV_RETCODE avl_writeNodeList(SCH_KEY_INFO_C ki, AVL_NODE_LIST *list);
/* Searches (sv, id); id 0 stands before the first row of the value
 * (KIV_FORWARD) or after its last (KIV_REVERSE). sOKAY with *paddr the row;
 * sNOTFOUND with *pnext the row next in direction dir from the place and
 * *pprev the one before it (0 past either end). stack (may be NULL) takes
 * the path. Read and compare codes. */
KIV_NODISCARD KIV_RETCODE avl_locate(SCH_KEY_INFO_C ki, AVL_STACK *stack, KIV_DIRECTION dir, KIV_SEARCH_VAL sv,
                                     KIV_SLOT id, KIV_SLOT *paddr, KIV_SLOT *pnext, KIV_SLOT *pprev, KIV_ERR hErr,
                                     DB_INSTANCE *dbi);
/* Positions curr: it stays on its current row when that is id (not 0) and
 * still holds sv; else on the row found, or with id 0 on the first
 * (forward) or last (reverse) row holding sv: sOKAY, prev and next 0.
 * Otherwise sNOTFOUND, current 0 and prev and next the rows before and
 * after the place in key order. */
KIV_NODISCARD KIV_RETCODE avl_locpos(SCH_KEY_INFO_C ki, AVL_CURR *curr, KIV_DIRECTION dir, KIV_SEARCH_VAL sv,
                                     KIV_SLOT id, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Links row id (whose value is sv) into the tree and rebalances.
 * eDUPLICATE (raised) when (sv, id) is there already. */
KIV_NODISCARD KIV_RETCODE avl_insert(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, KIV_SLOT id, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Unlinks row id (value sv) and rebalances: a row with two children is
 * replaced by its predecessor when its balance is -1, else by its
 * successor. sNOTFOUND (unraised) when (sv, id) is not in the tree. */
KIV_NODISCARD KIV_RETCODE avl_delete(SCH_KEY_INFO_C ki, KIV_SEARCH_VAL sv, KIV_SLOT id, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Links the rows slots[0 .. count - 1], given in ascending (value, slot)
 * order, into ki's empty tree: each subtree's root its middle row, every
 * row's link record written once (in slot order, with working memory on
 * tag), then the root set in item zero. A tree that has a root already is
 * eDBCORRUPTED (raised "avl_build"); eNOMEMORY; the row reads' and writes'
 * codes, item zero's. A failure part-way leaves the rows written so far in
 * the mark, which the caller rolls back. */
KIV_NODISCARD KIV_RETCODE avl_build(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint64_t count, PSP_MEMTAG tag,
                                    KIV_ERR hErr, DB_INSTANCE *dbi);
/* Reads the whole tree and checks it: balances -1 to +1 equal to the
 * children's height difference (and so the leaf bits), threads to the
 * in-order neighbours with 0 at both ends, (value, slot) ascending, no row
 * twice, depth at most AVL_MAX_LEVELS. sOKAY with *info (may be NULL);
 * eDBCORRUPTED (raised "avl_check") at the first fault; read codes;
 * eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE avl_check(SCH_KEY_INFO_C ki, KIV_ERR hErr, DB_INSTANCE *dbi, AVL_CHECK_INFO *info);

#endif /* KIV_CORE_INDEX_H */
