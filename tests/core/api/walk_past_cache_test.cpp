// walk_past_cache_test.cpp - table walks over more rows than half the item
// cache holds, which read their rows in batches past the cache, against
// what a walk through a large cache sees and against a model of the rows:
// another handle's commits during a snapshot walk and between the read
// transactions of one walk, the walking transaction's own inserts, updates
// and deletes before and during the walk (the row the cursor stands on,
// rows inside the batch read and rows past it), two walks interleaved on
// one handle, and a walk across the rollback of a nested mark.
//
// Each case runs twice, on databases made alike: once with the walking
// handle's cache at the fewest items allowed (100, so that a walk over 300
// rows reads past it) and once with the default cache, large enough for
// every row. Both must give the trace the model gives.
#include <map>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "kivcursor.h"
#include "kivtrans.h"

namespace {

namespace walk_past_cache {

using apitest::int32Value;
using apitest::textValue;

const char *const kWalkDdl = "CREATE TABLE w (k INT32 PRIMARY KEY, v INT32, s VARCHAR(24));\n";
constexpr int32_t kRows = 300;

// The rows as the model has them: k -> v, in slot order (insertion order,
// which is also k order for every row the cases make).
using Model = std::map<int32_t, int32_t>;

std::string textOf(int32_t k, int32_t v) {
    return std::to_string(k) + ":" + std::to_string(v) + ":s" + std::to_string(k);
}

class WalkPastCache : public apitest::DbApiTest {
  protected:
    void SetUp() override {
        apitest::DbApiTest::SetUp();
        catalog_ = kivtest::catalogFromDdl(kWalkDdl);
        ASSERT_FALSE(catalog_.empty());
    }

    static void fill(KIV_DB db) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        for (int32_t k = 1; k <= kRows; ++k) ASSERT_EQ(sOKAY, put(db, k, 10 * k));
        end(db);
    }

    static KIV_RETCODE put(KIV_DB db, int32_t k, int32_t v) {
        const std::string s = "s" + std::to_string(k);
        const KIV_COLUMN_VALUE cv[] = {{colId(db, "w", "k"), int32Value(k)},
                                       {colId(db, "w", "v"), int32Value(v)},
                                       {colId(db, "w", "s"), textValue(s.c_str())}};
        return kiv_dbInsertRowByValue(db, tableId(db, "w"), cv, 3, nullptr);
    }
    static KIV_KEY_ID primaryKey(KIV_DB db) {
        SCH_TBL_INFO_C ti = table(db, "w");
        SCH_KEY_INFO_C ki = ti != nullptr ? sch_iterate_keys_active(ti, nullptr, KIV_FORWARD) : nullptr;
        EXPECT_NE(nullptr, ki);
        return ki != nullptr ? sch_key_constant(ki) : 0;
    }
    // A key cursor on the row k (which must exist); the caller frees it.
    static KIV_CURSOR at(KIV_DB db, int32_t k) {
        const KIV_VALUE v = int32Value(k);
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKeyAtValue(db, primaryKey(db), &v, 1, &c)) << k;
        return c;
    }
    // Sets v of row k through a cursor of its own (the walk's stays put).
    static void setV(KIV_DB db, int32_t k, int32_t v) {
        KIV_CURSOR c = at(db, k);
        ASSERT_NE(nullptr, c);
        const KIV_VALUE to = int32Value(v);
        EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "w", "v"), &to)) << k;
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }
    static void remove(KIV_DB db, int32_t k) {
        KIV_CURSOR c = at(db, k);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(c)) << k;
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }

    // The row c stands on as "k:v:s..." ("rc..." for a column that does not
    // read), the text read into a value of its own.
    static std::string rowOf(KIV_DB db, KIV_CURSOR c) {
        int32_t k = 0, v = 0;
        KIV_RETCODE rc = kiv_cursorReadColumn(c, colId(db, "w", "k"), &k, sizeof k, nullptr);
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        rc = kiv_cursorReadColumn(c, colId(db, "w", "v"), &v, sizeof v, nullptr);
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        KIV_VALUE s{};
        rc = kiv_cursorReadColumnIntoValue(c, colId(db, "w", "s"), SIZE_MAX, &s);
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        return std::to_string(k) + ":" + std::to_string(v) + ":" + (s.vt.cv != nullptr ? s.vt.cv : "?");
    }
    static int32_t kOf(KIV_DB db, KIV_CURSOR c) {
        int32_t k = 0;
        EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, colId(db, "w", "k"), &k, sizeof k, nullptr));
        return k;
    }
    // A whole walk of w, first to last.
    static std::vector<std::string> walk(KIV_DB db) {
        std::vector<std::string> out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &c));
        if (c == nullptr) return out;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY && out.size() <= 2 * kRows; rc = kiv_cursorMoveToNext(c)) out.push_back(rowOf(db, c));
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }
    static std::vector<std::string> rowsOf(const Model &m) {
        std::vector<std::string> out;
        for (const auto &[k, v] : m) out.push_back(textOf(k, v));
        return out;
    }
    static Model loaded() {
        Model m;
        for (int32_t k = 1; k <= kRows; ++k) m[k] = 10 * k;
        return m;
    }

    // Runs a case on two databases made alike: the walking handle with the
    // smallest cache, then with the default one; the other handle (for the
    // cases that need one) with the default cache. Both traces must be the
    // model's; the small cache must have had rows read past it, the large
    // one not.
    template <typename Case>
    void bothWays(const std::string &name, const std::vector<std::string> &want, Case run) {
        for (bool small : {true, false}) {
            SCOPED_TRACE(small ? "past a small cache" : "through a large cache");
            const std::string db = name + (small ? "_small" : "_large");
            KIV_DB walker = openedShared(db, small ? "100" : nullptr);
            ASSERT_NE(nullptr, walker);
            ASSERT_NO_FATAL_FAILURE(fill(walker));
            KIV_DB other = openedShared(db, nullptr);
            ASSERT_NE(nullptr, other);
            std::vector<std::string> trace;
            ASSERT_NO_FATAL_FAILURE(run(walker, other, trace));
            EXPECT_EQ(want, trace);
            EXPECT_EQ(small, walker->db_inst[0].scanRun != nullptr);
            EXPECT_EQ(sOKAY, kiv_dbClose(other));
            EXPECT_EQ(sOKAY, kiv_dbClose(walker));
        }
    }
};

// The walking update's own changes: made before the walk, then, while the
// cursor stands on a row, changes of that row (through another cursor and
// through the walk's own), of rows inside the batch the walk read and past
// it, deletes (the row the cursor stands on among them) and inserts; then
// the same after the commit.
TEST_F(WalkPastCache, AWalkSeesItsOwnTransactionsChanges) {
    Model m = loaded();
    std::vector<std::string> want;
    // Before the walk.
    m[5] = -5;
    m.erase(15);
    for (int32_t k : {1001, 1002, 1003}) m[k] = 10 * k;
    // The walk: rows before 10 as they are, then row 10 twice (changed
    // through another cursor, then through the walk's own).
    for (const auto &[k, v] : m) {
        if (k >= 10) break;
        want.push_back(textOf(k, v));
    }
    want.push_back(textOf(10, 100));
    want.push_back(textOf(10, -10));
    want.push_back(textOf(10, -11));
    m[10] = -11;
    m[20] = -20;
    m[200] = -200;
    m[1003] = -1003;
    for (int32_t k : {25, 26, 250, 1002}) m.erase(k);
    m[2000] = 20000;
    // Row 50 is read, then deleted through the walk's cursor.
    for (auto it = m.upper_bound(10); it != m.end(); ++it) want.push_back(textOf(it->first, it->second));
    m.erase(50);
    const std::vector<std::string> after = rowsOf(m);
    want.insert(want.end(), after.begin(), after.end()); // once more before the commit
    want.insert(want.end(), after.begin(), after.end()); // and after it

    bothWays("own", want, [&](KIV_DB db, KIV_DB, std::vector<std::string> &trace) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        ASSERT_NO_FATAL_FAILURE(setV(db, 5, -5));
        ASSERT_NO_FATAL_FAILURE(remove(db, 15));
        for (int32_t k : {1001, 1002, 1003}) ASSERT_EQ(sOKAY, put(db, k, 10 * k));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY && trace.size() <= 2 * kRows; rc = kiv_cursorMoveToNext(c)) {
            trace.push_back(rowOf(db, c));
            const int32_t k = kOf(db, c);
            if (k == 10) {
                setV(db, 10, -10);
                trace.push_back(rowOf(db, c));
                const KIV_VALUE to = int32Value(-11);
                EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId(db, "w", "v"), &to));
                trace.push_back(rowOf(db, c));
                setV(db, 20, -20);
                setV(db, 200, -200);
                setV(db, 1003, -1003);
                for (int32_t gone : {25, 26, 250, 1002}) remove(db, gone);
                EXPECT_EQ(sOKAY, put(db, 2000, 20000));
            }
            if (k == 50) {
                EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(c));
            }
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        for (const std::string &r : walk(db)) trace.push_back(r);
        end(db);
        ASSERT_NO_FATAL_FAILURE(startRead(db));
        for (const std::string &r : walk(db)) trace.push_back(r);
        end(db);
    });
}

// Another handle commits updates, deletes and inserts of rows inside and
// past the walk's batch: a snapshot walk goes on seeing the rows as of its
// start; a walk whose read transaction ends and starts again between two
// steps sees the commit at the steps after it; and a fresh walk sees it.
TEST_F(WalkPastCache, AnotherHandlesCommitDuringAWalk) {
    const Model before = loaded();
    Model m = before;
    auto change = [](Model &x) {
        x[20] = -20;
        x[200] = -200;
        x.erase(30);
        x.erase(250);
        x[3000] = 30000;
    };
    auto changeAgain = [](Model &x) {
        x[40] = -40;
        x[220] = -220;
        x.erase(45);
        x.erase(260);
        x[4000] = 40000;
    };
    std::vector<std::string> want = rowsOf(before); // the snapshot walk
    change(m);
    for (const std::string &r : rowsOf(m)) want.push_back(r); // a fresh walk
    // A walk in two read transactions, the second commit between them.
    const Model seen = m;
    changeAgain(m);
    for (const auto &[k, v] : seen)
        if (k <= 10) want.push_back(textOf(k, v));
    for (auto it = m.upper_bound(10); it != m.end(); ++it) want.push_back(textOf(it->first, it->second));

    bothWays("other", want, [&](KIV_DB db, KIV_DB other, std::vector<std::string> &trace) {
        // The other handle's changes, committed.
        auto commitChanges = [&](bool again) {
            ASSERT_NO_FATAL_FAILURE(startUpdate(other));
            for (const auto &[k, v] : again ? std::vector<std::pair<int32_t, int32_t>>{{40, -40}, {220, -220}}
                                            : std::vector<std::pair<int32_t, int32_t>>{{20, -20}, {200, -200}})
                ASSERT_NO_FATAL_FAILURE(setV(other, k, v));
            for (int32_t k : again ? std::vector<int32_t>{45, 260} : std::vector<int32_t>{30, 250})
                ASSERT_NO_FATAL_FAILURE(remove(other, k));
            EXPECT_EQ(sOKAY, put(other, again ? 4000 : 3000, again ? 40000 : 30000));
            end(other);
        };
        KIV_TRANS snap = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartSnapshot(db, KIV_LOCK_ALL, 0, &snap));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY && trace.size() <= 2 * kRows; rc = kiv_cursorMoveToNext(c)) {
            trace.push_back(rowOf(db, c));
            if (kOf(db, c) == 10) {
                ASSERT_NO_FATAL_FAILURE(commitChanges(false));
            }
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_transEnd(snap));

        ASSERT_NO_FATAL_FAILURE(startRead(db));
        for (const std::string &r : walk(db)) trace.push_back(r);
        rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY && trace.size() <= 5 * kRows; rc = kiv_cursorMoveToNext(c)) {
            trace.push_back(rowOf(db, c));
            if (kOf(db, c) == 10) {
                end(db);
                ASSERT_NO_FATAL_FAILURE(commitChanges(true));
                ASSERT_NO_FATAL_FAILURE(startRead(db));
            }
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        end(db);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    });
}

// Two walks over one table on one handle, stepped in turn (the second
// starting when the first is a little past its first batch), with rows
// ahead of both changed while they walk: each sees every row once, as it
// is when the walk reaches it.
TEST_F(WalkPastCache, TwoInterleavedWalksOnOneHandle) {
    Model m = loaded();
    std::vector<std::string> a, b;
    // a takes 60 steps alone; then a and b step in turn; when a reaches
    // 100, row 110 (ahead of both) and row 45 (ahead of b only) change
    // and row 120 goes.
    for (int32_t k = 1; k <= 60; ++k) a.push_back(textOf(k, m[k]));
    Model changed = m;
    changed[110] = -110;
    changed.erase(120);
    changed[45] = -45; // behind a, ahead of b when it changes
    for (int32_t k = 61; k <= kRows; ++k) {
        if (k <= 100 || changed.count(k) != 0) a.push_back(textOf(k, k <= 100 ? m[k] : changed[k]));
    }
    // b reaches 40 when a reaches 100.
    for (int32_t k = 1; k <= kRows; ++k) {
        if (k <= 40 || changed.count(k) != 0) b.push_back(textOf(k, k <= 40 ? m[k] : changed[k]));
    }
    std::vector<std::string> want = a;
    want.push_back("--");
    want.insert(want.end(), b.begin(), b.end());

    bothWays("twice", want, [&](KIV_DB db, KIV_DB, std::vector<std::string> &trace) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        KIV_CURSOR ca = nullptr, cb = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &ca));
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &cb));
        std::vector<std::string> ta, tb;
        KIV_RETCODE ra = kiv_cursorMoveToFirst(ca);
        KIV_RETCODE rb = sOKAY;
        bool bStarted = false;
        for (int i = 0; (ra == sOKAY || rb == sOKAY) && i < 4 * kRows; ++i) {
            if (ra == sOKAY) {
                ta.push_back(rowOf(db, ca));
                if (kOf(db, ca) == 100) {
                    setV(db, 110, -110);
                    remove(db, 120);
                    setV(db, 45, -45);
                }
            }
            if (bStarted && rb == sOKAY) tb.push_back(rowOf(db, cb));
            if (ta.size() == 60 && !bStarted) {
                bStarted = true;
                rb = kiv_cursorMoveToFirst(cb);
            } else if (bStarted && rb == sOKAY) {
                rb = kiv_cursorMoveToNext(cb);
            }
            if (ra == sOKAY) ra = kiv_cursorMoveToNext(ca);
        }
        EXPECT_EQ(sENDOFCURSOR, ra);
        EXPECT_EQ(sENDOFCURSOR, rb);
        EXPECT_EQ(sOKAY, kiv_cursorFree(ca));
        EXPECT_EQ(sOKAY, kiv_cursorFree(cb));
        EXPECT_EQ(sOKAY, kiv_dbEndRollback(db));
        trace = ta;
        trace.push_back("--");
        trace.insert(trace.end(), tb.begin(), tb.end());
    });
}

// A walk across the rollback of a nested mark: the changes the mark made
// (to rows behind and ahead of the cursor, inside its batch and past it)
// show while it runs and are gone after the rollback, while the changes
// the enclosing update made before the mark stay.
TEST_F(WalkPastCache, AWalkAcrossANestedMarksRollback) {
    Model m = loaded();
    m[12] = -12; // before the mark
    m[180] = -180;
    Model inMark = m;
    inMark[8] = -8;
    inMark[20] = -20;
    inMark[12] = 12;
    inMark[190] = -190;
    inMark.erase(30);
    inMark.erase(170);
    inMark[5000] = 50000;
    std::vector<std::string> want;
    for (int32_t k = 1; k <= 10; ++k) want.push_back(textOf(k, m[k]));
    for (int32_t k = 11; k <= 35; ++k)
        if (inMark.count(k) != 0) want.push_back(textOf(k, inMark[k]));
    for (auto it = m.upper_bound(35); it != m.end(); ++it) want.push_back(textOf(it->first, it->second));
    const std::vector<std::string> whole = rowsOf(m);
    want.insert(want.end(), whole.begin(), whole.end());

    bothWays("nested", want, [&](KIV_DB db, KIV_DB, std::vector<std::string> &trace) {
        ASSERT_NO_FATAL_FAILURE(startUpdate(db));
        setV(db, 12, -12);
        setV(db, 180, -180);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "w"), &c));
        KIV_TRANS mark = nullptr;
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY && trace.size() <= 2 * kRows; rc = kiv_cursorMoveToNext(c)) {
            trace.push_back(rowOf(db, c));
            const int32_t k = kOf(db, c);
            if (k == 10) {
                ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &mark));
                setV(db, 8, -8);
                setV(db, 20, -20);
                setV(db, 12, 12);
                setV(db, 190, -190);
                remove(db, 30);
                remove(db, 170);
                EXPECT_EQ(sOKAY, put(db, 5000, 50000));
            }
            if (k == 35) {
                EXPECT_EQ(sOKAY, kiv_transEndRollback(mark));
            }
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        for (const std::string &r : walk(db)) trace.push_back(r);
        EXPECT_EQ(sOKAY, kiv_dbEndRollback(db));
    });
}

} // namespace walk_past_cache

} // namespace
