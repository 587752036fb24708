// large_scan_isolation_test.cpp - queries whose table walks read past a
// small item cache, run side by side with the same statements on a
// database whose connection has the default cache (large enough to hold
// every row): the rows a query fetches while its own transaction changes
// the table (before a savepoint and after it, rolled back while the query
// is open), while a second connection commits changes during a snapshot,
// and a self-join whose two walks of one table interleave, must be the
// same on both, and what the model of the rows says.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sql_api_run.h"

namespace {

namespace large_scan_isolation {

using kivtest::sqlapi::diagText;
using kivtest::sqlapi::OpenQuery;
using kivtest::sqlapi::runStatement;

constexpr int kRows = 400;

int vOf(int id) { return id * 7 % 1000; }
int dOf(int id) { return id % 10; }

const char *const kDdl = "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, d INTEGER, c VARCHAR(20));\n";

// One side: a connection on a database of its own (with the smallest cache
// or the default one) and a second connection on the same database.
struct Side {
    KIV_SQL conn = nullptr;
    KIV_SQL other = nullptr;
    std::string db;
};

class LargeScanIsolation : public kivtest::SqlTest {
  protected:
    void SetUp() override {
        kivtest::SqlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(makeSide(hdbc_, true, &small_));
        KIV_SQL conn = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &conn));
        ASSERT_NO_FATAL_FAILURE(makeSide(conn, false, &large_));
    }
    void TearDown() override {
        for (KIV_SQL h : {small_.other, large_.conn, large_.other})
            if (h != nullptr) {
                EXPECT_EQ(sOKAY, kiv_sqlFree(h));
            }
        kivtest::SqlTest::TearDown();
    }

    void makeSide(KIV_SQL conn, bool small, Side *side) {
        side->conn = conn;
        side->db = small ? "scan_small" : "scan_large";
        if (small) {
            ASSERT_EQ(sOKAY, kiv_sqlSetOption(conn, "cache_size", "100"));
        }
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(conn, kDdl));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(conn, nullptr, side->db.c_str(), KIV_OPEN_SHARED)) << diagText(conn);
        KIV_DB db = nullptr;
        ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(conn, side->db.c_str(), &db));
        if (small) {
            ASSERT_EQ(100u, db->db_inst[0].cache->max_entries);
        }
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &side->other));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(side->other, nullptr, side->db.c_str(), KIV_OPEN_SHARED))
            << diagText(side->other);
        ASSERT_NO_FATAL_FAILURE(runStatement(conn, "START TRANSACTION"));
        for (int id = 1; id <= kRows; ++id) ASSERT_NO_FATAL_FAILURE(runStatement(conn, insertOf(id, vOf(id))));
        ASSERT_NO_FATAL_FAILURE(runStatement(conn, "COMMIT"));
    }
    static std::string insertOf(int id, int v) {
        return "INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(v) + ", " +
               std::to_string(dOf(id)) + ", 'c" + std::to_string(id) + "')";
    }

    static std::vector<std::string> rows(KIV_SQL h, const std::string &sql) {
        std::vector<std::string> out;
        OpenQuery q(h, sql);
        q.fetch(SIZE_MAX, &out);
        return out;
    }

    // The case run on both sides: the traces must agree with each other and
    // with want.
    template <typename Case>
    void bothSides(const std::vector<std::string> &want, Case body) {
        std::vector<std::string> got[2];
        int i = 0;
        for (const Side *side : {&small_, &large_}) {
            SCOPED_TRACE(side == &small_ ? "past a small cache" : "through a large cache");
            body(*side, &got[i++]);
            // The small cache's walks read past it; the large one's not.
            KIV_DB db = nullptr;
            ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(side->conn, side->db.c_str(), &db));
            EXPECT_EQ(side == &small_, db->db_inst[0].scanRun != nullptr);
        }
        EXPECT_EQ(got[1], got[0]);
        EXPECT_EQ(want, got[0]);
    }

    static std::string rowText(int id, int v) {
        return std::to_string(id) + "|" + std::to_string(v) + "|c" + std::to_string(id);
    }
    static std::vector<std::string> rowsOf(const std::map<int, int> &m) {
        std::vector<std::string> out;
        for (const auto &[id, v] : m) out.push_back(rowText(id, v));
        out.push_back("end");
        return out;
    }
    static std::map<int, int> loaded() {
        std::map<int, int> m;
        for (int id = 1; id <= kRows; ++id) m[id] = vOf(id);
        return m;
    }

    Side small_, large_;
};

// An update transaction changes rows, sets a savepoint, changes more while
// a walk of the table is open, and rolls back to the savepoint: the walk
// started after the changes sees them, the walks after the rollback see
// only the changes made before the savepoint, and so does the table after
// the commit.
TEST_F(LargeScanIsolation, ChangesBeforeAndAfterASavepointAndItsRollback) {
    std::map<int, int> m = loaded();
    m[5] = -5;
    m.erase(7);
    m[1000] = 1;
    std::map<int, int> inSavepoint = m;
    for (auto it = inSavepoint.begin(); it != inSavepoint.end();)
        it = dOf(it->first) == 3 ? inSavepoint.erase(it) : std::next(it);
    for (auto &[id, v] : inSavepoint)
        if (dOf(id) == 2) v = 0;
    std::vector<std::string> want = rowsOf(inSavepoint);
    const std::vector<std::string> after = rowsOf(m);
    want.insert(want.end(), after.begin(), after.end());
    want.insert(want.end(), after.begin(), after.end());
    want.push_back(std::to_string(m.size()));

    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        const std::string all = "SELECT id, v, c FROM t";
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET v = -5 WHERE id = 5");
        runStatement(side.conn, "DELETE FROM t WHERE id = 7");
        runStatement(side.conn, insertOf(1000, 1));
        runStatement(side.conn, "SAVEPOINT sp");
        runStatement(side.conn, "UPDATE t SET v = 0 WHERE d = 2");
        runStatement(side.conn, "DELETE FROM t WHERE d = 3");
        for (const std::string &r : rows(side.conn, all)) trace->push_back(r);
        runStatement(side.conn, "ROLLBACK TO SAVEPOINT sp");
        for (const std::string &r : rows(side.conn, all)) trace->push_back(r);
        runStatement(side.conn, "COMMIT");
        for (const std::string &r : rows(side.conn, all)) trace->push_back(r);
        for (const std::string &r : rows(side.conn, "SELECT COUNT(v) FROM t")) trace->push_back(r);
        trace->pop_back(); // the count's "end"
    });
}

// A walk left open while its transaction rolls back to a savepoint set
// before the changes it was walking over: the rows it fetches after the
// rollback are the rows as they are after it.
TEST_F(LargeScanIsolation, AWalkOpenAcrossASavepointRollback) {
    std::map<int, int> m = loaded();
    m[5] = -5;
    std::vector<std::string> want;
    // The first 50 rows with the savepoint's changes: ids 1 to 56 but
    // those with d 3, those with d 2 at 0.
    int last = 0;
    for (const auto &[id, v] : m) {
        if (want.size() == 50) break;
        if (dOf(id) == 3) continue;
        want.push_back(rowText(id, dOf(id) == 2 ? 0 : v));
        last = id;
    }
    ASSERT_EQ(56, last);
    for (auto it = m.upper_bound(last); it != m.end(); ++it) want.push_back(rowText(it->first, it->second));
    want.push_back("end");
    want.push_back(std::to_string(m.size()));
    want.push_back("end");
    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET v = -5 WHERE id = 5");
        runStatement(side.conn, "SAVEPOINT sp");
        runStatement(side.conn, "UPDATE t SET v = 0 WHERE d = 2");
        runStatement(side.conn, "DELETE FROM t WHERE d = 3");
        {
            OpenQuery q(side.conn, "SELECT id, v, c FROM t");
            q.fetch(50, trace);
            runStatement(side.conn, "ROLLBACK TO SAVEPOINT sp");
            q.fetch(SIZE_MAX, trace);
        }
        for (const std::string &r : rows(side.conn, "SELECT COUNT(v) FROM t")) trace->push_back(r);
        runStatement(side.conn, "ROLLBACK");
    });
}

// A second connection commits updates, deletes and an insert while the
// first walks the table in a snapshot: the open walk and a walk after it
// in the same snapshot see the rows as of the snapshot's start; a walk
// after the snapshot sees the commit.
TEST_F(LargeScanIsolation, AnotherConnectionsCommitDuringASnapshotWalk) {
    const std::map<int, int> before = loaded();
    std::map<int, int> m = before;
    m[20] = -20;
    m[300] = -300;
    m.erase(30);
    m.erase(350);
    m[2000] = 2;
    std::vector<std::string> want = rowsOf(before);
    const std::vector<std::string> again = rowsOf(before);
    want.insert(want.end(), again.begin(), again.end());
    const std::vector<std::string> after = rowsOf(m);
    want.insert(want.end(), after.begin(), after.end());

    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        const std::string all = "SELECT id, v, c FROM t";
        ASSERT_EQ(sOKAY, kiv_sqlStartSnapshot(side.conn, nullptr, nullptr)) << diagText(side.conn);
        {
            OpenQuery q(side.conn, all);
            q.fetch(10, trace);
            runStatement(side.other, "START TRANSACTION");
            runStatement(side.other, "UPDATE t SET v = -20 WHERE id = 20");
            runStatement(side.other, "UPDATE t SET v = -300 WHERE id = 300");
            runStatement(side.other, "DELETE FROM t WHERE id = 30 OR id = 350");
            runStatement(side.other, insertOf(2000, 2));
            runStatement(side.other, "COMMIT");
            q.fetch(SIZE_MAX, trace);
        }
        for (const std::string &r : rows(side.conn, all)) trace->push_back(r);
        ASSERT_EQ(sOKAY, kiv_sqlEnd(side.conn)) << diagText(side.conn);
        for (const std::string &r : rows(side.conn, all)) trace->push_back(r);
    });
}

// A join of the table with itself on columns without a key: both sides
// walk the whole table, the inner walk once for each outer row, so the two
// walks read past the cache in turn on one database handle; inside an
// update that changed rows of both sides before the query.
TEST_F(LargeScanIsolation, ASelfJoinWhoseWalksInterleave) {
    std::map<int, int> m = loaded();
    for (auto &[id, v] : m)
        if (id % 50 == 0) v += 1;
    for (int id : {13, 113, 214}) m.erase(id);
    std::vector<std::string> want;
    for (const auto &[a, va] : m) {
        if (dOf(a) != 3) continue;
        for (const auto &[b, vb] : m) {
            if (dOf(b) == 4 && vb == va + 7)
                want.push_back(std::to_string(a) + "|" + std::to_string(b) + "|c" + std::to_string(b));
        }
    }
    ASSERT_FALSE(want.empty());
    want.push_back("end");

    bothSides(want, [&](const Side &side, std::vector<std::string> *trace) {
        runStatement(side.conn, "START TRANSACTION");
        runStatement(side.conn, "UPDATE t SET v = v + 1 WHERE MOD(id, 50) = 0");
        runStatement(side.conn, "DELETE FROM t WHERE id = 13 OR id = 113 OR id = 214");
        for (const std::string &r :
             rows(side.conn, "SELECT a.id, b.id, b.c FROM t a, t b WHERE a.d = 3 AND b.d = 4 AND b.v = a.v + 7 "
                             "ORDER BY 1, 2"))
            trace->push_back(r);
        runStatement(side.conn, "ROLLBACK");
    });
}

} // namespace large_scan_isolation

} // namespace
