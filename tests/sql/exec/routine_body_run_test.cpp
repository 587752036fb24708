// routine_body_run_test.cpp - routine bodies created and called as an
// application does: CASE expressions inside their statements (SET, INSERT
// VALUES, a one-statement SELECT with CASE in its select list, WHERE and
// ON, both the searched and the simple form), FOR loops nested on one
// line, and parameters and variables of every integer and floating column
// type carried through CALL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivsql.h"
#include "sql/exec/routine_exec.h"
#include "routine_run.h"

namespace {
namespace routine_body_run_test {

using kivtest::sqlapi::RoutineRunTest;

constexpr char kDdl[] = "CREATE TABLE item (id INTEGER, qty INTEGER, tag CHAR(8));\n"
                        "CREATE TABLE audit (n INTEGER);\n";

class RoutineBodyRun : public RoutineRunTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override {
        insertRows("item", {"id", "qty", "tag"}, {{1, 2, "a"}, {2, 7, "b"}, {3, 9, "a"}, {4, nullptr, "c"}});
    }
    void SetUp() override {
        RoutineRunTest::SetUp();
        formerLimit_ = cxpSetRoutineStepLimit(100000); // a runaway fails instead of hanging
    }
    void TearDown() override {
        RoutineRunTest::TearDown();
        (void)cxpSetRoutineStepLimit(formerLimit_);
    }
    // The rows of a query or call as "a,b;c,d;".
    std::string rowsOf(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::string out;
        for (const auto &r : got.rows) {
            for (size_t i = 0; i < r.size(); i++) out += (i > 0 ? "," : "") + r[i];
            out += ";";
        }
        return out;
    }
    // A value as text; the unsigned integer types as numbers too.
    static std::string render(const KIV_VALUE &v) {
        uint64_t u = 0;
        const bool isUnsigned =
            v.type == KIV_UINT8 || v.type == KIV_UINT16 || v.type == KIV_UINT32 || v.type == KIV_UINT64;
        if (v.status == vsOKAY && isUnsigned && kiv_valueGetUInt64(&v, &u) == sOKAY) return std::to_string(u);
        return kivtest::sqlapi::renderValue(v);
    }
    // Calls name(arg, ?) whose last argument is OUT: its value as text.
    std::string callOut(const std::string &name, const std::string &arg) {
        KIV_STMT s = stmt();
        std::string out;
        const std::string sql = "CALL " + name + "(" + arg + ", ?)";
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str())) << sql << ": " << lastInfo();
        int64_t r = 0;
        int64_t len = sizeof r;
        EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parOUTPUT, KIV_INT64, &r, sizeof r, &len));
        KIV_VALUE *outs = nullptr;
        uint16_t nouts = 0;
        const KIV_RETCODE rc = kiv_stmtExecuteEx(s, nullptr, &outs, &nouts, nullptr);
        EXPECT_EQ(sOKAY, rc) << sql << ": " << lastInfo();
        if (rc == sOKAY && nouts == 1) out = render(outs[0]);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    uint64_t formerLimit_ = 0;
};

// A CASE expression in SET: each row is the routine's body (a is IN, r is
// OUT), the argument, and the value r takes.
TEST_F(RoutineBodyRun, CaseExpressionsInRoutineStatements) {
    struct Row {
        const char *body;
        const char *arg;
        const char *want;
    };
    const Row rows[] = {
        {"SET r = CASE WHEN a > 1 THEN 1 ELSE 2 END", "5", "1"},
        {"SET r = CASE WHEN a > 1 THEN 1 ELSE 2 END", "0", "2"},
        // The first condition that holds gives the value.
        {"SET r = CASE WHEN a > 10 THEN 3 WHEN a > 1 THEN 2 ELSE 1 END", "20", "3"},
        {"SET r = CASE WHEN a > 10 THEN 3 WHEN a > 1 THEN 2 ELSE 1 END", "5", "2"},
        {"SET r = CASE WHEN a > 10 THEN 3 WHEN a > 1 THEN 2 ELSE 1 END", "0", "1"},
        // No ELSE: NULL when no condition holds; an unknown condition does
        // not hold.
        {"SET r = CASE WHEN a > 1 THEN 1 END", "0", "NULL"},
        {"SET r = CASE WHEN a > 1 THEN 1 ELSE 7 END", "NULL", "7"},
        // Nested in a value, in an arm, and in a CASE statement's branch,
        // whose own END CASE follows the expression's END.
        {"SET r = 100 + CASE WHEN a = 1 THEN 10 ELSE 20 END * 2", "1", "120"},
        {"SET r = CASE WHEN a > 0 THEN CASE WHEN a > 5 THEN 50 ELSE 5 END ELSE 0 END", "3", "5"},
        {"BEGIN CASE WHEN a > 0 THEN SET r = CASE WHEN a > 5 THEN 50 ELSE 5 END; ELSE SET r = -1; END CASE; END", "9",
         "50"},
        {"BEGIN IF a > 0 THEN SET r = CASE WHEN a = 2 THEN 22 END; END IF; END", "2", "22"},
        {"BEGIN DECLARE v INT DEFAULT 4; SET r = CASE WHEN v > a THEN v ELSE a END; END", "3", "4"},
        // The simple form compares its operand with each WHEN value; an
        // operand that is an expression is compared whole in every arm.
        {"SET r = CASE a WHEN 1 THEN 10 WHEN 2 THEN 20 ELSE 0 END", "2", "20"},
        {"SET r = CASE a WHEN 1 THEN 10 WHEN 2 THEN 20 ELSE 0 END", "5", "0"},
        {"SET r = CASE a WHEN 1 THEN 10 WHEN 2 THEN 20 END", "3", "NULL"},
        {"SET r = CASE a * 2 + 1 WHEN 3 THEN 10 WHEN 5 THEN 20 WHEN 7 THEN 30 END", "3", "30"},
        {"SET r = CASE a WHEN 1 THEN 10 ELSE -1 END", "NULL", "-1"},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string name = "c" + std::to_string(++n);
        ASSERT_EQ(sOKAY, exec("CREATE PROCEDURE " + name + "(IN a INT, OUT r INT) " + row.body))
            << row.body << ": " << info_;
        EXPECT_EQ(row.want, callOut(name, row.arg)) << row.body << " with a = " << row.arg;
    }
}

TEST_F(RoutineBodyRun, CaseExpressionsInInsertsAndQueries) {
    // INSERT VALUES with CASE, in a routine and on its own.
    run({"CREATE PROCEDURE ins(IN a INT) MODIFIES SQL DATA "
         "INSERT INTO audit VALUES (CASE WHEN a > 1 THEN 10 ELSE 20 END)",
         "CALL ins(5)", "CALL ins(0)", "INSERT INTO audit VALUES (CASE WHEN 1 = 1 THEN 30 ELSE 40 END)"});
    EXPECT_EQ("10;20;30;", rowsOf("SELECT n FROM audit ORDER BY n"));

    // A one-statement procedure whose select list holds CASE ... END: the
    // query's tables are those after the CASE.
    run({"CREATE PROCEDURE sizes() SELECT id, CASE WHEN qty > 5 THEN 'big' ELSE 'small' END FROM item ORDER BY id"});
    const std::string sizes = "1,small;2,big;3,big;4,small;";
    EXPECT_EQ(sizes, rowsOf("CALL sizes()"));
    EXPECT_EQ(sizes, rowsOf("SELECT id, CASE WHEN qty > 5 THEN 'big' ELSE 'small' END FROM item ORDER BY id"));

    // CASE in WHERE and in a join's ON condition, and two in one list.
    EXPECT_EQ("2;3;", rowsOf("SELECT id FROM item WHERE CASE WHEN qty > 5 THEN 1 ELSE 0 END = 1 ORDER BY id"));
    EXPECT_EQ("1,3;3,1;", rowsOf("SELECT x.id, y.id FROM item x JOIN item y ON x.tag = y.tag AND "
                                 "CASE WHEN x.id = y.id THEN 0 ELSE 1 END = 1 ORDER BY x.id"));
    run({"CREATE PROCEDURE two() SELECT CASE WHEN qty IS NULL THEN 0 ELSE qty END, "
         "CASE WHEN tag = 'a' THEN 'A' END FROM item WHERE id > 2 ORDER BY id"});
    EXPECT_EQ("9,A;0,NULL;", rowsOf("CALL two()"));
}

TEST_F(RoutineBodyRun, SimpleCaseExpressionsAndRefusals) {
    EXPECT_EQ("1,1;2,2;3,1;4,0;", rowsOf("SELECT id, CASE tag WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 0 END "
                                         "FROM item ORDER BY id"));
    EXPECT_EQ("2;", rowsOf("SELECT id FROM item WHERE CASE qty WHEN 7 THEN 'y' WHEN 9 THEN 'n' END = 'y'"));
    // The operand is computed for each WHEN it meets: a function that
    // gives a new value on each call, or a subquery, may not stand there.
    struct Refusal {
        const char *sql;
        KIV_RETCODE code;
    };
    const Refusal refusals[] = {
        {"SELECT CASE RAND(1) WHEN 1 THEN 1 WHEN 2 THEN 2 END FROM item", eSQL_NOTDETERMINISTIC},
        {"SELECT CASE (SELECT MAX(id) FROM item) WHEN 4 THEN 1 END FROM item", eSYNTAX},
        {"SELECT CASE WHEN id = 1 THEN 1 ELSE 2 FROM item", eSYNTAX},
        {"SELECT CASE id WHEN 1 THEN 1 ELSE 2 FROM item", eSYNTAX},
        {"SELECT CASE END FROM item", eSYNTAX},
    };
    for (const Refusal &r : refusals) {
        const auto got = query(r.sql);
        EXPECT_EQ(r.code, got.rc) << r.sql << ": " << got.info;
    }
}

// The generated label and cursor of a FOR without them are named after
// where FOR stands: two loops nested on one line are two loops.
TEST_F(RoutineBodyRun, ForLoopsNestedOnOneLine) {
    run({"CREATE PROCEDURE pairs() MODIFIES SQL DATA BEGIN "
         "FOR SELECT id AS i FROM item WHERE id < 3 DO FOR SELECT id AS j FROM item WHERE id < 4 DO "
         "INSERT INTO audit VALUES (i * 10 + j); END FOR; END FOR; END",
         "CALL pairs()"});
    EXPECT_EQ("11;12;13;21;22;23;", rowsOf("SELECT n FROM audit ORDER BY n"));
    // LEAVE of the inner loop's label leaves the inner loop only.
    run({"DELETE FROM audit",
         "CREATE PROCEDURE firsts() MODIFIES SQL DATA BEGIN "
         "FOR SELECT id AS i FROM item WHERE id < 3 DO lp: FOR SELECT id AS j FROM item DO "
         "INSERT INTO audit VALUES (i * 10 + j); LEAVE lp; END FOR; END FOR; END",
         "CALL firsts()"});
    EXPECT_EQ("11;21;", rowsOf("SELECT n FROM audit ORDER BY n"));
}

// BIGINT parameters and variables hold values beyond 32 bits both ways.
TEST_F(RoutineBodyRun, BigintInoutRoundTripThroughCall) {
    run({"CREATE PROCEDURE inc64(INOUT x BIGINT) BEGIN DECLARE step BIGINT DEFAULT 4000000000; "
         "SET x = x + step + 1; END"});
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CALL inc64(?)")) << lastInfo();
    int64_t x = 5000000000;
    int64_t len = sizeof x;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINOUT, KIV_INT64, &x, sizeof x, &len));
    KIV_VALUE *outs = nullptr;
    uint16_t nouts = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, nullptr, &outs, &nouts, nullptr)) << lastInfo();
    ASSERT_EQ(1, nouts);
    EXPECT_EQ(KIV_INT64, outs[0].type);
    EXPECT_EQ(9000000001, outs[0].vt.i64v);
    EXPECT_EQ(9000000001, x);
    // Negative values, and again from the value the call left.
    x = -9000000000;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, nullptr, &outs, &nouts, nullptr)) << lastInfo();
    EXPECT_EQ(-4999999999, x);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));

    // An OUT BIGINT computed from an IN one.
    run({"CREATE PROCEDURE dbl64(IN a BIGINT, OUT r BIGINT) SET r = a * 2"});
    EXPECT_EQ("6000000000", callOut("dbl64", "3000000000"));
}

// Every integer and floating type a column may have, by each of its names,
// as a parameter and a variable: the value comes back whole.
TEST_F(RoutineBodyRun, ParametersAndVariablesOfEveryColumnType) {
    struct Row {
        const char *type;
        const char *value;
    };
    const Row rows[] = {
        {"INT8", "-7"},           {"TINYINT", "-7"},           {"UINT8", "200"},
        {"UINT16", "65000"},      {"UNSIGNED SHORT", "65000"}, {"INT16", "-32000"},
        {"INT32", "-70000"},      {"UINT32", "4000000000"},    {"UNSIGNED INT", "4000000000"},
        {"INT64", "-5000000000"}, {"BIGINT", "5000000000"},    {"UINT64", "6000000000"},
        {"FLOAT32", "3"},         {"FLOAT64", "12"},           {"DOUBLE", "12"},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string name = "ty" + std::to_string(++n);
        const std::string t = row.type;
        ASSERT_EQ(sOKAY, exec("CREATE PROCEDURE " + name + "(IN a " + t + ", OUT r " + t + ") BEGIN DECLARE v " + t +
                              "; SET v = a; SET r = v; END"))
            << t << ": " << info_;
        EXPECT_EQ(row.value, callOut(name, row.value)) << t;
    }
    // A name that is no type.
    EXPECT_EQ(eSYNTAX, exec("CREATE PROCEDURE tyx(IN a INT128) SET a = 1"));
}

} // namespace routine_body_run_test
} // namespace
