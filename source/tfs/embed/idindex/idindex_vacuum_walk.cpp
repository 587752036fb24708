/*
 * idindex_vacuum_walk.cpp - walking a drawer's item entries from its lowest
 * slot up, for the vacuum that moves a drawer's items.
 *
 * Only the pages the drawer has are read: its page map is visited in
 * ascending sequence, and a sequence that is only requested (no page yet)
 * holds nothing.
 */
#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"

namespace {

using kiv::tfs::itemEntryOffset;

constexpr uint64_t kTopBit = 1ull << 63;
constexpr KIV_SLOT kSlotLimit = 1ull << 56; // slots of a drawer lie below it

// Hands the entries of one held page to fcn; *stop when fcn or the slot
// limit ended the walk.
KIV_RETCODE walkPage(const uint8_t *page, uint64_t seq, ID_INDEX_VACUUM_ENTRY_FCN fcn, void *ctx, bool *stop) {
    for (uint32_t i = 0; i < IDINDEX_PAGE_ENTRIES; ++i) {
        const KIV_SLOT slot = seq * IDINDEX_PAGE_ENTRIES + i;
        if (slot >= kSlotLimit) {
            *stop = true;
            return sOKAY;
        }
        const uint64_t e = kiv::tfs::getBE64(page + itemEntryOffset(i));
        if ((e & kTopBit) != 0) return eNOTIMPLEMENTED;
        ID_INDEX_DRAWER_ENTRY d{};
        KIV_TRY(idindex_entry_decode(e, &d));
        if (d.block_offset == 0) continue;
        KIV_BOOL_T halt = KIV_FALSE;
        KIV_TRY(fcn(ctx, slot, d.block_offset, d.num_blocks, &halt));
        if (halt) {
            *stop = true;
            return sOKAY;
        }
    }
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE idindex_request_vacuum_range_disk(ID_INDEX *id_index, ID_INDEX_DRAWER_INFO *drawer,
                                              ID_INDEX_VACUUM_ENTRY_FCN fcn, void *ctx) {
    if (id_index == nullptr || drawer == nullptr || fcn == nullptr) return eINVNULLARG;
    if (id_index->type != ID_INDEX_TYPE_DISK) return eINVARG;
    B_MAP_KEY seq = 0;
    for (;;) {
        B_MAP_VALUE pageID = 0;
        const KIV_RETCODE found = b_mapFindOrNext(drawer->map, &seq, &pageID);
        if (found == sNOTFOUND) return sOKAY;
        KIV_TRY(found);
        if (seq * uint64_t{IDINDEX_PAGE_ENTRIES} >= kSlotLimit) return sOKAY;
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        const KIV_RETCODE held = kiv::tfs::holdDrawerPage(id_index, drawer, seq, &h, &page, nullptr, nullptr, nullptr);
        if (held != sOKAY && held != sNOTFOUND) return held;
        if (held == sOKAY) {
            KIV_ASSERT(page != nullptr && h != nullptr);
            bool stop = false;
            const KIV_RETCODE rc = walkPage(page, seq, fcn, ctx, &stop);
            idindex_release_page(id_index, h, KIV_FALSE);
            KIV_TRY(rc);
            if (stop) return sOKAY;
        }
        ++seq;
    }
}

} // extern "C"
