// One login locking on two databases at once, from two threads: each call
// waits for its own requests on its own database, behind another user's
// write lock, and is granted when that lock goes, whatever the other
// database's call does meanwhile (the same table id on both, or different
// ones).
#include <atomic>
#include <string>
#include <thread>

#include "../server/server_fixture.h"
#include "tfs/embed/lock/lock_internal.h"
#include "tfs/embed/txt_ops.h"
#include "tx/handle/tfs_registry.h"

namespace {

// Long enough for any grant; a call that is never woken fails after it
// instead of hanging the test.
constexpr uint32_t kTimeoutSeconds = 30;

class LockPerDatabase : public kivtest::TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
    }

    TX_DB open(TX_USER u, const char *name) {
        TX_DB h = 0;
        EXPECT_EQ(sOKAY, txt_dbOpen(u, name, static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE),
                                    "durability=unsafe", KIV_ENC_NONE, 0, nullptr, &h));
        if (h != 0) static_cast<USER_DB_XSEC *>(tfs_handleRecord(h))->lockTimeout = kTimeoutSeconds;
        return h;
    }
    static KIV_RETCODE lock(TX_USER u, TX_DB h, KIV_TABLE_ID table, KIV_LOCK_TYPE type) {
        const KIV_LOCK_REQ req{table, type};
        return txt_dbLockTables(u, h, 1, &req, 0, nullptr);
    }
    static KIV_RETCODE unlock(TX_USER u, TX_DB h, KIV_TABLE_ID table) {
        return txt_dbFreeTables(u, h, 1, &table, 0, nullptr);
    }
    // True when a request waits in table's queue on the database of h.
    static bool queued(TX_DB h, KIV_TABLE_ID table) {
        DB_REC *db = static_cast<USER_DB_XSEC *>(tfs_handleRecord(h))->db;
        kiv::tfs::LmLock lm(db);
        TABLE_REC probe{};
        probe.id = table;
        const auto *t = static_cast<const TABLE_REC *>(b_btFind(db->lmData.btTables, &probe));
        return t != nullptr && b_llGetNodeCount(t->lockRequestQueue) != 0;
    }

    // A lock call on a thread of its own.
    struct Call {
        std::atomic<bool> done{false};
        KIV_RETCODE rc = eSYS_ERROR;
        std::thread thread;
        void start(TX_USER u, TX_DB h, KIV_TABLE_ID table) {
            thread = std::thread([this, u, h, table] {
                rc = lock(u, h, table, KIV_LOCK_TYPE_WRITE);
                done = true;
            });
        }
        // Until the call waits in table's queue, or (wrongly) returns.
        void untilWaiting(TX_DB h, KIV_TABLE_ID table) {
            while (!done && !queued(h, table)) std::this_thread::yield();
        }
    };
};

TEST_F(LockPerDatabase, OneLoginWaitsOnTwoDatabasesAtOnce) {
    struct Case {
        const char *name;
        KIV_TABLE_ID onA, onB;
    } cases[] = {{"the same table id on both", 1, 1}, {"a lower table id on the second", 2, 1}};
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = "perdb_a" + std::to_string(round), b = "perdb_b" + std::to_string(round);
        ++round;
        const TX_USER me = login(nullptr), other = login(nullptr);
        const TX_DB meA = open(me, a.c_str()), meB = open(me, b.c_str());
        const TX_DB otherA = open(other, a.c_str()), otherB = open(other, b.c_str());
        ASSERT_EQ(sOKAY, lock(other, otherA, c.onA, KIV_LOCK_TYPE_WRITE));
        ASSERT_EQ(sOKAY, lock(other, otherB, c.onB, KIV_LOCK_TYPE_WRITE));

        // Both calls of the login wait, each behind the other user's write.
        Call onA, onB;
        onA.start(me, meA, c.onA);
        onA.untilWaiting(meA, c.onA);
        onB.start(me, meB, c.onB);
        onB.untilWaiting(meB, c.onB);
        EXPECT_FALSE(onA.done) << "the call on the first database did not wait";
        EXPECT_FALSE(onB.done) << "the call on the second database did not wait";

        // The second database's lock goes first: its call alone is granted.
        ASSERT_EQ(sOKAY, unlock(other, otherB, c.onB));
        onB.thread.join();
        EXPECT_EQ(sOKAY, onB.rc);
        EXPECT_FALSE(onA.done) << "the first database's call ended while its table was still locked";
        static_cast<USER_DB_XSEC *>(tfs_handleRecord(otherB))->lockTimeout = 0;
        EXPECT_EQ(eUNAVAIL, lock(other, otherB, c.onB, KIV_LOCK_TYPE_READ)) << "the login holds the write";

        ASSERT_EQ(sOKAY, unlock(other, otherA, c.onA));
        onA.thread.join();
        EXPECT_EQ(sOKAY, onA.rc);

        // Each database's lock is the login's, and it goes when freed.
        EXPECT_EQ(sOKAY, unlock(me, meA, c.onA));
        EXPECT_EQ(sOKAY, unlock(me, meB, c.onB));
        EXPECT_EQ(sOKAY, lock(other, otherA, c.onA, KIV_LOCK_TYPE_WRITE));
        EXPECT_EQ(sOKAY, txt_logout(other));
        EXPECT_EQ(sOKAY, txt_logout(me));
    }
}

} // namespace
