// set_cursor_test.cpp - the set cursor's operations one at a time: walks
// in either direction over members with NULL and tied sort values, the ends
// of an empty set, moves by row id, key value and another cursor's
// position, comparisons, the statuses other floors give it (unlinked,
// relinked, deleted, set gone, dropped), initialisation, clone, unlinking
// through the cursor and its table id. Rows and links change through the
// row engine and the reference floor.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cursor/cursor_adjust.h"
#include "core/index/index.h"
#include "psp/memory/allocator.h"
#include "set_cursor_fixture.h"

namespace {

using kivtest::rowName;
using kivtest::rowNames;

class SetCursorOps : public kivtest::SetCursorTest {
  protected:
    // A search value of key ki holding the integer v (lives in the
    // handle's tag until the test ends).
    KIV_SEARCH_VAL valueOf(SCH_KEY_INFO_C ki, int32_t v) {
        KIV_SEARCH_VAL sv = nullptr;
        EXPECT_EQ(sOKAY, sv_create(&sv, ki, db_->head.mtag));
        KIV_VALUE x = kivtest::i32(v);
        EXPECT_EQ(sOKAY, sv_update_col(sv, sch_elem_col(sch_key_elem_c(ki, 0)), &x));
        return sv;
    }
    // The code and info text the handle's error record holds.
    std::string recorded() const {
        const std::string info = kivtest::errorInfo(err());
        return std::to_string(kivErrorStat(err())) + (info.empty() ? "" : " " + info);
    }
};

// ---- walks ------------------------------------------------------------------------

// In a single database and in the second member of a union of two: the
// owner's members come in the reference's order (v ascending with NULL
// first, t descending with NULL last, ties by row id), forward with first
// and next, backward with last and previous, and through a reversed clone;
// other owners' members and unlinked rows never appear.
class SetCursorWalk : public SetCursorOps, public ::testing::WithParamInterface<KIV_UNO> {};

TEST_P(SetCursorWalk, TheOwnersMembersComeInSortOrderEitherWay) {
    const KIV_UNO uno = GetParam();
    ASSERT_NO_FATAL_FAILURE(openSets(static_cast<KIV_UNO>(uno + 1)));
    const KIV_ROWID_T a = owner(10, uno), b = owner(20, uno), e = owner(30, uno);
    const KIV_ROWID_T m1 = member(2, "b", 10, uno), m2 = member(1, "a", 10, uno), m3 = member(2, "c", 10, uno);
    const KIV_ROWID_T m4 = member(std::nullopt, "z", 10, uno), m5 = member(2, "b", 10, uno);
    const KIV_ROWID_T m6 = member(1, std::nullopt, 10, uno), m7 = member(0, "q", 20, uno);
    ASSERT_NE(0u, member(1, "a", std::nullopt, uno));
    const std::vector<KIV_ROWID_T> order = {m4, m2, m6, m3, m1, m5};
    ASSERT_EQ(rowNames(order), rowNames(joinMembers(a))) << "the join index keeps this order";

    KIV_CURSOR c = setCursor(a);
    EXPECT_EQ("before-first - owner " + rowName(a), state(c));
    EXPECT_EQ(rowNames(order), rowNames(walk(c)));
    EXPECT_EQ("after-last - owner " + rowName(a), state(c));

    // Backward from the last member to before the first.
    std::vector<KIV_ROWID_T> back;
    ASSERT_EQ(sOKAY, setCursorLast(c));
    back.push_back(c->curr_row);
    for (KIV_RETCODE rc = setCursorPrevious(c); rc == sOKAY; rc = setCursorPrevious(c)) back.push_back(c->curr_row);
    EXPECT_EQ("before-first - owner " + rowName(a), state(c));
    const std::vector<KIV_ROWID_T> reversed(order.rbegin(), order.rend());
    EXPECT_EQ(rowNames(reversed), rowNames(back));

    // A reversed clone starts before its first member in its own direction
    // and walks from the last to the first.
    KIV_CURSOR r = nullptr;
    ASSERT_EQ(sENDOFCURSOR, cursorGetClone(c, KIV_TRUE, &r));
    adopt(r);
    EXPECT_EQ(KIV_REVERSE, r->order);
    EXPECT_EQ("after-last - owner " + rowName(a), state(r));
    EXPECT_EQ(rowNames(reversed), rowNames(walk(r)));
    EXPECT_EQ("before-first - owner " + rowName(a), state(r)) << "a reverse walk ends before the natural first";
    EXPECT_EQ(CURSOR_AFTER_LAST, cursorPublicStatus(r));

    uint64_t n = 0;
    ASSERT_EQ(sOKAY, setCursorGetCount(c, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ(rowName(m7), rowNames(walk(setCursor(b))));
    EXPECT_EQ("", rowNames(walk(setCursor(e))));
}

INSTANTIATE_TEST_SUITE_P(Members, SetCursorWalk, ::testing::Values(KIV_UNO{0}, KIV_UNO{1}),
                         [](const auto &p) { return p.param == 0 ? "OneDatabase" : "SecondMemberOfAUnion"; });

// An owner without members, and a cursor without owner: every move runs
// into an end with sENDOFCURSOR, a step beyond the end a walk reached is
// eINVITERATION, and the count is 0.
TEST_F(SetCursorOps, AnEmptySetHasOnlyItsEnds) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T e = owner(30);
    ASSERT_NE(0u, owner(10));
    ASSERT_NE(0u, member(1, "a", 10));
    for (const KIV_ROWID_T o : {e, KIV_ROWID_T{0}}) {
        SCOPED_TRACE(o == 0 ? "no owner" : "owner without members");
        KIV_CURSOR c = setCursor(o);
        struct Step {
            const char *name;
            KIV_RETCODE (*op)(KIV_CURSOR);
            KIV_RETCODE rc;
            const char *status;
        };
        const Step steps[] = {
            {"first", setCursorFirst, sENDOFCURSOR, "after-last"},
            {"next at the end", setCursorNext, eINVITERATION, "after-last"},
            {"previous", setCursorPrevious, sENDOFCURSOR, "before-first"},
            {"previous at the start", setCursorPrevious, eINVITERATION, "before-first"},
            {"next", setCursorNext, sENDOFCURSOR, "after-last"},
            {"last", setCursorLast, sENDOFCURSOR, "before-first"},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.rc, s.op(c));
            EXPECT_EQ(std::string(s.status) + " - owner " + rowName(o), state(c));
            setCursorCheck(c);
        }
        (void)setCursorNext(c); // to the end
        EXPECT_EQ(eINVITERATION, setCursorNext(c));
        EXPECT_EQ("-12029 _setCursorAdjacent", recorded());
        uint64_t n = 99;
        ASSERT_EQ(sOKAY, setCursorGetCount(c, &n));
        EXPECT_EQ(0u, n);
    }
}

// ---- moves ------------------------------------------------------------------------

// A move to a row id takes the owner's live members only; any other row id
// is not in the cursor and leaves it where it was. The place the move
// arrives at is the row's: next goes on from it.
TEST_F(SetCursorOps, MovingToARowIdTakesTheOwnersMembersOnly) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10), b = owner(20);
    const KIV_ROWID_T a1 = member(1, "a", 10), a2 = member(2, "a", 10), a3 = member(3, "a", 10);
    const KIV_ROWID_T b1 = member(5, "a", 20), free1 = member(2, "b", std::nullopt), gone = member(4, "a", 10);
    ASSERT_EQ(sOKAY, deleteRow(gone));
    ASSERT_EQ("r1 r2 r3", rowNames({a1, a2, a3}));
    struct Case {
        const char *name;
        KIV_ROWID_T to;
        KIV_RETCODE rc;
        const char *state; // after the move
        const char *next;  // the row next arrives at
    };
    const Case cases[] = {
        {"a later member", a3, sOKAY, "at-row r3 owner r1 [3 'a']", "-"},
        {"an earlier member", a1, sOKAY, "at-row r1 owner r1 [1 'a']", "r2"},
        {"another owner's member", b1, eNOTINCURSOR, "at-row r2 owner r1 [2 'a']", "r3"},
        {"an unlinked row", free1, eNOTINCURSOR, "at-row r2 owner r1 [2 'a']", "r3"},
        {"a deleted member", gone, eNOTINCURSOR, "at-row r2 owner r1 [2 'a']", "r3"},
        {"a slot never used", rid(99), eNOTINCURSOR, "at-row r2 owner r1 [2 'a']", "r3"},
        {"row id 0", 0, eNOTINCURSOR, "at-row r2 owner r1 [2 'a']", "r3"},
        {"a union member the handle lacks", rid(1, 7), eNOTINCURSOR, "at-row r2 owner r1 [2 'a']", "r3"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c = setCursor(a, a2);
        EXPECT_EQ(k.rc, setCursorMoveToRowId(c, k.to));
        EXPECT_EQ(k.state, state(c));
        if (k.rc != sOKAY) {
            EXPECT_EQ(std::to_string(k.rc) + " setCursorMoveToRowId", recorded());
        }
        const KIV_RETCODE next = setCursorNext(c);
        EXPECT_EQ(k.next, next == sOKAY ? rowName(c->curr_row) : "-") << next;
        release(c);
    }
    // Without an owner the cursor takes the owner of the member it moves
    // to; an unlinked row belongs to no set.
    KIV_CURSOR c = setCursor(0);
    EXPECT_EQ(eNOTINCURSOR, setCursorMoveToRowId(c, free1));
    EXPECT_EQ("before-first - owner -", state(c));
    ASSERT_EQ(sOKAY, setCursorMoveToRowId(c, b1));
    EXPECT_EQ("at-row r4 owner r2 [5 'a']", state(c));
    EXPECT_EQ(rowName(b), rowName(joinOf(c)->owner));
    EXPECT_EQ(sENDOFCURSOR, setCursorNext(c));
}

// A move to a key value takes the first row of the value that is the
// owner's member, passing over other owners' rows of a non-unique key; a
// unique key's row of another owner ends the search.
TEST_F(SetCursorOps, MovingToAKeyValueTakesTheFirstRowOfTheOwner) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    ASSERT_NE(0u, owner(10));
    ASSERT_NE(0u, owner(20));
    // b1 holds v = 2 in the lowest slot: the key meets it first.
    const KIV_ROWID_T b1 = member(2, "x", 20), a1 = member(2, "y", 10), a2 = member(3, "k", 10);
    const KIV_ROWID_T b2 = member(5, "k", 20);
    ASSERT_EQ("r1 r2 r3 r4", rowNames({b1, a1, a2, b2}));
    SCH_KEY_INFO_C v = keyOn("v", "sm"), u = keyOn("u", "sm"); // u: 1, 2, 3, 4 in insert order
    struct Case {
        const char *name;
        SCH_KEY_INFO_C ki;
        int32_t value;
        KIV_RETCODE rc;
        const char *state;
    };
    const Case cases[] = {
        {"a value another owner's row holds first", v, 2, sOKAY, "at-row r2 owner r1 [2 'y']"},
        {"a value of the owner's only", v, 3, sOKAY, "at-row r3 owner r1 [3 'k']"},
        {"a value of another owner's only", v, 5, eNOTINCURSOR, "before-first - owner r1"},
        {"a value no row holds", v, 4, eNOTINCURSOR, "before-first - owner r1"},
        {"a unique value of the owner", u, 3, sOKAY, "at-row r3 owner r1 [3 'k']"},
        {"a unique value of another owner", u, 1, eNOTINCURSOR, "before-first - owner r1"},
        {"a key of another table", keyOn("id", "so"), 10, eINVCURSORCOL, "before-first - owner r1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c = setCursor(rid(1));
        EXPECT_EQ(k.rc, setCursorMoveToKey(c, k.ki, valueOf(k.ki, k.value)));
        EXPECT_EQ(k.state, state(c));
        if (k.rc != sOKAY) {
            EXPECT_EQ(std::to_string(k.rc) + " setCursorMoveToKey", recorded());
        }
        release(c);
    }
    // The place is the row's: next goes on in the owner's order.
    KIV_CURSOR c = setCursor(rid(1));
    ASSERT_EQ(sOKAY, setCursorMoveToKey(c, v, valueOf(v, 2)));
    EXPECT_EQ(rowNames({a2}), rowNames(walkOn(c)));
    // Without an owner the first linked row of the value decides.
    c = setCursor(0);
    ASSERT_EQ(sOKAY, setCursorMoveToKey(c, v, valueOf(v, 5)));
    EXPECT_EQ("at-row r4 owner r2 [5 'k']", state(c));
}

// Moving to another cursor's position: the sentinels are the ends of the
// cursor's own walk; another walk of the same set hands over its place as
// it is (an end, a deleted member); any other cursor must stand exactly on
// one of the owner's members.
TEST_F(SetCursorOps, MovingToAnotherCursorsPosition) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10), b = owner(20);
    const KIV_ROWID_T p = insertRow(0, "sp", {{"id", 7}});
    const KIV_ROWID_T a1 = member(1, "a", 10), a2 = member(2, "a", 10), a3 = member(3, "a", 10);
    const KIV_ROWID_T a4 = member(4, "a", 10), b1 = member(5, "a", 20);
    ASSERT_EQ(sOKAY, updateRow(a2, {{"pid", 7}}));
    ASSERT_EQ(sOKAY, updateRow(b1, {{"pid", 7}}));
    const KIV_ROWID_T x1 = insertRow(0, "sx", {{"x", 1}, {"oid", 10}});
    SCH_REF_INFO_C pidRef = ref("pid"), sxRef = ref("oid", "sx");

    KIV_CURSOR c = setCursor(a, a1);
    struct Case {
        const char *name;
        std::function<const KIV_CURSOR_S *()> other;
        KIV_RETCODE rc;
        const char *state;
        const char *next; // where next goes from there ("-": an end, "!": refused)
    };
    const Case cases[] = {
        {"the before-first sentinel", [] { return cursorBeforeFirst(); }, sOKAY, "before-first - owner r1", "r1"},
        {"the after-last sentinel", [] { return cursorAfterLast(); }, sOKAY, "after-last - owner r1", "!"},
        {"a walk of the set on a member", [&] { return setCursor(a, a3); }, sOKAY, "at-row r3 owner r1 [3 'a']", "r4"},
        {"a walk of the set at its end",
         [&] {
             KIV_CURSOR o = setCursor(a, a4);
             EXPECT_EQ(sENDOFCURSOR, setCursorNext(o));
             return o;
         },
         sENDOFCURSOR, "after-last - owner r1", "!"},
        {"a walk of another owner's set", [&] { return setCursor(b, b1); }, eNOTINCURSOR, "at-row r1 owner r1 [1 'a']",
         "r2"},
        {"a walk of another reference on the owner's member", [&] { return setCursor(p, a2, pidRef); }, sOKAY,
         "at-row r2 owner r1 [2 'a']", "r3"},
        {"a walk of another reference on another owner's member", [&] { return setCursor(p, b1, pidRef); },
         eNOTINCURSOR, "at-row r1 owner r1 [1 'a']", "r2"},
        {"a cursor of another table", [&] { return setCursor(a, x1, sxRef); }, eNOTRELATED,
         "at-row r1 owner r1 [1 'a']", "r2"},
        {"a walk of the set on a member deleted since",
         [&] {
             KIV_CURSOR o = setCursor(a, a3);
             EXPECT_EQ(sOKAY, deleteRow(a3));
             return o;
         },
         sOKAY, "deleted r3 owner r1 [3 'a']", "r4"},
        {"a cursor whose member was unlinked since",
         [&] {
             KIV_CURSOR o = setCursor(p, a2, pidRef);
             EXPECT_EQ(sOKAY, dbDisconnectMember(db_, pidRef, p, a2, nullptr, KIV_FALSE, err()));
             return o;
         },
         eNOTINCURSOR, "at-row r1 owner r1 [1 'a']", "r2"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(sOKAY, setCursorMoveToRowId(c, a1));
        const KIV_CURSOR_S *other = k.other();
        EXPECT_EQ(k.rc, setCursorMoveToPosition(c, other));
        EXPECT_EQ(k.state, state(c));
        KIV_CURSOR probe = nullptr;
        (void)cursorGetClone(c, KIV_FALSE, &probe); // the clone's code is the position's
        ASSERT_NE(nullptr, probe);
        adopt(probe);
        const KIV_RETCODE rc = setCursorNext(probe);
        EXPECT_EQ(k.next, rc == sOKAY ? rowName(probe->curr_row) : rc == sENDOFCURSOR ? "-" : "!") << rc;
    }
}

// A reverse walk's ends are the other way round: the before-first sentinel
// is after the last member of the natural order, compares equal to the
// cursor moved there, and next goes to the last member.
TEST_F(SetCursorOps, TheSentinelsAreTheEndsOfAReverseWalk) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10);
    ASSERT_NE(0u, member(1, "a", 10));
    const KIV_ROWID_T last = member(2, "a", 10);
    KIV_CURSOR c = setCursor(a);
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c)); // reversed in place
    for (const KIV_CURSOR_S *sentinel : {cursorBeforeFirst(), cursorAfterLast()}) {
        const bool start = sentinel == cursorBeforeFirst();
        SCOPED_TRACE(start ? "before-first" : "after-last");
        ASSERT_EQ(sOKAY, setCursorMoveToPosition(c, sentinel));
        EXPECT_EQ(start ? "after-last - owner r1" : "before-first - owner r1", state(c));
        KIV_CURSOR_COMPARE cmp = CURSOR_BEFORE;
        ASSERT_EQ(sOKAY, setCursorComparePosition(c, sentinel, &cmp));
        EXPECT_EQ(CURSOR_EQUAL, cmp);
        ASSERT_EQ(sOKAY, setCursorComparePosition(c, start ? cursorAfterLast() : cursorBeforeFirst(), &cmp));
        EXPECT_EQ(start ? CURSOR_BEFORE : CURSOR_AFTER, cmp);
    }
    ASSERT_EQ(sOKAY, setCursorMoveToPosition(c, cursorBeforeFirst()));
    ASSERT_EQ(sOKAY, setCursorNext(c));
    EXPECT_EQ(rowName(last), rowName(c->curr_row));
}

// ---- comparisons -------------------------------------------------------------------

// A cursor on a2 compared with others, in either direction: members of the
// set by sort values, ties (a3 holds a2's values) by row id; ends and
// sentinels in the walk's terms; a cursor of another reference by its
// row's sort values; other owners' members, other tables and cursors that
// are not on a row are refused.
TEST_F(SetCursorOps, ComparisonsFollowTheSortColumnsThenTheRowId) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10), b = owner(20);
    const KIV_ROWID_T p = insertRow(0, "sp", {{"id", 7}});
    const KIV_ROWID_T a1 = member(1, "x", 10), a2 = member(2, "b", 10), a3 = member(2, "b", 10);
    const KIV_ROWID_T a4 = member(2, "a", 10), b1 = member(5, "a", 20);
    ASSERT_EQ(sOKAY, updateRow(a1, {{"pid", 7}}));
    ASSERT_EQ(sOKAY, updateRow(a4, {{"pid", 7}}));
    ASSERT_EQ(sOKAY, updateRow(b1, {{"pid", 7}}));
    const KIV_ROWID_T x1 = insertRow(0, "sx", {{"x", 1}, {"oid", 10}});
    ASSERT_EQ(rowNames({a1, a2, a3, a4}), rowNames(joinMembers(a)));
    KIV_CURSOR atEnd = setCursor(a, a1);
    ASSERT_EQ(sENDOFCURSOR, setCursorPrevious(atEnd));
    KIV_CURSOR pastEnd = setCursor(a, a4);
    ASSERT_EQ(sENDOFCURSOR, setCursorNext(pastEnd));
    struct Case {
        const char *name;
        const KIV_CURSOR_S *other;
        KIV_RETCODE rc;
        KIV_CURSOR_COMPARE forward, reverse;
    };
    const Case cases[] = {
        {"a member before", setCursor(a, a1), sOKAY, CURSOR_AFTER, CURSOR_BEFORE},
        {"a member after", setCursor(a, a4), sOKAY, CURSOR_BEFORE, CURSOR_AFTER},
        {"a tie of a later row id", setCursor(a, a3), sOKAY, CURSOR_BEFORE, CURSOR_AFTER},
        {"the same member", setCursor(a, a2), sOKAY, CURSOR_EQUAL, CURSOR_EQUAL},
        {"a walk before its first member", atEnd, sOKAY, CURSOR_AFTER, CURSOR_BEFORE},
        {"a walk past its last member", pastEnd, sOKAY, CURSOR_BEFORE, CURSOR_AFTER},
        {"the before-first sentinel", cursorBeforeFirst(), sOKAY, CURSOR_AFTER, CURSOR_AFTER},
        {"the after-last sentinel", cursorAfterLast(), sOKAY, CURSOR_BEFORE, CURSOR_BEFORE},
        {"another reference on an earlier member", setCursor(p, a1, ref("pid")), sOKAY, CURSOR_AFTER, CURSOR_BEFORE},
        {"another reference on a later member", setCursor(p, a4, ref("pid")), sOKAY, CURSOR_BEFORE, CURSOR_AFTER},
        {"another reference on another owner's member", setCursor(p, b1, ref("pid")), eNOTINCURSOR, CURSOR_EQUAL,
         CURSOR_EQUAL},
        {"another owner's walk", setCursor(b, b1), eNOTINCURSOR, CURSOR_EQUAL, CURSOR_EQUAL},
        {"a cursor of another table", setCursor(a, x1, ref("oid", "sx")), eNOTRELATED, CURSOR_EQUAL, CURSOR_EQUAL},
        {"another reference's walk not on a row", setCursor(p, 0, ref("pid")), eNOTINCURSOR, CURSOR_EQUAL,
         CURSOR_EQUAL},
    };
    for (const KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        KIV_CURSOR c = setCursor(a);
        if (dir == KIV_REVERSE) {
            ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c)); // reversed in place
        }
        ASSERT_EQ(sOKAY, setCursorMoveToRowId(c, a2));
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (dir == KIV_FORWARD ? ", forward" : ", reverse"));
            KIV_CURSOR_COMPARE cmp = CURSOR_AFTER;
            EXPECT_EQ(k.rc, setCursorComparePosition(c, k.other, &cmp));
            if (k.rc == sOKAY) {
                EXPECT_EQ(dir == KIV_FORWARD ? k.forward : k.reverse, cmp);
            } else {
                EXPECT_EQ(CURSOR_AFTER, cmp) << "a refusal gives no order";
                EXPECT_EQ(k.rc, kivErrorStat(err()));
            }
        }
    }
}

// ---- what other floors tell a set cursor ---------------------------------------------

// The current member unlinked through another cursor: the cursor reports
// not-in-cursor and keeps its place. Linked back to the same owner it is on
// its row again; linked to another owner it reports an updated position.
// Either way the walk goes on from the member's place in this owner's set.
TEST_F(SetCursorOps, UnlinkingAndRelinkingTheCurrentMember) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10), b = owner(20);
    const KIV_ROWID_T a1 = member(1, "a", 10), a2 = member(2, "a", 10), a3 = member(3, "a", 10);
    struct Case {
        const char *name;
        KIV_ROWID_T relinkTo;
        const char *state;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"back to the same owner", a, "at-row r2 owner r1 [2 'a']", sOKAY},
        {"to another owner", b, "relinked r2 owner r1 [2 'a']", sUPDATEDPOSITION},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name); // each round starts with a2 in a's set
        KIV_CURSOR c = setCursor(a, a2), d = setCursor(a, a2);
        ASSERT_EQ(sOKAY, setCursorDisconnect(d, ref()));
        EXPECT_EQ("unlinked r2 owner r1 [2 'a']", state(c));
        EXPECT_EQ(sNOTINCURSOR, getRetcodeForCursorStatus(c));
        EXPECT_EQ(CURSOR_UNLINKED, cursorPublicStatus(c));
        EXPECT_EQ(eNOTLINKED, setCursorDisconnect(d, ref())) << "the row has no owner any more";
        EXPECT_EQ("-12028 setCursorDisconnect", recorded());
        EXPECT_EQ(rowNames({a1, a3}), rowNames(joinMembers(a)));
        KIV_CURSOR probe = nullptr;
        ASSERT_EQ(sNOTINCURSOR, cursorGetClone(c, KIV_FALSE, &probe));
        adopt(probe);
        EXPECT_EQ(rowNames({a3}), rowNames(walkOn(probe))) << "next goes on from the unlinked member's place";

        ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), k.relinkTo, a2, err()));
        EXPECT_EQ(k.state, state(c));
        EXPECT_EQ(k.rc, getRetcodeForCursorStatus(c));
        EXPECT_EQ(rowNames({a3}), rowNames(walkOn(c)));
        ASSERT_EQ(sOKAY, setCursorPrevious(c));
        EXPECT_EQ(rowName(a3), rowName(c->curr_row));
    }
}

// A walk over a join index of several levels steps on from the node its
// place is in while that node still holds its member there, and finds the
// place again from the root otherwise: whatever moved under it, the next
// member is the right one. Members inserted around the place split nodes,
// members deleted around it merge them, and a mark rolled back takes away
// the nodes the cursor walked through under it.
TEST_F(SetCursorOps, AWalkGoesOnWhereverTheJoinIndexMovedItsPlace) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10);
    ASSERT_NE(0u, owner(20));
    std::map<int32_t, KIV_ROWID_T> byV; // a's members by v
    for (int32_t v = 2; v <= 160; v += 2) byV[v] = member(v, "m", 10);
    for (int32_t v = 1; v <= 40; ++v) ASSERT_NE(0u, member(v, "o", 20));
    const auto from = [&byV](int32_t v) {
        std::vector<KIV_ROWID_T> rows;
        for (auto it = byV.upper_bound(v); it != byV.end(); ++it) rows.push_back(it->second);
        return rows;
    };
    KIV_CURSOR c = setCursor(a);
    ASSERT_EQ(sOKAY, setCursorFirst(c));
    for (int i = 0; i < 30; ++i) ASSERT_EQ(sOKAY, setCursorNext(c));
    ASSERT_EQ(rowName(byV[62]), rowName(c->curr_row));

    for (int32_t v = 41; v <= 101; v += 2) byV[v] = member(v, "m", 10);
    ASSERT_EQ(sOKAY, setCursorNext(c));
    EXPECT_EQ(rowName(byV[63]), rowName(c->curr_row)) << "after splits";
    for (int32_t v = 64; v <= 90; ++v) {
        ASSERT_EQ(sOKAY, deleteRow(byV[v])) << v;
        byV.erase(v);
    }
    ASSERT_EQ(sOKAY, setCursorNext(c));
    EXPECT_EQ(rowName(byV[91]), rowName(c->curr_row)) << "after merges";
    ASSERT_EQ(sOKAY, setCursorPrevious(c));
    EXPECT_EQ(rowName(byV[63]), rowName(c->curr_row)) << "back over the gap";

    KIV_TRANS mark = nullptr;
    ASSERT_EQ(sOKAY, dbTransMark(db_, "m", KIV_TRANS_NESTED_UPDATE, err(), &mark));
    for (int32_t v = 103; v <= 159; v += 2) ASSERT_NE(0u, member(v, "m", 10));
    for (int32_t v = 1000; v < 1080; ++v) ASSERT_NE(0u, member(v, "n", 10));
    ASSERT_EQ(sOKAY, setCursorMoveToRowId(c, byV[100]));
    for (int i = 0; i < 70; ++i) ASSERT_EQ(sOKAY, setCursorNext(c)) << i;
    ASSERT_EQ(sOKAY, setCursorMoveToRowId(c, byV[100]));
    ASSERT_EQ(sOKAY, transEndRollback(mark));
    EXPECT_EQ(rowNames(from(100)), rowNames(walkOn(c))) << "after a rollback";

    std::vector<KIV_ROWID_T> all;
    for (const auto &entry : byV) all.push_back(entry.second);
    EXPECT_EQ(rowNames(all), rowNames(joinMembers(a)));
    EXPECT_EQ(rowNames(all), rowNames(walk(c)));
}

// Deleting the current member (as a delete through a cursor does) leaves
// the cursors on it deleted at its place: next and previous go to its
// neighbours, it compares by its place, and a clone keeps it.
TEST_F(SetCursorOps, DeletingTheCurrentMemberKeepsItsPlace) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10);
    const KIV_ROWID_T a1 = member(1, "a", 10), a2 = member(2, "a", 10), a3 = member(3, "a", 10);
    KIV_CURSOR c = setCursor(a, a2), d = setCursor(a, a2), e = setCursor(a, a3);
    ASSERT_EQ(sOKAY, deleteRow(a2));
    EXPECT_EQ("deleted r2 owner r1 [2 'a']", state(c));
    EXPECT_EQ(sNOTFOUND, getRetcodeForCursorStatus(c));
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    ASSERT_EQ(sOKAY, setCursorComparePosition(c, e, &cmp));
    EXPECT_EQ(CURSOR_BEFORE, cmp);
    ASSERT_EQ(sOKAY, setCursorComparePosition(e, c, &cmp));
    EXPECT_EQ(CURSOR_AFTER, cmp);
    KIV_CURSOR copy = nullptr;
    ASSERT_EQ(sNOTFOUND, cursorGetClone(c, KIV_FALSE, &copy));
    adopt(copy);
    EXPECT_EQ(state(c), state(copy));
    ASSERT_EQ(sOKAY, setCursorNext(c));
    EXPECT_EQ(rowName(a3), rowName(c->curr_row));
    ASSERT_EQ(sOKAY, setCursorPrevious(d));
    EXPECT_EQ(rowName(a1), rowName(d->curr_row));
    ASSERT_EQ(sOKAY, setCursorPrevious(copy));
    EXPECT_EQ(rowName(a1), rowName(copy->curr_row));
    // A member that is gone cannot be a new cursor's current row.
    KIV_CURSOR f = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &f));
    adopt(f);
    EXPECT_EQ(eDELETED, initializeSetCursor(db_, ref(), a, a2, f));
}

// Deleting the owner (its members unlinked first) makes every walk of its
// set gone: each positioning call and the count report eOWNERDELETED and
// leave it so. Walks of other owners are untouched.
TEST_F(SetCursorOps, DeletingTheOwnerMakesItsSetGone) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10), b = owner(20);
    const KIV_ROWID_T a1 = member(1, "a", 10), a2 = member(2, "a", 10), b1 = member(1, "b", 20);
    KIV_CURSOR c = setCursor(a, a2), fresh = setCursor(a), other = setCursor(b, b1);
    ASSERT_EQ(sOKAY, deleteOwner(a));
    for (KIV_CURSOR x : {c, fresh}) {
        EXPECT_EQ("set-gone - owner -", state(x));
        EXPECT_EQ(eOWNERDELETED, getRetcodeForCursorStatus(x));
        setCursorCheck(x);
    }
    EXPECT_EQ("at-row r3 owner r2 [1 'b']", state(other));
    KIV_SEARCH_VAL sv = valueOf(keyOn("v", "sm"), 1);
    const std::vector<std::pair<const char *, std::function<KIV_RETCODE()>>> ops = {
        {"first", [&] { return setCursorFirst(c); }},
        {"last", [&] { return setCursorLast(c); }},
        {"next", [&] { return setCursorNext(c); }},
        {"previous", [&] { return setCursorPrevious(c); }},
        {"to a row id", [&] { return setCursorMoveToRowId(c, a1); }},
        {"to a key value", [&] { return setCursorMoveToKey(c, keyOn("v", "sm"), sv); }},
        {"to a sentinel", [&] { return setCursorMoveToPosition(c, cursorBeforeFirst()); }},
        {"to another cursor", [&] { return setCursorMoveToPosition(c, other); }},
        {"compare",
         [&] {
             KIV_CURSOR_COMPARE cmp{};
             return setCursorComparePosition(c, other, &cmp);
         }},
        {"count",
         [&] {
             uint64_t n = 0;
             return setCursorGetCount(c, &n);
         }},
    };
    for (const auto &[name, op] : ops) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eOWNERDELETED, op());
        EXPECT_EQ("set-gone - owner -", state(c));
    }
    // The former members stay, without owner.
    for (const KIV_ROWID_T m : {a1, a2}) {
        KIV_SLOT o = 99;
        ASSERT_EQ(sOKAY, getOwnerOfSet(ref(), slotOf(m), &o, err(), dbi()));
        EXPECT_EQ(0u, o);
    }
}

// A dropped reference takes the cursor's context: every call is refused
// with eDROPPED and the cursor can still be freed.
TEST_F(SetCursorOps, ADroppedReferenceLeavesTheCursorRefusingEverything) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10);
    const KIV_ROWID_T a1 = member(1, "a", 10);
    KIV_CURSOR c = setCursor(a, a1);
    ASSERT_EQ(sOKAY, refRemoveFcn(c, const_cast<void *>(static_cast<const void *>(ref()))));
    EXPECT_EQ(CURSOR_STATUS_DROPPED, c->status);
    EXPECT_EQ(nullptr, c->ctx);
    setCursorCheck(c);
    EXPECT_EQ(eDROPPED, setCursorFirst(c));
    EXPECT_EQ(eDROPPED, setCursorNext(c));
    EXPECT_EQ(eDROPPED, setCursorMoveToRowId(c, a1));
    uint64_t n = 0;
    EXPECT_EQ(eDROPPED, setCursorGetCount(c, &n));
    KIV_CURSOR copy = nullptr;
    KIV_CURSOR dest = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &dest));
    adopt(dest);
    EXPECT_EQ(eDROPPED, refCursorClone(c, KIV_FALSE, dest));
    EXPECT_EQ(CURSOR_TYPE_ALLOCATED, dest->type);
    EXPECT_GT(0, cursorGetClone(c, KIV_FALSE, &copy)) << "the lock check refuses a cursor without reference";
    EXPECT_EQ(nullptr, copy);
}

// ---- life ------------------------------------------------------------------------------

// Initialising checks the owner and member row ids against each other: a
// refusal leaves the cursor valid, without kind and ready to be filled
// again; a member given is the cursor's place; without an owner the
// member's own owner is taken.
TEST_F(SetCursorOps, InitialisingPutsTheCursorOnAMemberOfItsOwnerOnly) {
    ASSERT_NO_FATAL_FAILURE(openSets(2));
    const KIV_ROWID_T a = owner(10);
    ASSERT_NE(0u, owner(20));
    const KIV_ROWID_T a1 = member(1, "a", 10), b1 = member(2, "b", 20), free1 = member(3, "c", std::nullopt);
    const KIV_ROWID_T gone = member(4, "d", 10);
    ASSERT_EQ(sOKAY, deleteRow(gone));
    const KIV_ROWID_T u1a = owner(10, 1);
    ASSERT_EQ("u1r1", rowName(u1a));
    struct Case {
        const char *name;
        KIV_ROWID_T owner, member;
        KIV_RETCODE rc;
        const char *state; // "" for a refusal
    };
    const Case cases[] = {
        {"an owner alone", a, 0, sOKAY, "before-first - owner r1"},
        {"an owner and its member", a, a1, sOKAY, "at-row r1 owner r1 [1 'a']"},
        {"a member without owner", 0, b1, sOKAY, "at-row r2 owner r2 [2 'b']"},
        {"another owner's member", a, b1, eNOTINCURSOR, ""},
        {"an unlinked member without owner", 0, free1, eNOTINCURSOR, ""},
        {"a deleted member", a, gone, eDELETED, ""},
        {"an owner and member of two union members", u1a, a1, eUNOMISMATCH, ""},
        {"an owner of a member the handle lacks", rid(1, 9), 0, eINVROWIDVAL, ""},
        {"a member of slot 0", a, rid(0, 1), eINVROWIDVAL, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
        adopt(c);
        EXPECT_EQ(k.rc, initializeSetCursor(db_, ref(), k.owner, k.member, c));
        cursorCheck(c);
        if (k.rc == sOKAY) {
            EXPECT_EQ(k.state, state(c));
            setCursorCheck(c);
            continue;
        }
        EXPECT_EQ(std::to_string(k.rc) + " initializeSetCursor", recorded());
        EXPECT_EQ(CURSOR_TYPE_ALLOCATED, c->type);
        EXPECT_EQ(nullptr, c->ctx);
        EXPECT_EQ(&invalidFcns, c->fcns);
        ASSERT_EQ(sOKAY, initializeSetCursor(db_, ref(), a, a1, c)) << "the cursor can be filled again";
        EXPECT_EQ("at-row r1 owner r1 [1 'a']", state(c));
    }
    // Filling a set cursor again releases its old context.
    KIV_CURSOR c = setCursor(a, a1);
    PSP_TAG_MEM_INFO before{}, after{};
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(c->tag, &before));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sOKAY, initializeSetCursor(db_, ref(), a, a1, c));
    ASSERT_EQ(sOKAY, psp_getTagMemInfo(c->tag, &after));
    EXPECT_EQ(before.used.current, after.used.current);
}

// One cursor filled again and again, as a walk of each owner's members in
// turn fills it, walks each new set from its start whatever the set before
// left behind: a place deep in a larger set, a reversed direction, a
// member given, another reference of the same member table (whose sort
// values differ) or of another table.
TEST_F(SetCursorOps, FillingACursorAgainWalksOnlyTheNewSet) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10), b = owner(20), e = owner(30);
    std::vector<KIV_ROWID_T> ofA, ofB;
    for (int32_t v = 1; v <= 120; ++v) ofA.push_back(member(v, "a", 10)); // a few leaves deep
    for (int32_t v = 3; v >= 1; --v) ofB.insert(ofB.begin(), member(v, "b", 20));
    const KIV_ROWID_T p = insertRow(0, "sp", {{"id", 7}});
    ASSERT_NE(0u, p);
    ASSERT_EQ(sOKAY, updateRow(ofA[5], {{"pid", 7}}));
    ASSERT_EQ(sOKAY, updateRow(ofB[1], {{"pid", 7}}));
    const std::vector<KIV_ROWID_T> ofP = joinMembers(p, ref("pid"));
    ASSERT_EQ(2u, ofP.size());
    const KIV_ROWID_T x1 = insertRow(0, "sx", {{"x", 1}, {"oid", 10}});
    ASSERT_NE(0u, x1);
    const std::vector<KIV_ROWID_T> ofBReversed(ofB.rbegin(), ofB.rend());
    const std::vector<KIV_ROWID_T> restOfB(ofB.begin() + 2, ofB.end());

    KIV_CURSOR c = setCursor(a);
    ASSERT_EQ(sOKAY, setCursorFirst(c));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(sOKAY, setCursorNext(c));
    struct Case {
        const char *name;
        KIV_ROWID_T owner, member;
        SCH_REF_INFO_C ri;
        bool reverse;
        std::vector<KIV_ROWID_T> walked; // by first and next, or from the member on
    };
    const Case cases[] = {
        {"a smaller set after a place deep in a larger one", b, 0, ref(), false, ofB},
        {"an empty set", e, 0, ref(), false, {}},
        {"the larger set again", a, 0, ref(), false, ofA},
        {"another reference", p, 0, ref("pid"), false, ofP},
        {"a reference of another member table", a, 0, ref("oid", "sx"), false, {x1}},
        {"the first reference, at a member", b, ofB[1], ref(), false, restOfB},
        {"after a reversed walk", b, 0, ref(), true, ofBReversed},
        {"a walk forward again", b, 0, ref(), false, ofB},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(sOKAY, initializeSetCursor(db_, k.ri, k.owner, k.member, c));
        setCursorCheck(c);
        EXPECT_EQ(k.ri, joinOf(c)->ri);
        EXPECT_EQ(k.owner, joinOf(c)->owner);
        if (k.member != 0) {
            EXPECT_EQ(k.member, c->curr_row);
            EXPECT_EQ(rowNames(k.walked), rowNames(walkOn(c)));
        } else if (k.reverse) {
            std::vector<KIV_ROWID_T> seen;
            for (KIV_RETCODE rc = setCursorLast(c); rc == sOKAY; rc = setCursorPrevious(c)) seen.push_back(c->curr_row);
            EXPECT_EQ(rowNames(k.walked), rowNames(seen));
        } else {
            EXPECT_EQ(rowNames(k.walked), rowNames(walk(c)));
        }
    }
}

// A clone copies the place (sort values included) and the direction; the
// two then walk apart. Freeing a set cursor gives back everything its
// context took.
TEST_F(SetCursorOps, AClonesPlaceIsItsOwn) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10);
    const KIV_ROWID_T a1 = member(1, "a", 10), a2 = member(2, "b", 10), a3 = member(3, "c", 10);
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR c = setCursor(a, a2);
    KIV_CURSOR copy = nullptr;
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_FALSE, &copy));
    EXPECT_EQ(state(c), state(copy));
    EXPECT_NE(joinOf(c)->info.srtv, joinOf(copy)->info.srtv) << "the sort values are a copy";
    ASSERT_EQ(sOKAY, setCursorNext(copy));
    ASSERT_EQ(sOKAY, setCursorPrevious(c));
    EXPECT_EQ(rowName(a3), rowName(copy->curr_row));
    EXPECT_EQ(rowName(a1), rowName(c->curr_row));
    EXPECT_EQ("at-row r3 owner r1 [3 'c']", state(copy));
    EXPECT_EQ(tags + 4, psp_liveTagCount()) << "two tags per cursor";
    EXPECT_EQ(sOKAY, cursorFree(copy));
    release(c);
    EXPECT_EQ(tags, psp_liveTagCount());
}

// ---- the set as a whole ------------------------------------------------------------------

// Unlinking the current row through the cursor: through another reference
// of the member table the cursor stays on its row; without a current row,
// without an owner or through a reference of another table it is refused.
// The table id is the member table's.
TEST_F(SetCursorOps, UnlinkingThroughTheCursorAndItsTable) {
    ASSERT_NO_FATAL_FAILURE(openSets());
    const KIV_ROWID_T a = owner(10);
    const KIV_ROWID_T p = insertRow(0, "sp", {{"id", 7}});
    const KIV_ROWID_T a1 = member(1, "a", 10);
    ASSERT_EQ(sOKAY, updateRow(a1, {{"pid", 7}}));
    KIV_CURSOR c = setCursor(a, a1);
    ASSERT_EQ(rowNames({a1}), rowNames(joinMembers(p, ref("pid"))));
    ASSERT_EQ(sOKAY, setCursorDisconnect(c, ref("pid")));
    EXPECT_EQ("at-row r1 owner r1 [1 'a']", state(c)) << "another reference's link";
    EXPECT_EQ("", rowNames(joinMembers(p, ref("pid"))));
    EXPECT_EQ(eNOTLINKED, setCursorDisconnect(c, ref("pid")));
    EXPECT_EQ(eNOTRELATED, setCursorDisconnect(c, ref("oid", "sx")));
    ASSERT_EQ(sENDOFCURSOR, setCursorNext(c));
    EXPECT_EQ(eNOCURRENTROW, setCursorDisconnect(c, ref()));
    KIV_TABLE_ID id = 0;
    ASSERT_EQ(sOKAY, setCursorGetTableId(c, &id));
    EXPECT_EQ(sch_make_table_id(sch_tbl_index(table("sm"))), id);
}

} // namespace
