// plan_test.cpp - plans of whole queries, read from the packet that
// kiv_stmtPrepare makes: the row-count and no-table plans, key lookups,
// scans and lists with their bounds, conditions tested at the step that
// reads their table, redundant predicates, reference joins, ordering
// delivered by a key, outer joins, virtual tables, parameters, search
// limits, the grouping numbering and the lock entries of the plans.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plan_run.h"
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
                            "CREATE TABLE c (pid INT32, v INT32, KEY (pid));\n";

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
        // A reference joined to its owner's key: members from the owner.
        {"SELECT a.y FROM a, b WHERE a.id = b.aid", {{0, xpKEYSCAN, 0, -1, ""}, {1, xpNEXTMEM, 0, 0, ""}}, ""},
        // The owner from a member found by its key.
        {"SELECT a.y FROM a, b WHERE a.id = b.aid AND b.y = 4",
         {{1, xpKEYFIND, 0, -1, ""}, {0, xpFINDOWN, 0, 0, ""}},
         ""},
        // Outer joins: the inner table's step, its equality after NULL
        // extension; a later inner equality makes it an inner join.
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid",
         {{0, xpDBASCAN, 0, -1, ""}, {1, xpKEYFIND, XP_OUTERJOIN, 0, ""}},
         "read 1;read 2;star eq"},
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid WHERE c.v = 3 AND p.w = 1",
         {{0, xpDBASCAN, 0, -1, "read 0;value 1;eq"}, {1, xpKEYFIND, XP_OUTERJOIN, 0, ""}},
         "read 1;read 2;star eq;skipif 0;read 3;value 3;eq;and"},
        {"SELECT w FROM p LEFT JOIN c ON p.pid = c.pid JOIN a ON a.id = c.pid",
         {{0, xpDBASCAN, 0, -1, ""}, {1, xpKEYFIND, 0, 0, ""}, {2, xpKEYFIND, 0, 1, ""}},
         ""},
        // A virtual table of the system catalog is scanned.
        {"SELECT name FROM sys_table WHERE name = 'T'", {{0, xpDBASCAN, 0, -1, ""}}, "read 0;value 'T';eq"},
        // A parameter is bound at execution: its predicate stays.
        {"SELECT x FROM t WHERE k IN (?, 3)", {{0, xpKEYLIST, 0, -1, ""}}, "read 1;value;value 3;in"},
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

} // namespace
