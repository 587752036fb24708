// expr_check.cpp - the whole-tree check of expression trees (sscExprCheck):
// what every constructor must leave behind, walked from a handle.
#include "sql/compiler/expr_compile.h"

namespace {

// Declared ahead because lists, leaves and nodes recurse into one another through it.
bool checkTree(const EXPR_PTR &e, const void *holder);

/* A list: its first item counts the items, the others count nothing. */
bool checkList(const EXPR_LIST *first, uint16_t *count) {
    // An empty list must be an empty handle, so a list handle without items is refused.
    if (first == nullptr) return false;
    // Wider than the 16-bit count, so an overlong list cannot wrap round to a number that matches
    // item_count.
    uint32_t n = 0;
    for (const EXPR_LIST *i = first; i != nullptr; i = i->next, ++n) {
        if (n > UINT16_MAX || (i != first && i->item_count != 0)) return false;
        // The item itself, not the leaf above the list, is the parent its expression must name.
        if (i->expr.type == X_NULL || !checkTree(i->expr, i)) return false;
    }
    *count = static_cast<uint16_t>(n);
    return n == first->item_count;
}

bool checkLeaf(const EXPR_LEAF *leaf) {
    const int16_t v = leaf->val.vt.i16v;
    uint16_t count = 0;
    if (leaf->expr.type == X_LIST && !checkList(leaf->expr.p.list, &count)) return false;
    if (leaf->expr.type != X_NULL && leaf->expr.type != X_LIST && !checkTree(leaf->expr, leaf)) return false;
    switch (leaf->op) {
        case OP_IN:
        case OP_NOTIN:
            // The tested value is counted too: x IN (1, 2) has count 3 and int16 3. Two is the
            // least, the tested value and one item.
            return leaf->expr.type == X_LIST && count >= 2 && v == count;
        case OP_BETWEEN:
        case OP_NOTBETWEEN:
        case OP_IF:
        case OP_CONVERT_FMT:
            return leaf->expr.type == X_LIST && count == 3 && v == 3;
        case OP_ARRAY:
            // Here the int16 is the array's number, not the list count, so the two are not
            // compared.
            return leaf->expr.type == X_LIST && v >= 0;
        case OP_READ:
        case OP_OREAD:
        case OP_AGG:
        case OP_AGGDIST:
        case OP_FETCH:
            return v >= 0 && leaf->expr.type == X_NULL;
        case OP_SUBQUERY: {
            OP_CODE op = OP_NOOP;
            int16_t quant = 0;
            uint16_t qno = 0;
            bool correlated = false;
            eeeSubQDecode(v, &op, &quant, &qno, &correlated);
            // Decoding and encoding again must give back the same code, which refuses a code whose
            // parts do not account for all of it.
            return v >= 0 && sscSubQEncode(op, quant, qno, correlated) == v;
        }
        default:
            return true;
    }
}

// holder is the record that contains the handle. A copied record that still names its old parent
// fails here.
bool checkTree(const EXPR_PTR &e, const void *holder) {
    if (e.tabno < ZSQL_TABNO_NONE) return false;
    switch (e.type) {
        case X_NULL:
            return true;
        case X_NODE: {
            const EXPR_NODE *n = e.p.node;
            if (n == nullptr || n->parent != holder) return false;
            // Only a sign change must be unary; other operators except AND and OR may have either
            // form.
            if (n->left.type == X_NULL || (n->op == OP_CHGSIGN && n->right.type != X_NULL)) return false;
            if ((n->op == OP_AND || n->op == OP_OR) && n->right.type == X_NULL) return false;
            return checkTree(n->left, n) && checkTree(n->right, n);
        }
        case X_LEAF:
            return e.p.leaf != nullptr && e.p.leaf->parent == holder && checkLeaf(e.p.leaf);
        case X_LIST: {
            uint16_t count = 0;
            return checkList(e.p.list, &count);
        }
    }
    // Reached only when the type is none of the four kinds.
    return false;
}

/* The root's record is held by whatever holds the handle: its parent is
 * not checked. */
const void *parentOf(const EXPR_PTR &e) {
    switch (e.type) {
        case X_NODE:
            return e.p.node != nullptr ? e.p.node->parent : nullptr;
        case X_LEAF:
            return e.p.leaf != nullptr ? e.p.leaf->parent : nullptr;
        case X_NULL:
        case X_LIST:
            break;
    }
    return nullptr;
}

} // namespace

// Passing the root's own parent as holder makes its parent test succeed, while a missing record is
// still refused.
bool sscExprCheck(const EXPR_PTR *expr) { return expr != nullptr && checkTree(*expr, parentOf(*expr)); }
