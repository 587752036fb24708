// param_data_test.cpp - data at execution: the state rules of
// kiv_stmtParamData and kiv_stmtPutData, and the protocol over a real core
// cursor set up the way the INSERT and UPDATE executors set it up (the
// row's cursor, column and type in each data-at-execution parameter, the
// statement left in SS_NEED_DATA with the first such parameter current).
#include <cstring>
#include <string>
#include <vector>

#include "../exec/exec_run.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "sql/api/stmt_params.h"
#include "sql/sql_params.h"
#include "sql/zsql_packets.h"

namespace {

using kivtest::exec::ExecTest;

constexpr char kLobDdl[] = "CREATE TABLE lob (id INTEGER PRIMARY KEY, bl BLOB, cl CLOB);\n";

class ParamDataTest : public ExecTest {
  protected:
    const char *ddl() const override { return kLobDdl; }
    const char *dbName() const override { return "ldb"; }
    void loadRows() override { insertRows("lob", {"id", "bl", "cl"}, {{1, nullptr, nullptr}}); }

    void TearDown() override {
        if (cursor_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(cursor_));
        }
        if (trans_ != nullptr) {
            EXPECT_EQ(sOKAY, kiv_transEnd(trans_));
        }
        ExecTest::TearDown();
    }

    static PAR_BINDING &param(KIV_STMT s, uint16_t parno) { return static_cast<PAR_BINDING *>(s->params)[parno - 1]; }

    KIV_COLUMN_ID column(const char *name) const {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db()->sch, "lob", nullptr);
        SCH_COL_INFO_C ci = ti != nullptr ? sch_find_col_by_name(ti, name) : nullptr;
        EXPECT_NE(nullptr, ci) << name;
        return ci != nullptr ? sch_col_constant(ci) : 0;
    }

    // A statement whose two markers (a BLOB, then a CLOB) take their data
    // at execution: the first assigned so, the second bound with the
    // indicator and read as execute reads it. The statement is made to
    // count as stype for the bind and assignment rules.
    KIV_STMT dataAtExecStatement(STMT_TYPE stype) {
        KIV_STMT s = prepare("SELECT id FROM lob WHERE bl = ? OR cl = ?");
        EXPECT_EQ(KIV_BLOB, param(s, 1).xtype);
        EXPECT_EQ(KIV_CLOB, param(s, 2).xtype);
        s->stype = stype;
        EXPECT_EQ(sOKAY, kiv_stmtAssignBlobParam(s, nullptr, 1));
        EXPECT_EQ(sOKAY, kiv_stmtBindParameter(s, 2, parINPUT, KIV_CHAR, &token_, 0, &indicator_));
        static constexpr ZSQL_STMT_CALL kRead{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
        EXPECT_EQ(sOKAY, kiv::sql::framedCall(s, kRead, [](KIV_STMT h, KIV_SQL) {
                      stmtAssignBoundParams(h);
                      return sOKAY;
                  }));
        EXPECT_TRUE(paramIsDataAtExec(&param(s, 1)));
        EXPECT_TRUE(paramIsDataAtExec(&param(s, 2)));
        return s;
    }

    // What the executor does when it meets the parameters: the row's
    // cursor in an update transaction, the columns, SS_NEED_DATA with the
    // first parameter current.
    void needData(KIV_STMT s) {
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db(), KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &trans_));
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db()->sch, "lob", nullptr);
        ASSERT_NE(nullptr, ti);
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db(), sch_tbl_constant(ti), &cursor_));
        ASSERT_EQ(sOKAY, kiv_cursorMoveToFirst(cursor_));
        param(s, 1).blobCursor = cursor_;
        param(s, 1).blobColId = column("bl");
        param(s, 1).data_type = KIV_BLOB;
        param(s, 2).blobCursor = cursor_;
        param(s, 2).blobColId = column("cl");
        param(s, 2).data_type = KIV_CLOB;
        s->state = SS_NEED_DATA;
        s->curpar = &param(s, 1);
        s->parmdata = 0;
    }

    std::string blob() const {
        std::string out(64, '\0');
        size_t n = 0;
        EXPECT_EQ(sOKAY, kiv_cursorReadBlob(cursor_, column("bl"), 0, out.data(), out.size(), &n));
        out.resize(n);
        return out;
    }
    std::string clob() const {
        std::string out(64, '\0');
        size_t n = 0;
        EXPECT_EQ(sOKAY, kiv_cursorReadClob(cursor_, column("cl"), 0, out.data(), out.size(), &n, nullptr));
        out.resize(n);
        return out;
    }

    int token_ = 0;
    int64_t indicator_ = KIV_PARAM_DATA_AT_EXEC;
    KIV_TRANS trans_ = nullptr;
    KIV_CURSOR cursor_ = nullptr;
};

// Three pieces make one large object, the first written before any
// parameter was named; a character object's pieces follow one another by
// characters; after the last parameter the statement is executed.
TEST_F(ParamDataTest, PiecesOfEachParameterInTurn) {
    KIV_STMT s = dataAtExecStatement(sqlINSERT);
    ASSERT_NO_FATAL_FAILURE(needData(s));
    const std::string pieces[3] = {"0123456789", "abcdefghij", "ABCDEFGHIJ"};
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, pieces[0].data(), pieces[0].size())) << "the parameter execute chose";
    uint16_t parno = 0;
    void *value = &parno;
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &value));
    EXPECT_EQ(1, parno);
    EXPECT_EQ(nullptr, value) << "an assigned parameter has no token";
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, pieces[1].data(), pieces[1].size()));
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, pieces[2].data(), pieces[2].size()));
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], blob());

    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &value));
    EXPECT_EQ(2, parno);
    EXPECT_EQ(static_cast<void *>(&token_), value) << "a bound parameter's token is its variable";
    EXPECT_EQ(eSQL_FCNARG, kiv_stmtPutData(s, nullptr, 3));
    EXPECT_EQ(eSQL_FCNARG, kiv_stmtPutData(s, "x", 0));
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "h\xC3\xA9llo", 6));
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "w\xC3\xB6rld", 6));
    EXPECT_EQ("h\xC3\xA9llow\xC3\xB6rld", clob()) << "positions count characters";
    BLOBSIZE_T chars = 0;
    ASSERT_EQ(sOKAY, kiv_cursorGetClobSize(cursor_, column("cl"), &chars));
    EXPECT_EQ(10u, chars);

    EXPECT_EQ(sOKAY, kiv_stmtParamData(s, &parno, &value));
    EXPECT_EQ(SS_EXECUTED, s->state);
    EXPECT_EQ(eINVFCNSEQ, kiv_stmtPutData(s, "x", 1));
    EXPECT_EQ(sOKAY, kiv_stmtParamData(s, &parno, &value)) << "nothing more is needed";
    s->stype = sqlSELECT;
}

// A positioned UPDATE names its first parameter again after the last: the
// row's pieces start over at position 0, for every parameter, replacing
// what the columns held.
TEST_F(ParamDataTest, EveryParameterStartsAgainForTheNextRow) {
    KIV_STMT s = dataAtExecStatement(sqlUPDATE);
    ASSERT_NO_FATAL_FAILURE(needData(s));
    std::vector<uint64_t> words((sizeof(MOD_STMT) + 7) / 8, 0);
    auto *pkt = reinterpret_cast<MOD_STMT *>(words.data());
    pkt->curpos = 1; // positioned on a cursor
    void *compiled = s->stmtpkt;
    s->stmtpkt = pkt;
    uint16_t parno = 0;
    void *value = nullptr;
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &value));
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "0123456789", 10));
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &value));
    ASSERT_EQ(2, parno);
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "abc", 3));
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &value));
    EXPECT_EQ(1, parno);
    EXPECT_EQ(SS_NEED_DATA, s->state);
    EXPECT_EQ(0u, param(s, 1).blobPos);
    EXPECT_EQ(0u, param(s, 2).blobPos);
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "xyz", 3));
    EXPECT_EQ("xyz", blob());
    ASSERT_EQ(sNEEDDATA, kiv_stmtParamData(s, &parno, &value));
    ASSERT_EQ(2, parno);
    ASSERT_EQ(sOKAY, kiv_stmtPutData(s, "Q", 1));
    EXPECT_EQ("Q", clob());
    s->stmtpkt = compiled;
    s->stype = sqlSELECT;
    s->state = SS_PREPARED;
    s->curpar = nullptr;
}

// Which states the two calls take, and data at execution refused where
// it cannot be: a marker that is no large object, a query.
TEST_F(ParamDataTest, StateRulesAndRefusals) {
    uint16_t parno = 0;
    void *value = nullptr;
    KIV_STMT fresh = stmt();
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtParamData(fresh, &parno, &value));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPutData(fresh, "x", 1));

    KIV_STMT q = prepare("SELECT id FROM lob WHERE id = ? OR bl = ?");
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtParamData(q, &parno, &value));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPutData(q, "x", 1));
    ASSERT_EQ(sOKAY, kiv_stmtAssignInt32Param(q, nullptr, 1, 1));
    ASSERT_EQ(sOKAY, kiv_stmtAssignNullParam(q, nullptr, 2));
    q->curpar = &param(q, 2); // left from an earlier execution
    q->parmdata = 1;
    ASSERT_EQ(sOKAY, kiv_stmtExecute(q));
    EXPECT_EQ(nullptr, q->curpar) << "execute starts the data at execution afresh";
    EXPECT_EQ(0, q->parmdata);
    EXPECT_EQ(sOKAY, kiv_stmtParamData(q, &parno, &value)) << "an executed statement needing no data";
    EXPECT_EQ(SS_EXECUTED, q->state);
    EXPECT_EQ(eINVFCNSEQ, kiv_stmtPutData(q, "x", 1));
    q->state = SS_NEED_DATA; // without a current parameter
    EXPECT_EQ(eINVFCNSEQ, kiv_stmtPutData(q, "x", 1));
    q->state = SS_EXECUTED;
    EXPECT_EQ(sOKAY, kiv_stmtClose(q));

    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtParamData(q, &parno, &value));
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtPutData(q, "x", 1));
    hdbc_->udfNest = 0;

    // A marker that is no large object, then a large object of a query.
    int64_t ind = KIV_PARAM_DATA_AT_EXEC;
    char buf[4] = {};
    EXPECT_EQ(eSQL_BLOBPARSONLY, kiv_stmtBindParameter(q, 1, parINPUT, KIV_INT32, buf, sizeof buf, &ind));
    EXPECT_EQ(eSQL_BLOBPARSONLY, kiv_stmtAssignBlobParam(q, nullptr, 1));
    EXPECT_EQ(eSQL_DATAATEXEC, kiv_stmtBindParameter(q, 2, parINPUT, KIV_BINARY, buf, sizeof buf, &ind));
    EXPECT_EQ(eSQL_DATAATEXEC, kiv_stmtAssignBlobParam(q, nullptr, 2));
    EXPECT_EQ(eSQL_DATAATEXEC, kiv_stmtAssignClobParam(q, nullptr, 2));
    EXPECT_FALSE(paramIsDataAtExec(&param(q, 2))) << "the refused assignment changed nothing";
}

} // namespace
