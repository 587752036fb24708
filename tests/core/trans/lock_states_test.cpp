// lock_states_test.cpp - the life of a table's lock record through the
// starts and ends of transactions, checked after every step in the handle
// (record, public status) and on the server (its lock table); the packets
// a lock request sends; and the requests a handle refuses, which change
// nothing anywhere.
#include <gtest/gtest.h>

#include <functional>

#include "table_lock_fixture.h"
#include "tfs_forward.h"

namespace {
namespace lock_states_test {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;
using kivtest::TableLockTest;

class LockStates : public TableLockTest {};

struct Step {
    const char *what;
    std::function<KIV_RETCODE(LockStates &)> run;
    int owner, member, sys;          // records' statuses afterwards
    KIV_LOCK_STATUS pub;             // dbGetLockStatus of the table the case follows
    const char *server;              // the server's lock table afterwards
    uint64_t lockCalls = UINT64_MAX; // tx_lockTables calls of the step, when checked
};

struct Case {
    const char *name;
    KIV_TABLE_ID follow;
    std::vector<Step> steps;
};

KIV_RETCODE readOf(LockStates &t, std::vector<KIV_TABLE_ID> v) { return t.startRead(t.a_, std::move(v)); }
KIV_RETCODE updateOf(LockStates &t, std::vector<KIV_TABLE_ID> w, std::vector<KIV_TABLE_ID> r = {}) {
    return t.startUpdate(t.a_, std::move(w), std::move(r));
}
KIV_RETCODE endOf(LockStates &t) { return t.endMark(t.a_); }

const Case kCases[] = {
    {"a read kept through an update on top of it",
     kOwner,
     {{"read start", [](auto &t) { return readOf(t, {kOwner}); }, 257, 0, 257, KIV_LOCK_READ, "0:ar 1:ar", 1},
      // Only the upgrade goes out: the catalog is held already.
      {"update start", [](auto &t) { return updateOf(t, {kOwner}); }, 833, 0, 257, KIV_LOCK_WRITE, "0:ar 1:aw", 1},
      // The update ends, the read stays: its write is traded for a read.
      {"update end", endOf, 257, 0, 257, KIV_LOCK_READ, "0:ar 1:ar", 1},
      {"read end", endOf, 0, 0, 0, KIV_LOCK_FREE, "", 0}}},
    {"an upgrade released by a nested end stays until the root ends",
     kOwner,
     {{"update start", [](auto &t) { return updateOf(t, {}, {kOwner}); }, 257, 0, 257, KIV_LOCK_READ, "0:ar 1:ar"},
      {"nested update", [](auto &t) { return updateOf(t, {kOwner}); }, 833, 0, 257, KIV_LOCK_WRITE, "0:ar 1:aw", 1},
      {"nested end", endOf, 353, 0, 257, KIV_LOCK_READ, "0:ar 1:aw", 0},
      {"root end", endOf, 0, 0, 0, KIV_LOCK_FREE, ""}}},
    {"a write on a free table, released at the root's end",
     kMember,
     {{"update start", [](auto &t) { return updateOf(t, {}); }, 0, 0, 257, KIV_LOCK_FREE, "0:ar"},
      {"nested write", [](auto &t) { return updateOf(t, {kMember}); }, 0, 770, 257, KIV_LOCK_WRITE, "0:ar 2:aw"},
      {"nested end", endOf, 0, 34, 257, KIV_LOCK_FREE, "0:ar 2:aw", 0},
      // The server's write lock serves a read: nothing is sent.
      {"nested read", [](auto &t) { return readOf(t, {kMember}); }, 0, 386, 257, KIV_LOCK_READ, "0:ar 2:aw", 0},
      {"write inside it", [](auto &t) { return updateOf(t, {kMember}); }, 0, 770, 257, KIV_LOCK_WRITE, "0:ar 2:aw", 0},
      {"its end, read before", endOf, 0, 386, 257, KIV_LOCK_READ, "0:ar 2:aw", 0},
      {"read end", endOf, 0, 34, 257, KIV_LOCK_FREE, "0:ar 2:aw", 0},
      {"root end", endOf, 0, 0, 0, KIV_LOCK_FREE, ""}}},
    {"a nested read inside an update releases nothing",
     kOwner,
     {{"update start", [](auto &t) { return updateOf(t, {}); }, 0, 0, 257, KIV_LOCK_FREE, "0:ar"},
      {"nested read", [](auto &t) { return readOf(t, {kOwner}); }, 257, 0, 257, KIV_LOCK_READ, "0:ar 1:ar"},
      {"nested end", endOf, 33, 0, 257, KIV_LOCK_FREE, "0:ar 1:ar", 0},
      // Read again inside the same update: held still, nothing is sent.
      {"read again", [](auto &t) { return readOf(t, {kOwner}); }, 257, 0, 257, KIV_LOCK_READ, "0:ar 1:ar", 0},
      {"its end", endOf, 33, 0, 257, KIV_LOCK_FREE, "0:ar 1:ar", 0},
      {"root end", endOf, 0, 0, 0, KIV_LOCK_FREE, ""}}},
    {"a nested read inside a read releases at its end",
     kMember,
     {{"read start", [](auto &t) { return readOf(t, {kOwner}); }, 257, 0, 257, KIV_LOCK_FREE, "0:ar 1:ar"},
      {"nested read", [](auto &t) { return readOf(t, {kMember}); }, 257, 257, 257, KIV_LOCK_READ, "0:ar 1:ar 2:ar"},
      {"nested end", endOf, 257, 0, 257, KIV_LOCK_FREE, "0:ar 1:ar"},
      {"root end", endOf, 0, 0, 0, KIV_LOCK_FREE, ""}}},
    {"a write of the catalog covers every table",
     kOwner,
     {{"update of the catalog", [](auto &t) { return updateOf(t, {kSys}); }, 0, 0, 770, KIV_LOCK_CATALOG, "0:aw"},
      {"a table read under it", [](auto &t) { return readOf(t, {kOwner}); }, 257, 0, 770, KIV_LOCK_CATALOG,
       "0:aw 1:ar"},
      {"its end", endOf, 33, 0, 770, KIV_LOCK_CATALOG, "0:aw 1:ar"},
      {"root end", endOf, 0, 0, 0, KIV_LOCK_FREE, ""}}},
    {"a snapshot locks nothing",
     kOwner,
     {{"snapshot",
       [](auto &t) {
           KIV_TRANS s = t.mark(t.a_, KIV_TRANS_ROOT_SNAPSHOT);
           const KIV_TABLE_ID list[] = {kOwner};
           KIV_TRY(transProcessSnapshots(s, 1, list));
           KIV_TRY(dbSnapshotTables(t.a_, s->numSnapshotTables, s->snapshotTables, nullptr));
           // What the snapshot start does with the tables it snapshotted.
           for (uint32_t i = 0; i < s->numSnapshotTables; ++i) {
               KIV_TABLE_LOCK_INFO rec = nullptr;
               KIV_TRY(dbGetTableLockInfo(t.a_, s->snapshotTables[i], &rec));
               rec->lockStatus = KIV_LOCK_STATUS_SNAPSHOT;
           }
           return t.a_->db_inst[0].snapshot_txid != 0 ? sOKAY : eSYS_ERROR;
       },
       260, 0, 260, KIV_LOCK_SNAPSHOT, "", 0},
      {"snapshot end",
       [](auto &t) {
           KIV_TRANS s = t.a_->trmark;
           KIV_TRY(dbSnapshotEnd(t.a_));
           KIV_TRY(dbFreeTableSnapshots(t.a_, s->numSnapshotTables, s->snapshotTables));
           t.unlinkNewest(t.a_);
           return t.a_->db_inst[0].snapshot_txid == 0 ? sOKAY : eSYS_ERROR;
       },
       0, 0, 0, KIV_LOCK_FREE, "", 0}}},
};

TEST_F(LockStates, RecordsAndServerFollowEachStep) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.what);
            kivtest::ForwardingFcns fwd(tfs());
            ASSERT_EQ(sOKAY, s.run(*this));
            EXPECT_EQ(s.owner, status(a_, kOwner));
            EXPECT_EQ(s.member, status(a_, kMember));
            EXPECT_EQ(s.sys, status(a_, kSys));
            EXPECT_EQ(s.pub, publicStatus(a_, c.follow));
            EXPECT_EQ(s.server, server(a_));
            if (s.lockCalls != UINT64_MAX) {
                EXPECT_EQ(s.lockCalls, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
            }
        }
        ASSERT_EQ(nullptr, a_->trmark);
    }
}

// The public status of each private one.
TEST_F(LockStates, PublicStatusOfEachRecordStatus) {
    KIV_TABLE_LOCK_INFO rec = nullptr;
    ASSERT_EQ(sOKAY, dbGetTableLockInfo(a_, kOwner, &rec));
    const struct {
        KIV_PRIVATE_LOCK_STATUS in;
        KIV_LOCK_STATUS out;
    } map[] = {{KIV_LOCK_STATUS_FREE, KIV_LOCK_FREE},
               {KIV_LOCK_STATUS_READ, KIV_LOCK_READ},
               {KIV_LOCK_STATUS_WRITE, KIV_LOCK_WRITE},
               {KIV_LOCK_STATUS_SNAPSHOT, KIV_LOCK_SNAPSHOT},
               {KIV_LOCK_STATUS_EXCLUSIVE, KIV_LOCK_EXCLUSIVE},
               {KIV_LOCK_STATUS_READ_RELEASED, KIV_LOCK_FREE},
               {KIV_LOCK_STATUS_READ_UPGRADED, KIV_LOCK_WRITE},
               {KIV_LOCK_STATUS_READ_UPGRADED_RELEASED, KIV_LOCK_READ},
               {KIV_LOCK_STATUS_WRITE_RELEASED, KIV_LOCK_FREE},
               {KIV_LOCK_STATUS_WRITE_DOWNGRADE, KIV_LOCK_READ},
               {KIV_LOCK_STATUS_SNAPSHOT_RELEASED, KIV_LOCK_FREE}};
    for (const auto &m : map) {
        SCOPED_TRACE(m.in);
        rec->lockStatus = m.in;
        EXPECT_EQ(m.out, publicStatus(a_, kOwner));
    }
    rec->lockStatus = KIV_LOCK_STATUS_READ;
    a_->rot = KIV_TRUE;
    EXPECT_EQ(KIV_LOCK_SNAPSHOT, publicStatus(a_, kOwner)) << "a whole-database snapshot";
    a_->rot = KIV_FALSE;
    a_->mode = KIV_OPEN_EXCLUSIVE;
    EXPECT_EQ(KIV_LOCK_EXCLUSIVE, publicStatus(a_, kMember));
    a_->mode = KIV_OPEN_SHARED;
    rec->lockStatus = KIV_LOCK_STATUS_FREE;
}

// A new table goes out with one stamp entry per drawer in the table's
// order (row, keys with a drawer, references, large objects); an upgrade
// names the table alone.
TEST_F(LockStates, PacketsNameEachTableWithItsDrawers) {
    ASSERT_EQ(sOKAY, startRead(a_, {kMember, kOwner}));
    const KIV_LOCK_REQ_PKT &p = a_->lockReqPkt;
    ASSERT_EQ(3u, p.numLocks);
    EXPECT_EQ(kMember, p.locks[0].tableId);
    EXPECT_EQ(kOwner, p.locks[1].tableId);
    EXPECT_EQ(kSys, p.locks[2].tableId);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(KIV_LOCK_TYPE_READ, p.locks[i].type);
    std::vector<KIV_DRAWER> drawers;
    for (uint32_t i = 0; i < p.numTimestamps; ++i) drawers.push_back(p.timestamps[i].drawer);
    EXPECT_EQ((std::vector<KIV_DRAWER>{8, 9, 10, 5, 6, 7, 2, 3, 4}), drawers);
    for (uint32_t i = 0; i < p.numTimestamps; ++i) EXPECT_EQ(1u, p.timestamps[i].timestamp) << "never committed";
    ASSERT_EQ(sOKAY, startUpdate(a_, {kOwner}));
    ASSERT_EQ(1u, p.numLocks);
    EXPECT_EQ(kOwner, p.locks[0].tableId);
    EXPECT_EQ(KIV_LOCK_TYPE_WRITE, p.locks[0].type);
    EXPECT_EQ(0u, p.numTimestamps);
    ASSERT_EQ(sOKAY, endMark(a_));
    ASSERT_EQ(sOKAY, endMark(a_));
    EXPECT_EQ("", server(a_));
}

// A write of the catalog that times out (every other handle's start
// read-locks it) leaves no catalog lock behind: later reads still lock.
TEST_F(LockStates, ACatalogWriteThatTimesOutLeavesNoCatalogLock) {
    KIV_DB b = open({"locks"});
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(sOKAY, startRead(b, {}));
    EXPECT_EQ(eUNAVAIL, startUpdate(a_, {kSys}));
    EXPECT_EQ(KIV_FALSE, a_->catalogWriteLocked);
    EXPECT_EQ(KIV_LOCK_FREE, publicStatus(a_, kOwner));
    EXPECT_EQ("0:br", server(a_));
    ASSERT_EQ(sOKAY, endMark(b));
    ASSERT_EQ(sOKAY, startUpdate(a_, {kSys}));
    EXPECT_EQ(KIV_TRUE, a_->catalogWriteLocked);
    ASSERT_EQ(sOKAY, endMark(a_));
    EXPECT_EQ(KIV_FALSE, a_->catalogWriteLocked);
}

// Requests the handle refuses: the code, and nothing changed in any record
// or on the server; a refusal among several requests leaves the ones
// before it unchanged too.
TEST_F(LockStates, RefusedRequestsChangeNothing) {
    KIV_DB other = open({"locks"});
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(sOKAY, startRead(a_, {kMember}));
    const struct {
        const char *name;
        std::function<void(KIV_DB)> before, after; // state around the request
        KIV_TABLE_ID table;
        KIV_LOCK_TYPE type;
        KIV_RETCODE rc;
        bool otherHandle = false;
    } cases[] = {
        {"write on a read-only handle", [](KIV_DB db) { db->db_read_only = DB_READ_ONLY; },
         [](KIV_DB db) { db->db_read_only = DB_READ_WRITE; }, kOwner, KIV_LOCK_TYPE_WRITE, eREADONLY},
        {"write outside a transaction", [](KIV_DB db) { db->trmark = nullptr; }, nullptr, kOwner, KIV_LOCK_TYPE_WRITE,
         eNOSTARTUPDATE},
        {"write in a whole-database snapshot", [](KIV_DB db) { db->rot = KIV_TRUE; },
         [](KIV_DB db) { db->rot = KIV_FALSE; }, kOwner, KIV_LOCK_TYPE_WRITE, eSNAPSHOTACTIVE},
        {"keep outside a transaction", [](KIV_DB db) { db->trmark = nullptr; }, nullptr, kMember, KIV_LOCK_TYPE_KEEP,
         eNOSTARTUPDATE},
        {"keep of an unlocked table", nullptr, nullptr, kOwner, KIV_LOCK_TYPE_KEEP, eNOTLOCKED},
        {"a type nobody asks for", nullptr, nullptr, kOwner, static_cast<KIV_LOCK_TYPE>('x'), eINVLOCKTYPE},
        {"another handle's record", nullptr, nullptr, kOwner, KIV_LOCK_TYPE_READ, eINVDBID, true},
    };
    KIV_TRANS root = a_->trmark;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TABLE_LOCK_INFO good = nullptr, bad = nullptr;
        ASSERT_EQ(sOKAY, dbGetTableLockInfo(a_, c.table == kMember ? kOwner : kMember, &good));
        ASSERT_EQ(sOKAY, dbGetTableLockInfo(c.otherHandle ? other : a_, c.table, &bad));
        if (c.before) c.before(a_);
        const std::string before = records(a_), held = server(a_);
        // A good request first: it must not be applied either.
        const KIV_LOCK_REQUEST reqs[] = {{good, a_, KIV_LOCK_TYPE_READ_KEEP},
                                         {bad, c.otherHandle ? other : a_, c.type}};
        kivtest::ForwardingFcns fwd(tfs());
        EXPECT_EQ(c.rc, dbLockTables(a_, 2, reqs, nullptr));
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
        EXPECT_EQ(before, records(a_));
        EXPECT_EQ(held, server(a_));
        EXPECT_EQ(c.rc, kivErrorStat(a_->head.hErr));
        EXPECT_EQ(c.otherHandle ? "dbValidateLockPacket" : "dbProcessLock", kivtest::errorInfo(a_->head.hErr));
        if (c.after) c.after(a_);
        a_->trmark = root;
    }
    // A snapshot of a table the handle holds locked.
    KIV_TRANS s = mark(a_, KIV_TRANS_NESTED_SNAPSHOT);
    EXPECT_EQ(eINVLOCKTYPE, transProcessSnapshot(s, kMember));
    EXPECT_EQ(0u, s->numSnapshotTables);
    unlinkNewest(a_);
    // Ids the schema lacks, or with bits beyond a table id's.
    for (KIV_TABLE_ID bad : {0x10003u, 0x30001u, 0x8001u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(eINVTABID, ntable_check(bad, nullptr, a_));
        EXPECT_EQ(eINVTABID, startRead(a_, {bad}));
        EXPECT_EQ(root, a_->trmark);
    }
    ASSERT_EQ(sOKAY, endMark(a_));
    EXPECT_EQ("", server(a_));
}

} // namespace lock_states_test
} // namespace
