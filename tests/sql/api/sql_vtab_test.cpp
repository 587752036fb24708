// sql_vtab_test.cpp - kiv_sqlRegisterVirtualTables: a small virtual table
// of the test's own (its rows an array of the registration context, its
// position in each cursor's system context) registered through the
// connection on one of its databases and read through a core cursor of
// that database; the call's refusals; its allocations failing in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivsql.h"
#include "psp/system/fault_inject.h"

namespace {
namespace sql_vtab_test {

using kivtest::SqlTest;

constexpr char kVtabDdl[] = "create table t (id integer primary key);\n"
                            "create virtual table squares (n integer, sq integer);\n";

// The registration context: the rows and the column ids they answer.
struct Squares {
    std::vector<int32_t> rows;
    KIV_COLUMN_ID nCol = 0, sqCol = 0;
    int opens = 0, closes = 0;
};
// A cursor's system context: 0 before the first row, i + 1 on row i.
struct Pos {
    size_t at;
};

Squares &squares(VTREG_CTX r) { return *static_cast<Squares *>(r); }

KIV_RETCODE goTo(VTSYS_CTX s, VTREG_CTX r, size_t at) {
    auto *p = static_cast<Pos *>(s);
    p->at = at >= 1 && at <= squares(r).rows.size() ? at : 0;
    return p->at != 0 ? sOKAY : sENDOFCURSOR;
}
KIV_RETCODE vtOpen(VTSYS_CTX, VTREG_CTX r) {
    ++squares(r).opens;
    return sOKAY;
}
void vtClose(VTSYS_CTX, VTREG_CTX r) { ++squares(r).closes; }
KIV_RETCODE vtFirst(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, 1); }
KIV_RETCODE vtNext(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, static_cast<Pos *>(s)->at + 1); }
KIV_RETCODE vtRead(VTSYS_CTX s, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX r) {
    const size_t at = static_cast<const Pos *>(s)->at;
    const Squares &q = squares(r);
    if (at == 0) return eNOCURRENTROW;
    const int32_t n = q.rows[at - 1];
    if (colId != q.nCol && colId != q.sqCol) return eINVCOLID;
    *value = KIV_VALUE{};
    value->status = vsOKAY;
    value->type = KIV_INT32;
    value->vt.i32v = colId == q.nCol ? n : n * n;
    return sOKAY;
}

class SqlVtab : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, kVtabDdl));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, "v1,v2", KIV_OPEN_SHARED));
    }

    static SCH_TBL_INFO_C table(KIV_DB db, const char *name) { return sch_find_table_by_name(db->sch, name, nullptr); }
    static KIV_COLUMN_ID column(KIV_DB db, const char *name) {
        SCH_COL_INFO_C ci = sch_find_col_by_name(table(db, "squares"), name);
        EXPECT_NE(nullptr, ci) << name;
        return ci != nullptr ? sch_col_constant(ci) : 0;
    }

    // The rows a scan of squares on db meets, as "n sq", and the code that
    // ended the scan (or stopped it from starting).
    std::vector<std::string> scan(KIV_DB db, KIV_RETCODE *end) {
        std::vector<std::string> out;
        KIV_CURSOR c = nullptr;
        *end = kiv_dbGetRows(db, sch_tbl_constant(table(db, "squares")), &c);
        if (*end != sOKAY) return out;
        for (*end = kiv_cursorMoveToFirst(c); *end == sOKAY; *end = kiv_cursorMoveToNext(c)) {
            KIV_VALUE n{}, sq{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, column(db, "n"), SIZE_MAX, &n));
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, column(db, "sq"), SIZE_MAX, &sq));
            out.push_back(std::to_string(n.vt.i32v) + " " + std::to_string(sq.vt.i32v));
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }

    static VTLOADTABLE row(KIV_TABLE_ID id) {
        VTLOADTABLE t{};
        t.tableId = id;
        t.vtOpen = vtOpen;
        t.vtCursorFirst = vtFirst;
        t.vtCursorNext = vtNext;
        t.vtReadColumnIntoValue = vtRead;
        t.vtClose = vtClose;
        return t;
    }
};

// Registered by the database's name (any case), the table serves the
// cursors of that database only.
TEST_F(SqlVtab, RegisteredOnTheNamedDatabaseAndReadThroughItsCursors) {
    KIV_DB v1 = nullptr, v2 = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, "v1", &v1));
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, "v2", &v2));
    Squares q;
    q.rows = {2, 3, 7};
    q.nCol = column(v2, "n");
    q.sqCol = column(v2, "sq");
    const VTLOADTABLE tables[] = {row(sch_tbl_constant(table(v2, "squares")))};
    ASSERT_EQ(sOKAY, kiv_sqlRegisterVirtualTables(hdbc_, "V2", tables, 1, &q, sizeof(Pos)));

    KIV_RETCODE end = sOKAY;
    EXPECT_EQ((std::vector<std::string>{"2 4", "3 9", "7 49"}), scan(v2, &end));
    EXPECT_EQ(sENDOFCURSOR, end);
    EXPECT_EQ(1, q.opens);
    EXPECT_EQ(1, q.closes);
    EXPECT_TRUE(scan(v1, &end).empty());
    EXPECT_EQ(eVTNOTREGISTERED, end) << "the other database has no registration";
    EXPECT_EQ(1, q.opens);
}

TEST_F(SqlVtab, Refusals) {
    Squares q;
    const VTLOADTABLE tables[] = {row(0x10000u | 1u)};
    struct Case {
        const char *what;
        const char *dbname;
        const VTLOADTABLE *tables;
        uint32_t count;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"not open", "v3", tables, 1, eDBNOTOPEN},
        {"no name", nullptr, tables, 1, eINVNULLARG},
        {"no tables", "v1", nullptr, 1, eINVNULLARG},
        {"none counted", "v1", tables, 0, eINVNULLARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, kiv_sqlRegisterVirtualTables(hdbc_, c.dbname, c.tables, c.count, &q, 0));
        const char *file = nullptr;
        ASSERT_EQ(sOKAY, kivErrorFileAndPosition(hdbc_->hErr, &file, nullptr, nullptr));
        EXPECT_STREQ("in kiv_sqlRegisterVirtualTables", file);
    }
    EXPECT_EQ(eINVHANDLE, kiv_sqlRegisterVirtualTables(nullptr, "v1", tables, 1, &q, 0));
    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_sqlRegisterVirtualTables(hdbc_, "v1", tables, 1, &q, 0));
    hdbc_->udfNest = 0;
    KIV_DB v1 = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, "v1", &v1));
    EXPECT_EQ(nullptr, v1->pVT) << "nothing was registered";
}

// Each allocation of a first registration failing in turn: eNOMEMORY
// raised with the call's name, and nothing registered.
TEST_F(SqlVtab, AFailedAllocationRegistersNothing) {
    KIV_DB v1 = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, "v1", &v1));
    Squares q;
    const VTLOADTABLE tables[] = {row(sch_tbl_constant(table(v1, "squares")))};
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_sqlRegisterVirtualTables(hdbc_, "v1", tables, 1, &q, sizeof(Pos));
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(nullptr, v1->pVT);
        EXPECT_EQ(eNOMEMORY, kivErrorStat(hdbc_->hErr));
        const char *file = nullptr;
        ASSERT_EQ(sOKAY, kivErrorFileAndPosition(hdbc_->hErr, &file, nullptr, nullptr));
        EXPECT_STREQ("in kiv_sqlRegisterVirtualTables", file);
    }
    EXPECT_GE(failures, 1u);
    ASSERT_NE(nullptr, v1->pVT);
    KIV_RETCODE end = sOKAY;
    EXPECT_TRUE(scan(v1, &end).empty());
    EXPECT_EQ(sENDOFCURSOR, end);
    EXPECT_EQ(1, q.opens);
}

} // namespace sql_vtab_test
} // namespace
