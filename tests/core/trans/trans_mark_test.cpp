// trans_mark_test.cpp - the chain of transaction marks on an exclusive
// handle: what each start makes inside what, the starts that are refused,
// merging freed nested marks, ending nested marks while keeping their
// changes, the precommit, the commit's test hook, and the chain checker
// catching a broken chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errorapi.h"
#include "fault_loop.h"
#include "psp/kiv_assert.h"
#include "marks_fixture.h"
#include "tfs_forward.h"

namespace {

using kivtest::MarksTest;
using Values = std::vector<uint32_t>;

const Values kInitial{10, 20, 30, 0};

using kivtest::errorInfo;

// A read inside an update is a nested read, an update inside a read a root
// update of its own, and an update inside an update a nested update; update
// marks have cache marks in every member, reads none.
TEST_F(MarksTest, StartsNestAsTheirKindsSay) {
    KIV_TRANS read = startRead();
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(kRootRead, read->transType);
    KIV_BOOL_T active = KIV_TRUE;
    ASSERT_EQ(sOKAY, dbTransActive(db_, &active));
    EXPECT_FALSE(active) << "no update transaction yet";
    EXPECT_TRUE(is_trans_active(db_));

    KIV_TRANS update = startUpdate();
    ASSERT_NE(nullptr, update);
    EXPECT_EQ(kRootUpdate, update->transType) << "an update inside a read is a root";
    KIV_TRANS inner = startRead();
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(kNestedRead, inner->transType);
    KIV_TRANS nested = startUpdate();
    ASSERT_NE(nullptr, nested);
    EXPECT_EQ(kNestedUpdate, nested->transType);
    EXPECT_EQ("33:startUpTrans+m 65:startRdTrans 34:startUpTrans+m 66:startReadTrans ", chain());
    EXPECT_EQ((std::vector<int>{0, 2}), cacheMarks());
    ASSERT_EQ(sOKAY, dbTransActive(db_, &active));
    EXPECT_TRUE(active);
    dbCheckTransChain(db_);

    set(1, 11);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ("", chain());
    EXPECT_FALSE(is_trans_active(db_));
    EXPECT_TRUE(cacheMarks().empty());
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// Starts refused by what is active; each leaves the chain as it was and the
// code on the handle's error record.
TEST_F(MarksTest, StartsThatAreRefused) {
    struct Case {
        const char *name;
        KIV_TRANS_TYPE active; // started first
        bool updateToo;        // and an update inside it
        KIV_RETCODE code;
        KIV_RETCODE (*start)(KIV_DB);
    };
    auto read = [](KIV_DB db) { return dbStartRead(db, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr); };
    auto update = [](KIV_DB db) { return dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr); };
    auto snapshot = [](KIV_DB db) { return dbStartSnapshot(db, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr); };
    auto rootUpdate = [](KIV_DB db) {
        return dbTransBegin(db, "second", KIV_TRANS_ROOT_UPDATE, db->head.hErr, nullptr);
    };
    const Case cases[] = {
        {"snapshot inside a read", kRootRead, false, eTRACTIVE, snapshot},
        {"snapshot inside an update", kRootUpdate, false, eTRACTIVE, snapshot},
        {"read inside a snapshot", KIV_TRANS_ROOT_SNAPSHOT, false, eSNAPSHOTACTIVE, read},
        {"update inside a snapshot", KIV_TRANS_ROOT_SNAPSHOT, false, eSNAPSHOTACTIVE, update},
        {"snapshot inside a snapshot", KIV_TRANS_ROOT_SNAPSHOT, false, eSNAPSHOTACTIVE, snapshot},
        {"second root update", kRootUpdate, false, eTRACTIVE, rootUpdate},
        {"second root update over a read", kRootRead, true, eTRACTIVE, rootUpdate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS first = nullptr;
        if (c.active == KIV_TRANS_ROOT_SNAPSHOT) {
            ASSERT_EQ(sOKAY, dbStartSnapshot(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &first));
        } else {
            first = c.active == kRootRead ? startRead() : startUpdate();
            if (c.updateToo) {
                ASSERT_NE(nullptr, startUpdate());
            }
        }
        ASSERT_NE(nullptr, first);
        const std::string before = chain();
        EXPECT_EQ(c.code, c.start(db_));
        EXPECT_EQ(c.code, kivErrorStat(err()));
        EXPECT_EQ(before, chain());
        dbCheckTransChain(db_);
        ASSERT_EQ(sOKAY, dbTransAbort(db_, err()));
        EXPECT_EQ("", chain());
    }
}

// The exclusive placeholder at the old end of the chain counts as no
// transaction: a start makes a root on it, and the end takes both off.
TEST_F(MarksTest, TheExclusivePlaceholderCountsAsNoTransaction) {
    db_->trmark = db_->excl_mark;
    EXPECT_FALSE(is_trans_active(db_));
    EXPECT_EQ(eNOSTART, dbTransDeleteMark(db_, "exclusive tr", err()));
    ASSERT_NE(nullptr, startUpdate());
    EXPECT_EQ("34:startUpdateTrans+m 0:exclusive tr ", chain());
    EXPECT_EQ(eINVTRANSID, dbTransDeleteMark(db_, "startUpdateTrans", err())) << "the outermost mark";
    EXPECT_EQ(eINVTRANSID, dbTransRollback(db_, "exclusive tr", err())) << "no mark of the transaction";
    dbCheckTransChain(db_);
    set(1, 11);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ(nullptr, db_->trmark);
    EXPECT_EQ(KIV_TRANS_MAGIC, db_->excl_mark->magic) << "the placeholder is kept";
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// An exclusive handle's changes made outside a transaction are committed
// when a transaction begins; a cache without changes sends no commit.
TEST_F(MarksTest, ABeginCommitsTheChangesMadeOutsideATransaction) {
    kivtest::ForwardingFcns fwd(tfs());
    KIV_TRANS read = startRead();
    ASSERT_NE(nullptr, read);
    ASSERT_EQ(sOKAY, transEnd(read));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbOperation))) << "nothing to commit";
    set(2, 22); // outside any transaction
    EXPECT_EQ(1u, modified());
    read = startRead();
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbOperation))) << "the change is committed first";
    EXPECT_EQ(0u, modified());
    ASSERT_EQ(sOKAY, transEnd(read));
    EXPECT_EQ((Values{10, 22, 30, 0}), stored());
}

// A whole-database snapshot (rot) refuses every new mark.
TEST_F(MarksTest, NoMarkWhileTheWholeDatabaseIsSnapshotted) {
    db_->rot = KIV_TRUE;
    EXPECT_EQ(eSNAPSHOTACTIVE, dbTransMark(db_, "m", kNestedRead, err(), nullptr));
    EXPECT_EQ("dbTransMark", errorInfo(err()));
    EXPECT_EQ(eSNAPSHOTACTIVE, dbTransBegin(db_, "m", kRootRead, err(), nullptr));
    EXPECT_EQ("dbTransBegin", errorInfo(err()));
    EXPECT_TRUE(dbSnapshotActive(db_));
    db_->rot = KIV_FALSE;
    EXPECT_EQ("", chain());
}

// A read-only handle reads but never updates, also not with an update
// started inside a read (an exclusive handle asks no lock manager that
// would refuse it).
TEST_F(MarksTest, AReadOnlyHandleRefusesUpdates) {
    db_->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(eREADONLY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
    EXPECT_EQ(eREADONLY, kivErrorStat(err()));
    EXPECT_EQ("", chain());
    ASSERT_NE(nullptr, startRead());
    EXPECT_EQ(eREADONLY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
    EXPECT_EQ("66:startReadTrans ", chain());
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    db_->db_read_only = DB_READ_WRITE;
    db_->mode = KIV_OPEN_READONLY; // a read-only open refuses even a writable handle
    EXPECT_EQ(eREADONLY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
    db_->mode = KIV_OPEN_EXCLUSIVE;
}

// Without an out argument a start keeps only a mark that matters: a root
// update, a snapshot of an exclusive handle; a read that took no lock and a
// nested update inside an update go at once.
TEST_F(MarksTest, StartsWithoutAHandleKeepOnlyWhatMatters) {
    ASSERT_EQ(sOKAY, dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr));
    EXPECT_EQ("", chain()) << "a read holding no lock";
    ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
    EXPECT_EQ("34:startUpdateTrans+m ", chain());
    EXPECT_FALSE(db_->trmark->hasReference);
    ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, dbStartRead(db_, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr));
    EXPECT_EQ("34:startUpdateTrans+m ", chain()) << "the enclosing update covers them";
    EXPECT_EQ((std::vector<int>{0}), cacheMarks());
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    ASSERT_EQ(sOKAY, dbStartSnapshot(db_, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr));
    EXPECT_EQ("130:dbStartSnapshot ", chain());
    EXPECT_TRUE(dbSnapshotActive(db_));
    EXPECT_FALSE(db_->rot) << "an exclusive handle takes no server snapshot";
}

// A freed nested update's changes belong to the enclosing transaction: a
// rollback of the root undoes them, a commit writes them.
TEST_F(MarksTest, AFreedNestedUpdateJoinsTheEnclosingTransaction) {
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        KIV_TRANS root = startUpdate();
        set(1, 11);
        KIV_TRANS nested = startUpdate();
        ASSERT_NE(nullptr, nested);
        set(2, 22);
        set(4, 44);
        ASSERT_EQ(sOKAY, transFree(nested));
        EXPECT_EQ("34:startUpdateTrans+m ", chain());
        EXPECT_EQ((std::vector<int>{0}), cacheMarks()) << "the nested cache mark merged into the root's";
        EXPECT_EQ((Values{11, 22, 30, 44}), values());
        if (commit) {
            ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
            EXPECT_EQ((Values{11, 22, 30, 44}), stored());
        } else {
            ASSERT_EQ(sOKAY, transRollback(root, KIV_TRUE));
            EXPECT_EQ(kInitial, values());
            EXPECT_EQ(kInitial, stored());
        }
    }
}

// transFree on a root only flags it; the transaction stays until it is
// ended through the handle.
TEST_F(MarksTest, FreeingARootOnlyFlagsIt) {
    KIV_TRANS root = startUpdate();
    set(1, 11);
    ASSERT_EQ(sOKAY, transFree(root));
    EXPECT_EQ("34:startUpdateTrans+m+f ", chain());
    EXPECT_TRUE(is_trans_active(db_));
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// A nested mark holding locks cannot merge: it is only flagged freed, and
// stays until its transaction ends.
TEST_F(MarksTest, AMarkHoldingLocksIsOnlyFlagged) {
    ASSERT_NE(nullptr, startUpdate());
    KIV_TRANS nested = startUpdate();
    ASSERT_EQ(sOKAY, transAddTable(nested, TRANS_READ_LOCKS, KIV_SYSFILES_TABLE_ID));
    ASSERT_EQ(sOKAY, transFree(nested));
    EXPECT_EQ("33:startUpTrans+m+f 34:startUpdateTrans+m ", chain());
    nested->numReadLocks = 0; // no lock manager granted it: nothing to release at the end
}

// A mark's table lists grow on the handle's tag; a growth that fails leaves
// the list as it was.
TEST_F(MarksTest, TableListsOfAMarkGrow) {
    KIV_TRANS t = startUpdate();
    std::vector<KIV_TABLE_ID> want;
    for (KIV_TABLE_ID id = 1; id <= 9; ++id) {
        ASSERT_EQ(sOKAY, transAddTable(t, TRANS_WRITE_LOCKS, id));
        want.push_back(id);
    }
    ASSERT_EQ(want.size(), t->numWriteLocks);
    EXPECT_EQ(want, std::vector<KIV_TABLE_ID>(t->writeLocks, t->writeLocks + t->numWriteLocks));
    while (t->numWriteLocks < t->sizeWriteLocks) {
        ASSERT_EQ(sOKAY, transAddTable(t, TRANS_WRITE_LOCKS, 7));
        want.push_back(7);
    }
    {
        kivtest::faultloop::Disarm disarm;
        kiv::fault::failAllocAt(1);
        EXPECT_EQ(eNOMEMORY, transAddTable(t, TRANS_WRITE_LOCKS, 99));
    }
    EXPECT_EQ(want, std::vector<KIV_TABLE_ID>(t->writeLocks, t->writeLocks + t->numWriteLocks));
    ASSERT_EQ(sOKAY, transAddTable(t, TRANS_WRITE_LOCKS, 99));
    EXPECT_EQ(99u, t->writeLocks[want.size()]);
    EXPECT_EQ(0u, t->numReadLocks) << "the other lists are apart";
    dbCheckTransChain(db_);
}

// A freed nested update inside a nested read (which has no cache mark of
// its own) is taken over by the read: a rollback of the read undoes it.
// Newer marks that were never handed out merge along.
TEST_F(MarksTest, TheEnclosingReadTakesOverAFreedUpdate) {
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    KIV_TRANS read = startRead();
    KIV_TRANS nested = startUpdate();
    set(2, 22);
    KIV_TRANS unnamed = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "inner", kNestedUpdate, err(), nullptr));
    unnamed = db_->trmark;
    EXPECT_FALSE(unnamed->hasReference);
    set(3, 33);
    ASSERT_EQ(sOKAY, transFree(nested));
    EXPECT_EQ("65:startRdTrans+m 34:startUpdateTrans+m ", chain()) << "the unreferenced newer mark merged too";
    EXPECT_EQ((std::vector<int>{0, 1}), cacheMarks());
    dbCheckTransChain(db_);
    ASSERT_EQ(sOKAY, transRollback(read, KIV_TRUE));
    EXPECT_EQ("34:startUpdateTrans+m ", chain());
    EXPECT_EQ((Values{11, 20, 30, 0}), values()) << "the read's rollback undid what it took over";
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// Ending a nested mark by id keeps its changes in the enclosing mark; an
// unknown id, the outermost mark and no transaction are refused.
TEST_F(MarksTest, DeletingMarksByIdKeepsTheirChanges) {
    EXPECT_EQ(eNOSTART, dbTransDeleteMark(db_, "a", err()));
    EXPECT_EQ("dbTransDeleteMark", errorInfo(err()));
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_EQ(sOKAY, dbTransMark(db_, "a", kNestedUpdate, err(), nullptr));
    set(2, 22);
    ASSERT_EQ(sOKAY, dbTransMark(db_, "b", kNestedUpdate, err(), nullptr));
    set(3, 33);
    EXPECT_EQ(eINVTRANSID, dbTransDeleteMark(db_, "nobody", err()));
    EXPECT_EQ(eINVTRANSID, dbTransDeleteMark(db_, "startUpdateTrans", err())) << "the outermost mark";
    EXPECT_EQ(eINVTRANSID, kivErrorStat(err()));
    // "a" is not the newest: "b" goes with it, the changes of both stay.
    ASSERT_EQ(sOKAY, dbTransDeleteMark(db_, "a", err()));
    EXPECT_EQ("34:startUpdateTrans+m ", chain());
    EXPECT_EQ((std::vector<int>{0}), cacheMarks());
    EXPECT_EQ((Values{11, 22, 33, 0}), values());
    ASSERT_EQ(sOKAY, dbEndRollback(db_));
    EXPECT_EQ(kInitial, values()) << "the root's rollback undoes them";
}

// Ending a nested read below an update started inside the read transaction
// commits that update first.
TEST_F(MarksTest, DeletingAReadBelowAnUpdateCommitsTheUpdate) {
    ASSERT_NE(nullptr, startRead());
    ASSERT_EQ(sOKAY, dbTransMark(db_, "inner read", kNestedRead, err(), nullptr));
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_EQ(sOKAY, dbTransDeleteMark(db_, "inner read", err()));
    EXPECT_EQ("66:startReadTrans ", chain());
    EXPECT_EQ(0u, modified());
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// transCommit commits and deletes the mark and every newer one.
TEST_F(MarksTest, CommittingARootDeletesItsMarks) {
    KIV_TRANS root = startUpdate();
    set(1, 11);
    ASSERT_NE(nullptr, startUpdate());
    set(4, 44);
    ASSERT_NE(nullptr, startRead());
    db_->tr_type = TR_CHANGE;
    ASSERT_EQ(sOKAY, transCommit(root));
    EXPECT_EQ("", chain());
    EXPECT_EQ(TR_UNKNOWN, db_->tr_type);
    EXPECT_EQ((Values{11, 20, 30, 44}), stored());
}

// The precommit needs an update transaction; the commit after it writes
// nothing again.
TEST_F(MarksTest, PrecommitWritesAheadOfTheCommit) {
    EXPECT_EQ(eNOSTART, dbTransPrecommit(db_, err()));
    ASSERT_NE(nullptr, startRead());
    EXPECT_EQ(eNOSTART, dbTransPrecommit(db_, err()));
    EXPECT_EQ("dbTransPrecommit", errorInfo(err()));
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, dbTransPrecommit(db_, err()));
    EXPECT_EQ(1, db_->tr_precommitted);
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbWriteItems)));
    dbCheckTransChain(db_);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbWriteItems)));
    EXPECT_EQ(0, db_->tr_precommitted);
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// With tx_test on, every commit records eDEBUG on the handle's error record
// and still commits.
TEST_F(MarksTest, TheTestHookRecordsEveryCommit) {
    db_->config.tx_test = KIV_TRUE;
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ(eDEBUG, kivErrorStat(err()));
    EXPECT_EQ("dbPerformCommit", errorInfo(err()));
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// A commit that fails on the file server ends the transaction's marks; what
// it did not write leaves the caches with them, so that the next commit
// does not carry it along. Here the first member's write fails, before the
// second member's changes were even looked at.
TEST_F(MarksTest, AFailedCommitLeavesNothingForTheNextOne) {
    closeHandle();
    open({"u_one", "u_two"});
    KIV_TRANS root = startUpdate();
    set(1, 11, 0);
    set(1, 12, 1);
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbWriteItems), 1, eBADWRITE);
        EXPECT_EQ(eBADWRITE, transCommit(root));
    }
    EXPECT_EQ("", chain());
    EXPECT_EQ(0u, modified(0));
    EXPECT_EQ(0u, modified(1));
    ASSERT_NE(nullptr, startUpdate());
    set(2, 21, 0);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{10, 21, 30, 0}), stored(0));
    EXPECT_EQ(kInitial, stored(1)) << "the failed transaction's change on the second member";
}

// The chain checker catches what a faulty change of the chain leaves.
TEST_F(MarksTest, TheCheckerCatchesABrokenChain) {
    if (!KIV_ASSERTIONS_ON) GTEST_SKIP() << "assertions are compiled away";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KIV_TRANS root = startUpdate();
    KIV_TRANS nested = startUpdate();
    ASSERT_NE(nullptr, nested);
    dbCheckTransChain(db_);
    EXPECT_DEATH(
        {
            nested->trnext->trprev = nullptr;
            dbCheckTransChain(db_);
        },
        "trprev");
    EXPECT_DEATH(
        {
            nested->transType = KIV_TRANS_ROOT_UPDATE;
            dbCheckTransChain(db_);
        },
        "two root updates");
    EXPECT_DEATH(
        {
            nested->hasMark = KIV_FALSE;
            dbCheckTransChain(db_);
        },
        "hasMark");
    EXPECT_DEATH(
        {
            root->magic = 0;
            dbCheckTransChain(db_);
        },
        "magic");
    EXPECT_DEATH(
        {
            (void)b_vcacheSetMark(db_->db_inst[0].cache, db_);
            dbCheckTransChain(db_);
        },
        "cache mark");
}

} // namespace
