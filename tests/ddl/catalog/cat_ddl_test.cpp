// cat_ddl_test.cpp - the DDL regenerator, byte for byte: schema models loaded
// from hand-written catalog documents and written back out as DDL. Covers
// an empty schema, type lengths (character, large object, decimal, binary,
// arrays; DDL and SQL type names), domains and the defaults and formats
// that columns share with them, key and NOT NULL and check constraints,
// indexes written after the columns, table types and maxrows, references on
// a column and as FOREIGN KEY, sort columns, the action combinations, the
// quoting of texts that the DDL lexer must read back, and a stream that
// refuses writes, which the regenerator reports.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ddl/catalog/cat_ddl.h"
#include "psp/system/fault_inject.h"
#include "kivtest.h"
#include "psp/psp_retcode.h"
#include "base/schema/schema.h"

namespace {

// A catalog document: tables 1 .. ntabs - 1, drawers 5 .. ndrawers - 1.
std::string catalog(int ntabs, int ndrawers, const std::string &drawers, const std::string &domains, int ndoms,
                    const std::string &tables) {
    const std::string t = std::to_string(ntabs), d = std::to_string(ndrawers), n = std::to_string(ndoms);
    return R"({"database":{"catver":1,"dbver":1,"encryption":"none","maxdrawers":)" + d + R"(,"nodrawers":)" + d +
           R"(,"nextdrawer":)" + d + R"(,"nodoms":)" + n + R"(,"maxdoms":)" + n + R"(,"maxtabs":)" + t +
           R"(,"notabs":)" + t + R"(,"nexttab":)" + t + R"(,"drawers":[)" + drawers + R"(],"domains":[)" + domains +
           R"(],"tables":[)" + tables + "]}}";
}

class CatDdl : public ::testing::Test {
  protected:
    void TearDown() override { sch_destroy(sch); }

    void load(const std::string &doc) {
        sch_destroy(sch);
        sch = nullptr;
        ASSERT_EQ(sOKAY, sch_read_database_schema(&sch, nullptr, doc.c_str(), KIV_FALSE));
    }

    // What body writes to a fresh stream, read back from the file.
    std::string written(const std::function<void(PSP_FILE_STREAM)> &body, const char *mode = "w") {
        const std::string path = tmp.file("out.ddl");
        if (std::string(mode) == "r") std::ofstream(path) << "";
        PSP_FILE_STREAM f = psp_fopen(path.c_str(), mode, PSP_FILE_MODE_UTF8);
        EXPECT_NE(nullptr, f);
        if (f == nullptr) return "";
        body(f);
        EXPECT_EQ(0, psp_fclose(f));
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string ddl(KIV_BOOL_T sqlType = KIV_FALSE) {
        return written([&](PSP_FILE_STREAM f) { EXPECT_EQ(sOKAY, catGenerateDDLFromFile(sch, sqlType, f)); });
    }

    kivtest::TempDir tmp;
    SCH_INFO sch = nullptr;
};

TEST_F(CatDdl, EmptySchemaWritesNothing) {
    ASSERT_EQ(sOKAY, sch_create(&sch));
    EXPECT_EQ("", ddl());
    EXPECT_EQ(
        "", written([](PSP_FILE_STREAM f) { EXPECT_EQ(eINVNULLARG, catGenerateDDLFromFile(nullptr, KIV_FALSE, f)); }));
    EXPECT_EQ(eINVNULLARG, catGenerateDDLFromFile(sch, KIV_FALSE, nullptr));
    EXPECT_EQ(eINVNULLARG, GenKeySpec(nullptr, nullptr));
    EXPECT_EQ(eINVNULLARG, GenRefsSpec(nullptr, nullptr));
}

// Stored lengths back to declared ones: a character column keeps a byte for
// its terminator; large objects have no length; a decimal writes its scale
// only when it has one. Defaults by type family; a dropped column is left
// out.
TEST_F(CatDdl, TypeLengthsAndNames) {
    load(catalog(2, 7,
                 R"J({"dwrid":5,"tabid":"1(kinds)","srcid":1,"type":"table"},
                    {"dwrid":6,"tabid":"1(kinds)","srcid":2,"type":"blob"})J",
                 "", 0,
                 R"J({"tabid":1,"dwrid":5,"name":"kinds","type":"standard","nocols":8,"nextcol":9,"maxcols":9,
                   "columns":[
                     {"colid":0,"name":"c","type":{"data_type":"char","length":41},"defValue":"a\'b"},
                     {"colid":1,"name":"v","type":{"data_type":"varchar","length":81}},
                     {"colid":2,"name":"l","type":{"data_type":"clob"},"dwrid":6},
                     {"colid":3,"name":"d","type":{"data_type":"decimal","length":32}},
                     {"colid":4,"name":"e","type":{"data_type":"decimal","length":32,"scale":4}},
                     {"colid":5,"name":"b","type":{"data_type":"binary","length":8},"defValue":"0A1B"},
                     {"colid":6,"name":"a","type":{"data_type":"int16","noelts":3}},
                     {"colid":7,"name":"i","type":{"data_type":"int32"},"defValue":"7"},
                     {"colid":8,"type":{"data_type":"int8"}}]})J"));
    EXPECT_EQ("CREATE TABLE \"kinds\"\n("
              "\n    \"c\" char(10) DEFAULT 'a''b',"
              "\n    \"v\" varchar(20),"
              "\n    \"l\" clob,"
              "\n    \"d\" decimal(32),"
              "\n    \"e\" decimal(32,4),"
              "\n    \"b\" binary(8) DEFAULT x'0A1B',"
              "\n    \"a\" int16 array[3],"
              "\n    \"i\" int32 DEFAULT 7"
              "\n);\n\n",
              ddl());
    EXPECT_EQ("CREATE TABLE \"kinds\"\n("
              "\n    \"c\" CHAR(10) DEFAULT 'a''b',"
              "\n    \"v\" VARCHAR(20),"
              "\n    \"l\" LONG VARCHAR,"
              "\n    \"d\" DECIMAL(32),"
              "\n    \"e\" DECIMAL(32,4),"
              "\n    \"b\" BINARY(8) DEFAULT x'0A1B',"
              "\n    \"a\" SMALLINT array[3],"
              "\n    \"i\" INTEGER DEFAULT 7"
              "\n);\n\n",
              ddl(KIV_TRUE));
}

// Forms the DDL must read back as they were: dates, times and UUIDs quoted
// unless they are markers; a hash key takes no order; a key under the name
// its columns give it gets no CONSTRAINT.
TEST_F(CatDdl, DefaultsAndKeysThatCompileBack) {
    load(catalog(2, 7,
                 R"J({"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"},
                    {"dwrid":6,"tabid":"1(t)","srcid":1,"type":"hash"})J",
                 "", 0,
                 R"J({"tabid":1,"dwrid":5,"name":"t","type":"standard","nocols":5,"nextcol":5,"maxcols":5,
                   "nokeys":2,"nextkey":2,"maxkeys":2,
                   "columns":[
                     {"colid":0,"name":"d","type":{"data_type":"date"},"defValue":"2024-02-29"},
                     {"colid":1,"name":"n","type":{"data_type":"date"},"defValue":"current_date"},
                     {"colid":2,"name":"u","type":{"data_type":"uuid"},"defValue":"auto"},
                     {"colid":3,"name":"a","type":{"data_type":"int32"},"usage":1,"not_null":""},
                     {"colid":4,"name":"b","type":{"data_type":"int32"},"usage":1,"not_null":""}],
                   "keys":[
                     {"keyid":0,"dwrid":-1,"type":"unique","method":"avl","nocols":2,
                      "cols":[{"colid":"3(a)","order":"desc"},{"colid":"4(b)","order":"asc"}]},
                     {"keyid":1,"dwrid":6,"type":"unique","method":"hash","nocols":2,
                      "cols":[{"colid":"4(b)","order":"asc"},{"colid":"3(a)","order":"asc"}]}]})J"));
    EXPECT_EQ("CREATE TABLE \"t\"\n("
              "\n    \"d\" date DEFAULT DATE '2024-02-29',"
              "\n    \"n\" date DEFAULT current_date,"
              "\n    \"u\" uuid DEFAULT auto,"
              "\n    \"a\" int32 NOT NULL,"
              "\n    \"b\" int32 NOT NULL,"
              "\n     UNIQUE KEY USING AVL_TREE(\"a\" desc, \"b\" asc),"
              "\n     UNIQUE KEY USING HASH(\"b\", \"a\")"
              "\n);\n\n",
              ddl());
}

// Domains with and without a default, check and display; columns declared
// with them write only what differs from the domain (defaults and formats
// compared without case; a domain without a default counts as different).
// Quoted texts come out as the DDL lexer reads them back: apostrophes
// doubled, backslashes escaped, display formats between apostrophes.
TEST_F(CatDdl, DomainsAndWhatColumnsShareWithThem) {
    load(catalog(2, 6, R"J({"dwrid":5,"tabid":"1(acct)","srcid":1,"type":"table"})J",
                 R"J({"domid":0,"name":"name_t","type":{"data_type":"char","length":8},
                      "width":20,"format":"say \"x\"'s","defValue":"It\'s a\\b"},
                    {"domid":1,"name":"money","type":{"data_type":"decimal","length":10,"scale":2,
                      "checkStr":"CHECK (VALUE >= 0)"},"width":12,"format":"%.2f","defValue":"0.00"},
                    {"domid":2,"name":"plain","type":{"data_type":"int32"}})J",
                 3,
                 R"J({"tabid":1,"dwrid":5,"name":"acct","type":"standard","nocols":6,"nextcol":6,"maxcols":6,
                   "columns":[
                     {"colid":0,"name":"n","domid":"0(name_t)"},
                     {"colid":1,"name":"n2","domid":"0(name_t)","defValue":"IT\'S A\\B"},
                     {"colid":2,"name":"m","domid":"1(money)","defValue":"1.00"},
                     {"colid":3,"name":"p","domid":"2(plain)","defValue":"5"},
                     {"colid":4,"name":"f","domid":"1(money)","format":"%.2F","width":9},
                     {"colid":5,"name":"g","domid":"1(money)","format":"%.3f","width":9}]})J"));
    EXPECT_EQ("CREATE DOMAIN \"name_t\" AS char(7)\n     DEFAULT 'It''s a\\\\b' DISPLAY(20, 'say \"x\"''s');\n\n"
              "CREATE DOMAIN \"money\" AS decimal(10,2)\n     DEFAULT 0.00 CHECK (VALUE >= 0) DISPLAY(12, '%.2f');\n\n"
              "CREATE DOMAIN \"plain\" AS int32\n    ;\n\n"
              "CREATE TABLE \"acct\"\n("
              "\n    \"n\" \"name_t\","
              "\n    \"n2\" \"name_t\","
              "\n    \"m\" \"money\" DEFAULT 1.00,"
              "\n    \"p\" \"plain\" DEFAULT 5,"
              "\n    \"f\" \"money\","
              "\n    \"g\" \"money\""
              "\n        display(9, '%.3f')"
              "\n);\n\n",
              ddl());
    // The domain's length is the characters and the terminator; its columns
    // hold as many characters as a column declared CHAR(7).
    SCH_TBL_INFO_C acct = sch_find_table_by_name(sch, "acct", nullptr);
    ASSERT_NE(nullptr, acct);
    EXPECT_EQ(8, sch_type_length(sch_dom_type_c(sch_col_domain(sch_find_col_by_name(acct, "n")))));
    EXPECT_EQ(29, sch_col_length(sch_find_col_by_name(acct, "n")));
    // Domains keep their DDL type names when SQL names are asked for.
    EXPECT_EQ(0u, ddl(KIV_TRUE).find("CREATE DOMAIN \"name_t\" AS char(7)\n"));
}

// Column constraints (check, NOT NULL, the column's own key) with and
// without names of their own; keys made by CREATE INDEX after the columns;
// the table's check; a circular table with maxrows and a temporary table.
TEST_F(CatDdl, ConstraintsKeysAndTableTypes) {
    load(catalog(3, 10,
                 R"J({"dwrid":5,"tabid":"1(emp)","srcid":1,"type":"table"},
                    {"dwrid":6,"tabid":"1(emp)","srcid":0,"type":"btree"},
                    {"dwrid":7,"tabid":"1(emp)","srcid":1,"type":"hash"},
                    {"dwrid":8,"tabid":"1(emp)","srcid":2,"type":"btree"},
                    {"dwrid":9,"tabid":"2(tmp)","srcid":2,"type":"table"})J",
                 "", 0,
                 R"J({"tabid":1,"dwrid":5,"name":"emp","type":"circular","maxrows":100,
                   "checkStr":"CHECK (salary > grade)","checkName":"ck_emp",
                   "nocols":6,"nextcol":6,"maxcols":6,"nokeys":4,"nextkey":4,"maxkeys":4,
                   "columns":[
                     {"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1,"not_null":"nn_id"},
                     {"colid":1,"name":"code","type":{"data_type":"char","length":33},"keyid":1,"usage":1,
                      "not_null":"(null)"},
                     {"colid":2,"name":"salary","type":{"data_type":"int32","checkStr":"CHECK (salary < 1000)",
                      "checkName":"ck_salary"},"not_null":"SALARY","usage":1},
                     {"colid":3,"name":"grade","type":{"data_type":"int16","checkStr":"CHECK (grade > 0)",
                      "checkName":"Grade"}},
                     {"colid":4,"name":"dept","type":{"data_type":"int32"},"usage":1},
                     {"colid":5,"name":"hired","type":{"data_type":"date"},"usage":1}],
                   "keys":[
                     {"keyid":0,"dwrid":6,"name":"emp_pk","type":"primary","method":"btree","nocols":1,
                      "cols":[{"colid":"0(id)","order":"asc"}]},
                     {"keyid":1,"dwrid":7,"name":"CODE","type":"unique","method":"hash","nocols":1,
                      "cols":[{"colid":"1(code)","order":"asc"}]},
                     {"keyid":2,"dwrid":8,"name":"by_dept","type":"nonunique","method":"btree","nocols":2,
                      "cols":[{"colid":"4(dept)","order":"asc"},{"colid":"5(hired)","order":"desc"}]},
                     {"keyid":3,"dwrid":-1,"name":"salary","type":"nonunique","method":"avl","nocols":1,
                      "cols":[{"colid":"2(salary)","order":"desc"}]}]},
                  {"tabid":2,"dwrid":9,"name":"tmp","type":"temporary","nocols":1,"nextcol":1,"maxcols":1,
                   "columns":[{"colid":0,"name":"x","type":{"data_type":"int32"}}]})J"));
    EXPECT_EQ("CREATE circular TABLE \"emp\" maxrows 100\n("
              "\n    \"id\" int32"
              "\n        CONSTRAINT \"nn_id\" NOT NULL"
              "\n        CONSTRAINT \"emp_pk\" PRIMARY KEY,"
              "\n    \"code\" char(8) NOT NULL UNIQUE KEY USING HASH,"
              "\n    \"salary\" int32"
              "\n        CONSTRAINT \"ck_salary\" CHECK (salary < 1000) NOT NULL,"
              "\n    \"grade\" int16 CHECK (grade > 0),"
              "\n    \"dept\" int32,"
              "\n    \"hired\" date,"
              "\n    CONSTRAINT \"by_dept\"  KEY(\"dept\" asc, \"hired\" desc),"
              "\n     KEY USING AVL_TREE(\"salary\" desc),"
              "\n    CONSTRAINT \"ck_emp\" CHECK (salary > grade) "
              "\n);\n\n"
              "CREATE temporary TABLE \"tmp\"\n("
              "\n    \"x\" int32"
              "\n);\n\n",
              ddl());
}

// dept(id primary, code unique), site(a, b primary) and emp with four
// references: dept_id -> dept by default name, sorted, both actions;
// dcode -> dept's unique key under a name of its own, on delete only;
// (sa, sb) -> site as a FOREIGN KEY, sorted, on update only; (sb, sa) ->
// site without actions.
const char *const kRefTables = R"J(
  {"tabid":1,"dwrid":5,"name":"dept","type":"standard","nocols":2,"nextcol":2,"maxcols":2,
   "nokeys":2,"nextkey":2,"maxkeys":2,
   "columns":[{"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1},
              {"colid":1,"name":"code","type":{"data_type":"char","length":21},"keyid":1,"usage":1}],
   "keys":[{"keyid":0,"dwrid":6,"name":"id","type":"primary","method":"btree","refcount":1,"nocols":1,
            "cols":[{"colid":"0(id)","order":"asc"}]},
           {"keyid":1,"dwrid":7,"name":"dept_code","type":"unique","method":"btree","refcount":1,"nocols":1,
            "cols":[{"colid":"1(code)","order":"asc"}]}]},
  {"tabid":2,"dwrid":8,"name":"site","type":"standard","nocols":2,"nextcol":2,"maxcols":2,
   "nokeys":1,"nextkey":1,"maxkeys":1,
   "columns":[{"colid":0,"name":"a","type":{"data_type":"int32"},"usage":1},
              {"colid":1,"name":"b","type":{"data_type":"int32"},"usage":1}],
   "keys":[{"keyid":0,"dwrid":9,"name":"site_pk","type":"primary","method":"btree","refcount":2,"nocols":2,
            "cols":[{"colid":"0(a)","order":"asc"},{"colid":"1(b)","order":"asc"}]}]},
  {"tabid":3,"dwrid":10,"name":"emp","type":"standard","nocols":5,"nextcol":5,"maxcols":5,
   "norefs":4,"maxrefs":4,
   "columns":[{"colid":0,"name":"id","type":{"data_type":"int32"},"usage":4},
              {"colid":1,"name":"dept_id","type":{"data_type":"int32"},"refid":0,"r_tabid":"1(dept)",
               "r_colid":"0(id)","usage":2},
              {"colid":2,"name":"dcode","type":{"data_type":"char","length":21},"refid":1,"r_tabid":"1(dept)",
               "r_colid":"1(code)","usage":2},
              {"colid":3,"name":"sa","type":{"data_type":"int32"},"usage":2},
              {"colid":4,"name":"sb","type":{"data_type":"int32"},"usage":2}],
   "refs":[{"refid":0,"dwrid":11,"name":"EMP_DEPT_ID","otabid":"1(dept)","pkeyid":"0(id)","on_upd":"cascade",
            "on_del":"restrict","nocols":1,"nosortcols":1,"cols":["1(dept_id)"],
            "sortcols":[{"colid":"0(id)","order":"desc"}]},
           {"refid":1,"dwrid":12,"name":"fk_code","otabid":"1(dept)","pkeyid":"1(code)","on_del":"set null",
            "nocols":1,"cols":["2(dcode)"]},
           {"refid":2,"dwrid":13,"name":"fk_site","otabid":"2(site)","pkeyid":"0(site_pk)","on_upd":"restrict",
            "nocols":2,"nosortcols":2,"cols":["3(sa)","4(sb)"],
            "sortcols":[{"colid":"0(id)","order":"asc"},{"colid":"1(dept_id)","order":"desc"}]},
           {"refid":3,"dwrid":14,"name":"fk_site2","otabid":"2(site)","pkeyid":"0(site_pk)",
            "nocols":2,"cols":["4(sb)","3(sa)"]}]})J";

const char *const kRefDrawers = R"J(
  {"dwrid":5,"tabid":"1(dept)","srcid":1,"type":"table"},{"dwrid":6,"tabid":"1(dept)","srcid":0,"type":"btree"},
  {"dwrid":7,"tabid":"1(dept)","srcid":1,"type":"btree"},{"dwrid":8,"tabid":"2(site)","srcid":2,"type":"table"},
  {"dwrid":9,"tabid":"2(site)","srcid":0,"type":"btree"},{"dwrid":10,"tabid":"3(emp)","srcid":3,"type":"table"},
  {"dwrid":11,"tabid":"3(emp)","srcid":0,"type":"ref"},{"dwrid":12,"tabid":"3(emp)","srcid":1,"type":"ref"},
  {"dwrid":13,"tabid":"3(emp)","srcid":2,"type":"ref"},{"dwrid":14,"tabid":"3(emp)","srcid":3,"type":"ref"})J";

// A one-column reference is written with its column (CONSTRAINT only for a
// name other than the default, compared without case); a two-column one
// after the keys as FOREIGN KEY. A reference names its key's columns, a
// unique key's as well as a primary key's (without them it would bind to the
// primary key when compiled again).
TEST_F(CatDdl, ReferencesOnTheColumnAndAsForeignKey) {
    load(catalog(4, 15, kRefDrawers, "", 0, kRefTables));
    const std::string text = ddl();
    const std::string emp =
        "CREATE TABLE \"emp\"\n("
        "\n    \"id\" int32,"
        "\n    \"dept_id\" int32  REFERENCES \"dept\"(\"id\")"
        "\n        ORDER BY(\"id\" desc)"
        "\n        ON UPDATE cascade ON DELETE restrict,"
        "\n    \"dcode\" char(5) "
        "\n        CONSTRAINT \"fk_code\" REFERENCES \"dept\"(\"code\")"
        "\n        ON DELETE set null,"
        "\n    \"sa\" int32,"
        "\n    \"sb\" int32,"
        "\n    CONSTRAINT \"fk_site\" FOREIGN KEY(\"sa\", \"sb\") REFERENCES \"site\"(\"a\", \"b\")"
        "\n        ORDER BY(\"id\" asc, \"dept_id\" desc)"
        "\n        ON UPDATE restrict,"
        "\n    CONSTRAINT \"fk_site2\" FOREIGN KEY(\"sb\", \"sa\") REFERENCES \"site\"(\"a\", \"b\")"
        "\n);\n\n";
    EXPECT_EQ("CREATE TABLE \"dept\"\n("
              "\n    \"id\" int32 PRIMARY KEY,"
              "\n    \"code\" char(5)"
              "\n        CONSTRAINT \"dept_code\" UNIQUE KEY"
              "\n);\n\n"
              "CREATE TABLE \"site\"\n("
              "\n    \"a\" int32,"
              "\n    \"b\" int32,"
              "\n    CONSTRAINT \"site_pk\"  PRIMARY KEY(\"a\" asc, \"b\" asc)"
              "\n);\n\n" +
                  emp,
              text);
}

// The four action combinations of the REFERENCES clause.
TEST_F(CatDdl, ReferenceActions) {
    load(catalog(4, 15, kRefDrawers, "", 0, kRefTables));
    SCH_REF_INFO ref = const_cast<SCH_REF_INFO>(sch_find_ref_by_ndx(sch, 3, 3));
    ASSERT_NE(nullptr, ref);
    struct Case {
        KIV_REF_ACTION upd, del;
        const char *tail;
    } const cases[] = {
        {KIV_REF_ACTION_NOVAL, KIV_REF_ACTION_NOVAL, ""},
        {KIV_REF_ACTION_CASCADE, KIV_REF_ACTION_NOVAL, "\n        ON UPDATE cascade"},
        {KIV_REF_ACTION_NOVAL, KIV_REF_ACTION_SET_NULL, "\n        ON DELETE set null"},
        {KIV_REF_ACTION_SET_NULL, KIV_REF_ACTION_RESTRICT, "\n        ON UPDATE set null ON DELETE restrict"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sOKAY, sch_ref_set_on_update(ref, c.upd));
        ASSERT_EQ(sOKAY, sch_ref_set_on_delete(ref, c.del));
        EXPECT_EQ(std::string("REFERENCES \"site\"(\"a\", \"b\")") + c.tail,
                  written([&](PSP_FILE_STREAM f) { EXPECT_EQ(sOKAY, GenRefsSpec(f, ref)); }))
            << c.upd << "/" << c.del;
    }
}

// Every key type and method through GenKeySpec.
TEST_F(CatDdl, KeySpecifications) {
    load(catalog(4, 15, kRefDrawers, "", 0, kRefTables));
    SCH_KEY_INFO key = const_cast<SCH_KEY_INFO>(sch_find_key_by_ndx(sch, 1, 1));
    ASSERT_NE(nullptr, key);
    struct Case {
        KIV_KEY_TYPE type;
        KIV_KEY_METHOD method;
        const char *text;
    } const cases[] = {
        {KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE, " UNIQUE KEY"},
        {KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_HASH, " PRIMARY KEY USING HASH"},
        {KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_AVL, " KEY USING AVL_TREE"},
        {KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_RTREE, " KEY USING R_TREE"},
        {KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_MONO, " UNIQUE MONOTONIC KEY"},
        {KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_ROWID, " KEY"},
        {KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_VIRTUAL, " PRIMARY KEY"},
        {KIV_KEY_TYPE_NOVAL, KIV_KEY_METHOD_NOVAL, ""},
    };
    for (const Case &c : cases) {
        // The setters refuse to change a finished key; the record is plain.
        key->type = c.type;
        key->method = c.method;
        EXPECT_EQ(c.text, written([&](PSP_FILE_STREAM f) { EXPECT_EQ(sOKAY, GenKeySpec(f, key)); }))
            << c.type << "/" << c.method;
    }
}

// A stream that takes no writes gets nothing, and the failure is reported.
TEST_F(CatDdl, RefusedWritesEndTheOutput) {
    load(catalog(4, 15, kRefDrawers, "", 0, kRefTables));
    EXPECT_EQ("",
              written([&](PSP_FILE_STREAM f) { EXPECT_EQ(eFILEIO, catGenerateDDLFromFile(sch, KIV_FALSE, f)); }, "r"));
    SCH_KEY_INFO_C key = sch_find_key_by_ndx(sch, 1, 1);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ("", written([&](PSP_FILE_STREAM f) { EXPECT_EQ(eFILEIO, GenKeySpec(f, key)); }, "r"));
}

// A write that fails part way ends the output: whichever file operation
// fails, the file holds a prefix of the whole text, never a text with a
// window missing in the middle, and the regenerator reports the failure
// although closing the stream succeeds. The table check is long enough that the
// text takes several of the stream's cache windows.
TEST_F(CatDdl, FailedWriteLeavesAPrefix) {
    const std::string check = "CHECK (" + std::string(4000, 'x') + ")";
    load(catalog(2, 6, R"J({"dwrid":5,"tabid":"1(t)","srcid":1,"type":"table"})J", "", 0,
                 R"J({"tabid":1,"dwrid":5,"name":"t","type":"standard","checkStr":")J" + check +
                     R"J(","nocols":1,"nextcol":1,"maxcols":1,
                     "columns":[{"colid":0,"name":"c","type":{"data_type":"int32"}}]})J"));
    const std::string whole = ddl();
    ASSERT_GT(whole.size(), 3u * PSP_FILE_CACHE_SIZE);
    bool failed = true;
    for (uint64_t n = 1; failed && n < 100; ++n) {
        const std::string text = written([&](PSP_FILE_STREAM f) {
            kiv::fault::failFileOpAt(n);
            const KIV_RETCODE rc = catGenerateDDLFromFile(sch, KIV_FALSE, f);
            failed = kiv::fault::fileOpsSeen() >= n;
            kiv::fault::reset();
            EXPECT_EQ(failed ? eFILEIO : sOKAY, rc) << "failing file operation " << n;
        });
        EXPECT_EQ(whole.substr(0, text.size()), text) << "failing file operation " << n;
        if (failed) {
            EXPECT_LT(text.size(), whole.size()) << "failing file operation " << n;
        }
    }
    EXPECT_FALSE(failed);
}

} // namespace
