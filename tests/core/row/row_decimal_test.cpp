// row_decimal_test.cpp - a decimal given for a DECIMAL(p,s) column by value
// (insert, update of several columns, update of one) is held as the column
// stores it: the row read back in the same open reads as after the
// database was closed and opened again, cut to the column's scale, and a
// value whose integer part does not fit is refused with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/db.h"
#include "core_fixture.h"
#include "ddl_catalog.h"
#include "kivbcd.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"

namespace {
namespace row_decimal {

constexpr char kDb[] = "decdb";
constexpr char kDdl[] = "CREATE TABLE p (id INT32 PRIMARY KEY, price DECIMAL(12,2));\n";

KIV_VALUE int32Of(int32_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT32;
    x.vt.i32v = v;
    return x;
}

// d must outlive the value.
KIV_VALUE decimalOf(const KIV_BCD_T &d) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_BCD;
    x.len = sizeof(KIV_BCD_T);
    x.vt.bcd = &d;
    return x;
}

KIV_BCD_T bcdOf(const char *text) {
    KIV_BCD_T d{};
    EXPECT_EQ(sOKAY, kiv_bcdFromString(text, &d)) << text;
    return d;
}

class RowDecimalTest : public kivtest::CoreDbTest {
  protected:
    void SetUp() override {
        CoreDbTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        catalog_ = kivtest::catalogFromDdl(kDdl);
        ASSERT_FALSE(catalog_.empty());
        ASSERT_NO_FATAL_FAILURE(open(true));
    }
    void TearDown() override {
        if (db_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_dbFree(db_));
        }
        CoreDbTest::TearDown();
    }
    // A new handle on the database, made with the catalog the first time.
    void open(bool withCatalog) {
        ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db_));
        if (withCatalog) {
            ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db_, catalog_.c_str()));
        }
        ASSERT_EQ(sOKAY, kiv_dbOpen(db_, kDb, KIV_OPEN_EXCLUSIVE));
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, "p", nullptr);
        ASSERT_NE(nullptr, ti);
        table_ = sch_tbl_constant(ti);
        id_ = sch_col_constant(sch_find_col_by_name(ti, "id"));
        price_ = sch_col_constant(sch_find_col_by_name(ti, "price"));
    }
    void reopen() {
        ASSERT_EQ(sOKAY, kiv_dbClose(db_));
        ASSERT_EQ(sOKAY, kiv_dbFree(db_));
        db_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(open(false));
    }
    // Each row as "id=price", in row-id order.
    std::vector<std::string> prices() {
        std::vector<std::string> out;
        KIV_TRANS tr = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartRead(db_, &table_, 1, &tr));
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, table_, &c));
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            int32_t id = 0;
            KIV_BCD_T d{};
            size_t got = 0;
            EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, id_, &id, sizeof id, &got));
            EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, price_, &d, sizeof d, &got));
            char text[64] = {};
            EXPECT_EQ(sOKAY, kiv_bcdToString(&d, KIV_FALSE, text, sizeof text, &got));
            out.push_back(std::to_string(id) + "=" + text);
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        EXPECT_EQ(sOKAY, kiv_transEnd(tr));
        return out;
    }
    KIV_RETCODE insert(int32_t id, const char *price) {
        const KIV_BCD_T d = bcdOf(price);
        const KIV_COLUMN_VALUE v[2] = {{id_, int32Of(id)}, {price_, decimalOf(d)}};
        KIV_TRANS tr = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db_, &table_, 1, KIV_LOCK_NONE, 0, &tr));
        const KIV_RETCODE rc = kiv_dbInsertRowByValue(db_, table_, v, 2, nullptr);
        EXPECT_EQ(sOKAY, rc < 0 ? kiv_transEndRollback(tr) : kiv_transEnd(tr));
        return rc;
    }
    // Row id's price set to price, by the multi-column update or the
    // one-column one.
    KIV_RETCODE update(int32_t id, const char *price, bool oneColumn) {
        const KIV_BCD_T d = bcdOf(price);
        const KIV_COLUMN_VALUE v[1] = {{price_, decimalOf(d)}};
        KIV_TRANS tr = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db_, &table_, 1, KIV_LOCK_NONE, 0, &tr));
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, table_, &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            int32_t have = 0;
            size_t got = 0;
            EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, id_, &have, sizeof have, &got));
            if (have == id) break;
        }
        EXPECT_EQ(sOKAY, rc) << "no row " << id;
        if (rc == sOKAY)
            rc = oneColumn ? kiv_cursorUpdateColumnByValue(c, price_, &v[0].value)
                           : kiv_cursorUpdateColumnsByValue(c, v, 1);
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        EXPECT_EQ(sOKAY, rc < 0 ? kiv_transEndRollback(tr) : kiv_transEnd(tr));
        return rc;
    }

    std::string catalog_;
    KIV_DB db_ = nullptr;
    KIV_TABLE_ID table_ = 0;
    KIV_COLUMN_ID id_ = 0;
    KIV_COLUMN_ID price_ = 0;
};

// The values given have more digits after the point than the column, or
// fewer: each reads with exactly the column's scale, the same before and
// after the database is opened again.
TEST_F(RowDecimalTest, ValuesGivenReadAsStoredBeforeAndAfterAReopen) {
    ASSERT_EQ(sOKAY, insert(1, "10.945"));
    ASSERT_EQ(sOKAY, insert(2, "10.9"));
    ASSERT_EQ(sOKAY, insert(3, "-7"));
    ASSERT_EQ(sOKAY, insert(4, "1"));
    ASSERT_EQ(sOKAY, insert(5, "1"));
    ASSERT_EQ(sOKAY, update(4, "3.6483333333333333333333333333333", false));
    ASSERT_EQ(sOKAY, update(5, "0.019", true));
    const std::vector<std::string> want = {"1=10.94", "2=10.90", "3=-7.00", "4=3.64", "5=0.01"};
    EXPECT_EQ(want, prices());
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(want, prices());
}

// An integer part wider than the column's ten digits is refused by every
// way in, and the rows stay as they were.
TEST_F(RowDecimalTest, IntegerPartTooWideIsRefused) {
    ASSERT_EQ(sOKAY, insert(1, "9999999999.99"));
    EXPECT_EQ(eRANGE, insert(2, "12345678901"));
    EXPECT_EQ(eRANGE, update(1, "-10000000000", false));
    EXPECT_EQ(eRANGE, update(1, "10000000000.5", true));
    const std::vector<std::string> want = {"1=9999999999.99"};
    EXPECT_EQ(want, prices());
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(want, prices());
}

} // namespace row_decimal
} // namespace
