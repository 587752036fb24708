// lexer_test.cpp - B_LEX: the tokens of each mode (SQL, plain, key/value)
// from tables of texts, line and column counting, put-back, rewind points,
// saved expression texts and the SQL reserved words.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/types/bcd.h"
#include "psp/system/fault_inject.h"
#include "kivtest.h"
#include "base/parse/lexer.h"
#include "psp/psp.h"

namespace {

enum class Mode { Sql, Plain, KeyValue };

// A token as one comparable text: "INT:7", "ID:ABC", "ERR:message", ...
std::string render(const B_TOKEN &t) {
    switch (t.type) {
        case tokIDENTIFIER:
            return "ID:" + std::string(t.v.id);
        case tokSTRING:
            return "STR:" + std::string(t.v.str, t.len - 1);
        case tokINTEGER:
            return "INT:" + std::to_string(t.v.iv);
        case tokDOUBLE: {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, t.v.dv);
            return "DBL:" + std::string(buf, r.ptr);
        }
        case tokDECIMAL: {
            char buf[80];
            EXPECT_EQ(sOKAY, kiv_bcdToString(t.v.bcd, KIV_FALSE, buf, sizeof buf, nullptr));
            return "DEC:" + std::string(buf);
        }
        case tokBINARY: {
            std::string s = "BIN:";
            static const char hex[] = "0123456789abcdef";
            for (size_t i = 0; i < t.len; i++) {
                s += hex[t.v.bv[i] >> 4];
                s += hex[t.v.bv[i] & 15];
            }
            return s;
        }
        case tokERROR:
            return "ERR:" + std::string(t.v.str);
        case tokEOS:
            return "EOS";
        default:
            return "CH:" + std::string(1, static_cast<char>(t.type));
    }
}

class LexerTest : public kivtest::TagTest {
  protected:
    void TearDown() override { b_lexClose(lex_); }

    void open(Mode mode) {
        b_lexClose(lex_);
        lex_ = b_lexOpen(mode == Mode::KeyValue ? "key/value" : "test", mode == Mode::Sql,
                         mode == Mode::Sql ? KIV_TRUE : KIV_FALSE, tag_);
        ASSERT_NE(nullptr, lex_);
    }

    // Every token of text up to the end, rendered; values are freed.
    std::vector<std::string> lexAll(const std::string &text, uint32_t lineno = 1) {
        text_ = text;
        EXPECT_EQ(sOKAY, b_lexInit(lex_, text_.c_str(), "input.sql", lineno, tag_));
        std::vector<std::string> out;
        B_TOKEN t;
        for (int guard = 0; guard < 1000; guard++) {
            if (b_lexGet(lex_, &t) == tokEOS) return out;
            out.push_back(render(t));
            b_lexTokenFree(lex_, &t);
        }
        ADD_FAILURE() << "no end of input for " << text;
        return out;
    }

    std::string text_;
    B_LEX lex_ = nullptr;
};

struct TokenCase {
    const char *text;
    std::vector<std::string> tokens;
};

TEST_F(LexerTest, SqlModeTokens) {
    const std::vector<TokenCase> cases = {
        // numbers
        {"007", {"INT:7"}},
        {"0", {"INT:0"}},
        {"000", {"INT:0"}},
        {".5", {"DBL:0.5"}},
        {"1e3", {"DBL:1000"}},
        {"2.5E+2", {"DBL:250"}},
        {"1e-2", {"DBL:0.01"}},
        {"18446744073709551615", {"INT:18446744073709551615"}},
        // 2^64 overflows the integer; the double holds it exactly.
        {"18446744073709551616", {"DBL:18446744073709551616"}},
        {"18446744073709551617", {"DEC:18446744073709551617"}},
        {"99999999999999999999e0", {"DBL:1e+20"}},
        {"1234567890.123456789", {"DEC:1234567890.123456789"}},
        {"0.5000000000000000", {"DBL:0.5"}},
        {"12abc", {"INT:12", "ID:ABC"}},
        {"1.2.3", {"DBL:1.2", "DBL:0.3"}},
        {"5-3", {"INT:5", "CH:-", "INT:3"}},
        {"1e3-2", {"DBL:1000", "CH:-", "INT:2"}},
        {".x", {"CH:.", "ID:X"}},
        // binary literals
        {"X'0aff'", {"BIN:0aff"}},
        {"x'0AFF' y", {"BIN:0aff", "ID:Y"}},
        {"X''", {"BIN:"}},
        {"X'00ff'", {"BIN:00ff"}},
        {"0x410042", {"BIN:410042"}},
        {"X'0af'", {"ERR:bad binary literal"}},
        {"X'0a", {"ERR:bad binary literal"}},
        {"0x0aff", {"BIN:0aff"}},
        {"0X0a)", {"BIN:0a", "CH:)"}},
        {"0x0af", {"ERR:bad binary literal"}},
        {"xy", {"ID:XY"}},
        // identifiers
        {"MixedCase", {"ID:MIXEDCASE"}},
        {"\"MixedCase\"", {"ID:MixedCase"}},
        {"_a$1", {"ID:_A$1"}},
        {"a.b", {"ID:A", "CH:.", "ID:B"}},
        {"\"a b\"", {"ID:a", "ID:B", "ERR:string literal missing terminal quote"}},
        // strings
        {"'it''s'", {"STR:it's"}},
        {"'a\\tb'", {"STR:a\tb"}},
        {"'\\x41'", {"STR:A"}},
        {"'\\101\\7'", {"STR:A\a"}},
        {"'\\u0041'", {"STR:A"}},
        {"'\\u0100'", {"ERR:Unicode characters are not supported", "ERR:string literal missing terminal quote"}},
        {"'\\uZZZZ'", {"ERR:invalid escape sequence", "ID:ZZZZ", "ERR:string literal missing terminal quote"}},
        {"'\\x110000'", {"ERR:invalid escape sequence", "ERR:string literal missing terminal quote"}},
        {"'\\q'", {"STR:\\q"}},
        {"'\\\\'", {"STR:\\"}},
        {"'\\''", {"STR:'"}},
        {"'abc", {"ERR:string literal missing terminal quote"}},
        {"''", {"STR:"}},
        // Unicode strings
        {"U&'a\\0041b'", {"STR:aAb"}},
        {"u&'\\+01F600'", {"STR:\xF0\x9F\x98\x80"}},
        {"U&'it''s \\\\'", {"STR:it's \\"}},
        {"U&x", {"ERR:Invalid Unicode literal sequence", "ID:X"}},
        {"U&'\\zz'", {"ERR:invalid escape sequence", "ID:ZZ", "ERR:string literal missing terminal quote"}},
        {"U&'abc", {"ERR:string literal missing terminal quote"}},
        {"up", {"ID:UP"}},
        // comments and characters
        {"a -- comment", {"ID:A"}},
        {"a -- comment\nb", {"ID:A", "ID:B"}},
        {"a /* x\ny */ b", {"ID:A", "ID:B"}},
        {"a /* unterminated", {"ID:A"}},
        {"--", {}},
        {"a/b-c", {"ID:A", "CH:/", "ID:B", "CH:-", "ID:C"}},
        {"(a,b);", {"CH:(", "ID:A", "CH:,", "ID:B", "CH:)", "CH:;"}},
        {"\xC3\xA9", {"ERR:unsupported character", "ERR:unsupported character"}},
        {" \t\r\n", {}},
    };
    open(Mode::Sql);
    for (const TokenCase &c : cases) EXPECT_EQ(c.tokens, lexAll(c.text)) << "text: " << c.text;
}

TEST_F(LexerTest, PlainModeTokens) {
    const std::vector<TokenCase> cases = {
        {"MixedCase", {"ID:MixedCase"}},
        {"path/to:file.x\\y", {"ID:path/to:file.x\\y"}},
        {"a$b c", {"ID:a$b", "ID:c"}},
        {"\"dq \"\"string\"\"\"", {"STR:dq \"string\""}},
        {"a -- c", {"ID:a"}},
        {"a /* c */", {"ID:a"}},
        {"007 .5", {"INT:7", "DBL:0.5"}},
    };
    open(Mode::Plain);
    for (const TokenCase &c : cases) EXPECT_EQ(c.tokens, lexAll(c.text)) << "text: " << c.text;
}

TEST_F(LexerTest, KeyValueModeKeepsCommentCharacters) {
    const std::vector<TokenCase> cases = {
        {"--", {"CH:-", "CH:-"}},
        {"/*x*/", {"CH:/", "CH:*", "ID:x", "CH:*", "CH:/"}},
        {"key=value;other='a b'", {"ID:key", "CH:=", "ID:value", "CH:;", "ID:other", "CH:=", "STR:a b"}},
    };
    open(Mode::KeyValue);
    for (const TokenCase &c : cases) EXPECT_EQ(c.tokens, lexAll(c.text)) << "text: " << c.text;
}

TEST_F(LexerTest, UninitialisedAndNullToken) {
    open(Mode::Sql);
    B_TOKEN t;
    EXPECT_EQ(tokERROR, b_lexGet(lex_, &t));
    EXPECT_STREQ("must first call b_lexInit", t.v.str);
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "a", nullptr, 1, tag_));
    EXPECT_EQ(tokERROR, b_lexGet(lex_, nullptr));
    EXPECT_EQ(nullptr, b_lexGetFileName(lex_));
}

TEST_F(LexerTest, LinesAndColumns) {
    struct Where {
        uint32_t line;
        size_t pos;
    };
    const char *text = "ab cd\n  ef\n\n  -\n-";
    const std::vector<Where> counted = {{1, 1}, {1, 4}, {2, 3}, {4, 3}, {5, 1}};
    open(Mode::Sql);
    for (uint32_t start : {0u, 1u}) {
        ASSERT_EQ(sOKAY, b_lexInit(lex_, text, "f.sql", start, tag_));
        EXPECT_STREQ("f.sql", b_lexGetFileName(lex_));
        B_TOKEN t;
        for (const Where &w : counted) {
            ASSERT_NE(tokEOS, b_lexGet(lex_, &t));
            EXPECT_EQ(start == 0 ? 0u : w.line, t.line) << b_lexGetTokString(lex_);
            if (start != 0) {
                EXPECT_EQ(w.pos, t.pos) << b_lexGetTokString(lex_);
            }
            b_lexTokenFree(lex_, &t);
        }
        EXPECT_EQ(tokEOS, b_lexGet(lex_, &t));
        EXPECT_EQ(start == 0 ? 0u : 5u, b_lexGetLineNumber(lex_));
        EXPECT_EQ(strlen(text), b_lexGetCharacterNumber(lex_));
    }
}

TEST_F(LexerTest, PutbackReturnsTheTokenOnce) {
    open(Mode::Sql);
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "a 42", nullptr, 1, tag_));
    B_TOKEN t;
    ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t));
    b_lexPutback(lex_, &t);
    B_TOKEN again;
    ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &again));
    EXPECT_EQ(t.v.id, again.v.id);
    ASSERT_EQ(tokINTEGER, b_lexGet(lex_, &t));
    EXPECT_EQ(42u, t.v.iv);
    EXPECT_EQ(tokEOS, b_lexGet(lex_, &t));
}

TEST_F(LexerTest, RewindPointRestoresPositionAndCounters) {
    open(Mode::Sql);
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "a\nb c\nd", nullptr, 1, tag_));
    B_TOKEN t;
    ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t));
    B_LEX_REWIND_POINT *point = nullptr;
    EXPECT_EQ(eINVNULLARG, b_lexCreateRewindPoint(lex_, nullptr));
    EXPECT_EQ(eINVNULLARG, b_lexCreateRewindPoint(nullptr, &point));
    ASSERT_EQ(sOKAY, b_lexCreateRewindPoint(lex_, &point));
    std::vector<std::string> first;
    std::vector<uint32_t> lines;
    while (b_lexGet(lex_, &t) != tokEOS) {
        first.push_back(render(t));
        lines.push_back(t.line);
    }
    EXPECT_EQ((std::vector<std::string>{"ID:B", "ID:C", "ID:D"}), first);
    ASSERT_EQ(sOKAY, b_lexRewind(lex_, point));
    EXPECT_EQ(1u, b_lexGetLineNumber(lex_));
    for (size_t i = 0; i < first.size(); i++) {
        ASSERT_NE(tokEOS, b_lexGet(lex_, &t));
        EXPECT_EQ(first[i], render(t));
        EXPECT_EQ(lines[i], t.line);
    }
    EXPECT_EQ(eINVNULLARG, b_lexRewind(lex_, nullptr));
    psp_freeMem(point, tag_, __FILE__, __LINE__);
}

// Reads tokens up to the one whose text is `at`, then saves from the token
// after it to the token `until` (included) and returns the saved text.
std::string saveBetween(B_LEX lex, const char *at, B_TOKTYPE until, PSP_MEMTAG tag) {
    B_TOKEN t;
    for (;;) {
        if (b_lexGet(lex, &t) == tokEOS) return "<no start>";
        if (strcmp(b_lexGetTokString(lex), at) == 0) break;
    }
    if (b_lexGet(lex, &t) == tokEOS) return "<no expression>";
    b_lexExprSaveBegin(lex);
    int depth = t.type == tokLPAR ? 1 : 0;
    for (;;) {
        const B_TOKTYPE type = b_lexGet(lex, &t);
        if (type == tokEOS) break;
        if (type == tokLPAR) depth++;
        if (type == tokRPAR) depth--;
        if (type == until && depth <= 0) break;
    }
    char *saved = b_lexExprGet(lex);
    std::string s = saved == nullptr ? "<null>" : saved;
    if (saved != nullptr) psp_freeMem(saved, tag, __FILE__, __LINE__);
    return s;
}

// A text, the token after which saving starts, the token it ends at and
// the saved text.
struct SaveCase {
    const char *text;
    const char *at;
    B_TOKTYPE until;
    const char *saved;
};

TEST_F(LexerTest, SavedExpressionTexts) {
    const std::vector<SaveCase> cases = {
        // The text after a binary literal is kept whole.
        {"CHECK (a > X'0aff' AND b = 'it''s')", "CHECK", tokRPAR, "(A > X'0AFF' AND B = 'it''s')"},
        {"DEFAULT 0x0A1b, next", "DEFAULT", tokCOMMA, "0x0A1B"},
        {"DEFAULT x'ff' ;", "DEFAULT", tokSEMI, "x'FF'"},
        {"CHECK (f(x,  y) /* c */ >= 1.5e3)", "CHECK", tokRPAR, "(F(X, Y) >= 1.5e3)"},
        {"SELECT DISTINCT a + \"Mixed\" , b FROM t", "SELECT", tokCOMMA, "A + \"Mixed\""},
        {"SELECT a FROM t", "FROM", tokEOS, "T"},
        {"SELECT ALL (b), c", "SELECT", tokCOMMA, "(B)"},
    };
    open(Mode::Sql);
    for (const SaveCase &c : cases) {
        ASSERT_EQ(sOKAY, b_lexInit(lex_, c.text, nullptr, 1, tag_));
        EXPECT_EQ(c.saved, saveBetween(lex_, c.at, c.until, tag_)) << c.text;
    }
    // Nothing saved gives no text.
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "SELECT ;", nullptr, 1, tag_));
    EXPECT_EQ("<null>", saveBetween(lex_, "SELECT", tokSEMI, tag_));
    // Asked to, the saved text keeps names as written while the tokens
    // still come folded.
    b_lexSaveNamesAsWritten(lex_, KIV_TRUE);
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "SELECT DISTINCT a + \"Mixed\" + Bc, b FROM t", nullptr, 1, tag_));
    EXPECT_EQ("a + \"Mixed\" + Bc", saveBetween(lex_, "SELECT", tokCOMMA, tag_));
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "CHECK (f(x) > 0)", nullptr, 1, tag_));
    B_TOKEN t;
    ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t));
    EXPECT_STREQ("CHECK", b_lexGetTokString(lex_));
}

// A zero character in a string (written as an escape) is saved as the
// escape \000, so the saved text runs on to the closing quote and what
// follows; lexed again it gives the same value.
TEST_F(LexerTest, SavedStringWithAZeroCharacterLexesBackToItsValue) {
    // With the value of the first string of the saved text.
    const std::vector<std::pair<SaveCase, std::string>> cases = {
        {{"DEFAULT ' \\0', next", "DEFAULT", tokCOMMA, "' \\000'"}, std::string{' ', '\0'}},
        // A digit after the zero stays a character of its own.
        {{"CHECK (a <> '\\0007' AND b = 'x')", "CHECK", tokRPAR, "(A <> '\\0007' AND B = 'x')"},
         std::string{'\0', '7'}},
    };
    open(Mode::Sql);
    for (const auto &[c, value] : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, b_lexInit(lex_, c.text, nullptr, 1, tag_));
        const std::string saved = saveBetween(lex_, c.at, c.until, tag_);
        EXPECT_EQ(c.saved, saved);
        ASSERT_EQ(sOKAY, b_lexInit(lex_, saved.c_str(), nullptr, 1, tag_));
        B_TOKEN t;
        B_TOKTYPE type = b_lexGet(lex_, &t);
        while (type != tokSTRING && type != tokEOS && type != tokERROR) {
            b_lexTokenFree(lex_, &t);
            type = b_lexGet(lex_, &t);
        }
        ASSERT_EQ(tokSTRING, type);
        EXPECT_EQ(value, std::string(t.v.str, t.len - 1));
        b_lexTokenFree(lex_, &t);
    }
}

TEST_F(LexerTest, SavedExpressionOutsideSqlKeepsOnlyCharacters) {
    open(Mode::Plain);
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "check (a > 1)", nullptr, 1, tag_));
    EXPECT_EQ("( > )", saveBetween(lex_, "check", tokRPAR, tag_));
}

// Memory running out while an expression is saved never hands out a text
// with a part missing: the text is NULL, and the next save starts afresh.
TEST_F(LexerTest, SavedExpressionCutByMemoryIsNotHandedOut) {
    open(Mode::Sql);
    std::string text = "CHECK (a";
    for (int i = 0; i < 40; ++i) text += " + column_" + std::to_string(i);
    text += ")";
    ASSERT_EQ(sOKAY, b_lexInit(lex_, text.c_str(), nullptr, 1, tag_));
    const std::string whole = saveBetween(lex_, "CHECK", tokRPAR, tag_);
    ASSERT_EQ(0u, whole.find("(A + COLUMN_0 + COLUMN_1")) << whole;
    int cut = 0;
    for (uint64_t n = 1;; ++n) {
        open(Mode::Sql); // a new lexer, whose save buffer has yet to grow
        ASSERT_EQ(sOKAY, b_lexInit(lex_, text.c_str(), nullptr, 1, tag_));
        kiv::fault::failAllocAt(n);
        // The walk of saveBetween, stopping at a token the lexer could not
        // make (its own failure, which a caller sees).
        B_TOKEN t;
        bool tokenFailed = false;
        for (B_TOKTYPE type = b_lexGet(lex_, &t); type != tokEOS && type != tokRPAR; type = b_lexGet(lex_, &t)) {
            if (type == tokERROR) tokenFailed = true;
            if (type == tokIDENTIFIER && strcmp(t.v.id, "CHECK") == 0) {
                (void)b_lexGet(lex_, &t);
                b_lexExprSaveBegin(lex_);
            }
        }
        char *got = b_lexExprGet(lex_);
        const std::string saved = got == nullptr ? "<null>" : got;
        if (got != nullptr) psp_freeMem(got, tag_, __FILE__, __LINE__);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            EXPECT_EQ(whole, saved);
            break;
        }
        // Whatever failed, a text that comes back is the whole text.
        if (saved == "<null>") cut++;
        if (!tokenFailed) {
            EXPECT_TRUE(saved == "<null>" || saved == whole) << "allocation " << n << ": " << saved;
        }
        ASSERT_LT(n, 2000u);
    }
    EXPECT_GT(cut, 0);
}

// A source that hands the text out a character at a time through its own
// read function, as a file or a caller's source does.
KIV_RETCODE readOneByOne(KIV_INPUT_OBJ input, B_CHAR *ch) {
    KIV_MEM_INPUT &m = input->u.mem;
    *ch = m.pos < m.size ? m.buffer[m.pos++] : 0;
    return sOKAY;
}

// Every token of the lexer's input with its line and column, and the
// counters at the end.
std::vector<std::string> tokensWithPlaces(B_LEX lex) {
    std::vector<std::string> out;
    B_TOKEN t;
    for (int guard = 0; guard < 1000; guard++) {
        const B_TOKTYPE type = b_lexGet(lex, &t);
        out.push_back(render(t) + "@" + std::to_string(t.line) + ":" + std::to_string(t.pos));
        b_lexTokenFree(lex, &t);
        if (type == tokEOS) break;
    }
    out.push_back("end@" + std::to_string(b_lexGetLineNumber(lex)) + ":" +
                  std::to_string(b_lexGetCharacterNumber(lex)));
    return out;
}

// Text in memory is read in runs inside quoted strings; the tokens, their
// lines and columns and the counters are those of a source read a
// character at a time.
TEST_F(LexerTest, TextInMemoryLexesAsASourceReadByCharacter) {
    const char *const texts[] = {
        "'plain' \"double\" next",
        "'it''s' 'a\\'b' \"q\\\"q\" after",
        "'line one\nline two' x\n 'esc\\n\\t\\101\\x41' y",
        "'high \xc3\xa9 bytes' z",
        "{\"name\":\"t001\",\"cols\":[{\"n\":\"id\"}]}",
        "'' \"\" 'unterminated",
        "'ends with a backslash\\",
    };
    for (const Mode mode : {Mode::Sql, Mode::Plain}) {
        for (const char *text : texts) {
            SCOPED_TRACE(text);
            open(mode);
            ASSERT_EQ(sOKAY, b_lexInit(lex_, text, nullptr, 1, tag_));
            const std::vector<std::string> fromMemory = tokensWithPlaces(lex_);
            ASSERT_EQ(sOKAY, b_lexInit(lex_, text, nullptr, 1, tag_));
            lex_->input->readFcn = readOneByOne;
            EXPECT_EQ(tokensWithPlaces(lex_), fromMemory);
        }
    }
}

// A failed b_lexInit leaves the lexer reading its old text and the tags as
// they were.
TEST_F(LexerTest, FailedInitKeepsTheOldInput) {
    open(Mode::Sql);
    ASSERT_EQ(sOKAY, b_lexInit(lex_, "old text", "a.sql", 1, tag_));
    B_TOKEN t;
    ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t));
    b_lexTokenFree(lex_, &t);
    const size_t charno = b_lexGetCharacterNumber(lex_);
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
        const uint64_t used = kivtest::tagInfo(tag_).used.current;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = b_lexInit(lex_, "new", "b.sql", 1, tag_);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_STREQ("b.sql", b_lexGetFileName(lex_));
            ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t));
            EXPECT_STREQ("NEW", t.v.id);
            break;
        }
        ++failures;
        EXPECT_EQ(eNOMEMORY, rc) << n;
        EXPECT_EQ(used, kivtest::tagInfo(tag_).used.current) << n;
        EXPECT_STREQ("a.sql", b_lexGetFileName(lex_));
        EXPECT_EQ(charno, b_lexGetCharacterNumber(lex_));
        ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t)) << n;
        EXPECT_STREQ("TEXT", t.v.id);
        b_lexTokenFree(lex_, &t);
        ASSERT_EQ(sOKAY, b_lexInit(lex_, "old text", "a.sql", 1, tag_));
        ASSERT_EQ(tokIDENTIFIER, b_lexGet(lex_, &t));
        b_lexTokenFree(lex_, &t);
    }
    EXPECT_EQ(2, failures) << "the source and the file name";
}

// An allocation that fails while a token is read gives an error token and
// keeps nothing of the token on the usertag; the lexer goes on to the end.
TEST_F(LexerTest, AllocationFailureWhileLexingLeaksNothing) {
    const std::string text = "'abc' X'0aff' 0x00ff 1234567890.123456789 "
                             "an_identifier_long_enough_to_grow_the_token_buffer_past_its_first_65_bytes "
                             "'a string long enough to grow the token buffer past its first sixty-five bytes'";
    // A fresh lexer each round, so that the growth of its token buffer is
    // among the requests that fail.
    kivtest::Tag lexTag;
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
        B_LEX lex = b_lexOpen("test", KIV_TRUE, KIV_TRUE, lexTag);
        ASSERT_NE(nullptr, lex);
        ASSERT_EQ(sOKAY, b_lexInit(lex, text.c_str(), nullptr, 1, tag_));
        const uint64_t used = kivtest::tagInfo(tag_).used.current;
        std::vector<std::string> got;
        B_TOKEN t;
        kiv::fault::failAllocAt(n);
        for (int guard = 0; guard < 100 && b_lexGet(lex, &t) != tokEOS; guard++) {
            got.push_back(render(t));
            b_lexTokenFree(lex, &t);
        }
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        b_lexClose(lex);
        EXPECT_EQ(used, kivtest::tagInfo(tag_).used.current) << n;
        if (!fired) {
            EXPECT_EQ(6u, got.size());
            break;
        }
        ++failures;
        EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "ERR:out of memory")) << n;
    }
    // One copy per value token and one growth of the token buffer.
    EXPECT_EQ(7, failures);
}

TEST(LexerReservedWords, TableIsSortedAndEveryWordIsFound) {
    static const char *const words[] = {
#include "base/parse/sql_reserved_words.inc"
    };
    ASSERT_EQ(288u, sizeof words / sizeof words[0]);
    auto lower = [](std::string s) {
        for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (size_t i = 0; i < 288; i++) {
        if (i > 0) {
            EXPECT_LT(lower(words[i - 1]), lower(words[i])) << words[i];
        }
        EXPECT_TRUE(b_lexSQLReserved(words[i])) << words[i];
        EXPECT_TRUE(b_lexSQLReserved(lower(words[i]).c_str())) << words[i];
    }
    for (const char *w : {"", "AB", "ABSX", "ZZZ", "CHAR_", "END-", "SELECTS", "0"})
        EXPECT_FALSE(b_lexSQLReserved(w)) << w;
    EXPECT_FALSE(b_lexSQLReserved(nullptr));
}

} // namespace
