// join_fault_test.cpp - every allocation of connecting and disconnecting a
// member failing in turn where the join index splits its root or loses a
// level: a code comes back, and once the mark is rolled back the owner's
// members, the tree and the memory are as before; tried again it works.
// A join node that does not exist below the root is eDELETED.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "base/errors/errorapi.h"
#include "fault_loop.h"
#include "join_fixture.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"

namespace {

using kivtest::JoinTest;
using kivtest::Sort;

class JoinFaults : public JoinTest {
  protected:
    static int64_t used(PSP_MEMTAG tag) { return kivtest::tagUsed(tag); }
    // The error record is settled before either tag is read, so that what a failed attempt left in
    // it does not blur the comparison.
    std::vector<int64_t> memory() {
        kivtest::settleErrorRecord(err());
        return {used(db_->head.mtag), used(dbi_->cache->tag)};
    }

    // A clean run of op gives the expected members and the memory that success and rollback leave
    // behind. Then allocation 1, 2, 3 and so on fails, each time under a new mark, until op
    // finishes without reaching the nth.
    void run(const char *name, uint32_t members, const std::function<KIV_RETCODE()> &op) {
        SCOPED_TRACE(name);
        kivtest::faultloop::Disarm disarm;
        for (KIV_SLOT m = 1; m <= members; ++m) ASSERT_EQ(sOKAY, connect(7, m, {static_cast<int32_t>(m % 5), 1}));
        const auto before = this->members(7, KIV_FORWARD);
        check();
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        // Taken inside the mark, as start is below, so that m1 - m0 and now - start count the
        // mark's own memory alike.
        const std::vector<int64_t> m0 = memory();
        ASSERT_EQ(sOKAY, op());
        const auto after = this->members(7, KIV_FORWARD);
        // If op changed nothing, the comparisons of before and after would prove nothing.
        ASSERT_NE(before, after);
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        const std::vector<int64_t> m1 = memory();
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 5000u);
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            const std::vector<int64_t> start = memory();
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = op();
            const bool hit = kiv::fault::allocFailed();
            // Disarmed before the walks and the rollback: if op made fewer than n allocations, the
            // failure is still pending and would strike there.
            kiv::fault::reset();
            // Either n is past op's last allocation, which ends the loop, or op got over the
            // failure; both ways the change must be complete.
            if (!hit || rc == sOKAY) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_EQ(after, this->members(7, KIV_FORWARD));
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                if (!hit) break;
                continue;
            }
            ++failures;
            EXPECT_LT(rc, 0);
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            EXPECT_EQ(before, this->members(7, KIV_FORWARD));
            const std::vector<int64_t> now = memory();
            // The clean run's growth is the allowance: with m0 = 1000 and m1 = 1200 a failed
            // attempt may keep 200 bytes, and none if the clean run shrank the tag.
            for (size_t i = 0; i < now.size(); ++i)
                EXPECT_LE(now[i] - start[i], std::max<int64_t>(m1[i] - m0[i], 0)) << "memory kept, " << i;
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            ASSERT_EQ(sOKAY, op());
            EXPECT_EQ(after, this->members(7, KIV_FORWARD));
            check();
            ASSERT_EQ(sOKAY, transEndRollback(mark));
        }
        std::cout << "[  fault   ] " << name << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
    }
};

TEST_F(JoinFaults, ConnectSplittingTheRoot) {
    // The 33rd entry: b descends, so {2, 0} sorts behind the seven members with {2, 1}, at place
    // 21.
    run("connect splitting the root", 32, [this] { return connect(7, 100, {2, 0}); });
}

TEST_F(JoinFaults, DisconnectMergingIntoTheRoot) {
    // Member 1 was connected with {1 % 5, 1}, and its entry is looked up by those same values.
    run("disconnect merging into the root", 33, [this] { return disconnect(7, 1, {1, 1}); });
}

// A currency whose making fails keeps none of its values: its tag holds the
// record alone.
TEST_F(JoinFaults, MakingAJoinCurrency) {
    kivtest::faultloop::Disarm disarm;
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, 100u);
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag);
        auto *jc = kiv::tagNew<JOIN_CURR>(tag);
        ASSERT_NE(nullptr, jc);
        const int64_t record = used(tag);
        // Armed once the tag and the record exist, so that n counts initJoinCurr's allocations
        // alone.
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = initJoinCurr(ri_, jc, tag);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            freeJoinCurr(jc);
            EXPECT_EQ(0, used(tag));
            PSP_FREE_TAG(tag);
            if (!hit) break;
            continue;
        }
        ++failures;
        EXPECT_EQ(eNOMEMORY, rc);
        // With both pointers null, freeJoinCurr below has only the record left to free.
        EXPECT_EQ(nullptr, jc->info.srtv);
        EXPECT_EQ(nullptr, jc->tempInfo.tmpkey);
        EXPECT_EQ(record, used(tag));
        freeJoinCurr(jc);
        EXPECT_EQ(0, used(tag));
        PSP_FREE_TAG(tag);
    }
    EXPECT_GT(failures, 0u);
}

TEST_F(JoinTest, AJoinNodeBelowTheRootThatDoesNotExist) {
    ASSERT_EQ(sOKAY, connect(7, 1, {1, 1}));
    KIV_DB_OBJ *o = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_item(ri_, sch_ref_drawer_ndx(ri_), 1, PGHOLD_W, dio_read_join_node, &o, &h, nullptr, err(),
                                  dbi_));
    // A single entry has a child on either side. Both are set, so that a descent arrives at the
    // absent slot 999 whether it goes left, as the forward boundary does, or right, as member 2
    // does. TearDown aborts the update and the damage with it.
    o->obj.node.slotData->children[0] = 999;
    o->obj.node.slotData->children[1] = 999;
    ASSERT_EQ(sOKAY, dio_write(h));
    KIV_SLOT m = 0;
    EXPECT_EQ(eDELETED, joinindex_boundary(ri_, KIV_FORWARD, 7, &m, nullptr, err(), dbi_));
    EXPECT_EQ(eDELETED, connect(7, 2, {1, 1}));
    uint64_t n = 0;
    EXPECT_EQ(eDELETED, joinindex_count(ri_, 7, &n, err(), dbi_));
}

} // namespace
