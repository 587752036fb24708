// routine_trans_test.cpp - the table locks of a transaction routine (its
// body one BEGIN TRANSACTION block): the tables its statements read and
// write are locked when the call begins, before any statement runs, and
// held until the call ends; another connection that would change a read
// table, or read or change a written one, is refused in the meantime.
// The call is held open at a result set of its body, so no timing is
// needed: the other connection asks with a lock time-out of 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivsql.h"
#include "sql/zsqlsys.h"
#include "routine_run.h"

namespace {
namespace routine_trans_test {

using kivtest::sqlapi::RoutineRunTest;

constexpr char kDdl[] = "CREATE TABLE t (id INTEGER);\n"
                        "CREATE TABLE audit (n INTEGER);\n"
                        "CREATE TABLE spare (x INTEGER);\n";

class RoutineTrans : public RoutineRunTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override {}

    void SetUp() override {
        RoutineRunTest::SetUp();
        if (HasFatalFailure()) return;
        run({"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
             // The body reads t and then writes audit: when it stops at
             // its SELECT, audit is untouched yet.
             "CREATE PROCEDURE tx() MODIFIES SQL DATA BEGIN TRANSACTION SELECT id FROM t; "
             "INSERT INTO audit VALUES (1); END",
             "COMMIT"});
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(other(), "timeout", "0"));
    }

    // Runs sql on the other connection and ends its transaction: the code.
    KIV_RETCODE otherRuns(const std::string &sql) {
        const KIV_RETCODE rc = execOn(other(), sql);
        (void)kiv_sqlEndRollback(other()); // nothing of it is kept
        return rc;
    }

    // The rows of the statement's current result, one text per row.
    static std::vector<std::string> rows(KIV_STMT s) {
        std::vector<std::string> out;
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        KIV_RETCODE rc = sOKAY;
        while ((rc = kiv_stmtFetch(s, &vals, &n)) == sOKAY) out.push_back(std::to_string(vals[0].vt.i32v));
        EXPECT_EQ(sNODATA, rc);
        return out;
    }
};

TEST_F(RoutineTrans, ListedTablesStayLockedWhileTheCallRuns) {
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "CALL tx()")) << lastInfo();
    // The call waits at its SELECT, holding its transaction.
    struct Case {
        const char *sql;
        KIV_RETCODE rc;
    };
    const Case held[] = {
        {"INSERT INTO audit VALUES (9)", eSQL_TIMEOUT}, // written by the body, not yet reached
        {"SELECT n FROM audit", eSQL_TIMEOUT},
        {"INSERT INTO t VALUES (9)", eSQL_TIMEOUT}, // read by the body
        {"SELECT id FROM t", sOKAY},
        {"INSERT INTO spare VALUES (9)", sOKAY}, // not the routine's
    };
    for (const Case &c : held) EXPECT_EQ(c.rc, otherRuns(c.sql)) << c.sql;
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), rows(s));
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(s)) << lastInfo();
    // The call's end committed its transaction and let the locks go.
    EXPECT_EQ(sOKAY, otherRuns("INSERT INTO audit VALUES (9)")) << info_;
    EXPECT_EQ(sOKAY, otherRuns("INSERT INTO t VALUES (9)")) << info_;
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    run({"COMMIT"});
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT n FROM audit")) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"1"}), rows(s));
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// A listed table another connection holds: the call fails at its start,
// before its body runs, with the transaction it began rolled back.
TEST_F(RoutineTrans, ATableHeldElsewhereEndsTheCallBeforeItsBody) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "timeout", "0"));
    ASSERT_EQ(sOKAY, execOn(other(), "INSERT INTO audit VALUES (5)")) << info_; // held, uncommitted
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
    EXPECT_EQ(eSQL_TIMEOUT, kiv_stmtExecuteDirect(s, "CALL tx()"));
    EXPECT_EQ(nullptr, s->pCall);
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(other()));
    // Once it is free the call runs.
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "CALL tx()")) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), rows(s));
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(s)) << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

} // namespace routine_trans_test
} // namespace
