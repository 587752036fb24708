/*
 * idindex_snapshot.cpp - snapshots of the ID index: starting and sharing
 * them, ending and freeing them in order, and saving the entries they must
 * still read before an entry changes.
 *
 * Each drawer lists the snapshots that cover it, oldest first; an entry
 * saved for a drawer goes to its newest covering snapshot. A snapshot whose
 * transactions have all ended stays while an older one runs, because the
 * entries saved for it are what the older one reads for slots changed after
 * it started.
 */
#include <cstring>

#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/tfs_bytes.h"
#include "tfs/embed/tfs_util.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kTreeSlots = 32;

// Whether the drawer's list already holds the snapshot: looking back from
// the newest entry until an older snapshot is met.
bool listHolds(B_LL list, const ID_INDEX_SNAPSHOT_CTX *snapshot) {
    for (void *p = b_llLast(list); p != nullptr; p = b_llPrev(list)) {
        const auto *s = static_cast<const ID_INDEX_SNAPSHOT_CTX *>(p);
        if (s == snapshot) return true;
        if (s->txid < snapshot->txid) return false;
    }
    return false;
}

ID_INDEX_SNAPSHOT_CTX *findSnapshot(ID_INDEX *ix, TXID txid) {
    ID_INDEX_SNAPSHOT_CTX probe{};
    probe.txid = txid;
    return static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_btFind(ix->btSnapshots, &probe));
}

} // namespace

extern "C" {

KIV_COMPARE snapshotEntryDiskCmp(const void *a, const void *b, void *) {
    const auto *x = static_cast<const SNAPSHOT_ENTRY_DISK *>(a);
    const auto *y = static_cast<const SNAPSHOT_ENTRY_DISK *>(b);
    const KIV_COMPARE c = kiv::tfs::threeWay(x->slot, y->slot);
    return c != KIV_EQ ? c : kiv::tfs::threeWay(x->version, y->version);
}

KIV_COMPARE snapshotEntryMemCmp(const void *a, const void *b, void *) {
    const auto *x = static_cast<const SNAPSHOT_ENTRY_MEM *>(a);
    const auto *y = static_cast<const SNAPSHOT_ENTRY_MEM *>(b);
    const KIV_COMPARE c = kiv::tfs::threeWay(x->entry.slot, y->entry.slot);
    return c != KIV_EQ ? c : kiv::tfs::threeWay(x->entry.data_version, y->entry.data_version);
}

KIV_RETCODE idindex_snapshot_start(ID_INDEX *id_index, uint32_t numDrawers, const KIV_DRAWER_TIMESTAMP *drawers,
                                   ID_INDEX_SNAPSHOT_CTX **snapshot, TXID *txid) {
    if (id_index == nullptr || snapshot == nullptr || txid == nullptr || (drawers == nullptr && numDrawers != 0))
        return eINVNULLARG;
    *snapshot = nullptr;
    const TXID at = idindex_get_last_txid(id_index);
    if (numDrawers == 0) {
        *txid = at;
        return sOKAY;
    }
    ID_INDEX_SNAPSHOT_CTX *s = findSnapshot(id_index, at);
    const bool made = s == nullptr;
    if (made) {
        s = kiv::tagNew<ID_INDEX_SNAPSHOT_CTX>(id_index->tag);
        if (s == nullptr) return eNOMEMORY;
        s->txid = at;
        s->packId = IDINDEX_NO_PACK;
        KIV_RETCODE rc = b_arrCreate(&s->drawers, id_index->tag);
        if (rc == sOKAY) rc = b_btAdd(id_index->btSnapshots, s);
        if (rc != sOKAY) {
            b_arrDestroy(s->drawers);
            psp_freeMem(s, id_index->tag, __FILE__, __LINE__);
            return rc;
        }
    }
    ++s->count;
    KIV_RETCODE rc = sOKAY;
    for (uint32_t i = 0; rc == sOKAY && i < numDrawers; ++i) {
        ID_INDEX_DRAWER_INFO *d = nullptr;
        rc = idindex_access_drawer(id_index, drawers[i].drawer, &d);
        if (rc != sOKAY || d == nullptr || listHolds(d->llSnapshots, s)) continue;
        rc = b_llAddTail(d->llSnapshots, s);
        if (rc == sOKAY) {
            rc = b_arrAdd(s->drawers, d, nullptr);
            if (rc != sOKAY) (void)b_llRemove(d->llSnapshots, s); // added just before
        }
    }
    if (rc != sOKAY) {
        // A shared snapshot keeps the drawers it gained (reading more is
        // harmless); one made here goes again.
        if (--s->count == 0) idindex_snapshot_free(id_index, s);
        return rc;
    }
    *snapshot = s;
    *txid = at;
    return sOKAY;
}

KIV_RETCODE idindex_snapshot_end(ID_INDEX *id_index, TXID txid, KIV_PACK_ID *pack_id) {
    if (id_index == nullptr) return eINVNULLARG;
    ID_INDEX_SNAPSHOT_CTX *s = findSnapshot(id_index, txid);
    if (s == nullptr || s->count == 0) return eNOTFOUND;
    if (pack_id != nullptr) *pack_id = s->packId;
    --s->count;
    // Free from the oldest while the oldest has ended.
    while (auto *oldest = static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_btFirst(id_index->btSnapshots))) {
        if (oldest->count != 0) break;
        idindex_snapshot_free(id_index, oldest);
    }
    return sOKAY;
}

void idindex_snapshot_free(ID_INDEX *id_index, ID_INDEX_SNAPSHOT_CTX *snapshot) {
    if (id_index == nullptr || snapshot == nullptr) return;
    id_index->fcns.snapshotRemoveEntriesFcn(id_index, snapshot);
    const uint32_t n = b_arrCount(snapshot->drawers);
    for (uint32_t i = 0; i < n; ++i) {
        void *p = nullptr;
        if (b_arrLookup(snapshot->drawers, i, &p) != sOKAY) continue;
        auto *d = static_cast<ID_INDEX_DRAWER_INFO *>(p);
        (void)b_llRemove(d->llSnapshots, snapshot); // returns snapshot
        // A drawer kept only for snapshots goes with the last of them.
        uint32_t pages = 0;
        if (id_index->type == ID_INDEX_TYPE_DISK && b_mapCount(d->map, &pages) == sOKAY && pages == 0 &&
            !kiv::tfs::drawerInUseBySnapshots(d))
            idindex_free_drawer(d);
    }
    (void)b_btDelete(id_index->btSnapshots, snapshot); // returns snapshot
    b_arrDestroy(snapshot->drawers);
    psp_freeMem(snapshot, id_index->tag, __FILE__, __LINE__);
}

KIV_RETCODE drawer_cache_changed_entry_disk(ID_INDEX_DRAWER_INFO *drawer, KIV_SLOT slot, uint64_t block_offset,
                                            uint32_t num_blocks) {
    if (drawer == nullptr) return eINVNULLARG;
    auto *newest = static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_llGetTail(drawer->llSnapshots));
    if (newest == nullptr) return sOKAY;
    ID_INDEX *ix = drawer->id_index;
    if (drawer->btSnapshotEntries == nullptr)
        KIV_TRY(
            B_BT_CREATE("btSnapshotEntries", snapshotEntryDiskCmp, kTreeSlots, 0, nullptr, &drawer->btSnapshotEntries));
    SNAPSHOT_ENTRY_DISK probe{};
    probe.slot = slot;
    probe.version = newest->txid;
    if (b_btFind(drawer->btSnapshotEntries, &probe) != nullptr) return sOKAY; // saved once per snapshot
    // An empty slot (0, 0) encodes as 0, an item of 0 bytes keeps its address.
    uint64_t entry = 0;
    KIV_TRY(idindex_entry_encode(block_offset, num_blocks, &entry));
    auto *e = kiv::poolNew<SNAPSHOT_ENTRY_DISK>(ix->poolSnapshotEntry);
    if (e == nullptr) return eNOMEMORY;
    *e = probe;
    e->drawer = drawer;
    e->entry = entry;
    const KIV_RETCODE rc = b_btAdd(drawer->btSnapshotEntries, e);
    if (rc != sOKAY) {
        psp_poolPut(ix->poolSnapshotEntry, e);
        return rc;
    }
    e->next = static_cast<SNAPSHOT_ENTRY_DISK *>(newest->firstEntry);
    newest->firstEntry = e;
    return sOKAY;
}

KIV_RETCODE drawer_cache_changed_entry_mem(ID_INDEX_DRAWER_INFO *drawer, const ID_INDEX_DRAWER_ENTRY_MEM *entry,
                                           KIV_BOOL_T live) {
    if (drawer == nullptr || entry == nullptr) return eINVNULLARG;
    auto *newest = static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_llGetTail(drawer->llSnapshots));
    if (newest == nullptr) return sOKAY;
    ID_INDEX *ix = drawer->id_index;
    if (drawer->btSnapshotEntries == nullptr)
        KIV_TRY(
            B_BT_CREATE("btSnapshotEntries", snapshotEntryMemCmp, kTreeSlots, 0, nullptr, &drawer->btSnapshotEntries));
    // The copy is found under the snapshot's txid, as a reader at it asks.
    SNAPSHOT_ENTRY_MEM probe{};
    probe.entry.slot = entry->slot;
    probe.entry.data_version = newest->txid;
    if (b_btFind(drawer->btSnapshotEntries, &probe) != nullptr) return sOKAY; // saved once per snapshot
    auto *e = kiv::poolNew<SNAPSHOT_ENTRY_MEM>(ix->poolSnapshotEntry);
    if (e == nullptr) return eNOMEMORY;
    e->drawer = drawer;
    e->entry.drawerId = entry->drawerId;
    e->entry.slot = entry->slot;
    e->entry.data_version = newest->txid;
    e->entry.status = live ? entry->status : INMEM_STATUS_DELETED;
    if (live && entry->data != nullptr && entry->data_len != 0) {
        e->entry.data = kiv::tagNewArray<uint8_t>(ix->data.m.dbo_tag, entry->data_len, PSP_MEM_PLAIN);
        if (e->entry.data == nullptr) {
            psp_poolPut(ix->poolSnapshotEntry, e);
            return eNOMEMORY;
        }
        std::memcpy(e->entry.data, entry->data, entry->data_len);
        e->entry.data_len = entry->data_len;
    }
    const KIV_RETCODE rc = b_btAdd(drawer->btSnapshotEntries, e);
    if (rc != sOKAY) {
        psp_freeMem(e->entry.data, ix->data.m.dbo_tag, __FILE__, __LINE__);
        psp_poolPut(ix->poolSnapshotEntry, e);
        return rc;
    }
    e->next = static_cast<SNAPSHOT_ENTRY_MEM *>(newest->firstEntry);
    newest->firstEntry = e;
    return sOKAY;
}

} // extern "C"
