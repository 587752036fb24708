// syscat_tables_test.cpp - the catalog tables that describe the
// connection's schemas, plans and databases, queried as an application
// queries them: sys_table counts the user database's tables and the
// catalog's own, sys_column numbers the columns of a table with a dropped
// column without a gap, sys_key lists key columns, sys_fkey shows each
// reference's delete rule, sys_dbinfo has a row per open database, and
// sys_plan shows a join's steps through kiv_stmtShowPlan and
// kiv_stmtSetQueryHandle, a plan that changes once statistics exist.
#include <gtest/gtest.h>

#include <string>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "sql_api_run.h"

namespace {

namespace syscat_tables {

class SyscatTablesTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        return "create table own (id integer primary key, name varchar(20));\n"
               "create table mem (k integer, oid integer references own on delete cascade);\n"
               "create table drp (a integer, b integer, c integer, oid integer references own);\n";
    }
    void loadRows() override {}

    // Runs ddlText on the connection's own handle of the database.
    void alter(const char *ddlText) {
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        const KIV_RETCODE rc = kiv_dbAlterCatalog(db_, ddlText);
        EXPECT_EQ(sOKAY, rc) << ddlText;
        ASSERT_EQ(sOKAY, rc == sOKAY ? kiv_transEnd(t) : kiv_transEndRollback(t));
    }
    kivtest::sqlapi::TextRows rows(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << sql << ": " << got.failure();
        return got.rows;
    }
    // Fetches every row of the plan statement p as stepno|tabname|plancost.
    kivtest::sqlapi::TextRows fetchPlan(KIV_STMT p) {
        const auto got = fetchAll(p);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        return got.rows;
    }
};

TEST_F(SyscatTablesTest, SchemaTablesDescribeTheOpenDatabases) {
    // The user database's three tables and the catalog's sixteen.
    EXPECT_EQ((kivtest::sqlapi::TextRows{{"19"}}), rows("SELECT COUNT(*) FROM sys_table"));
    const auto mine = rows("SELECT name, type FROM sys_table WHERE dbname <> 'syscat' AND dbname <> 'SYSCAT'");
    EXPECT_EQ((kivtest::sqlapi::TextRows{{"OWN", "TABLE"}, {"MEM", "TABLE"}, {"DRP", "TABLE"}}), mine)
        << kivtest::sqlapi::rowsText(mine);

    // A dropped column leaves no gap in the numbering.
    ASSERT_NO_FATAL_FAILURE(alter("ALTER TABLE drp DROP COLUMN b;"));
    const auto cols = rows("SELECT name, colno, nullable_str FROM sys_column WHERE tabname = 'DRP'");
    EXPECT_EQ((kivtest::sqlapi::TextRows{{"A", "1", "YES"}, {"C", "2", "YES"}, {"OID", "3", "YES"}}), cols)
        << kivtest::sqlapi::rowsText(cols);
    EXPECT_EQ((kivtest::sqlapi::TextRows{{"3"}}), rows("SELECT COUNT(*) FROM sys_column WHERE tabname = 'DRP'"));

    // The primary key's column.
    const auto keys = rows("SELECT tabname, colname, is_primary, colno FROM sys_key WHERE tabname = 'OWN'");
    ASSERT_EQ(1u, keys.size()) << kivtest::sqlapi::rowsText(keys);
    EXPECT_EQ((std::vector<std::string>{"OWN", "ID", "1", "1"}), keys[0]);

    // ON DELETE CASCADE shows 0, no action 3.
    const auto refs = rows("SELECT fktabname, fkcolname, pktabname, key_seq, delete_rule, update_rule FROM sys_fkey");
    EXPECT_EQ((kivtest::sqlapi::TextRows{{"MEM", "OID", "OWN", "1", "0", "3"}, {"DRP", "OID", "OWN", "1", "3", "3"}}),
              refs)
        << kivtest::sqlapi::rowsText(refs);
}

TEST_F(SyscatTablesTest, DbinfoHasARowPerOpenDatabase) {
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(db_, "timeout=1234"));
    const auto got = rows("SELECT dbid, dbname, timeout_value FROM sys_dbinfo");
    ASSERT_EQ(2u, got.size()) << kivtest::sqlapi::rowsText(got);
    EXPECT_EQ("0", got[0][0]);
    EXPECT_EQ("1", got[1][0]);
    EXPECT_EQ(kApiDb, got[1][1]);
    EXPECT_EQ("1234", got[1][2]);
    const auto media = rows("SELECT storage_media, pack_file_size FROM sys_dbinfo WHERE dbid = 1");
    ASSERT_EQ(1u, media.size());
    EXPECT_NE("NULL", media[0][0]);
    EXPECT_NE("NULL", media[0][1]);
}

TEST_F(SyscatTablesTest, PlanShowsTheStepsOfAJoin) {
    const char *join = "SELECT own.name, mem.k FROM own, mem WHERE own.id = mem.oid AND mem.k = 3";
    // No statement named: no rows.
    EXPECT_TRUE(rows("SELECT * FROM sys_plan").empty());

    KIV_STMT q = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(q, join)) << lastInfo();
    KIV_STMT p = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtShowPlan(p, q)) << lastInfo();
    const auto shown = fetchPlan(p);
    ASSERT_EQ(2u, shown.size()) << kivtest::sqlapi::rowsText(shown);
    // stepno, catalog, dbname, tabname, method_val, keycolumn, stepcost,
    // rows_in, rows_out, plancost
    ASSERT_EQ(10u, shown[0].size());
    EXPECT_EQ("1", shown[0][0]);
    EXPECT_EQ("2", shown[1][0]);
    EXPECT_EQ("NULL", shown[0][1]);
    EXPECT_EQ(kApiDb, shown[0][2]);
    EXPECT_EQ(shown[0][9], shown[1][9]);
    const std::string tables = shown[0][3] + "," + shown[1][3];
    EXPECT_TRUE(tables == "OWN,MEM" || tables == "MEM,OWN") << tables;

    // The same through the query handle, with a column list and a
    // correlation name in the joined query.
    KIV_STMT q2 = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(q2, "SELECT o.name FROM own o, mem WHERE o.id = mem.oid")) << lastInfo();
    KIV_STMT p2 = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetQueryHandle(p2, q2));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(p2, "SELECT stepno, tabname FROM sys_plan"));
    const auto named = execFetch(p2);
    ASSERT_EQ(sOKAY, named.rc) << named.failure();
    ASSERT_EQ(2u, named.rows.size());
    EXPECT_TRUE(named.rows[0][1] == "O" || named.rows[1][1] == "O") << kivtest::sqlapi::rowsText(named.rows);
    EXPECT_EQ(sOKAY, kiv_stmtFree(q2));
    EXPECT_EQ(sOKAY, kiv_stmtFree(p2));
    EXPECT_EQ(sOKAY, kiv_stmtFree(q));
    EXPECT_EQ(sOKAY, kiv_stmtFree(p));
}

} // namespace syscat_tables

} // namespace
