// routine_interp_test.cpp - running stored routines: CALL with IN, OUT and
// INOUT arguments bound to statement parameters, result sets of a body
// read through kiv_stmtMoreResults, assignments and their conversions,
// nested calls with OUT arguments into the caller's variables, recursion
// refused, the step bound, and dynamic SQL (PREPARE, EXECUTE, DEALLOCATE).
// Routines are compiled from their CREATE text and installed in the
// connection's registry, as the registry does when it loads a stored
// routine.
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
#include "sql/trans/sql_trans.h"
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

    // Calls NAME(?) with one OUT INT parameter: the call's code and r.
    struct Outcome {
        KIV_RETCODE rc;
        int32_t r;
        std::string info;
    };
    Outcome callOut(const std::string &name) {
        KIV_STMT c = newStmt();
        Outcome o{sOKAY, -1, ""};
        o.rc = kiv_stmtPrepare(c, ("CALL " + name + "(?)").c_str());
        if (o.rc == sOKAY) {
            int32_t r = -1;
            int64_t len = sizeof r;
            EXPECT_EQ(sOKAY, kiv_stmtBindParameter(c, 1, parOUTPUT, KIV_INT32, &r, sizeof r, &len));
            o.rc = kiv_stmtExecute(c);
            o.r = r;
        }
        if (o.rc != sOKAY) o.info = errorInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(c));
        return o;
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

// A marker bound for output only gives an INOUT argument no value: each
// execution starts it NULL, never with the output of the one before.
TEST_F(RoutineInterp, OutputOnlyMarkerGivesAnInoutArgumentNull) {
    install("CREATE PROCEDURE tag(INOUT x VARCHAR(20)) BEGIN IF x IS NULL THEN SET x = 'none'; ELSE SET x = 'seen'; "
            "END IF; END");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL tag(?)"));
    char x[21] = "ignored";
    int64_t len = sizeof x;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parOUTPUT, KIV_VARCHAR, x, sizeof x, &len));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        KIV_VALUE *outs = nullptr;
        uint16_t nouts = 0;
        ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, nullptr, &outs, &nouts, nullptr)) << errorInfo();
        ASSERT_EQ(1, nouts);
        EXPECT_EQ("none", text(outs[0]));
        EXPECT_STREQ("none", x);
    }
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

// One table of handlers: what each kind of handler takes, where it goes on
// afterwards, RESIGNAL inside and outside handlers, and the unhandled ends.
// Each body sets r = 1, runs into a condition, and adds 10 in its handler
// and 100 after the statement that raised it.
TEST_F(RoutineInterp, HandlersAsOneTable) {
    const std::string divState = kivErrorSqlstate(eDIVBY0);
    struct Case {
        const char *name;
        std::string body;
        KIV_RETCODE rc;
        int32_t r;
    };
    const std::vector<Case> cases = {
        {"st",
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '22012' SET r = r + 10; SET r = 1; "
         "SIGNAL SQLSTATE '22012'; SET r = r + 100;",
         sOKAY, 111},
        {"cls",
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '22000' SET r = r + 10; SET r = 1; "
         "SIGNAL SQLSTATE '22012'; SET r = r + 100;",
         sOKAY, 111},
        {"othercls",
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '23000' SET r = r + 10; SET r = 1; "
         "SIGNAL SQLSTATE '22012'; SET r = r + 100;",
         eSQL_SQLSTATESIGNAL, -1},
        {"exc",
         "DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SET r = r + 10; SET r = 1; "
         "SIGNAL SQLSTATE '22012'; SET r = r + 100;",
         sOKAY, 111},
        {"excfail",
         "DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SET r = r + 10; SET r = 1; SET r = r / 0; "
         "SET r = r + 100;",
         sOKAY, 111},
        {"statefail",
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '" + divState +
             "' SET r = r + 10; SET r = 1; "
             "SET r = r / 0; SET r = r + 100;",
         sOKAY, 111},
        {"codefail",
         "DECLARE CONTINUE HANDLER FOR SQLCODE " + std::to_string(eDIVBY0) +
             " SET r = r + 10; "
             "SET r = 1; SET r = r / 0; SET r = r + 100;",
         sOKAY, 111},
        {"code",
         "DECLARE CONTINUE HANDLER FOR SQLCODE -15000 SET r = r + 10; SET r = 1; "
         "SIGNAL SQLCODE -15000; SET r = r + 100;",
         sOKAY, 111},
        {"named",
         "DECLARE c CONDITION FOR SQLSTATE '45001'; DECLARE CONTINUE HANDLER FOR c SET r = r + 10; "
         "SET r = 1; SIGNAL c; SET r = r + 100;",
         sOKAY, 111},
        {"namedbystate",
         "DECLARE c CONDITION FOR SQLSTATE '45001'; DECLARE CONTINUE HANDLER FOR c SET r = r + 10; "
         "SET r = 1; SIGNAL SQLSTATE '45001'; SET r = r + 100;",
         sOKAY, 111},
        {"warn",
         "DECLARE CONTINUE HANDLER FOR SQLWARNING SET r = r + 10; SET r = 1; "
         "SIGNAL SQLSTATE '01002'; SET r = r + 100;",
         sOKAY, 111},
        // EXIT leaves the block that declared the handler.
        {"exitouter",
         "DECLARE EXIT HANDLER FOR SQLSTATE '45000' SET r = r + 10; SET r = 1; "
         "BEGIN SIGNAL SQLSTATE '45000'; SET r = r + 1000; END; SET r = r + 100;",
         sOKAY, 11},
        {"exitinner",
         "SET r = 1; BEGIN DECLARE EXIT HANDLER FOR SQLSTATE '45000' SET r = r + 10; "
         "SIGNAL SQLSTATE '45000'; SET r = r + 1000; END; SET r = r + 100;",
         sOKAY, 111},
        // The inner handler passes the condition on to the outer one.
        {"resig",
         "DECLARE EXIT HANDLER FOR SQLSTATE '45000' SET r = r + 10; SET r = 1; "
         "BEGIN DECLARE EXIT HANDLER FOR SQLSTATE '45000' BEGIN SET r = r + 1000; RESIGNAL; END; "
         "SIGNAL SQLSTATE '45000'; END; SET r = r + 100;",
         sOKAY, 1011},
        {"resigas",
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '45002' SET r = r + 10; SET r = 1; "
         "BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '45000' RESIGNAL SQLSTATE '45002'; "
         "SIGNAL SQLSTATE '45000'; END; SET r = r + 100;",
         sOKAY, 111},
        {"resigout", "SET r = 1; RESIGNAL;", eSQL_RESIGNAL, -1},
        {"resigwarn",
         "SET r = 1; BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '45000' "
         "RESIGNAL SQLSTATE '01001'; SIGNAL SQLSTATE '45000'; END; SET r = r + 100;",
         sOKAY, 101},
        {"unhandled", "SET r = 1; SIGNAL SQLSTATE '45000'; SET r = r + 100;", eSQL_SQLSTATESIGNAL, -1},
        {"code0", "SET r = 1; SIGNAL SQLCODE 0; SET r = r + 100;", sOKAY, 101},
        {"stk", "SET r = 1; GET STACKED DIAGNOSTICS r = NUMBER;", eSQL_DIAGNOTSTACKED, -1},
        {"diag",
         "DECLARE CONTINUE HANDLER FOR SQLSTATE '45000' GET STACKED DIAGNOSTICS CONDITION 1 "
         "r = RETURNED_SQLCODE; SET r = 1; SIGNAL SQLSTATE '45000';",
         sOKAY, eSQL_SQLSTATESIGNAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::string("CREATE PROCEDURE ") + c.name + "(OUT r INT) BEGIN " + c.body + " END");
        const Outcome o = callOut(c.name);
        EXPECT_EQ(c.rc, o.rc) << o.info;
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.r, o.r);
        }
    }
}

TEST_F(RoutineInterp, UnhandledSignalReportsItsStateAndMessage) {
    install("CREATE PROCEDURE sig(OUT r INT) BEGIN SET r = 1; "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no stock'; END");
    const Outcome o = callOut("sig");
    EXPECT_EQ(eSQL_SQLSTATESIGNAL, o.rc);
    ASSERT_NE(nullptr, kivErrorGetSqlstate(hdbc_->hErr));
    EXPECT_STREQ("45000", kivErrorGetSqlstate(hdbc_->hErr));
    EXPECT_NE(std::string::npos, o.info.find("no stock")) << o.info;
}

TEST_F(RoutineInterp, HandlersNestedBeyondTheDiagnosticsAreasFail) {
    const char *body = "CREATE PROCEDURE deep(OUT r INT) BEGIN SET r = 0; "
                       "DECLARE CONTINUE HANDLER FOR SQLSTATE '45001' SET r = r + 1; "
                       "BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '45002' SIGNAL SQLSTATE '45001'; "
                       "SIGNAL SQLSTATE '45002'; END; END";
    install(body);
    Outcome o = callOut("deep");
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(1, o.r);
    hdbc_->max_diags = 2;
    o = callOut("deep");
    EXPECT_EQ(eSQL_MAXDIAGSAREA, o.rc);
}

// Every loop form over a cursor that reaches its end, with each kind of
// handler taking NOT FOUND: each ends (under a step bound, so that a loop
// that did not would fail here instead of hanging) with the rows summed.
TEST_F(RoutineInterp, LoopFormsEndUnderEachHandlerKind) {
    StepBound bound(5000);
    const std::string decl = "DECLARE done INT DEFAULT 0; DECLARE v INT; DECLARE c CURSOR FOR SELECT id FROM t; ";
    struct Case {
        const char *name;
        std::string body;
        int32_t r;
    };
    const std::vector<Case> cases = {
        {"lc",
         decl + "DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1; SET r = 0; OPEN c; "
                "L: LOOP FETCH c INTO v; IF done = 1 THEN LEAVE L; END IF; SET r = r + v; END LOOP L; CLOSE c;",
         6},
        {"le",
         decl + "DECLARE EXIT HANDLER FOR NOT FOUND SET r = r + 1000; SET r = 0; OPEN c; "
                "L: LOOP FETCH c INTO v; SET r = r + v; END LOOP L; SET r = r + 100000;",
         1006},
        {"wc",
         decl + "DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1; SET r = 0; OPEN c; "
                "WHILE done = 0 DO FETCH c INTO v; IF done = 0 THEN SET r = r + v; END IF; END WHILE; CLOSE c;",
         6},
        {"we",
         decl + "DECLARE EXIT HANDLER FOR NOT FOUND SET r = r + 1000; SET r = 0; OPEN c; "
                "WHILE 1 = 1 DO FETCH c INTO v; SET r = r + v; END WHILE;",
         1006},
        {"rc",
         decl + "DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1; SET r = 0; OPEN c; "
                "REPEAT FETCH c INTO v; IF done = 0 THEN SET r = r + v; END IF; UNTIL done = 1 END REPEAT;",
         6},
        {"re",
         decl + "DECLARE EXIT HANDLER FOR NOT FOUND SET r = r + 1000; SET r = 0; OPEN c; "
                "REPEAT FETCH c INTO v; SET r = r + v; UNTIL 1 = 0 END REPEAT;",
         1006},
        {"fn", "SET r = 0; FOR SELECT id FROM t DO SET r = r + id; END FOR; SET r = r + 100;", 106},
        {"fc",
         "DECLARE CONTINUE HANDLER FOR NOT FOUND SET r = r + 1000; SET r = 0; "
         "FOR SELECT id FROM t DO SET r = r + id; END FOR; SET r = r + 100;",
         1106},
        {"fe",
         "DECLARE EXIT HANDLER FOR NOT FOUND SET r = r + 1000; SET r = 0; "
         "FOR SELECT id FROM t DO SET r = r + id; END FOR; SET r = r + 100;",
         1006},
        {"lu",
         "DECLARE v INT; DECLARE c CURSOR FOR SELECT id FROM t; SET r = 0; "
         "BEGIN ATOMIC DECLARE UNDO HANDLER FOR NOT FOUND SET r = r + 1000; OPEN c; "
         "L: LOOP FETCH c INTO v; SET r = r + v; END LOOP L; END; SET r = r + 100;",
         1106},
        // LEAVE of a plain block goes on right after its END.
        {"lv", "SET r = 0; B: BEGIN SET r = r + 1; LEAVE B; SET r = r + 1000; END B; SET r = r + 10;", 11},
        {"wh", "DECLARE i INT DEFAULT 0; SET r = 0; WHILE i < 5 DO SET i = i + 1; SET r = r + i; END WHILE;", 15},
        {"iter",
         "DECLARE i INT DEFAULT 0; SET r = 0; L: LOOP SET i = i + 1; IF i > 4 THEN LEAVE L; END IF; "
         "IF i = 2 THEN ITERATE L; END IF; SET r = r + i; END LOOP L;",
         8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::string("CREATE PROCEDURE ") + c.name + "(OUT r INT) MODIFIES SQL DATA BEGIN " + c.body + " END");
        const Outcome o = callOut(c.name);
        EXPECT_EQ(sOKAY, o.rc) << o.info;
        EXPECT_EQ(c.r, o.r);
    }
}

TEST_F(RoutineInterp, StepBoundEndsALoopThatNeverEnds) {
    StepBound bound(1000);
    install("CREATE PROCEDURE spin(OUT r INT) BEGIN SET r = 0; L: LOOP SET r = r + 1; END LOOP L; END");
    const Outcome o = callOut("spin");
    EXPECT_EQ(eSQL_SYSTEM, o.rc);
    EXPECT_NE(std::string::npos, o.info.find("routine step limit exceeded")) << o.info;
}

TEST_F(RoutineInterp, SimpleCaseWithoutElseMatchingNothingFails) {
    install("CREATE PROCEDURE cs(OUT r INT) BEGIN SET r = 3; CASE r WHEN 1 THEN SET r = 10; "
            "WHEN 2 THEN SET r = 20; END CASE; END");
    const Outcome o = callOut("cs");
    EXPECT_EQ(eSQL_CASENOTFOUND, o.rc);
    // The line is the CASE's in the routine text as compiled.
    EXPECT_EQ("at line 1 in CS", o.info);
    // The registry compiles a stored text again when it loads it: the
    // lines are the text's own, counted from its first.
    install("CREATE PROCEDURE cs3(OUT r INT)\nBEGIN\n  SET r = 3;\n  CASE r\n    WHEN 1 THEN SET r = 10;\n"
            "  END CASE;\nEND");
    const Outcome o3 = callOut("cs3");
    EXPECT_EQ(eSQL_CASENOTFOUND, o3.rc);
    EXPECT_EQ("at line 4 in CS3", o3.info);
}

TEST_F(RoutineInterp, RecursionIsRefused) {
    install("CREATE PROCEDURE rec(IN n INT) BEGIN IF n > 0 THEN CALL rec(n - 1); END IF; END");
    KIV_STMT c = newStmt();
    EXPECT_EQ(eSQL_RECURSIVEPROC, kiv_stmtExecuteDirect(c, "CALL rec(2)"));
    EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(c, "CALL rec(0)")) << errorInfo();
}

TEST_F(RoutineInterp, AtomicBlockRollsBackUnderAnUndoHandler) {
    install("CREATE PROCEDURE undoer(OUT r INT) MODIFIES SQL DATA BEGIN SET r = 0; INSERT INTO audit VALUES (1); "
            "BEGIN ATOMIC DECLARE UNDO HANDLER FOR SQLSTATE '45000' SET r = r + 10; "
            "INSERT INTO audit VALUES (2); SIGNAL SQLSTATE '45000'; INSERT INTO audit VALUES (3); END; "
            "INSERT INTO audit VALUES (4); END");
    const Outcome o = callOut("undoer");
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(10, o.r);
    EXPECT_EQ((std::vector<std::string>{"1", "4"}), query("SELECT n FROM audit"));
}

// Cursors declared WITH RETURN and open when the body ends are the call's
// result sets, in declaration order, from where the body left them; an
// open cursor without RETURN is closed.
TEST_F(RoutineInterp, CursorsWithReturnBecomeResultSets) {
    install("CREATE PROCEDURE rs(OUT r INT) DYNAMIC RESULT SETS 2 BEGIN "
            "DECLARE c1 CURSOR WITH RETURN FOR SELECT id FROM t; "
            "DECLARE c2 CURSOR WITH RETURN FOR SELECT name FROM t WHERE id = 2; "
            "DECLARE c3 CURSOR FOR SELECT id FROM t; "
            "DECLARE c4 CURSOR WITH RETURN FOR SELECT id FROM t; "
            "OPEN c1; FETCH c1 INTO r; OPEN c3; OPEN c2; END");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL rs(?)"));
    int32_t r = 0;
    int64_t len = sizeof r;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parOUTPUT, KIV_INT32, &r, sizeof r, &len));
    uint16_t nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, &nocols, nullptr, nullptr, nullptr)) << errorInfo();
    EXPECT_EQ(1, nocols);
    EXPECT_EQ((std::vector<std::string>{"2", "3"}), rows(s_)); // the body read the first row
    ASSERT_EQ(sOKAY, kiv_stmtMoreResults(s_)) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"two"}), rows(s_));
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(s_));
    EXPECT_EQ(1, r); // the OUT argument arrives when the call ends
    EXPECT_EQ(nullptr, s_->pCall);
    EXPECT_EQ(nullptr, s_->curs_hstmt);
    // A call left on its first result set ends with the statement.
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s_)) << errorInfo();
    EXPECT_NE(nullptr, s_->curs_hstmt);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s_));
    s_ = nullptr;
}

// The whole way through: CREATE PROCEDURE stores the routine, CALL runs it.
TEST_F(RoutineInterp, CreatedProcedureIncrementsItsInoutArgument) {
    run("CREATE PROCEDURE inc(INOUT x INT) BEGIN SET x = x + 1; END");
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL inc(?)")) << errorInfo();
    int32_t x = 5;
    int64_t len = sizeof x;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parINOUT, KIV_INT32, &x, sizeof x, &len));
    KIV_VALUE *outs = nullptr;
    uint16_t nouts = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s_, nullptr, &outs, &nouts, nullptr)) << errorInfo();
    ASSERT_EQ(1, nouts);
    EXPECT_EQ("6", text(outs[0]));
}

// A condition a callee leaves unhandled reaches the caller's handlers with
// its own SQLSTATE; unhandled there too, it ends the whole call.
TEST_F(RoutineInterp, CalleesConditionReachesTheCallersHandlers) {
    install("CREATE PROCEDURE inner1(IN a INT) BEGIN IF a > 0 THEN SIGNAL SQLSTATE '45007'; END IF; END");
    install("CREATE PROCEDURE outer1(OUT r INT) BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '45007' "
            "SET r = r + 10; SET r = 1; CALL inner1(1); SET r = r + 100; END");
    install("CREATE PROCEDURE outer2(OUT r INT) BEGIN SET r = 1; CALL inner1(1); SET r = r + 100; END");
    Outcome o = callOut("outer1");
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(111, o.r);
    o = callOut("outer2");
    EXPECT_EQ(eSQL_SQLSTATESIGNAL, o.rc);
    ASSERT_NE(nullptr, kivErrorGetSqlstate(hdbc_->hErr));
    EXPECT_STREQ("45007", kivErrorGetSqlstate(hdbc_->hErr));
}

} // namespace
} // namespace routine_interp_test

namespace routine_interp_test {
namespace {

// Dynamic SQL as one table: each body leaves r (OUT INT) and the call's
// code; `rows` is the count of t's rows after the call (3 before it).
TEST_F(RoutineInterp, DynamicSqlAsOneTable) {
    struct Case {
        const char *name;
        const char *body;
        KIV_RETCODE rc;
        int32_t r;
        const char *rows;
    };
    const std::vector<Case> cases = {
        {"lit", "PREPARE s FROM 'SELECT MAX(id) FROM t'; EXECUTE s INTO r;", sOKAY, 3, "3"},
        {"var", "DECLARE q VARCHAR(60); SET q = 'SELECT MIN(id) + 40 FROM t'; PREPARE s FROM q; EXECUTE s INTO r;",
         sOKAY, 41, "3"},
        {"rowcount", "PREPARE d FROM 'DELETE FROM t WHERE id > 1'; EXECUTE d; GET DIAGNOSTICS r = ROW_COUNT;", sOKAY, 2,
         "1"},
        {"updcount",
         "PREPARE u FROM 'UPDATE t SET name = ''x'' WHERE id < 3'; EXECUTE u; GET DIAGNOSTICS r = ROW_COUNT;", sOKAY, 2,
         "3"},
        {"twice",
         "PREPARE i FROM 'INSERT INTO t VALUES (9, ''nine'')'; EXECUTE i; EXECUTE i; "
         "PREPARE c FROM 'SELECT COUNT(*) FROM t WHERE id = 9'; EXECUTE c INTO r;",
         sOKAY, 2, "5"},
        {"reprep",
         "PREPARE s FROM 'SELECT 1 FROM t WHERE id = 1'; DEALLOCATE PREPARE s; "
         "PREPARE s FROM 'SELECT 2 FROM t WHERE id = 1'; EXECUTE s INTO r;",
         sOKAY, 2, "3"},
        {"norow",
         "SET r = 5; PREPARE s FROM 'SELECT id FROM t WHERE id = 99'; EXECUTE s INTO r; "
         "IF r IS NULL THEN SET r = 100; END IF;",
         sOKAY, 100, "3"},
        {"handled",
         "DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SET r = r + 10; SET r = 1; PREPARE s FROM 'SELEC 1'; "
         "SET r = r + 100;",
         sOKAY, 111, "3"},
        {"dealloc", "PREPARE s FROM 'SELECT 1 FROM t WHERE id = 1'; DEALLOCATE PREPARE s; EXECUTE s INTO r;",
         eSQL_PREPNOTFOUND, 0, "3"},
        {"noexec", "EXECUTE nothere INTO r;", eSQL_PREPNOTFOUND, 0, "3"},
        {"nodealloc", "DEALLOCATE PREPARE nothere;", eSQL_PREPNOTFOUND, 0, "3"},
        {"dup", "PREPARE s FROM 'SELECT 1 FROM t'; PREPARE s FROM 'SELECT 2 FROM t';", eSQL_DUPPREPNAME, 0, "3"},
        {"ddl", "PREPARE s FROM 'CREATE TABLE u (a INT32)';", eSQL_PREPUNALLOWABLE, 0, "3"},
        {"marker", "PREPARE s FROM 'SELECT id FROM t WHERE id = ?';", eSQL_PREPNOPARAMS, 0, "3"},
        {"nointo", "PREPARE s FROM 'SELECT id FROM t WHERE id = 1'; EXECUTE s;", eSQL_EXECNEEDSINTO, 0, "3"},
        {"intomod", "PREPARE s FROM 'DELETE FROM t'; EXECUTE s INTO r;", eSQL_PREPNOTSELECT, 0, "3"},
        {"cols", "PREPARE s FROM 'SELECT id, name FROM t WHERE id = 1'; EXECUTE s INTO r;", eSQL_PREPNOCOLS, 0, "3"},
        {"tworows", "PREPARE s FROM 'SELECT id FROM t'; EXECUTE s INTO r;", eSQL_TOOMANYROWS, 0, "3"},
        {"runfail", "PREPARE s FROM 'SELECT 10 / (id - 1) FROM t WHERE id = 1'; EXECUTE s INTO r;", eDIVBY0, 0, "3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::string("CREATE PROCEDURE ") + c.name + "(OUT r INT) MODIFIES SQL DATA BEGIN " + c.body + " END");
        const Outcome o = callOut(c.name);
        EXPECT_EQ(c.rc, o.rc) << o.info;
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.r, o.r);
        }
        EXPECT_EQ(std::vector<std::string>{c.rows}, query("SELECT COUNT(*) FROM t"));
        run("DELETE FROM t");
        run("INSERT INTO t VALUES (1, 'one')");
        run("INSERT INTO t VALUES (2, 'two')");
        run("INSERT INTO t VALUES (3, 'three')");
    }
}

// A statement left prepared is freed with the call: calling again prepares
// the name afresh. A dynamic modification belongs to the connection's open
// transaction (the fixture runs without autocommit): it never commits by
// itself, and a rollback takes it away.
TEST_F(RoutineInterp, PreparedStatementsEndWithTheCall) {
    install("CREATE PROCEDURE keep(OUT r INT) MODIFIES SQL DATA BEGIN "
            "PREPARE a FROM 'INSERT INTO audit VALUES (5)'; EXECUTE a; "
            "PREPARE c FROM 'SELECT COUNT(*) FROM audit'; EXECUTE c INTO r; END");
    for (int32_t want = 1; want <= 2; want++) {
        const Outcome o = callOut("keep");
        ASSERT_EQ(sOKAY, o.rc) << o.info;
        EXPECT_EQ(want, o.r);
    }
    EXPECT_EQ((std::vector<std::string>{"5", "5"}), query("SELECT n FROM audit"));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << errorInfo();
    EXPECT_EQ(std::vector<std::string>{}, query("SELECT n FROM audit"));
}

} // namespace
} // namespace routine_interp_test

namespace routine_interp_test {
namespace {

// Subqueries in the expressions of a body (SET, IF, WHILE, CALL arguments),
// as one table: each body leaves r (OUT INT) and the call's code. A
// subquery runs again on each run of its statement, so the WHILE loop sees
// its own inserts (under a step bound: a stale value would loop for ever).
TEST_F(RoutineInterp, SubqueriesInBodyExpressionsAsOneTable) {
    install("CREATE PROCEDURE dbl(IN a INT, OUT b INT) SET b = a * 2");
    StepBound bound(10000);
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << errorInfo(); // the fixture's rows
    struct Case {
        const char *name;
        const char *body;
        KIV_RETCODE rc;
        int32_t r;
    };
    const std::vector<Case> cases = {
        {"cnt", "SET r = (SELECT COUNT(*) FROM t);", sOKAY, 3},
        {"byid", "SET r = (SELECT id FROM t WHERE name = 'two');", sOKAY, 2},
        {"iftrue", "IF (SELECT COUNT(*) FROM t) > 2 THEN SET r = 1; ELSE SET r = 2; END IF;", sOKAY, 1},
        {"iffalse", "IF (SELECT COUNT(*) FROM t WHERE id > 5) > 0 THEN SET r = 1; ELSE SET r = 2; END IF;", sOKAY, 2},
        {"byvar",
         "DECLARE v INT DEFAULT 2; DECLARE nm VARCHAR(20); SET nm = (SELECT name FROM t WHERE id = v); "
         "IF nm = 'two' THEN SET r = 22; ELSE SET r = -1; END IF;",
         sOKAY, 22},
        {"twoinone", "SET r = 2; SET r = 100 + (SELECT MIN(id) FROM t) * 10 + (SELECT MAX(id) FROM t WHERE id <= r);",
         sOKAY, 112},
        {"norow", "SET r = 5; SET r = (SELECT id FROM t WHERE id = 99); IF r IS NULL THEN SET r = -7; END IF;", sOKAY,
         -7},
        {"tworows", "SET r = (SELECT id FROM t);", eSQL_TOOMANYROWS, 0},
        {"handled",
         "DECLARE CONTINUE HANDLER FOR SQLEXCEPTION SET r = r + 10; SET r = 1; SET r = (SELECT id FROM t); "
         "SET r = r + 100;",
         sOKAY, 111},
        {"grow",
         "WHILE (SELECT COUNT(*) FROM audit) < 3 DO INSERT INTO audit VALUES (7); END WHILE; "
         "SET r = (SELECT SUM(n) FROM audit);",
         sOKAY, 21},
        {"arg", "CALL dbl((SELECT MAX(id) FROM t), r);", sOKAY, 6},
        {"argrows", "CALL dbl((SELECT id FROM t), r);", eSQL_TOOMANYROWS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(std::string("CREATE PROCEDURE ") + c.name + "(OUT r INT) MODIFIES SQL DATA BEGIN " + c.body + " END");
        const Outcome o = callOut(c.name);
        EXPECT_EQ(c.rc, o.rc) << o.info;
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.r, o.r);
        }
        // Whatever the call read, it holds no read lock after it: at most
        // the update transaction of the call's inserts is left open.
        EXPECT_EQ(hdbc_->transType == transTypeUpdate ? 1u : 0u, sqlTransCount(hdbc_));
        ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << errorInfo();
    }
    // The application's own CALL, with a subquery argument: a failure, then
    // the same statement run again.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CALL dbl((SELECT id FROM t WHERE id >= ?), ?)"));
    int32_t lo = 1;
    int32_t b = 0;
    int64_t lolen = sizeof lo;
    int64_t blen = sizeof b;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parINPUT, KIV_INT32, &lo, sizeof lo, &lolen));
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s_, 2, parOUTPUT, KIV_INT32, &b, sizeof b, &blen));
    EXPECT_EQ(eSQL_TOOMANYROWS, kiv_stmtExecute(s_));
    lo = 3;
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s_)) << errorInfo();
    EXPECT_EQ(6, b);
    EXPECT_EQ(hdbc_->transType == transTypeUpdate ? 1u : 0u, sqlTransCount(hdbc_));
}

// A SELECT of a procedure that another procedure calls, at any depth, is a
// result set of the application's CALL in the order the bodies run; the
// caller goes on after its CALL when the callee's body ends, with the
// callee's OUT arguments, or with its failure raised at the CALL.
TEST_F(RoutineInterp, ResultSetsOfNestedCallsReachTheApplication) {
    install("CREATE PROCEDURE inner2(IN k INT, OUT n INT) BEGIN SELECT name FROM t WHERE id = k; "
            "SELECT id FROM t WHERE id > k; SET n = k * 1000; END");
    install("CREATE PROCEDURE mid2(OUT r INT) BEGIN CALL inner2(2, r); SELECT id FROM t WHERE id = 3; END");
    install("CREATE PROCEDURE outer3(OUT r INT) BEGIN DECLARE m INT; SET r = 1; SELECT id FROM t WHERE id = 1; "
            "CALL inner2(3, m); SET r = r + m; CALL mid2(m); SET r = r + m + 10; END");
    install("CREATE PROCEDURE failing() BEGIN SELECT id FROM t WHERE id = 2; SIGNAL SQLSTATE '45001'; "
            "SELECT id FROM t; END");
    install("CREATE PROCEDURE catcher(OUT r INT) BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '45001' "
            "SET r = r + 10; SET r = 1; CALL failing(); SET r = r + 100; END");
    install("CREATE PROCEDURE nocatch(OUT r INT) BEGIN SET r = 1; CALL failing(); SET r = r + 100; END");
    // Every result set of the call, the code that ended it and r.
    struct Run {
        std::vector<std::vector<std::string>> sets;
        KIV_RETCODE end = sOKAY;
        int32_t r = 0;
    };
    int32_t bound = 0;
    int64_t len = sizeof bound;
    auto call = [&](const std::string &name) {
        Run out;
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s_, ("CALL " + name + "(?)").c_str()));
        EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s_, 1, parOUTPUT, KIV_INT32, &bound, sizeof bound, &len));
        bound = 0;
        out.end = kiv_stmtExecute(s_);
        for (int i = 0; out.end == sOKAY && i < 20; i++) {
            out.sets.push_back(rows(s_));
            out.end = kiv_stmtMoreResults(s_);
        }
        out.r = bound;
        return out;
    };
    using Sets = std::vector<std::vector<std::string>>;
    Run o = call("outer3");
    EXPECT_EQ(sNODATA, o.end) << errorInfo();
    EXPECT_EQ((Sets{{"1"}, {"three"}, {}, {"two"}, {"3"}, {"3"}}), o.sets);
    EXPECT_EQ(1 + 3000 + 2000 + 10, o.r);
    EXPECT_EQ(nullptr, s_->pCall);
    // Run again from the start, and left open inside a callee: the
    // statement is executed afresh, then freed with its calls open.
    o = call("outer3");
    EXPECT_EQ((Sets{{"1"}, {"three"}, {}, {"two"}, {"3"}, {"3"}}), o.sets);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s_)) << errorInfo();
    ASSERT_EQ(sOKAY, kiv_stmtMoreResults(s_)) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"three"}), rows(s_));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s_)) << errorInfo();
    EXPECT_EQ((std::vector<std::string>{"1"}), rows(s_));
    ASSERT_EQ(sOKAY, kiv_stmtMoreResults(s_)) << errorInfo();

    // The callee's condition after its result set reaches the caller's
    // handler at the CALL; unhandled, it ends the whole call.
    o = call("catcher");
    EXPECT_EQ(sNODATA, o.end) << errorInfo();
    EXPECT_EQ((Sets{{"2"}}), o.sets);
    EXPECT_EQ(111, o.r);
    o = call("nocatch");
    EXPECT_EQ(eSQL_SQLSTATESIGNAL, o.end);
    EXPECT_EQ((Sets{{"2"}}), o.sets);
    EXPECT_EQ(nullptr, s_->pCall);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s_));
    s_ = nullptr;
}

// RETURN of a stored function with a subquery, the function called from a
// query over the same table: its subquery runs on each call, with the
// function's argument.
TEST_F(RoutineInterp, FunctionReturnsASubquerysValue) {
    install("CREATE FUNCTION mx() RETURNS INT RETURN (SELECT MAX(id) FROM t)");
    install("CREATE FUNCTION nm(k INT) RETURNS VARCHAR(20) RETURN (SELECT name FROM t WHERE id = k)");
    EXPECT_EQ((std::vector<std::string>{"3"}), query("SELECT mx() FROM t WHERE id = 1"));
    run("INSERT INTO t VALUES (10, 'ten')");
    EXPECT_EQ((std::vector<std::string>{"10"}), query("SELECT mx() FROM t WHERE id = 2"));
    EXPECT_EQ((std::vector<std::string>{"1,one", "2,two", "3,three", "10,ten"}),
              query("SELECT id, nm(id) FROM t ORDER BY id"));
    EXPECT_EQ((std::vector<std::string>{"NULL"}), query("SELECT nm(id + 50) FROM t WHERE id = 1"));
}

} // namespace
} // namespace routine_interp_test
