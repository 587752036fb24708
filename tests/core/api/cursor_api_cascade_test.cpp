// cursor_api_cascade_test.cpp - referential actions that come back to the
// row that started them, through the public calls: a row that manages
// itself (a table that references itself) changing its key, owners in a
// cycle of two tables, and a deletion that cascades through the
// self-reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursor_api_fixture.h"
#include "kivdb.h"

namespace {

using kivtest::CursorApiTest;
using kivtest::i32;
using kivtest::null;

class CursorApiCascade : public CursorApiTest {
  protected:
    CursorApiCascade() {
        ddl_ +=
            "CREATE TABLE emp (id INT32 PRIMARY KEY, mgr INT32 REFERENCES emp ON UPDATE CASCADE ON DELETE CASCADE,\n"
            "  KEY (mgr));\n"
            "CREATE TABLE ca (id INT32 PRIMARY KEY, bref INT32 REFERENCES cb ON UPDATE CASCADE, KEY (bref));\n"
            "CREATE TABLE cb (aid INT32 PRIMARY KEY REFERENCES ca ON UPDATE CASCADE, x INT32);\n";
    }
    void TearDown() override {
        if (c_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(c_));
        }
        CursorApiTest::TearDown();
    }

    // A new row; its row id.
    KIV_ROWID_T add(const char *tbl, const Values &cols) {
        std::vector<KIV_COLUMN_VALUE> cv;
        for (const auto &[name, v] : cols) cv.push_back({colId(name, tbl), v});
        KIV_CURSOR at = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db_, tableId(tbl), cv.data(), static_cast<uint32_t>(cv.size()), &at));
        KIV_ROWID_T id = 0;
        EXPECT_EQ(sOKAY, kiv_cursorGetRowId(at, &id));
        EXPECT_EQ(sOKAY, kiv_cursorFree(at));
        return id;
    }
    // A cursor of the table standing on the row.
    KIV_CURSOR on(const char *tbl, KIV_ROWID_T id) {
        if (c_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(c_));
        }
        c_ = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsAtRowId(db_, tableId(tbl), id, &c_));
        return c_;
    }
    KIV_RETCODE set(const char *tbl, KIV_ROWID_T id, const char *column, const KIV_VALUE &v) {
        return kiv_cursorUpdateColumnByValue(on(tbl, id), colId(column, tbl), &v);
    }
    // Column of the row, "null", or the read's code.
    std::string read(const char *tbl, KIV_ROWID_T id, const char *column) { return nOf(on(tbl, id), column, tbl); }
    // The rows of a table as "column=value ..." in row-id order.
    std::string rows(const char *tbl, std::vector<const char *> columns) {
        std::string out;
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, tableId(tbl), &c));
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            out += out.empty() ? "" : " | ";
            for (const char *column : columns) out += std::string(column) + "=" + nOf(c, column, tbl) + " ";
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }
    // The ids of the members of emp row owner, in join order.
    std::string staff(KIV_ROWID_T owner) {
        const KIV_REF_ID ref = sch_ref_constant(sch_col_ref(col("mgr", "emp")));
        KIV_CURSOR members = nullptr;
        EXPECT_EQ(sOKAY, kiv_cursorGetMemberRows(on("emp", owner), ref, &members));
        std::string out;
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(members); rc == sOKAY; rc = kiv_cursorMoveToNext(members))
            out += (out.empty() ? "" : " ") + nOf(members, "id", "emp");
        EXPECT_EQ(sOKAY, kiv_cursorFree(members));
        return out;
    }
    // mgr:id of the rows of emp in the order of the key on mgr (equal values
    // by row id).
    std::string byManager() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("mgr", "emp"), &c));
        std::string out;
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c))
            out += (out.empty() ? "" : " ") + nOf(c, "mgr", "emp") + ":" + nOf(c, "id", "emp");
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        return out;
    }

    KIV_CURSOR c_ = nullptr;
};

// The boss manages itself and two others, one of whom manages a fourth.
// Changing the boss's id, by one column and by the whole row, carries the
// new id into the boss's own mgr in the same update and to its staff; a
// change that sets the boss's mgr as well keeps the value it sets.
TEST_F(CursorApiCascade, ARowThatManagesItselfTakesItsNewIdWithItsStaff) {
    const KIV_ROWID_T boss = add("emp", {{"id", i32(1)}});
    ASSERT_EQ(sOKAY, set("emp", boss, "mgr", i32(1)));
    const KIV_ROWID_T a = add("emp", {{"id", i32(2)}, {"mgr", i32(1)}});
    add("emp", {{"id", i32(3)}, {"mgr", i32(1)}});
    add("emp", {{"id", i32(4)}, {"mgr", i32(2)}});
    ASSERT_EQ("1 2 3", staff(boss));

    ASSERT_EQ(sOKAY, set("emp", boss, "id", i32(10)));
    EXPECT_EQ("id=10 mgr=10  | id=2 mgr=10  | id=3 mgr=10  | id=4 mgr=2 ", rows("emp", {"id", "mgr"}));
    EXPECT_EQ("10 2 3", staff(boss)) << "the boss stays its own member";
    EXPECT_EQ("2:4 10:10 10:2 10:3", byManager());

    const KIV_COLUMN_VALUE whole[] = {{colId("id", "emp"), i32(20)}};
    ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnsByValue(on("emp", boss), whole, 1));
    EXPECT_EQ("id=20 mgr=20  | id=2 mgr=20  | id=3 mgr=20  | id=4 mgr=2 ", rows("emp", {"id", "mgr"}));
    EXPECT_EQ("20 2 3", staff(boss));

    const KIV_COLUMN_VALUE both[] = {{colId("id", "emp"), i32(30)}, {colId("mgr", "emp"), i32(2)}};
    ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnsByValue(on("emp", boss), both, 2));
    EXPECT_EQ("id=30 mgr=2  | id=2 mgr=30  | id=3 mgr=30  | id=4 mgr=2 ", rows("emp", {"id", "mgr"}));
    EXPECT_EQ("2 3", staff(boss));
    EXPECT_EQ("30 4", staff(a)) << "the boss now works for 2";
    EXPECT_EQ("2:30 2:4 30:2 30:3", byManager());
}

// ca's row X refers to cb's row Y, whose primary key refers back to X:
// changing X's id cascades to Y's key, which cascades back into X's bref
// in X's own update.
TEST_F(CursorApiCascade, OwnersInACycleOfTwoTables) {
    const KIV_ROWID_T x = add("ca", {{"id", i32(1)}});
    const KIV_ROWID_T other = add("ca", {{"id", i32(2)}});
    add("cb", {{"aid", i32(1)}, {"x", i32(100)}});
    add("cb", {{"aid", i32(2)}, {"x", i32(200)}});
    ASSERT_EQ(sOKAY, set("ca", x, "bref", i32(1)));
    ASSERT_EQ(sOKAY, set("ca", other, "bref", i32(1)));

    ASSERT_EQ(sOKAY, set("ca", x, "id", i32(5)));
    EXPECT_EQ("aid=5 x=100  | aid=2 x=200 ", rows("cb", {"aid", "x"}));
    EXPECT_EQ("id=5 bref=5  | id=2 bref=5 ", rows("ca", {"id", "bref"}));
    // X is found through its key on bref at the new value.
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("bref", "ca"), &c));
    EXPECT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    EXPECT_EQ("5", nOf(c, "bref", "ca"));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    // Y's members through bref are both rows of ca.
    const KIV_REF_ID ref = sch_ref_constant(sch_col_ref(col("bref", "ca")));
    KIV_CURSOR y = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db_, tableId("cb"), &y));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(y));
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetMemberCount(y, ref, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(sOKAY, kiv_cursorFree(y));
}

// Deleting the boss deletes its staff and theirs through the
// self-reference; a row outside the boss's line stays.
TEST_F(CursorApiCascade, ADeletionCascadesThroughTheSelfReference) {
    const KIV_ROWID_T boss = add("emp", {{"id", i32(1)}});
    ASSERT_EQ(sOKAY, set("emp", boss, "mgr", i32(1)));
    add("emp", {{"id", i32(2)}, {"mgr", i32(1)}});
    add("emp", {{"id", i32(3)}, {"mgr", i32(2)}});
    add("emp", {{"id", i32(4)}});
    add("emp", {{"id", i32(5)}, {"mgr", i32(4)}});
    ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(on("emp", boss)));
    EXPECT_EQ("id=4 mgr=null  | id=5 mgr=4 ", rows("emp", {"id", "mgr"}));
    EXPECT_EQ("null:4 4:5", byManager());
}

} // namespace
