/*
 * db.h - the handle floor of the core: a database handle's configuration,
 * its life (allocation, the per-member caches, close and free), the
 * logins its members share, writing an in-memory database to disk,
 * emptying a database, dropping one on a file server, encrypting a whole
 * database, and the process-wide registry of file servers logged in to.
 *
 * Configuration. A handle's typed options live in config; row encoding and
 * the DDL compiler read the row format and the unicode flag from the
 * handle's head instead, so every change of config goes through
 * dbConfigure / dbHeadFollowConfig, which keep the head's copies equal.
 *
 * The caller owns the handle (one thread at a time); nothing else is held.
 * The connection registry is the one object of the core that threads share
 * (it has a mutex of its own). C++ only.
 */
#ifndef KIV_CORE_DB_H
#define KIV_CORE_DB_H

#include "core/db_structs.h"
#include "txconnctx.h"

/* Fills db->config from the text settings (a file-server handle's
 * database-handle defaults; NULL gives the defaults), its texts in the
 * handle's tag, and makes the head follow it. Codes: those of
 * b_optionInitializeDbHandle (eINVOPTIONVALUE, eINVSTRING, eNOMEMORY); on
 * a failure config holds the defaults and no texts, and the head follows
 * those. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dbConfigure(KIV_DB db, const KIV_DB_SETTINGS *settings);

/* Copies config's row_format and unicode_enabled into the head. Call it
 * after changing either in config. */
void dbHeadFollowConfig(KIV_DB db);

/* ---- handle lifecycle --------------------------------------------------- */

/* A new closed handle on tfs: its tag, configuration (tfs's database-handle
 * defaults) and database-on-server settings (media from their storage
 * word), lists, empty lock packets, error handle, mark pool with excl_mark,
 * key-currency and blob-position trees. eNOMEMORY, or the option copies'
 * codes (eINVOPTIONVALUE for a storage word it cannot read), raised on
 * tfs's error handle; a failure leaves nothing and *pDb NULL. */
KIV_NODISCARD KIV_RETCODE tfsAllocDatabase(KIV_TFS tfs, KIV_DB *pDb);
/* The same, and the handle owns tfs (dbFree frees it with tx_tfsFree). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE tfsAllocDatabaseWithDefaultTFS(KIV_TFS tfs, KIV_DB *pDb);
/* The join-currency tree and each member's item-handle pool, item cache
 * (the item floor's callbacks, the member as context) and drawer map. A
 * failure is raised ("join_open", "dio_init_dbi") and leaves none of them.
 * dbCleanupSubsystems removes them (and the drawers' key objects). */
KIV_NODISCARD KIV_RETCODE dbInitializeSubsystems(KIV_DB db);
void dbCleanupSubsystems(KIV_DB db);
/* Frees the members (schemas, write-list arrays, buffers), db_inst, the
 * compressor and the buffer pool. The caches must be gone. */
void termfree(KIV_DB db);
/* Closes the handle. An open one first settles its work with the server:
 * an exclusive handle's cache is committed; a running transaction is rolled
 * back (canAbort) or the close refused with eTRACTIVE, the handle left
 * open; a whole-database snapshot ends; locks are released. A failure
 * there returns at once with the handle open, except eTX_NETWRITE (the
 * server is gone): the close then goes on locally and reports it. From then
 * on the handle ends closed whatever the server answers: the database's
 * module unloaded (dbUnloadModule), every cursor linked to the handle freed
 * (cursorFree), each member closed
 * (or dropped, destroy: eTFS_DBOPEN when others have it open, the member
 * closed all the same), logins given back, caches, schemas, lock records
 * and an owned catalog text gone; options, pools, trees and the error
 * handle stay. Result: the first failure, else sTRABORTED (raised) when
 * work was thrown away, else sOKAY. A handle whose open failed half-way
 * only has its members let go. */
KIV_NODISCARD KIV_RETCODE dbClose(KIV_DB db, KIV_BOOL_T destroy, KIV_BOOL_T canAbort);
/* Closes the handle when open and frees it with its tag (magic 0 first),
 * and with it every cursor still linked to it; logins of the handle that a
 * failed open left on the file-server handle's list are given back
 * (remove_connection). Always sOKAY. */
KIV_NODISCARD KIV_RETCODE dbFree(KIV_DB db);
/* Has the file server write the in-memory database to its twin on disk:
 * eDBNOTOPEN, eREADONLY, eNOTLOCKED (a shared handle must hold every table
 * but the virtual ones), or the server's code, raised "dbPersistInMemory".
 * An exclusive handle's cache is committed first. */
KIV_NODISCARD KIV_RETCODE dbPersistInMemory(KIV_DB db);
/* After an open or a schema reload: with the trigger status undefined the
 * handle reads only when the database has triggers (*prc_status
 * sTRIGGERSREADONLY), else it is writable (read-only modes stay); triggers
 * on and present set trigCheck; trigInitFcn's failure is returned. */
KIV_NODISCARD KIV_RETCODE dbTriggersInit(KIV_DB db, KIV_RETCODE *prc_status);
/* Unlinks login (count 0) from hTFS's list, logs it out and frees it. */
void remove_connection(RT_CONN_INFO *login, KIV_TFS hTFS);
KIV_NODISCARD KIV_RETCODE dbGetTFS(KIV_DB_C db, KIV_TFS *out);
/* hTFS's type, TFS_TYPE_DEFAULT without one. */
TFS_TYPE dbGetTFSType(KIV_DB_C db);
/* The single member's server UUID: eINVFORUNION, eDBNOTOPEN raised. */
KIV_NODISCARD KIV_RETCODE dbGetTFSUuid(KIV_DB_C db, KIV_UUID_T *out);
/* The bufferPool's callbacks: user data is the handle's tag. */
void buffer_constructor(void *userData, void *object);
void buffer_destructor(void *userData, void *object);

/* ---- emptying and dropping databases ------------------------------------ */

KIV_NODISCARD KIV_RETCODE dbInitialize(KIV_DB db);
KIV_NODISCARD KIV_RETCODE kivDropDatabase(KIV_TFS hTFS, const char *dbNameSpec, KIV_ERR hErr);

/* ---- encrypting a whole database ----------------------------------------- */

/* Puts every stored drawer under dest (NULL decrypts): one committed root
 * update per user drawer and one for the system drawers together. A drawer
 * whose key type stays and full is false keeps its key (only item zero's
 * key material changes); every other drawer gets a new key and all its
 * items rewritten. Nothing is written before every drawer's item zero was
 * read and every encrypted drawer has its key objects (eINVENCRYPT). A
 * failure (eINVARG for a dest without the slots a rewrite needs;
 * eTRACTIVE with an update running; the item floor's, the file server's
 * and the commit's codes) leaves the drawers before it under dest, the
 * failed one and those after it as they were, in the file server and in
 * the handle; a drawer without item zero is left alone. */
KIV_NODISCARD KIV_RETCODE dbDoEncrypt(KIV_DB db, KIV_ENCRYPT_C dest, KIV_BOOL_T full);

/* ---- the registry of file servers ----------------------------------------- */

/* The process-wide object "connInfo" (two words): the B-tree "global
 * conns" of entries, which has a mutex of its own, and the registry's tag
 * (with a mutex), which owns the entries and their contexts. */
typedef struct CONN_INFO_GLOBAL_S {
    B_BT tree;
    PSP_MEMTAG tag;
} CONN_INFO_GLOBAL;

/* One entry: never changed or removed while the registry lives. */
typedef struct CONN_INFO_ENTRY_S {
    KIV_UUID_T uuid;      /* the server's UUID, the key: first */
    KIV_DB db;            /* the handle that first recorded the server */
    TX_CONN_CTX *connCtx; /* a copy in the registry's tag */
} CONN_INFO_ENTRY;

/* The init and term callbacks of "connInfo" and the order of its entries
 * (the server's UUID, byte by byte). */
KIV_NODISCARD KIV_RETCODE connInit(void *global);
void connTerm(void *global);
KIV_COMPARE connCompare(const void *a, const void *b, void *context);
/* The connection context recorded for the server uuid: sNOTFOUND when no
 * handle of this process logged in to it. */
KIV_NODISCARD KIV_RETCODE connFind(const KIV_UUID_T *uuid, const TX_CONN_CTX **connCtx);
/* Records the server uuid reached through connCtx (a copy is kept) by db,
 * unless it is recorded already: the first handle stays, also when threads
 * add one server at once (each succeeds). eINVNULLARG without a context;
 * eNOMEMORY leaves no entry. */
KIV_NODISCARD KIV_RETCODE connAdd(KIV_DB db, const KIV_UUID_T *uuid, const TX_CONN_CTX *connCtx);

/* Sets the handle's options from an option text (NULL or empty: nothing).
 * Pairs are taken in key order; a file-server key is kept as text (and the
 * whole text goes to every member's server while open), a handle key
 * parsed into config. eINVOPTION, eDBOPEN (a closed-only key while open),
 * the parsers' codes, the servers'; raised "dbSetOptions". Pairs before a
 * failing one keep their effect. */
KIV_NODISCARD KIV_RETCODE dbSetOptions(KIV_DB db, const char *optString);
/* tx_dbSetOptions on every member in order, stopping at the first failure;
 * sOKAY while closed. */
KIV_NODISCARD KIV_RETCODE dbSetOptionsTFS(KIV_DB db, const char *optString);

/* One option of the vocabulary set from a value: the one-pair text the
 * table's spelling of keyword and value make goes to dbSetOptions. The
 * values of "error_format" and "procs_dir" are quoted (backslashes and
 * double quotes escaped), so they arrive whole whatever they hold; other
 * values stand as given. eINVOPTION ("dbSetOption") for an unknown
 * keyword; eNOMEMORY; dbSetOptions' codes. */
KIV_NODISCARD KIV_RETCODE dbSetOption(KIV_DB db, const char *keyword, const char *value);
/* One option's value as text (the buffer protocol of option_text.h): a
 * key of the file-server classes from the first member's server while
 * open, else from tfs_settings; any other key from config. eINVNULLARG
 * for a NULL or empty keyword and for buffer and bytesOut both NULL;
 * eINVOPTION; the renderers' and the server's codes; raised
 * "dbGetOption". */
KIV_NODISCARD KIV_RETCODE dbGetOption(KIV_DB db, const char *keyword, char *buffer, size_t bytesIn, size_t *bytesOut);
/* Every option as one option string: the handle options from config, then
 * the database's server settings (the first member's server's while open,
 * tfs_settings while closed). The buffer (when given with a size) is
 * zero-filled, then gets as many whole pairs as fit (sTRUNCATE when not
 * all did); *bytesOut the whole text's length plus one. eINVNULLARG for
 * buffer and bytesOut both NULL; eNOMEMORY; the renderers' and the
 * server's codes; raised "dbGetOptions". */
KIV_NODISCARD KIV_RETCODE dbGetOptions(KIV_DB db, char *buffer, size_t bytesIn, size_t *bytesOut);
/* Handle switches: options with a bit of 0xF0000000 are ignored; on an
 * open handle the bit 0x40 gives eDBNOTCLOSED ("dbopt"); the bit 0x20
 * sets config.tx_test (mode 1: on, else off); other bits do nothing. The
 * SQL engine calls it. */
KIV_NODISCARD KIV_RETCODE dbSetOpt(KIV_DB db, uint32_t options, int32_t mode);
/* Where the handle's database lives (the "storage" setting's media). */
KIV_PRIVATE_STORAGE_MEDIA dbGetStorageMedia(KIV_DB_C db);

/* ---- the public calls' own steps ------------------------------------------ */

/* Opens the closed handle on a name list of one database (members
 * of a union joined by "|") in mode shared, exclusive or read-only, then
 * loads the database's module (dbLoadModule). The handle's unicode flag is
 * cleared first. Codes, raised on the handle: eINVNULLARG ("dbOpen");
 * eINVDBNAMESPEC for an empty text ("dbOpen") or more than one database;
 * eDBOPEN ("dbOpen") on an open handle; eOPENMODE
 * ("dbCheckForValidOpenMode") for another mode; parseDatabaseNames' and
 * openDatabase's codes (sTRIGGERSREADONLY on success included). A module
 * that fails to load (not for being missing) closes the handle again and
 * its code is the result: a failed open always leaves the handle closed. */
KIV_NODISCARD KIV_RETCODE dbOpen(KIV_DB db, const char *dbNameSpec, KIV_OPEN_MODE mode);
/* The per-database module of the open handle: "lib" "kiv-db-" + the first
 * member's database name ".so" loaded through the library search path; a
 * name holding "/" loads none (it would make the library name a path). A
 * missing library is no error (sOKAY, pVTEntry stays NULL). A loaded one
 * becomes pVTEntry; its "kiv_dbLoad", when exported, is called with the
 * handle and &pVTEntry->userCtx. eNOMEMORY ("dbLoadModule") leaves no
 * module. */
KIV_NODISCARD KIV_RETCODE dbLoadModule(KIV_DB db);
/* At the close: the module's "kiv_dbUnload", when exported, is called with
 * the handle and its context, the library unloaded and pVTEntry cleared.
 * Nothing without a module. */
void dbUnloadModule(KIV_DB db);

/* The catalog a closed handle creates a database with. NULL: none (an
 * owned text freed). Text beginning with "{": the caller's JSON catalog,
 * kept by pointer (an owned text freed). Other text: DDL, compiled
 * (dbSetCatalogSQL). */
KIV_NODISCARD KIV_RETCODE dbSetCatalog(KIV_DB db, const char *catalog);
/* Compiles DDL text (fromFile false) or the DDL file it names (fromFile
 * true) quietly, in the handle's locale when set, into a JSON catalog the
 * handle owns (the one it owned before is freed on success). The DDL
 * compiler's codes, raised ("dbCompileCatalog"); eBADCAT when no schema
 * came; eNOMEMORY. A failure leaves the catalog as it was. */
KIV_NODISCARD KIV_RETCODE dbSetCatalogSQL(KIV_DB db, KIV_BOOL_T fromFile, const char *text);
/* The catalog from a file named "*.cat" (a JSON catalog, read whole into
 * a text the handle owns) or "*.sdl" (DDL, dbSetCatalogSQL), endings in
 * any case. eINVNULLARG; eBADCAT ("dbSetCatalogFromFile") for a name of
 * fewer than six characters or another ending; eFILEOPEN
 * ("dbOpenCatalogFile") when the file does not open; eBADCAT
 * ("dbOpenCatalogFile") for an empty file, one of 4 GiB or more, or a
 * short read; eNOMEMORY. A failure leaves the catalog as it was. */
KIV_NODISCARD KIV_RETCODE dbSetCatalogFromFile(KIV_DB db, const char *fileName);
/* ---- live DDL (db_ddl.cpp, db_ddl_callbacks.cpp) ---------------------------
 * DDL statements change the open handle's schema model in place inside an
 * update transaction. The first kiv_dbAlterCatalog of a transaction makes
 * the DDL state (dbDdlInit: the compiler's session on the handle's model,
 * its lexer and two tags, and the handle's hook table for the transaction
 * floor); the transaction's commit ends it (the compiler finishes, then the
 * commit-time encryption action runs unless every drawer already holds its
 * key under the object), its rollback discards it and loads the stored
 * catalog back. A live DDL failure is remembered (ddlFailed) and makes the
 * commit answer it and roll back. */

/* Runs the DDL statements on the open handle: eINVNULLARG for NULL text,
 * eDBNOTOPEN, dbValidateTableWrite's codes on the system-files table, the
 * DDL compiler's codes and those of the callbacks below (the first failing
 * statement's), eNOMEMORY when a DDL tag runs out; then the catalog row of
 * every member is rewritten from the model (catGenerate's and
 * dbiUpdateCatalog's codes, raised "dbAlterCatalog"). Outside a
 * transaction the call runs in an update of its own, committed on success
 * and rolled back on failure. */
KIV_NODISCARD KIV_RETCODE dbAlterCatalog(KIV_DB db, const char *ddl);
/* Makes the DDL state: tags, lexer "ddlLex", the session (ddlBegin with the
 * two callback tables). eNOMEMORY or ddlBegin's code, raised "dbDdlInit";
 * a failure leaves none of it. */
KIV_NODISCARD KIV_RETCODE dbDdlInit(KIV_DB db);

/* The callbacks of ddlDynamicFcns, in its slot order; each returns the
 * first failure, raised where it starts. dbCreateTable sets up every drawer
 * of the table in each member; dbRemoveTable drops the table's row drawer
 * (the drop is the transaction's on the file server), drops the cursors on
 * it and queues its lock's release; dbCreateKey sets up the key's drawer
 * (unless drawer is 0xFFFFFFFF), re-lays the cached rows for an AVL key,
 * then fills it (eINVKEYID for an id the model lacks); dbCreateRef sets up
 * the reference's drawer; dbRemoveCol forgets the blob positions of a
 * large-object column and its cached items; dbDropKey forgets the key's
 * currencies and drops its drawer; dbDropRef forgets the join currency, drops
 * the set cursors over it and its cached items; dbDropTrigs hands over to
 * the SQL engine's trigDrop while triggers are on; dbCheckRows gives
 * eDDL_COLWITHDEFVAL for a table with rows; dbCheckColRows and
 * dbCheckRefRows check each named (eCOLNOTFOUND) or referencing column of
 * every row with checkColValue; dbConvertTableCache re-lays the table's
 * cached rows; dbFillColumn, while ddlFillsDefaults is set (dbCheckRows
 * then lets a table with rows through), writes the column's default into
 * every row of its table in a nested update holding the table for writing,
 * undone whole on failure (eDDL_COLWITHDEFVAL for a default that gives no
 * value, as a row id's); without the flag it does nothing. The row checks
 * and the fill give eSQL_TIMEOUT for a lock time-out. */
KIV_NODISCARD KIV_RETCODE dbCreateTable(KIV_DB db, SCH_TBL_INFO table);
KIV_NODISCARD KIV_RETCODE dbRemoveTable(KIV_DB db, SCH_TBL_INFO table);
KIV_NODISCARD KIV_RETCODE dbCreateKey(KIV_DB db, KIV_KEY_ID keyId, KIV_DRAWER drawer);
KIV_NODISCARD KIV_RETCODE dbCreateRef(KIV_DB db, SCH_REF_INFO ref);
KIV_NODISCARD KIV_RETCODE dbRemoveCol(KIV_DB db, SCH_COL_INFO column);
KIV_NODISCARD KIV_RETCODE dbDropKey(KIV_DB db, SCH_KEY_INFO key);
KIV_NODISCARD KIV_RETCODE dbDropRef(KIV_DB db, SCH_REF_INFO ref);
KIV_NODISCARD KIV_RETCODE dbDropTrigs(KIV_DB db, SCH_TBL_INFO table);
KIV_NODISCARD KIV_RETCODE dbCheckRows(KIV_DB db, SCH_TBL_INFO table);
KIV_NODISCARD KIV_RETCODE dbCheckColRows(KIV_DB db, SCH_TBL_INFO table, const DDL_LIST *names);
KIV_NODISCARD KIV_RETCODE dbCheckRefRows(KIV_DB db, SCH_REF_INFO ref);
KIV_NODISCARD KIV_RETCODE dbConvertTableCache(KIV_DB db, SCH_TBL_INFO table);
KIV_NODISCARD KIV_RETCODE dbFillColumn(KIV_DB db, SCH_COL_INFO column);
/* ddlValidateFcns' one slot: *hasNulls = some row holds NULL in the
 * column. A closed handle (a catalog being compiled) has none. */
KIV_NODISCARD KIV_RETCODE dbCheckForNulls(KIV_DB db, SCH_COL_INFO column, KIV_BOOL_T *hasNulls);
/* The validation table, for live DDL and catalogs compiled from DDL. */
extern const DDL_VALIDATE_FCNS ddlValidateFcns;

/* sOKAY for a NULL value in the cursor's row, else eDDL_INVCHGFORKEY
 * (raised with the column's name); the read's codes. */
KIV_NODISCARD KIV_RETCODE checkColValue(KIV_CURSOR cursor, SCH_COL_INFO_C column);
/* The row count of the table of index tblNdx, read in a read transaction
 * of its own on it: eINVTABID, eSQL_TIMEOUT for a lock time-out, the
 * cursor's codes. */
KIV_NODISCARD KIV_RETCODE dbGetRowCount(KIV_DB db, KIV_TBL_INDEX tblNdx, uint64_t *count);
/* A cursor on ti has its table dropped: CURSOR_STATUS_DROPPED, no table. */
void tblRemoveFcn(KIV_CURSOR cursor, SCH_TBL_INFO_C ti);

/* Re-encrypts the database with enc (NULL decrypts), optString naming
 * "full" (a boolean, false when missing). Refused first, raised
 * "dbEncrypt": eREADONLY (a read-only handle), eINVFORUNION, eEXCLUSIVE (a
 * handle not opened exclusively), eTRACTIVE (a transaction running); the
 * option parser's codes and eINVOPTIONVALUE for a "full" that is no
 * boolean. Then dbDoEncrypt; an in-memory persisted database keeps the
 * object's digest in each member. */
KIV_NODISCARD KIV_RETCODE dbEncrypt(KIV_DB db, KIV_ENCRYPT enc, const char *optString);
/* Deletes every row of table tableId inside a nested update mark, which is
 * merged into the enclosing transaction when the walk reaches the end and
 * rolled back on any failure (nothing deleted then). eINVTABID
 * ("dbDeleteAllRowsFromTable"); dbValidateTableWrite's codes; the cursor's
 * and the deletions' codes. */
KIV_NODISCARD KIV_RETCODE dbDeleteAllRowsFromTable(KIV_DB db, KIV_TABLE_ID tableId);
/* A new pack file in each member in order; the first failure ends. */
KIV_NODISCARD KIV_RETCODE dbCreateNewPackFile(KIV_DB db);
/* The server rebuilds each member's ID index in order; the first failure
 * ends (raised "dbiRebuildIdIndex"). */
KIV_NODISCARD KIV_RETCODE dbRebuildIdIndex(KIV_DB db);
/* The file server's information items (keys) of the first member's
 * database, the buffer protocol of option_text.h. eINVNULLARG for NULL or
 * empty keys and for buffer and bytesOut both NULL; the server's codes;
 * raised "dbGetInfo". */
KIV_NODISCARD KIV_RETCODE dbGetInfo(KIV_DB db, const char *keys, char *buffer, size_t bytesIn, size_t *bytesOut);

/* The public inserts' steps: the table id checked (ntable_check: eINVTABID
 * raised without info), then the cursor floor's insert (cursor_insert.h).
 * dbInsertTableRow: a row struct with dbInsertRow, or with values NULL a
 * row of defaults with dbInsertRowByValue; rowId 0 makes a new row id.
 * dbInsertTableRows: eINVNULLARG ("dbInsertRows") for NULL values with a
 * table that has columns, eBADDATALEN ("cursorInsertRow") for a bytesIn
 * that is not 0 and shorter than num row structs, then
 * dbValidateTableWrite, then dbInsertRows. */
KIV_NODISCARD KIV_RETCODE dbInsertTableRow(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, const void *values,
                                           size_t bytesIn, KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_RETCODE dbInsertTableRowByValue(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId,
                                                  const KIV_COLUMN_VALUE *values, uint32_t numCols, KIV_BOOL_T canGrow,
                                                  KIV_CURSOR *pCursor);
KIV_NODISCARD KIV_RETCODE dbInsertTableRows(KIV_DB db, KIV_TABLE_ID tableId, const void *values, size_t bytesIn,
                                            uint32_t num, KIV_CURSOR *pStatusCursor, KIV_CURSOR *pRowsCursor);

/* Small accessors of the public calls. dbSetErrorHandler stores the
 * callback and its data (NULL removes it). dbTriggersOff turns triggers
 * off and forgets the SQL engine's trigger hooks (trigFcn, trigOnFcn,
 * trigSQL). dbGetEncrypt gives the object of the first link of encList
 * (NULL when none). dbGetUserStatus is defunct: eDEFUNCT. dbCheck and
 * dbRepair: eNOTIMPLEMENTED (dbCheck: eINVNULLARG "kiv_dbCheck" for NULL
 * options first). All raise what they return. */
void dbSetErrorHandler(KIV_DB db, KIV_ERROR_A_FCN fcn, void *data);
void dbTriggersOff(KIV_DB db);
KIV_ENCRYPT dbGetEncrypt(KIV_DB_C db);
KIV_NODISCARD KIV_RETCODE dbGetUserStatus(KIV_DB db);
KIV_NODISCARD KIV_RETCODE dbCheck(KIV_DB db, const char *optString);
KIV_NODISCARD KIV_RETCODE dbRepair(KIV_DB db);

/* Vacuum. The option text names "best", "first", "new_pack" (booleans),
 * "schema" (boolean: the system drawers) and "tables" (a list of table
 * names: every drawer of each), or settings of the database on its file
 * server, which are set on the handle. dbVacuumRequest translates it into
 * the text the file server's vacuum reads, a new text on the handle's tag
 * (the flags set in name order, then "drawers=" and the numbers):
 * eINVOPTION (an unknown or other-class key), eOPTIONINCOMPAT (first, best
 * and drawers combined), eINVTABID (an unknown table), the parser's and
 * dbSetOptions' codes. dbVacuum sends it to every member; without
 * allowTrans an update transaction gives eTRACTIVE. Failures are raised on
 * the handle. */
KIV_NODISCARD KIV_RETCODE dbVacuumRequest(KIV_DB db, const char *optString, char **request);
KIV_NODISCARD KIV_RETCODE dbVacuum(KIV_DB db, KIV_BOOL_T allowTrans, const char *optString);
/* Starts a new pack file on the member's server. */
KIV_NODISCARD KIV_RETCODE dbiCreateNewPackFile(DB_INSTANCE *dbi);
/* Flushes the ID index of every member, in order; the first failure ends. */
KIV_NODISCARD KIV_RETCODE dbFlushIdIndex(KIV_DB db);

#endif /* KIV_CORE_DB_H */
