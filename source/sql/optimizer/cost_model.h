/*
 * cost_model.h - the optimizer's numbers: the selectivity of a predicate on
 * one column (the fraction of a table's rows that satisfy it), from the
 * database's statistics when it has them and from the column type's value
 * range otherwise, and the cost of each kind of access rule: the page reads
 * of one application (rcost) and the rows it delivers (rmult). The plan
 * search multiplies and adds these; nothing here reads a row.
 *
 * Units: a cost is in page reads; 32 rows fill a page, an index page holds
 * 22.4 entries in cost terms and a key fans out 16 ways; a full scan reads
 * 10 rows per unit and never costs less than 100 (the small-table
 * threshold).
 *
 * Invariants: every selectivity returned here is finite and in [0, 1],
 * whatever the statistics hold (an edited document may carry 0 samples,
 * counts above the sample or doubles that are NaN); no estimate divides by
 * a count that may be 0. Row counts are doubles >= 0; where one divides
 * (an owner table's rows), a count below 1 counts as 1.
 *
 * Values: loval and hival are the predicate's comparison values or NULL.
 * For OP_LIKE and OP_NOTLIKE loval is the pattern and esc its escape
 * character (0: none). For OP_BETWEEN and OP_NOTBETWEEN they are the two
 * bounds. For OP_IN and OP_NOTIN loval carries the list's operand count n
 * (the column and its values) in vt.u16v and hival points at the n - 1
 * list values. A value of a pseudo type (parameter, routine variable,
 * subquery, outer reference) is not a constant: no estimate compares it.
 *
 * What a caller must hold: psp (or sdp->psp) is the parse state of a
 * statement being compiled on a live connection; trp is an entry of the
 * current query block's FROM list whose norows the caller has set (the
 * statistics' row count, 1 without statistics); colNdx is a column of that
 * table. The estimates raise nothing of their own: a comparison or an
 * arithmetic step that fails makes them answer with a default. Copies
 * (getParamValue) and long LIKE patterns take memory from the parse tag
 * and the connection's temptag, whose failure unwinds to the call frame
 * as any allocation of the compiler does.
 *
 * Callers: the thread that compiles the statement. C++ only.
 */
#ifndef KIV_ZSQL_COST_MODEL_H
#define KIV_ZSQL_COST_MODEL_H

#include <cstdint>

#include "kivvaluetypes.h"
#include "sql/sql_expr.h"
#include "sql/sql_parse.h"
#include "sql/zsql_packets.h"

KIV_EXTERN_C_BEGIN

/* ---- constants of the model ------------------------------------------------------ */

#define ZSQL_COST_ROWS_PER_PAGE 0.03125       /* pages per row: 32 rows a page */
#define ZSQL_COST_INDEX_ENTRIES 22.4          /* index entries per page in cost terms */
#define ZSQL_COST_LN_FANOUT 2.772588722239781 /* ln 16, a key's fan-out */
#define ZSQL_COST_SMALL_TABLE 100.0           /* small-table threshold and least scan cost */
#define ZSQL_COST_SCAN_ROWS 10.0              /* rows per cost unit of a full scan */
#define ZSQL_COST_DEFAULT_SEL 0.5             /* default selectivity; cost of an owner lookup */
#define ZSQL_COST_LETTERS 26.0                /* base of a LIKE prefix's selectivity */

/* ---- selectivity ------------------------------------------------------------------ */

/* The selectivity of `column op values` for the rows of trp. Parameter
 * markers in loval and hival whose values are already assigned on the
 * statement, or read from their bound variables, stand for those values
 * (getParamValue); a list's values stay
 * as written, so a marker among them makes the list no constant. When the database has
 * statistics and the column is neither KIV_ROWID nor a LOB and no value
 * is a LOB, the statement is marked as depending on statistics
 * (ZSQL_OPF_REPLAN in its op_flags: it is planned again when they
 * change); when in addition every value given is a constant, the answer
 * is statsBasedCost's, otherwise intrpBasedCost's. */
double exprCost(OP_CODE op, char esc, const TABLE_ACCESS *trp, uint16_t colNdx, const KIV_VALUE *loval,
                const KIV_VALUE *hival, SELECT_DATA *sdp);

/* The selectivity from the column's histogram in the database's
 * statistics: the sampled rows that satisfy the predicate over the rows
 * sampled, emultAvg or emultNv of the column where the histogram cannot
 * tell, 1 - that for the negated operators (OP_NE, OP_NOTIS, OP_NOTIN,
 * OP_NOTBETWEEN); 0 becomes 1 / norows of trp. It answers
 * intrpBasedCost's estimate when the database has no statistics, the
 * table or the column has no record in them, no row was sampled, a
 * BETWEEN lacks a bound, a value does not compare with the column's, or
 * the statistics' numbers give no number (NaN). */
double statsBasedCost(OP_CODE op, char esc, const TABLE_ACCESS *trp, uint16_t colNdx, const KIV_VALUE *loval,
                      const KIV_VALUE *hival, PARSE_STATE *psp);

/* The selectivity without statistics: equality 1 / D, with D the smaller
 * of the table's rows and a cap by the column's type and byte length (2
 * for KIV_BOOL whatever the rows); ranges by interpolation between the
 * type's least and greatest value (0 .. norows for a row id), which needs
 * both loval and hival and constants, else 0.5 (as it is for a range of
 * width 0 and for an arithmetic step that fails); LIKE with a pattern that
 * starts with n literal characters at least 1 / 26^n; IN (n - 1) / D. */
double intrpBasedCost(OP_CODE op, char esc, const TABLE_ACCESS *trp, uint16_t colNdx, const KIV_VALUE *loval,
                      const KIV_VALUE *hival, PARSE_STATE *psp);

/* val becomes a KIV_DOUBLE for the value of type whose bytes are at ptr
 * (as a value holds them: the scalar itself, or what its pointer points
 * at): booleans, integers, floats, decimals, dates and times and row ids
 * by their number; every other type (and a decimal that does not convert)
 * by its first byte as an unsigned number, 0 when ptr is NULL. */
void columnValToDouble(KIV_VALUE *val, KIV_TYPE type, const void *ptr);

/* For a parameter reference (KIV_PARAMREF) whose parameter has its value
 * assigned on the statement, or bound to a variable whose value execute
 * has read for the plan it makes again (ZSQL_OPF_BOUNDREAD): a copy of
 * that value in the parse tag. Otherwise (and when the copy cannot be
 * made, or the value comes at execution) val itself. */
const KIV_VALUE *getParamValue(PARSE_STATE *psp, const KIV_VALUE *val);

/* ---- keys and pages ----------------------------------------------------------------- */

/* The estimated depth of a key of norows entries: ln((norows + 1) / 2) / ln 16 + 1
 * (1 for one row, 2 for 31, 3 for 511). */
double calculateDepth(double norows);

/* The pages read to fetch norows rows of the table ti of totrows rows: 0
 * for an empty table; norows / 32 + 1 when every row is fetched, falling
 * towards one page per row as fewer are. ti names the table; the estimate
 * reads only the counts. */
double pageReadEstimate(const TABLE_ACCESS *ti, double totrows, double norows);

/* ---- rule costs ----------------------------------------------------------------------- */

/* Each sets *rmult (rows one application delivers) and *rcost (its page
 * reads) of one kind of access rule. R is the rule table's row count, sel
 * the product of the selectivities of the predicates the rule uses,
 * keyType the access entry's kind ('k' a key other than hash, 'h' a hash
 * key, 'd' the row-id key) and covering that the key holds every column
 * of the table the query references, which spares the row pages. */

/* A scan of the table in row-id order (xpDBASCAN of a FROM table): R rows
 * for 100, or R / 10 from 100 rows on. */
void ruleCostTableScan(double R, double *rmult, double *rcost);
/* A virtual table (xpVIRTUAL): R rows for R. */
void ruleCostVirtual(double R, double *rmult, double *rcost);
/* A key's full scan (xpKEYSCAN without bounds): R rows for the key's depth
 * and its leaf pages, plus the rows' pages unless covering; at least 1. */
void ruleCostKeyScan(double R, bool covering, double *rmult, double *rcost);
/* The row-id key's full scan (xpDBASCAN through it): R rows for R. */
void ruleCostRowIdScan(double R, double *rmult, double *rcost);
/* An equality lookup (xpKEYFIND, xpDBAFIND): sel x R rows, at least 1. It
 * costs 1 on a table below 100 rows, unless recomputed is set (a further
 * key column bound to a rule that exists: the estimate no longer takes
 * the small-table shortcut); a row-id key its rows; a hash key its rows,
 * any other key its depth and leaf pages, plus the rows' pages unless
 * covering; at least 1. */
void ruleCostKeyFind(double R, double sel, char keyType, bool covering, bool recomputed, double *rmult, double *rcost);
/* A range, list or pattern on a key's first column (xpKEYSCAN, xpKEYLIST,
 * xpKEYLIKE, xpDBASCAN, xpDBALIST): R x sel rows. A hash or row-id key
 * costs its rows; a table below 100 rows its rows + 1; otherwise the
 * key's depth and the leaf pages of the rows (of the whole key when the
 * pattern begins with a wildcard, leadingWild), plus the rows' pages
 * unless covering; at least 1. */
void ruleCostKeyRange(double R, double sel, char keyType, bool leadingWild, bool covering, double *rmult,
                      double *rcost);
/* The selectivity of a range with two bounds of selectivities s1 and s2
 * (each the fraction its bound alone lets through): |s1 + s2 - 1|, and
 * 1 / R when that is 0 (two default bounds); in [0, 1]. The lower bound's
 * predicate then carries it and the upper bound's 1. */
double mergedRangeSelectivity(double s1, double s2, double R);
/* A range with both bounds on a key's first column (keyType 'k' or 'd'),
 * of selectivity s: s x R rows for the key's depth and leaf pages (a
 * row-id key none), plus the rows' pages unless covering; at least 1. */
void ruleCostMergedRange(double R, double s, char keyType, bool covering, double *rmult, double *rcost);
/* A member's owner through the reference (xpFINDOWN): 1 row for 0.5. */
void ruleCostFindOwner(double *rmult, double *rcost);
/* An owner by its primary key from a partly joined reference (xpKEYFIND):
 * 1 row for the depth of the owner table's O rows + 1. */
void ruleCostOwnerByKey(double O, double *rmult, double *rcost);
/* An owner's members through the reference (xpNEXTMEM): M / O rows (M the
 * member table's rows, O the owner's), at least 1; 0.5 below 100 members,
 * else the pages of those rows. */
void ruleCostNextMember(double M, double O, double *rmult, double *rcost);
/* A lookup through a row-id reference key by a constant (xpDBATHRU): 1 row
 * for 2. */
void ruleCostThruRowIdRef(double *rmult, double *rcost);
/* A lookup through a reference by a constant (xpKEYTHRU) on a table of R
 * rows whose owner table has O: m = O x sel owners (at least 1), their
 * members (R / O) x m for R / O + 0.5 + m + (m on a hash key, else the
 * owner key's depth + m / 22.4); 2 when that comes to 1 or less. */
void ruleCostThruRef(double R, double O, double sel, bool hashKey, double *rmult, double *rcost);

/* The cost of a plan that must sort what it delivers: instances x
 * sortFactor (the connection's optSortFactor) + 2 x planCost. */
double sortEstimate(double instances, double sortFactor, double planCost);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_COST_MODEL_H */
