// ddl_schema_actions_test.cpp - the actions that create and alter
// databases, tables and columns: database names under a namespace, CREATE
// DATABASE against the catalog files that exist, ALTER DATABASE reading a
// catalog, CREATE and ALTER TABLE, typed columns (lengths, arrays,
// decimals, large objects) and their display, with every error these
// actions raise.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "actions_fixture.h"
#include "catalog_fixture.h"
#include "base/types/value.h"
#include "ddl/entry/ddl_begin.h"

namespace {

// Runs the database, table and column actions through stmt and checks the code and text they raise
// and the state they leave in ddl. That state carries from one action to the next: a database sets
// sch, a table sets curTab and a column sets curCol, on which later clauses work. Each test opens
// the session with the options it needs, and those that need catalog files keep them in a
// temporary directory used as the namespace.
class DdlSchemaActions : public kivtest::ActionsTest {
  protected:
    // Calls the set-up of SessionTest directly, leaving out that of ActionsTest.
    void SetUp() override { kivtest::SessionTest::SetUp(); } // each test opens its own session

    // Opens the session with the temporary directory as its namespace, so
    // that database names are catalog files there.
    void openInDir(const char *more = "") {
        // The namespace is put in front of the name as it stands (ns_ and shop give ns_shop), so
        // the directory needs its closing slash. Further options in more must begin with a
        // semicolon.
        const std::string options = "namespace=\"" + tmp.path() + "/\"" + more;
        open(options.c_str());
    }
    // Writes the same reference catalog whatever db is; only the file name changes. The close is
    // checked too, because buffered data may fail to reach the file only then.
    void writeCatalog(const char *db) {
        const std::string path = tmp.file(std::string(db) + ".cat");
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string text = kivtest::kReferenceCatalog;
        ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), f));
        ASSERT_EQ(0, std::fclose(f));
    }
    DATA_TYPE type(KIV_TYPE t, uint16_t prec = 0, uint8_t scale = 0, uint16_t elts = 0) {
        // The argument order differs from the field order: the element count comes last here but
        // second in DATA_TYPE, so type(KIV_INT32, 0, 0, 4) is an array of 4.
        return DATA_TYPE{t, elts, prec, scale};
    }

    kivtest::TempDir tmp;
};

TEST_F(DdlSchemaActions, DatabaseNamesTakeTheNamespaceAndTheDefaultName) {
    // No name and the word default in any case both mean the session's default database, db, and
    // the namespace goes in front of that as well.
    struct Case {
        const char *options, *name, *want;
    } const cases[] = {
        {"", "shop", "shop"}, {"namespace=ns_", "shop", "ns_shop"}, {"namespace=ns_", "DEFAULT", "ns_db"},
        {"", nullptr, "db"},  {"namespace=ns_", nullptr, "ns_db"},  {"", "default", "db"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + (c.name != nullptr ? c.name : "(none)"));
        open(c.options);
        EXPECT_STREQ(c.want, makeDbName(ddl, c.name));
        (void)end(nullptr); // nothing was built
    }
    // Without a default name and without a namespace there is no name.
    ASSERT_EQ(sOKAY, ddlBegin(nullptr, nullptr, cattag, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &ddl));
    // Without a default name makeDbName returns null, and the two actions below must turn that
    // into eDDL_NODBNAME.
    EXPECT_EQ(nullptr, makeDbName(ddl, "default"));
    EXPECT_EQ(eDDL_NODBNAME, stmt([&] { ddlCreateDatabaseEx(ddl, "default", &pos); }));
    EXPECT_EQ(eDDL_NODBNAME, stmt([&] { ddlAlterDatabase(ddl, nullptr, &pos); }));
}

TEST_F(DdlSchemaActions, CreateDatabaseMakesANewSchemaUnlessItsCatalogExists) {
    writeCatalog("old");
    openInDir();
    // The file that stops this is old.cat in the directory, but the text raised is the database
    // name without the extension.
    EXPECT_EQ(eDDL_DBEXISTS, stmt([&] { ddlCreateDatabaseEx(ddl, "old", &pos); }));
    EXPECT_EQ(tmp.path() + "/old", lastRaise().second);
    // A refused CREATE leaves no schema behind, which is why the next one can succeed in the same
    // session.
    EXPECT_EQ(nullptr, ddl->sch);

    ASSERT_EQ(sOKAY, stmt([&] { ddlCreateDatabaseEx(ddl, "fresh", &pos); }));
    ASSERT_NE(nullptr, ddl->sch);
    EXPECT_EQ(tmp.path() + "/fresh", std::string(ddl->sch->name));
    EXPECT_EQ(141u, ddl->sch->catver);
    EXPECT_EQ(1u, ddl->sch->dbver);
    EXPECT_EQ(ddlCREATEDB, ddl->stype);
    EXPECT_FALSE(ddl->alter_db);
    // The name other is free; the error comes from the database already being created in this
    // session.
    EXPECT_EQ(eDDL_CRDBACTIVE, stmt([&] { ddlCreateDatabaseEx(ddl, "other", &pos); }));

    (void)end(nullptr);
    // The option is given when a session is opened, so the earlier session is ended first.
    openInDir(";overwrite=yes");
    EXPECT_EQ(sOKAY, stmt([&] { ddlCreateDatabaseEx(ddl, "old", &pos); })) << "overwrite allows it";
}

TEST_F(DdlSchemaActions, AlterDatabaseReadsTheCatalog) {
    writeCatalog("shop");
    openInDir();
    EXPECT_EQ(eNODB, stmt([&] { ddlAlterDatabase(ddl, "nothing", &pos); }));
    EXPECT_EQ(tmp.path() + "/nothing", lastRaise().second);
    ASSERT_EQ(sOKAY, stmt([&] { ddlAlterDatabase(ddl, "shop", &pos); }));
    ASSERT_NE(nullptr, ddl->sch);
    // The name comes from the catalog that was read, unlike after CREATE DATABASE, where it
    // includes the namespace path.
    EXPECT_STREQ("shop", ddl->sch->name);
    EXPECT_TRUE(ddl->alter_db);
    EXPECT_EQ(ddlALTERDB, ddl->stype);
    // With no database named, the table is looked up in the one just opened, and OWNER finds
    // owner.
    ASSERT_EQ(sOKAY, stmt([&] { ddlAlterTable(ddl, nullptr, "OWNER", &pos); }));
    EXPECT_STREQ("owner", ddl->curTab->ti->name);
    EXPECT_FALSE(ddl->curTab->newTable);
    EXPECT_EQ(eTABNOTFOUND, stmt([&] { ddlAlterTable(ddl, nullptr, "nope", &pos); }));
    EXPECT_EQ("nope", lastRaise().second);
}

TEST_F(DdlSchemaActions, CreateTableMakesTheDatabaseAndTheTable) {
    open();
    // No database has been created, so this action first makes one under the default name.
    ASSERT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, "t", &pos); }));
    ASSERT_NE(nullptr, ddl->sch);
    EXPECT_STREQ("db", ddl->sch->name) << "the session's default database";
    SCH_TBL_INFO t = ddl->curTab->ti;
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("t", t->name);
    EXPECT_TRUE(ddl->curTab->newTable);
    ASSERT_NE(nullptr, t->drawer);
    EXPECT_EQ(KIV_DRAWER_TABLE, t->drawer->type);
    EXPECT_EQ(ddlCRTABLE, ddl->stype);

    ASSERT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_VIRTUAL, nullptr, "v", &pos); }));
    // A virtual table stores no rows of its own here, so it gets no drawer, unlike the standard
    // table above.
    EXPECT_EQ(nullptr, ddl->curTab->ti->drawer);
    EXPECT_EQ(KIV_TABLE_VIRTUAL, ddl->curTab->ti->type);

    // T clashes with t because case is ignored. For the wrong database the text raised is the one
    // in use, db, not the one written.
    struct Case {
        const char *db, *name;
        KIV_RETCODE want;
        const char *info;
    } const cases[] = {{nullptr, "T", eDDL_DUPTABNAME, "T"}, {"elsewhere", "u", eDDL_WRONGDB, "db"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, c.db, c.name, &pos); }));
        EXPECT_EQ(c.info, lastRaise().second);
    }
    // Many tables: the table array grows.
    for (int i = 0; i < 60; ++i) {
        const std::string name = "t" + std::to_string(i);
        ASSERT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, name.c_str(), &pos); }));
    }
    SCH_TBL_INFO last = findTable(ddl, "t59");
    ASSERT_NE(nullptr, last);
    // After t come v at +1 and t0 to t59 at +2 to +61. The two refused tables must not have used
    // up a number.
    EXPECT_EQ(t->ndx + 61, last->ndx);
    EXPECT_GE(ddl->sch->max_table, last->ndx + 1);
    EXPECT_STREQ("t59", ddl->curTab->ti->name);
}

TEST_F(DdlSchemaActions, NamesAreKeptWithoutACatalogTag) {
    // The third argument, which is cattag in the other direct call, is null here.
    ASSERT_EQ(sOKAY, ddlBegin("db", nullptr, nullptr, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &ddl));
    const DATA_TYPE i32 = type(KIV_INT32);
    ASSERT_EQ(sOKAY, stmt([&] {
                  // The four actions run in one statement, each on what the one before made
                  // current. The names are checked after it is over, so they must still be
                  // readable then.
                  ddlCreateDatabaseEx(ddl, "plain", &pos);
                  ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, "t", &pos);
                  ddlAddColumnAsType(ddl, "id", &i32, &pos);
                  ddlSetColumnConstraint(ddl, constraint(ctNOTNULL, "id_nn"), &pos);
              }));
    EXPECT_STREQ("plain", ddl->sch->name);
    EXPECT_STREQ("id_nn", ddl->curCol->not_null_cname);
}

TEST_F(DdlSchemaActions, AlterTableNeedsADatabase) {
    open();
    // ALTER TABLE does not make the default database as CREATE TABLE does; without one it fails.
    EXPECT_EQ(eDBNOTOPEN, stmt([&] { ddlAlterTable(ddl, nullptr, "t", &pos); }));
}

TEST_F(DdlSchemaActions, TypedColumns) {
    open();
    ASSERT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, "t", &pos); }));
    SCH_TBL_INFO t = ddl->curTab->ti;
    struct Case {
        const char *name;
        DATA_TYPE type;
        uint16_t length, elems;
        uint8_t scale;
    };
    // Text precision already counts the terminator: CHAR with 2 is one character, 1 * 4 + 1 = 5
    // bytes, and VARCHAR with 11 is 10 * 4 + 1 = 41. Binary and decimal keep their number as it
    // is, and the precision given for a DATE is dropped to 0.
    const Case cases[] = {
        {"vc", type(KIV_VARCHAR, 11), 41, 0, 0}, // VARCHAR(10): 4 bytes a character and the terminator
        {"ch", type(KIV_CHAR, 2), 5, 0, 0},      {"bin", type(KIV_BINARY, 16), 16, 0, 0},
        {"dec", type(KIV_BCD, 12, 3), 12, 0, 3}, {"ints", type(KIV_INT32, 0, 0, 4), 0, 4, 0},
        {"ts", type(KIV_TIMESTAMP, 6), 6, 0, 0}, {"d", type(KIV_DATE, 9), 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsType(ddl, c.name, &c.type, &pos); }));
        SCH_COL_INFO col = ddl->curCol;
        ASSERT_NE(nullptr, col);
        EXPECT_STREQ(c.name, col->name);
        // For date and time types the expected number is the precision, not a length.
        EXPECT_EQ(c.length,
                  kiv::typeClass(c.type.type) == kiv::kClassDateTime ? sch_col_prec(col) : sch_col_length(col));
        EXPECT_EQ(c.elems, sch_col_num_elems(col));
        EXPECT_EQ(c.scale, sch_col_scale(col));
    }
    const DATA_TYPE blob = type(KIV_BLOB);
    ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsType(ddl, "doc", &blob, &pos); }));
    ASSERT_NE(nullptr, ddl->curCol->drawer);
    EXPECT_EQ(KIV_DRAWER_BLOB, ddl->curCol->drawer->type);
    // The drawer of a large object is tied to its column by the column's index.
    EXPECT_EQ(ddl->curCol->ndx, ddl->curCol->drawer->src_id);

    // Past the first twenty columns the column array grows.
    for (int i = 0; i < 25; ++i) {
        const std::string name = "c" + std::to_string(i);
        const DATA_TYPE i32 = type(KIV_INT32);
        ASSERT_EQ(sOKAY, stmt([&] { ddlAddColumnAsType(ddl, name.c_str(), &i32, &pos); }));
    }
    // Seven typed columns, doc and the 25 added here make 33.
    EXPECT_EQ(33, t->next_col);

    const DATA_TYPE i32 = type(KIV_INT32);
    EXPECT_EQ(eDDL_DUPCOLUMN, stmt([&] { ddlAddColumnAsType(ddl, "VC", &i32, &pos); }));
    EXPECT_EQ("VC", lastRaise().second);
    EXPECT_EQ(eCOLNOTFOUND, stmt([&] { ddlAlterColumn(ddl, "nope", &pos); }));
    EXPECT_EQ("nope", lastRaise().second);
    ASSERT_EQ(sOKAY, stmt([&] { ddlAlterColumn(ddl, "DEC", &pos); }));
    EXPECT_STREQ("dec", ddl->curCol->name);
    EXPECT_EQ(ddlALTCOLUMN, ddl->stype);
    // Works on the current column, which ddlAlterColumn has just set to dec.
    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnDisplay(ddl, 12, "%10.3f", &pos); }));
    EXPECT_STREQ("%10.3f", sch_col_format(ddl->curCol));
    EXPECT_EQ(12, sch_col_width(ddl->curCol));
}

TEST_F(DdlSchemaActions, NoDisplayOnADomainColumn) {
    open();
    ASSERT_EQ(sOKAY, stmt([&] { ddlCreateTable(ddl, KIV_TABLE_STANDARD, nullptr, "t", &pos); }));
    SCH_INFO sch = ddl->sch;
    // Moves the next domain number to 1 before domain 0 is created, the same order in which
    // DropsTest makes its domains.
    ASSERT_EQ(sOKAY, sch_set_next_domain(sch, 1));
    SCH_DOMAIN_INFO dom = nullptr;
    ASSERT_EQ(sOKAY, sch_dom_create(sch, 0, &dom));
    ASSERT_EQ(sOKAY, sch_dom_set_name(dom, "money"));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&dom->type, KIV_INT64, KIV_TRUE));
    SCH_COL_INFO col = nullptr;
    // AddColumn takes no type, which suits a column that gets its type from the domain.
    ASSERT_EQ(sOKAY, stmt([&] { col = AddColumn(ddl, "price", &pos); }));
    ASSERT_EQ(sOKAY, sch_col_set_domain(col, 0));
    // The display clause applies to curCol, so the column has to be made current by hand after
    // AddColumn.
    ddl->curCol = col;
    EXPECT_EQ(eDDL_NOTWITHDOMAIN, stmt([&] { ddlSetColumnDisplay(ddl, 5, "%d", &pos); }));
    // The text raised names the clause that is not allowed, not the column or the domain.
    EXPECT_EQ("DISPLAY clause", lastRaise().second);
}

} // namespace
