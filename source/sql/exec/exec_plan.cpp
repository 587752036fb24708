// exec_plan.cpp - binding a query's access plan for one execution: each
// step's database, the list of its table's columns the statement reads,
// and the values it searches with (the packet's plan-value area walked
// front to back, parameters and variables bound); and the resolution of
// the values that only the rows around a step know (column references,
// outer references, subqueries) each time the step positions.
//
// What the packet holds stays as it is: arrays of key columns and IN
// lists are copied into the execution tag before their parameters are
// bound, so the prepared statement runs again with new parameter values.
#include <algorithm>
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/eval/eval_ops.h"
#include "sql/eval/evaluator.h"
#include "sql/eval/routine_vars.h"
#include "sql/exec/executor.h"
#include "sql/exec/plan_steps.h"
#include "sql/sql_expr.h"
#include "sql/sql_params.h"
#include "sql/values/value_ops.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::eval::raise;

constexpr uint32_t kLobBit = 0x1000u;

const SELECT_STMT *headOf(const STMT_EXEC *sxp) { return static_cast<const SELECT_STMT *>(sxp->ssp); }

template <class T>
T *execArray(STMT_EXEC *sxp, size_t n) {
    T *p = kiv::tagNewArray<T>(sxp->hstmt->exectag, std::max<size_t>(n, 1));
    if (p == nullptr) raise(sxp->hstmt, eNOMEMORY, nullptr);
    return p;
}

// The open database of the step's table: its number is bound to the
// connection's open databases before the step is prepared.
void bindStepDatabase(STMT_EXEC *sxp, XP_STEP *xp) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    if (xp->dbno >= hdbc->nodbs || hdbc->dbs[xp->dbno].hDb == nullptr) raise(sxp->hstmt, eDBNOTOPEN, nullptr);
    xp->hDb = hdbc->dbs[xp->dbno].hDb;
}

// One value per distinct column the statement reads of the step's table.
void buildColumnList(STMT_EXEC *sxp, XP_STEP *xp) {
    const SELECT_STMT *h = headOf(sxp);
    auto *cols = execArray<KIV_COLUMN_VALUE_EX>(sxp, h->notcols);
    uint32_t n = 0;
    for (uint16_t i = 0; i < h->notcols; i++) {
        const TCOL_REF &t = sxp->tcols[i];
        if (t.type == KIV_OUTERREF || t.tabdataNdx != xp->tabdataNdx) continue;
        const uint32_t id = kiv::exec::columnIdOf(xp->tblNdx, t.colNdx);
        bool seen = false;
        for (uint32_t k = 0; k < n && !seen; k++) seen = cols[k].columnId == id;
        if (seen) continue;
        KIV_COLUMN_VALUE_EX &c = cols[n++];
        c.columnId = id;
        kiv_valueInitWithStatusAndType(&c.value, vsNULL, static_cast<KIV_TYPE>(t.type));
        c.value.type = static_cast<KIV_TYPE>(t.type);
        c.maxExtrabytes = kiv::exec::getExtraBytesToRead(nullptr, &c);
    }
    xp->pColValues = cols;
    xp->numCols = n;
}

// A value whose bytes lie in the plan-value area: it points at them and
// the running pointer moves past them.
void takeBytes(KIV_VALUE &v, uint8_t *&vp) {
    if (v.len == 0) return;
    v.vt.pv = vp;
    vp += v.len;
}

// Binds a value known at execution start: a parameter or variable.
void bindValue(uint32_t type, KIV_VALUE &v, STMT_EXEC *sxp) { checkParVal(type, &v, sxp, sxp->hstmt->exectag); }

// The bounds of a scan as the methods read them: a low bound is >= or >,
// a high bound <= or <. An equality bounds both sides; a bound of any
// other kind is left open (its predicate stays in the conditions, which
// the plan prunes only for the four orderings).
void normalizeBounds(int32_t &loOp, int32_t &hiOp, KIV_VALUE *chkvals) {
    if (loOp == OP_EQ && hiOp == 0) {
        loOp = OP_GE;
        hiOp = OP_LE;
        chkvals[1] = chkvals[0];
    }
    if (loOp != 0 && loOp != OP_GE && loOp != OP_GT) loOp = 0;
    if (hiOp != 0 && hiOp != OP_LE && hiOp != OP_LT) hiOp = 0;
}

bool hasLateValues(const LIST_VALUE &l) {
    for (int16_t k = 0; k < l.novals; k++)
        if (kiv::exec::isLateValue(l.chkvals[l.novals + k].value)) return true;
    return false;
}

// An IN list: its entries copied (after the working entries the method
// walks come the entries as bound), the values' bytes taken, each bound.
uint8_t *prepareList(STMT_EXEC *sxp, LIST_VALUE &l, uint32_t type, bool valueBytes, bool desc, uint8_t *vp) {
    const auto n = static_cast<size_t>(std::max<int16_t>(l.novals, 0));
    l.novals = static_cast<int16_t>(n);
    auto *entries = execArray<INLIST_VALUE>(sxp, 2 * n);
    INLIST_VALUE *bound = entries + n;
    if (n > 0) std::memcpy(bound, vp, sizeof(INLIST_VALUE) * n);
    vp += sizeof(INLIST_VALUE) * n;
    for (size_t k = 0; k < n; k++) {
        if (valueBytes) takeBytes(bound[k].value, vp);
        bindValue(type, bound[k].value, sxp);
        entries[k] = bound[k];
    }
    l.chkvals = entries;
    l.startval = -1;
    l.currval = -1;
    if (!hasLateValues(l)) kiv::exec::linkList(sxp, l, desc);
    return vp;
}

// The search values of a step, bound; the running pointer returned.
uint8_t *prepareMethod(STMT_EXEC *sxp, XP_STEP *xp, uint8_t *vp) {
    switch (xp->access) {
        case xpDBASCAN: {
            DBASCAN_INFO &d = xp->data.dbascan;
            if (d.lo_op != 0) bindValue(KIV_ROWID, d.chkvals[0], sxp);
            if (d.hi_op != 0) bindValue(KIV_ROWID, d.chkvals[1], sxp);
            if ((d.lo_op == OP_LE || d.lo_op == OP_LT) && d.chkvals[0].status == vsOKAY &&
                d.chkvals[0].type == KIV_ROWID && d.chkvals[0].vt.ridv == 0)
                raise(sxp->hstmt, eSQL_INVROWIDVAL, nullptr);
            normalizeBounds(d.lo_op, d.hi_op, d.chkvals);
            break;
        }
        case xpDBAFIND:
        case xpDBATHRU:
            xp->data.dbafind.set_info.refCursor = nullptr;
            bindValue(KIV_ROWID, xp->data.dbafind.rid, sxp);
            break;
        case xpDBALIST:
            vp = prepareList(sxp, xp->data.dbalist.inlist, KIV_ROWID, false, false, vp);
            break;
        case xpKEYLIST: {
            KEYLIST_INFO &k = xp->data.keylist;
            k.colValue = KIV_VALUE{}; // a subquery set's value the step stands on
            vp = prepareList(sxp, k.inlist, k.keyinfo.type, true, k.desc != 0, vp);
            break;
        }
        case xpKEYSCAN: {
            KEYSCAN_INFO &k = xp->data.keyscan;
            if (k.lo_op != 0) takeBytes(k.chkvals[0], vp);
            if (k.hi_op != 0) takeBytes(k.chkvals[1], vp);
            if (k.lo_op != 0) bindValue(k.keyinfo.type, k.chkvals[0], sxp);
            if (k.hi_op != 0) bindValue(k.keyinfo.type, k.chkvals[1], sxp);
            normalizeBounds(k.lo_op, k.hi_op, k.chkvals);
            k.stopVal = execArray<kiv::exec::KeyRange>(sxp, 1);
            break;
        }
        case xpKEYFIND:
        case xpKEYTHRU: {
            KEYFIND_INFO &k = xp->data.keyfind;
            if (k.numCols < 1 || k.numCols > XP_MAX_KEYCOLS) raise(sxp->hstmt, eDBCORRUPTED, "key column count");
            auto *cols = execArray<KEYBLD_INFO>(sxp, k.numCols);
            std::memcpy(cols, vp, sizeof(KEYBLD_INFO) * k.numCols);
            vp += sizeof(KEYBLD_INFO) * k.numCols;
            for (uint16_t c = 0; c < k.numCols; c++) {
                takeBytes(cols[c].chkval, vp);
                bindValue(cols[c].type, cols[c].chkval, sxp);
            }
            k.keyCols = cols;
            k.colValues = execArray<KIV_VALUE>(sxp, k.numCols);
            k.keyVal = nullptr;
            k.cursor = nullptr;
            break;
        }
        case xpKEYLIKE: {
            KEYLIKE_INFO &k = xp->data.keylike;
            takeBytes(k.pattern, vp);
            bindValue(k.keyinfo.type, k.pattern, sxp);
            const KIV_VALUE &p = k.pattern;
            if (p.status == vsOKAY && !kiv::exec::isLateValue(p) && !valIsNarrowText(p.type))
                raise(sxp->hstmt, eTYPEMISMATCH, "LIKE comparison");
            k.pfxlen = 0;
            k.keyVal = execArray<KIV_VALUE>(sxp, 1);
            break;
        }
        case xpFINDOWN:
        case xpNEXTMEM:
            xp->data.set.refCursor = nullptr;
            break;
        default:
            break;
    }
    return vp;
}

// Reads outer reference or subquery operation fn into out, on the state's
// stack (its base slot and the one above, which every query's code has).
void runStackOp(EEE_STACK_OP fn, const char *what, int16_t operand, STMT_EXEC *sxp, KIV_VALUE *out) {
    if (fn == nullptr) raise(sxp->hstmt, eNOTIMPLEMENTED, what);
    KIV_VALUE local[3]{};
    const SELECT_STMT *h = headOf(sxp);
    KIV_VALUE *base = sxp->xstack != nullptr && h->xstacksz >= 3 ? sxp->xstack : local;
    const KIV_VALUE saved[2] = {base[0], base[1]};
    KIV_VALUE *top = fn(base, operand, sxp);
    *out = top != nullptr ? *top : KIV_VALUE{};
    base[0] = saved[0];
    base[1] = saved[1];
}

bool isNullValue(const KIV_VALUE &v) { return v.status == vsNULL || v.status == vsNOVAL; }

} // namespace

namespace kiv::exec {

size_t getExtraBytesToRead(SCH_COL_INFO_C, const KIV_COLUMN_VALUE_EX *cvp) {
    return (static_cast<uint32_t>(cvp->value.type) & kLobBit) != 0 ? 0 : SIZE_MAX;
}

bool isLateValue(const KIV_VALUE &v) {
    return v.type == KIV_COLREF || v.type == KIV_OUTERREF || v.type == KIV_SUBQUERY;
}

void resolveSearchValue(STMT_EXEC *sxp, const KIV_VALUE &src, uint32_t type, KIV_VALUE *out) {
    KIV_VALUE v = src;
    switch (src.type) {
        case KIV_COLREF: {
            const int16_t n = src.vt.i16v;
            if (n < 0 || n >= headOf(sxp)->notcols) raise(sxp->hstmt, eDBCORRUPTED, "column reference of a plan step");
            const TCOL_REF &t = sxp->tcols[n];
            if (t.pVal == nullptr || t.is_null != 0) {
                kiv_valueInitWithStatusAndType(&v, vsNULL, static_cast<KIV_TYPE>(t.type));
            } else {
                v = *t.pVal;
            }
            break;
        }
        case KIV_OUTERREF:
            runStackOp(eeeOperations.outerRead, "outer reference", src.vt.i16v, sxp, &v);
            break;
        case KIV_SUBQUERY:
            runStackOp(eeeOperations.subquery, "subquery", src.vt.i16v, sxp, &v);
            break;
        case KIV_PARAMREF:
        case KIV_GLOBALVAR:
        case KIV_PROCVAR:
            checkParVal(type, &v, sxp, sxp->hstmt->exectag);
            break;
        default:
            break;
    }
    if (isNullValue(v)) {
        kiv_valueInitWithStatusAndType(out, vsNULL, type != 0 ? static_cast<KIV_TYPE>(type) : v.type);
        return;
    }
    // The core compares a search value only with its own column type; the
    // narrow text kinds are one text to it.
    const bool convert = type != 0 && static_cast<uint32_t>(v.type) != type &&
                         !(valIsNarrowText(v.type) && valIsNarrowText(static_cast<KIV_TYPE>(type)));
    if (!convert) {
        *out = v;
        return;
    }
    KIV_VALUE c{};
    (void)valConvert(&c, &v, static_cast<KIV_TYPE>(type), 0, sxp->hstmt->exectag, sxp->hstmt);
    *out = c;
}

void linkList(STMT_EXEC *sxp, LIST_VALUE &list, bool desc) {
    KIV_STMT hstmt = sxp->hstmt;
    const auto n = static_cast<size_t>(std::max<int16_t>(list.novals, 0));
    auto *order = kiv::tagNewArray<int16_t>(hstmt->rowtag, std::max<size_t>(n, 1), PSP_MEM_PLAIN);
    if (order == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    size_t used = 0;
    for (size_t k = 0; k < n; k++) {
        list.chkvals[k].next = -1;
        if (!isNullValue(list.chkvals[k].value)) order[used++] = static_cast<int16_t>(k);
    }
    EEE_DATA eee{sOKAY, hstmt->hErr, hstmt->rowtag};
    const KIV_BCD_ROUNDING_MODE mode = hstmt->hdbc->opts.roundingMode;
    const auto cmp = [&](int16_t a, int16_t b) {
        return eeeCompare(&list.chkvals[a].value, &list.chkvals[b].value, mode, &eee);
    };
    std::stable_sort(order, order + used, [&](int16_t a, int16_t b) { return desc ? cmp(a, b) > 0 : cmp(a, b) < 0; });
    list.startval = -1;
    list.currval = -1;
    int16_t last = -1;
    size_t linked = 0;
    for (size_t i = 0; i < used; i++) {
        const int16_t k = order[i];
        if (last >= 0 && cmp(last, k) == 0) continue; // searched once
        if (last < 0)
            list.startval = k;
        else
            list.chkvals[last].next = k;
        last = k;
        linked++;
    }
    KIV_ASSERT(linked <= n && (linked == 0) == (list.startval < 0));
    (void)linked;
    psp_freeMem(order, hstmt->rowtag, __FILE__, __LINE__);
}

} // namespace kiv::exec

extern "C" void checkParVal(uint32_t type, KIV_VALUE *pval, STMT_EXEC *sxp, PSP_MEMTAG tag) {
    KIV_ASSERT(pval != nullptr && sxp != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    KIV_VALUE src{};
    const int16_t n = pval->vt.i16v;
    switch (pval->type) {
        case KIV_PARAMREF: {
            if (n < 0 || n >= hstmt->nopars || hstmt->params == nullptr) raise(hstmt, eSQL_INVPARAM, nullptr);
            const PAR_BINDING &p = static_cast<const PAR_BINDING *>(hstmt->params)[n];
            const auto len = static_cast<int64_t>(p.val.len);
            if (len < -1) raise(hstmt, eSQL_INVPARAM, "parameter data not supplied");
            if (len == -1 || p.val.status == vsNULL) {
                kiv_valueInitWithStatusAndType(pval, vsNULL, static_cast<KIV_TYPE>(type));
                return;
            }
            if (p.val.status == vsNOVAL) raise(hstmt, eSQL_INVPARAM, "parameter not bound");
            src = p.val;
            break;
        }
        case KIV_PROCVAR:
        case KIV_GLOBALVAR: {
            const VAR_DATA *v = pval->type == KIV_PROCVAR ? eeeRoutineVar(hstmt, n) : eeeGlobalVar(hstmt, n, true);
            if (v->pVal.status == vsNULL || v->pVal.status == vsNOVAL) {
                kiv_valueInitWithStatusAndType(pval, vsNULL, static_cast<KIV_TYPE>(type));
                return;
            }
            src = v->pVal;
            break;
        }
        default:
            return;
    }
    KIV_VALUE out{};
    if (type == 0 || src.type == type) {
        const KIV_RETCODE rc = valCopy(&out, &src, tag);
        if (rc != sOKAY) raise(hstmt, rc, nullptr);
    } else {
        (void)valConvert(&out, &src, static_cast<KIV_TYPE>(type), 0, tag, hstmt);
    }
    *pval = out;
}

extern "C" uint8_t *initExecPlan(STMT_EXEC *sxp, XP_STEP *xp, uint8_t *vp) {
    KIV_ASSERT(sxp != nullptr && xp != nullptr && sxp->xplan != nullptr);
    const SELECT_STMT *h = headOf(sxp);
    KIV_ASSERT(xp >= sxp->xplan && xp < sxp->xplan + std::max<uint16_t>(h->notabs, 1));
    if (xp == sxp->xplan && h->notabs > 0) sxp->stepmatched = execArray<uint8_t>(sxp, h->notabs);
    if (xp->tabdataNdx >= h->notabs) raise(sxp->hstmt, eDBCORRUPTED, "table entry of a plan step");

    // Scratch fields carry whatever the packet held: every one is set here.
    xp->cursor = nullptr;
    xp->owners = nullptr;
    xp->pColValues = nullptr;
    xp->status = xpINITIAL;
    xp->rowid = 0;
    bindStepDatabase(sxp, xp);
    const TABLE_ACCESS &tab = sxp->tabdata[xp->tabdataNdx];
    xp->tblNdx = tab.tblNdx;
    xp->wherepos = tab.wherepos;
    buildColumnList(sxp, xp);
    return prepareMethod(sxp, xp, vp);
}
