/*
 * kivsqltypes.h - the types of the SQL interface: the connection and
 * statement handles, the statement states and types, the fetch and cursor
 * kinds, the application's callbacks and the diagnostics records.
 *
 * A connection (KIV_SQL) is made on a file-server handle and owns its
 * statements (KIV_STMT); both records belong to the SQL library and
 * applications only pass the pointers on. The diagnostics records
 * (DIAG_AREA, DIAG_COND) are handed out by the diagnostics calls for
 * reading and stay owned by the connection: they live until the next
 * prepare, execute or kiv_stmtFreeDiagInfo on it.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVSQLTYPES_H
#define KIVSQLTYPES_H

#include <stdbool.h>

#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "psptypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

struct CONN_DATA_S;
typedef struct CONN_DATA_S *KIV_SQL;

struct STMT_DATA_S;
typedef struct STMT_DATA_S *KIV_STMT;

/* States of a statement. A new statement is SS_LIMBO; "compiled" means a
 * state above SS_COMPILING. No call enters SS_ALLOCATED or SS_NODATA; they
 * stay for callers that test for them. */
typedef enum ZSQL_STMT_STATE_E {
    SS_LIMBO = 0,
    SS_ALLOCATED = 1,
    SS_COMPILING = 2,
    SS_PREPARED = 3,
    SS_EXECREADY = 4,
    SS_EXECUTED = 5,
    SS_NEED_DATA = 6,
    SS_FETCHING = 7,
    SS_NODATA = 8
} ZSQL_STMT_STATE;

/* Types of a prepared statement; sqlNOSTMT until a statement is prepared. */
typedef enum STMT_TYPE_E {
    sqlNOSTMT = 0,
    sqlOPEN = 1,
    sqlDBUNION = 2,
    sqlCLOSE = 3,
    sqlSELECT = 4,
    sqlINSERT = 5,
    sqlUPDATE = 6,
    sqlDELETE = 7,
    sqlSTART = 8,
    sqlCOMMIT = 9,
    sqlSAVEPOINT = 10,
    sqlRELEASE = 11,
    sqlROLLBACK = 12,
    sqlPRECOMMIT = 13,
    sqlCRPROC = 14,
    sqlDRPROC = 15,
    sqlCALL = 16,
    sqlSET = 17,
    sqlUNSET = 18,
    sqlSETSTATS = 19,
    sqlUNSETSTATS = 20,
    sqlLOCK = 21,
    sqlUNLOCK = 22,
    sqlINITDB = 23,
    sqlIMPORT = 24,
    sqlEXPORT = 25,
    sqlDROPDB = 26,
    sqlUPDSTATS = 27,
    sqlSETDBENC = 28,
    sqlDECLAREVAR = 29,
    sqlDECLAREROW = 30,
    sqlDECLARECOND = 31,
    sqlDECLARECUR = 32,
    sqlDECLAREHLR = 33,
    sqlBEGIN = 34,
    sqlEND = 35,
    sqlASSIGN = 36,
    sqlIF = 37,
    sqlGOTO = 38,
    sqlCUROPEN = 39,
    sqlCURFETCH = 40,
    sqlCURCLOSE = 41,
    sqlSIGNAL = 42,
    sqlRESIGNAL = 43,
    sqlRETURN = 44,
    sqlGETDIAGS = 45,
    sqlPREPARE = 46,
    sqlEXECUTE = 47,
    sqlDEALLOC = 48,
    sqlCRTRIG = 49,
    sqlDRTRIG = 50,
    sqlDDL = 51
} STMT_TYPE;

/* The command code a statement records in the diagnostics (its values come
 * with the statement compiler). */
typedef int32_t SQL_SCODE;

/* Kinds of fetch; fetchTypeMAX bounds them. */
typedef enum ZSQL_FETCH_TYPE_E {
    fetchTypeNext = 0,
    fetchTypePrior = 1,
    fetchTypeFirst = 2,
    fetchTypeLast = 3,
    fetchTypeAbsolute = 4,
    fetchTypeRelative = 5,
    fetchTypeMAX = 6
} ZSQL_FETCH_TYPE;

/* Kinds of result cursor. */
typedef enum ZSQL_CURSOR_TYPE_E { cursorTypeForwardOnly = 0, cursorTypeStatic = 1 } ZSQL_CURSOR_TYPE;

/* Where a result cursor stands (kiv_stmtGetCursorStatus). */
typedef enum ZSQL_CURSOR_STATUS_E {
    cursorStatusBeforeFirst = 0,
    cursorStatusFirst = 1,
    cursorStatusAtRow = 2,
    cursorStatusLast = 3,
    cursorStatusAfterLast = 4
} ZSQL_CURSOR_STATUS;

/* One row of a rowset (kiv_stmtFetchScroll): its own status, the row id
 * that locates its large objects (0 when it has none), and its visible
 * column values. */
typedef struct ZSQL_ROW_S {
    KIV_RETCODE status;
    KIV_ROWID_T rowId;
    KIV_VALUE *pVals;
    uint16_t usValCount;
} ZSQL_ROW;

/* What a query's rows may be used for (kiv_stmtGetSelectType). */
typedef enum SELECT_TYPE_E { selNORMAL = 0, selREADONLY = 1, selUPDATE = 2 } SELECT_TYPE;

/* Direction of a parameter marker. */
typedef enum PAR_TYPE_E { parUNKNOWN = 0, parINPUT = 1, parINOUT = 2, parOUTPUT = 3 } PAR_TYPE;

/* Length indicator values of a parameter (a bound indicator's content, or
 * the length passed to kiv_stmtAssignParam); 0 and above is a length in
 * bytes. */
#define KIV_PARAM_NULL ((int64_t)-1)         /* the value is NULL */
#define KIV_PARAM_DATA_AT_EXEC ((int64_t)-2) /* the value comes in pieces after execute */
#define KIV_PARAM_NTS ((int64_t)-3)          /* a NUL-terminated text */

/* The generated-key report of an INSERT or a CALL (all zero for other
 * statements): columnId 1 when keys are reported, the key column's name,
 * and the row ids of the rows inserted. Valid until the next execute. */
typedef struct KIV_GENKEY_S {
    int32_t columnId;
    const char *columnName;
    const KIV_ROWID_T *pRowIds;
    uint32_t numRowIds;
} KIV_GENKEY_T;

/* The application's error callback: called once for every failing framed
 * call with the connection, the final code, the message text of the error
 * ("" when none) and its data; its result is what the call returns. */
typedef KIV_RETCODE (*ZSQL_ERRFCN)(KIV_SQL hdbc, KIV_RETCODE code, const char *message, void *userData);

/* Told, with its argument, when the memory reserve was spent. */
typedef void (*ZSQL_NOMEMFCN)(void *notifyArg);

/* One condition of a diagnostics area. */
typedef struct DIAG_COND_S {
    struct DIAG_COND_S *next; /* the older condition */
    KIV_RETCODE status;       /* its code */
    char *cursor;             /* cursor name involved, or NULL */
    char *condname;           /* name of a declared condition, or NULL */
    char *errbuf;             /* message text, or NULL */
    uint32_t errbufsz;        /* its size with the terminator */
} DIAG_COND;

/* One diagnostics area: what a statement was, and its conditions. */
typedef struct DIAG_AREA_S {
    struct DIAG_AREA_S *next; /* the area below on the stack */
    SQL_SCODE cmdcode;        /* command code of the statement */
    SQL_SCODE dyncode;        /* for PREPARE and EXECUTE, that of the dynamic statement */
    uint64_t row_count;       /* the statement's row count when recorded */
    int16_t tractive;         /* an update transaction was active */
    char *procname;           /* routine name, or NULL */
    char *filename;           /* source file name, or NULL */
    uint16_t stmtno;          /* statement number in the routine */
    int32_t line;             /* source line */
    int32_t col;              /* source column */
    DIAG_COND *pCondArea;     /* the conditions, newest first */
} DIAG_AREA;

/* A diagnostics handle: one condition of one area (passed by value). */
typedef struct KIV_DIAG_S {
    DIAG_AREA *pDiagStmt;
    DIAG_COND *pDiagCond;
} KIV_DIAG;

/* ---- compiled routines ------------------------------------------------------ */

/* A compiled stored procedure or function as the SQL engine runs it: what a
 * connection's routine table holds, and what the C source written for a
 * routine (SET GENERATE PROC SOURCE FILE ON) defines as static data for
 * kiv_sqlRegisterProcedure. */

/* The tag field of a definition given as static data: it owns nothing. */
#define NULL_MEMTAG ((PSP_MEMTAG)0)

/* A variable, argument or trigger column of a routine. */
typedef struct VAR_DESCR_S {
    char *name;
    int32_t vtype; /* VAR_TYPE: 1 IN, 2 OUT, 3 INOUT argument, 4 scalar, 5 row, 6-8 conditions, 9 OLD, 10 NEW */
    uint32_t type; /* KIV_TYPE */
    uint16_t dim;
    uint16_t prec;
    uint16_t scale;
    uint8_t reserved0[2];
    uint64_t p; /* kind-specific: a trigger column's index; a block while compiling */
} VAR_DESCR;

/* One statement of a routine's body: its type, the size of its packet and
 * where the packet lies in the statement bytes. */
typedef struct STMT_DESCR_S {
    int32_t stype; /* STMT_TYPE */
    uint32_t pktsz;
    uint32_t pktpos;
    uint8_t reserved0[4];
    void *sxp; /* the statement's execution state while the routine runs */
} STMT_DESCR;

struct CRPROC_STMT_S;

/* A routine's definition. The members up to pCRProc are what a definition
 * given to kiv_sqlRegisterProcedure sets; the connection keeps its own copy
 * of it. */
typedef struct proc_defn {
    char ver[8]; /* "PRC$V05" */
    char *name;
    int32_t ptype;     /* 0 reads only, 1 may modify data, 2 trigger; -3..-1 registry states */
    uint32_t rtype;    /* a function's result type (KIV_TYPE), KIV_NOVAL for a procedure */
    uint64_t psm_time; /* compile time, seconds since 1970 */
    PSP_MEMTAG ssptag; /* the tag that owns the definition, NULL_MEMTAG for static data */
    uint16_t rprec;
    int16_t determ;
    uint16_t result_sets;
    uint16_t noargs;
    uint16_t maxvars;
    uint16_t maxcurs;
    uint16_t maxhdlrs;
    uint16_t maxnest;
    uint16_t noglobals;
    uint16_t nostmts;
    uint32_t noRLocks;
    uint32_t noWLocks;
    uint32_t stmtszlen;
    uint32_t stmtslen;
    char **globals; /* noglobals names of the connection's global variables, or NULL */
    VAR_DESCR *args;
    KIV_TABLE_ID *rlocktabs;
    KIV_TABLE_ID *wlocktabs;
    STMT_DESCR *stmts;
    uint8_t *stmtpkts; /* stmtslen bytes: the statement packets */
    char *dbname;
    char *tabname;
    char *filename;
    uint32_t start_line;
    struct CRPROC_STMT_S *pCRProc; /* the packet kept for its cache file, or NULL */
    /* Holders of the definition besides its slot; a held definition that
     * its slot let go of is detached and freed by its last holder. */
    uint32_t refs;
    bool detached;
} PROC_DEFN;

KIV_EXTERN_C_END

#endif /* KIVSQLTYPES_H */
