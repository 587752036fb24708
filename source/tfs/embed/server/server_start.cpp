/*
 * server_start.cpp - starting and stopping an embedded file server
 * (tfst_init, tfst_term, txt_tfsFree) and the small server calls.
 *
 * Start-up takes its steps in a fixed order and a failure at any step
 * releases everything taken before it, so a failed start leaves no tag, no
 * log file and no document-root lock behind. Shut-down releases in the
 * reverse sense and always succeeds.
 */
#include <cstdlib>
#include <cstring>

#include "base/options/docroot_lock.h"
#include "psp/psp_lock.h"
#include "psp/psp_file.h"
#include "tfs/embed/server/server_internal.h"
#include "tfs/embed/db/tfs_db.h"
#include "tfs/embed/tfs_server.h"
#include "base/codec/uuid.h"

namespace {

constexpr char kLockFile[] = KIV_DOCROOT_LOCK_FILE;

// The transport parameters from the configuration: a "name" that reads as
// a decimal number is the TCP port, 0 (any other word) turns TCP off; the
// name itself names the shared-memory endpoint.
[[nodiscard]] KIV_RETCODE setTransport(DB_TFST *s, const TFS_PARAMS_INT *c) {
    TRANSPORT_PARAMS &tp = s->params.trparams;
    tp.transportBitmap = static_cast<TX_CONN_TYPE_INT>(c->transportBitmap);
    tp.tos = c->tos;
    tp.ka_on = c->ka_on;
    if (c->name == nullptr) return sOKAY;
    tp.port = static_cast<uint16_t>(std::strtol(c->name, nullptr, 10));
    if (tp.port == 0)
        tp.transportBitmap = static_cast<TX_CONN_TYPE_INT>(static_cast<uint32_t>(tp.transportBitmap) &
                                                           ~static_cast<uint32_t>(TX_TCP_INT));
    void *copy = nullptr;
    KIV_TRY(psp_getMem_rc(std::strlen(c->name) + 1, s->db_tfs.tag, PSP_MEM_STRDUP, c->name, &copy, __FILE__, __LINE__));
    tp.name = static_cast<const char *>(copy);
    return sOKAY;
}

// Opens the log and the standard-output file the configuration names.
[[nodiscard]] KIV_RETCODE openLogs(DB_TFST *s, const TFS_PARAMS_INT *c) {
    const char *stdoutFile = c->stdout_file;
    if (c->verbose && stdoutFile != nullptr && stdoutFile[0] == '\0') stdoutFile = nullptr;
    if (c->logfile != nullptr) {
        s->log_opened = 1;
        (void)psp_log_openEx(s->db_tfs.logCtx, c->logfile); // a log that cannot be opened leaves the console
    }
    if (stdoutFile != nullptr) {
        const KIV_RETCODE rc = psp_stdout_openEx(s->db_tfs.logCtx, stdoutFile);
        if (rc != sOKAY) return rc == eNOMEMORY ? eNOMEMORY : eFILEOPEN;
        s->stdout_opened = 1;
    }
    return sOKAY;
}

void closeLogs(DB_TFST *s) {
    if (s->log_opened) psp_log_closeEx(s->db_tfs.logCtx);
    if (s->stdout_opened) psp_stdout_closeEx(s->db_tfs.logCtx);
    s->log_opened = 0;
    s->stdout_opened = 0;
}

// The document root: the configured one, else KIV_DOCROOT, else the
// current directory, made absolute in the server's tag.
[[nodiscard]] KIV_RETCODE resolveDocroot(DB_TFST *s, const TFS_PARAMS_INT *c) {
    const char *root = c->docroot;
    if (root == nullptr || root[0] == '\0') root = std::getenv("KIV_DOCROOT");
    if (root == nullptr || root[0] == '\0') root = ".";
    char *full = psp_fullpathEx(root, s->db_tfs.tag);
    if (full == nullptr) return eNOMEMORY;
    s->params.docroot = full;
    return sOKAY;
}

// Everything start-up took, released in reverse.
void releaseServer(DB_TFST *s, bool rootLocked) {
    kiv::tfs::serverHttpClose(s);
    if (rootLocked) b_unlockDocroot(s->params.docroot);
    if (s->global_sem != PSP_SEM_INVALID) psp_syncDelete(s->global_sem);
    s->global_sem = PSP_SEM_INVALID;
    if (s->db_tfs.logCtx != nullptr) {
        closeLogs(s);
        psp_log_termCtx(s->db_tfs.logCtx);
    }
    b_llDestroy(s->db_tfs.encList);
    b_llDestroy(s->db_tfs.connList);
    s->db_tfs.magic = 0;
    PSP_FREE_TAG(s->db_tfs.tag);
}

[[nodiscard]] KIV_RETCODE startServer(DB_TFST *s, const TFS_PARAMS_INT *c, KIV_BOOL_T bNoFcns, bool *rootLocked) {
    PSP_MEMTAG tag = s->db_tfs.tag;
    KIV_TRY(b_llCreate(KIV_TRUE, tag, &s->db_tfs.encList));
    KIV_TRY(b_llCreate(KIV_TRUE, tag, &s->db_tfs.connList));
    void *ctx = nullptr;
    KIV_TRY(psp_getMem_rc(sizeof(PSP_LOG_CTX), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &ctx, __FILE__, __LINE__));
    KIV_TRY(psp_log_initCtx(static_cast<PSP_LOG_CTX *>(ctx)));
    s->db_tfs.logCtx = static_cast<PSP_LOG_CTX *>(ctx);

    s->db_tfs.magic = KIV_TFS_MAGIC;
    s->db_tfs.type = TFS_TYPE_EMBED;
    if (!bNoFcns) s->db_tfs.fcns = txt_embeddedFcns;

    KIV_TRY(setTransport(s, c));
    s->params.rd_only = c->rd_only;
    s->params.diskless = c->no_disk;
    s->params.verbose = c->verbose ? 1 : 0;
    KIV_TRY(openLogs(s, c));

    s->params.hTFS = &s->db_tfs;
    s->params.pl_ctx = s->db_tfs.logCtx;
    kiv_uuidCreate(&s->uuid);
    KIV_TRY(resolveDocroot(s, c));

    s->global_sem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_GENERROR;

    KIV_TRY(b_lockDocroot(s->params.docroot, kLockFile, s->params.diskless));
    *rootLocked = true;

    KIV_TRY(kiv::tfs::serverHttpCreate(s));
    s->listenerStatus = TFS_LISTENER_STOPPED;
    return sOKAY;
}

} // namespace

KIV_RETCODE tfst_init(const TFS_PARAMS_INT *tparams, KIV_BOOL_T bNoFcns, DB_TFST **ppTFS) {
    if (ppTFS == nullptr) return eINVNULLARG;
    // No configuration: every option at its default.
    KIV_TFS_CONFIGURATION defaults{};
    if (tparams == nullptr) {
        b_optionInitializeTFS(&defaults);
        tparams = &defaults;
    }
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY)
        return eNOMEMORY;
    void *mem = nullptr;
    if (psp_getMem_rc(sizeof(DB_TFST), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr, &mem, __FILE__, __LINE__) != sOKAY) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    auto *s = static_cast<DB_TFST *>(mem);
    s->db_tfs.tag = tag;
    s->global_sem = PSP_SEM_INVALID;
    bool rootLocked = false;
    const KIV_RETCODE rc = startServer(s, tparams, bNoFcns, &rootLocked);
    if (rc != sOKAY) {
        releaseServer(s, rootLocked);
        return rc;
    }
    *ppTFS = s;
    return sOKAY;
}

KIV_RETCODE tfst_term(DB_TFST *pTFS) {
    if (!validateTFS(pTFS)) return sOKAY;
    DB_TFST *s = pTFS;
    if (s->system_user != 0) (void)txt_logout(s->system_user); // shut-down goes on whatever the logout says

    // The HTTP server goes first: its workers may still be serving logins.
    kiv::tfs::serverHttpClose(s);

    kiv::tfs::serverRemoveEncryption(s);

    // Logins of database handles still connected, while global_sem lives.
    // The entries themselves live in the server's tag and go with it.
    while (auto *ci = static_cast<RT_CONN_INFO *>(b_llDeleteHead(s->db_tfs.connList)))
        if (ci->userID != 0) (void)txt_logout(ci->userID); // the login may have gone already
    // Logins nobody logged out have tags of their own: freed here too, so a
    // stopped server leaves no memory and no live handle behind.
    while (s->users != nullptr) {
        // A linked login is always registered, so it is always found; the
        // check only keeps a broken list from looping forever.
        if (kiv::tfs::logoutRecord(s, s->users->handle) == eTFS_INVUSERID) break;
    }
    // Databases kept in memory after their last user closed them.
    {
        kiv::psp::SemLock lock(s->global_sem, kiv::psp::LockRank::TfsServer);
        kiv::tfs::closeIdleDatabases(s);
    }
    // Last, since the databases' contexts were deleted through it.
    kiv::tfs::serverDeleteEncryption(s);
    releaseServer(s, true);
    return sOKAY;
}

KIV_RETCODE txt_tfsFree(KIV_TFS hTFS) {
    auto *s = reinterpret_cast<DB_TFST *>(hTFS);
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    if (s->listenerStatus != TFS_LISTENER_STOPPED) KIV_TRY(tfst_stopListener(s));
    (void)tfst_term(s); // always sOKAY
    psp_term();
    return sOKAY;
}

KIV_RETCODE tfst_getVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType) {
    psp_version(pMajorV, pMinorV, nullptr);
    if (pTfsType != nullptr) *pTfsType = TFS_TYPE_EMBED;
    return sOKAY;
}

KIV_RETCODE txt_tfsGetVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType) {
    return tfst_getVersion(pMajorV, pMinorV, pTfsType);
}

KIV_RETCODE tfst_ping(const TX_CONN_CTX *) { return sOKAY; }
KIV_RETCODE txt_tfsPing(const TX_CONN_CTX *) { return sOKAY; }
KIV_RETCODE tfst_shutdown(const TX_CONN_CTX *) { return sOKAY; }
KIV_RETCODE txt_tfsShutdown(const TX_CONN_CTX *) { return sOKAY; }
