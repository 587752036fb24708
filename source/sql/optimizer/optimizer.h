/*
 * optimizer.h - planning one query block: the access and expression tables,
 * redundant and converted predicates, the access rules and the required
 * ordering, the branch-and-bound plan search, and the conversion of the
 * best plan into the block's XP_STEP array. The compiler's plan front
 * (compiler/plan_front.cpp, sscGenPlan) calls these in order:
 *
 *   buildAccessTable, buildOnExprTable (over the ON conditions of outer
 *   joins, their entries marked onjoin), buildExprTable (over the WHERE
 *   tree), addRedundantExprs
 *   (with the connection's optRedundantExprs), checkJoinPredicates,
 *   buildRuleTable, buildOrdering, xpoOptimize (onreads set: the tables
 *   each inner table's ON condition reads are bound before it),
 *   xpoConvertPlan.
 *
 * Every table is in the parse tag (zsql_optimizer.h); the block's optdp
 * holds the OPTZR_DATA, which newOptimizer makes. Failures are raised with
 * errSelectDataError (the block's file, line and column) and unwind to the
 * prepare frame; nothing here returns an error code.
 *
 * Caller: the thread compiling the statement. C++ only.
 */
#ifndef KIV_ZSQL_OPTIMIZER_OPTIMIZER_H
#define KIV_ZSQL_OPTIMIZER_OPTIMIZER_H

#include <cstdint>

#include "kiverrors.h"
#include "sql/sql_expr.h"
#include "sql/sql_parse.h"
#include "sql/zsql_optimizer.h"
#include "sql/zsql_plan.h"

/* ---- common (optimizer.cpp) ------------------------------------------------- */

/* The text of eSQL_BADOUTERJOIN wherever an outer join has no plan. */
inline constexpr char kNoOuterJoinPath[] = "No access path between outer joined tables";

/* Raises code with info (NULL: none) on the statement's error handle at the
 * block's position; unwinds to the prepare frame. */
[[noreturn]] void errSelectDataError(SELECT_DATA *sdp, KIV_RETCODE code, const char *info);
/* The block's optimizer record, made empty (zeroed, in the parse tag) on
 * first use and kept in optdp. */
OPTZR_DATA *newOptimizer(SELECT_DATA *sdp);
/* The block's optimizer record; the caller knows it exists. */
inline OPTZR_DATA *optimizerOf(SELECT_DATA *sdp) { return static_cast<OPTZR_DATA *>(sdp->optdp); }

/* ---- access and expression tables (access_table.cpp, expr_table.cpp) ------- */

/* Every FROM table's stepno (-1), norows (statistics, else 1) and owners,
 * then the access entries of its keys and references and the access maps
 * of the referenced columns; binds_table of each key entry. */
void buildAccessTable(SELECT_DATA *sdp);
/* Records that referenced column crno is position keycno of the key or
 * reference accNdx (type OPT_ACC_KEY, _HASH, _ROWID or _REF) of FROM entry
 * tabdataNdx, which has nocols positions; fills the entry adp on first
 * use, marks it updated when an UPDATE's SET list changes the column, and
 * sets the column's access-map bit. */
void assignAccess(SELECT_DATA *sdp, OPT_ACC_DATA *adp, char type, int16_t tabdataNdx, uint16_t accNdx, uint16_t nocols,
                  int16_t crno, uint16_t keycno);
/* Appends the predicates of the tree xp to the expression table; optable
 * OPT_UNUSABLE marks everything below unusable (an OR passes it down). */
void buildExprTable(SELECT_DATA *sdp, EXPR_PTR *xp, int16_t optable);
/* The same over the ON condition xp of the outer join whose inner table is
 * FROM entry inner (-1: the WHERE): its entries get onjoin inner + 1, and
 * an outer-join equality no rule can use is left to the inner table's
 * step instead of refused. */
void buildOnExprTable(SELECT_DATA *sdp, EXPR_PTR *xp, int16_t optable, int16_t inner);
/* For a = b and a predicate p on a, adds p on b when b can use it
 * (redundant names p). */
void addRedundantExprs(SELECT_DATA *sdp);
/* An outer-join equality becomes an inner one when another equality of the
 * WHERE (onjoin 0) joins its inner table to a third table; the predicates
 * of that join's ON condition become WHERE predicates (onjoin 0). */
void checkJoinPredicates(SELECT_DATA *sdp);

/* ---- access rules and ordering (rule_table.cpp, ordering.cpp) -------------- */

/* The rule table of the block; sets nosteps to the number of FROM tables. */
void buildRuleTable(SELECT_DATA *sdp);
/* Makes or extends the equality-lookup rules of expression exprno binding
 * column tocrno from column frcrno of another table (-1: a constant). */
void indexLookup(SELECT_DATA *sdp, int16_t exprno, int16_t frcrno, int16_t tocrno);
/* The join entry of that reference and tables whose position keycol holds
 * the same columns, else a new one at the front of *joins; stores exprno,
 * pkcrno and fkcrno at keycol. */
OPT_JOIN *joinPredicate(OPT_JOIN **joins, ZSQL_DBID dbno, uint16_t tblNdx, uint16_t refNdx, int16_t exprno,
                        int16_t fkTblNdx, int16_t pkTblNdx, uint16_t keycol, int16_t pkcrno, int16_t fkcrno,
                        PSP_MEMTAG mtag);
/* The access entry's rule of method rtype and dependency rdep, copied from
 * its rule without dependency or made new when there is none; its index. */
int16_t findRule(SELECT_DATA *sdp, int32_t rtype, int16_t rdep, int16_t accno);
/* The next free rule, initialised (indices -1, lists -1); its index. */
int16_t initAndGetNextRule(OPTZR_DATA *optdp);
/* The rule's sort columns: the referenced columns of the key's elements in
 * key order up to the first the query does not read. */
void indexSortCols(SELECT_DATA *sdp, int16_t tabdataNdx, int16_t accno, OPT_RULE_DATA *rp);
/* The required ordering (GROUP BY, else ORDER BY without DISTINCT) and
 * each rule's matched sort columns. */
void buildOrdering(SELECT_DATA *sdp);

/* ---- plan search (plan_search.cpp, expr_prune.cpp) -------------------------- */

/* Searches the best plan; leaves best_plan, cost and instances, settles
 * sorting (nosortcols, nogrsort) and prunes the predicates the chosen
 * access methods guarantee. Raises eSQL_BADOUTERJOIN when no plan exists. */
void xpoOptimize(SELECT_DATA *sdp);
/* Searches step stepno and the steps after it. */
int16_t nextStep(SELECT_DATA *sdp, int16_t stepno, int16_t restrict_deps);
/* Removes the conjunct expr from the block's WHERE tree: its parent AND is
 * replaced by the conjunct's sibling; the root empties the WHERE. */
void sscPruneExprNode(EXPR_PTR *expr, SELECT_DATA *sdp);

/* ---- plan conversion (plan_convert.cpp) -------------------------------------- */

/* The best plan as the block's xplan (nosteps steps) and xplanvlen. */
void xpoConvertPlan(SELECT_DATA *sdp);

#endif /* KIV_ZSQL_OPTIMIZER_OPTIMIZER_H */
