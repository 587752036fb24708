// cursor_api_rtree_change_test.cpp - R-tree window walks while their table
// changes under them, through the public calls: rows inserted, deleted and
// given new boxes (through other cursors and through the walking cursor
// itself) split nodes, give underfull nodes away and insert their entries
// anew. A model of the table says which rows were in the window and
// untouched all along: the walk hands out each of them exactly once, no
// row twice, and no row after its deletion.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivdb.h"
#include "cursor_api_fixture.h"

namespace {

using kivtest::CursorApiTest;
using kivtest::i32;
using Box = std::array<double, 4>; // lower x, lower y, upper x, upper y

bool overlaps(const Box &a, const Box &b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

class CursorApiRtreeChange : public CursorApiTest {
  protected:
    void SetUp() override {
        CursorApiTest::SetUp();
        if (HasFatalFailure()) return;
        // The fixture's six rows.
        for (KIV_SLOT slot = 1; slot <= 6; ++slot) remember(rid(slot), boxes_[slot - 1]);
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db_, tableId("item"), &scratch_));
    }
    void TearDown() override {
        for (KIV_CURSOR c : {scratch_, inserted_}) {
            if (c != nullptr) {
                EXPECT_EQ(sOKAY, kiv_cursorFree(c));
            }
        }
        CursorApiTest::TearDown();
    }

    Box randomBox() {
        const double x = static_cast<double>(rng_() % 1000), y = static_cast<double>(rng_() % 1000);
        return Box{x, y, x + static_cast<double>(rng_() % 40), y + static_cast<double>(rng_() % 40)};
    }
    void remember(KIV_ROWID_T id, const Box &box) {
        pos_[id] = ids_.size();
        ids_.push_back(id);
        boxes_by_id_[id] = box;
    }
    void forget(KIV_ROWID_T id) {
        const size_t at = pos_.at(id);
        ids_[at] = ids_.back();
        pos_[ids_[at]] = at;
        ids_.pop_back();
        pos_.erase(id);
        boxes_by_id_.erase(id);
    }
    KIV_ROWID_T anyRow() { return ids_[rng_() % ids_.size()]; }

    // A new row with the box; its row id.
    KIV_ROWID_T insertRow(const Box &box) {
        const KIV_COLUMN_VALUE cv[] = {{colId("n"), i32(nextN_++)}, {colId("box"), kivtest::boxValue(box)}};
        EXPECT_EQ(sOKAY, kiv_dbInsertRowByValue(db_, tableId("item"), cv, 2, &inserted_));
        KIV_ROWID_T id = 0;
        EXPECT_EQ(sOKAY, kiv_cursorGetRowId(inserted_, &id));
        remember(id, box);
        return id;
    }
    // Deletes the row through the scratch cursor; gives the row a cursor
    // stands on a new box.
    void deleteRow(KIV_ROWID_T id) {
        ASSERT_EQ(sOKAY, kiv_cursorMoveToRowId(scratch_, id));
        ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(scratch_));
        forget(id);
    }
    // (A box column changes with the whole row.)
    void moveRow(KIV_CURSOR through, KIV_ROWID_T id, const Box &box) {
        std::vector<uint8_t> row(sch_tbl_byte_len_ex(table("item"), 4));
        ASSERT_EQ(sOKAY, kiv_cursorReadRow(through, row.data(), row.size(), nullptr));
        SCH_COL_INFO_C ci = col("box", "item");
        std::memcpy(&row[sch_col_offset(ci)], box.data(), sizeof box);
        if (sch_col_has_value_offset(ci) != 0) row[sch_col_has_value_offset(ci)] = 1;
        ASSERT_EQ(sOKAY, kiv_cursorUpdateRow(through, row.data(), row.size()));
        boxes_by_id_[id] = box;
    }

    std::mt19937 rng_{12410};
    int32_t nextN_ = 1000;
    KIV_CURSOR scratch_ = nullptr;                // a table scan that deletes and moves rows
    KIV_CURSOR inserted_ = nullptr;               // on the row inserted last
    std::vector<KIV_ROWID_T> ids_;                // the live rows
    std::unordered_map<KIV_ROWID_T, size_t> pos_; // their places in ids_
    std::map<KIV_ROWID_T, Box> boxes_by_id_;
};

// Walks over thousands of boxes, forward with first/next over every box and
// backward with last/previous over a window, changing the table at most
// steps; then the same with changes only away from the walk's row.
TEST_F(CursorApiRtreeChange, AWalkHandsOutEveryUntouchedRowOnceWhileTheTreeChanges) {
    for (int i = 0; i < 3000; ++i) insertRow(randomBox());
    ASSERT_FALSE(HasFailure());

    struct Case {
        const char *name;
        KIV_RTREE_TYPE type;
        Box window;
        bool backward;
        bool throughWalker; // the walking cursor deletes and moves its own rows too
    };
    const Case cases[] = {
        {"every box forward, the walker changing rows too", KIV_RTREE_ALL, Box{}, false, true},
        {"a window backward, the walker changing rows too", KIV_RTREE_OVERLAP, Box{150, 150, 850, 850}, true, true},
        {"every box backward, other rows changing", KIV_RTREE_ALL, Box{}, true, false},
        {"a window forward, other rows changing", KIV_RTREE_OVERLAP, Box{100, 300, 700, 900}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> windowKey = keyStruct("box", {kivtest::boxValue(c.window)});
        const KIV_RTREE_KEY search{windowKey.data(), windowKey.size(), c.type, 0};
        KIV_CURSOR walker = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsByKeyInRtreeKeyRange(db_, keyId("box"), &search, &walker));
        struct Free {
            KIV_CURSOR c;
            ~Free() { EXPECT_EQ(sOKAY, kiv_cursorFree(c)); }
        } freeWalker{walker};
        auto inWindow = [&](const Box &b) { return c.type == KIV_RTREE_ALL || overlaps(b, c.window); };

        std::map<KIV_ROWID_T, bool> mustSee; // row id -> untouched so far
        for (const auto &[id, box] : boxes_by_id_)
            if (inWindow(box)) mustSee[id] = true;
        auto touch = [&](KIV_ROWID_T id) {
            if (auto it = mustSee.find(id); it != mustSee.end()) it->second = false;
        };
        ASSERT_GT(mustSee.size(), 500u);

        std::map<KIV_ROWID_T, int> handedOut;
        size_t steps = 0, changes = 0;
        KIV_RETCODE rc = c.backward ? kiv_cursorMoveToLast(walker) : kiv_cursorMoveToFirst(walker);
        while (rc == sOKAY) {
            ASSERT_LT(++steps, 20000u);
            KIV_ROWID_T at = 0;
            ASSERT_EQ(sOKAY, kiv_cursorGetRowId(walker, &at));
            ASSERT_TRUE(boxes_by_id_.count(at) != 0) << "row " << at << " handed out after its deletion";
            EXPECT_TRUE(inWindow(boxes_by_id_[at])) << "row " << at << " is not in the window";
            ++handedOut[at];
            // Up to three changes between two steps (several in one leaf
            // before the walk moves on).
            bool atLive = true;
            for (unsigned k = static_cast<unsigned>(rng_() % 3); k-- > 0;) {
                const auto r = static_cast<unsigned>(rng_() % 100);
                if (r < 25) {
                    insertRow(randomBox()); // a new row is touched: it may come or not
                } else if (r < 50 && ids_.size() > 1) {
                    const KIV_ROWID_T victim = anyRow();
                    if (victim == at) continue;
                    touch(victim);
                    ASSERT_NO_FATAL_FAILURE(deleteRow(victim));
                } else if (r < 60) {
                    const KIV_ROWID_T other = anyRow();
                    ASSERT_EQ(sOKAY, kiv_cursorMoveToRowId(scratch_, other));
                    touch(other);
                    ASSERT_NO_FATAL_FAILURE(moveRow(scratch_, other, randomBox()));
                } else if (r < 65 && c.throughWalker && atLive) {
                    touch(at);
                    ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(walker));
                    forget(at);
                    atLive = false;
                } else if (r < 70 && c.throughWalker && atLive) {
                    touch(at);
                    ASSERT_NO_FATAL_FAILURE(moveRow(walker, at, randomBox()));
                } else {
                    continue;
                }
                ++changes;
            }
            rc = c.backward ? kiv_cursorMoveToPrevious(walker) : kiv_cursorMoveToNext(walker);
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        EXPECT_GT(changes, mustSee.size() / 2);

        size_t untouched = 0, missed = 0, twice = 0;
        for (const auto &[id, stillUntouched] : mustSee) {
            if (!stillUntouched) continue;
            ++untouched;
            const auto it = handedOut.find(id);
            if (it == handedOut.end()) {
                if (++missed <= 5) ADD_FAILURE() << "row " << id << " was there all along and never came";
            }
        }
        for (const auto &[id, count] : handedOut) {
            if (count != 1 && ++twice <= 5) ADD_FAILURE() << "row " << id << " came " << count << " times";
        }
        EXPECT_EQ(0u, missed) << "of " << untouched << " untouched rows";
        EXPECT_EQ(0u, twice);
        EXPECT_GT(untouched, 200u);
    }
}

} // namespace
