// expr_table_test.cpp - the expression table of WHERE trees built as the
// grammar builds them: usability and sides per predicate form, the values
// recorded for ranges, lists and patterns, selectivities (written ones,
// each side's table, the outer block's table for an outer reference),
// outer-join equalities without an access path, redundant copies of
// predicates across a join equality, and outer joins that an inner
// equality turns into inner ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "opt_tables_run.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::OptTablesTest;

class ExprTableTest : public OptTablesTest {
  protected:
    using Build = std::function<EXPR_PTR(PARSE_STATE *)>;

    struct Case {
        const char *where;
        Build build;
        std::vector<std::string> entries;
    };

    // Runs each case over a block of from: its expression table as text,
    // after the redundant copies and the outer-join conversion when asked.
    void runCases(const std::vector<const char *> &from, const std::vector<Case> &cases, bool redundant = false,
                  bool convert = false) {
        for (const Case &c : cases) {
            std::vector<std::string> out;
            ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                          SELECT_DATA *sdp = block(psp, from);
                          tables(sdp, c.build(psp));
                          if (redundant) addRedundantExprs(sdp);
                          if (convert) checkJoinPredicates(sdp);
                          out = exprTexts(sdp);
                      }))
                << c.where;
            EXPECT_EQ(c.entries, out) << c.where;
        }
    }

    // The block's only (or first) expression entry after build, for
    // checks of its values; the frame's code must be sOKAY.
    void withEntry(const std::vector<const char *> &from, const Build &build,
                   const std::function<void(SELECT_DATA *, const OPT_EXPR_DATA &)> &check) {
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = block(psp, from);
                      tables(sdp, build(psp));
                      const OPTZR_DATA *optdp = optimizerOf(sdp);
                      ASSERT_NE(nullptr, optdp);
                      ASSERT_GE(optdp->exprcnt, 1);
                      check(sdp, optdp->expr[0]);
                  }));
    }
};

// Usability and sides of each comparison form: against a constant, a
// parameter, NULL, a column of the same or of another table, with and
// without access maps, hash-key columns under a range, and predicates no
// rule can use.
TEST_F(ExprTableTest, ComparisonsBySide) {
    runCases(
        {"t", "u", "m"},
        {
            {"t.a = 5", [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), num(p, 5)); }, {"2 = t.a -"}},
            // Written value first: recorded with the column on side 0.
            {"5 < t.a", [](PARSE_STATE *p) { return node(p, OP_LT, num(p, 5), col(p, "t.a")); }, {"2 > t.a -"}},
            {"t.r <= 9", [](PARSE_STATE *p) { return node(p, OP_LE, col(p, "t.r"), num(p, 9)); }, {"2 <= t.r -"}},
            {"t.n = 5", [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.n"), num(p, 5)); }, {"1 = t.n -"}},
            {"t.a = ?", [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), param(p)); }, {"2 = t.a -"}},
            {"? >= t.b", [](PARSE_STATE *p) { return node(p, OP_GE, param(p), col(p, "t.b")); }, {"2 <= t.b -"}},
            // Never true: no access method looks for NULL.
            {"t.a = NULL", [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), null(p)); }, {"1 = t.a -"}},
            {"t.a < t.b", [](PARSE_STATE *p) { return node(p, OP_LT, col(p, "t.a"), col(p, "t.b")); }, {"1 < t.a t.b"}},
            {"t.a = u.p",
             [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), col(p, "u.p")); },
             {"2 = t.a u.p join"}},
            {"u.p > t.a",
             [](PARSE_STATE *p) { return node(p, OP_GT, col(p, "u.p"), col(p, "t.a")); },
             {"2 > u.p t.a join"}},
            {"t.n = u.p",
             [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.n"), col(p, "u.p")); },
             {"1 = t.n u.p join"}},
            {"t.h = 5", [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.h"), num(p, 5)); }, {"2 = t.h -"}},
            {"t.h > 5", [](PARSE_STATE *p) { return node(p, OP_GT, col(p, "t.h"), num(p, 5)); }, {"1 > t.h -"}},
            {"m.v < t.h",
             [](PARSE_STATE *p) { return node(p, OP_LT, col(p, "m.v"), col(p, "t.h")); },
             {"1 < m.v t.h join"}},
            {"m.v = t.h",
             [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "m.v"), col(p, "t.h")); },
             {"2 = m.v t.h join"}},
            {"t.a <> 5", [](PARSE_STATE *p) { return node(p, OP_NE, col(p, "t.a"), num(p, 5)); }, {"0 <> - -"}},
            {"t.a + 1 = 5",
             [](PARSE_STATE *p) { return node(p, OP_EQ, node(p, OP_ADD, col(p, "t.a"), num(p, 1)), num(p, 5)); },
             {"0 = - -"}},
            {"t.a = u.p + 1",
             [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), node(p, OP_ADD, col(p, "u.p"), num(p, 1))); },
             {"0 = t.a -"}},
        });
}

// LIKE, BETWEEN, IN and the NULL tests, by column and by value kind.
TEST_F(ExprTableTest, ListRangeAndPatternForms) {
    runCases(
        {"t", "u"},
        {
            {"t.c LIKE 'ab%'", [](PARSE_STATE *p) { return like(p, col(p, "t.c"), text(p, "ab%")); }, {"2 LIKE t.c -"}},
            // A wide column, an integer key, a parameter pattern, no key.
            {"t.w LIKE 'ab%'", [](PARSE_STATE *p) { return like(p, col(p, "t.w"), text(p, "ab%")); }, {"1 LIKE t.w -"}},
            {"t.a LIKE '1%'", [](PARSE_STATE *p) { return like(p, col(p, "t.a"), text(p, "1%")); }, {"1 LIKE t.a -"}},
            {"t.c LIKE ?", [](PARSE_STATE *p) { return like(p, col(p, "t.c"), param(p)); }, {"1 LIKE t.c -"}},
            {"u.q LIKE 'x%'", [](PARSE_STATE *p) { return like(p, col(p, "u.q"), text(p, "x%")); }, {"1 LIKE u.q -"}},
            {"t.r BETWEEN 1 AND 5",
             [](PARSE_STATE *p) { return between(p, OP_BETWEEN, false, col(p, "t.r"), num(p, 1), num(p, 5)); },
             {"2 BETWEEN t.r -"}},
            {"t.a BETWEEN ? AND 5",
             [](PARSE_STATE *p) { return between(p, OP_BETWEEN, false, col(p, "t.a"), param(p), num(p, 5)); },
             {"2 BETWEEN t.a -"}},
            {"t.b BETWEEN 1 AND 5",
             [](PARSE_STATE *p) { return between(p, OP_BETWEEN, false, col(p, "t.b"), num(p, 1), num(p, 5)); },
             {"1 BETWEEN t.b -"}},
            {"t.a BETWEEN 1 AND u.p",
             [](PARSE_STATE *p) { return between(p, OP_BETWEEN, false, col(p, "t.a"), num(p, 1), col(p, "u.p")); },
             {"1 BETWEEN t.a -"}},
            {"t.a BETWEEN NULL AND 5",
             [](PARSE_STATE *p) { return between(p, OP_BETWEEN, false, col(p, "t.a"), null(p), num(p, 5)); },
             {"1 BETWEEN t.a -"}},
            {"t.a NOT BETWEEN 1 AND 5",
             [](PARSE_STATE *p) { return between(p, OP_NOTBETWEEN, false, col(p, "t.a"), num(p, 1), num(p, 5)); },
             {"1 NOTBETWEEN t.a -"}},
            {"t.a IN (1, 2, 3)",
             [](PARSE_STATE *p) {
                 return in(p, col(p, "t.a"), {num(p, 1), num(p, 2), num(p, 3)});
             },
             {"2 IN t.a -"}},
            {"t.h IN (1, 2)",
             [](PARSE_STATE *p) {
                 return in(p, col(p, "t.h"), {num(p, 1), num(p, 2)});
             },
             {"2 IN t.h -"}},
            {"t.a IN (1, ?)",
             [](PARSE_STATE *p) {
                 return in(p, col(p, "t.a"), {num(p, 1), param(p)});
             },
             {"2 IN t.a -"}},
            {"t.n IN (1, 2)",
             [](PARSE_STATE *p) {
                 return in(p, col(p, "t.n"), {num(p, 1), num(p, 2)});
             },
             {"1 IN t.n -"}},
            {"t.a IN (1, NULL)",
             [](PARSE_STATE *p) {
                 return in(p, col(p, "t.a"), {num(p, 1), null(p)});
             },
             {"1 IN t.a -"}},
            {"t.a IN (1, u.p)",
             [](PARSE_STATE *p) {
                 return in(p, col(p, "t.a"), {num(p, 1), col(p, "u.p")});
             },
             {"1 IN t.a -"}},
            {"t.a IS NULL", [](PARSE_STATE *p) { return nullTest(p, OP_IS, col(p, "t.a")); }, {"2 IS t.a -"}},
            {"t.b IS NULL", [](PARSE_STATE *p) { return nullTest(p, OP_IS, col(p, "t.b")); }, {"2 IS t.b -"}},
            {"t.h IS NULL", [](PARSE_STATE *p) { return nullTest(p, OP_IS, col(p, "t.h")); }, {"1 IS t.h -"}},
            {"t.a IS NOT NULL", [](PARSE_STATE *p) { return nullTest(p, OP_NOTIS, col(p, "t.a")); }, {"1 NOTIS t.a -"}},
        });
}

// An OR makes everything below it unusable; the conjuncts beside it keep
// theirs.
TEST_F(ExprTableTest, OrBranchesAreUnusable) {
    runCases({"t"}, {
                        {"t.a = 5 OR t.r = 6",
                         [](PARSE_STATE *p) {
                             return node(p, OP_OR, node(p, OP_EQ, col(p, "t.a"), num(p, 5)),
                                         node(p, OP_EQ, col(p, "t.r"), num(p, 6)));
                         },
                         {"0 = t.a -", "0 = t.r -"}},
                        {"t.a = 5 AND (t.b = 1 OR t.c = 'x') AND t.d > 2",
                         [](PARSE_STATE *p) {
                             return all(p, {node(p, OP_EQ, col(p, "t.a"), num(p, 5)),
                                            node(p, OP_OR, node(p, OP_EQ, col(p, "t.b"), num(p, 1)),
                                                 node(p, OP_EQ, col(p, "t.c"), text(p, "x"))),
                                            node(p, OP_GT, col(p, "t.d"), num(p, 2))});
                         },
                         {"2 = t.a -", "0 = t.b -", "0 = t.c -", "2 > t.d -"}},
                    });
}

// The values of ranges: a plain BETWEEN keeps its bounds as written (a
// reversed range holds no row and its scan must find none) and is costed
// as the range it spans; a SYMMETRIC one of two constants holds them in
// ascending order; with a bound that is no constant it is only counted.
TEST_F(ExprTableTest, BetweenBounds) {
    kivtest::HistogramModel model;
    model.table(entry("t", 1).tblNdx, 1000, 100, 0);
    install(model);
    struct Bounds {
        int32_t lo;
        int32_t hi;
        int16_t optable;
        uint8_t symmetric;
        double emult;
    };
    auto bounds = [&](bool symmetric, int32_t lo, int32_t hi) {
        Bounds b{};
        withEntry(
            {"t"},
            [&](PARSE_STATE *p) { return between(p, OP_BETWEEN, symmetric, col(p, "t.a"), num(p, lo), num(p, hi)); },
            [&](SELECT_DATA *, const OPT_EXPR_DATA &e) {
                b = Bounds{intOf(e.loval), intOf(e.hival), e.optable, e.symmetric, e.emult[0]};
            });
        return b;
    };
    const Bounds forward = bounds(false, 3, 7);
    const Bounds reversed = bounds(false, 7, 3);
    const Bounds symmetric = bounds(true, 7, 3);
    EXPECT_EQ(3, forward.lo);
    EXPECT_EQ(7, forward.hi);
    EXPECT_GT(forward.emult, 0.0);
    EXPECT_EQ(7, reversed.lo);
    EXPECT_EQ(3, reversed.hi);
    EXPECT_EQ(OPT_ACCESS, reversed.optable);
    EXPECT_DOUBLE_EQ(forward.emult, reversed.emult);
    EXPECT_EQ(3, symmetric.lo);
    EXPECT_EQ(7, symmetric.hi);
    EXPECT_EQ(1, symmetric.symmetric);
    EXPECT_EQ(OPT_ACCESS, symmetric.optable);
    EXPECT_DOUBLE_EQ(forward.emult, symmetric.emult);

    withEntry(
        {"t"}, [](PARSE_STATE *p) { return between(p, OP_BETWEEN, true, col(p, "t.a"), num(p, 7), param(p)); },
        [](SELECT_DATA *, const OPT_EXPR_DATA &e) {
            EXPECT_EQ(OPT_SELECTIVITY, e.optable);
            EXPECT_EQ(1, e.symmetric);
            ASSERT_NE(nullptr, e.hival);
            EXPECT_EQ(KIV_PARAMREF, e.hival->type);
        });
}

// An IN list as the cost model takes it: the operand count, then the
// values as written, a parameter still a parameter; a LIKE's pattern and
// escape character; each comparison's value.
TEST_F(ExprTableTest, ListPatternAndComparisonValues) {
    withEntry(
        {"t"},
        [](PARSE_STATE *p) {
            return in(p, col(p, "t.a"), {num(p, 4), param(p), num(p, 4)});
        },
        [](SELECT_DATA *, const OPT_EXPR_DATA &e) {
            EXPECT_EQ(OPT_ACCESS, e.optable);
            ASSERT_EQ(3, e.novals);
            ASSERT_NE(nullptr, e.loval);
            EXPECT_EQ(4, e.loval->vt.u16v);
            ASSERT_NE(nullptr, e.hival);
            EXPECT_EQ(4, e.hival[0].vt.i32v);
            EXPECT_EQ(KIV_PARAMREF, e.hival[1].type);
            EXPECT_EQ(4, e.hival[2].vt.i32v);
            EXPECT_EQ(OP_IN, e.op);
            EXPECT_EQ(X_LIST, e.valx.type);
        });
    for (const char *escape : {static_cast<const char *>(nullptr), "!"}) {
        withEntry(
            {"t"}, [&](PARSE_STATE *p) { return like(p, col(p, "t.c"), text(p, "a!%b%"), escape); },
            [&](SELECT_DATA *, const OPT_EXPR_DATA &e) {
                EXPECT_EQ(escape != nullptr ? '!' : '\\', e.esc);
                ASSERT_NE(nullptr, e.loval);
                EXPECT_STREQ("a!%b%", e.loval->vt.cv);
                EXPECT_EQ(nullptr, e.hival);
                EXPECT_EQ(0, e.novals);
            });
    }
    withEntry(
        {"t"}, [](PARSE_STATE *p) { return node(p, OP_GT, num(p, 9), col(p, "t.d")); },
        [](SELECT_DATA *, const OPT_EXPR_DATA &e) {
            EXPECT_EQ(OP_LT, e.op);
            EXPECT_EQ(9, intOf(e.loval));
            EXPECT_EQ(nullptr, e.hival);
            EXPECT_EQ(X_LEAF, e.valx.type);
            EXPECT_EQ(-1, e.applied);
            EXPECT_EQ(-1, e.redundant);
        });
}

// Selectivities: each side of a join on its own table's rows, and a
// selectivity written with the predicate over the model's.
TEST_F(ExprTableTest, Selectivities) {
    kivtest::HistogramModel model;
    model.table(entry("t", 1).tblNdx, 1000, 100, 0);
    install(model);
    withEntry(
        {"t", "u"}, [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), col(p, "u.p")); },
        [](SELECT_DATA *, const OPT_EXPR_DATA &e) {
            EXPECT_DOUBLE_EQ(1.0 / 1000.0, e.emult[0]);
            EXPECT_DOUBLE_EQ(1.0, e.emult[1]);
        });
    withEntry(
        {"t", "u"},
        [](PARSE_STATE *p) {
            EXPR_PTR e = node(p, OP_EQ, col(p, "t.a"), col(p, "u.p"));
            sscSelectivity(p, 0.25, nullptr, &e);
            return e;
        },
        [](SELECT_DATA *, const OPT_EXPR_DATA &e) {
            EXPECT_DOUBLE_EQ(0.25, e.emult[0]);
            EXPECT_DOUBLE_EQ(0.25, e.emult[1]);
        });
    withEntry(
        {"t"}, [](PARSE_STATE *p) { return node(p, OP_EQ, col(p, "t.a"), num(p, 3)); },
        [](SELECT_DATA *, const OPT_EXPR_DATA &e) {
            EXPECT_DOUBLE_EQ(1.0 / 1000.0, e.emult[0]);
            EXPECT_DOUBLE_EQ(0.0, e.emult[1]);
        });
}

// An outer reference is a value fixed for each row of the subquery: an
// access rule may start from it, and its own side's selectivity is taken
// on the outer block's table.
TEST_F(ExprTableTest, OuterReferences) {
    kivtest::HistogramModel model;
    model.table(entry("t", 1).tblNdx, 1000, 100, 0);
    install(model);
    struct OuterCase {
        const char *where;
        OP_CODE op;
        bool outerFirst;
        const char *column;
        std::string entry;
        double inner; // selectivity on m (1 row)
        double outer; // on t (1000 rows)
    };
    // An equality is 1 / rows of its table; a range without a constant to
    // place 0.5.
    const OuterCase cases[] = {
        {"m.v = t.a", OP_EQ, false, "m.v", "2 = m.v -", 1.0, 1.0 / 1000.0},
        {"t.a = m.v", OP_EQ, true, "m.v", "2 = m.v -", 1.0, 1.0 / 1000.0},
        {"t.a < m.v", OP_LT, true, "m.v", "2 > m.v -", 0.5, 0.5},
        {"m.x = t.a", OP_EQ, false, "m.x", "1 = m.x -", 1.0, 1.0 / 1000.0},
    };
    for (const OuterCase &c : cases) {
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      (void)block(psp, {"t"});
                      SELECT_DATA *sub = block(psp, {"m"}, true);
                      const EXPR_PTR inner = col(psp, c.column);
                      const EXPR_PTR outer = col(psp, "a");
                      ASSERT_EQ(X_LEAF, outer.type);
                      ASSERT_EQ(OP_OREAD, outer.p.leaf->op);
                      tables(sub, c.outerFirst ? node(psp, c.op, outer, inner) : node(psp, c.op, inner, outer));
                      const OPTZR_DATA *optdp = optimizerOf(sub);
                      ASSERT_EQ(1, optdp->exprcnt);
                      const OPT_EXPR_DATA &e = optdp->expr[0];
                      EXPECT_EQ(c.entry, exprText(sub, e)) << c.where;
                      ASSERT_NE(nullptr, e.loval);
                      EXPECT_EQ(KIV_OUTERREF, e.loval->type);
                      EXPECT_EQ(0, e.join);
                      EXPECT_DOUBLE_EQ(c.inner, e.emult[0]) << c.where;
                      EXPECT_DOUBLE_EQ(c.outer, e.emult[1]) << c.where;
                  }))
            << c.where;
    }
}

// A subquery value computed once is a value access may start from; so is
// the value set of = ANY and IN over a subquery that reads no enclosing
// query (a key list of one entry, the subquery); a correlated one and its
// IN only count; NOT IN and EXISTS are not counted.
TEST_F(ExprTableTest, SubqueryOperands) {
    struct SubqCase {
        const char *where;
        std::function<EXPR_PTR(PARSE_STATE *, SELECT_DATA *)> build;
        bool correlated;
        std::string entry;
    };
    const SubqCase cases[] = {
        {"t.a = (SELECT p FROM u)",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR s{};
             sscExprSubQuery(OP_SUBQUERY, Q_NONE, sub, nullptr, &s, p);
             return node(p, OP_EQ, col(p, "t.a"), s);
         },
         false, "2 = t.a -"},
        {"(SELECT p FROM u) > t.a",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR s{};
             sscExprSubQuery(OP_SUBQUERY, Q_NONE, sub, nullptr, &s, p);
             return node(p, OP_GT, s, col(p, "t.a"));
         },
         false, "2 < t.a -"},
        {"t.a = (SELECT p FROM u WHERE u.q = t.b)",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR s{};
             sscExprSubQuery(OP_SUBQUERY, Q_NONE, sub, nullptr, &s, p);
             return node(p, OP_EQ, col(p, "t.a"), s);
         },
         true, "1 = t.a -"},
        {"t.a = ANY (SELECT p FROM u)",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR a = col(p, "t.a");
             EXPR_PTR s{};
             sscExprSubQuery(OP_EQ, Q_SOME, sub, &a, &s, p);
             return s;
         },
         false, "2 IN t.a -"},
        {"t.a IN (SELECT p FROM u)",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR a = col(p, "t.a");
             EXPR_PTR s{};
             sscInSubquery(p, OP_IN, &a, sub, &s);
             return s;
         },
         false, "2 IN t.a -"},
        {"t.a IN (SELECT p FROM u WHERE u.q = t.b)",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR a = col(p, "t.a");
             EXPR_PTR s{};
             sscInSubquery(p, OP_IN, &a, sub, &s);
             return s;
         },
         true, "1 = t.a -"},
        {"t.a NOT IN (SELECT p FROM u)",
         [](PARSE_STATE *p, SELECT_DATA *sub) {
             EXPR_PTR a = col(p, "t.a");
             EXPR_PTR s{};
             sscInSubquery(p, OP_NOTIN, &a, sub, &s);
             return s;
         },
         false, "0 <> - -"},
    };
    for (const SubqCase &c : cases) {
        ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = block(psp, {"t"});
                      SELECT_DATA *sub = block(psp, {"u"}, true);
                      (void)col(psp, "p");
                      if (c.correlated) sub->flags = static_cast<uint16_t>(sub->flags | ZSQL_SF_CORRELATED);
                      psp->selstack = psp->selstack->next; // the subquery is complete
                      tables(sdp, c.build(psp, sub));
                      const OPTZR_DATA *optdp = optimizerOf(sdp);
                      ASSERT_EQ(1, optdp->exprcnt);
                      const OPT_EXPR_DATA &e = optdp->expr[0];
                      EXPECT_EQ(c.entry, exprText(sdp, e)) << c.where;
                      if (e.op == OP_IN) {
                          // The list's one value: the subquery.
                          ASSERT_EQ(1, e.novals);
                          ASSERT_NE(nullptr, e.hival);
                          EXPECT_EQ(KIV_SUBQUERY, e.hival[0].type) << c.where;
                      } else if (e.depcols[0] >= 0) {
                          ASSERT_NE(nullptr, e.loval);
                          EXPECT_EQ(KIV_SUBQUERY, e.loval->type) << c.where;
                      }
                  }))
            << c.where;
    }
}

// An outer-join equality that no access path can serve is refused: between
// columns of one table, with no access map on either side, or inside an
// OR (where it could only be read as an inner join). With a map on either
// side the table takes it.
TEST_F(ExprTableTest, OuterJoinWithoutAccessPath) {
    struct OjCase {
        const char *where;
        Build build;
        KIV_RETCODE rc;
    };
    const OjCase cases[] = {
        {"t.a *= t.b", [](PARSE_STATE *p) { return outerJoin(p, col(p, "t.a"), col(p, "t.b")); }, eSQL_BADOUTERJOIN},
        {"t.n *= u.p", [](PARSE_STATE *p) { return outerJoin(p, col(p, "t.n"), col(p, "u.p")); }, eSQL_BADOUTERJOIN},
        {"t.a *= m.v OR t.r = 1",
         [](PARSE_STATE *p) {
             return node(p, OP_OR, outerJoin(p, col(p, "t.a"), col(p, "m.v")),
                         node(p, OP_EQ, col(p, "t.r"), num(p, 1)));
         },
         eSQL_BADOUTERJOIN},
        {"t.a *= m.v", [](PARSE_STATE *p) { return outerJoin(p, col(p, "t.a"), col(p, "m.v")); }, sOKAY},
        {"u.p *= m.v", [](PARSE_STATE *p) { return outerJoin(p, col(p, "u.p"), col(p, "m.v")); }, sOKAY},
        {"m.v *= u.p", [](PARSE_STATE *p) { return outerJoin(p, col(p, "m.v"), col(p, "u.p")); }, sOKAY},
    };
    for (const OjCase &c : cases) {
        std::vector<std::string> out;
        EXPECT_EQ(c.rc, run([&](PARSE_STATE *psp) {
                      SELECT_DATA *sdp = block(psp, {"t", "u", "m"});
                      tables(sdp, c.build(psp));
                      out = exprTexts(sdp);
                  }))
            << c.where;
        if (c.rc == sOKAY) {
            ASSERT_EQ(1u, out.size()) << c.where;
            EXPECT_EQ('2', out[0][0]) << c.where;
            EXPECT_NE(std::string::npos, out[0].find("*= ")) << c.where;
        }
    }
}

// With the connection's setting, a predicate on one side of a join
// equality is copied to the other column when that column's key could
// use it (naming its original); not when the other column already has
// one of that operator, not for a pattern, not across an outer join; a
// copy carries on through a further equality. Without the setting
// nothing is added.
TEST_F(ExprTableTest, RedundantPredicates) {
    const std::vector<Case> cases = {
        {"t.a = m.v AND t.a = 5",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "t.a"), num(p, 5))});
         },
         {"2 = t.a m.v join", "2 = t.a -", "2 = m.v - <1"}},
        // The original needs no key of its own.
        {"t.n = m.v AND t.n = 5",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "t.n"), col(p, "m.v")), node(p, OP_EQ, col(p, "t.n"), num(p, 5))});
         },
         {"2 = t.n m.v join", "1 = t.n -", "2 = m.v - <1"}},
        // A row-id column takes only an equality.
        {"m.x = t.r AND m.x = 5 AND m.x < 9",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "m.x"), col(p, "t.r")), node(p, OP_EQ, col(p, "m.x"), num(p, 5)),
                            node(p, OP_LT, col(p, "m.x"), num(p, 9))});
         },
         {"2 = m.x t.r join", "1 = m.x -", "1 < m.x -", "2 = t.r - <1"}},
        {"t.a = m.v AND t.a = 5 AND m.v = 7",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "t.a"), num(p, 5)),
                            node(p, OP_EQ, col(p, "m.v"), num(p, 7))});
         },
         {"2 = t.a m.v join", "2 = t.a -", "2 = m.v -"}},
        {"t.a = m.v AND m.v = o.id AND t.a BETWEEN 1 AND 5",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "m.v"), col(p, "o.id")),
                            between(p, OP_BETWEEN, false, col(p, "t.a"), num(p, 1), num(p, 5))});
         },
         {"2 = t.a m.v join", "2 = m.v o.id join", "2 BETWEEN t.a -", "2 BETWEEN m.v - <2", "2 BETWEEN o.id - <2"}},
        {"t.c = o.name AND o.name LIKE 'a%'",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "t.c"), col(p, "o.name")), like(p, col(p, "o.name"), text(p, "a%"))});
         },
         {"2 = t.c o.name join", "1 LIKE o.name -"}},
        {"t.a *= m.v AND t.a = 5",
         [](PARSE_STATE *p) {
             return all(p, {outerJoin(p, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "t.a"), num(p, 5))});
         },
         {"2 *= t.a m.v join", "2 = t.a -"}},
        // More copies than the table was made for: it grows.
        {"t.a = m.v AND t.a = 5 AND t.a < 9 AND t.a <= 9 AND t.a > 1 AND t.a >= 1 AND t.a IN (1, 2) AND t.a IS NULL",
         [](PARSE_STATE *p) {
             return all(p, {node(p, OP_EQ, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "t.a"), num(p, 5)),
                            node(p, OP_LT, col(p, "t.a"), num(p, 9)), node(p, OP_LE, col(p, "t.a"), num(p, 9)),
                            node(p, OP_GT, col(p, "t.a"), num(p, 1)), node(p, OP_GE, col(p, "t.a"), num(p, 1)),
                            in(p, col(p, "t.a"), {num(p, 1), num(p, 2)}), nullTest(p, OP_IS, col(p, "t.a"))});
         },
         {"2 = t.a m.v join", "2 = t.a -", "2 < t.a -", "2 <= t.a -", "2 > t.a -", "2 >= t.a -", "2 IN t.a -",
          "2 IS t.a -", "2 = m.v - <1", "2 < m.v - <2", "2 <= m.v - <3", "2 > m.v - <4", "2 >= m.v - <5",
          "2 IN m.v - <6", "2 IS m.v - <7"}},
    };
    hdbc_->optRedundantExprs = true;
    runCases({"t", "m", "o"}, cases, true);

    // Without the setting: the tables as built.
    hdbc_->optRedundantExprs = false;
    std::vector<Case> without;
    for (const Case &c : cases) {
        Case w = c;
        w.entries.erase(std::remove_if(w.entries.begin(), w.entries.end(),
                                       [](const std::string &s) { return s.find("- <") != std::string::npos; }),
                        w.entries.end());
        without.push_back(w);
    }
    runCases({"t", "m", "o"}, without, true);
}

// A copy is costed on its own column's table.
TEST_F(ExprTableTest, RedundantCopyHasItsOwnSelectivity) {
    kivtest::HistogramModel model;
    model.table(entry("m", 1).tblNdx, 400, 100, 0);
    install(model);
    hdbc_->optRedundantExprs = true;
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = block(psp, {"t", "m"});
                  EXPR_PTR five = node(psp, OP_EQ, col(psp, "t.a"), num(psp, 5));
                  sscSelectivity(psp, 0.5, nullptr, &five);
                  tables(sdp, all(psp, {node(psp, OP_EQ, col(psp, "t.a"), col(psp, "m.v")), five}));
                  addRedundantExprs(sdp);
                  const OPTZR_DATA *optdp = optimizerOf(sdp);
                  ASSERT_EQ(3, optdp->exprcnt);
                  EXPECT_DOUBLE_EQ(0.5, optdp->expr[1].emult[0]);
                  EXPECT_DOUBLE_EQ(1.0 / 400.0, optdp->expr[2].emult[0]);
                  EXPECT_EQ(5, intOf(optdp->expr[2].loval));
                  EXPECT_EQ(-1, optdp->expr[2].applied);
              }));
}

// An outer-join equality becomes an inner one, in the table and in the
// WHERE tree, when another equality of the WHERE joins its inner table to
// a further table (a row of NULLs never satisfies it); one under an OR
// does not; a conversion may enable the next.
TEST_F(ExprTableTest, OuterJoinsMadeInner) {
    runCases(
        {"t", "m", "o"},
        {
            {"t.a *= m.v AND m.oid = o.id",
             [](PARSE_STATE *p) {
                 return all(
                     p, {outerJoin(p, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "m.oid"), col(p, "o.id"))});
             },
             {"2 = t.a m.v join", "2 = m.oid o.id join"}},
            {"t.a *= m.v",
             [](PARSE_STATE *p) { return outerJoin(p, col(p, "t.a"), col(p, "m.v")); },
             {"2 *= t.a m.v join"}},
            {"t.a *= m.v AND m.v = 3",
             [](PARSE_STATE *p) {
                 return all(p, {outerJoin(p, col(p, "t.a"), col(p, "m.v")), node(p, OP_EQ, col(p, "m.v"), num(p, 3))});
             },
             {"2 *= t.a m.v join", "2 = m.v -"}},
            {"t.a *= m.v AND (m.oid = o.id OR t.r = 1)",
             [](PARSE_STATE *p) {
                 return all(p, {outerJoin(p, col(p, "t.a"), col(p, "m.v")),
                                node(p, OP_OR, node(p, OP_EQ, col(p, "m.oid"), col(p, "o.id")),
                                     node(p, OP_EQ, col(p, "t.r"), num(p, 1)))});
             },
             {"2 *= t.a m.v join", "0 = m.oid o.id join", "0 = t.r -"}},
            {"t.a *= m.v AND t.b *= m.x AND m.x = t.n",
             [](PARSE_STATE *p) {
                 return all(p, {outerJoin(p, col(p, "t.a"), col(p, "m.v")), outerJoin(p, col(p, "t.b"), col(p, "m.x")),
                                node(p, OP_EQ, col(p, "m.x"), col(p, "t.n"))});
             },
             {"2 = t.a m.v join", "2 = t.b m.x join", "1 = m.x t.n join"}},
            {"t.a *= m.v AND m.oid *= o.id AND o.name = t.c",
             [](PARSE_STATE *p) {
                 return all(p,
                            {outerJoin(p, col(p, "t.a"), col(p, "m.v")), outerJoin(p, col(p, "m.oid"), col(p, "o.id")),
                             node(p, OP_EQ, col(p, "o.name"), col(p, "t.c"))});
             },
             {"2 = t.a m.v join", "2 = m.oid o.id join", "2 = o.name t.c join"}},
        },
        false, true);

    // The tree changes with the table.
    ASSERT_EQ(sOKAY, run([&](PARSE_STATE *psp) {
                  SELECT_DATA *sdp = block(psp, {"t", "m", "o"});
                  const EXPR_PTR oj = outerJoin(psp, col(psp, "t.a"), col(psp, "m.v"));
                  tables(sdp, all(psp, {oj, node(psp, OP_EQ, col(psp, "m.oid"), col(psp, "o.id"))}));
                  ASSERT_EQ(OP_STAREQ, oj.p.node->op);
                  checkJoinPredicates(sdp);
                  EXPECT_EQ(OP_EQ, oj.p.node->op);
                  EXPECT_EQ(OP_EQ, sdp->whereexpr.p.node->left.p.node->op);
              }));
}

// A failing allocation anywhere in building the tables (entries, owner
// lists, key positions, lists and values, copies that grow the table)
// ends the prepare frame with eNOMEMORY; once nothing fails the tables are
// whole.
TEST_F(ExprTableTest, AllocationFailures) {
    hdbc_->optRedundantExprs = true;
    std::vector<std::string> last;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        bool hit = false;
        const KIV_RETCODE rc = run([&](PARSE_STATE *psp) {
            SELECT_DATA *sdp = block(psp, {"t", "m", "o"});
            const EXPR_PTR where = all(
                psp,
                {node(psp, OP_EQ, col(psp, "t.a"), col(psp, "m.v")),
                 node(psp, OP_EQ, col(psp, "m.oid"), col(psp, "o.id")),
                 in(psp, col(psp, "t.a"), {num(psp, 1), num(psp, 2)}), node(psp, OP_LT, col(psp, "t.a"), num(psp, 9)),
                 node(psp, OP_GT, col(psp, "t.a"), num(psp, 1)), node(psp, OP_GE, col(psp, "t.a"), num(psp, 1)),
                 nullTest(psp, OP_IS, col(psp, "t.a")), node(psp, OP_EQ, col(psp, "t.r"), num(psp, 3))});
            kiv::fault::failAllocAt(n);
            tables(sdp, where);
            addRedundantExprs(sdp);
            checkJoinPredicates(sdp);
            hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            last = exprTexts(sdp);
        });
        hit = hit || kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY && !hit) break;
        EXPECT_EQ(eNOMEMORY, rc);
        if (rc != eNOMEMORY || n > 1000) FAIL() << "no end to the failures";
    }
    EXPECT_EQ((std::vector<std::string>{"2 = t.a m.v join", "2 = m.oid o.id join", "2 IN t.a -", "2 < t.a -",
                                        "2 > t.a -", "2 >= t.a -", "2 IS t.a -", "2 = t.r -", "2 IN m.v - <2",
                                        "2 < m.v - <3", "2 > m.v - <4", "2 >= m.v - <5", "2 IS m.v - <6"}),
              last);
}

} // namespace
