// expr_node.cpp - binary and unary nodes of expression trees
// (sscExprNode): negative constants, constant folding through the value
// operations, predicate counting, OR chains of one column into IN,
// comparisons mirrored so that the column comes first, parameter markers
// typed from their other side (the equalities of an outer join's ON
// condition are settled when it ends: join_conditions.cpp), and the
// result type of an operator (OpTypeCheck).
#include <algorithm>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kiverrors.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/expr_compile.h"
#include "sql/sql_eval.h"
#include "sql/catalog/open_db.h"
#include "sql/sql_params.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

using namespace kiv::expr;

namespace {

bool isCharType(uint32_t t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR_UTF8 || t == KIV_WVARCHAR_UTF8;
}

bool isDateTimeClass(uint32_t t) { return t != 0 && typeClass(t) == typeClass(KIV_DATE); }

bool isInteger(EXPR_TYPE x) { return x >= E_INT8 && x <= E_UINT64; }
bool isReal(EXPR_TYPE x) { return x == E_FLOAT || x == E_DOUBLE; }
bool isDateTime(EXPR_TYPE x) { return x == E_DATE || x == E_TIME || x == E_TIMEST; }

/* The result type of arithmetic over two evaluation classes, 0 for a pair
 * without one. */
uint32_t arithType(OP_CODE op, uint32_t ltype, uint32_t rtype) {
    const EXPR_TYPE l = valXType(static_cast<KIV_TYPE>(ltype));
    const EXPR_TYPE r = valXType(static_cast<KIV_TYPE>(rtype));
    if (isInteger(l) && isInteger(r)) {
        // The unsigned 8-, 16- and 32-bit classes widen into BIGINT with
        // BIGINT as the signed ones do; only UINT64 with UINT64 stays
        // unsigned.
        return l == E_UINT64 && r == E_UINT64 ? KIV_UINT64 : KIV_INT64;
    }
    if ((isInteger(l) || isReal(l)) && isReal(r)) return KIV_DOUBLE;
    if (isReal(l) && (isInteger(r) || isReal(r) || r == E_BCD)) return KIV_DOUBLE;
    if (l == E_BCD && isReal(r)) return KIV_DOUBLE;
    if ((isInteger(l) && r == E_BCD) || (l == E_BCD && (isInteger(r) || r == E_BCD))) return KIV_BCD;
    if (isInteger(l) && isDateTime(r)) return op == OP_ADD ? rtype : 0;
    if (isDateTime(l) && isInteger(r)) return op == OP_ADD || op == OP_SUB ? ltype : 0;
    // A timestamp moves by a real number of seconds too.
    if (isReal(l) && r == E_TIMEST) return op == OP_ADD ? rtype : 0;
    if (l == E_TIMEST && isReal(r)) return op == OP_ADD || op == OP_SUB ? ltype : 0;
    if (op != OP_SUB) return 0;
    if (l == E_DATE && (r == E_DATE || r == E_TIMEST)) return KIV_INT32;
    if (l == E_TIME && (r == E_TIME || r == E_TIMEST)) return KIV_INT32;
    if (l == E_TIMEST && (r == E_DATE || r == E_TIME)) return KIV_INT32;
    if (l == E_TIMEST && r == E_TIMEST) return KIV_DOUBLE;
    return 0;
}

/* Negates a numeric or boolean constant in place. */
void negateConstant(PARSE_STATE *psp, EXPR_PTR &e) {
    EXPR_LEAF *leaf = e.p.leaf;
    if (leaf->val.status != vsOKAY) return; // -NULL is NULL
    const uint32_t cls = typeClass(leaf->val.type);
    const bool numeric = cls == typeClass(KIV_INT32) || cls == typeClass(KIV_DOUBLE) || cls == typeClass(KIV_BCD) ||
                         leaf->val.type == KIV_BOOL;
    // A sign change over text, a date or binary data has no constant to
    // give: it is refused here rather than left as an empty expression.
    if (!numeric || leaf->val.elts != 0) sscExprRaise(psp, eTYPEMISMATCH, "-");
    // The most negative value of a signed type moves to the wider type that
    // holds its negation, as a sign change at run time does; the others
    // keep their type.
    KIV_VALUE &v = leaf->val;
    if (v.type == KIV_INT8 && v.vt.i8v == INT8_MIN) {
        kiv_valueSetInt16(&v, 128);
    } else if (v.type == KIV_INT16 && v.vt.i16v == INT16_MIN) {
        kiv_valueSetInt32(&v, 32768);
    } else if (v.type == KIV_INT32 && v.vt.i32v == INT32_MIN) {
        kiv_valueSetInt64(&v, 2147483648LL);
    } else if (v.type == KIV_INT64 && v.vt.i64v == INT64_MIN) {
        kiv_valueSetUInt64(&v, uint64_t{1} << 63);
    } else {
        kiv_valueChangeSign(&v);
    }
    if (leaf->val.status == vsDATALOSS) sscExprRaise(psp, eRANGE, nullptr);
    e.data_type = leaf->val.type;
}

/* Computes op over two constants; false when the pair is left to run
 * time (a zero divisor, a pair the value operations have no rule for). */
bool foldConstants(PARSE_STATE *psp, OP_CODE op, const EXPR_PTR &l, const EXPR_PTR &r, EXPR_PTR *result) {
    const KIV_VALUE *lv = &l.p.leaf->val;
    const KIV_VALUE *rv = &r.p.leaf->val;
    if ((op == OP_DIV || op == OP_MODULO) && rv->status == vsOKAY && kiv_valueIsZero(rv)) return false;
    EEE_DATA ctx{sOKAY, nullptr, psp->parsetag};
    const KIV_BCD_ROUNDING_MODE mode =
        psp->hdbc != nullptr ? psp->hdbc->opts.roundingMode : KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN;
    KIV_VALUE res;
    kiv_valueInit(&res);
    const KIV_VALUE *got = nullptr;
    switch (op) {
        case OP_ADD:
            got = eeeAddVal(lv, rv, mode, &res, &ctx);
            break;
        case OP_SUB:
            got = eeeSubVal(lv, rv, mode, &res, &ctx);
            break;
        case OP_MULT:
            got = eeeMultVal(lv, rv, mode, &res, &ctx);
            break;
        case OP_DIV:
            got = eeeDivVal(lv, rv, mode, &res, &ctx);
            break;
        case OP_MODULO:
            got = eeeModVal(lv, rv, &res, &ctx);
            break;
        case OP_CAT:
            got = eeeCatVal(lv, rv, &res, &ctx);
            break;
        default:
            return false;
    }
    if (got == nullptr) sscExprRaise(psp, ctx.stat != sOKAY ? ctx.stat : eTYPEMISMATCH, nullptr);
    if (res.status == vsDATALOSS) sscExprRaise(psp, eRANGE, nullptr);
    if (res.status == vsNOVAL) return false;
    sscExprLeaf(OP_VALUE, &res, nullptr, result, psp);
    return true;
}

/* The column reference of an equality "column = value", -1 for anything
 * else. */
int16_t eqColumn(const EXPR_PTR &e, const EXPR_PTR **value) {
    if (e.type != X_NODE || e.p.node->op != OP_EQ) return -1;
    const EXPR_NODE *n = e.p.node;
    if (!isLeaf(n->left, OP_READ) || !isLeaf(n->right, OP_VALUE) || n->right.p.leaf->expr.type != X_NULL) return -1;
    *value = &n->right;
    return n->left.p.leaf->val.vt.i16v;
}

/* OR of two equalities of one column with values, or of an IN list of that
 * column with one more equality, as one OP_IN leaf. */
bool orIntoIn(PARSE_STATE *psp, const EXPR_PTR &l, const EXPR_PTR &r, EXPR_PTR *result) {
    const EXPR_PTR *rval = nullptr;
    const int16_t col = eqColumn(r, &rval);
    if (col < 0) return false;
    const EXPR_PTR &column = r.p.node->left;
    const EXPR_PTR *lval = nullptr;
    EXPR_PTR in;
    if (eqColumn(l, &lval) == col) {
        EXPR_PTR list = emptyHandle();
        EXPR_PTR item = column;
        sscExprList(&item, nullptr, &list, psp);
        item = *lval;
        sscExprList(&item, &list, &list, psp);
        item = *rval;
        sscExprList(&item, &list, &list, psp);
        // Built here rather than through sscExprLeaf: the two equalities
        // are already counted as predicates.
        auto *leaf = parseNew<EXPR_LEAF>(psp);
        leaf->op = OP_IN;
        kiv_valueInit(&leaf->val);
        kiv_valueSetInt16(&leaf->val, 3);
        leaf->expr = list;
        in = emptyHandle();
        in.type = X_LEAF;
        in.p.leaf = leaf;
    } else if (isLeaf(l, OP_IN)) {
        EXPR_LEAF *leaf = l.p.leaf;
        EXPR_LIST *first = leaf->expr.type == X_LIST ? leaf->expr.p.list : nullptr;
        if (first == nullptr || !isLeaf(first->expr, OP_READ) || first->expr.p.leaf->val.vt.i16v != col) return false;
        if (first->item_count >= INT16_MAX) return false;
        auto *added = parseNew<EXPR_LIST>(psp);
        added->expr = *rval;
        setParent(added->expr, added);
        added->next = first->next;
        first->next = added;
        ++first->item_count;
        leaf->expr.depth = std::max(leaf->expr.depth, static_cast<uint16_t>(rval->depth + 1));
        leaf->val.vt.i16v = static_cast<int16_t>(first->item_count);
        leaf->expr.tabno = commonTab(leaf->expr.tabno, rval->tabno);
        in = l;
    } else {
        return false;
    }
    // The list's common table and flags become the predicate's.
    const EXPR_PTR &list = in.p.leaf->expr;
    in.tabno = list.tabno;
    in.xflags = list.xflags;
    in.data_type = rval->data_type;
    setDepth(psp, in, list.depth);
    *result = in;
    return true;
}

} // namespace

namespace kiv::expr {

SCH_COL_INFO_C catalogColumn(const PARSE_STATE *psp, const CREF_DATA &c) {
    KIV_SQL hdbc = psp->hdbc;
    if (hdbc == nullptr || c.dbno >= hdbc->nodbs || c.tblNdx == 0xFFFF || c.colNdx == 0xFFFF ||
        hdbc->dbs[c.dbno].hDb == nullptr)
        return nullptr;
    SCH_TBL_INFO_C tbl = sch_table(hdbc->dbs[c.dbno].hDb->sch, c.tblNdx);
    return tbl != nullptr ? sch_get_col_by_index(tbl, c.colNdx) : nullptr;
}

void typeMarkerFrom(PARSE_STATE *psp, int16_t paramno, const EXPR_PTR &left) {
    if (isLeaf(left, OP_READ)) {
        (void)saveParamDescr(paramno, left.p.leaf->val.vt.i16v, psp); // 0: the marker stays untyped
        return;
    }
    if (left.data_type == 0 || isMarkerType(left.data_type) || psp->hstmt == nullptr) return;
    KIV_STMT s = psp->hstmt;
    if (paramno < 0 || paramno >= s->nopars || s->params == nullptr) return;
    static_cast<PAR_BINDING *>(s->params)[paramno].xtype = static_cast<KIV_TYPE>(left.data_type);
}

} // namespace kiv::expr

KIV_TYPE saveParamDescr(int16_t paramno, int16_t colref, PARSE_STATE *psp) {
    const SELECT_DATA *sdp = currentBlock(psp);
    if (sdp == nullptr || colref < 0 || colref >= sdp->notcols) return KIV_NOVAL;
    KIV_STMT s = psp->hstmt;
    if (s == nullptr || paramno < 0 || paramno >= s->nopars || s->params == nullptr) return KIV_NOVAL;
    const CREF_DATA &c = sdp->tcols[colref];
    PAR_BINDING &par = static_cast<PAR_BINDING *>(s->params)[paramno];
    par.xtype = static_cast<KIV_TYPE>(c.type);
    // A column resolved in an open database also says whether the marker
    // may be NULL and how long its value may be.
    if (SCH_COL_INFO_C col = catalogColumn(psp, c); col != nullptr) {
        par.nullable = sch_col_not_null(col) ? 0 : 1;
        par.varlen = valGetVarLen(col);
    }
    return par.xtype;
}

uint32_t OpTypeCheck(OP_CODE op, uint32_t ltype, uint32_t rtype) {
    if (op == OP_CHGSIGN) return ltype;
    if (op == OP_AND || op == OP_OR) return 0;
    if (ltype == 0 || ltype == KIV_PARAMREF) ltype = rtype;
    if (rtype == 0 || rtype == KIV_PARAMREF) rtype = ltype;
    // Text beside a date or time reads as that date or time.
    if (isDateTimeClass(ltype) && isCharType(rtype)) rtype = ltype;
    if (isDateTimeClass(rtype) && isCharType(ltype)) ltype = rtype;
    if (ZSQL_OP_IS_RELOP(op) || op == OP_CAT) return commonType(ltype, rtype);
    if (ZSQL_OP_IS_ARITH(op)) return arithType(op, ltype, rtype);
    return 0;
}

void sscExprNode(OP_CODE op, EXPR_PTR *left, EXPR_PTR *right, EXPR_PTR *result, PARSE_STATE *psp) {
    KIV_ASSERT(left != nullptr && result != nullptr && psp != nullptr && !isEmpty(left));
    SELECT_DATA *sdp = currentBlock(psp);
    EXPR_PTR l = *left;
    EXPR_PTR r = isEmpty(right) ? emptyHandle() : *right;

    if (op == OP_CHGSIGN && isConstant(l)) {
        negateConstant(psp, l);
        *result = l;
        return;
    }
    if (ZSQL_OP_IS_ARITH(op) && op != OP_CHGSIGN && isConstant(l) && isConstant(r) &&
        foldConstants(psp, op, l, r, result))
        return;

    const bool where = inWhere(sdp);
    if (where && ZSQL_OP_IS_RELOP(op))
        sdp->noexps = static_cast<int16_t>(sdp->noexps + (op == OP_EQ || op == OP_STAREQ ? 2 : 1));
    if (where && op == OP_OR && orIntoIn(psp, l, r, result)) return;

    EXPR_PTR out = emptyHandle();
    if (where) out.tabno = commonTab(l.tabno, r.tabno);

    if (op >= OP_RELOPS && op <= OP_STAREQ && l.type == X_LEAF && r.type == X_LEAF) {
        if (isLeaf(l, OP_VALUE) && isLeaf(r, OP_READ)) {
            std::swap(l, r);
            op = sqlMirroredOp(op);
        }
    }

    int16_t paramno = 0;
    if (isParamMarker(r, &paramno)) typeMarkerFrom(psp, paramno, l);

    auto *node = parseNew<EXPR_NODE>(psp);
    node->op = op;
    node->left = l;
    node->right = r;
    setParent(node->left, node);
    setParent(node->right, node);
    out.type = X_NODE;
    out.p.node = node;
    out.xflags = static_cast<int16_t>(l.xflags | r.xflags);
    setDepth(psp, out, std::max(l.depth, r.depth));

    const uint32_t ltype = l.data_type;
    const uint32_t rtype = r.type == X_NULL ? 0 : r.data_type;
    out.data_type = OpTypeCheck(op, ltype, rtype);
    // Two operands whose types are both open (markers, conversions the
    // grammar types later) are typed at run time; a typed side that meets
    // no common type is an error now.
    const bool typed = (ltype != 0 && !isMarkerType(ltype)) || (rtype != 0 && !isMarkerType(rtype));
    if (out.data_type == 0 && op != OP_AND && op != OP_OR && typed) sscExprRaise(psp, eTYPEMISMATCH, nullptr);
    *result = out;
    KIV_ASSERT(sscExprCheck(result));
}

void sscExprOuterJoin(EXPR_PTR *left, EXPR_PTR *right, EXPR_PTR *result, PARSE_STATE *psp) {
    sscExprNode(OP_STAREQ, left, right, result, psp);
}
