// cursor_status_test.cpp - what a position means: the result code of every
// private status (and what the database's error record and the
// application's handler see of it), the row id a position gives, the
// public status in either walking direction, and the comparison of
// positions at either end or against the sentinels.
#include <gtest/gtest.h>

#include <string>

#include "cursor_fixture.h"
#include "base/errors/errorapi.h"

namespace {

using kivtest::calls;

class CursorStatus : public kivtest::CursorTest {
  protected:
    void SetUp() override {
        CursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openCursors());
        cursor_ = fill("own");
        ASSERT_NE(nullptr, cursor_);
    }
    void TearDown() override {
        if (db_ != nullptr) {
            EXPECT_EQ(sOKAY, kivErrorSetUserHandler(err(), nullptr, nullptr));
        }
        CursorTest::TearDown(); // the handle frees the cursors
    }
    KIV_CURSOR cursor_ = nullptr;
};

// The application's handler: counts what it is shown, changes nothing.
KIV_RETCODE countRaise(KIV_ERR, KIV_RETCODE code, void *data) {
    ++*static_cast<int *>(data);
    return code;
}

TEST_F(CursorStatus, EveryPrivateStatusHasItsResultRowIdAndPublicStatus) {
    // A code left in the record by nobody: a result that is not reported
    // keeps it.
    constexpr KIV_RETCODE kUntouched = sTRUNCATE;
    constexpr KIV_ROWID_T kRow = 0x0000000000000105ull;
    const std::string rowIdInfo = " cursorGetRowId";
    struct Case {
        const char *name;
        KIV_PRIVATE_CURSOR_STATUS status;
        KIV_RETCODE code;          // getRetcodeForCursorStatus
        KIV_RETCODE rowId;         // tableGetRowId (sOKAY: kRow)
        std::string rowIdRecorded; // what tableGetRowId left in the record
        KIV_CURSOR_STATUS forward, reverse;
    };
    const std::string noRow = std::to_string(eNOCURRENTROW);
    const Case cases[] = {
        {"not at a row", CURSOR_STATUS_NOT_AT_ROW, sOKAY, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_NOT_AT_ROW,
         CURSOR_NOT_AT_ROW},
        {"at a row", CURSOR_STATUS_AT_ROW, sOKAY, sOKAY, "", CURSOR_AT_ROW, CURSOR_AT_ROW},
        {"between rows", CURSOR_STATUS_BETWEEN_ROWS, sNOTFOUND, eNOCURRENTROW, noRow, CURSOR_BETWEEN, CURSOR_BETWEEN},
        {"between keys", CURSOR_STATUS_BETWEEN_KEYS, sNOTFOUND, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_BETWEEN,
         CURSOR_BETWEEN},
        {"just before", CURSOR_STATUS_JUST_BEFORE, sNOTFOUND, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_BETWEEN,
         CURSOR_BETWEEN},
        {"just after", CURSOR_STATUS_JUST_AFTER, sNOTFOUND, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_BETWEEN,
         CURSOR_BETWEEN},
        {"before the first row", CURSOR_STATUS_BEFORE_FIRST, sENDOFCURSOR, eNOCURRENTROW, noRow + rowIdInfo,
         CURSOR_BEFORE_FIRST, CURSOR_AFTER_LAST},
        {"after the last row", CURSOR_STATUS_AFTER_LAST, sENDOFCURSOR, eNOCURRENTROW, noRow + rowIdInfo,
         CURSOR_AFTER_LAST, CURSOR_BEFORE_FIRST},
        {"deleted", CURSOR_STATUS_DELETED, sNOTFOUND, eDELETED, std::to_string(eDELETED), CURSOR_DELETED,
         CURSOR_DELETED},
        {"key changed", CURSOR_STATUS_KEY_CHANGED, sNOTFOUND, sOKAY, "", CURSOR_CHANGED, CURSOR_CHANGED},
        {"unlinked", CURSOR_STATUS_UNLINKED, sNOTINCURSOR, sOKAY, "", CURSOR_UNLINKED, CURSOR_UNLINKED},
        {"relinked", CURSOR_STATUS_RELINKED, sUPDATEDPOSITION, sOKAY, "", CURSOR_UNLINKED, CURSOR_UNLINKED},
        {"row gone", CURSOR_STATUS_ROW_GONE, eSINGLETONDELETED, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_ROW_GONE,
         CURSOR_ROW_GONE},
        {"set gone", CURSOR_STATUS_SET_GONE, eOWNERDELETED, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_SET_GONE,
         CURSOR_SET_GONE},
        {"dropped", CURSOR_STATUS_DROPPED, sOKAY, eNOCURRENTROW, noRow + rowIdInfo, CURSOR_DROPPED, CURSOR_DROPPED},
    };
    int handlerCalls = 0;
    ASSERT_EQ(sOKAY, kivErrorSetUserHandler(err(), countRaise, &handlerCalls));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cursor_->status = c.status;
        cursor_->curr_row = kRow;
        cursor_->order = KIV_FORWARD;

        ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), kUntouched));
        handlerCalls = 0;
        EXPECT_EQ(c.code, getRetcodeForCursorStatus(cursor_));
        // Reported without info, unless it means nothing to report; the
        // application's handler is shown failures only.
        EXPECT_EQ(std::to_string(c.code == sOKAY ? kUntouched : c.code), recorded());
        EXPECT_EQ(c.code < 0 ? 1 : 0, handlerCalls);
        if (c.code != sOKAY) {
            const char *file = nullptr;
            int32_t line = 0;
            (void)kivErrorInfoEx(err(), nullptr, nullptr, nullptr, nullptr, nullptr, &file, &line);
            ASSERT_NE(nullptr, file);
            EXPECT_NE(nullptr, std::strstr(file, "cursor_status.cpp")) << file;
        }

        ASSERT_EQ(sOKAY, kivErrorSetStatus(err(), kUntouched));
        handlerCalls = 0;
        KIV_ROWID_T rowId = 99;
        EXPECT_EQ(c.rowId, tableGetRowId(cursor_, &rowId));
        EXPECT_EQ(c.rowId == sOKAY ? kRow : 99u, rowId);
        EXPECT_EQ(c.rowId == sOKAY ? std::to_string(kUntouched) : c.rowIdRecorded, recorded());
        EXPECT_EQ(c.rowId < 0 ? 1 : 0, handlerCalls);

        EXPECT_EQ(c.forward, cursorPublicStatus(cursor_));
        cursor_->order = KIV_REVERSE;
        EXPECT_EQ(c.reverse, cursorPublicStatus(cursor_));
        EXPECT_EQ(c.code, getRetcodeForCursorStatus(cursor_)) << "the code does not depend on the direction";
    }
    cursor_->order = KIV_FORWARD;
    cursor_->status = CURSOR_STATUS_BEFORE_FIRST;
}

TEST_F(CursorStatus, SpecialPositionsCompareAgainstBothSentinelsInBothDirections) {
    KIV_CURSOR other = fill("own");
    ASSERT_NE(nullptr, other);
    const KIV_CURSOR before = cursorBeforeFirst(), after = cursorAfterLast();
    constexpr int kUnset = -2; // *pCompare before the call: no order
    struct Case {
        KIV_PRIVATE_CURSOR_STATUS c1;
        KIV_DIRECTION dir;
        KIV_CURSOR c2;                      // a sentinel, or other
        KIV_PRIVATE_CURSOR_STATUS c2status; // other's status
        KIV_RETCODE rc;
        int compare;
    };
    constexpr auto F = KIV_FORWARD, R = KIV_REVERSE;
    constexpr auto AL = CURSOR_STATUS_AFTER_LAST, BF = CURSOR_STATUS_BEFORE_FIRST, AT = CURSOR_STATUS_AT_ROW;
    constexpr auto BK = CURSOR_STATUS_BETWEEN_KEYS;
    const Case cases[] = {
        // At the end after the last row.
        {AL, F, after, 0, sOKAY, 0},
        {AL, R, after, 0, sOKAY, 1},
        {AL, F, before, 0, sOKAY, 1},
        {AL, R, before, 0, sOKAY, 0},
        {AL, F, other, AL, sOKAY, 0},
        {AL, R, other, AL, sOKAY, 0},
        {AL, F, other, AT, sOKAY, 1},
        {AL, F, other, BF, sOKAY, 1},
        // At the end before the first row.
        {BF, F, after, 0, sOKAY, -1},
        {BF, R, after, 0, sOKAY, 0},
        {BF, F, before, 0, sOKAY, 0},
        {BF, R, before, 0, sOKAY, -1},
        {BF, F, other, BF, sOKAY, 0},
        {BF, R, other, AT, sOKAY, -1},
        {BF, F, other, AL, sOKAY, -1},
        // Anywhere else: against a sentinel by direction, against another
        // cursor only when that one is at an end.
        {AT, F, after, 0, sOKAY, -1},
        {AT, R, after, 0, sOKAY, 1},
        {AT, F, before, 0, sOKAY, 1},
        {AT, R, before, 0, sOKAY, -1},
        {BK, R, after, 0, sOKAY, 1},
        {AT, F, other, AL, sOKAY, -1},
        {AT, R, other, AL, sOKAY, -1},
        {AT, F, other, BF, sOKAY, 1},
        {BK, R, other, BF, sOKAY, 1},
        {AT, F, other, AT, sNOTFOUND, kUnset},
        {BK, R, other, CURSOR_STATUS_DELETED, sNOTFOUND, kUnset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.c1) + (c.dir == F ? " forward" : " reverse") + " against " +
                     (c.c2 == after    ? "the after-last sentinel"
                      : c.c2 == before ? "the before-first sentinel"
                                       : "a cursor at " + std::to_string(c.c2status)));
        cursor_->status = c.c1;
        cursor_->order = c.dir;
        if (c.c2 == other) other->status = c.c2status;
        auto cmp = static_cast<KIV_CURSOR_COMPARE>(kUnset);
        EXPECT_EQ(c.rc, compareSpecialPositions(cursor_, c.c2, &cmp));
        EXPECT_EQ(c.compare, static_cast<int>(cmp));
    }
    // A comparison raises nothing, not even its sNOTFOUND.
    clearRecord();
    cursor_->status = AT;
    other->status = AT;
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    EXPECT_EQ(sNOTFOUND, compareSpecialPositions(cursor_, other, &cmp));
    EXPECT_EQ("0", recorded());
    cursor_->order = KIV_FORWARD;
    EXPECT_EQ(0, calls().first) << "no slot was asked";
}

} // namespace
