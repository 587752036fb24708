// trans_exec_test.cpp - the executors of the transaction and database
// statements run from hand-built packets inside the call frame: START in
// each mode and with table lists (locks checked through another user of
// the database), the refused isolation levels, COMMIT, SAVEPOINT, RELEASE,
// ROLLBACK and PRECOMMIT, LOCK and UNLOCK, OPEN, OPEN of a union, CLOSE,
// INITIALIZE DATABASE and UPDATE STATS, with their codes and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "base/options/sql_options.h"
#include "sql/handle/sql_handle.h"
#include "sql/trans/sql_trans.h"
#include "trans_exec_run.h"

namespace {

using kivtest::transexec::dbPacket;
using kivtest::transexec::initDbPacket;
using kivtest::transexec::Outcome;
using kivtest::transexec::startPacket;
using kivtest::transexec::TransExecTest;
using kivtest::transexec::transPacket;
using kivtest::transexec::unionPacket;
using kivtest::transexec::updStatsPacket;
namespace rows = kivtest::sqlrows;

// Drives the executors through the fixture's own statement, stmt_, so what a START leaves on hdbc_
// is still there for the checks and for the COMMIT that follows. Tests end a started transaction
// before the next START, which would otherwise be refused with eTRACTIVE.
class TransExec : public TransExecTest {
  protected:
    // The mode travels as the packet's type and the lists as its actions. With an empty name
    // nothing is stored for it and the database name sits at offset 0; with "t1" (3 bytes with its
    // terminator, rounded to 8) the database name moves to offset 8.
    Outcome start(uint32_t type, const std::string &name = "",
                  const std::vector<kivtest::transexec::StartAction> &actions = {}, const std::string &db = "ta") {
        return exec(startPacket(type, name, db, actions), cxpStart);
    }
    Outcome commit() { return exec(transPacket(sqlCOMMIT), cxpCommit); }
};

// Autocommit is followed through the whole life of a transaction: its value during the transaction
// depends on the mode, and the value from before must be back after COMMIT.
TEST_F(TransExec, StartWithoutListsTakesEachModeAndCommitEndsIt) {
    struct Case {
        uint32_t mode;
        ZSQL_TRANS_TYPE type;
        bool autocommitOff; // an update turns autocommit off until it ends
    };
    const Case cases[] = {
        {ZSQL_START_UPDATE, transTypeUpdate, true},
        {ZSQL_START_READ, transTypeRead, false},
        {ZSQL_START_SNAPSHOT, transTypeSnapshot, false},
    };
    // Autocommit has to be on beforehand; were it off already, neither the switch-off by an update
    // nor its restoring at the end could be seen.
    hdbc_->opts.autocommit = KIV_TRUE;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const Outcome o = start(c.mode, "t1");
        ASSERT_EQ(sOKAY, o.rc) << o.info;
        EXPECT_EQ(c.type, hdbc_->transType);
        EXPECT_STREQ("t1", hdbc_->transId);
        // kinds() lists the stacked records newest first, so a single entry shows that START
        // pushed exactly one record.
        EXPECT_EQ(std::vector<ZSQL_TRANS_TYPE>{c.type}, kinds());
        EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_TABLES);
        EXPECT_EQ(c.autocommitOff ? KIV_FALSE : KIV_TRUE, hdbc_->opts.autocommit);
        ASSERT_EQ(sOKAY, commit().rc);
        EXPECT_EQ(transTypeNone, hdbc_->transType);
        EXPECT_EQ(0u, stackCount());
        EXPECT_EQ(KIV_TRUE, hdbc_->opts.autocommit);
    }
    // Without a name the transaction is "$SQLTRANS"; a start of no mode
    // starts nothing.
    ASSERT_EQ(sOKAY, start(ZSQL_START_READ).rc);
    EXPECT_STREQ(sql_transid, hdbc_->transId);
    ASSERT_EQ(sOKAY, commit().rc);
    // Mode 0 succeeds without opening a transaction, so no COMMIT follows it.
    ASSERT_EQ(sOKAY, start(0).rc);
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
}

TEST_F(TransExec, StartIsRefusedInsideATransactionAndWithoutADatabase) {
    ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE, "outer").rc);
    Outcome o = start(ZSQL_START_READ, "inner");
    EXPECT_EQ(eTRACTIVE, o.rc);
    // The raised text names the transaction that was refused, while the connection keeps the name
    // and the single record of the one already running.
    EXPECT_EQ("inner", o.info);
    EXPECT_STREQ("outer", hdbc_->transId);
    EXPECT_EQ(1u, stackCount());
    ASSERT_EQ(sOKAY, commit().rc);

    // Database number 1 is "ta", since entry 0 belongs to the system catalog.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, true)); // only the system catalog is left
    o = start(ZSQL_START_UPDATE);
    EXPECT_EQ(eDBNOTOPEN, o.rc);
    // A refused START without a name reports the default transaction name, the same one a
    // successful start would have put on the connection.
    EXPECT_EQ(sql_transid, o.info);
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
}

// The compiler sets the level of an ISOLATION LEVEL action on the
// connection at once; START then refuses the levels that have no locking
// discipline of their own, before anything is started.
TEST_F(TransExec, StartRefusesTheLevelsWithoutALockingDiscipline) {
    const ZSQL_TRANS_LEVEL refused[] = {transLevelReadUncommitted, transLevelRepeatableRead, transLevelSnapshot};
    for (ZSQL_TRANS_LEVEL level : refused) {
        SCOPED_TRACE(level);
        hdbc_->opts.transIsoLevel = level;
        // The constants are converted to uint32_t so that the braced list has one element type,
        // the one start() takes.
        for (uint32_t mode : {uint32_t{ZSQL_START_UPDATE}, uint32_t{ZSQL_START_READ}}) {
            const Outcome o = start(mode, "iso");
            EXPECT_EQ(eNOTIMPLEMENTED, o.rc);
            EXPECT_EQ("iso", o.info);
            EXPECT_EQ(transTypeNone, hdbc_->transType);
            // The name must not stay behind after a refusal: a null transId shows that the
            // connection was left as it was before START.
            EXPECT_EQ(nullptr, hdbc_->transId);
            EXPECT_EQ(0u, stackCount());
        }
    }
    // The level stays on the connection from one statement to the next, so it is set anew before
    // each START. These two levels are the accepted ones, and the COMMIT clears the way for the
    // next pass.
    for (ZSQL_TRANS_LEVEL level : {transLevelSerializable, transLevelReadCommitted}) {
        hdbc_->opts.transIsoLevel = level;
        ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE).rc);
        ASSERT_EQ(sOKAY, commit().rc);
    }
}

TEST_F(TransExec, StartWithListsLocksTheNamedTablesOnly) {
    const KIV_TABLE_ID t = tableId("ta.t");
    const KIV_TABLE_ID u = tableId("ta.u");
    // Locks are probed from a second core handle, because they only show as a conflict with
    // another user. Its timeout of 0 makes a refused probe return at once.
    KIV_DB other = peer("ta");
    ASSERT_NE(nullptr, other);
    hdbc_->opts.autocommit = KIV_TRUE;
    hdbc_->svAutocommit = false; // a stale setting that the end must not put back

    // The ids of every action are passed over in turn: the read action's
    // come first here, and a snapshot action's lock nothing.
    Outcome o = start(ZSQL_START_UPDATE, "lists",
                      {{ZSQL_START_READ, {u}}, {ZSQL_START_SNAPSHOT, {t}}, {ZSQL_START_UPDATE, {t}}});
    // Layout of this packet's data: "lists" takes 6 bytes, so the database name is at 8, the three
    // modes at 16, the three 2-byte counts at 32 (16 + 12 = 28, rounded up) and the ids at 40 (32
    // + 6 = 38, rounded up). The ids are stored flat as u, t, t with the counts 1, 1, 1.
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(transTypeUpdate, hdbc_->transType);
    EXPECT_STREQ("lists", hdbc_->transId);
    EXPECT_NE(0u, hdbc_->transFlags & ZSQL_TF_TABLES);
    EXPECT_EQ(KIV_TRUE, hdbc_->opts.autocommit); // lists leave autocommit alone
    // The record is looked at while the transaction is open, since COMMIT takes it off the stack.
    auto *rec = static_cast<SQL_TRANS *>(b_stackTop(hdbc_->stTrans));
    ASSERT_NE(nullptr, rec);
    ASSERT_EQ(1u, rec->noWTabs);
    EXPECT_EQ(t, rec->pWTabs[0]);
    ASSERT_EQ(1u, rec->noRTabs);
    EXPECT_EQ(u, rec->pRTabs[0]);
    EXPECT_FALSE(canWrite(other, t));
    // Table u is only read-locked, but a read lock is enough to keep another user's write out.
    EXPECT_FALSE(canWrite(other, u));
    ASSERT_EQ(sOKAY, commit().rc);
    EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_TABLES);
    // Had the end restored svAutocommit, which was set to false above, autocommit would now be
    // off.
    EXPECT_EQ(KIV_TRUE, hdbc_->opts.autocommit);
    EXPECT_TRUE(canWrite(other, t));
    EXPECT_TRUE(canWrite(other, u));

    // A read list alone: a read transaction that read-locks those tables.
    ASSERT_EQ(sOKAY, start(ZSQL_START_READ, "", {{ZSQL_START_READ, {t}}}, "").rc);
    // The empty database name stands for the latest one, which here is "ta", the only user
    // database open; the locks therefore fall on the tables the peer probes.
    EXPECT_EQ(transTypeRead, hdbc_->transType);
    EXPECT_FALSE(canWrite(other, t));
    EXPECT_TRUE(canWrite(other, u));
    ASSERT_EQ(sOKAY, commit().rc);
    EXPECT_TRUE(canWrite(other, t));

    // A database that is not open: its lookup's code, nothing started.
    o = start(ZSQL_START_READ, "nodb", {{ZSQL_START_READ, {t}}}, "nosuch");
    EXPECT_EQ(eDBNOTOPEN, o.rc);
    // The text is the transaction's name, not that of the database that was not found.
    EXPECT_EQ("nodb", o.info);
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
    EXPECT_EQ(0u, hdbc_->transFlags & ZSQL_TF_TABLES);
}

// The same START is run twice, first against a lock held by another user and then after its
// release, which also shows that the failed attempt left nothing in the way of the second.
TEST_F(TransExec, StartWithListsWaitingTooLongIsATimeout) {
    const KIV_TABLE_ID t = tableId("ta.t");
    KIV_DB other = peer("ta");
    ASSERT_NE(nullptr, other);
    KIV_TRANS held = nullptr;
    ASSERT_EQ(sOKAY, kiv_dbStartUpdate(other, &t, 1, KIV_LOCK_NONE, 0, &held));
    // Without a zero timeout on the connection's own handle, START would wait for the peer's lock
    // as long as that handle allows.
    ASSERT_EQ(sOKAY, kiv_dbSetOptions(d1_, "timeout=0"));
    const Outcome o = start(ZSQL_START_UPDATE, "late", {{ZSQL_START_UPDATE, {t}}});
    // A lock that cannot be had surfaces from START as eSQL_TIMEOUT, whereas the core call in
    // canWrite() answers eUNAVAIL.
    EXPECT_EQ(eSQL_TIMEOUT, o.rc);
    EXPECT_EQ("late", o.info);
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
    ASSERT_EQ(sOKAY, kiv_transEnd(held));
    ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE, "late", {{ZSQL_START_UPDATE, {t}}}).rc);
    ASSERT_EQ(sOKAY, commit().rc);
}

TEST_F(TransExec, SavepointReleaseAndRollbackStatements) {
    ASSERT_EQ(sOKAY, exec(transPacket(sqlCOMMIT), cxpCommit).rc); // none active: nothing to do
    ASSERT_EQ(sOKAY, exec(transPacket(sqlROLLBACK), cxpRollback).rc);
    Outcome o = exec(transPacket(sqlSAVEPOINT, "a"), cxpSavepoint);
    EXPECT_EQ(eTRNOTACT, o.rc);
    EXPECT_EQ("a", o.info);

    ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE).rc);
    // Rows are inserted through the core handle rather than by an SQL statement; they still belong
    // to the transaction START opened on that handle, as the rollbacks below show.
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 1, "kept"));
    ASSERT_EQ(sOKAY, exec(transPacket(sqlSAVEPOINT, "a"), cxpSavepoint).rc);
    EXPECT_EQ((std::vector<ZSQL_TRANS_TYPE>{transTypeSavepoint, transTypeUpdate}), kinds());
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 2, "undone"));
    // Rolling back to "a" undoes row 2, inserted after the savepoint, and keeps row 1, inserted
    // before it. The savepoint survives and can still be released.
    ASSERT_EQ(sOKAY, exec(transPacket(sqlROLLBACK, "a"), cxpRollback).rc);
    EXPECT_EQ((std::vector<ZSQL_TRANS_TYPE>{transTypeSavepoint, transTypeUpdate}), kinds()); // a stays
    EXPECT_EQ(std::vector<std::string>{"1 kept"}, rows::rows(d1_));
    ASSERT_EQ(sOKAY, exec(transPacket(sqlRELEASE, "a"), cxpRelease).rc);
    EXPECT_EQ(std::vector<ZSQL_TRANS_TYPE>{transTypeUpdate}, kinds());

    // The first RELEASE removed "a", so the same name is now unknown although the update
    // transaction is still active.
    o = exec(transPacket(sqlRELEASE, "a"), cxpRelease);
    EXPECT_EQ(eINVTRID, o.rc);
    EXPECT_EQ("a", o.info);
    // An empty id is packed as a lone terminating zero, and SAVEPOINT refuses it as a missing
    // argument.
    o = exec(transPacket(sqlSAVEPOINT, ""), cxpSavepoint);
    EXPECT_EQ(eINVNULLARG, o.rc);
    o = exec(transPacket(sqlROLLBACK, "nosuch"), cxpRollback);
    EXPECT_EQ(eINVTRID, o.rc);
    EXPECT_EQ("nosuch", o.info);
    // The three refused statements above did not end the transaction: COMMIT still finds it and
    // makes row 1 permanent.
    ASSERT_EQ(sOKAY, commit().rc);
    EXPECT_EQ(0u, stackCount());

    KIV_DB other = peer("ta");
    ASSERT_NE(nullptr, other);
    // Reading through another user's handle proves that the row was committed and is not merely
    // visible to its own writer.
    EXPECT_EQ(std::vector<std::string>{"1 kept"}, rows::rows(other));

    // A plain ROLLBACK ends the transaction and undoes its rows.
    ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE).rc);
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 3, "gone"));
    ASSERT_EQ(sOKAY, exec(transPacket(sqlROLLBACK), cxpRollback).rc);
    EXPECT_EQ(transTypeNone, hdbc_->transType);
    EXPECT_EQ(0u, stackCount());
    EXPECT_EQ(std::vector<std::string>{"1 kept"}, rows::rows(other));
}

TEST_F(TransExec, PrecommitOnlyInAnUpdateTransaction) {
    Outcome o = exec(transPacket(sqlPRECOMMIT), cxpPrecommit);
    EXPECT_EQ(eTRNOTACT, o.rc);
    // PRECOMMIT carries no name here, so the raised text is the statement's own keyword.
    EXPECT_EQ("PRECOMMIT", o.info);
    ASSERT_EQ(sOKAY, start(ZSQL_START_READ).rc);
    // A read transaction counts as none for PRECOMMIT and gives the same code as having no
    // transaction at all.
    EXPECT_EQ(eTRNOTACT, exec(transPacket(sqlPRECOMMIT), cxpPrecommit).rc);
    ASSERT_EQ(sOKAY, commit().rc);

    ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE).rc);
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 1, "pre"));
    o = exec(transPacket(sqlPRECOMMIT), cxpPrecommit);
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    // PRECOMMIT does not end the transaction; a COMMIT still has to follow before the row is
    // looked for from outside.
    ASSERT_EQ(sOKAY, commit().rc);
    KIV_DB other = peer("ta");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(std::vector<std::string>{"1 pre"}, rows::rows(other));
}

TEST_F(TransExec, LockAndUnlockAreNotOffered) {
    // These statements have no trailing name or list, so the structure's full size is the whole
    // packet and the tail is 0.
    kivtest::transexec::Packet lock(sqlLOCK, sizeof(LOCK_STMT), 0);
    kivtest::transexec::Packet unlock(sqlUNLOCK, sizeof(UNLOCK_STMT), 0);
    Outcome o = exec(lock, cxpLockTable);
    EXPECT_EQ(eNOTIMPLEMENTED, o.rc);
    EXPECT_EQ("cxpLockTable", o.info);
    o = exec(unlock, cxpUnlockTable);
    EXPECT_EQ(eNOTIMPLEMENTED, o.rc);
    EXPECT_EQ("cxpUnlockTable", o.info);
}

TEST_F(TransExec, OpenRules) {
    ASSERT_NE(nullptr, open("tb")); // made with the fixture's tables
    // "tb" was opened second and so has number 2. It is closed again so that the OPEN below starts
    // from a database that exists but is not open.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    Outcome o = exec(dbPacket(sqlOPEN, "tb", KIV_OPEN_READONLY), cxpOpen);
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    OPEN_DB *odp = nullptr;
    ASSERT_EQ(sOKAY, catGetOpenDbEntryByName(hdbc_, "tb", &odp));
    EXPECT_EQ(KIV_OPEN_READONLY, odp->kivOpenMode);
    // Names of open databases are matched without regard to case, so "TB" meets the open "tb"; the
    // raised text keeps the spelling of the packet.
    o = exec(dbPacket(sqlOPEN, "TB"), cxpOpen);
    EXPECT_EQ(eDBOPEN, o.rc);
    EXPECT_EQ("TB", o.info);

    ASSERT_EQ(sOKAY, start(ZSQL_START_READ).rc);
    o = exec(dbPacket(sqlOPEN, "tc"), cxpOpen);
    EXPECT_EQ(eTRACTIVE, o.rc);
    EXPECT_EQ("tc", o.info);
    // The refusal must come before "tc" is entered among the connection's databases.
    EXPECT_EQ(eDBNOTOPEN, catGetOpenDbNumber(hdbc_, "tc", nullptr));
    ASSERT_EQ(sOKAY, commit().rc);
}

TEST_F(TransExec, OpenOfAUnionIsReadOnly) {
    ASSERT_NE(nullptr, open("tb"));
    // A union opens only while no user database is open.
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 2, nullptr, true));
    ASSERT_EQ(sOKAY, closeDatabase(hdbc_, 1, nullptr, true));
    // In the packet "both" takes 5 bytes, so the specification "ta|tb" starts at offset 8 of the
    // data.
    Outcome o = exec(unionPacket("both", "ta|tb"), cxpOpenUnion);
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    // The union takes one entry, number 1, beside the system catalog, however many databases it
    // joins.
    ASSERT_EQ(2u, hdbc_->nodbs);
    EXPECT_EQ(KIV_TRUE, hdbc_->dbs[1].dbunion);
    EXPECT_EQ(KIV_OPEN_READONLY, hdbc_->dbs[1].kivOpenMode);
    // A second union while one is open: refused, raised with its name.
    o = exec(unionPacket("again", "ta|tb"), cxpOpenUnion);
    EXPECT_LT(o.rc, 0);
    EXPECT_EQ("again", o.info);
}

TEST_F(TransExec, CloseRules) {
    ASSERT_NE(nullptr, open("tb"));
    // A compiled query reading d2, and one reading d1.
    struct FakeQuery {
        KIV_STMT s;
        std::vector<uint64_t> words;
    };
    // Builds just enough of a compiled SELECT for CLOSE to find which database it reads: a header
    // and one table access at offset 0 of the data, zeroed elsewhere. The statement points into
    // the vector's heap storage, which stays in place when the query is returned.
    auto prepared = [&](ZSQL_DBID dbno) {
        FakeQuery q{newStmt(), std::vector<uint64_t>((sizeof(SELECT_STMT) + sizeof(TABLE_ACCESS) + 7) / 8, 0)};
        auto *p = reinterpret_cast<SELECT_STMT *>(q.words.data());
        p->stype = sqlSELECT;
        p->notabs = 1;
        p->tabpos = 0;
        reinterpret_cast<TABLE_ACCESS *>(p->data)->dbno = dbno;
        q.s->stmtpkt = p;
        q.s->stype = sqlSELECT;
        q.s->state = SS_PREPARED;
        return q;
    };
    FakeQuery on2 = prepared(2);
    FakeQuery on1 = prepared(1);

    struct Case {
        const char *name;
        KIV_RETCODE rc;
    };
    const Case refused[] = {{hdbc_->dbs[0].name, eSQL_SYSCAT}, {"SYSCAT", eSQL_SYSCAT}, {"nosuch", eDBNOTOPEN}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name; // the packet outlives nothing of the table
        const Outcome o = exec(dbPacket(sqlCLOSE, name), cxpClose);
        EXPECT_EQ(c.rc, o.rc);
        EXPECT_EQ(name, o.info);
        // The statement's type is cleared when CLOSE fails on the name; the refusal inside a
        // transaction further down leaves it at sqlCLOSE.
        EXPECT_EQ(sqlNOSTMT, o.stypeAfter);
    }

    ASSERT_EQ(sOKAY, start(ZSQL_START_READ).rc);
    Outcome o = exec(dbPacket(sqlCLOSE, "tb"), cxpClose);
    EXPECT_EQ(eTRACTIVE, o.rc);
    EXPECT_EQ(sqlCLOSE, o.stypeAfter);
    ASSERT_EQ(sOKAY, commit().rc);

    o = exec(dbPacket(sqlCLOSE, "tb"), cxpClose);
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    EXPECT_EQ(sqlNOSTMT, o.stypeAfter);
    EXPECT_EQ(eDBNOTOPEN, catGetOpenDbNumber(hdbc_, "tb", nullptr));
    // Closing "tb" invalidates the prepared query that reads it, while the one on database 1 stays
    // prepared.
    EXPECT_EQ(SS_LIMBO, on2.s->state);
    EXPECT_EQ(SS_PREPARED, on1.s->state);
    // The packets live in vectors of this test body and are gone before TearDown runs, so the
    // statements must let go of them here.
    for (FakeQuery *q : {&on2, &on1}) {
        q->s->stmtpkt = nullptr;
        q->s->stype = sqlNOSTMT;
        q->s->state = SS_LIMBO;
    }
}

TEST_F(TransExec, CloseWaitsForTheReadLocksOfQueries) {
    // The query sits on a statement of its own, leaving stmt_ free to run CLOSE. Its write list is
    // empty and its read list holds ta.t.
    STMT_EXEC *q = kivtest::transexec::makeExec(newStmt(), {{d1_, {}, {tableId("ta.t")}}});
    ASSERT_NE(nullptr, q);
    ASSERT_EQ(sOKAY, cxp_transLockTables(q));
    // The query's read locks put a record on the transaction stack without any START, and that is
    // what CLOSE runs into.
    ASSERT_EQ(1u, stackCount());
    const Outcome o = exec(dbPacket(sqlCLOSE, "ta"), cxpClose);
    EXPECT_EQ(eTRACTIVE, o.rc);
    EXPECT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "ta", nullptr));
    ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
    EXPECT_EQ(0u, stackCount());
    EXPECT_EQ(sOKAY, exec(dbPacket(sqlCLOSE, "ta"), cxpClose).rc);
}

TEST_F(TransExec, InitializeDatabaseEmptiesItsTables) {
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 1, "a"));
    ASSERT_EQ(sOKAY, rows::insertRow(d1_, 2, "b"));
    Outcome o = exec(initDbPacket("ta"), cxpInitDatabase);
    ASSERT_EQ(sOKAY, o.rc) << o.info;
    // INITIALIZE DATABASE removes the rows but leaves the database open under the same handle,
    // which is read again here.
    EXPECT_TRUE(rows::rows(d1_).empty());
    o = exec(initDbPacket("nosuch"), cxpInitDatabase);
    EXPECT_EQ(eDBNOTOPEN, o.rc);
    EXPECT_EQ("nosuch", o.info);
}

TEST_F(TransExec, UpdateStatsChecksItsDatabaseAndTransaction) {
    Outcome o = exec(updStatsPacket("nosuch"), cxpUpdateStats);
    EXPECT_EQ(eDBNOTOPEN, o.rc);
    EXPECT_EQ("nosuch", o.info);
    ASSERT_EQ(sOKAY, start(ZSQL_START_READ).rc);
    o = exec(updStatsPacket("ta"), cxpUpdateStats);
    EXPECT_EQ(eTRACTIVE, o.rc);
    EXPECT_EQ("ta", o.info);
    ASSERT_EQ(sOKAY, commit().rc);
    // Outside a transaction the run samples the database.
    o = exec(updStatsPacket("ta"), cxpUpdateStats);
    EXPECT_EQ(sOKAY, o.rc) << o.info;
}

// An update transaction whose lists name only tables to read: the changes
// of its statements are its own, committed by its COMMIT and undone by its
// ROLLBACK, and nothing stays open in the database after either.
TEST_F(TransExec, AnUpdateStartWithOnlyAReadListOwnsItsChanges) {
    const KIV_TABLE_ID t = tableId("ta.t");
    const KIV_TABLE_ID u = tableId("ta.u");
    for (const KIV_BOOL_T autocommit : {KIV_FALSE, KIV_TRUE}) {
        for (const bool commitIt : {true, false}) {
            SCOPED_TRACE(testing::Message() << "autocommit " << autocommit << (commitIt ? ", commit" : ", rollback"));
            hdbc_->opts.autocommit = autocommit;
            // The four passes insert different ids, 1 and 2 with autocommit off, 11 and 12 with it
            // on, so a row found later can be traced to its pass.
            const int32_t id = (autocommit ? 10 : 0) + (commitIt ? 1 : 2);
            ASSERT_EQ(sOKAY, start(ZSQL_START_UPDATE, "upd", {{ZSQL_START_READ, {u}}}).rc);
            // The statement wants to write t, a table the lists of START did not name; they only
            // read-lock u.
            STMT_EXEC *s =
                kivtest::transexec::makeExec(newStmt(), {kivtest::transexec::LockEntry{d1_, {t}, {}}}, sqlINSERT);
            ASSERT_EQ(sOKAY, cxp_transStartByStmt(s));
            ASSERT_EQ(sOKAY, rows::insertRow(d1_, id, "row"));
            ASSERT_EQ(sOKAY, cxp_transEndByStmt(s));
            if (hdbc_->transType != transTypeNone) {
                const Outcome o = commitIt ? commit() : exec(transPacket(sqlROLLBACK), cxpRollback);
                ASSERT_EQ(sOKAY, o.rc) << o.info;
            }
            EXPECT_EQ(0u, stackCount());
            // An empty stack is not proof enough, since the core could still hold a transaction
            // open in the database, so the handle itself is asked.
            EXPECT_EQ(KIV_TRANS_NONE, statusOf(d1_)) << "a core transaction no record holds";
        }
    }
    KIV_DB reader = peer("ta");
    EXPECT_EQ((std::vector<std::string>{"1 row", "11 row", "12 row"}), rows::rows(reader));
}

} // namespace
