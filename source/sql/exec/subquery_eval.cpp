/*
 * subquery_eval.cpp - the evaluator's subquery operations: a subquery used
 * as a value, in EXISTS or NOT EXISTS, or in a comparison quantified with
 * ALL or SOME (IN is = SOME, NOT IN is != ALL), and the read of a column of
 * an enclosing query by a correlated subquery.
 *
 * A subquery is a state of its own (the outer state's subqs) run through
 * the bracket of subquery_run.cpp. A subquery that does not refer to its
 * enclosing queries runs once per execution of its statement: its outcome
 * (the value, the truth of EXISTS, the kept extreme, the value set) stays
 * in its SUBQ_INFO while execflag is clear. A correlated one runs again
 * for each outer row; with the statement's use_btree its value or EXISTS
 * outcome is kept by outer values in the "subq_c" cache, so that it runs
 * once per distinct combination of them (not when a subquery nested in it
 * reads a query further out: that value is no part of the key). Every
 * cache lives in the
 * execution state and goes with it: nothing is carried from one execution
 * to the next.
 *
 * Truth values follow the three-valued rules: an ALL comparison is FALSE
 * as soon as one row compares FALSE, else UNKNOWN when a row was NULL or
 * compared UNKNOWN, else TRUE (TRUE over no rows); SOME mirrors it (FALSE
 * over no rows). A value subquery without a row yields NULL; with more
 * than one it raises eSQL_TOOMANYROWS.
 */
#include <cstring>

#include "base/paging/cbtree.h"
#include "base/types/value.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/row_caches.h"
#include "sql/sql_expr.h"
#include "sql/values/value_ops.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

using kiv::exec::raise;
using kiv::exec::separateData;

// The negation of each comparison, by (operator - OP_EQ) / 2: an ALL
// comparison stops at the first row for which the negation holds.
constexpr int32_t all_stop[6] = {OP_NE, OP_EQ, OP_GE, OP_GT, OP_LE, OP_LT};

void setTruth(KIV_VALUE *v, int16_t t) {
    *v = KIV_VALUE{};
    v->status = vsOKAY;
    v->type = KIV_INT16;
    v->vt.i16v = t;
}

// NULL, no value, or a deferred division by zero: compares UNKNOWN.
bool unknownValue(const KIV_VALUE *v) {
    return v->status == vsNULL || v->status == vsNOVAL || v->type == KIV_NOVAL || v->type == KIV_ZERODIV;
}

EEE_DATA eeeOf(KIV_STMT hstmt) { return EEE_DATA{sOKAY, hstmt->hErr, hstmt->rowtag}; }

int16_t relCompare(int32_t op, const KIV_VALUE *l, const KIV_VALUE *r, KIV_STMT hstmt) {
    if (unknownValue(l) || unknownValue(r)) return ZSQL_UNKNOWN;
    EEE_DATA eee = eeeOf(hstmt);
    KIV_VALUE res;
    (void)eeeRelCompare(op, l, r, hstmt->hdbc->opts.roundingMode, &res, &eee);
    return res.vt.i16v;
}

// Its payload back to tag, when it has one there.
void freeValue(KIV_VALUE *v, PSP_MEMTAG tag) {
    size_t n = 0;
    if (tag != nullptr && separateData(v, &n)) psp_freeMem(const_cast<void *>(v->vt.pv), tag, __FILE__, __LINE__);
    *v = KIV_VALUE{};
}

// A deep copy of src into dst, its payload in tag; a large object is its
// row id and is copied as it is.
void copyValue(KIV_VALUE *dst, const KIV_VALUE *src, PSP_MEMTAG tag, KIV_STMT hstmt) {
    if (kiv::isLob(src->type) || src->status != vsOKAY) {
        *dst = *src;
        return;
    }
    const KIV_RETCODE rc = valCopy(dst, src, tag);
    if (rc != sOKAY) raise(hstmt, rc, "subquery value");
}

KIV_VALUE *push(KIV_VALUE *sp, const KIV_VALUE &v) {
    ++sp;
    *sp = v;
    return sp;
}

// The next row of a run: true for a row, false at the end; a failure is
// raised with its code.
bool nextRow(STMT_EXEC *sub) {
    const KIV_RETCODE rc = cxpFetchRow(sub);
    if (rc == sOKAY) return true;
    if (rc == sNODATA) return false;
    cxpSubqueryEnd(sub);
    raise(sub->hstmt, rc, "subquery row");
}

// The first value of the subquery's next row that is not NULL, the NULLs
// passed noted in hasnull; nullptr after the last row.
const KIV_VALUE *nextValue(STMT_EXEC *sub) {
    while (nextRow(sub)) {
        const KIV_VALUE *v = &sub->row[0];
        if (v->status != vsNULL && v->status != vsNOVAL) return v;
        sub->subqp->hasnull = true;
    }
    return nullptr;
}

// ---- the correlated result cache ----------------------------------------------------

// A "subq_c" entry back to the execution tag, with its values' payloads.
void freeEntry(STMT_EXEC *sub, SQ_C_DATA *e) {
    PSP_MEMTAG tag = sub->hstmt->exectag;
    for (uint16_t i = 0; i < sub->subqp->noouterrefs; i++) freeValue(&e->pOVals[i], tag);
    freeValue(&e->result, tag);
    psp_freeMem(e, tag, __FILE__, __LINE__);
}

// Whether every value of e fits the slot of the cache: one that does not
// is not cached (the cache would refuse it only when it leaves memory).
bool entryFits(const STMT_EXEC *sub, const SQ_C_DATA *e) {
    using kiv::exec::slotValueRoom;
    using kiv::exec::slotValueSize;
    const SUBQ_INFO *q = sub->subqp;
    const size_t r = slotValueSize(&e->result);
    if (r == 0 || r > slotValueRoom(q->subqsize > 8 ? q->subqsize : 8)) return false;
    for (uint16_t i = 0; i < q->noouterrefs; i++) {
        const size_t n = slotValueSize(&e->pOVals[i]);
        if (n == 0 || n > slotValueRoom(q->orefs[i].maxlen)) return false;
    }
    return true;
}

// Keeps the outcome of the run just made for the outer values of e (its
// result set by the caller); e belongs to the cache afterwards, or is
// freed.
void cacheResult(STMT_EXEC *sub, SQ_C_DATA *e) {
    SUBQ_INFO *q = sub->subqp;
    KIV_ASSERT(q->hCbt != nullptr && !cxpIsValueSet(q->hCbt));
    if (!entryFits(sub, e)) {
        freeEntry(sub, e);
        return;
    }
    const KIV_RETCODE rc = b_cbtAdd(q->hCbt, e);
    if (rc == sOKAY) return;
    freeEntry(sub, e);
    if (rc != eDUPLICATE) raise(sub->hstmt, rc, "subquery result cache");
}

} // namespace

extern "C" SQ_C_DATA *findCorrelatedResult(KIV_VALUE *sp, STMT_EXEC *sub, SQ_C_DATA **newEntry) {
    KIV_ASSERT(sp != nullptr && sub != nullptr && sub->subqp != nullptr && newEntry != nullptr);
    SUBQ_INFO *q = sub->subqp;
    PSP_MEMTAG tag = sub->hstmt->exectag;
    SQ_C_DATA *e = cxpNewCorrelatedEntry(sub);
    // Each outer value is read into the element above the top (the one the
    // subquery's own result takes) and copied into the entry.
    const KIV_VALUE above = sp[1];
    for (uint16_t i = 0; i < q->noouterrefs; i++) {
        const KIV_VALUE *v = eeeReadOuterColumnValue(sub, sp, static_cast<int16_t>(i));
        copyValue(&e->pOVals[i], v, tag, sub->hstmt);
    }
    sp[1] = above;
    SQ_C_DATA *hit = q->hCbt != nullptr ? static_cast<SQ_C_DATA *>(b_cbtFind(q->hCbt, e)) : nullptr;
    if (hit == nullptr) {
        *newEntry = e;
        return nullptr;
    }
    // The cached item stays valid only until the cache's next call.
    freeValue(&q->val, q->mtag);
    copyValue(&q->val, &hit->result, q->mtag, sub->hstmt);
    freeEntry(sub, e);
    *newEntry = nullptr;
    return hit;
}

namespace {

// Whether a subquery nested in sub (depth levels below it) reads a column
// of a query outside sub. Such a value is no outer value of sub itself, so
// it is not in the key of sub's result cache: sub's results depend on it
// all the same.
bool nestedReadsPast(const STMT_EXEC *sub, int16_t depth) {
    if (sub->subqs == nullptr) return false;
    const auto *head = static_cast<const SELECT_STMT *>(sub->ssp);
    for (uint16_t i = 0; i < head->nosubqs; ++i) {
        const STMT_EXEC *n = sub->subqs[i];
        if (n == nullptr || n->subqp == nullptr) continue;
        for (uint16_t k = 0; k < n->subqp->noouterrefs; ++k)
            if (n->subqp->orefs[k].nestref > depth) return true;
        if (nestedReadsPast(n, static_cast<int16_t>(depth + 1))) return true;
    }
    return false;
}

// The cache entry for this outer row's values, or nullptr when the cached
// outcome is already in val (a value) or pred (EXISTS). Only for a
// correlated subquery of a statement that caches, and only when its outer
// values are all its result depends on.
bool cachedOutcome(KIV_VALUE *sp, STMT_EXEC *sub, bool correlated, bool exists, SQ_C_DATA **entry) {
    *entry = nullptr;
    if (!correlated || !sub->hstmt->use_btree || sub->subqp->noouterrefs == 0 || nestedReadsPast(sub, 1)) return false;
    if (findCorrelatedResult(sp, sub, entry) == nullptr) return false;
    if (exists) sub->subqp->pred = sub->subqp->val.vt.i16v;
    return true;
}

// A subquery used as a value: its only row's first column, NULL of its
// type without a row.
KIV_VALUE *valueSubquery(KIV_VALUE *sp, STMT_EXEC *sub, bool correlated) {
    SUBQ_INFO *q = sub->subqp;
    if (!correlated && !q->execflag) return push(sp, q->val);
    SQ_C_DATA *entry = nullptr;
    if (cachedOutcome(sp, sub, correlated, false, &entry)) return push(sp, q->val);
    cxpSubqueryBegin(sub, entry != nullptr ? SQ_CORRELATED_BTREE : SQ_NO_BTREE);
    if (nextRow(sub)) {
        copyValue(&q->val, &sub->row[0], q->mtag, sub->hstmt);
        const KIV_RETCODE rc = cxpFetchRow(sub);
        if (rc != sNODATA) {
            cxpSubqueryEnd(sub);
            if (rc < 0) raise(sub->hstmt, rc, "subquery row");
            raise(sub->hstmt, eSQL_TOOMANYROWS, "Subquery returns more than 1 row");
        }
    } else {
        kiv_valueInitWithStatusAndType(&q->val, vsNULL, static_cast<KIV_TYPE>(q->type));
    }
    cxpSubqueryEnd(sub);
    q->execflag = false;
    if (entry != nullptr) {
        copyValue(&entry->result, &q->val, sub->hstmt->exectag, sub->hstmt);
        cacheResult(sub, entry);
    }
    return push(sp, q->val);
}

// EXISTS and NOT EXISTS: one row is enough. The truth value is pushed.
KIV_VALUE *existsSubquery(KIV_VALUE *sp, STMT_EXEC *sub, bool correlated, bool negate) {
    SUBQ_INFO *q = sub->subqp;
    SQ_C_DATA *entry = nullptr;
    if ((correlated || q->execflag) && !cachedOutcome(sp, sub, correlated, true, &entry)) {
        cxpSubqueryBegin(sub, entry != nullptr ? SQ_CORRELATED_BTREE : SQ_NO_BTREE);
        const bool found = nextRow(sub);
        q->pred = found != negate ? ZSQL_TRUE : ZSQL_FALSE;
        q->execflag = false;
        cxpSubqueryEnd(sub);
        if (entry != nullptr) {
            setTruth(&entry->result, q->pred);
            cacheResult(sub, entry);
        }
    }
    ++sp;
    setTruth(sp, q->pred);
    return sp;
}

// The truth of an ALL or SOME comparison that found no deciding row:
// UNKNOWN when a row was NULL or compared UNKNOWN, else TRUE for ALL and
// FALSE for SOME (so over no rows at all).
int16_t undecided(bool all, bool unknown) {
    if (unknown) return ZSQL_UNKNOWN;
    return all ? ZSQL_TRUE : ZSQL_FALSE;
}

// A correlated comparison: a scan of this outer row's subquery that stops
// at the first deciding row (for ALL, the first for which the negated
// comparison holds).
KIV_VALUE *correlatedCompare(KIV_VALUE *sp, STMT_EXEC *sub, int32_t op, bool all) {
    SUBQ_INFO *q = sub->subqp;
    const int32_t test = all ? all_stop[(op - OP_EQ) / 2] : op;
    const KIV_VALUE left = *sp;
    bool stopped = false;
    bool unknown = false;
    cxpSubqueryBegin(sub, SQ_NO_BTREE);
    while (const KIV_VALUE *v = nextValue(sub)) {
        const int16_t r = relCompare(test, &left, v, sub->hstmt);
        if (r == ZSQL_TRUE) {
            stopped = true;
            break;
        }
        if (r == ZSQL_UNKNOWN) unknown = true;
    }
    cxpSubqueryEnd(sub);
    int16_t t = 0;
    if (stopped)
        t = all ? ZSQL_FALSE : ZSQL_TRUE;
    else
        t = undecided(all, q->hasnull || unknown);
    setTruth(sp, t);
    return sp;
}

// An ordering comparison with ALL or SOME, not correlated: the subquery's
// largest or smallest value decides, kept from its one run.
KIV_VALUE *extremeCompare(KIV_VALUE *sp, STMT_EXEC *sub, int32_t op, bool all) {
    SUBQ_INFO *q = sub->subqp;
    KIV_STMT hstmt = sub->hstmt;
    if (q->execflag) {
        const bool below = op == OP_LT || op == OP_LE;
        const int32_t keep = below != all ? OP_GT : OP_LT; // the maximum for < SOME and > ALL
        cxpSubqueryBegin(sub, SQ_NO_BTREE);
        while (const KIV_VALUE *v = nextValue(sub)) {
            if (q->val.status == vsOKAY) {
                if (relCompare(keep, v, &q->val, hstmt) != ZSQL_TRUE) continue;
                freeValue(&q->val, q->mtag);
            }
            copyValue(&q->val, v, q->mtag, hstmt);
        }
        cxpSubqueryEnd(sub);
        q->execflag = false;
    }
    int16_t t = 0;
    if (q->val.status != vsOKAY) {
        t = undecided(all, q->hasnull);
    } else {
        t = relCompare(op, sp, &q->val, hstmt);
        if (q->hasnull && t == (all ? ZSQL_TRUE : ZSQL_FALSE)) t = ZSQL_UNKNOWN;
    }
    q->pred = t;
    setTruth(sp, t);
    return sp;
}

// pred of the single distinct value: rows * 100 + different * 10 + NULL.
constexpr int16_t kSeenRows = 100;
constexpr int16_t kSeenDifferent = 10;

// = ALL and != SOME, not correlated: whether the subquery's values are
// one value, kept from its one run.
KIV_VALUE *distinctCompare(KIV_VALUE *sp, STMT_EXEC *sub, int32_t op, bool all) {
    SUBQ_INFO *q = sub->subqp;
    KIV_STMT hstmt = sub->hstmt;
    if (q->execflag) {
        cxpSubqueryBegin(sub, SQ_NO_BTREE);
        int16_t pred = 0;
        while (nextRow(sub)) {
            pred = kSeenRows;
            const KIV_VALUE *v = &sub->row[0];
            if (v->status == vsNULL || v->status == vsNOVAL) {
                q->hasnull = true;
                continue;
            }
            if (q->val.status != vsOKAY) {
                copyValue(&q->val, v, q->mtag, hstmt);
                continue;
            }
            EEE_DATA eee = eeeOf(hstmt);
            if (eeeCompare(v, &q->val, hstmt->hdbc->opts.roundingMode, &eee) != 0) {
                pred = kSeenRows + kSeenDifferent;
                break;
            }
        }
        q->pred = static_cast<int16_t>(pred + (pred != 0 && q->hasnull ? 1 : 0));
        q->execflag = false;
        cxpSubqueryEnd(sub);
    }
    const bool rows = q->pred / 100 != 0;
    const bool different = (q->pred % 100) / 10 != 0;
    const bool hasnull = (q->pred & 1) != 0;
    int16_t t = 0;
    if (!rows) {
        t = undecided(all, false);
    } else if (unknownValue(sp) || q->val.status != vsOKAY) {
        // Every row compares UNKNOWN with a NULL left operand; only NULL
        // rows compare UNKNOWN with any.
        t = ZSQL_UNKNOWN;
    } else if (different) {
        t = all ? ZSQL_FALSE : ZSQL_TRUE;
    } else {
        t = relCompare(op, sp, &q->val, hstmt);
        if (hasnull && t == (all ? ZSQL_TRUE : ZSQL_FALSE)) t = ZSQL_UNKNOWN;
    }
    setTruth(sp, t);
    return sp;
}

// The subquery's values as a set (its "subq_nc" cache), made by its one
// run of the execution: pred is 1 once the set holds a value, hasnull
// tells whether a row gave NULL.
void buildValueSet(STMT_EXEC *sub) {
    SUBQ_INFO *q = sub->subqp;
    KIV_STMT hstmt = sub->hstmt;
    if (q->execflag) {
        cxpSubqueryBegin(sub, SQ_NON_CORRELATED_BTREE);
        KIV_ASSERT(q->hCbt != nullptr && cxpIsValueSet(q->hCbt));
        q->pred = 0; // 1 once the set holds a value
        while (const KIV_VALUE *v = nextValue(sub)) {
            // The set's entries and their payloads live in the scratch tag.
            auto *item = kiv::tagNew<KIV_VALUE>(q->mtag);
            if (item == nullptr) raise(hstmt, eNOMEMORY, "for a subquery value");
            copyValue(item, v, q->mtag, hstmt);
            const KIV_RETCODE rc = b_cbtAdd(q->hCbt, item);
            if (rc == sOKAY) {
                q->pred = 1;
                continue;
            }
            freeValue(item, q->mtag);
            psp_freeMem(item, q->mtag, __FILE__, __LINE__);
            if (rc != eDUPLICATE) {
                cxpSubqueryEnd(sub);
                raise(hstmt, rc, "subquery value set");
            }
        }
        q->execflag = false;
        cxpSubqueryEnd(sub);
    }
    KIV_ASSERT(q->pred == 0 || (q->hCbt != nullptr && cxpIsValueSet(q->hCbt)));
}

// IN (= SOME) and NOT IN (!= ALL), not correlated: the subquery's values
// as a set, made by its one run.
KIV_VALUE *setCompare(KIV_VALUE *sp, STMT_EXEC *sub, bool some) {
    SUBQ_INFO *q = sub->subqp;
    buildValueSet(sub);
    int16_t t = 0;
    if (q->pred == 0 && !q->hasnull) {
        t = undecided(!some, false);
    } else if (unknownValue(sp)) {
        t = ZSQL_UNKNOWN;
    } else if (q->pred != 0 && b_cbtFind(q->hCbt, sp) != nullptr) {
        t = some ? ZSQL_TRUE : ZSQL_FALSE;
    } else {
        t = undecided(!some, q->hasnull);
    }
    setTruth(sp, t);
    return sp;
}

} // namespace

extern "C" KIV_VALUE *eeeReadOuterColumnValue(STMT_EXEC *sxp, KIV_VALUE *sp, int16_t orefno) {
    KIV_ASSERT(sxp != nullptr && sp != nullptr);
    const SUBQ_INFO *q = sxp->subqp;
    if (q == nullptr || q->outerq == nullptr || orefno < 0 || orefno >= q->noouterrefs || q->orefs == nullptr)
        raise(sxp->hstmt, eDBCORRUPTED, "outer reference");
    const OUTER_REF &ref = q->orefs[orefno];
    STMT_EXEC *outer = q->outerq;
    for (int16_t up = 1; up < ref.nestref && outer->subqp != nullptr && outer->subqp->outerq != nullptr; ++up)
        outer = outer->subqp->outerq;
    // A routine's expression record has no columns to read.
    if (kiv::exec::isRoutineExprType(outer->stype)) raise(sxp->hstmt, eDBCORRUPTED, "outer reference");
    const auto *head = static_cast<const SELECT_STMT *>(outer->ssp);
    if (ref.tcolno < 0 || ref.tcolno >= head->notcols) raise(sxp->hstmt, eDBCORRUPTED, "outer reference");
    outer->curr_tcol = ref.tcolno;
    return valPush(sp, KIV_KIVVALUE, outer->tcols[ref.tcolno].pVal, 0, sxp->hstmt);
}

extern "C" B_CBT cxpSubqueryValueSet(STMT_EXEC *sxp, int16_t code) {
    KIV_ASSERT(sxp != nullptr);
    OP_CODE op = OP_NOOP;
    int16_t quant = Q_NONE;
    uint16_t qno = 0;
    bool correlated = false;
    eeeSubQDecode(code, &op, &quant, &qno, &correlated);
    const auto *head = static_cast<const SELECT_STMT *>(sxp->ssp);
    // Only IN over a subquery that does not read its enclosing queries has
    // one set for the whole execution.
    if (code < 0 || qno >= head->nosubqs || op != OP_EQ || quant != Q_SOME || correlated || sxp->subqs == nullptr ||
        sxp->subqs[qno] == nullptr || sxp->subqs[qno]->subqp == nullptr)
        raise(sxp->hstmt, eDBCORRUPTED, "subquery value set");
    STMT_EXEC *sub = sxp->subqs[qno];
    buildValueSet(sub);
    return sub->subqp->pred != 0 ? sub->subqp->hCbt : nullptr;
}

extern "C" KIV_VALUE *eeeSubQuery(int16_t code, KIV_VALUE *sp, STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sp != nullptr);
    OP_CODE op = OP_NOOP;
    int16_t quant = Q_NONE;
    uint16_t qno = 0;
    bool correlated = false;
    eeeSubQDecode(code, &op, &quant, &qno, &correlated);
    // The outer state may be a routine's expression record as well as a
    // query or a modification.
    if (code < 0 || qno >= kiv::exec::subqueryCount(sxp)) raise(sxp->hstmt, eDBCORRUPTED, "subquery code");
    // A state built for the evaluator alone has no subquery states.
    if (sxp->subqs == nullptr || sxp->subqs[qno] == nullptr || sxp->subqs[qno]->subqp == nullptr)
        raise(sxp->hstmt, eNOTIMPLEMENTED, "subquery");
    STMT_EXEC *sub = sxp->subqs[qno];
    switch (op) {
        case OP_SUBQUERY:
            return valueSubquery(sp, sub, correlated);
        case OP_EXISTS:
        case OP_NOTEXISTS:
            return existsSubquery(sp, sub, correlated, op == OP_NOTEXISTS);
        default:
            break;
    }
    // The compiler writes no comparison without a quantifier.
    if (quant != Q_ALL && quant != Q_SOME) raise(sxp->hstmt, eDBCORRUPTED, "subquery code");
    const bool all = quant == Q_ALL;
    if (correlated) return correlatedCompare(sp, sub, op, all);
    if (op == OP_EQ || op == OP_NE) {
        if ((op == OP_EQ) != all) return setCompare(sp, sub, !all);
        return distinctCompare(sp, sub, op, all);
    }
    return extremeCompare(sp, sub, op, all);
}
