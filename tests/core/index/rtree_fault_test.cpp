// rtree_fault_test.cpp - every allocation of an R-tree insertion and
// deletion failing in turn, at the shapes that take new nodes or free them
// (a leaf split, a root split moving the root, a deletion that reinserts an
// underfull leaf and gives the root to its lone child): each failure gives
// a code, holds and keeps no memory once its mark is rolled back, leaves
// the tree and its root as they were, and the operation then succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors/errorapi.h"
#include "../trans/mark_fault_loop.h"
#include "rtree_fixture.h"

namespace {
namespace rtree_fault_test {

using kivtest::Box;
using kivtest::RtEntry;
using kivtest::RtreeTest;

RtEntry lineBox(KIV_SLOT id) {
    return RtEntry{Box{10.0 * static_cast<double>(id), 0, 10.0 * static_cast<double>(id) + 1, 1}, id};
}

struct RtFaultCase {
    const char *name;
    KIV_SLOT entries; // boxes 1..entries
    int newNodes;     // nodes the operation adds (removes, when negative)
    std::function<KIV_RETCODE(RtreeTest &)> op;
};

class RtreeFaults : public RtreeTest {
  public:
    using RtreeTest::insert;
    using RtreeTest::remove;

    // Deletes from the low end until the root is a leaf again: the first
    // leaf underflows, its entries are reinserted and the root gives way.
    KIV_RETCODE deleteUntilLeafRoot() {
        for (KIV_SLOT id = 1; id <= 33; ++id) {
            KIV_TRY(remove(lineBox(id)));
            KIV_SLOT r = 0;
            KIV_TRY(iz_getRtreeRoot(drawer(), &r, dbi()));
            KIV_RTREE_NODE *n = nullptr;
            ITEMHNDL h = nullptr;
            KIV_TRY(dbi_rtree_read_node(&curr_, r, R_TREE_NO_PATH, PGHOLD_R, &n, &h, err()));
            const uint16_t level = n->level;
            dio_release(h);
            if (level == 0) return sOKAY;
        }
        return eSYS_ERROR;
    }

  protected:
    // The tree as the searches see it, with its root, and its node count
    // once the checker has passed it.
    struct State {
        KIV_SLOT root = 0;
        std::vector<KIV_SLOT> entries;
        uint64_t nodes = 0;
        bool operator==(const State &) const = default;
    };
    State state() {
        const uint64_t nodes = check().nodes;
        return {root(), all(), nodes};
    }

    void run(const RtFaultCase &c) {
        SCOPED_TRACE(c.name);
        for (KIV_SLOT id = 1; id <= c.entries; ++id) ASSERT_EQ(sOKAY, insert(lineBox(id)));
        kivtest::MarkFaultLoop<State> loop;
        loop.name = c.name;
        loop.db = db_;
        loop.dbi = dbi();
        loop.op = [&] { return c.op(*this); };
        loop.state = [&] { return state(); };
        loop.memory = [&] { return kivtest::markFaultMemory(db_, dbi()); };
        kivtest::MarkFaultRun<State> r;
        ASSERT_NO_FATAL_FAILURE(kivtest::runMarkFaultLoop(loop, &r));
        EXPECT_EQ(r.before.nodes + static_cast<uint64_t>(c.newNodes), r.after.nodes);
    }
};

KIV_RETCODE ins(RtreeTest &t, KIV_SLOT id) { return static_cast<RtreeFaults &>(t).insert(lineBox(id)); }
KIV_RETCODE del(RtreeTest &t, KIV_SLOT id) { return static_cast<RtreeFaults &>(t).remove(lineBox(id)); }

// Shapes by entry count, boxes in a row inserted left to right: 32 a full
// root leaf; 33 a root over two leaves; 55 a root over two leaves, the
// right one full; 33 again for deletions from the left until the left leaf
// underflows and the root is left with one child.
const RtFaultCase kCases[] = {
    {"insert into a leaf", 10, 0, [](RtreeTest &t) { return ins(t, 100); }},
    {"insert splitting the root", 32, 2, [](RtreeTest &t) { return ins(t, 100); }},
    {"insert splitting a leaf", 55, 1, [](RtreeTest &t) { return ins(t, 1000); }},
    {"delete from a leaf", 40, 0, [](RtreeTest &t) { return del(t, 40); }},
    {"delete reinserting and giving the root away", 33, -2,
     [](RtreeTest &t) { return static_cast<RtreeFaults &>(t).deleteUntilLeafRoot(); }},
};

TEST_F(RtreeFaults, EveryAllocationOfInsertAndDeleteFailing) {
    for (const RtFaultCase &c : kCases) {
        bind(2);
        ASSERT_NO_FATAL_FAILURE(run(c));
        ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        for (KIV_DRAWER d : {6u, 8u, 10u, 12u})
            ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, d)));
    }
}

} // namespace rtree_fault_test
} // namespace
