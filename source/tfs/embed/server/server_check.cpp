/*
 * server_check.cpp - the checks of the server's handles, which read only the
 * records at the library's root: validateTFS, which the server's calls
 * (start-up and shut-down, logins, listeners, the HTTP seam, pending
 * operations) start with, and txt_userFromHandle, behind the login check of
 * every operation (LiveLogin, live_db.h). The files that call them depend on
 * no other file of the server.
 */
#include <cstdint>

#include "tfs/embed/tfs_server.h"

KIV_BOOL_T validateTFS(const DB_TFST *pTFS) {
    return (pTFS != nullptr && pTFS->db_tfs.magic == KIV_TFS_MAGIC) ? KIV_TRUE : KIV_FALSE;
}

USER_REC *txt_userFromHandle(TX_USER userID) {
    // The caller's pin vouches that the record is a live login's: it can be
    // read, and stays until the pin is given back.
    auto *u = reinterpret_cast<USER_REC *>(static_cast<uintptr_t>(userID));
    if (u->magic != TFS_USER_MAGIC || u->tfsIntType != TFSINT_TYPE_EMBED) return nullptr;
    return u;
}
