/*
 * aggr_exec.h - the executors of the built-in aggregates (exec/ only, not
 * a contract). Each has the form of an operation of the evaluator
 * (EEE_STACK_OP of sql/eval/evaluator.h), so the aggregates' table and the
 * evaluator's operations can name them directly:
 *
 *   accumulate (EVAL_AGGREGATES): the whole accumulation of aggregate call
 *     calcno for the argument at sp - skipping a NULL argument (nullaggr
 *     set), the DISTINCT set of a DISTINCT call, then the running value -
 *     and the top is left as it is. A caller adds nothing of its own: a
 *     second insertion into the DISTINCT set would read as a duplicate.
 *   result (OP_AGG, OP_AGGDIST): pushes the call's result at sp + 1 and
 *     returns it; the running values lose their type, ready for the next
 *     group.
 *
 * The call's executor is sxp->calcfcns[calcno], its running values
 * sxp->calcvals[calcno] (a KIV_VALUE array of the executor's novals).
 * Failures are raised on the statement.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_EXEC_AGGR_EXEC_H
#define KIV_ZSQL_EXEC_AGGR_EXEC_H

#include <stdint.h>

#include "kivvaluetypes.h"
#include "sql/sql_eval.h"
#include "sql/zsql_exec.h"

KIV_EXTERN_C_BEGIN

/* COUNT(*), COUNT(x) and COUNT(DISTINCT x) (exec/count_aggr.cpp): a BIGINT
 * count of the rows (of the non-NULL arguments, of the distinct non-NULL
 * arguments of the group); 0 over no rows; the table's row total when the
 * plan's first step reads it (xpRECTOT). */
KIV_VALUE *cxpCountAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpCountResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

/* SUM(x) (exec/sum_avg_aggr.cpp): the running sum of the non-NULL
 * arguments by the evaluator's addition (BIGINT for integers, DOUBLE for
 * reals, DECIMAL for decimals); NULL over no rows. AVG(x): the sum as a
 * DOUBLE divided by the count; NULL over no rows. */
KIV_VALUE *cxpSumAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpSumResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpAvgAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpAvgResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

/* MIN(x) and MAX(x) (exec/minmax_aggr.cpp): the least (greatest) non-NULL
 * argument by the evaluator's comparison, kept as a deep copy. */
KIV_VALUE *cxpMinAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpMaxAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

/* VAR_POP, VAR_SAMP, STDDEV_POP and STDDEV_SAMP (exec/var_aggr.cpp): one
 * accumulation, a result per function, DOUBLE; NULL over no rows; the
 * sample forms of a single value give 0.0. */
KIV_VALUE *cxpVarAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpVarPopResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpVarSampResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpStddevPopResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpStddevSampResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

/* EVERY(c) and ANY(c) / SOME(c) (exec/bool_aggr.cpp): a SMALLINT truth
 * value, the first argument that is not TRUE (not FALSE); an argument
 * that is no truth value (nor an integer) is eTYPEMISMATCH. INVAR(x): the
 * argument, which every non-NULL argument of the group must equal, else
 * eSQL_INVARMISMATCH. */
KIV_VALUE *cxpEveryAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpAnyAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpInvarAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

/* The result of MIN, MAX, EVERY, ANY and INVAR (exec/aggr_values.cpp):
 * the one running value, NULL when nothing was accumulated. */
KIV_VALUE *cxpKeptResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

KIV_EXTERN_C_END

namespace kiv::exec {

/* What the aggregates' executors share (exec/aggr_values.cpp). Running
 * values keep their payloads (text, decimal ...) in the statement's
 * exectag, each allocated apart, so the group cache can free them when it
 * writes a group to its slot. */

/* The novals running values of call calcno; raises eSQL_SYSTEM for a
 * state without its aggregate executors. */
KIV_VALUE *aggrRunning(STMT_EXEC *sxp, int16_t calcno);

/* Whether argument sp enters call calcno's running values: a NULL
 * argument (or one without a value) sets nullaggr and does not; with a
 * DISTINCT set, a value the group already had does not. A failing
 * DISTINCT insertion is raised. */
bool aggrTakes(const KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

/* Error context of the value operations for running values: failures
 * raised on the statement, payloads in exectag. */
EEE_DATA aggrEee(STMT_EXEC *sxp);

/* Replaces *acc by v, whose payload (if any) is in exectag and now
 * belongs to acc; acc's old payload is freed. */
void aggrStore(STMT_EXEC *sxp, KIV_VALUE *acc, const KIV_VALUE &v);

/* Replaces *acc by a deep copy of src in exectag; a failing copy is
 * raised with acc unchanged. */
void aggrKeepCopy(STMT_EXEC *sxp, KIV_VALUE *acc, const KIV_VALUE *src);

/* Pushes result at sp + 1 (its payload copied to the row tag, a failing
 * copy raised) and returns it; every running value of call calcno then
 * loses its type and payload, ready for the next group. */
KIV_VALUE *aggrPush(STMT_EXEC *sxp, KIV_VALUE *sp, int16_t calcno, const KIV_VALUE &result);

/* A NULL of type. */
KIV_VALUE aggrNull(KIV_TYPE type);

/* A value of type DOUBLE or BIGINT. */
KIV_VALUE aggrDouble(double d);
KIV_VALUE aggrBigint(int64_t n);

} // namespace kiv::exec

#endif /* KIV_ZSQL_EXEC_AGGR_EXEC_H */
