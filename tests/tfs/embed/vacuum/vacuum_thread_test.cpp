// vacuum_thread_test.cpp - the vacuum thread of a database on disk opened
// for sharing: woken by a commit that finds a vacuum due, never by one that
// does not, gone at once when the database closes while it sleeps, and
// vacuuming beside users who commit (run under ThreadSanitizer too). An
// exclusive open has no thread: the committer runs one pass itself. A
// read-only open leaves the start to the first commit on the record.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vacuum_server_fixture.h"
#include "tfs/embed/vacuum/vacuum.h"

namespace {
namespace vacuum_thread_test {

using vacreq::Model;
using Clock = std::chrono::steady_clock;

class VacuumThread : public vacreq::VacuumServer {
  protected:
    // Waits (up to 20 s) until the pack holds nothing live.
    bool emptiedSoon(KIV_PACK_ID id) const {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (inUse(id) != 0) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// vacuum_wait is an hour: only a commit's signal can wake the thread.
TEST_F(VacuumThread, ACommitThatFindsAVacuumDueWakesIt) {
    ASSERT_EQ(sOKAY, open("vacuum_percentage=60"));
    ASSERT_TRUE(dbo()->data.d->vacuumThreadEnabled);
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(40, "a"), true));
    ASSERT_EQ(sOKAY, newPack());
    // Taken before the commit that wakes the thread: the thread may have
    // emptied and deleted the pack by the time the commit returns.
    const KIV_PACK_ID first = packs().begin()->first;
    // Half the first pack dead: 50% live is not above 60%.
    ASSERT_EQ(sOKAY, put(model, items(40, "b", 2), false));
    ASSERT_TRUE(emptiedSoon(first)) << "the thread did not vacuum the pack";
    EXPECT_EQ(model, read(model));
    EXPECT_EQ(0u, dbo()->data.d->vacuumFailures);
    close();
    ASSERT_EQ(sOKAY, open());
    EXPECT_EQ(model, read(model));
}

TEST_F(VacuumThread, ACommitThatFindsNoneDueLeavesThePacks) {
    ASSERT_EQ(sOKAY, open()); // 20%
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    const uint32_t live = inUse(first);
    ASSERT_EQ(sOKAY, put(model, items(40, "c", 2), false)); // slots the current pack holds
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(live, inUse(first));
}

TEST_F(VacuumThread, ExclusiveOpenHasNoneTheCommitterRunsOnePass) {
    ASSERT_EQ(sOKAY, open("vacuum_percentage=60", true));
    EXPECT_FALSE(dbo()->data.d->vacuumThreadEnabled);
    EXPECT_EQ(PSP_SEM_INVALID, dbo()->data.d->eventSem);
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(40, "a"), true));
    ASSERT_EQ(sOKAY, newPack());
    const KIV_PACK_ID first = packs().begin()->first;
    const uint32_t live = inUse(first);
    ASSERT_EQ(sOKAY, put(model, items(40, "b", 2), false));
    // Done within the commit: one pass moved what the chunk allows (all of
    // 20 items of 160 bytes).
    EXPECT_LT(inUse(first), live / 2);
    EXPECT_EQ(0u, inUse(first));
    EXPECT_EQ(model, read(model));
}

TEST_F(VacuumThread, ClosingWhileItSleepsReturnsAtOnce) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(5, "a"), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // asleep on its event by now
    const auto t0 = Clock::now();
    close();
    // Far below the hour it would otherwise sleep.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
}

// Opened for reading first, the record gets no thread at the open (nothing
// to start and join for a reader); the first commit of a later writer on
// it starts the thread, which vacuums as on any shared open and which the
// last close stops.
TEST_F(VacuumThread, AReadOnlyOpenStartsNoneTheFirstCommitDoes) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    ASSERT_EQ(sOKAY, put(model, items(40, "a"), true));
    close();
    ASSERT_EQ(sOKAY, tx_dbOpen(user_, "vac", KIV_OPEN_READONLY, "durability=UNSAFE;vacuum_percentage=60", KIV_ENC_NONE,
                               0, nullptr, &db_));
    DBO_DISK *d = dbo()->data.d;
    EXPECT_FALSE(d->vacuumThreadEnabled);
    EXPECT_NE(PSP_SEM_INVALID, d->eventSem);
    const TX_USER writer = login("writer");
    TX_DB wdb = 0;
    ASSERT_EQ(sOKAY, tx_dbOpen(writer, "vac", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &wdb));
    ASSERT_EQ(sOKAY, tx_dbOperation(writer, wdb, DB_OP_CREATENEWPACKFILE));
    EXPECT_FALSE(d->vacuumThreadEnabled) << "only a commit starts it";
    const KIV_PACK_ID first = packs().begin()->first;
    const Model half = items(40, "b", 2); // half the first pack dead: due at 60%
    ASSERT_EQ(sOKAY, write(half, false, vacreq::kDrawer, writer, wdb));
    ASSERT_EQ(sOKAY, tx_dbOperation(writer, wdb, DB_OP_COMMIT));
    for (const auto &[slot, bytes] : half) model[slot] = bytes;
    EXPECT_TRUE(d->vacuumThreadEnabled);
    ASSERT_TRUE(emptiedSoon(first)) << "the thread did not vacuum the pack";
    EXPECT_EQ(model, read(model, vacreq::kDrawer, writer, wdb));
    EXPECT_EQ(0u, d->vacuumFailures);
    const auto t0 = Clock::now();
    EXPECT_EQ(sOKAY, tx_dbClose(writer, wdb, KIV_ENC_NONE, 0, nullptr));
    close(); // the last user: the thread is stopped and joined
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    ASSERT_EQ(sOKAY, open());
    EXPECT_EQ(model, read(model));
}

// A vacuum_wait that runs out wakes the thread without any commit.
TEST_F(VacuumThread, TheWaitRunningOutWakesIt) {
    ASSERT_EQ(sOKAY, open());
    Model model;
    const KIV_PACK_ID first = halfDeadFirstPack(model);
    ASSERT_GT(inUse(first), 0u);
    {
        kiv::psp::SemLock sem(rec()->sem, kiv::psp::LockRank::TfsDatabase);
        rec()->config.vacuum_wait = 20;
    }
    // Ends the hour's wait once (nothing is due at 20%); from then on it
    // waits 20 ms at a time.
    psp_syncResume(dbo()->data.d->eventSem);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(0u, inUse(first));
    {
        kiv::psp::SemLock sem(rec()->sem, kiv::psp::LockRank::TfsDatabase);
        rec()->config.vacuum_percentage = 60; // due now, and nobody signals
    }
    ASSERT_TRUE(emptiedSoon(first));
    EXPECT_EQ(model, read(model));
}

// Users commit in their own drawers, start new pack files and ask for
// vacuums while the thread vacuums every pack that gets a final size.
TEST_F(VacuumThread, UsersCommitWhileItVacuums) {
    ASSERT_EQ(sOKAY, open("vacuum_percentage=100;vacuum_read_chunk_size=4096;vacuum_write_chunk_size=1024"));
    constexpr int kUsers = 3;
    constexpr int kRounds = 40;
    struct User {
        TX_USER u = 0;
        TX_DB db = 0;
        Model model;
    };
    User users[kUsers];
    for (int i = 0; i < kUsers; ++i) {
        users[i].u = login(("u" + std::to_string(i)).c_str());
        const auto mode = static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED);
        ASSERT_EQ(sOKAY, tx_dbOpen(users[i].u, "vac", mode, "", KIV_ENC_NONE, 0, nullptr, &users[i].db));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) {
        threads.emplace_back([&, i] {
            User &me = users[i];
            const KIV_DRAWER drawer = 20 + static_cast<KIV_DRAWER>(i);
            for (int r = 0; r < kRounds; ++r) {
                const Model next = items(16, std::to_string(r), r == 0 ? 1 : 1 + static_cast<uint32_t>(r % 3));
                KIV_RETCODE rc = write(next, r == 0, drawer, me.u, me.db);
                if (rc == sOKAY) rc = tx_dbOperation(me.u, me.db, DB_OP_COMMIT);
                if (rc == sOKAY && r % 5 == 4 && r + 1 < kRounds)
                    rc = tx_dbOperation(me.u, me.db, DB_OP_CREATENEWPACKFILE);
                if (rc == sOKAY && i == 0 && r % 7 == 6) rc = tx_dbVacuum(me.u, me.db, "best=true");
                if (rc != sOKAY) {
                    ADD_FAILURE() << "user " << i << " round " << r << ": " << rc;
                    ++failures;
                    return;
                }
                for (const auto &[s, b] : next) me.model[s] = b;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    ASSERT_EQ(0, failures.load());
    for (int i = 0; i < kUsers; ++i) {
        EXPECT_EQ(users[i].model, read(users[i].model, 20 + static_cast<KIV_DRAWER>(i), users[i].u, users[i].db));
        EXPECT_EQ(sOKAY, tx_dbClose(users[i].u, users[i].db, KIV_ENC_NONE, 0, nullptr));
    }
    EXPECT_EQ(0u, dbo()->data.d->vacuumFailures);
    // At 100% every pack with a final size is due: woken by the commits, the
    // thread empties all but the current one (no user asks for a new pack
    // file in its last round).
    const auto until = Clock::now() + std::chrono::seconds(20);
    auto liveInOlder = [&] {
        uint64_t live = 0;
        const auto all = packs();
        for (auto it = all.begin(); it != all.end() && std::next(it) != all.end(); ++it) live += it->second.in_use;
        return live;
    };
    while (liveInOlder() != 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0u, liveInOlder()) << "packs: " << packs().size();
    EXPECT_EQ(sOKAY, __atomic_load_n(&dbo()->data.d->vacuumThreadResult, __ATOMIC_ACQUIRE)) << "the thread ended";
    close();
    ASSERT_EQ(sOKAY, open());
    for (int i = 0; i < kUsers; ++i) EXPECT_EQ(users[i].model, read(users[i].model, 20 + static_cast<KIV_DRAWER>(i)));
}

} // namespace vacuum_thread_test
} // namespace
