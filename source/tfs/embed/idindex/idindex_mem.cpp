/*
 * idindex_mem.cpp - the items of an in-memory database as the ID index
 * holds them: looking a slot up (live, or as a snapshot saw it) and freeing
 * a drawer's items. The in-memory database object fills and changes the
 * entries; their bytes belong to its tag.
 */
#include "tfs/embed/idindex/idindex_internal.h"

namespace {

// The saved copy a reader at version sees, or NULL.
ID_INDEX_DRAWER_ENTRY_MEM *savedEntry(ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version) {
    if (version == 0 || drawer->btSnapshotEntries == nullptr) return nullptr;
    SNAPSHOT_ENTRY_MEM probe{};
    probe.entry.slot = slot;
    probe.entry.data_version = version;
    auto *e = static_cast<SNAPSHOT_ENTRY_MEM *>(b_btFindOrNext(drawer->btSnapshotEntries, &probe));
    return e != nullptr && e->entry.slot == slot ? &e->entry : nullptr;
}

} // namespace

extern "C" {

KIV_RETCODE idindex_lookup_mem(ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, TXID version, KIV_BOOL_T *deleted,
                               ID_INDEX_DRAWER_ENTRY_MEM **entry) {
    if (drawer == nullptr || entry == nullptr) return eINVNULLARG;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(drawer->id_index));
    *entry = nullptr;
    ID_INDEX_DRAWER_ENTRY_MEM *e = savedEntry(drawer, slot, version);
    if (e == nullptr) {
        B_MAP_VALUE v = 0;
        const KIV_RETCODE rc = b_mapFind(drawer->map, slot, &v);
        if (rc == sNOTFOUND) {
            if (deleted == nullptr) return sNOTFOUND;
            *deleted = KIV_TRUE;
            return sOKAY;
        }
        KIV_TRY(rc);
        e = reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v);
    }
    if (deleted != nullptr) *deleted = e->status == INMEM_STATUS_DELETED ? KIV_TRUE : KIV_FALSE;
    *entry = e;
    return sOKAY;
}

void idindex_delete_entry(ID_INDEX_DRAWER_ENTRY_MEM *entry, PSP_MEMTAG tag) {
    if (entry == nullptr) return;
    psp_freeMem(entry->data, tag, __FILE__, __LINE__);
    psp_freeMem(entry->updated_data, tag, __FILE__, __LINE__);
    psp_freeMem(entry, tag, __FILE__, __LINE__);
}

void idindex_remove_drawer_entries(ID_INDEX_MEM *idi_mem, ID_INDEX_DRAWER_INFO *drawer) {
    if (idi_mem == nullptr || drawer == nullptr) return;
    B_MAP_KEY slot = 0;
    B_MAP_VALUE v = 0;
    while (b_mapDeleteFirst(drawer->map, &slot, &v) == sOKAY)
        idindex_delete_entry(reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v), idi_mem->dbo_tag);
}

} // extern "C"
