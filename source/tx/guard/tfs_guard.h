/*
 * tfs_guard.h - the guard pair of the public file-server handle calls, and
 * the one-time hand-over of an encryption object to a file server.
 */
#ifndef KIV_TX_TFS_GUARD_H
#define KIV_TX_TFS_GUARD_H

#include "tfstypes.h"

KIV_EXTERN_C_BEGIN

/* Starts a public kiv_tfs* call: eINVNULLARG for NULL, eINVTFSID for a
 * handle without the file-server magic, else sOKAY. api is accepted and not
 * used. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfs_enter(KIV_TFS_C tfs, KIV_TFS_API api);
/* Ends such a call: returns code unchanged. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfs_exit(KIV_TFS_C tfs, KIV_RETCODE code);

/* Pushes an encryption object to a file server, at most once per handle:
 * through every open login of connList, else (a remote handle) not at all,
 * else through a temporary login "test". encInitialized is set only when
 * the push succeeded and is never cleared here. Returns the first failure
 * unchanged. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfsSetupEncryption(KIV_TFS hTFS, KIV_ENCRYPT_C enc);

KIV_EXTERN_C_END

#endif /* KIV_TX_TFS_GUARD_H */
