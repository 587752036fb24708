// Lending a grant that its waiting call has not taken up yet: c waits for
// a's write of table 1; a's free grants it to c, and the test holds back the
// wake (it runs the free's grant pass itself, without the wake pass), so c
// sleeps on its grant. A write of b then borrows the table while the grant
// is young, and gives it back when freed; the grant's age, c's time-out and
// b's downgrade decide the rest.
#include <atomic>
#include <thread>

#include "lock_fixture.h"

namespace {
namespace lock_lend_test {

using kivtest::LockDb;

constexpr uint32_t kForever = UINT32_MAX;
constexpr KIV_TABLE_ID kTable = 1;

class LockLend : public LockDb {
  protected:
    void SetUp() override {
        LockDb::SetUp();
        a_ = addUser("a", 0);
        b_ = addUser("b", 0);
        c_ = addUser("c", kForever);
    }

    KIV_RETCODE lock(const User &u, KIV_LOCK_TYPE type) {
        const KIV_LOCK_REQ req{kTable, type};
        return txt_dbLockTables(u.id, u.db(), 1, &req, 0, nullptr);
    }
    KIV_RETCODE free(const User &u) { return txt_dbFreeTables(u.id, u.db(), 1, &kTable, 0, nullptr); }

    // a holds the write, c's call waits for one on a thread of its own; then
    // a's lock goes and the grant pass hands it to c, whose grant is made
    // ageMs old (negative: younger than new), with no wake.
    void grantToSleepingC(int64_t ageMs) {
        ASSERT_EQ(sOKAY, lock(a_, KIV_LOCK_TYPE_WRITE));
        c_.x->lockTimeout = cTimeout_;
        call_ = std::thread([this] {
            rc_ = lock(c_, KIV_LOCK_TYPE_WRITE);
            done_ = true;
        });
        while (waiting() != "c") std::this_thread::yield();
        kiv::tfs::LmLock lm(db_);
        freeLock(db_, a_.rec, lmShardTable(&kiv::tfs::lmShardOf(db_, kTable), kTable));
        (void)kiv::tfs::lmGrantAll(db_, nullptr);
        LOCK_REC *g = c_.x->lockData.grantedLocks;
        ASSERT_NE(nullptr, g);
        g->grantedAt = kiv::tfs::lmClockNs() - ageMs * 1000000;
    }
    // The wake the free held back.
    void wake() {
        kiv::tfs::LmLock lm(db_);
        kiv::tfs::lmWakeAll(db_);
    }
    const LOCK_REC *lent() {
        kiv::tfs::LmLock lm(db_);
        return lmShardTable(&kiv::tfs::lmShardOf(db_, kTable), kTable)->lent;
    }
    void TearDown() override {
        if (call_.joinable()) call_.join();
        LockDb::TearDown();
    }

    User a_, b_, c_;
    uint32_t cTimeout_ = kForever;
    std::thread call_;
    std::atomic<bool> done_{false};
    KIV_RETCODE rc_ = sOKAY;
};

TEST_F(LockLend, YoungGrantIsBorrowedAndComesBack) {
    grantToSleepingC(-60000);
    EXPECT_EQ("1:cw", locks());
    ASSERT_EQ(sOKAY, lock(b_, KIV_LOCK_TYPE_WRITE)) << "b's write did not borrow at once";
    EXPECT_EQ("1:bw", locks());
    EXPECT_EQ(c_.x->lockData.grantedLocks, lent());
    EXPECT_EQ("", waiting());
    // Nothing else is granted on the table while it is lent, nor lent again.
    EXPECT_EQ(eUNAVAIL, lock(a_, KIV_LOCK_TYPE_READ));
    EXPECT_EQ(eUNAVAIL, lock(a_, KIV_LOCK_TYPE_WRITE));
    // A wake while the grant is lent (a pass's, or one that comes late):
    // c's call looks and waits on.
    psp_syncResume(c_.x->lockData.lmUserEvent);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done_) << "c's call ended while its grant was lent";
    ASSERT_EQ(sOKAY, free(b_));
    EXPECT_EQ("1:cw", locks());
    EXPECT_EQ(nullptr, lent());
    wake();
    call_.join();
    EXPECT_EQ(sOKAY, rc_);
    EXPECT_EQ("1:cw", locks());
    EXPECT_EQ(sOKAY, free(c_));
    EXPECT_EQ("", locks());
}

TEST_F(LockLend, OldGrantIsNotLent) {
    grantToSleepingC(2 * LM_LEND_NS / 1000000);
    EXPECT_EQ(eUNAVAIL, lock(b_, KIV_LOCK_TYPE_WRITE));
    EXPECT_EQ("1:cw", locks());
    EXPECT_EQ(nullptr, lent());
    wake();
    call_.join();
    EXPECT_EQ(sOKAY, rc_);
}

// A borrow that outlives the lender's time-out: c's call fails and keeps
// nothing, b keeps the table.
TEST_F(LockLend, LenderTimesOutWhileLent) {
    cTimeout_ = 1;
    grantToSleepingC(-60000);
    ASSERT_EQ(sOKAY, lock(b_, KIV_LOCK_TYPE_WRITE));
    call_.join();
    EXPECT_EQ(eUNAVAIL, rc_);
    EXPECT_EQ("1:bw", locks());
    EXPECT_EQ(nullptr, lent());
    EXPECT_EQ(1u, db_->lmData.locksTimedout);
    ASSERT_EQ(sOKAY, free(b_));
    EXPECT_EQ("", locks());
    EXPECT_EQ(sOKAY, lock(a_, KIV_LOCK_TYPE_WRITE));
}

// A borrower that downgrades keeps a read, which the lent write cannot
// join: c waits again, behind a's read that queued meanwhile, which the
// downgrade lets on.
TEST_F(LockLend, DowngradedBorrowSendsTheLenderToTheQueue) {
    grantToSleepingC(-60000);
    ASSERT_EQ(sOKAY, lock(b_, KIV_LOCK_TYPE_WRITE));
    a_.x->lockTimeout = kForever;
    KIV_RETCODE rcA = eSYS_ERROR;
    std::thread readA([&] { rcA = lock(a_, KIV_LOCK_TYPE_READ); });
    while (waiting() != "a") std::this_thread::yield();
    ASSERT_EQ(sOKAY, lock(b_, KIV_LOCK_TYPE_READ));
    readA.join();
    EXPECT_EQ(sOKAY, rcA);
    EXPECT_EQ("1:ar,br", locks());
    EXPECT_EQ("c", waiting());
    EXPECT_EQ(nullptr, lent());
    ASSERT_EQ(sOKAY, free(a_));
    ASSERT_EQ(sOKAY, free(b_));
    call_.join();
    EXPECT_EQ(sOKAY, rc_);
    EXPECT_EQ("1:cw", locks());
}

} // namespace lock_lend_test
} // namespace
