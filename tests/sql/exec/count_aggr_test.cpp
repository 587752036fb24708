// count_aggr_test.cpp - COUNT's executor on a minimal execution state:
// COUNT(*) and COUNT(x) (NULLs and values without a value skipped,
// nullaggr set), 0 over no rows, the running value reset by reading the
// result, the row total of a row-count plan step; COUNT(DISTINCT x) counting
// each value once, also when the DISTINCT set spills to its file, and once
// per group; and under failing allocations and file operations a grouped
// COUNT(DISTINCT) either raises or gives exactly the right counts, never a
// count that a failed insertion changed. The same through queries: COUNT
// over the driver's rows, spilling DISTINCT sets, and a grouped
// COUNT(DISTINCT) executed under failing allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "exec_run.h"
#include "psp/system/fault_inject.h"
#include "row_cache_state.h"
#include "sql/exec/aggr_exec.h"
#include "sql/exec/row_caches.h"

namespace {

using kivtest::exec::RowCacheState;

enum class Fault { Alloc, FileOp };

KIV_VALUE int32Value(int32_t x) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_INT32;
    v.vt.i32v = x;
    return v;
}

KIV_VALUE textValue(const std::string &s) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = KIV_VARCHAR;
    v.vt.cv = s.c_str();
    v.len = s.size() + 1;
    return v;
}

KIV_VALUE nullValue() {
    KIV_VALUE v{};
    v.status = vsNULL;
    v.type = KIV_INT32;
    return v;
}

class CountAggr : public RowCacheState {
  protected:
    void SetUp() override {
        RowCacheState::SetUp();
        head()->nocalcs = 1;
        build(false, KIV_INT32, 8);
    }

    // A fresh state with one COUNT call, DISTINCT over arguments of type
    // and length when asked, and one running value per group 0..3.
    void build(bool distinct, KIV_TYPE type, uint64_t len) {
        newState();
        calc_ = kiv::tagNew<CALC_EXEC>(stmt_->exectag);
        vals_ = VAL_DESCR{KIV_INT64, 0, 8};
        *calc_ = CALC_EXEC{1006, stmt_, 0, nullptr, &vals_, 1, 0};
        sxp_->calcfcns = calc_;
        sxp_->calcvals = kiv::tagNewArray<void *>(stmt_->exectag, 1);
        groups_ = kiv::tagNewArray<KIV_VALUE>(stmt_->exectag, 4);
        useGroup(0);
        if (!distinct) return;
        dd_ = kiv::tagNew<DISTDATA>(stmt_->exectag);
        dd_->disttag = newTag();
        dd_->type = type;
        dd_->len = len;
        calc_->pDistinct = dd_;
        dd_->hCbt = own(cxpCreateDistinctCache(sxp_, calc_));
    }

    // What hashed grouping does before a row: the group's running values
    // and number.
    void useGroup(uint32_t gid) {
        sxp_->gid = gid;
        sxp_->calcvals[0] = &groups_[gid];
    }

    // Accumulates args in one framed call; the raised code or sOKAY.
    KIV_RETCODE accumulate(const std::vector<KIV_VALUE> &args) {
        return framed([&] {
            for (const KIV_VALUE &a : args) {
                KIV_VALUE *sp = &sxp_->xstack[1];
                *sp = a;
                ASSERT_EQ(sp, cxpCountAccumulate(sp, 0, sxp_));
            }
        });
    }

    // The result pushed above the stack's base: its BIGINT count.
    int64_t result() {
        KIV_VALUE got{};
        EXPECT_EQ(sOKAY, framed([&] {
                      KIV_VALUE *sp = cxpCountResult(&sxp_->xstack[0], 0, sxp_);
                      EXPECT_EQ(&sxp_->xstack[1], sp);
                      got = *sp;
                  }));
        EXPECT_EQ(KIV_INT64, got.type);
        EXPECT_EQ(vsOKAY, got.status);
        return got.vt.i64v;
    }

    CALC_EXEC *calc_ = nullptr;
    VAL_DESCR vals_{};
    DISTDATA *dd_ = nullptr;
    KIV_VALUE *groups_ = nullptr;
};

TEST_F(CountAggr, CountsRowsOrNonNullArguments) {
    KIV_VALUE noValue{};
    KIV_VALUE truth{};
    truth.status = vsOKAY;
    truth.type = KIV_INT16;
    truth.vt.i16v = 1; // the stack's base, COUNT(*)'s argument
    struct {
        const char *name;
        std::vector<KIV_VALUE> args;
        int64_t count;
        int16_t nullaggr;
    } cases[] = {
        {"no rows", {}, 0, 0},
        {"COUNT(*)", {truth, truth, truth}, 3, 0},
        {"COUNT(x) skips NULL and no value", {int32Value(1), nullValue(), int32Value(1), noValue}, 2, 1},
        {"only NULLs", {nullValue(), nullValue()}, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sxp_->nullaggr = 0;
        ASSERT_EQ(sOKAY, accumulate(c.args)) << info_;
        EXPECT_EQ(c.count, result());
        EXPECT_EQ(c.nullaggr, sxp_->nullaggr);
        EXPECT_EQ(KIV_NOVAL, groups_[0].type) << "reading the result resets the running value";
        EXPECT_EQ(0, result()) << "the next group starts from nothing";
    }
}

TEST_F(CountAggr, ARowCountStepGivesTheTableTotal) {
    sxp_->xplan[0].access = xpRECTOT;
    sxp_->xplan[0].norows = 123456789;
    KIV_VALUE truth = int32Value(1);
    ASSERT_EQ(sOKAY, accumulate({truth}));
    EXPECT_EQ(123456789, result());
}

TEST_F(CountAggr, DistinctCountsEachValueOnce) {
    build(true, KIV_INT32, 8);
    ASSERT_EQ(sOKAY, accumulate({int32Value(1), int32Value(1), int32Value(2), nullValue()})) << info_;
    EXPECT_EQ(2, result());
    EXPECT_EQ(1, sxp_->nullaggr);
}

TEST_F(CountAggr, DistinctCountsEachValueOnceWhenTheSetSpills) {
    build(true, KIV_VARCHAR, 16);
    constexpr int kValues = 600;
    std::vector<std::string> texts;
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < kValues; i++) texts.push_back("v" + std::to_string((i * 257 + round * 91) % kValues));
    std::vector<KIV_VALUE> args;
    for (const std::string &t : texts) args.push_back(textValue(t));
    ASSERT_EQ(sOKAY, accumulate(args)) << info_;
    EXPECT_EQ(kValues, result());
    EXPECT_NE(nullptr, dd_->hCbt->fh) << "the set did not leave memory";
    EXPECT_EQ(static_cast<uint64_t>(kValues), b_cbtCount(dd_->hCbt));
    EXPECT_EQ(sOKAY, b_cbtCheck(dd_->hCbt));
}

TEST_F(CountAggr, DistinctCountsOncePerGroup) {
    build(true, KIV_INT32, 8);
    // Rows of groups 1 and 2 interleaved, as hashed grouping folds them.
    const std::pair<uint32_t, int32_t> rows[] = {{1, 5}, {2, 5}, {1, 5}, {2, 6}, {1, 7}, {2, 5}, {2, 6}, {1, 5}};
    for (const auto &[gid, x] : rows) {
        useGroup(gid);
        ASSERT_EQ(sOKAY, accumulate({int32Value(x)})) << info_;
    }
    useGroup(1);
    EXPECT_EQ(2, result());
    useGroup(2);
    EXPECT_EQ(2, result());
}

// Two groups of 12 values each, every value twice: enough for the set to
// spill, so that allocations and file operations of the set's nodes fail
// too.
TEST_F(CountAggr, AFailingDistinctInsertionIsRaisedNeverCounted) {
    std::vector<std::pair<uint32_t, std::string>> rows;
    for (int twice = 0; twice < 2; twice++)
        for (uint32_t i = 0; i < 12; i++)
            for (uint32_t g = 1; g <= 2; g++) rows.emplace_back(g, "value " + std::to_string((i * 5 + g) % 12));
    const auto run = [&]() -> KIV_RETCODE {
        return framed([&] {
            for (const auto &[gid, text] : rows) {
                useGroup(gid);
                KIV_VALUE *sp = &sxp_->xstack[1];
                *sp = textValue(text);
                (void)cxpCountAccumulate(sp, 0, sxp_);
            }
        });
    };
    const auto counts = [&] {
        std::vector<int64_t> out;
        for (uint32_t g = 1; g <= 2; g++) out.push_back(groups_[g].type == KIV_NOVAL ? 0 : groups_[g].vt.i64v);
        return out;
    };
    const std::vector<int64_t> exact{12, 12};

    for (const Fault kind : {Fault::Alloc, Fault::FileOp}) {
        size_t raised = 0;
        size_t injected = 0;
        for (uint64_t n = 1;; n++) {
            SCOPED_TRACE((kind == Fault::Alloc ? "allocation " : "file operation ") + std::to_string(n));
            build(true, KIV_VARCHAR, 16);
            if (kind == Fault::Alloc) {
                kiv::fault::failAllocAt(n);
            } else {
                kiv::fault::failFileOpAt(n);
            }
            const KIV_RETCODE rc = run();
            const bool hit = kind == Fault::Alloc ? kiv::fault::allocFailed() : kiv::fault::fileOpFailed();
            kiv::fault::reset();
            if (rc == sOKAY) {
                EXPECT_EQ(exact, counts()) << "a failure was absorbed into a wrong count";
            } else {
                EXPECT_LT(rc, 0);
                if (kind == Fault::Alloc) {
                    EXPECT_EQ(eNOMEMORY, rc) << info_;
                }
                ++raised;
            }
            if (!hit || ::testing::Test::HasFailure()) break;
            ++injected;
        }
        EXPECT_GT(injected, 0u) << "no failure was injected";
        // A failed node read is tried again by the insertion after the
        // lookup, and a failed write keeps the node in memory: file faults
        // may all be absorbed. Allocations are not.
        if (kind == Fault::Alloc) {
            EXPECT_GT(raised, 0u) << "no failure reached the caller";
        }
        EXPECT_NE(nullptr, dd_->hCbt->fh) << "the set never left memory";
    }
}

} // namespace

// ---- COUNT through queries ------------------------------------------------------

namespace count_sql {

using kivtest::exec::ExecTest;
using kivtest::exec::QueryRows;
using Rows = std::vector<std::vector<std::string>>;

// The default rows of the driver: nums (n, m) = (1, 1), (2, NULL), (2, 2),
// (NULL, 3), (3, 3), (3, 3); emp's salaries and names with NULLs and
// repeats.
class CountSql : public ExecTest {};

TEST_F(CountSql, CountsRowsValuesAndDistinctValues) {
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT COUNT(*) FROM nums", {{"6"}}}, // the table's row total
        {"SELECT COUNT(*) FROM nums WHERE m > 0", {{"5"}}},
        {"SELECT COUNT(n), COUNT(*), COUNT(m) FROM nums", {{"5", "6", "5"}}},
        {"SELECT COUNT(DISTINCT n), COUNT(DISTINCT m) FROM nums", {{"3", "3"}}},
        {"SELECT COUNT(*), COUNT(n), COUNT(DISTINCT n) FROM nums WHERE n > 100", {{"0", "0", "0"}}},
        {"SELECT n, COUNT(*), COUNT(m), COUNT(DISTINCT m) FROM nums GROUP BY n",
         {{"NULL", "1", "1", "1"}, {"1", "1", "1", "1"}, {"2", "2", "1", "1"}, {"3", "2", "2", "1"}}},
        {"SELECT dept_id, COUNT(DISTINCT salary) FROM emp GROUP BY dept_id",
         {{"NULL", "0"}, {"1", "2"}, {"2", "2"}, {"3", "1"}}},
        {"SELECT COUNT(DISTINCT name), COUNT(DISTINCT bonus) FROM emp", {{"6", "5"}}},
    };
    for (const auto &c : cases) {
        const QueryRows r = runQuery(c.sql);
        EXPECT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_EQ(c.rows, r.rows) << c.sql;
    }
}

// A grouped COUNT(DISTINCT) (accumulated while the statement executes) and
// one over the whole input (accumulated while its row is fetched),
// executed again and again with the 1st, 2nd, ... allocation failing: each
// execution ends with eNOMEMORY or with exactly the rows of a clean one.
TEST_F(CountSql, FailingAllocationsNeverMiscountAGroupedDistinct) {
    for (const char *sql :
         {"SELECT n, COUNT(DISTINCT m), COUNT(*) FROM nums GROUP BY n", "SELECT COUNT(DISTINCT m), COUNT(*) FROM nums"})
        expectRowsOrNoMemoryUnderFailingAllocations(sql);
}

// More distinct values than the DISTINCT set holds in memory with the
// smallest caches (100 nodes of 5 entries).
class CountSqlManyValues : public ExecTest {
  protected:
    static constexpr int kValues = 1500;
    const char *ddl() const override { return "CREATE TABLE vals (k INT32, s VARCHAR(30), d DOUBLE);\n"; }
    void loadRows() override {
        std::vector<kivtest::exec::Row> rows;
        for (int i = 0; i < 2 * kValues; i++) {
            const int v = (i * 7) % kValues;
            rows.push_back({i % 3, "value " + std::to_string(v), v * 0.5});
        }
        insertRows("vals", {"k", "s", "d"}, rows);
    }
};

TEST_F(CountSqlManyValues, EachValueCountsOnceWhenTheSetSpills) {
    const char *sql = "SELECT COUNT(DISTINCT s), COUNT(DISTINCT d), COUNT(DISTINCT s || 'x'), COUNT(*) FROM vals";
    const char *grouped = "SELECT k, COUNT(DISTINCT s), COUNT(DISTINCT d) FROM vals GROUP BY k";
    const QueryRows large = runQuery(grouped);
    smallCaches();
    const QueryRows r = runQuery(sql);
    EXPECT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((Rows{{"1500", "1500", "1500", "3000"}}), r.rows);
    const QueryRows small = runQuery(grouped);
    EXPECT_EQ(sOKAY, small.rc) << small.info;
    EXPECT_EQ(large.rows, small.rows);
    EXPECT_EQ((Rows{{"0", "500", "500"}, {"1", "500", "500"}, {"2", "500", "500"}}), small.rows);
}

} // namespace count_sql
