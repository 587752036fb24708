// ref_fault_test.cpp - linking and unlinking a member fail at every
// allocation in turn, each attempt in a nested mark. A failure in the join
// index leaves its changes (a half-made split) in the mark, and a failure
// after it takes the entry back, so the member rows are never changed by a
// failed call: right after each failure, before the mark's rollback, every
// join slot is as before. After the rollback every join slot and every
// join entry is as before, and the two halves of each link agree after
// every run that gets through.
#include <gtest/gtest.h>

#include <vector>

#include "../trans/mark_fault_loop.h"
#include "ref_fixture.h"

namespace {

using kivtest::Links;

class RefFaultTest : public kivtest::RefTest {
  protected:
    void SetUp() override {
        RefTest::SetUp();
        openRefs();
        owners(2);
        // 34 members; owner 1 gets the first 32, a full root node, so the
        // next link splits it.
        std::vector<int32_t> vs;
        for (int32_t i = 0; i < 34; ++i) vs.push_back((i * 7) % 34);
        members(vs);
        for (KIV_SLOT m = 1; m <= 32; ++m) ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), rid(1), rid(m), err()));
    }
    kivtest::MarkFaultLoop<Links> loop(const char *name, std::function<KIV_RETCODE()> op) {
        kivtest::MarkFaultLoop<Links> l;
        l.name = name;
        l.db = db_;
        l.dbi = dbi();
        l.op = std::move(op);
        l.state = [this] { return links(); };
        l.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
        l.check = [this] { expectAgree(); };
        // A link change runs in a mark of its own: a failure leaves the
        // join slots and the join index as they were.
        l.selfUndo = true;
        return l;
    }
};

TEST_F(RefFaultTest, ALinkThatSplitsTheJoinIndexFailsCleanly) {
    JOIN_INFO info{ref(), dbi()};
    auto depth = [&] {
        B_TREE_CHECK_INFO ci{};
        EXPECT_EQ(sOKAY, btree_check(&join_btree_fcns, &info, err(), &ci));
        return ci.depth;
    };
    ASSERT_EQ(1, depth());
    runMarkFaultLoop(loop("dbConnectMember", [this] { return dbConnectMember(db_, ref(), rid(1), rid(33), err()); }));
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), rid(1), rid(33), err()));
    EXPECT_EQ(2, depth()) << "the link split the root";
}

TEST_F(RefFaultTest, AnUnlinkFailsCleanly) {
    KIV_ROWID_T next = 0;
    kivtest::MarkFaultRun<Links> run;
    runMarkFaultLoop(
        loop("dbDisconnectMember",
             [this, &next] { return dbDisconnectMember(db_, ref(), rid(1), rid(5), &next, KIV_FALSE, err()); }),
        &run);
    EXPECT_EQ(0u, run.after.owners[4]);
    EXPECT_NE(0u, next & 0xFFFFFFu) << "a middle member has a next one";
}

TEST_F(RefFaultTest, ALinkToASecondOwnerFailsCleanly) {
    runMarkFaultLoop(loop("dbConnectMember", [this] { return dbConnectMember(db_, ref(), rid(2), rid(34), err()); }));
}

} // namespace
