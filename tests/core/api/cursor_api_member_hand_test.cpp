// cursor_api_member_hand_test.cpp - walks of an owner's members over a join
// index whose nodes the searches and steps keep at hand between calls
// (without a hold, trusted while the item cache has changed nothing): every
// change that can reach a node kept so must show at the next walk. Members
// linked, unlinked and deleted by other cursors of the same update; a nested
// mark's changes rolled back after walks through them; another handle's
// committed members at the next read. Each test compares the walks of every
// owner with a model, and first makes sure that a walk kept the join root.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/index/index.h"
#include "cursor_api_fixture.h"

namespace {

using kivtest::i32;

// Members enough for a join index of two levels of at most 32 entries.
constexpr int32_t kMembers = 1200;
// The owners of the fixture (own.id 10, 20 and 30) are in slots 1 to 3.
constexpr KIV_SLOT kOwners = 3;

class MemberHand : public kivtest::CursorApiTest {
  protected:
    void SetUp() override {
        CursorApiTest::SetUp(); // inside an update of every table
        if (HasFatalFailure()) return;
        // Room for every row and node: nothing leaves the cache.
        dbi()->cache->max_entries = 100000;
        // The fixture's members: n 6, 5, 4 of owner 10, n 3 of owner 20.
        model_ = {{6, 1}, {5, 1}, {4, 1}, {3, 2}};
        for (int32_t i = 0; i < kMembers; ++i) ASSERT_NO_FATAL_FAILURE(add(100 + i, 1 + static_cast<KIV_SLOT>(i % 3)));
        ASSERT_EQ(sOKAY, commit());
    }

    // A member with n of the owner in ownerSlot.
    void add(int32_t n, KIV_SLOT ownerSlot, KIV_DB db = nullptr) {
        const std::vector<KIV_COLUMN_VALUE> cv{{colId("n"), i32(n)},
                                               {colId("oid"), i32(static_cast<int32_t>(ownerSlot * 10))}};
        KIV_DB on = db != nullptr ? db : db_;
        ASSERT_EQ(sOKAY, dbInsertRowByValue(on, kivtest::rows::table(on, "item"), cv.data(), 2, 0, KIV_FALSE, nullptr));
        model_.emplace(n, ownerSlot);
    }
    // The n of each member of the owner in ownerSlot, in join order (n
    // ascending), as the model has them.
    std::vector<int32_t> modelOf(KIV_SLOT ownerSlot) const {
        std::vector<int32_t> out;
        for (const auto &[n, owner] : model_)
            if (owner == ownerSlot) out.push_back(n);
        return out;
    }
    // The same through a walk of a new member cursor.
    std::vector<int32_t> walked(KIV_SLOT ownerSlot) {
        std::vector<int32_t> out;
        KIV_CURSOR c = membersOf(ownerSlot);
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) out.push_back(std::stoi(nOf(c)));
        EXPECT_EQ(sENDOFCURSOR, rc);
        return out;
    }
    // The owners whose walk disagrees with the model.
    std::string mismatches() {
        std::string out;
        for (KIV_SLOT o = 1; o <= kOwners; ++o)
            if (walked(o) != modelOf(o)) out += " owner " + std::to_string(o);
        return out;
    }
    bool rootAtHand() const { return dio_node_at_hand(dbi(), sch_ref_drawer_ndx(ref()), B_TREE_ROOT_SLOT) != nullptr; }
    // Walks of a read keep the join root at hand.
    void readKeepsTheRoot() {
        ASSERT_EQ(sOKAY, read());
        EXPECT_EQ("", mismatches());
        ASSERT_TRUE(rootAtHand());
    }
    // The slot of the member with n (a walk of the table).
    KIV_SLOT slotOf(int32_t n) {
        KIV_CURSOR c = scan();
        for (KIV_RETCODE rc = kiv_cursorMoveToFirst(c); rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            if (nOf(c) != std::to_string(n)) continue;
            KIV_ROWID_T id = 0;
            EXPECT_EQ(sOKAY, kiv_cursorGetRowId(c, &id));
            return kiv_rowidDecode(id, nullptr);
        }
        ADD_FAILURE() << "no member " << n;
        return 0;
    }

    std::multimap<int32_t, KIV_SLOT> model_; // n -> owner slot (0: none)
};

TEST_F(MemberHand, AReadKeepsTheJoinRootAndWalksEveryOwner) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    EXPECT_EQ("", mismatches());
    EXPECT_TRUE(rootAtHand());
}

// Other cursors of the update link new members (splitting nodes), move
// members to other owners, unlink and delete them between the walks of
// owners whose nodes were kept.
TEST_F(MemberHand, ChangesByOtherCursorsShowAtTheNextWalk) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    EXPECT_EQ("", mismatches());
    ASSERT_TRUE(rootAtHand());
    for (int32_t i = 0; i < 400; ++i) ASSERT_NO_FATAL_FAILURE(add(5000 + i, 2));
    EXPECT_FALSE(rootAtHand());
    EXPECT_EQ("", mismatches());
    for (int32_t n = 100; n < 160; n += 3) {
        // Owner 3's member goes to owner 1, owner 1's loses its owner.
        KIV_CURSOR c = at(slotOf(n));
        const auto m = model_.find(n);
        ASSERT_NE(model_.end(), m);
        const KIV_SLOT to = m->second == 3 ? 1 : 0;
        const KIV_VALUE v = to != 0 ? i32(10) : kivtest::null(KIV_INT32);
        ASSERT_EQ(sOKAY, kiv_cursorUpdateColumnByValue(c, colId("oid"), &v));
        m->second = to;
        EXPECT_EQ("", mismatches()) << "after member " << n;
    }
    for (int32_t n = 1000; n < 1100; n += 7) {
        ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(at(slotOf(n))));
        model_.erase(n);
    }
    EXPECT_EQ("", mismatches());
}

// Members linked under a nested mark and walked, then the mark rolled back:
// the walks after it see none of them, though the walks before the mark
// kept nodes that the mark changed.
TEST_F(MemberHand, ANestedMarkRolledBackLeavesNothingOfItsMembers) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    ASSERT_EQ(sOKAY, update());
    EXPECT_EQ("", mismatches());
    ASSERT_TRUE(rootAtHand());
    const auto before = model_;
    KIV_TRANS nested = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &nested));
    for (int32_t i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(add(7000 + i, 1 + static_cast<KIV_SLOT>(i % 3)));
    EXPECT_EQ("", mismatches());
    ASSERT_EQ(sOKAY, kiv_transEndRollback(nested));
    model_ = before;
    EXPECT_EQ("", mismatches());
}

// Another handle links members and commits: this handle's next read walks
// them, though its last read kept the nodes they changed.
TEST_F(MemberHand, AnotherHandlesCommitShowsAtTheNextRead) {
    ASSERT_NO_FATAL_FAILURE(readKeepsTheRoot());
    ASSERT_EQ(sOKAY, commit());
    KIV_DB other = otherHandle();
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(sOKAY, update(other));
    for (int32_t i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(add(9000 + i, 3, other));
    ASSERT_EQ(sOKAY, commit(other));
    ASSERT_EQ(sOKAY, read());
    EXPECT_EQ("", mismatches());
    ASSERT_EQ(sOKAY, commit());
    EXPECT_EQ(sOKAY, closeDb(other));
}

} // namespace
