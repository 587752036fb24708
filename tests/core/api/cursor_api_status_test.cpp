// cursor_api_status_test.cpp - what kiv_cursorGetStatus and the end
// questions answer: a cursor on a row that another handle deleted, or on a
// member another handle unlinked or moved to another owner, learns it from
// the stored data (and walks on from the row's place); the ends before the
// first and after the last row follow the walking direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cursor_api_fixture.h"

namespace {

using kivtest::CursorApiTest;
using kivtest::i32;
using kivtest::null;

class CursorApiStatus : public CursorApiTest {
  protected:
    // The test's handle between transactions: its update committed.
    void SetUp() override {
        CursorApiTest::SetUp();
        ASSERT_EQ(sOKAY, commit());
    }
    // Through another handle, in a transaction of its own: the row slot of
    // item deleted, or its owner set to owner (a NULL value: none).
    void elsewhere(KIV_SLOT slot, bool erase, KIV_VALUE owner = {}) {
        KIV_DB other = otherHandle();
        ASSERT_NE(nullptr, other);
        ASSERT_EQ(sOKAY, update(other));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRowsAtRowId(other, tableId("item"), rid(slot), &c));
        if (erase) {
            EXPECT_EQ(sOKAY, kiv_cursorDeleteRow(c));
        } else {
            EXPECT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId("oid"), &owner));
        }
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        ASSERT_EQ(sOKAY, commit(other));
        ASSERT_EQ(sOKAY, closeDb(other));
    }
    // A walk of owner 10's members standing on the one with that n.
    KIV_CURSOR memberWithN(int32_t n) {
        KIV_CURSOR set = membersOf(1);
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(set); rc == sOKAY && nOf(set) != std::to_string(n);
             rc = kiv_cursorMoveToNext(set)) {
        }
        EXPECT_EQ(std::to_string(n), nOf(set));
        return set;
    }
};

// Row 2 (n = 5) deleted by another handle: each kind of cursor on it hears
// of it at its next status question, once this handle reads again.
TEST_F(CursorApiStatus, ARowAnotherHandleDeletedIsDeleted) {
    ASSERT_EQ(sOKAY, read());
    KIV_CURSOR scanOn = at(2);
    KIV_CURSOR keyOn = byN();
    const std::vector<uint8_t> k5 = keyStruct("n", {i32(5)});
    ASSERT_EQ(sOKAY, kiv_cursorMoveToKey(keyOn, keyId("n"), k5.data(), k5.size()));
    KIV_CURSOR single = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetSelf(scanOn, &single));
    keep(single);
    KIV_CURSOR member = memberWithN(5);
    KIV_CURSOR untouched = at(3);
    // A search of every box, standing on row 2.
    const KIV_RTREE_KEY every{nullptr, 0, KIV_RTREE_ALL, 0};
    KIV_CURSOR boxes = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRowsByKeyInRtreeKeyRange(db_, keyId("box"), &every, &boxes));
    keep(boxes);
    for (KIV_RETCODE rc = kiv_cursorMoveToFirst(boxes); rc == sOKAY && nOf(boxes) != "5";
         rc = kiv_cursorMoveToNext(boxes)) {
    }
    ASSERT_EQ("5", nOf(boxes));
    ASSERT_EQ(sOKAY, commit());

    // Without a lock the stored row cannot be looked at: refused, the
    // cursor unchanged.
    calls_.clear();
    KIV_CURSOR_STATUS s = CURSOR_DROPPED;
    EXPECT_EQ(eNOSTARTREAD, kiv_cursorGetStatus(scanOn, &s));
    EXPECT_EQ(CURSOR_DROPPED, s);
    EXPECT_EQ("cursorGetStatus", recordedInfo());
    EXPECT_EQ(1u, calls_.size());

    ASSERT_NO_FATAL_FAILURE(elsewhere(2, true));
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ(CURSOR_DELETED, status(scanOn));
    EXPECT_EQ(CURSOR_DELETED, status(keyOn));
    EXPECT_EQ(CURSOR_ROW_GONE, status(single)) << "its one row is gone";
    EXPECT_EQ(CURSOR_DELETED, status(member));
    EXPECT_EQ(CURSOR_DELETED, status(boxes));
    EXPECT_EQ(CURSOR_AT_ROW, status(untouched));
    EXPECT_EQ(CURSOR_DELETED, status(scanOn)) << "kept";

    KIV_ROWID_T row = 0;
    EXPECT_EQ(eDELETED, kiv_cursorGetRowId(scanOn, &row));
    // Each walks on from the row's place.
    EXPECT_EQ("4 3 2 1", rest(scanOn));
    EXPECT_EQ("6", rest(keyOn));
    EXPECT_EQ("6", rest(member));
    const std::string after = rest(boxes);
    EXPECT_EQ(std::string::npos, after.find('5')) << after;
    EXPECT_EQ(std::string::npos, after.find("end")) << after;
    calls_.clear();
    EXPECT_EQ(eSINGLETONDELETED, kiv_cursorMoveToFirst(single));
    EXPECT_EQ(1u, calls_.size());
}

// Members of owner 10 moved by another handle: one to owner 20, one to no
// owner. A set cursor standing on either reports it unlinked; one on a
// member left alone stays on its row.
TEST_F(CursorApiStatus, AMemberAnotherHandleMovedIsUnlinked) {
    ASSERT_EQ(sOKAY, read());
    KIV_CURSOR moved = memberWithN(4);    // row 3
    KIV_CURSOR unlinked = memberWithN(5); // row 2
    KIV_CURSOR stays = memberWithN(6);    // row 1
    ASSERT_EQ(sOKAY, commit());

    ASSERT_NO_FATAL_FAILURE(elsewhere(3, false, i32(20)));
    ASSERT_NO_FATAL_FAILURE(elsewhere(2, false, null(KIV_INT32)));
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ(CURSOR_UNLINKED, status(moved));
    EXPECT_EQ(CURSOR_UNLINKED, status(unlinked));
    EXPECT_EQ(CURSOR_AT_ROW, status(stays));
    EXPECT_EQ(CURSOR_UNLINKED, status(moved)) << "kept";
    // The row is still there to read, and the set goes on from its place
    // among the members owner 10 has now.
    EXPECT_EQ("4", nOf(moved));
    EXPECT_EQ("6", rest(moved));
    EXPECT_EQ("6", rest(unlinked));
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetCount(stays, &count));
    EXPECT_EQ(1u, count);
}

// Moving to either end needs no lock, and the ends are those of the walk:
// a cursor walking in reverse stands before its first row where a forward
// one stands after its last.
TEST_F(CursorApiStatus, TheEndsFollowTheWalkingDirection) {
    ASSERT_EQ(sOKAY, read());
    KIV_CURSOR forward = scan();
    KIV_CURSOR reverse = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetRowsInReverseOrder(scan(), &reverse));
    keep(reverse);
    KIV_CURSOR keyReverse = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetRowsInReverseOrder(byN(), &keyReverse));
    keep(keyReverse);
    for (KIV_CURSOR c : {forward, reverse, keyReverse}) ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
    // The one row of a singleton, walked either way.
    KIV_CURSOR self = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetSelf(forward, &self));
    keep(self);
    KIV_CURSOR selfReverse = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetRowsInReverseOrder(self, &selfReverse));
    keep(selfReverse);
    KIV_BOOL_T fresh = KIV_FALSE;
    EXPECT_EQ(sOKAY, kiv_cursorIsBeforeFirst(selfReverse, &fresh));
    EXPECT_EQ(KIV_TRUE, fresh) << "a reverse cursor starts before its first row";
    ASSERT_EQ(sOKAY, commit());

    struct Case {
        const char *name;
        KIV_CURSOR cursor;
        const char *firstN; // the walk's first row
        const char *lastN;  // and its last
    };
    const Case cases[] = {
        {"forward scan", forward, "6", "1"},          {"reverse scan", reverse, "1", "6"},
        {"reverse key walk", keyReverse, "6", "1"},   {"singleton", self, "6", "6"},
        {"reverse singleton", selfReverse, "6", "6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_BOOL_T before = KIV_FALSE, after = KIV_TRUE;
        ASSERT_EQ(sOKAY, kiv_cursorMoveToBeforeFirst(c.cursor)) << "no transaction needed";
        EXPECT_EQ(sOKAY, kiv_cursorIsBeforeFirst(c.cursor, &before));
        EXPECT_EQ(sOKAY, kiv_cursorIsAfterLast(c.cursor, &after));
        EXPECT_EQ(KIV_TRUE, before);
        EXPECT_EQ(KIV_FALSE, after);
        EXPECT_EQ(CURSOR_BEFORE_FIRST, status(c.cursor));
        ASSERT_EQ(sOKAY, read());
        EXPECT_EQ(sOKAY, kiv_cursorMoveToNext(c.cursor));
        EXPECT_EQ(c.firstN, nOf(c.cursor));
        ASSERT_EQ(sOKAY, commit());

        ASSERT_EQ(sOKAY, kiv_cursorMoveToAfterLast(c.cursor));
        EXPECT_EQ(sOKAY, kiv_cursorIsBeforeFirst(c.cursor, &before));
        EXPECT_EQ(sOKAY, kiv_cursorIsAfterLast(c.cursor, &after));
        EXPECT_EQ(KIV_FALSE, before);
        EXPECT_EQ(KIV_TRUE, after);
        EXPECT_EQ(CURSOR_AFTER_LAST, status(c.cursor));
        ASSERT_EQ(sOKAY, read());
        EXPECT_EQ(sOKAY, kiv_cursorMoveToPrevious(c.cursor));
        EXPECT_EQ(c.lastN, nOf(c.cursor));
        ASSERT_EQ(sOKAY, kiv_cursorMoveToAfterLast(c.cursor));
        EXPECT_EQ(eINVITERATION, kiv_cursorMoveToNext(c.cursor)) << "nothing lies beyond the end";
        ASSERT_EQ(sOKAY, commit());
    }
}

} // namespace
