// items_save.cpp - the operations that save an in-memory database into its
// disk twin and load it from there (save/save.h). A database on disk has
// nothing to save or load. Both hold the database's mutex, so that two of
// them never work on one twin at once.
//
// Lock order (LockRank, threads/psp_lock.h): the database's mutex, then the
// database object's (taken by the save and the load).

#include <cstring>

#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/lock/live_db.h"
#include "psp/psp_lock.h"
#include "tfs/embed/save/save.h"
#include "psp/tag_new.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

// Keeps a copy of catalogJSON in the record, replacing the one it had.
KIV_RETCODE keepCatalog(DB_REC *db, const char *catalogJSON) {
    char *copy = kiv::tagStrdup(db->tag, catalogJSON);
    if (copy == nullptr) return eNOMEMORY;
    if (db->catalogJSON != nullptr) PSP_FREE_MEM(db->catalogJSON, db->tag);
    db->catalogJSON = copy;
    return sOKAY;
}

} // namespace

extern "C" {

KIV_RETCODE txt_dbSaveInMemory(TX_USER userID, TX_DB dbID, const char * /*catalogJSON*/, KIV_ENC_TYPE encType,
                               uint32_t encDigestSize, const uint8_t *encDigest) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_REC *db = live.db();
    DBO *dbo = db->dbo;
    if (dbo == nullptr || dbo->type != DBO_TYPE_MEM) return sOKAY;
    DB_TFST *s = live.user()->pTFS;
    KIV_ENCRYPT enc = nullptr;
    KIV_TRY(kiv::tfs::makeDbEncryption(s, encType, encDigestSize, encDigest, &enc));
    KIV_RETCODE rc = sOKAY;
    {
        SemLock lock(db->sem, LockRank::TfsDatabase);
        rc = lock.status();
        // Without a pass code of its own the caller saves with the
        // database's, which every opener had to match.
        if (rc == sOKAY) rc = dbo_save(dbo, enc != nullptr ? enc : db->enc, db);
    }
    kiv::tfs::deleteDbEncryption(s, enc);
    return rc;
}

KIV_RETCODE txt_dbLoadInMemory(TX_USER userID, TX_DB dbID, const char *catalogJSON) {
    const kiv::tfs::LiveDb live(userID, dbID);
    KIV_TRY(live.status());
    DB_REC *db = live.db();
    DBO *dbo = db->dbo;
    if (dbo == nullptr || dbo->type != DBO_TYPE_MEM) return sOKAY;
    SemLock lock(db->sem, LockRank::TfsDatabase);
    KIV_TRY(lock.status());
    if (dbo->needsLoad) {
        const KIV_RETCODE rc = dbo_load(dbo, KIV_FALSE, KIV_FALSE, catalogJSON, db->enc, db);
        if (rc != sOKAY && rc != sDBNOTFOUND) return rc;
        if (catalogJSON != nullptr) KIV_TRY(keepCatalog(db, catalogJSON));
        dbo->needsLoad = KIV_FALSE;
        return sOKAY;
    }
    // A store that is never loaded (volatile, kept) learns its catalog from
    // the first call that brings one, so that it can be saved.
    if (catalogJSON != nullptr && db->catalogJSON == nullptr) return keepCatalog(db, catalogJSON);
    return sOKAY;
}

} // extern "C"
