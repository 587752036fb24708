/*
 * db_close.cpp - closing a user's handle on a database of the embedded file
 * server (the close operation, and every handle of a login at logout), the
 * end of a record with its last user, the removal of a dropped database's
 * files, and the records left at shut-down.
 *
 * Lock order (LockRank, threads/psp_lock.h): the caller holds the global mutex; the
 * lock manager's release takes lmSem and the count is given back under sem,
 * one after the other, never both.
 */
#include <cstring>

#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/psp_lock.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/lock/lock_manager.h"
#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/save/save.h"
#include "tfs/embed/txt_ops.h"
#include "psp/tag_new.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

constexpr uint32_t kMediaPersistBit = 0x80000u; // INMEMORY_PERSIST: saved at the last close

void unlinkDbRec(DB_TFST *s, DB_REC *db) {
    if (db->prev != nullptr)
        db->prev->next = db->next;
    else if (s->dbs == db)
        s->dbs = db->next;
    if (db->next != nullptr) db->next->prev = db->prev;
    db->next = db->prev = nullptr;
}

} // namespace

extern "C" {

KIV_RETCODE closeUserDb(DB_TFST *pTFS, USER_DB_XSEC *udb, KIV_ENCRYPT enc) {
    if (pTFS == nullptr || udb == nullptr) return eINVNULLARG;
    DB_REC *db = udb->db;
    USER_REC *u = udb->user;
    KIV_RETCODE rc = sOKAY;
    if (udb->ROTtxid != 0) {
        // A snapshot still running ends with its user. The handle has left
        // the registry already, so the end is the object's, not the
        // operation's, whose handle check would refuse it.
        rc = dbo_snapshot_end(udb, udb->ROTtxid);
        udb->ROTtxid = 0;
    }
    (void)b_llRemove(u->dbList, udb); // logout takes it off itself
    (void)b_llRemove(db->userList, udb);
    lm_releaseUser(db, u); // under lmSem, which it takes and leaves
    if (udb->dboi != nullptr) dboi_free(udb->dboi);
    udb->dboi = nullptr;
    {
        SemLock sem(db->sem, LockRank::TfsDatabase);
        KIV_ASSERT(db->count > 0);
        --db->count;
        if (db->count > 0) return rc;
    }
    // The last user. An in-memory-keep database stays, with its data, for
    // the next opener.
    if (db->config.storage_media == KIV_PRIVATE_STORE_IN_MEM_KEEP && !db->config.drop) return rc;
    const KIV_RETCODE erc = kiv::tfs::endDbRec(pTFS, db, enc);
    return rc != sOKAY ? rc : erc;
}

KIV_RETCODE freeUserDb(DB_TFST *pTFS, USER_DB_XSEC *udb, KIV_ENCRYPT enc) {
    const KIV_RETCODE rc = closeUserDb(pTFS, udb, enc);
    if (udb != nullptr) {
        lm_freeHandle(udb);
        udb->magic = 0;
        PSP_FREE_MEM(udb, PSP_TAG_GLOBAL);
    }
    return rc;
}

KIV_RETCODE txt_dbClose(TX_USER userID, TX_DB dbID, KIV_ENC_TYPE encType, uint32_t encDigestSize,
                        const uint8_t *encDigest) {
    kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_TFST *s = live.user()->pTFS;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    // The close goes on whatever the context's making says.
    KIV_ENCRYPT enc = nullptr;
    const KIV_RETCODE encRc = kiv::tfs::makeDbEncryption(s, encType, encDigestSize, encDigest, &enc);
    USER_DB_XSEC *udb = live.udb();
    // Waits for calls still using the handle; then this close owns it.
    if (!live.retire()) {
        kiv::tfs::deleteDbEncryption(s, enc);
        return eTFS_INVDBID;
    }
    KIV_RETCODE rc = sOKAY;
    {
        SemLock global(s->global_sem, LockRank::TfsServer);
        rc = freeUserDb(s, udb, enc);
    }
    kiv::tfs::deleteDbEncryption(s, enc);
    return rc != sOKAY ? rc : encRc;
}

} // extern "C"

namespace kiv::tfs {

KIV_RETCODE endDbRec(DB_TFST *s, DB_REC *db, KIV_ENCRYPT enc) {
    KIV_ASSERT(kiv::psp::lockOrderHolds(LockRank::TfsServer, s->global_sem));
    unlinkDbRec(s, db);
    KIV_RETCODE rc = sOKAY;
    if (db->dbo != nullptr && db->dbo->type == DBO_TYPE_MEM &&
        (static_cast<uint32_t>(db->config.storage_media) & kMediaPersistBit) != 0) {
        // The last close of a persisting database saves it; a close without
        // a pass code of its own (a logout) saves with the database's.
        rc = dbo_save(db->dbo, enc != nullptr ? enc : db->enc, db);
    }
    if (db->dbo != nullptr) {
        const KIV_RETCODE crc = dbo_close(db->dbo, enc);
        if (rc == sOKAY) rc = crc;
    }
    db->dbo = nullptr;
    const bool drop = db->config.drop != KIV_FALSE && db->name[0] != '\0';
    char *path = drop ? kiv::tagStrdup(PSP_TAG_THREAD, db->path) : nullptr;
    freeDbRec(s, db);
    if (path != nullptr) {
        // The server's own files go; a directory that holds others stays.
        (void)db_removeDatabaseDirectory(path);
        PSP_FREE_MEM(path, PSP_TAG_THREAD);
    }
    return rc;
}

KIV_RETCODE closeUserDatabase(USER_REC *u, void *entry) {
    // The login is retired already, so the handle is pinned alone; no call
    // of the login can still use it.
    auto *udb = static_cast<USER_DB_XSEC *>(entry);
    PinnedHandle pin(TFS_HANDLE_DB, udb->handle);
    if (!pin.retire()) return eTFS_INVDBID;
    KIV_ASSERT(udb->user == u);
    return freeUserDb(u->pTFS, udb, nullptr);
}

void closeIdleDatabases(DB_TFST *s) {
    DB_REC *db = s->dbs;
    while (db != nullptr) {
        DB_REC *next = db->next;
        if (db->count == 0) (void)endDbRec(s, db, nullptr); // shut-down goes on
        db = next;
    }
}

} // namespace kiv::tfs
