/*
 * pack_recovery.h - bringing the ID index back in line with the pack files:
 * recovery after a crash (find the end of the valid data, cut a torn tail,
 * roll the ID index forward from its last flush by redoing later commits
 * from their marks) and the full rebuild of the ID index from every pack
 * file, bracketed by a rebuild mark and a flush mark.
 *
 * The pack files are the authority: they are written in order and flushed
 * at commits per durability, while the ID index reaches the disk lazily.
 * Torn writes at the end of the newest file are not errors. A power loss
 * can leave its unsynced tail short, zero-filled or torn at any sector, in
 * any order; so in the newest file whatever does not decode after the last
 * whole mark (a mark cut short, zeros, junk, a commit whose metadata or
 * partial marks there do not read back whole) is cut off, a page header
 * that is not whole or names a mark that is not sends decoding to an
 * earlier page or the file's first mark, and a newest file whose first mark
 * is not whole is deleted. What a sync put on the disk always decodes, so
 * none of it is cut. In older files anything that does not decode is
 * eDBCORRUPTED.
 *
 * Callers hold the database object while it is being opened (recovery) or
 * its semaphore (rebuild). Usable from C.
 */
#ifndef KIV_TFS_PACK_RECOVERY_H
#define KIV_TFS_PACK_RECOVERY_H

#include "tfs/embed/commit/pack_commit.h"
#include "psp/psp.h"

KIV_EXTERN_C_BEGIN

/* Finds the newest pack file with a complete mark (deleting newer ones that
 * hold none, cutting a length to whole blocks) and where decoding may
 * start in it. sDBNOTFOUND, with the ID-index files gone, when no pack file
 * is left or the newest one starts with a drop mark (the drop is then
 * finished). eDBCORRUPTED, the file left in place, when the only pack file
 * left has a first mark that is not whole and held more than a creation
 * writes: the database existed. */
KIV_NODISCARD KIV_RETCODE pack_find_last_recovery_information(PACK *pack, ID_INDEX *idindex,
                                                              KIV_TRANS_DURABILITY durability,
                                                              uint64_t *last_known_cf_chain, uint64_t *last_known_mark,
                                                              uint64_t *end_block_offset);
/* The whole recovery of an opened pack layer and ID index (packMark a
 * writer opened over both); drop_requested and rebuild_requested are the
 * options drop and rebuild_idindex. sDBNOTFOUND when the database does not
 * exist (never created, dropped, or without any commit); eDBCORRUPTED,
 * among others, for a commit it redoes from an older pack file whose check
 * does not match (pack_commit.h). */
KIV_NODISCARD KIV_RETCODE pack_scan_from_last_pack_file_and_roll(PACK *pack, ID_INDEX *idindex, PACK_MARK *packMark,
                                                                 KIV_TRANS_DURABILITY durability,
                                                                 KIV_BOOL_T drop_requested,
                                                                 KIV_BOOL_T rebuild_requested);
/* Writes a rebuild mark (durable unless unsafe), rebuilds the ID index from
 * the pack files and ends with a flush mark. A failure may leave the mark
 * written and the index incomplete: until a rebuild succeeds the caller
 * serves nothing from the index and writes no commit or flush mark (the
 * next open with recovery finishes the rebuild, commits after the mark
 * included). eDBCORRUPTED, among others, for a commit whose check does not
 * match. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_idindex(PACK *pack, ID_INDEX *id_index, PACK_MARK *packMark,
                                               KIV_TRANS_DURABILITY durability);
/* The rebuild without the rebuild mark: only the newest run of consecutive
 * pack ids is read. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_idindex_from_pack_files(PACK *pack, ID_INDEX *id_index, PACK_MARK *packMark,
                                                               KIV_TRANS_DURABILITY durability);
/* Page-request callback of the rebuild (request_context: the ID_INDEX):
 * gives the page an id and creates it at once. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_idindex_request_page(KIV_DRAWER drawerID, uint64_t seq, void *request_context,
                                                            uint64_t *pageID);

/* One pushed record of the rebuild: a commit, or the commit-more mark of a
 * transaction whose partial marks span files (one record per file, all
 * with the transaction's id). Lives in the caller's pool. */
typedef struct PACK_REBUILD_COMMIT_S {
    uint64_t trans_id;
    uint64_t commit; /* address of the commit or commit-more mark */
} PACK_REBUILD_COMMIT;

/* Orders pushed records by transaction id, then address. */
KIV_COMPARE cmp_pack_rebuild_commits(const void *a, const void *b, void *ctx);
/* Adds a record (from pool) to commits. A record already there is kept as
 * it is. eNOMEMORY leaves commits unchanged. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_push_commit(uint64_t trans_id, uint64_t commit, B_BT commits, PSP_POOL pool);
/* Redoes, lowest first, every pushed record whose transaction id is at
 * most last_trans_id, removing each into pool once it is redone: the
 * partial marks of the record's own pack file are applied to the ID index
 * (entries, page counts, pack usage), flushing the index's pages when the
 * changes since its last flush pass the threshold. eDBCORRUPTED for a
 * record that is not a commit or commit-more mark or a partial chain that
 * is not; eEOD when marks or metadata run past the valid data; the record
 * that failed stays in commits. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_pushed_commits(PACK *pack, uint64_t last_trans_id, ID_INDEX *id_index,
                                                      B_BT commits, PSP_POOL pool);
/* Adds inc (signed) to the used count of page seq of drawer (NULL: the
 * directory page seq << 12); a drawer page (not a usage page) whose count
 * reaches 0 is destroyed. eDBCORRUPTED when the count would go below 0. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_inc_num_used_for_seq(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer,
                                                            uint64_t seq, int32_t inc);
/* Adds num_blocks (signed, in usage blocks) to the live blocks of the pack
 * holding block_offset, requesting its usage page when it has none.
 * eDBCORRUPTED when the usage would leave 0 .. UINT32_MAX. */
KIV_NODISCARD KIV_RETCODE pack_rebuild_idindex_update_pack_in_use(ID_INDEX *id_index, uint64_t block_offset,
                                                                  int64_t num_blocks);

/* Readers of a commit mark's metadata, one part each, at the position of
 * the pack's decoder (placed on the metadata by the caller) and leaving it
 * after that part. Parts read in order: vacuum, the page actions to
 * allocate, to allocate and free, to free, pack usage, page counts. Every
 * count is checked against the bytes left: eEOD when a part runs past the
 * metadata, eDBCORRUPTED for values no commit writes (a directory page or
 * drawer 0 in a page action, drawers out of order); errors of the ID index
 * pass through, sNOTFOUND from it (a page or drawer the index lacks) as
 * eDBCORRUPTED. A failure may leave part of the list applied: recovery
 * then fails and the database is not opened. */

/* Reads the vacuum part: *vacuum (optional) whether the commit moved items
 * for a vacuum, *vacuum_pack_id (optional) the pack vacuumed
 * (PACK_COMMIT_DRAWER_VACUUM for a drawer vacuum; PACK_COMMIT_NO_VACUUM
 * when none). A flag above 1 is eDBCORRUPTED. */
KIV_NODISCARD KIV_RETCODE pack_ignore_vacuum_pack_ids(PACK *pack, KIV_BOOL_T *vacuum, uint64_t *vacuum_pack_id);
/* Skips one page-action list. */
KIV_NODISCARD KIV_RETCODE pack_ignore_idindex_pages(PACK *pack);
/* Undoes one list of allocations in the directory pages: each page id is
 * marked free there. */
KIV_NODISCARD KIV_RETCODE pack_rollback_idindex_pages_alloc(PACK *pack, ID_INDEX *idindex);
/* Creates each page of one list (directory entry, the drawer's page map,
 * out of the free set). */
KIV_NODISCARD KIV_RETCODE pack_roll_idindex_pages_alloc(PACK *pack, ID_INDEX *idindex);
/* Destroys each page of one list. */
KIV_NODISCARD KIV_RETCODE pack_roll_idindex_pages_free(PACK *pack, ID_INDEX *idindex);
/* Reads the page counts and stores each that is not 0 (a count of 0 is
 * that of a page the commit destroyed, or of a directory page whose count
 * destroying its pages lowered already); with idindex NULL only skips
 * them. Directory and usage pages' counts follow from creating and
 * destroying pages and storing usage: store them after those steps. */
KIV_NODISCARD KIV_RETCODE pack_roll_num_used(PACK *pack, ID_INDEX *idindex);

KIV_EXTERN_C_END

#ifdef __cplusplus
#include "psp/memory/tag_allocator.h"

namespace kiv::tfs {

/* A commit's metadata as read back. */
struct CommitPage {
    uint64_t pageID;
    KIV_DRAWER drawer;
    uint64_t seq;
};
struct CommitCount {
    KIV_DRAWER drawer;
    uint64_t seq;
    uint32_t num_used;
};
struct CommitMore {
    uint64_t address, markDelta, chainDelta, partialDelta;
};
struct CommitMeta {
    bool vacuum = false;
    uint64_t vacuumPack = PACK_COMMIT_NO_VACUUM; /* or the pack vacuumed, PACK_COMMIT_DRAWER_VACUUM */
    kiv::TagVector<CommitPage> pages[3];         /* by PAGE_ACTION */
    kiv::TagVector<std::pair<KIV_PACK_ID, uint32_t>> usage;
    kiv::TagVector<CommitCount> counts;
    uint64_t resume = 0;
    kiv::TagVector<CommitMore> more;
    bool checked = false;      /* the metadata ends in a check */
    uint32_t check = 0;        /* its CRC-32C */
    uint64_t checkedBytes = 0; /* the bytes of metadata it covers */

    /* As made, but the lists keep their room: a record read into commit
     * after commit allocates only when a commit holds more than any before. */
    void reset() {
        vacuum = false;
        vacuumPack = PACK_COMMIT_NO_VACUUM;
        for (auto &list : pages) list.clear();
        usage.clear();
        counts.clear();
        resume = 0;
        more.clear();
        checked = false;
        check = 0;
        checkedBytes = 0;
    }
};

/* Reads the metadata of a commit mark (meta_blocks blocks at meta_data)
 * through the pack's decoder, its check too when it has one; the decoder
 * stops after the last part read (before the zeros of metadata without a
 * check). eDBCORRUPTED for a vacuum flag above 1, a drawer id or page count
 * that cannot be, drawers out of order, anything but zeros or a check after
 * the commit-more list; eEOD when it runs past its blocks; eNOMEMORY.
 * Never reads outside the blocks. */
KIV_RETCODE readCommitMeta(PACK *pack, uint64_t meta_data, uint64_t meta_blocks, CommitMeta &meta);

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_PACK_RECOVERY_H */
