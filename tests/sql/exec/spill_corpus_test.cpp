// spill_corpus_test.cpp - queries whose groups, DISTINCT sets and sorts
// outgrow the row caches: each runs with the default cache sizes and with
// the smallest (100 cached nodes of 5 slots for DISTINCT, GROUP BY and
// ORDER BY), and the two results must be the same, and SQLite's where it
// is installed. A GROUP BY with more groups than the small cache holds
// gives the groups the rows make.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "exec_run.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

namespace spill {

constexpr int kRows = 3000;
constexpr int kGroups = 1500; // three times what 100 nodes of 5 slots hold

constexpr char kDdl[] = "CREATE TABLE big (id INT32 PRIMARY KEY, g INT32, h INT32, s VARCHAR(12), KEY (h));\n"
                        "CREATE TABLE dim (id INT32 PRIMARY KEY, k INT32);\n";

// Row id of big: g spreads the groups over the table (each twice), h has
// 11 values and NULLs, s 700 texts and NULLs.
int groupOf(int id) { return (id * 7919) % kGroups; }
bool hNull(int id) { return id % 13 == 0; }
int hOf(int id) { return id % 11; }
bool sNull(int id) { return id % 17 == 0; }
std::string sOf(int id) { return "s" + std::to_string((id * 31) % 700); }
// dim: id 0..10, k = id % 3, NULL at 5.
bool kNull(int id) { return id == 5; }
int kOf(int id) { return id % 3; }

struct Case {
    const char *sql;
    bool ordered; // ORDER BY gives every row its place
};

// GROUP BY with many groups, COUNT(DISTINCT) over many values, DISTINCT,
// ORDER BY over every row, joins under each.
const Case kCases[] = {
    {"SELECT g, COUNT(*) FROM big GROUP BY g", false},
    {"SELECT g, COUNT(DISTINCT h), COUNT(s) FROM big GROUP BY g", false},
    {"SELECT h, COUNT(DISTINCT g), COUNT(DISTINCT s), COUNT(*) FROM big GROUP BY h", false},
    {"SELECT COUNT(DISTINCT id), COUNT(DISTINCT s), COUNT(DISTINCT g) FROM big", false},
    {"SELECT s, COUNT(*) FROM big GROUP BY s HAVING COUNT(*) > 4", false},
    {"SELECT g, h FROM big GROUP BY g, h", false},
    {"SELECT DISTINCT s FROM big", false},
    {"SELECT DISTINCT g, h FROM big", false},
    {"SELECT DISTINCT h, s FROM big ORDER BY s DESC, h", true},
    {"SELECT id, s FROM big ORDER BY s, id DESC", true},
    {"SELECT h, g, id FROM big ORDER BY h DESC, g, id LIMIT 40", true},
    {"SELECT g, COUNT(*) FROM big GROUP BY g ORDER BY 2 DESC, 1 LIMIT 25", true},
    {"SELECT big.g, dim.k FROM big LEFT JOIN dim ON dim.id = big.h AND dim.k > 0", false},
    {"SELECT dim.k, COUNT(*), COUNT(DISTINCT big.g) FROM big JOIN dim ON dim.id = big.h GROUP BY dim.k", false},
    {"SELECT DISTINCT dim.k, big.s FROM big LEFT JOIN dim ON dim.id = big.h", false},
    {"SELECT big.id, dim.k FROM big LEFT JOIN dim ON dim.id = big.h ORDER BY dim.k DESC, big.id", true},
};

using TextRows = std::vector<std::vector<std::string>>;

TextRows sorted(TextRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace spill

class SpillCorpusTest : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override { return spill::kDdl; }
    void loadRows() override {
        std::vector<kivtest::exec::Row> rows;
        for (int id = 1; id <= spill::kRows; ++id)
            rows.push_back({id, spill::groupOf(id), spill::hNull(id) ? kivtest::exec::Val(nullptr) : spill::hOf(id),
                            spill::sNull(id) ? kivtest::exec::Val(nullptr) : spill::sOf(id)});
        insertRows("big", {"id", "g", "h", "s"}, rows);
        rows.clear();
        for (int id = 0; id <= 10; ++id)
            rows.push_back({id, spill::kNull(id) ? kivtest::exec::Val(nullptr) : spill::kOf(id)});
        insertRows("dim", {"id", "k"}, rows);
    }

    // The rows of every case, under the options set now.
    std::vector<kivtest::exec::QueryRows> runCorpus() {
        std::vector<kivtest::exec::QueryRows> out;
        for (const spill::Case &c : spill::kCases) {
            out.push_back(runQuery(c.sql));
            EXPECT_EQ(sOKAY, out.back().rc) << c.sql << ": " << out.back().info;
        }
        return out;
    }
};

TEST_F(SpillCorpusTest, SmallCachesGiveTheSameRows) {
    const std::vector<kivtest::exec::QueryRows> large = runCorpus();
    smallCaches();
    const std::vector<kivtest::exec::QueryRows> small = runCorpus();
    for (size_t i = 0; i < std::size(spill::kCases); ++i) {
        const spill::Case &c = spill::kCases[i];
        EXPECT_FALSE(large[i].rows.empty()) << c.sql;
        if (c.ordered) {
            EXPECT_EQ(large[i].rows, small[i].rows) << c.sql;
        } else {
            EXPECT_EQ(spill::sorted(large[i].rows), spill::sorted(small[i].rows)) << c.sql;
        }
    }
#ifdef KIV_HAVE_SQLITE3
    // The same rows in SQLite: both results must be its result.
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    std::string load = "CREATE TABLE big (id INTEGER PRIMARY KEY, g INTEGER, h INTEGER, s TEXT);"
                       "CREATE TABLE dim (id INTEGER PRIMARY KEY, k INTEGER); BEGIN;";
    for (int id = 1; id <= spill::kRows; ++id)
        load += "INSERT INTO big VALUES (" + std::to_string(id) + ", " + std::to_string(spill::groupOf(id)) + ", " +
                (spill::hNull(id) ? "NULL" : std::to_string(spill::hOf(id))) + ", " +
                (spill::sNull(id) ? "NULL" : "'" + spill::sOf(id) + "'") + ");";
    for (int id = 0; id <= 10; ++id)
        load += "INSERT INTO dim VALUES (" + std::to_string(id) + ", " +
                (spill::kNull(id) ? "NULL" : std::to_string(spill::kOf(id))) + ");";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, (load + "COMMIT;").c_str(), nullptr, nullptr, nullptr));
    for (size_t i = 0; i < std::size(spill::kCases); ++i) {
        const spill::Case &c = spill::kCases[i];
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, c.sql, -1, &st, nullptr)) << c.sql;
        spill::TextRows want;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int k = 0; k < sqlite3_column_count(st); ++k)
                row.push_back(sqlite3_column_type(st, k) == SQLITE_NULL
                                  ? "NULL"
                                  : reinterpret_cast<const char *>(sqlite3_column_text(st, k)));
            want.push_back(row);
        }
        sqlite3_finalize(st);
        if (c.ordered) {
            EXPECT_EQ(want, small[i].rows) << c.sql;
        } else {
            EXPECT_EQ(spill::sorted(want), spill::sorted(small[i].rows)) << c.sql;
        }
    }
    sqlite3_close(db);
#endif
}

// More groups than the small group cache holds: every group comes once
// with its count, as the rows make them.
TEST_F(SpillCorpusTest, GroupsBeyondTheCache) {
    smallCaches();
    std::map<int, int> want;
    for (int id = 1; id <= spill::kRows; ++id) ++want[spill::groupOf(id)];
    const kivtest::exec::QueryRows r = runQuery("SELECT g, COUNT(*), COUNT(DISTINCT id) FROM big GROUP BY g");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    std::map<int, int> got;
    for (const auto &row : r.rows) {
        ASSERT_EQ(3u, row.size());
        EXPECT_EQ(row[1], row[2]) << "group " << row[0];
        EXPECT_TRUE(got.emplace(std::stoi(row[0]), std::stoi(row[1])).second) << "group " << row[0] << " twice";
    }
    EXPECT_EQ(want, got);
}

} // namespace
