// db_sys_text_test.cpp - the SQL engine's named texts in the system-files
// table: stored, read with their version, removed, refused as duplicates
// when asked to be checked; and the trigger rows found by their name prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog_row_fixture.h"

namespace kivtest {
namespace {

// Runs the named-text calls on a catalog database and checks what they store, find, remove and
// refuse. SetUp opens a database holding kReferenceCatalog into db_, and insert and read both work
// on db_, so a test that wants them on another database swaps that handle in first. insert builds
// a row, hands it to dbInsertSysText and frees it; read builds a Key, copies the text out and
// releases the buffer. Each test leaves transactions to the calls themselves, so trmark must be
// null afterwards.
class SysText : public CatalogRowTest {
  protected:
    void SetUp() override {
        CatalogRowTest::SetUp();
        ASSERT_EQ(sOKAY, openWith("texts", {.text = kReferenceCatalog}, &db_));
    }

    // A row named name holding text, as the SQL engine builds one.
    static _SYS_FILES *row(const std::string &name, const std::string &text, uint64_t version) {
        auto *r = new _SYS_FILES;
        kiv::catalog::fillSysRow(r, name.c_str(), text.c_str(), text.size(), version);
        return r;
    }
    KIV_RETCODE insert(const std::string &name, const std::string &text, uint64_t version = 7,
                       KIV_BOOL_T check = KIV_FALSE) {
        _SYS_FILES *r = row(name, text, version);
        const KIV_RETCODE rc = dbInsertSysText(db_, r, text.c_str(), text.size(), check);
        delete r;
        return rc;
    }

    // A search key over a name, with the buffer it points into. Because key holds the address of
    // this object's own name, a copied Key would still point at the source's buffer; build one in
    // place and keep it alive for the call.
    struct Key {
        char name[SYS_FILES_NAME_LEN] = {};
        KIV_SEARCH_KEY key{};
        explicit Key(const std::string &n, uint16_t prefix = 0) {
            // Copying one byte less than the zeroed buffer keeps a terminator; a longer name is
            // cut. The key then covers the whole buffer, padding included.
            std::strncpy(name, n.c_str(), sizeof name - 1);
            key = KIV_SEARCH_KEY{name, sizeof name, 0, prefix};
        }
    };
    // The text's version and text; the read's code through rc.
    std::string read(const std::string &name, uint64_t *version = nullptr, KIV_RETCODE *rc = nullptr) {
        Key k(name);
        char *data = nullptr;
        const KIV_RETCODE got = dbReadSysText(db_, &k.key, version, &data, db_->head.mtag);
        if (rc != nullptr) *rc = got;
        // A null buffer reads as "", so only rc tells a missing row from an empty text. The copy
        // is taken before the buffer is freed, under the same tag the read was given.
        std::string s = data != nullptr ? data : "";
        if (data != nullptr) PSP_FREE_MEM(data, db_->head.mtag);
        return s;
    }

    KIV_DB db_ = nullptr;
};

TEST_F(SysText, ATextIsStoredReadWithItsVersionAndRemoved) {
    // Five bytes over SYS_FILES_DATA_LEN, so this text takes the large-object path while "p-short"
    // does not.
    const std::string longText = textOfBytes(SYS_FILES_DATA_LEN + 5, true);
    ASSERT_EQ(sOKAY, insert("p-short", "CREATE PROCEDURE p", 3));
    ASSERT_EQ(sOKAY, insert("p-long", longText, 4));
    uint64_t version = 0;
    EXPECT_EQ("CREATE PROCEDURE p", read("p-short", &version));
    EXPECT_EQ(3u, version);
    EXPECT_TRUE(longText == read("p-long", &version)) << "read back whole from the large-object column";
    EXPECT_EQ(4u, version);
    EXPECT_EQ("CREATE PROCEDURE p", read("p-short")) << "the version is not asked for";
    EXPECT_EQ(kReferenceCatalog, stored(db_)) << "the catalog row is another row";

    for (const char *name : {"p-short", "p-long"}) {
        SCOPED_TRACE(name);
        Key k(name);
        ASSERT_EQ(sOKAY, dbRemoveSysText(db_, &k.key));
        KIV_RETCODE rc = sOKAY;
        EXPECT_EQ("", read(name, nullptr, &rc));
        EXPECT_EQ(sNOTFOUND, rc);
        EXPECT_EQ(sNOTFOUND, dbRemoveSysText(db_, &k.key)) << "removed once";
    }
    EXPECT_EQ(0u, blobBytes(db_)) << "the long text's large object went with its row";
    EXPECT_EQ(nullptr, db_->trmark) << "every call ended its transaction";

    char *data = nullptr;
    Key k("p-short");
    // "p-short" is gone by now, so eINVNULLARG instead of sNOTFOUND shows that a null argument is
    // reported ahead of a missing row.
    EXPECT_EQ(eINVNULLARG, dbReadSysText(db_, &k.key, nullptr, nullptr, db_->head.mtag)) << "the text is required";
    EXPECT_EQ(eINVNULLARG, dbReadSysText(db_, nullptr, nullptr, &data, db_->head.mtag));
}

TEST_F(SysText, ACheckedInsertRefusesAnExistingName) {
    ASSERT_EQ(sOKAY, insert("r-one", "first", 1, KIV_TRUE));
    EXPECT_EQ(eDUPLICATE, insert("r-one", "second", 1, KIV_TRUE));
    EXPECT_EQ(eDUPLICATE, checkDuplicateSysText(db_, "r-one"));
    // "r-on" is a prefix of the stored "r-one", so a lookup by prefix would wrongly report a
    // duplicate here.
    EXPECT_EQ(sOKAY, checkDuplicateSysText(db_, "r-on")) << "the name is matched whole";
    EXPECT_EQ(eDUPLICATE, checkDuplicateSysText(db_, SYS_FILES_CATALOG_NAME));
    // Unchecked, the name key refuses it all the same.
    EXPECT_EQ(eDUPLICATE, insert("r-one", "second"));
    EXPECT_EQ("first", read("r-one"));
    EXPECT_EQ(nullptr, db_->trmark);
}

// Trigger rows are those whose name begins with "t-", in any member.
TEST_F(SysText, TriggerRowsAreFoundByTheirPrefix) {
    struct Case {
        std::vector<std::string> names;
        bool has;
    };
    // The second case holds near misses: "tx-1" has no dash after the t, "t" is shorter than the
    // prefix, and "u-1" has another letter.
    const Case cases[] = {
        {{}, false},
        {{"tx-1", "t", "u-1"}, false},
        {{"t-"}, true},
        {{"s-1", "t-upd_owner"}, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, openWith("trig" + std::to_string(n++), {.text = kReferenceCatalog}, &db));
        // insert writes through db_, so the case's handle takes its place while the rows go in,
        // and the fixture's own handle is put back afterwards.
        std::swap(db, db_);
        for (const std::string &name : c.names) ASSERT_EQ(sOKAY, insert(name, "CREATE TRIGGER"));
        std::swap(db, db_);
        KIV_BOOL_T has = KIV_TRUE;
        ASSERT_EQ(sOKAY, dbCheckForTriggers(db, &has));
        EXPECT_EQ(c.has, has != KIV_FALSE);
        // Starts at the wrong answer, so a call that leaves the flag alone fails the check.
        has = !c.has;
        ASSERT_EQ(sOKAY, dbiCheckForTriggers(&db->db_inst[0], &has));
        EXPECT_EQ(c.has, has != KIV_FALSE);
        // With triggers undefined a handle over trigger rows reads only.
        db->trigStatus = KIV_TRIGGERS_UNDEFINED;
        KIV_RETCODE status = sOKAY;
        ASSERT_EQ(sOKAY, dbTriggersInit(db, &status));
        // The call itself returns sOKAY either way; the finding comes through status. With
        // "t-upd_owner" stored it is sTRIGGERSREADONLY and the handle turns read only, while
        // "tx-1" leaves it read-write.
        EXPECT_EQ(c.has ? sTRIGGERSREADONLY : sOKAY, status);
        EXPECT_EQ(c.has ? DB_READ_ONLY : DB_READ_WRITE, db->db_read_only);
        EXPECT_EQ(nullptr, db->trmark);
        ASSERT_EQ(sOKAY, closeDb(db));
    }
}

} // namespace
} // namespace kivtest
