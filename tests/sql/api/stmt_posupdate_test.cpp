// stmt_posupdate_test.cpp - changing the current row of a FOR UPDATE query
// through its cursor: the row written and shown, the refusals (no pending
// values, autocommit, a column the query does not update, bad column
// numbers, no current row), a unique key the new values would repeat (the
// row, the current row and the transaction left usable, nothing half
// written), the row a static cursor's rowset stands on, and allocation
// failures, after which the row is either changed whole or not at all and
// nothing is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kivsql.h"
#include "kivvalue.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/trans/sql_trans.h"
#include "sql/zsqlsys.h"
#include "sql_api_run.h"

namespace {
namespace posupdate_test {

using kivtest::sqlapi::SqlApiTest;

constexpr char kPosDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, name VARCHAR(20), code INT32, UNIQUE KEY (code));\n"
                           "CREATE TABLE u (id INT32 PRIMARY KEY, tid INT32);\n";

class PosUpdateTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return kPosDdl; }
    void loadRows() override {
        insertRows("t", {"id", "name", "code"}, {{1, "a", 10}, {2, "b", 20}, {3, "c", 30}});
        insertRows("u", {"id", "tid"}, {{100, 3}, {200, 1}});
    }

    // sql prepared and executed on a new statement, n rows fetched.
    KIV_STMT open(const char *sql, int n) {
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, sql)) << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        for (int i = 0; i < n; ++i) {
            KIV_VALUE *row = nullptr;
            EXPECT_EQ(sOKAY, kiv_stmtFetch(s, &row, nullptr)) << lastInfo();
        }
        return s;
    }
    static KIV_RETCODE setText(KIV_STMT s, uint16_t col, const char *text) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        const KIV_RETCODE rc = kiv_valueSetString(&v, text);
        return rc != sOKAY ? rc : kiv_stmtUpdateColumn(s, col, &v);
    }
    static KIV_RETCODE setInt(KIV_STMT s, uint16_t col, int32_t n) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        kiv_valueSetInt32(&v, n);
        return kiv_stmtUpdateColumn(s, col, &v);
    }
    // Column col of the current row of s as text.
    static std::string shown(KIV_STMT s, uint16_t col) {
        char buf[64] = "";
        size_t len = 0;
        const KIV_RETCODE rc = kiv_stmtGetColumnString(s, col, buf, sizeof buf, &len);
        return rc == sOKAY ? std::string(buf) : "<" + std::to_string(rc) + ">";
    }
    // The row of t with that id as "name|code", read through SQL.
    std::string row(int id) {
        const auto got = query("SELECT name, code FROM t WHERE id = " + std::to_string(id));
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        if (got.rows.size() != 1) return "<" + std::to_string(got.rows.size()) + " rows>";
        return got.rows[0].at(0) + "|" + got.rows[0].at(1);
    }
    std::string table() { return row(1) + ";" + row(2) + ";" + row(3); }
    ZSQL_TRANS_TYPE transKind() {
        ZSQL_TRANS_TYPE t = transTypeNone;
        EXPECT_EQ(sOKAY, kiv_sqlTransStatus(hdbc_, &t));
        return t;
    }
    // The newest condition's code and text.
    std::pair<KIV_RETCODE, std::string> newest() const {
        const auto all = conditions();
        return all.empty() ? std::pair<KIV_RETCODE, std::string>{sOKAY, ""} : all.front();
    }
};

TEST_F(PosUpdateTest, TheRowIsWrittenAndShownInTheTransaction) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    KIV_STMT s = open("SELECT name FROM t FOR UPDATE", 2);
    ASSERT_EQ("b", shown(s, 1));
    ASSERT_EQ(sOKAY, setText(s, 1, "z"));
    ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
    EXPECT_EQ("z", shown(s, 1));
    EXPECT_EQ("a|10;z|20;c|30", table());
    // The write's savepoint is gone, the transaction stays.
    EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_POSUPDATE);
    EXPECT_EQ(1u, sqlTransCount(hdbc_));
    EXPECT_EQ(transTypeUpdate, transKind());
    // The values stay pending: the next row can take them too.
    KIV_VALUE *vals = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, nullptr));
    EXPECT_EQ(eSQL_NOUPDCOLS, kiv_stmtUpdateRow(s)); // a fetch forgets them
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));
    EXPECT_EQ("a|10;b|20;c|30", table());
}

TEST_F(PosUpdateTest, ACommittedWriteStaysAndEveryChangedColumnIsWrittenAsItsColumnsType) {
    KIV_STMT s = open("SELECT name, code FROM t FOR UPDATE", 3);
    // Outside a transaction the write starts one.
    ASSERT_EQ(sOKAY, setText(s, 1, "zz"));
    ASSERT_EQ(sOKAY, setText(s, 2, "33")); // text to INT32
    ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
    EXPECT_EQ(transTypeUpdate, transKind());
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
    EXPECT_EQ("a|10;b|20;zz|33", table());
}

TEST_F(PosUpdateTest, NullAndTooLongValues) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    KIV_STMT s = open("SELECT name, code FROM t FOR UPDATE", 1);
    // An untyped NULL sets the column NULL.
    KIV_VALUE nil;
    kiv_valueInit(&nil);
    kiv_valueSetNull(&nil);
    ASSERT_EQ(sOKAY, kiv_stmtUpdateColumn(s, 1, &nil));
    ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
    EXPECT_EQ("NULL|10", row(1));
    char buf[8];
    EXPECT_EQ(sNULLVAL, kiv_stmtGetColumnString(s, 1, buf, sizeof buf, nullptr));
    // A text longer than its VARCHAR(20) is refused, nothing stored.
    ASSERT_EQ(sOKAY, kiv_stmtCancelRow(s));
    ASSERT_EQ(sOKAY, setText(s, 1, "abcdefghijklmnopqrstuvwxyz"));
    ASSERT_EQ(sOKAY, setInt(s, 2, 11));
    EXPECT_EQ(eSTRTOOLONG, kiv_stmtUpdateRow(s));
    EXPECT_EQ("NULL|10", row(1));
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));
}

TEST_F(PosUpdateTest, RefusalsLeaveTheRowAlone) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    KIV_STMT s = open("SELECT id, name FROM t FOR UPDATE OF name", 0);
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt32(&v, 7);
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtUpdateColumn(s, 2, &v)); // no row yet
    KIV_VALUE *vals = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, nullptr));
    EXPECT_EQ(eSQL_NOUPDCOLS, kiv_stmtUpdateRow(s));
    EXPECT_EQ(eSQL_NOTUPDATEABLE, kiv_stmtUpdateColumn(s, 1, &v));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtUpdateColumn(s, 0, &v));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtUpdateColumn(s, 3, &v));
    EXPECT_EQ(eINVNULLARG, kiv_stmtUpdateColumn(s, 2, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtUpdateColumn(nullptr, 2, &v));
    EXPECT_EQ(eINVHANDLE, kiv_stmtUpdateRow(nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtCancelRow(nullptr));
    // Cancelled values are not written.
    ASSERT_EQ(sOKAY, setText(s, 2, "gone"));
    ASSERT_EQ(sOKAY, kiv_stmtCancelRow(s));
    EXPECT_EQ(eSQL_NOUPDCOLS, kiv_stmtUpdateRow(s));

    // A query without FOR UPDATE updates nothing.
    KIV_STMT plain = open("SELECT name FROM t", 1);
    EXPECT_EQ(eSQL_NOTUPDATEABLE, setText(plain, 1, "x"));
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    ASSERT_EQ(sOKAY, kiv_stmtClose(plain));
    EXPECT_EQ("a|10;b|20;c|30", table());
}

TEST_F(PosUpdateTest, AutocommitOnRefusesTheWrite) {
    ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "autocommit", "true"));
    KIV_STMT s = open("SELECT name FROM t FOR UPDATE", 2);
    ASSERT_EQ(sOKAY, setText(s, 1, "z"));
    EXPECT_EQ(eSQL_AUTOCOMMIT, kiv_stmtUpdateRow(s));
    EXPECT_EQ("b", shown(s, 1));
    EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_POSUPDATE);
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    EXPECT_EQ("a|10;b|20;c|30", table());
}

TEST_F(PosUpdateTest, ARepeatedUniqueKeyLeavesTheRowTheCurrentRowAndTheTransactionUsable) {
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    KIV_STMT s = open("SELECT name, code FROM t FOR UPDATE", 2);
    ASSERT_EQ(sOKAY, setText(s, 1, "z"));
    ASSERT_EQ(sOKAY, setInt(s, 2, 10)); // row 1's code
    EXPECT_EQ(eDUPLICATE, kiv_stmtUpdateRow(s));
    const auto cond = newest();
    EXPECT_EQ(eDUPLICATE, cond.first);
    EXPECT_EQ(0, strcasecmp("t", cond.second.c_str())) << "the table's name: " << cond.second;
    // The current row, the table and the transaction as they were; the
    // pending values are forgotten and the savepoint rolled back.
    EXPECT_EQ("b", shown(s, 1));
    int32_t code = 0;
    EXPECT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, 2, &code));
    EXPECT_EQ(20, code);
    EXPECT_EQ(eSQL_NOUPDCOLS, kiv_stmtUpdateRow(s));
    EXPECT_EQ("a|10;b|20;c|30", table());
    EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_POSUPDATE);
    EXPECT_EQ(1u, sqlTransCount(hdbc_));
    EXPECT_EQ(transTypeUpdate, transKind());
    // The cursor goes on and the next row can be written.
    KIV_VALUE *vals = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, nullptr));
    EXPECT_EQ("c", shown(s, 1));
    ASSERT_EQ(sOKAY, setInt(s, 2, 31));
    ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
    EXPECT_EQ("a|10;b|20;c|31", table());
}

TEST_F(PosUpdateTest, AStaticCursorWritesTheRowItsRowsetStandsOn) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorUpdateable(s, KIV_TRUE));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM t FOR UPDATE"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 3, nullptr, &rows, &count)) << lastInfo();
    ASSERT_EQ(3u, count);
    EXPECT_EQ("c", shown(s, 1)); // the cursor stands on the rowset's last row
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, 1));
    EXPECT_EQ("a", shown(s, 1));
    ASSERT_EQ(sOKAY, setText(s, 1, "z"));
    ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
    EXPECT_EQ("z", shown(s, 1));
    EXPECT_STREQ("z", rows[0].pVals[0].vt.cv);
    // Back from the cache, on a row read earlier: the cursor moves to it.
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeAbsolute, 2, 1, nullptr, &rows, &count));
    EXPECT_EQ("b", shown(s, 1));
    ASSERT_EQ(sOKAY, setText(s, 1, "y"));
    ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
    EXPECT_EQ("z|10;y|20;c|30", table());
}

TEST_F(PosUpdateTest, AfterWritingARowReadEarlierTheCursorGoesOnWhereItWas) {
    for (const bool setPosition : {false, true}) {
        SCOPED_TRACE(setPosition ? "row 1 chosen in the rowset" : "row 1 read again");
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorUpdateable(s, KIV_TRUE));
        ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT id, name FROM t FOR UPDATE"));
        ZSQL_ROW *rows = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 2, nullptr, &rows, &count));
        if (setPosition)
            ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, 1));
        else
            ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 1, nullptr, &rows, &count));
        ASSERT_EQ(sOKAY, setText(s, 2, "z"));
        ASSERT_EQ(sOKAY, kiv_stmtUpdateRow(s)) << lastInfo();
        // Row 2 from the cache, then row 3 from the executor, which had
        // read row 2 last.
        std::string ids;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeNext, 0, 1, nullptr, &rows, &count));
            ids += std::to_string(rows[0].pVals[0].vt.i32v) + ";";
        }
        EXPECT_EQ("2;3;", ids);
        EXPECT_EQ(sNODATA, kiv_stmtFetchScroll(s, fetchTypeNext, 0, 1, nullptr, &rows, &count));
        ASSERT_EQ(sOKAY, kiv_stmtFree(s));
        EXPECT_EQ("z|10;b|20;c|30", table());
        ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));
    }
}

// Each allocation of the write failing in turn: the write either happened
// whole or not at all, the current row shows what the table holds, no
// savepoint stays, and once the statement is closed and the transaction
// rolled back no memory is left behind.
TEST_F(PosUpdateTest, AWriteThatRunsOutOfMemoryChangesAllOrNothing) {
    const std::string before = "b|20";
    uint64_t failures = 0, written = 0;
    int64_t baseTags = -1;
    uint64_t baseConn = 0;
    for (uint64_t n = 1; n < 2000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
        KIV_STMT s = open("SELECT name, code FROM t FOR UPDATE", 2);
        ASSERT_EQ(sOKAY, setText(s, 1, "z"));
        ASSERT_EQ(sOKAY, setInt(s, 2, 99));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtUpdateRow(s);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        const std::string now = row(2);
        if (rc == sOKAY) {
            ++written;
            EXPECT_EQ("z|99", now);
            EXPECT_EQ("z", shown(s, 1));
        } else {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(before, now);
            EXPECT_EQ("b", shown(s, 1));
        }
        EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_POSUPDATE);
        EXPECT_EQ(1u, sqlTransCount(hdbc_));
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        EXPECT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));
        EXPECT_EQ("a|10;b|20;c|30", table());
        PSP_TAG_MEM_INFO mi{};
        ASSERT_EQ(sOKAY, psp_getTagMemInfo(hdbc_->contag, &mi));
        if (baseTags < 0) {
            baseTags = psp_liveTagCount();
            baseConn = mi.used.current;
        }
        EXPECT_EQ(baseTags, psp_liveTagCount());
        EXPECT_EQ(baseConn, mi.used.current);
        if (HasFailure() || !hit) break;
    }
    std::cout << "[  fault   ] kiv_stmtUpdateRow: " << failures << " failures, " << written << " written\n";
    EXPECT_GT(failures, 0u);
    EXPECT_GT(written, 0u);
}

// ---- row ids ------------------------------------------------------------------------------------

class RowidTest : public PosUpdateTest {
  protected:
    // The row id of the row of table that has id, through a query of its
    // own that stands on that row alone.
    KIV_ROWID_T rowidOf(const char *table, int id) {
        const std::string sql = std::string("SELECT id FROM ") + table + " WHERE id = " + std::to_string(id);
        KIV_STMT s = open(sql.c_str(), 1);
        KIV_ROWID_T rid = 0;
        EXPECT_EQ(sOKAY, kiv_stmtGetRowid(s, nullptr, &rid)) << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rid;
    }
};

TEST_F(RowidTest, AQueryGivesTheRowIdOfItsCurrentRow) {
    const KIV_ROWID_T r1 = rowidOf("t", 1), r2 = rowidOf("t", 2), r3 = rowidOf("t", 3);
    EXPECT_NE(0u, r1);
    EXPECT_NE(r1, r2);
    EXPECT_NE(r2, r3);
    EXPECT_NE(r1, r3);
    KIV_STMT s = open("SELECT id, name FROM t", 0);
    const KIV_ROWID_T want[] = {r1, r2, r3};
    for (KIV_ROWID_T w : want) {
        KIV_VALUE *vals = nullptr;
        ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, nullptr));
        KIV_ROWID_T got = 0;
        ASSERT_EQ(sOKAY, kiv_stmtGetRowid(s, nullptr, &got));
        EXPECT_EQ(w, got);
        ASSERT_EQ(sOKAY, kiv_stmtGetRowid(s, "T", &got)) << "a table name, without regard to case";
        EXPECT_EQ(w, got);
    }
}

TEST_F(RowidTest, ANameChoosesTheTableByItsCorrelationName) {
    KIV_STMT s = open("SELECT x.id, y.id FROM t x, u y WHERE y.tid = x.id ORDER BY x.name DESC", 0);
    // A sort makes rows of its own: no table row stands behind them.
    KIV_VALUE *vals = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, nullptr));
    KIV_ROWID_T got = 0;
    EXPECT_EQ(eSQL_INVSELECT, kiv_stmtGetRowid(s, nullptr, &got));
    EXPECT_EQ(eSQL_INVSELECT, kiv_stmtGetRowid(s, "y", &got));
    ASSERT_EQ(sOKAY, kiv_stmtFree(s));

    s = open("SELECT x.id, y.id FROM t x, u y WHERE y.tid = x.id", 0);
    int rows = 0;
    for (; kiv_stmtFetch(s, &vals, nullptr) == sOKAY; ++rows) {
        int32_t tid = 0, uid = 0;
        ASSERT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, 1, &tid));
        ASSERT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, 2, &uid));
        KIV_ROWID_T rx = 0, ry = 0;
        ASSERT_EQ(sOKAY, kiv_stmtGetRowid(s, "x", &rx)) << lastInfo();
        ASSERT_EQ(sOKAY, kiv_stmtGetRowid(s, "Y", &ry)) << lastInfo();
        // The other statements' queries run after this one's row was read.
        EXPECT_EQ(rowidOf("t", tid), rx) << tid;
        EXPECT_EQ(rowidOf("u", uid), ry) << uid;
        // A table with a correlation name answers to that name only.
        EXPECT_EQ(eTABNOTFOUND, kiv_stmtGetRowid(s, "u", &ry));
        EXPECT_EQ(eTABNOTFOUND, kiv_stmtGetRowid(s, "t", &ry));
        EXPECT_EQ(eTABNOTFOUND, kiv_stmtGetRowid(s, "z", &ry));
    }
    EXPECT_EQ(2, rows);
}

TEST_F(RowidTest, AStaticCursorsRowReadAgainHasTheRowIdItsCacheKept) {
    const KIV_ROWID_T r1 = rowidOf("t", 1), r3 = rowidOf("t", 3);
    for (const bool updateable : {true, false}) {
        SCOPED_TRACE(updateable ? "updatable" : "not updatable");
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorUpdateable(s, updateable ? KIV_TRUE : KIV_FALSE));
        // An updatable cursor is one asked for on a FOR UPDATE query.
        ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "SELECT id FROM t FOR UPDATE"));
        ZSQL_ROW *rows = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 3, nullptr, &rows, &count));
        KIV_ROWID_T got = 0;
        ASSERT_EQ(sOKAY, kiv_stmtGetRowid(s, nullptr, &got));
        EXPECT_EQ(r3, got);
        ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeAbsolute, 1, 1, nullptr, &rows, &count));
        if (updateable) {
            ASSERT_EQ(sOKAY, kiv_stmtGetRowid(s, "t", &got));
            EXPECT_EQ(r1, got);
        } else {
            EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetRowid(s, nullptr, &got));
        }
        ASSERT_EQ(sOKAY, kiv_stmtFree(s));
        ASSERT_EQ(sOKAY, kiv_sqlEndRollback(hdbc_));
    }
}

TEST_F(RowidTest, Refusals) {
    KIV_ROWID_T got = 77;
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id FROM t"));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetRowid(s, nullptr, &got)); // not executed
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetRowid(s, nullptr, &got)); // no row yet
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetRowid(s, nullptr, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtGetRowid(nullptr, nullptr, &got));
    KIV_STMT agg = open("SELECT COUNT(*) FROM t", 1);
    EXPECT_EQ(eSQL_INVSELECT, kiv_stmtGetRowid(agg, nullptr, &got));
    // Only queries and INSERT have row ids (SQL has no other statement
    // with a current row yet: the type is changed underneath).
    KIV_STMT other = open("SELECT id FROM t", 1);
    other->stype = sqlCOMMIT;
    EXPECT_EQ(eSQL_INVSTMT, kiv_stmtGetRowid(other, nullptr, &got));
    other->stype = sqlSELECT;
    EXPECT_EQ(77u, got);
}

} // namespace posupdate_test
} // namespace
