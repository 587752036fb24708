// trans_commit_test.cpp - savepoints, commit and rollback of SQL
// transactions, checked through the rows the core stores: savepoints set
// again, rolled back to and released; the statement savepoint; COMMIT and
// ROLLBACK without a transaction; a commit over two databases precommitted
// in both before either commits; a commit whose end fails in one database;
// a DDL transaction with two databases open; and a connection freed or a
// database closed with a transaction open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivsql.h"
#include "kivtrans.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/trans/sql_trans.h"
#include "trans_fixture.h"

namespace {

using kivtest::TransOneDbTest;
using kivtest::TransTest;
using Rows = std::vector<std::string>;

// Ending a transaction that does not exist is a success, whether or not a name is given. The stack
// is made only when it is first needed, so stTrans has to be null still after all these calls.
TEST_F(TransTest, CommitAndRollbackWithoutATransactionSucceedAndDoNothing) {
    EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, nullptr));
    EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, ""));
    EXPECT_EQ(sOKAY, transCommit(hdbc_, sql_transid));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(nullptr, hdbc_->stTrans) << "nothing was made";
}

// Savepoints need an update transaction: with none at all, and inside a read transaction, the
// answer is the same eTRNOTACT. Inside an update, a missing name and an unknown one have different
// codes, eINVNULLARG and eINVTRID.
TEST_F(TransTest, SavepointsOutsideAnUpdateTransactionOrWithoutANameAreRefused) {
    EXPECT_EQ(eTRNOTACT, cxp_transSavepoint(hdbc_, "a"));
    EXPECT_EQ(eTRNOTACT, cxp_transRelease(hdbc_, "a"));
    ASSERT_EQ(sOKAY, transStartRead(hdbc_, "r", nullptr, nullptr));
    EXPECT_EQ(eTRNOTACT, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, "r"));
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    EXPECT_EQ(eINVNULLARG, cxp_transSavepoint(hdbc_, nullptr));
    EXPECT_EQ(eINVNULLARG, cxp_transSavepoint(hdbc_, ""));
    EXPECT_EQ(eINVNULLARG, cxp_transRelease(hdbc_, ""));
    EXPECT_EQ(eINVTRID, cxp_transRelease(hdbc_, "nosuch"));
    EXPECT_EQ(eINVTRID, cxp_transRollback(hdbc_, "nosuch"));
    // The text lists the records from the top down as type:name/number of core transactions, and
    // after the bar the connection's type, name and flags. Here that is the update record with its
    // two databases, so none of the refused calls left a trace.
    EXPECT_EQ("2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText());
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
}

TEST_F(TransTest, ASavepointSetAgainMovesAndRollingBackToItKeepsIt) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "before a"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, insert(1, 2, "after the first a"));
    ASSERT_EQ(sOKAY, insert(2, 2, "after the first a"));
    // Setting a name again releases the old savepoint and makes a new one at the current place.
    // The rows with id 2 thereby move in front of the savepoint, and a rollback to it can no
    // longer undo them.
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "A")); // names ignore case
    EXPECT_EQ("6:A/2 2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText()) << "the first a was released";
    ASSERT_EQ(sOKAY, insert(1, 3, "after the second a"));
    ASSERT_EQ(sOKAY, insert(2, 3, "after the second a"));

    // Only the rows with id 3 lie after the moved savepoint, so they go in both databases while
    // ids 1 and 2 stay. Had the savepoint not moved, the rows with id 2 would be lost too.
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, "a"));
    EXPECT_EQ("6:A/2 2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText()) << "a stays";
    EXPECT_EQ((Rows{"1 before a", "2 after the first a"}), rowsSeen(1));
    EXPECT_EQ((Rows{"2 after the first a"}), rowsSeen(2));

    // Still usable: changes after it are undone by a second rollback to it.
    ASSERT_EQ(sOKAY, insert(1, 4, "undone too"));
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, "a"));
    EXPECT_EQ((Rows{"1 before a", "2 after the first a"}), rowsSeen(1));

    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ((Rows{"1 before a", "2 after the first a"}), rowsCommitted(1));
    EXPECT_EQ((Rows{"2 after the first a"}), rowsCommitted(2));
}

TEST_F(TransTest, ReleaseKeepsTheChangesAndPopsTheSavepointsAboveIt) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, insert(1, 1, "under a"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "b"));
    ASSERT_EQ(sOKAY, insert(2, 2, "under b"));
    // b was set after a and lies above it, so releasing a takes both records off the stack. The
    // rows written under either one now belong to the transaction, which the commit below
    // confirms.
    ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, "a"));
    EXPECT_EQ("2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText());
    EXPECT_EQ(eINVTRID, cxp_transRelease(hdbc_, "b")) << "gone with a";
    EXPECT_EQ((Rows{"1 under a"}), rowsSeen(1));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ((Rows{"1 under a"}), rowsCommitted(1));
    EXPECT_EQ((Rows{"2 under b"}), rowsCommitted(2));
}

// The statement savepoint shares its name with the implicit transaction and differs from a named
// savepoint in two ways: setting it again adds a second record, and rolling back to it removes it.
TEST_F(TransTest, RollingBackToTheStatementSavepointRemovesIt) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "earlier statement"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, sql_transid));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, sql_transid)) << "the statement savepoint is never moved";
    // Three records are the transaction and two statement savepoints, one above the other.
    EXPECT_EQ(3u, stackCount());
    ASSERT_EQ(sOKAY, insert(1, 2, "failing statement"));
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, sql_transid));
    EXPECT_EQ("6:$SQLTRANS/2 2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText());
    // The first rollback took the upper savepoint and row 2 with it; this one takes the lower,
    // which has no changes of its own left. The transaction now has no statement savepoint, and
    // one more rollback by this name would end the transaction itself.
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, sql_transid));
    EXPECT_EQ("2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText()) << "the transaction itself stays";
    EXPECT_EQ((Rows{"1 earlier statement"}), rowsSeen(1));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ((Rows{"1 earlier statement"}), rowsCommitted(1));
}

TEST_F(TransTest, RollbackUndoesEveryDatabaseAndEndsTheTransaction) {
    // This row is inserted before the transaction starts and so is committed on its own. It has to
    // outlive the rollback, which shows that only the transaction's changes are undone.
    ASSERT_EQ(sOKAY, insert(1, 1, "kept"));
    ASSERT_EQ(sOKAY, transStartUpdateAndLock(hdbc_, "t1", nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, insert(1, 2, "undone"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, insert(2, 3, "undone"));
    // Without a name the rollback goes past the savepoint to the bottom of the stack, so the row
    // written before the savepoint in ta and the one written after it in tb both go.
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    EXPECT_EQ((Rows{"1 kept"}), rowsCommitted(1));
    EXPECT_EQ(Rows{}, rowsCommitted(2));
}

// A query's read-lock record, as the statement locks make one: a nested
// read mark in each database.
SQL_TRANS *pushReadLocks(KIV_SQL hdbc, const char *name) {
    SQL_TRANS *r = nullptr;
    // The record is filled with its core marks first and pushed last, so the stack never holds a
    // half-made one. The checks here are EXPECT because ASSERT can only be used in functions that
    // return void.
    EXPECT_EQ(sOKAY, createSqlTransHandle(hdbc, transTypeReadLock, name, &r));
    // Counting starts at 1 to leave out the system catalog in dbs[0]. Both user databases must be
    // open when this is called.
    for (int n = 1; n <= 2; ++n) {
        KIV_TRANS core = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartRead(hdbc->dbs[n].hDb, KIV_LOCK_ALL, 0, &core));
        EXPECT_EQ(sOKAY, sqlTransAddCore(r, core));
    }
    EXPECT_EQ(sOKAY, sqlTransPush(hdbc, r));
    return r;
}

TEST_F(TransTest, CommitAndRollbackEndTheReadLocksOfQueriesStillOnTop) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
        // Each round writes its own id, 1 for the commit and 2 for the rollback, so the rows left
        // at the end tell which of the two kept its change.
        ASSERT_EQ(sOKAY, insert(1, commit ? 1 : 2, "row"));
        ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
        (void)pushReadLocks(hdbc_, "query");
        EXPECT_EQ("5:query/2 6:a/2 2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText());
        // The query's record lies on top of the savepoint and the transaction, yet both ways of
        // ending must remove all three and close the nested read marks in the core along with
        // them.
        ASSERT_EQ(sOKAY, commit ? cxp_transCommit(hdbc_, sql_transid) : cxp_transRollback(hdbc_, nullptr));
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    }
    EXPECT_EQ((Rows{"1 row"}), rowsCommitted(1));
}

TEST_F(TransTest, AutocommitIsWhatTheTransactionFoundWhenItEnds) {
    for (const KIV_BOOL_T on : {KIV_FALSE, KIV_TRUE}) {
        // The setting is tried with both values, since a transaction that always ended with
        // autocommit on, or always off, would pass with one of them.
        hdbc_->opts.autocommit = on;
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
        ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
        EXPECT_EQ(on, hdbc_->opts.autocommit);
        // An explicit start turns it off for the transaction's length.
        ASSERT_EQ(sOKAY, transStartUpdateAndLock(hdbc_, sql_transid, nullptr, nullptr, nullptr));
        // The option is turned off while the transaction runs. In the round that began with it on,
        // the rollback must bring back the value found at the start and not keep the one set here.
        hdbc_->opts.autocommit = KIV_FALSE;
        ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
        EXPECT_EQ(on, hdbc_->opts.autocommit);
    }
}

TEST_F(TransTest, TwoDatabasesArePrecommittedBeforeEitherCommits) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "one"));
    ASSERT_EQ(sOKAY, insert(2, 2, "two"));
    // The inserts have already been logged, so the log is emptied to leave only what the commit
    // does.
    opLog().clear();
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    const std::string ops = opText();
    // Both precommit writes have to stand before the first commit of either database. The order
    // W1, W2, C1, C2 passes, while W1, C1, W2, C2 fails because W2 comes after the first C.
    const size_t firstCommit = ops.find('C');
    ASSERT_NE(std::string::npos, firstCommit) << ops;
    EXPECT_NE(std::string::npos, ops.substr(0, firstCommit).find("W1")) << ops;
    EXPECT_NE(std::string::npos, ops.substr(0, firstCommit).find("W2")) << ops;
    EXPECT_NE(std::string::npos, ops.find("C1")) << ops;
    EXPECT_NE(std::string::npos, ops.find("C2")) << ops;
    EXPECT_EQ((Rows{"1 one"}), rowsCommitted(1));
    EXPECT_EQ((Rows{"2 two"}), rowsCommitted(2));
}

TEST_F(TransOneDbTest, OneDatabaseCommitsWithoutAPrecommit) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "one"));
    opLog().clear();
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    const std::string ops = opText();
    // The result is 0 only if the text opens with W, so a write must be the first operation of
    // this commit; C1 may follow anywhere.
    EXPECT_EQ(ops.find('W'), 0u) << ops;
    EXPECT_NE(std::string::npos, ops.find("C1")) << ops;
    EXPECT_EQ((Rows{"1 one"}), rowsCommitted(1));
}

// The position among dbOperation calls of database n's commit in a commit
// of one row per database.
class TransEndFailure : public TransTest {
  protected:
    // Runs one real commit and finds the position by reading the log. It leaves the row "100
    // probe" committed in both databases, which the tests using it must count among their expected
    // rows. The result starts at 1, and 0 means not found.
    uint64_t commitCall(int db) {
        (void)forward();
        EXPECT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
        EXPECT_EQ(sOKAY, insert(1, 100, "probe"));
        EXPECT_EQ(sOKAY, insert(2, 100, "probe"));
        opLog().clear();
        EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
        uint64_t n = 0;
        for (const kivtest::SentOp &o : opLog().ops()) {
            // Writes go through a different slot from dbOperation and must not be counted, as the
            // failure is armed on dbOperation calls alone. If the log held only W1, W2, C1 and C2,
            // the answer would be 1 for database 1 and 2 for database 2.
            if (o.write) continue;
            ++n;
            if (o.db == serverDb(db) && o.op == DB_OP_COMMIT) return n;
        }
        ADD_FAILURE() << opText();
        return 0;
    }
};

TEST_F(TransEndFailure, TheOtherDatabaseCommitsTheFailedOneRollsBackAndNothingStaysOpen) {
    // The second database is the one to fail, because by then the first has already committed and
    // cannot be taken back.
    const uint64_t nth = commitCall(2);
    ASSERT_GT(nth, 0u);
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "inside a framed call" : "outside a frame");
        // Each round has an id of its own, so the rows at the end show the result of both rounds
        // separately.
        const int32_t id = framed ? 2 : 1;
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
        ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a")); // merged into the transaction by the commit
        ASSERT_EQ(sOKAY, insert(1, id, "committed"));
        ASSERT_EQ(sOKAY, insert(2, id, "rolled back"));
        // The position counts from the moment the failure is armed, so this must come after the
        // inserts and directly before the commit. It was measured without a savepoint and fits
        // here only as long as merging one adds no dbOperation call ahead of the failing commit.
        fwd_->failCall(KIV_TFS_SLOT(dbOperation), nth, eBADWRITE);
        const KIV_RETCODE rc = framed ? inFrame([&] { return cxp_transCommit(hdbc_, hdbc_->transId); })
                                      : cxp_transCommit(hdbc_, hdbc_->transId);
        EXPECT_LT(rc, 0) << "the failure is reported";
        // The count is not reset between the rounds, so the second expects 2.
        EXPECT_EQ(framed ? 2u : 1u, fwd_->injected());
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2))) << "no core transaction was left open";
    }
    // The rows come sorted as text and not by number, which puts 100 between 1 and 2. Both rounds'
    // rows are here, since the first database had committed before the second one failed.
    EXPECT_EQ((Rows{"1 committed", "100 probe", "2 committed"}), rowsCommitted(1));
    EXPECT_EQ((Rows{"100 probe"}), rowsCommitted(2));
    // A new transaction starts and commits in both.
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(2, 3, "later"));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ((Rows{"100 probe", "3 later"}), rowsCommitted(2));
}

// The first database's commit fails before the second has been asked to commit, so nothing is
// final yet and the already precommitted second database can still be rolled back. Only the
// probe's rows remain in either.
TEST_F(TransEndFailure, WhenTheFirstDatabaseFailsToCommitNothingIsCommitted) {
    const uint64_t nth = commitCall(1);
    ASSERT_GT(nth, 0u);
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "rolled back"));
    ASSERT_EQ(sOKAY, insert(2, 1, "rolled back"));
    fwd_->failCall(KIV_TFS_SLOT(dbOperation), nth, eBADWRITE);
    EXPECT_LT(cxp_transCommit(hdbc_, hdbc_->transId), 0);
    EXPECT_EQ(1u, fwd_->injected());
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2))) << "the second database was not left open";
    EXPECT_EQ((Rows{"100 probe"}), rowsCommitted(1));
    EXPECT_EQ((Rows{"100 probe"}), rowsCommitted(2));
}

TEST_F(TransEndFailure, AFailedPrecommitRollsTheWholeTransactionBack) {
    (void)forward();
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "one"));
    ASSERT_EQ(sOKAY, insert(2, 2, "two"));
    // Armed after the inserts, so that their own writes are not counted. The second write belongs
    // to tb as long as the precommit of ta takes exactly one.
    fwd_->failCall(KIV_TFS_SLOT(dbWriteItems), 2, eBADWRITE); // the second database's precommit
    EXPECT_LT(cxp_transCommit(hdbc_, sql_transid), 0);
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    // No probe ran in this test, so both databases must be completely empty. The first one was
    // already precommitted, which does not keep it from being rolled back.
    EXPECT_EQ(Rows{}, rowsCommitted(1)) << "nothing committed anywhere";
    EXPECT_EQ(Rows{}, rowsCommitted(2));
}

// A DDL transaction as the DDL executor makes it: one record, named after
// the database, with one update transaction locking its catalog table.
void startDdl(KIV_SQL hdbc, int n) {
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    SQL_TRANS *t = nullptr;
    ASSERT_EQ(sOKAY, createSqlTransHandle(hdbc, transTypeDDL, hdbc->dbs[n].name, &t));
    KIV_TRANS core = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(hdbc->dbs[n].hDb, KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, &core));
    ASSERT_EQ(sOKAY, sqlTransAddCore(t, core));
    ASSERT_EQ(sOKAY, sqlTransPush(hdbc, t));
    // The push alone puts the record on the stack; this step makes it the connection's
    // transaction, so that type 7 and the database's name appear after the bar in the stack text.
    ASSERT_EQ(sOKAY, transSetCurrent(hdbc, t));
    // Ending the DDL transaction has to set this pointer back to null, so the tests check it after
    // both a commit and a rollback.
    hdbc->ddl_odp = &hdbc->dbs[n];
}

TEST_F(TransTest, ADdlTransactionWithTwoDatabasesOpenEndsOnlyItsOwnRecord) {
    ASSERT_NO_FATAL_FAILURE(startDdl(hdbc_, 2));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    EXPECT_EQ("6:a/1 7:tb/1 | 7:tb 0", stackText()) << "the savepoint covers the DDL's database only";
    ASSERT_EQ(sOKAY, insert(2, 1, "committed"));
    // The transaction's name is the database's, "tb" here, and the commit must accept it like any
    // other. It ends the savepoint above the record too.
    EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(nullptr, hdbc_->ddl_odp);
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    EXPECT_EQ((Rows{"1 committed"}), rowsCommitted(2));

    ASSERT_NO_FATAL_FAILURE(startDdl(hdbc_, 1));
    ASSERT_EQ(sOKAY, insert(1, 1, "rolled back"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    ASSERT_EQ(sOKAY, insert(1, 2, "rolled back"));
    // Row 2 was written after the savepoint and goes, row 1 stays, and the DDL record remains open
    // below the savepoint. The rollback without a name further down then undoes row 1 as well.
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, "a")) << "to a savepoint, not the whole DDL";
    EXPECT_EQ("6:a/1 7:ta/1 | 7:ta 0", stackText());
    EXPECT_EQ((Rows{"1 rolled back"}), rowsSeen(1));
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(nullptr, hdbc_->ddl_odp);
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(Rows{}, rowsCommitted(1));
}

// ROLLBACK TO SAVEPOINT names a savepoint: the name of the transaction
// itself, or of a database's DDL record, is no savepoint and rolls nothing
// back (only "$SQLTRANS" also names the implicit transaction, which a
// failing statement with autocommit on rolls back).
TEST_F(TransTest, RollbackToSavepointNamesOnlySavepoints) {
    struct Case {
        const char *name;
        bool ddl;
        const char *stack;
    };
    // Names are compared without regard to case, so "T" is tried too: it also matches the
    // transaction's name and must be refused just the same.
    const Case cases[] = {
        {"t", false, "2:t/2 | 2:t 0"},
        {"T", false, "2:t/2 | 2:t 0"},
        {"ta", true, "7:ta/1 | 7:ta 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ddl) {
            ASSERT_NO_FATAL_FAILURE(startDdl(hdbc_, 1));
        } else {
            ASSERT_EQ(sOKAY, transStartUpdateAndLock(hdbc_, "t", nullptr, nullptr, nullptr));
        }
        ASSERT_EQ(sOKAY, insert(1, 1, "kept"));
        EXPECT_EQ(eINVTRID, cxp_transRollback(hdbc_, c.name));
        EXPECT_EQ(c.stack, stackText());
        EXPECT_EQ(Rows{"1 kept"}, rowsSeen(1));
        // A refused rollback must leave the DDL state alone, including the pointer to the database
        // being worked on.
        if (c.ddl) {
            EXPECT_EQ(&hdbc_->dbs[1], hdbc_->ddl_odp);
        }
        // Ends the transaction completely, so that the next case can start its own and finds no
        // row from this one.
        ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
        EXPECT_EQ(" | 0:- 0", stackText());
    }
    // The implicit transaction of a statement without a statement savepoint.
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "undone"));
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, sql_transid));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(Rows{}, rowsCommitted(1));
}

// PRECOMMIT ends the core marks nested in the transaction, the savepoints'
// among them: their records go too (their changes and queued actions kept
// by the transaction), so that nothing on the stack holds a mark that is
// gone.
TEST_F(TransTest, PrecommitEndsTheSavepointsAboveTheTransaction) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "before a"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    // This row lies between the two savepoints. When their records are dropped, its change must
    // pass to the transaction, and the commit at the end has to store it.
    ASSERT_EQ(sOKAY, insert(2, 1, "after a"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "b"));
    ASSERT_EQ(sOKAY, transPrecommit(hdbc_, hdbc_->transId));
    EXPECT_EQ("2:$SQLTRANS/2 | 2:$SQLTRANS 0", stackText());
    EXPECT_EQ(eINVTRID, cxp_transRollback(hdbc_, "a")) << "no savepoint is left";
    // The transaction was precommitted separately, and a commit must still be able to finish it
    // from that state.
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(Rows{"1 before a"}, rowsCommitted(1));
    EXPECT_EQ(Rows{"1 after a"}, rowsCommitted(2));
}

TEST_F(TransTest, CommitFailsCleanlyAtEveryAllocation) {
    const int64_t used = contagUsed();
    uint64_t failures = 0;
    int32_t id = 0;
    // Each round builds a complete transaction and lets one later allocation fail during its
    // commit, until a commit runs through without reaching the failing one.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
        ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
        // Some rounds commit their rows, so each one needs a new id to tell its own row from those
        // of earlier rounds.
        ++id;
        ASSERT_EQ(sOKAY, insert(1, id, "x"));
        ASSERT_EQ(sOKAY, insert(2, id, "x"));
        // The failure can strike in the frame around the call before the commit is reached. The
        // flag tells this apart from a commit that failed, since in that case the transaction is
        // still open and the test has to roll it back.
        bool ran = false;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = inFrame([&] {
            ran = true;
            return cxp_transCommit(hdbc_, hdbc_->transId);
        });
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!ran) {
            // The frame itself failed before the commit was called.
            ASSERT_NE(sOKAY, rc);
            ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
            continue;
        }
        // Committed or rolled back, never left open.
        ASSERT_EQ(" | 0:- 0", stackText());
        ASSERT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        ASSERT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
        ASSERT_EQ(used, contagUsed());
        const Rows one = rowsCommitted(1);
        const bool committed = std::find(one.begin(), one.end(), std::to_string(id) + " x") != one.end();
        // The check goes one way only: a reported success must have stored the row, but an error
        // does not prove that the first database kept nothing, as it can commit before a later
        // step fails.
        if (rc == sOKAY) {
            ASSERT_TRUE(committed);
        }
        if (!hit) break;
        // Adds 1 only for a commit that reported an error; one that succeeded despite the failed
        // allocation does not count.
        failures += rc != sOKAY;
        ASSERT_LT(n, 2000u);
    }
    EXPECT_GT(failures, 0u);
}

TEST_F(TransTest, SavepointFailsCleanlyAtEveryAllocation) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    // Setting and releasing a savepoint once beforehand takes care of memory that is allocated the
    // first time and then kept, so that the baseline below can be compared exactly.
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "warm"));
    ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, "warm"));
    const int64_t used = contagUsed();
    const std::string before = stackText();
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = inFrame([&] { return cxp_transSavepoint(hdbc_, "a"); });
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            ASSERT_EQ("6:a/2 " + before, stackText());
            // The savepoint is released to bring the stack back to its starting text, which every
            // round relies on.
            ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, "a"));
            ASSERT_EQ(used, contagUsed());
            if (!hit) break;
            continue;
        }
        ++failures;
        ASSERT_EQ(before, stackText());
        ASSERT_EQ(used, contagUsed());
        // The transaction is still whole: a change rolls back and commits.
        ASSERT_LT(n, 500u);
    }
    EXPECT_GT(failures, 0u);
    // The same transaction has been open through the whole loop, so this row and its commit show
    // that no failed savepoint damaged it.
    ASSERT_EQ(sOKAY, insert(1, 1, "still works"));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ((Rows{"1 still works"}), rowsCommitted(1));
}

TEST_F(TransTest, FreeingTheConnectionWithATransactionOpenRollsItBackAndLeavesNothing) {
    // Connections of the test's own, so that their tags can be counted:
    // the first one warms up what the process keeps once a database has
    // been written (the server's), the second must leave as many tags as
    // it found.
    for (const bool measured : {false, true}) {
        SCOPED_TRACE(measured ? "measured" : "warm-up");
        KIV_SQL c = nullptr;
        // Counted before the connection is allocated, so that everything belonging to it has to be
        // gone again after the free.
        const int64_t tags = psp_liveTagCount();
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &c));
        ASSERT_EQ(sOKAY, catalogSet(c, kivtest::kTransDdl));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(c, name(1), KIV_OPEN_SHARED, &n));
        ASSERT_EQ(sOKAY, catOpenDatabase(c, name(2), KIV_OPEN_SHARED, &n));
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(c));
        ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(c->dbs[1].hDb, 1, "lost"));
        ASSERT_EQ(sOKAY, cxp_transSavepoint(c, "a"));
        ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(c->dbs[2].hDb, 1, "lost"));
        // Makes sure that there is a stack to release; without one the tag count below would prove
        // nothing.
        ASSERT_NE(nullptr, c->stTrans);
        // The connection is freed with no rollback or disconnect before it, so the free itself has
        // to end the transaction in both databases.
        ASSERT_EQ(sOKAY, kiv_sqlFree(c));
        if (measured) {
            EXPECT_EQ(tags, psp_liveTagCount()) << "the stack's tag went with the connection";
        }
    }
    EXPECT_EQ(Rows{}, rowsCommitted(1));
    EXPECT_EQ(Rows{}, rowsCommitted(2));
}

// Disconnecting with a transaction, a savepoint and a query's read-lock
// record on the stack rolls all of them back: the connection is left with
// no transaction and an empty stack, and connects again to a clean state.
TEST_F(TransTest, DisconnectingInTheMiddleOfATransactionLeavesNoTransaction) {
    KIV_SQL c = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &c));
    ASSERT_EQ(sOKAY, catalogSet(c, kivtest::kTransDdl));
    // The second round connects the same connection again, so anything left by the first
    // disconnect would show in the checks at the top of the loop.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sOKAY, kiv_sqlConnect(c, nullptr, "ta,tb", KIV_OPEN_SHARED));
        // Three databases are the system catalog in dbs[0] and the two named in the connect call.
        ASSERT_EQ(3u, c->nodbs);
        EXPECT_EQ(transTypeNone, c->transType);
        ASSERT_EQ(nullptr, sqlTransTop(c));
        ASSERT_EQ(sOKAY, cxp_transStartUpdate(c));
        ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(c->dbs[1].hDb, 1, "lost"));
        ASSERT_EQ(sOKAY, cxp_transSavepoint(c, "a"));
        ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(c->dbs[2].hDb, 1, "lost"));
        (void)pushReadLocks(c, "query");
        ASSERT_EQ(sOKAY, kiv_sqlDisconnect(c));
        EXPECT_EQ(transTypeNone, c->transType);
        EXPECT_EQ(nullptr, c->transId);
        EXPECT_EQ(0u, sqlTransCount(c));
    }
    ASSERT_EQ(sOKAY, kiv_sqlFree(c));
    EXPECT_EQ(Rows{}, rowsCommitted(1));
    EXPECT_EQ(Rows{}, rowsCommitted(2));
}

TEST_F(TransTest, ADatabaseClosedUnderATransactionIsNotTouchedAgain) {
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(1, 1, "rolled back"));
    ASSERT_EQ(sOKAY, insert(2, 1, "lost"));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    // The core rolls the closed database's transaction back and frees its
    // handles with the database handle.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    // The commit has to report the loss and still clean up completely: the stack ends up empty and
    // the database that is still open is rolled back, not left in a transaction.
    EXPECT_EQ(eDBNOTOPEN, cxp_transCommit(hdbc_, sql_transid)) << "the closed database's changes were lost";
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(Rows{}, rowsCommitted(1)) << "the precommit failed: the whole transaction rolled back";
    ZSQL_DBID n = 0;
    // Opened again so that its rows can be read and the second half of the test can write to it as
    // database 2 once more.
    ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, name(2), KIV_OPEN_SHARED, &n));
    EXPECT_EQ(Rows{}, rowsCommitted(2));

    // A rollback has nothing to report: the core already rolled the closed
    // database back.
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, insert(2, 1, "lost"));
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_EQ(Rows{}, rowsCommitted(2));
}

} // namespace
