// trans_interleave_test.cpp - queries' read-lock records interleaved with
// transactions, savepoints and closing databases: a query started outside
// a transaction that finishes inside one, a transaction or a savepoint
// ended while such a query's record waits under it, and a database closed
// through the API while a query's record still holds a transaction in it.
#include <gtest/gtest.h>

#include <string>

#include "kivsql.h"
#include "sql/trans/sql_trans.h"
#include "trans_exec_run.h"

namespace {

using kivtest::transexec::LockEntry;
using kivtest::transexec::makeExec;
using kivtest::transexec::TransExecTest;

class TransInterleave : public TransExecTest {
  protected:
    void SetUp() override {
        TransExecTest::SetUp();
        t_ = tableId("ta.t");
        other_ = peer("ta");
        ASSERT_NE(nullptr, other_);
    }
    // A query reading table t of "ta" on a statement of its own.
    STMT_EXEC *query() { return makeExec(newStmt(), {LockEntry{d1_, {}, {t_}}}); }

    KIV_TABLE_ID t_ = 0;
    KIV_DB other_ = nullptr;
};

// A query started outside a transaction finishes while a transaction that
// started after it runs: its record waits under the transaction, and once
// the transaction ends nothing may hold the query's locks any more.
TEST_F(TransInterleave, AQueryFinishedInsideALaterTransactionLeavesNothingWhenItEnds) {
    struct Case {
        const char *name;
        KIV_RETCODE (*end)(KIV_SQL);
    };
    const Case cases[] = {
        {"commit", [](KIV_SQL h) { return cxp_transCommit(h, h->transId); }},
        {"rollback", [](KIV_SQL h) { return cxp_transRollback(h, nullptr); }},
        {"transEndAll", [](KIV_SQL h) { return transEndAll(h, h->transId); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        STMT_EXEC *q = query();
        ASSERT_EQ(sOKAY, cxp_transLockTables(q));
        EXPECT_FALSE(canWrite(other_, t_));
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
        EXPECT_EQ(2u, stackCount()) << "the finished record waits under the transaction";
        ASSERT_EQ(sOKAY, c.end(hdbc_));
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(d1_));
        EXPECT_TRUE(canWrite(other_, t_)) << "the finished query's read lock outlived it";
    }
}

// The same query still running when the transaction ends keeps its record
// until it finishes, and then leaves nothing.
TEST_F(TransInterleave, AQueryStillRunningWhenALaterTransactionEndsIsReleasedByItsOwnEnd) {
    STMT_EXEC *q = query();
    ASSERT_EQ(sOKAY, cxp_transLockTables(q));
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_EQ(1u, stackCount());
    EXPECT_FALSE(canWrite(other_, t_)) << "the query still reads";
    ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
    EXPECT_EQ(0u, stackCount());
    EXPECT_TRUE(canWrite(other_, t_));
}

// Inside an update transaction under a level that gives a query a record
// of its own: the query finishes while a savepoint set after it is on top,
// and releasing the savepoint lets its locks go at once.
TEST_F(TransInterleave, AQueryFinishedUnderASavepointIsReleasedWithIt) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    hdbc_->opts.transIsoLevel = transLevelRepeatableRead;
    STMT_EXEC *q = query();
    ASSERT_EQ(sOKAY, cxp_transLockTables(q));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
    EXPECT_EQ(3u, stackCount()) << "the finished record waits under the savepoint";
    ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, "a"));
    EXPECT_EQ(1u, stackCount());
    EXPECT_EQ(transTypeUpdate, records()[0]->type);
    hdbc_->opts.transIsoLevel = transLevelReadCommitted;
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_TRUE(canWrite(other_, t_));
}

// Closing a database through the API while a query's read-lock record
// holds a transaction in it would free the core transaction behind the
// record: refused as CLOSE refuses it, and allowed once the query is done.
TEST_F(TransInterleave, TheApiClosesNoDatabaseUnderAQuerysReadLocks) {
    STMT_EXEC *q = query();
    ASSERT_EQ(sOKAY, cxp_transLockTables(q));
    EXPECT_EQ(eTRACTIVE, kiv_sqlCloseDatabase(hdbc_, "ta"));
    EXPECT_EQ(eTRACTIVE, kiv_sqlCloseAllDatabases(hdbc_));
    ASSERT_NE(nullptr, db(1)) << "still open";
    ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
    EXPECT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "ta"));
    EXPECT_EQ(0u, stackCount());
}

} // namespace
