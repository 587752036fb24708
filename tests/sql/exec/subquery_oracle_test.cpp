// subquery_oracle_test.cpp - random subqueries over small tables with NULLs
// run by the executor, their results checked against the reference
// evaluator of subquery_oracle.h and, for the forms the two dialects share
// (IN, NOT IN, EXISTS, value subqueries of at most one row), against
// SQLite: correlated and not, with the statement's result cache (use_btree)
// on and off, each on a statement that is prepared again for every query
// and executed twice, the cache switched in between. The reference itself
// is checked on hand-made cases of the three-valued rules and against
// SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exec_run.h"
#include "subquery_oracle.h"

namespace subquery_oracle_test {

namespace qo = kivtest::oracle;
namespace so = kivtest::suboracle;

constexpr int kSubqSets = 8;
constexpr int kSubqMaxRows = 12;
constexpr uint64_t kSubqDataSeed = 0x5EB0A001;

std::vector<qo::DataSet> subqDataSets(uint64_t seed) {
    qo::Rng rng(seed);
    std::vector<qo::DataSet> sets;
    for (int n = 0; n < kSubqSets; ++n) sets.push_back(qo::randomDataSet(rng, n, kSubqMaxRows));
    return sets;
}

qo::Row subqRow(int id, qo::Val x, qo::Val y = qo::Val::none(), qo::Val s = qo::Val::none()) {
    return {qo::Val::num(id), x, y, s};
}

// ---- the reference on hand-made cases ----

// ta0: x = 0, 1, 2, 3, NULL (ids 1..5). tb0: value sets by y: y 1 {1, NULL},
// y 2 {4, 4}, y 3 {4, 5}, y 4 {NULL, 4}; no row has y 0.
qo::DataSet handMadeSet() {
    qo::DataSet d;
    const qo::Val n = qo::Val::none();
    d.tables[0] = {subqRow(1, qo::Val::num(0)), subqRow(2, qo::Val::num(1)), subqRow(3, qo::Val::num(2)),
                   subqRow(4, qo::Val::num(3)), subqRow(5, n)};
    d.tables[1] = {subqRow(1, qo::Val::num(1), qo::Val::num(1)),
                   subqRow(2, n, qo::Val::num(1)),
                   subqRow(3, qo::Val::num(4), qo::Val::num(2)),
                   subqRow(4, qo::Val::num(4), qo::Val::num(2)),
                   subqRow(5, qo::Val::num(4), qo::Val::num(3)),
                   subqRow(6, qo::Val::num(5), qo::Val::num(3)),
                   subqRow(7, n, qo::Val::num(4)),
                   subqRow(8, qo::Val::num(4), qo::Val::num(4))};
    return d;
}

// SELECT b.x FROM tb0 b WHERE b.y = y.
so::Sub setOf(int y) {
    so::Sub s;
    s.shape = 1;
    s.col = 1;
    qo::Expr e;
    e.lhs = {so::kInner, 2};
    e.lit = qo::Val::num(y);
    s.where.push_back(e);
    return s;
}

so::Pred subPred(so::Pred::Kind kind, int y, int op = 0, int quant = 0) {
    so::Pred p;
    p.kind = kind;
    p.left.col = {so::kOuter, 1};
    p.op = op;
    p.quant = quant;
    p.sub = setOf(y);
    return p;
}

// The truth of p for each row of ta0 by the reference: T, F or U.
std::string referenceTruth(const so::Pred &p, const qo::DataSet &d) {
    so::Query q;
    q.items.push_back({false, 0, {}});
    q.where = p;
    const so::Outcome yes = so::evaluate(q, d), no = so::evaluate(so::negated(q), d);
    EXPECT_FALSE(yes.fails || no.fails || yes.mayFail || no.mayFail) << so::queryText(q, d);
    return so::truthLetters(d.tables[0], qo::renderRows(yes.rows), qo::renderRows(no.rows));
}

TEST(SubqueryOracleReference, ThreeValuedRules) {
    const qo::DataSet d = handMadeSet();
    using P = so::Pred;
    const struct {
        so::Pred pred;
        const char *truth; // for x = 0, 1, 2, 3, NULL
    } cases[] = {
        {subPred(P::In, 1), "UTUUU"},          {subPred(P::NotIn, 1), "UFUUU"},
        {subPred(P::Quant, 1, 4, 0), "FFUUU"}, // > ALL {1, NULL}
        {subPred(P::Quant, 4, 4, 0), "FFFFU"}, // > ALL {NULL, 4}
        {subPred(P::Quant, 1, 5, 1), "UTTTU"}, // >= SOME {1, NULL}
        {subPred(P::In, 0), "FFFFF"},          {subPred(P::NotIn, 0), "TTTTT"},
        {subPred(P::Quant, 0, 4, 0), "TTTTT"}, // > ALL, no rows
        {subPred(P::Quant, 0, 2, 2), "FFFFF"}, // < ANY, no rows
        {subPred(P::Quant, 2, 0, 0), "FFFFU"}, // = ALL {4, 4}
        {subPred(P::Quant, 3, 0, 0), "FFFFU"}, // = ALL {4, 5}
        {subPred(P::Quant, 3, 1, 1), "TTTTU"}, // <> SOME {4, 5}
        {subPred(P::Quant, 3, 2, 0), "TTTTU"}, // < ALL {4, 5}
        {subPred(P::Quant, 3, 4, 2), "FFFFU"}, // > ANY {4, 5}
        {subPred(P::Exists, 0), "FFFFF"},      {subPred(P::NotExists, 0), "TTTTT"},
        {subPred(P::Exists, 1), "TTTTT"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.truth, referenceTruth(c.pred, d)) << so::predText(c.pred, d) << " for x = 0, 1, 2, 3, NULL";

    // A value subquery: NULL without a row (compares UNKNOWN), its value
    // with one, a failure with two; an aggregate has one row.
    so::Pred none = subPred(P::ValueCmp, 0);
    none.sub.select = so::Sub::Column;
    EXPECT_EQ("UUUUU", referenceTruth(none, d));
    so::Pred count = subPred(P::ValueCmp, 0);
    count.sub.select = so::Sub::CountStar;
    EXPECT_EQ("TFFFU", referenceTruth(count, d)); // x = COUNT(*) of no rows
    so::Pred max = subPred(P::ValueCmp, 1, 2);
    max.sub.select = so::Sub::Max;
    EXPECT_EQ("TFFFU", referenceTruth(max, d)); // x < MAX {1, NULL}

    so::Query two;
    two.items = {{false, 0, {}}, {true, 0, setOf(2)}};
    so::Outcome o = so::evaluate(two, d);
    EXPECT_TRUE(o.fails);
    EXPECT_TRUE(o.mayFail); // not correlated: it may fail before any row
    two.items[1].s = setOf(0);
    o = so::evaluate(two, d);
    EXPECT_FALSE(o.fails || o.mayFail);
    EXPECT_EQ((qo::TextRows{{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}, {"5", "NULL"}}),
              qo::renderRows(o.rows));
    // Correlated (b.y = a.x): the rows with x 1, 2 and 3 see two rows, the
    // others none; WHERE a.x < 1 keeps only one that sees none.
    so::Sub corr = setOf(0);
    corr.where[0].rhsCol = true;
    corr.where[0].rhs = {so::kOuter, 1};
    two.items[1].s = corr;
    o = so::evaluate(two, d);
    EXPECT_TRUE(o.fails);
    EXPECT_FALSE(o.mayFail);
    so::Pred below;
    below.plain.lhs = {so::kOuter, 1};
    below.plain.op = 2;
    below.plain.lit = qo::Val::num(1);
    two.where = below;
    o = so::evaluate(two, d);
    EXPECT_FALSE(o.fails || o.mayFail);
    EXPECT_EQ((qo::TextRows{{"1", "NULL"}}), qo::renderRows(o.rows));
    // By key (b.id = a.x): at most one row, NULL without one.
    corr.where[0].lhs.col = 0;
    corr.byKey = true;
    two.items[1].s = corr;
    two.where.reset();
    o = so::evaluate(two, d);
    EXPECT_FALSE(o.fails || o.mayFail);
    EXPECT_EQ((qo::TextRows{{"1", "NULL"}, {"2", "1"}, {"3", "NULL"}, {"4", "4"}, {"5", "NULL"}}),
              qo::renderRows(o.rows));
}

// The comparison of outcomes: a failure expected, allowed or not; the
// order of sort keys.
TEST(SubqueryOracleReference, CompareOutcome) {
    so::Outcome rows;
    rows.rows = {{qo::Val::num(1)}, {qo::Val::num(2)}};
    so::Outcome fails;
    fails.fails = true;
    so::Outcome either = rows;
    either.mayFail = true;
    so::Outcome sorted; // by its second column
    sorted.rows = {{qo::Val::num(1), qo::Val::str("b")},
                   {qo::Val::num(2), qo::Val::str("a")},
                   {qo::Val::num(3), qo::Val::str("a")}};
    sorted.sortItems = {1};
    const std::string tooMany = "code -15088 Subquery returns more than 1 row";
    const struct {
        const so::Outcome &want;
        qo::TextRows got;
        std::string error;
        bool ok;
    } cases[] = {
        {rows, {{"2"}, {"1"}}, "", true},
        {rows, {{"1"}, {"1"}}, "", false},
        {rows, {{"1"}}, "", false},
        {rows, {}, tooMany, false},
        {fails, {}, tooMany, true},
        {fails, {{"1"}}, tooMany, true},
        {fails, {}, "", false},
        {fails, {}, "code -15001 other", false},
        {either, {}, tooMany, true},
        {either, {{"1"}, {"2"}}, "", true},
        {either, {{"1"}}, "", false},
        {sorted, {{"1", "b"}, {"3", "a"}, {"2", "a"}}, "", true}, // equal keys in any order
        {sorted, {{"2", "a"}, {"1", "b"}, {"3", "a"}}, "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.ok, so::compareOutcome(c.want, c.got, c.error).empty())
            << qo::rowsText(c.got) << c.error << ": " << so::compareOutcome(c.want, c.got, c.error);
}

// Whether NOT IN is a predicate of the outer WHERE (not of a subquery's).
bool outerNotIn(const so::Pred &p) {
    return p.kind == so::Pred::NotIn || std::any_of(p.kids.begin(), p.kids.end(), outerNotIn);
}

// The shrinker, on a fault that shows wherever NOT IN is: a query with one
// NOT IN, in its WHERE among other predicates, items and conjuncts, shrinks
// to the NOT IN alone over a subquery without conditions.
TEST(SubqueryOracleReference, ShrinkerKeepsOnlyTheFailingPart) {
    const std::vector<qo::DataSet> sets = subqDataSets(kSubqDataSeed);
    const qo::DataSet &d = sets[1];
    qo::Rng rng(0x5EB0A003);
    so::SubqueryGen gen(rng);
    auto notIn = [&](const so::Query &q) { return so::queryText(q, d).find(" NOT IN ") != std::string::npos; };
    int shrunk = 0;
    for (int i = 0; i < 3000 && shrunk < 20; ++i) {
        so::Query q = gen.whereQuery(d.number);
        const std::string text = so::queryText(q, d);
        const size_t at = text.find(" NOT IN ");
        if (at == std::string::npos || text.find(" NOT IN ", at + 1) != std::string::npos || !outerNotIn(*q.where) ||
            q.where->kind == so::Pred::NotIn)
            continue;
        ++shrunk;
        const so::Query small = so::shrinkQuery(q, notIn);
        const std::string shown = text + "\nshrunk to " + so::queryText(small, d);
        ASSERT_TRUE(small.where.has_value()) << shown;
        EXPECT_EQ(so::Pred::NotIn, small.where->kind) << shown;
        EXPECT_EQ(1u, small.items.size()) << shown;
        EXPECT_TRUE(small.where->sub.where.empty() && small.where->sub.nested.empty()) << shown;
        EXPECT_FALSE(small.where->other.has_value()) << shown;
    }
    EXPECT_EQ(20, shrunk);
}

#ifdef KIV_HAVE_SQLITE3
// The reference against SQLite on the forms the two share: a fault of the
// reference shows here, not as an engine fault.
TEST(SubqueryOracleReference, AgreesWithSqlite) {
    const std::vector<qo::DataSet> sets = subqDataSets(kSubqDataSeed);
    qo::SqlitePeer peer;
    ASSERT_EQ(SQLITE_OK, peer.load(sets));
    const qo::Runner sqlite = [&](const std::string &sql, std::string *error) { return peer.run(sql, error); };
    qo::Rng rng(0x5EB0A002);
    so::SubqueryGen gen(rng);
    int checked = 0;
    for (int i = 0; i < 1200 && checked < 500; ++i) {
        const qo::DataSet &d = sets[static_cast<size_t>(rng.below(kSubqSets))];
        const so::Query q = i % 4 == 0   ? gen.selectQuery(d.number)
                            : i % 4 == 1 ? gen.groupQuery(d.number)
                                         : gen.whereQuery(d.number);
        if (!so::sqliteShares(q)) continue;
        ++checked;
        for (const so::Query &v : {q, so::negated(q)}) {
            const std::string report = so::checkQuery(v, d, sqlite, "SQLite");
            ASSERT_TRUE(report.empty()) << report;
        }
    }
    EXPECT_EQ(500, checked);
}
#endif

// ---- the engine ----

// The data sets in a database of the engine: each query runs through the
// executor on two statements, one with the correlated result cache and one
// without, each prepared again for every query and executed twice (the
// second time with the cache switched).
class SubqueryOracleTest : public kivtest::exec::ExecTest {
  protected:
    SubqueryOracleTest() : sets_(subqDataSets(kSubqDataSeed)), ddl_(qo::dataSetDdl(kSubqSets)) {}

    const char *ddl() const override { return ddl_.c_str(); }
    void loadRows() override {
        for (const qo::DataSet &d : sets_)
            for (int t = 0; t < qo::kShapes; ++t) addRows(d, t, d.tables[t]);
    }

    void addRows(const qo::DataSet &d, int shape, const qo::Rows &rows) {
        if (!rows.empty())
            insertRows(d.tableName(shape).c_str(), {"id", "x", "y", "s"}, qo::cellRows<kivtest::exec::Row>(rows));
    }

    static std::string failure(const kivtest::exec::QueryRows &r) {
        return "code " + std::to_string(r.rc) + " " + r.info;
    }

    // Runs a query on the statement of the cache setting: prepared, then
    // executed twice, the second time with the other setting; the second
    // execution must give what the first gave.
    qo::TextRows engineRows(bool cache, const std::string &sql, std::string *error) {
        KIV_STMT &s = cache ? withCache_ : withoutCache_;
        if (s == nullptr) s = stmt();
        s->use_btree = cache;
        if (kiv_stmtPrepare(s, sql.c_str()) != sOKAY) {
            *error = "prepare: " + lastInfo();
            return {};
        }
        kivtest::exec::QueryRows first = runQuery(s);
        s->use_btree = !cache;
        kivtest::exec::QueryRows again = runQuery(s);
        s->use_btree = cache;
        if (first.rc != sOKAY) *error = failure(first);
        // The same rows (rows of equal sort keys may come in another order).
        qo::TextRows a = first.rows, b = again.rows;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (first.rc != again.rc || (first.rc == sOKAY && a != b))
            *error = std::string("executed again with use_btree ") + (cache ? "off: " : "on: ") + failure(again) +
                     "\n" + qo::rowsText(again.rows) + "after " + failure(first);
        return first.rows;
    }

    qo::Runner engine(bool cache) {
        return [this, cache](const std::string &sql, std::string *error) { return engineRows(cache, sql, error); };
    }

    // Checks q and its negation with the cache on and off (and, where the
    // dialects agree, against SQLite): "" or the reports.
    std::string check(const so::Query &q, const qo::DataSet &d) {
        for (const so::Query &v : {q, so::negated(q)})
            for (const bool cache : {true, false}) {
                const std::string report =
                    so::checkQuery(v, d, engine(cache), cache ? "engine, use_btree on" : "engine, use_btree off");
                if (!report.empty()) return report;
            }
#ifdef KIV_HAVE_SQLITE3
        if (so::sqliteShares(q))
            for (const so::Query &v : {q, so::negated(q)}) {
                std::string error;
                const qo::TextRows want = peer_.run(so::queryText(v, d), &error);
                if (!error.empty()) return "SQLite: " + error + "\n" + so::queryText(v, d);
                const qo::TextRows got = engineRows(true, so::queryText(v, d), &error);
                so::Outcome o;
                for (const auto &r : want) {
                    o.rows.emplace_back();
                    for (const std::string &c : r) o.rows.back().push_back(qo::Val::str(c));
                }
                const std::string what = so::compareOutcome(o, got, error);
                if (!what.empty())
                    return "differs from SQLite: " + so::queryText(v, d) + "\n" + what + "\nengine:\n" +
                           qo::rowsText(got) + "SQLite:\n" + qo::rowsText(want) + so::dataText(v, d);
            }
#endif
        return "";
    }

    enum Kind { kWhere, kSelect, kGrouped };

    // count random queries of a kind from seed (WHERE predicates, value
    // subqueries in the select list, grouped queries): every mismatch is
    // reported (the first few).
    void checkRandom(uint64_t seed, int count, Kind kind) {
#ifdef KIV_HAVE_SQLITE3
        ASSERT_EQ(SQLITE_OK, peer_.load(sets_));
#endif
        qo::Rng rng(seed);
        so::SubqueryGen gen(rng);
        int failures = 0;
        for (int i = 0; i < count && failures < 3; ++i) {
            const qo::DataSet &d = sets_[static_cast<size_t>(rng.below(kSubqSets))];
            const so::Query q = kind == kSelect    ? gen.selectQuery(d.number)
                                : kind == kGrouped ? gen.groupQuery(d.number)
                                                   : gen.whereQuery(d.number);
            const std::string report = check(q, d);
            if (!report.empty()) {
                ++failures;
                ADD_FAILURE() << "query " << i << ": " << report;
            }
        }
    }

    std::vector<qo::DataSet> sets_;
    std::string ddl_;
    KIV_STMT withCache_ = nullptr;
    KIV_STMT withoutCache_ = nullptr;
#ifdef KIV_HAVE_SQLITE3
    qo::SqlitePeer peer_;
#endif
};

TEST_F(SubqueryOracleTest, WherePredicates) { checkRandom(0x5EB0C001, 300, kWhere); }

TEST_F(SubqueryOracleTest, SelectListValues) { checkRandom(0x5EB0C002, 200, kSelect); }

TEST_F(SubqueryOracleTest, GroupedQueries) { checkRandom(0x5EB0C004, 150, kGrouped); }

// Prepared statements executed, then executed again after rows were added
// to every table (the empty ones among them): each execution must see the
// rows as they are then, nothing kept from the one before, with the cache
// on and off.
TEST_F(SubqueryOracleTest, ExecutedAgainAfterNewRows) {
    qo::Rng rng(0x5EB0C003);
    so::SubqueryGen gen(rng);
    struct Prepared {
        so::Query q;
        KIV_STMT s;
    };
    std::vector<Prepared> prepared;
    for (int i = 0; i < 80; ++i) {
        const qo::DataSet &d = sets_[static_cast<size_t>(rng.below(kSubqSets))];
        so::Query q = i % 3 == 0 ? gen.selectQuery(d.number) : gen.whereQuery(d.number);
        if (i % 4 == 1) q = so::negated(q);
        KIV_STMT s = stmt();
        s->use_btree = i % 2 == 0;
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, so::queryText(q, d).c_str())) << so::queryText(q, d) << ": " << lastInfo();
        prepared.push_back({q, s});
    }
    auto checkAll = [&](const char *when) {
        for (const Prepared &p : prepared) {
            const qo::Runner run = [&](const std::string &, std::string *error) {
                const kivtest::exec::QueryRows r = runQuery(p.s);
                if (r.rc != sOKAY) *error = failure(r);
                return r.rows;
            };
            std::string report;
            const qo::DataSet &d = sets_[static_cast<size_t>(p.q.set)];
            if (!so::checkOnce(p.q, d, run, p.s->use_btree ? "use_btree on" : "use_btree off", &report).empty())
                ADD_FAILURE() << when << ": " << report << so::dataText(p.q, d);
        }
    };
    checkAll("first execution");
    // Two more rows in every table: new values, new NULLs, new duplicates.
    for (qo::DataSet &d : sets_)
        for (int t = 0; t < qo::kShapes; ++t) {
            qo::Rows added;
            for (int k = 0; k < 2; ++k) {
                qo::Row r{qo::Val::num(static_cast<int64_t>(d.tables[t].size()) + 1)};
                for (int c = 1; c < qo::kColumns; ++c) r.push_back(qo::randomColumnValue(rng, c));
                d.tables[t].push_back(r);
                added.push_back(r);
            }
            ASSERT_NO_FATAL_FAILURE(addRows(d, t, added));
        }
    checkAll("executed again after new rows");
}

} // namespace subquery_oracle_test
