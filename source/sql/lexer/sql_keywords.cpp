// sql_keywords.cpp - the SQL keyword table, its lookup and the argument
// counts of the built-in scalar functions (sql_keywords.h).
#include "sql/lexer/sql_keywords.h"

#include <array>

#include "psp/kiv_assert.h"
#include "sql/sql_tokens.h"

// Turns a word of SQL text into its grammar token and function code, and a scalar function code
// into its number of arguments. While compiling, the name in each row is folded, hashed and
// entered in an index of row positions; at run time sqlKeywordFind folds and hashes the word the
// same way, follows the index to a row and lets sqlKeywordCompare settle the match. The index
// follows the table by itself, but the row count, the longest keyword's length and the argument
// counts are kept in step by hand. The table is constexpr because the index builder reads it
// during compilation.
constexpr keyword_entry keywords[ZSQL_NUM_KEYWORDS] = {
    {"ABS", SCALAR_FUNCTION, FN_ABS},
    {"ACOS", SCALAR_FUNCTION, FN_ACOS},
    {"AFTER", K_AFTER, FN_NONE},
    {"AGE", SCALAR_FUNCTION, FN_AGE},
    {"ALGORITHM", K_ALGORITHM, FN_NONE},
    {"ALL", K_ALL, FN_NONE},
    {"ALTER", K_ALTER, FN_NONE},
    {"AND", K_AND, FN_NONE},
    {"ANY", K_ANY, FN_ANY},
    {"ARRAY", K_ARRAY, FN_NONE},
    {"ARRAY_CARDINALITY", SCALAR_FUNCTION, FN_CARDINALITY},
    {"ARRAY_MAX_CARDINALITY", K_ARRAY_MAX_CARDINALITY, FN_NONE},
    {"AS", K_AS, FN_NONE},
    {"ASC", K_ASC, FN_NONE},
    {"ASCII", K_ASCII, FN_ASCII},
    {"ASIN", SCALAR_FUNCTION, FN_ASIN},
    {"ASYMMETRIC", K_ASYMMETRIC, FN_NONE},
    {"ATAN", SCALAR_FUNCTION, FN_ATAN},
    {"ATAN2", SCALAR_FUNCTION, FN_ATAN2},
    {"ATOMIC", K_ATOMIC, FN_NONE},
    {"AUTO", K_AUTO, FN_NONE},
    {"AUTOCOMMIT", K_AUTOCOMMIT, FN_NONE},
    {"AUTORUN", K_AUTORUN, FN_NONE},
    {"AVG", AGGREGATE_FUNCTION, FN_AVG},
    {"B_TREE", K_B_TREE, FN_NONE},
    {"BEFORE", K_BEFORE, FN_NONE},
    {"BEGIN", K_BEGIN, FN_NONE},
    {"BETWEEN", K_BETWEEN, FN_NONE},
    {"BIGINT", K_BIGINT, FN_NONE},
    {"BINARY", K_BINARY, FN_NONE},
    {"BIT", K_BIT, FN_NONE},
    {"BLOB", K_BLOB, FN_NONE},
    {"BOOLEAN", K_BIT, FN_NONE},
    {"BY", K_BY, FN_NONE},
    {"CACHE", K_CACHE, FN_NONE},
    {"CALL", K_CALL, FN_NONE},
    {"CASCADE", K_CASCADE, FN_NONE},
    {"CASE", K_CASE, FN_NONE},
    {"CAST", K_CAST, FN_NONE},
    {"CATALOG", K_CATALOG, FN_NONE},
    {"CEIL", SCALAR_FUNCTION, FN_CEILING},
    {"CEILING", SCALAR_FUNCTION, FN_CEILING},
    {"CHAR", K_CHAR, FN_CHAR},
    {"CHAR_LENGTH", K_CHAR_LENGTH, FN_CHARLENGTH},
    {"CHARACTER", K_CHAR, FN_NONE},
    {"CHARACTER_LENGTH", K_CHAR_LENGTH, FN_CHARLENGTH},
    {"CHUNK", K_CHUNK, FN_NONE},
    {"CIRCULAR", K_CIRCULAR, FN_NONE},
    {"CLOB", K_CLOB, FN_NONE},
    {"CLOSE", K_CLOSE, FN_NONE},
    {"COALESCE", K_COALESCE, FN_NONE},
    {"COLUMN", K_COLUMN, FN_NONE},
    {"COMMIT", K_COMMIT, FN_NONE},
    {"COMMITTED", K_COMMITTED, FN_NONE},
    {"CONCAT", SCALAR_FUNCTION, FN_CONCAT},
    {"CONDITION", K_CONDITION, FN_NONE},
    {"CONTAINS", K_CONTAINS, FN_NONE},
    {"CONTINUE", K_CONTINUE, FN_NONE},
    {"CONVERT", K_CONVERT, FN_NONE},
    {"COS", SCALAR_FUNCTION, FN_COS},
    {"COST", K_COST, FN_NONE},
    {"COT", SCALAR_FUNCTION, FN_COT},
    {"COUNT", K_COUNT, FN_COUNT},
    {"CREATE", K_CREATE, FN_NONE},
    {"CROSS", K_CROSS, FN_NONE},
    {"CURDATE", SCALAR_FUNCTION, FN_CURDATE},
    {"CURRENCY", K_CURRENCY, FN_NONE},
    {"CURRENT", K_CURRENT, FN_NONE},
    {"CURRENT_DATE", SCALAR_FUNCTION, FN_CURDATE},
    {"CURRENT_TIME", SCALAR_FUNCTION, FN_CURTIME},
    {"CURRENT_TIMESTAMP", SCALAR_FUNCTION, FN_CURTS},
    {"CURSOR", K_CURSOR, FN_NONE},
    {"CURTIME", SCALAR_FUNCTION, FN_CURTIME},
    {"CURTS", SCALAR_FUNCTION, FN_CURTS},
    {"DATA", K_DATA, FN_NONE},
    {"DATABASE", K_DATABASE, FN_DATABASE},
    {"DATE", K_DATE, FN_NONE},
    {"DATETIME", K_DATETIME, FN_NONE},
    {"DAYOFMONTH", SCALAR_FUNCTION, FN_DAYOFMONTH},
    {"DAYOFWEEK", SCALAR_FUNCTION, FN_DAYOFWEEK},
    {"DAYOFYEAR", SCALAR_FUNCTION, FN_DAYOFYEAR},
    {"DB_ADDR", K_DB_ADDR, FN_NONE},
    {"DBA4", K_DBA4, FN_NONE},
    {"DBA8", K_DBA8, FN_NONE},
    {"DEALLOCATE", K_DEALLOCATE, FN_NONE},
    {"DEBUG", K_DEBUG, FN_NONE},
    {"DEC", K_DEC, FN_NONE},
    {"DECIMAL", K_DEC, FN_NONE},
    {"DECLARE", K_DECLARE, FN_NONE},
    {"DEFAULT", K_DEFAULT, FN_NONE},
    {"DEFERRED", K_DEFERRED, FN_NONE},
    {"DEGREES", SCALAR_FUNCTION, FN_DEGREES},
    {"DELETE", K_DELETE, FN_NONE},
    {"DESC", K_DESC, FN_NONE},
    {"DETERMINISTIC", K_DETERMINISTIC, FN_NONE},
    {"DIAGNOSTICS", K_DIAGNOSTICS, FN_NONE},
    {"DIR", K_DIR, FN_NONE},
    {"DIRECTORY", K_DIR, FN_NONE},
    {"DISTINCT", K_DISTINCT, FN_NONE},
    {"DO", K_DO, FN_NONE},
    {"DOMAIN", K_DOMAIN, FN_NONE},
    {"DOUBLE", K_DOUBLE, FN_NONE},
    {"DROP", K_DROP, FN_NONE},
    {"DYNAMIC", K_DYNAMIC, FN_NONE},
    {"EACH", K_EACH, FN_NONE},
    {"ELSE", K_ELSE, FN_NONE},
    {"ELSEIF", K_ELSEIF, FN_NONE},
    {"ENCRYPTION", K_ENCRYPTION, FN_NONE},
    {"END", K_END, FN_NONE},
    {"ENDIF", K_ENDIF, FN_NONE},
    {"ERROR", K_ERROR, FN_NONE},
    {"ESCAPE", K_ESCAPE, FN_NONE},
    {"EVERY", K_EVERY, FN_EVERY},
    {"EXCEPTION", K_EXCEPTION, FN_NONE},
    {"EXCLUSIVE", K_EXCLUSIVE, FN_NONE},
    {"EXEC", K_EXEC, FN_NONE},
    {"EXECUTE", K_EXEC, FN_NONE},
    {"EXISTS", K_EXISTS, FN_NONE},
    {"EXIT", K_EXIT, FN_NONE},
    {"EXP", SCALAR_FUNCTION, FN_EXP},
    {"EXPORT", K_EXPORT, FN_NONE},
    {"FACTOR", K_FACTOR, FN_NONE},
    {"FALSE", K_FALSE, FN_NONE},
    {"FETCH", K_FETCH, FN_NONE},
    {"FILE", K_FILE, FN_NONE},
    {"FILTER", K_FILTER, FN_NONE},
    {"FIRST", K_FIRST, FN_NONE},
    {"FLOAT", K_FLOAT, FN_NONE},
    {"FLOOR", SCALAR_FUNCTION, FN_FLOOR},
    {"FLUSH", K_FLUSH, FN_NONE},
    {"FOR", K_FOR, FN_NONE},
    {"FOREIGN", K_FOREIGN, FN_NONE},
    {"FORMAT", K_FORMAT, FN_NONE},
    {"FORWARD", K_FORWARD, FN_NONE},
    {"FOUND", K_FOUND, FN_NONE},
    {"FROM", K_FROM, FN_NONE},
    {"FULL", K_FULL, FN_NONE},
    {"FUNC", K_FUNC, FN_NONE},
    {"FUNCTION", K_FUNC, FN_NONE},
    {"GENERATE", K_GENERATE, FN_NONE},
    {"GET", K_GET, FN_NONE},
    {"GLOBAL", K_GLOBAL, FN_NONE},
    {"GROUP", K_GROUP, FN_NONE},
    {"GUID", K_GUID, FN_NONE},
    {"HANDLER", K_HANDLER, FN_NONE},
    {"HASH", K_HASH, FN_NONE},
    {"HAVING", K_HAVING, FN_NONE},
    {"HIDE", K_HIDE, FN_NONE},
    {"HISTOSIZE", K_HISTOSIZE, FN_NONE},
    {"HOUR", SCALAR_FUNCTION, FN_HOUR},
    {"IDINDEX", K_IDINDEX, FN_NONE},
    {"IF", K_IF, FN_NONE},
    {"IFNULL", SCALAR_FUNCTION, FN_IFNULL},
    {"IGNORE", K_IGNORE, FN_NONE},
    {"IMPORT", K_IMPORT, FN_NONE},
    {"IN", K_IN, FN_NONE},
    {"INDEX", K_INDEX, FN_NONE},
    {"INITIAL", K_INITIAL, FN_NONE},
    {"INITIALIZE", K_INITIALIZE, FN_NONE},
    {"INMEMORY_KEEP", K_INMEMORY_KEEP, FN_NONE},
    {"INMEMORY_LOAD", K_INMEMORY_LOAD, FN_NONE},
    {"INMEMORY_PERSIST", K_INMEMORY_PERSIST, FN_NONE},
    {"INMEMORY_VOLATILE", K_INMEMORY_VOLATILE, FN_NONE},
    {"INNER", K_INNER, FN_NONE},
    {"INOUT", K_INOUT, FN_NONE},
    {"INSERT", K_INSERT, FN_NONE},
    {"INSSTR", K_INSSTR, FN_INSSTR},
    {"INT", K_INT, FN_NONE},
    {"INTEGER", K_INT, FN_NONE},
    {"INTO", K_INTO, FN_NONE},
    {"INVAR", AGGREGATE_FUNCTION, FN_INVAR},
    {"IS", K_IS, FN_NONE},
    {"ISOLATION", K_ISOLATION, FN_NONE},
    {"ITERATE", K_ITERATE, FN_NONE},
    {"JOIN", K_JOIN, FN_NONE},
    {"KEY", K_KEY, FN_NONE},
    {"LANGUAGE", K_LANGUAGE, FN_NONE},
    {"LARGE", K_LARGE, FN_NONE},
    {"LAST", K_LAST, FN_NONE},
    {"LCASE", SCALAR_FUNCTION, FN_LCASE},
    {"LEADING", K_LEADING, FN_NONE},
    {"LEAVE", K_LEAVE, FN_NONE},
    {"LEFT", K_LEFT, FN_LEFT},
    {"LENGTH", K_LENGTH, FN_LENGTH},
    {"LEVEL", K_LEVEL, FN_NONE},
    {"LIKE", K_LIKE, FN_NONE},
    {"LIMIT", K_LIMIT, FN_NONE},
    {"LN", SCALAR_FUNCTION, FN_LOG},
    {"LOCALTIME", SCALAR_FUNCTION, FN_CURTIME},
    {"LOCALTIMESTAMP", SCALAR_FUNCTION, FN_CURTS},
    {"LOCATE", SCALAR_FUNCTION, FN_LOCATE},
    {"LOCK", K_LOCK, FN_NONE},
    {"LOG", SCALAR_FUNCTION, FN_LOG},
    {"LONG", K_LONG, FN_NONE},
    {"LOOP", K_LOOP, FN_NONE},
    {"LOWER", SCALAR_FUNCTION, FN_LCASE},
    {"LTRIM", SCALAR_FUNCTION, FN_LTRIM},
    {"MANUAL", K_MANUAL, FN_NONE},
    {"MAX", AGGREGATE_FUNCTION, FN_MAX},
    {"MAXIMUM", K_MAXIMUM, FN_NONE},
    {"MAXPGS", K_MAXPGS, FN_NONE},
    {"MAXROWS", K_MAXROWS, FN_NONE},
    {"MEDIA", K_MEDIA, FN_NONE},
    {"MIN", AGGREGATE_FUNCTION, FN_MIN},
    {"MINS", K_MINS, FN_NONE},
    {"MINUTE", SCALAR_FUNCTION, FN_MINUTE},
    {"MOD", SCALAR_FUNCTION, FN_MOD},
    {"MODE", K_MODE, FN_NONE},
    {"MODIFIES", K_MODIFIES, FN_NONE},
    {"MONTH", SCALAR_FUNCTION, FN_MONTH},
    {"MSECS", K_MSECS, FN_NONE},
    {"NAT", K_NAT, FN_NONE},
    {"NATURAL", K_NAT, FN_NONE},
    {"NEW", K_NEW, FN_NONE},
    {"NEXT", K_NEXT, FN_NONE},
    {"NO", K_NO, FN_NONE},
    {"NORMAL", K_NORMAL, FN_NONE},
    {"NOT", K_NOT, FN_NONE},
    {"NOW", SCALAR_FUNCTION, FN_CURTS},
    {"NULL", K_NULL, FN_NONE},
    {"NULLIF", K_NULLIF, FN_NONE},
    {"NULLS", K_NULLS, FN_NONE},
    {"OBJECT", K_OBJECT, FN_NONE},
    {"OCTET_LENGTH", K_OCTET_LENGTH, FN_OCTETLENGTH},
    {"OF", K_OF, FN_NONE},
    {"OFF", K_OFF, FN_NONE},
    {"OKAY", K_OKAY, FN_NONE},
    {"OLD", K_OLD, FN_NONE},
    {"ON", K_ON, FN_NONE},
    {"ONDISK", K_ONDISK, FN_NONE},
    {"ONE", K_ONE, FN_NONE},
    {"ONLY", K_ONLY, FN_NONE},
    {"OPEN", K_OPEN, FN_NONE},
    {"OPTIMIZE", K_OPTIMIZE, FN_NONE},
    {"OR", K_OR, FN_NONE},
    {"ORDER", K_ORDER, FN_NONE},
    {"OUT", K_OUT, FN_NONE},
    {"OUTER", K_OUTER, FN_NONE},
    {"PACK", K_PACK, FN_NONE},
    {"PAGESIZE", K_PAGESIZE, FN_NONE},
    {"PARAMETERS", K_PARAMETERS, FN_NONE},
    {"PASSCODE", K_PASSCODE, FN_NONE},
    {"PATH", K_DIR, FN_NONE},
    {"PERCENTAGE", K_PERCENTAGE, FN_NONE},
    {"PERSISTENT", K_PERSISTENT, FN_NONE},
    {"PI", SCALAR_FUNCTION, FN_PI},
    {"POSITION", SCALAR_FUNCTION, FN_POSITION},
    {"POWER", SCALAR_FUNCTION, FN_POWER},
    {"PRECISION", K_PRECISION, FN_NONE},
    {"PRECOMMIT", K_PRECOMMIT, FN_NONE},
    {"PREPARE", K_PREPARE, FN_NONE},
    {"PRIMARY", K_PRIMARY, FN_NONE},
    {"PROC", K_PROC, FN_NONE},
    {"PROCEDURE", K_PROC, FN_NONE},
    {"PROCS", K_PROCS, FN_NONE},
    {"QUARTER", SCALAR_FUNCTION, FN_QUARTER},
    {"RADIANS", SCALAR_FUNCTION, FN_RADIANS},
    {"RAND", SCALAR_FUNCTION, FN_RAND},
    {"RANGE", K_RANGE, FN_NONE},
    {"READ", K_READ, FN_NONE},
    {"READS", K_READS, FN_NONE},
    {"REAL", K_REAL, FN_NONE},
    {"REENCRYPTION", K_REENCRYPTION, FN_NONE},
    {"REFERENCES", K_REFERENCES, FN_NONE},
    {"REFERENCING", K_REFERENCING, FN_NONE},
    {"RELEASE", K_RELEASE, FN_NONE},
    {"REPEAT", K_REPEAT, FN_REPEAT},
    {"REPEATABLE", K_REPEATABLE, FN_NONE},
    {"REPLACE", SCALAR_FUNCTION, FN_REPLACE},
    {"RESIGNAL", K_RESIGNAL, FN_NONE},
    {"RESTRICT", K_RESTRICT, FN_NONE},
    {"RESULT", K_RESULT, FN_NONE},
    {"RETURN", K_RETURN, FN_NONE},
    {"RETURNS", K_RETURNS, FN_NONE},
    {"RIGHT", K_RIGHT, FN_RIGHT},
    {"ROLLBACK", K_ROLLBACK, FN_NONE},
    {"ROUND", SCALAR_FUNCTION, FN_ROUND},
    {"ROUNDING", K_ROUNDING, FN_NONE},
    {"ROW", K_ROW, FN_NONE},
    {"ROWID", K_DB_ADDR, FN_NONE},
    {"ROWNUMBER", SCALAR_FUNCTION, FN_ROWNUMBER},
    {"ROWS", K_ROWS, FN_NONE},
    {"RTRIM", SCALAR_FUNCTION, FN_RTRIM},
    {"SAMPLING", K_SAMPLING, FN_NONE},
    {"SAVEPOINT", K_SAVEPOINT, FN_NONE},
    {"SCHEMA", K_SCHEMA, FN_NONE},
    {"SECOND", SCALAR_FUNCTION, FN_SECOND},
    {"SECS", K_SECS, FN_NONE},
    {"SELECT", K_SELECT, FN_NONE},
    {"SERIALIZABLE", K_SERIALIZABLE, FN_NONE},
    {"SET", K_SET, FN_NONE},
    {"SETS", K_SETS, FN_NONE},
    {"SHARE", K_SHARE, FN_NONE},
    {"SHARED", K_SHARE, FN_NONE},
    {"SHORT", K_SHORT, FN_NONE},
    {"SHOW", K_SHOW, FN_NONE},
    {"SIGN", SCALAR_FUNCTION, FN_SIGN},
    {"SIGNAL", K_SIGNAL, FN_NONE},
    {"SIN", SCALAR_FUNCTION, FN_SIN},
    {"SIZE", K_SIZE, FN_NONE},
    {"SMALLINT", K_SHORT, FN_NONE},
    {"SNAPSHOT", K_SNAPSHOT, FN_NONE},
    {"SOME", K_SOME, FN_ANY},
    {"SORT", K_SORT, FN_NONE},
    {"SORTED", K_SORTED, FN_NONE},
    {"SOURCE", K_SOURCE, FN_NONE},
    {"SQL", K_SQL, FN_NONE},
    {"SQLCODE", K_SQLCODE, FN_NONE},
    {"SQLEXCEPTION", K_SQLEXCEPTION, FN_NONE},
    {"SQLSTATE", K_SQLSTATE, FN_NONE},
    {"SQLWARNING", K_SQLWARNING, FN_NONE},
    {"SQRT", SCALAR_FUNCTION, FN_SQRT},
    {"STACKED", K_STACKED, FN_NONE},
    {"START", K_START, FN_NONE},
    {"STATEMENT", K_STATEMENT, FN_NONE},
    {"STATIC", K_STATIC, FN_NONE},
    {"STATISTICS", K_STATISTICS, FN_NONE},
    {"STATS", K_STATISTICS, FN_NONE},
    {"STDDEV_POP", AGGREGATE_FUNCTION, FN_STDDEV_POP},
    {"STDDEV_SAMP", AGGREGATE_FUNCTION, FN_STDDEV_SAMP},
    {"STORAGE", K_STORAGE, FN_NONE},
    {"SUBSTRING", K_SUBSTRING, FN_SUBSTRING},
    {"SUM", AGGREGATE_FUNCTION, FN_SUM},
    {"SYMMETRIC", K_SYMMETRIC, FN_NONE},
    {"TABLE", K_TABLE, FN_NONE},
    {"TAN", SCALAR_FUNCTION, FN_TAN},
    {"TEMPORARY", K_TEMPORARY, FN_NONE},
    {"THEN", K_THEN, FN_NONE},
    {"THOUSANDS", K_THOUSANDS, FN_NONE},
    {"THREADS", K_THREADS, FN_NONE},
    {"THRESHOLD", K_THRESHOLD, FN_NONE},
    {"TIME", K_TIME, FN_NONE},
    {"TIMEOUT", K_TIMEOUT, FN_NONE},
    {"TIMESTAMP", K_DATETIME, FN_NONE},
    {"TINYINT", K_TINYINT, FN_NONE},
    {"TO", K_TO, FN_NONE},
    {"TRAILING", K_TRAILING, FN_NONE},
    {"TRANS", K_TRANS, FN_NONE},
    {"TRANSACTION", K_TRANS, FN_NONE},
    {"TRIGGER", K_TRIGGER, FN_NONE},
    {"TRIM", SCALAR_FUNCTION, FN_TRIM},
    {"TRIM_ARRAY", SCALAR_FUNCTION, FN_TRIM_ARRAY},
    {"TRUE", K_TRUE, FN_NONE},
    {"TRUNCATE_TIME", SCALAR_FUNCTION, FN_TRUNCTIME},
    {"TRUNCTIME", SCALAR_FUNCTION, FN_TRUNCTIME},
    {"TYPE", K_TYPE, FN_NONE},
    {"TYPEOF", SCALAR_FUNCTION, FN_TYPEOF},
    {"UCASE", SCALAR_FUNCTION, FN_UCASE},
    {"UNCOMMITTED", K_UNCOMMITTED, FN_NONE},
    {"UNDO", K_UNDO, FN_NONE},
    {"UNICODE", K_UNICODE, FN_UNICODE},
    {"UNION", K_UNION, FN_NONE},
    {"UNIQUE", K_UNIQUE, FN_NONE},
    {"UNLOCK", K_UNLOCK, FN_NONE},
    {"UNSET", K_UNSET, FN_NONE},
    {"UNSIGNED", K_UNSIGNED, FN_NONE},
    {"UNTIL", K_UNTIL, FN_NONE},
    {"UPDATE", K_UPDATE, FN_NONE},
    {"UPPER", SCALAR_FUNCTION, FN_UCASE},
    {"USE", K_USE, FN_NONE},
    {"USING", K_USING, FN_NONE},
    {"UUID", K_GUID, FN_NONE},
    {"VACUUM", K_VACUUM, FN_NONE},
    {"VALUE", K_VALUE, FN_NONE},
    {"VALUES", K_VALUES, FN_NONE},
    {"VAR_POP", AGGREGATE_FUNCTION, FN_VAR_POP},
    {"VAR_SAMP", AGGREGATE_FUNCTION, FN_VAR_SAMP},
    {"VARBINARY", K_VARBINARY, FN_NONE},
    {"VARBYTE", K_VARBINARY, FN_NONE},
    {"VARCHAR", K_VARCHAR, FN_NONE},
    {"VARYING", K_VARYING, FN_NONE},
    {"VIRTUAL", K_VIRTUAL, FN_NONE},
    {"VOLATILE", K_VOLATILE, FN_NONE},
    {"WCHARACTER", K_WCHARACTER, FN_NONE},
    {"WCLOB", K_WCLOB, FN_NONE},
    {"WEEK", SCALAR_FUNCTION, FN_WEEK},
    {"WHEN", K_WHEN, FN_NONE},
    {"WHERE", K_WHERE, FN_NONE},
    {"WHILE", K_WHILE, FN_NONE},
    {"WILD", K_WILD, FN_NONE},
    {"WITH", K_WITH, FN_NONE},
    {"WITHOUT", K_WITHOUT, FN_NONE},
    {"WORK", K_WORK, FN_NONE},
    {"WRITE", K_WRITE, FN_NONE},
    {"WVARCHAR", K_WVARCHAR, FN_NONE},
    {"XML", K_XML, FN_NONE},
    {"YEAR", SCALAR_FUNCTION, FN_YEAR},
    {"ZONE", K_ZONE, FN_NONE},
};

namespace {

// The length of the longest keyword (ARRAY_MAX_CARDINALITY); the table's
// test finds every row, so a longer row would show there.
constexpr size_t kLongestKeyword = 21;

// Folds only the ASCII letters A to Z and passes other bytes through, so the result does not
// depend on the locale as tolower's would, and it can run at compile time. 'Q' is 16 past 'A' and
// becomes 'a' + 16, which is 'q'; digits, "_" and bytes above 127 stay as they are. The index
// builder, the lookup and the comparison share it, so they agree on what counts as the same
// letter.
constexpr char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Values taken by the scalar functions FN_ABS (1) .. FN_CARDINALITY (63),
// indexed by code; row 0 is no function.
constexpr std::array<uint8_t, 64> kScalarArgs{
    0,                            //
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, // abs acos age ascii asin atan atan2 ceiling char char_length
    2, 1, 1, 0, 0, 0, 0, 1, 1, 1, // concat cos cot curdate curtime curts database dayofmonth dayofweek dayofyear
    1, 1, 1, 1, 2, 4, 1, 2, 1, 3, // degrees exp floor hour ifnull insstr lcase left length locate
    1, 1, 1, 2, 1, 1, 0, 2, 2, 1, // log ltrim minute mod month octet_length pi position power quarter
    1, 1, 2, 3, 2, 1, 0, 1, 1, 1, // radians rand repeat replace right round rownumber rtrim second sign
    1, 1, 3, 1, 3, 2, 1, 1, 1, 1, // sin sqrt substring tan trim trunctime typeof ucase unicode week
    1, 2, 1,                      // year trim_array cardinality
};

// A hash index over the sorted rows, built at compile time: open
// addressing with linear probing, slot value row + 1 (0 is empty). Looking a
// word up costs one pass over its characters and, at this load (388 of
// 1,024), little more than one comparison, where bisecting the table took
// nine; the rows keep the sorted order the table's test checks.
constexpr uint32_t kHashSeed = 2166136261u;
// Has to stay a power of two, since the mask below stands in for a remainder. A larger table of
// keywords may need the next power, 2,048, to pass the assertion that follows.
constexpr uint32_t kSlots = 1024;
// With 1,024 slots the mask is 1,023: it keeps the low ten bits of a hash, and it also wraps a
// probe, as (1,023 + 1) & 1,023 is 0.
constexpr uint32_t kSlotMask = kSlots - 1;
// 388 rows doubled are 776, below 1,024, so 636 slots stay empty. Correctness rests on this as
// well as speed: the builder's search for a vacant slot and the lookup's loop have no other bound,
// and a full index would make a lookup of an unknown word run forever.
static_assert(ZSQL_NUM_KEYWORDS * 2 < kSlots, "the index keeps probe chains short");

// Mixes one character into the running hash by xor and multiplication. The arithmetic is unsigned,
// so overflow wraps modulo 2^32, which is well defined and allowed in a constant expression. The
// cast to unsigned char keeps a byte above 127 from being sign-extended into the upper bits where
// char is signed, so the hash is the same on either kind of platform. The caller folds the
// character first.
constexpr uint32_t hashStep(uint32_t h, char folded) { return (h ^ static_cast<unsigned char>(folded)) * 16777619u; }

// Wraps the slot array so that the builder can return it by value as one constant.
struct KeywordIndex {
    // Two bytes a slot are enough, as the largest value stored is 388. The braces zero the array,
    // which marks each slot as empty before the first row goes in.
    std::array<uint16_t, kSlots> slots{};
};

// Enters the rows in table order and never moves or removes one, which is what lets a lookup stop
// at the first empty slot. When two keywords want the same slot, the earlier row keeps it and the
// later one moves on. A repeated keyword would take a second slot further along its chain, where
// no lookup would reach it, because the first one matches before.
constexpr KeywordIndex buildKeywordIndex() {
    KeywordIndex index;
    // Visits the declared number of rows. If the table had fewer initializers than that, the rest
    // would hold null names, and reading one here would stop the compilation instead of leaving
    // bad entries in the index.
    for (size_t row = 0; row < ZSQL_NUM_KEYWORDS; ++row) {
        uint32_t h = kHashSeed;
        // The names are stored in upper case but hashed folded, exactly as sqlKeywordFind hashes
        // its word. A change to the seed, the folding or the step on one side only would make
        // lookups start at the wrong slot and miss keywords.
        for (const char *c = keywords[row].id; *c != 0; ++c) h = hashStep(h, fold(*c));
        // The home slot is the low ten bits of the hash: a hash of 5,000 gives 5,000 - 4 * 1,024 =
        // 904. If 904 is taken, the loop below tries 905, 906 and so on, going from 1,023 back to
        // 0.
        uint32_t slot = h & kSlotMask;
        while (index.slots[slot] != 0) slot = (slot + 1) & kSlotMask;
        // Storing row + 1 keeps row 0 apart from an empty slot: ABS, the first row, is stored as 1
        // and ZONE, the last, as 388.
        index.slots[slot] = static_cast<uint16_t>(row + 1);
    }
    return index;
}

// Being constexpr, this forces the builder to run in the compiler. The index therefore needs no
// start-up code, is ready for lookups made during static initialization, and is only read
// afterwards, so threads need no lock.
constexpr KeywordIndex kKeywordIndex = buildKeywordIndex();

} // namespace

// Walks both strings until the first folded difference or their common end, and returns the
// difference of the two bytes, so callers should use only its sign. CHAR_LENGTH against CHARACTER
// differs at the fifth character, "_" (95) against "a" (97), and gives -2; folding to upper case
// would reverse that order, as "A" is 65. A prefix sorts first: CHAR against CHARACTER compares 0
// with 97. Both strings must be non-null and terminated.
int sqlKeywordCompare(const char *a, const char *b) {
    for (;; ++a, ++b) {
        // Compared as unsigned, bytes above 127 sort after the ASCII characters whether or not
        // char is signed.
        const unsigned char ca = static_cast<unsigned char>(fold(*a));
        const unsigned char cb = static_cast<unsigned char>(fold(*b));
        // The difference is tested first, so if only one string has ended the loop stops here and
        // reads nothing past its terminator. Reaching ca == 0 with equal bytes means both ended
        // together, and the result is 0.
        if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

// The row returned lies in the static table, so it stays valid for the life of the program and the
// caller must not free it. The word has to be terminated and not null, which is asserted. An empty
// word hashes to the bare seed, matches no row and gives nullptr like any other unknown word.
const keyword_entry *sqlKeywordFind(const char *word) {
    KIV_ASSERT(word != nullptr);
    // The word is folded and hashed in one pass; a word longer than every
    // keyword is none.
    char folded[kLongestKeyword + 1];
    size_t n = 0;
    uint32_t h = kHashSeed;
    for (; word[n] != 0; ++n) {
        // Tested before the write, this keeps the buffer within bounds: a word of 21 characters
        // fills entries 0 to 20 and leaves entry 21 for the terminator, while a 22nd character
        // ends the search. It also limits the work on a long identifier to its first 22
        // characters. A longer keyword added to the table without raising kLongestKeyword would
        // never be found.
        if (n == kLongestKeyword) return nullptr;
        folded[n] = fold(word[n]);
        h = hashStep(h, folded[n]);
    }
    // sqlKeywordCompare relies on the terminator to find the end of the word.
    folded[n] = 0;
    // Follows the same path of slots the builder took, one step at a time with the same wrap.
    // There is no end condition because the empty slots guaranteed by the assertion on kSlots end
    // each chain.
    for (uint32_t slot = h & kSlotMask;; slot = (slot + 1) & kSlotMask) {
        const uint16_t row = kKeywordIndex.slots[slot];
        // The builder would have put the word in this slot or an earlier one of the chain, so an
        // empty slot proves that it is not a keyword.
        if (row == 0) return nullptr;
        // Undoes the + 1 of the builder; the test for 0 above must come first, or the subtraction
        // would index before the table.
        const keyword_entry &kw = keywords[row - 1];
        // A slot in the chain may hold a different keyword whose hash shares the low ten bits, or
        // one pushed along by a neighbour, so the full text decides. The comparison folds the
        // upper-case name; folding the already folded word again changes nothing.
        if (sqlKeywordCompare(folded, kw.id) == 0) return &kw;
    }
}

// Reads the count by code from kScalarArgs: FN_ATAN2, seventh in its order, gives 2. Zero has two
// meanings, a function without arguments such as FN_PI and a code outside the table, so a result
// of 0 does not tell a caller that the code is no scalar function.
uint16_t sqlScalarArgCount(FCN_CODE code) {
    const auto c = static_cast<size_t>(code);
    // Both bounds are checked before the array is read, so a code above 63 yields 0. A scalar
    // function given a new code past the end would report 0 too, until the array is extended.
    return code > FN_NONE && c < kScalarArgs.size() ? kScalarArgs[c] : 0;
}
