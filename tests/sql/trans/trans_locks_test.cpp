// trans_locks_test.cpp - the locks of one statement and the read-lock
// records of queries: which records and core locks each isolation level
// and transaction kind gives (checked through another user of the
// database), read-lock records of queries that finish in the wrong order,
// no record left after many queries, and the bracket of modification
// statements with autocommit off (the transaction stays open, each
// statement a unit) and on (each statement commits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "base/options/sql_options.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/trans/sql_trans.h"
#include "trans_exec_run.h"

namespace {

using kivtest::transexec::LockEntry;
using kivtest::transexec::makeExec;
using kivtest::transexec::startPacket;
using kivtest::transexec::TransExecTest;
using kivtest::transexec::transPacket;
namespace rows = kivtest::sqlrows;

class TransLocks : public TransExecTest {
  protected:
    void SetUp() override {
        TransExecTest::SetUp();
        t_ = tableId("ta.t");
        u_ = tableId("ta.u");
        other_ = peer("ta");
        ASSERT_NE(nullptr, other_);
    }
    void startTrans(uint32_t mode) {
        const auto o = exec(startPacket(mode, "", "ta"), cxpStart);
        ASSERT_EQ(sOKAY, o.rc) << o.info;
    }
    void commit() {
        const auto o = exec(transPacket(sqlCOMMIT), cxpCommit);
        ASSERT_EQ(sOKAY, o.rc) << o.info;
    }
    // A query's state reading table tab of d1 on a statement of its own.
    STMT_EXEC *query(KIV_TABLE_ID tab) { return makeExec(newStmt(), {LockEntry{d1_, {}, {tab}}}); }
    STMT_EXEC *change(KIV_TABLE_ID tab) { return makeExec(newStmt(), {LockEntry{d1_, {tab}, {}}}, sqlINSERT); }
    void setLevel(ZSQL_TRANS_LEVEL level) { hdbc_->opts.transIsoLevel = level; }

    KIV_TABLE_ID t_ = 0;
    KIV_TABLE_ID u_ = 0;
    KIV_DB other_ = nullptr;
};

// What a query's locks become under each level and kind of transaction.
TEST_F(TransLocks, AQueryLocksByLevelAndTransaction) {
    struct Case {
        ZSQL_TRANS_LEVEL level;
        uint32_t mode; // 0: no transaction
        bool ownRecord;
        bool closeOnCommit;
    };
    const Case cases[] = {
        {transLevelSerializable, 0, true, false},
        {transLevelSerializable, ZSQL_START_READ, false, true},
        {transLevelSerializable, ZSQL_START_UPDATE, false, true},
        {transLevelReadCommitted, 0, true, false},
        {transLevelReadCommitted, ZSQL_START_READ, true, false},
        {transLevelReadCommitted, ZSQL_START_UPDATE, false, true},
        // The levels that START refuses, set while a transaction runs: the
        // query's record is named and released like any other.
        {transLevelReadUncommitted, ZSQL_START_UPDATE, true, false},
        {transLevelRepeatableRead, ZSQL_START_READ, true, false},
        {transLevelSnapshot, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " mode " << c.mode);
        if (c.mode != 0) startTrans(c.mode);
        setLevel(c.level);
        const uint64_t base = stackCount();
        STMT_EXEC *q = query(t_);
        ASSERT_EQ(sOKAY, cxp_transLockTables(q));
        EXPECT_EQ(base + (c.ownRecord ? 1u : 0u), stackCount());
        EXPECT_EQ(c.ownRecord, q->imp_txid != nullptr);
        EXPECT_EQ(c.closeOnCommit, q->hstmt->closeOnCommit);
        EXPECT_FALSE(canWrite(other_, t_));
        EXPECT_TRUE(canWrite(other_, u_));
        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
        EXPECT_EQ(base, stackCount());
        EXPECT_EQ(nullptr, q->imp_txid);
        EXPECT_EQ(nullptr, q->pTrans);
        EXPECT_EQ(0, q->noTrans);
        // Locks taken inside the transaction stay until it ends; so do
        // those of a finished read mark inside an update transaction (the
        // core keeps them with the update).
        const bool released = c.mode == 0 || (c.ownRecord && c.mode == ZSQL_START_READ);
        EXPECT_EQ(released, canWrite(other_, t_));
        if (c.mode != 0) commit();
        EXPECT_TRUE(canWrite(other_, t_));
        EXPECT_EQ(0u, stackCount());
        setLevel(transLevelSerializable);
    }
}

TEST_F(TransLocks, RefusedLocks) {
    struct Case {
        uint32_t mode;
        bool writes;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {ZSQL_START_SNAPSHOT, false, eSNAPSHOTACTIVE},
        {ZSQL_START_SNAPSHOT, true, eSNAPSHOTACTIVE},
        {ZSQL_START_READ, true, eSNAPSHOTACTIVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " writes " << c.writes);
        startTrans(c.mode);
        STMT_EXEC *s = c.writes ? change(t_) : query(t_);
        EXPECT_EQ(c.rc, cxp_transLockTables(s));
        EXPECT_EQ(1u, stackCount());
        commit();
    }
    // Without a transaction a write starts the implicit update transaction
    // and locks inside it, whatever the level.
    setLevel(transLevelReadCommitted);
    STMT_EXEC *w = change(t_);
    ASSERT_EQ(sOKAY, cxp_transLockTables(w));
    EXPECT_EQ(transTypeUpdate, hdbc_->transType);
    EXPECT_STREQ(sql_transid, hdbc_->transId);
    EXPECT_FALSE(canWrite(other_, t_));
    commit();
    EXPECT_TRUE(canWrite(other_, t_));

    // A lock list naming a database handle the connection does not have.
    STMT_EXEC *stray = makeExec(newStmt(), {LockEntry{other_, {}, {t_}}});
    EXPECT_EQ(eNODB, cxp_transLockTables(stray));
    EXPECT_EQ(0u, stackCount());
    // No entries: nothing to lock.
    STMT_EXEC *none = makeExec(newStmt(), {});
    EXPECT_EQ(sOKAY, cxp_transLockTables(none));
    EXPECT_EQ(0u, stackCount());
}

// Two queries of one read transaction under read committed: the lower one
// finishes first, and its locks stay until the upper one finishes too.
TEST_F(TransLocks, ALowerQueryFinishingFirstKeepsItsLocksUntilTheUpperFinishes) {
    for (bool inTransaction : {true, false}) {
        SCOPED_TRACE(inTransaction);
        setLevel(transLevelReadCommitted);
        if (inTransaction) startTrans(ZSQL_START_READ);
        const uint64_t base = stackCount();
        STMT_EXEC *lower = query(t_);
        STMT_EXEC *upper = query(u_);
        ASSERT_EQ(sOKAY, cxp_transLockTables(lower));
        ASSERT_EQ(sOKAY, cxp_transLockTables(upper));
        ASSERT_EQ(base + 2, stackCount());
        EXPECT_FALSE(canWrite(other_, t_));
        EXPECT_FALSE(canWrite(other_, u_));

        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(lower, true));
        EXPECT_EQ(base + 2, stackCount());
        EXPECT_FALSE(canWrite(other_, t_)); // still held under the upper query
        EXPECT_FALSE(canWrite(other_, u_));

        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(upper, true));
        EXPECT_EQ(base, stackCount());
        EXPECT_TRUE(canWrite(other_, t_));
        EXPECT_TRUE(canWrite(other_, u_));
        if (inTransaction) commit();
        EXPECT_EQ(0u, stackCount());
    }
}

// A query and its subqueries release together; the first failure is
// raised with the executor's text.
TEST_F(TransLocks, FreeReadLocksReleasesTheSubqueriesToo) {
    KIV_STMT s = newStmt();
    STMT_EXEC *outer = makeExec(s, {LockEntry{d1_, {}, {t_}}});
    STMT_EXEC *inner = makeExec(s, {LockEntry{d1_, {}, {u_}}});
    SELECT_STMT pkt{};
    pkt.stype = sqlSELECT;
    pkt.nosubqs = 1;
    pkt.flags = ZSQL_SF_SNAPSHOT;
    outer->ssp = &pkt;
    STMT_EXEC *subqs[1] = {inner};
    outer->subqs = subqs;
    ASSERT_EQ(sOKAY, cxp_transLockTables(outer));
    ASSERT_EQ(sOKAY, cxp_transLockTables(inner));
    EXPECT_EQ(2u, stackCount());
    auto o = kivtest::transexec::runFramed(s, [&](KIV_STMT) { cxpFreeReadLocks(outer); });
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(0u, stackCount());
    EXPECT_TRUE(canWrite(other_, t_));
    EXPECT_TRUE(canWrite(other_, u_));

    // A query whose record is no longer on the stack (its transaction ended
    // it) has nothing left to release, and no other record is touched.
    ASSERT_EQ(sOKAY, cxp_transLockTables(inner = makeExec(s, {LockEntry{d1_, {}, {u_}}})));
    char *name = inner->imp_txid;
    inner->imp_txid = kiv::tagStrdup(s->exectag, "not-a-query");
    o = kivtest::transexec::runFramed(s, [&](KIV_STMT) { cxpFreeReadLocks(inner); });
    EXPECT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(nullptr, inner->imp_txid);
    // The real record is still there and is released by its own name.
    EXPECT_EQ(1u, stackCount());
    inner->imp_txid = name;
    inner->pTrans = kiv::tagNewArray<TRANS_DATA>(s->exectag, 1);
    inner->noTrans = 1;
    ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(inner, true));
    EXPECT_EQ(0u, stackCount());
}

TEST_F(TransLocks, NoRecordIsLeftAfterManyQueries) {
    setLevel(transLevelReadCommitted);
    startTrans(ZSQL_START_READ);
    KIV_STMT s1 = newStmt();
    KIV_STMT s2 = newStmt();
    for (int i = 0; i < 5000; ++i) {
        STMT_EXEC *a = makeExec(s1, {LockEntry{d1_, {}, {t_}}});
        STMT_EXEC *b = makeExec(s2, {LockEntry{d1_, {}, {u_}}});
        ASSERT_EQ(sOKAY, cxp_transLockTables(a));
        ASSERT_EQ(sOKAY, cxp_transLockTables(b));
        // Every other pair finishes in the wrong order.
        STMT_EXEC *first = i % 2 == 0 ? a : b;
        STMT_EXEC *second = i % 2 == 0 ? b : a;
        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(first, true));
        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(second, true));
        ASSERT_EQ(1u, stackCount()) << i;
        PSP_FREE_MEM(a, s1->exectag);
        PSP_FREE_MEM(b, s2->exectag);
    }
    commit();
    EXPECT_EQ(0u, stackCount());
    EXPECT_TRUE(canWrite(other_, t_));
}

// With autocommit off (the default) a change outside a transaction starts
// "$SQLTRANS", which stays open until COMMIT; the statement savepoint makes
// each statement a unit.
TEST_F(TransLocks, AutocommitOffKeepsTheTransactionAndEachStatementIsAUnit) {
    ASSERT_EQ(KIV_FALSE, hdbc_->opts.autocommit);
    STMT_EXEC *first = change(t_);
    ASSERT_EQ(sOKAY, cxp_transStartByStmt(first));
    EXPECT_EQ(transTypeUpdate, hdbc_->transType);
    EXPECT_STREQ(sql_transid, hdbc_->transId);
    EXPECT_EQ((std::vector<ZSQL_TRANS_TYPE>{transTypeSavepoint, transTypeUpdate}), kinds());
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 1, "first"));
    ASSERT_EQ(sOKAY, cxp_transEndByStmt(first));
    EXPECT_EQ(std::vector<ZSQL_TRANS_TYPE>{transTypeUpdate}, kinds());
    EXPECT_EQ(nullptr, first->pTrans);
    EXPECT_FALSE(canWrite(other_, t_));

    // The second statement fails half-way: its rows go back to its
    // savepoint, the first statement's stay.
    STMT_EXEC *second = change(t_);
    ASSERT_EQ(sOKAY, cxp_transStartByStmt(second));
    EXPECT_TRUE(second->hstmt->closeOnCommit);
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 2, "second"));
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, sql_transid));
    EXPECT_EQ(std::vector<ZSQL_TRANS_TYPE>{transTypeUpdate}, kinds());
    EXPECT_EQ(std::vector<std::string>{"1 first"}, rows::rows(d1_));
    EXPECT_FALSE(canWrite(other_, t_));

    commit();
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
    EXPECT_EQ(std::vector<std::string>{"1 first"}, rows::rows(other_));
}

TEST_F(TransLocks, AutocommitOnCommitsEachStatement) {
    hdbc_->opts.autocommit = KIV_TRUE;
    STMT_EXEC *s = change(t_);
    ASSERT_EQ(sOKAY, cxp_transStartByStmt(s));
    EXPECT_EQ(std::vector<ZSQL_TRANS_TYPE>{transTypeUpdate}, kinds()); // no statement savepoint
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 7, "auto"));
    ASSERT_EQ(sOKAY, cxp_transEndByStmt(s));
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
    EXPECT_EQ(std::vector<std::string>{"7 auto"}, rows::rows(other_));
}

// A statement whose locks cannot be had leaves the connection as it was:
// the transaction it started is rolled back, or, inside one, its
// statement savepoint is removed.
TEST_F(TransLocks, AStatementThatCannotLockLeavesNothingBehind) {
    KIV_TRANS held = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(other_, &t_, 1, KIV_LOCK_NONE, 0, &held));
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(d1_, "timeout=0"));
    STMT_EXEC *s = change(t_);
    EXPECT_EQ(eSQL_TIMEOUT, cxp_transStartByStmt(s));
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());

    startTrans(ZSQL_START_UPDATE);
    EXPECT_EQ(eSQL_TIMEOUT, cxp_transStartByStmt(change(t_)));
    EXPECT_EQ(std::vector<ZSQL_TRANS_TYPE>{transTypeUpdate}, kinds());
    ASSERT_EQ(sOKAY, kiv_transEnd(held));
    STMT_EXEC *again = change(t_);
    ASSERT_EQ(sOKAY, cxp_transStartByStmt(again));
    ASSERT_EQ(sOKAY, cxp_transEndByStmt(again));
    commit();
    EXPECT_EQ(0u, stackCount());

    // In a read or snapshot transaction a change is refused.
    for (uint32_t mode : {uint32_t{ZSQL_START_READ}, uint32_t{ZSQL_START_SNAPSHOT}}) {
        startTrans(mode);
        EXPECT_EQ(eSNAPSHOTACTIVE, cxp_transStartByStmt(change(t_)));
        EXPECT_EQ(1u, stackCount());
        commit();
    }
}

} // namespace

namespace {

// Whether a database handle holds no transaction and no lock.
bool idle(KIV_DB db) {
    KIV_TRANS_STATUS st = KIV_TRANS_UNKNOWN;
    EXPECT_EQ(sOKAY, kiv_dbGetTransactionStatus(db, &st));
    return st == KIV_TRANS_NONE;
}

// The n-th allocation of op failing, for n = 1, 2, ... until op gets
// through: each failure answers eNOMEMORY and leaves no record, no
// transaction and no core transaction behind (check). prepare makes op's
// input before the allocations are counted; done(input) undoes a
// successful op after them. The number of failures injected.
template <class Prepare, class Op, class Done, class Check>
uint64_t faultLoop(Prepare prepare, Op op, Done done, Check check) {
    uint64_t failures = 0;
    for (uint64_t n = 1; n < 1000; ++n) {
        auto input = prepare();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = op(input);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) done(input);
        if (!failed) {
            EXPECT_EQ(sOKAY, rc);
            return failures;
        }
        ++failures;
        if (rc == sOKAY) continue; // a failure absorbed on the way
        EXPECT_EQ(eNOMEMORY, rc) << n;
        check(n);
        if (testing::Test::HasFailure()) return failures;
    }
    ADD_FAILURE() << "no end to the failures";
    return failures;
}

class TransLocksFaults : public TransLocks {
  protected:
    void SetUp() override {
        TransLocks::SetUp();
        s_ = newStmt();
        ASSERT_NE(nullptr, s_);
    }
    KIV_STMT s_ = nullptr;
};

TEST_F(TransLocksFaults, AReadLockRecordThatCannotBeMadeLeavesNothing) {
    const uint64_t failures = faultLoop(
        [&] {
            return makeExec(s_, {LockEntry{d1_, {}, {t_}}});
        },
        [&](STMT_EXEC *q) { return cxp_transLockTables(q); },
        [&](STMT_EXEC *q) {
            EXPECT_EQ(1u, stackCount());
            EXPECT_FALSE(canWrite(other_, t_));
            EXPECT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
        },
        [&](uint64_t n) {
            EXPECT_EQ(0u, stackCount()) << n;
            EXPECT_TRUE(idle(d1_)) << n;
        });
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(0u, stackCount());
    EXPECT_TRUE(canWrite(other_, t_));
}

TEST_F(TransLocksFaults, AStatementBracketThatCannotStartLeavesNothing) {
    const uint64_t failures = faultLoop(
        [&] {
            return makeExec(s_, {LockEntry{d1_, {t_}, {}}}, sqlINSERT);
        },
        [&](STMT_EXEC *s) { return cxp_transStartByStmt(s); },
        [&](STMT_EXEC *s) {
            EXPECT_EQ((std::vector<ZSQL_TRANS_TYPE>{transTypeSavepoint, transTypeUpdate}), kinds());
            EXPECT_FALSE(canWrite(other_, t_));
            EXPECT_EQ(sOKAY, cxp_transEndByStmt(s));
            EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
        },
        [&](uint64_t n) {
            EXPECT_EQ(0u, stackCount()) << n;
            EXPECT_EQ(transTypeNone, hdbc_->transType) << n;
            EXPECT_EQ(nullptr, hdbc_->transId) << n;
            EXPECT_TRUE(idle(d1_)) << n;
        });
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(0u, stackCount());
    EXPECT_TRUE(canWrite(other_, t_));
}

TEST_F(TransLocksFaults, AStartWithListsThatFailsLeavesNothing) {
    auto pkt = startPacket(ZSQL_START_UPDATE, "f", "ta", {{ZSQL_START_UPDATE, {t_}}, {ZSQL_START_READ, {u_}}});
    const uint64_t failures =
        faultLoop([] { return 0; }, [&](int) { return kivtest::transexec::runExec(stmt_, pkt, cxpStart).rc; },
                  [&](int) {
                      EXPECT_EQ(transTypeUpdate, hdbc_->transType);
                      EXPECT_FALSE(canWrite(other_, t_));
                      commit();
                  },
                  [&](uint64_t n) {
                      EXPECT_EQ(0u, stackCount()) << n;
                      EXPECT_EQ(transTypeNone, hdbc_->transType) << n;
                      EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_TABLES) << n;
                      EXPECT_TRUE(idle(d1_)) << n;
                  });
    EXPECT_GT(failures, 0u);
    EXPECT_TRUE(canWrite(other_, t_));
}

} // namespace
