// stmt_run.h - the statement calls' test driver: the executor tests'
// database (exec_run.h) reached through kiv_stmtPrepare(Ex) and
// kiv_stmtExecute(Ex), rows read in the statement's fetch frame, and a
// catalog changed by another connection on the same file server.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../exec/exec_run.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "sql/catalog/open_db.h"

namespace kivtest::stmtapi {

class StmtApiTest : public kivtest::exec::ExecTest {
  protected:
    // Up to max rows of an executed query, read as the fetch call reads
    // them: each in a framed call, the state SS_FETCHING while rows come;
    // at the end of the rows the execution is closed and the statement
    // goes back to SS_PREPARED. *rc gets the code that stopped the reading
    // (sNODATA at the end, sOKAY when max rows were read).
    std::vector<std::vector<std::string>> fetchRows(KIV_STMT s, size_t max = SIZE_MAX, KIV_RETCODE *rc = nullptr) {
        static constexpr ZSQL_STMT_CALL kFetch{"kiv_stmtFetch", stmtCleanupFetch, nullptr, nullptr};
        std::vector<std::vector<std::string>> rows;
        KIV_RETCODE last = sOKAY;
        while (rows.size() < max) {
            std::vector<std::string> row;
            last = kiv::sql::framedCall(s, kFetch, [&](KIV_STMT h, KIV_SQL c) -> KIV_RETCODE {
                auto *sxp = static_cast<STMT_EXEC *>(h->execpkt);
                if (sxp == nullptr || !sxp->cursorOpen) return sNODATA;
                const KIV_RETCODE r = cxpFetchRow(sxp);
                if (r == sOKAY) {
                    h->state = SS_FETCHING;
                    row = visibleRow(sxp, c);
                }
                return r;
            });
            if (last != sOKAY) break;
            rows.push_back(std::move(row));
        }
        if (last == sNODATA) {
            EXPECT_EQ(sOKAY, closeExec(s));
        }
        if (rc != nullptr) *rc = last;
        return rows;
    }

    // The catalog change DDL made through a second connection's core handle
    // of the database, committed; the second connection is gone after.
    void alterElsewhere(const char *ddlText) {
        KIV_SQL second = nullptr;
        ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &second));
        ASSERT_EQ(sOKAY, catalogSet(second, ddl()));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(second, dbName(), KIV_OPEN_SHARED, &n));
        KIV_DB db = second->dbs[n].hDb;
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        const KIV_RETCODE rc = kiv_dbAlterCatalog(db, ddlText);
        EXPECT_EQ(sOKAY, rc) << ddlText;
        EXPECT_EQ(sOKAY, rc == sOKAY ? kiv_transEnd(t) : kiv_transEndRollback(t));
        EXPECT_EQ(sOKAY, kiv_sqlFree(second));
    }

    ZSQL_STMT_STATE stateOf(KIV_STMT s) {
        ZSQL_STMT_STATE st = SS_ALLOCATED;
        EXPECT_EQ(sOKAY, kiv_stmtGetStmtState(s, &st));
        return st;
    }
};

} // namespace kivtest::stmtapi
