// btree_fault_test.cpp - every allocation of a B-tree insertion and
// deletion failing in turn, at each shape the operation can meet (a root or
// a leaf splitting, borrowing, merging, the root losing a level, an inner
// entry replaced): each failure gives a code, holds and keeps no memory once
// the mark it ran in is rolled back, leaves the tree as it was, and the
// operation then succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "base/errors/errorapi.h"
#include "../trans/mark_fault_loop.h"

namespace {
namespace btree_fault_test {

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
    void run(const TreeFaultCase &c) {
        SCOPED_TRACE(c.name);
        for (uint32_t v = 1; v <= c.entries; ++v) ASSERT_EQ(sOKAY, insert(v, v));
        kivtest::MarkFaultLoop<std::vector<Entry>> loop;
        loop.name = c.name;
        loop.db = db_;
        loop.dbi = dbi();
        loop.op = [&] { return c.op(*this); };
        loop.state = [&] { return walk(KIV_FORWARD); };
        loop.memory = [&] { return kivtest::markFaultMemory(db_, dbi()); };
        loop.check = [&] { check(); }; // every node cached before memory is measured
        kivtest::runMarkFaultLoop(loop);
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
    {"delete borrowing several from the right", 49, [](BtreeTest &t) { return del(t, 1); }},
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

} // namespace btree_fault_test
} // namespace
