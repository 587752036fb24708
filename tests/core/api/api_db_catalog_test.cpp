// api_db_catalog_test.cpp - the catalog a closed handle creates its
// database with: catalog files by name (one table of cases: the endings in
// either case, names too short, empty, missing and broken files), the
// catalog given as text (JSON kept by pointer, DDL compiled, NULL), each
// refused on an open handle, and the refusals of live DDL.
#include <fstream>
#include <string>

#include "db_api_fixture.h"

namespace {

class DbCatalog : public apitest::DbApiTest {
  protected:
    // A file in the test's directory holding text; its path.
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = tmp_.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The handle's catalog text and whether the handle owns it.
    static std::string catalogOf(KIV_DB db) { return db->head.catalog != nullptr ? db->head.catalog : "(none)"; }
};

TEST_F(DbCatalog, CatalogFilesByName) {
    const std::string json = catalog_;
    const std::string ddl = "CREATE TABLE gadget (g INT32 PRIMARY KEY, label VARCHAR(8));\n";
    struct Case {
        const char *what;
        std::string file;
        KIV_RETCODE code;
        std::string info;  // the info text of a failure
        const char *table; // a table the database made with the catalog has
    };
    const Case cases[] = {
        {"a JSON catalog in capitals", write("SCHEMA.CAT", json), sOKAY, "", "tag"},
        {"a JSON catalog", write("schema.cat", json), sOKAY, "", "item"},
        {"a DDL file in capitals", write("GADGETS.SDL", ddl), sOKAY, "", "gadget"},
        {"a DDL file in mixed case", write("gadgets.Sdl", ddl), sOKAY, "", "gadget"},
        {"a five-character name", "x.cat", eBADCAT, "dbSetCatalogFromFile", nullptr},
        {"a five-character DDL name", "x.sdl", eBADCAT, "dbSetCatalogFromFile", nullptr},
        {"another ending", write("schema.json", json), eBADCAT, "dbSetCatalogFromFile", nullptr},
        {"an ending without its dot", write("schemacat", json), eBADCAT, "dbSetCatalogFromFile", nullptr},
        {"an empty catalog file", write("empty.cat", ""), eBADCAT, "dbOpenCatalogFile", nullptr},
        {"a missing catalog file", tmp_.file("missing.cat"), eFILEOPEN,
         "dbOpenCatalogFile: file " + tmp_.file("missing.cat") + ": No such file or directory", nullptr},
        {"a missing DDL file", tmp_.file("missing.sdl"), eFILEOPEN,
         "dbCompileCatalog: file " + tmp_.file("missing.sdl") + ": No such file or directory", nullptr},
    };
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_DB db = handle();
        EXPECT_EQ(c.code, kiv_dbSetCatalogFromFile(db, c.file.c_str()));
        if (c.code != sOKAY) {
            EXPECT_EQ(std::to_string(c.code) + " " + c.info, recorded(db));
            EXPECT_EQ(nullptr, db->head.catalog) << "a failure leaves no catalog";
            continue;
        }
        ASSERT_NE(nullptr, db->head.catalog);
        EXPECT_TRUE(db->head.catalogAllocated);
        EXPECT_EQ('{', db->head.catalog[0]) << "the handle keeps JSON";
        // The text the file gave makes the database.
        const std::string name = "made" + std::to_string(++made);
        ASSERT_EQ(sOKAY, kiv_dbOpen(db, name.c_str(), KIV_OPEN_EXCLUSIVE));
        EXPECT_NE(nullptr, table(db, c.table));
        EXPECT_EQ(sOKAY, kiv_dbClose(db));
    }
    KIV_DB db = handle();
    EXPECT_EQ(eINVNULLARG, kiv_dbSetCatalogFromFile(db, nullptr));
}

// A file that is not a catalog is refused by the open that reads it, before
// any database is made with it; a DDL file that does not compile is refused
// at once and leaves the catalog the handle had.
TEST_F(DbCatalog, BrokenCatalogFiles) {
    KIV_DB db = handle();
    ASSERT_EQ(sOKAY, kiv_dbSetCatalogFromFile(db, write("broken.cat", "{\"database\":").c_str()));
    EXPECT_GT(0, kiv_dbOpen(db, "broken", KIV_OPEN_EXCLUSIVE));
    EXPECT_FALSE(db->open);
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("broken.kiv")));

    ASSERT_EQ(sOKAY, kiv_dbSetCatalogFromFile(db, write("good.cat", catalog_).c_str()));
    const std::string before = catalogOf(db);
    EXPECT_GT(0, kiv_dbSetCatalogFromFile(db, write("bad.sdl", "CREATE TABLE (;\n").c_str()));
    EXPECT_EQ(before, catalogOf(db));
    EXPECT_EQ(sOKAY, kiv_dbOpen(db, "good", KIV_OPEN_EXCLUSIVE));
}

TEST_F(DbCatalog, CatalogText) {
    KIV_DB db = handle();
    // JSON: the caller's own text, kept by pointer.
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
    EXPECT_EQ(catalog_.c_str(), db->head.catalog);
    EXPECT_FALSE(db->head.catalogAllocated);
    // DDL: compiled into JSON the handle owns.
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, "CREATE TABLE solo (s INT32);"));
    ASSERT_NE(nullptr, db->head.catalog);
    EXPECT_TRUE(db->head.catalogAllocated);
    EXPECT_EQ('{', db->head.catalog[0]);
    EXPECT_NE(std::string::npos, catalogOf(db).find("\"SOLO\"")) << catalogOf(db);
    // DDL that does not compile leaves it.
    const std::string compiled = catalogOf(db);
    EXPECT_GT(0, kiv_dbSetCatalog(db, "CREATE TABLE solo (s NOSUCHTYPE);"));
    EXPECT_EQ(compiled, catalogOf(db));
    // NULL: no catalog, so no database is made.
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, nullptr));
    EXPECT_EQ(nullptr, db->head.catalog);
    EXPECT_FALSE(db->head.catalogAllocated);
    EXPECT_EQ(eNODB, kiv_dbOpen(db, "solo", KIV_OPEN_EXCLUSIVE));

    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, "CREATE TABLE solo (s INT32);"));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "solo", KIV_OPEN_EXCLUSIVE));
    EXPECT_NE(nullptr, table(db, "solo"));
    // While open the catalog is the database's.
    EXPECT_EQ(eDBOPEN, kiv_dbSetCatalog(db, catalog_.c_str()));
    EXPECT_EQ(eDBOPEN, kiv_dbSetCatalogFromFile(db, write("open.cat", catalog_).c_str()));
}

TEST_F(DbCatalog, LiveDdlRefusals) {
    KIV_DB db = handle();
    EXPECT_EQ(eDBNOTOPEN, kiv_dbAlterCatalog(db, "CREATE TABLE t (x INT32);"));
    db = opened("altered");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(eINVNULLARG, kiv_dbAlterCatalog(db, nullptr));
    EXPECT_EQ("-10022 dbAlterCatalog", recorded(db));
}

} // namespace
