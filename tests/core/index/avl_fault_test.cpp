// avl_fault_test.cpp - every allocation of an AVL insertion and deletion
// failing in turn, at each shape the operation can meet (the first row, a
// single and a double rotation, a leaf, a row with two children, a
// deletion that rotates, the last row): each failure gives a code, holds
// and keeps no memory once the mark it ran in is rolled back, leaves the
// tree (walk and root) as it was, and the operation then succeeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avl_fixture.h"
#include "base/errors/errorapi.h"
#include "../trans/mark_fault_loop.h"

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
    struct State {
        KIV_SLOT root;
        std::vector<KIV_SLOT> order;
        bool operator==(const State &) const = default;
    };
    State state() { return {root(), walk()}; }

    void run(const AvlFaultCase &c) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_EQ(sOKAY, insert(static_cast<KIV_SLOT>(i + 1), c.rows[i]));
        }
        if (c.insert) {
            ASSERT_EQ(sOKAY, makeRow(c.slot, c.value));
        }
        KIV_SEARCH_VAL sv = nullptr;
        kivtest::MarkFaultLoop<State> loop;
        loop.name = c.name;
        loop.db = db_;
        loop.dbi = dbi();
        loop.prepare = [&] { sv = value(c.value); }; // made before the faults are armed
        loop.op = [&] {
            return c.insert ? avl_insert(ki_, sv, c.slot, err(), dbi()) : avl_delete(ki_, sv, c.slot, err(), dbi());
        };
        loop.state = [&] { return state(); };
        loop.memory = [&] { return kivtest::markFaultMemory(db_, dbi()); };
        loop.check = [&] { check(); }; // every row cached before memory is measured
        kivtest::runMarkFaultLoop(loop);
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
