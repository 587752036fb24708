// open_member.cpp - opening one union member's database on its file
// server: first without encryption, then with the handle's encryption
// objects and the file server's, in that order.
//
// The server answers sDBNOTFOUND for a missing database and eINVENCRYPT
// for a database encrypted with another pass code (or, with the create
// bit, for one it would create without the pass code it was given). So a
// missing database is created encrypted with the first object the server
// accepts, and unencrypted when there is none; an existing unencrypted one
// opens on the first try.
#include "core/db/open_database.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "base/stored/encrypt_head.h"
#include "psp/tag_new.h"

namespace {

KIV_OPEN_MODE withoutCreate(KIV_OPEN_MODE mode) {
    return static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode) & ~kOpenModeCreate);
}

// The objects of a registration list, copied out so that the server is
// called without the list's mutex (a file server's list is shared).
struct Collected {
    KIV_ENCRYPT *objects;
    uint32_t capacity;
    uint32_t count;
};

KIV_RETCODE collect(void *item, void *context) {
    auto *c = static_cast<Collected *>(context);
    if (c->count < c->capacity) c->objects[c->count++] = static_cast<const DB_ENC_OBJ_S *>(item)->enc;
    return sOKAY;
}

// One try with enc: eINVENCRYPT when the server wants another pass code.
KIV_RETCODE tryObject(DB_INSTANCE *dbi, KIV_ENCRYPT enc, KIV_OPEN_MODE mode, const char *options) {
    KIV_ASSERT(enc != nullptr);
    const auto *h = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    KIV_TRY(
        tx_dbOpen(dbi->tfs_conn->userID, dbi->db_name, mode, options, h->type, h->digestSize, h->digest, &dbi->dbID));
    // The member hands the object's digest back at close. A failure to keep
    // it leaves the database open (dbID set) for the caller to close.
    return dbiSaveEncDigest(dbi, enc);
}

} // namespace

KIV_RETCODE openDatabaseWithoutEncryptionOnTFS(DB_INSTANCE *dbi, KIV_OPEN_MODE mode, const char *options) {
    KIV_ASSERT(dbi != nullptr && dbi->tfs_conn != nullptr && dbi->db_name != nullptr && dbi->dbID == 0);
    KIV_TRY(tx_dbOpen(dbi->tfs_conn->userID, dbi->db_name, mode, options, KIV_ENC_NONE, 0, nullptr, &dbi->dbID));
    // Clearing the digest frees at most: it cannot fail.
    return dbiSaveEncDigest(dbi, nullptr);
}

KIV_RETCODE encOpenDatabaseOnTFS(B_LL encList, DB_INSTANCE *dbi, KIV_OPEN_MODE mode, const char *options) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr && dbi->dbID == 0);
    const uint32_t n = encList != nullptr ? b_llGetNodeCount(encList) : 0;
    if (n == 0) return eINVENCRYPT;
    const PSP_MEMTAG tag = dbi->head.db->head.mtag;
    Collected c{kiv::tagNewArray<KIV_ENCRYPT>(tag, n), n, 0};
    if (c.objects == nullptr) return eNOMEMORY;
    const KIV_RETCODE walk = b_llIterate(encList, collect, &c);
    KIV_ASSERT(walk == sOKAY);
    (void)walk; // collect always goes on
    KIV_RETCODE rc = eINVENCRYPT;
    for (uint32_t i = 0; i < c.count && rc == eINVENCRYPT; ++i) rc = tryObject(dbi, c.objects[i], mode, options);
    PSP_FREE_MEM(c.objects, tag);
    return rc;
}

KIV_RETCODE openDatabaseOnTFS(DB_INSTANCE *dbi, KIV_OPEN_MODE mode, const char *options) {
    KIV_ASSERT(dbi != nullptr && dbi->head.db != nullptr);
    KIV_DB db = dbi->head.db;
    const bool mayCreate = (static_cast<uint32_t>(mode) & kOpenModeCreate) != 0;
    KIV_RETCODE rc = openDatabaseWithoutEncryptionOnTFS(dbi, withoutCreate(mode), options);
    if (rc == sOKAY) return sOKAY;
    bool create = false;
    if (rc == sDBNOTFOUND) {
        if (!mayCreate) return KIV_RAISE(db->head.hErr, eNODB, dbi->db_name);
        create = true;
        rc = eINVENCRYPT;
    }
    if (rc == eINVENCRYPT) {
        rc = encOpenDatabaseOnTFS(db->encList, dbi, mode, options);
        if (rc == eINVENCRYPT) rc = encOpenDatabaseOnTFS(db->hTFS->encList, dbi, mode, options);
        if (rc == eINVENCRYPT) {
            if (!create) return KIV_RAISE(db->head.hErr, eINVENCRYPT, dbi->db_name);
            // No object to encrypt it with: it is made unencrypted.
            rc = openDatabaseWithoutEncryptionOnTFS(dbi, mode, options);
        }
    }
    if (rc == sOKAY) return sOKAY;
    return KIV_RAISE(db->head.hErr, rc == sDBNOTFOUND ? eNODB : rc, dbi->db_name);
}
