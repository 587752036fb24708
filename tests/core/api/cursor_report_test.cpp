// cursor_report_test.cpp - what a cursor call's failure or end status does
// on its way out: the cursor floor records it on the database's error record
// with its info text, and the exit step hands the negative codes, and only
// those, to the application's callback with the message naming the call.
#include <gtest/gtest.h>

#include <string>

#include "core/cursor/cursor.h"
#include "guard_fixture.h"

namespace kivtest {
namespace {

class CursorReport : public GuardTest {
  protected:
    void SetUp() override {
        GuardTest::SetUp();
        db_ = openDbHandle("cursor_report");
        ASSERT_NE(nullptr, db_);
        record(db_);
        ASSERT_EQ(sOKAY, dbAllocCursor(db_, &cursor_));
        ASSERT_EQ(sOKAY, cursorInitialize(cursor_, sch_iterate_tables(db_->sch, nullptr, KIV_FORWARD), db_));
        // A table scan as its kind's initialiser leaves it.
        cursor_->type = CURSOR_TYPE_REC_SCAN;
        cursor_->fcns = &standardCursorFcns;
    }
    void TearDown() override {
        if (cursor_ != nullptr) {
            EXPECT_EQ(sOKAY, cursorFree(cursor_));
        }
        GuardTest::TearDown();
    }
    // One guarded call whose work reports the cursor's position.
    KIV_RETCODE positionCall(int32_t api) {
        KIV_RETCODE rc = cursor_enter(cursor_, api);
        if (rc == sOKAY) rc = getRetcodeForCursorStatus(cursor_);
        return cursor_exit(cursor_, api, rc);
    }
    KIV_DB db_ = nullptr;
    KIV_CURSOR cursor_ = nullptr;
};

TEST_F(CursorReport, EndAndNotFoundAreRecordedButOnlyFailuresReachTheCallback) {
    struct Case {
        KIV_PRIVATE_CURSOR_STATUS status;
        KIV_RETCODE code;
    };
    for (const Case &c : {Case{CURSOR_STATUS_AFTER_LAST, sENDOFCURSOR}, Case{CURSOR_STATUS_BETWEEN_ROWS, sNOTFOUND},
                          Case{CURSOR_STATUS_UNLINKED, sNOTINCURSOR}}) {
        SCOPED_TRACE(c.code);
        cursor_->status = c.status;
        EXPECT_EQ(c.code, positionCall(KIV_CURSORMOVETONEXT));
        EXPECT_EQ(c.code, status(db_)) << "recorded on the database's error record";
    }
    EXPECT_TRUE(calls_.empty()) << "no callback for a status that is not a failure";

    cursor_->status = CURSOR_STATUS_SET_GONE;
    cursor_->type = CURSOR_TYPE_SET_SCAN;
    EXPECT_EQ(eOWNERDELETED, positionCall(KIV_CURSORGETROWID)) << "refused by the guard";
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(eOWNERDELETED, calls_[0].code);
    EXPECT_NE(std::string::npos, calls_[0].message.find("kiv_cursorGetRowId")) << calls_[0].message;
}

TEST_F(CursorReport, AnOperationTheKindLacksReachesTheCallbackWithTheCallsName) {
    cursor_->status = CURSOR_STATUS_AT_ROW;
    cursor_->curr_row = 1;
    KIV_RETCODE rc = cursor_enter(cursor_, KIV_CURSORGETROWSTATUS);
    ASSERT_EQ(sOKAY, rc);
    KIV_ROW_STATUS_INFO info{};
    rc = cursor_->fcns->getRowStat(cursor_, &info);
    EXPECT_EQ(eINVCURSOROP, rc) << "a table scan has no row statuses";
    EXPECT_EQ(eINVCURSOROP, cursor_exit(cursor_, KIV_CURSORGETROWSTATUS, rc));
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(eINVCURSOROP, calls_[0].code);
    EXPECT_EQ(defaultMessage("kiv_cursorGetRowStatus", eINVCURSOROP), calls_[0].message);
}

} // namespace
} // namespace kivtest
