/*
 * stats.h - the optimizer statistics of an open database (sql/zsql_stats.h)
 * as this floor makes, writes, reads and stores them: the model's records
 * in a tag of their own, the "sysstats" JSON document written piece by
 * piece through a sink, the reader of that document, the load at database
 * install, and the store of a document in the row "sysstats" of the
 * database's system-files table.
 *
 * Ownership: a DBSTATS and every block it points at (tables, columns,
 * histogram arrays, histogram values) live in its own tag mtag; statsFree
 * frees the tag and with it the whole model. OPEN_DB::pStats owns one
 * while the entry is installed; uninstallDatabase frees it.
 *
 * The document: written exactly as UPDATE STATS stores it (one line per
 * field, fixed indentation), names and value texts as JSON strings with
 * quotes, backslashes and control characters escaped, value texts cut at
 * ZSQL_STATS_VALUE_TEXT_MAX characters, doubles with six decimals. Only
 * finite numbers are written: a double that is not finite or is negative
 * is written as 0.000000, one of 999999999 or more as 999999999.000000, so
 * that any model gives a document its own reader takes back.
 *
 * The reader is strict: anything it does not expect makes the whole
 * document eBADCAT and nothing of it is kept. In particular a key it does
 * not know or meets twice in one object, a value of another JSON type (an
 * integer where a double is expected), a number out of its field's range, a
 * double that is not finite, a name longer than the record holds, an array
 * before the count that sizes it or with more or fewer objects than that
 * count, entries before the column's dataType and prec, entries on a
 * column of a type without histograms (a LOB, a row id, no column type) or
 * on a table that sampled no row, and a value text that does not convert to
 * the column's type. Keys are matched ignoring case.
 *
 * Histogram values of text columns are their UTF-8 text (every kind of
 * text holds it); others are converted to and from text with fixed formats
 * (dates year-month-day with "-", times with four fractional digits, no
 * zone shift), so that a document reads back the same on any connection.
 *
 * None of these unwind: codes are returned (catLoadStats also logs its
 * failure on the connection's error handle). C++ only.
 */
#ifndef KIV_ZSQL_CATALOG_STATS_H
#define KIV_ZSQL_CATALOG_STATS_H

#include <cstddef>
#include <cstdint>

#include "kivcursorlinks.h"
#include "kivtrans.h"
#include "psp/psp_format.h"
#include "base/schema/schema.h"
#include "kivbcdtypes.h"
#include "sql/zsql_stats.h"
#include "sql/zsqlsys.h"

/* Name of the system-files row that holds the document. */
#define ZSQL_SYSSTATS_ROW "sysstats"

/* Highest day number a document's lastRun may hold (9999-12-31). */
#define ZSQL_STATS_LASTRUN_MAX 3652059u

/* ---- the model -------------------------------------------------------------------------- */

/* A zeroed DBSTATS in a new tag of its own (its mtag). eNOMEMORY. */
[[nodiscard]] KIV_RETCODE statsCreate(DBSTATS **out);
/* The same; with shared the tag serialises its requests, so that several
 * threads may allocate in it at once (the sampling workers of a run). */
[[nodiscard]] KIV_RETCODE statsCreateEx(DBSTATS **out, bool shared);
/* Frees the model's tag and everything in it; NULL is ignored. */
void statsFree(DBSTATS *stats);
/* Gives col histogram arrays (values, equal and between counts) for
 * entries entries, zeroed, in tag; maxdistinct = entries, nodistinct 0.
 * 0 entries leaves the arrays NULL. eNOMEMORY (col unchanged). */
[[nodiscard]] KIV_RETCODE statsAllocDistincts(COLSTATS *col, uint16_t entries, PSP_MEMTAG tag);
/* Whether a column of this type keeps a histogram: a stored column type
 * other than a large object or a row id. */
bool statsTypeHasHistogram(KIV_TYPE type);
/* Asserts the model's invariants (counts within the arrays' room, names
 * terminated, no histogram on a LOB or row-id column); called through
 * KIV_CHECK. */
void statsCheck(const DBSTATS *stats);

/* ---- the document ---------------------------------------------------------------------- */

/* Receives the document piece by piece, in order; len bytes at piece (not
 * terminated). A failure stops the writing and is the writer's result. */
typedef KIV_RETCODE (*STATS_SINK)(void *ctx, const char *piece, size_t len);

/* Writes the document of stats through sink. eNOMEMORY when a histogram
 * value cannot be made text; the sink's codes. */
[[nodiscard]] KIV_RETCODE statsWriteDocument(const DBSTATS *stats, STATS_SINK sink, void *ctx);

/* Reads the document of len bytes at text (a zero byte ends it earlier)
 * into a new model (*out, NULL on failure, nothing left behind). eBADCAT
 * for a document it does not take (see above); eNOMEMORY. */
[[nodiscard]] KIV_RETCODE statsReadDocument(const char *text, size_t len, DBSTATS **out);

/* ---- loading at install -------------------------------------------------------------- */

/* Loads the entry's statistics from its row "sysstats": without the row
 * the entry has none; with it the document replaces pStats and statsver
 * becomes its version. A failure to read or parse is logged on the
 * connection's error handle ("in catLoadStats") and leaves the entry
 * without statistics; it is returned for the caller to know, and the
 * install goes on. */
KIV_RETCODE catLoadStats(KIV_SQL hdbc, OPEN_DB *odp);

/* ---- the stored row --------------------------------------------------------------------- */

/* One store of a document: the cursor on the row "sysstats" (or where it
 * would be), the row's stored version, and the running offset at which the
 * next piece goes into the row's text. */
typedef struct CATFILE_DATA_S {
    OPEN_DB *odp;
    KIV_CURSOR cursor;
    uint64_t version;  /* the stored row's version; 0 without a row */
    bool atRow;        /* the cursor stands on the row */
    BLOBSIZE_T offset; /* where the next piece goes, in the column's units */
    PSP_MEMTAG tag;    /* scratch of the store: the row buffer, formatted pieces */
} CATFILE_DATA;

/* Positions cfd->cursor on the row "sysstats" and reads its version (0
 * and atRow false when there is none). The core's cursor codes. Inside
 * the caller's update transaction on the system-files table. */
[[nodiscard]] KIV_RETCODE statsReadCurrentVersion(OPEN_DB *odp, CATFILE_DATA *cfd);
/* Writes the row "sysstats" with the version after the stored one and an
 * empty text in its large-object column: updated when the cursor stands on
 * it, inserted otherwise (the cursor then stands on the new row). The
 * running offset starts at 0. The core's codes. */
[[nodiscard]] KIV_RETCODE insertOrUpdateSysstatsRow(CATFILE_DATA *cfd, OPEN_DB *odp);
/* Formats one piece and appends it to the row's text at the running
 * offset. eNOMEMORY when it cannot be formatted; the core's codes. */
[[nodiscard]] KIV_RETCODE catPrintf(CATFILE_DATA *cfd, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
/* Stores the document of stats as the row "sysstats" of the entry's
 * database in one update transaction (rolled back on failure), the way
 * UPDATE STATS stores it. The codes above. */
[[nodiscard]] KIV_RETCODE catStoreStats(OPEN_DB *odp, const DBSTATS *stats);

/* ---- the run (UPDATE STATS) ---------------------------------------------------------- */

/* Samples every user table of the entry's database into new statistics,
 * makes them the entry's (pStats; statsver + 1) and stores them as the
 * row "sysstats". The entry's handle read-locks every user table for the
 * whole run and waits for locks without a time-out: writers of other
 * handles wait for the run. Its "timeout" option is given back at the end,
 * whatever the outcome. A database open shared is sampled by the
 * connection's nothreads workers (0: one per processor; at most one per
 * table), each on a handle of its own; otherwise by the entry's handle.
 * Raises nothing (core failures on the entry's handle come back as codes).
 * A failed sampling leaves the entry without statistics; a failed store
 * keeps them in memory. A worker that cannot open the database leaves its
 * share to the others; when none could, the open's code. The core's codes;
 * eNOMEMORY. Caller: the connection's thread, outside a transaction. */
[[nodiscard]] KIV_RETCODE catUpdateStats(KIV_SQL hdbc, OPEN_DB *odp);

/* Samples one table (ts->st.tabnum) on db, in a read transaction of its
 * own (a nested mark inside one already running) that locks the table and
 * the owners it references; histogram values go into tag. Sets norows,
 * nosampled and each column's histogram and estimates; an empty table
 * keeps them zero. The core's codes; eNOMEMORY. */
[[nodiscard]] KIV_RETCODE collectTableStats(KIV_DB db, TABSTATS *ts, uint16_t histosize, const ZSQL_SAMPLING *sampling,
                                            KIV_BCD_ROUNDING_MODE mode, PSP_MEMTAG tag);

/* Appends tbl's id, then those of the tables its references own,
 * recursively, each once, to the array *ids (count used, room allocated,
 * grown in tag). eNOMEMORY. */
[[nodiscard]] KIV_RETCODE createTableIdListToLock(SCH_TBL_INFO_C tbl, KIV_TABLE_ID **ids, uint32_t *count,
                                                  uint32_t *room, PSP_MEMTAG tag);

/* A worker's thread body (its record is the run's). */
KIV_RETCODE tabStatsThread(void *arg);

/* Tests only: workers whose number (1 ...) has its bit (1 << (number - 1))
 * set fail to open the database with eDBNOTOPEN. 0 turns it off. */
void statsSetWorkerOpenFaults(uint32_t mask);

#endif /* KIV_ZSQL_CATALOG_STATS_H */
