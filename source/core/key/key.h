/*
 * key.h - the key floor of the core: the key currencies through which every
 * key operation runs, the upkeep of key entries for the row engine, the
 * checks of search arguments from the interface, the rebuilding of whole
 * indexes, and the positioning and stepping of a currency through a key
 * across the members of a union.
 *
 * A key's index is fixed by its method: a B-tree (index_btree_fcns) or a
 * hash index in the key's drawer, an AVL tree threaded through the table's
 * rows, an R-tree in the key's drawer; a key of the row-id method has no
 * index (the row id is the key). NOVAL, MONO and VIRTUAL keys are refused
 * with eNOTIMPLEMENTED, a method above 7 with eSYS_ERROR.
 *
 * Currencies (key_structs.h). One currency per key and owner: the handle's
 * in its btKeyInfo (made on first use, ordered by table index then key
 * index), a key-scan cursor's in its context. Each has one instance per
 * union member, in member order, each with its member's position. Entries
 * are ordered by key value, then row slot within a member; across members
 * equal values go by member number (ascending forward, descending in
 * reverse). A currency's positions are void after any change of the index:
 * the change makes it KEYREPOS (keycurr_reset, trans/trans.h) and the next
 * step finds its place again by value and slot.
 *
 * Uniqueness: keys of type unique and primary admit one entry per value
 * (the slot plays no part); the test runs before an entry is added, and on
 * update only when the value changed. An all-null R-tree value is neither
 * indexed nor tested.
 *
 * Callers hold the database handle (one thread at a time) and the table
 * locks the access checks ask for: a read lock to position and step, an
 * update transaction with the write lock to change entries (changes go
 * through a handle on one database: the first instance is that database).
 * No locks are taken here. A failure returns its code raised on the error
 * handle given (the handle's when NULL) with the failing function's name;
 * changes already made stay in the transaction's current mark, which the
 * caller rolls back (row operations run in a nested mark of their own).
 * C++ only.
 */
#ifndef KIV_CORE_KEY_H
#define KIV_CORE_KEY_H

#include "core/index/index.h"
#include "core/key_structs.h"
#include "kivsearchtypes.h"
#include "core/values/values.h"

/* ---- currencies (key_curr.cpp) --------------------------------------------- */

/* Fills kc for ki: KEYINIT, keydir forward, no current instance, its own
 * search value, and one instance per union member of db (from tag), each
 * KEYINSTINIT, last moved forward, with its member and three search values
 * (pos.sv, tmpsv1, tmpsv2); an R-tree key's instances get their R-tree
 * position ready (dimensions from the key's column). eNOMEMORY and the
 * R-tree set-up's codes; a failure frees what was made and leaves kc
 * without instances. */
KIV_NODISCARD KIV_RETCODE initKeyCurr(SCH_KEY_INFO_C ki, KIV_DB db, PSP_MEMTAG tag, KEY_CURR *kc);
/* A currency allocated in tag and initialised; *pkc only on success. */
KIV_NODISCARD KIV_RETCODE allocKeyCurr(SCH_KEY_INFO_C ki, KIV_DB db, PSP_MEMTAG tag, KEY_CURR **pkc);
/* The currency of ki in bt, made (allocKeyCurr in tag) and added when
 * absent. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE getKeyCurr(B_BT bt, SCH_KEY_INFO_C ki, KIV_DB db, PSP_MEMTAG tag, KEY_CURR **pkc);
/* Frees the instances' search values, the instance array and the
 * currency's own search value; freeKeyCurr also the record. NULL is
 * ignored. */
void cleanupKeyCurr(KEY_CURR *kc);
void freeKeyCurr(KEY_CURR *kc);
/* Deletes and frees ki's currency of bt, if any; always sOKAY. */
KIV_NODISCARD KIV_RETCODE removeKeyCurr(B_BT bt, SCH_KEY_INFO_C ki);
/* Deletes and frees every currency of bt (NULL is ignored). */
void resetKeyInfo(B_BT bt);
/* ki is dropped: its currency leaves the handle's btKeyInfo, and every
 * key-scan and R-tree cursor of the handle over ki loses its key and its
 * currency (a nearest-neighbour search has none) and becomes
 * CURSOR_STATUS_DROPPED. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE dbRemoveKey(KIV_DB db, SCH_KEY_INFO_C ki);
/* Puts kc on the row at slot of member dbi: that instance takes the row's
 * key value and the slot and becomes kc's current one; kc becomes
 * KEYREPOS, so the next step finds the entry. sv_assign_from_row's codes. */
KIV_NODISCARD KIV_RETCODE dbiSetCurrentKeyFromRow(DB_INSTANCE *dbi, KEY_CURR *kc, KIV_ROW *row, KIV_SLOT slot);
/* btKeyInfo's order: table index, then key index. */
KIV_COMPARE keyCurrCompare(const void *p1, const void *p2, void *ctx);
/* The instance of member uno (asserted to exist). */
KEY_INST_CURR *keyInstance(KEY_CURR *kc, KIV_UNO uno);

/* ---- B-tree key indexes (key_btree.cpp) -------------------------------------
 * The operation table of every B-tree key: ctx is the instance currency,
 * search values KIV_SEARCH_VAL, entries the key's stored key buffer. Equal
 * values order by row slot; a sought slot of 0 matches the first entry of
 * the value. */
extern const B_TREE_FCNS index_btree_fcns;
/* A descent's search for sv: the operation table and the value its
 * comparison takes. A search whose counted elements (at most
 * KEY_BTREE_INT_ELEMS) are all present scalar integers that the entries
 * hold in place compares them straight against each entry's bytes, in the
 * order the general comparison gives; an entry with a NULL among them is
 * compared the general way. Anything else gets index_btree_fcns and sv.
 * value may point into the record: it stays where keyBtreeSearch made it.
 * The table also inserts: its insert_data_fcn writes the entry of sv. */
#define KEY_BTREE_INT_ELEMS 4
typedef struct KEY_BTREE_SEARCH_S {
    const B_TREE_FCNS *fcns;
    const void *value;
    KIV_SEARCH_VAL sv;
    uint16_t n;
    KIV_COMPARE allEqual; /* the answer when every counted element is equal */
    struct {
        uint32_t off;
        uint32_t hvo;
        KIV_TYPE type;
        KIV_BOOL_T reverse;
        uint64_t bits; /* the search's value, as the value's payload holds it */
    } elems[KEY_BTREE_INT_ELEMS];
} KEY_BTREE_SEARCH;
void keyBtreeSearch(KIV_SEARCH_VAL sv, KEY_BTREE_SEARCH *s);
/* A walk of kic at entry pos of a leaf whose used entries name the rows
 * ids going dir: once the cursor reads rows, the rows of the next steps
 * start loading (from the rows kept at hand, else dio_prefetch_row).
 * Changes nothing but the leaf copy's list of the rows after the leaf. */
void keyBtreeRowsAhead(const KEY_INST_CURR *kic, const KIV_SLOT *ids, uint16_t used, uint16_t pos, KIV_DIRECTION dir);
/* A search of kic found the entry of row slot: once the cursor reads rows,
 * the row starts loading (the bytes a struct read copies of a row kept at
 * hand, else its place in the item cache), so that the read that follows
 * the move finds it there. Changes nothing. */
void keyBtreeRowFound(const KEY_INST_CURR *kic, KIV_SLOT slot);
/* A cursor over kc read a row into a struct at mult bytes a character:
 * from now on its walks and searches load the rows they reach ahead, the
 * bytes such a read copies (rows_ahead, row_head, row_tail_from and
 * row_tail_to). */
void key_note_row_reads(KEY_CURR *kc, uint32_t mult);
/* Starts loading stage stage of the read of node slot of kic's key (a
 * B_TREE_PREFETCH_FCN, ctx the KEY_INST_CURR). Changes nothing. */
void keyBtreePrefetchNode(void *ctx, KIV_SLOT slot, uint32_t stage, B_TREE_PREFETCH_STATE *state);
/* The stored entry of sv's value, sch_key_byte_len bytes at entry: the
 * whole entry is written (a NULL element leaves zero bytes behind its
 * has-value byte), so equal values always have equal entries. */
KIV_NODISCARD KIV_RETCODE keyEntryBytes(KIV_SEARCH_VAL sv, uint8_t *entry);

/* ---- search-argument checks (key_validate.cpp) ------------------------------
 * Each answers sOKAY or a code raised on hErr: eINVKEYSPEC for more
 * numKeyCols than the key has elements, a stringLen whose last element used
 * is not character data, or a value neither present nor NULL;
 * eTYPEMISMATCH for a value whose type is not compatible with its
 * column. */
KIV_NODISCARD KIV_RETCODE validateSearchKey(SCH_KEY_INFO_C ki, const KIV_SEARCH_KEY *searchKey, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE validateRangeKey(SCH_KEY_INFO_C ki, const KIV_RANGE_KEY *rangeKey, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE validateSearchValue(SCH_KEY_INFO_C ki, const KIV_SEARCH_VALUE *searchValue, KIV_ERR hErr);
KIV_NODISCARD KIV_RETCODE validateRangeValue(SCH_KEY_INFO_C ki, const KIV_RANGE_VALUE *rangeValue, KIV_ERR hErr);

/* ---- entry upkeep for the row engine (key_maint.cpp) -------------------------
 * kic is the key's first instance (the one database); sv a value of the
 * key. Every locate, addition and removal voids the positions over the key
 * (kic's currency, the handle's and the key-scan cursors' turn KEYREPOS),
 * whatever the method: a split or a new neighbour moves them all. An R-tree
 * change that moved entries to other nodes makes them reshaped as well. */

/* Whether an entry with sv's value exists (slot ignored): sOKAY found,
 * sNOTFOUND not; the index's codes. A B-tree locate leaves kic's B-tree
 * position at the value's place, which keyAddEntry may use. */
KIV_NODISCARD KIV_RETCODE keyLocateValue(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_ERR hErr);
/* One B-tree key's locate of keyLocateTogether: kic's value sv with id (0:
 * as keyLocateValue, the value's first entry), its answer in rc (sOKAY an
 * entry of the value, or of the value and id, is there; sNOTFOUND not). */
typedef struct KEY_LOCATE_S {
    KEY_INST_CURR *kic;
    KIV_SEARCH_VAL sv;
    KIV_SLOT id;
    KIV_RETCODE rc;
} KEY_LOCATE;
/* Locates n values of B-tree keys (each key at most once) as keyLocateValue
 * locates one, their descents run together so that their node reads
 * overlap; each kic's B-tree position is left at its value's place, which
 * keyAddEntry may use. The first failure of any is returned. */
KIV_NODISCARD KIV_RETCODE keyLocateTogether(KEY_LOCATE *loc, uint32_t n, KIV_ERR hErr);
/* The uniqueness test of a new value: for a unique or primary key an
 * existing entry of the value is eDUPLICATE (raised); an all-null R-tree
 * value and keys of other types pass. keyLocateValue's codes. */
KIV_NODISCARD KIV_RETCODE keyCheckUnique(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_ERR hErr);
/* Adds the entry (sv, slot); an all-null R-tree value gets none, a row-id
 * key needs none. atLocate: kic's B-tree position is the one a
 * keyLocateValue of sv just left (the insertion's path), else the place is
 * found anew. eDUPLICATE when (sv, slot) is there already (B-tree, hash,
 * AVL); the index's codes; eNOTIMPLEMENTED, eSYS_ERROR as above. */
KIV_NODISCARD KIV_RETCODE keyAddEntry(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_BOOL_T atLocate,
                                      KIV_ERR hErr);
/* Removes the entry (sv, slot); an all-null R-tree value has none. A live
 * row whose entry is missing means index and table disagree: eDBCORRUPTED
 * ("keyRemoveEntry"). The index's codes. */
KIV_NODISCARD KIV_RETCODE keyRemoveEntry(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr);
/* keyCheckUnique then keyAddEntry at the locate's place: what an insertion
 * and a rebuild do for one key and row. */
KIV_NODISCARD KIV_RETCODE keyInsertEntry(KEY_INST_CURR *kic, KIV_SEARCH_VAL sv, KIV_SLOT slot, KIV_ERR hErr);

/* Every element of ki whose column is a referencing column needs its
 * owner table readable (dbValidateTableRead); the first refusal. */
KIV_NODISCARD KIV_RETCODE dbCheckReferencedIndex(KIV_DB db, SCH_KEY_INFO_C ki, KIV_ERR hErr);
/* With tmpsv1 the row's old key value and tmpsv2 the new one: kic->cmp
 * becomes their order; equal ends with sOKAY. An AVL key then needs
 * dbCheckReferencedIndex; a unique or primary key whose new value exists is
 * eDUPLICATE (an all-null new R-tree value is not tested). eSYS_ERROR
 * ("compareUpdatedIndex") for a method without index. */
KIV_NODISCARD KIV_RETCODE compareUpdatedIndex(SCH_KEY_INFO_C ki, KIV_KEY_METHOD method, KEY_INST_CURR *kic,
                                              KIV_ERR hErr);
/* The instance through which a row change of ki's entries runs: the first
 * instance of kc when kc is ki's currency, else of the handle's currency
 * in btKeyInfo (made on first use). The row engine fills its tmpsv1,
 * tmpsv2 and cmp for compareUpdatedIndex and applyUpdateIndex, which use
 * the same instance. getKeyCurr's codes, unraised. */
KIV_NODISCARD KIV_RETCODE keyChangeInstance(SCH_KEY_INFO_C ki, KEY_CURR *kc, B_BT btKeyInfo, KIV_DB db,
                                            KEY_INST_CURR **kic);
/* Moves the row at slot from tmpsv1's entry to tmpsv2's when cmp is not 0,
 * through kc when it is ki's currency, else the handle's (getKeyCurr);
 * ends with keycurr_reset. eNOTIMPLEMENTED ("applyUpdateIndex") for a
 * method without index; the index's codes. */
KIV_NODISCARD KIV_RETCODE applyUpdateIndex(SCH_KEY_INFO_C ki, KIV_SLOT slot, KEY_CURR *kc, B_BT btKeyInfo, KIV_DB db);
/* Removes the entry of mod's row (its value taken from the row) at mod's
 * slot; a row-id key has none; eNOTIMPLEMENTED ("rowApplyDeleteIndex") for
 * NOVAL, MONO and VIRTUAL. Ends with keycurr_reset. rowApplyDeleteIndexes:
 * every active key of mod's table, stopping at the first failure. */
KIV_NODISCARD KIV_RETCODE rowApplyDeleteIndex(SCH_KEY_INFO_C ki, ROW_MOD_INFO *mod);
KIV_NODISCARD KIV_RETCODE rowApplyDeleteIndexes(ROW_MOD_INFO *mod);

/* ---- rebuilding (key_rebuild.cpp) -------------------------------------------- */

/* Rebuilds the numKeys keys keyIds (each checked by key_check; a key named
 * twice counts once), grouped by table: with checkLocks every table must be
 * writable first, and NOVAL and MONO keys are refused (eNOTIMPLEMENTED):
 * nothing is emptied otherwise. Each group's indexes are emptied in every
 * member and refilled from the live rows in slot order, unique keys tested
 * as they fill (eDUPLICATE at the second row of a value); row-id and
 * virtual keys need nothing. fcn (may be NULL) is told, for each key, of
 * every row whose slot is a multiple of reportFrequency (0: never). A
 * failure leaves the indexes as far as they got, for the caller's rollback,
 * which may be to a nested mark: a key drawer that an older mark changed is
 * emptied through versions of the current mark, not set up afresh. */
KIV_NODISCARD KIV_RETCODE dbRebuildKeys(KIV_DB db, uint32_t numKeys, const KIV_KEY_ID *keyIds, KIV_BOOL_T checkLocks,
                                        uint64_t reportFrequency, KIV_REBUILD_INDEX_REPORT_FCN fcn);

/* ---- positioning one instance (key_position.cpp) --------------------------------
 * ctx of a move: for an R-tree key the R-tree search (a search value whose
 * type is the relation and whose values the box), else unused. */

/* Positions kic on (sv, slot) or where it would stand: sOKAY found exactly,
 * sNOTFOUND not. eNOTIMPLEMENTED for keys without index. */
KIV_NODISCARD KIV_RETCODE key_locpos(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_SLOT slot,
                                     KIV_ERR hErr);
/* Reads the entry under the position into kic->pos. eDELETED
 * ("btree_get_state", "hash_get_state", "avl_get_state", "rtree_get_state")
 * for a node, bucket or row that is gone. */
KIV_NODISCARD KIV_RETCODE key_get_state(KEY_INST_CURR *kic, KIV_ERR hErr);
/* The first (forward) or last (reverse) entry; sNOTFOUND for an empty
 * index. eNOTIMPLEMENTED ("hash_edge") for a hash key, which has no order. */
KIV_NODISCARD KIV_RETCODE key_edge(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL rtreeSearch, KIV_ERR hErr);
/* The neighbour in dir: incr 1 steps over the entry under the position,
 * incr 0 settles on the place a failed locate left. sNOTFOUND past the end.
 * eNOTIMPLEMENTED ("hash_adjacent") for a hash key. */
KIV_NODISCARD KIV_RETCODE key_adjacent(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL ctx, KIV_BOOL_T incr,
                                       KIV_ERR hErr);
/* A B-tree walk of kic arrived at leaf (held): its entries are copied for
 * the steps within it (KEY_LEAF_COPY), to be trusted once the move that
 * arrived there ends well. Nothing is raised: without memory for the copy
 * the steps read the node. */
void key_keep_leaf(KEY_INST_CURR *kic, const KIV_NODE *leaf);
/* kic's position was set from outside the moves (a copied currency): the
 * leaf copied before no longer stands for it. */
void key_forget_leaf(KEY_INST_CURR *kic);
/* Records a move's outcome: sOKAY reads the entry and makes kic
 * KEYINSTFOUND; sNOTFOUND makes it KEYINSTNOTFOUND after a find and
 * KEYINSTEOF otherwise; either way the entry is not handed out yet and
 * lastdir is dir. Other codes come back unchanged. */
KIV_NODISCARD KIV_RETCODE key_handle_result(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_RETCODE rc, KEY_OP op,
                                            KIV_ERR hErr);
/* Moves kic one entry on in dir (it stays when its entry is still the next
 * one in that direction, and stays past its end while the walk goes on the
 * same way and the currency does not start over). sOKAY, sNOTFOUND, or a
 * code. */
KIV_NODISCARD KIV_RETCODE key_posnextprev(KIV_DIRECTION dir, KEY_INST_CURR *kic, KIV_SEARCH_VAL ctx, KIV_ERR hErr);
/* Finds kic's place again at the value of its currency's current instance
 * (with that instance's slot for itself, slot 0 for the others). Without a
 * current instance (a find that missed, a step stopped at a limit) an
 * instance on an entry finds that entry again, one whose locate missed
 * locates the currency's sv again, and the others stay as they are
 * (sNOTFOUND). */
KIV_NODISCARD KIV_RETCODE key_repos_inst(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_ERR hErr);

/* ---- moving a currency across the members (key_scan.cpp) ---------------------
 * dir is multiplied by kc->keydir first. Each answers sOKAY with the row id
 * (member number, slot) of the entry in *result, sNOTFOUND, or a code. */

/* The first entry of sv's value (exact matches only); sNOTFOUND (raised)
 * when no member holds it, kc then KEYNOTFOUND with a copy of sv so that a
 * step goes on from where the value would stand. */
KIV_NODISCARD KIV_RETCODE key_find(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_ROWID_T *result,
                                   KIV_ERR hErr, KIV_DB db);
/* The first (forward) or last (reverse) entry of the key. */
KIV_NODISCARD KIV_RETCODE key_firstlast(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL ctx, KIV_ROWID_T *result,
                                        KIV_ERR hErr, KIV_DB db);
/* A single-member walk of a B-tree key that just stepped in dir onto an
 * entry within its limit (NULL: none): when its cursor read rows, the
 * entry's row is neither cached nor read ahead, and the table has more
 * slots than half the cache holds, the rows of this entry and of up to
 * KIV_KEY_RUN_MAX - 1 entries after it (none past the limit) are read
 * ahead into the member's key run (dio_key_run_read). A hint: the walk's
 * position is not moved, and a failure reads nothing ahead and raises
 * nothing. (key_read_ahead.cpp) */
void key_read_rows_ahead(KEY_INST_CURR *kic, KIV_DIRECTION dir, KIV_SEARCH_VAL limit);
/* The next entry in dir; ctx is the limit of a range scan (NULL: none; for
 * an R-tree key the R-tree search). Past the end without a limit the
 * currency starts again at the edge with the next step; at a limit it
 * keeps a copy of the limit and is KEYNOTFOUND. */
KIV_NODISCARD KIV_RETCODE key_nextprev(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL ctx, KIV_ROWID_T *result,
                                       KIV_ERR hErr, KIV_DB db);
/* Every instance finds its place again at the current instance's value
 * (those before it in the merged order in the other direction, so that
 * their equal values are not handed out twice). sOKAY when one found it. */
KIV_NODISCARD KIV_RETCODE key_repos_union(KEY_CURR *kc, KIV_DB db, KIV_ERR hErr);
/* Merges the instances that stand on an entry: the one first in dir (equal
 * values: the member visited first) unless it lies beyond the limit sv
 * (NULL: none). sOKAY with *result, kc KEYFOUND; sNOTFOUND, kc KEYNOTFOUND. */
KIV_NODISCARD KIV_RETCODE keyscanMatch_union(KEY_CURR *kc, KIV_DIRECTION dir, KIV_SEARCH_VAL sv, KIV_ROWID_T *result);

#endif /* KIV_CORE_KEY_H */
