// plan_front.cpp - the plan of a query block and its table locks.
//
// sscGenPlan plans the current block: a COUNT(*) of a whole table is one
// row-count step, a block without tables one step of no table; any other
// block runs the optimizer (access and expression tables, redundant and
// converted predicates, rules, ordering, search, conversion). Then the
// WHERE condition is emitted: in a query of several tables each conjunct
// that reads one table becomes that table's condition, tested as soon as
// the step that reads the table has its row (never for the inner table
// of an outer join, whose WHERE conjuncts are tested after NULL
// extension, at the last step); what remains is tested at the last step.
// The ON condition of an outer join goes to its inner table's step
// (join_conditions.cpp), for every kind of plan.
//
// Lock planning reads whatever steps the block holds: each step's table
// and the owner tables it may reach.
//
// A test hook (sscForceScanPlans) plans every block as full scans in FROM
// order with the whole WHERE condition at the last step: the reference
// plan that a test compares the optimizer's plans against.
#include <algorithm>
#include <atomic>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/optimizer/optimizer.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::expr::currentBlock;
using kiv::expr::isEmpty;

std::atomic<bool> forceScanPlans{false};

bool isQueryBlock(const SELECT_DATA *sdp) {
    const STMT_TYPE_INFO *info = stmtTypeInfo(sdp->stype);
    return info != nullptr && info->record == pktSELECT;
}

XP_STEP *newSteps(PARSE_STATE *psp, SELECT_DATA *sdp, uint16_t n) {
    XP_STEP *steps = kiv::tagNewArray<XP_STEP>(psp->parsetag, n);
    if (steps == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    sdp->xplan = steps;
    sdp->nosteps = static_cast<int16_t>(n);
    sdp->xplanvlen = 0;
    return steps;
}

// SELECT COUNT(*) FROM t: one table, no WHERE, no column read, one result
// column, not DISTINCT.
bool countsAllRows(const SELECT_DATA *sdp) {
    return sdp->notabs == 1 && sdp->notcols == 0 && (sdp->flags & ZSQL_SF_QUANTIFIER) != 1 && sdp->norcols == 1 &&
           isEmpty(&sdp->whereexpr) && (sdp->flags & ZSQL_SF_COUNT) != 0;
}

void genPlanForRecTotal(PARSE_STATE *psp, SELECT_DATA *sdp) {
    XP_STEP &s = newSteps(psp, sdp, 1)[0];
    TABLE_ACCESS &tab = sdp->tabdata[0];
    s.access = xpRECTOT;
    s.tabdataNdx = 0;
    s.dbno = tab.dbno;
    s.tblNdx = tab.tblNdx;
    s.hDb = psp->hdbc != nullptr && tab.dbno < psp->hdbc->nodbs ? psp->hdbc->dbs[tab.dbno].hDb : nullptr;
    s.depstep = -1;
    s.norows = 1;
    s.rows_in = 1;
    s.rows_out = 1;
    tab.stepno = 0;
}

void genPlanForSelectExpr(PARSE_STATE *psp, SELECT_DATA *sdp) {
    XP_STEP &s = newSteps(psp, sdp, 1)[0];
    s.access = xpNOTABLE;
    s.depstep = -1;
    s.norows = 1;
    s.rows_in = 1;
    s.rows_out = 1;
}

// ---- outer joins --------------------------------------------------------------

// Calls f(outer, inner) with the table entries of each outer-join
// equality of the AND spine of the tree (the preserved table's column on
// the left).
template <class F>
void forEachOuterJoin(const EXPR_PTR &e, F &&f) {
    if (e.type != X_NODE) return;
    const EXPR_NODE *n = e.p.node;
    if (n->op == OP_STAREQ) {
        f(n->left.tabno, n->right.tabno);
        return;
    }
    if (n->op == OP_AND) {
        forEachOuterJoin(n->left, f);
        forEachOuterJoin(n->right, f);
    }
}

// The inner tables of the outer joins the plan keeps (after the search:
// the equalities the expression table still holds as outer joins).
void markInnerTables(const SELECT_DATA *sdp, bool *inner) {
    for (uint16_t t = 0; t < sdp->notabs; t++) inner[t] = false;
    const OPTZR_DATA *opt = sdp->optdp != nullptr ? optimizerOf(const_cast<SELECT_DATA *>(sdp)) : nullptr;
    if (opt != nullptr && opt->expr != nullptr) {
        for (uint16_t k = 0; k < opt->exprcnt; k++) {
            const OPT_EXPR_DATA &e = opt->expr[k];
            if (e.op != OP_STAREQ || e.depcols[1] < 0 || e.depcols[1] >= sdp->notcols) continue;
            const int16_t t = sdp->tcols[e.depcols[1]].tabdataNdx;
            if (t >= 0 && t < sdp->notabs) inner[t] = true;
        }
    }
    forEachOuterJoin(sdp->whereexpr, [&](int16_t, int16_t in) {
        if (in >= 0 && in < sdp->notabs) inner[in] = true;
    });
    for (int16_t i = 0; sdp->xplan != nullptr && i < sdp->nosteps; i++) {
        const XP_STEP &s = sdp->xplan[i];
        if ((s.flags & XP_OUTERJOIN) != 0 && s.tabdataNdx < sdp->notabs) inner[s.tabdataNdx] = true;
    }
}

// ---- the reference plan of the test hook ------------------------------------

// The order of the steps: FROM order, except that the inner table of an
// outer join whose ON condition reads a table named after it (a RIGHT
// JOIN's, or one that reads ahead) waits for that table.
void scanOrder(PARSE_STATE *psp, SELECT_DATA *sdp, const uint8_t *onreads) {
    const uint16_t n = sdp->notabs;
    for (uint16_t t = 0; t < n; t++) sdp->tabdata[t].stepno = -1;
    for (int16_t step = 0; step < static_cast<int16_t>(n); step++) {
        int32_t next = -1;
        for (uint16_t t = 0; t < n && next < 0; t++) {
            if (sdp->tabdata[t].stepno >= 0) continue;
            bool ready = true;
            for (uint16_t u = 0; ready && onreads != nullptr && u < n; u++)
                ready = onreads[static_cast<size_t>(t) * n + u] == 0 || sdp->tabdata[u].stepno >= 0;
            if (ready) next = t;
        }
        if (next < 0) sscExprRaise(psp, eSQL_BADOUTERJOIN, kNoOuterJoinPath);
        sdp->tabdata[next].stepno = step;
    }
}

// The preserved table of the first outer-join equality of table t's ON
// condition, -1 when none.
int16_t preservedOf(const SELECT_DATA *sdp, uint16_t t) {
    int16_t out = -1;
    forEachOuterJoin(sdp->onexprs[t], [&](int16_t l, int16_t) {
        if (out < 0) out = l;
    });
    return out;
}

void genScanPlan(PARSE_STATE *psp, SELECT_DATA *sdp, const uint8_t *onreads) {
    buildAccessTable(sdp); // row counts and owner tables
    scanOrder(psp, sdp, onreads);
    XP_STEP *steps = newSteps(psp, sdp, sdp->notabs);
    for (uint16_t i = 0; i < sdp->notabs; i++) {
        TABLE_ACCESS &tab = sdp->tabdata[i];
        XP_STEP &s = steps[tab.stepno];
        s.access = xpDBASCAN;
        s.dbno = tab.dbno;
        s.tabdataNdx = i;
        s.tblNdx = tab.tblNdx;
        s.hDb = psp->hdbc != nullptr && tab.dbno < psp->hdbc->nodbs ? psp->hdbc->dbs[tab.dbno].hDb : nullptr;
        s.owners = tab.owners;
        s.numOwners = tab.numOwners;
        s.depstep = -1;
        s.norows = tab.norows;
        s.rows_in = tab.norows;
        s.rows_out = tab.norows;
    }
    // The inner table of an outer join follows its preserved table.
    auto outerJoin = [&](int16_t out, int16_t in) {
        if (out < 0 || in < 0 || out >= sdp->notabs || in >= sdp->notabs) return;
        const int16_t os = sdp->tabdata[out].stepno;
        const int16_t is = sdp->tabdata[in].stepno;
        if (os >= is) return;
        steps[is].flags |= XP_OUTERJOIN;
        steps[is].depstep = os;
    };
    forEachOuterJoin(sdp->whereexpr, outerJoin);
    for (uint16_t t = 0; sdp->onexprs != nullptr && t < sdp->notabs; t++)
        if (sscOnJoinInner(sdp, t)) outerJoin(preservedOf(sdp, t), static_cast<int16_t>(t));
}

// ---- single-table conjuncts -----------------------------------------------------

bool movable(int16_t tabno, const bool *inner) { return tabno >= 0 && !inner[tabno]; }

// Whether the conjunct reads no column of this block but those of table
// tabno. A handle's tabno does not always say so: a NULL test reads as a
// constant, and a correlated subquery reads the columns of its outer
// references; a condition tested at a step before their table is read
// would see no row of it. Deeper than any written condition counts as
// reading another table.
bool readsOnly(const EXPR_PTR &e, int16_t tabno, const SELECT_DATA *sdp, int depth) {
    if (depth > 512) return false;
    switch (e.type) {
        case X_NULL:
            return true;
        case X_NODE:
            return readsOnly(e.p.node->left, tabno, sdp, depth + 1) &&
                   readsOnly(e.p.node->right, tabno, sdp, depth + 1);
        case X_LIST:
            for (const EXPR_LIST *item = e.p.list; item != nullptr; item = item->next)
                if (!readsOnly(item->expr, tabno, sdp, depth + 1)) return false;
            return true;
        case X_LEAF:
            break;
    }
    const EXPR_LEAF *leaf = e.p.leaf;
    if (leaf->op == OP_READ) {
        const int16_t ref = leaf->val.vt.i16v;
        if (ref < 0 || ref >= sdp->notcols) return false;
        const CREF_DATA &c = sdp->tcols[ref];
        if (c.outerref < 0 && c.tabdataNdx != tabno) return false;
    }
    if (leaf->op == OP_SUBQUERY) {
        bool correlated = true;
        eeeSubQDecode(leaf->val.vt.i16v, nullptr, nullptr, nullptr, &correlated);
        if (correlated) return false;
    }
    return readsOnly(leaf->expr, tabno, sdp, depth + 1);
}

// Moves the conjunct e (a handle as the tree held it) to table tabno
// when it reads that table alone; of a conjunction that reads more, the
// operands that do; the rest stays for the last step.
void moveTo(EXPR_PTR e, int16_t tabno, SELECT_DATA *sdp, int depth = 0) {
    if (readsOnly(e, tabno, sdp, 0)) {
        pruneExpr(&e, tabno, sdp);
        return;
    }
    if (e.type != X_NODE || e.p.node->op != OP_AND || depth > 512) return;
    const EXPR_PTR l = e.p.node->left;
    const EXPR_PTR r = e.p.node->right;
    moveTo(l, tabno, sdp, depth + 1);
    moveTo(r, tabno, sdp, depth + 1);
}

// Walks the conjunction from cur down its several-table operands and
// moves every operand that reads one table (not an outer join's inner
// one) to that table.
void checkConjuncts(EXPR_PTR cur, SELECT_DATA *sdp, const bool *inner) {
    for (;;) {
        if (cur.type != X_NODE) return;
        const EXPR_NODE *n = cur.p.node;
        const EXPR_PTR l = n->left;
        const EXPR_PTR r = n->right;
        const int16_t lt = l.tabno;
        const int16_t rt = r.tabno;
        if (n->op == OP_OR) {
            // One table or'ed with a constant: the whole OR reads one table.
            if (lt >= 0 && rt == ZSQL_TABNO_NONE && movable(lt, inner)) moveTo(cur, lt, sdp);
            if (rt >= 0 && lt == ZSQL_TABNO_NONE && movable(rt, inner)) moveTo(cur, rt, sdp);
            return;
        }
        if (n->op != OP_AND) return;
        const bool lMany = lt == ZSQL_TABNO_MANY;
        const bool rMany = rt == ZSQL_TABNO_MANY;
        if (lMany && rMany) {
            checkConjuncts(l, sdp, inner);
            cur = r;
            continue;
        }
        if (lMany || rMany) {
            const EXPR_PTR many = lMany ? l : r;
            const EXPR_PTR other = lMany ? r : l;
            if (movable(other.tabno, inner)) moveTo(other, other.tabno, sdp);
            cur = many;
            continue;
        }
        // Neither operand spans several tables.
        if (lt >= 0 && rt >= 0 && lt != rt) {
            if (movable(lt, inner)) moveTo(l, lt, sdp);
            if (movable(rt, inner)) moveTo(r, rt, sdp);
            return;
        }
        const int16_t t = lt >= 0 ? lt : rt;
        if (movable(t, inner)) moveTo(cur, t, sdp);
        return;
    }
}

} // namespace

void sscForceScanPlans(bool on) { forceScanPlans.store(on, std::memory_order_relaxed); }

void pruneExpr(EXPR_PTR *pExpr, int16_t tabno, SELECT_DATA *sdp) {
    KIV_ASSERT(pExpr != nullptr && sdp != nullptr && !isEmpty(pExpr));
    EXPR_PTR e = *pExpr;
    sscPruneExprNode(&e, sdp);
    // Detached: the moved conjunct is a tree of its own.
    if (e.type == X_NODE) e.p.node->parent = nullptr;
    if (e.type == X_LEAF) e.p.leaf->parent = nullptr;
    if (tabno < 0) return;
    KIV_ASSERT(tabno < sdp->notabs && sdp->tabexprs != nullptr);
    EXPR_PTR &cond = sdp->tabexprs[tabno];
    if (isEmpty(&cond)) {
        cond = e;
        return;
    }
    EXPR_PTR left = cond;
    EXPR_PTR both{};
    sscExprNode(OP_AND, &left, &e, &both, sdp->psp);
    both.tabno = tabno;
    cond = both;
}

void TableExprCheck(EXPR_PTR *pWhere, SELECT_DATA *sdp) {
    KIV_ASSERT(pWhere != nullptr && sdp != nullptr);
    auto *inner = kiv::tagNewArray<bool>(sdp->psp->parsetag, std::max<size_t>(sdp->notabs, 1));
    if (inner == nullptr) sscExprRaise(sdp->psp, eNOMEMORY, nullptr);
    markInnerTables(sdp, inner);
    // A condition whose table number names one table may still read
    // others (a NULL test reads as a constant): what reads that table
    // alone goes to it.
    if (pWhere->tabno >= 0) {
        if (movable(pWhere->tabno, inner)) moveTo(*pWhere, pWhere->tabno, sdp);
        return;
    }
    checkConjuncts(*pWhere, sdp, inner);
}

void sscGenPlan(PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && (sdp->notabs == 0 || sdp->tabdata != nullptr));
    const bool query = isQueryBlock(sdp);
    const bool scans = forceScanPlans.load(std::memory_order_relaxed);
    const uint8_t *onreads = nullptr;
    if (query && countsAllRows(sdp)) {
        genPlanForRecTotal(psp, sdp);
    } else if (sdp->notabs == 0) {
        genPlanForSelectExpr(psp, sdp);
    } else if (scans) {
        onreads = sscOnReads(sdp);
        genScanPlan(psp, sdp, onreads);
    } else {
        OPTZR_DATA *opt = newOptimizer(sdp);
        buildAccessTable(sdp);
        // The ON conditions of outer joins first, as written before WHERE;
        // their predicates plan the inner tables' access.
        for (uint16_t t = 0; sdp->onexprs != nullptr && t < sdp->notabs; t++)
            if (!isEmpty(&sdp->onexprs[t]))
                buildOnExprTable(sdp, &sdp->onexprs[t], OPT_SELECTIVITY, static_cast<int16_t>(t));
        if (!isEmpty(&sdp->whereexpr)) buildExprTable(sdp, &sdp->whereexpr, OPT_SELECTIVITY);
        if (psp->hdbc != nullptr && psp->hdbc->optRedundantExprs) addRedundantExprs(sdp);
        checkJoinPredicates(sdp);
        sscOnJoinsMadeInner(sdp);
        onreads = sscOnReads(sdp);
        opt->onreads = onreads;
        buildRuleTable(sdp);
        buildOrdering(sdp);
        xpoOptimize(sdp);
        xpoConvertPlan(sdp);
    }
    KIV_ASSERT(sdp->xplan != nullptr && sdp->nosteps == (sdp->notabs > 0 ? sdp->notabs : 1));

    // Single-table conjuncts to their tables (queries of several tables,
    // planned by the optimizer); the ON conditions of outer joins to their
    // inner tables, whatever the plan.
    const bool pushDown = query && sdp->notabs > 1 && !scans && !isEmpty(&sdp->whereexpr);
    const bool onConds = sscHasOnConditions(sdp);
    if (pushDown || onConds) {
        sdp->tabexprs = kiv::tagNewArray<EXPR_PTR>(psp->parsetag, sdp->notabs);
        if (sdp->tabexprs == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
        for (uint16_t t = 0; t < sdp->notabs; t++) sdp->tabexprs[t] = kiv::expr::emptyHandle();
    }
    // In a block with outer joins a WHERE that carries one table's number
    // is pushed too: it may read the inner tables through NULL tests, and
    // with the join conditions standing apart it is often all there is.
    const int16_t whereTab = sdp->whereexpr.tabno;
    if (pushDown &&
        ((sdp->whereexpr.type == X_NODE && whereTab == ZSQL_TABNO_MANY) || (sdp->onexprs != nullptr && whereTab >= 0)))
        TableExprCheck(&sdp->whereexpr, sdp);
    if (!isEmpty(&sdp->whereexpr)) {
        (void)sscSelEmit(OP_WHERE_BEGIN, nullptr, psp); // sets where_pos
        sscExprEmit(&sdp->whereexpr, psp);
        (void)sscSelEmit(OP_END, nullptr, psp);
        KIV_ASSERT(sdp->where_pos > 0 && sdp->where_pos < sdp->xbuflen);
    }
    if (onConds) sscPlaceOnConditions(sdp, onreads);
    for (uint16_t t = 0; sdp->tabexprs != nullptr && t < sdp->notabs; t++) {
        if (isEmpty(&sdp->tabexprs[t])) continue;
        (void)sscSelEmit(OP_NOOP, nullptr, psp);
        TABLE_ACCESS &tab = sdp->tabdata[t];
        tab.wherepos = sdp->xbuflen;
        sscExprEmit(&sdp->tabexprs[t], psp);
        (void)sscSelEmit(OP_END, nullptr, psp);
        // The step that reads the table tests its condition.
        KIV_ASSERT(tab.stepno >= 0 && tab.stepno < sdp->nosteps);
        KIV_ASSERT(sdp->xplan[tab.stepno].tabdataNdx == t);
        sdp->xplan[tab.stepno].wherepos = tab.wherepos;
    }
}

namespace {

// Calls mark(tblNdx) for each table step s reads: its own table, and for
// a step through a reference the owner it reaches, or for any other method
// every owner table of its entry. Steps that read no table mark nothing.
template <class Mark>
void stepTables(const XP_STEP &s, Mark &&mark) {
    if (s.access < xpDBASCAN) return;
    mark(s.tblNdx);
    if (s.access == xpDBATHRU) {
        mark(s.data.dbafind.ownTblNdx);
    } else if (s.access == xpKEYTHRU) {
        mark(s.data.keyfind.ownTblNdx);
    } else {
        KIV_ASSERT(s.numOwners == 0 || s.owners != nullptr);
        for (uint32_t k = 0; k < s.numOwners; k++) mark(s.owners[k]);
    }
}

} // namespace

uint16_t sscPlanLockTables(const SELECT_DATA *sdp, LOCK_ENTRY *out, uint16_t max) {
    KIV_ASSERT(sdp != nullptr && (sdp->notabs == 0 || sdp->xplan != nullptr));
    const STMT_TYPE_INFO *info = stmtTypeInfo(sdp->stype);
    const bool query = info != nullptr && info->record == pktSELECT;
    const uint32_t type = query && (sdp->flags & ZSQL_SF_FORUPDATE) == 0 ? lockREAD : lockWRITE;
    uint32_t n = 0;
    for (uint16_t e = 0; e < sdp->notabs; e++) {
        // All tables of a database go with the first entry that names it.
        const ZSQL_DBID dbno = sdp->tabdata[e].dbno;
        bool earlier = false;
        for (uint16_t k = 0; k < e && !earlier; k++) earlier = sdp->tabdata[k].dbno == dbno;
        if (earlier) continue;
        // The database's tables that some step reads, in ascending order.
        int32_t last = -1;
        for (;;) {
            int32_t next = -1;
            for (uint16_t i = 0; i < sdp->notabs; i++) {
                const XP_STEP &s = sdp->xplan[i];
                if (s.dbno != dbno) continue;
                stepTables(s, [&](uint16_t t) {
                    if (t > last && (next < 0 || t < next)) next = t;
                });
            }
            if (next < 0) break;
            KIV_ASSERT(next > last);
            if (out != nullptr && n < max) out[n] = LOCK_ENTRY{dbno, static_cast<uint16_t>(next), type};
            n++;
            last = next;
        }
    }
    KIV_ASSERT(n <= UINT16_MAX);
    return static_cast<uint16_t>(n);
}

uint16_t assignLocksForSelect(PARSE_STATE *psp) {
    const SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr);
    return sscPlanLockTables(sdp, nullptr, 0);
}
