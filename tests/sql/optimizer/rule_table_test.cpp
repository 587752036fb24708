// rule_table_test.cpp - the access rules of query blocks made by hand:
// which rules exist, with which method, dependency, bound and dependency
// columns, predicates and sort columns, for equalities on row-id and other
// keys, merged ranges, lists, patterns, joins on keys, references joined
// whole or in part, hash keys, reference lookups by a constant, descending
// keys and UPDATE targets; outer joins (rules of the inner table, no
// access path); and the costs the merged range and a widened key lookup
// take from the cost model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../compiler/expr_run.h"
#include "psp/system/fault_inject.h"
#include "rule_run.h"
#include "sql/optimizer/cost_model.h"
#include "sql/optimizer/optimizer.h"

namespace {
namespace rule_table_test {

using kivtest::RuleBlockDef;
using kivtest::RulePred;

// The expectations name keys and references by their position in this text. In k, #0 is (a, b, c),
// #1 is (d DESC, e), #2 the hash key on h1 and h2, #3 is (s) and #4 the hash key on g. References
// have their own count, so the only one of m is m@0 while its key on w is m#0. Table u has
// neither, which makes its columns useful where no access path may exist. A new key has to go
// after the existing ones, or the numbers in the cases shift.
constexpr char kDdl[] =
    "CREATE TABLE r (rid ROWID PRIMARY KEY, v INT32);\n"
    "CREATE TABLE k (a INT32, b INT32, c INT32, d INT32, e INT32, h1 INT32, h2 INT32, s CHAR(10), g INT32,\n"
    "    KEY (a, b, c), KEY (d DESC, e), UNIQUE KEY USING HASH (h1, h2), KEY (s), UNIQUE KEY USING HASH (g));\n"
    "CREATE TABLE o (id INT32 PRIMARY KEY, x INT32);\n"
    "CREATE TABLE m (oid INT32 REFERENCES o, w INT32, KEY (w));\n"
    "CREATE TABLE p (id INT32, code INT32, PRIMARY KEY (id, code));\n"
    "CREATE TABLE c (pid INT32, pcode INT32, seq INT32, FOREIGN KEY (pid, pcode) REFERENCES p ORDER BY (seq));\n"
    "CREATE TABLE u (x INT32, y INT32);\n";

class RuleTable : public kivtest::RuleBlockTest {
  protected:
    void SetUp() override {
        RuleBlockTest::SetUp();
        openRules(kDdl, "ruletable");
    }

    // The active rules of def's block, sorted; rc the compilation's code.
    // The block is made twice, with the access table made by hand and by
    // the access table pass: both give the same rules.
    std::vector<std::string> rules(RuleBlockDef def, KIV_RETCODE *rc = nullptr) {
        // def is taken by value because realAccess is changed for each round. Round 0 uses the
        // hand-made access table and round 1 the pass, each in a run of its own.
        std::vector<std::string> out[2];
        KIV_RETCODE code[2] = {sOKAY, sOKAY};
        for (int real = 0; real < 2; ++real) {
            def.realAccess = real == 1;
            code[real] = run([&](PARSE_STATE *psp) {
                SELECT_DATA *sdp = makeBlock(psp, def);
                buildRuleTable(sdp);
                // Building the rules is also expected to set one plan step for each table in FROM.
                EXPECT_EQ(static_cast<int16_t>(sdp->notabs), sdp->nosteps);
                // Descriptions are copied out as strings because the block belongs to the parse
                // state of this run.
                out[real] = activeRules(sdp);
            });
        }
        // Codes are compared as well as texts, so a block that fails has to fail the same way with
        // both access tables.
        EXPECT_EQ(code[0], code[1]) << "the access table pass";
        EXPECT_EQ(out[0], out[1]) << "the access table pass";
        // A caller that passes rc takes over the check of the code; without it, a failure to build
        // is a test failure here.
        if (rc != nullptr)
            *rc = code[0];
        else
            EXPECT_EQ(sOKAY, code[0]);
        return out[0];
    }
};

// One block with the complete set of rules it must give. An extra rule fails the case just as a
// missing one does.
struct RuleCase {
    const char *name;
    RuleBlockDef def;
    std::vector<std::string> expected;
};

// Lets the cases list their rules in a readable order, since activeRules returns them sorted by
// text.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Covers one predicate form at a time, so a failure points at one decision of the rule builder.
// Several cases come in pairs that differ in one respect, such as a hash key bound in part and as
// a whole, or a reference joined in part and as a whole; keep both halves when changing either.
TEST_F(RuleTable, RulesPerPredicateForm) {
    // In the case that joins with a constant, predicate 0 gives k.a a constant and predicate 1
    // ties k.b to m.w. The lookup binds both, but only its second position depends on another
    // table: bind(k.a,k.b) dep(-,m.w) expr(0,1). Expression numbers follow the key's positions, or
    // the lower bound before the upper for a range, so k.a < 5 followed by k.a >= 5 prints
    // expr(1,0). A "DBASCAN r" without a key number is the plain table scan; "DBASCAN r#0" is the
    // scan made from the row-id key's entry.
    const RuleCase cases[] = {
        {"row-id key equality",
         {{"r"}, {"r.rid", "r.v"}, {{OP_EQ, "r.rid"}}},
         {"DBASCAN r sort(r.rid)", "DBASCAN r#0 sort(r.rid)", "DBAFIND r#0 bind(r.rid) expr(0) sort(r.rid)"}},
        {"two equalities bind a two-column prefix of a key",
         {{"k"}, {"k.a", "k.b", "k.c"}, {{OP_EQ, "k.a"}, {OP_EQ, "k.b"}}},
         {"DBASCAN k", "KEYSCAN k#0 sort(k.a,k.b,k.c)", "KEYFIND k#0 bind(k.a,k.b) expr(0,1) sort(k.a,k.b,k.c)"}},
        {"an equality past a free key position stays out of the lookup",
         {{"k"}, {"k.a", "k.b", "k.c"}, {{OP_EQ, "k.a"}, {OP_EQ, "k.c"}}},
         {"DBASCAN k", "KEYSCAN k#0 sort(k.a,k.b,k.c)", "KEYFIND k#0 bind(k.a) expr(0) sort(k.a,k.b,k.c)"}},
        {"an equality on a key's second column alone makes no lookup",
         {{"k"}, {"k.a", "k.b"}, {{OP_EQ, "k.b"}}},
         {"DBASCAN k", "KEYSCAN k#0 sort(k.a,k.b)"}},
        {"greater-than then less-than: one scan, the lower bound first",
         {{"k"}, {"k.a"}, {{OP_GT, "k.a"}, {OP_LT, "k.a"}}},
         {"DBASCAN k", "KEYSCAN k#0 bind(k.a) expr(0,1) sort(k.a)"}},
        {"less-than then greater-equal: still the lower bound first",
         {{"k"}, {"k.a"}, {{OP_LT, "k.a"}, {OP_GE, "k.a"}}},
         {"DBASCAN k", "KEYSCAN k#0 bind(k.a) expr(1,0) sort(k.a)"}},
        {"two lower bounds make two scans",
         {{"k"}, {"k.a"}, {{OP_GT, "k.a"}, {OP_GE, "k.a"}}},
         {"DBASCAN k", "KEYSCAN k#0 bind(k.a) expr(0) sort(k.a)", "KEYSCAN k#0 bind(k.a) expr(1) sort(k.a)"}},
        {"BETWEEN on a row-id key",
         {{"r"}, {"r.rid"}, {{OP_BETWEEN, "r.rid"}}},
         {"DBASCAN r sort(r.rid)", "DBASCAN r#0 bind(r.rid) expr(0) sort(r.rid)"}},
        {"IN on a key", {{"k"}, {"k.a"}, {{OP_IN, "k.a"}}}, {"DBASCAN k", "KEYLIST k#0 bind(k.a) expr(0) sort(k.a)"}},
        {"IN on the row-id key",
         {{"r"}, {"r.rid"}, {{OP_IN, "r.rid"}}},
         {"DBASCAN r sort(r.rid)", "DBALIST r#0 bind(r.rid) expr(0) sort(r.rid)"}},
        {"IN on a one-column hash key",
         {{"k"}, {"k.g"}, {{OP_IN, "k.g"}}},
         {"DBASCAN k", "KEYLIST k#4 bind(k.g) expr(0)"}},
        {"a range on a hash key makes no rule", {{"k"}, {"k.g"}, {{OP_GT, "k.g"}}}, {"DBASCAN k"}},
        {"IN on the first of two hash columns: the list leaves a position unbound",
         {{"k"}, {"k.h1", "k.h2"}, {{OP_IN, "k.h1"}}},
         {"DBASCAN k"}},
        {"LIKE on a key's first column",
         {{"k"}, {"k.s"}, {{OP_LIKE, "k.s", nullptr, 0.1, 0.1, "ab%"}}},
         {"DBASCAN k", "KEYLIKE k#3 bind(k.s) expr(0) sort(k.s)"}},
        {"a null test makes no scan", {{"k"}, {"k.a"}, {{OP_IS, "k.a"}}}, {"DBASCAN k", "KEYSCAN k#0 sort(k.a)"}},
        {"hash key partly bound", {{"k"}, {"k.h1", "k.h2"}, {{OP_EQ, "k.h1"}}}, {"DBASCAN k"}},
        {"hash key wholly bound",
         {{"k"}, {"k.h1", "k.h2"}, {{OP_EQ, "k.h1"}, {OP_EQ, "k.h2"}}},
         {"DBASCAN k", "KEYFIND k#2 bind(k.h1,k.h2) expr(0,1)"}},
        {"a descending key delivers its column descending",
         {{"k"}, {"k.d", "k.e"}, {}},
         {"DBASCAN k", "KEYSCAN k#1 sort(~k.d,k.e)"}},
        {"join on keys: a dependent lookup each way",
         {{"k", "m"}, {"k.a", "m.w"}, {{OP_EQ, "k.a", "m.w"}}},
         {"DBASCAN k", "DBASCAN m", "KEYSCAN k#0 sort(k.a)", "KEYSCAN m#0 sort(m.w)",
          "KEYFIND k#0 <m bind(k.a) dep(m.w) expr(0) sort(k.a)",
          "KEYFIND m#0 <k bind(m.w) dep(k.a) expr(0) sort(m.w)"}},
        {"join with a constant: the dependent lookup binds both",
         {{"k", "m"}, {"k.a", "k.b", "m.w"}, {{OP_EQ, "k.a"}, {OP_EQ, "k.b", "m.w"}}},
         {"DBASCAN k", "DBASCAN m", "KEYSCAN k#0 sort(k.a,k.b)", "KEYSCAN m#0 sort(m.w)",
          "KEYFIND k#0 bind(k.a) expr(0) sort(k.a,k.b)",
          "KEYFIND k#0 <m bind(k.a,k.b) dep(-,m.w) expr(0,1) sort(k.a,k.b)",
          "KEYFIND m#0 <k bind(m.w) dep(k.b) expr(1) sort(m.w)"}},
        {"reference column equal to the owner's key: owner and member rules (the owner keeps the outer order)",
         {{"o", "m"}, {"o.id", "m.oid"}, {{OP_EQ, "m.oid", "o.id"}}},
         {"DBASCAN m", "DBASCAN o", "KEYSCAN o#0 sort(o.id)", "KEYFIND o#0 <m bind(o.id) dep(m.oid) expr(0) sort(o.id)",
          "FINDOWN o@0 <m bind(o.id) dep(m.oid) expr(0) keep", "NEXTMEM m@0 <o bind(m.oid) dep(o.id) expr(0)"}},
        {"reference joined whole: the member rule delivers the reference's order",
         {{"p", "c"},
          {"p.id", "p.code", "c.pid", "c.pcode", "c.seq"},
          {{OP_EQ, "c.pid", "p.id"}, {OP_EQ, "c.pcode", "p.code"}}},
         {"DBASCAN c", "DBASCAN p", "KEYSCAN p#0 sort(p.id,p.code)",
          "KEYFIND p#0 <c bind(p.id,p.code) dep(c.pid,c.pcode) expr(0,1) sort(p.id,p.code)",
          "FINDOWN p@0 <c bind(p.id,p.code) dep(c.pid,c.pcode) expr(0,1) keep",
          "NEXTMEM c@0 <p bind(c.pid,c.pcode) dep(p.id,p.code) expr(0,1) sort(c.seq)"}},
        {"reference joined in part: the owner by its key, no member rule",
         {{"p", "c"}, {"p.id", "p.code", "c.pid", "c.pcode"}, {{OP_EQ, "c.pid", "p.id"}}},
         {"DBASCAN c", "DBASCAN p", "KEYSCAN p#0 sort(p.id,p.code)",
          "KEYFIND p#0 <c bind(p.id) dep(c.pid) expr(0) sort(p.id,p.code)"}},
        {"reference lookup by a constant when the owner is not in the query",
         {{"m"}, {"m.oid"}, {{OP_EQ, "m.oid"}}},
         {"DBASCAN m", "KEYTHRU m@0 bind(m.oid) expr(0)"}},
        {"no reference lookup by a constant when the owner is in the query",
         {{"m", "o"}, {"m.oid", "o.x"}, {{OP_EQ, "m.oid"}}},
         {"DBASCAN m", "DBASCAN o"}},
    };
    // The trace puts the case's name into each failure message, including those raised inside
    // rules for either of the two access tables.
    for (const RuleCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(sorted(tc.expected), rules(tc.def));
    }
}

// An UPDATE never plans on a key or reference whose column it changes,
// whatever the predicate; the keys it leaves alone still serve.
TEST_F(RuleTable, UpdateOfAKeyColumnPlansNotOnThatKey) {
    // Predicates are numbered 0 to 4 as listed: three forms and an upper bound on k.a, then an
    // equality on k.d. With k.b changed, key #0 (a, b, c) drops out although no predicate mentions
    // k.b, so only predicate 4 on key #1 still gives a lookup.
    RuleBlockDef def{
        {"k"}, {"k.a", "k.b", "k.d"}, {{OP_EQ, "k.a"}, {OP_GT, "k.a"}, {OP_IN, "k.a"}, {OP_LT, "k.a"}, {OP_EQ, "k.d"}}};
    // The statement type must be set along with the column list, as the list alone marks nothing
    // in the hand-made access table.
    def.stype = sqlUPDATE;
    def.updated = {"k.b"};
    EXPECT_EQ(sorted({"DBASCAN k", "KEYFIND k#1 bind(k.d) expr(4) sort(~k.d)", "KEYSCAN k#1 sort(~k.d)"}), rules(def));

    // The same predicates now meet the opposite situation: key #1 holds the changed k.d and drops
    // out, while key #0 serves the others. Predicates 1 and 3 merge into one scan, expr(1,3),
    // although the IN stands between them; the equality and the IN keep rules of their own.
    def.updated = {"k.d"};
    EXPECT_EQ(sorted({"DBASCAN k", "KEYFIND k#0 bind(k.a) expr(0) sort(k.a,k.b)",
                      "KEYSCAN k#0 bind(k.a) expr(1,3) sort(k.a,k.b)", "KEYLIST k#0 bind(k.a) expr(2) sort(k.a,k.b)"}),
              rules(def));

    // As a SELECT this block also gets "KEYTHRU m@0", shown in the cases above. Changing the
    // reference column leaves only the table scan.
    RuleBlockDef ref{{"m"}, {"m.oid"}, {{OP_EQ, "m.oid"}}};
    ref.stype = sqlUPDATE;
    ref.updated = {"m.oid"};
    EXPECT_EQ(std::vector<std::string>{"DBASCAN m"}, rules(ref));

    // The target is the block's first table.
    RuleBlockDef join{{"m", "o"}, {"m.oid", "o.id"}, {{OP_EQ, "m.oid", "o.id"}}};
    join.stype = sqlUPDATE;
    join.updated = {"m.oid"};
    EXPECT_EQ(sorted({"DBASCAN m", "DBASCAN o", "KEYSCAN o#0 sort(o.id)",
                      "KEYFIND o#0 <m bind(o.id) dep(m.oid) expr(0) sort(o.id)"}),
              rules(join))
        << "the reference the statement changes is not walked";
}

// The inner table of an outer join is reached from the preserved table by
// its outer-join rules only; nothing reaches the preserved table from it.
TEST_F(RuleTable, OuterJoinKeepsOnlyTheInnerTablesOuterJoinRules) {
    // The left column of OP_STAREQ belongs to the preserved table and the right one to the inner
    // table. For u.x and k.a the expected rules have no plain scan of k and no independent scan of
    // its key, because k may be entered only with a row of u at hand. A preserved table keeps its
    // own scans, as "KEYSCAN o#0" shows in the third case.
    const RuleCase cases[] = {
        {"outer join on a key",
         {{"u", "k"}, {"u.x", "k.a"}, {{OP_STAREQ, "u.x", "k.a"}}},
         {"DBASCAN u", "KEYFIND k#0 <u bind(k.a) dep(u.x) expr(0) sort(k.a) oj"}},
        {"a constant on the inner table joins the outer-join lookup",
         {{"u", "k"}, {"u.x", "k.a", "k.b"}, {{OP_STAREQ, "u.x", "k.a"}, {OP_EQ, "k.b"}}},
         {"DBASCAN u", "KEYFIND k#0 <u bind(k.a,k.b) dep(u.x) expr(0,1) sort(k.a,k.b) oj"}},
        {"outer join through a reference to the members",
         {{"o", "m"}, {"o.id", "m.oid"}, {{OP_STAREQ, "o.id", "m.oid"}}},
         {"DBASCAN o", "KEYSCAN o#0 sort(o.id)", "NEXTMEM m@0 <o bind(m.oid) dep(o.id) expr(0) oj"}},
        {"outer join through a reference to the owner",
         {{"m", "o"}, {"m.oid", "o.id"}, {{OP_STAREQ, "m.oid", "o.id"}}},
         {"DBASCAN m", "FINDOWN o@0 <m bind(o.id) dep(m.oid) expr(0) keep oj",
          "KEYFIND o#0 <m bind(o.id) dep(m.oid) expr(0) sort(o.id) oj"}},
    };
    // The inner table must lose its other rules with both access tables, since rules builds each
    // block twice.
    for (const RuleCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(sorted(tc.expected), rules(tc.def));
    }
}

// An inner table without a usable lookup has no rule left, so the block is refused instead of
// being planned with a plain scan. The cases differ in why no lookup can be made: no key at all, a
// key entered at the wrong column, a hash key not wholly bound, and a predicate that is barred
// from access.
TEST_F(RuleTable, OuterJoinWithoutAccessPathFails) {
    const RuleBlockDef cases[] = {
        // The inner column belongs to no key or reference.
        {{"k", "u"}, {"k.a", "u.y"}, {{OP_STAREQ, "k.a", "u.y"}}},
        // A key's second column: no lookup can start there.
        {{"u", "k"}, {"u.x", "k.a", "k.b"}, {{OP_STAREQ, "u.x", "k.b"}}},
        // Half of a hash key.
        {{"u", "k"}, {"u.x", "k.h1", "k.h2"}, {{OP_STAREQ, "u.x", "k.h1"}}},
        // Not usable for access (under an OR).
        {{"u", "k"}, {"u.x", "k.a"}, {{OP_STAREQ, "u.x", "k.a", 0.1, 0.1, nullptr, OPT_UNUSABLE}}},
    };
    for (const RuleBlockDef &def : cases) {
        KIV_RETCODE rc = sOKAY;
        (void)rules(def, &rc);
        // The message shows the last referenced column of the block, which is only a label: the
        // hash key case prints k.h2 although its join is on k.h1.
        EXPECT_EQ(eSQL_BADOUTERJOIN, rc) << def.columns.back();
    }
}

// A merged range costs by |s1 + s2 - 1| and leaves that selectivity on its
// lower bound and 1 on its upper bound; a key lookup that gains a column
// is costed without the small-table shortcut.
TEST_F(RuleTable, CostsOfMergedRangesAndWidenedLookups) {
    // The upper bound comes first here: expression 0 has selectivity 0.5 and expression 1 has 0.6.
    // Merged they give |0.5 + 0.6 - 1| = 0.1, which on 1,000 rows leaves 100. The column k.e is
    // outside key (a, b, c), so the key's entry does not bind the table.
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  RuleBlockDef def{{"k"}, {"k.a", "k.e"}, {{OP_LT, "k.a", nullptr, 0.5}, {OP_GT, "k.a", nullptr, 0.6}}};
                  def.rows = {1000};
                  SELECT_DATA *sdp = makeBlock(psp, def);
                  buildRuleTable(sdp);
                  const OPT_RULE_DATA *rp = ruleNamed(sdp, "KEYSCAN k#0 bind(k.a)");
                  // ASSERT leaves only this callback, which is enough to keep the lines below from
                  // reading through a null rule.
                  ASSERT_NE(nullptr, rp);
                  double rmult = 0;
                  double rcost = 0;
                  // The expected cost comes from the cost model itself, so the test checks which
                  // inputs the rule builder passes on and not the formula.
                  ruleCostMergedRange(1000, 0.1, 'k', false, &rmult, &rcost);
                  // A tolerance is needed because 0.5 + 0.6 - 1 is not exactly 0.1 in binary
                  // floating point.
                  EXPECT_NEAR(100.0, rp->rmult, 1e-9);
                  EXPECT_DOUBLE_EQ(rcost, rp->rcost);
                  const OPTZR_DATA *o = optimizerOf(sdp);
                  // The merged selectivity must be counted once. With 0.1 on the lower bound and 1
                  // on the upper, multiplying the two expressions gives 0.1 again.
                  EXPECT_DOUBLE_EQ(1.0, o->expr[0].emult[0]) << "the upper bound";
                  EXPECT_NEAR(0.1, o->expr[1].emult[0], 1e-12) << "the lower bound";
                  const OPT_RULE_DATA *table = ruleNamed(sdp, "DBASCAN k");
                  ASSERT_NE(nullptr, table);
                  EXPECT_DOUBLE_EQ(100.0, table->rcost) << "1,000 rows: R / 10";
              }));
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  // No row count is given, so the table has 1 row, and two equalities at the
                  // default 0.1 combine to 0.1 * 0.1 = 0.01. Both columns lie in key (a, b, c), so
                  // here the entry does bind the table.
                  SELECT_DATA *sdp = makeBlock(psp, {{"k"}, {"k.a", "k.b"}, {{OP_EQ, "k.a"}, {OP_EQ, "k.b"}}});
                  buildRuleTable(sdp);
                  const OPT_RULE_DATA *rp = ruleNamed(sdp, "KEYFIND k#0");
                  ASSERT_NE(nullptr, rp);
                  double rmult = 0;
                  double rcost = 0;
                  ruleCostKeyFind(1, 0.01, 'k', true, true, &rmult, &rcost);
                  EXPECT_DOUBLE_EQ(rcost, rp->rcost);
                  // This tells the widened lookup apart from one that took the shortcut, where the
                  // cost would be exactly 1.
                  EXPECT_GT(rp->rcost, 1.0) << "not the small table's 1";
              }));
}

// With optUsePKey a block that reads every column of its one table stops
// after the scan that delivers the row-id order, else after the first
// full key scan.
TEST_F(RuleTable, PrimaryKeyShortcut) {
    // The option is read from the connection, so it is set before any block is built in this test.
    hdbc_->optUsePKey = true;
    // This does not go through rules because the result columns have to be filled in between
    // making the block and building its rules.
    auto build = [&](RuleBlockDef def) {
        std::vector<std::string> out;
        EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = makeBlock(psp, def);
                      sdp->norcols = sdp->notcols;
                      sdp->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, sdp->norcols);
                      // Result column i reads referenced column i, so the select list covers
                      // exactly the columns that the definition names.
                      for (uint16_t i = 0; i < sdp->norcols; ++i) sdp->rcols[i].tcolno = static_cast<int16_t>(i);
                      buildRuleTable(sdp);
                      out = activeRules(sdp);
                  }));
        return out;
    };
    // The table scan already delivers r.rid in order, so nothing follows it; the usual rules would
    // add "DBASCAN r#0" made from the key.
    EXPECT_EQ(std::vector<std::string>{"DBASCAN r sort(r.rid)"}, build({{"r"}, {"r.rid", "r.v"}, {}}));
    // o.id is an INT32 key, so the table scan has no order to offer and the builder goes on to the
    // key scan before it stops.
    EXPECT_EQ(sorted({"DBASCAN o", "KEYSCAN o#0 sort(o.id)"}), build({{"o"}, {"o.id", "o.x"}, {}}));
    // Not every column: the usual rules.
    EXPECT_EQ(sorted({"DBASCAN k", "KEYSCAN k#0 sort(k.a)", "KEYSCAN k#1 sort(~k.d)"}),
              build({{"k"}, {"k.a", "k.d"}, {}}));
}

// Blocks whose WHERE trees go through the expression table pass, then the
// rules: the predicates as the compiler builds them.
TEST_F(RuleTable, RulesFromWhereTrees) {
    using Tree = EXPR_PTR (*)(PARSE_STATE *, SELECT_DATA *);
    // rc is the code expected from the whole run. When it is an error the expected rules stay
    // empty and are not compared.
    struct TreeCase {
        const char *name;
        std::vector<const char *> tables;
        std::vector<const char *> columns;
        // A plain function pointer, so the tree builders in the cases cannot capture anything;
        // they get the parse state and the block as arguments.
        Tree where;
        KIV_RETCODE rc;
        std::vector<std::string> expected;
    };
    // Looks the column up by name, so a tree does not depend on the order of the case's column
    // list.
    auto col = [](PARSE_STATE *psp, SELECT_DATA *sdp, const char *name) {
        return kivtest::colExpr(psp, crno(sdp, name));
    };
    // The static copy gives the builders access to the helper: a lambda without captures may use a
    // static local but not the automatic col.
    static decltype(col) colOf = col;
    const TreeCase cases[] = {
        {"row-id equality and a filter",
         {"r"},
         {"r.rid", "r.v"},
         [](PARSE_STATE *psp, SELECT_DATA *sdp) {
             // The two operands of the AND become separate expressions. The equality is expression
             // 0 and makes the lookup; the filter on r.v gets no rule because v belongs to no key.
             return kivtest::node(psp, OP_AND,
                                  kivtest::node(psp, OP_EQ, colOf(psp, sdp, "r.rid"), kivtest::i16Expr(psp, 5)),
                                  kivtest::node(psp, OP_GT, colOf(psp, sdp, "r.v"), kivtest::i16Expr(psp, 3)));
         },
         sOKAY,
         {"DBASCAN r sort(r.rid)", "DBASCAN r#0 sort(r.rid)", "DBAFIND r#0 bind(r.rid) expr(0) sort(r.rid)"}},
        {"k.a > 3 AND k.a < 7: one merged scan",
         {"k"},
         {"k.a"},
         [](PARSE_STATE *psp, SELECT_DATA *sdp) {
             // The bounds are already in lower, upper order, so the merged scan reads expr(0,1).
             return kivtest::node(psp, OP_AND,
                                  kivtest::node(psp, OP_GT, colOf(psp, sdp, "k.a"), kivtest::i16Expr(psp, 3)),
                                  kivtest::node(psp, OP_LT, colOf(psp, sdp, "k.a"), kivtest::i16Expr(psp, 7)));
         },
         sOKAY,
         {"DBASCAN k", "KEYSCAN k#0 bind(k.a) expr(0,1) sort(k.a)"}},
        {"a reference column equal to the owner's key",
         {"m", "o"},
         {"m.oid", "o.id"},
         [](PARSE_STATE *psp, SELECT_DATA *sdp) {
             return kivtest::node(psp, OP_EQ, colOf(psp, sdp, "m.oid"), colOf(psp, sdp, "o.id"));
         },
         sOKAY,
         {"DBASCAN m", "DBASCAN o", "KEYSCAN o#0 sort(o.id)", "KEYFIND o#0 <m bind(o.id) dep(m.oid) expr(0) sort(o.id)",
          "FINDOWN o@0 <m bind(o.id) dep(m.oid) expr(0) keep", "NEXTMEM m@0 <o bind(m.oid) dep(o.id) expr(0)"}},
        {"outer join on a key",
         {"u", "k"},
         {"u.x", "k.a"},
         [](PARSE_STATE *psp, SELECT_DATA *sdp) {
             return kivtest::node(psp, OP_STAREQ, colOf(psp, sdp, "u.x"), colOf(psp, sdp, "k.a"));
         },
         sOKAY,
         {"DBASCAN u", "KEYFIND k#0 <u bind(k.a) dep(u.x) expr(0) sort(k.a) oj"}},
        {"outer join on a key's second column",
         {"u", "k"},
         {"u.x", "k.a", "k.b"},
         [](PARSE_STATE *psp, SELECT_DATA *sdp) {
             // k.b is the second column of key (a, b, c) and nothing binds k.a, so no lookup into
             // the inner table can start.
             return kivtest::node(psp, OP_STAREQ, colOf(psp, sdp, "u.x"), colOf(psp, sdp, "k.b"));
         },
         eSQL_BADOUTERJOIN,
         {}},
        {"outer join on a column of no key",
         {"k", "u"},
         {"k.a", "u.y"},
         [](PARSE_STATE *psp, SELECT_DATA *sdp) {
             return kivtest::node(psp, OP_STAREQ, colOf(psp, sdp, "k.a"), colOf(psp, sdp, "u.y"));
         },
         eSQL_BADOUTERJOIN,
         {}},
    };
    for (const TreeCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<std::string> got;
        const KIV_RETCODE rc = run([&](PARSE_STATE *psp) {
            // No predicates are given, so makeBlock leaves the expression table to the pass under
            // test. The access table is also made by its pass, because realAccess is set.
            RuleBlockDef def{tc.tables, tc.columns};
            def.realAccess = true;
            SELECT_DATA *sdp = makeBlock(psp, def);
            auto *top = kiv::tagNew<SEL_STACK>(psp->parsetag);
            top->sdp = sdp;
            // The block is put on the select stack and into its FROM/WHERE state before the tree
            // is built and the passes run.
            psp->selstack = top;
            sdp->state = ZSQL_BLK_FROM_WHERE;
            sdp->whereexpr = tc.where(psp, sdp);
            // The order matters: makeBlock has made the access table, this pass turns the tree
            // into expressions, the join predicates are checked, and only then can rules be
            // derived from both tables.
            buildExprTable(sdp, &sdp->whereexpr, OPT_SELECTIVITY);
            checkJoinPredicates(sdp);
            buildRuleTable(sdp);
            got = activeRules(sdp);
        });
        EXPECT_EQ(tc.rc, rc);
        // After an error got may not have been filled, so only the code is compared.
        if (rc == sOKAY) {
            EXPECT_EQ(sorted(tc.expected), got);
        }
    }
}

// The rule array grows as rules are made; rules made before keep their
// fields and every new rule starts with its indices and lists at -1.
TEST_F(RuleTable, RuleArrayGrows) {
    // makeBlock makes no rules, so the indices handed out start at 0 and run without gaps to 199.
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = makeBlock(psp, {{"k"}, {"k.a"}});
                  OPTZR_DATA *o = optimizerOf(sdp);
                  for (int16_t i = 0; i < 200; ++i) {
                      const int16_t r = initAndGetNextRule(o);
                      ASSERT_EQ(i, r);
                      // The reference is taken anew for each rule because the next call may move
                      // the array.
                      const OPT_RULE_DATA &rp = o->rule[r];
                      EXPECT_EQ(xpNORULE, rp.rtype);
                      EXPECT_EQ(-1, rp.next);
                      EXPECT_EQ(-1, rp.rdep);
                      EXPECT_EQ(-1, rp.rbinds);
                      EXPECT_EQ(-1, rp.accno);
                      // Looking at the last position, not just the first, shows that the whole
                      // list is set to -1. That matters because 0 is a valid column index and
                      // would read as a bound column.
                      EXPECT_EQ(-1, rp.bindcols[OPT_MAX_COLS - 1]);
                      EXPECT_EQ(-1, rp.exprno[0]);
                      EXPECT_EQ(-1, rp.depcols[3]);
                      // Stamps each rule with its own index so that the loop at the end can tell
                      // whether growing the array kept the earlier contents.
                      o->rule[r].rcost = i;
                  }
                  ASSERT_EQ(200, o->rulesz);
                  EXPECT_LE(o->rulesz, o->rulemax);
                  for (int16_t i = 0; i < 200; ++i) EXPECT_EQ(i, o->rule[i].rcost);
              }));
}

// A failing allocation anywhere in building the rules and the ordering
// (the rule array, reference joins, the outer-join and merged-range
// passes, the ordering) ends the prepare frame with eNOMEMORY; once
// nothing fails the rules are whole.
TEST_F(RuleTable, AllocationFailures) {
    // The block is chosen to pass through many parts of the builder at once: a reference of two
    // columns joined whole, an outer join, a range to merge and a constant on the inner table.
    // Predicates 2 and 5 end up together in the lookup on k, which binds k.a from u.x and k.b from
    // the constant.
    RuleBlockDef def{{"p", "c", "u", "k"},
                     {"p.id", "p.code", "c.pid", "c.pcode", "c.seq", "u.x", "k.a", "k.b"},
                     {{OP_EQ, "c.pid", "p.id"},
                      {OP_EQ, "c.pcode", "p.code"},
                      {OP_STAREQ, "u.x", "k.a"},
                      {OP_GT, "k.a"},
                      {OP_LT, "k.a"},
                      {OP_EQ, "k.b"}}};
    std::vector<std::string> last;
    uint16_t ordcols = 0;
    // Round n makes the nth allocation fail. The loop has no end condition of its own: it stops
    // when a round succeeds without reaching its failing allocation, meaning that n has passed the
    // last one.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        bool hit = false;
        const KIV_RETCODE rc = run([&](PARSE_STATE *psp) {
            SELECT_DATA *sdp = makeBlock(psp, def);
            sdp->norcols = 3;
            sdp->rcols = kiv::tagNewArray<EXPR_DATA>(psp->parsetag, 3);
            sdp->rcols[0].tcolno = crno(sdp, "p.id");
            sdp->rcols[1].tcolno = crno(sdp, "p.code");
            sdp->rcols[2].tcolno = crno(sdp, "c.seq");
            sdp->nosortcols = 3;
            sdp->sortcols = kiv::tagNewArray<int16_t>(psp->parsetag, 3);
            // Sort columns are numbered from 1 by their place in the select list, so 1, 2, 3 stand
            // for p.id, p.code and c.seq.
            for (int16_t i = 0; i < 3; ++i) sdp->sortcols[i] = static_cast<int16_t>(i + 1);
            // Armed only after the block is made, so the count covers the rule table and the
            // ordering and not the test's own allocations.
            kiv::fault::failAllocAt(n);
            buildRuleTable(sdp);
            buildOrdering(sdp);
            // The state is read before the reset, which would clear it, and the reset comes before
            // the rules are described so that reading them back is not disturbed.
            hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            last = activeRules(sdp);
            ordcols = optimizerOf(sdp)->noordcols;
        });
        // A failure that ends the run early skips the lines at the end of the callback, so the
        // state is read again here. The reset is repeated for the same reason: otherwise the fault
        // could still be armed when the next round makes its block.
        hit = hit || kiv::fault::allocFailed();
        kiv::fault::reset();
        // Both conditions are needed. A round that returns sOKAY although an allocation failed
        // goes on to the check below and fails the test, because the error was swallowed.
        if (rc == sOKAY && !hit) break;
        EXPECT_EQ(eNOMEMORY, rc);
        // Stops the loop at an unexpected code, and after 1,000 rounds in case the builder never
        // gets through.
        if (rc != eNOMEMORY || n > 1000) FAIL() << "no end to the failures";
    }
    // Both results come from the last round, the one in which nothing failed.
    EXPECT_EQ(3, ordcols) << "ORDER BY p.id, p.code, c.seq: the owner's key scan, then its members";
    // Unlike in the cases above, the lookups on p and k show no sort list here, because the rules
    // are read after buildOrdering has run. The orders that remain are those of the scan of p's
    // key and of the members of c, which together give the three requested columns.
    EXPECT_EQ(sorted({"DBASCAN c", "DBASCAN p", "DBASCAN u", "KEYSCAN p#0 sort(p.id,p.code)",
                      "KEYFIND p#0 <c bind(p.id,p.code) dep(c.pid,c.pcode) expr(0,1)",
                      "FINDOWN p@0 <c bind(p.id,p.code) dep(c.pid,c.pcode) expr(0,1) keep",
                      "NEXTMEM c@0 <p bind(c.pid,c.pcode) dep(p.id,p.code) expr(0,1) sort(c.seq)",
                      "KEYFIND k#0 <u bind(k.a,k.b) dep(u.x) expr(2,5) oj"}),
              last);
}

} // namespace rule_table_test
} // namespace
