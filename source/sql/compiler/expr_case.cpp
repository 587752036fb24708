// expr_case.cpp - CASE expressions (sscCaseArm, sscCaseExpr): a chain of
// IF leaves (expr_triple.cpp), so the evaluator needs nothing of its own.
//
//   CASE WHEN c1 THEN v1 WHEN c2 THEN v2 ELSE v3 END
//       is IF(c1, v1, IF(c2, v2, v3));
//   CASE x WHEN w1 THEN v1 WHEN w2 THEN v2 END
//       is IF(x = w1, v1, IF(x' = w2, v2, NULL)),
// x' a copy of the operand's tree: each comparison holds its own nodes,
// whose parent links the tree checker follows. The operand is computed
// once per WHEN tried, so the grammar refuses a function in it that is not
// deterministic (ZSQL_PH_CASE while it is read), and a subquery in it is
// refused here.
#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"
#include "sql/util/sql_values.h"

using namespace kiv::expr;

namespace {
namespace expr_case {

// One WHEN arm: the condition (or compared value) and the value.
struct CaseArm {
    EXPR_PTR when;
    EXPR_PTR then;
};

EXPR_PTR copyTree(PARSE_STATE *psp, const EXPR_PTR &e, const void *parent);

// A copy of list items from first on, each item's tree copied under it.
EXPR_LIST *copyList(PARSE_STATE *psp, const EXPR_LIST *first) {
    EXPR_LIST *head = nullptr;
    EXPR_LIST **at = &head;
    for (const EXPR_LIST *i = first; i != nullptr; i = i->next) {
        auto *c = parseNew<EXPR_LIST>(psp);
        c->item_count = i->item_count;
        c->next = nullptr;
        c->expr = copyTree(psp, i->expr, c);
        *at = c;
        at = &c->next;
    }
    return head;
}

EXPR_PTR copyTree(PARSE_STATE *psp, const EXPR_PTR &e, const void *parent) {
    EXPR_PTR c = e;
    switch (e.type) {
        case X_NULL:
            break;
        case X_NODE: {
            auto *n = parseNew<EXPR_NODE>(psp);
            *n = *e.p.node;
            n->parent = parent;
            n->left = copyTree(psp, e.p.node->left, n);
            n->right = copyTree(psp, e.p.node->right, n);
            c.p.node = n;
            break;
        }
        case X_LEAF: {
            KIV_ASSERT(e.p.leaf->op != OP_SUBQUERY);
            auto *l = parseNew<EXPR_LEAF>(psp);
            *l = *e.p.leaf; // a constant's payload lives in the parse tag and is never changed
            l->parent = parent;
            l->expr = copyTree(psp, e.p.leaf->expr, l);
            c.p.leaf = l;
            break;
        }
        case X_LIST:
            c.p.list = copyList(psp, e.p.list);
            break;
    }
    return c;
}

// A subquery is one entry of its block, compiled once: its leaf cannot
// stand in two places.
bool holdsSubquery(const EXPR_PTR &e) {
    switch (e.type) {
        case X_NODE:
            return holdsSubquery(e.p.node->left) || holdsSubquery(e.p.node->right);
        case X_LEAF:
            return e.p.leaf->op == OP_SUBQUERY || holdsSubquery(e.p.leaf->expr);
        case X_LIST:
            for (const EXPR_LIST *i = e.p.list; i != nullptr; i = i->next)
                if (holdsSubquery(i->expr)) return true;
            return false;
        case X_NULL:
            break;
    }
    return false;
}

} // namespace expr_case
} // namespace

using namespace expr_case;

ZSQL_LIST *sscCaseArm(PARSE_STATE *psp, ZSQL_LIST *arms, EXPR_PTR *when, EXPR_PTR *then) {
    KIV_ASSERT(!isEmpty(when) && !isEmpty(then));
    auto *arm = parseNew<CaseArm>(psp);
    arm->when = *when;
    arm->then = *then;
    ZSQL_LIST *node = listAddObj(arms, arm, 0, psp->parsetag);
    if (node == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    return arms != nullptr ? arms : node;
}

void sscCaseExpr(PARSE_STATE *psp, EXPR_PTR *operand, ZSQL_LIST *arms, EXPR_PTR *elseValue, EXPR_PTR *result) {
    KIV_ASSERT(arms != nullptr && arms->first != nullptr && result != nullptr);
    EXPR_PTR r = emptyHandle();
    if (elseValue != nullptr && !isEmpty(elseValue)) {
        r = *elseValue;
    } else {
        KIV_VALUE null;
        kiv_valueInitAndSetNull(&null);
        sscExprLeaf(OP_VALUE, &null, nullptr, &r, psp);
    }
    // From the last arm back, each arm's IF holding the rest as its ELSE.
    ZSQL_LIST *last = arms->first;
    while (last->next != nullptr) last = last->next;
    const bool simple = operand != nullptr && !isEmpty(operand);
    if (simple && holdsSubquery(*operand)) sscExprRaise(psp, eSYNTAX, "a simple CASE operand cannot hold a subquery");
    for (ZSQL_LIST *n = last; n != nullptr; n = n->prev) {
        auto *arm = static_cast<CaseArm *>(n->obj);
        EXPR_PTR cond = arm->when;
        if (simple) {
            // The first arm takes the operand itself, the others a copy.
            EXPR_PTR x = n == arms->first ? *operand : copyTree(psp, *operand, nullptr);
            sscExprNode(OP_EQ, &x, &arm->when, &cond, psp);
        }
        EXPR_PTR then = arm->then;
        sscExprTriple(OP_IF, &cond, &then, &r, &r, psp);
        if (n == arms->first) break;
    }
    *result = r;
    KIV_ASSERT(sscExprCheck(result));
}
