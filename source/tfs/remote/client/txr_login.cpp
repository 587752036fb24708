/*
 * txr_login.cpp - remote logins (client/txr_ops.h): the login exchange on a
 * new connection, the id the server made up, the same-machine proof, and
 * the logout that ends the login whatever the server answers.
 */
#include <fcntl.h>

#include <cstring>

#include "tfs/remote/client/txr_ops.h"
#include "tx/handle/tfs_handle.h"
#include "tx/handle/tfs_registry.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "psp/tag_new.h"
#include "tfs/remote/wire/rpc_client.h"

namespace {

using kiv::tfsr::userOf;

// What a successful "login" reply carries.
struct LoginReply {
    char docroot[kiv::tfsr::kMaxDocroot] = {};
    uint32_t rdOnly = 0;
    uint32_t diskless = 0;
    uint32_t verifyId = 0;
};

// One "login" exchange: the server's handle becomes the connection's
// current login; the UUID follows a result of 0 or eTFS_DUPUSER.
[[nodiscard]] KIV_RETCODE loginOnce(TX_CONN conn, const char *id, LoginReply *r, KIV_UUID_T *uuid) {
    KIV_TRY(tl_putParamFcnID(conn, "TFS login\r\n"));
    KIV_TRY(tl_putParamStringWithLength(conn, id));
    const KIV_RETCODE result = tl_sendAndReceive(conn);
    if (result == sOKAY) {
        KIV_TRY(tl_getParamUser(conn, nullptr));
        KIV_TRY(tl_getParamStringWithLength(conn, r->docroot, sizeof r->docroot));
        KIV_ASSERT(strnlen(r->docroot, sizeof r->docroot) < sizeof r->docroot); // ended inside the buffer
        KIV_TRY(tl_getParamUInt32(conn, &r->rdOnly));
        KIV_TRY(tl_getParamUInt32(conn, &r->diskless));
        KIV_TRY(tl_getParamUInt32(conn, &r->verifyId));
    }
    if (result == sOKAY || result == eTFS_DUPUSER) {
        KIV_UUID_T got{};
        KIV_TRY(tl_getParamUUID(conn, &got));
        if (uuid != nullptr) *uuid = got;
    }
    return result;
}

// The code the server left for this login in its proof file, or 0 when
// the file cannot be read here (another machine, or an id that would name
// a file outside the document root).
uint32_t proofCode(const char *docroot, const char *id, uint32_t verifyId) {
    if (id[0] == '\0' || std::strpbrk(id, "/\\") != nullptr) return 0;
    const size_t size = std::strlen(docroot) + 1 + std::strlen(id) + 10 + 4 + 1;
    char *name = kiv::tagNewArray<char>(PSP_TAG_THREAD, size, PSP_MEM_PLAIN);
    if (name == nullptr) return 0;
    psp_snprintf(name, size, "%s%c%s%u.usr", docroot, '/', id, verifyId);
    uint32_t code = 0;
    if (PSP_FH fh = psp_fileOpen(name, O_RDONLY, 0); fh != nullptr) {
        if (psp_fileRead(fh, &code, sizeof code) != sizeof code) code = 0;
        psp_fileClose(fh);
    }
    PSP_FREE_MEM(name, PSP_TAG_THREAD);
    return code;
}

void freeRecord(USER_INFO *u, PSP_MEMTAG tag) {
    if (u->docRoot != nullptr) PSP_FREE_MEM(u->docRoot, tag);
    if (u->dbuserid != nullptr) PSP_FREE_MEM(u->dbuserid, tag);
    u->magic = 0;
    PSP_FREE_MEM(u, tag);
}

// Ends a login the server granted but this side could not complete.
void abandon(TX_CONN conn) {
    (void)rpc_logout_kiv(conn); // the connection closes next: the server ends the login then anyway
    tl_discon(conn);
}

} // namespace

extern "C" {

KIV_RETCODE txr_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *userID,
                      KIV_UUID_T *uuid) {
    if (connCtx == nullptr) return eNOTIMPLEMENTED;
    if (hTFS == nullptr || userID == nullptr) return eINVNULLARG;
    TX_CONN conn = nullptr;
    KIV_TRY(tl_connect(connCtx, &conn));

    LoginReply reply;
    KIV_RETCODE rc = sOKAY;
    // A made-up id that is taken already is made up anew on the next try.
    for (uint32_t tries = 1;; ++tries) {
        rc = loginOnce(conn, dbuserid != nullptr ? dbuserid : "", &reply, uuid);
        if (rc != eTFS_DUPUSER || dbuserid != nullptr || tries == kiv::tfsr::kMaxNullIdTries) break;
    }
    if (rc != sOKAY) {
        tl_discon(conn);
        return rc;
    }

    char assigned[kiv::tfsr::kAssignedIdBuffer] = {};
    if (dbuserid == nullptr) {
        uint32_t actual = 0;
        rc = rpc_getDbUserId(conn, assigned, sizeof assigned, &actual);
        if (rc != sOKAY) {
            abandon(conn);
            return rc;
        }
        KIV_ASSERT(strnlen(assigned, sizeof assigned) < sizeof assigned);
    }
    const char *id = dbuserid != nullptr ? dbuserid : assigned;

    PSP_MEMTAG tag = hTFS->tag;
    auto *u = kiv::tagNew<USER_INFO>(tag);
    if (u != nullptr) {
        u->docRoot = kiv::tagStrdup(tag, reply.docroot);
        u->dbuserid = kiv::tagStrdup(tag, id);
    }
    if (u == nullptr || u->docRoot == nullptr || u->dbuserid == nullptr) {
        if (u != nullptr) freeRecord(u, tag);
        abandon(conn);
        return eNOMEMORY;
    }
    u->pTFS = hTFS;
    u->tfsIntType = TFSINT_TYPE_REMOTE;
    u->conn = conn;
    u->diskless = reply.diskless;
    u->docRootLen = std::strlen(reply.docroot);
    u->same_machine = 0;

    // Same machine: only a writable server leaves a proof file. Whatever
    // the server says, the login stands.
    if (reply.rdOnly == 0) {
        const uint32_t code = proofCode(reply.docroot, id, reply.verifyId);
        if (rpc_verify(conn, code) == sOKAY) u->same_machine = 1;
    }

    u->magic = TFS_USER_MAGIC;
    KIV_ASSERT(u->docRootLen < kiv::tfsr::kMaxDocroot); // read into a buffer of that size
    const uint64_t handle = tfs_handleMake(u);
    if (const KIV_RETCODE added = tfs_registryAdd(TFS_HANDLE_LOGIN, handle); added != sOKAY) {
        freeRecord(u, tag);
        abandon(conn);
        return added;
    }
    *userID = handle;
    return sOKAY;
}

KIV_RETCODE txr_logout(TX_USER userID) {
    USER_INFO *u = userOf(userID);
    {
        kiv::tfs::PinnedHandle pin(TFS_HANDLE_LOGIN, userID);
        if (!pin.pinned() || u->magic != TFS_USER_MAGIC || u->tfsIntType != TFSINT_TYPE_REMOTE) return eTFS_INVUSERID;
        // From here on no call can pin the login, and none still uses it.
        if (!pin.retire()) return eTFS_INVUSERID;
    }
    // A live login always has its connection and the handle it came through.
    KIV_ASSERT(u->conn != nullptr && u->pTFS != nullptr);
    const KIV_RETCODE rc = rpc_logout_kiv(u->conn);
    tl_discon(u->conn);
    u->conn = nullptr;
    freeRecord(u, u->pTFS->tag);
    return rc;
}

} // extern "C"
