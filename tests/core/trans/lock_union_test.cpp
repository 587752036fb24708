// lock_union_test.cpp - a lock request to a union of two databases whose
// second member cannot grant it within its time-out (another login holds a
// conflicting lock there): the first member gets back what it granted (a
// new lock released, an upgrade turned back into a read), and the handle's
// records and both servers' lock tables are as before the request.
#include <gtest/gtest.h>

#include "table_lock_fixture.h"
#include "tfs_forward.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;

class LockUnion : public kivtest::TableLockTest {
  public:
    void SetUp() override {
        TableLockTest::SetUp();
        u_ = open({"one", "two"}); // login 'b', read-only as every union
        c_ = open({"two"});        // login 'c'
        ASSERT_NE(nullptr, u_);
        ASSERT_NE(nullptr, c_);
        ASSERT_EQ(DB_READ_ONLY, u_->db_read_only);
    }

    KIV_DB u_ = nullptr;
    KIV_DB c_ = nullptr;
};

TEST_F(LockUnion, ANewLockIsReleasedOnTheFirstMember) {
    ASSERT_EQ(sOKAY, startUpdate(c_, {kOwner})); // c write-locks owner in "two"
    ASSERT_EQ(sOKAY, startRead(u_, {kMember}));
    ASSERT_EQ("0:br 2:br", server(u_, 0));
    ASSERT_EQ("0:br,cr 1:cw 2:br", server(u_, 1));
    // A read of owner inside the read: granted by "one", then released.
    expectTimedOutAndReverted(
        u_, [&] { return startRead(u_, {kOwner}); }, 2, 1);
    EXPECT_EQ("257 rf keep|0 ff|257 rf keep|", records(u_));
    ASSERT_EQ(sOKAY, endMark(c_));
    ASSERT_EQ(sOKAY, startRead(u_, {kOwner})) << "granted once c is gone";
    EXPECT_EQ("0:br 1:br 2:br", server(u_, 1));
    ASSERT_EQ(sOKAY, endMark(u_));
    ASSERT_EQ(sOKAY, endMark(u_));
    EXPECT_EQ("", server(u_, 0));
    EXPECT_EQ("", server(u_, 1));
}

// A union handle changes no rows, so it never asks for a write lock; the
// revert of an upgrade is driven here on a union made writable by hand.
TEST_F(LockUnion, AnUpgradeGoesBackToTheReadItWas) {
    u_->db_read_only = DB_READ_WRITE;
    ASSERT_EQ(sOKAY, startUpdate(u_, {}, {kMember}));
    ASSERT_EQ(sOKAY, startRead(c_, {kMember})); // c reads member in "two": u's upgrade waits
    ASSERT_EQ("0:br 2:br", server(u_, 0));
    ASSERT_EQ("0:br,cr 2:br,cr", server(u_, 1));
    // The upgrade of member and a new write of owner: "one" grants both and
    // gets a downgrade and a release back.
    expectTimedOutAndReverted(
        u_,
        [&] {
            return startUpdate(u_, {kMember, kOwner});
        },
        3, 1);
    EXPECT_EQ("257 rf|0 ff|257 rf|", records(u_));
    ASSERT_EQ(sOKAY, endMark(c_));
    ASSERT_EQ(sOKAY, startUpdate(u_, {kMember, kOwner}));
    EXPECT_EQ("0:br 1:bw 2:bw", server(u_, 1));
    ASSERT_EQ(sOKAY, endMark(u_));
    ASSERT_EQ(sOKAY, endMark(u_));
    EXPECT_EQ("", server(u_, 0));
    u_->db_read_only = DB_READ_ONLY;
}

// A write lock released inside the update is still the server's until the
// update ends: asking for it again sends nothing, and taking back the
// request that failed elsewhere leaves it where it is.
TEST_F(LockUnion, ALockTheUpdateKeepsIsNotTakenBack) {
    u_->db_read_only = DB_READ_WRITE;
    ASSERT_EQ(sOKAY, startUpdate(u_, {}));
    ASSERT_EQ(sOKAY, startUpdate(u_, {kMember}));
    ASSERT_EQ(sOKAY, endMark(u_));
    ASSERT_EQ(KIV_LOCK_STATUS_WRITE_RELEASED, status(u_, kMember));
    ASSERT_EQ(sOKAY, startUpdate(c_, {kOwner})); // c write-locks owner in "two"
    ASSERT_EQ("0:br 2:bw", server(u_, 0));
    expectTimedOutAndReverted(
        u_,
        [&] {
            return startUpdate(u_, {kMember, kOwner});
        },
        2, 1);
    EXPECT_EQ("0:br 2:bw", server(u_, 0));
    ASSERT_EQ(sOKAY, endMark(c_));
    ASSERT_EQ(sOKAY, endMark(u_));
    EXPECT_EQ("", server(u_, 0));
    EXPECT_EQ("", server(u_, 1));
    u_->db_read_only = DB_READ_ONLY;
}

// Writes are refused on a union before anything is sent.
TEST_F(LockUnion, AUnionAsksForNoWriteLock) {
    ASSERT_EQ(sOKAY, startRead(u_, {}));
    kivtest::ForwardingFcns fwd(tfs());
    EXPECT_EQ(eREADONLY, startUpdate(u_, {kOwner}));
    EXPECT_EQ(0u, fwd.calls(KIV_TFS_SLOT(dbLockTables)));
    ASSERT_EQ(sOKAY, endMark(u_));
}

} // namespace
