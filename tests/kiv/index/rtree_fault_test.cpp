// rtree_fault_test.cpp - every allocation of an R-tree insertion and
// deletion failing in turn, at the shapes that take new nodes or free them
// (a leaf split, a root split moving the root, a deletion that reinserts an
// underfull leaf and gives the root to its lone child): each failure gives
// a code, holds and keeps no memory once its mark is rolled back, leaves
// the tree and its root as they were, and the operation then succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "errors/errorapi.h"
#include "fault_loop.h"
#include "rtree_fixture.h"
#include "system/fault_inject.h"

namespace {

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
    std::vector<int64_t> memory() {
        kivtest::settleErrorRecord(err());
        return {kivtest::tagUsed(db_->head.mtag), psp_liveTagCount(), kivtest::tagUsed(dbi()->cache->tag)};
    }
    // The tree as the searches see it, with its root.
    std::pair<KIV_SLOT, std::vector<KIV_SLOT>> state() { return {root(), all()}; }

    void run(const RtFaultCase &c) {
        SCOPED_TRACE(c.name);
        kivtest::faultloop::Disarm disarm;
        for (KIV_SLOT id = 1; id <= c.entries; ++id) ASSERT_EQ(sOKAY, insert(lineBox(id)));
        const auto before = state();
        check();

        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        const std::vector<int64_t> m0 = memory();
        const uint64_t nodes = check().nodes;
        ASSERT_EQ(sOKAY, c.op(*this));
        EXPECT_EQ(nodes + static_cast<uint64_t>(c.newNodes), check().nodes);
        const auto after = state();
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
                EXPECT_EQ(after, state());
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                if (!hit) break;
                continue; // absorbed
            }
            ++failures;
            EXPECT_LT(rc, 0);
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            EXPECT_EQ(before, state());
            check();
            const std::vector<int64_t> now = memory();
            for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(now[i] - start[i], refDelta[i]) << "memory kept, " << i;
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            ASSERT_EQ(sOKAY, c.op(*this));
            EXPECT_EQ(after, state());
            check();
            ASSERT_EQ(sOKAY, transEndRollback(mark));
        }
        std::cout << "[  fault   ] " << c.name << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
        EXPECT_EQ(before, state());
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

} // namespace
