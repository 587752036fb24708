// syscat_query_test.cpp - queries on the system catalog's tables through
// the public interface, beside a user database: the query's read locks
// cover the catalog as well as the user database.
#include <gtest/gtest.h>

#include <string>

#include "sql_api_run.h"

namespace {

namespace syscat_query {

class SyscatQueryTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        return "create table t (id integer primary key, name varchar(20));\n"
               "create table u (k integer);\n";
    }
    void loadRows() override {}
};

TEST_F(SyscatQueryTest, TheCatalogTablesAnswerQueries) {
    // The table types, read from the system catalog while a user database
    // is open: the query takes its read locks in both.
    const auto types = query("SELECT name FROM sys_tabtype ORDER BY name");
    ASSERT_EQ(sOKAY, types.rc) << types.failure();
    ASSERT_FALSE(types.rows.empty());
    const auto count = query("SELECT COUNT(*) FROM sys_tabtype");
    ASSERT_EQ(sOKAY, count.rc) << count.failure();
    ASSERT_EQ(1u, count.rows.size());
    EXPECT_EQ(std::to_string(types.rows.size()), count.rows[0][0]);

    // A catalog table joined with a user table.
    const auto joined = query("SELECT COUNT(*) FROM sys_tabtype, t");
    ASSERT_EQ(sOKAY, joined.rc) << joined.failure();
    EXPECT_EQ("0", joined.rows.at(0).at(0));
}

} // namespace syscat_query

} // namespace
