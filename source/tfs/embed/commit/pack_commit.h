/*
 * pack_commit.h - committing a transaction whose items already lie in
 * partial marks: the commit mark with the metadata that lets recovery redo
 * the transaction's effect on the ID index, commit-more marks in the older
 * pack files it touched, the flush its durability asks for, and then the
 * ID index itself (entries, pages, page counts, pack usage).
 *
 * Commit metadata, all prefix varints, padded to whole blocks:
 *   vacuum: u32 0, or u32 1 and the vacuumed pack id (u64);
 *   page actions: three lists (allocate, allocate-and-free, free), each a
 *     u32 count and per page: page id, drawer, sequence (u64);
 *   pack usage: u32 count, per pack: pack id, new live blocks (u32);
 *   page counts: u32 drawers, per drawer in ascending order: drawer (u32),
 *     u64 pages, per page in ascending sequence: sequence (u64), new used
 *     count (u32); drawer 0 names directory pages (sequence = page id >> 12),
 *     drawer 1 the pack usage pages;
 *   vacuum resume position (u64, 0 for none);
 *   commit-more list: u32 count, per older file: where its commit-more mark
 *     goes, that minus the file's last mark, the last mark minus the file's
 *     last chain mark, the last mark minus the transaction's last partial
 *     mark there (u64);
 *   check: u32 PACK_COMMIT_CHECK, then the CRC-32C (u32) of the
 *     transaction's partial marks (each whole, in address order), the
 *     transaction id (8 bytes, big-endian) and this metadata up to the
 *     CRC, its PACK_COMMIT_CHECK included.
 * Readers of the parts before the check stop where those end; metadata
 * that ends after the commit-more list (zeros up to its last block) has no
 * check, as commits written before there was one.
 *
 * The header of a commit whose padding leaves a byte ends in
 * PACK_COMMIT_CHECK_MARK: its metadata must end in a check. The header's
 * block lies in one disk sector, so a commit whose header reached the disk
 * says for itself whether a check missing from its later blocks was lost.
 * Recovery takes a commit in the newest pack file whose check does not
 * match for torn (it cuts the file there, as at a mark that does not
 * decode), and reports one in an older file, synced before the newest
 * began, as damage (eDBCORRUPTED); so does a rebuild of the ID index for
 * any commit it reads.
 *
 * Callers hold the database object's semaphore. Usable from C.
 */
#ifndef KIV_TFS_PACK_COMMIT_H
#define KIV_TFS_PACK_COMMIT_H

#include "tfs/embed/mark/pack_mark.h"
#include "psp/psp.h"

KIV_EXTERN_C_BEGIN

#define PACK_COMMIT_NO_VACUUM 0xFFFFFFFFu     /* vacuum_packId of an ordinary commit */
#define PACK_COMMIT_DRAWER_VACUUM 0xFFFFFFFEu /* vacuum_packId of a drawer vacuum */
#define PACK_USAGE_EXACT_BLOCKS 2114u         /* larger items count rounded up to 32 */
#define PACK_COMMIT_CHECK 1u                  /* commit metadata: a check follows */
#define PACK_COMMIT_CHECK_MARK 0xC5u          /* last byte of a commit header: the metadata ends in a check */

/* The live blocks an item of n blocks counts for in its pack's usage, as
 * its ID-index entry stores its size; an item of 0 bytes counts as one
 * block. It takes no block, but its insert lies in a partial mark of the
 * pack, and a rebuild from the packs finds it only while that pack is
 * there: counted, it keeps the pack from being deleted until it moves or
 * goes. Every count of usage (commit, the rebuild, the vacuum) goes
 * through here, and a commit's metadata stores the counts it made, so
 * recovery redoes them as they were. */
uint32_t pack_usage_blocks(uint32_t num_blocks);

/* Commits the writer's transaction. btChanges holds its changes ordered by
 * drawer and slot (their new locations absolute, as pack_mark_parttrans
 * left them); empty for a commit without partial marks, which still gets a
 * transaction id. A failure before the commit mark is in the file (its
 * write, or the flush that writes it, failed) leaves the transaction ended
 * and uncommitted, the mark taken back. A failed sync, or a failure once
 * the mark is in the file, leaves a commit that recovery may redo and the
 * pack layer refusing writes until the next open (pack.h). eDBCORRUPTED,
 * before the mark: the changes take more entries from a page, or more
 * blocks from a pack, than the index counts there. */
KIV_NODISCARD KIV_RETCODE pack_mark_commit(PACK_MARK *packMark, B_BT btChanges, KIV_TRANS_DURABILITY durability,
                                           uint64_t resume_vacuum_block_offset, KIV_PACK_ID vacuum_packId,
                                           TXID *trans_id);
/* Adds adjustBlocks (signed, already in usage blocks) to the commit's change
 * of live blocks of the pack holding address. */
KIV_NODISCARD KIV_RETCODE pack_mark_adjust_inuse(PACK_MARK *packMark, uint64_t address, int64_t adjustBlocks);
/* The page-request callback of a commit: records the page as one to
 * allocate and answers IDINDEX_NO_PAGE; request_context is the writer. */
KIV_NODISCARD KIV_RETCODE pack_mark_idindex_request_page(KIV_DRAWER drawerID, uint64_t seq, void *request_context,
                                                         uint64_t *pageID);
/* Encodes the page-action list of one action into the metadata. */
KIV_NODISCARD KIV_RETCODE pack_mark_idindex_pages_encode(PACK_MARK *packMark, PAGE_ACTION action);

KIV_EXTERN_C_END

#endif /* KIV_TFS_PACK_COMMIT_H */
