// dbo_drop.cpp - emptying drawers within a transaction. On disk the drop is
// a set of delete ranges among the transaction's changes, committed or
// aborted with it. In memory one drawer's items get pending deletes; a drop
// of every drawer prepares a fresh index (the system-files table copied)
// that the transaction's commit installs and its abort drops.
//
// Lock order: the object's semaphore, then (inside the layers) the ID
// index's semaphore and the stamp map's own mutex.

#include <cstring>

#include "dbo/dbo_internal.h"
#include "dbo/dbo_write.h"
#include "idindex/idindex.h"
#include "kiv_assert.h"
#include "tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// The system-files table: its drawers survive a drop of every drawer.
constexpr KIV_DRAWER kSystemFilesDrawers[] = {2, 3, 4};

bool hasData(uint16_t action) { return action < 16 && ((DBO_ACTIONS_WITH_DATA >> action) & 1u) != 0; }

struct DropCtx {
    DBO *dbo;
    DBOI_DISK *dd;
    DBO_ALLOCATE_CHANGE_FCN allocate;
    DBO_FREE_CHANGE_FCN release;
    void *ctx;
};

// Buffers the delete range [slot, slot + count) of a drawer, counted as one
// delete of the drawer's update entry; a buffer that reaches the chunk size
// is written as a partial mark and the drawer goes on in a new entry.
KIV_RETCODE bufferRange(DropCtx &d, KIV_DRAWER drawerId, KIV_SLOT slot, uint64_t count) {
    KIV_ASSERT(count >= 1 && count <= IDINDEX_PAGE_ENTRIES);
    DBOI_DISK *dd = d.dd;
    KIV_CHANGE_DISK *c = nullptr;
    KIV_TRY(d.allocate(&c, d.ctx));
    *c = KIV_CHANGE_DISK{};
    c->slot = slot;
    c->drawerId = drawerId;
    c->action = KIV_DELETE_RANGE_ACTION;
    c->ond.num_deleted = static_cast<uint16_t>(count);
    KIV_RETCODE rc = sOKAY;
    if (dd->currDrawerUpdate == nullptr || dd->currDrawerUpdate->drawerId != drawerId)
        rc = dboi_add_drawer_to_list(dd, drawerId);
    if (rc == sOKAY) rc = b_arrAdd(dd->arrChanges, c, nullptr);
    if (rc != sOKAY) {
        d.release(c, d.ctx);
        return rc;
    }
    KIV_ASSERT(dd->currDrawerUpdate != nullptr && dd->currDrawerUpdate->drawerId == drawerId);
    ++dd->currDrawerUpdate->num_deletes;
    const uint64_t chunk = d.dbo->db->config.pack_write_chunk_size / PACK_BLOCK_SIZE;
    if (b_arrCount(dd->arrChanges) < (chunk == 0 ? 1 : chunk)) return sOKAY;
    KIV_TRY(dbo_flush_change_buffer(d.dbo, dd, d.allocate, d.release, d.ctx));
    return dboi_add_drawer_to_list(dd, drawerId);
}

KIV_RETCODE pageRequested(KIV_DRAWER drawerId, KIV_SLOT slot, uint64_t numSlots, void *ctx) {
    return bufferRange(*static_cast<DropCtx *>(ctx), drawerId, slot, numSlots);
}

// Whether the ID index holds the page of seq for the drawer (the walk has
// then asked for its range).
bool pageInIndex(ID_INDEX_DRAWER_INFO *drawer, uint64_t seq) {
    uint64_t pageID = IDINDEX_NO_PAGE;
    return drawer != nullptr && idindex_find_page(drawer, seq, &pageID, nullptr, nullptr) == sOKAY &&
           pageID != IDINDEX_NO_PAGE;
}

// Items the transaction has written to the drawer where the index has no
// page yet (a drawer made in the transaction, or new slots past its
// pages): the walk's ranges do not reach them, so each such page gets a
// range of its own, which takes the written changes out of the tree. A
// plain delete would not do: the tree refuses a delete of a slot that
// already holds an insert.
KIV_RETCODE dropWrittenOutsidePages(DropCtx &d, ID_INDEX_DRAWER_INFO *drawer, KIV_DRAWER drawerId) {
    for (uint64_t seq = 0;;) {
        // Looked up afresh after each range: writing a full buffer changes
        // the tree.
        KIV_CHANGE_DISK probe{};
        probe.drawerId = drawerId;
        probe.slot = seq * IDINDEX_PAGE_ENTRIES;
        auto *c = static_cast<KIV_CHANGE_DISK *>(b_btFindOrNext(d.dd->btChanges, &probe));
        while (c != nullptr && c->drawerId == drawerId &&
               (!hasData(c->action) || pageInIndex(drawer, kiv::tfs::pageSeqOfSlot(c->slot))))
            c = static_cast<KIV_CHANGE_DISK *>(b_btNext(d.dd->btChanges));
        if (c == nullptr || c->drawerId != drawerId) return sOKAY;
        seq = kiv::tfs::pageSeqOfSlot(c->slot);
        KIV_TRY(bufferRange(d, drawerId, seq * IDINDEX_PAGE_ENTRIES, IDINDEX_PAGE_ENTRIES));
        ++seq; // slots lie below 2^56: no wrap
    }
}

KIV_RETCODE dropOneDisk(DropCtx &d, KIV_DRAWER drawerId) {
    ID_INDEX *ix = d.dbo->idindex;
    const KIV_RETCODE walked = idindex_request_delete_range_disk(ix, drawerId, pageRequested, &d);
    if (walked != sNOTFOUND) KIV_TRY(walked);
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    const KIV_RETCODE found = idindex_find_drawer(ix, drawerId, &drawer);
    if (found == sNOTFOUND)
        drawer = nullptr;
    else
        KIV_TRY(found);
    KIV_TRY(dropWrittenOutsidePages(d, drawer, drawerId));
    if (drawer != nullptr) drawer->dropped = KIV_TRUE;
    return sOKAY;
}

// A copy of a committed entry of the system-files table for a prepared
// index: the item's bytes, or the deleted state (kept for an item that
// exists outside memory, so that saving the database deletes it there).
// Entries that never held a committed item are not copied (*copy NULL).
KIV_RETCODE copyCommitted(DBO *dbo, const ID_INDEX_DRAWER_ENTRY_MEM *e, ID_INDEX_DRAWER_ENTRY_MEM **copy) {
    *copy = nullptr;
    const bool live = kiv::tfs::memEntryCommittedLive(e);
    if (!live && (static_cast<uint32_t>(e->status) & INMEM_STATUS_LOADED) == 0) return sOKAY;
    auto *c = kiv::tagNew<ID_INDEX_DRAWER_ENTRY_MEM>(dbo->tag);
    if (c == nullptr) return eNOMEMORY;
    c->drawerId = e->drawerId;
    c->slot = e->slot;
    c->data_version = e->data_version;
    c->status = live ? e->status : INMEM_STATUS_DELETED;
    if (live && e->data_len != 0) {
        c->data = kiv::tagNewArray<uint8_t>(dbo->tag, size_t{e->data_len}, PSP_MEM_PLAIN);
        if (c->data == nullptr) {
            PSP_FREE_MEM(c, dbo->tag);
            return eNOMEMORY;
        }
        std::memcpy(c->data, e->data, e->data_len);
        c->data_len = e->data_len;
    }
    *copy = c;
    return sOKAY;
}

// A fresh in-memory index holding the committed system-files table of the
// object's index and its last transaction id.
KIV_RETCODE prepareIndex(DBO *dbo, ID_INDEX **out) {
    ID_INDEX *fresh = nullptr;
    const KIV_RETCODE opened = idindex_open(dbo->storage_media, dbo->db, &fresh);
    if (opened != sOKAY && opened != sDBNEEDSINIT) return opened;
    KIV_ASSERT(fresh != nullptr && fresh->type == ID_INDEX_TYPE_MEM);
    fresh->data.m.dbo_tag = dbo->tag; // its entries' bytes are the object's, freed with the index
    KIV_RETCODE rc = sOKAY;
    for (const KIV_DRAWER d : kSystemFilesDrawers) {
        ID_INDEX_DRAWER_INFO *from = nullptr;
        const KIV_RETCODE found = idindex_find_drawer(dbo->idindex, d, &from);
        if (found == sNOTFOUND || from == nullptr) continue;
        rc = found;
        ID_INDEX_DRAWER_INFO *to = nullptr;
        if (rc == sOKAY) rc = idindex_access_drawer(fresh, d, &to);
        B_MAP_KEY slot = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE at = rc == sOKAY ? b_mapFirst(from->map, &slot, &v) : sNOTFOUND; at == sOKAY && rc == sOKAY;
             at = b_mapNext(from->map, &slot, &v)) {
            ID_INDEX_DRAWER_ENTRY_MEM *copy = nullptr;
            rc = copyCommitted(dbo, reinterpret_cast<const ID_INDEX_DRAWER_ENTRY_MEM *>(v), &copy);
            if (rc != sOKAY || copy == nullptr) continue;
            rc = b_mapSet(to->map, slot, reinterpret_cast<uintptr_t>(copy));
            if (rc != sOKAY) idindex_delete_entry(copy, dbo->tag);
        }
        if (rc != sOKAY) break;
    }
    if (rc != sOKAY) {
        idindex_free(fresh);
        return rc;
    }
    idindex_set_last_txid(fresh, idindex_get_last_txid(dbo->idindex));
    *out = fresh;
    return sOKAY;
}

// The transaction's changes listed in the index about to be freed are no
// longer its changes.
void unlistEntriesOf(ID_INDEX *ix, DBOI_MEM *m) {
    B_MAP_KEY drawerId = 0;
    B_MAP_VALUE dv = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(ix->mapDrawers, &drawerId, &dv); rc == sOKAY;
         rc = b_uintmapNext(ix->mapDrawers, &drawerId, &dv)) {
        auto *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(dv);
        B_MAP_KEY slot = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE at = b_mapFirst(drawer->map, &slot, &v); at == sOKAY; at = b_mapNext(drawer->map, &slot, &v)) {
            B_MAP_VALUE listed = 0;
            if (b_mapDelete(m->mapChanged, v, &listed) != sOKAY) continue;
            (void)b_llRemove(m->llChanges, reinterpret_cast<void *>(v)); // listed with it
        }
    }
}

bool preparedBy(const DBO *dbo, const DBOI_MEM *m) {
    return dbo->initialized && dbo->initializedBy == m && dbo->idindex_new != nullptr;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE memReservePreparedStamps(DBO *dbo, const DBOI_MEM *m) {
    if (!preparedBy(dbo, m)) return sOKAY;
    B_MAP_KEY drawerId = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(dbo->idindex->mapDrawers, &drawerId, &v); rc == sOKAY;
         rc = b_uintmapNext(dbo->idindex->mapDrawers, &drawerId, &v))
        KIV_TRY(reserveStamp(dbo->db, static_cast<KIV_DRAWER>(drawerId)));
    return sOKAY;
}

void memInstallPrepared(DBO *dbo, const DBOI_MEM *m) {
    if (!preparedBy(dbo, m)) return;
    ID_INDEX *old = dbo->idindex;
    ID_INDEX *fresh = dbo->idindex_new;
    // Write calls since the preparation took their ids from the old index:
    // the install's id lies above all of them, so that every reader's cached
    // items of the dropped drawers are older than their stamps.
    const TXID txid = idindex_increment_last_txid(old);
    B_MAP_KEY drawerId = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(old->mapDrawers, &drawerId, &v); rc == sOKAY;
         rc = b_uintmapNext(old->mapDrawers, &drawerId, &v))
        (void)setStamp(dbo->db, static_cast<KIV_DRAWER>(drawerId), txid); // reserved: replaces a value
    idindex_set_last_txid(fresh, txid);
    fresh->data.m.needsInit = KIV_FALSE;
    fresh->data.m.initialized = KIV_TRUE;
    dbo->idindex = fresh;
    dbo->idindex_new = nullptr;
    dbo->initialized = KIV_FALSE;
    dbo->initializedBy = nullptr;
    idindex_free(old);
}

void memDropPrepared(DBO *dbo, const DBOI_MEM *m) {
    if (!preparedBy(dbo, m)) return;
    idindex_free(dbo->idindex_new);
    dbo->idindex_new = nullptr;
    dbo->initialized = KIV_FALSE;
    dbo->initializedBy = nullptr;
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE dbo_drop_drawers_disk(DBO *dbo, DBOI_DISK *dboi_d, uint32_t numDrawers, const KIV_DRAWER *drawers,
                                  DBO_ALLOCATE_CHANGE_FCN allocate, DBO_FREE_CHANGE_FCN release, void *ctx) {
    if (dbo == nullptr || dboi_d == nullptr || allocate == nullptr || release == nullptr ||
        (drawers == nullptr && numDrawers != 0))
        return eINVNULLARG;
    if (dbo->type != DBO_TYPE_DISK) return eINVARG;
    // Drawers 0 and 1 are the ID index's own; nothing is written for a list
    // that names one.
    for (uint32_t i = 0; i < numDrawers; ++i)
        if (drawers[i] <= IDINDEX_DRAWER_PACK_INUSE) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_TRY(kiv::tfs::indexUsable(dbo));
    DropCtx d{dbo, dboi_d, allocate, release, ctx};
    // Whatever is still buffered goes first: written after the ranges, an
    // insert of the drawer would outlive its drop.
    KIV_RETCODE rc = dbo_flush_change_buffer(dbo, dboi_d, allocate, release, ctx);
    for (uint32_t i = 0; i < numDrawers && rc == sOKAY; ++i) rc = dropOneDisk(d, drawers[i]);
    if (rc == sOKAY) rc = dbo_flush_change_buffer(dbo, dboi_d, allocate, release, ctx);
    if (rc != sOKAY) dboi_clear_change_buffer(dboi_d, release, ctx);
    // Written or dropped, nothing of the call is left in the buffer.
    KIV_ASSERT(b_arrCount(dboi_d->arrChanges) == 0 && dboi_d->currBlocks == 0);
    return rc;
}

KIV_RETCODE dbo_initialize_mem(DBO *dbo, DBOI_MEM *m) {
    if (dbo == nullptr || m == nullptr) return eINVNULLARG;
    if (dbo->type != DBO_TYPE_MEM) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    if (dbo->initialized && dbo->initializedBy != m) return eDUPLICATE; // another transaction's drop is pending
    ID_INDEX *fresh = nullptr;
    KIV_TRY(prepareIndex(dbo, &fresh));
    if (preparedBy(dbo, m)) {
        // Prepared again: the transaction's writes since the first drop
        // go with the index that holds them.
        unlistEntriesOf(dbo->idindex_new, m);
        idindex_free(dbo->idindex_new);
    }
    dbo->idindex_new = fresh;
    dbo->initialized = KIV_TRUE;
    dbo->initializedBy = m;
    KIV_ASSERT(kiv::tfs::memIndexOf(dbo, m) == fresh);
    return sOKAY;
}

KIV_RETCODE dbo_drop_drawer_mem(DBO *dbo, DBOI *dboi, KIV_DRAWER drawerId) {
    if (dbo == nullptr || dboi == nullptr || dboi->data.m == nullptr) return eINVNULLARG;
    if (dbo->type != DBO_TYPE_MEM || drawerId <= IDINDEX_DRAWER_PACK_INUSE) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    DBOI_MEM *m = dboi->data.m;
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    const KIV_RETCODE found = idindex_find_drawer(kiv::tfs::memIndexOf(dbo, m), drawerId, &drawer);
    if (found == sNOTFOUND || drawer == nullptr) return sOKAY; // nothing to drop
    KIV_TRY(found);
    const TXID txid = idindex_increment_last_txid(dbo->idindex);
    KIV_ITEM gone{};
    gone.drawerId = drawerId;
    gone.state = KIV_ITEM_DELETED;
    B_MAP_KEY slot = 0;
    B_MAP_VALUE v = 0;
    for (KIV_RETCODE at = b_mapFirst(drawer->map, &slot, &v); at == sOKAY; at = b_mapNext(drawer->map, &slot, &v)) {
        auto *e = reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v);
        // A slot without a committed item and without a change of any
        // transaction holds nothing to delete.
        if (!kiv::tfs::memEntryCommittedLive(e) && !kiv::tfs::memEntryPending(e)) continue;
        gone.slot = slot;
        KIV_TRY(dbo_write_item_mem(dbo, &gone, txid, e, m));
    }
    return sOKAY;
}

} // extern "C"
