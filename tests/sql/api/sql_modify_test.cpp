// sql_modify_test.cpp - INSERT, UPDATE and DELETE through the public
// interface: rows counted and written with their defaults, the refusals
// and what they leave (nothing), INSERT ... SELECT and its generated keys,
// large objects sent at execution, the statement's part of a transaction
// with autocommit on and off, an UPDATE of the key it walks, referential
// actions and the locks they take, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kivbcd.h"
#include "kivtfs.h"
#include "psp/system/fault_inject.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"
#include "sql_api_run.h"

namespace {
namespace sql_modify {

using kivtest::sqlapi::CellRow;
using kivtest::sqlapi::Fetched;
using kivtest::sqlapi::TextRows;

// Most tests here run one statement, compare its code, message and row count with what is
// expected, and then read the table back with a separate query. ModifyBase turns a statement's
// prepare and execute into a single Ran value, and the derived fixtures add their own tables and
// starting rows. The tests share one connection, so its autocommit option decides whether a
// statement ends its own transaction or leaves one open for the test to end. Large-object and
// prepared-statement tests drive the statement handle directly, because they need the steps
// between prepare and completion.
constexpr char kModifyDdl[] =
    "create table t (id integer primary key, name varchar(20) default 'dflt', qty integer default 7);\n"
    "create table u (id integer, name varchar(20));\n"
    "create table uk (id integer primary key, name varchar(20));\n"
    "create table nn (id integer primary key, req integer not null, opt integer);\n"
    "create table g (rid rowid primary key, v integer);\n"
    "create table src (n integer);\n"
    "create circular table ring maxrows 10 (id integer, v integer);\n"
    "create table lob (id integer primary key, bl blob, cl clob);\n"
    "create table lob2 (k integer, b blob);\n"
    "create table plain (id integer, v integer);\n"
    "create table w (id integer primary key, u integer, unique (u));\n";

// The rows ModifyTest::loadRows puts into t, as the text a query gives back. The refusal tests
// compare the table with it to show that nothing changed, so a change to the rows loaded there
// must be made here too.
const TextRows kT = {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}};

// Lowers copies of both strings and searches for one in the other, so a test does not depend on
// the case in which a message writes a table or column name. An empty needle is found in any text,
// which is why callers with no name to look for skip the call.
bool containsNoCase(const std::string &hay, const std::string &needle) {
    auto lower = [](std::string s) {
        // The lambda takes an unsigned char because std::tolower is undefined for a negative
        // argument, which a plain char holding a non-ASCII byte can be.
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    return lower(hay).find(lower(needle)) != std::string::npos;
}

// What a modification gave: the code of the call that failed (sOKAY when
// both prepare and execute succeeded), its message and the rows it counted.
struct Ran {
    // Holds the first code that was not sOKAY, from prepare or from execute, so a table of cases
    // need not say at which of the two a statement is refused.
    KIV_RETCODE rc = sOKAY;
    // Filled on failure alone, and copied straight after the failing call, before run() frees the
    // statement.
    std::string info;
    // Stays 0 after a failure, since the count is read only when execute gave sOKAY.
    uint64_t rows = 0;
};

// The common ground of the fixtures below, which supply ddl() and loadRows(). Its helpers that
// return a value use EXPECT rather than ASSERT, because ASSERT needs a void function; a test
// therefore goes on after such a failure and compares whatever came back.
class ModifyBase : public kivtest::sqlapi::SqlApiTest {
  protected:
    // Autocommit on unless a test says otherwise.
    void SetUp() override {
        // The base must be set up first, as hdbc_ is used right after it. An ASSERT that fails
        // inside it returns from that function alone, so the check for a fatal failure is what
        // keeps this one from going on with a connection that may not be there.
        SqlApiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
    }
    // Prepares and executes sql on a statement of its own.
    Ran run(const std::string &sql) {
        // The statement lives just for this call. Its outcome is copied into out before the free,
        // so the result stays usable, and a transaction left open with autocommit off outlives the
        // statement that opened it.
        KIV_STMT s = stmt();
        Ran out = runOn(s, sql);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    // Works on the caller's statement and leaves it prepared, so a test can execute the same one
    // again, as FailedInsertSelectRunsAgain does. A refused prepare returns at once, without an
    // execute.
    Ran runOn(KIV_STMT s, const std::string &sql) {
        Ran out;
        out.rc = kiv_stmtPrepare(s, sql.c_str());
        if (out.rc == sOKAY) return execute(s);
        out.info = lastInfo();
        return out;
    }
    // Treats any code but sOKAY as a failure, sNEEDDATA included. Tests that send large objects at
    // execution therefore call kiv_stmtExecute themselves.
    Ran execute(KIV_STMT s) {
        Ran out;
        out.rc = kiv_stmtExecute(s);
        if (out.rc != sOKAY) {
            out.info = lastInfo();
            return out;
        }
        EXPECT_EQ(sOKAY, kiv_stmtGetRowCount(s, &out.rows));
        return out;
    }
    // The rows of a query that must succeed.
    TextRows rows(const std::string &sql) {
        // A failed query is recorded here with its SQL and its message. The rows are returned all
        // the same, so the caller's comparison may report a second failure that follows from this
        // one.
        const Fetched f = query(sql);
        EXPECT_EQ(sOKAY, f.rc) << sql << ": " << f.failure();
        return f.rows;
    }
    // Starts from transTypeDefault, so that a call that fails without setting t is not taken for
    // transTypeNone, the value many tests expect.
    ZSQL_TRANS_TYPE transStatus() {
        ZSQL_TRANS_TYPE t = transTypeDefault;
        EXPECT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
        return t;
    }
    // Looks the name up in the schema of the fixture's core handle. A name that is not found is
    // recorded as a failure and gives 0, so the caller still gets a value to go on with.
    KIV_TABLE_ID tableId(const char *name) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, name, nullptr);
        EXPECT_NE(nullptr, ti) << name;
        return ti != nullptr ? sch_tbl_constant(ti) : 0;
    }
    // Executes s with its 1st, 2nd, ... allocation failing until it
    // succeeds: each failure reports eNOMEMORY and leaves what snapshot()
    // reads as it was, with no transaction open.
    template <class Snapshot>
    void failEachAllocation(KIV_STMT s, Snapshot &&snapshot) {
        // The state to compare with is read once, before the first attempt. The caller passes a
        // snapshot that reads the rows its statement would change; a partial change elsewhere
        // would go unnoticed.
        const TextRows before = snapshot();
        size_t failures = 0;
        // The ASSERTs in the lambda return from the lambda alone. ASSERT_NO_FATAL_FAILURE is what
        // carries such a failure out of the helper, and callers of this function wrap it in the
        // same way.
        ASSERT_NO_FATAL_FAILURE(SqlApiTest::failEachAllocation(s, &failures, [&] {
            ASSERT_EQ(before, snapshot());
            ASSERT_EQ(transTypeNone, transStatus());
        }));
        // With no failure at all the loop would have shown nothing: the statement would have
        // succeeded on its first attempt and the comparison would never have run.
        EXPECT_GT(failures, 0u);
    }
    // The column is looked up only if the table was found, so a wrong table name ends in one
    // recorded failure and a 0 instead of a lookup in a null table.
    KIV_COLUMN_ID columnId(const char *table, const char *col) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, table, nullptr);
        SCH_COL_INFO_C ci = ti != nullptr ? sch_find_col_by_name(ti, col) : nullptr;
        EXPECT_NE(nullptr, ci) << table << "." << col;
        return ci != nullptr ? sch_col_constant(ci) : 0;
    }
};

// Adds the tables of kModifyDdl, their starting rows, and readers that fetch a large object
// through a core cursor instead of through SQL.
class ModifyTest : public ModifyBase {
  protected:
    const char *ddl() const override { return kModifyDdl; }
    void loadRows() override {
        insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
        insertRows("plain", {"id", "v"}, {{1, 1}, {2, 2}, {3, 3}});
        insertRows("ring", {"id", "v"}, {{1, 1}, {2, 2}});
        // Just the ids are given, so bl and cl start as NULL. DataNeverSentLeavesNothing counts on
        // that when it expects "NULL" after an abandoned update.
        insertRows("lob", {"id"}, {{1}, {2}, {3}});
        // Row 6 holds 103 on purpose. AFailingRowUndoesOnlyItsStatement computes u / 10 + 100,
        // which takes row 3 from 30 to 103 and so onto this unique value, after rows 1 and 2 could
        // take 101 and 102.
        insertRows("w", {"id", "u"}, {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 103}});
    }
    TextRows tRows() { return rows("SELECT id, name, qty FROM t ORDER BY id"); }

    // The bytes of the large object in column bl (or the text in cl) of
    // row id of lob, read through the core ("NULL" for none).
    std::string blobOf(int id) { return lobOf(id, "bl"); }
    std::string clobOf(int id) { return lobOf(id, "cl"); }
    // Scans the table from its first row and compares ids, so it needs no key. The three outcomes
    // stay apart: "<no row>" when the id is never met, "NULL" for a null object, and an empty
    // string for an object of size 0.
    std::string lobOf(int id, const char *column) {
        KIV_TRANS tr = nullptr;
        const KIV_TABLE_ID tab = tableId("lob");
        // The scan runs in a read transaction of its own, opened for lob alone. The cursor is
        // freed before that transaction ends, and both happen even when an EXPECT above them has
        // failed.
        EXPECT_EQ(sOKAY, kiv_dbStartRead(db_, &tab, 1, &tr));
        KIV_CURSOR c = nullptr;
        std::string out = "<no row>";
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, tab, &c));
        const KIV_COLUMN_ID idCol = columnId("lob", "id");
        const KIV_COLUMN_ID blCol = columnId("lob", column);
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            int32_t rowId = 0;
            size_t idLen = 0;
            EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, idCol, &rowId, sizeof rowId, &idLen));
            if (rowId != id) continue;
            BLOBSIZE_T size = 0;
            const bool text = std::strcmp(column, "cl") == 0;
            // A text and a binary object have separate size calls, so the column name picks the
            // call. sNULLVAL is an answer here and not an error, and has to be told apart before
            // the size is used.
            const KIV_RETCODE sized =
                text ? kiv_cursorGetClobSize(c, blCol, &size) : kiv_cursorGetBlobSize(c, blCol, &size);
            if (sized == sNULLVAL) {
                out = "NULL";
                continue;
            }
            EXPECT_EQ(sOKAY, sized);
            // For a text the buffer allows four bytes for each unit of the size, the longest a
            // UTF-8 character can be. A size of 5 gives 20 bytes, of which "h\xC3\xA9llo" fills 6;
            // the resize after the read cuts the rest away.
            out.assign(static_cast<size_t>(size) * (text ? 4 : 1), '\0');
            size_t got = 0;
            if (size > 0) {
                EXPECT_EQ(sOKAY, text ? kiv_cursorReadClob(c, blCol, 0, out.data(), out.size(), &got, nullptr)
                                      : kiv_cursorReadBlob(c, blCol, 0, out.data(), out.size(), &got));
            }
            out.resize(got);
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        EXPECT_EQ(sOKAY, kiv_transEnd(tr));
        return out;
    }
};

// ---- INSERT ... VALUES ----------------------------------------------------------------------

TEST_F(ModifyTest, InsertValuesCountsTheRowAndDefaultsTheColumnsNotGiven) {
    struct Case {
        const char *sql;
        const char *id;
        std::vector<std::string> row;
    };
    // A column that is not given takes its default, here 'dflt' or 7, whether it is absent from
    // the column list or the list of values simply ends early. In the last case id is qty + 1, so
    // qty 9 gives id 10; the values are matched by column name and not by their place in the
    // table.
    const Case cases[] = {
        {"INSERT INTO t VALUES (4, 'd', 10)", "4", {"4", "d", "10"}},
        {"INSERT INTO t (id) VALUES (5)", "5", {"5", "dflt", "7"}},
        {"INSERT INTO t VALUES (6)", "6", {"6", "dflt", "7"}},
        {"INSERT INTO t (qty, id) VALUES (40, 7)", "7", {"7", "dflt", "40"}},
        // A value may name another column of the row.
        {"INSERT INTO t (id, name, qty) VALUES (8, 'h', id)", "8", {"8", "h", "8"}},
        {"INSERT INTO t (qty, name, id) VALUES (9, 'i', qty + 1)", "10", {"10", "i", "9"}},
    };
    // The cases run against one table without a reset, so each uses an id of its own. The rows add
    // up to the three loaded plus six inserted, the 9 counted at the end.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const Ran r = run(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(1u, r.rows);
        EXPECT_EQ(TextRows{c.row}, rows(std::string("SELECT id, name, qty FROM t WHERE id = ") + c.id));
        EXPECT_EQ(transTypeNone, transStatus());
    }
    EXPECT_EQ(TextRows{{"9"}}, rows("SELECT COUNT(*) FROM t"));
}

TEST_F(ModifyTest, InsertRefusalsLeaveNothingBehind) {
    struct Case {
        const char *sql;
        KIV_RETCODE code;
        const char *named; // a text the message names, or ""
    };
    // The cases cover refusals of several kinds. In the eSQL_INSERTCOLREF case id names req, whose
    // own value is again a reference, to opt. The text for name has 25 characters for a column of
    // 20. Both eRANGE values exceed 2147483647; the sum comes to 6442450941.
    const Case cases[] = {
        {"INSERT INTO t (id, name) VALUES (1)", eINSERTVALS, ""},
        {"INSERT INTO t (id, zz) VALUES (7, 2)", eSQL_NOCOLUMN, "zz"},
        {"INSERT INTO t VALUES (1, 'dup', 0)", eDUPLICATE, ""},
        {"INSERT INTO nn (id) VALUES (1)", eNOTNULL, "nn"},
        {"INSERT INTO nn (id, opt) VALUES (2, 3)", eNOTNULL, "nn"},
        {"INSERT INTO nn (id, req, opt) VALUES (req, opt, 3)", eSQL_INSERTCOLREF, ""},
        {"INSERT INTO t (id, name) VALUES (9, 'a text longer than twenty')", eSTRTOOLONG, ""},
        // A value its column cannot hold.
        {"INSERT INTO t (id, qty) VALUES (9, 3000000000)", eRANGE, ""},
        {"INSERT INTO t (id, qty) VALUES (9, 2147483647 + 2147483647 + 2147483647)", eRANGE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const Ran r = run(c.sql);
        EXPECT_EQ(c.code, r.rc) << r.info;
        // An empty name means that the case does not look at the message.
        if (*c.named != '\0') {
            EXPECT_TRUE(containsNoCase(r.info, c.named)) << r.info;
        }
        EXPECT_EQ(transTypeNone, transStatus());
        EXPECT_EQ(kT, tRows());
        // Some of the refused statements aim at nn, which the comparison of t with kT would not
        // cover.
        EXPECT_EQ(TextRows{{"0"}}, rows("SELECT COUNT(*) FROM nn"));
    }
}

// ---- UPDATE and DELETE ------------------------------------------------------------------------

TEST_F(ModifyTest, UpdateChangesTheRowsItSelects) {
    Ran r = run("UPDATE t SET qty = qty + 1 WHERE id = 1");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);
    EXPECT_EQ((TextRows{{"1", "a", "11"}, {"2", "b", "20"}, {"3", "c", "30"}}), tRows());
    // After the first update the quantities are 11, 20 and 30, so qty > 15 picks rows 2 and 3. The
    // condition and the new value use the same column, and the doubling gives 40 and 60.
    r = run("UPDATE t SET name = 'z', qty = qty * 2 WHERE qty > 15");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(2u, r.rows);
    EXPECT_EQ((TextRows{{"1", "a", "11"}, {"2", "z", "40"}, {"3", "z", "60"}}), tRows());
    // Matching no row is a success with a count of 0, not an error.
    r = run("UPDATE t SET qty = 0 WHERE id = 99");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(0u, r.rows);
    EXPECT_EQ(transTypeNone, transStatus());
}

TEST_F(ModifyTest, UpdateRefusalsLeaveTheTableAsItWas) {
    struct Case {
        const char *sql;
        KIV_RETCODE code;
        const char *named;
    };
    // In the eRANGE case row 2 would already become 20 * 1000000000, far beyond a 32-bit integer.
    // The eDUPLICATE case moves row 2 onto the key row 1 still holds.
    const Case cases[] = {
        {"UPDATE t SET nosuch = 1", eSQL_NOCOLUMN, "nosuch"},
        {"UPDATE t SET id = 1 WHERE id = 2", eDUPLICATE, ""},
        {"UPDATE t SET name = 'a text longer than twenty' WHERE id = 3", eSTRTOOLONG, ""},
        {"UPDATE t SET qty = qty * 1000000000 WHERE id >= 2", eRANGE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const Ran r = run(c.sql);
        EXPECT_EQ(c.code, r.rc) << r.info;
        if (*c.named != '\0') {
            EXPECT_TRUE(containsNoCase(r.info, c.named)) << r.info;
        }
        EXPECT_EQ(kT, tRows());
        EXPECT_EQ(transTypeNone, transStatus());
    }
}

// A key walk meets a row again at its new key: every row must change once.
TEST_F(ModifyTest, UpdateOfTheKeyItWalksChangesEveryRowOnce) {
    // Six consecutive ids moved up by ten give 11 to 16, which a walk in ascending order would
    // reach again.
    insertRows("t", {"id", "name", "qty"}, {{4, "d", 40}, {5, "e", 50}, {6, "f", 60}});
    const TextRows all = {{"11", "10"}, {"12", "20"}, {"13", "30"}, {"14", "40"}, {"15", "50"}, {"16", "60"}};
    // In id order: the three rows left alone come first, then the moved ones as 11 to 13. The qty
    // values show which old row each new id came from.
    const TextRows firstThree = {{"4", "40"}, {"5", "50"}, {"6", "60"}, {"11", "10"}, {"12", "20"}, {"13", "30"}};
    struct Case {
        const char *where;
        uint64_t count;
        // A reference to one of the two locals above, which have to outlive the table of cases.
        const TextRows &after;
    };
    // A row changed twice would show up in both the count and the ids. With IN (1, 2, 3, 11, 12,
    // 13), row 1 becomes 11, which the list also names; meeting it again would make it 21 and
    // raise the count above 3.
    const Case cases[] = {
        {"", 6, all},
        {" WHERE id >= 1", 6, all},
        {" WHERE id BETWEEN 1 AND 6", 6, all},
        {" WHERE id IN (1, 2, 3, 4, 5, 6)", 6, all},
        {" WHERE id > 0 AND qty > 0", 6, all},
        {" WHERE id = 1 OR id = 2 OR id = 3", 3, firstThree},
        // The new keys are among those the walk looks for.
        {" WHERE id IN (1, 2, 3, 11, 12, 13)", 3, firstThree},
        {" WHERE id IN (3, 13, 2, 12, 1, 11)", 3, firstThree},
        // The key searched for a subquery's values, taken before any change.
        {" WHERE id IN (SELECT id FROM t)", 6, all},
        {" WHERE id IN (SELECT id FROM t WHERE id <= 3 OR id > 10)", 3, firstThree},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        Ran r = run(std::string("UPDATE t SET id = id + 10") + c.where);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.count, r.rows);
        EXPECT_EQ(c.after, rows("SELECT id, qty FROM t ORDER BY id"));
        // And back down, which a walk in descending order would meet again.
        r = run("UPDATE t SET id = id - 10 WHERE id > 10");
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.count, r.rows);
        // Besides testing the way down, this shows that ids 1 to 6 are back, which the next case
        // needs as its starting point.
        EXPECT_EQ((TextRows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}), rows("SELECT id FROM t ORDER BY id"));
    }
}

// A plan step marked as walking the key its statement changes: the rows
// are found first and then changed by row id, each once, also under
// failing allocations and with a large object sent for each row.
TEST_F(ModifyTest, UpdateOfAStepMarkedKeyUpdatedChangesEachRowOnce) {
    // Sets the flag by hand in the packet that prepare built, whatever plan was chosen, so the
    // two-phase path is sure to be tested. It must run after prepare, which makes the packet, and
    // before execute, which reads it. The steps are found at xplanpos within the packet's data,
    // and the check for a single table is what makes the first step the right one.
    auto markKeyUpdated = [](KIV_STMT s) {
        auto *m = static_cast<MOD_STMT *>(s->stmtpkt);
        ASSERT_NE(nullptr, m);
        ASSERT_EQ(1, m->notabs);
        auto *step = reinterpret_cast<XP_STEP *>(kiv::sql::packetData(m) + m->xplanpos);
        // The or is computed as an int, so the result is cast back to the type of flags.
        step->flags = static_cast<int16_t>(step->flags | XP_KEYUPDATED);
    };
    KIV_STMT s = stmt();
    // Rows 2 and 3 qualify with 20 and 30. The statement changes the key as well as the column of
    // its condition, and 21 and 31 would still qualify, so a row met twice would be changed again.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UPDATE t SET id = id + 10, qty = qty + 1 WHERE qty >= 20")) << lastInfo();
    ASSERT_NO_FATAL_FAILURE(markKeyUpdated(s));
    size_t failures = 0;
    // The statement is prepared once and executed for n = 1, 2, and so on. When n goes past the
    // last allocation of the execution no fault strikes, the call succeeds and the loop ends. The
    // flag set above has to survive the failed attempts for the later ones to test the same path.
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtExecute(s);
        // Disarmed straight after the call, so that the queries and messages of the checks below
        // do not meet the fault themselves.
        kiv::fault::reset();
        if (rc == sOKAY) break;
        ASSERT_EQ(eNOMEMORY, rc) << lastInfo();
        ++failures;
        ASSERT_EQ(kT, tRows());
        ASSERT_EQ(transTypeNone, transStatus());
    }
    EXPECT_GT(failures, 0u);
    uint64_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetRowCount(s, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ((TextRows{{"1", "a", "10"}, {"12", "b", "21"}, {"13", "c", "31"}}), tRows());

    // Each row's large object, the rows visited by id.
    writeLobs("lob", {{{"bl", "old one"}}, {{"bl", "old two"}}, {{"bl", "old three"}}});
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UPDATE lob SET bl = ?, id = id + 10 WHERE id >= 2")) << lastInfo();
    // Preparing the new SQL gave the statement another packet, so the mark has to be set again.
    ASSERT_NO_FATAL_FAILURE(markKeyUpdated(s));
    ASSERT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    uint16_t parno = 0;
    void *token = nullptr;
    int sent = 0;
    KIV_RETCODE rc = kiv_stmtParamData(s, &parno, &token);
    // Each sNEEDDATA asks for the object of one more row. The bound of 5 ends the loop if rows
    // come round again, and the checks after it then fail instead of the test running on forever.
    for (; rc == sNEEDDATA && sent < 5; ++sent) {
        ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "new", 3)) << lastInfo();
        rc = kiv_stmtParamData(s, &parno, &token);
    }
    ASSERT_EQ(sOKAY, rc) << lastInfo();
    EXPECT_EQ(2, sent);
    EXPECT_EQ("old one", blobOf(1));
    EXPECT_EQ("new", blobOf(12));
    EXPECT_EQ("new", blobOf(13));
    EXPECT_EQ(transTypeNone, transStatus());
}

// A subquery over the table being changed sees it as it was when the
// statement started.
TEST_F(ModifyTest, SubqueriesOfUpdateAndDelete) {
    insertRows("u", {"id", "name"}, {{2, "x"}, {9, "y"}});
    // The sum is 10 + 20 + 30 = 60 for each row. Had the subquery seen the first row's new value,
    // row 2 would have got 60 + 20 + 30 = 110.
    Ran r = run("UPDATE t SET qty = (SELECT SUM(qty) FROM t)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(3u, r.rows);
    EXPECT_EQ((TextRows{{"1", "60"}, {"2", "60"}, {"3", "60"}}), rows("SELECT id, qty FROM t ORDER BY id"));
    r = run("UPDATE t SET name = 'in u' WHERE id IN (SELECT id FROM u)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);
    // The ids in u are 2 and 9, so t.id + 1 matches for row 1 alone.
    r = run("DELETE FROM t WHERE EXISTS (SELECT * FROM u WHERE u.id = t.id + 1)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);
    EXPECT_EQ((TextRows{{"2", "in u"}, {"3", "c"}}), rows("SELECT id, name FROM t ORDER BY id"));

    // A correlated subquery over the rows the statement changes.
    ASSERT_EQ(sOKAY, run("DELETE FROM t").rc);
    insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}, {4, "d", 40}});
    // Running totals over the old values: 10, 30, 60 and 100. Reading changed rows would show from
    // row 3 on, which would get 10 + 30 + 30 = 70.
    r = run("UPDATE t SET qty = (SELECT SUM(qty) FROM t t2 WHERE t2.id <= t.id)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(4u, r.rows);
    EXPECT_EQ((TextRows{{"1", "10"}, {"2", "30"}, {"3", "60"}, {"4", "100"}}),
              rows("SELECT id, qty FROM t ORDER BY id"));
    // Row 2 is the one with exactly one smaller id. If the count were taken after row 2 had gone,
    // row 3 would have one smaller id as well and would be deleted too.
    r = run("DELETE FROM t WHERE (SELECT COUNT(*) FROM t t2 WHERE t2.id < t.id) = 1");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);
    EXPECT_EQ((TextRows{{"1"}, {"3"}, {"4"}}), rows("SELECT id FROM t ORDER BY id"));
    // The key searched for the values of a subquery over the same table:
    // its values are those from before the first row went.
    r = run("DELETE FROM t WHERE id IN (SELECT id + 2 FROM t)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    // The ids 1, 3 and 4 give the values 3, 5 and 6, and of these just 3 is in the table.
    EXPECT_EQ(1u, r.rows);
    EXPECT_EQ((TextRows{{"1"}, {"4"}}), rows("SELECT id FROM t ORDER BY id"));
}

TEST_F(ModifyTest, DeleteCountsTheRowsItRemoves) {
    Ran r = run("DELETE FROM t WHERE qty > 15");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(2u, r.rows);
    EXPECT_EQ((TextRows{{"1", "a", "10"}}), tRows());
    // A table without access paths is emptied at once, and counted.
    r = run("DELETE FROM plain");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(3u, r.rows);
    EXPECT_EQ(TextRows{{"0"}}, rows("SELECT COUNT(*) FROM plain"));
    // Emptying a table that is already empty succeeds and counts 0.
    r = run("DELETE FROM plain");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(0u, r.rows);
    EXPECT_EQ(transTypeNone, transStatus());

    // Emptied at once inside a transaction, and back with its rollback.
    insertRows("plain", {"id", "v"}, {{1, 1}, {2, 2}});
    // Switched off after insertRows, so that rows 1 and 2 lie outside the transaction that the
    // rollback takes back.
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    ASSERT_EQ(sOKAY, run("INSERT INTO plain VALUES (3, 3)").rc) << lastInfo();
    r = run("DELETE FROM plain");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    // The count covers the two rows from before the transaction and the one it inserted itself.
    // The rollback then undoes both the delete and that insert, so rows 1 and 2 return and row 3
    // does not.
    EXPECT_EQ(3u, r.rows);
    EXPECT_EQ(TextRows{{"0"}}, rows("SELECT COUNT(*) FROM plain"));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << lastInfo();
    EXPECT_EQ((TextRows{{"1"}, {"2"}}), rows("SELECT id FROM plain ORDER BY id"));
}

TEST_F(ModifyTest, DeleteFromACircularTableIsRefused) {
    // The delete of the whole table and the one with a condition are both tried, since a delete
    // without a condition can take the shorter way of emptying a table at once.
    for (const char *sql : {"DELETE FROM ring", "DELETE FROM ring WHERE id = 1"}) {
        SCOPED_TRACE(sql);
        const Ran r = run(sql);
        EXPECT_EQ(eCIRTABDELETE, r.rc) << r.info;
        EXPECT_EQ(TextRows{{"2"}}, rows("SELECT COUNT(*) FROM ring"));
    }
}

// ---- INSERT ... SELECT --------------------------------------------------------------------

TEST_F(ModifyTest, InsertSelectInsertsTheSelectedRows) {
    Ran r = run("INSERT INTO u SELECT id, name FROM t WHERE qty > 15");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(2u, r.rows);
    EXPECT_EQ((TextRows{{"2", "b"}, {"3", "c"}}), rows("SELECT id, name FROM u ORDER BY id"));
    r = run("INSERT INTO u SELECT id, name FROM t WHERE qty > 1000");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(0u, r.rows);
    // The id column of u has no default, so the row gets NULL there, and the query below shows
    // that NULL sorts before the numbers.
    r = run("INSERT INTO u (name) SELECT name FROM t WHERE id = 1");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((TextRows{{"NULL", "a"}, {"2", "b"}, {"3", "c"}}), rows("SELECT id, name FROM u ORDER BY id"));
    EXPECT_EQ(transTypeNone, transStatus());
}

// The query reads the table it fills: it sees the table as it was.
TEST_F(ModifyTest, InsertSelectFromItsOwnTableSeesTheTableAsItWas) {
    // A query that met the rows being inserted would go on from 101 to 201 and beyond. The count
    // of 3 and the ids 101 to 103 show that it does not.
    const Ran r = run("INSERT INTO t SELECT id + 100, name, qty FROM t");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(3u, r.rows);
    EXPECT_EQ((TextRows{{"1"}, {"2"}, {"3"}, {"101"}, {"102"}, {"103"}}), rows("SELECT id FROM t ORDER BY id"));
}

// A failed INSERT ... SELECT leaves no row and the statement as prepared:
// it runs again.
TEST_F(ModifyTest, FailedInsertSelectRunsAgain) {
    KIV_STMT s = stmt();
    // The first run fills uk with rows 2 and 3, so the same statement must fail on the primary key
    // from then on until those rows are gone.
    Ran r = runOn(s, "INSERT INTO uk SELECT id, name FROM t WHERE qty > 15");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(2u, r.rows);
    STMT_TYPE type = sqlNOSTMT;
    // Two rounds, because the second shows that the failure itself did not spoil the prepared
    // statement. The type is asked for as well, as it must still be an INSERT after a run that
    // broke off.
    for (int round = 0; round < 2; ++round) {
        r = execute(s);
        EXPECT_EQ(eDUPLICATE, r.rc) << r.info;
        EXPECT_EQ(TextRows{{"2"}}, rows("SELECT COUNT(*) FROM uk"));
        EXPECT_EQ(transTypeNone, transStatus());
        ASSERT_EQ(sOKAY, kiv_stmtGetStmtType(s, &type));
        EXPECT_EQ(sqlINSERT, type);
    }
    // With row 3 gone and row 2 in place, one of the two rows could be inserted. The count of 1
    // afterwards shows that it was not kept, whichever of them the query gave first.
    ASSERT_EQ(sOKAY, run("DELETE FROM uk WHERE id = 3").rc);
    r = execute(s);
    EXPECT_EQ(eDUPLICATE, r.rc) << r.info; // row 2 is still there
    EXPECT_EQ(TextRows{{"1"}}, rows("SELECT COUNT(*) FROM uk"));
    ASSERT_EQ(sOKAY, run("DELETE FROM uk").rc);
    r = execute(s);
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(2u, r.rows);
    EXPECT_EQ((TextRows{{"2", "b"}, {"3", "c"}}), rows("SELECT id, name FROM uk ORDER BY id"));
}

TEST_F(ModifyTest, RowIdKeysAreReportedPerInsertedRow) {
    std::vector<CellRow> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back({i});
    insertRows("src", {"n"}, hundred);
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "INSERT INTO g (v) SELECT n FROM src"));
    KIV_GENKEY_T gk{};
    // The extended execute fills gk with the generated keys. The fixture's other helpers use the
    // plain execute, which has no place for them.
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, nullptr, nullptr, nullptr, &gk)) << lastInfo();
    ASSERT_EQ(100u, gk.numRowIds);
    ASSERT_NE(nullptr, gk.pRowIds);
    ASSERT_NE(nullptr, gk.columnName);
    EXPECT_TRUE(containsNoCase(gk.columnName, "rid")) << gk.columnName;
    // Copied into a set for two reasons: a repeated key would make it smaller than 100, and the
    // copy can still be compared after s has been prepared for another statement.
    const std::set<KIV_ROWID_T> ids(gk.pRowIds, gk.pRowIds + gk.numRowIds);
    EXPECT_EQ(100u, ids.size());
    EXPECT_EQ(0u, ids.count(0));
    EXPECT_EQ(TextRows{{"100"}}, rows("SELECT COUNT(*) FROM g"));

    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "INSERT INTO g (v) VALUES (1000)"));
    // Cleared before each execute, so that a count or pointer left from the run before cannot pass
    // for a new result.
    gk = KIV_GENKEY_T{};
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, nullptr, nullptr, nullptr, &gk)) << lastInfo();
    ASSERT_EQ(1u, gk.numRowIds);
    EXPECT_EQ(0u, ids.count(gk.pRowIds[0]));
    // A table without such a key reports none.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "INSERT INTO u VALUES (1, 'x')"));
    gk = KIV_GENKEY_T{};
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, nullptr, nullptr, nullptr, &gk)) << lastInfo();
    EXPECT_EQ(0u, gk.numRowIds);
}

// ---- positioned UPDATE and DELETE ---------------------------------------------------------

// The id of the row the next fetch of the query s gives, or -1.
int fetchId(KIV_STMT s) {
    // The end of the rows, an error, a row without columns and an id that cannot be read as an
    // integer all give -1. The ids in these tests start at 1, so callers check for at least 1.
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    if (kiv_stmtFetch(s, &vals, &n) != sOKAY || n == 0) return -1;
    int64_t id = -1;
    return kiv_valueGetInt64(&vals[0], &id) == sOKAY ? static_cast<int>(id) : -1;
}

TEST_F(ModifyTest, PositionedStatementsChangeTheCursorsRow) {
    // The transaction is opened explicitly, although autocommit is on, because the cursor and the
    // positioned statements run on different statement handles and have to share it until
    // kiv_sqlEnd.
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr)) << lastInfo();
    KIV_STMT q = stmt();
    // The name is what WHERE CURRENT OF refers to, and it ties the statements run on other handles
    // to the row q fetched last.
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorName(q, "c1"));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(q, "SELECT id, name, qty FROM t FOR UPDATE")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q)) << lastInfo();
    const int first = fetchId(q);
    ASSERT_GE(first, 1);
    Ran r = run("UPDATE t SET qty = qty + 5, name = 'p' WHERE CURRENT OF c1");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);
    const int second = fetchId(q);
    ASSERT_GE(second, 1);
    // The update has just changed the current row; the next fetch has to move on to another one
    // and not give the same row again.
    ASSERT_NE(first, second);
    r = run("DELETE FROM t WHERE CURRENT OF c1");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    // The query has no ORDER BY, so the expected rows are built from the ids actually fetched. If
    // these were 1 and then 2, row 1 becomes {1, p, 15}, row 2 is left out and row 3 stays as it
    // is in kT.
    TextRows expect;
    for (const auto &row : kT) {
        const int id = std::stoi(row[0]);
        if (id == second) continue;
        expect.push_back(id == first ? std::vector<std::string>{row[0], "p", std::to_string(std::stoi(row[2]) + 5)}
                                     : row);
    }
    EXPECT_EQ(expect, tRows());
}

TEST_F(ModifyTest, PositionedStatementsNeedAnUpdatableCursor) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr)) << lastInfo();
    KIV_STMT q = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorName(q, "c2"));
    // The same kind of query as in the test before, but without FOR UPDATE. The cursor is on a row
    // when the statements run, so what they are refused for is the cursor's kind and not a missing
    // position.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(q, "SELECT id, name FROM t")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q)) << lastInfo();
    ASSERT_GE(fetchId(q), 1);
    for (const char *sql : {"UPDATE t SET name = 'p' WHERE CURRENT OF c2", "DELETE FROM t WHERE CURRENT OF c2"}) {
        SCOPED_TRACE(sql);
        const Ran r = run(sql);
        EXPECT_EQ(eSQL_NOTUPDATEABLE, r.rc) << r.info;
    }
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ(kT, tRows());
}

// ---- large objects at execution -------------------------------------------------------------

TEST_F(ModifyTest, BlobSentInThreePiecesMakesOneObject) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "INSERT INTO lob VALUES (9, ?)")) << lastInfo();
    // Assigning a null blob handle leaves the parameter's data to be sent at execution, which is
    // why the execute below answers sNEEDDATA instead of finishing.
    ASSERT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    uint16_t parno = 0;
    void *token = nullptr;
    // The first call names the parameter that waits for data, and the pieces follow through
    // kiv_stmtPutData. The second call ends the object and, with no other parameter waiting,
    // completes the statement, so the transaction is checked for its end after that one and not
    // after the execute.
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &token));
    EXPECT_EQ(1, parno);
    const std::string pieces[] = {"0123456789", "abcdefghij", "KLMNOPQRST"};
    for (const std::string &p : pieces) ASSERT_EQ(sOKAY, kiv_stmtPutData(s, p.data(), p.size())) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtParamData(s, &parno, &token)) << lastInfo();
    EXPECT_EQ(transTypeNone, transStatus());
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], blobOf(9));
}

// A statement left waiting for its data is undone when it is executed
// again or freed: no row half there, no transaction left open.
TEST_F(ModifyTest, DataNeverSentLeavesNothing) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "INSERT INTO lob VALUES (9, ?)")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    // Executed again before any data was sent. If the first attempt had left its row 9 behind,
    // this insert would repeat a primary key; the count below finds a single row.
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    uint16_t parno = 0;
    void *token = nullptr;
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &token));
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "once", 4)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtParamData(s, &parno, &token)) << lastInfo();
    EXPECT_EQ(TextRows{{"1"}}, rows("SELECT COUNT(*) FROM lob WHERE id = 9"));
    EXPECT_EQ("once", blobOf(9));

    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UPDATE lob SET bl = ? WHERE id <= 2")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &token));
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "half", 4)) << lastInfo();
    // A statement waiting for data keeps its transaction open even with autocommit on. Freeing it
    // is what ends that transaction, and the bytes already sent go with it.
    EXPECT_EQ(transTypeUpdate, transStatus());
    ASSERT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(transTypeNone, transStatus());
    EXPECT_EQ("NULL", blobOf(1));
    EXPECT_EQ("NULL", blobOf(2));

    // Without autocommit only the statement goes; the transaction stays.
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    // An earlier, finished statement of the same transaction. Its row 20 must outlast the
    // statement abandoned below, and must still be there after the commit.
    ASSERT_EQ(sOKAY, run("INSERT INTO lob (id) VALUES (20)").rc) << lastInfo();
    s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "INSERT INTO lob VALUES (21, ?)")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_EQ(transTypeUpdate, transStatus());
    EXPECT_EQ((TextRows{{"20"}}), rows("SELECT id FROM lob WHERE id >= 20"));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ((TextRows{{"20"}}), rows("SELECT id FROM lob WHERE id >= 20"));
}

// INSERT ... SELECT copies the large objects it reads into the new rows,
// from another table or its own; an UPDATE, which cannot tell the object's
// column, refuses one instead of storing nothing.
TEST_F(ModifyTest, LargeObjectsReadFromRowsAreCopiedOrRefused) {
    const std::string big(150 * 1024, 'z'); // more than one piece of the copy
    writeLobs("lob", {{{"bl", "old one"}, {"cl", "h\xC3\xA9llo"}}, {{"bl", big}}, {{"bl", "old three"}}});
    // The query reads the table it fills, so the count of 3 again shows that the new rows are not
    // read. The second and third rows have no text, and a NULL object must arrive as NULL, not as
    // an empty one.
    Ran r = run("INSERT INTO lob SELECT id + 100, bl, cl FROM lob");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(3u, r.rows);
    EXPECT_EQ("old one", blobOf(101));
    EXPECT_EQ(big, blobOf(102));
    EXPECT_EQ("old three", blobOf(103));
    EXPECT_EQ("h\xC3\xA9llo", clobOf(101));
    EXPECT_EQ("NULL", clobOf(102));
    r = run("INSERT INTO lob2 (k, b) SELECT id, bl FROM lob WHERE id = 2");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(1u, r.rows);

    // The subquery yields a large object of 150 KB. The refusal is expected to name the column bl
    // and to leave the object of row 3 as it was.
    r = run("UPDATE lob SET bl = (SELECT bl FROM lob l2 WHERE l2.id = 2) WHERE id = 3");
    EXPECT_EQ(eNOTIMPLEMENTED, r.rc) << r.info;
    EXPECT_TRUE(containsNoCase(r.info, "bl")) << r.info;
    EXPECT_EQ(transTypeNone, transStatus());
    EXPECT_EQ("old three", blobOf(3));
}

// Each row of a multi-row UPDATE gets its own data, once.
TEST_F(ModifyTest, MultiRowUpdateReplacesEachRowsObjectOnce) {
    writeLobs("lob", {{{"bl", "old one"}}, {{"bl", "old two"}}, {{"bl", "old three"}}});
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UPDATE lob SET bl = ? WHERE id <= 2")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1)) << lastInfo();
    ASSERT_EQ(sNEEDDATA, kiv_stmtExecute(s)) << lastInfo();
    uint16_t parno = 0;
    void *token = nullptr;
    std::vector<std::string> sent;
    KIV_RETCODE rc = kiv_stmtParamData(s, &parno, &token);
    // One pass for each row that asks for data, bounded so that a statement that keeps asking
    // still ends. Each pass sends a different text, "row data 0" and then "row data 1", in two
    // pieces of five bytes.
    for (int row = 0; rc == sNEEDDATA && row < 5; ++row) {
        sent.push_back("row data " + std::to_string(row));
        ASSERT_EQ(sOKAY, kiv_stmtPutData(s, sent.back().data(), 5)) << lastInfo();
        ASSERT_EQ(sOKAY, kiv_stmtPutData(s, sent.back().data() + 5, sent.back().size() - 5)) << lastInfo();
        rc = kiv_stmtParamData(s, &parno, &token);
    }
    ASSERT_EQ(sOKAY, rc) << lastInfo();
    ASSERT_EQ(2u, sent.size());
    uint64_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetRowCount(s, &count));
    EXPECT_EQ(2u, count);
    // Compared as sets, since the order in which the update visits rows 1 and 2 is not fixed here.
    // Data stored twice for one row, or swallowed by the other, would still make the sets differ.
    EXPECT_EQ((std::set<std::string>{sent[0], sent[1]}), (std::set<std::string>{blobOf(1), blobOf(2)}));
    EXPECT_EQ("old three", blobOf(3));
    EXPECT_EQ(transTypeNone, transStatus());
}

// ---- the statement's part of a transaction ---------------------------------------------------

TEST_F(ModifyTest, WithoutAutocommitAnInsertOpensTheTransaction) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    Ran r = run("INSERT INTO t VALUES (4, 'd', 40)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(transTypeUpdate, transStatus());
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ(transTypeNone, transStatus());
    r = run("INSERT INTO t VALUES (5, 'e', 50)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    // The connection sees its own uncommitted row, so the count is the three loaded rows, the
    // committed row 4 and the pending row 5. After the rollback row 4 remains and row 5 is gone.
    EXPECT_EQ(TextRows{{"5"}}, rows("SELECT COUNT(*) FROM t"));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << lastInfo();
    EXPECT_EQ(transTypeNone, transStatus());
    EXPECT_EQ((TextRows{{"1"}, {"2"}, {"3"}, {"4"}}), rows("SELECT id FROM t ORDER BY id"));
}

// Row 3 of 5 makes a unique key repeat: the statement is undone whole,
// and only the statement.
TEST_F(ModifyTest, AFailingRowUndoesOnlyItsStatement) {
    const TextRows before = rows("SELECT id, u FROM w ORDER BY id");
    // Gives 101, 102, 103, 104 and 105 for rows 1 to 5. The third is the value row 6 holds, and
    // row 6 is outside the condition, so it never moves out of the way.
    const char *update = "UPDATE w SET u = u / 10 + 100 WHERE id <= 5";
    Ran r = run(update);
    EXPECT_EQ(eDUPLICATE, r.rc) << r.info;
    EXPECT_EQ(before, rows("SELECT id, u FROM w ORDER BY id"));
    EXPECT_EQ(transTypeNone, transStatus());

    // Without autocommit the earlier statement of the transaction stays.
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    ASSERT_EQ(sOKAY, run("INSERT INTO w VALUES (7, 700)").rc) << lastInfo();
    r = run(update);
    EXPECT_EQ(eDUPLICATE, r.rc) << r.info;
    // The expected state is the old rows plus the one inserted earlier in the same transaction:
    // the failure takes back its own statement and no more. The rollback afterwards removes that
    // row as well.
    TextRows withInsert = before;
    withInsert.push_back({"7", "700"});
    EXPECT_EQ(withInsert, rows("SELECT id, u FROM w ORDER BY id"));
    EXPECT_EQ(transTypeUpdate, transStatus());
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << lastInfo();
    EXPECT_EQ(before, rows("SELECT id, u FROM w ORDER BY id"));
    EXPECT_EQ(transTypeNone, transStatus());
}

// ---- allocation failures ------------------------------------------------------------------

// The 1st, 2nd, ... allocation of the execution fails until it succeeds:
// each failure reports eNOMEMORY and leaves the table as it was, with no
// transaction open.
TEST_F(ModifyTest, AllocationFailuresLeaveNothingHalfDone) {
    struct Case {
        const char *sql;
        const char *check;
        TextRows after;
    };
    // Each case names a query that reads the changed table; it serves both as the snapshot after
    // each failure and for the final result. The numbers 1 to 12 add up to 78, so the
    // generated-key case would show a missing or repeated row in either the count or the sum.
    const Case cases[] = {
        {"INSERT INTO t VALUES (4, 'd', 40)",
         "SELECT id, name, qty FROM t ORDER BY id",
         {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}}},
        {"UPDATE t SET qty = qty + 1, name = 'x' WHERE id >= 2",
         "SELECT id, name, qty FROM t ORDER BY id",
         {{"1", "a", "10"}, {"2", "x", "21"}, {"3", "x", "31"}}},
        {"UPDATE t SET id = id + 10",
         "SELECT id, name, qty FROM t ORDER BY id",
         {{"11", "a", "10"}, {"12", "b", "20"}, {"13", "c", "30"}}},
        {"INSERT INTO u SELECT id, name FROM t",
         "SELECT id, name FROM u ORDER BY id",
         {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
        {"DELETE FROM t WHERE qty > 15", "SELECT id, name, qty FROM t ORDER BY id", {{"1", "a", "10"}}},
        // Twelve generated keys: their list grows twice.
        {"INSERT INTO g (v) SELECT n FROM src", "SELECT COUNT(*), SUM(v) FROM g", {{"12", "78"}}},
        {"INSERT INTO g (v) VALUES (5)", "SELECT COUNT(*), SUM(v) FROM g", {{"1", "5"}}},
        // Large objects copied.
        {"INSERT INTO lob SELECT id + 100, bl, cl FROM lob",
         "SELECT id FROM lob ORDER BY id",
         {{"1"}, {"2"}, {"3"}, {"101"}, {"102"}, {"103"}}},
    };
    // Written once, ahead of the loop. For that reason the clean-up in the loop removes the copied
    // rows above 100 and leaves rows 1 to 3 with their objects. The third row gets none, so
    // copying a NULL is part of the case too.
    writeLobs("lob", {{{"bl", "one"}, {"cl", "uno"}}, {{"bl", "two"}}, {}});
    std::vector<CellRow> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back({i});
    insertRows("src", {"n"}, twelve);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // Every case starts from the rows the fixture loads.
        ASSERT_EQ(sOKAY, run("DELETE FROM t").rc);
        ASSERT_EQ(sOKAY, run("DELETE FROM u").rc);
        ASSERT_EQ(sOKAY, run("DELETE FROM g").rc);
        ASSERT_EQ(sOKAY, run("DELETE FROM lob WHERE id > 100").rc);
        insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
        // A new statement for each case, so that the allocations of a first execution are among
        // those made to fail.
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, c.sql)) << lastInfo();
        ASSERT_NO_FATAL_FAILURE(failEachAllocation(s, [&] { return rows(c.check); }));
        // The loop above ends with one successful execution, so this is the result of exactly one
        // run. An insert that had kept rows from a failed attempt would show them here.
        EXPECT_EQ(c.after, rows(c.check));
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        EXPECT_EQ(transTypeNone, transStatus());
    }
}

// ---- referential actions -------------------------------------------------------------------

constexpr char kRefDdl[] = "create table own (id integer primary key, v integer);\n"
                           "create table mc (oid integer references own on delete cascade, w integer);\n"
                           "create table ms (oid integer references own on delete set null, w integer);\n"
                           "create table mr (oid integer references own on delete restrict, w integer);\n"
                           "create table other (id integer primary key, v integer);\n";

// One owner table with three member tables, one for each delete action, and a table without any
// reference. peer_ and other_ stay null unless a test opens them.
class ReferenceTest : public ModifyBase {
  protected:
    const char *ddl() const override { return kRefDdl; }
    void loadRows() override {
        // The members are spread so that each owner behaves differently: owner 1 has rows in mc
        // and ms and can be deleted, owner 2 has one in mr whose RESTRICT refuses, and owner 3 has
        // a row in ms alone.
        insertRows("own", {"id", "v"}, {{1, 1}, {2, 2}, {3, 3}});
        insertRows("mc", {"oid", "w"}, {{1, 11}, {1, 12}, {2, 21}});
        insertRows("ms", {"oid", "w"}, {{1, 13}, {3, 31}});
        insertRows("mr", {"oid", "w"}, {{2, 22}});
        insertRows("other", {"id", "v"}, {{1, 1}});
    }
    void TearDown() override {
        // The extra handles are freed before the base takes down what they were allocated from.
        // The null checks serve the tests that never opened them.
        if (peer_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_dbFree(peer_));
        }
        if (other_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_sqlFree(other_));
        }
        ModifyBase::TearDown();
    }
    // A core handle on the same database that never waits for a lock.
    void openPeer() {
        ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &peer_));
        ASSERT_EQ(sOKAY, kiv_dbOpen(peer_, kApiDb, KIV_OPEN_SHARED));
        ASSERT_EQ(sOKAY, kiv_dbSetOptions(peer_, "timeout=0"));
    }
    // Whether the peer is granted the lock on table now.
    bool peerCanLock(const char *table, bool write) {
        // The table is looked up in the peer's own schema, as the lock is requested through the
        // peer's handle.
        SCH_TBL_INFO_C ti = sch_find_table_by_name(peer_->sch, table, nullptr);
        EXPECT_NE(nullptr, ti) << table;
        if (ti == nullptr) return false;
        const KIV_TABLE_ID id = sch_tbl_constant(ti);
        KIV_TRANS t = nullptr;
        const KIV_RETCODE rc =
            write ? kiv_dbStartUpdate(peer_, &id, 1, KIV_LOCK_NONE, 0, &t) : kiv_dbStartRead(peer_, &id, 1, &t);
        // A refusal has to be eUNAVAIL. Another error also gives false but is recorded as a
        // failure, so it cannot pass for a lock held by somebody else. A granted lock is given
        // back at once, so that one probe does not get in the way of the next statement.
        if (rc < 0) {
            EXPECT_EQ(eUNAVAIL, rc) << table;
            return false;
        }
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return true;
    }
    KIV_DB peer_ = nullptr;
    KIV_SQL other_ = nullptr;
};

TEST_F(ReferenceTest, DeletingAnOwnerAppliesItsMembersActions) {
    Ran r = run("DELETE FROM own WHERE id = 1");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    // The count is of rows deleted from own; the two rows the cascade removes from mc are not
    // added to it.
    EXPECT_EQ(1u, r.rows);
    EXPECT_EQ((TextRows{{"2", "21"}}), rows("SELECT oid, w FROM mc ORDER BY w"));
    EXPECT_EQ((TextRows{{"NULL", "13"}, {"3", "31"}}), rows("SELECT oid, w FROM ms ORDER BY w"));
    // A RESTRICT member refuses, and the statement leaves everything as it was.
    r = run("DELETE FROM own WHERE id >= 2");
    // Any negative code will do here. Owner 3 could be deleted by itself, but owner 2 is refused,
    // and the rows checked next show that neither went and that no member row changed.
    EXPECT_GT(0, r.rc);
    EXPECT_EQ((TextRows{{"2"}, {"3"}}), rows("SELECT id FROM own ORDER BY id"));
    EXPECT_EQ((TextRows{{"2", "21"}}), rows("SELECT oid, w FROM mc ORDER BY w"));
    EXPECT_EQ((TextRows{{"NULL", "13"}, {"3", "31"}}), rows("SELECT oid, w FROM ms ORDER BY w"));
    EXPECT_EQ(transTypeNone, transStatus());
    r = run("DELETE FROM own WHERE id = 3");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((TextRows{{"NULL", "13"}, {"NULL", "31"}}), rows("SELECT oid, w FROM ms ORDER BY w"));
}

// The delete's transaction holds the tables its actions reach, and no other.
TEST_F(ReferenceTest, DeleteLocksTheMemberTablesItsActionsReach) {
    ASSERT_NO_FATAL_FAILURE(openPeer());
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    // Owner 3 has no row in mc, and still the peer is refused there: the lock follows from the
    // action declared on the table and not from the rows it finds.
    const Ran r = run("DELETE FROM own WHERE id = 3");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_FALSE(peerCanLock("own", false));
    EXPECT_FALSE(peerCanLock("mc", false));
    EXPECT_FALSE(peerCanLock("ms", false));
    EXPECT_TRUE(peerCanLock("mr", false)); // read at most, to find members
    // Asks for a write lock, the stronger request, to show that the table is not held at all. The
    // member with RESTRICT is asked for a read lock, since the delete may be reading it.
    EXPECT_TRUE(peerCanLock("other", true));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_TRUE(peerCanLock("own", true));
    EXPECT_TRUE(peerCanLock("mc", true));
    EXPECT_TRUE(peerCanLock("mr", true));
}

// A second connection works on a table the first one's delete does not
// reach, and is refused (at once, it does not wait) one it does reach.
TEST_F(ReferenceTest, AnotherConnectionOnAnUnrelatedTableIsNotBlocked) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    ASSERT_EQ(sOKAY, run("DELETE FROM own WHERE id = 1").rc) << lastInfo();

    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other_));
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(other_, "autocommit", "1"));
    ASSERT_EQ(sOKAY, kiv_sqlConnect(other_, nullptr, kApiDb, KIV_OPEN_SHARED));
    // Its locks are granted at once or refused: it never waits.
    KIV_DB otherDb = nullptr;
    // The timeout is an option of the core database handle, so that handle is fetched from the
    // connection first. Without it the insert into mc could wait for a lock that this same thread
    // holds through the first connection.
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(other_, kApiDb, &otherDb));
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(otherDb, "timeout=0"));
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(other_, &s));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "INSERT INTO other VALUES (2, 2)"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "UPDATE other SET v = 5 WHERE id = 1"));
    // The same kind of conflict that gives eUNAVAIL to a core handle arrives as eSQL_TIMEOUT
    // through SQL. The same insert succeeds below, once the rollback has released mc and brought
    // rows 11 and 12 back.
    EXPECT_EQ(eSQL_TIMEOUT, kiv_stmtExecuteDirect(s, "INSERT INTO mc VALUES (2, 99)"));
    ZSQL_TRANS_TYPE t = transTypeDefault;
    ASSERT_EQ(sOKAY, kiv_sqlTransStatus(other_, &t));
    EXPECT_EQ(transTypeNone, t);

    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "INSERT INTO mc VALUES (2, 99)"));
    EXPECT_EQ((TextRows{{"1", "11"}, {"1", "12"}, {"2", "21"}, {"2", "99"}}), rows("SELECT oid, w FROM mc ORDER BY w"));
    EXPECT_EQ((TextRows{{"1", "5"}, {"2", "2"}}), rows("SELECT id, v FROM other ORDER BY id"));
    // Freed here because TearDown frees the connection other_ it belongs to.
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// ---- decimal columns -----------------------------------------------------------------------

constexpr char kDecimalDdl[] = "create table p (id integer primary key, price decimal(12, 2), name varchar(10));\n";

// Starts with an empty table, so the rows expected are just those the test writes.
class DecimalColumnTest : public ModifyBase {
  protected:
    const char *ddl() const override { return kDecimalDdl; }
    void loadRows() override {}
    // Each row of p as "id=price" in id order, the decimal with every digit
    // it holds.
    std::vector<std::string> prices() {
        std::vector<std::string> out;
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id, price FROM p ORDER BY id")) << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        // The loop stops at the first code that is not sOKAY, the end of the rows as well as an
        // error, so a failed fetch shows up as a list that is too short.
        while (kiv_stmtFetch(s, &vals, &n) == sOKAY && n == 2) {
            std::string price = kivtest::sqlapi::renderValue(vals[1]);
            // Decimals are written out by kiv_bcdToString so that digits such as the last 0 of
            // 10.90 can be compared. A NULL or a value of another type keeps the text of
            // renderValue.
            if (vals[1].status == vsOKAY && vals[1].type == KIV_BCD) {
                char text[64] = {};
                size_t len = 0;
                EXPECT_EQ(sOKAY, kiv_bcdToString(vals[1].vt.bcd, KIV_FALSE, text, sizeof text, &len));
                price = text;
            }
            out.push_back(kivtest::sqlapi::renderValue(vals[0]) + "=" + price);
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }
    // The database closed and opened again: rows read from what was stored.
    void reconnect() {
        ASSERT_EQ(sOKAY, kiv_sqlDisconnect(hdbc_)) << lastInfo();
        ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, kApiDb, KIV_OPEN_SHARED)) << lastInfo();
        // The old db_ came from the connection that was just closed, so it must be fetched again
        // before a helper uses it. Autocommit is set again as well, as it was in SetUp.
        ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, kApiDb, &db_));
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "1")) << lastInfo();
    }
};

// A value stored into a DECIMAL(12,2) column is rounded to two digits after
// the point with the connection's rounding mode, and reads the same in the
// connection that wrote it and after the database is opened again.
TEST_F(DecimalColumnTest, StoredValuesAreRoundedToTheColumnAndReadTheSameAfterAReopen) {
    struct Case {
        const char *mode;
        const char *sql;
    };
    // The negative values tell the modes apart. UP goes towards the larger number, so -10.949
    // becomes -10.94, and DOWN makes -10.941 into -10.95. The updates build on earlier rows: row 2
    // holds 10.96, and a third of it, 3.6533..., becomes 3.66 under UP, while row 1's 3.6466...
    // becomes 3.65.
    const Case cases[] = {
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (1, 10.945, 'a')"},  // a tie to the even digit: 10.94
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (2, 10.955, 'b')"},  // 10.96
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (3, -2.6751, 'c')"}, // -2.68
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (4, 10.9, 'd')"},    // 10.90
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (5, 7, 'e')"},       // 7.00
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (6, 0.004, 'f')"},   // 0.00
        {"NEAREST_TIES_AWAY_FROM_ZERO", "INSERT INTO p VALUES (7, -10.945, 'g')"},
        {"UP", "INSERT INTO p VALUES (8, 10.941, 'h')"},
        {"UP", "INSERT INTO p VALUES (9, -10.949, 'i')"},
        {"DOWN", "INSERT INTO p VALUES (10, 10.949, 'j')"},
        {"DOWN", "INSERT INTO p VALUES (11, -10.941, 'k')"},
        {"TOWARDS_ZERO", "INSERT INTO p VALUES (12, -10.949, 'l')"},
        {"NEAREST_TIES_TO_EVEN", "INSERT INTO p VALUES (13, 9999999999.994, 'm')"},
        // 10.94 / 3 is 3.6466...; 9.99 * 1.0005 is 9.994995: an UPDATE
        // rounds its result as an INSERT does.
        {"NEAREST_TIES_TO_EVEN", "UPDATE p SET price = price / 3 WHERE id = 1"},
        {"NEAREST_TIES_TO_EVEN", "UPDATE p SET price = 9.99 * 1.0005 WHERE id = 6"},
        {"UP", "UPDATE p SET price = price / 3 WHERE id = 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // The mode belongs to the connection and would carry over from the case before, so it is
        // set for each statement ahead of its prepare.
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "roundingmode", c.mode)) << lastInfo();
        const Ran r = run(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(1u, r.rows);
    }
    const std::vector<std::string> want = {"1=3.65",    "2=3.66",    "3=-2.68",         "4=10.90",  "5=7.00",
                                           "6=9.99",    "7=-10.95",  "8=10.95",         "9=-10.94", "10=10.94",
                                           "11=-10.95", "12=-10.94", "13=9999999999.99"};
    EXPECT_EQ(want, prices());
    // The first comparison may be served by what the connection still holds; reading again after a
    // reopen shows the rounded value is what was stored.
    ASSERT_NO_FATAL_FAILURE(reconnect());
    EXPECT_EQ(want, prices());
}

// A value whose integer part does not fit the column's ten digits, before
// or after rounding, is refused, and the row is left as it was.
TEST_F(DecimalColumnTest, ValuesTooWideForTheColumnAreRefused) {
    ASSERT_EQ(sOKAY, run("INSERT INTO p VALUES (1, 9999999999.99, 'a')").rc) << lastInfo();
    // The column has room for ten digits before the point. 9999999999.995 fits until rounding
    // takes it to 10000000000.00, and adding 0.01 to the stored row gives the same number, the
    // smallest that is too wide.
    for (const char *sql :
         {"INSERT INTO p VALUES (2, 12345678901, 'b')", "INSERT INTO p VALUES (3, 9999999999.995, 'c')",
          "INSERT INTO p VALUES (4, -10000000000, 'd')", "UPDATE p SET price = price + 0.01",
          "UPDATE p SET price = price * 10"}) {
        SCOPED_TRACE(sql);
        const Ran r = run(sql);
        EXPECT_EQ(eRANGE, r.rc) << r.info;
    }
    const std::vector<std::string> want = {"1=9999999999.99"};
    EXPECT_EQ(want, prices());
    ASSERT_NO_FATAL_FAILURE(reconnect());
    EXPECT_EQ(want, prices());
}

// ---- CHECK constraints ----------------------------------------------------------------------

constexpr char kCheckDdl[] =
    "create domain email as varchar(40) check (value like '%@%');\n"
    "create table c (id integer primary key, qty integer check (qty >= 0), lo integer, hi integer,\n"
    "    mail email, constraint lo_hi check (lo <= hi));\n"
    "create table d (id integer primary key, a integer, b integer, check (a + b < 100));\n"
    "create table s (id integer, qty integer, lo integer, hi integer, mail varchar(40));\n";

// Two rows that satisfy the constraints are put in through SQL once autocommit is on, so the
// fixture also shows that valid rows pass.
class CheckTest : public ModifyBase {
  protected:
    const char *ddl() const override { return kCheckDdl; }
    void loadRows() override {}
    void SetUp() override {
        ModifyBase::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, run("INSERT INTO c VALUES (1, 5, 1, 2, 'a@b')").rc) << lastInfo();
        ASSERT_EQ(sOKAY, run("INSERT INTO c VALUES (2, 7, 1, 9, 'c@d')").rc) << lastInfo();
    }
    TextRows cRows() { return rows("SELECT id, qty, lo, hi, mail FROM c ORDER BY id"); }
};

// A row that makes a condition FALSE is refused with the constraint's
// name; a condition that is unknown (NULL) lets the row in. Domain checks
// read VALUE as the column.
TEST_F(CheckTest, ARowThatFailsAConditionIsRefusedNamingTheConstraint) {
    struct Case {
        const char *sql;
        KIV_RETCODE rc;
        const char *names; // in the condition's text
    };
    // The limits are chosen close: 60 + 40 is 100, which is not below 100. In "qty = qty - 6" row
    // 1 goes from 5 to -1 and fails while row 2 would pass with 1, so the unchanged table shows
    // the whole statement is undone. The INSERT ... SELECT case uses the same numbers.
    const Case cases[] = {
        {"INSERT INTO c VALUES (3, -1, 1, 2, 'x@y')", eCHECK, "C.QTY"},
        {"INSERT INTO c VALUES (3, 1, 3, 2, 'x@y')", eCHECK, "LO_HI"},
        {"INSERT INTO c VALUES (3, 1, 1, 2, 'xy')", eCHECK, "C.MAIL"},
        {"INSERT INTO d VALUES (1, 60, 40)", eCHECK, "D"},
        {"UPDATE c SET qty = qty - 6", eCHECK, "C.QTY"},
        {"UPDATE c SET hi = 0 WHERE id = 2", eCHECK, "LO_HI"},
        {"UPDATE c SET mail = 'none' WHERE id = 1", eCHECK, "C.MAIL"},
        {"INSERT INTO c SELECT id + 10, qty - 6, lo, hi, mail FROM c", eCHECK, "C.QTY"},
    };
    const TextRows before = cRows();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const Ran r = run(c.sql);
        EXPECT_EQ(c.rc, r.rc) << r.info;
        EXPECT_TRUE(containsNoCase(r.info, c.names)) << r.info;
        EXPECT_EQ(before, cRows());
        EXPECT_EQ(transTypeNone, transStatus());
    }
    EXPECT_EQ(TextRows{}, rows("SELECT id FROM d"));

    // NULL makes each condition unknown: the rows go in.
    for (const char *sql : {"INSERT INTO c (id) VALUES (3)", "INSERT INTO c VALUES (4, NULL, 5, NULL, NULL)",
                            "INSERT INTO d VALUES (1, 99, NULL)", "UPDATE c SET qty = 0, lo = 2 WHERE id = 1"}) {
        SCOPED_TRACE(sql);
        const Ran r = run(sql);
        EXPECT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(1u, r.rows);
    }
    // Row 1 sits on both limits: qty 0 satisfies qty >= 0, and lo 2 with hi 2 satisfies lo <= hi.
    // Row 4 has lo 5 with no hi, which is unknown and not FALSE.
    const TextRows after = {{"1", "0", "2", "2", "a@b"},
                            {"2", "7", "1", "9", "c@d"},
                            {"3", "NULL", "NULL", "NULL", "NULL"},
                            {"4", "NULL", "5", "NULL", "NULL"}};
    EXPECT_EQ(after, cRows());
}

// One prepared statement runs its constraints on every execution; a row
// that fails undoes only its own statement when autocommit is off.
TEST_F(CheckTest, PreparedStatementsAndOpenTransactions) {
    KIV_STMT ins = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(ins, "INSERT INTO c VALUES (?, ?, 0, 1, 'p@q')")) << lastInfo();
    // The refused row stands between two good ones, so the third execution shows that a failed
    // constraint leaves the prepared statement usable with new parameters.
    for (const auto &[id, qty, rc] : {std::tuple{10, 1, sOKAY}, std::tuple{11, -1, eCHECK}, std::tuple{12, 0, sOKAY}}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(ins, nullptr, 1, id)) << lastInfo();
        ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(ins, nullptr, 2, qty)) << lastInfo();
        EXPECT_EQ(rc, kiv_stmtExecute(ins)) << lastInfo();
    }
    EXPECT_EQ((TextRows{{"1"}, {"2"}, {"10"}, {"12"}}), rows("SELECT id FROM c ORDER BY id"));

    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "0")) << lastInfo();
    ASSERT_EQ(sOKAY, run("INSERT INTO c VALUES (20, 1, 1, 1, 'r@s')").rc) << lastInfo();
    // Row 1 would get lo 6 against hi 2 and fails, although row 2 with 6 against 9 would pass. Row
    // 20, inserted earlier in the transaction, must still be there with its old lo.
    const Ran r = run("UPDATE c SET lo = lo + 5");
    EXPECT_EQ(eCHECK, r.rc) << r.info;
    EXPECT_EQ(transTypeUpdate, transStatus());
    EXPECT_EQ((TextRows{{"1", "1"}, {"2", "1"}, {"10", "0"}, {"12", "0"}, {"20", "1"}}),
              rows("SELECT id, lo FROM c ORDER BY id"));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_)) << lastInfo();
    EXPECT_EQ((TextRows{{"1"}, {"2"}, {"10"}, {"12"}}), rows("SELECT id FROM c ORDER BY id"));
}

// An updatable query's positioned write is held to the constraints too:
// the refused row keeps its values and the transaction goes on.
TEST_F(CheckTest, PositionedUpdateThroughAQueryCursor) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr)) << lastInfo();
    KIV_STMT q = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(q, "SELECT qty FROM c WHERE id = 1 FOR UPDATE")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q)) << lastInfo();
    KIV_VALUE *row = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(q, &row, nullptr)) << lastInfo();
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt32(&v, -3);
    // Sets the new value for the current row; the write, and with it the check of the constraints,
    // comes with kiv_stmtUpdateRow.
    ASSERT_EQ(sOKAY, kiv_stmtUpdateColumn(q, 1, &v)) << lastInfo();
    EXPECT_EQ(eCHECK, kiv_stmtUpdateRow(q));
    EXPECT_TRUE(containsNoCase(lastInfo(), "C.QTY")) << lastInfo();
    // No fetch comes between the two attempts: the cursor stays on its row after the refusal, and
    // a valid value can be written to it.
    kiv_valueSetInt32(&v, 3);
    ASSERT_EQ(sOKAY, kiv_stmtUpdateColumn(q, 1, &v)) << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtUpdateRow(q)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_)) << lastInfo();
    EXPECT_EQ((TextRows{{"1", "3"}, {"2", "7"}}), rows("SELECT id, qty FROM c ORDER BY id"));
}

// Every allocation of a first execution (the constraints compiled and
// run) fails in turn: each failure leaves the table as it was and no
// transaction; the statement then runs, and refuses a failing row.
TEST_F(CheckTest, AllocationFailuresWhileTheConstraintsCompile) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UPDATE c SET qty = qty + 1, lo = lo - 1")) << lastInfo();
    ASSERT_NO_FATAL_FAILURE(failEachAllocation(s, [&] { return cRows(); }));
    // Each column moved by one step, 5 to 6 and 1 to 0 in row 1, so the failed attempts added
    // nothing to the one that succeeded.
    EXPECT_EQ((TextRows{{"1", "6", "0", "2", "a@b"}, {"2", "8", "0", "9", "c@d"}}), cRows());
    // Row 2 has hi 9, so lo would become 10 and break lo <= hi.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UPDATE c SET lo = hi + 1 WHERE id = 2")) << lastInfo();
    EXPECT_EQ(eCHECK, kiv_stmtExecute(s));
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

} // namespace sql_modify
} // namespace
