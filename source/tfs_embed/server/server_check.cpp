/*
 * server_check.cpp - validateTFS, the check of a server handle that the
 * server's calls (start-up and shut-down, logins, listeners, the HTTP seam,
 * pending operations) start with. It reads only the server record, so the
 * files that call it depend on no other file of the server.
 */
#include "tfs_server.h"

KIV_EXPORT KIV_BOOL_T validateTFS(const DB_TFST *pTFS) {
    return (pTFS != nullptr && pTFS->db_tfs.magic == KIV_TFS_MAGIC) ? KIV_TRUE : KIV_FALSE;
}
