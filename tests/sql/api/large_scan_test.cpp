// large_scan_test.cpp - statements that walk a table larger than half of
// the item cache (the database opened with a cache of 100 items, the
// fewest allowed): the walk reads its rows in batches past the cache, and
// what the statements read and change must be what a walk through the
// cache gives, the statement's own changes included.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sql_api_run.h"

namespace {

namespace large_scan {

using kivtest::sqlapi::CellRow;

constexpr int kRows = 400;

int vOf(int id) { return id * 7 % 1000; }
int dOf(int id) { return id % 10; }

class LargeScanTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, d INTEGER, c VARCHAR(20));\n";
    }
    void loadRows() override {
        std::vector<CellRow> rows;
        for (int id = 1; id <= kRows; ++id) rows.push_back(CellRow{id, vOf(id), dOf(id), "c" + std::to_string(id)});
        insertRows("t", {"id", "v", "d", "c"}, rows);
    }
    void SetUp() override {
        // The cache size reaches only databases opened after it is set.
        kivtest::SqlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, "cache_size", "100"));
        ASSERT_NO_FATAL_FAILURE(connectApiDb());
        ASSERT_EQ(100u, db_->db_inst[0].cache->max_entries);
        ASSERT_NO_FATAL_FAILURE(loadRows());
    }

    // The one row of a query, as text.
    std::vector<std::string> one(const std::string &sql) {
        const auto got = query(sql);
        EXPECT_EQ(sOKAY, got.rc) << sql << ": " << got.failure();
        EXPECT_EQ(1u, got.rows.size()) << sql;
        return got.rows.empty() ? std::vector<std::string>{} : got.rows[0];
    }
    // Prepares and executes a statement that gives no rows.
    void run(const std::string &sql) {
        KIV_STMT s = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, sql.c_str())) << sql << ": " << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtExecute(s)) << sql << ": " << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    }
};

// Filters, counts and sums over the whole table, before and after changes
// that statements walking the table make to the rows they pass.
TEST_F(LargeScanTest, ScansSeeTheRowsAndTheirOwnChanges) {
    std::map<int, int64_t> v;
    std::set<int> live;
    for (int id = 1; id <= kRows; ++id) {
        v[id] = vOf(id);
        live.insert(id);
    }
    // The expected answers of the checking queries from the model.
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        int64_t sum = 0, sum3 = 0, count3 = 0;
        std::set<std::string> rows7;
        for (int id : live) {
            sum += v[id];
            if (dOf(id) == 3) {
                sum3 += v[id];
                ++count3;
            }
            if (dOf(id) == 7)
                rows7.insert(std::to_string(id) + "|" + std::to_string(v[id]) + "|c" + std::to_string(id));
        }
        EXPECT_EQ((std::vector<std::string>{std::to_string(live.size()), std::to_string(sum)}),
                  one("SELECT COUNT(v), SUM(v) FROM t"));
        EXPECT_EQ((std::vector<std::string>{std::to_string(count3), std::to_string(sum3)}),
                  one("SELECT COUNT(*), SUM(v) FROM t WHERE d = 3"));
        const auto got = query("SELECT id, v, c FROM t WHERE d = 7");
        ASSERT_EQ(sOKAY, got.rc) << got.failure();
        std::set<std::string> seen;
        for (const auto &r : got.rows) seen.insert(r.at(0) + "|" + r.at(1) + "|" + r.at(2));
        EXPECT_EQ(rows7.size(), got.rows.size());
        EXPECT_EQ(rows7, seen);
    };
    check("as loaded");

    run("UPDATE t SET v = v + 1000 WHERE d = 3");
    for (int id : live)
        if (dOf(id) == 3) v[id] += 1000;
    check("after the update");

    run("DELETE FROM t WHERE d = 5 OR v < 100");
    for (auto it = live.begin(); it != live.end();) it = dOf(*it) == 5 || v[*it] < 100 ? live.erase(it) : std::next(it);
    check("after the delete");

    // An update of every row changes each once.
    run("UPDATE t SET v = v + 1");
    for (int id : live) v[id] += 1;
    check("after the update of every row");
}

} // namespace large_scan

} // namespace
