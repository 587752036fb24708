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

#include "db_structs.h"
#include "txconnctx.h"

/* Fills db->config from the text settings (a file-server handle's
 * database-handle defaults; NULL gives the defaults), its texts in the
 * handle's tag, and makes the head follow it. Codes: those of
 * b_optionInitializeDbHandle (eINVOPTIONVALUE, eINVSTRING, eNOMEMORY); on
 * a failure config holds the defaults and no texts, and the head follows
 * those. */
KIV_NODISCARD KIV_RETCODE dbConfigure(KIV_DB db, const KIV_DB_SETTINGS *settings);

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
KIV_NODISCARD KIV_RETCODE tfsAllocDatabaseWithDefaultTFS(KIV_TFS tfs, KIV_DB *pDb);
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
 * on the handle ends closed whatever the server answers: every cursor linked
 * to the handle freed (cursorFree), each member closed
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
