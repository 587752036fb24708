/*
 * evaluator.h - the expression evaluator: runs the postfix code the
 * statement compiler writes into a packet over the execution state's
 * value stack (STMT_EXEC's xstack, xstacksz values), one phase of a row at
 * a time (result columns, grouping columns, aggregate arguments, aggregate
 * results, WHERE, a plan step's condition, HAVING), or from a code
 * position of a caller's own (assignments, IF conditions, RETURN values,
 * CALL arguments).
 *
 * Truth values are SMALLINT values on the stack: 1 TRUE, 0 FALSE, -1
 * UNKNOWN. Element 0 of the stack is a base slot set to TRUE before a
 * phase runs, so a phase without code yields TRUE.
 *
 * The evaluator keeps no state between calls: everything lives in the
 * execution state. Literals are read where they lie in the code; values
 * made by operators live in the statement's row tag (emptied by the
 * executor per row) or its statement tag (formatted text).
 *
 * Failures raise on the statement's error handle (kivErrorEx or
 * errStmtExec unwind to the call frame); nothing is returned to the
 * caller. A built-in function's division by zero travels as an error
 * value (type KIV_ZERODIV) and raises eDIVBY0 only when it is stored into
 * a result column.
 *
 * Callers: the thread that runs the statement, inside its call frame.
 * C++ only.
 */
#ifndef KIV_ZSQL_EVALUATOR_H
#define KIV_ZSQL_EVALUATOR_H

#include <stdint.h>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "sql/zsql_exec.h"

KIV_EXTERN_C_BEGIN

/* ---- the evaluator (eval/evaluator.cpp) ------------------------------------------------ */

/* Runs the code of one phase from an empty stack; returns the top of the
 * stack after it (NULL for EVAL_COLUMNS, which stores into row). */
KIV_VALUE *eeeEvaluate(EVAL_TYPE xtype, STMT_EXEC *sxp);
/* Runs the code at *xbp (advanced as it is read) on the stack whose top
 * is *spp, until OP_END (which stores the final top in *spp) or OP_STORE
 * (which returns without touching *spp). */
void eeeEvalExpr(const uint8_t **xbp, KIV_VALUE **spp, EVAL_TYPE xtype, STMT_EXEC *sxp);

/* ---- pushing values and settling function results (eval/eval_push.cpp) ---------------- */

/* Pushes one value: vtype KIV_KIVVALUE means vptr is a KIV_VALUE (a
 * parameter, routine variable or global reference is resolved), other
 * types are raw data of that type. Returns the new top. */
KIV_VALUE *valPush(KIV_VALUE *sp, KIV_TYPE vtype, const void *vptr, int32_t vlen, KIV_STMT hstmt);
/* Settles a built-in scalar function's result into the argument base and
 * returns the new top; raises the error code an untyped result carries. */
KIV_VALUE *finish(KIV_VALUE *sp, KIV_VALUE *result, int16_t error, uint16_t noargs, KIV_STMT hstmt);

/* ---- execution state for tests and early callers (eval/exec_state.cpp) ------------------ */

/* Allocates a zero-filled execution state in the statement's exectag for
 * the packet of type stype: the value stack (xstacksz values), the result
 * row, the column references with their value pointers cleared, the code,
 * and zeroed UDF references and aggregate values. Raises eNOMEMORY through
 * the tag. */
STMT_EXEC *initStmtExecPacket(KIV_STMT hstmt, STMT_TYPE stype, void *packet);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EVALUATOR_H */
