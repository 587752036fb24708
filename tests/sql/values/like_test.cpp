// like_test.cpp - LIKE as the evaluator runs it, inside a statement's call
// frame: one table of texts, patterns and escapes with their truth values
// and their NOT LIKE, faulty escapes raising eESCAPE with their texts, NULL
// operands UNKNOWN, the connection's wildcards, long patterns on the
// connection's scratch tag; and txtPatMatch's answers and codes outside a
// frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../sql_fixture.h"
#include "kivvalue.h"
#include "psp/system/fault_inject.h"
#include "sql/frame/sql_frame.h"
#include "sql/values/like.h"

namespace {

using kivtest::SqlTest;

constexpr ZSQL_STMT_CALL kLikeCall{"kiv_stmtLikeTest", nullptr, nullptr, nullptr};

// A text value; NULL when s is.
KIV_VALUE textValue(const char *s) {
    KIV_VALUE v{};
    v.type = KIV_VARCHAR;
    if (s == nullptr) {
        v.status = vsNULL;
        return v;
    }
    v.status = vsOKAY;
    v.vt.cv = s;
    v.len = std::strlen(s) + 1;
    return v;
}

struct Outcome {
    KIV_RETCODE rc = sOKAY;
    int16_t truth = -2;
    std::string info; // the raised info text
};

class Like : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        stmt_ = newStmt();
        ASSERT_NE(nullptr, stmt_);
    }

    // text LIKE pattern (NOT LIKE with negate) in a framed call.
    Outcome like(const KIV_VALUE &text, const KIV_VALUE &pattern, char escape, bool negate) {
        Outcome out;
        KIV_VALUE result{};
        out.rc = kiv::sql::framedCall(stmt_, kLikeCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            KIV_VALUE *r = eeeLikeCompare(escape, negate, &text, &pattern, &result, s);
            EXPECT_EQ(&result, r);
            return sOKAY;
        });
        if (out.rc == sOKAY) {
            EXPECT_EQ(vsOKAY, result.status);
            EXPECT_EQ(KIV_INT16, result.type);
            out.truth = result.vt.i16v;
        } else {
            const char *info = nullptr;
            (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
            out.info = info != nullptr ? info : "";
        }
        return out;
    }
    Outcome like(const char *text, const char *pattern, char escape = '\0', bool negate = false) {
        return like(textValue(text), textValue(pattern), escape, negate);
    }

    KIV_STMT stmt_ = nullptr;
};

constexpr const char *kNotWild = "Escape character not followed by wild character";
constexpr const char *kAtEnd = "No character after the escape character";

struct LikeCase {
    const char *text; // nullptr: NULL
    const char *pattern;
    char escape;
    int16_t truth;   // of LIKE; NOT LIKE swaps 1 and 0
    const char *why; // eESCAPE with this text, or nullptr
};

// Under the default wildcards '%' and '_'. One character of '_' is one
// byte: a UTF-8 character of two bytes takes two.
const LikeCase kCases[] = {
    {"abc", "a%", 0, 1, nullptr},
    {"abc", "abc%", 0, 1, nullptr},
    {"abc", "abc%%", 0, 1, nullptr}, // consecutive any-runs match like one
    {"abc", "%%%", 0, 1, nullptr},
    {"ab", "a%%", 0, 1, nullptr},
    {"abc", "%%c%%", 0, 1, nullptr},
    {"abc", "ab", 0, 0, nullptr},
    {"ab", "abc", 0, 0, nullptr},
    {"abc", "a_c", 0, 1, nullptr},
    {"abc", "____", 0, 0, nullptr},
    {"a_c", "a!_c", '!', 1, nullptr},
    {"abc", "a!_c", '!', 0, nullptr},
    {"a%c", "a!%c", '!', 1, nullptr},
    {"a!c", "a!!c", '!', 1, nullptr},
    {"50%", "%\\%", '\\', 1, nullptr},
    {"50", "%\\%", '\\', 0, nullptr},
    {"abc", "a!bc", '!', 0, kNotWild},
    {"abc", "abc!", '!', 0, kAtEnd},
    {"abc", "%!", '!', 0, kAtEnd},
    {"", "", 0, 1, nullptr},
    {"a", "", 0, 0, nullptr},
    {"", "%", 0, 1, nullptr},
    {"", "%%", 0, 1, nullptr},
    {"", "_", 0, 0, nullptr},
    {"", "a", 0, 0, nullptr},
    {"", "%a%", 0, 0, nullptr},
    {"ABC", "abc", 0, 0, nullptr},
    {"ABC", "A%", 0, 1, nullptr},
    {"aBc", "%b%", 0, 0, nullptr},
    {"\xC3\xA9", "_", 0, 0, nullptr}, // é is two bytes
    {"\xC3\xA9", "__", 0, 1, nullptr},
    {"a\xC3\xA9z", "a__z", 0, 1, nullptr},
    {"a\xC3\xA9z", "a_z", 0, 0, nullptr},
    {"na\xC3\xAFve", "%\xC3\xAF%", 0, 1, nullptr}, // ï
    {"na\xC3\xAFve", "%\xC3\xA9%", 0, 0, nullptr},
    // Stretches between any-runs: leftmost places, retries, anchoring.
    {"abcabd", "%ab_", 0, 1, nullptr},
    {"xaybzc", "%a%b%c", 0, 1, nullptr},
    {"xaybzc", "%a%c%b", 0, 0, nullptr},
    {"aab", "%ab", 0, 1, nullptr},
    {"abcbc", "a%bc", 0, 1, nullptr},
    {"abcb", "a%bc", 0, 0, nullptr},
    {"mississippi", "%iss%ppi", 0, 1, nullptr},
    {"mississippi", "m%is_i%pi", 0, 1, nullptr},
    {"mississippi", "%s_s_p%", 0, 0, nullptr},
    {"abab", "%ab%ab", 0, 1, nullptr},
    {"abab", "%ab%ab%ab", 0, 0, nullptr},
    {"ab", "ab%b", 0, 0, nullptr}, // head and tail may not share a byte
    {"aba", "ab%ba", 0, 0, nullptr},
    {"abba", "ab%ba", 0, 1, nullptr},
    {"xxabc", "%_bc", 0, 1, nullptr},
    {"aaaab", "%a_b%", 0, 1, nullptr},
    {"aaaaa", "%a_b%", 0, 0, nullptr},
    {"abXcd", "%b_c%", 0, 1, nullptr},
    {"xy", "%__%", 0, 1, nullptr},
    {"x", "%__%", 0, 0, nullptr},
    {"a", "a_%", 0, 0, nullptr}, // an exactly-one never takes the terminator
    {"", "_%", 0, 0, nullptr},
    {"ab", "%b_%", 0, 0, nullptr},
    {"abc", "%b_%", 0, 1, nullptr},
    {"a%b", "%!%%", '!', 1, nullptr},
    {"ab", "%!%%", '!', 0, nullptr},
    // NULL text: UNKNOWN, even beside a faulty pattern.
    {nullptr, "a%", 0, -1, nullptr},
    {nullptr, "a!b", '!', -1, nullptr},
};

TEST_F(Like, TableOfCases) {
    for (const LikeCase &c : kCases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "NULL") + " LIKE " + c.pattern +
                     (c.escape != 0 ? std::string(" ESCAPE ") + c.escape : std::string()));
        const Outcome yes = like(c.text, c.pattern, c.escape);
        const Outcome no = like(c.text, c.pattern, c.escape, true);
        if (c.why != nullptr) {
            EXPECT_EQ(eESCAPE, yes.rc);
            EXPECT_EQ(c.why, yes.info);
            EXPECT_EQ(eESCAPE, no.rc);
            continue;
        }
        ASSERT_EQ(sOKAY, yes.rc) << yes.info;
        ASSERT_EQ(sOKAY, no.rc) << no.info;
        EXPECT_EQ(c.truth, yes.truth);
        EXPECT_EQ(c.truth < 0 ? -1 : 1 - c.truth, no.truth);
    }
}

TEST_F(Like, NullOrUntypedOperandsAreUnknown) {
    KIV_VALUE untyped{};
    KIV_VALUE absent = textValue("x");
    absent.vt.cv = nullptr;
    const KIV_VALUE operands[][2] = {
        {textValue("abc"), textValue(nullptr)},
        {textValue(nullptr), textValue(nullptr)},
        {untyped, textValue("a%")},
        {textValue("abc"), untyped},
        {absent, textValue("%")},
        {textValue("abc"), absent},
    };
    for (const auto &o : operands) {
        for (const bool negate : {false, true}) {
            const Outcome out = like(o[0], o[1], '\0', negate);
            ASSERT_EQ(sOKAY, out.rc) << out.info;
            EXPECT_EQ(-1, out.truth);
        }
    }
}

TEST_F(Like, OperandThatIsNoTextIsATypeMismatch) {
    KIV_VALUE number{};
    kiv_valueSetInt32(&number, 5);
    EXPECT_EQ(eTYPEMISMATCH, like(number, textValue("5"), '\0', false).rc);
    EXPECT_EQ(eTYPEMISMATCH, like(textValue("5"), number, '\0', false).rc);
}

TEST_F(Like, ConnectionWildcards) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "wildall=*;wildone=?"));
    const LikeCase cases[] = {
        {"abc", "a*", 0, 1, nullptr},    {"abc", "a**", 0, 1, nullptr},  {"abc", "a?c", 0, 1, nullptr},
        {"abc", "?b*", 0, 1, nullptr},   {"abc", "a%", 0, 0, nullptr}, // '%' and '_' are plain characters now
        {"a%", "a%", 0, 1, nullptr},     {"abc", "a_c", 0, 0, nullptr},  {"a_c", "a_c", 0, 1, nullptr},
        {"a*", "a!*", '!', 1, nullptr},  {"a?", "a!?", '!', 1, nullptr}, {"ab", "a!?", '!', 0, nullptr},
        {"a%", "a!%", '!', 0, kNotWild},
    };
    for (const LikeCase &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        const Outcome out = like(c.text, c.pattern, c.escape);
        if (c.why != nullptr) {
            EXPECT_EQ(eESCAPE, out.rc);
            EXPECT_EQ(c.why, out.info);
        } else {
            ASSERT_EQ(sOKAY, out.rc) << out.info;
            EXPECT_EQ(c.truth, out.truth);
        }
    }
    // The '.' of wildone.
    ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "wildone=."));
    EXPECT_EQ(1, like("abc", "a.c").truth);
    EXPECT_EQ(0, like("abc", "a?c").truth);
}

TEST_F(Like, LongPatternsUseTheScratchTag) {
    // Longer than the record's own buffer, and with more wildcards than
    // its tokens: both compile on the connection's temptag.
    const std::string text = std::string(300, 'x') + "yz";
    const std::string longLiteral = "%" + std::string(299, 'x') + "_z";
    const std::string manyWild = std::string(40, '_') + "%z";
    EXPECT_EQ(1, like(text.c_str(), longLiteral.c_str()).truth);
    EXPECT_EQ(0, like(text.c_str(), (longLiteral + "z").c_str()).truth);
    EXPECT_EQ(1, like(text.c_str(), manyWild.c_str()).truth);
    EXPECT_EQ(0, like("short", manyWild.c_str()).truth);
    // An allocation that fails inside the frame comes back as eNOMEMORY.
    kiv::fault::failAllocAt(1);
    const Outcome failed = like(text.c_str(), longLiteral.c_str());
    kiv::fault::reset();
    EXPECT_EQ(eNOMEMORY, failed.rc);
    EXPECT_EQ(1, like(text.c_str(), longLiteral.c_str()).truth);
}

TEST_F(Like, TxtPatMatchOutsideAFrame) {
    EXPECT_EQ(1, txtPatMatch('\0', "abc", "a%", hdbc_));
    EXPECT_EQ(0, txtPatMatch('\0', "abc", "b%", hdbc_));
    EXPECT_EQ(-1, txtPatMatch('\0', nullptr, "a%", hdbc_));
    EXPECT_EQ(-1, txtPatMatch('\0', "abc", nullptr, hdbc_));
    // Without a frame the raise is recorded and its code returned.
    EXPECT_EQ(eESCAPE, txtPatMatch('!', "abc", "a!c", hdbc_));
    EXPECT_EQ(eESCAPE, kivErrorStat(hdbc_->hErr));
    const std::string longPattern = std::string(400, 'a') + "%";
    kiv::fault::failAllocAt(1);
    const int32_t failed = txtPatMatch('\0', "abc", longPattern.c_str(), hdbc_);
    kiv::fault::reset();
    EXPECT_EQ(eNOMEMORY, failed);
    // The predicate without a frame answers NULL after its raise.
    const KIV_VALUE text = textValue("abc"), pattern = textValue("a!");
    KIV_VALUE result{};
    EXPECT_EQ(nullptr, eeeLikeCompare('!', false, &text, &pattern, &result, stmt_));
    EXPECT_EQ(eESCAPE, kivErrorStat(hdbc_->hErr));
}

} // namespace
