/*
 * executor.h - running compiled statements: the executor table, the
 * execution state of queries and their subqueries, the nested loop over
 * the access plan, result rows (grouping, aggregates, HAVING, ORDER BY,
 * DISTINCT, LIMIT) and the row caches that grouping, DISTINCT aggregates
 * and subqueries keep.
 *
 * Errors are raised through the statement (errStmtExec of
 * sql/diag/diagnostics.h) and unwind to the statement's call frame
 * (sql/frame/sql_frame.h): an executor does not return on failure.
 * Functions that return a KIV_RETCODE return only the end of the rows
 * (sNODATA) or a not-found; every failure is raised.
 *
 * A state (STMT_EXEC, sql/zsql_exec.h) lives in the statement's exectag
 * from its executor until the statement is executed again, closed or
 * freed. The statement's execpkt names the state the evaluator and the
 * fetch calls work on; a subquery's run makes its own state current and
 * gives the outer one back at its end.
 *
 * C++ only.
 */
#ifndef KIV_ZSQL_EXEC_EXECUTOR_H
#define KIV_ZSQL_EXEC_EXECUTOR_H

#include <stddef.h>
#include <stdint.h>

#include "kivsqltypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "base/schema/schema.h"
#include "sql/zsql_exec.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* ---- the executor table (exec/exec_table.cpp) ---------------------------------------- */

/* One executor per statement type; slot = type - 1. */
typedef void (*ZSQL_EXECUTOR)(KIV_STMT hstmt);
#define ZSQL_NO_EXECUTORS 51
extern const ZSQL_EXECUTOR xfcns[ZSQL_NO_EXECUTORS];

/* Runs the executor of the statement's type; a type without one (an empty
 * slot, or a type out of range) raises eNOTIMPLEMENTED. */
void cxpExecuteStmt(KIV_STMT hstmt);

/* ---- execution state (exec/exec_init.cpp, exec/select_exec.cpp, exec/udf_bind.cpp) --------- */

/* The SELECT executor: builds the state, runs the query's preparation
 * pass, opens the result cursor; leaves the statement SS_EXECUTED with
 * execpkt set. */
void cxpSelect(KIV_STMT hstmt);

/* Builds the execution state of a packet of type stype (a query, a
 * modification, or a subquery built as sqlSELECT): binds databases, UDFs,
 * lock entries, grouping, the sort, the plan steps and the column
 * references. Raises eDBNOTOPEN for a database that is not open. */
STMT_EXEC *cxpInitStmtExec(KIV_STMT hstmt, STMT_TYPE stype, void *pcode);

/* The preparation pass of a query: its transaction or table locks, the
 * hashed grouping pass, the ORDER BY / DISTINCT sort pass. */
void initSelectExec(STMT_EXEC *sxp, SELECT_STMT *ssp);

/* The execution state of the subquery packet sqsp of the outer state sxp
 * (built, prepared, linked through subqp). */
STMT_EXEC *cxpInitSubqueryExec(KIV_STMT hstmt, STMT_EXEC *sxp, void *sqsp);

/* Closes the statement's execution state (execpkt), whatever step it
 * reached: the static cursor's row cache, the sort and grouping of the
 * query and its subqueries, the UDF termination callbacks, the read locks
 * the query still holds; execpkt cleared and the execution tag emptied.
 * Re-execution and statement close use it. Raises nothing: the first
 * failure of the read-lock release is returned (the state is closed all
 * the same). */
KIV_NODISCARD KIV_RETCODE cxpCloseStmtExec(KIV_STMT hstmt);

/* The packet's databases bound to the connection's open databases
 * (nodbs entries from the execution tag; dbno -1 for one not open). */
PACKED_DBINFO *cxpGetDbInfo(KIV_STMT hstmt, uint8_t *data, void *ssp);

/* The open-database number on which an entry of sxp's packet compiled
 * with database number dbno runs in this execution: dbno itself while
 * the open database there has the name the packet gives it, else the
 * first open database of that name. Checked on every execution (the
 * packet keeps its compiled numbers), so a prepared statement follows its
 * database when it is closed and opened again at another number. Raises
 * eDBNOTOPEN with the name when no open database has it. */
ZSQL_DBID cxpBindDbno(STMT_EXEC *sxp, ZSQL_DBID dbno);

/* UDF names packed at dp bound into sxp->udfrefs; init callbacks run. */
void cxpInitUDF(uint16_t noudfs, const char *dp, STMT_EXEC *sxp);
/* The module of the connection holding a UDF of that name (its row through
 * ppUdfEntry), or NULL. */
UDF_MOD *cxpFindUDF(KIV_SQL hdbc, const char *name, const UDFLOADTABLE **ppUdfEntry);
/* Termination callbacks of the module UDFs of an executed statement. */
void cxpCleanupUDF(STMT_EXEC *sxp);

/* The packet's lock entries turned into the state's lock requests
 * (pTrans/noTrans). */
void cxpAssignLockEntries(STMT_EXEC *sxp, const LOCK_ENTRY *entries, uint32_t count);

/* ---- nested-loop row retrieval (exec/nested_loop.cpp, exec/access_*.cpp) ------------- */

/* Binds plan step xp to its open database and parameter values; vp is the
 * running pointer into the packet's plan-value area, returned advanced. */
uint8_t *initExecPlan(STMT_EXEC *sxp, XP_STEP *xp, uint8_t *vp);

/* The next joined row: 0 when the steps' columns hold it, sNODATA at the
 * end. */
KIV_RETCODE fetchDbRow(STMT_EXEC *sxp);

/* Replaces a parameter, routine variable or global variable reference in
 * pval by its current value converted to type (allocated from tag). */
void checkParVal(uint32_t type, KIV_VALUE *pval, STMT_EXEC *sxp, PSP_MEMTAG tag);

/* Links the referenced columns of the current step's table to its values;
 * prepares LOB reads. */
void cxpReadColData(STMT_EXEC *sxp);

/* ---- result rows (exec/result_rows.cpp, exec/group_by.cpp, exec/sort_rows.cpp) ------- */

/* The built-in aggregates' table, indexed by code - 1000 (13 rows). */
extern const AGG_DEFN aggr_fcn_defn[13];

/* The next result row in sxp->row: 0 or sNODATA. */
KIV_RETCODE cxpFetchRow(STMT_EXEC *sxp);
/* The next unsorted result row. */
KIV_RETCODE fetchResultRow(STMT_EXEC *sxp);
/* Folds the current joined row into its group of the hashed grouping. */
void updateGroupRow(STMT_EXEC *sxp);
/* Aggregate executors, DISTINCT sets, the group descriptor (execution
 * start of a query with group columns or aggregates). */
void initCalcExec(STMT_EXEC *sxp, SELECT_STMT *ssp);
void initDistinctData(STMT_EXEC *sxp, SELECT_STMT *ssp);
void initGroupByDescr(STMT_EXEC *sxp, SELECT_STMT *ssp);
/* The sort record and the external sort (a query with ORDER BY or
 * DISTINCT). */
void initSortRec(STMT_EXEC *sxp, SELECT_STMT *ssp);
/* The sort pass of initSelectExec: every result row stored in the sort,
 * the sort completed. */
void cxpSortPass(STMT_EXEC *sxp, SELECT_STMT *ssp);
/* The hashed grouping pass of initSelectExec and cxpSubqueryBegin. */
void cxpGroupPass(STMT_EXEC *sxp);
/* Releases the group cache, the DISTINCT sets and the sort (and, for a
 * statement's own state, its subqueries' caches). */
void cxpCloseSortGroup(STMT_EXEC *sxp);

/* ---- changing rows (exec/update_row.cpp) ---------------------------------------------- */

/* Whether a value of a row to write was set: an empty record (no type,
 * no status, as a zero-filled row holds) leaves its column as it is; an
 * untyped NULL sets the column NULL. */
inline bool cxpRowValueSet(const KIV_VALUE &v) { return v.type != KIV_NOVAL || v.status != vsNOVAL; }

/* Writes the changed columns of the row that plan step 0's cursor stands
 * on, table tblNdx of schema sch. sxp->row holds one value per result
 * column of the packet (sxp->rcols); a value that was not set
 * (cxpRowValueSet) leaves its column as it is, any other is converted to the type of the table column
 * its result column names (tcolno, colNdx) and written, all of them in one
 * core call: the row changes whole or not at all. This serves the
 * positioned update through an updatable query's cursor (the pending
 * values of kiv_stmtUpdateColumn) and, later, the UPDATE statement (its
 * evaluated SET items; its totrows counts the row). The caller holds the
 * table's write lock inside an update transaction. Raises, with the
 * table's name: eDUPLICATE for a unique key the new values would repeat;
 * eNOCURRENTROW without a cursor on a row; a conversion's failure (with
 * the column's name); the core's codes; eNOMEMORY. */
void cxpUpdateRow(STMT_EXEC *sxp, SCH_INFO_C sch, uint16_t tblNdx);

/* ---- row caches and the subquery bracket (exec/row_caches.cpp, exec/subquery_run.cpp) -- */

/* The caches, created with the connection's sizes; NULL when the cache
 * cannot be made. */
B_CBT cxpCreateDistinctCache(STMT_EXEC *sxp, CALC_EXEC *calc);
B_CBT cxpCreateGroupCache(STMT_EXEC *sxp, GB_DESCR *gbd);
B_CBT cxpCreateSubqueryCache(STMT_EXEC *sxp, SQ_BTREE_FLAG btree);

/* A value written as a slot value (exec/row_caches.h) into the room
 * bytes at pSlot, its separate data freed from tag (none freed when tag is
 * NULL); returns the bytes it occupies, or 0 when it does not fit the room
 * or is an array (nothing written, nothing freed). */
size_t valToSlot(KIV_VALUE *pVal, uint8_t *pSlot, size_t room, PSP_MEMTAG tag);
/* A value rebuilt from the slot value at pSlot (room bytes), separate data
 * copied into tag. sOKAY; eDBCORRUPTED for a slot whose lengths overrun
 * the room (pVal untouched); eNOMEMORY (or the tag's unwind). */
KIV_NODISCARD KIV_RETCODE slotToVal(const uint8_t *pSlot, size_t room, KIV_VALUE *pVal, PSP_MEMTAG tag);

/* One run of a subquery: begin makes its state current and resets it; end
 * frees its read locks, closes its sort and grouping and gives the outer
 * state back. */
void cxpSubqueryBegin(STMT_EXEC *sxp, SQ_BTREE_FLAG btree);
void cxpSubqueryEnd(STMT_EXEC *sxp);
/* Releases the result caches of a statement's subquery states,
 * recursively. */
void freeSubqueryMemory(STMT_EXEC *sxp);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EXEC_EXECUTOR_H */
