// The handle registry's pins: a retiring owner waits for the pins of calls
// still running, no new pin is granted meanwhile, and two owners racing to
// retire one handle never both win.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kivtest.h"
#include "psp/psp.h"
#include "tx/handle/tfs_registry.h"

namespace {

class Registry : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, psp_init()); }
    void TearDown() override { psp_term(); }
    // A record's plain address, a handle without generation.
    static uint64_t handleOf(const void *p) { return reinterpret_cast<uintptr_t>(p); }
    // A new handle of the record at p, registered as kind.
    static uint64_t made(TFS_HANDLE_KIND kind, const void *p) {
        const uint64_t h = tfs_handleMake(p);
        EXPECT_EQ(p, tfs_handleRecord(h));
        EXPECT_EQ(sOKAY, tfs_registryAdd(kind, h));
        return h;
    }
};

// A record freed (retired, or taken out before it was handed out) and a new
// one made at the same address: the old handles stay refused, the new one
// alone is live.
TEST_F(Registry, AStaleHandleIsRefusedWhenItsAddressComesBack) {
    uint64_t record = 0;
    for (const TFS_HANDLE_KIND kind : {TFS_HANDLE_LOGIN, TFS_HANDLE_DB}) {
        SCOPED_TRACE(kind);
        const uint64_t retired = made(kind, &record);
        ASSERT_TRUE(tfs_registryPin(kind, retired));
        ASSERT_TRUE(tfs_registryRetire(kind, retired));
        const uint64_t removed = made(kind, &record);
        tfs_registryRemove(kind, removed);
        const uint64_t live = made(kind, &record);
        for (const uint64_t stale : {retired, removed}) {
            EXPECT_FALSE(tfs_registryHas(kind, stale));
            EXPECT_FALSE(tfs_registryPin(kind, stale));
            EXPECT_FALSE(tfs_registryRetire(kind, stale));
        }
        EXPECT_TRUE(tfs_registryHas(kind, live));
        ASSERT_TRUE(tfs_registryPin(kind, live));
        EXPECT_TRUE(tfs_registryRetire(kind, live));
    }
}

TEST_F(Registry, RetireWaitsForOtherPinsAndRefusesNewOnes) {
    int record = 0;
    const uint64_t h = handleOf(&record);
    ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_DB, handleOf(&record)));
    EXPECT_FALSE(tfs_registryPin(TFS_HANDLE_LOGIN, h)); // another kind
    ASSERT_TRUE(tfs_registryPin(TFS_HANDLE_DB, h));     // a running call
    ASSERT_TRUE(tfs_registryPin(TFS_HANDLE_DB, h));     // the owner

    std::atomic<bool> retired{false};
    std::thread owner([&] { retired = tfs_registryRetire(TFS_HANDLE_DB, h) != KIV_FALSE; });
    // While the owner waits, the handle is no longer live for newcomers.
    while (tfs_registryHas(TFS_HANDLE_DB, h)) std::this_thread::yield();
    EXPECT_FALSE(tfs_registryPin(TFS_HANDLE_DB, h));
    EXPECT_FALSE(retired.load());
    EXPECT_FALSE(tfs_registryRetire(TFS_HANDLE_DB, h)); // a second owner loses

    tfs_registryUnpin(TFS_HANDLE_DB, h); // the running call ends
    owner.join();
    EXPECT_TRUE(retired.load());
    EXPECT_FALSE(tfs_registryPin(TFS_HANDLE_DB, h));
    // The same handle may be registered again (a drop that did not happen
    // gives its handle back).
    ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_DB, handleOf(&record)));
    EXPECT_TRUE(tfs_registryPin(TFS_HANDLE_DB, h));
    EXPECT_TRUE(tfs_registryRetire(TFS_HANDLE_DB, h));
}

TEST_F(Registry, RacingOwnersRetireOnce) {
    for (int round = 0; round < 200; ++round) {
        int record = 0;
        const uint64_t h = handleOf(&record);
        ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_LOGIN, handleOf(&record)));
        std::atomic<int> wins{0};
        auto owner = [&] {
            if (!tfs_registryPin(TFS_HANDLE_LOGIN, h)) return;
            if (tfs_registryRetire(TFS_HANDLE_LOGIN, h))
                ++wins;
            else
                tfs_registryUnpin(TFS_HANDLE_LOGIN, h);
        };
        std::thread a(owner), b(owner);
        a.join();
        b.join();
        ASSERT_EQ(1, wins.load());
        ASSERT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, h));
    }
}

// A database call pins its login and its handle in one go: each is pinned
// as a single pin would be (a handle not registered, retiring or 0 is not,
// and does not keep the other from being pinned), and the pair's unpin gives
// back exactly the pins the pair made: the owner's retire then finds only
// its own pin.
TEST_F(Registry, PairPinsEachHandleAsASinglePinWould) {
    int login = 0;
    int db = 0;
    int unknown = 0;
    const uint64_t l = handleOf(&login);
    const uint64_t d = handleOf(&db);
    ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_LOGIN, handleOf(&login)));
    ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_DB, handleOf(&db)));
    struct Case {
        uint64_t login;
        uint64_t db;
        KIV_BOOL_T loginPinned;
        KIV_BOOL_T dbPinned;
    };
    const Case cases[] = {
        {l, d, KIV_TRUE, KIV_TRUE},
        {l, handleOf(&unknown), KIV_TRUE, KIV_FALSE},
        {handleOf(&unknown), d, KIV_FALSE, KIV_TRUE},
        {d, l, KIV_FALSE, KIV_FALSE}, // the kinds swapped
        {0, d, KIV_FALSE, KIV_TRUE},
        {l, 0, KIV_TRUE, KIV_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "login " << c.login << " db " << c.db);
        KIV_BOOL_T lp = KIV_FALSE;
        KIV_BOOL_T dp = KIV_FALSE;
        tfs_registryPinPair(c.login, c.db, &lp, &dp);
        EXPECT_EQ(c.loginPinned, lp);
        EXPECT_EQ(c.dbPinned, dp);
        tfs_registryUnpinPair(c.login, lp, c.db, dp);
    }
    // Every pin the pairs made is back: each owner's retire returns at once.
    KIV_BOOL_T lp = KIV_FALSE;
    KIV_BOOL_T dp = KIV_FALSE;
    tfs_registryPinPair(l, d, &lp, &dp);
    ASSERT_TRUE(lp && dp);
    EXPECT_TRUE(tfs_registryRetire(TFS_HANDLE_DB, d)); // the pair's pin was the owner's
    // A retired handle is no longer pinned by a pair; the other one is.
    tfs_registryUnpinPair(l, lp, d, KIV_FALSE);
    tfs_registryPinPair(l, d, &lp, &dp);
    EXPECT_TRUE(lp);
    EXPECT_FALSE(dp);
    EXPECT_TRUE(tfs_registryRetire(TFS_HANDLE_LOGIN, l));
}

// Many handles at once (more than a first table holds, in neighbouring
// addresses) are each pinned and retired as one alone would be, and their
// slots serve the next generation of handles.
TEST_F(Registry, ManyHandlesGrowTheTableAndReuseIt) {
    std::vector<uint64_t> records(1000); // 8 bytes apart
    for (int generation = 0; generation < 3; ++generation) {
        SCOPED_TRACE(generation);
        for (uint64_t &r : records) ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_LOGIN, handleOf(&r)));
        for (uint64_t &r : records) {
            ASSERT_EQ(eDUPLICATE, tfs_registryAdd(TFS_HANDLE_LOGIN, handleOf(&r)));
            ASSERT_FALSE(tfs_registryHas(TFS_HANDLE_DB, handleOf(&r)));
            ASSERT_TRUE(tfs_registryPin(TFS_HANDLE_LOGIN, handleOf(&r)));
        }
        // Every other one leaves by retiring, the rest as never handed out.
        for (size_t i = 0; i < records.size(); ++i) {
            if (i % 2 == 0) {
                ASSERT_TRUE(tfs_registryRetire(TFS_HANDLE_LOGIN, handleOf(&records[i])));
            } else {
                tfs_registryUnpin(TFS_HANDLE_LOGIN, handleOf(&records[i]));
                tfs_registryRemove(TFS_HANDLE_LOGIN, handleOf(&records[i]));
            }
        }
        for (uint64_t &r : records) ASSERT_FALSE(tfs_registryPin(TFS_HANDLE_LOGIN, handleOf(&r)));
    }
}

// Pins race owners that retire their records, mark them freed, and add them
// back, so that searches meet slots being vacated and reused: a pin granted
// is always of a record marked live (an owner marks it freed only once its
// retire returned, and live again before adding it back), and no owner
// waits for ever on a pin that a search made and gave back.
TEST_F(Registry, APinNeverOutlivesItsRecord) {
    constexpr int kRecords = 6;
    constexpr int kPinners = 4;
    constexpr int kCycles = 300;
    struct Record {
        std::atomic<bool> live{false};
    };
    std::vector<Record> records(kRecords);
    std::atomic<bool> stop{false};
    std::atomic<long> pins{0};
    auto pinner = [&](int seed) {
        for (unsigned i = static_cast<unsigned>(seed); !stop.load(); ++i) {
            const Record &r = records[i % kRecords];
            kiv::tfs::RegistryPin *pin = kiv::tfs::registryPin(TFS_HANDLE_DB, handleOf(&r));
            if (pin == nullptr) continue;
            EXPECT_TRUE(r.live.load()) << "pinned a freed record";
            if (i % 3 == 0) std::this_thread::yield();
            EXPECT_TRUE(r.live.load()) << "a record freed under its pin";
            kiv::tfs::registryUnpin(pin);
            ++pins;
        }
    };
    // Owners go on past their cycles until the pinners got some pins in (a
    // loaded machine may not schedule them before), within a bound.
    auto owner = [&](int first) {
        for (int cycle = 0; cycle < kCycles || (pins.load() < kPinners && cycle < 100 * kCycles); ++cycle) {
            for (int k = first; k < kRecords; k += 2) {
                Record &r = records[static_cast<size_t>(k)];
                r.live = true;
                ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_DB, handleOf(&r)));
                kiv::tfs::PinnedHandle own(TFS_HANDLE_DB, handleOf(&r));
                ASSERT_TRUE(own.pinned());
                ASSERT_TRUE(own.retire());
                r.live = false;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kPinners; ++i) threads.emplace_back(pinner, i);
    std::thread ownerA(owner, 0), ownerB(owner, 1);
    ownerA.join();
    ownerB.join();
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_GT(pins.load(), 0);
}

} // namespace
