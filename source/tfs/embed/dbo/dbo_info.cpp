// dbo_info.cpp - what the information query reports of the pack files of a
// database object on disk: sizes as the files hold them, live bytes, the
// vacuum's resume position, snapshots and unfinished transactions.

#include "tfs/embed/dbo/dbo.h"
#include "psp/psp.h"

namespace {

constexpr uint64_t kBlockBytes = 16;
constexpr uint64_t kPageDataBytes = 65520; // data bytes behind each 16-byte page header
constexpr uint64_t kRelativeMask = (uint64_t{1} << PACK_ADDRESS_SHIFT) - 1;

// The bytes a file takes to hold b data blocks: the blocks and one page
// header per page of data begun.
uint32_t fileBytes(uint64_t b) {
    const uint64_t headers = (kBlockBytes * b + kPageDataBytes - 1) / kPageDataBytes;
    return static_cast<uint32_t>(kBlockBytes * (b + headers));
}

} // namespace

extern "C" {

KIV_RETCODE dbo_info_pack_file_or_next_disk(DBO *dbo, KIV_PACK_ID pack_id, DBO_PACK_INFO *info) {
    if (dbo == nullptr || info == nullptr) return eINVNULLARG;
    if (dbo->type != DBO_TYPE_DISK || dbo->data.d == nullptr || dbo->data.d->pack == nullptr) return sNOTFOUND;
    PACK *pack = dbo->data.d->pack;
    const PACK_FILE *f = pack_find_file_or_next(pack, pack_id);
    if (f == nullptr) return sNOTFOUND;
    uint32_t blocks = 0, inUse = 0;
    uint64_t resume = 0;
    KIV_TRY(idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(dbo->idindex, f->pack_id, &blocks, &inUse,
                                                                            &resume));
    *info = DBO_PACK_INFO{};
    info->pack_file_id = f->pack_id;
    info->size = blocks != 0 ? fileBytes(blocks) : f->size;
    info->in_use = static_cast<uint32_t>(kBlockBytes * inUse);
    info->resume = fileBytes(resume & kRelativeMask);
    const KIV_PACK_ID held = idindex_lowest_held_pack(dbo->idindex);
    if (held != IDINDEX_NO_PACK && f->pack_id >= held) {
        B_MAP_VALUE holders = 0;
        if (b_uintmapFind(dbo->idindex->data.d.packHold, held, &holders) == sOKAY)
            info->snapshot = static_cast<uint32_t>(holders);
    }
    info->trans = f->num_trans;
    info->flush = f->pack_id < pack->flush_packId_plus_one ? 1u : 0u;
    return sOKAY;
}

} // extern "C"
