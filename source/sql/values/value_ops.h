/*
 * value_ops.h - the value operations of SQL expressions: arithmetic,
 * concatenation, three-way and relational comparison, the type
 * compatibility rule and the conversions that move a value to another
 * type, with the small helpers of the evaluator they stand on (operand
 * classes, widening, the one raise through an error context, deep copy).
 *
 * The evaluator calls these per operator, and the expression compiler's
 * constant folding calls the same functions with a context that has no
 * error handle (sql/sql_eval.h). A failure goes through eeeError: with an
 * error handle it is raised at once (kivErrorEx unwinds to the call
 * frame), without one the code is left in the context's `stat` and the
 * operation returns a null result. Integer overflow is never a failure:
 * the result keeps its type and carries the status vsDATALOSS.
 *
 * Operands are read whole before the result is written, so the result
 * slot may be one of the operands (the evaluator writes into the left).
 * Results with a payload (text, decimals, arrays) are allocated in the
 * context's memory tag; an allocation failure answers as that tag does
 * (an unwind inside a framed call, else eNOMEMORY through the context).
 *
 * Comparison is exact: integers of any signedness against each other and
 * against floating values, decimals by their own order; NULL sorts first.
 * Text against a date, time or timestamp is read as that type on either
 * side. Native wide character values order by their UTF-8 text.
 *
 * Callers: the thread that uses the statement. C++ only. LIKE lives
 * beside this in values/like.h.
 */
#ifndef KIV_ZSQL_VALUE_OPS_H
#define KIV_ZSQL_VALUE_OPS_H

#include <stddef.h>
#include <stdint.h>

#include "base/schema/schema_read.h"
#include "kivbcdtypes.h"
#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "sql/sql_eval.h"

KIV_EXTERN_C_BEGIN

/* ---- operand classes and the error context ------------------------------------ */

/* The narrow text types: CHAR, VARCHAR and the UTF-8 wide kinds. */
inline bool valIsNarrowText(KIV_TYPE t) {
    return t == KIV_CHAR || t == KIV_VARCHAR || t == KIV_WCHAR_UTF8 || t == KIV_WVARCHAR_UTF8;
}

/* The operand class of a type; E_NONE for every type without arithmetic
 * or date order (text, binary, UUID, the pseudo types). BOOL reads as
 * E_INT8 and ROWID as E_UINT64. */
EXPR_TYPE valXType(KIV_TYPE type);

/* Widens a scalar of class E_INT8 .. E_DOUBLE into *out (see NORM_VAL);
 * other classes leave *out alone. */
void eeeNormType(EXPR_TYPE type, const KIV_VALUE *value, NORM_VAL *out);

/* The one raise of the value operations: rc goes into hEee->stat; with an
 * error handle it is raised with info (kivErrorEx, which unwinds when the
 * handle has a catch frame); retVal is returned otherwise. */
KIV_VALUE *eeeError(KIV_RETCODE rc, KIV_VALUE *retVal, const char *info, EEE_DATA *hEee);

/* Deep copy of sval into dval, payload into tag (kiv_valueCopyEx with the
 * source's own length). sOKAY; eNOMEMORY with dval unchanged. */
KIV_NODISCARD KIV_RETCODE valCopy(KIV_VALUE *dval, const KIV_VALUE *sval, PSP_MEMTAG tag);

/* ---- arithmetic ------------------------------------------------------------------ */

/* left op right into res; returns res, or NULL after a failure that was not
 * raised (hEee without an error handle; the code is in hEee->stat).
 * In this order: an untyped operand gives an untyped result; a NULL one
 * a NULL of the left's type; an array eSQL_INVARRAYOP; a class E_NONE
 * eTYPEMISMATCH with the operator's text ("+", "-", "*", "/", "mod()");
 * an operand whose status is not vsOKAY a result with vsDATALOSS. Then by
 * classes: integers of any signedness give BIGINT, or UINT64 where the
 * result needs it, with vsDATALOSS where it fits neither; a real side
 * gives DOUBLE; a decimal side (without a real one) DECIMAL with `mode`;
 * dates, times and timestamps move by days and seconds; a pair without a
 * rule leaves res untyped. / raises eDIVBY0 for a zero divisor and
 * truncates integer quotients; MOD raises eDIVBY0 ("mod()") and keeps the
 * dividend's sign. DATE + DATE is eRANGE, TIME + TIME and TIMESTAMP +
 * TIMESTAMP eTYPEMISMATCH. */
KIV_VALUE *eeeAddVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res,
                     EEE_DATA *hEee);
KIV_VALUE *eeeSubVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res,
                     EEE_DATA *hEee);
KIV_VALUE *eeeMultVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res,
                      EEE_DATA *hEee);
KIV_VALUE *eeeDivVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode, KIV_VALUE *res,
                     EEE_DATA *hEee);
KIV_VALUE *eeeModVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_VALUE *res, EEE_DATA *hEee);

/* ---- concatenation ----------------------------------------------------------------- */

/* left || right into res. Untyped operand: untyped result; NULL: NULL of
 * the left's type; two arrays: arrayConcat; two narrow texts (CHAR,
 * VARCHAR and the UTF-8 wide kinds): a CHAR text in hEee->mtag; other
 * scalars eTYPEMISMATCH ("||"); a scalar with an array eSQL_NOTARRAY.
 * Returns res, or NULL after a failure that was not raised. */
KIV_VALUE *eeeCatVal(const KIV_VALUE *left, const KIV_VALUE *right, KIV_VALUE *res, EEE_DATA *hEee);

/* The elements of left, then those of right, as a new array in
 * hEee->mtag; the narrower element type is first widened to the other.
 * A failing conversion or copy is raised with "array concat" (res
 * untouched then). The operands' storage stays with its owner. */
void arrayConcat(KIV_VALUE *res, const KIV_VALUE *left, const KIV_VALUE *right, EEE_DATA *hEee);

/* ---- comparison ----------------------------------------------------------------------- */

/* -1, 0 or 1 for left against right. NULL sorts first (two NULLs are
 * equal). Numbers compare exactly by value across classes (integers of
 * any signedness, floating and decimal; -0.0 equals 0.0, NaN sorts after
 * every number); dates, times and timestamps with eeeDateCompare, text on
 * either side read as the other's type (a text that is no such value is
 * raised); text byte-wise; native wide text by its UTF-8 form; binary
 * byte-wise, then by length; BOOL and UUID with their own kind. A pair
 * without an order compares 0. */
int16_t eeeCompare(const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode, EEE_DATA *hEee);

/* -1, 0 or 1 for two date, time or timestamp values (time zones take no
 * part): a date against a timestamp by day, a time against a timestamp by
 * time of day, timestamps by day and then time; other pairings 0. */
int16_t eeeDateCompare(const KIV_VALUE *left, const KIV_VALUE *right);

/* The relational opcodes eeeRelCompare takes. */
enum { EEE_REL_EQ = 50, EEE_REL_NE = 52, EEE_REL_LT = 54, EEE_REL_LE = 56, EEE_REL_GT = 58, EEE_REL_GE = 60 };

/* left `opcode` right as a SMALLINT truth value in res (1 TRUE, 0 FALSE,
 * -1 UNKNOWN for a NULL or untyped operand). Arrays take only = and !=
 * (others eSQL_INVARRAYOP): equal when the counts match and every pair of
 * elements compares 0; an array never equals a scalar. Returns res, or
 * NULL after a failure that was not raised. */
KIV_VALUE *eeeRelCompare(int32_t opcode, const KIV_VALUE *left, const KIV_VALUE *right, KIV_BCD_ROUNDING_MODE mode,
                         KIV_VALUE *res, EEE_DATA *hEee);

/* ---- type compatibility --------------------------------------------------------- */

/* The common type of two operand types, or KIV_NOVAL (0) when they do
 * not go together. An untyped side yields the other; numbers with numbers
 * the larger code; ROWID with an integer ROWID; text with text the left;
 * text with a date, time or UUID type that type; see type_check.cpp for
 * the whole table. */
KIV_TYPE valTypeCheck(KIV_TYPE left, KIV_TYPE right);

/* ---- conversion ---------------------------------------------------------------------- */

/* src into dst as dstType (kiv_valueConvert), payload in tag, text cut to
 * maxLen (0: no limit), with the statement connection's date and time
 * formats and zone (without a statement: YYYY-MM-DD with '-', HH:MM:SS.FFFF,
 * zone 0). sTRUNCATE is returned as it is; another failure is raised on
 * the statement (errStmtExec) when there is one, else returned. */
KIV_NODISCARD KIV_RETCODE valConvert(KIV_VALUE *dst, const KIV_VALUE *src, KIV_TYPE dstType, size_t maxLen,
                                     PSP_MEMTAG tag, KIV_STMT hstmt);

/* src into dst as a value of column col (valConvert to the column's type,
 * no length limit). A value for a decimal column is then rounded to the
 * column's scale with the connection's rounding mode; one whose integer
 * part does not fit the column's precision is refused with eRANGE, raised
 * as valConvert raises its failures. */
KIV_NODISCARD KIV_RETCODE valConvertToColumn(KIV_VALUE *dst, const KIV_VALUE *src, SCH_COL_INFO_C col, PSP_MEMTAG tag,
                                             KIV_STMT hstmt);

/* Converts the stack value sp in place to type (maximum length from
 * valMaxLen); returns sp. A failure is raised as valConvert does (sp is
 * unchanged when it returns). */
KIV_VALUE *valConvertType(KIV_TYPE type, KIV_VALUE *sp, PSP_MEMTAG tag, KIV_STMT hstmt);

/* The longest result of converting a srcType value of srcLen bytes to
 * dstType: for narrow text and CLOB destinations the source's display
 * size + 2, or its length (text) or 2 * length + 3 (binary) when it has
 * none; 16 for UUID, 37 for DECIMAL; 0 (no limit) otherwise. */
size_t valMaxLen(KIV_TYPE srcType, size_t srcLen, KIV_TYPE dstType);

/* Makes value an OKAY scalar of type from raw data: narrow text keeps the
 * pointer with len (or strlen + 1 when len is 0), binary and large objects
 * the pointer and len, DECIMAL the pointer (len 37), UUID the pointer (16);
 * wide text gets no data; fixed-width types copy their bytes inline. */
void valAssign(KIV_VALUE *value, KIV_TYPE type, const void *data, size_t len);

/* Payload length: 0 for no value and NULL, strlen + 1 for narrow text, len
 * for binary and large objects, 37 (or len) for decimals, 16 for UUIDs,
 * else 0. */
size_t valLength(const KIV_VALUE *value);

/* Variable data length of a column: 0 for fixed-width types, 2 for one-byte
 * narrow text, 8 for one-character native wide text, else the byte length. */
size_t valGetVarLen(SCH_COL_INFO_C col);

/* In place, for the numeric built-ins: narrow text that spells a number
 * becomes a DOUBLE (anything else stays text); a number beyond the double
 * range raises eRANGE ("data overflow") on the statement. */
void convertStringToNumber(KIV_STMT hstmt, KIV_VALUE *value);
/* Text as above, then every value kiv_valueGetDouble reads becomes DOUBLE. */
void convertToDouble(KIV_STMT hstmt, KIV_VALUE *value);
/* Text as above; an integral FLOAT, DOUBLE or in-range decimal becomes
 * BIGINT (a fractional one stays); DATE and TIME become INTEGER holding the
 * packed number; TIMESTAMP a BIGINT day * 2^32 + time; others stay. */
void convertToInteger(KIV_STMT hstmt, KIV_VALUE *value);
/* In place to CHAR text in the statement's row tag, with the connection's
 * date and time formats. sOKAY; eSQL_FCNARG for a type without a text
 * form; eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE convertToString(KIV_STMT hstmt, KIV_VALUE *value);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_VALUE_OPS_H */
