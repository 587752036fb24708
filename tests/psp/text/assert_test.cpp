// KIV_ASSERT and KIV_ASSERT_MSG as the checked builds have them: a true
// condition is evaluated once and costs nothing else; a false one writes
// one line naming the file, the line and the condition (and the formatted
// detail) to standard error, and aborts.
#include <csignal>
#include <string>

#include "psp/kiv_assert.h"
#include "kivtest.h"

namespace {

class KivAssert : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away in this build";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

int g_evaluations = 0;
bool counted(bool value) {
    ++g_evaluations;
    return value;
}

TEST_F(KivAssert, TrueConditionIsEvaluatedOnceAndReturns) {
    g_evaluations = 0;
    KIV_ASSERT(counted(true));
    KIV_ASSERT_MSG(counted(true), "detail %d", 1);
    EXPECT_EQ(2, g_evaluations);
}

TEST_F(KivAssert, FailureNamesFileLineAndConditionAndAborts) {
    const int two = 2;
    const int line = __LINE__ + 1;
    auto fail = [&] { KIV_ASSERT(two + 1 == 2); };
    const std::string expected =
        std::string("assert_test\\.cpp:") + std::to_string(line) + ": assertion failed: two \\+ 1 == 2\n";
    EXPECT_EXIT(fail(), ::testing::KilledBySignal(SIGABRT), expected);
}

TEST_F(KivAssert, MessageFormOutputsTheEngineFormattedDetail) {
    const char *name = "tree";
    const unsigned used = 7;
    auto fail = [&] { KIV_ASSERT_MSG(used <= 5, "%s node holds %u of %d, %.2f full", name, used, 5, 1.4); };
    EXPECT_EXIT(fail(), ::testing::KilledBySignal(SIGABRT),
                "assertion failed: used <= 5: tree node holds 7 of 5, 1.40 full\n");
}

TEST_F(KivAssert, OverlongReportIsCutButStillOneLine) {
    const std::string huge(5000, 'x');
    auto fail = [&] { KIV_ASSERT_MSG(huge.empty(), "%s", huge.c_str()); };
    // The report keeps its start and ends its line even when the detail
    // does not fit.
    EXPECT_EXIT(fail(), ::testing::KilledBySignal(SIGABRT), "assertion failed: huge.empty\\(\\): x+\n");
}

TEST_F(KivAssert, CheckRunsItsCallWhenAssertionsAreOn) {
    int calls = 0;
    KIV_CHECK(++calls);
    EXPECT_EQ(1, calls);
}

} // namespace
