// nested_loop_run.h - the nested loop driven by itself for its tests: a
// query prepared on a database made from DDL, its execution state built
// by initStmtExecPacket, its plan bound step by step with initExecPlan,
// and its joined rows fetched with fetchDbRow inside a read transaction,
// each row's result columns evaluated and written as text. Rows go into
// the tables through the core, so nothing above the loop takes part.
//
//   setUp("CREATE TABLE t (id INT32 PRIMARY KEY, v INT32);");
//   insert("t", {"id", "v"}, {{I(1), I(10)}, {I(2), N()}});
//   LoopResult r = query("SELECT id FROM t WHERE v IS NULL");
//   EXPECT_EQ((Rows{"2"}), r.rows);
//   EXPECT_EQ(xpDBASCAN, r.methods[0]);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../eval/eval_run.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/exec/executor.h"
#include "sql/sql_params.h"
#include "sql/zsql_plan.h"

namespace kivtest {

using Rows = std::vector<std::string>;

// What a query gave: the code raised (sOKAY when it ran to the end), the
// rows as text ("a|b", NULL as "-"), the access method of each step and
// the row count a row-count step found.
struct LoopResult {
    KIV_RETCODE rc = sOKAY;
    std::string info;
    Rows rows;
    std::vector<int32_t> methods;
    std::vector<int16_t> flags;
    std::vector<bool> conds; // the step has conditions of its own
    uint64_t counted = 0;
};

namespace nloop {

inline KIV_VALUE I(int32_t v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetInt32(&out, v);
    return out;
}
inline KIV_VALUE L(int64_t v) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetInt64(&out, v);
    return out;
}
inline KIV_VALUE S(const char *s) {
    KIV_VALUE out;
    kiv_valueInit(&out);
    EXPECT_EQ(sOKAY, kiv_valueSetString(&out, s));
    return out;
}
inline KIV_VALUE N() {
    KIV_VALUE out;
    kiv_valueInit(&out);
    kiv_valueSetNull(&out);
    return out;
}

// A value as the tests write it.
inline std::string loopValueText(const KIV_VALUE &v) {
    if (v.status == vsNULL || v.status == vsNOVAL) return "-";
    switch (v.type) {
        case KIV_INT8:
            return std::to_string(v.vt.i8v);
        case KIV_INT16:
            return std::to_string(v.vt.i16v);
        case KIV_INT32:
            return std::to_string(v.vt.i32v);
        case KIV_INT64:
            return std::to_string(v.vt.i64v);
        case KIV_UINT32:
            return std::to_string(v.vt.u32v);
        case KIV_UINT64:
        case KIV_ROWID:
            return std::to_string(v.vt.u64v);
        case KIV_DOUBLE:
            return std::to_string(v.vt.dv);
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR_UTF8:
            return v.vt.cv != nullptr ? v.vt.cv : "?";
        default:
            return "type" + std::to_string(static_cast<uint32_t>(v.type)) + "/" + std::to_string(v.status);
    }
}

} // namespace nloop

class NestedLoopTest : public EvalTest {
  protected:
    void setUp(const char *ddl) {
        openDatabase(ddl, "nldb");
        db_ = hdbc_->dbs[hdbc_->nodbs - 1].hDb;
        ASSERT_NE(nullptr, db_);
    }

    SCH_TBL_INFO_C table(const char *name) const {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, name, nullptr);
        EXPECT_NE(nullptr, ti) << name;
        return ti;
    }

    // Inserts rows (values in the order of cols) into table through the
    // core; the row ids they got.
    std::vector<KIV_ROWID_T> insert(const char *name, const std::vector<const char *> &cols,
                                    const std::vector<std::vector<KIV_VALUE>> &rows) {
        std::vector<KIV_ROWID_T> ids;
        SCH_TBL_INFO_C ti = table(name);
        if (ti == nullptr) return ids;
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        KIV_CURSOR c = nullptr;
        for (const auto &row : rows) {
            std::vector<KIV_COLUMN_VALUE> v(cols.size());
            for (size_t i = 0; i < cols.size(); i++) {
                SCH_COL_INFO_C ci = sch_find_col_by_name(ti, cols[i]);
                EXPECT_NE(nullptr, ci) << cols[i];
                v[i].columnId = ci != nullptr ? sch_col_constant(ci) : 0;
                v[i].value = row[i];
            }
            EXPECT_EQ(sOKAY,
                      kiv_dbInsertRowByValue(db_, sch_tbl_constant(ti), v.data(), static_cast<uint32_t>(v.size()), &c));
            KIV_ROWID_T rid = 0;
            EXPECT_EQ(sOKAY, kiv_cursorGetRowId(c, &rid));
            ids.push_back(rid);
        }
        if (c != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        }
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return ids;
    }

    // Sets parameter n (0-based) of the prepared statement to v.
    void setParam(uint16_t n, const KIV_VALUE &v) {
        ASSERT_LT(n, s_->nopars);
        static_cast<PAR_BINDING *>(s_->params)[n].val = v;
    }

    // Prepares text (a prepare failure comes back as its code).
    LoopResult query(const std::string &text, bool evaluate = true) {
        LoopResult out;
        out.rc = prepare(text.c_str());
        if (out.rc != sOKAY) {
            out.info = lastInfo_;
            return out;
        }
        return run(evaluate);
    }

    // Runs the prepared statement: state, plan, rows (each row's columns
    // evaluated, or an empty text per row without evaluate).
    LoopResult run(bool evaluate = true, int16_t whereAtStep = -1) {
        LoopResult out;
        if (exec() == nullptr) {
            out.rc = eINVFCNSEQ;
            return out;
        }
        const SELECT_STMT *h = packet();
        KIV_TRANS t = nullptr;
        if (readTransaction_) {
            EXPECT_EQ(sOKAY, kiv_dbStartRead(db_, KIV_LOCK_ALL, 0, &t));
        }
        if (beforeBind_) beforeBind_(sxp_->xplan);
        out.rc = framed([&](KIV_STMT s) {
            auto *data = reinterpret_cast<uint8_t *>(s->stmtpkt) + offsetof(SELECT_STMT, data);
            uint8_t *vp = data + h->xpvalpos;
            for (uint16_t i = 0; i < h->notabs; i++) vp = initExecPlan(sxp_, &sxp_->xplan[i], vp);
            if (afterBind_) afterBind_(sxp_->xplan);
            // Large-object columns get their cursors, one per column.
            int16_t noblobs = 0;
            for (uint16_t i = 0; i < h->notcols; i++)
                sxp_->tcols[i].blobno = (sxp_->tcols[i].type & 0x1000u) != 0 ? noblobs++ : int16_t{-1};
            if (noblobs > 0) sxp_->blobs = kiv::tagNewArray<BLOB_DATA>(s->exectag, static_cast<size_t>(noblobs));
            s->execpkt = sxp_;
            // A test may make the WHERE condition the conditions of one
            // step (as the compiler does with the inner table's ON
            // condition of an outer join).
            const uint32_t where = h->wherepos;
            if (whereAtStep >= 0) {
                sxp_->xplan[whereAtStep].wherepos = where;
                const_cast<SELECT_STMT *>(h)->wherepos = 0;
            }
            struct Restore {
                const SELECT_STMT *h;
                uint32_t where;
                ~Restore() { const_cast<SELECT_STMT *>(h)->wherepos = where; }
            } restore{h, where};
            for (uint16_t i = 0; i < std::max<uint16_t>(h->notabs, 1); i++) {
                out.methods.push_back(sxp_->xplan[i].access);
                out.flags.push_back(sxp_->xplan[i].flags);
                out.conds.push_back(sxp_->xplan[i].wherepos != 0);
            }
            while (fetchDbRow(sxp_) == sOKAY) {
                psp_freeTagMem(s->rowtag, KIV_FALSE, __FILE__, __LINE__);
                for (uint16_t i = 0; i < h->norcols; i++) sxp_->row[i] = KIV_VALUE{};
                if (evaluate) (void)eeeEvaluate(EVAL_COLUMNS, sxp_);
                std::string row;
                for (uint16_t i = 0; i < h->norcols && evaluate; i++)
                    row += (i > 0 ? "|" : "") + nloop::loopValueText(sxp_->row[i]);
                out.rows.push_back(row);
                if (onRow_) onRow_(sxp_);
                if (out.rows.size() > 10000) {
                    ADD_FAILURE() << "the loop does not end";
                    break;
                }
            }
            if (afterEnd_) afterEnd_(sxp_);
            if (h->notabs > 0 && sxp_->xplan[0].access == xpRECTOT) out.counted = sxp_->xplan[0].norows;
            return sOKAY;
        });
        out.info = lastInfo_;
        s_->execpkt = nullptr;
        if (t != nullptr) {
            EXPECT_EQ(sOKAY, kiv_transEnd(t));
        }
        return out;
    }

    KIV_DB db_ = nullptr;
    bool readTransaction_ = true;               // the rows are read in a read transaction
    std::function<void(XP_STEP *)> beforeBind_; // changes the state's plan before it is bound
    std::function<void(XP_STEP *)> afterBind_;  // changes the state's plan after it is bound
    std::function<void(STMT_EXEC *)> onRow_;    // looks at each row fetched
    std::function<void(STMT_EXEC *)> afterEnd_; // runs after the rows ended (in the frame)
};

} // namespace kivtest
