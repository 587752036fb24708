// stmt_execute_test.cpp - kiv_stmtExecute(Ex) and the calls around it:
// the outputs of an execute, re-execution of an open query, failures that
// leave the statement as it was with the condition recorded, compilation
// again after another connection changed the catalog, execute-direct,
// more results, the plan statement's refusals and allocation failures at
// every step of an execute.
#include <gtest/gtest.h>

#include <string>

#include "psp/system/fault_inject.h"
#include "sql/sql_params.h"
#include "sql/trans/sql_trans.h"
#include "stmt_run.h"

namespace {

using kivtest::exec::showRows;
using kivtest::stmtapi::StmtApiTest;

class StmtExecute : public StmtApiTest {};

TEST_F(StmtExecute, AQueryReportsItsColumnsAndOpensItsResult) {
    KIV_STMT s = prepare("SELECT id, name FROM dept WHERE id < 3 ORDER BY id");
    uint16_t nocols = 99, nopars = 99;
    KIV_VALUE *values = reinterpret_cast<KIV_VALUE *>(this);
    KIV_GENKEY_T gk{7, "x", nullptr, 7};
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, &nocols, &values, &nopars, &gk));
    EXPECT_EQ(2, nocols);
    EXPECT_EQ(nullptr, values);
    EXPECT_EQ(0, nopars);
    EXPECT_EQ(0, gk.columnId);
    EXPECT_EQ(nullptr, gk.columnName);
    EXPECT_EQ(nullptr, gk.pRowIds);
    EXPECT_EQ(0u, gk.numRowIds);
    EXPECT_EQ(SS_EXECUTED, stateOf(s));
    EXPECT_EQ("1|sales\n2|research", showRows(fetchRows(s)));
    EXPECT_EQ(SS_PREPARED, stateOf(s));
    // The diagnostics area names the statement executed.
    DIAG_AREA *area = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtGetDiagStack(s, &area));
    EXPECT_EQ(s->scode, area->cmdcode);
    EXPECT_EQ(1, area->line);
}

// An open result, read part-way, is closed by the next execute, which
// starts the rows again.
TEST_F(StmtExecute, ExecutingAnOpenQueryAgainStartsItsRowsAgain) {
    KIV_STMT s = prepare("SELECT id FROM emp ORDER BY id");
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ("1\n2", showRows(fetchRows(s, 2)));
    EXPECT_EQ(SS_FETCHING, stateOf(s));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ(SS_EXECUTED, stateOf(s));
    EXPECT_EQ("1\n2\n3\n4\n5\n6\n7", showRows(fetchRows(s)));
}

// Statements executed over and over with pooled memory tags: each execution
// empties the statement's tags but keeps their small chunks for the next,
// whose blocks then come from them. Every execution's rows stay right, the
// inserts' and the queries' interleaved.
TEST_F(StmtExecute, ExecutionsAgainReuseTheStatementsMemoryAndStayRight) {
    kivtest::TagMallocMode pooled(false);
    KIV_STMT insert = prepare("INSERT INTO nums VALUES (3, 4)");
    KIV_STMT sum = prepare("SELECT COUNT(*), SUM(n + m) FROM nums");
    KIV_STMT depts = prepare("SELECT id, name FROM dept WHERE id < 3 ORDER BY id");
    for (int i = 1; i <= 40; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sOKAY, kiv_stmtExecute(insert));
        ASSERT_EQ(sOKAY, kiv_stmtExecute(sum));
        // Six rows were there, four of them with both numbers (18 together).
        EXPECT_EQ(std::to_string(6 + i) + "|" + std::to_string(18 + 7 * i), showRows(fetchRows(sum)));
        ASSERT_EQ(sOKAY, kiv_stmtExecute(depts));
        // Read part-way every other time: the next execute closes it.
        if (i % 2 == 0)
            EXPECT_EQ("1|sales", showRows(fetchRows(depts, 1)));
        else
            EXPECT_EQ("1|sales\n2|research", showRows(fetchRows(depts)));
    }
}

TEST_F(StmtExecute, RefusalsBeforeAnyExecution) {
    KIV_STMT s = stmt();
    // Never prepared: refused before the frame, nothing recorded.
    ASSERT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtExecute(s));
    EXPECT_TRUE(conditions().empty());
    EXPECT_EQ(SS_LIMBO, stateOf(s));
    EXPECT_EQ(eINVHANDLE, kiv_stmtExecute(nullptr));

    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id FROM dept"));
    s->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtExecute(s));
    s->udfNest = 0;
    EXPECT_EQ(SS_PREPARED, stateOf(s));
    EXPECT_EQ(eSQL_TBD, kiv_stmtCallProcedure(s, "p", 0, nullptr));
}

// A failing execute returns the statement to the state it had before the
// call, with nothing of the execution left open, and records the
// condition; the application's callback sees the failure once.
TEST_F(StmtExecute, AFailedExecuteLeavesThePreviousStateAndTheCondition) {
    struct Seen {
        int calls = 0;
        KIV_RETCODE code = sOKAY;
    } seen;
    ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(
                         hdbc_,
                         [](KIV_SQL, KIV_RETCODE code, const char *, void *data) {
                             auto *p = static_cast<Seen *>(data);
                             ++p->calls;
                             p->code = code;
                             return code;
                         },
                         &seen));
    struct Case {
        const char *text;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        // the sort pass reads every row while executing
        {"SELECT id / (id - id) FROM dept ORDER BY 1", eDIVBY0},
        // a DDL statement the DDL compiler refuses when it runs
        {"DROP TABLE nosuch", eTABNOTFOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KIV_STMT s = prepare(c.text);
        seen = Seen{};
        EXPECT_EQ(c.code, kiv_stmtExecute(s));
        EXPECT_EQ(SS_PREPARED, stateOf(s));
        EXPECT_EQ(nullptr, s->execpkt);
        EXPECT_NE(nullptr, s->stmtpkt);
        const auto conds = conditions();
        ASSERT_FALSE(conds.empty());
        EXPECT_EQ(c.code, conds.front().first);
        EXPECT_EQ(1, seen.calls);
        EXPECT_EQ(c.code, seen.code);
        EXPECT_EQ(c.code, kiv_stmtExecute(s)); // the same again
    }
    // An executed query whose execute fails again goes back to where it
    // was once its open result was closed.
    KIV_STMT q = prepare("SELECT id / (id - 1) FROM dept ORDER BY 1");
    ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(hdbc_, nullptr, nullptr));
    EXPECT_EQ(eDIVBY0, kiv_stmtExecute(q));
    EXPECT_EQ(SS_PREPARED, stateOf(q));
    KIV_STMT ok = prepare("SELECT id FROM dept ORDER BY id");
    ASSERT_EQ(sOKAY, kiv_stmtExecute(ok));
    EXPECT_EQ("1", showRows(fetchRows(ok, 1)));
    EXPECT_EQ(SS_FETCHING, stateOf(ok));
}

// Another connection adds a column: the next execute compiles the query
// again (its "*" now has the new column); a second statement, marked by
// the first one's check, compiles again at its own next execute.
TEST_F(StmtExecute, ACatalogChangedElsewhereCompilesTheStatementAgain) {
    KIV_STMT a = prepare("SELECT * FROM dept WHERE id = 1");
    KIV_STMT b = prepare("SELECT * FROM dept WHERE id = 2");
    uint16_t nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(a, &nocols, nullptr, nullptr, nullptr));
    EXPECT_EQ(4, nocols);
    EXPECT_EQ("1|sales|1000.5|10", showRows(fetchRows(a)));

    ASSERT_NO_FATAL_FAILURE(alterElsewhere("ALTER TABLE dept ADD COLUMN extra INT32;"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(a, &nocols, nullptr, nullptr, nullptr));
    EXPECT_EQ(5, nocols);
    EXPECT_EQ("1|sales|1000.5|10|NULL", showRows(fetchRows(a)));
    EXPECT_TRUE(b->schemachange);
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(b, &nocols, nullptr, nullptr, nullptr));
    EXPECT_FALSE(b->schemachange);
    EXPECT_EQ(5, nocols);
    EXPECT_EQ("2|research|2500|20|NULL", showRows(fetchRows(b)));
    uint16_t cols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetNumResultCols(b, &cols));
    EXPECT_EQ(5, cols);
}

// A query outside a transaction learns of another connection's catalog
// change when its read locks are taken: each change below, made between
// two executions of a prepared query with its parameter bound, is seen by
// the next execution, which answers as the same text prepared afresh does
// (its rows, or its failure), leaves no transaction or read-lock record
// open, and marks the connection's other statements to compile again.
// The cases cover point lookups, a query with a subquery (checked before
// it runs) and queries in a snapshot of their own (checked where the
// snapshot starts).
struct ChangeCase {
    const char *query;
    const char *change;
    bool snapshotMode;
};

class StmtExecuteChange : public StmtApiTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(StmtExecuteChange, ACatalogChangeBetweenExecutionsIsSeenByTheNextOne) {
    const ChangeCase &c = GetParam();
    hdbc_->opts.useSnapshot = c.snapshotMode ? KIV_TRUE : KIV_FALSE;
    KIV_STMT s = prepare(c.query);
    KIV_STMT other = prepare("SELECT id FROM dept WHERE id = 3");
    int32_t id = 1;
    int64_t len = sizeof id;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &id, sizeof id, &len));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    EXPECT_EQ(1u, fetchRows(s).size());

    ASSERT_NO_FATAL_FAILURE(alterElsewhere(c.change));
    EXPECT_FALSE(other->schemachange);
    const KIV_RETCODE rc = kiv_stmtExecute(s);
    const std::string rows = rc == sOKAY ? showRows(fetchRows(s)) : "";
    EXPECT_TRUE(other->schemachange);
    KIV_TRANS_STATUS st = KIV_TRANS_UNKNOWN;
    EXPECT_EQ(sOKAY, kiv_dbGetTransactionStatus(db(), &st));
    EXPECT_EQ(KIV_TRANS_NONE, st);
    EXPECT_EQ(0u, sqlTransCount(hdbc_));

    KIV_RETCODE freshRc = sOKAY;
    KIV_STMT fresh = prepare(c.query, &freshRc);
    if (freshRc == sOKAY) {
        ASSERT_EQ(sOKAY, kiv_stmtBindParameter(fresh, 1, parINPUT, KIV_INT32, &id, sizeof id, &len));
        freshRc = kiv_stmtExecute(fresh);
    }
    EXPECT_EQ(freshRc, rc);
    if (freshRc == sOKAY) {
        EXPECT_EQ(showRows(fetchRows(fresh)), rows);
        EXPECT_NE("", rows);
    }
    // Executed again, the statement stays on the changed catalog.
    EXPECT_EQ(rc, kiv_stmtExecute(s));
    if (rc == sOKAY) {
        EXPECT_EQ(rows, showRows(fetchRows(s)));
    }
    EXPECT_EQ(0u, sqlTransCount(hdbc_));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StmtExecuteChange,
    ::testing::Values(
        ChangeCase{"SELECT * FROM proj WHERE id = ?", "ALTER TABLE proj ADD COLUMN extra INT32;", false},
        ChangeCase{"SELECT * FROM proj WHERE id = ? FOR SNAPSHOT", "ALTER TABLE proj ADD COLUMN extra INT32;", true},
        ChangeCase{"SELECT id, hours FROM proj WHERE id = ?", "ALTER TABLE proj DROP COLUMN hours;", false},
        ChangeCase{"SELECT id, title FROM proj WHERE id = ?", "DROP TABLE proj;", false},
        ChangeCase{"SELECT id, title FROM proj WHERE id = ? FOR SNAPSHOT", "DROP TABLE proj;", true},
        ChangeCase{"SELECT title FROM proj WHERE id = ?", "CREATE INDEX proj_lead ON proj (lead);", false},
        ChangeCase{"SELECT id FROM proj WHERE lead IN (SELECT id FROM emp WHERE id = ?)",
                   "ALTER TABLE emp ADD COLUMN extra INT32;", false},
        ChangeCase{"SELECT id FROM proj WHERE lead IN (SELECT id FROM emp WHERE id = ?)", "DROP TABLE proj;", false}));

// A prepared lookup by the primary key, executed again and again with its
// parameter bound: each execution gives the row of its value, none for a
// value no row has or for NULL, and the rows after a miss are right.
TEST_F(StmtExecute, APointLookupGivesTheRowOfEachBoundValue) {
    KIV_STMT s = prepare("SELECT name FROM dept WHERE id = ?");
    int32_t id = 0;
    int64_t len = 0;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &id, sizeof id, &len));
    struct Case {
        int32_t id;
        bool null;
        const char *rows;
    };
    const Case cases[] = {{2, false, "research"}, {9, false, ""},      {2, true, ""}, {3, false, "admin"},
                          {0, false, ""},         {1, false, "sales"}, {1, true, ""}, {4, false, "empty"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.null ? " as NULL" : ""));
        id = c.id;
        len = c.null ? KIV_PARAM_NULL : static_cast<int64_t>(sizeof id);
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        EXPECT_EQ(c.rows, showRows(fetchRows(s)));
        EXPECT_EQ(0u, sqlTransCount(hdbc_));
    }
}

// The compilation again keeps what was given for the markers: the value
// assigned before the change is the one the query runs with after it.
TEST_F(StmtExecute, ACompilationAgainKeepsTheParameters) {
    KIV_STMT s = prepare("SELECT * FROM dept WHERE id = ?");
    ASSERT_EQ(1, s->nopars);
    auto *par = static_cast<PAR_BINDING *>(s->params);
    kiv_valueInit(&par[0].val);
    kiv_valueSetInt32(&par[0].val, 2);
    par[0].assigned = true;
    uint16_t nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, &nocols, nullptr, nullptr, nullptr)) << lastInfo();
    EXPECT_EQ(4, nocols);
    EXPECT_EQ("2|research|2500|20", showRows(fetchRows(s)));

    ASSERT_NO_FATAL_FAILURE(alterElsewhere("ALTER TABLE dept ADD COLUMN extra INT32;"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, &nocols, nullptr, nullptr, nullptr)) << lastInfo();
    EXPECT_EQ(5, nocols);
    EXPECT_EQ(1, s->nopars);
    EXPECT_EQ(par, s->params);
    EXPECT_TRUE(par[0].assigned);
    EXPECT_EQ("2|research|2500|20|NULL", showRows(fetchRows(s)));
}

// A variable bound before the change is read at every execute after it;
// a new text forgets the binding.
TEST_F(StmtExecute, ACompilationAgainKeepsTheBoundVariables) {
    KIV_STMT s = prepare("SELECT * FROM dept WHERE id = ?");
    int32_t id = 2;
    int64_t len = sizeof id;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &id, sizeof id, &len));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    EXPECT_EQ("2|research|2500|20", showRows(fetchRows(s)));

    ASSERT_NO_FATAL_FAILURE(alterElsewhere("ALTER TABLE dept ADD COLUMN extra INT32;"));
    id = 3;
    uint16_t nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, &nocols, nullptr, nullptr, nullptr)) << lastInfo();
    EXPECT_EQ(5, nocols);
    EXPECT_EQ("3|admin|NULL|30|NULL", showRows(fetchRows(s)));
    id = 1;
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    EXPECT_EQ("1|sales|1000.5|10|NULL", showRows(fetchRows(s)));

    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM dept WHERE id = ?"));
    EXPECT_NE(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ(SS_PREPARED, stateOf(s));
}

// A change that makes the text wrong fails the execute with the
// compiler's error; the statement keeps its state but never runs its old
// packet: every execute compiles it again (and fails) until a new text is
// prepared.
TEST_F(StmtExecute, AFailedCompilationAgainIsTriedAgainAtEveryExecute) {
    KIV_STMT s = prepare("SELECT budget FROM dept");
    ASSERT_NO_FATAL_FAILURE(alterElsewhere("ALTER TABLE dept DROP COLUMN budget;"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(eSQL_NOCOLUMN, kiv_stmtExecute(s));
        EXPECT_EQ(SS_PREPARED, stateOf(s));
        EXPECT_EQ(nullptr, s->execpkt);
        EXPECT_TRUE(s->schemachange);
        EXPECT_EQ(eSQL_NOCOLUMN, conditions().front().first);
    }
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT code FROM dept WHERE id = 3"));
    EXPECT_FALSE(s->schemachange);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ("30", showRows(fetchRows(s)));
}

TEST_F(StmtExecute, ExecuteDirect) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT name FROM dept WHERE id = 4"));
    EXPECT_EQ("empty", showRows(fetchRows(s)));
    // A failed prepare is returned without an execute.
    EXPECT_EQ(eSYNTAX, kiv_stmtExecuteDirect(s, "SELECT FROM"));
    EXPECT_EQ(SS_LIMBO, stateOf(s));
    EXPECT_EQ(eSYNTAX, conditions().front().first);

    STMT_TYPE type = sqlNOSTMT;
    uint16_t nopars = 9, nocols = 9;
    KIV_GENKEY_T gk{5, "x", nullptr, 5};
    ASSERT_EQ(sOKAY,
              kiv_stmtExecuteDirectEx(s, "SELECT id, code FROM dept WHERE id = 4", &type, &nopars, &nocols, &gk));
    EXPECT_EQ(sqlSELECT, type);
    EXPECT_EQ(0, nopars);
    EXPECT_EQ(2, nocols);
    EXPECT_EQ(0, gk.columnId);
    EXPECT_EQ(0u, gk.numRowIds);
    EXPECT_EQ(SS_EXECUTED, stateOf(s));
    EXPECT_EQ(sOKAY, closeExec(s));
}

// Only a procedure call has further results: for any other statement
// there are none and the row count reads all ones.
TEST_F(StmtExecute, MoreResultsOfAnythingButACall) {
    KIV_STMT q = prepare("SELECT id FROM dept");
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q));
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(q));
    uint64_t rows = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetRowCount(q, &rows));
    EXPECT_EQ(UINT64_MAX, rows);
    EXPECT_EQ(SS_EXECUTED, stateOf(q));

    KIV_STMT d = prepare("CREATE TABLE later (a INT32)");
    EXPECT_EQ(sNODATA, kiv_stmtMoreResults(d));
    EXPECT_EQ(UINT64_MAX, d->totrows);
    EXPECT_EQ(eINVHANDLE, kiv_stmtMoreResults(nullptr));
}

TEST_F(StmtExecute, ThePlanStatementsRefusals) {
    KIV_STMT plan = stmt();
    KIV_STMT query = prepare("SELECT id FROM dept");
    KIV_STMT ddlStmt = prepare("CREATE TABLE later (a INT32)");
    KIV_STMT limbo = stmt();
    EXPECT_EQ(eSQL_INVSTMT, kiv_stmtShowPlan(plan, ddlStmt));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtShowPlan(plan, limbo));
    EXPECT_EQ(eINVHANDLE, kiv_stmtShowPlan(plan, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtShowPlan(nullptr, query));
    const auto conds = conditions();
    ASSERT_FALSE(conds.empty());
    // A query whose result is open cannot become the plan statement.
    ASSERT_EQ(sOKAY, kiv_stmtExecute(query));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtShowPlan(query, query));
    EXPECT_EQ(SS_EXECUTED, stateOf(query));
    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtShowPlan(plan, query));
    hdbc_->udfNest = 0;
    EXPECT_EQ(nullptr, plan->showplan);

    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    KIV_STMT foreign = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(other, &foreign));
    EXPECT_EQ(eSQL_DIFFCONNS, kiv_stmtShowPlan(plan, foreign));
    EXPECT_EQ(eSQL_DIFFCONNS, kiv_stmtSetQueryHandle(plan, foreign));
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
    EXPECT_EQ(sOKAY, kiv_stmtSetQueryHandle(plan, query));
    EXPECT_EQ(query, plan->showplan);
    EXPECT_EQ(sOKAY, kiv_stmtSetQueryHandle(plan, nullptr));
    EXPECT_EQ(nullptr, plan->showplan);
}

// The 1st, 2nd, ... allocation of an execute fails until it succeeds:
// each failure gives eNOMEMORY, leaves the statement prepared with nothing
// open; an execute that succeeds gives every row. (Tags are not counted:
// a failure while the query's read locks are recorded can leave a core
// read transaction behind, a fault of the lock record.)
TEST_F(StmtExecute, AllocationFailuresLeaveThePreparedStatement) {
    KIV_STMT s = prepare("SELECT d.name, e.name FROM dept d, emp e WHERE e.dept_id = d.id ORDER BY 2, 1");
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtExecute(s);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        // An allocation the executor can do without (a cache) may fail
        // with the execute still right.
        if (!hit || rc == sOKAY) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(6u, fetchRows(s).size());
            if (!hit) break;
            continue;
        }
        ++failures;
        // The sort's store reports a failure of its own as eSQL_SYSTEM.
        ASSERT_TRUE(rc == eNOMEMORY || rc == eSQL_SYSTEM) << rc;
        ASSERT_EQ(nullptr, s->execpkt);
        ASSERT_EQ(SS_PREPARED, stateOf(s));
    }
    EXPECT_GE(failures, 3u);
}

// The same for a statement told by another statement's catalog check
// to compile again: wherever an allocation fails (in the compilation
// again, in the executor), the statement stays prepared and its mark is
// never lost: every execute that
// succeeds runs the statement compiled on the changed catalog.
TEST_F(StmtExecute, AllocationFailuresAfterACatalogChangeNeverRunTheOldStatement) {
    KIV_STMT s = prepare("SELECT * FROM dept WHERE id = 1");
    ASSERT_NO_FATAL_FAILURE(alterElsewhere("ALTER TABLE dept ADD COLUMN extra INT32;"));
    KIV_STMT other = prepare("SELECT id FROM dept WHERE id = 3");
    ASSERT_TRUE(s->schemachange);
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        uint16_t nocols = 0;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtExecuteEx(s, &nocols, nullptr, nullptr, nullptr);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit || rc == sOKAY) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(5, nocols);
            EXPECT_EQ("1|sales|1000.5|10|NULL", showRows(fetchRows(s)));
            if (!hit) break;
            continue;
        }
        ++failures;
        ASSERT_TRUE(rc == eNOMEMORY || rc == eSQL_SYSTEM) << rc;
        ASSERT_EQ(nullptr, s->execpkt);
        ASSERT_EQ(SS_PREPARED, stateOf(s));
    }
    EXPECT_GE(failures, 3u);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(other));
    EXPECT_EQ("3", showRows(fetchRows(other)));
}

} // namespace
