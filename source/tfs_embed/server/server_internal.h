/*
 * server_internal.h - what the files of the embedded server share among
 * themselves: the seam to the HTTP server, the encryption clean-up, and the
 * placeholders of the operations not built yet. The login check (LiveLogin)
 * is in live_db.h, beside the database check that starts with it.
 */
#ifndef KIV_TFS_SERVER_INTERNAL_H
#define KIV_TFS_SERVER_INTERNAL_H

#include "db/tfs_db.h"
#include "live_db.h"
#include "tfs_server.h"

namespace kiv::tfs {

// The HTTP server of s: created at start-up (with the request handlers
// registered), started, stopped, listeners on and off, closed at shut-down.
// serverHttpClose does nothing when there is none.
[[nodiscard]] KIV_RETCODE serverHttpCreate(DB_TFST *s);
void serverHttpClose(DB_TFST *s);
[[nodiscard]] KIV_RETCODE serverHttpStart(DB_TFST *s, KIV_BOOL_T threaded, uint16_t *done);
[[nodiscard]] KIV_RETCODE serverHttpStop(DB_TFST *s);
[[nodiscard]] KIV_RETCODE serverHttpEnable(DB_TFST *s);
[[nodiscard]] KIV_RETCODE serverHttpDisable(DB_TFST *s);

// Logs out the login userID of s: retires its handle (waiting for the
// login's calls still running), closes its databases (the first failure is
// the result), unlinks and frees it. eTFS_INVUSERID when it is no live
// login of s (any more), or another thread logs it out already.
KIV_RETCODE logoutRecord(DB_TFST *s, TX_USER userID);

// Unlinks the server from the encryption objects registered with it.
void serverRemoveEncryption(DB_TFST *s);

} // namespace kiv::tfs

#endif /* KIV_TFS_SERVER_INTERNAL_H */
