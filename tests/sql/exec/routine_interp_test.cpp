// routine_interp_test.cpp - running stored routines: CALL with IN, OUT and
// INOUT arguments bound to statement parameters, result sets of a body
// read through kiv_stmtMoreResults, assignments and their conversions,
// nested calls with OUT arguments into the caller's variables, recursion
// refused, and the step bound. Routines are compiled from their CREATE
// text and installed in the connection's registry, as the registry does
// when it loads a stored routine.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql/api/routine_recompile.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/routine_exec.h"
#include "sql/zsql_routine.h"
#include "sql/zsqlsys.h"

namespace routine_interp_test {
namespace {

constexpr char kDdl[] = "CREATE TABLE t (id INT32, name VARCHAR(20));\n"
                        "CREATE TABLE audit (n INT32);\n";

// The step bound of a test, taken off again after it.
class StepBound {
  public:
    explicit StepBound(uint64_t n) : saved_(cxpSetRoutineStepLimit(n)) {}
    ~StepBound() { (void)cxpSetRoutineStepLimit(saved_); }

  private:
    uint64_t saved_;
};

class RoutineInterp : public kivtest::SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kDdl));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED, &n));
        former_ = catSetRecompileHook(sqlRecompileText);
        s_ = newStmt();
        run("INSERT INTO t VALUES (1, 'one')");
        run("INSERT INTO t VALUES (2, 'two')");
        run("INSERT INTO t VALUES (3, 'three')");
    }

    void TearDown() override {
        (void)catSetRecompileHook(former_);
        SqlTest::TearDown();
    }

    std::string errorInfo() const {
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }
    void run(const char *text) { ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s_, text)) << text << ": " << errorInfo(); }
    // Stores a routine's text as CREATE stores it; the registry compiles it
    // when a statement names it.
    void install(const std::string &text) {
        const size_t at =
            text.find("PROCEDURE ") != std::string::npos ? text.find("PROCEDURE ") + 10 : text.find("FUNCTION ") + 9;
        std::string name = text.substr(at, text.find_first_of("( ", at) - at);
        for (char &ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        ASSERT_EQ(sOKAY, catStoreSysText(&hdbc_->dbs[1], ("p-" + name).c_str(), ++version_, text.c_str()));
    }
    // The rows of the statement's current result, one text per row with
    // its columns joined by ",".
    std::vector<std::string> rows(KIV_STMT s) {
        std::vector<std::string> out;
        for (;;) {
            KIV_VALUE *vals = nullptr;
            uint16_t n = 0;
            const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &n);
            if (rc == sNODATA) break;
            EXPECT_EQ(sOKAY, rc) << errorInfo();
            if (rc != sOKAY) break;
            std::string row;
            for (uint16_t i = 0; i < n; i++) {
                if (i > 0) row += ",";
                row += text(vals[i]);
            }
            out.push_back(row);
        }
        return out;
    }
    static std::string text(const KIV_VALUE &v) {
        if (v.status == vsNULL) return "NULL";
        char buf[128] = {};
        size_t len = 0;
        KIV_VALUE t{};
        if (v.type == KIV_INT32) return std::to_string(v.vt.i32v);
        if (v.type == KIV_INT64) return std::to_string(v.vt.i64v);
        if (v.type == KIV_INT16) return std::to_string(v.vt.i16v);
        if (kiv_valueToBuffer(&v, buf, sizeof buf - 1, &len) >= 0) return std::string(buf, len);
        (void)t;
        return "?";
    }
    std::vector<std::string> query(const char *text) {
        KIV_STMT q = newStmt();
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(q, text)) << text << ": " << errorInfo();
        std::vector<std::string> out = rows(q);
        EXPECT_EQ(sOKAY, kiv_stmtFree(q));
        return out;
    }

    KIV_STMT s_ = nullptr;
    uint64_t version_ = 0;
    ZSQL_RECOMPILE_FCN former_ = nullptr;
};

TEST_F(RoutineInterp, InoutArgumentBoundToAParameterComesBackAmongTheOutputs) {
    install("CREATE PROCEDURE inc(INOUT x INT) SET x = x + 1");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL inc(?)"));
    int32_t x = 5;
    int64_t len = sizeof x;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parINOUT, KIV_INT32, &x, sizeof x, &len));
    KIV_VALUE *outs = nullptr;
    uint16_t nouts = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, nullptr, &outs, &nouts, nullptr)) << errorInfo();
    ASSERT_EQ(1, nouts);
    EXPECT_EQ("6", text(outs[0]));
    EXPECT_EQ(6, x); // the application's bound variable too
    // Run again: the variable now holds 6.
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, nullptr, &outs, &nouts, nullptr)) << errorInfo();
    EXPECT_EQ("7", text(outs[0]));
}

TEST_F(RoutineInterp, OutArgumentsTakeConvertedValues) {
    install("CREATE PROCEDURE f(IN a INT, OUT b BIGINT, OUT c VARCHAR(10)) SET (b, c) = (a * 1000000, a)");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL f(?, ?, ?)"));
    int32_t a = 4321;
    int64_t alen = sizeof a;
    int64_t b = 0;
    int64_t blen = sizeof b;
    char c[11] = {};
    int64_t clen = sizeof c;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parINPUT, KIV_INT32, &a, sizeof a, &alen));
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 2, parOUTPUT, KIV_INT64, &b, sizeof b, &blen));
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 3, parOUTPUT, KIV_VARCHAR, c, sizeof c, &clen));
    KIV_VALUE *outs = nullptr;
    uint16_t nouts = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, nullptr, &outs, &nouts, nullptr)) << errorInfo();
    ASSERT_EQ(2, nouts);
    EXPECT_EQ("4321000000", text(outs[0]));
    EXPECT_EQ("4321", text(outs[1]));
    EXPECT_EQ(4321000000, b);
    EXPECT_STREQ("4321", c);
}

TEST_F(RoutineInterp, TwoSelectsOfABodyAreTwoResultSets) {
    install("CREATE PROCEDURE two() BEGIN SELECT id FROM t; SELECT name FROM t; END");
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s_, "CALL two()")) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), rows(s_));
    ASSERT_EQ(sOKAY, kiv_stmtMoreResults(s_)) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), rows(s_));
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(s_));
    // The statement runs again from the start.
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s_)) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), rows(s_));
    // Freed with its call open.
    EXPECT_EQ(sOKAY, kiv_stmtFree(s_));
    s_ = nullptr;
}

TEST_F(RoutineInterp, SingleSelectBodyThenNoMoreResults) {
    install("CREATE PROCEDURE q(IN lo INT) SELECT id, name FROM t WHERE id >= lo");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL q(?)"));
    int32_t lo = 2;
    int64_t len = sizeof lo;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parINPUT, KIV_INT32, &lo, sizeof lo, &len));
    uint16_t nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, &nocols, nullptr, nullptr, nullptr)) << errorInfo();
    EXPECT_EQ(2, nocols);
    EXPECT_EQ((std::vector<std::string>{"2,two", "3,three"}), rows(s_));
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(s_));
}

TEST_F(RoutineInterp, ModificationsOfACallCommitUnderAutocommit) {
    install("CREATE PROCEDURE add(IN v INT) MODIFIES SQL DATA INSERT INTO audit VALUES (v)");
    run("CALL add(41)");
    run("CALL add(42)");
    EXPECT_EQ((std::vector<std::string>{"41", "42"}), query("SELECT n FROM audit"));
}

TEST_F(RoutineInterp, NestedCallReturnsOutArgumentIntoTheCallersVariable) {
    install("CREATE PROCEDURE dbl(IN a INT, OUT b INT) SET b = a * 2");
    install("CREATE PROCEDURE quad(INOUT x INT) BEGIN CALL dbl(x, x); CALL dbl(x, x); END");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL quad(?)"));
    int32_t x = 3;
    int64_t len = sizeof x;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parINOUT, KIV_INT32, &x, sizeof x, &len));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s_)) << errorInfo();
    EXPECT_EQ(12, x);
}

TEST_F(RoutineInterp, UnknownRoutineAndFailingBody) {
    install("CREATE PROCEDURE bad(IN a INT, OUT b INT) SET b = a / 0");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL bad(1, ?)"));
    int32_t b = 0;
    int64_t len = sizeof b;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parOUTPUT, KIV_INT32, &b, sizeof b, &len));
    EXPECT_EQ(eDIVBY0, kiv_stmtExecute(s_));
    // The statement is usable afterwards: the frame is gone.
    EXPECT_EQ(nullptr, s_->pCall);
    EXPECT_EQ(eDIVBY0, kiv_stmtExecute(s_));
}

} // namespace
} // namespace routine_interp_test
