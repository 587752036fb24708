// lock_fixture.h - a database for the lock manager's tests: a real server on
// a fresh document root, real logins, and a database record with one
// registered handle per login, carrying what the lock manager reads (its
// user list, lmData, the drawers' timestamps) and nothing more. Helpers read
// the lock state under lmSem.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lock_internal.h"
#include "map.h"
#include "../server/server_fixture.h"
#include "tfs_registry.h"
#include "txt_ops.h"

namespace kivtest {

class LockDb : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        ASSERT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &dbTag_, __FILE__, __LINE__));
        newDb();
    }
    void TearDown() override {
        dropDb();
        PSP_FREE_TAG(dbTag_);
        TfsServer::TearDown();
    }

    // A fresh database record (the previous one dropped), no users yet.
    void newDb() {
        dropDb();
        db_ = static_cast<DB_REC *>(PSP_GET_MEM(sizeof(DB_REC), dbTag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        ASSERT_NE(nullptr, db_);
        db_->tag = dbTag_;
        db_->lmData.lmSem = psp_syncCreate(PSP_SYNC_MUTEX);
        ASSERT_NE(PSP_SEM_INVALID, db_->lmData.lmSem);
        ASSERT_EQ(sOKAY, b_llCreate(KIV_TRUE, dbTag_, &db_->userList));
        ASSERT_EQ(sOKAY, B_BT_CREATE("tables", tableCompare, 32, B_BT_SYNC, nullptr, &db_->lmData.btTables));
        ASSERT_EQ(sOKAY, B_UINTMAP_CREATE(&db_->bmDrawerTimestamps, B_MAP_SYNC, 750, nullptr, nullptr, dbTag_));
        db_->magic = DB_REC_MAGIC;
        db_->open = KIV_TRUE;
    }

    // A login with a handle on the database; its lock time-out in seconds.
    struct User {
        TX_USER id = 0;
        USER_REC *rec = nullptr;
        USER_DB_XSEC *x = nullptr;
        TX_DB db() const { return reinterpret_cast<TX_DB>(x); }
    };
    User addUser(const std::string &name, uint32_t lockTimeout) {
        User u;
        u.id = login(name.c_str());
        u.rec = reinterpret_cast<USER_REC *>(u.id);
        u.x = static_cast<USER_DB_XSEC *>(PSP_GET_MEM(sizeof(USER_DB_XSEC), PSP_TAG_GLOBAL, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        EXPECT_NE(nullptr, u.x);
        u.x->user = u.rec;
        u.x->db = db_;
        u.x->lockTimeout = lockTimeout;
        u.x->magic = USER_DB_XSEC_MAGIC;
        EXPECT_EQ(sOKAY, b_llAddTail(db_->userList, u.x));
        EXPECT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_DB, u.x));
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

    // The granted locks as "table:user+type ..." by table id, users by name,
    // tables without a granted lock left out; e.g. "1:ar,br 2:cw".
    std::string locks() {
        kiv::tfs::LmLock lm(db_);
        std::string out;
        for (auto *t = static_cast<TABLE_REC *>(b_btFirst(db_->lmData.btTables)); t != nullptr;
             t = static_cast<TABLE_REC *>(b_btNext(db_->lmData.btTables))) {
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
            if (b_btCount(u.rec->lockData.pendingLocks) != 0) w.push_back(names_[u.rec]);
        std::sort(w.begin(), w.end());
        std::string out;
        for (const auto &n : w) out += n;
        return out;
    }

    void dropDb() {
        if (db_ == nullptr) return;
        for (const User &u : handles_) {
            tfs_registryRemove(TFS_HANDLE_DB, u.x);
            (void)b_llRemove(db_->userList, u.x);
            lm_releaseUser(db_, u.rec);
            PSP_FREE_MEM(u.x, PSP_TAG_GLOBAL);
            EXPECT_EQ(sOKAY, txt_logout(u.id));
        }
        handles_.clear();
        names_.clear();
        lm_destroyTables(db_);
        b_uintmapDestroy(db_->bmDrawerTimestamps);
        b_llDestroy(db_->userList);
        psp_syncDelete(db_->lmData.lmSem);
        PSP_FREE_MEM(db_, dbTag_);
        db_ = nullptr;
    }

    PSP_MEMTAG dbTag_ = nullptr;
    DB_REC *db_ = nullptr;
    std::vector<User> handles_;
    std::map<const USER_REC *, std::string> names_;
};

} // namespace kivtest
