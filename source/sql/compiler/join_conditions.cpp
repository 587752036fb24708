// join_conditions.cpp - the ON conditions of outer joins, from the parse
// to the step that tests them.
//
// An outer join keeps every row of its preserved side: when no row of the
// inner (optional) table satisfies the join's condition, the preserved row
// comes once with the inner table's columns NULL. The conjuncts of the ON
// condition that read the inner table therefore cannot join the WHERE
// condition, which is tested after that NULL extension and would drop the
// preserved row; they are kept per inner table (onexprs) and tested at the
// step that reads the inner table, where a row they reject is a row the
// join does not match. A conjunct that reads no table of the block belongs
// to the join as well. A conjunct that reads preserved tables only filters
// preserved rows: it is and-ed into WHERE (a rule of the dialect).
//
// An equality of a column of the inner table with a column of a preserved
// table, standing as a conjunct of its own, is an outer-join equality
// (OP_STAREQ, the preserved column on the left): the planner reaches the
// inner table through it, and an ON condition without one is refused.
// Every other comparison stays an ordinary one.
//
// At plan time the ON condition of a join that a WHERE equality turned
// into an inner join becomes part of the WHERE condition; the others go to
// their inner table's step, where their outer-join equalities are tested
// as plain equalities (the step tests real rows only: a NULL-extended row
// is made without them). Every table such a condition reads is read by a
// step before the inner table's, or the plan is refused.
#include <utility>

#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/zsqlsys.h"

using kiv::expr::emptyHandle;
using kiv::expr::isEmpty;

namespace {

// Deeper than any condition a query writes; a deeper one cannot be told
// apart and is refused.
constexpr int kMaxDepth = 512;

constexpr char kNoPath[] = "No access path between outer joined tables";

bool isAnd(const EXPR_PTR &e) { return e.type == X_NODE && e.p.node != nullptr && e.p.node->op == OP_AND; }

// Calls f(conjunct) for each conjunct of the AND spine at e, left to right.
template <class F>
void forEachConjunct(const EXPR_PTR &e, F &&f, int depth = 0) {
    if (isAnd(e) && depth < kMaxDepth) {
        const EXPR_PTR l = e.p.node->left;
        const EXPR_PTR r = e.p.node->right;
        forEachConjunct(l, f, depth + 1);
        forEachConjunct(r, f, depth + 1);
        return;
    }
    f(e);
}

// The table entry a column read of sdp reads, -1 for an outer reference
// or a reference out of range.
int16_t tableOfRead(const SELECT_DATA *sdp, const EXPR_PTR &e) {
    if (!kiv::expr::isLeaf(e, OP_READ)) return -1;
    const int16_t ref = e.p.leaf->val.vt.i16v;
    if (ref < 0 || ref >= sdp->notcols) return -1;
    const CREF_DATA &c = sdp->tcols[ref];
    if (c.outerref >= 0 || c.tabdataNdx < 0 || c.tabdataNdx >= sdp->notabs) return -1;
    return c.tabdataNdx;
}

// Marks the tables of sdp that the columns of block sub, nested nest
// levels below sdp, and of its own subqueries read from sdp.
bool markSubquery(const SELECT_DATA *sub, int16_t nest, const SELECT_DATA *sdp, bool *reads, int depth) {
    if (sub == nullptr || depth > kMaxDepth) return false;
    for (uint16_t k = 0; k < sub->noouterrefs; k++) {
        const OUTER_REF &o = sub->orefs[k];
        if (o.nestref != nest) continue;
        if (o.tcolno < 0 || o.tcolno >= sdp->notcols) return false;
        const CREF_DATA &c = sdp->tcols[o.tcolno];
        if (c.outerref < 0 && c.tabdataNdx >= 0 && c.tabdataNdx < sdp->notabs) reads[c.tabdataNdx] = true;
    }
    for (uint16_t q = 0; q < sub->nosubqs; q++)
        if (!markSubquery(sub->subqs[q], static_cast<int16_t>(nest + 1), sdp, reads, depth + 1)) return false;
    return true;
}

bool markTables(const EXPR_PTR &e, const SELECT_DATA *sdp, bool *reads, int depth) {
    if (depth > kMaxDepth) return false;
    switch (e.type) {
        case X_NULL:
            return true;
        case X_NODE:
            return markTables(e.p.node->left, sdp, reads, depth + 1) &&
                   markTables(e.p.node->right, sdp, reads, depth + 1);
        case X_LIST:
            for (const EXPR_LIST *item = e.p.list; item != nullptr; item = item->next)
                if (!markTables(item->expr, sdp, reads, depth + 1)) return false;
            return true;
        case X_LEAF:
            break;
    }
    const EXPR_LEAF *leaf = e.p.leaf;
    const int16_t ref = leaf->val.vt.i16v;
    switch (leaf->op) {
        case OP_READ: {
            if (ref < 0 || ref >= sdp->notcols) return false;
            const CREF_DATA &c = sdp->tcols[ref];
            if (c.outerref < 0) {
                if (c.tabdataNdx < 0 || c.tabdataNdx >= sdp->notabs) return false;
                reads[c.tabdataNdx] = true;
            }
            break;
        }
        case OP_FETCH:
            // A result column named by its alias reads what its expression reads.
            if (ref < 0 || ref >= sdp->norcols) return false;
            if (!markTables(sdp->rcols[ref].expr, sdp, reads, depth + 1)) return false;
            break;
        case OP_SUBQUERY: {
            uint16_t qno = 0;
            bool correlated = false;
            eeeSubQDecode(ref, nullptr, nullptr, &qno, &correlated);
            if (correlated) {
                if (qno >= sdp->nosubqs || sdp->subqs == nullptr) return false;
                if (!markSubquery(sdp->subqs[qno], 1, sdp, reads, depth + 1)) return false;
            }
            break;
        }
        default:
            break;
    }
    return markTables(leaf->expr, sdp, reads, depth + 1);
}

bool *newFlags(SELECT_DATA *sdp, size_t n) {
    auto *flags = kiv::tagNewArray<bool>(sdp->psp->parsetag, n > 0 ? n : 1);
    if (flags == nullptr) sscExprRaise(sdp->psp, eNOMEMORY, nullptr);
    return flags;
}

// cond AND-ed into *into. Outside a clause the constructor leaves the
// node's table number open; it is set here from the two sides.
void andInto(SELECT_DATA *sdp, EXPR_PTR *into, const EXPR_PTR &cond) {
    if (isEmpty(&cond)) return;
    if (isEmpty(into)) {
        *into = cond;
        kiv::expr::setParent(*into, nullptr);
        return;
    }
    EXPR_PTR left = *into;
    EXPR_PTR right = cond;
    EXPR_PTR both = emptyHandle();
    sscExprNode(OP_AND, &left, &right, &both, sdp->psp);
    both.tabno = kiv::expr::commonTab(left.tabno, right.tabno);
    *into = both;
}

// The ON condition's comparisons: a conjunct that is an equality of a
// column of the inner table with one of a preserved table becomes the
// outer-join equality, the preserved column first; any other outer-join
// equality (one under an OR or a NOT, or one that does not join the inner
// table to a preserved one) becomes a plain equality.
void settleEqualities(SELECT_DATA *sdp, const EXPR_PTR &e, int16_t inner, bool conjunct, int depth) {
    if (depth > kMaxDepth) return;
    switch (e.type) {
        case X_NULL:
            return;
        case X_LIST:
            for (const EXPR_LIST *item = e.p.list; item != nullptr; item = item->next)
                settleEqualities(sdp, item->expr, inner, false, depth + 1);
            return;
        case X_LEAF:
            settleEqualities(sdp, e.p.leaf->expr, inner, false, depth + 1);
            return;
        case X_NODE:
            break;
    }
    EXPR_NODE *n = e.p.node;
    if (n->op == OP_EQ || n->op == OP_STAREQ) {
        const int16_t lt = tableOfRead(sdp, n->left);
        const int16_t rt = tableOfRead(sdp, n->right);
        // A preserved table: one the FROM list has named before the
        // inner one's join ends, other than the inner table.
        auto preserved = [&](int16_t t) {
            return t >= 0 && t != inner && sdp->tabdata[t].stepno >= 0 && sdp->tabdata[t].stepno < sdp->tabseqno;
        };
        if (conjunct && ((lt == inner && preserved(rt)) || (rt == inner && preserved(lt)))) {
            n->op = OP_STAREQ;
            if (lt == inner) std::swap(n->left, n->right);
            KIV_ASSERT(tableOfRead(sdp, n->right) == inner && tableOfRead(sdp, n->left) != inner);
        } else {
            n->op = OP_EQ;
        }
        return;
    }
    settleEqualities(sdp, n->left, inner, false, depth + 1);
    settleEqualities(sdp, n->right, inner, false, depth + 1);
}

bool holdsOuterJoinEquality(const EXPR_PTR &cond) {
    bool found = false;
    forEachConjunct(cond, [&](const EXPR_PTR &c) { found = found || (c.type == X_NODE && c.p.node->op == OP_STAREQ); });
    return found;
}

// The table entry numbered step, or -1.
int32_t entryOfStep(const SELECT_DATA *sdp, int16_t step) {
    for (uint16_t i = 0; i < sdp->notabs; ++i)
        if (sdp->tabdata[i].stepno == step) return i;
    return -1;
}

} // namespace

bool sscTablesRead(const EXPR_PTR *e, const SELECT_DATA *sdp, bool *reads) {
    KIV_ASSERT(e != nullptr && sdp != nullptr && reads != nullptr);
    return markTables(*e, sdp, reads, 0);
}

void sscOuterJoinOn(PARSE_STATE *psp, int16_t first, int16_t mark, uint32_t ojbits, EXPR_PTR *cond) {
    SELECT_DATA *sdp = kiv::expr::currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && (ojbits == ZSQL_BLK_OJ_LEFT || ojbits == ZSQL_BLK_OJ_RIGHT));
    KIV_ASSERT(first < mark && mark < sdp->tabseqno);
    if (cond == nullptr || isEmpty(cond)) sscExprRaise(psp, eSQL_BADOUTERJOIN, kNoPath);
    // The optional side is one table: the right operand of a LEFT JOIN (a
    // nested join there is refused while parsing), the left operand of a
    // RIGHT JOIN. Several tables there could only be NULL-extended
    // together, which no plan of one step per table does.
    const bool left = ojbits == ZSQL_BLK_OJ_LEFT;
    const int16_t innerStep = left ? mark : first;
    const int16_t lastStep = left ? static_cast<int16_t>(sdp->tabseqno - 1) : static_cast<int16_t>(mark - 1);
    if (innerStep != lastStep) sscExprRaise(psp, eSQL_OUTERJOIN, "the optional side of an outer join is one table");
    const int32_t inner = entryOfStep(sdp, innerStep);
    KIV_ASSERT(inner >= 0);
    if (inner < 0) sscExprRaise(psp, eSQL_OUTERJOIN, nullptr);
    const auto in = static_cast<int16_t>(inner);

    if (sdp->onexprs == nullptr) {
        sdp->onexprs = kiv::tagNewArray<EXPR_PTR>(psp->parsetag, sdp->notabs);
        if (sdp->onexprs == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        for (uint16_t t = 0; t < sdp->notabs; t++) sdp->onexprs[t] = emptyHandle();
    }
    bool *reads = newFlags(sdp, sdp->notabs);
    forEachConjunct(*cond, [&](const EXPR_PTR &c) {
        settleEqualities(sdp, c, in, true, 0);
        for (uint16_t t = 0; t < sdp->notabs; t++) reads[t] = false;
        const bool known = sscTablesRead(&c, sdp, reads);
        bool any = false;
        for (uint16_t t = 0; t < sdp->notabs; t++) any = any || reads[t];
        // Preserved tables only: a filter of the preserved rows.
        const bool preservedOnly = known && any && !reads[in];
        andInto(sdp, preservedOnly ? &sdp->whereexpr : &sdp->onexprs[in], c);
    });
    // The planner reaches the inner table through its outer-join equality
    // alone; without one the join would be read as an inner join.
    if (!holdsOuterJoinEquality(sdp->onexprs[in])) sscExprRaise(psp, eSQL_BADOUTERJOIN, kNoPath);
}

bool sscOnJoinInner(const SELECT_DATA *sdp, uint16_t t) {
    KIV_ASSERT(sdp != nullptr && t < sdp->notabs);
    return sdp->onexprs != nullptr && holdsOuterJoinEquality(sdp->onexprs[t]);
}

bool sscHasOnConditions(const SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr);
    for (uint16_t t = 0; sdp->onexprs != nullptr && t < sdp->notabs; t++)
        if (!isEmpty(&sdp->onexprs[t])) return true;
    return false;
}

void sscOnJoinsMadeInner(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr);
    for (uint16_t t = 0; sdp->onexprs != nullptr && t < sdp->notabs; t++) {
        EXPR_PTR &on = sdp->onexprs[t];
        if (isEmpty(&on) || sscOnJoinInner(sdp, t)) continue;
        // No NULL-extended row of the table survives the WHERE condition:
        // the join's condition is a WHERE condition like any other.
        const EXPR_PTR cond = on;
        on = emptyHandle();
        andInto(sdp, &sdp->whereexpr, cond);
    }
}

const uint8_t *sscOnReads(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr);
    if (!sscHasOnConditions(sdp)) return nullptr;
    const size_t n = sdp->notabs;
    auto *rows = kiv::tagNewArray<uint8_t>(sdp->psp->parsetag, n * n);
    if (rows == nullptr) sscExprRaise(sdp->psp, eNOMEMORY, nullptr);
    bool *reads = newFlags(sdp, n);
    for (size_t t = 0; t < n; t++) {
        if (isEmpty(&sdp->onexprs[t])) continue;
        for (size_t u = 0; u < n; u++) reads[u] = false;
        if (!sscTablesRead(&sdp->onexprs[t], sdp, reads)) sscExprRaise(sdp->psp, eSQL_BADOUTERJOIN, kNoPath);
        for (size_t u = 0; u < n; u++) rows[t * n + u] = reads[u] && u != t ? 1 : 0;
    }
    return rows;
}

void sscPlaceOnConditions(SELECT_DATA *sdp, const uint8_t *onreads) {
    KIV_ASSERT(sdp != nullptr && sdp->xplan != nullptr && sdp->tabexprs != nullptr);
    const uint16_t n = sdp->notabs;
    for (uint16_t t = 0; sdp->onexprs != nullptr && t < n; t++) {
        EXPR_PTR &on = sdp->onexprs[t];
        if (isEmpty(&on)) continue;
        KIV_ASSERT(onreads != nullptr);
        const int16_t step = sdp->tabdata[t].stepno;
        // The step must make the NULL-extended row, after the steps of
        // every table its condition reads.
        bool sound = step >= 0 && step < sdp->nosteps && (sdp->xplan[step].flags & XP_OUTERJOIN) != 0;
        for (uint16_t u = 0; sound && onreads != nullptr && u < n; u++)
            sound = onreads[static_cast<size_t>(t) * n + u] == 0 || sdp->tabdata[u].stepno < step;
        if (!sound) sscExprRaise(sdp->psp, eSQL_BADOUTERJOIN, kNoPath);
        KIV_ASSERT(sdp->xplan[step].tabdataNdx == t);
        // The step tests rows it read: their equalities are plain ones.
        forEachConjunct(on, [](const EXPR_PTR &c) {
            if (c.type == X_NODE && c.p.node->op == OP_STAREQ) c.p.node->op = OP_EQ;
        });
        const EXPR_PTR cond = on;
        on = emptyHandle();
        andInto(sdp, &sdp->tabexprs[t], cond);
    }
}
