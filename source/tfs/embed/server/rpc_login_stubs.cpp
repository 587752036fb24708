/*
 * rpc_login_stubs.cpp - the stubs of the request server about logins and
 * the server itself: login with its same-machine proof file, verify,
 * logout, the login's id, shutdown, the database list that is not offered,
 * a database's users, the connected logins and ending their connections.
 */
#include <fcntl.h>

#include "tfs/embed/server/rpc_stub_support.h"
#include "tfs/embed/txt_ops.h"

using namespace kiv::tfs::rpc;

namespace {

// Forgets a pending proof file and removes it.
void dropProof(ZHS_CONN_CTX *ctx) {
    if (ctx->vfyname == nullptr) return;
    (void)psp_fileRemoveEx(ctx->vfyname, ctx->vfyxflags); // already gone is as good
    PSP_FREE_MEM(ctx->vfyname, PSP_TAG_GLOBAL);
    ctx->vfyname = nullptr;
}

// The same-machine proof of a new login: a file in the document root named
// after the id and a fresh verify id, holding a code that only a client on
// this machine can read back. An id that would name a file outside the
// document root gets no file (vCode all ones, so no code matches).
void makeProof(ZHS_CONN_CTX *ctx, const char *docroot, const char *id, TX_USER user) {
    dropProof(ctx);
    ctx->vfyxflags = 0;
    ctx->verifyID = psp_seed();
    ctx->vCode = 0xFFFFFFFFu;
    if (docroot == nullptr || id[0] == '\0' || std::strpbrk(id, "/\\") != nullptr) return;
    const size_t size = std::strlen(docroot) + 1 + std::strlen(id) + 10 + 4 + 1;
    char *name = kiv::tagNewArray<char>(PSP_TAG_GLOBAL, size, PSP_MEM_PLAIN);
    if (name == nullptr) return;
    psp_snprintf(name, size, "%s%c%s%u.usr", docroot, '/', id, ctx->verifyID);
    ctx->vfyname = name;
    PSP_FH fh = psp_fileOpen(name, O_RDWR | O_CREAT, ctx->vfyxflags);
    if (fh == nullptr) return;
    const uint64_t factor = user + static_cast<uint8_t>(id[0]);
    ctx->vCode = static_cast<uint32_t>(static_cast<uint64_t>(psp_seed()) * factor);
    if (psp_fileWrite(fh, &ctx->vCode, sizeof ctx->vCode) != sizeof ctx->vCode) ctx->vCode = 0xFFFFFFFFu;
    psp_fileClose(fh);
}

} // namespace

namespace kiv::tfs {

KIV_RETCODE call_login(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    const ZHS_PARAMS *p = paramsOf(ctx);
    char id[kMaxLoginId + 1];
    KIV_TRY(tl_getParamStringWithLength(conn, id, sizeof id));
    TX_USER user = 0;
    KIV_UUID_T uuid{};
    KIV_RETCODE result = txt_login(p->hTFS, nullptr, id, &user, &uuid);
    if (result == sOKAY && rpcHandleAdd(ctx, RpcHandleKind::Login, user, 0) != sOKAY) {
        (void)txt_logout(user); // the login nobody could use again; the reply says why
        result = eNOMEMORY;
    }
    if (result == sOKAY) {
        ctx->userID.store(user);
        char made[kMaxLoginId + 2];
        const char *proofId = id;
        if (id[0] == '\0') {
            KIV_TRY(txt_getDbUserId(user, made, sizeof made, nullptr));
            proofId = made;
        }
        if (!p->rd_only) makeProof(ctx, p->docroot, proofId, user);
    }
    KIV_TRY(tl_putParamFcnRet(conn, result));
    if (result == sOKAY) {
        KIV_TRY(tl_putParamUser(conn, user));
        KIV_TRY(tl_putParamStringWithLength(conn, p->docroot));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(p->rd_only)));
        KIV_TRY(tl_putParamUInt32(conn, static_cast<uint32_t>(p->diskless)));
        KIV_TRY(tl_putParamUInt32(conn, ctx->verifyID));
    }
    if (result == sOKAY || result == eTFS_DUPUSER) KIV_TRY(tl_putParamUUID(conn, &uuid));
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_login(NULL, %s, <%lu>)\n", result, id, num(user));
    return sOKAY;
}

KIV_RETCODE call_logout(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    if (result == sOKAY) result = txt_logout(user);
    if (result == sOKAY) rpcHandleRemove(ctx, RpcHandleKind::Login, user);
    ctx->userID.store(TX_USER_NONE);
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_logout(%lu)\n", result, num(user));
    return sOKAY;
}

KIV_RETCODE call_verify(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    uint8_t code[4] = {};
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamBytes(ctx->conn, code, sizeof code));
    if (result == sOKAY) {
        result = sNOTFOUND;
        if (ctx->vfyname != nullptr) {
            const bool same = std::memcmp(code, &ctx->vCode, sizeof code) == 0 && ctx->vCode != 0xFFFFFFFFu;
            dropProof(ctx);
            if (same) {
                const LiveLogin live(ctx->userID.load());
                if (USER_REC *u = live.get()) {
                    u->same_machine = 1;
                    result = sOKAY;
                }
            }
        }
    }
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx)) {
        uint32_t value = 0;
        std::memcpy(&value, code, sizeof value);
        (void)psp_logEx(logCtx(ctx), "%d=verify(%s, %u)\n", result, UserText(user, result).text, value);
    }
    return sOKAY;
}

KIV_RETCODE call_getDbUserId(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    uint32_t size = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamUInt32(conn, &size));
    // No id is longer than a login id may be, so a larger buffer than that
    // holds the same answer; the request cannot make the server allocate more.
    char id[kMaxLoginId + 2] = {};
    const uint32_t room = size < sizeof id ? size : static_cast<uint32_t>(sizeof id);
    uint32_t actual = 0;
    if (result == sOKAY) result = txt_getDbUserId(user, room != 0 ? id : nullptr, room, &actual);
    KIV_TRY(tl_putParamFcnRet(conn, result));
    if (result == sOKAY) {
        if (size != 0) KIV_TRY(tl_putParamStringWithLength(conn, id));
        KIV_TRY(tl_putParamUInt32(conn, actual));
    }
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_getDbUserId(%s)\n", result, UserText(user, result).text);
    return sOKAY;
}

KIV_RETCODE call_tfs_shutdown(ZHS_CONN_CTX *ctx) {
    // The request carries no login, so whoever can connect could stop the
    // server: only a peer on this machine, or one logged in on this
    // connection, may.
    const TX_PEER_KIND peer = tl_connPeer(ctx->conn);
    const bool trusted = peer == TX_PEER_LOOPBACK || peer == TX_PEER_SHM || ctx->userID.load() != TX_USER_NONE;
    if (!trusted) {
        KIV_TRY(put_fcnRet(ctx->conn, eTFS_ILLEGALACCESS));
        return sOKAY;
    }
    KIV_TRY(put_fcnRet(ctx->conn, sOKAY));
    return sTFS_SHUTDOWN;
}

KIV_RETCODE call_dbNames(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    // No list is offered, whoever asks.
    KIV_TRY(put_fcnRet(ctx->conn, eNOTIMPLEMENTED));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_dbNames(%s)\n", eNOTIMPLEMENTED, UserText(user, result).text);
    return sOKAY;
}

KIV_RETCODE call_dbUsers(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    char name[kMaxDbName + 1];
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamStringWithLength(conn, name, sizeof name));
    uint16_t n = 0;
    const char **ids = nullptr;
    if (result == sOKAY) result = txt_dbUsers(user, name, &n, &ids);
    KIV_RETCODE rc = tl_putParamFcnRet(conn, result);
    if (rc == sOKAY && result == sOKAY) {
        rc = tl_putParamUInt16(conn, n);
        for (uint16_t k = 0; rc == sOKAY && k < n; ++k) rc = tl_putParamStringWithLength(conn, ids[k]);
    }
    if (ids != nullptr) (void)txt_dbUsersFree(user, n, ids); // frees without checks
    KIV_TRY(rc);
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_dbUsers(%s)\n", result, UserText(user, result).text);
    return sOKAY;
}

KIV_RETCODE call_tfsGetConnections(ZHS_CONN_CTX *ctx) {
    TX_CONN conn = ctx->conn;
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    char *block = nullptr;
    if (result == sOKAY) {
        const LiveLogin live(user);
        result = live.get() == nullptr ? eTFS_INVUSERID : tfs_user_list(live.get()->pTFS, &block);
    }
    // The ids, each with its terminator, and the terminator that ends them.
    size_t len = 0;
    if (block != nullptr) {
        while (block[len] != '\0') len += std::strlen(block + len) + 1;
        ++len;
    }
    KIV_RETCODE rc = tl_putParamFcnRet(conn, result);
    if (rc == sOKAY && result == sOKAY) {
        rc = len > UINT32_MAX ? eINVARG : tl_putParamUInt32(conn, static_cast<uint32_t>(len));
        if (rc == sOKAY) rc = tl_putParamBytes(conn, block, static_cast<uint32_t>(len));
    }
    if (block != nullptr) PSP_FREE_MEM(block, PSP_TAG_THREAD);
    KIV_TRY(rc);
    KIV_TRY(tl_send(conn));
    if (verbose(ctx)) (void)psp_logEx(logCtx(ctx), "%d=txt_lmUserList(%s, ...)\n", result, UserText(user, result).text);
    return sOKAY;
}

KIV_RETCODE call_tfsKillRemoteConnection(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    char id[kMaxKillId + 1];
    KIV_TRY(readUser(ctx, &user, &result));
    KIV_TRY(tl_getParamStringWithLength(ctx->conn, id, sizeof id));
    if (result == sOKAY) result = txt_tfsKillRemoteConnection(user, id);
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_tfsKillRemoteConnection(%s, %s)\n", result, UserText(user, result).text,
                        id);
    return sOKAY;
}

KIV_RETCODE call_tfsKillAllRemoteConnections(ZHS_CONN_CTX *ctx) {
    KIV_RETCODE result = sOKAY;
    TX_USER user = 0;
    KIV_TRY(readUser(ctx, &user, &result));
    if (result == sOKAY) result = txt_tfsKillAllRemoteConnections(user);
    KIV_TRY(put_fcnRet(ctx->conn, result));
    if (verbose(ctx))
        (void)psp_logEx(logCtx(ctx), "%d=txt_tfsEndAllConnections(%s)\n", result, UserText(user, result).text);
    return sOKAY;
}

} // namespace kiv::tfs
