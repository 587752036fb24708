// db_catalog_test.cpp - the catalog row: written at version 1 by the first
// open that brings a catalog, read back into the schema model by every
// later one, compared with the handle's own text and locale, stored inline
// or in the large-object column by its byte length, rewritten with a raised
// version; and the bounded wait of a catalog read behind a writer.
#include <gtest/gtest.h>

#include <string>

#include "catalog_row_fixture.h"
#include "tfs_forward.h"

namespace kivtest {
namespace {

using CatalogRow = CatalogRowTest;

// The reference catalog with another table name: a different text.
std::string otherCatalog() {
    std::string s = kReferenceCatalog;
    const size_t at = s.find("\"name\":\"owner\"");
    EXPECT_NE(std::string::npos, at);
    s.replace(at, 14, "\"name\":\"ownex\"");
    return s;
}

// The reference catalog naming the locale "C".
std::string withLocale() {
    std::string s = kReferenceCatalog;
    const std::string enc = "\"encryption\":\"none\",";
    const size_t at = s.find(enc);
    EXPECT_NE(std::string::npos, at);
    s.insert(at + enc.size(), "\"locale\":\"C\",");
    return s;
}

// The reference catalog padded with blanks to n bytes (still the same
// document).
std::string padded(size_t n) {
    std::string s = kReferenceCatalog;
    EXPECT_LT(s.size(), n);
    s.append(n - s.size(), ' ');
    return s;
}

TEST_F(CatalogRow, ANewDatabaseStoresItsCatalogAtVersionOneAndLaterOpensReadIt) {
    const std::string other = otherCatalog();
    KIV_DB db = nullptr;
    std::string handedBack;
    ASSERT_EQ(sOKAY, openWith("fresh", {.text = kReferenceCatalog}, &db, &handedBack));
    EXPECT_EQ(kReferenceCatalog, handedBack);
    EXPECT_EQ(1u, db->db_inst[0].schemaVersion);
    ASSERT_NE(nullptr, db->sch);
    EXPECT_EQ(db->db_inst[0].sch, db->sch);
    EXPECT_NE(nullptr, sch_find_table_by_name(db->sch, "owner", nullptr));
    EXPECT_STREQ("fresh", sch_name(db->sch)) << "a catalog without name takes the database's";
    EXPECT_EQ(kReferenceCatalog, stored(db));
    ASSERT_EQ(sOKAY, closeDb(db));

    struct Case {
        const char *what;
        const char *db;
        CatalogOpen open;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"the same text", "fresh", {.text = kReferenceCatalog}, sOKAY},
        {"no text loads the stored catalog", "fresh", {}, sOKAY},
        {"no text, read only", "fresh", {.readOnly = true}, sOKAY},
        {"another text", "fresh", {.text = other.c_str()}, eCATMISMATCH},
        {"a database without the row, no text", "empty1", {}, eNODB},
        {"a database without the row, read only with a text",
         "empty2",
         {.text = kReferenceCatalog, .readOnly = true},
         eNODB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.rc, openWith(c.db, c.open, &db));
        if (c.rc == sOKAY) {
            ASSERT_NE(nullptr, db->sch);
            EXPECT_NE(nullptr, sch_find_table_by_name(db->sch, "member", nullptr));
            EXPECT_EQ(1u, db->db_inst[0].schemaVersion) << "reading does not change the version";
            EXPECT_EQ(static_cast<SCHEMA_CHANGE_FCN>(checkForSchemaChange), db->schemaChangeFcn)
                << "starts now reach the reload check";
        } else {
            EXPECT_EQ("inittab", info(db));
            EXPECT_EQ(nullptr, db->sch);
            EXPECT_EQ(nullptr, db->db_inst[0].sch) << "a failed load keeps no model";
            EXPECT_EQ(nullptr, db->schemaChangeFcn);
        }
        ASSERT_EQ(sOKAY, closeDb(db));
    }
    // Neither refused open wrote a catalog.
    for (const char *name : {"empty1", "empty2"}) {
        ASSERT_EQ(eNODB, openWith(name, {}, &db)) << name;
        ASSERT_EQ(sOKAY, closeDb(db));
    }
}

TEST_F(CatalogRow, TheCatalogsLocaleMustBeTheHandles) {
    const std::string located = withLocale();
    struct Case {
        const char *what;
        const char *catalog;
        const char *option;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"a locale, the handle without", located.c_str(), nullptr, eLOCALEMISMATCH},
        {"no locale, the handle with one", kReferenceCatalog, "C", eLOCALEMISMATCH},
        {"the same locale in other case", located.c_str(), "c", sOKAY},
        {"another locale", located.c_str(), "POSIX", eLOCALEMISMATCH},
        {"neither", kReferenceCatalog, nullptr, sOKAY},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_DB db = nullptr;
        const std::string name = "loc" + std::to_string(n++);
        ASSERT_EQ(c.rc, openWith(name, {.text = c.catalog, .locale = c.option}, &db));
        EXPECT_EQ(c.rc == sOKAY, db->sch != nullptr);
        ASSERT_EQ(sOKAY, closeDb(db));
    }
}

// The inline field holds 63,479 bytes and its terminator; 63,480 bytes go
// to the large-object column, however few characters they are.
TEST_F(CatalogRow, TextsGoInlineOrToTheLargeObjectColumnByTheirBytes) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openWith("sizes", {.text = kReferenceCatalog}, &db));
    struct Case {
        size_t bytes;
        bool multiByte;
        bool inBlob;
    };
    const Case cases[] = {
        {SYS_FILES_DATA_LEN - 1, false, false},
        {SYS_FILES_DATA_LEN, false, true},
        {SYS_FILES_DATA_LEN - 1, true, false},
        {SYS_FILES_DATA_LEN, true, true},
        {3 * SYS_FILES_DATA_LEN + 7, true, true},
        {0, false, false},
        {10, false, false},
    };
    uint64_t version = db->db_inst[0].schemaVersion;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.multiByte ? " bytes of two-byte characters" : " bytes"));
        const std::string text = textOfBytes(c.bytes, c.multiByte);
        ASSERT_EQ(c.bytes, text.size());
        ASSERT_EQ(sOKAY, dbiUpdateCatalog(&db->db_inst[0], text.c_str()));
        EXPECT_EQ(++version, db->db_inst[0].schemaVersion) << "each rewrite raises the version by one";
        EXPECT_EQ(c.inBlob ? c.bytes : 0u, blobBytes(db)) << "a shorter text leaves no large object behind";
        db->db_inst[0].schemaVersion = 0;
        const std::string back = stored(db);
        EXPECT_EQ(version, db->db_inst[0].schemaVersion) << "the read gives the stored version";
        EXPECT_EQ(text.size(), back.size());
        EXPECT_TRUE(text == back) << "read back whole";
    }
}

// A catalog too long for the inline field is written to the large-object
// column by the open, read back from there, and compared whole.
TEST_F(CatalogRow, ALongCatalogIsWrittenAndLoadedFromTheLargeObjectColumn) {
    const std::string big = padded(SYS_FILES_DATA_LEN + 100);
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, openWith("big", {.text = big.c_str()}, &db));
    EXPECT_EQ(big.size(), blobBytes(db));
    ASSERT_EQ(sOKAY, closeDb(db));
    ASSERT_EQ(sOKAY, openWith("big", {}, &db));
    EXPECT_NE(nullptr, sch_find_table_by_name(db->sch, "owner", nullptr));
    ASSERT_EQ(sOKAY, closeDb(db));
    ASSERT_EQ(sOKAY, openWith("big", {.text = big.c_str()}, &db)) << "the same text, compared whole";
    ASSERT_EQ(sOKAY, closeDb(db));
    std::string longer = big;
    longer.back() = '\n';
    ASSERT_EQ(eCATMISMATCH, openWith("big", {.text = longer.c_str()}, &db)) << "its last byte differs";
}

// A rewrite of a database that has no catalog row writes version 1.
TEST_F(CatalogRow, ARewriteWithoutRowWritesTheFirstVersion) {
    KIV_DB db = openBare("norow");
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(sOKAY, dbiUpdateCatalog(&db->db_inst[0], kReferenceCatalog));
    EXPECT_EQ(1u, db->db_inst[0].schemaVersion);
    EXPECT_EQ(kReferenceCatalog, stored(db));
    ASSERT_EQ(sOKAY, dbiUpdateCatalog(&db->db_inst[0], kReferenceCatalog));
    EXPECT_EQ(2u, db->db_inst[0].schemaVersion);
}

// A writer that keeps the system-files table locked: the catalog read
// tries its read start again a bounded number of times, then reports the
// lock time-out; once the writer is gone it reads.
TEST_F(CatalogRow, ACatalogReadGivesUpBehindAWriterAfterBoundedRetries) {
    KIV_DB reader = openBare("busy", {.mode = KIV_OPEN_SHARED, .lockTimeout = 0});
    KIV_DB writer = nullptr;
    ASSERT_EQ(sOKAY, openWith("busy", {.text = kReferenceCatalog, .mode = KIV_OPEN_SHARED}, &writer));
    ASSERT_NE(nullptr, reader);
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartUpdate(writer, kSys, 1, KIV_LOCK_NONE, 0, &t));
    {
        ForwardingFcns fwd(tfs());
        char *text = nullptr;
        EXPECT_EQ(eUNAVAIL, dbiReadCatalog(&reader->db_inst[0], &text, reader->head.mtag));
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(kCatalogReadRetries + 1, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
        EXPECT_EQ(nullptr, reader->trmark) << "no mark is left behind";
    }
    ASSERT_EQ(sOKAY, transEnd(t));
    EXPECT_EQ(kReferenceCatalog, stored(reader));
    EXPECT_EQ(1u, reader->db_inst[0].schemaVersion);
}

} // namespace
} // namespace kivtest
