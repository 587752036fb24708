// plan_test.cpp - plans of whole queries, read from the packet that
// kiv_stmtPrepare makes: the row-count and no-table plans, key lookups,
// scans and lists with their bounds, conditions tested at the step that
// reads their table, redundant predicates, reference joins, ordering
// delivered by a key, outer joins, virtual tables, parameters, search
// limits, the grouping numbering and the lock entries of the plans; and
// the rows of random queries under the optimizer's and the reference plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../api/sql_api_run.h"
#include "cost_run.h"
#include "plan_run.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"

namespace {

using kivtest::PlanStep;

// t: a key on k, a descending key on d, a text key on s; r: a row-id key;
// a owns b through b.aid; p and q join on unkeyed columns, c keys its
// join column.
constexpr char kPlanDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, k INT32, x INT32, d INT32, s CHAR(12), "
                            "KEY (k), KEY (d DESC), KEY (s));\n"
                            "CREATE TABLE r (rid ROWID PRIMARY KEY, v INT32);\n"
                            "CREATE TABLE a (id INT32 PRIMARY KEY, x INT32, y INT32, KEY (x));\n"
                            "CREATE TABLE b (aid INT32 REFERENCES a, y INT32, z INT32, KEY (y));\n"
                            "CREATE TABLE p (pid INT32, w INT32);\n"
                            "CREATE TABLE q (pid INT32, v INT32);\n"
                            "CREATE TABLE c (pid INT32, v INT32, KEY (pid));\n"
                            "CREATE TABLE k2 (ka INT32, kb INT32, KEY (ka, kb));\n";

class Plan : public kivtest::PlanRunTest {
  protected:
    void SetUp() override {
        PlanRunTest::SetUp();
        open(kPlanDdl, "plan");
    }
};

// The step wanted of FROM entry tab.
struct Want {
    uint16_t tab;
    int32_t access;
    int16_t flags;
    int16_t depstep;
    const char *cond; // the step's own condition
};

// The plans the issue names, one query each: the steps in plan order and
// the WHERE condition left for the last step.
TEST_F(Plan, QueriesGetTheirPlans) {
    struct Case {
        const char *text;
        std::vector<Want> steps;
        const char *where;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) FROM t", {{0, xpRECTOT, 0, -1, ""}}, ""},
        {"SELECT 1", {{0, xpNOTABLE, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE id = 5", {{0, xpKEYFIND, 0, -1, ""}}, ""},
        {"SELECT v FROM r WHERE rid = 5", {{0, xpDBAFIND, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE k BETWEEN 3 AND 7", {{0, xpKEYSCAN, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE k > 3 AND k < 7", {{0, xpKEYSCAN, 0, -1, ""}}, ""},
        // A one-table conjunct at its table's step, the join at the last.
        {"SELECT w FROM p, q WHERE p.w = 5 AND p.pid = q.pid",
         {{0, xpDBASCAN, 0, -1, "read 0;value 5;eq"}, {1, xpDBASCAN, 0, 0, ""}},
         "read 1;read 2;eq"},
        {"SELECT w FROM p, q WHERE q.v > 2 AND p.pid = q.pid AND p.w = 5",
         {{0, xpDBASCAN, 0, -1, "read 0;value 5;eq"}, {1, xpDBASCAN, 0, 0, "read 1;value 2;gt"}},
         "read 2;read 3;eq"},
        // A reference joined to its owner's key: members from the owner
        // (the owners read by row id: walking their key whole would read
        // the same rows and the key besides).
        {"SELECT a.y FROM a, b WHERE a.id = b.aid", {{0, xpDBASCAN, 0, -1, ""}, {1, xpNEXTMEM, 0, 0, ""}}, ""},
        // The owner from a member found by its key.
        {"SELECT a.y FROM a, b WHERE a.id = b.aid AND b.y = 4",
         {{1, xpKEYFIND, 0, -1, ""}, {0, xpFINDOWN, 0, 0, ""}},
         ""},
        // Outer joins: the inner table's step tests the ON condition (its
        // equality a plain one there), a WHERE conjunct on the inner table
        // waits for NULL extension; a later inner equality makes it an
        // inner join.
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid",
         {{0, xpDBASCAN, 0, -1, ""}, {1, xpKEYFIND, XP_OUTERJOIN, 0, "read 1;read 2;eq"}},
         ""},
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid WHERE c.v = 3 AND p.w = 1",
         {{0, xpDBASCAN, 0, -1, "read 0;value 1;eq"}, {1, xpKEYFIND, XP_OUTERJOIN, 0, "read 1;read 2;eq"}},
         "read 3;value 3;eq"},
        // A constant binds the key's first column before the outer-join
        // equality: the step is still an outer-join step, and tests both.
        {"SELECT w FROM p LEFT JOIN k2 ON p.pid = k2.kb AND k2.ka = 5",
         {{0, xpDBASCAN, 0, -1, ""},
          {1, xpKEYFIND, XP_OUTERJOIN, 0, "read 1;read 2;eq;skipif 0;read 3;value 5;eq;and"}},
         ""},
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid JOIN a ON a.id = c.pid",
         {{0, xpDBASCAN, 0, -1, ""}, {1, xpKEYFIND, 0, 0, ""}, {2, xpKEYFIND, 0, 1, ""}},
         ""},
        // A virtual table of the system catalog is scanned.
        {"SELECT name FROM sys_table WHERE name = 'T'", {{0, xpDBASCAN, 0, -1, ""}}, "read 0;value 'T';eq"},
        // A parameter is bound at execution, converted to its marker's
        // type: an unnamed marker typed by an integer key's own column
        // holds exactly what the key is searched with, and its predicate
        // goes; a named one (it may stand in several places, typed by the
        // last) and one of a text key stay.
        {"SELECT x FROM t WHERE k IN (?, 3)", {{0, xpKEYLIST, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE k BETWEEN ? AND ?", {{0, xpKEYSCAN, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE k > ? AND k < ?", {{0, xpKEYSCAN, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE id = ?", {{0, xpKEYFIND, 0, -1, ""}}, ""},
        {"SELECT x FROM t WHERE k BETWEEN ? AND ? AND x = ?", {{0, xpKEYSCAN, 0, -1, ""}}, "read 0;value;eq"},
        {"SELECT x FROM t WHERE k IN (:a, 3)", {{0, xpKEYLIST, 0, -1, ""}}, "read 1;value;value 3;in"},
        {"SELECT x FROM t WHERE k BETWEEN :lo AND :hi", {{0, xpKEYSCAN, 0, -1, ""}}, "read 1;value;value;between"},
        {"SELECT x FROM t WHERE s = ?", {{0, xpKEYFIND, 0, -1, ""}}, "read 1;value;eq"},
        // A member by its reference's owner key, the owner not in the query.
        {"SELECT z FROM b WHERE aid = 5", {{0, xpKEYTHRU, 0, -1, ""}}, "read 1;value 5;eq"},
        {"SELECT x FROM t WHERE s LIKE 'ab%'", {{0, xpKEYLIKE, 0, -1, ""}}, "read 1;value 'ab%';like"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(c.steps.size(), p.size());
        for (size_t i = 0; i < p.size(); i++) {
            const Want &w = c.steps[i];
            EXPECT_EQ(w.tab, p[i].s.tabdataNdx) << "step " << i;
            EXPECT_EQ(w.access, p[i].s.access) << "step " << i;
            EXPECT_EQ(w.flags, p[i].s.flags) << "step " << i;
            EXPECT_EQ(w.depstep, p[i].s.depstep) << "step " << i;
            EXPECT_EQ(w.cond, p[i].cond) << "step " << i;
        }
        EXPECT_EQ(c.where, whereCode());
    }
}

// The values of the steps above.
TEST_F(Plan, StepsHoldTheirValues) {
    ASSERT_EQ(sOKAY, prepare("SELECT COUNT(*) FROM t"));
    EXPECT_EQ(0u, pkt()->wherepos);

    ASSERT_EQ(sOKAY, prepare("SELECT x FROM t WHERE id = 5"));
    std::vector<PlanStep> p = plan();
    ASSERT_EQ(1u, p[0].keyVals.size());
    EXPECT_EQ(KIV_INT32, p[0].keyCols[0].type);
    EXPECT_EQ(5, p[0].keyVals[0].asInt());

    ASSERT_EQ(sOKAY, prepare("SELECT v FROM r WHERE rid = 5"));
    EXPECT_EQ(KIV_ROWID, plan()[0].s.data.dbafind.rid.type);
    EXPECT_EQ(5u, plan()[0].s.data.dbafind.rid.vt.ridv);

    // IN with a parameter: the parameter keeps its type in the packet.
    ASSERT_EQ(sOKAY, prepare("SELECT x FROM t WHERE k IN (?, 3)"));
    p = plan();
    ASSERT_EQ(2u, p[0].list.size());
    EXPECT_EQ(KIV_PARAMREF, p[0].list[0].v.type);
    EXPECT_EQ(3, p[0].list[1].asInt());

    // A member through its owner's key: the lookup of the owner.
    ASSERT_EQ(sOKAY, prepare("SELECT z FROM b WHERE aid = 5"));
    p = plan();
    ASSERT_EQ(1u, p[0].keyVals.size());
    EXPECT_EQ(5, p[0].keyVals[0].asInt());
    EXPECT_EQ(tableIndexOf("A"), p[0].s.data.keyfind.ownTblNdx);

    // A correlated subquery looks its table up by the outer column: the
    // step carries the outer reference's number.
    ASSERT_EQ(sOKAY, prepare("SELECT x FROM t WHERE EXISTS (SELECT * FROM a WHERE a.id = t.k)"));
    ASSERT_EQ(1, pkt()->nosubqs);
    const SELECT_STMT *sub = subquery(0);
    p = plan(sub);
    ASSERT_EQ(1u, p.size());
    ASSERT_EQ(xpKEYFIND, p[0].s.access);
    ASSERT_EQ(1u, p[0].keyVals.size());
    EXPECT_EQ(KIV_OUTERREF, p[0].keyVals[0].v.type);
    ASSERT_EQ(1, sub->noouterrefs);
    EXPECT_EQ(0, p[0].keyVals[0].v.vt.i16v) << "outer reference 0";

    // A join lookup reads the column of the earlier step.
    ASSERT_EQ(sOKAY, prepare("SELECT w FROM p LEFT JOIN c ON p.pid = c.pid"));
    p = plan();
    ASSERT_EQ(1u, p[1].keyVals.size());
    EXPECT_EQ(KIV_COLREF, p[1].keyVals[0].v.type);
}

// Redundant predicates (a copy b.y = 5 of a.x = 5 through a.x = b.y) are
// for planning only: on or off, a is found by its constant, b by a's
// column, and neither the copy nor its source is lost from the query.
TEST_F(Plan, RedundantPredicatesPlanAndLoseNothing) {
    for (const bool redundant : {true, false}) {
        SCOPED_TRACE(redundant);
        hdbc_->optRedundantExprs = redundant;
        ASSERT_EQ(sOKAY, prepare("SELECT a.y FROM a, b WHERE a.x = b.y AND a.x = 5"));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(2u, p.size());
        const PlanStep &sa = stepOf(p, 0);
        const PlanStep &sb = stepOf(p, 1);
        ASSERT_EQ(xpKEYFIND, sa.s.access);
        ASSERT_EQ(1u, sa.keyVals.size());
        EXPECT_EQ(5, sa.keyVals[0].asInt());
        ASSERT_EQ(xpKEYFIND, sb.s.access);
        ASSERT_EQ(1u, sb.keyVals.size());
        EXPECT_EQ(KIV_COLREF, sb.keyVals[0].v.type);
        EXPECT_EQ(0, sb.s.depstep);
        EXPECT_EQ("", whereCode()) << "both predicates are what the two lookups find";
    }
    hdbc_->optRedundantExprs = true;
}

// Bounds per access method, one predicate per row: the scan's operators
// and values, the list's values, the LIKE prefix; whether the predicate
// is left in the WHERE condition.
TEST_F(Plan, BoundsPerAccessMethod) {
    struct Case {
        const char *text;
        int32_t access;
        int32_t loOp, hiOp;
        int64_t lo, hi;
        uint8_t desc;
        int32_t scandir;
        std::vector<int64_t> list;
        const char *pattern;
        bool kept;
    };
    const Case cases[] = {
        {"SELECT x FROM t WHERE k < 7", xpKEYSCAN, 0, OP_LT, 0, 7, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE k <= 7", xpKEYSCAN, 0, OP_LE, 0, 7, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE k > 3", xpKEYSCAN, OP_GT, 0, 3, 0, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE 3 <= k", xpKEYSCAN, OP_GE, 0, 3, 0, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE k BETWEEN 3 AND 7", xpKEYSCAN, OP_GE, OP_LE, 3, 7, 0, 0, {}, nullptr, false},
        // Reversed constants: an empty range, scanned as written.
        {"SELECT x FROM t WHERE k BETWEEN 7 AND 3", xpKEYSCAN, OP_GE, OP_LE, 7, 3, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE k BETWEEN SYMMETRIC 7 AND 3", xpKEYSCAN, OP_GE, OP_LE, 3, 7, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE k > 3 AND k < 7", xpKEYSCAN, OP_GT, OP_LT, 3, 7, 0, 0, {}, nullptr, false},
        // A fraction on an integer key: read from 3 on, tested again.
        {"SELECT x FROM t WHERE k > 3.5", xpKEYSCAN, OP_GE, 0, 3, 0, 0, 0, {}, nullptr, true},
        {"SELECT x FROM t WHERE d > 3", xpKEYSCAN, OP_GT, 0, 3, 0, 1, 0, {}, nullptr, false},
        {"SELECT v FROM r WHERE rid >= 2 AND rid < 9", xpDBASCAN, OP_GE, OP_LT, 2, 9, 0, 0, {}, nullptr, false},
        {"SELECT x FROM t WHERE k IN (4, 2, 4, 9)", xpKEYLIST, 0, 0, 0, 0, 0, 0, {4, 2, 9}, nullptr, false},
        {"SELECT v FROM r WHERE rid IN (8, 8, 1)", xpDBALIST, 0, 0, 0, 0, 0, 0, {8, 1}, nullptr, false},
        {"SELECT x FROM t WHERE s LIKE 'ab%'", xpKEYLIKE, 0, 0, 0, 0, 0, 0, {}, "ab%", true},
        {"SELECT x FROM t WHERE s LIKE 'a\\%b%'", xpKEYLIKE, 0, 0, 0, 0, 0, 0, {}, "a%b%", true},
        {"SELECT x FROM t WHERE s LIKE 'a!_b_c' ESCAPE '!'", xpKEYLIKE, 0, 0, 0, 0, 0, 0, {}, "a_b%", true},
        // Orders a key delivers: a descending key scanned forward, an
        // ascending key read backward.
        {"SELECT d FROM t ORDER BY d DESC", xpKEYSCAN, 0, 0, 0, 0, 1, 0, {}, nullptr, false},
        {"SELECT d FROM t ORDER BY d", xpKEYSCAN, 0, 0, 0, 0, 0, 1, {}, nullptr, false},
        {"SELECT k FROM t ORDER BY k DESC", xpKEYSCAN, 0, 0, 0, 0, 1, 1, {}, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(1u, p.size());
        const PlanStep &st = p[0];
        ASSERT_EQ(c.access, st.s.access);
        EXPECT_EQ(c.scandir, st.s.scandir);
        if (c.access == xpKEYSCAN || c.access == xpDBASCAN) {
            const int32_t lo = c.access == xpKEYSCAN ? st.s.data.keyscan.lo_op : st.s.data.dbascan.lo_op;
            const int32_t hi = c.access == xpKEYSCAN ? st.s.data.keyscan.hi_op : st.s.data.dbascan.hi_op;
            EXPECT_EQ(c.loOp, lo);
            EXPECT_EQ(c.hiOp, hi);
            if (c.loOp != 0) {
                EXPECT_EQ(c.lo, st.bounds[0].asInt());
            }
            if (c.hiOp != 0) {
                EXPECT_EQ(c.hi, st.bounds[1].asInt());
            }
        }
        if (c.access == xpKEYSCAN) {
            EXPECT_EQ(c.desc, st.s.data.keyscan.desc);
            EXPECT_EQ(0u, pkt()->sortpos) << "the key delivers the order";
        }
        if (!c.list.empty()) {
            std::vector<int64_t> got;
            for (const kivtest::PlanValue &v : st.list) got.push_back(v.asInt());
            EXPECT_EQ(c.list, got);
        }
        if (c.pattern != nullptr) {
            EXPECT_EQ(c.pattern, st.pattern.text);
        }
        EXPECT_EQ(c.kept, !whereCode().empty()) << whereCode();
    }
}

// An outer join needs an access path to its inner table.
TEST_F(Plan, OuterJoinWithoutAccessPathIsRefused) {
    EXPECT_EQ(eSQL_BADOUTERJOIN, prepare("SELECT w FROM p LEFT JOIN q ON p.pid = q.pid"));
    EXPECT_EQ(sOKAY, prepare("SELECT w FROM p LEFT JOIN c ON p.pid = c.pid"));
}

// An index that delivers the ORDER BY leaves no sort; without one the
// rows are sorted.
TEST_F(Plan, KeyOrderLeavesNoSort) {
    ASSERT_EQ(sOKAY, prepare("SELECT k, x FROM t ORDER BY k"));
    EXPECT_EQ(xpKEYSCAN, plan()[0].s.access);
    EXPECT_EQ(0u, pkt()->sortpos);
    ASSERT_EQ(sOKAY, prepare("SELECT k, x FROM t ORDER BY x"));
    EXPECT_NE(0u, pkt()->sortpos);
}

// Grouping in plan order: nogrsort, and groupcols still the 1-based result
// columns the executor reads, in the order the plan delivers.
TEST_F(Plan, GroupColumnsKeepTheirNumbersInPlanOrder) {
    struct Case {
        const char *text;
        int16_t nogrsort;
        std::vector<int16_t> groupcols;
    };
    const Case cases[] = {
        {"SELECT k, COUNT(*) FROM t GROUP BY k", 1, {1}},
        {"SELECT COUNT(*), k FROM t GROUP BY k", 1, {2}},
        {"SELECT COUNT(*), x FROM t GROUP BY x", 0, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        EXPECT_EQ(c.nogrsort, pkt()->nogrsort);
        ASSERT_EQ(c.groupcols.size(), pkt()->nogroupcols);
        for (size_t i = 0; i < c.groupcols.size(); i++)
            EXPECT_EQ(c.groupcols[i], kivplan::packetElement<int16_t>(pkt(), pkt()->groupcolspos, i));
    }
}

// The lock entries name exactly the tables the plan reads: a lookup
// through a reference reaches its owner, which the query does not name.
TEST_F(Plan, LocksNameTheTablesThePlanReads) {
    struct Case {
        const char *text;
        std::vector<const char *> tables;
    };
    const Case cases[] = {
        {"SELECT x FROM t WHERE id = 5", {"T"}},
        {"SELECT z FROM b WHERE aid = 5", {"A", "B"}},
        {"SELECT a.y FROM a, b WHERE a.id = b.aid", {"A", "B"}},
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid", {"P", "C"}},
        {"SELECT y FROM b", {"B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        std::vector<KIV_TBL_INDEX> want;
        for (const char *n : c.tables) want.push_back(tableIndexOf(n));
        std::sort(want.begin(), want.end());
        ASSERT_EQ(want.size(), pkt()->noLEntries);
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(want[i], kivplan::packetElement<LOCK_ENTRY>(pkt(), pkt()->lrpktpos, i).tblNdx);
    }
}

// A step estimated at 2^64 rows or more holds all ones: two tables of 2^40
// rows each (by the database's statistics) joined without a predicate.
TEST_F(Plan, EstimatesFromTwoToTheSixtyFourOnAreAllOnes) {
    kivtest::HistogramModel stats;
    stats.table(tableIndexOf("P"), uint64_t{1} << 40, 100, 0);
    stats.table(tableIndexOf("Q"), uint64_t{1} << 40, 100, 0);
    ZSQL_DBID dbno = 0;
    ASSERT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "plan", &dbno));
    hdbc_->dbs[dbno].pStats = stats.db();
    const KIV_RETCODE rc = prepare("SELECT w FROM p, q");
    hdbc_->dbs[dbno].pStats = nullptr;
    ASSERT_EQ(sOKAY, rc);
    const std::vector<PlanStep> p = plan();
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(uint64_t{1} << 40, p[0].s.norows);
    EXPECT_EQ(UINT64_MAX, p[1].s.norows);
}

// Search limits: with optthreshold 1 the plan is still complete; a join
// of twelve tables plans with optthreshold 0 and 1,000.
TEST_F(Plan, SearchLimitsStillGiveCompletePlans) {
    std::string ddl;
    for (int i = 1; i <= 12; i++)
        ddl += "CREATE TABLE j" + std::to_string(i) + " (id INT32 PRIMARY KEY, prev INT32, v INT32);\n";
    open(ddl.c_str(), "joins");
    std::string text = "SELECT j1.v FROM j1";
    for (int i = 2; i <= 12; i++) text += ", j" + std::to_string(i);
    text += " WHERE j1.v = 3";
    for (int i = 2; i <= 12; i++) text += " AND j" + std::to_string(i) + ".prev = j" + std::to_string(i - 1) + ".id";
    for (const char *threshold : {"1", "0", "1000"}) {
        SCOPED_TRACE(threshold);
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "optthreshold", threshold));
        ASSERT_EQ(sOKAY, prepare(text.c_str()));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(12u, p.size());
        // planProblem (in prepare) checked each entry is read once.
        for (size_t i = 1; i < p.size(); i++) EXPECT_GE(p[i].s.depstep, 0) << "step " << i;
    }
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "optthreshold", "0"));
}

// ---- random queries --------------------------------------------------------
//
// Queries over two to four small tables: random conjunctions of
// comparisons, BETWEEN, IN and LIKE on keyed and unkeyed columns, joined by
// equalities (inner, and left joins onto a keyed column). Each is prepared
// with the optimizer and, through the test hook, as full scans in FROM
// order. Every plan must be one the executor can run, and every predicate
// the optimizer took out of the code must be what the step of its table
// searches by. Each conjunct's constants are its own, so a conjunct whose
// constants are in no code is one the optimizer pruned.

// h1 owns h2 through h2.f; keys of several kinds; h4 has none. Every table
// has its columns at the same positions: 0 id (rid), 1 k, 2 u, 3 s, 4 f.
constexpr char kRandomDdl[] =
    "CREATE TABLE h1 (id INT32 PRIMARY KEY, k INT32, u INT32, s CHAR(8), f INT32, KEY (k), KEY (s));\n"
    "CREATE TABLE h2 (id INT32 PRIMARY KEY, k INT32, u INT32, s CHAR(8), f INT32 REFERENCES h1, KEY (k DESC), "
    "KEY (f));\n"
    "CREATE TABLE h3 (rid ROWID PRIMARY KEY, k INT32, u INT32, s CHAR(8), f INT32, KEY (k, u), KEY (s DESC));\n"
    "CREATE TABLE h4 (id INT32, k INT32, u INT32, s CHAR(8), f INT32);\n";

constexpr const char *kColumns[] = {"id", "k", "u", "s", "f"};

// One generated conjunct on one column of one FROM entry, or a join.
struct Conjunct {
    enum Kind { Compare, Between, Symmetric, In, Like, Join } kind = Compare;
    uint16_t tab = 0;
    uint16_t col = 0;
    OP_CODE op = OP_EQ;
    std::vector<double> nums; // its constants (Compare, Between, In)
    std::string text;         // LIKE: the pattern as written
    uint16_t tab2 = 0, col2 = 0;
};

struct RandomQuery {
    std::vector<const char *> tables;
    std::vector<Conjunct> conj;
    std::string text;
    std::vector<std::pair<uint16_t, uint16_t>> leftJoins; // (preserved, inner) entries
};

std::string colName(uint16_t tab, uint16_t col, const std::vector<const char *> &tables) {
    const char *name = col == 0 && std::string(tables[tab]) == "h3" ? "rid" : kColumns[col];
    return "e" + std::to_string(tab) + "." + name;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v == static_cast<int64_t>(v) ? "%.0f" : "%.1f", v);
    return buf;
}

RandomQuery randomQuery(std::mt19937 &rng) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    RandomQuery q;
    const char *all[] = {"h1", "h2", "h3", "h4"};
    std::vector<const char *> pool(all, all + 4);
    std::shuffle(pool.begin(), pool.end(), rng);
    q.tables.assign(pool.begin(), pool.begin() + 2 + pick(3));
    // Integer columns only for joins and numbers (id of h3 is a row id).
    auto intCol = [&](uint16_t tab) {
        const bool rowid = std::string(q.tables[tab]) == "h3";
        const uint16_t cols[] = {0, 1, 2, 4};
        uint16_t c = cols[pick(4)];
        if (rowid && c == 0) c = 1;
        return c;
    };
    std::string from = std::string(q.tables[0]) + " e0";
    std::vector<std::string> where;
    double base = 1000;
    for (uint16_t t = 1; t < q.tables.size(); t++) {
        Conjunct j;
        j.kind = Conjunct::Join;
        j.tab = t;
        j.col = intCol(t);
        j.tab2 = static_cast<uint16_t>(pick(t));
        j.col2 = intCol(j.tab2);
        const std::string eq = colName(j.tab2, j.col2, q.tables) + " = " + colName(t, j.col, q.tables);
        const bool keyed = j.col == 1 && std::string(q.tables[t]) != "h4";
        if (keyed && pick(4) == 0) {
            from += " LEFT JOIN " + std::string(q.tables[t]) + " e" + std::to_string(t) + " ON " + eq;
            q.leftJoins.emplace_back(j.tab2, t);
        } else {
            from += ", " + std::string(q.tables[t]) + " e" + std::to_string(t);
            if (pick(5) != 0) {
                q.conj.push_back(j);
                where.push_back(eq);
            }
        }
    }
    const uint32_t n = 1 + pick(4);
    for (uint32_t i = 0; i < n; i++, base += 1000) {
        Conjunct c;
        c.kind = Conjunct::Compare;
        c.tab = static_cast<uint16_t>(pick(static_cast<uint32_t>(q.tables.size())));
        const uint32_t form = pick(5);
        if (form == 4) {
            c.kind = Conjunct::Like;
            c.col = 3;
            const char *shapes[] = {"P%d%%", "P%d\\%%x%%", "P%d_", "P%d", "%%P%d"};
            char buf[32];
            std::snprintf(buf, sizeof buf, shapes[pick(5)], static_cast<int>(base));
            c.text = buf;
            where.push_back(colName(c.tab, 3, q.tables) + " LIKE '" + c.text + "'");
            q.conj.push_back(c);
            continue;
        }
        c.col = intCol(c.tab);
        const std::string col = colName(c.tab, c.col, q.tables);
        const double frac = pick(6) == 0 ? 0.5 : 0.0;
        if (form == 0) {
            const OP_CODE ops[] = {OP_EQ, OP_LT, OP_LE, OP_GT, OP_GE};
            const char *sym[] = {"=", "<", "<=", ">", ">="};
            const uint32_t o = pick(5);
            c.op = ops[o];
            c.nums = {base + frac};
            where.push_back(col + " " + sym[o] + " " + num(c.nums[0]));
        } else if (form == 1 || form == 2) {
            c.kind = form == 1 ? Conjunct::Between : Conjunct::Symmetric;
            c.nums = {base + 10, base + 20 + frac};
            if (pick(2) == 0) std::swap(c.nums[0], c.nums[1]);
            where.push_back(col + (form == 1 ? " BETWEEN " : " BETWEEN SYMMETRIC ") + num(c.nums[0]) + " AND " +
                            num(c.nums[1]));
        } else {
            c.kind = Conjunct::In;
            std::string list;
            for (uint32_t k = 0, m = 1 + pick(4); k < m; k++) {
                c.nums.push_back(base + static_cast<double>(pick(3)));
                list += (k > 0 ? ", " : "") + num(c.nums.back());
            }
            where.push_back(col + " IN (" + list + ")");
        }
        q.conj.push_back(c);
    }
    q.text = "SELECT e0.u FROM " + from;
    for (size_t i = 0; i < where.size(); i++) q.text += (i == 0 ? " WHERE " : " AND ") + where[i];
    return q;
}

// And-s into q's WHERE up to two NULL tests (which read as constants in
// the tree) or correlated EXISTS on random tables, each possibly paired
// with a comparison on another table.
void addNullTests(RandomQuery *q, std::mt19937 &extra) {
    const auto tables = static_cast<uint32_t>(q->tables.size());
    for (uint32_t k = 0, m = static_cast<uint32_t>(extra() % 3); k < m; k++) {
        const auto t = static_cast<uint16_t>(extra() % tables);
        const char *forms[] = {" IS NULL", " IS NOT NULL"};
        std::string test = colName(t, static_cast<uint16_t>(1 + extra() % 2), q->tables) + forms[extra() % 2];
        if (extra() % 3 == 0) test = "EXISTS (SELECT * FROM h4 x WHERE x.k = " + colName(t, 2, q->tables) + ")";
        if (extra() % 2 == 0) {
            const auto other = static_cast<uint16_t>(extra() % tables);
            test = "(" + test + " AND " + colName(other, 2, q->tables) + " > 5)";
        }
        q->text += (q->text.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ") + test;
    }
}

class PlanRandom : public kivtest::PlanRunTest {
  protected:
    void SetUp() override {
        PlanRunTest::SetUp();
        open(kRandomDdl, "rnd");
    }
    void TearDown() override {
        sscForceScanPlans(false);
        PlanRunTest::TearDown();
    }

    // The constants and the column pairs compared by equality anywhere in
    // the packet's code.
    struct CodeFacts {
        std::vector<double> nums;
        std::vector<std::string> texts;
        std::vector<std::pair<int16_t, int16_t>> equalReads;
    };
    CodeFacts codeFacts() const {
        CodeFacts f;
        const SELECT_STMT *r = pkt();
        const uint8_t *code = r->data + r->pcodepos;
        int16_t prev[2] = {-1, -1};
        for (size_t at = 0; at < r->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, r->pcodelen, at, &ins) != sOKAY) break;
            if (ins.op == OP_VALUE) {
                KIV_VALUE v;
                kiv_valueInit(&v);
                sscValueRecordValue(&ins.val, &v);
                double d = 0;
                if ((static_cast<uint32_t>(v.type) & 0xFu) == 0x8u && v.vt.cv != nullptr)
                    f.texts.emplace_back(v.vt.cv);
                else if (kiv_valueGetDouble(&v, &d) == sOKAY)
                    f.nums.push_back(d);
            }
            if ((ins.op == OP_EQ || ins.op == OP_STAREQ) && prev[0] >= 0 && prev[1] >= 0)
                f.equalReads.emplace_back(prev[0], prev[1]);
            prev[0] = prev[1];
            prev[1] = ins.op == OP_READ ? ins.operand : -1;
            at += ins.len;
        }
        return f;
    }
    // The column reference of (entry, column) in the packet, -1 none.
    int16_t tcolOf(uint16_t tab, uint16_t col) const {
        for (uint16_t i = 0; i < pkt()->notcols; i++) {
            const auto t = kivplan::packetElement<TCOL_REF>(pkt(), pkt()->tcolpos, i);
            if (t.tabdataNdx == tab && t.colNdx == col) return static_cast<int16_t>(i);
        }
        return -1;
    }
    bool inCode(const Conjunct &c, const CodeFacts &f) const {
        if (c.kind == Conjunct::Like) return std::find(f.texts.begin(), f.texts.end(), c.text) != f.texts.end();
        if (c.kind == Conjunct::Join) {
            const int16_t a = tcolOf(c.tab, c.col), b = tcolOf(c.tab2, c.col2);
            for (const auto &e : f.equalReads)
                if ((e.first == a && e.second == b) || (e.first == b && e.second == a)) return true;
            return false;
        }
        for (double v : c.nums)
            if (std::find(f.nums.begin(), f.nums.end(), v) != f.nums.end()) return true;
        return false;
    }
    TABLE_ACCESS tableAccess(uint16_t t) const { return kivplan::packetElement<TABLE_ACCESS>(pkt(), pkt()->tabpos, t); }
    // What a step's condition reads that the rows read so far do not hold
    // when the step tests it: a column of another table, or a correlated
    // subquery ("" when nothing).
    // The table entries the step's condition reads, in code order.
    std::vector<uint16_t> tablesRead(const PlanStep &st) const {
        const SELECT_STMT *r = pkt();
        const uint8_t *code = r->data + r->pcodepos;
        std::vector<uint16_t> out;
        for (size_t at = st.s.wherepos; st.s.wherepos != 0 && at < r->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, r->pcodelen, at, &ins) != sOKAY) break;
            if (ins.op == OP_END) break;
            if (ins.op == OP_READ)
                out.push_back(
                    kivplan::packetElement<TCOL_REF>(r, r->tcolpos, static_cast<size_t>(ins.operand)).tabdataNdx);
            at += ins.len;
        }
        return out;
    }
    // What the step's condition reads that no row holds when the step
    // tests it: a table of a later step, or a correlated subquery; any
    // other table than its own for a step that is no outer-join step
    // (only an ON condition reads the tables before its step).
    std::string readsBeyond(const PlanStep &st) const {
        const SELECT_STMT *r = pkt();
        const uint8_t *code = r->data + r->pcodepos;
        const bool outer = (st.s.flags & XP_OUTERJOIN) != 0;
        const int16_t step = tableAccess(st.s.tabdataNdx).stepno;
        for (size_t at = st.s.wherepos; st.s.wherepos != 0 && at < r->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, r->pcodelen, at, &ins) != sOKAY) return "bad code";
            if (ins.op == OP_END) break;
            if (ins.op == OP_READ) {
                const auto t = kivplan::packetElement<TCOL_REF>(r, r->tcolpos, static_cast<size_t>(ins.operand));
                const bool earlier = outer && tableAccess(t.tabdataNdx).stepno < step;
                if (t.tabdataNdx != st.s.tabdataNdx && !earlier) return "reads entry " + std::to_string(t.tabdataNdx);
            }
            if (ins.op == OP_SUBQUERY) {
                bool correlated = false;
                eeeSubQDecode(static_cast<int16_t>(ins.operand), nullptr, nullptr, nullptr, &correlated);
                if (correlated) return "tests a correlated subquery";
            }
            at += ins.len;
        }
        return "";
    }
    // The column (index in its table) of key position k of step s's key.
    int keyColumn(const XP_STEP &s, uint16_t k) const {
        SCH_TBL_INFO_C tbl = sch_table(hdbc_->dbs[s.dbno].hDb->sch, s.tblNdx);
        SCH_KEY_INFO_C key = sch_get_key_by_index(tbl, static_cast<uint16_t>(s.data.keyinfo.keyId & 0x7FFFu));
        if (key == nullptr || k >= sch_key_num_elems(key)) return -1;
        return sch_col_ndx(sch_elem_col(sch_key_elem_c(key, k)));
    }
    // Why the step that reads c's table does not guarantee c ("" when it
    // does).
    std::string notImplied(const Conjunct &c, const std::vector<PlanStep> &p) const {
        const PlanStep &st = stepOf(p, c.tab);
        const XP_STEP &s = st.s;
        if (c.kind == Conjunct::Like) return "a LIKE was pruned";
        if (c.kind == Conjunct::Join) {
            // Found through the other side's column, or through the reference.
            const PlanStep &other = stepOf(p, c.tab2);
            const PlanStep &later = s.depstep >= 0 && other.s.depstep < s.depstep + 1 ? st : other;
            if (later.s.access == xpFINDOWN || later.s.access == xpNEXTMEM) return "";
            const bool mine = later.s.tabdataNdx == c.tab;
            const int16_t from = mine ? tcolOf(c.tab2, c.col2) : tcolOf(c.tab, c.col);
            const uint16_t col = mine ? c.col : c.col2;
            if (later.s.access == xpDBAFIND && later.s.data.dbafind.rid.type == KIV_COLREF &&
                later.s.data.dbafind.rid.vt.i16v == from && col == 0)
                return "";
            if (later.s.access == xpKEYFIND)
                for (uint16_t k = 0; k < later.keyVals.size(); k++)
                    if (later.keyVals[k].v.type == KIV_COLREF && later.keyVals[k].v.vt.i16v == from &&
                        keyColumn(later.s, k) == col)
                        return "";
            return "a join pruned that no lookup holds";
        }
        const bool rowid = s.access == xpDBASCAN || s.access == xpDBAFIND || s.access == xpDBALIST;
        const bool onColumn = rowid ? c.col == 0 : keyColumn(s, 0) == c.col;
        if (!onColumn && s.access != xpKEYFIND) return "pruned, but the step searches another column";
        auto bound = [&](int side, int32_t op, double v) {
            const int32_t got = side == 0 ? (s.access == xpKEYSCAN ? s.data.keyscan.lo_op : s.data.dbascan.lo_op)
                                          : (s.access == xpKEYSCAN ? s.data.keyscan.hi_op : s.data.dbascan.hi_op);
            return got == op && static_cast<double>(st.bounds[side].asInt()) == v;
        };
        const bool scan = s.access == xpKEYSCAN || s.access == xpDBASCAN;
        switch (c.kind) {
            case Conjunct::Compare:
                if (c.op == OP_EQ) {
                    if (s.access == xpDBAFIND)
                        return static_cast<double>(s.data.dbafind.rid.vt.ridv) == c.nums[0] ? "" : "other row id";
                    if (s.access == xpKEYFIND)
                        for (uint16_t k = 0; k < st.keyVals.size(); k++)
                            if (keyColumn(s, k) == c.col && st.keyVals[k].v.type != KIV_COLREF &&
                                static_cast<double>(st.keyVals[k].asInt()) == c.nums[0])
                                return "";
                    return "an equality pruned that no lookup holds";
                }
                if (!scan) return "a comparison pruned without a scan";
                return bound(c.op == OP_LT || c.op == OP_LE ? 1 : 0, c.op, c.nums[0]) ? "" : "other scan bound";
            case Conjunct::Between:
            case Conjunct::Symmetric: {
                double lo = c.nums[0], hi = c.nums[1];
                if (c.kind == Conjunct::Symmetric && lo > hi) std::swap(lo, hi);
                return scan && bound(0, OP_GE, lo) && bound(1, OP_LE, hi) ? "" : "other range";
            }
            case Conjunct::In: {
                if (s.access != xpKEYLIST && s.access != xpDBALIST) return "an IN pruned without a list";
                std::vector<double> want(c.nums), got;
                std::sort(want.begin(), want.end());
                want.erase(std::unique(want.begin(), want.end()), want.end());
                for (const kivtest::PlanValue &v : st.list) got.push_back(static_cast<double>(v.asInt()));
                std::sort(got.begin(), got.end());
                return got == want ? "" : "other list";
            }
            default:
                return "";
        }
    }
};

TEST_F(PlanRandom, EveryPlanIsValidAndPrunesOnlyWhatItsStepsHold) {
    std::mt19937 rng(20261215);
    size_t planned = 0, pruned = 0;
    for (int i = 0; i < 300; i++) {
        const RandomQuery q = randomQuery(rng);
        SCOPED_TRACE(q.text);
        sscForceScanPlans(false);
        const KIV_RETCODE rc = prepare(q.text.c_str());
        if (rc == eSQL_BADOUTERJOIN) continue; // a left join the optimizer cannot serve
        ASSERT_EQ(sOKAY, rc);
        planned++;
        const std::vector<PlanStep> p = plan();
        const CodeFacts f = codeFacts();
        for (const Conjunct &c : q.conj) {
            if (inCode(c, f)) continue;
            pruned++;
            EXPECT_EQ("", notImplied(c, p)) << "conjunct on entry " << c.tab << " column " << c.col;
        }

        // The reference plan: scans in FROM order, every conjunct tested.
        sscForceScanPlans(true);
        ASSERT_EQ(sOKAY, prepare(q.text.c_str()));
        const std::vector<PlanStep> ref = plan();
        for (size_t k = 0; k < ref.size(); k++) {
            EXPECT_EQ(xpDBASCAN, ref[k].s.access);
            EXPECT_EQ(k, ref[k].s.tabdataNdx);
        }
        const CodeFacts rf = codeFacts();
        for (const Conjunct &c : q.conj) EXPECT_TRUE(inCode(c, rf)) << "the reference plan prunes nothing";
    }
    EXPECT_GT(planned, 250u);
    EXPECT_GT(pruned, 50u) << "the queries exercise pruning";
}

// Queries as above with NULL tests and-ed in (which read as constants in
// the tree) and correlated EXISTS on random tables: no step tests a column
// of another table (but an outer-join step its ON equality's preserved
// column) or a correlated subquery, since its condition runs before the
// later tables are read; the inner table of a left join keeps its
// outer-join step after the preserved table's, testing its ON equality
// and no WHERE conjunct (those are tested after NULL extension), unless a
// WHERE equality on it made the join an inner one.
TEST_F(PlanRandom, StepsTestOnlyTheirTableAndOuterJoinsKeepTheirOrder) {
    std::mt19937 rng(20261216);
    std::mt19937 extra(7);
    size_t planned = 0, outer = 0;
    for (int i = 0; i < 300; i++) {
        RandomQuery q = randomQuery(rng);
        addNullTests(&q, extra);
        SCOPED_TRACE(q.text);
        const KIV_RETCODE rc = prepare(q.text.c_str());
        if (rc == eSQL_BADOUTERJOIN) continue;
        ASSERT_EQ(sOKAY, rc);
        planned++;
        const std::vector<PlanStep> p = plan();
        for (const PlanStep &st : p) EXPECT_EQ("", readsBeyond(st)) << "step of entry " << st.s.tabdataNdx;
        for (const auto &[preserved, inner] : q.leftJoins) {
            const PlanStep &in = stepOf(p, inner);
            if ((in.s.flags & XP_OUTERJOIN) == 0) {
                bool joined = false;
                for (const Conjunct &c : q.conj)
                    joined = joined || (c.kind == Conjunct::Join && (c.tab == inner || c.tab2 == inner));
                EXPECT_TRUE(joined) << "entry " << inner << " lost its outer join";
                continue;
            }
            outer++;
            EXPECT_LT(tableAccess(preserved).stepno, tableAccess(inner).stepno)
                << "the inner table after the preserved one";
            // Its ON equality, and nothing of the WHERE.
            EXPECT_EQ((std::vector<uint16_t>{preserved, inner}), tablesRead(in));
            EXPECT_EQ("eq", in.cond.substr(in.cond.rfind(';') + 1)) << in.cond;
        }
    }
    EXPECT_GT(planned, 250u);
    EXPECT_GT(outer, 20u) << "the queries exercise outer joins";
}

// h1..h4 filled with rows that the random queries' constants reach: the
// integers lie at the bases 1000..4000 plus the offsets the comparisons,
// ranges and lists use, so that conditions select some rows and joins
// match some; the texts are the LIKE patterns' neighbours. Keyed columns
// hold duplicates, every column but k and the ids NULLs; h2.f names an h1
// row or is NULL.
class PlanRows : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kRandomDdl; }
    void loadRows() override {
        using kivtest::sqlapi::Cell;
        using kivtest::sqlapi::CellRow;
        std::mt19937 rng(20261217);
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        const int offsets[] = {0, 1, 15};
        std::vector<int> pool;
        for (int b = 1000; b <= 4000; b += 1000)
            for (int o : offsets) pool.push_back(b + o);
        auto number = [&]() { return pool[pick(static_cast<uint32_t>(pool.size()))]; };
        auto orNull = [&](Cell c) { return pick(5) == 0 ? Cell(nullptr) : c; };
        auto text = [&]() {
            const char *shapes[] = {"P%d", "P%d1", "P%dab", "xP%d", "P%d%%xy", "P%d_", "Q%d"};
            char buf[16];
            std::snprintf(buf, sizeof buf, shapes[pick(7)], 1000 * static_cast<int>(1 + pick(4)));
            return orNull(Cell(buf));
        };
        // Distinct ids for the tables keyed by id: the pool's values and,
        // when they are too few, others at the bases.
        auto ids = [&](size_t n) {
            std::vector<int> out(pool);
            for (int b = 1000; out.size() < n; b += 1000) out.push_back(b + 2);
            std::shuffle(out.begin(), out.end(), rng);
            out.resize(n);
            return out;
        };
        const std::vector<int> h1ids = ids(kRows[0]), h2ids = ids(kRows[1]);
        std::vector<CellRow> h1, h2, h3, h4;
        for (int id : h1ids) h1.push_back({id, number(), orNull(number()), text(), orNull(number())});
        for (int id : h2ids) h2.push_back({id, number(), orNull(number()), text(), orNull(h1ids[pick(kRows[0])])});
        for (uint32_t r = 0; r < kRows[2]; r++) h3.push_back({number(), orNull(number()), text(), orNull(number())});
        for (uint32_t r = 0; r < kRows[3]; r++)
            h4.push_back({number(), orNull(number()), orNull(number()), text(), orNull(number())});
        ASSERT_NO_FATAL_FAILURE(insertRows("h1", {"id", "k", "u", "s", "f"}, h1));
        ASSERT_NO_FATAL_FAILURE(insertRows("h2", {"id", "k", "u", "s", "f"}, h2));
        ASSERT_NO_FATAL_FAILURE(insertRows("h3", {"k", "u", "s", "f"}, h3));
        ASSERT_NO_FATAL_FAILURE(insertRows("h4", {"id", "k", "u", "s", "f"}, h4));
    }
    void TearDown() override {
        sscForceScanPlans(false);
        SqlApiTest::TearDown();
    }
    // Rows of h1..h4: the reference plan reads the cross product of the
    // FROM tables, which bounds them.
    static constexpr uint32_t kRows[4] = {14, 14, 12, 12};
};

// Each random query (every other one with NULL tests and EXISTS and-ed
// in) runs under the optimizer's plan and under the reference plan; both
// give the same multiset of rows. The select list is every entry's k and u, so that a
// row joined or NULL-extended wrongly shows.
TEST_F(PlanRows, BothPlansGiveTheSameRows) {
    std::mt19937 rng(20261218);
    std::mt19937 extra(8);
    size_t compared = 0, withRows = 0;
    for (int i = 0; i < 300; i++) {
        RandomQuery q = randomQuery(rng);
        if (i % 2 == 1) addNullTests(&q, extra);
        std::string cols;
        for (size_t t = 0; t < q.tables.size(); t++)
            cols += (t > 0 ? ", e" : "e") + std::to_string(t) + ".k, e" + std::to_string(t) + ".u";
        const std::string text = "SELECT " + cols + q.text.substr(std::strlen("SELECT e0.u"));
        SCOPED_TRACE(text);
        sscForceScanPlans(false);
        kivtest::sqlapi::Fetched got = query(text);
        if (got.rc == eSQL_BADOUTERJOIN) continue; // a left join the optimizer cannot serve
        ASSERT_EQ(sOKAY, got.rc) << got.failure();
        sscForceScanPlans(true);
        kivtest::sqlapi::Fetched want = query(text);
        sscForceScanPlans(false);
        ASSERT_EQ(sOKAY, want.rc) << want.failure();
        std::sort(got.rows.begin(), got.rows.end());
        std::sort(want.rows.begin(), want.rows.end());
        EXPECT_EQ(kivtest::sqlapi::rowsText(want.rows), kivtest::sqlapi::rowsText(got.rows));
        compared++;
        if (!want.rows.empty()) withRows++;
    }
    EXPECT_GT(compared, 250u);
    // One to four and-ed conditions besides the joins leave most queries
    // without rows on tables this small; a sixth giving rows keeps the
    // comparison from being vacuous.
    EXPECT_GE(withRows * 6, compared) << "at least a sixth of the queries give rows";
}

} // namespace
