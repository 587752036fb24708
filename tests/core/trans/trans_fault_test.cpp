// trans_fault_test.cpp - every allocation of a start, a commit and a
// rollback failing in turn (the file server's own included, as it runs in
// the test's thread): each failure gives a code, leaves the chain of marks
// and the members' cache marks as they were, keeps no memory, and what the
// file server holds is what was committed before; the operation then
// succeeds when tried again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "base/errors/errorapi.h"
#include "marks_fixture.h"
#include "psp/system/fault_inject.h"

namespace {
namespace trans_fault_test {

using kivtest::MarksTest;

struct FaultCase {
    const char *name;
    std::function<void(MarksTest &)> setup; // the state the operation starts from
    std::function<KIV_RETCODE(MarksTest &)> op;
    // After a failure: what the handle must still see of the rows.
    bool rowsUnchanged;
    // False for an operation that takes no memory at all (it cannot fail
    // for want of it): the loop then proves that.
    bool allocates = true;
};

class MarksFaults : public MarksTest {
  protected:
    static int64_t used(PSP_MEMTAG tag) { return kivtest::tagUsed(tag); }
    // Memory the handle holds: its tag, the live tags, its members' caches.
    // The error record's texts are not the operation's: the record is made
    // to hold the same one each time first.
    std::vector<int64_t> memory() {
        kivtest::settleErrorRecord(err());
        std::vector<int64_t> v{used(db_->head.mtag), psp_liveTagCount()};
        for (KIV_UNO i = 0; i < db_->no_of_unions; ++i) v.push_back(used(db_->db_inst[i].cache->tag));
        return v;
    }
    // The chain, and the cache marks where no precommit may have closed
    // them.
    std::string state(bool withCacheMarks) {
        std::string s = chain() + "|" + std::to_string(db_->tr_precommitted) + "|";
        if (withCacheMarks)
            for (int m : cacheMarks()) s += std::to_string(m) + ",";
        return s;
    }

    // A fresh handle (its caches new, its lists still to be made, as the
    // first transaction after an open finds them) in the case's starting
    // state, its error record empty, and the memory it holds then.
    struct Start {
        std::vector<int64_t> memory;
        std::string state;
        std::vector<uint32_t> rows;
    };
    Start fresh(const FaultCase &c) {
        closeHandle();
        open(names_);
        c.setup(*this);
        Start s;
        s.state = state(c.rowsUnchanged);
        s.rows = values(); // reads (and caches) every row before the memory is measured
        s.memory = memory();
        return s;
    }

    void run(const FaultCase &c) {
        SCOPED_TRACE(c.name);
        kivtest::faultloop::Disarm disarm;
        std::vector<int64_t> refDelta;
        {
            const std::vector<int64_t> m0 = fresh(c).memory;
            ASSERT_EQ(sOKAY, c.op(*this));
            const std::vector<int64_t> m1 = memory();
            for (size_t i = 0; i < m0.size(); ++i) refDelta.push_back(m1[i] - m0[i]);
            ASSERT_EQ(sOKAY, dbTransAbort(db_, err()));
        }
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 20000u);
            const Start start = fresh(c);
            const std::vector<int64_t> &mem = start.memory;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = c.op(*this);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            dbCheckTransChain(db_);
            if (!hit || rc == sOKAY) {
                ASSERT_EQ(sOKAY, rc);
                ASSERT_EQ(sOKAY, dbTransAbort(db_, err()));
                if (!hit) break;
                continue; // absorbed on a path that needed no memory
            }
            ++failures;
            EXPECT_LT(rc, 0);
            EXPECT_EQ(start.state, state(c.rowsUnchanged));
            const std::vector<int64_t> after = memory();
            // A failure keeps no more than the state before it, or than a
            // success keeps.
            for (size_t i = 0; i < mem.size(); ++i)
                EXPECT_LE(after[i] - mem[i], std::max<int64_t>(refDelta[i], 0)) << "memory kept, " << i;
            if (c.rowsUnchanged) {
                EXPECT_EQ(start.rows, values());
            }
            // Tried again, it gets through.
            ASSERT_EQ(sOKAY, c.op(*this));
            ASSERT_EQ(sOKAY, dbTransAbort(db_, err()));
            // Only committed rows are on the server (a full rollback empties
            // the cache, so these are read from it).
            EXPECT_EQ(committed_, values());
        }
        std::cout << "[  fault   ] " << c.name << ": " << failures << " failures\n";
        if (c.allocates) {
            EXPECT_GT(failures, 0u);
        } else {
            EXPECT_EQ(0u, failures) << "an allocation where none is expected";
        }
    }

    // What the server holds between the rounds: each round's commit, when
    // one commits, sets the rows it wrote here too.
    std::vector<uint32_t> committed_{10, 20, 30, 0};
};

void none(MarksTest &) {}

std::vector<FaultCase> startCases() {
    return {
        {"root update", none,
         [](MarksTest &t) { return dbStartUpdate(t.db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr); }, true},
        {"nested update",
         [](MarksTest &t) {
             ASSERT_NE(nullptr, t.startUpdate());
             t.set(1, 11);
         },
         [](MarksTest &t) {
             KIV_TRANS out = nullptr;
             return dbStartUpdate(t.db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &out);
         },
         true},
        {"update inside a read", [](MarksTest &t) { ASSERT_NE(nullptr, t.startRead()); },
         [](MarksTest &t) {
             KIV_TRANS out = nullptr;
             return dbStartUpdate(t.db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &out);
         },
         true},
        // The open reads the catalog in transactions of its own: the mark
        // record a root read takes is one the handle's pool has free by
        // then, and the read takes no memory (the open's allocation-failure
        // loop fails a first read's).
        {"root read", none,
         [](MarksTest &t) {
             KIV_TRANS out = nullptr;
             return dbStartRead(t.db_, KIV_LOCK_ALL, 0, KIV_FALSE, &out);
         },
         true, false},
        {"snapshot", none,
         [](MarksTest &t) {
             KIV_TRANS out = nullptr;
             return dbStartSnapshot(t.db_, KIV_LOCK_ALL, 0, KIV_FALSE, &out);
         },
         true},
    };
}

TEST_F(MarksFaults, Starts) {
    for (const FaultCase &c : startCases()) run(c);
}

// In a union a cache mark that opened on the first member is closed again
// when the second member's cannot be had.
TEST_F(MarksFaults, StartsOfAUnion) {
    closeHandle();
    open({"f_one", "f_two"});
    for (const FaultCase &c : startCases()) run(c);
}

// A commit that fails returns with the marks in place (for the caller's
// rollback) and nothing committed.
TEST_F(MarksFaults, Commit) {
    run({"commit",
         [](MarksTest &t) {
             ASSERT_NE(nullptr, t.startUpdate());
             t.set(1, 11);
             ASSERT_NE(nullptr, t.startUpdate());
             t.set(4, 44);
         },
         [this](MarksTest &t) {
             const KIV_RETCODE rc = dbTransEnd(t.db_, t.db_->head.hErr);
             // The next round starts from what this one committed.
             if (rc == sOKAY) committed_ = {11, 20, 30, 44};
             return rc;
         },
         false});
}

// A rollback takes no memory: nothing can make it fail for want of it.
TEST_F(MarksFaults, Rollbacks) {
    const FaultCase cases[] = {
        {"precommitted root",
         [](MarksTest &t) {
             ASSERT_NE(nullptr, t.startUpdate());
             t.set(1, 11);
             t.set(4, 44);
             ASSERT_EQ(sOKAY, dbTransPrecommit(t.db_, t.db_->head.hErr));
         },
         [](MarksTest &t) { return dbEndRollback(t.db_); }, false, false},
        {"nested",
         [](MarksTest &t) {
             ASSERT_NE(nullptr, t.startUpdate());
             t.set(1, 11);
             ASSERT_NE(nullptr, t.startUpdate());
             t.set(2, 22);
         },
         [](MarksTest &t) { return transRollback(t.db_->trmark, KIV_TRUE); }, true, false},
        {"to a named mark",
         [](MarksTest &t) {
             ASSERT_NE(nullptr, t.startUpdate());
             ASSERT_EQ(sOKAY, dbTransMark(t.db_, "a", KIV_TRANS_NESTED_UPDATE, t.db_->head.hErr, nullptr));
             t.set(1, 11);
         },
         [](MarksTest &t) { return dbTransRollback(t.db_, "a", t.db_->head.hErr); }, true, false},
    };
    for (const FaultCase &c : cases) run(c);
}

} // namespace trans_fault_test
} // namespace
