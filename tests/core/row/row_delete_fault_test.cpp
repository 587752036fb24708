// row_delete_fault_test.cpp - a deletion that fails part-way leaves no
// trace. The row deleted holds an entry in every key (B-tree, hash, AVL,
// R-tree), a link to its owner among 33 and a two-chunk blob; with triggers
// on, a before and an after trigger read its values. Every allocation of the
// deletion fails in turn: after each failure the row total, the next slot,
// the entries of every key, the join entries and the blob chunks are as
// before (compared right after the failure: the deletion rolls back its own
// mark), the checkers pass and no item is held.
#include <gtest/gtest.h>

#include <string>

#include "../trans/mark_fault_loop.h"
#include "row_insert_fixture.h"

namespace {

using kivtest::i32;
using kivtest::InsertState;

KIV_RETCODE countCalls(void *ctx, uint16_t, PSP_MEMTAG) {
    ++*static_cast<int *>(ctx);
    return sOKAY;
}

class RowDeleteFaultTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert();
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t i = 1; i <= 33; ++i) {
            KIV_ROW_VALUE rv = rowValue(i);
            set(rv, "oid", i32(10));
            if (i == 17) set(rv, "doc", lob(doc_));
            KIV_SLOT s = 0;
            ASSERT_EQ(sOKAY, insert(rv, &s));
        }
        for (KIV_TRIG_TIMING when : {KIV_TRIG_BEFORE, KIV_TRIG_AFTER}) {
            SCH_TRIG_INFO t = nullptr;
            const uint16_t number = when == KIV_TRIG_BEFORE ? 41 : 42;
            ASSERT_EQ(sOKAY,
                      sch_trig_allocate(when == KIV_TRIG_BEFORE ? "bd" : "ad", number, number, &t, db_->head.mtag));
            sch_trig_set_timing(t, when);
            sch_trig_set_event(t, KIV_TRIG_DELETE);
            ASSERT_EQ(sOKAY, sch_trig_alloc_colrefs(t, 1, db_->head.mtag));
            sch_trigcol_set_ndx(&t->colrefs[0], 0);
            sch_trigcol_set_colid(&t->colrefs[0], sch_col_ndx(col("v", "it")));
            sch_trigcol_set_ref(&t->colrefs[0], KIV_TRIG_OLD);
            ASSERT_EQ(sOKAY, sch_trig_create(const_cast<SCH_TBL_INFO>(table("it")), t));
        }
        db_->trigFcn = &countCalls;
        db_->trigSQL = &calls_;
        db_->trigStatus = KIV_TRIGGERS_ON;
    }
    KIV_RETCODE deleteOne() {
        return delete_row(nullptr, table("it"), 17, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE, err(),
                          dbi());
    }

    const std::string doc_ = std::string(4000, 'a') + std::string(1000, 'b');
    int calls_ = 0;
};

TEST_F(RowDeleteFaultTest, EveryAllocationFailingLeavesTheTableAsItWas) {
    kivtest::MarkFaultLoop<InsertState> loop;
    loop.name = "delete_row";
    loop.db = db_;
    loop.dbi = dbi();
    loop.op = [this] { return deleteOne(); };
    loop.state = [this] { return state(); };
    loop.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
    loop.check = [this] {
        checkAll();
        // The row's own half of its link is back with the join entry.
        EXPECT_TRUE(!live(17) || ownerOf(17) == 1u);
    };
    loop.selfUndo = true;
    kivtest::MarkFaultRun<InsertState> run;
    kivtest::runMarkFaultLoop(loop, &run);
    EXPECT_EQ(32u, run.after.total);
    EXPECT_EQ(2u, run.before.chunks - run.after.chunks);
    EXPECT_EQ(32u, run.after.members[0].size());
    EXPECT_GT(calls_, 0);
}

} // namespace
