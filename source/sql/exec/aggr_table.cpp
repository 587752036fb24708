/*
 * aggr_table.cpp - the built-in aggregates: their names, declared result
 * types, running values and executors. The compiler types an aggregate
 * call from here; the executor sizes each call's running values from here
 * and the evaluator reaches each call's executor through the dispatch
 * installed below.
 *
 * Every built-in aggregate names its executors; an aggregate of a
 * function module (code 2000 and up) has none here and runs through its
 * module's callbacks (exec/udf_call.cpp).
 */
#include <cstring>

#include "kivvaluetypes.h"
#include "psp/kiv_assert.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"

// Indexed by function code - 1000; row 0 is no function.
extern "C" const AGG_DEFN aggr_fcn_defn[13] = {
    {"", 0, 0, {0, 0, 0}, nullptr, nullptr},
    {"min", 0, 1, {0, 0, 0}, cxpMinAccumulate, cxpKeptResult},
    {"max", 0, 1, {0, 0, 0}, cxpMaxAccumulate, cxpKeptResult},
    {"every", KIV_BOOL, 1, {0, 0, 0}, cxpEveryAccumulate, cxpKeptResult},
    {"any", KIV_BOOL, 1, {0, 0, 0}, cxpAnyAccumulate, cxpKeptResult},
    {"invar", 0, 1, {0, 0, 0}, cxpInvarAccumulate, cxpKeptResult},
    {"count", KIV_INT64, 1, {KIV_INT64, 0, 0}, cxpCountAccumulate, cxpCountResult},
    {"sum", 0, 1, {0, 0, 0}, cxpSumAccumulate, cxpSumResult},
    {"avg", KIV_DOUBLE, 2, {KIV_INT64, KIV_DOUBLE, 0}, cxpAvgAccumulate, cxpAvgResult},
    {"var_pop", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}, cxpVarAccumulate, cxpVarPopResult},
    {"var_samp", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}, cxpVarAccumulate, cxpVarSampResult},
    {"stddev_pop", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}, cxpVarAccumulate, cxpStddevPopResult},
    {"stddev_samp", KIV_DOUBLE, 3, {KIV_INT64, KIV_DOUBLE, KIV_DOUBLE}, cxpVarAccumulate, cxpStddevSampResult},
};

namespace {

// The function code of aggregate call calcno, read from the packet's
// aggregate records (the executors may not be built yet).
uint32_t aggrCode(const STMT_EXEC *sxp, int16_t calcno) {
    KIV_ASSERT(kiv::exec::isQueryType(sxp->stype));
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    if (calcno < 0 || calcno >= q->nocalcs) kiv::exec::raise(sxp->hstmt, eSQL_SYSTEM, "aggregate call out of range");
    CALC_INFO ci;
    std::memcpy(&ci, kiv::exec::packetData(q) + q->calcspos + sizeof(CALC_INFO) * static_cast<size_t>(calcno),
                sizeof ci);
    return ci.fcode;
}

// The executor of aggregate call calcno: accumulate (which 0) or result
// (which 1); raises eNOTIMPLEMENTED for an aggregate without one.
AGG_EXEC_FCN aggrExecutor(const STMT_EXEC *sxp, int16_t calcno, int which) {
    const uint32_t code = aggrCode(sxp, calcno);
    if (code >= 2000) return which == 0 ? cxpUdfAggAccumulate : cxpUdfAggResult;
    const AGG_DEFN *row = code > 1000 && code < 1000 + 13 ? &aggr_fcn_defn[code - 1000] : nullptr;
    const AGG_EXEC_FCN fcn = row == nullptr ? nullptr : which == 0 ? row->accumulate : row->result;
    if (fcn == nullptr) {
        if (row != nullptr) kiv::exec::raiseFmt(sxp->hstmt, eNOTIMPLEMENTED, "aggregate function %s", row->name);
        kiv::exec::raiseFmt(sxp->hstmt, eNOTIMPLEMENTED, "aggregate function code %u", code);
    }
    // A state built for the evaluator alone has no aggregate machinery.
    if (sxp->calcfcns == nullptr || sxp->calcvals == nullptr)
        kiv::exec::raise(sxp->hstmt, eNOTIMPLEMENTED, "aggregate");
    return fcn;
}

KIV_VALUE *aggrAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return aggrExecutor(sxp, calcno, 0)(sp, calcno, sxp);
}

KIV_VALUE *aggrResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp) {
    return aggrExecutor(sxp, calcno, 1)(sp, calcno, sxp);
}

// The evaluator's aggregate operations lead here from the start: DISTINCT
// acts during accumulation, so both result opcodes take the same path.
[[maybe_unused]] const bool kAggrInstalled = [] {
    eeeOperations.accumulate = aggrAccumulate;
    eeeOperations.aggregate = aggrResult;
    eeeOperations.aggregateDistinct = aggrResult;
    return true;
}();

} // namespace
