/*
 * mark_writer.cpp - the mark writer: making and freeing it, choosing where
 * its next mark goes (and counting its transaction in every file it writes
 * to), encoding headers, and writing partial-transaction and commit-more
 * marks.
 *
 * A mark is written piece by piece (header, metadata, data). When a piece
 * fails, nothing of the mark stays: the file gets back the size it had
 * before it, its next address and previous marks stay where they were, and
 * the next mark goes over the torn bytes. Recovery walks the marks forward
 * and stops at the first that does not decode, so a later mark appended
 * after torn bytes would be cut off with them, committed or not.
 */
#include <initializer_list>

#include "psp/kiv_assert.h"
#include "tfs/embed/mark/mark_internal.h"
#include "tfs/embed/tfs_util.h"

namespace {

constexpr uint32_t kTreeSlots = 32;
constexpr uint32_t kMapArray = 16;

bool isInsertOrUpdate(uint16_t a) {
    return a == KIV_UPDATE_ACTION || a == KIV_INSERT_ACTION || a == KIV_VACUUM_MOVE_ACTION;
}
bool isDelete(uint16_t a) { return a == KIV_DELETE_ACTION || a == KIV_DELETE_RANGE_ACTION; }

// Checks that the changes are exactly what the drawer records announce, in
// their grouping, so that a reader of the metadata gets them back.
KIV_RETCODE checkGrouping(B_ARRAY_C changes, const KIV_DRAWER_UPDATES *updates, uint32_t numUpdates) {
    uint64_t i = 0;
    const uint32_t n = b_arrCount(changes);
    for (uint32_t r = 0; r < numUpdates; ++r) {
        const KIV_DRAWER_UPDATES &u = updates[r];
        const uint64_t insUpd = uint64_t{u.num_inserts} + u.num_updates;
        const uint64_t total = insUpd + u.num_deletes;
        if (total > n - i) return eINVARG;
        for (uint64_t k = 0; k < total; ++k, ++i) {
            void *p = nullptr;
            KIV_TRY(b_arrLookup(changes, static_cast<uint32_t>(i), &p));
            const auto *c = static_cast<const KIV_CHANGE_DISK *>(p);
            if (c->drawerId != u.drawerId) return eINVARG;
            if (k < insUpd ? !isInsertOrUpdate(c->action) : !isDelete(c->action)) return eINVARG;
        }
    }
    return i == n ? sOKAY : eINVARG;
}

KIV_RETCODE encodeMetaData(PACK_MARK *pm, B_ARRAY_C changes, const KIV_DRAWER_UPDATES *updates, uint32_t numUpdates) {
    B_ENCODER enc = pm->encoderMetaData;
    KIV_TRY(b_encoderEncodeUint32(enc, numUpdates));
    uint32_t i = 0;
    for (uint32_t r = 0; r < numUpdates; ++r) {
        const KIV_DRAWER_UPDATES &u = updates[r];
        const uint32_t insUpd = u.num_inserts + u.num_updates;
        KIV_TRY(b_encoderEncodeUint32(enc, u.drawerId));
        KIV_TRY(b_encoderEncodeUint32(enc, insUpd));
        KIV_TRY(b_encoderEncodeUint32(enc, u.num_deletes));
        for (uint32_t k = 0; k < insUpd + u.num_deletes; ++k, ++i) {
            void *p = nullptr;
            KIV_TRY(b_arrLookup(changes, i, &p));
            const auto *c = static_cast<const KIV_CHANGE_DISK *>(p);
            KIV_TRY(b_encoderEncodeSlot(enc, c->slot));
            uint32_t v = 1;
            if (isInsertOrUpdate(c->action)) v = c->onu.newLoc_num_blocks;
            if (c->action == KIV_DELETE_RANGE_ACTION) v = c->ond.num_deleted;
            KIV_TRY(b_encoderEncodeUint32(enc, v));
        }
    }
    return b_buffPad(&pm->buffMetaData, PACK_BLOCK_SIZE);
}

uint32_t blocksOf(const KIV_BUFFER &b) { return static_cast<uint32_t>(b.len / PACK_BLOCK_SIZE); }

// The check carried on over a mark's pieces, as they lie in the file.
uint32_t checkOf(uint32_t crc, const kiv::tfs::Piece *pieces, size_t numPieces) {
    for (size_t i = 0; i < numPieces; ++i)
        crc = pack_crc32c(crc, pieces[i].bytes, size_t{pieces[i].blocks} * PACK_BLOCK_SIZE);
    return crc;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE writePieces(PACK_MARK *pm, uint64_t address, const Piece *pieces, size_t numPieces) {
    PACK_FILE *f = pm->current_pack_file;
    KIV_ASSERT(f != nullptr && f->mark_detail.block_offset == address);
    const uint32_t size = f->size;
    uint64_t at = address;
    KIV_RETCODE rc = sOKAY;
    for (size_t i = 0; i < numPieces && rc == sOKAY; ++i) {
        if (pieces[i].blocks == 0) continue;
        rc = pack_write_data(pm->pack, pieces[i].bytes, at, pieces[i].blocks, PACK_APPEND_FILE);
        if (rc == sOKAY) at += pieces[i].blocks;
    }
    if (rc != sOKAY) {
        // The mark counts only whole: the next one goes where it began.
        pack_undo_append(pm->pack, f, size);
        return rc;
    }
    f->mark_detail.block_offset = at;
    f->mark_detail.prev_mark = address;
    return sOKAY;
}

void resetEncoders(PACK_MARK *pm) {
    b_encoderReset(pm->encoderHeader);
    b_encoderReset(pm->encoderMetaData);
}

void forgetTransaction(PACK_MARK *pm) {
    pm->localPrevPartTrans = PACK_MARK_NO_PARTTRANS;
    pm->part_lost = KIV_FALSE;
    pm->trans_check = 0;
    (void)b_uintmapDeleteAll(pm->packMore); // frees nothing it could fail on
    (void)b_uintmapDeleteAll(pm->packInuse);
    pack_mark_idindex_page_reset(pm);
    pack_mark_idindex_num_used_reset(pm);
}

} // namespace kiv::tfs

extern "C" {

KIV_COMPARE cmp_pack_mark_num_used(const void *a, const void *b, void *) {
    const auto *x = static_cast<const PACK_MARK_NUM_USED *>(a);
    const auto *y = static_cast<const PACK_MARK_NUM_USED *>(b);
    const KIV_COMPARE c = kiv::tfs::threeWay(x->drawerID, y->drawerID);
    return c != KIV_EQ ? c : kiv::tfs::threeWay(x->seq, y->seq);
}

KIV_COMPARE cmp_pack_mark_idindex_page(const void *a, const void *b, void *) {
    const auto *x = static_cast<const PACK_MARK_IDINDEX_PAGE_ACTIONS *>(a);
    const auto *y = static_cast<const PACK_MARK_IDINDEX_PAGE_ACTIONS *>(b);
    const KIV_COMPARE c = kiv::tfs::threeWay(x->drawerID, y->drawerID);
    return c != KIV_EQ ? c : kiv::tfs::threeWay(x->seq, y->seq);
}

KIV_RETCODE pack_mark_alloc(PACK_MARK **packMark) {
    if (packMark == nullptr) return eINVNULLARG;
    *packMark = nullptr;
    PSP_MEMTAG tag = nullptr;
    PACK_MARK *pm = nullptr;
    KIV_TRY(kiv::tfs::newOnOwnTag(&pm, &tag));
    pm->tag = tag;
    pm->localPrevPartTrans = PACK_MARK_NO_PARTTRANS;
    b_buffInit(&pm->buffHeader, tag);
    b_buffInit(&pm->buffMetaData, tag);
    KIV_RETCODE rc = b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &pm->buffHeader, tag, &pm->encoderHeader);
    if (rc == sOKAY)
        rc = b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &pm->buffMetaData, tag, &pm->encoderMetaData);
    if (rc == sOKAY) rc = b_uintmapCreateEx(&pm->packInuse, 0, kMapArray, nullptr, nullptr, tag, __FILE__, __LINE__);
    if (rc == sOKAY) rc = b_uintmapCreateEx(&pm->packMore, 0, kMapArray, nullptr, nullptr, tag, __FILE__, __LINE__);
    if (rc == sOKAY)
        rc = B_BT_CREATE("idIndexNumUsed", cmp_pack_mark_num_used, kTreeSlots, 0, nullptr, &pm->idIndexNumUsed);
    if (rc == sOKAY)
        rc = B_BT_CREATE("idIndexPageActions", cmp_pack_mark_idindex_page, kTreeSlots, 0, nullptr,
                         &pm->idIndexPageActions);
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &pm->poolFreeBlocks);
    if (rc != sOKAY) {
        pack_mark_free(pm);
        return rc;
    }
    *packMark = pm;
    return sOKAY;
}

void pack_mark_free(PACK_MARK *packMark) {
    if (packMark == nullptr) return;
    b_btDestroy(packMark->idIndexPageActions);
    b_btDestroy(packMark->idIndexNumUsed);
    b_uintmapDestroy(packMark->packMore);
    b_uintmapDestroy(packMark->packInuse);
    b_encoderDestroy(packMark->encoderMetaData);
    b_encoderDestroy(packMark->encoderHeader);
    b_buffTerm(&packMark->buffMetaData);
    b_buffTerm(&packMark->buffHeader);
    psp_poolDestroy(packMark->poolFreeBlocks);
    psp_freeTagMem(packMark->tag, KIV_TRUE, __FILE__, __LINE__);
}

void pack_mark_open(PACK_MARK *packMark, PACK *pack, ID_INDEX *idindex) {
    if (packMark == nullptr) return;
    packMark->pack = pack;
    packMark->idindex = idindex;
    packMark->current_pack_file = nullptr;
    packMark->localPrevPartTrans = PACK_MARK_NO_PARTTRANS;
    packMark->part_lost = KIV_FALSE;
    packMark->trans_check = 0;
}

void pack_mark_idindex_page_reset(PACK_MARK *packMark) {
    if (packMark == nullptr || packMark->idIndexPageActions == nullptr) return;
    while (void *r = b_btDeleteFirst(packMark->idIndexPageActions)) psp_poolPut(packMark->poolFreeBlocks, r);
}

void pack_mark_idindex_num_used_reset(PACK_MARK *packMark) {
    if (packMark == nullptr || packMark->idIndexNumUsed == nullptr) return;
    while (void *r = b_btDeleteFirst(packMark->idIndexNumUsed)) psp_poolPut(packMark->poolFreeBlocks, r);
}

KIV_RETCODE pack_mark_access_pack_file(PACK_MARK *packMark, uint64_t estimatedSize, MARK_TYPE markType,
                                       KIV_TRANS_DURABILITY durability, uint64_t *block_offset, uint64_t *prev_mark,
                                       uint64_t *prev_cf_chain, uint64_t *prev_commit) {
    if (packMark == nullptr || packMark->pack == nullptr) return eINVNULLARG;
    PACK_FILE *f = nullptr;
    uint64_t bo = 0;
    KIV_TRY(pack_access_pack_file(packMark->pack, PACK_CURRENT_FILE, estimatedSize, markType, durability, &f, &bo,
                                  prev_mark, prev_cf_chain, prev_commit));
    if (block_offset != nullptr) *block_offset = bo;
    if (f == nullptr) return sOKAY; // only asked where things stand, and there is no file yet
    if (f != packMark->current_pack_file || bo == 0) {
        const bool moved = packMark->current_pack_file != nullptr && packMark->current_pack_file != f;
        packMark->current_pack_file = f;
        // The running transaction goes on in this file too: count it here
        // and remember where it was in the file it left.
        if (moved && packMark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS) {
            const KIV_PACK_ID left = kiv::tfs::packOf(packMark->localPrevPartTrans);
            if (left != f->pack_id) {
                KIV_TRY(b_uintmapSet(packMark->packMore, left, packMark->localPrevPartTrans));
                ++f->num_trans;
            }
        }
        if (bo != 0 && kiv::tfs::relativeBlock(bo) == 0) {
            if (PACK_FILE *prev = pack_find_file(packMark->pack, f->pack_id - 1))
                KIV_TRY(pack_mark_cond_finalize_file(packMark, prev));
        }
    }
    if (markType == MARK_PARTTRANS_FIRST || markType == MARK_COMMIT_NO_PARTTRANS) ++f->num_trans;
    return sOKAY;
}

KIV_RETCODE pack_mark_encode_headerEx(PACK_MARK *packMark, uint64_t prevDelta, uint64_t second, uint64_t third,
                                      uint64_t fourth, uint64_t fifth, MARK_TYPE mark_type) {
    if (packMark == nullptr) return eINVNULLARG;
    B_ENCODER enc = packMark->encoderHeader;
    for (uint64_t v : {prevDelta, second, third, fourth, fifth, uint64_t{static_cast<uint32_t>(mark_type)}})
        KIV_TRY(b_encoderEncodeUint64(enc, v));
    return b_buffPad(&packMark->buffHeader, PACK_BLOCK_SIZE);
}

void update_block_offset_of_changes(KIV_CHANGE_DISK *const *changes, uint32_t numChanges, uint64_t base) {
    if (changes == nullptr) return;
    for (uint32_t i = 0; i < numChanges; ++i)
        if (kiv::tfs::actionHasNewLocation(changes[i]->action)) changes[i]->ond.newLoc_block_offset += base;
}

KIV_RETCODE pack_mark_parttrans(PACK_MARK *packMark, const KIV_BUFFER *buffChangedData, B_ARRAY_C arrChanges,
                                const KIV_DRAWER_UPDATES *drawerUpdates, uint32_t numDrawerUpdates,
                                KIV_TRANS_DURABILITY durability) {
    if (packMark == nullptr || buffChangedData == nullptr || arrChanges == nullptr ||
        (drawerUpdates == nullptr && numDrawerUpdates != 0))
        return eINVNULLARG;
    if (buffChangedData->len % PACK_BLOCK_SIZE != 0) return eINVARG;
    KIV_TRY(checkGrouping(arrChanges, drawerUpdates, numDrawerUpdates));
    const uint64_t dataBlocks = buffChangedData->len / PACK_BLOCK_SIZE;
    if (dataBlocks > PACK_MARK_MAX_LENGTH) return eINVARG;
    const MARK_TYPE type =
        packMark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS ? MARK_PARTTRANS_NEXT : MARK_PARTTRANS_FIRST;
    kiv::tfs::resetEncoders(packMark);
    KIV_RETCODE rc = encodeMetaData(packMark, arrChanges, drawerUpdates, numDrawerUpdates);
    if (rc != sOKAY) {
        kiv::tfs::resetEncoders(packMark);
        return rc;
    }
    uint64_t address = 0, prevMark = 0;
    rc = pack_mark_access_pack_file(packMark, b_arrCount(arrChanges) + dataBlocks, type, durability, &address,
                                    &prevMark, nullptr, nullptr);
    if (rc != sOKAY) {
        kiv::tfs::resetEncoders(packMark);
        return rc;
    }
    // The transaction counts in this file from here on, whatever happens
    // next: abort finds it through localPrevPartTrans.
    const uint64_t prevPart = packMark->localPrevPartTrans;
    packMark->localPrevPartTrans = address;
    // After a partial mark that did not reach the file the transaction can
    // only be aborted: the chain would point at a mark that is not there
    // (or at another's that went where it began).
    if (type == MARK_PARTTRANS_NEXT && (packMark->part_lost || prevPart > prevMark)) rc = eINVARG;
    const uint64_t second = type == MARK_PARTTRANS_NEXT && rc == sOKAY ? prevMark - prevPart : 0;
    if (rc == sOKAY)
        rc = pack_mark_encode_headerEx(packMark, address - prevMark, second, blocksOf(packMark->buffMetaData),
                                       dataBlocks, 0, type);
    if (rc == sOKAY) {
        const uint64_t dataStart = address + blocksOf(packMark->buffHeader) + blocksOf(packMark->buffMetaData);
        update_block_offset_of_changes(reinterpret_cast<KIV_CHANGE_DISK *const *>(arrChanges->arr),
                                       b_arrCount(arrChanges), dataStart);
        const kiv::tfs::Piece pieces[] = {{packMark->buffHeader.data.ptr, blocksOf(packMark->buffHeader)},
                                          {packMark->buffMetaData.data.ptr, blocksOf(packMark->buffMetaData)},
                                          {buffChangedData->data.ptr, static_cast<uint32_t>(dataBlocks)}};
        rc = kiv::tfs::writePieces(packMark, address, pieces, 3);
        if (rc == sOKAY) packMark->trans_check = checkOf(packMark->trans_check, pieces, 3);
    }
    if (rc != sOKAY) packMark->part_lost = KIV_TRUE;
    kiv::tfs::resetEncoders(packMark);
    return rc;
}

KIV_RETCODE pack_mark_write_commit_more(PACK_MARK *packMark, uint64_t block_offset, uint64_t prev_mark_delta,
                                        uint64_t prev_commit_delta, uint64_t prev_parttrans_delta, uint64_t trans_id,
                                        KIV_TRANS_DURABILITY durability, PACK_WRITE rewrite, uint32_t *header_blocks) {
    if (packMark == nullptr) return eINVNULLARG;
    b_encoderReset(packMark->encoderHeader);
    KIV_RETCODE rc = pack_mark_encode_headerEx(packMark, prev_mark_delta, prev_commit_delta, prev_parttrans_delta,
                                               trans_id, 0, MARK_COMMIT_MORE);
    const uint32_t blocks = blocksOf(packMark->buffHeader);
    PACK_FILE *f = pack_find_file(packMark->pack, kiv::tfs::packOf(block_offset));
    const uint32_t size = f != nullptr ? f->size : 0;
    if (rc == sOKAY) rc = pack_write_data(packMark->pack, packMark->buffHeader.data.ptr, block_offset, blocks, rewrite);
    b_encoderReset(packMark->encoderHeader);
    // A torn commit-more mark goes too: the file ends where it belongs, and
    // the next try (or recovery) writes it there.
    if (rc != sOKAY && f != nullptr && rewrite == PACK_APPEND_FILE) pack_undo_append(packMark->pack, f, size);
    if (rc != sOKAY) return rc;
    if (header_blocks != nullptr) *header_blocks = blocks;
    return pack_flush(packMark->pack, kiv::tfs::raised(durability));
}

} // extern "C"
