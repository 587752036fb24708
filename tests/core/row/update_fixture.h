// update_fixture.h - the schema and rows that the row update tests share:
// the insertion schema (table it and its owners in own) with an owner table
// o whose rows own rows of r (RESTRICT), ci (CASCADE, its referencing
// column indexed), cn (CASCADE, no index) and n (SET NULL, indexed), and s,
// a member of own kept in order of k.
//
// it: row 1 (owner 10, a two-chunk blob doc, a text note), row 2 (owner
// 20), row 3 deleted. o: 10 owns r's row, 20 two rows each of ci, cn and n,
// 30 none. s: three rows of own 10 with k = 1, 2, 3.
#pragma once

#include <string>

#include "kivrowid.h"
#include "row_insert_fixture.h"

namespace kivtest {

inline const char *const kUpdateDdl =
    "CREATE TABLE o (id INT32 PRIMARY KEY, u INT32, doc BLOB);\n"
    "CREATE TABLE r (x INT32, oid INT32 REFERENCES o ON UPDATE RESTRICT);\n"
    "CREATE TABLE ci (x INT32, oid INT32 REFERENCES o ON UPDATE CASCADE, KEY (oid));\n"
    "CREATE TABLE cn (x INT32, oid INT32 REFERENCES o ON UPDATE CASCADE);\n"
    "CREATE TABLE n (x INT32, oid INT32 REFERENCES o ON UPDATE SET NULL, KEY (oid));\n"
    "CREATE TABLE s (x INT32, k INT32, oid INT32 REFERENCES own ORDER BY (k));\n";

inline KIV_VALUE rowIdValue(KIV_SLOT slot) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_ROWID;
    v.vt.ridv = kiv_rowidEncode(0, slot);
    return v;
}

class UpdateTest : public InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert(kUpdateDdl);
        ASSERT_FALSE(HasFatalFailure());
        KIV_SLOT s = 0;
        KIV_ROW_VALUE first = rowValue(1);
        set(first, "oid", i32(10));
        set(first, "doc", lob(doc_));
        set(first, "note", lob(note_, KIV_CLOB));
        ASSERT_EQ(sOKAY, insert(first, &s));
        KIV_ROW_VALUE second = rowValue(2);
        set(second, "oid", i32(20));
        ASSERT_EQ(sOKAY, insert(second, &s));
        ASSERT_EQ(sOKAY, insert(rowValue(3), &s));
        ASSERT_EQ(sOKAY, delete_row(nullptr, table("it"), 3, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                                    KIV_FALSE, err(), dbi()));
        for (int32_t id : {10, 20, 30}) add("o", {{"id", id}, {"u", id}});
        add("r", {{"x", 1}, {"oid", 10}});
        for (const char *tbl : {"ci", "cn", "n"}) {
            for (int32_t x : {1, 2}) add(tbl, {{"x", x}, {"oid", 20}});
        }
        for (int32_t x : {1, 2, 3}) add("s", {{"x", x}, {"k", x}, {"oid", 10}});
    }

    // Every table of the schema as a reader sees it.
    World all() { return world({"own", "it", "o", "r", "ci", "cn", "n", "s"}); }
    // The cached status of a row (clean: not written since the last flush).
    KIV_DB_OBJ_STATUS status(const char *tbl, KIV_SLOT slot) {
        KIV_DB_OBJ_STATUS st = KIV_DB_OBJ_STATUS_UNKNOWN;
        EXPECT_EQ(sOKAY, dio_get_item(table(tbl), sch_tbl_drawer(table(tbl)), slot, NOPGHOLD, dio_read_row, nullptr,
                                      nullptr, &st, err(), dbi()));
        return st;
    }

    const std::string doc_ = std::string(4000, 'd') + std::string(1000, 'e');
    const std::string note_ = "a note of some length";
};

} // namespace kivtest
