// sql_trans_stmt_test.cpp - the transaction, database, lock and SET
// statements as an application runs them through the public interface:
// the refusals of START TRANSACTION and of SET as one table of statements
// with their codes and texts; rows written by SQL kept by COMMIT, undone by
// ROLLBACK and by ROLLBACK TO SAVEPOINT, with autocommit on and off; the
// tables a transaction started with ON lists may read; OPEN and CLOSE of a
// second database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivsql.h"
#include "sql/zsqlsys.h"
#include "sql_api_run.h"

namespace {
namespace trans_stmt_test {

using kivtest::sqlapi::SqlApiTest;

constexpr char kTransDdl[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20));\n"
                             "CREATE TABLE u (x INTEGER);\n";
constexpr char kSecondDdl[] = "CREATE TABLE w (y INTEGER);\n";

class TransStmtTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return kTransDdl; }
    void loadRows() override { insertRows("t", {"id", "name"}, {{1, "one"}}); }

    // Runs sql on a statement of its own: the code of the prepare, or of
    // the execute when the prepare succeeded.
    KIV_RETCODE exec(const std::string &sql) {
        KIV_STMT s = stmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        info_ = rc == sOKAY ? "" : lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    // Runs each statement, which must succeed.
    void run(const std::vector<std::string> &sqls) {
        for (const auto &sql : sqls) ASSERT_EQ(sOKAY, exec(sql)) << sql << ": " << info_;
    }
    ZSQL_TRANS_TYPE status() {
        ZSQL_TRANS_TYPE t = -1;
        EXPECT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
        return t;
    }
    // The ids of t, in order, as "1;2;".
    std::string ids() {
        const auto got = query("SELECT id FROM t ORDER BY id");
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::string out;
        for (const auto &r : got.rows) out += r.at(0) + ";";
        return out;
    }
    // Opens the second database d2 (table w) by statement.
    void openSecond() {
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kSecondDdl));
        run({"OPEN DATABASE d2"});
    }

    std::string info_;
};

TEST_F(TransStmtTest, StatementsAsOneTable) {
    ASSERT_NO_FATAL_FAILURE(openSecond());
    struct Case {
        std::vector<std::string> before; // run first, each must succeed
        const char *sql;
        KIV_RETCODE rc;
        const char *info; // nullptr: not checked
    };
    const std::vector<Case> cases = {
        {{}, "START TRANSACTION READ ONLY, READ ONLY", eSQL_TRMODE, nullptr},
        {{}, "START TRANSACTION READ ONLY ON (apidb.t), READ WRITE ON (d2.w)", eSQL_MULTIDBTRANS, "d2"},
        {{}, "START TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", eNOTIMPLEMENTED, nullptr},
        {{}, "START TRANSACTION ISOLATION LEVEL REPEATABLE READ", eNOTIMPLEMENTED, nullptr},
        {{}, "START TRANSACTION ISOLATION LEVEL SNAPSHOT", eNOTIMPLEMENTED, nullptr},
        {{}, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", eNOTIMPLEMENTED, nullptr},
        {{}, "SET TIMEOUT 40000", eSYNTAX, "invalid SET statement"},
        {{}, "SET STATISTICS HISTOSIZE 5", eRANGE, "histosize must be between 10 and 100"},
        {{}, "SET SORT COST FACTOR 1.0", eSQL_SORTCOST, nullptr},
        {{}, "SET TIME ZONE '+14:01'", eRANGE, nullptr},
        {{}, "SET DISTINCT CACHE SIZE 99", eSQL_CACHESIZE, nullptr},
        {{}, "SET DATABASE apidb ENCRYPTION ON", eNOTSUPPORTED, nullptr},
        {{}, "SET DATABASE d2 ENCRYPTION OFF WITH FULL REENCRYPTION", eNOTSUPPORTED, nullptr},
        {{}, "UNSET NOTHING", eSYNTAX, "invalid UNSET statement"},
        {{}, "SET x = 1", eSQL_UNDECLAREDVARREF, nullptr},
        // A transaction started with lists reads only the tables named.
        {{"START TRANSACTION READ ONLY ON (apidb.t)"}, "SELECT x FROM u", eNOTLOCKED, nullptr},
        // A start inside a transaction, a savepoint outside one.
        {{"START TRANSACTION"}, "START TRANSACTION READ ONLY", eTRACTIVE, nullptr},
        {{}, "SAVEPOINT sp", eTRNOTACT, nullptr},
        {{}, "RELEASE SAVEPOINT sp", eTRNOTACT, nullptr},
        {{"START TRANSACTION"}, "RELEASE SAVEPOINT nosuch", eINVTRID, nullptr},
        {{}, "PRECOMMIT", eTRNOTACT, nullptr},
        {{}, "OPEN DATABASE d2", eDBOPEN, nullptr},
        {{}, "UPDATE STATISTICS ON nosuch", eDBNOTOPEN, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(run(c.before));
        EXPECT_EQ(c.rc, exec(c.sql));
        if (c.info != nullptr) {
            EXPECT_STRCASEEQ(c.info, info_.c_str());
        }
        // What a case started ends here; nothing is left open.
        ASSERT_EQ(sOKAY, exec("ROLLBACK")) << info_;
        EXPECT_EQ(transTypeNone, status());
    }
}

TEST_F(TransStmtTest, CommitKeepsAndRollbackUndoesRows) {
    run({"START TRANSACTION", "INSERT INTO t VALUES (2, 'two')"});
    EXPECT_EQ(transTypeUpdate, status());
    run({"ROLLBACK"});
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ("1;", ids());

    run({"START TRANSACTION READ WRITE", "INSERT INTO t VALUES (2, 'two')", "COMMIT WORK"});
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ("1;2;", ids());

    // A named transaction, and COMMIT or ROLLBACK with none open.
    run({"START TRANSACTION tx1", "DELETE FROM t WHERE id = 2", "ROLLBACK WORK", "COMMIT", "ROLLBACK"});
    EXPECT_EQ("1;2;", ids());
    run({"START TRANSACTION READ ONLY"});
    EXPECT_EQ(transTypeRead, status());
    run({"COMMIT"});
    run({"START TRANSACTION SNAPSHOT"});
    EXPECT_EQ(transTypeSnapshot, status());
    run({"ROLLBACK"});
    EXPECT_EQ(transTypeNone, status());
}

TEST_F(TransStmtTest, SavepointsRollBackPartOfTheTransaction) {
    run({"START TRANSACTION", "INSERT INTO t VALUES (2, 'two')", "SAVEPOINT a", "INSERT INTO t VALUES (3, 'three')",
         "SAVEPOINT b", "INSERT INTO t VALUES (4, 'four')", "ROLLBACK TO SAVEPOINT b"});
    // Back to b, which stays set: row 4 goes, the rest stays.
    EXPECT_EQ(transTypeUpdate, status());
    EXPECT_EQ("1;2;3;", ids());
    run({"INSERT INTO t VALUES (5, 'five')", "ROLLBACK TO SAVEPOINT b", "INSERT INTO t VALUES (6, 'six')",
         "RELEASE SAVEPOINT a"});
    // Releasing a forgets a and b and keeps their rows.
    EXPECT_EQ(eINVTRID, exec("ROLLBACK TO SAVEPOINT b"));
    run({"PRECOMMIT", "COMMIT"});
    EXPECT_EQ("1;2;3;6;", ids());

    // Setting a savepoint again moves it.
    run({"START TRANSACTION", "SAVEPOINT m", "INSERT INTO t VALUES (7, 'seven')", "SAVEPOINT m",
         "INSERT INTO t VALUES (8, 'eight')", "ROLLBACK TO SAVEPOINT m", "COMMIT"});
    EXPECT_EQ("1;2;3;6;7;", ids());
}

TEST_F(TransStmtTest, AutocommitOffKeepsTheImplicitTransactionOpen) {
    // Off (the default): a modification outside a transaction starts one
    // that stays open until COMMIT or ROLLBACK.
    run({"INSERT INTO t VALUES (2, 'two')"});
    EXPECT_EQ(transTypeUpdate, status());
    run({"ROLLBACK"});
    EXPECT_EQ("1;", ids());
    run({"INSERT INTO t VALUES (3, 'three')", "COMMIT"});
    EXPECT_EQ("1;3;", ids());

    // On: each modification commits at once, except inside a transaction
    // START TRANSACTION opened, which holds autocommit off until it ends.
    run({"SET TRANSACTION AUTOCOMMIT ON", "INSERT INTO t VALUES (4, 'four')"});
    EXPECT_EQ(transTypeNone, status());
    run({"START TRANSACTION", "INSERT INTO t VALUES (5, 'five')", "DELETE FROM t WHERE id = 1"});
    EXPECT_EQ(transTypeUpdate, status());
    run({"ROLLBACK"});
    EXPECT_EQ("1;3;4;", ids());
    run({"DELETE FROM t WHERE id = 3"});
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ("1;4;", ids());
    // And off again.
    run({"SET TRANSACTION AUTOCOMMIT OFF", "DELETE FROM t WHERE id = 4"});
    EXPECT_EQ(transTypeUpdate, status());
    run({"ROLLBACK"});
    EXPECT_EQ("1;4;", ids());
}

TEST_F(TransStmtTest, OnListsLockTheirTablesForAnotherConnection) {
    // A second connection to the same database, answering at once when a
    // lock is held.
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(other, nullptr, kApiDb, KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(other, "timeout", "0"));
    KIV_STMT os = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(other, &os));
    auto otherRuns = [&](const char *sql) {
        KIV_RETCODE rc = kiv_stmtPrepare(os, sql);
        if (rc == sOKAY) rc = kiv_stmtExecute(os);
        if (rc == sOKAY) rc = kiv_stmtClose(os);
        (void)kiv_sqlEndRollback(other);
        return rc;
    };
    ASSERT_EQ(sOKAY, otherRuns("INSERT INTO u VALUES (1)"));

    run({"START TRANSACTION tx2 READ WRITE ON (t), READ ONLY ON (u)", "INSERT INTO t VALUES (2, 'two')"});
    // t is write-locked: the other connection can neither read nor write
    // it; u is only read-locked.
    EXPECT_EQ(eSQL_TIMEOUT, otherRuns("INSERT INTO t VALUES (3, 'three')"));
    EXPECT_EQ(eSQL_TIMEOUT, otherRuns("INSERT INTO u VALUES (2)"));
    EXPECT_EQ(sOKAY, otherRuns("SELECT x FROM u"));
    run({"COMMIT"});
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ(sOKAY, otherRuns("INSERT INTO t VALUES (3, 'three')"));
    EXPECT_EQ("1;2;", ids());

    // LOCK TABLE and UNLOCK TABLE compile, and their execution is refused
    // as not implemented rather than taking locks it could not release.
    for (const char *sql : {"LOCK TABLE t WRITE", "UNLOCK TABLE t", "UNLOCK TABLE ALL"}) {
        EXPECT_EQ(eNOTIMPLEMENTED, exec(sql)) << sql;
    }
    EXPECT_EQ(sOKAY, otherRuns("INSERT INTO t VALUES (4, 'four')"));
    EXPECT_EQ(sOKAY, kiv_stmtFree(os));
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
}

TEST_F(TransStmtTest, DatabasesOpenAndCloseByStatement) {
    ASSERT_NO_FATAL_FAILURE(openSecond());
    run({"INSERT INTO d2.w VALUES (7)", "COMMIT"});
    const auto got = query("SELECT y FROM w");
    ASSERT_EQ(sOKAY, got.rc) << got.failure();
    EXPECT_EQ("7\n", kivtest::sqlapi::rowsText(got.rows));
    // A transaction keeps its databases open.
    run({"START TRANSACTION"});
    EXPECT_EQ(eTRACTIVE, exec("CLOSE DATABASE d2"));
    run({"ROLLBACK", "CLOSE DATABASE d2"});
    EXPECT_NE(sOKAY, query("SELECT y FROM w").rc);
    EXPECT_EQ(eDBNOTOPEN, exec("CLOSE DATABASE d2"));
    run({"USE d2 READ ONLY"});
    const auto again = query("SELECT y FROM d2.w");
    ASSERT_EQ(sOKAY, again.rc) << again.failure();
    EXPECT_EQ("7\n", kivtest::sqlapi::rowsText(again.rows));
    // INITIALIZE empties a database and keeps its tables.
    run({"CLOSE DATABASE d2", "OPEN DATABASE d2", "INITIALIZE DATABASE d2"});
    const auto emptied = query("SELECT y FROM d2.w");
    ASSERT_EQ(sOKAY, emptied.rc) << emptied.failure();
    EXPECT_TRUE(emptied.rows.empty()) << kivtest::sqlapi::rowsText(emptied.rows);
    EXPECT_EQ("1;", ids());
}

} // namespace trans_stmt_test
} // namespace
