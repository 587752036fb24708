// diagnostics_test.cpp - conditions recorded by raises inside a framed
// call and read back by number, the last-error text and its truncation,
// the error status record, the core error handler's three groups, and the
// name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../sql_fixture.h"
#include "sql/diag/diagnostics.h"
#include "sql/frame/sql_frame.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"

namespace {

using kivtest::SqlTest;

void clearCleanup(void *data) { stmtSetCleanup(static_cast<KIV_STMT>(data), nullptr); }
constexpr ZSQL_STMT_CALL kDiagCall{"kiv_stmtDiagTest", clearCleanup, nullptr, nullptr};

class SqlDiag : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        stmt_ = newStmt();
        ASSERT_NE(nullptr, stmt_);
    }
    template <class Body>
    KIV_RETCODE call(Body body) {
        return kiv::sql::framedCall(stmt_, kDiagCall, body);
    }
    KIV_RETCODE raise(KIV_RETCODE code, const char *info) {
        return call([&](KIV_STMT s, KIV_SQL) { return errStmtExec(s, code, info); });
    }
    KIV_STMT stmt_ = nullptr;
};

TEST_F(SqlDiag, ConditionsAreNumberedNewestFirstAndBoundedBothWays) {
    ASSERT_EQ(eSQL_NOTSELECT, raise(eSQL_NOTSELECT, "first"));
    ASSERT_EQ(eSQL_CURSTATE, raise(eSQL_CURSTATE, "second"));
    KIV_RETCODE code = sOKAY;
    const char *text = nullptr;
    KIV_DIAG diag{};
    ASSERT_EQ(sOKAY, kiv_sqlGetDiagRec(hdbc_, 1, &code, &text, nullptr, &diag));
    EXPECT_EQ(eSQL_CURSTATE, code);
    EXPECT_STREQ("second", text);
    EXPECT_EQ(hdbc_->diags_stack, diag.pDiagStmt);
    ASSERT_EQ(sOKAY, kiv_sqlGetDiagRec(hdbc_, 2, &code, &text, nullptr, nullptr));
    EXPECT_EQ(eSQL_NOTSELECT, code);
    EXPECT_STREQ("first", text);
    EXPECT_EQ(eSQL_INVCONDNUM, kiv_sqlGetDiagRec(hdbc_, 0, &code, nullptr, nullptr, nullptr));
    EXPECT_EQ(eSQL_INVCONDNUM, kiv_sqlGetDiagRec(hdbc_, 3, &code, nullptr, nullptr, nullptr));
    EXPECT_EQ(eSQL_INVCONDNUM, kiv_sqlGetDiagRec(hdbc_, -1, &code, nullptr, nullptr, nullptr));

    const char *proc = "x";
    uint16_t stmtno = 9;
    int16_t line = 9, col = 9;
    ASSERT_EQ(sOKAY, kiv_diagGetPosition(diag, &proc, &stmtno, &line, &col));
    EXPECT_EQ(nullptr, proc);
    EXPECT_EQ(eINVHANDLE, kiv_diagGetPosition(KIV_DIAG{nullptr, nullptr}, &proc, nullptr, nullptr, nullptr));

    DIAG_AREA *area = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtGetDiagStack(stmt_, &area));
    EXPECT_EQ(diag.pDiagStmt, area);
    ASSERT_EQ(sOKAY, kiv_stmtFreeDiagInfo(stmt_));
    EXPECT_TRUE(conditions().empty());
    EXPECT_EQ(1, hdbc_->nodiags);
}

TEST_F(SqlDiag, AnErrorRaisedOnEveryLevelIsRecordedOnceAndStatusesEveryTime) {
    // Inner frame raises; the outer frame raises the same code again on its
    // way out, as each level of a nested call would.
    const KIV_RETCODE rc = call([](KIV_STMT s, KIV_SQL) {
        kiv::ErrorFrame inner(s->hErr);
        const KIV_RETCODE got = inner.run("inner", [&] { return errStmtExec(s, eSQL_KIVERROR, "deep"); });
        return errStmtExec(s, got, "again");
    });
    EXPECT_EQ(eSQL_KIVERROR, rc);
    auto conds = conditions();
    ASSERT_EQ(1u, conds.size());
    EXPECT_EQ(eSQL_KIVERROR, conds[0].first);
    EXPECT_EQ("deep", conds[0].second);

    // Two fetches that report sNODATA are two conditions.
    ASSERT_EQ(sOKAY, errDiagPushCondInfo(stmt_, sNODATA, nullptr, nullptr));
    ASSERT_EQ(sOKAY, errDiagPushCondInfo(stmt_, sNODATA, nullptr, nullptr));
    conds = conditions();
    ASSERT_EQ(3u, conds.size());
    EXPECT_EQ(sNODATA, conds[0].first);
    EXPECT_EQ(sNODATA, conds[1].first);
    // A different error is added.
    ASSERT_EQ(eSQL_INVSTATE, raise(eSQL_INVSTATE, nullptr));
    EXPECT_EQ(4u, conditions().size());
}

TEST_F(SqlDiag, LastErrorTextAndItsTruncation) {
    ASSERT_EQ(eSQL_NOTSELECT, raise(eSQL_NOTSELECT, "detail"));
    const char *message = nullptr;
    ASSERT_EQ(sOKAY, kiv_getErrorMsg(eSQL_NOTSELECT, nullptr, &message));
    const std::string full = std::string(message) + ": detail";

    char big[256];
    KIV_RETCODE last = sOKAY;
    ASSERT_EQ(sOKAY, kiv_sqlGetLastError(hdbc_, &last, big, sizeof big));
    EXPECT_EQ(eSQL_NOTSELECT, last);
    EXPECT_EQ(full, big);
    ASSERT_EQ(sOKAY, kiv_stmtGetLastError(stmt_, &last, big, sizeof big));
    EXPECT_EQ(full, big);

    // Room for the text but not its terminator.
    std::string exact(full.size(), '#');
    EXPECT_EQ(sTRUNCATE, kiv_sqlGetLastError(hdbc_, nullptr, exact.data(), exact.size()));
    EXPECT_STREQ(full.substr(0, full.size() - 1).c_str(), exact.c_str());
    char one[1] = {'#'};
    EXPECT_EQ(sTRUNCATE, kiv_sqlGetLastError(hdbc_, nullptr, one, 1));
    EXPECT_EQ('\0', one[0]);

    EXPECT_EQ(eINVNULLARG, kiv_sqlGetLastError(hdbc_, nullptr, nullptr, 10));
    EXPECT_EQ(eINVARG, kiv_sqlGetLastError(hdbc_, nullptr, big, 0));

    // Without an info text the message stands alone.
    ASSERT_EQ(eSQL_CURSTATE, raise(eSQL_CURSTATE, nullptr));
    ASSERT_EQ(sOKAY, kiv_getErrorMsg(eSQL_CURSTATE, nullptr, &message));
    ASSERT_EQ(sOKAY, kiv_sqlGetLastError(hdbc_, &last, big, sizeof big));
    EXPECT_STREQ(message, big);
}

TEST_F(SqlDiag, ErrorStatusRecordIsFilledFromTheLastError) {
    ASSERT_EQ(eSQL_NOTSELECT, raise(eSQL_NOTSELECT, "status info"));
    ERR_STAT *es = nullptr;
    EXPECT_EQ(eINVNULLARG, kiv_stmtGetErrorStat(stmt_, nullptr));
    for (int round = 0; round < 2; ++round) { // refilling frees the old texts
        ASSERT_EQ(sOKAY, kiv_stmtGetErrorStat(stmt_, &es));
        ASSERT_EQ(&stmt_->errStat, es);
        EXPECT_EQ(eSQL_NOTSELECT, es->code);
        EXPECT_STREQ("status info", es->info);
        EXPECT_STREQ("kiv_stmtDiagTest", es->fcnId);
    }
    ASSERT_EQ(sOKAY, kiv_stmtClose(stmt_)); // frees the records
    EXPECT_EQ(nullptr, stmt_->errStat.info);
}

// What a statement is about to execute goes into the top area, the file
// name copied; a second record replaces the first one's texts.
TEST_F(SqlDiag, StatementInfoIsRecordedInTheTopArea) {
    char file[] = "script.sql";
    for (const char *name : {static_cast<const char *>(file), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name != nullptr ? name : "no file");
        stmt_->totrows = 17;
        stmt_->scode = 5;
        stmt_->lineNum = 12;
        stmt_->fileName = const_cast<char *>(name);
        ASSERT_EQ(sOKAY, errDiagSetStmtInfo(stmt_));
        const DIAG_AREA *a = hdbc_->diags_stack;
        EXPECT_EQ(17u, a->row_count);
        EXPECT_EQ(5, a->cmdcode);
        EXPECT_EQ(12, a->line);
        EXPECT_EQ(0, a->col);
        if (name != nullptr) {
            ASSERT_NE(nullptr, a->filename);
            EXPECT_STREQ(name, a->filename);
            EXPECT_NE(static_cast<const char *>(file), a->filename);
        } else {
            EXPECT_EQ(nullptr, a->filename);
        }
    }
    stmt_->fileName = nullptr;
}

// errCoreHandler's groups, each through a framed call on the connection's
// error handle as a core callback would reach it.
TEST_F(SqlDiag, CoreErrorsAreIgnoredRaisedOrWrapped) {
    const char *tfsMessage = nullptr;
    ASSERT_EQ(sOKAY, kiv_getErrorMsg(eTFS_INVHANDLE, nullptr, &tfsMessage));
    struct Case {
        KIV_RETCODE core;
        KIV_RETCODE result;   // of the call
        const char *condText; // of the condition; NULL: no condition
    } cases[] = {
        {eDUPLICATE, sOKAY, nullptr},
        {eNOTNULL, sOKAY, nullptr},
        {eNOSTARTUPDATE, eNOSTARTUPDATE, "core says"},
        {eTFS_DBINUSE, eTFS_DBINUSE, "core says"},
        {eTFS_INVHANDLE, eSQL_KIVERROR, tfsMessage},
        {eRANGE, eSQL_KIVERROR, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.core);
        ASSERT_EQ(sOKAY, kiv_stmtFreeDiagInfo(stmt_));
        const KIV_RETCODE rc = call([&](KIV_STMT s, KIV_SQL h) {
            errCoreHandler(nullptr, c.core, "core says", h->hErr);
            (void)s;
            return sOKAY;
        });
        EXPECT_EQ(c.result, rc);
        const auto conds = conditions();
        if (c.result == sOKAY) {
            EXPECT_TRUE(conds.empty());
            continue;
        }
        ASSERT_EQ(1u, conds.size());
        EXPECT_EQ(c.result, conds[0].first);
        if (c.condText != nullptr) {
            EXPECT_EQ(std::string(c.condText), conds[0].second);
        }
        if (c.core == eRANGE) {
            const char *m = nullptr;
            ASSERT_EQ(sOKAY, kiv_getErrorMsg(eRANGE, nullptr, &m));
            EXPECT_EQ(std::string(m), conds[0].second);
        }
    }
}

// While a user-defined function of the statement runs, core errors are not
// reported; once it is over the handler puts errCoreHandler back on the
// core handle and passes the error on.
TEST_F(SqlDiag, CoreErrorsDuringAUserFunctionAreHeldBack) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
    ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, errNoOpDberr, stmt_));
    // The function runs inside the statement's call, its count raised.
    EXPECT_EQ(sOKAY, call([&](KIV_STMT s, KIV_SQL) {
                  ++s->udfNest;
                  errNoOpDberr(db, eRANGE, "held back", s);
                  --s->udfNest;
                  return sOKAY;
              }));
    EXPECT_TRUE(conditions().empty());
    EXPECT_EQ(errNoOpDberr, db->errorProc);
    EXPECT_EQ(eSQL_KIVERROR, call([&](KIV_STMT s, KIV_SQL) {
                  errNoOpDberr(db, eRANGE, "passed on", s);
                  return sOKAY;
              }));
    EXPECT_EQ(errCoreHandler, db->errorProc);
    EXPECT_EQ(static_cast<void *>(hdbc_->hErr), db->errorData);
    const auto conds = conditions();
    ASSERT_EQ(1u, conds.size());
    EXPECT_EQ(eSQL_KIVERROR, conds[0].first);
    EXPECT_EQ(sOKAY, kiv_dbFree(db));
}

// A core failure inside a public core call that the SQL engine makes
// inside a framed call ends that call: errCoreHandler, run by the core
// call's exit step, raises it on the connection, and the raise passes the
// core call on its way to the statement's frame. Outside a frame the core
// call returns its own code.
TEST_F(SqlDiag, ACoreFailureInsideAPublicCoreCallEndsTheFramedCall) {
    KIV_DB db = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocDatabase(tfs(), &db));
    ASSERT_EQ(sOKAY, kiv_dbSetErrorHandler(db, errCoreHandler, hdbc_->hErr));
    KIV_TRANS trans = nullptr;
    bool ranOn = false;
    EXPECT_EQ(eSQL_KIVERROR, call([&](KIV_STMT, KIV_SQL) {
                  // The handle is not open: the core refuses.
                  const KIV_RETCODE rc = kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &trans);
                  ranOn = true;
                  return rc;
              }));
    EXPECT_FALSE(ranOn) << "the statement went on after the core's failure";
    const auto conds = conditions();
    ASSERT_EQ(1u, conds.size());
    EXPECT_EQ(eSQL_KIVERROR, conds[0].first);

    EXPECT_EQ(eDBNOTOPEN, kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &trans));
    EXPECT_EQ(sOKAY, kiv_dbFree(db));
}

TEST(SqlNames, StatementAndFetchTypesAndErrorMessages) {
    struct Name {
        int32_t value;
        const char *stmt;
        const char *fetch;
    } names[] = {
        {-1, "", ""},
        {0, "sqlNOSTMT", "fetchTypeNext"},
        {4, "sqlSELECT", "fetchTypeAbsolute"},
        {5, "sqlINSERT", "fetchTypeRelative"},
        {6, "sqlUPDATE", ""}, // the bookmark name is never reached
        {48, "sqlDEALLOC", ""},
        {51, "sqlDDL", ""},
        {52, "", ""},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.value);
        EXPECT_STREQ(n.stmt, kiv_getStmtTypeStr(n.value));
        EXPECT_STREQ(n.fetch, kiv_getFetchTypeStr(n.value));
    }
    const char *state = nullptr;
    const char *text = nullptr;
    ASSERT_EQ(sOKAY, kiv_getErrorMsg(eSQL_INVSTATE, &state, &text));
    EXPECT_NE(nullptr, text);
    EXPECT_EQ(eNOTFOUND, kiv_getErrorMsg(static_cast<KIV_RETCODE>(-10999), &state, &text));
    EXPECT_STRNE("", kiv_getSqlTypeStr(KIV_INT32));
}

} // namespace
