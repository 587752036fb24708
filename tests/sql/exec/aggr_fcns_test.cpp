// aggr_fcns_test.cpp - the aggregates beside COUNT through queries over
// rows written by the core: SUM, AVG, MIN, MAX, the variances and
// deviations, EVERY, ANY and INVAR (with DISTINCT), their results over no
// rows and under a HAVING that fails, their result types, a BIGINT sum that
// leaves the 64-bit range, grouped with few
// groups and with more groups than the group cache holds in memory
// (checked against sums computed here), and grouped DISTINCT aggregates
// executed under failing allocations. Then the executors on a minimal
// state: a value without a value skipped like NULL, ANY of FALSE,
// UNKNOWN, TRUE, INVAR's refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "exec_run.h"
#include "psp/system/fault_inject.h"
#include "row_cache_state.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/executor.h"

namespace aggr_fcns {

using kivtest::exec::ExecTest;
using kivtest::exec::QueryRows;
using kivtest::exec::Row;
using Rows = std::vector<std::vector<std::string>>;

// t: the three rows of the plain case. v: small integers, reals, decimals,
// booleans and texts in two groups, with NULLs and repeats.
class AggrSql : public ExecTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE t (id INT32 PRIMARY KEY, name VARCHAR(20), qty INT32);\n"
               "CREATE TABLE v (id INT32 PRIMARY KEY, g INT32, s INT16, x DOUBLE, d DECIMAL(12,2), b BOOLEAN,\n"
               "    name VARCHAR(20));\n"
               "CREATE TABLE big (n INT64);\n"
               "CREATE TABLE q (id INT32 PRIMARY KEY, x INT32, t VARCHAR(10));\n"
               "CREATE TABLE huge (n INT64, s INT16);\n";
    }
    void loadRows() override {
        insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", nullptr}, {3, "c", 30}});
        insertRows("v", {"id", "g", "s", "x", "d", "b", "name"},
                   {{1, 1, 1, 1.0, "1.25", 1, "pear"},
                    {2, 1, 2, 2.0, "2.50", 0, "apple"},
                    {3, 1, 3, 3.0, "1.25", 1, "fig"},
                    {4, 1, 4, 4.0, nullptr, nullptr, nullptr},
                    {5, 2, 2, 2.0, "-3.00", 1, "kiwi"},
                    {6, 2, 4, 4.0, "0.75", 1, "kiwi"},
                    {7, 2, nullptr, nullptr, "0.75", nullptr, "date"}});
        insertRows("big", {"n"},
                   {{int64_t{1000000001}}, {int64_t{1000000002}}, {int64_t{1000000003}}, {int64_t{1000000004}}});
        insertRows("q", {"id", "x", "t"}, {{1, 1, "x"}, {2, nullptr, "x"}, {3, 5, "x"}, {4, 5, nullptr}, {5, 6, "y"}});
        const int64_t quarter = int64_t{1} << 62; // a quarter of the 64-bit range
        insertRows("huge", {"n", "s"}, {{quarter, 1}, {quarter, -2}, {int64_t{-5}, nullptr}, {quarter, 3}});
    }

    void expectRows(const char *sql, const Rows &rows) {
        const QueryRows r = runQuery(sql);
        EXPECT_EQ(sOKAY, r.rc) << sql << ": " << r.info;
        EXPECT_EQ(rows, r.rows) << sql;
    }
};

TEST_F(AggrSql, SumAvgMinMaxOverRowsNoRowsAndAFailingHaving) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT COUNT(*), COUNT(qty), SUM(qty), AVG(qty), MIN(name), MAX(name) FROM t",
         {{"3", "2", "40", "20", "a", "c"}}},
        {"SELECT COUNT(*), COUNT(qty), SUM(qty), AVG(qty), MIN(name), MAX(name) FROM t WHERE id > 10",
         {{"0", "0", "NULL", "NULL", "NULL", "NULL"}}},
        {"SELECT COUNT(*), SUM(qty) FROM t HAVING COUNT(*) > 5", {}},
        {"SELECT SUM(qty), MIN(name) FROM t WHERE id > 10 HAVING SUM(qty) > 0", {}},
        {"SELECT MIN(qty), MAX(qty), MIN(id), MAX(id) FROM t", {{"10", "30", "1", "3"}}},
        {"SELECT SUM(qty) + 1, MAX(qty) - MIN(qty) FROM t", {{"41", "20"}}},
        // The rows of the HAVING that holds.
        {"SELECT SUM(qty) FROM t HAVING AVG(qty) = 20", {{"40"}}},
    };
    for (const auto &c : cases) expectRows(c.sql, c.rows);
}

TEST_F(AggrSql, ResultTypesFollowTheArguments) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT SUM(s), TYPEOF(SUM(s)) FROM v", {{"16", "int64"}}},
        {"SELECT SUM(qty), TYPEOF(SUM(qty)) FROM t", {{"40", "int64"}}},
        {"SELECT AVG(s), TYPEOF(AVG(s)) FROM v", {{"2.6666666666666665", "double"}}},
        {"SELECT TYPEOF(AVG(qty)) FROM t", {{"double"}}},
        {"SELECT SUM(x), TYPEOF(SUM(x)), AVG(x) FROM v", {{"16", "double", "2.6666666666666665"}}},
        {"SELECT SUM(d), TYPEOF(SUM(d)), AVG(d) FROM v", {{"3.5", "decimal", "0.58333333333333337"}}},
        {"SELECT TYPEOF(MIN(name)), TYPEOF(MAX(d)), TYPEOF(MIN(s)) FROM v", {{"varchar", "decimal", "int16"}}},
    };
    for (const auto &c : cases) expectRows(c.sql, c.rows);
}

// A BIGINT sum that leaves the 64-bit range goes on as the evaluator's
// addition carries it (an unsigned 64-bit number here), whatever order
// the rows come in; small integers of every width sum to a BIGINT.
TEST_F(AggrSql, SumsPastTheBigintRange) {
    expectRows("SELECT SUM(n), TYPEOF(SUM(n)) FROM huge", {{"13835058055282163707", "uint64"}});
    expectRows("SELECT SUM(n - 4611686018427387904), SUM(s), TYPEOF(SUM(s)) FROM huge",
               {{"-4611686018427387909", "2", "int64"}});
    expectRows("SELECT SUM(n), SUM(s) FROM huge WHERE n > 0 GROUP BY s ORDER BY 2",
               {{"4611686018427387904", "-2"}, {"4611686018427387904", "1"}, {"4611686018427387904", "3"}});
}

TEST_F(AggrSql, DistinctTakesEachValueOncePerGroup) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT SUM(DISTINCT s), AVG(DISTINCT s), SUM(s), COUNT(DISTINCT s) FROM v", {{"10", "2.5", "16", "4"}}},
        {"SELECT SUM(DISTINCT d), SUM(d) FROM v", {{"1.5", "3.5"}}},
        // DISTINCT changes nothing for MIN and MAX.
        {"SELECT MIN(DISTINCT name), MAX(DISTINCT name) FROM v", {{"apple", "pear"}}},
        {"SELECT g, SUM(DISTINCT s), AVG(DISTINCT d), MIN(name), MAX(name) FROM v GROUP BY g",
         {{"1", "10", "1.875", "apple", "pear"}, {"2", "6", "-1.125", "date", "kiwi"}}},
        {"SELECT g, SUM(DISTINCT s) FROM v WHERE s > 1 GROUP BY g ORDER BY 2 DESC", {{"1", "9"}, {"2", "6"}}},
    };
    for (const auto &c : cases) expectRows(c.sql, c.rows);
}

TEST_F(AggrSql, GroupedResultsAndHaving) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT g, COUNT(*), SUM(s), AVG(x), MIN(d), MAX(d) FROM v GROUP BY g",
         {{"1", "4", "10", "2.5", "1.25", "2.50"}, {"2", "3", "6", "3", "-3.00", "0.75"}}},
        {"SELECT g, SUM(s) FROM v GROUP BY g HAVING SUM(s) > 6", {{"1", "10"}}},
        {"SELECT g, SUM(s) FROM v GROUP BY g HAVING MIN(name) = 'zebra'", {}},
        // A group whose arguments are all NULL.
        {"SELECT s, SUM(x), AVG(d), MIN(name) FROM v WHERE s IS NULL OR s = 4 GROUP BY s",
         {{"NULL", "NULL", "0.75", "date"}, {"4", "8", "0.75", "kiwi"}}},
        {"SELECT g, SUM(x) FROM v WHERE x IS NULL GROUP BY g", {{"2", "NULL"}}},
    };
    for (const auto &c : cases) expectRows(c.sql, c.rows);
}

TEST_F(AggrSql, VarianceAndDeviation) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT VAR_POP(s), VAR_SAMP(s), STDDEV_POP(s), STDDEV_SAMP(s) FROM v WHERE g = 1",
         {{"1.25", "1.6666666666666667", "1.1180339887498949", "1.2909944487358056"}}},
        {"SELECT g, VAR_POP(s), VAR_SAMP(x), STDDEV_SAMP(s), TYPEOF(VAR_POP(s)) FROM v GROUP BY g",
         {{"1", "1.25", "1.6666666666666667", "1.2909944487358056", "double"},
          {"2", "1", "2", "1.4142135623730951", "double"}}},
        // One value: the sample forms divide by 1.
        {"SELECT VAR_SAMP(s), STDDEV_SAMP(x), VAR_POP(d) FROM v WHERE id = 1", {{"0", "0", "0"}}},
        {"SELECT VAR_POP(s), VAR_SAMP(s), STDDEV_POP(s), STDDEV_SAMP(s) FROM v WHERE id > 100",
         {{"NULL", "NULL", "NULL", "NULL"}}},
        {"SELECT VAR_POP(DISTINCT s), VAR_POP(s) FROM v", {{"1.25", "1.2222222222222223"}}},
        {"SELECT VAR_POP(d), VAR_SAMP(d) FROM v WHERE g = 1", {{"0.34722222222222227", "0.52083333333333337"}}},
        // Values far from zero lose no digits.
        {"SELECT VAR_POP(n), STDDEV_POP(n) FROM big", {{"1.25", "1.1180339887498949"}}},
        {"SELECT VAR_POP(s) FROM v HAVING VAR_POP(s) > 5", {}},
    };
    for (const auto &c : cases) expectRows(c.sql, c.rows);
}

TEST_F(AggrSql, EveryAnyAndInvar) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        // EVERY of TRUE, FALSE, TRUE, UNKNOWN; a NULL argument of ANY
        // skipped.
        {"SELECT EVERY(b = TRUE), ANY(b), SOME(b) FROM v WHERE id <= 4", {{"0", "1", "1"}}},
        {"SELECT g, EVERY(b = TRUE), ANY(b), EVERY(s > 0 OR s IS NULL) FROM v GROUP BY g",
         {{"1", "0", "1", "1"}, {"2", "-1", "1", "1"}}},
        // TRUE, UNKNOWN, FALSE: the first value that is not TRUE stays.
        {"SELECT EVERY(x < 3), EVERY(x > 0), EVERY(x > 5) FROM q", {{"-1", "-1", "0"}}},
        {"SELECT EVERY(b = TRUE), ANY(b), INVAR(name) FROM v WHERE id > 100", {{"NULL", "NULL", "NULL"}}},
        {"SELECT g FROM v GROUP BY g HAVING EVERY(s > 1 OR s IS NULL) = TRUE", {{"2"}}},
        {"SELECT INVAR(x), INVAR(t) FROM q WHERE id BETWEEN 3 AND 4", {{"5", "x"}}},
        {"SELECT x, INVAR(t) FROM q GROUP BY x", {{"NULL", "x"}, {"1", "x"}, {"5", "x"}, {"6", "y"}}},
        {"SELECT INVAR(DISTINCT g) FROM v WHERE id < 5", {{"1"}}},
    };
    for (const auto &c : cases) expectRows(c.sql, c.rows);
    for (const char *sql : {"SELECT INVAR(x) FROM q WHERE id >= 3", "SELECT g, INVAR(name) FROM v GROUP BY g"}) {
        const QueryRows r = runQuery(sql);
        EXPECT_EQ(eSQL_INVARMISMATCH, r.rc) << sql << ": " << r.info;
        EXPECT_TRUE(r.rows.empty()) << sql;
    }
    const QueryRows text = runQuery("SELECT ANY(name) FROM v");
    EXPECT_EQ(eTYPEMISMATCH, text.rc) << text.info;
}

// A grouped aggregate with DISTINCT (accumulated while the statement
// executes) and one over the whole input, executed again and again with
// the 1st, 2nd, ... allocation failing: each execution ends with
// eNOMEMORY or gives exactly the rows of a clean execution, never a sum a
// failed DISTINCT insertion changed.
TEST_F(AggrSql, FailingAllocationsNeverMisaccumulateADistinctAggregate) {
    // No decimal result: showing one allocates.
    for (const char *sql :
         {"SELECT g, SUM(DISTINCT s), AVG(DISTINCT d), MIN(name), MAX(x), VAR_SAMP(DISTINCT s) FROM v GROUP BY g",
          "SELECT AVG(DISTINCT d), SUM(DISTINCT x), MAX(name) FROM v"})
        expectRowsOrNoMemoryUnderFailingAllocations(sql);
}

// More groups than the group cache keeps in memory with the smallest
// caches: the running values (texts and decimals among them) go to their
// slots and come back. The expected results are computed here.
class AggrSqlManyGroups : public ExecTest {
  protected:
    static constexpr int kRows = 3000;
    static constexpr int kGroups = 400;
    const char *ddl() const override { return "CREATE TABLE w (k INT32, n INT32, d DECIMAL(12,2), s VARCHAR(30));\n"; }
    void loadRows() override {
        std::vector<Row> rows;
        for (int i = 0; i < kRows; i++) {
            const int n = (i * 37) % 1000;
            rows.push_back({i % kGroups, n, std::to_string(n) + ".50", "name " + std::to_string(n % 97)});
        }
        insertRows("w", {"k", "n", "d", "s"}, rows);
    }
};

TEST_F(AggrSqlManyGroups, EveryGroupHasItsOwnResults) {
    struct Expect {
        int64_t sum = 0, count = 0;
        int min = 1 << 30, max = -1;
        std::string minName, maxName;
    };
    std::map<int, Expect> want;
    for (int i = 0; i < kRows; i++) {
        const int n = (i * 37) % 1000;
        Expect &e = want[i % kGroups];
        const std::string name = "name " + std::to_string(n % 97);
        if (e.count == 0 || name < e.minName) e.minName = name;
        if (e.count == 0 || name > e.maxName) e.maxName = name;
        e.sum += n;
        e.count++;
        e.min = std::min(e.min, n);
        e.max = std::max(e.max, n);
    }
    Rows rows;
    for (const auto &[k, e] : want) {
        char avg[40];
        std::snprintf(avg, sizeof avg, "%.17g", static_cast<double>(e.sum) / static_cast<double>(e.count));
        // d is n + 0.50 in every row.
        const int64_t cents = e.sum * 100 + e.count * 50;
        rows.push_back({std::to_string(k), std::to_string(e.sum), avg, std::to_string(e.min), std::to_string(e.max),
                        e.minName, e.maxName, std::to_string(cents / 100) + (cents % 100 == 0 ? "" : ".5")});
    }
    const char *sql = "SELECT k, SUM(n), AVG(n), MIN(n), MAX(n), MIN(s), MAX(s), SUM(d) FROM w GROUP BY k ORDER BY k";
    smallCaches();
    const QueryRows r = runQuery(sql);
    EXPECT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(rows, r.rows);
}

} // namespace aggr_fcns

// ---- the executors on a minimal execution state ---------------------------------

namespace aggr_exec_state {

using kivtest::exec::RowCacheState;

KIV_VALUE intOf(KIV_TYPE type, int64_t n) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = type;
    if (type == KIV_INT16) v.vt.i16v = static_cast<int16_t>(n);
    if (type == KIV_INT32) v.vt.i32v = static_cast<int32_t>(n);
    return v;
}

// One aggregate call of function code fcode over arguments of one type,
// run through the aggregates' table as the evaluator runs it.
class AggrExec : public RowCacheState {
  protected:
    void SetUp() override {
        RowCacheState::SetUp();
        head()->nocalcs = 1;
    }

    void build(uint32_t fcode, KIV_TYPE type) {
        newState();
        const AGG_DEFN &d = aggr_fcn_defn[fcode - 1000];
        for (uint16_t j = 0; j < d.novals; j++)
            vals_[j] = VAL_DESCR{d.calctypes[j] != 0 ? d.calctypes[j] : static_cast<uint32_t>(type), 0, 8};
        calc_ = kiv::tagNew<CALC_EXEC>(stmt_->exectag);
        *calc_ = CALC_EXEC{fcode, stmt_, 0, nullptr, vals_, d.novals, 0};
        sxp_->calcfcns = calc_;
        sxp_->calcvals = kiv::tagNewArray<void *>(stmt_->exectag, 1);
        sxp_->calcvals[0] = kiv::tagNewArray<KIV_VALUE>(stmt_->exectag, 3);
        defn_ = &d;
    }

    // Accumulates args and reads the result in one framed call: the
    // raised code or sOKAY, the result in *out.
    KIV_RETCODE run(const std::vector<KIV_VALUE> &args, KIV_VALUE *out) {
        return framed([&] {
            for (const KIV_VALUE &a : args) {
                KIV_VALUE *sp = &sxp_->xstack[1];
                *sp = a;
                ASSERT_EQ(sp, defn_->accumulate(sp, 0, sxp_));
            }
            KIV_VALUE *sp = defn_->result(&sxp_->xstack[0], 0, sxp_);
            ASSERT_EQ(&sxp_->xstack[1], sp);
            *out = *sp;
        });
    }

    CALC_EXEC *calc_ = nullptr;
    VAL_DESCR vals_[3]{};
    const AGG_DEFN *defn_ = nullptr;
};

// A value without a value (a subquery that gave no row) counts as NULL:
// it never resets what was accumulated before it.
TEST_F(AggrExec, ValuesWithoutAValueAreSkippedLikeNulls) {
    const KIV_VALUE none{};
    const KIV_VALUE unknown = intOf(KIV_INT16, ZSQL_UNKNOWN);
    const struct {
        const char *name;
        uint32_t fcode;
        KIV_TYPE type;
        std::vector<KIV_VALUE> args;
        VAL_STATUS status;
        int64_t result;
    } cases[] = {
        {"min", 1001, KIV_INT32, {intOf(KIV_INT32, 3), none, intOf(KIV_INT32, 5)}, vsOKAY, 3},
        {"max", 1002, KIV_INT32, {intOf(KIV_INT32, 3), none, intOf(KIV_INT32, 2)}, vsOKAY, 3},
        {"every", 1003, KIV_INT16, {intOf(KIV_INT16, 0), none, intOf(KIV_INT16, 1)}, vsOKAY, 0},
        {"any", 1004, KIV_INT16, {intOf(KIV_INT16, 1), none, intOf(KIV_INT16, 0)}, vsOKAY, 1},
        // FALSE, UNKNOWN, TRUE: the first value that is not FALSE stays.
        {"any unknown", 1004, KIV_INT16, {intOf(KIV_INT16, 0), unknown, intOf(KIV_INT16, 1), none}, vsOKAY, -1},
        {"invar", 1005, KIV_INT32, {intOf(KIV_INT32, 7), none, intOf(KIV_INT32, 7)}, vsOKAY, 7},
        {"sum of nothing", 1007, KIV_INT32, {none, none}, vsNULL, 0},
        {"sum", 1007, KIV_INT32, {intOf(KIV_INT32, 4), none, intOf(KIV_INT32, 5)}, vsOKAY, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.fcode, c.type);
        KIV_VALUE got{};
        ASSERT_EQ(sOKAY, run(c.args, &got)) << info_;
        EXPECT_EQ(1, sxp_->nullaggr);
        ASSERT_EQ(c.status, got.status);
        if (c.status != vsOKAY) continue;
        int64_t n = 0;
        ASSERT_EQ(sOKAY, kiv_valueGetInt64(&got, &n));
        EXPECT_EQ(c.result, n);
        EXPECT_EQ(KIV_NOVAL, static_cast<KIV_VALUE *>(sxp_->calcvals[0])[0].type) << "the result resets";
    }
}

TEST_F(AggrExec, InvarRefusesASecondValue) {
    build(1005, KIV_INT32);
    KIV_VALUE got{};
    EXPECT_EQ(eSQL_INVARMISMATCH, run({intOf(KIV_INT32, 5), intOf(KIV_INT32, 5), intOf(KIV_INT32, 6)}, &got));
}

} // namespace aggr_exec_state
