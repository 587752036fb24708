/*
 * routine_registry.h - the routine and trigger registry of a connection:
 * the routine table (proctable: noprocs slots, nodrprocs of them free,
 * lastproc the slot of the last successful look-up) and the trigger table
 * (trigtable: maxtrigs slots, notrigs occupied), both grown by
 * ZSQL_PROC_GROWTH slots; registering names when a database opens,
 * installing compiled routines and triggers from their packets, finding and
 * (re)loading routines on use, loading a table's triggers on demand,
 * keeping them current when another connection changes them, and removing
 * them when their table is dropped. The slots are emptied by
 * catRemoveProcFromTable / catRemoveTrigFromTable (sys_text.h).
 *
 * Invariants: slot i has pno i; a free slot is disabled and has no
 * definition; nodrprocs counts the free routine slots, notrigs the trigger
 * slots with a definition; a loaded definition owns its tag (ssptag) and
 * everything in it, a registered name not loaded yet (ptNOTLOADED) lives in
 * the connection tag. catCheckRegistry asserts all of it.
 *
 * Holding definitions: a caller that runs a definition across calls that
 * may load routines (a running routine calling another, which may find its
 * own entry removed or reloaded because another connection dropped or
 * created it again) takes a reference with catHoldProc and gives it back
 * with catReleaseProc. An entry removed or reloaded while held loses its
 * definition (the slot no longer points at it), but the definition and its
 * tag stay whole until the last reference goes.
 *
 * Loading from stored text: recompiling a routine executes its stored
 * CREATE text as a statement, which needs the compiler and the API, floors
 * above this one. The API floor installs the step at start-up
 * (catSetRecompileHook); this floor only calls through it, so calls keep
 * running downward. Without a hook installed, recompiling fails with
 * eNOTIMPLEMENTED.
 *
 * Triggers: the registry links row triggers into the schema's table
 * records, statement triggers into the table information's lists, and sets
 * the core hooks trigRefresh, trigDrop and trigSQL. trigFcn (firing) is set
 * only when a firing function has been installed (catSetTriggerFireHook);
 * until then the core finds a linked trigger and no trigFcn and fires
 * nothing.
 *
 * Errors: functions documented as raising do so with kivErrorEx on the
 * connection's (or statement's) error handle; inside a framed call that
 * unwinds to the frame; outside one the raise records the code and the
 * function returns NULL (or the code). Functions that return a code raise
 * nothing themselves, except through catInstallProc, which they call.
 *
 * Callers: the thread that uses the connection. C++ only.
 */
#ifndef KIV_ZSQL_CATALOG_ROUTINE_REGISTRY_H
#define KIV_ZSQL_CATALOG_ROUTINE_REGISTRY_H

#include <cstdint>

#include "core/db_structs.h"
#include "sql/zsqlsys.h"

/* Both tables grow by this many slots. */
#define ZSQL_PROC_GROWTH 5u

/* ---- finding ---------------------------------------------------------------------------- */

/* The enabled routine slot whose definition's name is name (case ignored)
 * and, when dbname is given and the definition names a database, whose
 * database is dbname (case ignored); NULL when none. The scan starts at the
 * slot of the last successful look-up (lastproc) and, when that one does
 * not match and is not slot 0, restarts at slot 0; a match is remembered in
 * lastproc. Slots being loaded (ptLOADING) match: a routine that names
 * itself while it is recompiled finds its own entry. */
PROC_ENTRY *findProc(KIV_SQL hdbc, const char *dbname, const char *name);
/* The trigger slot of trigname under the same rule (slots 0 ... maxtrigs -
 * 1, disabled slots and slots without a definition skipped). */
PROC_ENTRY *catFindTrig(KIV_SQL hdbc, const char *dbname, const char *trigname);

/* ---- registering and installing ----------------------------------------------------------- */

/* Registers a routine: name NULL takes the definition's name. The slot of
 * the same name (and database) is reused, else the first free slot, else a
 * new one at the end (the table grows by ZSQL_PROC_GROWTH). Without a
 * definition the slot gets a placeholder (ptNOTLOADED) with copies of name
 * and dbname in the connection tag; with one the definition's ver must be
 * ZSQL_PROC_VERSION (eSQL_INVPROC -15075 raised with the name otherwise)
 * and it replaces the slot's former definition, which is released (freed,
 * or left to its holders). Raises eNOMEMORY. Returns the slot, or NULL
 * after a raise outside a frame. */
PROC_ENTRY *catRegisterProc(KIV_SQL hdbc, const char *name, PROC_DEFN *defn, const char *dbname);
/* Installs a compiled routine or trigger from its packet (pkt->pktsz
 * bytes, checked by pktValidate first: eSQL_INVPROC for a packet of another
 * format or one that fails the check). The definition is built in a new tag
 * of its own; with a procedures directory set it keeps a copy of the packet
 * in pCRProc for its cache file. A routine is registered (catRegisterProc,
 * no database name: a slot of the same name is reused whatever its
 * database). A trigger takes a trigger slot, is linked to its table (a row
 * trigger into the schema table's trigger list, a statement trigger into
 * the table information's list, after every trigger compiled at the same
 * time or earlier) and sets the database handle's trigger hooks; a trigger
 * of that name already installed for a still-open database is returned as
 * it is. Raises eSQL_INVPROC, eNOMEMORY, eDBNOTOPEN / eTABNOTFOUND for a
 * database or table not open, and the schema's failures with the texts
 * "*** from sch_trig_allocate call", "*** from sch_trig_alloc_num_updcols
 * call", "*** from sch_trig_create call". The packet stays the caller's. */
PROC_ENTRY *catInstallProc(KIV_SQL hdbc, const CRPROC_STMT *pkt);

/* Enters a definition made elsewhere (kiv_sqlRegisterProcedure: generated
 * routine source) in the routine table: it is laid out as its routine
 * packet and installed as catInstallProc installs one, so the connection
 * runs a copy of its own and defn is only read. eSQL_INVPROC for a
 * definition of another format, of a trigger, without its name or with
 * arrays missing that its counts promise, or whose packet fails the check;
 * eNOMEMORY; the registration's raises. *out is the entry. */
[[nodiscard]] KIV_RETCODE catRegisterDefinition(KIV_SQL hdbc, const PROC_DEFN *defn, PROC_ENTRY **out);

/* ---- loading on use ----------------------------------------------------------------------- */

/* The routine name of dbname (NULL or "": any, then the latest opened user
 * database) ready to run, loading it when it is not loaded: a loaded entry
 * whose stored row is gone (another connection dropped it) is removed and
 * its cache file deleted (the result is NULL); one whose row has another
 * version (created again elsewhere) is loaded again; an entry being
 * recompiled, or registered by the application, is returned as it is.
 * Raises on the statement's error handle:
 * the database open failure (text: the database name), the load failure
 * (text: the routine name). NULL when there is no such routine. */
PROC_ENTRY *catLoadProc(KIV_STMT hstmt, const char *dbname, const char *name);
/* Whether the routine row "p-" name exists in dbname (NULL or "": the
 * latest opened user database), with its version into *version when that
 * is not NULL. sOKAY or sNOTFOUND; eDBNOTOPEN; eSTRTOOLONG; the core's
 * codes. */
[[nodiscard]] KIV_RETCODE CheckSysTableForProc(KIV_SQL hdbc, const char *dbname, const char *name, uint64_t *version);
/* Loads the routine name (tabname NULL) or the trigger name of tabname:
 * from its cache file when a procedures directory is set and the file's
 * packet passes the checks (format tag, pktValidate, its name, the
 * database's schema version, the stored row's version), else by
 * recompiling its stored text (recompileProcOrTrigger); a cache file found
 * unusable or stale is deleted before the routine is compiled again.
 * dbname NULL or "": the packet's database, else the latest opened user
 * database. *pe (may be NULL) is the installed entry. sNOTFOUND when the
 * stored row is gone (its cache file is deleted); eDBNOTOPEN; the core's
 * codes; the recompile's codes. May raise through catInstallProc. */
[[nodiscard]] KIV_RETCODE loadCompiledMod(KIV_SQL hdbc, const char *dbname, const char *tabname, const char *name,
                                          PROC_ENTRY **pe);
/* Compiles the stored text of routine name (isTrig: of trigger name) again:
 * an existing entry not loaded yet is marked ptLOADING for the time of the
 * compile, the text runs as a statement whose recompile field is version
 * (its CREATE then installs the routine at once with psm_time version and
 * writes its cache file, storing no text), and the entry is looked up
 * again into *pe. eNOTIMPLEMENTED without a recompile hook; the statement's
 * failure; sNOTFOUND when the text made no such routine (another name). A
 * failure puts a ptLOADING placeholder back to ptNOTLOADED. */
[[nodiscard]] KIV_RETCODE recompileProcOrTrigger(KIV_SQL hdbc, const char *dbname, const char *name, uint64_t version,
                                                 bool isTrig, const char *text, PROC_ENTRY **pe);

/* The step that executes a stored CREATE text with recompile = version on
 * a new statement of hdbc and says which statement it was (*stype:
 * sqlCRPROC or sqlCRTRIG). Installed by the API floor. */
typedef KIV_RETCODE (*ZSQL_RECOMPILE_FCN)(KIV_SQL hdbc, const char *text, uint64_t version, STMT_TYPE *stype);
/* Installs the step; returns the former one. */
ZSQL_RECOMPILE_FCN catSetRecompileHook(ZSQL_RECOMPILE_FCN fcn); /* returns the former hook */
/* The core's trigger firing function installed on database handles when a
 * row trigger is linked (NULL: none yet; the core then fires nothing). */
void catSetTriggerFireHook(FIRE_TRIGGER_FCN fcn);
/* Turns triggers on for a database handle the connection opens and sets
 * every trigger hook of it: trigOnFcn (the table's stored triggers are
 * loaded before its rows first change, catTriggersOn), trigFcn (the
 * firing function, when installed), trigRefresh, trigDrop, with the
 * connection as trigSQL. Before the open, so that the open's trigger check
 * sees them. */
void catInstallTriggerHooks(KIV_SQL hdbc, KIV_DB db);

/* ---- holding definitions -------------------------------------------------------------- */

/* Takes a reference on d (not a ptNOTLOADED placeholder): d stays whole
 * until catReleaseProc, whatever happens to its entry. Returns d. */
PROC_DEFN *catHoldProc(PROC_DEFN *d);
/* Gives a reference back; the last one of a definition no entry points at
 * any more frees it. */
void catReleaseProc(KIV_SQL hdbc, PROC_DEFN *d);
/* Releases a definition a slot lets go of: freed at once unless held, in
 * which case its last holder frees it. */
void catDropProcDefn(KIV_SQL hdbc, PROC_DEFN *d);

/* ---- triggers ------------------------------------------------------------------------- */

/* Loads the stored triggers of table (of the open database db,
 * checkTriggersOn) unless they were loaded since the last change of stored
 * triggers that this connection has seen (the table information's
 * trigsLoaded against the entry's trigsver). eNODB for a handle not open
 * on the connection; checkTriggersOn's codes. */
[[nodiscard]] KIV_RETCODE catTriggersOn(KIV_SQL hdbc, KIV_DB db, SCH_TBL_INFO_C table);
/* Reads the "triggers" version into the entry's trigsver, then loads every
 * stored trigger of table ("t-" table "-" name rows) in one read
 * transaction (the first failure stops, rolls back and is returned); on
 * success the handle's trigSQL, trigStatus and trigRefresh are set. eNODB
 * for a handle not open on the connection. */
[[nodiscard]] KIV_RETCODE checkTriggersOn(KIV_SQL hdbc, KIV_DB db, SCH_TBL_INFO_C table);
/* The trigRefresh hook (trigSQL is the connection): when the "triggers"
 * version moved since the last load, installed triggers whose row is gone
 * or changed are removed (their cache files deleted) and trigCheck is set
 * when some stored trigger is not loaded, so the core loads them again.
 * eNODB. */
[[nodiscard]] KIV_RETCODE catTriggersRefresh(KIV_SQL hdbc, KIV_DB db);
/* The trigDrop hook, called before the core drops table: fails with
 * eDDL_TABREFFEDINPL (-14560) when a trigger of another table reads or
 * changes table; otherwise removes table's triggers, their cache files and
 * their rows (the row removal's failure is returned). eNODB. */
[[nodiscard]] KIV_RETCODE catTriggersDrop(KIV_SQL hdbc, KIV_DB_C db, SCH_TBL_INFO_C table);

/* Registers the routine names of odp's stored routines ("p-" rows) as
 * routines not loaded yet, when the database opens. eNOMEMORY (raised);
 * the core's codes. */
[[nodiscard]] KIV_RETCODE catPreloadProcs(KIV_SQL hdbc, OPEN_DB *odp);

/* ---- checking ------------------------------------------------------------------------- */

/* Asserts the invariants above (assertion builds). */
void catCheckRegistry(KIV_SQL hdbc);
/* Frees both tables and every definition not held (connection release). */
void catFreeRegistry(KIV_SQL hdbc);

#endif
