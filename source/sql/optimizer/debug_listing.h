/*
 * debug_listing.h - the shared pieces of the debug listings that the
 * connection's debug mode asks for (SET DEBUG 2: the access plan of each
 * query compiled; the optimizer tables and the routines' statements are
 * listed by the modes 3 and 4): the listing file, short integer arrays
 * and table names as text, and the name tables of statement types and
 * statement codes (the latter also gives GET DIAGNOSTICS its command
 * texts).
 *
 * Listings are files "debug.%03d" in the current directory, numbered by
 * the connection's callCount. OpenDebugFile raises on the statement
 * (errStmtExec); the rest raises nothing. C++ only.
 */
#ifndef KIV_ZSQL_OPTIMIZER_DEBUG_LISTING_H
#define KIV_ZSQL_OPTIMIZER_DEBUG_LISTING_H

#include <stddef.h>
#include <stdint.h>

#include "psp/psp_log.h"
#include "sql/sql_parse.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

/* Texts of the statement types 0..51, by STMT_TYPE ("NOOP" .. "ERROR"). */
#define ZSQL_STMT_TABLE_SIZE 52
extern const char *const stmt_table[ZSQL_STMT_TABLE_SIZE];

/* A statement code and its command text; the table is ordered by code and
 * ends with {NULL, 999}. */
typedef struct SQL_COMMAND_S {
    const char *text;
    int32_t code;
} SQL_COMMAND;
#define ZSQL_SQL_COMMANDS_SIZE 59
extern const SQL_COMMAND sql_commands[ZSQL_SQL_COMMANDS_SIZE];

/* The text of a statement type ("ERROR" for one out of range). */
const char *stmtTypeText(uint32_t stype);
/* The command text of a statement code: the first row with the code, or
 * NULL when none has it (UNSET and UNSET STATS have none). */
const char *sqlCommandText(int32_t code);

/* Opens name for writing and keeps the stream as the connection's
 * debugFile (a stream still open there is closed first). Raises
 * eSQL_GENFILE "Unable to open file" with the name. */
PSP_FILE_STREAM OpenDebugFile(const char *name, KIV_STMT hstmt);
/* Closes the connection's debugFile, if any. */
void CloseDebugFile(KIV_SQL hdbc);

/* The count values as decimal numbers separated by ","; with skipNeg set
 * trailing negative values are dropped and an inner negative value leaves
 * an empty field; an empty result is a single blank. Writing stops once
 * the text passes 125 characters; buf holds at least 136 bytes. Returns
 * buf. */
char *ShortArrayStr(char *buf, const int16_t *values, int count, bool skipNeg);

/* The name of table entry ta of the query block: the table's name, or
 * "corr (name)" when the entry's correlation name differs from it other
 * than in case; cut to len - 1 bytes (at most 131). Returns buf. */
char *tableName(const SELECT_DATA *sdp, const TABLE_ACCESS *ta, char *buf, size_t len);

#endif /* KIV_ZSQL_OPTIMIZER_DEBUG_LISTING_H */
