/*
 * dbo_write.h - a transaction's writes on a database object, its commit
 * and abort, and the object's other operations (a new pack file, an
 * ID-index flush, a rebuild), with the reads of the first item among
 * candidates and of the first live slot of a range.
 *
 * On disk a user's changes are buffered in its connection instance
 * (arrChanges with their blocks in buffChangedData, counted per drawer in
 * drawerUpdateList) and written as one partial-transaction mark at the end
 * of every write call and whenever the buffer reaches the database's
 * pack_write_chunk_size; they then move into btChanges, ordered by drawer and
 * slot, where a later change of the same slot is combined with the one held
 * or refused (eDUPLICATE). The commit hands btChanges to the pack layer and
 * stamps every drawer it changed with the transaction id.
 *
 * In memory a change is the pending bytes (or pending delete) of the slot's
 * entry, listed in the writer's llChanges until commit or abort. Only the
 * writer sees them: every other reader gets the committed bytes, copied into
 * its own buffer.
 *
 * Every function here takes the object's semaphore itself unless it says
 * otherwise. Usable from C.
 */
#ifndef KIV_TFS_DBO_WRITE_H
#define KIV_TFS_DBO_WRITE_H

#include "tfs/embed/dbo/dbo.h"

KIV_EXTERN_C_BEGIN

/* The in-memory end of a transaction. */
#define DBO_OP_COMMIT 1
#define DBO_OP_ABORT 2

/* Actions whose change carries new bytes (update, insert, insert-update,
 * update-update, delete-insert, vacuum move). */
#define DBO_ACTIONS_WITH_DATA 0x2B3u
/* Actions whose commit stamps the drawer: all but insert-delete and vacuum
 * move. */
#define DBO_ACTIONS_STAMPING 0x1F7u

typedef KIV_RETCODE (*DBO_ALLOCATE_CHANGE_FCN)(KIV_CHANGE_DISK **pchange, void *ctx);
typedef void (*DBO_FREE_CHANGE_FCN)(KIV_CHANGE_DISK *change, void *ctx);
typedef KIV_RETCODE (*DBO_ALLOCATE_ENTRY_FCN)(ID_INDEX_DRAWER_ENTRY_MEM **pentry, void *ctx);
typedef void (*DBO_FREE_ENTRY_FCN)(ID_INDEX_DRAWER_ENTRY_MEM *entry, void *ctx);

/* What add_change_fcn works on: the tree of changes and the pool they come
 * from and go back to. */
typedef struct DBO_CHANGE_CTX_S {
    B_BT btChanges;
    DBO_ALLOCATE_CHANGE_FCN allocate;
    DBO_FREE_CHANGE_FCN release;
    void *ctx;
} DBO_CHANGE_CTX;

/* ---- changes on disk ------------------------------------------------------ */

/* Moves change (context: DBO_CHANGE_CTX) into the tree. A slot not held is
 * added. A delete range swallows every change it covers (given back; a
 * covered range widens it). A single change meeting a delete range takes its
 * slot out of the range (shortened at either end, removed at length 1, cut
 * in two in the middle) when it carries data, else eDUPLICATE. A combined
 * action replaces the single change it meets (given back); any other second
 * change of a slot is eDUPLICATE. On failure change is not in the tree and
 * still the caller's. */
KIV_NODISCARD KIV_RETCODE add_change_fcn(KIV_CHANGE_DISK *change, void *context);
/* Takes every change out of the tree and gives it to release. */
void free_changes(B_BT btChanges, DBO_FREE_CHANGE_FCN release, void *ctx);

/* Starts a drawer update entry (counts 0) for drawerId, the list growing by
 * ten entries at a time; it becomes currDrawerUpdate. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE dboi_add_drawer_to_list(DBOI_DISK *dboi_d, KIV_DRAWER drawerId);
/* Drops the buffered changes (each given to release, when given), their
 * bytes and the drawer update list. */
void dboi_clear_change_buffer(DBOI_DISK *dboi_d, DBO_FREE_CHANGE_FCN release, void *ctx);
/* Writes the buffered changes as one partial-transaction mark with the
 * user's writer and the user's durability (dboi_d->durability), and moves them into
 * btChanges. Every change the tree refuses goes back to the pool and the
 * first failure is returned (the mark stays written; the transaction can
 * then only be aborted). The buffer is empty afterwards unless the mark
 * could not be written. The caller holds the object's semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_flush_change_buffer(DBO *dbo, DBOI_DISK *dboi_d, DBO_ALLOCATE_CHANGE_FCN allocate,
                                                  DBO_FREE_CHANGE_FCN release, void *ctx);
/* How the save of an in-memory database turns an item's bytes in memory
 * into the bytes its disk twin stores: compact gets the change (drawer and
 * slot set) and the in-memory bytes, and gives the bytes to write, which
 * stay valid until its next call. Its failure fails the change. */
typedef struct DBO_SAVE_ENCODER_S {
    KIV_RETCODE(*compact)
    (void *ctx, const uint8_t *buffer, uint32_t buffer_len, const KIV_CHANGE_DISK *change, const uint8_t **data,
     uint32_t *data_len);
    void *ctx;
} DBO_SAVE_ENCODER;

/* Makes change an insert or update (action) of slot with buffer_len bytes
 * (or, with a save encoder, the bytes it makes of them), appended to the
 * buffer as whole 16-byte blocks, and counts it in the current drawer
 * update; a full buffer is written. eTFS_IDINDEXLENGTH for an item of more
 * than 65,506 blocks. The caller holds the object's semaphore. change is the
 * buffer's from the call: on failure it is in the buffer or the tree, or
 * given back to release. */
KIV_NODISCARD KIV_RETCODE dbo_insert_or_update_change_disk(DBO *dbo, DBOI_DISK *dboi_d,
                                                           DBO_ALLOCATE_CHANGE_FCN allocate,
                                                           DBO_FREE_CHANGE_FCN release, void *ctx,
                                                           KIV_CHANGE_ACTION action, KIV_DRAWER drawerId, KIV_SLOT slot,
                                                           const uint8_t *buffer, uint32_t buffer_len,
                                                           const DBO_SAVE_ENCODER *save_ctx, KIV_CHANGE_DISK *change);
/* Makes change a delete of slot, buffered and counted likewise. */
KIV_NODISCARD KIV_RETCODE dbo_delete_change_disk(DBO *dbo, DBOI_DISK *dboi_d, DBO_ALLOCATE_CHANGE_FCN allocate,
                                                 DBO_FREE_CHANGE_FCN release, void *ctx, KIV_DRAWER drawerId,
                                                 KIV_SLOT slot, KIV_CHANGE_DISK *change);
/* Buffers the items of one drawer (drawer: its record, NULL when the index
 * has none) with action insert or update; items not in state KIV_ITEM_EXIST
 * are skipped. Inserts into a drawer dropped in this transaction become
 * updates of the slots the index still holds. The caller holds the object's
 * semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_insert_or_update_items_disk(DBO *dbo, DBOI_DISK *dboi_d, DBO_ALLOCATE_CHANGE_FCN allocate,
                                                          DBO_FREE_CHANGE_FCN release, void *ctx,
                                                          ID_INDEX_DRAWER_INFO *drawer, KIV_DRAWER drawerId,
                                                          KIV_CHANGE_ACTION action, uint32_t numItems,
                                                          const KIV_ITEM *items);

/* ---- transactions --------------------------------------------------------- */

/* What a write call may not write, checked before anything is written
 * (the arrays laid out as for dbo_write_items, the caller having checked
 * that they hold what the counts say): eINVARG for a drawer update of
 * drawer 0 or 1, the ID index's own; eINVALID for an inserted or updated
 * item zero of a drawer the open reads (dbo_open_reads_item_zero) whose
 * bytes do not decode as one; eNOMEMORY. Deletes are not checked: the open
 * skips a missing item zero. */
KIV_NODISCARD KIV_RETCODE dbo_check_write_items(uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                                                const KIV_ITEM *itemsInserted, const KIV_ITEM *itemsUpdated);

/* One write call of the user dboi: drawer update k takes the next
 * num_inserts, num_updates and num_deletes items of the three arrays.
 * num_drawers 0 writes (on disk) only what is buffered. A call that
 * dbo_check_write_items refuses writes nothing and leaves the transaction as
 * it was. In memory every item written gets the call's transaction id as its
 * version. Any other failure drops the changes of the call not yet written;
 * the transaction stays open for abort. */
KIV_NODISCARD KIV_RETCODE dbo_write_items(DBO *dbo, DBOI *dboi, uint32_t num_drawers,
                                          const KIV_DRAWER_UPDATES *drawerUpdates, KIV_ITEM *itemsInserted,
                                          KIV_ITEM *itemsUpdated, KIV_ITEM *itemsDeleted);
/* Commits the user's transaction: on disk the commit mark (none without
 * changes; synced as the user's durability asks) and each changed drawer's stamp in the database record's
 * bmDrawerTimestamps; in memory the listed entries, then the index the
 * transaction prepared by dropping every drawer (dbo_initialize_mem). The dropped flags of the
 * drawers are cleared. A failed commit on disk leaves the changes for an
 * abort; so does a transaction whose partial mark holds a change the change
 * tree refused (the refusal's code again, nothing written). */
KIV_NODISCARD KIV_RETCODE dbo_commit(DBO *dbo, DBOI *dboi);
/* Aborts the user's transaction. */
KIV_NODISCARD KIV_RETCODE dbo_abort(DBO *dbo, DBOI *dboi);

/* On disk: the next mark of pack_mark starts a new pack file unless the
 * current one is empty. durability is the asking user's. */
KIV_NODISCARD KIV_RETCODE dbo_request_next_pack_disk(DBO *dbo, PACK_MARK *pack_mark, KIV_TRANS_DURABILITY durability);
/* On disk: an ID-index flush mark when the index has changes not flushed. */
KIV_NODISCARD KIV_RETCODE dbo_flush_idindex_disk(DBO *dbo, PACK_MARK *pack_mark, KIV_TRANS_DURABILITY durability);
/* On disk: the ID index rebuilt from the pack files. eSNAPSHOTACTIVE,
 * nothing done, while a snapshot of the object runs: the entries saved in
 * the index for it are what it reads, and a rebuild cannot make them
 * again. After a failure (its rebuild mark may be written, the index
 * incomplete) every read, write call, commit, flush and new-pack request on
 * the object answers eRECOVERYFAILED until a rebuild succeeds, or the
 * object is closed and opened again (recovery then finishes the rebuild);
 * abort still works. */
KIV_NODISCARD KIV_RETCODE dbo_rebuild_idindex_disk(DBO *dbo, PACK_MARK *pack_mark, KIV_TRANS_DURABILITY durability);
/* On disk: ends the writer's running transaction without a commit and gives
 * every change of btChanges to release. The partial marks stay; no commit
 * refers to them. */
KIV_NODISCARD KIV_RETCODE dbo_abort_disk(DBO *dbo, PACK_MARK *pack_mark, B_BT btChanges, DBO_FREE_CHANGE_FCN release,
                                         void *ctx);
/* Clears the dropped flag of every drawer. */
KIV_NODISCARD KIV_RETCODE reset_drawers(DBO *dbo);

/* ---- in memory ------------------------------------------------------------ */

/* Writes item into entry as a pending change of transaction txid of the
 * user (pending bytes copied, or a pending delete for an item in state
 * KIV_ITEM_DELETED) and lists the entry once in the user's llChanges. A
 * running snapshot over the drawer gets the entry's committed state saved
 * first. eDUPLICATE for an entry another transaction has a pending change
 * of; eNOMEMORY. The caller holds the object's semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_write_item_mem(DBO *dbo, const KIV_ITEM *item, TXID txid,
                                             ID_INDEX_DRAWER_ENTRY_MEM *entry, DBOI_MEM *dboi_m);
/* Writes one drawer update's items: inserts make the slot's entry when it
 * has none (through allocate), updates and deletes need it (sNOTFOUND). The
 * caller holds the object's semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_write_drawer_updates_mem(DBO *dbo, ID_INDEX_DRAWER_INFO *drawer, TXID txid,
                                                       const KIV_DRAWER_UPDATES *update, KIV_ITEM *inserted,
                                                       KIV_ITEM *updated, KIV_ITEM *deleted, DBOI_MEM *dboi_m,
                                                       DBO_ALLOCATE_ENTRY_FCN allocate, void *ctx);
/* Commits (DBO_OP_COMMIT) or aborts (DBO_OP_ABORT) every entry the user
 * listed; entries left without any item are taken out of their drawer and
 * given to release. A commit stamps each changed drawer. */
KIV_NODISCARD KIV_RETCODE dbo_commit_or_abort_mem(DBO *dbo, DBOI_MEM *dboi_m, int op, DBO_FREE_ENTRY_FCN release,
                                                  void *ctx);
/* Batch read in memory as reader sees it: its own pending changes, and the
 * committed state of every other slot (reader NULL: committed only). Bytes
 * are copied into the items' buffers. */
KIV_NODISCARD KIV_RETCODE dbo_read_items_mem(DBO *dbo, DBOI_MEM *reader, KIV_ITEMS *items);

/* ---- dropping drawers ----------------------------------------------------- */

/* On disk: empties the drawers within the user's transaction, committed or
 * aborted with it. For each drawer, in order, one delete range per page the
 * ID index holds for it (that page's whole run of slots) and one per page
 * of changes with data that the transaction has written for it outside
 * those pages; then the drawer is marked dropped, so that later inserts of
 * the transaction over slots the index still holds become updates. A
 * drawer neither the index nor the transaction knows is passed over. The
 * ranges are buffered like deletes (a full buffer is written as a partial
 * mark) and written as one partial mark at the end. A failure drops what
 * is still buffered and leaves the transaction open for abort. Takes the
 * object's semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_drop_drawers_disk(DBO *dbo, DBOI_DISK *dboi_d, uint32_t numDrawers,
                                                const KIV_DRAWER *drawers, DBO_ALLOCATE_CHANGE_FCN allocate,
                                                DBO_FREE_CHANGE_FCN release, void *ctx);
/* In memory: prepares idindex_new for the transaction of dboi_m, a fresh
 * index of the whole database holding the system-files table's drawers 2, 3
 * and 4 as that transaction sees them (copies of the committed items, a
 * deleted entry staying deleted, and the transaction's own pending changes
 * of them, which move to the copies) and the last transaction id. From then
 * on that transaction writes to and reads from it; its commit installs it
 * in place of idindex (every drawer the old index held gets a new stamp),
 * its abort drops it. A second call of the same transaction prepares it
 * afresh from the prepared one: its writes since the first call are gone
 * but for those of the system-files table. eDUPLICATE while another
 * transaction's prepared index is pending or another transaction has a
 * change in idindex (freed with it, its change would dangle); the commit
 * answers the same, nothing changed, while one has, or while a snapshot
 * runs on idindex (it would read the new index as its past). eNOMEMORY, nothing
 * changed. Takes the object's semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_initialize_mem(DBO *dbo, DBOI_MEM *dboi_m);
/* In memory: a pending delete, in the transaction of dboi (whose instance
 * also gives the entries), of every item of the drawer in the index the
 * transaction writes to; the commit deletes them, an abort keeps them all.
 * Inserts of the same transaction afterwards replace the pending deletes
 * of their slots. A drawer the index does not know holds nothing: sOKAY.
 * eINVARG for drawers 0 and 1, as on disk; eDUPLICATE for an item another transaction has a pending change of (the
 * deletes made so far stay pending for abort); eNOMEMORY. Takes the
 * object's semaphore. */
KIV_NODISCARD KIV_RETCODE dbo_drop_drawer_mem(DBO *dbo, DBOI *dboi, KIV_DRAWER drawerId);

/* ---- snapshots ------------------------------------------------------------ */

/* A drawer's stamp, which a reader compares with the stamp of the items it
 * cached: the id of the last commit that changed the drawer since the
 * record was opened, else the record's stampFloor (the last id at the
 * open, at least 1). Stamps of a drawer only grow while the record stays
 * open. The map's codes. */
KIV_NODISCARD KIV_RETCODE dbo_drawer_stamp(DB_REC *db, KIV_DRAWER drawer, uint64_t *stamp);

/* Starts the snapshot of a user's handle over the drawers and gives its id,
 * under the object's semaphore: the ID index's last transaction id, shared
 * with every snapshot started since the last commit. A handle whose
 * snapshot runs gets its id again, nothing refreshed. On a database without
 * any commit yet the transaction counter first moves from 0 to 1, so that
 * the id is never 0 (which callers read as no snapshot, and reads as the
 * latest state) and every later commit lies above it. On disk the snapshot
 * holds the lowest pack in use. Each drawer's timestamp is filled as
 * dbo_drawer_stamp gives it. A failure
 * leaves no snapshot behind. eTFS_INVDBID for a handle without object;
 * eNOMEMORY, the ID index's codes. */
KIV_NODISCARD KIV_RETCODE dbo_snapshot_start(USER_DB_XSEC *udb, uint32_t numDrawers, KIV_DRAWER_TIMESTAMP *drawers,
                                             TXID *txid);
/* Ends the handle's snapshot txid: 0 does nothing; another id than the
 * handle's running one is eNOTFOUND, nothing changed. On disk its pack hold
 * goes, and when that was the last hold of the lowest held pack the pack
 * files nothing needs any more are deleted with the user's writer (not
 * while the index may be incomplete). Once the ID index has ended it the
 * snapshot is over, ROTtxid 0, also when the deletion fails (its code is
 * returned; a later deletion pass takes the files). The close of a handle
 * calls this after the handle has left the registry. */
KIV_NODISCARD KIV_RETCODE dbo_snapshot_end(USER_DB_XSEC *udb, TXID txid);

/* ---- first item, first live slot ------------------------------------------ */

/* The first candidate slot holding a committed item at the request's
 * version: which set and, with a buffer, its bytes copied into it (on disk
 * its whole blocks). sNOTFOUND, which unchanged, when none does. */
KIV_NODISCARD KIV_RETCODE dbo_read_first_item(DBO *dbo, KIV_FIRST_ITEM *firstItem);
/* The first slot holding a committed item from firstSlot towards lastSlot;
 * a backward search (lastSlot below firstSlot) stops above lastSlot.
 * sNOTFOUND when there is none, eNOTIMPLEMENTED for an entry with its top
 * bit set. */
KIV_NODISCARD KIV_RETCODE dbo_get_first_undeleted_item_slot(DBO *dbo, KIV_FIRST_UNDELETED_ITEM_SLOT *item);

KIV_EXTERN_C_END

#endif /* KIV_TFS_DBO_WRITE_H */
