// The release form of KIV_ASSERT, compiled here whatever the build: the
// condition is type-checked but never evaluated, a false one does nothing,
// and KIV_CHECK makes no call.
#undef KIV_ASSERTIONS
#include "psp/kiv_assert.h"

#include "kivtest.h"

namespace {

static_assert(KIV_ASSERTIONS_ON == 0, "this file must see assertions off");

TEST(KivAssertOff, ConditionsAreNotEvaluatedAndFalseOnesPass) {
    int evaluations = 0;
    KIV_ASSERT(++evaluations == 100);
    KIV_ASSERT_MSG(++evaluations == 100, "detail %d", ++evaluations);
    KIV_CHECK(++evaluations);
    EXPECT_EQ(0, evaluations);
}

} // namespace
