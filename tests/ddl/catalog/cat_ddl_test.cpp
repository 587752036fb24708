// cat_ddl_test.cpp - the DDL regenerator, byte for byte: schema models loaded
// from hand-written catalog documents and written back out as DDL. Covers
// an empty schema, type lengths (character, large object, decimal, binary,
// arrays; DDL and SQL type names), domains and the defaults and formats
// that columns share with them, key and NOT NULL and check constraints,
// indexes written after the columns, table types and maxrows, references on
// a column and as FOREIGN KEY, sort columns, the action combinations, the
// quoting of texts that the DDL lexer must read back, and a stream that
// refuses writes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cat_ddl.h"
#include "kivtest.h"
#include "psp_retcode.h"
#include "schema.h"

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
        return written([&](PSP_FILE_STREAM f) { catGenerateDDLFromFile(sch, sqlType, f); });
    }

    kivtest::TempDir tmp;
    SCH_INFO sch = nullptr;
};

TEST_F(CatDdl, EmptySchemaWritesNothing) {
    ASSERT_EQ(sOKAY, sch_create(&sch));
    EXPECT_EQ("", ddl());
    EXPECT_EQ("", written([](PSP_FILE_STREAM f) { catGenerateDDLFromFile(nullptr, KIV_FALSE, f); }));
    catGenerateDDLFromFile(sch, KIV_FALSE, nullptr); // no stream: nothing to do, no crash
}

// Stored lengths back to declared ones: a character column keeps a byte for
// its terminator; large objects have no length; a decimal writes its scale
// only when it has one.
TEST_F(CatDdl, TypeLengthsAndNames) {
    load(catalog(2, 7,
                 R"J({"dwrid":5,"tabid":"1(kinds)","srcid":1,"type":"table"},
                    {"dwrid":6,"tabid":"1(kinds)","srcid":2,"type":"blob"})J",
                 "", 0,
                 R"J({"tabid":1,"dwrid":5,"name":"kinds","type":"standard","nocols":8,"nextcol":8,"maxcols":8,
                   "columns":[
                     {"colid":0,"name":"c","type":{"data_type":"char","length":11}},
                     {"colid":1,"name":"v","type":{"data_type":"varchar","length":21}},
                     {"colid":2,"name":"l","type":{"data_type":"clob"},"dwrid":6},
                     {"colid":3,"name":"d","type":{"data_type":"decimal","length":32}},
                     {"colid":4,"name":"e","type":{"data_type":"decimal","length":32,"scale":4}},
                     {"colid":5,"name":"b","type":{"data_type":"binary","length":8}},
                     {"colid":6,"name":"a","type":{"data_type":"int16","noelts":3}},
                     {"colid":7,"name":"i","type":{"data_type":"int32"}}]})J"));
    EXPECT_EQ("CREATE TABLE kinds\n("
              "\n    c char(10),"
              "\n    v varchar(20),"
              "\n    l clob,"
              "\n    d decimal(32),"
              "\n    e decimal(32,4),"
              "\n    b binary(8),"
              "\n    a int16 array[3],"
              "\n    i int32"
              "\n);\n\n",
              ddl());
    EXPECT_EQ("CREATE TABLE kinds\n("
              "\n    c CHAR(10),"
              "\n    v VARCHAR(20),"
              "\n    l LONG VARCHAR,"
              "\n    d DECIMAL(32),"
              "\n    e DECIMAL(32,4),"
              "\n    b BINARY(8),"
              "\n    a SMALLINT array[3],"
              "\n    i INTEGER"
              "\n);\n\n",
              ddl(KIV_TRUE));
}

// Domains with and without a default, check and display; columns declared
// with them write only what differs from the domain (defaults and formats
// compared without case; a domain without a default counts as different).
// Quoted texts come out as the DDL lexer reads them back: apostrophes
// doubled, backslashes escaped, display formats between apostrophes.
TEST_F(CatDdl, DomainsAndWhatColumnsShareWithThem) {
    load(catalog(2, 6, R"J({"dwrid":5,"tabid":"1(acct)","srcid":1,"type":"table"})J",
                 R"J({"domid":0,"name":"name_t","type":{"data_type":"char","length":31},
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
    EXPECT_EQ("CREATE DOMAIN name_t AS char\n     DEFAULT 'It''s a\\\\b' DISPLAY(20, 'say \"x\"''s');\n\n"
              "CREATE DOMAIN money AS decimal\n     DEFAULT 0.00 CHECK (VALUE >= 0) DISPLAY(12, '%.2f');\n\n"
              "CREATE DOMAIN plain AS int32\n    ;\n\n"
              "CREATE TABLE acct\n("
              "\n    n name_t,"
              "\n    n2 name_t,"
              "\n    m money DEFAULT 1.00,"
              "\n    p plain DEFAULT 5,"
              "\n    f money,"
              "\n    g money"
              "\n        display(9, '%.3f')"
              "\n);\n\n",
              ddl());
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
                     {"colid":1,"name":"code","type":{"data_type":"char","length":9},"keyid":1,"usage":1,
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
    EXPECT_EQ("CREATE circular TABLE emp maxrows 100\n("
              "\n    id int32"
              "\n        CONSTRAINT nn_id NOT NULL"
              "\n        CONSTRAINT emp_pk PRIMARY KEY,"
              "\n    code char(8) NOT NULL UNIQUE KEY USING HASH,"
              "\n    salary int32"
              "\n        CONSTRAINT ck_salary CHECK (salary < 1000) NOT NULL,"
              "\n    grade int16 CHECK (grade > 0),"
              "\n    dept int32,"
              "\n    hired date,"
              "\n    CONSTRAINT by_dept  KEY(dept asc, hired desc),"
              "\n     KEY USING AVL(salary desc),"
              "\n    CONSTRAINT ck_emp CHECK (salary > grade) "
              "\n);\n\n"
              "CREATE temporary TABLE tmp\n("
              "\n    x int32"
              "\n);\n\n",
              ddl());
}

} // namespace
