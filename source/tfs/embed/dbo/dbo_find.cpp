// dbo_find.cpp - the first item among candidate slots of a drawer, and the
// first live slot of a range, as committed (a transaction's pending changes
// are not consulted).

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;
using kiv::tfs::memEntryCommittedLive;

// The drawer's record, NULL when the index has none.
KIV_RETCODE drawerOf(DBO *dbo, KIV_DRAWER id, ID_INDEX_DRAWER_INFO **drawer) {
    *drawer = nullptr;
    const KIV_RETCODE rc = idindex_find_drawer(dbo->idindex, id, drawer);
    if (rc == sNOTFOUND) *drawer = nullptr;
    return rc == sNOTFOUND ? sOKAY : rc;
}

// Whether the slot holds a committed item at version; its bytes (copied)
// into buffer when it does and buffer is given.
KIV_RETCODE readCandidate(DBO *dbo, ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version, KIV_BUFFER *buffer,
                          bool &live) {
    live = false;
    if (drawer == nullptr) return sOKAY;
    if (dbo->type == DBO_TYPE_MEM) {
        KIV_BOOL_T deleted = KIV_TRUE;
        ID_INDEX_DRAWER_ENTRY_MEM *e = nullptr;
        KIV_TRY(idindex_lookup_mem(drawer, slot, version, &deleted, &e));
        live = !deleted && memEntryCommittedLive(e);
        if (!live || buffer == nullptr) return sOKAY;
        KIV_ASSERT(e != nullptr); // only an entry is live
        b_buffReset(buffer);
        return e->data != nullptr ? b_buffEmitBytesBulk(buffer, e->data, e->data_len) : sOKAY;
    }
    KIV_BOOL_T deleted = KIV_TRUE;
    uint64_t at = 0;
    uint32_t blocks = 0;
    KIV_TRY(idindex_lookup_disk(dbo->idindex, drawer, slot, version, &deleted, &at, &blocks, nullptr, nullptr));
    live = !deleted;
    if (!live || buffer == nullptr) return sOKAY;
    return dbo_read_item_data_disk(dbo, buffer, at, blocks);
}

KIV_RETCODE firstUndeletedMem(ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT first, KIV_SLOT last, KIV_SLOT *found) {
    const bool up = last >= first;
    B_MAP_KEY key = first;
    for (;;) {
        B_MAP_VALUE v = 0;
        const KIV_RETCODE rc = up ? b_mapFindOrNext(drawer->map, &key, &v) : b_mapFindOrPrev(drawer->map, &key, &v);
        if (rc == sNOTFOUND) return sNOTFOUND;
        KIV_TRY(rc);
        // A backward search never reaches last itself.
        if (up ? key > last : key <= last) return sNOTFOUND;
        if (memEntryCommittedLive(reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v))) {
            KIV_ASSERT(up ? key >= first && key <= last : key <= first && key > last); // within the search
            *found = key;
            return sOKAY;
        }
        if (up ? key == last : key == 0) return sNOTFOUND;
        key = up ? key + 1 : key - 1;
    }
}

} // namespace

extern "C" {

KIV_RETCODE dbo_read_first_item(DBO *dbo, KIV_FIRST_ITEM *firstItem) {
    if (dbo == nullptr || firstItem == nullptr) return eINVNULLARG;
    if (firstItem->count > KIV_ITEMS_MAX) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::indexUsable(dbo));
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    KIV_TRY(drawerOf(dbo, firstItem->drawerId, &drawer));
    for (uint32_t i = 0; i < firstItem->count; ++i) {
        bool live = false;
        KIV_TRY(readCandidate(dbo, drawer, firstItem->slots[i], firstItem->version, firstItem->buffer, live));
        if (live) {
            firstItem->which = i;
            return sOKAY;
        }
    }
    return sNOTFOUND;
}

KIV_RETCODE dbo_get_first_undeleted_item_slot(DBO *dbo, KIV_FIRST_UNDELETED_ITEM_SLOT *item) {
    if (dbo == nullptr || item == nullptr) return eINVNULLARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::indexUsable(dbo));
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    KIV_TRY(drawerOf(dbo, item->drawerId, &drawer));
    if (drawer == nullptr) return sNOTFOUND;
    const KIV_SLOT first = item->firstSlot;
    const KIV_SLOT last = item->lastSlot;
    if (dbo->type == DBO_TYPE_MEM) return firstUndeletedMem(drawer, first, last, &item->foundSlot);
    // The search on disk covers its last slot; a backward one must stop above
    // lastSlot.
    return idindex_find_first_undeleted_slot_disk(dbo->idindex, drawer, first, last >= first ? last : last + 1,
                                                  &item->foundSlot);
}

} // extern "C"
