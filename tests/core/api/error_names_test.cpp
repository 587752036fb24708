// error_names_test.cpp - the messages of the public calls name what failed:
// the key of a duplicate, the reference of a refused delete or of a missing
// owner, the column of a missing or mistyped value, the option refused and
// its value, and the catalog file that does not open (with the system's
// reason). Each case provokes its error
// through the public calls on an open handle with a recording error
// callback, and checks the code, that the message still starts with the
// error table's text, and that it names the object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "kivcursor.h"
#include "kivtrans.h"

namespace apitest::errnames {

const char *const kNamesDdl =
    "CREATE TABLE item (id INT32, name VARCHAR(20) NOT NULL, qty INT32, CONSTRAINT item_pk PRIMARY KEY (id));\n"
    "CREATE TABLE tag (t INT32, CONSTRAINT tag_once UNIQUE (t));\n"
    "CREATE TABLE part (p INT32, item_id INT32,\n"
    "    CONSTRAINT part_of_item FOREIGN KEY (item_id) REFERENCES item ON DELETE RESTRICT);\n";

struct Report {
    KIV_RETCODE code = sOKAY;
    std::string message;
    int calls = 0;
};

void recordReport(KIV_DB, KIV_RETCODE code, const char *message, void *data) {
    auto *r = static_cast<Report *>(data);
    r->code = code;
    r->message = message != nullptr ? message : "";
    ++r->calls;
}

std::string describe(KIV_RETCODE code) {
    const char *descr = nullptr;
    EXPECT_EQ(sOKAY, kivErrorCodeDef(code, &descr, nullptr));
    return descr != nullptr ? descr : "";
}

class ErrorNames : public DbApiTest {
  protected:
    // A handle open exclusively on a new database of kNamesDdl, with one
    // item (1, 'one') and a part of it.
    KIV_DB namesDb() {
        KIV_DB db = handle();
        if (db == nullptr) return nullptr;
        EXPECT_EQ(sOKAY, kiv_dbSetCatalog(db, kNamesDdl));
        EXPECT_EQ(sOKAY, kiv_dbOpen(db, "names", KIV_OPEN_EXCLUSIVE));
        EXPECT_EQ(sOKAY, insert(db, "item", {{"id", int32Value(1)}, {"name", textValue("one")}}));
        EXPECT_EQ(sOKAY, insert(db, "part", {{"p", int32Value(10)}, {"item_id", int32Value(1)}}));
        EXPECT_EQ(sOKAY, insert(db, "tag", {{"t", int32Value(5)}}));
        return db;
    }

    static KIV_RETCODE insert(KIV_DB db, const char *tbl, const std::vector<std::pair<const char *, KIV_VALUE>> &cols) {
        std::vector<KIV_COLUMN_VALUE> v;
        for (const auto &[name, value] : cols) v.push_back({colId(db, tbl, name), value});
        return kiv_dbInsertRowByValue(db, tableId(db, tbl), v.data(), static_cast<uint32_t>(v.size()), nullptr);
    }

    // Deletes the first row of tbl through a table-scan cursor.
    static KIV_RETCODE deleteFirst(KIV_DB db, const char *tbl) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, tbl), &c));
        if (c == nullptr) return eSYS_ERROR;
        EXPECT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
        const KIV_RETCODE rc = kiv_cursorDeleteRow(c);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return rc;
    }
};

TEST_F(ErrorNames, MessagesNameTheObject) {
    const std::string missingCat = tmp_.file("missing.cat");
    const std::string missingSdl = tmp_.file("missing.sdl");
    struct Case {
        const char *name;
        bool open; // on the open database of namesDb, else on a closed handle
        std::function<KIV_RETCODE(KIV_DB)> provoke;
        KIV_RETCODE code;
        std::vector<std::string> named; // each must be in the message
    };
    const Case cases[] = {
        {"duplicate of a named unique key",
         true,
         [](KIV_DB db) {
             return insert(db, "tag", {{"t", int32Value(5)}});
         },
         eDUPLICATE,
         {"key TAG_ONCE"}},
        {"duplicate of a primary key",
         true,
         [](KIV_DB db) {
             return insert(db, "item", {{"id", int32Value(1)}, {"name", textValue("again")}});
         },
         eDUPLICATE,
         {"key ITEM_PK"}},
        {"delete of an owner with members",
         true,
         [](KIV_DB db) { return deleteFirst(db, "item"); },
         eHASMEMBERS,
         {"reference PART_OF_ITEM"}},
        {"member of an owner that does not exist",
         true,
         [](KIV_DB db) {
             return insert(db, "part", {{"p", int32Value(11)}, {"item_id", int32Value(99)}});
         },
         eREFINTEGRITY,
         {"reference PART_OF_ITEM"}},
        {"not-null column without a value",
         true,
         [](KIV_DB db) {
             return insert(db, "item", {{"id", int32Value(2)}});
         },
         eNOCOLUMNVALUE,
         {"column NAME"}},
        {"value of the wrong type",
         true,
         [](KIV_DB db) {
             return insert(db, "item", {{"id", int32Value(3)}, {"qty", textValue("many")}});
         },
         eTYPEMISMATCH,
         {"column QTY"}},
        {"unknown option",
         true,
         [](KIV_DB db) { return kiv_dbSetOption(db, "no_such_option", "1"); },
         eINVOPTION,
         {"option no_such_option"}},
        {"bad option value",
         true,
         [](KIV_DB db) { return kiv_dbSetOptions(db, "cache_size=lots"); },
         eINVOPTIONVALUE,
         {"option cache_size=lots"}},
        {"catalog file that does not open",
         false,
         [&missingCat](KIV_DB db) { return kiv_dbSetCatalogFromFile(db, missingCat.c_str()); },
         eFILEOPEN,
         {missingCat, "No such file or directory"}},
        {"DDL script file that does not open",
         false,
         [&missingSdl](KIV_DB db) { return kiv_dbSetCatalogFromFile(db, missingSdl.c_str()); },
         eFILEOPEN,
         {missingSdl, "No such file or directory"}},
        {"DDL with an unknown type, given as text",
         false,
         [](KIV_DB db) { return kiv_dbSetCatalog(db, "CREATE TABLE t (\n    a int32,\n    b nope\n);\n"); },
         eDDL_BADDATATYPE,
         {"3:7: error: eDDL_BADDATATYPE", "NOPE"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_DB db = c.open ? namesDb() : handle();
        ASSERT_NE(nullptr, db);
        Report report;
        ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, recordReport, &report));
        EXPECT_EQ(c.code, c.provoke(db));
        EXPECT_EQ(1, report.calls);
        EXPECT_EQ(c.code, report.code);
        EXPECT_NE(std::string::npos, report.message.find(": " + describe(c.code))) << report.message;
        for (const std::string &n : c.named) EXPECT_NE(std::string::npos, report.message.find(n)) << report.message;
        ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, nullptr, nullptr));
        if (!c.open) continue;
        ASSERT_EQ(sOKAY, kiv_dbClose(db));
        ASSERT_EQ(sOKAY, kiv_tfsDropDatabase(tfs(), "names"));
    }
}

} // namespace apitest::errnames
