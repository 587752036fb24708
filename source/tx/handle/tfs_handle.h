/*
 * tfs_handle.h - the file-server handle record (KIV_TFS_S).
 *
 * The file-server library makes the handle, fills its 45 operation slots
 * (tfstypes.h) with the embedded server, the remote client or the hybrid
 * switch, and frees it through the tfsFree slot. The dispatch reads only
 * magic, type, fcns, encInitialized (which tfsSetupEncryption also sets) and
 * connList; every other field belongs to the implementations. The embedded
 * server extends the record with fields of its own after connList.
 *
 * The first two fields are the head that base services read (KIV_TFS_HEAD,
 * tfs_head.h); tfs_layout.cpp checks that they agree.
 */
#ifndef KIV_TX_TFS_HANDLE_H
#define KIV_TX_TFS_HANDLE_H

#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/errors/errorapi.h"
#include "base/containers/list.h"
#include "psp/psp_log.h"
#include "psptypes.h"
#include "base/options/sql_options.h"
#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

struct KIV_TFS_S {
    uint32_t magic;                      /* KIV_TFS_MAGIC while the handle is valid */
    TFS_TYPE type;                       /* the kind of file server */
    KIV_ERR hErr;                        /* error handle of the server */
    TFS_FCNS fcns;                       /* the operation slots */
    PSP_LOG_CTX *logCtx;                 /* log context of the server */
    PSP_MEMTAG tag;                      /* owns everything of the handle */
    const char **user_list;              /* the ids last handed out by getConnections */
    uint32_t user_count;                 /* entries of user_list */
    B_LL encList;                        /* registrations (DB_ENC_OBJ_S) of the server's encryption objects */
    KIV_BOOL_T encInitialized;           /* an encryption object reached the server */
    KIV_DB_SETTINGS db_settings;         /* defaults of new database handles */
    KIV_DB_TFS_SETTINGS db_tfs_settings; /* defaults of databases on the server */
    KIV_SQL_SETTINGS sql_settings;       /* defaults of SQL connections */
    B_LL connList;                       /* logins of database handles, items RT_CONN_INFO */
};

KIV_EXTERN_C_END

#endif /* KIV_TX_TFS_HANDLE_H */
