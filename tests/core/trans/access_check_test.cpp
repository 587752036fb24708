// access_check_test.cpp - whether a handle may read or write a table or a
// reference: shared handles driven through the real transaction starts
// (no transaction, reads, updates, snapshots of some tables and of all, the
// catalog write lock, a read inside an update), an exclusive handle that
// needs no locks, union and read-only handles that may not write, and the
// kind of work a write claims for the update transaction (refused after a
// re-initialisation and refusing one; a refused write claims nothing).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "base/errors/errorapi.h"
#include "psp/system/fault_inject.h"
#include "trans_shared_fixture.h"

namespace {

using kivtest::kMember;
using kivtest::kOwner;
using kivtest::kSys;

class AccessCheck : public kivtest::SharedTransTest {
  protected:
    static SCH_TBL_INFO_C table(KIV_DB db, KIV_TABLE_ID id) {
        SCH_TBL_INFO_C ti = nullptr;
        EXPECT_EQ(sOKAY, ntable_check(id, &ti, db));
        return ti;
    }
    static SCH_REF_INFO_C memberOid(KIV_DB db) {
        SCH_REF_INFO_C ri = nullptr;
        EXPECT_EQ(sOKAY, nref_check(sch_make_ref_id(2, 0), &ri, db));
        return ri;
    }

    // A check's code and, for a refusal, the info text it recorded on the
    // handle's error handle: "0", "-10011 owner".
    template <class Check>
    static std::string outcome(KIV_DB db, Check check) {
        EXPECT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, sOKAY));
        const KIV_RETCODE rc = check();
        if (rc == sOKAY) return "0";
        EXPECT_EQ(rc, kivErrorStat(db->head.hErr));
        return std::to_string(rc) + " " + info(db);
    }
    static std::string mayRead(KIV_DB db, KIV_TABLE_ID id) {
        return outcome(db, [&] { return dbValidateTableRead(db, table(db, id), db->head.hErr); });
    }
    // A write check; a refused one must leave the transaction's kind as it
    // was.
    static std::string mayWrite(KIV_DB db, KIV_TABLE_ID id) {
        const TRANS_TYPE before = db->tr_type;
        std::string out = outcome(db, [&] { return dbValidateTableWrite(db, table(db, id), db->head.hErr); });
        if (out != "0") {
            EXPECT_EQ(before, db->tr_type) << "refused write to " << id;
        }
        return out;
    }

    static bool hasRecord(KIV_DB db, KIV_TABLE_ID id) {
        B_MAP_VALUE v = 0;
        return db->bumLockInfo != nullptr && b_uintmapFind(db->bumLockInfo, sch_id_ndx(id), &v) == sOKAY;
    }

    void endAll(KIV_DB db) {
        while (active(db)) ASSERT_EQ(sOKAY, transEndRollback(db->trmark));
        EXPECT_EQ(TR_UNKNOWN, db->tr_type);
    }

    static std::string notLocked(const char *info) { return std::to_string(eNOTLOCKED) + " " + info; }
    const std::string noRead = std::to_string(eNOSTARTREAD) + " ";
    const std::string noUpdate = std::to_string(eNOSTARTUPDATE) + " checkWritePermission";
    const std::string writeNotLocked = notLocked("checkWritePermission");
};

TEST_F(AccessCheck, ReadsAndWritesNeedTheLocksOfTheRunningTransaction) {
    struct Table {
        KIV_TABLE_ID id;
        std::string read, write;
    };
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_DB)> start;
        std::vector<Table> tables;
    };
    const std::vector<Case> cases = {
        {"no transaction",
         [](KIV_DB) { return sOKAY; },
         {{kOwner, noRead + "owner", noUpdate}, {kSys, noRead + "_sys_files", noUpdate}}},
        {"read of member",
         [](KIV_DB db) { return read(db, {kMember}); },
         {{kOwner, notLocked("owner"), noUpdate}, {kMember, "0", noUpdate}}},
        {"update writing owner, reading member",
         [](KIV_DB db) { return update(db, {kOwner}, {kMember}); },
         {{kOwner, "0", "0"}, {kMember, "0", writeNotLocked}, {kSys, "0", writeNotLocked}}},
        {"read of member inside an update writing owner",
         [](KIV_DB db) {
             KIV_TRY(update(db, {kOwner}));
             return read(db, {kMember});
         },
         {{kOwner, "0", "0"}, {kMember, "0", writeNotLocked}}},
        {"snapshot of member",
         [](KIV_DB db) { return snapshot(db, {kMember}); },
         {{kOwner, notLocked("owner"), noUpdate}, {kMember, "0", noUpdate}}},
        {"snapshot of the whole database",
         [](KIV_DB db) {
             KIV_TRANS t = nullptr;
             return dbStartSnapshot(db, KIV_LOCK_ALL, 0, KIV_FALSE, &t);
         },
         {{kOwner, "0", noUpdate}, {kMember, "0", noUpdate}}},
        {"update writing the catalog",
         [](KIV_DB db) { return update(db, {kSys}); },
         {{kOwner, "0", "0"}, {kMember, "0", "0"}, {kSys, "0", "0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, c.start(a_));
        for (const Table &t : c.tables) {
            SCOPED_TRACE(t.id);
            EXPECT_EQ(t.read, mayRead(a_, t.id));
            EXPECT_EQ(t.write, mayWrite(a_, t.id));
        }
        endAll(a_);
    }
}

TEST_F(AccessCheck, ARefusalIsRecordedOnTheErrorHandleGiven) {
    KIV_ERR other = nullptr;
    ASSERT_EQ(sOKAY, kivErrorOpen(a_->head.mtag, &other));
    ASSERT_EQ(sOKAY, kivErrorSetStatus(a_->head.hErr, sOKAY));
    SCH_TBL_INFO_C owner = table(a_, kOwner);
    EXPECT_EQ(eNOSTARTREAD, dbValidateTableRead(a_, owner, other));
    EXPECT_EQ(eNOSTARTUPDATE, dbValidateTableWrite(a_, owner, other));
    EXPECT_EQ(eNOSTARTUPDATE, kivErrorStat(other));
    EXPECT_EQ(sOKAY, kivErrorStat(a_->head.hErr));
    // None given: the handle's.
    EXPECT_EQ(eNOSTARTREAD, dbValidateTableRead(a_, owner, nullptr));
    EXPECT_EQ(eNOSTARTREAD, kivErrorStat(a_->head.hErr));
    EXPECT_EQ("owner", info(a_));
    EXPECT_EQ(sOKAY, kivErrorClose(other));
}

TEST_F(AccessCheck, AnExclusiveHandleNeedsNoLocks) {
    openMode_ = KIV_OPEN_EXCLUSIVE;
    KIV_DB solo = nullptr;
    ASSERT_EQ(sOKAY, openDb({"solo"}, {kivtest::kReferenceCatalog}, &solo));
    for (KIV_TABLE_ID id : {kSys, kOwner, kMember}) {
        SCOPED_TRACE(id);
        EXPECT_EQ("0", mayRead(solo, id));
        EXPECT_EQ("0", mayWrite(solo, id));
    }
    EXPECT_EQ("0", outcome(solo, [&] { return dbValidateRefRead(solo, memberOid(solo), nullptr); }));
    EXPECT_EQ("0", outcome(solo, [&] { return dbValidateRefWrite(solo, memberOid(solo), nullptr); }));
}

TEST_F(AccessCheck, UnionAndReadOnlyHandlesMayNotWrite) {
    const std::string forUnion = std::to_string(eINVFORUNION) + " validateWrite";
    const std::string readOnly = std::to_string(eREADONLY) + " validateWrite";
    KIV_DB both = open({"locks", "second"});
    ASSERT_NE(nullptr, both);
    ASSERT_EQ(sOKAY, read(both, {kOwner, kMember}));
    EXPECT_EQ("0", mayRead(both, kOwner));
    EXPECT_EQ(forUnion, mayWrite(both, kOwner));
    EXPECT_EQ(forUnion, outcome(both, [&] { return dbValidateRefWrite(both, memberOid(both), nullptr); }));
    endAll(both);

    // Read-only for its triggers, and opened read-only: even with the lock.
    ASSERT_EQ(sOKAY, update(a_, {kOwner}));
    a_->db_read_only = DB_READ_ONLY;
    EXPECT_EQ(readOnly, mayWrite(a_, kOwner));
    a_->db_read_only = DB_READ_WRITE;
    EXPECT_EQ("0", mayWrite(a_, kOwner));
    endAll(a_);
    openMode_ = KIV_OPEN_READONLY;
    KIV_DB reader = open({"locks"});
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(readOnly, mayWrite(reader, kOwner));
    EXPECT_EQ(readOnly, outcome(reader, [&] { return dbValidateRefWrite(reader, memberOid(reader), nullptr); }));
}

TEST_F(AccessCheck, AReferenceNeedsItsOwnerReadAndItsMemberReadOrWritten) {
    struct Case {
        const char *name;
        std::function<KIV_RETCODE(KIV_DB)> start;
        std::string read, write;
    };
    const std::vector<Case> cases = {
        {"read of both",
         [](KIV_DB db) {
             return read(db, {kOwner, kMember});
         },
         "0", noUpdate},
        {"read of the owner", [](KIV_DB db) { return read(db, {kOwner}); }, notLocked("member"), noUpdate},
        {"read of the member", [](KIV_DB db) { return read(db, {kMember}); }, notLocked("owner"), noUpdate},
        {"update writing the member, reading the owner", [](KIV_DB db) { return update(db, {kMember}, {kOwner}); }, "0",
         "0"},
        {"update writing the owner, reading the member", [](KIV_DB db) { return update(db, {kOwner}, {kMember}); }, "0",
         writeNotLocked},
        {"update writing the member alone", [](KIV_DB db) { return update(db, {kMember}); }, notLocked("owner"),
         notLocked("owner")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, c.start(a_));
        SCH_REF_INFO_C ri = memberOid(a_);
        EXPECT_EQ(c.read, outcome(a_, [&] { return dbValidateRefRead(a_, ri, a_->head.hErr); }));
        const TRANS_TYPE before = a_->tr_type;
        EXPECT_EQ(c.write, outcome(a_, [&] { return dbValidateRefWrite(a_, ri, a_->head.hErr); }));
        EXPECT_EQ(c.write == "0" ? TR_CHANGE : before, a_->tr_type);
        endAll(a_);
    }
}

TEST_F(AccessCheck, AWriteAndAReinitialisationDoNotShareAnUpdate) {
    const std::string inInit = std::to_string(eININIT) + " checkTransactionType";
    KIV_TRANS t = nullptr;
    // Re-initialised first: row changes are refused.
    ASSERT_EQ(sOKAY, dbStartUpdate(a_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    ASSERT_EQ(sOKAY, dbInitialize(a_));
    EXPECT_EQ(TR_INIT, a_->tr_type);
    EXPECT_EQ(inInit, mayWrite(a_, kOwner));
    EXPECT_EQ(inInit, outcome(a_, [&] { return dbValidateRefWrite(a_, memberOid(a_), nullptr); }));
    EXPECT_EQ("0", mayRead(a_, kOwner));
    endAll(a_);
    // Rows changed first: the re-initialisation is refused.
    ASSERT_EQ(sOKAY, dbStartUpdate(a_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    EXPECT_EQ("0", mayWrite(a_, kOwner));
    EXPECT_EQ(TR_CHANGE, a_->tr_type);
    EXPECT_EQ(std::to_string(eINUPDATE) + " checkTransactionType", outcome(a_, [&] { return dbInitialize(a_); }));
    EXPECT_EQ("0", mayWrite(a_, kMember));
    endAll(a_);
}

TEST_F(AccessCheck, ARefusedWriteLeavesTheUpdateFreeToReinitialise) {
    // Refused inside a read transaction, whose end does not reset the kind.
    ASSERT_EQ(sOKAY, read(a_, {kOwner}));
    EXPECT_EQ(noUpdate, mayWrite(a_, kOwner));
    // Refused by a raise that unwinds to a catch frame.
    {
        kiv::ErrorFrame frame(a_->head.hErr);
        EXPECT_EQ(eNOSTARTUPDATE,
                  frame.run("test", [&] { return dbValidateTableWrite(a_, table(a_, kOwner), a_->head.hErr); }));
    }
    EXPECT_EQ(TR_UNKNOWN, a_->tr_type);
    ASSERT_EQ(sOKAY, transEnd(a_->trmark));
    // Refused inside an update that did not lock the table: a nested update
    // that locks every table may still re-initialise.
    ASSERT_EQ(sOKAY, update(a_, {kOwner}));
    EXPECT_EQ(writeNotLocked, mayWrite(a_, kMember));
    EXPECT_EQ(TR_UNKNOWN, a_->tr_type);
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartUpdate(a_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    EXPECT_EQ(sOKAY, dbInitialize(a_));
    EXPECT_EQ(TR_INIT, a_->tr_type);
    endAll(a_);
}

TEST_F(AccessCheck, AnAllocationFailureInTheWriteCheckClaimsNothing) {
    // The check of a table the handle never touched makes its lock record,
    // then records the refusal: the 1st, 2nd, ... allocation fails in turn.
    lock_clean(a_); // no lock is held between transactions
    ASSERT_EQ(sOKAY, update(a_, {kMember}));
    ASSERT_FALSE(hasRecord(a_, kOwner));
    SCH_TBL_INFO_C owner = table(a_, kOwner);
    const uint64_t used = settled(a_);
    std::vector<uint64_t> withRecord; // memory after failures that came once the record was made
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 100u);
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = dbValidateTableWrite(a_, owner, nullptr);
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        EXPECT_EQ(TR_UNKNOWN, a_->tr_type);
        if (!failed) {
            EXPECT_EQ(eNOTLOCKED, rc);
            break;
        }
        EXPECT_TRUE(rc == eNOMEMORY || rc == eNOTLOCKED) << rc;
        ++failures;
        if (hasRecord(a_, kOwner))
            withRecord.push_back(settled(a_));
        else
            EXPECT_EQ(used, settled(a_)) << "memory of the failed attempt kept";
    }
    EXPECT_GT(failures, 0u);
    EXPECT_TRUE(hasRecord(a_, kOwner));
    const uint64_t made = settled(a_);
    for (uint64_t m : withRecord) EXPECT_EQ(made, m) << "memory of a failed attempt kept or lost";
    endAll(a_);
}

} // namespace
