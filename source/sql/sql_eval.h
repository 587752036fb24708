/*
 * sql_eval.h - the records that expression evaluation shares between the
 * floors of the SQL library: the error context of the value operations
 * (EEE_DATA), the operand classes of the two-operand operators (EXPR_TYPE)
 * with their pair index (EXPR_EVAL_TYPE), and the widened numeric operand
 * (NORM_VAL).
 *
 * The value operations (values/value_ops.h), the expression compiler's
 * constant folding and the evaluator all speak these records. A context
 * with an error handle raises a failure at once (the raise unwinds to the
 * call frame); one without (constant folding) keeps the code in `stat`
 * and the operation answers with a null result.
 *
 * C++ only (the context carries engine handles); plain records, no
 * functions here.
 */
#ifndef KIV_ZSQL_SQL_EVAL_H
#define KIV_ZSQL_SQL_EVAL_H

#include <stdint.h>

#include "kiverrorhandle.h"
#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* Error context of one call into the value operations. `stat` holds the
 * last code an operation failed with (sOKAY until then); `hErr` is the
 * error handle raises go to, or NULL to keep failures in `stat`; `mtag`
 * is the memory tag results with a payload (text, decimals, arrays) are
 * allocated in. */
typedef struct EEE_DATA_S {
    KIV_RETCODE stat;
    KIV_ERR hErr;
    PSP_MEMTAG mtag;
} EEE_DATA;

/* Normalised operand class of the two-operand operators. The integer
 * classes come in signed / unsigned pairs of rising width, so a class
 * at most E_UINT64 is an integer, and E_INT8 .. E_DOUBLE widen into a
 * NORM_VAL. */
typedef enum expr_base_types {
    E_NONE = -1,
    E_INT8 = 0,
    E_UINT8 = 1,
    E_INT16 = 2,
    E_UINT16 = 3,
    E_INT32 = 4,
    E_UINT32 = 5,
    E_INT64 = 6,
    E_UINT64 = 7,
    E_FLOAT = 8,
    E_DOUBLE = 9,
    E_BCD = 10,
    E_DATE = 11,
    E_TIME = 12,
    E_TIMEST = 13,
    E_TIMETZ = 14,
    E_TIMESTTZ = 15,
    E_NULL = 16,
    E_SCALE = 17
} EXPR_TYPE;

/* Index of an operand pair: left class * E_SCALE + right class. The first
 * and the last pair any operator reads are named; the rest are made with
 * EEE_PAIR. */
typedef enum expr_eval_type { E_i08_i08 = 0, E_TS_TSZ = E_TIMEST * E_SCALE + E_TIMESTTZ } EXPR_EVAL_TYPE;

#define EEE_PAIR(left, right) ((int32_t)(left) * (int32_t)E_SCALE + (int32_t)(right))

/* A numeric operand widened for arithmetic: signed integers up to 64 bits
 * and the unsigned ones up to 32 bits in bv, UINT64 in uv, FLOAT and
 * DOUBLE in dv. */
typedef union NORM_VAL_U {
    int64_t bv;
    uint64_t uv;
    double dv;
} NORM_VAL;

static_assert(sizeof(NORM_VAL) == 8, "a widened operand is 8 bytes");

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_SQL_EVAL_H */
