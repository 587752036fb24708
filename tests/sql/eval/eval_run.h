// eval_run.h - running the expression code of prepared statements for the
// evaluator's tests: a connection with one user database made from DDL, a
// statement prepared on it, its execution state built by
// initStmtExecPacket, chosen values bound to the column references, and one
// phase evaluated inside the statement's call frame, giving back the value
// or the raised code with its text.
//
// Typical use:
//   openDatabase("CREATE TABLE t (a INT32, b INT32, c CHAR(10));");
//   EvalResult r = evalWhere("a BETWEEN 5 AND NULL", {value_cases::i32(3)});
//   EXPECT_EQ(ZSQL_FALSE, r.truth());
//   EvalResult s = evalSelect("a / b", {value_cases::i32(5), value_cases::i32(0)});
//   EXPECT_EQ(eDIVBY0, s.rc);
//
// Binding: the values of a call are given by table column, in the order
// the table declares them (the first value for its first column); every
// column reference to that column (tcols[i] with that colNdx, in the first
// table of the FROM list) points at it. A column without a value reads as
// not bound (a null pointer, which pushes NULL).
//
// Lifetime: a result's payload (text, decimals, arrays) lives in the
// statement's row tag or in the code; it lasts until the next run, prepare
// or exec() of the fixture. The bound values must outlive the run.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "../values/value_cases.h"
#include "kiverrorhandle.h"
#include "kivsql.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/eval/evaluator.h"
#include "sql/frame/sql_frame.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kivtest {

// What one phase gave: the code raised (sOKAY when it ran clean) with its
// info text, and the value (the top of the stack, or the result column for
// EVAL_COLUMNS).
struct EvalResult {
    KIV_RETCODE rc = sOKAY;
    std::string info;
    KIV_VALUE value{};

    // The truth value a condition left (ZSQL_TRUE, ZSQL_FALSE,
    // ZSQL_UNKNOWN); -2 when the phase raised.
    int16_t truth() const { return rc == sOKAY ? value.vt.i16v : int16_t{-2}; }
    bool isNull() const { return rc == sOKAY && value.status == vsNULL; }
};

class EvalTest : public SqlTest {
  protected:
    void TearDown() override {
        eeeSetScalarHook(nullptr);
        SqlTest::TearDown();
    }

    // Opens the database name made from ddl, and a statement.
    void openDatabase(const char *ddl, const char *name = "evaldb") {
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, ddl));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, name, KIV_OPEN_SHARED, &n));
        s_ = newStmt();
    }

    // Prepares text: sOKAY, or the code (the diagnostics freed). A packet
    // must be well formed. The execution state is gone afterwards.
    KIV_RETCODE prepare(const char *text) {
        sxp_ = nullptr;
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
        if (rc == sOKAY) {
            EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)) << text;
        } else {
            lastInfo_ = diagText();
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        return rc;
    }

    // A fresh execution state for the prepared packet (the previous one's
    // memory freed), built inside the call frame.
    STMT_EXEC *exec() {
        sxp_ = nullptr;
        if (s_ == nullptr || s_->stmtpkt == nullptr) {
            ADD_FAILURE() << "no prepared statement";
            return nullptr;
        }
        psp_freeTagMem(s_->rowtag, KIV_FALSE, __FILE__, __LINE__);
        psp_freeTagMem(s_->exectag, KIV_FALSE, __FILE__, __LINE__);
        const KIV_RETCODE rc = framed([&](KIV_STMT s) {
            sxp_ = initStmtExecPacket(s, s->stype, s->stmtpkt);
            return sOKAY;
        });
        EXPECT_EQ(sOKAY, rc);
        return sxp_;
    }

    // Binds values[i] to the references of table column i (see the head).
    void bind(const std::vector<KIV_VALUE> &values) {
        bound_ = values;
        if (sxp_ == nullptr) return;
        const uint16_t notcols = packet()->notcols;
        for (uint16_t i = 0; i < notcols; i++) {
            TCOL_REF &t = sxp_->tcols[i];
            t.pVal = t.tabdataNdx == 0 && t.colNdx < bound_.size() ? &bound_[t.colNdx] : nullptr;
        }
    }

    // Runs one phase of the current state inside the call frame, the row
    // tag emptied first. For EVAL_COLUMNS the value is row[column].
    EvalResult run(EVAL_TYPE phase, uint16_t column = 0) {
        EvalResult out;
        if (sxp_ == nullptr) {
            ADD_FAILURE() << "no execution state";
            out.rc = eINVFCNSEQ;
            return out;
        }
        psp_freeTagMem(s_->rowtag, KIV_FALSE, __FILE__, __LINE__);
        for (uint16_t i = 0; i < packet()->norcols; i++) sxp_->row[i] = KIV_VALUE{};
        KIV_VALUE top{};
        out.rc = framed([&](KIV_STMT) {
            KIV_VALUE *sp = eeeEvaluate(phase, sxp_);
            if (sp != nullptr) top = *sp;
            return sOKAY;
        });
        if (out.rc != sOKAY) {
            out.info = lastInfo_;
            return out;
        }
        if (phase == EVAL_COLUMNS) {
            if (column < packet()->norcols) {
                out.value = sxp_->row[column];
            } else {
                ADD_FAILURE() << "no result column " << column;
            }
        } else {
            out.value = top;
        }
        return out;
    }

    // "SELECT expr FROM t" over values: result column 0.
    EvalResult evalSelect(const std::string &expr, const std::vector<KIV_VALUE> &values, const char *table = "t") {
        return evalText("SELECT " + expr + " FROM " + table, values, EVAL_COLUMNS);
    }
    // "SELECT * FROM t WHERE cond" over values: the WHERE phase.
    EvalResult evalWhere(const std::string &cond, const std::vector<KIV_VALUE> &values, const char *table = "t") {
        return evalText("SELECT * FROM " + std::string(table) + " WHERE " + cond, values, EVAL_WHERE);
    }
    // Any statement text, prepared, given a state, bound and run in phase.
    // A prepare that fails comes back as its code.
    EvalResult evalText(const std::string &text, const std::vector<KIV_VALUE> &values, EVAL_TYPE phase,
                        uint16_t column = 0) {
        EvalResult out;
        out.rc = prepare(text.c_str());
        if (out.rc != sOKAY) {
            out.info = lastInfo_;
            return out;
        }
        if (exec() == nullptr) {
            out.rc = eINVFCNSEQ;
            return out;
        }
        bind(values);
        return run(phase, column);
    }

    // The packet's head (the fields query and modification packets share).
    const SELECT_STMT *packet() const { return static_cast<const SELECT_STMT *>(s_->stmtpkt); }

    // Runs body(hstmt) as a framed statement call; the raise's code with its
    // info text kept in lastInfo_ and the diagnostics freed.
    template <class Body>
    KIV_RETCODE framed(Body &&body) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};
        lastInfo_.clear();
        const KIV_RETCODE rc =
            kiv::sql::framedCall(s_, kCall, [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE { return body(s); });
        if (rc != sOKAY) {
            lastInfo_ = diagText();
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        return rc;
    }

    // The info text of the last raise on the connection's error handle.
    std::string diagText() const {
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }

    KIV_STMT s_ = nullptr;
    STMT_EXEC *sxp_ = nullptr;
    std::vector<KIV_VALUE> bound_;
    std::string lastInfo_;
};

} // namespace kivtest
