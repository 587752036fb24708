// sql_differential_test.cpp - queries with parameters run through the
// public SQL interface and in SQLite over the same rows, their results
// compared: conditions, BETWEEN, IN lists, ORDER BY and LIMIT, joins,
// HAVING, functions and subqueries whose values come from markers, given
// both as bound variables changed between executions and as assigned
// values. The queries without parameters, over the same rows, are the
// logic-test files tests/sql/slt/differential_*.slt (written by
// tools/gen_slt_differential.py, their results by kivslt --sqlite).
//
// Only queries whose meaning the two dialects share are in the table:
// NULL sorts first ascending and last descending in both, texts compare
// by bytes, and every column of a grouped select list is a grouping column
// or an aggregate. A new case is one line of kDiffCases, with SQLite's own
// spelling after it where the two differ (ucase against upper).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sql_api_run.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

namespace sql_differential {

using kivtest::sqlapi::Cell;
using kivtest::sqlapi::CellRow;
using kivtest::sqlapi::TextRows;

// How a result is compared: kSet as a multiset of rows; kOrdered row by
// row (the ORDER BY fixes the order of every row); a number n above 0
// orders rows by their first n columns only (ties in any order), the rows
// compared as a multiset besides.
constexpr int kSet = 0;
constexpr int kOrdered = -1;

// What differs between the engine's rows and SQLite's under the order
// rule ("" when nothing).
std::string compareDiff(TextRows got, TextRows want, int order) {
    if (got.size() != want.size())
        return "row count " + std::to_string(got.size()) + ", SQLite " + std::to_string(want.size());
    for (size_t i = 0; i < got.size() && order != kSet; ++i) {
        const size_t n = order == kOrdered ? got[i].size() : static_cast<size_t>(order);
        if (got[i].size() < n || want[i].size() < n ||
            !std::equal(got[i].begin(), got[i].begin() + static_cast<long>(n), want[i].begin()))
            return "order differs at row " + std::to_string(i + 1);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) return "the rows differ";
    return "";
}

#ifdef KIV_HAVE_SQLITE3

struct DiffCase {
    const char *sql;
    int order;
    std::vector<CellRow> params;     // one execution per set of values, on one prepared statement
    const char *sqliteSql = nullptr; // SQLite's spelling of the query, where it differs
    const char *peerSql() const { return sqliteSql != nullptr ? sqliteSql : sql; }
};

// clang-format off
const DiffCase kDiffCases[] = {
    // parameters
    {"SELECT id, s FROM t1 WHERE a = ?", kSet, {{3}, {7}, {nullptr}}},
    {"SELECT id FROM t1 WHERE b BETWEEN ? AND ? ORDER BY id", kOrdered, {{0, 5}, {-5, -1}, {6, 2}}},
    {"SELECT id FROM t1 WHERE s = ?", kSet, {{"ab"}, {""}, {"nothing"}}},
    {"SELECT COUNT(*) FROM t1 WHERE a > ? AND s IS NOT NULL", kOrdered, {{4}, {8}}},
    {"SELECT t1.id, t2.id FROM t1, t2 WHERE t2.t1_id = t1.id AND t1.id = ?", kSet, {{17}, {250}, {301}}},
    {"SELECT id FROM t1 WHERE a IN (?, ?)", kSet, {{1, 2}, {nullptr, 5}}},
    {"SELECT id, r FROM t1 WHERE r < ? ORDER BY r, id", kOrdered, {{0.5}, {-3.75}}},
    {"SELECT id, b FROM t1 WHERE b > ? ORDER BY b DESC, id LIMIT 5", kOrdered, {{3}, {-10}}},
    // functions of markers and of columns compared with markers
    {"SELECT id, s FROM t1 WHERE char_length(s) = ? AND abs(b) > ?", kSet, {{2, 3}, {0, 0}}, "SELECT id, s FROM t1 WHERE length(s) = ? AND abs(b) > ?"},
    {"SELECT id FROM t1 WHERE s = lcase(?) OR ucase(s) = ?", kSet, {{"AB", "BOB"}, {"Z", ""}}, "SELECT id FROM t1 WHERE s = lower(?) OR upper(s) = ?"},
    // HAVING on aggregates and on grouping columns
    {"SELECT a, COUNT(*) FROM t1 GROUP BY a HAVING COUNT(*) > ?", kSet, {{30}, {0}, {nullptr}}},
    // value subqueries in WHERE and HAVING, correlated and not
    {"SELECT id FROM t1 WHERE a IN (SELECT grp FROM t3 WHERE id < ?)", kSet, {{5}, {0}, {nullptr}}},
    // IN and NOT IN over a subquery's values (the set searched in the key of a
    // for IN): NULLs in the set, an empty set, values that convert to the
    // key's type or not, the set's order against ORDER BY, the set on the
    // inner table of a join, two sets at once
    {"SELECT id, a FROM t1 WHERE a IN (SELECT grp FROM t3 WHERE id BETWEEN ? AND ?)", kSet, {{1, 20}, {3, 9}, {9, 3}, {1, nullptr}}},
    {"SELECT id FROM t1 WHERE a NOT IN (SELECT grp FROM t3 WHERE id BETWEEN ? AND ?)", kSet, {{1, 20}, {3, 9}, {9, 3}}},
    {"SELECT id FROM t1 WHERE a NOT IN (SELECT grp FROM t3 WHERE id < ? AND grp IS NOT NULL)", kSet, {{21}, {6}}},
    {"SELECT id, a FROM t1 WHERE a IN (SELECT x.r FROM t1 x WHERE x.r BETWEEN ? AND ?)", kSet, {{-5.0, 5.0}, {0.25, 0.75}}},
    {"SELECT id, a FROM t1 WHERE a IN (SELECT grp FROM t3 WHERE id < ?) ORDER BY a, id", kOrdered, {{21}, {7}}},
    {"SELECT id, a FROM t1 WHERE a IN (SELECT grp FROM t3 WHERE id < ?) ORDER BY a DESC, id", kOrdered, {{21}}},
    {"SELECT t2.id, t1.id FROM t2, t1 WHERE t1.id = t2.t1_id AND t1.a IN (SELECT grp FROM t3 WHERE id < ?)", kSet, {{21}, {4}}},
    {"SELECT id FROM t2 WHERE t1_id IN (SELECT id FROM t1 WHERE a = ?) AND c IN (SELECT b FROM t1 WHERE b > ?)", kSet, {{3, 0}, {nullptr, 0}}},
    {"SELECT id FROM t1 WHERE a IN (SELECT grp FROM t3 WHERE id < ?) AND b IN (SELECT c FROM t2 WHERE id < ?)", kSet, {{21, 100}, {10, 0}}},
    {"SELECT id, s FROM t1 WHERE s IN (SELECT s FROM t2 WHERE id BETWEEN ? AND ?)", kSet, {{1, 400}, {5, 9}, {9, 5}}},
    {"SELECT id FROM t1 WHERE b > (SELECT MAX(c) FROM t2 WHERE t2.t1_id = t1.id AND t2.c < ?)", kSet, {{10}, {2}}},
};
// clang-format on

// ---- the rows ----

// Deterministic generator (splitmix64).
class DiffRng {
  public:
    explicit DiffRng(uint64_t seed) : s_(seed) {}
    int below(int n) {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<int>((z ^ (z >> 31)) % static_cast<uint64_t>(n));
    }
    bool chance(int percent) { return below(100) < percent; }

  private:
    uint64_t s_;
};

// t1: 300 rows with small integers, texts (the empty one among them) and
// multiples of 0.25, each column NULL now and then; t2: 400 rows pointing
// at t1 (some at no row of it) and at t3; t3: 20 rows in 4 groups.
constexpr char kDiffDdl[] =
    "CREATE TABLE t1 (id INT32 PRIMARY KEY, a INT32, b INT32, s VARCHAR(12), r DOUBLE, KEY (a), KEY (s));\n"
    "CREATE TABLE t2 (id INT32 PRIMARY KEY, t1_id INT32, c INT32, s VARCHAR(12), KEY (t1_id));\n"
    "CREATE TABLE t3 (id INT32 PRIMARY KEY, grp INT32, label VARCHAR(12));\n";
constexpr char kDiffSqliteDdl[] = "CREATE TABLE t1 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s TEXT, r REAL);"
                                  "CREATE INDEX t1_a ON t1 (a);"
                                  "CREATE INDEX t1_s ON t1 (s);"
                                  "CREATE TABLE t2 (id INTEGER PRIMARY KEY, t1_id INTEGER, c INTEGER, s TEXT);"
                                  "CREATE INDEX t2_t1 ON t2 (t1_id);"
                                  "CREATE TABLE t3 (id INTEGER PRIMARY KEY, grp INTEGER, label TEXT);";

struct DiffTable {
    const char *name;
    std::vector<const char *> cols;
    std::vector<CellRow> rows;
};

std::vector<DiffTable> diffTables() {
    static const char *const kTexts[] = {"", "a", "ab", "abc", "b", "ba", "bob", "z"};
    DiffRng rng(0xD1FF0001);
    auto text = [&](int nullPercent) -> Cell {
        return rng.chance(nullPercent) ? Cell(nullptr) : Cell(kTexts[rng.below(8)]);
    };
    auto num = [&](int nullPercent, int low, int count) -> Cell {
        return rng.chance(nullPercent) ? Cell(nullptr) : Cell(low + rng.below(count));
    };
    std::vector<DiffTable> t = {{"t1", {"id", "a", "b", "s", "r"}, {}},
                                {"t2", {"id", "t1_id", "c", "s"}, {}},
                                {"t3", {"id", "grp", "label"}, {}}};
    for (int id = 1; id <= 300; ++id) {
        Cell a = num(15, 0, 10), b = num(10, -5, 26), s = text(12);
        Cell r = rng.chance(10) ? Cell(nullptr) : Cell((rng.below(41) - 20) * 0.25);
        t[0].rows.push_back({id, a, b, s, r});
    }
    for (int id = 1; id <= 400; ++id) {
        Cell t1 = num(8, 1, 320), c = num(10, 1, 24), s = text(15);
        t[1].rows.push_back({id, t1, c, s});
    }
    for (int id = 1; id <= 20; ++id) {
        Cell grp = num(15, 0, 4);
        t[2].rows.push_back({id, grp, "l" + std::to_string(id % 7)});
    }
    return t;
}

std::string paramsText(const CellRow &params) {
    std::string out;
    for (const Cell &c : params) {
        out += out.empty() ? "" : ", ";
        out += c.kind == Cell::kNull   ? "NULL"
               : c.kind == Cell::kInt  ? std::to_string(c.i)
               : c.kind == Cell::kReal ? kivtest::sqlapi::renderReal(c.d)
                                       : "'" + c.s + "'";
    }
    return "(" + out + ")";
}

// The same rows in an in-memory SQLite database.
class DiffSqlite {
  public:
    DiffSqlite() { sqlite3_open(":memory:", &db_); }
    ~DiffSqlite() { sqlite3_close(db_); }
    DiffSqlite(const DiffSqlite &) = delete;
    DiffSqlite &operator=(const DiffSqlite &) = delete;

    // "" or the error of the load.
    std::string load(const std::vector<DiffTable> &tables) {
        if (sqlite3_exec(db_, kDiffSqliteDdl, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
        for (const DiffTable &t : tables) {
            std::string ins = std::string("INSERT INTO ") + t.name + " VALUES (";
            for (size_t c = 0; c < t.cols.size(); ++c) ins += c > 0 ? ", ?" : "?";
            for (const CellRow &r : t.rows) {
                std::string error;
                run(ins + ")", r, &error);
                if (!error.empty()) return error;
            }
        }
        return "";
    }

    // The rows of sql with the parameters bound, rendered as the engine's
    // are; the error text in *error.
    TextRows run(const std::string &sql, const CellRow &params, std::string *error) {
        TextRows out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return out;
        }
        for (size_t p = 0; p < params.size(); ++p) {
            const int n = static_cast<int>(p + 1);
            const Cell &c = params[p];
            if (c.kind == Cell::kNull) sqlite3_bind_null(st, n);
            if (c.kind == Cell::kInt) sqlite3_bind_int64(st, n, c.i);
            if (c.kind == Cell::kReal) sqlite3_bind_double(st, n, c.d);
            if (c.kind == Cell::kText) sqlite3_bind_text(st, n, c.s.c_str(), -1, SQLITE_TRANSIENT);
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_NULL:
                        row.push_back("NULL");
                        break;
                    case SQLITE_INTEGER:
                        row.push_back(std::to_string(sqlite3_column_int64(st, c)));
                        break;
                    case SQLITE_FLOAT:
                        row.push_back(kivtest::sqlapi::renderReal(sqlite3_column_double(st, c)));
                        break;
                    default:
                        row.push_back(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
                }
            }
            out.push_back(row);
        }
        if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return out;
    }

  private:
    sqlite3 *db_ = nullptr;
};

// A parameter's bound variable: the engine reads it at every execute.
struct BoundVar {
    int64_t i = 0;
    double d = 0;
    char text[64] = {};
    int64_t indicator = 0;
};

class SqlDifferentialTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    SqlDifferentialTest() : tables_(diffTables()) {}

    const char *ddl() const override { return kDiffDdl; }
    void loadRows() override {
        for (const DiffTable &t : tables_) ASSERT_NO_FATAL_FAILURE(insertRows(t.name, t.cols, t.rows));
        ASSERT_EQ("", peer_.load(tables_));
    }

    // Checks the engine's rows of one execution against SQLite's.
    void expectSame(const DiffCase &c, const CellRow &params, const kivtest::sqlapi::Fetched &got, const char *how) {
        std::string error;
        const TextRows want = peer_.run(c.peerSql(), params, &error);
        ASSERT_EQ("", error) << "SQLite refused " << c.peerSql();
        const std::string what = got.rc != sOKAY ? got.failure() : compareDiff(got.rows, want, c.order);
        EXPECT_EQ("", what) << c.sql << (params.empty() ? "" : " with " + paramsText(params) + how) << "\nengine:\n"
                            << kivtest::sqlapi::rowsText(got.rows) << "SQLite:\n"
                            << kivtest::sqlapi::rowsText(want);
    }

    // Binds every marker of s to a variable of vars, of the type of the
    // first value given for it.
    void bindVars(KIV_STMT s, const DiffCase &c, std::vector<BoundVar> *vars) {
        vars->assign(c.params[0].size(), BoundVar{});
        for (size_t p = 0; p < vars->size(); ++p) {
            Cell::Kind kind = Cell::kNull;
            for (const CellRow &set : c.params)
                if (set[p].kind != Cell::kNull) kind = set[p].kind;
            BoundVar &v = (*vars)[p];
            const auto parno = static_cast<uint16_t>(p + 1);
            KIV_RETCODE rc = sOKAY;
            if (kind == Cell::kReal)
                rc = kiv_stmtBindParameter(s, parno, parINPUT, KIV_DOUBLE, &v.d, sizeof v.d, &v.indicator);
            else if (kind == Cell::kText)
                rc = kiv_stmtBindParameter(s, parno, parINPUT, KIV_CHAR, v.text, sizeof v.text, &v.indicator);
            else
                rc = kiv_stmtBindParameter(s, parno, parINPUT, KIV_INT64, &v.i, sizeof v.i, &v.indicator);
            ASSERT_EQ(sOKAY, rc) << c.sql << " binding marker " << parno << ": " << lastInfo();
        }
    }
    static void setVars(const CellRow &params, std::vector<BoundVar> *vars) {
        for (size_t p = 0; p < params.size(); ++p) {
            BoundVar &v = (*vars)[p];
            const Cell &x = params[p];
            v.indicator = x.kind == Cell::kNull ? KIV_PARAM_NULL : x.kind == Cell::kText ? KIV_PARAM_NTS : 0;
            v.i = x.i;
            v.d = x.d;
            ASSERT_LT(x.s.size(), sizeof v.text);
            std::copy(x.s.begin(), x.s.end(), v.text);
            v.text[x.s.size()] = '\0';
        }
    }
    void assignParams(KIV_STMT s, const CellRow &params) {
        for (size_t p = 0; p < params.size(); ++p) {
            const auto parno = static_cast<uint16_t>(p + 1);
            const Cell &x = params[p];
            const KIV_RETCODE rc = x.kind == Cell::kNull   ? kiv_stmtAssignNullParam(s, nullptr, parno)
                                   : x.kind == Cell::kInt  ? kiv_stmtAssignInt64Param(s, nullptr, parno, x.i)
                                   : x.kind == Cell::kReal ? kiv_stmtAssignDoubleParam(s, nullptr, parno, x.d)
                                                           : kiv_stmtAssignStringParam(s, nullptr, parno, x.s.c_str());
            ASSERT_EQ(sOKAY, rc) << "assigning marker " << parno << " of " << paramsText(params) << ": " << lastInfo();
        }
    }

    // Runs a case with parameters twice on prepared statements of their
    // own: once through bound variables changed between the executions,
    // once through values assigned before each.
    void runWithParams(const DiffCase &c) {
        KIV_STMT bound = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(bound, c.sql)) << c.sql << ": " << lastInfo();
        std::vector<BoundVar> vars;
        ASSERT_NO_FATAL_FAILURE(bindVars(bound, c, &vars));
        for (const CellRow &set : c.params) {
            ASSERT_NO_FATAL_FAILURE(setVars(set, &vars));
            expectSame(c, set, execFetch(bound), " (bound)");
        }
        KIV_STMT assigned = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(assigned, c.sql)) << c.sql << ": " << lastInfo();
        for (const CellRow &set : c.params) {
            ASSERT_NO_FATAL_FAILURE(assignParams(assigned, set));
            expectSame(c, set, execFetch(assigned), " (assigned)");
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(bound));
        EXPECT_EQ(sOKAY, kiv_stmtFree(assigned));
    }

    std::vector<DiffTable> tables_;
    DiffSqlite peer_;
};

TEST_F(SqlDifferentialTest, QueriesAgreeWithSqlite) {
    for (const DiffCase &c : kDiffCases) {
        if (c.params.empty())
            expectSame(c, {}, query(c.sql), "");
        else
            runWithParams(c);
    }
}

#endif // KIV_HAVE_SQLITE3

// The comparison itself: a case that differs must show.
TEST(SqlDifferentialCompare, OrderRules) {
    const TextRows rows = {{"1", "x"}, {"1", "y"}, {"2", "z"}};
    const TextRows swapped = {{"1", "y"}, {"1", "x"}, {"2", "z"}};
    EXPECT_EQ("", compareDiff(rows, swapped, kSet));
    EXPECT_EQ("", compareDiff(rows, swapped, 1));
    EXPECT_NE("", compareDiff(rows, swapped, kOrdered));
    EXPECT_NE("", compareDiff(rows, {{"2", "z"}, {"1", "x"}, {"1", "y"}}, 1));
    EXPECT_NE("", compareDiff(rows, {{"1", "x"}, {"1", "y"}}, kSet));
    EXPECT_NE("", compareDiff(rows, {{"1", "x"}, {"1", "x"}, {"2", "z"}}, kSet));
}

} // namespace sql_differential

} // namespace
