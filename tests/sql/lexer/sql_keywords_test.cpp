// sql_keywords_test.cpp - the keyword table checks itself: its rows are
// strictly ascending under the lookup's comparison, every row is found in
// any letter case, and synonyms, function tokens and function codes are
// what the language says.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "sql/lexer/sql_keywords.h"
#include "sql/sql_tokens.h"

namespace {

// Null ids are ruled out first, and with an ASSERT that ends the test, because the later loops
// build a std::string from row.id, which is undefined for a null pointer.
TEST(SqlKeywords, RowsAreStrictlyAscendingAndEveryRowIsFound) {
    // All 388 rows are written (a missing one would be left zeroed).
    for (const keyword_entry &row : keywords) ASSERT_NE(nullptr, row.id) << "row " << (&row - keywords);
    // Comparing neighbours is enough to prove the whole order, and the strict "less than 0" also
    // rules out duplicates, since two equal spellings would compare as 0.
    for (size_t i = 1; i < ZSQL_NUM_KEYWORDS; ++i)
        EXPECT_LT(sqlKeywordCompare(keywords[i - 1].id, keywords[i].id), 0)
            << keywords[i - 1].id << " before " << keywords[i].id;
    // The lookup has to return the address of the table's own row, so the loop variable must stay
    // a reference; a copy would have another address and fail.
    for (const keyword_entry &row : keywords) {
        std::string lower = row.id;
        // std::tolower is undefined for negative values other than EOF, and plain char may be
        // signed, hence the cast to unsigned char.
        for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(&row, sqlKeywordFind(row.id)) << row.id;
        EXPECT_EQ(&row, sqlKeywordFind(lower.c_str())) << lower;
    }
    // "_" sorts before letters.
    EXPECT_LT(sqlKeywordCompare("CHAR_LENGTH", "CHARACTER"), 0);
    // These two part at the third character, "_" against "A". In ASCII "_" is 95, above "A" (65)
    // but below "a" (97), so rows sorted by their plain upper-case bytes would break this order.
    EXPECT_LT(sqlKeywordCompare("DB_ADDR", "DBA4"), 0);
    EXPECT_LT(sqlKeywordCompare("DBA4", "DBA8"), 0);
    EXPECT_EQ(nullptr, sqlKeywordFind("FROB"));
    // A keyword cut short and one with a letter too many must both miss, so a match on a common
    // prefix is not enough.
    EXPECT_EQ(nullptr, sqlKeywordFind("SELEC"));
    EXPECT_EQ(nullptr, sqlKeywordFind("SELECTS"));
    EXPECT_EQ(nullptr, sqlKeywordFind(""));
}

TEST(SqlKeywords, SpellingsTokensAndFunctionCodes) {
    struct Case {
        const char *id;
        int16_t lx;
        FCN_CODE code;
    };
    // Token and code are checked apart because synonyms may share one and not the other: CHAR and
    // CHARACTER are both K_CHAR but only CHAR carries FN_CHAR, while ANY and SOME have different
    // tokens and the same FN_ANY.
    const Case cases[] = {
        // synonyms share a token
        {"BIT", K_BIT, FN_NONE},
        {"BOOLEAN", K_BIT, FN_NONE},
        {"CHAR", K_CHAR, FN_CHAR},
        {"CHARACTER", K_CHAR, FN_NONE},
        {"CHAR_LENGTH", K_CHAR_LENGTH, FN_CHARLENGTH},
        {"CHARACTER_LENGTH", K_CHAR_LENGTH, FN_CHARLENGTH},
        {"DATETIME", K_DATETIME, FN_NONE},
        {"TIMESTAMP", K_DATETIME, FN_NONE},
        {"DB_ADDR", K_DB_ADDR, FN_NONE},
        {"ROWID", K_DB_ADDR, FN_NONE},
        {"DEC", K_DEC, FN_NONE},
        {"DECIMAL", K_DEC, FN_NONE},
        {"DIR", K_DIR, FN_NONE},
        {"DIRECTORY", K_DIR, FN_NONE},
        {"PATH", K_DIR, FN_NONE},
        {"EXEC", K_EXEC, FN_NONE},
        {"EXECUTE", K_EXEC, FN_NONE},
        {"FUNC", K_FUNC, FN_NONE},
        {"FUNCTION", K_FUNC, FN_NONE},
        {"GUID", K_GUID, FN_NONE},
        {"UUID", K_GUID, FN_NONE},
        {"INT", K_INT, FN_NONE},
        {"INTEGER", K_INT, FN_NONE},
        {"NAT", K_NAT, FN_NONE},
        {"NATURAL", K_NAT, FN_NONE},
        {"PROC", K_PROC, FN_NONE},
        {"PROCEDURE", K_PROC, FN_NONE},
        {"SHARE", K_SHARE, FN_NONE},
        {"SHARED", K_SHARE, FN_NONE},
        {"SHORT", K_SHORT, FN_NONE},
        {"SMALLINT", K_SHORT, FN_NONE},
        {"STATISTICS", K_STATISTICS, FN_NONE},
        {"STATS", K_STATISTICS, FN_NONE},
        {"TRANS", K_TRANS, FN_NONE},
        {"TRANSACTION", K_TRANS, FN_NONE},
        {"VARBINARY", K_VARBINARY, FN_NONE},
        {"VARBYTE", K_VARBINARY, FN_NONE},
        // scalar functions and their synonyms
        {"ABS", SCALAR_FUNCTION, FN_ABS},
        {"YEAR", SCALAR_FUNCTION, FN_YEAR},
        {"CEIL", SCALAR_FUNCTION, FN_CEILING},
        {"CEILING", SCALAR_FUNCTION, FN_CEILING},
        {"CURRENT_DATE", SCALAR_FUNCTION, FN_CURDATE},
        {"LOCALTIME", SCALAR_FUNCTION, FN_CURTIME},
        {"NOW", SCALAR_FUNCTION, FN_CURTS},
        {"LOCALTIMESTAMP", SCALAR_FUNCTION, FN_CURTS},
        {"LOWER", SCALAR_FUNCTION, FN_LCASE},
        {"LN", SCALAR_FUNCTION, FN_LOG},
        {"UPPER", SCALAR_FUNCTION, FN_UCASE},
        {"TRUNCATE_TIME", SCALAR_FUNCTION, FN_TRUNCTIME},
        {"TRIM_ARRAY", SCALAR_FUNCTION, FN_TRIM_ARRAY},
        {"ARRAY_CARDINALITY", SCALAR_FUNCTION, FN_CARDINALITY},
        // function keywords with a token of their own
        {"ASCII", K_ASCII, FN_ASCII},
        {"DATABASE", K_DATABASE, FN_DATABASE},
        {"LEFT", K_LEFT, FN_LEFT},
        {"OCTET_LENGTH", K_OCTET_LENGTH, FN_OCTETLENGTH},
        {"UNICODE", K_UNICODE, FN_UNICODE},
        // aggregates
        {"MIN", AGGREGATE_FUNCTION, FN_MIN},
        {"STDDEV_SAMP", AGGREGATE_FUNCTION, FN_STDDEV_SAMP},
        {"INVAR", AGGREGATE_FUNCTION, FN_INVAR},
        {"COUNT", K_COUNT, FN_COUNT},
        {"EVERY", K_EVERY, FN_EVERY},
        {"ANY", K_ANY, FN_ANY},
        {"SOME", K_SOME, FN_ANY},
        // plain keywords
        {"ARRAY_MAX_CARDINALITY", K_ARRAY_MAX_CARDINALITY, FN_NONE},
        {"ENDIF", K_ENDIF, FN_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const keyword_entry *row = sqlKeywordFind(c.id);
        // The row is read below, so a missing keyword ends the test here and the cases after it do
        // not run.
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.lx, row->lx);
        EXPECT_EQ(c.code, row->code);
    }
}

// Every built-in scalar function code is reachable from some keyword, and
// function codes sit only on function tokens.
TEST(SqlKeywords, EveryScalarFunctionCodeHasAKeyword) {
    // A set counts synonyms once (CEIL and CEILING both give FN_CEILING) and keeps the codes
    // sorted for the first and last checks below.
    std::set<int> codes;
    for (const keyword_entry &row : keywords) {
        // The code decides here, not the token, so function keywords with a token of their own,
        // such as LEFT with FN_LEFT, count as well.
        if (row.code > FN_NONE && row.code < FN_AGG) codes.insert(row.code);
        if (row.lx == SCALAR_FUNCTION) {
            EXPECT_GT(row.code, FN_NONE) << row.id;
            EXPECT_LT(row.code, FN_AGG) << row.id;
        }
        if (row.lx == AGGREGATE_FUNCTION) {
            EXPECT_GT(row.code, FN_AGG) << row.id;
        }
    }
    // With codes that start at 1, as many distinct codes as the highest one's number means that
    // none is skipped. A scalar function added after FN_CARDINALITY has to move this bound and the
    // last check.
    EXPECT_EQ(static_cast<size_t>(FN_CARDINALITY), codes.size());
    EXPECT_EQ(FN_ABS, *codes.begin());
    EXPECT_EQ(FN_CARDINALITY, *codes.rbegin());
}

} // namespace
