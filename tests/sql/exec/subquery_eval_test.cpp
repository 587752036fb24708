// subquery_eval_test.cpp - subqueries in whole queries run through the
// public interface: values, EXISTS, IN / NOT IN and comparisons quantified
// with ALL and SOME, correlated and not, their three-valued results, the
// correlated result cache and what an execution leaves to the next.
//
// A truth value is observed as the rows a WHERE keeps: a row kept by
// WHERE p is TRUE, one kept by WHERE NOT (p) FALSE, one kept by neither
// UNKNOWN.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"
#include "kiverrors.h"
#include "sql/eval/evaluator.h"
#include "sql/zsqlsys.h"

namespace subquery_eval_test {

using kivtest::sqlapi::Fetched;
using kivtest::sqlapi::TextRows;

// t: one row per x in 0..5 and one with x NULL (id 7).
// s: value sets by group g; the empty set is g 0.
// u: one w per k (k 1..3), for correlated values.
// one: a single row; w2: outer values with repeats, for run counts;
// big2: empty until a test fills it.
constexpr char kSubqDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, x INT32);\n"
                            "CREATE TABLE s (g INT32, v INT32);\n"
                            "CREATE TABLE u (k INT32 PRIMARY KEY, w INT32, name VARCHAR(10));\n"
                            "CREATE TABLE one (v INT32);\n"
                            "CREATE TABLE w2 (id INT32 PRIMARY KEY, k INT32);\n"
                            "CREATE TABLE big2 (v INT32, name VARCHAR(12), KEY (v));\n";

// The x of each id of t, in id order: the order of a truth string.
constexpr char kXs[] = "x = 0, 1, 2, 3, 4, 5, NULL";

int g_scalarCalls = 0;
void countScalarCall(int16_t) { ++g_scalarCalls; }

class SubqueryEval : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kSubqDdl; }
    void loadRows() override {
        insertRows("t", {"id", "x"}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, nullptr}});
        insertRows("s", {"g", "v"},
                   {{1, 1},
                    {1, nullptr}, // {1, NULL}
                    {2, nullptr},
                    {2, 1}, // {NULL, 1}
                    {3, 1},
                    {3, 2}, // {1, 2}
                    {4, 1},
                    {4, 5}, // {1, 5}
                    {5, 4},
                    {5, 4}, // {4, 4}
                    {6, 4},
                    {6, 5}, // {4, 5}
                    {7, nullptr},
                    {7, 4}, // {NULL, 4}
                    {8, 4},
                    {8, nullptr}, // {4, NULL}
                    {9, 7},       // {7}
                    {11, nullptr},
                    {11, nullptr}}); // {NULL, NULL}
        insertRows("u", {"k", "w", "name"}, {{1, 10, "ten"}, {2, 20, "twenty"}, {3, nullptr, nullptr}});
        insertRows("one", {"v"}, {{5}});
        insertRows("w2", {"id", "k"}, {{1, 1}, {2, 10}, {3, 1}, {4, 10}, {5, 10}, {6, 3}});
    }
    void TearDown() override {
        eeeSetScalarHook(nullptr);
        SqlApiTest::TearDown();
    }

    // The ids a query gave, as one text ("1 2 5").
    std::string ids(const std::string &sql) {
        const Fetched f = query(sql);
        EXPECT_EQ(sOKAY, f.rc) << sql << ": " << f.failure();
        std::string out;
        for (const auto &r : f.rows) out += (out.empty() ? "" : " ") + r.at(0);
        return out;
    }

    // The truth of predicate p over the rows of t, one letter per id in
    // id order: T, F or U.
    std::string truth(const std::string &p) {
        const Fetched yes = query("SELECT id FROM t WHERE " + p);
        const Fetched no = query("SELECT id FROM t WHERE NOT (" + p + ")");
        EXPECT_EQ(sOKAY, yes.rc) << p << ": " << yes.failure();
        EXPECT_EQ(sOKAY, no.rc) << p << ": " << no.failure();
        std::string out(7, 'U');
        for (const auto &r : yes.rows) out[std::stoul(r.at(0)) - 1] = 'T';
        for (const auto &r : no.rows) {
            char &c = out[std::stoul(r.at(0)) - 1];
            EXPECT_NE('T', c) << p << ": id " << r.at(0) << " kept by both p and NOT (p)";
            c = 'F';
        }
        return out;
    }
};

// ---- values and EXISTS --------------------------------------------------------------

TEST_F(SubqueryEval, ValueSubqueries) {
    const struct {
        const char *sql;
        TextRows rows;
    } cases[] = {
        {"SELECT id, (SELECT v FROM s WHERE g = 9) FROM t WHERE id < 3", {{"1", "7"}, {"2", "7"}}},
        // No row: NULL, which compares UNKNOWN and IS NULL.
        {"SELECT id, (SELECT v FROM s WHERE g = 0) FROM t WHERE id < 3", {{"1", "NULL"}, {"2", "NULL"}}},
        {"SELECT id FROM t WHERE (SELECT v FROM s WHERE g = 0) IS NULL AND id = 1", {{"1"}}},
        {"SELECT id FROM t WHERE x = (SELECT v FROM s WHERE g = 9) - 3", {{"5"}}},
        {"SELECT id FROM t WHERE x < (SELECT COUNT(*) FROM s WHERE g = 3)", {{"1"}, {"2"}}},
        // Correlated: one value per outer row, NULL where u has no row or
        // a NULL w; text values too.
        {"SELECT id, (SELECT w FROM u WHERE u.k = t.id) FROM t WHERE id < 5",
         {{"1", "10"}, {"2", "20"}, {"3", "NULL"}, {"4", "NULL"}}},
        {"SELECT id, (SELECT name FROM u WHERE u.k = t.id) FROM t WHERE id < 4",
         {{"1", "ten"}, {"2", "twenty"}, {"3", "NULL"}}},
        {"SELECT id FROM t WHERE x * 10 = (SELECT w FROM u WHERE u.k = t.id - 1)", {{"2"}, {"3"}}},
    };
    for (const auto &c : cases) {
        const Fetched f = query(c.sql);
        EXPECT_EQ(sOKAY, f.rc) << c.sql << ": " << f.failure();
        EXPECT_EQ(c.rows, f.rows) << c.sql << "\n" << kivtest::sqlapi::rowsText(f.rows);
    }
    // An empty value subquery compares UNKNOWN: neither p nor NOT (p).
    EXPECT_EQ("UUUUUUU", truth("x = (SELECT v FROM s WHERE g = 0)"));
    EXPECT_EQ("UUUUUUU", truth("x = (SELECT v FROM s WHERE s.g = t.id + 100)"));
}

TEST_F(SubqueryEval, ValueSubqueryWithTwoRowsFails) {
    for (const char *sql : {
             "SELECT id, (SELECT v FROM s WHERE g = 3) FROM t",
             "SELECT id FROM t WHERE x = (SELECT v FROM s WHERE g = 5)",
             "SELECT id FROM t WHERE x = (SELECT v FROM s WHERE s.g = t.id)",
         }) {
        const Fetched f = query(sql);
        EXPECT_EQ(eSQL_TOOMANYROWS, f.rc) << sql << ": " << f.failure();
        EXPECT_NE(std::string::npos, f.info.find("more than 1 row")) << f.info;
    }
}

TEST_F(SubqueryEval, Exists) {
    // Not correlated: the same answer for every row; correlated: by row.
    EXPECT_EQ("TTTTTTT", truth("EXISTS (SELECT * FROM s WHERE g = 11)"));
    EXPECT_EQ("FFFFFFF", truth("EXISTS (SELECT * FROM s WHERE g = 0)"));
    EXPECT_EQ("TTTTTTT", truth("NOT EXISTS (SELECT * FROM s WHERE g = 0)"));
    EXPECT_EQ("TTTFFFF", truth("EXISTS (SELECT * FROM u WHERE u.k = t.id)"));
    EXPECT_EQ("FFFTTTT", truth("NOT EXISTS (SELECT * FROM u WHERE u.k = t.id)"));
    // A NULL outer value finds nothing.
    EXPECT_EQ("FTTTFFF", truth("EXISTS (SELECT * FROM u WHERE u.k = t.x)"));
    // An outer reference two levels out.
    EXPECT_EQ("TTTFFFF", truth("EXISTS (SELECT * FROM s WHERE g = 9 AND EXISTS (SELECT * FROM u WHERE u.k = t.id))"));
}

// Subqueries that group, take distinct values or nest, and an outer
// query sorted by a subquery's value.
TEST_F(SubqueryEval, GroupedDistinctAndNested) {
    const struct {
        const char *sql;
        TextRows rows;
    } cases[] = {
        {"SELECT id FROM t WHERE x IN (SELECT COUNT(*) FROM s GROUP BY g)", {{"2"}, {"3"}}},
        {"SELECT id FROM t WHERE x IN (SELECT g FROM s GROUP BY g)", {{"2"}, {"3"}, {"4"}, {"5"}, {"6"}}},
        {"SELECT id FROM t WHERE x IN (SELECT DISTINCT v FROM s)", {{"2"}, {"3"}, {"5"}, {"6"}}},
        {"SELECT id, (SELECT COUNT(*) FROM s WHERE s.g = t.id + 2) FROM t",
         {{"1", "2"}, {"2", "2"}, {"3", "2"}, {"4", "2"}, {"5", "2"}, {"6", "2"}, {"7", "1"}}},
        {"SELECT id FROM t WHERE id IN (SELECT k FROM u WHERE EXISTS (SELECT * FROM s WHERE s.g = u.k AND s.v = t.x))",
         {{"2"}, {"3"}}},
        {"SELECT id FROM t WHERE x IN (SELECT v FROM s WHERE v IN (SELECT k FROM u))", {{"2"}, {"3"}}},
        {"SELECT id, (SELECT w FROM u WHERE u.k = t.id) FROM t WHERE id < 5 ORDER BY 2 DESC, id",
         {{"2", "20"}, {"1", "10"}, {"3", "NULL"}, {"4", "NULL"}}},
    };
    for (const auto &c : cases) {
        const Fetched f = query(c.sql);
        EXPECT_EQ(sOKAY, f.rc) << c.sql << ": " << f.failure();
        EXPECT_EQ(c.rows, f.rows) << c.sql << "\n" << kivtest::sqlapi::rowsText(f.rows);
    }
}

// ---- IN, NOT IN and quantified comparisons ------------------------------------------

// Each predicate over the set of group g, not correlated and correlated
// (the same set reached through an outer reference that does not change
// it): the same truth for every x of t.
TEST_F(SubqueryEval, QuantifiedComparisons) {
    const struct {
        const char *pred;  // %s: the condition that picks the set
        const char *truth; // for x = 0, 1, 2, 3, 4, 5, NULL
    } cases[] = {
        // {1, NULL}
        {"x IN (SELECT v FROM s WHERE g = 1%s)", "UTUUUUU"},
        {"x NOT IN (SELECT v FROM s WHERE g = 1%s)", "UFUUUUU"},
        {"x > ALL (SELECT v FROM s WHERE g = 1%s)", "FFUUUUU"},
        {"x >= SOME (SELECT v FROM s WHERE g = 1%s)", "UTTTTTU"},
        // {NULL, 1}: the order of the rows does not matter.
        {"x > ALL (SELECT v FROM s WHERE g = 2%s)", "FFUUUUU"},
        {"x IN (SELECT v FROM s WHERE g = 2%s)", "UTUUUUU"},
        // no rows
        {"x IN (SELECT v FROM s WHERE g = 0%s)", "FFFFFFF"},
        {"x NOT IN (SELECT v FROM s WHERE g = 0%s)", "TTTTTTT"},
        {"x > ALL (SELECT v FROM s WHERE g = 0%s)", "TTTTTTT"},
        {"x < SOME (SELECT v FROM s WHERE g = 0%s)", "FFFFFFF"},
        {"x = ALL (SELECT v FROM s WHERE g = 0%s)", "TTTTTTT"},
        {"x <> SOME (SELECT v FROM s WHERE g = 0%s)", "FFFFFFF"},
        // {NULL, NULL}
        {"x IN (SELECT v FROM s WHERE g = 11%s)", "UUUUUUU"},
        {"x NOT IN (SELECT v FROM s WHERE g = 11%s)", "UUUUUUU"},
        {"x < ALL (SELECT v FROM s WHERE g = 11%s)", "UUUUUUU"},
        {"x = ALL (SELECT v FROM s WHERE g = 11%s)", "UUUUUUU"},
        // {1, 2} and {1, 5}: the extremes decide.
        {"x > ALL (SELECT v FROM s WHERE g = 3%s)", "FFFTTTU"},
        {"x <= ALL (SELECT v FROM s WHERE g = 3%s)", "TTFFFFU"},
        {"x NOT IN (SELECT v FROM s WHERE g = 3%s)", "TFFTTTU"},
        {"x < SOME (SELECT v FROM s WHERE g = 4%s)", "TTTTTFU"},
        {"x > ANY (SELECT v FROM s WHERE g = 4%s)", "FFTTTTU"},
        // {4, 4}, {4, 5}, {NULL, 4}, {4, NULL}
        {"x = ALL (SELECT v FROM s WHERE g = 5%s)", "FFFFTFU"},
        {"x <> SOME (SELECT v FROM s WHERE g = 5%s)", "TTTTFTU"},
        {"x = ALL (SELECT v FROM s WHERE g = 6%s)", "FFFFFFU"},
        {"x <> SOME (SELECT v FROM s WHERE g = 6%s)", "TTTTTTU"},
        {"x = ALL (SELECT v FROM s WHERE g = 7%s)", "FFFFUFU"},
        {"x = ALL (SELECT v FROM s WHERE g = 8%s)", "FFFFUFU"},
        {"x <> SOME (SELECT v FROM s WHERE g = 8%s)", "TTTTUTU"},
        {"x = SOME (SELECT v FROM s WHERE g = 5%s)", "FFFFTFU"},
    };
    for (const auto &c : cases) {
        for (const char *corr : {"", " + 0 * t.id"}) {
            char pred[200];
            std::snprintf(pred, sizeof pred, c.pred, corr);
            EXPECT_EQ(c.truth, truth(pred)) << pred << " for " << kXs;
        }
    }
}

// ---- the correlated result cache and re-execution ----------------------------------------

// The subquery of kCounted calls ABS once per run (one has one row): the
// scalar calls count its runs. w2.k is 1, 10, 1, 10, 10, 3.
constexpr char kCounted[] = "SELECT id FROM w2 WHERE EXISTS (SELECT * FROM one WHERE ABS(one.v) < w2.k)";
constexpr char kCountedValue[] = "SELECT id, (SELECT ABS(one.v) + w2.k FROM one) FROM w2";

TEST_F(SubqueryEval, CorrelatedCacheRunsOncePerOuterValue) {
    eeeSetScalarHook(countScalarCall);
    for (const bool cache : {true, false}) {
        KIV_STMT s = stmt();
        s->use_btree = cache;
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, kCounted)) << lastInfo();
        g_scalarCalls = 0;
        Fetched f = execFetch(s);
        EXPECT_EQ(sOKAY, f.rc) << f.failure();
        EXPECT_EQ((TextRows{{"2"}, {"4"}, {"5"}}), f.rows) << kivtest::sqlapi::rowsText(f.rows);
        EXPECT_EQ(cache ? 3 : 6, g_scalarCalls) << (cache ? "with" : "without") << " the cache";

        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, kCountedValue)) << lastInfo();
        g_scalarCalls = 0;
        f = execFetch(s);
        EXPECT_EQ(sOKAY, f.rc) << f.failure();
        EXPECT_EQ((TextRows{{"1", "6"}, {"2", "15"}, {"3", "6"}, {"4", "15"}, {"5", "15"}, {"6", "8"}}), f.rows)
            << kivtest::sqlapi::rowsText(f.rows);
        EXPECT_EQ(cache ? 3 : 6, g_scalarCalls) << (cache ? "with" : "without") << " the cache";
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    }
}

// A subquery nested in a correlated one reads a column of the query two
// (or three) levels out that the correlated one does not read itself:
// rows with the same outer value of the correlated subquery (w2.k 1, 10,
// 1, 10, 10, 3) but another w2.id get their own results, with the cache
// as without it.
TEST_F(SubqueryEval, NestedReferenceFurtherOutIsPartOfTheOutcome) {
    const struct {
        const char *sql;
        TextRows rows;
    } cases[] = {
        {"SELECT id, (SELECT COUNT(*) FROM s WHERE s.g = w2.k AND EXISTS (SELECT * FROM t WHERE t.id = w2.id AND t.x > "
         "1)) FROM w2",
         {{"1", "0"}, {"2", "0"}, {"3", "2"}, {"4", "0"}, {"5", "0"}, {"6", "2"}}},
        {"SELECT id FROM w2 WHERE EXISTS (SELECT * FROM s WHERE s.g = w2.k AND s.v IN (SELECT x FROM t WHERE t.id = "
         "w2.id - 1))",
         {{"3"}}},
        {"SELECT id FROM w2 WHERE NOT EXISTS (SELECT * FROM s WHERE s.g = w2.k AND EXISTS (SELECT * FROM t WHERE t.id "
         "= w2.id AND t.x > 1))",
         {{"1"}, {"2"}, {"4"}, {"5"}}},
        // Three levels down, through a subquery that reads nothing outside.
        {"SELECT id FROM w2 WHERE EXISTS (SELECT * FROM s WHERE s.g = w2.k AND EXISTS (SELECT * FROM one WHERE EXISTS "
         "(SELECT * FROM t WHERE t.id = w2.id AND t.x > 1)))",
         {{"3"}, {"6"}}},
    };
    for (const auto &c : cases) {
        for (const bool cache : {true, false}) {
            KIV_STMT s = stmt();
            s->use_btree = cache;
            ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, c.sql)) << c.sql << ": " << lastInfo();
            const Fetched f = execFetch(s);
            EXPECT_EQ(sOKAY, f.rc) << c.sql << ": " << f.failure();
            EXPECT_EQ(c.rows, f.rows) << c.sql << (cache ? " with" : " without") << " the cache\n"
                                      << kivtest::sqlapi::rowsText(f.rows);
            EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        }
    }
}

// A prepared statement executed again sees the rows as they are then:
// neither a non-correlated outcome nor a correlated cache entry is kept
// from one execution to the next.
TEST_F(SubqueryEval, NothingCachedOutlivesAnExecution) {
    eeeSetScalarHook(countScalarCall);
    const struct {
        const char *sql;
        TextRows before, after;
    } cases[] = {
        {"SELECT id FROM t WHERE x IN (SELECT v FROM s WHERE g = 20)", {}, {{"4"}}},
        {"SELECT id FROM t WHERE x NOT IN (SELECT v FROM s WHERE g = 20) AND id < 5",
         {{"1"}, {"2"}, {"3"}, {"4"}},
         {{"1"}, {"2"}, {"3"}}},
        {"SELECT id FROM t WHERE x < ALL (SELECT v FROM s WHERE g = 20) AND id < 6",
         {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}},
         {{"1"}, {"2"}, {"3"}}},
        {"SELECT id FROM t WHERE EXISTS (SELECT * FROM s WHERE g = 20) AND id = 1", {}, {{"1"}}},
        {"SELECT id, (SELECT v FROM s WHERE g = 20) FROM t WHERE id = 1", {{"1", "NULL"}}, {{"1", "3"}}},
        {"SELECT id FROM t WHERE EXISTS (SELECT * FROM s WHERE s.g = t.id + 10) AND id < 3", {{"1"}}, {{"1"}, {"2"}}},
    };
    std::vector<KIV_STMT> stmts;
    for (const auto &c : cases) {
        stmts.push_back(stmt());
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(stmts.back(), c.sql)) << c.sql << ": " << lastInfo();
        const Fetched f = execFetch(stmts.back());
        EXPECT_EQ(sOKAY, f.rc) << c.sql << ": " << f.failure();
        EXPECT_EQ(c.before, f.rows) << c.sql << "\n" << kivtest::sqlapi::rowsText(f.rows);
    }
    insertRows("s", {"g", "v"}, {{20, 3}, {12, 0}});
    for (size_t i = 0; i < stmts.size(); i++) {
        const Fetched f = execFetch(stmts[i]);
        EXPECT_EQ(sOKAY, f.rc) << cases[i].sql << ": " << f.failure();
        EXPECT_EQ(cases[i].after, f.rows) << cases[i].sql << "\n" << kivtest::sqlapi::rowsText(f.rows);
        EXPECT_EQ(sOKAY, kiv_stmtFree(stmts[i]));
    }
    // The correlated cache starts empty again: three runs in each execution.
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, kCounted)) << lastInfo();
    for (int run = 0; run < 2; run++) {
        g_scalarCalls = 0;
        const Fetched f = execFetch(s);
        EXPECT_EQ(sOKAY, f.rc) << f.failure();
        EXPECT_EQ(3, g_scalarCalls) << "execution " << run;
        if (run == 0) insertRows("w2", {"id", "k"}, {{7, 3}});
    }
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// More outer values and set values than the caches keep in memory at
// their smallest: entries leave for the cache's file and come back.
TEST_F(SubqueryEval, CachesBeyondTheirMemory) {
    for (const char *opt : {"groupbycachesize", "distinctcachesize", "orderbycachesize"})
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, opt, "100")) << opt;
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "slotspercachenode", "5"));
    // big2: v 0..1199 with a name each; w2 gets 1400 rows whose k take 700
    // values, each again 700 rows later; 50 of them have no big2 row.
    std::vector<kivtest::sqlapi::CellRow> rows2, rows;
    for (int v = 0; v < 1200; v++) rows2.push_back({v, "n" + std::to_string(v)});
    for (int i = 0; i < 1400; i++) rows.push_back({i + 100, i % 700 + (i % 700 >= 650 ? 600 : 0)});
    ASSERT_NO_FATAL_FAILURE(insertRows("big2", {"v", "name"}, rows2));
    ASSERT_NO_FATAL_FAILURE(insertRows("w2", {"id", "k"}, rows));
    const char *corr = "SELECT id, k, (SELECT name FROM big2 WHERE big2.v = w2.k) FROM w2 WHERE id >= 100";
    Fetched with, without;
    for (const bool cache : {true, false}) {
        KIV_STMT st = stmt();
        st->use_btree = cache;
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(st, corr)) << lastInfo();
        (cache ? with : without) = execFetch(st);
        EXPECT_EQ(sOKAY, kiv_stmtFree(st));
    }
    ASSERT_EQ(sOKAY, with.rc) << with.failure();
    ASSERT_EQ(sOKAY, without.rc) << without.failure();
    ASSERT_EQ(1400u, with.rows.size());
    EXPECT_EQ(without.rows, with.rows);
    size_t named = 0;
    for (const auto &r : with.rows) {
        const int k = std::stoi(r.at(1));
        EXPECT_EQ(k < 1200 ? "n" + std::to_string(k) : "NULL", r.at(2)) << "k " << k;
        if (r.at(2) != "NULL") named++;
    }
    EXPECT_EQ(1300u, named);
    // The value set of IN and NOT IN over 1200 values.
    const Fetched in = query("SELECT COUNT(*) FROM w2 WHERE k IN (SELECT v FROM big2) AND id >= 100");
    const Fetched notIn = query("SELECT COUNT(*) FROM w2 WHERE k NOT IN (SELECT v FROM big2) AND id >= 100");
    ASSERT_EQ(sOKAY, in.rc) << in.failure();
    ASSERT_EQ(sOKAY, notIn.rc) << notIn.failure();
    EXPECT_EQ((TextRows{{std::to_string(named)}}), in.rows);
    EXPECT_EQ((TextRows{{std::to_string(1400 - named)}}), notIn.rows);
}

} // namespace subquery_eval_test
