// api_db_alter_encrypt_test.cpp - live DDL on a database made without
// tables, and the encryption that its commit owes such a database. Drawers
// the DDL makes get their keys when they are set up, under the object the
// database is under (none for a plain one), so a database made encrypted
// with the object the handle (or else the file-server handle) offers first
// needs no re-encryption and the commit of its
// first tables goes through inside an update; the rows are then stored
// enciphered and read back only with the object. A database whose drawers
// are not all under that object would have to be re-encrypted, which the
// commit of an update cannot begin: it answers eTRACTIVE and stores
// nothing.
#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "core/db/db_catalog.h"
#include "db_cipher_fixture.h"
#include "ddl_catalog.h"
#include "tx/handle/tfs_handle.h"
#include "kivcursor.h"
#include "test_cipher.h"

namespace {

constexpr char kMarker[] = "SECRET-WORD-MARKER";
const char *const kTable = "CREATE TABLE vault (id INT32 PRIMARY KEY, word VARCHAR(40));";

class DbAlterEncrypt : public apitest::DbCipherTest {
  protected:
    void SetUp() override {
        DbCipherTest::SetUp();
        empty_ = kivtest::catalogFromDdl("CREATE DOMAIN word_t AS VARCHAR(40);");
        ASSERT_FALSE(empty_.empty());
    }
    // A handle with the objects given, opened exclusively on name; with
    // make, made without tables (the handle has a catalog).
    KIV_RETCODE openWith(const std::string &name, const std::vector<KIV_ENCRYPT> &objects, KIV_DB *out,
                         bool make = false) {
        KIV_DB db = handle();
        *out = db;
        if (db == nullptr) return eNOMEMORY;
        for (KIV_ENCRYPT e : objects) EXPECT_EQ(sOKAY, kiv_dbSetEncrypt(db, e));
        if (make) {
            EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, empty_.c_str()));
        }
        return kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE);
    }

    // Gives the database the table vault with one row, in one update.
    static KIV_RETCODE addVault(KIV_DB db) {
        KIV_TRANS t = nullptr;
        KIV_TRY(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        KIV_RETCODE rc = kiv_dbAlterCatalog(db, kTable);
        if (rc == sOKAY) {
            const KIV_COLUMN_VALUE v[] = {{colId(db, "vault", "id"), apitest::int32Value(1)},
                                          {colId(db, "vault", "word"), apitest::textValue(kMarker)}};
            rc = kiv_dbInsertRowByValue(db, tableId(db, "vault"), v, 2, nullptr);
        }
        if (rc != sOKAY) {
            (void)kiv_dbEndRollback(db); // the failure is the answer
            return rc;
        }
        return kiv_dbEnd(db);
    }

    // Whether any file of the database's directory holds the marker's bytes.
    bool markerStored(const std::string &name) const {
        const std::filesystem::path dir = tmp_.file(name + ".kiv");
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.find(kMarker) != std::string::npos) return true;
        }
        return false;
    }

    std::string empty_;
};

// A database made encrypted, without tables, gets its first table by DDL in
// an update: the commit goes through (its drawers are keyed under the
// database's object already), the row is stored enciphered, and only a
// handle (or file server) with the object reads it. A plain database made
// the same way shows the row's bytes, so the check of the files can fail.
TEST_F(DbAlterEncrypt, ANewEncryptedDatabaseGivenTablesInAnUpdateCommits) {
    struct Case {
        const char *what;
        bool encrypted;
        bool onServer; // the object sits on the file-server handle, not the handle
    };
    const Case cases[] = {
        {"plain", false, false},
        {"object on the handle", true, false},
        {"object on the file server", true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "vault" + std::to_string(++n);
        KIV_ENCRYPT key = cipher(static_cast<uint8_t>(0x40 + n));
        if (c.encrypted && c.onServer) {
            ASSERT_NO_FATAL_FAILURE(addToServer(key));
        }
        const std::vector<KIV_ENCRYPT> own =
            c.encrypted && !c.onServer ? std::vector<KIV_ENCRYPT>{key} : std::vector<KIV_ENCRYPT>{};
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, openWith(name, own, &db, true));
        ASSERT_EQ(c.encrypted ? key->head.type : KIV_ENC_NONE, db->db_inst[0].encType);
        ASSERT_EQ(sOKAY, addVault(db)) << recorded(db);
        EXPECT_EQ((std::vector<std::string>{"1 'SECRET-WORD-MARKER'"}), rows(db, "vault", {"id", "word"}));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        EXPECT_EQ(!c.encrypted, markerStored(name)) << "the row's bytes in the files";
        dropServerObjects();

        if (c.encrypted) {
            // Without the object, or with another, the database stays shut.
            KIV_DB other = nullptr;
            EXPECT_EQ(eINVENCRYPT, openWith(name, {}, &other));
            EXPECT_EQ(eINVENCRYPT, openWith(name, {cipher(0x7E)}, &other));
        }
        KIV_DB again = nullptr;
        ASSERT_EQ(sOKAY,
                  openWith(name, c.encrypted ? std::vector<KIV_ENCRYPT>{key} : std::vector<KIV_ENCRYPT>{}, &again));
        EXPECT_EQ((std::vector<std::string>{"1 'SECRET-WORD-MARKER'"}), rows(again, "vault", {"id", "word"}));
        ASSERT_EQ(sOKAY, kiv_dbClose(again));
    }
}

// Databases whose drawers would not all be under the object the DDL state
// carries: the commit would have to re-encrypt the database inside the
// update, so it answers eTRACTIVE and the database keeps no table.
TEST_F(DbAlterEncrypt, ADatabaseNotWhollyUnderTheObjectFailsTheCommit) {
    struct Case {
        const char *what;
        bool madeEncrypted; // made under the object `made` first
        bool onServer;      // the later object only on the file-server handle
    };
    const Case cases[] = {
        {"made plain, reopened with objects", false, false},
        {"made plain, an object on the file server", false, true},
        {"made under one object, reopened with another first", true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "mixed" + std::to_string(++n);
        KIV_ENCRYPT made = cipher(static_cast<uint8_t>(0x50 + n));
        KIV_ENCRYPT later = cipher(static_cast<uint8_t>(0x60 + n));
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, openWith(name, c.madeEncrypted ? std::vector<KIV_ENCRYPT>{made} : std::vector<KIV_ENCRYPT>{},
                                  &db, true));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        freed(db);
        ASSERT_EQ(sOKAY, kiv_dbFree(db));

        if (c.onServer) {
            ASSERT_NO_FATAL_FAILURE(addToServer(later));
            ASSERT_EQ(sOKAY, openWith(name, {}, &db));
        } else {
            // The newest registration comes first: later.
            ASSERT_EQ(sOKAY, openWith(name, {made, later}, &db));
        }
        EXPECT_EQ(eTRACTIVE, addVault(db)) << recorded(db);
        EXPECT_EQ(nullptr, db->head.ddl);
        // Ended, so that no later commit stores the DDL without its action.
        EXPECT_FALSE(is_trans_active(db)) << "the failed commit ended the transaction";
        EXPECT_EQ(nullptr, sch_find_table_by_name(db->sch, "vault", nullptr)) << "the model";
        char *stored = nullptr;
        ASSERT_EQ(sOKAY, dbiReadCatalog(&db->db_inst[0], &stored, db->head.mtag));
        EXPECT_EQ(nullptr, std::strstr(stored, "vault")) << "the stored catalog";
        PSP_FREE_MEM(stored, db->head.mtag);
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        EXPECT_FALSE(markerStored(name));
        dropServerObjects();
    }
}

} // namespace
