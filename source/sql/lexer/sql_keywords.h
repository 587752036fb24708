/*
 * sql_keywords.h - the keyword table of the SQL lexer: every keyword of the
 * language in upper case with its grammar token (sql_tokens.h) and its
 * function code (FN_NONE for plain keywords).
 *
 * The rows are sorted ascending under sqlKeywordCompare, the lookup's
 * case-insensitive comparison (a compile-time hash index finds the row to
 * compare with): characters are folded to lower case before they are
 * compared, so "_" sorts before letters (CHAR, CHAR_LENGTH, CHARACTER) and
 * digits before "_" (DB_ADDR, DBA4). Synonyms share one token; every
 * scalar function name has SCALAR_FUNCTION, the aggregates other than
 * COUNT, EVERY, ANY and SOME have AGGREGATE_FUNCTION.
 *
 * Read-only after load; usable from any thread. C++ only.
 */
#ifndef KIV_ZSQL_SQL_KEYWORDS_H
#define KIV_ZSQL_SQL_KEYWORDS_H

#include <cstddef>
#include <cstdint>

#include "ddl/ddl_fcn_codes.h"

struct keyword_entry {
    const char *id; /* upper case */
    int16_t lx;     /* grammar token */
    FCN_CODE code;  /* FN_NONE for a plain keyword */
};

/* Number of rows of keywords. */
#define ZSQL_NUM_KEYWORDS 388

extern const keyword_entry keywords[ZSQL_NUM_KEYWORDS];

/* <0, 0, >0 as a sorts before, with or after b, comparing characters
 * folded to lower case. */
int sqlKeywordCompare(const char *a, const char *b);
/* The row of word (any case), or NULL when it is no keyword. */
const keyword_entry *sqlKeywordFind(const char *word);
/* The number of values the built-in scalar function code takes (0 for a
 * code that is not one). */
uint16_t sqlScalarArgCount(FCN_CODE code);

#endif /* KIV_ZSQL_SQL_KEYWORDS_H */
