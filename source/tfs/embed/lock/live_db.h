/*
 * live_db.h - the checks the operations start with: LiveLogin, the login
 * must be live; LiveDb, for every per-database operation, the login must be
 * live (eTFS_INVUSERID), then the database handle (eTFS_INVDBID):
 * registered, its magic and its record's magic right, and opened by that
 * login. Both handles stay pinned for the guard's scope, so neither record
 * is freed under the call (tfs_registry.h).
 *
 * The checks stand on the lowest floor whose operations start with them
 * (the table locks); the database, item and server operations above use
 * them too.
 *
 * C++ only.
 */
#ifndef KIV_TFS_LIVE_DB_H
#define KIV_TFS_LIVE_DB_H

#include "tfs/embed/db_rec.h"
#include "tx/handle/tfs_registry.h"
#include "tfs/embed/tfs_server.h"

KIV_EXTERN_C_BEGIN

/* The embedded login behind userID, which the caller has pinned
 * (tfs_registryPin: so it is a live handle of this process) and keeps
 * pinned while it uses the record; NULL for a login record of another
 * implementation. Never call it with a handle that is not pinned. */
USER_REC *txt_userFromHandle(TX_USER userID);

KIV_EXTERN_C_END

namespace kiv::tfs {

// The live login behind a handle, pinned for the guard's scope: no logout
// frees the record meanwhile (tfs_registry.h). get() is NULL for a handle
// that is no live embedded login. A pin takes no mutex (tfs_registry.h).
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

class LiveDb {
  public:
    LiveDb(TX_USER userID, TX_DB dbID) : login_(userID), pin_(TFS_HANDLE_DB, dbID) {
        if (login_.get() == nullptr) {
            rc_ = eTFS_INVUSERID;
            return;
        }
        if (!pin_.pinned()) {
            rc_ = eTFS_INVDBID;
            return;
        }
        auto *x = static_cast<USER_DB_XSEC *>(tfs_handleRecord(dbID));
        // A handle another login opened is no handle of this one.
        if (x->magic != USER_DB_XSEC_MAGIC || x->db == nullptr || x->db->magic != DB_REC_MAGIC ||
            x->user != login_.get()) {
            rc_ = eTFS_INVDBID;
            return;
        }
        udb_ = x;
        rc_ = sOKAY;
    }
    LiveDb(const LiveDb &) = delete;
    LiveDb &operator=(const LiveDb &) = delete;

    // sOKAY, eTFS_INVUSERID or eTFS_INVDBID.
    KIV_RETCODE status() const { return rc_; }
    USER_REC *user() const { return login_.get(); }
    USER_DB_XSEC *udb() const { return udb_; }
    DB_REC *db() const { return udb_ != nullptr ? udb_->db : nullptr; }
    // Retires the database handle (a close or drop owns it from then on);
    // false when another thread closes it already.
    bool retire() {
        const bool owned = udb_ != nullptr && pin_.retire();
        udb_ = nullptr;
        return owned;
    }

  private:
    LiveLogin login_;
    PinnedHandle pin_;
    USER_DB_XSEC *udb_ = nullptr;
    KIV_RETCODE rc_ = eTFS_INVUSERID;
};

} // namespace kiv::tfs

#endif /* KIV_TFS_LIVE_DB_H */
