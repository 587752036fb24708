// expr_table.cpp - the expression table of a query block: one entry per
// predicate of the WHERE tree, saying whether access rules may use it,
// which referenced columns its sides are, the values it compares with
// (as the cost model takes them) and its selectivity for each side's
// table. Then the predicates that an equality between two columns lets
// the other column use too, and outer-join equalities that another
// equality turns into inner ones.
#include <algorithm>
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/optimizer/cost_model.h"
#include "sql/optimizer/optimizer.h"
#include "sql/sql_eval.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

namespace {

// The redundant predicates grow the table by this many entries.
constexpr uint16_t kRedundantGrowth = 5;
// The first allocation holds at least this many.
constexpr uint16_t kInitialEntries = 5;

constexpr uint32_t kClassMask = 0xFu;
constexpr uint32_t kClassChar = 0x8u;
constexpr uint32_t kClassPseudo = 0xBu;
constexpr uint32_t kLobBit = 0x1000u;

// ---- the expression trees -------------------------------------------------------

const EXPR_LEAF *leafOf(const EXPR_PTR &e) { return e.type == X_LEAF ? e.p.leaf : nullptr; }

// The referenced column a handle reads when it is a plain column of a
// table of this block, else -1.
int16_t blockColumn(const SELECT_DATA *sdp, const EXPR_PTR &e) {
    const EXPR_LEAF *leaf = leafOf(e);
    if (leaf == nullptr || leaf->op != OP_READ || leaf->expr.type != X_NULL) return -1;
    const int16_t n = leaf->val.vt.i16v;
    if (n < 0 || n >= sdp->notcols) return -1;
    const CREF_DATA &c = sdp->tcols[n];
    if (c.outerref >= 0 || c.tabdataNdx < 0 || c.tabdataNdx >= sdp->notabs) return -1;
    return n;
}

// The referenced column of an outer reference (a column of an enclosing
// block, a constant for each row of this one), else -1.
int16_t outerColumn(const SELECT_DATA *sdp, const EXPR_PTR &e) {
    const EXPR_LEAF *leaf = leafOf(e);
    if (leaf == nullptr || leaf->op != OP_OREAD) return -1;
    const int16_t n = leaf->val.vt.i16v;
    if (n < 0 || n >= sdp->notcols || sdp->tcols[n].outerref < 0) return -1;
    return n;
}

// The items of a list handle, at most max of them into items; their count.
uint16_t listItems(const EXPR_PTR &list, const EXPR_PTR **items, uint16_t max) {
    if (list.type != X_LIST || list.p.list == nullptr) return 0;
    uint16_t n = 0;
    for (const EXPR_LIST *it = list.p.list; it != nullptr; it = it->next) {
        if (n < max) items[n] = &it->expr;
        ++n;
    }
    return n;
}

// A subquery code's parts: ((q * 21 + r) * 2 + c).
struct SubqueryCode {
    int16_t test = 0; // r
    bool correlated = false;
};

SubqueryCode decodeSubquery(int16_t code) {
    const auto u = static_cast<uint16_t>(code);
    return SubqueryCode{static_cast<int16_t>((u / 2) % 21), (u & 1u) != 0};
}

// The comparison of a test part r below ZSQL_SUBQ_R_EXISTS, and whether it
// is quantified.
OP_CODE subqueryComparison(int16_t r, bool *quantified) {
    *quantified = r / 6 != Q_NONE;
    return static_cast<OP_CODE>(OP_EQ + 2 * (r % 6));
}

bool isComparison(OP_CODE op) {
    return op == OP_EQ || op == OP_LT || op == OP_LE || op == OP_GT || op == OP_GE || op == OP_STAREQ;
}

bool isNarrowChar(uint32_t type) { return type == KIV_CHAR || type == KIV_VARCHAR; }

bool isPseudo(uint32_t type) { return (type & kClassMask) == kClassPseudo; }

// ---- what the other side of a predicate is ---------------------------------------

// A comparison value as the access rules see it.
enum class Operand {
    Column,   // a column of this block
    Outer,    // an outer reference: fixed for each row of the block
    Constant, // a constant (OP_VALUE) that is not NULL, or a parameter
    Null,     // the NULL constant: the comparison is never true
    Subquery, // a subquery value computed once (not correlated)
    Varying,  // a correlated subquery value: computed for each row
    Other     // anything else: an expression, a correlated subquery
};

struct Side {
    Operand kind = Operand::Other;
    int16_t column = -1;              // Column, Outer
    const KIV_VALUE *value = nullptr; // Outer, Constant, Null, Subquery
};

// A subquery leaf's value as the cost model and the plan take it: its code
// with type KIV_SUBQUERY.
const KIV_VALUE *subqueryValue(SELECT_DATA *sdp, const EXPR_LEAF *leaf) {
    auto *v = kiv::tagNew<KIV_VALUE>(sdp->psp->parsetag);
    if (v == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    *v = leaf->val;
    v->type = KIV_SUBQUERY;
    return v;
}

Side sideOf(SELECT_DATA *sdp, const EXPR_PTR &e) {
    Side s;
    if (const int16_t c = blockColumn(sdp, e); c >= 0) {
        s.kind = Operand::Column;
        s.column = c;
        return s;
    }
    if (const int16_t c = outerColumn(sdp, e); c >= 0) {
        s.kind = Operand::Outer;
        s.column = c;
        s.value = &e.p.leaf->val;
        return s;
    }
    const EXPR_LEAF *leaf = leafOf(e);
    if (leaf == nullptr) return s;
    if (leaf->op == OP_VALUE && leaf->expr.type == X_NULL) {
        s.value = &leaf->val;
        s.kind = leaf->val.status == vsNULL ? Operand::Null : Operand::Constant;
        return s;
    }
    if (leaf->op == OP_SUBQUERY && leaf->expr.type == X_NULL) {
        const SubqueryCode code = decodeSubquery(leaf->val.vt.i16v);
        if (code.test == ZSQL_SUBQ_R_VALUE) {
            s.kind = code.correlated ? Operand::Varying : Operand::Subquery;
            s.value = subqueryValue(sdp, leaf);
        }
    }
    return s;
}

// Whether an access rule can start from this value: it is known before
// the block reads its first row.
bool accessValue(const Side &s) {
    return s.kind == Operand::Constant || s.kind == Operand::Outer || s.kind == Operand::Subquery;
}

// ---- describing one predicate ----------------------------------------------------

// What the predicate analysis needs besides the tree.
struct Describe {
    SELECT_DATA *sdp;
    int16_t asColumn;   // >= 0: the predicate is taken as if on this column (a redundant copy)
    bool ownSel;        // a selectivity written with the predicate counts
    int16_t onjoin = 0; // the entry's onjoin: 0 WHERE, t + 1 the ON condition of inner table t
};

const TABLE_ACCESS &tableOf(const SELECT_DATA *sdp, int16_t crno) { return sdp->tabdata[sdp->tcols[crno].tabdataNdx]; }

uint16_t mapOf(const SELECT_DATA *sdp, int16_t crno) { return sdp->tcols[crno].accmap; }

bool isVirtual(const SELECT_DATA *sdp, int16_t crno) { return tableOf(sdp, crno).vt_flag != 0; }

// A hash key's column that no ordered key or row-id key holds: only an
// equality can use it.
bool hashOnly(uint16_t map) { return (map & OPT_MAP_HASHCOL) != 0 && (map & (OPT_MAP_ROWID | OPT_MAP_ORDERED)) == 0; }

// The selectivity of the predicate for the table of column crno of this
// block: the one written with it, else the cost model's.
double selectivity(const Describe &d, const EXPR_PTR &xp, OP_CODE op, char esc, int16_t crno, const KIV_VALUE *lo,
                   const KIV_VALUE *hi) {
    if (d.ownSel && xp.emult > 0.0) return xp.emult;
    const CREF_DATA &c = d.sdp->tcols[crno];
    return exprCost(op, esc, &tableOf(d.sdp, crno), c.colNdx, lo, hi, d.sdp);
}

// The selectivity for the table of an outer reference: its table in the
// enclosing block, whose rows are estimated as the access table does.
double outerSelectivity(const Describe &d, const EXPR_PTR &xp, OP_CODE op, int16_t crno) {
    if (d.ownSel && xp.emult > 0.0) return xp.emult;
    const CREF_DATA &c = d.sdp->tcols[crno];
    TABLE_ACCESS outer{};
    outer.dbno = c.dbno;
    outer.tblNdx = c.tblNdx;
    outer.norows = 1;
    KIV_SQL hdbc = d.sdp->psp->hdbc;
    if (hdbc != nullptr && c.dbno < hdbc->nodbs && hdbc->dbs[c.dbno].pStats != nullptr) {
        const DBSTATS *stats = hdbc->dbs[c.dbno].pStats;
        for (uint16_t t = 0; stats->ts_data != nullptr && t < stats->sd.notabs; ++t)
            if (stats->ts_data[t].st.tabnum == c.tblNdx)
                outer.norows = std::max<uint64_t>(stats->ts_data[t].st.norows, 1);
    }
    return exprCost(op, 0, &outer, c.colNdx, nullptr, nullptr, d.sdp);
}

// -1, 0 or 1 for two constants, or false when they do not compare.
bool compareConstants(SELECT_DATA *sdp, const KIV_VALUE *a, const KIV_VALUE *b, int16_t *order) {
    EEE_DATA ctx{sOKAY, nullptr, sdp->psp->parsetag};
    const KIV_BCD_ROUNDING_MODE mode =
        sdp->psp->hdbc != nullptr ? sdp->psp->hdbc->opts.roundingMode : KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    *order = eeeCompare(a, b, mode, &ctx);
    return ctx.stat == sOKAY;
}

// A plain constant: not NULL, not a parameter or other value known only
// at run time.
bool plainConstant(const Side &s) { return s.kind == Operand::Constant && !isPseudo(s.value->type); }

// column op other, with the column on side 0.
int16_t describeComparison(const Describe &d, const EXPR_PTR &xp, OPT_EXPR_DATA &e) {
    SELECT_DATA *sdp = d.sdp;
    const EXPR_NODE *node = xp.p.node;
    OP_CODE op = node->op;
    EXPR_PTR left = node->left;
    EXPR_PTR right = node->right;
    if (blockColumn(sdp, left) < 0 && blockColumn(sdp, right) >= 0) {
        std::swap(left, right);
        op = sqlMirroredOp(op);
    }
    e.op = op;
    const int16_t c = d.asColumn >= 0 ? d.asColumn : blockColumn(sdp, left);
    if (c < 0) return OPT_UNUSABLE;
    e.depcols[0] = c;
    e.valx = right;
    const uint16_t map = mapOf(sdp, c);
    const bool equality = op == OP_EQ || op == OP_STAREQ;
    const Side other = sideOf(sdp, right);
    int16_t usable = OPT_SELECTIVITY;
    switch (other.kind) {
        case Operand::Column: {
            const int16_t o = other.column;
            e.depcols[1] = o;
            const bool sameTable = sdp->tcols[o].tabdataNdx == sdp->tcols[c].tabdataNdx;
            e.join = sameTable ? 0 : 1;
            const uint16_t omap = mapOf(sdp, o);
            if (!sameTable && (map != 0 || omap != 0) && !isVirtual(sdp, c) && !isVirtual(sdp, o)) usable = OPT_ACCESS;
            if (!equality && (hashOnly(map) || hashOnly(omap))) usable = OPT_SELECTIVITY;
            e.emult[0] = selectivity(d, xp, op, 0, c, nullptr, nullptr);
            e.emult[1] = selectivity(d, xp, sqlMirroredOp(op), 0, o, nullptr, nullptr);
            return usable;
        }
        case Operand::Outer:
            e.loval = other.value;
            if (map != 0 && !isVirtual(sdp, c)) usable = OPT_ACCESS;
            e.emult[1] = outerSelectivity(d, xp, sqlMirroredOp(op), other.column);
            break;
        case Operand::Constant:
        case Operand::Subquery:
            e.loval = other.value;
            if (map != 0) usable = OPT_ACCESS;
            break;
        case Operand::Null:    // never true: no access method may look for it
        case Operand::Varying: // no value before the row is read
            e.loval = other.value;
            break;
        case Operand::Other:
            return OPT_UNUSABLE;
    }
    if (!equality && hashOnly(map)) usable = OPT_SELECTIVITY;
    e.emult[0] = selectivity(d, xp, op, 0, c, e.loval, nullptr);
    return usable;
}

// column LIKE pattern.
int16_t describeLike(const Describe &d, const EXPR_PTR &xp, OPT_EXPR_DATA &e) {
    SELECT_DATA *sdp = d.sdp;
    const EXPR_LEAF *leaf = xp.p.leaf;
    const int16_t c = d.asColumn >= 0 ? d.asColumn : blockColumn(sdp, leaf->expr);
    if (c < 0) return OPT_UNUSABLE;
    const uint32_t ptype = leaf->val.type;
    const bool textPattern = (ptype & kClassMask) == kClassChar && (ptype & kLobBit) == 0;
    if (!textPattern && ptype != KIV_PARAMREF) return OPT_UNUSABLE;
    e.depcols[0] = c;
    e.esc = static_cast<char>(leaf->opdata);
    e.loval = &leaf->val;
    e.emult[0] = selectivity(d, xp, OP_LIKE, e.esc, c, e.loval, nullptr);
    // A prefix scan needs a narrow pattern over a key of narrow text: any
    // other key orders its values otherwise than the pattern's characters.
    const bool prefix = textPattern && leaf->val.status == vsOKAY && isNarrowChar(ptype) &&
                        isNarrowChar(sdp->tcols[c].type) && (mapOf(sdp, c) & OPT_MAP_KEY1) != 0;
    return prefix ? OPT_ACCESS : OPT_SELECTIVITY;
}

// column [NOT] BETWEEN [SYMMETRIC] low AND high.
int16_t describeBetween(const Describe &d, const EXPR_PTR &xp, OPT_EXPR_DATA &e) {
    SELECT_DATA *sdp = d.sdp;
    const EXPR_LEAF *leaf = xp.p.leaf;
    const EXPR_PTR *items[3] = {nullptr, nullptr, nullptr};
    if (listItems(leaf->expr, items, 3) != 3) return OPT_UNUSABLE;
    const int16_t c = d.asColumn >= 0 ? d.asColumn : blockColumn(sdp, *items[0]);
    if (c < 0) return OPT_UNUSABLE;
    e.depcols[0] = c;
    e.valx = leaf->expr;
    e.symmetric = leaf->opdata != 0 ? 1 : 0;
    const Side lo = sideOf(sdp, *items[1]);
    const Side hi = sideOf(sdp, *items[2]);
    e.loval = lo.value;
    e.hival = hi.value;

    // Two plain constants: in ascending order for a symmetric range (its
    // scan runs from the smaller), and for the estimate of any range. A
    // plain range written the wrong way round keeps its bounds: it holds
    // no row, and its scan must find none.
    const KIV_VALUE *costLo = e.loval;
    const KIV_VALUE *costHi = e.hival;
    bool ordered = false;
    if (plainConstant(lo) && plainConstant(hi)) {
        int16_t order = 0;
        ordered = compareConstants(sdp, lo.value, hi.value, &order);
        if (ordered && order > 0) {
            std::swap(costLo, costHi);
            if (e.symmetric != 0) std::swap(e.loval, e.hival);
        }
    }
    e.emult[0] = selectivity(d, xp, leaf->op, 0, c, costLo, costHi);
    if (leaf->op != OP_BETWEEN || (mapOf(sdp, c) & OPT_MAP_SCANCOL) == 0) return OPT_SELECTIVITY;
    if (e.symmetric != 0) return ordered ? OPT_ACCESS : OPT_SELECTIVITY;
    return accessValue(lo) && accessValue(hi) ? OPT_ACCESS : OPT_SELECTIVITY;
}

// column IN (values).
int16_t describeIn(const Describe &d, const EXPR_PTR &xp, OPT_EXPR_DATA &e) {
    SELECT_DATA *sdp = d.sdp;
    const EXPR_LEAF *leaf = xp.p.leaf;
    const EXPR_LIST *first = leaf->expr.type == X_LIST ? leaf->expr.p.list : nullptr;
    if (first == nullptr) return OPT_UNUSABLE;
    const int16_t c = d.asColumn >= 0 ? d.asColumn : blockColumn(sdp, first->expr);
    if (c < 0) return OPT_UNUSABLE;
    e.depcols[0] = c;
    e.valx = leaf->expr;
    uint16_t n = 0;
    bool constants = true;
    bool described = true;
    for (const EXPR_LIST *it = first->next; it != nullptr; it = it->next, ++n) {
        const Side s = sideOf(sdp, it->expr);
        constants = constants && s.kind == Operand::Constant;
        described = described && (s.kind == Operand::Constant || s.kind == Operand::Null || s.kind == Operand::Outer);
    }
    if (described && n > 0) {
        // The list as the cost model takes it: the operand count in loval,
        // the values at hival. A parameter stays a parameter: it is bound
        // only when the statement runs.
        auto *count = kiv::tagNew<KIV_VALUE>(sdp->psp->parsetag);
        auto *values = kiv::tagNewArray<KIV_VALUE>(sdp->psp->parsetag, n);
        if (count == nullptr || values == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
        kiv_valueInit(count);
        kiv_valueSetUInt16(count, static_cast<uint16_t>(n + 1));
        uint16_t i = 0;
        for (const EXPR_LIST *it = first->next; it != nullptr; it = it->next) values[i++] = it->expr.p.leaf->val;
        KIV_ASSERT(i == n);
        e.novals = n;
        e.loval = count;
        e.hival = values;
    }
    e.emult[0] = selectivity(d, xp, OP_IN, 0, c, e.loval, e.hival);
    return constants && n > 0 && mapOf(sdp, c) != 0 ? OPT_ACCESS : OPT_SELECTIVITY;
}

// column IS [NOT] NULL.
int16_t describeNullTest(const Describe &d, const EXPR_PTR &xp, OPT_EXPR_DATA &e) {
    const EXPR_LEAF *leaf = xp.p.leaf;
    const int16_t c = d.asColumn >= 0 ? d.asColumn : blockColumn(d.sdp, leaf->expr);
    if (c < 0) return OPT_UNUSABLE;
    e.depcols[0] = c;
    e.emult[0] = selectivity(d, xp, leaf->op, 0, c, nullptr, nullptr);
    return leaf->op == OP_IS && (mapOf(d.sdp, c) & OPT_MAP_ORDERED) != 0 ? OPT_ACCESS : OPT_SELECTIVITY;
}

// column IN (subquery) over a subquery that reads no enclosing query, on
// the first column of a B-tree key: the subquery runs once per execution
// and its set of values is a key list of one entry, the subquery (the
// step searches the key for each value of the set). The entry reads as the
// list's one value: the cost model counts it as one equality.
bool keyListOfSubquery(SELECT_DATA *sdp, const SubqueryCode &code, OP_CODE op, int16_t c, OPT_EXPR_DATA &e) {
    if (op != OP_EQ || code.test / 6 != Q_SOME || code.correlated || (mapOf(sdp, c) & OPT_MAP_KEY1) == 0) return false;
    auto *count = kiv::tagNew<KIV_VALUE>(sdp->psp->parsetag);
    if (count == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    kiv_valueInit(count);
    kiv_valueSetUInt16(count, 2);
    e.op = OP_IN;
    e.novals = 1;
    e.hival = e.loval;
    e.loval = count;
    return true;
}

// column op ALL / SOME (subquery), column IN (subquery): the subquery's
// rows are many, so only its selectivity counts.
int16_t describeQuantified(const Describe &d, const EXPR_PTR &xp, OPT_EXPR_DATA &e) {
    SELECT_DATA *sdp = d.sdp;
    const EXPR_LEAF *leaf = xp.p.leaf;
    const SubqueryCode code = decodeSubquery(leaf->val.vt.i16v);
    if (code.test >= ZSQL_SUBQ_R_EXISTS) return OPT_UNUSABLE;
    bool quantified = false;
    const OP_CODE op = subqueryComparison(code.test, &quantified);
    e.op = op;
    if (op == OP_NE) return OPT_UNUSABLE;
    const int16_t c = d.asColumn >= 0 ? d.asColumn : blockColumn(sdp, leaf->expr);
    if (c < 0) return OPT_UNUSABLE;
    e.depcols[0] = c;
    e.valx = xp;
    e.loval = subqueryValue(sdp, leaf);
    e.emult[0] = selectivity(d, xp, op, 0, c, e.loval, nullptr);
    if (keyListOfSubquery(sdp, code, op, c, e)) return OPT_ACCESS;
    return !quantified && !code.correlated && mapOf(sdp, c) != 0 ? OPT_ACCESS : OPT_SELECTIVITY;
}

// Fills entry e for predicate xp; optable OPT_UNUSABLE keeps it unusable
// whatever its form. An outer-join equality that no access path can
// serve is refused.
void describe(const Describe &d, const EXPR_PTR &xp, int16_t optable, OPT_EXPR_DATA &e) {
    e = OPT_EXPR_DATA{};
    e.relx = xp;
    e.valx = EXPR_PTR{};
    e.depcols[0] = e.depcols[1] = -1;
    e.applied = -1;
    e.redundant = -1;
    int16_t usable = OPT_UNUSABLE;
    if (xp.type == X_NODE) {
        e.op = xp.p.node->op;
        if (isComparison(e.op) && xp.p.node->right.type != X_NULL) usable = describeComparison(d, xp, e);
    } else if (xp.type == X_LEAF) {
        e.op = xp.p.leaf->op;
        switch (e.op) {
            case OP_LIKE:
                usable = describeLike(d, xp, e);
                break;
            case OP_BETWEEN:
            case OP_NOTBETWEEN:
                usable = describeBetween(d, xp, e);
                break;
            case OP_IN:
                usable = describeIn(d, xp, e);
                break;
            case OP_IS:
            case OP_NOTIS:
                usable = describeNullTest(d, xp, e);
                break;
            case OP_SUBQUERY:
                usable = describeQuantified(d, xp, e);
                break;
            default:
                break;
        }
    }
    e.optable = optable == OPT_UNUSABLE ? OPT_UNUSABLE : usable;
    e.onjoin = d.onjoin;
    // An outer join is planned through its equality alone: one that no
    // rule can use (between columns of one table, without an access path
    // on either side, or inside an OR) would be read as an inner join.
    // The equalities of an ON condition are tested at the inner table's
    // step: any one of them may give the path.
    if (e.op == OP_STAREQ && d.asColumn < 0 && e.optable != OPT_ACCESS && d.onjoin == 0)
        errSelectDataError(d.sdp, eSQL_BADOUTERJOIN, kNoOuterJoinPath);
    KIV_ASSERT(e.depcols[0] >= -1 && e.depcols[1] >= -1);
    KIV_ASSERT(e.optable == OPT_UNUSABLE || e.depcols[0] >= 0);
}

// ---- the table's array -------------------------------------------------------------

// Grows the table to hold size entries.
void growTable(SELECT_DATA *sdp, OPTZR_DATA *optdp, int32_t size) {
    KIV_ASSERT(size > optdp->exprsz && optdp->exprcnt <= optdp->exprsz);
    if (size > INT16_MAX) errSelectDataError(sdp, eRANGE, nullptr);
    auto *grown = kiv::tagNewArray<OPT_EXPR_DATA>(sdp->psp->parsetag, static_cast<size_t>(size));
    if (grown == nullptr) errSelectDataError(sdp, eNOMEMORY, nullptr);
    if (optdp->exprcnt > 0) std::memcpy(grown, optdp->expr, sizeof(OPT_EXPR_DATA) * optdp->exprcnt);
    optdp->expr = grown;
    optdp->exprsz = static_cast<int16_t>(size);
}

// The next free entry, the table grown by step entries when full.
OPT_EXPR_DATA *appendEntry(SELECT_DATA *sdp, OPTZR_DATA *optdp, uint16_t step) {
    KIV_ASSERT(optdp->exprsz >= 0 && optdp->exprcnt <= optdp->exprsz && step > 0);
    if (optdp->exprcnt == optdp->exprsz) growTable(sdp, optdp, optdp->exprsz + step);
    return &optdp->expr[optdp->exprcnt++];
}

void addPredicates(SELECT_DATA *sdp, OPTZR_DATA *optdp, const EXPR_PTR &xp, int16_t optable, int16_t onjoin) {
    if (xp.type == X_NULL) return;
    if (xp.type == X_NODE && (xp.p.node->op == OP_AND || xp.p.node->op == OP_OR)) {
        const int16_t below = xp.p.node->op == OP_OR ? OPT_UNUSABLE : optable;
        addPredicates(sdp, optdp, xp.p.node->left, below, onjoin);
        addPredicates(sdp, optdp, xp.p.node->right, below, onjoin);
        return;
    }
    OPT_EXPR_DATA e;
    describe(Describe{sdp, -1, true, onjoin}, xp, optable, e);
    // Growth by half the table keeps appending a long WHERE linear.
    const auto step = static_cast<uint16_t>(std::max<int32_t>(kInitialEntries, optdp->exprsz / 2));
    *appendEntry(sdp, optdp, step) = e;
}

// ---- redundant predicates -----------------------------------------------------------

// Whether column crno already has a single-column predicate with operator
// op that is counted.
bool hasPredicate(const OPTZR_DATA *optdp, int16_t crno, OP_CODE op) {
    for (uint16_t i = 0; i < optdp->exprcnt; ++i) {
        const OPT_EXPR_DATA &q = optdp->expr[i];
        if (q.optable != OPT_UNUSABLE && q.depcols[0] == crno && q.depcols[1] < 0 && q.op == op) return true;
    }
    return false;
}

// Whether values of the two column types compare alike: the same type, or
// two numeric types (numbers compare by their exact value across types,
// so equal values stand in the same order to any constant).
bool sameOrder(uint32_t a, uint32_t b) {
    if (a == b) return true;
    auto numeric = [](uint32_t t) {
        const EXPR_TYPE x = valXType(static_cast<KIV_TYPE>(t));
        return t != KIV_BOOL && x >= E_INT8 && x <= E_BCD;
    };
    return numeric(a) && numeric(b);
}

// Copies predicate p (on one side of the equality) to column to, the other
// side; whether a copy was added.
bool copyPredicate(SELECT_DATA *sdp, OPTZR_DATA *optdp, uint16_t p, int16_t to) {
    const OPT_EXPR_DATA &src = optdp->expr[p];
    // A pattern match is no order or equality: a value equal to a matching
    // one under the comparison need not match. The columns must compare
    // alike so that the copy holds wherever the original does.
    if (src.op == OP_LIKE || src.op == OP_STAREQ) return false;
    if (!sameOrder(sdp->tcols[src.depcols[0]].type, sdp->tcols[to].type)) return false;
    const uint16_t map = sdp->tcols[to].accmap;
    if ((map & OPT_MAP_KEYCOL) == 0 && !(src.op == OP_EQ && (map & OPT_MAP_ROWID) != 0)) return false;
    if (hasPredicate(optdp, to, src.op)) return false;
    OPT_EXPR_DATA copy;
    describe(Describe{sdp, to, false}, src.relx, OPT_SELECTIVITY, copy);
    if (copy.optable != OPT_ACCESS || copy.op != src.op) return false;
    copy.redundant = src.redundant >= 0 ? src.redundant : static_cast<int16_t>(p);
    *appendEntry(sdp, optdp, kRedundantGrowth) = copy;
    return true;
}

// ---- checks -------------------------------------------------------------------------------

// The table's invariants: counts within the allocation, each entry's
// columns in range, a copy naming an earlier original of its operator.
[[maybe_unused]] bool exprTableIsSound(const SELECT_DATA *sdp, const OPTZR_DATA *optdp) {
    if (optdp->exprsz < 0 || optdp->exprcnt > optdp->exprsz || (optdp->exprcnt > 0 && optdp->expr == nullptr))
        return false;
    for (uint16_t i = 0; i < optdp->exprcnt; ++i) {
        const OPT_EXPR_DATA &e = optdp->expr[i];
        for (const int16_t c : e.depcols)
            if (c < -1 || c >= static_cast<int32_t>(sdp->notcols)) return false;
        if (e.optable < OPT_UNUSABLE || e.optable > OPT_ACCESS) return false;
        if (e.redundant >= 0) {
            if (e.redundant >= static_cast<int32_t>(i)) return false;
            const OPT_EXPR_DATA &src = optdp->expr[e.redundant];
            if (src.redundant >= 0 || src.op != e.op) return false;
        }
        if (e.novals > 0 && (e.loval == nullptr || e.hival == nullptr || e.loval->vt.u16v != e.novals + 1))
            return false;
    }
    return true;
}

} // namespace

void buildExprTable(SELECT_DATA *sdp, EXPR_PTR *xp, int16_t optable) { buildOnExprTable(sdp, xp, optable, -1); }

void buildOnExprTable(SELECT_DATA *sdp, EXPR_PTR *xp, int16_t optable, int16_t inner) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr && xp != nullptr);
    KIV_ASSERT(optable >= OPT_UNUSABLE && optable <= OPT_ACCESS);
    KIV_ASSERT(inner >= -1 && inner < static_cast<int32_t>(sdp->notabs));
    OPTZR_DATA *optdp = newOptimizer(sdp);
    // The compiler counted the predicates (an equality twice: room for a
    // redundant copy).
    if (optdp->exprsz == 0 && xp->type != X_NULL)
        growTable(sdp, optdp, std::max<int32_t>(kInitialEntries, sdp->noexps));
    addPredicates(sdp, optdp, *xp, optable, static_cast<int16_t>(inner + 1));
    KIV_ASSERT(exprTableIsSound(sdp, optdp));
}

void addRedundantExprs(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr && sdp->psp != nullptr);
    OPTZR_DATA *optdp = optimizerOf(sdp);
    if (optdp == nullptr || optdp->exprcnt == 0) return;
    if (sdp->psp->hdbc == nullptr || !sdp->psp->hdbc->optRedundantExprs) return;
    // Copies are predicates on one column and never equalities between
    // two, so the equalities are those of the first pass; a copy may be
    // copied on through a further equality, hence the passes.
    const uint16_t originals = optdp->exprcnt;
    bool added = true;
    while (added) {
        added = false;
        for (uint16_t j = 0; j < originals; ++j) {
            const OPT_EXPR_DATA eq = optdp->expr[j];
            if (eq.optable != OPT_ACCESS || eq.op != OP_EQ || eq.depcols[0] < 0 || eq.depcols[1] < 0) continue;
            // What an outer join's ON condition says holds on the rows it
            // matches, not on every row: it is copied nowhere.
            if (eq.onjoin != 0) continue;
            for (uint16_t p = 0; p < optdp->exprcnt; ++p) {
                const OPT_EXPR_DATA &pe = optdp->expr[p];
                if (p == j || pe.optable == OPT_UNUSABLE || pe.depcols[1] >= 0 || pe.depcols[0] < 0) continue;
                if (pe.onjoin != 0) continue;
                if (pe.depcols[0] == eq.depcols[0])
                    added = copyPredicate(sdp, optdp, p, eq.depcols[1]) || added;
                else if (pe.depcols[0] == eq.depcols[1])
                    added = copyPredicate(sdp, optdp, p, eq.depcols[0]) || added;
            }
        }
    }
    KIV_ASSERT(exprTableIsSound(sdp, optdp));
}

void checkJoinPredicates(SELECT_DATA *sdp) {
    KIV_ASSERT(sdp != nullptr);
    OPTZR_DATA *optdp = optimizerOf(sdp);
    if (optdp == nullptr) return;
    auto tableOfCol = [&](int16_t crno) { return sdp->tcols[crno].tabdataNdx; };
    bool changed = true;
    while (changed) {
        changed = false;
        for (uint16_t i = 0; i < optdp->exprcnt; ++i) {
            OPT_EXPR_DATA &oj = optdp->expr[i];
            if (oj.op != OP_STAREQ || oj.depcols[0] < 0 || oj.depcols[1] < 0) continue;
            const int16_t inner = tableOfCol(oj.depcols[1]);
            // Another equality of the WHERE between the inner table and a
            // further table is never true on a row the outer join made of
            // NULLs: such rows are dropped anyway, the join is an inner one.
            // An equality of an ON condition drops no row: it only decides
            // which inner rows match.
            bool joined = false;
            for (uint16_t k = 0; k < optdp->exprcnt && !joined; ++k) {
                const OPT_EXPR_DATA &eq = optdp->expr[k];
                if (k == i || eq.op != OP_EQ || eq.optable == OPT_UNUSABLE || eq.redundant >= 0 || eq.onjoin != 0)
                    continue;
                if (eq.depcols[0] < 0 || eq.depcols[1] < 0) continue;
                const int16_t a = tableOfCol(eq.depcols[0]);
                const int16_t b = tableOfCol(eq.depcols[1]);
                joined = a != b && (a == inner || b == inner);
            }
            if (!joined) continue;
            oj.op = OP_EQ;
            if (oj.relx.type == X_NODE) oj.relx.p.node->op = OP_EQ;
            // The join's ON condition now filters like the WHERE's
            // (sscOnJoinsMadeInner moves it there).
            for (uint16_t k = 0; k < optdp->exprcnt; ++k)
                if (optdp->expr[k].onjoin == inner + 1) optdp->expr[k].onjoin = 0;
            changed = true;
        }
    }
    KIV_ASSERT(exprTableIsSound(sdp, optdp));
}
