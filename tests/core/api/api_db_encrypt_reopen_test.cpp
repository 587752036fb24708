// api_db_encrypt_reopen_test.cpp - a plain database used by a handle that
// offers encryption objects stays plain: the open finds it unencrypted and
// uses it so, whatever the handle (or the file-server handle) holds, and
// every later handle opens it with no object, the same object or another,
// and reads its rows. No drawer's item zero names a key afterwards.
#include <list>
#include <string>
#include <vector>

#include "db_cipher_fixture.h"
#include "tx/handle/tfs_handle.h"
#include "core/item/item.h"
#include "test_cipher.h"

namespace {

enum class Holder { Handle, Server };
enum class Work { Nothing, Row, EmptyAll };
enum class Later { None, Same, Other };

class DbEncryptReopen : public apitest::DbCipherTest {
  protected:
    // A new handle with the objects, opened in mode on name (no catalog:
    // the stored one loads). The code of the open.
    KIV_RETCODE openWith(const std::string &name, const std::vector<KIV_ENCRYPT> &objects, KIV_OPEN_MODE mode,
                         KIV_DB *out) {
        KIV_DB db = handle();
        *out = db;
        if (db == nullptr) return eNOMEMORY;
        for (KIV_ENCRYPT e : objects) EXPECT_EQ(sOKAY, kiv_dbSetEncrypt(db, e));
        return kiv_dbOpen(db, name.c_str(), mode);
    }

    // The drawers of every member whose item zero names a key, as
    // "drawer:type" (none on a plain database).
    static std::vector<std::string> keyedDrawers(KIV_DB db) {
        std::vector<std::string> out;
        for (KIV_UNO u = 0; u < db->no_of_unions; ++u) {
            DB_INSTANCE *dbi = &db->db_inst[u];
            for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(dbi->sch, nullptr, KIV_FORWARD); d != nullptr;
                 d = sch_iterate_all_drawers(dbi->sch, d, KIV_FORWARD)) {
                KIV_ENC_TYPE type = KIV_ENC_NONE;
                const KIV_RETCODE rc = iz_getEncType(d->ndx, &type, dbi);
                if (rc == sNOTFOUND) continue; // nothing stored in it yet
                EXPECT_EQ(sOKAY, rc) << "drawer " << d->ndx;
                if (type != KIV_ENC_NONE) out.push_back(std::to_string(d->ndx) + ":" + std::to_string(type));
            }
        }
        return out;
    }

    // One case: name made plain with one row; a handle with an object (on
    // itself or on the file-server handle) opens it in mode, does work, and
    // closes; then a handle with later's objects reads it, and one without
    // objects finds every drawer plain.
    void usePlainWith(const std::string &name, Holder holder, KIV_OPEN_MODE mode, Work work, Later later,
                      uint8_t keyByte) {
        const std::vector<std::string> rowsWanted = work == Work::Row
                                                        ? std::vector<std::string>{"1 'one' 3", "2 'two' 3"}
                                                    : work == Work::EmptyAll ? std::vector<std::string>{}
                                                                             : std::vector<std::string>{"1 'one' 3"};
        dropServerObjects();
        KIV_DB made = opened(name);
        ASSERT_NE(nullptr, made);
        ASSERT_NO_FATAL_FAILURE(addItems(made, {{1, "one"}}));
        ASSERT_EQ(sOKAY, kiv_dbClose(made));

        KIV_ENCRYPT key = cipher(keyByte);
        if (holder == Holder::Server) {
            ASSERT_NO_FATAL_FAILURE(addToServer(key));
        }
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY,
                  openWith(name, holder == Holder::Handle ? std::vector<KIV_ENCRYPT>{key} : std::vector<KIV_ENCRYPT>{},
                           mode, &db))
            << recorded(db);
        EXPECT_EQ(KIV_ENC_NONE, db->db_inst[0].encType) << "opened as the plain database it is";
        if (work == Work::Row) {
            ASSERT_NO_FATAL_FAILURE(addItems(db, {{2, "two"}}));
        }
        if (work == Work::EmptyAll) {
            // Every user drawer is set up anew.
            ASSERT_NO_FATAL_FAILURE(startUpdate(db));
            EXPECT_EQ(sOKAY, kiv_dbDeleteAllRowsFromDatabase(db)) << recorded(db);
            end(db);
        }
        ASSERT_EQ(sOKAY, kiv_dbClose(db)) << recorded(db);
        dropServerObjects();

        std::vector<KIV_ENCRYPT> offered;
        if (later == Later::Same) offered.push_back(key);
        if (later == Later::Other) offered.push_back(cipher(static_cast<uint8_t>(~keyByte)));
        KIV_DB again = nullptr;
        ASSERT_EQ(sOKAY, openWith(name, offered, KIV_OPEN_EXCLUSIVE, &again)) << recorded(again);
        EXPECT_EQ(rowsWanted, items(again));
        ASSERT_EQ(sOKAY, kiv_dbClose(again));

        // Once more without any object: every drawer is plain.
        KIV_DB plain = nullptr;
        ASSERT_EQ(sOKAY, openWith(name, {}, KIV_OPEN_EXCLUSIVE, &plain)) << recorded(plain);
        ASSERT_NO_FATAL_FAILURE(startRead(plain));
        EXPECT_EQ(std::vector<std::string>{}, keyedDrawers(plain));
        EXPECT_EQ(rowsWanted, items(plain));
        end(plain);
        ASSERT_EQ(sOKAY, kiv_dbClose(plain));
    }
};

// Every way of offering an object to the open of a plain database, with a
// row written, every table emptied or nothing done, and every way of opening it afterwards; each case
// on a database of its own, all of them run whatever one finds.
TEST_F(DbEncryptReopen, APlainDatabaseStaysPlainAfterAHandleWithObjectsUsedIt) {
    int n = 0;
    for (Holder holder : {Holder::Handle, Holder::Server}) {
        for (KIV_OPEN_MODE mode : {KIV_OPEN_EXCLUSIVE, KIV_OPEN_SHARED}) {
            for (Work work : {Work::Nothing, Work::Row, Work::EmptyAll}) {
                for (Later later : {Later::None, Later::Same, Later::Other}) {
                    const std::string name = "plain" + std::to_string(++n);
                    SCOPED_TRACE(name +
                                 (holder == Holder::Handle ? ": object on the handle" : ": object on the server") +
                                 (mode == KIV_OPEN_EXCLUSIVE ? ", exclusive" : ", shared") +
                                 (work == Work::Row        ? ", a row written"
                                  : work == Work::EmptyAll ? ", every table emptied"
                                                           : ", nothing written") +
                                 (later == Later::None   ? ", reopened without object"
                                  : later == Later::Same ? ", reopened with the same object"
                                                         : ", reopened with another object"));
                    usePlainWith(name, holder, mode, work, later, static_cast<uint8_t>(0x20 + n));
                }
            }
        }
    }
}

// An encrypted database reopened by a handle that offers another object
// first: the open finds the database's own object, and the drawers set up
// anew then (every table emptied) keep their keys under that object, not
// under the one the handle offers first. Only the database's object opens
// it afterwards, and reads the row written after the emptying.
TEST_F(DbEncryptReopen, DrawersSetUpAnewInAnEncryptedDatabaseKeepTheirKeysUnderItsObject) {
    int n = 0;
    for (KIV_OPEN_MODE mode : {KIV_OPEN_EXCLUSIVE, KIV_OPEN_SHARED}) {
        const std::string name = "sealed" + std::to_string(++n);
        SCOPED_TRACE(name + (mode == KIV_OPEN_EXCLUSIVE ? ", exclusive" : ", shared"));
        KIV_ENCRYPT own = cipher(static_cast<uint8_t>(0x30 + n));
        KIV_ENCRYPT first = cipher(static_cast<uint8_t>(0x70 + n));
        KIV_DB made = handle();
        ASSERT_NE(nullptr, made);
        ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(made, own));
        ASSERT_EQ(sOKAY, kiv_dbSetCatalog(made, catalog_.c_str()));
        ASSERT_EQ(sOKAY, kiv_dbOpen(made, name.c_str(), KIV_OPEN_EXCLUSIVE)) << recorded(made);
        ASSERT_NO_FATAL_FAILURE(addItems(made, {{1, "one"}}));
        ASSERT_EQ(sOKAY, kiv_dbClose(made));

        // The newest registration, first, comes first.
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, openWith(name, {own, first}, mode, &db)) << recorded(db);
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        EXPECT_EQ(sOKAY, kiv_dbDeleteAllRowsFromDatabase(db)) << recorded(db);
        end(db);
        ASSERT_NO_FATAL_FAILURE(addItems(db, {{2, "two"}}));
        ASSERT_EQ(sOKAY, kiv_dbClose(db));

        KIV_DB other = nullptr;
        EXPECT_EQ(eINVENCRYPT, openWith(name, {}, KIV_OPEN_EXCLUSIVE, &other));
        EXPECT_EQ(eINVENCRYPT, openWith(name, {first}, KIV_OPEN_EXCLUSIVE, &other));
        KIV_DB again = nullptr;
        ASSERT_EQ(sOKAY, openWith(name, {own}, KIV_OPEN_EXCLUSIVE, &again)) << recorded(again);
        EXPECT_EQ(std::vector<std::string>{"2 'two' 3"}, items(again));
        ASSERT_EQ(sOKAY, kiv_dbClose(again));
    }
}

} // namespace
