// ddl_keywords_test.cpp - the DDL keyword table and its lookup: the table's
// invariants (sorted as strcasecmp orders, its counts, unique spellings,
// every synonym on a token whose main spelling is in the table, codes that
// cannot be taken for other terminals), every spelling found in any case,
// and the synonyms and function codes the language fixes.
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ddl/lexer/ddl_lexer.h"
#include "base/parse/lexer.h"

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Upper and lower case taking turns: "cReAtE".
std::string mixed(std::string s) {
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i % 2 ? std::toupper(static_cast<unsigned char>(s[i]))
                                       : std::tolower(static_cast<unsigned char>(s[i])));
    return s;
}

TEST(DdlKeywordTable, IsSortedAsStrcasecmpOrdersAndHoldsEachSpellingOnce) {
    // The C library's strcasecmp is the oracle of the order the bisection
    // relies on; strictly ascending also means no spelling twice in any case.
    for (size_t i = 1; i < DDL_KEYWORD_COUNT; ++i)
        EXPECT_LT(strcasecmp(ddl_keywords[i - 1].name, ddl_keywords[i].name), 0)
            << ddl_keywords[i - 1].name << " before " << ddl_keywords[i].name;
    for (const DDL_KEYWORD &k : ddl_keywords) {
        ASSERT_NE(nullptr, k.name);
        for (const char *p = k.name; *p != 0; ++p)
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(*p)) || std::isdigit(static_cast<unsigned char>(*p)) ||
                        *p == '_')
                << k.name << " is not written as the lexer folds names";
    }
}

TEST(DdlKeywordTable, Counts191SpellingsOf123TokensAnd51FunctionNames) {
    size_t functions = 0;
    std::set<int32_t> tokens;
    for (const DDL_KEYWORD &k : ddl_keywords) {
        if (k.token == TK_FUNCTION)
            ++functions;
        else
            tokens.insert(k.token);
    }
    EXPECT_EQ(191u, std::size(ddl_keywords));
    EXPECT_EQ(51u, functions);
    EXPECT_EQ(123u, tokens.size());
    EXPECT_EQ(DDL_FUNCTION_NAME_COUNT, static_cast<int>(functions));
    EXPECT_EQ(DDL_KEYWORD_TOKEN_COUNT, static_cast<int>(tokens.size()));
}

TEST(DdlKeywordTable, EverySynonymStandsForATokenWhoseMainSpellingIsInTheTable) {
    std::map<std::string, int32_t> byName;
    for (const DDL_KEYWORD &k : ddl_keywords) byName[k.name] = k.token;
    std::set<int32_t> used;
    for (const DDL_KEYWORD &k : ddl_keywords) {
        if (k.token == TK_FUNCTION) {
            EXPECT_GE(k.code, FN_ABS) << k.name;
            EXPECT_LE(k.code, FN_CARDINALITY) << k.name;
            continue;
        }
        ASSERT_GE(k.token, KW_FIRST) << k.name;
        ASSERT_LE(k.token, KW_LAST) << k.name;
        const char *main = ddlKeywordTokenName(k.token);
        ASSERT_NE(nullptr, main) << k.name;
        ASSERT_TRUE(byName.count(main)) << k.name << " stands for " << main << ", which is no spelling";
        EXPECT_EQ(k.token, byName[main]) << k.name << " and " << main;
        EXPECT_TRUE(k.code == FN_NONE || (k.code >= FN_ABS && k.code <= FN_CARDINALITY)) << k.name;
        used.insert(k.token);
    }
    // And no keyword token goes without a spelling.
    for (int32_t t = KW_FIRST; t <= KW_LAST; ++t) EXPECT_TRUE(used.count(t)) << ddlKeywordTokenName(t);
    EXPECT_EQ(nullptr, ddlKeywordTokenName(KW_FIRST - 1));
    EXPECT_EQ(nullptr, ddlKeywordTokenName(KW_LAST + 1));
}

TEST(DdlKeywordTable, TokenCodesCannotBeTakenForOtherTerminals) {
    // Keyword codes lie above the shared lexer's token types and the other
    // terminals, and below the parser generator's private range (whose codes
    // b_yyTokenNumber reads from a table of its own).
    const std::vector<int32_t> others = {tokIDENTIFIER, tokINTEGER, tokDECIMAL,     tokDOUBLE,  tokSTRING,
                                         tokWSTRING,    tokBINARY,  TK_END_OF_TEXT, TK_FUNCTION};
    for (int32_t o : others) {
        EXPECT_TRUE(o < KW_FIRST || o > KW_LAST) << o;
        EXPECT_GT(o, 255) << "a terminal code that is a character";
    }
    EXPECT_EQ(tokIDENTIFIER, TK_IDENT);
    EXPECT_EQ(tokINTEGER, TK_INTEGER_LIT);
    EXPECT_EQ(tokDECIMAL, TK_DECIMAL_LIT);
    EXPECT_EQ(tokDOUBLE, TK_DOUBLE_LIT);
    EXPECT_EQ(tokSTRING, TK_STRING_LIT);
    EXPECT_EQ(tokBINARY, TK_BINARY_LIT);
    EXPECT_LT(KW_LAST, 57344);
}

TEST(DdlIdLookup, FindsEverySpellingInAnyCase) {
    for (const DDL_KEYWORD &k : ddl_keywords) {
        for (const std::string &spelling : {std::string(k.name), lower(k.name), mixed(k.name)}) {
            FCN_CODE code = FN_CARDINALITY;
            EXPECT_EQ(k.token, ddlIdLookup(spelling.c_str(), &code)) << spelling;
            EXPECT_EQ(k.code, code) << spelling;
        }
        EXPECT_EQ(k.token, ddlIdLookup(k.name, nullptr));
    }
}

TEST(DdlIdLookup, NamesThatAreNoKeywordAreIdentifiers) {
    // Neighbours of spellings in the order, prefixes and extensions of them,
    // the ends of the table and beyond.
    for (const char *name : {"", "A", "ABSX", "AB", "CREAT", "CREATED", "CHAR_", "CHARA", "ZONES", "ZZZ", "_", "0",
                             "SELECT", "ORDERS", "customer", "INT128", "B_TREES"}) {
        FCN_CODE code = FN_ABS;
        EXPECT_EQ(TK_IDENT, ddlIdLookup(name, &code)) << name;
        EXPECT_EQ(FN_NONE, code) << name;
    }
    FCN_CODE code = FN_ABS;
    EXPECT_EQ(TK_IDENT, ddlIdLookup(nullptr, &code));
    EXPECT_EQ(FN_NONE, code);
}

TEST(DdlIdLookup, SynonymsShareTheirToken) {
    const std::vector<std::vector<const char *>> groups = {
        {"BOOLEAN", "BIT"},
        {"TIMESTAMP", "DATETIME"},
        {"INT16", "SHORT"},
        {"UUID", "GUID"},
        {"DECIMAL", "DEC"},
        {"INTEGER", "INT"},
        {"MONOTONIC", "MONO"},
        {"VARBINARY", "VARBYTE"},
        {"WCHAR", "WCHARACTER"},
        {"CHAR", "CHARACTER"},
        {"CHAR_LENGTH", "CHARACTER_LENGTH"},
        {"CURRENT_DATE", "CURDATE"},
        {"CURRENT_TIME", "CURTIME", "LOCALTIME"},
        {"CURRENT_TIMESTAMP", "CURTS", "LOCALTIMESTAMP", "NOW"},
    };
    for (const auto &group : groups) {
        const int32_t token = ddlIdLookup(group[0], nullptr);
        EXPECT_STREQ(group[0], ddlKeywordTokenName(token));
        for (const char *synonym : group) EXPECT_EQ(token, ddlIdLookup(synonym, nullptr)) << synonym;
    }
    // Distinct tokens stay distinct.
    EXPECT_NE(ddlIdLookup("INT16", nullptr), ddlIdLookup("INT32", nullptr));
    EXPECT_NE(ddlIdLookup("CHAR", nullptr), ddlIdLookup("WCHAR", nullptr));
}

TEST(DdlIdLookup, FunctionNamesCarryTheirCodes) {
    struct Case {
        const char *name;
        int32_t token;
        FCN_CODE code;
    };
    const Case cases[] = {
        {"CEIL", TK_FUNCTION, FN_CEILING},
        {"CEILING", TK_FUNCTION, FN_CEILING},
        {"LN", TK_FUNCTION, FN_LOG},
        {"LOG", TK_FUNCTION, FN_LOG},
        {"LOWER", TK_FUNCTION, FN_LCASE},
        {"LCASE", TK_FUNCTION, FN_LCASE},
        {"UPPER", TK_FUNCTION, FN_UCASE},
        {"UCASE", TK_FUNCTION, FN_UCASE},
        {"TRUNCATE_TIME", TK_FUNCTION, FN_TRUNCTIME},
        {"TRUNCTIME", TK_FUNCTION, FN_TRUNCTIME},
        {"ABS", TK_FUNCTION, FN_ABS},
        {"YEAR", TK_FUNCTION, FN_YEAR},
        // Keywords that also name a function keep their own token.
        {"CHAR", KW_CHAR, FN_CHAR},
        {"CHARACTER_LENGTH", KW_CHAR_LENGTH, FN_CHARLENGTH},
        {"CURDATE", KW_CURRENT_DATE, FN_CURDATE},
        {"CURTIME", KW_CURRENT_TIME, FN_CURTIME},
        {"CURTS", KW_CURRENT_TIMESTAMP, FN_CURTS},
        {"DATABASE", KW_DATABASE, FN_DATABASE},
        {"ASCII", KW_ASCII, FN_ASCII},
        {"INSSTR", KW_INSSTR, FN_INSSTR},
        {"LEFT", KW_LEFT, FN_LEFT},
        {"LENGTH", KW_LENGTH, FN_LENGTH},
        {"OCTET_LENGTH", KW_OCTET_LENGTH, FN_OCTETLENGTH},
        {"RIGHT", KW_RIGHT, FN_RIGHT},
        {"SUBSTRING", KW_SUBSTRING, FN_SUBSTRING},
        {"UNICODE", KW_UNICODE, FN_UNICODE},
        // Synonyms of those that name no function.
        {"LOCALTIME", KW_CURRENT_TIME, FN_NONE},
        {"NOW", KW_CURRENT_TIMESTAMP, FN_NONE},
        {"WCHAR", KW_WCHAR, FN_NONE},
    };
    for (const Case &c : cases) {
        FCN_CODE code = FN_NONE;
        EXPECT_EQ(c.token, ddlIdLookup(c.name, &code)) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
    }
}

} // namespace
