// schema_check_test.cpp - the catalog-change check before a statement
// runs: a table added by another user of the database (a second SQL
// connection, or a core handle of the same database) makes the next check
// answer sSCHEMACHANGE, reload the connection's cached catalog and mark
// every other statement to prepare again; the check after that answers
// sOKAY, and nothing of the check stays open.
#include <gtest/gtest.h>

#include <string>

#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "psp/psp_retcode.h"
#include "sql/catalog/open_db.h"
#include "sql/trans/sql_trans.h"
#include "trans_exec_run.h"

namespace {

using kivtest::transexec::TransExecTest;

class SchemaCheck : public TransExecTest {
  protected:
    bool cachedTable(const char *name) {
        ZSQL_DBID dbno = 0;
        KIV_TBL_INDEX ndx = 0;
        return catGetTableInfo(stmt_, hdbc_, name, &dbno, &ndx) == sOKAY;
    }
    // A table added by live DDL in an update transaction of db's own.
    static KIV_RETCODE addTable(KIV_DB db, const char *ddl) {
        KIV_TRANS t = nullptr;
        KIV_TRY(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        const KIV_RETCODE rc = kiv_dbAlterCatalog(db, ddl);
        return rc == sOKAY ? kiv_transEnd(t) : transEndOrRollback(t, rc);
    }
};

TEST_F(SchemaCheck, AChangeByACoreHandleIsSeenOnceAndMarksTheOtherStatements) {
    KIV_DB d2 = open("tb");
    ASSERT_NE(nullptr, d2);
    KIV_STMT other = newStmt();
    ASSERT_EQ(sOKAY, cxp_transCheckSchemaChange(stmt_));
    EXPECT_FALSE(other->schemachange);

    KIV_DB db = peer("ta");
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(sOKAY, addTable(db, "CREATE TABLE gadget (g INT32 PRIMARY KEY);"));
    EXPECT_FALSE(cachedTable("ta.gadget"));
    EXPECT_EQ(sSCHEMACHANGE, cxp_transCheckSchemaChange(stmt_));
    EXPECT_TRUE(cachedTable("ta.gadget"));
    EXPECT_TRUE(other->schemachange);
    EXPECT_FALSE(stmt_->schemachange);
    EXPECT_EQ(sOKAY, cxp_transCheckSchemaChange(stmt_));

    // Nothing of the check stays open on either database.
    KIV_TRANS_STATUS st = KIV_TRANS_UNKNOWN;
    ASSERT_EQ(sOKAY, kiv_dbGetTransactionStatus(d1_, &st));
    EXPECT_EQ(KIV_TRANS_NONE, st);
    ASSERT_EQ(sOKAY, kiv_dbGetTransactionStatus(d2, &st));
    EXPECT_EQ(KIV_TRANS_NONE, st);
    EXPECT_EQ(0u, stackCount());
}

TEST_F(SchemaCheck, AChangeByAnotherConnectionIsSeen) {
    KIV_SQL second = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &second));
    ASSERT_EQ(sOKAY, catalogSet(second, kivtest::kTransDdl));
    ZSQL_DBID n = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(second, "ta", KIV_OPEN_SHARED, &n));
    KIV_STMT other = newStmt();

    ASSERT_EQ(sOKAY, addTable(second->dbs[n].hDb, "CREATE TABLE widget (w INT32 PRIMARY KEY);"));
    EXPECT_EQ(sSCHEMACHANGE, cxp_transCheckSchemaChange(stmt_));
    EXPECT_TRUE(cachedTable("ta.widget"));
    EXPECT_TRUE(other->schemachange);
    EXPECT_EQ(sOKAY, cxp_transCheckSchemaChange(stmt_));
    EXPECT_EQ(sOKAY, kiv_sqlFree(second));
}

// A change made before an update transaction took the catalog's lock is
// seen inside it (its start reloads the catalog), and the checks inside it
// find nothing more; while the transaction holds that lock another
// connection's change waits, and the first check after the commit sees it.
TEST_F(SchemaCheck, AnUpdateTransactionSeesTheChangesBeforeItsLockAndNoneDuringIt) {
    KIV_SQL second = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &second));
    ASSERT_EQ(sOKAY, catalogSet(second, kivtest::kTransDdl));
    ZSQL_DBID n = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(second, "ta", KIV_OPEN_SHARED, &n));
    ASSERT_EQ(sOKAY, kiv_dbSetOption(second->dbs[n].hDb, "timeout", "0"));

    ASSERT_EQ(sOKAY, addTable(second->dbs[n].hDb, "CREATE TABLE widget (w INT32 PRIMARY KEY);"));
    EXPECT_FALSE(cachedTable("ta.widget"));
    ASSERT_EQ(sOKAY, cxp_transStartUpdate(hdbc_));
    EXPECT_TRUE(cachedTable("ta.widget"));
    EXPECT_EQ(sOKAY, cxp_transCheckSchemaChange(stmt_));

    EXPECT_EQ(eUNAVAIL, addTable(second->dbs[n].hDb, "CREATE TABLE gizmo (z INT32 PRIMARY KEY);"));
    EXPECT_EQ(sOKAY, cxp_transCheckSchemaChange(stmt_));
    EXPECT_FALSE(cachedTable("ta.gizmo"));
    ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
    EXPECT_FALSE(cachedTable("ta.gizmo"));
    ASSERT_EQ(sOKAY, addTable(second->dbs[n].hDb, "CREATE TABLE gizmo (z INT32 PRIMARY KEY);"));
    EXPECT_EQ(sSCHEMACHANGE, cxp_transCheckSchemaChange(stmt_));
    EXPECT_TRUE(cachedTable("ta.gizmo"));
    EXPECT_EQ(sOKAY, kiv_sqlFree(second));
}

// The check runs before every statement, inside whatever transaction is
// open: it answers sOKAY and leaves the transaction as it was.
TEST_F(SchemaCheck, TheCheckRunsInsideEveryKindOfTransaction) {
    struct Case {
        const char *name;
        KIV_RETCODE (*start)(KIV_SQL);
    };
    const Case cases[] = {
        {"read", [](KIV_SQL h) { return transStartRead(h, sql_transid, nullptr, nullptr); }},
        {"update", [](KIV_SQL h) { return cxp_transStartUpdate(h); }},
        {"snapshot", [](KIV_SQL h) { return cxp_transStartSnapshot(h, sql_transid, nullptr, 1, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sOKAY, c.start(hdbc_));
        const KIV_TRANS_STATUS before = statusOf(d1_);
        EXPECT_EQ(sOKAY, cxp_transCheckSchemaChange(stmt_));
        EXPECT_EQ(before, statusOf(d1_));
        EXPECT_EQ(1u, stackCount());
        ASSERT_EQ(sOKAY, cxp_transCommit(hdbc_, hdbc_->transId));
        EXPECT_EQ(KIV_TRANS_NONE, statusOf(d1_));
    }
}

} // namespace
