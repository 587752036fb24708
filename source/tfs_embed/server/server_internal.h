/*
 * server_internal.h - what the files of the embedded server share among
 * themselves: the seam to the HTTP server, the encryption clean-up, the
 * login check, and the placeholders of the operations not built yet.
 */
#ifndef KIV_TFS_SERVER_INTERNAL_H
#define KIV_TFS_SERVER_INTERNAL_H

#include "handle/tfs_registry.h"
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
// encryption context does (db_close.cpp). The caller holds the global mutex
// and has retired the login.
[[nodiscard]] KIV_RETCODE closeUserDatabase(USER_REC *u, void *entry);

// Logs out the login userID of s: retires its handle (waiting for the
// login's calls still running), closes its databases (the first failure is
// the result), unlinks and frees it. eTFS_INVUSERID when it is no live
// login of s (any more), or another thread logs it out already.
KIV_RETCODE logoutRecord(DB_TFST *s, TX_USER userID);

// The live login behind a handle, pinned for the guard's scope: no logout
// frees the record meanwhile (tfs_registry.h). get() is NULL for a handle
// that is no live embedded login.
class LiveLogin {
  public:
    explicit LiveLogin(TX_USER userID) : pin_(TFS_HANDLE_LOGIN, userID) {
        if (pin_.pinned()) user_ = txt_userFromHandle(userID);
        if (user_ == nullptr) pin_.unpin();
    }
    LiveLogin(const LiveLogin &) = delete;
    LiveLogin &operator=(const LiveLogin &) = delete;
    USER_REC *get() const { return user_; }
    // Retires the login (tfs_registryRetire): true when this caller now owns
    // the record and may free it; get() is NULL afterwards either way.
    bool retire() {
        const bool owned = user_ != nullptr && pin_.retire();
        user_ = nullptr;
        return owned;
    }

  private:
    PinnedHandle pin_;
    USER_REC *user_ = nullptr;
};

// Unlinks the server from the encryption objects registered with it.
void serverRemoveEncryption(DB_TFST *s);

} // namespace kiv::tfs

#endif /* KIV_TFS_SERVER_INTERNAL_H */
