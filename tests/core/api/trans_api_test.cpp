// trans_api_test.cpp - the public transaction calls: the transaction status
// in each state a handle can be in, precommits (through the handle and
// through a transaction handle), rolling back to a mark's start, the
// answers of a transaction handle after it was freed or its transaction
// ended, and starts that meet another handle's catalog change (repeated
// once, failing on a lock time-out, given up under a steady stream of
// changes).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "core/cursor/cursor.h"
#include "core/cursor/cursor_insert.h"
#include "core/cursor/row_cursors.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "core/db/open_database.h"
#include "ddl_catalog.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "kivretcode.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "core/trans/trans.h"

namespace kivtest {
namespace {

const char *const kDdl = "CREATE TABLE t (id INT32 PRIMARY KEY, v INT32);\n";
// The same database with one more table: what another handle's DDL makes.
const char *const kDdlMore = "CREATE TABLE t (id INT32 PRIMARY KEY, v INT32);\n"
                             "CREATE TABLE u (w INT32 PRIMARY KEY);\n";

struct Reported {
    KIV_RETCODE code;
    std::string message;
};

class TransApi : public CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        v1_ = catalogFromDdl(kDdl);
        v2_ = catalogFromDdl(kDdlMore);
        ASSERT_FALSE(v1_.empty());
        ASSERT_FALSE(v2_.empty());
    }
    void TearDown() override {
        for (KIV_DB db : handles_) {
            const KIV_RETCODE rc = dbClose(db, KIV_FALSE, KIV_TRUE);
            EXPECT_TRUE(rc == sOKAY || rc == sTRABORTED) << rc;
            EXPECT_EQ(sOKAY, dbFree(db));
        }
        handles_.clear();
        CoreDbTest::TearDown();
    }

    // A handle opened on name as the open does it, the database made at
    // catalog v1 when missing; its lock requests wait a second at most, and
    // its failures are reported to reported_. Closed and freed by TearDown.
    KIV_DB open(const std::string &name, KIV_OPEN_MODE mode) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
        if (db == nullptr) return nullptr;
        handles_.push_back(db);
        db->head.catalog = const_cast<char *>(v1_.c_str()); // not the handle's own
        EXPECT_EQ(sOKAY, dbSetOptions(db, "timeout=1"));
        DB_OPEN_INFO *names = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, parseDatabaseNames(name.c_str(), &names, &n, db->head.hErr));
        EXPECT_EQ(sOKAY, openDatabase(db, names, mode, nullptr));
        cleanup_dbinfo(n, names);
        if (!db->open) return nullptr;
        db->errorProc = record;
        db->errorData = &reported_;
        return db;
    }

    static std::string info(KIV_DB db) { return errorInfo(db->head.hErr); }

    static void record(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
        static_cast<std::vector<Reported> *>(data)->push_back({code, message != nullptr ? message : "(null)"});
    }

    static KIV_TABLE_ID tableId(KIV_DB db, const char *name) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, name, nullptr);
        return ti != nullptr ? sch_tbl_constant(ti) : 0;
    }

    // Inserts the row (id, id * 10) into t.
    static KIV_RETCODE insert(KIV_DB db, int32_t id) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "t", nullptr);
        if (ti == nullptr) return eINVTABID;
        KIV_COLUMN_VALUE cv[2] = {};
        const char *names[2] = {"id", "v"};
        for (int i = 0; i < 2; ++i) {
            SCH_COL_INFO_C ci = sch_find_col_by_name(ti, names[i]);
            cv[i].columnId = sch_col_constant(ci);
            cv[i].value.type = sch_col_data_type(ci);
            cv[i].value.status = vsOKAY;
            cv[i].value.vt.i32v = i == 0 ? id : id * 10;
        }
        return dbInsertRowByValue(db, ti, cv, 2, 0, KIV_FALSE, nullptr);
    }

    // The rows of t the handle sees (its running transaction reads them).
    static int rows(KIV_DB db) {
        KIV_CURSOR c = nullptr;
        if (dbGetRows(db, tableId(db, "t"), &c) != sOKAY) return -1;
        int n = 0;
        for (KIV_RETCODE rc = cursorMoveToFirst(c); rc == sOKAY; rc = cursorMoveToNext(c)) ++n;
        EXPECT_EQ(sOKAY, cursorFree(c));
        return n;
    }

    // The rows of t another look sees: a read transaction of its own.
    static int committedRows(KIV_DB db) {
        KIV_TRANS t = nullptr;
        const KIV_TABLE_ID tid = tableId(db, "t");
        if (kiv_dbStartRead(db, &tid, 1, &t) != sOKAY) return -1;
        const int n = rows(db);
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return n;
    }

    static KIV_TRANS_STATUS status(KIV_DB db) {
        KIV_TRANS_STATUS s = KIV_TRANS_STATUS(0);
        EXPECT_EQ(sOKAY, kiv_dbGetTransactionStatus(db, &s));
        return s;
    }

    std::string v1_, v2_;
    std::vector<Reported> reported_;
    std::vector<KIV_DB> handles_;
};

// ---- the transaction status --------------------------------------------------

TEST_F(TransApi, TransactionStatusInEachState) {
    KIV_DB shared = open("st_shared", KIV_OPEN_SHARED);
    KIV_DB excl = open("st_excl", KIV_OPEN_EXCLUSIVE);
    ASSERT_NE(nullptr, shared);
    ASSERT_NE(nullptr, excl);
    struct Case {
        const char *name;
        KIV_DB db;
        std::function<void(KIV_DB, KIV_TABLE_ID)> setUp;
        KIV_TRANS_STATUS expected;
    };
    auto update = [](KIV_DB db, const KIV_TABLE_ID *tables) {
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, tables, tables == KIV_LOCK_ALL ? 0 : 1, KIV_LOCK_NONE, 0, nullptr));
    };
    const Case cases[] = {
        {"exclusive, nothing running", excl, [](KIV_DB, KIV_TABLE_ID) {}, KIV_TRANS_NONE},
        {"shared, nothing running", shared, [](KIV_DB, KIV_TABLE_ID) {}, KIV_TRANS_NONE},
        {"read", shared, [](KIV_DB db, KIV_TABLE_ID t) { ASSERT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, nullptr)); },
         KIV_TRANS_READ},
        {"snapshot of a table", shared,
         [](KIV_DB db, KIV_TABLE_ID t) { ASSERT_EQ(sOKAY, kiv_dbStartSnapshot(db, &t, 1, nullptr)); },
         KIV_TRANS_SNAPSHOT},
        {"snapshot of the whole database", shared,
         [](KIV_DB db, KIV_TABLE_ID) { ASSERT_EQ(sOKAY, kiv_dbStartSnapshot(db, KIV_LOCK_ALL, 0, nullptr)); },
         KIV_TRANS_SNAPSHOT},
        {"update before any change", shared, [&](KIV_DB db, KIV_TABLE_ID t) { update(db, &t); }, KIV_TRANS_UNKNOWN},
        {"update that inserted a row", shared,
         [&](KIV_DB db, KIV_TABLE_ID t) {
             update(db, &t);
             ASSERT_EQ(sOKAY, insert(db, 1));
         },
         KIV_TRANS_UPDATE},
        {"update that emptied the database", shared,
         [&](KIV_DB db, KIV_TABLE_ID) {
             update(db, KIV_LOCK_ALL);
             ASSERT_EQ(sOKAY, dbInitialize(db));
         },
         KIV_TRANS_INITIALIZE},
        {"read nested in an update that inserted", shared,
         [&](KIV_DB db, KIV_TABLE_ID t) {
             update(db, &t);
             ASSERT_EQ(sOKAY, insert(db, 2));
             ASSERT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, nullptr));
         },
         KIV_TRANS_UPDATE},
        {"update started inside a read", shared,
         [&](KIV_DB db, KIV_TABLE_ID t) {
             ASSERT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, nullptr));
             update(db, &t);
         },
         KIV_TRANS_UNKNOWN},
        {"precommitted update", shared,
         [&](KIV_DB db, KIV_TABLE_ID t) {
             update(db, &t);
             ASSERT_EQ(sOKAY, insert(db, 3));
             ASSERT_EQ(sOKAY, kiv_dbPrecommit(db));
         },
         KIV_TRANS_UPDATE},
        {"exclusive update that inserted a row", excl,
         [&](KIV_DB db, KIV_TABLE_ID t) {
             update(db, &t);
             ASSERT_EQ(sOKAY, insert(db, 4));
         },
         KIV_TRANS_UPDATE},
        {"exclusive read", excl,
         [](KIV_DB db, KIV_TABLE_ID t) {
             // Without a handle the read of an exclusive handle, which holds
             // no lock, would end at once.
             KIV_TRANS held = nullptr;
             ASSERT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &held));
         },
         KIV_TRANS_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(c.db, tableId(c.db, "t"));
        EXPECT_EQ(c.expected, status(c.db));
        // Whatever ran is undone, and nothing is left running.
        EXPECT_EQ(sOKAY, kiv_dbEndRollback(c.db));
        EXPECT_EQ(KIV_TRANS_NONE, status(c.db));
    }
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(0, committedRows(shared));
}

// ---- precommit -------------------------------------------------------------------

TEST_F(TransApi, PrecommitNeedsARootUpdate) {
    KIV_DB db = open("precommit", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID t = tableId(db, "t");

    // Without a transaction, and inside a read: nothing to precommit.
    EXPECT_EQ(eNOSTART, kiv_dbPrecommit(db));
    KIV_TRANS read = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &read));
    EXPECT_EQ(eNOSTART, kiv_dbPrecommit(db));
    EXPECT_EQ(eNOTROOTUPDATETRANS, kiv_transPrecommit(read));
    ASSERT_EQ(3u, reported_.size());
    EXPECT_EQ(eNOSTART, reported_[0].code);
    EXPECT_EQ("Error in kiv_dbPrecommit (eNOSTART): " + std::string(kiv_retcodeGetDescription(eNOSTART)) +
                  ": dbPrecommit",
              reported_[1].message);
    EXPECT_EQ(eNOTROOTUPDATETRANS, reported_[2].code);
    EXPECT_EQ(0, db->tr_precommitted);
    ASSERT_EQ(sOKAY, kiv_transEnd(read));

    // A nested update mark is no root.
    KIV_TRANS root = nullptr, nested = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &root));
    ASSERT_EQ(sOKAY, insert(db, 1));
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &nested));
    ASSERT_EQ(sOKAY, insert(db, 2));
    EXPECT_EQ(eNOTROOTUPDATETRANS, kiv_transPrecommit(nested));
    EXPECT_EQ(0, db->tr_precommitted);

    // The root precommits; the mark nested in it ends with the precommit,
    // and the handle then only ends or looks.
    ASSERT_EQ(sOKAY, kiv_transPrecommit(root));
    EXPECT_NE(0, db->tr_precommitted);
    EXPECT_EQ(root, db->trmark);
    EXPECT_EQ(eINVTRANSID, kiv_transEnd(nested));
    EXPECT_EQ(ePRECOMMITTED, kiv_dbStartRead(db, &t, 1, nullptr));
    EXPECT_EQ(KIV_TRANS_UPDATE, status(db));
    ASSERT_EQ(sOKAY, kiv_transEnd(root));
    EXPECT_EQ(0, db->tr_precommitted);
    EXPECT_EQ(2, committedRows(db));

    // Through the handle.
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, insert(db, 3));
    ASSERT_EQ(sOKAY, kiv_dbPrecommit(db));
    EXPECT_NE(0, db->tr_precommitted);
    ASSERT_EQ(sOKAY, kiv_dbEnd(db));
    EXPECT_EQ(3, committedRows(db));
}

// ---- rolling back to a mark's start ----------------------------------------------------

TEST_F(TransApi, RollbackUndoesSinceTheMarkAndKeepsItRunning) {
    KIV_DB db = open("rollback", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID t = tableId(db, "t");
    KIV_TRANS root = nullptr, nested = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &root));
    ASSERT_EQ(sOKAY, insert(db, 1));
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &nested));
    ASSERT_EQ(sOKAY, insert(db, 2));
    EXPECT_EQ(2, rows(db));

    // To the nested mark's start: its row goes, the root's stays.
    ASSERT_EQ(sOKAY, kiv_transRollback(nested));
    EXPECT_EQ(1, rows(db));
    EXPECT_EQ(nested, db->trmark);

    // To the root's start: the nested mark goes with what it did.
    ASSERT_EQ(sOKAY, insert(db, 3));
    ASSERT_EQ(sOKAY, kiv_transRollback(root));
    EXPECT_EQ(0, rows(db));
    EXPECT_EQ(root, db->trmark);
    EXPECT_EQ(eINVTRANSID, kiv_transFree(nested));

    // The root still runs, holds its lock, and commits what follows.
    KIV_LOCK_STATUS lock = KIV_LOCK_FREE;
    ASSERT_EQ(sOKAY, kiv_dbGetLockStatus(db, t, &lock));
    EXPECT_EQ(KIV_LOCK_WRITE, lock);
    ASSERT_EQ(sOKAY, insert(db, 4));
    ASSERT_EQ(sOKAY, kiv_transEnd(root));
    EXPECT_EQ(1, committedRows(db));
    EXPECT_TRUE(reported_.empty());
}

// ---- transaction handles that are gone ------------------------------------------------

// Every call on a transaction handle, in id order.
const std::vector<std::pair<const char *, KIV_RETCODE (*)(KIV_TRANS)>> kTransCalls = {
    {"kiv_transEnd", kiv_transEnd},           {"kiv_transEndRollback", kiv_transEndRollback},
    {"kiv_transFree", kiv_transFree},         {"kiv_transPrecommit", kiv_transPrecommit},
    {"kiv_transRollback", kiv_transRollback},
};

// A handle whose mark is gone, whichever way it went, answers eINVTRANSID
// to every call, records nothing and calls no callback. The marks that a
// free merges into their parent are gone at once; the record the handle
// points at is the handle's own and stays readable (AddressSanitizer would
// report a read of freed memory). Its record is not handed to the next
// mark either: a start right after the free gets another handle, which the
// stale one cannot touch.
TEST_F(TransApi, AGoneHandleAnswersInvalidToEveryCall) {
    KIV_DB db = open("gone", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID t = tableId(db, "t");
    struct Case {
        const char *name;
        // Leaves a root transaction running and returns a handle that is gone.
        std::function<KIV_TRANS()> make;
    };
    auto startRoot = [&] { ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, nullptr)); };
    const Case cases[] = {
        {"nested read merged by its free",
         [&] {
             startRoot();
             KIV_TRANS n = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_NONE, 0, &n));
             EXPECT_EQ(sOKAY, kiv_transFree(n));
             return n;
         }},
        {"nested update merged by its free",
         [&] {
             startRoot();
             KIV_TRANS n = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_NONE, 0, KIV_LOCK_NONE, 0, &n));
             EXPECT_EQ(sOKAY, insert(db, 7));
             EXPECT_EQ(sOKAY, kiv_transFree(n));
             return n;
         }},
        {"nested mark holding a lock, freed (it stays until the root ends)",
         [&] {
             // The root locks no table of its own, so the nested read's lock
             // on t is the mark's.
             EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_NONE, 0, KIV_LOCK_NONE, 0, nullptr));
             KIV_TRANS n = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &n));
             EXPECT_NE(0u, n->numReadLocks);
             EXPECT_EQ(sOKAY, kiv_transFree(n));
             EXPECT_EQ(n, db->trmark) << "flagged freed, not merged";
             return n;
         }},
        {"root freed (it runs on)",
         [&] {
             KIV_TRANS r = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &r));
             EXPECT_EQ(sOKAY, kiv_transFree(r));
             return r;
         }},
        {"nested mark ended through its handle",
         [&] {
             startRoot();
             KIV_TRANS n = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &n));
             EXPECT_EQ(sOKAY, kiv_transEnd(n));
             return n;
         }},
        {"root rolled back through its handle",
         [&] {
             KIV_TRANS r = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, &r));
             EXPECT_EQ(sOKAY, kiv_transEndRollback(r));
             startRoot();
             return r;
         }},
        {"root ended through the database handle",
         [&] {
             KIV_TRANS r = nullptr;
             EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &r));
             EXPECT_EQ(sOKAY, kiv_dbEnd(db));
             startRoot();
             return r;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS gone = c.make();
        ASSERT_NE(nullptr, gone);
        ASSERT_TRUE(is_trans_active(db));
        // The next mark is another record.
        KIV_TRANS next = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_NONE, 0, &next));
        EXPECT_NE(gone, next);
        ASSERT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, eNOTFOUND));
        reported_.clear();
        for (const auto &[name, call] : kTransCalls) {
            SCOPED_TRACE(name);
            EXPECT_EQ(eINVTRANSID, call(gone));
        }
        EXPECT_TRUE(reported_.empty());
        EXPECT_EQ(eNOTFOUND, kivErrorStat(db->head.hErr)) << "nothing recorded";
        // The calls changed nothing: the next mark and the root still run.
        EXPECT_EQ(next, db->trmark);
        EXPECT_EQ(sOKAY, kiv_transEnd(next));
        EXPECT_TRUE(is_trans_active(db));
        EXPECT_EQ(sOKAY, kiv_dbEndRollback(db));
        EXPECT_EQ(eINVTRANSID, kiv_transEnd(gone));
    }
    EXPECT_EQ(0, committedRows(db));
}

// A stale handle stays refused while many more of the application's marks
// come and go, and the records kept for that do not grow with the number
// of transactions a handle runs.
TEST_F(TransApi, GoneHandlesStayRefusedAndTheirRecordsStayBounded) {
    KIV_DB db = open("bounded", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    KIV_TRANS first = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_NONE, 0, &first));
    ASSERT_EQ(sOKAY, kiv_transEnd(first));
    // Two records retire in each round: the first one stays retired (and
    // refused) through as many rounds as make up the records kept.
    for (uint32_t i = 0; i < KIV_TRANS_RETIRED_KEPT / 2; ++i) {
        KIV_TRANS root = nullptr, nested = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_NONE, 0, &root));
        ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_NONE, 0, &nested));
        EXPECT_NE(first, root);
        EXPECT_NE(first, nested);
        ASSERT_EQ(sOKAY, kiv_transFree(nested));
        ASSERT_EQ(sOKAY, kiv_transEnd(root));
        ASSERT_EQ(eINVTRANSID, kiv_transEnd(first)) << "after " << i + 1 << " more transactions";
    }
    // Those kept, and the two the application held at once.
    EXPECT_LE(db->numRetiredMarks, KIV_TRANS_RETIRED_KEPT + 2);
    for (int i = 0; i < 1000; ++i) {
        KIV_TRANS r = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartRead(db, KIV_LOCK_NONE, 0, &r));
        ASSERT_EQ(sOKAY, kiv_transEnd(r));
    }
    EXPECT_LE(db->numRetiredMarks, KIV_TRANS_RETIRED_KEPT + 2);
    EXPECT_TRUE(reported_.empty());
}

// ---- starts that meet another handle's catalog change ---------------------------------

// Runs hook before every lock request of one login, while it lives; the
// other logins' requests pass untouched.
class LockHook {
  public:
    LockHook(KIV_TFS tfs, TX_USER user, std::function<void()> hook) : tfs_(tfs), real_(tfs->fcns.dbLockTables) {
        active_ = this;
        user_ = user;
        hook_ = std::move(hook);
        tfs_->fcns.dbLockTables = forward;
    }
    ~LockHook() {
        tfs_->fcns.dbLockTables = real_;
        active_ = nullptr;
    }
    LockHook(const LockHook &) = delete;
    LockHook &operator=(const LockHook &) = delete;
    int calls() const { return calls_; }

  private:
    static KIV_RETCODE forward(TX_USER user, TX_DB db, uint32_t n, const KIV_LOCK_REQ *locks, uint32_t nts,
                               KIV_DRAWER_TIMESTAMP *ts) {
        LockHook *h = active_;
        if (user == h->user_) {
            ++h->calls_;
            h->hook_();
        }
        return h->real_(user, db, n, locks, nts, ts);
    }
    static inline LockHook *active_ = nullptr;
    KIV_TFS tfs_;
    TX_LMLOCKTABLES_FCN real_;
    TX_USER user_ = 0;
    std::function<void()> hook_;
    int calls_ = 0;
};

// Each start, once another handle has changed the catalog: the handle
// reloads, starts again and answers sSCHEMACHANGE with the transaction
// running on the new schema, recorded with the public call's name and
// reaching no callback (it is no failure).
TEST_F(TransApi, AStartThatMeetsACatalogChangeRunsOnTheNewSchema) {
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_DB, KIV_TABLE_ID, KIV_TRANS *)> start;
        KIV_TRANS_STATUS status;
    };
    const Case cases[] = {
        {"kiv_dbStartRead", [](KIV_DB db, KIV_TABLE_ID t, KIV_TRANS *o) { return kiv_dbStartRead(db, &t, 1, o); },
         KIV_TRANS_READ},
        {"kiv_dbStartUpdate",
         [](KIV_DB db, KIV_TABLE_ID t, KIV_TRANS *o) { return kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, o); },
         KIV_TRANS_UNKNOWN},
        {"kiv_dbStartSnapshot",
         [](KIV_DB db, KIV_TABLE_ID t, KIV_TRANS *o) { return kiv_dbStartSnapshot(db, &t, 1, o); }, KIV_TRANS_SNAPSHOT},
    };
    const std::string *versions[] = {&v2_, &v1_};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "change" + std::to_string(n);
        KIV_DB db = open(name, KIV_OPEN_SHARED);
        KIV_DB other = open(name, KIV_OPEN_SHARED);
        ASSERT_NE(nullptr, db);
        ASSERT_NE(nullptr, other);
        const KIV_TABLE_ID t = tableId(db, "t");
        ASSERT_EQ(0u, tableId(db, "u"));
        ASSERT_EQ(sOKAY, dbiUpdateCatalog(&other->db_inst[0], versions[0]->c_str()));
        reported_.clear();
        KIV_TRANS trans = nullptr;
        EXPECT_EQ(sSCHEMACHANGE, c.start(db, t, &trans));
        EXPECT_EQ(sSCHEMACHANGE, kivErrorStat(db->head.hErr));
        EXPECT_EQ(c.name, info(db));
        EXPECT_TRUE(reported_.empty());
        ASSERT_NE(nullptr, trans);
        EXPECT_EQ(trans, db->trmark);
        EXPECT_EQ(c.status, status(db));
        EXPECT_NE(0u, tableId(db, "u")) << "the new schema";
        EXPECT_EQ(sOKAY, kiv_transEnd(trans));
        // Nothing more to reload.
        EXPECT_EQ(sOKAY, c.start(db, t, &trans));
        EXPECT_EQ(sOKAY, kiv_transEnd(trans));
        ++n;
    }
}

// The repeated start meets a lock it cannot have: another handle took it
// between the two starts, and the wait times out. The start answers
// eSCHEMACHANGE with nothing running; the next one, with the lock free
// again, runs on the schema it reloaded.
TEST_F(TransApi, ARepeatedStartThatTimesOutGivesSchemaChangeError) {
    KIV_DB db = open("timeout", KIV_OPEN_SHARED);
    KIV_DB other = open("timeout", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    ASSERT_NE(nullptr, other);
    const KIV_TABLE_ID t = tableId(db, "t");
    ASSERT_NE(db->db_inst[0].tfs_conn->userID, other->db_inst[0].tfs_conn->userID);
    ASSERT_EQ(sOKAY, dbiUpdateCatalog(&other->db_inst[0], v2_.c_str()));
    bool taken = false;
    {
        // Once the handle has reloaded (its model knows u), the other
        // handle write-locks t before the repeated start asks for it.
        LockHook hook(tfs(), db->db_inst[0].tfs_conn->userID, [&] {
            if (taken || tableId(db, "u") == 0) return;
            taken = true;
            EXPECT_LE(0, kiv_dbStartUpdate(other, &t, 1, KIV_LOCK_NONE, 0, nullptr));
            EXPECT_TRUE(is_trans_active(other));
        });
        reported_.clear();
        KIV_TRANS trans = nullptr;
        EXPECT_EQ(eSCHEMACHANGE, kiv_dbStartRead(db, &t, 1, &trans));
        EXPECT_TRUE(taken);
        EXPECT_EQ(nullptr, trans);
    }
    EXPECT_FALSE(is_trans_active(db));
    EXPECT_EQ(eSCHEMACHANGE, kivErrorStat(db->head.hErr));
    EXPECT_EQ("kiv_dbStartRead", info(db));
    ASSERT_EQ(1u, reported_.size()) << "one report: the other handle's start reported nothing";
    EXPECT_EQ(eSCHEMACHANGE, reported_[0].code);
    EXPECT_NE(std::string::npos, reported_[0].message.find("kiv_dbStartRead"));

    ASSERT_EQ(sOKAY, kiv_dbEndRollback(other));
    KIV_TRANS trans = nullptr;
    EXPECT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &trans));
    EXPECT_EQ(sOKAY, kiv_transEnd(trans));
}

// Another handle rewrites the catalog before each transaction the handle
// starts (its starts and the reload checks in between): every start meets a
// change. The start gives up after a bounded number of repeats with
// eSCHEMACHANGE and nothing running, instead of repeating for as long as
// the other handle goes on; once it stops, the handle starts again.
TEST_F(TransApi, StartsGiveUpUnderSteadyCatalogChanges) {
    KIV_DB db = open("steady", KIV_OPEN_SHARED);
    KIV_DB other = open("steady", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    ASSERT_NE(nullptr, other);
    const KIV_TABLE_ID t = tableId(db, "t");
    int writes = 0;
    {
        LockHook hook(tfs(), db->db_inst[0].tfs_conn->userID, [&] {
            // Only before a root's locks: inside a transaction the handle
            // holds the catalog's read lock, which the rewrite would wait for.
            if (db->trmark == nullptr || db->trmark->trnext != nullptr) return;
            const std::string &text = writes % 2 == 0 ? v2_ : v1_;
            EXPECT_EQ(sOKAY, dbiUpdateCatalog(&other->db_inst[0], text.c_str()));
            ++writes;
        });
        reported_.clear();
        KIV_TRANS trans = nullptr;
        EXPECT_EQ(eSCHEMACHANGE, kiv_dbStartRead(db, &t, 1, &trans));
        EXPECT_EQ(nullptr, trans);
        // The first start and each repeat met a change, and few more came
        // from the reload checks in between.
        EXPECT_GE(writes, static_cast<int>(KIV_START_REPEATS_MAX) + 1);
        EXPECT_LE(writes, 4 * (static_cast<int>(KIV_START_REPEATS_MAX) + 1));
    }
    EXPECT_FALSE(is_trans_active(db));
    EXPECT_EQ(eSCHEMACHANGE, kivErrorStat(db->head.hErr));
    ASSERT_EQ(1u, reported_.size());
    EXPECT_EQ(eSCHEMACHANGE, reported_[0].code);

    // The changes stopped: the handle catches up with the last one at most
    // once more and runs.
    KIV_TRANS trans = nullptr;
    const KIV_RETCODE rc = kiv_dbStartRead(db, &t, 1, &trans);
    EXPECT_TRUE(rc == sOKAY || rc == sSCHEMACHANGE) << rc;
    ASSERT_NE(nullptr, trans);
    EXPECT_EQ(other->db_inst[0].schemaVersion, db->db_inst[0].schemaVersion);
    EXPECT_EQ(sOKAY, kiv_transEnd(trans));
}

// ---- guards and lock statuses ---------------------------------------------------------

TEST_F(TransApi, ClosedHandlesAndLockStatuses) {
    KIV_DB closed = nullptr;
    ASSERT_EQ(sOKAY, tfsAllocDatabase(tfs(), &closed));
    // Ending passes a closed handle's guard and finds nothing to end;
    // reading does not pass it.
    EXPECT_EQ(sOKAY, kiv_dbEnd(closed));
    EXPECT_EQ(sOKAY, kiv_dbEndRollback(closed));
    EXPECT_EQ(eDBNOTOPEN, kiv_dbStartRead(closed, KIV_LOCK_NONE, 0, nullptr));
    EXPECT_EQ(eDBNOTOPEN, kiv_dbGetTransactionStatus(closed, nullptr));
    EXPECT_EQ(sOKAY, dbFree(closed));
    EXPECT_EQ(eINVNULLARG, kiv_dbStartRead(nullptr, KIV_LOCK_NONE, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_transEnd(nullptr));

    KIV_DB db = open("locks", KIV_OPEN_SHARED);
    ASSERT_NE(nullptr, db);
    const KIV_TABLE_ID t = tableId(db, "t");
    EXPECT_EQ(eINVNULLARG, kiv_dbGetTransactionStatus(db, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_dbGetLockStatus(db, t, nullptr));
    KIV_LOCK_STATUS lock = KIV_LOCK_EXCLUSIVE;
    EXPECT_EQ(eINVTABID, kiv_dbGetLockStatus(db, t + 7, &lock));
    ASSERT_EQ(3u, reported_.size());
    EXPECT_EQ(eINVTABID, reported_[2].code);

    ASSERT_EQ(sOKAY, kiv_dbGetLockStatus(db, t, &lock));
    EXPECT_EQ(KIV_LOCK_FREE, lock);
    KIV_TRANS read = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartRead(db, &t, 1, &read));
    ASSERT_EQ(sOKAY, kiv_dbGetLockStatus(db, t, &lock));
    EXPECT_EQ(KIV_LOCK_READ, lock);
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, dbGetRows(db, t, &c));
    lock = KIV_LOCK_FREE;
    ASSERT_EQ(sOKAY, kiv_cursorGetLockStatus(c, &lock));
    EXPECT_EQ(KIV_LOCK_READ, lock);
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, &t, 1, KIV_LOCK_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, kiv_cursorGetLockStatus(c, &lock));
    EXPECT_EQ(KIV_LOCK_WRITE, lock);
    EXPECT_EQ(eINVNULLARG, kiv_cursorGetLockStatus(c, nullptr));
    EXPECT_EQ(sOKAY, cursorFree(c));
    ASSERT_EQ(sOKAY, kiv_transEnd(read)); // commits the update started inside it
    ASSERT_EQ(sOKAY, kiv_dbGetLockStatus(db, t, &lock));
    EXPECT_EQ(KIV_LOCK_FREE, lock);
}

} // namespace
} // namespace kivtest
