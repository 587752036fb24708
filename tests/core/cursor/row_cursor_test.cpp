// row_cursor_test.cpp - the table-scan and row-range cursors case by case:
// the end rules both kinds share in both directions (with key cursors,
// whose walk over a key in row order keeps them too), comparisons and moves
// to the positions of every kind and of the sentinels, the row range's
// bounds, count and close, the scan's moves to row ids that name no row,
// moves to key values, counts, table ids and unlinking, the scan of a
// virtual table and its filler, and clones under failing allocations.
//
// Rows come and go through the row engine (row_cursor_fixture.h); cursors of
// the kinds not built here are records filled as their initialisers would
// fill them, since the slots under test read only the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fault_loop.h"
#include "row_cursor_fixture.h"

namespace {

using kivtest::i32;

// Lays out rows whose slot, v and h share one number, and builds a cursor of a chosen kind over
// them, so one table of steps can run against a scan, a range and a key cursor. A test calls
// openRows first, then fill; fill expects to make the first rows of t, because it checks the slot
// each row lands in.
class RowCursors : public kivtest::RowCursorTest {
  protected:
    // Takes the slot first and the member second, the other way round from rid: r(3) is slot 3 of
    // member 0 and r(1, 1) is slot 1 of member 1.
    KIV_ROWID_T r(KIV_SLOT slot, KIV_UNO uno = 0) const { return rid(uno, slot); }
    // Asks the database itself, and counts every code but sOKAY as not live, an error included.
    bool live(KIV_ROWID_T rowId, const char *tbl = "t") {
        return dbCheckRowId(db_, rowId, table(tbl), nullptr, nullptr) == sOKAY;
    }
    // Rows in slots 1 to n of member 0 with v = slot (and of member 1 when
    // more are asked for), then the slots in dead deleted.
    void fill(KIV_SLOT n, const std::vector<KIV_SLOT> &dead = {}, KIV_SLOT inSecond = 0) {
        // Slot 0 in insert means the next slot, so row s lands in slot s only when t has had no
        // rows before. With v = h = s the key order over v equals the row order, and the unique
        // hash key on h meets no duplicate.
        for (KIV_SLOT s = 1; s <= n; ++s) ASSERT_EQ(r(s), insert(0, static_cast<int32_t>(s)));
        // Rows of member 1 get no key entries, so only walks by row id can meet them. Their values
        // start at 101, which keeps them apart from the slot numbers of member 0.
        for (KIV_SLOT s = 1; s <= inSecond; ++s) ASSERT_EQ(r(s, 1), insert(1, static_cast<int32_t>(100 + s)));
        // The holes are made after every insert, and in member 0 only. The deletion names no
        // cursor, so any cursor open on such a row would hear of it as of another's deletion.
        for (KIV_SLOT s : dead) ASSERT_NO_FATAL_FAILURE(remove(r(s)));
    }
    // Makes the rows of slots 1 to n of member 0 live again, except skip.
    void refill(KIV_SLOT n, KIV_SLOT skip) {
        // Passes the slot explicitly, so a row comes back under its old row id and not at the end
        // of the table. That slot must hold no live row, hence the test with live; skip keeps the
        // hole that fill made.
        for (KIV_SLOT s = 1; s <= n; ++s)
            if (s != skip && !live(r(s))) {
                ASSERT_EQ(r(s), insert(0, static_cast<int32_t>(s), s));
            }
    }
    // A forward cursor of the kind, or its reversed clone (the forward one
    // freed).
    KIV_CURSOR make(KIV_CURSOR_TYPE kind, bool reverse, KIV_ROWID_T start = 0, KIV_ROWID_T end = 0,
                    const char *tbl = "t") {
        // Only a range uses start and end; the other kinds ignore them, so callers may pass bounds
        // for every kind. A key cursor walks v for t and w for any other table name, which leaves
        // u as the only other table it suits.
        KIV_CURSOR c = kind == CURSOR_TYPE_REC_RANGE  ? range(start, end, tbl)
                       : kind == CURSOR_TYPE_KEY_SCAN ? keyScan(tbl)
                                                      : scan(tbl);
        if (!reverse || c == nullptr) return c;
        KIV_CURSOR rev = nullptr;
        // The source is still before its first row, so its reversed clone stands on no row either,
        // and sENDOFCURSOR is the code of a clone that worked. The clone does not depend on its
        // source, which is freed at once. If cloning fails, rev stays null and the caller's check
        // stops the test.
        EXPECT_EQ(sENDOFCURSOR, cursorGetClone(c, KIV_TRUE, &rev));
        EXPECT_EQ(sOKAY, cursorFree(c));
        return rev;
    }
    static std::string kindName(KIV_CURSOR_TYPE kind) {
        return kind == CURSOR_TYPE_REC_RANGE ? "range" : kind == CURSOR_TYPE_KEY_SCAN ? "key" : "scan";
    }
};

// ---- end rules ------------------------------------------------------------------

// Rows 1, 2, 4 and 5 (slot 3 deleted), v = the slot, so that a key cursor
// over v walks them in row order too. Each step names the row (slot) a
// forward cursor and a reversed one then stand on (0: none) and the public
// status, which is in the walking direction and so the same for both. A
// case holds for the three kinds unless it names some.
TEST_F(RowCursors, TheKindsKeepOneSetOfEndRulesInBothDirections) {
    openRows();
    ASSERT_NO_FATAL_FAILURE(fill(5, {3}));
    enum Op { First, Last, Next, Previous, MoveTo, DeleteCurrent, ChangeCurrent };
    struct Step {
        Op op;
        // For MoveTo this is the slot to move to, for ChangeCurrent the new value of v; the other
        // operations ignore it.
        KIV_SLOT arg;
        KIV_RETCODE rc;
        KIV_SLOT forward, reverse;
        KIV_CURSOR_STATUS status;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        // A case that gives its own list replaces this one. That is how the cases on which key
        // cursors and walks by row id differ are split into a byRowId and a byKey version.
        std::vector<KIV_CURSOR_TYPE> kinds = {CURSOR_TYPE_REC_SCAN, CURSOR_TYPE_REC_RANGE, CURSOR_TYPE_KEY_SCAN};
    };
    const std::vector<KIV_CURSOR_TYPE> byRowId = {CURSOR_TYPE_REC_SCAN, CURSOR_TYPE_REC_RANGE};
    const std::vector<KIV_CURSOR_TYPE> byKey = {CURSOR_TYPE_KEY_SCAN};
    // Forward the rows come as 1, 2, 4, 5 and reversed as 5, 4, 2, 1. With row 2 deleted under the
    // cursor, next gives 4 forward and 1 reversed; previous from there passes over the deleted row
    // and gives 1 and 4. A new step must be worked out for both orders in this way, while its
    // status is written once.
    const Case cases[] = {
        {"next runs past the last row, again is refused, previous comes back",
         {{First, 0, sOKAY, 1, 5, CURSOR_AT_ROW},
          {Next, 0, sOKAY, 2, 4, CURSOR_AT_ROW},
          {Next, 0, sOKAY, 4, 2, CURSOR_AT_ROW},
          {Next, 0, sOKAY, 5, 1, CURSOR_AT_ROW},
          {Next, 0, sENDOFCURSOR, 0, 0, CURSOR_AFTER_LAST},
          {Next, 0, eINVITERATION, 0, 0, CURSOR_AFTER_LAST},
          {Previous, 0, sOKAY, 5, 1, CURSOR_AT_ROW}}},
        {"previous runs past the first row, again is refused, next comes back",
         {{First, 0, sOKAY, 1, 5, CURSOR_AT_ROW},
          {Previous, 0, sENDOFCURSOR, 0, 0, CURSOR_BEFORE_FIRST},
          {Previous, 0, eINVITERATION, 0, 0, CURSOR_BEFORE_FIRST},
          {Next, 0, sOKAY, 1, 5, CURSOR_AT_ROW}}},
        {"a new cursor refuses previous and starts with next",
         {{Previous, 0, eINVITERATION, 0, 0, CURSOR_BEFORE_FIRST}, {Next, 0, sOKAY, 1, 5, CURSOR_AT_ROW}}},
        {"last, then next ends",
         {{Last, 0, sOKAY, 5, 1, CURSOR_AT_ROW},
          {Previous, 0, sOKAY, 4, 2, CURSOR_AT_ROW},
          {Last, 0, sOKAY, 5, 1, CURSOR_AT_ROW},
          {Next, 0, sENDOFCURSOR, 0, 0, CURSOR_AFTER_LAST},
          {Previous, 0, sOKAY, 5, 1, CURSOR_AT_ROW}}},
        {"after the current row is deleted next returns the row that followed",
         {{MoveTo, 2, sOKAY, 2, 2, CURSOR_AT_ROW},
          {DeleteCurrent, 0, sOKAY, 2, 2, CURSOR_DELETED},
          {Next, 0, sOKAY, 4, 1, CURSOR_AT_ROW},
          {Previous, 0, sOKAY, 1, 4, CURSOR_AT_ROW}}},
        {"after the current row is deleted previous returns the row before it",
         {{MoveTo, 4, sOKAY, 4, 4, CURSOR_AT_ROW},
          {DeleteCurrent, 0, sOKAY, 4, 4, CURSOR_DELETED},
          {Previous, 0, sOKAY, 2, 5, CURSOR_AT_ROW}}},
        {"the last row deleted under the cursor, next ends",
         {{Last, 0, sOKAY, 5, 1, CURSOR_AT_ROW},
          {DeleteCurrent, 0, sOKAY, 5, 1, CURSOR_DELETED},
          {Next, 0, sENDOFCURSOR, 0, 0, CURSOR_AFTER_LAST}}},
        {"moved to a deleted row id, next returns the first live row after it",
         {{MoveTo, 3, sNOTFOUND, 3, 3, CURSOR_BETWEEN}, {Next, 0, sOKAY, 4, 2, CURSOR_AT_ROW}},
         byRowId},
        {"moved to a deleted row id, previous returns the live row before it",
         {{MoveTo, 3, sNOTFOUND, 3, 3, CURSOR_BETWEEN}, {Previous, 0, sOKAY, 2, 4, CURSOR_AT_ROW}},
         byRowId},
        {"a deleted row id is not in a key cursor, which stays",
         {{MoveTo, 3, eNOTINCURSOR, 0, 0, CURSOR_BEFORE_FIRST}, {Next, 0, sOKAY, 1, 5, CURSOR_AT_ROW}},
         byKey},
        // Row 4 given v 1 through the cursor: key order 1, 4, 2, 5.
        {"after the current row's key changes, a walk by row id goes on from the row",
         {{MoveTo, 4, sOKAY, 4, 4, CURSOR_AT_ROW},
          {ChangeCurrent, 1, sOKAY, 4, 4, CURSOR_AT_ROW},
          {Next, 0, sOKAY, 5, 2, CURSOR_AT_ROW},
          {Previous, 0, sOKAY, 4, 4, CURSOR_AT_ROW}},
         byRowId},
        {"after the current row's key changes, a key cursor goes on from its new place",
         {{MoveTo, 4, sOKAY, 4, 4, CURSOR_AT_ROW},
          {ChangeCurrent, 1, sOKAY, 4, 4, CURSOR_CHANGED},
          {Next, 0, sOKAY, 2, 1, CURSOR_AT_ROW},
          {Previous, 0, sOKAY, 4, 4, CURSOR_AT_ROW}},
         byKey},
    };
    // All kinds, directions and cases share one set of rows. Each case therefore has to end with
    // the rows as fill left them, which the code after the steps sees to; a case that changes
    // something else needs its own repair there.
    for (KIV_CURSOR_TYPE kind : {CURSOR_TYPE_REC_SCAN, CURSOR_TYPE_REC_RANGE, CURSOR_TYPE_KEY_SCAN}) {
        for (bool reverse : {false, true}) {
            for (const Case &k : cases) {
                if (std::find(k.kinds.begin(), k.kinds.end(), kind) == k.kinds.end()) continue;
                SCOPED_TRACE(kindName(kind) + (reverse ? ", reversed: " : ", forward: ") + k.name);
                // The bounds take in every row of the table, so a range has the same rows to
                // return as the scan and the key cursor, and one list of expected slots serves all
                // three.
                KIV_CURSOR c = make(kind, reverse, r(1), r(5));
                ASSERT_NE(nullptr, c);
                // Remembers the row a ChangeCurrent step rewrote, for the repair after the case.
                // Zero means none, which no row here can be, since the slots start at 1. One
                // variable holds one row, so a case may change only a single row.
                KIV_ROWID_T changed = 0;
                for (size_t i = 0; i < k.steps.size(); ++i) {
                    const Step &s = k.steps[i];
                    SCOPED_TRACE("step " + std::to_string(i));
                    // Cleared before each step, so that the text compared below was recorded by
                    // this step and not by an earlier one.
                    clearRecord();
                    // The deletion and the change assert their own codes and leave this at sOKAY,
                    // which is why their steps list sOKAY.
                    KIV_RETCODE rc = sOKAY;
                    switch (s.op) {
                        case First:
                            rc = cursorMoveToFirst(c);
                            break;
                        case Last:
                            rc = c->fcns->last(c);
                            break;
                        case Next:
                            rc = cursorMoveToNext(c);
                            break;
                        case Previous:
                            rc = c->fcns->previous(c);
                            break;
                        case MoveTo:
                            rc = cursorMoveToRowId(c, r(s.arg));
                            break;
                        case DeleteCurrent:
                            // Names the cursor as the deleting one, so it is adjusted along with
                            // the others. It keeps the deleted row's id: after deleting row 2 it
                            // still reports slot 2, now with status CURSOR_DELETED, and the next
                            // step sets out from there.
                            ASSERT_NO_FATAL_FAILURE(remove(c->curr_row, c));
                            break;
                        case ChangeCurrent:
                            changed = c->curr_row;
                            // The change writes both columns, so h is given the row's slot again,
                            // the value it already had. Giving it the new v would put h = 1 into
                            // row 4 while row 1 holds it under the unique hash key.
                            ASSERT_NO_FATAL_FAILURE(
                                changeThrough(c, changed, static_cast<int32_t>(s.arg),
                                              static_cast<int32_t>(kiv_rowidDecode(changed, nullptr))));
                            break;
                    }
                    check(c);
                    EXPECT_EQ(s.rc, rc);
                    const KIV_SLOT want = reverse ? s.reverse : s.forward;
                    // Slot 0 in the table stands for no row, so it is compared with row id 0 and
                    // not turned into a row id of a member.
                    EXPECT_EQ(want == 0 ? 0 : r(want), c->curr_row);
                    EXPECT_EQ(s.status, cursorPublicStatus(c));
                    if (rc == eINVITERATION) {
                        const bool previous = s.op == Previous;
                        // The scan reports a refused step under recCursorNext in both directions,
                        // while the range and the key cursor have a name for each. The recorded
                        // name follows the operation called, not the direction in which rows come
                        // out, so reversing a cursor does not change it.
                        const char *info = kind == CURSOR_TYPE_REC_SCAN ? "recCursorNext"
                                           : kind == CURSOR_TYPE_KEY_SCAN
                                               ? (previous ? "keyCursorPrevious" : "keyCursorNext")
                                           : previous ? "recRangeCursorPrevious"
                                                      : "recRangeCursorNext";
                        EXPECT_EQ(std::to_string(eINVITERATION) + " " + info, recorded());
                    } else if (rc > 0) {
                        // Positive codes such as sENDOFCURSOR and sNOTFOUND are recorded too. Only
                        // the five characters of the code are compared, because what follows them
                        // differs between the kinds. Other refusals than eINVITERATION are checked
                        // here by return code alone.
                        EXPECT_EQ(std::to_string(rc), recorded().substr(0, 5)) << "recorded on the error record";
                    }
                }
                // Freed before the rows are put back, so the case's cursor takes no part in the
                // repair.
                ASSERT_EQ(sOKAY, cursorFree(c));
                ASSERT_NO_FATAL_FAILURE(refill(5, 3));
                // Gives the row its slot as value again, through no cursor. Without this, key
                // order would stay 1, 4, 2, 5 after the case that sets row 4 to 1, and the
                // expected slots of every later case on a key cursor would be wrong.
                if (changed != 0) {
                    const auto slot = static_cast<int32_t>(kiv_rowidDecode(changed, nullptr));
                    ASSERT_NO_FATAL_FAILURE(changeThrough(nullptr, changed, slot, slot));
                }
            }
        }
    }
}

// Nothing to walk: a table without rows (walked by row id and by a key), a
// range whose rows are all deleted, a range without bounds. first ends
// (after its last row in the walking direction), the count is 0, and next
// from there is refused.
TEST_F(RowCursors, NothingToWalkEndsAtOnce) {
    openRows();
    // Rows 1 and 4 stay live on both sides of the range from 2 to 3, so a range that looked past
    // its bounds would find a row instead of ending.
    ASSERT_NO_FATAL_FAILURE(fill(4, {2, 3}));
    struct Case {
        const char *name;
        KIV_CURSOR_TYPE kind;
        const char *table;
        KIV_ROWID_T start, end;
    };
    const Case cases[] = {
        {"an empty table", CURSOR_TYPE_REC_SCAN, "u", 0, 0},
        {"a key of an empty table", CURSOR_TYPE_KEY_SCAN, "u", 0, 0},
        {"a range whose rows are all deleted", CURSOR_TYPE_REC_RANGE, "t", r(2), r(3)},
        {"a range without bounds", CURSOR_TYPE_REC_RANGE, "t", 0, 0},
    };
    for (const Case &k : cases) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (reverse ? ", reversed" : ", forward"));
            KIV_CURSOR c = make(k.kind, reverse, k.start, k.end, k.table);
            ASSERT_NE(nullptr, c);
            EXPECT_EQ(sENDOFCURSOR, cursorMoveToFirst(c));
            EXPECT_EQ(CURSOR_AFTER_LAST, cursorPublicStatus(c));
            EXPECT_EQ(0u, c->curr_row);
            check(c);
            // The statuses are in the walking direction: first has left the cursor after the last
            // row, and last, which searches from the other end, leaves it before the first. The
            // same pair is expected of a reversed cursor.
            EXPECT_EQ(sENDOFCURSOR, c->fcns->last(c));
            EXPECT_EQ(CURSOR_BEFORE_FIRST, cursorPublicStatus(c));
            // Starts at a value that no case expects, so a count that is never written shows up as
            // 99.
            uint64_t n = 99;
            EXPECT_EQ(sOKAY, c->fcns->count(c, &n));
            EXPECT_EQ(0u, n);
            // The failed last left the cursor before its first row. From there previous has
            // nowhere to go and is refused, while next may still set out, finds nothing and ends.
            // Swapping these two calls would change both codes, since next moves the cursor to the
            // other end.
            EXPECT_EQ(eINVITERATION, c->fcns->previous(c));
            EXPECT_EQ(sENDOFCURSOR, cursorMoveToNext(c));
            if (k.kind == CURSOR_TYPE_REC_RANGE) {
                // A bound is narrowed only to a row that was found. The searches above found none,
                // so the start is still row 2 for the deleted range and 0 for the range without
                // bounds.
                EXPECT_EQ(k.start, bounds(c).start_row) << "bounds without rows stay";
            }
            ASSERT_EQ(sOKAY, cursorFree(c));
        }
    }
}

// ---- comparing and moving to positions ------------------------------------------

// A position to build: a cursor of a kind (or a sentinel) with a status, a
// row, a direction and, for a row range, bounds.
struct Pos {
    // For the two sentinel types build looks at nothing but this; the remaining fields then have
    // no effect.
    KIV_CURSOR_TYPE type;
    KIV_PRIVATE_CURSOR_STATUS status = CURSOR_STATUS_AT_ROW;
    KIV_ROWID_T row = 0;
    KIV_DIRECTION order = KIV_FORWARD;
    // Read only for a row range. Zero for both gives a range without bounds, which holds no row.
    KIV_ROWID_T start = 0, end = 0;
    const char *table = "t";
};

// Runs each case on two positions written straight into cursor records. This allows pairs that
// would be laborious to reach by walking, such as a scan on a deleted row or a set cursor that is
// unlinked. Each test pairs build with release.
class RowCursorPositions : public RowCursors {
  protected:
    void SetUp() override {
        RowCursors::SetUp();
        // Member 0: rows 1, 2, 4, 5; member 1: rows 1 and 2.
        openRows(2);
        ASSERT_NO_FATAL_FAILURE(fill(5, {3}, 2));
    }
    // Returns the shared sentinels as they are, and allocates a cursor for every other type. Kinds
    // other than scan and range come from other, which fills in only the record, so they can serve
    // as the second position of a call but not be moved themselves.
    KIV_CURSOR build(const Pos &p) {
        if (p.type == CURSOR_TYPE_BEFORE_FIRST) return cursorBeforeFirst();
        if (p.type == CURSOR_TYPE_AFTER_LAST) return cursorAfterLast();
        KIV_CURSOR c = nullptr;
        if (p.type == CURSOR_TYPE_REC_SCAN)
            c = scan(p.table);
        else if (p.type == CURSOR_TYPE_REC_RANGE)
            c = range(p.start, p.end, p.table);
        else
            c = other(p.type, p.status, p.row, p.table);
        if (c == nullptr) return nullptr;
        // A new scan or range stands before its first row; its place is overwritten here without a
        // move. Nothing checks that the row exists, which is what lets a case stand on slot 3,
        // deleted in SetUp. The caller must choose a status and a row that fit together.
        c->status = p.status;
        c->curr_row = p.row;
        c->order = p.order;
        return c;
    }
    // Passes over null and the sentinels: build allocated neither, so there is nothing of this
    // test's to free.
    void release(KIV_CURSOR c) {
        if (c != nullptr && !cursorIsSentinel(c)) {
            EXPECT_EQ(sOKAY, cursorFree(c));
        }
    }
};

// Builds a row id without the fixture, for the tables of positions below. The member number sits
// above 56 bits of slot, so R(1, 1) is 0x0100000000000001 and lies after every row of member 0 in
// unsigned order. It has to agree with the encoding behind r, since the rows are made with that
// one.
constexpr KIV_ROWID_T R(KIV_SLOT slot, KIV_UNO uno = 0) { return (static_cast<KIV_ROWID_T>(uno) << 56) | slot; }

Pos scanAt(KIV_PRIVATE_CURSOR_STATUS s, KIV_ROWID_T row, KIV_DIRECTION d = KIV_FORWARD) {
    return Pos{CURSOR_TYPE_REC_SCAN, s, row, d};
}
// The range from row 2 to row 5 leaves row 1 and the whole second member outside, which gives the
// cases rows of the right table that the range must refuse.
Pos rangeAt(KIV_PRIVATE_CURSOR_STATUS s, KIV_ROWID_T row, KIV_DIRECTION d = KIV_FORWARD) {
    return Pos{CURSOR_TYPE_REC_RANGE, s, row, d, R(2), R(5)};
}
// Meant for the kinds that build makes through other. A range made this way would have no bounds;
// rangeAt gives it some.
Pos kindAt(KIV_CURSOR_TYPE type, KIV_PRIVATE_CURSOR_STATUS s, KIV_ROWID_T row) { return Pos{type, s, row}; }
const Pos kBeforeFirst{CURSOR_TYPE_BEFORE_FIRST};
const Pos kAfterLast{CURSOR_TYPE_AFTER_LAST};
// A scan of u, used wherever two positions belong to different tables and have to be refused as
// not related.
const Pos kOtherTable{CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_BEFORE_FIRST, 0, KIV_FORWARD, 0, 0, "u"};

TEST_F(RowCursorPositions, ComparisonsOrderByRowIdThenFlagsAndRefuseWhatIsNotRelated) {
    constexpr KIV_PRIVATE_CURSOR_STATUS AT = CURSOR_STATUS_AT_ROW, BF = CURSOR_STATUS_BEFORE_FIRST,
                                        AL = CURSOR_STATUS_AFTER_LAST, JB = CURSOR_STATUS_JUST_BEFORE,
                                        JA = CURSOR_STATUS_JUST_AFTER;
    struct Case {
        const char *name;
        Pos c1, c2;
        KIV_RETCODE rc;
        // Where c1 stands as seen from c2 in c1's walking direction: -1 before, 0 at the same
        // place, 1 after. Ignored when rc is a refusal.
        int compare;
    };
    // Rows 2 and 4 compare as -1 forward and as 1 when c1 walks in reverse. The sentinels keep to
    // the ends of the table: before-first lies below row 2, so a forward scan on row 2 answers 1
    // and a reversed one -1. A range off its ends counts as next to its bound: before its first
    // row it stands just before row 2, so a scan on row 2 comes after it.
    const Case cases[] = {
        // A table scan against the others.
        {"the lower row id first", scanAt(AT, R(2)), scanAt(AT, R(4)), sOKAY, -1},
        {"a reverse walk turns it", scanAt(AT, R(2), KIV_REVERSE), scanAt(AT, R(4)), sOKAY, 1},
        {"the member number orders the members", scanAt(AT, R(5)), scanAt(AT, R(1, 1)), sOKAY, -1},
        {"one row, equal", scanAt(AT, R(2)), kindAt(CURSOR_TYPE_KEY_SCAN, AT, R(2)), sOKAY, 0},
        {"just before a row comes before it", scanAt(AT, R(2)), scanAt(JB, R(2)), sOKAY, 1},
        {"just after a row comes after it", scanAt(JA, R(2)), scanAt(AT, R(2)), sOKAY, 1},
        {"just before before just after", scanAt(JB, R(2)), scanAt(JA, R(2)), sOKAY, -1},
        {"a range before its first row stands before its start", scanAt(AT, R(2)), rangeAt(BF, 0), sOKAY, 1},
        {"a range after its last row stands after its end", scanAt(AT, R(5)), rangeAt(AL, 0), sOKAY, -1},
        {"before the first row, before any row", scanAt(BF, 0), scanAt(AT, R(1)), sOKAY, -1},
        {"before the first row walking in reverse", scanAt(BF, 0, KIV_REVERSE), scanAt(AT, R(1)), sOKAY, 1},
        {"after the last row, after any row", scanAt(AL, 0), kindAt(CURSOR_TYPE_SINGLETON, AT, R(4)), sOKAY, 1},
        {"both at one end", scanAt(BF, 0), scanAt(BF, 0), sOKAY, 0},
        {"the before-first sentinel", scanAt(AT, R(2)), kBeforeFirst, sOKAY, 1},
        {"the before-first sentinel, reverse: not turned", scanAt(AT, R(2), KIV_REVERSE), kBeforeFirst, sOKAY, -1},
        {"the after-last sentinel", scanAt(AT, R(2)), kAfterLast, sOKAY, -1},
        {"the after-last sentinel, reverse: not turned", scanAt(AT, R(2), KIV_REVERSE), kAfterLast, sOKAY, 1},
        {"after the last row and the after-last sentinel", scanAt(AL, 0), kAfterLast, sOKAY, 0},
        {"another table", scanAt(AT, R(2)), kOtherTable, eNOTRELATED, 0},
        {"a status cursor", scanAt(AT, R(2)), kindAt(CURSOR_TYPE_STATUS, BF, 0), eINVCURSOROP, 0},
        {"a key cursor between keys", scanAt(AT, R(2)), kindAt(CURSOR_TYPE_KEY_SCAN, CURSOR_STATUS_BETWEEN_KEYS, 0),
         eNOTINCURSOR, 0},
        // A row range over rows 2 to 5 against the others.
        {"range: the lower row id first", rangeAt(AT, R(2)), scanAt(AT, R(4)), sOKAY, -1},
        {"range: reverse", rangeAt(AT, R(2), KIV_REVERSE), scanAt(AT, R(4)), sOKAY, 1},
        {"range: a scan outside the range", rangeAt(AT, R(4)), scanAt(AT, R(1)), eNOTINCURSOR, 0},
        {"range: a key cursor on a row", rangeAt(AT, R(4)), kindAt(CURSOR_TYPE_KEY_SCAN, AT, R(5)), sOKAY, -1},
        {"range: a singleton on a row", rangeAt(AT, R(4)), kindAt(CURSOR_TYPE_SINGLETON, AT, R(2)), sOKAY, 1},
        {"range: a set cursor not exactly on its row", rangeAt(AT, R(4)),
         kindAt(CURSOR_TYPE_SET_SCAN, CURSOR_STATUS_UNLINKED, R(4)), eNOTINCURSOR, 0},
        {"range: an R-tree cursor", rangeAt(AT, R(4)), kindAt(CURSOR_TYPE_RTREE_SCAN, AT, R(4)), eINVCURSOROP, 0},
        {"range: the same range before its first row", rangeAt(BF, 0), rangeAt(BF, 0), sOKAY, 0},
        {"range: a scan before the first row of the table", rangeAt(AT, R(4)), scanAt(BF, 0), eNOTINCURSOR, 0},
        {"range: the before-first sentinel, reverse: not turned", rangeAt(AT, R(4), KIV_REVERSE), kBeforeFirst, sOKAY,
         -1},
        {"range: a singleton whose row is gone", rangeAt(AT, R(4)),
         kindAt(CURSOR_TYPE_SINGLETON, CURSOR_STATUS_ROW_GONE, 0), eINVCURSOROP, 0},
        {"range: a status cursor", rangeAt(AT, R(4)), kindAt(CURSOR_TYPE_STATUS, BF, 0), eINVCURSOROP, 0},
        {"range: another table", rangeAt(AT, R(4)), kOtherTable, eNOTRELATED, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c1 = build(k.c1), c2 = build(k.c2);
        ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
        // Kept from before the calls, so that the checks after the loop can tell whether comparing
        // has moved c1, also when it was refused.
        const KIV_PRIVATE_CURSOR_STATUS status = c1->status;
        const KIV_ROWID_T row = c1->curr_row;
        // Twice, from either answer, so that a result not written shows.
        for (KIV_CURSOR_COMPARE start : {CURSOR_BEFORE, CURSOR_AFTER}) {
            KIV_CURSOR_COMPARE cmp = start;
            clearRecord();
            EXPECT_EQ(k.rc, c1->fcns->compare(c1, c2, &cmp));
            if (k.rc == sOKAY) {
                EXPECT_EQ(k.compare, static_cast<int>(cmp));
            } else {
                EXPECT_EQ(start, cmp) << "no result on a refusal";
                // Six characters here, against five for the positive codes, make room for the
                // minus sign. The function name that may follow is left out of the comparison.
                EXPECT_EQ(std::to_string(k.rc), recorded().substr(0, 6));
            }
        }
        EXPECT_EQ(status, c1->status) << "a comparison moves nothing";
        EXPECT_EQ(row, c1->curr_row);
        release(c1);
        release(c2);
    }
}

// c1 starts on row 1 (a scan) or row 4 (a range over rows 2 to 5). After the
// move: the code, the position, and for some the row that next then
// returns.
TEST_F(RowCursorPositions, MovesToOtherPositionsTakeTheSamePlaceOrRefuse) {
    constexpr KIV_PRIVATE_CURSOR_STATUS AT = CURSOR_STATUS_AT_ROW, BF = CURSOR_STATUS_BEFORE_FIRST,
                                        AL = CURSOR_STATUS_AFTER_LAST, JB = CURSOR_STATUS_JUST_BEFORE,
                                        JA = CURSOR_STATUS_JUST_AFTER, BR = CURSOR_STATUS_BETWEEN_ROWS,
                                        DE = CURSOR_STATUS_DELETED;
    struct Case {
        const char *name;
        Pos c1, c2;
        KIV_RETCODE rc;
        KIV_PRIVATE_CURSOR_STATUS status;
        KIV_ROWID_T row;
        KIV_ROWID_T next; // the row next then gives (0: not tried)
    };
    // A place taken over keeps its side of the row. The end of the range from 2 to 5 becomes just
    // after row 5 for a scan: walking forward, next then gives row 1 of the second member, and
    // walking in reverse it gives row 5 itself. The codes depend on the kind that moves: for the
    // after-last sentinel a scan answers sENDOFCURSOR and a range sOKAY. A refusal leaves status
    // and row as they were.
    const Case cases[] = {
        // A table scan.
        {"the before-first sentinel", scanAt(AT, R(1)), kBeforeFirst, sENDOFCURSOR, BF, 0, R(1)},
        {"the after-last sentinel", scanAt(AT, R(1)), kAfterLast, sENDOFCURSOR, AL, 0, 0},
        {"a range before its first row: just before its start", scanAt(AT, R(1)), rangeAt(BF, 0), sNOTFOUND, JB, R(2),
         R(2)},
        {"a range after its last row: just after its end", scanAt(AT, R(1)), rangeAt(AL, 0), sNOTFOUND, JA, R(5),
         R(1, 1)},
        {"a range just after its end, walking in reverse", scanAt(AT, R(1), KIV_REVERSE), rangeAt(AL, 0), sNOTFOUND, JA,
         R(5), R(5)},
        {"a scan before the first row", scanAt(AT, R(1)), scanAt(BF, 0), sOKAY, BF, 0, R(1)},
        {"a key cursor on a row", scanAt(AT, R(1)), kindAt(CURSOR_TYPE_KEY_SCAN, AT, R(4)), sOKAY, AT, R(4), R(5)},
        {"a scan on a deleted row", scanAt(AT, R(1)), scanAt(DE, R(3)), sNOTFOUND, BR, R(3), R(4)},
        {"a key cursor between keys", scanAt(AT, R(1)), kindAt(CURSOR_TYPE_KEY_SCAN, CURSOR_STATUS_BETWEEN_KEYS, 0),
         eNOTINCURSOR, AT, R(1), 0},
        {"a set cursor not exactly on its row", scanAt(AT, R(1)),
         kindAt(CURSOR_TYPE_SET_SCAN, CURSOR_STATUS_UNLINKED, R(4)), eNOTINCURSOR, AT, R(1), 0},
        {"another table", scanAt(AT, R(1)), kOtherTable, eNOTRELATED, AT, R(1), 0},
        // A row range over rows 2 to 5.
        {"range: the after-last sentinel", rangeAt(AT, R(4)), kAfterLast, sOKAY, AL, 0, 0},
        {"range: a scan just before its start row", rangeAt(AT, R(4)), scanAt(JB, R(2)), sENDOFCURSOR, BF, 0, R(2)},
        {"range: the same, walking in reverse", rangeAt(AT, R(4), KIV_REVERSE), scanAt(JB, R(2)), sENDOFCURSOR, BF, 0,
         0},
        {"range: a scan just after its end row", rangeAt(AT, R(4)), scanAt(JA, R(5)), sENDOFCURSOR, AL, 0, 0},
        {"range: a scan on a row of the range", rangeAt(AT, R(4)), scanAt(AT, R(2)), sOKAY, AT, R(2), R(4)},
        {"range: a scan on a row outside", rangeAt(AT, R(4)), scanAt(AT, R(1)), eNOTINCURSOR, AT, R(4), 0},
        {"range: a scan at the start of the table", rangeAt(AT, R(4)), scanAt(BF, 0), eNOCURRENTROW, AT, R(4), 0},
        {"range: the same range after its last row", rangeAt(AT, R(4)), rangeAt(AL, 0), sENDOFCURSOR, AL, 0, 0},
        {"range: a deleted row of the range", rangeAt(AT, R(4)), scanAt(DE, R(3)), sNOTFOUND, BR, R(3), R(4)},
        {"range: a key cursor between keys", rangeAt(AT, R(4)),
         kindAt(CURSOR_TYPE_KEY_SCAN, CURSOR_STATUS_BETWEEN_KEYS, 0), eNOTINCURSOR, AT, R(4), 0},
        {"range: another table", rangeAt(AT, R(4)), kOtherTable, eNOTRELATED, AT, R(4), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c1 = build(k.c1), c2 = build(k.c2);
        ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
        clearRecord();
        EXPECT_EQ(k.rc, c1->fcns->moveToPosition(c1, c2));
        check(c1);
        EXPECT_EQ(k.status, c1->status);
        EXPECT_EQ(k.row, c1->curr_row);
        // Only refusals are looked up on the error record; the positive codes of a move that ended
        // or fell between rows are checked by return code alone.
        if (k.rc < 0) {
            EXPECT_EQ(std::to_string(k.rc), recorded().substr(0, 6));
        }
        // Status and row alone do not show that a walk can go on from the new place, so where a
        // row is expected the cursor is moved once more.
        if (k.next != 0) {
            EXPECT_EQ(sOKAY, c1->fcns->next(c1));
            EXPECT_EQ(k.next, c1->curr_row);
        }
        release(c1);
        release(c2);
    }
}

// ---- row ranges ----------------------------------------------------------------------

TEST_F(RowCursors, ARangeNarrowsToItsOutermostLiveRowsCountsLiveRowsAndEmptiesOnClose) {
    openRows();
    // Live rows are 1, 4, 5, 6 and 8, so both bounds of the range from 2 to 7 name deleted rows.
    // Counting neither needs a live row at a bound nor moves the bounds.
    ASSERT_NO_FATAL_FAILURE(fill(8, {2, 3, 7}));
    KIV_CURSOR c = range(r(2), r(7));
    uint64_t n = 0;
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    EXPECT_EQ(3u, n) << "rows 4, 5 and 6";

    ASSERT_EQ(sOKAY, cursorMoveToFirst(c));
    EXPECT_EQ(r(4), c->curr_row);
    EXPECT_EQ(r(4), bounds(c).start_row) << "first narrows the start";
    EXPECT_EQ(r(7), bounds(c).end_row);
    ASSERT_EQ(sOKAY, c->fcns->last(c));
    EXPECT_EQ(r(6), c->curr_row);
    EXPECT_EQ(r(6), bounds(c).end_row) << "last narrows the end";
    check(c);
    // A row made again in a slot cut off stays outside.
    ASSERT_EQ(r(3), insert(0, 33, 3));
    clearRecord();
    // Slot 3 lay inside the range as it was given, but first has since moved the start to row 4.
    // The row made there again is therefore outside, and the count below stays at 3.
    EXPECT_EQ(eNOTINCURSOR, cursorMoveToRowId(c, r(3)));
    EXPECT_EQ(std::to_string(eNOTINCURSOR) + " recRangeCursorMoveToRowId", recorded());
    EXPECT_EQ(r(6), c->curr_row) << "a refused move leaves the cursor";
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    EXPECT_EQ(3u, n);

    // The rows of the range deleted: nothing to walk, nothing to count.
    for (KIV_SLOT s : {KIV_SLOT{4}, KIV_SLOT{5}, KIV_SLOT{6}}) ASSERT_NO_FATAL_FAILURE(remove(r(s)));
    // The rows were deleted through the handle and not through c, which stood on row 6. The status
    // shows that an open cursor hears of a deletion of its row made elsewhere.
    EXPECT_EQ(CURSOR_STATUS_DELETED, c->status);
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(sENDOFCURSOR, cursorMoveToFirst(c));
    EXPECT_EQ(sENDOFCURSOR, c->fcns->last(c));
    // Neither search found a row, so the bounds stay at 4 and 6 and do not collapse. That matters
    // for the next step: row 5, made again, is still inside.
    EXPECT_EQ(r(4), bounds(c).start_row);
    EXPECT_EQ(r(6), bounds(c).end_row);

    // Closed: empty until a range is given again.
    ASSERT_EQ(r(5), insert(0, 55, 5));
    // Puts the cursor on a live row before the close, so that the checks after it show the row
    // being let go and not merely a cursor that had none.
    ASSERT_EQ(sOKAY, cursorMoveToRowId(c, r(5)));
    ASSERT_EQ(sOKAY, cursorClose(c));
    EXPECT_EQ(0u, bounds(c).start_row);
    EXPECT_EQ(0u, bounds(c).end_row);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
    EXPECT_EQ(0u, c->curr_row) << "no row outlives the range";
    check(c);
    EXPECT_EQ(sENDOFCURSOR, cursorMoveToFirst(c));
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(eNOTINCURSOR, cursorMoveToRowId(c, r(5))) << "a cursor without range holds no row";
    // New bounds are all a closed range needs: the cursor is used again without being initialised
    // a second time. Slot 1 is live, so first finds it and leaves the start where it is.
    setBounds(c, r(1), r(8));
    EXPECT_EQ(sOKAY, cursorMoveToFirst(c));
    EXPECT_EQ(r(1), c->curr_row);
    ASSERT_EQ(sOKAY, cursorFree(c));
}

// Bounds past the member's used slots (up to the last slot a row id can
// name): the searches and the count stop at the next free slot, and a row
// id past it stands between rows.
TEST_F(RowCursors, ARangePastTheUsedSlotsStopsAtTheNextFreeSlot) {
    openRows();
    ASSERT_NO_FATAL_FAILURE(fill(6, {5}));
    // All 56 slot bits set. One more would carry into the member number and name slot 0 of member
    // 1, so a search that counts up past this bound would leave the member.
    const KIV_ROWID_T top = r(0x00FFFFFFFFFFFFFFull);
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reversed" : "forward");
        KIV_CURSOR c = make(CURSOR_TYPE_REC_RANGE, reverse, r(4), top);
        uint64_t n = 0;
        ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
        EXPECT_EQ(2u, n) << "rows 4 and 6";
        ASSERT_EQ(sOKAY, c->fcns->last(c));
        // Last is the end of the cursor's own walk: row 6 forward, but row 4 reversed. Reversed it
        // is the start that last narrows, hence the check of the end for the forward cursor only.
        EXPECT_EQ(reverse ? r(4) : r(6), c->curr_row);
        if (!reverse) {
            EXPECT_EQ(r(6), bounds(c).end_row);
        }
        // Puts the end back up, since last has drawn it in to row 6 on the forward cursor. With
        // the narrowed range, row id 1000 would be outside and refused instead of standing between
        // rows.
        setBounds(c, r(4), top);
        clearRecord();
        EXPECT_EQ(sNOTFOUND, cursorMoveToRowId(c, r(1000)));
        EXPECT_EQ(CURSOR_STATUS_BETWEEN_ROWS, c->status);
        EXPECT_EQ(r(1000), c->curr_row);
        // Picks the step that goes down in row id order, which is next for a reversed cursor. From
        // 1000 it has to come to row 6, the highest live row.
        const KIV_RETCODE back = reverse ? cursorMoveToNext(c) : c->fcns->previous(c);
        EXPECT_EQ(sOKAY, back);
        EXPECT_EQ(r(6), c->curr_row) << "the last row before it";
        EXPECT_EQ(sNOTFOUND, cursorMoveToRowId(c, top));
        // The step up, from the last slot there is: nothing can follow, so it must end at once.
        EXPECT_EQ(sENDOFCURSOR, reverse ? c->fcns->previous(c) : cursorMoveToNext(c));
        ASSERT_EQ(sOKAY, cursorFree(c));
    }
}

// ---- the table scan's moves to row ids ------------------------------------------------

// Member 0: rows 1 to 3; member 1: rows 1 and 2. A row id that names no row
// places the scan between rows; next and previous go on to its neighbours.
TEST_F(RowCursors, AScanMovedToARowIdThatIsNoRowGoesOnToItsNeighbours) {
    openRows(2);
    ASSERT_NO_FATAL_FAILURE(fill(3, {}, 2));
    const std::string notFound = std::to_string(sNOTFOUND) + " recCursorMoveToRowId";
    struct Case {
        const char *name;
        KIV_ROWID_T rowId;
        KIV_RETCODE rc;
        KIV_ROWID_T next, previous; // 0: the end
    };
    // In unsigned order the rows are 1, 2, 3 of member 0 and then 1, 2 of member 1, and a row id
    // without a row falls somewhere among them. Slot 1000 of member 0 lies after row 3 and before
    // the second member, so next gives r(1, 1) and previous r(3). Row id 0 lies before everything,
    // so previous ends there.
    const Case cases[] = {
        {"a live row", r(2), sOKAY, r(3), r(1)},
        {"past the used slots", r(1000), sNOTFOUND, r(1, 1), r(3)},
        {"the last slot a row id can name", r(0x00FFFFFFFFFFFFFFull), sNOTFOUND, r(1, 1), r(3)},
        {"slot 0 of the second member", r(0, 1), sNOTFOUND, r(1, 1), r(3)},
        {"slot 0 of the first member", 0, sNOTFOUND, r(1), 0},
        {"past the second member's slots", r(50, 1), sNOTFOUND, 0, r(2, 1)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c = scan();
        for (bool forward : {true, false}) {
            clearRecord();
            // The move is repeated for each direction, because the step of the first round has
            // carried the cursor away. The second round so also starts from another place, at
            // times from an end, and must give the same result.
            ASSERT_EQ(k.rc, cursorMoveToRowId(c, k.rowId));
            // After clearRecord the record reads 0, and a move that finds its row must leave it
            // so.
            EXPECT_EQ(k.rc == sOKAY ? "0" : notFound, recorded());
            EXPECT_EQ(k.rowId, c->curr_row);
            EXPECT_EQ(k.rc == sOKAY ? CURSOR_STATUS_AT_ROW : CURSOR_STATUS_BETWEEN_ROWS, c->status);
            const KIV_ROWID_T want = forward ? k.next : k.previous;
            const KIV_RETCODE rc = forward ? cursorMoveToNext(c) : c->fcns->previous(c);
            check(c);
            EXPECT_EQ(want == 0 ? sENDOFCURSOR : sOKAY, rc) << (forward ? "next" : "previous");
            EXPECT_EQ(want, c->curr_row) << (forward ? "next" : "previous");
        }
        ASSERT_EQ(sOKAY, cursorFree(c));
    }
    // A member the handle does not have: refused, the scan stays.
    KIV_CURSOR c = scan();
    ASSERT_EQ(sOKAY, cursorMoveToRowId(c, r(2)));
    clearRecord();
    // The handle has members 0 and 1, so member 2 does not exist. Unlike an unused slot, which
    // leaves the scan between rows, this is an error, and the scan keeps its place on row 2.
    EXPECT_EQ(eINVROWIDVAL, cursorMoveToRowId(c, r(1, 2)));
    EXPECT_EQ(std::to_string(eINVROWIDVAL), recorded());
    EXPECT_EQ(r(2), c->curr_row);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    ASSERT_EQ(sOKAY, cursorFree(c));
}

// ---- key values -------------------------------------------------------------------

TEST_F(RowCursors, AKeyValueFindsItsRowThroughAHashKeyAndNotThroughAnRtree) {
    openRows();
    ASSERT_NO_FATAL_FAILURE(fill(5));
    SCH_KEY_INFO_C hash = keyOn("h", "t"), rtree = keyOn("box", "t"), ownKey = keyOn("id", "own");
    const std::array<double, 4> box{0, 0, 1, 1};
    struct Case {
        const char *name;
        KIV_CURSOR_TYPE kind;
        SCH_KEY_INFO_C key;
        KIV_VALUE value;
        KIV_RETCODE rc;
        std::string recorded; // "" when found
        KIV_ROWID_T row;      // where the cursor then stands
    };
    const std::string notIn = std::to_string(eNOTINCURSOR) + " ";
    // Since h equals the slot, value 3 leads to row 3 and value 5 to row 5, which exists but lies
    // outside the range from 1 to 4. A range thus answers for a row it does not hold with the same
    // code as a scan for a value that is not there.
    const Case cases[] = {
        {"a hash key finds the row", CURSOR_TYPE_REC_SCAN, hash, i32(3), sOKAY, "", r(3)},
        {"a value no row holds", CURSOR_TYPE_REC_SCAN, hash, i32(99), eNOTINCURSOR, notIn + "recCursorMoveToKey", r(1)},
        {"an R-tree key", CURSOR_TYPE_REC_SCAN, rtree, kivtest::boxValue(box), eNOTIMPLEMENTED, "", r(1)},
        {"a key of another table", CURSOR_TYPE_REC_SCAN, ownKey, i32(3), eINVCURSORCOL,
         std::to_string(eINVCURSORCOL) + " recCursorMoveToKey", r(1)},
        {"range: a row in the range", CURSOR_TYPE_REC_RANGE, hash, i32(3), sOKAY, "", r(3)},
        {"range: a row outside the range", CURSOR_TYPE_REC_RANGE, hash, i32(5), eNOTINCURSOR,
         notIn + "recRangeCursorMoveToKey", r(1)},
        {"range: an R-tree key", CURSOR_TYPE_REC_RANGE, rtree, kivtest::boxValue(box), eNOTIMPLEMENTED, "", r(1)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c = make(k.kind, false, r(1), r(4));
        // Every case starts on row 1, which no case finds by its key, so a refused move is seen to
        // leave the cursor there.
        ASSERT_EQ(sOKAY, cursorMoveToRowId(c, r(1)));
        KIV_SEARCH_VAL sv = nullptr;
        ASSERT_EQ(sOKAY, sv_create(&sv, k.key, PSP_TAG_THREAD));
        KIV_VALUE v = k.value;
        // Holds the address of v, so v has to live until the value has been assigned to sv. The
        // same sv is passed to the move and destroyed here afterwards, whatever the move returned.
        const KIV_SEARCH_VALUE value{&v, 1, 0};
        ASSERT_EQ(sOKAY, sv_assign_from_search_value(sv, &value));
        clearRecord();
        EXPECT_EQ(k.rc, c->fcns->moveToKey(c, k.key, sv));
        sv_destroy(sv);
        // An empty text means that the record is not looked at. This covers the rows that are
        // found and also the R-tree cases, for which only the return code is checked.
        if (!k.recorded.empty()) {
            EXPECT_EQ(k.recorded, recorded());
        }
        EXPECT_EQ(k.row, c->curr_row);
        EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
        check(c);
        ASSERT_EQ(sOKAY, cursorFree(c));
    }
    // Through the interface's search value: the read lock, then the slot.
    KIV_CURSOR c = scan();
    KIV_VALUE four = i32(4);
    const KIV_SEARCH_VALUE value{&four, 1, 0};
    ASSERT_EQ(sOKAY, cursorMoveToValue(c, sch_key_constant(hash), &value));
    EXPECT_EQ(r(4), c->curr_row);
    ASSERT_EQ(sOKAY, cursorFree(c));
}

// ---- counts, table ids, unlinking ------------------------------------------------------

TEST_F(RowCursors, CountsTableIdsAndUnlinkingTheCurrentRow) {
    openRows(2);
    ASSERT_NO_FATAL_FAILURE(fill(4, {2}, 3));
    KIV_CURSOR c = scan();
    uint64_t n = 0;
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    // Rows 1, 3 and 4 of the first member and 1 to 3 of the second. A range has bounds to limit
    // its count; a scan adds up all members.
    EXPECT_EQ(6u, n) << "the live rows of both members";
    KIV_TABLE_ID id = 0;
    ASSERT_EQ(sOKAY, c->fcns->getTableId(c, &id));
    EXPECT_EQ(sch_tbl_constant(table("t")), id);
    KIV_CURSOR rng = range(r(1), r(4));
    ASSERT_EQ(sOKAY, rng->fcns->getTableId(rng, &id));
    EXPECT_EQ(sch_tbl_constant(table("t")), id);
    ASSERT_EQ(sOKAY, cursorFree(rng));

    // A row of t owned by own row 7: unlinked through a scan on it.
    SCH_REF_INFO_C ri = ref();
    // The owner row comes first, so that the row of t made next has an own row with id 7 to refer
    // to.
    const KIV_ROWID_T owner = insert(0, 7, 0, "own");
    // Made by hand because insert fills in only v and h, and this row needs oid. The value 70 is
    // free among the slot numbers and the values from 101 that fill has used.
    KIV_ROW_VALUE rv = rowValue("t", {{"v", 70}, {"h", 70}, {"oid", 7}});
    KIV_SLOT slot = 0;
    ASSERT_EQ(sOKAY, create_row(table("t"), rv, 0, &slot, KIV_FALSE, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                                err(), dbi()));
    rv_destroy(rv);
    // Shows one member before the unlinking, so that the zero after it is the work of disconnect
    // and not of a link that was never made.
    ASSERT_EQ(sOKAY, dbGetMemberCount(db_, owner, ri, &n, err()));
    ASSERT_EQ(1u, n);
    ASSERT_EQ(sOKAY, cursorMoveToRowId(c, r(slot)));
    ASSERT_EQ(sOKAY, c->fcns->disconnect(c, ri));
    ASSERT_EQ(sOKAY, dbGetMemberCount(db_, owner, ri, &n, err()));
    EXPECT_EQ(0u, n);
    // The owner table is not the reference's member table.
    KIV_CURSOR o = scan("own");
    ASSERT_EQ(sOKAY, cursorMoveToRowId(o, owner));
    clearRecord();
    // Disconnect works on the row that holds the reference. A scan of own stands on the referenced
    // side and is refused, although its table takes part in the reference.
    EXPECT_EQ(eNOTMEMBER, o->fcns->disconnect(o, ri));
    EXPECT_EQ(std::to_string(eNOTMEMBER) + " recCursorDisconnect", recorded());
    ASSERT_EQ(sOKAY, cursorFree(o));
    ASSERT_EQ(sOKAY, cursorFree(c));
}

// ---- a virtual table -------------------------------------------------------------------

struct OpenLog {
    int calls = 0;
    VTSYS_CTX sysCtx = nullptr;
    VTREG_CTX regCtx = nullptr;
    // The code recordOpen will return. A test sets it before the call, after it has reset the log.
    KIV_RETCODE answer = sOKAY;
};
// Global because recordOpen is a plain function and gets no pointer to the test. It keeps its
// contents from test to test, so each one assigns a new OpenLog before it counts calls.
OpenLog openLog;

KIV_RETCODE recordOpen(VTSYS_CTX sysCtx, VTREG_CTX regCtx) {
    ++openLog.calls;
    openLog.sysCtx = sysCtx;
    openLog.regCtx = regCtx;
    return openLog.answer;
}

TEST_F(RowCursors, AScanOfAVirtualTableNeedsItsRegistrationAndOpensIt) {
    ASSERT_NO_FATAL_FAILURE(openCursors());
    SCH_TBL_INFO_C vt = table("vt");
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
    clearRecord();
    EXPECT_EQ(eVTNOTREGISTERED, initializeRecCursor(db_, vt, 0, c));
    EXPECT_EQ(std::to_string(eVTNOTREGISTERED) + " cursorSetVirtualTableInfoFromDb", recorded());
    // The refusal comes before the cursor takes on a type, so the same cursor can be initialised
    // again below once the table is registered.
    EXPECT_EQ(CURSOR_TYPE_ALLOCATED, c->type);

    // Static storage keeps the entries alive after the test body has returned, while the fixture
    // is torn down. The fields are therefore assigned anew on every run of the test.
    static std::vector<VTLOADTABLE> tables(1);
    tables[0].tableId = sch_tbl_constant(vt);
    tables[0].vtOpen = recordOpen;
    int regCtx = 0;
    registerVirtual(db_, tables, &regCtx, 16);
    // Initialises one cursor twice. An open that refuses does not undo the cursor: type,
    // operations and status are the same as after one that agrees, and only the returned code
    // tells them apart. A caller who gets an error still has a cursor to free.
    for (KIV_RETCODE answer : {sOKAY, eINVARG}) {
        SCOPED_TRACE(answer);
        openLog = OpenLog{};
        openLog.answer = answer;
        EXPECT_EQ(answer, initializeRecCursor(db_, vt, 0, c)) << "the open's code as it comes";
        EXPECT_EQ(1, openLog.calls);
        EXPECT_EQ(c->vtCtx->sysCtx, openLog.sysCtx);
        EXPECT_NE(nullptr, openLog.sysCtx);
        // The variable's value plays no part; its address is what must arrive at the open function
        // unchanged.
        EXPECT_EQ(&regCtx, openLog.regCtx);
        EXPECT_EQ(CURSOR_TYPE_REC_SCAN, c->type);
        EXPECT_EQ(&virtualCursorFcns, c->fcns);
        EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
        recCursorCheck(c);
    }
    KIV_TABLE_ID id = 0;
    ASSERT_EQ(sOKAY, c->fcns->getTableId(c, &id));
    EXPECT_EQ(sch_tbl_constant(vt), id);
    // A stored table gets the stored table's operations, at the row given.
    ASSERT_EQ(sOKAY, initializeRecCursor(db_, table("own"), rid(0, 7), c));
    EXPECT_EQ(&standardCursorFcns, c->fcns);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    EXPECT_EQ(rid(0, 7), c->curr_row);
    // The virtual table's context from the earlier initialisation must not stay on a cursor that
    // now reads a stored table.
    EXPECT_EQ(nullptr, c->vtCtx);
    ASSERT_EQ(sOKAY, cursorFree(c));
}

// The scan's filler on a virtual table: without the table's registration,
// or with an open that refuses, the code is reported (without info) and the
// cursor the filler made is gone; with an open that agrees the caller gets
// a scan of the virtual table.
TEST_F(RowCursors, TheScanFillerOfAVirtualTableReportsWhatItsOpenSays) {
    ASSERT_NO_FATAL_FAILURE(openCursors());
    const KIV_TABLE_ID vt = sch_tbl_constant(table("vt"));
    // Taken before the first attempt and compared after both refusals, so a tag left alive by
    // either of them shows.
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR c = nullptr;
    clearRecord();
    EXPECT_EQ(eVTNOTREGISTERED, dbGetRows(db_, vt, &c));
    // The record holds the bare code, without the function name that the direct initialisation
    // leaves in the test above.
    EXPECT_EQ(std::to_string(eVTNOTREGISTERED), recorded());
    EXPECT_EQ(nullptr, c);

    static std::vector<VTLOADTABLE> tables(1);
    tables[0].tableId = vt;
    tables[0].vtOpen = recordOpen;
    registerVirtual(db_, tables, nullptr, 0);
    openLog = OpenLog{};
    openLog.answer = eINVARG;
    clearRecord();
    EXPECT_EQ(eINVARG, dbGetRows(db_, vt, &c));
    EXPECT_EQ(std::to_string(eINVARG), recorded()) << "nobody had reported the open's refusal";
    EXPECT_EQ(1, openLog.calls);
    EXPECT_EQ(nullptr, c);
    // The filler allocates its cursor before the open can refuse, so besides the null result the
    // handle's list has to be empty again.
    EXPECT_TRUE(kivtest::listed(db_).empty());
    EXPECT_EQ(tags, psp_liveTagCount());

    openLog.answer = sOKAY;
    ASSERT_EQ(sOKAY, dbGetRows(db_, vt, &c));
    ASSERT_NE(nullptr, c);
    // The log was not reset since the refused attempt, so the count is that call and this one: the
    // filler opens the table once each time.
    EXPECT_EQ(2, openLog.calls);
    EXPECT_EQ(CURSOR_TYPE_REC_SCAN, c->type);
    EXPECT_EQ(&virtualCursorFcns, c->fcns);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
    ASSERT_EQ(sOKAY, cursorFree(c));
}

// ---- clones under failing allocations ---------------------------------------------------

// A clone into a new cursor, as is and reversed, of each kind: a failed
// allocation leaves the source as it was, no cursor and no tag behind.
TEST_F(RowCursors, AFailedCloneLeavesTheSourceAndNoCursorBehind) {
    openRows();
    ASSERT_NO_FATAL_FAILURE(fill(5, {3}));
    // Writes every cursor on the handle's list as type, status, row and order, with the bounds for
    // a range. A source that was changed alters its entry, and a clone left behind adds one, so
    // comparing two texts covers both.
    auto dump = [this] {
        std::string out;
        for (KIV_CURSOR c : kivtest::listed(db_)) {
            out += std::to_string(c->type) + "/" + std::to_string(c->status) + "/" + std::to_string(c->curr_row) + "/" +
                   std::to_string(c->order);
            if (c->type == CURSOR_TYPE_REC_RANGE) {
                out += "/" + std::to_string(bounds(c).start_row) + "-" + std::to_string(bounds(c).end_row);
            }
            out += " ";
        }
        return out;
    };
    for (KIV_CURSOR_TYPE kind : {CURSOR_TYPE_REC_SCAN, CURSOR_TYPE_REC_RANGE}) {
        for (bool reverse : {false, true}) {
            kivtest::FaultCase fc;
            fc.name = kindName(kind) + (reverse ? " reversed clone" : " clone");
            // Each call makes a new source and an empty place for its clone, so no attempt starts
            // from what a failed one left.
            fc.make = [this, kind, reverse, dump](PSP_UNWIND_TARGET *) {
                struct Pair {
                    KIV_CURSOR source = nullptr, dest = nullptr;
                };
                // The pair is shared by the operation and the subject, and its cursors are freed
                // when the last of them lets go. After a failed clone dest is still null and only
                // the source is freed.
                auto pair = std::shared_ptr<Pair>(new Pair, [](Pair *p) {
                    if (p->dest != nullptr) (void)cursorFree(p->dest);
                    if (p->source != nullptr) (void)cursorFree(p->source);
                    delete p;
                });
                pair->source = make(kind, false, r(1), r(5));
                // The source stands on row 4 inside a range from 1 to 5, so there is a current row
                // as well as bounds to be carried over, or to be left alone when the clone fails.
                EXPECT_EQ(sOKAY, cursorMoveToRowId(pair->source, r(4)));
                kivtest::FaultSubject s;
                // The error record keeps the text of the last raise: each
                // measure sees it filled alike.
                kivtest::settleErrorRecord(err());
                s.op = [this, pair, reverse]() -> KIV_RETCODE {
                    const KIV_RETCODE rc = cursorGetClone(pair->source, reverse ? KIV_TRUE : KIV_FALSE, &pair->dest);
                    kivtest::settleErrorRecord(err());
                    // Only a negative code is a failure. Cloning may also answer with a positive
                    // one, as it does for a cursor that stands on no row, and such a clone is
                    // checked and reported as sOKAY.
                    if (rc < 0) return rc;
                    check(pair->dest);
                    return sOKAY;
                };
                s.dump = dump;
                s.tags = {db_->head.mtag};
                s.keep = pair;
                return s;
            };
            kivtest::runFaultLoop(fc);
        }
    }
}

} // namespace
