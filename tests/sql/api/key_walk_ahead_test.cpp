// key_walk_ahead_test.cpp - queries that walk a secondary key over a table
// larger than half a small item cache, so that the walk reads the rows of
// its next entries ahead in batches past the cache, run side by side with
// the same statements on a database whose connection has the default cache
// (which holds every row, so nothing is read ahead): ranges and orders of
// the key both ways, an IN over a subquery, inside a transaction that
// changed rows (their key values among them) before and after a savepoint,
// and while a second connection commits during a snapshot. Both sides must
// give the same rows, and the rows the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sql_api_run.h"

namespace {

namespace key_walk_ahead {

using kivtest::sqlapi::diagText;
using kivtest::sqlapi::OpenQuery;
using kivtest::sqlapi::runStatement;

constexpr int kRows = 600;

// Distinct values scattered over the slots: the key's order is not the
// rows' order.
int vOf(int id) { return id * 7 % 1000; }
// Thirty rows a value, one slot in twenty apart.
int wOf(int id) { return id % 20; }

const char *const kDdl = "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, c VARCHAR(20), w INTEGER);\n"
                         "CREATE INDEX t_v ON t (v);\n"
                         "CREATE INDEX t_w ON t (w);\n";

struct Side {
    KIV_SQL conn = nullptr;
    KIV_SQL other = nullptr;
    KIV_DB db = nullptr;
    bool small = false;
};

std::string insertOf(int id, int v) {
    return "INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(v) + ", 'c" + std::to_string(id) +
           "', " + std::to_string(wOf(id)) + ")";
}

std::vector<std::string> rows(KIV_SQL h, const std::string &sql) {
    std::vector<std::string> out;
    OpenQuery q(h, sql);
    q.fetch(SIZE_MAX, &out);
    return out;
}

// The model: id -> (v, c).
using Model = std::map<int, std::pair<int, std::string>>;

Model loaded() {
    Model m;
    for (int id = 1; id <= kRows; ++id) m[id] = {vOf(id), "c" + std::to_string(id)};
    return m;
}

// "id|v|c" of the rows with lo <= v <= hi in the order of v (descending
// when desc), then "end".
std::vector<std::string> byV(const Model &m, int lo, int hi, bool desc) {
    std::vector<std::pair<int, int>> order; // (v, id)
    for (const auto &[id, r] : m)
        if (r.first >= lo && r.first <= hi) order.emplace_back(r.first, id);
    std::sort(order.begin(), order.end());
    if (desc) std::reverse(order.begin(), order.end());
    std::vector<std::string> out;
    for (const auto &[v, id] : order)
        out.push_back(std::to_string(id) + "|" + std::to_string(v) + "|" + m.at(id).second);
    out.push_back("end");
    return out;
}

void append(std::vector<std::string> *to, const std::vector<std::string> &from) {
    to->insert(to->end(), from.begin(), from.end());
}

class KeyWalkAhead : public kivtest::SqlTest {
  protected:
    void SetUp() override {
        kivtest::SqlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(makeSide(hdbc_, true, "walk_small", &small_));
        KIV_SQL conn = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &conn));
        ASSERT_NO_FATAL_FAILURE(makeSide(conn, false, "walk_large", &large_));
    }
    void TearDown() override {
        for (KIV_SQL h : {small_.other, large_.conn, large_.other})
            if (h != nullptr) {
                EXPECT_EQ(sOKAY, kiv_sqlFree(h));
            }
        kivtest::SqlTest::TearDown();
    }

    void makeSide(KIV_SQL conn, bool small, const char *name, Side *side) {
        side->conn = conn;
        side->small = small;
        if (small) {
            ASSERT_EQ(sOKAY, kiv_sqlSetOption(conn, "cache_size", "100"));
        }
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(conn, kDdl));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(conn, nullptr, name, KIV_OPEN_SHARED)) << diagText(conn);
        ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(conn, name, &side->db));
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &side->other));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(side->other, nullptr, name, KIV_OPEN_SHARED)) << diagText(side->other);
        ASSERT_NO_FATAL_FAILURE(runStatement(conn, "START TRANSACTION"));
        for (int id = 1; id <= kRows; ++id) ASSERT_NO_FATAL_FAILURE(runStatement(conn, insertOf(id, vOf(id))));
        ASSERT_NO_FATAL_FAILURE(runStatement(conn, "COMMIT"));
    }

    // Whether the side's walks read rows ahead: the small side must, or the
    // case tests nothing of the read ahead; the large side never needs to.
    static void expectReadAhead(const Side &side) {
        const KIV_KEY_RUN *run = side.db->db_inst[0].keyRun;
        if (side.small) {
            EXPECT_NE(nullptr, run) << "the walk read nothing ahead";
        } else {
            EXPECT_TRUE(run == nullptr || run->count == 0) << "a walk through a large cache read ahead";
        }
    }

    template <typename Case>
    void bothSides(const std::vector<std::string> &want, Case body) {
        std::vector<std::string> got[2];
        int i = 0;
        for (const Side *side : {&small_, &large_}) {
            SCOPED_TRACE(side->small ? "past a small cache" : "through a large cache");
            body(*side, &got[i++]);
            expectReadAhead(*side);
        }
        EXPECT_EQ(got[1], got[0]);
        EXPECT_EQ(want, got[0]);
        // The first row that differs, which the printed lists may cut off.
        for (size_t k = 0; k < std::max(want.size(), got[0].size()); ++k) {
            const std::string w = k < want.size() ? want[k] : "(none)";
            const std::string g = k < got[0].size() ? got[0][k] : "(none)";
            if (w != g) {
                ADD_FAILURE() << "row " << k << ": want " << w << ", got " << g;
                break;
            }
        }
    }

    Side small_, large_;
};

std::string range(int lo, int hi, bool desc) {
    return "SELECT id, v, c FROM t WHERE v BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi) +
           " ORDER BY v" + (desc ? " DESC" : "");
}

// Ranges of the key in both directions, a whole walk of it, and a range
// read with a LIMIT (the walk stops early), on the loaded rows.
TEST_F(KeyWalkAhead, RangesAndOrdersOfTheKey) {
    const Model m = loaded();
    std::vector<std::string> want;
    append(&want, byV(m, 100, 700, false));
    append(&want, byV(m, 100, 700, true));
    append(&want, byV(m, 0, 999, false));
    std::vector<std::string> limited = byV(m, 250, 999, false);
    limited.resize(5);
    limited.push_back("end");
    append(&want, limited);
    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        append(trace, rows(side.conn, range(100, 700, false)));
        append(trace, rows(side.conn, range(100, 700, true)));
        append(trace, rows(side.conn, "SELECT id, v, c FROM t ORDER BY v"));
        append(trace, rows(side.conn, "SELECT id, v, c FROM t WHERE v >= 250 ORDER BY v LIMIT 5"));
    });
}

// The transaction's own changes: updates of the key and of other columns,
// deletes and inserts, then a savepoint and more changes made while a
// walk of the key is open, rolled back; walks after each see exactly the
// changes in force, and so does a walk after the commit.
TEST_F(KeyWalkAhead, TheTransactionsOwnChangesAndASavepointsRollback) {
    Model m = loaded();
    m[5] = {-5, "c5"};     // moves to the range's start
    m[143] = {1, "moved"}; // v 1, c changed
    m.erase(7);
    m.erase(300);
    m[1000] = {500, "c1000"};
    Model inSavepoint = m;
    for (int id = 2; id <= kRows; id += 3) inSavepoint[id].second = "sp";
    for (auto it = inSavepoint.begin(); it != inSavepoint.end();)
        it = it->first % 10 == 0 ? inSavepoint.erase(it) : std::next(it);
    std::vector<std::string> want;
    append(&want, byV(m, -10, 999, false));
    std::vector<std::string> open = byV(m, -10, 999, false);
    open.resize(20);
    append(&want, open);
    append(&want, byV(inSavepoint, -10, 999, false));
    append(&want, byV(m, -10, 999, true));
    append(&want, byV(m, -10, 999, false));

    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        const std::string all = range(-10, 999, false);
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET v = -5 WHERE id = 5");
        runStatement(side.conn, "UPDATE t SET v = 1, c = 'moved' WHERE id = 143");
        runStatement(side.conn, "DELETE FROM t WHERE id = 7 OR id = 300");
        runStatement(side.conn, insertOf(1000, 500));
        append(trace, rows(side.conn, all));
        runStatement(side.conn, "SAVEPOINT sp");
        {
            // A walk stopped early, its rows read ahead left unread.
            OpenQuery q(side.conn, all);
            q.fetch(20, trace);
        }
        runStatement(side.conn, "UPDATE t SET c = 'sp' WHERE MOD(id, 3) = 2");
        runStatement(side.conn, "DELETE FROM t WHERE MOD(id, 10) = 0");
        append(trace, rows(side.conn, all));
        runStatement(side.conn, "ROLLBACK TO SAVEPOINT sp");
        append(trace, rows(side.conn, range(-10, 999, true)));
        runStatement(side.conn, "COMMIT");
        append(trace, rows(side.conn, all));
    });
}

// A second connection commits changes to rows ahead of an open walk and
// behind it while the first walks the key in a snapshot: the open walk and
// a walk after it in the snapshot see the rows as of the snapshot's start.
TEST_F(KeyWalkAhead, AnotherConnectionsCommitDuringASnapshotWalk) {
    const Model before = loaded();
    std::vector<std::string> want;
    append(&want, byV(before, -100, 999, false));
    append(&want, byV(before, -100, 999, false));

    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        const std::string all = range(-100, 999, false);
        ASSERT_EQ(sOKAY, kiv_sqlStartSnapshot(side.conn, nullptr, nullptr)) << diagText(side.conn);
        {
            OpenQuery q(side.conn, all);
            q.fetch(100, trace);
            runStatement(side.other, "UPDATE t SET v = -20 WHERE id = 20");
            runStatement(side.other, "UPDATE t SET v = 999 WHERE id = 429");
            runStatement(side.other, "UPDATE t SET c = 'late' WHERE id = 500");
            runStatement(side.other, "DELETE FROM t WHERE id = 30 OR id = 450");
            runStatement(side.other, insertOf(2000, 2));
            q.fetch(SIZE_MAX, trace);
        }
        append(trace, rows(side.conn, all));
        ASSERT_EQ(sOKAY, kiv_sqlEnd(side.conn)) << diagText(side.conn);
    });
}

// The rows of each value of a subquery, found through a key with many
// rows a value, in a transaction that changed some of them.
TEST_F(KeyWalkAhead, AnInSubqueryReadsItsRowsByTheKey) {
    Model m = loaded();
    m[23].second = "new";
    m[65].second = "new";
    m.erase(44);
    m.erase(106);
    std::vector<std::string> want;
    for (const auto &[id, r] : m)
        if (wOf(id) >= 3 && wOf(id) <= 6) want.push_back(std::to_string(id) + "|" + r.second);
    want.push_back("end");
    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET c = 'new' WHERE id = 23 OR id = 65");
        runStatement(side.conn, "DELETE FROM t WHERE id = 44 OR id = 106");
        append(trace, rows(side.conn,
                           "SELECT id, c FROM t WHERE w IN (SELECT id FROM t WHERE id BETWEEN 3 AND 6) ORDER BY id"));
        runStatement(side.conn, "ROLLBACK");
    });
}

// A range of v: each bound absent, inclusive or exclusive.
struct VRange {
    const char *where;
    int lo, hi;      // the bounds' values
    char loOp, hiOp; // 0 none, 'i' inclusive, 'x' exclusive
};

// Ranges whose core range holds NULL keys (an open end) or rows equal to an
// exclusive bound, which the walk must pass, and closed ranges, which pass
// nothing, in both orders of the key, with NULL keys set by the
// transaction (before and after its commit): no NULL key, no row equal to
// an exclusive bound and every other row of the range, once each.
TEST_F(KeyWalkAhead, BoundsOfAKeyRangeWithNullKeys) {
    const VRange ranges[] = {
        {"v BETWEEN 140 AND 700", 140, 700, 'i', 'i'},
        {"v > 140 AND v < 700", 140, 700, 'x', 'x'},
        {"v >= 140 AND v < 147", 140, 147, 'i', 'x'},
        {"v > 140 AND v <= 147", 140, 147, 'x', 'i'},
        {"v >= 700", 700, 0, 'i', 0},
        {"v > 700", 700, 0, 'x', 0},
        {"v <= 147", 0, 147, 0, 'i'},
        {"v < 147", 0, 147, 0, 'x'},
    };
    // id -> v, -1 NULL.
    std::map<int, int> m;
    for (int id = 1; id <= kRows; ++id) m[id] = id % 9 == 0 ? -1 : vOf(id);
    auto inRange = [](const VRange &r, int v) {
        if (v < 0) return false;
        if (r.loOp != 0 && (v < r.lo || (r.loOp == 'x' && v == r.lo))) return false;
        return r.hiOp == 0 || (v <= r.hi && !(r.hiOp == 'x' && v == r.hi));
    };
    std::vector<std::string> once;
    for (const VRange &r : ranges)
        for (bool desc : {false, true}) {
            std::vector<std::pair<int, int>> order;
            for (const auto &[id, v] : m)
                if (inRange(r, v)) order.emplace_back(v, id);
            std::sort(order.begin(), order.end());
            if (desc) std::reverse(order.begin(), order.end());
            for (const auto &[v, id] : order) once.push_back(std::to_string(id) + "|" + std::to_string(v));
            once.push_back("end");
        }
    std::vector<std::string> want = once;
    append(&want, once);
    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        auto all = [&] {
            for (const VRange &r : ranges)
                for (bool desc : {false, true})
                    append(trace, rows(side.conn, std::string("SELECT id, v FROM t WHERE ") + r.where + " ORDER BY v" +
                                                      (desc ? " DESC" : "")));
        };
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET v = NULL WHERE MOD(id, 9) = 0");
        all();
        runStatement(side.conn, "COMMIT");
        all();
    });
}

// Groups over a range of the primary key, longer than the small cache,
// its ends inside the walk's batches, both ways round and in a
// transaction that changed rows of the range (moved between groups,
// deleted, inserted): each group's count and sum as the model gives them.
TEST_F(KeyWalkAhead, GroupsOverARangeOfThePrimaryKey) {
    std::map<int, int> m; // id -> w
    for (int id = 1; id <= kRows; ++id) m[id] = wOf(id);
    auto groups = [&](int lo, int hi, bool desc) {
        std::map<int, std::pair<int64_t, int64_t>> g; // w -> (count, sum of id)
        for (const auto &[id, w] : m)
            if (id >= lo && id <= hi) {
                ++g[w].first;
                g[w].second += id;
            }
        std::vector<std::string> out;
        for (const auto &[w, cs] : g)
            out.push_back(std::to_string(w) + "|" + std::to_string(cs.first) + "|" + std::to_string(cs.second));
        if (desc) std::reverse(out.begin(), out.end());
        out.push_back("end");
        return out;
    };
    auto query = [](int lo, int hi, bool desc) {
        return "SELECT w, COUNT(*), SUM(id) FROM t WHERE id BETWEEN " + std::to_string(lo) + " AND " +
               std::to_string(hi) + " GROUP BY w ORDER BY w" + (desc ? " DESC" : "");
    };
    const std::pair<int, int> spans[] = {{1, kRows}, {37, 571}, {64, 64}, {63, 127}};
    std::vector<std::string> want;
    for (const auto &[lo, hi] : spans) append(&want, groups(lo, hi, false));
    m[100] = 3;
    m.erase(101);
    m.erase(400);
    m[1000] = wOf(1000);
    for (const auto &[lo, hi] : spans)
        for (bool desc : {false, true}) append(&want, groups(lo, hi, desc));
    // The rows of a range by a walk in descending key order.
    for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (it->first >= 37 && it->first <= 571)
            want.push_back(std::to_string(it->first) + "|" + std::to_string(it->second));
    want.push_back("end");
    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        for (const auto &[lo, hi] : spans) append(trace, rows(side.conn, query(lo, hi, false)));
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET w = 3 WHERE id = 100");
        runStatement(side.conn, "DELETE FROM t WHERE id = 101 OR id = 400");
        runStatement(side.conn, insertOf(1000, 1));
        for (const auto &[lo, hi] : spans)
            for (bool desc : {false, true}) append(trace, rows(side.conn, query(lo, hi, desc)));
        append(trace, rows(side.conn, "SELECT id, w FROM t WHERE id BETWEEN 37 AND 571 ORDER BY id DESC"));
        runStatement(side.conn, "ROLLBACK");
    });
}

} // namespace key_walk_ahead

} // namespace
