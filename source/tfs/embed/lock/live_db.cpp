/*
 * live_db.cpp - txt_userFromHandle, the embedded login behind a pinned
 * handle, which every operation's login check (LiveLogin, live_db.h) starts
 * with. It lives on the lowest floor whose operations check a login (the
 * table locks), so that none of them calls up into the server.
 */
#include <cstdint>

#include "tfs/embed/lock/live_db.h"

USER_REC *txt_userFromHandle(TX_USER userID) {
    // The caller's pin vouches that the record is a live login's: it can be
    // read, and stays until the pin is given back.
    auto *u = static_cast<USER_REC *>(tfs_handleRecord(userID));
    if (u->magic != TFS_USER_MAGIC || u->tfsIntType != TFSINT_TYPE_EMBED) return nullptr;
    return u;
}
