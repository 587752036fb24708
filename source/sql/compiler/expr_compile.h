/*
 * expr_compile.h - the expression compiler: the constructors that the
 * grammar's actions call to build expression trees (sql_expr.h), the
 * emission of a finished tree as postfix code, and the table of built-in
 * functions the constructors check calls against.
 *
 * The constructors run as the grammar reduces, operands first. On the way
 * they check and infer result types, count into the current query block
 * (the top of PARSE_STATE's selstack) what the optimizer and the executor
 * will need (predicates in noexps, aggregates, function references,
 * subqueries, arrays), fold constant
 * sub-expressions with the evaluator's own value operations, and normalise
 * predicates: the constant of a comparison on the right, NOT pushed down to
 * the predicates, an OR chain of equalities on one column turned into one
 * IN list. Without a current block the
 * constructors still build and type the tree, counting nothing.
 *
 * Handles: inputs are handles the grammar holds on its value stack; a
 * constructor may rewrite an input handle in place (a folded constant, a
 * negated predicate) and consumes it: the grammar uses the result handle
 * afterwards, never the inputs. The result may be the same object as an
 * input. All records come from the parse tag.
 *
 * Failures are raised (kivErrorEx on the statement's error handle, through
 * sscExprRaise) with the current block's file, line and column, and unwind
 * to the prepare frame; a raise leaves the result handle unspecified and
 * the block's counters as far as they got. The codes are named with each
 * constructor. Running out of parse-tag memory ends the compilation the
 * same way (eNOMEMORY).
 *
 * Caller: the statement's thread, inside the prepare frame (the parse).
 * C++ only.
 */
#ifndef KIV_ZSQL_EXPR_COMPILE_H
#define KIV_ZSQL_EXPR_COMPILE_H

#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/sql_expr.h"
#include "sql/sql_parse.h"

KIV_EXTERN_C_BEGIN

/* ---- constructors --------------------------------------------------------- */

/* A leaf of op with a copy of val (NULL: none) over the operand or argument
 * list arg (NULL or an empty handle: none). Result type by op: OP_READ and
 * OP_OREAD the column's type (tcols[val]) and its table entry as tabno;
 * OP_FETCH the result column's; OP_VALUE the value's (0 over an argument);
 * OP_SUBQUERY the subquery's first result column's; OP_SCALAR the
 * function's (sscFcnFind), checked against its argument letters; otherwise
 * the value's, or 0 over an argument. Inside WHERE a comparison-range op
 * adds 1 to noexps. Raises eTYPEMISMATCH (an argument of the wrong class),
 * eSQL_NOTDETERMINISTIC (a non-deterministic function while ZSQL_PH_CASE is
 * set), eSQL_NOPROC (an unknown function code). */
void sscExprLeaf(OP_CODE op, const KIV_VALUE *val, EXPR_PTR *arg, EXPR_PTR *result, PARSE_STATE *psp);

/* A binary node of op over left and right, or a unary one (right NULL or
 * empty: OP_CHGSIGN). On the way: a sign change over a numeric or boolean
 * constant negates it in place; arithmetic over two constants is folded into
 * one (division and modulo by zero are left to run time); inside WHERE the
 * predicates are counted (2 for an equality), OR of equalities of one
 * column and constants becomes one OP_IN leaf, and the table entry is the
 * sides' common one; a comparison of a constant with a column is mirrored
 * (the column on the left); a parameter marker on the right takes its
 * type from the left. The type follows OpTypeCheck.
 * Raises eRANGE (a negation or a folded result that does not fit),
 * eTYPEMISMATCH (operand types without a common type, a sign change over a
 * character constant), a folding failure's own code. */
void sscExprNode(OP_CODE op, EXPR_PTR *left, EXPR_PTR *right, EXPR_PTR *result, PARSE_STATE *psp);

/* OP_BETWEEN, OP_NOTBETWEEN, OP_IF or OP_CONVERT_FMT over three operands:
 * a leaf over the list [first, second, third] with count 3. Raises
 * eTYPEMISMATCH (BETWEEN bounds or IF branches without a common type). */
void sscExprTriple(OP_CODE op, EXPR_PTR *first, EXPR_PTR *second, EXPR_PTR *third, EXPR_PTR *result, PARSE_STATE *psp);

/* CASE expressions (expr_case.cpp): sscCaseArm appends the arm WHEN when
 * THEN then to arms (NULL: a new list) and returns the list; sscCaseExpr
 * builds the chain of OP_IF leaves IF(when1, then1, IF(when2, then2, ...
 * else)), else NULL when elseValue is NULL or empty. With an operand (a
 * simple CASE) each WHEN value is compared with the operand (operand =
 * value, on a copy of its tree for each arm but the first). Raises
 * eTYPEMISMATCH (values without a common type, an operand not comparable
 * with a WHEN value), eSYNTAX (a subquery in a simple CASE's operand). */
ZSQL_LIST *sscCaseArm(PARSE_STATE *psp, ZSQL_LIST *arms, EXPR_PTR *when, EXPR_PTR *then);
void sscCaseExpr(PARSE_STATE *psp, EXPR_PTR *operand, ZSQL_LIST *arms, EXPR_PTR *elseValue, EXPR_PTR *result);

/* OP_IN or OP_NOTIN of tested over list, or OP_ARRAY of list (tested
 * NULL): the tested expression goes in front of the list; the leaf's int16
 * is the list count (with the tested value) or the array number. Raises
 * eTYPEMISMATCH (an item without a common type with the others). */
void sscExprInOrArray(OP_CODE op, EXPR_PTR *tested, EXPR_PTR *list, EXPR_PTR *result, PARSE_STATE *psp);

/* Appends expr to list (NULL or an empty handle: a new list) and writes the
 * list into out; the first item's item_count grows by 1. */
void sscExprList(EXPR_PTR *expr, EXPR_PTR *list, EXPR_PTR *out, PARSE_STATE *psp);

/* Negates a predicate in place: AND and OR exchanged over negated children,
 * comparisons complemented, LIKE, BETWEEN, IN, IS NULL, EXISTS, FOUND and
 * their negations exchanged, a quantified subquery comparison complemented
 * with ALL and SOME exchanged. Other operators are left as they are. */
void sscExprNegate(EXPR_PTR *expr, PARSE_STATE *psp);

/* A subquery predicate or value: op is OP_EXISTS, OP_NOTEXISTS, a
 * comparison (with quant Q_NONE, Q_ALL or Q_SOME) or OP_SUBQUERY (a plain
 * value). subq is the subquery's block; it is appended to the current
 * block's subqs and gets it as outerq. compared is the compared expression
 * (NULL for EXISTS and a plain value). Raises eSYNTAX ("select *" outside
 * EXISTS), eTYPEMISMATCH (compared and the first result column without a
 * common type), eNOMEMORY. */
void sscExprSubQuery(OP_CODE op, int16_t quant, SELECT_DATA *subq, EXPR_PTR *compared, EXPR_PTR *result,
                     PARSE_STATE *psp);

/* A call of a built-in scalar function: fcn is the keyword's token, args
 * the argument list (NULL: none). A deterministic function over constants
 * is called now when the table has its implementation. Raises
 * eSQL_NUMFCNARGS (argument count), eSQL_ROWNUMBER (ROWNUMBER() outside a
 * SELECT), and the codes of sscExprLeaf for OP_SCALAR. */
void sscExprScalar(const FCN_TOK *fcn, EXPR_PTR *args, EXPR_PTR *result, PARSE_STATE *psp);

/* An aggregate call: fcode FN_MIN .. FN_STDDEV_SAMP, or 2000 + the
 * reference of a module's aggregate (typed by callUDFCheck), distinct non-zero for DISTINCT
 * (dropped for MIN and MAX), arg NULL for the "*" form. Appends a CALC_INFO
 * and its argument to the current block and sets its ZSQL_SF_AGGREGATES
 * flag. Raises eSQL_WHERECALCS (inside WHERE, or outside any query block),
 * eSQL_FCNARG ("*" with anything but COUNT), eSQL_NESTEDAGGS (an aggregate
 * inside the argument), eSQL_NOPROC (another code), eTYPEMISMATCH (a
 * non-numeric argument of SUM, AVG and the variances, or no result type). */
void sscExprAggregate(FCN_CODE fcode, int16_t distinct, EXPR_PTR *arg, EXPR_PTR *result, PARSE_STATE *psp);

/* A call of a function by name (dbname NULL: unqualified): a system
 * function ("query", "last_insert_id", "last_insert_guid", "new_guid",
 * compared without regard to case; OP_SYSUDF), else the first function of
 * that name among the connection's modules (OP_UDF, or for an aggregate
 * sscExprAggregate with code 2000 + its reference), with a new UDF_INFO
 * reference. A scalar function is typed by its check callback
 * (callUDFCheck). Raises eSQL_NOPROC (a name that is none of them),
 * eSQL_NOTUDFAGG (DISTINCT with a function that is no aggregate),
 * eSQL_WHERECALCS (an aggregate in WHERE), eSQL_UDFNOARGS (an aggregate
 * without exactly one argument), eSQL_NOTDETERMINISTIC (a
 * non-deterministic function while ZSQL_PH_CASE is set), eRANGE (more
 * aggregate references than the codes hold), and the check's failure. */
void sscExprUDF(const char *dbname, const char *fname, int16_t distinct, EXPR_PTR *args, EXPR_PTR *result,
                PARSE_STATE *psp);
/* Asks a function row for the result type of a call over args (NULL or
 * empty: none): without a check callback its declared udfType; else the
 * check gets the argument values (constants as they are with status
 * vsOKAY; markers, variables and subqueries with neither status nor type;
 * other expressions their type alone) under raised nesting counters, and
 * its type (udfType when it gives none) is returned. *determ is 1 when the
 * check says the function is deterministic and every argument was known.
 * A failing check is raised with name, eSQL_SQLERROR as eSQL_UDF. */
uint32_t callUDFCheck(const UDFLOADTABLE *row, void *regCtx, const EXPR_PTR *args, int16_t *determ, const char *name,
                      PARSE_STATE *psp);

/* The old-style outer-join equality of two column reads: OP_STAREQ through
 * sscExprNode; the grammar passes the sides in order for "*=" and exchanged
 * for "=*". */
void sscExprOuterJoin(EXPR_PTR *left, EXPR_PTR *right, EXPR_PTR *result, PARSE_STATE *psp);

/* Types parameter marker paramno (zero-based, as getParamRef numbers it)
 * from column reference colref of the current block: the column's type as
 * the binding's xtype and, for a column of an open database, nullable (the
 * column is not NOT NULL) and varlen (valGetVarLen). Returns the type, or 0
 * (the marker untouched) when the marker or the reference does not exist. */
KIV_TYPE saveParamDescr(int16_t paramno, int16_t colref, PARSE_STATE *psp);

/* ---- types ---------------------------------------------------------------- */

/* The result type of op over operand types ltype and rtype (rtype 0 for a
 * unary op), 0 when the pair has none. Comparisons and OP_CAT take the
 * common type; arithmetic follows the evaluation classes (an integer pair is
 * KIV_INT64, UINT64 with UINT64 KIV_UINT64; a floating side KIV_DOUBLE; a
 * decimal with an integer or decimal KIV_BCD; date/time plus or minus an
 * integer the date/time type; date/time differences KIV_INT32, timestamp
 * minus timestamp KIV_DOUBLE). A character side compared or combined with a
 * date/time side counts as that date/time type. No raise. */
uint32_t OpTypeCheck(OP_CODE op, uint32_t ltype, uint32_t rtype);

/* ---- emission (expr_emit.cpp) ---------------------------------------------- */

/* Emits the postfix code of expr into the current block's xbuf. */
void sscExprEmit(EXPR_PTR *expr, PARSE_STATE *psp);
/* Appends one instruction (val NULL: none) to the current block's code and
 * returns the code length behind it; OP_WHERE_BEGIN and OP_HAVING_BEGIN set
 * where_pos and having_pos. */
uint16_t sscSelEmit(OP_CODE op, const KIV_VALUE *val, PARSE_STATE *psp);
/* The longest value expr can produce, in bytes (never 0). */
size_t sscExprMaxLen(EXPR_PTR *expr, PARSE_STATE *psp);

/* ---- built-in functions --------------------------------------------------- */

/* What the compiler knows of a built-in function. args holds one letter per
 * argument: 'c' character, 'd' date or timestamp, 'i' integer, 'n' numeric,
 * 't' time or timestamp, ' ' anything. rtype 0: the first argument's type
 * (for an aggregate: the argument's). A deterministic scalar function over
 * constant arguments is folded by calling its implementation (scalarFcn). */
typedef struct SQL_FCN_DEFN_S {
    FCN_CODE fcode;
    const char *name;
    uint16_t noargs; /* most arguments; the keyword's token says how many a call has */
    const char *args;
    uint32_t rtype;  /* KIV_TYPE; 0: see above */
    int16_t determ;  /* 1: the same arguments give the same result */
    int16_t numeric; /* aggregates: the argument must be numeric */
} SQL_FCN_DEFN;

/* The definition of a scalar function (FN_ABS ..) or an aggregate (FN_MIN
 * ..), NULL for any other code. */
const SQL_FCN_DEFN *sscFcnFind(FCN_CODE fcode);

/* ---- checks ---------------------------------------------------------------- */

/* Whether a tree is well formed: every record of its kind, parents set,
 * list counts equal to the items, the int16 of a leaf over a list equal to
 * the list's count, subquery codes that decode. Walks the whole tree;
 * assertion builds check each constructor's result with it. */
bool sscExprCheck(const EXPR_PTR *expr);

/* ---- errors ---------------------------------------------------------------- */

/* Raises code with info (NULL: none) at the current block's position on the
 * statement's error handle; does not return. */
[[noreturn]] void sscExprRaise(PARSE_STATE *psp, KIV_RETCODE code, const char *info);

/* The encoding of a subquery code (sql_expr.h) and its decoding; any out
 * pointer of the decoder may be NULL. op is OP_EXISTS, OP_NOTEXISTS, a
 * comparison OP_EQ .. OP_GE, or OP_SUBQUERY for a plain value. */
int16_t sscSubQEncode(OP_CODE op, int16_t quant, uint16_t qno, bool correlated);
void eeeSubQDecode(int16_t code, OP_CODE *op, int16_t *quant, uint16_t *qno, bool *correlated);

KIV_EXTERN_C_END

/* ---- helpers the constructors share (C++) ------------------------------------ */

struct _SCH_COL_INFO; // base/schema/schema.h

namespace kiv::expr {

/* The current query block, NULL outside one. */
SELECT_DATA *currentBlock(const PARSE_STATE *psp);
/* A WHERE condition (or a trigger's WHEN) of the block is being compiled. */
bool inWhere(const SELECT_DATA *sdp);
/* An empty handle: X_NULL, no table (ZSQL_TABNO_NONE), emult -1.0. */
EXPR_PTR emptyHandle();
bool isEmpty(const EXPR_PTR *e);
/* The leaf of e, NULL when e is no leaf. */
EXPR_LEAF *leafOf(const EXPR_PTR &e);
/* e is a leaf of op. */
bool isLeaf(const EXPR_PTR &e, OP_CODE op);
/* A type that stands for a value known only at run time: a parameter
 * marker, a routine or global variable, a subquery. */
bool isMarkerType(uint32_t type);
/* e is an OP_VALUE leaf holding a constant (no operand, no marker). */
bool isConstant(const EXPR_PTR &e);
/* e is an OP_VALUE leaf holding a parameter marker; its number in *paramno. */
bool isParamMarker(const EXPR_PTR &e, int16_t *paramno);
/* The table entry two sides read together: the other one when a side reads
 * none, ZSQL_TABNO_MANY when they differ. */
int16_t commonTab(int16_t a, int16_t b);
/* Records the holder of a child handle's record. */
void setParent(EXPR_PTR &child, const void *parent);
/* The depth of a handle whose deepest child has depth below (0: none);
 * raises eSYNTAX ("expression nested too deeply") past
 * ZSQL_MAX_EXPR_DEPTH. */
void setDepth(PARSE_STATE *psp, EXPR_PTR &e, uint32_t below);
/* The class bits of a type (KIV_TYPE's bits 0-3). */
constexpr uint32_t typeClass(uint32_t type) { return type & 0xFu; }
/* The common type of two operand types for comparisons, CAT, BETWEEN and
 * IF: an untyped or marker side yields the other; 0 when none. */
uint32_t commonType(uint32_t a, uint32_t b);
/* A deep copy of src into dst with its payload in the parse tag. */
void copyValue(PARSE_STATE *psp, KIV_VALUE *dst, const KIV_VALUE *src);
/* Gives parameter marker paramno the type of the left side of its
 * predicate: the column's when left is a column read, else left's type. */
void typeMarkerFrom(PARSE_STATE *psp, int16_t paramno, const EXPR_PTR &left);
/* The catalog column of a column reference resolved in an open database
 * of the connection, NULL for any other reference. */
const struct _SCH_COL_INFO *catalogColumn(const PARSE_STATE *psp, const CREF_DATA &c);
/* The number of items of a list handle (0 for an empty one). */
uint16_t listCount(const EXPR_PTR &list);

/* One zeroed T in the parse tag; eNOMEMORY is raised. */
template <class T>
T *parseNew(PARSE_STATE *psp) {
    T *p = tagNew<T>(psp->parsetag);
    if (p == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    return p;
}

/* Makes room for one more entry in a block's array that grows by step:
 * arr[count] can be written afterwards. eNOMEMORY and an array at its
 * 65,535-entry limit (eRANGE) are raised. */
template <class T>
void growFor(PARSE_STATE *psp, T *&arr, uint16_t &max, uint16_t count, uint16_t step) {
    if (count < max) return;
    if (max > UINT16_MAX - step) sscExprRaise(psp, eRANGE, nullptr);
    const auto nmax = static_cast<uint16_t>(max + step);
    T *grown = tagNewArray<T>(psp->parsetag, nmax);
    if (grown == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    for (uint16_t i = 0; i < count; ++i) grown[i] = arr[i];
    arr = grown; // the old array stays in the parse tag until the statement is compiled
    max = nmax;
}

} // namespace kiv::expr

#endif /* KIV_ZSQL_EXPR_COMPILE_H */
