// mix_plan_test.cpp - the plans of the statements of the SQL mix benchmark
// (bench/sql_mix_bench.cpp) on its schema, as kiv_stmtShowPlan lists them:
// every step reads its table through the index a user would choose (the
// one SQLite's EXPLAIN QUERY PLAN names for the same query on the same
// rows, where SQLite is there to ask), so that a change of the cost model
// that scans a table where an index serves fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_api_run.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

namespace mix_plan {

using kivtest::sqlapi::CellRow;

constexpr int kRows = 10000; // of t1 and t2
constexpr int kT3Rows = 1000;

const char *const kSchema[] = {
    "CREATE TABLE t1 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(40), d INTEGER)",
    "CREATE TABLE t2 (id INTEGER PRIMARY KEY, t1id INTEGER, w INTEGER)",
    "CREATE TABLE t3 (id INTEGER PRIMARY KEY, name VARCHAR(20))",
    "CREATE INDEX t1_a ON t1 (a)",
    "CREATE INDEX t1_b ON t1 (b)",
    "CREATE INDEX t2_t1 ON t2 (t1id)",
};

// The rows as the benchmark makes them (the same spread of values).
CellRow t1Row(int id) {
    const int d = static_cast<int>((static_cast<uint64_t>(id) * 2654435761u) % 1000u);
    return CellRow{id, static_cast<int>(static_cast<int64_t>(id) * 7919 % kRows), id % 1000,
                   "row-" + std::to_string(id),
                   id % 10 == 0 ? kivtest::sqlapi::Cell(nullptr) : kivtest::sqlapi::Cell(d)};
}
CellRow t2Row(int id) { return CellRow{id, static_cast<int>(static_cast<int64_t>(id) * 13 % kRows) + 1, id % 10}; }

// One step of a plan: its table, the engine's method and the key it reads
// the table through (the primary key is named after its column, ID), and
// what SQLite's plan says of the same table (its primary key an INTEGER
// PRIMARY KEY, a scan "SCAN").
struct Step {
    std::string table;
    std::string method;
    std::string key;
    std::string peer;
};

struct PlanCase {
    const char *what;
    const char *sql;
    std::vector<Step> steps; // in the order the engine's plan runs them
};

const char *const kPeerPk = "USING INTEGER PRIMARY KEY";

// A filter on a column no index holds reads the table by row id, as SQLite
// scans its rows: the primary key's walk would read the same rows and its
// key besides. GROUP BY b reads the range of t1_a and groups what it finds,
// as SQLite does, rather than walking all of t1_b for the groups' order.
// IN (subquery) searches t1_b for each of the subquery's values, as SQLite
// does.
const PlanCase kCases[] = {
    {"point", "SELECT a, b, c FROM t1 WHERE id = ?", {{"T1", "KEY FIND", "ID", kPeerPk}}},
    {"range index", "SELECT id, c FROM t1 WHERE a BETWEEN ? AND ?", {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}}},
    {"scan filter", "SELECT id, a FROM t1 WHERE d = ?", {{"T1", "ROWID SCAN", "NULL", "SCAN T1"}}},
    // The primary key's order spares the sort: its walk beats the scan then.
    {"scan filter ordered", "SELECT id, a FROM t1 WHERE d = ? ORDER BY id", {{"T1", "KEY SCAN", "ID", "SCAN T1"}}},
    {"join 2",
     "SELECT t1.id, t1.c, t2.w FROM t1, t2 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id",
     {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}, {"T2", "KEY FIND", "T2_T1", "INDEX T2_T1"}}},
    {"join 3",
     "SELECT t1.id, t2.w, t3.name FROM t1, t2, t3 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id AND t3.id = t1.b",
     {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"},
      {"T2", "KEY FIND", "T2_T1", "INDEX T2_T1"},
      {"T3", "KEY FIND", "ID", kPeerPk}}},
    {"group few",
     "SELECT w, COUNT(*), SUM(t1id) FROM t2 WHERE id BETWEEN ? AND ? GROUP BY w",
     {{"T2", "KEY SCAN", "ID", kPeerPk}}},
    {"group many",
     "SELECT b, COUNT(*), SUM(d) FROM t1 WHERE a BETWEEN ? AND ? GROUP BY b",
     {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}}},
    {"order index",
     "SELECT id, b FROM t1 WHERE b BETWEEN ? AND ? ORDER BY b",
     {{"T1", "KEY SCAN", "T1_B", "INDEX T1_B"}}},
    {"order sort",
     "SELECT id, d FROM t1 WHERE a BETWEEN ? AND ? ORDER BY d",
     {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}}},
    {"distinct", "SELECT DISTINCT d FROM t1 WHERE a BETWEEN ? AND ?", {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}}},
    {"in subquery",
     "SELECT id, c FROM t1 WHERE b IN (SELECT id FROM t3 WHERE id BETWEEN ? AND ?)",
     {{"T1", "KEY LIST", "T1_B", "INDEX T1_B"}}},
    {"update key", "UPDATE t1 SET d = d + 1 WHERE id = ?", {{"T1", "KEY FIND", "ID", kPeerPk}}},
    {"update range", "UPDATE t1 SET d = d + 1 WHERE a BETWEEN ? AND ?", {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}}},
    {"delete key", "DELETE FROM t1 WHERE id = ?", {{"T1", "KEY FIND", "ID", kPeerPk}}},
    {"delete range", "DELETE FROM t1 WHERE a BETWEEN ? AND ?", {{"T1", "KEY SCAN", "T1_A", "INDEX T1_A"}}},
};

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

class MixPlanTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        static const std::string text = [] {
            std::string t;
            for (const char *s : kSchema) t += std::string(s) + ";\n";
            return t;
        }();
        return text.c_str();
    }
    void loadRows() override {
        std::vector<CellRow> r1, r2, r3;
        for (int id = 1; id <= kRows; ++id) {
            r1.push_back(t1Row(id));
            r2.push_back(t2Row(id));
        }
        for (int id = 0; id < kT3Rows; ++id) r3.push_back(CellRow{id, "n" + std::to_string(id)});
        insertRows("t1", {"id", "a", "b", "c", "d"}, r1);
        insertRows("t2", {"id", "t1id", "w"}, r2);
        insertRows("t3", {"id", "name"}, r3);
    }

    // The steps of sql's plan: table, method, the key or reference used,
    // the step's cost and the plan's.
    std::vector<std::vector<std::string>> plan(const char *sql) {
        KIV_STMT q = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(q, sql)) << sql << ": " << lastInfo();
        KIV_STMT p = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtShowPlan(p, q)) << lastInfo();
        const auto got = fetchAll(p);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::vector<std::vector<std::string>> out;
        for (const auto &r : got.rows) out.push_back({r.at(3), r.at(4), r.at(5), r.at(6), r.at(9)});
        EXPECT_EQ(sOKAY, kiv_stmtFree(p));
        EXPECT_EQ(sOKAY, kiv_stmtFree(q));
        return out;
    }
};

std::string planText(const std::vector<std::vector<std::string>> &steps) {
    std::string out;
    for (const auto &s : steps) out += s[0] + " " + s[1] + " " + s[2] + " (cost " + s[3] + " of " + s[4] + "); ";
    return out;
}

// Every statement's steps read their tables through the expected key.
TEST_F(MixPlanTest, EveryStatementUsesTheIndexThatServesIt) {
    for (const PlanCase &c : kCases) {
        const auto steps = plan(c.sql);
        SCOPED_TRACE(std::string(c.what) + ": " + planText(steps));
        ASSERT_EQ(c.steps.size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(c.steps[i].table, steps[i][0]) << "step " << i;
            EXPECT_EQ(c.steps[i].method, steps[i][1]) << "step " << i;
            EXPECT_EQ(c.steps[i].key, upper(steps[i][2])) << "step " << i;
        }
    }
}

#ifdef KIV_HAVE_SQLITE3
// SQLite's planner reads each table as the table says (the same statements
// on the same rows): an index or its primary key searched, or a scan.
TEST(MixPlanSqlite, TheExpectedIndexesAreThePeersChoice) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    for (const char *s : kSchema) ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, s, nullptr, nullptr, nullptr)) << s;
    auto load = [&](const char *sql, const std::vector<CellRow> &rows) {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
        for (const CellRow &r : rows) {
            for (size_t i = 0; i < r.size(); ++i) {
                const int no = static_cast<int>(i + 1);
                if (r[i].kind == kivtest::sqlapi::Cell::kText)
                    sqlite3_bind_text(st, no, r[i].s.c_str(), -1, SQLITE_TRANSIENT);
                else if (r[i].kind == kivtest::sqlapi::Cell::kNull)
                    sqlite3_bind_null(st, no);
                else
                    sqlite3_bind_int64(st, no, r[i].i);
            }
            ASSERT_EQ(SQLITE_DONE, sqlite3_step(st));
            sqlite3_reset(st);
        }
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
        sqlite3_finalize(st);
    };
    std::vector<CellRow> r1, r2, r3;
    for (int id = 1; id <= kRows; ++id) {
        r1.push_back(t1Row(id));
        r2.push_back(t2Row(id));
    }
    for (int id = 0; id < kT3Rows; ++id) r3.push_back(CellRow{id, "n" + std::to_string(id)});
    load("INSERT INTO t1 VALUES (?, ?, ?, ?, ?)", r1);
    load("INSERT INTO t2 VALUES (?, ?, ?)", r2);
    load("INSERT INTO t3 VALUES (?, ?)", r3);
    for (const PlanCase &c : kCases) {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(SQLITE_OK,
                  sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + c.sql).c_str(), -1, &st, nullptr));
        std::string plan;
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += upper(reinterpret_cast<const char *>(sqlite3_column_text(st, 3))) + "; ";
        sqlite3_finalize(st);
        SCOPED_TRACE(std::string(c.what) + ": " + plan);
        for (const Step &s : c.steps) {
            const bool scan = s.peer == "SCAN " + s.table;
            const bool found =
                scan ? plan.find(s.peer) != std::string::npos
                     : plan.find("SEARCH " + s.table + " USING " + s.peer) != std::string::npos ||
                           plan.find("SEARCH " + s.table + " USING COVERING " + s.peer) != std::string::npos ||
                           (s.peer == kPeerPk && plan.find("SEARCH " + s.table + " " + s.peer) != std::string::npos);
            EXPECT_TRUE(found) << s.table << ": " << s.peer;
        }
    }
    sqlite3_close(db);
}
#endif

} // namespace mix_plan

} // namespace
