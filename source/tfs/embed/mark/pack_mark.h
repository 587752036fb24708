/*
 * pack_mark.h - transaction marks in the pack files: their stored form, the
 * decoder, and the mark writer that each connection of a database (and the
 * database itself) owns.
 *
 * A mark is a header of six prefix varints (the delta back to the previous
 * mark, four fields by type, the type), padded with zeros to whole 16-byte
 * blocks, optionally followed by metadata (more varints, padded the same
 * way) and data. Every mark links back to the one before it in the packs;
 * commits, commit-mores, flushes, drops and the initialize mark also form
 * the commit/flush chain. Lengths in headers are in blocks.
 *
 *   type                      field 2              field 3             field 4        field 5
 *   1 partial, first          0                    metadata blocks     data blocks    0
 *   2 partial, next           p - previous partial metadata blocks     data blocks    0
 *   3 commit                  p - last partial     p - chain mark      txid           metadata blocks
 *   4 commit, no partials     0                    p - chain mark      txid           metadata blocks
 *   5 commit-more             p - file's commit    p - file's partial  txid           0
 *   6 ID-index flush          p - chain mark       p - flushed commit  last txid      0
 *   7 initialize (address 0), 8 drop (first address of a pack above 0),
 *   9 rebuild: fields 2 to 5 zero
 * where p is the previous mark's address (the mark's own address less
 * field 1).
 *
 * Partial-mark metadata: the number of drawer records, then per record the
 * drawer, its inserts plus updates and its deletes, each followed by one
 * entry per change: (slot, size in blocks) for inserts, updates and vacuum
 * moves, (slot, count) for deletes and delete ranges, inserts and updates
 * first. The data is the new items' blocks in change order.
 *
 * A file counts the transactions that have marks in it and are not finished
 * (num_trans); a transaction is counted once in each file it writes to, and
 * a writer remembers in packMore the files its running transaction left.
 * Files nobody needs any more (no live blocks, below the last ID-index flush
 * and below every pack a snapshot holds, no transaction running) are
 * deleted from the oldest up.
 *
 * The database object's semaphore serialises commits, aborts, flushes,
 * drops and new-file requests; partial marks of different writers may
 * interleave in one file. Usable from C.
 */
#ifndef KIV_TFS_PACK_MARK_H
#define KIV_TFS_PACK_MARK_H

#include "base/containers/btree.h"
#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "tfs/embed/idindex/idindex_ops.h"
#include "base/containers/map.h"
#include "tfs/embed/pack/pack.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

#define PACK_MARK_NO_PARTTRANS 0xFFFFFFFFFFFFFFFFull /* localPrevPartTrans outside a transaction */
#define PACK_MARK_MAX_LENGTH 0xFFFFFFFull            /* metadata and data blocks of a partial mark */
#define PACK_MARK_MAX_COMMIT_META 0xFFFFFFFFull      /* metadata blocks of a commit */
#define PACK_MARK_NEW_FILE_ESTIMATE 0x8000000u       /* an estimate that starts a new file unless empty */

/* The kind of a change. */
typedef enum KIV_CHANGE_ACTION_E {
    KIV_UPDATE_ACTION = 0,
    KIV_INSERT_ACTION = 1,
    KIV_DELETE_ACTION = 2,
    KIV_INSERT_DELETE_ACTION = 3,
    KIV_INSERT_UPDATE_ACTION = 4,
    KIV_UPDATE_UPDATE_ACTION = 5,
    KIV_UPDATE_DELETE_ACTION = 6,
    KIV_DELETE_INSERT_ACTION = 7,
    KIV_DELETE_RANGE_ACTION = 8,
    KIV_VACUUM_MOVE_ACTION = 9
} KIV_CHANGE_ACTION;

/* One change of a transaction on disk. */
typedef struct KIV_CHANGE_DISK_S {
    KIV_SLOT slot; /* the first slot of a delete range */
    KIV_DRAWER drawerId;
    uint16_t action; /* KIV_CHANGE_ACTION */
    union {
        uint16_t newLoc_num_blocks;
        uint16_t oldLoc_num_blocks;
        int16_t num_used; /* a delete range's change of used entries (commit) */
    } onu;
    union {
        uint64_t newLoc_block_offset; /* relative to the mark's data until written, then absolute */
        uint64_t oldLoc_block_offset;
        uint16_t num_deleted; /* the length of a delete range */
    } ond;
} KIV_CHANGE_DISK;

/* A page's change of used entries during a commit. */
typedef struct PACK_MARK_NUM_USED_S {
    KIV_DRAWER drawerID;
    int32_t num_used; /* delta, then the new value */
    uint64_t seq;
} PACK_MARK_NUM_USED;

typedef enum PAGE_ACTION_E { PAGE_ALLOC_ACTION = 0, PAGE_ALLOC_FREE_ACTION = 1, PAGE_FREE_ACTION = 2 } PAGE_ACTION;

/* A page a commit creates or destroys. */
typedef struct PACK_MARK_IDINDEX_PAGE_ACTIONS_S {
    KIV_DRAWER drawerID;
    uint64_t seq;
    PAGE_ACTION action;
    uint64_t pageID; /* IDINDEX_NO_PAGE until an id is given */
} PACK_MARK_IDINDEX_PAGE_ACTIONS;

/* One mark writer. */
typedef struct PACK_MARK_S {
    PACK_FILE *current_pack_file; /* the file of this writer's last mark */
    ID_INDEX *idindex;
    uint64_t localPrevPartTrans; /* this writer's last partial mark of the running transaction */
    KIV_BOOL_T part_lost;        /* a partial mark of it failed: it can only be aborted */
    PACK *pack;
    KIV_BUFFER buffHeader;
    B_ENCODER encoderHeader;
    KIV_BUFFER buffMetaData;
    B_ENCODER encoderMetaData;
    B_UINTMAP packInuse;     /* pack id -> change of live blocks during a commit */
    B_UINTMAP packMore;      /* pack id -> the transaction's last partial mark there, for files it left */
    B_BT idIndexNumUsed;     /* PACK_MARK_NUM_USED */
    B_BT idIndexPageActions; /* PACK_MARK_IDINDEX_PAGE_ACTIONS */
    PSP_POOL poolFreeBlocks; /* records of the two trees */
    PSP_MEMTAG tag;          /* owns the writer */
    int32_t debug_inuse;
    /* Set by the caller of pack_mark_commit whose writer's users wait for
     * syncs outside the owner's serialisation: a durable commit that writes
     * no commit-more mark and no flush mark then leaves its sync and sets
     * sync_ticket for pack_group_sync (0: synced, or not durable). */
    KIV_BOOL_T group_sync;
    uint64_t sync_ticket;
    /* CRC-32C of the running transaction's partial marks, whole, in the
     * order written: its commit's check goes on from here. */
    uint32_t trans_check;
} PACK_MARK;

/* One entry of a partial mark's metadata, as read back. */
typedef struct PACK_MARK_META_ENTRY_S {
    KIV_DRAWER drawerId;
    KIV_SLOT slot;
    uint32_t blocks_or_count; /* size in blocks, or the number of slots deleted */
    KIV_BOOL_T is_delete;
    uint32_t record; /* which drawer record it belongs to, from 0 */
} PACK_MARK_META_ENTRY;

typedef KIV_RETCODE (*PACK_MARK_META_FCN)(void *ctx, const PACK_MARK_META_ENTRY *entry);
/* Takes back one change of an aborted transaction. */
typedef void (*PACK_MARK_RELEASE_FCN)(void *change, void *ctx);

KIV_COMPARE cmp_pack_mark_num_used(const void *a, const void *b, void *ctx);
KIV_COMPARE cmp_pack_mark_idindex_page(const void *a, const void *b, void *ctx);

/* ---- the writer --------------------------------------------------------- */

/* Makes a writer on its own tag. eNOMEMORY, nothing left behind. */
KIV_NODISCARD KIV_RETCODE pack_mark_alloc(PACK_MARK **packMark);
void pack_mark_free(PACK_MARK *packMark);
/* Ties the writer to the database's pack layer and ID index, with no
 * transaction running. */
void pack_mark_open(PACK_MARK *packMark, PACK *pack, ID_INDEX *idindex);
/* Forgets the commit's page actions / page counts. */
void pack_mark_idindex_page_reset(PACK_MARK *packMark);
void pack_mark_idindex_num_used_reset(PACK_MARK *packMark);

/* Chooses where the writer's next mark goes (pack_access_pack_file), moving
 * the writer and its running transaction to a new current file. Out
 * pointers may be NULL. */
KIV_NODISCARD KIV_RETCODE pack_mark_access_pack_file(PACK_MARK *packMark, uint64_t estimatedSize, MARK_TYPE markType,
                                                     KIV_TRANS_DURABILITY durability, uint64_t *block_offset,
                                                     uint64_t *prev_mark, uint64_t *prev_cf_chain,
                                                     uint64_t *prev_commit);
/* Appends a header to buffHeader, padded to whole blocks. */
KIV_NODISCARD KIV_RETCODE pack_mark_encode_headerEx(PACK_MARK *packMark, uint64_t prevDelta, uint64_t second,
                                                    uint64_t third, uint64_t fourth, uint64_t fifth,
                                                    MARK_TYPE mark_type);
/* Adds base to the new location of every change that has one. */
void update_block_offset_of_changes(KIV_CHANGE_DISK *const *changes, uint32_t numChanges, uint64_t base);
/* Writes one partial mark: the metadata of the changes (grouped per drawer
 * record: inserts, updates and vacuum moves first, then deletes and delete
 * ranges; eINVARG, nothing written, for a list that does not match the
 * records or holds another action) and the data. The changes' new
 * locations become absolute. A mark that fails leaves nothing in the file
 * (the next mark goes where it began) and the transaction able only to
 * abort: a later partial mark or commit of it is eINVARG. */
KIV_NODISCARD KIV_RETCODE pack_mark_parttrans(PACK_MARK *packMark, const KIV_BUFFER *buffChangedData,
                                              B_ARRAY_C arrChanges, const KIV_DRAWER_UPDATES *drawerUpdates,
                                              uint32_t numDrawerUpdates, KIV_TRANS_DURABILITY durability);
/* Writes a commit-more mark at block_offset and flushes (consistent raised to
 * durable); the mark's blocks go to *header_blocks. */
KIV_NODISCARD KIV_RETCODE pack_mark_write_commit_more(PACK_MARK *packMark, uint64_t block_offset,
                                                      uint64_t prev_mark_delta, uint64_t prev_commit_delta,
                                                      uint64_t prev_parttrans_delta, uint64_t trans_id,
                                                      KIV_TRANS_DURABILITY durability, PACK_WRITE rewrite,
                                                      uint32_t *header_blocks);
/* Flushes the ID index and records it with a flush mark; pack files no
 * longer needed are then deleted. eFILEIO once the pack layer refuses
 * writes; a flush of the index's files that fails with eFILEIO (its sync,
 * or a write: the two are not told apart) makes it refuse them. */
KIV_NODISCARD KIV_RETCODE pack_mark_idindex_flush(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability);
/* Drops the database: a drop mark at the start of a new pack file, then the
 * ID index and every pack file up to the drop file removed. */
KIV_NODISCARD KIV_RETCODE pack_mark_drop(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability);
/* The first mark of a new database, at address 0 (eINVARG when the packs
 * already hold marks), and an empty ID index. */
KIV_NODISCARD KIV_RETCODE pack_mark_commit_initialize(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability);
/* Starts a new pack file unless the current one is empty; writes no mark. */
KIV_NODISCARD KIV_RETCODE pack_mark_request_next_pack(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability);
/* Ends the writer's running transaction without a commit: it no longer
 * counts in any file, the commit's work maps are emptied, and every change
 * taken out of btChanges (when given) goes to release (when given). The
 * partial marks written stay; nothing ever applies them. */
KIV_NODISCARD KIV_RETCODE pack_mark_abort(PACK_MARK *packMark, B_BT btChanges, PACK_MARK_RELEASE_FCN release,
                                          void *release_ctx);
/* Stores a file's final size once no transaction runs in it, or, when it
 * holds nothing live, deletes the files no longer needed. */
KIV_NODISCARD KIV_RETCODE pack_mark_cond_finalize_file(PACK_MARK *packMark, PACK_FILE *pack_file);
/* Deletes, from the oldest up, every pack file with no stored size, below
 * the last flush's pack, with nothing live, below every held pack and with
 * no running transaction; stops at the first file that is kept. Deletes
 * nothing once the pack layer refuses writes. */
KIV_NODISCARD KIV_RETCODE pack_mark_delete_unused_files(PACK_MARK *packMark);

/* ---- reading marks ------------------------------------------------------ */

/* Decodes the mark at this_mark through the pack's decoder; the caller has
 * set decoderByteOffset to 16 x this_mark and decoderEndByteOffset.
 * eDBCORRUPTED for a mark that cannot be, eEOD for one that would end past
 * the end offset, eINVVARINT for a bad varint; nothing is written out then.
 * On success the outputs of the type are written (the others are left as
 * they were), mark_type last. Every out pointer may be NULL.
 *   commit: types 3, 4, 5; commitOrFlush: 3 to 8; flush_commit: 6, 7, 8;
 *   prev_cf_chain: 3 to 8; prev_partTrans: 1 to 5 (all ones for 1 and 4);
 *   trans_id: 3 to 8; meta_data: 1 to 5 (0 for 5); data: 1, 2;
 *   block_offset (the first address after the mark): all. */
KIV_NODISCARD KIV_RETCODE pack_decode_mark(PACK *pack, uint64_t this_mark, MARK_TYPE *mark_type, uint64_t *trans_id,
                                           uint64_t *commit, uint64_t *commitOrFlush, uint64_t *flush_commit,
                                           uint64_t *prev_cf_chain, uint64_t *prev_partTrans, uint64_t *meta_data,
                                           uint64_t *data, uint64_t *block_offset);
/* Reads the metadata of a partial mark (meta_data and meta_blocks from its
 * header) and hands every entry to fcn; eEOD when it runs past its blocks. */
KIV_NODISCARD KIV_RETCODE pack_mark_read_parttrans_metadata(PACK *pack, uint64_t meta_data, uint64_t meta_blocks,
                                                            PACK_MARK_META_FCN fcn, void *ctx);

KIV_EXTERN_C_END

#ifdef __cplusplus
namespace kiv::tfs {

constexpr bool actionHasNewLocation(uint16_t a) {
    return a == KIV_UPDATE_ACTION || a == KIV_INSERT_ACTION || a == KIV_INSERT_UPDATE_ACTION ||
           a == KIV_UPDATE_UPDATE_ACTION || a == KIV_DELETE_INSERT_ACTION || a == KIV_VACUUM_MOVE_ACTION;
}
constexpr bool actionHasOldLocation(uint16_t a) {
    return a == KIV_UPDATE_ACTION || a == KIV_DELETE_ACTION || a == KIV_UPDATE_UPDATE_ACTION ||
           a == KIV_UPDATE_DELETE_ACTION || a == KIV_DELETE_INSERT_ACTION || a == KIV_VACUUM_MOVE_ACTION;
}

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_PACK_MARK_H */
