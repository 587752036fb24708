// rtree_cursor_test.cpp - R-tree cursors against brute force. Window
// searches of every relation over random boxes in a union of two members:
// first/next, last/previous, a reverse cursor and clones taken before the
// first row return the rows a linear scan of the model finds, and moves to
// a key, turns and rows deleted under the cursor continue the walk where
// the model says; nearest-neighbour searches return the nearest rows by
// distance, also merged over two members whose rows share slots; the ends,
// refusals and reported codes; a dropped key; and every allocation of a
// fill and a clone failing in turn. The kind's checker runs after every
// step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/cursor/cursor_adjust.h"
#include "core/cursor/rtree_cursor.h"
#include "cursor_fixture.h"
#include "core/row/row_engine.h"
#include "fault_loop.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"

namespace {
namespace rtree_cursor_test {

using Box = std::array<double, 4>; // lower x, lower y, upper x, upper y

const char *const kDdl = "CREATE TABLE rt (v INT32, box FLOAT64 ARRAY[4], KEY (v), KEY USING R_TREE (box));\n"
                         "CREATE TABLE other (w INT32, KEY (w));\n";

// A row of the model.
struct ModelRow {
    KIV_ROWID_T id = 0;
    bool hasBox = false;
    Box box{};
    int32_t v = 0;
};

// The relations, written out for the model.
bool overlaps(const Box &a, const Box &b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }
bool inside(const Box &inner, const Box &outer) {
    return outer[0] <= inner[0] && inner[2] <= outer[2] && outer[1] <= inner[1] && inner[3] <= outer[3];
}
bool matches(KIV_RTREE_TYPE type, const Box &row, const Box &window) {
    switch (type) {
        case KIV_RTREE_ALL:
            return true;
        case KIV_RTREE_EXACT:
            return row == window;
        case KIV_RTREE_OVERLAP:
            return overlaps(row, window);
        case KIV_RTREE_CONTAINS:
            return inside(row, window);
        default:
            return false;
    }
}
// Squared distance from the point to the box.
double distance(double x, double y, const Box &b) {
    const double dx = x < b[0] ? b[0] - x : (x > b[2] ? x - b[2] : 0.0);
    const double dy = y < b[1] ? b[1] - y : (y > b[3] ? y - b[3] : 0.0);
    return dx * dx + dy * dy;
}

const char *typeName(KIV_RTREE_TYPE t) {
    static const char *const names[] = {"all", "exact", "overlap", "contains", "nearest"};
    return names[t];
}

std::vector<KIV_ROWID_T> reversed(std::vector<KIV_ROWID_T> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

class RtreeCursor : public kivtest::CursorTest {
  protected:
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) {
            if (c != nullptr && c->magic == KIV_CURSOR_MAGIC) {
                EXPECT_EQ(sOKAY, cursorFree(c));
            }
        }
        cursors_.clear();
        CursorTest::TearDown();
    }

    void open(KIV_UNO members) {
        ASSERT_NO_FATAL_FAILURE(openKeys(members, kDdl));
        rtKey_ = keyOn("box", "rt");
        vKey_ = keyOn("v", "rt");
        ASSERT_NE(nullptr, rtKey_);
    }

    // A row with a box (or a NULL box) and v, indexed in both keys.
    void add(KIV_UNO uno, KIV_SLOT slot, const Box *box, int32_t v) {
        ModelRow r;
        r.id = kiv_rowidEncode(uno, slot);
        r.v = v;
        if (box != nullptr) {
            r.hasBox = true;
            r.box = *box;
            ASSERT_EQ(sOKAY, addRow(uno, slot, {{"box", kivtest::boxValue(*box)}, {"v", kivtest::i32(v)}}, "rt"));
        } else {
            ASSERT_EQ(sOKAY, addRow(uno, slot, {{"v", kivtest::i32(v)}}, "rt"));
        }
        model_.push_back(r);
    }
    // Deletes row id through the row engine, tells the open cursors as a
    // deletion through the handle does, and takes it out of the model.
    void removeRow(KIV_ROWID_T id) {
        uint8_t uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(id, &uno);
        SCH_TBL_INFO_C ti = table("rt");
        ASSERT_EQ(sOKAY, delete_row(nullptr, ti, slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE,
                                    err(), dbi(uno)));
        ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, ti, id, nullptr));
        model_.erase(std::find_if(model_.begin(), model_.end(), [&](const ModelRow &r) { return r.id == id; }));
    }
    const ModelRow &row(KIV_ROWID_T id) const {
        for (const ModelRow &r : model_)
            if (r.id == id) return r;
        ADD_FAILURE() << "no row " << id;
        return model_.front();
    }

    // The rows of the model in the window, in row-id order.
    std::vector<KIV_ROWID_T> scan(KIV_RTREE_TYPE type, const Box &window) const {
        std::vector<KIV_ROWID_T> out;
        for (const ModelRow &r : model_)
            if (r.hasBox && matches(type, r.box, window)) out.push_back(r.id);
        std::sort(out.begin(), out.end());
        return out;
    }

    // A search value of the R-tree key (or of key ki) with the box.
    struct Search {
        KIV_SEARCH_VAL sv = nullptr;
        ~Search() { sv_destroy(sv); }
    };
    void search(Search &s, KIV_RTREE_TYPE type, const Box &box, uint32_t maxNeighbors = 0) {
        ASSERT_EQ(sOKAY, sv_create(&s.sv, rtKey_, PSP_TAG_THREAD));
        const KIV_VALUE v = kivtest::boxValue(box);
        ASSERT_EQ(sOKAY, sv_update_col(s.sv, col("box", "rt"), &v));
        s.sv->type = type;
        s.sv->maxNeighbors = maxNeighbors;
    }

    // A cursor filled as the interface's filler does: from NULL, freed
    // again when the fill fails. *rc gets the fill's code.
    KIV_CURSOR fill(KIV_RTREE_TYPE type, const Box &box, uint32_t maxNeighbors = 0, KIV_ROWID_T rowId = 0,
                    KIV_RETCODE *rcOut = nullptr) {
        Search s;
        search(s, type, box, maxNeighbors);
        KIV_CURSOR out = nullptr, c = nullptr;
        KIV_RETCODE rc = dbAllocOrValidateCursor(db_, &c);
        if (rc == sOKAY) rc = initializeRtreeCursor(db_, rtKey_, rowId, s.sv, c);
        rc = handleAllocatedCursor(rc, c, &out);
        if (rcOut != nullptr)
            *rcOut = rc;
        else
            EXPECT_EQ(sOKAY, rc);
        if (out != nullptr) {
            rtreeCursorCheck(out);
            cursors_.push_back(out);
        }
        return out;
    }
    KIV_CURSOR clone(KIV_CURSOR source, bool reverse, KIV_RETCODE *rcOut = nullptr) {
        KIV_CURSOR out = nullptr;
        const KIV_RETCODE rc = cursorGetClone(source, reverse ? KIV_TRUE : KIV_FALSE, &out);
        if (rcOut != nullptr) *rcOut = rc;
        if (out != nullptr) {
            rtreeCursorCheck(out);
            cursors_.push_back(out);
        }
        return out;
    }

    // Steps with step until the end: each move answers sOKAY on a row or
    // sENDOFCURSOR at the end, and the checker passes after each.
    static std::vector<KIV_ROWID_T> steps(KIV_CURSOR c, KIV_RETCODE (*step)(KIV_CURSOR), KIV_RETCODE rc) {
        std::vector<KIV_ROWID_T> out;
        for (size_t guard = 0; rc == sOKAY && guard < 10000; ++guard) {
            rtreeCursorCheck(c);
            EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
            EXPECT_EQ(CURSOR_AT_ROW, cursorPublicStatus(c));
            out.push_back(c->curr_row);
            rc = step(c);
        }
        rtreeCursorCheck(c);
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_EQ(0u, c->curr_row);
        return out;
    }
    // first/next (or last/previous) through the cursor's table.
    static std::vector<KIV_ROWID_T> walk(KIV_CURSOR c, bool fromLast = false) {
        const KIV_CURSOR_FUNCTION_TABLE_S *f = c->fcns;
        return fromLast ? steps(c, f->previous, f->last(c)) : steps(c, f->next, f->first(c));
    }
    // next from where the cursor stands.
    static std::vector<KIV_ROWID_T> onwards(KIV_CURSOR c) { return steps(c, c->fcns->next, c->fcns->next(c)); }

    static std::vector<KIV_ROWID_T> sorted(std::vector<KIV_ROWID_T> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    // moveToKey through the R-tree key with a box, or through v.
    KIV_RETCODE moveToBox(KIV_CURSOR c, const Box &box) {
        Search s;
        search(s, KIV_RTREE_EXACT, box);
        return c->fcns->moveToKey(c, rtKey_, s.sv);
    }
    KIV_RETCODE moveToV(KIV_CURSOR c, SCH_KEY_INFO_C ki, const char *column, const char *tbl, int32_t v) {
        Search s;
        EXPECT_EQ(sOKAY, sv_create(&s.sv, ki, PSP_TAG_THREAD));
        const KIV_VALUE value = kivtest::i32(v);
        EXPECT_EQ(sOKAY, sv_update_col(s.sv, col(column, tbl), &value));
        return c->fcns->moveToKey(c, ki, s.sv);
    }

    SCH_KEY_INFO_C rtKey_ = nullptr;
    SCH_KEY_INFO_C vKey_ = nullptr;
    std::vector<ModelRow> model_;
    std::vector<KIV_CURSOR> cursors_;
};

// Random boxes on a small integer grid, so that boxes touch, nest and
// repeat; a few rows without a box.
void addRandomRows(std::mt19937 &rng, KIV_UNO members, KIV_SLOT perMember,
                   const std::function<void(KIV_UNO, KIV_SLOT, const Box *, int32_t)> &add) {
    auto coord = [&](int n) { return static_cast<double>(rng() % static_cast<unsigned>(n)); };
    int32_t v = 0;
    for (KIV_UNO u = 0; u < members; ++u) {
        for (KIV_SLOT s = 1; s <= perMember; ++s) {
            const double x = coord(30), y = coord(30);
            const Box b{x, y, x + coord(6), y + coord(6)};
            add(u, s, s % 17 == 0 ? nullptr : &b, ++v);
        }
    }
}

TEST_F(RtreeCursor, WindowWalksReturnWhatALinearScanFinds) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    std::mt19937 rng(8569);
    // Enough rows per member for a tree of two levels.
    addRandomRows(rng, 2, 150, [&](KIV_UNO u, KIV_SLOT s, const Box *b, int32_t v) { add(u, s, b, v); });
    ASSERT_FALSE(HasFatalFailure());

    auto coord = [&](int n) { return static_cast<double>(rng() % static_cast<unsigned>(n)); };
    int nonEmpty = 0, checked = 0;
    for (const KIV_RTREE_TYPE type : {KIV_RTREE_ALL, KIV_RTREE_EXACT, KIV_RTREE_OVERLAP, KIV_RTREE_CONTAINS}) {
        for (int round = 0; round < 6; ++round) {
            Box window{};
            if (type == KIV_RTREE_EXACT && round % 2 == 0) {
                window = model_[rng() % model_.size()].box; // a box some row has (maybe a NULL row's: none)
            } else {
                const double x = coord(34) - 2, y = coord(34) - 2;
                window = Box{x, y, x + coord(14), y + coord(14)};
            }
            SCOPED_TRACE(std::string(typeName(type)) + " [" + std::to_string(window[0]) + " " +
                         std::to_string(window[1]) + " " + std::to_string(window[2]) + " " + std::to_string(window[3]) +
                         "]");
            const std::vector<KIV_ROWID_T> expected = scan(type, window);
            if (!expected.empty()) ++nonEmpty;

            KIV_CURSOR fwd = fill(type, window);
            ASSERT_NE(nullptr, fwd);
            // Clones taken before the first row, one turned around.
            KIV_CURSOR same = clone(fwd, false);
            KIV_CURSOR rev = clone(fwd, true);
            ASSERT_NE(nullptr, same);
            ASSERT_NE(nullptr, rev);
            EXPECT_EQ(KIV_REVERSE, rev->order);

            const std::vector<KIV_ROWID_T> order = walk(fwd);
            EXPECT_EQ(expected, sorted(order)) << "each row of the window once";
            EXPECT_EQ(reversed(order), walk(fwd, true)) << "last/previous: the same rows backwards";
            EXPECT_EQ(order, walk(same));
            EXPECT_EQ(reversed(order), walk(rev)) << "a reverse cursor walks the other way";
            EXPECT_EQ(order, walk(rev, true));
            KIV_CURSOR turned = same;
            ASSERT_LE(sOKAY, cursorGetClone(same, KIV_TRUE, &turned)) << "turned around in place";
            EXPECT_EQ(reversed(order), walk(same));

            // A move to a row of the window, through the other key (v) and
            // through the cursor's own key (the row's box, which lands on
            // the first row of that box in the cursor's direction), goes on
            // from that row. The cursors walked both ways before: their
            // currencies last went against the cursor's direction.
            if (!order.empty()) {
                const ModelRow &target = row(order[rng() % order.size()]);
                for (KIV_CURSOR c : {fwd, rev}) {
                    const std::vector<KIV_ROWID_T> seq = c == fwd ? order : reversed(order);
                    ASSERT_EQ(sOKAY, moveToV(c, vKey_, "v", "rt", target.v));
                    rtreeCursorCheck(c);
                    EXPECT_EQ(target.id, c->curr_row);
                    const auto from = std::find(seq.begin(), seq.end(), target.id);
                    EXPECT_EQ(std::vector<KIV_ROWID_T>(from + 1, seq.end()), onwards(c)) << "on from the row of v";
                    const auto at =
                        std::find_if(seq.begin(), seq.end(), [&](KIV_ROWID_T id) { return row(id).box == target.box; });
                    ASSERT_NE(seq.end(), at);
                    ASSERT_EQ(sOKAY, moveToBox(c, target.box));
                    rtreeCursorCheck(c);
                    EXPECT_EQ(*at, c->curr_row);
                    EXPECT_EQ(std::vector<KIV_ROWID_T>(at + 1, seq.end()), onwards(c)) << "on from the box";
                }
            }
            ++checked;
            for (KIV_CURSOR c : {fwd, same, rev}) {
                EXPECT_EQ(sOKAY, cursorFree(c));
                cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c));
            }
        }
    }
    EXPECT_EQ(24, checked);
    EXPECT_GE(nonEmpty, 16) << "most windows find rows";
}

// Windows that find nothing, the ends, and the codes a window cursor
// reports.
TEST_F(RtreeCursor, WindowEndsAndRefusals) {
    ASSERT_NO_FATAL_FAILURE(open(1));
    for (KIV_SLOT s = 1; s <= 20; ++s) {
        const double x = 2.0 * static_cast<double>(s);
        const Box b{x, 0, x + 1, 1};
        ASSERT_NO_FATAL_FAILURE(add(0, s, &b, static_cast<int32_t>(s)));
    }
    const Box nowhere{100, 100, 110, 110};
    const std::string end = std::to_string(sENDOFCURSOR);

    // Nothing matches: first and last both leave a forward cursor after
    // its last row, a reverse one before its first.
    for (const bool useLast : {false, true}) {
        SCOPED_TRACE(useLast ? "last" : "first");
        KIV_CURSOR c = fill(KIV_RTREE_OVERLAP, nowhere);
        ASSERT_NE(nullptr, c);
        KIV_CURSOR r = clone(c, true);
        ASSERT_NE(nullptr, r);
        clearRecord();
        EXPECT_EQ(sENDOFCURSOR, useLast ? c->fcns->last(c) : c->fcns->first(c));
        EXPECT_EQ(end, recorded()) << "reported without info";
        EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, c->status);
        EXPECT_EQ(CURSOR_AFTER_LAST, cursorPublicStatus(c));
        EXPECT_EQ(sENDOFCURSOR, useLast ? r->fcns->last(r) : r->fcns->first(r));
        EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, r->status);
        EXPECT_EQ(CURSOR_AFTER_LAST, cursorPublicStatus(r)) << "its own direction's end";
    }

    // The walk's ends: no step beyond them; a step from the other end
    // starts over.
    KIV_CURSOR c = fill(KIV_RTREE_OVERLAP, Box{0, 0, 9.5, 1}); // rows 1..4
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(4u, walk(c).size());
    EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, c->status);
    clearRecord();
    EXPECT_EQ(eINVITERATION, c->fcns->next(c));
    EXPECT_EQ(std::to_string(eINVITERATION) + " rtreeCursorNext", recorded());
    EXPECT_EQ(sOKAY, c->fcns->previous(c)) << "after the last row previous starts at the last";
    EXPECT_EQ(kiv_rowidEncode(0, 4), c->curr_row);
    KIV_CURSOR fresh = fill(KIV_RTREE_OVERLAP, Box{0, 0, 9.5, 1});
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(eINVITERATION, fresh->fcns->previous(fresh));
    EXPECT_EQ(std::to_string(eINVITERATION) + " rtreeCursorPrevious", recorded());
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, fresh->status);

    // A cursor on a row can be neither filled at a row nor cloned.
    KIV_RETCODE rc = sOKAY;
    const size_t listedBefore = kivtest::listed(db_).size();
    EXPECT_EQ(nullptr, fill(KIV_RTREE_ALL, nowhere, 0, kiv_rowidEncode(0, 3), &rc));
    EXPECT_EQ(eNOTIMPLEMENTED, rc);
    EXPECT_EQ(std::to_string(eNOTIMPLEMENTED) + " cursorRtreeScanInitialize", recorded());
    EXPECT_EQ(listedBefore, kivtest::listed(db_).size()) << "the filler freed the cursor it made";
    ASSERT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    EXPECT_EQ(nullptr, clone(c, false, &rc));
    EXPECT_EQ(eNOTIMPLEMENTED, rc);
    EXPECT_EQ(nullptr, clone(c, true, &rc));
    EXPECT_EQ(eNOTIMPLEMENTED, rc);

    // A box outside the window: nothing moves, and the walk goes on.
    clearRecord();
    const Box outside{20, 0, 21, 1}; // row 10's box
    EXPECT_EQ(sNOTINCURSOR, moveToBox(c, outside));
    EXPECT_EQ(std::to_string(sNOTINCURSOR) + " rtreeCursorMoveToKey", recorded());
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    EXPECT_EQ(kiv_rowidEncode(0, 4), c->curr_row);
    EXPECT_EQ(sOKAY, c->fcns->previous(c));
    EXPECT_EQ(kiv_rowidEncode(0, 3), c->curr_row) << "the walk went on from where it stood";
    // The same through the other key (row 10 is outside the window).
    EXPECT_EQ(sNOTINCURSOR, moveToV(c, vKey_, "v", "rt", 10));
    EXPECT_EQ(kiv_rowidEncode(0, 3), c->curr_row);
    // A value that no row has: through the other key nothing moves; through
    // the cursor's own key a box in the window that no row has leaves the
    // cursor on no row.
    EXPECT_EQ(sNOTFOUND, moveToV(c, vKey_, "v", "rt", 999));
    EXPECT_EQ(kiv_rowidEncode(0, 3), c->curr_row);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    EXPECT_EQ(sNOTINCURSOR, moveToBox(c, Box{2.5, 0, 3, 1}));
    EXPECT_EQ(CURSOR_STATUS_NOT_AT_ROW, c->status);
    EXPECT_EQ(0u, c->curr_row);
    // A key of another table.
    clearRecord();
    EXPECT_EQ(eINVCURSORKEY, moveToV(c, keyOn("w", "other"), "w", "other", 1));
    EXPECT_EQ(std::to_string(eINVCURSORKEY) + " rtreeCursorMoveToKey", recorded());

    // Comparisons: the sentinels only.
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    EXPECT_EQ(sOKAY, c->fcns->compare(c, cursorAfterLast(), &cmp));
    EXPECT_EQ(CURSOR_BEFORE, cmp);
    EXPECT_EQ(sOKAY, c->fcns->compare(c, cursorBeforeFirst(), &cmp));
    EXPECT_EQ(CURSOR_AFTER, cmp);
    // A key cursor of the same table (a record of that kind is enough: the
    // comparison refuses before it reads the other cursor's position).
    KIV_CURSOR key = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &key));
    cursors_.push_back(key);
    ASSERT_EQ(sOKAY, cursorInitialize(key, table("rt"), db_));
    key->type = CURSOR_TYPE_KEY_SCAN;
    key->fcns = &keyCursorFcns;
    key->status = CURSOR_STATUS_BEFORE_FIRST;
    KIV_CURSOR knn = fill(KIV_RTREE_NEAREST, Box{0, 0, 0, 0}, 2);
    ASSERT_NE(nullptr, knn);
    for (KIV_CURSOR other : {key, fresh, knn}) {
        clearRecord();
        EXPECT_EQ(eINVCURSOROP, c->fcns->compare(c, other, &cmp));
        EXPECT_EQ(std::to_string(eINVCURSOROP) + " rtreeCursorComparePosition", recorded());
    }
    EXPECT_EQ(eINVCURSOROP, knn->fcns->compare(knn, cursorAfterLast(), &cmp)) << "a nearest search compares nothing";
}

// Positions that other kinds of move leave (just before or after a row,
// between keys) are where a step starts from.
TEST_F(RtreeCursor, StepsFromPositionsBetweenRows) {
    ASSERT_NO_FATAL_FAILURE(open(1));
    for (KIV_SLOT s = 1; s <= 5; ++s) {
        const double x = 2.0 * static_cast<double>(s);
        const Box b{x, 0, x + 1, 1};
        ASSERT_NO_FATAL_FAILURE(add(0, s, &b, static_cast<int32_t>(s)));
    }
    KIV_CURSOR c = fill(KIV_RTREE_ALL, Box{});
    ASSERT_NE(nullptr, c);
    const std::vector<KIV_ROWID_T> order = walk(c);
    ASSERT_EQ(5u, order.size());

    c->status = CURSOR_STATUS_JUST_BEFORE;
    c->curr_row = order[2];
    EXPECT_EQ(sOKAY, c->fcns->next(c));
    EXPECT_EQ(order[2], c->curr_row) << "just before a row, next is that row";
    c->status = CURSOR_STATUS_JUST_AFTER;
    EXPECT_EQ(sOKAY, c->fcns->previous(c));
    EXPECT_EQ(order[2], c->curr_row) << "just after a row, previous is that row";

    // Between keys: the value the currency kept is found again.
    auto *ctx = static_cast<DB_RTREE_CURSOR_CTX *>(c->ctx);
    Search s;
    search(s, KIV_RTREE_EXACT, row(order[3]).box);
    ASSERT_EQ(sOKAY, sv_copy(ctx->data.scan.kc.sv, s.sv));
    c->status = CURSOR_STATUS_BETWEEN_KEYS;
    c->curr_row = 0;
    EXPECT_EQ(sOKAY, c->fcns->next(c));
    EXPECT_EQ(order[3], c->curr_row);
    EXPECT_EQ(std::vector<KIV_ROWID_T>(order.begin() + 4, order.end()), onwards(c));
}

// The nearest rows, nearest first, against the model's distances.
TEST_F(RtreeCursor, NearestNeighboursComeByDistance) {
    ASSERT_NO_FATAL_FAILURE(open(1));
    // Ten rows at squared distances 1, 4, 9, ... from the origin, added
    // far ones first.
    for (KIV_SLOT s = 1; s <= 10; ++s) {
        const double x = static_cast<double>(11 - s);
        const Box b{x, 0, x + 0.5, 0.5};
        ASSERT_NO_FATAL_FAILURE(add(0, s, &b, static_cast<int32_t>(s)));
    }
    KIV_CURSOR c = fill(KIV_RTREE_NEAREST, Box{0, 0, 0, 0}, 3);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
    const std::vector<KIV_ROWID_T> nearest = {kiv_rowidEncode(0, 10), kiv_rowidEncode(0, 9), kiv_rowidEncode(0, 8)};
    KIV_CURSOR rev = clone(c, true);
    ASSERT_NE(nullptr, rev);
    EXPECT_EQ(nearest, walk(c));
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, c->fcns->count(c, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(reversed(nearest), walk(c, true));
    EXPECT_EQ(reversed(nearest), walk(rev)) << "a reversed clone comes farthest first";
    KIV_CURSOR turned = rev;
    ASSERT_LE(sOKAY, cursorGetClone(rev, KIV_TRUE, &turned)) << "turned around in place";
    EXPECT_EQ(nearest, walk(rev));
    EXPECT_EQ(sOKAY, rev->fcns->count(rev, &count));
    EXPECT_EQ(3u, count);

    // A clone of a cursor on a row stands on that row and goes on as its
    // source does.
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    KIV_CURSOR same = clone(c, false);
    ASSERT_NE(nullptr, same);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, same->status);
    EXPECT_EQ(nearest[0], same->curr_row);
    EXPECT_EQ(std::vector<KIV_ROWID_T>(nearest.begin() + 1, nearest.end()), onwards(same));

    // Ends: no step beyond them, the codes named after the window's steps.
    clearRecord();
    EXPECT_EQ(eINVITERATION, same->fcns->next(same));
    EXPECT_EQ(std::to_string(eINVITERATION) + " rtreeCursorNext", recorded());
    KIV_CURSOR fresh = fill(KIV_RTREE_NEAREST, Box{0, 0, 0, 0}, 3);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(eINVITERATION, fresh->fcns->previous(fresh));
    EXPECT_EQ(std::to_string(eINVITERATION) + " rtreeCursorPrevious", recorded());

    // A deleted row leaves the cursor on its place; the walk goes on.
    ASSERT_EQ(sOKAY, c->fcns->first(c));
    ASSERT_EQ(sOKAY, c->fcns->next(c));
    ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table("rt"), nearest[1], nullptr));
    EXPECT_EQ(CURSOR_STATUS_DELETED, c->status);
    rtreeCursorCheck(c);
    EXPECT_EQ(sOKAY, c->fcns->next(c));
    EXPECT_EQ(nearest[2], c->curr_row);

    // More neighbours asked for than there are rows: all of them, nearest
    // first (the request is no size for memory).
    KIV_CURSOR every = fill(KIV_RTREE_NEAREST, Box{0, 0, 0, 0}, UINT32_MAX);
    ASSERT_NE(nullptr, every);
    std::vector<KIV_ROWID_T> byDistance;
    for (KIV_SLOT s = 10; s >= 1; --s) byDistance.push_back(kiv_rowidEncode(0, s));
    EXPECT_EQ(byDistance, walk(every));
    EXPECT_EQ(sOKAY, every->fcns->count(every, &count));
    EXPECT_EQ(10u, count);

    // No neighbours asked for, and a point that is no point.
    KIV_CURSOR none = fill(KIV_RTREE_NEAREST, Box{0, 0, 0, 0}, 0);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(sOKAY, none->fcns->count(none, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(sENDOFCURSOR, none->fcns->first(none));
    KIV_RETCODE rc = sOKAY;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nullptr, fill(KIV_RTREE_NEAREST, Box{nan, 0, nan, 0}, 3, 0, &rc));
    EXPECT_EQ(eINVBOUNDARYVAL, rc);
    // The moves a nearest search does not offer.
    Search s;
    search(s, KIV_RTREE_EXACT, Box{1, 0, 1.5, 0.5});
    EXPECT_EQ(eINVCURSOROP, c->fcns->moveToKey(c, rtKey_, s.sv));
    EXPECT_EQ(eINVCURSOROP, c->fcns->moveToRowId(c, nearest[0]));
}

// With rows at equal distances the ones returned are among the nearest;
// over a union the members' rows merge into one list, and rows of the two
// members with the same slot stay two rows.
TEST_F(RtreeCursor, NearestNeighboursMergeOverAUnion) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    std::mt19937 rng(8637);
    // Member 0 and member 1 hold the same box at slot 1, away from the
    // others: from a point inside it both are at distance 0, alone.
    const Box shared{100, 100, 102, 102};
    ASSERT_NO_FATAL_FAILURE(add(0, 1, &shared, 1));
    ASSERT_NO_FATAL_FAILURE(add(1, 1, &shared, 2));
    addRandomRows(rng, 2, 60, [&](KIV_UNO u, KIV_SLOT s, const Box *b, int32_t v) {
        if (s != 1) add(u, s, b, v + 100);
    });
    ASSERT_FALSE(HasFatalFailure());

    for (const uint32_t k : {1u, 2u, 5u, 12u, 40u, 200u}) {
        for (const auto &[px, py] :
             {std::pair{101.0, 101.0}, std::pair{5.0, 5.0}, std::pair{0.0, 0.0}, std::pair{17.5, 3.0}}) {
            SCOPED_TRACE("k " + std::to_string(k) + " at " + std::to_string(px) + "," + std::to_string(py));
            std::vector<std::pair<double, KIV_ROWID_T>> all;
            for (const ModelRow &r : model_)
                if (r.hasBox) all.emplace_back(distance(px, py, r.box), r.id);
            std::sort(all.begin(), all.end());
            const size_t n = std::min<size_t>(k, all.size());
            const double cut = all[n - 1].first; // the farthest distance that makes it

            KIV_CURSOR c = fill(KIV_RTREE_NEAREST, Box{px, py, px, py}, k);
            ASSERT_NE(nullptr, c);
            const std::vector<KIV_ROWID_T> got = walk(c);
            ASSERT_EQ(n, got.size());
            uint64_t count = 0;
            EXPECT_EQ(sOKAY, c->fcns->count(c, &count));
            EXPECT_EQ(n, count);
            double last = -1;
            for (KIV_ROWID_T id : got) {
                const double d = distance(px, py, row(id).box);
                EXPECT_GE(d, last) << "nearest first";
                EXPECT_LE(d, cut) << "row " << id << " is not among the nearest";
                last = d;
            }
            // Every row nearer than the cut is there (ties at the cut may
            // go either way).
            for (const auto &[d, id] : all)
                if (d < cut) {
                    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), id)) << "missing row " << id;
                }
            std::vector<KIV_ROWID_T> unique = sorted(got);
            EXPECT_EQ(unique.end(), std::adjacent_find(unique.begin(), unique.end())) << "a row twice";
            if (px == 101.0 && k >= 2) {
                EXPECT_NE(got.end(), std::find(got.begin(), got.end(), kiv_rowidEncode(0, 1)));
                EXPECT_NE(got.end(), std::find(got.begin(), got.end(), kiv_rowidEncode(1, 1)))
                    << "the second member's row of the same slot";
            }
            KIV_CURSOR rev = clone(c, true);
            ASSERT_NE(nullptr, rev);
            EXPECT_EQ(reversed(got), walk(rev));
        }
    }
}

// A dropped key: the cursors say so and refuse to move; freeing them
// keeps nothing.
TEST_F(RtreeCursor, ADroppedKeyLeavesCursorsThatRefuse) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    const Box b{1, 1, 2, 2};
    ASSERT_NO_FATAL_FAILURE(add(0, 1, &b, 1));
    ASSERT_NO_FATAL_FAILURE(add(1, 1, &b, 2));
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR window = fill(KIV_RTREE_OVERLAP, Box{0, 0, 3, 3});
    KIV_CURSOR knn = fill(KIV_RTREE_NEAREST, Box{0, 0, 0, 0}, 2);
    ASSERT_NE(nullptr, window);
    ASSERT_NE(nullptr, knn);
    ASSERT_EQ(sOKAY, window->fcns->first(window));
    ASSERT_EQ(sOKAY, dbRemoveKey(db_, rtKey_));
    for (KIV_CURSOR c : {window, knn}) {
        SCOPED_TRACE(c == window ? "window" : "nearest");
        EXPECT_EQ(CURSOR_STATUS_DROPPED, c->status);
        EXPECT_EQ(CURSOR_DROPPED, cursorPublicStatus(c));
        rtreeCursorCheck(c);
        clearRecord();
        EXPECT_EQ(eDROPPED, c->fcns->next(c));
        EXPECT_EQ(std::to_string(eDROPPED) + " rtreeCursorNext", recorded());
        EXPECT_EQ(eDROPPED, c->fcns->first(c));
        KIV_CURSOR copy = nullptr;
        EXPECT_EQ(eDROPPED, cursorGetClone(c, KIV_FALSE, &copy));
        EXPECT_EQ(nullptr, copy);
    }
    for (KIV_CURSOR c : {window, knn}) {
        EXPECT_EQ(sOKAY, cursorFree(c));
        cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c));
    }
    EXPECT_EQ(tags, psp_liveTagCount());
}

// A walk that turns around, also right after a change of the index made
// the currency find its place again, goes back the way it came; in a union
// the members' rows stay in member order both ways.
TEST_F(RtreeCursor, WalksTurnAroundInAUnion) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    for (KIV_UNO u = 0; u < 2; ++u) {
        for (KIV_SLOT s = 1; s <= 40; ++s) {
            const double x = static_cast<double>(s);
            const Box b{x, 0, x + 1, 1};
            ASSERT_NO_FATAL_FAILURE(add(u, s, &b, static_cast<int32_t>(s + 100 * u)));
        }
    }
    for (const bool reverse : {false, true}) {
        KIV_CURSOR c = fill(KIV_RTREE_ALL, Box{});
        ASSERT_NE(nullptr, c);
        if (reverse) {
            KIV_CURSOR r = clone(c, true);
            ASSERT_NE(nullptr, r);
            c = r;
        }
        const std::vector<KIV_ROWID_T> order = walk(c);
        ASSERT_EQ(80u, order.size());
        KEY_CURR *kc = &static_cast<DB_RTREE_CURSOR_CTX *>(c->ctx)->data.scan.kc;
        for (const size_t k : {1u, 5u, 39u, 40u, 41u, 60u, 79u}) {
            for (const bool repos : {false, true}) {
                SCOPED_TRACE(std::string(reverse ? "reverse" : "forward") + " turning at " + std::to_string(k) +
                             (repos ? " after a repositioning" : ""));
                ASSERT_EQ(sOKAY, c->fcns->first(c));
                for (size_t i = 0; i < k; ++i) ASSERT_EQ(sOKAY, c->fcns->next(c));
                ASSERT_EQ(order[k], c->curr_row);
                if (repos) keycurr_reset(kc, db_);
                EXPECT_EQ(sOKAY, c->fcns->previous(c));
                EXPECT_EQ(order[k - 1], c->curr_row);
                if (repos) keycurr_reset(kc, db_);
                EXPECT_EQ(sOKAY, c->fcns->next(c));
                EXPECT_EQ(order[k], c->curr_row);
                if (repos) keycurr_reset(kc, db_);
                EXPECT_EQ(std::vector<KIV_ROWID_T>(order.begin() + static_cast<std::ptrdiff_t>(k) + 1, order.end()),
                          onwards(c));
            }
        }
    }
}

// The rows deleted under a window cursor: the cursor stands on the row's
// place and its next step goes on with the rows the walk had left, in
// either direction; a cursor that deletes every row it meets deletes the
// whole window, while the tree shrinks under it.
TEST_F(RtreeCursor, StepsFromADeletedRowGoOnWithTheWalk) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    std::mt19937 rng(8200);
    addRandomRows(rng, 2, 120, [&](KIV_UNO u, KIV_SLOT s, const Box *b, int32_t v) { add(u, s, b, v); });
    ASSERT_FALSE(HasFatalFailure());
    auto remove = [&](KIV_ROWID_T id) { removeRow(id); };
    const Box window{0, 0, 25, 25};

    // One row at a time, at the walk's ends and inside, each direction,
    // the cursor brought there by steps or by a move through the other key.
    for (const bool reverse : {false, true}) {
        for (const bool next : {true, false}) {
            for (const double where : {0.0, 0.3, 0.5, 0.999}) {
                const bool byKey = where == 0.3 || (where == 0.999 && next);
                SCOPED_TRACE(std::string(reverse ? "reverse" : "forward") + (next ? " next" : " previous") + " at " +
                             std::to_string(where) + (byKey ? " moved by v" : " by steps"));
                KIV_CURSOR c = fill(KIV_RTREE_OVERLAP, window);
                ASSERT_NE(nullptr, c);
                if (reverse) {
                    KIV_CURSOR r = clone(c, true);
                    ASSERT_NE(nullptr, r);
                    c = r;
                }
                const std::vector<KIV_ROWID_T> seq = walk(c);
                ASSERT_GT(seq.size(), 20u);
                const size_t at = static_cast<size_t>(where * static_cast<double>(seq.size()));
                if (byKey) {
                    ASSERT_EQ(sOKAY, moveToV(c, vKey_, "v", "rt", row(seq[at]).v));
                } else {
                    ASSERT_EQ(sOKAY, c->fcns->first(c));
                    for (size_t i = 0; i < at; ++i) ASSERT_EQ(sOKAY, c->fcns->next(c));
                }
                ASSERT_EQ(seq[at], c->curr_row);
                ASSERT_NO_FATAL_FAILURE(remove(seq[at]));
                EXPECT_EQ(CURSOR_STATUS_DELETED, c->status);
                rtreeCursorCheck(c);
                std::vector<KIV_ROWID_T> expected, got;
                if (next) {
                    expected.assign(seq.begin() + static_cast<std::ptrdiff_t>(at) + 1, seq.end());
                    got = onwards(c);
                } else {
                    expected.assign(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(at));
                    std::reverse(expected.begin(), expected.end());
                    got = steps(c, c->fcns->previous, c->fcns->previous(c));
                }
                EXPECT_EQ(expected, got);
                EXPECT_EQ(scan(KIV_RTREE_OVERLAP, window), sorted(walk(c))) << "the window without the row";
            }
        }
    }

    // Every row of a window, deleted as the cursor meets it.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "deleting in reverse" : "deleting forward");
        const Box all{-10, -10, 50, 50};
        KIV_CURSOR c = fill(KIV_RTREE_CONTAINS, reverse ? Box{0, 0, 20, 36} : Box{0, 0, 36, 20});
        ASSERT_NE(nullptr, c);
        if (reverse) {
            KIV_CURSOR r = clone(c, true);
            ASSERT_NE(nullptr, r);
            c = r;
        }
        const Box w = reverse ? Box{0, 0, 20, 36} : Box{0, 0, 36, 20};
        const std::vector<KIV_ROWID_T> inWindow = scan(KIV_RTREE_CONTAINS, w);
        const std::vector<KIV_ROWID_T> outside = [&] {
            std::vector<KIV_ROWID_T> o;
            for (KIV_ROWID_T id : scan(KIV_RTREE_CONTAINS, all))
                if (!std::binary_search(inWindow.begin(), inWindow.end(), id)) o.push_back(id);
            return o;
        }();
        std::vector<KIV_ROWID_T> deleted;
        for (KIV_RETCODE rc = c->fcns->first(c); rc == sOKAY; rc = c->fcns->next(c)) {
            deleted.push_back(c->curr_row);
            ASSERT_NO_FATAL_FAILURE(remove(c->curr_row));
            ASSERT_LT(deleted.size(), 1000u);
        }
        EXPECT_GT(inWindow.size(), 40u);
        EXPECT_EQ(inWindow, sorted(deleted)) << "every row of the window once";
        EXPECT_EQ(outside, scan(KIV_RTREE_CONTAINS, all));
        KIV_CURSOR left = fill(KIV_RTREE_ALL, Box{});
        ASSERT_NE(nullptr, left);
        EXPECT_EQ(outside, sorted(walk(left))) << "the tree holds the other rows";
    }
}

// A deletion away from the cursor's row (one handed out before, one
// ahead) while a walk stands in the middle: the rest of the walk hands out
// every row of the window it had not handed out yet and still there, none
// twice, and none that it handed out before.
TEST_F(RtreeCursor, AWalkGoesOnPastDeletionsElsewhereInTheIndex) {
    ASSERT_NO_FATAL_FAILURE(open(1));
    std::mt19937 rng(8300);
    addRandomRows(rng, 1, 200, [&](KIV_UNO u, KIV_SLOT s, const Box *b, int32_t v) { add(u, s, b, v); });
    ASSERT_FALSE(HasFatalFailure());
    auto remove = [&](KIV_ROWID_T id) { removeRow(id); };
    const Box window{0, 0, 40, 40};
    using Seq = std::vector<KIV_ROWID_T>;
    struct Change {
        const char *what;
        std::function<void(const Seq &, size_t)> apply;
    };
    const Change changes[] = {
        {"a row handed out before deleted", [&](const Seq &seq, size_t at) { remove(seq[at / 2]); }},
        {"a row ahead deleted", [&](const Seq &seq, size_t at) { remove(seq[at + (seq.size() - at) / 2]); }},
    };
    for (const Change &change : changes) {
        for (const bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(change.what) + (reverse ? ", reverse" : ", forward"));
            KIV_CURSOR c = fill(KIV_RTREE_OVERLAP, window);
            ASSERT_NE(nullptr, c);
            if (reverse) {
                c = clone(c, true);
                ASSERT_NE(nullptr, c);
            }
            const Seq seq = walk(c);
            ASSERT_GT(seq.size(), 40u);
            const size_t at = seq.size() / 2;
            ASSERT_EQ(sOKAY, c->fcns->first(c));
            for (size_t i = 0; i < at; ++i) ASSERT_EQ(sOKAY, c->fcns->next(c));
            ASSERT_EQ(seq[at], c->curr_row);
            ASSERT_NO_FATAL_FAILURE(change.apply(seq, at));
            const Seq now = scan(KIV_RTREE_OVERLAP, window);
            const Seq got = onwards(c);
            Seq seen = got;
            seen.insert(seen.end(), seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end())) << "a row came twice";
            for (size_t i = at + 1; i < seq.size(); ++i) {
                if (!std::binary_search(now.begin(), now.end(), seq[i])) continue;
                EXPECT_NE(got.end(), std::find(got.begin(), got.end(), seq[i])) << "row " << seq[i] << " missed";
            }
            for (KIV_ROWID_T id : got) {
                EXPECT_TRUE(std::binary_search(now.begin(), now.end(), id)) << "row " << id << " not in the window";
            }
            EXPECT_EQ(now, sorted(walk(c))) << "a walk from the start";
        }
    }
}

// Every allocation of a fill (and of a clone) failing in turn: the code is
// eNOMEMORY, the handle lists no new cursor and no tag is left behind;
// the call then succeeds and walks what the reference walk found.
TEST_F(RtreeCursor, EveryAllocationOfAFillFailing) {
    ASSERT_NO_FATAL_FAILURE(open(2));
    std::mt19937 rng(8600);
    addRandomRows(rng, 2, 40, [&](KIV_UNO u, KIV_SLOT s, const Box *b, int32_t v) { add(u, s, b, v); });
    ASSERT_FALSE(HasFatalFailure());
    const Box window{5, 5, 20, 20};

    struct FaultCase {
        const char *name;
        KIV_RTREE_TYPE type;
        uint32_t k;
        int clone; // 0 a fill; 1 a clone, 2 a reversed clone, of a cursor before its first row
    };
    const FaultCase cases[] = {
        {"fill a window", KIV_RTREE_OVERLAP, 0, 0},
        {"fill a nearest search", KIV_RTREE_NEAREST, 7, 0},
        {"fill a nearest search past its first room", KIV_RTREE_NEAREST, 100, 0},
        {"clone a window", KIV_RTREE_CONTAINS, 0, 1},
        {"clone a window reversed", KIV_RTREE_ALL, 0, 2},
        {"clone a nearest search", KIV_RTREE_NEAREST, 7, 1},
    };
    kivtest::faultloop::Disarm disarm;
    for (const FaultCase &fc : cases) {
        SCOPED_TRACE(fc.name);
        Search s;
        search(s, fc.type, window, fc.k);
        KIV_CURSOR source = fc.clone != 0 ? fill(fc.type, window, fc.k) : nullptr;
        auto op = [&](KIV_CURSOR *out) -> KIV_RETCODE {
            if (source != nullptr) return cursorGetClone(source, fc.clone == 2 ? KIV_TRUE : KIV_FALSE, out);
            KIV_CURSOR c = nullptr;
            KIV_RETCODE rc = dbAllocOrValidateCursor(db_, &c);
            if (rc == sOKAY) rc = initializeRtreeCursor(db_, rtKey_, 0, s.sv, c);
            return handleAllocatedCursor(rc, c, out);
        };
        // The reference (the item cache holds every node from here on).
        std::vector<KIV_ROWID_T> reference;
        for (int warm = 0; warm < 2; ++warm) {
            KIV_CURSOR c = nullptr;
            ASSERT_LE(sOKAY, op(&c)) << "a clone answers its position";
            ASSERT_NE(nullptr, c);
            reference = walk(c);
            ASSERT_EQ(sOKAY, cursorFree(c));
        }
        ASSERT_FALSE(reference.empty());
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 500u);
            const size_t listed0 = kivtest::listed(db_).size();
            const int64_t tags0 = psp_liveTagCount();
            KIV_CURSOR c = nullptr;
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = op(&c);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc < 0) {
                ++failures;
                ASSERT_TRUE(hit);
                EXPECT_EQ(eNOMEMORY, rc);
                EXPECT_EQ(nullptr, c);
                EXPECT_EQ(listed0, kivtest::listed(db_).size());
                EXPECT_EQ(tags0, psp_liveTagCount()) << "a tag was left behind";
                dbCheckCursors(db_);
                continue;
            }
            ASSERT_NE(nullptr, c);
            rtreeCursorCheck(c);
            EXPECT_EQ(reference, walk(c));
            ASSERT_EQ(sOKAY, cursorFree(c));
            EXPECT_EQ(tags0, psp_liveTagCount());
            if (!hit) break;
        }
        std::cout << "[  fault   ] " << fc.name << ": " << failures << " failures\n";
        EXPECT_GT(failures, 0u);
    }
}

} // namespace rtree_cursor_test
} // namespace
