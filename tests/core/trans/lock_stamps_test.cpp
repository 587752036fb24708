// lock_stamps_test.cpp - the drawer change stamps that come back with every
// lock answer: a drawer another handle changed since this handle last held
// it is dropped from the cache at the next lock, an unchanged one keeps its
// items; a catalog drawer seen for the first time is no schema change, one
// changed by another handle later is.
#include <gtest/gtest.h>

#include "tx/handle/tfs_handle.h"
#include "table_lock_fixture.h"
#include "tfs_forward.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;

class LockStamps : public kivtest::TableLockTest {
  public:
    KIV_DRAWER_INFO *drawer(KIV_DB db, KIV_DRAWER d) {
        KIV_DRAWER_INFO *di = nullptr;
        EXPECT_EQ(sOKAY, check_drawer_info(d, &db->db_inst[0], &di));
        return di;
    }
};

TEST_F(LockStamps, ADrawerChangedByAnotherHandleIsDroppedAtTheNextLock) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    store(b, 20, 1, 0);  // a commit first: the ones below have ids above 1
    store(b, 5, 1, 100); // owner's rows
    store(b, 8, 1, 200); // member's rows
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
    EXPECT_EQ(100u, value(a_, 5));
    EXPECT_EQ(200u, value(a_, 8));
    ASSERT_EQ(sOKAY, endMark(a_));
    const uint64_t ownerStamp = drawer(a_, 5)->subcache_ts;
    EXPECT_GT(ownerStamp, 1u) << "committed once";
    EXPECT_EQ(drawer(a_, 5)->lockmanager_ts, ownerStamp);

    // b changes owner's rows under its write lock.
    ASSERT_EQ(sOKAY, startUpdate(b, {kOwner}));
    store(b, 5, 1, 101);
    ASSERT_EQ(sOKAY, endMark(b));

    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbReadItems))) << "the lock itself reads nothing";
        EXPECT_EQ(101u, value(a_, 5)) << "read again: the new version";
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
        EXPECT_EQ(200u, value(a_, 8)) << "from the cache";
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
    }
    KIV_DRAWER_INFO *di = drawer(a_, 5);
    EXPECT_GT(di->subcache_ts, ownerStamp);
    EXPECT_EQ(di->lockmanager_ts, di->subcache_ts);
    EXPECT_NE(0u, di->subcache_ts_time);
    ASSERT_EQ(sOKAY, endMark(a_));

    // Nothing changed since: the next lock keeps every cached item.
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
    EXPECT_EQ(101u, value(a_, 5));
    EXPECT_EQ(200u, value(a_, 8));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
    ASSERT_EQ(sOKAY, endMark(a_));
}

// Once every handle has closed the database, the server opens it again
// without the stamps of earlier commits: a drawer no commit changed since
// answers the last commit's id at that open, so a handle's cached items of
// it outlive its transactions, and a commit after the open still moves the
// drawer's stamp above what any handle cached.
TEST_F(LockStamps, AfterTheServerReopensTheDatabaseUnchangedDrawersKeepTheirItems) {
    {
        KIV_DB b = open({"locks"});
        ASSERT_NE(nullptr, b);
        store(b, 20, 1, 0); // a commit first: the ones below have ids above 1
        store(b, 5, 1, 100);
        store(b, 8, 1, 200);
        ASSERT_EQ(sOKAY, closeDb(b));
    }
    ASSERT_EQ(sOKAY, closeDb(a_));
    a_ = open({"locks"}); // the server's record is made anew
    ASSERT_NE(nullptr, a_);
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
    EXPECT_EQ(100u, value(a_, 5));
    EXPECT_EQ(200u, value(a_, 8));
    ASSERT_EQ(sOKAY, endMark(a_));
    const uint64_t opened = drawer(a_, 5)->subcache_ts;
    EXPECT_GT(opened, 1u) << "the last commit's id at the open";
    EXPECT_EQ(opened, drawer(a_, 8)->subcache_ts);
    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
        EXPECT_EQ(100u, value(a_, 5));
        EXPECT_EQ(200u, value(a_, 8));
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbReadItems))) << "both drawers from the cache";
        ASSERT_EQ(sOKAY, endMark(a_));
    }

    ASSERT_EQ(sOKAY, startUpdate(b, {kOwner}));
    store(b, 5, 1, 101);
    ASSERT_EQ(sOKAY, endMark(b));
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
    EXPECT_EQ(101u, value(a_, 5)) << "changed after the open: read again";
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
    EXPECT_EQ(200u, value(a_, 8));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbReadItems)));
    EXPECT_GT(drawer(a_, 5)->subcache_ts, opened);
    EXPECT_EQ(opened, drawer(a_, 8)->subcache_ts);
    ASSERT_EQ(sOKAY, endMark(a_));
}

// The server answers 1 for a drawer no commit changed and for one the
// database's first commit (id 1) changed: a cached drawer with that stamp is
// read again, or the first commit would stay unseen. Every database's first
// commit is the catalog row its open writes, so the server here numbers
// the owner rows' drawer as if b's commit had been the first.
TEST_F(LockStamps, TheFirstCommitsStampProvesNothing) {
    static TX_LMLOCKTABLES_FCN real = nullptr;
    real = tfs()->fcns.dbLockTables;
    tfs()->fcns.dbLockTables = [](TX_USER u, TX_DB d, uint32_t n, const KIV_LOCK_REQ *locks, uint32_t nts,
                                  KIV_DRAWER_TIMESTAMP *ts) {
        const KIV_RETCODE rc = real(u, d, n, locks, nts, ts);
        for (uint32_t i = 0; i < nts; ++i)
            if (ts[i].drawer == 5 && ts[i].timestamp > 1) --ts[i].timestamp; // without the catalog's commit
        return rc;
    };
    struct Restore {
        KIV_TFS tfs;
        ~Restore() { tfs->fcns.dbLockTables = real; }
    } restore{tfs()};
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner}));
    EXPECT_EQ(0u, value(a_, 5)) << "nothing stored: cached as not found";
    ASSERT_EQ(sOKAY, endMark(a_));
    EXPECT_EQ(1u, drawer(a_, 5)->subcache_ts);
    ASSERT_EQ(sOKAY, startUpdate(b, {kOwner}));
    store(b, 5, 1, 100);
    ASSERT_EQ(sOKAY, endMark(b));
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner}));
    EXPECT_EQ(1u, drawer(a_, 5)->lockmanager_ts) << "the first commit's id";
    EXPECT_EQ(100u, value(a_, 5));
    ASSERT_EQ(sOKAY, endMark(a_));
}

TEST_F(LockStamps, OnlyALaterChangeOfTheCatalogIsASchemaChange) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    // The catalog drawer was written before this handle ever locked it:
    // its first lock finds a stamp the handle has not seen, and that is no
    // change of a catalog it had cached.
    store(b, SCH_SYSFILES_TABLE_DRAWER, 1, 7);
    ASSERT_EQ(sOKAY, startRead(a_, {}));
    EXPECT_EQ(7u, value(a_, SCH_SYSFILES_TABLE_DRAWER));
    ASSERT_EQ(sOKAY, endMark(a_));
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner})) << "unchanged since";
    ASSERT_EQ(sOKAY, endMark(a_));

    ASSERT_EQ(sOKAY, startUpdate(b, {kSys}));
    store(b, SCH_SYSFILES_TABLE_DRAWER, 1, 8);
    ASSERT_EQ(sOKAY, endMark(b));
    EXPECT_EQ(sSCHEMACHANGE, startRead(a_, {kOwner}));
    EXPECT_EQ("dbSendLockPackets", kivtest::errorInfo(a_->head.hErr));
    // The locks are granted all the same (the start reloads the schema and
    // goes on), and the catalog's cached items are gone.
    EXPECT_EQ("0:ar 1:ar", server(a_));
    EXPECT_EQ(KIV_LOCK_STATUS_READ, status(a_, kSys));
    EXPECT_EQ(8u, value(a_, SCH_SYSFILES_TABLE_DRAWER));
    ASSERT_EQ(sOKAY, endMark(a_));
    ASSERT_EQ(sOKAY, startRead(a_, {})) << "seen now";
    ASSERT_EQ(sOKAY, endMark(a_));
}

} // namespace
