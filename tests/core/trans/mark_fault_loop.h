// mark_fault_loop.h - the loop that proves an operation run inside a nested
// mark may fail at any allocation and leave nothing behind once the mark is
// rolled back.
//
// The loop first runs the operation without faults in a mark of its own, to
// learn the state it reaches (which must differ from the state before) and
// the memory that a rolled-back run keeps (items read into the cache, say).
// It then fails the 1st, 2nd, ... allocation of the call, each attempt in a
// mark of its own, until the call gets through with no fault injected.
// After every attempt no item is held. A failure the operation absorbs (it
// still succeeds) ends in the reference state. After every other failure the
// code is an error, the mark's rollback restores the state, no memory is
// kept beyond what a rolled-back run keeps, and (with retry) the operation
// run again without faults ends in the reference state. At least one
// allocation must fail; the line "[  fault   ] <name>: <n> failures" tells
// how many did.
//
// Index-level operations leave a failure's changes in the mark for the
// caller to roll back, so by default the state is compared only after the
// loop's rollback. An operation that promises to undo its own failure (it
// runs in a nested mark of its own, or takes back a half-made change) sets
// selfUndo: the state is then compared with the state before the call
// right after each failure, before the loop's rollback could hide a trace.
// An operation that promises less (part of its change taken back) checks
// that part in onFailure, run at the same point.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "core/db_structs.h"
#include "fault_loop.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "core/trans/trans.h"

namespace kivtest {

// Memory a mark's rollback must give back: the handle's tag, the live tags
// and the item cache's tag, measured with the error record settled.
inline std::vector<int64_t> markFaultMemory(KIV_DB db, DB_INSTANCE *dbi) {
    settleErrorRecord(db->head.hErr);
    return {tagUsed(db->head.mtag), psp_liveTagCount(), tagUsed(dbi->cache->tag)};
}

template <class State>
struct MarkFaultLoop {
    std::string name; // the operation, in the summary line
    KIV_DB db = nullptr;
    DB_INSTANCE *dbi = nullptr; // whose item cache must hold no item after a call
    std::function<KIV_RETCODE()> op;
    std::function<State()> state;                 // what a reader of the structure sees
    std::function<std::vector<int64_t>()> memory; // compared around each failure
    // Optional: the structure's checker, run before the first mark and after
    // every run that gets through unfaulted.
    std::function<void()> check;
    // Optional: what the operation needs made before the faults are armed
    // (a search value), run before every call.
    std::function<void()> prepare;
    uint64_t maxAllocations = 5000;
    bool retry = true; // after each failure the operation is run again
    // The operation's failure leaves the state as it was before the call,
    // checked before the loop's rollback.
    bool selfUndo = false;
    // Optional: what the operation promises of a failure, checked right
    // after it, before the loop's rollback (given the state before the call).
    std::function<void(const State &)> onFailure;
};

// The states before and after the operation and the failures injected.
template <class State>
struct MarkFaultRun {
    State before{};
    State after{};
    uint64_t failures = 0;
};

template <class State>
void runMarkFaultLoop(const MarkFaultLoop<State> &loop, MarkFaultRun<State> *run = nullptr) {
    MarkFaultRun<State> local;
    MarkFaultRun<State> &r = run != nullptr ? *run : local;
    faultloop::Disarm disarm;
    KIV_ERR err = loop.db->head.hErr;
    auto call = [&] {
        if (loop.prepare) loop.prepare();
        return loop.op();
    };
    auto checked = [&] {
        if (loop.check) loop.check();
    };
    r.before = loop.state();
    checked();

    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(loop.db, "f", KIV_TRANS_NESTED_UPDATE, err, &mark));
    const std::vector<int64_t> m0 = loop.memory();
    ASSERT_EQ(sOKAY, call());
    checked();
    r.after = loop.state();
    ASSERT_NE(r.before, r.after) << "the operation changes nothing";
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    ASSERT_EQ(r.before, loop.state()) << "a rolled-back run";
    const std::vector<int64_t> m1 = loop.memory();
    std::vector<int64_t> refDelta;
    for (size_t i = 0; i < m0.size(); ++i) refDelta.push_back(std::max<int64_t>(m1[i] - m0[i], 0));

    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, loop.maxAllocations);
        ASSERT_EQ(sOKAY, dbTransMark(loop.db, "f", KIV_TRANS_NESTED_UPDATE, err, &mark));
        const std::vector<int64_t> start = loop.memory();
        if (loop.prepare) loop.prepare();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = loop.op();
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(0u, loop.dbi->cache->num_held);
        if (!hit || rc == sOKAY) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_EQ(r.after, loop.state());
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            if (!hit) break;
            continue; // absorbed
        }
        ++r.failures;
        EXPECT_LT(rc, 0);
        if (loop.selfUndo) {
            EXPECT_EQ(r.before, loop.state()) << "the failed call left a trace";
        }
        if (loop.onFailure) loop.onFailure(r.before);
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        ASSERT_EQ(r.before, loop.state()) << "the rollback restores the structure";
        const std::vector<int64_t> now = loop.memory();
        for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(now[i] - start[i], refDelta[i]) << "memory kept, " << i;
        if (!loop.retry) continue;
        // Tried again, it gets through.
        ASSERT_EQ(sOKAY, dbTransMark(loop.db, "f", KIV_TRANS_NESTED_UPDATE, err, &mark));
        ASSERT_EQ(sOKAY, call());
        ASSERT_EQ(r.after, loop.state());
        checked();
        ASSERT_EQ(sOKAY, transEndRollback(mark));
    }
    std::cout << "[  fault   ] " << loop.name << ": " << r.failures << " failures\n";
    EXPECT_GT(r.failures, 0u);
    EXPECT_EQ(r.before, loop.state());
}

} // namespace kivtest
