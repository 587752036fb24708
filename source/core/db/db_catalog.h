/*
 * db_catalog.h - the catalog and the named texts of the system-files table,
 * and the schema reload.
 *
 * Every database keeps its JSON catalog as the row "catalog" of its
 * system-files table (table 0x10000, name key 0x8000), and the SQL engine
 * keeps its routines and trigger texts there as rows of its own names. A
 * text shorter than the inline data field (SYS_FILES_DATA_LEN bytes) is
 * stored in it; a longer one in the row's large-object column. Lengths are
 * bytes, never characters: a multi-byte UTF-8 text is placed by its byte
 * count.
 *
 * Reading the catalog loads each member's schema model (inittab) and
 * remembers the row's version in the member's schemaVersion; a transaction
 * start that learns the catalog drawer changed compares the stored version
 * with it and, when another user rewrote the catalog, reloads the schema
 * and points the handle's cursors and currencies into the new model
 * (checkForSchemaChange, which inittab installs as the handle's
 * schemaChangeFcn: the transaction floor reaches it through that hook).
 *
 * The caller owns the handle (one thread at a time). Reads start and end a
 * read transaction on the system-files table unless a snapshot covers the
 * handle; a lock time-out (eUNAVAIL) while starting it is tried again a
 * bounded number of times (kCatalogReadRetries) and then returned. Writes
 * run in an update transaction of their own (nested in the caller's when
 * one is running), rolled back on failure. C++ only.
 */
#ifndef KIV_CORE_DB_CATALOG_H
#define KIV_CORE_DB_CATALOG_H

#include "core/sysfiles_structs.h"

#include "core/cursor_structs.h"
#include "core/db_structs.h"
#include "kivsearchtypes.h"

/* Times a catalog read starts its read transaction again while the start
 * answers eUNAVAIL before giving up with eUNAVAIL. Each start waits the
 * database's lock time-out (10 seconds unless set): a writer that never
 * lets go holds an open up for about a minute, not for ever. */
inline constexpr unsigned kCatalogReadRetries = 5;

/* Reads every member's catalog into its schema model, member by member:
 * a member without a catalog row gets the handle's catalog text written
 * (version 1) unless the handle is read-only or has none (eNODB,
 * "setupSchemaData"); a stored text that differs from the handle's gives
 * eCATMISMATCH ("setupSchemaData"); the schema's locale must match the
 * handle's locale option (eLOCALEMISMATCH, "dbiValidateLocale"); members
 * after the first must be union-compatible with it (eUNIONCATMISMATCH);
 * the loader's codes (eBADCAT, eNOMEMORY, ...) and the reads' and writes'
 * codes. With catalogOut the last member's text is handed back in the
 * handle's tag (the caller frees it with PSP_FREE_MEM), else it is freed.
 * On success the handle's sch is the first member's model, curr and
 * recnext are cleared and schemaChangeFcn is installed; on failure the
 * models made are destroyed and the code is raised ("inittab"). The
 * members are open on their servers with their caches made; the handle
 * need not count as open yet (the open reads the catalogs first). */
KIV_NODISCARD KIV_RETCODE inittab(KIV_DB db, const char **catalogOut);
/* Frees the members' schema models; with keep, *keep receives the handle's
 * sch, which is then kept (the caller destroys it). The handle's and the
 * members' sch are NULL afterwards. */
void termtab(KIV_DB db, SCH_INFO *keep);

/* The member's catalog text under tag (NUL-terminated; *text NULL on a
 * failure), and dbi->schemaVersion set to the row's version. sNOTFOUND
 * when the member has no catalog row; eUNAVAIL after the bounded retries;
 * eDBCORRUPTED for a row whose lengths or flags do not hold together; the
 * transaction's, the cursor's and the encryption set-up's codes. */
KIV_NODISCARD KIV_RETCODE dbiReadCatalog(DB_INSTANCE *dbi, char **text, PSP_MEMTAG tag);
/* Writes the catalog row of the member at version 1; another user's row
 * inserted first (sDUPLICATE) counts as written. */
KIV_NODISCARD KIV_RETCODE dbiInsertCatalog(DB_INSTANCE *dbi, const char *text);
/* Rewrites the catalog row with its version raised by 1 (inserts it when
 * missing); on success dbi->schemaVersion is the version written. */
KIV_NODISCARD KIV_RETCODE dbiUpdateCatalog(DB_INSTANCE *dbi, const char *text);

/* Stores the named text row (the buffer's name, version and flags: a text
 * in the large-object column has _data_has_value 0 and
 * _blob_data_has_value 1, and dataLen bytes of data are written there).
 * With checkDuplicate a row of the same name gives eDUPLICATE; without it
 * the key's sDUPLICATE is returned as it comes. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dbInsertSysText(KIV_DB db, const _SYS_FILES *row, const char *data, size_t dataLen,
                                                     KIV_BOOL_T checkDuplicate);
/* eDUPLICATE when a row is named name exactly, sOKAY when none is. */
KIV_NODISCARD KIV_RETCODE checkDuplicateSysText(KIV_DB db, const char *name);
/* The text of the row the name key search value finds, under tag
 * (NUL-terminated), and its version when version is given. sNOTFOUND
 * without the row; eINVNULLARG without data. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dbReadSysText(KIV_DB db, const KIV_SEARCH_KEY *key, uint64_t *version, char **data,
                                                   PSP_MEMTAG tag);
/* The same for the system-files row the cursor is on. */
KIV_NODISCARD KIV_RETCODE cursorReadSysText(KIV_CURSOR cursor, uint64_t *version, char **data, PSP_MEMTAG tag);
/* Deletes the row the search value finds; sNOTFOUND without it. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE dbRemoveSysText(KIV_DB db, const KIV_SEARCH_KEY *key);

/* *changed = the stored catalog row's version differs from the member's
 * schemaVersion. sNOTFOUND (changed untouched) without the row. The
 * caller holds a lock on the system-files table. */
KIV_NODISCARD KIV_RETCODE dbiCheckForCatalogReload(DB_INSTANCE *dbi, KIV_BOOL_T *changed);
/* What a transaction start does when it meets sSCHEMACHANGE or eINVTABID:
 * when a member's catalog changed, the schema is reloaded and the answer
 * is sSCHEMACHANGE (or the reload's failure); otherwise original_rc. A
 * member without a catalog row gives eNODB. After a failure the catalog
 * drawers count as changed again, and locks left outside a transaction are
 * released, so that the next start checks once more. With original_rc
 * sSCHEMACHANGE and triggers on, the SQL engine's trigRefresh runs; its
 * failure is raised and returned. */
KIV_NODISCARD KIV_RETCODE checkForSchemaChange(KIV_DB db, KIV_BOOL_T useSnapshot, KIV_RETCODE original_rc);
/* Drops the handle's caches and schema models and loads the stored
 * catalogs again, pointing the cursors, key currencies and blob positions
 * at the new model (dropping those whose table, key or reference is gone).
 * A failure to load leaves a single database with the model it had (a
 * union without one, its cursors dropped) and every member's
 * schemaVersion 0, so that the next check reloads; a failure to make the
 * caches leaves the handle closed (open false), for the caller to close.
 * inittab's, dbInitializeSubsystems', dbValidateLockInfo's and
 * dbTriggersInit's codes. */
KIV_NODISCARD KIV_RETCODE dbReloadSchema(KIV_DB db);
/* dbReloadSchema without touching the caches: the models are loaded from
 * the stored catalogs as the caches see them now (a rolled-back
 * transaction's cache shows the catalog from before it). The same
 * take-over of cursors, currencies, blob positions and lock records, and
 * the same keeping of the old model of a single database when the load
 * fails. inittab's and dbValidateLockInfo's codes. */
KIV_NODISCARD KIV_RETCODE dbReloadModel(KIV_DB db);
/* The cursor loses its table, key or reference (its kind context, column
 * scratch and virtual-table context freed): CURSOR_STATUS_DROPPED. */
void dbDropCursor(KIV_CURSOR cursor);
/* Walk callback over the handle's cursors after a reload: the cursor's
 * table, key or reference (with its currency, bounds, sort and search
 * values) taken from the new model by constant, or the cursor dropped when
 * it is gone (also when no memory is left for its larger column scratch).
 * context is the old schema, still alive: what a dropped cursor made from
 * it is freed now. Always sOKAY. */
KIV_NODISCARD KIV_RETCODE cursorValidateFcn(void *cursor, void *context);

/* Sets the stamps of every member's catalog drawers back, so that the next
 * start that locks the system-files table meets a catalog change and checks
 * the stored version again: for a change that a start reported and no
 * reload took in. */
void dbForgetCatalogStamps(KIV_DB db);

/* *has = some member's system-files table holds a row whose name begins
 * with "t-". A catalog change that its read meets (it runs right after the
 * catalog was read, at open or in a reload) is left for the next start to
 * meet again (dbForgetCatalogStamps): the model may be older than it. */
KIV_NODISCARD KIV_RETCODE dbCheckForTriggers(KIV_DB db, KIV_BOOL_T *has);
KIV_NODISCARD KIV_RETCODE dbiCheckForTriggers(DB_INSTANCE *dbi, KIV_BOOL_T *has);

/* ---- within the catalog floor (db_sys_text.cpp) ----------------------------- */

namespace kiv::catalog {

/* Starts a read of the system-files table unless a snapshot covers the
 * handle (*t NULL then): a start that answers eUNAVAIL is tried again up to
 * kCatalogReadRetries times; a start that met a schema change keeps its
 * mark (the caller is reading the catalog anyway). The start's codes. */
KIV_NODISCARD KIV_RETCODE startSysRead(KIV_DB db, KIV_TRANS *t);
/* An update transaction (nested in a running one) that write-locks the
 * system-files table; dbStartUpdate's codes. endSysUpdate ends it: with rc
 * sOKAY committed (its code the answer), else rolled back and rc. */
KIV_NODISCARD KIV_RETCODE startSysUpdate(KIV_DB db, KIV_TRANS *t);
KIV_NODISCARD KIV_RETCODE endSysUpdate(KIV_TRANS t, KIV_RETCODE rc);
/* Ends what startSysRead started: the end's code when rc is sOKAY, else
 * rc (the transaction ended all the same). */
KIV_NODISCARD KIV_RETCODE endSysRead(KIV_TRANS t, KIV_RETCODE rc);
/* A key cursor over the rows whose name is name (prefixLen 0) or begins
 * with its first prefixLen characters, on its first row (sOKAY); with
 * none sNOTFOUND, *out the cursor (NULL when no member's name key was
 * ever set up). eBADDATALEN for a name that does not fit the name field;
 * the item floor's, the fillers' and moves' codes (no cursor left). */
KIV_NODISCARD KIV_RETCODE openNameCursor(KIV_DB db, const char *name, uint16_t prefixLen, KIV_CURSOR *out);
/* Moves the cursor from its row on to the row of member uno (the row id's
 * top byte): sOKAY there, sNOTFOUND when the walk ends first. */
KIV_NODISCARD KIV_RETCODE seekMember(KIV_CURSOR cursor, KIV_UNO uno);
/* The row the cursor is on: its version and, when data is given, its text
 * in tag (NUL-terminated) and its byte length. The checks and codes of
 * cursorReadSysText. */
KIV_NODISCARD KIV_RETCODE readSysRow(KIV_CURSOR cursor, uint64_t *version, char **data, size_t *dataLen,
                                     PSP_MEMTAG tag);
/* Stores row (with its text data, dataLen bytes, in the large-object
 * column when the row says so) in member dbi: a new row when slot is 0
 * (*newSlot its slot), else over the row at slot. Inside the caller's
 * update transaction; the row engine's nested mark undoes a failure. */
KIV_NODISCARD KIV_RETCODE writeSysRow(DB_INSTANCE *dbi, const _SYS_FILES *row, const char *data, size_t dataLen,
                                      KIV_SLOT slot, KIV_SLOT *newSlot);
/* Fills row for a text of len bytes named name: inline below
 * SYS_FILES_DATA_LEN bytes, else flagged for the large-object column. */
void fillSysRow(_SYS_FILES *row, const char *name, const char *text, size_t len, uint64_t version);

} // namespace kiv::catalog

#endif /* KIV_CORE_DB_CATALOG_H */
