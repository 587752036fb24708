// items_drop.cpp - dropping a database through the operation table: only
// its sole user may, and the drop takes the user's handle with it, as a
// close would.
//
// Lock order (LockRank, threads/psp_lock.h): the server's global mutex, then the
// database object's.

#include "tfs/embed/dbo/dbo_internal.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "tfs/embed/items/items_ops.h"
#include "psp/psp_lock.h"
#include "psp/kiv_assert.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/db/tfs_db.h"

namespace kiv::tfs {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

KIV_RETCODE dropDatabase(TX_USER userID, TX_DB dbID) {
    LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_TFST *s = live.user()->pTFS;
    if (s->params.rd_only) return eTFS_ILLEGALMOD; // a read-only server removes no database
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    USER_DB_XSEC *udb = live.udb();
    DB_REC *db = udb->db;
    DBO *dbo = db->dbo;
    if (dbo == nullptr || udb->dboi == nullptr) return eTFS_INVDBID; // the document root itself
    // The drop owns the handle from here on (calls still using it have
    // ended), so the check of the other users and the close are made under
    // one hold of the global mutex: nobody can open the database between
    // them. A drop that does not happen gives the handle back.
    if (!live.retire()) return eTFS_INVDBID;
    SemLock global(s->global_sem, LockRank::TfsServer);
    const auto keepHandle = [udb](KIV_RETCODE rc) {
        const KIV_RETCODE back = tfs_registryAdd(TFS_HANDLE_DB, udb->handle);
        return back == sOKAY ? rc : back;
    };
    KIV_ASSERT(db->count >= 1); // the dropping user's own handle counts
    if (db->count >= 2) return keepHandle(eTFS_DBOPEN);
    // The user's own transaction ends first: nothing of it outlives the drop.
    if (const KIV_RETCODE rc = dbo_abort(dbo, udb->dboi); rc != sOKAY) return keepHandle(rc);
    if (dbo->type == DBO_TYPE_DISK) {
        SemLock lock(dbo->sem, LockRank::TfsObject);
        KIV_RETCODE rc = lock.status();
        if (rc == sOKAY) rc = pack_mark_drop(udb->dboi->data.d->pack_mark, udb->durability);
        if (rc != sOKAY) return keepHandle(rc);
    } else if (db->config.storage_media == KIV_PRIVATE_STORE_IN_MEM_KEEP) {
        db->config.storage_media = KIV_PRIVATE_STORE_IN_MEM_VOLATILE; // not kept any more
    }
    // The record's end removes the server's own files of the directory.
    db->config.drop = KIV_TRUE;
    return freeUserDb(s, udb, nullptr);
}

} // namespace kiv::tfs
