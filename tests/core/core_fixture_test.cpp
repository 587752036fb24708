// core_fixture_test.cpp - the database handle of the core's tests, opened
// through the core's own open: a two-member union on the embedded file
// server, its members wired to the handle, the server and their schemas,
// and the heads through which row encoding and the DDL compiler reach the
// handle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "catalog_fixture.h"
#include "core_fixture.h"
#include "core/db/db.h"
#include "ddl_catalog.h"
#include "tx/dispatch/tx_dispatch.h"
#include "ddl/entry/ddl_entry.h"
#include "tx/guard/tfs_guard.h"
#include "tx/handle/tfs_handle.h"
#include "psp/memory/allocator.h"
#include "test_cipher.h"
#include "tfs_forward.h"

namespace {

using kivtest::kReferenceCatalog;

class CoreFixture : public kivtest::CoreDbTest {};

TEST_F(CoreFixture, OpensATwoMemberUnionWithItsSchemas) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"first", "second"}, {kReferenceCatalog, kReferenceCatalog}, &db));
    ASSERT_EQ(2, db->no_of_unions);
    EXPECT_EQ(KIV_DB_MAGIC, db->magic);
    EXPECT_EQ(tfs(), db->hTFS);
    EXPECT_EQ(db->db_inst[0].sch, db->sch);
    RT_CONN_INFO *login = db->db_inst[0].tfs_conn;
    ASSERT_NE(nullptr, login);
    EXPECT_EQ(2u, login->count) << "the members share one login";
    EXPECT_EQ(db, login->db);
    EXPECT_EQ(login, b_llGetHead(tfs()->connList)) << "the login is one of the file-server handle's";
    EXPECT_EQ(1u, b_llGetNodeCount(tfs()->connList));
    const char *names[] = {"first", "second"};
    for (KIV_UNO i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const DB_INSTANCE &m = db->db_inst[i];
        EXPECT_EQ(i, m.uno);
        EXPECT_EQ(db, m.head.db);
        EXPECT_EQ(login, m.tfs_conn);
        EXPECT_STREQ(names[i], m.db_name);
        EXPECT_NE(0u, m.dbID);
        ASSERT_NE(nullptr, m.sch);
        EXPECT_NE(nullptr, sch_find_table_by_name(m.sch, "owner", nullptr));
        EXPECT_NE(nullptr, sch_find_table_by_name(m.sch, "member", nullptr));
        ASSERT_NE(nullptr, m.cache);
        EXPECT_EQ(sizeof(KIV_DB_OBJ), m.cache->obj_size);
        EXPECT_EQ(db->config.cache_size, m.cache->max_entries);
        EXPECT_EQ(&m, m.cache->user_ctx) << "the cache's callbacks get the member";
        EXPECT_NE(nullptr, m.mapDrawers);
        EXPECT_NE(nullptr, m.itemEntryPool);
        EXPECT_NE(nullptr, m.encoder);
        EXPECT_NE(nullptr, m.decoder);
        // The member's database is really open on the server.
        KIV_PRIVATE_STORAGE_MEDIA media{};
        EXPECT_EQ(sOKAY, tx_dbGetStorageMedia(login->userID, m.dbID, &media));
    }
    EXPECT_NE(db->db_inst[0].dbID, db->db_inst[1].dbID);
    EXPECT_NE(db->db_inst[0].sch, db->db_inst[1].sch) << "each member reads its own schema";
}

TEST_F(CoreFixture, CloseGivesTheLoginBack) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, openDb({"only"}, {kReferenceCatalog}, &db));
        EXPECT_EQ(DB_READ_WRITE, db->db_read_only);
        const TX_USER user = db->db_inst[0].tfs_conn->userID;
        ASSERT_EQ(sOKAY, closeDb(db));
        EXPECT_EQ(0u, b_llGetNodeCount(tfs()->connList));
        EXPECT_EQ(eTFS_INVUSERID, tx_verify(user)) << "the login is logged out";
    }
}

TEST_F(CoreFixture, ABadCatalogFailsTheOpenAndLeavesNothingOpen) {
    KIV_DB db = nullptr;
    EXPECT_NE(sOKAY, openDb({"good", "bad"}, {kReferenceCatalog, "{\"database\":"}, &db));
    EXPECT_EQ(nullptr, db);
    // Both databases were given back: they open again exclusively.
    ASSERT_EQ(sOKAY, openDb({"good", "bad"}, {kReferenceCatalog, kReferenceCatalog}, &db));
}

// Every file-server call of the fixture's open failing in turn, for a union
// with an encryption object offered: a code, and no login, offered object,
// tag or open database left behind (a member's login made before another
// member's failing one included); the same open then goes through.
TEST_F(CoreFixture, AFailedOpenLeavesNothingBehind) {
    KIV_ENCRYPT key = testcipher::newCipher(KIV_ENC_XOR, 0x5A);
    const std::shared_ptr<void> freeKey(nullptr, [key](void *) { key->head.delFcn(key); });
    ASSERT_EQ(sOKAY, tfsSetupEncryption(tfs(), key));
    KIV_DB db = nullptr;
    for (const char *name : {"f1", "f2"}) {
        ASSERT_EQ(sOKAY, openDb({name}, {kReferenceCatalog}, &db));
        ASSERT_EQ(sOKAY, closeDb(db));
    }
    TX_USER observer = TX_USER_NONE;
    ASSERT_EQ(sOKAY, tx_login(tfs(), nullptr, "observer", &observer, nullptr));
    const std::shared_ptr<void> logout(nullptr, [observer](void *) { EXPECT_EQ(sOKAY, tx_logout(observer)); });
    // What the fixture's open may leave: logins, offered objects, users of
    // the databases on the server, the server handle's memory and the tags.
    auto left = [&] {
        std::string s = "logins " + std::to_string(b_llGetNodeCount(tfs()->connList)) + ", objects " +
                        std::to_string(b_llGetNodeCount(tfs()->encList));
        for (const char *name : {"f1", "f2"}) {
            uint16_t n = 0;
            const char **list = nullptr;
            if (tx_dbUsers(observer, name, &n, &list) == sOKAY) {
                EXPECT_EQ(sOKAY, tx_dbUsersFree(observer, n, list));
            }
            s += std::string(", users of ") + name + " " + std::to_string(n);
        }
        return s + ", server handle " + std::to_string(kivtest::tagUsed(tfs()->tag)) + ", tags " +
               std::to_string(psp_liveTagCount());
    };
    kivtest::CoreHandleSpec spec;
    spec.members = {"f1", "f2"};
    spec.catalogs = {nullptr, nullptr};
    spec.enc = key;
    std::vector<uint64_t> calls(TFS_FCNS_COUNT);
    {
        kivtest::ForwardingFcns fwd(tfs());
        ASSERT_EQ(sOKAY, kivtest::openCoreHandle(tfs(), spec, &db));
        for (size_t slot = 0; slot < calls.size(); ++slot) calls[slot] = fwd.calls(slot);
        ASSERT_EQ(sOKAY, kivtest::closeCoreHandle(db));
    }
    const std::string before = left();
    uint64_t failures = 0;
    for (size_t slot = 0; slot < calls.size(); ++slot) {
        for (uint64_t n = 1; n <= calls[slot]; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of slot " + std::to_string(slot));
            kivtest::ForwardingFcns fwd(tfs());
            fwd.failCall(slot, n, eTX_NETWRITE);
            db = nullptr;
            const KIV_RETCODE rc = kivtest::openCoreHandle(tfs(), spec, &db);
            fwd.disarm();
            if (rc == sOKAY) {
                ASSERT_EQ(sOKAY, kivtest::closeCoreHandle(db));
            } else {
                ++failures;
                EXPECT_LT(rc, 0);
                EXPECT_EQ(nullptr, db);
            }
            EXPECT_EQ(before, left());
            ASSERT_EQ(sOKAY, kivtest::openCoreHandle(tfs(), spec, &db)) << "the same open again";
            ASSERT_EQ(sOKAY, kivtest::closeCoreHandle(db));
            ASSERT_EQ(before, left());
        }
    }
    EXPECT_GT(failures, 3u);
}

// Row encoding reaches the handle through the member's head and reads the
// row format the handle was configured with.
TEST_F(CoreFixture, RowCodeReadsTheConfiguredFormatThroughTheMember) {
    KIV_DB_SETTINGS settings{};
    settings.row_format = const_cast<char *>("value");
    KIV_DB db = nullptr;
    // The catalog row is written and read through the row code, which
    // refuses rows as value arrays: no handle of that format opens.
    EXPECT_EQ(eNOTIMPLEMENTED, openDb({"rows"}, {kReferenceCatalog}, &db, &settings));
    // An open handle given the format afterwards reads its rows with it.
    ASSERT_EQ(sOKAY, openDb({"rows"}, {kReferenceCatalog}, &db));
    ASSERT_EQ(sOKAY, dbConfigure(db, &settings));
    EXPECT_EQ(static_cast<int32_t>(KIV_ROW_FORMAT_VALUE), db->head.db.row_format);
    DB_INSTANCE &m = db->db_inst[0];
    SCH_TBL_INFO_C owner = sch_find_table_by_name(m.sch, "owner", nullptr);
    ASSERT_NE(nullptr, owner);
    KIV_ROW row{};
    // Rows read as value arrays are not built yet: the decoder says so.
    EXPECT_EQ(eNOTIMPLEMENTED, row_unpack_compact(&row, m.decoder, 1, owner, db->head.mtag, db->head.hErr, &m));
}

// The DDL compiler keeps a compiled catalog in the handle's head, in the
// handle's tag.
TEST_F(CoreFixture, DdlCompilerKeepsTheCatalogInTheHandle) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"ddl"}, {kReferenceCatalog}, &db));
    ASSERT_EQ(nullptr, db->head.catalog);
    ASSERT_EQ(sOKAY, dbCompileCatalog(db, KIV_FALSE, "CREATE TABLE a (id INT32 PRIMARY KEY);", "quiet=1", nullptr,
                                      db->head.hErr));
    ASSERT_NE(nullptr, db->head.catalog);
    EXPECT_TRUE(db->head.catalogAllocated);
    EXPECT_NE(nullptr, std::strstr(db->head.catalog, "\"name\":\"A\"")) << db->head.catalog;
}

} // namespace

// A schema stated in DDL opens as the script says: every key method and a
// reference with its actions reach the member's schema model.
TEST_F(CoreFixture, ADdlScriptGivesTheCatalogOfItsTables) {
    const std::string cat = kivtest::catalogFromDdl(
        "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(10), UNIQUE USING HASH (name));\n"
        "CREATE TABLE m (v INT32, box FLOAT64 ARRAY[4], oid INT32 REFERENCES o ON UPDATE CASCADE,\n"
        "  KEY (v), KEY USING AVL_TREE (v), KEY USING R_TREE (box));\n");
    ASSERT_FALSE(cat.empty());
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openDb({"ddl"}, {cat.c_str()}, &db));
    SCH_TBL_INFO_C o = sch_find_table_by_name(db->db_inst[0].sch, "o", nullptr);
    SCH_TBL_INFO_C m = sch_find_table_by_name(db->db_inst[0].sch, "m", nullptr);
    ASSERT_NE(nullptr, o);
    ASSERT_NE(nullptr, m);
    std::vector<int> methods;
    for (SCH_TBL_INFO_C t : {o, m})
        for (uint16_t k = 0; k < sch_tbl_num_keys(t); ++k)
            methods.push_back(sch_key_method(sch_get_key_by_index(t, k)));
    EXPECT_EQ((std::vector<int>{KIV_KEY_METHOD_BTREE, KIV_KEY_METHOD_HASH, KIV_KEY_METHOD_BTREE, KIV_KEY_METHOD_AVL,
                                KIV_KEY_METHOD_RTREE}),
              methods);
    EXPECT_EQ(1u, sch_tbl_num_refs(m));
    EXPECT_EQ(sOKAY, closeDb(db));
}
