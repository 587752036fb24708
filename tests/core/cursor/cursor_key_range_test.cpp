// cursor_key_range_test.cpp - key cursors between bounds: which entries a
// range holds for whole keys, partial keys (leading columns) and string
// prefixes, open and closed, walked forward, backward and as a reversed
// clone, and counted; moves inside and outside the bounds; a find of a
// partial value that misses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cursor_key_fixture.h"

namespace {

using kivtest::i32;
using kivtest::text;

class KeyCursorRange : public kivtest::KeyCursorTest {
  protected:
    // kn's rows; the key (g, name) orders them as listed.
    void SetUp() override {
        KeyCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeyCursors());
        const std::vector<std::pair<int32_t, const char *>> rows = {
            {3, "apple"}, {1, "banana"}, {2, "date"},   {4, "fig"},
            {2, "apple"}, {1, "apple"},  {3, "banana"}, {2, "cherry"},
        };
        int32_t h = 0;
        for (const auto &[g, name] : rows) ASSERT_NE(0u, addKn(g, name, ++h));
    }

    // A bound over (g, name): n leading columns, strlen characters of the
    // last, open or closed, as the builders make it.
    KIV_SEARCH_VAL bound(SCH_KEY_INFO_C ki, std::vector<KIV_VALUE> values, uint16_t strlen, KIV_RANGE range,
                         bool isStart) {
        KIV_SEARCH_VAL sv = strlen == 0 ? boundOf(ki, values, range, isStart) : valueOf(ki, values, strlen);
        if (sv != nullptr && strlen != 0) {
            sv->range = range;
            sv->closed_cmp = isStart ? KIV_LT : KIV_GT;
        }
        return sv;
    }
};

struct Side {
    std::vector<int32_t> g; // empty: no bound; else g (and name when given)
    const char *name = nullptr;
    uint16_t strlen = 0;
};

struct RangeCase {
    const char *what;
    const char *column; // the key: "g" is (g, name), "name" is name alone
    Side start, end;
    KIV_RANGE range;
    const char *rows; // forward, as g:name
};

// The whole table in (g, name) order: 1:apple 1:banana 2:apple 2:cherry
// 2:date 3:apple 3:banana 4:fig.
const RangeCase kRangeCases[] = {
    {"whole keys, equal entries at both ends",
     "g",
     {{2}, "apple"},
     {{3}, "apple"},
     KIV_RANGE_CLOSED,
     "2:apple 2:cherry 2:date 3:apple"},
    {"the same bounds open", "g", {{2}, "apple"}, {{3}, "apple"}, KIV_RANGE_OPEN, "2:apple 2:cherry 2:date 3:apple"},
    {"bounds without equal entries", "g", {{2}, "b"}, {{3}, "a"}, KIV_RANGE_CLOSED, "2:cherry 2:date"},
    {"partial keys hold every entry of their columns",
     "g",
     {{2}},
     {{3}},
     KIV_RANGE_CLOSED,
     "2:apple 2:cherry 2:date 3:apple 3:banana"},
    {"partial keys open", "g", {{2}}, {{3}}, KIV_RANGE_OPEN, "2:apple 2:cherry 2:date 3:apple 3:banana"},
    {"a start alone", "g", {{3}}, {}, KIV_RANGE_CLOSED, "3:apple 3:banana 4:fig"},
    {"an end alone walks from the first key", "g", {}, {{1}}, KIV_RANGE_OPEN, "1:apple 1:banana"},
    {"string prefixes", "g", {{2}, "c", 1}, {{3}, "a", 1}, KIV_RANGE_CLOSED, "2:cherry 2:date 3:apple"},
    {"string prefixes of a key of one column",
     "name",
     {{}, "b", 1},
     {{}, "c", 1},
     KIV_RANGE_OPEN,
     "1:banana 3:banana 2:cherry"},
    {"whole names between prefixes",
     "name",
     {{}, "apple"},
     {{}, "b", 1},
     KIV_RANGE_CLOSED,
     "3:apple 2:apple 1:apple 1:banana 3:banana"},
    {"nothing inside: a start above every key", "g", {{5}}, {}, KIV_RANGE_CLOSED, ""},
    {"nothing inside: the start above the end", "g", {{2}, "date"}, {{2}, "apple"}, KIV_RANGE_CLOSED, ""},
    {"nothing inside: the start's entries lie past the end", "g", {{3}}, {{2}}, KIV_RANGE_OPEN, ""},
};

// Each case walked forward and backward, through a reversed clone (walked
// with next from the clone's start), and counted by the cursor and by the
// clone; the forward walk's ends; the checker after every step.
TEST_F(KeyCursorRange, ABoundTableHoldsTheEntriesEqualToItsBoundsAtEitherEnd) {
    for (const RangeCase &c : kRangeCases) {
        SCOPED_TRACE(c.what);
        SCH_KEY_INFO_C ki = key(c.column, "kn");
        auto make = [&](const Side &s, bool isStart) -> KIV_SEARCH_VAL {
            if (s.g.empty() && s.name == nullptr) return nullptr;
            std::vector<KIV_VALUE> values;
            if (std::string(c.column) == "g") values.push_back(i32(s.g[0]));
            if (s.name != nullptr) values.push_back(text(s.name));
            return bound(ki, values, s.strlen, c.range, isStart);
        };
        KIV_CURSOR fwd = keyCursor(ki, make(c.start, true), make(c.end, false));
        ASSERT_NE(nullptr, fwd);
        EXPECT_EQ(&keyRangeCursorFcns, fwd->fcns);
        const std::vector<KIV_ROWID_T> forward = walk(fwd);
        EXPECT_EQ(c.rows, labels(forward, {"g", "name"}));
        // The forward cursor ran off after its last row.
        EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, fwd->status);
        std::vector<KIV_ROWID_T> backward = walk(fwd, true);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, fwd->status);

        KIV_CURSOR rev = cloneOf(fwd, true);
        ASSERT_NE(nullptr, rev);
        EXPECT_EQ(KIV_REVERSE, rev->order);
        std::vector<KIV_ROWID_T> reversed = nexts(rev);
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(forward, reversed);

        uint64_t n = 99, m = 99;
        EXPECT_EQ(sOKAY, fwd->fcns->count(fwd, &n));
        EXPECT_EQ(sOKAY, rev->fcns->count(rev, &m));
        EXPECT_EQ(forward.size(), n);
        EXPECT_EQ(n, m);
        // An empty range: first ends at once, after the last row.
        if (forward.empty()) {
            EXPECT_EQ(sENDOFCURSOR, fwd->fcns->first(fwd));
            EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, fwd->status);
            EXPECT_EQ(sENDOFCURSOR, rev->fcns->first(rev));
            EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, rev->status);
        }
        EXPECT_EQ(sOKAY, cursorFree(fwd));
        EXPECT_EQ(sOKAY, cursorFree(rev));
    }
}

// Counting leaves the cursor and its currency where they stood: the walk
// goes on after a count as before it.
TEST_F(KeyCursorRange, ACountDoesNotMoveTheCursor) {
    SCH_KEY_INFO_C ki = key("g", "kn");
    KIV_CURSOR c = keyCursor(ki, bound(ki, {i32(2)}, 0, KIV_RANGE_CLOSED, true), nullptr);
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    ASSERT_EQ(sOKAY, c->fcns->next(c));
    EXPECT_EQ("2:cherry", label(c->curr_row, {"g", "name"}, "kn"));
    uint64_t n = 0;
    ASSERT_EQ(sOKAY, c->fcns->count(c, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ("2:cherry", label(c->curr_row, {"g", "name"}, "kn"));
    EXPECT_EQ("", fault(c));
    EXPECT_EQ("2:date 3:apple 3:banana 4:fig", labels(nexts(c), {"g", "name"}));
}

// Moves of a cursor over g in [2, 3]: through its own key a value outside
// the bounds is refused without moving, one inside is found; a row id and
// a value of another key find rows only inside the bounds.
TEST_F(KeyCursorRange, AMoveToAValueOutsideTheBoundsIsRefused) {
    SCH_KEY_INFO_C ki = key("g", "kn");
    KIV_CURSOR c =
        keyCursor(ki, bound(ki, {i32(2)}, 0, KIV_RANGE_CLOSED, true), bound(ki, {i32(3)}, 0, KIV_RANGE_OPEN, false));
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    const KIV_ROWID_T at = c->curr_row;
    SCH_KEY_INFO_C byName = key("name", "kn");
    struct Move {
        const char *what;
        KIV_SEARCH_VAL sv;
        SCH_KEY_INFO_C ki;
        KIV_RETCODE rc;
        const char *row; // where the cursor stands after
    };
    const Move moves[] = {
        {"below the start", valueOf(ki, {i32(1)}), ki, eNOTINCURSOR, "2:apple"},
        {"above the end", valueOf(ki, {i32(4), text("fig")}), ki, eNOTINCURSOR, "2:apple"},
        {"inside", valueOf(ki, {i32(3), text("banana")}), ki, sOKAY, "3:banana"},
        {"a prefix inside", valueOf(ki, {i32(2), text("d")}, 1), ki, sOKAY, "2:date"},
        // The name key orders equal names by slot: 3:apple first.
        {"another key: its first row of the value", valueOf(byName, {text("apple")}), byName, sOKAY, "3:apple"},
        {"another key: rows of the value outside the bounds are passed over", valueOf(byName, {text("banana")}), byName,
         sOKAY, "3:banana"},
        {"another key: a value whose rows all lie outside", valueOf(byName, {text("fig")}), byName, eNOTINCURSOR,
         "2:apple"},
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(sOKAY, c->fcns->moveToRowId(c, at));
        EXPECT_EQ(m.rc, c->fcns->moveToKey(c, m.ki, m.sv));
        EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
        EXPECT_EQ(m.row, label(c->curr_row, {"g", "name"}, "kn"));
        EXPECT_EQ("", fault(c));
        sv_destroy(m.sv);
    }
    // A row id outside the bounds is not the cursor's either.
    KIV_ROWID_T fig = 0;
    for (KIV_SLOT s = 1; s <= 8; ++s)
        if (label(rid(s), {"name"}, "kn") == "fig") fig = rid(s);
    EXPECT_EQ(eNOTINCURSOR, c->fcns->moveToRowId(c, fig));
    EXPECT_EQ(at, c->curr_row);
    // A key of another table.
    KIV_SEARCH_VAL other = valueOf(key("x", "ko"), {i32(1)});
    EXPECT_EQ(eINVCURSORCOL, c->fcns->moveToKey(c, key("x", "ko"), other));
    sv_destroy(other);
}

// A partial value that no entry has leaves the cursor between keys: next
// gives the first row after the value, previous the last row before it,
// for either direction of walk.
TEST_F(KeyCursorRange, AFailedPartialFindLeavesTheCursorBetweenKeys) {
    SCH_KEY_INFO_C ki = key("g", "kn");
    struct Find {
        std::vector<KIV_VALUE> values;
        uint16_t strlen;
        KIV_DIRECTION order;
        const char *next, *previous; // "" for the end
    };
    const Find finds[] = {
        {{i32(2), text("b")}, 1, KIV_FORWARD, "2:cherry", "2:apple"},
        {{i32(2), text("b")}, 1, KIV_REVERSE, "2:apple", "2:cherry"},
        {{i32(0)}, 0, KIV_FORWARD, "1:apple", ""},
        {{i32(5)}, 0, KIV_FORWARD, "", "4:fig"},
        {{i32(5)}, 0, KIV_REVERSE, "4:fig", ""},
    };
    for (const Find &f : finds) {
        for (int s : {1, -1}) {
            KIV_CURSOR c = keyCursor(ki);
            if (f.order == KIV_REVERSE) {
                ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
            }
            KIV_SEARCH_VAL sv = valueOf(ki, f.values, f.strlen);
            EXPECT_EQ(sNOTFOUND, c->fcns->moveToKey(c, ki, sv));
            sv_destroy(sv);
            EXPECT_EQ(CURSOR_STATUS_BETWEEN_KEYS, c->status);
            EXPECT_EQ("", fault(c));
            const KIV_RETCODE rc = s > 0 ? c->fcns->next(c) : c->fcns->previous(c);
            const std::string want = s > 0 ? f.next : f.previous;
            EXPECT_EQ(want.empty() ? sENDOFCURSOR : sOKAY, rc) << want;
            if (!want.empty()) {
                EXPECT_EQ(want, label(c->curr_row, {"g", "name"}, "kn"));
            }
            EXPECT_EQ(sOKAY, cursorFree(c));
        }
    }
}

// Between keys at a value whose entries came in since: next gives the
// first of them in the walking order, previous the row before all of them.
TEST_F(KeyCursorRange, BetweenKeysAtAValueThatCameInSince) {
    SCH_KEY_INFO_C ki = key("g", "kn");
    struct Case {
        KIV_DIRECTION order;
        int32_t g;
        const char *prefix, *first, *second; // the rows that come in
        const char *next, *previous;
    };
    const Case cases[] = {
        {KIV_FORWARD, 2, "b", "berry", "blue", "2:berry", "2:apple"},
        {KIV_REVERSE, 1, "c", "cherry", "coconut", "1:coconut", "2:apple"},
    };
    int32_t h = 100;
    for (const Case &k : cases) {
        KIV_CURSOR c = keyCursor(ki);
        if (k.order == KIV_REVERSE) {
            ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &c));
        }
        KIV_SEARCH_VAL sv = valueOf(ki, {i32(k.g), text(k.prefix)}, 1);
        ASSERT_EQ(sNOTFOUND, c->fcns->moveToKey(c, ki, sv));
        sv_destroy(sv);
        KIV_CURSOR d = cloneOf(c, false);
        ASSERT_NE(0u, addKn(k.g, k.first, ++h));
        ASSERT_NE(0u, addKn(k.g, k.second, ++h));
        ASSERT_EQ(sOKAY, c->fcns->next(c));
        EXPECT_EQ(k.next, label(c->curr_row, {"g", "name"}, "kn"));
        ASSERT_EQ(sOKAY, d->fcns->previous(d));
        EXPECT_EQ(k.previous, label(d->curr_row, {"g", "name"}, "kn"));
        EXPECT_EQ("", fault(c));
        EXPECT_EQ("", fault(d));
    }
}

} // namespace
