// result_rows_test.cpp - the rows a query returns, through the executor:
// ORDER BY with NULLs first for every type and descending keys, DISTINCT
// (NULLs one value, -0.0 and 0.0 one value), the row limit applied after
// the sort (LIMIT n ROWS, FIRST, LIMIT 0, with DISTINCT), time limits that
// bound the rows entering the sort on every execution, aggregates over no
// rows, and a cancel during a sorted fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_run.h"

namespace {
namespace result_rows_test {

using kivtest::exec::QueryRows;
using kivtest::exec::Row;
using kivtest::exec::showRows;
using Rows = std::vector<std::vector<std::string>>;

// A table whose columns hold the extremes of their types, NULLs, -0.0
// beside 0.0 and equal values.
class ResultRows : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE t (k INT32, i INT32, d DOUBLE, s VARCHAR(10), b INT64);\n";
    }
    const char *dbName() const override { return "rdb"; }
    void loadRows() override {
        insertRows("t", {"k", "i", "d", "s", "b"},
                   {{1, 5, -1.5, "b", int64_t{7}},
                    {2, nullptr, 0.0, "a", nullptr},
                    {3, INT32_MIN, nullptr, nullptr, INT64_MIN},
                    {4, 0, -0.0, "", int64_t{0}},
                    {5, 5, 2.25, "b", int64_t{7}},
                    {6, -1, -1e300, "ab", int64_t{-1}}});
    }
    // The rows of sql, failing the test when the query fails.
    Rows rows(const std::string &sql) {
        const QueryRows r = runQuery(sql);
        EXPECT_EQ(sOKAY, r.rc) << sql << ": " << r.info;
        return r.rows;
    }
    static Rows column(std::initializer_list<const char *> values) {
        Rows out;
        for (const char *v : values) out.push_back({v});
        return out;
    }
    static Rows reversed(Rows r) { return Rows(r.rbegin(), r.rend()); }
};

TEST_F(ResultRows, OrderByPutsNullFirstForEveryTypeAndLastDescending) {
    struct Case {
        const char *col;
        Rows ascending;
    };
    const std::vector<Case> cases = {
        {"i", column({"NULL", "-2147483648", "-1", "0", "5", "5"})},
        {"d", column({"NULL", "-1.0000000000000001e+300", "-1.5", "0", "0", "2.25"})},
        {"s", column({"NULL", "", "a", "ab", "b", "b"})},
        {"b", column({"NULL", "-9223372036854775808", "-1", "0", "7", "7"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.col);
        const std::string col = c.col;
        EXPECT_EQ(c.ascending, rows("SELECT " + col + " FROM t ORDER BY " + col));
        EXPECT_EQ(reversed(c.ascending), rows("SELECT " + col + " FROM t ORDER BY " + col + " DESC"));
    }
    // A second key orders within the first; a hidden sort column.
    EXPECT_EQ(column({"5", "1", "4", "6", "3", "2"}), rows("SELECT k FROM t ORDER BY b DESC, k DESC"));
}

TEST_F(ResultRows, DistinctReturnsEachValueOnce) {
    EXPECT_EQ(column({"NULL", "-1.0000000000000001e+300", "-1.5", "0", "2.25"}), rows("SELECT DISTINCT d FROM t"));
    EXPECT_EQ((Rows{{"NULL", "-9223372036854775808"}, {"", "0"}, {"a", "NULL"}, {"ab", "-1"}, {"b", "7"}}),
              rows("SELECT DISTINCT s, b FROM t"));
    EXPECT_EQ(column({"5", "0", "-1", "-2147483648", "NULL"}), rows("SELECT DISTINCT i FROM t ORDER BY i DESC"));
}

// The limit takes the best rows of the whole input, not the first ones
// read: k 1 and 5 hold the largest b but are not read first together.
TEST_F(ResultRows, RowLimitAppliesAfterTheSort) {
    struct Case {
        const char *sql;
        Rows want;
    };
    const std::vector<Case> cases = {
        {"SELECT k FROM t ORDER BY b DESC, k LIMIT 3", column({"1", "5", "4"})},
        {"SELECT k FROM t ORDER BY s LIMIT (2 ROWS)", column({"3", "4"})},
        {"SELECT k FROM t ORDER BY d DESC LIMIT 1", column({"5"})},
        {"SELECT FIRST k FROM t ORDER BY k DESC", column({"6"})},
        {"SELECT k FROM t ORDER BY k LIMIT 0", {}},
        {"SELECT k FROM t ORDER BY k DESC LIMIT 100", column({"6", "5", "4", "3", "2", "1"})},
        {"SELECT DISTINCT i FROM t ORDER BY i LIMIT 3", column({"NULL", "-2147483648", "-1"})},
        {"SELECT DISTINCT b FROM t LIMIT 4", column({"NULL", "-9223372036854775808", "-1", "0"})},
    };
    for (const Case &c : cases) EXPECT_EQ(c.want, rows(c.sql)) << c.sql;
}

// A time limit bounds the rows that enter the sort; it is measured from
// each execution's own start.
TEST_F(ResultRows, TimeLimitHoldsOnEveryExecution) {
    KIV_STMT s = prepare("SELECT k FROM t ORDER BY k DESC LIMIT (1000 SECS)");
    for (int run = 0; run < 2; run++) {
        const QueryRows r = runQuery(s);
        EXPECT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(column({"6", "5", "4", "3", "2", "1"}), r.rows) << "execution " << run;
    }
    EXPECT_EQ(Rows{}, rows("SELECT k FROM t ORDER BY k LIMIT (0 MSECS)"));
}

TEST_F(ResultRows, AggregatesOverNoRowsGiveOneRowUnlessHavingFails) {
    EXPECT_EQ(column({"0"}), rows("SELECT COUNT(*) FROM t WHERE k > 100"));
    EXPECT_EQ(Rows{}, rows("SELECT COUNT(*) FROM t WHERE k > 100 HAVING COUNT(*) > 0"));
    EXPECT_EQ(Rows{}, rows("SELECT b, COUNT(*) FROM t WHERE k > 100 GROUP BY b")) << "no rows, no groups";
    EXPECT_EQ(column({"5"}), rows("SELECT COUNT(i) FROM t"));
    EXPECT_EQ(column({"6"}), rows("SELECT COUNT(*) FROM t WHERE k > 0"));
}

// Without tables there is no preparation pass: the one row still goes
// through the sort.
TEST_F(ResultRows, QueriesWithoutTablesSortTheirRow) {
    EXPECT_EQ(column({"7"}), rows("SELECT DISTINCT 7"));
    EXPECT_EQ(column({"x"}), rows("SELECT 'x' ORDER BY 1"));
    EXPECT_EQ(Rows{}, rows("SELECT 7 ORDER BY 1 LIMIT 0"));
}

// A cancel request is raised by the next fetch, sorted or not, and then
// forgotten.
TEST_F(ResultRows, CancelFailsTheNextFetch) {
    for (const char *sql : {"SELECT k FROM t ORDER BY k", "SELECT k FROM t"}) {
        SCOPED_TRACE(sql);
        KIV_STMT s = prepare(sql);
        static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
        static constexpr ZSQL_STMT_CALL kFetch{"kiv_stmtFetch", stmtCleanupFetch, nullptr, nullptr};
        ASSERT_EQ(sOKAY, kiv::sql::framedCall(s, kExec, [](KIV_STMT h, KIV_SQL) {
                      cxpSelect(h);
                      return sOKAY;
                  }));
        auto fetch = [&] {
            return kiv::sql::framedCall(
                s, kFetch, [](KIV_STMT h, KIV_SQL) { return cxpFetchRow(static_cast<STMT_EXEC *>(h->execpkt)); });
        };
        EXPECT_EQ(sOKAY, fetch());
        hdbc_->abortFlag = 1;
        EXPECT_EQ(eSQL_CANCELLED, fetch());
        EXPECT_EQ(0, hdbc_->abortFlag);
        EXPECT_EQ(sOKAY, closeExec(s));
    }
}

} // namespace result_rows_test
} // namespace
