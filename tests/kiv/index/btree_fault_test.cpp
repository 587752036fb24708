// btree_fault_test.cpp - every allocation of a B-tree insertion and
// deletion failing in turn, at each shape the operation can meet (a root or
// a leaf splitting, borrowing, merging, the root losing a level, an inner
// entry replaced): each failure gives a code, holds and keeps no memory once
// the mark it ran in is rolled back, leaves the tree as it was, and the
// operation then succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "errors/errorapi.h"
#include "fault_loop.h"
#include "system/fault_inject.h"

namespace {

using kivtest::BtreeTest;

struct TreeFaultCase {
    const char *name;
    uint32_t entries; // values 1..entries, id = value
    std::function<KIV_RETCODE(BtreeTest &)> op;
};

class BtreeFaults : public BtreeTest {
  public:
    using BtreeTest::insert;
    using BtreeTest::remove;

  protected:
    static int64_t used(PSP_MEMTAG tag) { return kivtest::tagUsed(tag); }
    // The handle's tag, the live tags and the cache's tag; the error record
    // is made to hold the same text first.
    std::vector<int64_t> memory() {
        kivtest::settleErrorRecord(err());
        return {used(db_->head.mtag), psp_liveTagCount(), used(dbi()->cache->tag)};
    }

    void run(const TreeFaultCase &c) {
        SCOPED_TRACE(c.name);
        kivtest::faultloop::Disarm disarm;
        for (uint32_t v = 1; v <= c.entries; ++v) ASSERT_EQ(sOKAY, insert(v, v));
        const std::vector<Entry> before = walk(KIV_FORWARD);
        check(); // every node cached before memory is measured

        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        const std::vector<int64_t> m0 = memory();
        ASSERT_EQ(sOKAY, c.op(*this));
        check();
        const std::vector<Entry> after = walk(KIV_FORWARD);
        ASSERT_NE(before, after);
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        std::vector<int64_t> refDelta;
        const std::vector<int64_t> m1 = memory();
        for (size_t i = 0; i < m0.size(); ++i) refDelta.push_back(std::max<int64_t>(m1[i] - m0[i], 0));

        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 5000u);
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            const std::vector<int64_t> start = memory();
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = c.op(*this);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!hit || rc == sOKAY) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_EQ(after, walk(KIV_FORWARD));
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                if (!hit) break;
                continue; // absorbed
            }
            ++failures;
            EXPECT_LT(rc, 0);
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            EXPECT_EQ(before, walk(KIV_FORWARD));
            const std::vector<int64_t> now = memory();
            for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(now[i] - start[i], refDelta[i]) << "memory kept, " << i;
            // Tried again, it gets through.
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            ASSERT_EQ(sOKAY, c.op(*this));
            EXPECT_EQ(after, walk(KIV_FORWARD));
            check();
            ASSERT_EQ(sOKAY, transEndRollback(mark));
        }
        std::cout << "[  fault   ] " << c.name << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
        EXPECT_EQ(before, walk(KIV_FORWARD));
    }
};

KIV_RETCODE ins(BtreeTest &t, uint32_t v) { return static_cast<BtreeFaults &>(t).insert(v, v); }
KIV_RETCODE del(BtreeTest &t, uint32_t v) { return static_cast<BtreeFaults &>(t).remove(v, v); }

// Shapes by entry count: 32 a full root; 33 a root over 16 and 16; 34 a
// root over 16 and 17; 49 a root over 16 and 32; 50 a root of two entries
// over three nodes of 16.
const TreeFaultCase kCases[] = {
    {"insert into a leaf", 10, [](BtreeTest &t) { return ins(t, 100); }},
    {"insert splitting the root", 32, [](BtreeTest &t) { return ins(t, 100); }},
    {"insert splitting a leaf", 49, [](BtreeTest &t) { return ins(t, 100); }},
    {"delete from a leaf", 34, [](BtreeTest &t) { return del(t, 34); }},
    {"delete borrowing from the right", 34, [](BtreeTest &t) { return del(t, 1); }},
    {"delete merging into the root", 33, [](BtreeTest &t) { return del(t, 1); }},
    {"delete merging siblings", 50, [](BtreeTest &t) { return del(t, 1); }},
    {"delete an inner entry", 50, [](BtreeTest &t) { return del(t, 17); }},
};

TEST_F(BtreeFaults, EveryAllocationOfInsertAndDeleteFailing) {
    for (const TreeFaultCase &c : kCases) {
        ASSERT_NO_FATAL_FAILURE(run(c));
        ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
        ASSERT_NE(nullptr, startUpdate());
        ASSERT_TRUE(walk(KIV_FORWARD).empty());
    }
}

} // namespace
