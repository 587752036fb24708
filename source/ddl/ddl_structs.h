/*
 * ddl_structs.h - the records of a DDL session: the session itself
 * (DDL_INFO, handle KIV_DDL), the tables it touched, the references it made
 * and the ones still waiting for their table, the actions left for commit,
 * the lists that grammar values carry, and the two callback tables through
 * which DDL on an open database reaches the core engine.
 *
 * Everything here lives in the session's memory: DDL_TABLE, DDL_REF,
 * FORWARD_REF and ALTER_ACTION records in the session tag (they outlive a
 * statement), DDL_LIST entries of grammar values in the parse tag (emptied
 * after each statement). The schema they point into has its own tag.
 *
 * The core engine fills DDL_DYNAMIC_FCNS and DDL_VALIDATE_FCNS with its own
 * functions and hands them to ddlBegin; a slot may be NULL, and is then
 * skipped.
 */
#ifndef KIV_DDL_STRUCTS_H
#define KIV_DDL_STRUCTS_H

#include "base/stored/encrypt_head.h"
#include "base/errors/errorapi.h"
#include "kivdatetypes.h"
#include "kivhandles.h"
#include "kivtypes.h"
#include "base/parse/lexer.h"
#include "base/containers/list.h"
#include "psp/psp_log.h"
#include "psptypes.h"
#include "base/schema/schema.h"
#include "base/parse/yyparse.h"

KIV_EXTERN_C_BEGIN

/* The database handle of the core engine (KIV_DB, kivhandles.h): the DDL
 * compiler only passes it to the callbacks and reads its head (KIV_DB_HEAD,
 * row.h). */

/* The kind of the statement being run. */
typedef enum DDL_STMTTYPE_E {
    ddlBENIGN = 0,
    ddlCREATEDB = 1,
    ddlCRDOMAIN = 2,
    ddlCRTABLE = 3,
    ddlALTERDB = 4,
    ddlALTTABLE = 5,
    ddlALTCOLUMN = 6,
    ddlDRTABLE = 7
} DDL_STMTTYPE;

/* A list that a grammar value carries (columns, names, sort columns):
 * entries appended at the tail (AddToList). */
typedef struct DDL_LIST_ENTRY_S {
    struct DDL_LIST_ENTRY_S *next;
    void *obj;
} DDL_LIST_ENTRY;

typedef struct DDL_LIST_S {
    uint16_t count;
    DDL_LIST_ENTRY *first;
    DDL_LIST_ENTRY *last;
} DDL_LIST;

/* A reference made in the session: the schema's reference and the indexes
 * of its referencing columns, in order. */
typedef struct DDL_REF_S {
    SCH_REF_INFO ri;
    uint16_t numCols;
    KIV_COL_INDEX *colIds;
} DDL_REF;

/* A table created (newTable 1) or altered in the session, with the
 * references (DDL_REF) made for it, which ddlFinalizeTable completes. A
 * dropped table's entry keeps its place without a table. */
typedef struct DDL_TABLE_S {
    SCH_TBL_INFO ti;
    KIV_BOOL_T newTable;
    B_LL llRefs; /* of DDL_REF; NULL until the first reference */
} DDL_TABLE;

/* A reference to a table not declared yet, waiting for a CREATE TABLE of
 * that name; file, line and column say where the reference was written. */
typedef struct FORWARD_REF_S {
    struct FORWARD_REF_S *next;
    DDL_REF *ref;
    char *pktabname;
    uint16_t nopkcols;
    DDL_LIST pkcols; /* names of the referenced columns (session tag) */
    char *file;      /* NULL when the text had no file name */
    int32_t line;
    int32_t column;
} FORWARD_REF;

/* An action the engine applies when a live DDL transaction commits. */
typedef enum ACTION_TYPE_E { actENCRYPT = 1 } ACTION_TYPE;

typedef struct ALTER_ACTION_S {
    struct ALTER_ACTION_S *next;
    ACTION_TYPE type;
    KIV_ENCRYPT enc;
    KIV_BOOL_T boolFlag;
} ALTER_ACTION;

/* ---- the callbacks of live DDL ----------------------------------------------
 *
 * Each returns 0 or the code the DDL compiler raises (at the statement's
 * position) to end the statement, except where the caller ignores it (a
 * dropped column, a dropped table). The first argument is the session's
 * open database. */

typedef KIV_RETCODE (*DDL_CREATE_TABLE_FCN)(KIV_DB db, SCH_TBL_INFO table);
typedef KIV_RETCODE (*DDL_DROP_TABLE_FCN)(KIV_DB db, SCH_TBL_INFO table);
typedef KIV_RETCODE (*DDL_CREATE_KEY_FCN)(KIV_DB db, KIV_KEY_ID key, KIV_DRAWER drawer);
typedef KIV_RETCODE (*DDL_CREATE_REF_FCN)(KIV_DB db, SCH_REF_INFO ref);
typedef KIV_RETCODE (*DDL_DROP_COL_FCN)(KIV_DB db, SCH_COL_INFO col);
typedef KIV_RETCODE (*DDL_DROP_KEY_FCN)(KIV_DB db, SCH_KEY_INFO key);
typedef KIV_RETCODE (*DDL_DROP_REF_FCN)(KIV_DB db, SCH_REF_INFO ref);
typedef KIV_RETCODE (*DDL_DROP_TRIG_FCN)(KIV_DB db, SCH_TBL_INFO table);
typedef KIV_RETCODE (*DDL_CHECK_ROWS_FCN)(KIV_DB db, SCH_TBL_INFO table);
typedef KIV_RETCODE (*DDL_CHECK_COLROWS_FCN)(KIV_DB db, SCH_TBL_INFO table, const DDL_LIST *cols);
typedef KIV_RETCODE (*DDL_CHECK_REFROWS_FCN)(KIV_DB db, SCH_REF_INFO ref);
typedef KIV_RETCODE (*DDL_CONVERT_CACHE_FCN)(KIV_DB db, SCH_TBL_INFO table);
typedef KIV_RETCODE (*DDL_FILL_COLUMN_FCN)(KIV_DB db, SCH_COL_INFO col);

/* The thirteen slots, in this order (the core engine's ddlDynamicFcns). */
typedef struct DDL_DYNAMIC_FCNS_S {
    DDL_CREATE_TABLE_FCN createTable;   /* a table created in live DDL is complete */
    DDL_DROP_TABLE_FCN dropTable;       /* a table is dropped */
    DDL_CREATE_KEY_FCN createKey;       /* a key is added to an existing table */
    DDL_CREATE_REF_FCN createRef;       /* a foreign key is added to an existing table */
    DDL_DROP_COL_FCN dropCol;           /* a column is dropped (also each column of a dropped table) */
    DDL_DROP_KEY_FCN dropKey;           /* a key is dropped */
    DDL_DROP_REF_FCN dropRef;           /* a foreign key is dropped */
    DDL_DROP_TRIG_FCN dropTrig;         /* a table is dropped: its triggers first */
    DDL_CHECK_ROWS_FCN checkRows;       /* a change needs an empty table */
    DDL_CHECK_COLROWS_FCN checkColRows; /* new referencing columns must be NULL in every row */
    DDL_CHECK_REFROWS_FCN checkRefRows; /* a dropped foreign key's columns must be NULL */
    DDL_CONVERT_CACHE_FCN convertCache; /* an existing table's row layout is about to change */
    DDL_FILL_COLUMN_FCN fillColumn;     /* a column added to an existing table has its default: the rows
                                           stored before take it (checkRows let it through) */
} DDL_DYNAMIC_FCNS;

/* Sets *hasNull when some row holds NULL in the column. */
typedef KIV_RETCODE (*DDL_CHECK_FOR_NULLS_FCN)(KIV_DB db, SCH_COL_INFO col, KIV_BOOL_T *hasNull);

/* Asked when a NOT NULL constraint is added to a column of a database that
 * exists (the core engine's ddlValidateFcns). */
typedef struct DDL_VALIDATE_FCNS_S {
    DDL_CHECK_FOR_NULLS_FCN checkForNulls;
} DDL_VALIDATE_FCNS;

/* ---- the session ------------------------------------------------------------ */

typedef struct DDL_INFO_S {
    char *stmtstr;             /* copy of the statement being run (parse tag) */
    char *nmspace;             /* option "namespace": prefix of database names, or NULL */
    char *dbname;              /* default database name given to ddlBegin, or NULL */
    char *locale;              /* option "locale": locale of a created database, or NULL */
    KIV_ERR hErr;              /* the caller's error handle */
    B_LEX hLex;                /* the shared lexer the statements are read with */
    B_YYPDATA *yypdata;        /* the parser record (session tag) */
    SCH_INFO sch;              /* the schema built or altered; NULL until there is one */
    uint16_t nextTable;        /* entries used in pTables */
    DDL_TABLE **pTables;       /* every table created or altered, in order */
    DDL_TABLE *curTab;         /* the table of the current statement */
    SCH_COL_INFO curCol;       /* the column of the current column clause */
    FORWARD_REF *pFwdRefs;     /* references waiting for their table, newest first */
    ALTER_ACTION *pActionList; /* actions for the engine at commit */
    uint32_t errcount;         /* errors counted against the session */
    PSP_FILE_STREAM logfile;   /* log of the statements run, or NULL */
    PSP_MEMTAG cattag;         /* the caller's catalog tag (names that outlive the session) */
    PSP_MEMTAG ddltag;         /* the session's own tag, which holds the session */
    PSP_MEMTAG parsetag;       /* memory of one statement, emptied after it */
    DDL_STMTTYPE stype;
    KIV_BOOL_T alter_db;                   /* 1 while an existing database is altered */
    KIV_BOOL_T overwrite_ok;               /* option "overwrite" */
    KIV_BOOL_T unicode_enabled;            /* option "unicode" */
    KIV_ENCRYPT enc;                       /* encryption of a database created in live DDL */
    KIV_DB db;                             /* the open database in live DDL, else NULL */
    KIV_DATE_FORMAT dateFormat;            /* of date literals; 2 (year, month, day) */
    const DDL_VALIDATE_FCNS *validateFcns; /* may be NULL */
    const DDL_DYNAMIC_FCNS *dynamicFcns;   /* NULL outside live DDL */

    /* Kept by the session itself. */
    KIV_BOOL_T ownsSch;           /* sch was made by the session (CREATE DATABASE, a catalog it
                                     read): ddlEndEx destroys it when it does not hand it out */
    PSP_UNWIND_TARGET *stmtFrame; /* the running statement's catch frame, else NULL */
    uint16_t maxTables;           /* room in pTables */
    char *catalogFile;            /* option "catalog": the one catalog file a statement naming a
                                     database may read ("": none), or NULL: the file named after
                                     the database (catMakeFileName) */
    char syntaxExpected[256];     /* what the parser expected at the running statement's syntax
                                     error ("expected ..."), "" when there was none; the raise
                                     that reports the error takes it */
} DDL_INFO;

typedef DDL_INFO *KIV_DDL;
typedef const DDL_INFO *KIV_DDL_C;

KIV_EXTERN_C_END

#endif /* KIV_DDL_STRUCTS_H */
