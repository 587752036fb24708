// lock_fault_test.cpp - allocation failures in lock requests, snapshots and
// releases, the 1st, 2nd, ... allocation of the call failing in turn (the
// embedded server's too: it runs in the caller's thread), each on a fresh
// handle: a code comes back, the handle's lock records, its members'
// snapshots and the servers' lock tables are as before the call, and
// calling again without faults ends as a call that never failed, with no
// memory of the handle's lost or kept twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "psp/system/fault_inject.h"
#include "table_lock_fixture.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;

class LockFaults : public kivtest::TableLockTest {
  public:
    std::string dump(KIV_DB db) const {
        std::string out = records(db);
        for (KIV_UNO m = 0; m < db->no_of_unions; ++m)
            out += " [" + server(db, m) + (db->db_inst[m].snapshot_txid != 0 ? " snapshot]" : "]");
        return out;
    }
    // A mark with its requests collected, not yet sent.
    void collect(KIV_DB db, KIV_TRANS_TYPE type, std::vector<KIV_TABLE_ID> writes, std::vector<KIV_TABLE_ID> reads) {
        KIV_TRANS t = mark(db, type);
        db->num_lock_reqs = 0;
        for (KIV_TABLE_ID w : writes) ASSERT_EQ(sOKAY, transProcessWriteLock(t, w));
        ASSERT_EQ(sOKAY, transProcessReadLocks(t, reads.data(), static_cast<uint32_t>(reads.size())));
        ASSERT_EQ(sOKAY, transProcessReadLock(t, kSys));
    }
    static KIV_RETCODE lock(KIV_DB db) { return dbLockTables(db, db->num_lock_reqs, db->lr, nullptr); }
    // The packets of a root's end, built and sent (the mark is gone).
    static KIV_RETCODE release(KIV_DB db, bool freeAll) {
        dbResetLockPackets(db);
        dbResetFreePackets(db);
        KIV_TRY(dbBuildTransLockPackets(db, freeAll ? KIV_TRUE : KIV_FALSE));
        return dbSendFreeRequest(db, nullptr);
    }
};

struct FaultCase {
    const char *name;
    std::vector<std::string> members;
    std::function<void(LockFaults &, KIV_DB)> prepare;
    std::function<KIV_RETCODE(LockFaults &, KIV_DB)> op;
};

const FaultCase kCases[] = {
    {"first read locks",
     {"locks"},
     [](LockFaults &t, KIV_DB db) {
         t.collect(db, KIV_TRANS_ROOT_READ, {}, {kOwner, kMember});
     },
     [](LockFaults &, KIV_DB db) { return LockFaults::lock(db); }},
    {"first read locks of a union",
     {"one", "two"},
     [](LockFaults &t, KIV_DB db) {
         t.collect(db, KIV_TRANS_ROOT_READ, {}, {kOwner, kMember});
     },
     [](LockFaults &, KIV_DB db) { return LockFaults::lock(db); }},
    {"an upgrade and a new write in a union",
     {"one", "two"},
     [](LockFaults &t, KIV_DB db) {
         db->db_read_only = DB_READ_WRITE; // the requests are what is tested
         ASSERT_EQ(sOKAY, t.startUpdate(db, {}, {kMember}));
         t.collect(db, KIV_TRANS_NESTED_UPDATE, {kMember, kOwner}, {});
     },
     [](LockFaults &, KIV_DB db) { return LockFaults::lock(db); }},
    {"a snapshot of a union",
     {"one", "two"},
     [](LockFaults &t, KIV_DB db) {
         KIV_TRANS s = t.mark(db, KIV_TRANS_ROOT_SNAPSHOT);
         const KIV_TABLE_ID tables[] = {kOwner, kMember};
         ASSERT_EQ(sOKAY, transProcessSnapshots(s, 2, tables));
     },
     [](LockFaults &, KIV_DB db) {
         return dbSnapshotTables(db, db->trmark->numSnapshotTables, db->trmark->snapshotTables, nullptr);
     }},
    {"the end of an update",
     {"locks"},
     [](LockFaults &t, KIV_DB db) {
         // Locked in two calls, so that the release packet outgrows both.
         ASSERT_EQ(sOKAY, t.startUpdate(db, {kOwner}));
         ASSERT_EQ(sOKAY, t.startUpdate(db, {kMember}));
         t.unlinkNewest(db);
         t.unlinkNewest(db);
     },
     [](LockFaults &, KIV_DB db) { return LockFaults::release(db, true); }},
    {"the end of an update over a kept read",
     {"locks"},
     [](LockFaults &t, KIV_DB db) {
         // Owner and member read and kept, upgraded by a nested update that
         // ended (released inside the update): the end asks them down to
         // reads.
         ASSERT_EQ(sOKAY, t.startRead(db, {kOwner, kMember}));
         ASSERT_EQ(sOKAY, t.startUpdate(db, {}));
         ASSERT_EQ(sOKAY, t.startUpdate(db, {kOwner, kMember}));
         ASSERT_EQ(sOKAY, t.endMark(db));
         ASSERT_EQ(KIV_LOCK_STATUS_READ_UPGRADED_RELEASED, t.status(db, kOwner));
         t.unlinkNewest(db);
         // Packets as a handle has them before its first request.
         dbFreeLockReqPkt(db);
     },
     [](LockFaults &, KIV_DB db) { return LockFaults::release(db, false); }},
};

TEST_F(LockFaults, EachAllocationFailingLeavesThingsAsTheyWere) {
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(c.name);
        auto fresh = [&]() -> KIV_DB {
            KIV_DB db = open(c.members, false);
            if (db != nullptr) c.prepare(*this, db);
            return db;
        };
        std::string reference;
        uint64_t referenceUsed = 0;
        {
            KIV_DB db = fresh();
            ASSERT_NE(nullptr, db);
            ASSERT_FALSE(HasFatalFailure());
            const uint64_t used = settled(db);
            ASSERT_EQ(sOKAY, c.op(*this, db));
            reference = dump(db);
            referenceUsed = settled(db) - used;
            ASSERT_EQ(sOKAY, closeDb(db));
        }
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 5000u);
            KIV_DB db = fresh();
            ASSERT_NE(nullptr, db);
            const std::string before = dump(db);
            const uint64_t used = settled(db);
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = c.op(*this, db);
            const bool failed = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (!failed) {
                ASSERT_EQ(sOKAY, rc);
                ASSERT_EQ(reference, dump(db));
                ASSERT_EQ(sOKAY, closeDb(db));
                break;
            }
            if (rc == sOKAY) {
                EXPECT_EQ(reference, dump(db)) << "a failure absorbed";
            } else {
                ++failures;
                EXPECT_TRUE(rc == eNOMEMORY || rc == eUNAVAIL) << rc;
                EXPECT_EQ(before, dump(db)) << "the failed call left something behind; rc " << rc;
                ASSERT_EQ(sOKAY, c.op(*this, db)) << "the call fails again without faults";
                EXPECT_EQ(reference, dump(db));
                EXPECT_EQ(referenceUsed, settled(db) - used) << "memory of the failed attempt lost or kept twice";
            }
            ASSERT_EQ(sOKAY, closeDb(db));
        }
        EXPECT_GT(failures, 0u);
    }
}

} // namespace
