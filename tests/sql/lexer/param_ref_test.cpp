// param_ref_test.cpp - getParamRef: named markers of one name share a
// number in any letter case, "?" markers interleave with new named ones,
// the binding array grows past its steps keeping what it held, a name left
// by an earlier text never matches, and markers are refused inside a
// routine definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "sql/frame/sql_frame.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_params.h"

namespace {

using kivtest::SqlTest;

constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};

class ParamRef : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }
    // The numbers of the markers (nullptr: "?") in a fresh count, or the
    // framed call's failure.
    KIV_RETCODE number(const std::vector<const char *> &markers, std::vector<int> *out, uint32_t phase = 0,
                       bool fresh = true) {
        out->clear();
        auto body = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            s->psp->phase = phase;
            if (fresh) s->nopars = 0;
            for (const char *m : markers) out->push_back(getParamRef(m, s->psp, nullptr));
            return sOKAY;
        };
        return kiv::sql::framedCall(s_, kCall, body);
    }
    KIV_STMT s_ = nullptr;
};

TEST_F(ParamRef, MarkersAreNumberedInOrderAndNamesShareANumber) {
    struct Case {
        std::vector<const char *> markers;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {{"x", "X"}, {0, 0}},
        {{nullptr, "a", nullptr, "A", "b", nullptr}, {0, 1, 2, 1, 3, 4}},
        {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, {0, 1, 2, 3, 4, 5, 6}},
        {{"p1", "p2", "p3", "p4", "p5", "p3", "P1", "p6", "p7", "p8"}, {0, 1, 2, 3, 4, 2, 0, 5, 6, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.markers.size()) + " markers");
        std::vector<int> got;
        ASSERT_EQ(sOKAY, number(c.markers, &got));
        EXPECT_EQ(c.numbers, got);
        const int count = *std::max_element(c.numbers.begin(), c.numbers.end()) + 1;
        EXPECT_EQ(count, s_->nopars);
        EXPECT_GE(s_->maxpars, s_->nopars);
        EXPECT_EQ(0, s_->maxpars % ZSQL_PARAMS_STEP);
    }
    // The names kept across the array's growth.
    const auto *params = static_cast<const PAR_BINDING *>(s_->params);
    EXPECT_STREQ("p1", params[0].name);
    EXPECT_STREQ("p8", params[7].name);
}

// A new text counts from 0 again: a "?" in a slot that held a name drops it,
// so a later marker of that name gets a number of its own.
TEST_F(ParamRef, ANameOfAnEarlierTextNeverMatches) {
    std::vector<int> got;
    ASSERT_EQ(sOKAY, number({"a", "b"}, &got));
    ASSERT_EQ(sOKAY, number({nullptr, "a"}, &got));
    EXPECT_EQ((std::vector<int>{0, 1}), got);
    EXPECT_EQ(2, s_->nopars);
}

// Numbers are 16-bit: the 32,768th marker is refused and the count stays.
TEST_F(ParamRef, AMarkerBeyondTheLastNumberIsRefused) {
    std::vector<int> got;
    ASSERT_EQ(sOKAY, number({nullptr}, &got));
    s_->nopars = INT16_MAX;
    s_->maxpars = INT16_MAX;
    EXPECT_EQ(eRANGE, number({nullptr}, &got, 0, false));
    EXPECT_EQ(INT16_MAX, s_->nopars);
    s_->nopars = 0;
    s_->maxpars = ZSQL_PARAMS_STEP;
}

TEST_F(ParamRef, MarkersAreRefusedInsideARoutineDefinition) {
    for (uint32_t phase : {0x0001u, 0x0100u}) {
        SCOPED_TRACE(phase);
        std::vector<int> got;
        EXPECT_EQ(eSYNTAX, number({nullptr}, &got, phase));
        const auto conds = conditions();
        ASSERT_FALSE(conds.empty());
        EXPECT_NE(std::string::npos,
                  conds.front().second.find("parameter markers not allowed in CREATE PROCEDURE/FUNCTION"));
        EXPECT_EQ(0, s_->nopars);
        ASSERT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
    }
    // A trigger is no routine with parameters of its own: markers pass.
    std::vector<int> got;
    EXPECT_EQ(sOKAY, number({nullptr}, &got, 0x0002u));
}

} // namespace
