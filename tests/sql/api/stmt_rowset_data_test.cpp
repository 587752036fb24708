// stmt_rowset_data_test.cpp - reading the current row after a rowset
// fetch: the getters read the row of the rowset the cursor stands on (not
// the last row the executor read), and kiv_stmtGetDataAt reads a column of
// any row of the rowset by the row id that locates its large objects,
// starting the object again when it moves to another row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql_api_run.h"

namespace {
namespace rowset_data_test {

using kivtest::sqlapi::SqlApiTest;

constexpr char kRowsetDdl[] = "CREATE TABLE lob (id INT32 PRIMARY KEY, bl BLOB, n INT32);\n";
constexpr const char *kBlobs[] = {"first-blob", "second", "third-one"};

class RowsetDataTest : public SqlApiTest {
  protected:
    const char *ddl() const override { return kRowsetDdl; }
    void loadRows() override {
        ASSERT_NO_FATAL_FAILURE(insertRows("lob", {"id", "n"}, {{1, 10}, {2, 20}, {3, 30}}));
        ASSERT_NO_FATAL_FAILURE(writeLobs("lob", {{{"bl", kBlobs[0]}}, {{"bl", kBlobs[1]}}, {{"bl", kBlobs[2]}}}));
    }

    // sql executed on a statement with the cursor type.
    KIV_STMT executed(const char *sql, ZSQL_CURSOR_TYPE type) {
        KIV_STMT s = stmt();
        EXPECT_EQ(sOKAY, kiv_stmtSetCursorType(s, type));
        EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, sql)) << sql << ": " << lastInfo();
        return s;
    }
    static int32_t intCol(KIV_STMT s, uint16_t col) {
        int32_t n = -1;
        EXPECT_EQ(sOKAY, kiv_stmtGetColumnInt32(s, col, &n));
        return n;
    }
    // The next piece of at most max bytes of column col of the row with
    // that row id, or "<code>".
    static std::string pieceAt(KIV_STMT s, uint16_t col, KIV_ROWID_T rid, size_t max) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        const KIV_RETCODE rc = kiv_stmtGetDataAt(s, col, rid, &v, max);
        if (rc != sOKAY) return "<" + std::to_string(rc) + ">";
        if (v.type != KIV_BLOB || v.vt.pv == nullptr) return "<type " + std::to_string(v.type) + ">";
        return std::string(static_cast<const char *>(v.vt.pv), v.len);
    }
};

TEST_F(RowsetDataTest, TheGettersReadTheRowTheRowsetStandsOn) {
    KIV_STMT s = executed("SELECT id, n FROM lob", cursorTypeStatic);
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeFirst, 0, 3, nullptr, &rows, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(30, intCol(s, 2)); // the last row of the rowset
    // Rows 1 and 2 come back from the cache; the executor still stands on
    // row 3.
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeAbsolute, 1, 2, nullptr, &rows, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(2, intCol(s, 1));
    EXPECT_EQ(20, intCol(s, 2));
    KIV_TYPE type = KIV_NOVAL;
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnType(s, 2, &type));
    EXPECT_EQ(KIV_INT32, type);
    ASSERT_EQ(sOKAY, kiv_stmtSetCursorPosition(s, 1));
    EXPECT_EQ(1, intCol(s, 1));
    KIV_VALUE v;
    kiv_valueInit(&v);
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 2, &v, 0));
    EXPECT_EQ(10, v.vt.i32v);
}

TEST_F(RowsetDataTest, GetDataAtReadsEachRowsObjectByItsRowId) {
    KIV_STMT s = executed("SELECT id, bl FROM lob", cursorTypeForwardOnly);
    ZSQL_ROW *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, kiv_stmtFetchScroll(s, fetchTypeNext, 0, 3, nullptr, &rows, &count)) << lastInfo();
    ASSERT_EQ(3u, count);
    const KIV_ROWID_T r0 = rows[0].rowId, r1 = rows[1].rowId, r2 = rows[2].rowId;
    ASSERT_NE(0u, r0);
    ASSERT_NE(r0, r1);
    ASSERT_NE(r1, r2);
    // Pieces of one row follow each other; another row starts from its
    // beginning, and so does a row read again after another.
    EXPECT_EQ("first", pieceAt(s, 2, r0, 5));
    EXPECT_EQ("-blob", pieceAt(s, 2, r0, 5));
    EXPECT_EQ("secon", pieceAt(s, 2, r1, 5));
    EXPECT_EQ("third-one", pieceAt(s, 2, r2, 100));
    EXPECT_EQ("first-blob", pieceAt(s, 2, r0, 100));
    KIV_VALUE v;
    kiv_valueInit(&v);
    EXPECT_EQ(sNODATA, kiv_stmtGetDataAt(s, 2, r0, &v, 100));
    // The current row's object is read from its own row again, wherever
    // the reads above left the object's cursor.
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 2, &v, 100));
    EXPECT_EQ(std::string(kBlobs[2]), std::string(static_cast<const char *>(v.vt.pv), v.len));
    char text[32] = "";
    ASSERT_EQ(sOKAY, kiv_stmtGetDataAt(s, 2, r1, &v, 100)); // the object's cursor goes to row 2
    size_t len = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetColumnString(s, 2, text, sizeof text, &len));
    EXPECT_STREQ(kBlobs[2], text);
    // A column that is not a large object comes from the row too.
    ASSERT_EQ(sOKAY, kiv_stmtGetDataAt(s, 1, r1, &v, 0));
    EXPECT_EQ(2, v.vt.i32v);
    // Refusals.
    EXPECT_EQ(eSQL_ROWVALUE, kiv_stmtGetDataAt(s, 2, r2 + r1 + r0, &v, 10));
    EXPECT_EQ(eSQL_COLNUMBER, kiv_stmtGetDataAt(s, 3, r0, &v, 10));
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetDataAt(s, 2, r0, nullptr, 10));
    EXPECT_EQ(eINVHANDLE, kiv_stmtGetDataAt(nullptr, 2, r0, &v, 10));
}

TEST_F(RowsetDataTest, GetDataAtNeedsARowset) {
    KIV_STMT s = executed("SELECT id, bl FROM lob", cursorTypeForwardOnly);
    KIV_VALUE v;
    kiv_valueInit(&v);
    EXPECT_EQ(eSQL_CURSTATE, kiv_stmtGetDataAt(s, 2, 1, &v, 10));
    KIV_VALUE *vals = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtFetch(s, &vals, nullptr));
    EXPECT_EQ(eSQL_ROWVALUE, kiv_stmtGetDataAt(s, 2, 1, &v, 10));
    // kiv_stmtGetData reads the row fetched.
    ASSERT_EQ(sOKAY, kiv_stmtGetData(s, 2, &v, 100));
    EXPECT_EQ(std::string(kBlobs[0]), std::string(static_cast<const char *>(v.vt.pv), v.len));
}

} // namespace rowset_data_test
} // namespace
