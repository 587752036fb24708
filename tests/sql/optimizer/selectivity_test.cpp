// selectivity_test.cpp - statsBasedCost over statistics models built by
// hand: each operator against a small histogram with counts chosen so that
// every answer is computed by hand, the fallbacks to the estimate without
// statistics (a table or column the statistics do not know, no sample, a
// BETWEEN with one bound, a value of another type, NaN and infinite
// doubles), and the clamps that keep every answer in [0, 1].
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cost_run.h"
#include "kivvalue.h"
#include "sql/optimizer/cost_model.h"
#include "sql/sql_expr.h"
#include "sql/zsql_stats.h"

namespace {

using kivtest::HistoEntry;
using kivtest::intValue;
using kivtest::textValue;

constexpr char kSelDdl[] = "CREATE TABLE t (a INT32, c CHAR(10), b BOOLEAN, d INT32, e INT32);\n"
                           "CREATE TABLE u (x INT32);\n";

constexpr double kAvgA = 0.05;
constexpr double kNvA = 0.002;
constexpr double kAvgC = 0.1;
constexpr double kNvC = 0.004;
constexpr double kAvgE = 0.25;
constexpr double kNvE = 0.125;

KIV_VALUE boolValue(bool v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetBoolean(&out, v ? KIV_TRUE : KIV_FALSE);
    return out;
}

class Selectivity : public kivtest::CostTest {
  protected:
    void SetUp() override {
        CostTest::SetUp();
        open(kSelDdl, "selectivity");
        t_ = entry("t", 200);
        // t sampled 1,000 rows. a: 10 (eq 30, then 40 rows up to 20), 20
        // (50, 60), 30 (100, 80), 40 (20, none above): 380 rows of values.
        TABSTATS *ts = model_.table(t_.tblNdx, 200, 1000, 4);
        a_ = model_.column(
            ts, col("t", "a"), KIV_INT32, kAvgA, kNvA,
            {{intValue(10), 30, 40}, {intValue(20), 50, 60}, {intValue(30), 100, 80}, {intValue(40), 20, 0}});
        model_.column(ts, col("t", "c"), KIV_CHAR, kAvgC, kNvC,
                      {{textValue("apple"), 10, 0}, {textValue("apricot"), 20, 0}, {textValue("banana"), 50, 0}});
        model_.column(ts, col("t", "b"), KIV_BOOL, 0.5, 0.0, {{boolValue(false), 600, 0}});
        // e has no histogram (every sampled value was NULL).
        model_.column(ts, col("t", "e"), KIV_INT32, kAvgE, kNvE, {});
        install(model_);
    }

    // statsBasedCost of `column op lo [hi]` on table entry ta, inside a
    // prepare frame.
    double stats(OP_CODE op, const TABLE_ACCESS &ta, const char *column, const KIV_VALUE *lo,
                 const KIV_VALUE *hi = nullptr, char esc = 0) {
        const uint16_t c = col(ta.tblNdx == t_.tblNdx ? "t" : "u", column);
        double sel = -1.0;
        EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) { sel = statsBasedCost(op, esc, &ta, c, lo, hi, psp); }));
        kivtest::expectUnit(sel);
        return sel;
    }
    double intrp(OP_CODE op, const TABLE_ACCESS &ta, const char *column, const KIV_VALUE *lo,
                 const KIV_VALUE *hi = nullptr) {
        const uint16_t c = col(ta.tblNdx == t_.tblNdx ? "t" : "u", column);
        double sel = -1.0;
        EXPECT_EQ(sOKAY, run([&](PARSE_STATE *psp) { sel = intrpBasedCost(op, 0, &ta, c, lo, hi, psp); }));
        return sel;
    }

    kivtest::HistogramModel model_;
    TABLE_ACCESS t_{};
    COLSTATS *a_ = nullptr;
};

struct StatsCase {
    const char *name;
    OP_CODE op;
    const char *column;
    bool hasLo;
    KIV_VALUE lo;
    bool hasHi;
    KIV_VALUE hi;
    double expected;
};

TEST_F(Selectivity, EachOperatorAgainstTheHistogram) {
    const KIV_VALUE none{};
    const std::vector<StatsCase> cases = {
        // Equality: the entry's share of the sample, emultNv off the entries.
        {"eq on an entry", OP_EQ, "a", true, intValue(10), false, none, 0.03},
        {"ne on an entry", OP_NE, "a", true, intValue(10), false, none, 0.97},
        {"outer-join eq", OP_STAREQ, "a", true, intValue(30), false, none, 0.1},
        {"eq between entries", OP_EQ, "a", true, intValue(25), false, none, kNvA},
        {"ne between entries", OP_NE, "a", true, intValue(25), false, none, 1.0 - kNvA},
        {"eq below every entry", OP_EQ, "a", true, intValue(5), false, none, kNvA},
        {"eq above every entry", OP_EQ, "a", true, intValue(50), false, none, kNvA},
        {"eq without a value", OP_EQ, "a", false, none, false, none, kAvgA},
        {"is null", OP_IS, "a", false, none, false, none, kAvgA},
        {"is not null", OP_NOTIS, "a", false, none, false, none, 1.0 - kAvgA},
        {"eq without histogram", OP_EQ, "e", true, intValue(5), false, none, kNvE},
        {"ne without histogram", OP_NE, "e", true, intValue(5), false, none, 1.0 - kNvE},
        // Above: entries from the top with the rows after each.
        {"gt below every entry", OP_GT, "a", true, intValue(5), false, none, 0.38},
        {"ge on an entry", OP_GE, "a", true, intValue(30), false, none, 0.2},
        {"gt on an entry", OP_GT, "a", true, intValue(30), false, none, 0.02},
        {"ge on the last entry", OP_GE, "a", true, intValue(40), false, none, 0.02},
        {"gt on the last entry", OP_GT, "a", true, intValue(40), false, none, kNvA},
        {"gt without a value", OP_GT, "a", false, none, false, none, 0.5},
        // Below: entries from the bottom with the rows before each.
        {"lt on an entry", OP_LT, "a", true, intValue(30), false, none, 0.12},
        {"le on an entry", OP_LE, "a", true, intValue(30), false, none, 0.28},
        {"le on the first entry", OP_LE, "a", true, intValue(10), false, none, 0.03},
        {"lt below every entry", OP_LT, "a", true, intValue(5), false, none, kNvA},
        {"lt above every entry", OP_LT, "a", true, intValue(100), false, none, 0.38},
        {"lt without a value", OP_LT, "a", false, none, false, none, 0.5},
        {"lt without histogram", OP_LT, "e", true, intValue(5), false, none, kNvE},
        // Between: entries from lo to hi, the rows after those below hi.
        {"between two entries", OP_BETWEEN, "a", true, intValue(20), true, intValue(30), 0.21},
        {"not between two entries", OP_NOTBETWEEN, "a", true, intValue(20), true, intValue(30), 0.79},
        {"between no entry", OP_BETWEEN, "a", true, intValue(21), true, intValue(29), kNvA},
        {"between around all", OP_BETWEEN, "a", true, intValue(5), true, intValue(100), 0.38},
        {"between without histogram", OP_BETWEEN, "e", true, intValue(1), true, intValue(9), kNvE},
        // LIKE: the matching entries' share of the entries' rows.
        {"like a prefix", OP_LIKE, "c", true, textValue("ap%"), false, none, 30.0 / 80.0},
        {"not like a prefix", OP_NOTLIKE, "c", true, textValue("ap%"), false, none, 50.0 / 80.0},
        {"like one character", OP_LIKE, "c", true, textValue("appl_"), false, none, 10.0 / 80.0},
        {"like nothing", OP_LIKE, "c", true, textValue("z%"), false, none, kNvC},
        {"like a number", OP_LIKE, "c", true, intValue(3), false, none, kAvgC},
        {"like without a pattern", OP_LIKE, "c", false, none, false, none, kAvgC},
        {"like without histogram", OP_LIKE, "e", true, textValue("1%"), false, none, kAvgE},
        // An estimate of 0 is one row of the table entry's 200.
        {"zero becomes one row", OP_EQ, "b", true, boolValue(true), false, none, 0.005},
        {"another operator", OP_EXISTS, "a", true, intValue(1), false, none, 0.5},
    };
    for (const StatsCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.expected, stats(c.op, t_, c.column, c.hasLo ? &c.lo : nullptr, c.hasHi ? &c.hi : nullptr), 1e-12);
    }
}

TEST_F(Selectivity, InListsSumTheirValuesEqualities) {
    KIV_VALUE count;
    kiv_valueInit(&count);
    KIV_VALUE list[3] = {intValue(10), intValue(25), intValue(30)};
    struct {
        uint16_t n;
        OP_CODE op;
        double expected;
    } cases[] = {
        {3, OP_IN, 0.03 + kNvA}, // 10 and 25
        {3, OP_NOTIN, 1.0 - 0.03 - kNvA},
        {4, OP_IN, 0.03 + kNvA + 0.1}, // all three
        {1, OP_IN, 0.005},             // no value: 0, one row of 200
        {1, OP_NOTIN, 1.0},            //
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        kiv_valueSetUInt16(&count, c.n);
        EXPECT_NEAR(c.expected, stats(c.op, t_, "a", &count, list), 1e-12);
    }
    // A list whose values are missing, or no count at all: no statistics.
    kiv_valueSetUInt16(&count, 3);
    EXPECT_DOUBLE_EQ(intrp(OP_IN, t_, "a", &count, nullptr), stats(OP_IN, t_, "a", &count, nullptr));
    EXPECT_DOUBLE_EQ(0.5, stats(OP_IN, t_, "a", nullptr, list));
}

// A question the statistics cannot answer gets the estimate without them:
// for an INT32 column of a 200-row table, 1 / 200 for equality.
TEST_F(Selectivity, FallsBackWithoutUsableStatistics) {
    const KIV_VALUE v10 = intValue(10);
    const KIV_VALUE v20 = intValue(20);
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, entry("u", 200), "x", &v10)) << "a table created after the statistics";
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, t_, "d", &v10)) << "a column without a record";
    EXPECT_DOUBLE_EQ(0.5, stats(OP_BETWEEN, t_, "a", &v10, nullptr)) << "BETWEEN with one bound";
    EXPECT_DOUBLE_EQ(0.5, stats(OP_NOTBETWEEN, t_, "a", nullptr, &v20)) << "NOT BETWEEN with one bound";
    const KIV_VALUE text = textValue("abc");
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, t_, "a", &text)) << "a value of another type";
    EXPECT_DOUBLE_EQ(0.5, stats(OP_GT, t_, "a", &text));

    // No rows sampled: nothing to divide by.
    model_.db()->ts_data[0].st.nosampled = 0;
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, t_, "a", &v10));
    EXPECT_DOUBLE_EQ(0.5, stats(OP_LT, t_, "a", &v10));
    model_.db()->ts_data[0].st.nosampled = 1000;

    // Without statistics on the entry at all.
    uninstall();
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, t_, "a", &v10));
}

TEST_F(Selectivity, EditedNumbersNeverLeaveTheUnitRange) {
    const KIV_VALUE v10 = intValue(10);
    const KIV_VALUE v25 = intValue(25);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // A NaN or infinite double of the column: the estimate without them.
    a_->sc.emultAvg = nan;
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, t_, "a", nullptr));
    EXPECT_DOUBLE_EQ(1.0 - 0.005, stats(OP_NOTIS, t_, "a", nullptr));
    a_->sc.emultNv = inf;
    EXPECT_DOUBLE_EQ(0.005, stats(OP_EQ, t_, "a", &v25));
    a_->sc.emultNv = -inf;
    EXPECT_DOUBLE_EQ(0.5, stats(OP_NE, t_, "a", &v25)) << "NE without statistics needs both bounds";
    a_->sc.emultNv = 7.5;
    EXPECT_DOUBLE_EQ(1.0, stats(OP_EQ, t_, "a", &v25));
    EXPECT_DOUBLE_EQ(0.0, stats(OP_NE, t_, "a", &v25));
    a_->sc.emultNv = -0.5;
    EXPECT_DOUBLE_EQ(0.0, stats(OP_EQ, t_, "a", &v25));

    // Counts above the sample.
    a_->histo_eq_tot[0] = 5000;
    EXPECT_DOUBLE_EQ(1.0, stats(OP_EQ, t_, "a", &v10));
    EXPECT_DOUBLE_EQ(0.0, stats(OP_NE, t_, "a", &v10));
    a_->histo_eq_tot[0] = UINT32_MAX;
    a_->histo_ne_tot[0] = UINT32_MAX;
    const KIV_VALUE v5 = intValue(5);
    EXPECT_DOUBLE_EQ(1.0, stats(OP_GT, t_, "a", &v5)) << "sums beyond 32 bits";
    EXPECT_DOUBLE_EQ(0.31, stats(OP_GT, t_, "a", &v10)) << "the entries above keep their counts";

    // Histogram arrays that are missing count as no histogram.
    a_->histo_eq_tot = nullptr;
    a_->sc.emultNv = 0.25;
    EXPECT_DOUBLE_EQ(0.25, stats(OP_EQ, t_, "a", &v10));

    // A table entry of no rows keeps a 0 estimate.
    TABLE_ACCESS empty = t_;
    empty.norows = 0;
    a_->sc.emultNv = 0.0;
    EXPECT_DOUBLE_EQ(0.0, stats(OP_EQ, empty, "a", &v10));
}

} // namespace
