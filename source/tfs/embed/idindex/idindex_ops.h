/*
 * idindex_ops.h - the ID index as the rest of the file server uses it: the
 * object and its two kinds (on disk, in memory), drawers, the page map of
 * each drawer, item entries, per-pack usage, snapshots, and flushing.
 *
 * On disk, a drawer's slots live in pages named by a sequence (slot div
 * 8,191); each drawer keeps a map from sequence to page id, and the
 * directory pages record the same on disk. A page that does not exist reads
 * as a run of deleted slots. In memory, each drawer maps slots straight to
 * the items' bytes.
 *
 * Snapshots. A snapshot started at txid t must read each slot as it was at
 * t. Before an entry changes, its old value is saved once per slot for the
 * newest snapshot that covers the drawer (key: slot, that snapshot's txid).
 * A reader at t takes the saved entry of the slot with the smallest version
 * not below t (it holds the value current from the last change before t to
 * the first change after it), else the live entry. A snapshot is freed, with
 * its saved entries, once it has ended and every older one has too: newer
 * saved entries serve older readers.
 *
 * Pack usage. Every pack with live blocks or a final size has a record:
 * size (blocks, 0 while the pack is being written), live blocks and where a
 * vacuum of it goes on. Usage and resume position are also stored in the
 * usage pages (drawer 1), so that they survive a restart. Snapshots hold the
 * lowest pack in use, so that no pack file they may read is deleted.
 *
 * Locking: every call is serialised by the database object's semaphore,
 * which the callers hold (the index's guard, see idindex.h); the index takes
 * no mutex of its own. The last txid is read and written atomically, so
 * that idindex_get_last_txid may also be called without the semaphore.
 *
 * Usable from C.
 */
#ifndef KIV_TFS_IDINDEX_OPS_H
#define KIV_TFS_IDINDEX_OPS_H

#include "tfs/embed/idindex/idindex.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

#define IDINDEX_NO_PAGE 0xFFFFFFFFFFFFFFFFull /* a page requested, not created yet */
#define IDINDEX_NO_PACK 0xFFFFFFFFu
#define IDINDEX_KEEP_U32 0xFFFFFFFFu /* keep this usage field */
#define IDINDEX_KEEP_U64 0xFFFFFFFFFFFFFFFFull
#define IDINDEX_DELETED_OFFSET 0xFFFFFFFFFFFFFFFFull /* the address a deleted slot reads as */

/* Asked for a page that a drawer needs and that does not exist: gives the id
 * it will have (or IDINDEX_NO_PAGE when it is only noted for later). The
 * commit uses it to collect the pages it must create. */
typedef KIV_RETCODE (*ID_INDEX_PAGE_REQUESTED)(KIV_DRAWER drawerID, uint64_t seq, void *request_context,
                                               uint64_t *pageID);

/* ---- the object -------------------------------------------------------- */

/* Makes the index of the database on its own tag: disk unless the medium is
 * in memory (bits 0x30000 equal to 0x20000). sDBNEEDSINIT, with the object
 * made, when it has never been initialized (no ID-index file; a new
 * in-memory index); any other failure frees everything and leaves *id_index
 * NULL. */
KIV_NODISCARD KIV_RETCODE idindex_open(KIV_PRIVATE_STORAGE_MEDIA media, DB_REC *db, ID_INDEX **id_index);
/* Empties the index: every drawer forgotten; on disk the usage records, free
 * pages and the page cache cleared and the files deleted; in memory every
 * item freed. */
KIV_NODISCARD KIV_RETCODE idindex_initialize(ID_INDEX *id_index);
/* The disk initialize, also forgetting the changes counted since the last
 * flush (drop and recovery). */
KIV_NODISCARD KIV_RETCODE idindex_drop_disk(ID_INDEX *id_index);
KIV_BOOL_T idindex_needs_init(ID_INDEX *id_index);
void idindex_close(ID_INDEX *id_index);
/* Frees everything, pages unwritten. NULL is ignored. */
void idindex_free(ID_INDEX *id_index);
/* flush_object_threshold from the option idindex_flush_threshold. */
void idindex_set_flush_options(ID_INDEX *id_index);
/* Names the semaphore that serialises every use of the index from now on
 * (the owning database object's, once it may be shared), or none
 * (PSP_SEM_INVALID: the caller is the only thread that uses the index). */
void idindex_set_guard(ID_INDEX *id_index, PSP_SEM guard);
TXID idindex_get_last_txid(ID_INDEX *id_index);
void idindex_set_last_txid(ID_INDEX *id_index, TXID txid);
TXID idindex_increment_last_txid(ID_INDEX *id_index);
/* Writes every changed page, syncs the files (unless the database is
 * unsafe) and forgets the changes counted since the last flush. */
KIV_NODISCARD KIV_RETCODE idindex_flush(ID_INDEX *id_index);
/* The same, syncing as durability says (the flushing user's): unless it is
 * unsafe, the files, and the directory when a file was made while the
 * database was unsafe. */
KIV_NODISCARD KIV_RETCODE idindex_flush_durability(ID_INDEX *id_index, KIV_TRANS_DURABILITY durability);
KIV_NODISCARD KIV_RETCODE idindex_sync_disk(ID_INDEX *id_index);
/* Rebuilds the page maps, the free pages and the page count from the
 * directory pages (after an open of existing files). eDBCORRUPTED for a
 * directory page whose version is not 1. */
KIV_NODISCARD KIV_RETCODE idindex_scan_dir_pages(ID_INDEX *id_index);

/* ---- drawers ----------------------------------------------------------- */

/* sNOTFOUND when the drawer has no record. */
KIV_NODISCARD KIV_RETCODE idindex_find_drawer(ID_INDEX *id_index, KIV_DRAWER drawerID, ID_INDEX_DRAWER_INFO **drawer);
/* Finds or makes the record; drawer 0 gives NULL and success. */
KIV_NODISCARD KIV_RETCODE idindex_access_drawer(ID_INDEX *id_index, KIV_DRAWER drawerID, ID_INDEX_DRAWER_INFO **drawer);
/* Takes the record out of the index and frees it (in memory, its items too). */
void idindex_free_drawer(ID_INDEX_DRAWER_INFO *drawer);

/* ---- pages of drawers (disk) ------------------------------------------- */

/* The page id of a drawer's sequence. When the map has none and a request
 * callback is given, asks it and keeps the answer (eTFS_INVIDINDEX when that
 * fails); otherwise sNOTFOUND, as for a page requested and not created. */
KIV_NODISCARD KIV_RETCODE idindex_find_page(ID_INDEX_DRAWER_INFO *drawer, uint64_t seq, uint64_t *pageID,
                                            ID_INDEX_PAGE_REQUESTED page_requested, void *request_context);
/* Gives the sequence a real page id (the smallest free page, else the next
 * id after those handed out, never a directory page) and enters it into the
 * drawer's map. A sequence that has one keeps it. */
KIV_NODISCARD KIV_RETCODE idindex_sequence_page(ID_INDEX *id_index, KIV_DRAWER drawerID, uint64_t seq,
                                                uint64_t *pageID);
/* Records the page in its directory page (made on first use) and brings it
 * into being, empty. eDBCORRUPTED for a directory page id. */
KIV_NODISCARD KIV_RETCODE idindex_create_page(ID_INDEX *id_index, KIV_DRAWER drawerID, uint64_t seq, uint64_t pageID);
/* Frees the page: its directory entry cleared, the sequence out of the
 * drawer's map, the id free for reuse; the drawer's record goes with its
 * last page unless snapshots still use it. sNOTFOUND (nothing changed) when
 * the map does not hold the sequence. */
KIV_NODISCARD KIV_RETCODE idindex_destroy_page(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq,
                                               uint64_t pageID);
/* Writes a directory entry directly (recovery); drawer 0 marks the page free. */
KIV_NODISCARD KIV_RETCODE idindex_redoAllocIdPage(void *ctx, KIV_DRAWER drawerID, uint64_t seq, uint64_t pageID);
/* A page's used count; drawer NULL names the directory page seq << 12. A
 * page that does not exist reads 0; setting its count is sNOTFOUND. */
KIV_NODISCARD KIV_RETCODE idindex_get_num_used(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq,
                                               uint32_t *num_used, uint64_t *pageID,
                                               ID_INDEX_PAGE_REQUESTED page_requested, void *request_context);
KIV_NODISCARD KIV_RETCODE idindex_set_num_used(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, uint64_t seq,
                                               uint32_t num_used);

/* ---- item entries (disk) ----------------------------------------------- */

/* The entry of a slot. With a version and saved entries, the saved entry of
 * the slot with the smallest version not below it answers (handle->page_handle
 * NULL then); otherwise the slot's page is held for writing until
 * idindex_write_entry or idindex_release_entry. sNOTFOUND when the page does
 * not exist. */
KIV_NODISCARD KIV_RETCODE idindex_access_entry(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot,
                                               TXID version, ID_INDEX_ENTRY_HANDLE *handle, uint64_t *entry,
                                               ID_INDEX_PAGE_REQUESTED page_requested, void *request_context);
/* Stores the entry of num_blocks blocks at block_offset (0 blocks: the slot
 * is emptied) and releases the page, changed only when the entry could be
 * encoded. */
KIV_NODISCARD KIV_RETCODE idindex_write_entry(ID_INDEX *id_index, ID_INDEX_ENTRY_HANDLE *handle, uint64_t block_offset,
                                              uint32_t num_blocks);
void idindex_release_entry(ID_INDEX *id_index, ID_INDEX_ENTRY_HANDLE *handle);
/* Where a slot's item is. A slot without item, in a page that does not
 * exist or of a drawer without record (NULL) reads deleted: num_blocks 0,
 * block_offset all ones, success. */
KIV_NODISCARD KIV_RETCODE idindex_lookup_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot,
                                              TXID version, KIV_BOOL_T *deleted, uint64_t *block_offset,
                                              uint32_t *num_blocks, ID_INDEX_PAGE_REQUESTED page_requested,
                                              void *request_context);
/* idindex_lookup_disk within a run (run zeroed before the first call): the
 * drawer page stays held from one lookup to the next while the slots fall
 * on it, and is found and held again only when the drawer or the page
 * changes. The same results as idindex_lookup_disk; after the last call,
 * and after a failure too, idindex_end_run_disk releases the page (never
 * written). For the lookups of one call that holds the object's lock. */
KIV_NODISCARD KIV_RETCODE idindex_lookup_run_disk(ID_INDEX *id_index, ID_INDEX_SET_RUN *run,
                                                  ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version,
                                                  KIV_BOOL_T *deleted, uint64_t *block_offset, uint32_t *num_blocks);
/* Change a slot whose page exists, saving the old entry for snapshots. */
KIV_NODISCARD KIV_RETCODE idindex_set_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot,
                                           uint64_t block_offset, uint32_t num_blocks);
KIV_NODISCARD KIV_RETCODE idindex_delete_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot);
/* idindex_set_disk within a run (run zeroed before the first call): the
 * page stays held from one call to the next while the slots fall on it,
 * and is found and held again only when the drawer or the page changes.
 * The same results and the same entries as idindex_set_disk; after the
 * last call, and after a failure too, idindex_end_run_disk releases the
 * page. */
KIV_NODISCARD KIV_RETCODE idindex_set_run_disk(ID_INDEX *id_index, ID_INDEX_SET_RUN *run, ID_INDEX_DRAWER_INFO *drawer,
                                               KIV_SLOT slot, uint64_t block_offset, uint32_t num_blocks);
void idindex_end_run_disk(ID_INDEX *id_index, ID_INDEX_SET_RUN *run);
/* The first slot from first towards last (downwards when last < first) that
 * holds an item; sNOTFOUND when none does. */
KIV_NODISCARD KIV_RETCODE idindex_find_first_undeleted_slot_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer,
                                                                 KIV_SLOT first, KIV_SLOT last, KIV_SLOT *found);
/* Called for each item of a drawer walk: its slot, address and size in
 * blocks. Setting *stop ends the walk after this entry. */
typedef KIV_RETCODE (*ID_INDEX_VACUUM_ENTRY_FCN)(void *ctx, KIV_SLOT slot, uint64_t block_offset, uint32_t num_blocks,
                                                 KIV_BOOL_T *stop);
/* Walks the drawer's pages in ascending sequence (slots from the lowest up)
 * and hands every entry with an address that is not 0 to fcn, until fcn
 * stops it or the drawer ends. eNOTIMPLEMENTED for an entry with its top
 * bit set; fcn's failure ends the walk and is returned. */
KIV_NODISCARD KIV_RETCODE idindex_request_vacuum_range_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer,
                                                            ID_INDEX_VACUUM_ENTRY_FCN fcn, void *ctx);
/* Before an entry changes: saves the old one for the newest snapshot that
 * covers the drawer, unless the slot has one saved for it already. */
KIV_NODISCARD KIV_RETCODE drawer_cache_changed_entry_disk(ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot,
                                                          uint64_t block_offset, uint32_t num_blocks);

/* ---- pack usage (disk) ------------------------------------------------- */

/* A pack without record reads size 0, usage 0, resume pack_id << 27. */
KIV_NODISCARD KIV_RETCODE idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(
    ID_INDEX *id_index, KIV_PACK_ID pack_id, uint32_t *size, uint32_t *in_use, uint64_t *resume);
/* All ones keeps a field. Usage 0 moves the resume position to the pack's
 * first address; size 0 with usage 0 removes the record. A change of usage
 * or resume position is written to the pack's usage page, which must exist
 * (sNOTFOUND otherwise, nothing changed). */
KIV_NODISCARD KIV_RETCODE idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
    ID_INDEX *id_index, KIV_PACK_ID pack_id, uint32_t size, uint32_t in_use, uint64_t resume);
/* Makes sure the pack's usage page exists or is requested. */
KIV_NODISCARD KIV_RETCODE idindex_request_pack_size_and_in_use(ID_INDEX *id_index, KIV_PACK_ID pack_id,
                                                               ID_INDEX_PAGE_REQUESTED page_requested,
                                                               void *request_context);
/* Drops every usage record (the pages stay as they are). */
void idindex_pack_in_use_initialize(ID_INDEX *id_index);
/* Relative usage (in_use << 32) / size ascending, size 0 last, then pack id. */
KIV_COMPARE cmp_pack_relative_in_use(const void *a, const void *b, void *ctx);
KIV_COMPARE cmp_pack_id(const void *a, const void *b, void *ctx);
/* The lowest pack with live blocks, 0 when there is none. */
KIV_PACK_ID idindex_get_first_pack_with_inuse_gt_zero(ID_INDEX *id_index);
/* A snapshot transaction holds a pack: the snapshot's pack (the lowest in
 * use, chosen at its first hold) counts one more holder. */
KIV_NODISCARD KIV_RETCODE idindex_pack_hold(ID_INDEX *id_index, ID_INDEX_SNAPSHOT_CTX *snapshot);
/* One holder of the pack less; *was_lowest (optional) is true when the last
 * holder of the lowest held pack went, so that pack files may be deleted. */
void idindex_pack_release(ID_INDEX *id_index, KIV_PACK_ID pack_id, KIV_BOOL_T *was_lowest);
/* The smallest held pack, IDINDEX_NO_PACK when none is held. */
KIV_PACK_ID idindex_lowest_held_pack(ID_INDEX *id_index);

/* ---- snapshots ----------------------------------------------------------- */

/* Starts a snapshot at the index's last txid over the drawers; a snapshot
 * running at that txid is shared. Without drawers only *txid is set
 * (*snapshot NULL). */
KIV_NODISCARD KIV_RETCODE idindex_snapshot_start(ID_INDEX *id_index, uint32_t numDrawers,
                                                 const KIV_DRAWER_TIMESTAMP *drawers, ID_INDEX_SNAPSHOT_CTX **snapshot,
                                                 TXID *txid);
/* Ends one snapshot transaction at txid and gives the pack the snapshot
 * holds (IDINDEX_NO_PACK when none). eNOTFOUND for an unknown txid. */
KIV_NODISCARD KIV_RETCODE idindex_snapshot_end(ID_INDEX *id_index, TXID txid, KIV_PACK_ID *pack_id);
/* The orders of a drawer's saved entries: by slot, then by the version they
 * were saved for (disk) or by the saved copy's data_version (memory). */
KIV_COMPARE snapshotEntryDiskCmp(const void *a, const void *b, void *ctx);
KIV_COMPARE snapshotEntryMemCmp(const void *a, const void *b, void *ctx);
/* Frees a snapshot: its saved entries, its place in every drawer's list. */
void idindex_snapshot_free(ID_INDEX *id_index, ID_INDEX_SNAPSHOT_CTX *snapshot);

/* ---- in memory ----------------------------------------------------------- */

/* The slot's entry (with a version and saved entries: the saved copy with
 * the smallest data_version not below it). A slot without entry is deleted
 * when deleted is asked for, else sNOTFOUND. */
KIV_NODISCARD KIV_RETCODE idindex_lookup_mem(ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version,
                                             KIV_BOOL_T *deleted, ID_INDEX_DRAWER_ENTRY_MEM **entry);
/* Before an entry gets a pending change: saves its committed state (a copy
 * of its bytes when live, else the deleted state) for the newest snapshot
 * that covers the drawer, unless the slot has one saved for it already.
 * The copy is keyed by that snapshot's txid. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE drawer_cache_changed_entry_mem(ID_INDEX_DRAWER_INFO *drawer,
                                                         const ID_INDEX_DRAWER_ENTRY_MEM *entry, KIV_BOOL_T live);
/* Frees every item of the drawer and empties its map. */
void idindex_remove_drawer_entries(ID_INDEX_MEM *idi_mem, ID_INDEX_DRAWER_INFO *drawer);
/* Frees an item's bytes, pending bytes and the entry. */
void idindex_delete_entry(ID_INDEX_DRAWER_ENTRY_MEM *entry, PSP_MEMTAG tag);

/* ---- dropping a drawer on disk: the delete-range walk -------------------- */

/* One request of the walk: delete slots [slot, slot + num_slots) of
 * drawerID. A code other than sOKAY ends the walk and is its result. */
typedef KIV_RETCODE (*ID_INDEX_DELETE_RANGE_REQUESTED)(KIV_DRAWER drawerID, KIV_SLOT slot, uint64_t num_slots,
                                                       void *request_context);
/* Walks the drawer's page map in ascending sequence and requests, for each
 * page, the delete range of all its slots (slot = sequence x 8,191, 8,191
 * slots, never reaching slot 2^56); pages requested and not created hold
 * nothing and are passed over. Entries are not read and nothing in the
 * index changes: the caller turns the requests into delete-range changes,
 * which the commit applies. The callback may write marks or flush pages;
 * the walk finds its place again after each request. sNOTFOUND when the
 * index has no record of the drawer; eINVARG for drawers 0 and 1 (the
 * index's own pages) or an index in memory. Callers hold the database
 * object's semaphore. */
KIV_NODISCARD KIV_RETCODE idindex_request_delete_range_disk(ID_INDEX *id_index, KIV_DRAWER drawerID,
                                                            ID_INDEX_DELETE_RANGE_REQUESTED requested,
                                                            void *request_context);

KIV_EXTERN_C_END

#endif /* KIV_TFS_IDINDEX_OPS_H */
