// expr_prune_test.cpp - taking a conjunct out of a WHERE tree built by the
// expression compiler: the first, a middle and the last conjunct of a chain
// of ANDs, a conjunct of a parenthesised conjunction, the whole condition;
// parent links and table numbers stay right, and what is no conjunct (under
// an OR, outside the tree, taken out before) stays where it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../compiler/expr_run.h"
#include "sql/compiler/expr_compile.h"
#include "sql/optimizer/optimizer.h"

namespace {

using kivtest::cI;
using kivtest::cJ;
using kivtest::colExpr;
using kivtest::i16Expr;
using kivtest::node;
using kivtest::render;

class ExprPruneTest : public kivtest::SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }

    // Runs body with a block in WHERE state.
    template <class Body>
    void inWhere(Body &&body) {
        ASSERT_EQ(sOKAY, kivtest::runExpr(s_, ZSQL_BLK_FROM_WHERE, body));
    }

    KIV_STMT s_ = nullptr;
};

// I = 0 AND I = 1 AND ... as the grammar chains them (left deep), with the
// predicates' handles.
EXPR_PTR chain(PARSE_STATE *p, int n, std::vector<EXPR_PTR> *preds) {
    EXPR_PTR where{};
    for (int i = 0; i < n; ++i) {
        EXPR_PTR pred = node(p, OP_EQ, colExpr(p, cI), i16Expr(p, static_cast<int16_t>(i)));
        preds->push_back(pred);
        where = i == 0 ? pred : node(p, OP_AND, where, pred);
    }
    return where;
}

// Parent links and shape hold (the compiler's own whole-tree check).
void expectWellFormed(const SELECT_DATA *sdp) {
    if (sdp->whereexpr.type == X_NULL) return;
    EXPECT_TRUE(sscExprCheck(&sdp->whereexpr));
    const void *root = sdp->whereexpr.type == X_NODE ? static_cast<const void *>(sdp->whereexpr.p.node)
                                                     : static_cast<const void *>(sdp->whereexpr.p.leaf);
    const void *rootParent =
        sdp->whereexpr.type == X_NODE ? sdp->whereexpr.p.node->parent : sdp->whereexpr.p.leaf->parent;
    EXPECT_EQ(nullptr, rootParent) << "the root has no parent";
    EXPECT_NE(nullptr, root);
}

const void *parentOf(const EXPR_PTR &e) { return e.type == X_NODE ? e.p.node->parent : e.p.leaf->parent; }

TEST_F(ExprPruneTest, EachPositionOfAChain) {
    struct Case {
        const char *name;
        int pruned;
        const char *left;
    };
    const Case cases[] = {
        {"first", 0, "(((I = 1) and (I = 2)) and (I = 3))"},
        {"second", 1, "(((I = 0) and (I = 2)) and (I = 3))"},
        {"third", 2, "(((I = 0) and (I = 1)) and (I = 3))"},
        {"last", 3, "(((I = 0) and (I = 1)) and (I = 2))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inWhere([&](PARSE_STATE *p, SELECT_DATA *sdp) {
            std::vector<EXPR_PTR> preds;
            sdp->whereexpr = chain(p, 4, &preds);
            EXPR_PTR gone = preds[static_cast<size_t>(c.pruned)];
            sscPruneExprNode(&gone, sdp);
            EXPECT_EQ(c.left, render(sdp->whereexpr));
            EXPECT_EQ(nullptr, parentOf(gone)) << "the conjunct is detached";
            EXPECT_EQ("(I = " + std::to_string(c.pruned) + ")", render(gone)) << "and whole";
            expectWellFormed(sdp);
        });
    }
}

TEST_F(ExprPruneTest, DownToNothing) {
    inWhere([&](PARSE_STATE *p, SELECT_DATA *sdp) {
        std::vector<EXPR_PTR> preds;
        sdp->whereexpr = chain(p, 3, &preds);
        // Middle, first, then the last one left, which is the root by then.
        for (size_t i : {size_t{1}, size_t{0}}) sscPruneExprNode(&preds[i], sdp);
        EXPECT_EQ("(I = 2)", render(sdp->whereexpr));
        EXPECT_EQ(nullptr, parentOf(sdp->whereexpr)) << "the last conjunct became the root";
        expectWellFormed(sdp);
        sscPruneExprNode(&preds[2], sdp);
        EXPECT_EQ(X_NULL, sdp->whereexpr.type);
        EXPECT_EQ(ZSQL_TABNO_NONE, sdp->whereexpr.tabno);
        // Taking out again what is gone changes nothing.
        sscPruneExprNode(&preds[1], sdp);
        EXPECT_EQ(X_NULL, sdp->whereexpr.type);
    });
}

TEST_F(ExprPruneTest, TheRootOfAConjunction) {
    inWhere([&](PARSE_STATE *p, SELECT_DATA *sdp) {
        std::vector<EXPR_PTR> preds;
        sdp->whereexpr = chain(p, 3, &preds);
        EXPR_PTR root = sdp->whereexpr;
        sscPruneExprNode(&root, sdp);
        EXPECT_EQ(X_NULL, sdp->whereexpr.type) << "the whole condition goes";
    });
}

TEST_F(ExprPruneTest, ParenthesisedConjunctionAndTables) {
    // (I = 0 and (J = 1 AND I = 2)) AND J = 3: I is table 0, J table 1.
    inWhere([&](PARSE_STATE *p, SELECT_DATA *sdp) {
        EXPR_PTR i0 = node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 0));
        EXPR_PTR j1 = node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 1));
        EXPR_PTR i2 = node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 2));
        EXPR_PTR j3 = node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 3));
        EXPR_PTR inner = node(p, OP_AND, j1, i2);
        sdp->whereexpr = node(p, OP_AND, node(p, OP_AND, i0, inner), j3);
        ASSERT_EQ(ZSQL_TABNO_MANY, sdp->whereexpr.tabno);

        sscPruneExprNode(&j1, sdp);
        EXPECT_EQ("(((I = 0) and (I = 2)) and (J = 3))", render(sdp->whereexpr));
        expectWellFormed(sdp);
        const EXPR_PTR &left = sdp->whereexpr.p.node->left;
        EXPECT_EQ(0, left.tabno) << "the AND above now reads table 0 alone";
        EXPECT_EQ(ZSQL_TABNO_MANY, sdp->whereexpr.tabno);

        sscPruneExprNode(&j3, sdp);
        EXPECT_EQ("((I = 0) and (I = 2))", render(sdp->whereexpr));
        EXPECT_EQ(0, sdp->whereexpr.tabno) << "the whole condition reads table 0 alone";
        expectWellFormed(sdp);
    });
}

TEST_F(ExprPruneTest, WhatIsNoConjunctStays) {
    inWhere([&](PARSE_STATE *p, SELECT_DATA *sdp) {
        // I = 0 and (I = 1 OR J = 2): the operands of the OR are no
        // conjuncts; taking one out would widen the condition.
        EXPR_PTR i0 = node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 0));
        EXPR_PTR i1 = node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 1));
        EXPR_PTR j2 = node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 2));
        sdp->whereexpr = node(p, OP_AND, i0, node(p, OP_OR, i1, j2));
        const std::string before = render(sdp->whereexpr);
        sscPruneExprNode(&i1, sdp);
        EXPECT_EQ(before, render(sdp->whereexpr));
        EXPECT_NE(nullptr, parentOf(i1));

        // A predicate of another tree (never in this WHERE).
        EXPR_PTR stray = node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 9));
        sscPruneExprNode(&stray, sdp);
        EXPECT_EQ(before, render(sdp->whereexpr));

        // The OR as a whole is a conjunct.
        EXPR_PTR orNode = sdp->whereexpr.p.node->right;
        sscPruneExprNode(&orNode, sdp);
        EXPECT_EQ("(I = 0)", render(sdp->whereexpr));
        expectWellFormed(sdp);
    });
}

} // namespace
