// query_oracle_test.cpp - random queries over small tables with NULLs,
// their results checked against the reference evaluator of
// query_oracle.h and, where the dialects agree, against SQLite: LEFT and
// inner joins with ON conditions on both sides, anti-joins, DISTINCT,
// GROUP BY with COUNT, ORDER BY with LIMIT. The reference itself is checked
// against SQLite first, and on a few hand-made cases of the semantics where
// the engine's dialect departs from SQLite's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "query_oracle.h"

namespace {

namespace qo = kivtest::oracle;

constexpr int kOracleSets = 6;
constexpr int kOracleMaxRows = 6;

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
    const std::vector<qo::DataSet> sets = oracleDataSets(0x5EED0001);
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

} // namespace
