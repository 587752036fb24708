/*
 * open_db.h - the table of open databases of a connection (dbs, nodbs):
 * analysing a database URI, allocating, opening and installing
 * a core handle, the per-database SQL module, resolving names to entries
 * and tables, and closing, dropping, emptying and reloading databases; and
 * the connection's modules of user-defined functions (udfMods), some of
 * which belong to an entry.
 *
 * Invariants: entry 0 is the system catalog from the first open until
 * catCloseAllDatabases; every entry's dbno equals its index; a slot that
 * becomes the next entry starts cleared (nothing of an earlier occupant);
 * tblInfo holds exactly the schema's user tables; the table grows by
 * kOpenDbGrowth entries. Entry numbers change when an earlier entry is
 * closed with compaction: prepared statements are renumbered then, any
 * other holder of a number must look it up again.
 *
 * These calls report codes and raise nothing themselves (a core handle's
 * error handler may raise on the connection's error handle inside a framed
 * call). Allocations are taken from contag and checked, so they may run
 * inside or outside a framed call.
 *
 * Callers: the thread that uses the connection (the table is not locked);
 * building access paths runs inside the process-wide critical section.
 * C++ only.
 */
#ifndef KIV_ZSQL_OPEN_DB_H
#define KIV_ZSQL_OPEN_DB_H

#include "kivtrans.h"
#include "sql/zsqlsys.h"

KIV_EXTERN_C_BEGIN

/* The table grows by this many entries. */
#define ZSQL_OPENDB_GROWTH 5u

/* Longest database qualifier, and longest table names kept, of a table
 * name given as text (catGetTableInfo); longer ones are refused
 * (eINVDBNAMESPEC / eTABNOTFOUND). */
#define ZSQL_QUAL_MAX 511u
#define ZSQL_QUALIFIED_TABLE_MAX 508u
#define ZSQL_TABLE_NAME_MAX 255u

/* A possibly qualified name: qual names the database (NULL: none). */
typedef struct QUAL_ID_S {
    const char *id;
    const char *qual;
} QUAL_ID;

/* ---- opening -------------------------------------------------------------------------- */

/* Analyses spec: a union ("a|b") is taken as it stands with *isUnion set,
 * allowed while no user database is open, else eSQL_UNIONOPEN. Otherwise a
 * name without a server location on a remote file server is placed on the
 * server of the connection's system catalog ("tfs-tcp://host:port/name"
 * after a connect to that server; "tfs:///name" when the catalog names no
 * server), a copy in temptag; *toOpen is spec itself otherwise. URI parser
 * codes. */
KIV_NODISCARD KIV_RETCODE getDatabaseInfo(KIV_SQL hdbc, const char *spec, const char **toOpen, KIV_BOOL_T *isUnion);
/* A core handle on the connection's file server with the connection's
 * error handler, settings and encryption objects; freed again on failure. */
KIV_NODISCARD KIV_RETCODE allocDatabase(KIV_SQL hdbc, KIV_DB *pDb);
/* The same; without withHandler the handle reports to no error handler, so
 * that another thread than the connection's may use it (the connection's
 * error handle is the connection thread's alone). */
KIV_NODISCARD KIV_RETCODE allocDatabaseEx(KIV_SQL hdbc, bool withHandler, KIV_DB *pDb);
/* Gives db the connection's catalog (catInfo), turns its triggers on and
 * opens it as name in mode; eUNAVAIL becomes eSQL_TIMEOUT, an unknown
 * catalog kind eSQL_SYSTEM. */
KIV_NODISCARD KIV_RETCODE hdbcOpenDatabase(KIV_SQL hdbc, const char *name, KIV_DB db, KIV_OPEN_MODE mode);
/* Enters an opened db as the next entry (number in *pDbno). A failure
 * leaves the slot as a closed entry (hDb NULL) and db with the caller. */
KIV_NODISCARD KIV_RETCODE catInstallDatabase(KIV_SQL hdbc, const char *spec, KIV_DB db, KIV_OPEN_MODE mode,
                                             KIV_BOOL_T isUnion, ZSQL_DBID *pDbno);
/* Opens and installs spec (the system catalog first when the table is
 * empty), then loads the database's module "kiv-sql-" + name when there is
 * one. A handle that opened but could not be installed is freed. */
KIV_NODISCARD KIV_RETCODE catOpenDatabase(KIV_SQL hdbc, const char *spec, KIV_OPEN_MODE mode, ZSQL_DBID *pDbno);
/* Opens the connection's system catalog as entry 0 (the table must be
 * empty). */
KIV_NODISCARD KIV_RETCODE catOpenSyscatDb(KIV_SQL hdbc);
/* On a remote file server: names the system catalog location + "syscat"
 * (tfsloc NULL or "": "tfs:///syscat"). Elsewhere nothing. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE catSetSyscatName(KIV_SQL hdbc, const char *tfsloc);
/* Before the first open of an empty table: on a remote file server the
 * system catalog is named after spec's server (catSetSyscatName). The URI
 * parser's codes, eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE setSyscatNameFromDbnSpec(KIV_SQL hdbc, const char *spec);
/* Stores catalog text (NULL: none) for databases opened later. eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE catalogSet(KIV_SQL hdbc, const char *catalog);

/* ---- options ------------------------------------------------------------------------------ */

/* Applies an option string to the connection (see conn_options.cpp); ""
 * does nothing. The first failing pair's code; earlier pairs stay. */
KIV_NODISCARD KIV_RETCODE setOptions(KIV_SQL hdbc, const char *optString);
/* "key=value" as a new text in tag, or NULL when memory runs out. */
char *optionPair(PSP_MEMTAG tag, const char *key, const char *value);
/* Applies optString to the core handle of every open user database,
 * stopping at the first failure. */
KIV_NODISCARD KIV_RETCODE setOptionsOnOpenDbs(KIV_SQL hdbc, const char *optString);

/* Typed setters of the SQL statements SET and UNSET. sqlSetAutocommit:
 * eSQL_NOTINUDF in a user-defined function, eTRACTIVE in a transaction,
 * eSQL_LOCKMODE with explicit table locks; the flag in opts and
 * svAutocommit. setDebugMode: the mode in opts; 0 turns the plan, table and
 * routine listings off, 2, 3 and 4 turn one of them on, others change no
 * listing. sqlSetTimeout: applied to every open user database (stopping at
 * the first failure), then stored for databases opened later; the
 * setter's refusal (eINVOPTIONVALUE) changes nothing. sqlSetTimezone: -840
 * to 840 minutes (eRANGE), stored for databases opened later and used by
 * the connection at once. sqlSetProcsDir: an existing directory
 * (eSQL_NODIRECTORY), or none for NULL or "", stored for databases opened
 * later. */
KIV_NODISCARD KIV_RETCODE sqlSetAutocommit(KIV_SQL hdbc, bool on);
KIV_NODISCARD KIV_RETCODE setDebugMode(KIV_SQL hdbc, int32_t mode);
KIV_NODISCARD KIV_RETCODE sqlSetTimeout(KIV_SQL hdbc, int32_t timeout);
KIV_NODISCARD KIV_RETCODE sqlSetTimezone(KIV_SQL hdbc, int16_t minutes);
KIV_NODISCARD KIV_RETCODE sqlSetProcsDir(KIV_SQL hdbc, const char *dir);

/* ---- table information ------------------------------------------------------------------ */

/* One record per user table of the entry's schema, with room for its
 * access paths; a failure frees what was built. */
KIV_NODISCARD KIV_RETCODE allocTableInfo(KIV_SQL hdbc, OPEN_DB *odp);
void _freeTableInfo(KIV_SQL hdbc, OPEN_DB *odp);
/* Fills the access paths of every table (inside psp_enterCritSec). */
KIV_NODISCARD KIV_RETCODE initAccessPaths(OPEN_DB *odp);
/* Drops the entry's cached information: cursor, table information,
 * statistics. */
void uninstallDatabase(KIV_SQL hdbc, OPEN_DB *odp);

/* ---- look-ups ------------------------------------------------------------------------------ */

/* 0 when odp's dbnSpec (bySpec) or name equals name case-insensitively,
 * else sNOTFOUND. */
KIV_NODISCARD KIV_RETCODE compareDbNames(const OPEN_DB *odp, const char *name, bool bySpec);
/* The entry number of name (URIs as given first, then names); pDbno may
 * be NULL. eDBNOTOPEN. */
KIV_NODISCARD KIV_RETCODE catGetOpenDbNumber(KIV_SQL hdbc, const char *name, ZSQL_DBID *pDbno);
/* The entry of name (NULL or "": the latest entry). eDBNOTOPEN; eNODB for a
 * closed slot, which is still returned. */
KIV_NODISCARD KIV_RETCODE catGetOpenDbEntryByName(KIV_SQL hdbc, const char *name, OPEN_DB **pOdp);
/* The latest open user database. eDBNOTOPEN when there is none. */
KIV_NODISCARD KIV_RETCODE catGetLastOpenDbEntry(KIV_SQL hdbc, OPEN_DB **pOdp);
/* As catGetOpenDbNumber / ...Entry, opening name in opts.defaultOpenMode
 * when it is not open. */
KIV_NODISCARD KIV_RETCODE catOpenAndGetDbNumber(KIV_SQL hdbc, const char *name, ZSQL_DBID *pDbno);
KIV_NODISCARD KIV_RETCODE catOpenAndGetDbEntry(KIV_SQL hdbc, const char *name, OPEN_DB **pOdp);
/* Resolves a table: with a qualifier in that database (eTABNOTFOUND),
 * without one in the entries from the latest down to the system catalog
 * (eDBNOTOPEN with fewer than 2 entries, else eTABNOTFOUND). hstmt is the
 * statement compiling (may be NULL). */
KIV_NODISCARD KIV_RETCODE catFindTable(KIV_STMT hstmt, KIV_SQL hdbc, const QUAL_ID *qid, ZSQL_DBID *pDbno,
                                       KIV_TBL_INDEX *pTblNdx);
/* The same for "db.table" or a table alone (looked up in the latest entry
 * only). A qualifier or table name over its limit is refused
 * (eINVDBNAMESPEC / eTABNOTFOUND), never cut. */
KIV_NODISCARD KIV_RETCODE catGetTableInfo(KIV_STMT hstmt, KIV_SQL hdbc, const char *tableSpec, ZSQL_DBID *pDbno,
                                          KIV_TBL_INDEX *pTblNdx);

/* ---- closing ------------------------------------------------------------------------------- */

/* Closes entry dbno (eNODB when out of range or closed): unloads its
 * module (a failing unload keeps the entry open), uninstalls it, frees the
 * core handle unless it is keep; with compact, later entries move down
 * and prepared statements are renumbered. */
KIV_NODISCARD KIV_RETCODE closeDatabase(KIV_SQL hdbc, ZSQL_DBID dbno, KIV_DB keep, bool compact);
/* Closes every entry, stopping at the first failure; on success frees the
 * table (the next open starts with the system catalog again). */
KIV_NODISCARD KIV_RETCODE catCloseAllDatabases(KIV_SQL hdbc, KIV_DB keep);
/* Closes name when open, then drops it on the file server (a bare name on
 * a remote one where getDatabaseInfo places it). A database the server
 * does not hold is eNODB, or 0 with ignoreMissing. */
KIV_NODISCARD KIV_RETCODE catDropDatabase(KIV_SQL hdbc, const char *name, bool ignoreMissing);
/* Rebuilds the entry's table information after a schema change and loads
 * the database's stored global variables that the connection lacks; the
 * first failure is returned. */
KIV_NODISCARD KIV_RETCODE catReloadDatabase(KIV_SQL hdbc, OPEN_DB *odp);
/* Deletes every row of every table of the open database name. */
KIV_NODISCARD KIV_RETCODE catInitDatabase(KIV_SQL hdbc, const char *name);
/* Ends trans: committed when rc is 0, else rolled back and rc returned. */
KIV_NODISCARD KIV_RETCODE transEndOrRollback(KIV_TRANS trans, KIV_RETCODE rc);

/* ---- modules of user-defined functions (udfMods) --------------------------------- */

/* A module is bound to the entry whose SQL module was being loaded when it
 * was registered (udf_odp), or to none: it lives until that entry closes,
 * else as long as the connection. The array grows by ZSQL_UDFMOD_GROWTH.
 * Whenever the table of open databases moves an entry (growth,
 * compaction), the modules bound to it follow it. */
#define ZSQL_UDFMOD_GROWTH 3u

/* The rows of a table counted up to the first with an empty name (at most
 * UINT16_MAX). */
uint16_t udfCountRows(const UDFLOADTABLE *table);
/* Checks the count rows in order: sOKAY, or eSQL_UDFDEFN with the first
 * fault's text in *fault (temptag, the caller frees it; NULL when the text
 * could not be made). */
KIV_NODISCARD KIV_RETCODE udfCheckTable(KIV_SQL hdbc, uint16_t count, const UDFLOADTABLE *table, uint32_t ctxBytes,
                                        char **fault);
/* Appends a module bound to udf_odp. eNOMEMORY leaves the list as it was. */
KIV_NODISCARD KIV_RETCODE catAddUdfModule(KIV_SQL hdbc, uint16_t count, const UDFLOADTABLE *table, void *regCtx,
                                          uint32_t ctxBytes);
/* Removes the modules bound to odp; later ones move down. */
void catDropUdfModules(KIV_SQL hdbc, const OPEN_DB *odp);
/* The modules bound to the entry at from are bound to to instead. */
void catMoveUdfModules(KIV_SQL hdbc, const OPEN_DB *from, OPEN_DB *to);
/* Asserts the list's invariants: within its capacity, every bound module
 * on an open entry of the table that has its SQL module loaded. */
void catCheckUdfModules(KIV_SQL hdbc);
/* The module whose row *ppUdfEntry (when given) is the first of that name
 * (without regard to case) among the connection's modules in the order
 * they were registered; NULL (and *ppUdfEntry NULL) when none has it. */
UDF_MOD *cxpFindUDF(KIV_SQL hdbc, const char *name, const UDFLOADTABLE **ppUdfEntry);

/* ---- the system functions (catalog/sys_udfs.cpp) ---------------------------------- */

/* The functions every connection has, found before any module's: "query",
 * "last_insert_id", "last_insert_guid" and "new_guid", each a row of
 * callbacks as a module's would be (none is an aggregate), with function
 * contexts of ZSQL_SYSUDF_CTX bytes. */
#define ZSQL_SYSUDF_COUNT 4u
#define ZSQL_SYSUDF_CTX 32u
extern const UDFLOADTABLE SysUDFTable[ZSQL_SYSUDF_COUNT];
/* The row of the system function name (without regard to case), or NULL. */
const UDFLOADTABLE *catFindSysUdf(const char *name);

KIV_EXTERN_C_END

/* The connection's and the statement's nesting counters raised while a
 * callback of a function runs: the interface calls on them refuse
 * (eSQL_NOTINUDF) until it returns, however it returns. */
class UdfNestScope {
  public:
    explicit UdfNestScope(KIV_STMT hstmt) : hstmt_(hstmt) {
        ++hstmt_->hdbc->udfNest;
        ++hstmt_->udfNest;
    }
    ~UdfNestScope() {
        --hstmt_->hdbc->udfNest;
        --hstmt_->udfNest;
    }
    UdfNestScope(const UdfNestScope &) = delete;
    UdfNestScope &operator=(const UdfNestScope &) = delete;

  private:
    KIV_STMT hstmt_;
};

#endif /* KIV_ZSQL_OPEN_DB_H */
