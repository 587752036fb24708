// conn_api_test.cpp - connecting and the public calls on a connection's
// open databases: the catalog given before connecting, connecting twice,
// a failing database in the connect list, listing and naming the open
// databases with short buffers, closing, dropping, and two connections
// opening databases on two threads at once.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include "../sql_fixture.h"
#include "kivdb.h"
#include "kivsql.h"

namespace {

using kivtest::SqlTest;

// Runs the public connection calls against the fixture's handle and compares what they return with
// the fields of the connection itself. Setting this catalog text first lets a connect create
// databases that do not exist yet. A connect puts the system catalog in slot 0 of dbs and the
// listed databases after it, which is why tests index user databases from 1 and why nodbs is one
// more than the number of names listed. Some tests write transaction and function-nesting fields
// directly to reach a refusal, and put them back before going on.
constexpr char kConnDdl[] = "create table t (id integer primary key, name varchar(20))";

class ConnApi : public SqlTest {
  protected:
    std::string openList() {
        char buf[256] = "?";
        size_t out = 0;
        EXPECT_EQ(sOKAY, kiv_sqlGetOpenDatabases(hdbc_, buf, sizeof buf, &out));
        // The reported size counts the terminator, so "d1" gives 3.
        EXPECT_EQ(strlen(buf) + 1, out);
        return buf;
    }
};

TEST_F(ConnApi, ConnectOpensTheCatalogThenTheListedDatabases) {
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kConnDdl));
    // Starts as the opposite of the expected answer, so a call that succeeds without writing its
    // result is caught.
    KIV_BOOL_T connected = KIV_TRUE;
    ASSERT_EQ(sOKAY, kiv_sqlConnected(hdbc_, &connected));
    EXPECT_EQ(KIV_FALSE, connected);
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "d1", KIV_OPEN_SHARED));
    ASSERT_EQ(2, hdbc_->nodbs);
    EXPECT_STREQ("syscat", hdbc_->dbs[0].name);
    EXPECT_STREQ("d1", hdbc_->dbs[1].name);
    // The system catalog takes a slot but is left out of the list.
    EXPECT_EQ("d1", openList());
    ASSERT_EQ(sOKAY, kiv_sqlConnected(hdbc_, &connected));
    EXPECT_EQ(KIV_TRUE, connected);
    KIV_DB db = nullptr;
    // The name is found whatever its case: it was opened as "d1".
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, "D1", &db));
    EXPECT_EQ(hdbc_->dbs[1].hDb, db);

    // A second connect is refused before it opens anything, so d2 does not show up in the list.
    EXPECT_EQ(eSQL_HDBCINUSE, kiv_sqlConnect(hdbc_, nullptr, "d2", KIV_OPEN_SHARED));
    EXPECT_EQ("d1", openList());
    EXPECT_EQ(eDBOPEN, kiv_sqlOpenDatabase(hdbc_, "d1", KIV_OPEN_SHARED));

    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    // Disconnecting closes the catalog in slot 0 too, so the count falls to 0 and not to 1.
    EXPECT_EQ(0, hdbc_->nodbs);
    EXPECT_EQ(eCONNNOTOPEN, kiv_sqlDisconnect(hdbc_));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "d1,d2", KIV_OPEN_SHARED));
    // Names go in separated by commas and come out separated by semicolons. The same handle can
    // connect again after a disconnect.
    EXPECT_EQ("d1;d2", openList());
}

TEST_F(ConnApi, AFailingDatabaseInTheListLeavesNothingOpen) {
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kConnDdl));
    // Creates d1 while a catalog is set, so that in the failing connect below d1 can be opened and
    // only "missing" is at fault.
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "d1", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    // Without a catalog a database that does not exist cannot be made.
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, nullptr));
    EXPECT_EQ(eNODB, kiv_sqlConnect(hdbc_, nullptr, "d1,missing", KIV_OPEN_SHARED));
    EXPECT_EQ("", openList());
    EXPECT_EQ(0, hdbc_->nodbs); // the system catalog is closed too
    KIV_BOOL_T connected = KIV_TRUE;
    ASSERT_EQ(sOKAY, kiv_sqlConnected(hdbc_, &connected));
    EXPECT_EQ(KIV_FALSE, connected);
    char name[8];
    size_t size = 0;
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlGetCurrentDbName(hdbc_, name, sizeof name, &size));
}

TEST_F(ConnApi, ListsAndNamesAreCutToTheBuffer) {
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kConnDdl));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "alpha,beta", KIV_OPEN_SHARED));
    char buf[5];
    size_t out = 0;
    EXPECT_EQ(sTRUNCATE, kiv_sqlGetOpenDatabases(hdbc_, buf, sizeof buf, &out));
    EXPECT_STREQ("alph", buf);
    // "alpha;beta" is 10 characters and the terminator makes 11. The call reports the size needed,
    // not the 5 bytes it wrote, and the cut text is still terminated.
    EXPECT_EQ(11u, out);
    out = 0;
    // A null buffer of size 0 asks only for the size. A real buffer of size 0, or no place for the
    // size either, is an argument error instead.
    EXPECT_EQ(sTRUNCATE, kiv_sqlGetOpenDatabases(hdbc_, nullptr, 0, &out));
    EXPECT_EQ(11u, out);
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetOpenDatabases(hdbc_, buf, 0, &out));
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetOpenDatabases(hdbc_, nullptr, 0, nullptr));

    char name[8] = "xxxxxxx";
    size_t size = 0;
    ASSERT_EQ(sOKAY, kiv_sqlGetCurrentDbName(hdbc_, name, sizeof name, &size));
    // The current database is the last one in the connect list.
    EXPECT_STREQ("beta", name);
    EXPECT_EQ(5u, size);
    // Unlike the list call, this one fills all 4 bytes with the name, leaves no room for a
    // terminator and reports the bytes written instead of the 5 needed. Callers must not treat a
    // truncated name as a C string, hence memcmp.
    EXPECT_EQ(sTRUNCATE, kiv_sqlGetCurrentDbName(hdbc_, name, 4, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(0, memcmp("beta", name, 4));
}

TEST_F(ConnApi, ClosingDroppingAndTheRefusals) {
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kConnDdl));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a,b,c", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, "b"));
    EXPECT_EQ("a;c", openList());
    // Closing b moves c down from slot 3 to slot 2 and renumbers it to match, so an index kept
    // across a close may point at another database.
    EXPECT_EQ(2, hdbc_->dbs[2].dbno);
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlCloseDatabase(hdbc_, "b"));
    EXPECT_EQ(eINVNULLARG, kiv_sqlCloseDatabase(hdbc_, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_sqlOpenDatabase(hdbc_, nullptr, KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_sqlDropDatabase(hdbc_, "a"));
    // Dropping an open database also takes it off the connection's list, so later calls naming it
    // get eDBNOTOPEN.
    EXPECT_EQ("c", openList());
    ASSERT_EQ(sOKAY, kiv_sqlDeleteAllRowsFromDatabase(hdbc_, "c"));
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlDeleteAllRowsFromDatabase(hdbc_, "a"));
    // In a user-defined function, and in an SQL transaction.
    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_sqlCloseAllDatabases(hdbc_));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_sqlDropDatabase(hdbc_, "c"));
    // Cleared before the transaction cases, so that their refusals can only come from transType.
    hdbc_->udfNest = 0;
    hdbc_->transType = 1;
    EXPECT_EQ(eTRACTIVE, kiv_sqlOpenDatabase(hdbc_, "d", KIV_OPEN_SHARED));
    EXPECT_EQ(eTRACTIVE, kiv_sqlCloseAllDatabases(hdbc_));
    hdbc_->transType = 0;
    EXPECT_EQ("c", openList());
    ASSERT_EQ(sOKAY, kiv_sqlCloseAllDatabases(hdbc_));
    EXPECT_EQ("", openList());
    // The system catalog stays open in slot 0, so closing all databases is not the same as
    // disconnecting.
    EXPECT_EQ(1, hdbc_->nodbs);
}

TEST_F(ConnApi, TwoConnectionsOpenDatabasesOnTwoThreads) {
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    // Stops at the first error and leaves it in *rc. It captures nothing and shares no variables
    // between the two threads; each gets its own handle, prefix and result.
    auto work = [](KIV_SQL h, const char *prefix, KIV_RETCODE *rc) {
        *rc = sOKAY;
        for (int i = 0; *rc == sOKAY && i < 6; ++i) {
            const std::string name = prefix + std::to_string(i);
            *rc = kiv_sqlOpenDatabase(h, name.c_str(), KIV_OPEN_SHARED);
            if (*rc == sOKAY && i % 2 == 1) *rc = kiv_sqlCloseDatabase(h, name.c_str());
        }
    };
    // Both connect first: their catalogs are one in-memory database of the
    // server, made by whichever comes first.
    for (KIV_SQL h : {hdbc_, other}) {
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(h, kConnDdl));
        // With no database list only the catalog is opened.
        ASSERT_EQ(sOKAY, kiv_sqlConnect(h, nullptr, nullptr, KIV_OPEN_SHARED));
    }
    KIV_RETCODE rc1 = eSYS_ERROR, rc2 = eSYS_ERROR;
    std::thread t1(work, hdbc_, "x", &rc1);
    std::thread t2(work, other, "y", &rc2);
    t1.join();
    t2.join();
    EXPECT_EQ(sOKAY, rc1);
    EXPECT_EQ(sOKAY, rc2);
    // Of the names 0 to 5 the odd ones are closed again right after opening, leaving 0, 2 and 4.
    // Each connection lists only the databases it opened itself.
    EXPECT_EQ("x0;x2;x4", openList());
    char buf[64];
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_sqlGetOpenDatabases(other, buf, sizeof buf, &out));
    EXPECT_STREQ("y0;y2;y4", buf);
    // This handle was allocated by the test and not by the fixture, so the test frees it.
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
}

TEST_F(ConnApi, ConnectionsConnectOnManyThreadsAtOnce) {
    // Every connection's catalog is the same in-memory database of the
    // server: connects that meet while one of them creates it, or while
    // the last one out drops it, wait for each other instead of failing.
    constexpr size_t kThreads = 4;
    constexpr int kRounds = 8;
    std::vector<KIV_SQL> conns(kThreads, nullptr);
    for (KIV_SQL &h : conns) ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &h));
    // One slot per thread, sized before any thread starts, so the threads write their results
    // without a lock.
    std::vector<KIV_RETCODE> rcs(kThreads, sOKAY);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread connects and disconnects up to 8 times, 32 pairs in all, and stops at
            // its first failure so that the code checked below is that of the call that failed.
            for (int r = 0; rcs[t] == sOKAY && r < kRounds; ++r) {
                rcs[t] = kiv_sqlConnect(conns[t], nullptr, nullptr, KIV_OPEN_SHARED);
                if (rcs[t] == sOKAY) rcs[t] = kiv_sqlDisconnect(conns[t]);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(sOKAY, rcs[t]) << "thread " << t;
    for (KIV_SQL h : conns) EXPECT_EQ(sOKAY, kiv_sqlFree(h));
}

} // namespace

namespace {

// The value of a key on an open database's core handle.
std::string dbOption(KIV_DB db, const char *key) {
    char buf[64] = "";
    size_t out = 0;
    EXPECT_EQ(sOKAY, kiv_dbGetOption(db, key, buf, sizeof buf, &out)) << key;
    return buf;
}

TEST_F(ConnApi, OptionsGoWhereTheirClassSays) {
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kConnDdl));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a,b", KIV_OPEN_SHARED));
    // Slots 1 and 2, because slot 0 holds the system catalog.
    KIV_DB a = hdbc_->dbs[1].hDb, b = hdbc_->dbs[2].hDb;
    const std::string cacheBefore = dbOption(a, "cache_size");
    struct Case {
        const char *key;
        const char *value;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"timeout", "7", sOKAY},        // pushed to both open databases
        {"cache_size", "777", sOKAY},   // only for databases opened later
        {"docroot", "abc", eINVOPTION}, // a file-server key
        {"nosuchkey", "1", eINVOPTION}, {"debugmode", "3", sOKAY},
    };
    // A refused key is told by its return code alone, and the pairs after it are still applied
    // because each is a separate call.
    for (const Case &c : cases) EXPECT_EQ(c.rc, kiv_sqlSetOption(hdbc_, c.key, c.value)) << c.key;
    EXPECT_EQ("7", dbOption(a, "timeout"));
    EXPECT_EQ("7", dbOption(b, "timeout"));
    EXPECT_EQ(cacheBefore, dbOption(a, "cache_size"));
    EXPECT_EQ(cacheBefore, dbOption(b, "cache_size"));
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "c", KIV_OPEN_SHARED));
    // The new database lands in slot 3 and takes both values kept on the connection: the cache
    // size that the open ones ignored and the timeout they were given directly.
    EXPECT_EQ("777", dbOption(hdbc_->dbs[3].hDb, "cache_size"));
    EXPECT_EQ("7", dbOption(hdbc_->dbs[3].hDb, "timeout"));
    // debugmode 3 turns on the table listing only; 0 clears everything.
    EXPECT_TRUE(hdbc_->debugOptTables);
    EXPECT_FALSE(hdbc_->debugOptPlan);
    EXPECT_FALSE(hdbc_->debugProc);
    // Mode 2 sets both the plan and the table flag, while mode 3 set only the table flag. The
    // modes are therefore neither rising levels nor bit masks.
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "debugmode", "2"));
    EXPECT_TRUE(hdbc_->debugOptPlan && hdbc_->debugOptTables);
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "debugmode", "0"));
    EXPECT_FALSE(hdbc_->debugOptPlan || hdbc_->debugOptTables || hdbc_->debugProc);
}

TEST_F(ConnApi, AutocommitIsRefusedInsideAnUpdateTransaction) {
    // The SQL transaction layer marks a running transaction in transType.
    hdbc_->transType = 1;
    EXPECT_EQ(eTRACTIVE, kiv_sqlSetOption(hdbc_, "autocommit", "true"));
    // The refused call must leave the option as it was.
    EXPECT_EQ(KIV_FALSE, hdbc_->opts.autocommit);
    // Ended first, so that the next refusal comes from the lock mode and not from the transaction.
    hdbc_->transType = 0;
    hdbc_->lockmode = lmEXPLICIT;
    EXPECT_EQ(eSQL_LOCKMODE, kiv_sqlSetOption(hdbc_, "autocommit", "true"));
    hdbc_->lockmode = lmIMPLICIT;
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "true"));
    EXPECT_EQ(KIV_TRUE, hdbc_->opts.autocommit);
    // The saved copy of the setting follows the option when the change is accepted.
    EXPECT_TRUE(hdbc_->svAutocommit);
}

TEST_F(ConnApi, ABadPairStopsTheStringWithEarlierPairsKept) {
    // Applied in key order: "autocommit" before "docroot" before
    // "optthreshold", which is never reached.
    const int32_t threshold = hdbc_->opts.optThreshold;
    // The pairs are written in the reverse of the order in which they are applied. Nothing is
    // rolled back on an error, so a caller that gets one must expect part of the string to be in
    // force.
    EXPECT_EQ(eINVOPTION, kiv_sqlSetOptions(hdbc_, "optthreshold=5;docroot=abc;autocommit=true"));
    EXPECT_EQ(KIV_TRUE, hdbc_->opts.autocommit);
    EXPECT_EQ(threshold, hdbc_->opts.optThreshold);
    // If the threshold had been 5 from the start, the check above could not tell whether the last
    // pair was applied.
    ASSERT_NE(5, threshold);
    ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "optthreshold=5"));
    EXPECT_EQ(5, hdbc_->opts.optThreshold);
    EXPECT_EQ(eINVNULLARG, kiv_sqlSetOptions(hdbc_, nullptr));
    EXPECT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, ""));
}

} // namespace

namespace {

TEST_F(ConnApi, DateAndTimeGettersFollowTheOptions) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOptions(hdbc_, "dateformat=dd.mm.yyyy;timeformat=hh:mm"));
    // The outputs start with values that no getter should return, so one left unwritten shows up.
    KIV_DATE_FORMAT df = -1;
    char sep = '?';
    KIV_TIME_FORMAT tf = -1;
    ASSERT_EQ(sOKAY, kiv_sqlGetDateFormat(hdbc_, &df));
    ASSERT_EQ(sOKAY, kiv_sqlGetDateSeparator(hdbc_, &sep));
    ASSERT_EQ(sOKAY, kiv_sqlGetTimeFormat(hdbc_, &tf));
    EXPECT_EQ(hdbc_->opts.date_format, df);
    // The separator is taken from the dateformat string, here the dot in dd.mm.yyyy.
    EXPECT_EQ('.', sep);
    EXPECT_EQ(hdbc_->opts.time_format, tf);
    // Comparing the getter with the stored option would also pass if the string had been ignored.
    // This at least rules out a year-first format.
    EXPECT_NE(KIV_YYYYMMDD, df);
    KIV_DATE_FORMAT df2 = -1;
    int16_t tz = 99;
    // The combined getter accepts null for the parts a caller does not want, whereas the single
    // getter below refuses a null output.
    ASSERT_EQ(sOKAY, kiv_sqlGetDateTimeFormat(hdbc_, &df2, nullptr, nullptr, &tz));
    EXPECT_EQ(df, df2);
    EXPECT_EQ(hdbc_->time_zone, tz);
    EXPECT_EQ(eINVNULLARG, kiv_sqlGetDateFormat(hdbc_, nullptr));
}

} // namespace
