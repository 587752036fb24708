// trans_shared_test.cpp - transactions of shared handles through the real
// starts and ends: the lock records, the public lock status and the
// server's lock table after every start and end; the requests the starts
// refuse; how reads, updates and snapshots nest; a rollback after a
// precommit; and a union whose second member cannot grant a read start's
// locks in time.
#include <gtest/gtest.h>

#include <functional>

#include "tfs_forward.h"
#include "trans_shared_fixture.h"

namespace {
namespace trans_shared_test {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;
using Values = std::vector<uint32_t>;

class SharedTrans : public kivtest::SharedTransTest {
  public:
    // "owner member sys" as the records have them, then as dbGetLockStatus
    // reports them: "257 0 257 | 257 0 257".
    std::string locks(KIV_DB db) const {
        std::string s;
        for (KIV_TABLE_ID t : {kOwner, kMember, kSys}) s += std::to_string(status(db, t)) + " ";
        s += "|";
        for (KIV_TABLE_ID t : {kOwner, kMember, kSys}) s += " " + std::to_string(publicStatus(db, t));
        return s;
    }
};

struct Step {
    const char *what;
    std::function<KIV_RETCODE(SharedTrans &)> run;
    const char *locks;  // SharedTrans::locks afterwards
    const char *server; // the server's lock table afterwards
    uint64_t lockCalls; // tx_lockTables calls of the step
    uint64_t freeCalls; // tx_freeTables calls of the step
};

KIV_RETCODE endA(SharedTrans &t) { return t.end(t.a_); }

const struct {
    const char *name;
    std::vector<Step> steps;
} kLockCases[] = {
    {"a read kept through an update started inside it",
     {{"read start", [](auto &t) { return t.read(t.a_, {kOwner}); }, "257 0 257 | 257 0 257", "0:ar 1:ar", 1, 0},
      // An upgrade alone goes out: the catalog is held already.
      {"update start inside it", [](auto &t) { return t.update(t.a_, {kOwner}); }, "833 0 257 | 770 0 257", "0:ar 1:aw",
       1, 0},
      // The update commits; the read kept its lock ('K'): the write lock
      // is traded for a read lock.
      {"update end", endA, "257 0 257 | 257 0 257", "0:ar 1:ar", 1, 0},
      {"read end", endA, "0 0 0 | 0 0 0", "", 0, 1}}},
    {"an upgrade released by a nested end stays until the root ends",
     {{"update start reading owner", [](auto &t) { return t.update(t.a_, {}, {kOwner}); }, "257 0 257 | 257 0 257",
       "0:ar 1:ar", 1, 0},
      {"nested update", [](auto &t) { return t.update(t.a_, {kOwner}); }, "833 0 257 | 770 0 257", "0:ar 1:aw", 1, 0},
      {"nested end", endA, "353 0 257 | 257 0 257", "0:ar 1:aw", 0, 0},
      {"root end", endA, "0 0 0 | 0 0 0", "", 0, 1}}},
    {"a write of a free table by a nested update",
     {{"update start", [](auto &t) { return t.update(t.a_, {}); }, "0 0 257 | 0 0 257", "0:ar", 1, 0},
      {"nested update", [](auto &t) { return t.update(t.a_, {kMember}); }, "0 770 257 | 0 770 257", "0:ar 2:aw", 1, 0},
      {"nested end", endA, "0 34 257 | 0 0 257", "0:ar 2:aw", 0, 0},
      // The server's write lock serves a read and a second write: nothing
      // is sent, and the write's end goes back to the read before it.
      {"nested read", [](auto &t) { return t.read(t.a_, {kMember}); }, "0 386 257 | 0 257 257", "0:ar 2:aw", 0, 0},
      {"write inside the read", [](auto &t) { return t.update(t.a_, {kMember}); }, "0 770 257 | 0 770 257", "0:ar 2:aw",
       0, 0},
      {"its end, read before", endA, "0 386 257 | 0 257 257", "0:ar 2:aw", 0, 0},
      {"read end", endA, "0 34 257 | 0 0 257", "0:ar 2:aw", 0, 0},
      {"root end", endA, "0 0 0 | 0 0 0", "", 0, 1}}},
    {"a read inside an update releases nothing on the server",
     {{"update start", [](auto &t) { return t.update(t.a_, {}); }, "0 0 257 | 0 0 257", "0:ar", 1, 0},
      {"nested read", [](auto &t) { return t.read(t.a_, {kOwner}); }, "257 0 257 | 257 0 257", "0:ar 1:ar", 1, 0},
      {"nested end", endA, "33 0 257 | 0 0 257", "0:ar 1:ar", 0, 0},
      {"root end", endA, "0 0 0 | 0 0 0", "", 0, 1}}},
    {"a snapshot",
     {{"snapshot start", [](auto &t) { return t.snapshot(t.a_, {kOwner}); }, "260 0 260 | 260 0 260", "", 0, 0},
      {"snapshot end", endA, "0 0 0 | 0 0 0", "", 0, 0}}},
    // While the catalog is write-locked every table is reported as
    // KIV_LOCK_CATALOG, and the starts under it ask for nothing more.
    {"a write of the catalog",
     {{"update of the catalog",
       [](auto &t) {
           KIV_TRANS m = nullptr;
           return dbStartUpdate(t.a_, KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, &m);
       },
       "0 0 770 | 784 784 784", "0:aw", 1, 0},
      {"a read under it",
       [](auto &t) {
           return t.read(t.a_, {kOwner, kMember});
       },
       "0 0 770 | 784 784 784", "0:aw", 0, 0},
      {"its end", endA, "0 0 770 | 784 784 784", "0:aw", 0, 0},
      {"root end", endA, "0 0 0 | 0 0 0", "", 0, 1}}},
};

TEST_F(SharedTrans, LockStatesFollowTheStartsAndEnds) {
    ASSERT_EQ("0 0 0 | 0 0 0", locks(a_));
    ASSERT_EQ("", server(a_));
    for (const auto &c : kLockCases) {
        SCOPED_TRACE(c.name);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.what);
            kivtest::ForwardingFcns fwd(tfs());
            ASSERT_EQ(sOKAY, s.run(*this));
            dbCheckTransChain(a_);
            EXPECT_EQ(s.locks, locks(a_));
            EXPECT_EQ(s.server, server(a_));
            EXPECT_EQ(s.lockCalls, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
            EXPECT_EQ(s.freeCalls, fwd.calls(KIV_TFS_SLOT(dbFreeTables)));
        }
        ASSERT_EQ(nullptr, a_->trmark);
        ASSERT_EQ(KIV_FALSE, a_->catalogWriteLocked);
    }
}

// A write on a read-only handle (a union) is refused before anything is
// sent, on its own and inside a read; the refused start leaves no mark and
// changes no record.
TEST_F(SharedTrans, AWriteOnAReadOnlyHandleIsRefused) {
    KIV_DB u = open({"one", "two"});
    ASSERT_NE(nullptr, u);
    ASSERT_EQ(DB_READ_ONLY, u->db_read_only);
    for (bool insideRead : {false, true}) {
        SCOPED_TRACE(insideRead ? "inside a read" : "on its own");
        if (insideRead) {
            ASSERT_EQ(sOKAY, read(u, {kMember}));
        }
        const std::string before = records(u), chainBefore = chain(u), one = server(u, 0), two = server(u, 1);
        kivtest::ForwardingFcns fwd(tfs());
        EXPECT_EQ(eREADONLY, update(u, {kOwner}));
        EXPECT_EQ("dbProcessLock", info(u));
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
        EXPECT_EQ(chainBefore, chain(u));
        EXPECT_EQ(before, records(u));
        EXPECT_EQ(one, server(u, 0));
        EXPECT_EQ(two, server(u, 1));
        EXPECT_EQ(KIV_LOCK_FREE, publicStatus(u, kOwner));
    }
    ASSERT_EQ(sOKAY, end(u));
    EXPECT_EQ("", server(u, 0));
    EXPECT_EQ("", server(u, 1));
}

// A snapshot inside a transaction is refused before any table is looked at
// (eTRACTIVE). The handle holds a lock outside a transaction when the
// release at the end of its transaction failed: a snapshot of that table is
// then refused (eINVLOCKTYPE), asking the server for nothing.
TEST_F(SharedTrans, ASnapshotOfALockedTableIsRefused) {
    ASSERT_EQ(sOKAY, read(a_, {kOwner}));
    EXPECT_EQ(eTRACTIVE, snapshot(a_, {kMember}));
    EXPECT_EQ("dbStartSnapshot", info(a_));
    EXPECT_EQ("66", chain(a_));
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbFreeTables), 1, eUNAVAIL);
        EXPECT_EQ(eUNAVAIL, end(a_));
    }
    EXPECT_EQ("", chain(a_));
    EXPECT_EQ(KIV_LOCK_STATUS_READ, status(a_, kOwner));
    EXPECT_EQ("0:ar 1:ar", server(a_));
    {
        kivtest::ForwardingFcns fwd(tfs());
        EXPECT_EQ(eINVLOCKTYPE, snapshot(a_, {kOwner}));
        EXPECT_EQ("transProcessSnapshot", info(a_));
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbSnapshotStart)));
    }
    EXPECT_EQ("", chain(a_));
    EXPECT_EQ(0u, a_->db_inst[0].snapshot_txid);
    EXPECT_EQ(KIV_LOCK_STATUS_READ, status(a_, kOwner));
    EXPECT_EQ("0:ar 1:ar", server(a_));
    // The close's release frees what was left.
    KIV_BOOL_T freed = KIV_FALSE;
    ASSERT_EQ(sOKAY, dbFreeLocks(a_, &freed));
    EXPECT_EQ(KIV_TRUE, freed);
    EXPECT_EQ("", server(a_));
    ASSERT_EQ(sOKAY, snapshot(a_, {kOwner}));
    EXPECT_EQ(KIV_LOCK_STATUS_SNAPSHOT, status(a_, kOwner));
    ASSERT_EQ(sOKAY, end(a_));
}

// A read started inside an update is a nested read; an update started
// inside a read is a root update of its own, committed when the read ends;
// a second root update is refused.
TEST_F(SharedTrans, MarksNestAsTheirKindsAllow) {
    KIV_DB b = openRows({"locks"});
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(sOKAY, update(a_, {}));
    ASSERT_EQ(sOKAY, read(a_, {kOwner}));
    EXPECT_EQ("65 34", chain(a_));
    KIV_TRANS second = nullptr;
    EXPECT_EQ(eTRACTIVE, dbTransBegin(a_, "second", KIV_TRANS_ROOT_UPDATE, a_->head.hErr, &second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ("65 34", chain(a_));
    ASSERT_EQ(sOKAY, end(a_));
    EXPECT_EQ("34", chain(a_));
    ASSERT_EQ(sOKAY, end(a_));

    KIV_TRANS readMark = nullptr;
    ASSERT_EQ(sOKAY, read(a_, {kOwner}, &readMark));
    ASSERT_EQ(sOKAY, update(a_, {kOwner}));
    EXPECT_EQ("34 66", chain(a_));
    ASSERT_EQ(sOKAY, kivtest::rows::write(a_, "owner", 1, 11));
    ASSERT_EQ(sOKAY, kivtest::rows::write(a_, "owner", 4, 44));
    ASSERT_EQ(sOKAY, transEnd(readMark)); // the update commits first
    EXPECT_EQ("", chain(a_));
    EXPECT_EQ("", server(a_));
    // b cached the rows before the commit (its seeding read them); its next
    // read finds the drawer changed.
    ASSERT_EQ(sOKAY, read(b, {kOwner}));
    EXPECT_EQ((Values{11, 20, 30, 44}), kivtest::rows::values(b, "owner"));
    ASSERT_EQ(sOKAY, end(b));
}

// A start that hands out no mark, nested in an update: over tables the
// update locked already (and the catalog) it makes no mark and sends
// nothing, the enclosing mark covering its changes; a table not locked yet
// (or only for reading, when it writes) gets its mark and its request; an id
// that names no table is refused as before, inside the update as outside.
TEST_F(SharedTrans, ANestedStartOverHeldTablesMakesNoMark) {
    const KIV_TABLE_ID kNoTable = kMember + 0x100;
    auto bare = [&](std::vector<KIV_TABLE_ID> w, std::vector<KIV_TABLE_ID> r) {
        return dbStartUpdate(a_, w.empty() ? KIV_LOCK_NONE : w.data(), static_cast<uint32_t>(w.size()),
                             r.empty() ? KIV_LOCK_NONE : r.data(), static_cast<uint32_t>(r.size()), nullptr);
    };
    ASSERT_EQ(sOKAY, update(a_, {kOwner}, {kMember}));
    ASSERT_EQ("34", chain(a_));
    const std::string held = locks(a_);
    const struct {
        const char *what;
        std::vector<KIV_TABLE_ID> writes, reads;
        KIV_RETCODE rc;
        const char *chain;
        uint64_t lockCalls;
    } kSteps[] = {
        {"writes and reads held", {kOwner}, {kMember}, sOKAY, "34", 0},
        {"the catalog alone", {}, {}, sOKAY, "34", 0},
        {"a read of the written table", {}, {kOwner}, sOKAY, "34", 0},
        {"a write of a table read only", {kMember}, {}, sOKAY, "33 34", 1},
        {"no such table", {kNoTable}, {}, eINVTABID, "33 34", 0},
        {"now all held", {kOwner, kMember}, {}, sOKAY, "33 34", 0},
    };
    for (const auto &s : kSteps) {
        SCOPED_TRACE(s.what);
        kivtest::ForwardingFcns fwd(tfs());
        EXPECT_EQ(s.rc, bare(s.writes, s.reads));
        dbCheckTransChain(a_);
        EXPECT_EQ(s.chain, chain(a_));
        EXPECT_EQ(s.lockCalls, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
        if (std::string(s.chain) == "34") {
            EXPECT_EQ(held, locks(a_));
        }
    }
    EXPECT_EQ("0:ar 1:aw 2:aw", server(a_));
    // The rows written under the nested starts are the update's: its
    // rollback takes them back.
    ASSERT_EQ(sOKAY, kivtest::rows::write(a_, "owner", 1, 11));
    ASSERT_EQ(sOKAY, transEndRollback(a_->trmark->trnext));
    EXPECT_EQ("", chain(a_));
    EXPECT_EQ("", server(a_));
    ASSERT_EQ(sOKAY, read(a_, {kOwner}));
    EXPECT_EQ((Values{10, 20, 30, 0}), kivtest::rows::values(a_, "owner"));
    ASSERT_EQ(sOKAY, end(a_));
}

// A precommitted update rolled back: the server discards what the
// precommit wrote (one DB_OP_ABORT), every lock of the handle goes, and
// another login reads the rows as they were.
TEST_F(SharedTrans, ARollbackAfterAPrecommitLeavesNothingOnTheServer) {
    KIV_DB b = openRows({"locks"});
    ASSERT_NE(nullptr, b);
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, update(a_, {kOwner}, {kMember}, &t));
    ASSERT_EQ(sOKAY, kivtest::rows::write(a_, "owner", 1, 11));
    ASSERT_EQ(sOKAY, kivtest::rows::write(a_, "owner", 4, 44));
    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, dbTransPrecommit(a_, a_->head.hErr));
        EXPECT_GE(fwd.calls(KIV_TFS_SLOT(dbWriteItems)), 1u);
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbOperation)));
    }
    EXPECT_EQ(1, a_->tr_precommitted);
    EXPECT_EQ("0:ar 1:aw 2:ar", server(a_));
    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, transEndRollback(t));
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbOperation))) << "the abort";
        EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbWriteItems)));
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbFreeTables)));
    }
    EXPECT_EQ(0, a_->tr_precommitted);
    EXPECT_EQ("", chain(a_));
    EXPECT_EQ("", server(a_));
    EXPECT_EQ("0 0 0 | 0 0 0", locks(a_));
    ASSERT_EQ(sOKAY, read(b, {kOwner}));
    EXPECT_EQ((Values{10, 20, 30, 0}), kivtest::rows::values(b, "owner"));
    ASSERT_EQ(sOKAY, end(b));
    ASSERT_EQ(sOKAY, read(a_, {kOwner}));
    EXPECT_EQ((Values{10, 20, 30, 0}), kivtest::rows::values(a_, "owner"));
    ASSERT_EQ(sOKAY, end(a_));
}

// A commit that fails at the end of a root update still ends the
// transaction: nothing is committed, and its locks are released rather than
// left to a handle that has no transaction to end.
TEST_F(SharedTrans, ACommitThatFailsReleasesTheLocks) {
    KIV_DB b = openRows({"locks"});
    ASSERT_NE(nullptr, b);
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, update(a_, {kOwner}, {}, &t));
    ASSERT_EQ(sOKAY, kivtest::rows::write(a_, "owner", 1, 11));
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbOperation), 1, eBADWRITE); // the commit
        EXPECT_EQ(eBADWRITE, transEnd(t));
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbFreeTables)));
    }
    EXPECT_EQ("", chain(a_));
    EXPECT_EQ("0 0 0 | 0 0 0", locks(a_));
    EXPECT_EQ("", server(a_));
    ASSERT_EQ(sOKAY, read(b, {kOwner}));
    EXPECT_EQ((Values{10, 20, 30, 0}), kivtest::rows::values(b, "owner"));
    ASSERT_EQ(sOKAY, end(b));
}

// A read start of a union whose second member cannot grant the lock within
// its one-second time-out (another login write-locks the table there)
// fails with the time-out's code, leaves no mark, and leaves the first
// member's lock table and the handle's records as they were.
TEST_F(SharedTrans, AUnionReadStartThatTimesOutLeavesNothing) {
    KIV_DB u = open({"one", "two"}); // login 'b'
    KIV_DB c = open({"two"});        // login 'c'
    ASSERT_NE(nullptr, u);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(sOKAY, update(c, {kOwner}));
    ASSERT_EQ("0:cr 1:cw", server(c));
    // Granted by "one", then taken back there.
    expectTimedOutAndReverted(
        u, [&] { return read(u, {kOwner}); }, 2, 1);
    EXPECT_TRUE(u->trmark == nullptr || u->trmark == u->excl_mark);
    EXPECT_EQ(KIV_LOCK_FREE, publicStatus(u, kOwner));
    ASSERT_EQ(sOKAY, end(c));
    ASSERT_EQ(sOKAY, read(u, {kOwner})) << "granted once c is gone";
    EXPECT_EQ("0:br 1:br", server(u, 0));
    EXPECT_EQ("0:br 1:br", server(u, 1));
    ASSERT_EQ(sOKAY, end(u));
    EXPECT_EQ("", server(u, 0));
    EXPECT_EQ("", server(u, 1));
}

} // namespace trans_shared_test
} // namespace
