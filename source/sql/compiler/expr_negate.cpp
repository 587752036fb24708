// expr_negate.cpp - NOT compiled away (sscExprNegate): the negation is
// pushed down to the predicates, which take their complements, so the
// code never holds OP_NOT.
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"

using namespace kiv::expr;

namespace {

/* The complement of a comparison; op itself for anything else. */
OP_CODE complement(OP_CODE op) {
    switch (op) {
        case OP_EQ:
        case OP_STAREQ:
            return OP_NE;
        case OP_NE:
            return OP_EQ;
        case OP_LT:
            return OP_GE;
        case OP_LE:
            return OP_GT;
        case OP_GT:
            return OP_LE;
        case OP_GE:
            return OP_LT;
        default:
            return op;
    }
}

/* The negation of a leaf's predicate. */
OP_CODE negatedLeaf(OP_CODE op) {
    switch (op) {
        case OP_LIKE:
            return OP_NOTLIKE;
        case OP_NOTLIKE:
            return OP_LIKE;
        case OP_BETWEEN:
            return OP_NOTBETWEEN;
        case OP_NOTBETWEEN:
            return OP_BETWEEN;
        case OP_IN:
            return OP_NOTIN;
        case OP_NOTIN:
            return OP_IN;
        case OP_IS:
            return OP_NOTIS;
        case OP_NOTIS:
            return OP_IS;
        case OP_EXISTS:
            return OP_NOTEXISTS;
        case OP_NOTEXISTS:
            return OP_EXISTS;
        case OP_FOUND:
            return OP_NOTFOUND;
        case OP_NOTFOUND:
            return OP_FOUND;
        default:
            return complement(op);
    }
}

/* A subquery predicate: EXISTS and NOT EXISTS exchanged, a comparison
 * complemented with ALL and SOME exchanged; a plain value stays. */
void negateSubquery(EXPR_LEAF *leaf) {
    OP_CODE op = OP_SUBQUERY;
    int16_t quant = Q_NONE;
    uint16_t qno = 0;
    bool correlated = false;
    eeeSubQDecode(leaf->val.vt.i16v, &op, &quant, &qno, &correlated);
    if (op == OP_SUBQUERY) return;
    if (op == OP_EXISTS || op == OP_NOTEXISTS) {
        op = op == OP_EXISTS ? OP_NOTEXISTS : OP_EXISTS;
    } else {
        op = complement(op);
        if (quant == Q_ALL)
            quant = Q_SOME;
        else if (quant == Q_SOME)
            quant = Q_ALL;
    }
    leaf->val.vt.i16v = sscSubQEncode(op, quant, qno, correlated);
}

} // namespace

void sscExprNegate(EXPR_PTR *expr, PARSE_STATE *psp) {
    KIV_ASSERT(expr != nullptr && psp != nullptr);
    switch (expr->type) {
        case X_NODE: {
            EXPR_NODE *node = expr->p.node;
            if (node->op == OP_AND || node->op == OP_OR) {
                node->op = node->op == OP_AND ? OP_OR : OP_AND;
                sscExprNegate(&node->left, psp);
                sscExprNegate(&node->right, psp);
            } else {
                node->op = complement(node->op);
            }
            break;
        }
        case X_LEAF: {
            EXPR_LEAF *leaf = expr->p.leaf;
            if (leaf->op == OP_SUBQUERY)
                negateSubquery(leaf);
            else
                leaf->op = negatedLeaf(leaf->op);
            break;
        }
        case X_NULL:
        case X_LIST:
            break;
    }
    KIV_ASSERT(sscExprCheck(expr));
}
