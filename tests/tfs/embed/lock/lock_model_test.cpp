// The lock manager under concurrent users: threads of the test make random
// lock and free calls with time-outs of 0 and 1 s (and, holding nothing, of
// no limit), and after each call check under lmSem that
//   - the caller holds exactly the locks its own calls account for;
//   - no write lock shares its table with another lock;
//   - every waiting request is in its table's queue and its user's waiting
//     requests, upgrades only at a queue's head, and each queue is the one
//     seen last with requests gone, new ones only behind (an upgrade also
//     at the head): first in, first out;
//   - no waiting user's next request could be granted: the passes left
//     nothing behind, so no waiter misses its wake-up.
// A call without limit must end granted. Beside it, two deadlocked users
// are freed by their time-outs while a third proceeds.
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "lock_fixture.h"

namespace {
namespace lock_model_test {

using kivtest::LockDb;

constexpr uint32_t kForever = UINT32_MAX;

struct Queued {
    const LOCK_REC *req;
    const USER_REC *user; // identity with req: a record may be reused by another user
};

class LockModel : public LockDb {
  protected:
    // Could the passes grant r now? (r is its user's next request.)
    static bool grantable(const LOCK_REC *r) {
        TABLE_REC *t = r->table;
        if (b_llGetHead(t->lockRequestQueue) != r) return false;
        const auto *first = static_cast<const LOCK_REC *>(b_btFirst(t->btLocksActive));
        if (first == nullptr) return r->type == KIV_LOCK_TYPE_READ || r->type == KIV_LOCK_TYPE_WRITE;
        if (first->type == KIV_LOCK_TYPE_READ)
            return r->type == KIV_LOCK_TYPE_READ ||
                   (r->type == KIV_LOCK_TYPE_WRITE && first->user == r->user && b_btCount(t->btLocksActive) == 1);
        return first->type == KIV_LOCK_TYPE_WRITE && first->user == r->user;
    }

    static std::vector<const LOCK_REC *> granted(TABLE_REC *t) {
        std::vector<const LOCK_REC *> v;
        b_btVisit(
            t->btLocksActive,
            [](void *item, void *ctx) {
                static_cast<decltype(v) *>(ctx)->push_back(static_cast<const LOCK_REC *>(item));
            },
            &v);
        return v;
    }

    // The checks of the file's head; own: the caller's expected locks by
    // table. Under lmSem.
    void check(const User &me, const std::map<KIV_TABLE_ID, char> &own) {
        kiv::tfs::LmLock lm(db_);
        std::map<KIV_TABLE_ID, char> mine;
        size_t queued = 0;
        for (auto *t = static_cast<TABLE_REC *>(b_btFirst(db_->lmData.btTables)); t != nullptr;
             t = static_cast<TABLE_REC *>(b_btNext(db_->lmData.btTables))) {
            const auto held = granted(t);
            for (const LOCK_REC *l : held) {
                EXPECT_TRUE(l->type == KIV_LOCK_TYPE_READ || l->type == KIV_LOCK_TYPE_WRITE);
                if (l->type == KIV_LOCK_TYPE_WRITE) {
                    EXPECT_EQ(1u, held.size()) << "write shared on table " << t->id;
                }
                EXPECT_EQ(t, l->table);
                if (l->user == me.rec && t->id != LM_OPEN_PSEUDO_TABLE) mine[t->id] = static_cast<char>(l->type);
            }
            std::vector<Queued> now;
            for (auto *q = static_cast<const LOCK_REC *>(b_llFirst(t->lockRequestQueue)); q != nullptr;
                 q = static_cast<const LOCK_REC *>(b_llNext(t->lockRequestQueue))) {
                now.push_back({q, q->user});
                EXPECT_EQ(q, b_btFind(q->handle->lockData.pendingLocks, q)) << "queued but not waiting";
                if (q->modifier == KIV_LOCK_UPGRADE) {
                    EXPECT_EQ(1u, now.size()) << "upgrade behind the head";
                }
            }
            queued += now.size();
            expectFifo(t, lastQueue_[t], now);
            lastQueue_[t] = now;
        }
        EXPECT_EQ(own, mine) << "the caller's locks";
        size_t waiting = 0;
        for (const User &u : handles_) {
            B_BT pending = u.x->lockData.pendingLocks;
            waiting += b_btCount(pending);
            if (const auto *next = static_cast<const LOCK_REC *>(b_btFirst(pending)); next != nullptr) {
                EXPECT_FALSE(grantable(next)) << "a waiter left behind on table " << next->table->id;
            }
        }
        EXPECT_EQ(queued, waiting) << "waiting requests outside the queues";
        EXPECT_EQ(waiting, db_->lmData.waiting) << "the database's count of waiting requests";
    }

    // now must be was with requests taken out, new ones added behind, and
    // at most one new upgrade at the head.
    static void expectFifo(const TABLE_REC *t, const std::vector<Queued> &was, const std::vector<Queued> &now) {
        auto indexIn = [&](const Queued &q) -> long {
            for (size_t i = 0; i < was.size(); ++i)
                if (was[i].req == q.req && was[i].user == q.user) return static_cast<long>(i);
            return -1;
        };
        size_t k = 0;
        if (!now.empty() && now[0].req->modifier == KIV_LOCK_UPGRADE && indexIn(now[0]) < 0) k = 1;
        long prev = -1;
        bool appended = false;
        for (; k < now.size(); ++k) {
            const long i = indexIn(now[k]);
            if (i < 0) {
                appended = true;
            } else {
                EXPECT_FALSE(appended) << "table " << t->id << ": a queued request behind a newer one";
                EXPECT_GT(i, prev) << "table " << t->id << ": queue reordered";
                prev = i;
            }
        }
    }

    // lmSem guards it (only check() touches it).
    std::map<const TABLE_REC *, std::vector<Queued>> lastQueue_;
};

TEST_F(LockModel, RandomCallsKeepTheInvariants) {
    constexpr int kUsers = 6;
    constexpr int kCalls = 150;
    constexpr KIV_TABLE_ID kTables = 4;
    std::vector<User> users;
    for (int i = 0; i < kUsers; ++i) users.push_back(addUser("u" + std::to_string(i), 0));
    std::atomic<int> granted{0}, timedOut{0};

    auto body = [&](int index) {
        const User &me = users[static_cast<size_t>(index)];
        std::mt19937 rng(1234u + static_cast<unsigned>(index));
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        std::map<KIV_TABLE_ID, char> own;
        for (int call = 0; call < kCalls; ++call) {
            SCOPED_TRACE("user " + std::to_string(index) + " call " + std::to_string(call));
            if (!own.empty() && pick(2) == 0) {
                std::vector<KIV_TABLE_ID> ids;
                for (const auto &[t, type] : own)
                    if (pick(4) != 0) ids.push_back(t);
                EXPECT_EQ(sOKAY,
                          txt_dbFreeTables(me.id, me.db(), static_cast<uint32_t>(ids.size()), ids.data(), 0, nullptr));
                for (KIV_TABLE_ID t : ids) own.erase(t);
            } else {
                std::vector<KIV_LOCK_REQ> reqs;
                for (KIV_TABLE_ID t = 1; t <= kTables; ++t)
                    if (pick(2) == 0) reqs.push_back({t, pick(3) == 0 ? KIV_LOCK_TYPE_WRITE : KIV_LOCK_TYPE_READ});
                if (reqs.empty()) reqs.push_back({1 + pick(kTables), KIV_LOCK_TYPE_READ});
                std::shuffle(reqs.begin(), reqs.end(), rng);
                // Holding nothing, a user may wait without limit: its wait
                // ends when the holders let go. Holders wait less often, as
                // two holders waiting for each other wait out their time.
                const uint32_t r = pick(10);
                if (own.empty())
                    me.x->lockTimeout = r == 0 ? kForever : (r < 6 ? 1u : 0u);
                else
                    me.x->lockTimeout = r < 2 ? 1u : 0u;
                const KIV_RETCODE rc =
                    txt_dbLockTables(me.id, me.db(), static_cast<uint32_t>(reqs.size()), reqs.data(), 0, nullptr);
                if (me.x->lockTimeout == kForever) {
                    EXPECT_EQ(sOKAY, rc) << "a call without limit ended ungranted";
                }
                if (rc == sOKAY) {
                    ++granted;
                    for (const KIV_LOCK_REQ &q : reqs) {
                        auto it = own.find(q.tableId);
                        const bool downgrade = it != own.end() && it->second == 'w' && q.type == KIV_LOCK_TYPE_READ;
                        own[q.tableId] = downgrade ? 'r' : static_cast<char>(q.type);
                    }
                } else {
                    EXPECT_EQ(eUNAVAIL, rc);
                    ++timedOut;
                    // A downgrade is granted at once unless the call was
                    // refused before queueing: take what the table says.
                    kiv::tfs::LmLock lm(db_);
                    for (const KIV_LOCK_REQ &q : reqs) {
                        auto it = own.find(q.tableId);
                        if (it == own.end() || it->second != 'w' || q.type != KIV_LOCK_TYPE_READ) continue;
                        TABLE_REC *t = nullptr;
                        ASSERT_EQ(sOKAY, findTable(db_, q.tableId, &t));
                        LOCK_REC probe{};
                        probe.user = me.rec;
                        const auto *held = static_cast<const LOCK_REC *>(b_btFind(t->btLocksActive, &probe));
                        ASSERT_NE(nullptr, held);
                        it->second = static_cast<char>(held->type);
                    }
                }
            }
            check(me, own);
        }
        std::vector<KIV_TABLE_ID> ids;
        for (const auto &[t, type] : own) ids.push_back(t);
        EXPECT_EQ(sOKAY, txt_dbFreeTables(me.id, me.db(), static_cast<uint32_t>(ids.size()), ids.data(), 0, nullptr));
        check(me, {});
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) threads.emplace_back(body, i);
    for (auto &t : threads) t.join();
    EXPECT_EQ("", locks());
    EXPECT_EQ("", waiting());
    // The run exercised both outcomes.
    EXPECT_GT(granted.load(), 0);
    EXPECT_GT(timedOut.load(), 0);
}

// a and b each hold what the other asks for; both wait out their time-out
// of one second and fail, keeping what they held, while c locks and frees
// tables they do not hold.
TEST_F(LockModel, DeadlockedUsersAreFreedByTheirTimeOuts) {
    User a = addUser("a", 1);
    User b = addUser("b", 1);
    User c = addUser("c", 0);
    const KIV_LOCK_REQ aHolds[] = {{1, KIV_LOCK_TYPE_WRITE}};
    const KIV_LOCK_REQ bHolds[] = {{2, KIV_LOCK_TYPE_WRITE}};
    ASSERT_EQ(sOKAY, txt_dbLockTables(a.id, a.db(), 1, aHolds, 0, nullptr));
    ASSERT_EQ(sOKAY, txt_dbLockTables(b.id, b.db(), 1, bHolds, 0, nullptr));
    KIV_RETCODE rcA = sOKAY, rcB = sOKAY;
    std::thread ta([&] {
        const KIV_LOCK_REQ want[] = {{2, KIV_LOCK_TYPE_WRITE}};
        rcA = txt_dbLockTables(a.id, a.db(), 1, want, 0, nullptr);
    });
    std::thread tb([&] {
        const KIV_LOCK_REQ want[] = {{1, KIV_LOCK_TYPE_WRITE}};
        rcB = txt_dbLockTables(b.id, b.db(), 1, want, 0, nullptr);
    });
    while (waiting() != "ab") std::this_thread::yield();
    // c proceeds while they wait (c's time-out is 0: it could not wait).
    for (int i = 0; i < 20; ++i) {
        const KIV_LOCK_REQ mine[] = {{3, KIV_LOCK_TYPE_WRITE}, {4, KIV_LOCK_TYPE_READ}};
        const KIV_TABLE_ID ids[] = {3, 4};
        ASSERT_EQ(sOKAY, txt_dbLockTables(c.id, c.db(), 2, mine, 0, nullptr));
        ASSERT_EQ(sOKAY, txt_dbFreeTables(c.id, c.db(), 2, ids, 0, nullptr));
    }
    ta.join();
    tb.join();
    EXPECT_EQ(eUNAVAIL, rcA);
    EXPECT_EQ(eUNAVAIL, rcB);
    EXPECT_EQ("1:aw 2:bw", locks());
    EXPECT_EQ("", waiting());
}

} // namespace lock_model_test
} // namespace
