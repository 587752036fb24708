// cursor_update_fault_test.cpp - an update and a deletion through a cursor
// failing at every allocation they make, and at every file-server read of
// a run on an empty cache. The update gives row 2 a new unique key value,
// a new owner and a two-chunk blob through a key cursor on that key; the
// deletion removes row 2 (its key entries, its link to its owner, its
// blob) through a table scan. Around each change stand a table scan, a
// singleton and a key cursor on the row and a key cursor on another row.
//
// After each failure: a code came back, the table (rows, key entries,
// links, blob content) and every cursor (status, row, and the rows a walk
// from it gives) read exactly as before the call, no item is held, and once
// the attempt's mark is rolled back and its cursors freed no memory is
// kept beyond what a run without failure keeps. The run that meets no
// failure ends where a run without faults ends.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "cursor_update_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs_forward.h"

namespace {

using kivtest::FaultKind;
using kivtest::World;

// What a reader sees: the table, then every cursor of the attempt.
struct Seen {
    World world;
    std::vector<std::string> cursors;
    bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
    os << s.world;
    for (const std::string &c : s.cursors) os << "\n  cursor " << c;
    return os;
}

struct Change {
    const char *what;
    // The cursor the change runs through, made first among the cursors.
    std::function<KIV_CURSOR()> through;
    std::function<KIV_RETCODE(KIV_CURSOR)> op;
};

class CursorUpdateFault : public kivtest::CursorUpdateTest, public ::testing::WithParamInterface<FaultKind> {
  protected:
    void SetUp() override {
        CursorUpdateTest::SetUp();
        if (HasFatalFailure()) return;
        KIV_ROW_VALUE rv = current(2);
        set(rv, "doc", lob(oldDoc_));
        ASSERT_EQ(sOKAY, update(rv, 2)); // rv borrows the blob's bytes: not destroyed
        // Committed, so that a run on an empty cache reads what it needs
        // from the file server.
        ASSERT_EQ(sOKAY, dio_flush(db_));
    }

    // The cursors of one attempt: the change's own first, then the others.
    std::vector<KIV_CURSOR> cursorsFor(const Change &change) {
        return {change.through(), scanAt(2), singletonAt(2), keyAt("b", 2), keyAt("b", 4)};
    }
    Seen seen(const std::vector<KIV_CURSOR> &cs) { return Seen{itWorld(), showAll(cs)}; }
    void releaseAll(const std::vector<KIV_CURSOR> &cs) {
        for (KIV_CURSOR c : cs) release(c);
    }

    // One attempt in a mark of its own: cursors made, the state read, the
    // fault armed (n 0: none), the change, the fault disarmed. Returns the
    // change's code; *hit tells whether the fault fired; *before and *after
    // the state around the change (after: before the rollback).
    KIV_RETCODE attempt(const Change &change, FaultKind kind, uint64_t n, kivtest::ForwardingFcns *fwd, uint64_t slot,
                        bool *hit, Seen *before, Seen *after) {
        KIV_TRANS mark = nullptr;
        EXPECT_EQ(sOKAY, dbTransMark(db_, "attempt", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        const std::vector<KIV_CURSOR> cs = cursorsFor(change);
        *before = seen(cs);
        if (kind == FaultKind::FileOp) {
            // Nothing cached: the change reads its items from the server.
            EXPECT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
        }
        const uint64_t injected = fwd != nullptr ? fwd->injected() : 0;
        if (n != 0 && kind == FaultKind::Alloc) kiv::fault::failAllocAt(n);
        if (n != 0 && kind == FaultKind::FileOp) {
            fwd->resetCounts();
            fwd->failCall(slot, n, eTFS_CONNECT);
        }
        const KIV_RETCODE rc = change.op(cs.front());
        *hit = kind == FaultKind::Alloc ? kiv::fault::allocFailed() : fwd != nullptr && fwd->injected() != injected;
        kiv::fault::reset();
        if (fwd != nullptr) fwd->disarm();
        EXPECT_EQ(0u, dbi()->cache->num_held);
        *after = seen(cs);
        releaseAll(cs);
        EXPECT_EQ(sOKAY, transEndRollback(mark));
        return rc;
    }

    void runLoop(const Change &change, FaultKind kind, uint64_t slot, kivtest::ForwardingFcns *fwd) {
        const World start = itWorld();
        // The reference: the change without faults.
        bool hit = false;
        Seen refBefore, refAfter;
        std::vector<int64_t> m0 = kivtest::markFaultMemory(db_, dbi());
        ASSERT_EQ(sOKAY, attempt(change, kind, 0, fwd, slot, &hit, &refBefore, &refAfter));
        ASSERT_NE(refBefore, refAfter) << "the change changes nothing";
        ASSERT_EQ(start, itWorld()) << "the rollback of a run";
        std::vector<int64_t> m1 = kivtest::markFaultMemory(db_, dbi());
        std::vector<int64_t> kept;
        for (size_t i = 0; i < m0.size(); ++i) kept.push_back(std::max<int64_t>(m1[i] - m0[i], 0));

        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(change.what + std::string(kind == FaultKind::Alloc ? ", allocation " : ", server call ") +
                         std::to_string(n));
            ASSERT_LT(n, 3000u);
            const std::vector<int64_t> startMem = kivtest::markFaultMemory(db_, dbi());
            Seen before, after;
            const KIV_RETCODE rc = attempt(change, kind, n, fwd, slot, &hit, &before, &after);
            if (!hit || rc == sOKAY) {
                ASSERT_EQ(sOKAY, rc);
                ASSERT_EQ(refAfter, after);
                if (!hit) break;
                continue; // a failure the change did without
            }
            ++failures;
            EXPECT_EQ(kind == FaultKind::Alloc ? eNOMEMORY : eTFS_CONNECT, rc);
            ASSERT_EQ(before, after) << "the failed change left a trace";
            ASSERT_EQ(start, itWorld());
            const std::vector<int64_t> now = kivtest::markFaultMemory(db_, dbi());
            for (size_t i = 0; i < now.size(); ++i) EXPECT_LE(now[i] - startMem[i], kept[i]) << "memory kept, " << i;
        }
        std::cout << "[  fault   ] " << change.what << ": " << failures << " failures\n";
        if (kind == FaultKind::Alloc || slot == KIV_TFS_SLOT(dbReadItems)) {
            EXPECT_GT(failures, 0u);
        }
        EXPECT_EQ(start, itWorld());
        checkAll();
    }

    std::vector<Change> changes() {
        return {
            {"update through a key cursor", [this] { return keyAt("b", 2); },
             [this](KIV_CURSOR c) {
                 const KIV_COLUMN_VALUE v[] = {
                     {colId("b"), kivtest::i32(20)}, {colId("oid"), kivtest::i32(30)}, {colId("doc"), lob(newDoc_)}};
                 return c->fcns->updateColsByValue(c, v, 3);
             }},
            {"delete through a table scan", [this] { return scanAt(2); },
             [](KIV_CURSOR c) { return cursorDeleteRow(c); }},
        };
    }
    const std::string oldDoc_ = std::string(300, 'o');
    const std::string newDoc_ = std::string(4000, 'n') + std::string(10, 'm');
};

TEST_P(CursorUpdateFault, AFailedChangeLeavesTheRowAndTheCursorsAsTheyWere) {
    const FaultKind kind = GetParam();
    for (const Change &change : changes()) {
        if (kind == FaultKind::Alloc) {
            ASSERT_NO_FATAL_FAILURE(runLoop(change, kind, 0, nullptr));
            continue;
        }
        kivtest::ForwardingFcns fwd(tfs());
        for (const size_t slot : {KIV_TFS_SLOT(dbReadItems), KIV_TFS_SLOT(dbReadFirstItem)}) {
            ASSERT_NO_FATAL_FAILURE(runLoop(change, kind, slot, &fwd));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CursorUpdateFault, ::testing::Values(FaultKind::Alloc, FaultKind::FileOp),
                         [](const auto &p) { return p.param == FaultKind::Alloc ? "Allocations" : "FileServer"; });

} // namespace
