/*
 * tfsr_handle.cpp - the remote handle (client/txr_ops.h): making and
 * releasing it, the operations on the handle itself (version, options,
 * encryption object, listener, ping, shutdown) and the operation table.
 */
#include <cstring>

#include "tfs/remote/client/txr_ops.h"
#include "base/containers/list.h"
#include "tx/handle/tfs_handle.h"
#include "psp/kiv_assert.h"
#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "psp/psp.h"
#include "tfs/embed/rpc_wire.h"
#include "psp/tag_new.h"
#include "tfs/embed/tfs_server.h"

namespace {

bool validRemote(KIV_TFS_C h) { return h != nullptr && h->magic == KIV_TFS_MAGIC && h->type == TFS_TYPE_REMOTE; }

// The server keys a remote handle has no value for: they describe a server
// in this process, and the remote handle hosts none.
bool serverKey(KIV_OPTS key) {
    switch (key) {
        case KIV_OPT_DOCROOT:
        case KIV_OPT_LISTEN:
        case KIV_OPT_READONLY:
        case KIV_OPT_DISKLESS:
        case KIV_OPT_VERBOSE:
        case KIV_OPT_NAME:
        case KIV_OPT_LOGFILE:
        case KIV_OPT_STDOUT_FILE:
        case KIV_OPT_TCP:
        case KIV_OPT_SHAREDMEM:
        case KIV_OPT_TOS:
        case KIV_OPT_KEEP_ALIVE_ON:
            return true;
        default:
            return false;
    }
}

// The text of the handle's type appended to the caller's buffer, bare
// (name NULL) or as "name=value".
KIV_RETCODE appendType(KIV_TFS_C h, const char *name, char *buf, size_t size, size_t *length) {
    KIV_ASSERT(h != nullptr && h->magic == KIV_TFS_MAGIC); // the dispatch checked the handle
    char *text = nullptr;
    const TFS_TYPE type = h->type;
    KIV_TRY(b_optionBufferIntoString(KIV_OPT_TFS_TYPE, &type, &text, PSP_TAG_THREAD));
    const KIV_RETCODE rc = b_optionAppendToString(name, text, buf, size, length);
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    return rc;
}

} // namespace

extern "C" {

// ---- making and releasing -------------------------------------------------------------

KIV_RETCODE tfsr_init(const KIV_TFS_CONFIGURATION *tparams, KIV_TFS *phTFS) {
    (void)tparams; // a remote handle keeps no server location of its own
    if (phTFS == nullptr) return eINVNULLARG;
    PSP_MEMTAG tag = nullptr;
    // Mutexed: logins of different threads take their records from it.
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    auto *h = kiv::tagNew<KIV_TFS_S>(tag);
    KIV_RETCODE rc = h != nullptr ? sOKAY : eNOMEMORY;
    if (rc == sOKAY) rc = b_llCreate(KIV_TRUE, tag, &h->encList);
    if (rc == sOKAY) rc = b_llCreate(KIV_TRUE, tag, &h->connList);
    if (rc != sOKAY) {
        PSP_FREE_TAG(tag); // the lists live on it too
        return rc;
    }
    h->tag = tag;
    h->type = TFS_TYPE_REMOTE;
    h->fcns = txr_remoteFcns;
    h->magic = KIV_TFS_MAGIC;
    KIV_ASSERT(validRemote(h) && h->encList != nullptr && h->connList != nullptr);
    *phTFS = h;
    return sOKAY;
}

KIV_RETCODE tfsr_term(KIV_TFS pTFSR) {
    if (!validRemote(pTFSR)) return eTFS_INVHANDLE;
    tfs_remove_all_enc(pTFSR);
    b_llDestroy(pTFSR->encList);
    // Logins the core left behind; the entries live on the tag.
    while (auto *ci = static_cast<RT_CONN_INFO *>(b_llDeleteHead(pTFSR->connList)))
        if (ci->userID != 0) (void)txr_logout(ci->userID); // one logged out already is refused, nothing more
    b_llDestroy(pTFSR->connList);
    pTFSR->magic = 0;
    PSP_FREE_TAG(pTFSR->tag);
    return sOKAY;
}

KIV_RETCODE txr_tfsFree(KIV_TFS hTFS) {
    KIV_TRY(tfsr_term(hTFS));
    psp_term(); // the reference the allocation took for the server
    return sOKAY;
}

// ---- the handle itself ------------------------------------------------------------------

KIV_RETCODE tfsr_getVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType) {
    KIV_TRY(tfst_getVersion(pMajorV, pMinorV, nullptr));
    if (pTfsType != nullptr) *pTfsType = TFS_TYPE_REMOTE;
    return sOKAY;
}

KIV_RETCODE txr_tfsGetVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType) {
    return tfsr_getVersion(pMajorV, pMinorV, pTfsType);
}

KIV_RETCODE txr_encryptGet(KIV_TFS_C hTFS, KIV_ENCRYPT_C *pEncCtx) {
    (void)hTFS;
    if (pEncCtx != nullptr) *pEncCtx = nullptr; // no server encryption object on this side
    return sOKAY;
}

KIV_RETCODE txr_tfsDisableListener(KIV_TFS hTFS) {
    (void)hTFS;
    return eTFS_INVOPERATION;
}

KIV_RETCODE txr_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone) {
    (void)hTFS;
    (void)ppDone;
    return eTFS_INVOPERATION;
}

KIV_RETCODE txr_getOption(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn, size_t *bytesOut) {
    if (optString == nullptr) return eINVNULLARG;
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    if (table == nullptr) return eSYS_ERROR;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(optString, table, count, &row));
    if (row->value == KIV_OPT_TFS_TYPE) return appendType(pTFS, nullptr, valueString, bytesIn, bytesOut);
    return serverKey(row->value) ? sOPTIONIGNORED : eINVOPTION;
}

KIV_RETCODE txr_getOptions(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn, size_t *bytesOut) {
    struct Ctx {
        KIV_TFS_C h;
        char *buf;
        size_t size;
        size_t length;
    } ctx{pTFS, valueString, bytesIn, 0};
    if (valueString == nullptr && bytesOut == nullptr) return eINVNULLARG; // a size query with nowhere to answer
    KIV_RETCODE rc = sOKAY;
    if (optString == nullptr) {
        rc = appendType(pTFS, "tfstype", ctx.buf, ctx.size, &ctx.length);
    } else {
        rc = b_optionForEachKeyword(optString, &ctx, [](void *p, const KIV_CONFIG_OPT_KEY *row) {
            auto &c = *static_cast<Ctx *>(p);
            if (row->value == KIV_OPT_TFS_TYPE) return appendType(c.h, row->name, c.buf, c.size, &c.length);
            return serverKey(row->value) ? sOKAY : eINVOPTION;
        });
    }
    // Nothing appended: the size of the text the buffer holds (of an empty
    // one without buffer).
    if (ctx.length == 0) ctx.length = (valueString != nullptr && bytesIn != 0 ? strnlen(valueString, bytesIn) : 0) + 1;
    if (bytesOut != nullptr) *bytesOut = ctx.length;
    return rc;
}

KIV_RETCODE tfsr_ping(const TX_CONN_CTX *connCtx) {
    if (connCtx == nullptr) return eINVNULLARG;
    TX_CONN conn = nullptr;
    KIV_TRY(tl_connect(connCtx, &conn));
    tl_discon(conn);
    return sOKAY;
}

KIV_RETCODE txr_tfsPing(const TX_CONN_CTX *connCtx) { return tfsr_ping(connCtx); }

KIV_RETCODE tfsr_shutdown(const TX_CONN_CTX *connCtx) {
    if (connCtx == nullptr) return eINVNULLARG;
    TX_CONN conn = nullptr;
    KIV_TRY(tl_connect(connCtx, &conn));
    KIV_RETCODE rc = tl_putParamFcnID(conn, "TFS shutdown\r\n");
    if (rc == sOKAY) rc = tl_sendAndReceive(conn);
    tl_discon(conn);
    return rc;
}

KIV_RETCODE txr_tfsShutdown(const TX_CONN_CTX *connCtx) { return tfsr_shutdown(connCtx); }

// ---- the table ----------------------------------------------------------------------------

const TFS_FCNS txr_remoteFcns = {
    txr_login,                       // 0
    txr_logout,                      // 1
    txr_encryptInitialize,           // 2
    txr_encryptGet,                  // 3
    txr_tfsDisableListener,          // 4
    txr_tfsEnableListener,           // 5
    txr_tfsFree,                     // 6
    txr_tfsGetVersion,               // 7
    txr_tfsGetConnections,           // 8
    txr_tfsKillRemoteConnection,     // 9
    txr_tfsKillAllRemoteConnections, // 10
    txr_getOption,                   // 11
    txr_getOptions,                  // 12
    txr_dbGetOption,                 // 13
    txr_dbGetOptions,                // 14
    txr_dbGetInfo,                   // 15
    txr_dbSetOptions,                // 16
    txr_discon,                      // 17
    txr_getDbUserId,                 // 18
    txr_getDocroot,                  // 19
    txr_tfsPing,                     // 20
    txr_tfsShutdown,                 // 21
    txr_verify,                      // 22
    txr_dbSnapshotStart,             // 23
    txr_dbSnapshotEnd,               // 24
    txr_dbOpen,                      // 25
    txr_dbClose,                     // 26
    txr_dbOperation,                 // 27
    txr_dbDropDrawer,                // 28
    txr_dbDropDrawers,               // 29
    txr_dbGetFirstUndeletedItemSlot, // 30
    txr_dbGetStorageMedia,           // 31
    txr_dbSaveInMemory,              // 32
    txr_dbLoadInMemory,              // 33
    txr_dbNames,                     // 34
    txr_dbNamesFree,                 // 35
    txr_dbUsers,                     // 36
    txr_dbUsersFree,                 // 37
    txr_dbReadItems,                 // 38
    txr_dbReadFirstItem,             // 39
    txr_dbWriteItems,                // 40
    txr_dbVacuum,                    // 41
    txr_dbLockTables,                // 42
    txr_dbFreeTables,                // 43
    txr_drawerGetTimestamp,          // 44
};

} // extern "C"
