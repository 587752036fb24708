/*
 * server_internal.h - what the files of the embedded server share among
 * themselves: the seam to the HTTP server, the encryption clean-up, the
 * login check, and the placeholders of the operations not built yet.
 */
#ifndef KIV_TFS_SERVER_INTERNAL_H
#define KIV_TFS_SERVER_INTERNAL_H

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

// Closes one entry of a login's database list as a close without
// encryption context does. Databases are not opened yet, so the list stays
// empty; the call answers eNOTIMPLEMENTED.
[[nodiscard]] KIV_RETCODE closeUserDatabase(USER_REC *u, void *entry);

// Logs the login out: closes its databases (the first failure is the
// result), unlinks it, takes it out of the registry and frees it.
KIV_RETCODE logoutRecord(USER_REC *u);

// Unlinks the server from the encryption objects registered with it.
void serverRemoveEncryption(DB_TFST *s);

} // namespace kiv::tfs

#endif /* KIV_TFS_SERVER_INTERNAL_H */
