// lock_fixture.h - a database for the lock manager's tests: a real server on
// a fresh document root, real logins, each opening the same database on disk
// (so each holds the read lock of the open's pseudo table, which the helpers
// leave out). Helpers read the lock state under lmSem.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tfs/embed/lock/lock_internal.h"
#include "base/containers/map.h"
#include "../server/server_fixture.h"
#include "tx/handle/tfs_registry.h"
#include "tfs/embed/txt_ops.h"

namespace kivtest {

class LockDb : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        newDb();
    }
    void TearDown() override {
        dropDb();
        TfsServer::TearDown();
    }

    // A fresh database (the previous one closed by all its users); its
    // record is made by the first user's open.
    void newDb() {
        dropDb();
        name_ = "locks" + std::to_string(++count_);
    }

    // A login with a handle on the database; its lock time-out in seconds.
    struct User {
        TX_USER id = 0;
        USER_REC *rec = nullptr;
        USER_DB_XSEC *x = nullptr;
        TX_DB db() const { return x->handle; }
    };
    User addUser(const std::string &name, uint32_t lockTimeout) {
        User u;
        u.id = login(name.c_str());
        u.rec = static_cast<USER_REC *>(tfs_handleRecord(u.id));
        TX_DB h = 0;
        EXPECT_EQ(sOKAY,
                  txt_dbOpen(u.id, name_.c_str(), static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE),
                             "durability=unsafe", KIV_ENC_NONE, 0, nullptr, &h));
        u.x = static_cast<USER_DB_XSEC *>(tfs_handleRecord(h));
        if (u.x != nullptr) {
            u.x->lockTimeout = lockTimeout;
            db_ = u.x->db;
        }
        handles_.push_back(u);
        names_[u.rec] = name;
        return u;
    }
    // What a close of the handle does to the lock manager; the handle stays
    // usable by the test until the database is dropped.
    void closeLocks(const User &u) {
        (void)b_llRemove(db_->userList, u.x);
        lm_releaseUser(db_, u.rec);
    }
    PSP_MEMTAG dbTag() const { return db_->tag; }

    // The granted locks as "table:user+type ..." by table id, users by name,
    // tables without a granted lock left out; e.g. "1:ar,br 2:cw".
    std::string locks() {
        kiv::tfs::LmLock lm(db_);
        std::string out;
        for (auto *t = static_cast<TABLE_REC *>(b_btFirst(db_->lmData.btTables)); t != nullptr;
             t = static_cast<TABLE_REC *>(b_btNext(db_->lmData.btTables))) {
            if (t->id == LM_OPEN_PSEUDO_TABLE) continue;
            std::vector<std::string> held;
            std::pair<LockDb *, std::vector<std::string> *> visit(this, &held);
            b_btVisit(
                t->btLocksActive,
                [](void *item, void *ctx) {
                    auto *self = static_cast<std::pair<LockDb *, std::vector<std::string> *> *>(ctx);
                    const auto *l = static_cast<const LOCK_REC *>(item);
                    self->second->push_back(self->first->names_[l->user] + static_cast<char>(l->type));
                },
                &visit);
            if (held.empty()) continue;
            std::sort(held.begin(), held.end());
            if (!out.empty()) out += ' ';
            out += std::to_string(t->id) + ':';
            for (size_t i = 0; i < held.size(); ++i) out += (i ? "," : "") + held[i];
        }
        return out;
    }
    // The users that have waiting requests, by name, sorted and joined.
    std::string waiting() {
        kiv::tfs::LmLock lm(db_);
        std::vector<std::string> w;
        for (const User &u : handles_)
            if (b_btCount(u.x->lockData.pendingLocks) != 0) w.push_back(names_[u.rec]);
        std::sort(w.begin(), w.end());
        std::string out;
        for (const auto &n : w) out += n;
        return out;
    }

    void dropDb() {
        for (const User &u : handles_) {
            EXPECT_EQ(sOKAY, txt_dbClose(u.id, u.db(), KIV_ENC_NONE, 0, nullptr));
            EXPECT_EQ(sOKAY, txt_logout(u.id));
        }
        handles_.clear();
        names_.clear();
        db_ = nullptr;
    }

    std::string name_;
    int count_ = 0;
    DB_REC *db_ = nullptr;
    std::vector<User> handles_;
    std::map<const USER_REC *, std::string> names_;
};

} // namespace kivtest
