// routine_run.h - the driver of the tests that create, run and drop
// routines and triggers through the statement calls: statements run on a
// connection with the newest condition's text kept, and a second
// connection to the same database, opened on first use and rolled back and
// freed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivsql.h"
#include "../api/sql_api_run.h"

namespace kivtest::sqlapi {

class RoutineRunTest : public SqlApiTest {
  protected:
    void TearDown() override {
        if (other_ != nullptr) {
            (void)kiv_sqlEndRollback(other_);
            EXPECT_EQ(sOKAY, kiv_sqlFree(other_));
            other_ = nullptr;
        }
        SqlApiTest::TearDown();
    }

    // Runs sql on a new statement of c: the prepare's code, or the
    // execute's when the prepare succeeded; info_ the newest condition.
    KIV_RETCODE execOn(KIV_SQL c, const std::string &sql) {
        KIV_STMT s = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(c, &s));
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        info_.clear();
        const char *text = nullptr;
        KIV_RETCODE code = sOKAY;
        if (rc != sOKAY && kiv_sqlGetDiagRec(c, 1, &code, &text, nullptr, nullptr) == sOKAY && text != nullptr)
            info_ = text;
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    KIV_RETCODE exec(const std::string &sql) { return execOn(hdbc_, sql); }
    void run(const std::vector<std::string> &sqls) {
        for (const auto &sql : sqls) ASSERT_EQ(sOKAY, exec(sql)) << sql << ": " << info_;
    }

    // A second connection to the same database. It reads the stored
    // routines, so it opens while this connection has none uncommitted
    // (they hold the system-files table until they end).
    KIV_SQL other() {
        if (other_ == nullptr) {
            EXPECT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &other_));
            EXPECT_EQ(sOKAY, kiv_sqlConnect(other_, nullptr, kApiDb, KIV_OPEN_SHARED));
        }
        return other_;
    }

    KIV_SQL other_ = nullptr;
    std::string info_;
};

} // namespace kivtest::sqlapi
