// dbo_write_check.cpp - what a write call may not write, checked before
// anything of the call is written: the drawers the ID index keeps for
// itself, and item zeros that the next open could not decode.
//
// Drawer 0 names the ID index's directory pages (and marks free pages) and
// drawer 1 its pack usage pages; only the index's own bookkeeping at commit,
// flush and rebuild writes them, so no client writes an item there. The
// open decodes the item zero of every system drawer (the pass-code check):
// the core writes those items, but bytes that do not decode would make every
// later open of the database fail.

#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/idindex/idindex.h"
#include "psp/psp_retcode.h"

namespace {

// The inserted or updated items of one drawer update: item zero of a drawer
// the open reads must decode. Items in state KIV_ITEM_DELETED carry no
// bytes to store.
KIV_RETCODE checkItems(KIV_DRAWER drawer, uint32_t n, const KIV_ITEM *items) {
    if (n == 0 || !dbo_open_reads_item_zero(drawer)) return sOKAY;
    for (uint32_t i = 0; i < n; ++i)
        if (items[i].slot == 0 && items[i].state != KIV_ITEM_DELETED) KIV_TRY(dbo_check_item_zero(items[i].buffer));
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE dbo_check_write_items(uint32_t num_drawers, const KIV_DRAWER_UPDATES *drawerUpdates,
                                  const KIV_ITEM *itemsInserted, const KIV_ITEM *itemsUpdated) {
    if (num_drawers != 0 && drawerUpdates == nullptr) return eINVNULLARG;
    for (uint32_t k = 0; k < num_drawers; ++k) {
        const KIV_DRAWER_UPDATES &u = drawerUpdates[k];
        if (u.drawerId == IDINDEX_DRAWER_FREE || u.drawerId == IDINDEX_DRAWER_PACK_INUSE) return eINVARG;
        KIV_TRY(checkItems(u.drawerId, u.num_inserts, itemsInserted));
        KIV_TRY(checkItems(u.drawerId, u.num_updates, itemsUpdated));
        if (itemsInserted != nullptr) itemsInserted += u.num_inserts;
        if (itemsUpdated != nullptr) itemsUpdated += u.num_updates;
    }
    return sOKAY;
}

} // extern "C"
