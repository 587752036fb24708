// cat_file_test.cpp - the catalog file of a database: its name, and reading
// real catalog files (the reference document of catalog_fixture.h) from a
// temporary directory into a schema model named after the database.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ddl/catfile/cat_file.h"
#include "catalog_fixture.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

// Exercises the catalog file layer against real files. Each test that reads writes its documents
// into the temporary directory tmp_, then hands catOpenFile the database path without the
// extension and looks at the return code and the schema it delivers. A delivered schema belongs to
// the test, which destroys it; after a failure the out pointer must still hold what it held
// before.
class CatFileTest : public kivtest::TempDirTest {
  protected:
    void write(const std::string &path, const std::string &text) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f) << path;
        // An ASSERT in a void helper leaves only the helper, so a failed write marks the test
        // failed but the caller goes on.
        ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), f));
        ASSERT_EQ(0, std::fclose(f));
    }
};

TEST(CatMakeFileName, AppendsTheExtensionAndKeepsTheDirectory) {
    kivtest::Tag tag;
    struct Case {
        const char *db, *want;
    } const cases[] = {{"shop", "shop.cat"}, {"a/b/shop", "a/b/shop.cat"}, {"", ".cat"}, {"x.cat", "x.cat.cat"}};
    // The extension is added whatever the name ends in, so "x.cat" gives "x.cat.cat" and an empty
    // name gives ".cat". The result is allocated under the tag passed in and is freed here with
    // that same tag.
    for (const Case &c : cases) {
        const char *name = catMakeFileName(c.db, tag.get());
        ASSERT_NE(nullptr, name) << c.db;
        EXPECT_STREQ(c.want, name);
        PSP_FREE_MEM(const_cast<char *>(name), tag.get());
    }
}

TEST_F(CatFileTest, ReadsTheCatalogTwoDirectoriesDownAndNamesTheSchemaByTheLastComponent) {
    ASSERT_EQ(0, ::mkdir(tmp_.file("a").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(tmp_.file("a/b").c_str(), 0700));
    write(tmp_.file("a/b/shop.cat"), kivtest::kReferenceCatalog);

    SCH_INFO sch = nullptr;
    ASSERT_EQ(sOKAY, catOpenFile(tmp_.file("a/b/shop").c_str(), KIV_TRUE, nullptr, &sch));
    ASSERT_NE(nullptr, sch);
    EXPECT_STREQ("shop", sch_name(sch));
    EXPECT_EQ(3u, sch_num_tables(sch)); // the document's three table slots
    EXPECT_NE(nullptr, sch_find_table_by_name(sch, "owner", nullptr));
    EXPECT_NE(nullptr, sch_find_table_by_name(sch, "member", nullptr));
    sch_destroy(sch);
}

TEST_F(CatFileTest, FailuresLeaveTheOutSchemaAlone) {
    write(tmp_.file("broken.cat"), "{\"database\":{\"catver\":1,");
    write(tmp_.file("notjson.cat"), "this is no catalog");
    struct Case {
        const char *db;
        KIV_RETCODE want;
    } const cases[] = {
        {"missing", eNODB},   // no such file
        {"broken", eBADCAT},  // cut short inside the database object
        {"notjson", eBADCAT}, // no JSON document at all: the loader's code, not eNODB
    };
    for (const Case &c : cases) {
        // Null would not do as the starting value, since an untouched pointer could not be told
        // from one reset to null. The value is only compared, not followed.
        SCH_INFO sch = reinterpret_cast<SCH_INFO>(&sch); // any value that must survive
        const SCH_INFO before = sch;
        EXPECT_EQ(c.want, catOpenFile(tmp_.file(c.db).c_str(), KIV_FALSE, nullptr, &sch)) << c.db;
        EXPECT_EQ(before, sch) << c.db;
    }
    SCH_INFO sch = nullptr;
    EXPECT_EQ(eNODB, catOpenFile(tmp_.path().c_str(), KIV_FALSE, nullptr, &sch)) << "a directory is no catalog";
    EXPECT_EQ(eINVNULLARG, catOpenFile(nullptr, KIV_FALSE, nullptr, &sch));
    EXPECT_EQ(eINVNULLARG, catOpenFile("x", KIV_FALSE, nullptr, nullptr));
}

TEST_F(CatFileTest, AnEmptyNameReadsTheFileNamedByTheExtensionAlone) {
    write(tmp_.file(".cat"), kivtest::kReferenceCatalog);
    const std::string dir = tmp_.path();
    // An empty name leads to the relative path ".cat", which is found only from inside the
    // directory. The working directory belongs to the whole process, so it is changed in a child
    // and the other tests keep theirs.
    KIV_EXPECT_CHILD_OK([&] {
        ASSERT_EQ(0, ::chdir(dir.c_str()));
        SCH_INFO sch = nullptr;
        ASSERT_EQ(sOKAY, catOpenFile("", KIV_FALSE, nullptr, &sch));
        EXPECT_STREQ("", sch_name(sch));
        EXPECT_NE(nullptr, sch_find_table_by_name(sch, "owner", nullptr));
        sch_destroy(sch);
    });
}

} // namespace
