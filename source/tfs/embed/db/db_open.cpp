/*
 * db_open.cpp - opening a database on the embedded file server: the record
 * shared by every user of one database name, made by the first open, and
 * the rules a later opener must meet (the same media, the same pass code),
 * then the user's own handle and the lock on the pseudo table of open.
 *
 * Lock order (LockRank, threads/psp_lock.h): the global mutex guards the server's
 * database list and every record's making and lookup; the lock of open is
 * requested after it is left, so an exclusive opener waits holding nothing.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/idindex/idindex_ops.h"
#include "base/stored/encrypt_head.h"
#include "psp/psp_lock.h"
#include "tfs/embed/lock/live_db.h"
#include "tfs/embed/lock/lock_internal.h"
#include "base/codec/lzma.h"
#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/save/save.h"
#include "tfs/embed/vacuum/vacuum.h"
#include "tfs/embed/txt_ops.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kCreateBit = DB_OPEN_MODE_CREATE;
constexpr uint32_t kDrawerTimestampSlots = 750;

using kiv::psp::LockRank;
using kiv::psp::SemLock;

const KIV_ENCRYPT_HEAD *headOf(KIV_ENCRYPT enc) { return reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc); }

// A database name becomes a directory below the document root, so it may
// not leave the root, and no two names may give one directory (two records
// would then write the same pack files): no leading '/', no empty, "." or
// ".." component (the name has its backslashes turned already).
bool validDbName(const char *name) {
    if (name[0] == '\0') return true; // the record of the document root itself
    if (name[0] == '/') return false;
    const char *p = name;
    for (;;) {
        const char *end = std::strchr(p, '/');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        if (end == nullptr) return true;
        p = end + 1;
    }
}

DB_REC *findDbRec(const DB_TFST *s, const char *name) {
    for (DB_REC *db = s->dbs; db != nullptr; db = db->next)
        if (std::strcmp(db->name, name) == 0) return db;
    return nullptr;
}

// Two openers gave the same pass code: the same type and digest.
bool sameEncryption(KIV_ENCRYPT a, KIV_ENCRYPT b) {
    if (b == nullptr) return false;
    const KIV_ENCRYPT_HEAD *x = headOf(a);
    const KIV_ENCRYPT_HEAD *y = headOf(b);
    if (x->type != y->type || x->digestSize != y->digestSize) return false;
    return x->digestSize <= sizeof x->digest && std::memcmp(x->digest, y->digest, x->digestSize) == 0;
}

// The rules a later opener of an existing record must meet.
KIV_RETCODE checkReopen(const DB_REC *db, KIV_PRIVATE_STORAGE_MEDIA media, KIV_ENCRYPT enc) {
    const bool sameMedia = db->config.storage_media == media || (media == KIV_PRIVATE_STORE_UNSPECIFIED &&
                                                                 db->config.storage_media == KIV_PRIVATE_STORE_ON_DISK);
    if (!sameMedia) return eINMEMMISMATCH;
    // A record without a pass code accepts any opener.
    if (db->enc != nullptr && !sameEncryption(db->enc, enc)) return eINVENCRYPT;
    return sOKAY;
}

// The pass-code check of a database object just opened, with scratch
// buffers, a decoder and an LZMA context of its own.
KIV_RETCODE checkPassCode(DBO *dbo, KIV_ENCRYPT enc) {
    KIV_BUFFER compress{}, decode{};
    b_buffInit(&compress, dbo->tag);
    b_buffInit(&decode, dbo->tag);
    B_DECODER decoder = nullptr;
    LZMA lzma = nullptr;
    KIV_RETCODE rc = b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &decode, dbo->tag, &decoder);
    if (rc == sOKAY) rc = b_lzmaCreate(&lzma);
    if (rc == sOKAY) rc = dboCheckEncInfo(&compress, decoder, &decode, lzma, dbo, enc, dbo->tag);
    if (lzma != nullptr) b_lzmaDestroy(lzma);
    if (decoder != nullptr) b_decoderDestroy(decoder);
    b_buffTerm(&compress);
    b_buffTerm(&decode);
    return rc;
}

// The mutexes, lists, trees and map of a new record.
KIV_RETCODE makeRecordParts(DB_REC *db) {
    if (!db_rec_exclusive(db)) {
        db->sem = psp_syncCreate(PSP_SYNC_MUTEX);
        if (db->sem == PSP_SEM_INVALID) return eNOMEMORY;
    }
    KIV_TRY(b_llCreate(KIV_TRUE, db->tag, &db->userList));
    db->lmData.lmSem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (db->lmData.lmSem == PSP_SEM_INVALID) return eNOMEMORY;
    KIV_TRY(lm_initTables(db));
    return B_UINTMAP_CREATE(&db->bmDrawerTimestamps, B_MAP_SYNC, kDrawerTimestampSlots, nullptr, nullptr, db->tag);
}

// The database object of a named record: opened (created with the create
// bit), its media adopted when none was asked for, its pass code checked,
// and on disk opened for sharing its vacuum thread started.
KIV_RETCODE openObject(DB_REC *db, KIV_OPEN_MODE mode, KIV_ENCRYPT enc) {
    const KIV_BOOL_T create = (static_cast<uint32_t>(mode) & kCreateBit) != 0 ? KIV_TRUE : KIV_FALSE;
    DBO *dbo = nullptr;
    const KIV_RETCODE rc = dbo_open(db->config.storage_media, db, create, KIV_TRUE, enc, &dbo);
    // Dropping a database is an open with drop that finds it gone.
    if (rc == sDBNOTFOUND && db->config.drop) (void)db_removeDatabaseDirectory(db->path); // others' files stay
    if (rc != sOKAY) return rc;
    if (db->config.storage_media == KIV_PRIVATE_STORE_UNSPECIFIED) db->config.storage_media = dbo->storage_media;
    if (dbo->needsLoad) {
        // The system-files table now, the user drawers with the catalog
        // (txt_dbLoadInMemory). Without a disk database the created store
        // starts empty.
        KIV_RETCODE lrc = dbo_load(dbo, KIV_TRUE, KIV_FALSE, nullptr, enc, db);
        if (lrc == sDBNOTFOUND && create) lrc = sOKAY;
        if (lrc != sOKAY) {
            (void)dbo_close(dbo, nullptr); // the open fails with the load's code
            return lrc;
        }
    }
    if (!db->config.drop) {
        if (const KIV_RETCODE crc = checkPassCode(dbo, enc); crc != sOKAY) {
            (void)dbo_close(dbo, nullptr); // the open fails with the check's code
            return crc;
        }
    }
    if (const KIV_RETCODE trc = dbo_vacuum_thread_start(dbo); trc != sOKAY) {
        (void)dbo_close(dbo, nullptr); // the open fails with the start's code
        return trc;
    }
    db->dbo = dbo;
    // Drawers no commit changes from here on keep this stamp: a reader's
    // items cached at it stay valid across its transactions.
    const TXID last = idindex_get_last_txid(dbo->idindex);
    db->stampFloor = last > 1 ? last : 1;
    return sOKAY;
}

// Step by step, a new record for name; on failure nothing is left.
KIV_RETCODE makeDbRec(DB_TFST *s, const char *name, KIV_OPEN_MODE mode, const KIV_DB_TFS_CONFIGURATION &config,
                      KIV_ENCRYPT enc, DB_REC **out) {
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    auto *db = kiv::tagNew<DB_REC>(tag);
    if (db == nullptr) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    db->tag = tag;
    db->sem = PSP_SEM_INVALID;
    db->lmData.lmSem = PSP_SEM_INVALID;
    db->config = config;
    db->count = 1;
    db->mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode) & ~kCreateBit);
    db->name = kiv::tagStrdup(tag, name);
    db->path = name[0] == '\0' ? psp_makeStrVA(__FILE__, __LINE__, tag, "%s", s->params.docroot)
                               : psp_makeStrVA(__FILE__, __LINE__, tag, "%s%c%s.kiv", s->params.docroot, '/', name);
    KIV_RETCODE rc = db->name == nullptr || db->path == nullptr ? eNOMEMORY : makeRecordParts(db);
    if (rc == sOKAY && name[0] != '\0') rc = openObject(db, mode, enc);
    if (rc != sOKAY) {
        kiv::tfs::freeDbRec(s, db);
        return rc;
    }
    db->magic = DB_REC_MAGIC;
    db->next = s->dbs;
    if (s->dbs != nullptr) s->dbs->prev = db;
    s->dbs = db;
    db->enc = enc; // the record owns it from here on
    db->open = KIV_TRUE;
    *out = db;
    return sOKAY;
}

// The user's handle on db, linked into its login's and the record's lists
// and registered as live; *durability, when given, is the opener's own.
KIV_RETCODE makeUserDb(USER_REC *u, DB_REC *db, const KIV_TRANS_DURABILITY *durability, USER_DB_XSEC **out) {
    auto *x = kiv::tagNew<USER_DB_XSEC>(PSP_TAG_GLOBAL);
    if (x == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = lm_initHandle(x);
    if (rc == sOKAY && db->dbo != nullptr) rc = dboi_alloc(db->dbo, &x->dboi);
    {
        SemLock sem(db->sem, LockRank::TfsDatabase); // options set meanwhile
        x->lockTimeout = static_cast<uint32_t>(db->config.lock_timeout);
        x->durability = durability != nullptr ? *durability : db->config.durability;
        if (rc == sOKAY && x->dboi != nullptr && db->dbo->type == DBO_TYPE_DISK) {
            DBOI_DISK *dd = x->dboi->data.d;
            dd->durability = x->durability;
            dd->vacuum_percentage = db->config.vacuum_percentage;
            dd->db_size = db->config.db_size;
        }
    }
    x->user = u;
    x->db = db;
    x->magic = USER_DB_XSEC_MAGIC;
    x->ROTtxid = 0;
    bool inLogin = false, inRecord = false;
    if (rc == sOKAY) {
        rc = b_llAddTail(u->dbList, x);
        inLogin = rc == sOKAY;
    }
    if (rc == sOKAY) {
        rc = b_llAddTail(db->userList, x);
        inRecord = rc == sOKAY;
    }
    x->handle = tfs_handleMake(x);
    if (rc == sOKAY) rc = tfs_registryAdd(TFS_HANDLE_DB, x->handle);
    if (rc != sOKAY) {
        if (inRecord) (void)b_llRemove(db->userList, x);
        if (inLogin) (void)b_llRemove(u->dbList, x);
        if (x->dboi != nullptr) dboi_free(x->dboi);
        lm_freeHandle(x);
        x->magic = 0;
        PSP_FREE_MEM(x, PSP_TAG_GLOBAL);
        return rc;
    }
    *out = x;
    return sOKAY;
}

// A failed open gives its use of the record back. The record goes when no
// user is left, as at a close, and always when this open made it, so that
// a failed open leaves none.
void giveBack(DB_TFST *s, DB_REC *db, bool made) {
    SemLock global(s->global_sem, LockRank::TfsServer);
    {
        SemLock sem(db->sem, LockRank::TfsDatabase);
        --db->count;
        if (db->count > 0) return;
    }
    const bool kept = db->config.storage_media == KIV_PRIVATE_STORE_IN_MEM_KEEP && !db->config.drop;
    if (made || !kept) (void)kiv::tfs::endDbRec(s, db, nullptr); // the open's own failure is the result
}

// Steps 4 to 9: the record of the name, found or made, with this opener
// counted; *made tells that this open made it.
KIV_RETCODE findOrMakeRecord(DB_TFST *s, const char *name, KIV_OPEN_MODE mode, const KIV_DB_TFS_CONFIGURATION &config,
                             KIV_ENCRYPT enc, DB_REC **out, bool *made) {
    SemLock global(s->global_sem, LockRank::TfsServer);
    // A diskless server keeps every database in memory.
    KIV_DB_TFS_CONFIGURATION c = config;
    if (s->params.diskless) c.storage_media = KIV_PRIVATE_STORE_IN_MEM_VOLATILE;
    if (DB_REC *db = findDbRec(s, name)) {
        KIV_TRY(checkReopen(db, c.storage_media, enc));
        SemLock sem(db->sem, LockRank::TfsDatabase);
        if (db->config.storage_media == KIV_PRIVATE_STORE_IN_MEM_KEEP && c.drop) db->config.drop = KIV_TRUE;
        ++db->count;
        *made = false;
        *out = db;
        return sOKAY;
    }
    KIV_TRY(makeDbRec(s, name, mode, c, enc, out));
    *made = true;
    return sOKAY;
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE makeDbEncryption(DB_TFST *s, KIV_ENC_TYPE encType, uint32_t digestSize, const uint8_t *digest,
                             KIV_ENCRYPT *out) {
    *out = nullptr;
    if (encType == KIV_ENC_NONE) return sOKAY;
    const KIV_ENCRYPT server = serverEncryption(s);
    if (server == nullptr) return eTFS_ENCNOTINIT;
    const KIV_ENCRYPT_HEAD *maker = headOf(server);
    if (maker->creDigFcn == nullptr) return eTFS_ENCNOTINIT;
    return maker->creDigFcn(encType, digest, digestSize, out);
}

void deleteDbEncryption(DB_TFST *s, KIV_ENCRYPT enc) {
    if (enc == nullptr) return;
    // Contexts are deleted through the server's own context, which made
    // them; one without a delete slot deletes itself.
    const KIV_ENCRYPT server = serverEncryption(s);
    const KIV_ENCRYPT_HEAD *h = server != nullptr ? headOf(server) : headOf(enc);
    if (h->delFcn == nullptr) h = headOf(enc);
    if (h->delFcn != nullptr) h->delFcn(enc);
}

void freeDbRec(DB_TFST *s, DB_REC *db) {
    KIV_ASSERT(db->dbo == nullptr);
    b_uintmapDestroy(db->bmDrawerTimestamps);
    db->bmDrawerTimestamps = nullptr;
    lm_destroyTables(db);
    if (db->sem != PSP_SEM_INVALID) psp_syncDelete(db->sem);
    if (db->lmData.lmSem != PSP_SEM_INVALID) psp_syncDelete(db->lmData.lmSem);
    b_llDestroy(db->userList);
    deleteDbEncryption(s, db->enc);
    db->magic = 0;
    PSP_FREE_TAG(db->tag);
}

} // namespace kiv::tfs

extern "C" {

KIV_RETCODE txt_dbOpen(TX_USER userID, const char *dbName, KIV_OPEN_MODE mode, const char *optString,
                       KIV_ENC_TYPE encType, uint32_t encDigestSize, const uint8_t *encDigest, TX_DB *dbID) {
    KIV_DB_TFS_CONFIGURATION config;
    b_optionInitializeDbTFS(&config);
    KIV_TRY(dbRecSetConfiguration(nullptr, nullptr, &config, optString, PSP_TAG_THREAD));

    KIV_RETCODE rc = sOKAY;
    {
        const kiv::tfs::LiveLogin live(userID);
        USER_REC *u = live.get();
        if (u == nullptr) return eTFS_INVUSERID;
        if (dbName == nullptr || dbID == nullptr) return eINVNULLARG;
        *dbID = 0;
        DB_TFST *s = u->pTFS;
        KIV_ENCRYPT enc = nullptr;
        KIV_TRY(kiv::tfs::makeDbEncryption(s, encType, encDigestSize, encDigest, &enc));
        if (s->global_sem == PSP_SEM_INVALID) {
            kiv::tfs::deleteDbEncryption(s, enc);
            return eTFS_NOTINITIALIZED;
        }

        std::string name;
        try {
            name = dbName;
        } catch (const std::bad_alloc &) {
            kiv::tfs::deleteDbEncryption(s, enc);
            return eNOMEMORY;
        }
        std::replace(name.begin(), name.end(), '\\', '/');

        DB_REC *db = nullptr;
        bool made = false;
        rc = validDbName(name.c_str()) ? findOrMakeRecord(s, name.c_str(), mode, config, enc, &db, &made)
                                       : eINVDBNAMESPEC;
        USER_DB_XSEC *x = nullptr;
        if (rc == sOKAY) {
            const bool ownDurability = kiv::tfs::optionGiven(optString, KIV_OPT_DURABILITY);
            rc = makeUserDb(u, db, ownDurability ? &config.durability : nullptr, &x);
            if (rc != sOKAY) giveBack(s, db, made);
        }
        // A record this open made owns the context (and deleted it if it
        // went again).
        if (!made) kiv::tfs::deleteDbEncryption(s, enc);
        if (rc == sOKAY) *dbID = x->handle;
        if (rc == sOKAY && x->db->dbo != nullptr) {
            // So an exclusive opener waits (up to its lock time-out) for every
            // other user to close, and any later opener for the exclusive one.
            KIV_LOCK_REQ req{};
            req.tableId = LM_OPEN_PSEUDO_TABLE;
            const bool exclusive = (static_cast<uint32_t>(mode) & DB_OPEN_MODE_ACCESS_MASK) == DB_OPEN_MODE_EXCLUSIVE;
            req.type = exclusive ? KIV_LOCK_TYPE_WRITE : KIV_LOCK_TYPE_READ;
            KIV_ASSERT(kiv::psp::lockOrderHoldsNone());
            rc = txt_dbLockTables(userID, *dbID, 1, &req, 0, nullptr);
            if (rc != sOKAY) {
                (void)txt_dbClose(userID, *dbID, encType, encDigestSize, encDigest); // the lock's code counts
                *dbID = 0;
            }
        }
    }
    if (rc == eTFS_INVDBID && config.drop) return sOKAY;
    return rc;
}

} // extern "C"
