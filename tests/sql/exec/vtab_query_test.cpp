// vtab_query_test.cpp - queries over virtual tables registered on the
// connection: rows read column by column through the table's callbacks, a
// row limit, and a time limit that ends a table that never ends, on every
// execution of the prepared query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec_run.h"

namespace {
namespace vtab_query_test {

using kivtest::exec::QueryRows;
using Rows = std::vector<std::vector<std::string>>;

// The registration context: rows 1, 2, ... up to last (0: no end).
struct Counter {
    int64_t last = 0;
    KIV_COLUMN_ID nCol = 0;
};
// A cursor's position: 0 before the first row.
struct Pos {
    int64_t at;
};

Counter &counter(VTREG_CTX r) { return *static_cast<Counter *>(r); }
KIV_RETCODE goTo(VTSYS_CTX s, VTREG_CTX r, int64_t at) {
    auto *p = static_cast<Pos *>(s);
    const int64_t last = counter(r).last;
    p->at = last == 0 || at <= last ? at : 0;
    return p->at != 0 ? sOKAY : sENDOFCURSOR;
}
KIV_RETCODE vtOpen(VTSYS_CTX, VTREG_CTX) { return sOKAY; }
void vtClose(VTSYS_CTX, VTREG_CTX) {}
KIV_RETCODE vtFirst(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, 1); }
KIV_RETCODE vtNext(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, static_cast<Pos *>(s)->at + 1); }
KIV_RETCODE vtRead(VTSYS_CTX s, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX r) {
    const int64_t at = static_cast<const Pos *>(s)->at;
    if (at == 0) return eNOCURRENTROW;
    if (colId != counter(r).nCol) return eINVCOLID;
    *value = KIV_VALUE{};
    value->status = vsOKAY;
    value->type = KIV_INT64;
    value->vt.i64v = at;
    return sOKAY;
}

class VtabQuery : public kivtest::exec::ExecTest {
  protected:
    const char *ddl() const override {
        return "create table t (id integer primary key);\n"
               "create virtual table counter (n bigint);\n";
    }
    const char *dbName() const override { return "vdb"; }
    void loadRows() override {}

    void registerCounter(int64_t last) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db()->sch, "counter", nullptr);
        ASSERT_NE(nullptr, ti);
        SCH_COL_INFO_C ci = sch_find_col_by_name(ti, "n");
        ASSERT_NE(nullptr, ci);
        ctx_.last = last;
        ctx_.nCol = sch_col_constant(ci);
        // The registration keeps the table's row, not a copy of it.
        VTLOADTABLE &t = table_;
        t = VTLOADTABLE{};
        t.tableId = sch_tbl_constant(ti);
        t.vtOpen = vtOpen;
        t.vtCursorFirst = vtFirst;
        t.vtCursorNext = vtNext;
        t.vtReadColumnIntoValue = vtRead;
        t.vtClose = vtClose;
        ASSERT_EQ(sOKAY, kiv_sqlRegisterVirtualTables(hdbc_, dbName(), &t, 1, &ctx_, sizeof(Pos)));
    }

    Counter ctx_;
    VTLOADTABLE table_{};
};

TEST_F(VtabQuery, RowsComeThroughTheTablesCallbacks) {
    ASSERT_NO_FATAL_FAILURE(registerCounter(4));
    const QueryRows all = runQuery("SELECT n FROM counter WHERE n > 1");
    ASSERT_EQ(sOKAY, all.rc) << all.info;
    EXPECT_EQ((Rows{{"2"}, {"3"}, {"4"}}), all.rows);
    const QueryRows sorted = runQuery("SELECT n FROM counter ORDER BY n DESC LIMIT 2 ROWS");
    ASSERT_EQ(sOKAY, sorted.rc) << sorted.info;
    EXPECT_EQ((Rows{{"4"}, {"3"}}), sorted.rows);
    // The table keeps no row count of its own: its rows are counted.
    const QueryRows count = runQuery("SELECT COUNT(*) FROM counter");
    ASSERT_EQ(sOKAY, count.rc) << count.info;
    EXPECT_EQ((Rows{{"4"}}), count.rows);
}

// The table never ends: a row limit and a time limit each end the query,
// and the time limit does so again when the prepared query runs again.
TEST_F(VtabQuery, LimitsEndATableThatNeverEnds) {
    ASSERT_NO_FATAL_FAILURE(registerCounter(0));
    const QueryRows five = runQuery("SELECT n FROM counter LIMIT 5 ROWS");
    ASSERT_EQ(sOKAY, five.rc) << five.info;
    EXPECT_EQ((Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}), five.rows);
    KIV_STMT s = prepare("SELECT n FROM counter LIMIT (200 MSECS)");
    for (int run = 0; run < 2; ++run) {
        const QueryRows r = runQuery(s);
        ASSERT_EQ(sOKAY, r.rc) << r.info << " run " << run;
        ASSERT_FALSE(r.rows.empty()) << "run " << run;
        EXPECT_EQ("1", r.rows.front()[0]) << "run " << run;
    }
}

} // namespace vtab_query_test
} // namespace
