// hybrid_switch_test.cpp - the operations of a default (hybrid) file-server
// handle: logins without a server location go to the embedded server and
// every call on them reaches it; a context naming a server location goes
// to the remote client; a login of an unknown kind is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tx/dispatch/tx_dispatch.h"
#include "tfs/hybrid/txh_ops.h"
#include "kivdb.h"
#include "kivtest.h"
#include "kivtfs.h"
#include "tfs/embed/tfs_server.h"
#include "transport/uri/conn_uri.h"
#include "tx/handle/tfs_registry.h"

namespace {

class HybridSwitch : public kivtest::TempDirTest {
  protected:
    void SetUp() override {
        const std::string options = "docroot='" + tmp_.path() + "'";
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(options.c_str(), &h_));
        ASSERT_EQ(TFS_TYPE_HYBRID, h_->type);
    }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsFree(h_));
        }
    }
    KIV_TFS h_ = nullptr;
};

TEST_F(HybridSwitch, ALoginWithoutServerLocationIsServedByTheEmbeddedServer) {
    TX_CONN_CTX local{};
    local.has_tfsloc = KIV_FALSE;
    const TX_CONN_CTX *const contexts[] = {nullptr, &local};
    for (const TX_CONN_CTX *ctx : contexts) {
        SCOPED_TRACE(ctx == nullptr ? "no context" : "context without location");
        TX_USER u = 0;
        KIV_UUID_T uuid{};
        ASSERT_EQ(sOKAY, tx_login(h_, ctx, "alice", &u, &uuid));
        const auto *head = static_cast<const TFS_USER *>(tfs_handleRecord(u));
        EXPECT_EQ(TFSINT_TYPE_EMBED, head->tfsIntType);
        EXPECT_EQ(h_, head->hTFS);
        EXPECT_EQ(0, std::memcmp(&uuid, &reinterpret_cast<DB_TFST *>(h_)->uuid, sizeof uuid));

        char id[32] = {};
        uint32_t size = 0;
        ASSERT_EQ(sOKAY, tx_getDbUserId(u, id, sizeof id, &size));
        EXPECT_STREQ("alice", id);
        EXPECT_EQ(6u, size);
        const char **ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(sOKAY, tx_tfsGetConnections(u, &ids, &count));
        ASSERT_EQ(1u, count);
        EXPECT_STREQ("alice", ids[0]);
        // The embedded side has no list of databases; the server is not asked.
        uint16_t dbs = 7;
        const char **names = nullptr;
        EXPECT_EQ(eNOTIMPLEMENTED, tx_dbNames(u, &dbs, &names));
        EXPECT_EQ(7u, dbs);
        // A login of this process is on the same machine.
        EXPECT_EQ(0, reinterpret_cast<const USER_REC *>(head)->same_machine);
        ASSERT_EQ(sOKAY, tx_verify(u));
        EXPECT_EQ(1, reinterpret_cast<const USER_REC *>(head)->same_machine);
        // A second login with the same id is the embedded server's refusal.
        TX_USER twice = 0;
        EXPECT_EQ(eTFS_DUPUSER, tx_login(h_, ctx, "alice", &twice, nullptr));
        ASSERT_EQ(sOKAY, tx_logout(u));
    }
}

TEST_F(HybridSwitch, ServerOperationsConcernTheEmbeddedServer) {
    uint16_t major = 0, minor = 0;
    TFS_TYPE type = TFS_TYPE_EMBED;
    ASSERT_EQ(sOKAY, tx_tfsGetVersion(h_, &major, &minor, &type));
    EXPECT_EQ(TFS_TYPE_HYBRID, type);
    uint16_t embMajor = 1, embMinor = 1;
    ASSERT_EQ(sOKAY, txt_tfsGetVersion(&embMajor, &embMinor, nullptr));
    EXPECT_EQ(embMajor, major);
    EXPECT_EQ(embMinor, minor);

    char value[16] = {};
    size_t size = 0;
    ASSERT_EQ(sOKAY, tx_tfsGetOption(h_, "tfstype", value, sizeof value, &size));
    EXPECT_STREQ("HYBRID", value);
    char pairs[64] = {};
    ASSERT_EQ(sOKAY, tx_tfsGetOptions(h_, "readonly", pairs, sizeof pairs, &size));
    EXPECT_STREQ("readonly=false", pairs); // a pair, where the single getter gives the bare value

    KIV_ENCRYPT_C enc = reinterpret_cast<KIV_ENCRYPT_C>(&size);
    ASSERT_EQ(sOKAY, tx_tfsEncryptionGet(h_, &enc));
    EXPECT_EQ(nullptr, enc);

    // Ping and shutdown without a target are the embedded server's (sOKAY).
    EXPECT_EQ(sOKAY, tx_tfsPing(h_, nullptr));
    EXPECT_EQ(sOKAY, tx_tfsShutdown(h_, nullptr));
}

// A context that names a server location takes login, ping and shutdown to
// the remote client, which finds no address to connect to here.
TEST_F(HybridSwitch, AServerLocationGoesToTheRemoteClient) {
    TX_CONN_CTX remote{};
    remote.has_tfsloc = KIV_TRUE;
    TX_USER u = 0;
    EXPECT_EQ(eTFS_CONNECT, tx_login(h_, &remote, "bob", &u, nullptr));
    EXPECT_EQ(0u, u);
    EXPECT_EQ(eTFS_CONNECT, tx_tfsPing(h_, &remote));
    EXPECT_EQ(eTFS_CONNECT, tx_tfsShutdown(h_, &remote));
    // Nothing was logged in on the embedded side.
    EXPECT_EQ(nullptr, reinterpret_cast<DB_TFST *>(h_)->users);
}

// Calls on logins of a kind that is neither embedded nor remote, made on
// the slots directly with login heads (the dispatch refuses records it did
// not hand out): eTFS_INVTYPE without reaching either side. Remote logins
// are real ones, in tests/tfs/remote/.
TEST_F(HybridSwitch, CallsOnALoginOfNoKnownKindAreRefused) {
    char buf[64];
    uint32_t size = 0;
    uint16_t n16 = 0;
    const char **list = nullptr;
    uint32_t n32 = 0;
    TX_DB db = 0;
    uint64_t stamp = 0;
    KIV_PRIVATE_STORAGE_MEDIA media{};
    const std::vector<std::pair<const char *, std::function<KIV_RETCODE(TX_USER)>>> ops = {
        {"logout", [](TX_USER u) { return txh_logout(u); }},
        {"encryptInitialize", [](TX_USER u) { return txh_encryptInitialize(u, nullptr); }},
        {"discon", [](TX_USER u) { return txh_discon(u, nullptr); }},
        {"verify", [](TX_USER u) { return txh_verify(u); }},
        {"getDbUserId", [&](TX_USER u) { return txh_getDbUserId(u, buf, sizeof buf, &size); }},
        {"getDocroot", [&](TX_USER u) { return txh_getDocroot(u, buf, sizeof buf, &size); }},
        {"tfsGetConnections", [&](TX_USER u) { return txh_tfsGetConnections(u, &list, &n32); }},
        {"dbNames", [&](TX_USER u) { return txh_dbNames(u, &n16, &list); }},
        {"dbUsers", [&](TX_USER u) { return txh_dbUsers(u, "x", &n16, &list); }},
        {"dbOpen",
         [&](TX_USER u) { return txh_dbOpen(u, "x", KIV_OPEN_SHARED, nullptr, KIV_ENC_NONE, 0, nullptr, &db); }},
        {"dbGetStorageMedia", [&](TX_USER u) { return txh_dbGetStorageMedia(u, 1, &media); }},
        {"drawerGetTimestamp", [&](TX_USER u) { return txh_drawerGetTimestamp(u, 1, 2, &stamp); }},
        {"dbVacuum", [](TX_USER u) { return txh_dbVacuum(u, 1, nullptr); }},
    };
    for (TFSINT_TYPE kind : {TFSINT_TYPE_UNKNOWN, static_cast<TFSINT_TYPE>(3)}) {
        TFS_USER head{TFS_USER_MAGIC, h_, kind};
        const TX_USER u = static_cast<TX_USER>(reinterpret_cast<uintptr_t>(&head));
        for (const auto &[name, call] : ops) {
            SCOPED_TRACE(std::string(name) + " on a login of kind " + std::to_string(kind));
            EXPECT_EQ(eTFS_INVTYPE, call(u));
        }
        EXPECT_EQ(TFS_USER_MAGIC, head.magic);
    }
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, db);
}

// A database opened by the core on the handle goes through the hybrid
// slots to the embedded server and back.
TEST_F(HybridSwitch, ACoreDatabaseWorksThroughTheHybridSlots) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(h_, &db));
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, "CREATE TABLE solo (s INT32);"));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "hybrid", KIV_OPEN_SHARED));
    const USER_REC *login = reinterpret_cast<DB_TFST *>(h_)->users;
    ASSERT_NE(nullptr, login);
    EXPECT_EQ(TFSINT_TYPE_EMBED, login->tfsIntType);
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    ASSERT_EQ(sOKAY, kiv_dbFree(db));
}

} // namespace
