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
#include "sql/zsql_exec.h"

KIV_EXTERN_C_BEGIN

/* COUNT(*), COUNT(x) and COUNT(DISTINCT x) (exec/count_aggr.cpp): a BIGINT
 * count of the rows (of the non-NULL arguments, of the distinct non-NULL
 * arguments of the group); 0 over no rows; the table's row total when the
 * plan's first step reads it (xpRECTOT). */
KIV_VALUE *cxpCountAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpCountResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EXEC_AGGR_EXEC_H */
