// cursor_read_test.cpp - the reads every row-based cursor shares: each
// refused before the first row; the row into values (a count one short, a
// full array labelled); columns into values with and without room for a
// blob's bytes; a row, a column, text and a key into buffers; a row
// deleted through another cursor; character large objects read from an
// offset with and without bytesOut, and sized; the refusals of columns and
// keys of another table; and every row kind reading its row while the
// status cursor keeps its own reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cursor_read_fixture.h"

namespace kivtest {
namespace {

using Read = std::function<KIV_RETCODE(KIV_CURSOR)>;

// Before its first row a cursor has no row to read: every read slot says so
// with its own info and writes nothing.
TEST_F(CursorReadTest, NothingIsReadBeforeTheFirstRow) {
    KIV_CURSOR c = scan("own");
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
    Guarded g(64);
    size_t out = 99;
    KIV_VALUE value = unreadValue();
    std::vector<KIV_COLUMN_VALUE> row(sch_tbl_num_cols(table("own")));
    std::vector<KIV_COLUMN_VALUE_EX> some = {entry(colId("name"), SIZE_MAX)};
    std::vector<KIV_COLUMN_VALUE> key(2);
    uint64_t size = 99;
    struct Case {
        const char *info;
        Read read;
    };
    const std::vector<Case> cases = {
        {"cursorReadTableRow", [&](KIV_CURSOR k) { return cursorReadRow(k, g.data(), g.room, &out); }},
        {"cursorReadTableRowValue",
         [&](KIV_CURSOR k) { return k->fcns->readRowValue(k, row.data(), static_cast<uint32_t>(row.size())); }},
        {"cursorReadColumn", [&](KIV_CURSOR k) { return k->fcns->readCol(k, colId("name"), g.data(), g.room, &out); }},
        {"cursorReadTableColumnIntoValue",
         [&](KIV_CURSOR k) { return cursorReadColumnIntoValue(k, colId("name"), SIZE_MAX, &value); }},
        {"cursorReadTableColumnsIntoValue", [&](KIV_CURSOR k) { return k->fcns->readColsValue(k, some.data(), 1); }},
        {"cursorReadTableColumnIntoString",
         [&](KIV_CURSOR k) {
             return k->fcns->readColString(k, colId("name"), reinterpret_cast<char *>(g.data()), g.room, &out);
         }},
        {"cursorReadTableKey",
         [&](KIV_CURSOR k) { return k->fcns->readKey(k, keyOn("name", "own"), g.data(), g.room, &out); }},
        {"cursorReadTableKeyIntoValue",
         [&](KIV_CURSOR k) { return k->fcns->readKeyValue(k, nameKey(), key.data(), 2); }},
        {"cursorReadClob",
         [&](KIV_CURSOR k) {
             return cursorReadClob(k, colId("note"), 0, reinterpret_cast<char *>(g.data()), g.room, &out, nullptr);
         }},
        {"cursorGetClobSize", [&](KIV_CURSOR k) { return cursorGetClobSize(k, colId("note"), &size); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.info);
        clearRecord();
        EXPECT_EQ(std::to_string(eNOCURRENTROW) + " " + k.info, outcome(k.read(c)));
    }
    EXPECT_EQ(-1, g.strayWrite());
    EXPECT_EQ(std::string(g.room, '\xEE'), std::string(reinterpret_cast<const char *>(g.data()), g.room));
    EXPECT_TRUE(unread(value));
    EXPECT_EQ("unread", show(some));
    EXPECT_EQ(99u, size);
}

// The whole row into values: an array one short of the table's columns is
// refused; a full one comes back labelled with each column's id, large
// objects without their bytes (or NULL).
TEST_F(CursorReadTest, TheRowIntoValues) {
    KIV_CURSOR c = scan("own", 1);
    const uint32_t n = sch_tbl_num_cols(table("own"));
    ASSERT_EQ(5u, n);
    std::vector<KIV_COLUMN_VALUE> values(n);
    clearRecord();
    EXPECT_EQ(std::to_string(eCOLCOUNTMISMATCH) + " cursorReadTableRowValue",
              outcome(c->fcns->readRowValue(c, values.data(), n - 1)));
    ASSERT_EQ(sOKAY, c->fcns->readRowValue(c, values.data(), n));
    EXPECT_EQ("1 'alpha' 7 blob:- clob:-", show(values));
    const char *names[] = {"id", "name", "code", "doc", "note"};
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(colId(names[i]), values[i].columnId) << names[i];

    KIV_CURSOR nulls = scan("own", 2);
    ASSERT_EQ(sOKAY, nulls->fcns->readRowValue(nulls, values.data(), n));
    EXPECT_EQ("2 null null blob:null clob:null", show(values));

    // The text read lives in the cursor's row tag until the cursor closes.
    EXPECT_GT(tagUsed(c->rowtag), 0);
    ASSERT_EQ(sOKAY, cursorClose(c));
    EXPECT_EQ(0, tagUsed(c->rowtag));
}

// Columns into values: a blob limited to 10 of its 100 bytes gives those
// 10 and sTRUNCATE, and the columns after it stay unread; with no room it
// gives no bytes and the walk goes on. A member's referencing column reads
// its owner's new key. Columns of another table, unknown ids and more
// columns than the table has are refused.
TEST_F(CursorReadTest, ColumnsIntoValues) {
    KIV_CURSOR c = scan("own", 1);
    KIV_VALUE v{};
    clearRecord();
    EXPECT_EQ("10012 read_blob_column_into_value", outcome(cursorReadColumnIntoValue(c, colId("doc"), 10, &v)));
    ASSERT_EQ(vsOKAY, v.status);
    ASSERT_EQ(10u, v.len);
    EXPECT_EQ(0, std::memcmp(v.vt.pv, doc_.data(), 10));
    EXPECT_EQ(sOKAY, cursorReadColumnIntoValue(c, colId("doc"), 0, &v));
    EXPECT_EQ("blob:-", valueOf(v));

    std::vector<KIV_COLUMN_VALUE_EX> cut = {entry(colId("doc"), 10), entry(colId("name"), SIZE_MAX)};
    clearRecord();
    EXPECT_EQ("10012 read_blob_column_into_value", outcome(c->fcns->readColsValue(c, cut.data(), 2)));
    EXPECT_EQ("blob:10 unread", show(cut));
    std::vector<KIV_COLUMN_VALUE_EX> noRoom = {entry(colId("doc"), 0), entry(colId("name"), SIZE_MAX),
                                               entry(colId("note"), SIZE_MAX)};
    EXPECT_EQ(sOKAY, c->fcns->readColsValue(c, noRoom.data(), 3));
    EXPECT_EQ("blob:- 'alpha' clob:" + kNote, show(noRoom));

    ASSERT_NO_FATAL_FAILURE(renumberOwner(11));
    KIV_CURSOR m = scan("mem", 1);
    EXPECT_EQ(sOKAY, cursorReadColumnIntoValue(m, colId("oid", "mem"), SIZE_MAX, &v));
    EXPECT_EQ("11", valueOf(v));

    std::vector<KIV_COLUMN_VALUE_EX> other = {entry(colId("name"), 1), entry(colId("v", "mem"), 1)};
    std::vector<KIV_COLUMN_VALUE_EX> six(6, entry(colId("id"), 1));
    struct Case {
        const char *what;
        Read read;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a column of another table",
         [&](KIV_CURSOR k) { return cursorReadColumnIntoValue(k, colId("v", "mem"), 1, &v); },
         std::to_string(eINVCURSORCOL) + " cursorReadTableColumnIntoValue"},
        {"an unknown column", [&](KIV_CURSOR k) { return cursorReadColumnIntoValue(k, 0x7FFE0000u, 1, &v); },
         std::to_string(eINVCOLID) + " cursorReadTableColumnIntoValue"},
        {"a listed column of another table", [&](KIV_CURSOR k) { return k->fcns->readColsValue(k, other.data(), 2); },
         std::to_string(eINVCURSORCOL) + " cursorValidateColValue"},
        {"more columns than the table's", [&](KIV_CURSOR k) { return k->fcns->readColsValue(k, six.data(), 6); },
         std::to_string(eCOLCOUNTMISMATCH) + " cursorValidateColValue"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        clearRecord();
        EXPECT_EQ(k.outcome, outcome(k.read(c)));
    }
}

// The row, a column, a column's text and a key into buffers, a room of 0
// meaning the whole struct, column or key; a NULL column writes nothing;
// columns and keys of another table are refused.
TEST_F(CursorReadTest, RowsColumnsAndKeysIntoBuffers) {
    KIV_CURSOR c = scan("own", 1);
    KIV_CURSOR nulls = scan("own", 2);
    for (uint32_t mult : {4u, 2u}) {
        SCOPED_TRACE(std::to_string(mult) + " byte(s) a character");
        db_->config.bytes_per_utf8_char = mult;
        const size_t len = sch_tbl_byte_len_ex(table("own"), mult);
        Guarded row(len);
        size_t out = 0;
        ASSERT_EQ(sOKAY, cursorReadRow(c, row.data(), 0, &out));
        EXPECT_EQ(len, out);
        EXPECT_EQ(-1, row.strayWrite());
        KIV_ROW_VALUE rv = nullptr;
        ASSERT_EQ(sOKAY, rv_create(&rv, table("own"), db_->head.mtag));
        ASSERT_EQ(sOKAY, rv_assign_user_struct(rv, row.data(), mult));
        EXPECT_EQ("'alpha'", valueOf(rv_find_col(rv, col("name", "own"))->value));
        rv_destroy(rv);

        const size_t keyLen = sch_key_byte_len_with_mult(keyOn("name", "own"), mult);
        Guarded key(keyLen);
        ASSERT_EQ(sOKAY, c->fcns->readKey(c, keyOn("name", "own"), key.data(), 0, &out));
        EXPECT_EQ(keyLen, out);
        EXPECT_EQ(-1, key.strayWrite());
        EXPECT_STREQ("alpha", reinterpret_cast<const char *>(key.data()));
    }
    db_->config.bytes_per_utf8_char = 4;

    Guarded name(sch_col_byte_len(col("name", "own")));
    size_t out = 0;
    ASSERT_EQ(sOKAY, c->fcns->readCol(c, colId("name"), name.data(), 0, &out));
    EXPECT_EQ(6u, out);
    EXPECT_STREQ("alpha", reinterpret_cast<const char *>(name.data()));
    Guarded text(8);
    ASSERT_EQ(sOKAY, c->fcns->readColString(c, colId("code"), reinterpret_cast<char *>(text.data()), text.room, &out));
    EXPECT_STREQ("7", reinterpret_cast<const char *>(text.data()));
    EXPECT_EQ(2u, out);

    Guarded none(8);
    clearRecord();
    EXPECT_EQ("10025 read_col_into_structure",
              outcome(nulls->fcns->readCol(nulls, colId("name"), none.data(), 8, &out)));
    EXPECT_EQ(std::string(8, '\xEE'), std::string(reinterpret_cast<const char *>(none.data()), 8));
    EXPECT_EQ(-1, none.strayWrite());

    struct Case {
        const char *what;
        Read read;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a column of another table",
         [&](KIV_CURSOR k) { return k->fcns->readCol(k, colId("v", "mem"), none.data(), 8, &out); },
         std::to_string(eINVCURSORCOL) + " cursorReadColumn"},
        {"text of a column of another table",
         [&](KIV_CURSOR k) {
             return k->fcns->readColString(k, colId("v", "mem"), reinterpret_cast<char *>(none.data()), 8, &out);
         },
         std::to_string(eINVCURSORCOL) + " cursorReadTableColumnIntoString"},
        {"a key of another table",
         [&](KIV_CURSOR k) { return k->fcns->readKey(k, keyOn("v", "mem"), none.data(), 8, &out); },
         std::to_string(eINVCURSORKEY) + " cursorReadTableKey"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        clearRecord();
        EXPECT_EQ(k.outcome, outcome(k.read(c)));
    }
    EXPECT_EQ(-1, none.strayWrite());
}

// The key's columns into values, labelled; a key of another table and an
// unknown key are refused.
TEST_F(CursorReadTest, KeyColumnsIntoValues) {
    KIV_CURSOR c = scan("own", 3);
    std::vector<KIV_COLUMN_VALUE> key(2);
    ASSERT_EQ(sOKAY, c->fcns->readKeyValue(c, nameKey(), key.data(), 2));
    EXPECT_EQ("'" + kUnicodeName + "' 3", show(key));
    EXPECT_EQ(colId("name"), key[0].columnId);
    EXPECT_EQ(colId("id"), key[1].columnId);
    clearRecord();
    EXPECT_EQ(std::to_string(eINVCURSORKEY) + " cursorReadTableKeyIntoValue",
              outcome(c->fcns->readKeyValue(c, sch_key_constant(keyOn("v", "mem")), key.data(), 1)));
    clearRecord();
    EXPECT_EQ(std::to_string(eINVKEYID) + " cursorReadTableKeyIntoValue",
              outcome(c->fcns->readKeyValue(c, 0x7FFE0000u, key.data(), 1)));
}

// A row deleted through another cursor: the cursor left on it passes the
// value reads' check (it still knows the row id) and gets the row reader's
// answer; the reads that need a readable row refuse.
TEST_F(CursorReadTest, ARowDeletedThroughAnotherCursor) {
    KIV_CURSOR a = scan("mem", 2);
    KIV_CURSOR b = scan("mem", 2);
    ASSERT_EQ(sOKAY, delete_row(b, table("mem"), 2, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE, err(),
                                dbi()));
    ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table("mem"), rid(2), b));
    ASSERT_EQ(CURSOR_STATUS_DELETED, a->status);
    KIV_VALUE v = unreadValue();
    clearRecord();
    EXPECT_EQ(std::to_string(eDELETED) + " read_data", outcome(cursorReadColumnIntoValue(a, colId("v", "mem"), 8, &v)));
    EXPECT_TRUE(unread(v));
    std::vector<KIV_COLUMN_VALUE_EX> two = {entry(colId("v", "mem"), 8), entry(colId("label", "mem"), 8)};
    clearRecord();
    EXPECT_EQ(std::to_string(eDELETED) + " read_data", outcome(a->fcns->readColsValue(a, two.data(), 2)));
    int32_t x = 0;
    size_t out = 0;
    clearRecord();
    EXPECT_EQ(std::to_string(eNOCURRENTROW) + " cursorReadTableRow", outcome(cursorReadRow(a, &x, sizeof x, &out)));
}

// A CLOB of 10 characters (the first two of 2 and 3 bytes) read from its
// 8th character with room for 5 bytes: 2 bytes come; without bytesOut that
// is eBLOBBADSIZE, with it sOKAY and the count. Reading at its end, past
// it, a NULL object's size and an empty one's; columns that are no large
// object or of another table.
TEST_F(CursorReadTest, CharacterObjectsFromAnOffset) {
    KIV_CURSOR c = scan("own", 1);
    Guarded g(5);
    auto buf = [&] { return reinterpret_cast<char *>(g.data()); };
    clearRecord();
    EXPECT_EQ(std::to_string(eBLOBBADSIZE) + " cursorReadBlob",
              outcome(cursorReadClob(c, colId("note"), 8, buf(), 5, nullptr, nullptr)));
    size_t out = 0, chars = 0;
    ASSERT_EQ(sOKAY, cursorReadClob(c, colId("note"), 8, buf(), 5, &out, &chars));
    EXPECT_EQ(2u, out);
    EXPECT_EQ(2u, chars);
    EXPECT_EQ("89", std::string(buf(), 2));
    EXPECT_EQ(-1, g.strayWrite());

    Guarded all(kNote.size());
    ASSERT_EQ(sOKAY,
              cursorReadClob(c, colId("note"), 0, reinterpret_cast<char *>(all.data()), all.room, nullptr, &chars));
    EXPECT_EQ(kNote, std::string(reinterpret_cast<const char *>(all.data()), all.room));
    EXPECT_EQ(10u, chars);

    ASSERT_EQ(sOKAY, cursorReadClob(c, colId("note"), 10, buf(), 5, &out, nullptr));
    EXPECT_EQ(0u, out);
    clearRecord();
    EXPECT_EQ(std::to_string(eBLOBBADSIZE) + " cursorReadBlob",
              outcome(cursorReadClob(c, colId("note"), 10, buf(), 5, nullptr, nullptr)));
    clearRecord();
    EXPECT_EQ(std::to_string(eBLOBBADPOSITION) + " blobseek",
              outcome(cursorReadClob(c, colId("note"), 11, buf(), 5, &out, nullptr)));

    uint64_t size = 0;
    ASSERT_EQ(sOKAY, cursorGetClobSize(c, colId("note"), &size));
    EXPECT_EQ(10u, size);
    ASSERT_EQ(sOKAY, getBlobSize(c, col("doc", "own"), &size));
    EXPECT_EQ(100u, size);
    KIV_CURSOR nulls = scan("own", 2);
    size = 99;
    clearRecord();
    EXPECT_EQ(std::to_string(sNULLVAL), outcome(cursorGetClobSize(nulls, colId("note"), &size)));
    EXPECT_EQ(std::to_string(sNULLVAL), outcome(getBlobSize(nulls, col("doc", "own"), &size)));
    clearRecord();
    EXPECT_EQ(std::to_string(sNULLVAL), outcome(cursorReadClob(nulls, colId("note"), 0, buf(), 5, &out, nullptr)));
    EXPECT_EQ(99u, size);
    KIV_CURSOR empty = scan("own", 3);
    ASSERT_EQ(sOKAY, getBlobSize(empty, col("doc", "own"), &size));
    EXPECT_EQ(0u, size);

    for (const auto &[id, code] : {std::pair{colId("name"), eNOTBLOB}, std::pair{colId("v", "mem"), eINVCURSORCOL},
                                   std::pair{KIV_COLUMN_ID{0x7FFE0000u}, eINVCOLID}}) {
        SCOPED_TRACE(code);
        clearRecord();
        EXPECT_EQ(std::to_string(code) + " cursorReadClob", outcome(cursorReadClob(c, id, 0, buf(), 5, &out, nullptr)));
        clearRecord();
        EXPECT_EQ(std::to_string(code) + " cursorGetClobSize", outcome(cursorGetClobSize(c, id, &size)));
    }
    EXPECT_EQ(-1, g.strayWrite());
}

// Every row kind reads through the shared slots: a table scan, a singleton,
// a key walk, a row-id range and the members of an owner, each on mem's
// row 1. The status cursor, whose rows are a bulk insert's inputs, keeps
// its own reads and offers no value reads.
TEST_F(CursorReadTest, EveryRowKindReadsItsRow) {
    const KIV_ROWID_T row = rid(1);
    struct Kind {
        const char *name;
        std::function<KIV_RETCODE(KIV_CURSOR)> fill;
    };
    const std::vector<Kind> kinds = {
        {"table scan", [&](KIV_CURSOR k) { return initializeRecCursor(db_, table("mem"), row, k); }},
        {"singleton", [&](KIV_CURSOR k) { return initializeSingletonCursor(db_, table("mem"), row, k); }},
        {"key walk",
         [&](KIV_CURSOR k) { return initializeKeyCursor(db_, keyOn("v", "mem"), row, nullptr, nullptr, k); }},
        {"row range",
         [&](KIV_CURSOR k) {
             KIV_TRY(initializeRecRangeCursor(db_, table("mem"), k));
             auto *r = static_cast<DB_RANGE_CURSOR_CTX *>(k->ctx);
             r->start_row = row;
             r->end_row = rid(2);
             return k->fcns->first(k);
         }},
        {"members of an owner", [&](KIV_CURSOR k) { return initializeSetCursor(db_, refOf("mem"), rid(1), row, k); }},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        KIV_CURSOR c = allocated();
        ASSERT_EQ(sOKAY, kind.fill(c));
        ASSERT_EQ(row, c->curr_row);
        std::vector<KIV_COLUMN_VALUE> values(3);
        ASSERT_EQ(sOKAY, c->fcns->readRowValue(c, values.data(), 3));
        EXPECT_EQ("5 1 'm1'", show(values));
        int32_t v = 0;
        size_t out = 0;
        ASSERT_EQ(sOKAY, c->fcns->readCol(c, colId("v", "mem"), &v, sizeof v, &out));
        EXPECT_EQ(5, v);
    }
    KIV_CURSOR status = allocated();
    ASSERT_EQ(sOKAY, initializeStatusCursor(db_, table("mem"), nullptr, status));
    std::vector<KIV_COLUMN_VALUE> values(3);
    KIV_VALUE v{};
    clearRecord();
    EXPECT_EQ(std::to_string(eINVCURSOROP), outcome(status->fcns->readRowValue(status, values.data(), 3)));
    EXPECT_EQ(std::to_string(eINVCURSOROP), outcome(cursorReadColumnIntoValue(status, colId("v", "mem"), 8, &v)));
}

} // namespace
} // namespace kivtest
