// cursor_guard_test.cpp - the cursor calls' guard on cursor records of each
// kind and status, on an open and a precommitted database and without one
// (the sentinels, a cursor cut from its database): the answer, the status
// left on the database's error record and what the exit step reports.
#include <gtest/gtest.h>

#include <string>

#include "guard_fixture.h"

namespace kivtest {
namespace {

enum class Db { None, Open, Precommitted };

// What the guard leaves on the database's error record.
enum class Effect {
    Untouched, // answered at once, or no database
    Reset,     // let through: status sOKAY
    Raised,    // refused: status = the code, reported by the exit step
};

struct CursorCase {
    const char *name;
    Db db;
    KIV_CURSOR_TYPE type;
    KIV_PRIVATE_CURSOR_STATUS status;
    int32_t api;
    KIV_RETCODE expected;
    Effect effect;
};

constexpr KIV_CURSOR_TYPE kAllocated = CURSOR_TYPE_ALLOCATED;
constexpr KIV_CURSOR_TYPE kSingleton = CURSOR_TYPE_SINGLETON;
constexpr KIV_CURSOR_TYPE kRecScan = CURSOR_TYPE_REC_SCAN;
constexpr KIV_PRIVATE_CURSOR_STATUS kAtRow = CURSOR_STATUS_AT_ROW;
constexpr KIV_PRIVATE_CURSOR_STATUS kRowGone = CURSOR_STATUS_ROW_GONE;

const CursorCase kCases[] = {
    // An allocated cursor answers its type and database, and may be closed
    // or freed; nothing else.
    {"allocated type", Db::Open, kAllocated, 0, KIV_CURSORGETTYPE, sOKAY, Effect::Untouched},
    {"allocated database", Db::Open, kAllocated, 0, KIV_CURSORGETDATABASE, sOKAY, Effect::Untouched},
    {"allocated close", Db::Open, kAllocated, 0, KIV_CURSORCLOSE, sOKAY, Effect::Reset},
    {"allocated free", Db::Open, kAllocated, 0, KIV_CURSORFREE, sOKAY, Effect::Reset},
    {"allocated move", Db::Open, kAllocated, 0, KIV_CURSORMOVETOFIRST, eINVCURSOROP, Effect::Raised},
    {"allocated status", Db::Open, kAllocated, 0, KIV_CURSORGETSTATUS, eINVCURSOROP, Effect::Raised},
    // Rows, sets and tables gone: every call but close and free refused.
    {"singleton row gone", Db::Open, kSingleton, kRowGone, KIV_CURSORREADROW, eSINGLETONDELETED, Effect::Raised},
    {"singleton row gone close", Db::Open, kSingleton, kRowGone, KIV_CURSORCLOSE, sOKAY, Effect::Reset},
    {"singleton row gone free", Db::Open, kSingleton, kRowGone, KIV_CURSORFREE, sOKAY, Effect::Reset},
    {"key scan row gone", Db::Open, CURSOR_TYPE_KEY_SCAN, kRowGone, KIV_CURSORREADCOLUMN, eDELETED, Effect::Raised},
    {"key scan row gone close", Db::Open, CURSOR_TYPE_KEY_SCAN, kRowGone, KIV_CURSORCLOSE, sOKAY, Effect::Reset},
    {"set gone", Db::Open, CURSOR_TYPE_SET_SCAN, CURSOR_STATUS_SET_GONE, KIV_CURSORMOVETONEXT, eOWNERDELETED,
     Effect::Raised},
    {"set gone close", Db::Open, CURSOR_TYPE_SET_SCAN, CURSOR_STATUS_SET_GONE, KIV_CURSORCLOSE, sOKAY, Effect::Reset},
    {"dropped", Db::Open, kRecScan, CURSOR_STATUS_DROPPED, KIV_CURSORGETCOUNT, eDROPPED, Effect::Raised},
    {"dropped free", Db::Open, kRecScan, CURSOR_STATUS_DROPPED, KIV_CURSORFREE, sOKAY, Effect::Reset},
    {"on a row", Db::Open, kRecScan, kAtRow, KIV_CURSORMOVETONEXT, sOKAY, Effect::Reset},
    {"on a row type", Db::Open, kRecScan, kAtRow, KIV_CURSORGETTYPE, sOKAY, Effect::Reset},
    {"deleted row is no gone row", Db::Open, kRecScan, CURSOR_STATUS_DELETED, KIV_CURSORGETROWSTATUS, sOKAY,
     Effect::Reset},
    // While the update is precommitted a cursor can only be freed (and an
    // allocated one still answers its type and database).
    {"precommitted move", Db::Precommitted, kRecScan, kAtRow, KIV_CURSORMOVETOFIRST, ePRECOMMITTED, Effect::Raised},
    {"precommitted close", Db::Precommitted, kRecScan, kAtRow, KIV_CURSORCLOSE, ePRECOMMITTED, Effect::Raised},
    {"precommitted database", Db::Precommitted, kRecScan, kAtRow, KIV_CURSORGETDATABASE, ePRECOMMITTED, Effect::Raised},
    {"precommitted type", Db::Precommitted, kRecScan, kAtRow, KIV_CURSORGETTYPE, ePRECOMMITTED, Effect::Raised},
    {"precommitted free", Db::Precommitted, kRecScan, kAtRow, KIV_CURSORFREE, sOKAY, Effect::Reset},
    {"precommitted allocated type", Db::Precommitted, kAllocated, 0, KIV_CURSORGETTYPE, sOKAY, Effect::Untouched},
    {"precommitted allocated database", Db::Precommitted, kAllocated, 0, KIV_CURSORGETDATABASE, sOKAY,
     Effect::Untouched},
    {"precommitted allocated move", Db::Precommitted, kAllocated, 0, KIV_CURSORMOVETOFIRST, ePRECOMMITTED,
     Effect::Raised},
    {"precommitted allocated close", Db::Precommitted, kAllocated, 0, KIV_CURSORCLOSE, ePRECOMMITTED, Effect::Raised},
    {"precommitted allocated free", Db::Precommitted, kAllocated, 0, KIV_CURSORFREE, sOKAY, Effect::Reset},
    {"precommitted row gone", Db::Precommitted, kSingleton, kRowGone, KIV_CURSORREADROW, ePRECOMMITTED, Effect::Raised},
    // The sentinels answer status, type and free, pass a close, and refuse
    // the rest bare; so does a cursor cut from its database.
    {"before first status", Db::None, CURSOR_TYPE_BEFORE_FIRST, CURSOR_STATUS_BEFORE_FIRST, KIV_CURSORGETSTATUS, sOKAY,
     Effect::Untouched},
    {"before first type", Db::None, CURSOR_TYPE_BEFORE_FIRST, CURSOR_STATUS_BEFORE_FIRST, KIV_CURSORGETTYPE, sOKAY,
     Effect::Untouched},
    {"before first free", Db::None, CURSOR_TYPE_BEFORE_FIRST, CURSOR_STATUS_BEFORE_FIRST, KIV_CURSORFREE, sOKAY,
     Effect::Untouched},
    {"before first close", Db::None, CURSOR_TYPE_BEFORE_FIRST, CURSOR_STATUS_BEFORE_FIRST, KIV_CURSORCLOSE, sOKAY,
     Effect::Untouched},
    {"before first move", Db::None, CURSOR_TYPE_BEFORE_FIRST, CURSOR_STATUS_BEFORE_FIRST, KIV_CURSORMOVETONEXT,
     eINVCURSOROP, Effect::Untouched},
    {"after last status", Db::None, CURSOR_TYPE_AFTER_LAST, CURSOR_STATUS_AFTER_LAST, KIV_CURSORGETSTATUS, sOKAY,
     Effect::Untouched},
    {"after last read", Db::None, CURSOR_TYPE_AFTER_LAST, CURSOR_STATUS_AFTER_LAST, KIV_CURSORREADROW, eINVCURSOROP,
     Effect::Untouched},
    {"cut from its database", Db::None, kRecScan, kAtRow, KIV_CURSORGETTYPE, eINVCURSOROP, Effect::Untouched},
    {"cut from its database close", Db::None, kRecScan, kAtRow, KIV_CURSORCLOSE, sOKAY, Effect::Untouched},
};

class CursorGuard : public GuardTest, public ::testing::WithParamInterface<CursorCase> {};

// The guard's answer, the status it leaves, and the exit step's report:
// the callback runs exactly for the refusals raised on a database.
TEST_P(CursorGuard, AnswerStatusAndReport) {
    const CursorCase &c = GetParam();
    KIV_DB db = c.db == Db::Open ? openDbHandle() : c.db == Db::Precommitted ? precommittedDb() : nullptr;
    if (c.db != Db::None) {
        ASSERT_NE(nullptr, db);
        record(db);
        ASSERT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, sNOTFOUND)); // left by an earlier call
    }
    KIV_CURSOR_S cursor{};
    cursor.magic = KIV_CURSOR_MAGIC;
    cursor.type = c.type;
    cursor.status = c.status;
    cursor.db = db;

    const KIV_RETCODE rc = cursor_enter(&cursor, c.api);
    EXPECT_EQ(c.expected, rc);
    EXPECT_EQ(rc, cursor_exit(&cursor, c.api, rc));
    if (db == nullptr) return;
    switch (c.effect) {
        case Effect::Untouched:
            EXPECT_EQ(sNOTFOUND, status(db));
            EXPECT_TRUE(calls_.empty());
            break;
        case Effect::Reset:
            EXPECT_EQ(sOKAY, status(db));
            EXPECT_TRUE(calls_.empty());
            break;
        case Effect::Raised:
            EXPECT_EQ(c.expected, status(db));
            ASSERT_EQ(1u, calls_.size());
            EXPECT_EQ(c.expected, calls_[0].code);
            ASSERT_NE(nullptr, kivApiName(c.api));
            EXPECT_EQ(defaultMessage(kivApiName(c.api), c.expected), calls_[0].message);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorGuard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CursorCase> &param) {
                             std::string n = param.param.name;
                             for (char &ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

using CursorGuardHandle = GuardTest;

// NULL and a record without the cursor magic are refused bare: the
// database behind it is not touched, and the exit step reports nothing.
TEST_F(CursorGuardHandle, BadCursorsAreReturnedBare) {
    EXPECT_EQ(eINVNULLARG, cursor_enter(nullptr, KIV_CURSORREADROW));
    EXPECT_EQ(eINVNULLARG, cursor_exit(nullptr, KIV_CURSORREADROW, eINVNULLARG));

    KIV_DB db = openDbHandle();
    ASSERT_NE(nullptr, db);
    record(db);
    ASSERT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, sNOTFOUND));
    KIV_CURSOR_S cursor{};
    cursor.magic = 0; // freed
    cursor.type = CURSOR_TYPE_REC_SCAN;
    cursor.status = CURSOR_STATUS_ROW_GONE;
    cursor.db = db;
    for (int32_t api : {KIV_CURSORREADROW, KIV_CURSORCLOSE, KIV_CURSORFREE}) {
        EXPECT_EQ(eINVCURSORID, cursor_enter(&cursor, api));
        EXPECT_EQ(eINVCURSORID, cursor_exit(&cursor, api, eINVCURSORID));
    }
    EXPECT_EQ(sNOTFOUND, status(db));
    EXPECT_TRUE(calls_.empty());
}

} // namespace
} // namespace kivtest
