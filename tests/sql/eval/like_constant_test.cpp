// like_constant_test.cpp - LIKE through the compiler and the evaluator: a
// constant pattern compiles once per execution of the statement however
// many rows it is matched against, a new execution and a new prepare
// compile again (a changed pattern is matched by its new text), and a
// pattern read from a column compiles for every row (disabled: see there).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_run.h"
#include "kivvalue.h"
#include "sql/values/like.h"

namespace {

using value_cases::Store;

class LikeConstant : public kivtest::EvalTest {
  protected:
    void SetUp() override {
        EvalTest::SetUp();
        openDatabase("CREATE TABLE t (c CHAR(20), p CHAR(20));\n");
    }

    void TearDown() override {
        if (s_ != nullptr) s_->execpkt = nullptr; // the execution's end, as the executor clears it
        EvalTest::TearDown();
    }

    // A new execution state, as the executor stores it in the statement.
    void execute() {
        ASSERT_NE(nullptr, exec());
        s_->execpkt = sxp_;
    }

    // The WHERE truth of every text in turn (the pattern column p holding
    // pattern), in the current execution.
    std::vector<int16_t> where(const std::vector<std::string> &texts, const char *pattern = "") {
        std::vector<int16_t> out;
        for (const std::string &t : texts) {
            bind({store_.text(t.c_str()), store_.text(pattern)});
            const kivtest::EvalResult r = run(EVAL_WHERE);
            EXPECT_EQ(sOKAY, r.rc) << r.info;
            out.push_back(r.truth());
        }
        return out;
    }

    Store store_;
};

const std::vector<std::string> kTexts = {"abc", "xyz", "ab", "xyab", "abxy", "a%c"};

TEST_F(LikeConstant, CompiledOncePerExecution) {
    ASSERT_EQ(sOKAY, prepare("SELECT * FROM t WHERE c LIKE 'ab%'"));
    execute();
    uint64_t before = kiv::sql::likeCompiles();
    for (int row = 0; row < 20; ++row) EXPECT_EQ((std::vector<int16_t>{1, 0, 1, 0, 1, 0}), where(kTexts));
    EXPECT_EQ(before + 1, kiv::sql::likeCompiles());

    // The next execution compiles it again, once.
    execute();
    before = kiv::sql::likeCompiles();
    EXPECT_EQ((std::vector<int16_t>{1, 0, 1, 0, 1, 0}), where(kTexts));
    EXPECT_EQ((std::vector<int16_t>{1, 0, 1, 0, 1, 0}), where(kTexts));
    EXPECT_EQ(before + 1, kiv::sql::likeCompiles());

    // Prepared again with another pattern of the same length (the packet
    // may well land where the old one was): its own text is matched.
    ASSERT_EQ(sOKAY, prepare("SELECT * FROM t WHERE c LIKE 'xy%'"));
    execute();
    before = kiv::sql::likeCompiles();
    EXPECT_EQ((std::vector<int16_t>{0, 1, 0, 1, 0, 0}), where(kTexts));
    EXPECT_EQ((std::vector<int16_t>{0, 1, 0, 1, 0, 0}), where(kTexts));
    EXPECT_EQ(before + 1, kiv::sql::likeCompiles());

    // NOT LIKE with an escape: one more pattern of the packet.
    ASSERT_EQ(sOKAY, prepare("SELECT * FROM t WHERE c NOT LIKE 'a!%c' ESCAPE '!' AND c LIKE '%'"));
    execute();
    before = kiv::sql::likeCompiles();
    EXPECT_EQ((std::vector<int16_t>{1, 1, 1, 1, 1, 0}), where(kTexts));
    EXPECT_EQ((std::vector<int16_t>{1, 1, 1, 1, 1, 0}), where(kTexts));
    EXPECT_EQ(before + 2, kiv::sql::likeCompiles());
}

// A column as the pattern is read per row and compiled per row; nothing
// is kept on the execution state.
TEST_F(LikeConstant, APatternFromAColumnCompilesPerRow) {
    ASSERT_EQ(sOKAY, prepare("SELECT * FROM t WHERE c LIKE p"));
    execute();
    const uint64_t before = kiv::sql::likeCompiles();
    EXPECT_EQ((std::vector<int16_t>{1, 0, 1, 0, 1, 0}), where(kTexts, "ab%"));
    EXPECT_EQ((std::vector<int16_t>{0, 1, 0, 1, 0, 0}), where(kTexts, "xy%"));
    EXPECT_EQ(before + 2 * kTexts.size(), kiv::sql::likeCompiles());
    EXPECT_EQ(nullptr, sxp_->likecache);
}

} // namespace
