/*
 * pack_vacuum.cpp - the pack vacuum: which pack is due, and one pass over a
 * pack that finds its live items by reading its marks and moves them to the
 * newest pack, round by round.
 *
 * A round reads marks from the pack's resume position; an insert or update
 * entry of a partial mark is live when the ID index still points at exactly
 * its place in that mark's data. The live items become move changes, their
 * bytes are copied through the instance's change buffer into partial marks,
 * and the round commits like any transaction, with the resume position after
 * the last mark it read. A round that fails ends the instance's transaction
 * without a commit: its moves are never applied.
 */
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "tfs/embed/commit/pack_commit.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"
#include "psp/psp_file.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {

using kiv::tfs::blockAddress;
using kiv::tfs::packOf;

// Headroom the size rule keeps below db_size: 2 GiB.
constexpr uint64_t kSizeHeadroom = 0x80000000ull;
// What one page of the ID index counts for in the size rule.
constexpr uint64_t kIndexPageBytes = 65536;
constexpr uint32_t kPackPageShift = 16;

uint32_t atLeastOneBlock(uint32_t blocks) { return blocks == 0 ? 1 : blocks; }

KIV_TRANS_DURABILITY vacuumDurability(KIV_TRANS_DURABILITY d) {
    return d == KIV_TRANS_DURABLE ? KIV_TRANS_CONSISTENT : d;
}

// Whether the instance holds no change, buffered or written.
bool holdsChanges(const DBOI_DISK *dd) {
    return b_btCount(dd->btChanges) != 0 || b_arrCount(dd->arrChanges) != 0 || dd->abortOnly != sOKAY;
}

void releaseTrampoline(void *change, void *ctx) {
    const auto *cx = static_cast<const PACK_VACUUM_ENTRY_CONTEXT *>(ctx);
    if (cx->free_fcn != nullptr) cx->free_fcn(static_cast<KIV_CHANGE_DISK *>(change), cx->ctx);
}

// The scan of one round.
struct Scan {
    PACK_VACUUM_ENTRY_CONTEXT *cx;
    uint64_t dataAt; // where the next entry's bytes lie in the mark being read
    uint64_t count;  // blocks of the round's moves
};

// One entry of a partial mark: a move when the ID index points at it.
KIV_RETCODE scanEntry(void *ctx, const PACK_MARK_META_ENTRY *e) {
    auto *s = static_cast<Scan *>(ctx);
    if (e->is_delete) return sOKAY;
    const uint64_t at = s->dataAt;
    s->dataAt += e->blocks_or_count;
    PACK_VACUUM_ENTRY_CONTEXT *cx = s->cx;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    const KIV_RETCODE found = idindex_find_drawer(cx->idindex, e->drawerId, &drawer);
    if (found == sNOTFOUND) return sOKAY;
    KIV_TRY(found);
    KIV_BOOL_T deleted = KIV_TRUE;
    uint64_t current = 0;
    uint32_t blocks = 0;
    KIV_TRY(idindex_lookup_disk(cx->idindex, drawer, e->slot, 0, &deleted, &current, &blocks, nullptr, nullptr));
    if (deleted || current != at) return sOKAY;
    // Two items of 0 bytes of one slot may share a place: move the slot once.
    KIV_CHANGE_DISK probe{};
    probe.slot = e->slot;
    probe.drawerId = e->drawerId;
    probe.action = KIV_VACUUM_MOVE_ACTION;
    if (b_btFind(cx->btChanges, &probe) != nullptr) return sOKAY;
    KIV_CHANGE_DISK *c = nullptr;
    KIV_TRY(cx->alloc_fcn(&c, cx->ctx));
    *c = probe;
    KIV_ASSERT(blocks <= IDINDEX_MAX_BLOCKS);
    c->onu.oldLoc_num_blocks = static_cast<uint16_t>(blocks);
    c->ond.oldLoc_block_offset = at;
    const KIV_RETCODE rc = b_btAdd(cx->btChanges, c);
    if (rc != sOKAY) {
        cx->free_fcn(c, cx->ctx);
        return rc;
    }
    s->count += pack_usage_blocks(blocks); // as the pack's usage counts it: items of 0 bytes too
    return sOKAY;
}

// Reads marks from pos while it is below stop and the round's moves stay
// below roundBlocks; *next is the address after the last mark read.
KIV_RETCODE scanRound(PACK_VACUUM_ENTRY_CONTEXT *cx, uint64_t pos, uint64_t stop, uint64_t end, uint32_t roundBlocks,
                      uint64_t *next, uint64_t *count) {
    PACK *pack = cx->pack;
    Scan s{cx, 0, 0};
    while (pos < stop && s.count < roundBlocks) {
        pack->decoderByteOffset = pos * PACK_BLOCK_SIZE;
        pack->decoderEndByteOffset = end * PACK_BLOCK_SIZE;
        MARK_TYPE type = MARK_IGNORE;
        uint64_t meta = 0, data = 0, after = 0;
        KIV_RETCODE rc = pack_decode_mark(pack, pos, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &meta,
                                          &data, &after);
        if (rc == eEOD) return eDBCORRUPTED;
        KIV_TRY(rc);
        if (after <= pos || after > end) return eDBCORRUPTED;
        if (type == MARK_PARTTRANS_FIRST || type == MARK_PARTTRANS_NEXT) {
            KIV_ASSERT(meta <= data && data <= after); // as the decoder checked them
            s.dataAt = data;
            rc = pack_mark_read_parttrans_metadata(pack, meta, data - meta, scanEntry, &s);
            if (rc == eEOD) return eDBCORRUPTED;
            KIV_TRY(rc);
            if (s.dataAt > after) return eDBCORRUPTED; // entries for more data than the mark holds
        }
        pos = after;
    }
    *next = pos;
    *count = s.count;
    return sOKAY;
}

// The pages of the pack file that a round read past may leave the system's
// cache: from the page of from up to the page of to. Advice only.
void pageOut(PACK *pack, KIV_PACK_ID packId, uint64_t from, uint64_t to) {
    const uint64_t first = blockAddress(packId, 0);
    const uint64_t p0 = (from - first) / PACK_DATA_BLOCKS_PER_PAGE;
    const uint64_t p1 = (to - first) / PACK_DATA_BLOCKS_PER_PAGE;
    if (p1 <= p0) return;
    const PACK_FILE *f = pack_find_file(pack, packId);
    if (f == nullptr || f->fh == nullptr) return;
    // A failed advice changes nothing the vacuum relies on.
    (void)psp_filePageOut(f->fh, static_cast<PSP_FILE_OFFSET>(p0 << kPackPageShift),
                          static_cast<PSP_FILE_OFFSET>((p1 - p0) << kPackPageShift));
}

// Ends a failed round: the instance's transaction is ended without a commit
// (its partial marks are never applied) and every change goes back. The
// round's code is the result.
KIV_RETCODE failRound(PACK_VACUUM_ENTRY_CONTEXT *cx, KIV_RETCODE rc) {
    KIV_ASSERT(rc != sOKAY);
    dboi_clear_change_buffer(cx->dboi_d, nullptr, nullptr);
    // An abort that fails leaves its transaction to the next pass, which
    // ends it first; the changes go back in any case.
    (void)pack_mark_abort(cx->dboi_d->pack_mark, cx->btChanges, releaseTrampoline, cx);
    free_changes(cx->btChanges, cx->free_fcn, cx->ctx);
    return rc;
}

// The resume position a round's commit records: a round that ends at the
// end of a full pack names the next pack's first address, which is no
// position of this pack, so it records none.
uint64_t resumeOf(KIV_PACK_ID packId, uint64_t next) { return packOf(next) == packId ? next : 0; }

} // namespace

extern "C" {

KIV_RETCODE pack_vacuum_check(PACK *pack, ID_INDEX *idindex, uint32_t vacuum_percentage, uint64_t db_size_max,
                              KIV_BOOL_T *do_vacuum, KIV_PACK_ID *pack_id) {
    if (pack == nullptr || idindex == nullptr || do_vacuum == nullptr || pack_id == nullptr) return eINVNULLARG;
    if (idindex->type != ID_INDEX_TYPE_DISK) return eINVARG;
    *do_vacuum = KIV_FALSE;
    const auto *oldest = static_cast<const PACK_FILE *>(b_btFirst(pack->packFiles));
    if (oldest == nullptr) return sOKAY;
    const PACK_FILE *current = pack->current_pack_file;
    const uint64_t total = kIndexPageBytes * idindex->data.d.num_pages + pack->total_pack_size;
    if (total + kSizeHeadroom > db_size_max) {
        if (oldest == current || oldest->num_trans != 0) return sOKAY;
        uint32_t size = 0, inUse = 0;
        KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(idindex, oldest->pack_id, &size, &inUse,
                                                                                nullptr));
        // A pack with neither usage nor size gives a pass nothing to do: it
        // waits for the deletion of unused files, and choosing it again and
        // again would never end a vacuum that loops while one is due.
        if (db_size_max < total + 2 * uint64_t{inUse} && (inUse != 0 || size != 0)) {
            *pack_id = oldest->pack_id;
            *do_vacuum = KIV_TRUE;
            return sOKAY;
        }
    }
    const auto *r = static_cast<const ID_INDEX_RELATIVE_IN_USE *>(b_btFirst(idindex->data.d.btPackRelativeInUse));
    if (r == nullptr) return sOKAY;
    KIV_ASSERT(r->size != 0); // only packs with a final size are ordered by relative usage
    if (current != nullptr && r->pack_id == current->pack_id) return sOKAY;
    if (100 * uint64_t{r->in_use} <= uint64_t{vacuum_percentage} * r->size) {
        *pack_id = r->pack_id;
        *do_vacuum = KIV_TRUE;
    }
    return sOKAY;
}

KIV_RETCODE pack_vacuum_pack(PACK *pack, DBOI_DISK *dboi_d, ID_INDEX *idindex, KIV_PACK_ID pack_id,
                             uint32_t pack_write_chunk_blocks, uint32_t vacuum_read_chunk_blocks,
                             uint32_t vacuum_write_chunk_blocks, DBO_ALLOCATE_CHANGE_FCN alloc_fcn,
                             DBO_FREE_CHANGE_FCN free_fcn, void *ctx, KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr || dboi_d == nullptr || idindex == nullptr || alloc_fcn == nullptr || free_fcn == nullptr ||
        dboi_d->pack_mark == nullptr)
        return eINVNULLARG;
    if (idindex->type != ID_INDEX_TYPE_DISK) return eINVARG;
    KIV_TRY(pack_writes_allowed(pack)); // moves after a failed sync would be refused half way
    // Moves commit as the instance's transaction: one of its own running
    // would be committed with them.
    if (holdsChanges(dboi_d)) return eTRACTIVE;
    PACK_MARK *pm = dboi_d->pack_mark;
    // A transaction that a failed round could not end holds no change: end it.
    if (pm->localPrevPartTrans != PACK_MARK_NO_PARTTRANS) KIV_TRY(pack_mark_abort(pm, nullptr, nullptr, nullptr));

    uint32_t size = 0, inUse = 0;
    uint64_t resume = 0;
    KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(idindex, pack_id, &size, &inUse, &resume));
    if (inUse == 0) {
        if (size == 0) return sNOTFOUND;
        // Nothing live: the pack becomes deletable as it is.
        KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(idindex, pack_id, 0, IDINDEX_KEEP_U32,
                                                                                IDINDEX_KEEP_U64));
        return pack_mark_delete_unused_files(pm);
    }
    // A pack still being written has no end to scan to yet.
    if (size == 0) return sNOTFOUND;
    const uint64_t first = blockAddress(pack_id, 0);
    const uint64_t end = first + size;
    // Usage left after a scan reached the end means the usage and the marks
    // disagree.
    if (resume < first || resume >= end) return eDBCORRUPTED;

    const KIV_TRANS_DURABILITY d = vacuumDurability(durability);
    const uint32_t readBlocks = atLeastOneBlock(vacuum_read_chunk_blocks);
    const uint32_t writeBlocks = atLeastOneBlock(vacuum_write_chunk_blocks);
    const uint32_t roundBlocks = atLeastOneBlock(pack_write_chunk_blocks);
    const uint64_t stop = resume + readBlocks < end ? resume + readBlocks : end;
    PACK_VACUUM_ENTRY_CONTEXT cx{pack, idindex, dboi_d, dboi_d->btChanges, alloc_fcn, free_fcn, ctx};

    uint64_t pos = resume;
    uint64_t moved = 0;
    while (pos < stop && moved < writeBlocks && moved < inUse) {
        uint64_t next = pos, count = 0;
        KIV_RETCODE rc = scanRound(&cx, pos, stop, end, roundBlocks, &next, &count);
        if (rc == sOKAY) rc = pack_vacuum_check_moves(idindex, cx.btChanges);
        if (rc == sOKAY) rc = pack_vacuum_flush_moves(pack, dboi_d, writeBlocks, d);
        TXID txid = 0;
        if (rc == sOKAY) rc = pack_mark_commit(pm, cx.btChanges, d, resumeOf(pack_id, next), pack_id, &txid);
        if (rc != sOKAY) return failRound(&cx, rc);
        free_changes(cx.btChanges, free_fcn, ctx);
        // Every round reads at least one mark: a pass always ends.
        KIV_ASSERT(next > pos && next <= end);
        moved += count;
        if (moved >= inUse && pack_find_file(pack, pack_id) == nullptr) break;
        pageOut(pack, pack_id, pos, next);
        pos = next;
    }
    KIV_ASSERT(b_btCount(dboi_d->btChanges) == 0 && b_arrCount(dboi_d->arrChanges) == 0);
    return sOKAY;
}

KIV_RETCODE pack_vacuum_check_moves(ID_INDEX *idindex, B_BT changes) {
    if (idindex == nullptr || changes == nullptr) return eINVNULLARG;
    try {
        // Blocks moved off each pack; a round's moves come from a few packs.
        std::vector<std::pair<KIV_PACK_ID, uint64_t>> taken;
        for (auto *c = static_cast<const KIV_CHANGE_DISK *>(b_btFirst(changes)); c != nullptr;
             c = static_cast<const KIV_CHANGE_DISK *>(b_btNext(changes))) {
            if (c->action != KIV_VACUUM_MOVE_ACTION) continue;
            const KIV_PACK_ID p = packOf(c->ond.oldLoc_block_offset);
            auto t = std::find_if(taken.begin(), taken.end(), [p](const auto &e) { return e.first == p; });
            if (t == taken.end()) t = taken.insert(taken.end(), {p, 0});
            t->second += pack_usage_blocks(c->onu.oldLoc_num_blocks); // as the usage counts them
        }
        for (const auto &[p, blocks] : taken) {
            uint32_t inUse = 0;
            KIV_TRY(
                idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(idindex, p, nullptr, &inUse, nullptr));
            if (blocks > inUse) return eDBCORRUPTED;
        }
    } catch (const std::bad_alloc &) {
        return eNOMEMORY;
    }
    return sOKAY;
}

KIV_RETCODE pack_vacuum_flush_moves(PACK *pack, DBOI_DISK *dboi_d, uint32_t minBlocksToWrite,
                                    KIV_TRANS_DURABILITY durability) {
    if (pack == nullptr || dboi_d == nullptr) return eINVNULLARG;
    DBOI_DISK *dd = dboi_d;
    const uint32_t minBlocks = atLeastOneBlock(minBlocksToWrite);
    KIV_RETCODE rc = sOKAY;
    for (auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFirst(dd->btChanges)); c != nullptr && rc == sOKAY;
         c = static_cast<KIV_CHANGE_DISK *>(b_btNext(dd->btChanges))) {
        if (c->action != KIV_VACUUM_MOVE_ACTION) continue;
        if (dd->currDrawerUpdate == nullptr || dd->currDrawerUpdate->drawerId != c->drawerId)
            rc = dboi_add_drawer_to_list(dd, c->drawerId);
        const uint32_t blocks = c->onu.oldLoc_num_blocks;
        const uint64_t from = c->ond.oldLoc_block_offset;
        // The buffer holds whole blocks, currBlocks of them.
        KIV_ASSERT(dd->buffChangedData.len == size_t{dd->currBlocks} * PACK_BLOCK_SIZE);
        if (rc == sOKAY && blocks != 0) {
            void *to = nullptr;
            rc = b_buffAllocateBuffer(&dd->buffChangedData, size_t{blocks} * PACK_BLOCK_SIZE, &to);
            if (rc == sOKAY) rc = pack_read_data(pack, to, from, blocks);
        }
        if (rc == sOKAY) rc = b_arrAdd(dd->arrChanges, c, nullptr);
        if (rc != sOKAY) break;
        // The new place, relative to the data of the mark being filled.
        c->ond.newLoc_block_offset = dd->currBlocks;
        c->onu.newLoc_num_blocks = static_cast<uint16_t>(blocks);
        dd->currBlocks += blocks;
        ++dd->currDrawerUpdate->num_updates;
        if (dd->currBlocks >= minBlocks) rc = pack_vacuum_flush_change_buffer(dd, durability);
    }
    if (rc == sOKAY) rc = pack_vacuum_flush_change_buffer(dd, durability);
    if (rc != sOKAY) dboi_clear_change_buffer(dd, nullptr, nullptr);
    return rc;
}

KIV_RETCODE pack_vacuum_flush_change_buffer(DBOI_DISK *dboi_d, KIV_TRANS_DURABILITY durability) {
    if (dboi_d == nullptr) return eINVNULLARG;
    KIV_RETCODE rc = sOKAY;
    if (b_arrCount(dboi_d->arrChanges) != 0) {
        KIV_ASSERT(dboi_d->drawerUpdateList.num >= 1); // every change was counted in a drawer's record
        rc = pack_mark_parttrans(dboi_d->pack_mark, &dboi_d->buffChangedData, dboi_d->arrChanges,
                                 dboi_d->drawerUpdateList.array, dboi_d->drawerUpdateList.num, durability);
    }
    // The changes stay in btChanges, which owns them.
    dboi_clear_change_buffer(dboi_d, nullptr, nullptr);
    return rc;
}

} // extern "C"
