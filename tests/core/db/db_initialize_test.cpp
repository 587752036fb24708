// db_initialize_test.cpp - emptying a whole database in an update
// transaction: what it refuses, the transaction kind it takes, the empty
// drawers another handle reads after the commit, and a rollback that leaves
// the data alone.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "core/db/db.h"
#include "drawer_fixture.h"
#include "psp/system/fault_inject.h"

namespace kivtest {
namespace {

// Fills a database, empties it with dbInitialize and checks what is stored afterwards. The tests
// on data share one path: fill commits items in a first update transaction, dbInitialize runs in a
// later step, that step is committed, rolled back or flushed, and the drawers are then read again.
// The last read goes through another handle, a reopened one or a cleared cache, so that it shows
// stored data and not leftovers in memory. In between, the tests watch two pieces of handle state,
// the instance's initialized flag and the handle's tr_type, which have to follow the transaction
// and its nested marks. The remaining tests cover refused calls and the rule that one transaction
// either changes rows or re-initialises.
class DbInitializeTest : public DrawerDbTest {
  protected:
    static std::string info(KIV_DB db) { return kivtest::errorInfo(db->head.hErr); }

    // Items beyond a fresh drawer's in every kind: rows in the three
    // tables, a second B-tree node, a third bucket.
    static void fill(KIV_DB db) {
        // The three labels land in slots 1 to 3, which later tests rely on when they read "ann" at
        // 1 and "cid" at 3.
        for (const char *label : {"ann", "bob", "cid"}) addOwnerRow(db, label);
        for (KIV_DRAWER rows : {kMemberRows, kPlaceRows}) {
            SCH_TBL_INFO_C ti = sch_find_table(db->sch, rows);
            KIV_SLOT slot = 0;
            // A failing ASSERT in this helper returns from fill only; the calling test carries on
            // with whatever was written so far.
            ASSERT_EQ(sOKAY, dio_allocNextSlot(rows, &slot, db->head.hErr, dbi(db)));
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            ASSERT_EQ(sOKAY, dio_new_item(ti, rows, slot, dio_create_row, &o, &h, db->head.hErr, dbi(db)));
            ASSERT_EQ(sOKAY, dio_write(h));
        }
        SCH_KEY_INFO_C btree = sch_drawer_key(drawer(db, kOwnerKey));
        KIV_SLOT slot = 0;
        ASSERT_EQ(sOKAY, dio_allocNextSlot(kOwnerKey, &slot, db->head.hErr, dbi(db)));
        // A fresh B-tree drawer already holds node 1, so the first slot handed out must be 2. The
        // later status checks on slot 2 of this drawer depend on it.
        ASSERT_EQ(2u, slot);
        ITEMHNDL h = nullptr;
        ASSERT_EQ(sOKAY, dio_new_index_node(btree, slot, nullptr, &h, db->head.hErr, dbi(db)));
        ASSERT_EQ(sOKAY, dio_write(h));
        ASSERT_EQ(sOKAY, iz_setnext(kMemberKey, 1, db->head.hErr, dbi(db))); // the hash drawer is set up
        // A fresh hash drawer counts two items, so bucket 3 is the first one that emptying has to
        // remove.
        ASSERT_EQ(sOKAY,
                  dio_new_bucket(sch_drawer_key(drawer(db, kMemberKey)), 3, nullptr, &h, db->head.hErr, dbi(db)));
        ASSERT_EQ(sOKAY, dio_write(h));
        // Nothing above touches these drawers directly, so reading their counters through the
        // writable handle sets them up too.
        for (KIV_DRAWER d : {kMemberRef, kPhotos, kPlaceKey}) ASSERT_EQ(sOKAY, iz(db, d).rc);
    }

    // Every drawer as a fresh one, every row and extra node gone.
    static void expectEmpty(KIV_DB db) {
        for (KIV_SLOT s = 1; s <= 3; ++s) EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, status(db, kOwnerRows, s));
        for (KIV_DRAWER rows : {kOwnerRows, kMemberRows, kPlaceRows}) {
            SCOPED_TRACE("drawer " + std::to_string(rows));
            const IzView z = iz(db, rows);
            ASSERT_EQ(sOKAY, z.rc);
            // Row drawers start with nothing in them: the next slot is 1 and the total is 0.
            EXPECT_EQ(1u, z.next);
            EXPECT_EQ(0u, z.total);
            EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, status(db, rows, 1));
        }
        for (KIV_DRAWER d : {kOwnerKey, kMemberRef, kPhotos, kPlaceKey}) {
            SCOPED_TRACE("drawer " + std::to_string(d));
            const IzView z = iz(db, d);
            ASSERT_EQ(sOKAY, z.rc);
            // These drawers keep one item when fresh, so slot 1 must exist, the next slot is 2 and
            // the total is 1. For kOwnerKey this also proves that the second node from fill is
            // gone.
            EXPECT_EQ(2u, z.next);
            EXPECT_EQ(1u, z.total);
            EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status(db, d, 1));
            EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, status(db, d, 2));
        }
        const IzView hash = iz(db, kMemberKey);
        ASSERT_EQ(sOKAY, hash.rc);
        // The hash drawer counts differently: its total of 2 stands beside a next value of 1, and
        // bucket 3 from fill must be missing.
        EXPECT_EQ(1u, hash.next);
        EXPECT_EQ(2u, hash.total);
        EXPECT_EQ(KIV_DB_OBJ_STATUS_NOTFOUND_CLEAN, status(db, kMemberKey, 3));
    }
};

class SharedDbInitializeTest : public DbInitializeTest {
  protected:
    void SetUp() override {
        DbInitializeTest::SetUp();
        // open() takes its mode from this member, so it has to be set before a test opens its
        // first handle.
        openMode_ = KIV_OPEN_SHARED;
    }
};

// Shared mode needs the update transaction around dbInitialize; the initialized flag and TR_INIT
// last exactly until that transaction ends.
TEST_F(SharedDbInitializeTest, AfterTheCommitAnotherHandleReadsEveryDrawerEmpty) {
    KIV_DB db = open("full");
    KIV_TRANS t = startUpdate(db);
    fill(db);
    ASSERT_EQ(sOKAY, transEnd(t));

    t = startUpdate(db);
    ASSERT_EQ(sOKAY, dbInitialize(db));
    EXPECT_EQ(TR_INIT, db->tr_type);
    EXPECT_TRUE(dbi(db)->initialized);
    EXPECT_EQ(1u, iz(db, kOwnerRows).next) << "the handle sees the new drawers at once";
    ASSERT_EQ(sOKAY, transEnd(t));
    EXPECT_FALSE(dbi(db)->initialized);
    EXPECT_EQ(TR_UNKNOWN, db->tr_type);

    KIV_DB other = open("full");
    // A writable handle would set up a missing drawer on first read, and expectEmpty could then
    // pass on drawers that were never stored.
    other->db_read_only = DB_READ_ONLY; // its reads set nothing up
    expectEmpty(other);
    // And so does the handle that emptied it, once its cache is dropped.
    ASSERT_EQ(sOKAY, dio_clear_db(db, KIV_FALSE));
    db->db_read_only = DB_READ_ONLY;
    expectEmpty(db);
}

TEST_F(DbInitializeTest, AnExclusiveHandleEmptiesWithoutATransactionToo) {
    KIV_DB db = open("excl");
    KIV_TRANS t = startUpdate(db);
    fill(db);
    ASSERT_EQ(sOKAY, transEnd(t));
    ASSERT_EQ(sOKAY, dbInitialize(db));
    EXPECT_EQ(TR_UNKNOWN, db->tr_type) << "no transaction takes the kind";
    // With no transaction there is no commit to write the new drawers, so they are flushed before
    // the handle is closed.
    ASSERT_EQ(sOKAY, dio_flush(db));
    close(db);
    db = open("excl");
    db->db_read_only = DB_READ_ONLY;
    expectEmpty(db);
}

// Rolled back, the re-initialisation leaves the data, and the next commit
// of another transaction drops nothing.
TEST_F(DbInitializeTest, ARolledBackReinitialisationLeavesTheData) {
    KIV_DB db = open("kept");
    KIV_TRANS t = startUpdate(db);
    fill(db);
    ASSERT_EQ(sOKAY, transEnd(t));
    t = startUpdate(db);
    ASSERT_EQ(sOKAY, dbInitialize(db));
    ASSERT_EQ(sOKAY, transEndRollback(t));
    EXPECT_FALSE(dbi(db)->initialized);
    t = startUpdate(db);
    // The new row gets slot 4 because the three old rows are still counted; had the drawers been
    // emptied, it would have landed in slot 1.
    addOwnerRow(db, "dee");
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    db = open("kept");
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ("ann", ownerLabel(db, 1));
    EXPECT_EQ("cid", ownerLabel(db, 3));
    EXPECT_EQ("dee", ownerLabel(db, 4));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status(db, kOwnerKey, 2));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status(db, kMemberKey, 3));
}

// Rolling back the nested mark it ran in takes the re-initialisation back:
// the root's commit drops nothing, and the transaction may change rows.
TEST_F(DbInitializeTest, ANestedMarkRolledBackTakesTheReinitialisationWithIt) {
    KIV_DB db = open("nested");
    KIV_TRANS t = startUpdate(db);
    fill(db);
    ASSERT_EQ(sOKAY, transEnd(t));
    t = startUpdate(db);
    KIV_TRANS nested = startUpdate(db);
    // The inner start must give a mark of its own, otherwise the rollback below would end the
    // whole transaction.
    ASSERT_NE(t, nested);
    ASSERT_EQ(sOKAY, dbInitialize(db));
    ASSERT_EQ(sOKAY, transEndRollback(nested));
    EXPECT_FALSE(dbi(db)->initialized);
    EXPECT_EQ(sOKAY, checkTransactionType(db, TR_CHANGE, db->head.hErr));
    addOwnerRow(db, "dee");
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    db = open("nested");
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ("ann", ownerLabel(db, 1));
    EXPECT_EQ("dee", ownerLabel(db, 4));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status(db, kOwnerKey, 2));
}

// A nested mark rolled back after the re-initialisation leaves it standing.
TEST_F(DbInitializeTest, ANestedMarkAfterTheReinitialisationLeavesIt) {
    KIV_DB db = open("after");
    KIV_TRANS t = startUpdate(db);
    fill(db);
    ASSERT_EQ(sOKAY, transEnd(t));
    t = startUpdate(db);
    ASSERT_EQ(sOKAY, dbInitialize(db));
    KIV_TRANS nested = startUpdate(db);
    // A next value of 9 is a visible change inside the nested mark: if its rollback missed it,
    // expectEmpty would find 9 where it wants 1.
    ASSERT_EQ(sOKAY, iz_setnext(kOwnerRows, 9, db->head.hErr, dbi(db)));
    ASSERT_EQ(sOKAY, transEndRollback(nested));
    EXPECT_TRUE(dbi(db)->initialized);
    EXPECT_EQ(TR_INIT, db->tr_type);
    ASSERT_EQ(sOKAY, transEnd(t));
    close(db);
    db = open("after");
    db->db_read_only = DB_READ_ONLY;
    expectEmpty(db);
}

// With the N-th allocation failing, emptying gives a code and leaves the
// transaction as it was: committing it changes nothing stored.
TEST_F(DbInitializeTest, AFailureLeavesTheTransactionAsItWas) {
    KIV_DB db = open("faults");
    KIV_TRANS t = startUpdate(db);
    fill(db);
    ASSERT_EQ(sOKAY, transEnd(t));
    uint64_t failures = 0;
    // Each round fails one allocation later than the last, until a round finishes before reaching
    // the N-th one.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        t = startUpdate(db);
        ASSERT_NE(nullptr, t);
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = dbInitialize(db);
        // The result is read before reset, and the injection is switched off before the checks
        // below can allocate.
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!fired) {
            EXPECT_EQ(sOKAY, rc);
            // The round without a failure really emptied the drawers, so it is rolled back to keep
            // the rows for the final checks.
            ASSERT_EQ(sOKAY, transEndRollback(t));
            break;
        }
        ++failures;
        EXPECT_EQ(eNOMEMORY, rc);
        EXPECT_FALSE(dbi(db)->initialized);
        EXPECT_EQ(TR_UNKNOWN, db->tr_type);
        EXPECT_EQ(t, db->trmark) << "no mark left behind";
        EXPECT_EQ(0u, b_vcacheGetModifiedCount(dbi(db)->cache));
        // Committing, not rolling back, is the point here: anything left half done by the failed
        // call would now be stored and show up in the reads after the loop.
        ASSERT_EQ(sOKAY, transEnd(t));
    }
    EXPECT_GE(failures, 1u);
    std::cout << "[  fault   ] dbInitialize: " << failures << " failures\n";
    // Dropping the cache makes the reads below come from storage.
    ASSERT_EQ(sOKAY, dio_clear_db(db, KIV_FALSE));
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ("ann", ownerLabel(db, 1));
    EXPECT_EQ("cid", ownerLabel(db, 3));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status(db, kOwnerKey, 2));
}

// ---- refusals -----------------------------------------------------------------

struct Refusal {
    const char *name;
    KIV_OPEN_MODE mode;
    // Runs on the freshly opened handle and brings it into the state to be refused; a null result
    // means there is nothing to roll back.
    std::function<KIV_TRANS(KIV_DB)> prepare; // returns the transaction it started, if any
    KIV_RETCODE code;
};

TEST_F(DbInitializeTest, Refusals) {
    const Refusal cases[] = {
        {"read-only handle", KIV_OPEN_EXCLUSIVE,
         [](KIV_DB db) {
             db->db_read_only = DB_READ_ONLY;
             return nullptr;
         },
         eREADONLY},
        {"no transaction, shared", KIV_OPEN_SHARED, [](KIV_DB) { return nullptr; }, eNOSTARTUPDATE},
        {"a read transaction only, shared", KIV_OPEN_SHARED,
         [](KIV_DB db) {
             KIV_TRANS r = nullptr;
             EXPECT_EQ(sOKAY, dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, &r));
             return r;
         },
         eNOSTARTUPDATE},
        {"a table read-locked only, shared", KIV_OPEN_SHARED,
         [](KIV_DB db) {
             KIV_TRANS u = nullptr;
             // The first list holds the tables to write and the second those to read, so kMember
             // is locked too weakly.
             EXPECT_EQ(sOKAY, dbStartUpdate(db, &kOwner, 1, &kMember, 1, &u));
             return u;
         },
         eNOTLOCKED},
        {"a table not locked, shared", KIV_OPEN_SHARED,
         [](KIV_DB db) {
             const KIV_TABLE_ID both[] = {kOwner, kMember};
             KIV_TRANS u = nullptr;
             // Only two of the three tables are locked for writing, and the third is not locked at
             // all.
             EXPECT_EQ(sOKAY, dbStartUpdate(db, both, 2, KIV_LOCK_NONE, 0, &u));
             return u;
         },
         eNOTLOCKED},
        {"rows changed in the transaction", KIV_OPEN_EXCLUSIVE,
         [](KIV_DB db) {
             KIV_TRANS u = startUpdate(db);
             // Asking for TR_CHANGE is enough to give the transaction that kind; no row has to be
             // written.
             EXPECT_EQ(sOKAY, checkTransactionType(db, TR_CHANGE, db->head.hErr));
             return u;
         },
         eINUPDATE},
    };
    int n = 0;
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        openMode_ = c.mode;
        // Each case gets its own database, refuse0 to refuse5, so no state carries over.
        KIV_DB db = open("refuse" + std::to_string(n++));
        KIV_TRANS t = c.prepare(db);
        // Taken after prepare, because the last case has already moved the kind to TR_CHANGE.
        const TRANS_TYPE kind = db->tr_type;
        EXPECT_EQ(c.code, dbInitialize(db));
        // The error info names the function that raised the code; only the clash of kinds is
        // detected in checkTransactionType.
        EXPECT_EQ(c.code == eINUPDATE ? "checkTransactionType" : "dbInitialize", info(db));
        EXPECT_FALSE(dbi(db)->initialized);
        EXPECT_EQ(kind, db->tr_type) << "a refusal leaves the transaction's kind";
        EXPECT_EQ(0u, b_vcacheGetModifiedCount(dbi(db)->cache));
        if (t != nullptr) {
            EXPECT_EQ(sOKAY, transEndRollback(t));
        }
        close(db);
    }
}

TEST_F(DbInitializeTest, AUnionIsRefused) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"u1", "u2"}, {kDrawerCatalog, kDrawerCatalog}, &db));
    EXPECT_EQ(eINVFORUNION, dbInitialize(db));
    EXPECT_EQ("dbInitialize", info(db));
    // Neither member of the union may be marked, not just the first.
    EXPECT_FALSE(db->db_inst[0].initialized || db->db_inst[1].initialized);
}

// A transaction that re-initialised refuses row changes, and re-initialising
// again is fine; outside a transaction the kind is not taken.
TEST_F(DbInitializeTest, ATransactionEitherChangesRowsOrReinitialises) {
    KIV_DB db = open("kind");
    // Without a transaction the check passes but records nothing, so tr_type stays TR_UNKNOWN.
    EXPECT_EQ(sOKAY, checkTransactionType(db, TR_CHANGE, db->head.hErr));
    EXPECT_EQ(TR_UNKNOWN, db->tr_type);
    KIV_TRANS t = startUpdate(db);
    ASSERT_EQ(sOKAY, dbInitialize(db));
    EXPECT_EQ(eININIT, checkTransactionType(db, TR_CHANGE, db->head.hErr));
    EXPECT_EQ("checkTransactionType", info(db));
    EXPECT_EQ(sOKAY, dbInitialize(db));
    ASSERT_EQ(sOKAY, transEnd(t));
    t = startUpdate(db);
    EXPECT_EQ(sOKAY, checkTransactionType(db, TR_CHANGE, db->head.hErr)) << "a new transaction starts unknown";
    EXPECT_EQ(TR_CHANGE, db->tr_type);
    ASSERT_EQ(sOKAY, transEndRollback(t));
}

} // namespace
} // namespace kivtest
