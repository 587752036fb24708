// error_table_test.cpp - invariants of the table of result codes and of the
// table of code groups: one row per enumerator of kivretcodetypes.h (read from
// the header itself), the row order the lookups depend on, unique names,
// well-formed SQLSTATEs and messages, closed group ranges, and the fixed texts
// and SQLSTATEs that other layers and applications match on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/errors/errorapi.h"
#include "kivtest.h"

namespace {

// The enumerators of KIV_RETCODE as the public header spells them.
std::map<std::string, long> enumeratorsFromHeader() {
    // The header is read when the test runs, not when it is compiled, so the source tree must
    // still be at KIV_SOURCE_DIR then.
    const auto header = std::filesystem::path(KIV_SOURCE_DIR) / "include" / "kivretcodetypes.h";
    std::ifstream in(header);
    // EXPECT is used because a fatal ASSERT can only stand in a function returning void. If the
    // file cannot be opened, the loop reads nothing and the empty map fails the size check in
    // HasExactlyOneRowPerEnumerator.
    EXPECT_TRUE(in.good()) << "cannot read " << header;
    // Enumerator lines look like "    eNOMEMORY = -10000,".
    std::map<std::string, long> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t begin = line.find_first_not_of(' ');
        const size_t eq = line.find(" = ");
        // The order of these tests matters: an empty line gives npos for begin, which stops the
        // evaluation before line.back() is called on an empty string. The line must end in a
        // comma, so an enumerator followed by a comment, or a last one without a comma, is skipped
        // and then shows up as a difference in the counts.
        if (begin == std::string::npos || eq == std::string::npos || line.back() != ',') continue;
        if (line[begin] != 's' && line[begin] != 'e') continue;
        const std::string name = line.substr(begin, eq - begin);
        // For "    eNOMEMORY = -10000," begin is 4 and eq is 13, so the name is the 9 characters
        // from 4. The value starts at 16, after " = ", and takes 23 - 1 - 16 = 6 characters, which
        // leaves out the comma and gives "-10000".
        const std::string value = line.substr(eq + 3, line.size() - 1 - (eq + 3));
        size_t used = 0;
        // stol stops at the first character that is not part of the number and stores how many it
        // consumed. Comparing that with the length catches values such as "5 + 1", which would
        // otherwise be read as 5. Text with no leading number makes stol throw, which fails the
        // test.
        const long code = std::stol(value, &used);
        EXPECT_EQ(value.size(), used) << line;
        // emplace keeps the first entry and returns false in second when the name is already
        // present, so a repeated name is reported and not silently overwritten.
        EXPECT_TRUE(out.emplace(name, code).second) << "enumerator listed twice: " << name;
    }
    return out;
}

// The checks together prove a one-to-one match. The table size equals the number of enumerators,
// each row's name is an enumerator with the same code, and no name occurs twice, so no enumerator
// can be left without a row. A new code therefore needs the enumerator, the row and the count
// changed together.
TEST(ErrorTable, HasExactlyOneRowPerEnumerator) {
    const std::map<std::string, long> enumerators = enumeratorsFromHeader();
    ASSERT_EQ(static_cast<size_t>(KIV_ERRORS_COUNT), enumerators.size());
    std::set<std::string> seen;
    for (const KIV_ERRDEFN &row : kiv_errors) {
        // This must come before the find, which builds a std::string from the name; doing that
        // from a null pointer is undefined. Rows of a fixed-size array that have no initializer
        // are zeroed, so a missing row appears as a null name.
        ASSERT_NE(nullptr, row.name) << "a row is missing at the end of the table";
        const auto it = enumerators.find(row.name);
        // ASSERT is needed here because the next line dereferences the iterator, which is not
        // allowed for end().
        ASSERT_NE(enumerators.end(), it) << row.name << " is not an enumerator";
        EXPECT_EQ(it->second, row.code) << row.name;
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " has two rows";
    }
    EXPECT_EQ(enumerators.size(), seen.size());
}

TEST(ErrorTable, RowsRunNonNegativeFirstThenDescending) {
    // Head: 29000, then 10000 to 10040 ascending, then 0.
    EXPECT_EQ(29000, kiv_errors[0].code);
    // Row 1 holds 10000 and row 41 holds 10040, so a code in this block sits at index code - 10000
    // + 1. Adding a status after 10040 moves 0 and the whole tail down, and the fixed indexes 41
    // to 44 in this test have to move with it.
    for (int i = 1; i <= 41; ++i) EXPECT_EQ(10000 + i - 1, kiv_errors[i].code) << "row " << i;
    EXPECT_EQ(0, kiv_errors[42].code);
    // Tail: strictly descending from -1 to -30003.
    EXPECT_EQ(-1, kiv_errors[43].code);
    // The comparison is strict, so it rejects a duplicate code as well as a row out of order. Gaps
    // are allowed here, for example from -1 to -10000; the group test is what requires unbroken
    // ranges.
    for (int i = 44; i < KIV_ERRORS_COUNT; ++i)
        EXPECT_LT(kiv_errors[i].code, kiv_errors[i - 1].code) << kiv_errors[i].name;
    EXPECT_EQ(-30003, kiv_errors[KIV_ERRORS_COUNT - 1].code);
}

// The SQLSTATEs and messages that diagnostics, the option layer, the DDL
// compiler and applications depend on word for word. std::nullopt: the
// SQLSTATE is not fixed; "" in `sqlstate`: the row has none.
struct FixedRow {
    KIV_RETCODE code;
    std::optional<std::string> sqlstate;
    const char *message;
};

// A row here has two effects: FixedMessagesAndSqlstates compares it with the table, and isFixed
// exempts its code from the check against messages that respell the name. Neither messages nor
// SQLSTATEs are unique: eSYNTAX and eDDL_SYNTAX share both "Syntax error" and "42000". Similar
// names can differ as well, since sNOTFOUND has "02000" while eNOTFOUND has no SQLSTATE.
const FixedRow kFixedRows[] = {
    {sOKAY, "", "Normal, successful return"},
    {sNOTFOUND, "02000", "Requested item not found"},
    {sDUPLICATE, "23000", "Duplicate unique key value"},
    {sTIMEOUT, "HYT00", "Request timed out"},
    {sIGNORE, "RX001", "Error can be ignored"},
    {sOKAYWITHINFO, "00001", "Successful return with info"},
    {sENDOFCURSOR, "02000", "Reached the end of the cursor collection"},
    {sTRUNCATE, "01004", "Result is truncated"},
    {sOPTCHANGED, "", "option value changed to default"},
    {sCMD_USAGE, "", "command usage option"},
    {sCMD_VERSION, "", "command version option"},
    {sSCHEMACHANGE, "", "A schema change was detected but the current operation succeeded"},
    {sKVNOVALUE, "", "The key/value pair does not have a value"},
    {sOPTIONIGNORED, "", "The option key is valid, but is ignored for a remote TFS"},
    {eFAIL, "", "General failure"},
    {eNOMEMORY, "HY001", "Out of memory"},
    {eDBOPEN, "82117", "Database already opened in this task"},
    {eTRACTIVE, "25001", "Transaction is active"},
    {eINVNULLARG, "HY009", "Function argument cannot be NULL"},
    {eRANGE, "22003", "Numeric value out of range"},
    {eINVKEYVALUE, "", "Invalid key/value pair"},
    {eNOTFOUND, "", "Not found"},
    {eSYNTAX, "42000", "Syntax error"},
    {eVALUEISLIST, "", "Attempted to retrieve a single value where the actual value is a list"},
    {eINVOPTION, "", "Invalid option is specified"},
    {eINVOPTIONVALUE, "", "Invalid option value"},
    {eDBNOTCLOSED, "", "Option requires database to be closed"},
    {eBADWILDALL, "42000", "Bad wild all character (must be '%' or '*')"},
    {eBADWILDONE, "42000", "Bad wild one character (must be '_', '.', or '?')"},
    {eBADSNAPSHOTMODE, "25S01", "Invalid snapshot mode"},
    {eBASE_INVTIMEZONE, "", "Invalid time zone value"},
    {eBASE_COMMAND, "", "Command line argument processor error"},
    {eINVSTRING, "", "Invalid string format"},
    {eTFS_DOCROOTUSED, "", "The specified docroot is already in use"},
    {eTFS_DOCROOTNOTFOUND, "", "The specified docroot location is not found"},
    {eTFS_DOCROOTINVALID, "", "The specified docroot location is invalid"},
    {eDDL_SYNTAX, "42000", "Syntax error"},
    {eSQL_NOTINUDF, "RX033", "Function cannot be called from a UDF"},
    {eSQL_SORTCOST, "22003", "Sort cost factor must be > 0.0 and < 1.0"},
    {eSQL_CACHESIZE, "22003", "Cache size setting must be >= 100"},
    {eSQL_DEBUGMODE, "22003", "Valid debug mode values are 0,1,2,3"},
    {eSQL_SQLSTATESIGNAL, "RX777", "Unhandled signaled SQLSTATE condition"},
    {eSYS_BADERRCODE, "RX000", "Invalid kiv RETCODE value"},
    {eSYS_ERRACTIVE, "", "Error function call not allowed when another error is active"},
    {eSYS_ERRCATCH, "", "Attempt to pop a catch off an empty catch stack"},
    {eSYS_ERROR, "", "Unexpected system error"},
    {eSYS_NOSQLSTATE, "RX998", "Unexpected empty SQL state"},
    {eEMBED_FILE_NOT_FOUND, "", "File not found by the embedder"},
    {eEMBED_CONTENT_MISMATCH, "", "Content doesn't match the embedded hash for the file"},
    // Messages that the value, date, UUID, core, DDL and SQL layers print.
    {sUNDERFLOW, std::nullopt, "Value underflow"},
    {sPRECISIONLOSS, std::nullopt, "Lost precision for BCD calculation"},
    {eDBNOTOPEN, std::nullopt, "Database not open"},
    {eNOTIMPLEMENTED, std::nullopt, "Function/feature not implemented"},
    {eCIRTABDELETE, std::nullopt, "Cannot delete rows from a circular table"},
    {eNOTNULL, std::nullopt, "Must specify value for column"},
    {eREADONLY, std::nullopt, "Database is read-only and cannot be updated"},
    {eTYPEMISMATCH, std::nullopt, "Data type mismatch"},
    {eNOTSUPPORTED, std::nullopt, "Function not supported"},
    {eDBEXISTS, std::nullopt, "Database already exists"},
    {eDIVBY0, "22012", "Division by zero"},
    {eNOTANUMBER, std::nullopt, "A calculation returned not a number"},
    {eTABNOTFOUND, std::nullopt, "Table not declared"},
    {eINSERTVALS, std::nullopt, "Insert value list does not match column list"},
    {eBASE_INVDATE, std::nullopt, "Invalid date value"},
    {eINVDATEFMT, std::nullopt, "Invalid date format"},
    {eINVDATESEP, std::nullopt, "Invalid date separator"},
    {eINVTIMEFMT, std::nullopt, "Invalid time format"},
    {ePSP_INVUUID, std::nullopt, "Invalid UUID in the PSP library"},
    {eDDL_BADRTREELEN, std::nullopt, "The array size for an R-tree index must be 2, 4, or 6"},
    {eDDL_NONUNIQUEHASH, std::nullopt, "Hash index must be unique"},
    {eSQL_GENFILE, std::nullopt, "Unable to open file"},
    {eSQL_BADFORMAT, std::nullopt, "Bad formatting specification"},
    {eSQL_SELECTCOLS, std::nullopt, "SELECT result columns do not match column list"},
    {eSQL_NOCOLUMN, std::nullopt, "Column not found"},
    {eSQL_CURSTATE, std::nullopt, "Invalid cursor state"},
    {eSQL_WHERECALCS, std::nullopt, "Aggregate functions not allowed in WHERE"},
    {eSQL_NOPROC, std::nullopt, "Stored procedure/function not found"},
    {eSQL_BADOUTERJOIN, std::nullopt, "No access path between outer joined tables"},
    {eSQL_UDF, std::nullopt, "User-defined function error"},
    {eSQL_NORETURNVAL, std::nullopt, "No result value returned from function"},
    {eSQL_FCNARG, std::nullopt, "Invalid function argument"},
    {eSQL_NUMFCNARGS, std::nullopt, "Invalid number of specified function arguments"},
    {eSQL_CANCELLED, std::nullopt, "Statement execution cancelled by user"},
    {eSQL_GROUPBYAGGFN, std::nullopt, "Aggregate functions not allowed in GROUP BY"},
    {eSQL_TIMEOUT, std::nullopt, "Timeout expired"},
    {eSQL_NOTUPDATEABLE, std::nullopt, "SELECT or column is not updateable"},
    {eSQL_DATAATEXEC, std::nullopt, "Data-at-exec params only allowed with INSERT VALUES/UPDATE"},
    {eSQL_CURSORTABLE, std::nullopt, "Positioned UPDATE/DELETE table does not match cursor's"},
    {eSQL_TABLEREF, std::nullopt, "Duplicate table reference in FROM clause"},
    {eSQL_NESTEDAGGS, std::nullopt, "Cannot call an aggregate function within an aggregate function"},
    {eSQL_NOBLOBSORT, std::nullopt, "Sorting on a blob column is not allowed"},
    {eSQL_GROUPRESULT, std::nullopt, "Result column must have aggregate function call"},
    {eSQL_INVCURSOR, std::nullopt, "Invalid cursor name"},
    {eSQL_CURSORTAB, std::nullopt, "Target table does not match cursor specification"},
    {eSQL_FORUPDCOL, std::nullopt, "FOR UPDATE column not in SELECT list"},
    {eSQL_INVPROC, std::nullopt, "Stored procedure has an invalid version"},
    {eSQL_NOTUDFAGG, std::nullopt, "DISTINCT can only be specified with aggregate UDF"},
    {eSQL_INVFILETYPE, std::nullopt, "Invalid import/export file type"},
    {eSQL_NOINSERTID, std::nullopt, "No last_insert_id is available"},
    {eSQL_GROUPBYPARMS, std::nullopt, "GROUP BY column expressions cannot have parameter markers"},
    {eSQL_INVARMISMATCH, std::nullopt, "Variant argument value in INVAR aggregate function"},
    {eSQL_TOOMANYROWS, std::nullopt, "Subquery returns more than 1 row"},
    {eSQL_AMBIGUOUSCOLREF, std::nullopt, "Column with this name declared in more than one of the referenced tables"},
    {eSQL_ROWNUMBER, std::nullopt, "ROWNUMBER() can only be used with a SELECT statement"},
    {eSQL_NOAGGINASGT, std::nullopt, "Aggregate functions not allowed in assignment statement"},
    {eSQL_CURNOTDECLARED, std::nullopt, "Cursor not declared"},
    {eSQL_ATOMIC, std::nullopt, "Statement cannot be used in a BEGIN ATOMIC/TRANSACTION block"},
    {eSQL_NOTDETERMINISTIC, std::nullopt, "Simple CASE expression cannot call a non-deterministic function"},
    {eSQL_NOTINFORLOOP, std::nullopt, "COMMIT/ROLLBACK not allowed in FOR loop"},
    {eSQL_WHENFCN, std::nullopt, "Functions ref'd in WHEN clause cannot be MODIFIES SQL"},
    {eSQL_NOTINTRIGGER, std::nullopt, "Transactions cannot be used in a trigger"},
};

// This looks at the code alone, so a row whose SQLSTATE is std::nullopt counts as fixed too,
// because its message still is.
bool isFixed(KIV_RETCODE code) {
    return std::any_of(std::begin(kFixedRows), std::end(kFixedRows),
                       [code](const FixedRow &r) { return r.code == code; });
}

// Letters and digits of a text, lower-cased: "eNOT_FOUND" and "Not found"
// both give "notfound".
std::string letters(const std::string &text) {
    std::string out;
    // Underscores, spaces and punctuation are dropped, so two texts that differ only in these or
    // in case compare equal. The casts keep negative char values away from isalnum and tolower.
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// These are rules on form that hold for each row, whatever its wording. SCOPED_TRACE adds the
// row's name to failures inside the loop, so the checks need not repeat it.
TEST(ErrorTable, NamesSqlstatesAndMessagesAreWellFormed) {
    std::set<std::string> lowerNames;
    for (const KIV_ERRDEFN &row : kiv_errors) {
        SCOPED_TRACE(row.name);
        const std::string name = row.name;
        // Statuses begin with s, errors with e.
        EXPECT_EQ(row.code >= 0 ? 's' : 'e', name[0]);
        // Lookup by name ignores case, so names must differ in more than case.
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // insert returns false in second when the lower-cased name is already in the set. Two
        // names such as "eFoo" and "eFOO" would fail here, since a lookup that ignores case could
        // reach only one of them.
        EXPECT_TRUE(lowerNames.insert(lower).second);

        // A null SQLSTATE is valid and means that the row has none. When present it must be five
        // characters, digits or capital letters, as in "HY001" or "25S01".
        if (row.sqlstate != nullptr) {
            const std::string st = row.sqlstate;
            EXPECT_EQ(5u, st.size()) << st;
            for (char c : st) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || std::isupper(c)) << st;
        }

        // A null message has to end the test here, because the std::string built from it next
        // would be undefined behaviour.
        ASSERT_NE(nullptr, row.descr);
        const std::string msg = row.descr;
        EXPECT_FALSE(msg.empty());
        EXPECT_FALSE(std::isspace(static_cast<unsigned char>(msg.front())) ||
                     std::isspace(static_cast<unsigned char>(msg.back())))
            << '"' << msg << '"';
        // A message says what went wrong; it is not the name respelled (one
        // fixed message, "Not found", is exactly that).
        if (!isFixed(row.code)) {
            // substr(1) drops the s or e prefix before comparing. A row named eBAD_THING with the
            // message "Bad thing" would fail, as both sides reduce to "badthing". eNOTFOUND with
            // "Not found" has the same clash and passes only because it is listed in kFixedRows.
            EXPECT_NE(letters(name.substr(1)), letters(msg)) << msg;
        }
    }
}

// Unlike the lookup tests, this compares text and not addresses, because the expected strings are
// separate literals. It goes through the public lookups, so a correct row that cannot be found by
// its code also fails.
TEST(ErrorTable, FixedMessagesAndSqlstates) {
    for (const FixedRow &want : kFixedRows) {
        const char *message = nullptr;
        const char *name = nullptr;
        ASSERT_EQ(sOKAY, kivErrorCodeDef(want.code, &message, &name)) << want.code;
        // The trace can use name only after the ASSERT above, since an unsuccessful lookup leaves
        // it null.
        SCOPED_TRACE(name);
        EXPECT_STREQ(want.message, message);
        // An empty optional leaves the SQLSTATE open, so only the message is checked. This differs
        // from an optional that holds "", which goes on to require a null SQLSTATE below.
        if (!want.sqlstate) continue;
        const char *st = kivErrorSqlstate(want.code);
        if (want.sqlstate->empty()) {
            EXPECT_EQ(nullptr, st);
        } else {
            EXPECT_STREQ(want.sqlstate->c_str(), st);
        }
    }
}

// first is the end of the range nearer zero and last the end farther from it, so for negative
// groups first is numerically the greater.
struct GroupRow {
    const char *name;
    long first;
    long last;
};

// The array takes its size from KIV_ERRGROUPS_COUNT, so one row too many does not compile, and a
// row too few leaves a null name that fails against the real one. Adding a code at the end of a
// group means moving that group's last value here as well: a new code after eDDL's -14563 would
// make it -14564.
const GroupRow kGroups[KIV_ERRGROUPS_COUNT] = {
    {"status zdbc", 29000, 29000},
    {"status", 10000, 10040},
    {"ok", 0, 0},
    {"fail", -1, -1},
    {"general", -10000, -10104},
    {"base", -11000, -11003},
    {"core", -12000, -12090},
    {"tfs", -13000, -13033},
    {"psp", -14000, -14009},
    {"ddl", -14500, -14563},
    {"sql", -15000, -15175},
    {"mirroring", -16000, -16002},
    {"zdbc", -17000, -17025},
    {"tx", -18000, -18009},
    {"system", -20000, -20010},
    {"http", -21000, -21006},
    {"q/a", -29000, -29025},
    {"embed", -30000, -30003},
};

// The comparison goes by index, so moving a group fails the test even if its range is unchanged.
// Names are compared exactly, case included, although kivErrorGroupRange ignores case.
TEST(ErrorGroups, TableMatchesTheGroupsInOrder) {
    for (int i = 0; i < KIV_ERRGROUPS_COUNT; ++i) {
        EXPECT_STREQ(kGroups[i].name, kiv_errgroups[i].name);
        EXPECT_EQ(kGroups[i].first, kiv_errgroups[i].firstcode) << kGroups[i].name;
        EXPECT_EQ(kGroups[i].last, kiv_errgroups[i].lastcode) << kGroups[i].name;
    }
}

// The ranges and the rows are checked against each other in three steps: no range contains a code
// without a row, the range sizes add up to the number of distinct codes, and each code is found in
// some group. A new code outside the existing ranges therefore needs a group of its own or a wider
// range.
TEST(ErrorGroups, EveryRangeIsClosedAndEveryCodeInExactlyOneGroup) {
    // A set holds each code once, so a duplicate row would not raise the total that the ranges are
    // compared with.
    std::set<KIV_RETCODE> codes;
    for (const KIV_ERRDEFN &row : kiv_errors) codes.insert(row.code);

    size_t covered = 0;
    for (const KIV_ERRGROUP &g : kiv_errgroups) {
        SCOPED_TRACE(g.name);
        // A negative group starts at the code nearer zero.
        EXPECT_LE(std::abs(static_cast<long>(g.firstcode)), std::abs(static_cast<long>(g.lastcode)));
        // firstcode is the greater bound in a negative group and the smaller in a positive one, so
        // the bounds are sorted before counting. For "general", -10000 and -10104 become low =
        // -10104 and high = -10000.
        const KIV_RETCODE low = std::min(g.firstcode, g.lastcode);
        const KIV_RETCODE high = std::max(g.firstcode, g.lastcode);
        // The counter is a long because an enumeration value cannot be incremented directly. A
        // count of 0 means that the range spans a number with no row, and the message names that
        // number.
        for (long c = low; c <= high; ++c) EXPECT_EQ(1u, codes.count(static_cast<KIV_RETCODE>(c))) << "gap at " << c;
        // Both ends belong to the range, hence the + 1: "ddl" from -14563 to -14500 adds 64, and a
        // group of one code such as "ok" adds 1.
        covered += static_cast<size_t>(high - low + 1);
    }
    // Closed ranges that together hold as many codes as the table has, with
    // every code inside some range, cannot overlap.
    EXPECT_EQ(codes.size(), covered);
    // The sum alone could balance by accident, with one overlap hiding one code outside all
    // ranges. Asking for the group of each code rules that out, and it also exercises
    // kivErrorGroup on the whole table.
    for (KIV_RETCODE c : codes) EXPECT_NE(nullptr, kivErrorGroup(c)) << c;
}

} // namespace
