// like_cache_test.cpp - constant LIKE patterns compiled once per execution:
// a pattern whose text lies in the statement's packet is compiled at its
// first use and found again for every later row; a pattern from elsewhere
// compiles per call; the wildcards and the escape are part of what is
// found; a new execution state starts empty, so a packet that now holds
// another pattern at the same place (a re-prepare) is matched by its own
// text; a failing allocation of the kept copy leaves the list as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"
#include "sql/frame/sql_frame.h"
#include "sql/values/like.h"
#include "sql/zsql_exec.h"

namespace {

using kivtest::SqlTest;

constexpr ZSQL_STMT_CALL kLikeCacheCall{"kiv_stmtLikeCacheTest", nullptr, nullptr, nullptr};

KIV_VALUE textAt(const char *s) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_CHAR;
    v.vt.cv = s;
    v.len = std::strlen(s) + 1;
    return v;
}

size_t cached(const STMT_EXEC *sxp) {
    size_t n = 0;
    for (const LIKE_CACHE *e = sxp->likecache; e != nullptr; e = e->next) ++n;
    return n;
}

class LikeCache : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        stmt_ = newStmt();
        ASSERT_NE(nullptr, stmt_);
        // A stand-in for a packet: the patterns lie in it as literals lie
        // in expression code.
        packet_.assign(1024, '\0');
        stmt_->stmtpkt = packet_.data();
        stmt_->stmtsz = static_cast<uint32_t>(packet_.size());
        newExecution();
    }
    void TearDown() override {
        stmt_->execpkt = nullptr;
        stmt_->stmtpkt = nullptr;
        stmt_->stmtsz = 0;
        psp_freeTagMem(stmt_->exectag, KIV_FALSE, __FILE__, __LINE__);
        SqlTest::TearDown();
    }

    // Frees the execution tag and builds an empty state, as each execution
    // of a statement does.
    void newExecution() {
        stmt_->execpkt = nullptr;
        psp_freeTagMem(stmt_->exectag, KIV_FALSE, __FILE__, __LINE__);
        sxp_ = kiv::tagNew<STMT_EXEC>(stmt_->exectag);
        ASSERT_NE(nullptr, sxp_);
        sxp_->hstmt = stmt_;
        stmt_->execpkt = sxp_;
    }

    // Writes text into the packet at offset; the pattern's value there.
    KIV_VALUE literal(size_t offset, const char *text) {
        std::memcpy(packet_.data() + offset, text, std::strlen(text) + 1);
        return textAt(packet_.data() + offset);
    }

    // text LIKE pattern in a framed call: the truth, or the raised code.
    int32_t like(const char *text, const KIV_VALUE &pattern, char escape = '\0') {
        const KIV_VALUE t = textAt(text);
        KIV_VALUE result{};
        const KIV_RETCODE rc = kiv::sql::framedCall(stmt_, kLikeCacheCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            (void)eeeLikeCompare(escape, false, &t, &pattern, &result, s);
            return sOKAY;
        });
        return rc == sOKAY ? int32_t{result.vt.i16v} : static_cast<int32_t>(rc);
    }

    std::vector<char> packet_;
    KIV_STMT stmt_ = nullptr;
    STMT_EXEC *sxp_ = nullptr;
};

TEST_F(LikeCache, AConstantPatternCompilesOncePerExecution) {
    const KIV_VALUE pattern = literal(16, "ab%x_z");
    const char *texts[] = {"abxyz", "ab", "abcxzz", "zabxyz", "abxy", "ab--x-z"};
    const int32_t truths[] = {1, 0, 1, 0, 0, 1};
    const uint64_t before = kiv::sql::likeCompiles();
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < std::size(texts); ++i) ASSERT_EQ(truths[i], like(texts[i], pattern)) << texts[i];
    }
    EXPECT_EQ(before + 1, kiv::sql::likeCompiles());
    EXPECT_EQ(1u, cached(sxp_));

    // The same text outside the packet (a parameter's or a column's value)
    // compiles at every call and is not kept.
    const std::string elsewhere = "ab%x_z";
    const KIV_VALUE outside = textAt(elsewhere.c_str());
    const uint64_t mid = kiv::sql::likeCompiles();
    for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(truths[i], like(texts[i], outside));
    EXPECT_EQ(mid + std::size(texts), kiv::sql::likeCompiles());
    EXPECT_EQ(1u, cached(sxp_));

    // Without an execution state nothing is kept either.
    stmt_->execpkt = nullptr;
    EXPECT_EQ(1, like("abxyz", pattern));
    EXPECT_EQ(mid + std::size(texts) + 1, kiv::sql::likeCompiles());
    stmt_->execpkt = sxp_;
}

TEST_F(LikeCache, WildcardsAndEscapeArePartOfTheKey) {
    const KIV_VALUE pattern = literal(0, "a!%?c");
    EXPECT_EQ(1, like("a!%?c", pattern));     // '!' is no escape, '?' no wildcard
    EXPECT_EQ(1, like("a%?c", pattern, '!')); // the escape makes '%' literal
    EXPECT_EQ(0, like("a%xc", pattern, '!'));
    ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "wildone=?"));
    EXPECT_EQ(1, like("a%xc", pattern, '!')); // '?' is one character now
    EXPECT_EQ(3u, cached(sxp_));
    const uint64_t before = kiv::sql::likeCompiles();
    EXPECT_EQ(0, like("a%c", pattern, '!'));
    ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "wildone=_"));
    EXPECT_EQ(1, like("a!%?c", pattern));
    EXPECT_EQ(before, kiv::sql::likeCompiles());
    // A faulty escape is raised at every use and nothing is kept.
    const KIV_VALUE faulty = literal(64, "a!b");
    EXPECT_EQ(eESCAPE, like("ab", faulty, '!'));
    EXPECT_EQ(eESCAPE, like("ab", faulty, '!'));
    EXPECT_EQ(3u, cached(sxp_));
}

TEST_F(LikeCache, ANewExecutionSeesTheTextNowInThePacket) {
    // A re-prepare may place a new packet where the old one was, with
    // another pattern at the same offset: the new execution state holds no
    // compiled pattern, so the new text is what is matched.
    KIV_VALUE pattern = literal(100, "abc%");
    EXPECT_EQ(1, like("abcdef", pattern));
    EXPECT_EQ(0, like("xyzdef", pattern));
    newExecution();
    pattern = literal(100, "xyz%");
    const uint64_t before = kiv::sql::likeCompiles();
    EXPECT_EQ(0, like("abcdef", pattern));
    EXPECT_EQ(1, like("xyzdef", pattern));
    EXPECT_EQ(before + 1, kiv::sql::likeCompiles());
    EXPECT_EQ(1u, cached(sxp_));
}

TEST_F(LikeCache, LongPatternsAreKeptWhole) {
    // Longer than a compiled record's own buffers: compiled on the
    // connection's scratch tag, then copied into the execution tag.
    const std::string longLiteral = "%" + std::string(299, 'x') + "_z%";
    const std::string manyWild = std::string(40, '_') + "%z";
    const KIV_VALUE a = literal(0, longLiteral.c_str());
    const KIV_VALUE b = literal(400, manyWild.c_str());
    const std::string text = "q" + std::string(300, 'x') + "yz";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(1, like(text.c_str(), a));
        EXPECT_EQ(0, like((text + "!").substr(0, 300).c_str(), a));
        EXPECT_EQ(1, like(text.c_str(), b));
        EXPECT_EQ(0, like("short z", b));
    }
    EXPECT_EQ(2u, cached(sxp_));
}

TEST_F(LikeCache, AFailedAllocationKeepsNothing) {
    const std::string longLiteral = std::string(300, 'a') + "%";
    const KIV_VALUE pattern = literal(0, longLiteral.c_str());
    const std::string text = std::string(300, 'a') + "b";
    for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 20u);
        kiv::fault::failAllocAt(n);
        const int32_t got = like(text.c_str(), pattern);
        kiv::fault::reset();
        if (got == 1) break;
        EXPECT_EQ(eNOMEMORY, got) << n;
        EXPECT_EQ(0u, cached(sxp_)) << n;
    }
    EXPECT_EQ(1u, cached(sxp_));
    EXPECT_EQ(1, like(text.c_str(), pattern));
}

} // namespace
