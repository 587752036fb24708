// ref_connect_test.cpp - linking and unlinking members on row ids: the join
// slot and the join entry change together, refusals change nothing, an
// unlink names the member that followed, and the open set cursors hear of
// each change.
#include <gtest/gtest.h>

#include <vector>

#include "ref_fixture.h"

namespace {

using kivtest::Links;

class RefConnectTest : public kivtest::RefTest {
  protected:
    void SetUp() override {
        RefTest::SetUp();
        openRefs();
        owners(2);
        // v values out of order, so the join order is not the slot order.
        members({30, 10, 20, 10});
    }
    KIV_RETCODE connect(KIV_SLOT owner, KIV_SLOT member) {
        return dbConnectMember(db_, ref(), rid(owner), rid(member), err());
    }
    KIV_RETCODE disconnect(KIV_SLOT owner, KIV_SLOT member, KIV_ROWID_T *next = nullptr) {
        return dbDisconnectMember(db_, ref(), owner != 0 ? rid(owner) : 0, rid(member), next, KIV_FALSE, err());
    }
};

// Members come in the reference's order (v ascending, then w descending,
// w being the slot) whatever order they were linked in; counts and
// has-members follow.
TEST_F(RefConnectTest, MembersComeInSortOrder) {
    for (KIV_SLOT m : {KIV_SLOT{2}, KIV_SLOT{1}, KIV_SLOT{4}, KIV_SLOT{3}}) ASSERT_EQ(sOKAY, connect(1, m));
    EXPECT_EQ((std::vector<KIV_SLOT>{4, 2, 3, 1}), memberList(1));
    EXPECT_EQ((Links{{1, 1, 1, 1}, {{4, 2, 3, 1}, {}}}), links());
    expectAgree();

    uint64_t n = 99;
    ASSERT_EQ(sOKAY, dbGetMemberCount(db_, rid(1), ref(), &n, err()));
    EXPECT_EQ(4u, n);
    ASSERT_EQ(sOKAY, dbGetMemberCount(db_, rid(2), ref(), &n, err()));
    EXPECT_EQ(0u, n);
    KIV_BOOL_T has = KIV_FALSE;
    ASSERT_EQ(sOKAY, dbRowHasMembers(db_, rid(1), ref(), &has));
    EXPECT_TRUE(has);
    ASSERT_EQ(sOKAY, dbRowHasMembers(db_, rid(2), ref(), &has));
    EXPECT_FALSE(has);
}

// An owned member cannot be linked again, to its owner or another one.
TEST_F(RefConnectTest, LinkingAnOwnedMemberChangesNothing) {
    ASSERT_EQ(sOKAY, connect(1, 2));
    const Links before = links();
    for (KIV_SLOT owner : {KIV_SLOT{1}, KIV_SLOT{2}}) {
        EXPECT_EQ(eISOWNED, connect(owner, 2));
        EXPECT_EQ("createConnection", kivtest::errorInfo(err()));
        EXPECT_EQ(before, links());
    }
    expectAgree();
}

// Refused unlinks: another owner named (a status, nothing changed), and an
// unlinked member without owner.
TEST_F(RefConnectTest, RefusedUnlinksChangeNothing) {
    ASSERT_EQ(sOKAY, connect(1, 2));
    ASSERT_EQ(sOKAY, connect(1, 3));
    const Links before = links();
    KIV_ROWID_T next = 777;
    EXPECT_EQ(sSETCLASH, disconnect(2, 2, &next));
    EXPECT_EQ(before, links());
    EXPECT_EQ(777u, next) << "a refused unlink names no next member";

    EXPECT_EQ(eNOTLINKED, disconnect(0, 1));
    EXPECT_EQ("removeConnection", kivtest::errorInfo(err()));
    EXPECT_EQ(before, links());
    // Named with its owner, an unlinked member clashes.
    EXPECT_EQ(sSETCLASH, disconnect(1, 1));
    EXPECT_EQ(before, links());
    expectAgree();
}

// Unlinking the middle member of three names the third; the last names
// slot 0; each unlinked member's slot and entry go together.
TEST_F(RefConnectTest, UnlinkNamesTheNextMember) {
    for (KIV_SLOT m : {KIV_SLOT{1}, KIV_SLOT{3}, KIV_SLOT{2}}) ASSERT_EQ(sOKAY, connect(2, m));
    ASSERT_EQ((std::vector<KIV_SLOT>{2, 3, 1}), memberList(2));

    KIV_ROWID_T next = 0;
    ASSERT_EQ(sOKAY, disconnect(2, 3, &next));
    EXPECT_EQ(rid(1), next);
    EXPECT_EQ((Links{{2, 2, 0, 0}, {{}, {2, 1}}}), links());

    ASSERT_EQ(sOKAY, disconnect(0, 1, &next)); // without naming the owner
    EXPECT_EQ(rid(0), next);
    EXPECT_EQ((Links{{0, 2, 0, 0}, {{}, {2}}}), links());

    // Linked again, to the other owner.
    ASSERT_EQ(sOKAY, connect(1, 3));
    EXPECT_EQ((Links{{0, 2, 1, 0}, {{3}, {2}}}), links());
    expectAgree();
}

// A member that is no row, linked, unlinked or asked for its owner.
TEST_F(RefConnectTest, AMissingMemberIsDeleted) {
    EXPECT_EQ(eDELETED, connect(1, 9));
    EXPECT_EQ("createConnection", kivtest::errorInfo(err()));
    EXPECT_EQ(eDELETED, disconnect(1, 9));
    EXPECT_EQ("removeConnection", kivtest::errorInfo(err()));
    KIV_SLOT o = 0;
    EXPECT_EQ(eDELETED, getOwnerOfSet(ref(), 9, &o, err(), dbi()));
    EXPECT_EQ("readSetOwner", kivtest::errorInfo(err()));
}

// Row ids the calls refuse before anything is read.
TEST_F(RefConnectTest, BadRowIdsAreRefused) {
    KIV_BOOL_T has = KIV_TRUE;
    EXPECT_EQ(eNOCURRENTROW, dbRowHasMembers(db_, rid(0), ref(), &has));
    EXPECT_EQ("dbRowHasMembers", kivtest::errorInfo(err()));
    EXPECT_EQ(eINVROWIDVAL, connect(0, 1));
    EXPECT_EQ(eINVROWIDVAL, connect(1, 0));
    EXPECT_EQ(eINVROWIDVAL, dbConnectMember(db_, ref(), rid(1), rid(1, 1), err())) << "no second member";
    EXPECT_EQ((Links{{0, 0, 0, 0}, {{}, {}}}), links());
}

// A member row whose join slot names an owner that the join index lacks
// cannot be unlinked: the halves disagree, which is damage.
TEST_F(RefConnectTest, AJoinSlotWithoutEntryIsCorruption) {
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("mem"), 1, PGHOLD_W, &row, &h, nullptr, err(), dbi()));
    ASSERT_EQ(sOKAY, row_set_join_owner(row, ref(), 2));
    ASSERT_EQ(sOKAY, dio_write(h));
    EXPECT_EQ(eDBCORRUPTED, disconnect(0, 1));
    EXPECT_EQ("rowDisconnect", kivtest::errorInfo(err()));
}

// The check behind the assertions answers whether the entry of a link is
// there as its join slot says.
TEST_F(RefConnectTest, TheAgreementCheckSeesTheEntry) {
    ASSERT_EQ(sOKAY, connect(1, 3));
    KIV_SORT_VALUE sv = nullptr;
    ASSERT_EQ(sOKAY, srtv_create(&sv, ref(), db_->head.mtag));
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(table("mem"), 3, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
    ASSERT_EQ(sOKAY, srtv_assign_from_row(sv, row));
    dio_release(h);
    struct Case {
        KIV_SLOT owner, member;
        bool present, agrees;
    };
    for (const Case &c : std::vector<Case>{{1, 3, true, true},
                                           {1, 3, false, false},
                                           {2, 3, true, false},
                                           {2, 3, false, true},
                                           {1, 2, true, false},
                                           {1, 2, false, true}}) {
        EXPECT_EQ(c.agrees, refJoinEntryAgrees(ref(), c.owner, c.member, sv, c.present, dbi()))
            << c.owner << "/" << c.member << " present " << c.present;
    }
    srtv_destroy(sv);
}

// Join slots in the forms a row takes: a row of values has none to offer.
TEST_F(RefConnectTest, JoinSlotsOfARowOfValuesAreRefused) {
    KIV_ROW row{};
    row.format = KIV_ROW_FORMAT_VALUE;
    row.ti = table("mem");
    row.hErr = err();
    KIV_SLOT o = 5;
    EXPECT_EQ(eNOTIMPLEMENTED, row_get_join_owner(&row, ref(), &o));
    EXPECT_EQ("row_get_join_owner", kivtest::errorInfo(err()));
    EXPECT_EQ(eNOTIMPLEMENTED, row_set_join_owner(&row, ref(), 1));
    EXPECT_EQ("row_set_join_owner", kivtest::errorInfo(err()));
    EXPECT_EQ(5u, o);
}

// Open set cursors on the reference standing on the member hear of its
// unlink and its new link; cursors elsewhere do not.
TEST_F(RefConnectTest, SetCursorsHearOfLinkChanges) {
    ASSERT_EQ(sOKAY, connect(1, 2));
    struct Cursor {
        CURSOR_HEAD head{};
        JOIN_CURR jc{};
    };
    Cursor onMember, onOther, otherRef;
    for (Cursor *c : {&onMember, &onOther, &otherRef}) {
        c->head.type = CURSOR_TYPE_SET_SCAN;
        c->head.status = CURSOR_STATUS_AT_ROW;
        c->head.ctx = &c->jc;
        c->jc.ri = ref();
        c->jc.owner = rid(1);
        c->jc.member = rid(2);
        c->head.curr_row = rid(2);
    }
    onOther.jc.member = rid(3);
    onOther.head.curr_row = rid(3);
    otherRef.jc.ri = ref("hid");
    for (Cursor *c : {&onMember, &onOther, &otherRef}) ASSERT_EQ(sOKAY, b_llAddTail(db_->llCursors, &c->head));
    auto statuses = [&] {
        return std::vector<KIV_PRIVATE_CURSOR_STATUS>{onMember.head.status, onOther.head.status, otherRef.head.status};
    };
    constexpr KIV_PRIVATE_CURSOR_STATUS at = CURSOR_STATUS_AT_ROW;

    ASSERT_EQ(sOKAY, disconnect(1, 2));
    EXPECT_EQ((std::vector<KIV_PRIVATE_CURSOR_STATUS>{CURSOR_STATUS_UNLINKED, at, at}), statuses());
    ASSERT_EQ(sOKAY, connect(2, 2));
    EXPECT_EQ((std::vector<KIV_PRIVATE_CURSOR_STATUS>{CURSOR_STATUS_RELINKED, at, at}), statuses());
    ASSERT_EQ(sOKAY, disconnect(2, 2));
    ASSERT_EQ(sOKAY, connect(1, 2)); // back to the cursor's own owner
    EXPECT_EQ((std::vector<KIV_PRIVATE_CURSOR_STATUS>{at, at, at}), statuses());

    for (Cursor *c : {&onMember, &onOther, &otherRef}) EXPECT_NE(nullptr, b_llRemove(db_->llCursors, &c->head));
}

// Members of a union: both row ids must name one member database; each
// member database keeps its own links.
class RefUnionTest : public kivtest::RefTest {};

TEST_F(RefUnionTest, RowIdsOfTwoMembersAreRefused) {
    openRefs(2);
    for (KIV_UNO u = 0; u < 2; ++u) {
        owners(1, u);
        members({1, 2}, u);
    }
    EXPECT_EQ(eUNOMISMATCH, dbConnectMember(db_, ref(), rid(1, 0), rid(1, 1), err()));
    EXPECT_EQ("connectMember", kivtest::errorInfo(err()));
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), rid(1, 1), rid(2, 1), err()));
    EXPECT_EQ(eUNOMISMATCH, dbDisconnectMember(db_, ref(), rid(1, 0), rid(2, 1), nullptr, KIV_FALSE, err()));
    EXPECT_EQ("dbDisconnectMember", kivtest::errorInfo(err()));
    EXPECT_EQ((Links{{0, 1}, {{2}}}), links(nullptr, 1));
    EXPECT_EQ((Links{{0, 0}, {{}}}), links(nullptr, 0));

    uint64_t n = 0;
    ASSERT_EQ(sOKAY, dbGetMemberCount(db_, rid(1, 1), ref(), &n, err()));
    EXPECT_EQ(1u, n);
    KIV_ROWID_T next = 5;
    ASSERT_EQ(sOKAY, dbDisconnectMember(db_, ref(), 0, rid(2, 1), &next, KIV_FALSE, err()));
    EXPECT_EQ(rid(0, 1), next) << "no next member, in the member database of the row";
    EXPECT_EQ((Links{{0, 0}, {{}}}), links(nullptr, 1));
}

} // namespace
