// dbo_write_mem.cpp - a transaction's changes in an in-memory database: the
// pending bytes (or pending delete) of each slot's entry, listed in the
// writer's instance, installed by the commit or dropped by the abort.
//
// A pending change belongs to the one writer whose instance lists the entry
// (mapChanged); reads by anyone else see the entry's committed state.
//
// Lock order: the object's semaphore, then the stamp map's own mutex. The ID
// index takes none: the object's semaphore serialises it.

#include <cstring>

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;
using kiv::tfs::memEntryCommittedLive;
using kiv::tfs::memEntryPending;
using kiv::tfs::memEntryPendingDelete;

bool existedBefore(const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    return (static_cast<uint32_t>(e->status) & INMEM_STATUS_LOADED) != 0;
}

bool listedBy(DBOI_MEM *m, const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    B_MAP_VALUE v = 0;
    return b_mapFind(m->mapChanged, reinterpret_cast<uintptr_t>(e), &v) == sOKAY;
}

// Takes an entry that holds nothing any more out of its drawer (of the
// index that holds it: a prepared one too) and frees it.
void removeEntry(DBO *dbo, ID_INDEX_DRAWER_ENTRY_MEM *e, DBO_FREE_ENTRY_FCN release, void *ctx) {
    if (ID_INDEX_DRAWER_INFO *drawer = kiv::tfs::memDrawerHolding(dbo, e)) {
        B_MAP_VALUE v = 0;
        (void)b_mapDelete(drawer->map, e->slot, &v); // found just now
    }
    PSP_FREE_MEM(e->data, dbo->tag);
    PSP_FREE_MEM(e->updated_data, dbo->tag);
    e->data = e->updated_data = nullptr;
    release(e, ctx);
}

void dropPending(DBO *dbo, ID_INDEX_DRAWER_ENTRY_MEM *e) {
    PSP_FREE_MEM(e->updated_data, dbo->tag);
    e->updated_data = nullptr;
    e->updated_data_len = 0;
    e->updated_data_version = 0;
}

// Installs the pending change of e; false when e is to be removed.
bool commitEntry(DBO *dbo, ID_INDEX_DRAWER_ENTRY_MEM *e) {
    const TXID v = e->updated_data_version;
    if (memEntryPendingDelete(e)) {
        // An item that never existed outside memory goes altogether.
        if (!existedBefore(e)) return false;
        PSP_FREE_MEM(e->data, dbo->tag);
        e->data = nullptr;
        e->data_len = 0;
        dropPending(dbo, e);
        e->status = INMEM_STATUS_DELETED;
        e->data_version = v;
        return true;
    }
    // An entry that existed before keeps that mark (also when it was
    // deleted and is written again), so that a later delete is recorded.
    e->status = existedBefore(e) ? INMEM_STATUS_UPDATED : INMEM_STATUS_INSERTED;
    PSP_FREE_MEM(e->data, dbo->tag);
    e->data = e->updated_data;
    e->data_len = e->updated_data_len;
    e->data_version = v;
    e->updated_data = nullptr;
    e->updated_data_len = 0;
    e->updated_data_version = 0;
    return true;
}

// Before a commit replaces the committed state of e: a running snapshot
// over its drawer that has no copy of the slot yet gets that state saved.
// The copy made at the write belongs to the snapshots running then; one
// started between the write and this commit would otherwise find none and
// read the new bytes through the live entry.
KIV_RETCODE keepForSnapshots(DBO *dbo, const ID_INDEX_DRAWER_ENTRY_MEM *e) {
    ID_INDEX_DRAWER_INFO *drawer = kiv::tfs::memDrawerHolding(dbo, e);
    if (drawer == nullptr) return sOKAY;
    if (drawer->llSnapshots == nullptr || b_llGetTail(drawer->llSnapshots) == nullptr) return sOKAY;
    return drawer_cache_changed_entry_mem(drawer, e, memEntryCommittedLive(e) ? KIV_TRUE : KIV_FALSE);
}

} // namespace

extern "C" {

KIV_RETCODE dbo_write_item_mem(DBO *dbo, const KIV_ITEM *item, TXID txid, ID_INDEX_DRAWER_ENTRY_MEM *entry,
                               DBOI_MEM *m) {
    if (dbo == nullptr || item == nullptr || entry == nullptr || m == nullptr) return eINVNULLARG;
    const bool listed = listedBy(m, entry);
    // Another transaction's change of the slot is not this one's to replace.
    if (memEntryPending(entry) && !listed) return eDUPLICATE;
    // A running snapshot keeps reading the committed state after the commit.
    ID_INDEX_DRAWER_INFO *drawer = nullptr;
    const KIV_RETCODE found = idindex_find_drawer(kiv::tfs::memIndexOf(dbo, m), entry->drawerId, &drawer);
    if (found != sOKAY && found != sNOTFOUND) return found;
    if (found == sOKAY && drawer != nullptr && drawer->llSnapshots != nullptr &&
        b_llGetTail(drawer->llSnapshots) != nullptr)
        KIV_TRY(drawer_cache_changed_entry_mem(drawer, entry, memEntryCommittedLive(entry) ? KIV_TRUE : KIV_FALSE));
    uint8_t *bytes = nullptr;
    uint32_t len = 1;
    if (item->state != KIV_ITEM_DELETED) {
        const KIV_BUFFER *b = item->buffer;
        const size_t n = b != nullptr ? b->len : 0;
        if (n > 0xFFFFFFFEu) return eTFS_IDINDEXLENGTH;
        len = static_cast<uint32_t>(n);
        if (n != 0) {
            bytes = kiv::tagNewArray<uint8_t>(dbo->tag, n, PSP_MEM_PLAIN);
            if (bytes == nullptr) return eNOMEMORY;
            std::memcpy(bytes, b->data.u8, n);
        }
    }
    if (!listed) {
        KIV_RETCODE rc = b_mapSet(m->mapChanged, reinterpret_cast<uintptr_t>(entry), 1);
        if (rc == sOKAY) {
            rc = b_llAddTail(m->llChanges, entry);
            if (rc != sOKAY) {
                B_MAP_VALUE v = 0;
                (void)b_mapDelete(m->mapChanged, reinterpret_cast<uintptr_t>(entry), &v); // set just now
            }
        }
        if (rc != sOKAY) {
            PSP_FREE_MEM(bytes, dbo->tag);
            return rc;
        }
    }
    PSP_FREE_MEM(entry->updated_data, dbo->tag);
    entry->updated_data = bytes;
    entry->updated_data_len = len;
    entry->updated_data_version = txid;
    KIV_ASSERT(listedBy(m, entry)); // a pending change is listed by its writer
    return sOKAY;
}

KIV_RETCODE dbo_write_drawer_updates_mem(DBO *dbo, ID_INDEX_DRAWER_INFO *drawer, TXID txid,
                                         const KIV_DRAWER_UPDATES *update, KIV_ITEM *inserted, KIV_ITEM *updated,
                                         KIV_ITEM *deleted, DBOI_MEM *m, DBO_ALLOCATE_ENTRY_FCN allocate, void *ctx) {
    if (dbo == nullptr || drawer == nullptr || update == nullptr || m == nullptr) return eINVNULLARG;
    for (uint32_t i = 0; i < update->num_inserts; ++i) {
        KIV_ITEM &item = inserted[i];
        B_MAP_VALUE v = 0;
        const KIV_RETCODE found = b_mapFind(drawer->map, item.slot, &v);
        if (found != sOKAY && found != sNOTFOUND) return found;
        auto *e = reinterpret_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(v);
        const bool made = found == sNOTFOUND;
        if (made) {
            KIV_TRY(allocate(&e, ctx));
            e->drawerId = update->drawerId;
            e->slot = item.slot;
            e->status = INMEM_STATUS_INSERTED;
            const KIV_RETCODE rc = b_mapSet(drawer->map, item.slot, reinterpret_cast<uintptr_t>(e));
            if (rc != sOKAY) {
                PSP_FREE_MEM(e, dbo->tag);
                return rc;
            }
        }
        const KIV_RETCODE rc = dbo_write_item_mem(dbo, &item, txid, e, m);
        if (rc != sOKAY) {
            if (made) {
                (void)b_mapDelete(drawer->map, item.slot, &v); // set just now
                PSP_FREE_MEM(e, dbo->tag);
            }
            return rc;
        }
        item.version = txid;
    }
    struct Part {
        KIV_ITEM *items;
        uint32_t n;
    };
    for (const Part &p : {Part{updated, update->num_updates}, Part{deleted, update->num_deletes}}) {
        for (uint32_t i = 0; i < p.n; ++i) {
            KIV_ITEM &item = p.items[i];
            ID_INDEX_DRAWER_ENTRY_MEM *e = nullptr;
            KIV_TRY(idindex_lookup_mem(drawer, item.slot, 0, nullptr, &e));
            KIV_TRY(dbo_write_item_mem(dbo, &item, txid, e, m));
            item.version = txid;
        }
    }
    return sOKAY;
}

KIV_RETCODE dbo_commit_or_abort_mem(DBO *dbo, DBOI_MEM *m, int op, DBO_FREE_ENTRY_FCN release, void *ctx) {
    if (dbo == nullptr || m == nullptr || release == nullptr) return eINVNULLARG;
    if (op != DBO_OP_COMMIT && op != DBO_OP_ABORT) return eINVARG;
    SemLock lock(dbo->sem, LockRank::TfsObject);
    KIV_TRY(lock.status());
    KIV_RETCODE rc = sOKAY;
    if (op == DBO_OP_COMMIT) {
        // All or nothing: the steps that can fail come before any entry
        // changes. A copy saved for a snapshot by a commit that then fails
        // holds the state the snapshot reads anyway.
        for (auto *e = static_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(b_llFirst(m->llChanges)); e != nullptr;
             e = static_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(b_llNext(m->llChanges))) {
            if (!memEntryPending(e)) continue;
            KIV_TRY(kiv::tfs::reserveStamp(dbo->db, e->drawerId));
            KIV_TRY(keepForSnapshots(dbo, e));
        }
        KIV_TRY(kiv::tfs::memReservePreparedStamps(dbo, m));
    }
    while (auto *e = static_cast<ID_INDEX_DRAWER_ENTRY_MEM *>(b_llGetHead(m->llChanges))) {
        if (op == DBO_OP_COMMIT && memEntryPending(e)) {
            const KIV_RETCODE stamped = kiv::tfs::setStamp(dbo->db, e->drawerId, e->updated_data_version);
            if (rc == sOKAY) rc = stamped;
        }
        (void)b_llDeleteHead(m->llChanges); // returns e
        B_MAP_VALUE v = 0;
        (void)b_mapDelete(m->mapChanged, reinterpret_cast<uintptr_t>(e), &v); // listed with it
        bool keep = true;
        if (op == DBO_OP_COMMIT && memEntryPending(e)) {
            keep = commitEntry(dbo, e);
        } else {
            dropPending(dbo, e);
            // An entry made for an insert that never committed holds nothing.
            keep = memEntryCommittedLive(e) || existedBefore(e) || e->data_version != 0;
        }
        if (!keep) removeEntry(dbo, e, release, ctx);
    }
    // A drop of every drawer that this transaction prepared ends with it:
    // after its entries, so that none it listed is freed before they are.
    if (op == DBO_OP_COMMIT)
        kiv::tfs::memInstallPrepared(dbo, m);
    else
        kiv::tfs::memDropPrepared(dbo, m);
    KIV_ASSERT(!dbo->initialized || dbo->initializedBy != m);
    // The map listed exactly the entries of the list, now all gone.
    KIV_ASSERT([m] {
        uint32_t n = 0;
        return b_mapCount(m->mapChanged, &n) == sOKAY && n == 0;
    }());
    return rc;
}

} // extern "C"
