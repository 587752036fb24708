// items_drop.cpp - dropping a database through the operation table: only
// its sole user may, and the drop takes the user's handle with it, as a
// close would.
//
// Lock order (db_lock_order.h): the server's global mutex, then the
// database object's.

#include "db_lock_order.h"
#include "dbo_internal.h"
#include "dbo_write.h"
#include "items_ops.h"
#include "live_db.h"
#include "tfs_db.h"

namespace kiv::tfs {

KIV_RETCODE dropDatabase(TX_USER userID, TX_DB dbID) {
    LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_TFST *s = live.user()->pTFS;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    USER_DB_XSEC *udb = live.udb();
    DB_REC *db = udb->db;
    DBO *dbo = db->dbo;
    if (dbo == nullptr || udb->dboi == nullptr) return eTFS_INVDBID; // the document root itself
    {
        OrderedLock global(s->global_sem, LockRank::Global);
        if (db->count >= 2) return eTFS_DBOPEN;
        // The user's own transaction ends first: nothing of it outlives the
        // drop.
        KIV_TRY(dbo_abort(dbo, udb->dboi));
        if (dbo->type == DBO_TYPE_DISK) {
            DboLock lock(dbo->sem);
            KIV_TRY(lock.enter());
            KIV_TRY(pack_mark_drop(udb->dboi->data.d->pack_mark, db->config.durability));
        } else if (db->config.storage_media == KIV_PRIVATE_STORE_IN_MEM_KEEP) {
            db->config.storage_media = KIV_PRIVATE_STORE_IN_MEM_VOLATILE; // not kept any more
        }
        // The record's end removes the server's own files of the directory.
        db->config.drop = KIV_TRUE;
    }
    // From here on the drop owns the handle, and closes it.
    if (!live.retire()) return eTFS_INVDBID;
    OrderedLock global(s->global_sem, LockRank::Global);
    return freeUserDb(s, udb, nullptr);
}

} // namespace kiv::tfs
