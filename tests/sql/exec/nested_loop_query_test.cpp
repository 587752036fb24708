// nested_loop_query_test.cpp - the nested loop under whole queries
// (exec_run.h: prepared, executed by cxpSelect, fetched by cxpFetchRow):
// the row count of a table, IN lists, joins inner and outer with the ON
// condition of the inner table and the WHERE tested after NULL extension,
// empty tables, NULL keys, key searches with outer references and
// subqueries, and grouped and sorted results over joined rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "exec_run.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/executor.h"

namespace {

using kivtest::exec::QueryRows;

// a joined to b through b.aid (a key); o owns m through a reference; e
// stays empty; r has a row-id key.
constexpr char kLoopDdl[] =
    "CREATE TABLE a (id INT32 PRIMARY KEY, x INT32);\n"
    "CREATE TABLE b (id INT32 PRIMARY KEY, aid INT32, y INT32, s CHAR(12), KEY (aid), KEY (s));\n"
    "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(8));\n"
    "CREATE TABLE m (oid INT32 REFERENCES o, w INT32, KEY (w));\n"
    "CREATE TABLE e (id INT32 PRIMARY KEY, v INT32);\n"
    "CREATE TABLE r (rid ROWID PRIMARY KEY, v INT32);\n";

class NestedLoopQuery : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override { return kLoopDdl; }
    const char *dbName() const override { return "nlq"; }
    void loadRows() override {
        insertRows("a", {"id", "x"}, {{1, 100}, {2, 200}, {3, nullptr}, {4, 400}});
        insertRows("b", {"id", "aid", "y", "s"},
                   {{10, 1, 1, "apple"},
                    {11, 1, 9, "abacus"},
                    {12, 2, 2, "banana"},
                    {13, nullptr, 9, "abc"},
                    {14, 4, 3, nullptr}});
        insertRows("o", {"id", "name"}, {{1, "one"}, {2, "two"}, {3, "three"}});
        insertRows("m", {"oid", "w"}, {{1, 11}, {1, 12}, {2, 21}});
        insertRows("r", {"v"}, {{1}, {2}, {3}});
    }

    // The rows as "a|b" texts, in the order they came or sorted.
    static std::vector<std::string> joined(const QueryRows &q, bool sort) {
        std::vector<std::string> out;
        for (const auto &row : q.rows) {
            std::string s;
            for (size_t i = 0; i < row.size(); i++) s += (i > 0 ? "|" : "") + row[i];
            out.push_back(s);
        }
        if (sort) std::sort(out.begin(), out.end());
        return out;
    }

    struct Case {
        std::string sql;
        std::vector<std::string> rows;
        bool ordered = false; // the rows come in this order
    };
    void check(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            const QueryRows q = runQuery(c.sql);
            ASSERT_EQ(sOKAY, q.rc) << c.sql << ": " << q.info;
            EXPECT_EQ(c.rows, joined(q, !c.ordered)) << c.sql;
        }
    }
};

// Whether the executor of an aggregate is in the aggregates' table.
bool aggregateInstalled(const char *name) {
    for (const AGG_DEFN &d : aggr_fcn_defn)
        if (d.name != nullptr && std::strcmp(d.name, name) == 0) return d.accumulate != nullptr && d.result != nullptr;
    return false;
}

// COUNT(*) of a whole table: the row count of one step; COUNT per group
// of joined rows.
TEST_F(NestedLoopQuery, Counts) {
    if (!aggregateInstalled("count")) GTEST_SKIP() << "COUNT is not in the aggregates' table of this build";
    check({
        {"SELECT COUNT(*) FROM b", {"5"}},
        {"SELECT COUNT(*) FROM e", {"0"}},
        {"SELECT a.id, COUNT(*) FROM a, b WHERE a.id = b.aid GROUP BY a.id", {"1|2", "2|1", "4|1"}},
    });
}

TEST_F(NestedLoopQuery, Lists) {
    check({
        {"SELECT id FROM b WHERE id IN (13, 13, 10)", {"10", "13"}},
        {"SELECT id FROM b WHERE aid IN (1, 1, 4)", {"10", "11", "14"}},
        {"SELECT id FROM e WHERE id IN (1, 2)", {}},
        {"SELECT id FROM b WHERE s LIKE 'ab%'", {"11", "13"}},
        {"SELECT id FROM b WHERE s LIKE 'a%e'", {"10"}},
    });
}

TEST_F(NestedLoopQuery, RowIdListWithoutItsMiddleRow) {
    const QueryRows all = runQuery("SELECT rid, v FROM r");
    ASSERT_EQ(sOKAY, all.rc) << all.info;
    ASSERT_EQ(3u, all.rows.size());
    std::vector<std::string> rid;
    for (const auto &row : all.rows) rid.push_back(row.at(0));
    QueryRows q = runQuery("SELECT v FROM r WHERE rid = " + rid[1]);
    ASSERT_EQ(sOKAY, q.rc) << q.info;
    ASSERT_EQ(1u, q.rows.size());
    // The middle row deleted through the core.
    ASSERT_EQ(sOKAY, kivtest::sqlrows::inUpdate(db(), [&] {
                  SCH_TBL_INFO_C ti = sch_find_table_by_name(db()->sch, "r", nullptr);
                  KIV_CURSOR c = nullptr;
                  KIV_RETCODE rc = kiv_dbGetRowsAtRowId(db(), sch_tbl_constant(ti), std::stoull(rid[1]), &c);
                  if (rc == sOKAY) rc = kiv_cursorDeleteRow(c);
                  const KIV_RETCODE freed = kiv_cursorFree(c);
                  return rc != sOKAY ? rc : freed;
              }));
    check({{"SELECT v FROM r WHERE rid IN (" + rid[0] + ", " + rid[1] + ", " + rid[2] + ")", {"1", "3"}}});
}

TEST_F(NestedLoopQuery, Joins) {
    check({
        {"SELECT a.id, b.id FROM a, b WHERE a.id = b.aid", {"1|10", "1|11", "2|12", "4|14"}},
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid WHERE b.y > 1", {"1|11", "2|12", "4|14"}},
        {"SELECT b.id FROM b, a WHERE a.x = b.aid", {}},
        {"SELECT a.id, e.v FROM a, e WHERE a.id = e.id", {}},
        {"SELECT o.name, m.w FROM o, m WHERE m.oid = o.id", {"one|11", "one|12", "two|21"}},
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid", {"1|10", "1|11", "2|12", "3|NULL", "4|14"}},
        {"SELECT a.id, e.v FROM a LEFT JOIN e ON a.id = e.id", {"1|NULL", "2|NULL", "3|NULL", "4|NULL"}},
        // The inner table's ON condition rejects every row of a.id 2 and
        // some of a.id 1: a.id 2 still comes once, NULL-extended.
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid AND b.y > 2", {"1|11", "2|NULL", "3|NULL", "4|14"}},
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid AND b.y > 100",
         {"1|NULL", "2|NULL", "3|NULL", "4|NULL"}},
        // WHERE is tested after the NULL extension: the anti-join.
        {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.aid WHERE b.aid IS NULL", {"3"}},
        {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.aid AND b.y > 2 WHERE b.id IS NULL", {"2", "3"}},
    });
}

// Key searches whose values come from the enclosing query or from a
// subquery.
TEST_F(NestedLoopQuery, OuterReferencesAndSubqueries) {
    if (eeeOperations.subquery == nullptr) GTEST_SKIP() << "subquery evaluation is not installed in this build";
    check({
        {"SELECT id FROM b WHERE aid = (SELECT id FROM a WHERE x = 400)", {"14"}},
        {"SELECT a.id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.aid = a.id)", {"1", "2", "4"}},
        {"SELECT a.id FROM a WHERE NOT EXISTS (SELECT * FROM b WHERE b.aid = a.id)", {"3"}},
        {"SELECT id FROM b WHERE aid = (SELECT id FROM a WHERE x = 999)", {}},
    });
}

// Grouping and sorting over joined rows.
TEST_F(NestedLoopQuery, GroupedAndSorted) {
    check({
        {"SELECT DISTINCT b.aid FROM b, a WHERE b.aid = a.id", {"1", "2", "4"}},
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid ORDER BY a.id DESC, b.id",
         {"4|14", "3|NULL", "2|12", "1|10", "1|11"},
         true},
    });
}

} // namespace
