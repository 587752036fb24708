/*
 * live_db.h - the check every per-database operation starts with: the login
 * must be live (eTFS_INVUSERID), then the database handle (eTFS_INVDBID):
 * registered, its magic and its record's magic right, and opened by that
 * login. Both handles stay pinned for the guard's scope, so neither record
 * is freed under the call (tfs_registry.h).
 *
 * C++ only.
 */
#ifndef KIV_TFS_LIVE_DB_H
#define KIV_TFS_LIVE_DB_H

#include "db_rec.h"
#include "server/server_internal.h"
#include "handle/tfs_registry.h"

namespace kiv::tfs {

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
        auto *x = reinterpret_cast<USER_DB_XSEC *>(static_cast<uintptr_t>(dbID));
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
