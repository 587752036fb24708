// cursor_key_test.cpp - key cursors: the end rules of a walk in either
// direction, on one member and on a union of two; a deleted or changed
// current row; filling at a row, moves to row ids and to values of the own
// key, another key and the row-id key; clones; close, free and a dropped
// key; the bounds built from range structs; and the checker of the kind
// against cursors broken by hand.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cursor_key_fixture.h"

namespace {

using kivtest::i32;

struct Layout {
    const char *column; // "v" B-tree, "a" AVL
    KIV_UNO members;
};

std::string layoutName(const ::testing::TestParamInfo<Layout> &p) {
    return std::string(p.param.column[0] == 'v' ? "Btree" : "Avl") + (p.param.members == 1 ? "One" : "Two") + "Member";
}

// kr holds 1, 3 and 5 in member 0 and, in a union, 2 and 4 in member 1.
class KeyCursorWalk : public kivtest::KeyCursorTest, public ::testing::WithParamInterface<Layout> {
  protected:
    void SetUp() override {
        KeyCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeyCursors(GetParam().members));
        for (int32_t v : {1, 3, 5}) rows_[v] = addKr(v);
        if (GetParam().members == 2) {
            ASSERT_NO_FATAL_FAILURE(putKr(1, 1, 2));
            ASSERT_NO_FATAL_FAILURE(putKr(1, 2, 4));
            rows_[2] = rid(1, 1);
            rows_[4] = rid(2, 1);
        }
        ki_ = key(GetParam().column);
    }
    // The values of the rows, in the order given.
    std::string values(const std::vector<KIV_ROWID_T> &rows) { return labels(rows, {"v"}, "kr"); }
    std::string valueAt(const KIV_CURSOR_S *c) { return label(c->curr_row, {"v"}, "kr"); }
    std::string all() const { return GetParam().members == 2 ? "1 2 3 4 5" : "1 3 5"; }
    std::string allReversed() const { return GetParam().members == 2 ? "5 4 3 2 1" : "5 3 1"; }
    // The cursor on the row of value v.
    KIV_CURSOR at(int32_t v) {
        KIV_CURSOR c = keyCursor(ki_);
        EXPECT_EQ(sOKAY, c->fcns->moveToRowId(c, rows_.at(v)));
        return c;
    }

    SCH_KEY_INFO_C ki_ = nullptr;
    std::map<int32_t, KIV_ROWID_T> rows_;
};

// Forward and turned around: every row once in key order (members merged);
// past the last row sENDOFCURSOR, recorded with the move's name, and the
// cursor stands after its last row; one more step -12029; a step back from
// there gives the last row. A step back before the first row is -12029 too.
TEST_P(KeyCursorWalk, TheEndsOfAWalkInEitherDirection) {
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned around" : "forward");
        KIV_CURSOR c = keyCursor(ki_);
        if (turned) {
            ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
        }
        EXPECT_EQ(eINVITERATION, c->fcns->previous(c));
        std::string seen = values(nexts(c));
        EXPECT_EQ(turned ? allReversed() : all(), seen);
        EXPECT_EQ(sENDOFCURSOR, kivErrorStat(err()));
        EXPECT_EQ("keyCursorNext", kivtest::errorInfo(err()));
        EXPECT_EQ(0u, c->curr_row);
        // After the last row of its walk, whichever end of the key that is.
        EXPECT_EQ(turned ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST, c->status);
        EXPECT_EQ(CURSOR_AFTER_LAST, cursorPublicStatus(c));
        EXPECT_EQ(eINVITERATION, c->fcns->next(c));
        EXPECT_EQ("", fault(c));
        ASSERT_EQ(sOKAY, c->fcns->previous(c));
        EXPECT_EQ(turned ? "1" : "5", valueAt(c));
        EXPECT_EQ(sOKAY, cursorFree(c));
    }
}

using KeyCursorEmpty = kivtest::KeyCursorTest;

// A table without rows: first and last end at once, on either side.
TEST_F(KeyCursorEmpty, AnEmptyTablesFirstIsTheEnd) {
    ASSERT_NO_FATAL_FAILURE(openKeyCursors());
    for (const char *column : {"v", "a"}) {
        SCOPED_TRACE(column);
        KIV_CURSOR c = keyCursor(key(column));
        EXPECT_EQ(sENDOFCURSOR, c->fcns->first(c));
        EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, c->status);
        EXPECT_EQ(sENDOFCURSOR, c->fcns->last(c));
        EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
        EXPECT_EQ(sENDOFCURSOR, c->fcns->next(c));
        EXPECT_EQ("", fault(c));
    }
}

// The current row deleted or given a new key value, through this cursor or
// another one: a cursor on the deleted row goes on from its place; the
// cursor that changed the row's key goes on from the row's new place;
// another cursor on that row from the row's old place.
TEST_P(KeyCursorWalk, ACursorGoesOnFromItsRowsPlaceAfterADeleteOrAKeyChange) {
    struct Case {
        const char *what;
        bool update;           // else delete
        int32_t value;         // the new value
        bool throughMe;        // through the cursor that then moves
        int s;                 // next (1) or previous (-1)
        const char *one, *two; // the row it gives on one member, on a union ("" the end)
    };
    const Case cases[] = {
        {"deleted through it, next", false, 0, true, 1, "5", "4"},
        {"deleted through it, previous", false, 0, true, -1, "1", "2"},
        {"deleted through another, next", false, 0, false, 1, "5", "4"},
        {"its key changed through it, next from the new place", true, 0, true, 1, "1", "1"},
        {"its key changed through it, previous from the new place", true, 6, true, -1, "5", "5"},
        {"its key changed through it to the end", true, 6, true, 1, "", ""},
        {"its key changed through another, next from the old place", true, 0, false, 1, "5", "4"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_CURSOR me = at(3);
        KIV_CURSOR other = at(3);
        const KIV_ROWID_T r = me->curr_row;
        KIV_CURSOR through = k.throughMe ? me : other;
        if (k.update) {
            ASSERT_NO_FATAL_FAILURE(updateThrough(through, r, k.value));
            EXPECT_EQ(k.throughMe ? CURSOR_STATUS_KEY_CHANGED : CURSOR_STATUS_AT_ROW, me->status);
        } else {
            ASSERT_NO_FATAL_FAILURE(deleteThrough(through, r));
            EXPECT_EQ(CURSOR_STATUS_DELETED, me->status);
        }
        EXPECT_EQ("", fault(me));
        const std::string want = GetParam().members == 2 ? k.two : k.one;
        const KIV_RETCODE rc = k.s > 0 ? me->fcns->next(me) : me->fcns->previous(me);
        EXPECT_EQ(want.empty() ? sENDOFCURSOR : sOKAY, rc);
        if (!want.empty()) {
            EXPECT_EQ(want, valueAt(me));
        }
        EXPECT_EQ("", fault(me));
        // Put the row back as it was for the next case.
        if (k.update) {
            ASSERT_NO_FATAL_FAILURE(updateThrough(nullptr, r, 3));
        } else {
            rows_[3] = addKr(3);
        }
        EXPECT_EQ(sOKAY, cursorFree(me));
        EXPECT_EQ(sOKAY, cursorFree(other));
    }
}

// Moves to a row id and to values: through the own key, another key of
// the table (the cursor's own order goes on from the row) and the row-id
// key; misses through another key move nothing.
TEST_P(KeyCursorWalk, MovesToRowIdsAndValues) {
    const char *otherColumn = GetParam().column[0] == 'v' ? "a" : "v";
    SCH_KEY_INFO_C other = key(otherColumn);
    SCH_KEY_INFO_C byRowId = key("rid");
    KIV_CURSOR c = keyCursor(ki_);
    ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, rows_.at(3)));
    EXPECT_EQ("3", valueAt(c));
    struct Move {
        const char *what;
        SCH_KEY_INFO_C ki;
        KIV_VALUE value;
        KIV_RETCODE rc;
        const char *at, *next; // the row after the move and after a next
    };
    KIV_VALUE rowIdOf5{};
    rowIdOf5.status = vsOKAY;
    rowIdOf5.type = KIV_ROWID;
    rowIdOf5.vt.ridv = rows_.at(5);
    KIV_VALUE noRow = rowIdOf5;
    noRow.vt.ridv = rid(999);
    const bool two = GetParam().members == 2;
    const Move moves[] = {
        {"own key", ki_, i32(1), sOKAY, "1", two ? "2" : "3"},
        {"another key", other, i32(3), sOKAY, "3", two ? "4" : "5"},
        {"another key, no row", other, i32(7), eNOTINCURSOR, "3", two ? "4" : "5"},
        {"the row-id key", byRowId, rowIdOf5, sOKAY, "5", ""},
        {"the row-id key, no row", byRowId, noRow, eNOTINCURSOR, "3", two ? "4" : "5"},
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, rows_.at(3)));
        KIV_SEARCH_VAL sv = valueOf(m.ki, {m.value});
        EXPECT_EQ(m.rc, c->fcns->moveToKey(c, m.ki, sv));
        sv_destroy(sv);
        EXPECT_EQ(m.at, valueAt(c));
        EXPECT_EQ("", fault(c));
        const KIV_RETCODE rc = c->fcns->next(c);
        EXPECT_EQ(std::string(m.next).empty() ? sENDOFCURSOR : sOKAY, rc);
        if (rc == sOKAY) {
            EXPECT_EQ(m.next, valueAt(c));
        }
    }
    // A row id that names no row, a deleted row and a key of another table.
    ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, rows_.at(3)));
    EXPECT_EQ(eNOTINCURSOR, c->fcns->moveToRowId(c, rid(999)));
    EXPECT_EQ(eNOTINCURSOR, c->fcns->moveToRowId(c, rid(0)));
    ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rows_.at(1)));
    EXPECT_EQ(eNOTINCURSOR, c->fcns->moveToRowId(c, rows_.at(1)));
    EXPECT_EQ("3", valueAt(c));
    KIV_SEARCH_VAL x = valueOf(key("x", "ko"), {i32(1)});
    EXPECT_EQ(eINVCURSORKEY, c->fcns->moveToKey(c, key("x", "ko"), x));
    sv_destroy(x);
    EXPECT_EQ("3", valueAt(c));
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
}

// A clone stands where its source stands and walks on the same way; a
// reversed clone starts at the other end.
TEST_P(KeyCursorWalk, ClonesWalkFromTheSourcesPlaceOrReversedFromTheEnd) {
    KIV_CURSOR c = keyCursor(ki_);
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    ASSERT_EQ(sOKAY, c->fcns->next(c));
    KIV_CURSOR same = cloneOf(c, false);
    KIV_CURSOR back = cloneOf(c, true);
    ASSERT_NE(nullptr, same);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(c->curr_row, same->curr_row);
    EXPECT_EQ("", fault(same));
    EXPECT_EQ(values(nexts(c)), values(nexts(same)));
    const std::string reversed = values(nexts(back));
    EXPECT_EQ(allReversed(), reversed);
    // A clone into a cursor of another kind and table refills it.
    KIV_CURSOR into = keyCursor(key("x", "ko"));
    ASSERT_EQ(sOKAY, c->fcns->last(c));
    KIV_CURSOR d = into;
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_FALSE, &d));
    EXPECT_EQ(into, d);
    EXPECT_EQ(c->ti, d->ti);
    EXPECT_EQ("5", valueAt(d));
    EXPECT_EQ(sENDOFCURSOR, d->fcns->next(d));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCursorWalk,
                         ::testing::Values(Layout{"v", 1}, Layout{"v", 2}, Layout{"a", 1}, Layout{"a", 2}), layoutName);

class KeyCursorLife : public kivtest::KeyCursorTest {
  protected:
    void SetUp() override {
        KeyCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeyCursors());
        for (int32_t v : {1, 3, 5}) rows_.push_back(addKr(v));
    }
    std::vector<KIV_ROWID_T> rows_;
};

// Filling: the table by bounds and method; at a row; at a deleted row
// (eDELETED, filled before its first row); at a row id that names no row.
TEST_F(KeyCursorLife, FillingChoosesTheTableAndPlacesTheCursor) {
    SCH_KEY_INFO_C v = key("v");
    KIV_CURSOR plain = keyCursor(v);
    EXPECT_EQ(&keyCursorFcns, plain->fcns);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, plain->status);
    KIV_CURSOR byRowId = keyCursor(key("rid"));
    EXPECT_EQ(&rowIdKeyCursorFcns, byRowId->fcns);
    KIV_CURSOR ranged = keyCursor(v, nullptr, boundOf(v, {i32(3)}, KIV_RANGE_OPEN, false));
    EXPECT_EQ(&keyRangeCursorFcns, ranged->fcns);
    KIV_CURSOR onRow = keyCursor(v, nullptr, nullptr, rows_[1]);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, onRow->status);
    EXPECT_EQ(rows_[1], onRow->curr_row);
    ASSERT_EQ(sOKAY, onRow->fcns->next(onRow));
    EXPECT_EQ(rows_[2], onRow->curr_row);
    for (KIV_CURSOR c : {plain, byRowId, ranged, onRow}) EXPECT_EQ("", fault(c));

    ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rows_[0]));
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
    EXPECT_EQ(eDELETED, initializeKeyCursor(db_, v, rows_[0], nullptr, nullptr, c));
    EXPECT_EQ(CURSOR_TYPE_KEY_SCAN, c->type);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
    EXPECT_EQ("", fault(c));
    EXPECT_EQ(eNOTINCURSOR, initializeKeyCursor(db_, v, rid(999), nullptr, nullptr, c));
    EXPECT_EQ("_keyCursorMove", kivtest::errorInfo(err()));
    // Filled at a value.
    KIV_SEARCH_VAL sv = valueOf(v, {i32(5)});
    EXPECT_EQ(sOKAY, getRowsByKeyAtKey(db_, v, sv, c));
    sv_destroy(sv);
    EXPECT_EQ(rows_[2], c->curr_row);
}

// A row-id key cursor moves by row id: a value that names no live row
// leaves it between rows at that id.
TEST_F(KeyCursorLife, ARowIdKeyCursorMovesByRowId) {
    SCH_KEY_INFO_C byRowId = key("rid");
    KIV_CURSOR c = keyCursor(byRowId);
    KIV_VALUE id{};
    id.status = vsOKAY;
    id.type = KIV_ROWID;
    id.vt.ridv = rows_[2];
    KIV_SEARCH_VAL sv = valueOf(byRowId, {id});
    EXPECT_EQ(sOKAY, c->fcns->moveToKey(c, byRowId, sv));
    EXPECT_EQ(rows_[2], c->curr_row);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rows_[1]));
    sv->values[0].vt.ridv = rows_[1];
    EXPECT_EQ(sNOTFOUND, c->fcns->moveToKey(c, byRowId, sv));
    EXPECT_EQ(CURSOR_STATUS_BETWEEN_ROWS, c->status);
    EXPECT_EQ(rows_[1], c->curr_row);
    EXPECT_EQ("", fault(c));
    sv_destroy(sv);
    EXPECT_EQ(sOKAY, c->fcns->moveToRowId(c, rows_[0]));
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    // Row-id positions compare by row id.
    KIV_CURSOR d = keyCursor(byRowId, nullptr, nullptr, rows_[2]);
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    EXPECT_EQ(sOKAY, c->fcns->compare(c, d, &cmp));
    EXPECT_EQ(CURSOR_BEFORE, cmp);
}

// The row-id key between bounds: the walk gives the live rows whose ids lie
// inside, either way and in a reversed clone; the count agrees; a row id
// outside is refused, a deleted one inside leaves the cursor between rows.
// Slots 1 to 5 with slot 3 deleted; bounds slot 2 (closed) to slot 4.
TEST_F(KeyCursorLife, ARowIdKeyBetweenBoundsWalksTheRowIdsInside) {
    SCH_KEY_INFO_C byRowId = key("rid");
    for (int32_t v : {7, 9}) rows_.push_back(addKr(v));
    ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rid(3)));
    auto idValue = [](KIV_ROWID_T r) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = KIV_ROWID;
        v.vt.ridv = r;
        return v;
    };
    auto bounded = [&](KIV_SLOT lo, KIV_SLOT hi) {
        return keyCursor(byRowId, lo != 0 ? boundOf(byRowId, {idValue(rid(lo))}, KIV_RANGE_CLOSED, true) : nullptr,
                         hi != 0 ? boundOf(byRowId, {idValue(rid(hi))}, KIV_RANGE_OPEN, false) : nullptr);
    };
    auto slots = [](const std::vector<KIV_ROWID_T> &rows) {
        std::string out;
        for (KIV_ROWID_T r : rows) out += (out.empty() ? "" : " ") + std::to_string(slotOf(r));
        return out;
    };
    KIV_CURSOR c = bounded(2, 4);
    EXPECT_EQ(&keyRangeCursorFcns, c->fcns);
    EXPECT_EQ("2 4", slots(walk(c)));
    EXPECT_EQ("4 2", slots(walk(c, true)));
    uint64_t n = 0;
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    EXPECT_EQ(2u, n);
    KIV_CURSOR back = cloneOf(c, true);
    EXPECT_EQ("4 2", slots(nexts(back)));
    ASSERT_EQ(sOKAY, back->fcns->count(back, &n));
    EXPECT_EQ(2u, n);

    // The checker finds a row id outside the bounds, on a row or between
    // rows.
    for (const auto &[status, slot] :
         {std::pair{CURSOR_STATUS_AT_ROW, KIV_SLOT{5}}, std::pair{CURSOR_STATUS_BETWEEN_ROWS, KIV_SLOT{1}}}) {
        ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, rid(4)));
        c->status = status;
        c->curr_row = rid(slot);
        EXPECT_EQ("the cursor's row lies outside its bounds", fault(c));
        c->curr_row = rid(status == CURSOR_STATUS_AT_ROW ? 2 : 3);
        EXPECT_EQ("", fault(c));
    }

    struct Move {
        KIV_SLOT slot;
        KIV_RETCODE rc;
        KIV_PRIVATE_CURSOR_STATUS status;
        const char *next; // the slots next gives from there
    };
    for (const Move &m :
         {Move{4, sOKAY, CURSOR_STATUS_AT_ROW, ""}, Move{3, sNOTFOUND, CURSOR_STATUS_BETWEEN_ROWS, "4"},
          Move{5, eNOTINCURSOR, CURSOR_STATUS_AT_ROW, ""}, Move{1, eNOTINCURSOR, CURSOR_STATUS_AT_ROW, ""}}) {
        SCOPED_TRACE("to slot " + std::to_string(m.slot));
        ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, rid(4)));
        KIV_SEARCH_VAL sv = valueOf(byRowId, {idValue(rid(m.slot))});
        EXPECT_EQ(m.rc, c->fcns->moveToKey(c, byRowId, sv));
        sv_destroy(sv);
        EXPECT_EQ(m.status, c->status);
        EXPECT_EQ(m.rc == eNOTINCURSOR ? rid(4) : rid(m.slot), c->curr_row);
        EXPECT_EQ("", fault(c));
        EXPECT_EQ(m.next, slots(nexts(c)));
    }
    // Moved to where another range of the key starts: next to its first row
    // (which, deleted since, gives way to the row after it), or between
    // rows at a row id without row; with or without bounds of its own.
    struct ToStart {
        KIV_SLOT lo, hi;  // the moving cursor's bounds (0: none)
        KIV_SLOT start;   // the other range's start
        bool deleteStart; // the row at start deleted after the move
        KIV_PRIVATE_CURSOR_STATUS status;
        const char *next;
    };
    for (const ToStart &k : {ToStart{1, 5, 2, false, CURSOR_STATUS_JUST_BEFORE, "2 4 5"},
                             ToStart{1, 4, 3, false, CURSOR_STATUS_BETWEEN_ROWS, "4"},
                             ToStart{1, 5, 2, true, CURSOR_STATUS_JUST_BEFORE, "4 5"},
                             ToStart{0, 0, 4, true, CURSOR_STATUS_JUST_BEFORE, "5"}}) {
        SCOPED_TRACE("to the start " + std::to_string(k.start) + (k.lo != 0 ? ", bounded" : ", whole"));
        KIV_CURSOR mover = bounded(k.lo, k.hi);
        KIV_CURSOR other = bounded(k.start, 0);
        EXPECT_EQ(sNOTFOUND, mover->fcns->moveToPosition(mover, other));
        EXPECT_EQ(k.status, mover->status);
        EXPECT_EQ(rid(k.start), mover->curr_row);
        if (k.deleteStart) {
            ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rid(k.start)));
        }
        EXPECT_EQ(k.next, slots(nexts(mover)));
        EXPECT_EQ(sOKAY, cursorFree(mover));
        EXPECT_EQ(sOKAY, cursorFree(other));
    }
}

// Reading the key of the current row from the cursor's own currency.
TEST_F(KeyCursorLife, TheOwnKeyIsReadFromTheCurrency) {
    SCH_KEY_INFO_C v = key("v");
    KIV_CURSOR c = keyCursor(v);
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    ASSERT_EQ(sOKAY, c->fcns->next(c));
    std::vector<unsigned char> buffer(sch_key_byte_len_with_mult(v, db_->config.bytes_per_utf8_char) + 8, 0xEE);
    size_t got = 0;
    ASSERT_EQ(sOKAY, c->fcns->readKey(c, v, buffer.data(), buffer.size(), &got));
    KIV_SEARCH_VAL sv = nullptr;
    ASSERT_EQ(sOKAY, sv_create(&sv, v, db_->head.mtag));
    ASSERT_EQ(sOKAY, sv_assign_user_struct(sv, 0, 0, db_->config.bytes_per_utf8_char, buffer.data(), got));
    EXPECT_EQ("3", kivtest::valueText(sv->values[0]));
    sv_destroy(sv);
}

// Close drops the bounds and keeps the kind; a dropped key leaves the
// cursor refusing its moves (eDROPPED) until it is freed.
TEST_F(KeyCursorLife, CloseFreeAndADroppedKey) {
    SCH_KEY_INFO_C v = key("v");
    KIV_CURSOR c = keyCursor(v, boundOf(v, {i32(2)}, KIV_RANGE_CLOSED, true), nullptr);
    EXPECT_EQ("3 5", labels(walk(c), {"v"}, "kr"));
    ASSERT_EQ(sOKAY, cursorClose(c));
    EXPECT_EQ(nullptr, ctxOf(c)->range_start);
    EXPECT_EQ(CURSOR_TYPE_KEY_SCAN, c->type);
    EXPECT_EQ(&keyRangeCursorFcns, c->fcns);
    EXPECT_EQ("1 3 5", labels(walk(c), {"v"}, "kr"));
    // A clone keeps the range table of a closed range cursor.
    KIV_CURSOR d = cloneOf(c, false);
    EXPECT_EQ(&keyRangeCursorFcns, d->fcns);

    ASSERT_EQ(sOKAY, dbRemoveKey(db_, v));
    EXPECT_EQ(CURSOR_STATUS_DROPPED, c->status);
    EXPECT_EQ(eDROPPED, c->fcns->next(c));
    EXPECT_EQ(eDROPPED, c->fcns->first(c));
    EXPECT_EQ(eDROPPED, c->fcns->moveToRowId(c, rows_[0]));
    EXPECT_EQ("", fault(c));
    EXPECT_EQ(sOKAY, cursorFree(c));
    EXPECT_EQ(sOKAY, cursorFree(d));
}

// The builders: no value gives an open end; a closed start compares below
// the entries equal to it and a closed end above them (both hold them), an
// open bound compares equal; the struct form reads the key's layout.
TEST_F(KeyCursorLife, BoundsFromRangeStructs) {
    SCH_KEY_INFO_C v = key("v");
    KIV_SEARCH_VAL sv = reinterpret_cast<KIV_SEARCH_VAL>(1);
    const KIV_RANGE_VALUE none{nullptr, 0, KIV_RANGE_CLOSED};
    EXPECT_EQ(sOKAY, createSearchValFromRangeValue(db_, v, &none, &sv, KIV_TRUE));
    EXPECT_EQ(nullptr, sv);
    const KIV_RANGE_KEY noKey{nullptr, 0, 0, KIV_RANGE_CLOSED};
    sv = reinterpret_cast<KIV_SEARCH_VAL>(1);
    EXPECT_EQ(sOKAY, createSearchValFromRangeKey(db_, v, &noKey, &sv, KIV_FALSE));
    EXPECT_EQ(nullptr, sv);

    // The key's struct of 3, written from a search value.
    KIV_SEARCH_VAL three = valueOf(v, {i32(3)});
    const uint32_t mult = db_->config.bytes_per_utf8_char;
    std::vector<unsigned char> buffer(sch_key_byte_len_with_mult(v, mult));
    ASSERT_EQ(sOKAY, sv_assign_to_user_struct(three, buffer.data(), buffer.size(), nullptr, mult));
    struct Case {
        KIV_RANGE range;
        bool isStart;
        KIV_COMPARE against3;
    };
    for (const Case &k : {Case{KIV_RANGE_CLOSED, true, KIV_LT}, Case{KIV_RANGE_CLOSED, false, KIV_GT},
                          Case{KIV_RANGE_OPEN, true, KIV_EQ}, Case{KIV_RANGE_OPEN, false, KIV_EQ}}) {
        const KIV_RANGE_KEY rk{buffer.data(), buffer.size(), 0, k.range};
        KIV_SEARCH_VAL b = nullptr;
        ASSERT_EQ(sOKAY, createSearchValFromRangeKey(db_, v, &rk, &b, k.isStart ? KIV_TRUE : KIV_FALSE));
        EXPECT_EQ(k.range, b->range);
        EXPECT_EQ(k.against3, sv_compare_to_key(b, three->values));
        const KIV_VALUE given = i32(3);
        const KIV_RANGE_VALUE rv{&given, 1, k.range};
        KIV_SEARCH_VAL c = nullptr;
        ASSERT_EQ(sOKAY, createSearchValFromRangeValue(db_, v, &rv, &c, k.isStart ? KIV_TRUE : KIV_FALSE));
        EXPECT_EQ(k.against3, sv_compare_to_key(c, three->values));
        sv_destroy(b);
        sv_destroy(c);
    }
    // A struct shorter than the key's is refused.
    const KIV_RANGE_KEY shortKey{buffer.data(), 1, 0, KIV_RANGE_OPEN};
    EXPECT_EQ(eBADDATALEN, createSearchValFromRangeKey(db_, v, &shortKey, &sv, KIV_TRUE));
    sv_destroy(three);
}

// The checker finds what a broken cursor breaks.
TEST_F(KeyCursorLife, TheCheckerFindsBrokenCursors) {
    SCH_KEY_INFO_C v = key("v");
    struct Break {
        const char *what;
        std::function<void(KIV_CURSOR)> apply;
        const char *found;
    };
    const Break breaks[] = {
        {"sound", [](KIV_CURSOR) {}, ""},
        {"on a row without row", [](KIV_CURSOR c) { c->curr_row = 0; }, "a position on a row names no row"},
        {"at an end with a row", [&](KIV_CURSOR c) { c->status = CURSOR_STATUS_AFTER_LAST; },
         "a position without row names one"},
        {"the currency elsewhere", [&](KIV_CURSOR c) { c->curr_row = rows_[0]; },
         "the currency is not on the cursor's row"},
        {"a status of another kind", [](KIV_CURSOR c) { c->status = CURSOR_STATUS_UNLINKED; },
         "a status no key cursor takes"},
        {"bounds on a plain walk",
         [&](KIV_CURSOR c) { ctxOf(c)->range_end = boundOf(key("v"), {i32(9)}, KIV_RANGE_OPEN, false); },
         "a plain key walk with bounds or a row-id key"},
        {"a row outside its bounds",
         [&](KIV_CURSOR c) {
             c->fcns = &keyRangeCursorFcns;
             ctxOf(c)->range_end = boundOf(key("v"), {i32(2)}, KIV_RANGE_OPEN, false);
         },
         "the cursor's row lies outside its bounds"},
        {"a currency walking backward", [](KIV_CURSOR c) { ctxOf(c)->kc.keydir = KIV_REVERSE; },
         "the currency does not walk forward"},
        {"a key of another table", [&](KIV_CURSOR c) { ctxOf(c)->ki = key("x", "ko"); },
         "the key is not one of the cursor's table"},
    };
    for (const Break &b : breaks) {
        SCOPED_TRACE(b.what);
        KIV_CURSOR c = keyCursor(v, nullptr, nullptr, rows_[1]);
        ASSERT_EQ("", fault(c));
        KIV_CURSOR_S saved = *c;
        const DB_KEY_CURSOR_CTX ctx = *ctxOf(c);
        b.apply(c);
        EXPECT_EQ(b.found, fault(c));
        sv_destroy(ctxOf(c)->range_end);
        *ctxOf(c) = ctx;
        *c = saved;
        EXPECT_EQ(sOKAY, cursorFree(c));
    }
}

} // namespace
