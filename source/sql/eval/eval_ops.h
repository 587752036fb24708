/*
 * eval_ops.h - the evaluator's own operations shared by its files: the one
 * raise, the scalar dispatch, the array operations and formatted
 * conversion. Each works on the value stack in place and returns the new
 * top. Not a contract: only eval/ includes it.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_EVAL_EVAL_OPS_H
#define KIV_ZSQL_EVAL_EVAL_OPS_H

#include <stdint.h>

#include "sql/eval/evaluator.h"
#include "sql/zsqlsys.h"

namespace kiv::eval {

/* Raises rc with info on the statement's error handle; never returns
 * (evaluation runs inside the statement's call frame). */
[[noreturn]] void raise(KIV_STMT hstmt, KIV_RETCODE rc, const char *info);

/* OP_SCALAR: calls function fcode over its arguments at the top. */
KIV_VALUE *scalarCall(KIV_VALUE *sp, int16_t fcode, KIV_VALUE *limit, STMT_EXEC *sxp);

/* OP_ARRAY: pushes a new zeroed array of descriptor arrayno. */
KIV_VALUE *arrayNew(KIV_VALUE *sp, int16_t arrayno, STMT_EXEC *sxp);
/* OP_ARRAYELT: stores the top as element index of the array below it; pops. */
KIV_VALUE *arrayStore(KIV_VALUE *sp, int16_t index, STMT_EXEC *sxp);
/* OP_ARRAYREF: the array below the top subscripted by the top; pops. */
KIV_VALUE *arrayRef(KIV_VALUE *sp, STMT_EXEC *sxp);

/* OP_CONVERT_FMT: value, width, format -> one CHAR value; pops two. */
KIV_VALUE *convertFormatted(KIV_VALUE *sp, STMT_EXEC *sxp);

} // namespace kiv::eval

#endif /* KIV_ZSQL_EVAL_EVAL_OPS_H */
