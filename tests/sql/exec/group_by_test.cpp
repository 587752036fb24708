// group_by_test.cpp - grouping through the executor: groups from the group
// cache and from rows delivered in group order give the same rows, NULL is
// one group, HAVING on a grouping column sees the group's own value, every
// group comes once with the row after a break counted in the next group,
// and a group cache far smaller than the groups (spilling to its file)
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "exec_run.h"

namespace {
namespace group_by_test {

using kivtest::exec::QueryRows;
using kivtest::exec::Row;
using Rows = std::vector<std::vector<std::string>>;

class GroupBy : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE g (k INT32, a INT32, s VARCHAR(12), KEY (a));\n"
               "CREATE TABLE big (n INT32, m INT32);\n";
    }
    const char *dbName() const override { return "gdb"; }
    void loadRows() override {
        // a repeats out of order, with NULLs; the key on a lets a plan
        // deliver the rows in a's order.
        insertRows("g", {"k", "a", "s"},
                   {{1, 3, "x"},
                    {2, 1, "y"},
                    {3, nullptr, "x"},
                    {4, 3, "z"},
                    {5, 2, nullptr},
                    {6, 1, "y"},
                    {7, 3, "x"},
                    {8, nullptr, nullptr}});
        // Twice each n below kGroups, the second pass after the first has
        // left the cache.
        std::vector<Row> rows;
        for (int i = 0; i < 2 * kGroups; i++) rows.push_back({i % kGroups, i});
        insertRows("big", {"n", "m"}, rows);
    }
    Rows rows(const std::string &sql) {
        const QueryRows r = runQuery(sql);
        EXPECT_EQ(sOKAY, r.rc) << sql << ": " << r.info;
        return r.rows;
    }
    static Rows sorted(Rows r) {
        std::sort(r.begin(), r.end());
        return r;
    }
    // Whether the optimizer made the grouping of sql follow the plan's
    // order.
    bool planOrdered(const std::string &sql) {
        KIV_STMT s = prepare(sql);
        return static_cast<const SELECT_STMT *>(s->stmtpkt)->nogrsort != 0;
    }

    static constexpr int kGroups = 3000;
};

TEST_F(GroupBy, EachGroupOnceWithNullAsOneGroup) {
    const Rows want = {{"1", "2"}, {"2", "1"}, {"3", "3"}, {"NULL", "2"}};
    EXPECT_EQ(want, sorted(rows("SELECT a, COUNT(*) FROM g GROUP BY a")));
    EXPECT_EQ((Rows{{"NULL", "2"}, {"x", "3"}, {"y", "2"}, {"z", "1"}}),
              sorted(rows("SELECT s, COUNT(*) FROM g GROUP BY s")));
    EXPECT_EQ((Rows{{"3", "3"}, {"2", "1"}, {"1", "2"}, {"NULL", "2"}}),
              rows("SELECT a, COUNT(*) FROM g GROUP BY a ORDER BY a DESC"));
    EXPECT_EQ((Rows{{"1", "y", "2"},
                    {"2", "NULL", "1"},
                    {"3", "x", "2"},
                    {"3", "z", "1"},
                    {"NULL", "NULL", "1"},
                    {"NULL", "x", "1"}}),
              sorted(rows("SELECT a, s, COUNT(*) FROM g GROUP BY a, s")));
}

// HAVING reads the grouping column of the group it judges, not of the last
// row read (which belongs to the next group in plan order).
TEST_F(GroupBy, HavingSeesTheGroupsOwnValue) {
    EXPECT_EQ((Rows{{"2", "1"}, {"3", "3"}}), sorted(rows("SELECT a, COUNT(*) FROM g GROUP BY a HAVING a > 1")));
    EXPECT_EQ((Rows{{"1", "2"}}), rows("SELECT a, COUNT(*) FROM g GROUP BY a HAVING a = 1"));
    EXPECT_EQ((Rows{{"1", "2"}, {"3", "3"}, {"NULL", "2"}}),
              sorted(rows("SELECT a, COUNT(*) FROM g GROUP BY a HAVING COUNT(*) > 1")));
    EXPECT_EQ(Rows{}, rows("SELECT a, COUNT(*) FROM g GROUP BY a HAVING COUNT(*) > 5"));
}

// With the key on a the rows may come in a's order: the groups are then
// built as the rows come, and must be the groups of the hashed way.
TEST_F(GroupBy, PlanOrderGroupingGivesTheSameGroups) {
    const std::string sql = "SELECT a, COUNT(*), COUNT(s) FROM g WHERE a > 0 GROUP BY a";
    const Rows want = {{"1", "2", "2"}, {"2", "1", "0"}, {"3", "3", "3"}};
    EXPECT_EQ(want, sorted(rows(sql)));
    EXPECT_EQ((Rows{{"3", "3", "3"}}), rows(sql + " HAVING a = 3"));
    EXPECT_EQ((Rows{{"1", "2", "2"}}), rows(sql + " HAVING a < 2"));
    EXPECT_TRUE(planOrdered(sql))
        << "the key on a no longer orders the plan: this test no longer builds groups as rows come";
    EXPECT_FALSE(planOrdered("SELECT s, COUNT(*) FROM g GROUP BY s")) << "no key on s: the group cache";
}

// Far more groups than the cache keeps in memory: every group is found
// again after its node went to the file, and keeps what it had gathered.
TEST_F(GroupBy, AGroupCacheThatSpillsChangesNothing) {
    smallCaches();
    const Rows got = rows("SELECT n, COUNT(*), COUNT(m) FROM big GROUP BY n");
    ASSERT_EQ(static_cast<size_t>(kGroups), got.size());
    std::map<int, int> seen;
    for (const auto &r : got) {
        ASSERT_EQ(3u, r.size());
        EXPECT_EQ("2", r[1]) << "group " << r[0];
        EXPECT_EQ("2", r[2]) << "group " << r[0];
        seen[std::stoi(r[0])]++;
    }
    EXPECT_EQ(static_cast<size_t>(kGroups), seen.size());
    EXPECT_EQ(0, seen.begin()->first);
    EXPECT_EQ(kGroups - 1, seen.rbegin()->first);
    EXPECT_EQ((Rows{{"2999", "2"}, {"2998", "2"}}),
              rows("SELECT n, COUNT(*) FROM big GROUP BY n ORDER BY n DESC LIMIT 2"));
    EXPECT_EQ((Rows{{"6000"}}), rows("SELECT COUNT(*) FROM big"));
}

// The groups' hash finds the groups with integer and NULL values while the
// cache holds them all in memory; past its room, after the cache wrote a
// node out, and for values of other types the cache finds them. Either
// way every row lands in its group: each n of big has its two rows, m = n
// and m = n + kGroups.
TEST_F(GroupBy, EveryRowFoldsIntoItsGroupWhateverFindsIt) {
    struct Case {
        const char *name;
        bool smallCaches; // the cache spills to its file
        const char *sql;  // n, COUNT(*), SUM(m) per group
    };
    const Case cases[] = {
        {"more groups than the hash holds", false, "SELECT n, COUNT(*), SUM(m) FROM big GROUP BY n"},
        {"groups leave memory", true, "SELECT n, COUNT(*), SUM(m) FROM big GROUP BY n"},
        // A BIGINT (n + 0) and a DOUBLE form of every other row's n: one group with
        // the INT32 form of the same number.
        {"an integer of another width", false,
         "SELECT CASE WHEN m < 3000 THEN n ELSE n + 0 END, COUNT(*), SUM(m) FROM big GROUP BY 1"},
        {"an integer and a double", false,
         "SELECT CASE WHEN m < 3000 THEN n ELSE n * 1.0 END, COUNT(*), SUM(m) FROM big GROUP BY 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.smallCaches) smallCaches();
        const Rows got = rows(c.sql);
        ASSERT_EQ(static_cast<size_t>(kGroups), got.size());
        std::map<int, int> seen;
        for (const auto &r : got) {
            ASSERT_EQ(3u, r.size());
            const int n = std::stoi(r[0]);
            EXPECT_EQ("2", r[1]) << "group " << r[0];
            EXPECT_EQ(std::to_string(2 * n + kGroups), r[2]) << "group " << r[0];
            seen[n]++;
        }
        EXPECT_EQ(static_cast<size_t>(kGroups), seen.size());
    }
}

// Groups whose values are NULL, alone or beside an integer or a text, are
// one group each, found again however many rows of other groups came
// between (the hash and the cache agree on NULL).
TEST_F(GroupBy, NullGroupsBesideOthers) {
    EXPECT_EQ((Rows{{"1", "2", "8"}, {"2", "1", "5"}, {"3", "3", "12"}, {"NULL", "2", "11"}}),
              sorted(rows("SELECT a, COUNT(*), SUM(k) FROM g GROUP BY a")));
    EXPECT_EQ((Rows{{"1", "y", "8"},
                    {"2", "NULL", "5"},
                    {"3", "x", "8"},
                    {"3", "z", "4"},
                    {"NULL", "NULL", "8"},
                    {"NULL", "x", "3"}}),
              sorted(rows("SELECT a, s, SUM(k) FROM g GROUP BY a, s")));
}

// ORDER BY ... LIMIT n keeps the n best rows while the rows come: the sort
// receives only those, and they are the best of all rows, not of the first
// ones read.
TEST_F(GroupBy, ABoundedSortHandsOnlyTheBestRowsToTheSort) {
    KIV_STMT s = prepare("SELECT n, m FROM big ORDER BY n DESC, m LIMIT 100");
    static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
    ASSERT_EQ(sOKAY, kiv::sql::framedCall(s, kExec, [](KIV_STMT h, KIV_SQL) {
                  cxpSelect(h);
                  return sOKAY;
              }));
    const auto *sxp = static_cast<const STMT_EXEC *>(s->execpkt);
    ASSERT_NE(nullptr, sxp->hSort);
    EXPECT_EQ(100u, sxp->hSort->nextSlot) << "records given to the sort";
    ASSERT_EQ(sOKAY, closeExec(s));
    const Rows got = runQuery(s).rows;
    ASSERT_EQ(100u, got.size());
    for (size_t i = 0; i < got.size(); i++) {
        const int n = kGroups - 1 - static_cast<int>(i / 2);
        const int m = n + (i % 2 == 0 ? 0 : kGroups);
        EXPECT_EQ((std::vector<std::string>{std::to_string(n), std::to_string(m)}), got[i]) << "row " << i;
    }
}

} // namespace group_by_test
} // namespace
