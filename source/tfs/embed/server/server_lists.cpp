/*
 * server_lists.cpp - the lists of databases and of a database's users that
 * an embedded file server hands out, and their release.
 *
 * The list of databases is not offered by the embedded server. The users
 * of a database are the ids of the logins behind its user handles, copied
 * into the global tag for the caller, who gives them back with
 * txt_dbUsersFree.
 *
 * The user list of a database is walked under the global mutex: the last
 * close of a database frees its record, list and all, and closes run under
 * that mutex, so a walk after leaving it could read a freed list. Handles
 * are added to the list without the global mutex (an open), which the
 * list's own lock, held for the whole walk, keeps apart. A user handle in
 * the list always has its login, since logout takes the login's handles
 * off the list under the global mutex before it frees the login.
 *
 * Lock order (LockRank, threads/psp_lock.h): the global mutex, then the
 * record's user list (a container).
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "tfs/embed/server/server_internal.h"
#include "tfs/embed/txt_ops.h"
#include "psp/tag_new.h"

namespace {

// The id copies made so far, in the global tag.
struct UserIds {
    char **ids = nullptr;
    uint32_t count = 0;
};

void freeIds(char **ids, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) PSP_FREE_MEM(ids[i], PSP_TAG_GLOBAL);
    if (ids != nullptr) PSP_FREE_MEM(ids, PSP_TAG_GLOBAL);
}

// Appends a copy of the login id of one user handle; the array grows one
// entry at a time.
KIV_RETCODE addUserId(void *item, void *ctx) {
    auto &out = *static_cast<UserIds *>(ctx);
    const auto *udb = static_cast<const USER_DB_XSEC *>(item);
    KIV_ASSERT(udb->magic == USER_DB_XSEC_MAGIC && udb->user != nullptr);
    // The count goes back as 16 bits: a longer list cannot be told.
    if (out.count == UINT16_MAX) return eTFS_GENERROR;
    char *copy = kiv::tagStrdup(PSP_TAG_GLOBAL, udb->user->dbuserid);
    if (copy == nullptr) return eNOMEMORY;
    void *grown = psp_extendMem(out.ids, (out.count + 1) * sizeof(char *), PSP_TAG_GLOBAL, PSP_MEM_PLAIN, 0, nullptr,
                                __FILE__, __LINE__);
    if (grown == nullptr) {
        PSP_FREE_MEM(copy, PSP_TAG_GLOBAL);
        return eNOMEMORY;
    }
    out.ids = static_cast<char **>(grown);
    out.ids[out.count++] = copy;
    return sOKAY;
}

DB_REC *findOpenDatabase(const DB_TFST *s, const char *name) {
    for (DB_REC *db = s->dbs; db != nullptr; db = db->next)
        if (db->magic == DB_REC_MAGIC && std::strcmp(db->name, name) == 0) return db;
    return nullptr;
}

} // namespace

KIV_RETCODE txt_dbNames(TX_USER, uint16_t *, const char ***) { return eNOTIMPLEMENTED; }

KIV_RETCODE txt_dbNamesFree(TX_USER, uint16_t num_dbs, const char **dbnames) {
    freeIds(const_cast<char **>(dbnames), dbnames != nullptr ? num_dbs : 0);
    return sOKAY;
}

KIV_RETCODE txt_dbUsers(TX_USER userID, const char *dbname, uint16_t *num_users, const char ***users) {
    const kiv::tfs::LiveLogin live(userID);
    const USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    if (num_users == nullptr || users == nullptr || dbname == nullptr) return eINVNULLARG;
    DB_TFST *s = u->pTFS;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    UserIds out;
    KIV_RETCODE rc = sOKAY;
    {
        kiv::psp::SemLock global(s->global_sem, kiv::psp::LockRank::TfsServer);
        const DB_REC *db = findOpenDatabase(s, dbname);
        if (db == nullptr) return eTFS_INVDBID;
        rc = b_llIterate(db->userList, addUserId, &out);
    }
    // A database kept in memory after its last user left is open to nobody.
    if (rc == sOKAY && out.count == 0) rc = eTFS_INVDBID;
    if (rc != sOKAY) {
        freeIds(out.ids, out.count);
        return rc;
    }
    *num_users = static_cast<uint16_t>(out.count);
    *users = const_cast<const char **>(out.ids);
    return sOKAY;
}

KIV_RETCODE txt_dbUsersFree(TX_USER, uint16_t num_users, const char **users) {
    freeIds(const_cast<char **>(users), users != nullptr ? num_users : 0);
    return sOKAY;
}
