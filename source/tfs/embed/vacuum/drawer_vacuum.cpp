/*
 * drawer_vacuum.cpp - the drawer vacuum: the items of a drawer's lowest
 * slots, wherever they lie, copied to the newest pack and committed as one
 * transaction of the requesting instance.
 *
 * One call moves at most the smaller of the two vacuum chunk sizes; it keeps
 * no position, so a call after it starts again at the drawer's lowest slot.
 */
#include "tfs/embed/commit/pack_commit.h"
#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// The walk's state: the moves made so far and the budget they may fill.
struct Walk {
    VACUUM_DRAWER_CTX *vx;
    KIV_DRAWER drawer;
    uint64_t budget;
    uint64_t blocks;
};

KIV_RETCODE addMove(void *ctx, KIV_SLOT slot, uint64_t block_offset, uint32_t num_blocks, KIV_BOOL_T *stop) {
    auto *w = static_cast<Walk *>(ctx);
    VACUUM_DRAWER_CTX *vx = w->vx;
    KIV_CHANGE_DISK *c = nullptr;
    KIV_TRY(vx->alloc_fcn(&c, vx->ctx));
    *c = KIV_CHANGE_DISK{};
    c->slot = slot;
    c->drawerId = w->drawer;
    c->action = KIV_VACUUM_MOVE_ACTION;
    KIV_ASSERT(num_blocks <= IDINDEX_MAX_BLOCKS);
    c->onu.oldLoc_num_blocks = static_cast<uint16_t>(num_blocks);
    c->ond.oldLoc_block_offset = block_offset;
    const KIV_RETCODE rc = b_btAdd(vx->dboi_d->btChanges, c);
    if (rc != sOKAY) {
        vx->free_fcn(c, vx->ctx);
        return rc;
    }
    w->blocks += num_blocks;
    *stop = w->blocks >= w->budget ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
}

uint32_t blocksOf(uint32_t bytes) { return bytes / PACK_BLOCK_SIZE == 0 ? 1 : bytes / PACK_BLOCK_SIZE; }

void releaseTrampoline(void *change, void *ctx) {
    const auto *vx = static_cast<const VACUUM_DRAWER_CTX *>(ctx);
    vx->free_fcn(static_cast<KIV_CHANGE_DISK *>(change), vx->ctx);
}

// Under the object's semaphore.
KIV_RETCODE vacuumDrawer(VACUUM_DRAWER_CTX *vx, KIV_DRAWER drawerId) {
    DBO *dbo = vx->dbo;
    DBOI_DISK *dd = vx->dboi_d;
    KIV_TRY(kiv::tfs::writable(dbo));
    const KIV_DB_TFS_CONFIGURATION &config = dbo->db->config;
    const uint32_t readBlocks = blocksOf(config.vacuum_read_chunk_size);
    const uint32_t writeBlocks = blocksOf(config.vacuum_write_chunk_size);
    const KIV_TRANS_DURABILITY durability =
        config.durability == KIV_TRANS_DURABLE ? KIV_TRANS_CONSISTENT : config.durability;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    const KIV_RETCODE found = idindex_find_drawer(dbo->idindex, drawerId, &drawer);
    if (found == sNOTFOUND) return sOKAY; // a drawer without items: nothing to move
    KIV_TRY(found);
    Walk w{vx, drawerId, readBlocks < writeBlocks ? readBlocks : writeBlocks, 0};
    KIV_TRY(idindex_request_vacuum_range_disk(dbo->idindex, drawer, addMove, &w));
    if (b_btCount(dd->btChanges) == 0) return sOKAY;
    KIV_TRY(pack_vacuum_check_moves(dbo->idindex, dd->btChanges));
    KIV_TRY(pack_vacuum_flush_moves(dbo->data.d->pack, dd, blocksOf(config.pack_write_chunk_size), durability));
    TXID txid = 0;
    return pack_mark_commit(dd->pack_mark, dd->btChanges, durability, 0, PACK_COMMIT_DRAWER_VACUUM, &txid);
}

} // namespace

extern "C" {

KIV_RETCODE vacuumDrawerFcn(KIV_DRAWER drawer, void *ctx) {
    auto *vx = static_cast<VACUUM_DRAWER_CTX *>(ctx);
    if (vx == nullptr || vx->dbo == nullptr || vx->dboi_d == nullptr || vx->alloc_fcn == nullptr ||
        vx->free_fcn == nullptr)
        return eINVNULLARG;
    DBO *dbo = vx->dbo;
    DBOI_DISK *dd = vx->dboi_d;
    if (dbo->type != DBO_TYPE_DISK || dbo->data.d == nullptr || dd->pack_mark == nullptr) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    // The moves commit as the instance's transaction: one of its own
    // running would be committed with them.
    if (b_btCount(dd->btChanges) != 0 || b_arrCount(dd->arrChanges) != 0 || dd->abortOnly != sOKAY) return eTRACTIVE;
    // A transaction that an earlier failure could not end holds no change.
    if (dd->pack_mark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS)
        KIV_TRY(pack_mark_abort(dd->pack_mark, nullptr, nullptr, nullptr));
    const KIV_RETCODE rc = vacuumDrawer(vx, drawer);
    if (rc != sOKAY) {
        // Partial marks written for the moves are never committed.
        dboi_clear_change_buffer(dd, nullptr, nullptr);
        (void)pack_mark_abort(dd->pack_mark, dd->btChanges, releaseTrampoline, vx); // the code is rc's
    }
    free_changes(dd->btChanges, vx->free_fcn, vx->ctx);
    KIV_ASSERT(b_btCount(dd->btChanges) == 0 && b_arrCount(dd->arrChanges) == 0);
    return rc;
}

} // extern "C"
