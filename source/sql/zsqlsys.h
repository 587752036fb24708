/*
 * zsqlsys.h - the records of the SQL library: the handle header shared by
 * connections and statements, the connection record (CONN_DATA_S, behind
 * KIV_SQL) and the statement record (STMT_DATA_S, behind KIV_STMT).
 *
 * Ownership: a connection owns its statements, its error handle and its
 * tags (contag for the record and what lives as long as it, temptag for
 * scratch emptied by each call, diagtag for the diagnostics); a statement
 * owns its four tags (stmthndltag holds the record itself) and the parse
 * tag of its parse state. Freeing the owner frees its tags; the records are
 * plain structs in tag memory.
 *
 * Invariants: a live record's header says its kind (HTYPE_HDBC,
 * HTYPE_HSTMT) and points at itself; a released one says HTYPE_FREE until
 * its tag goes. A handle is usable only while the handle registry
 * (registry/handle_registry.h) holds it: entry checks ask the registry
 * before they read a record. The connection's statements form a doubly
 * linked list, newest at the head; hstmtallocs counts statements ever made
 * and numbers them.
 *
 * A statement's parse state (psp) and parser record (yypdata) are made
 * with it (compiler/sql_compiler.h); the packet (stmtpkt) is its last
 * compilation's. Fields that belong to machinery built later (the FROM
 * prescan's parse state, execution state, open databases, routines,
 * triggers, global variables, function modules) are opaque pointers kept
 * zero until then.
 *
 * The call frame's out-of-memory exit is an unwind target set on every tag
 * of a connection and its statements for the duration of one framed call
 * (frame/sql_frame.h); outside a call the tags carry none, so an
 * allocation failure there returns NULL.
 *
 * C++ only (the records embed engine records of the base library).
 */
#ifndef KIV_ZSQL_ZSQLSYS_H
#define KIV_ZSQL_ZSQLSYS_H

#include "base/containers/list.h"
#include "base/containers/stack.h"
#include "base/errors/errorapi.h"
#include "kivrowidtypes.h"
#include "kivsql.h"
#include "kivuuidtypes.h"
#include "base/options/db_config.h"
#include "base/options/db_tfs_config.h"
#include "base/options/sql_options.h"
#include "base/schema/schema.h"
#include "psp/psp_file.h"
#include "psp/psp_log.h"
#include "psp/psp_random.h"
#include "psptypes.h"
#include "sql/zsql_plan.h"
#include "sql/zsql_routine.h"

KIV_EXTERN_C_BEGIN

/* Kind of record a handle points at. */
/* HTYPE_HTRANS marks an SQL transaction record handed out by a start call
 * of the API (registry only: the record has no handle header). */
typedef enum HANDLE_TYPE_E { HTYPE_FREE = 2, HTYPE_HDBC = 5, HTYPE_HSTMT = 8, HTYPE_HTRANS = 11 } HANDLE_TYPE;

/* The header, first member (hzsql) of both records. */
typedef struct ZSQL_HANDLE_S {
    HANDLE_TYPE htype; /* HTYPE_HDBC, HTYPE_HSTMT, or HTYPE_FREE once released */
    void *h;           /* the record itself */
} ZSQL_HANDLE;

/* The application's error callback of a connection. */
typedef struct ZSQL_ERR_S {
    KIV_SQL hConn;
    ZSQL_ERRFCN errHandler;
    void *userData;
} ZSQL_ERR;

/* Lock modes of SQL transactions. */
typedef enum LOCK_MODE_E { lmIMPLICIT = 0, lmEXPLICIT = 1 } LOCK_MODE;

/* ZSQL_TRANS_TYPE and its values are public (kivsql.h). */

/* A cleanup: repairs a half-done call. Registered per call, run at most
 * once by the call's failure, then cleared. */
typedef void (*ZSQL_CLEANUP_FCN)(void *handle);

/* The CHECK constraints compiled for a statement (exec/row_checks.cpp). */
typedef struct ROW_CHECK_SET_S ROW_CHECK_SET;

/* Sizes of the texts held in the records. */
#define ZSQL_ERRBUF_SIZE 133
#define ZSQL_CURSOR_NAME_SIZE 19
#define ZSQL_MAX_DIAGS 100

/* Statistics sampling settings. */
typedef struct ZSQL_SAMPLING_S {
    uint16_t pctrows;
    uint32_t minrows;
    uint32_t maxrows;
} ZSQL_SAMPLING;
typedef struct ZSQL_AUTORUN_S {
    uint16_t pctrows;
    uint32_t minrows;
} ZSQL_AUTORUN;

/* ---- open databases of a connection (catalog/open_db.h) ---------------------------- */

/* One way to reach another table through a reference: from a member row to
 * its owner (xpFINDOWN) or from an owner through its members (xpNEXTMEM).
 * r names the reference by the table that holds it (the member table). */
typedef struct ACCESS_PATH_S {
    KIV_TBL_INDEX acc_tblNdx; /* the table reached */
    struct {
        KIV_TBL_INDEX tblNdx; /* the member table */
        KIV_REF_INDEX refNdx; /* the reference within it */
    } r;
    ACCESS_METHOD method;
} ACCESS_PATH;

/* One user table of an open database. */
typedef struct ZSQL_TBL_INFO_S {
    char *name;
    KIV_TBL_INDEX tblNdx;
    KIV_ROWID_T lastRowId; /* kept by the executors */
    uint16_t locked;       /* kept by the transaction layer */
    ACCESS_PATH *paths;    /* room for every reference that joins this table */
    uint16_t nopaths;
    int16_t stmttrigs; /* trigger-table slot of the first statement trigger; -1: none */
    /* The entry's trigsver + 1 when the table's stored triggers were last
     * loaded (catTriggersOn); 0: never. */
    uint64_t trigsLoaded;
} ZSQL_TBL_INFO;

typedef KIV_RETCODE (*UDF_LOADFCN)(KIV_SQL hdbc, void **userCtx);
typedef KIV_RETCODE (*UDF_UNLOADFCN)(KIV_SQL hdbc, void *userCtx);

/* The per-database SQL module ("kiv-sql-" + database name). */
typedef struct UDF_ENTRY_S {
    PSP_MOD_CTX modCtx;
    UDF_LOADFCN loadFcn;     /* "kiv_sqlLoad", or NULL */
    UDF_UNLOADFCN unloadFcn; /* "kiv_sqlUnload", or NULL */
    void *userCtx;           /* whatever the load function stored */
} UDF_ENTRY;

/* A module of user-defined functions registered on a connection
 * (udfMods, grown by 3): the application's table, referenced, not
 * copied, and the open database it is bound to (NULL: none). */
typedef struct UDF_MOD_S {
    uint16_t noUDFs;
    const struct UDFLOADTABLE_S *udfTable;
    void *pUdfRegCtx;
    uint32_t szUdfCtx; /* size of the per-call function context */
    struct OPEN_DB_S *odp;
} UDF_MOD;

/* One entry of the connection's table of open databases (dbs); entry 0 is
 * the system catalog. hDb NULL marks a closed slot. */
typedef struct OPEN_DB_S {
    char *name;    /* the database name of the URI */
    char *dbnSpec; /* the URI (or union list) as given to the open */
    KIV_DB hDb;
    KIV_BOOL_T dbunion;
    KIV_OPEN_MODE kivOpenMode;
    struct DBSTATS_S *pStats; /* optimizer statistics, or NULL */
    int64_t statsver;
    uint64_t trigsver;
    KIV_TBL_INDEX lastinstab;
    KIV_CURSOR tmpCursor; /* scratch cursor, freed with the entry */
    ZSQL_TBL_INFO *tblInfo;
    uint16_t tiCount;
    UDF_ENTRY *pUdf;
    ZSQL_DBID dbno; /* the entry's own index in dbs */
} OPEN_DB;

/* ---- routines, triggers and global variables of a connection ---------------------- */

/* States of a routine definition besides the loaded kinds of PROC_TYPE. */
#define ptDELETED (-3)
#define ptNOTLOADED (-2)
#define ptLOADING (-1)

/* A loaded (or registered, ptNOTLOADED) routine or trigger. Everything it
 * points at lives in ssptag, except for a registered name's placeholder,
 * which lives in the connection tag. */
/* PROC_DEFN, a routine's definition, is public (kivsqltypes.h). */

/* A trigger's slot data. */
typedef struct TRIG_INFO_S {
    char *tabname;
    uint16_t is_stmt_trig; /* 1: statement trigger, 0: row trigger */
    SCH_TRIG_INFO info;
    PSP_MEMTAG tag;
    int16_t next; /* slot of the table's next statement trigger, -1: none */
} TRIG_INFO;

/* One slot of the routine or trigger table. */
typedef struct PROC_ENTRY_S {
    uint16_t pno;
    KIV_BOOL_T disabled;
    PROC_DEFN *pDefn;
    uint8_t *stmtpkts;
    union {
        int16_t *globalrefs; /* routine */
        TRIG_INFO *trig;     /* trigger */
    } p;
    /* Entered by the application (kiv_sqlRegisterProcedure): no stored row
     * stands behind the routine, so none is looked for when it is used. */
    KIV_BOOL_T registered;
} PROC_ENTRY;
typedef PROC_ENTRY proc_entry;

/* A global variable (the connection's globals, maxglobals slots). */
typedef struct VAR_DATA_S {
    ZSQL_DBID dbno;
    VAR_DESCR desc;
    KIV_VALUE pVal;
    PSP_MEMTAG mtag;
} VAR_DATA;

struct CONN_DATA_S {
    ZSQL_HANDLE hzsql; /* htype HTYPE_HDBC */
    bool ansi_flag;
    bool optRedundantExprs;
    bool optUsePKey;
    uint16_t max_diags;
    uint16_t histosize;
    ZSQL_SAMPLING sampling;
    ZSQL_AUTORUN autorun;
    uint16_t nothreads;
    KIV_ERR hErr; /* shared by every statement of the connection */
    /* The out-of-memory exit of the call in progress (an unwind target, not
     * a jump buffer), NULL between calls, and the statement whose tags
     * carry it. */
    PSP_UNWIND_TARGET *NoMemoryExit;
    struct STMT_DATA_S *exitStmt;
    PSP_MEMTAG contag;
    PSP_MEMTAG temptag;
    struct STMT_DATA_S *hstmtlist; /* newest statement */
    struct STMT_DATA_S *hstmttail; /* oldest statement */
    uint64_t hstmtallocs;          /* never wraps: statement numbers stay ordered */
    struct STMT_DATA_S *currfetch_stmt;
    char *syscat_name;
    char *dbnames;
    struct OPEN_DB_S *dbs;
    uint16_t nodbs;
    /* The core handle whose triggers this connection runs when the
     * application changes its rows through the core interface (made by
     * that handle's trigInitFcn, freed by its trigTermFcn), and the next
     * such connection of the process; NULL for a connection of the
     * application. */
    KIV_DB triggersOf;
    struct CONN_DATA_S *nextInternal;
    bool connected;
    bool svAutocommit;
    bool trrdonly;
    LOCK_MODE lockmode;
    uint32_t iLockCount;
    int32_t xLockCount;
    KIV_ROWID_T LastInsertRid;
    KIV_UUID_T LastInsertGuid;
    char escape;
    uint16_t nodrprocs;
    uint16_t lastproc;
    uint16_t noprocs;
    struct PROC_ENTRY_S *proctable;
    uint16_t notrigs;
    uint16_t maxtrigs;
    struct PROC_ENTRY_S *trigtable;
    int16_t udfNest;
    uint16_t noUdfMods;
    uint16_t maxUdfMods;
    void *udfMods;
    KIV_RETCODE errcode;
    char errbuf[ZSQL_ERRBUF_SIZE];
    int16_t abortFlag;
    void *reserve;
    ZSQL_NOMEMFCN NoMemNotify;
    void *NotifyArg;
    PSP_RAND rnd;
    uint32_t uTempFileNo;
    TFS_TYPE tfsType;
    B_LL encList;
    int16_t callCount;
    PSP_FILE_STREAM debugFile;
    KIV_TFS hTFS;
    bool b_tfs_internal;
    uint16_t maxglobals;
    uint16_t noglobals;
    void *globals;
    PSP_MEMTAG diagtag;
    uint16_t nodiags;
    DIAG_AREA *diags_stack; /* the top area */
    DIAG_AREA diag_first;   /* the bottom area, held here */
    KIV_DB_SETTINGS db_settings;
    KIV_DB_TFS_SETTINGS db_tfs_settings;
    int16_t time_zone;
    KIV_SQL_OPTIONS opts;
    bool debugOptPlan;
    bool debugOptTables;
    bool debugProc;
    ZSQL_TRANS_TYPE transType;
    char *transId;
    uint32_t transFlags;
    B_STACK stTrans;
    void *catInfo;
    ZSQL_ERR zsqlErr;
    struct OPEN_DB_S *udf_odp;
    struct OPEN_DB_S *ddl_odp;
    /* Row triggers running (cxpFireTrig): their statements change rows in
     * the middle of the core's change of the firing row, inside its
     * transaction, and take no statement savepoint or commit of their own. */
    uint16_t rowTrigNest;
    /* The statement the outermost row trigger runs on, kept from firing to
     * firing (allocating one per row costs more than a small trigger
     * body), with its state as allocated (a copy in its own handle tag)
     * that each firing starts from; busy while a trigger runs on it, so
     * that a nested firing allocates a statement of its own. */
    struct STMT_DATA_S *fireStmt;
    struct STMT_DATA_S *fireStmtFresh;
    bool fireStmtBusy;
    /* The cleanups registered by the call in progress: the connection's
     * (connSetCleanup) and the statement whose cleanup is registered
     * (stmtSetCleanup); the error handle's cleanup runs both. */
    ZSQL_CLEANUP_FCN connCleanup;
    struct STMT_DATA_S *cleanupStmt;
};

struct STMT_DATA_S {
    ZSQL_HANDLE hzsql; /* htype HTYPE_HSTMT */
    KIV_SQL hdbc;
    struct STMT_DATA_S *next; /* older statement */
    struct STMT_DATA_S *prev; /* newer statement */
    uint64_t hstmt_no;
    struct STMT_DATA_S *err_hstmt;
    struct STMT_DATA_S *curs_hstmt;
    KIV_ERR hErr; /* the connection's */
    struct PARSE_STATE_S *psp;
    void *yypdata;
    struct PARSE_STATE_S *ts_psp;
    void *yyptabscan;
    STMT_TYPE stype;
    SQL_SCODE scode;
    ZSQL_STMT_STATE state;
    ZSQL_STMT_STATE svState; /* state at the start of the call in progress */
    int16_t udfNest;
    char *stmtstr;
    char cursorName[ZSQL_CURSOR_NAME_SIZE];
    void *stmtpkt;
    uint32_t stmtsz;
    void *execpkt;
    void *svRow;
    uint16_t maxpars;
    uint16_t nopars;
    void *curpar;
    int16_t parmdata;
    void *params;
    uint16_t nocols;
    void *updrow;
    PSP_MEMTAG stmttag;
    PSP_MEMTAG stmthndltag; /* holds the record */
    PSP_MEMTAG exectag;
    PSP_MEMTAG rowtag;
    void *pCall;
    uint64_t recompile;
    uint64_t totrows;
    ERR_STAT errStat;
    struct STMT_DATA_S *showplan;
    void *iefctxp;
    bool use_btree;
    bool schemachange;
    bool schemaAtLock; /* this execution's catalog check is its read-lock start's */
    bool closeOnCommit;
    char *lastError;
    uint32_t op_flags;
    char *file_path;
    uint32_t lineNum;
    char *fileName;
    void *rowIds;
    uint32_t maxRowIds;
    uint32_t numRowIds;
    char *rowIdColName;
    ZSQL_CURSOR_TYPE cursorType;
    bool cursorUpdateable;
    ZSQL_CLEANUP_FCN stmtCleanup;        /* the call's cleanup, or NULL */
    struct ROW_CHECK_SET_S *rowCheckSet; /* the CHECK constraints compiled for the packet (stmttag) */
    /* CREATE PROCEDURE or FUNCTION: the routine's name as the statement
     * writes it (an unquoted name in the case typed, not the catalog's
     * upper case), in stmttag with the packet; the base of the names of its
     * C source. NULL for any other statement. */
    char *routineNameWritten;
};

/* A node of the engine's lists (parse lists, column lists). The first node
 * holds the count; each node knows the first. */
typedef struct ZSQL_LIST_S {
    struct ZSQL_LIST_S *next;
    struct ZSQL_LIST_S *prev;
    struct ZSQL_LIST_S *first; /* the list's first node */
    uint32_t total;            /* nodes of the list; kept in the first node only */
    uint32_t seqno;            /* position from 0, or the length given when there is no object */
    void *obj;                 /* the object, copied or referenced */
} ZSQL_LIST;

/* Bits of op_flags. */
#define ZSQL_OPF_TRUNCATED 0x1u
#define ZSQL_OPF_IMPORTERRORS 0x2u
#define ZSQL_OPF_REPLAN 0x4u
/* Set while execute plans the statement again right after reading the
 * bound variables: every binding's val holds this execution's value, so
 * the optimizer may estimate with bound values as with assigned ones. */
#define ZSQL_OPF_BOUNDREAD 0x8u

KIV_EXTERN_C_END

static_assert(offsetof(CONN_DATA_S, hzsql) == 0, "the header comes first");
static_assert(offsetof(STMT_DATA_S, hzsql) == 0, "the header comes first");

#endif /* KIV_ZSQL_ZSQLSYS_H */
