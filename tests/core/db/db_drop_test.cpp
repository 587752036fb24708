// db_drop_test.cpp - dropping a database by name on the embedded file
// server: its files leave the document root, a missing one is dropped
// already, one that another user has open stays, and name lists that
// name no single database are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/db/db.h"
#include "tx/dispatch/tx_dispatch.h"
#include "drawer_fixture.h"

namespace kivtest {
namespace {

class DbDropTest : public DrawerDbTest {
  protected:
    void SetUp() override {
        DrawerDbTest::SetUp();
        ASSERT_EQ(sOKAY, kivErrorOpen(tag_, &err_));
    }
    void TearDown() override {
        EXPECT_EQ(sOKAY, kivErrorClose(err_));
        DrawerDbTest::TearDown();
    }

    std::string info() const { return kivtest::errorInfo(err_); }
    bool exists(const std::string &name) const {
        struct stat st {};
        return ::stat(dbDir(name).c_str(), &st) == 0;
    }

    // A database on disk with one committed row.
    void make(const std::string &name) {
        KIV_DB db = open(name);
        KIV_TRANS t = startUpdate(db);
        addOwnerRow(db, "row");
        ASSERT_EQ(sOKAY, transEnd(t));
        close(db);
        ASSERT_TRUE(exists(name));
    }

    Tag tag_;
    KIV_ERR err_ = nullptr;
};

TEST_F(DbDropTest, ADroppedDatabaseLeavesTheDocumentRoot) {
    make("gone");
    make("stays");
    ASSERT_EQ(sOKAY, kivDropDatabase(tfs(), "gone", err_));
    EXPECT_FALSE(exists("gone"));
    EXPECT_TRUE(exists("stays"));
    // Opened again, it is a new empty database.
    KIV_DB db = open("gone");
    db->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(sNOTFOUND, iz(db, kOwnerRows).rc);
}

TEST_F(DbDropTest, AMissingDatabaseIsDroppedAlready) {
    EXPECT_EQ(sOKAY, kivDropDatabase(tfs(), "never", err_));
    EXPECT_FALSE(exists("never"));
}

TEST_F(DbDropTest, SpecificationsNamingNoSingleDatabaseAreRefused) {
    const struct {
        const char *spec;
        KIV_RETCODE code;
    } cases[] = {
        {"one|two", eINVFORUNION},
        {"one;two", eINVDBNAMESPEC},
        {"", eINVDBNAMESPEC},
        {nullptr, eINVDBNAMESPEC},
    };
    make("one");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec != nullptr ? c.spec : "(null)");
        EXPECT_EQ(c.code, kivDropDatabase(tfs(), c.spec, err_));
        EXPECT_EQ("kivDropDatabase", info());
        EXPECT_TRUE(exists("one"));
    }
}

TEST_F(DbDropTest, ADatabaseOpenElsewhereIsNotDropped) {
    make("busy");
    TX_USER user = TX_USER_NONE;
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, tx_login(tfs(), nullptr, nullptr, &user, &uuid));
    // The other user waits for nobody: the drop's exclusive open is refused
    // at once.
    TX_DB id = 0;
    ASSERT_EQ(sOKAY, tx_dbOpen(user, "busy", KIV_OPEN_SHARED, "timeout=0", KIV_ENC_NONE, 0, nullptr, &id));
    EXPECT_EQ(eDBOPENED, kivDropDatabase(tfs(), "busy", err_));
    EXPECT_EQ("kivDropDatabase", info());
    EXPECT_TRUE(exists("busy"));
    ASSERT_EQ(sOKAY, tx_dbClose(user, id, KIV_ENC_NONE, 0, nullptr));
    ASSERT_EQ(sOKAY, tx_logout(user));
    EXPECT_EQ(sOKAY, kivDropDatabase(tfs(), "busy", err_));
    EXPECT_FALSE(exists("busy"));
}

// A database kept in memory is opened with its own storage option to drop it.
TEST_F(DbDropTest, ADatabaseKeptInMemoryIsDroppedToo) {
    TX_USER user = TX_USER_NONE;
    KIV_UUID_T uuid{};
    ASSERT_EQ(sOKAY, tx_login(tfs(), nullptr, nullptr, &user, &uuid));
    const auto create = static_cast<KIV_OPEN_MODE>(KIV_OPEN_SHARED | kOpenCreate);
    TX_DB id = 0;
    ASSERT_EQ(sOKAY, tx_dbOpen(user, "kept", create, "storage=inmemory_keep", KIV_ENC_NONE, 0, nullptr, &id));
    ASSERT_EQ(sOKAY, tx_dbClose(user, id, KIV_ENC_NONE, 0, nullptr));
    // Kept: it opens again without the create bit.
    ASSERT_EQ(sOKAY, tx_dbOpen(user, "kept", KIV_OPEN_SHARED, "storage=inmemory_keep", KIV_ENC_NONE, 0, nullptr, &id));
    ASSERT_EQ(sOKAY, tx_dbClose(user, id, KIV_ENC_NONE, 0, nullptr));

    EXPECT_EQ(sOKAY, kivDropDatabase(tfs(), "kept", err_));
    EXPECT_EQ(sDBNOTFOUND,
              tx_dbOpen(user, "kept", KIV_OPEN_SHARED, "storage=inmemory_keep", KIV_ENC_NONE, 0, nullptr, &id));
    ASSERT_EQ(sOKAY, tx_logout(user));
}

} // namespace
} // namespace kivtest
