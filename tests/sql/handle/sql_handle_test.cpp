// sql_handle_test.cpp - the life of connections and statements: numbering
// and first state, stale handles after a release, the refusals inside a
// user-defined function, the memory reserve, allocation failures and
// connections used from several threads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../sql_fixture.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tx/handle/tfs_handle.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::SqlTest;

class SqlHandle : public SqlTest {};

TEST_F(SqlHandle, StatementsNumberInOrderAndStartInLimbo) {
    KIV_STMT s0 = newStmt();
    KIV_STMT s1 = newStmt();
    ASSERT_NE(nullptr, s0);
    ASSERT_NE(nullptr, s1);
    EXPECT_EQ(0, s0->hstmt_no);
    EXPECT_EQ(1, s1->hstmt_no);
    EXPECT_EQ(s1, hdbc_->hstmtlist);
    EXPECT_EQ(s0, hdbc_->hstmttail);

    ZSQL_STMT_STATE state = SS_FETCHING;
    ASSERT_EQ(sOKAY, kiv_stmtGetStmtState(s0, &state));
    EXPECT_EQ(SS_LIMBO, state);
    STMT_TYPE type = sqlSELECT;
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetStmtType(s0, &type)); // not compiled
    KIV_SQL owner = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtGetSql(s1, &owner));
    EXPECT_EQ(hdbc_, owner);
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetStmtState(s0, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_sqlAllocStmt(hdbc_, nullptr));

    KIV_STMT jni = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmtJNI(hdbc_, KIV_TRUE, KIV_TRUE, &jni));
    EXPECT_EQ(cursorTypeStatic, jni->cursorType);
    EXPECT_TRUE(jni->cursorUpdateable);
    EXPECT_EQ(2, jni->hstmt_no);

    // Freeing the middle one keeps the list whole.
    ASSERT_EQ(sOKAY, kiv_stmtFree(s1));
    EXPECT_EQ(jni, hdbc_->hstmtlist);
    EXPECT_EQ(s0, jni->next);
    EXPECT_EQ(jni, s0->prev);
}

// Statement numbers keep falling from the newest to the oldest statement
// past 65,536 statements made by one connection, with the first one still
// alive.
TEST_F(SqlHandle, StatementNumbersStayOrderedPastSixteenBits) {
    KIV_STMT first = newStmt();
    ASSERT_NE(nullptr, first);
    for (uint32_t i = 0; i < 70000; ++i) {
        KIV_STMT s = nullptr;
        ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
        ASSERT_EQ(sOKAY, kiv_stmtFree(s));
    }
    KIV_STMT last = newStmt();
    ASSERT_NE(nullptr, last);
    EXPECT_GT(last->hstmt_no, first->hstmt_no);
    EXPECT_EQ(last, hdbc_->hstmtlist);
    EXPECT_EQ(first, hdbc_->hstmttail);
}

// Closing moves a statement with a result back from above SS_PREPARED;
// other kinds and lower states stay as they are.
TEST_F(SqlHandle, CloseReturnsResultStatementsToTheirPreparedState) {
    int callMarker = 0;
    KIV_STMT plan = newStmt();
    struct Case {
        STMT_TYPE type;
        ZSQL_STMT_STATE from;
        bool inCall;
        bool planStmt;
        ZSQL_STMT_STATE to;
    } cases[] = {
        {sqlSELECT, SS_FETCHING, false, false, SS_PREPARED},  {sqlSELECT, SS_EXECUTED, true, false, SS_EXECUTED},
        {sqlSELECT, SS_FETCHING, false, true, SS_LIMBO},      {sqlINSERT, SS_EXECUTED, false, false, SS_PREPARED},
        {sqlDELETE, SS_EXECREADY, false, false, SS_PREPARED}, {sqlSELECT, SS_PREPARED, false, false, SS_PREPARED},
        {sqlSET, SS_EXECUTED, false, false, SS_EXECUTED},     {sqlCALL, SS_FETCHING, false, false, SS_FETCHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kiv_getStmtTypeStr(c.type)) + " from state " + std::to_string(c.from));
        KIV_STMT s = newStmt();
        s->stype = c.type;
        s->state = c.from;
        s->closeOnCommit = true;
        s->pCall = c.inCall ? &callMarker : nullptr;
        s->showplan = c.planStmt ? plan : nullptr;
        ASSERT_EQ(sOKAY, kiv_stmtClose(s));
        EXPECT_EQ(c.to, s->state);
        EXPECT_EQ(nullptr, s->showplan);
        if (c.to != c.from) {
            EXPECT_FALSE(s->closeOnCommit);
        }
        STMT_TYPE type = sqlNOSTMT;
        if (s->state > SS_COMPILING) {
            ASSERT_EQ(sOKAY, kiv_stmtGetStmtType(s, &type));
            EXPECT_EQ(c.type, type);
        } else {
            EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetStmtType(s, &type));
        }
        s->pCall = nullptr;
        s->showplan = nullptr;
    }
}

TEST_F(SqlHandle, AllocationRefusesMissingArguments) {
    KIV_SQL h = reinterpret_cast<KIV_SQL>(1);
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocSqlEx(nullptr, KIV_FALSE, nullptr, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(eINVNULLARG, kiv_tfsAllocSqlEx(tfs(), KIV_FALSE, nullptr, nullptr));
    // A handle that is no file server is refused by the dispatch.
    KIV_TFS_S notAServer{};
    const int64_t tags = psp_liveTagCount();
    EXPECT_EQ(eTFS_INVHANDLE, kiv_tfsAllocSqlEx(&notAServer, KIV_FALSE, nullptr, &h));
    EXPECT_EQ(nullptr, h);
    // The option string is applied to the new connection; a bad one leaves
    // nothing behind; an empty one is no option.
    EXPECT_EQ(eINVOPTION, kiv_tfsAllocSqlEx(tfs(), KIV_FALSE, "docroot=abc", &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(tags, psp_liveTagCount());
    ASSERT_EQ(sOKAY, kiv_tfsAllocSqlEx(tfs(), KIV_FALSE, "autocommit=true", &h));
    EXPECT_EQ(KIV_TRUE, h->opts.autocommit);
    EXPECT_EQ(sOKAY, kiv_sqlFree(h));
    ASSERT_EQ(sOKAY, kiv_tfsAllocSqlEx(tfs(), KIV_FALSE, "", &h));
    EXPECT_EQ(sOKAY, kiv_sqlFree(h));
    // A connection records the kind of its server.
    EXPECT_EQ(TFS_TYPE_EMBED, hdbc_->tfsType);
    EXPECT_STREQ("syscat", hdbc_->syscat_name);
    EXPECT_EQ('\\', hdbc_->escape);
    EXPECT_EQ(100, hdbc_->max_diags);
    EXPECT_EQ(1, hdbc_->nodiags);
}

// Every entry point that takes a statement, called with a stale one.
std::vector<std::pair<std::string, std::function<KIV_RETCODE(KIV_STMT)>>> statementCalls() {
    return {
        {"kiv_stmtFree", [](KIV_STMT s) { return kiv_stmtFree(s); }},
        {"kiv_stmtClose", [](KIV_STMT s) { return kiv_stmtClose(s); }},
        {"kiv_stmtExecute", [](KIV_STMT s) { return kiv_stmtExecute(s); }},
        {"kiv_stmtExecuteEx", [](KIV_STMT s) { return kiv_stmtExecuteEx(s, nullptr, nullptr, nullptr, nullptr); }},
        {"kiv_stmtGetStmtState",
         [](KIV_STMT s) {
             ZSQL_STMT_STATE st;
             return kiv_stmtGetStmtState(s, &st);
         }},
        {"kiv_stmtGetStmtType",
         [](KIV_STMT s) {
             STMT_TYPE t;
             return kiv_stmtGetStmtType(s, &t);
         }},
        {"kiv_stmtGetSql",
         [](KIV_STMT s) {
             KIV_SQL c;
             return kiv_stmtGetSql(s, &c);
         }},
        {"kiv_stmtGetDiagStack",
         [](KIV_STMT s) {
             DIAG_AREA *a;
             return kiv_stmtGetDiagStack(s, &a);
         }},
        {"kiv_stmtFreeDiagInfo", [](KIV_STMT s) { return kiv_stmtFreeDiagInfo(s); }},
        {"kiv_stmtGetLastError",
         [](KIV_STMT s) {
             char b[32];
             return kiv_stmtGetLastError(s, nullptr, b, sizeof b);
         }},
        {"kiv_stmtGetErrorStat",
         [](KIV_STMT s) {
             ERR_STAT *e;
             return kiv_stmtGetErrorStat(s, &e);
         }},
    };
}

std::vector<std::pair<std::string, std::function<KIV_RETCODE(KIV_SQL)>>> connectionCalls() {
    return {
        {"kiv_sqlAllocStmt",
         [](KIV_SQL c) {
             KIV_STMT s;
             return kiv_sqlAllocStmt(c, &s);
         }},
        {"kiv_sqlAllocStmtJNI",
         [](KIV_SQL c) {
             KIV_STMT s;
             return kiv_sqlAllocStmtJNI(c, 0, 0, &s);
         }},
        {"kiv_sqlSetMemoryReserve", [](KIV_SQL c) { return kiv_sqlSetMemoryReserve(c, 64, nullptr, nullptr); }},
        {"kiv_sqlSetErrorCallback", [](KIV_SQL c) { return kiv_sqlSetErrorCallback(c, nullptr, nullptr); }},
        {"kiv_sqlGetDiagRec", [](KIV_SQL c) { return kiv_sqlGetDiagRec(c, 1, nullptr, nullptr, nullptr, nullptr); }},
        {"kiv_sqlGetLastError",
         [](KIV_SQL c) {
             char b[32];
             return kiv_sqlGetLastError(c, nullptr, b, sizeof b);
         }},
        {"kiv_sqlFree", [](KIV_SQL c) { return kiv_sqlFree(c); }},
    };
}

// Under AddressSanitizer a read of a freed record would be reported: the
// entry checks must refuse the handles without reading them.
TEST_F(SqlHandle, HandlesOfAFreedConnectionAreRefusedWithoutReadingThem) {
    std::vector<KIV_STMT> stmts{newStmt(), newStmt(), newStmt()};
    stmts[1]->stype = sqlSELECT; // would pass the execute's first check if read
    ASSERT_EQ(sOKAY, kiv_sqlFree(hdbc_));
    for (KIV_STMT s : stmts) {
        for (const auto &[name, call] : statementCalls()) EXPECT_EQ(eINVHANDLE, call(s)) << name;
    }
    for (const auto &[name, call] : connectionCalls()) EXPECT_EQ(eINVHANDLE, call(hdbc_)) << name;
    char buf[32] = "x";
    EXPECT_EQ(eINVHANDLE, kiv_sqlGetLastError(hdbc_, nullptr, buf, sizeof buf));
    EXPECT_STREQ("Invalid Handle", buf);
    // NULL and never-made handles are refused the same way.
    for (const auto &[name, call] : statementCalls()) EXPECT_EQ(eINVHANDLE, call(nullptr)) << name;
    uint64_t fake[16] = {};
    for (const auto &[name, call] : connectionCalls())
        EXPECT_EQ(eINVHANDLE, call(reinterpret_cast<KIV_SQL>(fake))) << name;
}

TEST_F(SqlHandle, AFreedStatementIsRefusedAndItsConnectionGoesOn) {
    KIV_STMT s = newStmt();
    KIV_STMT keep = newStmt();
    ASSERT_EQ(sOKAY, kiv_stmtFree(s));
    for (const auto &[name, call] : statementCalls()) EXPECT_EQ(eINVHANDLE, call(s)) << name;
    ZSQL_STMT_STATE st = SS_FETCHING;
    EXPECT_EQ(sOKAY, kiv_stmtGetStmtState(keep, &st));
    EXPECT_EQ(keep, hdbc_->hstmtlist);
    EXPECT_EQ(keep, hdbc_->hstmttail);
}

TEST_F(SqlHandle, CallsThatChangeHandlesRefuseInsideAUserFunction) {
    KIV_STMT s = newStmt();
    s->stype = sqlSELECT; // past the execute's check for a prepared statement
    s->state = SS_PREPARED;
    s->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtFree(s));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtClose(s));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtExecute(s));
    EXPECT_EQ(SS_PREPARED, s->state);
    s->udfNest = 0;
    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_sqlSetErrorCallback(hdbc_, nullptr, nullptr));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_sqlFree(hdbc_));
    EXPECT_TRUE(sqlRegistryHas(hdbc_, HTYPE_HDBC));
    EXPECT_TRUE(sqlRegistryHas(s, HTYPE_HSTMT));
    // The getters do not check the counters.
    ZSQL_STMT_STATE st = SS_LIMBO;
    EXPECT_EQ(sOKAY, kiv_stmtGetStmtState(s, &st));
    hdbc_->udfNest = 0;
}

struct Notify {
    int calls = 0;
    static void fn(void *arg) { ++static_cast<Notify *>(arg)->calls; }
};

uint64_t usedBytes(PSP_MEMTAG tag) {
    PSP_TAG_MEM_INFO mi{};
    EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag, &mi));
    return mi.used.current;
}

TEST_F(SqlHandle, MemoryReserveIsHeldReleasedAndRefusedWhenTooLarge) {
    Notify n;
    const uint64_t before = usedBytes(hdbc_->contag);
    ASSERT_EQ(sOKAY, kiv_sqlSetMemoryReserve(hdbc_, 100000, Notify::fn, &n));
    EXPECT_NE(nullptr, hdbc_->reserve);
    EXPECT_EQ(100000u, hdbc_->opts.reserveBytes);
    EXPECT_GE(usedBytes(hdbc_->contag), before + 100000);
    ASSERT_EQ(sOKAY, kiv_sqlSetMemoryReserve(hdbc_, 0, Notify::fn, &n));
    EXPECT_EQ(nullptr, hdbc_->reserve);
    EXPECT_EQ(before, usedBytes(hdbc_->contag));
    ASSERT_EQ(sOKAY, kiv_sqlSetMemoryReserve(hdbc_, 4096, Notify::fn, &n));
    // A size no allocator can serve: refused, and no reserve is held.
    EXPECT_EQ(eNOMEMORY, kiv_sqlSetMemoryReserve(hdbc_, UINT64_MAX / 2, Notify::fn, &n));
    EXPECT_EQ(nullptr, hdbc_->reserve);
    EXPECT_EQ(before, usedBytes(hdbc_->contag));
    EXPECT_EQ(0, n.calls);
}

// Fails the 1st, 2nd, ... allocation of a connection's allocation until it
// succeeds: each failure gives eNOMEMORY and leaves no tag, no handle and
// no registry entry behind.
TEST_F(SqlHandle, ConnectionAllocationFailsCleanAtEveryAllocation) {
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int64_t tags = psp_liveTagCount();
        const uint32_t handles = sqlRegistryCount();
        KIV_SQL h = nullptr;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_tfsAllocSqlEx(tfs(), KIV_FALSE, nullptr, &h);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(sOKAY, kiv_sqlFree(h));
            ASSERT_EQ(tags, psp_liveTagCount());
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(nullptr, h);
        ASSERT_EQ(tags, psp_liveTagCount()) << "a tag was left behind";
        ASSERT_EQ(handles, sqlRegistryCount());
    }
    EXPECT_GE(failures, 4u);
}

// The same for a statement, with a memory reserve: the first failure frees
// the reserve and calls the notify function once; later failures do not
// call it again. The connection stays as it was.
TEST_F(SqlHandle, StatementAllocationFailsCleanAndSpendsTheReserveOnce) {
    Notify n;
    ASSERT_EQ(sOKAY, kiv_sqlSetMemoryReserve(hdbc_, 50000, Notify::fn, &n));
    KIV_STMT first = newStmt();
    size_t failures = 0;
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const int64_t tags = psp_liveTagCount();
        const uint32_t handles = sqlRegistryCount();
        const uint64_t allocs = hdbc_->hstmtallocs;
        KIV_STMT s = nullptr;
        kiv::fault::failAllocAt(k);
        const KIV_RETCODE rc = kiv_sqlAllocStmt(hdbc_, &s);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(allocs, s->hstmt_no);
            EXPECT_EQ(s, hdbc_->hstmtlist);
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(nullptr, s);
        ASSERT_EQ(tags, psp_liveTagCount()) << "a tag was left behind";
        ASSERT_EQ(handles, sqlRegistryCount());
        ASSERT_EQ(allocs, hdbc_->hstmtallocs);
        ASSERT_EQ(first, hdbc_->hstmtlist);
        ASSERT_EQ(first, hdbc_->hstmttail);
        ASSERT_EQ(nullptr, hdbc_->reserve);
        ASSERT_EQ(1, n.calls);
    }
    EXPECT_GE(failures, 4u);
}

TEST_F(SqlHandle, AConnectionThatOwnsItsServerFreesIt) {
    kivtest::TempDir other;
    // As an application's allocation makes one: its own reference on
    // platform support and the server's, both dropped by kiv_tfsFree.
    ASSERT_EQ(sOKAY, psp_init());
    KIV_TFS owned = nullptr;
    ASSERT_EQ(sOKAY, kivtest::startOwnedServer(other.path(), &owned));
    KIV_SQL h = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSqlEx(owned, KIV_TRUE, nullptr, &h));
    EXPECT_TRUE(h->b_tfs_internal);
    EXPECT_EQ(sOKAY, kiv_sqlFree(h));
    // The freed server no longer holds its document root.
    KIV_TFS again = nullptr;
    ASSERT_EQ(sOKAY, kivtest::startOwnedServer(other.path(), &again)) << "the server outlived its connection";
    EXPECT_EQ(sOKAY, tx_tfsFree(again));
}

// Connections on different threads at once, each with its statements, made,
// checked and freed while the other threads do the same. (Whether a freed
// handle is refused is not checked here: another thread may meanwhile get
// a record at the same address.)
TEST_F(SqlHandle, ConnectionsOnSeveralThreads) {
    constexpr size_t kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(kThreads);
    KIV_TFS server = tfs();
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                KIV_SQL c = nullptr;
                if (kiv_tfsAllocSql(server, &c) != sOKAY) {
                    errors[t] = "alloc connection";
                    return;
                }
                KIV_STMT s[3] = {};
                for (auto &x : s) {
                    if (kiv_sqlAllocStmt(c, &x) != sOKAY) errors[t] = "alloc statement";
                }
                KIV_SQL owner = nullptr;
                if (kiv_stmtGetSql(s[2], &owner) != sOKAY || owner != c) errors[t] = "owner";
                ZSQL_STMT_STATE st = SS_FETCHING;
                if (kiv_stmtGetStmtState(s[0], &st) != sOKAY || st != SS_LIMBO) errors[t] = "state";
                if (kiv_stmtFree(s[1]) != sOKAY) errors[t] = "free statement";
                if (kiv_sqlFree(c) != sOKAY) errors[t] = "free";
                if (!errors[t].empty()) return;
            }
        });
    }
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ("", errors[t]) << "thread " << t;
}

} // namespace
