// encrypt_api_test.cpp - encryption objects given to a connection: a
// database it opens afterwards is stored enciphered (its pack files do not
// hold a row's text, which a plain database's do) and reads back, and only
// with the object; the registrations each side keeps, whichever of the
// object and the connection goes first; NULL takes every object back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../sql_core_rows.h"
#include "../sql_fixture.h"
#include "fault_loop.h"
#include "kivsql.h"
#include "sql/handle/sql_handle.h"
#include "test_cipher.h"

namespace {

using kivtest::SqlTest;
namespace rows = kivtest::sqlrows;

constexpr char kMarker[] = "MARKER-of-a-row-0123456789";

class SqlEncrypt : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, rows::kRowsDdl));
    }
    void TearDown() override {
        SqlTest::TearDown();
        for (KIV_ENCRYPT e : objects_) e->head.delFcn(e);
    }

    // An XOR test object, freed after the test unless the test frees it.
    KIV_ENCRYPT cipher(uint8_t key) {
        objects_.push_back(testcipher::newCipher(KIV_ENC_XOR, key));
        return objects_.back();
    }
    void freeObject(KIV_ENCRYPT e) {
        std::erase(objects_, e);
        e->head.delFcn(e);
    }

    // The core handle of the connection's database name.
    KIV_DB database(KIV_SQL h, const char *name) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlGetDatabase(h, name, &db));
        return db;
    }

    // Whether a pack file of the database holds text.
    bool packsHold(const std::string &name, const std::string &text) const {
        bool found = false;
        size_t packs = 0;
        for (const auto &e : std::filesystem::directory_iterator(tmp_.file(name + ".kiv"))) {
            if (e.path().extension() != ".pack") continue;
            ++packs;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            found = found || bytes.find(text) != std::string::npos;
        }
        EXPECT_LT(0u, packs) << name;
        return found;
    }

    static size_t holders(KIV_ENCRYPT e) { return e->numRegs; }

    std::vector<KIV_ENCRYPT> objects_;
};

TEST_F(SqlEncrypt, ADatabaseOpenedAfterwardsIsStoredEncipheredAndReadsBack) {
    KIV_ENCRYPT key = cipher(0x5A);
    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, key));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "sealed", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::insertRow(database(hdbc_, "sealed"), 1, kMarker));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));

    // The same row in a database of a connection without objects.
    KIV_SQL plain = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &plain));
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(plain, rows::kRowsDdl));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(plain, nullptr, "plain", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::insertRow(database(plain, "plain"), 1, kMarker));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(plain));
    EXPECT_TRUE(packsHold("plain", kMarker));
    EXPECT_FALSE(packsHold("sealed", kMarker));

    // Without the object the database does not open; with it the row reads.
    EXPECT_EQ(eINVENCRYPT, kiv_sqlConnect(plain, nullptr, "sealed", KIV_OPEN_SHARED));
    EXPECT_EQ(sOKAY, kiv_sqlFree(plain));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "sealed", KIV_OPEN_SHARED));
    EXPECT_EQ(std::vector<std::string>{std::string("1 ") + kMarker}, rows::rows(database(hdbc_, "sealed")));
}

TEST_F(SqlEncrypt, EachDatabaseHandleGetsEveryObjectAndNullTakesThemBack) {
    KIV_ENCRYPT first = cipher(0x11), last = cipher(0x22);
    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, first));
    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, last));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a", KIV_OPEN_SHARED));
    // The connection and the database's handle hold each object; the
    // handle's database object is the last one given.
    EXPECT_EQ(2u, holders(first));
    EXPECT_EQ(2u, holders(last));
    KIV_ENCRYPT dbObject = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetEncrypt(database(hdbc_, "a"), &dbObject));
    EXPECT_EQ(last, dbObject);

    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, nullptr));
    EXPECT_EQ(0u, b_llGetNodeCount(hdbc_->encList));
    EXPECT_EQ(1u, holders(first)); // the open database keeps its own
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "b", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_dbGetEncrypt(database(hdbc_, "b"), &dbObject));
    EXPECT_EQ(nullptr, dbObject);
    ASSERT_EQ(sOKAY, rows::insertRow(database(hdbc_, "b"), 1, kMarker));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    EXPECT_TRUE(packsHold("b", kMarker));
    EXPECT_EQ(0u, holders(first));
    EXPECT_EQ(0u, holders(last));
}

TEST_F(SqlEncrypt, TheObjectFreedFirstLeavesTheConnectionUsable) {
    KIV_ENCRYPT key = cipher(0x5A);
    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, key));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::insertRow(database(hdbc_, "a"), 1, "one"));
    EXPECT_EQ(2u, holders(key));
    freeObject(key);
    EXPECT_EQ(0u, b_llGetNodeCount(hdbc_->encList));
    // The open database keeps its drawers' own keys; new databases are plain.
    EXPECT_EQ(std::vector<std::string>{"1 one"}, rows::rows(database(hdbc_, "a")));
    ASSERT_EQ(sOKAY, kiv_sqlOpenDatabase(hdbc_, "b", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, rows::insertRow(database(hdbc_, "b"), 1, kMarker));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    EXPECT_TRUE(packsHold("b", kMarker));
    EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc_));
    hdbc_ = nullptr;
}

TEST_F(SqlEncrypt, TheConnectionFreedFirstLeavesNoRegistrationOnTheObject) {
    KIV_ENCRYPT key = cipher(0x5A);
    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, key));
    ASSERT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, key)); // twice: two registrations
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a", KIV_OPEN_SHARED));
    EXPECT_EQ(4u, holders(key));
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_));
    EXPECT_EQ(2u, holders(key)); // the connection's, for databases opened later
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "a", KIV_OPEN_SHARED));
    EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc_));
    hdbc_ = nullptr;
    EXPECT_EQ(0u, holders(key));
    freeObject(key); // nothing calls back into the freed connection
}

// A registration that runs out of memory leaves the connection's list and
// the object's as they were, and nothing allocated. (The public call also
// records the failure as the connection's last error, which stays.)
TEST_F(SqlEncrypt, AFailedRegistrationLeavesNothingBehind) {
    struct Holder {
        KIV_SQL h = nullptr;
        KIV_ENCRYPT e = nullptr;
        ~Holder() {
            if (h != nullptr) {
                EXPECT_EQ(sOKAY, kiv_sqlFree(h));
            }
            if (e != nullptr) e->head.delFcn(e);
        }
    };
    kivtest::FaultCase c;
    c.name = "kiv_sqlSetEncrypt";
    c.make = [this](PSP_UNWIND_TARGET *) {
        auto hold = std::make_shared<Holder>();
        EXPECT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &hold->h));
        hold->e = testcipher::newCipher(KIV_ENC_XOR, 0x5A);
        // One registration there already; the operation adds a second.
        EXPECT_EQ(sOKAY, kiv_sqlSetEncrypt(hold->h, hold->e));
        kivtest::FaultSubject s;
        s.op = [hold] { return sqlAddEncrypt(hold->h, hold->e); };
        s.dump = [hold] {
            return "connection " + std::to_string(b_llGetNodeCount(hold->h->encList)) + ", object " +
                   std::to_string(hold->e->numRegs);
        };
        s.tags = {hold->h->contag};
        s.keep = hold;
        return s;
    };
    kivtest::runFaultLoop(c);
}

TEST_F(SqlEncrypt, AnObjectThatCannotKeepRegistrationsIsRefused) {
    KIV_ENCRYPT_S bare{};
    testcipher::makeCipher(bare, 0x5A);
    bare.head.addObjFcn = nullptr;
    EXPECT_EQ(eINVARG, kiv_sqlSetEncrypt(hdbc_, &bare));
    EXPECT_EQ(0u, b_llGetNodeCount(hdbc_->encList));
    EXPECT_EQ(eINVHANDLE, kiv_sqlSetEncrypt(nullptr, &bare));
}

} // namespace
