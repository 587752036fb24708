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

// Columns of every kind read by statements that walk the table: each
// column is NULL in some rows and holds one of a few literals in the
// others, and the walks read lists of the columns in different orders,
// with a large object and a referencing column among them. Every row must
// read as a lookup of that row alone by its key reads it (a statement of
// its own each time), every column must hold exactly the rows given each
// literal and NULL, and the rows the walking statements change must read
// changed.
namespace mixed {

constexpr int kMixedRows = 300;

struct Column {
    const char *name;
    std::vector<const char *> literals; // cycled by the row's id
};

const std::vector<Column> &columns() {
    static const std::vector<Column> cols = {
        {"s", {"'alpha'", "''", "'a longer text of words'"}},
        {"c", {"'abcdef'", "'zzzzzz'"}},
        {"dn", {"12.500", "-0.250", "987654321.125"}},
        {"d", {"DATE '2024-01-31'", "DATE '1999-12-31'"}},
        {"ts", {"TIMESTAMP '2024-02-29 12:34:56'", "TIMESTAMP '2000-01-01 00:00:00'"}},
        {"f", {"0.5", "-1e300", "3.25"}},
        {"big", {"9223372036854775807", "-9223372036854775807", "7"}},
        {"sm", {"-32768", "32767", "0"}},
        {"bo", {"TRUE", "FALSE"}},
        {"bin", {"X'00FF7F80'", "X'01'"}},
    };
    return cols;
}

// Column j of row id is NULL when (id + j) % 5 == 0, else its literal.
const char *literalOf(int id, size_t j) {
    const Column &c = columns()[j];
    if ((id + static_cast<int>(j)) % 5 == 0) return nullptr;
    return c.literals[static_cast<size_t>(id) % c.literals.size()];
}

class MixedScanTest : public LargeScanTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE own (id INTEGER PRIMARY KEY, name VARCHAR(8));\n"
               "CREATE TABLE ty (id INTEGER PRIMARY KEY, s VARCHAR(30), c CHAR(6), dn DECIMAL(12,3), d DATE,\n"
               "  ts TIMESTAMP, f DOUBLE, big BIGINT, sm SMALLINT, bo BOOLEAN, bin VARBINARY(16), note CLOB,\n"
               "  oid INTEGER REFERENCES own ON UPDATE CASCADE);\n";
    }
    void loadRows() override {
        for (int o = 1; o <= 3; ++o) run("INSERT INTO own VALUES (" + std::to_string(o) + ", 'o')");
        for (int id = 1; id <= kMixedRows; ++id) {
            std::string sql = "INSERT INTO ty VALUES (" + std::to_string(id);
            for (size_t j = 0; j < columns().size(); ++j) {
                const char *lit = literalOf(id, j);
                sql += std::string(", ") + (lit != nullptr ? lit : "NULL");
            }
            sql += id % 3 == 0 ? ", NULL" : ", 'note " + std::to_string(id) + "'";
            sql += id % 4 == 0 ? ", NULL)" : ", " + std::to_string(id % 3 + 1) + ")";
            run(sql);
        }
    }

    // The select list of the columns in order, each as text but the large
    // object (its value read without its bytes: NULL or not) and the
    // referencing column (an integer). Index n is the large object, n + 1
    // the referencing column.
    static std::string selectList(const std::vector<size_t> &order) {
        const size_t n = columns().size();
        std::string list = "id";
        for (size_t j : order) {
            if (j == n)
                list += ", note";
            else if (j == n + 1)
                list += ", oid";
            else
                list += std::string(", CONVERT(") + columns()[j].name + ", CHAR)";
        }
        return list;
    }
    // The large object's cell as the walk renders it: only NULL tells.
    static std::string noteCell(const std::string &cell) { return cell == "NULL" ? "NULL" : "note"; }
};

TEST_F(MixedScanTest, EveryKindOfColumnReadsItsValueInEveryOrder) {
    const size_t n = columns().size();
    std::vector<size_t> forward;
    for (size_t j = 0; j < n + 2; ++j) forward.push_back(j);
    const std::vector<size_t> backward(forward.rbegin(), forward.rend());
    const std::vector<size_t> some = {n + 1, 3, 3, 0, n, 9, 5};
    // The ids holding each literal of each column, and NULL ("NULL").
    std::map<std::pair<size_t, std::string>, std::set<int>> holding;
    for (int id = 1; id <= kMixedRows; ++id)
        for (size_t j = 0; j < n; ++j) {
            const char *lit = literalOf(id, j);
            holding[{j, lit != nullptr ? lit : "NULL"}].insert(id);
        }
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        // Each literal's rows and the NULLs, found by walks that compare.
        for (const auto &[key, ids] : holding) {
            const std::string col = columns()[key.first].name;
            const std::string cond = key.second == "NULL" ? col + " IS NULL" : col + " = " + key.second;
            const auto got = query("SELECT id FROM ty WHERE id + 0 > 0 AND " + cond);
            ASSERT_EQ(sOKAY, got.rc) << cond << ": " << got.failure();
            std::set<int> seen;
            for (const auto &r : got.rows) seen.insert(std::stoi(r.at(0)));
            EXPECT_EQ(ids, seen) << cond;
        }
        // Whole rows in three orders against a lookup of each row alone.
        const std::vector<const std::vector<size_t> *> orders = {&forward, &backward, &some};
        for (const std::vector<size_t> *order : orders) {
            const std::string list = selectList(*order);
            const auto got = query("SELECT " + list + " FROM ty WHERE id + 0 > 0");
            ASSERT_EQ(sOKAY, got.rc) << got.failure();
            ASSERT_EQ(static_cast<size_t>(kMixedRows), got.rows.size());
            for (const auto &row : got.rows) {
                const int id = std::stoi(row.at(0));
                const auto alone = one("SELECT " + list + " FROM ty WHERE id = " + std::to_string(id));
                ASSERT_EQ(row.size(), alone.size());
                ASSERT_EQ(order->size() + 1, row.size());
                for (size_t i = 0; i < order->size(); ++i) {
                    const bool lob = (*order)[i] == n;
                    EXPECT_EQ(lob ? noteCell(alone[i + 1]) : alone[i + 1], lob ? noteCell(row[i + 1]) : row[i + 1])
                        << "row " << id << " column " << (*order)[i];
                    if (lob) {
                        EXPECT_EQ(id % 3 == 0, row[i + 1] == "NULL") << id;
                    }
                }
            }
        }
    };
    check("as loaded");
    // The walking statements change rows they pass: s of every seventh row,
    // and the owner key 2 that rows reference.
    run("UPDATE ty SET s = 'changed' WHERE id - (id / 7) * 7 = 0");
    for (auto &[key, ids] : holding) {
        if (key.first != 0) continue;
        for (int id = 7; id <= kMixedRows; id += 7) ids.erase(id);
    }
    for (int id = 7; id <= kMixedRows; id += 7) holding[{0, "'changed'"}].insert(id);
    run("UPDATE own SET id = 12 WHERE id = 2");
    const auto refs = query("SELECT id FROM ty WHERE id + 0 > 0 AND oid = 12");
    ASSERT_EQ(sOKAY, refs.rc) << refs.failure();
    std::set<int> twelve, want12;
    for (const auto &r : refs.rows) twelve.insert(std::stoi(r.at(0)));
    for (int id = 1; id <= kMixedRows; ++id)
        if (id % 4 != 0 && id % 3 + 1 == 2) want12.insert(id);
    EXPECT_EQ(want12, twelve);
    check("after the updates");
}

} // namespace mixed

} // namespace large_scan

} // namespace
