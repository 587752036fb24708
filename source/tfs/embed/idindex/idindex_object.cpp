/*
 * idindex_object.cpp - the ID index object: making it as the disk or the
 * memory kind behind one table of operations, emptying, flushing and freeing
 * it, its transaction id, its drawer records, and rebuilding the page maps
 * from the directory pages.
 */
#include <string.h>

#include <atomic>
#include <initializer_list>

#include "tfs/embed/idindex/idindex_internal.h"
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "tfs/embed/tfs_bytes.h"
#include "tfs/embed/tfs_util.h"
#include "psp/tag_new.h"

namespace {

using kiv::tfs::freeAllDrawers;
using kiv::tfs::freeAllSnapshots;

// Syncs the files of an index on disk, and the directory when a file was
// made without, unless durability is unsafe.
KIV_RETCODE syncFiles(ID_INDEX *ix, KIV_TRANS_DURABILITY durability) {
    if (durability == KIV_TRANS_UNSAFE) return sOKAY;
    ID_INDEX_DISK &d = ix->data.d;
    if (d.dirSyncPending) {
        KIV_TRY(psp_dirSync(ix->db->path));
        d.dirSyncPending = KIV_FALSE;
    }
    for (uint32_t i = 0; i < d.num_files; ++i)
        if (psp_fileSync(d.files[i]->desc) != sOKAY) return eFILEIO;
    return sOKAY;
}

static_assert(IDINDEX_DIR_ENTRIES_OFFSET + IDINDEX_DIR_ENTRIES * IDINDEX_DIR_ENTRY_SIZE ==
                      IDINDEX_DIR_FLUSHED_PAGES_OFFSET &&
                  IDINDEX_DIR_FLUSHED_PAGES_OFFSET + 8 == IDINDEX_PAGE_SIZE,
              "the flushed page count fills the directory page's last 8 bytes");

// Notes in directory page 0 the page count that the flush about to run
// writes whole, for the open to find out files lost since (idindex.h).
KIV_RETCODE recordFlushedPages(ID_INDEX *ix) {
    const uint64_t pages = ix->data.d.num_pages;
    if (pages == 0) return sOKAY;
    BCACHE_HANDLE h = nullptr;
    uint8_t *page = nullptr;
    KIV_TRY(idindex_access_page(ix, 0, KIV_FALSE, &h, &page));
    uint8_t *at = page + IDINDEX_DIR_FLUSHED_PAGES_OFFSET;
    const bool changed = kiv::tfs::getBE64(at) != pages;
    if (changed) kiv::tfs::putBE64(at, pages);
    idindex_release_page(ix, h, changed ? KIV_TRUE : KIV_FALSE);
    return sOKAY;
}

constexpr uint32_t kDirectDrawers = 750;
constexpr uint32_t kTreeSlots = 32;
constexpr uint32_t kMediaMask = 0x30000;
constexpr uint32_t kMediaInMemory = 0x20000;

KIV_COMPARE cmpSnapshot(const void *a, const void *b, void *) {
    return kiv::tfs::threeWay(static_cast<const ID_INDEX_SNAPSHOT_CTX *>(a)->txid,
                              static_cast<const ID_INDEX_SNAPSHOT_CTX *>(b)->txid);
}

// ---- the disk kind -------------------------------------------------------

KIV_RETCODE idindex_initialize_disk(ID_INDEX *ix) {
    idindex_pack_in_use_initialize(ix);
    KIV_TRY(b_uintmapDeleteAll(ix->data.d.packHold)); // the snapshots that held packs are gone
    KIV_TRY(b_uintmapDeleteAll(ix->data.d.unusedPages));
    KIV_TRY(idindex_pages_initialize(ix));
    KIV_TRY(idindex_delete_files(ix));
    ix->data.d.num_pages = 0;
    ix->data.d.extra_pages = 0;
    ix->data.d.last_dir = 0;
    return sOKAY;
}

void idindex_close_disk(ID_INDEX *) {}

void idindex_free_disk(ID_INDEX *ix) {
    ID_INDEX_DISK &d = ix->data.d;
    kiv::tfs::packUsageDestroy(ix);
    (void)idindex_pages_free(ix, KIV_FALSE); // freeing without write-back cannot fail
    b_uintmapDestroy(d.unusedPages);
    d.unusedPages = nullptr;
    psp_poolDestroy(d.poolHandle);
    d.poolHandle = nullptr;
    idindex_close_files(ix);
}

KIV_BOOL_T idindex_needs_init_disk(ID_INDEX *ix) { return ix->data.d.num_files == 0 ? KIV_TRUE : KIV_FALSE; }

void idindex_snapshot_remove_entries_disk(ID_INDEX *ix, ID_INDEX_SNAPSHOT_CTX *snapshot) {
    auto *e = static_cast<SNAPSHOT_ENTRY_DISK *>(snapshot->firstEntry);
    while (e != nullptr) {
        SNAPSHOT_ENTRY_DISK *next = e->next;
        (void)b_btDelete(e->drawer->btSnapshotEntries, e); // returns e
        psp_poolPut(ix->poolSnapshotEntry, e);
        e = next;
    }
    snapshot->firstEntry = nullptr;
}

constexpr ID_INDEX_FCNS kDiskFcns = {idindex_open_disk,
                                     idindex_initialize_disk,
                                     idindex_close_disk,
                                     idindex_free_disk,
                                     idindex_needs_init_disk,
                                     idindex_sync_disk,
                                     idindex_snapshot_remove_entries_disk};

// ---- the memory kind -----------------------------------------------------

KIV_RETCODE idindex_open_mem(ID_INDEX *) { return sOKAY; }

KIV_RETCODE idindex_initialize_mem(ID_INDEX *ix) {
    B_MAP_KEY key = 0;
    B_MAP_VALUE value = 0;
    for (KIV_RETCODE rc = b_uintmapFirst(ix->mapDrawers, &key, &value); rc == sOKAY;
         rc = b_uintmapNext(ix->mapDrawers, &key, &value))
        idindex_remove_drawer_entries(&ix->data.m, reinterpret_cast<ID_INDEX_DRAWER_INFO *>(value));
    ix->data.m.needsInit = KIV_FALSE;
    ix->data.m.initialized = KIV_TRUE;
    return sOKAY;
}

void idindex_free_mem(ID_INDEX *ix) { (void)idindex_initialize_mem(ix); }

KIV_BOOL_T idindex_needs_init_mem(ID_INDEX *ix) { return ix->data.m.needsInit; }

KIV_RETCODE idindex_sync_mem(ID_INDEX *) { return sOKAY; }

void idindex_snapshot_remove_entries_mem(ID_INDEX *ix, ID_INDEX_SNAPSHOT_CTX *snapshot) {
    auto *e = static_cast<SNAPSHOT_ENTRY_MEM *>(snapshot->firstEntry);
    while (e != nullptr) {
        SNAPSHOT_ENTRY_MEM *next = e->next;
        (void)b_btDelete(e->drawer->btSnapshotEntries, e); // returns e
        // The saved bytes go now, not when the pool happens to drop the record.
        psp_freeMem(e->entry.data, ix->data.m.dbo_tag, __FILE__, __LINE__);
        psp_freeMem(e->entry.updated_data, ix->data.m.dbo_tag, __FILE__, __LINE__);
        e->entry.data = nullptr;
        e->entry.updated_data = nullptr;
        psp_poolPut(ix->poolSnapshotEntry, e);
        e = next;
    }
    snapshot->firstEntry = nullptr;
}

// Frees what a saved in-memory entry still holds when its record is dropped.
void entry_destructor(void *userdata, void *object) {
    auto *ix = static_cast<ID_INDEX *>(userdata);
    auto *e = static_cast<SNAPSHOT_ENTRY_MEM *>(object);
    psp_freeMem(e->entry.data, ix->data.m.dbo_tag, __FILE__, __LINE__);
    psp_freeMem(e->entry.updated_data, ix->data.m.dbo_tag, __FILE__, __LINE__);
    e->entry.data = nullptr;
    e->entry.updated_data = nullptr;
}

constexpr ID_INDEX_FCNS kMemFcns = {idindex_open_mem,
                                    idindex_initialize_mem,
                                    nullptr,
                                    idindex_free_mem,
                                    idindex_needs_init_mem,
                                    idindex_sync_mem,
                                    idindex_snapshot_remove_entries_mem};

KIV_RETCODE makeDiskPart(ID_INDEX *ix) {
    ID_INDEX_DISK &d = ix->data.d;
    KIV_TRY(psp_poolCreateEx(ix->tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &d.poolHandle));
    KIV_TRY(kiv::tfs::packUsageCreate(ix));
    KIV_TRY(b_uintmapCreateEx(&d.unusedPages, 0, 0, nullptr, nullptr, ix->tag, __FILE__, __LINE__));
    KIV_TRY(idindex_pages_alloc(ix));
    idindex_set_flush_options(ix);
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

void freeAllDrawers(ID_INDEX *ix) {
    if (ix->mapDrawers == nullptr) return;
    B_MAP_KEY key = 0;
    B_MAP_VALUE value = 0;
    while (b_uintmapFirst(ix->mapDrawers, &key, &value) == sOKAY)
        idindex_free_drawer(reinterpret_cast<ID_INDEX_DRAWER_INFO *>(value));
}

void freeAllSnapshots(ID_INDEX *ix) {
    if (ix->btSnapshots == nullptr) return;
    while (auto *s = static_cast<ID_INDEX_SNAPSHOT_CTX *>(b_btFirst(ix->btSnapshots))) idindex_snapshot_free(ix, s);
}

bool drawerInUseBySnapshots(const ID_INDEX_DRAWER_INFO *drawer) {
    return b_llGetNodeCount(drawer->llSnapshots) != 0 ||
           (drawer->btSnapshotEntries != nullptr && b_btCount(drawer->btSnapshotEntries) != 0);
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE idindex_open(KIV_PRIVATE_STORAGE_MEDIA media, DB_REC *db, ID_INDEX **id_index) {
    if (db == nullptr || id_index == nullptr) return eINVNULLARG;
    *id_index = nullptr;
    PSP_MEMTAG tag = nullptr;
    ID_INDEX *ix = nullptr;
    KIV_TRY(kiv::tfs::newOnOwnTag(&ix, &tag));
    ix->db = db;
    ix->tag = tag;
    ix->guard = PSP_SEM_INVALID; // the opening thread's alone until the owner sets it
    const bool inMemory = (static_cast<uint32_t>(media) & kMediaMask) == kMediaInMemory;
    ix->type = inMemory ? ID_INDEX_TYPE_MEM : ID_INDEX_TYPE_DISK;
    ix->fcns = inMemory ? kMemFcns : kDiskFcns;
    // No mutex: the drawer map, like everything of the index, is used under
    // the guard only (the owning object's semaphore).
    KIV_RETCODE rc = b_uintmapCreateEx(&ix->mapDrawers, 0, kDirectDrawers, nullptr, nullptr, tag, __FILE__, __LINE__);
    if (rc == sOKAY) rc = B_BT_CREATE("btSnapshots", cmpSnapshot, kTreeSlots, 0, nullptr, &ix->btSnapshots);
    if (rc == sOKAY)
        rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, inMemory ? entry_destructor : nullptr, ix,
                              &ix->poolSnapshotEntry);
    if (rc == sOKAY) {
        if (inMemory) {
            ix->data.m.needsInit = KIV_TRUE;
        } else {
            rc = makeDiskPart(ix);
        }
    }
    if (rc == sOKAY) rc = ix->fcns.openFcn(ix);
    if (rc != sOKAY) {
        idindex_free(ix);
        return rc;
    }
    *id_index = ix;
    return ix->fcns.needsInitFcn(ix) ? sDBNEEDSINIT : sOKAY;
}

KIV_RETCODE idindex_initialize(ID_INDEX *id_index) {
    if (id_index == nullptr) return eINVNULLARG;
    // Snapshots of an index being emptied have nothing left to read.
    freeAllSnapshots(id_index);
    const KIV_RETCODE rc = id_index->fcns.initFcn(id_index);
    freeAllDrawers(id_index);
    return rc;
}

KIV_RETCODE idindex_drop_disk(ID_INDEX *id_index) {
    if (id_index == nullptr) return eINVNULLARG;
    if (id_index->type != ID_INDEX_TYPE_DISK) return eINVARG;
    KIV_TRY(idindex_initialize(id_index));
    id_index->data.d.flush_object_count = 0;
    return sOKAY;
}

KIV_BOOL_T idindex_needs_init(ID_INDEX *id_index) {
    return id_index == nullptr ? KIV_FALSE : id_index->fcns.needsInitFcn(id_index);
}

void idindex_close(ID_INDEX *id_index) {
    if (id_index != nullptr && id_index->fcns.closeFcn != nullptr) id_index->fcns.closeFcn(id_index);
}

void idindex_free(ID_INDEX *id_index) {
    if (id_index == nullptr) return;
    freeAllSnapshots(id_index);
    if (id_index->fcns.freeFcn != nullptr) id_index->fcns.freeFcn(id_index);
    freeAllDrawers(id_index);
    b_uintmapDestroy(id_index->mapDrawers);
    b_btDestroy(id_index->btSnapshots);
    psp_poolDestroy(id_index->poolSnapshotEntry);
    psp_freeTagMem(id_index->tag, KIV_TRUE, __FILE__, __LINE__);
}

void idindex_set_flush_options(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->type != ID_INDEX_TYPE_DISK) return;
    id_index->data.d.flush_object_threshold = id_index->db->config.idindex_flush_threshold;
}

void idindex_set_guard(ID_INDEX *id_index, PSP_SEM guard) {
    if (id_index == nullptr) return;
    // Handing the index over: the caller is its only user at this moment,
    // the opening thread or the last one under the old guard.
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(id_index));
    id_index->guard = guard;
}

TXID idindex_get_last_txid(ID_INDEX *id_index) {
    if (id_index == nullptr) return 0;
    return std::atomic_ref<TXID>(id_index->last_txid).load();
}

void idindex_set_last_txid(ID_INDEX *id_index, TXID txid) {
    if (id_index == nullptr) return;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(id_index));
    std::atomic_ref<TXID>(id_index->last_txid).store(txid);
}

TXID idindex_increment_last_txid(ID_INDEX *id_index) {
    if (id_index == nullptr) return 0;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(id_index));
    return std::atomic_ref<TXID>(id_index->last_txid).fetch_add(1) + 1;
}

KIV_RETCODE idindex_flush(ID_INDEX *id_index) {
    if (id_index == nullptr || id_index->db == nullptr) return eINVNULLARG;
    return idindex_flush_durability(id_index, id_index->db->config.durability);
}

KIV_RETCODE idindex_flush_durability(ID_INDEX *id_index, KIV_TRANS_DURABILITY durability) {
    if (id_index == nullptr) return eINVNULLARG;
    if (id_index->type == ID_INDEX_TYPE_DISK) {
        KIV_TRY(recordFlushedPages(id_index));
        BCACHE cache = id_index->data.d.cache;
        // Pages go back to the cache as clean and carry their own mark, so
        // the write-back walks both lists.
        for (CACHE_ENTRY *list : {cache->lru, cache->modified_lru})
            for (CACHE_ENTRY *c = list; c != nullptr; c = c->next_lru)
                KIV_TRY(idindex_page_zapper(c->id, c->data, KIV_FALSE, id_index));
        id_index->data.d.flush_object_count = 0;
        return syncFiles(id_index, durability);
    }
    return id_index->fcns.syncFcn(id_index);
}

KIV_RETCODE idindex_sync_disk(ID_INDEX *id_index) {
    if (id_index == nullptr) return eINVNULLARG;
    return syncFiles(id_index, id_index->db->config.durability);
}

// ---- drawers ---------------------------------------------------------------

KIV_RETCODE idindex_find_drawer(ID_INDEX *id_index, KIV_DRAWER drawerID, ID_INDEX_DRAWER_INFO **drawer) {
    if (id_index == nullptr || drawer == nullptr) return eINVNULLARG;
    KIV_ASSERT(kiv::tfs::idindexGuardHeld(id_index));
    *drawer = nullptr;
    B_MAP_VALUE v = 0;
    const KIV_RETCODE rc = b_uintmapFind(id_index->mapDrawers, drawerID, &v);
    if (rc != sOKAY) return rc == sNOTFOUND ? sNOTFOUND : rc;
    *drawer = reinterpret_cast<ID_INDEX_DRAWER_INFO *>(v);
    return sOKAY;
}

KIV_RETCODE idindex_access_drawer(ID_INDEX *id_index, KIV_DRAWER drawerID, ID_INDEX_DRAWER_INFO **drawer) {
    if (id_index == nullptr || drawer == nullptr) return eINVNULLARG;
    *drawer = nullptr;
    if (drawerID == IDINDEX_DRAWER_FREE) return sOKAY;
    const KIV_RETCODE found = idindex_find_drawer(id_index, drawerID, drawer);
    if (found != sNOTFOUND) return found;
    auto *d = kiv::tagNew<ID_INDEX_DRAWER_INFO>(id_index->tag);
    if (d == nullptr) return eNOMEMORY;
    d->id_index = id_index;
    d->drawerID = drawerID;
    // No mutex: the page map is used under the index's guard only. Its tree
    // shares the index's tag: an open makes one map per drawer, a close
    // frees them all, and a tag of each one's own would cost more than the
    // few pages it maps.
    KIV_RETCODE rc = B_MAP_CREATE(&d->map, B_MAP_SHARED_TAG, nullptr, nullptr, id_index->tag);
    if (rc == sOKAY) rc = b_llCreate(KIV_FALSE, id_index->tag, &d->llSnapshots);
    if (rc == sOKAY) rc = b_uintmapSet(id_index->mapDrawers, drawerID, reinterpret_cast<B_MAP_VALUE>(d));
    if (rc != sOKAY) {
        b_llDestroy(d->llSnapshots);
        b_mapDestroy(d->map);
        psp_freeMem(d, id_index->tag, __FILE__, __LINE__);
        return rc;
    }
    *drawer = d;
    return sOKAY;
}

void idindex_free_drawer(ID_INDEX_DRAWER_INFO *drawer) {
    if (drawer == nullptr) return;
    ID_INDEX *ix = drawer->id_index;
    KIV_ASSERT(b_llGetNodeCount(drawer->llSnapshots) == 0);
    (void)b_uintmapDelete(ix->mapDrawers, drawer->drawerID, nullptr); // absent only for a half-made record
    if (ix->type == ID_INDEX_TYPE_MEM) idindex_remove_drawer_entries(&ix->data.m, drawer);
    (void)b_mapDeleteAll(drawer->map); // gives the map's records back before the map goes
    b_mapDestroy(drawer->map);
    b_llDestroy(drawer->llSnapshots);
    b_btDestroy(drawer->btSnapshotEntries);
    psp_freeMem(drawer, ix->tag, __FILE__, __LINE__);
}

// ---- directory scan ----------------------------------------------------------

KIV_RETCODE idindex_scan_dir_pages(ID_INDEX *id_index) {
    if (id_index == nullptr) return eINVNULLARG;
    ID_INDEX_DISK &d = id_index->data.d;
    for (uint64_t dir = 0; dir < d.num_pages; dir += IDINDEX_GROUP_PAGES) {
        BCACHE_HANDLE h = nullptr;
        uint8_t *page = nullptr;
        KIV_TRY(idindex_access_page(id_index, dir, KIV_FALSE, &h, &page));
        KIV_BOOL_T isNew = KIV_FALSE;
        KIV_RETCODE rc = idindex_check_dir_page(page, &isNew);
        if (rc == sOKAY && isNew) rc = eDBCORRUPTED;
        for (uint32_t i = 0; rc == sOKAY && i < IDINDEX_DIR_ENTRIES; ++i) {
            const uint64_t p = dir + i + 1;
            // Most entries are free: their drawer id is looked at alone.
            const uint8_t *at = page + IDINDEX_DIR_ENTRIES_OFFSET + size_t{i} * IDINDEX_DIR_ENTRY_SIZE;
            if (kiv::tfs::getBE32(at) == IDINDEX_DRAWER_FREE) {
                if (p < d.num_pages) rc = b_uintmapSet(d.unusedPages, p, 1);
                continue;
            }
            const ID_INDEX_DIR_ENTRY e = idindex_dir_entry(page, i);
            // A page in use beyond the files: the count covers it, and the
            // ids skipped on the way are free.
            for (uint64_t q = d.num_pages; rc == sOKAY && q < p; ++q)
                if (!kiv::tfs::isDirectoryPage(q)) rc = b_uintmapSet(d.unusedPages, q, 1);
            if (p >= d.num_pages) d.num_pages = p + 1;
            ID_INDEX_DRAWER_INFO *drawer = nullptr;
            if (rc == sOKAY) rc = idindex_access_drawer(id_index, e.drawerID, &drawer);
            if (rc == sOKAY) rc = b_mapSet(drawer->map, e.seq, p);
            if (rc == sOKAY) {
                const KIV_RETCODE del = b_uintmapDelete(d.unusedPages, p, nullptr);
                if (del != sNOTFOUND) rc = del;
            }
        }
        idindex_release_page(id_index, h, KIV_FALSE);
        KIV_TRY(rc);
        d.last_dir = dir;
    }
    return sOKAY;
}

} // extern "C"
