/*
 * kivdb.h - the database handle calls of the navigational interface: open,
 * close, drop and free a handle; configure it (options, catalog, encryption,
 * error callback, triggers); maintain the database behind it (cache, ID
 * index, pack files, vacuum, keys, emptying it); and insert rows.
 *
 * A handle is made closed on a file-server handle (kiv_tfsAllocDatabase),
 * configured, opened once with a name list, used, closed (or
 * dropped) and freed. While closed it accepts only the calls that make sense
 * before an open: free, open, the options, the catalog, encryption objects,
 * the error callback, the file-server queries, triggers on and off, and the
 * start of an update; every other call answers eDBNOTOPEN. While open, the
 * catalog calls answer eDBOPEN. While the handle's update is precommitted
 * only close, free, ending the transaction, its status and the error
 * callback are accepted (ePRECOMMITTED).
 *
 * Errors. A NULL handle gives eINVNULLARG and a handle that is not (or no
 * longer) one eINVDBID, with nothing recorded. Every other failure is
 * recorded on the handle and reaches the error callback
 * (kiv_dbSetErrorHandler) with a message built from the option
 * "error_format" before the call returns it; a NULL out-argument gives
 * eINVNULLARG before any work. Failures of the engine's operations come
 * back as the engine gives them.
 *
 * Options are "key=value" pairs separated by ";". The handle keeps two
 * kinds: its own (cache_size, error_format, item_format,
 * obj_compress_method, obj_compress_min_size, txtest and, while closed
 * only, bytes_per_utf8_char, dbuserid, locale, procs_dir, time_zone,
 * unicode_enabled) and the settings of its database on the file server
 * (db_size, durability, idindex_cache_size, idindex_flush_threshold,
 * idindex_flush_threshold_on_close, pack_file_size, pack_write_chunk_size,
 * timeout, vacuum_percentage, vacuum_read_chunk_size,
 * vacuum_write_chunk_size and, while closed only, drop, rebuild_idindex,
 * storage). Server settings given while closed are kept as text and sent
 * with the open; given while open they reach the server at once.
 *
 * One thread at a time uses a handle and what was made on it.
 *
 * C99-clean: applications include it from C or C++.
 */
#ifndef KIVDB_H
#define KIVDB_H

#include <stddef.h>
#include <stdint.h>

#include "kivdbtypes.h"
#include "kivrowidtypes.h"
#include "kivsearchtypes.h"
#include "kivtypes.h"
#include "kivvaluetypes.h"
#include "txenums.h"

KIV_EXTERN_C_BEGIN

/* ---- open, close, free ------------------------------------------------------ */

/* Opens the closed handle on dbNameSpec: one database, or the members of a
 * read-only union joined by "|" (each a database name, a legacy name
 * "db@host:port" or a connection URI), in mode KIV_OPEN_SHARED,
 * KIV_OPEN_EXCLUSIVE or KIV_OPEN_READONLY. A database that does not exist
 * is created when the handle carries a catalog. Then the database's module
 * is loaded, when there is one (kivdbtypes.h). sOKAY, or
 * sTRIGGERSREADONLY: the database has triggers and the handle's trigger
 * status is undefined, so the handle only reads. Codes: eINVNULLARG;
 * eINVDBNAMESPEC for an empty name list or more than one database (";");
 * eOPENMODE for another mode, and for a union in a mode other than
 * read-only; eDBOPEN when the handle is open already; eNODB for a missing
 * database without catalog; eINVENCRYPT when no encryption object of the
 * handle or the server opens it; the name parser's, the file server's and
 * the catalog's codes; eNOMEMORY. A failed open leaves the handle closed. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbOpen(KIV_DB db, const char *dbNameSpec, KIV_OPEN_MODE mode);

/* Closes the handle: a running transaction is rolled back, locks are
 * released, the module's kiv_dbUnload runs, every cursor of the handle is
 * freed. The handle keeps its options, catalog and error callback and may
 * be opened again. sTRABORTED when work was thrown away; eDBNOTOPEN on a
 * closed handle; the file server's codes (the handle ends closed all the
 * same once the work is settled). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbClose(KIV_DB db);

/* Closes the handle and removes its database from the file server:
 * eTFS_DBOPEN when others have it open (the handle is closed, the database
 * stays); eDBNOTOPEN; as kiv_dbClose otherwise. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbDrop(KIV_DB db);

/* Closes the handle when open and frees it with everything made on it;
 * the pointer is no handle afterwards. sOKAY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbFree(KIV_DB db);

/* ---- configuration ---------------------------------------------------------- */

/* The catalog a closed handle creates a missing database with: text that
 * begins with "{" is a JSON catalog (the handle keeps the pointer: the text
 * must stay valid until the open), other text is DDL, compiled at once
 * into a JSON catalog the handle owns; NULL removes the catalog. The DDL
 * compiler's codes; eDBOPEN while open. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbSetCatalog(KIV_DB db, const char *catalog);

/* The same from a file: a name ending in ".cat" (any case) holds a JSON
 * catalog, read whole; one ending in ".sdl" DDL, compiled. eINVNULLARG;
 * eBADCAT for a name of fewer than six characters or with another ending,
 * and for an empty or unreadable catalog file; eFILEOPEN when the file
 * cannot be opened; the DDL compiler's codes; eDBOPEN while open. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbSetCatalogFromFile(KIV_DB db, const char *fileName);

/* DDL statements run against the open database, inside the caller's
 * update transaction (on an exclusive handle without one, in an update of
 * its own): the schema changes at once for this handle, the stored catalog
 * with the commit; a rollback brings back the catalog, the rows and the
 * keys of what was dropped. A statement that fails makes the transaction's
 * commit answer that failure and roll back. eINVNULLARG for NULL text;
 * eDBNOTOPEN; eINVFORUNION on a union; a lock code when the catalog or a
 * checked table cannot be locked (eSQL_TIMEOUT while checking rows);
 * eNOMEMORY; the DDL compiler's codes (among them the refusals of changes
 * the stored rows forbid). Other handles see the change at their next
 * transaction start, which answers sSCHEMACHANGE. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbAlterCatalog(KIV_DB db, const char *ddl);

/* Registers an encryption object with the handle (NULL removes every
 * one): the open tries the handle's objects on an encrypted database.
 * eINVARG for an object that cannot encrypt; eNOMEMORY. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbSetEncrypt(KIV_DB db, KIV_ENCRYPT enc);
/* The first encryption object registered with the handle, NULL when none.
 */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetEncrypt(KIV_DB db, KIV_ENCRYPT *enc);

/* Re-encrypts the whole database with enc (NULL decrypts). optString may
 * name "full" (a boolean; false by default): with it every drawer gets a
 * new key and all its items rewritten, without it drawers whose encryption
 * type stays keep their keys. eREADONLY, eINVFORUNION, eEXCLUSIVE (the
 * handle must be exclusive), eTRACTIVE (no transaction may run), the
 * option parser's codes (eINVOPTIONVALUE for a "full" that is no boolean),
 * then the engine's. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbEncrypt(KIV_DB db, KIV_ENCRYPT enc, const char *optString);

/* The error callback (NULL removes it) and its user data. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbSetErrorHandler(KIV_DB db, KIV_ERROR_A_FCN fcn, void *data);

/* Turns row triggers off for the handle. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbTriggersOff(KIV_DB db);
/* The handle's trigger status. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbTriggersStatus(KIV_DB db, KIV_TRIGGERS_STATUS *status);

/* ---- options ------------------------------------------------------------------ */

/* Sets options from an option string, pairs in key order; NULL gives
 * eINVNULLARG, "" changes nothing. eINVOPTION for a key that is neither a
 * handle option nor a server setting; eDBOPEN for a key settable only while
 * closed on an open handle; eINVOPTIONVALUE for a value the key refuses;
 * the file server's codes for settings sent to it. Not atomic: pairs before
 * the failing one keep their effect. Setting "storage" also sets where the
 * database will live. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbSetOptions(KIV_DB db, const char *optString);

/* Sets one option. The values of "error_format" and "procs_dir" are taken
 * whole (";", "=", quotes and backslashes included); every other value is
 * read as in an option string. eINVNULLARG; eINVOPTION for an unknown
 * keyword; as kiv_dbSetOptions. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbSetOption(KIV_DB db, const char *keyword, const char *value);

/* One option's value as text into buffer (bytesIn bytes; NULL asks only
 * for the size): a server setting from the file server while the handle
 * is open, from the handle's text (empty when not set) while closed; a
 * handle option from the handle. *bytesOut (may be NULL when buffer is
 * given) gets the text's length plus one. eINVNULLARG for a NULL or empty
 * keyword and for buffer and bytesOut both NULL; eINVOPTION; sTRUNCATE
 * when the buffer is too small; the file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetOption(KIV_DB db, const char *keyword, char *buffer, size_t bytesIn,
                                                     size_t *bytesOut);

/* Every option as an option string: the handle's options, then the server
 * settings (from the file server while open, the handle's texts while
 * closed, "key=" for one not set). As many whole pairs as fit go into
 * buffer (zero-filled first), sTRUNCATE when not all did; *bytesOut (may be
 * NULL when buffer is given) gets the whole text's length plus one.
 * eINVNULLARG for buffer and bytesOut both NULL; eNOMEMORY; the file
 * server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetOptions(KIV_DB db, char *buffer, size_t bytesIn, size_t *bytesOut);

/* The file server's information items named in keys (";"-separated) about
 * the first database of the handle, with the same buffer protocol.
 * eINVNULLARG for NULL or empty keys and for buffer and bytesOut both
 * NULL; the file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetInfo(KIV_DB db, const char *keys, char *buffer, size_t bytesIn,
                                                   size_t *bytesOut);

/* ---- the file server ---------------------------------------------------------- */

/* The file-server handle the database handle was made on. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetTFS(KIV_DB db, KIV_TFS *tfs);
/* Its kind; eTFS_INVHANDLE for a handle without file server. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetTFSType(KIV_DB db, TFS_TYPE *type);
/* Defunct: eDEFUNCT (eINVNULLARG for a NULL status). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbGetUserStatus(KIV_DB db, const char *userId, KIV_USER_STATUS *status);

/* ---- maintenance -------------------------------------------------------------- */

/* Drops every item the handle's caches hold (system drawers included);
 * changes of a running transaction stay. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbClearCache(KIV_DB db);
/* Has the file server write each member's ID index to disk. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbFlushIdIndex(KIV_DB db);
/* Has the file server rebuild each member's ID index from its pack files
 * (the first failure stops). eSNAPSHOTACTIVE while a snapshot of the
 * database runs on any handle: the index keeps what the snapshot reads. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbRebuildIdIndex(KIV_DB db);
/* Starts a new pack file in each member (the first failure stops). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbCreateNewPackFile(KIV_DB db);
/* Vacuums the database: optString may name "best", "first", "new_pack",
 * "schema" (booleans), "tables" (a list of table names) and server
 * settings. eTRACTIVE while an update runs; eINVOPTION, eOPTIONINCOMPAT,
 * eINVTABID; the file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbVacuum(KIV_DB db, const char *optString);
/* Writes an in-memory database (storage INMEMORY_PERSIST) to its disk
 * twin. eREADONLY; eNOTLOCKED when a shared handle does not lock every
 * table; the file server's codes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbPersistInMemory(KIV_DB db);
/* Empties every user table of the database (an update transaction, or an
 * exclusive handle). The engine's codes (eREADONLY, eINVFORUNION,
 * eINUPDATE after changes in the same transaction). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbDeleteAllRowsFromDatabase(KIV_DB db);
/* Deletes every row of one table, inside the update transaction that must
 * write-lock it (exclusive handles need none): all or none. eINVTABID; the
 * write check's codes (eNOSTARTUPDATE, eNOTLOCKED, eREADONLY,
 * eINVFORUNION); the row deletions' codes (eHASMEMBERS for a row that
 * other rows refer to and may not lose, ...). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbDeleteAllRowsFromTable(KIV_DB db, KIV_TABLE_ID tableId);
/* Rebuilds the numKeys keys (none: sOKAY) from their tables' rows, which
 * the update transaction must write-lock. fcn (may be NULL) is told of
 * every row whose slot is a multiple of reportFrequency (0: never).
 * eINVNULLARG for NULL keyIds; eINVKEYID; the write check's codes (nothing
 * is emptied then); eDUPLICATE when a unique key meets a value twice;
 * eNOTIMPLEMENTED for keys without an index. A failure after the checks
 * leaves the keys half rebuilt: roll the transaction back. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbRebuildKeys(KIV_DB db, uint32_t numKeys, const KIV_KEY_ID *keyIds,
                                                       uint32_t reportFrequency, KIV_REBUILD_INDEX_REPORT_FCN fcn);
/* The same for one key. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbRebuildKey(KIV_DB db, KIV_KEY_ID keyId, uint32_t reportFrequency,
                                                      KIV_REBUILD_INDEX_REPORT_FCN fcn);
/* Not implemented: eNOTIMPLEMENTED (eINVNULLARG for NULL options). */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbCheck(KIV_DB db, const char *optString);
/* Not implemented: eNOTIMPLEMENTED. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbRepair(KIV_DB db, const char *optString);

/* ---- inserting rows ------------------------------------------------------------
 * Inside an update transaction that write-locks the table (exclusive
 * handles need none); a union is read-only (eINVFORUNION). pCursor may be
 * NULL; otherwise *pCursor NULL asks for a new cursor standing on the new
 * row, and a cursor given is refilled. A failed insert inserted nothing and
 * leaves *pCursor as it was. Codes besides those named: eINVTABID, the
 * write check's, the row engine's (eDUPLICATE, eNULLNOTALLOWED, ...). */

/* A row from a struct laid out as the table's row (bytesIn 0: the table's
 * own length); values NULL inserts a row of defaults. eBADDATALEN for a
 * bytesIn shorter than the row struct. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbInsertRow(KIV_DB db, KIV_TABLE_ID tableId, const void *values,
                                                     size_t bytesIn, KIV_CURSOR *pCursor);
/* A row from numCols column values; the other columns take their defaults.
 * sTRUNCATE when a text was cut to its column's length (the row is in);
 * eINVCOLID, eTYPEMISMATCH. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbInsertRowByValue(KIV_DB db, KIV_TABLE_ID tableId,
                                                            const KIV_COLUMN_VALUE *values, uint32_t numCols,
                                                            KIV_CURSOR *pCursor);
/* As kiv_dbInsertRow, with the row id the row gets (0: a new one), for
 * rows put back where they were. eROWIDMISMATCH, eINVROWIDVAL. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbReinsertRow(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId,
                                                       const void *values, size_t bytesIn, KIV_CURSOR *pCursor);
/* As kiv_dbInsertRowByValue, with the row id the row gets. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbReinsertRowByValue(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId,
                                                              const KIV_COLUMN_VALUE *values, uint32_t numCols,
                                                              KIV_CURSOR *pCursor);
/* num rows from num row structs laid out one after the other (bytesIn 0,
 * or at least num row structs long: eBADDATALEN). A row that cannot be made
 * does not stop the others: sOKAY when all were made, else sOKAYWITHINFO.
 * pStatusCursor (may be NULL) gets a cursor over {code, index} of each row
 * not made (kivcursortypes.h), pRowsCursor (may be NULL) a cursor over the
 * rows made; the two may not name one cursor (eINVARG). eINVNULLARG for
 * NULL values with a table that has columns. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE kiv_dbInsertRows(KIV_DB db, KIV_TABLE_ID tableId, const void *values,
                                                      size_t bytesIn, uint32_t num, KIV_CURSOR *pStatusCursor,
                                                      KIV_CURSOR *pRowsCursor);

KIV_EXTERN_C_END

#endif /* KIVDB_H */
