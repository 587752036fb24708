// items_group_sync_test.cpp - durable commits of many users of one database
// on disk share syncs: a commit that arrives while another's sync runs waits
// for the next one, which covers every commit written before it began. A
// file table counts the syncs and can hold the first one at a gate.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "items_fixture.h"
#include "tfs/embed/pack/pack.h"
#include "psp/psp_lock.h"
#include "psp/system/fault_inject.h"
#include "psp/files/ordinary_files.h"
#include "tx/handle/tfs_registry.h"

namespace {

constexpr int kUsers = 8;
constexpr KIV_DRAWER kFirstDrawer = 12;

// Counts syncs of ordinary files; when armed, holds the next one until
// opened.
class SyncGate {
  public:
    SyncGate() {
        instance = this;
        old_ = kiv::fault::setOrdinaryFileFcns(&table());
    }
    ~SyncGate() {
        open();
        (void)kiv::fault::setOrdinaryFileFcns(old_);
        instance = nullptr;
    }
    SyncGate(const SyncGate &) = delete;
    SyncGate &operator=(const SyncGate &) = delete;

    void arm() {
        std::lock_guard<std::mutex> l(m_);
        armed_ = true;
        holding_ = false;
    }
    void waitHolding() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return holding_; });
    }
    void open() {
        std::lock_guard<std::mutex> l(m_);
        armed_ = false;
        cv_.notify_all();
    }
    std::atomic<uint64_t> syncs{0};

  private:
    void onSync() {
        ++syncs;
        std::unique_lock<std::mutex> l(m_);
        if (!armed_ || holding_) return;
        holding_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return !armed_; });
    }
    static const PSP_FILE_FCNS &table() {
        static const PSP_FILE_FCNS t = [] {
            PSP_FILE_FCNS w = normal_file_fcns;
            w.sync = [](PSP_HANDLE h) {
                if (instance != nullptr) instance->onSync();
                return normal_file_fcns.sync(h);
            };
            return w;
        }();
        return t;
    }
    static inline SyncGate *instance = nullptr;
    const PSP_FILE_FCNS *old_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    bool armed_ = false, holding_ = false;
};

class ItemGroupSyncTest : public kivtest::TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
        for (int i = 0; i < kUsers; ++i) users_[i] = login(("user" + std::to_string(i)).c_str());
    }
    void TearDown() override {
        closeAll();
        TfsServer::TearDown();
    }
    void openAll() {
        const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | DB_OPEN_MODE_CREATE);
        for (int i = 0; i < kUsers; ++i)
            ASSERT_EQ(sOKAY, tx_dbOpen(users_[i], "group", mode, "storage=ONDISK;durability=DURABLE", KIV_ENC_NONE, 0,
                                       nullptr, &dbs_[i]));
    }
    void closeAll() {
        for (int i = 0; i < kUsers; ++i) {
            if (dbs_[i] != 0) {
                EXPECT_EQ(sOKAY, tx_dbClose(users_[i], dbs_[i], KIV_ENC_NONE, 0, nullptr));
            }
            dbs_[i] = 0;
        }
    }
    // User i's drawer gets slot s with bytes naming both, in one commit.
    KIV_RETCODE commit(int i, KIV_SLOT s) {
        const KIV_RETCODE rc = write(i, s);
        return rc != sOKAY ? rc : tx_dbOperation(users_[i], dbs_[i], DB_OP_COMMIT);
    }
    // The write of commit(i, s), without the commit.
    KIV_RETCODE write(int i, KIV_SLOT s) {
        kivtest::Tag tag;
        KIV_BUFFER b{};
        b_buffInit(&b, tag);
        const std::string bytes = value(i, s);
        KIV_RETCODE rc = b_buffEmitBytesBulk(&b, bytes.data(), bytes.size());
        KIV_ITEM item{};
        item.drawerId = drawer(i);
        item.slot = s;
        item.state = KIV_ITEM_EXIST;
        item.buffer = &b;
        const KIV_DRAWER_UPDATES u{drawer(i), 1, 0, 0};
        if (rc == sOKAY) rc = tx_dbWriteItems(users_[i], dbs_[i], 1, &u, &item, nullptr, nullptr);
        b_buffTerm(&b);
        return rc;
    }
    // Whether user 0 reads back what commit(i, s) wrote.
    bool holds(int i, KIV_SLOT s) {
        kivtest::Tag tag;
        KIV_BUFFER b{};
        b_buffInit(&b, tag);
        KIV_ITEMS items{};
        items.drawerId = drawer(i);
        items.count = 1;
        items.items[0].drawerId = drawer(i);
        items.items[0].slot = s;
        items.items[0].buffer = &b;
        // Read back whole 16-byte blocks: the value, then zeros.
        const std::string want = value(i, s);
        const bool ok = tx_dbReadItems(users_[0], dbs_[0], &items) == sOKAY && b.data.str != nullptr &&
                        (items.items[0].state == KIV_ITEM_EXIST || items.items[0].state == KIV_ITEM_EVICT_INSERT) &&
                        std::string(b.data.str, b.len) == want + std::string((16 - want.size() % 16) % 16, '\0');
        b_buffTerm(&b);
        return ok;
    }
    DBO *dbo() const { return static_cast<USER_DB_XSEC *>(tfs_handleRecord(dbs_[0]))->db->dbo; }
    PACK *pack() const { return dbo()->data.d->pack; }
    static KIV_DRAWER drawer(int i) { return kFirstDrawer + static_cast<KIV_DRAWER>(i); }
    static std::string value(int i, KIV_SLOT s) { return "user " + std::to_string(i) + " slot " + std::to_string(s); }

    TX_USER users_[kUsers] = {};
    TX_DB dbs_[kUsers] = {};
};

// User 0's sync is held at the gate while the seven others write their
// commits: those wait for one sync, the next, which covers them all. Every
// commit then reads back after a reopen.
TEST_F(ItemGroupSyncTest, CommitsArrivingDuringASyncShareTheNextOne) {
    SyncGate gate;
    openAll();
    ASSERT_EQ(sOKAY, commit(0, 1)); // the pack file extended ahead: later syncs change no length
    const uint64_t written = __atomic_load_n(&pack()->sync_written, __ATOMIC_ACQUIRE);
    gate.arm();
    const uint64_t syncs0 = gate.syncs;
    std::vector<KIV_RETCODE> rcs(kUsers, eFILEIO);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { rcs[0] = commit(0, 2); });
    gate.waitHolding();
    for (int i = 1; i < kUsers; ++i) threads.emplace_back([&, i] { rcs[static_cast<size_t>(i)] = commit(i, 2); });
    // Every commit written (a ticket each) before the held sync ends.
    // (Bounded, so that commits that cannot get past the held sync fail the
    // count below instead of hanging the test.)
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (__atomic_load_n(&pack()->sync_written, __ATOMIC_ACQUIRE) < written + kUsers &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    gate.open();
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kUsers; ++i) EXPECT_EQ(sOKAY, rcs[static_cast<size_t>(i)]) << "user " << i;
    EXPECT_EQ(2u, gate.syncs - syncs0) << "the held sync, then one for the seven others";

    closeAll();
    openAll();
    for (int i = 0; i < kUsers; ++i) EXPECT_TRUE(holds(i, 2)) << "user " << i;
    EXPECT_TRUE(holds(0, 1));
}

// Eight users' commits are on their way while the object's semaphore is
// held (as when the commits a sync woke come back one after the other): the
// first to take a ticket leads and waits for the others before it syncs, so
// one sync covers all eight. Syncs are taken to last a minute here, so that
// the leader's wait (half a sync) cannot run out first.
TEST_F(ItemGroupSyncTest, CommitsOnTheirWayShareTheLeadersSync) {
    SyncGate gate;
    openAll();
    ASSERT_EQ(sOKAY, commit(0, 1)); // the pack file extended ahead: later syncs change no length
    for (int i = 0; i < kUsers; ++i) ASSERT_EQ(sOKAY, write(i, 2));
    pack()->sync_ns = uint64_t{60} * 1000 * 1000 * 1000;
    const uint64_t syncs0 = gate.syncs;
    std::vector<KIV_RETCODE> rcs(kUsers, eFILEIO);
    std::vector<std::thread> threads;
    {
        kiv::psp::SemLock held(dbo()->sem, kiv::psp::LockRank::TfsObject);
        ASSERT_EQ(sOKAY, held.status());
        for (int i = 0; i < kUsers; ++i)
            threads.emplace_back(
                [&, i] { rcs[static_cast<size_t>(i)] = tx_dbOperation(users_[i], dbs_[i], DB_OP_COMMIT); });
        // Every committer on its way (bounded, so that a commit that never
        // counts itself fails the count below instead of hanging the test).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (__atomic_load_n(&pack()->sync_arriving, __ATOMIC_ACQUIRE) < kUsers &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        EXPECT_EQ(uint32_t{kUsers}, __atomic_load_n(&pack()->sync_arriving, __ATOMIC_ACQUIRE));
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kUsers; ++i) EXPECT_EQ(sOKAY, rcs[static_cast<size_t>(i)]) << "user " << i;
    EXPECT_EQ(1u, gate.syncs - syncs0) << "one sync for the eight commits";
    EXPECT_EQ(0u, __atomic_load_n(&pack()->sync_arriving, __ATOMIC_ACQUIRE));

    closeAll();
    openAll();
    for (int i = 0; i < kUsers; ++i) EXPECT_TRUE(holds(i, 2)) << "user " << i;
}

// Eight users commit at once, many times: no commit fails, each reads back
// after a reopen, and the syncs are no more than the commits.
TEST_F(ItemGroupSyncTest, ConcurrentCommittersAllSurviveAReopen) {
    SyncGate gate;
    openAll();
    constexpr KIV_SLOT kCommits = 25;
    const uint64_t syncs0 = gate.syncs;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i)
        threads.emplace_back([&, i] {
            for (KIV_SLOT s = 1; s <= kCommits; ++s)
                if (commit(i, s) != sOKAY) ++failures;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_LE(gate.syncs - syncs0, uint64_t{kUsers} * kCommits);
    closeAll();
    openAll();
    for (int i = 0; i < kUsers; ++i)
        for (KIV_SLOT s = 1; s <= kCommits; ++s) EXPECT_TRUE(holds(i, s)) << "user " << i << ", slot " << s;
}

} // namespace
