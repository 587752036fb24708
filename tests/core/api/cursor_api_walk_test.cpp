// cursor_api_walk_test.cpp - the main paths of the public cursor calls as an
// application uses them: walks that read each row struct, moves to keys,
// values, row ids and other cursors' positions, the reads of one row in
// every form, and changes through the cursor that the handle's other
// cursors see.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cursor_api_fixture.h"

namespace {

using kivtest::CursorApiTest;
using kivtest::i32;
using kivtest::null;

class CursorApiWalk : public CursorApiTest {
  protected:
    size_t rowLength() const { return sch_tbl_byte_len_ex(table("item"), 4); }
    // A key walk standing on the row with that n.
    KIV_CURSOR keyAt(int32_t n) {
        KIV_CURSOR c = byN();
        const std::vector<uint8_t> k = keyStruct("n", {i32(n)});
        EXPECT_EQ(sOKAY, kiv_cursorMoveToKey(c, keyId("n"), k.data(), k.size()));
        return c;
    }
    uint64_t membersOfOwner(KIV_SLOT ownerSlot) {
        uint64_t count = 0;
        EXPECT_EQ(sOKAY, kiv_cursorGetMemberCount(at(ownerSlot, "own"), refId(), &count));
        return count;
    }
};

// Forward with first and next, each row read whole as the table's struct;
// back with last and previous.
TEST_F(CursorApiWalk, AWalkReadsEveryRowStructInEitherDirection) {
    KIV_CURSOR c = scan();
    std::vector<uint8_t> row(rowLength());
    std::string forward;
    for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc != sENDOFCURSOR; rc = kiv_cursorMoveToNext(c)) {
        ASSERT_EQ(sOKAY, rc);
        size_t bytesOut = 0;
        ASSERT_EQ(sOKAY, kiv_cursorReadRow(c, row.data(), 0, &bytesOut));
        EXPECT_EQ(row.size(), bytesOut);
        forward += std::to_string(field(row, "n")) + ":" + std::to_string(field(row, "oid")) + " ";
    }
    EXPECT_EQ("6:10 5:10 4:10 3:20 2:" + std::to_string(INT32_MIN) + " 1:" + std::to_string(INT32_MIN) + " ", forward);
    EXPECT_EQ(CURSOR_AFTER_LAST, status(c));
    calls_.clear();
    EXPECT_EQ(eINVITERATION, kiv_cursorMoveToNext(c));
    EXPECT_EQ(1u, calls_.size());

    std::string back;
    for (KIV_RETCODE rc = kiv_cursorMoveToLast(c); rc != sENDOFCURSOR; rc = kiv_cursorMoveToPrevious(c)) {
        ASSERT_EQ(sOKAY, rc);
        ASSERT_EQ(sOKAY, kiv_cursorReadRow(c, row.data(), row.size(), nullptr));
        back += std::to_string(field(row, "n"));
    }
    EXPECT_EQ("123456", back);
    EXPECT_EQ(CURSOR_BEFORE_FIRST, status(c));
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetCount(c, &count));
    EXPECT_EQ(6u, count);

    // A closed cursor keeps its kind and walks again.
    EXPECT_EQ(sOKAY, kiv_cursorClose(c));
    EXPECT_EQ("6 5 4 3 2 1", walk(c));
}

// Key values as structs, as values and as search arguments; a value no row
// holds leaves a key walk between keys, where its next move goes on.
TEST_F(CursorApiWalk, MovesToKeysValuesAndRowIds) {
    KIV_CURSOR c = byN();
    const KIV_KEY_ID key = keyId("n");
    struct Case {
        const char *name;
        std::vector<int32_t> value; // n sought
        int form;                   // 0 struct, 1 search key, 2 values, 3 search value
        KIV_RETCODE code;
        const char *then; // the row stood on, or the rest of the walk
    };
    const Case cases[] = {
        {"struct", {3}, 0, sOKAY, "3"},
        {"search key", {5}, 1, sOKAY, "5"},
        {"values", {2}, 2, sOKAY, "2"},
        {"search value", {6}, 3, sOKAY, "6"},
        {"below all", {0}, 0, sNOTFOUND, "1 2 3 4 5 6"},
        {"between", {40}, 2, sNOTFOUND, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<KIV_VALUE> values;
        for (int32_t v : k.value) values.push_back(i32(v));
        const std::vector<uint8_t> s = keyStruct("n", values);
        const KIV_SEARCH_KEY sk{s.data(), s.size(), 0, 0};
        const KIV_SEARCH_VALUE sv{values.data(), static_cast<uint16_t>(values.size()), 0};
        KIV_RETCODE rc = eSYS_ERROR;
        switch (k.form) {
            case 0:
                rc = kiv_cursorMoveToKey(c, key, s.data(), s.size());
                break;
            case 1:
                rc = kiv_cursorMoveToSearchKey(c, key, &sk);
                break;
            case 2:
                rc = kiv_cursorMoveToValue(c, key, values.data(), static_cast<uint32_t>(values.size()));
                break;
            default:
                rc = kiv_cursorMoveToSearchValue(c, key, &sv);
        }
        EXPECT_EQ(k.code, rc);
        if (rc == sOKAY) {
            EXPECT_EQ(CURSOR_AT_ROW, status(c));
            EXPECT_EQ(k.then, nOf(c));
        } else {
            EXPECT_EQ(CURSOR_BETWEEN, status(c));
            EXPECT_EQ(k.then, rest(c));
        }
    }
    // A count of values no search can hold is refused before anything is
    // read, instead of being cut to a few columns.
    const KIV_VALUE one = i32(3);
    calls_.clear();
    EXPECT_EQ(eKEYCOLCOUNTMISMATCH, kiv_cursorMoveToValue(c, key, &one, 65537));
    EXPECT_EQ(1u, calls_.size());

    // A table scan finds the row through the key, or refuses.
    KIV_CURSOR s = scan();
    const std::vector<uint8_t> k4 = keyStruct("n", {i32(4)}), k40 = keyStruct("n", {i32(40)});
    EXPECT_EQ(sOKAY, kiv_cursorMoveToKey(s, key, k4.data(), k4.size()));
    KIV_ROWID_T row = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetRowId(s, &row));
    EXPECT_EQ(rid(3), row);
    EXPECT_EQ(eNOTINCURSOR, kiv_cursorMoveToKey(s, key, k40.data(), k40.size()));
    EXPECT_EQ("4", nOf(s)) << "the refused move left it";
    EXPECT_EQ(sOKAY, kiv_cursorMoveToRowId(s, rid(5)));
    EXPECT_EQ("2", nOf(s));
}

// Every read of one row: buffers, text, values, keys.
TEST_F(CursorApiWalk, ReadsOfTheCurrentRowInEveryForm) {
    KIV_CURSOR c = at(2); // n 5, name "b", owner 10
    int32_t n = 0;
    size_t out = 0;
    EXPECT_EQ(sOKAY, kiv_cursorReadColumn(c, colId("n"), &n, sizeof n, &out));
    EXPECT_EQ(5, n);
    EXPECT_EQ(sizeof n, out);
    char text[16] = {};
    EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoString(c, colId("n"), text, sizeof text, nullptr));
    EXPECT_STREQ("5", text);
    EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoString(c, colId("name"), text, sizeof text, nullptr));
    EXPECT_STREQ("b", text);
    KIV_VALUE v{};
    EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, colId("oid"), 0, &v));
    EXPECT_EQ("10", kivtest::show(v));

    std::vector<KIV_COLUMN_VALUE> all(sch_tbl_num_cols(table("item")));
    EXPECT_EQ(sOKAY, kiv_cursorReadRowIntoValues(c, all.data(), static_cast<uint32_t>(all.size())));
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(colId("n"), all[0].columnId);
    EXPECT_EQ("5", kivtest::show(all[0].value));
    ASSERT_EQ(vsOKAY, all[1].value.status);
    EXPECT_EQ("b", std::string(all[1].value.vt.cv, strnlen(all[1].value.vt.cv, all[1].value.len)));
    EXPECT_EQ("10", kivtest::show(all[2].value));
    EXPECT_EQ(vsOKAY, all[3].value.status);
    ASSERT_EQ(4u, all[3].value.elts);
    EXPECT_EQ(0, std::memcmp(all[3].value.vt.da, boxes_[1].data(), 4 * sizeof(double)));

    KIV_COLUMN_VALUE_EX some[2] = {{colId("oid"), {}, 0}, {colId("n"), {}, 0}};
    EXPECT_EQ(sOKAY, kiv_cursorReadColumnsIntoValues(c, some, 2));
    EXPECT_EQ("10 5", kivtest::show(some[0].value) + " " + kivtest::show(some[1].value));

    std::vector<uint8_t> key(64);
    EXPECT_EQ(sOKAY, kiv_cursorReadKey(c, keyId("n"), key.data(), key.size(), &out));
    key.resize(out);
    EXPECT_EQ(keyStruct("n", {i32(5)}), key);
    KIV_COLUMN_VALUE keyValue[1] = {};
    EXPECT_EQ(sOKAY, kiv_cursorReadKeyIntoValue(c, keyId("n"), keyValue, 1));
    EXPECT_EQ("5", kivtest::show(keyValue[0].value));

    // What the cursor is.
    KIV_DB db = nullptr;
    SCH_TBL_INFO_C ti = nullptr;
    KIV_TABLE_ID tableIdOut = 0;
    KIV_ROWID_T row = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetDatabase(c, &db));
    EXPECT_EQ(sOKAY, kiv_cursorGetTable(c, &ti));
    EXPECT_EQ(sOKAY, kiv_cursorGetTableId(c, &tableIdOut));
    EXPECT_EQ(sOKAY, kiv_cursorGetRowId(c, &row));
    EXPECT_EQ(db_, db);
    EXPECT_EQ(table("item"), ti);
    EXPECT_EQ(tableId("item"), tableIdOut);
    EXPECT_EQ(rid(2), row);

    // A NULL column is no failure.
    EXPECT_EQ(sNULLVAL, kiv_cursorReadColumn(at(5), colId("oid"), &n, sizeof n, nullptr));
}

// Changes through the cursor, each seen by the rows and the links.
TEST_F(CursorApiWalk, ChangesThroughTheCursor) {
    KIV_CURSOR c = at(2); // n 5, owner 10
    const KIV_VALUE fifty = i32(50);
    EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId("n"), &fifty));
    EXPECT_EQ("50", nOf(c));
    const int32_t sixty = 60;
    EXPECT_EQ(sOKAY, kiv_cursorUpdateColumn(c, colId("n"), &sixty, sizeof sixty));
    EXPECT_EQ("60", nOf(c));
    EXPECT_EQ(sOKAY, kiv_cursorUpdateColumn(c, colId("oid"), nullptr, 0)) << "a NULL value sets NULL";
    EXPECT_EQ("null", nOf(c, "oid"));
    EXPECT_EQ(2u, membersOfOwner(1));

    const KIV_COLUMN_VALUE both[2] = {{colId("n"), i32(70)}, {colId("oid"), i32(20)}};
    EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnsByValue(c, both, 2));
    EXPECT_EQ("70", nOf(c));
    EXPECT_EQ(2u, membersOfOwner(2));

    std::vector<uint8_t> row(rowLength());
    ASSERT_EQ(sOKAY, kiv_cursorReadRow(c, row.data(), 0, nullptr));
    const int32_t eighty = 80;
    std::memcpy(&row[sch_col_offset(col("n", "item"))], &eighty, sizeof eighty);
    EXPECT_EQ(sOKAY, kiv_cursorUpdateRow(c, row.data(), row.size()));
    EXPECT_EQ("80", nOf(c));
    EXPECT_EQ("1 2 3 4 6 80", walk(byN()));

    // A key walk whose key the change moves stands on the row at its old
    // place and walks on from the new one.
    KIV_CURSOR k = keyAt(3); // row 4
    const KIV_VALUE zero = i32(0);
    EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(k, colId("n"), &zero));
    EXPECT_EQ(CURSOR_CHANGED, status(k));
    EXPECT_EQ("1 2 4 6 80", rest(k));

    // A deletion: the deleting cursor and every other cursor on the row
    // stand on its place.
    KIV_CURSOR d = at(1); // n 6
    KIV_CURSOR other = keyAt(6);
    EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(d));
    EXPECT_EQ(CURSOR_DELETED, status(d));
    EXPECT_EQ(CURSOR_DELETED, status(other));
    KIV_ROWID_T gone = 0;
    EXPECT_EQ(eDELETED, kiv_cursorGetRowId(d, &gone));
    EXPECT_EQ("80 4 0 2 1", rest(d));
    EXPECT_EQ("80", rest(other));
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetCount(scan(), &count));
    EXPECT_EQ(5u, count);

    // Without a write lock nothing changes.
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, read());
    calls_.clear();
    EXPECT_EQ(eNOSTARTUPDATE, kiv_cursorUpdateColumnByValue(c, colId("n"), &fifty));
    EXPECT_EQ(eNOSTARTUPDATE, kiv_cursorDeleteRow(c));
    EXPECT_EQ(2u, calls_.size());
    EXPECT_EQ("80", nOf(c));
}

// Positions of two cursors: compared in the first one's walking order, and
// taken over by a move.
TEST_F(CursorApiWalk, ComparingAndTakingOverPositions) {
    KIV_CURSOR two = keyAt(2), four = keyAt(4);
    KIV_CURSOR after = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivGetAfterLast(&after));
    struct Case {
        const char *name;
        KIV_CURSOR a, b;
        KIV_CURSOR_COMPARE order;
    };
    const Case cases[] = {
        {"lower first", two, four, CURSOR_BEFORE},
        {"higher first", four, two, CURSOR_AFTER},
        {"itself", two, two, CURSOR_EQUAL},
        {"a scan on the same row", at(5), two, CURSOR_EQUAL},
        {"the after-last sentinel", four, after, CURSOR_BEFORE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR_COMPARE order = k.order == CURSOR_EQUAL ? CURSOR_AFTER : CURSOR_EQUAL; // not the answer
        EXPECT_EQ(sOKAY, kiv_cursorComparePosition(k.a, k.b, &order));
        EXPECT_EQ(k.order, order);
    }
    // A cursor whose one row is gone cannot be placed.
    KIV_CURSOR single = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetSelf(at(6), &single));
    keep(single);
    ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(at(6)));
    calls_.clear();
    KIV_CURSOR_COMPARE order = CURSOR_EQUAL;
    EXPECT_EQ(eDELETED, kiv_cursorComparePosition(two, single, &order));
    EXPECT_EQ("cursorComparePosition", recordedInfo());
    EXPECT_EQ(1u, calls_.size());

    KIV_CURSOR s = scan();
    EXPECT_EQ(sOKAY, kiv_cursorMoveToPosition(s, four));
    EXPECT_EQ("4", nOf(s));
    EXPECT_EQ("3 2", rest(s)) << "on in row-id order";
    EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToPosition(four, after));
    EXPECT_EQ(CURSOR_AFTER_LAST, status(four));
}

} // namespace
