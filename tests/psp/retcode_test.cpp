// retcode_test.cpp - KIV_TRY, the early return for result codes: it returns
// every code but sOKAY (statuses included), evaluates its expression once
// and lets the function go on after sOKAY.
#include <gtest/gtest.h>

#include "psp/psp.h"

namespace {

// Runs `first` through KIV_TRY, then returns `last`; counts the evaluations.
KIV_RETCODE tryThenReturn(KIV_RETCODE first, KIV_RETCODE last, int *evaluated) {
    KIV_TRY((++*evaluated, first));
    return last;
}

TEST(KivTry, ReturnsEveryCodeButOkay) {
    const struct {
        KIV_RETCODE first;
        KIV_RETCODE want;
    } cases[] = {{sOKAY, eDBCORRUPTED}, {eNOMEMORY, eNOMEMORY}, {sTRUNCATE, sTRUNCATE}, {sNOTFOUND, sNOTFOUND}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        int evaluated = 0;
        EXPECT_EQ(c.want, tryThenReturn(c.first, eDBCORRUPTED, &evaluated));
        EXPECT_EQ(1, evaluated);
    }
}

} // namespace
