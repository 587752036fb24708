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
 * Failures raise on the statement's error handle (errStmtExec unwinds to
 * the call frame); nothing is returned to the caller, and a call outside
 * a frame is a misuse that aborts. A built-in function's division by zero
 * travels as an error value (type KIV_ZERODIV): operators pass it on,
 * comparisons, BETWEEN, IN and LIKE answer UNKNOWN for it, and it raises
 * eDIVBY0 only when it is stored into a result column.
 *
 * Control flow: AND and OR leave their left operand as the result of a
 * short cut in every phase (in HAVING the right side of AND is always
 * evaluated); IF(c, a, b) takes a only for a TRUE c, and its value
 * replaces the condition on the stack when the branch ends.
 *
 * The stack never grows past xstack + xstacksz - 1: the compiler sizes it,
 * and every push is asserted in assertion builds.
 *
 * Codes raised: the value operations' (eTYPEMISMATCH, eDIVBY0, eRANGE,
 * eSQL_INVARRAYOP, eSQL_NOTARRAY, eESCAPE, conversion failures);
 * eSQL_BADSUBSCRIPT (subscript 0 or beyond the count); eDIVBY0 (a deferred
 * division by zero stored); eTYPEMISMATCH with the texts of formatted
 * conversion; eNOTIMPLEMENTED naming what this build lacks (a built-in
 * function without an implementation, numeric and date/time formatting,
 * the operations of EEE_OPERATIONS not filled in, routine variables and
 * routine calls' globals); eSQL_INVPARAM (a parameter number beyond the
 * statement's), eSQL_NOVALGLOBAL (a global never assigned); eNOMEMORY.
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
 * stack after it (NULL for EVAL_COLUMNS, which stores into row). Phases
 * 1 to 7 only; any other value does nothing. */
KIV_VALUE *eeeEvaluate(EVAL_TYPE xtype, STMT_EXEC *sxp);
/* Runs the code at *xbp (advanced as it is read) on the stack whose top
 * is *spp, until OP_END (which stores the final top in *spp) or OP_STORE
 * (which returns without touching *spp). */
void eeeEvalExpr(const uint8_t **xbp, KIV_VALUE **spp, EVAL_TYPE xtype, STMT_EXEC *sxp);

/* ---- pushing values and settling function results (eval/eval_push.cpp) ---------------- */

/* Pushes one value at sp + 1 and returns it: vtype KIV_KIVVALUE means
 * vptr is a KIV_VALUE (NULL pushes NULL; a parameter reference pushes the
 * parameter's value, NULL for a null one and the reference itself for
 * data still to come at execution; a global reference a copy of the
 * connection's global in the row tag), other types are raw data of that
 * type (valAssign). vtype KIV_PARAMREF and KIV_GLOBALVAR with vptr at the
 * int16 number resolve without the checks of the value form. vlen is not
 * used. Raises eSQL_INVPARAM, eSQL_NOVALGLOBAL, eNOTIMPLEMENTED (routine
 * variables), eNOMEMORY. */
KIV_VALUE *valPush(KIV_VALUE *sp, KIV_TYPE vtype, const void *vptr, int32_t vlen, KIV_STMT hstmt);
/* Settles a built-in scalar function's result: with error set, a result
 * that is neither NULL nor the division-by-zero value loses its type and
 * gets eRANGE unless it carries a code; the result replaces the noargs
 * arguments at the top (a function without arguments pushes it) and the
 * new top is returned; an untyped error result raises its code. */
KIV_VALUE *finish(KIV_VALUE *sp, KIV_VALUE *result, int16_t error, uint16_t noargs, KIV_STMT hstmt);

/* ---- operations of the floors above the evaluator (eval/evaluator.cpp) ---------------- */

/* One operation that a later floor supplies: it gets the stack top, the
 * instruction's int16 operand and the state, and returns the new top (it
 * may push, replace the top or pop arguments). An empty entry raises
 * eNOTIMPLEMENTED naming the operation. */
typedef KIV_VALUE *(*EEE_STACK_OP)(KIV_VALUE *sp, int16_t operand, STMT_EXEC *sxp);

typedef struct EEE_OPERATIONS_S {
    EEE_STACK_OP aggregate;         /* OP_AGG: push the result of aggregate call operand */
    EEE_STACK_OP aggregateDistinct; /* OP_AGGDIST: the same for a DISTINCT aggregate */
    EEE_STACK_OP subquery;          /* OP_SUBQUERY: operand = the subquery code */
    EEE_STACK_OP outerRead;         /* OP_OREAD: push outer column operand (the record's int16) */
    EEE_STACK_OP systemFunction;    /* OP_SYSUDF: operand = function reference; the top holds the argument count */
    EEE_STACK_OP userFunction;      /* OP_UDF: the same for user-defined and stored functions */
    /* EVAL_AGGREGATES: accumulates the argument at sp into aggregate call
     * operand (the top is left as it is). */
    EEE_STACK_OP accumulate;
} EEE_OPERATIONS;

/* Filled by the floors that build these operations, once at start-up. */
extern EEE_OPERATIONS eeeOperations;

/* Test hook: when set, called with the function code on every OP_SCALAR
 * dispatch (before the NULL rule). Set and cleared by tests only. */
typedef void (*EEE_SCALAR_HOOK)(int16_t fcode);
void eeeSetScalarHook(EEE_SCALAR_HOOK hook);

/* ---- execution state for tests and early callers (eval/exec_state.cpp) ------------------ */

/* Allocates a zero-filled execution state in the statement's exectag for
 * the query or modification packet of type stype: the value stack
 * (exactly xstacksz values), the result row, a copy of the plan steps;
 * the column references (their value pointers cleared), result column
 * descriptors, arrays, grouping columns and code are pointed at in the
 * packet; the aggregate value pointers are zeroed (UDF references and
 * subquery states are left to their floors). Raises eNOMEMORY, and
 * eNOTIMPLEMENTED for another kind of packet. */
STMT_EXEC *initStmtExecPacket(KIV_STMT hstmt, STMT_TYPE stype, void *packet);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EVALUATOR_H */
