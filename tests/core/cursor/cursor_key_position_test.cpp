// cursor_key_position_test.cpp - a key cursor's position against other
// positions: comparisons with key cursors on the same and another key, a
// cursor of another kind, the sentinels and either end, in both directions
// of the comparing cursor; moves to those positions and where the walk goes
// on from there; the refusals (another table, a status cursor, a position
// the cursor cannot name, one outside its bounds).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cursor_fixture.h"
#include "cursor_key_fixture.h"
#include "core/cursor/status_cursor.h"

namespace {

using kivtest::i32;

// kr holds 1, 2, 2 and 3 (rows r1 to r4 in that order of slots).
class KeyCursorPosition : public kivtest::KeyCursorTest {
  protected:
    void SetUp() override {
        KeyCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeyCursors());
        for (int32_t v : {1, 2, 2, 3}) r_.push_back(addKr(v));
        v_ = key("v");
    }
    // A key cursor over ki on row r (0: before its first row).
    KIV_CURSOR on(SCH_KEY_INFO_C ki, KIV_ROWID_T r) { return keyCursor(ki, nullptr, nullptr, r); }
    // A cursor of another kind (a table scan) standing on row r.
    KIV_CURSOR scanOn(KIV_ROWID_T r, const char *tbl = "kr") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kivtest::testGetRows(db_, table(tbl), &c));
        c->status = r != 0 ? CURSOR_STATUS_AT_ROW : CURSOR_STATUS_BEFORE_FIRST;
        c->curr_row = r;
        return c;
    }
    KIV_CURSOR statusCursor() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        EXPECT_EQ(sOKAY, initializeStatusCursor(db_, table("kr"), nullptr, c));
        return c;
    }
    KIV_CURSOR betweenAt(int32_t value) {
        KIV_CURSOR c = keyCursor(v_);
        KIV_SEARCH_VAL sv = valueOf(v_, {i32(value)});
        EXPECT_EQ(sNOTFOUND, c->fcns->moveToKey(c, v_, sv));
        sv_destroy(sv);
        return c;
    }
    KIV_CURSOR atEnd() {
        KIV_CURSOR c = keyCursor(v_);
        EXPECT_EQ(sOKAY, c->fcns->last(c));
        EXPECT_EQ(sENDOFCURSOR, c->fcns->next(c));
        return c;
    }
    std::string valueAt(const KIV_CURSOR_S *c) { return label(c->curr_row, {"v"}, "kr"); }

    std::vector<KIV_ROWID_T> r_;
    SCH_KEY_INFO_C v_ = nullptr;
};

struct CompareCase {
    const char *what;
    std::function<KIV_CURSOR()> other;
    KIV_RETCODE rc;
    int forward;       // the result for a forward cursor on the second 2 (row r3)
    bool turns = true; // a reversed cursor answers the opposite
};

// Positions in key order, equal values by row id, each end and sentinel;
// the result turned by the comparing cursor's direction (a reversed cursor
// answers the opposite), the sentinels standing for the ends of its walk.
TEST_F(KeyCursorPosition, ComparisonsGoByKeyOrderThenRowAndTurnWithTheDirection) {
    const CompareCase cases[] = {
        {"a row of a larger value", [this] { return on(v_, r_[3]); }, sOKAY, -1},
        {"the same value, an earlier row", [this] { return on(v_, r_[1]); }, sOKAY, 1},
        {"the same row", [this] { return on(v_, r_[2]); }, sOKAY, 0},
        {"a row of a smaller value", [this] { return on(v_, r_[0]); }, sOKAY, 1},
        {"a cursor on another key at a row of a larger value", [this] { return on(key("a"), r_[3]); }, sOKAY, -1},
        {"a table scan on the same row", [this] { return scanOn(r_[2]); }, sOKAY, 0},
        {"a table scan on an earlier row of the value", [this] { return scanOn(r_[1]); }, sOKAY, 1},
        {"between keys below", [this] { return betweenAt(0); }, sOKAY, 1},
        {"between keys above", [this] { return betweenAt(7); }, sOKAY, -1},
        {"before the first row", [this] { return keyCursor(v_); }, sOKAY, 1},
        {"after the last row", [this] { return atEnd(); }, sOKAY, -1},
        // The sentinels are the ends of the comparing cursor's own walk.
        {"the before-first sentinel", [] { return cursorBeforeFirst(); }, sOKAY, 1, false},
        {"the after-last sentinel", [] { return cursorAfterLast(); }, sOKAY, -1, false},
        {"a cursor of another table", [this] { return keyCursor(key("x", "ko")); }, eNOTRELATED, 0},
        {"a status cursor", [this] { return statusCursor(); }, eINVCURSOROP, 0},
        {"another key's cursor without row", [this] { return keyCursor(key("a")); }, eNOTINCURSOR, 0},
        {"a table scan without row", [this] { return scanOn(0); }, eNOTINCURSOR, 0},
    };
    for (const CompareCase &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_CURSOR other = k.other();
        for (KIV_DIRECTION order : {KIV_FORWARD, KIV_REVERSE}) {
            KIV_CURSOR c = keyCursor(v_);
            if (order == KIV_REVERSE) {
                ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
            }
            ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, r_[2]));
            KIV_CURSOR_COMPARE got = CURSOR_EQUAL;
            EXPECT_EQ(k.rc, c->fcns->compare(c, other, &got));
            if (k.rc == sOKAY) {
                EXPECT_EQ(k.turns ? k.forward * static_cast<int>(order) : k.forward, static_cast<int>(got));
            }
            EXPECT_EQ("", fault(c));
            EXPECT_EQ(sOKAY, cursorFree(c));
        }
        if (!cursorIsSentinel(other)) {
            EXPECT_EQ(sOKAY, cursorFree(other));
        }
    }
}

// At either end a cursor equals the sentinel of that end of its walk.
TEST_F(KeyCursorPosition, AnEndEqualsItsSentinel) {
    for (KIV_DIRECTION order : {KIV_FORWARD, KIV_REVERSE}) {
        KIV_CURSOR c = keyCursor(v_);
        if (order == KIV_REVERSE) {
            ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
        }
        KIV_CURSOR_COMPARE got = CURSOR_AFTER;
        EXPECT_EQ(sOKAY, c->fcns->compare(c, cursorBeforeFirst(), &got));
        EXPECT_EQ(CURSOR_EQUAL, got);
        EXPECT_EQ(sOKAY, c->fcns->compare(c, cursorAfterLast(), &got));
        EXPECT_EQ(CURSOR_BEFORE, got);
        ASSERT_EQ(sOKAY, c->fcns->last(c));
        ASSERT_EQ(sENDOFCURSOR, c->fcns->next(c));
        EXPECT_EQ(sOKAY, c->fcns->compare(c, cursorAfterLast(), &got));
        EXPECT_EQ(CURSOR_EQUAL, got);
    }
}

struct MoveCase {
    const char *what;
    std::function<KIV_CURSOR()> other;
    KIV_DIRECTION order; // of the cursor that moves
    KIV_RETCODE rc;
    const char *next; // the row next gives afterwards ("" the end, "!" refused)
};

// A move takes the other position; next goes on from there in the moving
// cursor's own direction.
TEST_F(KeyCursorPosition, MovesToAnotherPositionAndOnFromThere) {
    const MoveCase cases[] = {
        {"a row", [this] { return on(v_, r_[1]); }, KIV_FORWARD, sOKAY, "2"},
        {"a row, reversed", [this] { return on(v_, r_[1]); }, KIV_REVERSE, sOKAY, "1"},
        {"a row of another key's cursor", [this] { return on(key("a"), r_[2]); }, KIV_FORWARD, sOKAY, "3"},
        {"a table scan's row", [this] { return scanOn(r_[0]); }, KIV_FORWARD, sOKAY, "2"},
        {"a deleted row",
         [this] {
             KIV_CURSOR c = on(v_, r_[1]);
             deleteThrough(nullptr, r_[1]);
             return c;
         },
         KIV_FORWARD, sNOTFOUND, "2"},
        {"between keys", [this] { return betweenAt(0); }, KIV_FORWARD, sNOTFOUND, "1"},
        {"before the first row", [this] { return keyCursor(v_); }, KIV_FORWARD, sENDOFCURSOR, "1"},
        {"after the last row", [this] { return atEnd(); }, KIV_FORWARD, sENDOFCURSOR, "!"},
        {"the before-first sentinel", [] { return cursorBeforeFirst(); }, KIV_FORWARD, sENDOFCURSOR, "1"},
        {"the before-first sentinel, reversed", [] { return cursorBeforeFirst(); }, KIV_REVERSE, sENDOFCURSOR, "3"},
        {"the after-last sentinel", [] { return cursorAfterLast(); }, KIV_FORWARD, sENDOFCURSOR, "!"},
        {"before a range's first row",
         [this] { return keyCursor(v_, boundOf(v_, {i32(2)}, KIV_RANGE_CLOSED, true), nullptr); }, KIV_FORWARD,
         sNOTFOUND, "2"},
        {"before a range's first row, reversed",
         [this] { return keyCursor(v_, boundOf(v_, {i32(2)}, KIV_RANGE_OPEN, true), nullptr); }, KIV_REVERSE, sNOTFOUND,
         "1"},
        {"a cursor of another table", [this] { return keyCursor(key("x", "ko")); }, KIV_FORWARD, eNOTRELATED, "!"},
        {"a status cursor", [this] { return statusCursor(); }, KIV_FORWARD, eINVCURSOROP, "!"},
        {"a table scan without row", [this] { return scanOn(0); }, KIV_FORWARD, eNOTINCURSOR, "!"},
    };
    for (const MoveCase &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_CURSOR other = k.other();
        ASSERT_FALSE(HasFatalFailure());
        KIV_CURSOR c = keyCursor(v_);
        if (k.order == KIV_REVERSE) {
            ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
        }
        const KIV_PRIVATE_CURSOR_STATUS before = c->status;
        EXPECT_EQ(k.rc, c->fcns->moveToPosition(c, other));
        EXPECT_EQ("", fault(c));
        if (k.rc < 0) {
            EXPECT_EQ(before, c->status);
        }
        const std::string want = k.next;
        const KIV_RETCODE rc = c->fcns->next(c);
        if (want == "!") {
            EXPECT_EQ(k.rc < 0 ? sOKAY : eINVITERATION, rc);
        } else if (want.empty()) {
            EXPECT_EQ(sENDOFCURSOR, rc);
        } else {
            EXPECT_EQ(sOKAY, rc);
            EXPECT_EQ(want, valueAt(c));
        }
        EXPECT_EQ(sOKAY, cursorFree(c));
        if (!cursorIsSentinel(other)) {
            EXPECT_EQ(sOKAY, cursorFree(other));
        }
        // Each case starts from the four rows.
        if (std::string(k.what) == "a deleted row") r_[1] = addKr(2);
    }
}

// A range cursor takes no position outside its bounds.
TEST_F(KeyCursorPosition, APositionOutsideTheBoundsIsRefused) {
    KIV_CURSOR c =
        keyCursor(v_, boundOf(v_, {i32(2)}, KIV_RANGE_CLOSED, true), boundOf(v_, {i32(2)}, KIV_RANGE_CLOSED, false));
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    const KIV_ROWID_T at = c->curr_row;
    KIV_CURSOR below = on(v_, r_[0]);
    KIV_CURSOR above = scanOn(r_[3]);
    KIV_CURSOR unbounded = keyCursor(v_); // before every row: below the range
    for (KIV_CURSOR other : {below, above, unbounded}) {
        EXPECT_EQ(eNOTINCURSOR, c->fcns->moveToPosition(c, other));
        EXPECT_EQ(at, c->curr_row);
        KIV_CURSOR_COMPARE got = CURSOR_EQUAL;
        EXPECT_EQ(eNOTINCURSOR, c->fcns->compare(c, other, &got));
    }
    // Inside: the other row of the value.
    KIV_CURSOR inside = on(v_, r_[2]);
    EXPECT_EQ(sOKAY, c->fcns->moveToPosition(c, inside));
    EXPECT_EQ(r_[2], c->curr_row);
    EXPECT_EQ(sENDOFCURSOR, c->fcns->next(c));
}

} // namespace
