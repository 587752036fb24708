/*
 * mark_database.cpp - marks and steps that concern the whole database: the
 * ID-index flush mark, drop, initialize, a new pack file on request, abort,
 * finalizing a file that a transaction left, and deleting pack files that
 * nothing needs any more.
 *
 * Callers hold the database object's semaphore.
 */
#include "psp/system/fault_inject.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/mark/mark_internal.h"

namespace {

using kiv::tfs::packOf;
using kiv::tfs::raised;

uint32_t headerBlocks(const PACK_MARK *pm) { return static_cast<uint32_t>(pm->buffHeader.len / PACK_BLOCK_SIZE); }

// Writes the header alone at address and moves the file past it.
KIV_RETCODE writeHeaderMark(PACK_MARK *pm, uint64_t address) {
    const kiv::tfs::Piece piece{pm->buffHeader.data.ptr, headerBlocks(pm)};
    const KIV_RETCODE rc = kiv::tfs::writePieces(pm, address, &piece, 1);
    return rc;
}

} // namespace

extern "C" {

KIV_RETCODE pack_mark_idindex_flush(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability) {
    if (packMark == nullptr || packMark->pack == nullptr || packMark->idindex == nullptr) return eINVNULLARG;
    KIV_TRY(pack_writes_allowed(packMark->pack));
    // The index syncs as this flush does, whatever other users of the
    // database ask of theirs. Its pages count as written once they went
    // out: after a failed sync of them no later flush would write them
    // again, and its mark would claim them durable. (A failed write gives
    // the same code and is treated alike.)
    const KIV_RETCODE flushed = idindex_flush_durability(packMark->idindex, durability);
    if (flushed == eFILEIO) pack_refuse_writes(packMark->pack);
    KIV_TRY(flushed);
    uint64_t address = 0, prevMark = 0, prevChain = 0, prevCommit = 0;
    KIV_TRY(pack_mark_access_pack_file(packMark, 0, MARK_IDINDEX_FLUSH, durability, &address, &prevMark, &prevChain,
                                       &prevCommit));
    b_encoderReset(packMark->encoderHeader);
    KIV_RETCODE rc =
        pack_mark_encode_headerEx(packMark, address - prevMark, prevMark - prevChain, prevMark - prevCommit,
                                  packMark->pack->last_trans_id, 0, MARK_IDINDEX_FLUSH);
    if (rc == sOKAY) rc = writeHeaderMark(packMark, address);
    b_encoderReset(packMark->encoderHeader);
    KIV_TRY(rc);
    packMark->current_pack_file->mark_detail.prev_cf_chain = address;
    kiv::fault::crashPoint(kiv::fault::kCrashInsideFlushMark);
    // The mark lets older pack files go: it must be on disk before they
    // are, or a crash would leave a roll-forward without its packs. So a
    // consistent database syncs it too.
    KIV_TRY(pack_flush(packMark->pack, raised(durability)));
    packMark->pack->flush_packId_plus_one = packOf(address);
    return pack_mark_delete_unused_files(packMark);
}

KIV_RETCODE pack_mark_commit_initialize(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability) {
    if (packMark == nullptr || packMark->pack == nullptr || packMark->idindex == nullptr) return eINVNULLARG;
    // Only a database without marks starts here (the decoder refuses an
    // initialize mark anywhere but at 0); asked on one with marks, it would
    // start a new pack file before finding that out.
    B_BT files = packMark->pack->packFiles;
    for (auto *f = static_cast<const PACK_FILE *>(b_btFirst(files)); f != nullptr;
         f = static_cast<const PACK_FILE *>(b_btNext(files)))
        if (f->size != 0) return eINVARG;
    uint64_t address = 0;
    KIV_TRY(pack_mark_access_pack_file(packMark, PACK_MARK_NEW_FILE_ESTIMATE, MARK_COMMIT_INITIALIZE, durability,
                                       &address, nullptr, nullptr, nullptr));
    if (address != 0) return eINVARG;
    b_encoderReset(packMark->encoderHeader);
    KIV_RETCODE rc = pack_mark_encode_headerEx(packMark, 0, 0, 0, 0, 0, MARK_COMMIT_INITIALIZE);
    if (rc == sOKAY) rc = writeHeaderMark(packMark, 0);
    b_encoderReset(packMark->encoderHeader);
    KIV_TRY(rc);
    PACK_MARK_DETAIL &md = packMark->current_pack_file->mark_detail;
    md.prev_mark = md.prev_cf_chain = md.prev_commit = 0;
    packMark->pack->last_trans_id = 0;
    packMark->pack->flush_packId_plus_one = 0;
    KIV_TRY(pack_flush(packMark->pack, raised(durability)));
    KIV_TRY(idindex_initialize(packMark->idindex));
    kiv::tfs::forgetTransaction(packMark);
    return sOKAY;
}

KIV_RETCODE pack_mark_drop(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability) {
    if (packMark == nullptr || packMark->pack == nullptr || packMark->idindex == nullptr) return eINVNULLARG;
    PACK *pack = packMark->pack;
    uint64_t address = 0, prevMark = 0;
    KIV_TRY(pack_mark_access_pack_file(packMark, PACK_MARK_NEW_FILE_ESTIMATE, MARK_DROP, durability, &address,
                                       &prevMark, nullptr, nullptr));
    PACK_FILE *dropFile = packMark->current_pack_file;
    const KIV_PACK_ID dropId = dropFile->pack_id;
    b_encoderReset(packMark->encoderHeader);
    KIV_RETCODE rc = pack_mark_encode_headerEx(packMark, address - prevMark, 0, 0, 0, 0, MARK_DROP);
    if (rc == sOKAY) rc = writeHeaderMark(packMark, address);
    b_encoderReset(packMark->encoderHeader);
    if (rc == sOKAY) {
        pack->last_trans_id = 0;
        pack->flush_packId_plus_one = dropId;
        rc = pack_flush(pack, raised(durability));
    }
    if (rc == sOKAY) kiv::fault::crashPoint(kiv::fault::kCrashAfterDropMark);
    // From here on the drop file holds no chain that anything may extend
    // (a mark after a failed drop starts the next file).
    dropFile->mark_detail = PACK_MARK_DETAIL{};
    if (rc == sOKAY) rc = idindex_drop_disk(packMark->idindex);
    KIV_TRY(rc);
    rc = pack_drop(pack, dropId, durability);
    if (rc != sOKAY) {
        // The drop file's record may be gone with the pack's current file.
        packMark->current_pack_file = pack->current_pack_file;
        return rc;
    }
    kiv::tfs::forgetTransaction(packMark);
    packMark->current_pack_file = nullptr;
    packMark->debug_inuse = 0;
    return sOKAY;
}

KIV_RETCODE pack_mark_request_next_pack(PACK_MARK *packMark, KIV_TRANS_DURABILITY durability) {
    if (packMark == nullptr) return eINVNULLARG;
    return pack_mark_access_pack_file(packMark, PACK_MARK_NEW_FILE_ESTIMATE, MARK_COMMIT_INITIALIZE, durability,
                                      nullptr, nullptr, nullptr, nullptr);
}

KIV_RETCODE pack_mark_abort(PACK_MARK *packMark, B_BT btChanges, PACK_MARK_RELEASE_FCN release, void *release_ctx) {
    if (packMark == nullptr || packMark->pack == nullptr) return eINVNULLARG;
    KIV_TRY(
        pack_mark_access_pack_file(packMark, 0, MARK_IGNORE, KIV_TRANS_DURABLE, nullptr, nullptr, nullptr, nullptr));
    // Only a transaction that wrote a partial mark is counted in files; one
    // that never wrote must not take another transaction's count away.
    if (packMark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS) {
        B_MAP_KEY id = 0;
        while (b_uintmapDeleteFirst(packMark->packMore, &id, nullptr) == sOKAY) {
            PACK_FILE *f = pack_find_file(packMark->pack, static_cast<KIV_PACK_ID>(id));
            KIV_ASSERT(f == nullptr || f->num_trans > 0);
            if (f != nullptr && f->num_trans > 0) --f->num_trans;
        }
        PACK_FILE *cur = packMark->current_pack_file;
        KIV_ASSERT(cur == nullptr || cur->num_trans > 0);
        if (cur != nullptr && cur->num_trans > 0) --cur->num_trans;
    }
    kiv::tfs::forgetTransaction(packMark);
    if (btChanges != nullptr) {
        while (void *change = b_btDeleteFirst(btChanges))
            if (release != nullptr) release(change, release_ctx);
    }
    return sOKAY;
}

KIV_RETCODE pack_mark_cond_finalize_file(PACK_MARK *packMark, PACK_FILE *pack_file) {
    if (packMark == nullptr || pack_file == nullptr || packMark->idindex == nullptr) return eINVNULLARG;
    if (pack_file->num_trans != 0) return sOKAY;
    uint32_t inUse = 0;
    KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(packMark->idindex, pack_file->pack_id,
                                                                            nullptr, &inUse, nullptr));
    if (inUse != 0) {
        // The file's end within its pack, in blocks (a full file ends at
        // the next pack's first address).
        const uint64_t size = pack_file->mark_detail.block_offset - kiv::tfs::blockAddress(pack_file->pack_id, 0);
        return idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(
            packMark->idindex, pack_file->pack_id, static_cast<uint32_t>(size), IDINDEX_KEEP_U32, IDINDEX_KEEP_U64);
    }
    KIV_TRY(idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(packMark->idindex, pack_file->pack_id, 0,
                                                                            IDINDEX_KEEP_U32, IDINDEX_KEEP_U64));
    if (packMark->pack->flush_packId_plus_one > pack_file->pack_id) return pack_mark_delete_unused_files(packMark);
    return sOKAY;
}

KIV_RETCODE pack_mark_delete_unused_files(PACK_MARK *packMark) {
    if (packMark == nullptr || packMark->pack == nullptr || packMark->idindex == nullptr) return eINVNULLARG;
    PACK *pack = packMark->pack;
    // After a failed sync the index may count what the disk never got: the
    // files stay for the next open's recovery.
    if (pack_writes_allowed(pack) != sOKAY) return sOKAY;
    const KIV_PACK_ID held = idindex_lowest_held_pack(packMark->idindex); // all ones when none
    while (auto *f = static_cast<PACK_FILE *>(b_btFirst(pack->packFiles))) {
        uint32_t size = 0, inUse = 0;
        KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(packMark->idindex, f->pack_id, &size,
                                                                                &inUse, nullptr));
        if (size != 0 || f->pack_id >= pack->flush_packId_plus_one || inUse != 0 || f->pack_id >= held ||
            f->num_trans != 0 || f == pack->current_pack_file)
            break;
        if (packMark->current_pack_file == f) packMark->current_pack_file = nullptr;
        KIV_TRY(pack_delete_file(pack, f->pack_id));
    }
    return sOKAY;
}

} // extern "C"
