// vtab_api_test.cpp - virtual tables through the public calls: a small
// virtual table of the test's own (its rows an array of the registration
// context, its position an index in each cursor's system context)
// registered with kiv_dbRegisterVirtualTables, scanned, read by column and
// by row, found by key, changed and inserted into; the registration's
// refusals and replacement; what a missing callback answers; and when the
// open and close callbacks run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db_api_fixture.h"
#include "kivcursor.h"
#include "kivvtab.h"

namespace {

using apitest::int32Value;
using apitest::shown;
using apitest::textValue;

struct Row {
    int32_t k;
    std::string label;
};

// The registration context: the rows, the column ids the callbacks serve,
// and what the callbacks were asked.
struct Numbers {
    std::vector<Row> rows;
    KIV_COLUMN_ID kCol = 0, labelCol = 0;
    int opens = 0, closes = 0, moves = 0;
    std::vector<VTSYS_CTX> opened, closed, movedWith; // system contexts handed over
    bool zeroedOnOpen = true;
    KIV_TABLE_ID insertedInto = 0;
    KIV_KEY_ID soughtKey = 0;
    uint32_t soughtCount = 0;
};

// A cursor's system context: 0 before the first row, i + 1 on row i.
struct Pos {
    size_t at;
};

Numbers &numbers(VTREG_CTX r) { return *static_cast<Numbers *>(r); }

KIV_RETCODE goTo(VTSYS_CTX s, VTREG_CTX r, size_t at) {
    Numbers &n = numbers(r);
    ++n.moves;
    n.movedWith.push_back(s);
    if (s == nullptr) return sOKAY; // no context, no position
    auto *p = static_cast<Pos *>(s);
    if (at == 0 || at > n.rows.size()) {
        p->at = 0;
        return sENDOFCURSOR;
    }
    p->at = at;
    return sOKAY;
}

Row *current(VTSYS_CTX s, VTREG_CTX r) {
    const auto *p = static_cast<const Pos *>(s);
    Numbers &n = numbers(r);
    return p != nullptr && p->at != 0 && p->at <= n.rows.size() ? &n.rows[p->at - 1] : nullptr;
}

KIV_RETCODE vtOpen(VTSYS_CTX s, VTREG_CTX r) {
    Numbers &n = numbers(r);
    ++n.opens;
    n.opened.push_back(s);
    if (s != nullptr) {
        const auto *bytes = static_cast<const unsigned char *>(s);
        for (size_t i = 0; i < sizeof(Pos); ++i) n.zeroedOnOpen = n.zeroedOnOpen && bytes[i] == 0;
    }
    return sOKAY;
}
void vtClose(VTSYS_CTX s, VTREG_CTX r) {
    ++numbers(r).closes;
    numbers(r).closed.push_back(s);
}
KIV_RETCODE vtFirst(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, 1); }
KIV_RETCODE vtLast(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, numbers(r).rows.size()); }
KIV_RETCODE vtNext(VTSYS_CTX s, VTREG_CTX r) { return goTo(s, r, s != nullptr ? static_cast<Pos *>(s)->at + 1 : 0); }
KIV_RETCODE vtPrevious(VTSYS_CTX s, VTREG_CTX r) {
    const size_t at = s != nullptr ? static_cast<Pos *>(s)->at : 0;
    return goTo(s, r, at > 0 ? at - 1 : 0);
}
KIV_RETCODE vtCount(VTSYS_CTX, VTREG_CTX r, uint64_t *count) {
    *count = numbers(r).rows.size();
    return sOKAY;
}
KIV_RETCODE vtMoveToKey(VTSYS_CTX s, KIV_KEY_ID keyId, const KIV_VALUE *values, uint32_t count, VTREG_CTX r) {
    Numbers &n = numbers(r);
    n.soughtKey = keyId;
    n.soughtCount = count;
    for (size_t i = 0; i < n.rows.size(); ++i)
        if (count >= 1 && values[0].vt.i32v == n.rows[i].k) return goTo(s, r, i + 1);
    return sNOTFOUND;
}
KIV_RETCODE vtMoveToPosition(VTSYS_CTX s, VTSYS_CTX other, VTREG_CTX r) {
    return goTo(s, r, static_cast<const Pos *>(other)->at);
}
KIV_RETCODE vtCompare(VTSYS_CTX s, VTSYS_CTX other, VTREG_CTX, KIV_COMPARE *result) {
    const size_t a = static_cast<const Pos *>(s)->at, b = static_cast<const Pos *>(other)->at;
    *result = a < b ? KIV_LT : a > b ? KIV_GT : KIV_EQ;
    return sOKAY;
}
KIV_RETCODE column(const Numbers &n, const Row &row, KIV_COLUMN_ID colId, KIV_VALUE *value) {
    if (colId == n.kCol) {
        *value = int32Value(row.k);
    } else if (colId == n.labelCol) {
        *value = textValue(row.label.c_str());
    } else {
        return eINVCOLID;
    }
    return sOKAY;
}
KIV_RETCODE vtReadColumn(VTSYS_CTX s, KIV_COLUMN_ID colId, size_t, KIV_VALUE *value, VTREG_CTX r) {
    const Row *row = current(s, r);
    return row != nullptr ? column(numbers(r), *row, colId, value) : eNOCURRENTROW;
}
KIV_RETCODE vtReadRow(VTSYS_CTX s, KIV_COLUMN_VALUE *values, uint32_t count, VTREG_CTX r) {
    const Row *row = current(s, r);
    if (row == nullptr) return eNOCURRENTROW;
    for (uint32_t i = 0; i < count; ++i) KIV_TRY(column(numbers(r), *row, values[i].columnId, &values[i].value));
    return sOKAY;
}
KIV_RETCODE vtUpdateColumn(VTSYS_CTX s, KIV_COLUMN_ID colId, const KIV_VALUE *value, VTREG_CTX r) {
    Row *row = current(s, r);
    if (row == nullptr) return eNOCURRENTROW;
    if (colId != numbers(r).labelCol) return eINVCOLID;
    row->label = value->vt.cv;
    return sOKAY;
}
KIV_RETCODE vtInsert(KIV_DB, KIV_TABLE_ID tableId, const KIV_COLUMN_VALUE *values, uint32_t count, VTREG_CTX r) {
    Numbers &n = numbers(r);
    n.insertedInto = tableId;
    Row row{0, ""};
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i].columnId == n.kCol) row.k = values[i].value.vt.i32v;
        if (values[i].columnId == n.labelCol) row.label = values[i].value.vt.cv;
    }
    n.rows.push_back(row);
    return sOKAY;
}

class VtabApiTest : public apitest::DbApiTest {
  protected:
    void SetUp() override {
        DbApiTest::SetUp();
        const std::string ddl = std::string(apitest::kItemDdl) +
                                "CREATE VIRTUAL TABLE nums (k INT32 PRIMARY KEY, label VARCHAR(20));\n"
                                "CREATE VIRTUAL TABLE other (x INT32);\n";
        catalog_ = kivtest::catalogFromDdl(ddl.c_str());
        ASSERT_FALSE(catalog_.empty());
    }

    // An open handle on database "v"; the column ids of nums go into n.
    KIV_DB openOn(Numbers &n) {
        KIV_DB db = opened("v");
        if (db == nullptr) return nullptr;
        n.kCol = colId(db, "nums", "k");
        n.labelCol = colId(db, "nums", "label");
        return db;
    }

    // The registration of nums with every callback.
    static VTLOADTABLE fullTable(KIV_TABLE_ID id) {
        VTLOADTABLE t{};
        t.tableId = id;
        t.vtOpen = vtOpen;
        t.vtInsertRow = vtInsert;
        t.vtCursorFirst = vtFirst;
        t.vtCursorLast = vtLast;
        t.vtCursorNext = vtNext;
        t.vtCursorPrevious = vtPrevious;
        t.vtMoveToKey = vtMoveToKey;
        t.vtMoveToPosition = vtMoveToPosition;
        t.vtComparePosition = vtCompare;
        t.vtCursorGetCount = vtCount;
        t.vtReadRowIntoValues = vtReadRow;
        t.vtReadColumnIntoValue = vtReadColumn;
        t.vtUpdateColumnByValue = vtUpdateColumn;
        t.vtClose = vtClose;
        return t;
    }

    // The rows a walk meets, as "k label", with the code that ended it.
    std::vector<std::string> walk(KIV_CURSOR c, bool forward, KIV_RETCODE *end) {
        std::vector<std::string> out;
        KIV_RETCODE rc = forward ? kiv_cursorMoveToFirst(c) : kiv_cursorMoveToLast(c);
        for (; rc == sOKAY; rc = forward ? kiv_cursorMoveToNext(c) : kiv_cursorMoveToPrevious(c)) {
            KIV_VALUE k{}, label{};
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, n_.kCol, SIZE_MAX, &k));
            EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, n_.labelCol, SIZE_MAX, &label));
            out.push_back(shown(k) + " " + shown(label));
        }
        *end = rc;
        return out;
    }

    Numbers n_;
};

// The main path: registered before the open, a scan walks the application's
// rows either way, reads them by column and by row, counts them, finds one
// by its key and changes it; an insert reaches the application's array and
// the next scan sees the row.
TEST_F(VtabApiTest, AScanReadsFindsChangesAndInsertsTheApplicationsRows) {
    n_.rows = {{1, "one"}, {2, "two"}, {3, "three"}};
    KIV_DB db = handle();
    ASSERT_NE(nullptr, db);
    // The table id is the catalog's: 0x10000 with the table's index, known
    // before the open from the catalog's order (item, tag, part, nums).
    const VTLOADTABLE tables[] = {fullTable(0x10000u | 4u)};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    ASSERT_EQ(sOKAY, kiv_dbSetCatalog(db, catalog_.c_str()));
    ASSERT_EQ(sOKAY, kiv_dbOpen(db, "v", KIV_OPEN_EXCLUSIVE));
    ASSERT_EQ(tables[0].tableId, tableId(db, "nums"));
    n_.kCol = colId(db, "nums", "k");
    n_.labelCol = colId(db, "nums", "label");

    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    ASSERT_EQ(1, n_.opens);
    ASSERT_NE(nullptr, n_.opened[0]);
    EXPECT_TRUE(n_.zeroedOnOpen);

    KIV_RETCODE stop = sOKAY;
    EXPECT_EQ((std::vector<std::string>{"1 'one'", "2 'two'", "3 'three'"}), walk(c, true, &stop));
    EXPECT_EQ(sENDOFCURSOR, stop);
    EXPECT_EQ(std::to_string(sENDOFCURSOR) + " vtCursorNext", recorded(db));
    EXPECT_EQ((std::vector<std::string>{"3 'three'", "2 'two'", "1 'one'"}), walk(c, false, &stop));
    EXPECT_EQ(sENDOFCURSOR, stop);
    EXPECT_EQ(std::to_string(sENDOFCURSOR) + " vtCursorPrevious", recorded(db));
    for (VTSYS_CTX s : n_.movedWith) EXPECT_EQ(n_.opened[0], s) << "every move gets the cursor's own context";

    uint64_t count = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetCount(c, &count));
    EXPECT_EQ(3u, count);

    // By key: the primary key's public id and the one value given.
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(table(db, "nums"));
    ASSERT_NE(nullptr, pk);
    const KIV_VALUE two = int32Value(2);
    ASSERT_EQ(sOKAY, kiv_cursorMoveToValue(c, sch_key_constant(pk), &two, 1));
    EXPECT_EQ(sch_key_constant(pk), n_.soughtKey);
    EXPECT_EQ(1u, n_.soughtCount);
    KIV_COLUMN_VALUE both[] = {{n_.labelCol, {}}, {n_.kCol, {}}};
    ASSERT_EQ(sOKAY, kiv_cursorReadRowIntoValues(c, both, 2));
    EXPECT_EQ("'two' 2", shown(both[0].value) + " " + shown(both[1].value));

    // Changed through the cursor, where the cursor stands.
    const KIV_VALUE zwei = textValue("zwei");
    ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, n_.labelCol, &zwei));
    EXPECT_EQ("zwei", n_.rows[1].label);
    EXPECT_EQ("three", n_.rows[2].label);

    // Inserted by value: the application's callback gets the table's id and
    // the values; the insert's cursor is one row of the virtual table.
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    const KIV_COLUMN_VALUE row[] = {{n_.kCol, int32Value(4)}, {n_.labelCol, textValue("four")}};
    KIV_CURSOR ins = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, tableId(db, "nums"), row, 2, &ins));
    end(db);
    EXPECT_EQ(tableId(db, "nums"), n_.insertedInto);
    ASSERT_EQ(4u, n_.rows.size());
    KIV_CURSOR_TYPE type = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetType(ins, &type));
    EXPECT_EQ(CURSOR_TYPE_SINGLETON, type);
    EXPECT_EQ(1, n_.opens) << "only a scan opens";
    EXPECT_EQ(sOKAY, kiv_cursorFree(ins));
    EXPECT_EQ(1, n_.closes);

    EXPECT_EQ((std::vector<std::string>{"1 'one'", "2 'zwei'", "3 'three'", "4 'four'"}), walk(c, true, &stop));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    ASSERT_EQ(2, n_.closes);
    EXPECT_EQ(n_.opened[0], n_.closed[1]);
}

// Two scans keep two positions, each in its own context; one moves to the
// other's row and the two compare by their rows.
TEST_F(VtabApiTest, EachScanKeepsItsOwnPosition) {
    n_.rows = {{1, "one"}, {2, "two"}, {3, "three"}};
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    KIV_CURSOR a = nullptr, b = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &a));
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &b));
    ASSERT_EQ(2u, n_.opened.size());
    EXPECT_NE(n_.opened[0], n_.opened[1]);

    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(a));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToLast(b));
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    ASSERT_EQ(sOKAY, kiv_cursorComparePosition(a, b, &cmp));
    EXPECT_EQ(CURSOR_BEFORE, cmp);
    ASSERT_EQ(sOKAY, kiv_cursorComparePosition(b, a, &cmp));
    EXPECT_EQ(CURSOR_AFTER, cmp);
    ASSERT_EQ(sOKAY, kiv_cursorMoveToPosition(a, b));
    ASSERT_EQ(sOKAY, kiv_cursorComparePosition(a, b, &cmp));
    EXPECT_EQ(CURSOR_EQUAL, cmp);
    KIV_VALUE k{};
    ASSERT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(a, n_.kCol, SIZE_MAX, &k));
    EXPECT_EQ("3", shown(k));
    EXPECT_EQ(sOKAY, kiv_cursorFree(a));
    EXPECT_EQ(sOKAY, kiv_cursorFree(b));
}

// No tables is no registration, and a refused call leaves the earlier one.
TEST_F(VtabApiTest, RegisteringNoTablesIsRefused) {
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    Numbers stranger;
    struct Case {
        const VTLOADTABLE *tables;
        uint32_t count;
    };
    for (const Case &k : {Case{nullptr, 1}, Case{tables, 0}, Case{nullptr, 0}}) {
        SCOPED_TRACE(k.count);
        EXPECT_EQ(eINVNULLARG, kiv_dbRegisterVirtualTables(db, k.tables, k.count, &stranger, 0));
        EXPECT_EQ(std::to_string(eINVNULLARG) + " kiv_dbRegisterVirtualTables", recorded(db));
    }
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    EXPECT_EQ(1, n_.opens);
    EXPECT_EQ(0, stranger.opens);
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
}

// A second registration serves the cursors made after it; a cursor made
// before keeps the callbacks and context it was given, to its close.
TEST_F(VtabApiTest, ASecondRegistrationServesOnlyLaterCursors) {
    Numbers second;
    n_.rows = {{1, "one"}};
    second.rows = {{7, "seven"}, {8, "eight"}};
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    second.kCol = n_.kCol;
    second.labelCol = n_.labelCol;
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    KIV_CURSOR before = nullptr, after = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &before));
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &second, sizeof(Pos)));
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &after));
    EXPECT_EQ(1, n_.opens);
    EXPECT_EQ(1, second.opens);

    uint64_t count = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetCount(before, &count));
    EXPECT_EQ(1u, count);
    ASSERT_EQ(sOKAY, kiv_cursorGetCount(after, &count));
    EXPECT_EQ(2u, count);
    ASSERT_EQ(sOKAY, kiv_cursorMoveToLast(after));
    KIV_VALUE k{};
    ASSERT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(after, n_.kCol, SIZE_MAX, &k));
    EXPECT_EQ("8", shown(k));
    EXPECT_EQ(sOKAY, kiv_cursorFree(before));
    EXPECT_EQ(sOKAY, kiv_cursorFree(after));
    EXPECT_EQ(1, n_.closes);
    EXPECT_EQ(1, second.closes);
}

// A move without its callback is not implemented, recorded with the
// move's name; a callback's own refusal is recorded the same way. Other
// operations without their callback answer eNOTIMPLEMENTED too.
TEST_F(VtabApiTest, AMissingCallbackIsNotImplemented) {
    n_.rows = {{1, "one"}, {2, "two"}};
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    struct Case {
        const char *name;
        VT_POSITION_FCN VTLOADTABLE::*slot;
        KIV_RETCODE (*call)(KIV_CURSOR);
    };
    const Case cases[] = {
        {"vtCursorFirst", &VTLOADTABLE::vtCursorFirst, kiv_cursorMoveToFirst},
        {"vtCursorLast", &VTLOADTABLE::vtCursorLast, kiv_cursorMoveToLast},
        {"vtCursorNext", &VTLOADTABLE::vtCursorNext, kiv_cursorMoveToNext},
        {"vtCursorPrevious", &VTLOADTABLE::vtCursorPrevious, kiv_cursorMoveToPrevious},
    };
    static VTLOADTABLE tables[1];
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        tables[0] = fullTable(tableId(db, "nums"));
        tables[0].*k.slot = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
        const int moves = n_.moves;
        EXPECT_EQ(eNOTIMPLEMENTED, k.call(c));
        EXPECT_EQ(std::to_string(eNOTIMPLEMENTED) + " " + k.name, recorded(db));
        EXPECT_EQ(moves, n_.moves) << "no other callback stood in";
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    }

    // Without a key move, a read or a count.
    tables[0] = fullTable(tableId(db, "nums"));
    tables[0].vtMoveToKey = nullptr;
    tables[0].vtReadColumnIntoValue = nullptr;
    tables[0].vtCursorGetCount = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    const KIV_VALUE one = int32Value(1);
    EXPECT_EQ(eNOTIMPLEMENTED,
              kiv_cursorMoveToValue(c, sch_key_constant(sch_tbl_primary_key(table(db, "nums"))), &one, 1));
    KIV_VALUE v{};
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_cursorReadColumnIntoValue(c, n_.kCol, SIZE_MAX, &v));
    uint64_t count = 0;
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_cursorGetCount(c, &count));
    // A callback's refusal of a move is recorded with the move's name.
    n_.rows.clear();
    EXPECT_EQ(sENDOFCURSOR, kiv_cursorMoveToFirst(c));
    EXPECT_EQ(std::to_string(sENDOFCURSOR) + " vtCursorFirst", recorded(db));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
}

// With a system-context size of 0 every callback of a cursor gets NULL.
TEST_F(VtabApiTest, ASystemContextOfSizeZeroIsNull) {
    n_.rows = {{1, "one"}};
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, 0));
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToNext(c));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ((std::vector<VTSYS_CTX>{nullptr}), n_.opened);
    EXPECT_EQ((std::vector<VTSYS_CTX>{nullptr, nullptr}), n_.movedWith);
    EXPECT_EQ((std::vector<VTSYS_CTX>{nullptr}), n_.closed);
}

// vtOpen runs when a scan is filled (not at the registration, not at a
// move); vtClose once per context: when a cursor is freed, when it is
// filled anew (its old context goes), and for a cursor the handle's close
// frees. Closing a cursor (kiv_cursorClose) frees nothing.
TEST_F(VtabApiTest, OpenRunsWhenAScanIsFilledAndCloseOnceWhenItsContextGoes) {
    n_.rows = {{1, "one"}};
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    EXPECT_EQ(0, n_.opens);
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    ASSERT_EQ(sOKAY, kiv_cursorClose(c));
    EXPECT_EQ(1, n_.opens);
    EXPECT_EQ(0, n_.closes);

    // Filled again: the old context is closed, the new one opened.
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    EXPECT_EQ(2, n_.opens);
    ASSERT_EQ(1, n_.closes);
    EXPECT_EQ(n_.opened[0], n_.closed[0]);
    // Filled on a stored table: the virtual context is closed.
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "item"), &c));
    ASSERT_EQ(2, n_.closes);
    EXPECT_EQ(n_.opened[1], n_.closed[1]);
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ(2, n_.closes);

    // A cursor the application left: the handle's close frees it, once.
    KIV_CURSOR left = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &left));
    ASSERT_EQ(sOKAY, kiv_dbClose(db));
    EXPECT_EQ(3, n_.opens);
    EXPECT_EQ(3, n_.closes);
}

// A virtual table dropped by live DDL while a scan is open on it: the
// scan's context is closed then, once, and the scan answers eDROPPED; its
// free closes nothing more. Once the rollback brought the table back, a new
// scan opens and closes as before.
TEST_F(VtabApiTest, ADroppedVirtualTableClosesItsOpenScansOnce) {
    n_.rows = {{1, "one"}, {2, "two"}};
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    KIV_CURSOR c = nullptr, stored = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "item"), &stored));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    const int moves = n_.moves;

    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    ASSERT_EQ(sOKAY, kiv_dbAlterCatalog(db, "DROP TABLE nums;")) << recorded(db);
    ASSERT_EQ(1, n_.closes);
    EXPECT_EQ(n_.opened[0], n_.closed[0]);
    EXPECT_EQ(eDROPPED, kiv_cursorMoveToNext(c));
    EXPECT_EQ(moves, n_.moves) << "a dropped scan reaches no callback";
    KIV_CURSOR_STATUS status{};
    EXPECT_EQ(sOKAY, kiv_cursorGetStatus(stored, &status)) << "a cursor on another table stays";
    ASSERT_EQ(sOKAY, kiv_dbEndRollback(db));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ(1, n_.closes) << "closed once, at the drop";

    c = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    ASSERT_EQ(sOKAY, kiv_cursorMoveToLast(c));
    KIV_VALUE k{};
    ASSERT_EQ(sOKAY, kiv_cursorReadColumnIntoValue(c, n_.kCol, SIZE_MAX, &k));
    EXPECT_EQ("2", shown(k));
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
    EXPECT_EQ(2, n_.opens);
    EXPECT_EQ(2, n_.closes);
    EXPECT_EQ(sOKAY, kiv_cursorFree(stored));
}

// An insert into a virtual table without an insert callback is not
// implemented: no row reaches the application, no cursor is given back.
TEST_F(VtabApiTest, AnInsertWithoutItsCallbackIsNotImplemented) {
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    VTLOADTABLE tables[] = {fullTable(tableId(db, "nums"))};
    tables[0].vtInsertRow = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    ASSERT_NO_FATAL_FAILURE(startUpdate(db));
    const KIV_COLUMN_VALUE row[] = {{n_.kCol, int32Value(4)}};
    KIV_CURSOR c = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_dbInsertRowByValue(db, tableId(db, "nums"), row, 1, &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_dbInsertRowByValue(db, tableId(db, "nums"), row, 1, nullptr));
    end(db);
    EXPECT_TRUE(n_.rows.empty());
    EXPECT_EQ(0, n_.opens);
    EXPECT_EQ(0, n_.closes);
}

// A virtual table the registration does not name has no cursor: without
// any registration, and with one for another virtual table only.
TEST_F(VtabApiTest, AnUnregisteredVirtualTableHasNoCursor) {
    KIV_DB db = openOn(n_);
    ASSERT_NE(nullptr, db);
    KIV_CURSOR c = nullptr;
    EXPECT_EQ(eVTNOTREGISTERED, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    EXPECT_EQ(nullptr, c);
    const VTLOADTABLE tables[] = {fullTable(tableId(db, "other"))};
    ASSERT_EQ(sOKAY, kiv_dbRegisterVirtualTables(db, tables, 1, &n_, sizeof(Pos)));
    EXPECT_EQ(eVTNOTREGISTERED, kiv_dbGetRows(db, tableId(db, "nums"), &c));
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(0, n_.opens);
    ASSERT_EQ(sOKAY, kiv_dbGetRows(db, tableId(db, "other"), &c));
    EXPECT_EQ(1, n_.opens);
    EXPECT_EQ(sOKAY, kiv_cursorFree(c));
}

} // namespace
