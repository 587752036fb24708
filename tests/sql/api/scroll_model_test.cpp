// scroll_model_test.cpp - rowset fetches (kiv_stmtFetchScroll) against a
// model of where each fetch type puts the rowset: the worked cases of 25
// rows in rowsets of 10, then random fetch types, row numbers and rowset
// sizes over results of 0 to 100 rows on static and forward-only cursors,
// and the same over a result large enough that the static cursor's row
// cache spills to its file. The model keeps the cursor's place (before the
// first row, at a row, after the last row), the start of the current
// rowset, how far the executor has been read and whether it has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <random>
#include <string>
#include <vector>

#include "../exec/exec_run.h"
#include "base/paging/cbtree.h"
#include "base/schema/schema_read.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "sql/trans/sql_trans.h"

namespace {
namespace scroll_model_test {

using kivtest::exec::ExecTest;
using kivtest::exec::renderValue;
using kivtest::exec::Row;

constexpr char kScrollDdl[] = "CREATE TABLE r (n INTEGER PRIMARY KEY, pad VARCHAR(30));\n";
constexpr uint64_t kAfterLast = UINT64_MAX;

// ---- the model ----------------------------------------------------------------------------

// What a rowset fetch gives: its code, the position of its first row and
// the rows in it.
struct Outcome {
    KIV_RETCODE rc = sOKAY;
    uint64_t first = 0;
    uint32_t count = 0;
};

// Where fetches place the rowset over a result of `total` rows, and where
// they leave the cursor.
class PositionModel {
  public:
    PositionModel(uint64_t total, bool isStatic) : total_(total), static_(isStatic) {}

    Outcome fetch(ZSQL_FETCH_TYPE type, int64_t n, uint32_t m) {
        if (type < fetchTypeNext || type > fetchTypeRelative) return Outcome{eSQL_FETCHTYPE, 0, 0};
        if (!static_ && type != fetchTypeNext) return Outcome{eSQL_FETCHTYPE, 0, 0};
        if (m == 0) return Outcome{eSQL_SQLERROR, 0, 0};
        const bool before = cur_ == 0;
        const bool after = cur_ == kAfterLast;
        const uint64_t mag = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
        const int64_t tailStart = m > read_ ? 1 : static_cast<int64_t>(read_ - m + 1);
        int64_t s = 0;
        bool beyond = false;
        bool toEnd = false;
        switch (type) {
            case fetchTypeNext:
                if (after) return stay(kAfterLast);
                s = before ? 1 : static_cast<int64_t>(cur_) + 1;
                break;
            case fetchTypePrior:
                if (before) return stay(0);
                if (after) {
                    s = tailStart;
                } else if (start_ == 1) {
                    return stay(0);
                } else if (start_ <= static_cast<int64_t>(m)) {
                    s = 1;
                    beyond = true;
                } else {
                    s = start_ - m;
                }
                break;
            case fetchTypeFirst:
                s = 1;
                break;
            case fetchTypeLast:
                if (after || ended_) {
                    s = tailStart;
                } else {
                    toEnd = true;
                }
                break;
            case fetchTypeAbsolute:
                if (n == 0) return stay(0);
                if (n > 0 && after && static_cast<uint64_t>(n) > read_) return stay(kAfterLast);
                s = n;
                toEnd = n < 0;
                break;
            default: // relative
                if (before) {
                    if (n <= 0) return stay(0);
                    s = n;
                } else if (after) {
                    if (n >= 0) return stay(kAfterLast);
                    if (read_ >= mag) {
                        s = static_cast<int64_t>(read_ - mag + 1);
                    } else if (m >= mag) {
                        s = 1;
                        beyond = true;
                    } else {
                        return stay(0);
                    }
                } else if (n >= 0) {
                    s = start_ + n;
                } else if (start_ == 1) {
                    return stay(0);
                } else if (start_ + n >= 1) {
                    s = start_ + n;
                } else if (size_ >= mag) {
                    s = 1;
                    beyond = true;
                } else {
                    return stay(0);
                }
                break;
        }
        // The rowset is taken: its start and size are the cursor's now.
        start_ = s;
        size_ = m;
        if (toEnd) {
            read_ = total_;
            ended_ = true;
            if (type == fetchTypeLast) {
                s = m > total_ ? 1 : static_cast<int64_t>(total_ - m + 1);
            } else if (total_ >= mag) {
                s = static_cast<int64_t>(total_ - mag + 1);
            } else if (m >= mag) {
                s = 1;
                beyond = true;
            } else {
                cur_ = 0;
                start_ = 0;
                return Outcome{sNODATA, 0, 0};
            }
            start_ = s;
        }
        const auto first = static_cast<uint64_t>(s);
        const uint64_t last = first + m - 1;
        // Rows past those already read come from the executor, which ends
        // when asked for a row past the result.
        if (!ended_ && last > read_) {
            read_ = std::min(last, total_);
            ended_ = last > total_;
        }
        const uint32_t count = first > total_ ? 0 : static_cast<uint32_t>(std::min(last, total_) - first + 1);
        cur_ = count < m ? kAfterLast : last;
        if (count == 0) return Outcome{sNODATA, 0, 0};
        return Outcome{beyond ? sFETCHBEYOND : sOKAY, first, count};
    }

    ZSQL_CURSOR_STATUS status() const {
        if (cur_ == 0) return cursorStatusBeforeFirst;
        if (cur_ == kAfterLast) return cursorStatusAfterLast;
        if (cur_ == 1) return cursorStatusFirst;
        if (ended_ && cur_ == read_) return cursorStatusLast;
        return cursorStatusAtRow;
    }

  private:
    Outcome stay(uint64_t place) {
        cur_ = place;
        return Outcome{sNODATA, 0, 0};
    }

    uint64_t total_;
    bool static_;
    uint64_t cur_ = 0;   // last row delivered; 0 before the first, kAfterLast after the last
    int64_t start_ = 0;  // first row of the current rowset
    uint64_t read_ = 0;  // rows read from the executor
    bool ended_ = false; // the executor said it has no more
    uint32_t size_ = 0;  // rows asked for by the current rowset
};

const char *typeName(ZSQL_FETCH_TYPE t) {
    static const char *const names[] = {"Next", "Prior", "First", "Last", "Absolute", "Relative"};
    return t >= fetchTypeNext && t <= fetchTypeRelative ? names[t] : "bad";
}

// ---- the fixture --------------------------------------------------------------------------

class ScrollTest : public ExecTest {
  protected:
    const char *ddl() const override { return kScrollDdl; }
    const char *dbName() const override { return "sdb"; }
    virtual int rowCount() const { return 100; }
    void loadRows() override {
        std::vector<Row> rows;
        for (int i = 1; i <= rowCount(); ++i) rows.push_back(Row{i, "p" + std::to_string(i)});
        insertRows("r", {"n", "pad"}, rows);
    }

    // The first `total` rows of r in order, executed on a statement with
    // the cursor type given (through the public calls).
    KIV_STMT open(int total, ZSQL_CURSOR_TYPE type, bool sorted = true) {
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtSetCursorType(s, type));
        const std::string sql =
            "SELECT n, pad FROM r WHERE n <= " + std::to_string(total) + (sorted ? " ORDER BY n" : "");
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str())) << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        return s;
    }

    // One rowset fetch; checks that its rows are the positions from
    // got.first on (n equals the position) with their own pad.
    Outcome scroll(KIV_STMT s, ZSQL_FETCH_TYPE type, int64_t n, uint32_t m) {
        ZSQL_ROW *rows = nullptr;
        uint32_t count = 0;
        Outcome got;
        got.rc = kiv_stmtFetchScroll(s, type, n, m, nullptr, &rows, &count);
        got.count = count;
        if (count == 0) {
            EXPECT_EQ(nullptr, rows);
            return got;
        }
        EXPECT_NE(nullptr, rows);
        if (rows == nullptr) return got;
        got.first = std::stoull(renderValue(rows[0].pVals[0], hdbc_));
        for (uint32_t i = 0; i < count; ++i) {
            const ZSQL_ROW &r = rows[i];
            EXPECT_EQ(sOKAY, r.status);
            EXPECT_EQ(2, r.usValCount);
            const std::string want = std::to_string(got.first + i);
            EXPECT_EQ(want, renderValue(r.pVals[0], hdbc_)) << "row " << i;
            EXPECT_EQ("p" + want, renderValue(r.pVals[1], hdbc_)) << "row " << i;
        }
        return got;
    }
    ZSQL_CURSOR_STATUS status(KIV_STMT s) {
        ZSQL_CURSOR_STATUS st = cursorStatusAtRow;
        EXPECT_EQ(sOKAY, kiv_stmtGetCursorStatus(s, &st));
        return st;
    }
    ZSQL_STMT_STATE state(KIV_STMT s) {
        ZSQL_STMT_STATE st = SS_LIMBO;
        EXPECT_EQ(sOKAY, kiv_stmtGetStmtState(s, &st));
        return st;
    }

    // Runs `ops` random fetches on s against the model; false after the
    // first disagreement (reported).
    bool randomWalk(KIV_STMT s, PositionModel &model, int total, int ops, uint32_t maxRows, std::mt19937 &rng) {
        std::string trail;
        for (int i = 0; i < ops; ++i) {
            const auto type = static_cast<ZSQL_FETCH_TYPE>(rng() % 6);
            // Half the moves are short, so that moves near the first row
            // and around the rowset size come up often.
            const int64_t span = rng() % 2 == 0 ? 13 : total + 15;
            const int64_t n = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * span + 1)) - span;
            const uint32_t m = rng() % 8 == 0 ? 0 : 1 + static_cast<uint32_t>(rng() % maxRows);
            char step[96];
            std::snprintf(step, sizeof step, " %s(%" PRId64 ",%u)", typeName(type), n, m);
            trail += step;
            const ZSQL_STMT_STATE was = state(s);
            const Outcome want = model.fetch(type, n, m);
            const Outcome got = scroll(s, type, n, m);
            const bool rowsBack = want.count > 0;
            const ZSQL_STMT_STATE wantState = rowsBack ? SS_FETCHING : was;
            const bool same = got.rc == want.rc && got.count == want.count && got.first == want.first &&
                              state(s) == wantState && status(s) == model.status();
            if (!same || testing::Test::HasFailure()) {
                ADD_FAILURE() << "total " << total << ", after" << trail << ": rc " << got.rc << " (model " << want.rc
                              << "), rows " << got.first << "+" << got.count << " (model " << want.first << "+"
                              << want.count << "), status " << status(s) << " (model " << model.status() << "), state "
                              << state(s) << " (model " << wantState << ")";
                return false;
            }
        }
        return true;
    }
};

// ---- the worked cases -----------------------------------------------------------------------

TEST_F(ScrollTest, TwentyFiveRowsInRowsetsOfTen) {
    KIV_STMT s = open(25, cursorTypeStatic);
    struct Step {
        ZSQL_FETCH_TYPE type;
        int64_t n;
        KIV_RETCODE rc;
        uint64_t first;
        uint32_t count;
        ZSQL_CURSOR_STATUS status;
    };
    const Step steps[] = {
        {fetchTypeFirst, 0, sOKAY, 1, 10, cursorStatusAtRow},
        {fetchTypeNext, 0, sOKAY, 11, 10, cursorStatusAtRow},
        {fetchTypeNext, 0, sOKAY, 21, 5, cursorStatusAfterLast},
        {fetchTypeNext, 0, sNODATA, 0, 0, cursorStatusAfterLast},
        {fetchTypePrior, 0, sOKAY, 16, 10, cursorStatusLast},
        {fetchTypeRelative, -30, sNODATA, 0, 0, cursorStatusBeforeFirst},
        {fetchTypeAbsolute, -3, sOKAY, 23, 3, cursorStatusAfterLast},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string(typeName(st.type)) + " " + std::to_string(st.n));
        const Outcome got = scroll(s, st.type, st.n, 10);
        EXPECT_EQ(st.rc, got.rc) << lastInfo();
        EXPECT_EQ(st.first, got.first);
        EXPECT_EQ(st.count, got.count);
        EXPECT_EQ(st.status, status(s));
    }
}

TEST_F(ScrollTest, MovesBeforeTheFirstRowStartAtRowOne) {
    KIV_STMT s = open(25, cursorTypeStatic);
    Outcome got = scroll(s, fetchTypeAbsolute, 3, 10);
    ASSERT_EQ(sOKAY, got.rc) << lastInfo();
    EXPECT_EQ(3u, got.first);
    got = scroll(s, fetchTypePrior, 0, 10);
    EXPECT_EQ(sFETCHBEYOND, got.rc);
    EXPECT_EQ(1u, got.first);
    EXPECT_EQ(10u, got.count);
    EXPECT_EQ(SS_FETCHING, state(s));
    // The flag goes with the next fetch.
    got = scroll(s, fetchTypeNext, 0, 10);
    EXPECT_EQ(sOKAY, got.rc);
    EXPECT_EQ(11u, got.first);

    // A relative move from rows 3-7 to before row 1 lands on row 1 while
    // the move is no longer than that rowset; a longer one leaves the
    // cursor before the first row.
    ASSERT_EQ(3u, scroll(s, fetchTypeAbsolute, 3, 5).first);
    got = scroll(s, fetchTypeRelative, -5, 4);
    EXPECT_EQ(sFETCHBEYOND, got.rc);
    EXPECT_EQ(1u, got.first);
    EXPECT_EQ(4u, got.count);
    ASSERT_EQ(3u, scroll(s, fetchTypeAbsolute, 3, 5).first);
    got = scroll(s, fetchTypeRelative, -6, 10);
    EXPECT_EQ(sNODATA, got.rc);
    EXPECT_EQ(cursorStatusBeforeFirst, status(s));
    // From after the last row, a move back longer than the result lands
    // on row 1 while the new rowset is at least that long.
    ASSERT_EQ(sNODATA, scroll(s, fetchTypeAbsolute, 26, 5).rc);
    EXPECT_EQ(cursorStatusAfterLast, status(s));
    got = scroll(s, fetchTypeRelative, -30, 30);
    EXPECT_EQ(sFETCHBEYOND, got.rc);
    EXPECT_EQ(25u, got.count);
}

TEST_F(ScrollTest, LastReadsTheRestThenGivesTheLastRows) {
    KIV_STMT s = open(25, cursorTypeStatic);
    Outcome got = scroll(s, fetchTypeNext, 0, 4);
    ASSERT_EQ(4u, got.count);
    got = scroll(s, fetchTypeLast, 0, 10);
    EXPECT_EQ(sOKAY, got.rc) << lastInfo();
    EXPECT_EQ(16u, got.first);
    EXPECT_EQ(10u, got.count);
    EXPECT_EQ(cursorStatusLast, status(s));
    // Everything is cached now: any row can be read back.
    got = scroll(s, fetchTypeAbsolute, 5, 3);
    EXPECT_EQ(5u, got.first);
    EXPECT_EQ(3u, got.count);
}

TEST_F(ScrollTest, RefusalsLeaveTheCursorWhereItWas) {
    KIV_STMT fwd = open(25, cursorTypeForwardOnly);
    Outcome got = scroll(fwd, fetchTypeNext, 0, 10);
    ASSERT_EQ(10u, got.count);
    for (ZSQL_FETCH_TYPE t : {fetchTypePrior, fetchTypeFirst, fetchTypeLast, fetchTypeAbsolute, fetchTypeRelative})
        EXPECT_EQ(eSQL_FETCHTYPE, scroll(fwd, t, 1, 10).rc) << typeName(t);
    EXPECT_EQ(eSQL_FETCHTYPE, scroll(fwd, fetchTypeMAX, 1, 10).rc);
    EXPECT_EQ(eSQL_SQLERROR, scroll(fwd, fetchTypeNext, 0, 0).rc);
    got = scroll(fwd, fetchTypeNext, 0, 10);
    EXPECT_EQ(11u, got.first);
    EXPECT_EQ(10u, got.count);

    KIV_STMT st = open(25, cursorTypeStatic);
    EXPECT_EQ(eSQL_FETCHTYPE, scroll(st, static_cast<ZSQL_FETCH_TYPE>(7), 1, 10).rc);
    ZSQL_ROW *rows = nullptr;
    EXPECT_EQ(eINVNULLARG, kiv_stmtFetchScroll(st, fetchTypeNext, 0, 10, nullptr, &rows, nullptr));
    EXPECT_EQ(cursorStatusBeforeFirst, status(st));
    // A statement that is not a query, or not executed.
    KIV_STMT q = prepare("SELECT n FROM r");
    uint32_t count = 0;
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtFetchScroll(q, fetchTypeNext, 0, 10, nullptr, &rows, &count));
    KIV_STMT ddl = prepare("DROP DATABASE IF EXISTS nothere");
    EXPECT_EQ(eSQL_NOTSELECT, kiv_stmtFetchScroll(ddl, fetchTypeNext, 0, 10, nullptr, &rows, &count));
}

TEST_F(ScrollTest, CursorPositionWithinTheRowset) {
    KIV_STMT s = open(25, cursorTypeStatic);
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtSetCursorPosition(s, 1)) << "no rowset yet";
    ASSERT_EQ(5u, scroll(s, fetchTypeAbsolute, 5, 4).first);
    EXPECT_EQ(eSQL_CURPOS, kiv_stmtSetCursorPosition(s, 0));
    EXPECT_EQ(eSQL_ROWVALUE, kiv_stmtSetCursorPosition(s, 5));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, 2));
    EXPECT_EQ(cursorStatusAtRow, status(s));
    // The next rowset follows the row the cursor was put on.
    Outcome got = scroll(s, fetchTypeNext, 0, 4);
    EXPECT_EQ(7u, got.first);
    EXPECT_EQ(4u, got.count);
    ASSERT_EQ(1u, scroll(s, fetchTypeFirst, 0, 4).first);
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, 1));
    EXPECT_EQ(cursorStatusFirst, status(s));

    KIV_STMT fwd = open(25, cursorTypeForwardOnly);
    ASSERT_EQ(4u, scroll(fwd, fetchTypeNext, 0, 4).count);
    EXPECT_EQ(eSQL_CURPOS, kiv_stmtSetCursorPosition(fwd, 1));
}

// ---- the model over many results ----------------------------------------------------------

TEST_F(ScrollTest, RandomFetchesAgreeWithTheModel) {
    std::mt19937 rng(20261215);
    std::vector<int> totals = {0, 1, 2, 3, 7, 9, 10, 11, 20, 25, 64, 99, 100};
    for (int i = 0; i < 8; ++i) totals.push_back(static_cast<int>(rng() % 101));
    for (const int total : totals) {
        for (const ZSQL_CURSOR_TYPE type : {cursorTypeStatic, cursorTypeForwardOnly}) {
            KIV_STMT s = open(total, type);
            PositionModel model(static_cast<uint64_t>(total), type == cursorTypeStatic);
            const bool ok = randomWalk(s, model, total, type == cursorTypeStatic ? 200 : 40, 12, rng);
            EXPECT_EQ(sOKAY, kiv_stmtFree(s));
            stmts_.pop_back();
            if (!ok) return;
        }
    }
}

// Rows that the executor reads straight from the table (no sort): the
// read locks go as soon as it has delivered its last row, while the
// static cursor goes on scrolling over its cache.
TEST_F(ScrollTest, ReadLocksGoWhenTheExecutorEnds) {
    KIV_DB peer = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &peer));
    ASSERT_EQ(sOKAY, kiv_dbOpen(peer, "sdb", KIV_OPEN_SHARED));
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(peer, "timeout=0"));
    KIV_TABLE_ID table = sch_tbl_constant(sch_find_table_by_name(peer->sch, "r", nullptr));
    auto peerCanWrite = [&] {
        KIV_TRANS t = nullptr;
        if (kiv_dbStartUpdate(peer, &table, 1, KIV_LOCK_NONE, 0, &t) < 0) return false;
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return true;
    };
    KIV_STMT s = open(30, cursorTypeStatic, false);
    PositionModel model(30, true);
    std::mt19937 rng(7);
    Outcome got = scroll(s, fetchTypeNext, 0, 10);
    EXPECT_EQ(model.fetch(fetchTypeNext, 0, 10).count, got.count);
    EXPECT_FALSE(peerCanWrite());
    got = scroll(s, fetchTypeLast, 0, 10);
    EXPECT_EQ(21u, got.first);
    EXPECT_EQ(model.fetch(fetchTypeLast, 0, 10).count, got.count);
    EXPECT_TRUE(peerCanWrite());
    EXPECT_TRUE(randomWalk(s, model, 30, 60, 12, rng));
    EXPECT_EQ(sOKAY, kiv_dbFree(peer));
}

// A large object is read through a cursor of its own on its row: rows
// read back from the cache put that cursor on their row again.
class ScrollLobTest : public ExecTest {
  protected:
    const char *ddl() const override { return "CREATE TABLE d (id INTEGER PRIMARY KEY, doc CLOB);\n"; }
    const char *dbName() const override { return "ldb"; }
    void loadRows() override { insertRows("d", {"id", "doc"}, {{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}}); }
    // The row the large-object cursor of the second result column stands
    // on.
    static KIV_ROWID_T blobRow(KIV_STMT s) {
        const auto *sxp = static_cast<const STMT_EXEC *>(s->execpkt);
        const int16_t b = sxp->tcols[sxp->rcols[1].tcolno].blobno;
        EXPECT_GE(b, 0);
        KIV_ROWID_T rid = 0;
        EXPECT_EQ(sOKAY, kiv_cursorGetRowId(sxp->blobs[b].cursor, &rid));
        return rid;
    }
};

TEST_F(ScrollLobTest, RowsFromTheCacheMoveTheLargeObjectCursor) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id, doc FROM d")) << lastInfo();
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeNext, 0, 3, nullptr, &rows, &count)) << lastInfo();
    ASSERT_EQ(3u, count);
    std::vector<KIV_ROWID_T> ids;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(rows[i].pVals[1].vt.ridv, rows[i].rowId);
        ids.push_back(rows[i].rowId);
    }
    EXPECT_EQ(ids[2], blobRow(s));
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeAbsolute, 1, 1, nullptr, &rows, &count));
    EXPECT_EQ(ids[0], rows[0].rowId);
    EXPECT_EQ(ids[0], blobRow(s));
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 3, nullptr, &rows, &count));
    EXPECT_EQ(ids[2], blobRow(s));
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, 2));
    EXPECT_EQ(ids[1], blobRow(s));
}

// ---- failing allocations --------------------------------------------------------------------

// A rowset fetch that reads to the end (executor, row cache, rowset
// values) with its 1st, 2nd, ... allocation failing: it answers eNOMEMORY
// and either ends the result (SS_PREPARED, nothing left of it) or leaves
// the cursor able to give its cached rows again; closing the statement
// then leaves no tag and no read-lock record behind.
TEST_F(ScrollTest, FetchUnderFailingAllocations) {
    for (const bool sorted : {true, false}) {
        SCOPED_TRACE(sorted ? "sorted" : "unsorted");
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, cursorTypeStatic));
        const std::string sql = std::string("SELECT n, pad FROM r WHERE n <= 25") + (sorted ? " ORDER BY n" : "");
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str()));
        // A first run makes what the connection keeps from then on.
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        ASSERT_EQ(4u, scroll(s, fetchTypeLast, 0, 4).count);
        ASSERT_EQ(sOKAY, kiv_stmtClose(s));
        size_t failures = 0, ended = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const auto tags = psp_liveTagCount();
            ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
            ASSERT_EQ(3u, scroll(s, fetchTypeNext, 0, 3).count);
            ZSQL_ROW *rows = nullptr;
            uint32_t count = 0;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = kiv_stmtFetchScroll(s, fetchTypeLast, 0, 4, nullptr, &rows, &count);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                ASSERT_EQ(4u, count);
                EXPECT_EQ("22", renderValue(rows[0].pVals[0], hdbc_));
                EXPECT_EQ("p25", renderValue(rows[3].pVals[1], hdbc_));
            } else {
                ++failures;
                EXPECT_EQ(eNOMEMORY, rc);
                EXPECT_EQ(0u, count);
                if (s->execpkt == nullptr) {
                    ++ended;
                    EXPECT_EQ(SS_PREPARED, state(s));
                } else {
                    // What was cached is still there.
                    const Outcome got = scroll(s, fetchTypeFirst, 0, 3);
                    EXPECT_EQ(sOKAY, got.rc) << lastInfo();
                    EXPECT_EQ(1u, got.first);
                    EXPECT_EQ(3u, got.count);
                }
            }
            EXPECT_EQ(sOKAY, kiv_stmtClose(s));
            EXPECT_EQ(SS_PREPARED, state(s));
            EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
            EXPECT_EQ(tags, psp_liveTagCount());
            if (testing::Test::HasFailure() || (rc == sOKAY && !hit)) break;
        }
        EXPECT_GT(failures, 10u);
        // Both answers come up: failures in the statement's own memory end
        // the result, those of the cache and the rowset keep the cursor.
        EXPECT_GT(ended, 0u);
        EXPECT_LT(ended, failures);
    }
}

// The first rowset fetch of an execution makes the cursor's memory for the
// rowsets: with each of its allocations failing in turn, on a forward and
// on a static cursor, it either gives the first rows with their values or
// fails with eNOMEMORY and no rows; closing the statement then leaves no
// tag and no read-lock record behind.
TEST_F(ScrollTest, TheFirstRowsetFetchUnderFailingAllocations) {
    for (const ZSQL_CURSOR_TYPE type : {cursorTypeForwardOnly, cursorTypeStatic}) {
        SCOPED_TRACE(type == cursorTypeStatic ? "static" : "forward");
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtSetCursorType(s, type));
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT n, pad FROM r WHERE n <= 25 ORDER BY n"));
        // A first run makes what the connection keeps from then on.
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
        ASSERT_EQ(3u, scroll(s, fetchTypeNext, 0, 3).count);
        ASSERT_EQ(sOKAY, kiv_stmtClose(s));
        size_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const auto tags = psp_liveTagCount();
            ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
            ZSQL_ROW *rows = nullptr;
            uint32_t count = 0;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = kiv_stmtFetchScroll(s, fetchTypeNext, 0, 3, nullptr, &rows, &count);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                ASSERT_EQ(3u, count);
                EXPECT_EQ("1", renderValue(rows[0].pVals[0], hdbc_));
                EXPECT_EQ("p3", renderValue(rows[2].pVals[1], hdbc_));
            } else {
                ++failures;
                EXPECT_EQ(eNOMEMORY, rc);
                EXPECT_EQ(0u, count);
            }
            EXPECT_EQ(sOKAY, kiv_stmtClose(s));
            EXPECT_EQ(SS_PREPARED, state(s));
            EXPECT_EQ(nullptr, sqlTransTop(hdbc_));
            EXPECT_EQ(tags, psp_liveTagCount());
            if (testing::Test::HasFailure() || (rc == sOKAY && !hit)) break;
        }
        EXPECT_GT(failures, 0u);
    }
}

// ---- a cache that spills ------------------------------------------------------------------

class ScrollSpillTest : public ScrollTest {
  protected:
    int rowCount() const override { return 1500; }
};

TEST_F(ScrollSpillTest, RandomFetchesOverASpilledCache) {
    KIV_STMT s = open(1500, cursorTypeStatic);
    PositionModel model(1500, true);
    // Reading to the end caches every row: far more nodes than the cache
    // keeps in memory.
    ASSERT_EQ(1u, scroll(s, fetchTypeLast, 0, 1).count) << lastInfo();
    ASSERT_EQ(1u, model.fetch(fetchTypeLast, 0, 1).count);
    const auto *cur = static_cast<STMT_EXEC *>(s->execpkt)->cursor;
    ASSERT_EQ(1500u, b_cbtCount(cur->cbtRows));
    EXPECT_NE(nullptr, cur->cbtRows->fh) << "the cache never wrote a node out";
    EXPECT_EQ(sOKAY, b_cbtCheck(cur->cbtRows));
    std::mt19937 rng(99);
    EXPECT_TRUE(randomWalk(s, model, 1500, 300, 40, rng));
    // The rows come back the same from the file, in order, all of them.
    Outcome got = scroll(s, fetchTypeFirst, 0, 1500);
    EXPECT_EQ(sOKAY, got.rc) << lastInfo();
    EXPECT_EQ(1500u, got.count);
    EXPECT_EQ(cursorStatusLast, status(s));
}

} // namespace scroll_model_test
} // namespace
