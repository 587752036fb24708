// trans_rollback_test.cpp - undoing work on an exclusive handle: nested and
// partial rollbacks, rolling back to a named mark, aborting a precommitted
// transaction on the file server (and an abort that fails), and ending
// marks with a rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "marks_fixture.h"
#include "tfs_forward.h"

namespace {
namespace trans_rollback_test {

using kivtest::MarksTest;
using Values = std::vector<uint32_t>;

const Values kInitial{10, 20, 30, 0};

// The operation codes of dbOperation calls while an OperationLog lives.
std::vector<KIV_DB_OPERATION> gOps;
TX_DBOPERATION_FCN gRealOperation = nullptr;
KIV_RETCODE logOperation(TX_USER user, TX_DB db, KIV_DB_OPERATION op) {
    gOps.push_back(op);
    return gRealOperation(user, db, op);
}
class OperationLog {
  public:
    explicit OperationLog(KIV_TFS t) : place_(&t->fcns.dbOperation) {
        gRealOperation = *place_;
        *place_ = logOperation;
        gOps.clear();
    }
    ~OperationLog() { *place_ = gRealOperation; }
    OperationLog(const OperationLog &) = delete;
    OperationLog &operator=(const OperationLog &) = delete;

  private:
    TX_DBOPERATION_FCN *place_;
};
using Ops = std::vector<KIV_DB_OPERATION>;

// Rolling back a nested update restores what it changed (an update, an
// insert) and keeps the enclosing transaction's earlier changes.
TEST_F(MarksTest, ANestedRollbackKeepsTheEnclosingChanges) {
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    KIV_TRANS nested = startUpdate();
    set(1, 12);
    set(2, 22);
    set(4, 44);
    EXPECT_EQ((Values{12, 22, 30, 44}), values());
    ASSERT_EQ(sOKAY, transRollback(nested, KIV_TRUE));
    EXPECT_EQ("34:startUpdateTrans+m ", chain());
    EXPECT_EQ((std::vector<int>{0}), cacheMarks());
    EXPECT_EQ((Values{11, 20, 30, 0}), values());
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// A rollback without end undoes everything under the root and leaves it
// active for more changes.
TEST_F(MarksTest, ARollbackWithoutEndKeepsTheRoot) {
    KIV_TRANS root = startUpdate();
    set(1, 11);
    set(4, 44);
    ASSERT_NE(nullptr, startUpdate());
    set(2, 22);
    ASSERT_EQ(sOKAY, transRollback(root, KIV_FALSE));
    EXPECT_EQ("34:startUpdateTrans+m ", chain());
    EXPECT_EQ((std::vector<int>{0}), cacheMarks());
    EXPECT_EQ(0u, modified());
    EXPECT_EQ(kInitial, values());
    set(3, 33);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{10, 20, 33, 0}), stored());
}

// A precommitted transaction rolled back is discarded on the file server:
// DB_OP_ABORT, nothing committed, the cache empty, no transaction left.
TEST_F(MarksTest, RollingBackAPrecommitAbortsOnTheServer) {
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    set(4, 44);
    ASSERT_EQ(sOKAY, dbTransPrecommit(db_, err()));
    OperationLog ops(tfs());
    ASSERT_EQ(sOKAY, dbEndRollback(db_));
    EXPECT_EQ(Ops{DB_OP_ABORT}, gOps);
    EXPECT_EQ(0, db_->tr_precommitted);
    EXPECT_EQ(0u, dbi()->cache->num_entries) << "a full rollback empties the cache";
    EXPECT_EQ("", chain());
    EXPECT_EQ(kInitial, values());
    EXPECT_EQ(kInitial, stored());
}

// Nested marks of a precommitted transaction roll back too: the precommit
// closed their cache marks, which leaves nothing of them to undo in memory.
TEST_F(MarksTest, PrecommittedNestedMarksRollBack) {
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_NE(nullptr, startUpdate());
    set(2, 22);
    ASSERT_EQ(sOKAY, dbTransPrecommit(db_, err()));
    EXPECT_TRUE(cacheMarks().empty());
    dbCheckTransChain(db_);
    ASSERT_EQ(sOKAY, dbEndRollback(db_));
    EXPECT_EQ("", chain());
    EXPECT_EQ(kInitial, stored());
}

// An abort the file server refuses leaves the transaction precommitted and
// in place (the cache too); a second rollback completes it.
TEST_F(MarksTest, AFailingAbortLeavesTheTransactionPrecommitted) {
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_NE(nullptr, startUpdate());
    set(2, 22);
    ASSERT_EQ(sOKAY, dbTransPrecommit(db_, err()));
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbOperation), 1, eBADWRITE);
        EXPECT_EQ(eBADWRITE, dbEndRollback(db_));
        EXPECT_EQ(1u, fwd.injected());
    }
    EXPECT_EQ(eBADWRITE, kivErrorStat(err()));
    EXPECT_EQ(1, db_->tr_precommitted);
    EXPECT_EQ("34:startUpdateTrans+m ", chain()) << "the nested mark went, the root stays";
    EXPECT_GT(dbi()->cache->num_entries, 0u) << "the cache is not cleared";
    OperationLog ops(tfs());
    ASSERT_EQ(sOKAY, dbEndRollback(db_));
    EXPECT_EQ(Ops{DB_OP_ABORT}, gOps);
    EXPECT_EQ("", chain());
    EXPECT_EQ(kInitial, stored());
}

// Rolling back to a named mark undoes everything after it, keeps the mark
// for more changes, and takes the newer marks off.
TEST_F(MarksTest, RollingBackToANamedMark) {
    EXPECT_EQ(eNOSTART, dbTransRollback(db_, "a", err()));
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_EQ(sOKAY, dbTransMark(db_, "a", KIV_TRANS_NESTED_UPDATE, err(), nullptr));
    set(1, 12);
    ASSERT_EQ(sOKAY, dbTransMark(db_, "b", KIV_TRANS_NESTED_UPDATE, err(), nullptr));
    set(2, 22);
    EXPECT_EQ(eINVTRANSID, dbTransRollback(db_, "c", err()));
    EXPECT_EQ(eINVTRANSID, kivErrorStat(err()));
    ASSERT_EQ(sOKAY, dbTransRollback(db_, "a", err()));
    EXPECT_EQ("33:a+m 34:startUpdateTrans+m ", chain());
    EXPECT_EQ((std::vector<int>{0, 1}), cacheMarks());
    EXPECT_EQ((Values{11, 20, 30, 0}), values());
    set(3, 33);
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ((Values{11, 20, 33, 0}), stored());
}

// Rolling back to a read undoes the update started inside it, although the
// read has no cache mark of its own to roll back to.
TEST_F(MarksTest, RollingBackToAReadUndoesTheUpdateInsideIt) {
    ASSERT_NE(nullptr, startRead());
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    set(4, 44);
    ASSERT_EQ(sOKAY, dbTransRollback(db_, "startReadTrans", err()));
    EXPECT_EQ("66:startReadTrans ", chain());
    EXPECT_EQ(0u, modified());
    EXPECT_EQ(kInitial, values());
    ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
    EXPECT_EQ(kInitial, stored());
}

// An abort through the handle undoes the whole chain from its root.
TEST_F(MarksTest, AnAbortUndoesTheWholeChain) {
    ASSERT_NE(nullptr, startRead());
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_NE(nullptr, startRead());
    ASSERT_NE(nullptr, startUpdate());
    set(2, 22);
    ASSERT_EQ(sOKAY, dbTransAbort(db_, err()));
    EXPECT_EQ("", chain());
    EXPECT_EQ(0u, modified());
    EXPECT_EQ(TR_UNKNOWN, db_->tr_type);
    EXPECT_EQ(kInitial, stored());
}

TEST_F(MarksTest, EndingNothingWithARollbackIsFine) { EXPECT_EQ(sOKAY, transEndRollback(nullptr)); }

// ---- ends that send lock releases -------------------------------------------
// These end a mark through transEnd or transEndRollback, which always send
// the handle's release requests (nothing, on an exclusive handle).

// Ending the read commits the update started inside it.
TEST_F(MarksTest, EndingTheReadCommitsTheUpdateInsideIt) {
    KIV_TRANS read = startRead();
    ASSERT_NE(nullptr, startUpdate());
    set(1, 11);
    ASSERT_EQ(sOKAY, transEnd(read));
    EXPECT_EQ("", chain());
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// transEnd of a nested update keeps its changes in the enclosing one; of
// the root, commits.
TEST_F(MarksTest, EndingMarksOneByOne) {
    KIV_TRANS root = startUpdate();
    KIV_TRANS nested = startUpdate();
    set(1, 11);
    ASSERT_EQ(sOKAY, transEnd(nested));
    EXPECT_EQ("34:startUpdateTrans+m ", chain());
    EXPECT_EQ(11u, value(1));
    ASSERT_EQ(sOKAY, transEnd(root));
    EXPECT_EQ("", chain());
    EXPECT_EQ((Values{11, 20, 30, 0}), stored());
}

// transEndRollback of a nested update restores its items only; of a read
// with an update inside, undoes the update; of the root, ends everything.
TEST_F(MarksTest, EndingMarksWithARollback) {
    KIV_TRANS read = startRead();
    KIV_TRANS root = startUpdate();
    set(1, 11);
    KIV_TRANS nested = startUpdate();
    set(2, 22);
    ASSERT_EQ(sOKAY, transEndRollback(nested));
    EXPECT_EQ((Values{11, 20, 30, 0}), values());
    ASSERT_EQ(sOKAY, transEndRollback(read));
    EXPECT_EQ("", chain());
    EXPECT_EQ(kInitial, stored());
    root = startUpdate();
    set(3, 33);
    ASSERT_EQ(sOKAY, transEndRollback(root));
    EXPECT_EQ("", chain());
    EXPECT_EQ(kInitial, stored());
}

// A snapshot's end (an exclusive handle's snapshot reads the latest state).
TEST_F(MarksTest, EndingASnapshot) {
    KIV_TRANS snap = nullptr;
    ASSERT_EQ(sOKAY, dbStartSnapshot(db_, KIV_LOCK_ALL, 0, KIV_FALSE, &snap));
    EXPECT_EQ(10u, value(1));
    ASSERT_EQ(sOKAY, transEnd(snap));
    EXPECT_EQ("", chain());
    ASSERT_EQ(sOKAY, dbStartSnapshot(db_, KIV_LOCK_ALL, 0, KIV_FALSE, nullptr));
    ASSERT_EQ(sOKAY, dbEnd(db_));
    EXPECT_EQ("", chain());
}

} // namespace trans_rollback_test
} // namespace
