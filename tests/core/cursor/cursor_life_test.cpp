// cursor_life_test.cpp - the life of a cursor: allocated cursors refuse
// every operation and free cleanly; fillers (as the interface's are) given
// a pointer to NULL or the caller's cursor, also with every allocation
// failing in turn; close and free with the blob positions a cursor holds
// in its database; re-filling on a table of another database; the
// sentinels; cloning and reversing in place; cursors on virtual tables;
// and a handle that frees the cursors still linked to it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/blob/blob_io.h"
#include "cursor_fixture.h"
#include "fault_loop.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::calls;
using kivtest::kTestKind;
using kivtest::listed;
using kivtest::positionsOf;
using kivtest::testGetRows;

// Fixture for tests that follow a cursor from allocation to free. A test reads psp_liveTagCount
// before it makes anything and compares at the end, so a leaked cursor shows as tags left over.
// The calls().free and calls().close counters show whether the kind's own functions were reached.
class CursorLife : public kivtest::CursorTest {
  protected:
    // The base fixture is set up first because openCursors builds on it. A fatal failure in
    // openCursors ends SetUp as failed, and gtest then skips the test body, so no test runs on a
    // half-opened database.
    void SetUp() override {
        CursorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openCursors());
    }
    SCH_COL_INFO_C ownCol(const char *name) const { return col(name, "own"); }
    // A blob position of cursor (NULL: the handle's own) on column name.
    BLOB_INFO *position(KIV_CURSOR cursor, const char *name) {
        // Starts as null, so a failed blobGetInfo, which is only an EXPECT here, gives the caller
        // a null pointer and not an indeterminate one.
        BLOB_INFO *bi = nullptr;
        // The position is made in the handle's tree btBlobInfo under the handle's own tag, with
        // the cursor as part of what identifies it. Closing a cursor must therefore take its
        // positions out of a structure that outlives it, which the tests check by counting the
        // tree's entries.
        EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, cursor, ownCol(name), dbi(), db_->head.mtag, &bi));
        return bi;
    }
    // Bytes in use under one tag right now. The live tag count only shows whole tags left behind;
    // this finds a block that was lost inside a tag that is still alive, such as the handle's.
    static int64_t tagBytes(PSP_MEMTAG tag) {
        PSP_TAG_MEM_INFO mi{};
        EXPECT_EQ(sOKAY, psp_getTagMemInfo(tag, &mi));
        return static_cast<int64_t>(mi.used.current);
    }
};

// Every slot of an allocated cursor, called through its table.
struct SlotCall {
    // Used as the trace text, so a failing slot is named in the output.
    const char *slot;
    std::function<KIV_RETCODE(KIV_CURSOR)> call;
};

// Builds one call per slot, with arguments that are just good enough to compile and be refused.
// Several are null, and clone is given the cursor as its own target, so the list fits only cursors
// whose slots refuse before using their arguments. A new slot in the function table needs an entry
// here to be covered.
std::vector<SlotCall> everyRefusingSlot() {
    // The argument objects are static so that the lambdas can name them without capturing, and so
    // that they still exist when the calls run after this function has returned.
    static KIV_VALUE value{};
    static KIV_COLUMN_VALUE cv{};
    static KIV_COLUMN_VALUE_EX cvx{};
    static char buf[16];
    static size_t out = 0;
    static uint64_t count = 0;
    static KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
    static KIV_TABLE_ID tid = 0;
    static KIV_ROWID_T rid = 0;
    static KIV_ROW_STATUS_INFO rs{};
    return {
        {"first", [](KIV_CURSOR c) { return c->fcns->first(c); }},
        {"last", [](KIV_CURSOR c) { return c->fcns->last(c); }},
        {"next", [](KIV_CURSOR c) { return c->fcns->next(c); }},
        {"previous", [](KIV_CURSOR c) { return c->fcns->previous(c); }},
        {"moveToRowId", [](KIV_CURSOR c) { return c->fcns->moveToRowId(c, 1); }},
        {"moveToKey", [](KIV_CURSOR c) { return c->fcns->moveToKey(c, nullptr, nullptr); }},
        {"moveToPosition", [](KIV_CURSOR c) { return c->fcns->moveToPosition(c, cursorBeforeFirst()); }},
        {"compare", [](KIV_CURSOR c) { return c->fcns->compare(c, cursorAfterLast(), &cmp); }},
        {"count", [](KIV_CURSOR c) { return c->fcns->count(c, &count); }},
        {"disconnect", [](KIV_CURSOR c) { return c->fcns->disconnect(c, nullptr); }},
        {"getTableId", [](KIV_CURSOR c) { return c->fcns->getTableId(c, &tid); }},
        {"readRow", [](KIV_CURSOR c) { return c->fcns->readRow(c, buf, sizeof buf, &out); }},
        {"readRowValue", [](KIV_CURSOR c) { return c->fcns->readRowValue(c, &cv, 1); }},
        {"readCol", [](KIV_CURSOR c) { return c->fcns->readCol(c, 1, buf, sizeof buf, &out); }},
        {"readColValue", [](KIV_CURSOR c) { return c->fcns->readColValue(c, 1, 0, &value); }},
        {"readColsValue", [](KIV_CURSOR c) { return c->fcns->readColsValue(c, &cvx, 1); }},
        {"readColString", [](KIV_CURSOR c) { return c->fcns->readColString(c, 1, buf, sizeof buf, &out); }},
        {"readKey", [](KIV_CURSOR c) { return c->fcns->readKey(c, nullptr, buf, sizeof buf, &out); }},
        {"readKeyValue", [](KIV_CURSOR c) { return c->fcns->readKeyValue(c, 1, &cv, 1); }},
        {"updateCol", [](KIV_CURSOR c) { return c->fcns->updateCol(c, 1, buf, sizeof buf); }},
        {"updateColByValue", [](KIV_CURSOR c) { return c->fcns->updateColByValue(c, 1, &value); }},
        {"updateColsByValue", [](KIV_CURSOR c) { return c->fcns->updateColsByValue(c, &cv, 1); }},
        {"updateRow", [](KIV_CURSOR c) { return c->fcns->updateRow(c, buf, sizeof buf); }},
        {"clone", [](KIV_CURSOR c) { return c->fcns->clone(c, KIV_FALSE, c); }},
        {"getMemberCount", [](KIV_CURSOR c) { return c->fcns->getMemberCount(c, 1, &count); }},
        {"getRowId", [](KIV_CURSOR c) { return c->fcns->getRowId(c, &rid); }},
        {"getRowStat", [](KIV_CURSOR c) { return c->fcns->getRowStat(c, &rs); }},
        // The dispatchers: the lock check of an allocated cursor passes, the
        // slot refuses.
        {"cursorMoveToFirst", [](KIV_CURSOR c) { return cursorMoveToFirst(c); }},
        {"cursorReadRow", [](KIV_CURSOR c) { return cursorReadRow(c, buf, sizeof buf, &out); }},
        {"cursorUpdateRow", [](KIV_CURSOR c) { return cursorUpdateRow(c, buf, sizeof buf); }},
    };
}

// Runs each slot against a cursor that was allocated but not filled, then does the same for a
// cursor with no database, where there is no error record to write to.
TEST_F(CursorLife, AnAllocatedCursorRefusesEveryOperationAndFreesCleanly) {
    // Baseline for the whole test: two more tags while the cursor lives, and exactly this number
    // again after each cursorFree.
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(tags + 2, psp_liveTagCount()) << "a cursor has a tag and a row tag";
    EXPECT_EQ(CURSOR_TYPE_ALLOCATED, c->type);
    EXPECT_EQ(&invalidFcns, c->fcns);
    EXPECT_EQ(std::vector<KIV_CURSOR>{c}, listed(db_));
    // All slots are tried on the same cursor, so the type and status checks in the loop also show
    // that a refused call leaves nothing behind that could change the answer of the next one.
    for (const SlotCall &s : everyRefusingSlot()) {
        SCOPED_TRACE(s.slot);
        // Cleared before each call, otherwise the error left by the previous slot would satisfy
        // the check for this one.
        clearRecord();
        EXPECT_EQ(eINVCURSOROP, s.call(c));
        // The record reads as the code alone, or as the code, a space and the name of the raising
        // function. The bare number here means that no function name was given.
        EXPECT_EQ(std::to_string(eINVCURSOROP), recorded()) << "raised with no info";
        EXPECT_EQ(CURSOR_TYPE_ALLOCATED, c->type);
        EXPECT_EQ(CURSOR_STATUS_NOT_AT_ROW, c->status);
    }
    // Close and free must both cope with a cursor that has no table, no context and no kind.
    EXPECT_EQ(sOKAY, cursorClose(c));
    EXPECT_EQ(sOKAY, cursorFree(c));
    EXPECT_TRUE(listed(db_).empty());
    EXPECT_EQ(tags, psp_liveTagCount());

    // Without a database nothing is raised, the code comes back all the same.
    ASSERT_EQ(sOKAY, dbAllocCursor(nullptr, &c));
    EXPECT_EQ(nullptr, c->db);
    clearRecord();
    // Goes through a dispatcher, not the slot, so the dispatcher's own checks must also cope with
    // a null database. The record of db_ stays at 0 while the code still comes back.
    EXPECT_EQ(eINVCURSOROP, cursorMoveToNext(c));
    EXPECT_EQ("0", recorded());
    EXPECT_EQ(sOKAY, cursorFree(c));
    EXPECT_EQ(tags, psp_liveTagCount());
}

// Checks the function tables as data, without opening a cursor. A kind that is added to the
// product needs its table in this list, or an empty slot in it would go unnoticed here.
TEST_F(CursorLife, EveryOperationTableFillsEverySlot) {
    const KIV_CURSOR_FUNCTION_TABLE_S *tables[] = {
        &invalidFcns,         &standardCursorFcns,         &virtualCursorFcns,
        &keyCursorFcns,       &rowIdKeyCursorFcns,         &keyRangeCursorFcns,
        &rtreeCursorFcns,     &rtreeKNNCursorFcns,         &refCursorFcns,
        &cursorSingletonFcns, &cursorVirtualSingletonFcns, &recRangeCursorFcns,
        &statusCursorFcns,
    };
    // The index in the message counts from zero in the order of the array, so "table 3" is
    // keyCursorFcns.
    for (size_t i = 0; i < std::size(tables); ++i) EXPECT_TRUE(cursorFunctionTableComplete(tables[i])) << "table " << i;
    // The defaults this floor owns stand in the tables of the row kinds.
    EXPECT_EQ(&cursorTableCheckLocking, standardCursorFcns.checkLocking);
    EXPECT_EQ(&setCursorCheckLocking, refCursorFcns.checkLocking);
    EXPECT_EQ(&cursorCheckLockingEmpty, statusCursorFcns.checkLocking);
    EXPECT_EQ(&cursorCheckLockingEmpty, invalidFcns.checkLocking);
    EXPECT_EQ(&tableGetRowId, keyCursorFcns.getRowId);
    EXPECT_EQ(&tableGetMemberCount, recRangeCursorFcns.getMemberCount);
    EXPECT_EQ(&cursorGetRowIdInvalid, virtualCursorFcns.getRowId) << "a virtual table has no row ids";
}

// Follows one handle through fill, close, reuse and a second fill on another table. The calls()
// counters are cumulative, so each expected number includes the steps before it.
TEST_F(CursorLife, AFillerGivenNullMakesACursorThatClosesAndFrees) {
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, testGetRows(db_, table("own"), &c));
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(KIV_CURSOR_MAGIC, c->magic);
    EXPECT_EQ(CURSOR_TYPE_REC_SCAN, c->type);
    EXPECT_EQ(&kTestKind, c->fcns);
    EXPECT_EQ(table("own"), c->ti);
    EXPECT_EQ(KIV_FORWARD, c->order);
    ASSERT_NE(nullptr, c->cvp) << "one column-value entry per column";
    EXPECT_EQ(std::vector<KIV_CURSOR>{c}, listed(db_));
    dbCheckCursors(db_);

    // Close: the kind stays, row-tag memory and the scratch go.
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c));
    // Stands for memory the cursor does not own. Close is expected to forget the pointer and not
    // to free it, which a static object would not survive.
    static KIV_VALUE caller{};
    c->cvp[1].value = &caller;
    // Puts something on the row tag first, so that the zero after the close proves a release and
    // not a tag that was empty all along.
    ASSERT_NE(nullptr, kiv::tagStrdup(c->rowtag, "a value read through the cursor"));
    EXPECT_GT(tagBytes(c->rowtag), 0);
    EXPECT_EQ(sOKAY, cursorClose(c));
    EXPECT_EQ(1, calls().close);
    EXPECT_EQ(0, tagBytes(c->rowtag));
    EXPECT_EQ(nullptr, c->cvp[1].value);
    EXPECT_EQ(&kTestKind, c->fcns);
    EXPECT_EQ(sOKAY, cursorMoveToFirst(c)) << "a closed cursor can be positioned again";
    // One call came before the close and one after it, so 2 shows that the closed cursor still
    // reached the kind's own first.
    EXPECT_EQ(2, calls().first);

    // Re-filling frees the previous kind's context first.
    ASSERT_EQ(sOKAY, testGetRows(db_, table("mem"), &c));
    // The close above released no kind context, so this single free comes from the re-fill. The
    // cursorFree at the end brings the count to 2.
    EXPECT_EQ(1, calls().free);
    EXPECT_EQ(table("mem"), c->ti);
    EXPECT_EQ(std::vector<KIV_CURSOR>{c}, listed(db_)) << "the caller's cursor is reused";

    EXPECT_EQ(sOKAY, cursorFree(c));
    EXPECT_EQ(2, calls().free);
    EXPECT_TRUE(listed(db_).empty());
    EXPECT_EQ(tags, psp_liveTagCount());
}

// Every allocation of a filler fails in turn. A filler given a pointer to
// NULL leaves it NULL and frees what it made; one given the caller's cursor
// keeps that handle valid and linked once. Both then succeed when called
// again, taking exactly the memory of a call that never failed.
TEST_F(CursorLife, AFailingFillerLeavesNoCursorBehindAndKeepsTheCallersHandle) {
    // Static so that the entries outlive the registration: a filled cursor's loadTable points into
    // the registered vector, as the test of virtual table registration shows by comparing
    // addresses.
    static const std::vector<VTLOADTABLE> vts = {
        VTLOADTABLE{sch_tbl_constant(table("vt")), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
    // A size other than zero makes the filler allocate a system context too, which gives the
    // virtual table cases one more allocation to fail.
    registerVirtual(db_, vts, nullptr, 24);
    struct Case {
        const char *table;
        bool callersCursor;
    };
    for (const Case k : {Case{"own", false}, Case{"own", true}, Case{"vt", false}, Case{"vt", true}}) {
        SCOPED_TRACE(std::string(k.table) + (k.callersCursor ? ", the caller's cursor" : ", a pointer to NULL"));
        SCH_TBL_INFO_C ti = table(k.table);
        kivtest::faultloop::Disarm disarm;
        uint64_t failures = 0;
        // Fails allocation 1, then 2, and so on, until a call succeeds without the failure being
        // hit. A filler making five allocations would be failed in rounds 1 to 5 and leave the
        // loop in round 6. There is no upper bound, since the number of allocations is not known
        // here and differs between the cases.
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            // The caller's cursor is allocated before the failure is armed, so its own allocations
            // are not among those counted by n. In the other cases it stays null, which lets one
            // comparison with mine serve both.
            KIV_CURSOR mine = nullptr;
            if (k.callersCursor) {
                ASSERT_EQ(sOKAY, dbAllocCursor(db_, &mine));
            }
            KIV_CURSOR c = mine;
            // The error record is settled before the baseline is read and again after the call, so
            // memory it holds for an error is not mistaken for a leak of the filler.
            kivtest::settleErrorRecord(err());
            // Read after the caller's cursor exists, so its two tags are part of the baseline and
            // the count must be unchanged while it is still alive.
            const int64_t tags = psp_liveTagCount(), bytes = tagBytes(db_->head.mtag);
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = testGetRows(db_, ti, &c);
            // Taken before the reset, and the reset comes before any check, so that neither the
            // checks nor the clean-up can run into the armed failure.
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            kivtest::settleErrorRecord(err());
            dbCheckCursors(db_);
            if (rc == sOKAY) {
                ASSERT_NE(nullptr, c);
                EXPECT_EQ(&kTestKind, c->fcns);
                EXPECT_EQ(ti, c->ti);
                EXPECT_EQ(std::vector<KIV_CURSOR>{c}, listed(db_));
                if (k.callersCursor) {
                    EXPECT_EQ(mine, c);
                }
                ASSERT_EQ(sOKAY, cursorFree(c));
                // Success without a hit means that n is past the filler's last allocation, which
                // ends this case.
                if (!hit) break;
                continue; // a failure the call absorbed
            }
            ++failures;
            EXPECT_EQ(eNOMEMORY, rc);
            // For the caller's cursor this means the same handle, and for a pointer to NULL it
            // means still NULL.
            EXPECT_EQ(mine, c) << "the caller's pointer keeps its value";
            if (k.callersCursor) {
                EXPECT_EQ(KIV_CURSOR_MAGIC, mine->magic) << "the caller's handle stays valid";
                EXPECT_EQ(std::vector<KIV_CURSOR>{mine}, listed(db_));
                // The tags match with the cursor still linked, so the failed call gave back what
                // it added without taking the handle's own two tags along.
                EXPECT_EQ(tags, psp_liveTagCount());
                // The same call goes through afterwards.
                ASSERT_EQ(sOKAY, testGetRows(db_, ti, &c));
                EXPECT_EQ(mine, c);
                EXPECT_EQ(&kTestKind, c->fcns);
                ASSERT_EQ(sOKAY, cursorFree(mine));
            } else {
                EXPECT_TRUE(listed(db_).empty());
                EXPECT_EQ(tags, psp_liveTagCount()) << "a tag of the failed cursor was left";
                // A block left under the handle's tag would not change the number of tags, so the
                // bytes are compared as well.
                EXPECT_EQ(bytes, tagBytes(db_->head.mtag)) << "memory of the handle was lost";
            }
        }
        // Without this the test would also pass if the fault injection never reached the filler.
        EXPECT_GT(failures, 0u) << "no allocation of the filler was failed";
        std::cout << "[  fault   ] " << k.table << (k.callersCursor ? ", the caller's cursor: " : ", from NULL: ")
                  << failures << " failures\n";
    }
}

// Four positions with different owners are made first; after each step the counts must show that
// only the owner being closed, freed or moved lost any.
TEST_F(CursorLife, ClosingAndFreeingDropTheCursorsBlobPositionsOnly) {
    KIV_CURSOR a = fill("own"), b = fill("own");
    position(a, "doc");
    position(a, "note");
    position(b, "doc");
    position(nullptr, "doc"); // the handle's own
    // Asking for the same cursor and column again gives the position that exists already, so the
    // tree holds four entries and not five: two of a, one of b and one of the handle.
    a->cvp[2].bi = position(a, "doc");
    ASSERT_EQ(4u, b_btCount(db_->btBlobInfo));
    dbCheckCursors(db_);

    EXPECT_EQ(sOKAY, cursorClose(a));
    EXPECT_EQ(0, positionsOf(db_, a));
    EXPECT_EQ(nullptr, a->cvp[2].bi) << "the scratch forgets the positions";
    EXPECT_EQ(1, positionsOf(db_, b));
    EXPECT_EQ(1, positionsOf(db_, nullptr));

    // Re-filling on the same table keeps them; on another table drops them.
    ASSERT_EQ(sOKAY, testGetRows(db_, table("own"), &b));
    // The position survives here although the kind was released and filled again, because the
    // table did not change and the position still belongs to one of its columns.
    EXPECT_EQ(1, positionsOf(db_, b));
    ASSERT_EQ(sOKAY, testGetRows(db_, table("mem"), &b));
    EXPECT_EQ(0, positionsOf(db_, b));

    // Gives the closed cursor a new position, so that cursorFree has one to drop by itself and
    // does not just profit from the close above.
    position(a, "note");
    EXPECT_EQ(sOKAY, cursorFree(a));
    // The positions of b went when it was moved to mem and the one of a went with the free, which
    // leaves one of the four.
    EXPECT_EQ(1u, b_btCount(db_->btBlobInfo)) << "only the handle's own is left";
    dbCheckCursors(db_);

    // Filled without a table: no positions, no scratch, still linked.
    ASSERT_EQ(sOKAY, testGetRows(db_, table("own"), &b));
    position(b, "doc");
    // Calls the common initialiser directly with a null table, so the position, the table and the
    // scratch of the earlier fill all have to go while the link to the database stays.
    ASSERT_EQ(sOKAY, cursorInitialize(b, nullptr, db_));
    EXPECT_EQ(0, positionsOf(db_, b));
    EXPECT_EQ(nullptr, b->ti);
    EXPECT_EQ(nullptr, b->cvp);
    EXPECT_EQ(std::vector<KIV_CURSOR>{b}, listed(db_));
    dbCheckCursors(db_);
    EXPECT_EQ(sOKAY, cursorFree(b));
}

// The list a cursor is linked in must follow its database. A link left in the old list would have
// that handle free a cursor which now belongs to another one.
TEST_F(CursorLife, RefillingWithATableOfAnotherDatabaseMovesTheCursorBetweenTheLists) {
    KIV_DB other = openOther();
    ASSERT_NE(nullptr, other);
    KIV_CURSOR stay = fill("own"), c = fill("own");
    position(c, "doc");
    // The list is in linking order, so the order matters in this comparison and in the one after
    // the cursor comes back.
    ASSERT_EQ((std::vector<KIV_CURSOR>{stay, c}), listed(db_));

    // A kind's initialiser links with a move (a filler checks the cursor's
    // database first, below).
    ASSERT_EQ(sOKAY, kivtest::initializeTestKind(c, kivtest::rows::table(other, "mem"), other));
    EXPECT_EQ(other, c->db);
    EXPECT_EQ(kivtest::rows::table(other, "mem"), c->ti);
    EXPECT_EQ(std::vector<KIV_CURSOR>{stay}, listed(db_));
    EXPECT_EQ(std::vector<KIV_CURSOR>{c}, listed(other));
    EXPECT_EQ(0, positionsOf(db_, c)) << "its positions in the first database went with it";
    dbCheckCursors(db_);
    dbCheckCursors(other);

    // A filler of the first database refuses it now.
    clearRecord();
    // The check runs before the filler changes anything, which is why the cursor is still in the
    // other database afterwards.
    EXPECT_EQ(eCURSORDB, testGetRows(db_, table("own"), &c));
    EXPECT_EQ(std::to_string(eCURSORDB) + " dbValidateCursor", recorded());
    EXPECT_EQ(other, c->db);

    // And back.
    ASSERT_EQ(sOKAY, kivtest::initializeTestKind(c, table("own"), db_));
    // The cursor is linked anew at the end of the list. It was last before as well, so the order
    // looks the same.
    EXPECT_EQ((std::vector<KIV_CURSOR>{stay, c}), listed(db_));
    EXPECT_TRUE(listed(other).empty());
    EXPECT_EQ(sOKAY, cursorFree(c));
    EXPECT_EQ(sOKAY, cursorFree(stay));
}

TEST_F(CursorLife, AHandleFreesTheCursorsStillLinkedToIt) {
    // Read before the second handle is opened, so the comparison at the end covers the tags of the
    // handle itself too. The later count withHandle isolates those of the cursors.
    const int64_t tags = psp_liveTagCount();
    KIV_DB other = openOther();
    ASSERT_NE(nullptr, other);
    const int64_t withHandle = psp_liveTagCount();
    // The returned cursor is dropped on purpose: closing the handle has to find it through its
    // list alone.
    fill("own", other);
    KIV_CURSOR allocated = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(other, &allocated));
    KIV_CURSOR withBlob = fill("own", other);
    BLOB_INFO *bi = nullptr;
    SCH_COL_INFO_C doc = sch_find_col_by_name(kivtest::rows::table(other, "own"), "doc");
    ASSERT_EQ(sOKAY, blobGetInfo(other->btBlobInfo, withBlob, doc, &other->db_inst[0], other->head.mtag, &bi));
    // Three cursors with two tags each: the filled one, the allocated one and the one with a blob
    // position.
    EXPECT_EQ(withHandle + 6, psp_liveTagCount());
    EXPECT_EQ(sOKAY, closeDb(other));
    // Two and not three, because the cursor that was only allocated has no kind to release.
    EXPECT_EQ(2, calls().free) << "each filled cursor's kind was released";
    EXPECT_EQ(tags, psp_liveTagCount()) << "no cursor's tags outlive the handle";
}

// The sentinels are shared objects that callers pass around as positions, so nothing done to one
// may alter it. The checks at the end of the loop repeat those at its start for that reason.
TEST_F(CursorLife, TheSentinelsStayAsTheyAre) {
    for (KIV_CURSOR s : {cursorBeforeFirst(), cursorAfterLast()}) {
        const bool before = s == cursorBeforeFirst();
        SCOPED_TRACE(before ? "before first" : "after last");
        EXPECT_EQ(KIV_CURSOR_MAGIC, s->magic);
        EXPECT_EQ(before ? CURSOR_TYPE_BEFORE_FIRST : CURSOR_TYPE_AFTER_LAST, s->type);
        EXPECT_EQ(before ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST, s->status);
        EXPECT_EQ(KIV_FORWARD, s->order);
        EXPECT_EQ(&invalidFcns, s->fcns);
        EXPECT_EQ(nullptr, s->db);
        cursorCheck(s);
        // A sentinel has no database, so validation must accept it for this handle without
        // reporting a mismatch.
        EXPECT_EQ(sOKAY, dbValidateCursor(db_, s));
        // Free and close report success but must leave the sentinel alone; the magic and status
        // are read again below to show it.
        EXPECT_EQ(sOKAY, cursorFree(s));
        EXPECT_EQ(sOKAY, cursorClose(s));
        KIV_CURSOR same = s;
        EXPECT_EQ(eINVCURSOROP, cursorGetClone(s, KIV_TRUE, &same)) << "a sentinel is not turned around";
        EXPECT_EQ(eINVCURSOROP, cursorMoveToFirst(s));
        // Nothing is copied into one either.
        KIV_CURSOR src = fill("own");
        clearRecord();
        EXPECT_EQ(eINVCURSOROP, cursorGetClone(src, KIV_FALSE, &same));
        EXPECT_EQ(std::to_string(eINVCURSOROP) + " cursorGetClone", recorded());
        EXPECT_EQ(s, same);
        // The refusal has to come before the kind's clone function is called, because that
        // function would write into the shared object.
        EXPECT_EQ(0, calls().clone);
        EXPECT_EQ(sOKAY, cursorFree(src));
        EXPECT_EQ(before ? CURSOR_STATUS_BEFORE_FIRST : CURSOR_STATUS_AFTER_LAST, s->status);
        EXPECT_EQ(KIV_CURSOR_MAGIC, s->magic);
        // A sentinel's order is forward, so its public status names the same end as its internal
        // one.
        EXPECT_EQ(before ? CURSOR_BEFORE_FIRST : CURSOR_AFTER_LAST, cursorPublicStatus(s));
    }
}

TEST_F(CursorLife, ValidationTellsBadHandlesAndCursorsOfAnotherDatabase) {
    KIV_DB other = openOther();
    ASSERT_NE(nullptr, other);
    KIV_CURSOR mine = fill("own"), theirs = fill("own", other), loose = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(nullptr, &loose));
    // Zero-filled, so its magic cannot match that of a real cursor.
    KIV_CURSOR_S forged{};
    struct Case {
        const char *name;
        KIV_DB db;
        const KIV_CURSOR_S *cursor;
        // The text that recorded() must give, where "0" means that nothing was raised. An unlinked
        // cursor has no database to disagree with and so passes like the handle's own.
        std::string result; // code and info recorded on db_
    };
    const Case cases[] = {
        {"its own cursor", db_, mine, "0"},
        {"a cursor of another database", db_, theirs, std::to_string(eCURSORDB) + " dbValidateCursor"},
        {"an unlinked cursor", db_, loose, "0"},
        {"a record without magic", db_, &forged, std::to_string(eINVCURSORID) + " dbValidateCursor"},
        {"no cursor", db_, nullptr, std::to_string(eINVCURSORID) + " dbValidateCursor"},
        {"no database: nothing raised", nullptr, &forged, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord();
        const KIV_RETCODE rc = dbValidateCursor(c.db, c.cursor);
        EXPECT_EQ(c.result, recorded());
        // With no database there is no record to look at, so only the return value can show the
        // refusal.
        if (c.db == nullptr) {
            EXPECT_EQ(eINVCURSORID, rc);
        }
    }
    ASSERT_EQ(sOKAY, cursorFree(mine));
    ASSERT_EQ(sOKAY, cursorFree(theirs));
    ASSERT_EQ(sOKAY, cursorFree(loose));
}

TEST_F(CursorLife, ReversingInPlaceLeavesTheCursorBeforeItsFirstRowInTheNewDirection) {
    KIV_CURSOR c = fill("own");
    ASSERT_EQ(sOKAY, cursorMoveToFirst(c));
    // Handing in the source as its own target is what asks for the change in place; a null pointer
    // would ask for a new cursor.
    KIV_CURSOR same = c;
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_FALSE, &same));
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status) << "without reverse nothing happens";
    EXPECT_EQ(KIV_FORWARD, c->order);

    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &same));
    EXPECT_EQ(c, same);
    EXPECT_EQ(KIV_REVERSE, c->order);
    EXPECT_EQ(0u, c->curr_row);
    // The internal status names the natural end of the rows, the public one the place in the walk.
    // A reverse walk starts beyond the last row, so AFTER_LAST inside reads as BEFORE_FIRST
    // outside.
    EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, c->status) << "the natural end a reverse walk starts from";
    EXPECT_EQ(CURSOR_BEFORE_FIRST, cursorPublicStatus(c)) << "before the first row of the walk";
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &same));
    EXPECT_EQ(KIV_FORWARD, c->order);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);
    EXPECT_EQ(0, calls().clone) << "in place, the kind's clone is not asked";

    // A singleton starts from before its row either way.
    c->type = CURSOR_TYPE_SINGLETON;
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &same));
    EXPECT_EQ(KIV_REVERSE, c->order);
    EXPECT_EQ(CURSOR_STATUS_BEFORE_FIRST, c->status);

    // A key cursor exchanges its bounds; a row-range cursor keeps them.
    auto *kctx = kiv::tagNew<DB_KEY_CURSOR_CTX>(c->tag);
    ASSERT_NE(nullptr, kctx);
    // Only the addresses of these two are compared, so their contents do not matter. They live on
    // the stack and must be out of the cursor before it is freed.
    _KIV_SEARCH_VAL lo{}, hi{};
    kctx->range_start = &lo;
    kctx->range_end = &hi;
    // The test kind's own context is set aside and put back before cursorFree, which would
    // otherwise hand the key context to the test kind's release function.
    void *kindCtx = c->ctx;
    c->ctx = kctx;
    c->type = CURSOR_TYPE_KEY_SCAN;
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &same));
    // The bounds were lo and hi and are now hi and lo, because a reverse walk enters the range at
    // its upper end.
    EXPECT_EQ(&hi, kctx->range_start);
    EXPECT_EQ(&lo, kctx->range_end);
    c->type = CURSOR_TYPE_REC_RANGE;
    ASSERT_EQ(sOKAY, cursorGetClone(c, KIV_TRUE, &same));
    // Still hi from the exchange before. A second exchange would have put lo back here.
    EXPECT_EQ(&hi, kctx->range_start);
    c->ctx = kindCtx;
    PSP_FREE_MEM(kctx, c->tag);

    // An allocated cursor has no walk to turn around.
    KIV_CURSOR a = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &a));
    same = a;
    EXPECT_EQ(eINVCURSOROP, cursorGetClone(a, KIV_TRUE, &same));
    EXPECT_EQ(KIV_FORWARD, a->order);
    EXPECT_EQ(sOKAY, cursorFree(a));
    EXPECT_EQ(sOKAY, cursorFree(c));
}

// Covers the three targets a clone can have: a pointer to NULL, a cursor to be reused and a cursor
// that must be refused.
TEST_F(CursorLife, ACloneCopiesThePositionOrStartsReversedAndStaysInTheSourcesDatabase) {
    KIV_CURSOR src = fill("own");
    ASSERT_EQ(sOKAY, kivtest::testkind::moveToRowId(src, kiv_rowidEncode(0, 7)));
    KIV_CURSOR copy = nullptr;
    ASSERT_EQ(sOKAY, cursorGetClone(src, KIV_FALSE, &copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(src, copy);
    EXPECT_EQ(db_, copy->db);
    EXPECT_EQ(src->ti, copy->ti);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, copy->status);
    EXPECT_EQ(kiv_rowidEncode(0, 7), copy->curr_row);

    KIV_CURSOR back = nullptr;
    // The end status is a positive code, so the new cursor is handed out along with it. A caller
    // that treats everything but sOKAY as a failure would lose the cursor.
    ASSERT_EQ(sENDOFCURSOR, cursorGetClone(src, KIV_TRUE, &back)) << "the kind reports the new position";
    ASSERT_NE(nullptr, back) << "an end status is no failure";
    EXPECT_EQ(KIV_REVERSE, back->order);
    EXPECT_EQ(CURSOR_STATUS_AFTER_LAST, back->status);

    // Into the caller's cursor: reused; into one of another database:
    // refused, the handle kept.
    ASSERT_EQ(sOKAY, cursorGetClone(src, KIV_FALSE, &back));
    // The target was a reversed cursor at its end, so forward order here shows that the copy
    // replaced its old state.
    EXPECT_EQ(KIV_FORWARD, back->order);
    KIV_DB other = openOther();
    ASSERT_NE(nullptr, other);
    KIV_CURSOR theirs = fill("mem", other), target = theirs;
    // Earlier clones have already raised the counter, so the refusal is checked against this value
    // and not against zero.
    const int clones = calls().clone;
    EXPECT_EQ(eCURSORDB, cursorGetClone(src, KIV_FALSE, &target));
    EXPECT_EQ(theirs, target);
    EXPECT_EQ(KIV_CURSOR_MAGIC, theirs->magic);
    EXPECT_EQ(kivtest::rows::table(other, "mem"), theirs->ti);
    EXPECT_EQ(clones, calls().clone);
    for (KIV_CURSOR c : {src, copy, back, theirs}) EXPECT_EQ(sOKAY, cursorFree(c));
}

TEST_F(CursorLife, ACursorOnAVirtualTableNeedsItsRegistration) {
    SCH_TBL_INFO_C vt = table("vt");
    ASSERT_EQ(KIV_TABLE_VIRTUAL, sch_tbl_type(vt));
    const KIV_TABLE_ID id = sch_tbl_constant(vt);
    // The constant is the table's index with bit 16 set; index 3, for example, would give 0x10003.
    // The neighbouring ids used below are formed by adding or subtracting one.
    ASSERT_EQ(0x10000u | sch_tbl_index(vt), id);
    const int64_t tags = psp_liveTagCount();

    // Nothing registered, then only another table.
    static std::vector<VTLOADTABLE> others(1);
    // A registration for the next id only, so the lookup fails on the id and not on an empty list.
    others[0].tableId = id + 1;
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "another table registered" : "nothing registered");
        if (registered) registerVirtual(db_, others, nullptr, 0);
        clearRecord();
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(eVTNOTREGISTERED, testGetRows(db_, vt, &c));
        EXPECT_EQ(std::to_string(eVTNOTREGISTERED) + " cursorSetVirtualTableInfoFromDb", recorded());
        EXPECT_EQ(nullptr, c);
        EXPECT_TRUE(listed(db_).empty());
        EXPECT_EQ(tags, psp_liveTagCount());
    }
    // A caller's cursor that fails so is left valid and without kind.
    KIV_CURSOR mine = fill("own");
    EXPECT_EQ(eVTNOTREGISTERED, testGetRows(db_, vt, &mine));
    EXPECT_EQ(KIV_CURSOR_MAGIC, mine->magic);
    EXPECT_EQ(CURSOR_TYPE_ALLOCATED, mine->type);
    EXPECT_EQ(&invalidFcns, mine->fcns);
    EXPECT_EQ(nullptr, mine->ctx);
    // The fillers that started from NULL failed before any kind was set up, so the one release is
    // that of the fill on own.
    EXPECT_EQ(1, calls().free) << "the old kind was released once";
    cursorCheck(mine);

    // Registered: the context names the registration; the system context is
    // zero-filled and of the size asked for, or absent.
    static std::vector<VTLOADTABLE> tables(3);
    // The ids are id - 1, id and id + 1, which puts the match at index 1. A lookup that just took
    // the first or the last entry would be caught below.
    for (size_t i = 0; i < tables.size(); ++i) tables[i].tableId = id - 1 + static_cast<KIV_TABLE_ID>(i);
    int regCtx = 0;
    // The same cursor is filled twice, so the second round also replaces the context of the first,
    // and its size of zero must leave no system context from before.
    for (size_t size : {size_t{24}, size_t{0}}) {
        SCOPED_TRACE("system context of " + std::to_string(size));
        registerVirtual(db_, tables, &regCtx, size);
        ASSERT_EQ(sOKAY, testGetRows(db_, vt, &mine));
        ASSERT_NE(nullptr, mine->vtCtx);
        EXPECT_EQ(&tables[1], mine->vtCtx->loadTable);
        EXPECT_EQ(&regCtx, mine->vtCtx->regCtx);
        EXPECT_EQ(size, mine->vtCtx->sysCtxSize);
        if (size == 0) {
            EXPECT_EQ(nullptr, mine->vtCtx->sysCtx);
        } else {
            ASSERT_NE(nullptr, mine->vtCtx->sysCtx);
            const std::string zeros(size, '\0');
            EXPECT_EQ(0, std::memcmp(zeros.data(), mine->vtCtx->sysCtx, size));
        }
        // The rows of a virtual table are under no lock.
        EXPECT_EQ(sOKAY, cursorTableCheckLocking(mine, KIV_LOCK_WRITE));
    }
    // Back on a stored table the virtual-table context goes.
    ASSERT_EQ(sOKAY, testGetRows(db_, table("own"), &mine));
    EXPECT_EQ(nullptr, mine->vtCtx);
    EXPECT_EQ(sOKAY, cursorFree(mine));
    // The virtual table contexts were made and dropped along the way, so a count equal to the
    // baseline shows that no tag of theirs remains either.
    EXPECT_EQ(tags, psp_liveTagCount());
}

// The function is called directly with each combination of code, cursor and caller's pointer.
// Whether the cursor was made by the call or brought by the caller is told by comparing it with
// what the pointer holds.
TEST_F(CursorLife, HandleAllocatedCursorDecidesWhatTheCallerGets) {
    const int64_t tags = psp_liveTagCount();
    KIV_CURSOR made = nullptr, held = nullptr;
    // A failure frees the cursor the call made; the caller's pointer stays.
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &made));
    // The pointer holds null and so differs from the cursor, which marks it as made by the call:
    // the failure frees it.
    EXPECT_EQ(eNOMEMORY, handleAllocatedCursor(eNOMEMORY, made, &held));
    EXPECT_EQ(nullptr, held);
    EXPECT_EQ(tags, psp_liveTagCount());
    // A positive code is no failure.
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &made));
    // sNOTFOUND is a status like an end of cursor, so the new cursor is stored and not freed.
    EXPECT_EQ(sNOTFOUND, handleAllocatedCursor(sNOTFOUND, made, &held));
    EXPECT_EQ(made, held);
    // The caller's own cursor is kept, even on a failure.
    EXPECT_EQ(eNOMEMORY, handleAllocatedCursor(eNOMEMORY, held, &held));
    EXPECT_EQ(KIV_CURSOR_MAGIC, held->magic);
    EXPECT_EQ(std::vector<KIV_CURSOR>{held}, listed(db_));
    // Nobody to hand it to: freed.
    EXPECT_EQ(sOKAY, handleAllocatedCursor(sOKAY, held, nullptr));
    EXPECT_TRUE(listed(db_).empty());
    EXPECT_EQ(tags, psp_liveTagCount());
    EXPECT_EQ(eNOMEMORY, handleAllocatedCursor(eNOMEMORY, nullptr, &held)) << "no cursor: only the code";
}

} // namespace
