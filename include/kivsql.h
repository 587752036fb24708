/*
 * kivsql.h - the SQL interface of libkivsql: connections on a file-server
 * handle, their statements, the memory reserve, the error callback, the
 * diagnostics, and the application's user-defined functions and virtual
 * tables.
 *
 * Every call checks its handle first: a NULL handle, a handle that was
 * never handed out, or one whose connection or statement was freed (freeing
 * a connection frees its statements) gives eINVHANDLE, and nothing is read
 * through it. A connection and its statements are used by one thread at a
 * time; different connections may be used by different threads at once.
 *
 * Framed calls (prepare, execute, and later fetch) report a failure once
 * to the connection's error callback, which may replace the code they
 * return, after the statement has been put back in a safe state. While a
 * user-defined function of the connection runs, the calls that change
 * statements or connections refuse with eSQL_NOTINUDF.
 *
 * Out of memory: a call whose allocation fails returns eNOMEMORY and leaves
 * the handles as they were; when a memory reserve is held it is freed on
 * the first such event and the notify function is called once.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVSQL_H
#define KIVSQL_H

#include "kivdatetypes.h"
#include "kiverrorhandle.h"
#include "kivhandles.h"
#include "kivsqltypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "kivvtab.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* ---- connections ------------------------------------------------------------ */

/* A new connection on hTFS, in *pHdbc. defaultTFS true makes the connection
 * the owner of hTFS (it frees it with itself). optString, when not NULL and
 * not empty, is applied as the connection's options. eINVNULLARG for a NULL
 * hTFS or pHdbc; eNOMEMORY (nothing is left behind); the file server's code
 * when it cannot report its kind. On failure *pHdbc is NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsAllocSqlEx(KIV_TFS hTFS, KIV_BOOL_T defaultTFS, const char *optString,
                                                       KIV_SQL *pHdbc);
/* kiv_tfsAllocSqlEx(hTFS, KIV_FALSE, NULL, pHdbc). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_tfsAllocSql(KIV_TFS hTFS, KIV_SQL *pHdbc);
/* Releases a connection and everything it owns, its statements (oldest
 * first) among them; their handles are refused from then on. sOKAY;
 * eINVHANDLE; eSQL_NOTINUDF inside a user-defined function. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlFree(KIV_SQL hdbc);

/* Sets the size of the memory reserve (0: hold none) and the function told
 * when it is spent. Any reserve held is freed first; a size that cannot be
 * allocated gives eNOMEMORY with no reserve held. eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetMemoryReserve(KIV_SQL hdbc, uint64_t reserveBytes,
                                                             ZSQL_NOMEMFCN NotifyFcn, void *NotifyArg);
/* Installs the application's error callback (NULL removes it).
 * eINVHANDLE; eSQL_NOTINUDF inside a user-defined function. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetErrorCallback(KIV_SQL hdbc, ZSQL_ERRFCN errfcn, void *userData);

/* ---- connecting and databases ------------------------------------------------ */

/* Connects hSql: opens its system catalog database (named after tfsloc on a
 * remote file server) and then each database of the comma-separated list
 * db_uris (NULL or "": none) in openMode, in turn. A database that fails
 * disconnects again (every database closed, the catalog too) and its code
 * is returned. eINVHANDLE; eSQL_NOTINUDF inside a user-defined function;
 * eSQL_HDBCINUSE when already connected; eDBOPEN for a name given twice. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlConnect(KIV_SQL hSql, const char *tfsloc, const char *db_uris,
                                                    KIV_OPEN_MODE openMode);
/* kiv_sqlConnect in the connection's default open mode ("defaultopenmode"). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlConnectJNI(KIV_SQL hSql, const char *tfsloc, const char *db_uris);
/* Releases every statement and closes every database, the system catalog
 * included; kiv_sqlConnect may follow. eINVHANDLE; eSQL_NOTINUDF;
 * eCONNNOTOPEN when not connected. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlDisconnect(KIV_SQL hSql);
/* Whether hSql is connected. eINVHANDLE; eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlConnected(KIV_SQL hSql, KIV_BOOL_T *pbConnected);
/* Opens one more database. eDBOPEN when it is open already; eINVNULLARG;
 * eTRACTIVE inside an SQL transaction; the open's codes (eNODB for a
 * missing database when no catalog was given, eSQL_UNIONOPEN for a union
 * after a user database). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlOpenDatabase(KIV_SQL hSql, const char *dbName, KIV_OPEN_MODE openMode);
/* Closes an open database; statements that read it go back to SS_LIMBO and
 * entries opened after it take the next lower numbers. eDBNOTOPEN;
 * eINVNULLARG; eTRACTIVE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlCloseDatabase(KIV_SQL hSql, const char *dbname);
/* Closes every database (sOKAY when none is open); every statement goes
 * back to SS_LIMBO. eSQL_NOTINUDF; eTRACTIVE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlCloseAllDatabases(KIV_SQL hdbc);
/* The URIs (as given to open) of the open user databases, separated by ";", copied
 * with a terminator into dbnames (cut to fit); *bytesOut gets the full
 * length plus one. sTRUNCATE when cut; eINVNULLARG unless a buffer of a
 * non-zero size is given, or no buffer, a size of 0 and bytesOut. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetOpenDatabases(KIV_SQL hSql, char *dbnames, size_t bytesIn,
                                                             size_t *bytesOut);
/* The URI (as given to open) of the latest open database, copied with a terminator
 * when dbNameSize is above its length (*pResultSize: length plus one), else
 * cut to dbNameSize with sTRUNCATE (*pResultSize: dbNameSize). eDBNOTOPEN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetCurrentDbName(KIV_SQL hSql, char *pszDbName, size_t dbNameSize,
                                                             size_t *pResultSize);
/* The core handle of an open database. eINVNULLARG; eDBNOTOPEN. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetDatabase(KIV_SQL hSql, const char *dbName, KIV_DB *pDb);
/* Closes dbname when open, then drops it on the file server.
 * eSQL_NOTINUDF; eINVNULLARG; eTRACTIVE; the file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlDropDatabase(KIV_SQL hdbc, const char *dbname);
/* Deletes every row of every table of an open database. eSQL_NOTINUDF;
 * eINVNULLARG; eDBNOTOPEN; the core's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlDeleteAllRowsFromDatabase(KIV_SQL hdbc, const char *dbname);
/* Gathers the optimizer statistics of the open database dbname (UPDATE
 * STATISTICS ON dbname): samples every table, uses the statistics for the
 * statements prepared from now on and stores them in the database, where
 * every later open loads them. While it runs the connection's handle of
 * the database holds a read lock on every table and waits for its locks
 * without a time-out, so writers on other connections wait until the run
 * ends; the handle's "timeout" option is the same afterwards. A database
 * opened shared is sampled by worker threads (SET STATISTICS THREADS).
 * eSQL_NOTINUDF; eINVNULLARG; eTRACTIVE inside a transaction; eDBNOTOPEN;
 * the core's codes; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlUpdateStats(KIV_SQL hdbc, const char *dbname);
/* The catalog (DDL text, NULL: none) given to every database opened from
 * now on; a database that does not exist is created with it. eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetCatalog(KIV_SQL hdbc, const char *catalog);
/* The same with a catalog file, read when a database is opened.
 * eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetCatalogFromFile(KIV_SQL hdbc, const char *catFile);

/* ---- options ------------------------------------------------------------------ */

/* Applies an option string ("key=value ...", keys in key order): SQL keys
 * to the connection, database keys to databases opened later, keys of a
 * database on its file server to those and at once to every open user
 * database. The first bad pair stops it; earlier pairs stay applied. ""
 * does nothing. eINVNULLARG; eINVOPTION for an unknown key or one of the
 * file server; eSQL_NOTINUDF and eTRACTIVE for keys refused there
 * ("autocommit" inside an update transaction, eSQL_LOCKMODE with explicit
 * table locks); the value readers' codes (eINVOPTIONVALUE, eINVSTRING). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetOptions(KIV_SQL hdbc, const char *optString);
/* One key and its value, as kiv_sqlSetOptions. eINVNULLARG; eINVOPTION. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetOption(KIV_SQL hdbc, const char *keyword, const char *strValue);

/* The connection's date format, date separator and time format (options
 * "dateformat", "timeformat"). eINVNULLARG for a NULL output. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetDateFormat(KIV_SQL hSql, KIV_DATE_FORMAT *dfp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetDateSeparator(KIV_SQL hSql, char *dsp);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetTimeFormat(KIV_SQL hSql, KIV_TIME_FORMAT *tfp);
/* All four, the time zone (minutes) among them; NULL outputs are skipped. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetDateTimeFormat(KIV_SQL hSql, KIV_DATE_FORMAT *pDF, char *pDS,
                                                              KIV_TIME_FORMAT *pTF, int16_t *pTZ);

/* ---- transactions ------------------------------------------------------------ */

/* Kinds of SQL transaction (kiv_sqlTransStatus, kiv_sqlTransact); the
 * connection reports transTypeNone outside a transaction. */
typedef int32_t ZSQL_TRANS_TYPE;
enum {
    transTypeNone = 0,
    transTypeDefault = 1,
    transTypeUpdate = 2,
    transTypeRead = 3,
    transTypeSnapshot = 4,
    transTypeReadLock = 5,
    transTypeSavepoint = 6,
    transTypeDDL = 7
};

/* A transaction started by one of the start calls below. It stays a valid
 * argument until its transaction ends (through it, through the connection
 * or through SQL) or kiv_sqlTransFree frees it; after that the calls on it
 * answer eINVTRID without reading through it. */
typedef struct SQL_TRANS_S *KIV_SQL_TRANS;

/* The calls that change a transaction refuse with eSQL_NOTINUDF inside a
 * user-defined function and eDBNOTOPEN when the connection has no database
 * open; eNOMEMORY leaves the connection as it was. A failure is recorded on
 * the connection's diagnostics. */

/* Starts the update transaction "$SQLTRANS" over every open user database,
 * or, with table lists ("db.table;table;...", a table alone being one of
 * the latest open user database; NULL or "" for none), over the lists'
 * database only with those tables locked for writing (wlTables) and
 * reading (rlTables). Autocommit is off until the transaction ends, then
 * back as it was. The handle in *pSqlTrans (NULL: not wanted). eTRACTIVE
 * inside a transaction; eDBNOTOPEN with no user database open; eSYNTAX,
 * eTABNOTFOUND, eSQL_MULTIDBTRANS for a bad list; eSQL_TIMEOUT for a lock
 * not granted in time. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlStartUpdate(KIV_SQL hdbc, const char *wlTables, const char *rlTables,
                                                        KIV_SQL_TRANS *pSqlTrans);
/* The read transaction "$SQLTRANS", as kiv_sqlStartUpdate with a read list
 * only; autocommit is left as it is. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlStartRead(KIV_SQL hdbc, const char *rlTables, KIV_SQL_TRANS *pSqlTrans);
/* A snapshot "$SQLTRANS" of every open user database as of now (rlTables
 * is not used). eTRACTIVE; eDBNOTOPEN; eSQL_TIMEOUT. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlStartSnapshot(KIV_SQL hdbc, const char *rlTables, KIV_SQL_TRANS *pSqlTrans);
/* Commits the connection's transaction (sOKAY with none). A commit over
 * more than one database that fails to precommit in one rolls the whole
 * transaction back and reports that failure. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlEnd(KIV_SQL hdbc);
/* Rolls the connection's transaction back (sOKAY with none). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlEndRollback(KIV_SQL hdbc);
/* Rolls back to the savepoint txid, which stays set, or the whole
 * transaction when txid is NULL, "" or the transaction's name. eINVTRID for
 * a name that is neither. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlEndRollbackEx(KIV_SQL hSql, const char *txid);
/* Sets the savepoint txid (setting it again moves it). eTRNOTACT outside an
 * update transaction; eINVNULLARG for a NULL or empty txid. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSavepoint(KIV_SQL hSql, const char *txid);
/* Releases the savepoint txid and those set after it, keeping their
 * changes. eTRNOTACT; eINVNULLARG; eINVTRID when no such savepoint is set. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlRelease(KIV_SQL hSql, const char *txid);
/* Writes the update transaction's changes without committing them (its
 * savepoints are released first). eTRNOTACT outside an update
 * transaction. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlPrecommit(KIV_SQL hdbc);
/* Commits or rolls back the transaction of the handle. eINVNULLARG for a
 * NULL handle; eINVTRID for one whose transaction has ended or that was
 * freed. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlTransEnd(KIV_SQL_TRANS trans);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlTransEndRollback(KIV_SQL_TRANS trans);
/* Frees the handle; a transaction still in progress under it is rolled
 * back first (nothing of it stays behind holding locks). eINVNULLARG;
 * eINVTRID as kiv_sqlTransEnd. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlTransFree(KIV_SQL_TRANS trans);
/* The kind of the connection's transaction in *pTrType (transTypeNone
 * outside one). eINVNULLARG for a NULL pTrType. Allowed inside a
 * user-defined function. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlTransStatus(KIV_SQL hdbc, ZSQL_TRANS_TYPE *pTrType);
/* One entry for callers that carry a statement type: sqlSTART starts a
 * read, snapshot or update transaction by trType (no lists, no handle);
 * sqlCOMMIT, sqlROLLBACK (to txid, as kiv_sqlEndRollbackEx) and
 * sqlPRECOMMIT end or precommit, refused with eSQL_RDONLYFLAG when trType
 * says read or snapshot during an update transaction; sqlSAVEPOINT and
 * sqlRELEASE set and release txid. eSQL_INVTXTYPE for any other stype, or
 * another trType with sqlSTART; otherwise the codes of the call it makes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlTransact(KIV_SQL hConn, STMT_TYPE stype, ZSQL_TRANS_TYPE trType,
                                                     const char *txid);

/* ---- statements ------------------------------------------------------------- */

/* A new statement of hdbc in *pHstmt, in SS_LIMBO with type sqlNOSTMT;
 * statements are numbered 0, 1, ... in allocation order. eINVHANDLE;
 * eINVNULLARG for a NULL pHstmt; eNOMEMORY (nothing is left behind). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlAllocStmt(KIV_SQL hdbc, KIV_STMT *pHstmt);
/* The same, with a static (scrollable) cursor when cursorScrollable is
 * true and an updatable one when cursorUpdateable is true. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlAllocStmtJNI(KIV_SQL hdbc, KIV_BOOL_T cursorScrollable,
                                                         KIV_BOOL_T cursorUpdateable, KIV_STMT *pHstmt);
/* Releases a statement; its handle is refused from then on. sOKAY;
 * eINVHANDLE; eSQL_NOTINUDF inside a user-defined function. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtFree(KIV_STMT hstmt);
/* Closes the statement's result cursor, if any. sOKAY; eINVHANDLE;
 * eSQL_NOTINUDF inside a user-defined function. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtClose(KIV_STMT hstmt);

/* The state; eINVHANDLE; eINVNULLARG for a NULL pState. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetStmtState(KIV_STMT hstmt, ZSQL_STMT_STATE *pState);
/* The type of a compiled statement; eSQL_INVSTATE before that;
 * eINVHANDLE; eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetStmtType(KIV_STMT hstmt, STMT_TYPE *pStmtType);
/* The owning connection; eINVHANDLE; eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetSql(KIV_STMT hstmt, KIV_SQL *pHConn);

/* Compiles sqlstr (leading blanks and control characters skipped; a copy
 * is kept) into the statement, which becomes SS_PREPARED. A text holds one
 * statement, optionally ended by ";". eSYNTAX for a text that does not
 * parse, with the token at which it stopped as the condition's text;
 * eINVNULLARG for a NULL text; eSQL_INVSTATE while a result is being
 * fetched; eSQL_NOTINUDF inside a user-defined function; eNOMEMORY;
 * eINVHANDLE. A failure leaves the statement in SS_LIMBO with no compiled
 * statement. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtPrepare(KIV_STMT hstmt, const char *sqlstr);

/* kiv_stmtPrepare with the text's position in a source file (lineNum,
 * fileName: used for error positions; lineNum 0 keeps the statement's) and,
 * through the optional outputs, the statement type, the number of parameter
 * markers and, for a SELECT only, the number of result columns (0 for every
 * other type). A text nested deeper than the parser allows fails with
 * eSYNTAX, never by running out of stack. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtPrepareEx(KIV_STMT hstmt, const char *sqlstr, uint32_t lineNum,
                                                       const char *fileName, STMT_TYPE *stype, uint16_t *nopars,
                                                       uint16_t *nocols);

/* Executes a compiled statement: bound parameters are read, a statement
 * whose tables changed since it was compiled (here or by another
 * connection) is compiled again with its bindings kept, and the statement's
 * executor runs. A query becomes SS_EXECUTED with its result open for the
 * fetch calls. sOKAY; sTRUNCATE when a value was cut (outputs untouched);
 * sNEEDDATA when large-object parameters come at execution
 * (kiv_stmtParamData, kiv_stmtPutData); eSQL_INVSTATE for a statement that
 * was never prepared (before anything else is done) or is not compiled;
 * eSQL_NOTINUDF inside a user-defined function; eINVHANDLE; a parameter's
 * conversion code; the executor's codes. Through the optional outputs: the
 * number of result columns (SELECT and CALL, else 0), the values of the
 * output and input-output parameters (valid until the next execute) and
 * their count, and the generated-key report. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtExecuteEx(KIV_STMT hstmt, uint16_t *nocols, KIV_VALUE **ppResult,
                                                       uint16_t *pNoPars, KIV_GENKEY_T *pGKInfo);
/* kiv_stmtExecuteEx without outputs. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtExecute(KIV_STMT hstmt);
/* kiv_stmtPrepare, then kiv_stmtExecute; a failed prepare is returned
 * without executing. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtExecuteDirect(KIV_STMT hStmt, const char *sqlstr);
/* kiv_stmtPrepareEx (no source position), then kiv_stmtExecuteEx with only
 * the generated-key report. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtExecuteDirectEx(KIV_STMT hStmt, const char *sqlstr, STMT_TYPE *stype,
                                                             uint16_t *nopars, uint16_t *nocols, KIV_GENKEY_T *pGKInfo);
/* Advances a CALL to its next result set: sOKAY with a result ready,
 * sNODATA when there is none (for any other statement too, whose row count
 * then reads all ones). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtMoreResults(KIV_STMT hstmt);
/* Makes hplan a statement whose result lists the access plan of hquery (a
 * SELECT, UPDATE or DELETE). eSQL_DIFFCONNS; eSQL_INVSTATE; eSQL_INVSTMT;
 * eSQL_NOTINUDF. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtShowPlan(KIV_STMT hplan, KIV_STMT hquery);
/* The statement whose plan the system table of plans reports. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetQueryHandle(KIV_STMT hStmt, KIV_STMT hQuery);
/* Not provided: always eSQL_TBD. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtCallProcedure(KIV_STMT hStmt, const char *name, uint16_t noargs,
                                                           KIV_VALUE *args);

/* The statement's text copied with a terminator; *bytesOut its length.
 * When it does not fit the copy is cut to bytesIn - 1 characters, *bytesOut
 * is bytesIn and the result eTRUNCATED. eINVNULLARG; eSQL_INVSTATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetStmtString(KIV_STMT hstmt, char *pStmtbuf, size_t bytesIn,
                                                           size_t *bytesOut);
/* The number of result columns of a compiled statement (0 when it has
 * none). eINVNULLARG; eSQL_INVSTATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetNumResultCols(KIV_STMT hStmt, uint16_t *nocols);
/* Rows read or changed by the last execution. eINVNULLARG; eSQL_INVSTATE
 * before an execute. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetRowCount(KIV_STMT hStmt, uint64_t *pfTotal);
/* Whether a compiled query's rows may be updated. eSQL_NOTSELECT;
 * eSQL_INVSTATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetSelectType(KIV_STMT hstmt, SELECT_TYPE *seltype);
/* The folder put in front of the file names of IMPORT and EXPORT; NULL
 * clears it. eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetFilePath(KIV_STMT hStmt, const char *filePath);

/* ---- parameters ------------------------------------------------------------- */

/* Markers count from 1. A bound variable is read at every execute
 * (through its length indicator: KIV_PARAM_NULL, KIV_PARAM_DATA_AT_EXEC,
 * KIV_PARAM_NTS or a length in bytes); an assigned value is converted to
 * the marker's type and copied at once, and is final until the next
 * prepare. Binding and assigning need a compiled statement that is not
 * being fetched (eSQL_INVSTATE); a type that can never convert to the
 * marker's is refused then (eSQL_PARMTYPE), and data at execution is only
 * for large-object markers (eSQL_BLOBPARSONLY) of INSERT and UPDATE
 * (eSQL_DATAATEXEC). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtBindParameter(KIV_STMT hstmt, uint16_t parno, PAR_TYPE mode, KIV_TYPE type,
                                                           void *value, size_t maxlen, int64_t *vallen);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtBindOutputParameter(KIV_STMT hStmt, uint16_t parno, KIV_TYPE partype,
                                                                 int64_t *vallen);
/* Binds the marker named name (compared without regard to case).
 * eSQL_NAMEDPARAM when no marker has it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtBindNamedParameter(KIV_STMT hStmt, const char *name, PAR_TYPE mode,
                                                                KIV_TYPE type, void *value, size_t maxlen,
                                                                int64_t *pLenValue);
/* Assigns a value to the marker named name (when not NULL or empty) or
 * numbered parno; the caller's memory may be reused on return. A value that
 * does not convert fails with the conversion's code; a value cut to the
 * marker's length is accepted. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                         KIV_TYPE type, const void *value, int64_t vallen);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt8Param(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                             int8_t value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt16Param(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                              int16_t value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt32Param(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                              int32_t value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignInt64Param(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                              int64_t value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignFloatParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                              float value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignDoubleParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                               double value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignDateParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                             KIV_PACKED_DATE_T value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignTimeParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                             KIV_PACKED_TIME_T value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignTimestampParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                                  KIV_PACKED_TIMESTAMP_T value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignDecimalParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                                const KIV_BCD_T *value);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignGuidParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                             const KIV_UUID_T *value);
/* A NULL string assigns SQL NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignStringParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                               const char *value);
/* NULL bytes assign SQL NULL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignBinaryParam(KIV_STMT hStmt, const char *name, uint16_t parno,
                                                               const void *value, size_t bytesIn);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignNullParam(KIV_STMT hStmt, const char *name, uint16_t parno);
/* The marker's large object comes at execution (kiv_stmtPutData). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignBlobParam(KIV_STMT hStmt, const char *name, uint16_t parno);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignClobParam(KIV_STMT hStmt, const char *name, uint16_t parno);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtAssignWClobParam(KIV_STMT hStmt, const char *name, uint16_t parno);

/* Data at execution: after an execute returned sNEEDDATA, names the next
 * marker that needs data (sNEEDDATA with *parno and the token *value) or
 * ends the statement (sOKAY). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtParamData(KIV_STMT hstmt, uint16_t *parno, void **value);
/* The next piece of the current data-at-execution marker. eINVFCNSEQ;
 * eSQL_FCNARG for no bytes; the core's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtPutData(KIV_STMT hstmt, const void *value, size_t valLen);

/* The markers of a compiled statement: their number, and one's direction,
 * expected type, maximum length and nullability (NULL outputs skipped),
 * and name (copied with a terminator, cut with sTRUNCATE; *bytesOut its
 * length plus 1). eSQL_INVSTATE; eSQL_PARNUMBER; eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetNumParams(KIV_STMT hStmt, uint16_t *nopars);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetParameterDescr(KIV_STMT hStmt, uint16_t parno, PAR_TYPE *pPartype,
                                                               KIV_TYPE *type, size_t *varlen, int16_t *nullable);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetParamName(KIV_STMT hstmt, uint16_t parno, char *name, size_t bytesIn,
                                                          size_t *bytesOut);

/* ---- fetching --------------------------------------------------------------- */

/* The next row of an executed query: *result the visible column values
 * (valid until the next fetch) and *num their count. sOKAY with a row;
 * sNODATA once at the end, which leaves the statement SS_PREPARED (a
 * further fetch gives eSQL_NOSETATTR); eSQL_CURSTATE for a statement that
 * is not a query. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtFetch(KIV_STMT hstmt, KIV_VALUE **result, uint16_t *num);
/* A rowset of at most uMaxRows rows placed by fetchType (and nRowNum for
 * Absolute and Relative): *ppRows (valid until the next fetch) and
 * *puRowCount rows. sOKAY; sFETCHBEYOND when the rowset was moved to start
 * at the first row; sNODATA with no rows; eTRUNCATED when a row was cut;
 * eSQL_FETCHTYPE for anything but Next on a forward-only cursor;
 * eSQL_SQLERROR for uMaxRows 0. uLenArray is accepted and unused. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtFetchScroll(KIV_STMT hStmt, ZSQL_FETCH_TYPE fetchType, int64_t nRowNum,
                                                         uint32_t uMaxRows, const uint32_t *uLenArray,
                                                         ZSQL_ROW **ppRows, uint32_t *puRowCount);
/* Where the open cursor stands. eSQL_CURSTATE without one. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetCursorStatus(KIV_STMT hstmt, ZSQL_CURSOR_STATUS *pStatus);
/* Makes row rowPos (from 1) of the current rowset of a static cursor the
 * current row (for positioned updates). eSQL_CURPOS; eSQL_ROWVALUE;
 * eSQL_CURSTATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorPosition(KIV_STMT hStmt, uint32_t rowPos);
/* Cursor attributes, fixed before the statement is compiled: the type
 * (forward-only or static; eINVOPTION for another), the sensitivity (TRUE
 * forward-only, FALSE static) and updatability. eSQL_NOSETATTR;
 * eSQL_CURSTATE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorType(KIV_STMT hStmt, ZSQL_CURSOR_TYPE cursorType);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorSensitivity(KIV_STMT hStmt, KIV_BOOL_T sensitivity);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorUpdateable(KIV_STMT hStmt, KIV_BOOL_T updateable);
/* The cursor's name: at most 18 characters, not beginning with "SQLCUR"
 * or "SQL_CUR" (eSQL_INVCURSOR), unique among the connection's open
 * cursors (eSQL_DUPCURSOR). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtSetCursorName(KIV_STMT hstmt, const char *cursor);
/* The cursor's name (one is generated when none was set), copied with a
 * terminator; cut with sTRUNCATE. eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetCursorName(KIV_STMT hstmt, char *cursor, size_t bytesIn,
                                                           size_t *bytesOut);

/* ---- result columns --------------------------------------------------------- */

/* Result columns count from 1 as the application sees them (hidden
 * columns a query needs internally are skipped). The calls that read the
 * current row, and the describe calls, work on a called procedure's cursor
 * statement when one is open. */

/* Describes result column colno of a compiled query: its name copied with
 * a terminator into colname (*bytesOut its length plus 1; cut to
 * bytesIn - 1 characters with sTRUNCATE, the other outputs still filled)
 * and, through the non-NULL pointers, its type, array elements, display
 * width, precision (1 for KIV_BOOL), scale and nullability. eINVNULLARG
 * for a buffer without a size or a size without a buffer; eSQL_INVSTATE
 * before the statement is compiled; eSQL_NOTSELECT for a statement without
 * result columns; eSQL_COLNUMBER for colno 0 or beyond the last; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColDescr(KIV_STMT hstmt, uint16_t colno, char *colname, size_t bytesIn,
                                                         size_t *bytesOut, KIV_TYPE *pType, uint16_t *pElts,
                                                         uint16_t *pWidth, int16_t *pPrec, int16_t *pScale,
                                                         int16_t *pNullable);
/* The type of column colno of the current row. eINVNULLARG for a NULL
 * type; eSQL_CURSTATE for a statement that is not a query; eSQL_NOSETATTR
 * when no row is current; eSQL_COLNUMBER; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnType(KIV_STMT hstmt, uint16_t colno, KIV_TYPE *type);
/* The database and table that result column colno of a compiled query
 * reads, each copied with a terminator (its length plus 1 in the size
 * output; a cut copy gives sTRUNCATE). A column that is not a plain table
 * column gives two empty names and lengths 0. eINVARG for a buffer without
 * a size or a size without a buffer; eSQL_INVSTATE; eSQL_NOTSELECT;
 * eSQL_COLNUMBER; eDBNOTOPEN when the column's database is no longer open;
 * eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetTableName(KIV_STMT hstmt, uint16_t colno, char *dbname,
                                                          size_t bytesInDbname, size_t *bytesOutDbname, char *tabname,
                                                          size_t bytesInTabname, size_t *bytesOutTabname);

/* After a rowset fetch (kiv_stmtFetchScroll) the current row is the row of
 * the rowset the cursor stands on: the last one, or the one
 * kiv_stmtSetCursorPosition chose. */

/* Column colno of the current row of a query as the scalar the call
 * names (the signed getters read the unsigned type of their width too).
 * sOKAY; sNULLVAL for a NULL column, data untouched; eTYPEMISMATCH for a
 * column of any other type (kiv_stmtGetColumnType tells which getter
 * fits), data untouched; eINVNULLARG for a NULL data; eSQL_NOTSELECT for
 * a statement that is not a query; eSQL_CURSTATE when no row is current;
 * eSQL_COLNUMBER; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt8(KIV_STMT hStmt, uint16_t colno, int8_t *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt16(KIV_STMT hStmt, uint16_t colno, int16_t *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt32(KIV_STMT hStmt, uint16_t colno, int32_t *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnInt64(KIV_STMT hStmt, uint16_t colno, int64_t *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnFloat(KIV_STMT hStmt, uint16_t colno, float *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnDouble(KIV_STMT hStmt, uint16_t colno, double *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnDate(KIV_STMT hStmt, uint16_t colno, KIV_PACKED_DATE_T *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnTime(KIV_STMT hStmt, uint16_t colno, KIV_PACKED_TIME_T *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnTimestamp(KIV_STMT hStmt, uint16_t colno,
                                                                KIV_PACKED_TIMESTAMP_T *data);
/* A copy of the decimal or the 16-byte UUID the value holds. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnDecimal(KIV_STMT hStmt, uint16_t colno, KIV_BCD_T *data);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnGuid(KIV_STMT hStmt, uint16_t colno, KIV_UUID_T *data);

/* Column colno of the current row copied into a buffer. Binary: the bytes
 * of a binary or text value, min(bytesIn, length) of them; sTRUNCATE when
 * they do not all fit (bytesOut untouched), else *bytesOut takes the
 * length. String: the text of a text value with a terminator; cut to
 * bytesIn - 1 characters with sTRUNCATE when it does not fit, else
 * *bytesOut takes its length. A large object is read from its start
 * (String: whole characters, leaving room for the terminator) and
 * *bytesOut takes the bytes read; sTRUNCATE when it did not all fit.
 * Without a buffer only *bytesOut is set (a large object needs a buffer).
 * sNULLVAL for a NULL column, buffer untouched; eTYPEMISMATCH for a column
 * of another type or an array; eINVNULLARG for neither buffer nor size
 * output, or a buffer of fewer than 2 (Binary) or 0 (String) bytes;
 * eSQL_BLOBEXPR; eSQL_NOTSELECT; eSQL_CURSTATE; eSQL_COLNUMBER; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnBinary(KIV_STMT hStmt, uint16_t colno, void *data, size_t bytesIn,
                                                             size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnString(KIV_STMT hStmt, uint16_t colno, char *data, size_t bytesIn,
                                                             size_t *bytesOut);
/* Column colno of the current row into value. A column that is not a
 * large object is copied (its payload into memory the statement keeps until
 * its next execution). A large object comes in pieces: each call reads the
 * next piece of at most maxBytes bytes (whole characters for a character
 * object, followed by a terminator that len counts) at the column's read
 * position and moves it on; the piece stays valid until the column is read
 * again or the next fetch. maxBytes 0 reads nothing. sOKAY; sNULLVAL for a
 * NULL column; sNODATA, value without a value, when the object has nothing
 * more; eSQL_BLOBEXPR for a large object that is not a table column;
 * eINVNULLARG; eSQL_NOTSELECT; eSQL_CURSTATE when no row is current;
 * eSQL_COLNUMBER; eSQL_NOTINUDF inside a user-defined function; eNOMEMORY;
 * eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetData(KIV_STMT hstmt, uint16_t colno, KIV_VALUE *value, size_t maxBytes);
/* The large object of column colno piece by piece: without data, *bytesOut
 * takes the bytes (characters for a character object) left to read, and
 * the read position stays; with data, the next piece of at most bytesIn
 * bytes is read and copied into data from offset bytes into the piece
 * (never more than was read, no terminator added), and *bytesOut takes
 * what was left before this piece. Successive calls give consecutive
 * pieces. Codes as kiv_stmtGetData. kiv_stmtGetColumnClob is the same call
 * with a character buffer. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnBlob(KIV_STMT hStmt, uint16_t colno, size_t offset, void *data,
                                                           size_t bytesIn, size_t *bytesOut);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetColumnClob(KIV_STMT hStmt, uint16_t colno, size_t offset, char *data,
                                                           size_t bytesIn, size_t *bytesOut);

/* For user-defined-function code: pSource copied into pDest, its
 * variable-length payload into memory the statement keeps until its next
 * execution. eINVNULLARG; eNOMEMORY (pDest unchanged); eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtValCopy(KIV_STMT hstmt, KIV_VALUE *pDest, const KIV_VALUE *pSource);

/* kiv_stmtGetData on the row of the current rowset (kiv_stmtFetchScroll)
 * whose row id, the one that locates its large objects, is blobRowId: the
 * object's reading starts again from its beginning when the row differs
 * from the one read last. Codes as kiv_stmtGetData; eSQL_ROWVALUE when no
 * row of the current rowset carries blobRowId (or no rowset is current). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetDataAt(KIV_STMT hstmt, uint16_t colno, KIV_ROWID_T blobRowId,
                                                       KIV_VALUE *value, size_t maxBytes);

/* Positioned updates of the current row of a query compiled FOR UPDATE.
 * kiv_stmtUpdateColumn keeps a copy of value as the new value of result
 * column colno (pending until the next fetch, execution or close).
 * eINVNULLARG for a NULL value; eSQL_NOTSELECT; eSQL_COLNUMBER for 0 or
 * beyond the last column; eSQL_INVSTATE when no row is current;
 * eSQL_NOTUPDATEABLE for a column the query does not update;
 * eSQL_NOTINUDF inside a user-defined function; eNOMEMORY; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtUpdateColumn(KIV_STMT hstmt, uint16_t colno, const KIV_VALUE *value);
/* Writes the pending values to the current row, each converted to its
 * table column's type, all or none, inside the connection's update
 * transaction (started when there is none); the current row then shows
 * them, and they stay pending for the next kiv_stmtUpdateRow until
 * kiv_stmtCancelRow. A failure leaves the row and the current row as they
 * were, forgets the pending values and leaves the transaction usable.
 * eSQL_NOUPDCOLS without pending values; eSQL_AUTOCOMMIT with autocommit
 * on; eSNAPSHOTACTIVE in a read or snapshot transaction; eSQL_INVSTATE;
 * eDUPLICATE for a unique key the values would repeat, with the table's
 * name; eSQL_TIMEOUT; eNODB; eSQL_NOTUPDATEABLE for a row of a static
 * cursor that was not made updatable, other than the last row read; a
 * conversion's codes; the core's codes; eSQL_NOTINUDF; eNOMEMORY;
 * eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtUpdateRow(KIV_STMT hstmt);
/* Forgets the pending values. eSQL_NOTINUDF; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtCancelRow(KIV_STMT hstmt);

/* The row id of a row in *pRowid. For a query with a current row: that
 * of the row of its first table, or, with tabname, of the first table the
 * name names (its correlation name when it has one, else its table name,
 * without regard to case). For an INSERT: the row the connection inserted
 * last, when tabname is NULL or names the INSERT's table. eINVNULLARG for
 * a NULL pRowid; eSQL_INVSTATE before the statement is executed, or for a
 * query without a current row; eSQL_INVSELECT for a query whose rows a
 * sort or aggregation makes; eTABNOTFOUND for a name that names no table
 * of the statement; eSQL_CURSTATE for a row a static cursor's rowset
 * reads again from its cache, unless it is the first table's and the
 * cursor was made updatable; eSQL_INVSTMT for another statement;
 * eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetRowid(KIV_STMT hstmt, const char *tabname, KIV_ROWID_T *pRowid);

/* For user-defined-function code: pLval against pRval with the
 * evaluator's comparison (numbers exactly across types, NULL first, text
 * read as a date, time or timestamp against one) into *pCmp: KIV_LT,
 * KIV_EQ or KIV_GT. eINVNULLARG; eTYPEMISMATCH and the conversion's codes
 * for a text that is no such value; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtValCompare(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval,
                                                        KIV_COMPARE *pCmp);
/* For user-defined-function code: pLval + pRval and pLval / pRval with the
 * evaluator's arithmetic under the connection's decimal rounding mode
 * into *pResult (a payload in memory the statement keeps until its next
 * execution); an overflow gives a result with status vsDATALOSS; a NULL
 * operand a NULL. *pResult changes only on success. eINVNULLARG;
 * eTYPEMISMATCH for an operand without arithmetic; eSQL_INVARRAYOP for an
 * array; eDIVBY0 (kiv_stmtValDiv) for a zero divisor; eRANGE; eNOMEMORY;
 * eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtValAdd(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval,
                                                    KIV_VALUE *pResult);
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtValDiv(KIV_STMT hstmt, const KIV_VALUE *pLval, const KIV_VALUE *pRval,
                                                    KIV_VALUE *pResult);

/* ---- diagnostics ------------------------------------------------------------ */

/* Condition condno (1 the newest) of the connection's current diagnostics
 * area: through the non-NULL pointers its code, message text, condition
 * name (texts NULL when absent) and a diagnostics handle. eSQL_INVCONDNUM
 * for condno below 1 or beyond the last; eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetDiagRec(KIV_SQL hdbc, int32_t condno, KIV_RETCODE *pRetcode,
                                                       const char **pErrinfo, const char **pCondname, KIV_DIAG *pHDiag);
/* The routine name, statement number, line and column (cut to 16 bits) of
 * a diagnostics handle's area, through the non-NULL pointers. eINVHANDLE
 * for a handle without an area. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_diagGetPosition(KIV_DIAG hDiag, const char **pProcname, uint16_t *pStmtno,
                                                         int16_t *pLine, int16_t *pCol);
/* The current diagnostics area of the statement's connection (not a
 * copy). eINVHANDLE; eINVNULLARG. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetDiagStack(KIV_STMT hStmt, DIAG_AREA **ppDiag);
/* Discards every diagnostics area of the statement's connection, leaving
 * one empty area. eINVHANDLE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtFreeDiagInfo(KIV_STMT hStmt);

/* The last code recorded on the connection into *pRet (optional), and its
 * text ("message" or "message: info") copied with a terminator into
 * message. sTRUNCATE when the text and its terminator do not fit (the copy
 * is cut); eINVHANDLE, with "Invalid Handle" copied when a buffer is
 * given; eINVNULLARG without a buffer; eINVARG for a size of 0; the code
 * itself when it has no entry in the error table. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetLastError(KIV_SQL hSql, KIV_RETCODE *pRet, char *message,
                                                         size_t bytesIn);
/* The same for a statement (its connection's last error). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetLastError(KIV_STMT hStmt, KIV_RETCODE *pRet, char *message,
                                                          size_t bytesIn);
/* The statement's error status record filled from the last error (the
 * record and its texts stay the statement's). eINVHANDLE; eINVNULLARG;
 * eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_stmtGetErrorStat(KIV_STMT hstmt, ERR_STAT **ppES);

/* ---- names ------------------------------------------------------------------ */

/* The SQLSTATE and message of a code; eNOTFOUND for a code without an
 * entry. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_getErrorMsg(KIV_RETCODE ret, const char **sqlState, const char **errDescr);
/* The name of a statement type, "" for a value outside 0 to 51. */
KIV_EXPORT const char *kiv_getStmtTypeStr(int32_t stmtType);
/* The name of a fetch type, "" for a value outside 0 to 5. */
KIV_EXPORT const char *kiv_getFetchTypeStr(int32_t fetch_type);
/* The SQL name of a value type. */
KIV_EXPORT const char *kiv_getSqlTypeStr(KIV_TYPE type);

/* ---- user-defined functions and virtual tables ------------------------------ */

/* A module of user-defined functions is a table of UDFLOADTABLE rows, one
 * per function, that the application registers on a connection; the
 * connection references the rows (it does not copy them), so they must stay
 * valid while the connection lives. SQL finds a function by its udfName,
 * without regard to case; the four system functions ("query",
 * "last_insert_id", "last_insert_guid", "new_guid") come first, then the
 * modules in the order they were registered, the first row of a name
 * winning. A function with udfScalarCall is scalar; one with udfAggCall is
 * an aggregate, which needs udfAggResult and udfAggReset too.
 *
 * Every callback gets the statement that calls the function and the
 * registration context given with the module. regCtx is the module's;
 * fcnCtx is one function context of the module's size (fcnCtxBytes
 * zero-filled bytes): for a scalar function one per reference in a
 * statement, from udfInit to udfTerm; for an aggregate one per group.
 * Arguments come as an array of noargs values. While a callback runs, the
 * calls that change the connection or its statements refuse with
 * eSQL_NOTINUDF, and the core database handles of the connection report
 * their errors to nobody: a core call made by the callback returns its
 * code, which the callback may return in turn.
 *
 * A callback that fails returns a code other than 0 and says in its result
 * (when it has one) what the statement fails with: a text result is the
 * message (eSQL_UDF, "NAME() TEXT"), a SMALLINT result the (negative) code
 * itself ("in NAME()"), any other result eSQL_UDF ("invalid return code
 * from NAME()"); an accumulating aggregate's code is raised as it is. A
 * scalar call or aggregate result that succeeds without giving a typed
 * result fails the statement with eSQL_UDF. A payload set through the
 * value setters is copied; one set by pointer must stay valid until the
 * callback returns. */

/* The longest function name, its terminator included. */
#define KIV_UDF_NAME_SIZE 509

/* Compile time: the argument values known then (constants; parameters,
 * variables and subqueries as values without a type) in, the result type
 * and whether the function is deterministic (KIV_TRUE: the same arguments
 * give the same result) out. A failure fails the compile. */
typedef KIV_RETCODE (*UDF_CHECKFCN)(KIV_STMT hstmt, void *regCtx, uint16_t noargs, const KIV_VALUE *args,
                                    KIV_TYPE *resultType, KIV_BOOL_T *deterministic);
/* A statement that uses the function starts executing. */
typedef KIV_RETCODE (*UDF_INITFCN)(KIV_STMT hstmt, void *regCtx, void *fcnCtx);
/* The statement ends; pairs with a udfInit that ran. */
typedef void (*UDF_TERMFCN)(KIV_STMT hstmt, void *regCtx, void *fcnCtx);
/* A scalar function's value for one call, into result. */
typedef KIV_RETCODE (*UDF_SCALARCALLFCN)(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs,
                                         const KIV_VALUE *args, KIV_VALUE *result);
/* An aggregate takes the argument of one more row of its group. */
typedef KIV_RETCODE (*UDF_AGGCALLFCN)(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs,
                                      const KIV_VALUE *args);
/* An aggregate's value for its group, into result. */
typedef KIV_RETCODE (*UDF_AGGRESULTFCN)(KIV_STMT hstmt, void *regCtx, void *fcnCtx, KIV_VALUE *result);
/* An aggregate starts a new group. */
typedef KIV_RETCODE (*UDF_AGGRESETFCN)(KIV_STMT hstmt, void *regCtx, void *fcnCtx);

/* One function of a module; callbacks that do not apply are NULL. */
typedef struct UDFLOADTABLE_S {
    char udfName[KIV_UDF_NAME_SIZE]; /* its SQL name; "" ends a table counted by the registration */
    KIV_TYPE udfType;                /* the declared result type */
    UDF_CHECKFCN udfCheck;
    UDF_INITFCN udfInit;
    UDF_TERMFCN udfTerm;
    UDF_SCALARCALLFCN udfScalarCall;
    UDF_AGGCALLFCN udfAggCall;
    UDF_AGGRESULTFCN udfAggResult;
    UDF_AGGRESETFCN udfAggReset;
} UDFLOADTABLE;

/* Registers the noudfs rows of udftab as a module of hSql (noudfs 0: the
 * rows up to the first with an empty name), with the registration context
 * pRegCtx and function contexts of fcnCtxBytes bytes. Registered from a
 * database's SQL module while its kiv_sqlLoad runs, the module belongs to
 * that database and goes when it closes; otherwise it lives as long as the
 * connection. The rows are checked in order, and the first fault refuses
 * the whole table (nothing is registered) with eSQL_UDFDEFN and the text
 * "NAME: must specify a udfScalarCall or udfAggCall", "NAME: with a
 * udfScalarCall, all udfAgg* entries must be NULL", "NAME: udfAggResult not
 * specified", "NAME: udfAggReset not specified", "NAME: szFcnCtx argument
 * value must be > 0 for aggregate UDFs" (an aggregate with fcnCtxBytes 0),
 * or "missing UDF name" (an empty name among the noudfs rows). eINVHANDLE;
 * eSQL_NOTINUDF inside a user-defined function; eINVNULLARG for a NULL
 * udftab; eNOMEMORY (nothing is registered). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlRegisterUDFs(KIV_SQL hSql, uint16_t noudfs, const UDFLOADTABLE *udftab,
                                                         void *pRegCtx, uint32_t fcnCtxBytes);

/* Registers a compiled stored procedure or function on the connection
 * without compiling SQL: pProc is a definition such as the one that the C
 * source written for a routine under SET GENERATE PROC SOURCE FILE ON
 * defines (NAME_defn). The connection keeps a copy of its own (pProc is
 * only read) in its routine table, replacing a routine of that name; CALL
 * then runs it like one created by SQL. eINVHANDLE; eSQL_NOTINUDF inside a
 * user-defined function; eINVNULLARG for a NULL pProc; eSQL_INVPROC for a
 * definition of another format, a trigger's, one without its name or
 * arrays that its counts promise, or one whose statements fail the
 * engine's check; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlRegisterProcedure(KIV_SQL hSql, const PROC_DEFN *pProc);

/* Registers numTables virtual tables on the open database dbname of hdbc,
 * as kiv_dbRegisterVirtualTables does on its core handle (kivvtab.h): the
 * array is referenced, not copied, and replaces an earlier registration
 * for the cursors made from then on. eINVHANDLE; eSQL_NOTINUDF inside a
 * user-defined function; eINVNULLARG for a NULL dbname or vtTables, or
 * numTables 0; eDBNOTOPEN; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlRegisterVirtualTables(KIV_SQL hdbc, const char *dbname,
                                                                  const VTLOADTABLE *vtTables, uint32_t numTables,
                                                                  VTREG_CTX regCtx, size_t sysCtxSize);

/* ---- reading options back, encryption, hooks in core handles ------------------ */

/* One option's value as text: an SQL key's value in effect; any other key
 * the text it was set to on the connection (what databases opened later
 * get), "" when it was never set. Copied with a terminator into pszValue
 * (cut to fit); *bytesOut gets the whole length plus one. sTRUNCATE when
 * cut; eINVNULLARG for a NULL or empty keyword, and unless a buffer of a
 * non-zero size is given, or no buffer, a size of 0 and bytesOut (a size
 * query, answered sTRUNCATE); eINVOPTION for an unknown keyword or one of
 * the SQL statements only. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetOption(KIV_SQL hdbc, const char *keyword, char *pszValue, size_t bytesIn,
                                                      size_t *bytesOut);
/* The SQL options named in keywords (separated by ";"; NULL: every SQL
 * option; keys of other classes are skipped) with their values in effect,
 * as an option string "key=value;key=value" that kiv_sqlSetOptions reads
 * back to the same values. A text that does not fit is cut after its last
 * whole pair; otherwise as kiv_sqlGetOption. eSYNTAX for a name that is no
 * identifier; eINVOPTION for an unknown one. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlGetOptions(KIV_SQL hdbc, const char *keywords, char *optString,
                                                       size_t bytesIn, size_t *bytesOut);

/* Gives the connection an encryption object for the databases it opens
 * from now on (those open already keep theirs): each database handle gets
 * every object given, in the order given, and a database created then is
 * encrypted under the last one. The connection registers itself with the
 * object; an object freed first unregisters it, and releasing the
 * connection unregisters it from every object still alive. NULL takes all
 * of the connection's objects back. eINVHANDLE; eINVARG for an object that
 * cannot keep registrations; eNOMEMORY (nothing registered). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_sqlSetEncrypt(KIV_SQL hSql, KIV_ENCRYPT enc);

/* Turns a core database handle's row triggers on and installs the SQL
 * engine's trigger hooks in it, before or after its open (a database opened
 * afterwards, or reloaded, checks for triggers with them). A database that
 * holds no trigger changes rows as with triggers off; a change of a
 * database that holds triggers, which this engine cannot run yet, is
 * refused with eNOTIMPLEMENTED. sOKAY; eINVNULLARG for a NULL handle;
 * eINVDBID for one that is no database handle. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbTriggersOn(KIV_DB db);
/* Installs the SQL engine's routine check in a core database handle (the
 * core does not call it; the check answers eNOTIMPLEMENTED, eINVNULLARG
 * without a name or text). sOKAY; eINVNULLARG; eINVDBID. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbProcVerify(KIV_DB db);

KIV_EXTERN_C_END

#endif /* KIVSQL_H */
