// plan_search_test.cpp - the plan search over optimizer tables filled by
// hand: the cheapest join order, orders forced by dependencies, outer-join
// rules only after an outer-join rule, branch and bound against a brute
// force on random small tables, the optthreshold cut, the ordered plan
// against the unordered plan plus its sort, no plan at all, and which
// predicates each chosen access method takes out of the WHERE condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "../compiler/select_run.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/optimizer/cost_model.h"
#include "sql/optimizer/optimizer.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_optimizer.h"
#include "sql/zsql_packets.h"

namespace {

// Four small tables give the tests one column of each kind that pruning treats differently: INT32
// keys (a.id, a.x), a CHAR key (a.c), a DOUBLE without a key (a.d) and a ROWID primary key (d.r).
// Tables c and d share their names with columns of a, so "a.c" and "c.bid" refer to different
// tables.
constexpr char kSearchDdl[] = "CREATE TABLE a (id INT32 PRIMARY KEY, x INT32, c CHAR(5), d DOUBLE, KEY (x), KEY (c));\n"
                              "CREATE TABLE b (id INT32 PRIMARY KEY, aid INT32, y INT32, KEY (aid));\n"
                              "CREATE TABLE c (id INT32 PRIMARY KEY, bid INT32);\n"
                              "CREATE TABLE d (r ROWID PRIMARY KEY, w INT32);\n";

// The rule and expression arrays get this fixed size once and do not grow. The largest user is the
// random test: 4 tables with a scan and up to 3 more rules each need 16 rules and 4 expressions.
constexpr uint16_t kRoom = 64; // rules and expressions a test block may hold

// A query block with its optimizer tables, filled by the test.
struct SearchBlock {
    // Trees and arrays of the block are allocated through this parse state and its tag, so they
    // are meant for use inside the body that block() runs.
    PARSE_STATE *psp = nullptr;
    SELECT_DATA *sdp = nullptr;
    // Set after the tables, the referenced columns and the number of steps are in place; the rule
    // and expression arrays start empty and are filled through rule() and expr().
    OPTZR_DATA *o = nullptr;

    // The referenced column "table.column".
    int16_t col(const char *name) const {
        // The number returned is the position in tcols, which follows the order of the column list
        // given to block(). With {"a.id", "b.aid"}, b.aid is column 1 wherever a rule, an
        // expression or an ordering names it.
        for (uint16_t i = 0; i < sdp->notcols; ++i)
            if (std::string(sdp->tcols[i].tabname) + "." + sdp->tcols[i].colname == name)
                return static_cast<int16_t>(i);
        // The failure is recorded without stopping the body, so a number that can still index
        // tcols is returned.
        ADD_FAILURE() << "no column " << name;
        return 0;
    }

    // The leaf holds a column reference by its number in tcols, not by name, so the column must be
    // in the list passed to block().
    EXPR_PTR column(const char *name) const {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetColRef(&v, col(name));
        EXPR_PTR r{};
        sscExprLeaf(OP_READ, &v, nullptr, &r, psp);
        return r;
    }
    EXPR_PTR value(const KIV_VALUE &v) const {
        EXPR_PTR r{};
        sscExprLeaf(OP_VALUE, &v, nullptr, &r, psp);
        return r;
    }
    EXPR_PTR integer(int32_t n) const {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetInt32(&v, n);
        return value(v);
    }
    EXPR_PTR real(double d) const {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetDouble(&v, d);
        return value(v);
    }
    EXPR_PTR text(const char *s) const {
        KIV_VALUE v;
        kiv_valueInit(&v);
        EXPECT_EQ(sOKAY, kiv_valueSetString(&v, s));
        return value(v);
    }
    // The leaf is an OP_VALUE like a literal, but it holds a reference to parameter n, so its
    // value is not known while the plan is made.
    EXPR_PTR param(int16_t n) const {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetParamRef(&v, n);
        return value(v);
    }
    // The operands are passed by value because sscExprNode wants their addresses. Callers keep the
    // returned handle, whose node pointer later identifies the predicate in the WHERE tree.
    EXPR_PTR binary(OP_CODE op, EXPR_PTR l, EXPR_PTR r) const {
        EXPR_PTR out{};
        sscExprNode(op, &l, &r, &out, psp);
        return out;
    }
    // ANDs pred into the WHERE condition.
    void where(EXPR_PTR pred) const {
        // X_NULL means that there is no condition yet, so the first predicate becomes the whole
        // condition without an AND above it.
        if (sdp->whereexpr.type == X_NULL) {
            sdp->whereexpr = pred;
            return;
        }
        // The old root is copied first, since whereexpr is both the left operand and the place the
        // new AND is written to. Adding p, q and r gives ((p AND q) AND r).
        EXPR_PTR left = sdp->whereexpr;
        sscExprNode(OP_AND, &left, &pred, &sdp->whereexpr, psp);
    }

    // A rule reaching FROM entry table, as the rule table makes them.
    int16_t rule(int16_t table, int32_t rtype, double rcost, double rmult, int16_t rdep = -1) const {
        EXPECT_LT(o->rulesz, kRoom);
        // The next free slot becomes the rule and its index the rule number. Tests compare these
        // numbers with the ruleno of the plan kept, so the order of the rule() calls matters only
        // for the numbering and for ties.
        OPT_RULE_DATA &r = o->rule[o->rulesz];
        r = OPT_RULE_DATA{};
        r.next = -1;
        r.rtype = rtype;
        r.rdep = rdep;
        r.rbinds = table;
        r.accno = r.tblNdx = r.accNdx = -1;
        // Column 0 and expression 0 are real entries, so an unused slot has to hold -1. Left at
        // zero, every rule would seem to bind the first column and to apply the first expression.
        std::fill(std::begin(r.depcols), std::end(r.depcols), int16_t{-1});
        std::fill(std::begin(r.bindcols), std::end(r.bindcols), int16_t{-1});
        std::fill(std::begin(r.exprno), std::end(r.exprno), int16_t{-1});
        r.rcost = rcost;
        r.rmult = rmult;
        // Callers set bindcols, exprno, sortcols or outer_join afterwards through at(); a key
        // lookup without a bound column is no candidate for the search.
        return static_cast<int16_t>(o->rulesz++);
    }
    OPT_RULE_DATA &at(int16_t r) const { return o->rule[r]; }

    // An expression entry: the predicate rel as written, side 0 col0,
    // side 1 col1 (-1: a value), its selectivities and values.
    int16_t expr(EXPR_PTR rel, OP_CODE op, int16_t col0, int16_t col1, double emult0 = 0.5, double emult1 = 0.0,
                 int16_t optable = OPT_ACCESS) const {
        EXPECT_LT(o->exprcnt, kRoom);
        OPT_EXPR_DATA &x = o->expr[o->exprcnt];
        x = OPT_EXPR_DATA{};
        x.relx = rel;
        // The operator is given apart from the tree, so the two may differ: the key list cases
        // pass OP_IN for an OP_EQ node, and the outer-join cases pass OP_EQ for an OP_STAREQ node.
        x.op = op;
        x.depcols[0] = col0;
        x.depcols[1] = col1;
        // A join needs columns of two different FROM entries: a.id = b.aid gives 1, while a.x = 5
        // has col1 -1 and gives 0. The test col1 >= 0 comes first so that -1 does not index tcols.
        x.join = col1 >= 0 && sdp->tcols[col0].tabdataNdx != sdp->tcols[col1].tabdataNdx ? 1 : 0;
        x.optable = optable;
        x.emult[0] = emult0;
        x.emult[1] = emult1;
        x.applied = -1;
        // As with the rule slots, -1 stands for none, because 0 would name expression 0 as the one
        // this entry was derived from.
        x.redundant = -1;
        return static_cast<int16_t>(o->exprcnt++);
    }
    // The value of a comparison's right operand.
    static const KIV_VALUE *rightValue(const EXPR_PTR &rel) { return &rel.p.node->right.p.leaf->val; }

    // Reads one rule number per step from best_plan, in join order. The entries mean something
    // only after a search has found a complete plan.
    std::vector<int16_t> bestRules() const {
        std::vector<int16_t> out;
        for (int16_t i = 0; i < sdp->nosteps; ++i) out.push_back(o->best_plan[i].ruleno);
        return out;
    }
    // Gives the position in the join order of a FROM entry, the inverse of what bestRules() lists.
    // In the first test below, a is entry 0 but is read in step 1.
    int16_t stepOf(int16_t table) const { return sdp->tabdata[table].stepno; }
};

// The fixture lets a test set the costs and row factors itself and so work out the expected plan
// by hand. block() builds the select block, the test's body adds rules and expressions and starts
// the search, and the checks run inside the same body while the block's data exists.
class PlanSearchTest : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(kSearchDdl, "search");
        // 0 lets the search run to its end. ThresholdOneKeepsTheFirstCompletePlan changes the
        // option, so each test starts by setting it again.
        hdbc_->opts.optThreshold = 0;
    }

    // Runs body over a block whose FROM list is tables (their names) and
    // whose referenced columns are cols ("a.x"); the frame's code.
    KIV_RETCODE block(std::initializer_list<const char *> tables, std::initializer_list<const char *> cols,
                      const std::function<void(SearchBlock &)> &body) {
        // An error raised by xpoOptimize leaves the body early and comes back as the result, which
        // NoCompletePlan relies on. An ASSERT in the body returns from the body alone, so the
        // result can still be sOKAY when a check has failed.
        return run([&](PARSE_STATE *psp) {
            SearchBlock b;
            b.psp = psp;
            auto *sdp = kiv::tagNew<SELECT_DATA>(psp->parsetag);
            b.sdp = sdp;
            sdp->psp = psp;
            sdp->stype = sqlSELECT;
            sdp->state = ZSQL_BLK_FROM_WHERE;
            sdp->xstackmax = sdp->xstackcur = ZSQL_XSTACK_INITIAL;
            // where() recognizes the empty condition by this type, so it must be set before the
            // body adds predicates.
            sdp->whereexpr.type = X_NULL;
            sdp->whereexpr.tabno = ZSQL_TABNO_NONE;
            enterTables(psp, sdp, tables);
            std::vector<std::string> names(tables.begin(), tables.end());
            // At least one element is allocated, so a block without columns still has an array.
            sdp->tcols = kiv::tagNewArray<CREF_DATA>(psp->parsetag, std::max<size_t>(cols.size(), 1));
            for (const char *spec : cols) {
                const std::string s = spec;
                const size_t dot = s.find('.');
                const std::string tab = s.substr(0, dot);
                CREF_DATA &c = sdp->tcols[sdp->notcols];
                c.tabname = kiv::tagStrdup(psp->parsetag, tab.c_str());
                c.colname = kiv::tagStrdup(psp->parsetag, s.substr(dot + 1).c_str());
                // The position of the table's name in the FROM list becomes tabdataNdx, the number
                // that rules use in rbinds and rdep.
                const auto t = std::find(names.begin(), names.end(), tab) - names.begin();
                EXPECT_LT(static_cast<size_t>(t), names.size()) << spec;
                const TABLE_ACCESS &ta = sdp->tabdata[t];
                SCH_TBL_INFO_C tbl = sch_table(hdbc_->dbs[ta.dbno].hDb->sch, ta.tblNdx);
                SCH_COL_INFO_C sc = sch_find_col_by_name(tbl, c.colname);
                EXPECT_NE(nullptr, sc) << spec;
                // Type and column number come from the schema, since pruning depends on whether
                // the value or the other column fits the key column's type.
                c.type = sch_col_data_type(sc);
                c.dbno = ta.dbno;
                c.tabdataNdx = static_cast<int16_t>(t);
                c.tblNdx = ta.tblNdx;
                c.colNdx = static_cast<uint16_t>(sch_col_ndx(sc));
                c.outerref = -1;
                c.rsltref = -1;
                // Raised at the end of each pass, so that the slot being filled is tcols[notcols]
                // and column numbers follow the list.
                sdp->notcols++;
            }
            sdp->maxtcols = sdp->notcols;
            auto *top = kiv::tagNew<SEL_STACK>(psp->parsetag);
            top->sdp = sdp;
            psp->selstack = top;
            // Each FROM entry is read by one step, so a complete plan has as many steps as there
            // are tables.
            sdp->nosteps = static_cast<int16_t>(sdp->notabs);
            b.o = newOptimizer(sdp);
            b.o->rule = kiv::tagNewArray<OPT_RULE_DATA>(psp->parsetag, kRoom);
            b.o->rulemax = kRoom;
            b.o->expr = kiv::tagNewArray<OPT_EXPR_DATA>(psp->parsetag, kRoom);
            b.o->exprsz = kRoom;
            body(b);
        });
    }
};

// ---- join order ------------------------------------------------------------------

TEST_F(PlanSearchTest, CheapestOrderAndItsSteps) {
    ASSERT_EQ(sOKAY, block({"a", "b"}, {"a.id", "b.aid"}, [](SearchBlock &b) {
                  const int16_t aScan = b.rule(0, xpDBASCAN, 100, 1000);
                  const int16_t bScan = b.rule(1, xpDBASCAN, 100, 10);
                  const int16_t bFind = b.rule(1, xpKEYFIND, 1, 1, 0);
                  const int16_t aFind = b.rule(0, xpKEYFIND, 3, 1, 1);
                  // A key lookup counts as a candidate only when its first bindcols entry names a
                  // column, so both lookups need this before the search starts.
                  b.at(bFind).bindcols[0] = b.col("b.aid");
                  b.at(aFind).bindcols[0] = b.col("a.id");
                  (void)aScan;
                  xpoOptimize(b.sdp);
                  // b then a: 100 + 3 x 10, against a then b: 100 + 1 x 1000.
                  EXPECT_EQ((std::vector<int16_t>{bScan, aFind}), b.bestRules());
                  EXPECT_DOUBLE_EQ(130.0, b.o->cost);
                  EXPECT_DOUBLE_EQ(10.0, b.o->instances);
                  EXPECT_EQ(1, b.stepOf(0));
                  EXPECT_EQ(0, b.stepOf(1));
                  const OPT_PLAN_DATA &second = b.o->best_plan[1];
                  // A step's cost is the rule's cost times the rows that arrive: 3 for each of b's
                  // 10 rows. The first step's 100 is not part of it; o->cost holds the sum.
                  EXPECT_DOUBLE_EQ(30.0, second.cost);
                  EXPECT_DOUBLE_EQ(10.0, second.instances);
                  // There are no expression entries, so nothing filters the rows and postexpr
                  // equals instances.
                  EXPECT_DOUBLE_EQ(10.0, second.postexpr);
              }));
}

TEST_F(PlanSearchTest, DependenciesForceTheOrder) {
    ASSERT_EQ(sOKAY, block({"a", "b", "c"}, {"a.id", "b.aid", "c.bid"}, [](SearchBlock &b) {
                  const int16_t aScan = b.rule(0, xpDBASCAN, 100, 100);
                  (void)b.rule(1, xpDBASCAN, 100, 100);
                  (void)b.rule(2, xpDBASCAN, 90, 100);
                  const int16_t bFind = b.rule(1, xpKEYFIND, 2, 1, 0);
                  // b waits for a and c waits for b, while a has nothing but its scan. Starting
                  // with b would leave a without a dependent rule, so that order cannot be
                  // completed along the predicates.
                  const int16_t cFind = b.rule(2, xpKEYFIND, 2, 1, 1);
                  b.at(bFind).bindcols[0] = b.col("b.aid");
                  b.at(cFind).bindcols[0] = b.col("c.bid");
                  xpoOptimize(b.sdp);
                  // Along the predicates the only complete order is a, b, c: c's
                  // cheaper scan may not start a join that nothing continues.
                  EXPECT_EQ((std::vector<int16_t>{aScan, bFind, cFind}), b.bestRules());
                  EXPECT_DOUBLE_EQ(100.0 + 200.0 + 200.0, b.o->cost);
              }));
}

TEST_F(PlanSearchTest, TablesWithoutAPredicateBetweenThem) {
    ASSERT_EQ(sOKAY, block({"a", "b"}, {"a.id"}, [](SearchBlock &b) {
                  const int16_t aScan = b.rule(0, xpDBASCAN, 100, 100);
                  const int16_t bScan = b.rule(1, xpDBASCAN, 100, 10);
                  xpoOptimize(b.sdp);
                  // Only the search in any order finds a plan: b (10 rows) outside.
                  EXPECT_EQ((std::vector<int16_t>{bScan, aScan}), b.bestRules());
                  // The second scan is repeated for each outer row: 100 + 100 x 10 = 1100 with b
                  // outside, against 100 + 100 x 100 = 10100 with a outside.
                  EXPECT_DOUBLE_EQ(100.0 + 100.0 * 10, b.o->cost);
              }));
}

TEST_F(PlanSearchTest, FilterFactorOfTheTablesOwnPredicates) {
    // a's scan delivers 1000 rows, of which a.x = 5 (0.1) and a.c = 'q'
    // (0.5) keep 50; the key rule on a.x applies a.x = 5 itself, so only
    // a.c = 'q' filters its 100 rows. An unusable predicate counts nothing.
    ASSERT_EQ(sOKAY, block({"a"}, {"a.x", "a.c", "a.d"}, [](SearchBlock &b) {
                  const EXPR_PTR px = b.binary(OP_EQ, b.column("a.x"), b.integer(5));
                  const EXPR_PTR pc = b.binary(OP_EQ, b.column("a.c"), b.text("q"));
                  const EXPR_PTR pd = b.binary(OP_NE, b.column("a.d"), b.real(1.0));
                  // The entry's number is kept because the key rule below names it in exprno,
                  // which takes its 0.1 out of that rule's filter factor.
                  const int16_t ex = b.expr(px, OP_EQ, b.col("a.x"), -1, 0.1);
                  (void)b.expr(pc, OP_EQ, b.col("a.c"), -1, 0.5, 0.0, OPT_SELECTIVITY);
                  (void)b.expr(pd, OP_NE, b.col("a.d"), -1, 0.25, 0.0, OPT_UNUSABLE);
                  const int16_t scan = b.rule(0, xpDBASCAN, 100, 1000);
                  const int16_t find = b.rule(0, xpKEYFIND, 150, 100);
                  b.at(find).bindcols[0] = b.col("a.x");
                  b.at(find).exprno[0] = ex;
                  // nextStep is called directly here, without xpoOptimize, so the test has to
                  // provide the arrays for the plan being built and for the best plan.
                  b.o->plan = kiv::tagNewArray<OPT_PLAN_DATA>(b.psp->parsetag, 1);
                  b.o->best_plan = kiv::tagNewArray<OPT_PLAN_DATA>(b.psp->parsetag, 1);
                  ASSERT_EQ(1, nextStep(b.sdp, 0, 1));
                  EXPECT_EQ(scan, b.o->best_plan[0].ruleno) << "100 before 150";
                  // 1000 x 0.1 x 0.5 = 50. The OPT_SELECTIVITY entry counts although no access
                  // uses it; had the OPT_UNUSABLE one counted too, the result would be 12.5.
                  EXPECT_DOUBLE_EQ(50.0, b.o->instances);
                  b.at(scan).rcost = 200;
                  // The second search runs on the same block and must forget the first result. A
                  // bound still at 100 would turn away both rules, which now cost 200 and 150.
                  ASSERT_EQ(1, nextStep(b.sdp, 0, 1));
                  EXPECT_EQ(find, b.o->best_plan[0].ruleno);
                  // The lookup delivers 100 rows and only the 0.5 of a.c = 'q' is applied to them.
                  // Counting the 0.1 of a.x = 5 again would give 5.
                  EXPECT_DOUBLE_EQ(50.0, b.o->best_plan[0].postexpr);
                  EXPECT_DOUBLE_EQ(100.0, b.o->best_plan[0].instances);
                  // Fewer than one row still counts as one.
                  b.o->expr[ex].emult[0] = 1e-9;
                  // 0.25 rows x 0.5 makes 0.125, which is raised to 1. Without that floor, later
                  // steps would be multiplied by a fraction and look almost free.
                  b.at(find).rmult = 0.25;
                  ASSERT_EQ(1, nextStep(b.sdp, 0, 1));
                  EXPECT_DOUBLE_EQ(1.0, b.o->best_plan[0].postexpr);
              }));
}

TEST_F(PlanSearchTest, OuterJoinRulesOnlyAfterAnOuterJoinRule) {
    ASSERT_EQ(sOKAY, block({"a", "b", "c"}, {"a.id", "b.aid", "c.bid"}, [](SearchBlock &b) {
                  const int16_t aScan = b.rule(0, xpDBASCAN, 100, 10);
                  // The factor 0.01 makes the forbidden order attractive: after b, 10 x 0.01 rows
                  // count as one, so c would cost 50 instead of 500.
                  const int16_t bOuter = b.rule(1, xpKEYFIND, 1, 0.01, 0);
                  b.at(bOuter).outer_join = true;
                  b.at(bOuter).bindcols[0] = b.col("b.aid");
                  const int16_t cFind = b.rule(2, xpKEYFIND, 50, 1, 0);
                  b.at(cFind).bindcols[0] = b.col("c.bid");
                  xpoOptimize(b.sdp);
                  // a, b, c would cost 100 + 10 + 50; but once the outer join is
                  // placed, only outer-join rules may follow: a, c, b.
                  EXPECT_EQ((std::vector<int16_t>{aScan, cFind, bOuter}), b.bestRules());
                  // a's scan costs 100 and gives 10 rows, c's lookup costs 50 x 10 and keeps 10
                  // rows, and b's outer join costs 1 x 10.
                  EXPECT_DOUBLE_EQ(100.0 + 500.0 + 10.0, b.o->cost);
              }));
}

TEST_F(PlanSearchTest, NoCompletePlan) {
    struct Case {
        const char *name;
        std::function<void(SearchBlock &)> rules;
    };
    // In every case at least one table can never be placed, whatever the order. The complement of
    // an access type is negative, and a rule with a negative rtype is out of use.
    const Case cases[] = {
        {"inner table without an active rule",
         [](SearchBlock &b) {
             (void)b.rule(0, xpDBASCAN, 100, 10);
             (void)b.rule(1, ~int32_t{xpDBASCAN}, 100, 10); // deactivated by the outer join
         }},
        {"rules that wait for each other",
         [](SearchBlock &b) {
             // Each rule's rdep names the other table, so neither can be the first step and no
             // scan is there to break the circle.
             const int16_t r0 = b.rule(0, xpKEYFIND, 1, 1, 1);
             const int16_t r1 = b.rule(1, xpKEYFIND, 1, 1, 0);
             b.at(r0).bindcols[0] = b.col("a.id");
             b.at(r1).bindcols[0] = b.col("b.aid");
         }},
        {"a key lookup that binds no column",
         [](SearchBlock &b) {
             (void)b.rule(0, xpDBASCAN, 100, 10);
             (void)b.rule(1, xpKEYFIND, 1, 1, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // xpoOptimize reports the missing plan as an error that ends the body, so the ADD_FAILURE
        // after it is reached only if a plan was accepted.
        EXPECT_EQ(eSQL_BADOUTERJOIN, block({"a", "b"}, {"a.id", "b.aid"}, [&](SearchBlock &b) {
                      c.rules(b);
                      xpoOptimize(b.sdp);
                      ADD_FAILURE() << "planned";
                  }));
    }
}

// ---- branch and bound against every plan -------------------------------------------

// Every plan the search may choose, costed as the search costs it: the
// cheapest over the orders along dependencies, else over all orders.
class BruteForce {
  public:
    // Keeps pointers to the live tables and copies nothing, so it has to be used inside the body,
    // after the last rule and expression have been added.
    BruteForce(const OPTZR_DATA *o, const SELECT_DATA *sdp) : o_(o), sdp_(sdp), n_(sdp->nosteps) {}

    // The first pass allows a rule without a dependency only as the first step; the second allows
    // it anywhere. A plan from the first pass is returned even if the second would find a cheaper
    // one, just as the search prefers orders along the predicates. -1.0 means that neither pass
    // completes a plan.
    double best() {
        for (int restricted : {1, 0}) {
            best_ = -1.0;
            restricted_ = restricted != 0;
            // For each FROM entry the step that reads it, -1 while it is not placed; walk()
            // restores this on its way back.
            std::vector<int16_t> stepOf(static_cast<size_t>(n_), -1);
            std::vector<int16_t> rules;
            walk(0, stepOf, rules, 0.0, 0.0);
            if (best_ >= 0.0) return best_;
        }
        return -1.0;
    }

    // The cost of a given plan (rules in step order).
    double cost(const std::vector<int16_t> &rules) const {
        // Prices a given list of rules without checking that it is allowed. For a scan of cost 100
        // with 10 rows and a lookup of cost 3, it gives 100 + 3 x 10 = 130.
        double total = 0.0;
        double post = 0.0;
        for (size_t i = 0; i < rules.size(); ++i) {
            const OPT_RULE_DATA &r = o_->rule[rules[i]];
            const double instances = i == 0 ? r.rmult : post * r.rmult;
            total += i == 0 ? r.rcost : r.rcost * post;
            // These are the rows left after the table's own predicates, at least one; they
            // multiply the next step's cost and row count.
            post = std::max(1.0, instances * factor(r));
        }
        return total;
    }

  private:
    // Multiplies the selectivities of the predicates whose first column belongs to the rule's
    // table, leaving out those the rule applies itself. It does not look at optable, so it fits
    // blocks such as the random ones, whose entries are all OPT_ACCESS.
    double factor(const OPT_RULE_DATA &r) const {
        double f = 1.0;
        for (uint16_t e = 0; e < o_->exprcnt; ++e) {
            const OPT_EXPR_DATA &x = o_->expr[e];
            if (sdp_->tcols[x.depcols[0]].tabdataNdx != r.rbinds) continue;
            // Unused slots hold -1, which equals no expression number from 0 up, so they cannot
            // match by accident.
            const bool used = std::find(std::begin(r.exprno), std::end(r.exprno), e) != std::end(r.exprno);
            if (!used && x.emult[0] > 0.0) f *= x.emult[0];
        }
        return f;
    }

    // Tries every allowed rule at every step and gives up no branch on account of its cost, which
    // makes the minimum independent of the bounding being tested.
    void walk(int16_t step, std::vector<int16_t> &stepOf, std::vector<int16_t> &rules, double total, double post) {
        if (step == n_) {
            if (best_ < 0.0 || total < best_) best_ = total;
            return;
        }
        bool outer = false;
        // One outer-join rule anywhere among the steps so far restricts all the steps that follow
        // it.
        for (int16_t r : rules) outer = outer || o_->rule[r].outer_join;
        for (uint16_t i = 0; i < o_->rulesz; ++i) {
            const OPT_RULE_DATA &r = o_->rule[i];
            // Skips rules that are out of use (negative rtype) and rules for a table that is
            // already placed, so that each table is bound once.
            if (r.rtype < 0 || stepOf[static_cast<size_t>(r.rbinds)] >= 0) continue;
            if (outer && !r.outer_join) continue;
            if (r.rdep >= 0 && stepOf[static_cast<size_t>(r.rdep)] < 0) continue;
            // Along the predicates, a rule without a dependency may only start the join; the
            // second pass of best() lifts this.
            if (r.rdep < 0 && restricted_ && step > 0) continue;
            // The bound column is asked of xpKEYFIND alone. A key scan without one stays a
            // candidate, as it can read the whole key.
            if (r.rtype == xpKEYFIND && r.bindcols[0] < 0) continue;
            const double instances = step == 0 ? r.rmult : post * r.rmult;
            const double c = step == 0 ? r.rcost : r.rcost * post;
            stepOf[static_cast<size_t>(r.rbinds)] = step;
            rules.push_back(static_cast<int16_t>(i));
            walk(static_cast<int16_t>(step + 1), stepOf, rules, total + c, std::max(1.0, instances * factor(r)));
            rules.pop_back();
            // Both the rule list and the table's mark are undone before the next rule is tried;
            // otherwise a later branch would find the table taken.
            stepOf[static_cast<size_t>(r.rbinds)] = -1;
        }
    }

    const OPTZR_DATA *o_;
    const SELECT_DATA *sdp_;
    int16_t n_;
    bool restricted_ = true;
    double best_ = -1.0;
};

TEST_F(PlanSearchTest, BranchAndBoundFindsTheCheapestPlan) {
    // A constant seed makes the rounds repeatable, so the round number in a failure message leads
    // back to the same tables.
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char *const names[] = {"a", "b", "c", "d"};
    // Each key belongs to the table at the same place in names, so in the block column t is a
    // column of FROM entry t. The body relies on this when it uses t for both.
    const char *const keys[] = {"a.id", "b.id", "c.id", "d.r"};
    int found = 0;
    for (int round = 0; round < 300; ++round) {
        const int16_t n = static_cast<int16_t>(2 + rng() % 3);
        // The lists are named because braced lists cannot be operands of ?:, and because the
        // arrays behind them have to live until block() has read them.
        const std::initializer_list<const char *> all3 = {names[0], names[1], names[2]};
        const std::initializer_list<const char *> all4 = {names[0], names[1], names[2], names[3]};
        const std::initializer_list<const char *> all2 = {names[0], names[1]};
        const std::initializer_list<const char *> keys3 = {keys[0], keys[1], keys[2]};
        const std::initializer_list<const char *> keys4 = {keys[0], keys[1], keys[2], keys[3]};
        const std::initializer_list<const char *> keys2 = {keys[0], keys[1]};
        const KIV_RETCODE rc =
            block(n == 2   ? all2
                  : n == 3 ? all3
                           : all4,
                  n == 2   ? keys2
                  : n == 3 ? keys3
                           : keys4,
                  [&](SearchBlock &b) {
                      // One predicate on most tables; each table a scan (unless
                      // deactivated) and up to three more rules, some of them
                      // dependent, using the table's predicate, outer joins.
                      std::vector<int16_t> predOf(static_cast<size_t>(n), -1);
                      for (int16_t t = 0; t < n; ++t) {
                          if (unit(rng) < 0.7) {
                              const EXPR_PTR p = b.binary(OP_GT, b.column(keys[t]), b.integer(t));
                              // The random selectivity lies in [0, 1) and filters the table's rows
                              // under every rule that does not apply this predicate itself.
                              predOf[static_cast<size_t>(t)] = b.expr(p, OP_GT, t, -1, unit(rng));
                          }
                      }
                      for (int16_t t = 0; t < n; ++t) {
                          const int16_t scan = b.rule(t, xpDBASCAN, 1 + 200 * unit(rng), 1 + 1000 * unit(rng));
                          // About one scan in ten is out of use, which leaves some tables
                          // reachable by dependent rules alone and some blocks without any plan.
                          if (unit(rng) < 0.1) b.at(scan).rtype = ~int32_t{xpDBASCAN};
                          const int extra = static_cast<int>(rng() % 4);
                          for (int k = 0; k < extra; ++k) {
                              int16_t dep = -1;
                              if (unit(rng) < 0.6) {
                                  const auto other = static_cast<int>(rng() % static_cast<uint32_t>(n - 1));
                                  // Picks a table other than t. With n = 3 and t = 2, other is 0
                                  // or 1 and the result is table 0 or 1; the sum never comes back
                                  // round to t because other stays below n - 1.
                                  dep = static_cast<int16_t>((t + 1 + other) % n);
                              }
                              const int32_t type = unit(rng) < 0.5 ? xpKEYFIND : xpKEYSCAN;
                              const int16_t r = b.rule(t, type, 50 * unit(rng), 0.1 + 50 * unit(rng), dep);
                              // About one key lookup in ten is left without a bound column, so the
                              // search and the brute force must both pass over it.
                              if (type == xpKEYFIND && unit(rng) < 0.9) b.at(r).bindcols[0] = t;
                              if (predOf[static_cast<size_t>(t)] >= 0 && unit(rng) < 0.5)
                                  b.at(r).exprno[0] = predOf[static_cast<size_t>(t)];
                              if (dep >= 0 && unit(rng) < 0.15) b.at(r).outer_join = true;
                              // Equal costs now and then: ties must not lose the best.
                              if (unit(rng) < 0.1) b.at(r).rcost = 10;
                          }
                      }
                      // The search is entered through nextStep so that a missing plan shows as 0
                      // and not as an error that ends the body; the plan arrays are therefore made
                      // here.
                      b.o->plan = kiv::tagNewArray<OPT_PLAN_DATA>(b.psp->parsetag, static_cast<size_t>(n));
                      b.o->best_plan = kiv::tagNewArray<OPT_PLAN_DATA>(b.psp->parsetag, static_cast<size_t>(n));
                      int16_t ok = nextStep(b.sdp, 0, 1);
                      // The same two passes as in BruteForce::best(): along the dependencies
                      // first, in any order only if that finds nothing. Reversing them would
                      // compare different sets of plans.
                      if (ok == 0) ok = nextStep(b.sdp, 0, 0);
                      BruteForce brute(b.o, b.sdp);
                      const double expected = brute.best();
                      if (expected < 0.0) {
                          EXPECT_EQ(0, ok) << "round " << round;
                          EXPECT_EQ(0, b.o->best_cnt);
                          return;
                      }
                      ++found;
                      ASSERT_EQ(1, ok) << "round " << round;
                      // The tolerance is relative to the cost, as the two sides may add the same
                      // terms with different rounding.
                      EXPECT_NEAR(expected, b.o->cost, 1e-9 * expected) << "round " << round;
                      // The plan kept is a real plan of that cost, binding every
                      // table once.
                      const std::vector<int16_t> rules = b.bestRules();
                      // Pricing the kept rules again shows that o->cost belongs to the plan in
                      // best_plan and not to another branch of the search.
                      EXPECT_NEAR(b.o->cost, brute.cost(rules), 1e-9 * expected) << "round " << round;
                      std::vector<bool> seen(static_cast<size_t>(n), false);
                      for (int16_t r : rules) {
                          const auto t = static_cast<size_t>(b.at(r).rbinds);
                          EXPECT_FALSE(seen[t]);
                          seen[t] = true;
                      }
                  });
        ASSERT_EQ(sOKAY, rc);
    }
    // Rounds without a plan return early, so this guards against random tables that would leave
    // the cost comparison mostly untested.
    EXPECT_GT(found, 200) << "most random tables have a plan";
}

// ---- the threshold -------------------------------------------------------------------

TEST_F(PlanSearchTest, ThresholdOneKeepsTheFirstCompletePlan) {
    for (int32_t threshold : {0, 1}) {
        SCOPED_TRACE(threshold);
        hdbc_->opts.optThreshold = threshold;
        // Kept outside the body, since the optimizer data that holds the count is gone when
        // block() returns.
        int32_t calls = 0;
        ASSERT_EQ(sOKAY, block({"a", "b", "c"}, {"a.id", "b.aid", "c.bid"}, [&](SearchBlock &b) {
                      // Cheapest first, a's scan starts, but b's scan with a lookup
                      // into a and c is far cheaper.
                      const int16_t aScan = b.rule(0, xpDBASCAN, 100, 1000);
                      // Starting here costs 101 + 3 x 10 + 4 x 10 = 171. It is one dearer than a's
                      // scan as a first step, so a search that stops at its first plan does not
                      // get to it.
                      const int16_t bScan = b.rule(1, xpDBASCAN, 101, 10);
                      const int16_t cScan = b.rule(2, xpDBASCAN, 102, 1000);
                      const int16_t bFind = b.rule(1, xpKEYFIND, 1, 1, 0);
                      const int16_t aFind = b.rule(0, xpKEYFIND, 3, 1, 1);
                      const int16_t cFind = b.rule(2, xpKEYFIND, 4, 1, 1);
                      // A lookup needs a bound column to be a candidate at all. Column number 0
                      // serves for all three, as their costs and row counts are set directly in
                      // the rules.
                      for (int16_t r : {bFind, aFind, cFind}) b.at(r).bindcols[0] = 0;
                      (void)cScan;
                      xpoOptimize(b.sdp);
                      if (threshold == 0) {
                          EXPECT_EQ((std::vector<int16_t>{bScan, aFind, cFind}), b.bestRules());
                      } else {
                          // The first plan of the depth-first search: every step
                          // entered after it returned before its first candidate.
                          EXPECT_EQ((std::vector<int16_t>{aScan, bFind, cFind}), b.bestRules());
                          // a's 1000 rows make b's lookup cost 1 x 1000 and c's 4 x 1000, 5100 in
                          // all against 171 for the plan that the whole search keeps.
                          EXPECT_DOUBLE_EQ(100.0 + 1000.0 + 4000.0, b.o->cost);
                      }
                      for (int16_t t = 0; t < 3; ++t) EXPECT_GE(b.stepOf(t), 0) << "every table has its step";
                      calls = b.o->callcnt;
                  }));
        if (threshold == 1) {
            EXPECT_LE(calls, 6) << "three calls to the first plan, then one per step entered";
        }
    }
}

// ---- ordering ------------------------------------------------------------------------

TEST_F(PlanSearchTest, OrderedPlanAgainstSortedPlan) {
    struct Case {
        const char *name;
        // A negative value asks for the cost at which both plans are equal, which the loop
        // computes from the connection's sort factor.
        double keyScanCost;
        bool groupBy;
        int16_t nosort;
        bool ordered; // the ordered plan stands
    };
    // The table scan costs 100 for 1000 rows: with a sort it counts as
    // 1000 x 0.000062 + 2 x 100 = 200.062.
    const Case cases[] = {
        {"key scan cheaper than scan and sort", 150, false, 0, true},
        {"key scan dearer than scan and sort", 250, false, 0, false},
        {"equal: the ordered plan", -1, false, 0, true},
        {"NOSORT keeps a dear ordered plan", 250, false, 1, true},
        {"grouping in key order", 150, true, 0, true},
        {"grouping by a sort", 250, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // -1: exactly the scan's cost with its sort.
        const double keyCost = c.keyScanCost >= 0 ? c.keyScanCost : sortEstimate(1000, hdbc_->opts.optSortFactor, 100);
        ASSERT_EQ(sOKAY, block({"a"}, {"a.x"}, [&](SearchBlock &b) {
                      const int16_t scan = b.rule(0, xpDBASCAN, 100, 1000);
                      const int16_t keyScan = b.rule(0, xpKEYSCAN, keyCost, 1000);
                      b.at(keyScan).nocols = 1;
                      // The complement of a column number marks the opposite direction. Grouping
                      // needs equal values next to each other and no particular direction, so a
                      // key delivering the reverse of the wanted column must still serve. Here a.x
                      // is column 0 and its complement is -1; nocols is what tells that the slot
                      // is in use.
                      b.at(keyScan).sortcols[0] = static_cast<int16_t>(c.groupBy ? ~b.col("a.x") : b.col("a.x"));
                      b.o->noordcols = 1;
                      b.o->ordering = kiv::tagNewArray<int16_t>(b.psp->parsetag, 1);
                      b.o->ordering[0] = b.col("a.x");
                      b.o->groupby = c.groupBy;
                      // Both arrays are locals of the body and the block only points at them, so
                      // the checks on them have to be made before the body returns.
                      int16_t groupcols[1] = {1};
                      int16_t sortcols[1] = {1};
                      if (c.groupBy) {
                          b.sdp->nogroupcols = 1;
                          b.sdp->groupcols = groupcols;
                      } else {
                          b.sdp->nosortcols = 1;
                          b.sdp->sortcols = sortcols;
                      }
                      b.sdp->nosort = c.nosort;
                      xpoOptimize(b.sdp);
                      EXPECT_EQ(c.ordered ? keyScan : scan, b.o->best_plan[0].ruleno);
                      // The number of ordered columns stays when the plan delivers the order and
                      // becomes 0 when a sort has to do it. For ORDER BY the delivered order also
                      // removes the sort columns; for GROUP BY it sets nogrsort and leaves the
                      // group columns.
                      EXPECT_EQ(c.ordered ? 1 : 0, b.o->noordcols);
                      if (c.groupBy) {
                          EXPECT_EQ(c.ordered ? 1 : 0, b.sdp->nogrsort);
                          EXPECT_EQ(1, b.sdp->nogroupcols);
                          EXPECT_EQ(1, b.sdp->groupcols[0]) << "the group columns keep their numbering";
                      } else {
                          EXPECT_EQ(c.ordered ? 0 : 1, b.sdp->nosortcols);
                      }
                      // The sort estimate decides between the plans but is not part of the cost
                      // kept: the losing order leaves 100, not 200.062.
                      EXPECT_DOUBLE_EQ(c.ordered ? keyCost : 100.0, b.o->cost);
                  }));
    }
}

TEST_F(PlanSearchTest, OrderingNoPlanDeliversIsDropped) {
    ASSERT_EQ(sOKAY, block({"a"}, {"a.x", "a.id"}, [](SearchBlock &b) {
                  const int16_t scan = b.rule(0, xpDBASCAN, 100, 1000);
                  const int16_t keyScan = b.rule(0, xpKEYSCAN, 50, 1000);
                  b.at(keyScan).nocols = 1;
                  b.at(keyScan).sortcols[0] = b.col("a.id"); // a.id, not the a.x wanted
                  b.o->noordcols = 1;
                  b.o->ordering = kiv::tagNewArray<int16_t>(b.psp->parsetag, 1);
                  // The wanted order is a.x descending, written as the complement of its column
                  // number. The key scan delivers a.id, so no rule of this block can match it in
                  // either direction.
                  b.o->ordering[0] = static_cast<int16_t>(~b.col("a.x"));
                  int16_t sortcols[1] = {-1};
                  b.sdp->nosortcols = 1;
                  b.sdp->sortcols = sortcols;
                  xpoOptimize(b.sdp);
                  (void)scan;
                  EXPECT_EQ(keyScan, b.o->best_plan[0].ruleno) << "the cheapest plan, sorted afterwards";
                  EXPECT_EQ(0, b.o->noordcols);
                  EXPECT_EQ(1, b.sdp->nosortcols) << "the sort stays";
              }));
}

TEST_F(PlanSearchTest, ReverseScanAndOrderAcrossSteps) {
    // ORDER BY a.x DESC, b.y: a's key scan backwards, then b's lookup
    // delivering y per row of a; neither later candidate of the first step
    // nor a table scan of b may claim the order without delivering it.
    ASSERT_EQ(sOKAY, block({"a", "b"}, {"a.x", "b.y", "b.aid"}, [](SearchBlock &b) {
                  const int16_t aScan1 = b.rule(0, xpKEYSCAN, 10, 100);
                  const int16_t aScan2 = b.rule(0, xpKEYSCAN, 20, 100);
                  for (int16_t r : {aScan1, aScan2}) {
                      b.at(r).nocols = 1;
                      b.at(r).sortcols[0] = b.col("a.x");
                      // The key holds a.x ascending; read backwards it delivers the descending
                      // order that the complement in ordering[0] asks for.
                      b.at(r).reverse = 1;
                  }
                  const int16_t bFind = b.rule(1, xpKEYFIND, 5, 1, 0);
                  b.at(bFind).bindcols[0] = b.col("b.aid");
                  b.at(bFind).nocols = 1;
                  b.at(bFind).sortcols[0] = b.col("b.y");
                  // Cheap, but it delivers no order and does not keep a's.
                  const int16_t bOther = b.rule(1, xpKEYFIND, 1, 1, 0);
                  b.at(bOther).bindcols[0] = b.col("b.aid");
                  b.o->noordcols = 2;
                  b.o->ordering = kiv::tagNewArray<int16_t>(b.psp->parsetag, 2);
                  b.o->ordering[0] = static_cast<int16_t>(~b.col("a.x"));
                  b.o->ordering[1] = b.col("b.y");
                  // Without this the unordered plan would win: 10 + 1 x 100 = 110 before its sort,
                  // against 510 for the ordered one.
                  b.sdp->nosort = 1; // keep the ordered plan whatever it costs
                  xpoOptimize(b.sdp);
                  EXPECT_EQ((std::vector<int16_t>{aScan1, bFind}), b.bestRules());
                  EXPECT_EQ(2, b.o->noordcols);
                  EXPECT_DOUBLE_EQ(10.0 + 5.0 * 100, b.o->cost);
              }));
}

// ---- pruning -------------------------------------------------------------------------

// Whether pred is still a conjunct of the WHERE condition.
bool inWhere(const EXPR_PTR &where, const EXPR_PTR &pred) {
    // An empty condition has no conjuncts; this is also the state after the last predicate has
    // been pruned.
    if (where.type == X_NULL) return false;
    // The node's address is compared, not its content, so another predicate with the same column
    // and value is not taken for this one.
    if (where.type == pred.type && where.p.node == pred.p.node) return true;
    // Only AND nodes are searched further. A predicate below any other operator is part of a
    // larger one and not a conjunct of its own.
    if (where.type != X_NODE || where.p.node->op != OP_AND) return false;
    return inWhere(where.p.node->left, pred) || inWhere(where.p.node->right, pred);
}

TEST_F(PlanSearchTest, PruningByMethod) {
    struct Case {
        const char *name;
        bool pruned;
        // Fills the block: a predicate kept apart from the tested one
        // (a.d <> 1) shows the rest of the WHERE stays; returns the tested
        // predicate.
        std::function<EXPR_PTR(SearchBlock &)> fill;
    };
    // One rule of table entry t using expression e on column col.
    auto lookup = [](SearchBlock &b, int16_t t, int32_t rtype, int16_t col, int16_t e, int16_t dep = -1) {
        // In most cases this is the block's only rule, so the plan is fixed and the outcome
        // depends on pruning alone.
        const int16_t r = b.rule(t, rtype, 1, 1, dep);
        b.at(r).bindcols[0] = col;
        b.at(r).exprno[0] = e;
        return r;
    };
    // Returns the function that fills the block later, once one exists. It captures by copy,
    // because the parameters of compare are gone by the time the case runs.
    auto compare = [lookup](int32_t rtype, OP_CODE op, const char *column, std::function<EXPR_PTR(SearchBlock &)> v) {
        return [=](SearchBlock &b) {
            const EXPR_PTR p = b.binary(op, b.column(column), v(b));
            const int16_t e = b.expr(p, op, b.col(column), -1);
            // loval points at the literal inside the predicate's own tree, so the tree must stay
            // in place for as long as the entry is used.
            b.o->expr[e].loval = SearchBlock::rightValue(p);
            (void)lookup(b, 0, rtype, b.col(column), e);
            return p;
        };
    };
    auto intv = [](int32_t n) { return [n](SearchBlock &b) { return b.integer(n); }; };
    auto realv = [](double d) { return [d](SearchBlock &b) { return b.real(d); }; };
    auto textv = [](const char *s) { return [s](SearchBlock &b) { return b.text(s); }; };
    auto paramv = [](SearchBlock &b) { return b.param(0); };

    // A predicate may leave the WHERE only if the access applies exactly the same test. The double
    // 5.0 becomes the INT32 key 5 without change; 5.5 does not, and a parameter's value is still
    // unknown. "abcdefg" has 7 bytes and fits the 20 of the CHAR(5) key, while the 21 letters from
    // a to u do not.
    const Case cases[] = {
        {"key find on an integer", true, compare(xpKEYFIND, OP_EQ, "a.id", intv(5))},
        {"key find on a fraction", false, compare(xpKEYFIND, OP_EQ, "a.id", realv(5.5))},
        {"key find on a whole double", true, compare(xpKEYFIND, OP_EQ, "a.id", realv(5.0))},
        {"key find on a parameter", false, compare(xpKEYFIND, OP_EQ, "a.id", paramv)},
        {"key find on text that fits", true, compare(xpKEYFIND, OP_EQ, "a.c", textv("ab"))},
        // CHAR(5) holds 20 bytes of UTF-8 and its terminator.
        {"key find on text that fits the bytes", true, compare(xpKEYFIND, OP_EQ, "a.c", textv("abcdefg"))},
        {"key find on text too long for the key", false,
         compare(xpKEYFIND, OP_EQ, "a.c", textv("abcdefghijklmnopqrstu"))},
        {"key scan above", true, compare(xpKEYSCAN, OP_GT, "a.x", intv(3))},
        {"key scan below a fraction", false, compare(xpKEYSCAN, OP_LT, "a.x", realv(3.5))},
        {"key like", false, compare(xpKEYLIKE, OP_EQ, "a.c", textv("ab%"))},
        {"key through a reference", false, compare(xpKEYTHRU, OP_EQ, "a.x", intv(3))},
        {"row-id find", true, compare(xpDBAFIND, OP_EQ, "a.id", intv(7))},
        {"row-id find on a negative number", false, compare(xpDBAFIND, OP_EQ, "a.id", intv(-7))},
        {"table scan uses nothing", false,
         [](SearchBlock &b) {
             // The scan rule names no expression, so nothing takes the predicate over and it has
             // to be tested on each row.
             const EXPR_PTR p = b.binary(OP_EQ, b.column("a.x"), b.integer(1));
             (void)b.expr(p, OP_EQ, b.col("a.x"), -1);
             (void)b.rule(0, xpDBASCAN, 1, 1);
             return p;
         }},
        {"between", true,
         [lookup](SearchBlock &b) {
             EXPR_PTR col = b.column("a.x");
             EXPR_PTR lo = b.integer(7);
             EXPR_PTR hi = b.integer(3); // reversed: an empty scan, exactly as the predicate
             EXPR_PTR p{};
             sscExprTriple(OP_BETWEEN, &col, &lo, &hi, &p, b.psp);
             const int16_t e = b.expr(p, OP_BETWEEN, b.col("a.x"), -1);
             // For BETWEEN the entry points at both bounds as written, loval at 7 and hival at 3;
             // the bounds are not swapped.
             b.o->expr[e].loval = &lo.p.leaf->val;
             b.o->expr[e].hival = &hi.p.leaf->val;
             (void)lookup(b, 0, xpKEYSCAN, b.col("a.x"), e);
             return p;
         }},
        {"key list", true,
         [lookup](SearchBlock &b) {
             // The array is static because the entry keeps a pointer to it while the optimizer
             // runs after this function has returned.
             static KIV_VALUE vals[3];
             for (int i = 0; i < 3; ++i) {
                 kiv_valueInit(&vals[i]);
                 kiv_valueSetInt32(&vals[i], i + 1);
             }
             const EXPR_PTR p = b.binary(OP_EQ, b.column("a.x"), b.integer(1)); // stands for the IN
             const int16_t e = b.expr(p, OP_IN, b.col("a.x"), -1);
             // For an IN list, hival points at the first member and novals gives their number, so
             // the two have to be set together.
             b.o->expr[e].novals = 3;
             b.o->expr[e].hival = vals;
             (void)lookup(b, 0, xpKEYLIST, b.col("a.x"), e);
             return p;
         }},
        {"key list with a fraction", false,
         [lookup](SearchBlock &b) {
             // The first member, 1, suits the INT32 key and the second, 2.5, does not. One such
             // member is enough to keep the whole predicate in the WHERE.
             static KIV_VALUE vals[2];
             kiv_valueInit(&vals[0]);
             kiv_valueSetInt32(&vals[0], 1);
             kiv_valueInit(&vals[1]);
             kiv_valueSetDouble(&vals[1], 2.5);
             const EXPR_PTR p = b.binary(OP_EQ, b.column("a.x"), b.integer(1));
             const int16_t e = b.expr(p, OP_IN, b.col("a.x"), -1);
             b.o->expr[e].novals = 2;
             b.o->expr[e].hival = vals;
             (void)lookup(b, 0, xpKEYLIST, b.col("a.x"), e);
             return p;
         }},
        {"a redundant copy", false,
         [](SearchBlock &b) {
             const EXPR_PTR p = b.binary(OP_EQ, b.column("a.id"), b.integer(5));
             const int16_t e = b.expr(p, OP_EQ, b.col("a.id"), -1);
             b.o->expr[e].loval = SearchBlock::rightValue(p);
             // Apart from this mark the case equals "key find on an integer", which is pruned, so
             // the mark alone makes the difference.
             b.o->expr[e].redundant = 0; // derived from the a.d <> 1 entry
             const int16_t r = b.rule(0, xpKEYFIND, 1, 1);
             b.at(r).bindcols[0] = b.col("a.id");
             b.at(r).exprno[0] = e;
             return p;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, block({"a"}, {"a.id", "a.x", "a.c", "a.d"}, [&](SearchBlock &b) {
                      // Entered before the tested predicate, which makes it expression 0, the
                      // number that the redundant copy refers to. No rule uses it, so it must
                      // survive in every case.
                      const EXPR_PTR other = b.binary(OP_NE, b.column("a.d"), b.real(1.0));
                      (void)b.expr(other, OP_NE, b.col("a.d"), -1, 0.5, 0.0, OPT_SELECTIVITY);
                      b.where(other);
                      const EXPR_PTR tested = c.fill(b);
                      b.where(tested);
                      xpoOptimize(b.sdp);
                      EXPECT_EQ(!c.pruned, inWhere(b.sdp->whereexpr, tested));
                      EXPECT_TRUE(inWhere(b.sdp->whereexpr, other));
                      // Taking out a conjunct rebuilds the AND above it, and what remains must
                      // still be a well-formed tree.
                      EXPECT_TRUE(sscExprCheck(&b.sdp->whereexpr));
                  }));
    }
}

TEST_F(PlanSearchTest, PruningOfJoins) {
    struct Case {
        const char *name;
        const char *outerCol; // a's column
        bool outerJoinRule;
        bool outerJoinTree; // the predicate is an outer-join equality in the tree
        bool pruned;        // the join predicate leaves the WHERE
        bool constPruned;   // b.y = 2, which the same lookup binds, leaves it
    };
    // b.aid is INT32. Against a.id the lookup tests the join exactly; against the DOUBLE a.d the
    // value may not convert exactly, so the join stays, while b.y = 2 in the same lookup can still
    // leave.
    const Case cases[] = {
        {"inner join on equal types", "a.id", false, false, true, true},
        {"inner join double against integer", "a.d", false, false, false, true},
        {"outer-join rule", "a.id", true, true, false, false},
        // The other conditions of an outer join's inner table are tested
        // after NULL extension, whatever rule reads it.
        {"rule of an outer join's inner table", "a.id", false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, block({"a", "b"}, {"a.id", "a.d", "b.aid", "b.y"}, [&](SearchBlock &b) {
                      const EXPR_PTR join =
                          b.binary(c.outerJoinTree ? OP_STAREQ : OP_EQ, b.column(c.outerCol), b.column("b.aid"));
                      // Both sides are columns, so the entry counts as a join and has a
                      // selectivity for each side.
                      const int16_t e = b.expr(join, OP_EQ, b.col(c.outerCol), b.col("b.aid"), 0.01, 0.01);
                      b.where(join);
                      const EXPR_PTR by = b.binary(OP_EQ, b.column("b.y"), b.integer(2));
                      const int16_t ey = b.expr(by, OP_EQ, b.col("b.y"), -1);
                      b.o->expr[ey].loval = SearchBlock::rightValue(by);
                      b.where(by);
                      (void)b.rule(0, xpDBASCAN, 100, 10);
                      // This is b's only rule and it waits for a, so b is step 1 in every case, as
                      // the ASSERT after the search confirms.
                      const int16_t find = b.rule(1, xpKEYFIND, 1, 1, 0);
                      b.at(find).bindcols[0] = b.col("b.aid");
                      b.at(find).exprno[0] = e;
                      b.at(find).outer_join = c.outerJoinRule;
                      // The outer-join rule leaves b.y = 2 unbound, so the predicate has no access
                      // to take it over and stays with the join.
                      if (!c.outerJoinRule) {
                          // A second key column bound by b.y = 2 in the same lookup.
                          b.at(find).bindcols[1] = b.col("b.y");
                          b.at(find).exprno[1] = ey;
                      }
                      xpoOptimize(b.sdp);
                      ASSERT_EQ(find, b.o->best_plan[1].ruleno);
                      EXPECT_EQ(!c.pruned, inWhere(b.sdp->whereexpr, join));
                      EXPECT_EQ(!c.constPruned, inWhere(b.sdp->whereexpr, by));
                      // In the first case both predicates leave, which empties the condition, and
                      // X_NULL is then the correct result.
                      EXPECT_TRUE(b.sdp->whereexpr.type == X_NULL || sscExprCheck(&b.sdp->whereexpr));
                  }));
    }
}

} // namespace

namespace {

TEST_F(PlanSearchTest, PruningOnRowIds) {
    struct Case {
        const char *name;
        int32_t rtype;
        OP_CODE op;
        const char *column;
        int32_t value;
        bool pruned;
    };
    // The first two cases differ only in the sign of the bound, and -3 keeps its predicate. The
    // last one shows that a table scan does not take over an equality even on the row-id column.
    const Case cases[] = {
        {"row-id scan above", xpDBASCAN, OP_GT, "d.r", 3, true},
        {"row-id scan above a negative number", xpDBASCAN, OP_GT, "d.r", -3, false},
        {"row-id list", xpDBALIST, OP_IN, "d.r", 2, true},
        {"members of the owner with a row id", xpDBATHRU, OP_EQ, "d.w", 4, true},
        {"row-id scan of an equality", xpDBASCAN, OP_EQ, "d.r", 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, block({"d"}, {"d.r", "d.w"}, [&](SearchBlock &b) {
                      // For the list case an equality stands in the tree, while the entry below
                      // carries OP_IN.
                      const EXPR_PTR p = b.binary(c.op == OP_IN ? OP_EQ : c.op, b.column(c.column), b.integer(c.value));
                      const int16_t e = b.expr(p, c.op, b.col(c.column), -1);
                      if (c.op == OP_IN) {
                          // A list of one member needs no array of its own: hival points straight
                          // at the literal in the tree.
                          b.o->expr[e].novals = 1;
                          b.o->expr[e].hival = SearchBlock::rightValue(p);
                      } else {
                          b.o->expr[e].loval = SearchBlock::rightValue(p);
                      }
                      b.where(p);
                      const int16_t r = b.rule(0, c.rtype, 1, 1);
                      b.at(r).bindcols[0] = b.col(c.column);
                      b.at(r).exprno[0] = e;
                      xpoOptimize(b.sdp);
                      EXPECT_EQ(!c.pruned, inWhere(b.sdp->whereexpr, p));
                  }));
    }
}

TEST_F(PlanSearchTest, PruningThroughReferences) {
    struct Case {
        const char *name;
        int32_t rtype;
        const char *ownerCol;
        bool pruned;
    };
    // The first two cases follow a reference between columns of the same type, in opposite
    // directions. The third pairs the DOUBLE a.d with the INT32 b.aid, so following the reference
    // is not the same test and the predicate stays.
    const Case cases[] = {
        {"owner of the member row", xpFINDOWN, "a.id", true},
        {"members of the owner row", xpNEXTMEM, "a.id", true},
        {"columns of different types", xpNEXTMEM, "a.d", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, block({"a", "b"}, {"a.id", "a.d", "b.aid"}, [&](SearchBlock &b) {
                      const EXPR_PTR join = b.binary(OP_EQ, b.column(c.ownerCol), b.column("b.aid"));
                      const int16_t e = b.expr(join, OP_EQ, b.col(c.ownerCol), b.col("b.aid"), 0.01, 0.01);
                      b.where(join);
                      // FINDOWN reaches the owner a from b, NEXTMEM the members b from a.
                      const bool owner = c.rtype == xpFINDOWN;
                      (void)b.rule(owner ? 1 : 0, xpDBASCAN, 100, 10);
                      // The table reached has this rule alone and it depends on the scanned one,
                      // so it becomes step 1. The plan costs 100 + 0.5 x 10 = 105.
                      const int16_t r = b.rule(owner ? 0 : 1, c.rtype, 0.5, 1, owner ? 1 : 0);
                      b.at(r).bindcols[0] = b.col(owner ? c.ownerCol : "b.aid");
                      // bindcols holds the column of the table being reached and depcols the one
                      // of the table already read, so the two change places with the direction.
                      b.at(r).depcols[0] = b.col(owner ? "b.aid" : c.ownerCol);
                      b.at(r).exprno[0] = e;
                      b.at(r).preserve = 1;
                      xpoOptimize(b.sdp);
                      ASSERT_EQ(r, b.o->best_plan[1].ruleno);
                      EXPECT_EQ(!c.pruned, inWhere(b.sdp->whereexpr, join));
                  }));
    }
}

} // namespace

namespace {

// ---- whole joins through the compiler ---------------------------------------------------

// a1 (id, v), aK (id, a<K-1>id with a key, v): the chain joins the
// optimizer benchmark plans.
std::string chainDdl() {
    std::string out = "CREATE TABLE a1 (id INT32 PRIMARY KEY, v INT32);\n";
    // For k = 2 this makes a2 (id, a1id, v) with a key on a1id. The limit of 12 has to be at least
    // the longest chain the test below joins.
    for (int k = 2; k <= 12; ++k) {
        const std::string t = "a" + std::to_string(k);
        const std::string fk = "a" + std::to_string(k - 1) + "id";
        out += "CREATE TABLE " + t + " (id INT32 PRIMARY KEY, " + fk + " INT32, v INT32, KEY (" + fk + "));\n";
    }
    return out;
}

// Expects n of 2 or more, as one table would leave the WHERE empty. For n = 3 the condition is
// a1.id = a2.a1id AND a2.id = a3.a2id, so every predicate links two neighbours.
std::string chainJoin(int n) {
    std::string from = "a1";
    std::string where;
    for (int k = 2; k <= n; ++k) {
        const std::string prev = "a" + std::to_string(k - 1);
        from += ", a" + std::to_string(k);
        where += std::string(k > 2 ? " AND " : "") + prev + ".id = a" + std::to_string(k) + "." + prev + "id";
    }
    return "SELECT a1.v FROM " + from + " WHERE " + where;
}

// Here the rules and costs come from preparing real SQL text, and the plan is read back from the
// statement's packet, not from the optimizer's own data.
class PlanSearchJoins : public kivtest::SelectBlockTest {
  protected:
    void SetUp() override {
        SelectBlockTest::SetUp();
        openDatabase(chainDdl().c_str(), "chain");
    }

    // The plan of text under threshold: its steps and the sum of their
    // costs (each step's cost truncated).
    std::vector<XP_STEP> plan(const std::string &text, const char *threshold, double *cost) {
        // The option is set on the connection before the statement is prepared and stays there, so
        // every call has to pass its threshold.
        EXPECT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "optthreshold", threshold));
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text.c_str());
        EXPECT_EQ(sOKAY, rc) << text;
        std::vector<XP_STEP> steps;
        // After a failed prepare the diagnostics are released and an empty plan is returned with
        // *cost untouched; the caller's check of the step count then ends the test.
        if (rc != sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
            return steps;
        }
        const auto *r = static_cast<const SELECT_STMT *>(s_->stmtpkt);
        EXPECT_EQ(sOKAY, pktValidate(r, s_->stmtsz));
        // The packet holds one XP_STEP per table, one after the other from xplanpos. They are
        // copied out as bytes, so the packet's alignment does not matter.
        steps.resize(r->notabs);
        std::memcpy(steps.data(), r->data + r->xplanpos, sizeof(XP_STEP) * steps.size());
        *cost = 0.0;
        for (const XP_STEP &step : steps) *cost += static_cast<double>(step.stepcost);
        return steps;
    }
};

TEST_F(PlanSearchJoins, ChainsUpToTwelveTablesUnderEachThreshold) {
    for (int n = 2; n <= 12; ++n) {
        const std::string text = chainJoin(n);
        SCOPED_TRACE(text);
        double best = 0.0;
        // "0" has to come first, since its cost is the reference for the other two. Truncation
        // takes less than 1 from each step's cost, so a sum over n steps is less than n too low,
        // which is why n is added before comparing.
        for (const char *threshold : {"0", "1000", "1"}) {
            SCOPED_TRACE(threshold);
            double cost = 0.0;
            const std::vector<XP_STEP> steps = plan(text, threshold, &cost);
            // The checks below index by step and table, so a plan of the wrong length must stop
            // the test here.
            ASSERT_EQ(static_cast<size_t>(n), steps.size());
            // A complete plan: every table once; every step after the
            // first follows the join from an earlier step.
            std::vector<bool> seen(static_cast<size_t>(n), false);
            for (size_t i = 0; i < steps.size(); ++i) {
                const XP_STEP &s = steps[i];
                // Fatal, because the entry number is used as an index into seen on the next lines.
                ASSERT_LT(s.tabdataNdx, n);
                EXPECT_FALSE(seen[s.tabdataNdx]);
                seen[s.tabdataNdx] = true;
                EXPECT_GE(s.access, xpDBASCAN);
                EXPECT_LE(s.access, xpKEYTHRU);
                // The first step depends on nothing. Each later one must name a step already done,
                // from 0 to i - 1; -1 would mean a table joined without a predicate, which a chain
                // never needs.
                if (i > 0) {
                    EXPECT_GE(s.depstep, 0) << "step " << i;
                    EXPECT_LT(s.depstep, static_cast<int16_t>(i)) << "step " << i;
                }
            }
            // The whole search is the cheapest; a cut search no cheaper
            // (but for the fractions the steps' costs lose).
            if (std::string(threshold) == "0")
                best = cost;
            else
                EXPECT_GE(cost + n, best);
        }
    }
}

} // namespace
