// cursor_api_args_test.cpp - the argument checks of the public cursor
// calls: every required pointer left NULL, the second cursor of a move or
// comparison, buffer and count limits, keys of another table, positions
// without a row, and the calls not offered. Each refusal comes back, is
// recorded on the handle, reaches the error callback once with the call's
// name, and leaves the cursor where it stood.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cursor_api_fixture.h"

namespace {

using kivtest::CursorApiTest;
using kivtest::i32;
using kivtest::null;

// Adds two helpers to the shared fixture: one places a cursor on a known row, the other checks how
// a refusal was reported. The tests lean on the inherited calls_ log, which collects callback
// reports until it is cleared, so a test has to clear it just before the call it judges.
class CursorApiArgs : public CursorApiTest {
  protected:
    // A walk in n order standing on n = 2 (row 5).
    KIV_CURSOR onRow2() {
        // The first move lands on n = 1 and the second on n = 2. The checks are EXPECT, not
        // ASSERT, because a fatal gtest assertion can't be used in a function that returns a
        // value. A failed step therefore still returns the cursor, and the caller goes on with it.
        KIV_CURSOR c = byN();
        EXPECT_EQ(sOKAY, kiv_cursorMoveToFirst(c));
        EXPECT_EQ(sOKAY, kiv_cursorMoveToNext(c));
        EXPECT_EQ("2", nOf(c));
        return c;
    }
    // The refusal reached the callback once, with the call's name.
    void expectReported(KIV_RETCODE code, const char *fn) {
        // This one is fatal because the next lines index calls_[0], which an empty log doesn't
        // have. It leaves only this helper, not the calling test. The exact count of one also
        // fails if an earlier report was left in the log.
        ASSERT_EQ(1u, calls_.size()) << fn;
        EXPECT_EQ(code, calls_[0].code) << fn;
        // find gives 0 only when the message starts with this text. The blank after the name makes
        // it match whole: "Error in kiv_cursorReadColumn " is no prefix of a message about
        // kiv_cursorReadColumnIntoString.
        EXPECT_EQ(0u, calls_[0].message.find(std::string("Error in ") + fn + " ")) << calls_[0].message;
        EXPECT_EQ(code, recordedCode()) << fn;
    }
};

// One row of the table below. The call gets the standing cursor and a place for a new one, and
// uses whichever it needs, so cursor calls and database calls fit the same signature.
struct NullCase {
    const char *fn; // the public name the callback reports
    std::function<KIV_RETCODE(KIV_CURSOR, KIV_CURSOR *)> call;
};

// Every required pointer, one at a time. The cursor handed in stands on a
// row; out is where a call that hands out a cursor would put it.
TEST_F(CursorApiArgs, ANullRequiredArgumentIsRefusedAndReported) {
    // The remaining arguments are ordinary ones, so the null pointer is what gets refused. Where a
    // null pointer comes with length 0, as in kiv_cursorMoveToKey, the answer must still be
    // eINVNULLARG and not a complaint about the length. Lambdas that capture this use the
    // fixture's id helpers when they run, not when the table is built.
    const std::vector<NullCase> cases = {
        {"kiv_cursorGetType", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetType(c, nullptr); }},
        {"kiv_cursorGetDatabase", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetDatabase(c, nullptr); }},
        {"kiv_cursorGetTable", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetTable(c, nullptr); }},
        {"kiv_cursorGetTableId", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetTableId(c, nullptr); }},
        {"kiv_cursorGetRowId", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetRowId(c, nullptr); }},
        {"kiv_cursorGetRowStatus", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetRowStatus(c, nullptr); }},
        {"kiv_cursorGetMemberCount",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetMemberCount(c, refId(), nullptr); }},
        {"kiv_cursorGetCount", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetCount(c, nullptr); }},
        {"kiv_cursorGetStatus", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetStatus(c, nullptr); }},
        {"kiv_cursorIsBeforeFirst", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorIsBeforeFirst(c, nullptr); }},
        {"kiv_cursorIsAfterLast", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorIsAfterLast(c, nullptr); }},
        {"kiv_cursorMoveToKey",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorMoveToKey(c, keyId("n"), nullptr, 0); }},
        {"kiv_cursorMoveToSearchKey",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorMoveToSearchKey(c, keyId("n"), nullptr); }},
        {"kiv_cursorMoveToSearchKey",
         [this](KIV_CURSOR c, KIV_CURSOR *) {
             // The row before passes no search key at all; here the struct exists but the pointer
             // inside it is null. Both levels must give the same code under the same name.
             const KIV_SEARCH_KEY noValue{nullptr, 0, 0, 0};
             return kiv_cursorMoveToSearchKey(c, keyId("n"), &noValue);
         }},
        {"kiv_cursorMoveToValue",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorMoveToValue(c, keyId("n"), nullptr, 1); }},
        {"kiv_cursorMoveToSearchValue",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorMoveToSearchValue(c, keyId("n"), nullptr); }},
        {"kiv_cursorMoveToSearchValue",
         [this](KIV_CURSOR c, KIV_CURSOR *) {
             // The same second level for search values: a struct that is there, holding a null
             // pointer.
             const KIV_SEARCH_VALUE noValues{nullptr, 1, 0};
             return kiv_cursorMoveToSearchValue(c, keyId("n"), &noValues);
         }},
        {"kiv_cursorComparePosition",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorComparePosition(c, scan(), nullptr); }},
        {"kiv_cursorReadRow", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadRow(c, nullptr, 0, nullptr); }},
        {"kiv_cursorReadRowIntoValues",
         [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadRowIntoValues(c, nullptr, 4); }},
        {"kiv_cursorReadColumn",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadColumn(c, colId("n"), nullptr, 0, nullptr); }},
        {"kiv_cursorReadColumnIntoString",
         [this](KIV_CURSOR c, KIV_CURSOR *) {
             // The room of 16 is large enough to be accepted, which leaves the null buffer as the
             // fault. A room of 0 or 1 would bring in eBADDATALEN, tested further down.
             return kiv_cursorReadColumnIntoString(c, colId("n"), nullptr, 16, nullptr);
         }},
        {"kiv_cursorReadColumnIntoValue",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadColumnIntoValue(c, colId("n"), 0, nullptr); }},
        {"kiv_cursorReadColumnsIntoValues",
         [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadColumnsIntoValues(c, nullptr, 1); }},
        {"kiv_cursorReadKey",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadKey(c, keyId("n"), nullptr, 0, nullptr); }},
        {"kiv_cursorReadKeyIntoValue",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorReadKeyIntoValue(c, keyId("n"), nullptr, 1); }},
        {"kiv_cursorUpdateRow", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorUpdateRow(c, nullptr, 0); }},
        {"kiv_cursorUpdateColumnByValue",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorUpdateColumnByValue(c, colId("n"), nullptr); }},
        {"kiv_cursorUpdateColumnsByValue",
         [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorUpdateColumnsByValue(c, nullptr, 1); }},
        // The calls that hand out cursors: pCursor itself.
        {"kiv_cursorGetClone", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetClone(c, nullptr); }},
        {"kiv_cursorGetRowsInReverseOrder",
         [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetRowsInReverseOrder(c, nullptr); }},
        {"kiv_cursorGetRowsAtPosition",
         [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetRowsAtPosition(c, nullptr); }},
        {"kiv_cursorGetRowsByKeyAtPosition",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetRowsByKeyAtPosition(c, keyId("n"), nullptr); }},
        {"kiv_cursorGetSelf", [](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetSelf(c, nullptr); }},
        {"kiv_cursorGetOwnerRow",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetOwnerRow(c, refId(), nullptr); }},
        {"kiv_cursorGetMemberRows",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetMemberRows(c, refId(), nullptr); }},
        {"kiv_cursorGetSiblingRows",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetSiblingRows(c, refId(), nullptr); }},
        {"kiv_cursorGetSiblingRowsAtPosition",
         [this](KIV_CURSOR c, KIV_CURSOR *) { return kiv_cursorGetSiblingRowsAtPosition(c, refId(), nullptr); }},
        {"kiv_dbAllocCursor", [this](KIV_CURSOR, KIV_CURSOR *) { return kiv_dbAllocCursor(db_, nullptr); }},
        {"kiv_dbGetRows", [this](KIV_CURSOR, KIV_CURSOR *) { return kiv_dbGetRows(db_, tableId("item"), nullptr); }},
        {"kiv_dbGetRowsAtRowId",
         [this](KIV_CURSOR, KIV_CURSOR *) { return kiv_dbGetRowsAtRowId(db_, tableId("item"), rid(1), nullptr); }},
        {"kiv_dbGetRowsByKey",
         [this](KIV_CURSOR, KIV_CURSOR *) { return kiv_dbGetRowsByKey(db_, keyId("n"), nullptr); }},
        {"kiv_dbGetRowsByKeyInKeyRange",
         [this](KIV_CURSOR, KIV_CURSOR *) {
             return kiv_dbGetRowsByKeyInKeyRange(db_, keyId("n"), nullptr, 0, nullptr, 0, nullptr);
         }},
        // The search arguments, with a place for the cursor.
        {"kiv_dbGetRowsByKeyAtKey",
         [this](KIV_CURSOR, KIV_CURSOR *out) { return kiv_dbGetRowsByKeyAtKey(db_, keyId("n"), nullptr, 0, out); }},
        {"kiv_dbGetRowsByKeyAtSearchKey",
         [this](KIV_CURSOR, KIV_CURSOR *out) { return kiv_dbGetRowsByKeyAtSearchKey(db_, keyId("n"), nullptr, out); }},
        {"kiv_dbGetRowsByKeyAtValue",
         [this](KIV_CURSOR, KIV_CURSOR *out) { return kiv_dbGetRowsByKeyAtValue(db_, keyId("n"), nullptr, 1, out); }},
        {"kiv_dbGetRowsByKeyAtSearchValue",
         [this](KIV_CURSOR, KIV_CURSOR *out) {
             return kiv_dbGetRowsByKeyAtSearchValue(db_, keyId("n"), nullptr, out);
         }},
        {"kiv_dbGetRowsRtreeSearchKey",
         [this](KIV_CURSOR, KIV_CURSOR *out) {
             // The name expected from the callback here is kiv_dbGetRowsRtreeSearchKey, which
             // differs from the function called. fn has to hold the reported name, since
             // expectReported compares it with the message.
             return kiv_dbGetRowsByKeyInRtreeKeyRange(db_, keyId("box"), nullptr, out);
         }},
    };
    // One cursor serves all the cases, so a position disturbed by one of them would carry over
    // into those that follow and into the final walk.
    KIV_CURSOR c = onRow2();
    for (const NullCase &nc : cases) {
        SCOPED_TRACE(nc.fn);
        // Without this the second case would find two reports in the log and fail the exact count
        // in expectReported.
        calls_.clear();
        // The position is read straight from the cursor's fields, so no public call comes between
        // clearing the log and the call under test.
        const KIV_PRIVATE_CURSOR_STATUS status = c->status;
        const KIV_ROWID_T row = c->curr_row;
        // It starts null so that a handle written in spite of the refusal shows up. This tells
        // something for the rows that pass out on; the others ignore it.
        KIV_CURSOR out = nullptr;
        EXPECT_EQ(eINVNULLARG, nc.call(c, &out));
        expectReported(eINVNULLARG, nc.fn);
        EXPECT_EQ(nullptr, out) << "no cursor handed out";
        EXPECT_EQ(status, c->status);
        EXPECT_EQ(row, c->curr_row);
    }
    // This uses up the walk, so it comes after the loop. Had one case moved the cursor a row
    // ahead, the result would be "4 5 6" instead.
    EXPECT_EQ("3 4 5 6", rest(c)) << "the walk goes on from row 2";
}

// The sentinels are handed out without a database: a NULL place comes back
// bare, with nothing recorded.
TEST_F(CursorApiArgs, TheSentinelsNeedAPlaceAndAnswerTheirKind) {
    // The log is cleared once for the whole test. The emptiness check at the end therefore covers
    // the type and status questions, the refused one and the free as well.
    calls_.clear();
    EXPECT_EQ(eINVNULLARG, kiv_kivGetBeforeFirst(nullptr));
    EXPECT_EQ(eINVNULLARG, kiv_kivGetAfterLast(nullptr));
    EXPECT_TRUE(calls_.empty());
    KIV_CURSOR before = nullptr, after = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivGetBeforeFirst(&before));
    ASSERT_EQ(sOKAY, kiv_kivGetAfterLast(&after));
    // The variable is reused for both sentinels. If the second call wrote nothing, it would still
    // hold CURSOR_TYPE_BEFORE_FIRST and the second comparison would fail.
    KIV_CURSOR_TYPE type = 0;
    EXPECT_EQ(sOKAY, kiv_cursorGetType(before, &type));
    EXPECT_EQ(CURSOR_TYPE_BEFORE_FIRST, type);
    EXPECT_EQ(sOKAY, kiv_cursorGetType(after, &type));
    EXPECT_EQ(CURSOR_TYPE_AFTER_LAST, type);
    // Kind and position are separate answers with separate constants: CURSOR_TYPE_BEFORE_FIRST is
    // what the cursor is, CURSOR_BEFORE_FIRST is where it stands.
    EXPECT_EQ(CURSOR_BEFORE_FIRST, status(before));
    EXPECT_EQ(CURSOR_AFTER_LAST, status(after));
    // They belong to no database: the other questions are refused bare.
    KIV_BOOL_T yes = KIV_FALSE;
    EXPECT_EQ(eINVCURSOROP, kiv_cursorIsBeforeFirst(before, &yes));
    // Freeing a sentinel succeeds without ending it, so code that frees whatever cursor it was
    // given needs no special case. The status question that follows shows the handle still
    // answers.
    EXPECT_EQ(sOKAY, kiv_cursorFree(before)) << "never freed";
    EXPECT_EQ(CURSOR_BEFORE_FIRST, status(before));
    EXPECT_TRUE(calls_.empty());
}

// The other cursor of a move or a comparison: missing, not a cursor, or a
// cursor without rows. The refusal is raised on the first cursor's handle.
TEST_F(CursorApiArgs, TheOtherCursorMustBeACursorWithRows) {
    KIV_CURSOR c = onRow2();
    // This is real, readable memory with a non-null address, so the refusal has to come from
    // looking at the magic field. It must outlive the case table, which keeps its address.
    KIV_CURSOR_S notACursor{};
    notACursor.magic = 0x12345678u;
    KIV_CURSOR allocated = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbAllocCursor(db_, &allocated));
    keep(allocated);
    struct Case {
        const char *name;
        KIV_CURSOR other;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"missing", nullptr, eINVNULLARG},
        {"no cursor", &notACursor, eINVCURSORID},
        {"only allocated", allocated, eINVCURSOROP},
    };
    // eINVCURSORID is recorded on the first cursor's handle, but the exit
    // step hands no callback a code that says a cursor is none.
    auto expectSeen = [&](KIV_RETCODE code, const char *fn) {
        // Both functions return void, so this return simply ends the lambda after the full check.
        // The lines below handle the one code that is recorded but not called back.
        if (code != eINVCURSORID) return expectReported(code, fn);
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(code, recordedCode());
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        calls_.clear();
        EXPECT_EQ(k.code, kiv_cursorMoveToPosition(c, k.other));
        expectSeen(k.code, "kiv_cursorMoveToPosition");
        // The recorded info carries the call's name without the kiv_ prefix, while the callback
        // message has it in full. This is checked for all three cases, including the one that
        // reaches no callback.
        EXPECT_EQ("cursorMoveToPosition", recordedInfo());
        calls_.clear();
        // Set to a known value beforehand, so that the check after the refusal can tell whether
        // the output was overwritten.
        KIV_CURSOR_COMPARE order = CURSOR_AFTER;
        EXPECT_EQ(k.code, kiv_cursorComparePosition(c, k.other, &order));
        expectSeen(k.code, "kiv_cursorComparePosition");
        EXPECT_EQ(CURSOR_AFTER, order) << "nothing written";
        EXPECT_EQ("2", nOf(c)) << "the cursor stays";
    }
}

// Buffers and counts below what any read can use.
TEST_F(CursorApiArgs, ReadsRefuseARoomOfOneByteAndZeroColumns) {
    KIV_CURSOR c = onRow2();
    // A room of 1 could hold just the terminator and is refused like 0. The smallest accepted room
    // is 2, tried after the loop: the name "e" plus its terminator fills it exactly, so the answer
    // is sOKAY and not a truncation.
    for (size_t room : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(room);
        calls_.clear();
        char text[4] = {'x', 'x', 'x', 'x'};
        size_t outBytes = 99;
        EXPECT_EQ(eBADDATALEN, kiv_cursorReadColumnIntoString(c, colId("name"), text, room, &outBytes));
        expectReported(eBADDATALEN, "kiv_cursorReadColumnIntoString");
        EXPECT_EQ('x', text[0]) << "nothing written";
        EXPECT_EQ(99u, outBytes);
    }
    char text[4] = {};
    EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoString(c, colId("name"), text, 2, nullptr)) << "one character fits";
    EXPECT_STREQ("e", text);

    calls_.clear();
    // The array holds one entry with a real column, which leaves the count of 0 as the fault. The
    // value starts out empty, and a status still at vsNOVAL afterwards shows that the column
    // wasn't read.
    KIV_COLUMN_VALUE_EX values[1] = {{colId("n"), {}, 0}};
    EXPECT_EQ(eINVARG, kiv_cursorReadColumnsIntoValues(c, values, 0));
    expectReported(eINVARG, "kiv_cursorReadColumnsIntoValues");
    EXPECT_EQ(vsNOVAL, values[0].value.status) << "nothing read";
}

// A status cursor stands on no row of the table: there is no order between
// it and a walk, whichever side it is on.
TEST_F(CursorApiArgs, AKeyCursorAndAStatusCursorHaveNoOrder) {
    KIV_CURSOR key = onRow2();
    KIV_CURSOR st = statusCursor();
    // Both argument orders must give the same code, name and recorded info. A check made on just
    // one of the two cursors would pass one round and fail the other.
    for (bool keyFirst : {true, false}) {
        SCOPED_TRACE(keyFirst ? "key cursor first" : "status cursor first");
        calls_.clear();
        KIV_CURSOR_COMPARE order = CURSOR_EQUAL;
        EXPECT_EQ(eINVCURSOROP,
                  keyFirst ? kiv_cursorComparePosition(key, st, &order) : kiv_cursorComparePosition(st, key, &order));
        expectReported(eINVCURSOROP, "kiv_cursorComparePosition");
        EXPECT_EQ("cursorComparePosition", recordedInfo());
    }
}

// A key is read from the row the cursor stands on, of the cursor's table.
TEST_F(CursorApiArgs, AKeyIsReadOnlyFromARowOfItsTable) {
    KIV_CURSOR c = onRow2();
    std::vector<uint8_t> buff(64);
    calls_.clear();
    // The cursor stands on a good row and the buffer has space, so what is refused is the key,
    // which belongs to table own while the cursor walks item.
    EXPECT_EQ(eINVCURSORKEY, kiv_cursorReadKey(c, keyId("id", "own"), buff.data(), buff.size(), nullptr));
    expectReported(eINVCURSORKEY, "kiv_cursorReadKey");
    EXPECT_EQ("cursorReadKey", recordedInfo());

    // Between rows: a value sought in vain, and a row id without row.
    const std::vector<uint8_t> absent = keyStruct("n", {i32(40)});
    KIV_CURSOR between = byN();
    // The n values of the walk end at 6, so 40 matches none. sNOTFOUND is no failure here: the
    // cursor stays usable but has no current row.
    ASSERT_EQ(sNOTFOUND, kiv_cursorMoveToKey(between, keyId("n"), absent.data(), absent.size()));
    KIV_CURSOR gap = nullptr;
    // The call hands out a cursor even though it answers sNOTFOUND, so the handle has to be looked
    // after just as on success.
    ASSERT_EQ(sNOTFOUND, kiv_dbGetRowsAtRowId(db_, tableId("item"), rid(9), &gap));
    keep(gap);
    KIV_CURSOR ended = scan();
    // Three ways of having no current row, which must not be told apart. Key and buffer are good
    // ones, so eNOCURRENTROW can only come from the position.
    for (KIV_CURSOR k : {between, gap, ended}) {
        calls_.clear();
        EXPECT_EQ(eNOCURRENTROW, kiv_cursorReadKey(k, keyId("n"), buff.data(), buff.size(), nullptr));
        expectReported(eNOCURRENTROW, "kiv_cursorReadKey");
        EXPECT_EQ("cursorReadKey", recordedInfo());
    }
    size_t out = 0;
    EXPECT_EQ(sOKAY, kiv_cursorReadKey(c, keyId("n"), buff.data(), buff.size(), &out));
    // The buffer is larger than the key, so only the first out bytes are compared. Getting the key
    // for n = 2 also shows that c kept its row through the refusal at the start of the test.
    EXPECT_EQ(keyStruct("n", {i32(2)}), std::vector<uint8_t>(buff.begin(), buff.begin() + long(out)));
}

// The arguments are well formed, so eNOTIMPLEMENTED isn't standing in for some other refusal. Such
// a call is still reported and recorded like any other error.
TEST_F(CursorApiArgs, CallsNotOfferedAnswerNotImplemented) {
    KIV_CURSOR c = onRow2();
    calls_.clear();
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_cursorUpdateColumnByString(c, colId("name"), "z", 1));
    expectReported(eNOTIMPLEMENTED, "kiv_cursorUpdateColumnByString");
    EXPECT_EQ("2", nOf(c));
    calls_.clear();
    KIV_CURSOR out = nullptr;
    EXPECT_EQ(eNOTIMPLEMENTED, kiv_cursorGetOwnerRowsOfMembers(c, refId(), refId(), &out));
    expectReported(eNOTIMPLEMENTED, "kiv_cursorGetOwnerRowsOfMembers");
    EXPECT_EQ(nullptr, out);
    // Row 5 is read back: its name must still be "e" and not the "z" passed to the refused update.
    char name[16] = {};
    EXPECT_EQ(sOKAY, kiv_cursorReadColumnIntoString(c, colId("name"), name, sizeof name, nullptr));
    EXPECT_STREQ("e", name) << "nothing changed";
}

} // namespace
