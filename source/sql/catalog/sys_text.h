/*
 * sys_text.h - the SQL engine's named rows of a database's system-files
 * table: stored routine and trigger texts ("p-", "t-"), global variables
 * ("g-"), the trigger change counter ("triggers") and the optimizer
 * statistics document ("sysstats"); and the compiled-routine cache files
 * of a connection's procedures directory.
 *
 * Rows. A row name is at most ZSQL_SYSTEXT_NAME_MAX bytes (eSTRTOOLONG
 * beyond, for store, read and remove alike). A text shorter than
 * SYS_FILES_DATA_LEN bytes is stored inline, a longer one in the row's
 * large-object column; both read back whole. Every store or removal of a
 * "t-" row raises the version of the row "triggers" (1 when it is made)
 * inside the same update transaction, so a trigger change and its counter
 * are written together or not at all. Each reader and writer runs its own
 * core transaction on the system-files table (nested in the caller's when
 * one is running).
 *
 * Global variables. loadGlobalVars adds the database's "g-" variables to
 * the connection's globals (maxglobals slots, noglobals used, grown by
 * ZSQL_GLOBALS_GROWTH). Invariant: the slots from noglobals up are zeroed.
 * A load that fails adds none of its variables and leaves the table, and
 * the connection tag, as they were.
 *
 * Cache files. A compiled routine is cached as one file of the procedures
 * directory (db_settings.procs_dir): a 4-byte length L in host byte order
 * and the routine packet of L bytes. Names are built by catMakeSSPName;
 * names given by users are encoded so that every cache file lies in that
 * directory. Files are written whole to a temporary file of the same
 * directory and renamed over the final name, so a reader sees either the
 * former file or the new one, never a mix; readers check every length and
 * the whole packet (pktValidate) before they hand it out, and report a file
 * they cannot use instead of trusting it.
 *
 * Codes are returned, nothing is raised here; but the core's failures go
 * through the core handle's error handler, which may raise them on the
 * connection's error handle inside a framed call (the transactions and
 * cursors opened here are then ended by their guards). Allocations are
 * checked, so the calls run inside or outside a framed call. Callers: the
 * thread that uses the connection. C++ only.
 */
#ifndef KIV_ZSQL_CATALOG_SYS_TEXT_H
#define KIV_ZSQL_CATALOG_SYS_TEXT_H

#include <cstddef>
#include <cstdint>

#include "sql/zsqlsys.h"

/* The longest row name, in bytes. */
#define ZSQL_SYSTEXT_NAME_MAX 1023u
/* The connection's global variables grow by this many slots. */
#define ZSQL_GLOBALS_GROWTH 5u
/* Row names and prefixes. */
#define ZSQL_PROC_PREFIX "p-"
#define ZSQL_TRIG_PREFIX "t-"
#define ZSQL_GLOBAL_PREFIX "g-"
#define ZSQL_TRIGGERS_ROW "triggers"

/* ---- rows --------------------------------------------------------------------------------- */

/* Stores the row name with version and text (NULL: a row without text,
 * such as "triggers"; "" an empty text). eSTRTOOLONG for a name over
 * ZSQL_SYSTEXT_NAME_MAX bytes; eDUPLICATE when the row exists; eNOMEMORY;
 * the core's codes. A "t-" row raises the trigger counter with it. */
[[nodiscard]] KIV_RETCODE catStoreSysText(OPEN_DB *odp, const char *name, uint64_t version, const char *text);
/* Reads the row name: its version into *version (may be NULL) and, when
 * text is not NULL, its text whole into a new zero-terminated block of
 * tag. sNOTFOUND when the row is absent; eSTRTOOLONG; eNOMEMORY; the
 * core's codes (eDBCORRUPTED when the text is wanted of a row without
 * one). */
[[nodiscard]] KIV_RETCODE catGetSysText(OPEN_DB *odp, const char *name, uint64_t *version, char **text, PSP_MEMTAG tag);
/* Reads the text of the row "sysstats" whole into a new zero-terminated
 * block of tag. sNOTFOUND when the row is absent or its text empty;
 * otherwise the core's cursor and transaction failures. */
[[nodiscard]] KIV_RETCODE catReadSysstats(OPEN_DB *odp, char **text, PSP_MEMTAG tag);
/* Removes the row of a routine ("p-" name) or, with tabname, of a trigger
 * ("t-" tabname "-" name) from odp (NULL: the latest open user database,
 * eDBNOTOPEN without one). sNOTFOUND when absent; eSTRTOOLONG; the core's
 * codes. A trigger's removal raises the trigger counter with it. */
[[nodiscard]] KIV_RETCODE catRemoveProcFile(KIV_SQL hdbc, OPEN_DB *odp, const char *name, const char *tabname);
/* Raises the version of the row "triggers" by 1, or stores it at version
 * 1 when absent. Failures are ignored (the stores and removals of "t-"
 * rows do this inside their own transaction and do not ignore them). */
void updateTrigVersion(OPEN_DB *odp);

/* The rows of db whose names begin with prefix, in key order: *count
 * names (copies in the connection tag; *names NULL when there are none),
 * *maxlen the longest name's length + 1 (0 with none) and, when versions
 * is not NULL, their versions (in the connection tag; the caller frees
 * them with PSP_FREE_MEM). The caller holds a lock on the system-files
 * table (a read transaction). eNOMEMORY (nothing kept); the core's codes. */
[[nodiscard]] KIV_RETCODE getSysFilePSMNames(KIV_SQL hdbc, KIV_DB db, const char *prefix, uint32_t *count,
                                             char ***names, uint32_t *maxlen, uint64_t **versions);
/* Frees the names of getSysFilePSMNames (and the array). */
void freeSysFilePSMNames(KIV_SQL hdbc, uint32_t count, char **names);
/* The "g-" rows of odp whose variables are not in the connection's globals
 * yet (by name ignoring case, in the same database). As
 * getSysFilePSMNames. */
[[nodiscard]] KIV_RETCODE getGlobalVarFileNames(KIV_SQL hdbc, OPEN_DB *odp, uint32_t *count, char ***names);
/* Adds odp's stored global variables to the connection's globals: a row's
 * text is "type:dim:prec:scale:flag:value" (the value may itself hold
 * ':'), converted with the connection's date and time formats; flag 0 or
 * no value gives NULL of its type. eDBCORRUPTED for a text that does not
 * read so; the conversion's codes; eNOMEMORY; the core's codes: then no
 * variable of this load is added. */
[[nodiscard]] KIV_RETCODE loadGlobalVars(KIV_SQL hdbc, OPEN_DB *odp);
/* Frees every global variable of the connection (each lives in its own
 * tag, mtag, with its name and value) and the table. */
void catFreeGlobals(KIV_SQL hdbc);

/* ---- compiled-routine cache files (routine_cache.cpp) ------------------------------ */

/* The word size a cache file name carries. */
#define ZSQL_SSP_WORDSIZE "64"

/* The cache file of a routine (tabname NULL) or of a trigger of tabname:
 * dir "/" dbname "_" name "_64.ssp", or dir "/" dbname "_" tabname "-"
 * name "_64.ssp", a new string in tag. Each name keeps its bytes
 * [A-Za-z0-9_-]; any other byte is written as '%' and two upper-case hex
 * digits, so no name can reach outside dir. NULL when memory runs out or
 * the file's name would be longer than the file system takes (NAME_MAX). */
char *catMakeSSPName(const char *dir, const char *dbname, const char *name, const char *tabname, PSP_MEMTAG tag);
/* Writes the cache file of the entry's routine from its kept packet
 * (pDefn->pCRProc) when a procedures directory is set; a file that cannot
 * be written is skipped and leaves no file behind. The packet is freed
 * (from its tag) and pCRProc cleared in every case. */
void catCreateSSP(KIV_SQL hdbc, PROC_ENTRY *pe);
/* Removes the cache file of the entry's routine (a missing one is no
 * error). */
void catDropSSP(KIV_SQL hdbc, PROC_ENTRY *pe);

/* ---- slots of the routine and trigger tables (catalog/routine_table.cpp) ---------- */

/* Empties routine slot pno of proctable: the slot's global references and
 * a private copy of its packets (both in contag) and the definition (its
 * ssptag; a placeholder not loaded lives in contag) are freed, pDefn
 * cleared, the slot disabled and counted in nodrprocs. A slot out of range
 * or already empty is left alone. */
void catRemoveProcFromTable(KIV_SQL hdbc, uint16_t pno);
/* Removes trigger slot pno of trigtable: a statement trigger is unlinked
 * from its table's list (stmttrigs and the slots' next), a row trigger's
 * record from the schema table's triggers; then catDisableTrigger. */
void catRemoveTrigFromTable(KIV_SQL hdbc, uint16_t pno);
/* Frees the trigger's private packet copy (contag) and its definition's
 * tag, clears pDefn, disables the slot; notrigs - 1. */
void catDisableTrigger(KIV_SQL hdbc, PROC_ENTRY *pe);

/* Writes pkt (pkt->pktsz bytes) as the cache file path: whole, through a
 * temporary file of the same directory renamed over path. eINVARG for a
 * packet whose pktsz is below its head; eFILEOPEN when the temporary
 * file cannot be made; eBADWRITE or eFILEIO when writing or renaming
 * fails (the temporary file is removed). */
[[nodiscard]] KIV_RETCODE catWriteSSP(const char *path, const CRPROC_STMT *pkt);
/* Checks the bytes of a whole cache file: the length L (eBADREAD when the
 * file is shorter than 4 + L bytes or L is not the packet's pktsz), then
 * that the packet is a routine packet of this format that pktValidate
 * accepts and, when name is not NULL, that it is the routine name (with
 * tabname, the trigger name on tabname) (eDBCORRUPTED otherwise). The
 * packet is the L bytes from offset 4. */
[[nodiscard]] KIV_RETCODE catCheckSSP(const void *bytes, size_t size, const char *name, const char *tabname);
/* Reads the cache file path: on sOKAY *pkt is the packet, a new block of
 * tag (8-aligned) whose tag field is tag. sNOTFOUND when there is no such
 * file; eNOMEMORY; any other code (eBADREAD, eDBCORRUPTED, eFILEIO) says
 * the file is unusable: the routine is to be compiled again from its
 * stored text. name and tabname as catCheckSSP. */
[[nodiscard]] KIV_RETCODE catReadSSP(const char *path, const char *name, const char *tabname, PSP_MEMTAG tag,
                                     CRPROC_STMT **pkt);

#endif
