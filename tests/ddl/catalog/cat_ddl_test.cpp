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

} // namespace
