/*
 * tfs_server.h - the embedded file server: its server record (DB_TFST), the
 * login records of its users (USER_REC), starting and stopping it, its
 * network listener and the login operations of the operation table.
 *
 * The server record begins with the common file-server handle, so the
 * KIV_TFS that callers hold is the address of the record. A login handle
 * (TX_USER) names a USER_REC, which begins with the common login head, by
 * its address and a generation (tfs_registry.h); the record keeps it. Handles also arrive from remote clients, so no
 * operation here reads through a login handle before the registry of live handles (tfs_registry.h) has vouched for it.
 *
 * The txt_* operations are declared here so that the hybrid switch can call them
 * directly; none of them assumes that the handle's own table holds them.
 *
 * C++ only, as the HTTP server's records it embeds.
 */
#ifndef KIV_TFS_SERVER_H
#define KIV_TFS_SERVER_H

#include <atomic>

#include "base/containers/btree.h"
#include "transport/uri/conn_uri.h"
#include "base/containers/list.h"
#include "psp/psp.h"
#include "psp/psp_log.h"
#include "base/options/tfs_config.h"
#include "tx/handle/tfs_handle.h"
#include "tfstypes.h"
#include "http/zhs.h"

KIV_EXTERN_C_BEGIN

/* The typed file-server configuration that starts a server. */
typedef KIV_TFS_CONFIGURATION TFS_PARAMS_INT;

/* The state of the network listener. */
typedef enum TFS_LISTENER_STATUS_E {
    TFS_LISTENER_STOPPED = 0, /* no server thread */
    TFS_LISTENER_STARTED = 1, /* server thread running, listeners disabled */
    TFS_LISTENER_ENABLED = 2  /* listening */
} TFS_LISTENER_STATUS;

/* Schema version counter; not used by the embedded server. */
typedef uint64_t B_SCHEMA_VER;

struct DB_REC_S;
typedef struct _user_rec USER_REC;
typedef struct _db_tfst DB_TFST;

/* One login, in a memory tag of its own. */
struct _user_rec {
    uint32_t magic;         /* TFS_USER_MAGIC while valid; 0 after logout */
    DB_TFST *pTFS;          /* the issuing server */
    TFSINT_TYPE tfsIntType; /* TFSINT_TYPE_EMBED */
    char *dbuserid;
    int32_t same_machine;   /* 1 once the client proved it runs on this machine */
    B_LL dbList;            /* the login's open databases */
    char *blocked_inifile;  /* not used */
    uint64_t modtime_begin; /* not used */
    USER_REC *next;
    USER_REC *prev;
    PSP_POOL bufferPool; /* KIV_BUFFER descriptors lent to request handlers */
    PSP_MEMTAG tag;
    /* The lock manager's state is per database handle (USER_DB_XSEC). */
    TX_USER handle; /* the login handle handed out (tfs_handleMake) */
};

/* One embedded file server, in a memory tag of its own. */
struct _db_tfst {
    struct KIV_TFS_S db_tfs;
    PSP_SEM global_sem;  /* PSP_SEM_INVALID: not initialised */
    KIV_ENCRYPT encCtx;  /* through serverEncryption (below) */
    ZHS_PARAMS params;   /* what the HTTP server is given */
    ZHS_HANDLE_INT hZHS; /* the HTTP server */
    uint16_t stdout_opened;
    uint16_t log_opened;
    KIV_UUID_T uuid;
    B_SCHEMA_VER schema_version;
    TFS_LISTENER_STATUS listenerStatus;
    uint16_t tfs_done; /* set by the HTTP server when its thread has ended */
    TX_USER system_user;
    USER_REC *users;
    struct DB_REC_S *dbs;
    uint32_t idcount;
};

#define TFS_USERID_MAX 19 /* longest generated user id */

/* ---- server control ---------------------------------------------------- */

/* Starts a server from the configuration (NULL: the defaults); with
 * bNoFcns the slot table is left empty for the hybrid switch to fill. The
 * listener is not started. A failure releases everything taken. */
KIV_NODISCARD KIV_RETCODE tfst_init(const TFS_PARAMS_INT *tparams, KIV_BOOL_T bNoFcns, DB_TFST **ppTFS);
KIV_RETCODE tfst_term(DB_TFST *pTFS);
KIV_BOOL_T validateTFS(const DB_TFST *pTFS);
KIV_RETCODE tfst_getVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType);
KIV_RETCODE tfst_ping(const TX_CONN_CTX *connCtx);
KIV_RETCODE tfst_shutdown(const TX_CONN_CTX *connCtx);

/* Runs the HTTP server directly (threaded, or in the calling thread until
 * it ends) and stops it; eTFS_INVHANDLE unless validateTFS. They leave the
 * listener's state alone. */
KIV_NODISCARD KIV_RETCODE tfst_run(DB_TFST *pTFS, KIV_BOOL_T threaded, uint16_t *tfs_done);
KIV_NODISCARD KIV_RETCODE tfst_stop(DB_TFST *pTFS);
/* Sets the URL callbacks of the GET and POST pages (the map's pointer and
 * size, a copy of the sub-document root); NULL clears them. eTFS_INVHANDLE,
 * eNOMEMORY (the callbacks then stay cleared). */
KIV_NODISCARD KIV_RETCODE tfst_xapiParams(DB_TFST *pTFS, const TFS_XAPI_PARAMS_INT *xparams);

/* Detaches every encryption object registered with the server (any kind of
 * file-server handle): each registration on encList (a DB_ENC_OBJ_S the
 * encryption library allocated on the handle's tag) is taken off the list,
 * handed to its object's removeObjFcn, so that the object no longer
 * reaches back to this handle, and freed. The list is left empty. The
 * free operations call it before they destroy the list. */
void tfs_remove_all_enc(KIV_TFS hTFS);

/* The network listener (see listener.cpp). */
KIV_NODISCARD KIV_RETCODE tfst_startListener(DB_TFST *pTFS);
KIV_NODISCARD KIV_RETCODE tfst_stopListener(DB_TFST *pTFS);
KIV_NODISCARD KIV_RETCODE txt_tfsEnableListener(KIV_TFS hTFS, uint16_t **ppDone);
KIV_NODISCARD KIV_RETCODE txt_tfsDisableListener(KIV_TFS hTFS);

/* The embedded operations of the table (the slot of the same name). */
KIV_NODISCARD KIV_RETCODE txt_tfsFree(KIV_TFS hTFS);
KIV_RETCODE txt_tfsGetVersion(uint16_t *pMajorV, uint16_t *pMinorV, TFS_TYPE *pTfsType);
KIV_RETCODE txt_tfsPing(const TX_CONN_CTX *connCtx);
KIV_RETCODE txt_tfsShutdown(const TX_CONN_CTX *connCtx);

/* The table tfst_init fills, in slot order. */
extern const TFS_FCNS txt_embeddedFcns;

/* ---- logins -------------------------------------------------------------- */

/* An empty or NULL id asks the server to invent one ("local" and a number);
 * when 64 invented ids in a row are already taken (anyone may log in under
 * such an id), eTFS_DUPUSER. */
KIV_NODISCARD KIV_RETCODE txt_login(KIV_TFS hTFS, const TX_CONN_CTX *connCtx, const char *dbuserid, TX_USER *userID,
                                    KIV_UUID_T *uuid);
KIV_NODISCARD KIV_RETCODE txt_logout(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txt_discon(TX_USER userID, void *arg);
KIV_NODISCARD KIV_RETCODE txt_verify(TX_USER userID);
KIV_NODISCARD KIV_RETCODE txt_getDbUserId(TX_USER userID, char *dbuserid, uint32_t bufSize, uint32_t *actualSize);
KIV_NODISCARD KIV_RETCODE txt_getDocroot(TX_USER userID, char *docroot, uint32_t bufSize, uint32_t *actualSize);
KIV_NODISCARD KIV_RETCODE txt_getPooledBuffer(TX_USER userID, struct KIV_BUFFER **pbuffer);
KIV_NODISCARD KIV_RETCODE txt_putPooledBuffer(TX_USER userID, struct KIV_BUFFER *buffer);

/* The HTTP server's disconnect callback; arg is the ZHS_CONN_CTX of the
 * connection that ended. */
KIV_RETCODE txt_discon_handler(TX_USER userID, void *arg);

/* The request handlers of the methods "TFS", "SQL" and "MIR"
 * (server/rpc_dispatch.cpp). An operation without a row in the method's
 * table is answered with eHTTP_BADREQUEST and the connection stays open;
 * "MIR" is always answered so. */
KIV_RETCODE rpc_tfs_reqhandler(ZHS_CONN_CTX *connCtx);
KIV_RETCODE rpc_sql_reqhandler(ZHS_CONN_CTX *connCtx);
KIV_RETCODE rpc_mir_reqhandler(ZHS_CONN_CTX *connCtx);

/* ---- SQL hook ------------------------------------------------------------ */

/* Frees an SQL connection; the SQL library sets it when it loads. A
 * connection that ends while it is NULL has nothing to free. */
typedef KIV_RETCODE (*TFS_SQL_FREE_FCN)(void *hSql);
void txt_setSqlFreeHook(TFS_SQL_FREE_FCN fcn);
/* Serves the "SQL" requests; the SQL request server sets it. While it is
 * NULL every "SQL" request is answered eHTTP_BADREQUEST. */
void txt_setSqlRequestHook(HTTP_HANDLER fcn);

KIV_EXTERN_C_END

namespace kiv::tfs {

/* The server's own encryption context (encCtx): set once under global_sem
 * by the first encryption object that reaches the server, read without
 * that mutex by every open and close, so both go through an atomic view of
 * the field. NULL until it is made. */
inline KIV_ENCRYPT serverEncryption(const DB_TFST *s) {
    return std::atomic_ref<KIV_ENCRYPT>(const_cast<DB_TFST *>(s)->encCtx).load(std::memory_order_acquire);
}
inline void setServerEncryption(DB_TFST *s, KIV_ENCRYPT enc) {
    std::atomic_ref<KIV_ENCRYPT>(s->encCtx).store(enc, std::memory_order_release);
}

} // namespace kiv::tfs

#endif /* KIV_TFS_SERVER_H */
