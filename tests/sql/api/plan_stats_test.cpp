// plan_stats_test.cpp - a join's plan before and after UPDATE STATISTICS:
// the statistics show that a condition the column types alone cannot
// judge keeps nearly every row, and the plan shown in sys_plan starts
// from the other table instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_api_run.h"

namespace {

namespace plan_stats {

using kivtest::sqlapi::CellRow;

class PlanStatsTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        return "create table a (id integer primary key, v integer);\n"
               "create table b (aid integer, w integer);\n";
    }
    void loadRows() override {
        std::vector<CellRow> ar;
        std::vector<CellRow> br;
        for (int i = 1; i <= 2000; ++i) {
            ar.push_back(CellRow{i, i % 100 == 0 ? 2 : 1});
            br.push_back(CellRow{i, i});
        }
        insertRows("a", {"id", "v"}, ar);
        insertRows("b", {"aid", "w"}, br);
    }
    // The tables of the join's plan in step order, as sys_plan shows them.
    std::vector<std::string> planTables(const char *sql) {
        KIV_STMT q = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(q, sql)) << lastInfo();
        KIV_STMT p = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtShowPlan(p, q)) << lastInfo();
        const auto got = fetchAll(p);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::vector<std::string> out;
        for (const auto &r : got.rows) out.push_back(r.at(3));
        EXPECT_EQ(sOKAY, kiv_stmtFree(p));
        EXPECT_EQ(sOKAY, kiv_stmtFree(q));
        return out;
    }
};

// Without statistics a.v = 1 looks selective and the join starts from a;
// the statistics show it keeps 99 rows in 100, and the join starts from b.
TEST_F(PlanStatsTest, AJoinsOrderChangesOnceStatisticsExist) {
    const char *join = "SELECT a.id FROM a, b WHERE a.v = b.w AND a.v = 1";
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), planTables(join));
    ASSERT_EQ(sOKAY, kiv_sqlUpdateStats(hdbc_, kApiDb)) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), planTables(join));
}

} // namespace plan_stats

} // namespace
