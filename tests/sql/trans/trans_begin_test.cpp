// trans_begin_test.cpp - starting SQL transactions: read, update and
// snapshot starts over every open database, starts with table lists and
// the errors of their parsing, refusals inside a transaction and with no
// database, and failed starts (a core start refused, a lock not granted,
// every allocation failing in turn) that leave the stack, the connection
// and every database as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kivtrans.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/trans/sql_trans.h"
#include "trans_fixture.h"

namespace {

using kivtest::TransTest;

// The four starts run one after another on the same connection, and each round has to end its
// transaction before the next, because a start inside a running transaction is refused.
TEST_F(TransTest, EachStartCoversEveryOpenDatabaseAndBecomesTheConnectionsTransaction) {
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_SQL, SQL_TRANS **)> start;
        ZSQL_TRANS_TYPE type;
        KIV_TRANS_STATUS status;
        uint32_t flags;
    };
    // The number passed to the snapshot start picks the kind: with 1 the connection's flags stay
    // 0, with 2 they must become ZSQL_TF_AUTOSNAP. An update that has just started is expected to
    // show KIV_TRANS_UNKNOWN in the core, not a status of its own.
    const std::vector<Case> cases{
        {"read", [](KIV_SQL h, SQL_TRANS **t) { return transStartRead(h, "r", nullptr, t); }, transTypeRead,
         KIV_TRANS_READ, 0},
        {"update", [](KIV_SQL h, SQL_TRANS **t) { return transStartUpdateAndLock(h, "w", nullptr, nullptr, t); },
         transTypeUpdate, KIV_TRANS_UNKNOWN, 0},
        {"snapshot", [](KIV_SQL h, SQL_TRANS **t) { return cxp_transStartSnapshot(h, "s", nullptr, 1, t); },
         transTypeSnapshot, KIV_TRANS_SNAPSHOT, 0},
        {"automatic snapshot", [](KIV_SQL h, SQL_TRANS **t) { return cxp_transStartSnapshot(h, "a", nullptr, 2, t); },
         transTypeSnapshot, KIV_TRANS_SNAPSHOT, ZSQL_TF_AUTOSNAP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQL_TRANS *t = nullptr;
        ASSERT_EQ(sOKAY, c.start(hdbc_, &t));
        ASSERT_NE(nullptr, t);
        // The handle given back must be the one and only record on the stack. Several databases
        // make several core transactions inside one record, never several records.
        EXPECT_EQ(std::vector<SQL_TRANS *>{t}, records());
        EXPECT_EQ(c.type, t->type);
        EXPECT_EQ(2u, t->llTrans->count) << "one core transaction per user database";
        EXPECT_EQ(c.type, hdbc_->transType);
        EXPECT_STREQ(t->id, hdbc_->transId);
        EXPECT_EQ(c.flags, hdbc_->transFlags);
        EXPECT_EQ(c.status, statusOf(db(1)));
        EXPECT_EQ(c.status, statusOf(db(2)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(hdbc_->dbs[0].hDb)) << "the system catalog is never covered";

        // A second start of any kind is refused and changes nothing.
        const std::string before = stackText();
        EXPECT_EQ(eTRACTIVE, transStartRead(hdbc_, "x", nullptr, nullptr));
        EXPECT_EQ(eTRACTIVE, cxp_transStartUpdate(hdbc_));
        EXPECT_EQ(eTRACTIVE, cxp_transStartSnapshot(hdbc_, "x", nullptr, 1, nullptr));
        EXPECT_EQ(before, stackText());

        // The rounds use different names, "r" or "w" for instance, so the commit takes the name
        // from the connection, which also shows that the stored name is accepted.
        EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
        // This is the text of an idle connection: no record before the bar, then type 0, no name
        // and flags 0. After the automatic snapshot it also proves that its flag was cleared.
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    }
}

TEST_F(TransTest, ASnapshotKeepsReadingTheRowsAsTheyWereWhenItStarted) {
    ASSERT_EQ(sOKAY, insert(1, 1, "old"));
    ASSERT_EQ(sOKAY, cxp_transStartSnapshot(hdbc_, sql_transid, nullptr, 1, nullptr));
    // Another handle commits a change after the snapshot began.
    KIV_DB other = nullptr;
    // The second row goes in through a database handle of its own, since an insert through the
    // connection would fall inside the open snapshot.
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &other));
    ASSERT_EQ(sOKAY, kiv_dbOpen(other, name(1), KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kivtest::sqlrows::insertRow(other, 2, "new"));
    EXPECT_EQ((std::vector<std::string>{"1 old"}), rowsInRunning(1));
    EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    // The same connection sees row 2 as soon as the snapshot has ended, so the earlier read lacked
    // it because of the snapshot and not because the insert failed to arrive.
    EXPECT_EQ((std::vector<std::string>{"1 old", "2 new"}), rowsSeen(1));
    EXPECT_EQ(sOKAY, kiv_dbFree(other));
}

TEST_F(TransTest, AStartWithTableListsLocksOnlyTheirDatabase) {
    SQL_TRANS *t = nullptr;
    // The write list names its database, and the bare "u" in the read list is then looked up in
    // that same database. Both lists so agree on tb, which is why the record holds one core
    // transaction and ta stays untouched.
    ASSERT_EQ(sOKAY, transStartUpdateAndLock(hdbc_, "w", "tb.t", "u", &t));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1u, t->llTrans->count);
    EXPECT_EQ(ZSQL_TF_TABLES, hdbc_->transFlags);
    ASSERT_EQ(1u, t->noWTabs);
    ASSERT_EQ(1u, t->noRTabs);
    EXPECT_EQ(kivtest::sqlrows::tableId(db(2)), t->pWTabs[0]);
    EXPECT_NE(t->pWTabs[0], t->pRTabs[0]) << "u";
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
    EXPECT_NE(KIV_TRANS_NONE, statusOf(db(2)));
    EXPECT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(" | 0:- 0", stackText()) << "the flags go with the transaction";

    // Blanks around the names and a semicolon after the last one are accepted: this list gives
    // exactly two tables, with no empty third entry. A read start has no write list, so pWTabs
    // holds the ZSQL_TABLES_NONE marker.
    ASSERT_EQ(sOKAY, transStartRead(hdbc_, "r", " ta.t ; ta.u ;", &t));
    EXPECT_EQ(2u, t->noRTabs);
    EXPECT_EQ(ZSQL_TABLES_NONE, t->pWTabs);
    EXPECT_EQ(KIV_TRANS_READ, statusOf(db(1)));
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, "r"));
}

TEST_F(TransTest, TableListErrorsLeaveEverythingAsItWas) {
    struct Case {
        const char *wlist;
        const char *rlist;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"ta.", nullptr, eSYNTAX},
        {nullptr, ".t", eSYNTAX},
        {"ta.t;tb.t", nullptr, eSQL_MULTIDBTRANS},
        {"ta.t", "u", eSQL_MULTIDBTRANS}, // u alone is a table of tb, the latest database
        {"ta.nosuch", nullptr, eTABNOTFOUND},
        {nullptr, "nosuch", eTABNOTFOUND},
        {"zz.t", nullptr, eDBNOTOPEN},
        {nullptr, "syscat.t", eNODB},
    };
    // The baseline is taken once, before the loop, so memory left behind by one case also shows up
    // in every case after it.
    const int64_t used = contagUsed();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.wlist ? c.wlist : "-") + " / " + (c.rlist ? c.rlist : "-"));
        EXPECT_EQ(c.code, transStartUpdateAndLock(hdbc_, "w", c.wlist, c.rlist, nullptr));
        // A read start takes no write list, so only the three cases without one can be repeated
        // through it, and they must give the same code.
        if (c.wlist == nullptr) {
            EXPECT_EQ(c.code, transStartRead(hdbc_, "r", c.rlist, nullptr));
        }
        TRANS_DATA td{};
        // The parser is also called directly on a zeroed TRANS_DATA. The test releases nothing
        // afterwards, so on an error the parser itself has to give back what it had allocated for
        // the names before the bad one.
        EXPECT_EQ(c.code, getTransDataFromTables(hdbc_, c.wlist, c.rlist, &td));
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
        EXPECT_EQ(used, contagUsed()) << "nothing of the parse is left";
    }
}

// Once both user databases are closed only dbs[0] remains, which a start does not cover. The
// starts must then fail instead of pushing a record without a core transaction.
TEST_F(TransTest, StartsWithOnlyTheSystemCatalogOpenAreRefused) {
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, true));
    EXPECT_EQ(eDBNOTOPEN, cxp_transStartUpdate(hdbc_));
    EXPECT_EQ(eDBNOTOPEN, transStartRead(hdbc_, "r", nullptr, nullptr));
    EXPECT_EQ(eDBNOTOPEN, cxp_transStartSnapshot(hdbc_, "s", nullptr, 1, nullptr));
    EXPECT_EQ(" | 0:- 0", stackText());
}

TEST_F(TransTest, ALockNotGrantedIsATimeOutAndLeavesNothingStarted) {
    // The first database's start gets through, the second's lock is
    // refused by the server.
    (void)forward();
    // A first start and commit run before the counters are reset, so that lock requests made only
    // the first time do not enter the count.
    ASSERT_EQ(sOKAY, transStartRead(hdbc_, "probe", nullptr, nullptr));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, "probe"));
    fwd_->resetCounts();
    ASSERT_EQ(sOKAY, transStartRead(hdbc_, "probe", nullptr, nullptr));
    // The count is read before the commit, so it holds the lock requests of the start alone.
    const uint64_t perStart = fwd_->calls(KIV_TFS_SLOT(dbLockTables));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, "probe"));
    ASSERT_GE(perStart, 2u) << "each database's start asks for its locks";

    // Half of the requests are taken to belong to each database, so the next one after the half is
    // the second database's first. With 2 requests per start, 2 / 2 + 1 fails the second; with 4
    // it fails the third. The number was measured on a read start and is used for an update start,
    // so both must ask for locks equally often.
    fwd_->failCall(KIV_TFS_SLOT(dbLockTables), perStart / 2 + 1, eUNAVAIL);
    EXPECT_EQ(eSQL_TIMEOUT, cxp_transStartUpdate(hdbc_));
    EXPECT_EQ(1u, fwd_->injected());
    EXPECT_EQ(" | 0:- 0", stackText());
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1))) << "the first database's transaction was rolled back";
    EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
    // A new start succeeds at once, which it could not do if the failed one had left a record on
    // the stack.
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    EXPECT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
}

TEST_F(TransTest, EveryFailingLockRequestOfAStartLeavesNothingStarted) {
    (void)forward();
    uint64_t failures = 0;
    // Each round refuses a later lock request, until n is larger than the number of requests a
    // start makes and the start succeeds.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("lock request " + std::to_string(n));
        // The injected count keeps growing from round to round, so a hit is recognized by
        // comparing with the value from before the start.
        const uint64_t before = fwd_->injected();
        fwd_->failCall(KIV_TFS_SLOT(dbLockTables), n, eTX_CONNECT);
        const KIV_RETCODE rc = inFrame([&] { return transStartUpdateAndLock(hdbc_, "w", nullptr, nullptr, nullptr); });
        const bool hit = fwd_->injected() > before;
        // In the last round the failure is still armed, and without this it could strike the
        // commit below.
        fwd_->disarm();
        if (rc == sOKAY) {
            ASSERT_FALSE(hit) << "a refused lock was not reported";
            ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, "w"));
            break;
        }
        ++failures;
        ASSERT_TRUE(hit) << rc;
        EXPECT_EQ(" | 0:- 0", stackText());
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
        ASSERT_LT(n, 50u);
    }
    EXPECT_GE(failures, 2u) << "both databases' starts were failed";
}

TEST_F(TransTest, EveryFailingAllocationOfAStartLeavesNothingBehind) {
    struct Case {
        const char *name;
        std::function<KIV_RETCODE()> start;
    };
    const std::vector<Case> cases{
        {"update", [&] { return transStartUpdateAndLock(hdbc_, "w", nullptr, nullptr, nullptr); }},
        {"update with lists", [&] { return transStartUpdateAndLock(hdbc_, "w", "ta.t", "ta.u", nullptr); }},
        {"read", [&] { return transStartRead(hdbc_, "w", nullptr, nullptr); }},
        {"snapshot", [&] { return cxp_transStartSnapshot(hdbc_, "w", nullptr, 2, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first start makes the stack; later ones find it.
        ASSERT_EQ(sOKAY, c.start());
        ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
        const int64_t used = contagUsed();
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = inFrame(c.start);
            // Whether the failure struck is asked before the reset, and the reset comes before the
            // checks, so that the rollback and the checks can allocate normally.
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                // Done, or a failure the start absorbed (a condition that
                // could not be recorded): the transaction runs either way.
                EXPECT_EQ(1u, stackCount());
                ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
                // Success ends the loop only when no allocation failed, meaning n has passed the
                // last one. A start that succeeded in spite of a failure says nothing about the
                // later allocations, so the loop goes on.
                if (!hit) break;
                continue;
            }
            ++failures;
            ASSERT_TRUE(hit) << rc;
            ASSERT_EQ(" | 0:- 0", stackText());
            ASSERT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
            ASSERT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
            ASSERT_EQ(used, contagUsed());
            ASSERT_LT(n, 500u);
        }
        EXPECT_GT(failures, 2u);
        EXPECT_EQ(used, contagUsed());
    }
}

} // namespace
