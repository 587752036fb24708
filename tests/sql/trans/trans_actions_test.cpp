// trans_actions_test.cpp - routine and trigger changes held until the
// transaction ends: a DROP or CREATE queued under a savepoint takes effect
// only when the enclosing transaction commits and is undone by a rollback
// (of the transaction, or to the savepoint); a dropped routine's cache
// file goes at commit; a dropped statement trigger leaves its table's
// list; with no transaction a change is final at once, and a query's
// read-lock record on top never takes a change over. The routine and
// trigger tables hold entries the tests make themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "psp/memory/allocator.h"
#include "psp/tag_new.h"
#include "sql/catalog/sys_text.h"
#include "sql/trans/sql_trans.h"
#include "trans_exec_run.h"
#include "trans_fixture.h"

namespace {

class TransActions : public kivtest::TransTest {
  protected:
    void SetUp() override {
        TransTest::SetUp();
        hdbc_->proctable = kiv::tagNewArray<PROC_ENTRY>(hdbc_->contag, 5);
        hdbc_->trigtable = kiv::tagNewArray<PROC_ENTRY>(hdbc_->contag, 5);
        ASSERT_NE(nullptr, hdbc_->proctable);
        ASSERT_NE(nullptr, hdbc_->trigtable);
    }
    void TearDown() override {
        // Definitions still in the tables (the registry that would free
        // them with the connection comes later).
        for (uint16_t i = 0; i < hdbc_->noprocs; ++i) freeDefn(hdbc_->proctable[i]);
        for (uint16_t i = 0; i < hdbc_->maxtrigs; ++i) freeDefn(hdbc_->trigtable[i]);
        TransTest::TearDown();
    }
    static void freeDefn(PROC_ENTRY &pe) {
        if (pe.pDefn != nullptr) PSP_FREE_TAG(pe.pDefn->ssptag);
        pe.pDefn = nullptr;
    }

    // A loaded definition in a tag of its own.
    static PROC_DEFN *defn(const char *name, const char *tabname) {
        PSP_MEMTAG tag = nullptr;
        EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
        auto *d = kiv::tagNew<PROC_DEFN>(tag);
        memcpy(d->ver, "PRC$V05", 8);
        d->ssptag = tag;
        d->name = kiv::tagStrdup(tag, name);
        d->dbname = kiv::tagStrdup(tag, "ta");
        if (tabname != nullptr) d->tabname = kiv::tagStrdup(tag, tabname);
        d->ptype = 1;
        return d;
    }
    PROC_ENTRY *addProc(const char *name) {
        PROC_ENTRY *pe = &hdbc_->proctable[hdbc_->noprocs];
        pe->pno = hdbc_->noprocs++;
        pe->pDefn = defn(name, nullptr);
        return pe;
    }
    // A statement trigger on table t of "ta", linked at the end of the
    // table's list.
    PROC_ENTRY *addStmtTrigger(const char *name) {
        PROC_ENTRY *pe = &hdbc_->trigtable[hdbc_->maxtrigs];
        pe->pno = hdbc_->maxtrigs++;
        hdbc_->notrigs++;
        pe->pDefn = defn(name, "t");
        auto *ti = kiv::tagNew<TRIG_INFO>(pe->pDefn->ssptag);
        ti->tabname = pe->pDefn->tabname;
        ti->is_stmt_trig = 1;
        ti->next = -1;
        pe->p.trig = ti;
        int16_t *link = &tableT().stmttrigs;
        while (*link >= 0) link = &hdbc_->trigtable[*link].p.trig->next;
        *link = static_cast<int16_t>(pe->pno);
        return pe;
    }
    ZSQL_TBL_INFO &tableT() {
        OPEN_DB &odp = hdbc_->dbs[1];
        for (uint16_t i = 0; i < odp.tiCount; ++i)
            if (strcasecmp(odp.tblInfo[i].name, "t") == 0) return odp.tblInfo[i];
        ADD_FAILURE() << "no table t";
        return odp.tblInfo[0];
    }
    // The DROP executor disables the entry and queues both actions.
    void drop(PROC_ENTRY *pe, STMT_TYPE stype) {
        pe->disabled = KIV_TRUE;
        cxpTrendActionAdd(hdbc_, stype, actCOMMIT, pe);
        cxpTrendActionAdd(hdbc_, stype, actROLLBACK, pe);
    }
    void create(PROC_ENTRY *pe, STMT_TYPE stype) {
        cxpTrendActionAdd(hdbc_, stype, actCOMMIT, pe);
        cxpTrendActionAdd(hdbc_, stype, actROLLBACK, pe);
    }
    static size_t actions(const SQL_TRANS *t) {
        size_t n = 0;
        for (const TREND_ACTION *a = t->pActions; a != nullptr; a = a->next) ++n;
        return n;
    }
};

TEST_F(TransActions, ADropUnderAStatementSavepointTakesEffectOnlyAtCommit) {
    PROC_ENTRY *pe = addProc("p");
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_)); // makes the stack, which keeps its tag
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    const int64_t tags = psp_liveTagCount();
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, sql_transid));
    drop(pe, sqlDRPROC);
    EXPECT_EQ(2u, actions(records()[0]));
    ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, sql_transid));
    EXPECT_EQ(2u, actions(records()[0])) << "handed to the transaction";
    EXPECT_NE(nullptr, pe->pDefn) << "not before the commit";
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ(nullptr, pe->pDefn);
    EXPECT_EQ(KIV_TRUE, pe->disabled);
    EXPECT_EQ(1u, hdbc_->nodrprocs);
    EXPECT_EQ(tags - 1, psp_liveTagCount()) << "the definition's tag went";
}

TEST_F(TransActions, RollbacksUndoTheChangesTheirRecordsHeld) {
    PROC_ENTRY *dropped = addProc("dropped");
    PROC_ENTRY *created = addProc("created");
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
    drop(dropped, sqlDRPROC);
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, "a"));
    EXPECT_EQ(KIV_FALSE, dropped->disabled) << "usable again";
    EXPECT_NE(nullptr, dropped->pDefn);
    EXPECT_EQ(0u, actions(records()[0])) << "the savepoint's actions are spent";

    ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "b"));
    create(created, sqlCRPROC);
    drop(dropped, sqlDRPROC);
    ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, "b"));
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(KIV_FALSE, dropped->disabled);
    EXPECT_NE(nullptr, dropped->pDefn);
    EXPECT_EQ(nullptr, created->pDefn) << "a created routine goes with the rollback";
    EXPECT_EQ(KIV_TRUE, created->disabled);
    EXPECT_EQ(" | 0:- 0", stackText());
}

TEST_F(TransActions, ACommittedDropRemovesTheCacheFile) {
    const std::string dir = tmp_.path() + "/procs";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    hdbc_->db_settings.procs_dir = kiv::tagStrdup(hdbc_->contag, dir.c_str());
    PROC_ENTRY *pe = addProc("p");
    char *path = catMakeSSPName(dir.c_str(), "ta", "p", nullptr, hdbc_->contag);
    ASSERT_NE(nullptr, path);
    const std::string file = path;
    PSP_FREE_MEM(path, hdbc_->contag);
    std::ofstream(file) << "cached";
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));

    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    drop(pe, sqlDRPROC);
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(0, stat(file.c_str(), &st)) << "kept by the rollback";
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    drop(pe, sqlDRPROC);
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_NE(0, stat(file.c_str(), &st)) << "removed by the commit";
    hdbc_->db_settings.procs_dir = nullptr;
}

TEST_F(TransActions, ADroppedStatementTriggerLeavesItsTablesListAtCommit) {
    PROC_ENTRY *first = addStmtTrigger("first");
    PROC_ENTRY *second = addStmtTrigger("second");
    EXPECT_EQ(0, tableT().stmttrigs);
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    drop(first, sqlDRTRIG);
    ASSERT_EQ(sOKAY, cxp_transRollback(hdbc_, nullptr));
    EXPECT_EQ(0, tableT().stmttrigs);
    EXPECT_EQ(2u, hdbc_->notrigs);

    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    drop(first, sqlDRTRIG);
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, sql_transid));
    EXPECT_EQ(static_cast<int16_t>(second->pno), tableT().stmttrigs);
    EXPECT_EQ(nullptr, first->pDefn);
    EXPECT_EQ(1u, hdbc_->notrigs);
    EXPECT_EQ(-1, second->p.trig->next);
}

TEST_F(TransActions, WithoutATransactionAChangeIsFinalAtOnce) {
    PROC_ENTRY *pe = addProc("p");
    drop(pe, sqlDRPROC);
    EXPECT_EQ(nullptr, pe->pDefn);
    EXPECT_EQ(KIV_TRUE, pe->disabled);
    EXPECT_EQ(0u, stackCount());
}

// A query's read-lock record on top of the stack is no place for a change:
// it ends with the query, not with the transaction. Whatever the record on
// top, a change outside a transaction is final at once, and one inside a
// transaction waits for that transaction's end.
TEST_F(TransActions, AQuerysReadLockRecordNeverHoldsAChange) {
    struct Case {
        const char *name;
        bool inTransaction;
        bool underSavepoint; // changed under a savepoint released while the query runs
        bool commit;
    };
    const Case cases[] = {
        {"no transaction", false, false, true},
        {"transaction committed", true, false, true},
        {"transaction rolled back", true, false, false},
        {"released savepoint, committed", true, true, true},
        {"released savepoint, rolled back", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PROC_ENTRY *dropped = addProc("dropped");
        PROC_ENTRY *created = addProc("created");
        if (c.inTransaction) {
            ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
            // A level under which a query of an update transaction takes a
            // record of its own.
            hdbc_->opts.transIsoLevel = transLevelRepeatableRead;
        }
        STMT_EXEC *q = kivtest::transexec::makeExec(
            newStmt(), {kivtest::transexec::LockEntry{db(1), {}, {kivtest::sqlrows::tableId(db(1))}}});
        ASSERT_EQ(sOKAY, cxp_transLockTables(q));
        ASSERT_EQ(transTypeReadLock, records()[0]->type);
        if (c.underSavepoint) {
            ASSERT_EQ(sOKAY, cxp_transSavepoint(hdbc_, "a"));
        }
        drop(dropped, sqlDRPROC);
        create(created, sqlCRPROC);
        if (c.underSavepoint) {
            ASSERT_EQ(sOKAY, cxp_transRelease(hdbc_, "a"));
        }
        for (SQL_TRANS *t : records()) {
            if (t->type == transTypeReadLock) {
                EXPECT_EQ(0u, actions(t)) << "a change on the query's record";
            }
        }
        if (!c.inTransaction) {
            EXPECT_EQ(nullptr, dropped->pDefn) << "final at once";
            EXPECT_NE(nullptr, created->pDefn);
        }
        ASSERT_EQ(sOKAY, cxp_transFreeReadLocks(q, true));
        if (c.inTransaction) {
            EXPECT_NE(nullptr, dropped->pDefn) << "not before the transaction ends";
            hdbc_->opts.transIsoLevel = transLevelReadCommitted;
            ASSERT_EQ(sOKAY, c.commit ? cxp_transCommit(hdbc_, sql_transid) : cxp_transRollback(hdbc_, nullptr));
        }
        if (c.commit) {
            EXPECT_EQ(nullptr, dropped->pDefn) << "the drop took effect";
            EXPECT_NE(nullptr, created->pDefn) << "the creation stays";
        } else {
            EXPECT_NE(nullptr, dropped->pDefn) << "the drop was undone";
            EXPECT_EQ(KIV_FALSE, dropped->disabled);
            EXPECT_EQ(nullptr, created->pDefn) << "the creation was undone";
        }
        EXPECT_EQ(" | 0:- 0", stackText());
        // The next case starts from empty tables.
        for (uint16_t i = 0; i < hdbc_->noprocs; ++i) {
            freeDefn(hdbc_->proctable[i]);
            hdbc_->proctable[i] = PROC_ENTRY{};
        }
        hdbc_->noprocs = 0;
        hdbc_->nodrprocs = 0;
    }
}

// A DDL transaction that changed the catalogs of both databases holds one
// record per database, the later one on top. Each record's changes go
// with that record: the commit applies them and the rollback undoes them,
// whichever database's record is on top.
TEST_F(TransActions, EachDatabasesDdlRecordEndsWithItsOwnChanges) {
    for (const bool commit : {true, false}) {
        for (const int upper : {2, 1}) {
            SCOPED_TRACE(testing::Message() << (commit ? "commit" : "rollback") << ", upper " << upper);
            PROC_ENTRY *lowerDrop = addProc("lower");
            PROC_ENTRY *upperDrop = addProc("upper");
            for (const int n : {3 - upper, upper}) {
                SQL_TRANS *t = nullptr;
                ASSERT_EQ(sOKAY, createSqlTransHandle(hdbc_, transTypeDDL, hdbc_->dbs[n].name, &t));
                KIV_TRANS core = nullptr;
                ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db(n), KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, &core));
                ASSERT_EQ(sOKAY, sqlTransAddCore(t, core));
                ASSERT_EQ(sOKAY, sqlTransPush(hdbc_, t));
                ASSERT_EQ(sOKAY, transSetCurrent(hdbc_, t));
                hdbc_->ddl_odp = &hdbc_->dbs[n];
                drop(n == upper ? upperDrop : lowerDrop, sqlDRPROC);
                EXPECT_EQ(2u, actions(t));
            }
            ASSERT_EQ(sOKAY, commit ? cxp_transCommit(hdbc_, hdbc_->transId) : cxp_transRollback(hdbc_, nullptr));
            EXPECT_EQ(" | 0:- 0", stackText());
            EXPECT_EQ(nullptr, hdbc_->ddl_odp);
            EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(1)));
            EXPECT_EQ(KIV_TRANS_NONE, statusOf(db(2)));
            for (PROC_ENTRY *pe : {lowerDrop, upperDrop}) {
                SCOPED_TRACE(pe == upperDrop ? "upper record's drop" : "lower record's drop");
                if (commit) {
                    EXPECT_EQ(nullptr, pe->pDefn) << "the drop took effect";
                } else {
                    EXPECT_NE(nullptr, pe->pDefn) << "the drop was undone";
                    EXPECT_EQ(KIV_FALSE, pe->disabled);
                }
            }
            for (uint16_t i = 0; i < hdbc_->noprocs; ++i) {
                freeDefn(hdbc_->proctable[i]);
                hdbc_->proctable[i] = PROC_ENTRY{};
            }
            hdbc_->noprocs = 0;
            hdbc_->nodrprocs = 0;
        }
    }
}

} // namespace
