// cost_model_test.cpp - the cost model: key depth and page reads, the
// estimate without statistics (distinct-value caps, interpolation over a
// type's range, LIKE prefixes under the connection's wildcards, lists),
// exprCost's choice between statistics and interpolation and the mark it
// leaves on the statement, parameter values and value-to-number reading,
// and the rule costs, one case per formula with its value worked out by
// hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "cost_run.h"
#include "kivvalue.h"
#include "sql/catalog/open_db.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/optimizer/cost_model.h"
#include "sql/sql_params.h"
#include "sql/zsql_stats.h"

namespace {

using kivtest::HistoEntry;
using kivtest::intValue;
using kivtest::textValue;

// The columns differ in type or length because both set the cap on distinct values and the range
// used for interpolation. The cases look columns up by these names, so renaming one means changing
// its cases. No rows are inserted: the tests state the row count when they call entry().
constexpr char kCostDdl[] =
    "CREATE TABLE t (r ROWID PRIMARY KEY, a INT32, i8 INT8, u8 UINT8, b BOOLEAN, dt DATE, tm TIME, "
    "c CHAR(10), c1 CHAR(1), c2 CHAR(2), c3 CHAR(3), vb VARBINARY(2), g UUID, x DOUBLE, l CLOB);\n";

// The expected depths fit 1 + ln((rows + 1) / 2) / ln 16: 31 rows give 1 + ln 16 / ln 16 = 2, and
// 511 rows give 1 + ln 256 / ln 16 = 3. An empty table therefore comes out below 1.
TEST(CostDepth, KeyDepthAndPageReads) {
    EXPECT_DOUBLE_EQ(1.0, calculateDepth(1));
    EXPECT_DOUBLE_EQ(2.0, calculateDepth(31));
    EXPECT_DOUBLE_EQ(3.0, calculateDepth(511));
    EXPECT_DOUBLE_EQ(0.75, calculateDepth(0)); // ln(1/2) / ln 16 = -1/4

    const TABLE_ACCESS ta{};
    // The cases below use (m - b) x (1 - n / rows) + b, with b = n / 32 + 1 and m the smaller of n
    // and the table's pages. When every row is read the factor is 0 and b alone remains: 320 / 32
    // + 1 = 11.
    EXPECT_DOUBLE_EQ(11.0, pageReadEstimate(&ta, 320, 320)) << "every row: rows / 32 + 1";
    EXPECT_DOUBLE_EQ(0.0, pageReadEstimate(&ta, 0, 0));
    // An empty table costs no page reads even when 25 rows are asked for; the formula would divide
    // by its zero rows.
    EXPECT_DOUBLE_EQ(0.0, pageReadEstimate(&ta, 0, 25));
    // 10 of 3,200 rows: b = 1.3125, m = 10: 8.6875 x (1 - 1/320) + 1.3125.
    EXPECT_DOUBLE_EQ(9.9728515625, pageReadEstimate(&ta, 3200, 10));
    // 320 of 3,200 rows: b = 11, m = P = 101: 90 x 0.9 + 11.
    EXPECT_DOUBLE_EQ(92.0, pageReadEstimate(&ta, 3200, 320));
}

class CostModel : public kivtest::CostTest {
  protected:
    // googletest makes a new fixture for each test, so every test starts on a newly opened
    // database and an option set by one does not reach the next.
    void SetUp() override {
        CostTest::SetUp();
        open(kCostDdl, "costmodel");
    }

    // Runs one estimate inside a framed call, which supplies the parse state that intrpBasedCost
    // takes. A null lo or hi means that the comparison has no such value; for lists, lo is the
    // count and hi points to the first value.
    double intrp(OP_CODE op, const char *column, uint64_t rows, const KIV_VALUE *lo, const KIV_VALUE *hi = nullptr,
                 char esc = 0) {
        const TABLE_ACCESS ta = entry("t", rows);
        const uint16_t c = col("t", column);
        // No share of rows is negative, so a body that never ran cannot pass for an estimate of 0.
        double sel = -1.0;
        // ASSERT_EQ would not compile here, as googletest's fatal assertions need a function
        // returning void. A failed call is therefore recorded and the function goes on.
        EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) { sel = intrpBasedCost(op, esc, &ta, c, lo, hi, psp); }));
        kivtest::expectUnit(sel);
        return sel;
    }
};

struct IntrpCase {
    const char *name;
    OP_CODE op;
    const char *column;
    uint64_t rows;
    // The flags decide whether lo and hi are passed at all. An unused value is still present in
    // the case, but the call gets a null pointer instead.
    bool hasLo;
    KIV_VALUE lo;
    bool hasHi;
    KIV_VALUE hi;
    double expected;
};

// Gives bounds in the column's own type, next to the wider values from intValue, so that the cases
// cover both.
KIV_VALUE int8Value(int8_t v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetInt8(&out, v);
    return out;
}

KIV_VALUE ridValue(KIV_ROWID_T v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetRowId(&out, v);
    return out;
}

TEST_F(CostModel, InterpolationWithoutStatistics) {
    const KIV_VALUE none{};
    KIV_VALUE param;
    kiv_valueInit(&param);
    // No marker is registered in this test, so this reference has no value behind it. The range
    // that uses it as a bound falls back to 0.5 although its other bound is a constant.
    kiv_valueSetParamRef(&param, 0);
    // Results stay within 0 and 1. BETWEEN -28 AND 72 on int8 is 100 / 255, the reversed bounds
    // would give -100 / 255 and become 0, and 100000 on uint8 lies past the type's end and becomes
    // 1. For LIKE the larger of 1 / D and 1 / 26^n wins: "ab%" on 1,000,000 rows gives 1 / 676,
    // but "abc%" on 100 rows gives 1 / 100, since 1 / 17576 is smaller.
    const std::vector<IntrpCase> cases = {
        // Equality: 1 / D, D the rows capped by the type.
        {"int32 of 200 rows", OP_EQ, "a", 200, true, intValue(5), false, none, 1.0 / 200},
        {"int32 of one row", OP_EQ, "a", 1, true, intValue(5), false, none, 1.0},
        {"int32 of no rows", OP_EQ, "a", 0, true, intValue(5), false, none, 1.0},
        {"int8 capped", OP_EQ, "i8", 1000000, true, intValue(5), false, none, 1.0 / 127},
        {"uint8 capped", OP_EQ, "u8", 1000000, true, intValue(5), false, none, 1.0 / 255},
        {"date capped", OP_EQ, "dt", 1000000, true, intValue(5), false, none, 1.0 / 36500},
        {"time capped", OP_IS, "tm", 1000000, false, none, false, none, 1.0 / 86400},
        // Short texts and binaries by their length: letters, then a few
        // hundred or thousand strings; 256 to the power of the bytes.
        {"char(1) capped", OP_STAREQ, "c1", 1000000, true, textValue("a"), false, none, 1.0 / 52},
        {"char(2) capped", OP_EQ, "c2", 1000000, true, textValue("ab"), false, none, 1.0 / 250},
        {"char(3) capped", OP_EQ, "c3", 1000000, true, textValue("abc"), false, none, 1.0 / 1000},
        {"varbinary(2) capped", OP_EQ, "vb", 1000000, false, none, false, none, 1.0 / 65536},
        {"char(10) by rows", OP_EQ, "c", 1000000, true, textValue("ab"), false, none, 1.0 / 1000000},
        {"row id by rows", OP_EQ, "r", 400, true, ridValue(7), false, none, 1.0 / 400},
        {"bool of one row", OP_EQ, "b", 1, false, none, false, none, 0.5},
        {"bool of 1,000,000 rows", OP_EQ, "b", 1000000, false, none, false, none, 0.5},
        {"not null", OP_NOTIS, "a", 200, false, none, false, none, 1.0 - 1.0 / 200},
        // Ranges need both values; a single comparison is 0.5.
        {"col < 5", OP_LT, "a", 1000000, true, intValue(5), false, none, 0.5},
        {"ne with one value", OP_NE, "a", 200, true, intValue(5), false, none, 0.5},
        {"ne with two values", OP_NE, "a", 200, true, intValue(5), true, intValue(6), 1.0 - 1.0 / 200},
        {"parameter bound", OP_LT, "i8", 1000, true, param, true, intValue(9), 0.5},
        // int8: -128 .. 127, width 255.
        {"lt on int8", OP_LT, "i8", 1000, true, int8Value(0), true, int8Value(0), 128.0 / 255},
        {"ge on int8", OP_GE, "i8", 1000, true, int8Value(0), true, int8Value(0), 127.0 / 255},
        {"between on int8", OP_BETWEEN, "i8", 1000, true, int8Value(-28), true, int8Value(72), 100.0 / 255},
        {"not between on int8", OP_NOTBETWEEN, "i8", 1000, true, int8Value(-28), true, int8Value(72), 155.0 / 255},
        {"between reversed", OP_BETWEEN, "i8", 1000, true, int8Value(72), true, int8Value(-28), 0.0},
        {"lt beyond the type", OP_LT, "u8", 1000, true, intValue(100000), true, intValue(0), 1.0},
        // A row id ranges over 0 .. rows.
        {"lt on row id", OP_LE, "r", 1000, true, ridValue(250), true, ridValue(250), 0.25},
        // A range without width or without a finite width.
        // Text by its first byte over 0 .. 127: "m" is 109.
        {"lt on text", OP_LT, "c", 1000, true, textValue("m"), true, textValue("m"), 109.0 / 127},
        {"a uuid has no range", OP_LT, "g", 1000, true, textValue("m"), true, textValue("m"), 0.5},
        {"double's range overflows", OP_GT, "x", 1000, true, intValue(1), true, intValue(1), 0.5},
        // LIKE: 1 / D, at least 1 / 26^n for n literal characters first.
        {"like two letters", OP_LIKE, "c", 1000000, true, textValue("ab%"), false, none, 1.0 / 676},
        {"not like two letters", OP_NOTLIKE, "c", 1000000, true, textValue("ab%"), false, none, 1.0 - 1.0 / 676},
        {"like one of any", OP_LIKE, "c", 1000000, true, textValue("abc_"), false, none, 1.0 / 17576},
        {"like a wildcard first", OP_LIKE, "c", 1000000, true, textValue("%ab"), false, none, 1.0 / 1000000},
        {"like no wildcard", OP_LIKE, "c", 1000000, true, textValue("ab"), false, none, 1.0 / 1000000},
        {"like on few rows", OP_LIKE, "c", 100, true, textValue("abc%"), false, none, 1.0 / 100},
        {"like a number", OP_LIKE, "c", 1000, true, intValue(1), false, none, 1.0 / 1000},
        {"another operator", OP_EXISTS, "a", 200, false, none, false, none, 0.5},
    };
    for (const IntrpCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers refer to the case itself, which outlives the call. The small tolerance
        // allows for rounding in expected values such as 1.0 - 1.0 / 676.
        EXPECT_NEAR(c.expected, intrp(c.op, c.column, c.rows, c.hasLo ? &c.lo : nullptr, c.hasHi ? &c.hi : nullptr),
                    1e-12);
    }
}

TEST_F(CostModel, LikePrefixFollowsTheConnectionsWildcards) {
    const KIV_VALUE star = textValue("ab*");
    const KIV_VALUE pct = textValue("ab%");
    const KIV_VALUE escaped = textValue("a!%b%");
    // With "!" as escape the literal start is "a", "%" and "b", three characters, so 26^3 = 17576.
    // This check has to come before the option changes, because "%" stops being a wildcard there
    // and the pattern would have none left.
    EXPECT_DOUBLE_EQ(1.0 / 17576, intrp(OP_LIKE, "c", 1000000, &escaped, nullptr, '!')) << "an escape counts as one";
    ASSERT_EQ(sOKAY, setOptions(hdbc_, "wildall=*"));
    EXPECT_DOUBLE_EQ(1.0 / 676, intrp(OP_LIKE, "c", 1000000, &star));
    EXPECT_DOUBLE_EQ(1.0 / 1000000, intrp(OP_LIKE, "c", 1000000, &pct)) << "% is a literal now";
    const KIV_VALUE dangling = textValue("ab!");
    // An escape with nothing after it leaves no wildcard in the pattern, so the estimate is that
    // of an equality, 1 / D.
    EXPECT_DOUBLE_EQ(1.0 / 1000000, intrp(OP_LIKE, "c", 1000000, &dangling, nullptr, '!'));
}

TEST_F(CostModel, ListsCountTheirValues) {
    KIV_VALUE count;
    kiv_valueInit(&count);
    const KIV_VALUE list[4] = {intValue(1), intValue(2), intValue(3), intValue(4)};
    // The count is one more than the number of values: 3 stands for two values, hence 2 / 127
    // below. It alone sets the length, as the array behind it holds four.
    kiv_valueSetUInt16(&count, 3);
    EXPECT_DOUBLE_EQ(2.0 / 127, intrp(OP_IN, "i8", 1000000, &count, list));
    EXPECT_DOUBLE_EQ(125.0 / 127, intrp(OP_NOTIN, "i8", 1000000, &count, list));
    // Without a count the length of the list is unknown, and both operators fall back to 0.5
    // rather than to complements of a guess.
    EXPECT_DOUBLE_EQ(0.5, intrp(OP_IN, "i8", 1000000, nullptr, list));
    EXPECT_DOUBLE_EQ(0.5, intrp(OP_NOTIN, "i8", 1000000, nullptr, list));
    // More values than a boolean has: all rows, and NOT IN none (not a
    // negative share).
    kiv_valueSetUInt16(&count, 5);
    // A count of 5 means four values over the two a boolean has: 4 / 2 = 2 is cut to 1, and for
    // NOT IN 1 - 2 = -1 is raised to 0.
    EXPECT_DOUBLE_EQ(1.0, intrp(OP_IN, "b", 10, &count, list));
    EXPECT_DOUBLE_EQ(0.0, intrp(OP_NOTIN, "b", 10, &count, list));
}

TEST_F(CostModel, ValuesAsNumbers) {
    // The last case guards the sign of the first byte: 0xC3 has to read as 195, where a signed
    // char would give -61 and place the text below every ASCII one.
    struct {
        const char *name;
        KIV_VALUE v;
        double expected;
    } cases[] = {
        {"int32", intValue(-70000), -70000.0},
        {"int8", int8Value(-3), -3.0},
        {"row id", ridValue(123456789), 123456789.0},
        {"text by its first byte", textValue("A"), 65.0},
        {"high byte unsigned", textValue("\xC3\xA9"), 195.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_VALUE out;
        kiv_valueInit(&out);
        // columnValToDouble reads a column's raw bytes, not a KIV_VALUE. For text these are the
        // characters that cv points to; for the other types they lie in the union itself, so its
        // address is passed.
        const void *bytes = c.v.type == KIV_CHAR ? static_cast<const void *>(c.v.vt.cv) : &c.v.vt;
        columnValToDouble(&out, c.v.type, bytes);
        EXPECT_EQ(KIV_DOUBLE, out.type);
        EXPECT_DOUBLE_EQ(c.expected, out.vt.dv);
    }
    KIV_VALUE b;
    kiv_valueInit(&b);
    kiv_valueSetBoolean(&b, KIV_TRUE);
    KIV_VALUE out;
    kiv_valueInit(&out);
    columnValToDouble(&out, KIV_BOOL, &b.vt);
    EXPECT_DOUBLE_EQ(1.0, out.vt.dv);
    KIV_VALUE d;
    kiv_valueInit(&d);
    kiv_valueSetDate(&d, 700000);
    columnValToDouble(&out, KIV_DATE, &d.vt);
    EXPECT_DOUBLE_EQ(700000.0, out.vt.dv);
    // out still holds 700000 from the date above, so this also shows that null bytes write a 0 and
    // do not leave the earlier result standing.
    columnValToDouble(&out, KIV_CHAR, nullptr);
    EXPECT_DOUBLE_EQ(0.0, out.vt.dv);
}

TEST_F(CostModel, ParameterValuesStandForTheirMarkers) {
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  // The marker has to be registered before params is read below, since getParamRef
                  // may grow the binding array and so move it.
                  const int16_t n = getParamRef(nullptr, psp, nullptr);
                  KIV_VALUE ref;
                  kiv_valueInit(&ref);
                  kiv_valueSetParamRef(&ref, n);
                  // Getting the same address back means that the reference was not replaced.
                  // Callers can thus tell an unresolved marker by its type, which is still that of
                  // a parameter reference.
                  EXPECT_EQ(&ref, getParamValue(psp, &ref)) << "no value assigned yet";
                  auto *par = static_cast<PAR_BINDING *>(psp->hstmt->params);
                  par[n].val = textValue("hello");
                  par[n].assigned = true;
                  const KIV_VALUE *got = getParamValue(psp, &ref);
                  EXPECT_NE(&ref, got);
                  EXPECT_EQ(KIV_CHAR, got->type);
                  EXPECT_STREQ("hello", got->vt.cv);
                  EXPECT_NE(par[n].val.vt.cv, got->vt.cv) << "a copy of the value";
                  const KIV_VALUE plain = intValue(3);
                  EXPECT_EQ(&plain, getParamValue(psp, &plain));
                  EXPECT_EQ(nullptr, getParamValue(psp, nullptr));
                  // One marker was registered above, so number 7 is outside the statement's count
                  // and must not be looked up in the array.
                  kiv_valueSetParamRef(&ref, 7);
                  EXPECT_EQ(&ref, getParamValue(psp, &ref)) << "a marker the statement does not have";
                  par[n].assigned = false;
              }));
}

// exprCost asks the statistics exactly when the database has them, the
// column is neither a row id nor a LOB and the values are constants; it
// marks the statement whenever the plan depends on them.
TEST_F(CostModel, ExprCostChoosesStatisticsAndMarksTheStatement) {
    // The row count is chosen so that the two sources give different answers for a = 10:
    // interpolation gives 1 / 200 = 0.005 and the model below 0.03. The result thus shows which
    // one exprCost used.
    const TABLE_ACCESS t = entry("t", 200);
    kivtest::HistogramModel model;
    TABSTATS *ts = model.table(t.tblNdx, 200, 1000, 1);
    model.column(ts, col("t", "a"), KIV_INT32, 0.05, 0.002, {{intValue(10), 30, 0}});

    // Built by hand with a type and a status but no content. It is used on the ordinary column a,
    // to show that a LOB value alone is enough to keep the statistics out.
    KIV_VALUE lob;
    kiv_valueInit(&lob);
    lob.status = vsOKAY;
    lob.type = KIV_CLOB;
    const KIV_VALUE v10 = intValue(10);

    struct Case {
        const char *name;
        bool stats;
        const char *column;
        // A function rather than a value, because registering a marker and allocating its
        // reference need the parse state, which exists only while the framed call runs.
        std::function<const KIV_VALUE *(PARSE_STATE *)> value;
        double expected;
        bool marked;
    };
    auto constant = [&](PARSE_STATE *) { return &v10; };
    // Returns a function that captures assigned by value, as the outer call has long ended when
    // the case runs.
    auto marker = [](bool assigned) {
        return [assigned](PARSE_STATE *psp) -> const KIV_VALUE * {
            const int16_t n = getParamRef(nullptr, psp, nullptr);
            auto *par = static_cast<PAR_BINDING *>(psp->hstmt->params);
            // The value is stored even when assigned is false. If the flag were ignored, the case
            // without a value would give 0.03 instead of 0.005.
            par[n].val = intValue(10);
            par[n].assigned = assigned;
            // The reference is allocated under the parse tag because exprCost reads it after this
            // function has returned; a local variable would be gone by then.
            auto *ref = kiv::tagNew<KIV_VALUE>(psp->parsetag);
            kiv_valueSetParamRef(ref, n);
            return ref;
        };
    };
    // Estimate and mark are separate outcomes. A parameter without a value is interpolated and yet
    // marks the statement, since a value could change the plan; a LOB value or a row-id column is
    // interpolated without a mark, as statistics would not be used for it anyway.
    const std::vector<Case> cases = {
        {"no statistics", false, "a", constant, 0.005, false},
        {"statistics", true, "a", constant, 0.03, true},
        {"assigned parameter", true, "a", marker(true), 0.03, true},
        {"parameter without value", true, "a", marker(false), 0.005, true},
        {"lob value", true, "a", [&](PARSE_STATE *) { return &lob; }, 0.005, false},
        {"row id column", true, "r", constant, 1.0 / 200, false},
        {"lob column", true, "l", constant, 1.0 / 200, false},
        {"assigned parameter without statistics", false, "a", marker(true), 0.005, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with and without statistics alternate, so each sets the state it needs and does
        // not rely on the one before.
        if (c.stats) {
            install(model);
        } else {
            uninstall();
        }
        // The mark stays on the statement handle, so one left by the previous case would make an
        // unmarked case fail.
        s_->op_flags = 0;
        const uint16_t cno = col("t", c.column);
        double sel = -1.0;
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      // The block is zeroed and gets only its parse state, which leads exprCost to
                      // the statement it marks.
                      SELECT_DATA sd{};
                      sd.psp = psp;
                      sel = exprCost(OP_EQ, 0, &t, cno, c.value(psp), nullptr, &sd);
                  }));
        EXPECT_NEAR(c.expected, sel, 1e-12);
        EXPECT_EQ(c.marked, (s_->op_flags & ZSQL_OPF_REPLAN) != 0);
        // Marker numbers start again from 0 for the next case, so the bindings do not pile up over
        // the loop.
        s_->nopars = 0;
    }

    // A list with a marker in it is not a list of constants.
    install(model);
    // The loop's last case removed the statistics, hence the install above. The flag is cleared so
    // that the check at the end sees the marks of these two estimates alone.
    s_->op_flags = 0;
    KIV_VALUE count;
    kiv_valueInit(&count);
    kiv_valueSetUInt16(&count, 3);
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA sd{};
                  sd.psp = psp;
                  KIV_VALUE list[2] = {intValue(10), intValue(10)};
                  // Two values of 0.03 each, again with a count one higher than the list's length.
                  EXPECT_NEAR(0.06, exprCost(OP_IN, 0, &t, col("t", "a"), &count, list, &sd), 1e-12);
                  // One marker among the constants is enough to give up the statistics: the next
                  // estimate is 2 / 200 = 0.01.
                  kiv_valueSetParamRef(&list[1], 0);
                  EXPECT_NEAR(0.01, exprCost(OP_IN, 0, &t, col("t", "a"), &count, list, &sd), 1e-12);
              }));
    EXPECT_NE(0u, s_->op_flags & ZSQL_OPF_REPLAN);
    uninstall(); // the model goes with this test
}

// ---- rule costs ----------------------------------------------------------------------

struct RuleCase {
    const char *name;
    // Wraps one cost function with its arguments. The function writes the row count to its first
    // pointer and the cost to its second.
    std::function<void(double *, double *)> cost;
    double rmult;
    double rcost;
};

// Several cases come in pairs that show where a formula switches. A scan costs a tenth of its rows
// but at least 100, so 99 rows cost 100 and 5,000 cost 500. On 50 rows a key find costs 1 and a
// range its 10 rows plus 1, while the recomputed find uses the full formula even on 31 rows. A
// find of 0.0511 rows is raised to 1 row; the merged row-id range keeps its 0.511 rows and raises
// just the cost.
TEST(RuleCost, EachFormulaWorkedByHand) {
    // depth(511) = 3; pages(511, n): P = 511 / 32 + 1 = 16.96875.
    const std::vector<RuleCase> cases = {
        {"table scan of one row", [](double *m, double *c) { ruleCostTableScan(1, m, c); }, 1, 100},
        {"table scan below 100", [](double *m, double *c) { ruleCostTableScan(99, m, c); }, 99, 100},
        {"table scan of 5,000", [](double *m, double *c) { ruleCostTableScan(5000, m, c); }, 5000, 500},
        {"virtual table", [](double *m, double *c) { ruleCostVirtual(7, m, c); }, 7, 7},
        // 3 + 511 / 22.4
        {"covering key scan", [](double *m, double *c) { ruleCostKeyScan(511, true, m, c); }, 511, 25.8125},
        // + 511 / 32 + 1
        {"key scan", [](double *m, double *c) { ruleCostKeyScan(511, false, m, c); }, 511, 42.78125},
        {"key scan of nothing", [](double *m, double *c) { ruleCostKeyScan(0, true, m, c); }, 0, 1},
        {"row-id scan", [](double *m, double *c) { ruleCostRowIdScan(42, m, c); }, 42, 42},
        // Equality: 5.11 rows; pages(511, 5.11) = 3.9503125 x 0.99 + 1.1596875.
        {"key find", [](double *m, double *c) { ruleCostKeyFind(511, 0.01, 'k', false, false, m, c); }, 5.11,
         3 + 0.228125 + 5.070496875},
        {"covering key find", [](double *m, double *c) { ruleCostKeyFind(511, 0.01, 'k', true, false, m, c); }, 5.11,
         3.228125},
        {"hash key find", [](double *m, double *c) { ruleCostKeyFind(511, 0.01, 'h', false, false, m, c); }, 5.11,
         5.11 + 5.070496875},
        {"row-id find", [](double *m, double *c) { ruleCostKeyFind(511, 0.01, 'd', false, false, m, c); }, 5.11, 5.11},
        {"find of less than a row", [](double *m, double *c) { ruleCostKeyFind(511, 0.0001, 'd', false, false, m, c); },
         1, 1},
        {"find on a small table", [](double *m, double *c) { ruleCostKeyFind(50, 0.2, 'k', false, false, m, c); }, 10,
         1},
        // Recomputed on 31 rows: depth 2 + 15.5 / 22.4.
        {"find recomputed", [](double *m, double *c) { ruleCostKeyFind(31, 0.5, 'k', true, true, m, c); }, 15.5,
         2.6919642857142856},
        // Range: 51.1 rows; pages(511, 51.1) = 14.371875 x 0.9 + 2.596875.
        {"covering range", [](double *m, double *c) { ruleCostKeyRange(511, 0.1, 'k', false, true, m, c); }, 51.1,
         5.28125},
        {"range", [](double *m, double *c) { ruleCostKeyRange(511, 0.1, 'k', false, false, m, c); }, 51.1,
         5.28125 + 15.5315625},
        {"pattern with a wildcard first",
         [](double *m, double *c) { ruleCostKeyRange(511, 0.1, 'k', true, true, m, c); }, 51.1, 25.8125},
        {"hash list", [](double *m, double *c) { ruleCostKeyRange(511, 0.1, 'h', false, false, m, c); }, 51.1, 51.1},
        {"row-id range", [](double *m, double *c) { ruleCostKeyRange(511, 0.1, 'd', false, false, m, c); }, 51.1, 51.1},
        {"range on a small table", [](double *m, double *c) { ruleCostKeyRange(50, 0.2, 'k', false, false, m, c); }, 10,
         11},
        // Merged range of s = 0.3: 153.3 rows.
        {"merged range", [](double *m, double *c) { ruleCostMergedRange(511, 0.3, 'k', true, m, c); }, 153.3,
         3 + 6.84375},
        // pages(511, 153.3) = 11.178125 x 0.7 + 5.790625.
        {"merged row-id range", [](double *m, double *c) { ruleCostMergedRange(511, 0.3, 'd', false, m, c); }, 153.3,
         13.6153125},
        {"merged row-id range of a row",
         [](double *m, double *c) { ruleCostMergedRange(511, 0.001, 'd', false, m, c); }, 0.511, 1},
        {"owner through a reference", [](double *m, double *c) { ruleCostFindOwner(m, c); }, 1, 0.5},
        {"owner by its key", [](double *m, double *c) { ruleCostOwnerByKey(511, m, c); }, 1, 4},
        {"owner by its key, no statistics", [](double *m, double *c) { ruleCostOwnerByKey(1, m, c); }, 1, 2},
        {"few members", [](double *m, double *c) { ruleCostNextMember(50, 10, m, c); }, 5, 0.5},
        {"fewer members than owners", [](double *m, double *c) { ruleCostNextMember(5, 10, m, c); }, 1, 0.5},
        // pages(3200, 320) = 90 x 0.9 + 11.
        {"members", [](double *m, double *c) { ruleCostNextMember(3200, 10, m, c); }, 320, 92},
        // An owner table of no rows counts as one: pages(200, 200).
        {"members of an empty owner", [](double *m, double *c) { ruleCostNextMember(200, 0, m, c); }, 200, 7.25},
        {"row-id reference lookup", [](double *m, double *c) { ruleCostThruRowIdRef(m, c); }, 1, 2},
        // m = 5 owners of 100 members: 100 + 0.5 + 5 + 5.
        {"hash reference lookup", [](double *m, double *c) { ruleCostThruRef(1000, 10, 0.5, true, m, c); }, 500, 110.5},
        // m = 5.11 owners of 10 members: 10 + 0.5 + 5.11 + 3 + 5.11 / 22.4.
        {"reference lookup", [](double *m, double *c) { ruleCostThruRef(5110, 511, 0.01, false, m, c); }, 51.1,
         18.838125},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No expected result is negative, so a formula that leaves one of its outputs unwritten
        // fails.
        double rmult = -1;
        double rcost = -1;
        c.cost(&rmult, &rcost);
        // Shares such as 0.01 have no exact binary form and are carried through several steps, so
        // the hand-worked values are compared with a tolerance.
        EXPECT_NEAR(c.rmult, rmult, 1e-9);
        EXPECT_NEAR(c.rcost, rcost, 1e-9);
    }
}

TEST(RuleCost, MergedSelectivityAndSortEstimate) {
    // Two one-sided bounds overlap in a + b - 1: 0.7 + 0.6 - 1 = 0.3. For 0.2 and 0.3 that would
    // be -0.5, which is no share, and 0.5 is returned; 0.5 and 0.5 give 0, which is raised to one
    // row, 1 / 200.
    EXPECT_DOUBLE_EQ(0.3, mergedRangeSelectivity(0.7, 0.6, 1000)) << "overlapping bounds";
    EXPECT_DOUBLE_EQ(0.5, mergedRangeSelectivity(0.2, 0.3, 1000)) << "bounds that do not overlap";
    EXPECT_DOUBLE_EQ(0.005, mergedRangeSelectivity(0.5, 0.5, 200)) << "two default bounds: one row";
    EXPECT_DOUBLE_EQ(1.0, mergedRangeSelectivity(0.5, 0.5, 0)) << "of an empty table";
    EXPECT_DOUBLE_EQ(1.0, mergedRangeSelectivity(1.0, 1.0, 10));
    // The sum is 1000 x 0.000062 = 0.062 plus 2 x 10 = 20.
    EXPECT_DOUBLE_EQ(20.062, sortEstimate(1000, 0.000062, 10));
    EXPECT_DOUBLE_EQ(0.0, sortEstimate(0, 0.5, 0));
}

} // namespace
