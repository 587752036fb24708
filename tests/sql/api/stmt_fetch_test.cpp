// stmt_fetch_test.cpp - fetching results through the public calls: rows
// of a query prepared, executed and fetched one at a time to sNODATA, the
// state it leaves, hidden result columns, how long fetched values stay
// valid, the static cursor's cache (its length check), cursor names and
// status, and what closing or freeing a statement in the middle of its
// result gives back (its read locks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../exec/exec_run.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "base/schema/schema_read.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "sql/exec/static_cursor.h"
#include "sql/trans/sql_trans.h"

namespace {
namespace stmt_fetch_test {

using kivtest::exec::ExecTest;
using kivtest::exec::renderValue;

constexpr char kFetchDdl[] =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER);\n"
    "CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER, w VARCHAR(5), c CHAR(3), x VARCHAR(16));\n";

class FetchTest : public ExecTest {
  protected:
    const char *ddl() const override { return kFetchDdl; }
    const char *dbName() const override { return "fdb"; }
    void loadRows() override {
        insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", nullptr}, {3, "c", 30}});
        insertRows("big", {"id", "v", "w", "c", "x"},
                   {{1, int64_t{INT32_MIN}, "abcde", "xyz", "abcdefghijklmno"}, {2, 7, "", nullptr, "p"}});
    }

    // Lowers the compiled length estimate of result column col of the
    // prepared query s below the longest value it will give.
    static void shortEstimate(KIV_STMT s, uint16_t col) {
        auto *q = static_cast<SELECT_STMT *>(s->stmtpkt);
        ASSERT_NE(nullptr, q);
        ASSERT_LT(col, q->norcols);
        reinterpret_cast<RCOL_DATA *>(kiv::sql::packetData(q))[col].maxlen = 4;
    }
    // A statement with sql prepared and executed through the public calls.
    KIV_STMT run(const std::string &sql) {
        KIV_STMT s = prepare(sql);
        EXPECT_EQ(sOKAY, kiv_stmtExecute(s)) << sql << ": " << lastInfo();
        return s;
    }
    // One fetch: the code, and the row as text when there is one.
    KIV_RETCODE fetch(KIV_STMT s, std::vector<std::string> *row) {
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &n);
        row->clear();
        if (rc == sOKAY) {
            EXPECT_NE(nullptr, vals);
            EXPECT_EQ(s->nocols, n);
            for (uint16_t i = 0; vals != nullptr && i < n; ++i) row->push_back(renderValue(vals[i], hdbc_));
        } else {
            EXPECT_EQ(nullptr, vals);
        }
        return rc;
    }
    // Every row until the fetch that does not return one; its code in *end.
    std::vector<std::vector<std::string>> fetchAll(KIV_STMT s, KIV_RETCODE *end) {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> row;
        while ((*end = fetch(s, &row)) == sOKAY) rows.push_back(row);
        return rows;
    }
    ZSQL_STMT_STATE state(KIV_STMT s) {
        ZSQL_STMT_STATE st = SS_LIMBO;
        EXPECT_EQ(sOKAY, kiv_stmtGetStmtState(s, &st));
        return st;
    }
};

using Rows = std::vector<std::vector<std::string>>;

// ---- fetching to the end ------------------------------------------------------------------

TEST_F(FetchTest, RowsInOrderThenNoDataLeavesThePreparedStatement) {
    KIV_STMT s = run("SELECT id, name FROM t WHERE id BETWEEN 2 AND 3 ORDER BY id DESC");
    EXPECT_EQ(SS_EXECUTED, state(s));
    std::vector<std::string> row;
    ASSERT_EQ(sOKAY, fetch(s, &row)) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"3", "c"}), row);
    EXPECT_EQ(SS_FETCHING, state(s));
    ASSERT_EQ(sOKAY, fetch(s, &row)) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"2", "b"}), row);
    EXPECT_EQ(sNODATA, fetch(s, &row));
    EXPECT_EQ(SS_PREPARED, state(s));
    EXPECT_EQ(nullptr, s->execpkt);
    EXPECT_EQ(eSQL_NOSETATTR, fetch(s, &row));
    EXPECT_EQ(SS_PREPARED, state(s));

    // Prepared again, it runs again with the same rows.
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    KIV_RETCODE end = sOKAY;
    EXPECT_EQ((Rows{{"3", "c"}, {"2", "b"}}), fetchAll(s, &end));
    EXPECT_EQ(sNODATA, end);
}

TEST_F(FetchTest, UnsortedQueryAndNullsAndEmptyResult) {
    KIV_RETCODE end = sOKAY;
    KIV_STMT s = run("SELECT id, qty FROM t");
    Rows rows = fetchAll(s, &end);
    EXPECT_EQ(sNODATA, end) << lastInfo();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ((Rows{{"1", "10"}, {"2", "NULL"}, {"3", "30"}}), rows);

    s = run("SELECT name FROM t WHERE id > 100");
    EXPECT_TRUE(fetchAll(s, &end).empty());
    EXPECT_EQ(sNODATA, end);
    EXPECT_EQ(SS_PREPARED, state(s));
}

TEST_F(FetchTest, RefusalsByStatementAndState) {
    std::vector<std::string> row;
    // Not executed yet.
    KIV_STMT q = prepare("SELECT id FROM t");
    EXPECT_EQ(eSQL_NOSETATTR, fetch(q, &row));
    EXPECT_EQ(SS_PREPARED, state(q));
    // Not a query.
    KIV_STMT other = prepare("DROP DATABASE IF EXISTS nothere");
    EXPECT_EQ(eSQL_CURSTATE, fetch(other, &row));
    // A fresh statement, and no place for the row.
    KIV_STMT fresh = stmt();
    EXPECT_EQ(eSQL_CURSTATE, fetch(fresh, &row));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q)) << lastInfo();
    uint16_t n = 0;
    EXPECT_EQ(eINVNULLARG, kiv_stmtFetch(q, nullptr, &n));
    EXPECT_EQ(SS_EXECUTED, state(q));
    EXPECT_EQ(eINVHANDLE, kiv_stmtFetch(nullptr, nullptr, &n));
}

// ---- the row handed out ---------------------------------------------------------------------

TEST_F(FetchTest, HiddenResultColumnsAreNotReturned) {
    // The sort key is not among the selected columns: the query carries
    // it as a hidden result column.
    KIV_STMT s = run("SELECT name, id FROM t ORDER BY qty DESC");
    const auto *q = static_cast<const SELECT_STMT *>(s->stmtpkt);
    ASSERT_NE(0u, q->flags & ZSQL_SF_HIDDENCOLS);
    ASSERT_GT(q->norcols, 2);
    EXPECT_EQ(2, s->nocols);
    KIV_RETCODE end = sOKAY;
    // NULL sorts first: descending puts it last.
    EXPECT_EQ((Rows{{"c", "3"}, {"a", "1"}, {"b", "2"}}), fetchAll(s, &end));
    EXPECT_EQ(sNODATA, end) << lastInfo();
}

TEST_F(FetchTest, ValuesStayValidUntilTheNextFetch) {
    KIV_STMT s = run("SELECT name, id * 2 FROM t ORDER BY id");
    KIV_STMT other = run("SELECT name || '!' FROM t ORDER BY id DESC");
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n)) << lastInfo();
    ASSERT_EQ(2, n);
    // Another statement's fetches, a status call and a failing call do
    // not touch the row.
    KIV_VALUE *o = nullptr;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sOKAY, kiv_stmtFetch(other, &o, &n)) << lastInfo();
    EXPECT_EQ("a!", renderValue(o[0], hdbc_));
    ZSQL_CURSOR_STATUS st = cursorStatusAtRow;
    EXPECT_EQ(sOKAY, kiv_stmtGetCursorStatus(s, &st));
    EXPECT_EQ(eSQL_NOSETATTR, kiv_stmtFetch(prepare("SELECT id FROM t"), &o, &n));
    EXPECT_EQ("a", renderValue(vals[0], hdbc_));
    EXPECT_EQ("2", renderValue(vals[1], hdbc_));
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
    EXPECT_EQ("b", renderValue(vals[0], hdbc_));
    EXPECT_EQ("4", renderValue(vals[1], hdbc_));
}

// ---- the static cursor's cache ------------------------------------------------------------

// A static cursor keeps each row it fetches; a value longer than the
// estimate its column's room was made from fails the fetch instead of
// overrunning the cache (the forward-only cursor keeps nothing and
// fetches it). Expressions only estimate their length: the test lowers the
// compiled estimate of a column to stand for one that fell short.
TEST_F(FetchTest, ValueLongerThanItsEstimateFailsTheStaticFetch) {
    const char *sql = "SELECT id, x FROM big ORDER BY id";
    KIV_STMT fwd = prepare(sql);
    shortEstimate(fwd, 1);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(fwd)) << lastInfo();
    KIV_RETCODE end = sOKAY;
    EXPECT_EQ((Rows{{"1", "abcdefghijklmno"}, {"2", "p"}}), fetchAll(fwd, &end));
    EXPECT_EQ(sNODATA, end) << lastInfo();

    KIV_STMT st = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(st, cursorTypeStatic));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(st, sql));
    shortEstimate(st, 1);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(st)) << lastInfo();
    std::vector<std::string> row;
    EXPECT_EQ(eSTRTOOLONG, fetch(st, &row));
    EXPECT_NE(std::string::npos, lastInfo().find("column 2")) << lastInfo();
    // Nothing was cached and the statement can still be closed.
    ZSQL_CURSOR *cur = static_cast<STMT_EXEC *>(st->execpkt)->cursor;
    ASSERT_NE(nullptr, cur);
    EXPECT_EQ(0u, b_cbtCount(cur->cbtRows));
    EXPECT_EQ(sOKAY, kiv_stmtClose(st));
    EXPECT_EQ(SS_PREPARED, state(st));
    // Values as long as their columns' declared lengths fit.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(st, "SELECT w, c, w || c FROM big ORDER BY id"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(st)) << lastInfo();
    EXPECT_EQ((Rows{{"abcde", "xyz", "abcdexyz"}, {"", "NULL", "NULL"}}), fetchAll(st, &end));
    EXPECT_EQ(sNODATA, end) << lastInfo();
    // A number converted to text has room for its longest form and the
    // terminator.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(st, "SELECT id, CONVERT(v, CHAR) FROM big ORDER BY id"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(st)) << lastInfo();
    EXPECT_EQ((Rows{{"1", "-2147483648"}, {"2", "7"}}), fetchAll(st, &end));
    EXPECT_EQ(sNODATA, end) << lastInfo();
}

TEST_F(FetchTest, StaticCursorCachesEveryFetchedRow) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id, name, qty FROM t ORDER BY id"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    std::vector<std::string> row;
    ASSERT_EQ(sOKAY, fetch(s, &row));
    ASSERT_EQ(sOKAY, fetch(s, &row));
    // The rows read one at a time can be read again as a rowset.
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 2, nullptr, &rows, &count)) << lastInfo();
    ASSERT_EQ(2u, count);
    EXPECT_EQ("1", renderValue(rows[0].pVals[0], hdbc_));
    EXPECT_EQ("a", renderValue(rows[0].pVals[1], hdbc_));
    EXPECT_EQ("NULL", renderValue(rows[1].pVals[2], hdbc_));
    EXPECT_EQ(3u, rows[1].usValCount);
}

// A static fetch of a query with hidden columns (svRow, the cache) with
// its 1st, 2nd, ... allocation failing: eNOMEMORY, and the statement
// either SS_PREPARED without a result or still at its previous row; after
// it is closed nothing stays behind.
TEST_F(FetchTest, FetchUnderFailingAllocations) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name, id FROM t ORDER BY qty DESC"));
    KIV_RETCODE end = sOKAY;
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    ASSERT_EQ(3u, fetchAll(s, &end).size()); // a first run makes what the connection keeps
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        std::vector<std::string> row;
        ASSERT_EQ(sOKAY, fetch(s, &row));
        kiv::fault::failAllocAt(n);
        KIV_VALUE *vals = nullptr;
        uint16_t cols = 0;
        const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &cols);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sOKAY) {
            EXPECT_EQ("a", renderValue(vals[0], hdbc_));
            EXPECT_EQ("1", renderValue(vals[1], hdbc_));
        } else {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            EXPECT_EQ(nullptr, vals);
            EXPECT_EQ(s->execpkt == nullptr ? SS_PREPARED : SS_FETCHING, state(s));
        }
        EXPECT_EQ(sOKAY, kiv_stmtClose(s));
        EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
        EXPECT_EQ(tags, psp_liveTagCount());
        if (testing::Test::HasFailure() || (rc == sOKAY && !hit)) break;
    }
    EXPECT_GT(failures, 0u);
}

// A query whose key is searched for each value of a subquery (the set made
// at the first row), its execute and fetches with the 1st, 2nd, ...
// allocation failing: eNOMEMORY, nothing left behind once it is closed,
// and the rows of the IN once nothing fails.
TEST_F(FetchTest, SubqueryValuesSearchedUnderFailingAllocations) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id, name FROM t WHERE id IN (SELECT qty / 10 FROM t)")) << lastInfo();
    {
        // The key of t is searched: the plan's one step is a key list.
        KIV_STMT p = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtShowPlan(p, s)) << lastInfo();
        std::vector<std::string> step;
        ASSERT_EQ(sOKAY, fetch(p, &step));
        ASSERT_GT(step.size(), 4u);
        EXPECT_EQ("KEY LIST", step[4]);
        EXPECT_EQ(sOKAY, kiv_stmtFree(p));
    }
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const auto tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        KIV_RETCODE rc = kiv_stmtExecute(s);
        std::vector<std::vector<std::string>> got;
        while (rc == sOKAY) {
            std::vector<std::string> row;
            rc = fetch(s, &row);
            if (rc == sOKAY) got.push_back(row);
        }
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (rc == sNODATA) {
            EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "a"}, {"3", "c"}}), got);
        } else {
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc) << lastInfo();
        }
        EXPECT_EQ(sOKAY, kiv_stmtClose(s));
        EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
        EXPECT_EQ(tags, psp_liveTagCount());
        if (testing::Test::HasFailure() || (rc == sNODATA && !hit)) break;
    }
    EXPECT_GT(failures, 0u);
}

// ---- cursor status and names --------------------------------------------------------------

TEST_F(FetchTest, CursorStatusOfAOneRowResult) {
    KIV_STMT s = run("SELECT name FROM t WHERE id = 2");
    ZSQL_CURSOR_STATUS st = cursorStatusAtRow;
    ASSERT_EQ(sOKAY, kiv_stmtGetCursorStatus(s, &st));
    EXPECT_EQ(cursorStatusBeforeFirst, st);
    std::vector<std::string> row;
    ASSERT_EQ(sOKAY, fetch(s, &row));
    ASSERT_EQ(sOKAY, kiv_stmtGetCursorStatus(s, &st));
    EXPECT_EQ(cursorStatusFirst, st);
    EXPECT_EQ(sNODATA, fetch(s, &row));
    // The result is closed with its last fetch.
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetCursorStatus(s, &st));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetCursorStatus(s, nullptr));
}

TEST_F(FetchTest, CursorNamesCheckedAndUnique) {
    KIV_STMT a = stmt();
    KIV_STMT b = stmt();
    struct Case {
        const char *name;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"abcdefghijklmnopqr", sOKAY},           // 18 characters
        {"abcdefghijklmnopqrs", eSQL_INVCURSOR}, // 19
        {"sql_cur1", eSQL_INVCURSOR},
        {"SqlCurX", eSQL_INVCURSOR},
        {"SQL_CU", sOKAY},
        {"mine", sOKAY},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, kiv_stmtSetCursorName(a, c.name)) << c.name;
    char buf[32];
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetCursorName(a, buf, sizeof buf, &out));
    EXPECT_STREQ("mine", buf);
    EXPECT_EQ(5u, out);
    EXPECT_EQ(eINVNULLARG, kiv_stmtSetCursorName(a, nullptr));

    EXPECT_EQ(sOKAY, kiv_stmtSetCursorName(a, "MINE")) << "its own name again";
    EXPECT_STREQ("mine", a->cursorName);

    // A name in use by another statement's open cursor is refused, in any
    // letter case; while that cursor is closed it may be taken.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(a, "SELECT id FROM t"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(a)) << lastInfo();
    EXPECT_EQ(eSQL_DUPCURSOR, kiv_stmtSetCursorName(b, "MINE"));
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtSetCursorName(a, "other")) << "executed";
    ASSERT_EQ(sOKAY, kiv_stmtClose(a));
    EXPECT_EQ(sOKAY, kiv_stmtSetCursorName(b, "MINE"));
}

TEST_F(FetchTest, GeneratedCursorNameAndItsTruncation) {
    KIV_STMT s = stmt();
    char expect[32];
    std::snprintf(expect, sizeof expect, "SQL_CUR_%04x_%04x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(hdbc_) & 0xFFFFu),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(s) & 0xFFFFu));
    size_t out = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetCursorName(s, nullptr, 0, &out));
    EXPECT_EQ(std::strlen(expect) + 1, out);
    char five[5] = {'?', '?', '?', '?', '?'};
    EXPECT_EQ(sTRUNCATE, kiv_stmtGetCursorName(s, five, sizeof five, &out));
    EXPECT_STREQ("SQL_", five);
    EXPECT_EQ(5u, out);
    char buf[32];
    ASSERT_EQ(sOKAY, kiv_stmtGetCursorName(s, buf, sizeof buf, &out));
    EXPECT_STREQ(expect, buf);
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetCursorName(s, nullptr, 0, nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetCursorName(s, buf, 0, &out));
}

TEST_F(FetchTest, CursorAttributesFixedBeforeCompilation) {
    KIV_STMT s = stmt();
    volatile int two = 2; // a value outside the enumeration
    EXPECT_EQ(eINVOPTION, kiv_stmtSetCursorType(s, static_cast<ZSQL_CURSOR_TYPE>(two)));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorUpdateable(s, KIV_TRUE));
    EXPECT_TRUE(s->cursorUpdateable);
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorSensitivity(s, KIV_FALSE));
    EXPECT_EQ(cursorTypeStatic, s->cursorType);
    EXPECT_FALSE(s->cursorUpdateable);
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorSensitivity(s, KIV_TRUE));
    EXPECT_EQ(cursorTypeForwardOnly, s->cursorType);
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id FROM t"));
    EXPECT_EQ(eSQL_NOSETATTR, kiv_stmtSetCursorType(s, cursorTypeStatic));
    EXPECT_EQ(eSQL_NOSETATTR, kiv_stmtSetCursorUpdateable(s, KIV_TRUE));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtSetCursorSensitivity(s, KIV_FALSE));
    EXPECT_EQ(cursorTypeForwardOnly, s->cursorType);
}

// ---- closing in the middle of a result ------------------------------------------------------

class FetchLocksTest : public FetchTest {
  protected:
    void SetUp() override {
        FetchTest::SetUp();
        ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &peer_));
        ASSERT_EQ(sOKAY, kiv_dbOpen(peer_, "fdb", KIV_OPEN_SHARED));
        ASSERT_EQ(sOKAY, kiv_dbSetOptions(peer_, "timeout=0"));
    }
    void TearDown() override {
        if (peer_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_dbFree(peer_));
        }
        FetchTest::TearDown();
    }
    // Whether the other handle may write table now (its write lock
    // granted).
    bool peerCanWrite(const char *table = "t") {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(peer_->sch, table, nullptr);
        EXPECT_NE(nullptr, ti) << table;
        if (ti == nullptr) return false;
        KIV_TABLE_ID id = sch_tbl_constant(ti);
        KIV_TRANS t = nullptr;
        const KIV_RETCODE rc = kiv_dbStartUpdate(peer_, &id, 1, KIV_LOCK_NONE, 0, &t);
        if (rc < 0) {
            EXPECT_EQ(eUNAVAIL, rc);
            return false;
        }
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return true;
    }
    // A query in the middle of its rows on statement s: it holds its read
    // lock.
    void startReading(KIV_STMT s) {
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id, name FROM t"));
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n)) << lastInfo();
        ASSERT_FALSE(peerCanWrite());
    }
    KIV_DB peer_ = nullptr;
};

TEST_F(FetchLocksTest, CloseOrFreeInTheMiddleReleasesTheReadLocks) {
    KIV_STMT s = stmt();
    ASSERT_NO_FATAL_FAILURE(startReading(s));
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    EXPECT_EQ(SS_PREPARED, state(s));
    EXPECT_EQ(nullptr, s->execpkt);
    EXPECT_TRUE(peerCanWrite());

    // Executed again and left in the middle, then freed.
    KIV_STMT f = newStmt();
    ASSERT_NO_FATAL_FAILURE(startReading(f));
    ASSERT_EQ(sOKAY, kiv_stmtFree(f));
    EXPECT_TRUE(peerCanWrite());
    EXPECT_EQ(nullptr, sqlTransTop(hdbc_));

    // Read to its end, the result lets go by itself.
    KIV_STMT e = stmt();
    ASSERT_NO_FATAL_FAILURE(startReading(e));
    KIV_RETCODE end = sOKAY;
    EXPECT_EQ(2u, fetchAll(e, &end).size());
    EXPECT_EQ(sNODATA, end);
    EXPECT_TRUE(peerCanWrite());
}

TEST_F(FetchLocksTest, ReExecuteOrRePrepareReleasesTheReadLocks) {
    KIV_STMT s = stmt();
    ASSERT_NO_FATAL_FAILURE(startReading(s));
    // Executed again: the first result's lock goes, the new one holds.
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtClose(s));
    EXPECT_TRUE(peerCanWrite());
    // A statement whose fetch failed keeps its result until it is closed
    // or prepared again.
    KIV_STMT st = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(st, cursorTypeStatic));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(st, "SELECT id, x FROM big"));
    FetchTest::shortEstimate(st, 1);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(st)) << lastInfo();
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(eSTRTOOLONG, kiv_stmtFetch(st, &vals, &n));
    EXPECT_FALSE(peerCanWrite("big"));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPrepare(st, "SELECT id FROM t"));
    ASSERT_EQ(sOKAY, kiv_stmtClose(st));
    EXPECT_TRUE(peerCanWrite("big"));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(st, "SELECT id FROM t"));
}

// Disconnecting or freeing a connection closes the results of its
// statements before their databases go.
TEST_F(FetchLocksTest, DisconnectOrFreeOfTheConnectionReleasesTheReadLocks) {
    for (const bool disconnect : {true, false}) {
        SCOPED_TRACE(disconnect ? "disconnect" : "free");
        KIV_SQL h2 = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &h2));
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(h2, kFetchDdl));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(h2, nullptr, "fdb", KIV_OPEN_SHARED));
        KIV_STMT s = nullptr;
        ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(h2, &s));
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id FROM t"));
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, &n));
        EXPECT_FALSE(peerCanWrite());
        if (disconnect) {
            EXPECT_EQ(sOKAY, kiv_sqlDisconnect(h2));
        }
        EXPECT_EQ(sOKAY, kiv_sqlFree(h2));
        EXPECT_TRUE(peerCanWrite());
    }
}

} // namespace stmt_fetch_test
} // namespace
