// insert_exec_test.cpp - what a failing INSERT leaves inside a transaction,
// through the public interface: a row refused for a duplicate of either
// unique key, a text too long or a CHECK constraint leaves the
// transaction's other rows, its savepoints and every key as they were; a
// statement trigger failing after its own INSERT takes back the statement
// with both; an INSERT failing inside a procedure keeps what the CALL did
// before it; an INSERT ... SELECT failing at its third row keeps none;
// and a prepared INSERT failing at each allocation in turn, over enough
// rows to split the keys' leaves and with a text too long, leaves the table
// as it was each time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivsql.h"
#include "kivvalue.h"
#include "psp/system/fault_inject.h"
#include "routine_run.h"
#include "sql/zsqlsys.h"

namespace {
namespace insert_exec_test {

using kivtest::sqlapi::RoutineRunTest;

constexpr char kDdl[] = "CREATE TABLE r (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(8));\n"
                        "CREATE INDEX r_b ON r (b);\n"
                        "CREATE TABLE audit (n INTEGER);\n"
                        "CREATE TABLE src (id INTEGER, a INTEGER);\n";

class InsertRun : public RoutineRunTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override {
        insertRows("r", {"id", "a", "b", "c"}, {{1, 10, 1, "one"}, {2, 20, 2, "two"}});
        insertRows("src", {"id", "a"}, {{5, 50}, {6, 60}, {1, 70}, {7, 80}});
    }
    void SetUp() override {
        RoutineRunTest::SetUp();
        if (HasFatalFailure()) return;
        run({"CREATE UNIQUE INDEX r_a ON r (a)", "COMMIT"});
    }

    // The values of a query's rows, "v,v;" each, in the query's order.
    std::string rowsOf(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << sql << ": " << got.failure();
        std::string out;
        for (const auto &r : got.rows) {
            for (size_t c = 0; c < r.size(); ++c) out += (c > 0 ? "," : "") + r[c];
            out += ";";
        }
        return out;
    }
    // r by its primary key, then each row found again through each
    // secondary key: a key entry left behind or missing shows as a
    // difference.
    std::string table() {
        std::string out = rowsOf("SELECT id, a, b, c FROM r ORDER BY id");
        out += "|" + rowsOf("SELECT id FROM r WHERE a >= 0 ORDER BY a");
        out += "|" + rowsOf("SELECT id FROM r WHERE b >= 0 ORDER BY b, id");
        return out;
    }
    ZSQL_TRANS_TYPE status() {
        ZSQL_TRANS_TYPE t = -1;
        EXPECT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
        return t;
    }
};

TEST_F(InsertRun, AFailedRowLeavesTheTransactionsOtherRowsAndSavepoints) {
    ASSERT_NO_FATAL_FAILURE(run({"CREATE TABLE chk (id INTEGER PRIMARY KEY, v INTEGER)",
                                 "ALTER TABLE chk ADD CONSTRAINT positive CHECK (v > 0)", "COMMIT"}));
    struct Case {
        const char *sql;
        KIV_RETCODE rc;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO r VALUES (1, 99, 9, 'dup')", eDUPLICATE},         // the primary key
        {"INSERT INTO r VALUES (9, 30, 9, 'dupa')", eDUPLICATE},        // the second unique key only
        {"INSERT INTO r VALUES (9, 99, 9, 'ninetynine')", eSTRTOOLONG}, // made, then taken back
        {"INSERT INTO chk VALUES (9, -1)", eCHECK},                     // made, then refused
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r VALUES (3, 30, 3, 'three')", "INSERT INTO chk VALUES (1, 1)",
                                     "SAVEPOINT sp", "INSERT INTO r VALUES (4, 40, 1, 'four')"}));
        const std::string before = table();
        const std::string chkBefore = rowsOf("SELECT id, v FROM chk ORDER BY id");
        EXPECT_EQ(c.rc, exec(c.sql)) << info_;
        EXPECT_EQ(transTypeUpdate, status());
        EXPECT_EQ(before, table());
        EXPECT_EQ(chkBefore, rowsOf("SELECT id, v FROM chk ORDER BY id"));
        // The savepoint is still the one set: going back to it takes row 4
        // only, and the rows before it stay until the transaction's end.
        ASSERT_NO_FATAL_FAILURE(run({"ROLLBACK TO SAVEPOINT sp"}));
        EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;|1;2;3;|1;2;3;", table());
        ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r VALUES (5, 50, 0, 'five')", "ROLLBACK"}));
        EXPECT_EQ("1,10,1,one;2,20,2,two;|1;2;|1;2;", table());
        EXPECT_EQ("", rowsOf("SELECT id FROM chk"));
    }
    // Each refused row goes in once it is right.
    ASSERT_NO_FATAL_FAILURE(
        run({"INSERT INTO r VALUES (9, 90, 9, 'nine')", "INSERT INTO chk VALUES (9, 1)", "COMMIT"}));
    EXPECT_EQ("1,10,1,one;2,20,2,two;9,90,9,nine;|1;2;9;|1;2;9;", table());
}

TEST_F(InsertRun, AStatementTriggersFailureTakesBackItsStatement) {
    // The trigger's first INSERT (into audit, which has no trigger) goes in
    // each time; its second fails from the second firing on.
    ASSERT_NO_FATAL_FAILURE(run({"CREATE TABLE auditu (n INTEGER PRIMARY KEY)",
                                 "CREATE TRIGGER sa AFTER INSERT ON r BEGIN ATOMIC INSERT INTO audit VALUES (1); "
                                 "INSERT INTO auditu VALUES (1); END",
                                 "COMMIT"}));
    ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r VALUES (3, 30, 3, 'three')"}));
    EXPECT_EQ("1;", rowsOf("SELECT n FROM audit"));
    // The row and the trigger's first INSERT go with the statement.
    EXPECT_EQ(eDUPLICATE, exec("INSERT INTO r VALUES (4, 40, 4, 'four')")) << info_;
    EXPECT_EQ(transTypeUpdate, status());
    EXPECT_EQ("1;", rowsOf("SELECT n FROM audit"));
    EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;|1;2;3;|1;2;3;", table());
    ASSERT_NO_FATAL_FAILURE(run({"COMMIT"}));
    EXPECT_EQ("1;", rowsOf("SELECT n FROM audit"));
    EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;|1;2;3;|1;2;3;", table());
}

TEST_F(InsertRun, AFailedInsertInsideACallKeepsWhatWentBefore) {
    ASSERT_NO_FATAL_FAILURE(run({"CREATE PROCEDURE two(IN x INT) MODIFIES SQL DATA BEGIN "
                                 "INSERT INTO r VALUES (x, x * 10, x, 'new'); "
                                 "INSERT INTO r VALUES (x + 1, 10, x, 'dup'); END",
                                 "COMMIT"}));
    ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r VALUES (3, 30, 3, 'three')", "SAVEPOINT sp"}));
    // The second INSERT duplicates a = 10 and fails the CALL alone: the
    // row of the first, the transaction's row and the savepoint stay.
    EXPECT_EQ(eDUPLICATE, exec("CALL two(7)")) << info_;
    EXPECT_EQ(transTypeUpdate, status());
    EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;7,70,7,new;|1;2;3;7;|1;2;3;7;", table());
    ASSERT_NO_FATAL_FAILURE(run({"ROLLBACK TO SAVEPOINT sp", "COMMIT"}));
    EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;|1;2;3;|1;2;3;", table());
}

TEST_F(InsertRun, AQueryInsertFailingAtItsThirdRowKeepsNone) {
    ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r VALUES (3, 30, 3, 'three')"}));
    // src's third row has id 1, which r holds.
    EXPECT_EQ(eDUPLICATE, exec("INSERT INTO r SELECT id, a, 0, 'src' FROM src")) << info_;
    EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;|1;2;3;|1;2;3;", table());
    ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r SELECT id, a, 0, 'src' FROM src WHERE id <> 1", "COMMIT"}));
    EXPECT_EQ("1,10,1,one;2,20,2,two;3,30,3,three;5,50,0,src;6,60,0,src;7,80,0,src;|1;2;3;5;6;7;|5;6;7;1;2;3;",
              table());
}

// Rows of ids from 100 on, a (unique) and b scattered; enough of them that
// every key's leaves split while they go in one by one, each under failing
// allocations.
TEST_F(InsertRun, AnInsertFailingAtEachAllocationLeavesTheTableAsItWas) {
    KIV_STMT ins = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(ins, "INSERT INTO r VALUES (?, ?, ?, ?)"));
    int32_t params[3] = {0, 0, 0};
    int64_t lens[4] = {sizeof(int32_t), sizeof(int32_t), sizeof(int32_t), KIV_PARAM_NTS};
    char text[8] = "";
    char longText[] = "a text of twenty-six bytes";
    for (uint16_t p = 0; p < 3; ++p)
        ASSERT_EQ(sOKAY, kiv_stmtBindParameter(ins, static_cast<uint16_t>(p + 1), parINPUT, KIV_INT32, &params[p],
                                               sizeof params[p], &lens[p]));
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(ins, 4, parINPUT, KIV_VARCHAR, text, sizeof text, &lens[3]));
    ASSERT_NO_FATAL_FAILURE(run({"INSERT INTO r VALUES (3, 30, 3, 'three')"}));
    constexpr int kRows = 40;
    size_t failures = 0;
    for (int i = 0; i < kRows; ++i) {
        params[0] = 100 + i;
        params[1] = 1000 + (i * 17) % kRows;
        params[2] = i % 5;
        text[0] = static_cast<char>('a' + i % 26);
        text[1] = '\0';
        const std::string before = table();
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("row " + std::to_string(i) + ", allocation " + std::to_string(n));
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = kiv_stmtExecute(ins);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                ASSERT_FALSE(hit) << "a failed allocation reported as a success";
                break;
            }
            ++failures;
            // A key entry left behind would refuse the next try as a
            // duplicate instead.
            ASSERT_EQ(eNOMEMORY, rc) << lastInfo();
            ASSERT_EQ(before, table());
            ASSERT_EQ(transTypeUpdate, status());
        }
    }
    EXPECT_GT(failures, static_cast<size_t>(kRows));
    const auto count = rowsOf("SELECT COUNT(*), SUM(a), SUM(b) FROM r");
    int64_t sumA = 10 + 20 + 30, sumB = 1 + 2 + 3;
    for (int i = 0; i < kRows; ++i) {
        sumA += 1000 + (i * 17) % kRows;
        sumB += i % 5;
    }
    EXPECT_EQ(std::to_string(3 + kRows) + "," + std::to_string(sumA) + "," + std::to_string(sumB) + ";", count);
    // A text too long is stored cut, then deleted again: whichever
    // allocation fails, the row goes.
    params[0] = 99;
    params[1] = 99;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(ins, 4, parINPUT, KIV_VARCHAR, longText, sizeof longText, &lens[3]));
    const std::string before = table();
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("too long, allocation " + std::to_string(n));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtExecute(ins);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        ASSERT_LT(rc, 0);
        ASSERT_EQ(before, table());
        ASSERT_EQ(transTypeUpdate, status());
        if (!hit) {
            EXPECT_EQ(eSTRTOOLONG, rc) << lastInfo();
            break;
        }
    }
    const std::string kept = table();
    ASSERT_NO_FATAL_FAILURE(run({"COMMIT"}));
    EXPECT_EQ(kept, table());
    ASSERT_NO_FATAL_FAILURE(run({"DELETE FROM r WHERE id >= 3", "COMMIT"}));
    EXPECT_EQ("1,10,1,one;2,20,2,two;|1;2;|1;2;", table());
}

} // namespace insert_exec_test
} // namespace
