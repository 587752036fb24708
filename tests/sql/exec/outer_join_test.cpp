// outer_join_test.cpp - outer joins run end to end through the executor:
// an ON condition on the optional table keeps the preserved rows it
// rejects, NULL-extended; the anti-join; an ON condition on the preserved
// table filters it; chains of three tables, one whose later join reads
// only the first table; equalities with NULL on both sides; RIGHT JOIN;
// an equality of two preserved tables in ON; an ON condition that reads a
// table named later; joins refused with their message. Each query runs under
// the optimizer's plan and under the reference plan of full scans, which
// must give the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exec_run.h"
#include "sql/compiler/select_compile.h"

namespace {

using kivtest::exec::QueryRows;
using kivtest::exec::Row;

// a: four rows, one with x NULL; b: rows of a 1 and a 2 and one with aid
// NULL; c: rows of b's z 1 and 3, and of a's id 1 and 3 through bid.
constexpr char kOuterDdl[] = "CREATE TABLE a (id INT32 PRIMARY KEY, x INT32, y INT32);\n"
                             "CREATE TABLE b (aid INT32, y INT32, z INT32, KEY (aid), KEY (y));\n"
                             "CREATE TABLE c (bid INT32, w INT32, KEY (bid));\n";

class OuterJoin : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override { return kOuterDdl; }
    const char *dbName() const override { return "ojdb"; }
    void loadRows() override {
        insertRows("a", {"id", "x", "y"}, {{1, 10, 100}, {2, 20, 200}, {3, 30, 300}, {4, nullptr, 400}});
        insertRows("b", {"aid", "y", "z"}, {{1, 30, 1}, {1, 40, 2}, {2, 50, 3}, {nullptr, 30, 4}});
        insertRows("c", {"bid", "w"}, {{1, 7}, {3, 8}});
    }

    // The rows of sql, sorted, one text; under the optimizer's plan or
    // the plan of full scans.
    std::string rowsOf(const std::string &sql, bool scans) {
        sscForceScanPlans(scans);
        QueryRows got = runQuery(sql);
        sscForceScanPlans(false);
        EXPECT_EQ(sOKAY, got.rc) << sql << ": " << got.info;
        std::sort(got.rows.begin(), got.rows.end());
        return kivtest::exec::showRows(got.rows);
    }
};

TEST_F(OuterJoin, QueriesGiveTheirRowsUnderEveryPlan) {
    struct Case {
        const char *sql;
        const char *rows; // sorted as text
    };
    const Case cases[] = {
        // The inner table's condition in ON: every a row stays.
        {"SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.aid AND b.y = 30", "1|30\n2|NULL\n3|NULL\n4|NULL"},
        {"SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.aid AND (b.y = 30 OR b.y = 50)",
         "1|30\n2|50\n3|NULL\n4|NULL"},
        {"SELECT a.id, b.z FROM a LEFT JOIN b ON a.id = b.aid AND b.z < a.x", "1|1\n1|2\n2|3\n3|NULL\n4|NULL"},
        {"SELECT a.id, b.z FROM a LEFT JOIN b ON a.id = b.aid AND 1 = 0", "1|NULL\n2|NULL\n3|NULL\n4|NULL"},
        // A second equality with the preserved table, without a key.
        {"SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.aid AND a.id = b.z", "1|30\n2|NULL\n3|NULL\n4|NULL"},
        // The anti-join and other WHERE tests of the inner table.
        {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.aid WHERE b.aid IS NULL", "3\n4"},
        {"SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.aid WHERE b.y > 35", "1|40\n2|50"},
        {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.aid AND b.y = 40 WHERE b.z IS NULL", "2\n3\n4"},
        // A test of the preserved table in ON filters its rows.
        {"SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.aid AND a.x = 10", "1|30\n1|40"},
        // NULL equals nothing: a's NULL x finds no b row of NULL aid.
        {"SELECT a.id, b.z FROM a LEFT JOIN b ON a.x = b.aid", "1|NULL\n2|NULL\n3|NULL\n4|NULL"},
        // RIGHT JOIN: the same join, a named second.
        {"SELECT a.id, b.z FROM b RIGHT JOIN a ON a.id = b.aid AND b.y = 30", "1|1\n2|NULL\n3|NULL\n4|NULL"},
        // Three tables: c through b, c through a while b matches nothing.
        {"SELECT a.id, b.z, c.w FROM a LEFT JOIN b ON a.id = b.aid LEFT JOIN c ON c.bid = b.z",
         "1|1|7\n1|2|NULL\n2|3|8\n3|NULL|NULL\n4|NULL|NULL"},
        {"SELECT a.id, b.y, c.w FROM a LEFT JOIN b ON a.id = b.aid AND b.y = 99 LEFT JOIN c ON c.bid = a.id",
         "1|NULL|7\n2|NULL|NULL\n3|NULL|8\n4|NULL|NULL"},
        {"SELECT a.id, b.z, c.w FROM a LEFT JOIN b ON a.id = b.aid LEFT JOIN c ON c.bid = b.z WHERE c.w IS NULL",
         "1|2|NULL\n3|NULL|NULL\n4|NULL|NULL"},
        // An equality of two preserved tables in the ON condition filters
        // them; the join goes on through the inner table's equality.
        {"SELECT a.id, b.y, c.w FROM a JOIN b ON a.id = b.aid LEFT JOIN c ON c.bid = b.z AND a.id = b.aid",
         "1|30|7\n1|40|NULL\n2|50|8"},
        // An ON condition that reads a table named later.
        {"SELECT a.id, b.z FROM a LEFT JOIN b ON a.id = b.aid AND b.z = c.bid JOIN c ON c.w = 7",
         "1|1\n2|NULL\n3|NULL\n4|NULL"},
        // A WHERE equality on the inner table: an inner join.
        {"SELECT a.id, c.w FROM a LEFT JOIN b ON a.id = b.aid AND b.y = 30 JOIN c ON c.bid = b.z", "1|7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(c.rows, rowsOf(c.sql, false)) << "the optimizer's plan";
        EXPECT_EQ(c.rows, rowsOf(c.sql, true)) << "full scans";
    }
}

// An outer join the engine cannot run is refused with its message, never
// run as an inner join.
TEST_F(OuterJoin, RefusedJoinsSayWhy) {
    for (const char *sql : {
             "SELECT a.id FROM a LEFT JOIN b ON b.y = 30",
             "SELECT a.id FROM a LEFT JOIN b ON a.id = b.aid OR b.y = 30",
             "SELECT a.id FROM a LEFT JOIN b ON a.id = b.aid AND b.y = c.w LEFT JOIN c ON c.bid = b.z",
         }) {
        SCOPED_TRACE(sql);
        const QueryRows got = runQuery(sql);
        EXPECT_EQ(eSQL_BADOUTERJOIN, got.rc);
        EXPECT_NE(std::string::npos, got.info.find("No access path between outer joined tables")) << got.info;
        EXPECT_TRUE(got.rows.empty());
    }
}

} // namespace
