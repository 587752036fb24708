// plan_search.cpp - the plan search of one query block: a depth-first
// branch-and-bound search over the join order, one access rule per step
// (nextStep), and the choice between a plan that delivers the required
// ordering and a cheaper one followed by a sort (xpoOptimize). The chosen
// rules' tables get their steps, and the predicates the chosen access
// methods guarantee leave the WHERE condition.
//
// The search reads the optimizer tables that the access table, expression
// table, rule table and ordering passes built (zsql_optimizer.h) and the
// connection's settings optthreshold and sortcostfactor. Its state is in
// OPTZR_DATA: the plan being built, the best plan, their cost, the count
// of search calls and the ordering columns delivered so far.
//
// Costs: a step costs its rule's cost once per row the step before it
// delivers (at least one); a plan costs the sum of its steps. Candidates
// of a step are tried cheapest first, so once a step's running total
// reaches the best plan's cost, no later candidate of that step can do
// better; and a candidate whose total plus the cheapest rule of every
// table still unbound reaches it cannot either.
//
// Pruning is where a wrong answer would be silent, so it is narrow: a
// predicate leaves the WHERE only when the step's method, as converted,
// yields exactly the rows that satisfy it: never for an outer-join rule
// or a rule of the inner table of an outer join (its conditions are
// tested after NULL extension), never for a predicate derived from another
// (a redundant copy), never for a value known only at execution
// (variables, subqueries, outer references) or one that the key's type
// cannot hold exactly, and never for a join between columns of different
// types. A parameter marker is the one run-time value that may be pruned:
// an unnamed marker compiled with exactly the integer type of the key's
// column holds a value of that type (or NULL) when the statement runs, so
// the step's bound and the predicate see the same number in the same
// order (see markerOfKeyType).
#include <cmath>
#include <cstring>
#include <limits>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "sql/optimizer/cost_model.h"
#include "sql/optimizer/debug_listing.h"
#include "sql/optimizer/optimizer.h"
#include "sql/sql_eval.h"
#include "sql/sql_params.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One search: the block, its optimizer, and a candidate list per step
// (nosteps x rulesz entries) so that the recursion allocates nothing.
struct Search {
    SELECT_DATA *sdp;
    OPTZR_DATA *o;
    int16_t nosteps;
    int32_t threshold;
    int16_t *cands;
    double *leastCost; // per FROM entry: the cheapest active rule's cost
};

int16_t boundColumns(const OPT_RULE_DATA &r) {
    int16_t n = 0;
    while (n < OPT_MAX_COLS && r.bindcols[n] >= 0) ++n;
    return n;
}

// The FROM entry of referenced column crno of this block; -1 for none (no
// column, or a column of an enclosing block).
int16_t tableOfColumn(const SELECT_DATA *sdp, int16_t crno) {
    if (crno < 0 || crno >= sdp->notcols) return -1;
    const CREF_DATA &c = sdp->tcols[crno];
    return c.outerref >= 0 ? int16_t{-1} : c.tabdataNdx;
}

// The table at which a rule's table is bound, when bound before step.
bool boundBefore(const SELECT_DATA *sdp, int16_t tab, int16_t step) {
    if (tab < 0 || tab >= static_cast<int16_t>(sdp->notabs)) return false;
    const int16_t s = sdp->tabdata[tab].stepno;
    return s >= 0 && s < step;
}

// Candidates are tried cheapest first: by cost, then rows, then more
// bound key columns, then the rule table's order.
bool triedBefore(const OPTZR_DATA *o, int16_t a, int16_t b) {
    const OPT_RULE_DATA &ra = o->rule[a];
    const OPT_RULE_DATA &rb = o->rule[b];
    if (ra.rcost != rb.rcost) return ra.rcost < rb.rcost;
    if (ra.rmult != rb.rmult) return ra.rmult < rb.rmult;
    const int16_t ba = boundColumns(ra);
    const int16_t bb = boundColumns(rb);
    if (ba != bb) return ba > bb;
    return a < b;
}

// The ordering columns rule r delivers from position at of the ordering:
// -1 when it cannot take that position, else the count it adds (0 for a
// rule that keeps the order of the steps before it).
int16_t orderingMatch(const OPTZR_DATA *o, const OPT_RULE_DATA &r, int16_t at) {
    if (r.nocols <= 0) return r.preserve != 0 ? int16_t{0} : int16_t{-1};
    const int16_t n = r.nocols < OPT_MAX_SORTCOLS ? r.nocols : int16_t{OPT_MAX_SORTCOLS};
    int16_t matched = 0;
    for (int16_t k = 0; k < n; ++k) {
        const int32_t pos = at + k;
        if (pos >= o->noordcols) break; // columns past the ordering do not matter
        int16_t c = r.sortcols[k];
        int16_t want = o->ordering[pos];
        if (o->groupby) {
            // Grouping needs equal values together, in either direction.
            if (c < 0) c = static_cast<int16_t>(~c);
            if (want < 0) want = static_cast<int16_t>(~want);
        } else if (r.reverse != 0) {
            c = static_cast<int16_t>(~c);
        }
        if (c != want) return -1;
        ++matched;
    }
    return matched;
}

// Whether rule r uses expression e, itself or through a redundant copy of
// it that r uses.
bool ruleUses(const OPTZR_DATA *o, const OPT_RULE_DATA &r, int16_t e) {
    for (int16_t x : r.exprno) {
        if (x < 0 || x >= static_cast<int16_t>(o->exprcnt)) continue;
        if (x == e || o->expr[x].redundant == e) return true;
    }
    return false;
}

// Whether every table the ON condition of table t reads (the outer join
// whose inner table it is) is bound before step stepno.
bool onReadsBound(const Search &s, int16_t t, int16_t stepno) {
    const uint8_t *row = s.o->onreads;
    if (row == nullptr) return true;
    const uint16_t n = s.sdp->notabs;
    row += static_cast<size_t>(t) * n;
    for (uint16_t u = 0; u < n; ++u)
        if (row[u] != 0 && !boundBefore(s.sdp, static_cast<int16_t>(u), stepno)) return false;
    return true;
}

bool earlierOuterJoin(const Search &s, int16_t stepno) {
    for (int16_t i = 0; i < stepno; ++i)
        if (s.o->rule[s.o->plan[i].ruleno].outer_join) return true;
    return false;
}

// Step 3 of a search call: the rules that may take step stepno, sorted.
int16_t candidates(const Search &s, int16_t stepno, bool restrictDeps, bool ordered, int16_t *out) {
    const OPTZR_DATA *o = s.o;
    const SELECT_DATA *sdp = s.sdp;
    const bool afterOuterJoin = stepno > 0 && earlierOuterJoin(s, stepno);
    const bool last = stepno == s.nosteps - 1;
    int16_t n = 0;
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        const OPT_RULE_DATA &r = o->rule[i];
        if (afterOuterJoin && !r.outer_join) continue;
        if (r.rtype < 0) continue;
        if (r.rbinds < 0 || r.rbinds >= static_cast<int16_t>(sdp->notabs)) continue;
        if (boundBefore(sdp, r.rbinds, stepno)) continue;
        if (r.rdep >= 0) {
            if (!boundBefore(sdp, r.rdep, stepno)) continue;
        } else if (restrictDeps && stepno > 0) {
            continue;
        }
        if ((r.rtype == xpKEYTHRU || r.rtype == xpKEYFIND) && r.bindcols[0] < 0) continue;
        if (!onReadsBound(s, r.rbinds, stepno)) continue;
        if (ordered) {
            if (stepno > 0 && r.rdep < 0) continue;
            const int16_t m = orderingMatch(o, r, o->ordcolcnt);
            if (m < 0) continue;
            if (last && o->ordcolcnt + m < static_cast<int32_t>(o->noordcols)) continue;
        }
        // Insertion into the sorted list.
        int16_t at = n;
        while (at > 0 && triedBefore(o, static_cast<int16_t>(i), out[at - 1])) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = static_cast<int16_t>(i);
        ++n;
    }
    return n;
}

// Step 5e: the fraction of the rows that the rule's table's own
// predicates let through, other than those the rule applies by itself;
// marks them applied at this step.
double filterFactor(const Search &s, const OPT_RULE_DATA &r, int16_t stepno) {
    OPTZR_DATA *o = s.o;
    double f = 1.0;
    for (uint16_t i = 0; i < o->exprcnt; ++i) {
        OPT_EXPR_DATA &x = o->expr[i];
        if (x.optable == OPT_UNUSABLE || x.applied >= 0 || x.join != 0 || x.op == OP_STAREQ || x.redundant >= 0)
            continue;
        double m = 0.0;
        if (tableOfColumn(s.sdp, x.depcols[1]) == r.rbinds)
            m = x.emult[1];
        else if (tableOfColumn(s.sdp, x.depcols[0]) == r.rbinds)
            m = x.emult[0];
        else
            continue;
        if (!ruleUses(o, r, static_cast<int16_t>(i)) && x.emult[0] > 0.0) f *= m;
        x.applied = stepno;
    }
    return f;
}

int16_t searchStep(Search &s, int16_t stepno, int16_t restrictDeps);

// One search from step 0: counters, bindings and applications reset.
int16_t searchFromTop(Search &s, int16_t restrictDeps) {
    OPTZR_DATA *o = s.o;
    SELECT_DATA *sdp = s.sdp;
    o->cost = 0.0;
    o->instances = 0.0;
    o->callcnt = 0;
    o->best_cnt = 0;
    o->ordcolcnt = 0;
    for (uint16_t t = 0; t < sdp->notabs; ++t) sdp->tabdata[t].stepno = -1;
    for (uint16_t e = 0; e < o->exprcnt; ++e) o->expr[e].applied = -1;
    return searchStep(s, 0, restrictDeps);
}

int16_t searchStep(Search &s, int16_t stepno, int16_t restrictDeps) {
    OPTZR_DATA *o = s.o;
    SELECT_DATA *sdp = s.sdp;
    KIV_ASSERT(stepno >= 0 && stepno < s.nosteps);
    // The first call of a search counts as 1, so best_cnt (the count when
    // the best plan was found) is never 0 once a plan exists; the count
    // stops at its largest value rather than wrap.
    if (o->callcnt < std::numeric_limits<int32_t>::max()) o->callcnt++;

    // Ordered mode: the steps so far have not delivered the whole ordering.
    const int16_t entryOrd = o->ordcolcnt;
    const bool ordered = o->noordcols > 0 && entryOrd < static_cast<int32_t>(o->noordcols);
    int16_t *list = s.cands + static_cast<size_t>(stepno) * o->rulesz;
    const int16_t n = candidates(s, stepno, restrictDeps != 0, ordered, list);

    for (int16_t c = 0; c < n; ++c) {
        if (s.threshold != 0 && o->best_cnt != 0 && o->callcnt - o->best_cnt >= s.threshold) break;
        const int16_t ruleno = list[c];
        const OPT_RULE_DATA &r = o->rule[ruleno];

        // Each candidate starts from the ordering the steps before it
        // delivered: a deeper step that completed it for an earlier
        // candidate says nothing about this one.
        if (ordered) {
            const int16_t m = orderingMatch(o, r, entryOrd);
            KIV_ASSERT(m >= 0);
            const int32_t got = entryOrd + m;
            o->ordcolcnt = static_cast<int16_t>(got < o->noordcols ? got : o->noordcols);
        }

        // Whatever a previous candidate bound at this step or later goes.
        for (uint16_t t = 0; t < sdp->notabs; ++t)
            if (sdp->tabdata[t].stepno >= stepno) sdp->tabdata[t].stepno = -1;
        for (uint16_t e = 0; e < o->exprcnt; ++e)
            if (o->expr[e].applied >= stepno) o->expr[e].applied = -1;

        OPT_PLAN_DATA &p = o->plan[stepno];
        p.ruleno = ruleno;
        if (stepno == 0) {
            p.cost = r.rcost;
            p.instances = r.rmult;
        } else {
            const double before = o->plan[stepno - 1].postexpr;
            p.cost = r.rcost * before;
            p.instances = before * r.rmult;
        }
        if (std::isnan(p.cost)) p.cost = kInfinity;
        if (std::isnan(p.instances)) p.instances = kInfinity;
        sdp->tabdata[r.rbinds].stepno = stepno;

        const double f = filterFactor(s, r, stepno);
        p.postexpr = f * p.instances;
        if (!(p.postexpr >= 1.0)) p.postexpr = 1.0; // also a NaN of 0 x infinity

        double total = 0.0;
        for (int16_t i = 0; i <= stepno; ++i) total += o->plan[i].cost;
        // Branch and bound: the later candidates cost at least as much.
        if (o->best_cnt != 0 && total >= o->cost) break;
        // Nor can this one win when the tables still to come cost, each
        // at least its cheapest rule once (a step's rule runs at least
        // once), as much as the rest of the best plan: among plans of
        // equal estimates this cuts all but the first at once.
        if (o->best_cnt != 0) {
            double rest = total;
            for (uint16_t t = 0; t < sdp->notabs; ++t)
                if (sdp->tabdata[t].stepno < 0) rest += s.leastCost[t];
            if (rest >= o->cost) continue;
        }

        if (stepno + 1 < s.nosteps) {
            (void)searchStep(s, static_cast<int16_t>(stepno + 1), restrictDeps);
        } else {
            o->cost = total;
            o->instances = p.postexpr;
            o->best_cnt = o->callcnt;
            std::memcpy(o->best_plan, o->plan, sizeof(OPT_PLAN_DATA) * static_cast<size_t>(s.nosteps));
        }
    }
    // A search succeeds when some complete plan was found, wherever the
    // last branch it tried ended.
    return o->best_cnt != 0 ? int16_t{1} : int16_t{0};
}

Search newSearch(SELECT_DATA *sdp, int16_t fromStep) {
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(o != nullptr && o->plan != nullptr && o->best_plan != nullptr);
    KIV_ASSERT(sdp->nosteps > 0 && sdp->nosteps == static_cast<int16_t>(sdp->notabs));
    KIV_ASSERT(fromStep >= 0 && fromStep < sdp->nosteps);
    (void)fromStep;
    Search s{sdp, o, sdp->nosteps, 0, nullptr, nullptr};
    KIV_SQL hdbc = sdp->psp->hdbc;
    s.threshold = hdbc != nullptr ? hdbc->opts.optThreshold : 0;
    const size_t need = static_cast<size_t>(sdp->nosteps) * (o->rulesz > 0 ? o->rulesz : 1u);
    s.cands = kiv::tagNewArray<int16_t>(sdp->psp->parsetag, need, PSP_MEM_PLAIN);
    s.leastCost = kiv::tagNewArray<double>(sdp->psp->parsetag, sdp->notabs, PSP_MEM_PLAIN);
    if (s.cands == nullptr || s.leastCost == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    for (uint16_t t = 0; t < sdp->notabs; ++t) s.leastCost[t] = kInfinity;
    for (uint16_t i = 0; i < o->rulesz; ++i) {
        const OPT_RULE_DATA &r = o->rule[i];
        if (r.rtype < 0 || r.rbinds < 0 || r.rbinds >= static_cast<int16_t>(sdp->notabs)) continue;
        const auto t = static_cast<size_t>(r.rbinds);
        if (r.rcost < s.leastCost[t]) s.leastCost[t] = r.rcost > 0.0 ? r.rcost : 0.0;
    }
    return s;
}

// A search as the optimizer runs it: joins along predicates first (every
// step after the first depends on an earlier one), then any order.
bool searchPlans(SELECT_DATA *sdp) {
    Search s = newSearch(sdp, 0);
    if (searchFromTop(s, 1) != 0) return true;
    return searchFromTop(s, 0) != 0;
}

// The ordering columns the best plan delivers, counted as the search did.
int32_t deliveredOrdering(const OPTZR_DATA *o, int16_t nosteps) {
    int32_t got = 0;
    for (int16_t i = 0; i < nosteps && got < o->noordcols; ++i) {
        const int16_t m = orderingMatch(o, o->rule[o->best_plan[i].ruleno], static_cast<int16_t>(got));
        if (m < 0) break;
        got += m;
    }
    return got;
}

// Assertion builds: the best plan binds every table once, each rule after
// the table it depends on, and nothing but outer-join rules after an
// outer-join rule.
bool bestPlanConsistent(const SELECT_DATA *sdp, const OPTZR_DATA *o) {
    bool outer = false;
    for (int16_t i = 0; i < sdp->nosteps; ++i) {
        const int16_t ruleno = o->best_plan[i].ruleno;
        if (ruleno < 0 || ruleno >= static_cast<int16_t>(o->rulesz)) return false;
        const OPT_RULE_DATA &r = o->rule[ruleno];
        if (r.rtype < 0 || (outer && !r.outer_join)) return false;
        outer = outer || r.outer_join;
        if (!(o->best_plan[i].postexpr >= 1.0)) return false;
        for (int16_t k = 0; k < i; ++k)
            if (o->rule[o->best_plan[k].ruleno].rbinds == r.rbinds) return false;
        if (r.rdep >= 0) {
            bool before = false;
            for (int16_t k = 0; k < i && !before; ++k) before = o->rule[o->best_plan[k].ruleno].rbinds == r.rdep;
            if (!before) return false;
        }
    }
    return true;
}

// ---- pruning ------------------------------------------------------------------

SCH_COL_INFO_C schemaColumn(const SELECT_DATA *sdp, int16_t crno) {
    if (crno < 0 || crno >= sdp->notcols) return nullptr;
    const CREF_DATA &c = sdp->tcols[crno];
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (c.outerref >= 0 || hdbc == nullptr || c.dbno >= hdbc->nodbs) return nullptr;
    const OPEN_DB &odb = hdbc->dbs[c.dbno];
    if (odb.hDb == nullptr) return nullptr;
    SCH_TBL_INFO_C tbl = sch_table(odb.hDb->sch, c.tblNdx);
    return tbl != nullptr ? sch_get_col_by_index(tbl, c.colNdx) : nullptr;
}

bool isNarrowTextType(KIV_TYPE t) { return valIsNarrowText(t); }

// The types whose key order is the order of their numbers, which the
// WHERE's comparison uses too: no collation, no rounding, no cut. The
// integer operand classes, row ids among them; BOOL is no number here.
bool isIntegerKeyType(KIV_TYPE t) {
    const EXPR_TYPE c = valXType(t);
    return t != KIV_BOOL && c >= E_INT8 && c <= E_UINT64;
}

// Whether v is a parameter marker whose value reaches the step as a bound
// of type target unchanged. Binding converts a supplied value to the
// marker's compiled type (a NULL stays NULL, and a NULL bound finds no
// row, as the predicate passes none), and the step's bound is that value
// as it is when the types are equal. A named marker may stand in several
// places, the last of which gave it its type, so only an unnamed one (one
// place, typed by this predicate's column) is trusted.
bool markerOfKeyType(const SELECT_DATA *sdp, const KIV_VALUE *v, KIV_TYPE target) {
    KIV_ASSERT(v != nullptr && v->type == KIV_PARAMREF);
    KIV_STMT hstmt = sdp->psp->hstmt;
    const int16_t n = v->vt.i16v;
    if (hstmt == nullptr || hstmt->params == nullptr || n < 0 || n >= hstmt->nopars) return false;
    const PAR_BINDING &par = static_cast<const PAR_BINDING *>(hstmt->params)[n];
    return par.name == nullptr && par.xtype == target && isIntegerKeyType(target);
}

// Whether constant v reaches a step as a bound of type target (a column
// col, or a row id when col is NULL) without changing: a value of a
// pseudo type is only known at execution, and a value the target type
// cannot hold (a fraction for an integer key, a text longer than the
// column) would be bound as some other value.
bool convertsExactly(const SELECT_DATA *sdp, const KIV_VALUE *v, SCH_COL_INFO_C col) {
    if (v == nullptr || v->status != vsOKAY || v->elts != 0 || v->type == KIV_NOVAL) return false;
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (hdbc == nullptr) return false;
    const KIV_TYPE target = col != nullptr ? sch_col_data_type(col) : KIV_ROWID;
    if (col != nullptr && sch_col_num_elems(col) > 1) return false;
    if (v->type == KIV_PARAMREF) return markerOfKeyType(sdp, v, target);
    if ((static_cast<uint32_t>(v->type) & 0xFu) == 0xBu) return false;
    size_t maxLen = 0;
    if (isNarrowTextType(target)) {
        if (!isNarrowTextType(v->type) || v->vt.cv == nullptr) return false;
        // The column holds its declared bytes with the terminator; a
        // longer text would be cut to fit the key.
        if (std::strlen(v->vt.cv) + 1 > sch_col_length(col)) return false;
    }
    KIV_VALUE out;
    kiv_valueInit(&out);
    const KIV_SQL_OPTIONS &opts = hdbc->opts;
    if (kiv_valueConvert(&out, v, target, maxLen, opts.date_format, opts.date_sep, opts.time_format, hdbc->time_zone,
                         sdp->psp->parsetag) != sOKAY)
        return false;
    if (out.status != vsOKAY || out.type != target) return false;
    EEE_DATA eee{sOKAY, nullptr, sdp->psp->parsetag};
    const int16_t cmp = eeeCompare(&out, v, opts.roundingMode, &eee);
    return eee.stat == sOKAY && cmp == 0;
}

// Whether the key column `key` is searched with the values of column
// `from` unchanged: the same type, no longer and of the same precision.
bool sameColumnType(SCH_COL_INFO_C key, SCH_COL_INFO_C from) {
    if (key == nullptr || from == nullptr) return false;
    if (sch_col_data_type(key) != sch_col_data_type(from)) return false;
    if (sch_col_num_elems(key) > 1 || sch_col_num_elems(from) > 1) return false;
    if (sch_col_byte_len(from) > sch_col_byte_len(key)) return false;
    SCH_TYPE_INFO_C kt = sch_col_type_c(key);
    SCH_TYPE_INFO_C ft = sch_col_type_c(from);
    return sch_type_prec(kt) == sch_type_prec(ft) && sch_type_scale(kt) == sch_type_scale(ft);
}

bool isRowIdMethod(int32_t m) { return m == xpDBASCAN || m == xpDBAFIND || m == xpDBALIST || m == xpDBATHRU; }

// Whether the step of rule r yields exactly the rows that satisfy
// expression e, so that e need not be tested again.
bool guaranteed(const SELECT_DATA *sdp, const OPTZR_DATA *o, const OPT_RULE_DATA &r, int16_t e) {
    if (e < 0 || e >= static_cast<int16_t>(o->exprcnt)) return false;
    const OPT_EXPR_DATA &x = o->expr[e];
    if (x.redundant >= 0 || x.optable != OPT_ACCESS || x.op == OP_STAREQ) return false;
    // The side the rule binds is a column of its own table.
    int16_t keyCol = -1;
    int16_t otherCol = -1;
    if (tableOfColumn(sdp, x.depcols[0]) == r.rbinds) {
        keyCol = x.depcols[0];
        otherCol = x.depcols[1];
    } else if (x.join != 0 && tableOfColumn(sdp, x.depcols[1]) == r.rbinds) {
        keyCol = x.depcols[1];
        otherCol = x.depcols[0];
    } else {
        return false;
    }
    SCH_COL_INFO_C kc = schemaColumn(sdp, keyCol);
    if (kc == nullptr) return false;
    SCH_COL_INFO_C target = isRowIdMethod(r.rtype) ? nullptr : kc;

    switch (r.rtype) {
        case xpDBASCAN:
        case xpKEYSCAN:
            if (x.join != 0) return false;
            switch (x.op) {
                case OP_LT:
                case OP_LE:
                case OP_GT:
                case OP_GE:
                    return convertsExactly(sdp, x.loval, target);
                case OP_BETWEEN:
                    return convertsExactly(sdp, x.loval, target) && convertsExactly(sdp, x.hival, target);
                default:
                    return false;
            }
        case xpDBALIST:
        case xpKEYLIST:
            if (x.join != 0 || x.op != OP_IN || x.novals == 0 || x.hival == nullptr) return false;
            for (uint16_t i = 0; i < x.novals; ++i)
                if (!convertsExactly(sdp, &x.hival[i], target)) return false;
            return true;
        case xpDBAFIND:
        case xpKEYFIND:
        case xpDBATHRU:
            if (x.op != OP_EQ) return false;
            if (x.join != 0) return r.rtype != xpDBATHRU && sameColumnType(kc, schemaColumn(sdp, otherCol));
            return otherCol < 0 && convertsExactly(sdp, x.loval, target);
        case xpFINDOWN:
        case xpNEXTMEM:
            return x.op == OP_EQ && x.join != 0 && sameColumnType(kc, schemaColumn(sdp, otherCol));
        default:
            return false;
    }
}

// The FROM entries that are the inner side of an outer join: the right
// column of an outer-join equality still in the tree.
void markInnerTables(const SELECT_DATA *sdp, const OPTZR_DATA *o, bool *inner) {
    for (uint16_t i = 0; i < o->exprcnt; ++i) {
        const EXPR_PTR &rel = o->expr[i].relx;
        if (rel.type != X_NODE || rel.p.node == nullptr || rel.p.node->op != OP_STAREQ) continue;
        const int16_t t = rel.p.node->right.tabno;
        if (t >= 0 && t < static_cast<int16_t>(sdp->notabs)) inner[t] = true;
    }
}

void pruneGuaranteed(SELECT_DATA *sdp, OPTZR_DATA *o) {
    bool *inner = kiv::tagNewArray<bool>(sdp->psp->parsetag, sdp->notabs);
    if (inner == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    markInnerTables(sdp, o, inner);
    for (int16_t i = 0; i < sdp->nosteps; ++i) {
        const OPT_RULE_DATA &r = o->rule[o->best_plan[i].ruleno];
        if (r.outer_join || r.rtype < xpDBASCAN || r.rtype > xpKEYLIST || inner[r.rbinds]) continue;
        for (int16_t e : r.exprno)
            if (guaranteed(sdp, o, r, e)) sscPruneExprNode(&o->expr[e].relx, sdp);
    }
}

const char *methodLabel(int32_t rtype) {
    switch (rtype) {
        case xpDBASCAN:
            return "TABLE SCAN";
        case xpDBAFIND:
            return "DIRECT ROWID";
        case xpDBALIST:
            return "ROWID LIST";
        case xpDBATHRU:
        case xpKEYTHRU:
            return "THRU PK->FK";
        case xpFINDOWN:
            return "SET OWNER";
        case xpNEXTMEM:
            return "SET MEMBER";
        case xpKEYFIND:
            return "KEY FIND";
        case xpKEYSCAN:
            return "KEY SCAN";
        case xpKEYLIST:
            return "KEY LIST";
        case xpKEYLIKE:
            return "KEY LIKE";
        default:
            return "**INACTIVE**";
    }
}

// The access plan listing (SET DEBUG 2): a file "debug.%03d" per query
// block compiled, numbered by the connection's callCount. The listing of
// the optimizer tables (SET DEBUG 3) is not written.
void debugListings(SELECT_DATA *sdp) {
    KIV_SQL hdbc = sdp->psp->hdbc;
    if (hdbc == nullptr || sdp->psp->hstmt == nullptr || (!hdbc->debugOptPlan && !hdbc->opts.debugOptPlan)) return;
    const OPTZR_DATA *o = optimizerOf(sdp);
    char name[24];
    (void)psp_snprintf(name, sizeof name, "debug.%03d", static_cast<int>(hdbc->callCount));
    ++hdbc->callCount;
    PSP_FILE_STREAM f = OpenDebugFile(name, sdp->psp->hstmt);
    (void)psp_fprintf(f, "Access Plan\n");
    (void)psp_fprintf(f, "cost = %.0f i/o's, cardinality estimate = %.0f rows\n", o->cost, o->instances);
    (void)psp_fprintf(f, "Plan produces target ordering: ");
    if (o->noordcols == 0) (void)psp_fprintf(f, "none");
    for (uint16_t i = 0; i < o->noordcols; ++i) {
        const int16_t c = o->ordering[i];
        (void)psp_fprintf(f, c < 0 ? "%2d d " : "%2d a ", c < 0 ? ~c : c);
    }
    (void)psp_fprintf(f, "\n\nstep access method           table    major column   cost  rows in rows out ordering\n");
    for (int16_t i = 0; i < sdp->nosteps; ++i) {
        const OPT_PLAN_DATA &p = o->best_plan[i];
        const OPT_RULE_DATA &r = o->rule[p.ruleno];
        char table[136];
        char major[16] = "-";
        char order[136] = "";
        if (r.rbinds >= 0 && r.rbinds < static_cast<int16_t>(sdp->notabs))
            (void)tableName(sdp, &sdp->tabdata[r.rbinds], table, sizeof table);
        else
            (void)psp_snprintf(table, sizeof table, "-");
        if (r.bindcols[0] >= 0) (void)psp_snprintf(major, sizeof major, "%d", r.bindcols[0]);
        if (r.nocols > 0) (void)ShortArrayStr(order, r.sortcols, r.nocols, false);
        (void)psp_fprintf(f, "%4d %-20s %-8s %-12s %6.0f %8.0f %8.0f %s\n", i, methodLabel(r.rtype), table, major,
                          p.cost, p.instances, p.postexpr, order);
    }
    CloseDebugFile(hdbc);
}

} // namespace

int16_t nextStep(SELECT_DATA *sdp, int16_t stepno, int16_t restrict_deps) {
    KIV_ASSERT(sdp != nullptr);
    Search s = newSearch(sdp, stepno);
    if (stepno == 0) return searchFromTop(s, restrict_deps);
    return searchStep(s, stepno, restrict_deps);
}

void xpoOptimize(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr);
    OPTZR_DATA *o = optimizerOf(sdp);
    KIV_ASSERT(o != nullptr && o->rule != nullptr);
    const int16_t nosteps = sdp->nosteps;
    KIV_ASSERT(nosteps > 0 && nosteps == static_cast<int16_t>(sdp->notabs));
    KIV_ASSERT(o->noordcols == 0 || o->ordering != nullptr);

    // The plan, the best plan, and room to keep an ordered best plan while
    // an unordered one is searched.
    auto *plans = kiv::tagNewArray<OPT_PLAN_DATA>(sdp->psp->parsetag, 3 * static_cast<size_t>(nosteps));
    if (plans == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    o->plan = plans;
    o->best_plan = plans + nosteps;
    OPT_PLAN_DATA *kept = plans + 2 * nosteps;

    bool found = searchPlans(sdp);
    if (o->noordcols > 0 && (!found || deliveredOrdering(o, nosteps) < o->noordcols)) {
        // No plan delivers the ordering: a sort will.
        o->noordcols = 0;
        found = searchPlans(sdp);
    } else if (found && o->noordcols > 0) {
        bool keepOrdered = sdp->nosort != 0 || (o->groupby && sdp->nogrsort != 0);
        if (!keepOrdered) {
            // The ordered plan against the best plan in any order plus a
            // sort of its rows.
            const double orderedCost = o->cost;
            const double orderedRows = o->instances;
            const int32_t orderedCnt = o->best_cnt;
            const uint16_t noordcols = o->noordcols;
            std::memcpy(kept, o->best_plan, sizeof(OPT_PLAN_DATA) * static_cast<size_t>(nosteps));
            o->noordcols = 0;
            const bool other = searchPlans(sdp);
            const double sortFactor = sdp->psp->hdbc != nullptr ? sdp->psp->hdbc->opts.optSortFactor : 0.0;
            keepOrdered = !other || !(sortEstimate(o->instances, sortFactor, o->cost) < orderedCost);
            if (keepOrdered) {
                o->noordcols = noordcols;
                std::memcpy(o->best_plan, kept, sizeof(OPT_PLAN_DATA) * static_cast<size_t>(nosteps));
                o->instances = orderedRows;
                o->cost = orderedCost;
                o->best_cnt = orderedCnt;
            }
        }
        if (keepOrdered) {
            // The rows come in the required order: no sort after the join.
            if (o->groupby)
                sdp->nogrsort = 1;
            else
                sdp->nosortcols = 0;
        }
    }
    if (!found) errSelectDataError(sdp, eSQL_BADOUTERJOIN, kNoOuterJoinPath);
    KIV_ASSERT(o->best_cnt != 0 && bestPlanConsistent(sdp, o));

    for (int16_t i = 0; i < nosteps; ++i) {
        const OPT_RULE_DATA &r = o->rule[o->best_plan[i].ruleno];
        KIV_ASSERT(r.rbinds >= 0 && r.rbinds < nosteps);
        sdp->tabdata[r.rbinds].stepno = i;
    }
    pruneGuaranteed(sdp, o);
    debugListings(sdp);
}
