// plan_review_test.cpp - plans of the forms where a wrong plan would lose
// or add rows silently: bounds converted with loss (fractions on integer
// keys, negative numbers on unsigned keys, numbers outside the key type,
// text longer than narrow and wide character keys), NULL constants,
// parameters, subqueries and outer references as bounds, descending and
// two-column keys, and outer joins: an ON condition without a column
// equality, and conditions on the inner table that read as constants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opt_tables_run.h"
#include "plan_run.h"

namespace {

using kivtest::PlanStep;

// v: keys of several types, d descending; m: a two-column key, its second
// column descending; o and n join on pid, n keyed on it.
constexpr char kReviewDdl[] =
    "CREATE TABLE v (id INT32 PRIMARY KEY, d INT32, u UINT32, c4 CHAR(4), w WCHAR(4), f DOUBLE, i64 INT64, "
    "KEY (d DESC), KEY (u), KEY (c4), KEY (w), KEY (f), KEY (i64));\n"
    "CREATE TABLE m (ma INT32, mb INT32, mc INT32, KEY (ma, mb DESC));\n"
    "CREATE TABLE o (pid INT32, ov INT32);\n"
    "CREATE TABLE n (pid INT32, nv INT32, KEY (pid), KEY (nv));\n";

class PlanReview : public kivtest::PlanRunTest {
  protected:
    void SetUp() override {
        PlanRunTest::SetUp();
        open(kReviewDdl, "review");
    }

    // The table entry of column reference t of the packet.
    uint16_t tableOfRef(int32_t t) const {
        return kivplan::packetElement<TCOL_REF>(pkt(), pkt()->tcolpos, static_cast<size_t>(t)).tabdataNdx;
    }
    // What a step's condition reads that its table's row does not hold
    // when the step tests it: a column of another table, or a correlated
    // subquery ("" when nothing).
    std::string readsBeyondItsTable(const PlanStep &st) const {
        const SELECT_STMT *r = pkt();
        const uint8_t *code = r->data + r->pcodepos;
        for (size_t at = st.s.wherepos; st.s.wherepos != 0 && at < r->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, r->pcodelen, at, &ins) != sOKAY) return "bad code";
            if (ins.op == OP_END) break;
            if (ins.op == OP_READ && tableOfRef(ins.operand) != st.s.tabdataNdx)
                return "reads entry " + std::to_string(tableOfRef(ins.operand));
            if (ins.op == OP_SUBQUERY) return "tests a subquery";
            at += ins.len;
        }
        return "";
    }
};

// One predicate per row on one table: the step's method and scan bounds
// (value-ordered, whatever the key's direction), and whether the
// predicate stays in the WHERE condition. A bound the step cannot hold
// exactly leaves the predicate in; a bound that cannot be written at all
// leaves the scan open (the table's scan by row id where the key would be
// walked whole: such a walk reads the same rows and the key besides).
TEST_F(PlanReview, LossyAndRunTimeBoundsKeepTheirPredicate) {
    struct Case {
        const char *text;
        int32_t access;
        int32_t loOp, hiOp;
        bool kept;
    };
    const Case cases[] = {
        // The descending key, both ways.
        {"SELECT id FROM v WHERE d < 5", xpKEYSCAN, 0, OP_LT, false},
        {"SELECT id FROM v WHERE d > 5 AND d < 9", xpKEYSCAN, OP_GT, OP_LT, false},
        {"SELECT id FROM v WHERE d BETWEEN 3 AND 7 ORDER BY d", xpKEYSCAN, OP_GE, OP_LE, false},
        {"SELECT id FROM v WHERE d BETWEEN 3 AND 7 ORDER BY d DESC", xpKEYSCAN, OP_GE, OP_LE, false},
        {"SELECT id FROM v WHERE d < 7 ORDER BY d", xpKEYSCAN, 0, OP_LT, false},
        {"SELECT id FROM v WHERE d IN (3, 1, 2)", xpKEYLIST, 0, 0, false},
        {"SELECT id FROM v WHERE d BETWEEN SYMMETRIC 9 AND 2", xpKEYSCAN, OP_GE, OP_LE, false},
        // Two bounds on one side: one is scanned, the other tested.
        {"SELECT id FROM v WHERE d > 3 AND d >= 5", xpKEYSCAN, OP_GT, 0, true},
        {"SELECT id FROM v WHERE d BETWEEN 1 AND 10 AND d < 5", xpKEYSCAN, OP_GE, OP_LE, true},
        // Fractions on an integer key: widened inclusively, tested again.
        {"SELECT id FROM v WHERE d = 2.5", xpKEYFIND, 0, 0, true},
        {"SELECT id FROM v WHERE d > 2.5", xpKEYSCAN, OP_GE, 0, true},
        {"SELECT id FROM v WHERE d < -2.5", xpKEYSCAN, 0, OP_LE, true},
        {"SELECT id FROM v WHERE d IN (2.5, 3)", xpKEYLIST, 0, 0, true},
        {"SELECT id FROM v WHERE d BETWEEN 2.5 AND 7", xpKEYSCAN, OP_GE, OP_LE, true},
        // Values the key type cannot hold.
        {"SELECT id FROM v WHERE u > -5", xpKEYSCAN, 0, 0, true},
        {"SELECT id FROM v WHERE u = -5", xpKEYFIND, 0, 0, true},
        {"SELECT id FROM v WHERE u IN (-1, 3)", xpKEYLIST, 0, 0, true},
        {"SELECT id FROM v WHERE d < 3000000000", xpKEYSCAN, 0, 0, true},
        {"SELECT id FROM v WHERE f > 9007199254740993", xpKEYSCAN, OP_GE, 0, true},
        // Text longer than the key column, narrow and wide.
        {"SELECT id FROM v WHERE c4 = 'abcdef'", xpKEYFIND, 0, 0, true},
        {"SELECT id FROM v WHERE c4 < 'abcdef'", xpKEYSCAN, 0, OP_LE, true},
        {"SELECT id FROM v WHERE c4 IN ('ab', 'abcdef')", xpKEYLIST, 0, 0, true},
        {"SELECT id FROM v WHERE w = 'abcdef'", xpKEYFIND, 0, 0, true},
        {"SELECT id FROM v WHERE w < 'abcdef'", xpKEYSCAN, 0, OP_LE, true},
        // NULL constants, parameters, subqueries.
        {"SELECT id FROM v WHERE d = NULL", xpDBASCAN, 0, 0, true},
        {"SELECT id FROM v WHERE d IN (NULL, 3)", xpDBASCAN, 0, 0, true},
        // An unnamed marker typed by an integer key's own column holds a
        // value of the key's type (or NULL) at execution: the step holds
        // its predicate. A named marker (typed by the last of its places),
        // one of a key of doubles or of text is tested again.
        {"SELECT id FROM v WHERE d > ?", xpKEYSCAN, OP_GT, 0, false},
        {"SELECT id FROM v WHERE d BETWEEN ? AND ?", xpKEYSCAN, OP_GE, OP_LE, false},
        {"SELECT id FROM v WHERE d > :p", xpKEYSCAN, OP_GT, 0, true},
        {"SELECT id FROM v WHERE f > ?", xpKEYSCAN, OP_GT, 0, true},
        {"SELECT id FROM v WHERE c4 = ?", xpKEYFIND, 0, 0, true},
        {"SELECT id FROM v WHERE d BETWEEN SYMMETRIC ? AND ?", xpDBASCAN, 0, 0, true},
        {"SELECT id FROM v WHERE d BETWEEN SYMMETRIC 7 AND ?", xpDBASCAN, 0, 0, true},
        {"SELECT id FROM v WHERE d > (SELECT MAX(pid) FROM o)", xpKEYSCAN, OP_GT, 0, true},
        {"SELECT id FROM v WHERE d = (SELECT MAX(pid) FROM o)", xpKEYFIND, 0, 0, true},
        // LIKE is always tested again; without a fixed prefix (a wide
        // column, a parameter) it reads no key range.
        {"SELECT id FROM v WHERE c4 LIKE 'a_%'", xpKEYLIKE, 0, 0, true},
        {"SELECT id FROM v WHERE c4 LIKE 'ab!' ESCAPE '!'", xpKEYLIKE, 0, 0, true},
        {"SELECT id FROM v WHERE c4 LIKE '%%_'", xpKEYLIKE, 0, 0, true},
        {"SELECT id FROM v WHERE c4 LIKE ?", xpDBASCAN, 0, 0, true},
        // Columns of different numeric types compared.
        {"SELECT id FROM v WHERE d = u", xpDBASCAN, 0, 0, true},
        {"SELECT id FROM v WHERE d = f", xpDBASCAN, 0, 0, true},
        // The two-column key: the first column found, the second tested.
        {"SELECT ma FROM m WHERE ma = 5 AND mb > 3", xpKEYFIND, 0, 0, true},
        {"SELECT ma FROM m WHERE ma = 5 AND mb BETWEEN 3 AND 8", xpKEYFIND, 0, 0, true},
        {"SELECT ma FROM m WHERE ma = 5 AND mb IN (3, 8)", xpKEYFIND, 0, 0, true},
        {"SELECT ma FROM m WHERE ma > 5 AND mb > 3", xpKEYSCAN, OP_GT, 0, true},
        {"SELECT ma FROM m WHERE mb IN (1, 2)", xpKEYSCAN, 0, 0, true},
        {"SELECT ma FROM m WHERE ma = 5 AND mb = 2.5", xpKEYFIND, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(1u, p.size());
        EXPECT_EQ(c.access, p[0].s.access);
        if (c.access == xpKEYSCAN) {
            EXPECT_EQ(c.loOp, p[0].s.data.keyscan.lo_op);
            EXPECT_EQ(c.hiOp, p[0].s.data.keyscan.hi_op);
        }
        EXPECT_EQ(c.kept, !whereCode().empty()) << whereCode();
    }
}

// The bounds of a correlated subquery's scan come from the outer row: the
// predicate is tested again in the subquery.
TEST_F(PlanReview, OuterReferenceBoundsAreRunTimeValues) {
    ASSERT_EQ(sOKAY, prepare("SELECT ov FROM o WHERE EXISTS (SELECT * FROM v WHERE v.d BETWEEN o.pid AND 9)"));
    ASSERT_EQ(1, pkt()->nosubqs);
    const std::vector<PlanStep> p = plan(subquery(0));
    ASSERT_EQ(1u, p.size());
    ASSERT_EQ(xpKEYSCAN, p[0].s.access);
    EXPECT_EQ(OP_GE, p[0].s.data.keyscan.lo_op);
    EXPECT_EQ(KIV_OUTERREF, p[0].bounds[0].v.type);
    EXPECT_EQ(9, p[0].bounds[1].asInt());
    EXPECT_NE(0u, subquery(0)->wherepos) << "the BETWEEN on an outer reference is tested again";
}

// An outer join is planned through its column equality; an ON condition
// without one would be and-ed in as an inner join's and the preserved
// rows that match nothing would be lost. Such a join is refused.
TEST_F(PlanReview, OuterJoinWithoutColumnEqualityIsRefused) {
    for (const char *text : {
             "SELECT ov FROM o LEFT JOIN n ON n.pid = 5",
             "SELECT ov FROM o LEFT JOIN n ON n.pid = o.pid + 1",
             "SELECT ov FROM o LEFT JOIN n ON n.pid > o.pid",
             "SELECT ov FROM n RIGHT JOIN o ON n.pid = 5",
             "SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid LEFT JOIN v ON v.d = 5",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(eSQL_BADOUTERJOIN, prepare(text));
    }
    // With the equality, whatever else the ON condition holds: the inner
    // table after the preserved one, its step an outer-join step.
    for (const char *text : {
             "SELECT ov FROM o LEFT JOIN n ON n.pid = o.pid AND n.nv = 5",
             "SELECT ov FROM o LEFT JOIN n ON n.nv = o.ov + 1 AND o.pid = n.pid",
             "SELECT ov FROM n RIGHT JOIN o ON o.pid = n.pid AND n.nv = 5",
             "SELECT ov FROM o LEFT JOIN n USING (pid)",
             "SELECT ov FROM o NATURAL LEFT JOIN n",
         }) {
        SCOPED_TRACE(text);
        ASSERT_EQ(sOKAY, prepare(text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(2u, p.size());
        const uint16_t preserved = std::string(text).find("RIGHT") != std::string::npos ? 1 : 0;
        EXPECT_EQ(preserved, p[0].s.tabdataNdx);
        EXPECT_EQ(XP_OUTERJOIN, p[1].s.flags & XP_OUTERJOIN);
    }
}

// A step tests only what its table's row (and the rows before it) hold:
// a NULL test or a correlated subquery on the inner table of an outer
// join, and-ed with a conjunct of the preserved table, is not tested at
// the preserved table's step; it waits for the last step, after NULL
// extension. The preserved table's own conjunct still goes to its step.
TEST_F(PlanReview, ConditionsOnTheInnerTableWaitForIt) {
    struct Case {
        const char *text;
        const char *where;
    };
    const Case cases[] = {
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid WHERE n.nv IS NULL AND o.ov = 2", "read 3;is null"},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid WHERE o.ov = 2 AND n.nv IS NOT NULL", "read 3;is not null"},
        {"SELECT ov FROM o LEFT JOIN n ON o.pid = n.pid WHERE EXISTS (SELECT * FROM v WHERE v.d = n.nv) AND o.ov = 2",
         "subquery"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, prepare(c.text));
        const std::vector<PlanStep> p = plan();
        ASSERT_EQ(2u, p.size());
        EXPECT_EQ(0, p[0].s.tabdataNdx);
        EXPECT_EQ("read 0;value 2;eq", p[0].cond);
        EXPECT_EQ(XP_OUTERJOIN, p[1].s.flags & XP_OUTERJOIN);
        EXPECT_EQ("read 1;read 2;eq", p[1].cond) << "the ON condition only";
        EXPECT_EQ(c.where, whereCode());
    }
    // Inner joins, either order: no step tests another table's column.
    for (const char *text : {
             "SELECT ov FROM o, n WHERE n.nv IS NULL AND o.ov = 2 AND n.pid = o.pid",
             "SELECT ov FROM o, n WHERE n.pid = o.pid AND (n.nv IS NULL AND o.ov = 2)",
             "SELECT ov FROM o, n WHERE n.pid = o.pid AND (o.ov IS NOT NULL AND n.nv = 2)",
             "SELECT ov FROM o, n WHERE EXISTS (SELECT * FROM v WHERE v.d = n.nv) AND o.ov = 2 AND n.pid = o.pid",
             "SELECT ov FROM o, n WHERE (n.nv IS NULL OR o.ov = 2) AND n.pid = o.pid",
         }) {
        SCOPED_TRACE(text);
        ASSERT_EQ(sOKAY, prepare(text));
        for (const PlanStep &st : plan()) EXPECT_EQ("", readsBeyondItsTable(st)) << "step of entry " << st.s.tabdataNdx;
    }
}

// An UPDATE's targets are its block's ucols: a key whose column the
// statement changes is marked, whether or not the SET list is also held
// as result columns, so that no rule walks a key while its rows move in it.
class PlanReviewUpdate : public kivtest::OptTablesTest {};

TEST_F(PlanReviewUpdate, TargetsInUcolsMarkTheKeysTheyChange) {
    struct Case {
        const char *set;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"b", {"d t[r]: r", "k t[a,b]: a b updated", "k t[c]: c"}},
        {"n", {"d t[r]: r", "k t[a,b]: a b", "k t[c]: c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        std::vector<std::string> entries;
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = block(psp, {"t"}, false, sqlUPDATE);
                      for (const char *name : {"r", "a", "b", "c"}) (void)col(psp, name);
                      const EXPR_PTR target = col(psp, c.set);
                      const CREF_DATA &cr = sdp->tcols[target.p.leaf->val.vt.i16v];
                      sdp->ucols = kiv::tagNewArray<RCOL_DATA>(psp->parsetag, 1);
                      sdp->norcols = 1;
                      sdp->ucols[0].tblNdx = cr.tblNdx;
                      sdp->ucols[0].colNdx = cr.colNdx;
                      sdp->ucols[0].tcolno = -1;
                      sdp->state &= ~ZSQL_BLK_FROM_WHERE;
                      buildAccessTable(sdp);
                      entries = accessTexts(sdp);
                  }));
        EXPECT_EQ(c.entries, entries);
    }
}

} // namespace
