/*
 * idindex_pack_usage.cpp - how much of each pack file is still live, where a
 * vacuum of it goes on, and which packs running snapshots hold.
 *
 * Records live in two trees: by pack id (all of them) and by relative usage
 * (those with a final size; the vacuum takes the emptiest first). Usage and
 * resume position are written to the pack's entry in the usage pages
 * (drawer 1) whenever they change; sizes are not stored, they are measured
 * again from the files after a restart.
 */
#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"
#include "tfs/embed/tfs_util.h"
#include "psp/tag_new.h"

namespace {

using kiv::tfs::entryOfSlot;
using kiv::tfs::pageSeqOfSlot;

constexpr uint32_t kTreeSlots = 32;
// An entry is two big-endian 32-bit numbers: the live blocks, then the resume position counted
// from the pack's first address.
constexpr uint32_t kInUseEntrySize = 8;

// The id is widened before the shift, because a 32-bit shift by 27 would lose bits from pack 32
// on. Pack 3 starts at 3 << 27 = 402,653,184.
uint64_t firstAddress(KIV_PACK_ID pack) { return uint64_t{pack} << PACK_ADDRESS_SHIFT; }

// Filling in pack_id alone is enough, since cmp_pack_id reads no other field. Gives NULL when the
// pack has no record.
ID_INDEX_RELATIVE_IN_USE *findRecord(ID_INDEX *ix, KIV_PACK_ID pack) {
    ID_INDEX_RELATIVE_IN_USE probe{};
    probe.pack_id = pack;
    return static_cast<ID_INDEX_RELATIVE_IN_USE *>(b_btFind(ix->data.d.btPackAddress, &probe));
}

// Writes the pack's usage and resume position into its usage page, keeping
// the page's count of packs in use.
KIV_RETCODE writeUsagePage(ID_INDEX *ix, KIV_PACK_ID pack, uint32_t in_use, uint64_t resume) {
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    KIV_TRY(idindex_find_drawer(ix, IDINDEX_DRAWER_PACK_INUSE, &drawer));
    BCACHE_HANDLE h = nullptr;
    uint8_t *page = nullptr;
    // The pack id serves as the slot number within the drawer, so pack 8,200 falls on sequence 1.
    // No request callback is passed: a missing page makes the call fail instead of being asked
    // for.
    KIV_TRY(kiv::tfs::holdDrawerPage(ix, drawer, pageSeqOfSlot(pack), &h, &page, nullptr, nullptr, nullptr));
    uint8_t *e = page + IDINDEX_PAGE_ENTRIES_OFFSET + size_t{entryOfSlot(pack)} * kInUseEntrySize;
    // Must be read before the entry is overwritten, as the page's count below depends on the old
    // usage.
    const bool wasUsed = kiv::tfs::getBE32(e) != 0;
    kiv::tfs::putBE32(e, in_use);
    // The caller has already refused positions below the pack's first address, so the subtraction
    // cannot wrap. For pack 3, position 402,653,284 is stored as 100.
    kiv::tfs::putBE32(e + 4, static_cast<uint32_t>(resume - firstAddress(pack)));
    uint32_t used = kiv::tfs::getBE32(page + IDINDEX_PAGE_NUM_USED_OFFSET);
    // The count moves only when usage crosses zero: 0 to 5 raises it, 5 to 9 leaves it, 5 to 0
    // lowers it. It is not lowered below 0, where it would wrap.
    if (in_use != 0 && !wasUsed) ++used;
    if (in_use == 0 && wasUsed && used != 0) --used;
    kiv::tfs::putBE32(page + IDINDEX_PAGE_NUM_USED_OFFSET, used);
    idindex_release_page(ix, h, KIV_TRUE);
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE packUsageCreate(ID_INDEX *ix) {
    ID_INDEX_DISK &d = ix->data.d;
    KIV_TRY(psp_poolCreateEx(ix->tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &d.poolFreeBlocks));
    KIV_TRY(
        B_BT_CREATE("btPackRelativeInUse", cmp_pack_relative_in_use, kTreeSlots, 0, nullptr, &d.btPackRelativeInUse));
    KIV_TRY(B_BT_CREATE("btPackAddress", cmp_pack_id, kTreeSlots, 0, nullptr, &d.btPackAddress));
    // Maps a pack id to its number of holders; idindex_pack_hold and idindex_pack_release keep the
    // counts.
    return b_uintmapCreateEx(&d.packHold, 0, 0, nullptr, nullptr, ix->tag, __FILE__, __LINE__);
}

void packUsageDestroy(ID_INDEX *ix) {
    ID_INDEX_DISK &d = ix->data.d;
    // packUsageCreate makes this tree after the relative one, so when it exists both can be
    // emptied. The records have to go back before their pool is destroyed.
    if (d.btPackAddress != nullptr) idindex_pack_in_use_initialize(ix);
    b_btDestroy(d.btPackAddress);
    b_btDestroy(d.btPackRelativeInUse);
    b_uintmapDestroy(d.packHold);
    psp_poolDestroy(d.poolFreeBlocks);
    d.btPackAddress = nullptr;
    d.btPackRelativeInUse = nullptr;
    d.packHold = nullptr;
    d.poolFreeBlocks = nullptr;
}

} // namespace kiv::tfs

extern "C" {

// The ratio is a 32-bit fixed-point fraction: 25 live blocks of 100 give 2^32 / 4 = 1,073,741,824.
// The pack id breaks ties, so that two packs equally full remain distinct keys.
KIV_COMPARE cmp_pack_relative_in_use(const void *a, const void *b, void *) {
    const auto *x = static_cast<const ID_INDEX_RELATIVE_IN_USE *>(a);
    const auto *y = static_cast<const ID_INDEX_RELATIVE_IN_USE *>(b);
    auto relative = [](const ID_INDEX_RELATIVE_IN_USE *r) {
        return r->size == 0 ? UINT64_MAX : (uint64_t{r->in_use} << 32) / r->size;
    };
    const uint64_t rx = relative(x);
    const uint64_t ry = relative(y);
    if (rx != ry) return kiv::tfs::threeWay(rx, ry);
    return cmp_pack_id(a, b, nullptr);
}

KIV_COMPARE cmp_pack_id(const void *a, const void *b, void *) {
    return kiv::tfs::threeWay(static_cast<const ID_INDEX_RELATIVE_IN_USE *>(a)->pack_id,
                              static_cast<const ID_INDEX_RELATIVE_IN_USE *>(b)->pack_id);
}

KIV_RETCODE idindex_get_pack_size_and_in_use_and_resume_vacuum_block_offset(ID_INDEX *id_index, KIV_PACK_ID pack_id,
                                                                            uint32_t *size, uint32_t *in_use,
                                                                            uint64_t *resume) {
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK) return eINVNULLARG;
    const ID_INDEX_RELATIVE_IN_USE *r = findRecord(id_index, pack_id);
    if (size != nullptr) *size = r != nullptr ? r->size : 0;
    if (in_use != nullptr) *in_use = r != nullptr ? r->in_use : 0;
    if (resume != nullptr) *resume = r != nullptr ? r->resume_vacuum_block_offset : firstAddress(pack_id);
    return sOKAY;
}

KIV_RETCODE idindex_set_pack_size_and_in_use_and_resume_vacuum_block_offset(ID_INDEX *id_index, KIV_PACK_ID pack_id,
                                                                            uint32_t size, uint32_t in_use,
                                                                            uint64_t resume) {
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK) return eINVNULLARG;
    ID_INDEX_DISK &d = id_index->data.d;
    ID_INDEX_RELATIVE_IN_USE *r = findRecord(id_index, pack_id);
    // A pack without record is treated as one with these defaults, so the comparisons below also
    // work for a new pack.
    ID_INDEX_RELATIVE_IN_USE was{pack_id, 0, 0, firstAddress(pack_id)};
    if (r != nullptr) was = *r;
    ID_INDEX_RELATIVE_IN_USE next = was;
    if (size != IDINDEX_KEEP_U32) next.size = size;
    if (in_use != IDINDEX_KEEP_U32) next.in_use = in_use;
    if (resume != IDINDEX_KEEP_U64) next.resume_vacuum_block_offset = resume;
    // Overrides a resume position passed in the same call. With size 1,000 and usage 400, setting
    // usage 0 alone resets the position but keeps the record, which then sorts with relative usage
    // 0.
    if (next.in_use == 0) next.resume_vacuum_block_offset = firstAddress(pack_id);
    // The lower bound is tested first because the unsigned difference would wrap below it. A
    // position exactly PACK_LOGICAL_BLOCKS past the start is accepted.
    if (next.resume_vacuum_block_offset < firstAddress(pack_id) ||
        next.resume_vacuum_block_offset - firstAddress(pack_id) > PACK_LOGICAL_BLOCKS)
        return eINVARG; // not an address of this pack
    const bool remove = next.size == 0 && next.in_use == 0;
    if (r == nullptr && remove) return sOKAY;
    // Take the record first, so that nothing is written when there is none.
    ID_INDEX_RELATIVE_IN_USE *fresh = nullptr;
    if (r == nullptr) {
        fresh = kiv::poolNew<ID_INDEX_RELATIVE_IN_USE>(d.poolFreeBlocks);
        if (fresh == nullptr) return eNOMEMORY;
    }
    // A change of size alone does not touch the page. The page is written before either tree
    // changes, so a failure here leaves the records as they were.
    if (next.in_use != was.in_use || next.resume_vacuum_block_offset != was.resume_vacuum_block_offset) {
        const KIV_RETCODE rc = writeUsagePage(id_index, pack_id, next.in_use, next.resume_vacuum_block_offset);
        if (rc != sOKAY) {
            psp_poolPut(d.poolFreeBlocks, fresh);
            return rc;
        }
    }
    // The record must leave this tree while its old size and usage are still in place: they form
    // its sort key, and changing them first would make it impossible to find reliably. Records of
    // size 0 were not entered here.
    if (r != nullptr && r->size != 0) (void)b_btDelete(d.btPackRelativeInUse, r); // returns r
    // r cannot be NULL here, since removing a pack without record returned earlier.
    if (remove) {
        (void)b_btDelete(d.btPackAddress, r); // returns r
        psp_poolPut(d.poolFreeBlocks, r);
        return sOKAY;
    }
    if (r == nullptr) {
        r = fresh;
        *r = next;
        const KIV_RETCODE rc = b_btAdd(d.btPackAddress, r);
        if (rc != sOKAY) {
            psp_poolPut(d.poolFreeBlocks, r);
            return rc;
        }
    }
    *r = next;
    // Enters the record again under its new key, and only once the pack has a final size.
    if (r->size != 0) KIV_TRY(b_btAdd(d.btPackRelativeInUse, r));
    return sOKAY;
}

KIV_RETCODE idindex_request_pack_size_and_in_use(ID_INDEX *id_index, KIV_PACK_ID pack_id,
                                                 ID_INDEX_PAGE_REQUESTED page_requested, void *request_context) {
    if (id_index == nullptr) return eINVNULLARG;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    // Makes the drawer's record if needed, whereas writeUsagePage only looks it up. The page has
    // to exist before a change of usage or resume position can be stored.
    KIV_TRY(idindex_access_drawer(id_index, IDINDEX_DRAWER_PACK_INUSE, &drawer));
    uint64_t pageID = 0;
    return idindex_find_page(drawer, pageSeqOfSlot(pack_id), &pageID, page_requested, request_context);
}

void idindex_pack_in_use_initialize(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK) return;
    ID_INDEX_DISK &d = id_index->data.d;
    // This tree is emptied without freeing, because its records are also in btPackAddress. The
    // second loop returns each one to the pool once, when no tree refers to it through its sort
    // key.
    while (b_btDeleteFirst(d.btPackRelativeInUse) != nullptr) {
    }
    while (void *r = b_btDeleteFirst(d.btPackAddress)) psp_poolPut(d.poolFreeBlocks, r);
}

KIV_PACK_ID idindex_get_first_pack_with_inuse_gt_zero(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK) return 0;
    B_BT bt = id_index->data.d.btPackAddress;
    // The tree is ordered by pack id, so the first record with live blocks is the lowest such
    // pack. Records with a size but no live blocks are passed over.
    for (auto *r = static_cast<ID_INDEX_RELATIVE_IN_USE *>(b_btFirst(bt)); r != nullptr;
         r = static_cast<ID_INDEX_RELATIVE_IN_USE *>(b_btNext(bt)))
        if (r->in_use != 0) return r->pack_id;
    return 0;
}

KIV_RETCODE idindex_pack_hold(ID_INDEX *id_index, ID_INDEX_SNAPSHOT_CTX *snapshot) {
    if (id_index == nullptr || snapshot == nullptr) return eINVNULLARG;
    if (id_index->type != ID_INDEX_TYPE_DISK) return sOKAY;
    // Every transaction of a shared snapshot holds the pack the first chose:
    // never a higher one than it may read.
    const KIV_PACK_ID pack =
        snapshot->packId != IDINDEX_NO_PACK ? snapshot->packId : idindex_get_first_pack_with_inuse_gt_zero(id_index);
    B_MAP_VALUE count = 0;
    const KIV_RETCODE found = b_uintmapFind(id_index->data.d.packHold, pack, &count);
    if (found != sOKAY && found != sNOTFOUND) return found;
    // The first hold stores 1 and later ones add 1. The snapshot gets its pack only after this
    // succeeds, so a failed hold leaves it unchanged. When no pack has live blocks, pack 0 is
    // held.
    KIV_TRY(b_uintmapSet(id_index->data.d.packHold, pack, found == sOKAY ? count + 1 : 1));
    snapshot->packId = pack;
    return sOKAY;
}

void idindex_pack_release(ID_INDEX *id_index, KIV_PACK_ID pack_id, KIV_BOOL_T *was_lowest) {
    if (was_lowest != nullptr) *was_lowest = KIV_FALSE;
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK || pack_id == IDINDEX_NO_PACK) return;
    B_UINTMAP holds = id_index->data.d.packHold;
    // Read before the count changes, since after the deletion the map would name the next held
    // pack. With pack 3 held once and pack 7 twice, releasing 3 reports true, while releasing 7
    // just leaves it one holder.
    const KIV_PACK_ID lowest = idindex_lowest_held_pack(id_index);
    B_MAP_VALUE count = 0;
    if (b_uintmapFind(holds, pack_id, &count) != sOKAY) return;
    if (count > 1) {
        (void)b_uintmapSet(holds, pack_id, count - 1); // the key exists: nothing to allocate
        return;
    }
    (void)b_uintmapDelete(holds, pack_id, nullptr); // found just before
    if (was_lowest != nullptr && pack_id == lowest) *was_lowest = KIV_TRUE;
}

KIV_PACK_ID idindex_lowest_held_pack(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK) return IDINDEX_NO_PACK;
    B_MAP_KEY key = 0;
    // The release deletes a pack's key with its last holder, so the first key is a pack still
    // held.
    return b_uintmapFirst(id_index->data.d.packHold, &key, nullptr) == sOKAY ? static_cast<KIV_PACK_ID>(key)
                                                                             : IDINDEX_NO_PACK;
}

} // extern "C"
