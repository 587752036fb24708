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
    // b is small: with a's filter keeping 99 rows in 100, reading a once
    // and b for each of its rows costs more than the other way round.
    static constexpr int kBRows = 90;
    const char *ddl() const override {
        return "create table a (id integer primary key, v integer);\n"
               "create table b (aid integer, w integer);\n";
    }
    void loadRows() override {
        std::vector<CellRow> ar;
        std::vector<CellRow> br;
        for (int i = 1; i <= 2000; ++i) {
            ar.push_back(CellRow{i, i % 100 == 0 ? 2 : 1});
            if (i <= kBRows) br.push_back(CellRow{i, i});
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

// The orders-and-customers join: a status that nearly every order holds
// and a region that one customer in a hundred is in, both markers.
// Without statistics the key on status looks as selective as the one on
// region; with them the plan made at execution, from the values of this
// execution, starts from the customers of the region and finds their
// orders through the key on cid, whether the values were assigned or read
// from bound variables.
class OrderJoinStatsTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    static constexpr int kCustomers = 1000;
    static constexpr int kOrders = 10000;
    const char *ddl() const override {
        return "create table cust (id integer primary key, region integer, name varchar(20), key (region));\n"
               "create table ord (id integer primary key, cid integer, status integer, amt integer, key (cid), "
               "key (status));\n";
    }
    void loadRows() override {
        std::vector<CellRow> cr;
        std::vector<CellRow> orr;
        for (int i = 1; i <= kCustomers; ++i) cr.push_back(CellRow{i, i % 100, "c" + std::to_string(i)});
        for (int i = 1; i <= kOrders; ++i)
            orr.push_back(CellRow{i, static_cast<int>(static_cast<int64_t>(i) * 7919 % kCustomers) + 1,
                                  i % 100 == 0 ? 2 : 1, i % 1000});
        insertRows("cust", {"id", "region", "name"}, cr);
        insertRows("ord", {"id", "cid", "status", "amt"}, orr);
    }
    // The steps (table and key) of the plan q ran with, as sys_plan shows them.
    std::vector<std::string> planOf(KIV_STMT q) {
        KIV_STMT p = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtShowPlan(p, q)) << lastInfo();
        const auto got = fetchAll(p);
        EXPECT_EQ(sOKAY, got.rc) << got.failure();
        std::vector<std::string> out;
        for (const auto &r : got.rows) out.push_back(r.at(3) + " " + r.at(5));
        EXPECT_EQ(sOKAY, kiv_stmtFree(p));
        return out;
    }
};

TEST_F(OrderJoinStatsTest, TheSelectiveSideDrivesOnceStatisticsExist) {
    const char *join = "SELECT c.name, o.amt FROM cust c, ord o WHERE o.cid = c.id AND o.status = ? AND c.region = ?";
    // The rows of region r with status 1 (the oracle: every order of the
    // region's customers but those of status 2).
    auto expected = [](int32_t region) {
        size_t n = 0;
        for (int i = 1; i <= kOrders; ++i) {
            const int cid = static_cast<int>(static_cast<int64_t>(i) * 7919 % kCustomers) + 1;
            if (cid % 100 == region && i % 100 != 0) ++n;
        }
        return n;
    };
    const std::vector<std::string> fromStatus{"O STATUS", "C ID"};
    const std::vector<std::string> fromRegion{"C REGION", "O CID"};
    struct Case {
        bool bound;      // values read from bound variables, else assigned
        bool statistics; // after UPDATE STATISTICS
        std::vector<std::string> plan;
    };
    const Case cases[] = {
        {false, false, fromStatus},
        {true, false, fromStatus},
        {false, true, fromRegion},
        {true, true, fromRegion},
    };
    bool gathered = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.bound ? "bound" : "assigned") + (c.statistics ? ", statistics" : ""));
        if (c.statistics && !gathered) {
            ASSERT_EQ(sOKAY, kiv_sqlUpdateStats(hdbc_, kApiDb)) << lastInfo();
            gathered = true;
        }
        KIV_STMT q = stmt();
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(q, join)) << lastInfo();
        int32_t args[2] = {0, 0};
        int64_t lens[2] = {sizeof args[0], sizeof args[1]};
        if (c.bound) {
            for (uint16_t i = 0; i < 2; ++i)
                ASSERT_EQ(sOKAY, kiv_stmtBindParameter(q, static_cast<uint16_t>(i + 1), parINPUT, KIV_INT32, &args[i],
                                                       sizeof args[i], &lens[i]));
        }
        // Two executions with other regions: each plans with its own values.
        for (const int32_t region : {5, 42}) {
            if (c.bound) {
                args[0] = 1;
                args[1] = region;
            } else {
                ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(q, nullptr, 1, 1)) << lastInfo();
                ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(q, nullptr, 2, region)) << lastInfo();
            }
            const auto ran = execFetch(q);
            ASSERT_EQ(sOKAY, ran.rc) << ran.failure();
            EXPECT_EQ(expected(region), ran.rows.size()) << region;
            EXPECT_EQ(c.plan, planOf(q)) << region;
        }
        EXPECT_EQ(sOKAY, kiv_stmtFree(q));
    }
}

} // namespace plan_stats

} // namespace
