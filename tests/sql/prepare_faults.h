// prepare_faults.h - a statement's prepare under failing allocations: the
// 1st, 2nd, ... allocation fails until a prepare runs without a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kivsql.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "sql/sql_parse.h"
#include "sql/zsqlsys.h"

namespace kivtest {

// Prepares text on s with the nth allocation failing, n = 1, 2, ... until
// no allocation failed. A failed prepare must answer eNOMEMORY and leave
// the statement in SS_LIMBO with no packet, no open query block, its parse
// memory empty and every tag it took freed; succeeded runs after each
// prepare that succeeded (one that got past a failed allocation too). The
// number of failed prepares.
inline size_t prepareUnderFailingAllocations(KIV_STMT s, const char *text, const std::function<void()> &succeeded) {
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtPrepare(s, text);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(tags, psp_liveTagCount());
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(s->psp->parsetag, &mi));
        EXPECT_EQ(0u, mi.used.current);
        if (rc == sOKAY) {
            succeeded();
            if (!hit) return failures;
            continue;
        }
        ++failures;
        EXPECT_EQ(eNOMEMORY, rc);
        EXPECT_EQ(SS_LIMBO, s->state);
        EXPECT_EQ(nullptr, s->stmtpkt);
        EXPECT_EQ(nullptr, s->psp->selstack);
        EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s));
        if (rc != eNOMEMORY || ::testing::Test::HasFatalFailure()) return failures;
    }
}

} // namespace kivtest
