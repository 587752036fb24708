/*
 * login.cpp - the logins of an embedded file server: log in, log out, the
 * discon slot, same-machine proof, the user id and document root of a
 * login, and the pooled buffer descriptors of the request handlers.
 *
 * The server's global_sem guards the user list and idcount. A login is
 * registered as live (tfs_registry.h) only once it is complete and linked,
 * and leaves the registry before its record is freed, so a handle that a
 * client made up or kept after logout is refused without being read; an
 * operation pins the login (LiveLogin) while it uses it, and logout waits
 * for those pins before it frees the record.
 */
#include <cstring>

#include "base/containers/buffer.h"
#include "tfs/embed/server/server_internal.h"
#include "tx/handle/tfs_registry.h"
#include "psp/psp_lock.h"

namespace {

void newBuffer(void *userdata, void *object) {
    auto *b = static_cast<KIV_BUFFER *>(object);
    std::memset(b, 0, sizeof *b);
    b->tag = static_cast<PSP_MEMTAG>(userdata);
}

void dropBuffer(void *userdata, void *object) {
    auto *b = static_cast<KIV_BUFFER *>(object);
    if (b->size != 0) PSP_FREE_MEM(b->data.ptr, static_cast<PSP_MEMTAG>(userdata));
}

USER_REC *findUser(const DB_TFST *s, const char *id) {
    for (USER_REC *u = s->users; u != nullptr; u = u->next)
        if (std::strcmp(u->dbuserid, id) == 0) return u;
    return nullptr;
}

// The user's list and pool; the record's tag is freed by the caller.
void releaseUserParts(USER_REC *u) {
    b_llDestroy(u->dbList);
    if (u->bufferPool != nullptr) psp_poolDestroy(u->bufferPool);
}

// A complete, unlinked login record for id, in a tag of its own.
[[nodiscard]] KIV_RETCODE makeUser(DB_TFST *s, const char *id, USER_REC **out) {
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    void *mem = nullptr;
    void *name = nullptr;
    if (psp_getMem_rc(sizeof(USER_REC), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__) !=
            sOKAY ||
        psp_getMem_rc(std::strlen(id) + 1, tag, PSP_MEM_STRDUP, id, &name, __FILE__, __LINE__) != sOKAY) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    auto *u = static_cast<USER_REC *>(mem);
    u->dbuserid = static_cast<char *>(name);
    u->tag = tag;
    KIV_RETCODE rc = psp_poolCreateEx(tag, PSP_POOL_FIXED_SIZE, nullptr, newBuffer, dropBuffer, tag, &u->bufferPool);
    if (rc == sOKAY) rc = b_llCreate(KIV_TRUE, tag, &u->dbList);
    if (rc != sOKAY) {
        releaseUserParts(u);
        PSP_FREE_TAG(tag);
        return rc;
    }
    u->magic = TFS_USER_MAGIC;
    u->pTFS = s;
    u->tfsIntType = TFSINT_TYPE_EMBED;
    *out = u;
    return sOKAY;
}

// How many invented ids a login tries before it gives up with eTFS_DUPUSER.
constexpr uint32_t kInventedIdTries = 64;

void nextGeneratedId(DB_TFST *s, char *id, size_t size) { psp_snprintf(id, size, "local%u", s->idcount++); }

} // namespace

KIV_RETCODE txt_login(KIV_TFS hTFS, const TX_CONN_CTX *, const char *dbuserid, TX_USER *userID, KIV_UUID_T *uuid) {
    auto *s = reinterpret_cast<DB_TFST *>(hTFS);
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    if (userID == nullptr) return eINVNULLARG;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    kiv::psp::SemLock lock(s->global_sem, kiv::psp::LockRank::TfsServer);

    const bool given = dbuserid != nullptr && dbuserid[0] != '\0';
    char generated[TFS_USERID_MAX + 1];
    if (!given) nextGeneratedId(s, generated, sizeof generated);
    const char *id = given ? dbuserid : generated;
    // Anyone may log in under the ids the server invents, so an invented id
    // may be taken; the next ones are tried, a bounded number of times, so
    // that a client cannot keep the server's lock for as long as it likes.
    uint32_t tries = 1;
    while (findUser(s, id) != nullptr) {
        if (given || tries == kInventedIdTries) {
            if (uuid != nullptr) *uuid = s->uuid;
            return eTFS_DUPUSER;
        }
        nextGeneratedId(s, generated, sizeof generated);
        ++tries;
    }

    USER_REC *u = nullptr;
    KIV_TRY(makeUser(s, id, &u));
    u->handle = tfs_handleMake(u);
    if (const KIV_RETCODE rc = tfs_registryAdd(TFS_HANDLE_LOGIN, u->handle); rc != sOKAY) {
        releaseUserParts(u);
        PSP_FREE_TAG(u->tag);
        return rc;
    }
    u->next = s->users;
    if (s->users != nullptr) s->users->prev = u;
    s->users = u;

    if (uuid != nullptr) *uuid = s->uuid;
    *userID = u->handle;
    return sOKAY;
}

namespace kiv::tfs {

KIV_RETCODE logoutRecord(DB_TFST *s, TX_USER userID) {
    USER_REC *u = nullptr;
    {
        LiveLogin live(userID);
        u = live.get();
        if (u == nullptr || u->pTFS != s) return eTFS_INVUSERID;
        // From here on no call can pin the login, and none still uses it.
        if (!live.retire()) return eTFS_INVUSERID;
    }
    KIV_RETCODE result = sOKAY;
    {
        kiv::psp::SemLock lock(s->global_sem, kiv::psp::LockRank::TfsServer);
        while (void *db = b_llDeleteHead(u->dbList)) {
            const KIV_RETCODE rc = closeUserDatabase(u, db);
            if (result == sOKAY) result = rc;
        }
        if (u->prev != nullptr)
            u->prev->next = u->next;
        else
            s->users = u->next;
        if (u->next != nullptr) u->next->prev = u->prev;
    }
    releaseUserParts(u);
    u->magic = 0;
    PSP_FREE_TAG(u->tag);
    return result;
}

} // namespace kiv::tfs

KIV_RETCODE txt_logout(TX_USER userID) {
    DB_TFST *s = nullptr;
    {
        kiv::tfs::LiveLogin live(userID);
        if (live.get() == nullptr) return eTFS_INVUSERID;
        s = live.get()->pTFS;
    }
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    return kiv::tfs::logoutRecord(s, userID);
}

KIV_RETCODE txt_discon(TX_USER userID, void *) {
    if (userID == TX_USER_NONE) return sOKAY;
    return txt_logout(userID);
}

KIV_RETCODE txt_verify(TX_USER userID) {
    const kiv::tfs::LiveLogin live(userID);
    USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    u->same_machine = 1;
    return sOKAY;
}

namespace {

KIV_RETCODE copyOut(const char *text, char *buf, uint32_t bufSize, uint32_t *actualSize) {
    if (buf != nullptr && bufSize != 0) psp_strncpyZ(buf, text, bufSize);
    if (actualSize != nullptr) *actualSize = static_cast<uint32_t>(std::strlen(text) + 1);
    return sOKAY;
}

} // namespace

KIV_RETCODE txt_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufSize, uint32_t *actualSize) {
    const kiv::tfs::LiveLogin live(userID);
    USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    return copyOut(u->dbuserid, dbuserid, bufSize, actualSize);
}

KIV_RETCODE txt_getDocroot(TX_USER userID, char *docroot, uint32_t bufSize, uint32_t *actualSize) {
    const kiv::tfs::LiveLogin live(userID);
    USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    return copyOut(u->pTFS->params.docroot, docroot, bufSize, actualSize);
}

KIV_RETCODE txt_getPooledBuffer(TX_USER userID, KIV_BUFFER **pbuffer) {
    const kiv::tfs::LiveLogin live(userID);
    USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    if (pbuffer == nullptr) return eINVNULLARG;
    void *b = psp_poolGetMem(u->bufferPool, sizeof(KIV_BUFFER), PSP_MEM_PLAIN, nullptr, __FILE__, __LINE__);
    if (b == nullptr) return eNOMEMORY;
    *pbuffer = static_cast<KIV_BUFFER *>(b);
    return sOKAY;
}

KIV_RETCODE txt_putPooledBuffer(TX_USER userID, KIV_BUFFER *buffer) {
    const kiv::tfs::LiveLogin live(userID);
    USER_REC *u = live.get();
    if (u == nullptr) return eTFS_INVUSERID;
    if (buffer != nullptr) psp_poolPut(u->bufferPool, buffer);
    return sOKAY;
}
