/*
 * server_connections.cpp - the users connected to an embedded file server:
 * the list of their ids, and ending the remote connection of one login or
 * of every login but the caller's.
 *
 * The id list of the last query is kept in the server handle (user_list,
 * user_count, in the server's tag) and handed out from there: the next
 * query replaces it, so a caller reads its list before asking again.
 *
 * A connection is ended by the HTTP server, which waits until the worker
 * serving it has let go; the worker then logs its login out, which takes
 * the global mutex and waits for the calls still using the login. So the
 * ending is asked for with no mutex held and with the caller's own login
 * no longer pinned, and never for the caller's own connection, which may
 * be the one carrying the call.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp_lock.h"
#include "tfs/embed/server/server_internal.h"
#include "tfs/embed/txt_ops.h"
#include "psp/tag_new.h"

namespace {

USER_REC *findLogin(const DB_TFST *s, const char *id) {
    for (USER_REC *u = s->users; u != nullptr; u = u->next)
        if (std::strcmp(u->dbuserid, id) == 0) return u;
    return nullptr;
}

} // namespace

KIV_RETCODE tfs_user_list(DB_TFST *pTFS, char **list) {
    KIV_ASSERT(pTFS != nullptr && list != nullptr);
    kiv::psp::SemLock global(pTFS->global_sem, kiv::psp::LockRank::TfsServer);
    size_t size = 1;
    for (const USER_REC *u = pTFS->users; u != nullptr; u = u->next)
        if (u->dbuserid[0] != '\0') size += std::strlen(u->dbuserid) + 1;
    char *block = kiv::tagNewArray<char>(PSP_TAG_THREAD, size, PSP_MEM_PLAIN);
    if (block == nullptr) return eNOMEMORY;
    char *at = block;
    for (const USER_REC *u = pTFS->users; u != nullptr; u = u->next) {
        const size_t n = std::strlen(u->dbuserid);
        if (n == 0) continue;
        std::memcpy(at, u->dbuserid, n + 1);
        at += n + 1;
    }
    *at++ = '\0';
    KIV_ASSERT(static_cast<size_t>(at - block) == size);
    *list = block;
    return sOKAY;
}

KIV_RETCODE createUserList(const char *block, const char ***list, uint32_t *count, PSP_MEMTAG tag) {
    KIV_ASSERT(block != nullptr && list != nullptr && count != nullptr);
    uint32_t n = 0;
    for (const char *id = block; *id != '\0'; id += std::strlen(id) + 1) ++n;
    *list = nullptr;
    *count = 0;
    if (n == 0) return sOKAY;
    auto **ids = kiv::tagNewArray<const char *>(tag, n);
    if (ids == nullptr) return eNOMEMORY;
    uint32_t made = 0;
    for (const char *id = block; *id != '\0'; id += std::strlen(id) + 1) {
        ids[made] = kiv::tagStrdup(tag, id);
        if (ids[made] == nullptr) {
            freeUserList(ids, made, tag);
            return eNOMEMORY;
        }
        ++made;
    }
    KIV_ASSERT(made == n);
    *list = ids;
    *count = n;
    return sOKAY;
}

void freeUserList(const char **list, uint32_t count, PSP_MEMTAG tag) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) PSP_FREE_MEM(const_cast<char *>(list[i]), tag);
    PSP_FREE_MEM(list, tag);
}

KIV_RETCODE txt_tfsGetConnections(TX_USER userID, const char ***pppszUserIDs, uint32_t *puUserCount) {
    const kiv::tfs::LiveLogin live(userID);
    const USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    if (pppszUserIDs == nullptr || puUserCount == nullptr) return eINVNULLARG;
    DB_TFST *s = u->pTFS;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    char *block = nullptr;
    KIV_TRY(tfs_user_list(s, &block));
    KIV_RETCODE rc = sOKAY;
    {
        // One query replaces the handle's list at a time.
        kiv::psp::SemLock global(s->global_sem, kiv::psp::LockRank::TfsServer);
        const char **list = nullptr;
        uint32_t count = 0;
        rc = createUserList(block, &list, &count, s->db_tfs.tag);
        if (rc == sOKAY) {
            freeUserList(s->db_tfs.user_list, s->db_tfs.user_count, s->db_tfs.tag);
            s->db_tfs.user_list = list;
            s->db_tfs.user_count = count;
            *pppszUserIDs = list;
            *puUserCount = count;
        }
    }
    PSP_FREE_MEM(block, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE txt_tfsKillRemoteConnection(TX_USER userID, const char *dbUserID) {
    DB_TFST *s = nullptr;
    TX_USER target = TX_USER_NONE;
    {
        const kiv::tfs::LiveLogin live(userID);
        const USER_REC *u = live.get();
        if (u == nullptr) return eTFS_INVUSERID;
        s = u->pTFS;
        if (!validateTFS(s)) return eTFS_INVHANDLE;
        if (dbUserID == nullptr) return eINVNULLARG;
        if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
        kiv::psp::SemLock global(s->global_sem, kiv::psp::LockRank::TfsServer);
        const USER_REC *found = findLogin(s, dbUserID);
        // Nobody to end. The caller's own connection is spared as by the
        // ending of all: a remote caller's request runs on it, and its
        // worker would wait for itself.
        if (found == nullptr || found == u) return sOKAY;
        target = found->handle;
    }
    // The connection's end logs its login out, which may be the caller's.
    KIV_ASSERT(kiv::psp::lockOrderHoldsNone());
    return http_endConnection(s->hZHS, target);
}

KIV_RETCODE txt_tfsKillAllRemoteConnections(TX_USER userID) {
    DB_TFST *s = nullptr;
    {
        const kiv::tfs::LiveLogin live(userID);
        const USER_REC *u = live.get();
        if (u == nullptr) return eTFS_INVUSERID;
        s = u->pTFS;
        if (!validateTFS(s)) return eTFS_INVHANDLE;
    }
    KIV_ASSERT(kiv::psp::lockOrderHoldsNone());
    return http_endAllConnections(s->hZHS, userID);
}
