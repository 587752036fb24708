// ordering_test.cpp - the required ordering of query blocks made by hand
// and the rules that deliver it: ORDER BY ascending, descending (a reversed
// scan), mixed, over a descending key; GROUP BY in any direction and the
// mapping of its result-column numbers to referenced columns; no ordering
// for DISTINCT or a result column that is an expression; a column equal to
// another by a join; and runs after the first entry only behind a unique
// key of the table the rule follows (member rows of a reference, and
// lookups).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "rule_run.h"
#include "sql/optimizer/optimizer.h"

namespace {
namespace ordering_test {

using kivtest::RuleBlockDef;
using kivtest::RulePred;

constexpr char kDdl[] =
    "CREATE TABLE k (a INT32, b INT32, c INT32, d INT32, e INT32, KEY (a, b, c), KEY (d DESC, e));\n"
    "CREATE TABLE o (id INT32 PRIMARY KEY, x INT32);\n"
    "CREATE TABLE m (oid INT32 REFERENCES o, w INT32, KEY (w));\n"
    "CREATE TABLE p (id INT32, code INT32, PRIMARY KEY (id, code));\n"
    "CREATE TABLE c (pid INT32, pcode INT32, seq INT32, FOREIGN KEY (pid, pcode) REFERENCES p ORDER BY (seq));\n"
    "CREATE TABLE u (x INT32, y INT32, t CHAR(8));\n";

// The block's result columns (NULL: an expression), its ORDER BY (+n
// ascending, -n descending, n the 1-based result column) or GROUP BY
// (1-based result columns), and DISTINCT.
struct OrderDef {
    OrderDef(RuleBlockDef block_, std::vector<const char *> results_, std::vector<int16_t> orderBy_ = {},
             std::vector<int16_t> groupBy_ = {}, bool distinct_ = false)
        : block(std::move(block_)), results(std::move(results_)), orderBy(std::move(orderBy_)),
          groupBy(std::move(groupBy_)), distinct(distinct_) {}
    RuleBlockDef block;
    std::vector<const char *> results;
    std::vector<int16_t> orderBy;
    std::vector<int16_t> groupBy;
    bool distinct;
};

// What buildOrdering left: the ordering as column names, whether it is
// GROUP BY's, and the rules that deliver part of it.
struct OrderResult {
    std::vector<std::string> ordering;
    bool groupby = false;
    std::vector<std::string> delivering;
    std::vector<int16_t> groupcols;
};

class Ordering : public kivtest::RuleBlockTest {
  protected:
    void SetUp() override {
        RuleBlockTest::SetUp();
        openRules(kDdl, "ordering");
    }

    OrderResult order(const OrderDef &def) {
        OrderResult out;
        EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = makeBlock(psp, def.block);
                      sdp->norcols = static_cast<uint16_t>(def.results.size());
                      sdp->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, sdp->norcols);
                      for (uint16_t i = 0; i < sdp->norcols; ++i) {
                          sdp->rcols[i].colno = i;
                          sdp->rcols[i].tcolno = def.results[i] != nullptr ? crno(sdp, def.results[i]) : int16_t{-1};
                      }
                      sdp->nosortcols = static_cast<uint16_t>(def.orderBy.size());
                      sdp->sortcols = kiv::tagNewArray<int16_t>(psp->parsetag, sdp->nosortcols + 1u);
                      std::copy(def.orderBy.begin(), def.orderBy.end(), sdp->sortcols);
                      sdp->nogroupcols = static_cast<uint16_t>(def.groupBy.size());
                      sdp->groupcols = kiv::tagNewArray<int16_t>(psp->parsetag, sdp->nogroupcols + 1u);
                      std::copy(def.groupBy.begin(), def.groupBy.end(), sdp->groupcols);
                      if (def.distinct) sdp->flags |= 1u;
                      buildRuleTable(sdp);
                      buildOrdering(sdp);
                      const OPTZR_DATA *o = optimizerOf(sdp);
                      for (uint16_t k = 0; k < o->noordcols; ++k) out.ordering.push_back(colName(sdp, o->ordering[k]));
                      out.groupby = o->groupby;
                      for (uint16_t i = 0; i < o->rulesz; ++i) {
                          const OPT_RULE_DATA &rp = o->rule[i];
                          EXPECT_TRUE(rp.nocols == 0 || o->noordcols > 0) << describe(sdp, rp);
                          if (rp.rtype >= 0 && rp.nocols > 0) out.delivering.push_back(describe(sdp, rp));
                      }
                      std::sort(out.delivering.begin(), out.delivering.end());
                      out.groupcols.assign(sdp->groupcols, sdp->groupcols + sdp->nogroupcols);
                  }));
        return out;
    }
};

struct OrderCase {
    const char *name;
    OrderDef def;
    std::vector<std::string> ordering;
    std::vector<std::string> delivering;
};

TEST_F(Ordering, OrderByMatchesRulesForwardOrReversed) {
    const RuleBlockDef k2{{"k"}, {"k.a", "k.b"}, {}};
    const RuleBlockDef kde{{"k"}, {"k.d", "k.e"}, {}};
    const OrderCase cases[] = {
        {"ascending along the key", {k2, {"k.a", "k.b"}, {1, 2}}, {"k.a", "k.b"}, {"KEYSCAN k#0 sort(k.a,k.b)"}},
        {"a prefix of the key", {k2, {"k.a", "k.b"}, {1}}, {"k.a"}, {"KEYSCAN k#0 sort(k.a)"}},
        {"descending: the key scanned backwards",
         {k2, {"k.a", "k.b"}, {-1, -2}},
         {"~k.a", "~k.b"},
         {"KEYSCAN k#0 sort(k.a,k.b) rev"}},
        {"mixed directions: no rule delivers the second, the rows are sorted", {k2, {"k.a", "k.b"}, {1, -2}}, {}, {}},
        {"a column the key does not begin with", {k2, {"k.a", "k.b"}, {2}}, {}, {}},
        {"a descending key forward", {kde, {"k.d", "k.e"}, {-1, 2}}, {"~k.d", "k.e"}, {"KEYSCAN k#1 sort(~k.d,k.e)"}},
        {"a descending key backwards",
         {kde, {"k.d", "k.e"}, {1, -2}},
         {"k.d", "~k.e"},
         {"KEYSCAN k#1 sort(~k.d,k.e) rev"}},
        {"ORDER BY of a result column given in another place",
         {k2, {"k.b", "k.a"}, {2, 1}},
         {"k.a", "k.b"},
         {"KEYSCAN k#0 sort(k.a,k.b)"}},
        {"DISTINCT: no ordering", {k2, {"k.a", "k.b"}, {1, 2}, {}, true}, {}, {}},
        {"a result column that is an expression", {k2, {nullptr, "k.a"}, {1, 2}}, {}, {}},
        {"a column equal to the key's first by a join; the dependent lookup cannot start the ordering",
         {{{"k", "u"}, {"k.a", "u.x"}, {{OP_EQ, "k.a", "u.x"}}}, {"u.x"}, {1}},
         {"u.x"},
         {"KEYSCAN k#0 sort(u.x)"}},
        {"a column equal by a join but of another type: its text order is not the key's",
         {{{"k", "u"}, {"k.a", "u.t"}, {{OP_EQ, "k.a", "u.t"}}}, {"u.t"}, {1}},
         {},
         {}},
    };
    for (const OrderCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        const OrderResult r = order(tc.def);
        EXPECT_EQ(tc.ordering, r.ordering);
        EXPECT_FALSE(r.groupby);
        EXPECT_EQ(tc.delivering, r.delivering);
    }
}

// GROUP BY keeps its own numbering (result columns) in groupcols; the
// ordering holds the referenced column behind each, in the group list's
// order, and rules match whatever their directions.
TEST_F(Ordering, GroupByMapsResultColumnsAndIgnoresDirections) {
    const RuleBlockDef kde{{"k"}, {"k.d", "k.e"}, {}};
    // SELECT k.e, k.d ... GROUP BY k.d, k.e: group columns 2 and 1.
    OrderResult r = order({kde, {"k.e", "k.d"}, {}, {2, 1}});
    EXPECT_TRUE(r.groupby);
    EXPECT_EQ((std::vector<std::string>{"k.d", "k.e"}), r.ordering);
    EXPECT_EQ((std::vector<int16_t>{2, 1}), r.groupcols) << "the executor's numbering stays";
    EXPECT_EQ(std::vector<std::string>{"KEYSCAN k#1 sort(~k.d,k.e)"}, r.delivering);

    // The other order of the group list: the key delivers d before e.
    r = order({kde, {"k.e", "k.d"}, {}, {1, 2}});
    EXPECT_TRUE(r.ordering.empty());
    EXPECT_EQ((std::vector<int16_t>{1, 2}), r.groupcols);

    // GROUP BY wins over ORDER BY; an expression among the groups: none.
    r = order({kde, {"k.d", "k.e"}, {-2}, {1}});
    EXPECT_TRUE(r.groupby);
    EXPECT_EQ(std::vector<std::string>{"k.d"}, r.ordering);
    r = order({kde, {nullptr, "k.d"}, {}, {2, 1}});
    EXPECT_TRUE(r.ordering.empty());
    EXPECT_FALSE(r.groupby);
}

// A run after the first entry is in order across rows only when the
// entries before it are a unique key of the table the rule follows.
TEST_F(Ordering, RunsAfterTheFirstEntryNeedAUniquePrefix) {
    const RuleBlockDef pc{{"p", "c"},
                          {"p.id", "p.code", "c.pid", "c.pcode", "c.seq"},
                          {{OP_EQ, "c.pid", "p.id"}, {OP_EQ, "c.pcode", "p.code"}}};
    OrderResult r = order({pc, {"p.id", "p.code", "c.seq"}, {1, 2, 3}});
    EXPECT_EQ((std::vector<std::string>{"p.id", "p.code", "c.seq"}), r.ordering);
    EXPECT_NE(r.delivering.end(),
              std::find(r.delivering.begin(), r.delivering.end(),
                        "NEXTMEM c@0 <p bind(c.pid,c.pcode) dep(p.id,p.code) expr(0,1) sort(c.seq)"))
        << "the members after the owner's primary key";

    r = order({pc, {"p.id", "p.code", "c.seq"}, {1, 3}});
    EXPECT_TRUE(r.ordering.empty()) << "p.id alone is no key of p: the members would restart per owner row";

    const RuleBlockDef om{{"o", "m"}, {"o.id", "o.x", "m.w"}, {{OP_EQ, "m.w", "o.x"}}};
    r = order({om, {"o.id", "m.w"}, {1, 2}});
    EXPECT_EQ((std::vector<std::string>{"o.id", "m.w"}), r.ordering);
    EXPECT_NE(r.delivering.end(), std::find(r.delivering.begin(), r.delivering.end(),
                                            "KEYFIND m#0 <o bind(m.w) dep(o.x) expr(0) sort(m.w)"));

    // o.x repeats across o's rows: the lookup's order restarts with each.
    r = order({om, {"o.x", "m.w"}, {1, 2}});
    EXPECT_TRUE(r.ordering.empty());
}

} // namespace ordering_test
} // namespace
