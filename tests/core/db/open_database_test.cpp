// open_database_test.cpp - openDatabase as one piece: a read-only union on
// one server sharing a login, a union refused in another mode, a missing
// database created only with catalog text, databases created encrypted and
// opened with the right object only, the user id the server gives and the
// option text it receives, a server location refused by an embedded
// server, a server named by UUID, the trigger state, an in-memory database
// loaded at open, a catalog text that does not load; and a failure at
// every file-server call and every allocation of an open, each leaving the
// handle closed with no members, no database of it open on the server and
// nothing leaked.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../trans/marks_fixture.h"
#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/db/db.h"
#include "core/db/db_catalog.h"
#include "core/db/open_database.h"
#include "tx/dispatch/tx_dispatch.h"
#include "encrypt_fixture.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "kivuuid.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"
#include "tfs_forward.h"
#include "core/trans/trans.h"

namespace {

using kivtest::kReferenceCatalog;

class OpenDatabase : public kivtest::EncryptTest {
  protected:
    void SetUp() override {
        kivtest::EncryptTest::SetUp();
        ASSERT_EQ(sOKAY, tx_login(tfs(), nullptr, "observer", &observer_, nullptr));
    }
    void TearDown() override {
        for (KIV_DB db : handles_) EXPECT_EQ(sOKAY, dbFree(db));
        handles_.clear();
        EXPECT_EQ(sOKAY, tx_logout(observer_));
        restoreType_.reset();
        kivtest::EncryptTest::TearDown();
    }

    KIV_DB handle(const char *userId = nullptr) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, tfsAllocDatabase(tfs(), &db));
        if (db == nullptr) return nullptr;
        handles_.push_back(db);
        if (userId != nullptr) db->config.db_user_id = kiv::tagStrdup(db->head.mtag, userId);
        return db;
    }
    void forgetHandle(KIV_DB db) { std::erase(handles_, db); }

    // openDatabase on the one database of spec, with catalog text when given
    // (the handle keeps pointing at it, as at a text it does not own).
    static KIV_RETCODE open(KIV_DB db, const std::string &spec, KIV_OPEN_MODE mode, const char *catalog) {
        db->head.catalog = const_cast<char *>(catalog);
        DB_OPEN_INFO *info = nullptr;
        uint32_t n = 0;
        KIV_TRY(parseDatabaseNames(spec.c_str(), &info, &n, db->head.hErr));
        EXPECT_EQ(1u, n);
        const KIV_RETCODE rc = openDatabase(db, info, mode, nullptr);
        cleanup_dbinfo(n, info);
        return rc;
    }
    // Makes each database with the reference catalog, closed again.
    void make(const std::vector<std::string> &names, KIV_ENCRYPT enc = nullptr) {
        KIV_DB db = handle();
        if (enc != nullptr) {
            ASSERT_EQ(sOKAY, dbSetEncryptionContext(db, enc));
        }
        for (const std::string &name : names) {
            ASSERT_EQ(sOKAY, open(db, name, KIV_OPEN_EXCLUSIVE, kReferenceCatalog)) << name;
            ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
        }
    }

    // Users that have the database open on the server.
    uint32_t usersOf(const std::string &name) const {
        uint16_t n = 0;
        const char **users = nullptr;
        const KIV_RETCODE rc = tx_dbUsers(observer_, name.c_str(), &n, &users);
        if (rc == eTFS_INVDBID) return 0;
        EXPECT_EQ(sOKAY, rc);
        EXPECT_EQ(sOKAY, tx_dbUsersFree(observer_, n, users));
        return n;
    }
    uint32_t logins() const { return b_llGetNodeCount(tfs()->connList); }
    static void expectClosed(KIV_DB db) {
        EXPECT_FALSE(db->open);
        EXPECT_EQ(0, db->no_of_unions);
        EXPECT_EQ(nullptr, db->db_inst);
        EXPECT_EQ(nullptr, db->sch);
        EXPECT_EQ(nullptr, db->lzma);
        EXPECT_EQ(nullptr, db->head.db.bufferPool);
        EXPECT_EQ(nullptr, db->btJoinInfo);
        EXPECT_EQ(nullptr, db->bumLockInfo);
        EXPECT_FALSE(is_trans_active(db));
        EXPECT_EQ(0u, b_llGetNodeCount(db->llCursors));
        EXPECT_EQ(0u, b_btCount(db->btKeyInfo));
        EXPECT_EQ(0u, b_btCount(db->btBlobInfo));
        EXPECT_EQ(0u, db->num_lock_reqs);
    }
    void serverType(TFS_TYPE type) {
        restoreType_.reset();
        const TFS_TYPE saved = tfs()->type;
        tfs()->type = type;
        restoreType_ = std::shared_ptr<void>(nullptr, [this, saved](void *) { tfs()->type = saved; });
    }

    TX_USER observer_ = TX_USER_NONE;
    std::vector<KIV_DB> handles_;
    std::shared_ptr<void> restoreType_;
};

TEST_F(OpenDatabase, AReadOnlyUnionOnOneServerSharesOneLogin) {
    make({"u1", "u2"});
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, open(db, "u1|u2", KIV_OPEN_READONLY, nullptr));
    ASSERT_TRUE(db->open);
    ASSERT_EQ(2, db->no_of_unions);
    EXPECT_EQ(DB_READ_ONLY, db->db_read_only);
    RT_CONN_INFO *login = db->db_inst[0].tfs_conn;
    ASSERT_NE(nullptr, login);
    EXPECT_EQ(login, db->db_inst[1].tfs_conn);
    EXPECT_EQ(2u, login->count);
    EXPECT_EQ(1u, logins());
    EXPECT_EQ(db->db_inst[0].sch, db->sch);
    const char *names[] = {"u1", "u2"};
    for (KIV_UNO i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const DB_INSTANCE &m = db->db_inst[i];
        EXPECT_EQ(i, m.uno);
        EXPECT_STREQ(names[i], m.db_name);
        EXPECT_NE(0u, m.dbID);
        EXPECT_NE(nullptr, m.cache);
        ASSERT_NE(nullptr, m.sch);
        EXPECT_NE(nullptr, sch_find_table_by_name(m.sch, "member", nullptr));
        EXPECT_EQ(1u, m.schemaVersion);
        EXPECT_EQ(1u, usersOf(names[i]));
    }

    KIV_DB shared = handle();
    EXPECT_EQ(eOPENMODE, open(shared, "u1|u2", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ("Unions can only be opened in the readonly mode", kivtest::errorInfo(shared->head.hErr));
    expectClosed(shared);
    EXPECT_EQ(nullptr, shared->config.db_user_id) << "nobody logged in";

    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
    EXPECT_EQ(0u, logins());
    EXPECT_EQ(0u, usersOf("u1"));
}

TEST_F(OpenDatabase, AMissingDatabaseIsCreatedOnlyWithCatalogText) {
    KIV_DB db = handle();
    EXPECT_EQ(eNODB, open(db, "missing", KIV_OPEN_EXCLUSIVE, nullptr));
    EXPECT_EQ("missing", kivtest::errorInfo(db->head.hErr));
    expectClosed(db);
    EXPECT_EQ(0u, logins());
    EXPECT_EQ(0u, usersOf("missing"));
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/missing.kiv"));

    ASSERT_EQ(sOKAY, open(db, "missing", KIV_OPEN_EXCLUSIVE, kReferenceCatalog));
    ASSERT_NE(nullptr, db->sch);
    EXPECT_NE(nullptr, sch_find_table_by_name(db->sch, "owner", nullptr));
    EXPECT_EQ(1u, db->db_inst[0].schemaVersion) << "the catalog row was written";
    EXPECT_EQ(DB_READ_WRITE, db->db_read_only);
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
    // Stored now: it opens without catalog text.
    ASSERT_EQ(sOKAY, open(db, "missing", KIV_OPEN_SHARED, nullptr));
    EXPECT_NE(nullptr, sch_find_table_by_name(db->sch, "member", nullptr));
}

// A catalog text that does not load makes no database: once its row were
// written, no other text would open the database.
TEST_F(OpenDatabase, ACatalogThatDoesNotLoadMakesNoDatabase) {
    KIV_DB db = handle();
    const KIV_RETCODE rc = open(db, "badcat", KIV_OPEN_EXCLUSIVE, "{\"database\":");
    EXPECT_LT(rc, 0);
    EXPECT_EQ("openDatabase", kivtest::errorInfo(db->head.hErr));
    expectClosed(db);
    EXPECT_EQ(0u, logins());
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/badcat.kiv"));
    ASSERT_EQ(sOKAY, open(db, "badcat", KIV_OPEN_EXCLUSIVE, kReferenceCatalog));
    EXPECT_NE(nullptr, sch_find_table_by_name(db->sch, "owner", nullptr));
}

// With an object on the handle a new database is made encrypted with it;
// afterwards only that object opens it, from the handle or from the file
// server's list. An unencrypted database opens on the first try.
TEST_F(OpenDatabase, EncryptedDatabases) {
    KIV_ENCRYPT right = cipher(KIV_ENC_DEFAULT, 0x5A);
    KIV_ENCRYPT wrong = cipher(KIV_ENC_DEFAULT, 0x21);
    make({"plain"}); // before the server has an object to make it with
    make({"secret"}, right);

    KIV_DB db = handle();
    EXPECT_EQ(eINVENCRYPT, open(db, "secret", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ("secret", kivtest::errorInfo(db->head.hErr));
    expectClosed(db);
    EXPECT_EQ(0u, usersOf("secret"));
    ASSERT_EQ(sOKAY, dbSetEncryptionContext(db, wrong));
    EXPECT_EQ(eINVENCRYPT, open(db, "secret", KIV_OPEN_SHARED, kReferenceCatalog)) << "not made again over it";
    expectClosed(db);
    addToServer(right);
    ASSERT_EQ(sOKAY, open(db, "secret", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ(right->head.type, db->db_inst[0].encType);
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));

    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, open(db, "plain", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbOpen)));
    EXPECT_EQ(KIV_ENC_NONE, db->db_inst[0].encType);
}

// A handle without user id takes the server's at its first login and sends
// it after the settings of the database on the server; one with a user id
// sends its own.
TEST_F(OpenDatabase, TheOptionTextCarriesTheUserId) {
    make({"o1", "o2"});
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, dbSetOptions(db, "durability=unsafe"));
    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, open(db, "o1|o2", KIV_OPEN_READONLY, nullptr));
        ASSERT_NE(nullptr, db->config.db_user_id);
        char id[64] = {};
        ASSERT_EQ(sOKAY, tx_getDbUserId(db->db_inst[0].tfs_conn->userID, id, sizeof id, nullptr));
        EXPECT_STREQ(id, db->config.db_user_id);
        const auto opened = fwd.opened();
        ASSERT_EQ(2u, opened.size());
        EXPECT_EQ("o2", opened[0].name) << "the last member first";
        for (const auto &o : opened) EXPECT_EQ(std::string("durability=unsafe;dbuserid=") + id, o.options);
    }
    KIV_DB carol = handle("carol");
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, open(carol, "o1", KIV_OPEN_SHARED, nullptr));
    ASSERT_EQ(1u, fwd.opened().size());
    EXPECT_EQ(";dbuserid=carol", fwd.opened()[0].options);
}

TEST_F(OpenDatabase, ALocationIsRefusedByAnEmbeddedServer) {
    KIV_DB db = handle();
    EXPECT_EQ(eNOTIMPLEMENTED, open(db, "loc@127.0.0.1:4000", KIV_OPEN_SHARED, kReferenceCatalog));
    EXPECT_EQ("connectToTFS", kivtest::errorInfo(db->head.hErr));
    expectClosed(db);
    EXPECT_EQ(0u, logins());
}

// After a first open of a server, another handle reaches it by its UUID
// alone and opens (here: makes) the database it names; an unknown UUID is
// refused.
TEST_F(OpenDatabase, AServerUuidResolvesAfterAFirstOpen) {
    serverType(TFS_TYPE_HYBRID); // an embedded server serves no server names
    KIV_DB first = handle();
    ASSERT_EQ(sOKAY, open(first, "first", KIV_OPEN_SHARED, kReferenceCatalog));
    char uuid[64] = {};
    ASSERT_EQ(sOKAY, kiv_uuidToString(&first->db_inst[0].tfs_conn->uuid, uuid, sizeof uuid, KIV_FALSE));

    KIV_DB second = handle();
    ASSERT_EQ(sOKAY, open(second, std::string("tfs-uuid://") + uuid + "/second", KIV_OPEN_SHARED, kReferenceCatalog));
    EXPECT_STREQ("second", second->db_inst[0].db_name);
    EXPECT_EQ(1u, usersOf("second"));
    EXPECT_EQ(1u, usersOf("first"));

    KIV_UUID_T unknown{};
    kiv_uuidCreate(&unknown);
    ASSERT_EQ(sOKAY, kiv_uuidToString(&unknown, uuid, sizeof uuid, KIV_FALSE));
    KIV_DB third = handle();
    EXPECT_EQ(eINVDBNAMESPEC, open(third, std::string("tfs-uuid://") + uuid + "/x", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ("connectToTFS", kivtest::errorInfo(third->head.hErr));
    expectClosed(third);
}

// A database whose system-files table holds a trigger text opens read-only
// while the trigger status is undefined; with triggers off it stays
// writable.
TEST_F(OpenDatabase, TriggersWithAnUndefinedStatusMakeTheHandleReadOnly) {
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, open(db, "trig", KIV_OPEN_SHARED, kReferenceCatalog));
    EXPECT_EQ(DB_READ_WRITE, db->db_read_only);
    _SYS_FILES row{};
    std::strcpy(row.name, "t-audit");
    const char text[] = "CREATE TRIGGER audit ...";
    std::memcpy(row.data, text, sizeof text);
    row.data_len = sizeof text - 1;
    row.version = 1;
    row._data_has_value = 1;
    ASSERT_EQ(sOKAY, dbInsertSysText(db, &row, text, sizeof text - 1, KIV_TRUE));
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));

    EXPECT_EQ(sTRIGGERSREADONLY, open(db, "trig", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ(sTRIGGERSREADONLY, kivErrorStat(db->head.hErr));
    EXPECT_EQ("openDatabase", kivtest::errorInfo(db->head.hErr));
    EXPECT_TRUE(db->open);
    EXPECT_EQ(DB_READ_ONLY, db->db_read_only);
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));

    db->trigStatus = KIV_TRIGGERS_OFF;
    EXPECT_EQ(sOKAY, open(db, "trig", KIV_OPEN_SHARED, nullptr));
    EXPECT_EQ(DB_READ_WRITE, db->db_read_only);
}

// A database kept on disk and opened in memory with loading: the user
// drawers come in at open, with the catalog read.
TEST_F(OpenDatabase, LoadMediaBringTheirUserDrawersIn) {
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, open(db, "loaded", KIV_OPEN_EXCLUSIVE, kReferenceCatalog));
    db->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
    ASSERT_EQ(sOKAY, kivtest::rows::seed(db, "owner"));
    ASSERT_EQ(sOKAY, dio_flush(db));
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
    ASSERT_EQ(sOKAY, open(db, "loaded", KIV_OPEN_EXCLUSIVE, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{10, 20, 30, 0}), kivtest::rows::values(db, "owner"));
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));

    KIV_DB mem = handle();
    ASSERT_EQ(sOKAY, dbSetOptions(mem, "storage=inmemory_load"));
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, open(mem, "loaded", KIV_OPEN_EXCLUSIVE, nullptr));
    EXPECT_EQ(1u, fwd.calls(KIV_TFS_SLOT(dbLoadInMemory)));
    KIV_PRIVATE_STORAGE_MEDIA media{};
    ASSERT_EQ(sOKAY, tx_dbGetStorageMedia(mem->db_inst[0].tfs_conn->userID, mem->db_inst[0].dbID, &media));
    EXPECT_EQ(KIV_PRIVATE_STORE_IN_MEM_LOAD, media);
    // The rows are there (re-encoded in memory, so only their presence is
    // compared).
    std::vector<bool> present;
    for (KIV_SLOT slot = 1; slot <= 4; ++slot) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        ASSERT_EQ(sOKAY, dio_get_row(kivtest::rows::table(mem, "owner"), slot, NOPGHOLD, nullptr, nullptr, &st,
                                     mem->head.hErr, &mem->db_inst[0]));
        present.push_back(kivtest::rows::live(st));
    }
    EXPECT_EQ((std::vector<bool>{true, true, true, false}), present);
}

// A member's login made before another member's failing one stays listed
// but held by no member: a later open of the handle shares it and its close
// gives it back, and freeing the handle gives back one no open took.
TEST_F(OpenDatabase, ALoginLeftByAFailedOpenIsSharedLaterOrFreedWithTheHandle) {
    make({"u1", "u2"});
    auto failSecondLogin = [&](KIV_DB db) -> RT_CONN_INFO * {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(KIV_TFS_SLOT(login), 2, eTX_NETWRITE);
        EXPECT_EQ(eTX_NETWRITE, open(db, "u1|u2", KIV_OPEN_READONLY, nullptr));
        expectClosed(db);
        EXPECT_EQ(1u, logins());
        auto *left = static_cast<RT_CONN_INFO *>(b_llGetHead(tfs()->connList));
        if (left == nullptr) return nullptr;
        EXPECT_EQ(db, left->db);
        EXPECT_EQ(0u, left->count) << "no member holds it";
        return left;
    };
    KIV_DB db = handle();
    RT_CONN_INFO *left = failSecondLogin(db);
    ASSERT_NE(nullptr, left);
    ASSERT_EQ(sOKAY, open(db, "u1|u2", KIV_OPEN_READONLY, nullptr));
    EXPECT_EQ(left, db->db_inst[0].tfs_conn) << "shared by the next open";
    EXPECT_EQ(left, db->db_inst[1].tfs_conn);
    EXPECT_EQ(2u, left->count);
    EXPECT_EQ(1u, logins());
    const TX_USER user = left->userID;
    ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
    EXPECT_EQ(0u, logins()) << "the close gives it back";
    EXPECT_EQ(eTFS_INVUSERID, tx_verify(user));

    left = failSecondLogin(db);
    ASSERT_NE(nullptr, left);
    const TX_USER leftUser = left->userID;
    forgetHandle(db);
    EXPECT_EQ(sOKAY, dbFree(db));
    EXPECT_EQ(0u, logins()) << "freed with the handle";
    EXPECT_EQ(eTFS_INVUSERID, tx_verify(leftUser)) << "and ended on the server";
}

// ---- failures at every step ------------------------------------------------------

// What a failed open leaves: checked after each injected failure, then the
// same open is run again without faults.
class OpenFailure : public OpenDatabase {
  protected:
    static int64_t usedOf(PSP_MEMTAG tag) {
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag, &mi));
        return static_cast<int64_t>(mi.used.current);
    }
    // The memory a handle's open may take: the handle's tag, the file-server
    // handle's (logins), the thread's, and the number of tags.
    std::string memory(KIV_DB db) const {
        return "handle " + std::to_string(usedOf(db->head.mtag)) + ", server handle " +
               std::to_string(usedOf(tfs()->tag)) + ", thread " + std::to_string(usedOf(PSP_TAG_THREAD)) + ", tags " +
               std::to_string(psp_liveTagCount());
    }
    // The handle after a failure: closed, its databases open nowhere, only
    // logins made before a failing login left (given back here), and its
    // memory as before the open but for the user id it may have taken.
    void expectNothingLeft(KIV_DB db, const std::string &before, const std::vector<std::string> &names) {
        expectClosed(db);
        for (const std::string &n : names) EXPECT_EQ(held_.count(n), usersOf(n)) << n;
        while (auto *login = static_cast<RT_CONN_INFO *>(b_llGetHead(tfs()->connList))) {
            EXPECT_EQ(db, login->db);
            login->count = 0;
            remove_connection(login, tfs());
        }
        forgetUserId(db);
        kivtest::settleErrorRecord(db->head.hErr);
        EXPECT_EQ(before, memory(db));
    }
    // A handle for a run of attempts: opened and closed once, so that what
    // a handle makes once for good (the roots of its trees) is made.
    KIV_DB warmHandle(const std::string &spec, KIV_OPEN_MODE mode, const char *catalog) {
        KIV_DB db = handle();
        EXPECT_EQ(sOKAY, open(db, spec, mode, catalog));
        EXPECT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
        forgetUserId(db);
        return db;
    }
    // The next open asks the server for a user id again.
    static void forgetUserId(KIV_DB db) {
        if (db->config.db_user_id != nullptr) PSP_FREE_MEM(db->config.db_user_id, db->head.mtag);
        db->config.db_user_id = nullptr;
    }
    // One attempt on the closed handle: the open with arm() run just before
    // it and disarm() (true when a fault was injected) just after, what a
    // failure left, and the same open again without faults.
    struct Outcome {
        KIV_RETCODE rc;
        bool fired;
    };
    Outcome attempt(KIV_DB db, const std::string &spec, KIV_OPEN_MODE mode, const char *catalog,
                    const std::vector<std::string> &names, const std::function<void()> &arm,
                    const std::function<bool()> &disarm) {
        kivtest::settleErrorRecord(db->head.hErr);
        const std::string before = memory(db);
        arm();
        const KIV_RETCODE rc = open(db, spec, mode, catalog);
        const bool fired = disarm();
        if (rc != sOKAY) {
            EXPECT_TRUE(fired) << "a failure without a fault: " << rc;
            EXPECT_LT(rc, 0) << "a failure";
            SCOPED_TRACE("the open's failure: " + std::to_string(rc) + " " + kivtest::errorInfo(db->head.hErr));
            expectNothingLeft(db, before, names);
            // The handle is as good as new: the same open succeeds.
            EXPECT_EQ(sOKAY, open(db, spec, mode, catalog));
        }
        EXPECT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
        forgetUserId(db);
        return {rc, fired};
    }

    // Keeps the database open on the server for the rest of the test, as
    // another user: the open finds the server's record and files ready.
    void hold(const std::string &name) {
        TX_DB id = 0;
        ASSERT_EQ(sOKAY, tx_dbOpen(observer_, name.c_str(), KIV_OPEN_SHARED, "", KIV_ENC_NONE, 0, nullptr, &id));
        held_.insert(name);
    }
    std::set<std::string> held_; // closed with the observer's login
};

// Every file-server call of an open failing in turn, for a union, an
// encrypted database and a database made at open.
TEST_F(OpenFailure, EachServerCallFailingInTurn) {
    KIV_ENCRYPT key = cipher(KIV_ENC_DEFAULT, 0x44);
    make({"f1", "f2"});
    make({"fenc"}, key);
    addToServer(key);
    struct Case {
        std::string spec; // "" for a new database each attempt
        KIV_OPEN_MODE mode;
        const char *catalog;
    };
    uint32_t made = 0;
    for (const Case &c : {Case{"f1|f2", KIV_OPEN_READONLY, nullptr}, Case{"fenc", KIV_OPEN_SHARED, nullptr},
                          Case{"", KIV_OPEN_EXCLUSIVE, kReferenceCatalog}}) {
        auto target = [&] { return c.spec.empty() ? "made" + std::to_string(++made) : c.spec; };
        auto namesOf = [](const std::string &spec) {
            std::vector<std::string> v;
            for (size_t at = 0;;) {
                const size_t bar = spec.find('|', at);
                v.push_back(spec.substr(at, bar - at));
                if (bar == std::string::npos) return v;
                at = bar + 1;
            }
        };
        // The calls of a successful open, slot by slot.
        std::vector<uint64_t> calls(TFS_FCNS_COUNT);
        {
            KIV_DB db = handle();
            kivtest::ForwardingFcns fwd(tfs());
            ASSERT_EQ(sOKAY, open(db, target(), c.mode, c.catalog));
            for (size_t s = 0; s < calls.size(); ++s) calls[s] = fwd.calls(s);
            ASSERT_EQ(sOKAY, dbClose(db, KIV_FALSE, KIV_FALSE));
        }
        uint64_t failures = 0;
        KIV_DB db = warmHandle(target(), c.mode, c.catalog);
        for (size_t slot = 0; slot < calls.size(); ++slot) {
            for (uint64_t n = 1; n <= calls[slot]; ++n) {
                const std::string spec = target();
                SCOPED_TRACE(spec + ": call " + std::to_string(n) + " of slot " + std::to_string(slot));
                kivtest::ForwardingFcns fwd(tfs());
                const Outcome out = attempt(
                    db, spec, c.mode, c.catalog, namesOf(spec), [&] { fwd.failCall(slot, n, eTX_NETWRITE); },
                    [&] {
                        fwd.disarm();
                        return fwd.injected() > 0;
                    });
                if (out.rc != sOKAY) ++failures;
                if (HasFatalFailure()) return;
            }
        }
        std::cout << "[  fault   ] " << (c.spec.empty() ? "new database" : c.spec) << ": " << failures
                  << " failed opens\n";
        EXPECT_GT(failures, 3u);
    }
}

// Every allocation of an open failing in turn (the file server's, in this
// thread, among them).
TEST_F(OpenFailure, EachAllocationFailingInTurn) {
    make({"a1", "a2"});
    hold("a1");
    hold("a2");
    struct Case {
        std::string spec;
        KIV_OPEN_MODE mode;
        const char *catalog;
        std::vector<std::string> names;
    };
    for (const Case &c : {Case{"a1|a2", KIV_OPEN_READONLY, nullptr, {"a1", "a2"}},
                          Case{"a1", KIV_OPEN_SHARED, kReferenceCatalog, {"a1"}}}) {
        uint64_t failures = 0;
        KIV_DB db = warmHandle(c.spec, c.mode, c.catalog);
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(c.spec + ": allocation " + std::to_string(n));
            const Outcome out = attempt(
                db, c.spec, c.mode, c.catalog, c.names, [n] { kiv::fault::failAllocAt(n); },
                [] {
                    const bool fired = kiv::fault::allocFailed();
                    kiv::fault::reset();
                    return fired;
                });
            if (HasFatalFailure()) return;
            if (!out.fired) break;
            if (out.rc != sOKAY) ++failures;
        }
        std::cout << "[  fault   ] " << c.spec << ": " << failures << " failed opens\n";
        EXPECT_GT(failures, 10u);
    }
}

} // namespace
