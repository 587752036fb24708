// snapshot_test.cpp - snapshots of tables: every member's server starts one
// and its id is the version the member's reads ask for, so another handle's
// commits stay unseen until it ends; stale drawers are dropped at the start
// as at a lock; a member that cannot start one gets the earlier members'
// ended again; tables the handle locks or does not know are refused.
#include <gtest/gtest.h>

#include "table_lock_fixture.h"
#include "tfs_forward.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;

class Snapshots : public kivtest::TableLockTest {
  public:
    // A root snapshot mark of the tables and the catalog, started on the
    // server.
    KIV_RETCODE snapshot(KIV_DB db, std::vector<KIV_TABLE_ID> tables) {
        KIV_TRANS s = mark(db, KIV_TRANS_ROOT_SNAPSHOT);
        KIV_RETCODE rc = transProcessSnapshots(s, static_cast<uint32_t>(tables.size()), tables.data());
        if (rc == sOKAY || rc == sSCHEMACHANGE)
            rc = dbSnapshotTables(db, s->numSnapshotTables, s->snapshotTables, nullptr);
        if (rc != sOKAY && rc != sSCHEMACHANGE) unlinkNewest(db);
        return rc;
    }
    KIV_RETCODE endSnapshot(KIV_DB db) {
        KIV_TRANS s = db->trmark;
        KIV_TRY(dbSnapshotEnd(db));
        KIV_TRY(dbFreeTableSnapshots(db, s->numSnapshotTables, s->snapshotTables));
        unlinkNewest(db);
        return sOKAY;
    }
};

TEST_F(Snapshots, ReadsSeeTheVersionOfTheStartWhileAnotherHandleCommits) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    store(b, 5, 1, 1);
    ASSERT_EQ(sOKAY, snapshot(a_, {kOwner}));
    EXPECT_EQ((std::vector<KIV_TABLE_ID>{kOwner, kSys}),
              std::vector<KIV_TABLE_ID>(a_->trmark->snapshotTables,
                                        a_->trmark->snapshotTables + a_->trmark->numSnapshotTables));
    const TXID txid = a_->db_inst[0].snapshot_txid;
    ASSERT_NE(0u, txid);
    EXPECT_EQ("", server(a_)) << "a snapshot takes no lock";

    ASSERT_EQ(sOKAY, startUpdate(b, {kOwner}));
    store(b, 5, 1, 2);
    store(b, 5, 2, 9); // a slot the snapshot has not got
    ASSERT_EQ(sOKAY, endMark(b));
    EXPECT_EQ(1u, value(a_, 5, 1));
    EXPECT_EQ(0u, value(a_, 5, 2));

    ASSERT_EQ(sOKAY, endSnapshot(a_));
    EXPECT_EQ(0u, a_->db_inst[0].snapshot_txid);
    EXPECT_EQ(KIV_FALSE, a_->rot);
    // The next lock finds the drawer changed and the latest version is read.
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner}));
    EXPECT_EQ(2u, value(a_, 5, 1));
    EXPECT_EQ(9u, value(a_, 5, 2));
    ASSERT_EQ(sOKAY, endMark(a_));
}

TEST_F(Snapshots, StaleDrawersAreDroppedAndAChangedCatalogReported) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    store(b, 5, 1, 1);
    store(b, SCH_SYSFILES_TABLE_DRAWER, 1, 1);
    ASSERT_EQ(sOKAY, snapshot(a_, {kOwner})) << "a first sight of the catalog";
    EXPECT_EQ(1u, value(a_, 5));
    EXPECT_EQ(1u, value(a_, SCH_SYSFILES_TABLE_DRAWER));
    ASSERT_EQ(sOKAY, endSnapshot(a_));

    store(b, 5, 1, 2);
    store(b, SCH_SYSFILES_TABLE_DRAWER, 1, 2);
    kivtest::ForwardingFcns fwd(tfs());
    EXPECT_EQ(sSCHEMACHANGE, snapshot(a_, {kOwner}));
    EXPECT_EQ("dbSendSnapshotPackets", kivtest::errorInfo(a_->head.hErr));
    EXPECT_NE(0u, a_->db_inst[0].snapshot_txid) << "the snapshot stands";
    EXPECT_EQ(2u, value(a_, 5));
    EXPECT_EQ(2u, value(a_, SCH_SYSFILES_TABLE_DRAWER));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbReadItems))) << "both drawers read again";
    ASSERT_EQ(sOKAY, endSnapshot(a_));
}

TEST_F(Snapshots, AMemberThatCannotStartOneEndsTheEarlierOnes) {
    KIV_DB u = open({"one", "two"});
    ASSERT_NE(nullptr, u);
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbSnapshotStart), 2, eUNAVAIL);
        EXPECT_EQ(eUNAVAIL, snapshot(u, {kOwner, kMember}));
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbSnapshotEnd)));
    }
    EXPECT_EQ(0u, u->db_inst[0].snapshot_txid);
    EXPECT_EQ(0u, u->db_inst[1].snapshot_txid);
    EXPECT_EQ(nullptr, u->trmark);
    ASSERT_EQ(sOKAY, snapshot(u, {kOwner, kMember}));
    EXPECT_NE(0u, u->db_inst[0].snapshot_txid);
    EXPECT_NE(0u, u->db_inst[1].snapshot_txid);
    ASSERT_EQ(sOKAY, endSnapshot(u));
}

TEST_F(Snapshots, LockedOrUnknownTablesAreRefused) {
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner}));
    KIV_TRANS s = mark(a_, KIV_TRANS_NESTED_SNAPSHOT);
    const KIV_TABLE_ID owner[] = {kOwner}, unknown[] = {0x10009};
    EXPECT_EQ(eINVLOCKTYPE, transProcessSnapshots(s, 1, owner));
    EXPECT_EQ(eINVTABID, transProcessSnapshots(s, 1, unknown));
    kivtest::ForwardingFcns fwd(tfs());
    // The packet's own checks, for callers that did not collect.
    EXPECT_EQ(eSYS_ERROR, dbSnapshotTables(a_, 1, owner, nullptr));
    EXPECT_EQ(eINVTABID, dbSnapshotTables(a_, 1, unknown, nullptr));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbSnapshotStart)));
    EXPECT_EQ(0u, a_->db_inst[0].snapshot_txid);
    unlinkNewest(a_);
    ASSERT_EQ(sOKAY, endMark(a_));
}

} // namespace
