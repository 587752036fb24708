/*
 * select_compile.h - the query compiler: opening a query block and its
 * FROM prescan, resolving column names against the block's tables and the
 * enclosing blocks, result columns, sort and group lists, completing a
 * block into its packet, the plan generation front, lock planning and the
 * builders that size and fill query and modification packets.
 *
 * A query block (SELECT_DATA, sql_parse.h) is compiled while the grammar
 * reads it: sscSelectInit opens it and runs the prescan, so that the
 * tables of its FROM list are known before its select list is read; the
 * grammar's actions resolve names and add result columns as they go; at
 * the end of the block sscSelect checks it, emits its code, plans it and
 * builds its packet. A subquery's packet stays in its block (subqpkt) and
 * is nested whole into the enclosing block's packet.
 *
 * Failures are raised on the statement's error handle with the block's
 * position (sscExprRaise and sqlRaiseAt) and unwind to the framed call;
 * allocations come from the parse tag (blocks, lists) and the statement
 * tag (packets), whose out-of-memory exit unwinds too.
 *
 * Caller: the statement's thread, inside the prepare frame. C++ only.
 */
#ifndef KIV_ZSQL_COMPILER_SELECT_COMPILE_H
#define KIV_ZSQL_COMPILER_SELECT_COMPILE_H

#include "sql/sql_parse.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"

KIV_EXTERN_C_BEGIN

/* The result of a name lookup that found nothing (findTabColRef,
 * checkTabForCol). */
#define ZSQL_NOT_FOUND 10000

/* ---- the FROM prescan (from_prescan.cpp) ---------------------------------
 * Reads ahead from the lexer's current position (just behind SELECT, or at
 * it) over the select list to the block's own FROM list and appends a
 * TABLE_ACCESS entry (stepno -1, correlation name copied) to sdp's tabdata
 * for each table of that list, skipping the tables of subqueries; then
 * rewinds the lexer to where it stood. Raises eSQL_TABLEREF for a table
 * named twice with the same correlation name, and catFindTable's code for
 * a table or database that does not exist, each with the table's name.
 * Returns false when the text could not be read as a FROM list up to one
 * of its stop tokens (the entries read so far stay); the caller records
 * that in tabscanerror. */
bool sscTabscan(PARSE_STATE *psp, SELECT_DATA *sdp);

/* ---- opening a block, names and result columns (select_names.cpp) ------- */

/* The schema table of a table entry, NULL when its database is not open or
 * has no such table. */
SCH_TBL_INFO_C sscEntryTable(const PARSE_STATE *psp, const TABLE_ACCESS &ta);
/* The type of the active column ordinal of an INSERT block's target, 0
 * when there is none. */
uint32_t sscInsertColumnType(const SELECT_DATA *sdp, int16_t ordinal);
/* The name a table entry answers to: its correlation name, else its
 * table's name (NULL when neither is known). */
const char *sscEntryName(const PARSE_STATE *psp, const TABLE_ACCESS &ta);

/* Opens a query block of statement type stype on top of the parse state's
 * block stack; for sqlSELECT runs the prescan (tabscanerror), then sets
 * the block's state to ZSQL_BLK_SELECT_LIST and the phase bit
 * ZSQL_PH_PRESCAN. */
SELECT_DATA *sscSelectInit(uint32_t stype, PARSE_STATE *psp);
/* Resolves a column name (qualifier NULL when none) in sdp, then in the
 * enclosing blocks when sdp is a subquery, into the value of an OP_READ
 * leaf: an int16 reference of type KIV_COLREF, KIV_OUTERREF or
 * KIV_RESULTCOL. A name found nowhere leaves the value untouched
 * (kiv_valueIsNull on a fresh value); the caller reports it. */
void sscSelTabColRef(const char *qualifier, const char *colname, SELECT_DATA *sdp, KIV_VALUE *out);
/* The block's existing column reference of that name: 0 and its index in
 * *index, or ZSQL_NOT_FOUND. */
int32_t findTabColRef(const char *qualifier, const char *colname, SELECT_DATA *sdp, uint16_t *index);
/* The first table of the block (FROM order) that has the column: adds a
 * reference and gives 0 and its index, or ZSQL_NOT_FOUND. With the
 * connection's ansi_flag on, a second table with the column raises
 * eSQL_AMBIGUOUSCOLREF. */
int32_t checkTabForCol(const char *qualifier, const char *colname, SELECT_DATA *sdp, uint16_t *index);
/* Appends an unresolved column reference; its index. */
uint16_t addColRef(SELECT_DATA *sdp, const char *qualifier, const char *colname);
/* Expands "*" (qualifier NULL) or "qualifier.*" into result columns. */
void sscSelColStar(const char *qualifier, PARSE_STATE *psp);
/* Appends a result column: tcolno the column reference of a plain column,
 * else -1; name an alias (NULL or "": none); hdg its heading. */
void addResultCol(int16_t tcolno, const char *name, const char *hdg, EXPR_PTR *expr, bool hidden, SELECT_DATA *sdp);
/* An ORDER BY or GROUP BY item given by name: the matching result column,
 * or a new hidden one; *out gets its 1-based number and order. */
void sscSelSortCol(const char *qualifier, const char *colname, char order, SORT_COL *out, PARSE_STATE *psp);

/* ---- completing a block (select_complete.cpp) ---------------------------- */

/* Completes the current block: checks, result-column records and their
 * code, grouping, ordering, plan, HAVING code, locks and packet. subquery:
 * the block is a subquery (its packet stays in subqpkt); orderlist: the
 * ORDER BY items (SORT_COL), NULL when none. */
void sscSelect(bool subquery, ZSQL_LIST *orderlist, PARSE_STATE *psp);
/* The block's column references in packet form (notcols of them, in the
 * parse tag); raises eSQL_NOCOLUMN for one that stayed unresolved and the
 * large-object errors. */
TCOL_REF *sscFetchColRefs(PARSE_STATE *psp, bool orderBy);
/* sortcols or groupcols from a list of SORT_COL (duplicates dropped;
 * eSQL_NOBLOBSORT for a large-object column). */
void buildSortList(ZSQL_LIST *list, uint16_t *count, int16_t **cols, SELECT_DATA *sdp);

/* ---- plan, locks and packets (stmt_build.cpp, plan_front.cpp) ----------- */

/* Plans the current block into xplan (one step per table entry, or one
 * xpNOTABLE step without tables) and emits its WHERE code (behind
 * OP_WHERE_BEGIN, where_pos). */
void sscGenPlan(PARSE_STATE *psp);
/* Moves the WHERE conjunct *pExpr out of sdp's WHERE tree and, when tabno
 * >= 0, ANDs it into that table's condition (tabexprs). */
void pruneExpr(EXPR_PTR *pExpr, int16_t tabno, SELECT_DATA *sdp);
/* Moves each conjunct of the WHERE tree *pWhere that reads one table to
 * that table's condition (tabexprs, one per table entry), except for the
 * inner tables of outer joins. */
void TableExprCheck(EXPR_PTR *pWhere, SELECT_DATA *sdp);
/* Test hook: while on, every block with tables is planned as full scans
 * in FROM order (the inner table of an outer join flagged; one whose ON
 * condition reads a table named after it waits for that table) with its
 * whole WHERE condition tested at the last step, the ON conditions of
 * outer joins at their inner tables' steps, and nothing pruned: the
 * reference plan a test compares the optimizer's plans with.
 * Process-wide; off by default. */
void sscForceScanPlans(bool on);

/* ---- the ON conditions of outer joins (join_conditions.cpp) -------------- */

/* The ON condition cond of the outer join just read (ojbits
 * ZSQL_BLK_OJ_LEFT or ZSQL_BLK_OJ_RIGHT), its left operand's tables
 * numbered first .. mark - 1 and its right operand's mark .. tabseqno - 1:
 * each conjunct that reads the inner (optional) table, or no table of the
 * block, goes to that table's onexprs, each that reads preserved tables
 * only is and-ed into the WHERE condition. An equality conjunct of a
 * column of the inner table with a preserved table's column becomes an
 * outer-join equality (OP_STAREQ, the preserved column left), every other
 * outer-join equality in cond a plain one. Raises eSQL_OUTERJOIN when the
 * optional side holds several tables and eSQL_BADOUTERJOIN when no
 * outer-join equality results. */
void sscOuterJoinOn(PARSE_STATE *psp, int16_t first, int16_t mark, uint32_t ojbits, EXPR_PTR *cond);
/* Marks in reads (one flag per table entry, cleared by the caller) the
 * tables of sdp that *e reads, through correlated subqueries and result
 * columns named by alias too; false when e is too deep to tell. */
bool sscTablesRead(const EXPR_PTR *e, const SELECT_DATA *sdp, bool *reads);
/* Whether some table entry of sdp has an ON condition (onexprs). */
bool sscHasOnConditions(const SELECT_DATA *sdp);
/* Whether table entry t is the inner table of an outer join whose ON
 * condition still holds its outer-join equality. */
bool sscOnJoinInner(const SELECT_DATA *sdp, uint16_t t);
/* The ON conditions whose outer-join equalities all became plain ones (a
 * WHERE equality made the join an inner one) are and-ed into the WHERE
 * condition. */
void sscOnJoinsMadeInner(SELECT_DATA *sdp);
/* NULL when sdp has no ON condition; else notabs x notabs flags in the
 * parse tag: row t marks the tables other than t that t's ON condition
 * reads. Raises eSQL_BADOUTERJOIN for a condition too deep to tell. */
const uint8_t *sscOnReads(SELECT_DATA *sdp);
/* After the plan: each ON condition is and-ed into its inner table's
 * condition (tabexprs, allocated), its outer-join equalities tested as
 * plain ones. Raises eSQL_BADOUTERJOIN when the inner table's step is no
 * outer-join step, or a table the condition reads (onreads, from
 * sscOnReads) is not read by an earlier step. */
void sscPlaceOnConditions(SELECT_DATA *sdp, const uint8_t *onreads);

/* Marks the tables the current block's plan reads and returns the number
 * of lock entries its packet needs. */
uint16_t assignLocksForSelect(PARSE_STATE *psp);
/* The lock entries of sdp's plan, in packet order: per table entry, the
 * tables of its database that a step reads (the step's own table and the
 * owner tables it may reach), each table once, ascending; read locks for a
 * query without FOR UPDATE, write locks otherwise. Writes at most max
 * entries to out (NULL: counts only) and returns how many there are. The
 * marks live in this call only: no table record keeps them. */
uint16_t sscPlanLockTables(const SELECT_DATA *sdp, LOCK_ENTRY *out, uint16_t max);
/* The lock entries of a modification block sdp: for each table entry (the
 * first of each database), every table of its database that the lock
 * planners marked (assignLocksForUpdate, assignLocksForDelete), in table
 * order, read or write by its mark; each mark is cleared. Writes at most
 * max entries to out and returns how many it wrote. */
uint16_t sscCopyLockMarks(PARSE_STATE *psp, const SELECT_DATA *sdp, LOCK_ENTRY *out, uint16_t max);
/* The packet of a completed query block (statement tag): sizes its
 * statement extra (headings, group columns, aggregates and, when the block
 * sorts, one sort descriptor per result column and the null-flag one),
 * builds it with sscInitStmtPkt and sscCopyStmtVarData, fills the extra,
 * limit, unit, flags and sortreclen. rcols: the block's result-column
 * records (norcols, their hpos set), tcols: its column references in
 * packet form. */
SELECT_STMT *sscBuildSelectPacket(const RCOL_DATA *rcols, const TCOL_REF *tcols, uint16_t nolocks, PARSE_STATE *psp);
/* Sizes and allocates (statement tag) the packet of the current block and
 * fills its head and positions; xtralen: bytes of the statement extra. */
void *sscInitStmtPkt(uint32_t xtralen, uint16_t nolocks, PARSE_STATE *psp);
/* Copies the block's variable parts into a packet sized by
 * sscInitStmtPkt. */
void sscCopyStmtVarData(void *pkt, const RCOL_DATA *rcols, const TCOL_REF *tcols, PARSE_STATE *psp);
/* Bytes of the function names of the current block, and writing them. */
uint32_t sscSizeUDFData(PARSE_STATE *psp);
void sscCopyUDFData(char *dest, PARSE_STATE *psp);
/* The subquery offsets (at data + subqpos) and the nested packets (from
 * data + subqcodepos) of sdp. */
void sscCopySubqData(uint8_t *data, uint32_t subqpos, uint32_t subqcodepos, SELECT_DATA *sdp);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_COMPILER_SELECT_COMPILE_H */
