// evaluator.cpp - the expression evaluator: the phases of a row
// (eeeEvaluate) and the decoding loop over postfix code (eeeEvalExpr) with
// the semantics of every opcode the compiler writes.
//
// The loop decodes in place: an odd opcode's int16 operand is read where it
// lies, a literal's fixed-size value is copied into its stack element and
// every other payload (text, binary, decimals, arrays) is pointed at in the
// code. Nothing is allocated per instruction for fixed-size values.
//
// IF(c, a, b) is OP_IF, c, OP_SKIPIF_0, a, OP_DONECASE, b, OP_ENDCASE: the
// condition stays on the stack under the chosen value, and the end of each
// branch (OP_DONECASE, OP_ENDCASE) moves the value down over it. AND and OR
// keep their left operand on the stack as the result of a short cut, in
// every phase. In HAVING the skip of an AND never jumps, so both operands
// are evaluated there; the skip of an IF always may.
#include "sql/eval/evaluator.h"
#include "sql/zsql_call.h"
#include "sql/zsql_routine.h"

#include <cstdlib>
#include <cstring>

#include "kivbcd.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_code.h"
#include "sql/diag/diagnostics.h"
#include "sql/eval/eval_ops.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_expr.h"
#include "sql/values/like.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

EEE_OPERATIONS eeeOperations = {};

namespace kiv::eval {

void raise(KIV_STMT hstmt, KIV_RETCODE rc, const char *info) {
    (void)errStmtExec(hstmt, rc, info);
    // errStmtExec returns only when no call frame is pushed: evaluation
    // outside one has nowhere to go.
    psp_assertFail(__FILE__, __LINE__, "expression evaluated outside the statement's call frame");
}

} // namespace kiv::eval

namespace {

using kiv::eval::raise;

// Three-valued logic, indexed by (left + 1) * 3 + (right + 1).
constexpr int16_t and_tab[9] = {-1, 0, -1, 0, 0, 0, -1, 0, 1};
constexpr int16_t or_tab[9] = {-1, -1, 1, -1, 0, 1, 1, 1, 1};
// IS reads the row for 0, NOT IS the row for 1; the column is -1 for an
// untyped value that is not NULL, 0 for a typed one, 1 for a NULL.
constexpr int16_t xor_tab[9] = {-1, -1, -1, -1, 0, 1, -1, 1, 0};

// 0, 1, 2 for UNKNOWN, FALSE, TRUE; any other int16 by its sign, so that a
// stray value never reads outside a table.
inline int truthIndex(int16_t t) { return t > 0 ? 2 : (t == 0 ? 1 : 0); }

inline int16_t readI16(const uint8_t *p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void setTruth(KIV_VALUE *v, int16_t t) {
    v->status = vsOKAY;
    v->type = KIV_INT16;
    v->elts = 0;
    v->len = 0;
    v->vt.u64v = 0;
    v->vt.i16v = t;
    v->tag = nullptr;
}

inline bool isReference(KIV_TYPE t) { return t == KIV_PARAMREF || t == KIV_PROCVAR || t == KIV_GLOBALVAR; }

// A built-in function's deferred division by zero: it flows through the
// operators untouched until it is stored.
inline bool deferred(const KIV_VALUE *l, const KIV_VALUE *r) {
    return l->type == KIV_ZERODIV || r->type == KIV_ZERODIV;
}

// The literal's payload behind the head, for everything but the common
// fixed-size scalars.
const uint8_t *readPayload(const uint8_t *d, KIV_VALUE *v, KIV_STMT hstmt) {
    size_t fixed = 0;
    switch (sscValueRecordShape(v->status, static_cast<uint32_t>(v->type), v->elts, &fixed)) {
        case exprPayloadBad:
            break;
        case exprPayloadNone:
            return d;
        case exprPayloadText: {
            const char *text = reinterpret_cast<const char *>(d);
            v->vt.cv = text;
            v->len = std::strlen(text) + 1;
            return d + v->len;
        }
        case exprPayloadBinary: {
            uint16_t n;
            std::memcpy(&n, d, sizeof n);
            v->vt.pv = d + sizeof n;
            v->len = n;
            return d + sizeof n + n;
        }
        case exprPayloadFixed:
            std::memcpy(&v->vt, d, fixed);
            return d + fixed;
        case exprPayloadPointed:
            v->vt.pv = d;
            if (v->type == KIV_BCD && v->elts == 0) v->len = fixed;
            return d + fixed;
    }
    raise(hstmt, eDBCORRUPTED, "expression code");
}

// Reads the value record at p into v; returns the position behind it.
inline const uint8_t *readLiteral(const uint8_t *p, KIV_VALUE *v, KIV_STMT hstmt) {
    uint32_t elts;
    uint32_t type;
    std::memcpy(&elts, p + 1, sizeof elts);
    std::memcpy(&type, p + 5, sizeof type);
    v->status = static_cast<VAL_STATUS>(p[0]);
    v->type = static_cast<KIV_TYPE>(type);
    v->elts = elts;
    v->len = 0;
    v->vt.u64v = 0;
    v->tag = nullptr;
    const uint8_t *d = p + EXPR_VALREC_HEAD;
    if (p[0] == vsOKAY && elts == 0) {
        switch (type) {
            case KIV_INT16:
            case KIV_PARAMREF:
            case KIV_PROCVAR:
            case KIV_GLOBALVAR:
                std::memcpy(&v->vt, d, 2);
                return d + 2;
            case KIV_INT32:
                std::memcpy(&v->vt, d, 4);
                return d + 4;
            case KIV_INT64:
            case KIV_DOUBLE:
                std::memcpy(&v->vt, d, 8);
                return d + 8;
            default:
                break;
        }
    }
    return readPayload(d, v, hstmt);
}

// Unary minus in place. A decimal is negated into a copy (its digits may
// lie in the code or belong to a bound value); the most negative value of
// a signed type moves to the wider type that holds its negation.
void changeSign(KIV_VALUE *v, KIV_STMT hstmt) {
    if (v->elts != 0) raise(hstmt, eSQL_INVARRAYOP, "only || allowed with arrays");
    if (v->status == vsNULL || v->status == vsNOVAL || v->type == KIV_ZERODIV) return;
    switch (v->type) {
        case KIV_INT8:
            if (v->vt.i8v == INT8_MIN) {
                kiv_valueSetInt16(v, 128);
                return;
            }
            break;
        case KIV_INT16:
            if (v->vt.i16v == INT16_MIN) {
                kiv_valueSetInt32(v, 32768);
                return;
            }
            break;
        case KIV_INT32:
            if (v->vt.i32v == INT32_MIN) {
                kiv_valueSetInt64(v, 2147483648LL);
                return;
            }
            break;
        case KIV_INT64:
            if (v->vt.i64v == INT64_MIN) {
                kiv_valueSetUInt64(v, uint64_t{1} << 63);
                return;
            }
            break;
        case KIV_BCD: {
            if (v->vt.bcd == nullptr) return;
            auto *neg = kiv::tagNew<KIV_BCD_T>(hstmt->rowtag, PSP_MEM_PLAIN);
            if (neg == nullptr) raise(hstmt, eNOMEMORY, nullptr);
            if (kiv_bcdChgSign(v->vt.bcd, neg) != sOKAY) *neg = *v->vt.bcd; // an invalid decimal keeps its value
            v->vt.bcd = neg;
            return;
        }
        default:
            break;
    }
    kiv_valueChangeSign(v);
}

// x BETWEEN low AND high at v (low and high above it); NOT inverts a known
// result; SYMMETRIC orders the bounds first, and a NULL bound leaves it
// UNKNOWN.
int16_t between(const KIV_VALUE *v, const KIV_VALUE *low, const KIV_VALUE *high, bool symmetric, bool negate,
                KIV_BCD_ROUNDING_MODE mode, EEE_DATA *eee) {
    if (v->type == KIV_ZERODIV || low->type == KIV_ZERODIV || high->type == KIV_ZERODIV) return ZSQL_UNKNOWN;
    if (symmetric) {
        const auto known = [](const KIV_VALUE *x) { return x->status != vsNULL && x->type != KIV_NOVAL; };
        if (!known(low) || !known(high)) return ZSQL_UNKNOWN;
        if (eeeCompare(low, high, mode, eee) > 0) std::swap(low, high);
    }
    // low <= v AND v <= high: a FALSE lower test decides alone; otherwise
    // the upper test is and-ed in, so an unknown lower bound still gives
    // FALSE when v is above the upper one.
    KIV_VALUE t;
    (void)eeeRelCompare(OP_GE, v, low, mode, &t, eee);
    int16_t r = t.vt.i16v;
    if (r != ZSQL_FALSE) {
        (void)eeeRelCompare(OP_LE, v, high, mode, &t, eee);
        r = and_tab[truthIndex(r) * 3 + truthIndex(t.vt.i16v)];
    }
    if (negate && r != ZSQL_UNKNOWN) r = r == ZSQL_TRUE ? ZSQL_FALSE : ZSQL_TRUE;
    return r;
}

// x IN (items): the n items above x, compared from the top down.
int16_t inList(const KIV_VALUE *x, int16_t n, bool negate, KIV_BCD_ROUNDING_MODE mode, EEE_DATA *eee) {
    int16_t t = ZSQL_UNKNOWN;
    if (x->type != KIV_NOVAL && x->type != KIV_ZERODIV && x->status != vsNULL && n >= 1) {
        bool unknown = false;
        t = ZSQL_FALSE;
        for (const KIV_VALUE *item = x + n; item > x; --item) {
            KIV_VALUE c;
            if (item->type == KIV_ZERODIV) {
                unknown = true;
                continue;
            }
            (void)eeeRelCompare(OP_EQ, x, item, mode, &c, eee);
            if (c.vt.i16v == ZSQL_TRUE) {
                t = ZSQL_TRUE;
                break;
            }
            if (c.vt.i16v == ZSQL_UNKNOWN) unknown = true;
        }
        if (t != ZSQL_TRUE && unknown) t = ZSQL_UNKNOWN;
    }
    if (negate && t != ZSQL_UNKNOWN) t = t == ZSQL_TRUE ? ZSQL_FALSE : ZSQL_TRUE;
    return t;
}

// Whether the OP_SKIPIF_0 whose jump lands at target belongs to an IF (its
// target follows the OP_DONECASE that ends the first value) rather than to
// an AND (its target follows the OP_AND). The compiler keeps the high
// byte of an OP_DONECASE distance, which lies just before the target of an
// IF's skip, from ever reading as OP_AND.
inline bool skipsIfBranch(const uint8_t *target) { return target[-3] == OP_DONECASE && target[-1] != OP_AND; }

uint32_t stackSize(const STMT_EXEC *sxp) {
    // The records of routine statements (assignment, CALL, IF, RETURN)
    // keep the stack depth in their own layout.
    const bool routineRecord =
        sxp->stype == sqlASSIGN || sxp->stype == sqlCALL || sxp->stype == sqlIF || sxp->stype == sqlRETURN;
    const uint32_t n = routineRecord ? static_cast<const CALL_STMT *>(sxp->ssp)->xstacksz
                                     : static_cast<const SELECT_STMT *>(sxp->ssp)->xstacksz;
    return n > 0 ? n : 1;
}

// Runs the code at pos from the stack's base; the top it left.
KIV_VALUE *runAt(STMT_EXEC *sxp, uint32_t pos, EVAL_TYPE xtype) {
    const uint8_t *xb = sxp->pcode + pos;
    KIV_VALUE *sp = sxp->xstack;
    eeeEvalExpr(&xb, &sp, xtype, sxp);
    return sp;
}

bool isQuery(const STMT_EXEC *sxp) {
    const STMT_TYPE_INFO *info = stmtTypeInfo(sxp->stype);
    return info != nullptr && info->record == pktSELECT;
}

void evalColumns(STMT_EXEC *sxp) {
    const auto *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    const bool insert = sxp->stype == sqlINSERT || sxp->stype == sqlIMPORT;
    const bool values = (head->flags & ZSQL_SF_INSERTVALUES) != 0;
    for (uint16_t i = 0; i < head->norcols; i++) {
        const RCOL_DATA &c = sxp->rcols[i];
        if (insert) {
            if (c.tcolno != -1 || !values) continue;
        } else if (sxp->grdescr != nullptr && (c.xflags & ZSQL_XF_AGGREGATE) != 0) {
            continue;
        }
        (void)runAt(sxp, c.xpos, EVAL_COLUMNS);
    }
    if (sxp->stype == sqlIMPORT || !values) return;
    for (uint16_t i = 0; i < head->norcols; i++) {
        const RCOL_DATA &c = sxp->rcols[i];
        if (c.tcolno >= 0) (void)runAt(sxp, c.xpos, EVAL_COLUMNS);
    }
}

// OP_FETCH: result column n of the current row, computed first when the
// phase is WHERE or the column has no value yet. The columns run from the
// stack's base, so what the running expression holds there is set aside
// meanwhile.
// A column left without a type by its own computation is not computed
// again from inside that computation: a column that reads another such
// column would otherwise recompute the columns without end.
KIV_VALUE *fetchColumn(KIV_VALUE *sp, int16_t n, EVAL_TYPE xtype, STMT_EXEC *sxp) {
    KIV_VALUE *row = &sxp->row[n];
    if ((xtype == EVAL_WHERE || row->type == KIV_NOVAL) && !sxp->fetchingColumns) {
        struct Fetching {
            STMT_EXEC *sxp;
            explicit Fetching(STMT_EXEC *s) : sxp(s) { sxp->fetchingColumns = true; }
            ~Fetching() { sxp->fetchingColumns = false; }
        } fetching(sxp);
        const size_t used = static_cast<size_t>(sp - sxp->xstack) + 1;
        auto *aside = kiv::tagNewArray<KIV_VALUE>(sxp->hstmt->rowtag, used, PSP_MEM_PLAIN);
        if (aside == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
        std::memcpy(aside, sxp->xstack, used * sizeof(KIV_VALUE));
        (void)eeeEvaluate(EVAL_COLUMNS, sxp);
        std::memcpy(sxp->xstack, aside, used * sizeof(KIV_VALUE));
        psp_freeMem(aside, sxp->hstmt->rowtag, __FILE__, __LINE__);
    }
    ++sp;
    *sp = *row;
    return sp;
}

KIV_VALUE *laterOp(EEE_STACK_OP fn, const char *what, KIV_VALUE *sp, int16_t operand, KIV_VALUE *limit,
                   STMT_EXEC *sxp) {
    if (fn == nullptr) raise(sxp->hstmt, eNOTIMPLEMENTED, what);
    sp = fn(sp, operand, sxp);
    KIV_ASSERT(sp >= sxp->xstack && sp <= limit);
    return sp;
}

void store(const KIV_VALUE *v, int16_t n, STMT_EXEC *sxp) {
    if (v->type == KIV_ZERODIV) raise(sxp->hstmt, eDIVBY0, nullptr);
    KIV_VALUE *dst = &sxp->row[n];
    // Fixed-size scalars are the value itself; the rest is copied deep.
    if (v->elts == 0 && (v->status != vsOKAY || v->type == KIV_INT16 || v->type == KIV_INT32 || v->type == KIV_INT64 ||
                         v->type == KIV_DOUBLE || v->type == KIV_BOOL)) {
        *dst = *v;
        return;
    }
    const KIV_RETCODE rc = valCopy(dst, v, sxp->hstmt->rowtag);
    if (rc != sOKAY) raise(sxp->hstmt, rc, nullptr);
}

} // namespace

extern "C" KIV_VALUE *eeeEvaluate(EVAL_TYPE xtype, STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->xstack != nullptr);
    KIV_VALUE *sp = sxp->xstack;
    setTruth(sp, ZSQL_TRUE);
    const auto *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    switch (xtype) {
        case EVAL_COLUMNS:
            evalColumns(sxp);
            return nullptr;
        case EVAL_GROUP:
            if (!isQuery(sxp)) break;
            for (uint16_t i = 0; i < head->nogroupcols; i++) {
                const int16_t g = sxp->groupcols[i];
                KIV_ASSERT(g >= 1 && g <= head->norcols);
                sp = runAt(sxp, sxp->rcols[g - 1].xpos, xtype);
            }
            break;
        case EVAL_AGGREGATES:
            if (!isQuery(sxp)) break;
            for (uint16_t i = 0; i < head->nocalcs; i++) {
                CALC_INFO calc;
                std::memcpy(&calc, kiv::sql::packetData(head) + head->calcspos + sizeof(CALC_INFO) * i, sizeof calc);
                // COUNT(*) has no argument code (argxpos 0): it counts the
                // base slot's TRUE.
                sp = calc.argxpos != 0 ? runAt(sxp, calc.argxpos, xtype) : sxp->xstack;
                if (eeeOperations.accumulate == nullptr) raise(sxp->hstmt, eNOTIMPLEMENTED, "aggregate accumulation");
                sp = eeeOperations.accumulate(sp, static_cast<int16_t>(i), sxp);
            }
            break;
        case EVAL_AGGRESULTS:
            for (uint16_t i = 0; i < head->norcols; i++) {
                const RCOL_DATA &c = sxp->rcols[i];
                if ((c.xflags & ZSQL_XF_AGGREGATE) != 0) sp = runAt(sxp, c.xpos, xtype);
            }
            break;
        case EVAL_WHERE:
            if (head->wherepos != 0) sp = runAt(sxp, head->wherepos, xtype);
            break;
        case EVAL_TABCOND:
            if (sxp->xplan != nullptr && sxp->xplan[sxp->stepno].wherepos != 0)
                sp = runAt(sxp, sxp->xplan[sxp->stepno].wherepos, xtype);
            break;
        case EVAL_HAVING:
            if (isQuery(sxp) && head->havingpos != 0) sp = runAt(sxp, head->havingpos, xtype);
            break;
        case EVAL_ASGT:
        case EVAL_IF:
        case EVAL_RETURN:
            break;
    }
    return sp;
}

extern "C" void eeeEvalExpr(const uint8_t **xbp, KIV_VALUE **spp, EVAL_TYPE xtype, STMT_EXEC *sxp) {
    const uint8_t *xb = *xbp;
    KIV_VALUE *sp = *spp;
    KIV_STMT hstmt = sxp->hstmt;
    KIV_VALUE *const limit = sxp->xstack + stackSize(sxp) - 1; // the last element
    EEE_DATA eee{sOKAY, hstmt->hErr, hstmt->rowtag};
    const KIV_BCD_ROUNDING_MODE mode = hstmt->hdbc->opts.roundingMode;
    const auto push = [&]() {
        KIV_ASSERT(sp < limit);
        return ++sp;
    };

    for (;;) {
        const uint8_t op = *xb++;
        int16_t operand = 0;
        KIV_VALUE lit;
        if ((op & 1) != 0) {
            if (op == OP_VALUE || op == OP_OREAD) {
                xb = readLiteral(xb, &lit, hstmt);
            } else {
                operand = readI16(xb);
                xb += sizeof(int16_t);
            }
        }
        KIV_VALUE *l = sp - 1;
        switch (op) {
            case OP_ADD:
            case OP_SUB:
            case OP_MULT:
            case OP_DIV:
            case OP_MODULO:
            case OP_CAT:
                if (deferred(l, sp)) {
                    if (sp->type == KIV_ZERODIV) *l = *sp;
                } else if (op == OP_ADD) {
                    (void)eeeAddVal(l, sp, mode, l, &eee);
                } else if (op == OP_SUB) {
                    (void)eeeSubVal(l, sp, mode, l, &eee);
                } else if (op == OP_MULT) {
                    (void)eeeMultVal(l, sp, mode, l, &eee);
                } else if (op == OP_DIV) {
                    (void)eeeDivVal(l, sp, mode, l, &eee);
                } else if (op == OP_MODULO) {
                    (void)eeeModVal(l, sp, l, &eee);
                } else {
                    (void)eeeCatVal(l, sp, l, &eee);
                }
                sp = l;
                break;
            case OP_CHGSIGN:
                changeSign(sp, hstmt);
                break;
            case OP_SCALAR:
                sp = kiv::eval::scalarCall(sp, operand, limit, sxp);
                break;
            case OP_AGG:
                sp = laterOp(eeeOperations.aggregate, "aggregate", sp, operand, limit, sxp);
                break;
            case OP_AGGDIST:
                sp = laterOp(eeeOperations.aggregateDistinct, "DISTINCT aggregate", sp, operand, limit, sxp);
                break;
            case OP_SYSUDF:
                sp = laterOp(eeeOperations.systemFunction, "system function", sp, operand, limit, sxp);
                break;
            case OP_UDF:
                sp = laterOp(eeeOperations.userFunction, "user-defined function", sp, operand, limit, sxp);
                break;
            case OP_SUBQUERY:
                sp = laterOp(eeeOperations.subquery, "subquery", sp, operand, limit, sxp);
                break;
            case OP_OREAD:
                sp = laterOp(eeeOperations.outerRead, "outer reference", sp, lit.vt.i16v, limit, sxp);
                break;
            case OP_CONVERT:
                if (sp->type != KIV_ZERODIV)
                    (void)valConvertType(static_cast<KIV_TYPE>(operand), sp, hstmt->rowtag, hstmt);
                break;
            case OP_CONVERT_FMT:
                sp = kiv::eval::convertFormatted(sp, sxp);
                break;
            case OP_CAST:
                sp -= 2;
                if (sp->type != KIV_ZERODIV)
                    (void)valConvertType(static_cast<KIV_TYPE>(operand), sp, hstmt->rowtag, hstmt);
                break;
            case OP_STAREQ:
                if (sp->status == vsNULL) {
                    setTruth(l, ZSQL_TRUE);
                    sp = l;
                    break;
                }
                [[fallthrough]];
            case OP_EQ:
            case OP_NE:
            case OP_LT:
            case OP_LE:
            case OP_GT:
            case OP_GE:
                if (deferred(l, sp)) {
                    setTruth(l, ZSQL_UNKNOWN);
                } else {
                    (void)eeeRelCompare(op == OP_STAREQ ? int32_t{OP_EQ} : int32_t{op}, l, sp, mode, l, &eee);
                }
                sp = l;
                break;
            case OP_LIKE:
            case OP_NOTLIKE:
                if (deferred(l, sp)) {
                    setTruth(l, ZSQL_UNKNOWN);
                } else {
                    (void)eeeLikeCompare(static_cast<char>(operand), op == OP_NOTLIKE, l, sp, l, hstmt);
                }
                sp = l;
                break;
            case OP_BETWEEN:
            case OP_NOTBETWEEN:
            case OP_BETWEENSYM:
            case OP_NOTBETWEENSYM: {
                KIV_VALUE *v = sp - 2;
                const bool symmetric = op == OP_BETWEENSYM || op == OP_NOTBETWEENSYM;
                const bool negate = op == OP_NOTBETWEEN || op == OP_NOTBETWEENSYM;
                setTruth(v, between(v, l, sp, symmetric, negate, mode, &eee));
                sp = v;
                break;
            }
            case OP_IN:
            case OP_NOTIN: {
                KIV_VALUE *x = sp - operand;
                setTruth(x, inList(x, operand, op == OP_NOTIN, mode, &eee));
                sp = x;
                break;
            }
            case OP_IS:
            case OP_NOTIS: {
                const int col = sp->status == vsNULL ? 2 : (sp->type != KIV_NOVAL ? 1 : 0);
                setTruth(sp, xor_tab[(op == OP_IS ? 1 : 2) * 3 + col]);
                break;
            }
            case OP_AND:
                l->vt.i16v = and_tab[truthIndex(l->vt.i16v) * 3 + truthIndex(sp->vt.i16v)];
                sp = l;
                break;
            case OP_OR:
                l->vt.i16v = or_tab[truthIndex(l->vt.i16v) * 3 + truthIndex(sp->vt.i16v)];
                sp = l;
                break;
            case OP_SKIPIF_0: {
                // An IF takes its first value only for a TRUE condition; an
                // AND skips its right side only for a FALSE left one, and
                // never in HAVING.
                const int16_t t = sp->vt.i16v;
                if (t == ZSQL_TRUE) break;
                if (skipsIfBranch(xb + operand) || (t == ZSQL_FALSE && xtype != EVAL_HAVING)) xb += operand;
                break;
            }
            case OP_SKIPIF_1:
                if (sp->vt.i16v == ZSQL_TRUE) xb += operand;
                break;
            case OP_DONECASE:
                // The first value of an IF: it replaces the condition under it.
                KIV_ASSERT(sp > sxp->xstack);
                *l = *sp;
                sp = l;
                xb += operand;
                break;
            case OP_ENDCASE:
                KIV_ASSERT(sp > sxp->xstack);
                *l = *sp;
                sp = l;
                break;
            case OP_FOUND:
            case OP_NOTFOUND: {
                // FOUND reads the status of the routine call it runs in:
                // NOT FOUND is true when the call's last status is not 0
                // (a fetch past the last row leaves sNODATA there).
                // Outside a call there is no status: NOT FOUND holds.
                const auto *pc = static_cast<const PROC_CALL *>(hstmt->pCall);
                const bool notFound = pc == nullptr || pc->status != sOKAY;
                KIV_VALUE b;
                kiv_valueSetBoolean(&b, (op == OP_NOTFOUND) == notFound ? KIV_TRUE : KIV_FALSE);
                *sp = b;
                break;
            }
            case OP_READ: {
                sxp->curr_tcol = operand;
                const KIV_VALUE *v = sxp->tcols[operand].pVal;
                push();
                if (v != nullptr && !isReference(v->type)) {
                    *sp = *v;
                } else {
                    sp = valPush(sp - 1, KIV_KIVVALUE, v, 0, hstmt);
                }
                break;
            }
            case OP_VALUE:
                push();
                if (!isReference(lit.type)) {
                    *sp = lit;
                } else {
                    sp = valPush(sp - 1, KIV_KIVVALUE, &lit, 0, hstmt);
                }
                break;
            case OP_STORE:
                store(sp, operand, sxp);
                *xbp = xb;
                return;
            case OP_ARRAYREF:
                sp = kiv::eval::arrayRef(sp, sxp);
                break;
            case OP_ARRAY:
                KIV_ASSERT(sp < limit);
                sp = kiv::eval::arrayNew(sp, operand, sxp);
                break;
            case OP_ARRAYELT:
                sp = kiv::eval::arrayStore(sp, operand, sxp);
                break;
            case OP_FETCH:
                KIV_ASSERT(sp < limit);
                sp = fetchColumn(sp, operand, xtype, sxp);
                break;
            case OP_END:
                *spp = sp;
                *xbp = xb;
                return;
            default:
                // Markers (OP_IF, OP_WHERE_BEGIN, OP_HAVING_BEGIN, OP_NOOP)
                // and opcodes the compiler does not write: nothing to do.
                break;
        }
    }
}
