/*
 * ddl_entry.h - the doors of the DDL compiler: a whole DDL script, given as
 * text or as a file, compiled into a schema model (ddlCompileCatalog); the
 * same for a database handle, keeping the result as the handle's JSON
 * catalog text (dbCompileCatalog); statements run in the live DDL session of
 * an open database (dbExecuteDdlStatements); and the two print callbacks
 * through which generated catalog or DDL text reaches memory (memPrintFcn)
 * or a file (ddlFilePrintFcn).
 *
 * Scripts. A script is cut into statements at each ';' that stands outside
 * a quoted text ('...' strings with their doubled apostrophes and backslash
 * escapes, "..." names) and outside a comment (-- to the end of the line,
 * slash-star to star-slash). Text after the last ';' is the last statement;
 * a piece that holds only blanks and comments is no statement. A statement
 * whose first word begins with the letters "end" (any case) ends the script
 * without being run.
 *
 * Every statement runs, also after one failed: each failure is reported
 * (through ReportDDLError unless the option quiet is set) and the script
 * goes on, except after a failure that leaves the session unusable: no
 * database name, a database that already exists, or a code outside the DDL
 * group (memory, files). When any statement failed the call returns the
 * first failure's code and delivers no schema.
 *
 * A script file's name gives the database its name: the file's base name up
 * to its first '.', with '_' put in front of a leading digit and every
 * character that is neither letter nor digit made '_' ("9 my-db.sdl" gives
 * "_9_my_db"). Errors in a file name the file, line and column
 * ("%s:%d:%d: error: ").
 *
 * The core engine's database handle is the engine's own record; these entry
 * points reach it through its head, KIV_DB_DDL_HEAD, which the core embeds
 * as the handle's first member (its own first member is row.h's KIV_DB_HEAD,
 * so both heads sit at offset 0).
 */
#ifndef KIV_DDL_ENTRY_H
#define KIV_DDL_ENTRY_H

#include <stddef.h>

#include "ddl/catalog/cat_generate.h"
#include "ddl/ddl_structs.h"
#include "base/errors/errorapi.h"
#include "kivtypes.h"
#include "base/parse/lexer.h"
#include "psp/psp_log.h"
#include "base/stored/row.h"
#include "base/schema/schema.h"

KIV_EXTERN_C_BEGIN

/* The head of the core engine's database handle as the DDL entry points
 * read and write it. */
typedef struct KIV_DB_DDL_HEAD_S {
    KIV_DB_HEAD db;              /* the head row encoding reads; first */
    KIV_ERR hErr;                /* the handle's error handle */
    PSP_MEMTAG mtag;             /* the handle's tag: its catalog text lives here */
    PSP_MEMTAG ddlptag;          /* tag of the live session's statement buffers */
    KIV_DDL ddl;                 /* the live DDL session, or NULL */
    KIV_BOOL_T catalogAllocated; /* catalog was allocated in mtag by these entry points */
    char *catalog;               /* the handle's JSON catalog text, or NULL */
} KIV_DB_DDL_HEAD;

#ifdef __cplusplus
static_assert(offsetof(KIV_DB_DDL_HEAD, db) == 0, "the row head comes first");
#endif

/* The option vocabulary of ddlCompileCatalog, in the order it is read. */
typedef enum DDL_OPTS_E {
    DDL_NAMESPACE = 0,   /* "namespace": prefix of every database name */
    DDL_FORCE = 1,       /* "force": an existing catalog file does not stop CREATE DATABASE */
    DDL_ENCPASSCODE = 2, /* "passcode": kept, not used */
    DDL_QUIET = 3,       /* "quiet": errors are not printed */
    DDL_LOCALE = 4,      /* "locale": locale of a created database */
    DDL_UNICODE = 5,     /* "unicode": accepted and ignored */
    DDL_CATALOG = 6      /* "catalog": the one catalog file a statement naming a database may
                            read (empty: none); without it, the file named after the database */
} DDL_OPTS;

typedef struct DDL_KEY_S {
    const char *name;
    DDL_OPTS opt;
} DDL_KEY;

#define DDL_KEY_COUNT 7
extern const DDL_KEY ddlKeys[DDL_KEY_COUNT];

/* The settings of one compile. The texts are copies in the global tag. */
typedef struct DDL_PARAMS_S {
    const char *catalog; /* the DDL text or the file name */
    KIV_BOOL_T fromFile;
    const char *logFile; /* statements are logged here; no option sets it */
    char *nameSpace;
    KIV_BOOL_T force;
    KIV_BOOL_T quiet;
    KIV_BOOL_T unicode_enabled;
    char *encPasscode;
    char *locale;
    char *catalogFile; /* option "catalog": "" for none, NULL when not given */
} DDL_PARAMS;

/* The compile context of one call. */
typedef struct DDL_STMT_DATA_S {
    const char *filenm;       /* the script file's name, or NULL for text */
    PSP_FILE_STREAM input;    /* the open script file while it is read, or NULL */
    const char *inputBuffer;  /* the script text */
    size_t inputBufferOffset; /* where the next statement starts */
    size_t inputBufferLen;
    uint32_t startline;   /* line of the current statement's first character */
    uint32_t startcolumn; /* its column (from 0) */
    uint32_t currline;    /* line at inputBufferOffset, from 1 */
    size_t linestart;     /* offset of the first character of currline */
    char *stmtbuf;        /* the current statement, NUL-terminated */
    size_t szStmtbuf;     /* bytes allocated for stmtbuf */
    const char *stmtword; /* the statement's first significant character */
    uint32_t errcount;    /* errors reported */
    KIV_RETCODE lastCode; /* the last error printed, with its place: */
    int32_t lastLine;     /* the same error raised again at the end */
    int32_t lastColumn;   /* of the session is not printed twice */
    char lastInfo[128];
    KIV_BOOL_T quiet;     /* errors are recorded, not shown */
    char firstError[256]; /* the first error as shown: "LINE:COLUMN: error: NAME: text" */
    KIV_DDL ddl;
    B_LEX hLex;
    PSP_MEMTAG mtag; /* tag of the statement buffer */
    PSP_FILE_STREAM logfile;
    KIV_BOOL_T end_of_file;
    KIV_BOOL_T outOfMemory; /* the statement buffer could not grow: the cut stopped */
    KIV_BOOL_T freeCatTag;  /* the context made cattag and frees it */
    PSP_MEMTAG cattag;      /* tag of the schema being built */
    PSP_MEMTAG ddlptag;     /* the context's own memory */
    KIV_ERR hErr;           /* the context's error handle */
} STMT_DATA;

/* A growing text in memory that memPrintFcn writes: always NUL-terminated
 * after a print; bufferOffset does not count the NUL. */
typedef struct MEM_CAT_CTX_S {
    char *buffer;
    size_t bufferOffset;
    size_t bufferSize;
    PSP_MEMTAG mtag;
    KIV_ERR hErr; /* growth failures are raised here; may be NULL */
} MEM_CAT_CTX;

/* Compiles the script ddl (text, or a file name when fromFile is 1) under
 * the options optString ("namespace", "force", "passcode", "quiet",
 * "locale", "unicode"; NULL counts as ""). cattag holds the schema's names
 * that must outlive the call (NULL: the call makes its own and frees it);
 * validateFcns the validation table (may be NULL). On success *cat receives
 * the schema (the caller destroys it) and, for file input with a cattag
 * of the caller's, *pbasename (may be NULL) a copy of the file's base name
 * (cut at its first '.') in cattag. hErr receives the
 * failures of the call's own steps (may be NULL). 0; the first failing
 * statement's code (no schema); a set-up failure's code; a NULL text gives
 * 0 and no schema. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE ddlCompileCatalog(const char *ddl, KIV_BOOL_T fromFile, const char *optString,
                                                       PSP_MEMTAG cattag, const DDL_VALIDATE_FCNS *validateFcns,
                                                       SCH_INFO *cat, char **pbasename, KIV_ERR hErr);

/* Compiles the script for the database handle db (its head: KIV_DB_DDL_HEAD)
 * and keeps the schema's JSON catalog text as the handle's catalog, a copy
 * in the handle's tag. Failures are raised on the handle's error handle with
 * the text "dbCompileCatalog" and returned; eBADCAT when no schema came. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dbCompileCatalog(KIV_DB db, KIV_BOOL_T fromFile, const char *ddlFile,
                                                      const char *optString, const DDL_VALIDATE_FCNS *validateFcns,
                                                      KIV_ERR hErr);

/* Runs the statements stmts in the handle's live session (its head's ddl),
 * with the statement buffer in the head's ddlptag; the session stays open.
 * The first failing statement's code, else 0; eDDL_SYNTAX for NULL
 * statements; eINVFCNARG without a handle or session. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dbExecuteDdlStatements(KIV_DB db, const char *stmts);

/* A CAT_PRINT_FCN over a MEM_CAT_CTX. Growth failures are raised on the
 * context's error handle (when it has one) with the text "writing catalog
 * string" and returned; the text of the earlier calls stays, without any
 * part of the failed one. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE memPrintFcn(void *f, const char *format, ...) PSP_PRINTF_LIKE(2, 3);
/* A CAT_PRINT_FCN over a PSP_FILE_STREAM: eFILEIO when the write fails. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE ddlFilePrintFcn(void *file, const char *format, ...) PSP_PRINTF_LIKE(2, 3);

/* ---- the steps, declared for the tests --------------------------------------- */

/* Cuts the next statement of the context's text into stmtbuf (startline,
 * startcolumn and stmtword set); KIV_FALSE when no statement is left. The
 * statement keeps its ';'; its first line is padded with blanks to the
 * column it starts at. The buffer grows in the context's mtag; when it
 * cannot, outOfMemory is set and the cut ends. */
KIV_BOOL_T getStatementFromBuffer(STMT_DATA *pStmt);

/* The database name of a script file's base name (cut at its first '.'),
 * a new string in tag; NULL when memory runs out. */
char *ddlDbNameOfFile(const char *basename, PSP_MEMTAG tag);

/* The user error handler of a compile context (data: the STMT_DATA): prints
 * the error with its position to standard error and counts it. */
KIV_RETCODE ReportDDLError(KIV_ERR hErr, KIV_RETCODE rc, void *pCtx);

KIV_EXTERN_C_END

#endif /* KIV_DDL_ENTRY_H */
