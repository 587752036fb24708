// expr_compile_test.cpp - the expression constructors: constant folding,
// predicate normalisation (mirroring, OR into IN, negation), the result
// types of mixed operands, aggregates, function calls, subqueries and the
// counters they leave in the query block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "expr_run.h"
#include "sql/catalog/open_db.h"
#include "sql/values/value_ops.h"

namespace {

using kivtest::colExpr;
using kivtest::i16Expr;
using kivtest::node;
using kivtest::render;
using kivtest::runExpr;
using kivtest::SqlTest;
using kivtest::strExpr;
using kivtest::unary;
using namespace kivtest; // the column names cI, cD, ...

using Build = std::function<EXPR_PTR(PARSE_STATE *)>;

class ExprCompile : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }

    // Builds one expression in a block of the given state; the tree's text
    // and type, or the code the build raised.
    struct Built {
        KIV_RETCODE rc = sOKAY;
        std::string text;
        uint32_t type = 0;
        int16_t tabno = 0;
        int16_t xflags = 0;
    };
    Built build(const Build &b, uint32_t state = 0) {
        Built out;
        out.rc = runExpr(s_, state, [&](PARSE_STATE *psp, SELECT_DATA *) {
            const EXPR_PTR e = b(psp);
            out.text = render(e);
            out.type = e.data_type;
            out.tabno = e.tabno;
            out.xflags = e.xflags;
        });
        if (out.rc != sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        return out;
    }
    KIV_STMT s_ = nullptr;
};

KIV_VALUE i64Val(int64_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt64(&v, n);
    return v;
}

KIV_VALUE u64Val(uint64_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetUInt64(&v, n);
    return v;
}

// Arithmetic over constants is computed once at compile time, with the
// value operations the evaluator uses; what cannot be computed is left.
TEST_F(ExprCompile, ConstantsFold) {
    struct Case {
        const char *what;
        Build build;
        KIV_RETCODE rc;
        const char *text;
        uint32_t type;
    };
    const Case cases[] = {
        {"1 + 2 * 3",
         [](PARSE_STATE *p) { return node(p, OP_ADD, i16Expr(p, 1), node(p, OP_MULT, i16Expr(p, 2), i16Expr(p, 3))); },
         sOKAY, "7", KIV_INT64},
        {"2 + 3", [](PARSE_STATE *p) { return node(p, OP_ADD, i16Expr(p, 2), i16Expr(p, 3)); }, sOKAY, "5", KIV_INT64},
        {"-(5)", [](PARSE_STATE *p) { return unary(p, OP_CHGSIGN, i16Expr(p, 5)); }, sOKAY, "-5", KIV_INT16},
        {"-(-(5))", [](PARSE_STATE *p) { return unary(p, OP_CHGSIGN, unary(p, OP_CHGSIGN, i16Expr(p, 5))); }, sOKAY,
         "5", KIV_INT16},
        {"'a' || 'b'", [](PARSE_STATE *p) { return node(p, OP_CAT, strExpr(p, "a"), strExpr(p, "b")); }, sOKAY, "'ab'",
         KIV_CHAR},
        {"1 / 0 stays a division", [](PARSE_STATE *p) { return node(p, OP_DIV, i16Expr(p, 1), i16Expr(p, 0)); }, sOKAY,
         "(1 / 0)", KIV_INT64},
        {"7 mod 0 stays", [](PARSE_STATE *p) { return node(p, OP_MODULO, i16Expr(p, 7), i16Expr(p, 0)); }, sOKAY,
         "(7 mod 0)", KIV_INT64},
        {"7 / 2", [](PARSE_STATE *p) { return node(p, OP_DIV, i16Expr(p, 7), i16Expr(p, 2)); }, sOKAY, "3", KIV_INT64},
        {"I + 1 is no constant", [](PARSE_STATE *p) { return node(p, OP_ADD, colExpr(p, cI), i16Expr(p, 1)); }, sOKAY,
         "(I + 1)", KIV_INT64},
        // a folded result that overflows is an error now, not a wrong constant
        {"max * 4",
         [](PARSE_STATE *p) { return node(p, OP_MULT, kivtest::valExpr(p, i64Val(INT64_MAX)), i16Expr(p, 4)); }, eRANGE,
         "", 0},
        // a negation that does not fit
        {"-(2^63 + 1)",
         [](PARSE_STATE *p) { return unary(p, OP_CHGSIGN, kivtest::valExpr(p, u64Val(9223372036854775809u))); }, eRANGE,
         "", 0},
        // a sign change over text has no value to give: refused
        {"-('x')", [](PARSE_STATE *p) { return unary(p, OP_CHGSIGN, strExpr(p, "x")); }, eTYPEMISMATCH, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build(c.build);
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.text, got.text);
        EXPECT_EQ(c.type, got.type);
    }
}

// A constant compared with a column comes second, the comparison mirrored.
TEST_F(ExprCompile, ComparisonsPutTheColumnFirst) {
    struct Case {
        OP_CODE op;
        bool constantFirst;
        const char *text;
    };
    const Case cases[] = {
        {OP_LT, true, "(I > 3)"}, {OP_LE, true, "(I >= 3)"}, {OP_GT, true, "(I < 3)"},  {OP_GE, true, "(I <= 3)"},
        {OP_EQ, true, "(I = 3)"}, {OP_NE, true, "(I <> 3)"}, {OP_LT, false, "(I < 3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Built got = build(
            [&](PARSE_STATE *p) {
                return c.constantFirst ? node(p, c.op, i16Expr(p, 3), colExpr(p, cI))
                                       : node(p, c.op, colExpr(p, cI), i16Expr(p, 3));
            },
            ZSQL_BLK_FROM_WHERE);
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.text, got.text);
        EXPECT_EQ(0, got.tabno) << "inside WHERE a comparison reads its column's table";
    }
}

// Inside WHERE an OR chain of equalities of one column with constants is
// one IN list; elsewhere, or over two columns, it stays.
TEST_F(ExprCompile, OrChainsOfOneColumnBecomeIn) {
    auto eq = [](PARSE_STATE *p, int16_t col, int16_t v) { return node(p, OP_EQ, colExpr(p, col), i16Expr(p, v)); };
    struct Case {
        const char *what;
        uint32_t state;
        Build build;
        const char *text;
    };
    const Case cases[] = {
        {"three values", ZSQL_BLK_FROM_WHERE,
         [&](PARSE_STATE *p) { return node(p, OP_OR, node(p, OP_OR, eq(p, cI, 1), eq(p, cI, 2)), eq(p, cI, 3)); },
         "in#4[I,3,1,2]"},
        {"written constant first", ZSQL_BLK_FROM_WHERE,
         [&](PARSE_STATE *p) { return node(p, OP_OR, eq(p, cI, 1), node(p, OP_EQ, i16Expr(p, 2), colExpr(p, cI))); },
         "in#3[I,1,2]"},
        {"outside WHERE", 0, [&](PARSE_STATE *p) { return node(p, OP_OR, eq(p, cI, 1), eq(p, cI, 2)); },
         "((I = 1) or (I = 2))"},
        {"two columns", ZSQL_BLK_FROM_WHERE, [&](PARSE_STATE *p) { return node(p, OP_OR, eq(p, cI, 1), eq(p, cJ, 2)); },
         "((I = 1) or (J = 2))"},
        {"a range", ZSQL_BLK_FROM_WHERE,
         [&](PARSE_STATE *p) { return node(p, OP_OR, eq(p, cI, 1), node(p, OP_LT, colExpr(p, cI), i16Expr(p, 0))); },
         "((I = 1) or (I < 0))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build(c.build, c.state);
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.text, got.text);
    }
    // The IN list reads the column's table.
    ASSERT_EQ(sOKAY, runExpr(s_, ZSQL_BLK_FROM_WHERE, [&](PARSE_STATE *p, SELECT_DATA *) {
                  const EXPR_PTR e = node(p, OP_OR, node(p, OP_OR, eq(p, cJ, 1), eq(p, cJ, 2)), eq(p, cJ, 3));
                  EXPECT_EQ(1, e.tabno);
              }));
}

// NOT is compiled away: AND and OR exchanged (De Morgan), comparisons and
// the predicate leaves complemented.
TEST_F(ExprCompile, NegationPushesNotDown) {
    struct Case {
        const char *what;
        Build build;
        const char *text;
    };
    auto neg = [](PARSE_STATE *p, EXPR_PTR e) {
        sscExprNegate(&e, p);
        return e;
    };
    const Case cases[] = {
        {"and of comparisons",
         [&](PARSE_STATE *p) {
             return neg(p, node(p, OP_AND, node(p, OP_LT, colExpr(p, cI), i16Expr(p, 1)),
                                node(p, OP_OR, node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 2)),
                                     node(p, OP_GE, colExpr(p, cJ), i16Expr(p, 5)))));
         },
         "((I >= 1) or ((J <> 2) and (J < 5)))"},
        {"twice is the predicate",
         [&](PARSE_STATE *p) { return neg(p, neg(p, node(p, OP_GT, colExpr(p, cI), i16Expr(p, 1)))); }, "(I > 1)"},
        {"is null",
         [&](PARSE_STATE *p) {
             EXPR_PTR c = colExpr(p, cI);
             EXPR_PTR r{};
             sscExprLeaf(OP_IS, nullptr, &c, &r, p);
             return neg(p, r);
         },
         "notnull#0[I]"},
        {"between",
         [&](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI), b = i16Expr(p, 1), c = i16Expr(p, 9), r{};
             sscExprTriple(OP_BETWEEN, &a, &b, &c, &r, p);
             return neg(p, r);
         },
         "notbetween#3[I,1,9]"},
        {"in",
         [&](PARSE_STATE *p) {
             EXPR_PTR c = colExpr(p, cI), list{}, item = i16Expr(p, 1), r{};
             sscExprList(&item, nullptr, &list, p);
             sscExprInOrArray(OP_IN, &c, &list, &r, p);
             return neg(p, r);
         },
         "notin#2[I,1]"},
        {"found",
         [&](PARSE_STATE *p) {
             EXPR_PTR r{};
             sscExprLeaf(OP_FOUND, nullptr, nullptr, &r, p);
             return neg(p, r);
         },
         "notfound#0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build(c.build);
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.text, got.text);
    }
}

// A subquery's code names the block, its test and its correlation; NOT
// over x > ALL (subquery) is x <= SOME (subquery).
TEST_F(ExprCompile, SubqueriesAndTheirNegation) {
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  auto subquery = [&](KIV_TYPE first, bool correlated) {
                      SELECT_DATA *q = kivtest::newExprBlock(p);
                      q->rcols = kiv::tagNewArray<EXPR_DATA>(p->parsetag, 1);
                      q->rcols[0].expr.data_type = first;
                      q->norcols = q->maxrcols = 1;
                      if (correlated) q->flags = ZSQL_SF_CORRELATED;
                      return q;
                  };
                  EXPR_PTR x = colExpr(p, cI);
                  EXPR_PTR r{};
                  SELECT_DATA *q0 = subquery(KIV_INT64, false);
                  sscExprSubQuery(OP_GT, Q_ALL, q0, &x, &r, p);
                  EXPECT_EQ(q0->outerq, sdp);
                  sscExprNegate(&r, p);
                  OP_CODE op = OP_NOOP;
                  int16_t quant = -1;
                  uint16_t qno = 99;
                  bool corr = true;
                  eeeSubQDecode(r.p.leaf->val.vt.i16v, &op, &quant, &qno, &corr);
                  EXPECT_EQ(OP_LE, op);
                  EXPECT_EQ(Q_SOME, quant);
                  EXPECT_EQ(0, qno);
                  EXPECT_FALSE(corr);
                  EXPECT_EQ("subq#" + std::to_string(r.p.leaf->val.vt.i16v) + "[I]", render(r));

                  // a second, correlated EXISTS: block 1, negated to NOT EXISTS
                  EXPR_PTR e{};
                  sscExprSubQuery(OP_EXISTS, Q_NONE, subquery(KIV_INT32, true), nullptr, &e, p);
                  sscExprNegate(&e, p);
                  eeeSubQDecode(e.p.leaf->val.vt.i16v, &op, &quant, &qno, &corr);
                  EXPECT_EQ(OP_NOTEXISTS, op);
                  EXPECT_EQ(1, qno);
                  EXPECT_TRUE(corr);
                  EXPECT_EQ(2, sdp->nosubqs);
              }));

    // "select *" only under EXISTS; the compared value must go with the
    // subquery's column.
    struct Case {
        OP_CODE op;
        bool star;
        KIV_TYPE first;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {OP_EQ, true, KIV_INT32, eSYNTAX},
        {OP_EXISTS, true, KIV_INT32, sOKAY},
        {OP_EQ, false, KIV_DATE, sOKAY}, // text against a date reads as a date
        {OP_EQ, false, KIV_BINARY, eTYPEMISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + (c.star ? " *" : "") + " type " + std::to_string(c.first));
        const KIV_RETCODE rc = runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *) {
            SELECT_DATA *q = kivtest::newExprBlock(p);
            q->selstar = c.star ? 1 : 0;
            q->rcols = kiv::tagNewArray<EXPR_DATA>(p->parsetag, 1);
            q->rcols[0].expr.data_type = c.first;
            q->norcols = 1;
            EXPR_PTR x = colExpr(p, cC);
            EXPR_PTR r{};
            sscExprSubQuery(c.op, Q_NONE, q, c.op == OP_EXISTS ? nullptr : &x, &r, p);
        });
        if (rc != sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        EXPECT_EQ(c.rc, rc);
    }
}

// Every operator, quantifier, block number and correlation survives the
// subquery code.
TEST(SubqueryCode, RoundTrips) {
    const OP_CODE ops[] = {OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_EXISTS, OP_NOTEXISTS, OP_SUBQUERY};
    for (const OP_CODE op : ops) {
        for (int16_t quant = Q_NONE; quant <= Q_SOME; ++quant) {
            const bool compares = op >= OP_EQ && op <= OP_GE;
            if (!compares && quant != Q_NONE) continue;
            for (const uint16_t qno : std::initializer_list<uint16_t>{0, 1, 7, 779}) {
                for (const bool corr : {false, true}) {
                    const int16_t code = sscSubQEncode(op, quant, qno, corr);
                    EXPECT_GE(code, 0);
                    OP_CODE gop = OP_NOOP;
                    int16_t gq = -1;
                    uint16_t gno = 0;
                    bool gc = !corr;
                    eeeSubQDecode(code, &gop, &gq, &gno, &gc);
                    EXPECT_EQ(op, gop);
                    EXPECT_EQ(quant, gq);
                    EXPECT_EQ(qno, gno);
                    EXPECT_EQ(corr, gc);
                }
            }
        }
    }
    // the written layout: ((q * 21 + r) * 2 + c)
    EXPECT_EQ((3 * 21 + (OP_GT - OP_EQ) / 2 + 6 * Q_ALL) * 2 + 1, sscSubQEncode(OP_GT, Q_ALL, 3, true));
    EXPECT_EQ((0 * 21 + 18) * 2, sscSubQEncode(OP_EXISTS, Q_NONE, 0, false));
}

// The result type of an operator over mixed operands.
TEST(OpTypeCheckTable, MixedOperands) {
    struct Case {
        OP_CODE op;
        KIV_TYPE l;
        KIV_TYPE r;
        uint32_t want;
    };
    const Case cases[] = {
        {OP_ADD, KIV_INT32, KIV_DATE, KIV_DATE},
        {OP_ADD, KIV_DATE, KIV_INT16, KIV_DATE},
        {OP_SUB, KIV_TIMESTAMP, KIV_INT32, KIV_TIMESTAMP},
        {OP_SUB, KIV_INT32, KIV_DATE, 0},
        {OP_MULT, KIV_DATE, KIV_INT32, 0},
        {OP_SUB, KIV_DATE, KIV_DATE, KIV_INT32},
        {OP_SUB, KIV_DATE, KIV_TIMESTAMP, KIV_INT32},
        {OP_SUB, KIV_TIME, KIV_TIME, KIV_INT32},
        {OP_SUB, KIV_TIMESTAMP, KIV_TIME, KIV_INT32},
        {OP_SUB, KIV_TIMESTAMP, KIV_TIMESTAMP, KIV_DOUBLE},
        {OP_ADD, KIV_DATE, KIV_DATE, 0},
        {OP_ADD, KIV_TIMESTAMP, KIV_TIMESTAMP, 0},
        {OP_ADD, KIV_INT16, KIV_INT32, KIV_INT64},
        {OP_ADD, KIV_UINT64, KIV_UINT64, KIV_UINT64},
        {OP_ADD, KIV_INT64, KIV_UINT64, KIV_INT64},
        // the unsigned 8-, 16- and 32-bit classes widen with BIGINT
        {OP_ADD, KIV_INT64, KIV_UINT32, KIV_INT64},
        {OP_MULT, KIV_UINT8, KIV_INT64, KIV_INT64},
        {OP_SUB, KIV_INT64, KIV_UINT16, KIV_INT64},
        {OP_ADD, KIV_INT32, KIV_DOUBLE, KIV_DOUBLE},
        {OP_DIV, KIV_FLOAT, KIV_BCD, KIV_DOUBLE},
        {OP_ADD, KIV_BCD, KIV_FLOAT, KIV_DOUBLE},
        {OP_ADD, KIV_INT32, KIV_BCD, KIV_BCD},
        {OP_MODULO, KIV_BCD, KIV_BCD, KIV_BCD},
        {OP_ADD, KIV_BOOL, KIV_INT8, KIV_INT64},
        {OP_ADD, KIV_CHAR, KIV_INT32, 0},
        {OP_ADD, KIV_TIMETZ, KIV_INT32, 0},
        // a side without a type takes the other's
        {OP_ADD, KIV_PARAMREF, KIV_INT32, KIV_INT64},
        {OP_CHGSIGN, KIV_BCD, KIV_NOVAL, KIV_BCD},
        {OP_AND, KIV_INT32, KIV_CHAR, 0},
        // text beside a date reads as the date
        {OP_EQ, KIV_CHAR, KIV_DATE, KIV_DATE},
        {OP_GE, KIV_TIMESTAMP, KIV_VARCHAR, KIV_TIMESTAMP},
        {OP_SUB, KIV_DATE, KIV_CHAR, KIV_INT32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + ": " + std::to_string(c.l) + ", " + std::to_string(c.r));
        EXPECT_EQ(c.want, OpTypeCheck(c.op, c.l, c.r));
    }
}

// Through the constructors: columns of mixed types, and a pair without a
// result type is refused with the type mismatch.
TEST_F(ExprCompile, MixedColumnsTakeTheirResultTypes) {
    struct Case {
        OP_CODE op;
        int16_t l;
        int16_t r;
        KIV_RETCODE rc;
        uint32_t type;
    };
    const Case cases[] = {
        {OP_ADD, cI, cD, sOKAY, KIV_DATE},  {OP_SUB, cD, cD, sOKAY, KIV_INT32},   {OP_SUB, cTS, cTS, sOKAY, KIV_DOUBLE},
        {OP_ADD, cB, cU, sOKAY, KIV_INT64}, {OP_ADD, cD, cD, eTYPEMISMATCH, 0},   {OP_EQ, cI, cC, eTYPEMISMATCH, 0},
        {OP_CAT, cC, cC, sOKAY, KIV_CHAR},  {OP_MULT, cF, cN, sOKAY, KIV_DOUBLE}, {OP_ADD, cBIN, cI, eTYPEMISMATCH, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kivtest::kExprColumns[c.l].name) + " " + kivtest::opText(c.op) + " " +
                     kivtest::kExprColumns[c.r].name);
        const Built got = build([&](PARSE_STATE *p) { return node(p, c.op, colExpr(p, c.l), colExpr(p, c.r)); });
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.type, got.type);
        }
    }
}

EXPR_PTR aggregate(PARSE_STATE *p, FCN_CODE f, int16_t distinct, EXPR_PTR *arg) {
    EXPR_PTR r{};
    sscExprAggregate(f, distinct, arg, &r, p);
    return r;
}

// Aggregates: where they are allowed, what they take, their types, and
// what they record in the block.
TEST_F(ExprCompile, Aggregates) {
    struct Case {
        const char *what;
        uint32_t state;
        Build build;
        KIV_RETCODE rc;
        uint32_t type;
    };
    const Case cases[] = {
        {"in WHERE", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI);
             return aggregate(p, FN_SUM, 0, &a);
         },
         eSQL_WHERECALCS, 0},
        {"count(*)", 0, [](PARSE_STATE *p) { return aggregate(p, FN_COUNT, 0, nullptr); }, sOKAY, KIV_INT64},
        {"sum(*)", 0, [](PARSE_STATE *p) { return aggregate(p, FN_SUM, 0, nullptr); }, eSQL_FCNARG, 0},
        {"sum(count(x))", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI);
             EXPR_PTR inner = aggregate(p, FN_COUNT, 0, &a);
             return aggregate(p, FN_SUM, 0, &inner);
         },
         eSQL_NESTEDAGGS, 0},
        {"sum(x + count(*))", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR inner = node(p, OP_ADD, colExpr(p, cI), aggregate(p, FN_COUNT, 0, nullptr));
             return aggregate(p, FN_SUM, 0, &inner);
         },
         eSQL_NESTEDAGGS, 0},
        {"sum(int)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI);
             return aggregate(p, FN_SUM, 0, &a);
         },
         sOKAY, KIV_INT64},
        {"sum(double)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cF);
             return aggregate(p, FN_SUM, 0, &a);
         },
         sOKAY, KIV_DOUBLE},
        {"sum(text)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cC);
             return aggregate(p, FN_SUM, 0, &a);
         },
         eTYPEMISMATCH, 0},
        {"avg(date)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cD);
             return aggregate(p, FN_AVG, 0, &a);
         },
         eTYPEMISMATCH, 0},
        {"avg(int)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI);
             return aggregate(p, FN_AVG, 0, &a);
         },
         sOKAY, KIV_DOUBLE},
        {"max(date)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cD);
             return aggregate(p, FN_MAX, 1, &a);
         },
         sOKAY, KIV_DATE},
        {"every(int)", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI);
             return aggregate(p, FN_EVERY, 0, &a);
         },
         sOKAY, KIV_BOOL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build(c.build, c.state);
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.type, got.type);
        EXPECT_EQ(ZSQL_XF_AGGREGATE, got.xflags & ZSQL_XF_AGGREGATE);
    }

    // The block's records: one CALC_INFO and argument per call, DISTINCT
    // counted except for MIN and MAX, the aggregate flag, the stack.
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  EXPR_PTR a = colExpr(p, cI);
                  const EXPR_PTR s = aggregate(p, FN_SUM, 1, &a);
                  EXPR_PTR d = colExpr(p, cD);
                  const EXPR_PTR m = aggregate(p, FN_MIN, 1, &d);
                  for (int i = 0; i < 5; ++i) (void)aggregate(p, FN_COUNT, 0, nullptr); // grows past 5
                  EXPECT_EQ("aggdist#0", render(s));
                  EXPECT_EQ("agg#1", render(m));
                  EXPECT_EQ(7, sdp->nocalcs);
                  EXPECT_LE(7, sdp->maxcalcs);
                  EXPECT_EQ(1, sdp->nodistincts);
                  EXPECT_EQ(ZSQL_SF_AGGREGATES, sdp->flags & ZSQL_SF_AGGREGATES);
                  EXPECT_EQ(static_cast<uint32_t>(FN_SUM), sdp->calcfcns[0].fcode);
                  EXPECT_EQ(1, sdp->calcfcns[0].distinct);
                  EXPECT_EQ(static_cast<uint32_t>(KIV_INT32), sdp->calcfcns[0].type);
                  EXPECT_EQ(0, sdp->calcfcns[1].distinct);
                  EXPECT_EQ("I", render(sdp->calcargs[0]));
                  EXPECT_EQ("D", render(sdp->calcargs[1]));
                  EXPECT_EQ(X_NULL, sdp->calcargs[6].type);
                  // room for the argument: 8 for fixed-size values, the
                  // longest value for text
                  EXPECT_EQ(8u, sdp->calcfcns[0].len);
                  EXPR_PTR text = strExpr(p, "abcdef");
                  (void)aggregate(p, FN_MAX, 0, &text);
                  EXPECT_EQ(7u, sdp->calcfcns[7].len);
              }));
}

FCN_TOK fcnTok(const char *name, FCN_CODE code, uint16_t noitems) {
    return FCN_TOK{const_cast<char *>(name), noitems, code};
}

EXPR_PTR scalar(PARSE_STATE *p, const FCN_TOK &f, std::initializer_list<EXPR_PTR> args) {
    EXPR_PTR list = kivtest::listExpr(p, args);
    EXPR_PTR r{};
    sscExprScalar(&f, args.size() == 0 ? nullptr : &list, &r, p);
    return r;
}

// Scalar functions: the argument count and kinds, the result type, the
// aggregate flag of their arguments, and where some may be called.
TEST_F(ExprCompile, ScalarFunctions) {
    struct Case {
        const char *what;
        uint32_t phase;
        Build build;
        KIV_RETCODE rc;
        const char *text;
        uint32_t type;
    };
    const Case cases[] = {
        {"ucase(C)", 0, [](PARSE_STATE *p) { return scalar(p, fcnTok("UCASE", FN_UCASE, 1), {colExpr(p, cC)}); }, sOKAY,
         "scalar#58[C]", KIV_CHAR},
        {"abs(F) follows its argument", 0,
         [](PARSE_STATE *p) { return scalar(p, fcnTok("ABS", FN_ABS, 1), {colExpr(p, cF)}); }, sOKAY, "scalar#1[F]",
         KIV_DOUBLE},
        {"left(C, 2)", 0,
         [](PARSE_STATE *p) {
             return scalar(p, fcnTok("LEFT", FN_LEFT, 2), {colExpr(p, cC), i16Expr(p, 2)});
         },
         sOKAY, "scalar#28[C,2]", KIV_CHAR},
        {"ucase(I)", 0, [](PARSE_STATE *p) { return scalar(p, fcnTok("UCASE", FN_UCASE, 1), {colExpr(p, cI)}); },
         eTYPEMISMATCH, "", 0},
        {"year(TS)", 0, [](PARSE_STATE *p) { return scalar(p, fcnTok("YEAR", FN_YEAR, 1), {colExpr(p, cTS)}); }, sOKAY,
         "scalar#61[TS]", KIV_INT16},
        {"hour(D)", 0, [](PARSE_STATE *p) { return scalar(p, fcnTok("HOUR", FN_HOUR, 1), {colExpr(p, cD)}); },
         eTYPEMISMATCH, "", 0},
        {"a count other than the token's", 0,
         [](PARSE_STATE *p) { return scalar(p, fcnTok("LEFT", FN_LEFT, 2), {colExpr(p, cC)}); }, eSQL_NUMFCNARGS, "",
         0},
        {"ifnull(I, B)", 0,
         [](PARSE_STATE *p) {
             return scalar(p, fcnTok("IFNULL", FN_IFNULL, 2), {colExpr(p, cI), colExpr(p, cB)});
         },
         sOKAY, "scalar#25[I,B]", KIV_INT64},
        {"ifnull(I, BIN)", 0,
         [](PARSE_STATE *p) {
             return scalar(p, fcnTok("IFNULL", FN_IFNULL, 2), {colExpr(p, cI), colExpr(p, cBIN)});
         },
         eTYPEMISMATCH, "", 0},
        {"rownumber() in a SELECT", 0,
         [](PARSE_STATE *p) { return scalar(p, fcnTok("ROWNUMBER", FN_ROWNUMBER, 0), {}); }, sOKAY, "scalar#47",
         KIV_INT64},
        {"curdate() in a simple CASE operand", ZSQL_PH_CASE,
         [](PARSE_STATE *p) { return scalar(p, fcnTok("CURDATE", FN_CURDATE, 0), {}); }, eSQL_NOTDETERMINISTIC, "", 0},
        {"ucase() in a simple CASE operand", ZSQL_PH_CASE,
         [](PARSE_STATE *p) { return scalar(p, fcnTok("UCASE", FN_UCASE, 1), {colExpr(p, cC)}); }, sOKAY,
         "scalar#58[C]", KIV_CHAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build([&](PARSE_STATE *p) {
            p->phase = c.phase;
            return c.build(p);
        });
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.text, got.text);
        EXPECT_EQ(c.type, got.type);
    }

    // ROWNUMBER() belongs to queries; a call over an aggregate contains it.
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *) {
                  const EXPR_PTR e = scalar(p, fcnTok("ABS", FN_ABS, 1), {aggregate(p, FN_COUNT, 0, nullptr)});
                  EXPECT_EQ(ZSQL_XF_AGGREGATE, e.xflags & ZSQL_XF_AGGREGATE);
                  (void)scalar(p, fcnTok("INSSTR", FN_INSSTR, 4),
                               {colExpr(p, cC), i16Expr(p, 1), i16Expr(p, 2), strExpr(p, "x")});
              }));
    const KIV_RETCODE rc = runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
        sdp->stype = sqlUPDATE;
        (void)scalar(p, fcnTok("ROWNUMBER", FN_ROWNUMBER, 0), {});
    });
    EXPECT_EQ(eSQL_ROWNUMBER, rc);
    EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
}

// The function table is indexed by code and agrees with the tokens.
TEST(FunctionTable, CodesAndArguments) {
    for (int c = FN_ABS; c <= FN_CARDINALITY; ++c) {
        const SQL_FCN_DEFN *fd = sscFcnFind(static_cast<FCN_CODE>(c));
        ASSERT_NE(nullptr, fd) << c;
        EXPECT_EQ(c, fd->fcode);
        EXPECT_EQ(fd->noargs, std::strlen(fd->args)) << fd->name;
    }
    for (int c = FN_MIN; c <= FN_STDDEV_SAMP; ++c) EXPECT_EQ(c, sscFcnFind(static_cast<FCN_CODE>(c))->fcode);
    EXPECT_EQ(nullptr, sscFcnFind(FN_NONE));
    EXPECT_EQ(nullptr, sscFcnFind(FN_AGG));
    EXPECT_EQ(nullptr, sscFcnFind(FN_UDF01));
    EXPECT_EQ(0, sscFcnFind(FN_RAND)->determ);
    EXPECT_EQ(1, sscFcnFind(FN_SUBSTRING)->determ);
}

EXPR_PTR byName(PARSE_STATE *p, const char *name, int16_t distinct, std::initializer_list<EXPR_PTR> args) {
    EXPR_PTR list = kivtest::listExpr(p, args);
    EXPR_PTR r{};
    sscExprUDF(nullptr, name, distinct, args.size() == 0 ? nullptr : &list, &r, p);
    return r;
}

// Functions by name: the system functions, in any case; any other name
// is not found.
TEST_F(ExprCompile, FunctionsByName) {
    struct Case {
        const char *what;
        Build build;
        KIV_RETCODE rc;
        const char *text;
        uint32_t type;
    };
    const Case cases[] = {
        {"new_guid()", [](PARSE_STATE *p) { return byName(p, "NEW_GUID", 0, {}); }, sOKAY, "sysudf#0", KIV_UUID},
        // The table is looked for in the catalog, and none is open here.
        {"last_insert_id('T')", [](PARSE_STATE *p) { return byName(p, "Last_Insert_Id", 0, {strExpr(p, "T")}); },
         eDBNOTOPEN, "", 0},
        {"last_insert_id()", [](PARSE_STATE *p) { return byName(p, "Last_Insert_Id", 0, {}); }, sOKAY, "sysudf#0",
         KIV_ROWID},
        {"last_insert_id(1)", [](PARSE_STATE *p) { return byName(p, "last_insert_id", 0, {i16Expr(p, 1)}); },
         eSQL_UDFARG, "", 0},
        {"last_insert_guid(1)", [](PARSE_STATE *p) { return byName(p, "last_insert_guid", 0, {i16Expr(p, 1)}); },
         eSQL_UDFNOARGS, "", 0},
        {"query()", [](PARSE_STATE *p) { return byName(p, "query", 0, {}); }, eSQL_UDFNOARGS, "", 0},
        {"an unknown name", [](PARSE_STATE *p) { return byName(p, "no_such_fn", 0, {colExpr(p, cI)}); }, eSQL_NOPROC,
         "", 0},
        {"DISTINCT with a scalar", [](PARSE_STATE *p) { return byName(p, "new_guid", 1, {}); }, eSQL_NOTUDFAGG, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build(c.build);
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc != sOKAY) continue;
        EXPECT_EQ(c.text, got.text);
        EXPECT_EQ(c.type, got.type);
    }
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  (void)byName(p, "new_guid", 0, {});
                  // The text is compiled by the check: one column, no marker.
                  const EXPR_PTR q = byName(p, "query", 0, {strExpr(p, "select 1")});
                  EXPECT_EQ("sysudf#1['select 1']", render(q));
                  ASSERT_EQ(2, sdp->noudfs);
                  EXPECT_STREQ("query", sdp->udfrefs[1].name);
                  EXPECT_EQ(0, sdp->udfrefs[1].determ);
              }));
}

// What the constructors count into the block inside WHERE: predicates
// (an equality twice), and nothing outside it.
TEST_F(ExprCompile, PredicatesAreCountedInsideWhere) {
    struct Case {
        const char *what;
        uint32_t state;
        Build build;
        int16_t noexps;
    };
    const Case cases[] = {
        {"I = 1", ZSQL_BLK_FROM_WHERE, [](PARSE_STATE *p) { return node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 1)); }, 2},
        {"I < 1", ZSQL_BLK_FROM_WHERE, [](PARSE_STATE *p) { return node(p, OP_LT, colExpr(p, cI), i16Expr(p, 1)); }, 1},
        {"I < 1 outside WHERE", 0, [](PARSE_STATE *p) { return node(p, OP_LT, colExpr(p, cI), i16Expr(p, 1)); }, 0},
        {"I < 1 and J <> 2", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p) {
             return node(p, OP_AND, node(p, OP_LT, colExpr(p, cI), i16Expr(p, 1)),
                         node(p, OP_NE, colExpr(p, cJ), i16Expr(p, 2)));
         },
         2},
        {"I between 1 and 2", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI), b = i16Expr(p, 1), c = i16Expr(p, 2), r{};
             sscExprTriple(OP_BETWEEN, &a, &b, &c, &r, p);
             return r;
         },
         1},
        {"I in (1, 2)", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI), l{}, one = i16Expr(p, 1), two = i16Expr(p, 2), r{};
             sscExprList(&one, nullptr, &l, p);
             sscExprList(&two, &l, &l, p);
             sscExprInOrArray(OP_IN, &a, &l, &r, p);
             return r;
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int16_t got = -1;
        ASSERT_EQ(sOKAY, runExpr(s_, c.state, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                      (void)c.build(p);
                      got = sdp->noexps;
                  }));
        EXPECT_EQ(c.noexps, got);
    }
}

// Table entries: a condition over one table reads it, over two reads
// "many"; outside WHERE a node reads none.
TEST_F(ExprCompile, TableEntriesOfConditions) {
    struct Case {
        const char *what;
        uint32_t state;
        Build build;
        int16_t tabno;
    };
    const Case cases[] = {
        {"I = 1", ZSQL_BLK_FROM_WHERE, [](PARSE_STATE *p) { return node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 1)); }, 0},
        {"J = 1", ZSQL_BLK_FROM_WHERE, [](PARSE_STATE *p) { return node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 1)); }, 1},
        {"I = J", ZSQL_BLK_FROM_WHERE, [](PARSE_STATE *p) { return node(p, OP_EQ, colExpr(p, cI), colExpr(p, cJ)); },
         ZSQL_TABNO_MANY},
        {"1 = 1", ZSQL_BLK_FROM_WHERE, [](PARSE_STATE *p) { return node(p, OP_EQ, i16Expr(p, 1), i16Expr(p, 1)); },
         ZSQL_TABNO_NONE},
        {"I = 1 outside WHERE", 0, [](PARSE_STATE *p) { return node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 1)); },
         ZSQL_TABNO_NONE},
        {"I between J and 2", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR a = colExpr(p, cI), b = colExpr(p, cJ), c = i16Expr(p, 2), r{};
             sscExprTriple(OP_BETWEEN, &a, &b, &c, &r, p);
             return r;
         },
         ZSQL_TABNO_MANY},
        {"array[J, 1] reads J's table", 0,
         [](PARSE_STATE *p) {
             EXPR_PTR l{}, j = colExpr(p, cJ), one = i16Expr(p, 1), r{};
             sscExprList(&j, nullptr, &l, p);
             sscExprList(&one, &l, &l, p);
             sscExprInOrArray(OP_ARRAY, nullptr, &l, &r, p);
             return r;
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build(c.build, c.state);
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.tabno, got.tabno);
    }
}

// The constructor keeps column = column as written inside an outer join's
// ON condition (the join settles its equalities when the condition ends);
// the old-style "*=" is the outer-join equality as given.
TEST_F(ExprCompile, OuterJoinEqualities) {
    struct Case {
        uint32_t state;
        int16_t l;
        int16_t r;
        const char *text;
    };
    const Case cases[] = {
        {ZSQL_BLK_FROM_WHERE | ZSQL_BLK_OJ_LEFT | ZSQL_BLK_ON, cI, cJ, "(I = J)"},
        {ZSQL_BLK_FROM_WHERE | ZSQL_BLK_OJ_RIGHT | ZSQL_BLK_ON, cJ, cI, "(J = I)"},
        {ZSQL_BLK_FROM_WHERE, cI, cJ, "(I = J)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Built got =
            build([&](PARSE_STATE *p) { return node(p, OP_EQ, colExpr(p, c.l), colExpr(p, c.r)); }, c.state);
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(c.text, got.text);
    }
    const Built oj = build([](PARSE_STATE *p) {
        EXPR_PTR l = colExpr(p, cI), r = colExpr(p, cJ), out{};
        sscExprOuterJoin(&l, &r, &out, p);
        return out;
    });
    ASSERT_EQ(sOKAY, oj.rc);
    EXPECT_EQ("(I *= J)", oj.text);
}

// Three operands: BETWEEN bounds and IF branches must go together.
TEST_F(ExprCompile, ThreeOperands) {
    struct Case {
        const char *what;
        OP_CODE op;
        int16_t a, b, c;
        KIV_RETCODE rc;
        uint32_t type;
    };
    const Case cases[] = {
        {"I between J and B", OP_BETWEEN, cI, cJ, cB, sOKAY, KIV_INT64},
        {"D between C and D", OP_BETWEEN, cD, cC, cD, sOKAY, KIV_DATE},
        {"I between J and BIN", OP_BETWEEN, cI, cJ, cBIN, eTYPEMISMATCH, 0},
        {"if(I, J, B)", OP_IF, cI, cJ, cB, sOKAY, KIV_INT64},
        {"if(I, C, BIN)", OP_IF, cI, cC, cBIN, eTYPEMISMATCH, 0},
        {"convert formatted", OP_CONVERT_FMT, cF, cC, cI, sOKAY, KIV_CHAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built got = build([&](PARSE_STATE *p) {
            EXPR_PTR a = colExpr(p, c.a), b = colExpr(p, c.b), d = colExpr(p, c.c), r{};
            sscExprTriple(c.op, &a, &b, &d, &r, p);
            return r;
        });
        ASSERT_EQ(c.rc, got.rc);
        if (c.rc == sOKAY) {
            EXPECT_EQ(c.type, got.type);
        }
    }
    // The aggregate flag: BETWEEN and NOT BETWEEN from any operand, IF from
    // its values only.
    for (const OP_CODE op : {OP_BETWEEN, OP_NOTBETWEEN, OP_IF}) {
        SCOPED_TRACE(op);
        const Built got = build([&](PARSE_STATE *p) {
            EXPR_PTR a = aggregate(p, FN_COUNT, 0, nullptr), b = i16Expr(p, 1), c = i16Expr(p, 2), r{};
            sscExprTriple(op, &a, &b, &c, &r, p);
            return r;
        });
        ASSERT_EQ(sOKAY, got.rc);
        EXPECT_EQ(op == OP_IF ? 0 : ZSQL_XF_AGGREGATE, got.xflags & ZSQL_XF_AGGREGATE);
    }
}

// IN lists and arrays: the tested value in front, the count with it, array
// numbers in order, the items' types checked.
TEST_F(ExprCompile, InListsAndArrays) {
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  auto list = [&](std::initializer_list<EXPR_PTR> items) { return kivtest::listExpr(p, items); };
                  EXPR_PTR l = list({i16Expr(p, 1), i16Expr(p, 2), i16Expr(p, 3)});
                  EXPR_PTR t = colExpr(p, cJ), in{};
                  sscExprInOrArray(OP_NOTIN, &t, &l, &in, p);
                  EXPECT_EQ("notin#4[J,1,2,3]", render(in));
                  EXPECT_EQ(4, in.p.leaf->expr.p.list->item_count);
                  EXPECT_EQ(1, in.tabno);

                  EXPR_PTR a0{}, a1{};
                  EXPR_PTR l0 = list({i16Expr(p, 1), i16Expr(p, 2)});
                  sscExprInOrArray(OP_ARRAY, nullptr, &l0, &a0, p);
                  EXPR_PTR l1 = list({strExpr(p, "a")});
                  sscExprInOrArray(OP_ARRAY, nullptr, &l1, &a1, p);
                  EXPECT_EQ("array#0[1,2]", render(a0));
                  EXPECT_EQ("array#1['a']", render(a1));
                  EXPECT_EQ(2, sdp->noarrays);
              }));
    const Built bad = build([](PARSE_STATE *p) {
        EXPR_PTR l{}, one = i16Expr(p, 1), bin = colExpr(p, cBIN), t = colExpr(p, cI), r{};
        sscExprList(&one, nullptr, &l, p);
        sscExprList(&bin, &l, &l, p);
        sscExprInOrArray(OP_IN, &t, &l, &r, p);
        return r;
    });
    EXPECT_EQ(eTYPEMISMATCH, bad.rc);
}

// A parameter marker compared with a column takes the column's type.
TEST_F(ExprCompile, MarkersTakeTheirTypeFromTheOtherSide) {
    ASSERT_EQ(sOKAY, runExpr(s_, ZSQL_BLK_FROM_WHERE, [&](PARSE_STATE *p, SELECT_DATA *) {
                  auto marker = [&]() {
                      KIV_VALUE v;
                      kiv_valueInit(&v);
                      kiv_valueSetParamRef(&v, getParamRef(nullptr, p, nullptr));
                      return kivtest::valExpr(p, v);
                  };
                  (void)node(p, OP_EQ, colExpr(p, cD), marker());
                  (void)node(p, OP_LT, node(p, OP_ADD, colExpr(p, cI), i16Expr(p, 1)), marker());
                  (void)node(p, OP_EQ, marker(), colExpr(p, cTS)); // mirrored first
                  EXPR_PTR a = colExpr(p, cF), b = marker(), c = i16Expr(p, 1), r{};
                  sscExprTriple(OP_BETWEEN, &a, &b, &c, &r, p);
              }));
    ASSERT_EQ(4, s_->nopars);
    const auto *pars = static_cast<const PAR_BINDING *>(s_->params);
    EXPECT_EQ(KIV_DATE, pars[0].xtype);
    EXPECT_EQ(KIV_INT64, pars[1].xtype);
    EXPECT_EQ(KIV_TIMESTAMP, pars[2].xtype);
    EXPECT_EQ(KIV_DOUBLE, pars[3].xtype);
}

} // namespace

namespace {

// The whole-tree check refuses what no constructor leaves behind.
TEST_F(ExprCompile, TreeCheckFindsDamage) {
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *) {
                  auto fresh = [&]() {
                      EXPR_PTR l{}, one = i16Expr(p, 1), two = i16Expr(p, 2), t = colExpr(p, cI), in{};
                      sscExprList(&one, nullptr, &l, p);
                      sscExprList(&two, &l, &l, p);
                      sscExprInOrArray(OP_IN, &t, &l, &in, p);
                      return node(p, OP_AND, node(p, OP_GT, colExpr(p, cJ), i16Expr(p, 0)), in);
                  };
                  struct Damage {
                      const char *what;
                      std::function<void(EXPR_PTR &)> apply;
                  };
                  const Damage damages[] = {
                      {"a list count", [](EXPR_PTR &e) { ++e.p.node->right.p.leaf->expr.p.list->item_count; }},
                      {"a count in a later item",
                       [](EXPR_PTR &e) { e.p.node->right.p.leaf->expr.p.list->next->item_count = 1; }},
                      {"the IN count", [](EXPR_PTR &e) { e.p.node->right.p.leaf->val.vt.i16v = 2; }},
                      {"a parent", [](EXPR_PTR &e) { e.p.node->left.p.node->parent = nullptr; }},
                      {"a missing operand of AND", [](EXPR_PTR &e) { e.p.node->right.type = X_NULL; }},
                      {"a table entry", [](EXPR_PTR &e) { e.p.node->left.tabno = -3; }},
                      {"a subquery code",
                       [](EXPR_PTR &e) {
                           EXPR_LEAF *leaf = e.p.node->right.p.leaf;
                           leaf->op = OP_SUBQUERY;
                           leaf->expr.type = X_NULL;
                           leaf->val.vt.i16v = -5;
                       }},
                  };
                  EXPR_PTR whole = fresh();
                  EXPECT_TRUE(sscExprCheck(&whole));
                  for (const Damage &d : damages) {
                      SCOPED_TRACE(d.what);
                      EXPR_PTR e = fresh();
                      d.apply(e);
                      EXPECT_FALSE(sscExprCheck(&e));
                  }
              }));
}

} // namespace

namespace {

// The code of an expression emitted from the start of the block's buffer,
// one instruction per item: the opcode's listing text and its operand.
std::string emitted(PARSE_STATE *p, SELECT_DATA *sdp, EXPR_PTR e) {
    sdp->xbuflen = 0;
    sscExprEmit(&e, p);
    std::string out;
    for (size_t pos = 0; pos < sdp->xbuflen;) {
        EXPR_INSTR ins{};
        if (sscCodeDecodeAt(sdp->xbuf, sdp->xbuflen, pos, &ins) != sOKAY) return out + " <undecodable>";
        if (!out.empty()) out += " | ";
        out += sscCodeOpName(ins.op);
        if (ins.op == OP_VALUE || ins.op == OP_OREAD) {
            char buf[96];
            sscValueRecordText(&ins.val, buf, sizeof buf);
            out += std::string(" ") + buf;
        } else if ((ins.op & 1) != 0) {
            out += " " + std::to_string(ins.operand);
        }
        pos += ins.len;
    }
    return out;
}

// What the constructors leave is what the code runs: folded constants,
// the column first, one IN for the OR chain, the negated subquery test.
TEST_F(ExprCompile, EmittedCode) {
    auto eq = [](PARSE_STATE *p, int16_t col, int16_t v) { return node(p, OP_EQ, colExpr(p, col), i16Expr(p, v)); };
    struct Case {
        const char *what;
        Build build;
        const char *code;
    };
    const Case cases[] = {
        {"1 + 2 * 3",
         [](PARSE_STATE *p) { return node(p, OP_ADD, i16Expr(p, 1), node(p, OP_MULT, i16Expr(p, 2), i16Expr(p, 3))); },
         "value INT64 7"},
        {"-(5)", [](PARSE_STATE *p) { return unary(p, OP_CHGSIGN, i16Expr(p, 5)); }, "value INT16 -5"},
        {"'a' || 'b'", [](PARSE_STATE *p) { return node(p, OP_CAT, strExpr(p, "a"), strExpr(p, "b")); },
         "value CHAR 'ab'"},
        {"1 / 0", [](PARSE_STATE *p) { return node(p, OP_DIV, i16Expr(p, 1), i16Expr(p, 0)); },
         "value INT16 1 | value INT16 0 | div"},
        {"3 < I", [](PARSE_STATE *p) { return node(p, OP_LT, i16Expr(p, 3), colExpr(p, cI)); },
         "read 0 | value INT16 3 | gt"},
        {"I = 1 or I = 2 or I = 3",
         [&](PARSE_STATE *p) { return node(p, OP_OR, node(p, OP_OR, eq(p, cI, 1), eq(p, cI, 2)), eq(p, cI, 3)); },
         "read 0 | value INT16 3 | value INT16 1 | value INT16 2 | in 3"},
        {"not (I < 1 and J = 2)",
         [&](PARSE_STATE *p) {
             EXPR_PTR e = node(p, OP_AND, node(p, OP_LT, colExpr(p, cI), i16Expr(p, 1)), eq(p, cJ, 2));
             sscExprNegate(&e, p);
             return e;
         },
         // OR's skip lands behind its own byte: 3 + 12 + 1 + 1 bytes on
         "read 0 | value INT16 1 | ge | skipif 1 17 | read 4 | value INT16 2 | ne | or"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string code;
        ASSERT_EQ(sOKAY, runExpr(s_, ZSQL_BLK_FROM_WHERE,
                                 [&](PARSE_STATE *p, SELECT_DATA *sdp) { code = emitted(p, sdp, c.build(p)); }));
        EXPECT_EQ(c.code, code);
    }

    // NOT over x > ALL (subquery): the code carries x <= SOME.
    ASSERT_EQ(sOKAY, runExpr(s_, 0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  SELECT_DATA *q = kivtest::newExprBlock(p);
                  q->rcols = kiv::tagNewArray<EXPR_DATA>(p->parsetag, 1);
                  q->rcols[0].expr.data_type = KIV_INT32;
                  q->norcols = 1;
                  EXPR_PTR x = colExpr(p, cI), r{};
                  sscExprSubQuery(OP_GT, Q_ALL, q, &x, &r, p);
                  sscExprNegate(&r, p);
                  EXPECT_EQ("read 0 | subquery " + std::to_string(sscSubQEncode(OP_LE, Q_SOME, 0, false)),
                            emitted(p, sdp, r));
              }));
}

} // namespace

namespace {

// With a database open, a marker compared with one of its columns also
// takes whether it may be NULL and how long its value may be.
class ExprParamCatalog : public ExprCompile {
  protected:
    void SetUp() override {
        ExprCompile::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, "CREATE TABLE t (id INT32 PRIMARY KEY, name CHAR(20) NOT NULL, "
                                           "note VARCHAR(300));\n"));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "dbparams", KIV_OPEN_SHARED, &dbno_));
    }
    SCH_COL_INFO_C column(const char *name) {
        SCH_TBL_INFO_C tbl = sch_find_table_by_name(hdbc_->dbs[dbno_].hDb->sch, "T", nullptr);
        return tbl != nullptr ? sch_find_col_by_name(tbl, name) : nullptr;
    }
    // Points column reference col of the block at column name of t.
    void resolve(SELECT_DATA *sdp, int16_t col, const char *name) {
        SCH_TBL_INFO_C tbl = sch_find_table_by_name(hdbc_->dbs[dbno_].hDb->sch, "T", nullptr);
        ASSERT_NE(nullptr, tbl);
        for (KIV_COL_INDEX i = 0; i < tbl->num_cols; i++) {
            if (sch_get_col_by_index(tbl, i) == column(name)) {
                sdp->tcols[col].dbno = dbno_;
                sdp->tcols[col].tblNdx = tbl->ndx;
                sdp->tcols[col].colNdx = i;
                return;
            }
        }
        FAIL() << name;
    }
    ZSQL_DBID dbno_ = 0;
};

TEST_F(ExprParamCatalog, MarkersTakeNullabilityAndLength) {
    ASSERT_NE(nullptr, column("name"));
    ASSERT_NE(nullptr, column("note"));
    ASSERT_EQ(sOKAY, runExpr(s_, ZSQL_BLK_FROM_WHERE, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  resolve(sdp, cC, "name");
                  resolve(sdp, cBIN, "note");
                  sdp->tcols[cBIN].type = KIV_VARCHAR;
                  auto marker = [&]() {
                      KIV_VALUE v;
                      kiv_valueInit(&v);
                      kiv_valueSetParamRef(&v, getParamRef(nullptr, p, nullptr));
                      return kivtest::valExpr(p, v);
                  };
                  (void)node(p, OP_EQ, colExpr(p, cC), marker());
                  (void)node(p, OP_EQ, colExpr(p, cBIN), marker());
                  (void)node(p, OP_EQ, colExpr(p, cI), marker()); // not in the catalog: the type alone
                  (void)marker();                                 // compared with nothing
              }));
    ASSERT_EQ(4, s_->nopars);
    const auto *pars = static_cast<const PAR_BINDING *>(s_->params);
    EXPECT_EQ(KIV_CHAR, pars[0].xtype);
    EXPECT_EQ(0, pars[0].nullable);
    EXPECT_EQ(valGetVarLen(column("name")), pars[0].varlen);
    EXPECT_EQ(KIV_VARCHAR, pars[1].xtype);
    EXPECT_EQ(1, pars[1].nullable);
    EXPECT_EQ(valGetVarLen(column("note")), pars[1].varlen);
    EXPECT_NE(0u, pars[1].varlen);
    EXPECT_EQ(KIV_INT32, pars[2].xtype);
    EXPECT_EQ(pars[3].varlen, pars[2].varlen);
    EXPECT_EQ(pars[3].nullable, pars[2].nullable);
}

} // namespace
