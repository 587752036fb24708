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

#include "commit/pack_commit.h"
#include "psp.h"

KIV_EXTERN_C_BEGIN

/* Finds the newest pack file with a complete mark (deleting newer ones that
 * hold none, cutting a length to whole blocks) and where decoding may
 * start in it. sDBNOTFOUND, with the ID-index files gone, when no pack file
 * is left or the newest one starts with a drop mark (the drop is then
 * finished). */
KIV_NODISCARD KIV_RETCODE pack_find_last_recovery_information(PACK *pack, ID_INDEX *idindex,
                                                              KIV_TRANS_DURABILITY durability,
                                                              uint64_t *last_known_cf_chain, uint64_t *last_known_mark,
                                                              uint64_t *end_block_offset);
/* The whole recovery of an opened pack layer and ID index (packMark a
 * writer opened over both); drop_requested and rebuild_requested are the
 * options drop and rebuild_idindex. sDBNOTFOUND when the database does not
 * exist (never created, dropped, or without any commit). */
KIV_NODISCARD KIV_RETCODE pack_scan_from_last_pack_file_and_roll(PACK *pack, ID_INDEX *idindex, PACK_MARK *packMark,
                                                                 KIV_TRANS_DURABILITY durability,
                                                                 KIV_BOOL_T drop_requested,
                                                                 KIV_BOOL_T rebuild_requested);
/* Writes a rebuild mark (durable unless unsafe), rebuilds the ID index from
 * the pack files and ends with a flush mark. A failure may leave the mark
 * written and the index incomplete: until a rebuild succeeds the caller
 * serves nothing from the index and writes no commit or flush mark (the
 * next open with recovery finishes the rebuild, commits after the mark
 * included). */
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

KIV_EXTERN_C_END

#ifdef __cplusplus
#include "memory/tag_allocator.h"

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
    uint64_t vacuumPack = 0;
    kiv::TagVector<CommitPage> pages[3]; /* by PAGE_ACTION */
    kiv::TagVector<std::pair<KIV_PACK_ID, uint32_t>> usage;
    kiv::TagVector<CommitCount> counts;
    uint64_t resume = 0;
    kiv::TagVector<CommitMore> more;
};

/* Reads the metadata of a commit mark (meta_blocks blocks at meta_data)
 * through the pack's decoder. eDBCORRUPTED for a vacuum flag above 1, a
 * drawer id or page count that cannot be, drawers out of order; eEOD when it
 * runs past its blocks; eNOMEMORY. Never reads outside the blocks. */
KIV_RETCODE readCommitMeta(PACK *pack, uint64_t meta_data, uint64_t meta_blocks, CommitMeta &meta);

} // namespace kiv::tfs
#endif

#endif /* KIV_TFS_PACK_RECOVERY_H */
