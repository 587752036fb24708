/*
 * executor.h - running compiled statements: the executor table, the
 * execution state of queries and their subqueries, the nested loop over
 * the access plan, result rows (grouping, aggregates, HAVING, ORDER BY,
 * DISTINCT, LIMIT), the row caches that grouping, DISTINCT aggregates
 * and subqueries keep, and the INSERT, UPDATE and DELETE executors, which
 * run inside the statement's part of the SQL transaction and undo what
 * they changed when they fail.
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
/* Termination callbacks of the module UDFs of an executed statement. */
void cxpCleanupUDF(STMT_EXEC *sxp);

/* ---- calls of functions by name (exec/udf_call.cpp) ---------------------------------- */

/* OP_UDF and OP_SYSUDF: the top holds the argument count (SMALLINT), the
 * arguments are the count values below it; function reference ref is
 * called and its result (copied into rowtag) replaces the first argument
 * (the count without arguments), which is returned as the new top.
 * Raises eSQL_SYSTEM (a reference without its row of callbacks, a bad
 * count), eSQL_NOPROC (a stored function), and what eeeCallUDF raises. */
KIV_VALUE *execUDF(KIV_VALUE *sp, int16_t ref, STMT_EXEC *sxp);
/* The one entry of every callback of a function row: with udfScalarCall
 * the scalar call into result; else with a result slot udfAggResult then
 * udfAggReset; else udfAggCall with the arguments. The nesting counters
 * are raised and the core's errors come back to the callback as codes
 * while it runs. A failure is raised (see udf_call.cpp). */
void eeeCallUDF(KIV_STMT hstmt, UDF_EXEC *u, void *ctx, uint16_t noargs, const KIV_VALUE *args, KIV_VALUE *result);
/* Runs stored function pe (its name for messages) with the noargs
 * arguments copied into its first variables, on hstmt, whose type, code,
 * packet, execution state, packet size and column count are put back
 * afterwards; its RETURN value in result. Raises eSQL_NOPROC (a disabled
 * routine), eSQL_RECURSIVEPROC (a call of a routine that is running),
 * eSQL_NORETURNVAL (no RETURN reached), and the body's failure with the
 * name. */
void eeeCallSDF(KIV_STMT hstmt, PROC_ENTRY *pe, const char *name, uint16_t noargs, const KIV_VALUE *args,
                KIV_VALUE *result);
/* The executors of module aggregates (function code 2000 + reference):
 * the argument at sp handed to udfAggCall with the group's context (once
 * per value under DISTINCT, where NULLs are passed over), and the group's
 * result pushed at sp + 1 (the context reset by udfAggReset). */
KIV_VALUE *cxpUdfAggAccumulate(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);
KIV_VALUE *cxpUdfAggResult(KIV_VALUE *sp, int16_t calcno, STMT_EXEC *sxp);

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
 * (cxpRowValueSet) leaves its column as it is, any other is converted to
 * the type of the table column its result column names (colNdx; for a
 * query only a plain column, tcolno) and written, all of them in one core
 * call: the row changes whole or not at all. This serves the positioned
 * update through an updatable query's cursor (the pending values of
 * kiv_stmtUpdateColumn) and the UPDATE statement (its evaluated SET
 * items; its totrows counts the row, and a large-object parameter whose
 * data come at execution is set up on a clone of the cursor, leaving the
 * statement in SS_NEED_DATA). The caller holds the table's write lock
 * inside an update transaction. Raises, with the table's name: eDUPLICATE
 * for a unique key the new values would repeat; eSTRTOOLONG (UPDATE) for
 * a text longer than its column; eNOCURRENTROW without a cursor on a row;
 * eSQL_BLOBPARSONLY for data at execution of a column that is not a large
 * object and a conversion's failure (with the column's name); the core's
 * codes; eNOMEMORY. */
void cxpUpdateRow(STMT_EXEC *sxp, SCH_INFO_C sch, uint16_t tblNdx);

/* ---- INSERT, UPDATE and DELETE (exec/insert_exec.cpp, exec/update_delete_exec.cpp) ----- */

/* The INSERT executor (statement type 5): the row of a value list, or every
 * row of the embedded query, inserted into the target table inside the
 * statement's part of the SQL transaction; generated row-id keys recorded
 * in the statement (rowIds, numRowIds, rowIdColName). A large-object
 * parameter whose data come at execution leaves the statement in
 * SS_NEED_DATA with its transaction part open. Raises, with the table's,
 * column's or database's name: eREADONLY, eNOTNULL (a NOT NULL column left
 * without value or default), eDUPLICATE, eSTRTOOLONG (a text longer than
 * its column), eSQL_BADBLOBPAR, eSQL_DATAATEXEC, conversion failures, the
 * transaction layer's and the core's codes, eNOMEMORY. A failure rolls back
 * what the statement changed (ModRollback of exec/exec_internal.h) and
 * gives the statement its own packet and type back. */
void cxpInsert(KIV_STMT hstmt);
/* The execution state of an INSERT or IMPORT packet: stack, row, code,
 * the target bound to the open database of the packet's database name
 * (opened when it is not), function references, the lock request. Raises
 * the open's code, eREADONLY, eTABNOTFOUND, eNOMEMORY. */
STMT_EXEC *cxpInitInsert(KIV_STMT hstmt);
/* Evaluates the value code once and inserts the row; SS_NEED_DATA when a
 * large-object parameter waits for its data. sOKAY, or a failure's code
 * with the statement's lastError naming the table or column. */
KIV_NODISCARD KIV_RETCODE cxpInsertRowFromValues(STMT_EXEC *sxp);
/* Inserts one row of count column values into table tblNdx of odb (the
 * cursor tmpCursor is left on it) and records its generated key. eNOTNULL
 * for a NOT NULL column without value or default, eSTRTOOLONG, the core's
 * codes, eNOMEMORY; lastError names the table. */
KIV_NODISCARD KIV_RETCODE insertRowFromValues(KIV_STMT hstmt, OPEN_DB *odb, uint16_t tblNdx,
                                              const KIV_COLUMN_VALUE *values, uint32_t count, KIV_ROWID_T *pRowId);
/* Appends {col's id, val converted to col's type} at cvals[*count] (the
 * caller gives the room) and counts it. A conversion's failure (lastError
 * names the column). */
KIV_NODISCARD KIV_RETCODE addValToColumnValues(KIV_STMT hstmt, SCH_COL_INFO_C col, const KIV_VALUE *val,
                                               KIV_COLUMN_VALUE *cvals, uint32_t *count);
/* Prepares the data-at-execution parameter that val (KIV_PARAMREF) names
 * for large-object column col of the row cursor stands on: a clone of the
 * cursor, the column and its type. eSQL_BADBLOBPAR for a parameter whose
 * type does not fit the column, eSQL_INVPARAM, the core's codes. */
KIV_NODISCARD KIV_RETCODE addValToBlobParameter(KIV_STMT hstmt, SCH_COL_INFO_C col, const KIV_VALUE *val,
                                                KIV_CURSOR cursor);
/* Undoes what the executing modification changed: under autocommit its
 * transaction is rolled back, otherwise its statement savepoint (none for
 * a statement that still runs without one: its one change is atomic and
 * either failed whole or is not made yet); the large-object parameters'
 * cursors are let go. Raises nothing. */
void cxpRollbackModStmt(KIV_STMT hstmt);
/* An INSERT or searched UPDATE left waiting for data at execution
 * (SS_NEED_DATA) is rolled back (cxpRollbackModStmt) when its execution is
 * closed: executed again, closed or freed before its data came. Anything
 * else is left alone. */
void cxpAbandonModStmt(KIV_STMT hstmt);
/* Sets the statement's lastError to a copy of text (NULL: none), in the
 * execution's memory; returns rc. */
KIV_RETCODE setStmtLastError(KIV_STMT hstmt, KIV_RETCODE rc, const char *text);
/* The table information of table tblNdx of odb, or NULL. */
ZSQL_TBL_INFO *cxpTableInfo(OPEN_DB *odb, uint16_t tblNdx);
/* Frees the row cursors that data-at-execution parameters write through. */
void cxpReleaseBlobParams(KIV_STMT hstmt);

/* The UPDATE and DELETE executor (statement types 6 and 7): the rows the
 * plan selects, or the current row of the cursor a positioned statement
 * names, updated or deleted inside the statement's part of the SQL
 * transaction. An UPDATE whose plan walks a key the statement changes,
 * and a statement with subqueries, read the rows (ids and values) before
 * the first change: every row is changed once, and conditions and values
 * see the table as it was when the statement started. A row whose
 * large-object parameter waits for its data leaves the statement in
 * SS_NEED_DATA; executed again in that state it goes on with the next row
 * of the same execution. Raises eREADONLY, eTABNOTFOUND, eSQL_CURSTATE,
 * eSQL_NOTUPDATEABLE, eSQL_CURSORTABLE, eSQL_NOCOLUMN, eDUPLICATE, the
 * transaction layer's and the core's codes; a failure rolls back what the
 * statement changed. */
void cxpUpdateDelete(KIV_STMT hstmt);
/* Deletes the row plan step 0's cursor stands on (one already gone is
 * passed over); totrows counts it. Raises the core's code with the
 * table's name. */
void cxpDeleteRow(STMT_EXEC *sxp, SCH_INFO_C sch);

/* Closes one execution state and its subqueries' (bound functions, sorts,
 * groupings, plan cursors, read locks) without freeing the execution tag;
 * the first failure of a read-lock release. */
KIV_NODISCARD KIV_RETCODE cxpCloseState(STMT_EXEC *sxp);

/* ---- CHECK constraints (exec/row_checks.cpp) --------------------------------------------- */

/* Evaluates the CHECK constraints of the writer's target table (sxp's
 * first table entry: an INSERT's or UPDATE's, or an updatable query's
 * first table) over the row cursor stands on, just written inside the
 * statement's part of the transaction. A constraint whose condition is
 * FALSE raises eCHECK naming it (its name, else "TABLE" or
 * "TABLE.COLUMN"); TRUE and unknown pass. The constraints are compiled
 * once per statement packet (kept in the statement's rowCheckSet) into a
 * query whose state lives with sxp until cxpCloseState. Raises the
 * compiler's codes for a constraint that does not compile,
 * eNOTIMPLEMENTED for one with a subquery or an aggregate, the
 * evaluator's codes, the core's codes reading the row, eNOMEMORY. */
void cxpVerifyRowChecks(STMT_EXEC *sxp, KIV_CURSOR cursor);
/* Whether the target of sxp has CHECK constraints for cxpVerifyRowChecks
 * to verify; their state is made as cxpVerifyRowChecks makes it, and
 * raises as it does. */
bool cxpHasRowChecks(STMT_EXEC *sxp);
/* Closes the constraints' state of sxp (done by cxpCloseState). */
KIV_NODISCARD KIV_RETCODE cxpCloseRowChecks(STMT_EXEC *sxp);
/* Frees the constraints compiled for the statement's packet. */
void cxpDropRowChecks(KIV_STMT hstmt);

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

/* ---- subquery evaluation (exec/subquery_eval.cpp) ----------------------------------- */

/* The evaluator's OP_SUBQUERY over the outer state sxp: a value subquery
 * pushes its value (NULL of its type without a row); EXISTS and NOT EXISTS
 * push their truth value; a quantified comparison replaces the compared
 * value at sp with its truth value. Returns the new top. Raises
 * eSQL_TOOMANYROWS for a value subquery with more than one row, a failed
 * fetch with its code, eDBCORRUPTED for a code that names no subquery. */
KIV_VALUE *eeeSubQuery(int16_t code, KIV_VALUE *sp, STMT_EXEC *sxp);
/* The values of the subquery of code (a column IN a subquery that reads no
 * enclosing query) over the outer state sxp, as the ordered set of
 * KIV_VALUE items that the subquery's one run of the execution made (run
 * now when it has not run yet), its NULLs left out; NULL when it gave no
 * value other than NULL. The set stays until the execution ends; the item
 * b_cbtFirst, b_cbtNext or b_cbtFind hands out stays valid until the next
 * call on the set, which the IN's own test makes too. Raises what a run of
 * the subquery raises, eDBCORRUPTED for a code that names no such
 * subquery. */
B_CBT cxpSubqueryValueSet(STMT_EXEC *sxp, int16_t code);
/* The evaluator's OP_OREAD in the subquery state sxp: pushes the column of
 * the enclosing query that outer reference orefno names (nestref levels
 * up) and makes it that query's current column; returns the new top.
 * eDBCORRUPTED for a reference sxp does not have. */
KIV_VALUE *eeeReadOuterColumnValue(STMT_EXEC *sxp, KIV_VALUE *sp, int16_t orefno);

/* ---- SET and UNSET (exec/set_exec.cpp) ----------------------------------------------- */

/* SET of an option (statement type 17): the packet's value applied to the
 * connection's options, its settings of databases on their server (pushed
 * to every open user database, stopping at the first failure), its debug
 * flags, or the executing statement's cursor type and B-tree use. Raises,
 * with nothing changed: eSQL_NOTINUDF for the options a user-defined
 * function may not set, eTRACTIVE for the procedure directory inside a
 * transaction, eINVOPTION for a cursor type other than 0 or 1, the
 * setters' codes (eSQL_CACHESIZE, eSQL_SORTCOST, eRANGE, ...), the open
 * databases' codes. An option without an effect here changes nothing. */
void cxpSet(KIV_STMT hstmt);
/* UNSET of an option (18): the option's default restored as SET would set
 * it (the same refusals); an option without a default here changes
 * nothing. */
void cxpUnset(KIV_STMT hstmt);
/* SET STATS (19): each statistics setting the packet gives (a histogram
 * size, a sampling triple, an automatic-run pair, a thread count) stored
 * in the connection; the others stay. UNSET STATS (20): every one back to
 * its default. Neither raises. */
void cxpSetStats(KIV_STMT hstmt);
void cxpUnsetStats(KIV_STMT hstmt);
/* CREATE PROCEDURE, FUNCTION or TRIGGER (14, 49)
 * (exec/routine_create_exec.cpp). A new routine: its text is stored as the
 * row "p-" name ("t-" table "-" name for a trigger) of its database with
 * the compile time as version, inside the statement's transaction, and
 * the routine is installed in the connection's table at once; a rollback
 * removes it, a commit writes its cache file (with a procedures
 * directory). eSQL_PROCEXISTS / eSQL_TRIGEXISTS when the row exists (the
 * stored routine is kept); eDBNOTOPEN; the transaction's, the store's and
 * the installation's codes, raised. With the connection's genProcCFile
 * set, a procedure or function is refused with eINVIDENTIFIER before
 * anything is stored when its name is not a C identifier, and its C source
 * is written as the last step, named after the name as the statement
 * writes it (cxpGenProcCFile: eSQL_GENFILE raised, the routine left
 * created). With recompile set (the stored row's version)
 * the routine is installed with that version and its cache file written,
 * nothing stored or generated. */
void cxpCreateProc(KIV_STMT hstmt);
/* DROP PROCEDURE or FUNCTION (15) and DROP TRIGGER (50)
 * (exec/routine_drop_exec.cpp): the stored row is deleted inside the
 * statement's transaction and the entry disabled at once (calls and firing
 * stop); a commit removes it from the table and deletes its cache file, a
 * rollback enables it again. eSQL_NOPROC / eSQL_NOTRIG for an absent one
 * (nothing at all with IF EXISTS); the look-up's and the transaction's
 * codes, raised. */
void cxpDropProc(KIV_STMT hstmt);
void cxpDropTrigger(KIV_STMT hstmt);

/* ---- triggers at run time (exec/trigger_exec.cpp) ------------------------------------ */

/* The core's trigFcn: runs row trigger slot trigger of the connection
 * trigSQL, its row variables given copies of the core's values of the row
 * (the schema's column references), on a statement of its own in a
 * framed call; the trigger's statements commit nothing (rowTrigNest):
 * they are part of the statement whose row fired them, each under a
 * statement savepoint of its own that its failure rolls back to. sOKAY at once for a disabled slot; eSQL_NOTRIG for a
 * slot out of range; otherwise the statement allocation's or the trigger's code, returned (never raised) to the core.
 */
KIV_RETCODE cxpFireTrig(void *trigSQL, uint16_t trigger, PSP_MEMTAG rowValueTag);
/* Runs the statement triggers of the modification's table (its first table
 * entry) whose timing and event match, in their order (the table's
 * stmttrigs chain), each on a statement of its own; the table's stored
 * triggers are loaded first (catTriggersOn). Raises sNOTFOUND "in
 * statement-level trigger" for a table without information, the load's
 * and the allocation's failures, and a trigger's failure with its file
 * and name. */
void cxpStatementTrig(STMT_EXEC *sxp, KIV_TRIG_TIMING timing, KIV_TRIG_EVENT event);
/* A modification statement run by a BEFORE trigger (or by a routine a
 * BEFORE trigger calls) would change rows before the row or statement
 * that fired it: raises eINVTRIGSTMT with the trigger's name. Nothing
 * outside a routine call. */
void cxpRefuseInBeforeTrigger(KIV_STMT hstmt);

/* ---- global variables (exec/global_var_exec.cpp) --------------------------------------- */

struct declare_var_stmt; /* DECLARE_VAR_STMT, sql/zsql_routine.h */
/* DECLARE outside a routine: each name of the record (cut to 256 bytes)
 * becomes a global of the record's type with the default (converted to
 * that type; NULL without one). "@" names, and names qualified by "@",
 * are the connection's own (dbno 0xFFFF) and stored nowhere; a name
 * qualified by an open database, or not qualified (the latest opened user
 * database), is that database's and is stored as its row "g-" name.
 * Raises eDUPLICATE for a name declared already (or stored), the
 * database look-up's code, the conversion's and the store's codes, and
 * eNOMEMORY; a refused DECLARE adds no variable. */
void declareGlobalVar(KIV_STMT hstmt, const struct declare_var_stmt *rec, const KIV_VALUE *deflt);
/* SET DATABASE ... ENCRYPTION (28): always eNOTSUPPORTED. */
void cxpSetDbEncryption(KIV_STMT hstmt);

/* ---- DDL (exec/ddl_exec.cpp) ---------------------------------------------------------- */

/* The DDL executor (statement type 51). CREATE DATABASE creates and opens
 * a database and makes it the DDL target (ddl_odp) inside a DDL
 * transaction; eDBEXISTS when it exists (IF NOT EXISTS takes it as the
 * target instead), eSQL_UNIONOPEN for a union. ALTER DATABASE opens the
 * database when it is not open and makes it the target. DROP DATABASE:
 * eTRACTIVE inside a transaction or while a query holds read locks, the
 * drop's codes (a missing database is no error with IF EXISTS). Every
 * other statement's text runs in the core's live DDL of the target (the
 * latest open database when there is none: eDBNOTOPEN without one) inside
 * the DDL transaction; under autocommit it commits at once, or rolls back
 * and raises the DDL compiler's or the core's code; with autocommit off a
 * failure is raised and the transaction stays open. Every other statement
 * of the connection compiles again at its next execute. */
void cxpDDL(KIV_STMT hstmt);
/* Makes sure DDL can change the database: inside an update or DDL
 * transaction that holds it, a nested catalog mark; inside a DDL
 * transaction that does not, a new DDL record for it; without a
 * transaction a DDL record named after the database, made the
 * connection's transaction. eTRACTIVE inside any other transaction,
 * eDBNOTOPEN with only the system catalog open, eSQL_TIMEOUT when the
 * catalog table cannot be locked in time, the core's codes, eNOMEMORY.
 * A failure leaves no new record. */
KIV_NODISCARD KIV_RETCODE startDDLTransaction(KIV_SQL hdbc, OPEN_DB *odp);
/* Opens name in the default open mode when it is not open and makes it
 * the DDL target inside a DDL transaction; text is not read. The open's
 * and startDDLTransaction's codes. */
KIV_NODISCARD KIV_RETCODE alterDatabase(KIV_SQL hdbc, const char *name, const char *text);

/* ---- C source of compiled routines (exec/routine_cexport.cpp) ----------------------- */

/* With the connection's genProcCFile set (SET GENERATE PROC SOURCE FILE
 * ON), writes the C source of the procedure or function defn (the
 * definition just installed) into the current directory: NAME_ssp.c, its
 * definition NAME_defn and arrays as static data, and NAME_ssp.h declaring
 * it; both files are overwritten. NAME is cname, the routine's name as the
 * CREATE wrote it (p for CREATE PROCEDURE p, whose catalog name is P), or
 * defn's name when cname is NULL; the definition keeps defn's name. A
 * trigger, or the option off, writes nothing. Raises eINVIDENTIFIER with
 * NAME when it is not a C identifier (nothing written), eSQL_GENFILE with
 * the file's name
 * when a file cannot be opened or written or the date cannot be had; the
 * raise unwinds to the call's frame, and without one its code is returned
 * (sOKAY otherwise). */
KIV_NODISCARD KIV_RETCODE cxpGenProcCFile(KIV_STMT hstmt, const PROC_DEFN *defn, const char *cname);
/* Whether CREATE of the routine name (pkt_type sqlCRPROC or sqlCRTRIG) on
 * hdbc would have cxpGenProcCFile refuse the name: the option is set, it
 * is no trigger, and name is not a C identifier (which is also a safe
 * file-name component). CREATE asks first, so that such a routine is
 * refused before anything is stored. */
bool cxpProcCFileNameRefused(KIV_SQL hdbc, STMT_TYPE pkt_type, const char *name);

KIV_EXTERN_C_END

#endif /* KIV_ZSQL_EXEC_EXECUTOR_H */
