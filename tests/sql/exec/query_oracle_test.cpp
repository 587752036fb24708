// query_oracle_test.cpp - random queries over small tables with NULLs run
// by the executor, their results checked against the reference evaluator
// of query_oracle.h and, where the dialects agree, against SQLite: LEFT
// and inner joins with ON conditions on both sides, anti-joins, DISTINCT,
// GROUP BY with COUNT, ORDER BY with LIMIT. The reference itself is checked
// against SQLite, and on a few hand-made cases of the semantics where the
// engine's dialect departs from SQLite's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "exec_run.h"
#include "query_oracle.h"

namespace {

namespace qo = kivtest::oracle;

constexpr int kOracleSets = 6;
constexpr int kOracleMaxRows = 6;
constexpr uint64_t kOracleDataSeed = 0x5EED0001;

std::vector<qo::DataSet> oracleDataSets(uint64_t seed) {
    qo::Rng rng(seed);
    std::vector<qo::DataSet> sets;
    for (int n = 0; n < kOracleSets; ++n) sets.push_back(qo::randomDataSet(rng, n, kOracleMaxRows));
    return sets;
}

// Hand-made cases of the reference's semantics, one data set: ta0 holds
// the preserved rows, tb0 the inner ones.
struct ReferenceCase {
    const char *what;
    std::function<qo::Query()> query;
    std::vector<std::vector<std::string>> want; // in order
};

TEST(QueryOracleReference, OuterJoinSemantics) {
    qo::DataSet d;
    d.number = 0;
    d.tables[0] = {{qo::Val::num(1), qo::Val::num(1), qo::Val::num(0), qo::Val::str("a")},
                   {qo::Val::num(2), qo::Val::num(2), qo::Val::num(1), qo::Val::none()},
                   {qo::Val::num(3), qo::Val::none(), qo::Val::num(1), qo::Val::str("")},
                   {qo::Val::num(4), qo::Val::none(), qo::Val::none(), qo::Val::none()}};
    d.tables[1] = {{qo::Val::num(1), qo::Val::num(1), qo::Val::num(5), qo::Val::str("b")},
                   {qo::Val::num(2), qo::Val::num(1), qo::Val::num(6), qo::Val::none()}};
    // SELECT a.id, b.id FROM ta0 a LEFT JOIN tb0 b ON <on> [WHERE <where>]
    auto cmp = [](qo::ColRef l, int op, qo::Val v) {
        qo::Expr e;
        e.lhs = l;
        e.op = op;
        e.lit = v;
        return e;
    };
    auto eqJoin = [] {
        qo::Expr e;
        e.lhs = {1, 1};
        e.rhsCol = true;
        e.rhs = {0, 1};
        return e;
    };
    auto base = [](std::vector<qo::Expr> on) {
        qo::Query q;
        q.shapes = {0, 1};
        q.joins = {{true, std::move(on)}};
        q.items = {{qo::SelItem::Column, {0, 0}}, {qo::SelItem::Column, {1, 0}}};
        q.orderBy = {{0, false, false}, {1, false, false}};
        return q;
    };
    const ReferenceCase cases[] = {
        {"every inner row of a preserved row rejected by ON: the row comes once, NULL-extended",
         [&] {
             return base({eqJoin(), cmp({1, 2}, 0, qo::Val::num(7))});
         },
         {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {"an inner-table ON conjunct picks among the matches",
         [&] {
             return base({eqJoin(), cmp({1, 2}, 0, qo::Val::num(6))});
         },
         {{"1", "2"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {"a preserved-only ON conjunct filters like WHERE",
         [&] {
             return base({eqJoin(), cmp({0, 2}, 0, qo::Val::num(0))});
         },
         {{"1", "1"}, {"1", "2"}}},
        {"WHERE after the extension: the anti-join",
         [&] {
             qo::Query q = base({eqJoin()});
             qo::Expr w;
             w.kind = qo::Expr::IsNull;
             w.lhs = {1, 0};
             q.where = w;
             return q;
         },
         {{"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {"NULL first ascending, last descending; LIMIT after the sort",
         [&] {
             qo::Query q;
             q.shapes = {0};
             q.items = {{qo::SelItem::Column, {0, 3}}};
             q.orderBy = {{0, true, true}};
             q.limit = 2;
             return q;
         },
         {{"a"}, {""}}},
        {"NULLs form one group",
         [&] {
             qo::Query q;
             q.shapes = {0};
             q.items = {{qo::SelItem::Column, {0, 3}}, {qo::SelItem::CountStar, {}}};
             q.groupBy = {{0, 3}};
             q.orderBy = {{0, false, false}};
             return q;
         },
         {{"NULL", "2"}, {"", "1"}, {"a", "1"}}},
    };
    for (const ReferenceCase &c : cases) {
        const qo::Query q = c.query();
        qo::TextRows got = qo::renderRows(qo::evaluate(q, d));
        if (q.limit >= 0) got.resize(std::min(got.size(), static_cast<size_t>(q.limit)));
        EXPECT_EQ(c.want, got) << c.what << "\n" << qo::queryText(q, d);
    }
}

#ifdef KIV_HAVE_SQLITE3
// The reference against SQLite on the queries whose semantics the two
// share: a fault of the reference shows here, not as an engine fault.
TEST(QueryOracleReference, AgreesWithSqlite) {
    const std::vector<qo::DataSet> sets = oracleDataSets(kOracleDataSeed);
    qo::SqlitePeer peer;
    ASSERT_EQ(SQLITE_OK, peer.load(sets));
    qo::Rng rng(0x5EED0002);
    qo::QueryGen gen(rng);
    int checked = 0;
    for (int i = 0; i < 600; ++i) {
        const qo::DataSet &d = sets[static_cast<size_t>(rng.below(kOracleSets))];
        const qo::Query q = i % 2 == 0 ? gen.joinQuery(d.number) : gen.shapeQuery(d.number);
        if (!qo::sqliteAgrees(q)) continue;
        ++checked;
        const std::string report = qo::checkQuery(
            q, d, [&](const std::string &sql, std::string *error) { return peer.run(sql, error); }, "SQLite");
        ASSERT_TRUE(report.empty()) << report;
    }
    EXPECT_GT(checked, 400);
}
#endif

// The data sets in a database of the engine: each query runs through the
// executor and is checked against the reference (every query) and SQLite
// (the queries whose semantics it shares).
class QueryOracleTest : public kivtest::exec::ExecTest {
  protected:
    QueryOracleTest() : sets_(oracleDataSets(kOracleDataSeed)), ddl_(qo::dataSetDdl(kOracleSets)) {}

    const char *ddl() const override { return ddl_.c_str(); }
    void loadRows() override {
        for (const qo::DataSet &d : sets_)
            for (int t = 0; t < qo::kShapes; ++t)
                if (!d.tables[t].empty())
                    insertRows(d.tableName(t).c_str(), {"id", "x", "y", "s"},
                               qo::cellRows<kivtest::exec::Row>(d.tables[t]));
    }

    qo::TextRows engineRows(const std::string &sql, std::string *error) {
        const kivtest::exec::QueryRows r = runQuery(sql);
        if (r.rc != sOKAY) *error = "code " + std::to_string(r.rc) + " " + r.info;
        return r.rows;
    }

    // count random queries of the kind (joins or result shapes) from seed:
    // every mismatch is reported (the first few in full).
    void checkRandom(uint64_t seed, int count, bool joins) {
#ifdef KIV_HAVE_SQLITE3
        qo::SqlitePeer peer;
        ASSERT_EQ(SQLITE_OK, peer.load(sets_));
#endif
        qo::Rng rng(seed);
        qo::QueryGen gen(rng);
        const qo::Runner engine = [this](const std::string &sql, std::string *error) { return engineRows(sql, error); };
        int failures = 0;
        for (int i = 0; i < count && failures < 3; ++i) {
            const qo::DataSet &d = sets_[static_cast<size_t>(rng.below(kOracleSets))];
            const qo::Query q = joins ? gen.joinQuery(d.number) : gen.shapeQuery(d.number);
            const std::string report = qo::checkQuery(q, d, engine, "engine");
            if (!report.empty()) {
                ++failures;
                ADD_FAILURE() << "query " << i << " differs from the reference: " << report;
                continue;
            }
#ifdef KIV_HAVE_SQLITE3
            if (!qo::sqliteAgrees(q)) continue;
            qo::Query all = q;
            all.limit = -1;
            all.first = false;
            std::string error;
            const qo::TextRows want = peer.run(qo::queryText(all, d), &error);
            ASSERT_EQ("", error) << qo::queryText(all, d);
            const qo::TextRows got = engineRows(qo::queryText(q, d), &error);
            const std::string what = qo::compareResult(q, got, want);
            if (!what.empty()) {
                ++failures;
                ADD_FAILURE() << "query " << i << " differs from SQLite: " << qo::queryText(q, d) << "\n"
                              << what << "\nengine:\n"
                              << qo::rowsText(got) << "SQLite (before any LIMIT):\n"
                              << qo::rowsText(want) << qo::dataText(q, d);
            }
#endif
        }
    }

    std::vector<qo::DataSet> sets_;
    std::string ddl_;
};

TEST_F(QueryOracleTest, OuterJoins) { checkRandom(0x0A11CE01, 250, true); }

TEST_F(QueryOracleTest, DistinctGroupOrderLimit) { checkRandom(0x0A11CE02, 250, false); }

} // namespace

namespace {

// Joins through a key whose column type differs from the outer column's:
// the outer value is converted to the key column's type for the lookup.
class QueryKeyTypesTest : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE k64 (id INT32 PRIMARY KEY, b INT64, KEY (b));\n"
               "CREATE TABLE k32 (a INT32, c INT16);\n";
    }
    void loadRows() override {
        insertRows("k64", {"id", "b"}, {{1, int64_t{10}}, {2, int64_t{20}}, {3, nullptr}});
        insertRows("k32", {"a", "c"}, {{10, 20}, {30, 10}, {nullptr, nullptr}});
    }
};

TEST_F(QueryKeyTypesTest, JoinConvertsTheOuterValueToTheKeyType) {
    struct Case {
        const char *sql;
        std::vector<std::vector<std::string>> want; // sorted
    };
    const Case cases[] = {
        {"SELECT k32.a, k64.id FROM k32 LEFT JOIN k64 ON k64.b = k32.a",
         {{"10", "1"}, {"30", "NULL"}, {"NULL", "NULL"}}},
        {"SELECT k32.a, k64.id FROM k32 JOIN k64 ON k64.b = k32.a", {{"10", "1"}}},
        {"SELECT k32.c, k64.id FROM k32, k64 WHERE k64.b = k32.c", {{"10", "1"}, {"20", "2"}}},
    };
    for (const Case &c : cases) {
        kivtest::exec::QueryRows r = runQuery(c.sql);
        EXPECT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        std::sort(r.rows.begin(), r.rows.end());
        EXPECT_EQ(c.want, r.rows) << c.sql;
    }
}

} // namespace
