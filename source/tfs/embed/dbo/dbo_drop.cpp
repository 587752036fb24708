// dbo_drop.cpp - emptying drawers within a transaction. On disk the drop is
// a set of delete ranges among the transaction's changes, committed or
// aborted with it. In memory one drawer's items get pending deletes; a drop
// of every drawer prepares a fresh index (the system-files table copied)
// that the transaction's commit installs and its abort drops.
//
// Lock order: the object's semaphore, then (inside the layers) the ID
// index's semaphore and the stamp map's own mutex.

#include <cstring>

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/idindex/idindex.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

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
    if (drawer != nullptr && !drawer->dropped) {
        drawer->dropped = KIV_TRUE;
        __atomic_add_fetch(&ix->dropped_drawers, 1u, __ATOMIC_RELEASE);
    }
    return sOKAY;
}

bool listedBy(const DBOI_MEM *m, const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    B_MAP_VALUE v = 0;
    return b_mapFind(m->mapChanged, reinterpret_cast<uintptr_t>(e), &v) == sOKAY;
}

bool loaded(const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    return (static_cast<uint32_t>(e->status) & INMEM_STATUS_LOADED) != 0;
}

uint8_t *copyBytes(DBO *dbo, const uint8_t *from, uint32_t len) {
    auto *to = kiv::tagNewArray<uint8_t>(dbo->tag, size_t{len}, PSP_MEM_PLAIN);
    if (to != nullptr) std::memcpy(to, from, len);
    return to;
}

// A copy, for a prepared index, of an entry of the system-files table as
// the transaction m sees it: its committed item (bytes, or the deleted
// state of an item that exists outside memory, so that saving the database
// deletes it there) and m's own pending change of it, which moves along.
// An entry holding neither is not copied (*copy NULL).
KIV_RETCODE copyEntry(DBO *dbo, const DBOI_MEM *m, const ID_INDEX_DRAWER_ENTRY_MEM *e,
                      ID_INDEX_DRAWER_ENTRY_MEM **copy) {
    *copy = nullptr;
    const bool live = kiv::tfs::memEntryCommittedLive(e);
    const bool mine = kiv::tfs::memEntryPending(e) && listedBy(m, e);
    if (!live && !loaded(e) && !mine) return sOKAY;
    auto *c = kiv::tagNew<ID_INDEX_DRAWER_ENTRY_MEM>(dbo->tag);
    if (c == nullptr) return eNOMEMORY;
    c->drawerId = e->drawerId;
    c->slot = e->slot;
    c->data_version = e->data_version;
    c->status = live || !loaded(e) ? e->status : INMEM_STATUS_DELETED;
    bool ok = true;
    if (live && e->data_len != 0) {
        c->data = copyBytes(dbo, e->data, e->data_len);
        c->data_len = e->data_len;
        ok = c->data != nullptr;
    }
    if (ok && mine) {
        // A pending delete has no bytes and length 1.
        if (e->updated_data != nullptr) {
            c->updated_data = copyBytes(dbo, e->updated_data, e->updated_data_len);
            ok = c->updated_data != nullptr;
        }
        c->updated_data_len = e->updated_data_len;
        c->updated_data_version = e->updated_data_version;
    }
    if (!ok) {
        idindex_delete_entry(c, dbo->tag);
        return eNOMEMORY;
    }
    *copy = c;
    return sOKAY;
}

// Calls fn(drawer, entry) for every entry of the system-files table in ix;
// the first failure ends the walk. fn may not change the maps.
template <class Fn>
KIV_RETCODE forSystemFiles(ID_INDEX *ix, Fn fn) {
    for (const KIV_DRAWER d : kSystemFilesDrawers) {
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        const KIV_RETCODE found = idindex_find_drawer(ix, d, &drawer);
        if (found == sNOTFOUND || drawer == nullptr) continue;
        KIV_TRY(found);
        B_MAP_KEY slot = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE at = b_mapFirst(drawer->map, &slot, &v); at == sOKAY; at = b_mapNext(drawer->map, &slot, &v))
            KIV_TRY(fn(drawer, reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v)));
    }
    return sOKAY;
}

// Calls fn(entry) for every entry of every drawer in ix until fn returns
// true; tells whether one did. fn may not change the drawers' maps.
template <class Fn>
bool anyEntry(ID_INDEX *ix, Fn fn) {
    B_MAP_KEY drawerId = 0;
    B_MAP_VALUE dv = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(ix->mapDrawers, &drawerId, &dv); rc == sOKAY;
         rc = b_uintmapNext(ix->mapDrawers, &drawerId, &dv)) {
        auto *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(dv);
        KIV_ASSERT(drawer != nullptr);
        B_MAP_KEY slot = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE at = b_mapFirst(drawer->map, &slot, &v); at == sOKAY; at = b_mapNext(drawer->map, &slot, &v))
            if (fn(reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v))) return true;
    }
    return false;
}

// The transaction's changes listed in the index about to be freed are no
// longer its changes.
void unlistEntriesOf(ID_INDEX *ix, DBOI_MEM *m) {
    (void)anyEntry(ix, [m](ID_INDEX_DRAWER_ENTRY_MEM *e) {
        B_MAP_VALUE listed = 0;
        if (b_mapDelete(m->mapChanged, reinterpret_cast<uintptr_t>(e), &listed) == sOKAY)
            (void)b_llRemove(m->llChanges, e); // listed with it
        return false;
    });
}

// A fresh in-memory index holding the system-files table as the
// transaction m sees it in `from` (its pending changes listed in m as
// changes of the copies) and the object's last transaction id. Nothing
// changes on failure.
KIV_RETCODE prepareIndex(DBO *dbo, DBOI_MEM *m, ID_INDEX *from, ID_INDEX **out) {
    ID_INDEX *fresh = nullptr;
    const KIV_RETCODE opened = idindex_open(dbo->storage_media, dbo->db, &fresh);
    if (opened != sOKAY && opened != sDBNEEDSINIT) return opened;
    KIV_ASSERT(fresh != nullptr && fresh->type == ID_INDEX_TYPE_MEM);
    fresh->data.m.dbo_tag = dbo->tag; // its entries' bytes are the object's, freed with the index
    KIV_RETCODE rc = forSystemFiles(from, [&](ID_INDEX_DRAWER_INFO *drawer, ID_INDEX_DRAWER_ENTRY_MEM *e) {
        ID_INDEX_DRAWER_ENTRY_MEM *copy = nullptr;
        KIV_TRY(copyEntry(dbo, m, e, &copy));
        if (copy == nullptr) return sOKAY;
        ID_INDEX_DRAWER_INFO *to = nullptr;
        KIV_RETCODE r = idindex_access_drawer(fresh, drawer->drawerID, &to);
        if (r == sOKAY) r = b_mapSet(to->map, copy->slot, reinterpret_cast<uintptr_t>(copy));
        if (r != sOKAY) idindex_delete_entry(copy, dbo->tag);
        return r;
    });
    // The pending changes that moved along become m's changes of the copies.
    if (rc == sOKAY)
        rc = forSystemFiles(fresh, [m](ID_INDEX_DRAWER_INFO *, ID_INDEX_DRAWER_ENTRY_MEM *c) {
            if (!kiv::tfs::memEntryPending(c)) return sOKAY;
            KIV_TRY(b_mapSet(m->mapChanged, reinterpret_cast<uintptr_t>(c), 1));
            return b_llAddTail(m->llChanges, c);
        });
    if (rc != sOKAY) {
        unlistEntriesOf(fresh, m);
        idindex_free(fresh);
        return rc;
    }
    idindex_set_last_txid(fresh, idindex_get_last_txid(dbo->idindex));
    *out = fresh;
    return sOKAY;
}

// Whether an entry of ix has a change of a transaction other than m. Those
// are listed by entry address: the index may not go while they are.
bool othersPending(ID_INDEX *ix, const DBOI_MEM *m) {
    return anyEntry(
        ix, [m](const ID_INDEX_DRAWER_ENTRY_MEM *e) { return kiv::tfs::memEntryPending(e) && !listedBy(m, e); });
}

// After the transaction's changes of the system-files table in the old
// index moved to the copies: the old entries lose them, as an abort would
// take them (an entry made for them alone goes).
void leaveOldChanges(DBO *dbo, DBOI_MEM *m) {
    for (const KIV_DRAWER d : kSystemFilesDrawers) {
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (idindex_find_drawer(dbo->idindex, d, &drawer) != sOKAY || drawer == nullptr) continue;
        B_MAP_KEY slot = 0;
        B_MAP_VALUE v = 0;
        for (KIV_RETCODE at = b_mapFirst(drawer->map, &slot, &v); at == sOKAY;) {
            auto *e = reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v);
            const KIV_SLOT here = slot;
            at = b_mapNext(drawer->map, &slot, &v); // on before e may go
            B_MAP_VALUE listed = 0;
            if (b_mapDelete(m->mapChanged, reinterpret_cast<uintptr_t>(e), &listed) != sOKAY) continue;
            (void)b_llRemove(m->llChanges, e); // listed with it
            PSP_FREE_MEM(e->updated_data, dbo->tag);
            e->updated_data = nullptr;
            e->updated_data_len = 0;
            e->updated_data_version = 0;
            if (kiv::tfs::memEntryCommittedLive(e) || loaded(e) || e->data_version != 0) continue;
            B_MAP_VALUE gone = 0;
            (void)b_mapDelete(drawer->map, here, &gone); // e, found just now
            idindex_delete_entry(e, dbo->tag);
            if (at == sOKAY) at = b_mapFindOrNext(drawer->map, &slot, &v); // the walk's place after the delete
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
    // Another transaction's change in the old index would outlive its
    // entry, a running snapshot would read the new index as its past: the
    // commit waits until they have ended.
    if (othersPending(dbo->idindex, m) || b_btCount(dbo->idindex->btSnapshots) != 0) return eDUPLICATE;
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
    KIV_ASSERT(old != fresh && fresh->type == ID_INDEX_TYPE_MEM && fresh->data.m.dbo_tag == dbo->tag);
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
    if (othersPending(dbo->idindex, m)) return eDUPLICATE;              // see memReservePreparedStamps
    // The system-files table as the transaction sees it: from the index it
    // prepared before, when it did.
    ID_INDEX *from = kiv::tfs::memIndexOf(dbo, m);
    ID_INDEX *fresh = nullptr;
    KIV_TRY(prepareIndex(dbo, m, from, &fresh));
    if (from == dbo->idindex) {
        leaveOldChanges(dbo, m);
    } else {
        // Prepared again: the transaction's writes since the first drop go
        // with the index that holds them.
        unlistEntriesOf(from, m);
        idindex_free(from);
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
