// enc_database_test.cpp - encrypted databases end to end, through the
// public calls an application makes: a database created under a pass code
// opens again with it (its prefix in any case) and is refused with any
// other, and its files never hold the text of a row, which a plain
// database's do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kivdb.h"
#include "kivenc.h"
#include "kivsql.h"
#include "kivtest.h"
#include "kivtfs.h"

namespace {
namespace enc_database_test {

constexpr char kKnownText[] = "KNOWN-PLAINTEXT-of-row-one-4242";

class EncDatabase : public kivtest::TempDirTest {
  protected:
    void TearDown() override { close(); }

    // A new file server on the document root and a connection on it,
    // given an object for the pass code (none for NULL), then connected to
    // db (none for NULL). The connection's code.
    KIV_RETCODE open(const char *passcode, const char *db) {
        close();
        const std::string opts = "tfstype=embed;docroot='" + tmp_.path() + "'";
        EXPECT_EQ(sOKAY, kiv_kivAllocTFS(opts.c_str(), &tfs_));
        EXPECT_EQ(sOKAY, kiv_tfsAllocSql(tfs_, &hdbc_));
        EXPECT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "true"));
        if (passcode != nullptr) {
            EXPECT_EQ(sOKAY, kiv_allocEncrypt(passcode, &enc_));
            EXPECT_EQ(sOKAY, kiv_sqlSetEncrypt(hdbc_, enc_));
        }
        return kiv_sqlConnect(hdbc_, nullptr, db, KIV_OPEN_SHARED);
    }
    // The connection, the file server and the object, in that order.
    void close() {
        if (hdbc_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_sqlFree(hdbc_));
        }
        if (tfs_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsFree(tfs_));
        }
        if (enc_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_encryptFree(enc_));
        }
        hdbc_ = nullptr;
        tfs_ = nullptr;
        enc_ = nullptr;
    }

    KIV_RETCODE exec(const std::string &sql) {
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
        const KIV_RETCODE rc = kiv_stmtExecuteDirect(s, sql.c_str());
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    // The text of the one row of t, or the failing code as text.
    std::string readRow() {
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(hdbc_, &s));
        std::string got;
        KIV_RETCODE rc = kiv_stmtExecuteDirect(s, "SELECT note FROM t WHERE id = 1");
        KIV_VALUE *row = nullptr;
        uint16_t n = 0;
        if (rc == sOKAY) rc = kiv_stmtFetch(s, &row, &n);
        char buf[128] = "";
        size_t len = 0;
        if (rc == sOKAY) rc = kiv_stmtGetColumnString(s, 1, buf, sizeof buf, &len);
        got = rc == sOKAY ? std::string(buf) : "error " + std::to_string(rc);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return got;
    }

    // Makes the database name with one row holding kKnownText, under the
    // pass code (plain for NULL).
    void makeDatabase(const char *passcode, const std::string &name) {
        ASSERT_EQ(sOKAY, open(passcode, nullptr));
        ASSERT_EQ(sOKAY, exec("CREATE DATABASE " + name));
        ASSERT_EQ(sOKAY, exec("CREATE TABLE t (id INT32 PRIMARY KEY, note VARCHAR(80))"));
        ASSERT_EQ(sOKAY, exec(std::string("INSERT INTO t VALUES (1, '") + kKnownText + "')"));
        ASSERT_EQ(kKnownText, readRow());
        close();
    }

    // Whether any file of the database's folder holds the text.
    bool filesHold(const std::string &name, const std::string &text) const {
        bool found = false;
        size_t files = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(tmp_.file(name + ".kiv"))) {
            if (!e.is_regular_file()) continue;
            ++files;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            found = found || bytes.find(text) != std::string::npos;
        }
        EXPECT_LT(0u, files) << name;
        return found;
    }

    KIV_TFS tfs_ = nullptr;
    KIV_SQL hdbc_ = nullptr;
    KIV_ENCRYPT enc_ = nullptr;
    // The pass code a database recoded by a test is under (NULL: none).
    const char *previous_ = nullptr;
};

TEST_F(EncDatabase, OpensWithItsPassCodeAndRefusesAnother) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase("AES256:secret", "sealed"));
    struct Case {
        const char *passcode;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"AES256:secret", sOKAY},      {"aes256:secret", sOKAY},       // the same type and secret
        {"AES256:other", eINVENCRYPT}, {"AES128:secret", eINVENCRYPT}, // the same secret under another type
        {"secret", eINVENCRYPT},       {nullptr, eINVENCRYPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.passcode != nullptr ? c.passcode : "no pass code");
        EXPECT_EQ(c.code, open(c.passcode, "sealed"));
        if (c.code == sOKAY) {
            EXPECT_EQ(kKnownText, readRow());
        }
        close();
    }
}

TEST_F(EncDatabase, FilesHoldNoPlainTextOfARowUnderEveryType) {
    // The plain database shows that the search finds the text when it is
    // there.
    ASSERT_NO_FATAL_FAILURE(makeDatabase(nullptr, "plain"));
    EXPECT_TRUE(filesHold("plain", kKnownText));
    const char *const passcodes[] = {"XOR:k1", "AES128:k2", "AES192:k3", "AES256:k4", "k5"};
    int i = 0;
    for (const char *pc : passcodes) {
        const std::string name = "sealed" + std::to_string(i++);
        SCOPED_TRACE(pc);
        ASSERT_NO_FATAL_FAILURE(makeDatabase(pc, name));
        EXPECT_FALSE(filesHold(name, kKnownText));
        EXPECT_FALSE(filesHold(name, "PLAINTEXT"));
        ASSERT_EQ(sOKAY, open(pc, name.c_str()));
        EXPECT_EQ(kKnownText, readRow());
        close();
    }
}

// The object may go before the connection and its file server, or after.
TEST_F(EncDatabase, TheObjectMayBeFreedBeforeOrAfterItsUsers) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase("XOR:order", "ordered"));
    for (bool objectFirst : {true, false}) {
        SCOPED_TRACE(objectFirst ? "object first" : "object last");
        ASSERT_EQ(sOKAY, open("XOR:order", "ordered"));
        KIV_ENCRYPT onServer = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocEncrypt(tfs_, "XOR:order", &onServer));
        EXPECT_EQ(kKnownText, readRow());
        if (objectFirst) {
            EXPECT_EQ(sOKAY, kiv_encryptFree(onServer));
            EXPECT_EQ(sOKAY, kiv_encryptFree(enc_));
            enc_ = nullptr;
            close();
        } else {
            close();
            EXPECT_EQ(sOKAY, kiv_encryptFree(onServer));
        }
    }
}

// A plain database enciphered whole through the core (every drawer given a
// new key wrapped with the object, every item rewritten), then deciphered
// again: enciphered, it opens with its pass code and refuses none;
// deciphered, it opens without one.
TEST_F(EncDatabase, AWholeDatabaseIsEncipheredAndDecipheredAgain) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(nullptr, "later"));
    // kiv_dbEncrypt with enc (NULL deciphers) on an exclusive core handle.
    auto recode = [this](const char *passcode) {
        const std::string opts = "tfstype=embed;docroot='" + tmp_.path() + "'";
        KIV_TFS tfs = nullptr;
        KIV_DB db = nullptr;
        KIV_ENCRYPT enc = nullptr;
        ASSERT_EQ(sOKAY, kiv_kivAllocTFS(opts.c_str(), &tfs));
        ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs, &db));
        // The handle must open the database under the pass code it is under
        // now (the previous call's).
        if (previous_ != nullptr) {
            ASSERT_EQ(sOKAY, kiv_allocEncrypt(previous_, &enc));
            ASSERT_EQ(sOKAY, kiv_dbSetEncrypt(db, enc));
        }
        ASSERT_EQ(sOKAY, kiv_dbOpen(db, "later", KIV_OPEN_EXCLUSIVE));
        KIV_ENCRYPT target = nullptr;
        if (passcode != nullptr) {
            ASSERT_EQ(sOKAY, kiv_allocEncrypt(passcode, &target));
        }
        EXPECT_EQ(sOKAY, kiv_dbEncrypt(db, target, "full=true"));
        EXPECT_EQ(sOKAY, kiv_dbFree(db));
        EXPECT_EQ(sOKAY, kiv_tfsFree(tfs));
        for (KIV_ENCRYPT e : {enc, target}) {
            if (e != nullptr) {
                EXPECT_EQ(sOKAY, kiv_encryptFree(e));
            }
        }
        previous_ = passcode;
    };
    // The pack files still hold the plain versions the rewrite replaced
    // (the store only appends; a vacuum reclaims them), so only the opens
    // tell what the database is under now.
    ASSERT_NO_FATAL_FAILURE(recode("AES192:later"));
    EXPECT_EQ(eINVENCRYPT, open(nullptr, "later"));
    close();
    ASSERT_EQ(sOKAY, open("AES192:later", "later"));
    EXPECT_EQ(kKnownText, readRow());
    close();

    ASSERT_NO_FATAL_FAILURE(recode(nullptr));
    ASSERT_EQ(sOKAY, open(nullptr, "later"));
    EXPECT_EQ(kKnownText, readRow());
    close();
}

} // namespace enc_database_test
} // namespace
