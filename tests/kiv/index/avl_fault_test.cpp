// avl_fault_test.cpp - every allocation of an AVL insertion and deletion
// failing in turn, at each shape the operation can meet (the first row, a
// single and a double rotation, a leaf, a row with two children, a
// deletion that rotates, the last row): each failure gives a code, holds
// and keeps no memory once the mark it ran in is rolled back, leaves the
// tree (walk and root) as it was, and the operation then succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "avl_fixture.h"
#include "errors/errorapi.h"
#include "fault_loop.h"
#include "system/fault_inject.h"

namespace {

using kivtest::AvlTest;

struct AvlFaultCase {
    const char *name;
    std::vector<int32_t> rows; // row i + 1 holds rows[i], linked in that order
    bool insert;               // else delete
    KIV_SLOT slot;             // the row inserted (made with value) or deleted
    int32_t value;
};

class AvlFaults : public AvlTest {
  protected:
    static int64_t used(PSP_MEMTAG tag) { return kivtest::tagUsed(tag); }
    std::vector<int64_t> memory() {
        kivtest::settleErrorRecord(err());
        return {used(db_->head.mtag), psp_liveTagCount(), used(dbi()->cache->tag)};
    }
    struct State {
        KIV_SLOT root;
        std::vector<KIV_SLOT> order;
        bool operator==(const State &) const = default;
    };
    State state() { return {root(), walk()}; }

    KIV_RETCODE op(const AvlFaultCase &c) {
        KIV_SEARCH_VAL sv = value(c.value);
        return c.insert ? avl_insert(ki_, sv, c.slot, err(), dbi()) : avl_delete(ki_, sv, c.slot, err(), dbi());
    }

    void run(const AvlFaultCase &c) {
        SCOPED_TRACE(c.name);
        kivtest::faultloop::Disarm disarm;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_EQ(sOKAY, insert(static_cast<KIV_SLOT>(i + 1), c.rows[i]));
        }
        if (c.insert) {
            ASSERT_EQ(sOKAY, makeRow(c.slot, c.value));
        }
        const State before = state();
        check(); // every row cached before memory is measured

        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        const std::vector<int64_t> m0 = memory();
        ASSERT_EQ(sOKAY, op(c));
        check();
        const State after = state();
        ASSERT_FALSE(before == after);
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
            KIV_SEARCH_VAL sv = value(c.value); // made before the faults are armed
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc =
                c.insert ? avl_insert(ki_, sv, c.slot, err(), dbi()) : avl_delete(ki_, sv, c.slot, err(), dbi());
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            EXPECT_EQ(0u, dbi()->cache->num_held);
            if (!hit || rc == sOKAY) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_TRUE(after == state());
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                if (!hit) break;
                continue; // absorbed
            }
            ++failures;
            EXPECT_LT(rc, 0);
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            EXPECT_TRUE(before == state());
            const std::vector<int64_t> now = memory();
            for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(now[i] - start[i], refDelta[i]) << "memory kept, " << i;
            // Tried again, it gets through.
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            ASSERT_EQ(sOKAY, op(c));
            EXPECT_TRUE(after == state());
            check();
            ASSERT_EQ(sOKAY, transEndRollback(mark));
        }
        std::cout << "[  fault   ] " << c.name << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
        EXPECT_TRUE(before == state());
    }
};

// The key is descending: larger values first.
const AvlFaultCase kCases[] = {
    {"insert the first row", {}, true, 1, 10},
    {"insert under a leaf", {20, 30}, true, 3, 10},
    {"insert with a single rotation", {30, 20}, true, 3, 10},
    {"insert with a double rotation", {30, 10}, true, 3, 20},
    {"delete a leaf", {20, 30, 10}, false, 3, 10},
    {"delete a row with two children", {20, 30, 10, 40}, false, 1, 20},
    {"delete with a rotation", {20, 30, 10, 40}, false, 3, 10},
    {"delete the last row", {20}, false, 1, 20},
};

TEST_F(AvlFaults, EveryAllocationOfInsertAndDeleteFailing) {
    for (const AvlFaultCase &c : kCases) {
        ASSERT_NO_FATAL_FAILURE(run(c));
        ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
        ASSERT_NE(nullptr, startUpdate());
        ASSERT_TRUE(walk().empty());
    }
}

} // namespace
