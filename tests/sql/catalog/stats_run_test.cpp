// stats_run_test.cpp - the statistics run (UPDATE STATISTICS): what a
// sampling reads of small, large, gapped and empty tables, the histogram
// and estimates it makes (including histograms of fewer than five entries
// and columns holding only NULLs), the stored versions, the handle's
// time-out given back after a run that failed or not, worker threads that
// give the same statistics as the calling thread alone and a worker that
// cannot open the database, and the automatic run at open when the row
// counts have drifted.
#include <gtest/gtest.h>

#include <cmath>
#include <strings.h>
#include <atomic>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "../sql_fixture.h"
#include "base/errors/errorapi.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/stats.h"
#include "sql/catalog/sys_text.h"
#include "stats_samples.h"

namespace {

namespace stats_run {

using kivtest::SqlTest;

constexpr char kDdl[] = "CREATE TABLE big (id INT32, v INT32, s VARCHAR(20));\n"
                        "CREATE TABLE small (id INT32, v INT32);\n"
                        "CREATE TABLE single (id INT32, v INT32);\n"
                        "CREATE TABLE empty (id INT32, v INT32);\n";

using Row = std::vector<std::optional<int64_t>>;

class StatsRun : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kDdl));
    }
    void TearDown() override {
        statsSetWorkerOpenFaults(0);
        SqlTest::TearDown();
    }
    OPEN_DB *open(const char *name) {
        ZSQL_DBID n = 0;
        EXPECT_EQ(sOKAY, catOpenDatabase(hdbc_, name, KIV_OPEN_SHARED, &n)) << name;
        return &hdbc_->dbs[n];
    }
    void close(OPEN_DB *odp) { ASSERT_EQ(sOKAY, closeDatabase(hdbc_, odp->dbno, nullptr, true)); }

    // Rows of integers (nullopt: NULL) into the first columns of table.
    static void insert(KIV_DB db, const char *table, const std::vector<Row> &rows) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, table, nullptr);
        ASSERT_NE(nullptr, ti) << table;
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        for (const Row &r : rows) {
            std::vector<KIV_COLUMN_VALUE> v(r.size());
            for (size_t c = 0; c < r.size(); ++c) {
                v[c].columnId = sch_col_constant(sch_get_col_by_index(ti, static_cast<KIV_COL_INDEX>(c)));
                kiv_valueInit(&v[c].value);
                if (r[c].has_value())
                    kiv_valueSetInt32(&v[c].value, static_cast<int32_t>(*r[c]));
                else
                    kiv_valueSetNull(&v[c].value);
            }
            ASSERT_EQ(sOKAY, kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v.data(), static_cast<uint32_t>(v.size()),
                                                    nullptr));
        }
        ASSERT_EQ(sOKAY, kiv_transEnd(t));
    }
    // n rows (id, v) with id = 1 ... n and v = f(id).
    template <typename F>
    static void insertSeq(KIV_DB db, const char *table, int64_t n, F f) {
        std::vector<Row> rows;
        for (int64_t i = 1; i <= n; ++i) rows.push_back(Row{i, f(i)});
        insert(db, table, rows);
    }
    static void deleteWhere(KIV_DB db, const char *table, bool (*drop)(int64_t id)) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, table, nullptr);
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db, sch_tbl_constant(ti), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        while (rc == sOKAY) {
            int32_t id = 0;
            ASSERT_EQ(sOKAY,
                      kiv_cursorReadColumn(c, sch_col_constant(sch_get_col_by_index(ti, 0)), &id, sizeof id, nullptr));
            if (drop(id)) {
                ASSERT_EQ(sOKAY, kiv_cursorDeleteRow(c));
            }
            rc = kiv_cursorMoveToNext(c);
        }
        EXPECT_EQ(sENDOFCURSOR, rc);
        ASSERT_EQ(sOKAY, kiv_cursorFree(c));
        ASSERT_EQ(sOKAY, kiv_transEnd(t));
    }
    static const TABSTATS *table(const OPEN_DB *odp, const char *name) {
        if (odp->pStats == nullptr) return nullptr;
        for (uint16_t t = 0; t < odp->pStats->sd.notabs; ++t)
            if (strcasecmp(odp->pStats->ts_data[t].st.tabname, name) == 0) return &odp->pStats->ts_data[t];
        ADD_FAILURE() << "no statistics of " << name << " among " << odp->pStats->sd.notabs << " tables, first "
                      << (odp->pStats->sd.notabs > 0 ? odp->pStats->ts_data[0].st.tabname : "");
        return nullptr;
    }
    static int64_t asInt(const KIV_VALUE &v) {
        int64_t n = 0;
        EXPECT_EQ(sOKAY, kiv_valueGetInt64(&v, &n));
        return n;
    }
    // What every histogram must hold: entries strictly ascending, and
    // every sampled row counted once (as NULL, equal to an entry or
    // between entries); estimates finite and within [0, 1].
    static void expectWellFormed(const TABSTATS *ts) {
        for (uint16_t c = 0; c < ts->st.nocols; ++c) {
            const COLSTATS &col = ts->cs_data[c];
            SCOPED_TRACE(std::string(ts->st.tabname) + "." + col.sc.colname);
            EXPECT_TRUE(std::isfinite(col.sc.emultAvg) && col.sc.emultAvg >= 0 && col.sc.emultAvg <= 1)
                << col.sc.emultAvg;
            EXPECT_TRUE(std::isfinite(col.sc.emultNv) && col.sc.emultNv >= 0 && col.sc.emultNv <= 1) << col.sc.emultNv;
            if (col.histoval == nullptr) continue;
            uint64_t counted = col.sc.nonulls;
            for (uint16_t i = 0; i < col.sc.nodistinct; ++i) {
                counted += col.histo_eq_tot[i] + col.histo_ne_tot[i];
                if (i > 0 && col.sc.kiv_type == KIV_INT32) {
                    EXPECT_LT(asInt(col.histoval[i - 1]), asInt(col.histoval[i]));
                }
            }
            EXPECT_EQ(ts->st.nosampled, counted);
        }
    }
    std::string storedDocument(OPEN_DB *odp) {
        char *text = nullptr;
        PSP_MEMTAG tag = nullptr;
        EXPECT_EQ(sOKAY, psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__));
        EXPECT_EQ(sOKAY, catReadSysstats(odp, &text, tag));
        std::string out = text != nullptr ? text : "";
        PSP_FREE_TAG(tag);
        return out;
    }
    std::string timeoutOf(KIV_DB db) {
        char buf[32] = {};
        EXPECT_EQ(sOKAY, kiv_dbGetOption(db, "timeout", buf, sizeof buf, nullptr));
        return buf;
    }
};

// Tables of 50,000, 500, one and no rows with the default settings: the
// large one is sampled 5,000 rows by the strided walk (ids 1, 2001, ...,
// then 2, 2002, ...), the small one wholly.
TEST_F(StatsRun, SamplesLargeSmallSingleAndEmptyTables) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "big", 50000, [](int64_t i) { return i % 7; });
    insertSeq(odp->hDb, "small", 500, [](int64_t i) -> std::optional<int64_t> {
        if (i % 5 == 0) return std::nullopt;
        return i;
    });
    insertSeq(odp->hDb, "single", 1, [](int64_t) { return 42; });
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    ASSERT_NE(nullptr, odp->pStats);
    EXPECT_EQ(4u, odp->pStats->sd.notabs);
    EXPECT_EQ(50000u + 500u + 1u, odp->pStats->sd.rowtot);

    const TABSTATS *big = table(odp, "big");
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(50000u, big->st.norows);
    EXPECT_EQ(5000u, big->st.nosampled);
    expectWellFormed(big);
    // id: the walk's first pass fills the histogram with 1, 2001, ...,
    // 48001; later passes fall between them.
    const COLSTATS &id = big->cs_data[0];
    ASSERT_EQ(25u, id.sc.nodistinct);
    EXPECT_EQ(1, asInt(id.histoval[0]));
    EXPECT_EQ(2001, asInt(id.histoval[1]));
    EXPECT_EQ(48001, asInt(id.histoval[24]));
    // v: seven values, each a seventh of the sample.
    const COLSTATS &v = big->cs_data[1];
    EXPECT_EQ(7u, v.sc.nodistinct);
    EXPECT_NEAR(1.0 / 7, v.sc.emultAvg, 1e-9);
    EXPECT_EQ(v.sc.emultAvg, v.sc.emultNv);
    // s is NULL in every row.
    const COLSTATS &s = big->cs_data[2];
    EXPECT_EQ(0u, s.sc.nodistinct);
    EXPECT_EQ(5000u, s.sc.nonulls);
    EXPECT_EQ(0.0, s.sc.emultAvg);
    EXPECT_EQ(0.0, s.sc.emultNv);

    const TABSTATS *small = table(odp, "small");
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(500u, small->st.norows);
    EXPECT_EQ(500u, small->st.nosampled);
    EXPECT_EQ(100u, small->cs_data[1].sc.nonulls);
    expectWellFormed(small);

    const TABSTATS *one = table(odp, "single");
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1u, one->st.nosampled);
    ASSERT_EQ(1u, one->cs_data[1].sc.nodistinct);
    EXPECT_EQ(42, asInt(one->cs_data[1].histoval[0]));
    EXPECT_EQ(1.0, one->cs_data[1].sc.emultAvg);

    const TABSTATS *none = table(odp, "empty");
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, none->st.norows);
    EXPECT_EQ(0u, none->st.nosampled);
    expectWellFormed(none);

    // The stored document reads back to the same statistics.
    const std::string written = kivtest::writeStats(odp->pStats);
    DBSTATS *back = nullptr;
    const std::string doc = storedDocument(odp);
    ASSERT_EQ(sOKAY, statsReadDocument(doc.data(), doc.size(), &back)) << doc;
    EXPECT_EQ(written, kivtest::writeStats(back));
    statsFree(back);
}

// Rows deleted leave gaps in the ids: every remaining row is sampled once,
// and the walk ends after visiting each id.
TEST_F(StatsRun, AGappedTableIsSampledOnceEach) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "small", 3000, [](int64_t i) { return i; });
    deleteWhere(odp->hDb, "small", [](int64_t id) { return id % 3 != 0; });
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    const TABSTATS *small = table(odp, "small");
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(1000u, small->st.norows);
    EXPECT_EQ(1000u, small->st.nosampled);
    expectWellFormed(small);
    const COLSTATS &v = small->cs_data[1];
    for (uint16_t i = 0; i < v.sc.nodistinct; ++i) EXPECT_EQ(1u, v.histo_eq_tot[i]) << i;
}

// The estimate for a value outside a full histogram: the five smallest
// equal counts over five times the rows, and no more entries than the
// histogram holds when it holds fewer than five.
TEST_F(StatsRun, EstimatesOutsideAFullHistogram) {
    OPEN_DB *odp = open("d1");
    // 1,000 rows: value k (1 ... 10) k times, the rest NULL.
    std::vector<Row> rows;
    for (int64_t k = 1; k <= 10; ++k)
        for (int64_t j = 0; j < k; ++j) rows.push_back(Row{static_cast<int64_t>(rows.size() + 1), k});
    while (rows.size() < 1000) rows.push_back(Row{static_cast<int64_t>(rows.size() + 1), std::nullopt});
    insert(odp->hDb, "small", rows);
    // 10 rows of ids 1 ... 10 with v = id.
    insertSeq(odp->hDb, "single", 10, [](int64_t i) { return i; });

    hdbc_->histosize = 10;
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    const COLSTATS &full = table(odp, "small")->cs_data[1];
    ASSERT_EQ(10u, full.sc.nodistinct);
    EXPECT_EQ(945u, full.sc.nonulls);
    EXPECT_NEAR(0.003, full.sc.emultNv, 1e-12);
    EXPECT_NEAR(55.0 / 10 / 1000, full.sc.emultAvg, 1e-12);

    // Three entries: the walk (step 3) reads 1, 4, 7, then 10 above the
    // last entry, and the rest between entries.
    hdbc_->histosize = 3;
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    const COLSTATS &three = table(odp, "single")->cs_data[1];
    ASSERT_EQ(3u, three.sc.nodistinct);
    EXPECT_EQ(1, asInt(three.histoval[0]));
    EXPECT_EQ(4, asInt(three.histoval[1]));
    EXPECT_EQ(7, asInt(three.histoval[2]));
    EXPECT_EQ(2u, three.histo_ne_tot[0]);
    EXPECT_EQ(2u, three.histo_ne_tot[1]);
    EXPECT_EQ(3u, three.histo_ne_tot[2]);
    EXPECT_NEAR(0.1, three.sc.emultNv, 1e-12);
    EXPECT_NEAR(0.1, three.sc.emultAvg, 1e-12);
    expectWellFormed(table(odp, "single"));
}

// A value below the smallest entry of a full histogram takes its place;
// the rows of the old entry count between the new one and the next.
TEST_F(StatsRun, AValueBelowAFullHistogramReplacesItsFirstEntry) {
    OPEN_DB *odp = open("d1");
    // 12 rows, walked in id order (step 12 / 10 = 1):
    // 5, 5, 6, ..., then 1 below everything once the histogram is full.
    insert(odp->hDb, "single",
           {Row{1, 5}, Row{2, 5}, Row{3, 6}, Row{4, 7}, Row{5, 8}, Row{6, 9}, Row{7, 10}, Row{8, 11}, Row{9, 12},
            Row{10, 13}, Row{11, 14}, Row{12, 1}});
    hdbc_->histosize = 10;
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    const COLSTATS &v = table(odp, "single")->cs_data[1];
    ASSERT_EQ(10u, v.sc.nodistinct);
    EXPECT_EQ(1, asInt(v.histoval[0]));
    EXPECT_EQ(1u, v.histo_eq_tot[0]);
    EXPECT_EQ(2u, v.histo_ne_tot[0]); // the two 5s
    EXPECT_EQ(6, asInt(v.histoval[1]));
    EXPECT_EQ(13, asInt(v.histoval[8]));
    EXPECT_EQ(14, asInt(v.histoval[9]));
    EXPECT_EQ(0u, v.histo_ne_tot[8]);
    expectWellFormed(table(odp, "single"));
}

// Every run raises the statistics' version and the stored row's, and the
// next open loads what the last run stored.
TEST_F(StatsRun, RunsRaiseTheVersionsAndTheNextOpenLoadsThem) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "small", 20, [](int64_t i) { return i; });
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    EXPECT_EQ(1, odp->pStats->sd.version);
    std::string doc = storedDocument(odp);
    EXPECT_NE(std::string::npos, doc.find("\"version\": 1,")) << doc;
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    EXPECT_EQ(2, odp->pStats->sd.version);
    doc = storedDocument(odp);
    EXPECT_NE(std::string::npos, doc.find("\"version\": 2,")) << doc;
    const std::string written = kivtest::writeStats(odp->pStats);
    close(odp);
    odp = open("d1");
    ASSERT_NE(nullptr, odp->pStats);
    EXPECT_EQ(2, odp->statsver);
    EXPECT_EQ(written, kivtest::writeStats(odp->pStats));
}

// The handle's lock time-out is the same after a run, after one that
// failed, and after one started while it was already "wait forever".
TEST_F(StatsRun, TheHandlesTimeoutComesBack) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "small", 10, [](int64_t i) { return i; });
    for (const char *timeout : {"7", "-1", "250"}) {
        SCOPED_TRACE(timeout);
        ASSERT_EQ(sOKAY, kiv_dbSetOptions(odp->hDb, (std::string("timeout=") + timeout).c_str()));
        const std::string before = timeoutOf(odp->hDb);
        hdbc_->nothreads = 1;
        EXPECT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
        EXPECT_EQ(before, timeoutOf(odp->hDb));
        // Every worker fails to open the database: the run fails.
        hdbc_->nothreads = 2;
        statsSetWorkerOpenFaults(0x3);
        EXPECT_EQ(eDBNOTOPEN, catUpdateStats(hdbc_, odp));
        statsSetWorkerOpenFaults(0);
        EXPECT_EQ(nullptr, odp->pStats);
        EXPECT_EQ(before, timeoutOf(odp->hDb));
        KIV_TRANS_STATUS st = KIV_TRANS_UNKNOWN;
        ASSERT_EQ(sOKAY, kiv_dbGetTransactionStatus(odp->hDb, &st));
        EXPECT_EQ(KIV_TRANS_NONE, st);
    }
}

// Workers sample what the calling thread alone samples; a worker that
// cannot open the database leaves its tables to the others.
TEST_F(StatsRun, WorkersGiveTheSameStatisticsAsOneThread) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "big", 3000, [](int64_t i) { return (i * 7919) % 101; });
    insertSeq(odp->hDb, "small", 500, [](int64_t i) { return i % 13; });
    insertSeq(odp->hDb, "single", 1, [](int64_t) { return 3; });
    // Lines that differ from run to run: the version and the duration.
    auto stable = [](const DBSTATS *s) {
        std::string out;
        const std::string doc = kivtest::writeStats(s);
        size_t at = 0;
        while (at < doc.size()) {
            const size_t end = doc.find('\n', at);
            const std::string line = doc.substr(at, end - at);
            if (line.find("\"version\"") == std::string::npos && line.find("\"execTime\"") == std::string::npos)
                out += line + "\n";
            at = end == std::string::npos ? doc.size() : end + 1;
        }
        return out;
    };
    hdbc_->nothreads = 1;
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    const std::string alone = stable(odp->pStats);
    for (const uint32_t faults : {0u, 0x1u, 0x6u}) {
        SCOPED_TRACE(faults);
        hdbc_->nothreads = 4;
        statsSetWorkerOpenFaults(faults);
        ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
        EXPECT_EQ(alone, stable(odp->pStats));
    }
}

// Four workers sample four tables while another connection reads them:
// the reader's queries and the run succeed side by side (read locks do not
// exclude each other), and the statistics are those of a run alone.
TEST_F(StatsRun, FourWorkersWhileAnotherConnectionReads) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "big", 4000, [](int64_t i) { return i % 17; });
    insertSeq(odp->hDb, "small", 300, [](int64_t i) { return i % 3; });
    insertSeq(odp->hDb, "single", 1, [](int64_t) { return 9; });
    hdbc_->nothreads = 1;
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    auto body = [](const DBSTATS *st) {
        const std::string doc = kivtest::writeStats(st);
        return doc.substr(doc.find("\"tables\""));
    };
    const std::string alone = body(odp->pStats);

    KIV_SQL reader = nullptr;
    ASSERT_EQ(sOKAY, kiv_tfsAllocSql(tfs(), &reader));
    ASSERT_EQ(sOKAY, catalogSet(reader, kDdl));
    ZSQL_DBID rn = 0;
    ASSERT_EQ(sOKAY, catOpenDatabase(reader, "d1", KIV_OPEN_SHARED, &rn));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> failures{0};
    std::thread t([&] {
        KIV_STMT s = nullptr;
        if (kiv_sqlAllocStmt(reader, &s) != sOKAY) {
            failures.fetch_add(1);
            return;
        }
        while (!stop.load()) {
            KIV_RETCODE rc = kiv_stmtExecuteDirect(s, "SELECT COUNT(*) FROM big, single WHERE big.v = single.v");
            KIV_VALUE *vals = nullptr;
            uint16_t n = 0;
            while (rc == sOKAY) rc = kiv_stmtFetch(s, &vals, &n);
            if (rc != sNODATA) failures.fetch_add(1);
            reads.fetch_add(1);
        }
        (void)kiv_stmtFree(s);
    });
    hdbc_->nothreads = 4;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
        EXPECT_EQ(alone, body(odp->pStats));
    }
    while (reads.load() < 3) std::this_thread::yield();
    stop.store(true);
    t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(sOKAY, kiv_sqlFree(reader));
}

// A run through SQL and through the public call; refused inside a
// transaction and for a database that is not open.
TEST_F(StatsRun, TheStatementAndThePublicCall) {
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "small", 10, [](int64_t i) { return i; });
    KIV_STMT s = newStmt();
    // Text values in a histogram, stored and read back.
    for (const char *text : {"pear", "apple", "fig", "apple"})
        ASSERT_EQ(sOKAY,
                  kiv_stmtExecuteDirect(s, (std::string("INSERT INTO big VALUES (1, 2, '") + text + "')").c_str()));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "COMMIT"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "UPDATE STATISTICS ON d1"));
    EXPECT_EQ(1, odp->statsver);
    const COLSTATS &texts = table(odp, "big")->cs_data[2];
    ASSERT_EQ(3u, texts.sc.nodistinct);
    EXPECT_STREQ("apple", texts.histoval[0].vt.cv);
    EXPECT_EQ(2u, texts.histo_eq_tot[0]);
    EXPECT_STREQ("fig", texts.histoval[1].vt.cv);
    EXPECT_STREQ("pear", texts.histoval[2].vt.cv);
    EXPECT_NE(std::string::npos, storedDocument(odp).find("\"value\": \"apple\""));
    ASSERT_EQ(sOKAY, kiv_sqlUpdateStats(hdbc_, "d1"));
    EXPECT_EQ(2, odp->statsver);
    EXPECT_EQ(eDBNOTOPEN, kiv_sqlUpdateStats(hdbc_, "nosuch"));
    EXPECT_EQ(eINVNULLARG, kiv_sqlUpdateStats(hdbc_, nullptr));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "START TRANSACTION"));
    EXPECT_EQ(eTRACTIVE, kiv_sqlUpdateStats(hdbc_, "d1"));
    EXPECT_EQ(eTRACTIVE, kiv_stmtExecuteDirect(s, "UPDATE STATISTICS ON d1"));
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, "COMMIT"));
    EXPECT_EQ(2, odp->statsver);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// Statistics of 1,000 rows with autorun (10 percent, 50 rows): 1,060 rows
// at open do not start a run (60 is below 10 percent), 1,100 do.
TEST_F(StatsRun, AnOpenRunsStatisticsWhenTheRowsDrifted) {
    hdbc_->autorun.pctrows = 10;
    hdbc_->autorun.minrows = 50;
    OPEN_DB *odp = open("d1");
    insertSeq(odp->hDb, "small", 1000, [](int64_t i) { return i; });
    ASSERT_EQ(sOKAY, catUpdateStats(hdbc_, odp));
    EXPECT_EQ(1, odp->statsver);
    insertSeq(odp->hDb, "single", 60, [](int64_t i) { return i; });
    close(odp);
    odp = open("d1");
    EXPECT_EQ(1, odp->statsver);
    EXPECT_EQ(1000u, odp->pStats->sd.rowtot);
    insertSeq(odp->hDb, "single", 40, [](int64_t i) { return i; });
    close(odp);
    odp = open("d1");
    EXPECT_EQ(2, odp->statsver);
    ASSERT_NE(nullptr, odp->pStats);
    EXPECT_EQ(1100u, odp->pStats->sd.rowtot);
    EXPECT_NE(std::string::npos, storedDocument(odp).find("\"version\": 2,"));
    // With autorun off nothing is counted or run.
    hdbc_->autorun.pctrows = 0;
    hdbc_->autorun.minrows = 0;
    insertSeq(odp->hDb, "single", 500, [](int64_t i) { return i; });
    close(odp);
    odp = open("d1");
    EXPECT_EQ(2, odp->statsver);
}

} // namespace stats_run

} // namespace
