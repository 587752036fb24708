// trans_interleave_test.cpp - queries' read-lock records interleaved with
// transactions, savepoints and closing databases: a query started outside
// a transaction that finishes inside one, a transaction or a savepoint
// ended while such a query's record waits under it, a database closed
// through the API while a query's record still holds a transaction in it,
// and a statement of a database that the transaction does not cover.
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

// A query's read-lock record above its transaction is ended with it by
// COMMIT or ROLLBACK; the query, still open, finishes afterwards and finds
// nothing left to release.
TEST_F(TransInterleave, AQueryWhoseRecordItsTransactionEndedFinishesCleanly) {
    struct Case {
        const char *name;
        KIV_RETCODE (*end)(KIV_SQL);
    };
    const Case cases[] = {
        {"commit", [](KIV_SQL h) { return cxp_transCommit(h, h->transId); }},
        {"rollback", [](KIV_SQL h) { return cxp_transRollback(h, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hdbc_->opts.transIsoLevel = transLevelReadCommitted;
        ASSERT_EQ(sOKAY, transStartRead(hdbc_, sql_transid, nullptr, nullptr));
        STMT_EXEC *q = query();
        ASSERT_EQ(sOKAY, cxp_transLockTables(q));
        ASSERT_EQ(2u, stackCount());
        ASSERT_EQ(sOKAY, c.end(hdbc_));
        EXPECT_EQ(0u, stackCount());
        EXPECT_TRUE(canWrite(other_, t_));
        EXPECT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
    }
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

// A transaction that covers one database only (started with table lists,
// or a DDL transaction) meets a statement of the other database. Joining
// its locks to "the database's current transaction" would start a core
// transaction there that no record holds and no end reaches: refused with
// eNOTLOCKED, and nothing is left open in the other database.
class TransOneDbCovered : public TransExecTest {
  protected:
    int databases() const override { return 2; }
};

TEST_F(TransOneDbCovered, AStatementOfADatabaseTheTransactionDoesNotCoverIsRefused) {
    struct Case {
        const char *name;
        bool ddl; // else an update transaction with lists on "ta"
        ZSQL_TRANS_LEVEL level;
        bool writes;
        bool queryBefore; // a query of "tb" started before the transaction, still running
    };
    const Case cases[] = {
        {"lists, read committed, write", false, transLevelReadCommitted, true, false},
        {"lists, serializable, read", false, transLevelSerializable, false, false},
        {"lists, serializable, write over a running query", false, transLevelSerializable, true, true},
        {"ddl, read committed, write", true, transLevelReadCommitted, true, false},
        {"ddl, serializable, read", true, transLevelSerializable, false, false},
    };
    const KIV_TABLE_ID tbU = tableId("tb.u");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hdbc_->opts.transIsoLevel = transLevelReadCommitted;
        STMT_EXEC *before = makeExec(newStmt(), {LockEntry{db(2), {}, {tbU}}});
        if (c.queryBefore) {
            ASSERT_EQ(sOKAY, cxp_transLockTables(before));
        }
        if (c.ddl) {
            SQL_TRANS *t = nullptr;
            ASSERT_EQ(sOKAY, createSqlTransHandle(hdbc_, transTypeDDL, hdbc_->dbs[1].name, &t));
            KIV_TRANS core = nullptr;
            ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db(1), KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, &core));
            ASSERT_EQ(sOKAY, sqlTransAddCore(t, core));
            ASSERT_EQ(sOKAY, transPushCurrent(hdbc_, t));
            hdbc_->ddl_odp = &hdbc_->dbs[1];
        } else {
            ASSERT_EQ(sOKAY, transStartUpdateAndLock(hdbc_, sql_transid, "ta.t", nullptr, nullptr));
        }
        hdbc_->opts.transIsoLevel = c.level;
        const KIV_TRANS_STATUS tbBefore = statusOf(db(2));
        STMT_EXEC *s = c.writes ? makeExec(newStmt(), {LockEntry{db(2), {tbU}, {}}}, sqlINSERT)
                                : makeExec(newStmt(), {LockEntry{db(2), {}, {tbU}}});
        EXPECT_EQ(eNOTLOCKED, cxp_transLockTables(s));
        EXPECT_EQ(tbBefore, statusOf(db(2))) << "nothing started in the other database";
        hdbc_->opts.transIsoLevel = transLevelReadCommitted;
        ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
        if (c.queryBefore) {
            ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(before, true));
        }
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2))) << "a core transaction no record holds";
    }
}

// A savepoint of a transaction started with table lists marks only the
// database the transaction covers: a mark in the other one would start a
// core transaction there that the savepoint's end only flags and no record
// ends.
TEST_F(TransOneDbCovered, ASavepointMarksOnlyTheDatabasesTheTransactionCovers) {
    struct Case {
        const char *name;
        KIV_RETCODE (*end)(KIV_SQL);
    };
    const Case cases[] = {
        {"release", [](KIV_SQL h) { return cxp_transRelease(h, "a"); }},
        {"rollback to", [](KIV_SQL h) { return cxp_transRollback(h, "a"); }},
        {"none", [](KIV_SQL) { return sOKAY; }},
    };
    for (const Case &c : cases) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (commit ? ", commit" : ", rollback"));
            ASSERT_EQ(sOKAY, transStartUpdateAndLock(hdbc_, sql_transid, "ta.t", nullptr, nullptr));
            ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
            EXPECT_EQ("6:a/1 2:$SQLTRANS/1 | 2:$SQLTRANS 4", stackText());
            EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
            ASSERT_EQ(sOKAY, c.end(hdbc_));
            ASSERT_EQ(sOKAY, commit ? cxp_transCommit(hdbc_, hdbc_->transId) : cxp_transRollback(hdbc_, nullptr));
            EXPECT_EQ(" | 0:- 0", stackText());
            EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
            EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2))) << "a core transaction no record holds";
        }
    }
}

// With autocommit on, the end of a modification statement commits the
// transaction it ran in; in a DDL transaction that is the DDL commit, which
// ends every database's DDL record and leaves no DDL database behind.
TEST_F(TransOneDbCovered, AStatementEndWithAutocommitOnCommitsAWholeDdlTransaction) {
    for (const int n : {1, 2}) {
        SQL_TRANS *t = nullptr;
        ASSERT_EQ(sOKAY, createSqlTransHandle(hdbc_, transTypeDDL, hdbc_->dbs[n].name, &t));
        KIV_TRANS core = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db(n), KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, &core));
        ASSERT_EQ(sOKAY, sqlTransAddCore(t, core));
        ASSERT_EQ(sOKAY, transPushCurrent(hdbc_, t));
        hdbc_->ddl_odp = &hdbc_->dbs[n];
    }
    hdbc_->opts.autocommit = KIV_TRUE;
    STMT_EXEC *s = makeExec(newStmt(), {LockEntry{db(2), {tableId("tb.u")}, {}}}, sqlINSERT);
    ASSERT_EQ(sOKAY, cxp_transStartByStmt(s));
    ASSERT_EQ(sOKAY, cxp_transEndByStmt(s));
    EXPECT_EQ(" | 0:- 0 auto", stackText());
    EXPECT_EQ(nullptr, hdbc_->ddl_odp);
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1))) << "the other database's DDL record was left open";
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
}

// A database opened read-only (or a union, always read-only) next to a
// writable one: an update transaction, explicit or a statement's implicit
// one, still starts (the read-only database takes part with a read
// transaction and savepoints set no mark in it), so that statements
// changing the writable database run, commit and roll back.
TEST_F(TransOneDbCovered, AReadOnlyDatabaseOpenBesideDoesNotBlockUpdates) {
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    ZSQL_DBID n = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "tb", KIV_OPEN_READONLY, &n));
    STMT_EXEC *s = makeExec(newStmt(), {LockEntry{d1_, {tableId("ta.t")}, {}}}, sqlINSERT);
    ASSERT_EQ(sOKAY, cxp_transStartByStmt(s));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(d1_, 1, "committed"));
    ASSERT_EQ(sOKAY, cxp_transEndByStmt(s));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(std::vector<std::string>{"1 committed"}, rowsCommitted(1));

    ASSERT_EQ(sOKAY, cxp_transStartByStmt(s));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "b"));
    ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(d1_, 2, "rolled back"));
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, "b"));
    ASSERT_EQ(sOKAY, cxp_transEndByStmt(s));
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(std::vector<std::string>{"1 committed"}, rowsCommitted(1));
}

} // namespace
