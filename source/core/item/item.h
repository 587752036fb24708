/*
 * item.h - the item floor of the core: every stored item (row, index, join
 * and blob-index node, hash bucket, blob chunk, R-tree node, item zero) is
 * reached through the versioned item cache of its union member, and read
 * from the file server when the cache does not hold it.
 *
 * Item access. dio_get_item is the one way to an item: get it with a hold,
 * then dio_write (the change joins the transaction under the cache's current
 * mark), dio_delete or dio_release. A slot the file server does not hold is
 * cached as KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN and never asked for again while
 * it stays cached. The status of a cached object moves only as the table in
 * item_status.cpp says (one table, asserted on every move).
 *
 * Reads. A miss is filled by a reader of the item's kind (dio_read_*), which
 * asks dbReadItems at the member's snapshot version, deciphers (never item
 * zero), unframes and decodes into the cache's empty object. Batch reads,
 * read-ahead of rows and the search for the next live slot ask the file
 * server for many slots in one call.
 *
 * Callers hold the database handle (one thread at a time); changes need the
 * table's write lock, which the caller holds. Read buffers come from the
 * handle's buffer pool and go back to it before every function returns.
 * Failures of the item-access functions are raised on the error handle given
 * (or the handle's) with the function's name; a failed get leaves no handle
 * and no hold. The readers return their codes unraised.
 *
 * C++ only.
 */
#ifndef KIV_CORE_ITEM_H
#define KIV_CORE_ITEM_H

#include "core/db_structs.h"
#include "core/item_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"

/* ---- item cache and item access ---------------------------------------- */

/* Fills an empty cache object for a slot: a reader on a miss, or a creator
 * of a new item. ctx is passed through from the getter unchanged. */
typedef KIV_RETCODE (*DIO_READ_FCN)(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr, DB_INSTANCE *dbi);

/* The drawer's record: sNOTFOUND when the map or the record does not exist
 * yet (unraised); other map errors are raised on the handle's error handle. */
KIV_NODISCARD KIV_RETCODE check_drawer_info(KIV_DRAWER drawerId, DB_INSTANCE *dbi, KIV_DRAWER_INFO **pdrawerInfo);
/* As check_drawer_info, making the map and the record when missing (type
 * from the schema). eNOMEMORY raised; a failure leaves no record. */
KIV_NODISCARD KIV_RETCODE get_drawer_info(KIV_DRAWER drawerId, DB_INSTANCE *dbi, KIV_DRAWER_INFO **pdrawerInfo);
/* The record di (NULL: every record) leaves the member's records at hand
 * (drawerMemo), before it leaves the map. */
void dio_forget_drawer_info(DB_INSTANCE *dbi, const KIV_DRAWER_INFO *di);

/* Gets slot of the drawer with the hold given; read_fcn fills a miss. With
 * NOPGHOLD only *status is answered (pg and pdb_obj untouched); with a hold
 * *pg is the handle the caller must give back. pdb_obj and status may be
 * NULL. Codes: the cache's, read_fcn's, eNOMEMORY; all raised "dio_get_item". */
KIV_NODISCARD KIV_RETCODE dio_get_item(const void *ctx, KIV_DRAWER drawerId, KIV_SLOT slot, KIV_HOLD hold,
                                       DIO_READ_FCN read_fcn, KIV_DB_OBJ **pdb_obj, ITEMHNDL *pg,
                                       KIV_DB_OBJ_STATUS *status, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_get_row(SCH_TBL_INFO_C ti, KIV_SLOT slot, KIV_HOLD hold, KIV_ROW **prow,
                                      ITEMHNDL *phandle, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi);
/* The cache of table ti's rows in dbi, for dio_prefetch_row; NULL while
 * the drawer has none (not set up, or nothing of it read yet). */
BVSUBCACHE_C dio_row_subcache(SCH_TBL_INFO_C ti, const DB_INSTANCE *dbi);
/* Starts loading the row in slot of the rows' cache ahead of its get, one
 * stage at a time (b_vcachePrefetch's stages 0 to 3, and 4: the row's
 * column data). Changes nothing and reports nothing; a row not cached is
 * left alone. */
void dio_prefetch_row(BVSUBCACHE_C rows, KIV_SLOT slot, uint32_t stage);
/* dio_prefetch_row for count rows of a walk of table ti at once, the
 * drawer found once: slots[i] taken to stage i (a slot of 0 is passed
 * over; nothing done for a drawer not set up). */
void dio_prefetch_rows(SCH_TBL_INFO_C ti, const KIV_SLOT *slots, uint32_t count, DB_INSTANCE *dbi);
/* Every stage of dio_prefetch_row for count rows of the rows' cache (at
 * most BVCACHE_PREFETCH_GROUP; a slot of 0 is passed over), one stage
 * across the whole group before the next. */
void dio_prefetch_row_group(BVSUBCACHE_C rows, const KIV_SLOT *slots, uint32_t count);
KIV_NODISCARD KIV_RETCODE dio_get_index_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_HOLD hold, KIV_NODE **pnode,
                                             ITEMHNDL *phandle, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr,
                                             DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_get_rtree_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_HOLD hold, KIV_RTREE_NODE **pnode,
                                             ITEMHNDL *phandle, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr,
                                             DB_INSTANCE *dbi);
/* A node of a B-tree drawer (index, join or blob index; read_fcn reads its
 * kind) with the hold given. The root (slot 1) is made with its drawer: a
 * root without content is given back, the drawer set up through item zero
 * (dio_get_iz sets up the drawer of a table the handle may write), and the
 * root asked for again. sNOTFOUND, unraised and with nothing held, when the
 * drawer has no item zero and is not set up here: it is empty to this
 * reader. *pstatus is the node's status; with a hold *pg is the handle the
 * caller gives back. dio_get_item's and dio_get_iz's codes. */
KIV_NODISCARD KIV_RETCODE dio_get_tree_node(const void *ctx, KIV_DRAWER drawerId, KIV_SLOT slot, KIV_HOLD hold,
                                            DIO_READ_FCN read_fcn, KIV_DB_OBJ **pdb_obj, ITEMHNDL *pg,
                                            KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi);
/* A node of a B-tree drawer that a read kept at hand
 * (dio_keep_node_at_hand), while the member's cache has moved no current
 * object since (its placement: no eviction, rollback, clearing or slot data
 * freed; takes for writing and copies on write leave it). The node may have
 * been changed in place since it was kept: it is the current one. Other
 * drawers' nodes are kept only while the cache has changed nothing (its
 * generation). The object is not held: it is good until the next call that
 * may change the cache. NULL when none is at hand. */
KIV_DB_OBJ *dio_node_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot);
/* The node in slot of the drawer as the cache holds it now, found as a
 * read finds it (a clean entry is touched) but without a hold: good until
 * the next call that may change the cache. NULL when the drawer has no
 * record at hand, or the item is not cached, not yet filled or holds no
 * node: the caller then reads it through dio_get_tree_node. */
KIV_DB_OBJ *dio_look_node(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot);
/* Keeps obj, the node just read from slot of the drawer (whose record is
 * at hand), for dio_node_at_hand: a clean one, or in a B-tree drawer the
 * entry's current object with content. Memory short: nothing is kept. */
void dio_keep_node_at_hand(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj);
/* Starts loading one link of the chain that reading node slot of the
 * drawer takes: stage 0 its place among the nodes at hand and in the item
 * cache's id index, 1 the cache entry (or the node at hand), 2 the object,
 * 3 the node's children, ids and first entries. Each stage leaves in *link
 * and *kind (zeroed before stage 0) what it started loading, where the next
 * stage goes on. A search that reads several nodes at once runs each stage
 * across them before the next, so that their misses overlap. Changes
 * nothing; a drawer without a record or a node not in the cache is passed
 * over. */
void dio_prefetch_node(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, uint32_t stage, const void **link,
                       uint32_t *kind);
/* A clean row of a table drawer, in the buffer form, that a read kept at
 * hand (dio_keep_row_at_hand), on the same terms as dio_node_at_hand: not
 * held, good until the next call that may change the cache. NULL when none
 * is at hand. */
KIV_ROW *dio_row_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot);
/* The column data of dio_row_at_hand's row, on the same terms, without
 * reading the row's object; NULL when none is at hand. */
const void *dio_row_data_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot);
/* Keeps obj, a row just read from slot of the drawer (whose record is at
 * hand), for dio_row_at_hand when it is clean and in the buffer form.
 * Memory short: nothing is kept. */
void dio_keep_row_at_hand(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, KIV_DB_OBJ *obj);
/* Starts loading the place of slot in the drawer's table of objects at hand
 * (the first stage of dio_load_at_hand). */
void dio_prefetch_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot);
/* Starts loading the object at hand in slot of the drawer and the first
 * dataBytes of its payload together, and bytes tailFrom up to tailTo of the
 * payload when tailTo > tailFrom (a node's row ids without its children,
 * say); false (nothing loaded) when none is at hand. Changes nothing. */
bool dio_load_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, size_t dataBytes, size_t tailFrom = 0,
                      size_t tailTo = 0);
/* Starts loading bytes 0 up to headBytes and tailFrom up to tailTo of the
 * column data of the row at hand in slot of the drawer, without its object
 * (what dio_row_data_at_hand's reader takes); false (nothing loaded) when
 * none is at hand. Changes nothing. */
bool dio_load_row_data_at_hand(const DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_SLOT slot, size_t headBytes,
                               size_t tailFrom, size_t tailTo);
/* Frees the objects at hand of a drawer record about to be freed. */
void dio_free_nodes_at_hand(KIV_DRAWER_INFO *di, PSP_MEMTAG tag);
KIV_NODISCARD KIV_RETCODE dio_get_chunk(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_HOLD hold, KIV_CHUNK **pchunk,
                                        ITEMHNDL *phandle, KIV_DB_OBJ_STATUS *pstatus, KIV_ERR hErr, DB_INSTANCE *dbi);

/* Creates an item in slot, held for writing: new_fcn builds it on a miss or
 * over a cached object without content; an object with content comes back
 * unchanged. For a slot other than 0 item zero's total follows (a hash
 * bucket raises it to the slot, every other kind adds 1). A failure (no item
 * zero: sNOTFOUND; eNOMEMORY; the creator's code) leaves the slot and the
 * total as they were and returns no handle. */
KIV_NODISCARD KIV_RETCODE dio_new_item(const void *ctx, KIV_DRAWER drawer, KIV_SLOT slot, DIO_READ_FCN new_fcn,
                                       KIV_DB_OBJ **pdb_obj, ITEMHNDL *pg, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_new_index_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_NODE **pnode, ITEMHNDL *phandle,
                                             KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_new_rtree_node(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_RTREE_NODE **pnode,
                                             ITEMHNDL *phandle, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_new_join_node(SCH_REF_INFO_C ri, KIV_SLOT slot, KIV_NODE **pnode, ITEMHNDL *phandle,
                                            KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_new_blob_node(SCH_COL_INFO_C ci, KIV_SLOT slot, KIV_NODE **pnode, ITEMHNDL *phandle,
                                            KIV_ERR hErr, DB_INSTANCE *dbi);
/* A new empty bucket of the hash key ki (depth 0, no entries) in slot (1 and
 * up); item zero's total is raised to slot when below it. */
KIV_NODISCARD KIV_RETCODE dio_new_bucket(SCH_KEY_INFO_C ki, KIV_SLOT slot, KIV_BUCKET **pbucket, ITEMHNDL *phandle,
                                         KIV_ERR hErr, DB_INSTANCE *dbi);
/* The bucket of the hash key ki that answers for *slot: the first existing
 * one among the slot's candidates (the slot, then the slot with the highest
 * set bit of slot - 1 cleared, and so on; at most 63). Cached candidates are
 * looked at first; the ones before the first cached bucket are asked of the
 * file server in one read, and a bucket found there is entered in the
 * cache. *slot becomes the bucket's slot. With NOPGHOLD only the slot is
 * answered; otherwise *pbucket and the handle *phandle, which the caller
 * gives back. eDELETED when no candidate holds a bucket; the cache's and
 * the file server's codes; all raised "dio_get_first_item". */
KIV_NODISCARD KIV_RETCODE dio_get_first_bucket(SCH_KEY_INFO_C ki, KIV_SLOT *slot, KIV_HOLD hold, KIV_BUCKET **pbucket,
                                               ITEMHNDL *phandle, KIV_ERR hErr, DB_INSTANCE *dbi);
/* The candidates of slot (1 and up) in order into out; their number. */
uint32_t dio_bucket_candidates(KIV_SLOT slot, KIV_SLOT *out);

/* Creators (DIO_READ_FCN shape): each builds its kind with status
 * KIV_DB_OBJ_STATUS_INSERTED_DIRTY; dio_create_row gives
 * KIV_DB_OBJ_STATUS_UPDATED_DIRTY over a row deleted in this transaction.
 * ctx: the key (index, R-tree node), the reference (join node), the column
 * (blob node, chunk), the table (row), anything (item zero), the hash key
 * (bucket: empty, depth 0, one row slot reserved per entry). eNOMEMORY;
 * dio_create_row eNOTIMPLEMENTED for a row format other than BUFFER. */
KIV_NODISCARD KIV_RETCODE dio_create_index_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                                DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_join_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                               DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_blob_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                               DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_rtree_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                                DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_bucket(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                            DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_chunk(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                           DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_iz(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                        DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_create_row(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                         DB_INSTANCE *dbi);
/* When ti's primary key is one column of type KIV_ROWID, that column of the
 * buffer-form row gets the row's id (has-value byte 1) and status vsOKAY;
 * otherwise nothing changes. dio_create_row calls it for every new row. */
void row_set_rowid_primary_key_buffer(KIV_ROW *row, SCH_TBL_INFO_C ti);
/* The dimensions of the R-tree key ki: half the element count of its one
 * array column. Unraised eDDL_BADRTREECOLS for a key of another column
 * count, eDDL_BADRTREELEN for a column of other than 2, 4 or 6 elements
 * (a scalar column has none): no node is made for such a key. */
KIV_NODISCARD KIV_RETCODE dio_rtree_dims(SCH_KEY_INFO_C ki, uint16_t *dims);
/* Zeroes node, sets its tag and allocates zeroed slot data for 33 entries
 * whose items take extra bytes in all (33 times the item length). */
KIV_NODISCARD KIV_RETCODE node_new(KIV_NODE *node, size_t extra, PSP_MEMTAG tag);

/* Ends a write hold: a clean object becomes KIV_DB_OBJ_STATUS_UPDATED_DIRTY,
 * a dirty one keeps its status. The cache's code with the status unchanged
 * on failure; the handle goes back to the pool either way. */
KIV_NODISCARD KIV_RETCODE dio_write(ITEMHNDL handle);
/* Deletes the item held for writing: its content is freed, its status
 * becomes INSERTED_DELETED (created in this transaction) or DELETED_DIRTY,
 * and item zero's total goes down by one (slots above 0). The handle is
 * given back in every case; when item zero cannot be had (sNOTFOUND,
 * eNOMEMORY) the item is left undeleted and the total as it was. */
KIV_NODISCARD KIV_RETCODE dio_delete(ITEMHNDL handle, KIV_ERR hErr);
/* Ends a hold without a change; NULL is ignored. */
void dio_release(ITEMHNDL handle);

namespace kiv {

/* The one owner of an item hold taken in a scope. The hold is given back
 * (dio_release) when the scope ends, by a return or by an unwind crossing
 * it, unless it went on explicitly first: written (write), deleted
 * (remove), given back early (release) or handed to whatever keeps it
 * beyond the scope (handOff). A getter fills an empty guard through out().
 * Move-only and one pointer wide; every member is inline, so a guarded hold
 * costs what the hand-paired release did. */
class ItemGuard {
  public:
    ItemGuard() noexcept = default;
    explicit ItemGuard(ITEMHNDL handle) noexcept : handle_(handle) {}
    ItemGuard(const ItemGuard &) = delete;
    ItemGuard &operator=(const ItemGuard &) = delete;
    ItemGuard(ItemGuard &&other) noexcept : handle_(other.take()) {}
    ItemGuard &operator=(ItemGuard &&other) noexcept {
        if (this != &other) {
            if (handle_ != nullptr) dio_release(handle_);
            handle_ = other.take();
        }
        return *this;
    }
    ~ItemGuard() {
        if (handle_ != nullptr) dio_release(handle_);
    }

    /* Where a getter writes the new hold: the guard holds nothing yet, so no
     * hold is overwritten unreleased. */
    ITEMHNDL *out() noexcept {
        KIV_ASSERT(handle_ == nullptr);
        return &handle_;
    }
    /* The held handle; asserted held (never after a hand-off). */
    ITEMHNDL get() const noexcept {
        KIV_ASSERT(handle_ != nullptr);
        return handle_;
    }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    /* Gives the hold back now. */
    void release() noexcept {
        KIV_ASSERT(handle_ != nullptr);
        dio_release(take());
    }
    /* The hold leaves the guard, unreleased: the caller takes it on. */
    [[nodiscard]] ITEMHNDL handOff() noexcept {
        KIV_ASSERT(handle_ != nullptr);
        return take();
    }
    /* dio_write and dio_delete, which end the hold whatever they return. */
    [[nodiscard]] KIV_RETCODE write() { return dio_write(handOff()); }
    [[nodiscard]] KIV_RETCODE remove(KIV_ERR hErr) { return dio_delete(handOff(), hErr); }

  private:
    ITEMHNDL take() noexcept {
        ITEMHNDL h = handle_;
        handle_ = nullptr;
        return h;
    }
    ITEMHNDL handle_ = nullptr;
};

} // namespace kiv

/* Whether a status moves to another on an event: the transition table of
 * cached objects (also asserted by the functions above). */
typedef enum DIO_STATUS_EVENT_E {
    DIO_EV_READ_FOUND = 0,
    DIO_EV_READ_MISSING = 1,
    DIO_EV_CREATE = 2,     /* any kind but a row */
    DIO_EV_CREATE_ROW = 3, /* a row */
    DIO_EV_WRITE = 4,
    DIO_EV_DELETE = 5
} DIO_STATUS_EVENT;
/* The status an object of status from has after the event, or
 * KIV_DB_OBJ_STATUS_UNKNOWN when the event cannot happen to it. */
KIV_DB_OBJ_STATUS dio_status_after(KIV_DB_OBJ_STATUS from, DIO_STATUS_EVENT event);

/* ---- item zero -------------------------------------------------------- */

/* Item zero of the drawer with the hold given (PGHOLD_R or PGHOLD_W);
 * sNOTFOUND, unraised and with no handle, when the drawer has none yet: the
 * caller treats the drawer as empty. */
KIV_NODISCARD KIV_RETCODE dio_get_iz(KIV_DRAWER drawerId, KIV_HOLD hold, KIV_ITEM_ZERO **piz, ITEMHNDL *phandle,
                                     KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_getnext(KIV_DRAWER drawerId, KIV_SLOT *next, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_setnext(KIV_DRAWER drawerId, KIV_SLOT next, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_allocNextSlot(KIV_DRAWER drawer, KIV_SLOT *new_slot, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_gettotal(KIV_DRAWER drawerId, KIV_SLOT *total, DB_INSTANCE *dbi, KIV_ERR hErr);
/* total += inc, modulo 2^64: inc (uint64_t)-1 subtracts one. */
KIV_NODISCARD KIV_RETCODE iz_inctotal(KIV_DRAWER drawerId, uint64_t inc, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_getEncType(KIV_DRAWER drawerId, KIV_ENC_TYPE *encType, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_getDbKey(KIV_DRAWER drawerId, uint8_t *cryptKey, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_setDbKey(KIV_DRAWER drawerId, const uint8_t *cryptKey, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_setDbKey(KIV_DRAWER drawerId, const uint8_t *cryptKey, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_getDrawerKey(KIV_DRAWER drawerId, uint8_t *cryptKey, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_getRtreeRoot(KIV_DRAWER drawerId, KIV_SLOT *proot, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_setRtreeRoot(KIV_DRAWER drawerId, KIV_SLOT root, KIV_ERR hErr, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE iz_setAvlRoot(KIV_DRAWER drawerId, KIV_KEY_INDEX index, KIV_SLOT root, KIV_ERR hErr,
                                        DB_INSTANCE *dbi);
/* Resizes avlRoots to numAvls entries, new ones 0; eNOMEMORY leaves it. */
KIV_NODISCARD KIV_RETCODE growAvls(KIV_ITEM_ZERO *iz, KIV_KEY_INDEX numAvls, PSP_MEMTAG tag);

/* ---- clearing and freeing --------------------------------------------- */

/* Discards every cached entry of the drawer and sets subcache_ts to 0; a
 * drawer without record is a success. While an item handle of the drawer is
 * held (its record's holds) nothing is discarded: eINVFCNSEQ, raised
 * "dbiClearDrawerCache", and the handles stay good. */
KIV_NODISCARD KIV_RETCODE dbiClearDrawerCache(DB_INSTANCE *dbi, KIV_DRAWER drawer);
/* Drops every cached item of a drawer (dbiClearDrawerCache), then resets
 * what other floors keep about the drawer's items. di: the schema's record
 * of the drawer. eINVFCNSEQ while an item of the drawer is held. */
KIV_NODISCARD KIV_RETCODE clear_drawer_cache(SCH_DRAWER_INFO_C di, DB_INSTANCE *dbi);
/* clear_drawer_cache of the schema's record of drawer; a drawer the schema
 * lacks has its cached items dropped all the same. */
KIV_NODISCARD KIV_RETCODE dio_clear_drawer(DB_INSTANCE *dbi, KIV_DRAWER drawer);
/* Empties the drawer's cached items as the running mark sees them, keeping
 * what older marks changed for a rollback to the running mark to bring
 * back: an item that no older mark changed leaves the cache (dio_clear_drawer
 * when none did), any other gets a version of the running mark without
 * content (deleted, or INSERTED_DELETED when made in this transaction).
 * subcache_ts becomes 0 and blob positions go as with dio_clear_drawer. The
 * caller holds no item of the drawer. eNOMEMORY (the copy a new version
 * takes) and the cache's codes, the items walked so far emptied: the caller
 * rolls back. */
KIV_NODISCARD KIV_RETCODE dio_empty_drawer_cache(DB_INSTANCE *dbi, KIV_DRAWER drawer);
/* Whether a cached item of the drawer holds a version that a mark older
 * than the running one made (false for a drawer without record). */
bool dio_drawer_changed_under_older_mark(DB_INSTANCE *dbi, KIV_DRAWER drawer);
/* Drops the cached items of the member: first the three system drawers when
 * clearSystemDrawers is true, then every user drawer of the schema; the
 * first failure ends it and is returned (the drawers after it keep theirs). */
KIV_NODISCARD KIV_RETCODE dbiClearCache(DB_INSTANCE *dbi, KIV_BOOL_T clearSystemDrawers);
/* dbiClearCache of every union member in order, stopping at the first
 * failure (eINVFCNSEQ at a drawer with an item held). */
KIV_NODISCARD KIV_RETCODE dio_clear_db(KIV_DB db, KIV_BOOL_T clearSystemDrawers);
/* What a commit that stores a schema change drops from the item cache.
 * Cached rows are laid out by their table's record (row.ti and its
 * layout); a table whose record and layout did not change keeps its
 * cached rows. dio_note_row_layouts notes every table's layout when live
 * DDL starts changing the model (a single database only, and not after
 * the model was loaded anew in the transaction: eNOMEMORY leaves nothing
 * noted); dio_clear_after_schema_change then drops the system drawers,
 * every drawer of a key, reference or large object, and the rows of every
 * table whose layout is not the one noted (all of them when nothing was
 * noted), and forgets the note, as does dio_forget_row_layouts. Codes as
 * dio_clear_db. */
KIV_NODISCARD KIV_RETCODE dio_note_row_layouts(KIV_DB db);
void dio_forget_row_layouts(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dio_clear_after_schema_change(KIV_DB db);
/* Keeps sch, a model a reload inside a transaction replaced, until
 * dio_free_retired_models: the cached rows may point at its tables. Memory
 * short, sch is freed at once. */
void dio_retire_model(KIV_DB db, SCH_INFO sch);
/* Frees the retired models; the caller has dropped every cached row. */
void dio_free_retired_models(KIV_DB db);
/* Frees every member's drawer records and map, item-handle pool and cache. */
void dio_free_db(KIV_DB db);

/* ---- blob positions (blob_reset.cpp) -----------------------------------
 * The handle's blob positions (db->btBlobInfo) record a size computed from
 * the chunks when they were bound to a row; whatever drops or rolls back a
 * blob drawer's items unbinds them, so that the next use reads the size
 * again. They live on this floor because clearing a drawer's cache does it. */
/* Unbinds one position: slot, position, size and hasValue become 0 and
 * the member NULL. */
void blob_unbind(struct BLOB_INFO_S *bi);
/* Unbinds every position of column ci (any member, any cursor). */
void blob_reset(KIV_DB db, SCH_COL_INFO_C ci);
/* Unbinds every position of the handle. */
void blob_reset_all(KIV_DB db);
/* Removes and frees every position (their columns are about to go with the
 * schema); the tree stays, empty. */
void blob_free_all(KIV_DB db);

/* ---- cache callbacks (the member is the context) ---------------------- */

KIV_NODISCARD KIV_RETCODE cache_cstr(void *destination, const void *source, void *ctx);
void cache_dstr(void *object, void *ctx);
/* Frees what obj, held for writing, holds, and moves the cache's placement:
 * a node kept at hand may be this object, and its slot data is gone. */
void cache_drop_content(KIV_DB_OBJ *obj, DB_INSTANCE *dbi);
/* cache_drop_content, then obj is an empty object of no type (a failed
 * fill's content freed). */
void cache_empty_object(KIV_DB_OBJ *obj, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE cache_convert(void *object, void *unused);

/* ---- reading items from the file server ------------------------------- */

/* One entry of a batch read. */
typedef struct _READ_ITEM_INFO {
    KIV_SLOT slot;
    KIV_BOOL_T deleted; /* the file server holds no item there */
    KIV_DB_OBJ *obj;    /* the empty object to fill */
    BVCACHE_ITEM_HANDLE handle;
} READ_ITEM_INFO;

/* Decodes one item of a batch into db_obj (item: the answer of the file
 * server, its format set). */
typedef KIV_RETCODE (*DIO_UNPACK_FCN)(const void *ctx, const KIV_ITEM *item, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                      DB_INSTANCE *dbi);

/* Reads one item's plain bytes into dbi->decode_buffer; *obj_status is
 * CLEAN or NOTFOUND_CLEAN, *item_format the stored format (0, neither
 * format, for an item of no bytes). eNOMEMORY, the file server's code, the
 * unframing's code. */
KIV_NODISCARD KIV_RETCODE dio_read_item(KIV_DRAWER drawerId, KIV_SLOT slot, KIV_DB_OBJ_STATUS *obj_status,
                                        KIV_ITEM_FORMAT *item_format, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Readers of each kind: status, then (with content) the decoded object;
 * the type is set in every case. eSYS_ERROR for an unknown format, also for
 * an item of no bytes (as in a batch read). */
KIV_NODISCARD KIV_RETCODE dio_read_iz(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                      DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_row(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                       DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_index_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                              DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_join_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                             DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_blob_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                             DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_rtree_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                              DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_bucket(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                          DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_chunk(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                         DB_INSTANCE *dbi);

/* The first existing item among count (1 to 63) candidate slots: *pwhich
 * its index, its plain bytes in decode_buffer. sNOTFOUND when none exists. */
KIV_NODISCARD KIV_RETCODE dio_read_first_item(KIV_DRAWER drawerId, const KIV_SLOT *slots, uint32_t count,
                                              uint32_t *pwhich, KIV_ITEM_FORMAT *pformat, DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_first_bucket(SCH_KEY_INFO_C ki, const KIV_SLOT *slots, uint32_t count,
                                                uint32_t *pwhich, KIV_DB_OBJ *db_obj, DB_INSTANCE *dbi);

/* One dbReadItems call for count (at most 63) items of one drawer. Each
 * entry is filled (deleted ones flagged, NOTFOUND_CLEAN); the result is the
 * first failure among the entries, and every buffer is back in the pool. */
KIV_NODISCARD KIV_RETCODE dio_read_items(const void *ctx, KIV_DRAWER drawerId, READ_ITEM_INFO *riInfo, uint32_t count,
                                         DIO_UNPACK_FCN unpack_fcn, KIV_DB_OBJ_TYPE type, KIV_ERR hErr,
                                         DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE dio_read_rows(SCH_TBL_INFO_C ti, READ_ITEM_INFO *riInfo, uint32_t count, KIV_ERR hErr,
                                        DB_INSTANCE *dbi);
KIV_NODISCARD KIV_RETCODE row_unpack(const void *ctx, const KIV_ITEM *item, KIV_DB_OBJ *db_obj, KIV_ERR hErr,
                                     DB_INSTANCE *dbi);
/* dio_read_rows decoding each compact row into a block of spares when they
 * fit the table's row buffer (the row then owns the block), as long as
 * there are any; the others take new blocks. */
KIV_NODISCARD KIV_RETCODE dio_read_rows_into(SCH_TBL_INFO_C ti, READ_ITEM_INFO *riInfo, uint32_t count,
                                             KIV_ROW_SPARES *spares, KIV_ERR hErr, DB_INSTANCE *dbi);
/* Frees the rows of a run's first count objects, those whose state is not
 * KIV_SCAN_SLOT_CACHED (the cache's own), and leaves the objects empty and
 * their states 0. The buffer of a row decoded in the buffer form from the
 * member's tag goes to spares first, when there is room and it has their
 * size (the first one sets it). */
void dio_run_objects_empty(KIV_DB_OBJ *objs, uint8_t *state, uint32_t count, KIV_ROW_SPARES *spares,
                           const DB_INSTANCE *dbi);
/* Gives every spare buffer back to the member's tag. */
void dio_row_spares_free(KIV_ROW_SPARES *spares, const DB_INSTANCE *dbi);

/* What the cache knows of row slot of table ti, without reading the file:
 * sOKAY a live row, eDELETED a slot known to hold none, sNOTFOUND when it
 * does not know (not cached, or the drawer not set up). Nothing stays held;
 * nothing is raised. */
KIV_NODISCARD KIV_RETCODE dio_row_cached(SCH_TBL_INFO_C ti, KIV_SLOT slot, DB_INSTANCE *dbi);
/* Makes sure the row slot and the next |additional| (at most 62) slots in
 * additional's direction are cached, reading the missing ones in one batch.
 * sOKAY when slot holds a live row, eDELETED (unraised) when not; other
 * failures raised "dio_get_items". Nothing stays held. */
KIV_NODISCARD KIV_RETCODE dio_get_multiple_items(SCH_TBL_INFO_C ti, KIV_DRAWER drawerId, KIV_SLOT slot,
                                                 int32_t additional, KIV_ERR hErr, DB_INSTANCE *dbi);

/* ---- rows read past the cache (scan_run.cpp) ---------------------------
 * A forward walk over a table larger than half the member's cache would
 * push every other item out of the cache and take each row's entry only to
 * evict it again: it reads its rows in batches into the member's run
 * (KIV_SCAN_RUN) instead. A run answers only what the cache does not hold:
 * a slot the cache held at the read stays the cache's, and a row the
 * transaction takes for writing enters the cache as its own version, which
 * no eviction removes before the commit. What could make a run's copy older
 * than the file server's (a commit or flush, a rollback, a clear of a
 * drawer, the member's end) drops the run first (dio_scan_run_drop). */

/* Whether a forward walk of table ti, whose drawer hands out next as its
 * next slot, reads through the run: more slots than half the cache holds. */
bool dio_scan_run_suits(SCH_TBL_INFO_C ti, KIV_SLOT next, const DB_INSTANCE *dbi);
/* Reads count slots (1 to KIV_ITEMS_MAX) of ti from first into the run,
 * in one batch, leaving the slots the cache holds to it. The old run's
 * rows are freed first, their buffers kept for the new rows; after a
 * failure (raised "dio_scan_run_read") the run is empty. eNOMEMORY when the
 * run cannot be made. */
KIV_NODISCARD KIV_RETCODE dio_scan_run_read(SCH_TBL_INFO_C ti, KIV_SLOT first, uint32_t count, KIV_ERR hErr,
                                            DB_INSTANCE *dbi);
/* What the run knows of slot of ti: KIV_SCAN_SLOT_LIVE, _DELETED or
 * _CACHED (ask the cache), 0 when the run does not cover it. */
uint32_t dio_scan_run_state(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi);
/* The run's live row of slot of ti when the cache holds no entry of it
 * (which would be newer), else NULL. Good until the run is read again or
 * dropped. */
KIV_ROW *dio_scan_run_row(SCH_TBL_INFO_C ti, KIV_SLOT slot, DB_INSTANCE *dbi);
/* Empties the member's run and its key run (dio_key_run_drop), freeing
 * their rows and the run's kept row buffers; the runs' records stay for the
 * next read. */
void dio_scan_run_drop(DB_INSTANCE *dbi);
/* dio_scan_run_drop of every member of db. */
void dio_scan_runs_drop(KIV_DB db);

/* ---- rows a key walk reads ahead (key_run.cpp) --------------------------
 * A walk of a key whose entries name rows scattered over a table larger
 * than half the cache would read each row on its own, one call to the file
 * server and one cache entry (evicting another) a row. It reads the rows of
 * its next entries instead in batches, sorted by slot so that rows stored
 * together are read together, into the member's key run (KIV_KEY_RUN). The
 * key run answers as the scan run does: only for slots the cache does not
 * hold, and it is dropped wherever the scan run is (dio_scan_run_drop
 * empties both). */

/* Reads the rows of count (1 to KIV_KEY_RUN_MAX) slots of ti into the key
 * run for the walk owner (a token of the caller's), dropping the old run
 * first; slots may repeat and come in any order. The slots the cache holds
 * are left to it. A read ahead is a hint: nothing is raised, and after a
 * failure (eNOMEMORY, the file server's or the decoding's code) the run is
 * empty. */
KIV_NODISCARD KIV_RETCODE dio_key_run_read(SCH_TBL_INFO_C ti, const KIV_SLOT *slots, uint32_t count, const void *owner,
                                           DB_INSTANCE *dbi);
/* The walk whose rows the key run holds; NULL when it is empty. */
const void *dio_key_run_owner(const DB_INSTANCE *dbi);
/* Whether the key run read slot of ti (of any state). */
bool dio_key_run_covers(SCH_TBL_INFO_C ti, KIV_SLOT slot, const DB_INSTANCE *dbi);
/* The key run's live row of slot of ti when the cache holds no entry of it
 * (which would be newer), else NULL. Good until the run is read again or
 * dropped. */
KIV_ROW *dio_key_run_row(SCH_TBL_INFO_C ti, KIV_SLOT slot, DB_INSTANCE *dbi);
/* Empties the member's key run, freeing its rows and its kept row
 * buffers; the record stays. */
void dio_key_run_drop(DB_INSTANCE *dbi);

/* The first slot from start_slot to end_slot holding a live item as this
 * transaction sees it (its own inserts found, its own deletes skipped).
 * sNOTFOUND when none; other codes of the cache or file server unraised. */
KIV_NODISCARD KIV_RETCODE dio_get_next_non_deleted_item(KIV_DRAWER drawerId, KIV_SLOT start_slot, KIV_SLOT end_slot,
                                                        KIV_SLOT *found_slot, DB_INSTANCE *dbi);

/* ---- precommit, item commit and flush --------------------------------------
 * A transaction changes items only in the members' caches. The precommit
 * encodes, frames and (outside item zero) enciphers every changed item into
 * the member's three write lists, in the cache's commit order (drawer type
 * from the largest, then drawer, then ascending slot), so each drawer's
 * items are contiguous in every list and the drawer update list names each
 * changed drawer once in the same order, as dbWriteItems requires; then it
 * sends them uncommitted. The flush commits them on every member.
 *
 * Caller: the owner of the handle, holding no item; the write lists are
 * empty between precommits. After any precommit, failed or not, the lists
 * are empty again and every item buffer is back in the handle's buffer
 * pool. A committed object's status becomes CLEAN (NOTFOUND_CLEAN when
 * deleted).
 *
 * Failures give the transaction's writes up where nothing else would: a
 * failed precommit is not precommitted, and a failed commit clears
 * tr_precommitted, so a rollback sends no abort for them. So a failed
 * precommit sends DB_OP_ABORT to every member it reached and drops from
 * their caches the drawers it walked (the walk had settled their items as
 * stored); a commit failing on one member does the same for that member and
 * the ones after it (their whole cache). The caller then rolls the
 * transaction back. */

/* The cache's commit callback: group is the drawer's KIV_DRAWER_INFO, id the
 * slot, object the KIV_DB_OBJ, ctx the DB_INSTANCE. sOKAY without writing
 * for an object that is not dirty; eNOMEMORY when no buffer or list room can
 * be had; eSYS_ERROR for an object of no known kind; an encoder's or the
 * framer's code. On failure nothing is appended and the object's status is
 * unchanged. */
KIV_NODISCARD KIV_RETCODE cache_commit(void *group, uint64_t id, void *object, void *ctx);

/* The cache's full callback: with changed entries and no transaction active
 * on the handle it flushes (dio_flush); otherwise it does nothing. */
KIV_NODISCARD KIV_RETCODE cache_full(uint32_t num_modified, void *ctx);

/* Writes every member's changes to its file server, uncommitted, member by
 * member, stopping at the first failure, which is raised on the handle's
 * error handle as "dio_precommit" after the writes are given up (above). A member whose user drawers were all
 * re-initialised (initialized) first has them dropped on the server and a
 * new pack file started; its vacuum flag is then set for the flush. A
 * member without changes releases the newest transaction's cache mark. */
KIV_NODISCARD KIV_RETCODE dio_precommit(KIV_DB db);

/* Precommits unless the transaction already was (always with a simple file
 * server), then commits every member (a failure, given up as above, is
 * raised as "dio_commit" and ends the loop). When every member committed and one had its vacuum flag set,
 * the system drawers are vacuumed and the ID index is flushed. Clears
 * tr_precommitted in every case; the first failure, else sOKAY. */
KIV_NODISCARD KIV_RETCODE dio_flush(KIV_DB db);

/* Server requests of every union member, in member order, stopping at the
 * first failure (raised on the handle's error handle with the info given in
 * brackets). dio_vacuum_members sends the vacuum option text request
 * ("dbiVacuum"); dio_flush_id_index flushes the ID index ("dbiFlushIdIndex").
 * dio_system_drawers writes the numbers of the schema's system drawers,
 * comma-separated, into buf (at least 32 bytes): the drawers a vacuum of the
 * schema names. */
KIV_NODISCARD KIV_RETCODE dio_vacuum_members(KIV_DB db, const char *request);
KIV_NODISCARD KIV_RETCODE dio_flush_id_index(KIV_DB db);
void dio_system_drawers(KIV_DB db, char *buf, size_t size);

/* A transaction mark in every member's cache. dio_set_mark stops at the
 * first failure; dio_cleanup_mark merges the mark's versions into the
 * enclosing mark in every member; dio_rollback restores every member's
 * cache to before the mark, stopping at the first failure. The codes are
 * the cache's. */
KIV_NODISCARD KIV_RETCODE dio_set_mark(KIV_DB db, KIV_TRANS mark);
KIV_NODISCARD KIV_RETCODE dio_cleanup_mark(KIV_DB db, KIV_TRANS mark);
KIV_NODISCARD KIV_RETCODE dio_rollback(KIV_DB db, KIV_TRANS mark);

/* Reads the latest committed version of one stored item and appends it,
 * re-enciphered (deciphered with enc_in, enciphered with enc_out, item zero
 * left as it is), to itemList. A deleted or missing item appends nothing
 * and gives sOKAY. The appended buffer is the pool's; the caller returns it
 * when the list has been sent. eNOMEMORY, or the file server's code. */
KIV_NODISCARD KIV_RETCODE dio_encrypt_item(DB_INSTANCE *dbi, KIV_DRAWER_INFO *drawerInfo, KIV_SLOT slot,
                                           KIV_ITEM_LIST *itemList);

/* Appends a copy of item (growing by 100 entries), or an entry for drawerId
 * with zero counts (growing by 10) whose address goes to *ppDrawerUpdate.
 * The arrays live on the list's tag. eNOMEMORY leaves the list unchanged. */
KIV_NODISCARD KIV_RETCODE dio_add_item_to_list(const KIV_ITEM *item, KIV_ITEM_LIST *list);
KIV_NODISCARD KIV_RETCODE dio_add_drawer_to_list(KIV_DRAWER drawerId, KIV_DRAWER_UPDATE_LIST *list,
                                                 KIV_DRAWER_UPDATES **ppDrawerUpdate);

/* ---- drawer set-up and dropping ------------------------------------------
 * A drawer comes into being when its item zero (and for the index kinds an
 * empty root) is written in an update transaction and committed. */

/* Writes the initial items of drawer's kind in the running update (the
 * drawer's cached items are dropped first: eINVFCNSEQ, before anything
 * changes, while one of them is held).
 * With dest the drawer gets a new random key whose material item zero
 * keeps; without, item zero keeps none. The new key (or none) is the
 * drawer's writing key (enc_out) until the transaction ends: its reading
 * key (enc_in) stays the one its stored items have, and becomes the new one
 * at the commit (dio_settle_drawer_keys). eSYS_ERROR ("unknown drawer
 * type") before anything changes; the item floor's codes and the key
 * object's; the caller rolls the transaction back after a failure. */
KIV_NODISCARD KIV_RETCODE initialize_drawer(SCH_DRAWER_INFO_C drawer, KIV_ENCRYPT_C dest, PSP_RAND prand,
                                            DB_INSTANCE *dbi);
/* initialize_drawer with the object the member keeps new drawers' keys
 * under (dbiNewDrawerObject). */
KIV_NODISCARD KIV_RETCODE dbiInitializeDrawer(DB_INSTANCE *dbi, SCH_DRAWER_INFO_C drawer);
/* Forgets the drawer in the member and drops it on the file server;
 * eINVFCNSEQ (raised, nothing dropped) while an item of it is held. */
KIV_NODISCARD KIV_RETCODE dbiDropDrawer(DB_INSTANCE *dbi, KIV_DRAWER drawerID);
/* After live DDL was rolled back and the member's model loaded back: the
 * record of every user drawer the model does not have, or has with another
 * type, goes with its cached items and keys (a drawer the rolled-back DDL
 * made; a later drawer of the same number must not find its record). A
 * record with an item held stays. The first failure is raised and
 * returned. */
KIV_NODISCARD KIV_RETCODE dio_forget_drawers_outside_model(DB_INSTANCE *dbi);
/* Frees the decoded contents of a cache object. */
void dbobj_dstr(KIV_DB_OBJ *obj);
/* At the end of a transaction, each drawer of the member whose writing key
 * differs from its reading key gets one key again: after a commit
 * (committed) the writing key, with which the new items were stored; after
 * a rollback the reading key, which the stored items still have. The key
 * object given up is freed. */
void dio_settle_drawer_keys(DB_INSTANCE *dbi, KIV_BOOL_T committed);
/* After a nested mark was rolled back: a drawer whose new item zero went
 * with the mark writes with its reading key again; a drawer whose item zero
 * is now an older set-up's writes with the key that item zero names again
 * (made anew from its material); and when no user drawer of the member
 * keeps a new item zero, the member's re-initialisation went too
 * (initialized is cleared), so that the commit drops nothing. Every drawer
 * is seen to; the first failure of a key object (eINVENCRYPT when the
 * database object no longer accepts item zero's check value, the object's
 * own code) is returned, that drawer's keys left as they were. */
KIV_NODISCARD KIV_RETCODE dio_forget_undone_setup(DB_INSTANCE *dbi);

/* ---- encryption of stored items -------------------------------------------
 * Every item but item zero is enciphered with its drawer's key; item zero
 * keeps that key enciphered with the database object, and the object's
 * check value. A drawer reads with enc_in and writes with enc_out (one
 * object outside a re-encryption); enc_db is the object that unwrapped its
 * key. A handle's registrations (DB_ENC_OBJ_S, stored/encrypt_head.h) live
 * in its tag and on its encList, newest first; the object keeps a pointer
 * to each and calls encRemoveFromDb for it when it is freed. */

/* Hands enc to the file server (tfsSetupEncryption, once per server) and
 * registers it with the handle (at the head of encList, and on the object
 * through addObjFcn). NULL: dbRemoveAllEnc. eINVARG for an object without
 * addObjFcn or removeObjFcn; the server's code; eNOMEMORY. A failure
 * registers nothing. */
KIV_NODISCARD KIV_RETCODE dbSetEncryptionContext(KIV_DB db, KIV_ENCRYPT enc);
/* Takes every registration off encList and off its object, and frees it. */
void dbRemoveAllEnc(KIV_DB db);
/* Called by an object being freed (db is the handle): forgets one
 * registration of enc, and enc as the database object of any drawer (the
 * drawers keep their own key objects). */
void encRemoveFromDb(KIV_ENCRYPT enc, void *db);
/* The handle's database object: its last registration, else the file-server
 * handle's first object, else NULL. */
KIV_ENCRYPT_C dbGetEncryptObject(KIV_DB_C db);
/* The object a drawer of the member set up now keeps its key under (NULL:
 * none): the object under which the database's system drawers are, read
 * from the system-files drawer (none when that is stored plain); for that
 * drawer itself, or before it is stored, the object the member was opened
 * with on its file server (none when opened without encryption). So a
 * plain database stays plain whatever objects the handle holds, and an
 * encrypted one gets no drawer under another object. eINVENCRYPT raised
 * "dbiNewDrawerObject" when the database is encrypted but the object that
 * unlocked it was freed; dbiDrawerEncInit's codes; the item floor's. */
KIV_NODISCARD KIV_RETCODE dbiNewDrawerObject(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ENCRYPT_C *out);
/* Makes the handle's random source, which drawer keys are drawn from, when it
 * has none (the handle is used by one thread at a time: no mutex).
 * eNOMEMORY raised with fn. */
KIV_NODISCARD KIV_RETCODE dbNeedRand(KIV_DB db, const char *fn);
/* The member's copy of enc's type and digest (NULL: none), handed back at
 * close. eINVARG for a digest size above 32; eNOMEMORY leaves the copy. */
KIV_NODISCARD KIV_RETCODE dbiSaveEncDigest(DB_INSTANCE *dbi, KIV_ENCRYPT_C enc);
KIV_NODISCARD KIV_RETCODE drawerSetEncOut(KIV_DRAWER_INFO *drawerInfo, KIV_ENCRYPT_C dest, uint8_t *drawerKey,
                                          PSP_RAND prand);
KIV_NODISCARD KIV_RETCODE drawerSetEncItemZero(KIV_DRAWER_INFO *drawerInfo, const uint8_t *drawerKey,
                                               KIV_ENCRYPT_C dest, DB_INSTANCE *dbi);
/* Gives the drawer (encrypted with encType) its key objects: the first
 * object of the handle's list, then of the file server's, that accepts item
 * zero's check value unwraps the key and makes the drawer's key object.
 * sOKAY at once when the drawer has both. eINVENCRYPT raised
 * "dbiDrawerEncInit" when the drawer has no record or item zero, or no
 * object accepts it; a list whose accepting objects all failed to make the
 * key object returns the last such failure; the item floor's codes. */
KIV_NODISCARD KIV_RETCODE dbiDrawerEncInit(DB_INSTANCE *dbi, KIV_DRAWER drawer, KIV_ENC_TYPE encType);
/* Before a member's catalog is read: hands the database object (if any) to
 * the member's file server (its code raised "tx_tfsEncryptionInitialize")
 * and gives each encrypted system drawer its key objects. */
KIV_NODISCARD KIV_RETCODE dbiEncInitSystemDrawers(DB_INSTANCE *dbi);
/* At the end of an open: every encrypted user drawer of every member gets
 * its key objects. sNOTFOUND (a drawer without item zero) and the first
 * failure are returned as they come. */
KIV_NODISCARD KIV_RETCODE dbEncInit(KIV_DB db);
/* Frees the key objects of every drawer record of every member; enc_in,
 * enc_out and enc_db become NULL. */
void enc_close(KIV_DB db);
/* Frees a drawer's key object through its own delete slot; NULL is
 * ignored. */
void dio_deleteKeyObject(KIV_ENCRYPT enc);

/* Calls fn(KIV_DRAWER_INFO *) for every drawer record of the member (none
 * while it has no drawer map). fn must not add or remove records. */
template <class Fn>
void dio_forEachDrawerInfo(DB_INSTANCE *dbi, Fn fn) {
    if (dbi->mapDrawers == nullptr) return;
    B_MAP_KEY key = 0;
    B_MAP_VALUE value = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(dbi->mapDrawers, &key, &value); rc == sOKAY;
         rc = b_uintmapNext(dbi->mapDrawers, &key, &value)) {
        auto *di = reinterpret_cast<KIV_DRAWER_INFO *>(static_cast<uintptr_t>(value));
        KIV_ASSERT(di != nullptr && di->head.drawerId == key);
        fn(di);
    }
}

/* Gives each item's buffer back to the handle's pool and frees the array;
 * num and size become 0. */
void freeItemList(DB_INSTANCE *dbi, KIV_ITEM_LIST *list);

#endif /* KIV_CORE_ITEM_H */
