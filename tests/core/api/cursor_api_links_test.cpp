// cursor_api_links_test.cpp - the public calls on the links of a cursor's
// current row: the refusals of a link as one table, linking, moving and
// unlinking a member and what the owner queries, the walks over members and
// the other cursors then say, a move that is refused half-way, a set
// cursor's members added and removed, and the deletion that cuts a row's
// links first.
//
// Rows as the cursor API fixture has them: own 1 to 3 (ids 10, 20, 30);
// item rows 1 to 6 with n = 7 - slot, rows 1 to 3 members of own 1, row 4
// of own 2, rows 5 and 6 of none. Added here: tag (x, oid referencing own,
// unique over (oid, x)) with rows 1 (x 1, own 1) and 2 (x 1, own 2), and a
// circular table ring with one row.
#include <functional>
#include <string>

#include "cursor_api_fixture.h"
#include "kivcursorlinks.h"

namespace {

using kivtest::i32;

class CursorApiLinks : public kivtest::CursorApiTest {
  protected:
    CursorApiLinks() {
        ddl_ += "CREATE TABLE tag (x INT32, oid INT32 REFERENCES own, UNIQUE (oid, x));\n"
                "CREATE CIRCULAR TABLE ring MAXROWS 3 (x INT32);\n";
    }
    void SetUp() override {
        CursorApiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sOKAY, insert("tag", {{"x", i32(1)}, {"oid", i32(10)}}));
        ASSERT_EQ(sOKAY, insert("tag", {{"x", i32(1)}, {"oid", i32(20)}}));
        ASSERT_EQ(sOKAY, insert("ring", {{"x", i32(1)}}));
        calls_.clear();
    }

    KIV_REF_ID tagRef() const { return sch_ref_constant(sch_col_ref(col("oid", "tag"))); }

    // The owner of the cursor's row through ref as "own <slot>", or the
    // call's code.
    std::string ownerOf(KIV_CURSOR c, KIV_REF_ID ref = 0) {
        KIV_ROWID_T owner = 0;
        const KIV_RETCODE rc = kiv_cursorGetOwnerRowId(c, ref != 0 ? ref : refId(), &owner);
        if (rc != sOKAY) return "rc" + std::to_string(rc);
        uint8_t uno = 0;
        return "own " + std::to_string(kiv_rowidDecode(owner, &uno));
    }
    // The members of own row ownerSlot, as their n in the reference's order.
    std::string membersOfOwn(KIV_SLOT ownerSlot) { return walk(membersOf(ownerSlot)); }
    // The set cursor over own row ownerSlot's members, standing on the
    // member with that n.
    KIV_CURSOR memberWithN(KIV_SLOT ownerSlot, int32_t n) {
        KIV_CURSOR c = membersOf(ownerSlot);
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        while (rc == sOKAY && nOf(c) != std::to_string(n)) rc = kiv_cursorMoveToNext(c);
        EXPECT_EQ(sOKAY, rc) << "no member with n " << n;
        return c;
    }
    // The last code the error callback heard (sOKAY: none).
    KIV_RETCODE lastCallback() const { return calls_.empty() ? sOKAY : calls_.back().code; }
    // A refusal as the handle saw it: recorded, and handed to the callback
    // unless it says that a cursor is none (the exit step hands no callback
    // that code).
    void expectSeen(KIV_RETCODE code) {
        EXPECT_EQ(code, recordedCode());
        EXPECT_EQ(code == eINVCURSORID ? sOKAY : code, lastCallback());
    }
    // Every row of own in row-id order, not moved.
    KIV_CURSOR ownScan() {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRows(db_, tableId("own"), &c));
        return keep(c);
    }
};

// A call refused: the code, which also reached the error callback, and
// every link as it was.
struct LinkRefusal {
    const char *what;
    KIV_RETCODE code;
};

TEST_F(CursorApiLinks, ALinkIsRefusedAsOneTable) {
    const std::string before = membersOfOwn(1) + "|" + membersOfOwn(2) + "|" + membersOfOwn(3);
    KIV_CURSOR sentinel = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivGetBeforeFirst(&sentinel));
    KIV_CURSOR allocated = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbAllocCursor(db_, &allocated));
    keep(allocated);
    KIV_CURSOR_S notACursor{};
    // The owner cursor of another handle on the same database.
    ASSERT_EQ(sOKAY, commit());
    KIV_DB other = otherHandle();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(sOKAY, read(other));
    KIV_CURSOR foreign = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRowsAtRowId(other, tableId("own"), rid(3), &foreign));
    ASSERT_EQ(sOKAY, commit(other));
    ASSERT_EQ(sOKAY, update());

    KIV_CURSOR unowned = at(5);
    KIV_CURSOR own3 = at(3, "own");
    KIV_CURSOR notOnRow = scan();
    struct Case {
        LinkRefusal r;
        KIV_CURSOR member;
        KIV_REF_ID ref;
        KIV_CURSOR owner;
    };
    const Case cases[] = {
        {{"an owner cursor of another database", eNOTRELATED}, unowned, refId(), foreign},
        {{"an owner on a table not owning the reference", eNOTOWNER}, unowned, refId(), at(6)},
        {{"a member cursor on the wrong table", eNOTMEMBER}, at(1, "own"), refId(), own3},
        {{"a sentinel as owner", eINVCURSOROP}, unowned, refId(), sentinel},
        {{"an owner only allocated", eINVCURSOROP}, unowned, refId(), allocated},
        {{"an owner that is no cursor", eINVCURSORID}, unowned, refId(), &notACursor},
        {{"no owner", eINVNULLARG}, unowned, refId(), nullptr},
        {{"a member cursor not on a row", eNOCURRENTROW}, notOnRow, refId(), own3},
        {{"an owner cursor not on a row", eNOCURRENTROW}, unowned, refId(), membersOf(3)},
        {{"a reference that does not exist", eINVREFID}, unowned, 0x7FFF, own3},
        {{"a member that has an owner", eISOWNED}, at(1), refId(), own3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.r.what);
        calls_.clear();
        EXPECT_EQ(c.r.code, kiv_cursorLinkRow(c.member, c.ref, c.owner));
        expectSeen(c.r.code);
        // A move runs the same checks first; a member with an owner is what
        // it moves.
        if (c.r.code == eISOWNED) continue;
        calls_.clear();
        EXPECT_EQ(c.r.code, kiv_cursorRelinkRow(c.member, c.ref, c.owner));
        expectSeen(c.r.code);
    }
    EXPECT_EQ(before, membersOfOwn(1) + "|" + membersOfOwn(2) + "|" + membersOfOwn(3));
    EXPECT_EQ(sOKAY, kiv_cursorFree(foreign));
    EXPECT_EQ(sOKAY, closeDb(other));
}

TEST_F(CursorApiLinks, ALinkedRowHasTheOwnerItsWalksAndColumnsSay) {
    KIV_CURSOR member = at(5);
    KIV_CURSOR owner = at(3, "own");
    KIV_BOOL_T has = KIV_TRUE;
    ASSERT_EQ(sOKAY, kiv_cursorHasMembers(owner, refId(), &has));
    EXPECT_EQ(KIV_FALSE, has);
    ASSERT_EQ(sOKAY, kiv_cursorLinkRow(member, refId(), owner));
    EXPECT_EQ("own 3", ownerOf(member));
    ASSERT_EQ(sOKAY, kiv_cursorHasOwner(member, refId(), &has));
    EXPECT_EQ(KIV_TRUE, has);
    ASSERT_EQ(sOKAY, kiv_cursorHasMembers(owner, refId(), &has));
    EXPECT_EQ(KIV_TRUE, has);
    EXPECT_EQ("2", membersOfOwn(3));
    EXPECT_EQ("30", nOf(member, "oid"));
    // Linked again through another owner: the row has one already.
    EXPECT_EQ(eISOWNED, kiv_cursorLinkRow(member, refId(), at(1, "own")));
    EXPECT_EQ("own 3", ownerOf(member));
    // What was linked stays after the commit.
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ("2", membersOfOwn(3));
    EXPECT_EQ("4 5 6", membersOfOwn(1));
}

TEST_F(CursorApiLinks, TheOwnerQueriesOfOwnedAndUnownedRows) {
    KIV_CURSOR owned = at(4);
    KIV_CURSOR unowned = at(6);
    EXPECT_EQ("own 2", ownerOf(owned));
    calls_.clear();
    EXPECT_EQ("rc" + std::to_string(eNOTLINKED), ownerOf(unowned));
    EXPECT_EQ(eNOTLINKED, lastCallback());
    KIV_BOOL_T has = KIV_TRUE;
    ASSERT_EQ(sOKAY, kiv_cursorHasOwner(unowned, refId(), &has));
    EXPECT_EQ(KIV_FALSE, has);
    ASSERT_EQ(sOKAY, kiv_cursorHasOwner(owned, refId(), &has));
    EXPECT_EQ(KIV_TRUE, has);
    KIV_TABLE_ID owner = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetOwnerTableId(unowned, refId(), &owner));
    EXPECT_EQ(tableId("own"), owner);
    // The owner's side and the member's side are not the same.
    KIV_CURSOR own1 = at(1, "own");
    struct Case {
        const char *what;
        std::function<KIV_RETCODE()> call;
        KIV_RETCODE code;
    };
    KIV_ROWID_T rowId = 0;
    KIV_CURSOR notOnOwn = ownScan();
    const Case cases[] = {
        {"owner row id of an owner", [&] { return kiv_cursorGetOwnerRowId(own1, refId(), &rowId); }, eNOTMEMBER},
        {"has owner on an owner", [&] { return kiv_cursorHasOwner(own1, refId(), &has); }, eNOTMEMBER},
        {"owner table of an owner", [&] { return kiv_cursorGetOwnerTableId(own1, refId(), &owner); }, eNOTMEMBER},
        {"has members of a member", [&] { return kiv_cursorHasMembers(owned, refId(), &has); }, eNOTOWNER},
        {"owner row id off a row", [&] { return kiv_cursorGetOwnerRowId(scan(), refId(), &rowId); }, eNOCURRENTROW},
        {"has members off a row", [&] { return kiv_cursorHasMembers(notOnOwn, refId(), &has); }, eNOCURRENTROW},
        {"has members through another owner's reference",
         [&] { return kiv_cursorHasMembers(membersOf(1), tagRef(), &has); }, eNOTOWNER},
        {"reference 0 on a table scan", [&] { return kiv_cursorGetOwnerRowId(owned, 0, &rowId); }, eINVREFID},
        {"reference 0 on a table scan, has", [&] { return kiv_cursorHasOwner(owned, 0, &has); }, eINVREFID},
        {"reference 0 on a table scan, table", [&] { return kiv_cursorGetOwnerTableId(owned, 0, &owner); }, eINVREFID},
        {"no out, owner row id", [&] { return kiv_cursorGetOwnerRowId(owned, refId(), nullptr); }, eINVNULLARG},
        {"no out, has owner", [&] { return kiv_cursorHasOwner(owned, refId(), nullptr); }, eINVNULLARG},
        {"no out, has members", [&] { return kiv_cursorHasMembers(own1, refId(), nullptr); }, eINVNULLARG},
        {"no out, owner table", [&] { return kiv_cursorGetOwnerTableId(owned, refId(), nullptr); }, eINVNULLARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        EXPECT_EQ(c.code, c.call());
        expectSeen(c.code);
    }
}

TEST_F(CursorApiLinks, ReferenceZeroOnASetCursorIsItsOwnersReference) {
    KIV_CURSOR set = memberWithN(1, 5);
    KIV_TABLE_ID owner = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetOwnerTableId(set, 0, &owner));
    EXPECT_EQ(tableId("own"), owner);
    EXPECT_EQ("own 1", ownerOf(set, 0));
    KIV_ROWID_T rowId = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetOwnerRowId(set, 0, &rowId));
    EXPECT_EQ(rid(1), rowId);
    KIV_BOOL_T has = KIV_FALSE;
    ASSERT_EQ(sOKAY, kiv_cursorHasOwner(set, 0, &has));
    EXPECT_EQ(KIV_TRUE, has);
    // Standing before its first member it still has the owner.
    KIV_CURSOR fresh = membersOf(2);
    ASSERT_EQ(sOKAY, kiv_cursorGetOwnerRowId(fresh, 0, &rowId));
    EXPECT_EQ(rid(2), rowId);
}

TEST_F(CursorApiLinks, AnUnlinkedRowLeavesItsOwnersWalk) {
    KIV_CURSOR set = memberWithN(1, 5); // row 2
    KIV_CURSOR member = at(2);
    ASSERT_EQ(sOKAY, kiv_cursorUnlinkRow(member, refId()));
    EXPECT_EQ("rc" + std::to_string(eNOTLINKED), ownerOf(member));
    EXPECT_EQ("null", nOf(member, "oid"));
    EXPECT_EQ("4 6", membersOfOwn(1));
    // The set cursor standing on it hears of it and walks on from its place.
    EXPECT_EQ(CURSOR_UNLINKED, status(set));
    EXPECT_EQ("6", rest(set));
    // A row without owner has nothing to leave.
    calls_.clear();
    EXPECT_EQ(eNOTLINKED, kiv_cursorUnlinkRow(member, refId()));
    EXPECT_EQ(eNOTLINKED, lastCallback());
    struct Case {
        const char *what;
        KIV_CURSOR cursor;
        KIV_REF_ID ref;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"off a row", scan(), refId(), eNOCURRENTROW},
        {"a reference that does not exist", at(1), 0x7FFF, eINVREFID},
        {"a row of the owner table", at(1, "own"), refId(), eNOTMEMBER},
        {"a reference of another member table", at(1), tagRef(), eNOTMEMBER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        EXPECT_EQ(c.code, kiv_cursorUnlinkRow(c.cursor, c.ref));
        EXPECT_EQ(c.code, lastCallback());
    }
    EXPECT_EQ("4 6", membersOfOwn(1));
}

TEST_F(CursorApiLinks, ARowMovesToAnotherOwner) {
    KIV_CURSOR set = memberWithN(2, 3); // row 4, own 2's only member
    KIV_CURSOR member = at(4);
    ASSERT_EQ(sOKAY, kiv_cursorRelinkRow(member, refId(), at(3, "own")));
    EXPECT_EQ("own 3", ownerOf(member));
    EXPECT_EQ("30", nOf(member, "oid"));
    EXPECT_EQ("", membersOfOwn(2));
    EXPECT_EQ("3", membersOfOwn(3));
    EXPECT_EQ(CURSOR_UNLINKED, status(set));
    // A row without owner has nothing to move from.
    calls_.clear();
    EXPECT_EQ(eNOTLINKED, kiv_cursorRelinkRow(at(5), refId(), at(3, "own")));
    EXPECT_EQ(eNOTLINKED, lastCallback());
    EXPECT_EQ("3", membersOfOwn(3));
}

// A key over a referencing column orders its rows by their owners' keys:
// unlinking or moving a row moves its entry. A walk of that key on the row
// goes on from the row's new place when the change went through it (it
// changed its row's key: CURSOR_CHANGED), and from the place the row left
// when it went through another cursor (meeting the row again at its new
// place), as after updates of the key.
TEST_F(CursorApiLinks, AWalkOfAKeyOverTheLinkFollowsItsOwnChanges) {
    // tag in (oid, x) order: (10, 1) row 1, (10, 2) row 3, (20, 1) row 2,
    // (30, 2) row 4.
    ASSERT_EQ(sOKAY, insert("tag", {{"x", i32(2)}, {"oid", i32(10)}}));
    ASSERT_EQ(sOKAY, insert("tag", {{"x", i32(2)}, {"oid", i32(30)}}));
    auto onRow = [&](KIV_SLOT slot) {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbGetRowsByKey(db_, keyId("oid", "tag"), &c));
        keep(c);
        EXPECT_EQ(sOKAY, kiv_cursorMoveToRowId(c, rid(slot)));
        return c;
    };
    // The rows a walk from c gives, by slot, next (s 1) or previous.
    auto rows = [&](KIV_CURSOR c, int s) {
        std::string out;
        auto step = [&] { return s > 0 ? kiv_cursorMoveToNext(c) : kiv_cursorMoveToPrevious(c); };
        KIV_RETCODE rc = step();
        for (int guard = 0; rc == sOKAY && guard < 10; ++guard) {
            KIV_ROWID_T r = 0;
            EXPECT_EQ(sOKAY, kiv_cursorGetRowId(c, &r));
            out += (out.empty() ? "" : " ") + std::to_string(kiv_rowidDecode(r, nullptr));
            rc = step();
        }
        if (rc != sENDOFCURSOR) out += " end " + std::to_string(rc);
        return out;
    };
    // A change through another cursor is seen by two walks on the row, one
    // going on each way; one through a walk by that walk (s its way on).
    struct Case {
        const char *what;
        KIV_SLOT row;
        int s; // 0: through another cursor
        std::function<KIV_RETCODE(KIV_CURSOR)> change;
        const char *forward;
        const char *backward;
    };
    const auto unlink = [&](KIV_CURSOR c) { return kiv_cursorUnlinkRow(c, tagRef()); };
    const auto linkTo = [&](KIV_SLOT owner) {
        return [&, owner](KIV_CURSOR c) { return kiv_cursorLinkRow(c, tagRef(), at(owner, "own")); };
    };
    const auto moveTo = [&](KIV_SLOT owner) {
        return [&, owner](KIV_CURSOR c) { return kiv_cursorRelinkRow(c, tagRef(), at(owner, "own")); };
    };
    const Case cases[] = {
        // Row 3 to (null, 2): rows 3 1 2 4.
        {"row 3 unlinked through another cursor", 3, 0, unlink, "2 4", "1 3"},
        // Row 3 to (20, 2): rows 1 2 3 4.
        {"row 3 linked through the walk", 3, 1, linkTo(2), "4", nullptr},
        // Row 3 to (null, 2) again: rows 3 1 2 4.
        {"row 3 unlinked through the walk", 3, -1, unlink, nullptr, ""},
        // Row 1 to (30, 1): rows 3 2 1 4.
        {"row 1 moved through the walk", 1, -1, moveTo(3), nullptr, "2 3"},
        // Row 1 to (10, 1) again: rows 3 1 2 4.
        {"row 1 moved through another cursor", 1, 0, moveTo(1), "4", "2 1 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KIV_CURSOR fwd = onRow(c.row);
        KIV_CURSOR back = onRow(c.row);
        KIV_CURSOR through = c.s > 0 ? fwd : c.s < 0 ? back : at(c.row, "tag");
        ASSERT_EQ(sOKAY, c.change(through));
        if (c.s != 0) {
            EXPECT_EQ(CURSOR_CHANGED, status(through));
        }
        if (c.s >= 0) {
            EXPECT_EQ(c.forward, rows(fwd, 1));
        }
        if (c.s <= 0) {
            EXPECT_EQ(c.backward, rows(back, -1));
        }
    }
}

TEST_F(CursorApiLinks, AMoveTheNewOwnerRefusesLeavesTheRowWithItsOwner) {
    // tag row 1 (x 1) to own 2, which has the x 1 of tag row 2 already: the
    // unique key over (oid, x) refuses the new link after the old one went.
    KIV_CURSOR members = nullptr;
    ASSERT_EQ(sOKAY, kiv_cursorGetMemberRows(at(1, "own"), tagRef(), &members));
    keep(members);
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(members));
    KIV_CURSOR row = at(1, "tag");
    calls_.clear();
    EXPECT_EQ(eDUPLICATE, kiv_cursorRelinkRow(row, tagRef(), at(2, "own")));
    EXPECT_EQ(eDUPLICATE, lastCallback());
    EXPECT_EQ("own 1", ownerOf(row, tagRef()));
    EXPECT_EQ("10", nOf(row, "oid", "tag"));
    EXPECT_EQ(CURSOR_AT_ROW, status(members));
    EXPECT_EQ("1", walk(members, "x", "tag"));
    // The row is linked as before: unlinking it works once.
    EXPECT_EQ(sOKAY, kiv_cursorUnlinkRow(row, tagRef()));
    EXPECT_EQ(eNOTLINKED, kiv_cursorUnlinkRow(row, tagRef()));
}

TEST_F(CursorApiLinks, ASetCursorAddsAndRemovesMembers) {
    KIV_CURSOR set = membersOf(3);
    ASSERT_EQ(sOKAY, kiv_cursorAddMember(set, at(6)));
    ASSERT_EQ(sOKAY, kiv_cursorAddMember(set, at(5)));
    EXPECT_EQ("1 2", walk(set));
    EXPECT_EQ("own 3", ownerOf(at(6)));
    // Removing the first member leaves the walk standing on its place.
    ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(set));
    ASSERT_EQ(sOKAY, kiv_cursorRemoveMember(set));
    EXPECT_EQ(CURSOR_UNLINKED, status(set));
    EXPECT_EQ("2", rest(set));
    EXPECT_EQ("rc" + std::to_string(eNOTLINKED), ownerOf(at(6)));
    EXPECT_EQ("2", membersOfOwn(3));

    KIV_CURSOR sentinel = nullptr;
    ASSERT_EQ(sOKAY, kiv_kivGetAfterLast(&sentinel));
    KIV_CURSOR_S notACursor{};
    struct Case {
        const char *what;
        std::function<KIV_RETCODE()> call;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"add through a table scan", [&] { return kiv_cursorAddMember(at(2), at(6)); }, eINVCURSOROP},
        {"add a sentinel", [&] { return kiv_cursorAddMember(set, sentinel); }, eINVCURSOROP},
        {"add nothing", [&] { return kiv_cursorAddMember(set, nullptr); }, eINVNULLARG},
        {"add no cursor", [&] { return kiv_cursorAddMember(set, &notACursor); }, eINVCURSORID},
        {"add a row of the owner table", [&] { return kiv_cursorAddMember(set, at(1, "own")); }, eNOTMEMBER},
        {"add a cursor off a row", [&] { return kiv_cursorAddMember(set, scan()); }, eNOCURRENTROW},
        {"add a member of another owner", [&] { return kiv_cursorAddMember(set, at(1)); }, eISOWNED},
        {"remove through a table scan", [&] { return kiv_cursorRemoveMember(at(2)); }, eINVCURSOROP},
        {"remove off a row", [&] { return kiv_cursorRemoveMember(membersOf(1)); }, eNOCURRENTROW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        EXPECT_EQ(c.code, c.call());
        expectSeen(c.code);
    }
    EXPECT_EQ("2", membersOfOwn(3));
    EXPECT_EQ("4 5 6", membersOfOwn(1));
}

TEST_F(CursorApiLinks, UnlinkAndDeleteKeepsTheMembersAndTellsTheCursors) {
    KIV_CURSOR owner = at(1, "own");
    KIV_CURSOR alsoOnIt = at(1, "own");
    KIV_CURSOR set = memberWithN(1, 5);
    ASSERT_EQ(sOKAY, kiv_cursorUnlinkAndDeleteRow(owner));
    EXPECT_EQ(CURSOR_DELETED, status(owner));
    EXPECT_EQ(CURSOR_DELETED, status(alsoOnIt));
    // The walk over its members has no owner left.
    KIV_ROWID_T rowId = 0;
    EXPECT_EQ(eOWNERDELETED, kiv_cursorGetOwnerRowId(set, 0, &rowId));
    // Its members stay, without owner.
    EXPECT_EQ("6 5 4 3 2 1", walk(scan()));
    for (KIV_SLOT slot : {1u, 2u, 3u}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ("rc" + std::to_string(eNOTLINKED), ownerOf(at(slot)));
    }
    EXPECT_EQ("20 30", walk(ownScan(), "id", "own")) << "the owner row is gone";
    // A member goes from its owner's walk.
    ASSERT_EQ(sOKAY, kiv_cursorUnlinkAndDeleteRow(at(4)));
    EXPECT_EQ("", membersOfOwn(2));
    EXPECT_EQ("6 5 4 2 1", walk(scan()));

    KIV_CURSOR ring = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbGetRowsAtRowId(db_, tableId("ring"), rid(1), &ring));
    keep(ring);
    struct Case {
        const char *what;
        KIV_CURSOR cursor;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"a row of a circular table", ring, eCIRTABDELETE},
        {"a cursor off a row", scan(), eNOCURRENTROW},
        {"a cursor on the deleted row", owner, eNOCURRENTROW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        EXPECT_EQ(c.code, kiv_cursorUnlinkAndDeleteRow(c.cursor));
        EXPECT_EQ(c.code, lastCallback());
    }
    EXPECT_EQ("1", walk(ring, "x", "ring"));
}

} // namespace
