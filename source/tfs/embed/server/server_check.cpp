/*
 * server_check.cpp - the check of the server's handle, which reads only the
 * records at the library's root: validateTFS, which the server's calls
 * (start-up and shut-down, logins, listeners, the HTTP seam, pending
 * operations) start with. The files that call it depend on no other file of
 * the server. The login check of every operation is on the lock floor
 * (lock/live_db.h), below the floors that call it.
 */
#include "tfs/embed/tfs_server.h"

KIV_BOOL_T validateTFS(const DB_TFST *pTFS) {
    return (pTFS != nullptr && pTFS->db_tfs.magic == KIV_TFS_MAGIC) ? KIV_TRUE : KIV_FALSE;
}
