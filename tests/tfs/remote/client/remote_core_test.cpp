// remote_core_test.cpp - the core engine on a remote file-server handle:
// a database named with the location of the in-process server
// ("name@127.0.0.1:port") is opened there, rows inserted and committed
// through the remote client are read back, by the same handle and by a
// second one after the first closed.
#include <filesystem>
#include <string>
#include <vector>

#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "remote_fixture.h"
#include "base/schema/schema.h"

namespace {

class RemoteCore : public kivtest::RemoteServer {
  protected:
    static KIV_TABLE_ID tableOf(KIV_DB db) {
        SCH_TBL_INFO_C t = sch_find_table_by_name(db->sch, "solo", nullptr);
        EXPECT_NE(nullptr, t);
        return t != nullptr ? sch_tbl_constant(t) : 0;
    }
    static KIV_COLUMN_ID columnOf(KIV_DB db) {
        SCH_TBL_INFO_C t = sch_find_table_by_name(db->sch, "solo", nullptr);
        SCH_COL_INFO_C c = t != nullptr ? sch_find_col_by_name(t, "s") : nullptr;
        EXPECT_NE(nullptr, c);
        return c != nullptr ? sch_col_constant(c) : 0;
    }
    // The values of every row, in table order, read under a read lock.
    static std::vector<int32_t> rows(KIV_DB db) {
        std::vector<int32_t> out;
        const KIV_TABLE_ID t = tableOf(db);
        KIV_TRANS tr = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &tr));
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, t, &c));
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            KIV_VALUE v{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, columnOf(db), SIZE_MAX, &v));
            out.push_back(v.vt.i32v);
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        EXPECT_EQ(sOKAY, kiv_transEnd(tr));
        return out;
    }
    KIV_DB opened(KIV_TFS h) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(h, &db));
        EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, "CREATE TABLE solo (s INT32);"));
        const std::string name = "coredb@127.0.0.1:" + portText_;
        EXPECT_EQ(sOKAY, kiv_dbOpen(db, name.c_str(), KIV_OPEN_SHARED)) << name;
        return db;
    }
    void roundTrip(const char *options);
};

// On a remote handle, and on a default (hybrid) handle whose own embedded
// server stays out of it.
TEST_F(RemoteCore, RowsCommittedThroughTheRemoteClientReadBack) {
    kivtest::TempDir own;
    for (const std::string &options : {std::string("tfstype=remote"), "docroot='" + own.path() + "'"}) {
        SCOPED_TRACE(options);
        ASSERT_NO_FATAL_FAILURE(roundTrip(options.c_str()));
    }
}

void RemoteCore::roundTrip(const char *options) {
    KIV_TFS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options, &h));
    KIV_DB db = opened(h);
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(1, serverLogins());

    const KIV_TABLE_ID t = tableOf(db);
    KIV_TRANS tr = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &tr));
    for (int32_t n : {11, 22, 33}) {
        KIV_COLUMN_VALUE v{};
        v.columnId = columnOf(db);
        v.value.status = vsOKAY;
        v.value.type = KIV_INT32;
        v.value.vt.i32v = n;
        ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, t, &v, 1, nullptr)) << n;
    }
    ASSERT_EQ(sOKAY, kiv_transEnd(tr));
    const std::vector<int32_t> before = rows(db);
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>({11, 22, 33}), std::vector<int32_t>(before.end() - 3, before.end()));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbFree(db));
    // The database lives in the server's document root.
    EXPECT_FALSE(std::filesystem::is_empty(root()));

    KIV_DB again = opened(h);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(before, rows(again));
    EXPECT_EQ(sOKAY, kiv_dbClose(again));
    ASSERT_EQ(sOKAY, kiv_dbFree(again));
    EXPECT_EQ(sOKAY, kiv_tfsFree(h));
    for (int i = 0; i < 500 && serverLogins() != 0; ++i) psp_sleep(10);
    EXPECT_EQ(0, serverLogins());
}

} // namespace
