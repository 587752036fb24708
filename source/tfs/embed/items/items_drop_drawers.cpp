// items_drop_drawers.cpp - the embedded operations that empty drawers within
// the user's transaction: several drawers (on disk their delete ranges; in
// memory a fresh index of the whole database, prepared for the commit) and
// one drawer (its live DDL drop). Each checks the login and the database
// handle first and works on the user's own connection instance; the commit
// or abort that ends the transaction ends the drop with it.
//
// Lock order (LockRank, threads/psp_lock.h): the database record's
// semaphore (the user's durability, taken and left first), then the
// server's global mutex, then the database object's.

#include "tfs/embed/dbo/dbo_write.h"
#include "psp/psp_lock.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// The object and the user's instance behind a checked handle; a handle
// without them (the document root itself) holds no drawers. On disk the
// instance takes the user's commit durability for its marks, as every
// item operation does.
KIV_RETCODE objectOf(const kiv::tfs::LiveDb &live, DBO **dbo, DBOI **dboi) {
    *dbo = live.db()->dbo;
    *dboi = live.udb()->dboi;
    if (*dbo == nullptr || *dboi == nullptr) return eTFS_INVDBID;
    KIV_ASSERT((*dbo)->type == DBO_TYPE_DISK || (*dbo)->type == DBO_TYPE_MEM);
    if ((*dbo)->type == DBO_TYPE_DISK) {
        SemLock sem(live.db()->sem, LockRank::TfsDatabase); // the options' guard
        KIV_TRY(sem.status());
        (*dboi)->data.d->durability = live.udb()->durability;
    }
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE txt_dbDropDrawers(TX_USER userID, TX_DB dbID, uint32_t numDrawers, const KIV_DRAWER *drawers) {
    const kiv::tfs::LiveDb live(userID, dbID);
    if (live.user() == nullptr) return eTFS_INVUSERID;
    DB_TFST *s = live.user()->pTFS;
    if (s->params.rd_only) return eTFS_ILLEGALMOD;
    KIV_TRY(live.status());
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    DBO *dbo = nullptr;
    DBOI *dboi = nullptr;
    KIV_TRY(objectOf(live, &dbo, &dboi));
    if (dbo->type == DBO_TYPE_DISK && drawers == nullptr && numDrawers != 0) return eINVNULLARG;
    SemLock global(s->global_sem, LockRank::TfsServer);
    KIV_TRY(global.status());
    // In memory the list is not needed: every drawer but the system-files
    // table's goes.
    return dbo->type == DBO_TYPE_DISK ? dbo_drop_drawers_disk(dbo, dboi->data.d, numDrawers, drawers,
                                                              dboi_allocate_change_disk, dboi_free_change_disk, dboi)
                                      : dbo_initialize_mem(dbo, dboi->data.m);
}

KIV_RETCODE txt_dbDropDrawer(TX_USER userID, TX_DB dbID, KIV_DRAWER drawerId) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DBO *dbo = nullptr;
    DBOI *dboi = nullptr;
    KIV_TRY(objectOf(live, &dbo, &dboi));
    // In memory too the drop is the transaction's: applied by its commit,
    // undone by its abort (live DDL that rolls back keeps the table's rows).
    return dbo->type == DBO_TYPE_DISK ? dbo_drop_drawers_disk(dbo, dboi->data.d, 1, &drawerId,
                                                              dboi_allocate_change_disk, dboi_free_change_disk, dboi)
                                      : dbo_drop_drawer_mem(dbo, dboi, drawerId);
}

} // extern "C"
