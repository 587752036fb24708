// syscat_test.cpp - the system catalog database of a connection through
// core cursors on the handle syscatOpenDatabase opens: its tables and
// column ids, the rows of the tables with fixed rows, refused columns,
// reads and writes, two connections' catalogs at once, and the bounded
// retry of an open that finds the database in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "base/schema/schema_read.h"
#include "core/cursor/cursor.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "sql/catalog/syscat.h"
#include "tfs_forward.h"

namespace {

using kivtest::SqlTest;

// A value as text: NULL, a number, or the text itself; "?" for a kind the
// catalog never hands out.
std::string shown(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "NULL";
    if (v.status != vsOKAY) return "?status";
    switch (v.type) {
        case KIV_CHAR:
            return v.vt.cv;
        case KIV_INT8:
            return std::to_string(v.vt.i8v) + "b";
        case KIV_INT16:
            return std::to_string(v.vt.i16v);
        case KIV_INT32:
            return std::to_string(v.vt.i32v) + "i";
        case KIV_INT64:
            return std::to_string(v.vt.i64v) + "L";
        default:
            return "?type";
    }
}

class Syscat : public SqlTest {
  protected:
    void TearDown() override {
        for (KIV_DB db : opened_) EXPECT_EQ(sOKAY, kiv_dbFree(db));
        SqlTest::TearDown();
    }

    // The catalog of hdbc (the fixture's connection by default), freed by
    // TearDown.
    KIV_DB open(KIV_SQL hdbc = nullptr) {
        KIV_DB db = nullptr;
        EXPECT_EQ(sOKAY, syscatOpenDatabase(hdbc != nullptr ? hdbc : hdbc_, &db));
        if (db != nullptr) opened_.push_back(db);
        return db;
    }

    // Every row of the table: the columns [first, last] joined by "|", and
    // the code that ended the walk.
    static std::vector<std::string> rows(KIV_DB db, KIV_TABLE_ID table, KIV_COLUMN_ID first, KIV_COLUMN_ID last,
                                         KIV_RETCODE *end = nullptr) {
        std::vector<std::string> out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, table, &c));
        if (c == nullptr) return out;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            std::string row;
            for (KIV_COLUMN_ID col = first; col <= last; ++col) {
                KIV_VALUE v{};
                const KIV_RETCODE read = kiv_cursorReadColumnIntoValue(c, col, SIZE_MAX, &v);
                row += (col == first ? "" : "|") + (read == sOKAY ? shown(v) : "!" + std::to_string(read));
            }
            out.push_back(row);
        }
        if (end != nullptr) *end = rc;
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }

    // The row of rows() whose first column is name, "" when none is.
    static std::string rowNamed(const std::vector<std::string> &all, const std::string &name) {
        for (const std::string &r : all)
            if (r.compare(0, name.size() + 1, name + "|") == 0) return r;
        return "";
    }

    std::vector<KIV_DB> opened_;
};

// The sixteen tables in order, each with its column count and the ids of
// its first and last column as the catalog numbers them.
TEST_F(Syscat, TheDatabaseHoldsTheSixteenTablesWithTheirColumnIds) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    struct Table {
        const char *name;
        KIV_TABLE_ID id;
        KIV_COL_INDEX cols;
        const char *firstCol, *lastCol;
        SYSCAT_COLUMNS firstId, lastId;
    };
    const Table tables[] = {
        {"sys_table", SYSTAB_ID, 6, "catalog", "remarks", SYSTAB_CATALOG, SYSTAB_REMARKS},
        {"sys_column", SYSCOL_ID, 30, "catalog", "is_pseudo", SYSCOL_CATALOG, SYSCOL_IS_PSEUDO},
        {"sys_key", SYSKEY_ID, 7, "catalog", "colno", SYSKEY_CATALOG, SYSKEY_COLNO},
        {"sys_fkey", SYSFKEY_ID, 14, "pkcatalog", "deferrability", SYSFKEY_PKCATALOG, SYSFKEY_DEFERRABILITY},
        {"sys_colpriv", SYSCOLPRIV_ID, 8, "catalog", "is_grantable", SYSCOLPRIV_CATALOG, SYSCOLPRIV_IS_GRANTABLE},
        {"sys_spcol", SYSSPCOL_ID, 16, "catalog", "pseudo_col", SYSSPCOL_CATALOG, SYSSPCOL_PSEUDO_COL},
        {"sys_proc", SYSPROC_ID, 8, "catalog", "procedure_type", SYSPROC_CATALOG, SYSPROC_PROCEDURE_TYPE},
        {"sys_proccol", SYSPROCCOL_ID, 22, "catalog", "specific_name", SYSPROCCOL_CATALOG, SYSPROCCOL_SPECIFIC_NAME},
        {"sys_type", SYSTYPE_ID, 19, "type_name", "interval_precision", SYSTYPE_TYPE_NAME, SYSTYPE_INTERVAL_PRECISION},
        {"sys_type_jdbc", SYSTYPEJDBC_ID, 18, "type_name", "num_prec_radix", SYSTYPEJDBC_TYPE_NAME,
         SYSTYPEJDBC_NUM_PREC_RADIX},
        {"sys_type_ado", SYSTYPEADO_ID, 22, "type_name", "literal_suffix", SYSTYPEADO_TYPE_NAME,
         SYSTYPEADO_LITERAL_SUFFIX},
        {"sys_tabtype", SYSTABTYPE_ID, 1, "name", "name", SYSTABTYPE_NAME, SYSTABTYPE_NAME},
        {"sys_plan", SYSPLAN_ID, 10, "stepno", "plancost", SYSPLAN_STEPNO, SYSPLAN_PLANCOST},
        {"sys_stat", SYSSTAT_ID, 14, "catalog", "filter_cond", SYSSTAT_CATALOG, SYSSTAT_FILTER_COND},
        {"sys_dbinfo", SYSOPTION_ID, 15, "dbid", "idindex_cache_size", SYSOPTION_DBID, SYSOPTION_IDINDEX_CACHE_SIZE},
        {"sys_trigger", SYSTRIGGER_ID, 5, "catalog", "remarks", SYSTRIGGER_CATALOG, SYSTRIGGER_REMARKS},
    };
    ASSERT_EQ(SYSCAT_NUM_TABLES, std::size(tables));
    for (size_t i = 0; i < std::size(tables); ++i) {
        const Table &t = tables[i];
        SCOPED_TRACE(t.name);
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, t.name, nullptr);
        ASSERT_NE(nullptr, ti);
        EXPECT_EQ(t.id, sch_tbl_constant(ti));
        EXPECT_EQ(0x10001u + i, t.id);
        EXPECT_EQ(t.id, syscatFcnTable[i].tableId);
        EXPECT_EQ(KIV_TABLE_VIRTUAL, sch_tbl_type(ti));
        EXPECT_EQ(t.cols, sch_tbl_num_cols(ti));
        EXPECT_EQ(static_cast<KIV_COLUMN_ID>(t.firstId), sch_col_constant(sch_find_col_by_name(ti, t.firstCol)));
        EXPECT_EQ(static_cast<KIV_COLUMN_ID>(t.lastId), sch_col_constant(sch_find_col_by_name(ti, t.lastCol)));
        EXPECT_EQ(((i + 1) << 17) + t.cols - 1, static_cast<size_t>(t.lastId));
    }
    // The column types the readers' values are declared with.
    struct Col {
        const char *table, *col;
        KIV_TYPE type;
    };
    const Col cols[] = {
        {"sys_type_jdbc", "case_sensitive", KIV_BOOL},
        {"sys_type_ado", "column_size", KIV_INT64},
        {"sys_plan", "plancost", KIV_DOUBLE},
        {"sys_dbinfo", "db_size", KIV_UINT64},
        {"sys_dbinfo", "pack_file_size", KIV_UINT32},
        {"sys_column", "colno", KIV_INT32},
        {"sys_key", "colno", KIV_INT16},
        {"sys_stat", "tabname", KIV_CHAR},
    };
    for (const Col &c : cols) {
        SCOPED_TRACE(std::string(c.table) + "." + c.col);
        SCH_COL_INFO_C ci = sch_find_col_by_name(sch_find_table_by_name(db->sch, c.table, nullptr), c.col);
        ASSERT_NE(nullptr, ci);
        EXPECT_EQ(c.type, sch_col_data_type(ci));
    }
}

// Each table with fixed rows: how many rows a walk meets, what the count
// says, and the code that ends the walk.
TEST_F(Syscat, TheFixedTablesHaveTheirRowCounts) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    struct Case {
        KIV_TABLE_ID table;
        KIV_COLUMN_ID col;
        size_t rows;
    };
    const Case cases[] = {
        {SYSTYPE_ID, SYSTYPE_TYPE_NAME, 30},       {SYSTYPEJDBC_ID, SYSTYPEJDBC_TYPE_NAME, 29},
        {SYSTYPEADO_ID, SYSTYPEADO_TYPE_NAME, 30}, {SYSTABTYPE_ID, SYSTABTYPE_NAME, 4},
        {SYSCOLPRIV_ID, SYSCOLPRIV_CATALOG, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.table);
        KIV_RETCODE end = sOKAY;
        EXPECT_EQ(k.rows, rows(db, k.table, k.col, k.col, &end).size());
        EXPECT_EQ(sENDOFCURSOR, end);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, k.table, &c));
        uint64_t count = 99;
        EXPECT_EQ(sOKAY, kiv_cursorGetCount(c, &count));
        EXPECT_EQ(k.rows, count);
        // Off a row there is nothing to read: before the first move, and
        // after the walk ran off the end.
        KIV_VALUE v{};
        EXPECT_EQ(eNOCURRENTROW, kiv_cursorReadColumnIntoValue(c, k.col, SIZE_MAX, &v));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        while (rc == sOKAY) rc = kiv_cursorMoveToNext(c);
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToNext(c));
        EXPECT_EQ(eNOCURRENTROW, kiv_cursorReadColumnIntoValue(c, k.col, SIZE_MAX, &v));
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
}

// sys_type lists the SQL types in data-type order with NULL for what a
// type does not have.
TEST_F(Syscat, SysTypeDescribesEachSqlType) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    const std::vector<std::string> all = rows(db, SYSTYPE_ID, SYSTYPE_TYPE_NAME, SYSTYPE_INTERVAL_PRECISION);
    ASSERT_EQ(30u, all.size());
    EXPECT_EQ("ROWID", all.front().substr(0, 5));
    EXPECT_EQ("GUID", all.back().substr(0, 4));
    // name|data type|size|prefix|suffix|create params|nullable|case|searchable|unsigned|fixed prec|auto|local
    // name|min scale|max scale|sql type|datetime sub|radix|interval precision
    EXPECT_EQ("NUMERIC|2|31i|NULL|NULL|precision,scale|1|0|2|0|0|0|NULL|0|16|2|NULL|10i|NULL",
              rowNamed(all, "NUMERIC"));
    EXPECT_EQ("CHAR|1|256i|'|'|max length|1|1|3|NULL|0|NULL|NULL|NULL|NULL|1|NULL|NULL|NULL", rowNamed(all, "CHAR"));
    EXPECT_EQ("DATE|91|10i|date\"|\"|NULL|1|0|2|NULL|0|NULL|NULL|NULL|0|9|1|NULL|NULL", rowNamed(all, "DATE"));
    EXPECT_EQ("LONG VARCHAR|-1|NULL|'|'|NULL|1|1|0|NULL|0|NULL|NULL|NULL|NULL|-1|NULL|NULL|NULL",
              rowNamed(all, "LONG VARCHAR"));
    EXPECT_EQ("TIMESTAMPTZ|-155|31i|timestamptz\"|\"|precision|1|0|2|NULL|0|NULL|NULL|0|4|9|3|NULL|NULL",
              rowNamed(all, "TIMESTAMPTZ"));
}

TEST_F(Syscat, SysTypeJdbcDescribesEachJdbcType) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    const std::vector<std::string> all = rows(db, SYSTYPEJDBC_ID, SYSTYPEJDBC_TYPE_NAME, SYSTYPEJDBC_NUM_PREC_RADIX);
    ASSERT_EQ(29u, all.size());
    EXPECT_EQ("LONG WVARCHAR", all.front().substr(0, 13));
    // Flags are 8-bit integers; "none" is NULL.
    EXPECT_EQ("ROWID|-8i|8i|NULL|NULL|NULL|0|0b|2|1b|0b|0b|NULL|NULL|NULL|-8i|NULL|10i", rowNamed(all, "ROWID"));
    EXPECT_EQ("DECIMAL|3i|32i|NULL|NULL|precision,scale|1|0b|2|0b|1b|0b|NULL|0|16|3i|NULL|10i",
              rowNamed(all, "DECIMAL"));
    EXPECT_EQ("GUID|1111i|36i|guid\"|\"|NULL|1|0b|2|NULL|0b|0b|NULL|NULL|NULL|-11i|NULL|NULL", rowNamed(all, "GUID"));
}

TEST_F(Syscat, SysTypeAdoDescribesEachTypeForAdo) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    const std::vector<std::string> all = rows(db, SYSTYPEADO_ID, SYSTYPEADO_TYPE_NAME, SYSTYPEADO_LITERAL_SUFFIX);
    ASSERT_EQ(30u, all.size());
    // name|ado code|size|create format|create params|ado name|auto|best|case|fixed len|fixed prec|long|nullable|
    // searchable|searchable like|unsigned|max scale|min scale|concurrency|literals|prefix|suffix
    EXPECT_EQ(
        "VARCHAR|1i|4096L|VARCHAR({0})|max length|AnsiString|NULL|1b|1b|0b|0b|0b|1b|0b|1b|NULL|0|NULL|NULL|1b|'|'",
        rowNamed(all, "VARCHAR"));
    EXPECT_EQ("LONG VARCHAR|15i|-1L|LONG VARCHAR|NULL|Object|NULL|0b|1b|0b|0b|1b|1b|0b|0b|NULL|NULL|NULL|NULL|1b|'|'",
              rowNamed(all, "LONG VARCHAR"));
    EXPECT_EQ("INTEGER|6i|10L|INTEGER|NULL|Int32|0b|1b|0b|1b|0b|0b|1b|1b|0b|0b|0|0|NULL|1b|NULL|NULL",
              rowNamed(all, "INTEGER"));
    EXPECT_EQ("NUMERIC|10i|31L|NUMERIC({0},{1})|precision,scale|Decimal|0b|0b|0b|1b|0b|0b|1b|1b|0b|0b|16|0|NULL|1b|"
              "NULL|NULL",
              rowNamed(all, "NUMERIC"));
}

TEST_F(Syscat, SysTabtypeNamesTheFourTableTypes) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    const std::vector<std::string> want = {"TABLE", "CIRCULAR TABLE", "SYSTEM TABLE", "GLOBAL TEMPORARY"};
    EXPECT_EQ(want, rows(db, SYSTABTYPE_ID, SYSTABTYPE_NAME, SYSTABTYPE_NAME));
}

// A column outside the table is refused on a row and off one, whatever
// table it belongs to; sys_colpriv has no row to read.
TEST_F(Syscat, AColumnOutsideTheTableIsInvalid) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    struct Case {
        KIV_TABLE_ID table;
        KIV_COLUMN_ID col;
        KIV_RETCODE want;
    };
    const Case cases[] = {
        {SYSTYPE_ID, SYSTYPE_INTERVAL_PRECISION + 1, eINVCOLID},
        {SYSTYPE_ID, SYSTYPEJDBC_TYPE_NAME, eINVCOLID},
        {SYSTYPEJDBC_ID, SYSTYPE_TYPE_NAME, eINVCOLID},
        {SYSTYPEADO_ID, SYSTYPEADO_LITERAL_SUFFIX + 1, eINVCOLID},
        {SYSTABTYPE_ID, SYSTABTYPE_NAME + 1, eINVCOLID},
        {SYSCOLPRIV_ID, SYSCOLPRIV_IS_GRANTABLE + 1, eINVCOLID},
        {SYSCOLPRIV_ID, SYSCOLPRIV_CATALOG, eNOCURRENTROW},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.table) + " " + std::to_string(k.col));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, k.table, &c));
        KIV_VALUE v{};
        EXPECT_EQ(k.want, kiv_cursorReadColumnIntoValue(c, k.col, SIZE_MAX, &v));
        if (k.table != SYSCOLPRIV_ID) {
            ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
            EXPECT_EQ(k.want, kiv_cursorReadColumnIntoValue(c, k.col, SIZE_MAX, &v));
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
}

// A table refuses a column that is not its own before it looks at a row:
// the core knows the table's columns. A catalog opened outside a
// connection's open databases lists no schema rows.
TEST_F(Syscat, ATableRefusesAColumnOutsideItBeforeItsRows) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, SYSSTAT_ID, &c));
    KIV_VALUE v{};
    EXPECT_EQ(-12014, kiv_cursorReadColumnIntoValue(c, 0x1C000E, SIZE_MAX, &v));
    EXPECT_EQ(eINVCOLID, kiv_cursorReadColumnIntoValue(c, SYSCOL_CATALOG, SIZE_MAX, &v));
    EXPECT_EQ(eNOCURRENTROW, kiv_cursorReadColumnIntoValue(c, SYSSTAT_FILTER_COND, SIZE_MAX, &v));
    EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToFirst(c));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
}

// Nothing can be written: no insert, no change of a row, no walk back.
TEST_F(Syscat, TheTablesAreReadOnlyAndForwardOnly) {
    KIV_DB db = open();
    ASSERT_NE(nullptr, db);
    KIV_TRANS trans = nullptr;
    const KIV_TABLE_ID written[] = {SYSTYPE_ID};
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, written, 1, nullptr, 0, &trans));
    KIV_COLUMN_VALUE row[] = {{SYSTYPE_TYPE_NAME, {}}};
    ASSERT_EQ(sOKAY, kiv_valueSetString(&row[0].value, "MONEY"));
    KIV_CURSOR inserted = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_dbInsertRowByValue(db, SYSTYPE_ID, row, 1, &inserted));
    EXPECT_EQ(nullptr, inserted);
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, SYSTYPE_ID, &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_cursorUpdateColumnByValue(c, SYSTYPE_TYPE_NAME, &row[0].value));
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_cursorMoveToLast(c));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ(sOKAY, kiv_transEndRollback(trans));
    EXPECT_EQ(30u, rows(db, SYSTYPE_ID, SYSTYPE_TYPE_NAME, SYSTYPE_TYPE_NAME).size());
}

// Two connections each open their catalog on the same server; both read
// while both are open, and one stays readable when the other goes.
TEST_F(Syscat, TwoConnectionsHaveTheirCatalogsOpenAtOnce) {
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    KIV_DB mine = open();
    KIV_DB theirs = nullptr;
    ASSERT_EQ(sOKAY, syscatOpenDatabase(other, &theirs));
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, theirs);
    EXPECT_NE(mine, theirs);
    // Each cursor's callbacks get the connection of its handle.
    KIV_CURSOR a = nullptr, b = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(mine, SYSTABTYPE_ID, &a));
    ASSERT_EQ(sOKAY, kiv_dbGetRows(theirs, SYSTABTYPE_ID, &b));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(a));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(b));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToNext(b));
    KIV_VALUE va{}, vb{};
    ASSERT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(a, SYSTABTYPE_NAME, SIZE_MAX, &va));
    ASSERT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(b, SYSTABTYPE_NAME, SIZE_MAX, &vb));
    EXPECT_EQ("TABLE", shown(va));
    EXPECT_EQ("CIRCULAR TABLE", shown(vb));
    EXPECT_EQ(hdbc_, static_cast<const SYSCAT_CTX *>(a->vtCtx->sysCtx)->hdbc);
    EXPECT_EQ(other, static_cast<const SYSCAT_CTX *>(b->vtCtx->sysCtx)->hdbc);
    EXPECT_EQ(sOKAY, kiv_cursorFree(a));
    EXPECT_EQ(sOKAY, kiv_cursorFree(b));
    EXPECT_EQ(sOKAY, kiv_dbFree(theirs));
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
    EXPECT_EQ(4u, rows(mine, SYSTABTYPE_ID, SYSTABTYPE_NAME, SYSTABTYPE_NAME).size());
}

// An open that finds the database in use is tried again: once in use, the
// second try opens it; always in use, the tries stop and the wait is
// reported as a timeout; a server that does not answer is a timeout at
// once; other failures come back as they are. Nothing is left behind by a
// failure.
TEST_F(Syscat, AnOpenRetriesWhileTheDatabaseIsInUseButNotForever) {
    const size_t slot = KIV_TFS_SLOT(dbOpen);
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(slot, 1, eTFS_DBINUSE);
        KIV_DB db = open();
        EXPECT_NE(nullptr, db);
        EXPECT_EQ(1u, fwd.injected());
    }
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failEveryCallOf(slot, eTFS_DBINUSE);
        KIV_DB db = reinterpret_cast<KIV_DB>(1);
        EXPECT_EQ(eSQL_TIMEOUT, syscatOpenDatabase(hdbc_, &db));
        EXPECT_EQ(nullptr, db);
        EXPECT_GT(fwd.injected(), 2u);
        EXPECT_LE(fwd.injected(), 1000u);
    }
    {
        // Another connection's open holding the catalog's tables.
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failCall(slot, 1, eUNAVAIL);
        KIV_DB db = open();
        EXPECT_NE(nullptr, db);
        EXPECT_EQ(1u, fwd.injected());
    }
    {
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failEveryCallOf(slot, eUNAVAIL);
        KIV_DB db = reinterpret_cast<KIV_DB>(1);
        EXPECT_EQ(eSQL_TIMEOUT, syscatOpenDatabase(hdbc_, &db));
        EXPECT_EQ(nullptr, db);
        EXPECT_GT(fwd.injected(), 2u);
    }
    {
        // Any other failure is the open's own, reported as it came.
        kivtest::ForwardingFcns fwd(tfs());
        fwd.failEveryCallOf(slot, eNOMEMORY);
        KIV_DB db = reinterpret_cast<KIV_DB>(1);
        EXPECT_EQ(eNOMEMORY, syscatOpenDatabase(hdbc_, &db));
        EXPECT_EQ(nullptr, db);
        EXPECT_EQ(1u, fwd.calls(slot)) << "not tried again";
    }
    // The server is whole again: the catalog opens.
    EXPECT_NE(nullptr, open());
}

// What the schema tables show of a column's type: its type rows and the
// values derived from the column (size, buffer length, decimal digits,
// nullable, pseudo column), for one column of each kind.
TEST_F(Syscat, AColumnShowsItsTypeRowsAndDerivedValues) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
    opened_.push_back(db);
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(
                         db, "CREATE TABLE t (r ROWID PRIMARY KEY, c CHAR(20) NOT NULL, v VARCHAR(30), w WCHAR(10), "
                             "d DECIMAL(12,3), f FLOAT, x DOUBLE, b BOOLEAN, u UINT8, dt DATE, g UUID, "
                             "ts TIMESTAMP);"));
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(db, "STORAGE=inmemory_volatile"));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "coltypes", KIV_OPEN_SHARED));
    SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, "t", nullptr);
    ASSERT_NE(nullptr, ti);
    // name: SQL type|JDBC type|size|buffer length|decimal digits|nullable|pseudo
    // Text sizes count bytes of UTF-8 (four per character) without the
    // terminator; a decimal shows NUMERIC, its precision and its scale; the
    // primary key's row id is not nullable and a pseudo column.
    const std::vector<std::string> want = {
        "R: ROWID|ROWID|19i|8i|NULL|0|2",   "C: CHAR|CHAR|80i|81i|NULL|0|1",    "V: VARCHAR|VARCHAR|120i|121i|NULL|1|1",
        "W: WCHAR|WCHAR|40i|164i|NULL|1|1", "D: NUMERIC|DECIMAL|12i|37i|3|1|1", "F: FLOAT|FLOAT|7i|4i|NULL|1|1",
        "X: DOUBLE|DOUBLE|15i|8i|NULL|1|1", "B: BOOLEAN|BOOLEAN|1i|4i|0|1|1",   "U: BIT|BIT|1i|1i|0|1|1",
        "DT: DATE|DATE|10i|4i|NULL|1|1",    "G: GUID|GUID|36i|16i|NULL|1|1",    "TS: TIMESTAMP|TIMESTAMP|24i|8i|4|1|1",
    };
    std::vector<std::string> got;
    for (KIV_COL_INDEX i = 0; i < sch_tbl_num_cols(ti); ++i) {
        SCH_COL_INFO_C ci = sch_get_col_by_index(ti, i);
        ASSERT_NE(nullptr, ci);
        SYSCAT_CTX ctx{};
        setupDataTypeLists(&ctx, sch_col_data_type(ci));
        KIV_VALUE size{}, buf{}, digits{}, nullable{}, pseudo{};
        setColumnSize(&ctx, ci, &size);
        setColumnBufLen(ci, &buf);
        setColumnDecDigits(&ctx, ci, &digits);
        setColumnNullable(ci, &nullable);
        setColumnPseudo(ci, &pseudo);
        got.push_back(std::string(sch_col_name(ci)) + ": " + ctx.pST->typeName + "|" +
                      (ctx.pSTJ != nullptr ? ctx.pSTJ->typeName : "-") + "|" + shown(size) + "|" + shown(buf) + "|" +
                      shown(digits) + "|" + shown(nullable) + "|" + shown(pseudo));
    }
    EXPECT_EQ(want, got);
}

// The type rows of a type: the first row of the type in each table, the
// UTF-8 twin's rows for the wide kinds held as wide characters, and the
// placeholder row without a JDBC row for a type neither table lists.
TEST(SyscatTypes, ATypeFindsItsFirstRowInEachTable) {
    struct Case {
        KIV_TYPE type;
        const char *sql, *jdbc;
    };
    const Case cases[] = {
        {KIV_BCD, "NUMERIC", "DECIMAL"},
        {KIV_FLOAT, "FLOAT", "FLOAT"},
        {KIV_UINT8, "BIT", "BIT"},
        {KIV_WCHAR, "WCHAR", "WCHAR"},
        {KIV_WVARCHAR, "WVARCHAR", "WVARCHAR"},
        {KIV_WCLOB, "LONG WVARCHAR", "LONG WVARCHAR"},
        {KIV_CLOB, "LONG VARCHAR", "LONG VARCHAR"},
        {KIV_NOVAL, "Varies", nullptr},
        {KIV_SUBQUERY, "Varies", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sql);
        SYSCAT_CTX ctx{};
        setupDataTypeLists(&ctx, k.type);
        ASSERT_NE(nullptr, ctx.pST);
        EXPECT_STREQ(k.sql, ctx.pST->typeName);
        if (k.jdbc == nullptr) {
            EXPECT_EQ(nullptr, ctx.pSTJ);
        } else {
            ASSERT_NE(nullptr, ctx.pSTJ);
            EXPECT_STREQ(k.jdbc, ctx.pSTJ->typeName);
        }
    }
}

// The setters: a text is copied into the cursor's tag (made on first use),
// an empty or missing one is NULL, -1 is NULL at each width; the reader's
// tag stays on the value.
TEST(SyscatValues, TheSettersCopyTextsAndTurnNoneIntoNull) {
    kivtest::Tag readers;
    SYSCAT_CTX ctx{};
    KIV_VALUE v{};
    v.tag = readers.get();
    char text[] = "precision";
    ASSERT_EQ(sOKAY, addStringToKivValue(&ctx, &v, text));
    ASSERT_NE(nullptr, ctx.tag);
    text[0] = 'P';
    EXPECT_EQ("precision", shown(v));
    EXPECT_EQ(10u, v.len);
    EXPECT_EQ(readers.get(), v.tag);
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        ASSERT_EQ(sOKAY, setStringOrNull(&ctx, &v, none));
        EXPECT_EQ(vsNULL, v.status);
        EXPECT_EQ(KIV_CHAR, v.type);
    }
    ASSERT_EQ(sOKAY, setStringOrNull(&ctx, &v, "x"));
    EXPECT_EQ("x", shown(v));
    setInt16OrNull(&v, -1);
    EXPECT_EQ("NULL", shown(v));
    EXPECT_EQ(KIV_INT16, v.type);
    setInt16OrNull(&v, -2);
    EXPECT_EQ("-2", shown(v));
    setInt32OrNull(&v, -1);
    EXPECT_EQ(KIV_INT32, v.type);
    EXPECT_EQ("NULL", shown(v));
    setInt32OrNull(&v, 65536);
    EXPECT_EQ("65536i", shown(v));
    setInt8OrNull(&v, -1);
    EXPECT_EQ(KIV_INT8, v.type);
    EXPECT_EQ("NULL", shown(v));
    setInt8OrNull(&v, 1);
    EXPECT_EQ("1b", shown(v));
    EXPECT_EQ(readers.get(), v.tag);
    PSP_FREE_TAG(ctx.tag);
}

} // namespace
