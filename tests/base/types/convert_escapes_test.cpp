// convert_escapes_test.cpp - the rewriter of ODBC escape clauses: every
// clause form in braces and in the long comment form, plain and quoted text
// that must pass unchanged, the c_data guard, each refusal with what was
// written before it, and the output room (exact fit, cut, none). Input and
// output live in heap blocks of exactly their size, so the address
// sanitizer sees any read past the terminator or write past tOutLen.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/types/convert.h"
#include "convert_text_fixture.h"
#include "kivtest.h"

namespace {

struct Rewritten {
    KIV_RETCODE rc = sOKAY;
    std::string text;      // the output up to its terminator
    size_t resLen = 99999; // *ptResLen; the marker stays when not written
};

// Rewrites `in` into an output block of exactly `room` bytes.
Rewritten rewrite(const std::string &in, size_t room) {
    std::unique_ptr<char[]> src(new char[in.size() + 1]);
    memcpy(src.get(), in.c_str(), in.size() + 1);
    std::vector<char> dst(room, '#');
    Rewritten r;
    r.rc = b_convertEscapesToSQL(src.get(), dst.data(), room, &r.resLen);
    if (room > 0) {
        const void *nul = memchr(dst.data(), '\0', room);
        EXPECT_NE(nullptr, nul) << "output not terminated within its room, for: " << in;
        if (nul != nullptr) r.text.assign(dst.data(), static_cast<size_t>(static_cast<const char *>(nul) - dst.data()));
    }
    return r;
}

// Rewrites with room for any result: the output is never longer than the
// input and its terminator.
Rewritten rewrite(const std::string &in) { return rewrite(in, in.size() + 1); }

struct EscapeCase {
    const char *in;
    const char *out; // the rewritten text, or what stands before a refusal
    KIV_RETCODE rc;
};

// Cases print as their input text.
void PrintTo(const EscapeCase &c, std::ostream *os) { *os << '"' << c.in << '"'; }

class EscapeForms : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForms, RewriteAsDocumented) {
    const EscapeCase &c = GetParam();
    const Rewritten r = rewrite(c.in);
    EXPECT_EQ(c.rc, r.rc) << c.in;
    EXPECT_EQ(c.out, r.text) << c.in;
    if (c.rc == sOKAY) {
        EXPECT_EQ(strlen(c.out), r.resLen) << c.in;
    } else {
        EXPECT_EQ(99999u, r.resLen) << "a refusal reports no length: " << c.in;
    }
}

// Clause forms, each as a brace and where it matters as the long form.
INSTANTIATE_TEST_SUITE_P(
    Clauses, EscapeForms,
    ::testing::Values(EscapeCase{"select {fn UCASE(name)} from t", "select  UCASE(name) from t", sOKAY},
                      EscapeCase{"{d '2024-02-05'}", "@'2024-02-05'", sOKAY},
                      EscapeCase{"{t '10:00:00'}", "@'10:00:00'", sOKAY},
                      EscapeCase{"{ts '2024-02-05 10:00:00'}", "@'2024-02-05 10:00:00'", sOKAY},
                      EscapeCase{"{d'2024-02-05'}", "@'2024-02-05'", sOKAY},
                      EscapeCase{"{ts'2024-02-05 10:00:00'}", "@'2024-02-05 10:00:00'", sOKAY},
                      EscapeCase{"{  \n d   '2024-02-05' }", "@'2024-02-05' ", sOKAY},
                      EscapeCase{"where d = {d '2024-02-05'} and t < {t '10:00:00'}",
                                 "where d = @'2024-02-05' and t < @'10:00:00'", sOKAY},
                      EscapeCase{"{call p(1)}", "call p(1)", sOKAY},
                      EscapeCase{"{oj a left outer join b on a.x = b.x}", " a left outer join b on a.x = b.x", sOKAY},
                      EscapeCase{"where a like 'x!_%' {escape '!'}", "where a like 'x!_%' escape '!'", sOKAY},
                      EscapeCase{"{escape   '\\  ' }", "escape   '\\' ", sOKAY},
                      EscapeCase{"{fn f(a*b)}", " f(a*b)", sOKAY}, EscapeCase{"{fn f(a**)-b)}", " f(a**)-b)", sOKAY},
                      EscapeCase{"{fn f(x)*)--", " f(x)", sOKAY},
                      EscapeCase{"--(*vendor(Any),product(Any) d '2024-02-05'*)--", "@'2024-02-05'", sOKAY},
                      EscapeCase{"x=--(*  VENDOR(Microsoft) , PRODUCT(ODBC) fn UCASE(y)*)--;", "x= UCASE(y);", sOKAY},
                      EscapeCase{"--(*vendor(a),product(b)call p}", "call p", sOKAY}));

// Text that holds no clause passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    PlainText, EscapeForms,
    ::testing::Values(
        EscapeCase{"", "", sOKAY}, EscapeCase{"select * from t", "select * from t", sOKAY},
        EscapeCase{"a -- b", "a -- b", sOKAY}, EscapeCase{"a - b --( c", "a - b --( c", sOKAY},
        EscapeCase{"x-", "x-", sOKAY}, EscapeCase{"x--", "x--", sOKAY}, EscapeCase{"x--(", "x--(", sOKAY},
        EscapeCase{"'{d}'", "'{d}'", sOKAY}, EscapeCase{"'a''{x}'", "'a''{x}'", sOKAY},
        EscapeCase{"\"{x}\" = '--(*'", "\"{x}\" = '--(*'", sOKAY}, EscapeCase{"c_data st {x}", "c_data st {x}", sOKAY},
        EscapeCase{"C_DATA [a b] [c]  ST {x} {d '2024-02-05'}", "C_DATA [a b] [c]  ST {x} @'2024-02-05'", sOKAY},
        EscapeCase{"c", "c", sOKAY}, EscapeCase{"c_da", "c_da", sOKAY}, EscapeCase{"c_data", "c_data", sOKAY},
        EscapeCase{"c_data [x", "c_data [x", sOKAY}, EscapeCase{"c_data s", "c_data s", sOKAY},
        EscapeCase{"c_data st", "c_data st", sOKAY}, EscapeCase{"c_data st x", "c_data st x", sOKAY}));

// Refusals keep what was written before the malformed part.
INSTANTIATE_TEST_SUITE_P(
    Refusals, EscapeForms,
    ::testing::Values(
        // Keywords: upper case, unknown, incomplete.
        EscapeCase{"{D '2024-02-05'}", "", eESCAPE}, EscapeCase{"a {x}", "a ", eESCAPE}, EscapeCase{"{", "", eESCAPE},
        EscapeCase{"{ }", "", eESCAPE}, EscapeCase{"{t}", "", eESCAPE}, EscapeCase{"{ts}", "@", eESCAPE},
        EscapeCase{"{f x}", "", eESCAPE}, EscapeCase{"{fn}", "", eESCAPE}, EscapeCase{"{fnx}", "", eESCAPE},
        EscapeCase{"{o x}", "", eESCAPE}, EscapeCase{"{oj}", "", eESCAPE}, EscapeCase{"{cal p}", "", eESCAPE},
        EscapeCase{"{callp}", "", eESCAPE}, EscapeCase{"{CALL p}", "", eESCAPE},
        EscapeCase{"{escap}", "escap", eESCAPE}, EscapeCase{"{escape !}", "escape ", eESCAPE},
        EscapeCase{"{escape '!x'}", "escape '!", eESCAPE},
        // Literals: the quote missing or left open.
        EscapeCase{"{d 2024}", "@", eESCAPE}, EscapeCase{"{t x}", "@", eESCAPE},
        EscapeCase{"{d '2024", "@'2024", eESCAPE}, EscapeCase{"{d '2024'", "@'2024'", eESCAPE},
        // A body or a text that reaches the end.
        EscapeCase{"{d '2024-02-05'", "@'2024-02-05'", eESCAPE}, EscapeCase{"{fn f(x)", " f(x)", eESCAPE},
        EscapeCase{"{fn f(x)*", " f(x)", eESCAPE}, EscapeCase{"{fn f(x)*)", " f(x)", eESCAPE},
        EscapeCase{"{fn f(x)*)-", " f(x)", eESCAPE}, EscapeCase{"{escape '", "escape '", eESCAPE},
        EscapeCase{"{escape '!", "escape '!", eESCAPE}, EscapeCase{"'abc", "'abc", eESCAPE},
        EscapeCase{"\"abc", "\"abc", eESCAPE},
        // The long form's prefix.
        EscapeCase{"a--(*", "a", eESCAPE}, EscapeCase{"--(*x", "", eESCAPE}, EscapeCase{"--(*vendr(a)", "", eESCAPE},
        EscapeCase{"--(*vendor a", "", eESCAPE}, EscapeCase{"--(*vendor(a", "", eESCAPE},
        EscapeCase{"--(*vendor(a) product(b) d", "", eESCAPE}, EscapeCase{"--(*vendor(a),x", "", eESCAPE},
        EscapeCase{"--(*vendor(a),prod(b)", "", eESCAPE}, EscapeCase{"--(*vendor(a),product b", "", eESCAPE},
        EscapeCase{"--(*vendor(a),product(b", "", eESCAPE}, EscapeCase{"--(*vendor(a),product(b) X", "", eESCAPE}));

// ---- the output room ---------------------------------------------------------

TEST(EscapeRoom, ExactFitCutAndNone) {
    const std::string in = "{d '2024-02-05'}"; // becomes 13 characters
    struct {
        size_t room;
        KIV_RETCODE rc;
        const char *text;
        size_t resLen;
    } cases[] = {
        {14, sOKAY, "@'2024-02-05'", 13},    // text and terminator exactly
        {13, eDATALOST, "@'2024-02-05", 12}, // one short: cut, and said so
        {2, eDATALOST, "@", 1},
        {1, eDATALOST, "", 0},
    };
    for (const auto &c : cases) {
        const Rewritten r = rewrite(in, c.room);
        EXPECT_EQ(c.rc, r.rc) << "room " << c.room;
        EXPECT_EQ(c.text, r.text) << "room " << c.room;
        EXPECT_EQ(c.resLen, r.resLen) << "room " << c.room;
    }
    // An empty text fits a room of one.
    const Rewritten empty = rewrite("", 1);
    EXPECT_EQ(sOKAY, empty.rc);
    EXPECT_EQ(0u, empty.resLen);
    // A refusal wins over the cut, and the partial text is still terminated.
    const Rewritten refused = rewrite("abcdef {x}", 4);
    EXPECT_EQ(eESCAPE, refused.rc);
    EXPECT_EQ("abc", refused.text);
}

TEST(EscapeRoom, BadArgumentsWriteNothing) {
    char out[8];
    memset(out, '#', sizeof out);
    size_t len = 77;
    EXPECT_EQ(eINVNULLARG, b_convertEscapesToSQL(nullptr, out, sizeof out, &len));
    EXPECT_EQ(eINVNULLARG, b_convertEscapesToSQL("x", nullptr, sizeof out, &len));
    EXPECT_EQ(eINVARG, b_convertEscapesToSQL("x", out, 0, &len));
    EXPECT_EQ(77u, len);
    for (char ch : out) EXPECT_EQ('#', ch);
    // The length pointer is optional.
    EXPECT_EQ(sOKAY, b_convertEscapesToSQL("{call p}", out, sizeof out, nullptr));
    EXPECT_STREQ("call p", out);
}

// A text beyond what a 16-bit counter could count is rewritten whole.
TEST(EscapeRoom, TextsBeyond64KiB) {
    std::string in, expected;
    while (in.size() < 70000) {
        in += "{d '2024-02-05'} ";
        expected += "@'2024-02-05' ";
    }
    in += "{x}";
    const Rewritten refused = rewrite(in);
    EXPECT_EQ(eESCAPE, refused.rc) << "the refusal at the very end is still seen";
    EXPECT_EQ(expected, refused.text);
    in.resize(in.size() - 3);
    const Rewritten r = rewrite(in);
    EXPECT_EQ(sOKAY, r.rc);
    EXPECT_EQ(expected.size(), r.resLen);
    EXPECT_EQ(expected, r.text);
}

// The rewritten date literal is one the date parser reads.
TEST(EscapeLiterals, DateLiteralParsesAsDate) {
    const Rewritten r = rewrite("{d '2024-02-05'}");
    ASSERT_EQ(sOKAY, r.rc);
    const cnvtest::Result viaEscape = cnvtest::convert(KIV_DATE, r.text);
    const cnvtest::Result plain = cnvtest::convert(KIV_DATE, "2024-02-05");
    ASSERT_EQ(sOKAY, viaEscape.rc);
    ASSERT_EQ(sOKAY, plain.rc);
    EXPECT_EQ(plain.as<KIV_PACKED_DATE_T>(), viaEscape.as<KIV_PACKED_DATE_T>());
}

} // namespace
