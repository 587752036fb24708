// sql_ddl_test.cpp - CREATE, ALTER and DROP of databases, tables and
// indexes run as SQL statements through the public interface: where the
// change lands (the DDL target), what autocommit does with it (committed
// at once, or left for COMMIT and ROLLBACK), the refusals and what they
// leave (no transaction, no table), and statements prepared before a
// change that compile again against the new catalog.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "sql/trans/sql_trans.h"
#include "sql_api_run.h"

namespace {
namespace sql_ddl {

using kivtest::sqlapi::Fetched;
using kivtest::sqlapi::TextRows;

constexpr char kDdlBase[] = "create table t (a integer, b varchar(10));\n";

// Whether text holds word, without regard to case.
bool mentions(std::string text, const std::string &word) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find(word) != std::string::npos;
}

// What a statement gave: the failing call's code (sOKAY when prepare and
// execute both succeeded) and the newest condition's text.
struct Ran {
    KIV_RETCODE rc = sOKAY;
    std::string info;
};

class SqlDdl : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kDdlBase; }
    void loadRows() override { insertRows("t", {"a", "b"}, {{1, "one"}, {2, "two"}}); }

    void SetUp() override {
        SqlApiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
    }

    Ran run(const std::string &sql) {
        KIV_STMT s = stmt();
        Ran out;
        out.rc = kiv_stmtPrepare(s, sql.c_str());
        if (out.rc == sOKAY) out.rc = kiv_stmtExecute(s);
        if (out.rc != sOKAY) out.info = lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    void ok(const std::string &sql) {
        const Ran r = run(sql);
        ASSERT_EQ(sOKAY, r.rc) << sql << ": " << r.info;
    }

    // Whether the open database db has a table of that name.
    bool hasTable(const char *db, const char *table) {
        KIV_DB h = nullptr;
        if (kiv_sqlGetDatabase(hdbc_, db, &h) != sOKAY || h == nullptr) return false;
        return sch_find_table_by_name(h->sch, table, nullptr) != nullptr;
    }
    bool noTransaction() const { return hdbc_->transType == transTypeNone && sqlTransCount(hdbc_) == 0; }

    TextRows rows(const std::string &sql) {
        const Fetched f = query(sql);
        EXPECT_EQ(sOKAY, f.rc) << sql << ": " << f.failure();
        return f.rows;
    }
};

TEST_F(SqlDdl, CreateDatabaseTakesTheFollowingTablesAndTheirRows) {
    ASSERT_NO_FATAL_FAILURE(ok("CREATE DATABASE d2"));
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE t2 (k INTEGER, v VARCHAR(8))"));
    EXPECT_TRUE(noTransaction());
    EXPECT_TRUE(hasTable("d2", "T2"));
    EXPECT_FALSE(hasTable(kApiDb, "T2"));
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO t2 VALUES (7, 'seven')"));
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO t2 VALUES (8, 'eight')"));
    EXPECT_EQ((TextRows{{"7", "seven"}, {"8", "eight"}}), rows("SELECT k, v FROM t2 ORDER BY k"));
    // The table was committed: another connection on the same server sees
    // it with its rows.
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(other, nullptr, "d2", KIV_OPEN_SHARED));
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(other, &s));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT COUNT(*) FROM t2"));
    EXPECT_EQ((TextRows{{"2"}}), execFetch(s).rows);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
}

TEST_F(SqlDdl, CreateOfAnExistingDatabaseFailsUnlessIfNotExists) {
    ASSERT_NO_FATAL_FAILURE(ok("CREATE DATABASE d2"));
    const Ran again = run("CREATE DATABASE d2");
    EXPECT_EQ(eDBEXISTS, again.rc) << again.info;
    EXPECT_TRUE(mentions(again.info, "d2")) << again.info;
    // IF NOT EXISTS makes the existing database the DDL target although
    // d2 was opened later: the table goes to apidb.
    ASSERT_NO_FATAL_FAILURE(ok(std::string("CREATE DATABASE IF NOT EXISTS ") + kApiDb));
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE r (x INTEGER)"));
    EXPECT_TRUE(hasTable(kApiDb, "R"));
    EXPECT_FALSE(hasTable("d2", "R"));
    EXPECT_TRUE(noTransaction());
}

TEST_F(SqlDdl, TwoOpenDatabasesCommitTheTableOfTheTarget) {
    ASSERT_NO_FATAL_FAILURE(ok("CREATE DATABASE d2"));
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE r (a INTEGER)"));
    EXPECT_TRUE(noTransaction());
    EXPECT_TRUE(hasTable("d2", "R"));
    // Both databases take rows afterwards: nothing of the DDL holds a lock.
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO r VALUES (5)"));
    ASSERT_NO_FATAL_FAILURE(ok(std::string("INSERT INTO ") + kApiDb + ".t VALUES (3, 'three')"));
    EXPECT_EQ((TextRows{{"3"}}), rows(std::string("SELECT COUNT(*) FROM ") + kApiDb + ".t"));
}

TEST_F(SqlDdl, AFailingCreateTableIsRefusedAtExecutionAndLeavesNothing) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE TABLE q (a INT, b nonsense)")) << lastInfo();
    // The DDL compiler's code, and its message among the conditions.
    EXPECT_EQ(eDDL_BADDATATYPE, kiv_stmtExecute(s));
    bool said = false;
    for (const auto &[code, text] : conditions()) said = said || mentions(text, "data type");
    EXPECT_TRUE(said) << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_TRUE(noTransaction());
    EXPECT_FALSE(hasTable(kApiDb, "Q"));
    // The connection goes on: a sound statement works, rows still there.
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE q (a INT)"));
    EXPECT_TRUE(hasTable(kApiDb, "Q"));
    EXPECT_EQ((TextRows{{"2"}}), rows("SELECT COUNT(*) FROM t"));
}

TEST_F(SqlDdl, DropDatabaseInsideATransactionIsRefused) {
    ASSERT_NO_FATAL_FAILURE(ok("CREATE DATABASE d2"));
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE r (a INTEGER)"));
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr)) << lastInfo();
    const Ran r = run("DROP DATABASE d2");
    EXPECT_EQ(eTRACTIVE, r.rc) << r.info;
    EXPECT_TRUE(hasTable("d2", "R"));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
    // Outside it the drop goes through; IF EXISTS takes a missing one.
    ASSERT_NO_FATAL_FAILURE(ok("DROP DATABASE d2"));
    KIV_DB h = nullptr;
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlGetDatabase(hdbc_, "d2", &h));
    ASSERT_NO_FATAL_FAILURE(ok("DROP DATABASE IF EXISTS d2"));
    EXPECT_EQ((TextRows{{"2"}}), rows("SELECT COUNT(*) FROM t"));
}

// A drop names a database the server must hold: one that does not exist
// is refused unless IF EXISTS says it may be missing; one that exists but
// is not open on the connection goes all the same.
TEST_F(SqlDdl, DropOfAMissingDatabaseFailsUnlessIfExists) {
    const Ran missing = run("DROP DATABASE nothere");
    EXPECT_EQ(eNODB, missing.rc) << missing.info;
    EXPECT_TRUE(mentions(missing.info, "nothere")) << missing.info;
    EXPECT_EQ(eNODB, kiv_sqlDropDatabase(hdbc_, "nothere"));
    ASSERT_NO_FATAL_FAILURE(ok("DROP DATABASE IF EXISTS nothere"));
    EXPECT_TRUE(noTransaction());
    // Made and closed by another connection: dropped from here, then gone.
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(other, nullptr, nullptr, KIV_OPEN_SHARED));
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(other, &s));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE DATABASE elsewhere"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    ASSERT_EQ(sOKAY, kiv_stmtFree(s));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(other));
    ASSERT_EQ(sOKAY, kiv_sqlFree(other));
    ASSERT_NO_FATAL_FAILURE(ok("DROP DATABASE elsewhere"));
    EXPECT_EQ(eNODB, run("DROP DATABASE elsewhere").rc);
    ASSERT_NO_FATAL_FAILURE(ok("DROP DATABASE IF EXISTS elsewhere"));
    // Nothing of the probes stays open: the connection's own database
    // still answers.
    EXPECT_EQ((TextRows{{"2"}}), rows("SELECT COUNT(*) FROM t"));
}

TEST_F(SqlDdl, WithoutAutocommitRollbackTakesTheTableBack) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE gone (a INTEGER)"));
    EXPECT_EQ(transTypeDDL, hdbc_->transType);
    EXPECT_TRUE(hasTable(kApiDb, "GONE"));
    // A query prepared on the new table inside the transaction.
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT a FROM gone")) << lastInfo();
    ASSERT_NO_FATAL_FAILURE(ok("ROLLBACK"));
    EXPECT_TRUE(noTransaction());
    EXPECT_FALSE(hasTable(kApiDb, "GONE"));
    EXPECT_EQ(eTABNOTFOUND, execFetch(s).rc);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(eTABNOTFOUND, query("SELECT a FROM gone").rc);
    // The same with COMMIT keeps it.
    ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE kept (a INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(ok("COMMIT"));
    EXPECT_TRUE(noTransaction());
    EXPECT_TRUE(hasTable(kApiDb, "KEPT"));
    EXPECT_EQ((TextRows{{"0"}}), rows("SELECT COUNT(*) FROM kept"));
}

TEST_F(SqlDdl, APreparedQueryOnADroppedTableFailsAtItsNextExecute) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT a, b FROM t ORDER BY a"));
    EXPECT_EQ((TextRows{{"1", "one"}, {"2", "two"}}), execFetch(s).rows);
    ASSERT_NO_FATAL_FAILURE(ok("DROP TABLE t"));
    EXPECT_FALSE(hasTable(kApiDb, "T"));
    const Fetched f = execFetch(s);
    EXPECT_EQ(eTABNOTFOUND, f.rc) << f.failure();
    // And again: the statement stays usable, failing the same way.
    EXPECT_EQ(eTABNOTFOUND, execFetch(s).rc);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

TEST_F(SqlDdl, CreateIndexOnALoadedTable) {
    ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX t_a ON t (a)"));
    EXPECT_EQ((TextRows{{"two"}}), rows("SELECT b FROM t WHERE a = 2"));
    // The name is taken now.
    EXPECT_LT(run("CREATE INDEX t_a ON t (b)").rc, 0);
    // A unique index over values that repeat is refused, leaves no
    // transaction and no key: the repeated value can still be added.
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO t VALUES (2, 'again')"));
    const Ran dup = run("CREATE UNIQUE INDEX t_u ON t (a)");
    EXPECT_LT(dup.rc, 0) << dup.info;
    EXPECT_TRUE(noTransaction());
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO t VALUES (2, 'third')"));
    ASSERT_NO_FATAL_FAILURE(ok("DROP INDEX t.t_a"));
    // Dropped, the name is free again, and the rows are all there.
    EXPECT_EQ((TextRows{{"again"}, {"third"}, {"two"}}), rows("SELECT b FROM t WHERE a = 2 ORDER BY b"));
    ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX t_a ON t (b)"));
    EXPECT_EQ((TextRows{{"2"}}), rows("SELECT a FROM t WHERE b = 'third'"));
}

TEST_F(SqlDdl, AnAddedColumnReadsNullOnOlderRows) {
    ASSERT_NO_FATAL_FAILURE(ok("ALTER TABLE t ADD COLUMN d VARCHAR(5)"));
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO t (a, b, d) VALUES (3, 'three', 'x')"));
    EXPECT_EQ((TextRows{{"1", "NULL"}, {"2", "NULL"}, {"3", "x"}}), rows("SELECT a, d FROM t ORDER BY a"));
}

// A column added to a table with rows: the older rows read its default
// (NULL without one) in every way a query reaches them, keep it through an
// update of another column and an index made over it later, and read it
// again once the database is opened anew. Rows inserted after take the
// default too. Each case has a table of its own.
TEST_F(SqlDdl, AnAddedColumnGivesOlderRowsItsDefault) {
    struct Case {
        const char *what;
        const char *column; // the clause after ADD COLUMN
        const char *older;  // what the older rows read; NULL: a value, the same in both
        const char *where;  // a condition every row meets
    };
    const std::string half = kivtest::sqlapi::renderReal(2.5);
    const Case cases[] = {
        {"an integer", "c INTEGER DEFAULT 5", "5", "c = 5"},
        {"a negative integer", "c INTEGER DEFAULT -3", "-3", "c = -3"},
        {"NOT NULL before the default", "c INTEGER NOT NULL DEFAULT 9", "9", "c = 9"},
        {"NOT NULL after the default", "c INTEGER DEFAULT 7 NOT NULL", "7", "c = 7"},
        {"a small integer", "c SMALLINT DEFAULT 12", "12", "c = 12"},
        {"a text", "c VARCHAR(8) DEFAULT 'dflt'", "dflt", "c = 'dflt'"},
        {"a floating value", "c DOUBLE DEFAULT 2.5", half.c_str(), "c > 2"},
        {"the current date", "c DATE DEFAULT CURRENT_DATE", nullptr, "c IS NOT NULL"},
        {"the current timestamp", "c TIMESTAMP DEFAULT CURRENT_TIMESTAMP", nullptr, "c IS NOT NULL"},
        {"no default", "c INTEGER", "NULL", "c IS NULL"},
        {"no default, a text", "c VARCHAR(8)", "NULL", "c IS NULL"},
        {"a NULL default", "c INTEGER DEFAULT NULL", "NULL", "c IS NULL"},
    };
    auto table = [](size_t i) { return "t" + std::to_string(i); };
    auto check = [&](const Case &c, const std::string &t, bool withNewRow) {
        SCOPED_TRACE(t + ": " + c.what);
        const TextRows older = rows("SELECT a, c FROM " + t + " WHERE a < 3 ORDER BY a");
        ASSERT_EQ(2u, older.size());
        if (c.older != nullptr) {
            EXPECT_EQ((TextRows{{"1", c.older}, {"2", c.older}}), older);
        } else {
            EXPECT_NE("NULL", older[0][1]);
        }
        // One value in both older rows (a date or time is the one of the
        // ALTER), and every row meets the condition.
        EXPECT_EQ((TextRows{{"2"}}), rows("SELECT COUNT(*) FROM " + t + " WHERE a < 3 GROUP BY c"));
        const std::string all = withNewRow ? "3" : "2";
        EXPECT_EQ((TextRows{{all}}), rows("SELECT COUNT(*) FROM " + t + " WHERE " + c.where));
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const std::string t = table(i);
        SCOPED_TRACE(t + ": " + c.what);
        ASSERT_NO_FATAL_FAILURE(ok("CREATE TABLE " + t + " (a INTEGER, b VARCHAR(10))"));
        ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO " + t + " VALUES (1, 'one')"));
        ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO " + t + " VALUES (2, 'two')"));
        ASSERT_NO_FATAL_FAILURE(ok("ALTER TABLE " + t + " ADD COLUMN " + c.column));
        EXPECT_TRUE(noTransaction());
        ASSERT_NO_FATAL_FAILURE(check(c, t, false));
        // An update of another column keeps the value.
        ASSERT_NO_FATAL_FAILURE(ok("UPDATE " + t + " SET b = 'new' WHERE a = 1"));
        ASSERT_NO_FATAL_FAILURE(check(c, t, false));
        // A row inserted without the column takes the default as well.
        ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO " + t + " (a, b) VALUES (3, 'three')"));
        // An index over the column finds every row.
        ASSERT_NO_FATAL_FAILURE(ok("CREATE INDEX " + t + "_c ON " + t + " (c)"));
        ASSERT_NO_FATAL_FAILURE(check(c, t, true));
    }
    // Stored: the same after the database is opened again (with the
    // catalog it stores now).
    ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, nullptr));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, kApiDb, KIV_OPEN_SHARED)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
    for (size_t i = 0; i < std::size(cases); ++i) ASSERT_NO_FATAL_FAILURE(check(cases[i], table(i), true));
}

// The column and the values written into the older rows are one change
// with the DDL transaction: ROLLBACK takes both back, COMMIT keeps both.
TEST_F(SqlDdl, RollbackTakesBackAnAddedColumnAndItsValues) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    ASSERT_NO_FATAL_FAILURE(ok("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 5"));
    EXPECT_EQ(transTypeDDL, hdbc_->transType);
    EXPECT_EQ((TextRows{{"1", "5"}, {"2", "5"}}), rows("SELECT a, c FROM t ORDER BY a"));
    ASSERT_NO_FATAL_FAILURE(ok("ROLLBACK"));
    EXPECT_TRUE(noTransaction());
    EXPECT_LT(query("SELECT c FROM t").rc, 0);
    EXPECT_EQ((TextRows{{"1", "one"}, {"2", "two"}}), rows("SELECT a, b FROM t ORDER BY a"));
    ASSERT_NO_FATAL_FAILURE(ok("ALTER TABLE t ADD COLUMN c VARCHAR(4) DEFAULT 'kept'"));
    ASSERT_NO_FATAL_FAILURE(ok("COMMIT"));
    EXPECT_TRUE(noTransaction());
    EXPECT_EQ((TextRows{{"1", "one", "kept"}, {"2", "two", "kept"}}), rows("SELECT a, b, c FROM t ORDER BY a"));
}

// A statement that fails once the default is in the rows (a unique key
// over the one value they now share) leaves the table as it was: no
// column, the rows unchanged, no transaction.
TEST_F(SqlDdl, AnAddedColumnThatFailsLeavesTheTableAsItWas) {
    const Ran dup = run("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 5 UNIQUE");
    EXPECT_LT(dup.rc, 0) << dup.info;
    EXPECT_TRUE(noTransaction());
    EXPECT_LT(query("SELECT c FROM t").rc, 0);
    EXPECT_EQ((TextRows{{"1", "one"}, {"2", "two"}}), rows("SELECT * FROM t ORDER BY a"));
    // Without the key the same column goes in.
    ASSERT_NO_FATAL_FAILURE(ok("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 5"));
    EXPECT_EQ((TextRows{{"1", "one", "5"}, {"2", "two", "5"}}), rows("SELECT * FROM t ORDER BY a"));
}

TEST_F(SqlDdl, ACheckAddedLaterBindsAStatementPreparedBefore) {
    KIV_STMT ins = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(ins, "INSERT INTO t VALUES (-5, 'neg')"));
    ASSERT_NO_FATAL_FAILURE(ok("ALTER TABLE t ADD CONSTRAINT positive CHECK (a > 0)"));
    EXPECT_EQ(eCHECK, kiv_stmtExecute(ins)) << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtFree(ins));
    EXPECT_EQ((TextRows{{"2"}}), rows("SELECT COUNT(*) FROM t"));
}

// A connection with no user database open has no DDL target.
TEST_F(SqlDdl, TableStatementsNeedAnOpenDatabase) {
    KIV_SQL bare = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &bare));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(bare, nullptr, nullptr, KIV_OPEN_SHARED));
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(bare, &s));
    const KIV_RETCODE prepared = kiv_stmtPrepare(s, "CREATE TABLE lonely (a INTEGER)");
    ASSERT_EQ(sOKAY, prepared);
    EXPECT_EQ(eDBNOTOPEN, kiv_stmtExecute(s));
    // CREATE DATABASE on that connection opens the database and takes the
    // table.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE DATABASE lonelydb"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE TABLE lonely (a INTEGER)"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(bare));
    KIV_DB h = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(bare, "lonelydb", &h));
    EXPECT_NE(nullptr, sch_find_table_by_name(h->sch, "LONELY", nullptr));
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(sOKAY, kiv_sqlFree(bare));
}

// Sequences of live CREATE and DROP of tables and indexes, each followed by
// row statements. A dropped table leaves an empty slot in the schema below
// the tables made after it: every place that reads the schema afresh (this
// connection, a second one, the database opened again) must still reach
// each table through its own slot. The row statements run at each place in
// turn, so the expected rows grow from one place to the next; a case whose
// last row statement a unique index refuses expects that refusal at the
// second and third place and the rows unchanged.
struct DdlSequence {
    const char *name;
    std::vector<std::string> ddl; // run once, on the first connection
    std::vector<std::string> dml; // run at each place
    std::string query;
    TextRows live, other, reopened;
    bool lastRefusedAgain = false;
};

// Failures name the case, not its bytes.
void PrintTo(const DdlSequence &c, std::ostream *os) { *os << c.name; }

const DdlSequence kSequences[] = {
    {"a table made after a dropped one",
     {"CREATE TABLE t1 (a INT)", "DROP TABLE t1", "CREATE TABLE w (x INT)"},
     {"INSERT INTO w VALUES (1)", "UPDATE w SET x = x + 1"},
     "SELECT x FROM w ORDER BY x",
     {{"2"}},
     {{"2"}, {"3"}},
     {{"2"}, {"3"}, {"4"}}},
    {"the first table dropped, a later one written",
     {"CREATE TABLE w (x INT, y VARCHAR(5))", "DROP TABLE t", "CREATE TABLE v (z INT)"},
     {"INSERT INTO w VALUES (1, 'a')", "INSERT INTO v VALUES (7)", "DELETE FROM w WHERE x > 1",
      "UPDATE w SET x = x + 1"},
     "SELECT w.x, w.y, v.z FROM w, v WHERE w.x <= v.z ORDER BY w.x, v.z",
     {{"2", "a", "7"}},
     {{"2", "a", "7"}, {"2", "a", "7"}},
     {{"2", "a", "7"}, {"2", "a", "7"}, {"2", "a", "7"}}},
    {"a table dropped between two, joined with the first",
     {"CREATE TABLE m (a INT)", "CREATE TABLE n (a INT, c VARCHAR(5))", "DROP TABLE m"},
     {"INSERT INTO n VALUES (2, 'x')", "UPDATE n SET a = 1 WHERE a = 2 AND c = 'x'"},
     "SELECT t.b, n.c FROM t, n WHERE t.a = n.a ORDER BY t.b, n.c",
     {{"one", "x"}},
     {{"one", "x"}, {"one", "x"}},
     {{"one", "x"}, {"one", "x"}, {"one", "x"}}},
    {"a name dropped and made again with other columns",
     {"CREATE TABLE r (a INT)", "INSERT INTO r VALUES (9)", "DROP TABLE r", "CREATE TABLE r (a INT, b INT)"},
     {"INSERT INTO r VALUES (1, 2)", "UPDATE r SET b = b + a"},
     "SELECT a, b FROM r ORDER BY b",
     {{"1", "3"}},
     {{"1", "3"}, {"1", "4"}},
     {{"1", "3"}, {"1", "4"}, {"1", "5"}}},
    {"indexes made and dropped around a dropped table",
     {"CREATE TABLE w (x INT, y VARCHAR(5))", "CREATE INDEX w_x ON w (x)", "DROP TABLE t", "DROP INDEX w.w_x",
      "CREATE INDEX w_y ON w (y)", "CREATE UNIQUE INDEX w_x ON w (x)"},
     {"DELETE FROM w WHERE y = 'b'", "INSERT INTO w VALUES (0, 'b')", "UPDATE w SET x = x + 2 WHERE y = 'b'",
      "INSERT INTO w VALUES (1, 'a')"},
     "SELECT x, y FROM w WHERE y >= 'a' ORDER BY y, x",
     {{"1", "a"}, {"2", "b"}},
     {{"1", "a"}, {"2", "b"}},
     {{"1", "a"}, {"2", "b"}},
     true},
};

class SqlDdlSequence : public SqlDdl, public ::testing::WithParamInterface<DdlSequence> {
  protected:
    // Runs each statement on connection c, each expected to give want.
    static void runOn(KIV_SQL c, const std::vector<std::string> &sql, KIV_RETCODE want = sOKAY) {
        KIV_STMT s = nullptr;
        ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(c, &s));
        for (const std::string &q : sql) {
            KIV_RETCODE rc = kiv_stmtPrepare(s, q.c_str());
            if (rc == sOKAY) rc = kiv_stmtExecute(s);
            EXPECT_EQ(want, rc) << q;
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    }
    // The row statements at the second and third place.
    static void runAgain(KIV_SQL c, const DdlSequence &q) {
        const size_t plain = q.dml.size() - (q.lastRefusedAgain ? 1 : 0);
        runOn(c, {q.dml.begin(), q.dml.begin() + static_cast<std::ptrdiff_t>(plain)});
        if (q.lastRefusedAgain) runOn(c, {q.dml.back()}, eDUPLICATE);
    }
};

TEST_P(SqlDdlSequence, RowStatementsReachEveryTableOnEachConnectionAndAfterReopening) {
    const DdlSequence &c = GetParam();
    for (const std::string &q : c.ddl) ASSERT_NO_FATAL_FAILURE(ok(q));
    for (const std::string &q : c.dml) ASSERT_NO_FATAL_FAILURE(ok(q));
    EXPECT_EQ(c.live, rows(c.query));

    // A second connection on the same server reads the committed catalog.
    KIV_SQL other = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other));
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(other, "autocommit", "1"));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(other, nullptr, kApiDb, KIV_OPEN_SHARED));
    runAgain(other, c);
    EXPECT_EQ(sOKAY, kiv_sqlFree(other));
    EXPECT_EQ(c.other, rows(c.query));

    // Every handle closed, the database opened again from its stored
    // catalog.
    ASSERT_EQ(sOKAY, kiv_sqlFree(hdbc_));
    hdbc_ = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &hdbc_));
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1"));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, kApiDb, KIV_OPEN_SHARED)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, kApiDb, &db_));
    runAgain(hdbc_, c);
    EXPECT_EQ(c.reopened, rows(c.query));
}

INSTANTIATE_TEST_SUITE_P(Sequences, SqlDdlSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<DdlSequence> &i) {
                             std::string n;
                             for (const char *p = i.param.name; *p != '\0'; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// The same through the core's own interface, on a second handle of the
// database: tables and indexes made and dropped by kiv_dbAlterCatalog, a
// row written with the core's insert, then SQL statements on the
// connection, which finds the catalog changed at its next statement and
// reads it again.
TEST_F(SqlDdl, CoreDdlAfterADropThenCoreAndSqlRows) {
    KIV_DB h = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &h));
    ASSERT_EQ(sOKAY, kiv_dbOpen(h, kApiDb, KIV_OPEN_SHARED));
    KIV_TRANS tr = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(h, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr));
    for (const char *ddl : {"create table c1 (a integer);", "drop table c1;", "drop table t;",
                            "create table c2 (x integer, y varchar(5));", "create index c2_x on c2 (x);",
                            "drop index c2.c2_x;", "create index c2_y on c2 (y);"})
        ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(h, ddl)) << ddl;
    ASSERT_EQ(sOKAY, kiv_transEnd(tr));
    // The dropped index's name is gone from the lookup by name, the new
    // one is there.
    EXPECT_EQ(nullptr, sch_find_key_by_name(h->sch, "c2_x"));
    SCH_KEY_INFO_C y = sch_find_key_by_name(h->sch, "c2_y");
    ASSERT_NE(nullptr, y);
    EXPECT_STRCASEEQ("C2", sch_tbl_name(sch_key_table(y)));
    // A row through the core.
    SCH_TBL_INFO_C c2 = sch_find_table_by_name(h->sch, "c2", nullptr);
    ASSERT_NE(nullptr, c2);
    KIV_COLUMN_VALUE v[2] = {};
    v[0].columnId = sch_col_constant(sch_find_col_by_name(c2, "x"));
    v[1].columnId = sch_col_constant(sch_find_col_by_name(c2, "y"));
    kiv_valueSetInt32(&v[0].value, 1);
    ASSERT_EQ(sOKAY, kiv_valueSetString(&v[1].value, "a"));
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(h, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr));
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(h, sch_tbl_constant(c2), v, 2, nullptr));
    ASSERT_EQ(sOKAY, kiv_transEnd(tr));
    ASSERT_EQ(sOKAY, kiv_dbFree(h));

    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO c2 VALUES (2, 'b')"));
    ASSERT_NO_FATAL_FAILURE(ok("INSERT INTO c2 VALUES (3, 'c')"));
    ASSERT_NO_FATAL_FAILURE(ok("UPDATE c2 SET x = x * 10 WHERE y > 'a'"));
    ASSERT_NO_FATAL_FAILURE(ok("DELETE FROM c2 WHERE x = 20"));
    EXPECT_EQ((TextRows{{"1", "a"}, {"30", "c"}}), rows("SELECT x, y FROM c2 WHERE y >= 'a' ORDER BY y"));
    EXPECT_EQ(eTABNOTFOUND, query("SELECT a FROM t").rc);
}

} // namespace sql_ddl
} // namespace
