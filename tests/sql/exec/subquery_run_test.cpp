// subquery_run_test.cpp - the bracket around a run of a subquery, on
// minimal execution states: Begin makes the subquery's state current and
// puts it back to the start (result value, NULL flag, scratch memory, plan
// steps, DISTINCT sets and running values), creates the result cache of
// its mode once; End gives the outer state back; the correlated result
// cache stays between runs while the value set is emptied with the scratch
// memory its values live in; freeSubqueryMemory releases the caches and
// tags of every subquery, nested ones included. Through compiled
// subqueries (COUNT, GROUP BY, DISTINCT): every run gives the rows of the
// first, and ends with its read locks, sort and grouping gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exec_run.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"
#include "row_cache_state.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/row_caches.h"

namespace {

using kivtest::exec::RowCacheState;

KIV_VALUE intValue(int32_t x) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_INT32;
    v.vt.i32v = x;
    return v;
}

class SubqueryRun : public RowCacheState {
  protected:
    void SetUp() override {
        RowCacheState::SetUp();
        outer_ = sxp_;
        sub_ = subqueryOf(outer_);
    }

    // A subquery state of outer on the same packet head, with a SUBQ_INFO.
    STMT_EXEC *subqueryOf(STMT_EXEC *outer) {
        auto *s = kiv::tagNew<STMT_EXEC>(stmt_->exectag);
        *s = *outer;
        s->subqs = nullptr;
        s->xplan = kiv::tagNewArray<XP_STEP>(stmt_->exectag, 4);
        s->subqp = kiv::tagNew<SUBQ_INFO>(stmt_->exectag);
        s->subqp->outerq = outer;
        s->calcfcns = nullptr;
        s->calcvals = nullptr;
        return s;
    }

    void linkSubqueries(STMT_EXEC *outer, std::initializer_list<STMT_EXEC *> subs) {
        outer->subqs = kiv::tagNewArray<STMT_EXEC *>(stmt_->exectag, subs.size());
        size_t i = 0;
        for (STMT_EXEC *s : subs) outer->subqs[i++] = s;
        head()->nosubqs = static_cast<uint16_t>(subs.size());
    }

    // One COUNT(DISTINCT) call on s, its set made as execution start makes it.
    void addDistinctCount(STMT_EXEC *s) {
        head()->nocalcs = 1;
        vals_ = VAL_DESCR{KIV_INT64, 0, 8};
        auto *dd = kiv::tagNew<DISTDATA>(stmt_->exectag);
        dd->disttag = newTag();
        dd->type = KIV_INT32;
        dd->len = 8;
        s->calcfcns = kiv::tagNew<CALC_EXEC>(stmt_->exectag);
        *s->calcfcns = CALC_EXEC{1006, stmt_, 0, dd, &vals_, 1, 0};
        s->calcvals = kiv::tagNewArray<void *>(stmt_->exectag, 1);
        s->calcvals[0] = kiv::tagNew<KIV_VALUE>(stmt_->exectag);
        dd->hCbt = cxpCreateDistinctCache(s, s->calcfcns);
        ASSERT_NE(nullptr, dd->hCbt);
    }

    KIV_RETCODE countRows(STMT_EXEC *s, std::initializer_list<int32_t> xs) {
        return framed([&] {
            for (int32_t x : xs) {
                KIV_VALUE *sp = &s->xstack[1];
                *sp = intValue(x);
                (void)cxpCountAccumulate(sp, 0, s);
            }
        });
    }

    // Releases what the tests' subqueries still hold (before the tags go).
    void TearDown() override {
        if (outer_ != nullptr) freeSubqueryMemory(outer_);
        if (sub_ != nullptr) freeSubqueryMemory(sub_);
        if (sub_ != nullptr && sub_->calcfcns != nullptr && sub_->calcfcns->pDistinct != nullptr) {
            b_cbtDestroy(sub_->calcfcns->pDistinct->hCbt);
            sub_->calcfcns->pDistinct->hCbt = nullptr;
        }
        RowCacheState::TearDown();
    }

    STMT_EXEC *outer_ = nullptr;
    STMT_EXEC *sub_ = nullptr;
    VAL_DESCR vals_{};
};

TEST_F(SubqueryRun, BeginStartsTheRunCleanAndEndGivesTheOuterStateBack) {
    linkSubqueries(outer_, {sub_});
    head()->notabs = 2;
    SUBQ_INFO *q = sub_->subqp;
    // What a finished run left behind.
    q->val = intValue(8);
    q->hasnull = true;
    sub_->stepno = 1;
    sub_->totrows = 5;
    sub_->norawrows = 9;
    sub_->grstat = grEND;
    sub_->xplan[0].status = xpENDOFDATA;
    sub_->xplan[1].status = xpACCESSING;

    ASSERT_EQ(sOKAY, framed([&] { cxpSubqueryBegin(sub_, SQ_NO_BTREE); })) << info_;
    EXPECT_EQ(sub_, stmt_->execpkt);
    EXPECT_EQ(KIV_NOVAL, q->val.type);
    EXPECT_EQ(vsNOVAL, q->val.status);
    EXPECT_FALSE(q->hasnull);
    EXPECT_EQ(0, sub_->stepno);
    EXPECT_EQ(0u, sub_->totrows);
    EXPECT_EQ(0u, sub_->norawrows);
    EXPECT_EQ(grINITIAL, sub_->grstat);
    EXPECT_EQ(xpINITIAL, sub_->xplan[0].status);
    EXPECT_EQ(xpINITIAL, sub_->xplan[1].status);
    EXPECT_EQ(nullptr, q->hCbt) << "no cache without a mode that wants one";
    ASSERT_NE(nullptr, q->mtag);

    // The run's scratch values are gone at the next Begin.
    ASSERT_NE(nullptr, kiv::tagStrdup(q->mtag, "scratch of the first run"));
    EXPECT_GT(kivtest::tagUsed(q->mtag), 0);
    ASSERT_EQ(sOKAY, framed([&] { cxpSubqueryEnd(sub_); })) << info_;
    EXPECT_EQ(outer_, stmt_->execpkt);
    ASSERT_EQ(sOKAY, framed([&] { cxpSubqueryBegin(sub_, SQ_NO_BTREE); })) << info_;
    EXPECT_EQ(0, kivtest::tagUsed(q->mtag));
}

TEST_F(SubqueryRun, TheCorrelatedCacheStaysBetweenRunsAndTheValueSetIsEmptied) {
    SUBQ_INFO *q = sub_->subqp;
    OUTER_REF oref{8, 1, 0};
    q->noouterrefs = 1;
    q->orefs = &oref;
    q->subqsize = 8;
    rcols_[0].maxlen = 8;
    for (int run = 0; run < 3; run++) {
        ASSERT_EQ(sOKAY, framed([&] {
                      cxpSubqueryBegin(sub_, SQ_CORRELATED_BTREE);
                      SQ_C_DATA *e = cxpNewCorrelatedEntry(sub_);
                      e->pOVals[0] = intValue(run);
                      e->result = intValue(run * 10);
                      ASSERT_EQ(sOKAY, b_cbtAdd(q->hCbt, e));
                      cxpSubqueryEnd(sub_);
                  }))
            << info_;
        ASSERT_NE(nullptr, q->hCbt);
        EXPECT_EQ(static_cast<uint64_t>(run + 1), b_cbtCount(q->hCbt)) << "results of earlier runs are kept";
    }
    freeSubqueryMemory(sub_);
    EXPECT_EQ(nullptr, q->hCbt);
    EXPECT_EQ(nullptr, q->mtag);

    // The value set of a non-correlated subquery holds values of the scratch
    // tag: a new run empties both.
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(sOKAY, framed([&] {
                      cxpSubqueryBegin(sub_, SQ_NON_CORRELATED_BTREE);
                      EXPECT_EQ(0u, b_cbtCount(q->hCbt));
                      EXPECT_EQ(0, kivtest::tagUsed(q->mtag));
                      for (int32_t x = 0; x < 50; x++) {
                          auto *v = kiv::tagNew<KIV_VALUE>(q->mtag);
                          *v = intValue(x);
                          ASSERT_EQ(sOKAY, b_cbtAdd(q->hCbt, v));
                      }
                      cxpSubqueryEnd(sub_);
                  }))
            << info_;
        EXPECT_EQ(50u, b_cbtCount(q->hCbt));
        EXPECT_NE(nullptr, q->hCbt->fh) << "the set spilled";
    }
}

TEST_F(SubqueryRun, BeginEmptiesDistinctSetsAndRunningValues) {
    addDistinctCount(sub_);
    DISTDATA *dd = sub_->calcfcns->pDistinct;
    ASSERT_EQ(sOKAY, framed([&] { cxpSubqueryBegin(sub_, SQ_NO_BTREE); })) << info_;
    ASSERT_EQ(sOKAY, countRows(sub_, {1, 2, 3, 3})) << info_;
    EXPECT_EQ(3u, b_cbtCount(dd->hCbt));
    // The run stops before its result was read (EXISTS reads one row).
    ASSERT_EQ(sOKAY, framed([&] {
                  cxpSubqueryEnd(sub_);
                  cxpSubqueryBegin(sub_, SQ_NO_BTREE);
              }))
        << info_;
    EXPECT_EQ(0u, b_cbtCount(dd->hCbt));
    EXPECT_EQ(0, kivtest::tagUsed(dd->disttag));
    EXPECT_EQ(KIV_NOVAL, static_cast<KIV_VALUE *>(sub_->calcvals[0])->type);
    ASSERT_EQ(sOKAY, countRows(sub_, {3, 4})) << info_;
    EXPECT_EQ(2, static_cast<KIV_VALUE *>(sub_->calcvals[0])->vt.i64v) << "3 counts again in the new run";

    // A set that the end of the run closed is made again.
    b_cbtDestroy(dd->hCbt);
    dd->hCbt = nullptr;
    ASSERT_EQ(sOKAY, framed([&] { cxpSubqueryBegin(sub_, SQ_NO_BTREE); })) << info_;
    ASSERT_NE(nullptr, dd->hCbt);
    ASSERT_EQ(sOKAY, countRows(sub_, {3, 3, 4})) << info_;
    EXPECT_EQ(2, static_cast<KIV_VALUE *>(sub_->calcvals[0])->vt.i64v);
}

TEST_F(SubqueryRun, FreeSubqueryMemoryReleasesEveryLevel) {
    STMT_EXEC *inner = subqueryOf(sub_);
    linkSubqueries(outer_, {sub_});
    sub_->subqs = kiv::tagNewArray<STMT_EXEC *>(stmt_->exectag, 1);
    sub_->subqs[0] = inner; // nosubqs of the shared head is 1 for both levels
    inner->subqs = nullptr;
    rcols_[0].maxlen = 8;
    const auto tagsBefore = psp_liveTagCount();
    ASSERT_EQ(sOKAY, framed([&] {
                  cxpSubqueryBegin(sub_, SQ_NON_CORRELATED_BTREE);
                  cxpSubqueryBegin(inner, SQ_NON_CORRELATED_BTREE);
              }))
        << info_;
    EXPECT_GT(psp_liveTagCount(), tagsBefore);
    freeSubqueryMemory(outer_);
    for (STMT_EXEC *s : {sub_, inner}) {
        EXPECT_EQ(nullptr, s->subqp->hCbt);
        EXPECT_EQ(nullptr, s->subqp->mtag);
    }
    EXPECT_EQ(tagsBefore, psp_liveTagCount()) << "a tag of a subquery was left";
}

} // namespace

// ---- the bracket around compiled subqueries -----------------------------------------

namespace subquery_run_sql {

using kivtest::exec::ExecTest;
using Rows = std::vector<std::vector<std::string>>;

// The first subquery of a prepared query, run again and again through the
// bracket inside one executing statement (its outer rows are not fetched).
class SubqueryRunSql : public ExecTest {
  protected:
    // The first column's values of each run.
    std::vector<Rows> runSubquery(const std::string &sql, SQ_BTREE_FLAG mode, int runs) {
        std::vector<Rows> out;
        KIV_STMT s = prepare(sql);
        static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
        EXPECT_EQ(sOKAY, kiv::sql::framedCall(s, kExec,
                                              [](KIV_STMT h, KIV_SQL) {
                                                  cxpSelect(h);
                                                  return sOKAY;
                                              }))
            << lastInfo();
        auto *outer = static_cast<STMT_EXEC *>(s->execpkt);
        if (outer == nullptr || outer->subqs == nullptr) {
            ADD_FAILURE() << "no subquery state: " << sql;
            return out;
        }
        STMT_EXEC *sub = outer->subqs[0];
        for (int run = 0; run < runs; run++) {
            Rows rows;
            const KIV_RETCODE rc = kiv::sql::framedCall(s, kExec, [&](KIV_STMT h, KIV_SQL) {
                cxpSubqueryBegin(sub, mode);
                EXPECT_EQ(sub, h->execpkt);
                while (cxpFetchRow(sub) == sOKAY) rows.push_back({kivtest::exec::renderValue(sub->row[0], h->hdbc)});
                cxpSubqueryEnd(sub);
                EXPECT_EQ(outer, h->execpkt);
                // Its read locks, sort and grouping are gone with the run.
                EXPECT_EQ(nullptr, sub->imp_txid);
                EXPECT_EQ(nullptr, sub->hSort);
                if (sub->grdescr != nullptr) {
                    EXPECT_EQ(nullptr, sub->grdescr->grbt);
                }
                return sOKAY;
            });
            EXPECT_EQ(sOKAY, rc) << sql << ": " << lastInfo();
            out.push_back(rows);
        }
        return out;
    }
};

TEST_F(SubqueryRunSql, EveryRunGivesTheSameRows) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT id FROM dept WHERE id IN (SELECT COUNT(*) FROM emp)", {{"7"}}},
        {"SELECT id FROM dept WHERE id IN (SELECT COUNT(*) FROM emp WHERE id > 100)", {{"0"}}},
        {"SELECT id FROM dept WHERE id IN (SELECT COUNT(DISTINCT salary) FROM emp)", {{"5"}}},
        {"SELECT id FROM dept WHERE id IN (SELECT dept_id FROM emp GROUP BY dept_id)", {{"NULL"}, {"1"}, {"2"}, {"3"}}},
        {"SELECT id FROM dept WHERE id IN (SELECT COUNT(DISTINCT salary) FROM emp GROUP BY dept_id)",
         {{"0"}, {"2"}, {"2"}, {"1"}}},
        {"SELECT id FROM dept WHERE id IN (SELECT DISTINCT dept_id FROM emp)", {{"NULL"}, {"1"}, {"2"}, {"3"}}},
    };
    for (const auto &c : cases) {
        for (SQ_BTREE_FLAG mode : {SQ_NO_BTREE, SQ_NON_CORRELATED_BTREE}) {
            const std::vector<Rows> runs = runSubquery(c.sql, mode, 3);
            ASSERT_EQ(3u, runs.size()) << c.sql;
            for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(c.rows, runs[i]) << c.sql << " run " << i;
        }
    }
}

} // namespace subquery_run_sql
