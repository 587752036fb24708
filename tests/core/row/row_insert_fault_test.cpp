// row_insert_fault_test.cpp - an insert that fails part-way leaves no trace.
// The row goes into a table whose B-tree key and join index are full, so it
// splits both, links to an owner and writes a two-chunk blob. Every
// allocation of the insert fails in turn, then every file-server call of an
// insert that finds nothing cached (all of them reads): after each failure
// the row total, the next slot, the entries of every key (B-tree, hash,
// AVL, R-tree), the join entries and the blob chunks are as before, the
// checkers pass and no item is held. The insert runs in a nested mark of its
// own and rolls it back on failure, so the state is compared right after
// each failure as well as after the caller's rollback.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "../trans/mark_fault_loop.h"
#include "row_insert_fixture.h"
#include "tfs_forward.h"

namespace {

using kivtest::i32;
using kivtest::InsertState;

class RowInsertFaultTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert();
        ASSERT_FALSE(HasFatalFailure());
        // 32 rows linked to owner 1: the B-tree key's root and owner 1's
        // join entries are full, so the next row splits both.
        for (int32_t i = 1; i <= 32; ++i) {
            KIV_ROW_VALUE rv = rowValue(i);
            set(rv, "oid", i32(10));
            KIV_SLOT s = 0;
            ASSERT_EQ(sOKAY, insert(rv, &s));
        }
        rv_ = rowValue(100);
        set(rv_, "oid", i32(10));
        set(rv_, "doc", lob(doc_));
    }
    KIV_RETCODE insertOne() {
        KIV_SLOT s = 0;
        const KIV_RETCODE rc = insert(rv_, &s);
        if (rc == sOKAY) {
            EXPECT_EQ(33u, s);
        }
        return rc;
    }

    const std::string doc_ = std::string(4000, 'a') + std::string(1000, 'b');
    KIV_ROW_VALUE rv_ = nullptr;
};

TEST_F(RowInsertFaultTest, EveryAllocationFailingLeavesTheTableAsItWas) {
    kivtest::MarkFaultLoop<InsertState> loop;
    loop.name = "create_row";
    loop.db = db_;
    loop.dbi = dbi();
    loop.op = [this] { return insertOne(); };
    loop.state = [this] { return state(); };
    loop.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
    loop.check = [this] { checkAll(); };
    loop.selfUndo = true;
    kivtest::MarkFaultRun<InsertState> run;
    kivtest::runMarkFaultLoop(loop, &run);
    EXPECT_EQ(33u, run.after.total);
    EXPECT_EQ(2u, run.after.chunks - run.before.chunks);
    EXPECT_EQ(33u, run.after.members[0].size());
}

TEST_F(RowInsertFaultTest, EveryFileServerCallFailingLeavesTheTableAsItWas) {
    // Committed, so that an insert on an empty cache reads what it needs.
    ASSERT_EQ(sOKAY, dio_flush(db_));
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    const InsertState before = state();
    kivtest::ForwardingFcns fwd(tfs());
    // The insert's server calls: batch reads, and the read of a hash bucket
    // among its candidates.
    const size_t readSlots[] = {KIV_TFS_SLOT(dbReadItems), KIV_TFS_SLOT(dbReadFirstItem)};
    for (const size_t slot : readSlots) {
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " call " << n);
            ASSERT_LT(n, 500u);
            ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
            KIV_TRANS mark = nullptr;
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            const uint64_t injected = fwd.injected();
            fwd.resetCounts();
            fwd.failCall(slot, n, eTFS_CONNECT);
            const KIV_RETCODE rc = insertOne();
            const bool hit = fwd.injected() != injected;
            fwd.disarm();
            EXPECT_EQ(0u, dbi()->cache->num_held);
            if (!hit) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_GT(fwd.calls(slot), 0u) << "the insert made such calls";
                uint64_t reads = 0;
                for (const size_t r : readSlots) reads += fwd.calls(r);
                EXPECT_EQ(fwd.totalCalls(), reads) << "the insert made no other server call";
                EXPECT_EQ(before.total + 1, state().total);
                checkAll();
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                break;
            }
            if (rc == sOKAY) { // a read the insert could do without
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                continue;
            }
            ++failures;
            EXPECT_EQ(eTFS_CONNECT, rc);
            // The failed insert undid itself before the caller's mark goes.
            EXPECT_EQ(before, state()) << "the failed insert left a trace";
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            ASSERT_EQ(before, state()) << "the rollback restores the table";
            checkAll();
        }
        std::cout << "[  fault   ] create_row, server slot " << slot << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
    }
    EXPECT_EQ(before, state());
}

} // namespace
