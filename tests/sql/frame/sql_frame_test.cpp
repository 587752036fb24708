// sql_frame_test.cpp - the framed statement call: a raise reaches the
// application's callback once and runs the call's cleanup once, a callback
// may turn the failure into success, statuses pass unraised, an allocation
// failure in an armed tag comes back as eNOMEMORY with the reserve spent,
// and the exit is disarmed when the call ends. Execute's refusals before
// and inside the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "sql/frame/sql_frame.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"

namespace {

using kivtest::SqlTest;

// What the test's call and callback saw.
struct Seen {
    int cleanups = 0;
    int noMemory = 0;
    std::vector<std::pair<KIV_RETCODE, std::string>> callbacks;
    int replaceWith = 1; // 1: keep the code
};
Seen *gSeen = nullptr;

void testCleanup(void *data) {
    ++gSeen->cleanups;
    auto hstmt = static_cast<KIV_STMT>(data);
    hstmt->state = hstmt->svState;
    stmtSetCleanup(hstmt, nullptr);
}
void testNoMemory(KIV_STMT) { ++gSeen->noMemory; }

KIV_RETCODE recordingCallback(KIV_SQL, KIV_RETCODE code, const char *message, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->callbacks.emplace_back(code, message);
    return seen->replaceWith == 1 ? code : static_cast<KIV_RETCODE>(seen->replaceWith);
}

constexpr ZSQL_STMT_CALL kTestCall{"kiv_stmtTestCall", testCleanup, nullptr, testNoMemory};

class SqlFrame : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        gSeen = &seen_;
        ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(hdbc_, recordingCallback, &seen_));
        stmt_ = newStmt();
        ASSERT_NE(nullptr, stmt_);
    }
    void TearDown() override {
        gSeen = nullptr;
        SqlTest::TearDown();
    }
    template <class Body>
    KIV_RETCODE call(Body body) {
        return kiv::sql::framedCall(stmt_, kTestCall, body);
    }
    Seen seen_;
    KIV_STMT stmt_ = nullptr;
};

TEST_F(SqlFrame, RaiseReachesCallbackOnceAndRunsCleanupOnce) {
    stmt_->state = SS_PREPARED;
    const KIV_RETCODE rc = call([](KIV_STMT s, KIV_SQL) {
        s->state = SS_EXECREADY; // half-done work the cleanup undoes
        return kivErrorEx(s->hErr, eSQL_KIVERROR, "boom", nullptr, 0, 0, __FILE__, __LINE__);
    });
    EXPECT_EQ(eSQL_KIVERROR, rc);
    EXPECT_EQ(1, seen_.cleanups);
    ASSERT_EQ(1u, seen_.callbacks.size());
    EXPECT_EQ(eSQL_KIVERROR, seen_.callbacks[0].first);
    EXPECT_FALSE(seen_.callbacks[0].second.empty());
    EXPECT_EQ(SS_PREPARED, stmt_->state);
    EXPECT_EQ(nullptr, hdbc_->cleanupStmt);
    EXPECT_EQ(nullptr, stmt_->stmtCleanup);
    // Nothing stays armed: a later raise outside a frame runs no cleanup.
    EXPECT_EQ(eSQL_KIVERROR, kivErrorEx(hdbc_->hErr, eSQL_KIVERROR, nullptr, nullptr, 0, 0, __FILE__, __LINE__));
    EXPECT_EQ(1, seen_.cleanups);
}

TEST_F(SqlFrame, CallbackReturningZeroMakesTheCallSucceedAfterItsCleanup) {
    seen_.replaceWith = sOKAY;
    const KIV_RETCODE rc = call([](KIV_STMT s, KIV_SQL) {
        return kivErrorEx(s->hErr, eSQL_INVSTATE, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
    });
    EXPECT_EQ(sOKAY, rc);
    EXPECT_EQ(1, seen_.cleanups);
    EXPECT_EQ(1u, seen_.callbacks.size());
}

TEST_F(SqlFrame, StatusesAndSuccessReturnUnraised) {
    for (KIV_RETCODE code : {sOKAY, sNODATA, sTRUNCATE}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(code, call([code](KIV_STMT, KIV_SQL) { return code; }));
    }
    EXPECT_EQ(0, seen_.cleanups);
    EXPECT_TRUE(seen_.callbacks.empty());
    EXPECT_EQ(nullptr, hdbc_->cleanupStmt);
}

TEST_F(SqlFrame, AllocationFailureInAnArmedTagBecomesNoMemory) {
    struct Count {
        int calls = 0;
        static void fn(void *a) { ++static_cast<Count *>(a)->calls; }
    } notify;
    ASSERT_EQ(sOKAY, kiv_sqlSetMemoryReserve(hdbc_, 10000, Count::fn, &notify));
    for (PSP_MEMTAG which : {hdbc_->temptag, stmt_->exectag, hdbc_->contag}) {
        const KIV_RETCODE rc = call([which](KIV_STMT, KIV_SQL) -> KIV_RETCODE {
            kiv::fault::failAllocAt(1);
            void *p = PSP_GET_MEM(64, which, PSP_MEM_PLAIN, nullptr); // unwinds
            kiv::fault::reset();
            return p == nullptr ? eSYS_ERROR : sOKAY;
        });
        kiv::fault::reset();
        EXPECT_EQ(eNOMEMORY, rc);
    }
    EXPECT_EQ(3, seen_.noMemory);
    EXPECT_EQ(3, seen_.cleanups);
    EXPECT_EQ(3u, seen_.callbacks.size());
    EXPECT_EQ(nullptr, hdbc_->reserve);
    EXPECT_EQ(1, notify.calls);
    // The failure is recorded for the statement.
    const auto conds = conditions();
    ASSERT_FALSE(conds.empty());
    EXPECT_EQ(eNOMEMORY, conds[0].first);

    // Outside a call the tags carry no exit: a failure returns NULL.
    for (PSP_MEMTAG t : {hdbc_->contag, hdbc_->temptag, hdbc_->diagtag, stmt_->stmttag, stmt_->rowtag}) {
        kiv::fault::failAllocAt(1);
        void *p = PSP_GET_MEM(16, t, PSP_MEM_PLAIN, nullptr);
        kiv::fault::reset();
        EXPECT_EQ(nullptr, p);
    }
}

// A framed call on another statement made from inside a framed call (as a
// user-defined function may): each failure runs its own call's cleanup once,
// and the outer call finds its exit and registrations back.
TEST_F(SqlFrame, ACallInsideACallKeepsEachCallsCleanupAndExit) {
    KIV_STMT inner = newStmt();
    ASSERT_NE(nullptr, inner);
    KIV_RETCODE innerRc = sOKAY;
    bool outerStillRegistered = false;
    bool outerExitBack = false;
    const KIV_RETCODE rc = call([&](KIV_STMT s, KIV_SQL h) {
        PSP_UNWIND_TARGET *mine = h->NoMemoryExit;
        innerRc = kiv::sql::framedCall(inner, kTestCall, [](KIV_STMT t, KIV_SQL) {
            return kivErrorEx(t->hErr, eSQL_CURSTATE, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
        });
        outerStillRegistered = h->cleanupStmt == s && s->stmtCleanup == testCleanup;
        outerExitBack = h->NoMemoryExit == mine && mine != nullptr;
        return kivErrorEx(s->hErr, eSQL_NOTSELECT, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
    });
    EXPECT_EQ(eSQL_CURSTATE, innerRc);
    EXPECT_EQ(eSQL_NOTSELECT, rc);
    EXPECT_TRUE(outerStillRegistered);
    EXPECT_TRUE(outerExitBack);
    EXPECT_EQ(2, seen_.cleanups);
    ASSERT_EQ(2u, seen_.callbacks.size());
    EXPECT_EQ(eSQL_CURSTATE, seen_.callbacks[0].first);
    EXPECT_EQ(eSQL_NOTSELECT, seen_.callbacks[1].first);
    EXPECT_EQ(nullptr, hdbc_->NoMemoryExit);
    EXPECT_EQ(nullptr, hdbc_->cleanupStmt);
    kiv::fault::failAllocAt(1);
    void *p = PSP_GET_MEM(16, inner->stmttag, PSP_MEM_PLAIN, nullptr); // no exit left armed
    kiv::fault::reset();
    EXPECT_EQ(nullptr, p);
}

// A call without a frame refused from inside a framed call (as a
// user-defined function's callback would make it) comes back as a code:
// it neither unwinds the framed call nor runs that call's cleanup.
TEST_F(SqlFrame, ARefusalInsideAFramedCallReturnsItsCode) {
    KIV_RETCODE refusals[3] = {};
    const KIV_RETCODE rc = call([&](KIV_STMT s, KIV_SQL h) {
        refusals[0] = kiv_stmtGetStmtType(s, nullptr);
        ++s->udfNest;
        ++h->udfNest;
        refusals[1] = kiv_stmtFree(s);
        refusals[2] = kiv_sqlSetErrorCallback(h, nullptr, nullptr);
        --s->udfNest;
        --h->udfNest;
        return sNODATA;
    });
    EXPECT_EQ(sNODATA, rc);
    EXPECT_EQ(eINVNULLARG, refusals[0]);
    EXPECT_EQ(eSQL_NOTINUDF, refusals[1]);
    EXPECT_EQ(eSQL_NOTINUDF, refusals[2]);
    EXPECT_EQ(0, seen_.cleanups);
    EXPECT_TRUE(seen_.callbacks.empty());
    EXPECT_TRUE(sqlRegistryHas(stmt_, HTYPE_HSTMT));
    EXPECT_EQ(recordingCallback, hdbc_->zsqlErr.errHandler);
    EXPECT_EQ(nullptr, hdbc_->NoMemoryExit);
}

// Fails the 1st, 2nd, ... allocation of a failing execute (the frame, the
// condition the raise records, the texts of the error record) until it
// runs through: every attempt reports once to the callback, with the
// refusal or eNOMEMORY, leaves the statement's state and the tags as they
// were, and leaves no exit armed.
TEST_F(SqlFrame, ExecuteFailsCleanlyAtEveryAllocation) {
    stmt_->stype = sqlSELECT;
    stmt_->state = SS_LIMBO;
    size_t outOfMemory = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        seen_.callbacks.clear();
        const int64_t tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtExecute(stmt_);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        ASSERT_TRUE(rc == eSQL_INVSTATE || (hit && rc == eNOMEMORY)) << rc;
        ASSERT_EQ(1u, seen_.callbacks.size());
        ASSERT_EQ(rc, seen_.callbacks[0].first);
        ASSERT_EQ(SS_LIMBO, stmt_->state);
        ASSERT_EQ(tags, psp_liveTagCount());
        ASSERT_EQ(nullptr, hdbc_->NoMemoryExit);
        ASSERT_EQ(nullptr, hdbc_->cleanupStmt);
        if (rc == eNOMEMORY) ++outOfMemory;
        if (!hit) break;
    }
    EXPECT_GE(outOfMemory, 1u);
}

TEST_F(SqlFrame, ExecuteOfAStatementNeverPreparedIsRefusedBeforeTheFrame) {
    ZSQL_STMT_STATE state = SS_FETCHING;
    ASSERT_EQ(sOKAY, kiv_stmtGetStmtState(stmt_, &state));
    ASSERT_EQ(SS_LIMBO, state);
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtExecute(stmt_));
    EXPECT_TRUE(conditions().empty());
    EXPECT_TRUE(seen_.callbacks.empty());
    EXPECT_EQ(0, hdbc_->hErr != nullptr ? static_cast<int>(kivErrorStat(hdbc_->hErr)) : -1);
}

TEST_F(SqlFrame, ExecuteOfAnUncompiledStatementFailsInTheFrame) {
    stmt_->stype = sqlSELECT;
    stmt_->state = SS_COMPILING;
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtExecute(stmt_));
    EXPECT_EQ(SS_COMPILING, stmt_->state); // the state the call started with
    ASSERT_EQ(1u, seen_.callbacks.size());
    EXPECT_EQ(eSQL_INVSTATE, seen_.callbacks[0].first);
    const auto conds = conditions();
    ASSERT_EQ(1u, conds.size());
    EXPECT_EQ(eSQL_INVSTATE, conds[0].first);
    EXPECT_EQ(nullptr, hdbc_->connCleanup);
}

} // namespace
