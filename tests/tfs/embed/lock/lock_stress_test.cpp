// The lock manager's two paths at full speed: threads of the test, a login
// each, lock and free tables as fast as they can, some on a table of their
// own and some on three tables they share, one table or two at a time (the
// shard-only path unless a call has to wait), mixed with upgrades and
// downgrades (the full path). While a thread holds its locks it marks them
// in a word per table, so a write granted beside any other lock, or a read
// beside a write, shows at once, whichever path granted it. A call that
// may wait without limit must come back granted: a free that left a waiter
// ungranted would hang it.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "lock_fixture.h"

namespace {
namespace lock_stress_test {

using kivtest::LockDb;

constexpr KIV_TABLE_ID kShared = 3; // tables 1..3 are shared, 4.. one per thread
constexpr uint32_t kForever = UINT32_MAX;

class LockStress : public LockDb {
  protected:
    static constexpr int kUsers = 8;
    static constexpr int kRounds = 400;

    // Per table: -1 a writer holds it, n > 0 n readers, 0 nobody.
    std::atomic<int> holders_[kShared + kUsers + 1] = {};

    void gotWrite(KIV_TABLE_ID t) { EXPECT_EQ(0, holders_[t].exchange(-1)) << "a write beside a lock on " << t; }
    void gotRead(KIV_TABLE_ID t) { EXPECT_LE(0, holders_[t].fetch_add(1)) << "a read beside a write on " << t; }
    void upgraded(KIV_TABLE_ID t) {
        int one = 1;
        EXPECT_TRUE(holders_[t].compare_exchange_strong(one, -1)) << "an upgrade beside another lock on " << t;
    }
    void downgraded(KIV_TABLE_ID t) { EXPECT_EQ(-1, holders_[t].exchange(1)) << "a downgrade of a shared write"; }
    void letGo(KIV_TABLE_ID t, char type) {
        if (type == 'w')
            EXPECT_EQ(-1, holders_[t].exchange(0)) << "a write shared on " << t;
        else
            EXPECT_LE(1, holders_[t].fetch_sub(1)) << "a read lost on " << t;
    }
};

TEST_F(LockStress, NoLockSharedWronglyAndEveryCallReturns) {
    std::vector<User> users;
    for (int i = 0; i < kUsers; ++i) users.push_back(addUser("u" + std::to_string(i), kForever));
    std::atomic<int> upgrades{0};

    auto body = [&](int index) {
        const User &me = users[static_cast<size_t>(index)];
        const KIV_TABLE_ID own = kShared + 1 + static_cast<KIV_TABLE_ID>(index);
        std::mt19937 rng(77u + static_cast<unsigned>(index));
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        auto table = [&] { return pick(2) == 0 ? own : 1 + pick(kShared); };
        auto type = [&] { return pick(2) == 0 ? KIV_LOCK_TYPE_WRITE : KIV_LOCK_TYPE_READ; };
        auto lock = [&](std::vector<KIV_LOCK_REQ> reqs, uint32_t timeout) {
            me.x->lockTimeout = timeout;
            return txt_dbLockTables(me.id, me.db(), static_cast<uint32_t>(reqs.size()), reqs.data(), 0, nullptr);
        };
        auto free = [&](std::vector<KIV_TABLE_ID> ids) {
            EXPECT_EQ(sOKAY,
                      txt_dbFreeTables(me.id, me.db(), static_cast<uint32_t>(ids.size()), ids.data(), 0, nullptr));
        };
        for (int round = 0; round < kRounds; ++round) {
            const uint32_t kind = pick(10);
            if (kind < 6) {
                // One table; holding nothing, the call waits without limit.
                const KIV_LOCK_REQ r{table(), type()};
                ASSERT_EQ(sOKAY, lock({r}, kForever));
                r.type == KIV_LOCK_TYPE_WRITE ? gotWrite(r.tableId) : gotRead(r.tableId);
                if (pick(4) == 0) std::this_thread::yield();
                letGo(r.tableId, static_cast<char>(r.type));
                free({r.tableId});
            } else if (kind < 8) {
                // Two tables at once, all or none; two such calls may wait
                // for each other until their time-outs.
                KIV_TABLE_ID a = table(), b = table();
                while (b == a) b = 1 + pick(kShared + kUsers);
                const KIV_LOCK_REQ ra{a, type()}, rb{b, type()};
                const KIV_RETCODE rc = lock({ra, rb}, 1);
                if (rc != sOKAY) {
                    ASSERT_EQ(eUNAVAIL, rc);
                    continue;
                }
                for (const KIV_LOCK_REQ &r : {ra, rb})
                    r.type == KIV_LOCK_TYPE_WRITE ? gotWrite(r.tableId) : gotRead(r.tableId);
                for (const KIV_LOCK_REQ &r : {ra, rb}) letGo(r.tableId, static_cast<char>(r.type));
                free({a, b});
            } else {
                // A read, then its upgrade (which fails at once beside a
                // second upgrade, or after its time-out), then the downgrade.
                const KIV_TABLE_ID t = table();
                ASSERT_EQ(sOKAY, lock({{t, KIV_LOCK_TYPE_READ}}, kForever));
                gotRead(t);
                if (const KIV_RETCODE rc = lock({{t, KIV_LOCK_TYPE_WRITE}}, 1); rc == sOKAY) {
                    ++upgrades;
                    upgraded(t);
                    // Marked before the call: once it is granted, other
                    // readers may join at once.
                    downgraded(t);
                    ASSERT_EQ(sOKAY, lock({{t, KIV_LOCK_TYPE_READ}}, 0)); // granted at once
                } else {
                    ASSERT_EQ(eUNAVAIL, rc);
                }
                letGo(t, 'r');
                free({t});
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) threads.emplace_back(body, i);
    for (auto &t : threads) t.join();
    EXPECT_EQ("", locks());
    EXPECT_EQ("", waiting());
    {
        kiv::tfs::LmLock lm(db_);
        EXPECT_EQ(0u, db_->lmData.waiting);
    }
    // Both paths granted locks (they count apart): upgrades always take the
    // full path.
    EXPECT_GT(lm_locksGranted(db_), db_->lmData.locksGranted);
    EXPECT_GT(upgrades.load(), 0);
}

// Writers take turns at one table, each stamping its drawer as a commit
// does while it holds the write lock, then freeing the table with the
// drawer's stamp asked for. The answer must be the writer's own stamp:
// callers take it as the state of their cache. One read after the release
// could be the stamp of the next writer's commit, made in between, and the
// caller would keep items that commit changed.
TEST_F(LockStress, FreeAnswersTheStampsOfTheStateItsCallerLeft) {
    constexpr int kWriters = 6;
    constexpr int kTurns = 2000;
    constexpr KIV_TABLE_ID kTable = 1;
    constexpr KIV_DRAWER kDrawer = 7;
    std::vector<User> users;
    for (int i = 0; i < kWriters; ++i) users.push_back(addUser("w" + std::to_string(i), kForever));
    std::atomic<uint64_t> lastStamp{1};
    std::atomic<int> foreign{0};
    auto body = [&](int index) {
        const User &me = users[static_cast<size_t>(index)];
        for (int turn = 0; turn < kTurns; ++turn) {
            const KIV_LOCK_REQ r{kTable, KIV_LOCK_TYPE_WRITE};
            ASSERT_EQ(sOKAY, txt_dbLockTables(me.id, me.db(), 1, &r, 0, nullptr));
            const uint64_t mine = ++lastStamp;
            ASSERT_EQ(sOKAY, b_uintmapSet(db_->bmDrawerTimestamps, kDrawer, mine));
            KIV_DRAWER_TIMESTAMP ts{kDrawer, 0};
            const KIV_TABLE_ID id = kTable;
            ASSERT_EQ(sOKAY, txt_dbFreeTables(me.id, me.db(), 1, &id, 1, &ts));
            if (ts.timestamp != mine) ++foreign;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) threads.emplace_back(body, i);
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, foreign.load()) << "frees answered with another writer's stamp";
    EXPECT_EQ("", locks());
}

} // namespace lock_stress_test
} // namespace
