// db_guard_test.cpp - the guards of the database, transaction and
// handle-less calls: which ids a closed, an open and a precommitted handle
// let through, bad handles returned bare, and what the exit steps hand to
// the application's callback.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tx/guard/tfs_guard.h"
#include "guard_fixture.h"
#include "psp/system/fault_inject.h"

namespace kivtest {
namespace {

// The calls a closed handle accepts and those a precommitted one accepts,
// by number.
const std::set<int32_t> kBeforeOpen = {2015, 2002, 2011, 2043, 2034, 2012, 2052, 2035, 2053, 2054, 2039,
                                       2038, 2056, 2016, 2019, 2057, 2061, 2020, 2060, 2055, 2063, 2062};
const std::set<int32_t> kWhilePrecommitted = {2005, 2011, 2012, 2015, 2036, 2055};

enum class State { Closed, Open, Precommitted };

KIV_RETCODE expectedEntry(State state, int32_t api) {
    switch (state) {
        case State::Closed:
            return kBeforeOpen.count(api) != 0 ? sOKAY : eDBNOTOPEN;
        case State::Open:
            return api == 2052 || api == 2053 ? eDBOPEN : sOKAY;
        case State::Precommitted:
            if (api == 2052 || api == 2053) return eDBOPEN;
            return kWhilePrecommitted.count(api) != 0 ? sOKAY : ePRECOMMITTED;
    }
    return sOKAY;
}

using DbGuard = GuardTest;

// Every id of the family on a handle in each state: the guard's answer, the
// status it leaves (reset on a pass, the refusal raised otherwise), and the
// exit step: a refusal reaches the callback once with its code and the
// function's name, a pass does not.
TEST_F(DbGuard, EveryIdInEveryState) {
    const std::pair<State, KIV_DB> handles[] = {
        {State::Closed, closedDb()}, {State::Open, openDbHandle()}, {State::Precommitted, precommittedDb()}};
    for (const auto &[state, db] : handles) {
        ASSERT_NE(nullptr, db);
        record(db);
        for (int32_t api = 2000; api <= 2066; ++api) {
            SCOPED_TRACE("state " + std::to_string(static_cast<int>(state)) + ", id " + std::to_string(api));
            calls_.clear();
            ASSERT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, eINVARG)); // an older call's failure
            const KIV_RETCODE expected = expectedEntry(state, api);
            const KIV_RETCODE rc = db_enter(db, api);
            EXPECT_EQ(expected, rc);
            EXPECT_EQ(expected, status(db));
            EXPECT_EQ(rc, db_exit(db, api, rc));
            if (expected == sOKAY) {
                EXPECT_TRUE(calls_.empty());
                continue;
            }
            ASSERT_EQ(1u, calls_.size());
            ASSERT_NE(nullptr, kivApiName(api));
            EXPECT_EQ(db, calls_[0].db);
            EXPECT_EQ(expected, calls_[0].code);
            EXPECT_EQ(defaultMessage(kivApiName(api), expected), calls_[0].message);
        }
    }
}

// A NULL handle or one without the magic gets its code back and nothing
// else: no status recorded, no callback, also from the exit step.
TEST_F(DbGuard, BadHandlesAreReturnedBare) {
    EXPECT_EQ(eINVNULLARG, db_enter(nullptr, KIV_DBGETINFO));
    EXPECT_EQ(eINVNULLARG, db_exit(nullptr, KIV_DBGETINFO, eINVNULLARG));

    KIV_DB db = closedDb();
    ASSERT_NE(nullptr, db);
    record(db);
    ASSERT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, sNOTFOUND));
    db->magic = 0x12345678u;
    EXPECT_EQ(eINVDBID, db_enter(db, KIV_DBGETINFO));
    EXPECT_EQ(eINVDBID, db_exit(db, KIV_DBGETINFO, eINVDBID));
    // A handle that is no longer one is not followed to its error record.
    EXPECT_EQ(eDBNOTOPEN, db_exit(db, KIV_DBGETINFO, eDBNOTOPEN));
    db->magic = KIV_DB_MAGIC;
    EXPECT_EQ(sNOTFOUND, status(db));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(nullptr, db->errorMsg);

    // On a valid handle eINVDBID is taken for the guard's own answer.
    EXPECT_EQ(eINVDBID, db_exit(db, KIV_DBGETINFO, eINVDBID));
    EXPECT_TRUE(calls_.empty());
}

// What the exit step hands over is the status recorded on the handle's
// error record, under the name of the call; the result never changes.
TEST_F(DbGuard, ExitReportsTheRecordedStatus) {
    const char *descr = nullptr;
    ASSERT_EQ(sOKAY, kivErrorCodeDef(eINVARG, &descr, nullptr));
    struct Case {
        const char *name;
        KIV_RETCODE raised; // by the work before it returns; sOKAY: nothing
        const char *info;
        int32_t api;
        KIV_RETCODE returned;
        KIV_RETCODE reported; // sOKAY: no callback
        std::string message;
    };
    const Case cases[] = {
        {"raised and returned", eINVARG, nullptr, KIV_DBGETROWS, eINVARG, eINVARG,
         defaultMessage("kiv_dbGetRows", eINVARG)},
        {"info text follows the description", eINVARG, "column x", KIV_DBINSERTROW, eINVARG, eINVARG,
         defaultMessage("kiv_dbInsertRow", eINVARG) + ": column x"},
        {"the recorded code wins", eNOTLOCKED, nullptr, KIV_DBGETROWS, eINVARG, eNOTLOCKED,
         defaultMessage("kiv_dbGetRows", eNOTLOCKED)},
        // A failure that the work returned without raising is recorded by
        // the exit step: the callback does not read the guard's sOKAY.
        {"nothing raised", sOKAY, nullptr, KIV_DBCHECK, eINVARG, eINVARG, defaultMessage("kiv_dbCheck", eINVARG)},
        {"a warning raised before", sNOTFOUND, nullptr, KIV_DBCHECK, eINVARG, eINVARG,
         defaultMessage("kiv_dbCheck", eINVARG)},
        {"an id of another family has no name", eINVARG, nullptr, KIV_CURSORCLOSE, eINVARG, eINVARG,
         std::string("Error in  (eINVARG): ") + descr},
        {"a warning is no failure", sNOTFOUND, nullptr, KIV_DBGETROWS, sNOTFOUND, sOKAY, ""},
    };
    KIV_DB db = openDbHandle();
    ASSERT_NE(nullptr, db);
    record(db);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        ASSERT_EQ(sOKAY, db_enter(db, c.api >= 2000 ? c.api : KIV_DBGETROWS));
        if (c.raised != sOKAY) {
            EXPECT_EQ(c.raised, KIV_RAISE(db->head.hErr, c.raised, c.info));
        }
        EXPECT_EQ(c.returned, db_exit(db, c.api, c.returned));
        if (c.reported == sOKAY) {
            EXPECT_TRUE(calls_.empty());
            continue;
        }
        ASSERT_EQ(1u, calls_.size());
        EXPECT_EQ(c.reported, calls_[0].code);
        EXPECT_EQ(c.reported, status(db));
        EXPECT_EQ(c.message, calls_[0].message);
        EXPECT_STREQ(c.message.c_str(), db->errorMsg) << "the handle keeps the message";
    }
}

// Without a callback the exit step builds no message: it takes no memory
// at all. With one it does, and keeps the message on the handle.
TEST_F(DbGuard, NoCallbackNoMessage) {
    KIV_DB db = openDbHandle();
    ASSERT_NE(nullptr, db);
    for (bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback ? "callback" : "none");
        if (withCallback) record(db);
        ASSERT_EQ(eDBOPEN, db_enter(db, KIV_DBSETCATALOG)); // raised: the exit has nothing to record
        kiv::fault::failAllocAt(0);
        EXPECT_EQ(eDBOPEN, db_exit(db, KIV_DBSETCATALOG, eDBOPEN));
        const uint64_t allocs = kiv::fault::allocsSeen();
        kiv::fault::reset();
        if (!withCallback) {
            EXPECT_EQ(0u, allocs);
            EXPECT_EQ(nullptr, db->errorMsg);
            continue;
        }
        EXPECT_LT(0u, allocs);
        ASSERT_EQ(1u, calls_.size());
        EXPECT_STREQ(defaultMessage("kiv_dbSetCatalog", eDBOPEN).c_str(), db->errorMsg);
    }
}

// ---- transaction calls -------------------------------------------------------

using TransGuard = GuardTest;

// NULL, a wrong magic and a mark whose handle was freed (a root mark stays
// while it holds the transaction) are refused bare, also by the exit step.
TEST_F(TransGuard, BadMarksAreReturnedBare) {
    KIV_DB db = openDbHandle();
    ASSERT_NE(nullptr, db);
    record(db);
    KIV_TRANS t = nullptr;
    ASSERT_EQ(sOKAY, dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
    ASSERT_EQ(sOKAY, kivErrorSetStatus(db->head.hErr, sNOTFOUND));

    EXPECT_EQ(eINVNULLARG, trans_enter(nullptr, KIV_TRANSEND));
    EXPECT_EQ(eINVNULLARG, trans_exit(nullptr, KIV_TRANSEND, eINVNULLARG));
    t->magic = 0x12345678u;
    EXPECT_EQ(eINVTRANSID, trans_enter(t, KIV_TRANSEND));
    EXPECT_EQ(eINVTRANSID, trans_exit(t, KIV_TRANSEND, eINVTRANSID));
    t->magic = KIV_TRANS_MAGIC;

    ASSERT_EQ(sOKAY, transFree(t));
    ASSERT_EQ(KIV_TRANS_MAGIC, t->magic) << "the root stays, flagged";
    for (int32_t api = KIV_TRANSEND; api <= KIV_TRANSROLLBACK; ++api) {
        EXPECT_EQ(eINVTRANSID, trans_enter(t, api));
        EXPECT_EQ(eINVTRANSID, trans_exit(t, api, eINVTRANSID));
    }
    EXPECT_EQ(sNOTFOUND, status(db));
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(sOKAY, dbEndRollback(db));
}

// A live mark passes with its database's status reset, so that a failure of
// the call is reported under its own code and name, not an older call's.
TEST_F(TransGuard, FailureReachesTheCallbackWithTheName) {
    KIV_TRANS t = nullptr;
    KIV_DB db = precommittedDb(&t);
    ASSERT_NE(nullptr, db);
    ASSERT_NE(nullptr, t);
    record(db);
    ASSERT_EQ(eDBNOTOPEN, KIV_RAISE(db->head.hErr, eDBNOTOPEN, nullptr)); // an older failure
    EXPECT_EQ(sOKAY, trans_enter(t, KIV_TRANSPRECOMMIT));
    EXPECT_EQ(sOKAY, status(db));
    EXPECT_EQ(eTRACTIVE, trans_exit(t, KIV_TRANSPRECOMMIT, eTRACTIVE));
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(eTRACTIVE, calls_[0].code);
    EXPECT_EQ(defaultMessage("kiv_transPrecommit", eTRACTIVE), calls_[0].message);

    // A success reaches nobody.
    EXPECT_EQ(sOKAY, trans_exit(t, KIV_TRANSEND, sOKAY));
    EXPECT_EQ(1u, calls_.size());
}

// ---- handle-less and file-server calls -----------------------------------------

// Their exits only return the code: no handle, no callback.
TEST_F(DbGuard, HandleLessAndFileServerExitsOnlyReturn) {
    for (KIV_RETCODE code : {sOKAY, sNOTFOUND, eDBNOTOPEN, eINVDBID, eNOMEMORY}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(sOKAY, kiv_enter(KIV_KIVGETVERSION));
        EXPECT_EQ(code, kiv_exit(code));
        EXPECT_EQ(code, tfs_exit(tfs(), code));
    }
}

} // namespace
} // namespace kivtest
