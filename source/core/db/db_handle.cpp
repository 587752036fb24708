// db_handle.cpp - a database handle's allocation and release, the logins
// its members share, and the small accessors.
//
// A handle is made closed: its tag, configuration copied from the
// file-server handle, lists, lock packets, error handle, mark pool with
// the placeholder mark excl_mark, and the key-currency and blob-position
// trees. Opening adds members and caches; dbFree closes what is still open,
// gives back the logins a failed open left listed, and frees the tag, and
// with it everything the handle made.
#include <cstring>

#include "core/blob/blob_io.h"
#include "core/cursor/cursor.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "core/trans/trans.h"

namespace {

// Identifier of the placeholder mark: 12 letters and the terminator.
constexpr char kExclMarkId[] = "exclusive tr";
static_assert(sizeof kExclMarkId == 13);

// Slots per node of the handle's trees.
constexpr uint32_t kTreeSlots = 32;

// Frees every entry of a tree of records in tag, then the tree.
void freeTreeOfRecords(B_BT *tree, PSP_MEMTAG tag) {
    if (*tree == nullptr) return;
    while (void *entry = b_btDeleteFirst(*tree)) PSP_FREE_MEM(entry, tag);
    b_btDestroy(*tree);
    *tree = nullptr;
}

// Everything a closed handle holds, freed in the reverse order of its
// making; safe on a handle made only in part. The tag itself stays.
void releaseClosedHandle(KIV_DB db) {
    KIV_ASSERT(db != nullptr && !db->open && db->no_of_unions == 0 && db->db_inst == nullptr);
    const PSP_MEMTAG tag = db->head.mtag;
    // Cursors first: freeing one drops its blob positions and kind, which
    // live in the trees below.
    dbFreeCursors(db);
    resetKeyInfo(db->btKeyInfo);
    b_btDestroy(db->btKeyInfo);
    db->btKeyInfo = nullptr;
    freeTreeOfRecords(&db->btBlobInfo, tag);
    dbRemoveAllEnc(db);
    b_llDestroy(db->encList);
    db->encList = nullptr;
    KIV_ASSERT(db->llCursors == nullptr || b_llGetNodeCount(db->llCursors) == 0);
    b_llDestroy(db->llCursors);
    db->llCursors = nullptr;
    b_llDestroy(db->llDroppedTables);
    db->llDroppedTables = nullptr;
    if (db->head.hErr != nullptr) {
        // Only an error handle in the middle of a raise refuses; none runs
        // while the handle is being freed.
        const KIV_RETCODE rc = kivErrorClose(db->head.hErr);
        KIV_ASSERT(rc == sOKAY);
        (void)rc;
        db->head.hErr = nullptr;
    }
    lock_clean(db);
    db->magic = 0;
    if (db->excl_mark != nullptr) {
        if (db->excl_mark->id != nullptr) psp_poolPut(db->trmark_pool, db->excl_mark->id);
        db->excl_mark->magic = 0;
        psp_poolPut(db->trmark_pool, db->excl_mark);
        db->excl_mark = nullptr;
    }
    KIV_ASSERT(db->trmark == nullptr);
    psp_poolDestroy(db->trmark_pool);
    db->trmark_pool = nullptr;
    psp_poolDestroy(db->usedkeypage_pool);
    db->usedkeypage_pool = nullptr;
    psp_randDestroy(db->prand);
    db->prand = nullptr;
    b_optionCleanDbHandleConfig(&db->config, tag);
}

// The mark record that counts as no transaction, with its identifier, both
// from the mark pool.
KIV_RETCODE makeExclMark(KIV_DB db) {
    KIV_TRANS mark = kiv::poolNew<KIV_TRANS_S>(db->trmark_pool);
    if (mark == nullptr) return eNOMEMORY;
    auto *id = static_cast<char *>(
        psp_poolGetMem(db->trmark_pool, sizeof kExclMarkId, kiv::kTagZeroed, nullptr, __FILE__, __LINE__));
    if (id == nullptr) {
        psp_poolPut(db->trmark_pool, mark);
        return eNOMEMORY;
    }
    std::memcpy(id, kExclMarkId, sizeof kExclMarkId);
    mark->id = id;
    mark->db = db;
    mark->magic = KIV_TRANS_MAGIC;
    db->excl_mark = mark;
    return sOKAY;
}

// Steps of the allocation after the handle record exists. Failures of the
// configuration, the storage word and the lists are raised on the
// file-server handle with their own codes; those after them are eNOMEMORY.
KIV_RETCODE buildHandle(KIV_TFS tfs, KIV_DB db) {
    constexpr const char *kFn = "tfsAllocDatabase";
    const PSP_MEMTAG tag = db->head.mtag;
    KIV_RETCODE rc = dbConfigure(db, &tfs->db_settings);
    if (rc == sOKAY) rc = b_optionClearAndCopyDbTFSSettings(&db->tfs_settings, &tfs->db_tfs_settings, tag);
    if (rc == sOKAY && db->tfs_settings.storage_media != nullptr)
        rc = b_storageMediaFromString(db->tfs_settings.storage_media, &db->media);
    if (rc != sOKAY) return KIV_RAISE(tfs->hErr, rc, kFn);
    rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, nullptr, nullptr, nullptr, &db->usedkeypage_pool);
    if (rc != sOKAY) return KIV_RAISE(tfs->hErr, eNOMEMORY, kFn);
    rc = b_llCreate(KIV_FALSE, tag, &db->encList);
    if (rc == sOKAY) rc = b_llCreate(KIV_FALSE, tag, &db->llCursors);
    if (rc != sOKAY) return KIV_RAISE(tfs->hErr, rc, kFn);
    db->hTFS = tfs;
    dbLockInit(db);
    rc = kivErrorOpen(tag, &db->head.hErr);
    if (rc != sOKAY) return KIV_RAISE(tfs->hErr, rc, kFn);
    if (psp_poolCreateEx(tag, PSP_POOL_VAR_SIZE, nullptr, nullptr, nullptr, nullptr, &db->trmark_pool) != sOKAY)
        return eNOMEMORY;
    KIV_TRY(makeExclMark(db));
    if (B_BT_CREATE("key_curr btree", keyCurrCompare, kTreeSlots, 0, db, &db->btKeyInfo) != sOKAY) return eNOMEMORY;
    if (B_BT_CREATE("blobInfo", biCmp, kTreeSlots, 0, db, &db->btBlobInfo) != sOKAY) return eNOMEMORY;
    db->magic = KIV_DB_MAGIC;
    return sOKAY;
}

// A login of the handle on its file-server handle's list, or NULL.
RT_CONN_INFO *leftLogin(KIV_DB db) {
    struct Find {
        KIV_DB db;
        RT_CONN_INFO *found;
    } find{db, nullptr};
    const KIV_RETCODE rc = b_llIterate(
        db->hTFS->connList,
        [](void *item, void *ctx) -> KIV_RETCODE {
            auto *f = static_cast<Find *>(ctx);
            auto *login = static_cast<RT_CONN_INFO *>(item);
            if (login->db != f->db) return sOKAY;
            f->found = login;
            return sOKAYWITHINFO; // stops the walk
        },
        &find);
    KIV_ASSERT(rc == sOKAY || (rc == sOKAYWITHINFO && find.found != nullptr));
    (void)rc; // the walk's only answer besides sOKAY is the match
    return find.found;
}

} // namespace

KIV_RETCODE tfsAllocDatabase(KIV_TFS tfs, KIV_DB *pDb) {
    KIV_ASSERT(tfs != nullptr && tfs->magic == KIV_TFS_MAGIC && pDb != nullptr);
    *pDb = nullptr;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return KIV_RAISE(tfs->hErr, eNOMEMORY, "tfsAllocDatabase");
    KIV_DB db = kiv::tagNew<KIV_DB_S>(tag);
    if (db == nullptr) {
        PSP_FREE_TAG(tag);
        return KIV_RAISE(tfs->hErr, eNOMEMORY, "tfsAllocDatabase");
    }
    db->head.mtag = tag;
    const KIV_RETCODE rc = buildHandle(tfs, db);
    if (rc != sOKAY) {
        releaseClosedHandle(db);
        PSP_FREE_TAG(tag);
        return rc;
    }
    KIV_ASSERT(db->magic == KIV_DB_MAGIC && !db->open && db->trmark == nullptr && db->excl_mark != nullptr);
    *pDb = db;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE tfsAllocDatabaseWithDefaultTFS(KIV_TFS tfs, KIV_DB *pDb) {
    KIV_TRY(tfsAllocDatabase(tfs, pDb));
    (*pDb)->defaultTFS = KIV_TRUE;
    return sOKAY;
}

void remove_connection(RT_CONN_INFO *login, KIV_TFS hTFS) {
    KIV_ASSERT(login != nullptr && hTFS != nullptr && login->count == 0);
    void *removed = b_llRemove(hTFS->connList, login);
    KIV_ASSERT(removed == login);
    (void)removed;
    if (login->userID != 0 && login->userID != TX_USER_NONE) {
        // The login goes in any case: a server that cannot be told (its
        // connection is gone) has dropped or will drop the login itself.
        (void)tx_logout(login->userID);
    }
    PSP_FREE_MEM(login, hTFS->tag);
}

KIV_RETCODE dbGetTFS(KIV_DB_C db, KIV_TFS *out) {
    KIV_ASSERT(db != nullptr && out != nullptr);
    *out = db->hTFS;
    return sOKAY;
}

TFS_TYPE dbGetTFSType(KIV_DB_C db) {
    KIV_ASSERT(db != nullptr);
    return db->hTFS != nullptr ? db->hTFS->type : TFS_TYPE_DEFAULT;
}

KIV_RETCODE dbGetTFSUuid(KIV_DB_C db, KIV_UUID_T *out) {
    KIV_ASSERT(db != nullptr && out != nullptr);
    if (db->no_of_unions > 1) return KIV_RAISE(db->head.hErr, eINVFORUNION, "dbGetTFSUuid");
    if (!db->open || db->no_of_unions == 0) return KIV_RAISE(db->head.hErr, eDBNOTOPEN, "dbGetTFSUuid");
    KIV_ASSERT(db->db_inst[0].tfs_conn != nullptr);
    *out = db->db_inst[0].tfs_conn->uuid;
    return sOKAY;
}

void buffer_constructor(void *userData, void *object) {
    KIV_ASSERT(userData != nullptr && object != nullptr);
    b_buffInit(static_cast<KIV_BUFFER *>(object), static_cast<PSP_MEMTAG>(userData));
}

void buffer_destructor(void *userData, void *object) {
    (void)userData;
    KIV_ASSERT(object != nullptr);
    b_buffTerm(static_cast<KIV_BUFFER *>(object));
}

KIV_RETCODE dbFree(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (db->open) {
        // Freeing never fails: whatever the close answers, it has closed.
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
    }
    KIV_ASSERT(!db->open && db->no_of_unions == 0);
    // Logins a failed open left listed for a later open of the handle: no
    // member holds them, and nobody else may (they name this handle).
    if (db->hTFS != nullptr && db->hTFS->connList != nullptr) {
        while (RT_CONN_INFO *login = leftLogin(db)) {
            KIV_ASSERT(login->count == 0);
            remove_connection(login, db->hTFS);
        }
    }
    releaseClosedHandle(db);
    // The file-server handle the database made for itself (nobody else
    // holds it) goes last: its platform reference may be the process's
    // last, and ending platform support frees every record, this one too.
    KIV_TFS own = db->defaultTFS ? db->hTFS : nullptr;
    db->hTFS = nullptr;
    PSP_FREE_TAG(db->head.mtag);
    if (own != nullptr) (void)tx_tfsFree(own);
    return sOKAY;
}
