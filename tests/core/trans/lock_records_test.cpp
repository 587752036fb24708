// lock_records_test.cpp - the life of a handle's lock records and packets:
// records made on demand for tables of the schema only, following a new
// schema model (records of tables it lacks go), reset, freed; every lock
// released at close; locks of tables dropped in the transaction released by
// id; exclusive mode asking for nothing.
#include <gtest/gtest.h>

#include "table_lock_fixture.h"
#include "tfs_forward.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;

class LockRecords : public kivtest::TableLockTest {};

TEST_F(LockRecords, RecordsAreMadeForTablesOfTheSchemaOnly) {
    KIV_TABLE_LOCK_INFO rec = nullptr, again = nullptr;
    ASSERT_EQ(sOKAY, dbGetTableLockInfo(a_, kMember, &rec));
    EXPECT_EQ(kMember, rec->tableId);
    EXPECT_EQ(sch_find_table_by_constant(a_->sch, kMember, nullptr), rec->ti);
    EXPECT_EQ("0 ff", record(a_, kMember));
    ASSERT_EQ(sOKAY, dbGetTableLockInfo(a_, kMember, &again));
    EXPECT_EQ(rec, again);
    EXPECT_EQ(eINVTABID, dbGetTableLockInfo(a_, 0x10005, &again));
    EXPECT_EQ(nullptr, again);
    // Without a schema only the system-files table is known.
    SCH_INFO sch = a_->sch;
    a_->sch = nullptr;
    SCH_TBL_INFO_C ti = nullptr;
    EXPECT_EQ(sOKAY, ntable_check(kSys, &ti, a_));
    EXPECT_EQ(sch_get_sysfiles_table(), ti);
    EXPECT_EQ(eINVTABID, ntable_check(kOwner, &ti, a_));
    a_->sch = sch;
}

TEST_F(LockRecords, ANewSchemaModelKeepsTheRecordsOfItsTables) {
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner, kMember}));
    SCH_INFO same = nullptr, empty = nullptr;
    ASSERT_EQ(sOKAY, sch_read_database_schema(&same, nullptr, kivtest::kReferenceCatalog, KIV_FALSE));
    ASSERT_EQ(sOKAY, sch_create(&empty));
    ASSERT_EQ(sOKAY, dbValidateLockInfo(a_, same));
    for (KIV_TABLE_ID t : {kSys, kOwner, kMember}) {
        KIV_TABLE_LOCK_INFO rec = nullptr;
        ASSERT_EQ(sOKAY, dbGetTableLockInfo(a_, t, &rec));
        EXPECT_EQ(sch_find_table_by_constant(same, t, nullptr), rec->ti) << t;
        EXPECT_EQ(KIV_LOCK_STATUS_READ, rec->lockStatus);
    }
    ASSERT_EQ(sOKAY, dbValidateLockInfo(a_, empty));
    uint32_t count = 0;
    ASSERT_EQ(sOKAY, b_uintmapCount(a_->bumLockInfo, &count));
    EXPECT_EQ(1u, count) << "only the system-files table is left";
    EXPECT_EQ("257 rf keep", record(a_, kSys));
    // Back on the handle's own model.
    ASSERT_EQ(sOKAY, dbValidateLockInfo(a_, a_->sch));
    sch_destroy(same);
    sch_destroy(empty);
    unlinkNewest(a_);
}

TEST_F(LockRecords, TheLocksOfADroppedTableAreReleasedById) {
    ASSERT_EQ(sOKAY, startUpdate(a_, {kOwner}));
    ASSERT_EQ("0:ar 1:aw", server(a_));
    // What dropping owner in the transaction leaves: a model without it, the
    // lock records following that model, and its id to release.
    SCH_INFO without = nullptr;
    ASSERT_EQ(sOKAY, sch_create(&without));
    ASSERT_EQ(sOKAY, b_llCreate(KIV_FALSE, a_->head.mtag, &a_->llDroppedTables));
    ASSERT_EQ(sOKAY, b_llAddTail(a_->llDroppedTables, reinterpret_cast<void *>(uintptr_t{kOwner})));
    ASSERT_EQ(sOKAY, dbValidateLockInfo(a_, without));
    SCH_INFO own = a_->sch;
    a_->sch = without;
    EXPECT_EQ(sOKAY, endMark(a_)) << "no eINVTABID for the dropped table";
    EXPECT_EQ("", server(a_));
    EXPECT_EQ(0u, a_->lockFreePkt.numTables) << "the packet is spent once sent, so nothing goes again";
    a_->sch = own;
    sch_destroy(without);
    b_llDestroy(a_->llDroppedTables);
    a_->llDroppedTables = nullptr;
}

TEST_F(LockRecords, CloseReleasesEveryLockAndCleanFreesTheRecords) {
    KIV_BOOL_T freed = KIV_TRUE;
    ASSERT_EQ(sOKAY, dbFreeLocks(a_, &freed));
    EXPECT_EQ(KIV_FALSE, freed) << "nothing held";
    ASSERT_EQ(sOKAY, startUpdate(a_, {kMember}, {kOwner}));
    ASSERT_EQ(sOKAY, startUpdate(a_, {kSys}));
    ASSERT_TRUE(a_->catalogWriteLocked);
    unlinkNewest(a_);
    unlinkNewest(a_);
    ASSERT_EQ("0:aw 1:ar 2:aw", server(a_));
    ASSERT_EQ(sOKAY, dbFreeLocks(a_, &freed));
    EXPECT_EQ(KIV_TRUE, freed);
    EXPECT_EQ("", server(a_));
    EXPECT_EQ("0 ff|0 ff|0 ff|", records(a_));

    ASSERT_EQ(sOKAY, startRead(a_, {kOwner}));
    resetTableLockInfo(a_->bumLockInfo);
    EXPECT_EQ("0 ff|0 ff|0 ff|", records(a_));
    unlinkNewest(a_);
    lock_clean(a_);
    EXPECT_EQ(nullptr, a_->bumLockInfo);
    EXPECT_EQ(nullptr, a_->lockReqPkt.locks);
    EXPECT_EQ(0u, a_->lockReqPkt.sizeTimestamps);
    EXPECT_EQ(nullptr, a_->lockFreePkt.tableId);
    EXPECT_EQ(nullptr, a_->lr);
    // The server still holds what reset forgot; close would release it.
    EXPECT_EQ("0:ar 1:ar", server(a_));
    ASSERT_EQ(sOKAY, startRead(a_, {kOwner})) << "records and packets made again";
    unlinkNewest(a_);
    ASSERT_EQ(sOKAY, dbFreeLocks(a_, &freed));
    EXPECT_EQ("", server(a_));
}

TEST_F(LockRecords, ExclusiveModeAsksForNothing) {
    a_->mode = KIV_OPEN_EXCLUSIVE;
    kivtest::ForwardingFcns fwd(tfs());
    ASSERT_EQ(sOKAY, startUpdate(a_, {kOwner}));
    EXPECT_EQ("0 ff|0 ff|0 ff|", records(a_));
    EXPECT_EQ(KIV_LOCK_EXCLUSIVE, publicStatus(a_, kOwner));
    const KIV_TABLE_ID owner[] = {kOwner};
    EXPECT_EQ(sOKAY, dbSnapshotTables(a_, 1, owner, nullptr));
    ASSERT_EQ(sOKAY, endMark(a_));
    KIV_BOOL_T freed = KIV_TRUE;
    ASSERT_EQ(sOKAY, dbFreeLocks(a_, &freed));
    EXPECT_EQ(KIV_FALSE, freed);
    EXPECT_EQ(0u, fwd.totalCalls());
    a_->mode = KIV_OPEN_SHARED;
}

} // namespace
