// cursor_key_leaf_test.cpp - a B-tree key cursor whose steps within a leaf
// take their entries from the copy of the leaf it made on arrival: every
// change between two steps within that leaf shows at the next step (rows
// added, deleted and given other values through the handle, a nested mark
// rolled back after the cursor stepped over its changes), and a cursor
// moved to the position of another takes nothing of the leaf it copied
// before.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cursor_key_fixture.h"

namespace {

// kr holds v = 10, 20, ..., 50: few enough to share the first leaf.
class KeyCursorLeaf : public kivtest::KeyCursorTest {
  protected:
    void SetUp() override {
        KeyCursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openKeyCursors());
        for (int32_t v = 10; v <= 50; v += 10) rows_[v] = addKr(v);
        ki_ = key("v");
    }
    // A cursor over v stepped from the first row to the row of value v.
    KIV_CURSOR steppedTo(int32_t v) {
        KIV_CURSOR c = keyCursor(ki_);
        KIV_RETCODE rc = c->fcns->first(c);
        while (rc == sOKAY && c->curr_row != rows_.at(v)) rc = c->fcns->next(c);
        EXPECT_EQ(sOKAY, rc);
        return c;
    }
    // kr emptied and filled again with 10, ..., 50.
    void refill() {
        KIV_CURSOR c = keyCursor(ki_);
        const std::vector<KIV_ROWID_T> rows = walk(c);
        ASSERT_EQ(sOKAY, cursorFree(c));
        for (KIV_ROWID_T r : rows) ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, r));
        for (int32_t v = 10; v <= 50; v += 10) rows_[v] = addKr(v);
    }
    std::string values(const std::vector<KIV_ROWID_T> &rows) { return labels(rows, {"v"}, "kr"); }
    std::string valueAt(const KIV_CURSOR_S *c) { return label(c->curr_row, {"v"}, "kr"); }

    SCH_KEY_INFO_C ki_ = nullptr;
    std::map<int32_t, KIV_ROWID_T> rows_;
};

// Standing on 30 (after steps within the leaf), a change lands in the
// leaf; the rest of the walk must show it.
TEST_F(KeyCursorLeaf, AChangeBetweenStepsWithinTheLeafShowsAtTheNextStep) {
    struct Case {
        const char *what;
        std::function<void(KIV_CURSOR)> change;
        const char *rest; // the values the walk gives after 30
    };
    const Case cases[] = {
        {"a row added after the current one", [this](KIV_CURSOR) { addKr(35); }, "35 40 50"},
        {"the next row deleted", [this](KIV_CURSOR) { ASSERT_NO_FATAL_FAILURE(deleteThrough(nullptr, rows_.at(40))); },
         "50"},
        {"the next row moved before the current one",
         [this](KIV_CURSOR) { ASSERT_NO_FATAL_FAILURE(updateThrough(nullptr, rows_.at(40), 25)); }, "50"},
        {"a row added, stepped over and rolled back",
         [this](KIV_CURSOR c) {
             KIV_TRANS mark = nullptr;
             ASSERT_EQ(sOKAY, dbTransMark(db_, "leaf", KIV_TRANS_NESTED_UPDATE, err(), &mark));
             addKr(31);
             // The step copies the leaf with 31 in it; the rollback takes 31
             // away again.
             ASSERT_EQ(sOKAY, c->fcns->next(c));
             ASSERT_EQ("31", valueAt(c));
             ASSERT_EQ(sOKAY, c->fcns->previous(c));
             ASSERT_EQ("30", valueAt(c));
             ASSERT_EQ(sOKAY, transEndRollback(mark));
         },
         "40 50"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_CURSOR c = steppedTo(30);
        ASSERT_NE(nullptr, c);
        ASSERT_NO_FATAL_FAILURE(k.change(c));
        EXPECT_EQ(k.rest, values(nexts(c)));
        EXPECT_EQ("", fault(c));
        EXPECT_EQ(sOKAY, cursorFree(c));
        ASSERT_NO_FATAL_FAILURE(refill()); // the rows as they were for the next case
    }
}

// A cursor that copied the leaf, the leaf changed, then the cursor takes
// another cursor's position in that leaf: its walk goes by the leaf as it
// is now.
TEST_F(KeyCursorLeaf, ACursorMovedToAnothersPositionWalksTheLeafAsItIsNow) {
    KIV_CURSOR me = steppedTo(40);
    KIV_CURSOR other = steppedTo(20);
    ASSERT_NE(nullptr, me);
    ASSERT_NE(nullptr, other);
    addKr(45);
    ASSERT_EQ(sOKAY, other->fcns->next(other));
    ASSERT_EQ("30", valueAt(other));
    ASSERT_EQ(sOKAY, me->fcns->moveToPosition(me, other));
    ASSERT_EQ("30", valueAt(me));
    EXPECT_EQ("40 45 50", values(nexts(me)));
    EXPECT_EQ("", fault(me));
    EXPECT_EQ(sOKAY, cursorFree(me));
    EXPECT_EQ(sOKAY, cursorFree(other));
}

} // namespace
