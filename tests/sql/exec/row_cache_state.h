// row_cache_state.h - a minimal execution state for the tests of the row
// caches, the subquery bracket and COUNT: a statement on a connection whose
// cache options are small (3 nodes of 5 slots in memory, so a few dozen
// entries spill to the temporary file), a query packet head with only the
// counts these parts read, and a zeroed STMT_EXEC in the statement's
// exectag with a value stack, plan steps and result columns. Calls that
// may raise run inside the statement's call frame (framed), which gives
// back the code and the info text of the raise.
//
// Caches a test makes are registered with own() so that TearDown destroys
// them before the tags their entries live in are freed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "base/paging/cbtree.h"
#include "kiverrorhandle.h"
#include "kivsql.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kivtest::exec {

inline constexpr ZSQL_STMT_CALL kRowCacheCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};

class RowCacheState : public SqlTest {
  protected:
    static constexpr uint32_t kCachedNodes = 3;
    static constexpr uint32_t kSlots = 5;
    static constexpr uint32_t kStack = 8;

    void SetUp() override {
        SqlTest::SetUp();
        stmt_ = newStmt();
        ASSERT_NE(nullptr, stmt_);
        hdbc_->opts.distinctCacheSize = kCachedNodes;
        hdbc_->opts.groupByCacheSize = kCachedNodes;
        hdbc_->opts.cacheSlots = kSlots;
        packet_.assign((sizeof(SELECT_STMT) + 7) / 8, 0);
        head()->stype = sqlSELECT;
        head()->notabs = 1;
        head()->norcols = 1;
        head()->xstacksz = kStack;
        rcols_.assign(4, RCOL_DATA{});
        newState();
    }

    void TearDown() override {
        for (B_CBT t : owned_) b_cbtDestroy(t);
        owned_.clear();
        for (PSP_MEMTAG t : tags_) psp_freeTagMem(t, KIV_TRUE, __FILE__, __LINE__);
        tags_.clear();
        if (stmt_ != nullptr) stmt_->execpkt = nullptr;
        SqlTest::TearDown();
    }

    SELECT_STMT *head() { return reinterpret_cast<SELECT_STMT *>(packet_.data()); }

    // A fresh zeroed state in the emptied exectag, current on the statement.
    STMT_EXEC *newState() {
        for (B_CBT t : owned_) b_cbtDestroy(t);
        owned_.clear();
        stmt_->execpkt = nullptr;
        psp_freeTagMem(stmt_->exectag, KIV_FALSE, __FILE__, __LINE__);
        sxp_ = kiv::tagNew<STMT_EXEC>(stmt_->exectag);
        EXPECT_NE(nullptr, sxp_);
        sxp_->hstmt = stmt_;
        sxp_->stype = sqlSELECT;
        sxp_->ssp = head();
        sxp_->xstack = kiv::tagNewArray<KIV_VALUE>(stmt_->exectag, kStack);
        sxp_->xplan = kiv::tagNewArray<XP_STEP>(stmt_->exectag, 4);
        sxp_->rcols = rcols_.data();
        stmt_->execpkt = sxp_;
        return sxp_;
    }

    // A tag of the test, freed at TearDown after the caches.
    PSP_MEMTAG newTag() {
        PSP_MEMTAG t = nullptr;
        EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &t, __FILE__, __LINE__));
        tags_.push_back(t);
        return t;
    }

    B_CBT own(B_CBT t) {
        EXPECT_NE(nullptr, t);
        if (t != nullptr) owned_.push_back(t);
        return t;
    }
    // Destroys an owned cache now.
    void destroy(B_CBT t) {
        for (size_t i = 0; i < owned_.size(); i++)
            if (owned_[i] == t) owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
        b_cbtDestroy(t);
    }

    // body() as a framed statement call: sOKAY, or the raised code with its
    // info text in info_.
    template <class Body>
    KIV_RETCODE framed(Body &&body) {
        info_.clear();
        const KIV_RETCODE rc = kiv::sql::framedCall(stmt_, kRowCacheCall, [&](KIV_STMT, KIV_SQL) -> KIV_RETCODE {
            body();
            return sOKAY;
        });
        if (rc != sOKAY) {
            const char *info = nullptr;
            (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
            info_ = info != nullptr ? info : "";
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(stmt_));
        }
        return rc;
    }

    KIV_STMT stmt_ = nullptr;
    STMT_EXEC *sxp_ = nullptr;
    std::vector<uint64_t> packet_; // the head of a query packet, 8-byte aligned
    std::vector<RCOL_DATA> rcols_;
    std::vector<B_CBT> owned_;
    std::vector<PSP_MEMTAG> tags_;
    std::string info_;
};

} // namespace kivtest::exec
