// sql_trans_api_test.cpp - the public transaction calls: what each start
// reports through kiv_sqlTransStatus, rows written through the core under
// a transaction kept or undone by commit, savepoints and rollback, the
// autocommit setting an update transaction holds off, the refusals
// (transaction active or missing, read callers ending an update, calls
// inside a user-defined function, no database), and the handles a start
// hands out, which are refused once their transaction has ended; a start
// that runs out of memory leaves no transaction behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "kivsql.h"
#include "psp/system/fault_inject.h"
#include "sql/trans/sql_trans.h"
#include "sql/zsqlsys.h"
#include "sql_api_run.h"

namespace {
namespace trans_api_test {

using kivtest::sqlapi::SqlApiTest;
namespace rows = kivtest::sqlrows;

class TransApiTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return rows::kRowsDdl; }
    void loadRows() override { ASSERT_EQ(sOKAY, rows::insertRow(db_, 1, "one")); }

    ZSQL_TRANS_TYPE status() {
        ZSQL_TRANS_TYPE t = -1;
        EXPECT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
        return t;
    }
    // The ids of t's rows as committed, through SQL.
    std::string committedIds() {
        const auto got = query("SELECT id FROM t ORDER BY id");
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::string out;
        for (const auto &r : got.rows) out += r.at(0) + ";";
        return out;
    }
    // The last code recorded on the connection.
    KIV_RETCODE lastCode() {
        KIV_RETCODE rc = sOKAY;
        char text[200];
        EXPECT_EQ(sOKAY, kiv_sqlGetLastError(hdbc_, &rc, text, sizeof text));
        return rc;
    }
};

using Call = std::function<KIV_RETCODE(KIV_SQL)>;

TEST_F(TransApiTest, StatusReportsEachStartAndNoneAfterItsEnd) {
    struct Case {
        const char *name;
        Call start;
        ZSQL_TRANS_TYPE type;
        Call end;
    };
    const std::vector<Case> cases = {
        {"update/commit", [](KIV_SQL h) { return kiv_sqlStartUpdate(h, nullptr, nullptr, nullptr); }, transTypeUpdate,
         kiv_sqlEnd},
        {"update/rollback", [](KIV_SQL h) { return kiv_sqlStartUpdate(h, nullptr, nullptr, nullptr); }, transTypeUpdate,
         kiv_sqlEndRollback},
        {"read/commit", [](KIV_SQL h) { return kiv_sqlStartRead(h, nullptr, nullptr); }, transTypeRead, kiv_sqlEnd},
        {"snapshot/rollback", [](KIV_SQL h) { return kiv_sqlStartSnapshot(h, nullptr, nullptr); }, transTypeSnapshot,
         kiv_sqlEndRollback},
        {"transact read", [](KIV_SQL h) { return kiv_sqlTransact(h, sqlSTART, transTypeRead, nullptr); }, transTypeRead,
         [](KIV_SQL h) { return kiv_sqlTransact(h, sqlCOMMIT, transTypeRead, nullptr); }},
        {"transact update", [](KIV_SQL h) { return kiv_sqlTransact(h, sqlSTART, transTypeUpdate, nullptr); },
         transTypeUpdate, [](KIV_SQL h) { return kiv_sqlTransact(h, sqlROLLBACK, transTypeUpdate, nullptr); }},
        {"transact snapshot", [](KIV_SQL h) { return kiv_sqlTransact(h, sqlSTART, transTypeSnapshot, nullptr); },
         transTypeSnapshot, [](KIV_SQL h) { return kiv_sqlTransact(h, sqlCOMMIT, transTypeSnapshot, nullptr); }},
    };
    EXPECT_EQ(transTypeNone, status());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, c.start(hdbc_)) << lastInfo();
        EXPECT_EQ(c.type, status());
        // A second start of any kind is refused while one runs.
        EXPECT_EQ(eTRACTIVE, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
        EXPECT_EQ(eTRACTIVE, lastCode());
        EXPECT_EQ(eTRACTIVE, kiv_sqlStartRead(hdbc_, nullptr, nullptr));
        EXPECT_EQ(c.type, status());
        ASSERT_EQ(sOKAY, c.end(hdbc_)) << lastInfo();
        EXPECT_EQ(transTypeNone, status());
    }
    EXPECT_EQ(eINVNULLARG, kiv_sqlTransStatus(hdbc_, nullptr));
    EXPECT_EQ(eINVNULLARG, lastCode());
    EXPECT_EQ(eINVHANDLE, kiv_sqlTransStatus(nullptr, nullptr));
}

TEST_F(TransApiTest, CommitKeepsAndRollbackUndoesRowsWrittenUnderTheTransaction) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << lastInfo();
    EXPECT_EQ("1;", committedIds());

    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ("1;2;", committedIds());
}

TEST_F(TransApiTest, SavepointsRollBackAndReleaseTheirRows) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    ASSERT_EQ(sOKAY, kiv_sqlSavepoint(hdbc_, "sp1")) << lastInfo();
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 3, "three"));
    ASSERT_EQ(sOKAY, kiv_sqlSavepoint(hdbc_, "sp2")) << lastInfo();
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 4, "four"));
    // Back to sp2 (which stays set): row 4 goes.
    ASSERT_EQ(sOKAY, kiv_sqlEndRollbackEx(hdbc_, "sp2")) << lastInfo();
    EXPECT_EQ(transTypeUpdate, status());
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 5, "five"));
    // Releasing sp1 keeps rows 3 and 5 and forgets sp1 and sp2.
    ASSERT_EQ(sOKAY, kiv_sqlRelease(hdbc_, "sp1")) << lastInfo();
    EXPECT_EQ(eINVTRID, kiv_sqlEndRollbackEx(hdbc_, "sp2"));
    EXPECT_EQ(eINVTRID, kiv_sqlRelease(hdbc_, "sp1"));
    EXPECT_EQ(eINVTRID, lastCode());
    // A savepoint through the single entry, then a rollback to it.
    ASSERT_EQ(sOKAY, kiv_sqlTransact(hdbc_, sqlSAVEPOINT, transTypeUpdate, "sp3")) << lastInfo();
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 6, "six"));
    ASSERT_EQ(sOKAY, kiv_sqlTransact(hdbc_, sqlROLLBACK, transTypeUpdate, "sp3")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlTransact(hdbc_, sqlRELEASE, transTypeUpdate, "sp3")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlTransact(hdbc_, sqlPRECOMMIT, transTypeUpdate, nullptr)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ("1;2;3;5;", committedIds());
}

TEST_F(TransApiTest, RollbackToTheTransactionsOwnNameRollsItAllBack) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, kiv_sqlSavepoint(hdbc_, "sp"));
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollbackEx(hdbc_, "$SQLTRANS")) << lastInfo();
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ("1;", committedIds());
}

TEST_F(TransApiTest, UpdateTransactionHoldsAutocommitOffAndPutsItBack) {
    for (const char *setting : {"1", "0"}) {
        for (const Call &end : {Call(kiv_sqlEnd), Call(kiv_sqlEndRollback)}) {
            SCOPED_TRACE(setting);
            ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", setting)) << lastInfo();
            const KIV_BOOL_T before = hdbc_->opts.autocommit;
            ASSERT_EQ(setting[0] == '1', before != KIV_FALSE);
            ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
            EXPECT_EQ(KIV_FALSE, hdbc_->opts.autocommit);
            ASSERT_EQ(sOKAY, end(hdbc_));
            EXPECT_EQ(before, hdbc_->opts.autocommit);
        }
    }
    // A read transaction leaves it alone.
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1"));
    ASSERT_EQ(sOKAY, kiv_sqlStartRead(hdbc_, nullptr, nullptr));
    EXPECT_NE(KIV_FALSE, hdbc_->opts.autocommit);
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
}

// Under autocommit each modification commits its own transaction as it
// ends, and its statement keeps what it ran on: the count of the rows it
// changed (the commit closes the other statements' results, not its own).
TEST_F(TransApiTest, AutocommitCommitsEachModificationAndKeepsItsRowCount) {
    ASSERT_EQ("1;", committedIds()); // a query has run on the connection before
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1"));
    struct Case {
        const char *sql;
        uint64_t count;
        const char *ids; // t's ids after it
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES (2, 'two')", 1, "1;2;"},
        {"INSERT INTO t (id, name) VALUES (3, 'three')", 1, "1;2;3;"},
        {"UPDATE t SET name = 'many' WHERE id > 1", 2, "1;2;3;"},
        {"DELETE FROM t WHERE id < 3", 2, "3;"},
        {"DELETE FROM t WHERE id > 100", 0, "3;"},
    };
    KIV_STMT s = stmt();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, c.sql)) << lastInfo();
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        uint64_t n = 99;
        EXPECT_EQ(sOKAY, kiv_stmtGetRowCount(s, &n)) << lastInfo();
        EXPECT_EQ(c.count, n);
        EXPECT_EQ(transTypeNone, status());
        // Committed: a rollback now has nothing to undo.
        ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));
        EXPECT_EQ(c.ids, committedIds());
    }
    EXPECT_EQ(std::vector<std::string>{"3 many"}, rows::rows(db_));
}

TEST_F(TransApiTest, RefusalsLeaveTheTransactionAsItWas) {
    // No transaction: nothing to set a savepoint in or precommit.
    EXPECT_EQ(eTRNOTACT, kiv_sqlSavepoint(hdbc_, "sp"));
    EXPECT_EQ(eTRNOTACT, kiv_sqlPrecommit(hdbc_));
    EXPECT_EQ(eTRNOTACT, lastCode());

    ASSERT_EQ(sOKAY, kiv_sqlStartRead(hdbc_, nullptr, nullptr));
    EXPECT_EQ(eTRNOTACT, kiv_sqlPrecommit(hdbc_));
    EXPECT_EQ(eTRNOTACT, kiv_sqlSavepoint(hdbc_, "sp"));
    EXPECT_EQ(transTypeRead, status());
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));

    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    for (STMT_TYPE stype : {sqlCOMMIT, sqlROLLBACK, sqlPRECOMMIT}) {
        for (ZSQL_TRANS_TYPE reader : {transTypeRead, transTypeSnapshot}) {
            SCOPED_TRACE(std::to_string(stype) + "/" + std::to_string(reader));
            EXPECT_EQ(eSQL_RDONLYFLAG, kiv_sqlTransact(hdbc_, stype, reader, nullptr));
            EXPECT_EQ(eSQL_RDONLYFLAG, lastCode());
            EXPECT_EQ(transTypeUpdate, status());
        }
    }
    EXPECT_EQ(eSQL_INVTXTYPE, kiv_sqlTransact(hdbc_, sqlSELECT, transTypeUpdate, nullptr));
    EXPECT_EQ(eSQL_INVTXTYPE, kiv_sqlTransact(hdbc_, sqlSTART, transTypeSavepoint, nullptr));
    EXPECT_EQ(eSQL_INVTXTYPE, lastCode());
    EXPECT_EQ(eINVNULLARG, kiv_sqlSavepoint(hdbc_, nullptr));
    EXPECT_EQ(eINVTRID, kiv_sqlEndRollbackEx(hdbc_, "nosuch"));
    EXPECT_EQ(transTypeUpdate, status());
    // The refused calls neither ended nor undid the transaction.
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ("1;2;", committedIds());
}

TEST_F(TransApiTest, CallsInsideAUserDefinedFunctionAreRefused) {
    KIV_SQL_TRANS trans = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, &trans));
    const std::vector<std::pair<const char *, Call>> calls = {
        {"TransEnd", [trans](KIV_SQL) { return kiv_sqlTransEnd(trans); }},
        {"TransEndRollback", [trans](KIV_SQL) { return kiv_sqlTransEndRollback(trans); }},
        {"TransFree", [trans](KIV_SQL) { return kiv_sqlTransFree(trans); }},
        {"StartUpdate", [](KIV_SQL h) { return kiv_sqlStartUpdate(h, nullptr, nullptr, nullptr); }},
        {"StartRead", [](KIV_SQL h) { return kiv_sqlStartRead(h, nullptr, nullptr); }},
        {"StartSnapshot", [](KIV_SQL h) { return kiv_sqlStartSnapshot(h, nullptr, nullptr); }},
        {"Savepoint", [](KIV_SQL h) { return kiv_sqlSavepoint(h, "sp"); }},
        {"Release", [](KIV_SQL h) { return kiv_sqlRelease(h, "sp"); }},
        {"RollbackEx", [](KIV_SQL h) { return kiv_sqlEndRollbackEx(h, nullptr); }},
        {"Precommit", kiv_sqlPrecommit},
        {"End", kiv_sqlEnd},
        {"EndRollback", kiv_sqlEndRollback},
        {"Transact commit", [](KIV_SQL h) { return kiv_sqlTransact(h, sqlCOMMIT, transTypeUpdate, nullptr); }},
    };
    hdbc_->udfNest = 1;
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eSQL_NOTINUDF, call(hdbc_));
        EXPECT_EQ(eSQL_NOTINUDF, lastCode());
        EXPECT_EQ(transTypeUpdate, status()); // the status call is allowed
    }
    hdbc_->udfNest = 0;
    ASSERT_EQ(sOKAY, kiv_sqlTransEnd(trans)) << lastInfo();
}

TEST_F(TransApiTest, StartsNeedAUserDatabase) {
    ASSERT_EQ(sOKAY, kiv_sqlCloseDatabase(hdbc_, kApiDb)) << lastInfo();
    // Only the system catalog is open.
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlStartRead(hdbc_, nullptr, nullptr));
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlStartSnapshot(hdbc_, nullptr, nullptr));
    EXPECT_EQ(eDBNOTOPEN, lastCode());
    EXPECT_EQ(transTypeNone, status());

    // A connection that never connected has no database at all.
    KIV_SQL bare = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &bare));
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlStartRead(bare, nullptr, nullptr));
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlEnd(bare));
    EXPECT_EQ(eINVHANDLE, kiv_sqlStartRead(nullptr, nullptr, nullptr));
    EXPECT_EQ(sOKAY, kiv_sqlFree(bare));
}

TEST_F(TransApiTest, StartWithTableListsLocksThatDatabase) {
    KIV_SQL_TRANS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, "t", nullptr, &h)) << lastInfo();
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    ASSERT_EQ(sOKAY, kiv_sqlTransEnd(h)) << lastInfo();
    EXPECT_EQ("1;2;", committedIds());
    EXPECT_EQ(eTABNOTFOUND, kiv_sqlStartUpdate(hdbc_, "nosuch", nullptr, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(eTABNOTFOUND, lastCode());
    EXPECT_EQ(transTypeNone, status());
}

TEST_F(TransApiTest, HandlesEndTheirTransactionAndAreRefusedAfterwards) {
    // Commit through the handle.
    KIV_SQL_TRANS h = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, &h));
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 2, "two"));
    ASSERT_EQ(sOKAY, kiv_sqlTransEnd(h)) << lastInfo();
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ("1;2;", committedIds());
    // The ended handle is refused, also once another transaction runs
    // under the same name.
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    EXPECT_EQ(eINVTRID, kiv_sqlTransEnd(h));
    EXPECT_EQ(eINVTRID, kiv_sqlTransEndRollback(h));
    EXPECT_EQ(eINVTRID, kiv_sqlTransFree(h));
    EXPECT_EQ(transTypeUpdate, status());
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));

    // Rollback through the handle.
    ASSERT_EQ(sOKAY, kiv_sqlStartRead(hdbc_, nullptr, &h));
    ASSERT_EQ(sOKAY, kiv_sqlTransEndRollback(h)) << lastInfo();
    EXPECT_EQ(transTypeNone, status());

    // Freeing a handle whose transaction runs rolls it back; a second free
    // is refused.
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, &h));
    ASSERT_EQ(sOKAY, rows::insertRow(db_, 3, "three"));
    ASSERT_EQ(sOKAY, kiv_sqlTransFree(h)) << lastInfo();
    EXPECT_EQ(transTypeNone, status());
    EXPECT_EQ(eINVTRID, kiv_sqlTransFree(h));
    EXPECT_EQ("1;2;", committedIds());

    // A handle ended by the connection's own end call is refused too.
    ASSERT_EQ(sOKAY, kiv_sqlStartSnapshot(hdbc_, nullptr, &h));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
    EXPECT_EQ(eINVTRID, kiv_sqlTransEnd(h));

    // So is one whose connection disconnected (its transaction rolled
    // back with the databases).
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, &h));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_)) << lastInfo();
    EXPECT_EQ(eINVTRID, kiv_sqlTransFree(h));
    EXPECT_EQ(transTypeNone, status());

    for (auto call : {kiv_sqlTransEnd, kiv_sqlTransEndRollback, kiv_sqlTransFree})
        EXPECT_EQ(eINVNULLARG, call(nullptr));
}

TEST_F(TransApiTest, AStartThatRunsOutOfMemoryLeavesNoTransaction) {
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        KIV_SQL_TRANS h = nullptr;
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, &h);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            EXPECT_EQ(transTypeUpdate, status());
            EXPECT_EQ(sOKAY, kiv_sqlTransEnd(h)) << lastInfo();
        } else {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(nullptr, h);
            EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
        }
        EXPECT_EQ(transTypeNone, status());
        if (testing::Test::HasFailure() || (rc == sOKAY && !hit)) break;
    }
    EXPECT_GT(failures, 0u);
    EXPECT_EQ("1;", committedIds());
}

} // namespace trans_api_test
} // namespace
