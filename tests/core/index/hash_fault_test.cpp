// hash_fault_test.cpp - every allocation of a hash insertion and deletion
// failing in turn, at each shape the operation can meet (a bucket with
// room, a split, splits that raise the global depth twice, a deletion):
// each failure gives a code, keeps no memory once the mark it ran in is
// rolled back, leaves every bucket, the global depth and the highest slot
// as they were, and the operation then succeeds. The context keeps the
// global depth it last saw across the rollbacks, as a currency would: a
// depth that went with a mark must not mislead the next operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "hash_fixture.h"

namespace {
namespace hash_fault_test {

using kivtest::HashTest;

struct HashFaultCase {
    const char *name;
    std::function<void(HashTest &)> build; // values put in first
    std::function<KIV_RETCODE(HashTest &)> op;
    bool commits = false; // build commits its values (the last case)
};

class HashFaults : public HashTest {
  public:
    using HashTest::forceReversed;
    using HashTest::insert;
    using HashTest::remove;

    // Ends the update, committing, and starts another.
    void commitAndRestart() {
        ASSERT_EQ(sOKAY, dbTransEnd(db_, err()));
        ASSERT_NE(nullptr, startUpdate());
    }
    // The insert after the drawer's cached items were dropped: every bucket
    // and item zero come from the file server.
    KIV_RETCODE insertUncached(int64_t v, KIV_SLOT row) {
        KIV_TRY(dio_clear_drawer(dbi(), drawer()));
        return insert(v, row);
    }

  protected:
    // With dropCache the drawer's cached buckets are dropped first (only
    // for a drawer without changes in the update), so that buckets a dump
    // read back do not count as memory an attempt kept.
    std::vector<int64_t> memory(bool dropCache) {
        if (dropCache) {
            EXPECT_EQ(sOKAY, dio_clear_drawer(dbi(), drawer()));
        }
        return kivtest::markFaultMemory(db_, dbi());
    }

    // Every bucket slot up to the highest, the global depth and the total.
    std::string dump() {
        const KIV_SLOT t = total();
        std::string s = "D" + std::to_string(globalDepth()) + " T" + std::to_string(t);
        for (KIV_SLOT slot = 1; slot <= t; ++slot) {
            const Look l = look(slot);
            s += " [" + std::to_string(slot) + (l.exists ? ":" + std::to_string(l.depth) : ":-");
            for (size_t i = 0; i < l.values.size(); ++i)
                s += " " + std::to_string(l.values[i]) + "/" + std::to_string(l.rows[i]);
            s += "]";
        }
        return s;
    }

    void run(const HashFaultCase &c) {
        SCOPED_TRACE(c.name);
        c.build(*this);
        kivtest::MarkFaultLoop<std::string> loop;
        loop.name = c.name;
        loop.db = db_;
        loop.dbi = dbi();
        loop.op = [&] { return c.op(*this); };
        loop.state = [&] { return dump(); };
        loop.memory = [&] { return memory(c.commits); };
        loop.check = [&] { check(); };
        kivtest::runMarkFaultLoop(loop);
    }
};

HashFaults &as(HashTest &t) { return static_cast<HashFaults &>(t); }

// Values 0..31 with reversed codes 2i (bucket 1, split by bit 1); values
// 100..131 with reversed codes 8i (bucket 1, split at depths 1, 2 and 3).
void evenCodes(HashTest &t, int64_t n) {
    for (int64_t i = 0; i < 32; ++i) as(t).forceReversed(i, uint64_t(2 * i));
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(sOKAY, as(t).insert(i, KIV_SLOT(i + 1)));
}
void eightCodes(HashTest &t) {
    for (int64_t i = 0; i < 32; ++i) as(t).forceReversed(100 + i, uint64_t(8 * i));
    for (int64_t i = 0; i < 31; ++i) ASSERT_EQ(sOKAY, as(t).insert(100 + i, KIV_SLOT(100 + i)));
}

const HashFaultCase kCases[] = {
    {"insert into a bucket with room", [](HashTest &t) { evenCodes(t, 10); },
     [](HashTest &t) { return as(t).insert(20, 21); }},
    {"insert splitting a bucket", [](HashTest &t) { evenCodes(t, 31); },
     [](HashTest &t) { return as(t).insert(31, 32); }},
    {"insert splitting three times", [](HashTest &t) { eightCodes(t); },
     [](HashTest &t) { return as(t).insert(131, 131); }},
    {"delete", [](HashTest &t) { evenCodes(t, 20); }, [](HashTest &t) { return as(t).remove(5, 6); }},
    {"insert splitting a bucket read from the file server",
     [](HashTest &t) {
         evenCodes(t, 31);
         as(t).commitAndRestart();
     },
     [](HashTest &t) { return as(t).insertUncached(31, 32); }, true},
};

TEST_F(HashFaults, EveryAllocationOfInsertAndDeleteFailing) {
    for (const HashFaultCase &c : kCases) {
        ASSERT_NO_FATAL_FAILURE(run(c));
        ASSERT_EQ(sOKAY, transEndRollback(db_->trmark));
        ASSERT_NE(nullptr, startUpdate());
        const HASH_CHECK_INFO info = check();
        if (!c.commits) {
            EXPECT_EQ(0u, info.entries);
        }
        forced_.clear();
    }
}

} // namespace hash_fault_test
} // namespace
