// open_login_test.cpp - the logins of an open and the open of one member on
// its file server: members on one server sharing a login, the user id
// taken from the server, a user id another handle holds, a server
// location given to an embedded server, servers named by UUID through the
// registry, failing logins; and a member's database missing, created,
// encrypted with the handle's or the file server's objects, or refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "core/db/db.h"
#include "core/db/open_database.h"
#include "tx/dispatch/tx_dispatch.h"
#include "encrypt_fixture.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "kivuuid.h"
#include "psp/tag_new.h"
#include "tfs_forward.h"
#include "transport/uri/conn_uri.h"

namespace {

class OpenLogin : public kivtest::EncryptTest {
  protected:
    void TearDown() override {
        restoreType_.reset();
        // Parsed names hold counts on logins: given back before the
        // handles go.
        for (auto &[info, n] : parsed_) {
            for (uint32_t d = 0; d < n; ++d)
                for (uint32_t m = 0; m < info[d].no_of_unions; ++m) release(info[d].db_unions[m]);
            cleanup_dbinfo(n, info);
        }
        parsed_.clear();
        for (KIV_DB db : handles_) EXPECT_EQ(sOKAY, dbFree(db));
        handles_.clear();
        kivtest::EncryptTest::TearDown();
    }

    // A closed handle on the server, with the user id when given.
    KIV_DB handle(const char *userId = nullptr) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, tfsAllocDatabase(tfs(), &db));
        if (db == nullptr) return nullptr;
        handles_.push_back(db);
        if (userId != nullptr) db->config.db_user_id = kiv::tagStrdup(db->head.mtag, userId);
        return db;
    }
    // The one database of a name list.
    DB_OPEN_INFO *names(KIV_DB db, const std::string &text) {
        DB_OPEN_INFO *info = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(sOKAY, parseDatabaseNames(text.c_str(), &info, &n, db->head.hErr));
        if (info == nullptr) return nullptr;
        parsed_.emplace_back(info, n);
        EXPECT_EQ(1u, n);
        return info;
    }
    // A member's hold on its login, given back.
    void release(DB_UNION &u) {
        if (u.conn_info == nullptr) return;
        if (--u.conn_info->count == 0) remove_connection(u.conn_info, tfs());
        u.conn_info = nullptr;
    }
    // The login of a single-member open of name by db.
    RT_CONN_INFO *login(KIV_DB db, const std::string &name) {
        DB_OPEN_INFO *info = names(db, name);
        if (info == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, connectToTFS(db, info));
        return info->db_unions[0].conn_info;
    }
    uint32_t logins() const { return b_llGetNodeCount(tfs()->connList); }
    static std::string serverUserId(const RT_CONN_INFO *login) {
        char id[64] = {};
        EXPECT_EQ(sOKAY, tx_getDbUserId(login->userID, id, sizeof id, nullptr));
        return id;
    }
    // The file server's type for the rest of the test.
    void serverType(TFS_TYPE type) {
        restoreType_.reset();
        const TFS_TYPE saved = tfs()->type;
        tfs()->type = type;
        restoreType_ = std::shared_ptr<void>(nullptr, [this, saved](void *) { tfs()->type = saved; });
    }
    static std::string uuidUri(const KIV_UUID_T &uuid, const std::string &db) {
        char text[64] = {};
        EXPECT_EQ(sOKAY, kiv_uuidToString(&uuid, text, sizeof text, KIV_FALSE));
        return std::string("tfs-uuid://") + text + "/" + db;
    }

    std::vector<KIV_DB> handles_;
    std::vector<std::pair<DB_OPEN_INFO *, uint32_t>> parsed_;
    std::shared_ptr<void> restoreType_;
};

// ---- logins ---------------------------------------------------------------

TEST_F(OpenLogin, TheMembersOnOneServerShareOneLogin) {
    KIV_DB db = handle();
    DB_OPEN_INFO *info = names(db, "a|b|c");
    ASSERT_EQ(sOKAY, connectToTFS(db, info));
    RT_CONN_INFO *first = info->db_unions[0].conn_info;
    ASSERT_NE(nullptr, first);
    for (int m = 1; m < 3; ++m) EXPECT_EQ(first, info->db_unions[m].conn_info);
    EXPECT_EQ(3u, first->count);
    EXPECT_EQ(db, first->db);
    EXPECT_EQ(1u, logins());
    EXPECT_EQ(first, b_llGetHead(tfs()->connList));
    // The handle took the id the server gave the first login, and sent it
    // with the later ones.
    ASSERT_NE(nullptr, db->config.db_user_id);
    EXPECT_EQ(serverUserId(first), db->config.db_user_id);
}

TEST_F(OpenLogin, AUserIdIsTheHandlesOwn) {
    KIV_DB alice = handle("alice");
    RT_CONN_INFO *login1 = login(alice, "one");
    ASSERT_NE(nullptr, login1);
    EXPECT_EQ("alice", serverUserId(login1));
    // A later open of the same handle shares its login with the server.
    EXPECT_EQ(login1, login(alice, "two"));
    EXPECT_EQ(2u, login1->count);
    // Another handle with that id finds no login of its own to share.
    KIV_DB other = handle("alice");
    DB_OPEN_INFO *info = names(other, "three");
    EXPECT_EQ(eDUPUSERID, connectToTFS(other, info));
    EXPECT_EQ(eDUPUSERID, kivErrorStat(other->head.hErr));
    EXPECT_EQ(nullptr, info->db_unions[0].conn_info);
    EXPECT_EQ(1u, logins());
}

TEST_F(OpenLogin, AServerLocationNeedsARemoteOrHybridServer) {
    struct Case {
        TFS_TYPE type;
        KIV_RETCODE code;
    };
    for (const Case c : {Case{TFS_TYPE_EMBED, eNOTIMPLEMENTED}, Case{TFS_TYPE_SIMPLE, eNOTIMPLEMENTED},
                         Case{TFS_TYPE_REMOTE, sOKAY}, Case{TFS_TYPE_HYBRID, sOKAY}}) {
        SCOPED_TRACE(c.type);
        serverType(c.type);
        KIV_DB db = handle();
        DB_OPEN_INFO *info = names(db, "a|b@127.0.0.1:4000");
        EXPECT_EQ(c.code, connectToTFS(db, info));
        if (c.code != sOKAY) {
            EXPECT_EQ("connectToTFS", kivtest::errorInfo(db->head.hErr));
            EXPECT_EQ(nullptr, info->db_unions[0].conn_info) << "nobody logged in";
        }
        // A name without location is served by every kind.
        EXPECT_NE(nullptr, login(db, "c"));
        restoreType_.reset();
    }
}

// A server named by its UUID alone: a handle that has a login with it shares
// that; another is given the location the registry holds for the server
// and opens the database its own name names.
TEST_F(OpenLogin, AServerUuidResolvesThroughTheRegistry) {
    serverType(TFS_TYPE_HYBRID); // an embedded server serves no "tfs-uuid" name
    KIV_DB first = handle();
    RT_CONN_INFO *login1 = login(first, "first");
    ASSERT_NE(nullptr, login1);
    const KIV_UUID_T uuid = login1->uuid;

    EXPECT_EQ(login1, login(first, uuidUri(uuid, "shared")));
    EXPECT_EQ(2u, login1->count);

    KIV_DB second = handle();
    DB_OPEN_INFO *info = names(second, uuidUri(uuid, "second"));
    ASSERT_EQ(sOKAY, connectToTFS(second, info));
    const DB_UNION &u = info->db_unions[0];
    ASSERT_NE(nullptr, u.conn_info);
    EXPECT_NE(login1, u.conn_info);
    EXPECT_EQ(second, u.conn_info->db);
    EXPECT_EQ(0, std::memcmp(&uuid, &u.conn_info->uuid, sizeof uuid));
    EXPECT_EQ(sNOTFOUND, tl_isUuidConnection(u.connCtx, nullptr)) << "the registered location took its place";
    const char *name = nullptr;
    ASSERT_EQ(sOKAY, tl_connDbName(u.connCtx, &name));
    EXPECT_STREQ("second", name) << "the member's own database, not the registered one";
    EXPECT_EQ(2u, logins());

    KIV_UUID_T unknown{};
    kiv_uuidCreate(&unknown);
    KIV_DB third = handle();
    info = names(third, uuidUri(unknown, "x"));
    EXPECT_EQ(eINVDBNAMESPEC, connectToTFS(third, info));
    EXPECT_EQ("connectToTFS", kivtest::errorInfo(third->head.hErr));
    EXPECT_EQ(2u, logins());
}

// A failing login ends the connecting; the logins made before it stay
// listed with their members. A login whose user id cannot be fetched is
// ended and freed.
TEST_F(OpenLogin, FailingLogins) {
    {
        KIV_DB db = handle();
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(login), 2, eTX_NETWRITE);
        DB_OPEN_INFO *info = names(db, "a|b@127.0.0.1:4000|c");
        serverType(TFS_TYPE_HYBRID);
        EXPECT_EQ(eTX_NETWRITE, connectToTFS(db, info));
        ASSERT_NE(nullptr, info->db_unions[0].conn_info);
        EXPECT_EQ(1u, info->db_unions[0].conn_info->count);
        EXPECT_EQ(nullptr, info->db_unions[1].conn_info);
        EXPECT_EQ(nullptr, info->db_unions[2].conn_info);
        EXPECT_EQ(1u, logins());
        restoreType_.reset();
    }
    {
        KIV_DB db = handle();
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(getDbUserId), 1, eTX_NETREAD);
        DB_OPEN_INFO *info = names(db, "d");
        EXPECT_EQ(eTX_NETREAD, connectToTFS(db, info));
        EXPECT_EQ("getUseridFromServer", kivtest::errorInfo(db->head.hErr));
        EXPECT_EQ(nullptr, info->db_unions[0].conn_info);
        EXPECT_EQ(nullptr, db->config.db_user_id);
        EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(logout))) << "the server's login is ended";
        EXPECT_EQ(1u, logins()) << "only the first case's login";
    }
}

// ---- one member on its server -----------------------------------------------

class OpenMember : public OpenLogin {
  protected:
    // A member of db named name, reached through db's login with it.
    DB_INSTANCE member(KIV_DB db, const char *name) {
        DB_INSTANCE m{};
        m.head.db = db;
        m.tfs_conn = login(db, name);
        m.db_name = kiv::tagStrdup(db->head.mtag, name);
        return m;
    }
    void close(DB_INSTANCE &m) {
        if (m.dbID != 0) {
            EXPECT_EQ(sOKAY, tx_dbClose(m.tfs_conn->userID, m.dbID, m.encType, m.encDigestSize, m.encDigest));
        }
        m.dbID = 0;
        EXPECT_EQ(sOKAY, dbiSaveEncDigest(&m, nullptr));
    }
    static KIV_OPEN_MODE create(KIV_OPEN_MODE mode) {
        return static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(mode) | kOpenModeCreate);
    }
};

TEST_F(OpenMember, AMissingDatabaseIsCreatedOnlyWithTheCreateBit) {
    KIV_DB db = handle();
    DB_INSTANCE m = member(db, "fresh");
    kivtest::ForwardingFcns fwd(tfs());
    EXPECT_EQ(eNODB, openDatabaseOnTFS(&m, KIV_OPEN_SHARED, ""));
    EXPECT_EQ("fresh", kivtest::errorInfo(db->head.hErr));
    EXPECT_EQ(0u, m.dbID);
    ASSERT_EQ(sOKAY, openDatabaseOnTFS(&m, create(KIV_OPEN_SHARED), "durability=unsafe"));
    EXPECT_NE(0u, m.dbID);
    EXPECT_EQ(KIV_ENC_NONE, m.encType);
    // Tried without the create bit first, then (no object to encrypt
    // with) created unencrypted.
    const auto opened = fwd.opened();
    ASSERT_EQ(3u, opened.size());
    EXPECT_EQ(static_cast<uint32_t>(KIV_OPEN_SHARED), opened[1].mode);
    EXPECT_EQ(create(KIV_OPEN_SHARED), opened[2].mode);
    EXPECT_EQ(KIV_ENC_NONE, opened[2].encType);
    EXPECT_EQ("durability=unsafe", opened[2].options);
    close(m);
}

// With an object on the handle a new database is made encrypted with it;
// while it is open, only an opener with the same pass code is let in, from
// the handle's objects or else the file server's.
TEST_F(OpenMember, EncryptedDatabasesOpenWithTheirObjectOnly) {
    KIV_ENCRYPT right = cipher(KIV_ENC_DEFAULT, 0x5A);
    KIV_ENCRYPT wrong = cipher(KIV_ENC_DEFAULT, 0x21);
    KIV_DB maker = handle();
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(maker, right));
    DB_INSTANCE made = member(maker, "secret");
    ASSERT_EQ(sOKAY, openDatabaseOnTFS(&made, create(KIV_OPEN_SHARED), ""));
    EXPECT_EQ(right->head.type, made.encType);
    ASSERT_EQ(right->head.digestSize, made.encDigestSize);
    EXPECT_EQ(0, std::memcmp(right->head.digest, made.encDigest, made.encDigestSize));

    // No object at all, or only the wrong one.
    KIV_DB bare = handle();
    DB_INSTANCE m = member(bare, "secret");
    EXPECT_EQ(eINVENCRYPT, openDatabaseOnTFS(&m, KIV_OPEN_SHARED, ""));
    EXPECT_EQ("secret", kivtest::errorInfo(bare->head.hErr));
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(bare, wrong));
    EXPECT_EQ(eINVENCRYPT, openDatabaseOnTFS(&m, create(KIV_OPEN_SHARED), "")) << "no new database over it";
    EXPECT_EQ(0u, m.dbID);
    // The right object on the file-server handle opens it.
    addToServer(right);
    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, openDatabaseOnTFS(&m, KIV_OPEN_SHARED, ""));
        const auto opened = fwd.opened();
        ASSERT_EQ(3u, opened.size()) << "plain, the handle's object, the server's";
        EXPECT_EQ(right->head.type, opened[2].encType);
    }
    EXPECT_EQ(0, std::memcmp(right->head.digest, m.encDigest, m.encDigestSize));
    close(m);
    close(made);
}

TEST_F(OpenMember, AnUnencryptedDatabaseOpensOnTheFirstTry) {
    KIV_DB plain = handle();
    DB_INSTANCE made = member(plain, "plain");
    ASSERT_EQ(sOKAY, openDatabaseOnTFS(&made, create(KIV_OPEN_SHARED), ""));
    KIV_DB withObject = handle();
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(withObject, cipher(KIV_ENC_DEFAULT, 0x33)));
    DB_INSTANCE m = member(withObject, "plain");
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, openDatabaseOnTFS(&m, create(KIV_OPEN_SHARED), ""));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbOpen)));
    EXPECT_EQ(KIV_ENC_NONE, m.encType);
    close(m);
    close(made);
}

// The server's other answers are raised with the member's name; a missing
// database reported by a later try is eNODB.
TEST_F(OpenMember, OtherFailuresCarryTheMembersName) {
    struct Case {
        uint64_t nth;
        KIV_RETCODE injected;
        KIV_RETCODE code;
    };
    for (const Case c :
         {Case{1, eTX_NETWRITE, eTX_NETWRITE}, Case{2, eTFS_INVDBID, eTFS_INVDBID}, Case{2, sDBNOTFOUND, eNODB}}) {
        SCOPED_TRACE(c.injected);
        KIV_DB db = handle();
        DB_INSTANCE m = member(db, "other");
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(dbOpen), c.nth, c.injected);
        EXPECT_EQ(c.code, openDatabaseOnTFS(&m, create(KIV_OPEN_SHARED), ""));
        EXPECT_EQ(c.code, kivErrorStat(db->head.hErr));
        EXPECT_EQ("other", kivtest::errorInfo(db->head.hErr));
        EXPECT_EQ(0u, m.dbID);
    }
}

} // namespace
