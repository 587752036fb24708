// The table lock manager, case by case: each case is a script of lock, free
// and close calls by users a, b and c, each call on a thread of its own.
// A call that is expected to wait is started and later awaited; after every
// step the granted locks and the users still waiting are compared with the
// script. Users wait without limit unless the step gives a time-out (0 or
// 1 s), so a call that should fail at once would hang the test instead.
#include <atomic>
#include <thread>

#include "fault_loop.h"
#include "lock_fixture.h"

namespace {
namespace lock_cases_test {

using kivtest::LockDb;

constexpr uint32_t kForever = UINT32_MAX;

enum class Op { Lock, Free, Start, Await, Close, Stamp };

struct Req {
    KIV_TABLE_ID table;
    char type;
};

struct Step {
    Op op;
    char user;
    std::vector<Req> reqs;                                    // Lock, Start; Free uses the tables
    KIV_RETCODE rc = sOKAY;                                   // Lock, Free, Await, Stamp
    const char *locks = nullptr;                              // granted locks after the step (nullptr: not checked)
    const char *waiting = "";                                 // users with waiting requests after the step
    uint32_t timeout = kForever;                              // the user's lock time-out for this call
    std::vector<std::pair<KIV_DRAWER, uint64_t>> stamps = {}; // drawer, timestamp answered
};

struct Case {
    const char *name;
    std::vector<std::pair<KIV_DRAWER, uint64_t>> committed; // drawers with a timestamp
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"two reads at once, a write waits for both",
     {},
     {{Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar"},
      {Op::Lock, 'b', {{1, 'r'}}, sOKAY, "1:ar,br"},
      {Op::Start, 'c', {{1, 'w'}}, sOKAY, "1:ar,br", "c"},
      {Op::Free, 'a', {{1, 0}}, sOKAY, "1:br", "c"},
      {Op::Free, 'b', {{1, 0}}, sOKAY, "1:cw"},
      {Op::Await, 'c', {}, sOKAY, "1:cw"}}},
    {"a sole reader's upgrade is granted at once",
     {},
     {{Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar"}, {Op::Lock, 'a', {{1, 'w'}}, sOKAY, "1:aw", "", 0}}},
    {"an upgrade waits behind another reader, a second upgrade fails at once",
     {},
     {{Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar"},
      {Op::Lock, 'b', {{1, 'r'}}, sOKAY, "1:ar,br"},
      {Op::Start, 'a', {{1, 'w'}}, sOKAY, "1:ar,br", "a"},
      {Op::Lock, 'b', {{1, 'w'}}, eUNAVAIL, "1:ar,br", "a"},
      {Op::Lock, 'c', {{1, 'r'}}, eUNAVAIL, "1:ar,br", "a", 0}, // behind the upgrade
      {Op::Free, 'b', {{1, 0}}, sOKAY, "1:aw"},
      {Op::Await, 'a', {}, sOKAY, "1:aw"}}},
    {"a downgrade is granted at once and lets queued readers on",
     {},
     {{Op::Lock, 'a', {{1, 'w'}}, sOKAY, "1:aw"},
      {Op::Start, 'b', {{1, 'r'}}, sOKAY, "1:aw", "b"},
      {Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar,br", "", 0},
      {Op::Await, 'b', {}, sOKAY, "1:ar,br"}}},
    {"a write queued behind another user's read waits on a free table",
     {},
     {{Op::Lock, 'a', {{1, 'w'}}, sOKAY, "1:aw"},
      // b's read of 2 waits behind b's read of 1.
      {Op::Start, 'b', {{1, 'r'}, {2, 'r'}}, sOKAY, "1:aw", "b"},
      {Op::Start, 'c', {{2, 'w'}}, sOKAY, "1:aw", "bc"},
      {Op::Free, 'a', {{1, 0}}, sOKAY, "1:br 2:br", "c"},
      {Op::Await, 'b', {}, sOKAY, "1:br 2:br", "c"},
      {Op::Free, 'b', {{2, 0}}, sOKAY, "1:br 2:cw"},
      {Op::Await, 'c', {}, sOKAY, "1:br 2:cw"}}},
    {"a call that times out keeps none of its new locks",
     {},
     {{Op::Lock, 'a', {{1, 'r'}, {3, 'w'}}, sOKAY, "1:ar 3:aw"},
      {Op::Lock, 'b', {{2, 'w'}}, sOKAY, "1:ar 2:bw 3:aw"},
      // 0 is granted, 1 upgraded, 3 downgraded, 2 blocks, 4 waits behind it.
      {Op::Lock, 'a', {{0, 'w'}, {1, 'w'}, {2, 'r'}, {3, 'r'}, {4, 'r'}}, eUNAVAIL, "1:ar 2:bw 3:ar", "", 0},
      // The same after a wait of one second.
      {Op::Lock, 'a', {{0, 'w'}, {1, 'w'}, {2, 'r'}, {4, 'r'}}, eUNAVAIL, "1:ar 2:bw 3:ar", "", 1},
      // Others proceed on the tables the call let go.
      {Op::Lock, 'c', {{0, 'w'}, {4, 'w'}}, sOKAY, "0:cw 1:ar 2:bw 3:ar 4:cw", "", 0}}},
    {"time-out 0 fails at once, and a held lock of the caller stays",
     {},
     {{Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar"},
      {Op::Lock, 'b', {{2, 'w'}}, sOKAY, "1:ar 2:bw"},
      {Op::Lock, 'a', {{1, 'r'}, {2, 'w'}}, eUNAVAIL, "1:ar 2:bw", "", 0},
      {Op::Lock, 'b', {{1, 'w'}}, eUNAVAIL, "1:ar 2:bw", "", 0}}},
    {"a user's request behind a write that waits for that user's lock",
     {},
     {{Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar"},
      {Op::Start, 'b', {{1, 'w'}}, sOKAY, "1:ar", "b"},
      // a's new read queues behind b's write: no grant out of order.
      {Op::Lock, 'a', {{1, 'r'}}, eUNAVAIL, "1:ar", "b", 0},
      {Op::Free, 'a', {{1, 0}}, sOKAY, "1:bw"},
      {Op::Await, 'b', {}, sOKAY, "1:bw"}}},
    {"a request granted by a later user's pass lets the user on",
     {},
     // a's read of 1 is granted with b's by b's pass, after a's pass ended
     // in the same sweep: a's read of 2 must still be granted.
     {{Op::Lock, 'c', {{1, 'w'}}, sOKAY, "1:cw"},
      {Op::Start, 'b', {{1, 'r'}}, sOKAY, "1:cw", "b"},
      {Op::Start, 'a', {{1, 'r'}, {2, 'r'}}, sOKAY, "1:cw", "ab", 1},
      {Op::Free, 'c', {{1, 0}}, sOKAY, "1:ar,br 2:ar"},
      {Op::Await, 'b', {}, sOKAY},
      {Op::Await, 'a', {}, sOKAY, "1:ar,br 2:ar"}}},
    {"a closed handle's locks go to the waiting users",
     {},
     {{Op::Lock, 'a', {{1, 'w'}, {2, 'w'}}, sOKAY, "1:aw 2:aw"},
      {Op::Start, 'b', {{2, 'r'}}, sOKAY, "1:aw 2:aw", "b"},
      {Op::Close, 'a', {}, sOKAY, "2:br"},
      {Op::Await, 'b', {}, sOKAY, "2:br"}}},
    {"a table named twice fails the call",
     {},
     {{Op::Lock, 'a', {{1, 'r'}, {1, 'w'}}, eDUPLICATE, ""}, {Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar"}}},
    {"a lock type other than read or write fails the call at once",
     {},
     {{Op::Lock, 'a', {{1, 'r'}, {2, 'k'}}, eINVARG, ""},
      {Op::Lock, 'a', {{1, 'f'}}, eINVARG, ""},
      {Op::Lock, 'a', {{1, 'w'}}, sOKAY, "1:aw"}}},
    {"drawers never committed answer 1",
     {{7, 42}},
     {{Op::Lock, 'a', {{1, 'r'}}, sOKAY, "1:ar", "", kForever, {{5, 1}, {7, 42}}},
      {Op::Free, 'a', {{1, 0}}, sOKAY, "", "", kForever, {{9, 1}, {7, 42}}},
      {Op::Stamp, 'a', {}, sOKAY, nullptr, "", kForever, {{8, 1}, {7, 42}, {9, 1}}}}},
};

class LockCases : public LockDb {
  protected:
    struct Call {
        std::thread thread;
        std::atomic<bool> done{false};
        KIV_RETCODE rc = sOKAY;
        std::vector<KIV_DRAWER_TIMESTAMP> stamps;
    };

    static std::vector<KIV_DRAWER_TIMESTAMP> stampsOf(const Step &s) {
        std::vector<KIV_DRAWER_TIMESTAMP> v;
        for (const auto &[d, t] : s.stamps) v.push_back({d, t == 1 ? uint64_t{0} : uint64_t{1}}); // not the answer
        return v;
    }
    static void expectStamps(const Step &s, const std::vector<KIV_DRAWER_TIMESTAMP> &got) {
        for (size_t i = 0; i < s.stamps.size(); ++i) {
            EXPECT_EQ(s.stamps[i].first, got[i].drawer);
            EXPECT_EQ(s.stamps[i].second, got[i].timestamp) << "drawer " << s.stamps[i].first;
        }
    }

    // Runs call on a thread of its own; the caller joins it.
    void begin(Call &c, const User &u, const Step &s) {
        u.x->lockTimeout = s.timeout;
        c.stamps = stampsOf(s);
        std::vector<KIV_LOCK_REQ> reqs;
        std::vector<KIV_TABLE_ID> ids;
        for (const Req &r : s.reqs) {
            reqs.push_back({r.table, static_cast<KIV_LOCK_TYPE>(r.type)});
            ids.push_back(r.table);
        }
        c.thread = std::thread([&c, u, op = s.op, reqs, ids] {
            auto *ts = c.stamps.empty() ? nullptr : c.stamps.data();
            const auto n = static_cast<uint32_t>(c.stamps.size());
            if (op == Op::Free)
                c.rc = txt_dbFreeTables(u.id, u.db(), static_cast<uint32_t>(ids.size()), ids.data(), n, ts);
            else
                c.rc = txt_dbLockTables(u.id, u.db(), static_cast<uint32_t>(reqs.size()), reqs.data(), n, ts);
            c.done = true;
        });
    }

    void run(const Case &k) {
        SCOPED_TRACE(k.name);
        newDb();
        std::map<char, User> users;
        for (char n : {'a', 'b', 'c'}) users[n] = addUser(std::string(1, n), kForever);
        for (const auto &[d, t] : k.committed) ASSERT_EQ(sOKAY, b_uintmapSet(db_->bmDrawerTimestamps, d, t));
        std::map<char, std::unique_ptr<Call>> started;
        int i = 0;
        for (const Step &s : k.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            const User &u = users[s.user];
            switch (s.op) {
                case Op::Lock:
                case Op::Free: {
                    Call c;
                    begin(c, u, s);
                    c.thread.join();
                    EXPECT_EQ(s.rc, c.rc);
                    if (s.rc == sOKAY) expectStamps(s, c.stamps);
                    break;
                }
                case Op::Start: {
                    auto &c = started[s.user] = std::make_unique<Call>();
                    begin(*c, u, s);
                    // Until the call waits (or, wrongly, returns).
                    while (!c->done && waiting().find(s.user) == std::string::npos) std::this_thread::yield();
                    EXPECT_FALSE(c->done) << "the call did not wait";
                    break;
                }
                case Op::Await: {
                    auto &c = started.at(s.user);
                    c->thread.join();
                    EXPECT_EQ(s.rc, c->rc);
                    break;
                }
                case Op::Close:
                    closeLocks(u);
                    break;
                case Op::Stamp:
                    for (const auto &[d, t] : s.stamps) {
                        uint64_t got = 0;
                        EXPECT_EQ(sOKAY, txt_drawerGetTimestamp(u.id, u.db(), d, &got));
                        EXPECT_EQ(t, got) << "drawer " << d;
                    }
                    break;
            }
            if (s.locks != nullptr) {
                EXPECT_EQ(s.locks, locks());
            }
            EXPECT_EQ(s.waiting, waiting());
        }
        for (auto &[n, c] : started)
            if (c->thread.joinable()) c->thread.join();
    }
};

TEST_F(LockCases, Table) {
    for (const Case &k : kCases) run(k);
}

// Handles are checked before anything is read: the login first, then the
// database handle, which must be one of that login.
TEST_F(LockCases, RefusesBadHandles) {
    User a = addUser("a", 0);
    User b = addUser("b", 0);
    const KIV_LOCK_REQ req{1, KIV_LOCK_TYPE_READ};
    const KIV_TABLE_ID id = 1;
    uint64_t ts = 0;
    EXPECT_EQ(eTFS_INVUSERID, txt_dbLockTables(12345, a.db(), 1, &req, 0, nullptr));
    EXPECT_EQ(eTFS_INVDBID, txt_dbLockTables(a.id, 12345, 1, &req, 0, nullptr));
    EXPECT_EQ(eTFS_INVDBID, txt_dbLockTables(a.id, b.db(), 1, &req, 0, nullptr));
    EXPECT_EQ(eTFS_INVDBID, txt_dbFreeTables(b.id, a.db(), 1, &id, 0, nullptr));
    EXPECT_EQ(eTFS_INVDBID, txt_drawerGetTimestamp(a.id, b.db(), 1, &ts));
    EXPECT_EQ(sOKAY, txt_dbLockTables(a.id, a.db(), 0, nullptr, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, txt_dbLockTables(a.id, a.db(), 1, nullptr, 0, nullptr));
    EXPECT_EQ("", locks());
}

// The counters: requests of calls that got all their locks, that were
// refused before queueing, and that were undone after a wait.
TEST_F(LockCases, Counters) {
    User a = addUser("a", 0);
    User b = addUser("b", 0);
    const uint32_t opens = lm_locksGranted(db_); // each open's lock on the pseudo table
    EXPECT_EQ(2u, opens);
    const KIV_LOCK_REQ two[] = {{1, KIV_LOCK_TYPE_WRITE}, {2, KIV_LOCK_TYPE_READ}};
    const KIV_LOCK_REQ twice[] = {{3, KIV_LOCK_TYPE_READ}, {3, KIV_LOCK_TYPE_READ}};
    const KIV_LOCK_REQ one[] = {{2, KIV_LOCK_TYPE_READ}, {1, KIV_LOCK_TYPE_READ}};
    EXPECT_EQ(sOKAY, txt_dbLockTables(a.id, a.db(), 2, two, 0, nullptr));
    EXPECT_EQ(eDUPLICATE, txt_dbLockTables(b.id, b.db(), 2, twice, 0, nullptr));
    EXPECT_EQ(eUNAVAIL, txt_dbLockTables(b.id, b.db(), 2, one, 0, nullptr));
    EXPECT_EQ(opens + 2, lm_locksGranted(db_));
    EXPECT_EQ(2u, db_->lmData.locksRejected);
    EXPECT_EQ(2u, db_->lmData.locksTimedout); // b's reads wait: its pass stops at 1
    EXPECT_EQ("1:aw 2:ar", locks());
}

// Lock time-outs in seconds as waits in milliseconds: none that would wrap
// around 32 bits, all ones without limit, 0 no wait.
TEST(LockWait, SecondsClampedToMilliseconds) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},
                                                   {1, 1000},
                                                   {10, 10000},
                                                   {4294967, 4294967000u},
                                                   {4294968, PSP_WAIT_FOREVER - 1},
                                                   {UINT32_MAX - 1, PSP_WAIT_FOREVER - 1},
                                                   {UINT32_MAX, PSP_WAIT_FOREVER}};
    for (const auto &[seconds, ms] : cases) EXPECT_EQ(ms, kiv::tfs::lmWaitMillis(seconds)) << seconds << " s";
}

// A lock call that fails on an allocation takes none of its locks: b holds
// a read of 2 and a write of 3; a asks for a write of 1 (a new table), a
// read of 2 beside b's and b's downgrade of 3 is b's own, so a asks for 4
// too. A failure inside the grant pass (a granted-lock tree that must grow)
// leaves the requests waiting, which with time-out 0 ends the call as a
// wait that ran out.
TEST_F(LockCases, FailedLockTakesNothing) {
    kivtest::FaultCase c;
    c.name = "txt_dbLockTables";
    c.codes = {eNOMEMORY, eUNAVAIL};
    c.make = [this](PSP_UNWIND_TARGET *) {
        newDb();
        const User a = addUser("a", 0);
        const User b = addUser("b", 0);
        const KIV_LOCK_REQ held[] = {{2, KIV_LOCK_TYPE_READ}, {3, KIV_LOCK_TYPE_WRITE}};
        EXPECT_EQ(sOKAY, txt_dbLockTables(b.id, b.db(), 2, held, 0, nullptr));
        kivtest::FaultSubject s;
        s.op = [a] {
            const KIV_LOCK_REQ want[] = {{1, KIV_LOCK_TYPE_WRITE}, {2, KIV_LOCK_TYPE_READ}, {4, KIV_LOCK_TYPE_WRITE}};
            return txt_dbLockTables(a.id, a.db(), 3, want, 0, nullptr);
        };
        s.dump = [this, a] {
            return locks() + " waiting:" + waiting() +
                   " granted:" + std::to_string(a.x->lockData.grantedLocks != nullptr);
        };
        s.tags = {dbTag()};
        return s;
    };
    kivtest::runFaultLoop(c);
}

// A lock of one table that the table's shard would grant (a read beside
// b's) whose lock record cannot be allocated there takes the full path,
// which allocates again: the failure is absorbed or refuses the call whole.
TEST_F(LockCases, FailedShardGrantFallsBackWhole) {
    kivtest::FaultCase c;
    c.name = "txt_dbLockTables of one table";
    c.make = [this](PSP_UNWIND_TARGET *) {
        newDb();
        const User a = addUser("a", 0);
        const User b = addUser("b", 0);
        const KIV_LOCK_REQ held[] = {{2, KIV_LOCK_TYPE_READ}};
        EXPECT_EQ(sOKAY, txt_dbLockTables(b.id, b.db(), 1, held, 0, nullptr));
        kivtest::FaultSubject s;
        s.op = [a] {
            const KIV_LOCK_REQ want[] = {{2, KIV_LOCK_TYPE_READ}};
            return txt_dbLockTables(a.id, a.db(), 1, want, 0, nullptr);
        };
        s.dump = [this] { return locks() + " waiting:" + waiting(); };
        s.tags = {dbTag()};
        return s;
    };
    kivtest::runFaultLoop(c);
}

// A downgrade in a call that fails: refused while queueing (eNOMEMORY),
// the user's write stays; failed later in the grant pass, the call ends as
// a wait that ran out (eUNAVAIL) and the downgrade stays a read.
TEST_F(LockCases, FailedCallAndItsDowngrade) {
    kivtest::faultloop::Disarm disarm;
    int refused = 0, ranOut = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("fault at " + std::to_string(n));
        newDb();
        const User b = addUser("b", 0);
        const KIV_LOCK_REQ held[] = {{3, KIV_LOCK_TYPE_WRITE}};
        ASSERT_EQ(sOKAY, txt_dbLockTables(b.id, b.db(), 1, held, 0, nullptr));
        const KIV_LOCK_REQ want[] = {{3, KIV_LOCK_TYPE_READ}, {5, KIV_LOCK_TYPE_WRITE}};
        kivtest::faultloop::arm(kivtest::FaultKind::Alloc, n);
        const KIV_RETCODE rc = txt_dbLockTables(b.id, b.db(), 2, want, 0, nullptr);
        const bool hit = kivtest::faultloop::fired(kivtest::FaultKind::Alloc);
        kiv::fault::reset();
        if (!hit) {
            EXPECT_EQ(sOKAY, rc);
            EXPECT_EQ("3:br 5:bw", locks());
            break;
        }
        if (rc == eNOMEMORY) {
            ++refused;
            EXPECT_EQ("3:bw", locks());
        } else {
            ASSERT_EQ(eUNAVAIL, rc);
            ++ranOut;
            EXPECT_EQ("3:br", locks());
        }
        EXPECT_EQ("", waiting());
        EXPECT_EQ(nullptr, b.x->lockData.grantedLocks);
    }
    EXPECT_GT(refused, 0);
    // A grant allocates nothing (a handle's granted requests are linked
    // through the records), so every allocation that fails comes before
    // the call queues and refuses it whole.
    EXPECT_EQ(0, ranOut);
}

} // namespace lock_cases_test
} // namespace
