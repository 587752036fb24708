// trans_shared_fixture.h - handles in shared mode driven through the real
// transaction starts and ends (dbStartRead, dbStartUpdate, dbStartSnapshot,
// transEnd), each on a login of its own on one embedded file server (see
// TableLockTest), with the item cache's own callbacks so that commits
// write: every database a handle opens holds committed rows 1..3 of the
// reference catalog's tables "owner" and "member".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marks_fixture.h"
#include "table_lock_fixture.h"

namespace kivtest {

class SharedTransTest : public TableLockTest {
  public:
    SharedTransTest() { callbacks_ = rows::cacheCallbacks(); }

    void SetUp() override {
        TableLockTest::SetUp();
        ASSERT_EQ(sOKAY, seedRows(a_));
    }

    // A handle (as open gives it) whose databases hold the rows.
    KIV_DB openRows(const std::vector<std::string> &members, bool named = true) {
        KIV_DB db = open(members, named);
        if (db != nullptr) {
            EXPECT_EQ(sOKAY, seedRows(db));
        }
        return db;
    }

    // Makes the handle ready for rows and, unless an earlier handle did,
    // stores item zero and rows 1..3 valued 10, 20, 30 of owner and member
    // in each member, in an update transaction of its own (a union, read-only
    // otherwise, is written to for this).
    static KIV_RETCODE seedRows(KIV_DB db) {
        KIV_TRY(rows::prepare(db));
        const auto readOnly = db->db_read_only;
        db->db_read_only = DB_READ_WRITE;
        KIV_TRANS t = nullptr;
        KIV_RETCODE rc = dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t);
        for (KIV_UNO u = 0; rc == sOKAY && u < db->no_of_unions; ++u)
            for (const char *table : {"owner", "member"})
                if (rc == sOKAY) rc = rows::seed(db, table, u);
        if (rc == sOKAY)
            rc = transEnd(t);
        else if (t != nullptr)
            (void)transEndRollback(t); // the seeding's failure is the answer
        db->db_read_only = readOnly;
        return rc;
    }

    // The starts with their marks handed out, and the end of the newest.
    static KIV_RETCODE read(KIV_DB db, std::vector<KIV_TABLE_ID> tables, KIV_TRANS *out = nullptr) {
        KIV_TRANS t = nullptr;
        return dbStartRead(db, tables.data(), static_cast<uint32_t>(tables.size()), KIV_FALSE,
                           out != nullptr ? out : &t);
    }
    static KIV_RETCODE update(KIV_DB db, std::vector<KIV_TABLE_ID> writes, std::vector<KIV_TABLE_ID> reads = {},
                              KIV_TRANS *out = nullptr) {
        KIV_TRANS t = nullptr;
        return dbStartUpdate(db, writes.data(), static_cast<uint32_t>(writes.size()), reads.data(),
                             static_cast<uint32_t>(reads.size()), out != nullptr ? out : &t);
    }
    static KIV_RETCODE snapshot(KIV_DB db, std::vector<KIV_TABLE_ID> tables) {
        KIV_TRANS t = nullptr;
        return dbStartSnapshot(db, tables.data(), static_cast<uint32_t>(tables.size()), KIV_FALSE, &t);
    }
    static KIV_RETCODE end(KIV_DB db) {
        EXPECT_TRUE(active(db));
        return active(db) ? transEnd(db->trmark) : eNOSTART;
    }

    // The kinds of the chain's marks, newest first ("65 34").
    static std::string chain(KIV_DB db) {
        std::string s;
        for (KIV_TRANS m = db->trmark; m != nullptr && m != db->excl_mark; m = m->trnext)
            s += (s.empty() ? "" : " ") + std::to_string(m->transType);
        return s;
    }
    // The error handle's info text of the last raise.
    static std::string info(KIV_DB db) { return kivtest::errorInfo(db->head.hErr); }
};

} // namespace kivtest
