// cursor_update_test.cpp - updating and deleting the current row and
// writing its blobs through a cursor: one table of refusals (each leaves the
// table and the cursor as they were, with the code and info recorded), the
// four updates and what they tell the other cursors (nothing when a value
// stays, a repositioning by value when a key changes, the cursor's own
// changed key), deletions seen from every kind of cursor on the row, and
// blob writes, growth, cuts and the resetting of other cursors' positions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/cursor/cursor_adjust.h"
#include "cursor_update_fixture.h"

namespace {
namespace cursor_update_test {

using kivtest::i32;
using kivtest::text;

class CursorUpdate : public kivtest::CursorUpdateTest {
  protected:
    const DB_KEY_CURSOR_CTX *keyCtx(KIV_CURSOR c) const { return static_cast<const DB_KEY_CURSOR_CTX *>(c->ctx); }
    // The stored row of slot in the table's struct (four bytes per
    // character: the stored layout).
    std::vector<uint8_t> rowStruct(KIV_SLOT slot) {
        db_->config.bytes_per_utf8_char = 4;
        std::vector<uint8_t> buff(sch_tbl_byte_len(table("it")));
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        EXPECT_EQ(sOKAY, dio_get_row(table("it"), slot, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
        if (row == nullptr) return buff;
        EXPECT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);
        std::memcpy(buff.data(), row->data.buffer.col_data, buff.size());
        dio_release(h);
        return buff;
    }
    void putInt(std::vector<uint8_t> &buff, const char *column, int32_t v) {
        std::memcpy(buff.data() + sch_col_offset(col(column, "it")), &v, sizeof v);
    }
};

KIV_VALUE rowIdValue(KIV_SLOT slot) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_ROWID;
    v.vt.ridv = kiv_rowidEncode(0, slot);
    return v;
}

KIV_RETCODE refuseTriggers(KIV_DB, SCH_TBL_INFO_C) { return eSQL_NOTINTRIGGER; }

// Every refusal leaves the rows, their keys, links and blobs and the cursor
// as they were, and records its code with the info of the check that made
// it ("" when the row engine raised it with its own).
TEST_F(CursorUpdate, RefusedChangesLeaveTheTableAndTheCursorAsTheyWere) {
    const KIV_VALUE nine = i32(9);
    struct Case {
        const char *what;
        std::function<KIV_CURSOR()> cursor;
        std::function<KIV_RETCODE(KIV_CURSOR)> op;
        KIV_RETCODE code;
        const char *info;
    };
    auto byValue = [](const char *column, KIV_VALUE v) {
        return [column, v](KIV_CURSOR c) {
            return cursorUpdateTableColumnByValue(c, sch_col_constant(sch_find_col_by_name(c->ti, column)), &v);
        };
    };
    auto lobCheck = [this](const char *column, const char *fcnName) {
        return [this, column, fcnName](KIV_CURSOR c) {
            SCH_COL_INFO_C ci = nullptr;
            return checkUpdateLob(c, colId(column), fcnName, &ci);
        };
    };
    auto deleted = [this](KIV_SLOT slot) {
        KIV_CURSOR c = scanAt(slot);
        EXPECT_EQ(sOKAY, cursorDeleteRow(c));
        return c;
    };
    const int32_t four = 4;
    const std::vector<Case> cases = {
        {"update at before-first", [this] { return scanAt(0); }, byValue("b", nine), eNOCURRENTROW,
         "validateUpdateTableColumn"},
        {"update of the row-id primary key", [this] { return scanAt(2); }, byValue("rid", rowIdValue(4)),
         eSQL_UPDROWIDPK, "validateUpdateTableColumn"},
        {"update of a column of another table", [this] { return scanAt(2); },
         [&](KIV_CURSOR c) { return cursorUpdateTableColumnByValue(c, colId("name", "own"), &nine); }, eINVCURSORCOL,
         "validateUpdateTableColumn"},
        {"update of a deleted row", [&] { return deleted(2); }, byValue("b", nine), eNOCURRENTROW,
         "validateUpdateTableColumn"},
        {"a unique value another row holds", [this] { return scanAt(2); }, byValue("b", i32(3)), eDUPLICATE, ""},
        {"a unique value through a row update", [this] { return scanAt(2); },
         [this](KIV_CURSOR c) {
             const KIV_COLUMN_VALUE v[] = {{colId("a"), i32(7)}, {colId("h"), i32(4)}};
             return cursorUpdateTableColumnsByValue(c, v, 2);
         },
         eDUPLICATE, "update_column_from_column_values: key H"},
        {"NULL into a not-null column", [this] { return scanAt(2); },
         [this](KIV_CURSOR c) { return cursorUpdateTableColumn(c, colId("v"), nullptr, 0); }, eNULLCOLUMNVALUE, ""},
        {"a buffer shorter than the column", [this] { return scanAt(2); },
         [&](KIV_CURSOR c) { return cursorUpdateTableColumn(c, colId("b"), &four, 2); }, eBADDATALEN,
         "cusrsorUpdateTableColumn"},
        {"a value of another type", [this] { return scanAt(2); }, byValue("v", text("nine")), eTYPEMISMATCH,
         "updateColumnByValue: column V"},
        {"more values than the table has columns", [this] { return scanAt(2); },
         [&](KIV_CURSOR c) {
             const std::vector<KIV_COLUMN_VALUE> v(sch_tbl_num_cols(c->ti) + 1u, KIV_COLUMN_VALUE{colId("a"), nine});
             return cursorUpdateTableColumnsByValue(c, v.data(), static_cast<uint32_t>(v.size()));
         },
         eBADDATALEN, "cursorUpdateTableColumnsByValue"},
        {"values at before-first", [this] { return scanAt(0); },
         [&](KIV_CURSOR c) {
             const KIV_COLUMN_VALUE v{colId("a"), nine};
             return cursorUpdateTableColumnsByValue(c, &v, 1);
         },
         eNOCURRENTROW, "cursorUpdateTableColumnsByValue"},
        {"a row struct too short", [this] { return scanAt(2); },
         [&](KIV_CURSOR c) { return cursorUpdateTableRow(c, &four, sizeof four); }, eBADDATALEN,
         "cursorUpdateTableRow"},
        {"a row struct at before-first", [this] { return scanAt(0); },
         [&](KIV_CURSOR c) { return cursorUpdateTableRow(c, &four, 0); }, eNOCURRENTROW, "cursorUpdateTableRow"},
        {"delete through a status cursor", [this] { return statusCursor(); }, cursorDeleteRow, eREADONLYCURSOR,
         "cursorDelete"},
        {"delete twice through one cursor", [&] { return deleted(2); }, cursorDeleteRow, eNOCURRENTROW, "cursorDelete"},
        {"delete at before-first", [this] { return scanAt(0); }, cursorDeleteRow, eNOCURRENTROW, "cursorDelete"},
        {"delete next to a row",
         [this] {
             KIV_CURSOR c = scanAt(2);
             c->status = CURSOR_STATUS_BETWEEN_ROWS; // as after a move to another cursor's place
             return c;
         },
         cursorDeleteRow, eNOCURRENTROW, "cursorDelete"},
        {"blob write through a status cursor", [this] { return statusCursor(); }, lobCheck("doc", "cursorSetBlobSize"),
         eREADONLYCURSOR, "cursorSetBlobSize"},
        {"blob write into a column that is no blob", [this] { return scanAt(2); }, lobCheck("b", "cursorUpdateBlob"),
         eNOTBLOB, "cursorUpdateBlob"},
        {"blob write into another table's column", [this] { return scanAt(2); },
         [this](KIV_CURSOR c) {
             SCH_COL_INFO_C ci = nullptr;
             return checkUpdateLob(c, colId("name", "own"), "cursorUpdateBlob", &ci);
         },
         eINVCURSORCOL, "cursorUpdateBlob"},
        {"blob write at before-first", [this] { return scanAt(0); }, lobCheck("doc", "cursorUpdateBlob"), eNOCURRENTROW,
         "cursorUpdateBlob"},
        {"text written into a deleted row", [&] { return deleted(3); },
         [this](KIV_CURSOR c) { return cursorUpdateClob(c, colId("note"), 0, "x", 1); }, eNOCURRENTROW,
         "cursorUpdateBlob"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case in a mark of its own, rolled back after it: the cases
        // start from the same rows.
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "case", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        KIV_CURSOR c = k.cursor();
        ASSERT_NE(nullptr, c);
        const kivtest::World before = itWorld();
        const std::string cursorBefore = show(c);
        clearRecord();
        EXPECT_EQ(k.code, k.op(c));
        const std::string got = recorded();
        EXPECT_EQ(std::to_string(k.code), got.substr(0, got.find(' ')));
        if (*k.info != '\0') {
            EXPECT_EQ(std::to_string(k.code) + " " + k.info, got);
        }
        EXPECT_EQ(before, itWorld());
        EXPECT_EQ(cursorBefore, show(c));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        release(c);
        ASSERT_EQ(sOKAY, transEndRollback(mark));
    }
    checkAll();
}

// The SQL engine's trigger check runs before any change and its refusal
// stops it.
TEST_F(CursorUpdate, TheTriggerCheckCanRefuseEveryChange) {
    db_->trigOnFcn = refuseTriggers;
    db_->trigCheck = KIV_TRUE;
    KIV_CURSOR c = scanAt(2);
    const kivtest::World before = itWorld();
    const KIV_VALUE nine = i32(9);
    const KIV_COLUMN_VALUE v{colId("a"), nine};
    const std::vector<uint8_t> row = rowStruct(2);
    EXPECT_EQ(eSQL_NOTINTRIGGER, cursorUpdateTableColumnByValue(c, colId("b"), &nine));
    EXPECT_EQ(eSQL_NOTINTRIGGER, cursorUpdateTableColumnsByValue(c, &v, 1));
    EXPECT_EQ(eSQL_NOTINTRIGGER, cursorUpdateTableRow(c, row.data(), row.size()));
    EXPECT_EQ(eSQL_NOTINTRIGGER, cursorDeleteRow(c));
    EXPECT_EQ(before, itWorld());
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    db_->trigCheck = KIV_FALSE;
    EXPECT_EQ(sOKAY, cursorDeleteRow(c));
}

// Each update changes the row it stands on, through the key entries and
// links the columns are in.
TEST_F(CursorUpdate, EachUpdateChangesTheCurrentRow) {
    KIV_CURSOR c = scanAt(2);
    const int32_t twenty = 20;
    ASSERT_EQ(sOKAY, cursorUpdateTableColumn(c, colId("b"), &twenty, 0));
    const KIV_VALUE a = i32(21);
    ASSERT_EQ(sOKAY, cursorUpdateTableColumnByValue(c, colId("a"), &a));
    // A column of another table among the values is passed over.
    const KIV_COLUMN_VALUE vh[] = {
        {colId("v"), i32(22)}, {colId("h"), i32(23)}, {colId("oid"), i32(30)}, {colId("name", "own"), text("x")}};
    clearRecord();
    ASSERT_EQ(sOKAY, cursorUpdateTableColumnsByValue(c, vh, 4));
    EXPECT_EQ("0", recorded()) << "nothing raised";
    EXPECT_EQ("20 21 22 23", column(2, "b") + " " + column(2, "a") + " " + column(2, "v") + " " + column(2, "h"));
    EXPECT_EQ(3u, ownerOf(2));
    std::vector<uint8_t> row = rowStruct(2);
    putInt(row, "v", 24);
    putInt(row, "b", 25);
    ASSERT_EQ(sOKAY, cursorUpdateTableRow(c, row.data(), row.size()));
    EXPECT_EQ("24 25 21 23", column(2, "v") + " " + column(2, "b") + " " + column(2, "a") + " " + column(2, "h"));
    EXPECT_EQ((std::vector<std::string>{"1=1", "3=3", "4=4", "5=5", "2=25"}), entries(key("b")));
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status) << "a table scan has no key to change";
    EXPECT_EQ("3 4 5", onward(c));

    // A large object from a buffer: its bytes, an empty value (not NULL)
    // for none, NULL for no buffer.
    ASSERT_EQ(sOKAY, cursorUpdateTableColumn(c, colId("doc"), "hello", 5));
    EXPECT_EQ("hello", blob(2));
    ASSERT_EQ(sOKAY, cursorUpdateTableColumn(c, colId("doc"), "", 0));
    EXPECT_EQ("", blob(2));
    EXPECT_TRUE(blobHasValue(2));
    ASSERT_EQ(sOKAY, cursorUpdateTableColumn(c, colId("doc"), nullptr, 0));
    EXPECT_FALSE(blobHasValue(2));
    checkAll();
}

// A column set to the value it has is not written (the row stays clean
// after a flush) and no cursor hears of it; a new value is written and the
// key cursors elsewhere on the key find their place again.
TEST_F(CursorUpdate, AColumnSetToItsValueWritesNothingAndTellsNoCursor) {
    ASSERT_EQ(sOKAY, dio_flush(db_));
    KIV_CURSOR scan = scanAt(2);
    KIV_CURSOR own = keyAt("b", 2);
    KIV_CURSOR other = keyAt("b", 4);
    ASSERT_EQ(KEYFOUND, keyCtx(other)->kc.lstat);
    const KIV_VALUE two = i32(2);
    const int32_t twoInt = 2;
    ASSERT_EQ(sOKAY, cursorUpdateTableColumnByValue(scan, colId("b"), &two));
    ASSERT_EQ(sOKAY, cursorUpdateTableColumn(scan, colId("b"), &twoInt, sizeof twoInt));
    ASSERT_EQ(sOKAY, own->fcns->updateColByValue(own, colId("b"), &two));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, rowStatus(2));
    EXPECT_EQ(KEYFOUND, keyCtx(other)->kc.lstat);
    EXPECT_EQ(KEYFOUND, keyCtx(own)->kc.lstat);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, own->status);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, other->status);

    const KIV_VALUE six = i32(6);
    ASSERT_EQ(sOKAY, cursorUpdateTableColumnByValue(scan, colId("b"), &six));
    EXPECT_EQ(KIV_DB_OBJ_STATUS_UPDATED_DIRTY, rowStatus(2));
    EXPECT_EQ(KEYREPOS, keyCtx(other)->kc.lstat);
    EXPECT_EQ("5 2", onward(other));
}

// A key column changed through a table scan: a key cursor on that key
// standing on another row is marked to find its place again by value, and
// its next move goes on from there; a key cursor of another key is not
// touched.
TEST_F(CursorUpdate, AKeyChangedThroughAScanRepositionsKeyCursorsElsewhere) {
    KIV_CURSOR onB = keyAt("b", 2);
    KIV_CURSOR onA = keyAt("a", 1);
    KIV_CURSOR scan = scanAt(4);
    const KIV_VALUE ten = i32(10);
    ASSERT_EQ(sOKAY, cursorUpdateTableColumnByValue(scan, colId("b"), &ten));
    EXPECT_EQ(KEYREPOS, keyCtx(onB)->kc.lstat);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, onB->status);
    EXPECT_EQ(KEYFOUND, keyCtx(onA)->kc.lstat);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, scan->status);
    std::string walked;
    while (onB->fcns->next(onB) == sOKAY) walked += std::to_string(kiv_rowidDecode(onB->curr_row, nullptr)) + " ";
    EXPECT_EQ("3 5 4 ", walked);
}

// A key cursor whose own row's key changes through it, by each of the
// three value and row updates, reports the change; its next move goes on
// from the row's new place. The same holds for an R-tree window cursor
// whose row gets a new box, while an update that moves no entry of its key
// leaves it on the row.
TEST_F(CursorUpdate, ACursorWhoseOwnKeyChangesReportsIt) {
    using Update = std::function<KIV_RETCODE(KIV_CURSOR, int32_t)>;
    const std::vector<std::pair<const char *, Update>> updates = {
        {"column by value",
         [this](KIV_CURSOR c, int32_t b) {
             const KIV_VALUE v = i32(b);
             return c->fcns->updateColByValue(c, colId("b"), &v);
         }},
        {"columns by value",
         [this](KIV_CURSOR c, int32_t b) {
             const KIV_COLUMN_VALUE v{colId("b"), i32(b)};
             return c->fcns->updateColsByValue(c, &v, 1);
         }},
        {"row",
         [this](KIV_CURSOR c, int32_t b) {
             std::vector<uint8_t> row = rowStruct(static_cast<KIV_SLOT>(kiv_rowidDecode(c->curr_row, nullptr)));
             putInt(row, "b", b);
             return c->fcns->updateRow(c, row.data(), 0);
         }},
    };
    int32_t moved = 10;
    for (const auto &[what, update] : updates) {
        SCOPED_TRACE(what);
        // Row 2 moves behind row 5 (b = moved > 5).
        KIV_CURSOR c = keyAt("b", 2);
        ASSERT_EQ(sOKAY, update(c, moved));
        EXPECT_EQ(CURSOR_STATUS_KEY_CHANGED, c->status);
        EXPECT_EQ(rid(2), c->curr_row);
        EXPECT_EQ("", onward(c)) << "row 2 is now the last of the key";
        ASSERT_EQ(sOKAY, update(c, 2));
        EXPECT_EQ("3 4 5", onward(c));
        ++moved;
        release(c);
    }

    KIV_CURSOR w = windowAt(3); // after rows 1 and 2 (one leaf: insertion order)
    const KIV_VALUE v = i32(30);
    ASSERT_EQ(sOKAY, w->fcns->updateColByValue(w, colId("v"), &v));
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, w->status) << "v is in no key";
    const std::array<double, 4> far{50, 50, 51, 51};
    const KIV_COLUMN_VALUE box{colId("r"), kivtest::boxValue(far)};
    ASSERT_EQ(sOKAY, w->fcns->updateColsByValue(w, &box, 1));
    EXPECT_EQ(CURSOR_STATUS_KEY_CHANGED, w->status);
    EXPECT_EQ(rid(3), w->curr_row);
    // The walk goes on from the row's old entry: the rows not handed out
    // yet come, each once, and the row itself may come again at its new
    // entry, still in the window.
    std::multiset<KIV_ROWID_T> rest;
    KIV_RETCODE rc = sOKAY;
    while ((rc = w->fcns->next(w)) == sOKAY) rest.insert(w->curr_row);
    EXPECT_EQ(sENDOFCURSOR, rc);
    EXPECT_EQ(1u, rest.count(rid(4)));
    EXPECT_EQ(1u, rest.count(rid(5)));
    EXPECT_GE(1u, rest.count(rid(3)));
    EXPECT_EQ(rest.size(), rest.count(rid(3)) + 2u) << "rows handed out before stay behind";
}

// A deletion through one cursor: every kind of cursor on the row hears of
// it, the deleting one too, and walks on from the row's place; a cursor on
// another row is left alone.
TEST_F(CursorUpdate, ADeletionThroughACursorReachesEveryCursorOnTheRow) {
    KIV_CURSOR scan = scanAt(2);
    KIV_CURSOR onB = keyAt("b", 2);
    KIV_CURSOR single = singletonAt(2);
    KIV_CURSOR elsewhere = scanAt(3);
    const std::string elsewhereBefore = show(elsewhere);
    ASSERT_EQ(sOKAY, cursorDeleteRow(scan));
    EXPECT_FALSE(live(2));
    EXPECT_EQ((std::vector<std::string>{"1=1", "3=3", "4=4", "5=5"}), entries(key("b")));
    EXPECT_TRUE(memberList(2).empty()) << "the row left its owner";
    EXPECT_EQ(CURSOR_STATUS_DELETED, scan->status);
    EXPECT_EQ(CURSOR_STATUS_DELETED, onB->status);
    EXPECT_EQ(CURSOR_STATUS_ROW_GONE, single->status);
    EXPECT_EQ(elsewhereBefore, show(elsewhere));
    EXPECT_EQ("3 4 5", onward(scan));
    EXPECT_EQ("3 4 5", onward(onB));

    // Through a key cursor whose row's key changed since: it is on the row
    // all the same, and leaves it.
    KIV_CURSOR k = keyAt("b", 4);
    const KIV_VALUE zero = i32(0);
    ASSERT_EQ(sOKAY, k->fcns->updateColByValue(k, colId("b"), &zero));
    ASSERT_EQ(CURSOR_STATUS_KEY_CHANGED, k->status);
    ASSERT_EQ(sOKAY, cursorDeleteRow(k));
    EXPECT_EQ(CURSOR_STATUS_DELETED, k->status);
    EXPECT_EQ("1 3 5", onward(k));
    EXPECT_EQ("5", onward(elsewhere)) << "rows 2 and 4 are gone";
    checkAll();
}

// ---- blobs ----------------------------------------------------------------------

// Three bytes at offset 10 of an empty blob make it 13 bytes long, the
// first ten zero; the same for a NULL blob, which then has a value.
TEST_F(CursorUpdate, AWritePastTheEndFillsTheGapWithZeros) {
    for (const bool startsNull : {true, false}) {
        SCOPED_TRACE(startsNull ? "NULL blob" : "empty blob");
        const KIV_SLOT slot = startsNull ? 2 : 3;
        KIV_CURSOR c = scanAt(slot);
        SCH_COL_INFO_C ci = nullptr;
        ASSERT_EQ(sOKAY, checkUpdateLob(c, colId("doc"), "cursorUpdateBlob", &ci));
        if (!startsNull) {
            ASSERT_EQ(sOKAY, setBlobSize(c, ci, 0));
        }
        EXPECT_EQ(!startsNull, blobHasValue(slot));
        ASSERT_EQ(sOKAY, updateBlob(c, ci, 10, "abc", 3));
        EXPECT_EQ(std::string(10, '\0') + "abc", blob(slot));
        EXPECT_TRUE(blobHasValue(slot));
        const BLOB_INFO *bi = position(c, "doc");
        ASSERT_NE(nullptr, bi);
        EXPECT_EQ(13u, bi->pos) << "the position ends after the bytes written";
        // Over what is there and on past the end.
        ASSERT_EQ(sOKAY, updateBlob(c, ci, 11, "XYZW", 4));
        EXPECT_EQ(std::string(10, '\0') + "aXYZW", blob(slot));
    }
    checkAll();
}

// A blob's size: cut, grown with zeros, and cut to nothing, which leaves an
// empty blob with a value (a NULL blob given size 0 too).
TEST_F(CursorUpdate, SizesCutAndGrowAndZeroLeavesAnEmptyValue) {
    KIV_CURSOR c = scanAt(2);
    SCH_COL_INFO_C ci = nullptr;
    ASSERT_EQ(sOKAY, checkUpdateLob(c, colId("doc"), "cursorSetBlobSize", &ci));
    ASSERT_EQ(sOKAY, updateBlob(c, ci, 0, "0123456789", 10));
    ASSERT_EQ(sOKAY, setBlobSize(c, ci, 4));
    EXPECT_EQ("0123", blob(2));
    ASSERT_EQ(sOKAY, setBlobSize(c, ci, 6));
    EXPECT_EQ(std::string("0123") + std::string(2, '\0'), blob(2));
    ASSERT_EQ(sOKAY, setBlobSize(c, ci, 0));
    EXPECT_EQ("", blob(2));
    EXPECT_TRUE(blobHasValue(2)) << "an empty blob, not NULL";
    KIV_CURSOR n = scanAt(4);
    ASSERT_FALSE(blobHasValue(4));
    ASSERT_EQ(sOKAY, setBlobSize(n, ci, 0));
    EXPECT_TRUE(blobHasValue(4));
    EXPECT_EQ("", blob(4));
    checkAll();
}

// A character blob counts characters: offsets, growth (NUL characters) and
// the text written.
TEST_F(CursorUpdate, ACharacterBlobCountsCharacters) {
    KIV_CURSOR c = scanAt(2);
    ASSERT_EQ(sOKAY, cursorUpdateClob(c, colId("note"), 0, "h\xc3\xa9llo", 6));
    ASSERT_EQ(sOKAY, cursorUpdateClob(c, colId("note"), 2, "LL", 2));
    EXPECT_EQ("h\xc3\xa9LLo", blob(2, "note"));
    ASSERT_EQ(sOKAY, cursorUpdateClob(c, colId("note"), 7, "\xc3\xa9", 2));
    EXPECT_EQ(std::string("h\xc3\xa9LLo") + std::string(2, '\0') + "\xc3\xa9", blob(2, "note"));
    EXPECT_EQ(eINVUTF, cursorUpdateClob(c, colId("note"), 0, "\xc3", 1)) << "half a character";
}

// A change of a blob through one cursor resets the other cursors'
// positions on that column, on any row of the member: their next use binds
// them afresh. Positions on another column and the writer's own stay.
TEST_F(CursorUpdate, ABlobChangeResetsOtherCursorsPositionsOnTheColumn) {
    KIV_CURSOR writer = scanAt(2);
    KIV_CURSOR reader = scanAt(2);
    KIV_CURSOR elsewhere = scanAt(3);
    SCH_COL_INFO_C doc = nullptr;
    ASSERT_EQ(sOKAY, checkUpdateLob(writer, colId("doc"), "cursorUpdateBlob", &doc));
    ASSERT_EQ(sOKAY, updateBlob(writer, doc, 0, "abcdef", 6));
    BLOB_INFO *bi = nullptr;
    for (auto [c, slot, name] :
         {std::tuple{reader, 2, "doc"}, std::tuple{elsewhere, 3, "doc"}, std::tuple{reader, 2, "note"}}) {
        ASSERT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, c, col(name, "it"), dbi(), db_->head.mtag, &bi));
        ASSERT_EQ(sOKAY, validateBlobInfo(bi, static_cast<KIV_SLOT>(slot), err(), dbi()));
    }
    ASSERT_EQ(sOKAY, blobseek(4, B_START, position(reader, "doc"), err()));
    for (const auto &[what, change] : std::vector<std::pair<const char *, std::function<KIV_RETCODE()>>>{
             {"write", [&] { return updateBlob(writer, doc, 1, "B", 1); }},
             {"size", [&] { return setBlobSize(writer, doc, 3); }},
         }) {
        SCOPED_TRACE(what);
        for (KIV_CURSOR c : {reader, elsewhere}) {
            ASSERT_EQ(sOKAY,
                      validateBlobInfo(position(c, "doc"), static_cast<KIV_SLOT>(c == reader ? 2 : 3), err(), dbi()));
        }
        ASSERT_EQ(sOKAY, change());
        EXPECT_EQ(nullptr, position(reader, "doc")->dbi) << "reset";
        EXPECT_EQ(nullptr, position(elsewhere, "doc")->dbi) << "reset, though on another row";
        EXPECT_NE(nullptr, position(reader, "note")->dbi) << "another column";
        EXPECT_EQ(dbi(), position(writer, "doc")->dbi) << "the writer's own";
    }
    EXPECT_EQ("aBc", blob(2));
}

} // namespace cursor_update_test
} // namespace
