// cursor_cross_kind_test.cpp - the cursor kinds against each other, every
// cursor a real one filled by its kind's initialiser and moved by its own
// moves: a table scan, a row range, key cursors of a B-tree, an AVL and the
// row-id key, a singleton, a set cursor, an R-tree window search and a
// status cursor, besides the two sentinels and a cursor of another table.
// Each comparison and each move to another's position is checked with the
// comparing (moving) cursor walking forward and walking in reverse.
//
// What each kind answers, as the expectations below build it:
// - a table scan and a row range order by row id, turned by their direction;
//   against a sentinel they answer in the natural order (not turned);
// - a key cursor orders by its key's value, equal values by row id, turned
//   by its direction, a sentinel included; an R-tree cursor it cannot
//   order (eINVCURSOROP), nor can the row range;
// - a set cursor orders its owner's members (by row id here: the reference
//   has no sort columns), turned by its direction, a sentinel included; a
//   row of another owner is not in it;
// - a singleton knows its own row only (equal), a sentinel as a forward
//   cursor does (its one row is walked the same way in either direction);
// - an R-tree cursor compares with the sentinels only; a status cursor with
//   nothing; every kind refuses to compare with a status cursor
//   (eINVCURSOROP) and with a cursor of another table (eNOTRELATED).
// A move takes the other's row (the kinds that hold it), after which the
// two compare equal and next goes on in the moving cursor's own order; a
// move to a sentinel puts the cursor at that end of its own walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../row/row_insert_fixture.h"
#include "core/cursor/cursor_key.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/rtree_cursor.h"
#include "core/cursor/set_cursor.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"
#include "kivrowid.h"

namespace {

const char *const kDdl = "CREATE TABLE xo (id INT32 PRIMARY KEY);\n"
                         "CREATE TABLE xk (rid ROWID PRIMARY KEY, v INT32, a INT32, box FLOAT64 ARRAY[4],\n"
                         "  oid INT32 REFERENCES xo, KEY (v), KEY USING AVL_TREE (a), KEY USING R_TREE (box));\n"
                         "CREATE TABLE xz (w INT32, KEY (w));\n";

enum Kind { Scan, Range, KeyV, KeyA, KeyRid, Single, Set, Rtree, Status, BeforeFirst, AfterLast, OtherTable };

const char *kindName(Kind k) {
    static const char *const names[] = {"scan", "range",  "B-tree key", "AVL key",      "row-id key", "singleton",
                                        "set",  "R-tree", "status",     "before-first", "after-last", "other table"};
    return names[k];
}

constexpr Kind kRowKinds[] = {Scan, Range, KeyV, KeyA, KeyRid, Single, Set, Rtree};
constexpr Kind kAllKinds[] = {Scan, Range, KeyV, KeyA, KeyRid, Single, Set, Rtree, Status};
constexpr Kind kNoRow[] = {Status, BeforeFirst, AfterLast, OtherTable};

bool isKey(Kind k) { return k == KeyV || k == KeyA || k == KeyRid; }

// Rows of xk in slots 1 to 5: v (and a), and the owner (xo's id, which is
// its slot too). Key order of v: 2, 3, 4, 1, 5.
constexpr int32_t kValue[] = {0, 30, 10, 20, 20, 40};
constexpr int32_t kOwner[] = {0, 1, 1, 1, 1, 2};
constexpr KIV_SLOT kRows = 5;

int sign(long x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

struct Expected {
    KIV_RETCODE rc;
    int compare = 0;
};

class CrossKind : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeys(1, kDdl));
        SCH_REF_INFO_C ri = sch_col_ref(col("oid", "xk"));
        ASSERT_NE(nullptr, ri);
        ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri))));
        for (int32_t id : {1, 2}) ASSERT_EQ(static_cast<KIV_SLOT>(id), add("xo", {{"id", id}}));
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            const std::array<double, 4> box{double(s), double(s), double(s) + 1, double(s) + 1};
            ASSERT_EQ(s, add("xk", {{"v", kValue[s]}, {"a", kValue[s]}, {"oid", kOwner[s]}},
                             {{"box", kivtest::boxValue(box)}}));
        }
        ASSERT_EQ(1u, add("xz", {{"w", 1}}));
    }
    void TearDown() override {
        for (KIV_CURSOR c : made_) {
            EXPECT_EQ(sOKAY, cursorFree(c));
        }
        made_.clear();
        InsertTest::TearDown();
    }

    static KIV_ROWID_T rid(KIV_SLOT slot) { return kiv_rowidEncode(0, slot); }
    static KIV_SLOT slotOf(KIV_ROWID_T r) { return static_cast<KIV_SLOT>(kiv_rowidDecode(r, nullptr)); }

    // A new cursor of the kind, filled and not moved (a singleton for the
    // row at, a set cursor over the owner of row at, or of row 1); freed by
    // TearDown.
    KIV_CURSOR fill(Kind k, KIV_SLOT at) {
        if (k == BeforeFirst) return cursorBeforeFirst();
        if (k == AfterLast) return cursorAfterLast();
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        made_.push_back(c);
        SCH_TBL_INFO_C xk = table("xk");
        switch (k) {
            case Scan:
                EXPECT_EQ(sOKAY, initializeRecCursor(db_, xk, 0, c));
                break;
            case OtherTable:
                EXPECT_EQ(sOKAY, initializeRecCursor(db_, table("xz"), 0, c));
                break;
            case Range: {
                EXPECT_EQ(sOKAY, initializeRecRangeCursor(db_, xk, c));
                auto *r = static_cast<DB_RANGE_CURSOR_CTX *>(c->ctx);
                r->start_row = rid(1);
                r->end_row = rid(kRows);
                break;
            }
            case KeyV:
            case KeyA:
            case KeyRid:
                EXPECT_EQ(sOKAY, initializeKeyCursor(db_,
                                                     keyOn(k == KeyV   ? "v"
                                                           : k == KeyA ? "a"
                                                                       : "rid",
                                                           "xk"),
                                                     0, nullptr, nullptr, c));
                break;
            case Single:
                EXPECT_EQ(sOKAY, initializeSingletonCursor(db_, xk, rid(at), c));
                break;
            case Set:
                EXPECT_EQ(sOKAY, initializeSetCursor(db_, sch_col_ref(col("oid", "xk")),
                                                     rid(static_cast<KIV_SLOT>(kOwner[at != 0 ? at : 1])), 0, c));
                break;
            case Rtree: {
                SCH_KEY_INFO_C ki = keyOn("box", "xk");
                KIV_SEARCH_VAL sv = nullptr;
                EXPECT_EQ(sOKAY, sv_create(&sv, ki, PSP_TAG_THREAD));
                const std::array<double, 4> all{0, 0, 100, 100};
                const KIV_VALUE v = kivtest::boxValue(all);
                EXPECT_EQ(sOKAY, sv_update_col(sv, col("box", "xk"), &v));
                sv->type = KIV_RTREE_ALL;
                EXPECT_EQ(sOKAY, initializeRtreeCursor(db_, ki, 0, sv, c));
                sv_destroy(sv);
                break;
            }
            case Status:
                EXPECT_EQ(sOKAY, initializeStatusCursor(db_, xk, nullptr, c));
                break;
            default:
                ADD_FAILURE() << "no kind " << k;
        }
        return c;
    }
    // A cursor of the kind walking forward (dir 1) or reversed in place,
    // on row at (0: where filling or reversing left it) through its own
    // moves; NULL (a failure recorded) when it cannot be made.
    KIV_CURSOR make(Kind k, int dir, KIV_SLOT at) {
        const int failures = failureCount();
        KIV_CURSOR c = place(k, dir, at);
        return failureCount() == failures ? c : nullptr;
    }
    static int failureCount() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }
    KIV_CURSOR place(Kind k, int dir, KIV_SLOT at) {
        KIV_CURSOR c = fill(k, at);
        if (c == nullptr || cursorIsSentinel(c) || k == OtherTable) return c;
        if (dir < 0) {
            EXPECT_LE(0, cursorGetClone(c, KIV_TRUE, &c));
            EXPECT_EQ(KIV_REVERSE, c->order);
        }
        if (at == 0 || k == Status) return c;
        KIV_RETCODE rc = sOKAY;
        if (k == Single) {
            rc = c->fcns->first(c);
        } else if (k == Rtree) {
            // The window holds every row: walk to the row.
            rc = c->fcns->first(c);
            while (rc == sOKAY && c->curr_row != rid(at)) rc = c->fcns->next(c);
        } else {
            rc = c->fcns->moveToRowId(c, rid(at));
        }
        EXPECT_EQ(sOKAY, rc) << kindName(k) << " to row " << at;
        EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
        EXPECT_EQ(rid(at), c->curr_row);
        return c;
    }

    // The rows (slots) the kind walks, in its walking order.
    static std::vector<KIV_SLOT> walkOrder(Kind k, int dir, KIV_SLOT owner) {
        std::vector<KIV_SLOT> rows;
        for (KIV_SLOT s = 1; s <= kRows; ++s)
            if (k != Set || kOwner[s] == static_cast<int32_t>(owner)) rows.push_back(s);
        if (k == KeyV || k == KeyA) {
            std::stable_sort(rows.begin(), rows.end(), [](KIV_SLOT a, KIV_SLOT b) { return kValue[a] < kValue[b]; });
        }
        if (dir < 0) std::reverse(rows.begin(), rows.end());
        return rows;
    }
    // Where row p stands against row q in the kind's natural order.
    static int naturalOrder(Kind k, KIV_SLOT p, KIV_SLOT q) {
        if ((k == KeyV || k == KeyA) && kValue[p] != kValue[q]) return sign(kValue[p] - kValue[q]);
        return sign(static_cast<long>(p) - static_cast<long>(q));
    }

    // What c1 (kind k1 walking dir, on row p) answers compared with c2.
    static Expected comparison(Kind k1, int dir, KIV_SLOT p, Kind k2, KIV_SLOT q) {
        if (k1 == Status) return {eINVCURSOROP};
        const bool sentinel = k2 == BeforeFirst || k2 == AfterLast;
        if (k1 == Rtree && !sentinel) return {eINVCURSOROP};
        if (k2 == Status) return {eINVCURSOROP};
        if (sentinel) {
            // A row lies after the start of the walk and before its end; in
            // the natural order that is the other way round in reverse.
            const int natural = (k2 == BeforeFirst ? 1 : -1) * dir;
            const bool turned = isKey(k1) || k1 == Set;
            // A singleton walks its one row the same way in either
            // direction.
            if (k1 == Single) return {sOKAY, k2 == BeforeFirst ? 1 : -1};
            return {sOKAY, turned ? natural * dir : natural};
        }
        if (k2 == OtherTable) return {eNOTRELATED};
        if (k2 == Rtree && (isKey(k1) || k1 == Range)) return {eINVCURSOROP};
        if (k1 == Single) return p == q ? Expected{sOKAY, 0} : Expected{eNOTINCURSOR};
        if (k1 == Set && kOwner[q] != kOwner[p]) return {eNOTINCURSOR};
        const Kind order = k1 == KeyV || k1 == KeyA ? k1 : Scan;
        return {sOKAY, naturalOrder(order, p, q) * dir};
    }

    // What c1 (kind k1 walking dir, on row p) answers when moved to c2,
    // and its position then (an end in the natural order).
    struct Move {
        KIV_RETCODE rc;
        KIV_PRIVATE_CURSOR_STATUS status = CURSOR_STATUS_AT_ROW;
    };
    static Move move(Kind k1, int dir, KIV_SLOT p, Kind k2, KIV_SLOT q) {
        if (k1 == Status || k1 == Rtree) return {eINVCURSOROP};
        if (k2 == BeforeFirst || k2 == AfterLast) {
            // The start of a reverse walk is after the last row; a
            // singleton walks its row the same way in either direction.
            const bool naturalStart = (k2 == BeforeFirst) == (dir > 0 || k1 == Single);
            return {k1 == Range || k1 == Set ? sOKAY : sENDOFCURSOR,
                    naturalStart ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST};
        }
        if (k2 == OtherTable) return {eNOTRELATED};
        // A status cursor names no row (a key cursor refuses the kind).
        if (k2 == Status) return {isKey(k1) ? eINVCURSOROP : eNOTINCURSOR};
        if (k1 == Single && q != p) return {eNOTINCURSOR};
        if (k1 == Set && kOwner[q] != kOwner[p]) return {eNOTINCURSOR};
        return {sOKAY};
    }
    // The slot next then gives (0: the end) after c1 came to row q (0: to
    // the start of its walk).
    static KIV_SLOT nextAfter(Kind k1, int dir, KIV_SLOT p, KIV_SLOT q) {
        if (k1 == Single) return q == 0 ? p : 0;
        const std::vector<KIV_SLOT> rows = walkOrder(k1, dir, static_cast<KIV_SLOT>(kOwner[p]));
        if (q == 0) return rows.front();
        auto it = std::find(rows.begin(), rows.end(), q);
        return it == rows.end() || it + 1 == rows.end() ? 0 : *(it + 1);
    }

    std::vector<KIV_CURSOR> made_;
};

// Every kind on row 3 (v 20, owner 1) against every kind on each row, the
// cursors without row, the sentinels and another table; both directions.
TEST_F(CrossKind, EveryKindComparedWithEveryOther) {
    constexpr KIV_SLOT p = 3;
    for (Kind k1 : kAllKinds) {
        for (int dir : {1, -1}) {
            std::vector<std::pair<Kind, KIV_SLOT>> others;
            for (Kind k2 : kRowKinds)
                for (KIV_SLOT q = 1; q <= kRows; ++q) others.emplace_back(k2, q);
            for (Kind k2 : kNoRow) others.emplace_back(k2, 0);
            for (const auto &[k2, q] : others) {
                SCOPED_TRACE(std::string(kindName(k1)) + (dir > 0 ? "" : " reversed") + " on row 3 against " +
                             kindName(k2) + (q != 0 ? " on row " + std::to_string(q) : ""));
                KIV_CURSOR c1 = make(k1, dir, p);
                KIV_CURSOR c2 = make(k2, 1, q);
                ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
                const Expected want = comparison(k1, dir, p, k2, q);
                const KIV_PRIVATE_CURSOR_STATUS status = c1->status;
                // From either answer, so that one not written shows.
                for (KIV_CURSOR_COMPARE start : {CURSOR_BEFORE, CURSOR_AFTER}) {
                    KIV_CURSOR_COMPARE got = start;
                    ASSERT_EQ(want.rc, c1->fcns->compare(c1, c2, &got));
                    ASSERT_EQ(want.rc == sOKAY ? want.compare : static_cast<int>(start), static_cast<int>(got));
                }
                ASSERT_EQ(status, c1->status) << "a comparison moves nothing";
                ASSERT_EQ(k1 == Status ? 0 : rid(p), c1->curr_row);
            }
            // The cursors of each round go.
            for (KIV_CURSOR c : made_) {
                EXPECT_EQ(sOKAY, cursorFree(c));
            }
            made_.clear();
        }
    }
}

// Positions next to a row and at the ends, made by real moves: a scan
// moved to a row range's end stands just before (after) the range's bound
// row; a key cursor moved to the start of a range of its key stands just
// before the range's first entry. One row id goes by which side of it a
// position stands on; one key value by row id, then by side; an end lies
// before (after) every row; a row range at its start stands at its start
// row. A table scan names no key cursor's place next to a row.
TEST_F(CrossKind, TiesAndEndsGoByTheSideOfTheRow) {
    SCH_KEY_INFO_C v = keyOn("v", "xk");
    auto rangeOver = [&](KIV_SLOT lo, KIV_SLOT hi) {
        KIV_CURSOR c = fill(Range, 0);
        auto *r = static_cast<DB_RANGE_CURSOR_CTX *>(c->ctx);
        r->start_row = rid(lo);
        r->end_row = rid(hi);
        return c;
    };
    // A scan just before row 3 (the start of a range over 3 to 5) and just
    // after row 4 (the end of a range over 2 to 4).
    auto scanJustBefore3 = [&] {
        KIV_CURSOR c = make(Scan, 1, 0);
        EXPECT_EQ(sNOTFOUND, c->fcns->moveToPosition(c, rangeOver(3, 5)));
        EXPECT_EQ(CURSOR_STATUS_JUST_BEFORE, c->status);
        return c;
    };
    auto scanJustAfter4 = [&] {
        KIV_CURSOR range = rangeOver(2, 4);
        EXPECT_EQ(sOKAY, range->fcns->last(range));
        EXPECT_EQ(sENDOFCURSOR, range->fcns->next(range));
        KIV_CURSOR c = make(Scan, 1, 0);
        EXPECT_EQ(sNOTFOUND, c->fcns->moveToPosition(c, range));
        EXPECT_EQ(CURSOR_STATUS_JUST_AFTER, c->status);
        return c;
    };
    // A B-tree key cursor just before the first entry of 20 (row 3).
    auto keyJustBefore3 = [&] {
        KIV_CURSOR from20 = fill(Scan, 0); // replaced by a key cursor with a start bound
        const KIV_VALUE twenty = kivtest::i32(20);
        const KIV_RANGE_VALUE bound{&twenty, 1, KIV_RANGE_CLOSED};
        KIV_SEARCH_VAL start = nullptr;
        EXPECT_EQ(sOKAY, createSearchValFromRangeValue(db_, v, &bound, &start, KIV_TRUE));
        EXPECT_EQ(sOKAY, initializeKeyCursor(db_, v, 0, start, nullptr, from20));
        KIV_CURSOR c = make(KeyV, 1, 0);
        EXPECT_EQ(sNOTFOUND, c->fcns->moveToPosition(c, from20));
        EXPECT_EQ(CURSOR_STATUS_JUST_BEFORE, c->status);
        EXPECT_EQ(rid(3), c->curr_row);
        return c;
    };
    auto atEnd = [&](Kind k) {
        KIV_CURSOR c = make(k, 1, 0);
        EXPECT_EQ(sOKAY, c->fcns->last(c));
        EXPECT_EQ(sENDOFCURSOR, c->fcns->next(c));
        return c;
    };
    struct Case {
        const char *what;
        std::function<KIV_CURSOR()> c1, c2;
        bool turns; // c1 is also tried reversed on its row, answering the opposite
        KIV_RETCODE rc;
        int compare;
    };
    const Case cases[] = {
        {"a scan on row 3 against a scan just before it", [&] { return make(Scan, 1, 3); }, scanJustBefore3, true,
         sOKAY, 1},
        {"a scan just before row 3 against a scan on it", scanJustBefore3, [&] { return make(Scan, 1, 3); }, false,
         sOKAY, -1},
        {"a scan on row 4 against a scan just after it", [&] { return make(Scan, 1, 4); }, scanJustAfter4, true, sOKAY,
         -1},
        {"a scan just before row 3 against a scan just after row 4", scanJustBefore3, scanJustAfter4, false, sOKAY, -1},
        {"a range at its start against a scan on its start row", [&] { return rangeOver(3, 5); },
         [&] { return make(Scan, 1, 3); }, false, sOKAY, -1},
        {"a range at its start against a scan just before its start row", [&] { return rangeOver(3, 5); },
         scanJustBefore3, false, sOKAY, 0},
        {"a scan before its first row against a key cursor on a row", [&] { return make(Scan, 1, 0); },
         [&] { return make(KeyV, 1, 2); }, false, sOKAY, -1},
        {"a scan after its last row against a singleton", [&] { return atEnd(Scan); },
         [&] { return make(Single, 1, 5); }, false, sOKAY, 1},
        {"a key cursor on row 3 against one just before it", [&] { return make(KeyV, 1, 3); }, keyJustBefore3, true,
         sOKAY, 1},
        {"a key cursor on row 4 against one just before row 3 (the same value)", [&] { return make(KeyV, 1, 4); },
         keyJustBefore3, true, sOKAY, 1},
        {"a key cursor just before row 3 against a scan on it", keyJustBefore3, [&] { return make(Scan, 1, 3); }, false,
         sOKAY, -1},
        {"a key cursor after its last row against an AVL cursor on the last value", [&] { return atEnd(KeyV); },
         [&] { return make(KeyA, 1, 5); }, false, sOKAY, 1},
        {"a set cursor before its first member against a scan on one", [&] { return make(Set, 1, 0); },
         [&] { return make(Scan, 1, 4); }, false, sOKAY, -1},
        {"a scan against a key cursor just before a row", [&] { return make(Scan, 1, 3); }, keyJustBefore3, false,
         eNOTINCURSOR, 0},
    };
    for (const Case &k : cases) {
        for (int dir : {1, -1}) {
            if (dir < 0 && !k.turns) continue;
            SCOPED_TRACE(std::string(k.what) + (dir > 0 ? "" : ", reversed"));
            KIV_CURSOR c1 = k.c1();
            KIV_CURSOR c2 = k.c2();
            ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
            if (dir < 0) {
                // Reversed in place, then back on its row.
                const KIV_ROWID_T row = c1->curr_row;
                ASSERT_LE(0, cursorGetClone(c1, KIV_TRUE, &c1));
                ASSERT_EQ(sOKAY, c1->fcns->moveToRowId(c1, row));
            }
            KIV_CURSOR_COMPARE got = CURSOR_EQUAL;
            ASSERT_EQ(k.rc, c1->fcns->compare(c1, c2, &got));
            if (k.rc == sOKAY) {
                EXPECT_EQ(k.compare * dir, static_cast<int>(got));
            }
        }
    }
}

// Every kind (a singleton on row 3, the others on row 1) moved to every
// kind on each row, to the cursors without row, the sentinels and another
// table; both directions. A move that is refused leaves the cursor on its
// row. One that is made leaves it comparing equal with the other (where
// the two compare at all), and next goes on in its own walk: from the row,
// from the start of its walk (the before-first sentinel) or not at all
// (the after-last sentinel).
TEST_F(CrossKind, EveryKindMovedToEveryOthersPosition) {
    for (Kind k1 : kAllKinds) {
        const KIV_SLOT p = k1 == Single ? 3 : 1;
        for (int dir : {1, -1}) {
            std::vector<std::pair<Kind, KIV_SLOT>> others;
            for (Kind k2 : kRowKinds)
                for (KIV_SLOT q = 1; q <= kRows; ++q) others.emplace_back(k2, q);
            for (Kind k2 : kNoRow) others.emplace_back(k2, 0);
            for (const auto &[k2, q] : others) {
                SCOPED_TRACE(std::string(kindName(k1)) + (dir > 0 ? "" : " reversed") + " on row " + std::to_string(p) +
                             " to " + kindName(k2) + (q != 0 ? " on row " + std::to_string(q) : ""));
                KIV_CURSOR c1 = make(k1, dir, p);
                KIV_CURSOR c2 = make(k2, 1, q);
                ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
                const Move want = move(k1, dir, p, k2, q);
                ASSERT_EQ(want.rc, c1->fcns->moveToPosition(c1, c2));
                if (want.rc < 0) {
                    if (k1 != Status) {
                        ASSERT_EQ(CURSOR_STATUS_AT_ROW, c1->status);
                        ASSERT_EQ(rid(p), c1->curr_row);
                    }
                    continue;
                }
                ASSERT_EQ(want.status, c1->status);
                ASSERT_EQ(want.status == CURSOR_STATUS_AT_ROW ? rid(q) : 0, c1->curr_row);
                const Expected same = comparison(k1, dir, q != 0 ? q : p, k2, q);
                if (same.rc == sOKAY) {
                    KIV_CURSOR_COMPARE got = CURSOR_BEFORE;
                    ASSERT_EQ(sOKAY, c1->fcns->compare(c1, c2, &got));
                    ASSERT_EQ(CURSOR_EQUAL, got) << "where it moved to";
                }
                const KIV_RETCODE rc = c1->fcns->next(c1);
                if (k2 == AfterLast) {
                    ASSERT_EQ(eINVITERATION, rc);
                    continue;
                }
                const KIV_SLOT after = nextAfter(k1, dir, p, k2 == BeforeFirst ? 0 : q);
                ASSERT_EQ(after != 0 ? sOKAY : sENDOFCURSOR, rc);
                ASSERT_EQ(after != 0 ? rid(after) : 0, c1->curr_row);
            }
            for (KIV_CURSOR c : made_) {
                EXPECT_EQ(sOKAY, cursorFree(c));
            }
            made_.clear();
        }
    }
}

} // namespace
