// syscat_routines_test.cpp - the catalog tables of what a connection can
// call and of keys and triggers, queried as an application queries them:
// sys_proc and sys_proccol list stored routines (loaded from their stored
// text on first sight) and the functions of UDF modules, drop routines that
// were dropped, and refuse to open over a routine that cannot be loaded;
// sys_spcol and sys_stat describe keys with live counts; sys_trigger lists
// the stored triggers.
#include <gtest/gtest.h>

#include <string>

#include "kivsql.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql_api_run.h"

namespace {

namespace syscat_routines {

using kivtest::sqlapi::CellRow;
using kivtest::sqlapi::rowsText;
using kivtest::sqlapi::TextRows;

KIV_RETCODE scalarCall(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *, KIV_VALUE *) { return sOKAY; }
KIV_RETCODE aggCall(KIV_STMT, void *, void *, uint16_t, const KIV_VALUE *) { return sOKAY; }
KIV_RETCODE aggResult(KIV_STMT, void *, void *, KIV_VALUE *) { return sOKAY; }
KIV_RETCODE aggReset(KIV_STMT, void *, void *) { return sOKAY; }

UDFLOADTABLE udfRow(const char *name, KIV_TYPE type, bool aggregate) {
    UDFLOADTABLE r{};
    std::string(name).copy(r.udfName, sizeof r.udfName - 1);
    r.udfType = type;
    if (aggregate) {
        r.udfAggCall = aggCall;
        r.udfAggResult = aggResult;
        r.udfAggReset = aggReset;
    } else {
        r.udfScalarCall = scalarCall;
    }
    return r;
}

class SyscatRoutinesTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        return "create table pk2 (a integer, b integer, v integer, primary key (a, b));\n"
               "create table plain (x integer, y char(10));\n"
               "create index plain_x on plain (x);\n";
    }
    void loadRows() override {
        insertRows("pk2", {"a", "b", "v"}, {CellRow{1, 1, 0}, CellRow{1, 2, 0}, CellRow{2, 1, 0}});
        insertRows("plain", {"x", "y"}, {CellRow{5, "e"}, CellRow{5, "f"}});
    }

    OPEN_DB *odp() {
        for (uint16_t i = 1; i < hdbc_->nodbs; ++i)
            if (hdbc_->dbs[i].hDb == db_) return &hdbc_->dbs[i];
        ADD_FAILURE() << "the database is not open";
        return nullptr;
    }
    // Stores a routine's CREATE text as the database keeps it and registers
    // its name as the open does, not loaded yet.
    void storeRoutine(const char *name, uint64_t version, const char *text) {
        const std::string row = std::string(ZSQL_PROC_PREFIX) + name;
        ASSERT_EQ(sOKAY, catStoreSysText(odp(), row.c_str(), version, text));
        ASSERT_NE(nullptr, catRegisterProc(hdbc_, name, nullptr, kApiDb));
        ASSERT_EQ(ptNOTLOADED, findProc(hdbc_, kApiDb, name)->pDefn->ptype);
    }
    TextRows rows(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << sql << ": " << got.failure();
        return got.rows;
    }
};

// A procedure of three arguments, loaded from its stored text when the
// table is first read, and a module of a scalar and an aggregate function.
TEST_F(SyscatRoutinesTest, RoutinesAndFunctionsAreListedWithTheirArguments) {
    ASSERT_NO_FATAL_FAILURE(
        storeRoutine("moveit", 7,
                     "CREATE PROCEDURE moveit(IN a INTEGER, OUT b SMALLINT, INOUT c DOUBLE) MODIFIES SQL DATA "
                     "UPDATE plain SET x = a WHERE x = c"));
    ASSERT_NO_FATAL_FAILURE(storeRoutine("peek", 8, "CREATE PROCEDURE peek(IN k INTEGER) READS SQL DATA SELECT k"));
    const UDFLOADTABLE udfs[] = {udfRow("twice", KIV_INT32, false), udfRow("prod", KIV_DOUBLE, true)};
    ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, 2, udfs, nullptr, 8));

    // Routine names are kept as the compiler writes them, upper case.
    const auto procs = rows("SELECT name, procedure_type, catalog, num_input_params FROM sys_proc");
    EXPECT_EQ((TextRows{{"MOVEIT", "1", "NULL", "NULL"},
                        {"PEEK", "1", "NULL", "NULL"},
                        {"twice", "2", "NULL", "NULL"},
                        {"prod", "2", "NULL", "NULL"}}),
              procs)
        << rowsText(procs);
    EXPECT_NE(ptNOTLOADED, findProc(hdbc_, kApiDb, "moveit")->pDefn->ptype);
    EXPECT_EQ((TextRows{{"MOVEIT", kApiDb}, {"PEEK", kApiDb}}),
              rows("SELECT name, dbname FROM sys_proc WHERE procedure_type = 1"));

    // The arguments of a routine that changes data may be NULL, those of
    // one that only reads may not; a function's result may.
    const auto args = rows("SELECT procname, name, column_type, ordinal_position, type_name, nullable, is_nullable, "
                           "specific_name FROM sys_proccol");
    EXPECT_EQ((TextRows{{"MOVEIT", "A", "1", "1", "INTEGER", "1", "YES", "MOVEIT"},
                        {"MOVEIT", "B", "4", "2", "SMALLINT", "1", "YES", "MOVEIT"},
                        {"MOVEIT", "C", "2", "3", "DOUBLE", "1", "YES", "MOVEIT"},
                        {"PEEK", "K", "1", "1", "INTEGER", "0", "NO", "PEEK"},
                        {"twice", "", "5", "0", "INTEGER", "1", "YES", "twice"},
                        {"prod", "", "5", "0", "DOUBLE", "1", "YES", "prod"}}),
              args)
        << rowsText(args);
    // The lengths: an argument's is its type's fixed length, a function's
    // its type's column size.
    const auto sizes = rows("SELECT buffer_length, column_size, num_prec_radix FROM sys_proccol");
    EXPECT_EQ((TextRows{{"4", "10", "10"},
                        {"2", "5", "10"},
                        {"8", "15", "10"},
                        {"4", "10", "10"},
                        {"10", "10", "10"},
                        {"15", "15", "10"}}),
              sizes)
        << rowsText(sizes);
}

// A routine dropped on the connection is not listed; one whose stored row
// went (dropped by another connection) leaves the table as it is read; one
// whose text cannot be compiled makes the tables refuse to open.
TEST_F(SyscatRoutinesTest, DroppedRoutinesGoAndOnesThatCannotLoadAreRefused) {
    ASSERT_NO_FATAL_FAILURE(storeRoutine("keep", 1, "CREATE PROCEDURE keep() SELECT 1"));
    ASSERT_NO_FATAL_FAILURE(storeRoutine("dropped", 2, "CREATE PROCEDURE dropped() SELECT 1"));
    ASSERT_NE(nullptr, catRegisterProc(hdbc_, "gone", nullptr, kApiDb)); // no stored row
    catRemoveProcFromTable(hdbc_, findProc(hdbc_, kApiDb, "dropped")->pno);

    EXPECT_EQ((TextRows{{"KEEP"}}), rows("SELECT name FROM sys_proc"));
    EXPECT_EQ(nullptr, findProc(hdbc_, kApiDb, "gone"));
    EXPECT_EQ((TextRows{{"0"}}), rows("SELECT COUNT(*) FROM sys_proccol"));

    ASSERT_NO_FATAL_FAILURE(storeRoutine("broken", 3, "CREATE PROCEDURE broken( BEGIN"));
    for (const char *sql : {"SELECT name FROM sys_proc", "SELECT name FROM sys_proccol"}) {
        const auto got = query(sql);
        EXPECT_EQ(eSQL_NOPROC, got.rc) << sql << ": " << got.failure();
    }
}

// Key columns in sys_spcol; per table a table row with its row count, then
// the key columns with the entry count of a unique key.
TEST_F(SyscatRoutinesTest, KeyColumnsAndLiveCounts) {
    const auto sp = rows("SELECT tabname, name, is_unique, identtype, type_name, nullable, pseudo_col FROM sys_spcol "
                         "WHERE dbname = 'apidb'");
    EXPECT_EQ((TextRows{{"PK2", "A", "1", "1", "INTEGER", "0", "1"},
                        {"PK2", "B", "1", "1", "INTEGER", "0", "1"},
                        {"PLAIN", "X", "0", "1", "INTEGER", "1", "1"}}),
              sp)
        << rowsText(sp);

    const auto st = rows("SELECT tabname, index_name, colno, name, non_unique, non_unique_jdbc, returned_type, "
                         "asc_or_desc, s_cardinality FROM sys_stat WHERE dbname = 'apidb'");
    ASSERT_EQ(5u, st.size()) << rowsText(st);
    EXPECT_EQ((std::vector<std::string>{"PK2", "NULL", "NULL", "NULL", "NULL", "0", "0", "NULL", "3"}), st[0]);
    EXPECT_EQ("1", st[1][2]);
    EXPECT_EQ("2", st[2][2]);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ("0", st[i][4]);
        EXPECT_EQ("3", st[i][6]);
        EXPECT_EQ("A", st[i][7]);
        EXPECT_EQ("3", st[i][8]);
    }
    EXPECT_EQ((std::vector<std::string>{"PLAIN", "NULL", "NULL", "NULL", "NULL", "0", "0", "NULL", "2"}), st[3]);
    EXPECT_EQ((std::vector<std::string>{"PLAIN", "PLAIN_X", "1", "X", "1", "1", "3", "A", "NULL"}), st[4]);

    // The catalog's own tables are counted the same way, sys_stat itself
    // included: a table row for each of the sixteen.
    const auto all = rows("SELECT tabname, s_cardinality FROM sys_stat");
    ASSERT_EQ(5u + 16u, all.size()) << rowsText(all);
    size_t typeRows = 0;
    for (const auto &r : all)
        if (r[0] == "sys_type" || r[0] == "SYS_TYPE") {
            EXPECT_EQ("30", r[1]);
            ++typeRows;
        }
    EXPECT_EQ(1u, typeRows) << rowsText(all);
}

// Stored triggers, split into table and trigger name; none without rows.
TEST_F(SyscatRoutinesTest, StoredTriggersAreListed) {
    EXPECT_TRUE(rows("SELECT * FROM sys_trigger").empty());
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "t-PK2-tr_one", 1, "CREATE TRIGGER tr_one ..."));
    ASSERT_EQ(sOKAY, catStoreSysText(odp(), "t-PLAIN-tr_two", 1, "CREATE TRIGGER tr_two ..."));
    const auto got = rows("SELECT catalog, schemaname, tabname, name, remarks FROM sys_trigger");
    EXPECT_EQ((TextRows{{"NULL", kApiDb, "PK2", "tr_one", "NULL"}, {"NULL", kApiDb, "PLAIN", "tr_two", "NULL"}}), got)
        << rowsText(got);
}

} // namespace syscat_routines

} // namespace
