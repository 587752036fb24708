// The lists an embedded file server hands out: the users of a database, the
// connected logins (each query replacing the last), the list of databases
// it does not offer; failures at every allocation; and the queries racing
// opens, closes, logins and logouts of other threads.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../db/db_fixture.h"
#include "tfs/embed/db_rec.h"
#include "fault_loop.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kivtest::DbServer;

class ServerLists : public DbServer {
  protected:
    using Ids = std::vector<std::string>;
    static Ids sorted(const char *const *ids, uint32_t n) {
        Ids out(ids, ids + n);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The users of name, sorted, or the code of the query.
    Ids usersOf(TX_USER q, const char *name, KIV_RETCODE *rc = nullptr) {
        uint16_t n = 0;
        const char **ids = nullptr;
        const KIV_RETCODE r = txt_dbUsers(q, name, &n, &ids);
        if (rc != nullptr) *rc = r;
        if (r != sOKAY) return {};
        Ids out = sorted(ids, n);
        EXPECT_EQ(sOKAY, txt_dbUsersFree(q, n, ids));
        return out;
    }
    Ids connections(TX_USER q) {
        const char **ids = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, txt_tfsGetConnections(q, &ids, &n));
        return sorted(ids, n);
    }
};

TEST_F(ServerLists, UsersOfADatabase) {
    const TX_USER ann = login("ann"), bob = login("bob"), q = login("q");
    TX_DB a = 0, b = 0, b2 = 0;
    ASSERT_EQ(sOKAY, open(ann, "shared", &a, "storage=inmemory_volatile"));
    ASSERT_EQ(sOKAY, open(bob, "shared", &b, "storage=inmemory_volatile"));
    ASSERT_EQ(sOKAY, open(bob, "shared", &b2, "storage=inmemory_volatile")); // one entry per handle
    EXPECT_EQ((Ids{"ann", "bob", "bob"}), usersOf(q, "shared"));
    ASSERT_EQ(sOKAY, close(bob, b));
    EXPECT_EQ((Ids{"ann", "bob"}), usersOf(q, "shared"));
    ASSERT_EQ(sOKAY, txt_logout(ann)); // closes ann's handle
    EXPECT_EQ((Ids{"bob"}), usersOf(q, "shared"));
    ASSERT_EQ(sOKAY, close(bob, b2));

    // Names nobody has open: never opened, closed by its last user, kept in
    // memory with no user left, or differing in case.
    KIV_RETCODE rc = sOKAY;
    for (const char *name : {"shared", "never", "SHARED"}) {
        usersOf(q, name, &rc);
        EXPECT_EQ(eTFS_INVDBID, rc) << name;
    }
    TX_DB k = 0;
    ASSERT_EQ(sOKAY, open(bob, "kept", &k, "storage=inmemory_keep"));
    EXPECT_EQ((Ids{"bob"}), usersOf(q, "kept"));
    ASSERT_EQ(sOKAY, close(bob, k));
    ASSERT_NE(nullptr, server_->dbs) << "the record stays";
    usersOf(q, "kept", &rc);
    EXPECT_EQ(eTFS_INVDBID, rc);
    ASSERT_EQ(sOKAY, open(bob, "kept", &k, "storage=inmemory_keep;drop=true")); // so the record goes
    ASSERT_EQ(sOKAY, close(bob, k));
    EXPECT_EQ(sOKAY, txt_logout(bob));
    EXPECT_EQ(sOKAY, txt_logout(q));
}

TEST_F(ServerLists, RefusedQueries) {
    const TX_USER q = login("q");
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(q, "x", &d, "storage=inmemory_volatile"));
    uint16_t n = 7;
    const char **ids = nullptr;
    EXPECT_EQ(eINVNULLARG, txt_dbUsers(q, "x", nullptr, &ids));
    EXPECT_EQ(eINVNULLARG, txt_dbUsers(q, "x", &n, nullptr));
    EXPECT_EQ(eINVNULLARG, txt_dbUsers(q, nullptr, &n, &ids));
    EXPECT_EQ(eTFS_INVUSERID, txt_dbUsers(0, "x", &n, &ids));
    EXPECT_EQ(7u, n);
    uint32_t count = 0;
    EXPECT_EQ(eINVNULLARG, txt_tfsGetConnections(q, nullptr, &count));
    EXPECT_EQ(eINVNULLARG, txt_tfsGetConnections(q, &ids, nullptr));
    EXPECT_EQ(eTFS_INVUSERID, txt_tfsGetConnections(0, &ids, &count));
    // The list of databases is not offered; freeing a list without entries
    // does nothing.
    EXPECT_EQ(eNOTIMPLEMENTED, txt_dbNames(q, &n, &ids));
    EXPECT_EQ(sOKAY, txt_dbNamesFree(q, 3, nullptr));
    EXPECT_EQ(sOKAY, txt_dbUsersFree(q, 3, nullptr));
    ASSERT_EQ(sOKAY, close(q, d));
    EXPECT_EQ(sOKAY, txt_logout(q));
}

// Each query replaces the list the handle kept from the last (the
// sanitizer's leak check sees a list that is not freed).
TEST_F(ServerLists, ConnectionsReplaceTheLastList) {
    const TX_USER q = login("q");
    EXPECT_EQ((Ids{"q"}), connections(q));
    EXPECT_EQ((Ids{"q"}), connections(q));
    const TX_USER anon = login(nullptr);
    login("zed");
    EXPECT_EQ((Ids{"local0", "q", "zed"}), connections(q));
    EXPECT_EQ(3u, server_->db_tfs.user_count);
    ASSERT_EQ(sOKAY, txt_logout(anon));
    const char **ids = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(sOKAY, txt_tfsGetConnections(q, &ids, &n));
    EXPECT_EQ(server_->db_tfs.user_list, ids) << "the handle owns the list";
    EXPECT_EQ(2u, n);
}

// A query failing at any allocation answers eNOMEMORY and leaves what the
// handle kept and the memory as they were; the connections list of the last
// query stays the handle's.
TEST_F(ServerLists, QueriesFailCleanlyAtEveryAllocation) {
    const TX_USER ann = login("ann"), q = login("q");
    TX_DB d = 0;
    ASSERT_EQ(sOKAY, open(ann, "db", &d, "storage=inmemory_volatile"));
    const Ids before = connections(q);
    (void)usersOf(q, "db"); // warm up
    const kivtest::FaultSubject none{};
    bool usersDone = false, connsDone = false;
    for (uint64_t n = 1; !(usersDone && connsDone); ++n) {
        if (!usersDone) {
            const auto m0 = kivtest::faultloop::measure(none);
            uint16_t count = 0;
            const char **ids = nullptr;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = txt_dbUsers(q, "db", &count, &ids);
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                EXPECT_FALSE(fired) << n;
                ASSERT_EQ(1u, count);
                EXPECT_STREQ("ann", ids[0]);
                EXPECT_EQ(sOKAY, txt_dbUsersFree(q, count, ids));
                usersDone = true;
            } else {
                EXPECT_EQ(eNOMEMORY, rc) << n;
                EXPECT_EQ(m0, kivtest::faultloop::measure(none)) << "users, allocation " << n;
            }
        }
        if (!connsDone) {
            const char **kept = server_->db_tfs.user_list;
            const auto m0 = kivtest::faultloop::measure(none);
            const char **ids = nullptr;
            uint32_t count = 0;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = txt_tfsGetConnections(q, &ids, &count);
            const bool fired = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                EXPECT_FALSE(fired) << n;
                EXPECT_EQ(before, sorted(ids, count));
                connsDone = true;
            } else {
                EXPECT_EQ(eNOMEMORY, rc) << n;
                EXPECT_EQ(kept, server_->db_tfs.user_list) << n;
                EXPECT_EQ(before, sorted(kept, server_->db_tfs.user_count)) << n;
                EXPECT_EQ(m0, kivtest::faultloop::measure(none)) << "connections, allocation " << n;
            }
        }
        ASSERT_LT(n, 100u);
    }
    ASSERT_EQ(sOKAY, close(ann, d));
}

// Queries of one thread race opens, closes, logins and logouts of others:
// every list holds only ids of openers, and nothing read is freed under the
// query (AddressSanitizer, ThreadSanitizer).
TEST_F(ServerLists, QueriesRaceOpensAndCloses) {
    constexpr int kOpeners = 4;
    constexpr int kRounds = 1000;
    std::atomic<int> running{kOpeners};
    std::atomic<int> failures{0};
    // One round of an opener: log in, open twice, close once, and log out
    // (which closes the other handle every other round); the first code
    // other than sOKAY.
    auto round = [&](const std::string &id, int r) {
        const auto mode = static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE);
        const char *opts = "storage=inmemory_volatile";
        TX_USER u = 0;
        TX_DB d = 0, d2 = 0;
        KIV_TRY(txt_login(handle(), nullptr, id.c_str(), &u, nullptr));
        KIV_RETCODE rc = txt_dbOpen(u, "race", mode, opts, KIV_ENC_NONE, 0, nullptr, &d);
        if (rc == sOKAY) rc = txt_dbOpen(u, "race", mode, opts, KIV_ENC_NONE, 0, nullptr, &d2);
        if (rc == sOKAY) rc = txt_dbClose(u, d, KIV_ENC_NONE, 0, nullptr);
        if (rc == sOKAY && r % 2 == 0) rc = txt_dbClose(u, d2, KIV_ENC_NONE, 0, nullptr);
        const KIV_RETCODE out = txt_logout(u);
        return rc != sOKAY ? rc : out;
    };
    std::vector<std::thread> openers;
    for (int t = 0; t < kOpeners; ++t) {
        openers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                if (const KIV_RETCODE rc = round("opener" + std::to_string(t), r); rc != sOKAY) {
                    ADD_FAILURE() << "opener " << t << " round " << r << ": " << rc;
                    ++failures;
                    break;
                }
            }
            --running;
        });
    }
    const TX_USER q = login("q");
    int seenUsers = 0, seenNone = 0;
    while (running.load() > 0) {
        KIV_RETCODE rc = sOKAY;
        for (const std::string &id : usersOf(q, "race", &rc)) EXPECT_EQ(0u, id.rfind("opener", 0)) << id;
        if (rc == sOKAY)
            ++seenUsers;
        else if (rc == eTFS_INVDBID)
            ++seenNone;
        else
            ADD_FAILURE() << rc;
        for (const std::string &id : connections(q)) EXPECT_TRUE(id == "q" || id.rfind("opener", 0) == 0) << id;
        size_t need = 0;
        EXPECT_EQ(sOKAY, txt_getOptions(handle(), nullptr, nullptr, 0, &need));
    }
    for (std::thread &t : openers) t.join();
    EXPECT_GT(seenUsers + seenNone, 0);
    KIV_RETCODE rc = sOKAY;
    usersOf(q, "race", &rc);
    EXPECT_EQ(eTFS_INVDBID, rc);
    EXPECT_EQ(nullptr, server_->dbs);
    EXPECT_EQ(sOKAY, txt_logout(q));
}

} // namespace
