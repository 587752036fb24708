// expr_prune.cpp - taking one conjunct out of a query block's WHERE tree.
//
// The WHERE condition is a tree whose top is a spine of AND nodes; its
// conjuncts hang off that spine. Removing a conjunct replaces its parent
// AND by the conjunct's sibling (the sibling moves up one level), and
// removing the whole condition leaves the WHERE empty. The plan search
// prunes the predicates an access method guarantees; the plan front moves
// single-table conjuncts into the tables' own conditions the same way.
//
// The conjunct is looked up from the top, through AND nodes only: a
// predicate under an OR or a NOT is no conjunct, and taking it out would
// change what the condition means, so such a node (or one already taken
// out) is left where it is. Parent links and the table numbers along the
// spine are kept exact, so the tree stays one the emitter and the table
// checks can walk.
#include "psp/kiv_assert.h"
#include "sql/optimizer/optimizer.h"

namespace {

const void *recordOf(const EXPR_PTR &e) {
    switch (e.type) {
        case X_NODE:
            return e.p.node;
        case X_LEAF:
            return e.p.leaf;
        case X_LIST:
            return e.p.list;
        case X_NULL:
            break;
    }
    return nullptr;
}

void setParentOf(EXPR_PTR &e, const void *parent) {
    if (e.type == X_NODE)
        e.p.node->parent = parent;
    else if (e.type == X_LEAF)
        e.p.leaf->parent = parent;
}

const void *parentOf(const EXPR_PTR &e) {
    if (e.type == X_NODE) return e.p.node->parent;
    if (e.type == X_LEAF) return e.p.leaf->parent;
    return nullptr;
}

bool isAnd(const EXPR_PTR &e) { return e.type == X_NODE && e.p.node != nullptr && e.p.node->op == OP_AND; }

// The table a pair of operands reads: none with none is none, one table
// with none or with itself is that table, anything else several.
int16_t commonTable(int16_t a, int16_t b) {
    if (a == ZSQL_TABNO_NONE) return b;
    if (b == ZSQL_TABNO_NONE || a == b) return a;
    return ZSQL_TABNO_MANY;
}

// Whether target is a conjunct of the tree at e: e itself, or reached
// from it through AND nodes only. A spine is usually a left chain
// (a AND b AND c), walked in a loop; right operands that are ANDs again
// (parenthesised conjunctions) recurse, at most kMaxNesting deep (deeper
// counts as not found, which leaves the conjunct where it is).
constexpr int kMaxNesting = 512;

bool isConjunct(const EXPR_PTR &e, const void *target, int nesting) {
    const EXPR_PTR *at = &e;
    for (;;) {
        if (recordOf(*at) == target) return true;
        if (!isAnd(*at)) return false;
        const EXPR_NODE *node = at->p.node;
        if (isAnd(node->right) || recordOf(node->right) == target) {
            if (nesting < kMaxNesting && isConjunct(node->right, target, nesting + 1)) return true;
        }
        at = &node->left;
    }
}

// The handle that holds the AND node n of the spine: the WHERE itself at
// the top, else the left or right operand of n's parent.
EXPR_PTR *slotOf(SELECT_DATA *sdp, const EXPR_NODE *n) {
    if (sdp->whereexpr.type == X_NODE && sdp->whereexpr.p.node == n) return &sdp->whereexpr;
    auto *parent = static_cast<EXPR_NODE *>(const_cast<void *>(n->parent));
    KIV_ASSERT(parent != nullptr && parent->op == OP_AND);
    EXPR_PTR *slot = parent->left.type == X_NODE && parent->left.p.node == n ? &parent->left : &parent->right;
    KIV_ASSERT(slot->type == X_NODE && slot->p.node == n);
    return slot;
}

// Assertion builds: every AND of the spine has two operands whose parent
// links name it (checked to a depth far beyond any real condition).
bool spineConsistent(const EXPR_PTR &e, int depth) {
    if (!isAnd(e) || depth > 4 * kMaxNesting) return true;
    const EXPR_NODE *node = e.p.node;
    if (node->left.type == X_NULL || node->right.type == X_NULL) return false;
    if (parentOf(node->left) != node || parentOf(node->right) != node) return false;
    return spineConsistent(node->left, depth + 1) && spineConsistent(node->right, depth + 1);
}

} // namespace

void sscPruneExprNode(EXPR_PTR *expr, SELECT_DATA *sdp) {
    KIV_ASSERT(expr != nullptr && sdp != nullptr);
    const void *target = recordOf(*expr);
    if (target == nullptr || expr->type == X_LIST || sdp->whereexpr.type == X_NULL) return;
    // Not a conjunct of this WHERE (under an OR or a NOT, or taken out
    // before): nothing to do.
    if (!isConjunct(sdp->whereexpr, target, 0)) return;

    if (recordOf(sdp->whereexpr) == target) {
        // The whole condition goes.
        setParentOf(sdp->whereexpr, nullptr);
        sdp->whereexpr = EXPR_PTR{};
        sdp->whereexpr.type = X_NULL;
        sdp->whereexpr.tabno = ZSQL_TABNO_NONE;
        sdp->whereexpr.emult = -1.0;
        return;
    }

    // Every holder on the way up is an AND of the spine; the conjunct's
    // parent AND is replaced in its own slot by the conjunct's sibling,
    // which takes over the parent's parent.
    auto *andNode = static_cast<EXPR_NODE *>(const_cast<void *>(parentOf(*expr)));
    KIV_ASSERT(andNode != nullptr && andNode->op == OP_AND);
    const bool isLeft = recordOf(andNode->left) == target;
    KIV_ASSERT(isLeft || recordOf(andNode->right) == target);
    EXPR_PTR *andSlot = slotOf(sdp, andNode);
    const EXPR_PTR sibling = isLeft ? andNode->right : andNode->left;
    KIV_ASSERT(sibling.type != X_NULL);
    const void *grandparent = andNode->parent;
    setParentOf(isLeft ? andNode->left : andNode->right, nullptr);
    *andSlot = sibling;
    setParentOf(*andSlot, grandparent);
    andNode->parent = nullptr;

    // The ANDs above read fewer tables now.
    for (auto *up = static_cast<EXPR_NODE *>(const_cast<void *>(grandparent)); up != nullptr;
         up = static_cast<EXPR_NODE *>(const_cast<void *>(up->parent))) {
        EXPR_PTR *slot = slotOf(sdp, up);
        slot->tabno = commonTable(up->left.tabno, up->right.tabno);
        if (slot == &sdp->whereexpr) break;
    }
    KIV_ASSERT(spineConsistent(sdp->whereexpr, 0));
}
