// db_close_test.cpp - closing a database handle: the work it finds on the
// server (an update, kept locks, a snapshot, a cache of an exclusive
// handle), a close refused while an update runs, a lost connection, a drop
// while others have the database open, and the login the members share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../trans/marks_fixture.h"
#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "psp/tag_new.h"
#include "tfs_forward.h"
#include "core/trans/trans.h"

namespace {
namespace db_close_test {

using kivtest::kReferenceCatalog;
using Rows = std::vector<uint32_t>;

constexpr KIV_TABLE_ID kOwner = 0x10001;

// An exclusive handle on rows 10, 20, 30 (MarksTest), closed by the test
// through the core.
class DbClose : public kivtest::MarksTest {
  protected:
    // The core's close of db_; the handle is then freed and what the server
    // holds can be read with stored() or values() after open(names_).
    KIV_RETCODE closeHere(KIV_BOOL_T destroy, KIV_BOOL_T canAbort) {
        EXPECT_TRUE(forget(db_));
        return dbClose(db_, destroy, canAbort);
    }
    void freeHere() {
        EXPECT_EQ(sOKAY, dbFree(db_));
        db_ = nullptr;
    }
    // What a closed handle still holds, and what it no longer holds.
    static void expectClosed(KIV_DB db) {
        EXPECT_FALSE(db->open);
        EXPECT_EQ(0, db->no_of_unions);
        EXPECT_EQ(nullptr, db->db_inst);
        EXPECT_EQ(nullptr, db->sch);
        EXPECT_EQ(nullptr, db->trmark);
        EXPECT_EQ(nullptr, db->btJoinInfo);
        EXPECT_EQ(nullptr, db->bumLockInfo);
        EXPECT_EQ(nullptr, db->lzma);
        EXPECT_EQ(nullptr, db->head.db.bufferPool);
        EXPECT_EQ(0u, b_llGetNodeCount(db->hTFS->connList)) << "the login is given back";
        // Kept for a later open.
        EXPECT_EQ(KIV_DB_MAGIC, db->magic);
        EXPECT_NE(nullptr, db->excl_mark);
        EXPECT_NE(nullptr, db->head.hErr);
        EXPECT_NE(nullptr, db->btKeyInfo);
    }
};

TEST_F(DbClose, AnUpdateIsRolledBackWhenTheCloseMayAbort) {
    for (bool precommitted : {false, true}) {
        SCOPED_TRACE(precommitted ? "precommitted" : "in the cache only");
        ASSERT_NE(nullptr, startUpdate());
        set(1, 99);
        set(4, 40);
        if (precommitted) {
            ASSERT_EQ(sOKAY, dbTransPrecommit(db_, err()));
        }
        EXPECT_EQ(sTRABORTED, closeHere(KIV_FALSE, KIV_TRUE));
        EXPECT_EQ(sTRABORTED, kivErrorStat(db_->head.hErr)) << "the status is recorded on the handle";
        expectClosed(db_);
        freeHere();
        open(names_);
        EXPECT_EQ((Rows{10, 20, 30, 0}), values()) << "nothing of the update reached the server";
    }
}

TEST_F(DbClose, AnUpdateKeepsTheHandleOpenWhenTheCloseMayNotAbort) {
    KIV_TRANS t = startUpdate();
    set(1, 99);
    const std::string before = chain();
    EXPECT_EQ(eTRACTIVE, dbClose(db_, KIV_FALSE, KIV_FALSE));
    EXPECT_TRUE(db_->open);
    EXPECT_EQ(before, chain());
    EXPECT_EQ(99u, value(1)) << "the update goes on";
    set(2, 77);
    ASSERT_EQ(sOKAY, transCommit(t));
    EXPECT_EQ((Rows{99, 77, 30, 0}), stored());
}

int gTermCalls = 0;
void countTerm(KIV_DB) { ++gTermCalls; }

// Without a transaction an exclusive handle commits what its cache holds;
// the SQL engine's hook runs first, and a catalog text the handle owns goes.
TEST_F(DbClose, AnExclusiveCloseCommitsTheCache) {
    set(2, 77);
    db_->trigTermFcn = countTerm;
    db_->head.catalog = kiv::tagStrdup(db_->head.mtag, kReferenceCatalog);
    db_->head.catalogAllocated = KIV_TRUE;
    gTermCalls = 0;
    EXPECT_EQ(sOKAY, closeHere(KIV_FALSE, KIV_TRUE));
    EXPECT_EQ(1, gTermCalls);
    EXPECT_EQ(nullptr, db_->head.catalog);
    EXPECT_FALSE(db_->head.catalogAllocated);
    expectClosed(db_);
    freeHere();
    open(names_);
    EXPECT_EQ((Rows{10, 77, 30, 0}), values());
}

// A clean cache has nothing to commit: the close asks the server for no
// commit (a sync on a durable database), only for the member's close.
TEST_F(DbClose, ACleanExclusiveCloseCommitsNothing) {
    kivtest::ForwardingFcns fwd(tfs());
    EXPECT_EQ(sOKAY, closeHere(KIV_FALSE, KIV_TRUE));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbWriteItems)));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbOperation)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbClose)));
    freeHere();
}

// Once the server cannot be reached the rollback fails, yet the close frees
// the members, caches and login locally and reports the lost connection.
TEST_F(DbClose, ALostConnectionStillClosesLocally) {
    closeHandle();
    for (bool precommitted : {false, true}) {
        SCOPED_TRACE(precommitted ? "precommitted" : "in the cache only");
        // The server keeps what it was never told to give back (the login,
        // the exclusive open), so each case has a database of its own.
        open({precommitted ? "lost_precommitted" : "lost"});
        ASSERT_NE(nullptr, startUpdate());
        set(1, 99);
        if (precommitted) {
            ASSERT_EQ(sOKAY, dbTransPrecommit(db_, err()));
        }
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failEveryCall(eTX_NETWRITE);
        EXPECT_EQ(eTX_NETWRITE, closeHere(KIV_FALSE, KIV_TRUE));
        expectClosed(db_);
        EXPECT_EQ(precommitted ? 1u : 0u, fwd.calls(KIV_TFS_SLOT(dbOperation))) << "the server's abort was tried";
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbClose)));
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(logout)));
        freeHere();
    }
}

TEST_F(DbClose, TheMembersOfAUnionShareOneLoginFreedOnce) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"u1", "u2"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    RT_CONN_INFO *login = db->db_inst[0].tfs_conn;
    ASSERT_EQ(login, db->db_inst[1].tfs_conn);
    EXPECT_EQ(2u, login->count);
    EXPECT_EQ(2u, b_llGetNodeCount(tfs()->connList)) << "this handle's and the rows handle's";
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_TRUE(forget(db));
    EXPECT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_TRUE));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbClose)));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(logout)));
    EXPECT_EQ(1u, b_llGetNodeCount(tfs()->connList));
    EXPECT_NE(login, b_llGetHead(tfs()->connList)) << "the rows handle's login stays";
    EXPECT_EQ(sOKAY, dbFree(db));
}

// ---- shared handles ----------------------------------------------------------

class DbCloseShared : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        openMode_ = KIV_OPEN_SHARED;
    }
    KIV_DB open(const char *name) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db));
        if (db != nullptr) {
            const DB_INSTANCE &m = db->db_inst[0];
            EXPECT_EQ(sOKAY, tx_dbSetOptions(m.tfs_conn->userID, m.dbID, "timeout=1"));
        }
        return db;
    }
    bool exists(const char *name) const { return std::filesystem::exists(tmp_.path() + "/" + name + ".kiv"); }
};

// The locks of a transaction left running, and a snapshot of the whole
// database, are given up by the close (which says so), so that another
// handle can write at once.
TEST_F(DbCloseShared, WorkLeftOnTheServerIsGivenUp) {
    struct Case {
        const char *name;
        KIV_RETCODE (*leave)(KIV_DB db);
    };
    const Case cases[] = {
        {"a running read", [](KIV_DB db) { return dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr); }},
        {"a running snapshot of the database",
         [](KIV_DB db) { return dbStartSnapshot(db, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr); }},
        {"a running update", [](KIV_DB db) { return dbStartUpdate(db, &kOwner, 1, KIV_LOCK_NONE, 0, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_DB a = open("shared");
        KIV_DB b = open("shared");
        ASSERT_EQ(sOKAY, c.leave(a));
        ASSERT_TRUE(forget(a));
        EXPECT_EQ(sTRABORTED, dbClose(a, KIV_FALSE, KIV_TRUE));
        EXPECT_EQ(sOKAY, dbFree(a));
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, dbStartUpdate(b, &kOwner, 1, KIV_LOCK_NONE, 0, &t)) << "nothing of a is left to wait for";
        if (t != nullptr) {
            EXPECT_EQ(sOKAY, transEnd(t));
        }
        EXPECT_EQ(sOKAY, closeDb(b));
    }
}

// A drop while another login has the database open fails, and the member
// is closed all the same; the last user's drop removes the database.
TEST_F(DbCloseShared, ADropWhileOthersHaveItOpenClosesTheMember) {
    KIV_DB a = open("gone");
    KIV_DB b = open("gone");
    ASSERT_TRUE(forget(a));
    EXPECT_EQ(eTFS_DBOPEN, dbClose(a, KIV_TRUE, KIV_TRUE));
    EXPECT_FALSE(a->open);
    EXPECT_EQ(1u, b_llGetNodeCount(tfs()->connList)) << "a's login is given back";
    EXPECT_EQ(sOKAY, dbFree(a));
    EXPECT_TRUE(exists("gone"));
    const DB_INSTANCE &m = b->db_inst[0];
    KIV_PRIVATE_STORAGE_MEDIA media{};
    EXPECT_EQ(sOKAY, tx_dbGetStorageMedia(m.tfs_conn->userID, m.dbID, &media)) << "b still works";
    ASSERT_TRUE(forget(b));
    EXPECT_EQ(sOKAY, dbClose(b, KIV_TRUE, KIV_TRUE));
    EXPECT_EQ(sOKAY, dbFree(b));
    EXPECT_FALSE(exists("gone"));
}

} // namespace db_close_test
} // namespace
