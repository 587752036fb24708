// trans_stamps_test.cpp - drawer change stamps seen through the real starts
// of shared handles used from threads of their own: a read start drops
// from the cache exactly the drawers another handle committed to since the
// handle last held them, while a snapshot started before that commit keeps
// reading the versions of its start; a catalog seen for the first time is
// no schema change, a later commit to it is one.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "tfs_forward.h"
#include "trans_shared_fixture.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;
using Values = std::vector<uint32_t>;

class SharedStamps : public kivtest::SharedTransTest {};

constexpr KIV_DRAWER kOwnerRows = 5, kMemberRows = 8;

// Three handles, each used by one thread only; the threads hand over with
// promises. A caches both tables, C snapshots owner, B commits a change to
// owner; then A's next read start finds owner's drawer changed and member's
// not, and C still reads owner as of its snapshot. Last the three run at
// once.
TEST_F(SharedStamps, AReadStartDropsOnlyTheDrawersAnotherHandleChanged) {
    KIV_DB b = openRows({"locks"});
    KIV_DB c = openRows({"locks"});
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, c);
    // The seeding was the database's first commit, whose stamp (1) proves
    // nothing: member's drawer gets a later one.
    ASSERT_EQ(sOKAY, update(b, {kMember}));
    ASSERT_EQ(sOKAY, kivtest::rows::write(b, "member", 2, 21));
    ASSERT_EQ(sOKAY, end(b));
    kivtest::ForwardingFcns fwd(tfs());
    std::promise<void> aCached, cStarted, bCommitted, aChecked;
    // Then the three run at once: A reads member, B commits to owner, C
    // reads owner in snapshots; none waits for a lock.
    std::latch together(3);
    constexpr int kRounds = 20;

    std::thread ta([&] {
        EXPECT_EQ(sOKAY, read(a_, {kOwner, kMember}));
        EXPECT_EQ((Values{10, 20, 30, 0}), kivtest::rows::values(a_, "owner"));
        EXPECT_EQ((Values{10, 21, 30, 0}), kivtest::rows::values(a_, "member"));
        EXPECT_EQ(sOKAY, end(a_));
        aCached.set_value();

        bCommitted.get_future().wait();
        const uint64_t ownerReads = fwd.readsOf(kOwnerRows), memberReads = fwd.readsOf(kMemberRows);
        EXPECT_EQ(sOKAY, read(a_, {kOwner, kMember}));
        EXPECT_EQ(ownerReads, fwd.readsOf(kOwnerRows)) << "the lock itself reads nothing";
        EXPECT_EQ((Values{11, 20, 30, 0}), kivtest::rows::values(a_, "owner"));
        EXPECT_EQ((Values{10, 21, 30, 0}), kivtest::rows::values(a_, "member"));
        EXPECT_LT(ownerReads, fwd.readsOf(kOwnerRows)) << "owner's rows read again";
        EXPECT_EQ(memberReads, fwd.readsOf(kMemberRows)) << "member's rows from the cache";
        EXPECT_EQ(sOKAY, end(a_));
        aChecked.set_value();

        together.arrive_and_wait();
        const uint64_t before = fwd.readsOf(kMemberRows);
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(sOKAY, read(a_, {kMember}));
            EXPECT_EQ((Values{10, 21, 30, 0}), kivtest::rows::values(a_, "member"));
            EXPECT_EQ(sOKAY, end(a_));
        }
        EXPECT_EQ(before, fwd.readsOf(kMemberRows)) << "commits to owner leave member's drawer cached";
    });
    std::thread tb([&] {
        aCached.get_future().wait();
        cStarted.get_future().wait();
        EXPECT_EQ(sOKAY, update(b, {kOwner}));
        EXPECT_EQ(sOKAY, kivtest::rows::write(b, "owner", 1, 11));
        EXPECT_EQ(sOKAY, end(b));
        bCommitted.set_value();

        together.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(sOKAY, update(b, {kOwner}));
            EXPECT_EQ(sOKAY, kivtest::rows::write(b, "owner", 2, static_cast<uint32_t>(100 + i)));
            EXPECT_EQ(sOKAY, end(b));
        }
    });
    std::thread tc([&] {
        EXPECT_EQ(sOKAY, snapshot(c, {kOwner}));
        EXPECT_NE(0u, c->db_inst[0].snapshot_txid);
        // Nobody committed since C's seeding cached some of owner's rows, so
        // the start kept them; they are dropped here so that the reads below
        // go to the server, which answers as of the snapshot.
        EXPECT_EQ(sOKAY, dio_clear_drawer(&c->db_inst[0], kOwnerRows));
        cStarted.set_value();

        aChecked.get_future().wait();
        const uint64_t reads = fwd.readsOf(kOwnerRows);
        EXPECT_EQ((Values{10, 20, 30, 0}), kivtest::rows::values(c, "owner"));
        EXPECT_LT(reads, fwd.readsOf(kOwnerRows)) << "as of the snapshot, from the server";
        EXPECT_EQ(sOKAY, end(c));
        // Its next read start sees the commit.
        EXPECT_EQ(sOKAY, read(c, {kOwner}));
        EXPECT_EQ((Values{11, 20, 30, 0}), kivtest::rows::values(c, "owner"));
        EXPECT_EQ(sOKAY, end(c));

        // Each snapshot sees B's commits up to its start, in order.
        together.arrive_and_wait();
        uint32_t seen = 20;
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(sOKAY, snapshot(c, {kOwner}));
            const Values v = kivtest::rows::values(c, "owner");
            EXPECT_EQ(11u, v[0]);
            EXPECT_TRUE(v[1] == 20 || (v[1] >= 100 && v[1] < 100 + kRounds)) << v[1];
            EXPECT_GE(v[1], seen);
            seen = v[1];
            EXPECT_EQ(sOKAY, end(c));
        }
    });
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ("", server(a_));
    ASSERT_EQ(sOKAY, read(a_, {kOwner}));
    EXPECT_EQ((Values{11, 100 + kRounds - 1, 30, 0}), kivtest::rows::values(a_, "owner"));
    ASSERT_EQ(sOKAY, end(a_));
}

// The first lock of the catalog's drawers (never cached: stamp 0) is no
// schema change even when the catalog was committed to before; a later
// commit to the system-files table's drawer by another handle is one, at
// the next start: without keep the start leaves no mark and no lock, with
// keep the mark stays and holds its locks.
TEST_F(SharedStamps, OnlyALaterCommitToTheCatalogIsASchemaChange) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    auto commitCatalog = [&](uint64_t value) {
        ASSERT_EQ(sOKAY, dbStartUpdate(b, KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, nullptr));
        ASSERT_EQ(KIV_TRUE, b->catalogWriteLocked);
        // An item of the drawer beside the catalog row, which a later open
        // reads.
        store(b, SCH_SYSFILES_TABLE_DRAWER, 1000, value);
        ASSERT_EQ(sOKAY, end(b));
    };
    ASSERT_NO_FATAL_FAILURE(commitCatalog(7));
    KIV_DB d = open({"locks"}); // its catalog drawers never cached
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(sOKAY, read(d, {kOwner})) << "a first sight";
    ASSERT_EQ(sOKAY, end(d));
    ASSERT_EQ(sOKAY, read(d, {kOwner})) << "unchanged since";
    ASSERT_EQ(sOKAY, end(d));

    ASSERT_NO_FATAL_FAILURE(commitCatalog(8));
    EXPECT_EQ(sSCHEMACHANGE, read(d, {kOwner}));
    EXPECT_EQ("", chain(d));
    EXPECT_EQ("", server(d)) << "the locks it was granted are released";
    EXPECT_EQ(KIV_LOCK_FREE, publicStatus(d, kOwner));
    ASSERT_EQ(sOKAY, read(d, {kOwner})) << "seen now";
    ASSERT_EQ(sOKAY, end(d));

    ASSERT_NO_FATAL_FAILURE(commitCatalog(9));
    KIV_TRANS t = nullptr;
    EXPECT_EQ(sSCHEMACHANGE, dbStartRead(d, std::vector<KIV_TABLE_ID>{kOwner}.data(), 1, KIV_TRUE, &t));
    EXPECT_EQ("66", chain(d));
    EXPECT_EQ(t, d->trmark);
    EXPECT_EQ(KIV_LOCK_READ, publicStatus(d, kOwner));
    EXPECT_NE("", server(d));
    ASSERT_EQ(sOKAY, end(d));
    EXPECT_EQ("", server(d));
}

// A start that met a catalog change gives back the locks it was granted
// and asks for none on the way: asked again, a lock it still holds would
// queue behind a write another handle asked for meanwhile, which waits for
// that very lock, and both would wait until the time-out (eight SQL
// connections making tables of one database at once met it).
TEST_F(SharedStamps, AStartThatMetACatalogChangeAsksForNoLockAgain) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(sOKAY, read(a_, {kOwner})) << "a first sight of the catalog";
    ASSERT_EQ(sOKAY, end(a_));
    ASSERT_EQ(sOKAY, dbStartUpdate(b, KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, nullptr));
    store(b, SCH_SYSFILES_TABLE_DRAWER, 1000, 5);
    ASSERT_EQ(sOKAY, end(b));

    kivtest::ForwardingFcns fwd(tfs());
    EXPECT_EQ(sSCHEMACHANGE, read(a_, {kOwner}));
    // Two requests, each given back once: the start's own and the read of
    // the changed catalog that reloads the schema.
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
    EXPECT_EQ(2u, fwd.calls(KIV_TFS_SLOT(dbFreeTables)));
    EXPECT_EQ("", server(a_));
    ASSERT_EQ(sOKAY, read(a_, {kOwner})) << "seen now";
    ASSERT_EQ(sOKAY, end(a_));
}

} // namespace
