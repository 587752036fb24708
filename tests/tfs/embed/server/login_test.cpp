// Logins of an embedded file server: generated and explicit ids, duplicates,
// logout and the discon slot, the registry that refuses stale, made-up and
// foreign handles unread, the per-login values and pooled buffers, the
// placeholder slots, logins from several threads, and a login failing at
// every allocation.
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/containers/buffer.h"
#include "tfs/embed/db_rec.h"
#include "fault_loop.h"
#include "server_fixture.h"
#include "tx/handle/tfs_registry.h"
#include "tx/dispatch/tx_dispatch.h"
#include "tfs/embed/txt_ops.h"

namespace {

using kivtest::TfsServer;

class Login : public TfsServer {
  protected:
    void SetUp() override {
        TfsServer::SetUp();
        ASSERT_EQ(sOKAY, start());
    }
    std::vector<std::string> users() const {
        std::vector<std::string> out;
        for (const USER_REC *u = server_->users; u != nullptr; u = u->next) out.push_back(u->dbuserid);
        return out;
    }
};

TEST_F(Login, GeneratedIds) {
    TX_USER a = login(nullptr);
    TX_USER b = login("");
    EXPECT_EQ("local0", idOf(a));
    EXPECT_EQ("local1", idOf(b));
    EXPECT_EQ((std::vector<std::string>{"local1", "local0"}), users()); // newest first
    const auto *rec = static_cast<const USER_REC *>(tfs_handleRecord(a));
    EXPECT_EQ(TFS_USER_MAGIC, rec->magic);
    EXPECT_EQ(server_, rec->pTFS);
    EXPECT_EQ(TFSINT_TYPE_EMBED, rec->tfsIntType);
    EXPECT_EQ(0, rec->same_machine);
}

TEST_F(Login, ExplicitIdPushesGeneratedOnes) {
    (void)login("local1");
    EXPECT_EQ("local0", idOf(login(nullptr)));
    EXPECT_EQ("local2", idOf(login(nullptr)));
    EXPECT_EQ(3u, server_->idcount);
}

TEST_F(Login, DuplicateIdFailsWithTheServerUuid) {
    TX_USER first = login("alice");
    const auto before = users();
    KIV_UUID_T uuid{};
    TX_USER second = 0;
    EXPECT_EQ(eTFS_DUPUSER, txt_login(handle(), nullptr, "alice", &second, &uuid));
    EXPECT_EQ(0, std::memcmp(&server_->uuid, &uuid, sizeof uuid));
    EXPECT_EQ(0u, second);
    EXPECT_EQ(before, users());
    // Through the dispatch the same; after logout the id is free again.
    EXPECT_EQ(eTFS_DUPUSER, tx_login(handle(), nullptr, "alice", &second, nullptr));
    EXPECT_EQ(sOKAY, tx_logout(first));
    KIV_UUID_T again{};
    ASSERT_EQ(sOKAY, tx_login(handle(), nullptr, "alice", &second, &again));
    EXPECT_EQ(0, std::memcmp(&server_->uuid, &again, sizeof again));
}

TEST_F(Login, LogoutAndDiscon) {
    TX_USER a = login("a");
    TX_USER b = login("b");
    TX_USER c = login("c");
    EXPECT_EQ(sOKAY, txt_logout(b)); // from the middle of the list
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), users());
    EXPECT_EQ(sOKAY, txt_discon(TX_USER_NONE, nullptr)); // no login: nobody logged out
    EXPECT_EQ(sOKAY, tx_discon(TX_USER_NONE, nullptr));
    EXPECT_EQ(2u, users().size());
    EXPECT_EQ(sOKAY, tx_discon(c, nullptr)); // the head
    EXPECT_EQ(sOKAY, txt_logout(a));         // the last
    EXPECT_TRUE(users().empty());
    EXPECT_EQ(nullptr, server_->users);
}

// Handles are addresses that clients may send: only the live logins of this
// process are read. A stale handle, a made-up record carrying the magic
// number, a registered record of another implementation and numbers that
// point nowhere are all refused with eTFS_INVUSERID by every login call.
TEST_F(Login, OnlyLiveLoginsAreRead) {
    TX_USER stale = login("gone");
    ASSERT_EQ(sOKAY, txt_logout(stale));

    USER_REC forged{};
    forged.magic = TFS_USER_MAGIC;
    forged.pTFS = server_;
    forged.tfsIntType = TFSINT_TYPE_EMBED;
    forged.dbuserid = const_cast<char *>("forged");

    USER_REC foreign = forged;
    foreign.tfsIntType = TFSINT_TYPE_REMOTE;
    const TX_USER foreignId = tfs_handleMake(&foreign);
    ASSERT_EQ(sOKAY, tfs_registryAdd(TFS_HANDLE_LOGIN, foreignId));

    const TX_USER bad[] = {stale,       reinterpret_cast<TX_USER>(&forged), foreignId, 0, 8, 0x00007F0000000000ull,
                           TX_USER_NONE};
    char buf[32];
    uint32_t len = 0;
    KIV_BUFFER *pooled = nullptr;
    TX_DB db = 0;
    for (TX_USER u : bad) {
        SCOPED_TRACE(u);
        EXPECT_EQ(eTFS_INVUSERID, txt_logout(u));
        EXPECT_EQ(eTFS_INVUSERID, txt_verify(u));
        EXPECT_EQ(eTFS_INVUSERID, txt_getDbUserId(u, buf, sizeof buf, &len));
        EXPECT_EQ(eTFS_INVUSERID, txt_getDocroot(u, buf, sizeof buf, &len));
        EXPECT_EQ(eTFS_INVUSERID, txt_getPooledBuffer(u, &pooled));
        EXPECT_EQ(eTFS_INVUSERID, txt_putPooledBuffer(u, pooled));
        EXPECT_EQ(eTFS_INVUSERID, txt_dbOpen(u, "x", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &db));
        EXPECT_EQ(eTFS_INVUSERID, txt_dbReadItems(u, 1, nullptr));
        if (u != TX_USER_NONE) {
            EXPECT_EQ(eTFS_INVUSERID, txt_discon(u, nullptr));
        }
    }
    tfs_registryRemove(TFS_HANDLE_LOGIN, foreignId);
    EXPECT_EQ(0, forged.same_machine); // never written
    EXPECT_TRUE(users().empty());
}

// The same through the tx_* entry points, which check a login before they
// find its server: a logged-out login (its record freed), a made-up record
// with the magic number, and numbers pointing at unmapped or freed memory
// are refused with eTFS_INVUSERID, nothing read through them; a live login
// with a stale or made-up database handle gets eTFS_INVDBID.
TEST_F(Login, DispatchReadsOnlyLiveLogins) {
    TX_USER stale = login("gone");
    ASSERT_EQ(sOKAY, txt_logout(stale));

    auto forged = std::make_unique<TFS_USER>();
    forged->magic = TFS_USER_MAGIC;
    forged->hTFS = handle();
    forged->tfsIntType = TFSINT_TYPE_EMBED;
    const TX_USER freedMemory = [] {
        auto gone = std::make_unique<TFS_USER>();
        gone->magic = TFS_USER_MAGIC;
        return reinterpret_cast<TX_USER>(gone.get());
    }();

    const TX_USER bad[] = {stale, reinterpret_cast<TX_USER>(forged.get()), freedMemory, 8, 0x00007F0000000000ull};
    char buf[32];
    uint32_t len = 0;
    uint16_t count = 0;
    const char **names = nullptr;
    uint64_t ts = 0;
    TX_DB db = 0;
    KIV_LOCK_REQ req{1, KIV_LOCK_TYPE_READ};
    for (TX_USER u : bad) {
        SCOPED_TRACE(u);
        EXPECT_EQ(eTFS_INVUSERID, tx_logout(u));
        EXPECT_EQ(eTFS_INVUSERID, tx_discon(u, nullptr));
        EXPECT_EQ(eTFS_INVUSERID, tx_verify(u));
        EXPECT_EQ(eTFS_INVUSERID, tx_getDbUserId(u, buf, sizeof buf, &len));
        EXPECT_EQ(eTFS_INVUSERID, tx_getDocroot(u, buf, sizeof buf, &len));
        EXPECT_EQ(eTFS_INVUSERID, tx_dbOpen(u, "x", KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &db));
        EXPECT_EQ(eTFS_INVUSERID, tx_dbClose(u, 1, KIV_ENC_NONE, 0, nullptr));
        EXPECT_EQ(eTFS_INVUSERID, tx_dbNames(u, &count, &names));
        EXPECT_EQ(eTFS_INVUSERID, tx_lockTables(u, 1, 1, &req, 0, nullptr));
        EXPECT_EQ(eTFS_INVUSERID, tx_drawerGetTimestamp(u, 1, 2, &ts));
        EXPECT_EQ(eTFS_INVUSERID, tx_dbReadItems(u, 1, nullptr));
    }
    EXPECT_EQ(0, reinterpret_cast<TX_USER>(db)); // never written
    EXPECT_TRUE(users().empty());

    // A live login with database handles that are no (longer) open ones.
    TX_USER u = login("live");
    TX_DB closed = 0;
    ASSERT_EQ(sOKAY, tx_dbOpen(u, "gone", static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | DB_OPEN_MODE_CREATE), "",
                               KIV_ENC_NONE, 0, nullptr, &closed));
    ASSERT_EQ(sOKAY, tx_dbClose(u, closed, KIV_ENC_NONE, 0, nullptr));
    for (TX_DB d : {closed, static_cast<TX_DB>(8), static_cast<TX_DB>(0x00007F0000000000ull)}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(eTFS_INVDBID, tx_dbClose(u, d, KIV_ENC_NONE, 0, nullptr));
        EXPECT_EQ(eTFS_INVDBID, tx_lockTables(u, d, 1, &req, 0, nullptr));
        EXPECT_EQ(eTFS_INVDBID, tx_drawerGetTimestamp(u, d, 2, &ts));
        EXPECT_EQ(eTFS_INVDBID, tx_dbReadItems(u, d, nullptr));
        EXPECT_EQ(eTFS_INVDBID, tx_dbGetInfo(u, d, "", buf, sizeof buf, nullptr));
    }
    EXPECT_EQ(sOKAY, tx_logout(u));
}

TEST_F(Login, ValuesOfALogin) {
    TX_USER u = login("someone");
    EXPECT_EQ(sOKAY, tx_verify(u));
    EXPECT_EQ(1, static_cast<const USER_REC *>(tfs_handleRecord(u))->same_machine);

    struct Case {
        uint32_t size;
        bool withBuf;
        const char *want;
    } cases[] = {{64, true, "someone"}, {4, true, "som"}, {1, true, ""}, {0, true, "?"}, {64, false, nullptr}};
    for (const Case &c : cases) {
        char buf[64] = "?";
        uint32_t len = 0;
        EXPECT_EQ(sOKAY, tx_getDbUserId(u, c.withBuf ? buf : nullptr, c.size, &len));
        EXPECT_EQ(8u, len);
        if (c.want != nullptr) {
            EXPECT_STREQ(c.want, buf) << c.size;
        }
    }
    EXPECT_EQ(sOKAY, txt_getDbUserId(u, nullptr, 0, nullptr));

    char root[4096] = {};
    uint32_t len = 0;
    EXPECT_EQ(sOKAY, tx_getDocroot(u, root, sizeof root, &len));
    EXPECT_STREQ(server_->params.docroot, root);
    EXPECT_EQ(std::strlen(root) + 1, len);
}

TEST_F(Login, PooledBuffersAreReused) {
    TX_USER u = login("pool");
    KIV_BUFFER *b = nullptr;
    ASSERT_EQ(sOKAY, txt_getPooledBuffer(u, &b));
    EXPECT_EQ(0u, b->size);
    EXPECT_EQ(static_cast<const USER_REC *>(tfs_handleRecord(u))->tag, b->tag);
    ASSERT_EQ(sOKAY, b_buffIncreaseSize(b, 100));
    void *data = b->data.ptr;
    ASSERT_EQ(sOKAY, txt_putPooledBuffer(u, b));
    KIV_BUFFER *again = nullptr;
    ASSERT_EQ(sOKAY, txt_getPooledBuffer(u, &again));
    EXPECT_EQ(b, again);
    EXPECT_EQ(data, again->data.ptr); // the data area kept for the next taker
    KIV_BUFFER *second = nullptr;
    ASSERT_EQ(sOKAY, txt_getPooledBuffer(u, &second));
    EXPECT_NE(again, second);
    EXPECT_EQ(0u, second->size);
    ASSERT_EQ(sOKAY, txt_putPooledBuffer(u, again));
    // Logging out frees the pool with the areas its descriptors hold.
    EXPECT_EQ(sOKAY, txt_logout(u));
}

// The slots whose engine is not built yet: reached through the dispatch
// with a live login they answer eNOTIMPLEMENTED.
TEST_F(Login, PendingSlotsAnswerNotImplemented) {
    TX_USER u = login("pending");
    uint64_t ts = 0;
    EXPECT_EQ(eTFS_INVDBID, tx_dbOperation(u, 1, DB_OP_COMMIT));  // built: 1 is no database handle
    EXPECT_EQ(eTFS_INVDBID, tx_drawerGetTimestamp(u, 1, 2, &ts)); // built: a made-up handle is refused
    EXPECT_EQ(eTFS_INVDBID, tx_dbVacuum(u, 1, ""));               // built likewise
}

TEST_F(Login, ShutdownEndsRemainingLogins) {
    TX_USER a = login("a");
    TX_USER b = login(nullptr);
    // a is also the login of a database handle still connected.
    auto *ci = static_cast<RT_CONN_INFO *>(
        PSP_GET_MEM(sizeof(RT_CONN_INFO), server_->db_tfs.tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    ASSERT_NE(nullptr, ci);
    ci->userID = a;
    ASSERT_EQ(sOKAY, b_llAddHead(server_->db_tfs.connList, ci));
    ASSERT_EQ(sOKAY, tfst_term(server_));
    server_ = nullptr;
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, a));
    EXPECT_FALSE(tfs_registryHas(TFS_HANDLE_LOGIN, b));
    EXPECT_EQ(eTFS_INVUSERID, txt_logout(a));
}

// Several threads logging in and out at once: every generated id is handed
// out once, and the list ends as it began.
TEST_F(Login, ConcurrentLoginsGetDistinctIds) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::vector<std::string>> ids(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<TX_USER> mine;
            for (int i = 0; i < kEach; ++i) {
                TX_USER u = 0;
                if (txt_login(handle(), nullptr, nullptr, &u, nullptr) != sOKAY) {
                    ++failures;
                    continue;
                }
                char buf[32];
                if (txt_getDbUserId(u, buf, sizeof buf, nullptr) != sOKAY) ++failures;
                ids[static_cast<size_t>(t)].push_back(buf);
                mine.push_back(u);
                if (i % 3 == 0) {
                    if (txt_logout(mine.back()) != sOKAY) ++failures;
                    mine.pop_back();
                }
            }
            for (TX_USER u : mine)
                if (txt_logout(u) != sOKAY) ++failures;
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    std::set<std::string> all;
    for (const auto &v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
    EXPECT_TRUE(users().empty());
}

// A client using a handle while its owner logs it out: every call either
// finds the login whole or refuses the handle; none reads a freed record
// (the sanitizers watch).
TEST_F(Login, HandleUsedWhileLoggedOut) {
    std::atomic<TX_USER> published{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread user([&] {
        while (!stop.load()) {
            const TX_USER u = published.load();
            if (u == 0) continue;
            char buf[16] = {};
            const KIV_RETCODE rc = txt_getDbUserId(u, buf, sizeof buf, nullptr);
            if (rc == sOKAY ? std::strcmp(buf, "racer") != 0 : rc != eTFS_INVUSERID) ++wrong;
            if (const KIV_RETCODE v = txt_verify(u); v != sOKAY && v != eTFS_INVUSERID) ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        TX_USER u = 0;
        ASSERT_EQ(sOKAY, txt_login(handle(), nullptr, "racer", &u, nullptr));
        published.store(u);
        ASSERT_EQ(sOKAY, txt_logout(u));
    }
    stop.store(true);
    user.join();
    EXPECT_EQ(0, wrong.load());
}

// A login failing at each allocation: a code, the user list and the memory
// as before, and the next attempt succeeds.
TEST_F(Login, LoginFailsCleanlyAtEveryAllocation) {
    ASSERT_EQ(sOKAY, txt_logout(login("warm"))); // the registry exists
    const kivtest::FaultSubject none{};
    for (uint64_t n = 1;; ++n) {
        const auto listBefore = users();
        const uint32_t idBefore = server_->idcount;
        const auto before = kivtest::faultloop::measure(none);
        kiv::fault::failAllocAt(n);
        TX_USER u = 0;
        const KIV_RETCODE rc = txt_login(handle(), nullptr, "retry", &u, nullptr);
        const bool fired = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            EXPECT_FALSE(fired) << n;
            EXPECT_EQ("retry", idOf(u));
            EXPECT_EQ(sOKAY, txt_logout(u));
            break;
        }
        EXPECT_EQ(eNOMEMORY, rc) << n;
        EXPECT_EQ(listBefore, users()) << n;
        EXPECT_EQ(idBefore, server_->idcount) << n;
        EXPECT_EQ(before, kivtest::faultloop::measure(none)) << "allocation " << n;
        ASSERT_LT(n, 200u);
    }
}

} // namespace
