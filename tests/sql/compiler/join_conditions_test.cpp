// join_conditions_test.cpp - where the ON condition of an outer join is
// tested, read from the plans kiv_stmtPrepare makes: the conjuncts that
// read the inner table (or no table) at the inner table's step, those of
// preserved tables only in WHERE, WHERE conjuncts of the inner table after
// NULL extension; equalities of two preserved tables; chains of outer
// joins and ON conditions that read a table named later; the plan of full
// scans; a join a WHERE equality makes an inner one; the optimizer using
// ON predicates without copying them or putting them into WHERE; and the
// outer joins refused, each with its message.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../optimizer/plan_run.h"
#include "sql/compiler/select_compile.h"

namespace {

using kivtest::PlanStep;

// o joins n on pid (n keyed on pid and nv); m has a two-column key; v a
// key on d; q no key at all.
constexpr char kJoinDdl[] = "CREATE TABLE o (id INT32 PRIMARY KEY, pid INT32, ov INT32);\n"
                            "CREATE TABLE n (pid INT32, nv INT32, KEY (pid), KEY (nv));\n"
                            "CREATE TABLE m (ma INT32, mb INT32, mc INT32, KEY (ma, mb));\n"
                            "CREATE TABLE v (id INT32 PRIMARY KEY, d INT32, KEY (d));\n"
                            "CREATE TABLE q (pid INT32, qv INT32);\n";

constexpr char kNoPath[] = "No access path between outer joined tables";

class JoinConditions : public kivtest::PlanRunTest {
  protected:
    void SetUp() override {
        PlanRunTest::SetUp();
        open(kJoinDdl, "joins");
    }

    // Prepares text expecting a refusal: its code and the text of its
    // first condition.
    std::pair<KIV_RETCODE, std::string> refusal(const char *text) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
        EXPECT_NE(sOKAY, rc) << text;
        const auto conds = conditions();
        std::string why = conds.empty() ? "" : conds.front().second;
        EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        return {rc, why};
    }

    // The FROM entries the step's condition reads, in code order, as
    // "0,1" ("" when it has none).
    std::string reads(const PlanStep &st) const {
        const SELECT_STMT *r = pkt();
        const uint8_t *code = r->data + r->pcodepos;
        std::string out;
        for (size_t at = st.s.wherepos; st.s.wherepos != 0 && at < r->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, r->pcodelen, at, &ins) != sOKAY) return out + "<bad code>";
            if (ins.op == OP_END) break;
            if (ins.op == OP_READ) {
                const auto t = kivplan::packetElement<TCOL_REF>(r, r->tcolpos, static_cast<size_t>(ins.operand));
                out += (out.empty() ? "" : ",") + std::to_string(t.tabdataNdx);
            }
            at += ins.len;
        }
        return out;
    }
    // The position of FROM entry t's step in plan p.
    static int positionOf(const std::vector<PlanStep> &p, uint16_t t) {
        for (size_t i = 0; i < p.size(); i++)
            if (p[i].s.tabdataNdx == t) return static_cast<int>(i);
        ADD_FAILURE() << "no step reads entry " << t;
        return -1;
    }
};

// Each conjunct of the ON condition where it belongs, for a LEFT JOIN of o
// (entry 0) and n (entry 1): what reads n, or no table, at n's
// outer-join step (its equalities plain ones there, the preserved column
// first); what reads o only at o's step through WHERE; a WHERE conjunct on
// n after NULL extension. Column references: ov 0, o.pid 1, n.pid 2,
// n.nv 3.
TEST_F(JoinConditions, OnConjunctsAreTestedWhereTheyRead) {
    struct Case {
        const char *text;
        const char *inner;     // n's step
        const char *preserved; // o's step
        const char *where;     // the last step, after NULL extension
    };
    const Case cases[] = {
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = 30",
         "read 1;read 2;eq;skipif 0;read 3;value 30;eq;and", "", ""},
        {"SELECT ov FROM o LEFT JOIN n ON n.nv = 30 AND n.pid = o.pid",
         "read 1;value 30;eq;skipif 0;read 3;read 2;eq;and", "", ""},
        // A filter of the preserved rows.
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND o.ov = 1", "read 1;read 2;eq", "read 0;value 1;eq", ""},
        // No table: the join's, so every o row stays.
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND 1 = 0", "read 1;read 2;eq;skipif 0;value 1;value 0;eq;and",
         "", ""},
        // A second equality of n and o, turned round.
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = o.ov",
         "read 1;read 2;eq;skipif 0;read 0;read 3;eq;and", "", ""},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv > o.ov",
         "read 1;read 2;eq;skipif 0;read 3;read 0;gt;and", "", ""},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND EXISTS (SELECT * FROM v WHERE v.d = n.nv)",
         "read 1;read 2;eq;skipif 0;subquery;and", "", ""},
        // A correlated subquery of o only: WHERE, at the last step.
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND EXISTS (SELECT * FROM v WHERE v.d = o.ov)",
         "read 1;read 2;eq", "", "subquery"},
        // The anti-join: the WHERE test of n sees the NULL-extended row.
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid WHERE n.nv IS NULL", "read 1;read 2;eq", "", "read 3;is null"},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = 3 WHERE n.nv IS NULL OR o.ov = 2",
         "read 1;read 2;eq;skipif 0;read 3;value 3;eq;and", "", "read 3;is null;skipif 1;read 0;value 2;eq;or"},
        // The same through a RIGHT JOIN: n is named first.
        {"SELECT ov FROM n RIGHT JOIN o ON o.pid = n.pid AND n.nv = 30",
         "read 1;read 2;eq;skipif 0;read 3;value 30;eq;and", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(2u, p.size());
        const bool right = std::string(c.text).find("RIGHT") != std::string::npos;
        const uint16_t o = right ? 1 : 0;
        const uint16_t n = right ? 0 : 1;
        EXPECT_EQ(o, p[0].s.tabdataNdx);
        EXPECT_EQ(XP_OUTERJOIN, p[1].s.flags & XP_OUTERJOIN);
        EXPECT_EQ(0, p[0].s.flags & XP_OUTERJOIN);
        EXPECT_EQ(c.inner, stepOf(p, n).cond);
        EXPECT_EQ(c.preserved, stepOf(p, o).cond);
        EXPECT_EQ(c.where, whereCode());
    }
}

// An equality of two preserved tables in a later ON condition is no join
// equality of the outer join: it filters the preserved rows, and the inner
// table's step tests only what reads it.
TEST_F(JoinConditions, EqualityOfPreservedTablesFiltersThem) {
    struct Case {
        const char *text;
        const char *inner; // the reads of n's step
    };
    const Case cases[] = {
        {"SELECT ov FROM o JOIN v ON o.id = v.id LEFT JOIN n ON n.pid = o.pid AND o.ov = v.d", "0,2"},
        {"SELECT ov FROM o JOIN v ON o.id = v.id LEFT JOIN n ON o.ov = v.d AND n.pid = o.pid", "0,2"},
        // n joined to both preserved tables.
        {"SELECT ov FROM o, v LEFT JOIN n ON n.pid = o.pid AND o.ov = v.d AND n.nv = v.id", "0,2,1,2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(3u, p.size());
        EXPECT_EQ(2, positionOf(p, 2));
        const PlanStep &n = stepOf(p, 2);
        EXPECT_EQ(XP_OUTERJOIN, n.s.flags & XP_OUTERJOIN);
        EXPECT_EQ(c.inner, reads(n));
        // o.ov = v.d is tested at the last step or found by v's lookup;
        // no step before n's reads n.
        for (const PlanStep &st : p)
            if (st.s.tabdataNdx != 2) {
                EXPECT_EQ(std::string::npos, reads(st).find('2')) << reads(st);
            }
    }
}

// Outer joins refused: no outer-join equality in the ON condition (or one
// only under an OR), no access path to the inner table, an ON condition
// that reads a table whose own ON condition reads the first; each comes
// with its message, under the optimizer and under full scans alike.
TEST_F(JoinConditions, RefusedOuterJoinsSayWhy) {
    const char *refused[] = {
        "SELECT ov FROM o LEFT JOIN n ON n.pid = 5",
        "SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid OR o.ov = n.nv",
        "SELECT ov FROM o LEFT JOIN n ON o.ov = 5",
        "SELECT ov FROM o JOIN v ON o.id = v.id LEFT JOIN n ON o.ov = v.d",
        "SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = m.mb LEFT JOIN m ON m.ma = n.nv",
    };
    for (const bool scans : {false, true}) {
        sscForceScanPlans(scans);
        for (const char *text : refused) {
            SCOPED_TRACE(text);
            const auto [rc, why] = refusal(text);
            EXPECT_EQ(eSQL_BADOUTERJOIN, rc);
            EXPECT_NE(std::string::npos, why.find(kNoPath)) << why;
        }
    }
    sscForceScanPlans(false);
    // No key on the inner table's join column: the optimizer has no path.
    const auto [rc, why] = refusal("SELECT ov FROM o LEFT JOIN q ON o.pid = q.pid");
    EXPECT_EQ(eSQL_BADOUTERJOIN, rc);
    EXPECT_NE(std::string::npos, why.find(kNoPath)) << why;
}

// Chains: each inner table's step after the steps of every table its ON
// condition reads, testing that condition; a step whose condition reads
// an earlier inner table sees its NULLs there.
TEST_F(JoinConditions, ChainsOfOuterJoins) {
    struct Case {
        const char *text;
        const char *inner2; // the reads of entry 2's step
    };
    const Case cases[] = {
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid LEFT JOIN m ON m.ma = n.nv AND m.mc = 4", "1,2,2"},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid LEFT JOIN v ON v.id = o.ov AND v.d > n.nv", "0,2,2,1"},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid LEFT JOIN v ON o.ov = v.id", "0,2"},
        // m's key bound from n; its equality with o, no path of its own,
        // tested at m's step.
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid LEFT JOIN m ON m.ma = n.nv AND m.mb = o.ov", "1,2,0,2"},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid LEFT JOIN m ON m.ma = n.nv AND m.mc = o.ov", "1,2,0,2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(3u, p.size());
        EXPECT_EQ(0, p[0].s.tabdataNdx);
        for (const uint16_t t : {uint16_t{1}, uint16_t{2}})
            EXPECT_EQ(XP_OUTERJOIN, stepOf(p, t).s.flags & XP_OUTERJOIN) << t;
        EXPECT_EQ("0,1", reads(stepOf(p, 1)));
        EXPECT_EQ(c.inner2, reads(stepOf(p, 2)));
        if (std::string(c.inner2).find('1') != std::string::npos) {
            EXPECT_LT(positionOf(p, 1), positionOf(p, 2));
        }
        EXPECT_EQ("", whereCode());
    }
}

// An ON condition may read a table named after its join (an inner or an
// outer join's): the plan reads that table first, under the optimizer and
// under full scans.
TEST_F(JoinConditions, OnConditionReadingALaterTable) {
    struct Case {
        const char *text;
        const char *inner; // the reads of n's step
        bool laterOuter;   // the later table is an outer join's inner table
    };
    const Case cases[] = {
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = v.d JOIN v ON v.id = o.ov", "0,1,1,2", false},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = m.mb LEFT JOIN m ON m.ma = o.id", "0,1,1,2", true},
    };
    for (const Case &c : cases) {
        for (const bool scans : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (scans ? " (scans)" : ""));
            sscForceScanPlans(scans);
            const KIV_RETCODE rc = prepare(c.text);
            sscForceScanPlans(false);
            ASSERT_EQ(sOKAY, rc);
            const std::vector<PlanStep> p = plan();
            ASSERT_EQ(3u, p.size());
            EXPECT_LT(positionOf(p, 2), positionOf(p, 1)) << "the later table before n";
            const PlanStep &n = stepOf(p, 1);
            EXPECT_EQ(XP_OUTERJOIN, n.s.flags & XP_OUTERJOIN);
            EXPECT_EQ(c.inner, reads(n));
            EXPECT_EQ(c.laterOuter ? XP_OUTERJOIN : 0, stepOf(p, 2).s.flags & XP_OUTERJOIN);
        }
    }
}

// The reference plan of full scans tests the ON condition at the inner
// table's step too: in FROM order for a LEFT JOIN, the preserved table
// first for a RIGHT JOIN; the WHERE whole at the last step.
TEST_F(JoinConditions, FullScansTestTheOnConditionAtTheInnerStep) {
    struct ScanPlansOn {
        ScanPlansOn() { sscForceScanPlans(true); }
        ~ScanPlansOn() { sscForceScanPlans(false); }
    } scans;
    struct Case {
        const char *text;
        uint16_t first; // the entry of step 0
        const char *inner;
        const char *where;
    };
    const Case cases[] = {
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = 30 WHERE o.ov = 1 AND n.nv IS NULL", 0,
         "read 1;read 2;eq;skipif 0;read 3;value 30;eq;and", "read 0;value 1;eq;skipif 0;read 3;is null;and"},
        {"SELECT ov FROM n RIGHT JOIN o ON o.pid = n.pid AND o.ov = 2", 1, "read 1;read 2;eq", "read 0;value 2;eq"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(2u, p.size());
        EXPECT_EQ(c.first, p[0].s.tabdataNdx);
        for (const PlanStep &st : p) EXPECT_EQ(xpDBASCAN, st.s.access);
        EXPECT_EQ("", p[0].cond);
        EXPECT_EQ(XP_OUTERJOIN, p[1].s.flags & XP_OUTERJOIN);
        EXPECT_EQ(0, p[1].s.depstep);
        EXPECT_EQ(c.inner, p[1].cond);
        EXPECT_EQ(c.where, whereCode());
    }
}

// A WHERE equality of the inner table with a third table drops every
// NULL-extended row: the join is an inner one, and its ON condition a WHERE
// condition like any other (pushed or found by an access method, never
// left waiting for an outer-join step that no longer is).
TEST_F(JoinConditions, AJoinMadeInnerTestsItsOnConditionAsWhere) {
    for (const char *text : {
             "SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = 3 JOIN v ON v.d = n.nv",
             "SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND o.ov > n.nv, v WHERE v.id = n.nv",
         }) {
        SCOPED_TRACE(text);
        ASSERT_EQ(sOKAY, prepare(text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(3u, p.size());
        for (const PlanStep &st : p) EXPECT_EQ(0, st.s.flags & XP_OUTERJOIN) << "entry " << st.s.tabdataNdx;
        EXPECT_EQ(std::string::npos, whereCode().find("star eq"));
    }
}

// The optimizer plans the inner table with the ON condition's predicates,
// but never tests them in WHERE (a bound it cannot hold exactly leaves the
// step's own test in charge) and never copies them through an equality to
// another table (what the ON condition says holds on matched rows only).
TEST_F(JoinConditions, OnPredicatesStayWithTheirStep) {
    ASSERT_EQ(sOKAY, prepare("SELECT ov FROM o LEFT JOIN m ON o.pid = m.mb AND m.ma = 2.5"));
    std::vector<PlanStep> p = plan();
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(xpKEYFIND, p[1].s.access);
    EXPECT_EQ(XP_OUTERJOIN, p[1].s.flags & XP_OUTERJOIN);
    EXPECT_EQ("0,1,1", reads(p[1]));
    EXPECT_EQ("", whereCode());

    hdbc_->optRedundantExprs = true;
    ASSERT_EQ(sOKAY, prepare("SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid AND n.nv = v.d AND n.nv = 5, v"));
    p = plan();
    ASSERT_EQ(3u, p.size());
    const PlanStep &v = stepOf(p, 2);
    EXPECT_NE(xpKEYFIND, v.s.access) << "v.d = 5 is no condition of the query";
    if (v.s.access == xpKEYSCAN) {
        EXPECT_EQ(0, v.s.data.keyscan.lo_op);
        EXPECT_EQ(0, v.s.data.keyscan.hi_op);
    }
    EXPECT_EQ("", v.cond);
    EXPECT_EQ(XP_OUTERJOIN, stepOf(p, 1).s.flags & XP_OUTERJOIN);
}

} // namespace
