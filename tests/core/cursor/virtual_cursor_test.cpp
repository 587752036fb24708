// virtual_cursor_test.cpp - the cursor kinds of virtual tables: each
// slot of the virtual-table kinds calls its callback with the cursor's
// system context, the registration context and its own arguments, and
// answers what the callback answered (raised with the move's name for the
// moves only) or eNOTIMPLEMENTED without a callback; a position or
// comparison with a cursor that has no virtual-table context; the key move's
// value count; the free; and the registration on the handle under a failing
// allocation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "core/cursor/row_cursors.h"
#include "core/cursor/singleton_cursor.h"
#include "psp/system/fault_inject.h"
#include "core/vtab/vtab.h"

namespace {

// What the last callback was asked, and what the callbacks answer.
struct Seen {
    std::string which;
    VTSYS_CTX sys = nullptr, other = nullptr;
    VTREG_CTX reg = nullptr;
    KIV_COLUMN_ID colId = 0;
    KIV_KEY_ID keyId = 0;
    size_t size = 0;
    uint32_t count = 0;
    const void *ptr = nullptr;
    int closes = 0;
    KIV_RETCODE answer = sOKAY;
};
Seen seen;

KIV_RETCODE note(const char *which, VTSYS_CTX s, VTREG_CTX r) {
    seen.which = which;
    seen.sys = s;
    seen.reg = r;
    return seen.answer;
}

VTLOADTABLE recordingTable(KIV_TABLE_ID id) {
    VTLOADTABLE t{};
    t.tableId = id;
    t.vtCursorFirst = [](VTSYS_CTX s, VTREG_CTX r) { return note("first", s, r); };
    t.vtCursorLast = [](VTSYS_CTX s, VTREG_CTX r) { return note("last", s, r); };
    t.vtCursorNext = [](VTSYS_CTX s, VTREG_CTX r) { return note("next", s, r); };
    t.vtCursorPrevious = [](VTSYS_CTX s, VTREG_CTX r) { return note("previous", s, r); };
    t.vtMoveToPosition = [](VTSYS_CTX s, VTSYS_CTX o, VTREG_CTX r) {
        seen.other = o;
        return note("moveToPosition", s, r);
    };
    t.vtMoveToKey = [](VTSYS_CTX s, KIV_KEY_ID k, const KIV_VALUE *v, uint32_t n, VTREG_CTX r) {
        seen.keyId = k;
        seen.ptr = v;
        seen.count = n;
        return note("moveToKey", s, r);
    };
    t.vtComparePosition = [](VTSYS_CTX s, VTSYS_CTX o, VTREG_CTX r, KIV_COMPARE *out) {
        seen.other = o;
        *out = KIV_GT;
        return note("compare", s, r);
    };
    t.vtCursorGetCount = [](VTSYS_CTX s, VTREG_CTX r, uint64_t *out) {
        seen.ptr = out;
        return note("count", s, r);
    };
    t.vtReadRow = [](VTSYS_CTX s, void *d, size_t in, size_t *, VTREG_CTX r) {
        seen.ptr = d;
        seen.size = in;
        return note("readRow", s, r);
    };
    t.vtReadRowIntoValues = [](VTSYS_CTX s, KIV_COLUMN_VALUE *v, uint32_t n, VTREG_CTX r) {
        seen.ptr = v;
        seen.count = n;
        return note("readRowValue", s, r);
    };
    t.vtReadColumnIntoValue = [](VTSYS_CTX s, KIV_COLUMN_ID c, size_t extra, KIV_VALUE *v, VTREG_CTX r) {
        seen.colId = c;
        seen.size = extra;
        seen.ptr = v;
        return note("readColValue", s, r);
    };
    t.vtUpdateRow = [](VTSYS_CTX s, const void *d, size_t in, VTREG_CTX r) {
        seen.ptr = d;
        seen.size = in;
        return note("updateRow", s, r);
    };
    t.vtUpdateColumn = [](VTSYS_CTX s, KIV_COLUMN_ID c, const void *d, size_t in, VTREG_CTX r) {
        seen.colId = c;
        seen.ptr = d;
        seen.size = in;
        return note("updateCol", s, r);
    };
    t.vtUpdateColumnByValue = [](VTSYS_CTX s, KIV_COLUMN_ID c, const KIV_VALUE *v, VTREG_CTX r) {
        seen.colId = c;
        seen.ptr = v;
        return note("updateColByValue", s, r);
    };
    t.vtUpdateColumnsByValue = [](VTSYS_CTX s, const KIV_COLUMN_VALUE *v, uint32_t n, VTREG_CTX r) {
        seen.ptr = v;
        seen.count = n;
        return note("updateColsByValue", s, r);
    };
    t.vtClose = [](VTSYS_CTX s, VTREG_CTX r) {
        ++seen.closes;
        (void)note("close", s, r);
    };
    return t;
}

class VtabCursorTest : public kivtest::CursorTest {
  protected:
    void SetUp() override {
        CursorTest::SetUp();
        seen = Seen{};
        ASSERT_NO_FATAL_FAILURE(openCursors());
        tables_[0] = recordingTable(sch_tbl_constant(table("vt")));
    }
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) EXPECT_EQ(sOKAY, cursorFree(c));
        cursors_.clear();
        CursorTest::TearDown();
    }
    // A scan of vt under the registration as it stands.
    KIV_CURSOR scan() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        cursors_.push_back(c);
        EXPECT_EQ(sOKAY, initializeRecCursor(db_, table("vt"), 0, c));
        return c;
    }

    int regCtx_ = 0;
    std::vector<VTLOADTABLE> tables_ = std::vector<VTLOADTABLE>(1);
    std::vector<KIV_CURSOR> cursors_;
};

// Every slot reaches its callback with the cursor's system context, the
// registration context and the arguments as given. The moves raise the
// callback's non-zero answer with the move's name; the other slots return
// it unrecorded. Without the callback the slot answers eNOTIMPLEMENTED,
// recorded with the name for the moves only.
TEST_F(VtabCursorTest, EachSlotCallsItsCallbackAndAnswersWhatItSays) {
    registerVirtual(db_, tables_, &regCtx_, 24);
    KIV_CURSOR c = scan();
    KIV_CURSOR other = scan();
    ASSERT_NE(nullptr, other);
    VTSYS_CTX mine = c->vtCtx->sysCtx, theirs = other->vtCtx->sysCtx;
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(mine, theirs);

    char buffer[8] = {};
    size_t out = 0;
    uint64_t count = 0;
    KIV_VALUE value{};
    KIV_COLUMN_VALUE values[3] = {};
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    const KIV_COLUMN_ID colB = sch_col_constant(sch_find_col_by_name(table("vt"), "b"));
    struct Case {
        const char *which;
        const char *moveName; // nullptr: not a move
        std::function<void(VTLOADTABLE &)> remove;
        std::function<KIV_RETCODE()> call;
        std::function<bool()> argumentsArrived;
    };
    auto none = [] { return true; };
    const std::vector<Case> cases = {
        {"first", "vtCursorFirst", [](VTLOADTABLE &t) { t.vtCursorFirst = nullptr; }, [&] { return c->fcns->first(c); },
         none},
        {"last", "vtCursorLast", [](VTLOADTABLE &t) { t.vtCursorLast = nullptr; }, [&] { return c->fcns->last(c); },
         none},
        {"next", "vtCursorNext", [](VTLOADTABLE &t) { t.vtCursorNext = nullptr; }, [&] { return c->fcns->next(c); },
         none},
        {"previous", "vtCursorPrevious", [](VTLOADTABLE &t) { t.vtCursorPrevious = nullptr; },
         [&] { return c->fcns->previous(c); }, none},
        {"moveToPosition", "vtCursorMoveToPosition", [](VTLOADTABLE &t) { t.vtMoveToPosition = nullptr; },
         [&] { return c->fcns->moveToPosition(c, other); }, [&] { return seen.other == theirs; }},
        {"compare", nullptr, [](VTLOADTABLE &t) { t.vtComparePosition = nullptr; },
         [&] { return c->fcns->compare(c, other, &cmp); }, [&] { return seen.other == theirs; }},
        {"count", nullptr, [](VTLOADTABLE &t) { t.vtCursorGetCount = nullptr; },
         [&] { return c->fcns->count(c, &count); }, [&] { return seen.ptr == &count; }},
        {"readRow", nullptr, [](VTLOADTABLE &t) { t.vtReadRow = nullptr; },
         [&] { return c->fcns->readRow(c, buffer, sizeof buffer, &out); },
         [&] { return seen.ptr == buffer && seen.size == sizeof buffer; }},
        {"readRowValue", nullptr, [](VTLOADTABLE &t) { t.vtReadRowIntoValues = nullptr; },
         [&] { return c->fcns->readRowValue(c, values, 3); }, [&] { return seen.ptr == values && seen.count == 3; }},
        {"readColValue", nullptr, [](VTLOADTABLE &t) { t.vtReadColumnIntoValue = nullptr; },
         [&] { return c->fcns->readColValue(c, colB, 77, &value); },
         [&] { return seen.colId == colB && seen.size == 77 && seen.ptr == &value; }},
        {"updateRow", nullptr, [](VTLOADTABLE &t) { t.vtUpdateRow = nullptr; },
         [&] { return c->fcns->updateRow(c, buffer, 5); }, [&] { return seen.ptr == buffer && seen.size == 5; }},
        {"updateCol", nullptr, [](VTLOADTABLE &t) { t.vtUpdateColumn = nullptr; },
         [&] { return c->fcns->updateCol(c, 42, buffer, 6); },
         [&] { return seen.colId == 42 && seen.ptr == buffer && seen.size == 6; }},
        {"updateColByValue", nullptr, [](VTLOADTABLE &t) { t.vtUpdateColumnByValue = nullptr; },
         [&] { return c->fcns->updateColByValue(c, 43, &value); },
         [&] { return seen.colId == 43 && seen.ptr == &value; }},
        {"updateColsByValue", nullptr, [](VTLOADTABLE &t) { t.vtUpdateColumnsByValue = nullptr; },
         [&] { return c->fcns->updateColsByValue(c, values, 2); },
         [&] { return seen.ptr == values && seen.count == 2; }},
    };
    clearRecord();
    const std::string clean = recorded(); // nothing recorded
    for (const Case &k : cases) {
        SCOPED_TRACE(k.which);
        tables_[0] = recordingTable(tables_[0].tableId);
        for (KIV_RETCODE answer : {sOKAY, sENDOFCURSOR, eINVARG}) {
            SCOPED_TRACE(answer);
            clearRecord();
            seen = Seen{};
            seen.answer = answer;
            EXPECT_EQ(answer, k.call());
            EXPECT_EQ(k.which, seen.which);
            EXPECT_EQ(mine, seen.sys);
            EXPECT_EQ(&regCtx_, seen.reg);
            EXPECT_TRUE(k.argumentsArrived());
            const bool raised = k.moveName != nullptr && answer != sOKAY;
            EXPECT_EQ(raised ? std::to_string(answer) + " " + k.moveName : clean, recorded());
        }
        // The cursor holds its registration entry: the change reaches it.
        k.remove(tables_[0]);
        clearRecord();
        seen = Seen{};
        EXPECT_EQ(eNOTIMPLEMENTED, k.call());
        EXPECT_EQ("", seen.which);
        EXPECT_EQ(k.moveName != nullptr ? std::to_string(eNOTIMPLEMENTED) + " " + k.moveName : clean, recorded());
    }
}

// A column read names a column of the table or is refused without a call:
// an id past the table's columns, one of another table, one that is no
// column id at all. Without a read callback as with one.
TEST_F(VtabCursorTest, AReadOfAColumnNotOfTheTableIsRefusedBeforeTheCallback) {
    registerVirtual(db_, tables_, &regCtx_, 8);
    KIV_CURSOR c = scan();
    ASSERT_NE(nullptr, c);
    const KIV_COLUMN_ID colB = sch_col_constant(sch_find_col_by_name(table("vt"), "b"));
    const KIV_COLUMN_ID ownCol = sch_col_constant(sch_find_col_by_name(table("own"), "id"));
    const std::string refused = std::to_string(eINVCOLID) + " vtCursorReadColumnIntoValue";
    for (const bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback);
        tables_[0] = recordingTable(tables_[0].tableId);
        if (!withCallback) tables_[0].vtReadColumnIntoValue = nullptr;
        for (const KIV_COLUMN_ID col : {colB + 1, ownCol, sch_tbl_constant(table("vt"))}) {
            SCOPED_TRACE(col);
            clearRecord();
            seen = Seen{};
            KIV_VALUE value{};
            EXPECT_EQ(eINVCOLID, c->fcns->readColValue(c, col, 0, &value));
            EXPECT_EQ("", seen.which);
            EXPECT_EQ(refused, recorded());
        }
    }
}

// A comparison hands back the callback's order as the cursor's.
TEST_F(VtabCursorTest, AComparisonAnswersInTheCursorsOrder) {
    registerVirtual(db_, tables_, &regCtx_, 8);
    KIV_CURSOR a = scan(), b = scan();
    ASSERT_NE(nullptr, b);
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    ASSERT_EQ(sOKAY, a->fcns->compare(a, b, &cmp));
    EXPECT_EQ(CURSOR_AFTER, cmp); // the callback says KIV_GT
}

// The other cursor of a move or comparison must stand on a virtual table
// too: its position is its system context. A cursor without a context has
// none to give.
TEST_F(VtabCursorTest, TheOtherCursorNeedsAVirtualTableContext) {
    registerVirtual(db_, tables_, &regCtx_, 8);
    KIV_CURSOR c = scan();
    KIV_CURSOR stored = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &stored));
    cursors_.push_back(stored);
    ASSERT_EQ(sOKAY, initializeRecCursor(db_, table("own"), 0, stored));
    const std::string refused = std::to_string(eVTNOTREGISTERED) + " cursorGetVirtualTableContext";
    clearRecord();
    EXPECT_EQ(eVTNOTREGISTERED, c->fcns->moveToPosition(c, stored));
    EXPECT_EQ(refused, recorded());
    KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    clearRecord();
    EXPECT_EQ(eVTNOTREGISTERED, c->fcns->compare(c, stored, &cmp));
    EXPECT_EQ(refused, recorded());
    EXPECT_EQ("", seen.which) << "no callback ran";

    KIV_VT_CTX_S *ctx = nullptr;
    clearRecord();
    EXPECT_EQ(eVTNOTREGISTERED, cursorGetVirtualTableContext(stored, &ctx));
    EXPECT_EQ(refused, recorded());
    EXPECT_EQ(nullptr, ctx);
    ASSERT_EQ(sOKAY, cursorGetVirtualTableContext(c, &ctx));
    EXPECT_EQ(c->vtCtx, ctx);
}

// A key move hands the key's public id and the values that count: a search
// value that counts all its elements (num 0) gives all of them.
TEST_F(VtabCursorTest, AKeyMoveCountsTheValuesItHandsOver) {
    registerVirtual(db_, tables_, &regCtx_, 8);
    KIV_CURSOR c = scan();
    ASSERT_NE(nullptr, c);
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(table("vt"));
    ASSERT_NE(nullptr, pk);
    ASSERT_EQ(1u, sch_key_num_elems(pk));
    KIV_VALUE v[1] = {};
    for (uint16_t num : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(num);
        _KIV_SEARCH_VAL sv{};
        sv.ki = pk;
        sv.values = v;
        sv.num_elems = 1;
        sv.num = num;
        seen = Seen{};
        seen.answer = sNOTFOUND;
        EXPECT_EQ(sNOTFOUND, c->fcns->moveToKey(c, pk, &sv)) << "as the callback said";
        EXPECT_EQ(sch_key_constant(pk), seen.keyId);
        EXPECT_EQ(v, seen.ptr);
        EXPECT_EQ(1u, seen.count);
    }
}

// Freeing a cursor of either kind calls the table's close once with the
// cursor's own context; a table without close is freed all the same.
TEST_F(VtabCursorTest, AFreeClosesOnceWithTheCursorsContext) {
    registerVirtual(db_, tables_, &regCtx_, 8);
    for (bool singleton : {false, true}) {
        SCOPED_TRACE(singleton);
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
        ASSERT_EQ(sOKAY, singleton ? initializeSingletonCursor(db_, table("vt"), 0, c)
                                   : initializeRecCursor(db_, table("vt"), 0, c));
        VTSYS_CTX sys = c->vtCtx->sysCtx;
        seen = Seen{};
        ASSERT_EQ(sOKAY, cursorFree(c));
        EXPECT_EQ(1, seen.closes);
        EXPECT_EQ(sys, seen.sys);
        EXPECT_EQ(&regCtx_, seen.reg);
    }
    tables_[0].vtClose = nullptr;
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
    ASSERT_EQ(sOKAY, initializeSingletonCursor(db_, table("vt"), 0, c));
    seen = Seen{};
    ASSERT_EQ(sOKAY, cursorFree(c));
    EXPECT_EQ(0, seen.closes);
    EXPECT_EQ(tags, psp_liveTagCount());
}

// The registration's one allocation failing leaves the handle without a
// registration; once made, the record is reused by every later call.
TEST_F(VtabCursorTest, AFailedRegistrationLeavesNone) {
    ASSERT_EQ(nullptr, db_->pVT);
    kiv::fault::failAllocAt(1);
    const KIV_RETCODE rc = dbRegisterVirtualTables(db_, tables_.data(), 1, &regCtx_, 8);
    const bool failed = kiv::fault::allocFailed();
    kiv::fault::reset();
    ASSERT_TRUE(failed);
    EXPECT_EQ(eNOMEMORY, rc);
    EXPECT_EQ(nullptr, db_->pVT);

    ASSERT_EQ(sOKAY, dbRegisterVirtualTables(db_, tables_.data(), 1, &regCtx_, 8));
    const VTAB_DATA_S *made = db_->pVT;
    ASSERT_NE(nullptr, made);
    kiv::fault::failAllocAt(1);
    int other = 0;
    const KIV_RETCODE again = dbRegisterVirtualTables(db_, tables_.data(), 1, &other, 0);
    const bool allocated = kiv::fault::allocsSeen() != 0;
    kiv::fault::reset();
    EXPECT_EQ(sOKAY, again);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(made, db_->pVT);
    EXPECT_EQ(&other, db_->pVT->regCtx);
    EXPECT_EQ(0u, db_->pVT->sysCtxSize);
}

} // namespace
