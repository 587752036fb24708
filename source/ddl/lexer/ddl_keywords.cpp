// ddl_keywords.cpp - the DDL keyword table and its lookup.
//
// 191 spellings: 140 spell the 123 keyword tokens (a token with more than
// one spelling has synonyms: BIT for BOOLEAN, DATETIME for TIMESTAMP, SHORT
// for INT16, GUID for UUID, ...), 51 are names of built-in functions that
// share the token TK_FUNCTION. A keyword that also names a function (CHAR,
// LEFT, SUBSTRING, CURRENT_DATE, ...) keeps its own token and carries the
// function's code. The table is sorted by name in strcasecmp order (letters
// compared as lower case, so "_" sorts before every letter), which the
// lookup's bisection relies on; the compiler checks the order.
#include "ddl/lexer/ddl_lexer.h"
#include "psp/kiv_assert.h"

#include <cstddef>
#include <iterator>

namespace {

// strcasecmp of the C locale, usable at compile time: ASCII letters
// compared as lower case, every other byte as it is.
constexpr int lowerByte(char c) {
    // The cast matters where plain char is signed: a byte from 0x80 up would come out negative and
    // sort before all of ASCII. As unsigned char it keeps a value of 128 to 255 and sorts after
    // the letters.
    const auto u = static_cast<unsigned char>(c);
    // Folding to lower case rather than upper decides where the underscore falls: '_' is 95, below
    // 'a' (97) but above 'Z' (90). So B_TREE comes before BETWEEN, because 95 is less than 'e'
    // (101); folded to upper case the two would change places.
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

// Negative, zero or positive as a sorts before, equal to or after b; callers use only the sign.
// Both strings must be non-null and zero-terminated, which is not checked here: ddlIdLookup turns
// a null id away before it calls. The table check and the lookup share this one function, so the
// order that is verified is the order that is searched.
constexpr int compareNoCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const int x = lowerByte(*a), y = lowerByte(*b);
        // Two equal bytes end the loop only when they are the terminators, and the result is then
        // 0; without the x == 0 test, equal strings would be read past their end. A string that is
        // a prefix of the other sorts first: INT against INT8 gives 0 - 56 = -56 at the fourth
        // byte.
        if (x != y || x == 0) return x - y;
    }
}

// The keyword tokens under their main spelling, indexed from KW_FIRST.
struct TokenName {
    // Always KW_FIRST plus the row's index. It is kept in the row, though the index implies it, so
    // that tokensDense can check that no row is out of place.
    int32_t token;
    // A string literal, so the pointer that ddlKeywordTokenName hands out stays valid for the
    // whole run and is not the caller's to free.
    const char *name;
};

// Rows follow the token codes, not the order of the lookup table: B_TREE (315) stands after BY
// here, but before BETWEEN in ddl_keywords. A keyword inserted in the middle shifts each later
// code, so the codes in ddl_tokens.h, KW_LAST and DDL_KEYWORD_TOKEN_COUNT have to change along
// with this table.
constexpr TokenName kTokenNames[] = {
    {KW_ADD, "ADD"},
    {KW_ALTER, "ALTER"},
    {KW_AND, "AND"},
    {KW_ARRAY, "ARRAY"},
    {KW_AS, "AS"},
    {KW_ASC, "ASC"},
    {KW_ASCII, "ASCII"},
    {KW_AUTO, "AUTO"},
    {KW_AVL_TREE, "AVL_TREE"},
    {KW_BETWEEN, "BETWEEN"},
    {KW_BIGINT, "BIGINT"},
    {KW_BINARY, "BINARY"},
    {KW_BLOB, "BLOB"},
    {KW_BOOLEAN, "BOOLEAN"},
    {KW_BY, "BY"},
    {KW_B_TREE, "B_TREE"},
    {KW_CASCADE, "CASCADE"},
    {KW_CHAR, "CHAR"},
    {KW_CHAR_LENGTH, "CHAR_LENGTH"},
    {KW_CHECK, "CHECK"},
    {KW_CIRCULAR, "CIRCULAR"},
    {KW_CLOB, "CLOB"},
    {KW_COLUMN, "COLUMN"},
    {KW_CONSTRAINT, "CONSTRAINT"},
    {KW_CREATE, "CREATE"},
    {KW_CURRENT, "CURRENT"},
    {KW_CURRENT_DATE, "CURRENT_DATE"},
    {KW_CURRENT_TIME, "CURRENT_TIME"},
    {KW_CURRENT_TIMESTAMP, "CURRENT_TIMESTAMP"},
    {KW_DATA, "DATA"},
    {KW_DATABASE, "DATABASE"},
    {KW_DATE, "DATE"},
    {KW_DECIMAL, "DECIMAL"},
    {KW_DEFAULT, "DEFAULT"},
    {KW_DELETE, "DELETE"},
    {KW_DESC, "DESC"},
    {KW_DISPLAY, "DISPLAY"},
    {KW_DOMAIN, "DOMAIN"},
    {KW_DOUBLE, "DOUBLE"},
    {KW_DROP, "DROP"},
    {KW_ESCAPE, "ESCAPE"},
    {KW_FALSE, "FALSE"},
    {KW_FLOAT, "FLOAT"},
    {KW_FLOAT32, "FLOAT32"},
    {KW_FLOAT64, "FLOAT64"},
    {KW_FOR, "FOR"},
    {KW_FOREIGN, "FOREIGN"},
    {KW_FROM, "FROM"},
    {KW_HASH, "HASH"},
    {KW_IF, "IF"},
    {KW_IN, "IN"},
    {KW_INDEX, "INDEX"},
    {KW_INSSTR, "INSSTR"},
    {KW_INT16, "INT16"},
    {KW_INT32, "INT32"},
    {KW_INT64, "INT64"},
    {KW_INT8, "INT8"},
    {KW_INTEGER, "INTEGER"},
    {KW_IS, "IS"},
    {KW_KEY, "KEY"},
    {KW_LARGE, "LARGE"},
    {KW_LEFT, "LEFT"},
    {KW_LENGTH, "LENGTH"},
    {KW_LIKE, "LIKE"},
    {KW_LONG, "LONG"},
    {KW_MAXROWS, "MAXROWS"},
    {KW_MONOTONIC, "MONOTONIC"},
    {KW_NOT, "NOT"},
    {KW_NULL, "NULL"},
    {KW_OBJECT, "OBJECT"},
    {KW_OCTET_LENGTH, "OCTET_LENGTH"},
    {KW_OF, "OF"},
    {KW_OFF, "OFF"},
    {KW_ON, "ON"},
    {KW_OR, "OR"},
    {KW_ORDER, "ORDER"},
    {KW_PRECISION, "PRECISION"},
    {KW_PRIMARY, "PRIMARY"},
    {KW_REAL, "REAL"},
    {KW_REFERENCES, "REFERENCES"},
    {KW_RENAME, "RENAME"},
    {KW_RESTRICT, "RESTRICT"},
    {KW_RIGHT, "RIGHT"},
    {KW_ROWID, "ROWID"},
    {KW_ROWS, "ROWS"},
    {KW_R_TREE, "R_TREE"},
    {KW_SCHEMA, "SCHEMA"},
    {KW_SET, "SET"},
    {KW_SMALLINT, "SMALLINT"},
    {KW_SUBSTRING, "SUBSTRING"},
    {KW_TABLE, "TABLE"},
    {KW_TCHAR, "TCHAR"},
    {KW_TCLOB, "TCLOB"},
    {KW_TEMPORARY, "TEMPORARY"},
    {KW_TIME, "TIME"},
    {KW_TIMESTAMP, "TIMESTAMP"},
    {KW_TIMESTAMPTZ, "TIMESTAMPTZ"},
    {KW_TIMETZ, "TIMETZ"},
    {KW_TINYINT, "TINYINT"},
    {KW_TRUE, "TRUE"},
    {KW_TVARCHAR, "TVARCHAR"},
    {KW_TYPE, "TYPE"},
    {KW_UINT16, "UINT16"},
    {KW_UINT32, "UINT32"},
    {KW_UINT64, "UINT64"},
    {KW_UINT8, "UINT8"},
    {KW_UNICODE, "UNICODE"},
    {KW_UNIQUE, "UNIQUE"},
    {KW_UNSIGNED, "UNSIGNED"},
    {KW_UPDATE, "UPDATE"},
    {KW_USING, "USING"},
    {KW_UUID, "UUID"},
    {KW_VALUE, "VALUE"},
    {KW_VARBINARY, "VARBINARY"},
    {KW_VARCHAR, "VARCHAR"},
    {KW_VARYING, "VARYING"},
    {KW_VIRTUAL, "VIRTUAL"},
    {KW_WCHAR, "WCHAR"},
    {KW_WCLOB, "WCLOB"},
    {KW_WITH, "WITH"},
    {KW_WITHOUT, "WITHOUT"},
    {KW_WVARCHAR, "WVARCHAR"},
    {KW_ZONE, "ZONE"},
};

// The array takes its size from its rows, so a row left out or added shows up here.
static_assert(std::size(kTokenNames) == DDL_KEYWORD_TOKEN_COUNT);
// 422 - 300 + 1 = 123. With the assertion above, this makes KW_LAST map to the last row, index
// 122, so the range test in ddlKeywordTokenName is enough to keep its index inside the array.
static_assert(KW_LAST - KW_FIRST + 1 == DDL_KEYWORD_TOKEN_COUNT);

// True when row i holds the code KW_FIRST + i, for example row 15 with KW_B_TREE, 315. Only the
// codes are compared; that the spelling next to a code is the right one is up to whoever edits the
// row.
constexpr bool tokensDense() {
    for (size_t i = 0; i < std::size(kTokenNames); ++i)
        if (kTokenNames[i].token != KW_FIRST + static_cast<int32_t>(i)) return false;
    return true;
}
// Two swapped rows would pass both size checks and still give each token the other's name; this
// stops them at compile time.
static_assert(tokensDense(), "ddlKeywordTokenName indexes by token");

} // namespace

extern "C" {

// The function code belongs to the spelling, not to the token: CURRENT_TIME and LOCALTIME both
// give KW_CURRENT_TIME, but only the first carries FN_CURTIME. The table is constexpr so that
// sortedWithoutCase can read it during compilation, while the extern declaration in the header
// gives it external linkage. The size is fixed, so a surplus row is refused outright; a missing
// one would leave a null name at the end, which the order check cannot evaluate as a constant, so
// that fails to compile too.
constexpr DDL_KEYWORD ddl_keywords[DDL_KEYWORD_COUNT] = {
    {"ABS", TK_FUNCTION, FN_ABS},
    {"ACOS", TK_FUNCTION, FN_ACOS},
    {"ADD", KW_ADD, FN_NONE},
    {"AGE", TK_FUNCTION, FN_AGE},
    {"ALTER", KW_ALTER, FN_NONE},
    {"AND", KW_AND, FN_NONE},
    {"ARRAY", KW_ARRAY, FN_NONE},
    {"AS", KW_AS, FN_NONE},
    {"ASC", KW_ASC, FN_NONE},
    {"ASCII", KW_ASCII, FN_ASCII},
    {"ASIN", TK_FUNCTION, FN_ASIN},
    {"ATAN", TK_FUNCTION, FN_ATAN},
    {"ATAN2", TK_FUNCTION, FN_ATAN2},
    {"AUTO", KW_AUTO, FN_NONE},
    {"AVL_TREE", KW_AVL_TREE, FN_NONE},
    {"B_TREE", KW_B_TREE, FN_NONE},
    {"BETWEEN", KW_BETWEEN, FN_NONE},
    {"BIGINT", KW_BIGINT, FN_NONE},
    {"BINARY", KW_BINARY, FN_NONE},
    {"BIT", KW_BOOLEAN, FN_NONE},
    {"BLOB", KW_BLOB, FN_NONE},
    {"BOOLEAN", KW_BOOLEAN, FN_NONE},
    {"BY", KW_BY, FN_NONE},
    {"CASCADE", KW_CASCADE, FN_NONE},
    {"CEIL", TK_FUNCTION, FN_CEILING},
    {"CEILING", TK_FUNCTION, FN_CEILING},
    {"CHAR", KW_CHAR, FN_CHAR},
    {"CHAR_LENGTH", KW_CHAR_LENGTH, FN_CHARLENGTH},
    {"CHARACTER", KW_CHAR, FN_NONE},
    {"CHARACTER_LENGTH", KW_CHAR_LENGTH, FN_CHARLENGTH},
    {"CHECK", KW_CHECK, FN_NONE},
    {"CIRCULAR", KW_CIRCULAR, FN_NONE},
    {"CLOB", KW_CLOB, FN_NONE},
    {"COLUMN", KW_COLUMN, FN_NONE},
    {"CONCAT", TK_FUNCTION, FN_CONCAT},
    {"CONSTRAINT", KW_CONSTRAINT, FN_NONE},
    {"COS", TK_FUNCTION, FN_COS},
    {"COT", TK_FUNCTION, FN_COT},
    {"CREATE", KW_CREATE, FN_NONE},
    {"CURDATE", KW_CURRENT_DATE, FN_CURDATE},
    {"CURRENT", KW_CURRENT, FN_NONE},
    {"CURRENT_DATE", KW_CURRENT_DATE, FN_CURDATE},
    {"CURRENT_TIME", KW_CURRENT_TIME, FN_CURTIME},
    {"CURRENT_TIMESTAMP", KW_CURRENT_TIMESTAMP, FN_CURTS},
    {"CURTIME", KW_CURRENT_TIME, FN_CURTIME},
    {"CURTS", KW_CURRENT_TIMESTAMP, FN_CURTS},
    {"DATA", KW_DATA, FN_NONE},
    {"DATABASE", KW_DATABASE, FN_DATABASE},
    {"DATE", KW_DATE, FN_NONE},
    {"DATETIME", KW_TIMESTAMP, FN_NONE},
    {"DAYOFMONTH", TK_FUNCTION, FN_DAYOFMONTH},
    {"DAYOFWEEK", TK_FUNCTION, FN_DAYOFWEEK},
    {"DAYOFYEAR", TK_FUNCTION, FN_DAYOFYEAR},
    {"DEC", KW_DECIMAL, FN_NONE},
    {"DECIMAL", KW_DECIMAL, FN_NONE},
    {"DEFAULT", KW_DEFAULT, FN_NONE},
    {"DEGREES", TK_FUNCTION, FN_DEGREES},
    {"DELETE", KW_DELETE, FN_NONE},
    {"DESC", KW_DESC, FN_NONE},
    {"DISPLAY", KW_DISPLAY, FN_NONE},
    {"DOMAIN", KW_DOMAIN, FN_NONE},
    {"DOUBLE", KW_DOUBLE, FN_NONE},
    {"DROP", KW_DROP, FN_NONE},
    {"ESCAPE", KW_ESCAPE, FN_NONE},
    {"EXP", TK_FUNCTION, FN_EXP},
    {"FALSE", KW_FALSE, FN_NONE},
    {"FLOAT", KW_FLOAT, FN_NONE},
    {"FLOAT32", KW_FLOAT32, FN_NONE},
    {"FLOAT64", KW_FLOAT64, FN_NONE},
    {"FLOOR", TK_FUNCTION, FN_FLOOR},
    {"FOR", KW_FOR, FN_NONE},
    {"FOREIGN", KW_FOREIGN, FN_NONE},
    {"FROM", KW_FROM, FN_NONE},
    {"GUID", KW_UUID, FN_NONE},
    {"HASH", KW_HASH, FN_NONE},
    {"HOUR", TK_FUNCTION, FN_HOUR},
    {"IF", KW_IF, FN_NONE},
    {"IFNULL", TK_FUNCTION, FN_IFNULL},
    {"IN", KW_IN, FN_NONE},
    {"INDEX", KW_INDEX, FN_NONE},
    {"INSSTR", KW_INSSTR, FN_INSSTR},
    {"INT", KW_INTEGER, FN_NONE},
    {"INT16", KW_INT16, FN_NONE},
    {"INT32", KW_INT32, FN_NONE},
    {"INT64", KW_INT64, FN_NONE},
    {"INT8", KW_INT8, FN_NONE},
    {"INTEGER", KW_INTEGER, FN_NONE},
    {"IS", KW_IS, FN_NONE},
    {"KEY", KW_KEY, FN_NONE},
    {"LARGE", KW_LARGE, FN_NONE},
    {"LCASE", TK_FUNCTION, FN_LCASE},
    {"LEFT", KW_LEFT, FN_LEFT},
    {"LENGTH", KW_LENGTH, FN_LENGTH},
    {"LIKE", KW_LIKE, FN_NONE},
    {"LN", TK_FUNCTION, FN_LOG},
    {"LOCALTIME", KW_CURRENT_TIME, FN_NONE},
    {"LOCALTIMESTAMP", KW_CURRENT_TIMESTAMP, FN_NONE},
    {"LOCATE", TK_FUNCTION, FN_LOCATE},
    {"LOG", TK_FUNCTION, FN_LOG},
    {"LONG", KW_LONG, FN_NONE},
    {"LOWER", TK_FUNCTION, FN_LCASE},
    {"LTRIM", TK_FUNCTION, FN_LTRIM},
    {"MAXROWS", KW_MAXROWS, FN_NONE},
    {"MINUTE", TK_FUNCTION, FN_MINUTE},
    {"MOD", TK_FUNCTION, FN_MOD},
    {"MONO", KW_MONOTONIC, FN_NONE},
    {"MONOTONIC", KW_MONOTONIC, FN_NONE},
    {"MONTH", TK_FUNCTION, FN_MONTH},
    {"NOT", KW_NOT, FN_NONE},
    {"NOW", KW_CURRENT_TIMESTAMP, FN_NONE},
    {"NULL", KW_NULL, FN_NONE},
    {"OBJECT", KW_OBJECT, FN_NONE},
    {"OCTET_LENGTH", KW_OCTET_LENGTH, FN_OCTETLENGTH},
    {"OF", KW_OF, FN_NONE},
    {"OFF", KW_OFF, FN_NONE},
    {"ON", KW_ON, FN_NONE},
    {"OR", KW_OR, FN_NONE},
    {"ORDER", KW_ORDER, FN_NONE},
    {"PI", TK_FUNCTION, FN_PI},
    {"POSITION", TK_FUNCTION, FN_POSITION},
    {"POWER", TK_FUNCTION, FN_POWER},
    {"PRECISION", KW_PRECISION, FN_NONE},
    {"PRIMARY", KW_PRIMARY, FN_NONE},
    {"QUARTER", TK_FUNCTION, FN_QUARTER},
    {"R_TREE", KW_R_TREE, FN_NONE},
    {"RADIANS", TK_FUNCTION, FN_RADIANS},
    {"RAND", TK_FUNCTION, FN_RAND},
    {"REAL", KW_REAL, FN_NONE},
    {"REFERENCES", KW_REFERENCES, FN_NONE},
    {"RENAME", KW_RENAME, FN_NONE},
    {"REPEAT", TK_FUNCTION, FN_REPEAT},
    {"REPLACE", TK_FUNCTION, FN_REPLACE},
    {"RESTRICT", KW_RESTRICT, FN_NONE},
    {"RIGHT", KW_RIGHT, FN_RIGHT},
    {"ROUND", TK_FUNCTION, FN_ROUND},
    {"ROWID", KW_ROWID, FN_NONE},
    {"ROWS", KW_ROWS, FN_NONE},
    {"RTRIM", TK_FUNCTION, FN_RTRIM},
    {"SCHEMA", KW_SCHEMA, FN_NONE},
    {"SECOND", TK_FUNCTION, FN_SECOND},
    {"SET", KW_SET, FN_NONE},
    {"SHORT", KW_INT16, FN_NONE},
    {"SIGN", TK_FUNCTION, FN_SIGN},
    {"SIN", TK_FUNCTION, FN_SIN},
    {"SMALLINT", KW_SMALLINT, FN_NONE},
    {"SQRT", TK_FUNCTION, FN_SQRT},
    {"SUBSTRING", KW_SUBSTRING, FN_SUBSTRING},
    {"TABLE", KW_TABLE, FN_NONE},
    {"TAN", TK_FUNCTION, FN_TAN},
    {"TCHAR", KW_TCHAR, FN_NONE},
    {"TCLOB", KW_TCLOB, FN_NONE},
    {"TEMPORARY", KW_TEMPORARY, FN_NONE},
    {"TIME", KW_TIME, FN_NONE},
    {"TIMESTAMP", KW_TIMESTAMP, FN_NONE},
    {"TIMESTAMPTZ", KW_TIMESTAMPTZ, FN_NONE},
    {"TIMETZ", KW_TIMETZ, FN_NONE},
    {"TINYINT", KW_TINYINT, FN_NONE},
    {"TRIM", TK_FUNCTION, FN_TRIM},
    {"TRUE", KW_TRUE, FN_NONE},
    {"TRUNCATE_TIME", TK_FUNCTION, FN_TRUNCTIME},
    {"TRUNCTIME", TK_FUNCTION, FN_TRUNCTIME},
    {"TVARCHAR", KW_TVARCHAR, FN_NONE},
    {"TYPE", KW_TYPE, FN_NONE},
    {"TYPEOF", TK_FUNCTION, FN_TYPEOF},
    {"UCASE", TK_FUNCTION, FN_UCASE},
    {"UINT16", KW_UINT16, FN_NONE},
    {"UINT32", KW_UINT32, FN_NONE},
    {"UINT64", KW_UINT64, FN_NONE},
    {"UINT8", KW_UINT8, FN_NONE},
    {"UNICODE", KW_UNICODE, FN_UNICODE},
    {"UNIQUE", KW_UNIQUE, FN_NONE},
    {"UNSIGNED", KW_UNSIGNED, FN_NONE},
    {"UPDATE", KW_UPDATE, FN_NONE},
    {"UPPER", TK_FUNCTION, FN_UCASE},
    {"USING", KW_USING, FN_NONE},
    {"UUID", KW_UUID, FN_NONE},
    {"VALUE", KW_VALUE, FN_NONE},
    {"VARBINARY", KW_VARBINARY, FN_NONE},
    {"VARBYTE", KW_VARBINARY, FN_NONE},
    {"VARCHAR", KW_VARCHAR, FN_NONE},
    {"VARYING", KW_VARYING, FN_NONE},
    {"VIRTUAL", KW_VIRTUAL, FN_NONE},
    {"WCHAR", KW_WCHAR, FN_NONE},
    {"WCHARACTER", KW_WCHAR, FN_NONE},
    {"WCLOB", KW_WCLOB, FN_NONE},
    {"WEEK", TK_FUNCTION, FN_WEEK},
    {"WITH", KW_WITH, FN_NONE},
    {"WITHOUT", KW_WITHOUT, FN_NONE},
    {"WVARCHAR", KW_WVARCHAR, FN_NONE},
    {"YEAR", TK_FUNCTION, FN_YEAR},
    {"ZONE", KW_ZONE, FN_NONE},
};

} // extern "C"

namespace {

// Comparing neighbours is enough, since the order is transitive. The test is strict: two equal
// names, or two that differ only in case, fail as well, because with duplicates the row found
// would depend on the path of the bisection.
constexpr bool sortedWithoutCase() {
    for (size_t i = 1; i < DDL_KEYWORD_COUNT; ++i)
        if (compareNoCase(ddl_keywords[i - 1].name, ddl_keywords[i].name) >= 0) return false;
    return true;
}
// Stands below the table because the check needs its complete definition. A misplaced row would
// otherwise make some keywords impossible to find, and they would be read as plain names.
static_assert(sortedWithoutCase(), "ddlIdLookup bisects the keyword table");

} // namespace

extern "C" {

// Maps a token back to one spelling, whichever synonym was read: BIT is looked up as KW_BOOLEAN
// (313), and 313 - 300 = 13 is the row of BOOLEAN.
const char *ddlKeywordTokenName(int32_t token) {
    // TK_IDENT (256) and TK_FUNCTION (291) lie below KW_FIRST and so have no name here. Callers
    // must be ready for the null pointer.
    if (token < KW_FIRST || token > KW_LAST) return nullptr;
    return kTokenNames[token - KW_FIRST].name;
}

// Bisects ddl_keywords, with at most 8 comparisons for 191 rows. For "foreign" the range 0 to 190
// gives row 95, LOCALTIME, which is too high; 0 to 94 gives row 47, DATABASE, too low; 48 to 94
// gives row 71, FOREIGN, and the result is KW_FOREIGN with FN_NONE.
int32_t ddlIdLookup(const char *id, FCN_CODE *code) {
    // Set before the first return, so a null id and a miss both leave FN_NONE behind. The
    // look-ahead for KEY after UNIQUE wants no code and passes null.
    if (code != nullptr) *code = FN_NONE;
    if (id == nullptr) return TK_IDENT;
    // Signed on purpose of the loop's end: for an id that sorts before ABS, high goes from 0 to
    // -1, which an unsigned index could not hold.
    int32_t low = 0, high = DDL_KEYWORD_COUNT - 1;
    // A matching row, if there is one, lies within low to high, both ends included. Hence <= and
    // not <: a range of one row still has to be compared.
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const DDL_KEYWORD &k = ddl_keywords[mid];
        const int c = compareNoCase(id, k.name);
        if (c == 0) {
            // Only function names stand for a function code, and they alone
            // may share TK_FUNCTION.
            KIV_ASSERT(k.token != TK_FUNCTION || k.code != FN_NONE);
            // A keyword that is also a function reports both: "left" gives KW_LEFT with FN_LEFT,
            // while "lower" gives TK_FUNCTION with FN_LCASE.
            if (code != nullptr) *code = k.code;
            return k.token;
        }
        // Both branches leave mid out of the new range, so it shrinks on each turn and the loop
        // ends.
        if (c > 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // No keyword, but not yet an accepted name: the lexer's identifier() still checks such an id
    // against the SQL reserved words.
    return TK_IDENT;
}

} // extern "C"
