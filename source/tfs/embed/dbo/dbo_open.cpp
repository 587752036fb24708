// dbo_open.cpp - opening, closing and freeing database objects, and the
// connection instances of their users.

#include <atomic>
#include <cstring>

#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/recovery/pack_recovery.h"
#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "tfs/embed/tfs_util.h"
#include "psp/tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

constexpr uint32_t kMediaLoadBit = 0x40000u;
constexpr uint32_t kChangeSlots = 32;

// The directories an open made, removed again when the open fails.
struct MadeDirs {
    bool dir = false;
    size_t parentLen = 0; // the parent made: this long a prefix of the path
};

// Creates the database directory; when that fails, its parent (up to the
// last separator of the kind the database name holds) and then again.
KIV_RETCODE makeDatabaseDirectory(const DB_REC *db, PSP_MEMTAG tag, MadeDirs *made) {
    if (psp_dirCreate(db->path) == sOKAY) {
        made->dir = true;
        return sOKAY;
    }
    KIV_BOOL_T isdir = KIV_FALSE;
    if (psp_fileValidateEx(db->path, 0, &isdir) && isdir) return sOKAY;
    const char sep = (db->name != nullptr && std::strchr(db->name, '/') != nullptr)    ? '/'
                     : (db->name != nullptr && std::strchr(db->name, '\\') != nullptr) ? '\\'
                                                                                       : '\0';
    if (sep == '\0') return eMKDIR;
    const char *last = std::strrchr(db->path, sep);
    if (last == nullptr || last == db->path) return eMKDIR;
    const size_t n = static_cast<size_t>(last - db->path);
    auto *parent = kiv::tagNewArray<char>(tag, n + 1, PSP_MEM_PLAIN);
    if (parent == nullptr) return eNOMEMORY;
    std::memcpy(parent, db->path, n);
    parent[n] = '\0';
    KIV_RETCODE rc = eMKDIR;
    const bool madeParent = psp_dirCreate(parent) == sOKAY;
    if (madeParent) made->parentLen = n;
    if (madeParent || (psp_fileValidateEx(parent, 0, &isdir) && isdir)) {
        rc = psp_dirCreate(db->path) == sOKAY ? sOKAY : eMKDIR;
        if (rc == sOKAY) made->dir = true;
    }
    PSP_FREE_MEM(parent, tag);
    return rc;
}

// Takes back what a failed open made: the server's files in the directory
// it created, the directory, and the parent it created.
void removeMadeDirs(const DB_REC *db, const MadeDirs &made) {
    if (made.dir) (void)db_removeDatabaseDirectory(db->path);
    if (made.parentLen == 0) return;
    auto *parent = kiv::tagNewArray<char>(PSP_TAG_THREAD, made.parentLen + 1, PSP_MEM_PLAIN);
    if (parent == nullptr) return; // an empty directory stays behind
    std::memcpy(parent, db->path, made.parentLen);
    parent[made.parentLen] = '\0';
    (void)psp_dirRemove(parent);
    PSP_FREE_MEM(parent, PSP_TAG_THREAD);
}

KIV_TRANS_DURABILITY initDurability(const DB_REC *db) {
    return db->config.durability == KIV_TRANS_CONSISTENT ? KIV_TRANS_DURABLE : db->config.durability;
}

// Steps 3 to 6 of an open on disk; the caller frees the object on failure.
KIV_RETCODE openDisk(DBO *dbo, KIV_BOOL_T createFlag, KIV_BOOL_T recover, MadeDirs *made) {
    DB_REC *db = dbo->db;
    dbo->type = DBO_TYPE_DISK;
    auto *d = kiv::tagNew<DBO_DISK>(dbo->tag);
    if (d == nullptr) return eNOMEMORY;
    d->eventSem = PSP_SEM_INVALID;
    // Until recovery has brought it in line with the packs, the index must
    // not be flushed when the object is freed after a failed open.
    d->idindexIncomplete = eRECOVERYFAILED;
    dbo->data.d = d;
    KIV_TRY(pack_alloc(db->path, db->config.pack_file_size, &d->pack));
    // A database directory that does not exist holds no pack files.
    KIV_BOOL_T isdir = KIV_FALSE;
    const bool haveDir = psp_fileValidateEx(db->path, 0, &isdir) && isdir;
    if (haveDir) KIV_TRY(pack_open(d->pack));
    KIV_TRY(pack_mark_alloc(&d->dbo_pack_mark));
    pack_mark_open(d->dbo_pack_mark, d->pack, dbo->idindex);
    if (!db_rec_exclusive(db)) {
        d->eventSem = psp_syncCreate(PSP_SYNC_EVENT);
        if (d->eventSem == PSP_SEM_INVALID) return eNOMEMORY;
        psp_syncStart(d->eventSem);
    }
    KIV_TRY(dboi_alloc(dbo, &d->dboi));
    idindex_set_flush_options(dbo->idindex);

    d->pack->open_read_only = db_rec_read_only(db);
    KIV_RETCODE rc = sOKAY;
    if (recover) {
        rc = pack_scan_from_last_pack_file_and_roll(d->pack, dbo->idindex, d->dbo_pack_mark, db->config.durability,
                                                    db->config.drop, db->config.rebuild_idindex);
    } else {
        uint64_t chain = 0, mark = 0, end = 0;
        rc = pack_find_last_recovery_information(d->pack, dbo->idindex, db->config.durability, &chain, &mark, &end);
    }
    if (rc == sDBNOTFOUND) {
        if (!createFlag) {
            if (db->config.drop && !(psp_fileValidateEx(db->path, 0, &isdir) && isdir)) return eNODB;
            return sDBNOTFOUND;
        }
        KIV_TRY(makeDatabaseDirectory(db, dbo->tag, made));
        KIV_TRY(pack_mark_commit_initialize(d->dbo_pack_mark, initDurability(db)));
        KIV_TRY(idindex_initialize(dbo->idindex));
        d->dbo_pack_mark->localPrevPartTrans = PACK_MARK_NO_PARTTRANS;
        pack_mark_idindex_page_reset(d->dbo_pack_mark);
        pack_mark_idindex_num_used_reset(d->dbo_pack_mark);
        rc = sOKAY;
    }
    KIV_TRY(rc);
    idindex_set_last_txid(dbo->idindex, pack_get_last_txid(d->pack));
    d->idindexIncomplete = sOKAY;
    return sOKAY;
}

// An in-memory open: the volatile kinds refuse a name that exists on disk;
// the load kinds start empty and are filled from the disk database by the
// database's open and the full load that follows (needsLoad).
KIV_RETCODE openMem(DBO *dbo, KIV_BOOL_T createFlag) {
    dbo->type = DBO_TYPE_MEM;
    dbo->idindex->data.m.dbo_tag = dbo->tag;
    if ((static_cast<uint32_t>(dbo->storage_media) & kMediaLoadBit) != 0) {
        dbo->needsLoad = KIV_TRUE;
        return sOKAY;
    }
    DBO *disk = nullptr;
    const KIV_RETCODE rc = dbo_open(KIV_PRIVATE_STORE_ON_DISK, dbo->db, KIV_FALSE, KIV_FALSE, nullptr, &disk);
    if (rc == sOKAY) {
        dbo_free(disk);
        return eINMEMMISMATCH;
    }
    if (rc == sDBNOTFOUND && createFlag) return sOKAY;
    return rc;
}

} // namespace

extern "C" {

KIV_COMPARE compare_change_disk_by_slot(const void *a, const void *b, void * /*ctx*/) {
    const auto *x = static_cast<const KIV_CHANGE_DISK *>(a);
    const auto *y = static_cast<const KIV_CHANGE_DISK *>(b);
    if (x->drawerId != y->drawerId) return kiv::tfs::threeWay(x->drawerId, y->drawerId);
    const auto covers = [](const KIV_CHANGE_DISK *r, KIV_SLOT s) {
        return r->action == KIV_DELETE_RANGE_ACTION && s >= r->slot && s - r->slot < r->ond.num_deleted;
    };
    if (covers(x, y->slot) || covers(y, x->slot)) return KIV_EQ;
    return kiv::tfs::threeWay(x->slot, y->slot);
}

KIV_RETCODE dbo_open(KIV_PRIVATE_STORAGE_MEDIA media, DB_REC *db, KIV_BOOL_T createFlag, KIV_BOOL_T recover,
                     KIV_ENCRYPT /*enc*/, DBO **pdbo) {
    if (db == nullptr || pdbo == nullptr) return eINVNULLARG;
    *pdbo = nullptr;
    PSP_MEMTAG tag = nullptr;
    DBO *dbo = nullptr;
    KIV_TRY(kiv::tfs::newOnOwnTag(&dbo, &tag));
    dbo->tag = tag;
    dbo->sem = PSP_SEM_INVALID;
    dbo->db = db;
    dbo->storage_media = media == KIV_PRIVATE_STORE_UNSPECIFIED ? KIV_PRIVATE_STORE_ON_DISK : media;
    KIV_RETCODE rc = sOKAY;
    if (!db_rec_exclusive(db)) {
        dbo->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (dbo->sem == PSP_SEM_INVALID) rc = eNOMEMORY;
    }
    if (rc == sOKAY) {
        rc = idindex_open(dbo->storage_media, db, &dbo->idindex);
        if (rc == sDBNEEDSINIT) rc = sOKAY;
    }
    MadeDirs made;
    if (rc == sOKAY)
        rc = dbo_media_in_memory(dbo->storage_media) ? openMem(dbo, createFlag)
                                                     : openDisk(dbo, createFlag, recover, &made);
    if (rc != sOKAY) {
        dbo_free(dbo); // closes the files first
        removeMadeDirs(db, made);
        return rc;
    }
    KIV_ASSERT(dbo->idindex != nullptr && (dbo->type == DBO_TYPE_MEM || dbo->data.d != nullptr));
    // From here on others may use the object: its semaphore serialises every
    // use of the index, which has no mutex of its own.
    idindex_set_guard(dbo->idindex, dbo->sem);
    *pdbo = dbo;
    return sOKAY;
}

KIV_RETCODE dbo_close(DBO *dbo, KIV_ENCRYPT /*enc*/) {
    if (dbo == nullptr) return eINVNULLARG;
    dbo_free(dbo);
    return sOKAY;
}

void dbo_free_disk(DBO *dbo) {
    DBO_DISK *d = dbo->data.d;
    if (d == nullptr) return;
    std::atomic_ref<KIV_BOOL_T>(d->close_requested).store(KIV_TRUE);
    if (d->vacuumThreadEnabled) {
        if (d->eventSem != PSP_SEM_INVALID) psp_syncResume(d->eventSem);
        (void)psp_threadJoin(&d->vacuumThread.thread);
        d->vacuumThreadEnabled = KIV_FALSE;
    }
    dboi_free(d->dboi);
    d->dboi = nullptr;
    // An index that may be incomplete is never flushed: its flush mark would
    // end an unfinished rebuild, or make recovery start from it.
    if (d->idindexIncomplete == sOKAY && d->dbo_pack_mark != nullptr && d->pack != nullptr &&
        pack_writes_allowed(d->pack) == sOKAY && dbo->idindex != nullptr && dbo->idindex->type == ID_INDEX_TYPE_DISK &&
        dbo->idindex->data.d.flush_object_count > dbo->db->config.idindex_flush_threshold_on_close) {
        // A failed flush leaves the changes to recovery at the next open.
        (void)pack_mark_idindex_flush(d->dbo_pack_mark, dbo->db->config.durability);
    }
    pack_mark_free(d->dbo_pack_mark);
    d->dbo_pack_mark = nullptr;
    if (d->pack != nullptr) {
        (void)pack_close(d->pack);
        pack_free(d->pack);
    }
    if (d->eventSem != PSP_SEM_INVALID) psp_syncDelete(d->eventSem);
    PSP_FREE_MEM(d, dbo->tag);
    dbo->data.d = nullptr;
}

void dbo_free(DBO *dbo) {
    if (dbo == nullptr) return;
    if (dbo->idindex != nullptr) {
        // The last user is gone: the closing thread has the index to itself.
        SemLock lock(dbo->sem, LockRank::TfsObject);
        idindex_set_guard(dbo->idindex, PSP_SEM_INVALID);
    }
    if (dbo->type == DBO_TYPE_DISK) dbo_free_disk(dbo);
    if (dbo->idindex != nullptr) {
        if (dbo->idindex->fcns.closeFcn != nullptr) dbo->idindex->fcns.closeFcn(dbo->idindex);
        idindex_free(dbo->idindex);
    }
    idindex_free(dbo->idindex_new);
    if (dbo->sem != PSP_SEM_INVALID) psp_syncDelete(dbo->sem);
    psp_freeTagMem(dbo->tag, KIV_TRUE, __FILE__, __LINE__);
}

KIV_RETCODE dboi_disk_init(DBOI_DISK *dd, PACK *pack, ID_INDEX *idindex, PSP_MEMTAG tag) {
    KIV_ASSERT(dd->btChanges == nullptr && dd->arrChanges == nullptr && dd->pack_mark == nullptr); // a fresh instance
    KIV_TRY(B_BT_CREATE("Change list", compare_change_disk_by_slot, kChangeSlots, 0, nullptr, &dd->btChanges));
    b_buffInit(&dd->buffChangedData, tag);
    b_buffInit(&dd->buffReadData, tag);
    KIV_TRY(b_arrCreate(&dd->arrChanges, tag));
    dd->drawerUpdateList.tag = tag;
    KIV_TRY(pack_mark_alloc(&dd->pack_mark));
    pack_mark_open(dd->pack_mark, pack, idindex);
    return sOKAY;
}

void dboi_disk_term(DBOI_DISK *dd) {
    if (dd == nullptr) return;
    b_buffTerm(&dd->buffChangedData);
    b_buffTerm(&dd->buffReadData);
    if (dd->arrChanges != nullptr) b_arrDestroy(dd->arrChanges);
    if (dd->btChanges != nullptr) b_btDestroy(dd->btChanges);
    pack_mark_free(dd->pack_mark);
    if (dd->drawerUpdateList.array != nullptr) PSP_FREE_MEM(dd->drawerUpdateList.array, dd->drawerUpdateList.tag);
    *dd = DBOI_DISK{};
}

KIV_RETCODE dboi_alloc(DBO *dbo, DBOI **pdboi) {
    if (dbo == nullptr || pdboi == nullptr) return eINVNULLARG;
    *pdboi = nullptr;
    PSP_MEMTAG tag = nullptr;
    DBOI *dboi = nullptr;
    KIV_TRY(kiv::tfs::newOnOwnTag(&dboi, &tag));
    dboi->dbo = dbo;
    dboi->tag = tag;
    KIV_RETCODE rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &dboi->poolChange);
    if (rc == sOKAY && dbo->type == DBO_TYPE_MEM) {
        dboi->data.m = kiv::tagNew<DBOI_MEM>(tag);
        rc = dboi->data.m == nullptr ? eNOMEMORY : b_llCreate(KIV_FALSE, tag, &dboi->data.m->llChanges);
        if (rc == sOKAY) rc = B_MAP_CREATE(&dboi->data.m->mapChanged, 0, nullptr, nullptr, tag);
    } else if (rc == sOKAY) {
        KIV_ASSERT(dbo->type == DBO_TYPE_DISK && dbo->data.d != nullptr); // an open disk object has its files
        dboi->data.d = kiv::tagNew<DBOI_DISK>(tag);
        rc = dboi->data.d == nullptr ? eNOMEMORY : dboi_disk_init(dboi->data.d, dbo->data.d->pack, dbo->idindex, tag);
        if (rc == sOKAY) {
            // The database's settings as of now; a user's handle takes them
            // again under the record's mutex (they may change meanwhile).
            dboi->data.d->durability = dbo->db->config.durability;
            dboi->data.d->vacuum_percentage = KIV_DB_TFS_DEFAULT_VACUUM_PERCENTAGE;
            dboi->data.d->db_size = KIV_DB_TFS_DEFAULT_DB_SIZE;
        }
    }
    if (rc != sOKAY) {
        dboi_free(dboi);
        return rc;
    }
    *pdboi = dboi;
    return sOKAY;
}

void dboi_free(DBOI *dboi) {
    if (dboi == nullptr) return;
    if (dboi->dbo->type == DBO_TYPE_MEM) {
        // A user that goes with a transaction running leaves no pending change
        // behind.
        if (dboi->data.m != nullptr && dboi->data.m->llChanges != nullptr && dboi->data.m->mapChanged != nullptr)
            (void)dbo_commit_or_abort_mem(dboi->dbo, dboi->data.m, DBO_OP_ABORT, dboi_free_entry_mem, dboi);
        if (dboi->data.m != nullptr && dboi->data.m->mapChanged != nullptr) b_mapDestroy(dboi->data.m->mapChanged);
        if (dboi->data.m != nullptr && dboi->data.m->llChanges != nullptr) b_llDestroy(dboi->data.m->llChanges);
    } else {
        DBOI_DISK *dd = dboi->data.d;
        // Nor on disk: its partial marks would keep their files from ever
        // being deleted.
        if (dd != nullptr && dd->pack_mark != nullptr && dd->btChanges != nullptr &&
            (b_btCount(dd->btChanges) != 0 || dd->pack_mark->localPrevPartTrans != PACK_MARK_NO_PARTTRANS))
            (void)dbo_abort_disk(dboi->dbo, dd->pack_mark, dd->btChanges, dboi_free_change_disk, dboi);
        dboi_disk_term(dboi->data.d);
    }
    if (dboi->poolChange != nullptr) psp_poolDestroy(dboi->poolChange);
    psp_freeTagMem(dboi->tag, KIV_TRUE, __FILE__, __LINE__);
}

KIV_RETCODE dboi_allocate_change_disk(KIV_CHANGE_DISK **pchange, void *ctx) {
    auto *dboi = static_cast<DBOI *>(ctx);
    *pchange = kiv::poolNew<KIV_CHANGE_DISK>(dboi->poolChange);
    return *pchange == nullptr ? eNOMEMORY : sOKAY;
}

void dboi_free_change_disk(KIV_CHANGE_DISK *change, void *ctx) {
    psp_poolPut(static_cast<DBOI *>(ctx)->poolChange, change);
}

KIV_RETCODE dboi_allocate_entry_mem(ID_INDEX_DRAWER_ENTRY_MEM **pentry, void *ctx) {
    auto *dboi = static_cast<DBOI *>(ctx);
    *pentry = kiv::tagNew<ID_INDEX_DRAWER_ENTRY_MEM>(dboi->dbo->tag);
    return *pentry == nullptr ? eNOMEMORY : sOKAY;
}

void dboi_free_entry_mem(ID_INDEX_DRAWER_ENTRY_MEM *entry, void *ctx) {
    if (entry != nullptr) PSP_FREE_MEM(entry, static_cast<DBOI *>(ctx)->dbo->tag);
}

} // extern "C"
