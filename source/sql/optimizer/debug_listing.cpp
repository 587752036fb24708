/*
 * debug_listing.cpp - the listing file, integer arrays and table names as
 * text, and the statement-type and statement-code name tables.
 */
#include "sql/optimizer/debug_listing.h"

#include <strings.h>

#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "sql/diag/diagnostics.h"

// Keeps one listing stream per connection and turns statement types, statement codes, small
// integer arrays and table entries into text for it. OpenDebugFile stores the stream in the
// connection's debugFile and calls CloseDebugFile first, so that field is the only state the
// functions here change. The two lookups return pointers into constant tables, which a caller must
// not free, while the formatters write into the caller's buffer and return it. Rows of stmt_table
// are found by position, so a new type must go at its own number with "ERROR" kept last.
const char *const stmt_table[ZSQL_STMT_TABLE_SIZE] = {
    "NOOP",           "OPEN DB",
    "OPEN DB UNION",  "CLOSE DB",
    "SELECT",         "INSERT",
    "UPDATE",         "DELETE",
    "START",          "COMMIT",
    "SAVEPOINT",      "RELEASE",
    "ROLLBACK",       "PRECOMMIT",
    "CREATE PROC",    "DROP PROC",
    "CALL",           "SET OPTION",
    "UNSET OPTION",   "SET STATS",
    "UNSET STATS",    "LOCK TABLE",
    "UNLOCK TABLE",   "INITDB",
    "IMPORT",         "EXPORT",
    "DROP DB",        "UPD STATS",
    "SET DBENC",      "DECLARE VARIABLE",
    "DECLARE ROW",    "DECLARE CONDITION",
    "DECLARE CURSOR", "DECLARE HANDLER",
    "BEGIN",          "END",
    "ASSIGN",         "IF",
    "GOTO",           "OPEN CURSOR",
    "FETCH",          "CLOSE CURSOR",
    "SIGNAL",         "RESIGNAL",
    "RETURN",         "GET DIAGS",
    "PREPARE",        "EXECUTE",
    "DEALLOC",        "CREATE TRIG",
    "DROP TRIG",      "ERROR",
};

// Rows are found by searching for the code, so gaps between codes are harmless. The null text ends
// the search, so it must stay in the last row only.
const SQL_COMMAND sql_commands[ZSQL_SQL_COMMANDS_SIZE] = {
    {"DDL statement", -26},
    {"DECLARE HANDLER", -25},
    {"DECLARE CURSOR", -24},
    {"DECLARE CONDITION", -23},
    {"DECLARE ROW VARIABLE", -22},
    {"DECLARE VARIABLE", -21},
    {"SET DB ENCRYPTION KEY", -20},
    {"DROP DB ENCRYPTION KEY", -19},
    {"UPDATE STATS", -18},
    {"DROP DATABASE", -17},
    {"EXPORT", -16},
    {"IMPORT", -15},
    {"CREATE CATALOG", -14},
    {"INIT DATABASE", -13},
    {"UNLOCK TABLE", -12},
    {"LOCK TABLE", -11},
    {"SET option", -10},
    {"SET STATS", -8},
    {"DROP PROC/FUNC", -6},
    {"CREATE PROC/FUNC", -5},
    {"PRECOMMIT", -4},
    {"OPEN DATABASE UNION", -3},
    {"CLOSE DATABASE", -2},
    {"OPEN DATABASE", -1},
    {"N/A", 0},
    {"ASSIGNMENT", 5},
    {"CALL", 7},
    {"CLOSE", 9},
    {"COMMIT WORK", 11},
    {"BEGIN END", 12},
    {"DEALLOCATE PREPARE", 16},
    {"DELETE CURSOR", 18},
    {"DELETE WHERE", 19},
    {"SELECT", 21},
    {"SELECT INTO", 41},
    {"EXECUTE", 44},
    {"FETCH", 45},
    {"FOR", 46},
    {"GET DIAGNOSTICS", 47},
    {"INSERT", 50},
    {"OPEN", 53},
    {"PREPARE", 56},
    {"RELEASE SAVEPOINT", 57},
    {"RETURN", 58},
    {"ROLLBACK WORK", 62},
    {"SAVEPOINT", 63},
    {"UPDATE CURSOR", 81},
    {"UPDATE WHERE", 82},
    {"CASE", 86},
    {"IF", 88},
    {"LEAVE", 89},
    {"LOOP", 90},
    {"RESIGNAL", 91},
    {"SIGNAL", 92},
    {"REPEAT", 95},
    {"WHILE", 97},
    {"ITERATE", 102},
    {"START", 111},
    {nullptr, 999},
};

namespace {
namespace debug_listing {

// ShortArrayStr stops once its text passes this many characters.
constexpr size_t kArrayTextLimit = 125;

} // namespace debug_listing
} // namespace

const char *stmtTypeText(uint32_t stype) {
    // The unsigned parameter makes one comparison enough: a negative number converted to it
    // becomes huge and also yields the last row, "ERROR".
    return stype < ZSQL_STMT_TABLE_SIZE ? stmt_table[stype] : stmt_table[ZSQL_STMT_TABLE_SIZE - 1];
}

const char *sqlCommandText(int32_t code) {
    // The loop stops on the null text before comparing that row's code, so looking up 999 gives
    // NULL like any unknown code.
    for (const SQL_COMMAND *c = sql_commands; c->text != nullptr; ++c)
        if (c->code == code) return c->text;
    return nullptr;
}

PSP_FILE_STREAM OpenDebugFile(const char *name, KIV_STMT hstmt) {
    KIV_ASSERT(name != nullptr && hstmt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    // Closing first matters because the assignment below overwrites the handle, and a stream still
    // open would be lost.
    CloseDebugFile(hdbc);
    hdbc->debugFile = psp_fopen(name, "w", PSP_FILE_MODE_UTF8);
    // On failure debugFile stays null, so the caller gets null back and a later CloseDebugFile
    // does nothing.
    if (hdbc->debugFile == nullptr) {
        char info[160];
        (void)psp_snprintf(info, sizeof info, "Unable to open file %s", name);
        (void)errStmtExec(hstmt, eSQL_GENFILE, info);
    }
    return hdbc->debugFile;
}

void CloseDebugFile(KIV_SQL hdbc) {
    if (hdbc->debugFile == nullptr) return;
    (void)psp_fclose(hdbc->debugFile); // a listing is a best effort
    // Clearing the handle makes a second call return at once instead of closing the same stream
    // twice.
    hdbc->debugFile = nullptr;
}

char *ShortArrayStr(char *buf, const int16_t *values, int count, bool skipNeg) {
    KIV_ASSERT(buf != nullptr && count >= 0);
    int n = count;
    // With skipNeg, {3, -1, 5, -1} shrinks to three values and prints as "3,,5"; without it the
    // text is "3,-1,5,-1".
    if (skipNeg)
        while (n > 0 && values[n - 1] < 0) --n;
    size_t at = 0;
    buf[0] = '\0';
    // The limit is tested before each value. A value adds at most 7 characters (a comma and
    // "-32768"), so text of 125 can grow to 132, which with its terminator still fits the 136
    // bytes.
    for (int i = 0; i < n && at <= debug_listing::kArrayTextLimit; ++i) {
        const char *sep = i > 0 ? "," : "";
        const int w = skipNeg && values[i] < 0 ? psp_snprintf(buf + at, 136 - at, "%s", sep)
                                               : psp_snprintf(buf + at, 136 - at, "%s%d", sep, values[i]);
        if (w > 0) at += static_cast<size_t>(w);
    }
    // Nothing was written, because count was 0 or skipNeg dropped every value.
    if (at == 0) std::strcpy(buf, " ");
    return buf;
}

char *tableName(const SELECT_DATA *sdp, const TABLE_ACCESS *ta, char *buf, size_t len) {
    KIV_ASSERT(sdp != nullptr && ta != nullptr && buf != nullptr && len > 0);
    if (len > 132) len = 132;
    // The "?" remains for a virtual table, a database number out of range, a database that is not
    // open or a table the schema does not find.
    const char *name = "?";
    KIV_SQL hdbc = sdp->psp != nullptr ? sdp->psp->hdbc : nullptr;
    // The range test on dbno must come before dbs is indexed.
    if (hdbc != nullptr && ta->vt_flag == 0 && ta->dbno < hdbc->nodbs && hdbc->dbs[ta->dbno].hDb != nullptr) {
        SCH_TBL_INFO_C tbl = sch_table(hdbc->dbs[ta->dbno].hDb->sch, ta->tblNdx);
        if (tbl != nullptr) name = sch_tbl_name(tbl);
    }
    // Correlation name E on table EMP gives "E (EMP)", while emp on EMP gives just "EMP".
    if (ta->corrnm != nullptr && ta->corrnm[0] != '\0' && strcasecmp(ta->corrnm, name) != 0)
        (void)psp_snprintf(buf, len, "%s (%s)", ta->corrnm, name);
    else
        (void)psp_snprintf(buf, len, "%s", name);
    return buf;
}
