// stats_load_test.cpp - statistics loaded when a database is opened on a
// connection: a stored document gives the entry its statistics and their
// version, a database without one or with one the reader refuses opens
// without statistics (the refusal logged on the connection), closing and
// reopening never carries statistics over, the stored row's version rises
// with every store, and failing allocations while loading leave the entry
// without statistics and nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../sql_fixture.h"
#include "base/errors/errorapi.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/stats.h"
#include "stats_samples.h"

namespace {

using kivtest::SqlTest;

constexpr char kStatsDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, doc CLOB);\n";

class StatsLoad : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kStatsDdl));
    }
    OPEN_DB *open(const char *name) {
        ZSQL_DBID n = 0;
        EXPECT_EQ(sOKAY, catOpenDatabase(hdbc_, name, KIV_OPEN_SHARED, &n)) << name;
        return &hdbc_->dbs[n];
    }
    void close(OPEN_DB *odp) { ASSERT_EQ(sOKAY, closeDatabase(hdbc_, odp->dbno, nullptr, true)); }

    // Stores text as the row's document, as the store writes it.
    void storeText(OPEN_DB *odp, const std::string &text) {
        const KIV_TABLE_ID sys[1] = {KIV_SYSFILES_TABLE_ID};
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(odp->hDb, sys, 1, nullptr, 0, &t));
        CATFILE_DATA cfd{};
        cfd.odp = odp;
        ASSERT_EQ(sOKAY,
                  psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &cfd.tag, __FILE__, __LINE__));
        EXPECT_EQ(sOKAY, statsReadCurrentVersion(odp, &cfd));
        EXPECT_EQ(sOKAY, insertOrUpdateSysstatsRow(&cfd, odp));
        EXPECT_EQ(sOKAY, catPrintf(&cfd, "%s", text.c_str()));
        EXPECT_EQ(sOKAY, kiv_cursorFree(cfd.cursor));
        PSP_FREE_TAG(cfd.tag);
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
    }
    uint64_t storedVersion(OPEN_DB *odp) {
        const KIV_TABLE_ID sys[1] = {KIV_SYSFILES_TABLE_ID};
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY, kiv_dbStartRead(odp->hDb, sys, 1, &t));
        CATFILE_DATA cfd{};
        EXPECT_EQ(sOKAY, statsReadCurrentVersion(odp, &cfd));
        if (cfd.cursor != nullptr) {
            EXPECT_EQ(sOKAY, kiv_cursorFree(cfd.cursor));
        }
        EXPECT_EQ(sOKAY, kiv_transEnd(t));
        return cfd.version;
    }
    // The connection's last logged failure and its text.
    std::pair<KIV_RETCODE, std::string> logged() const {
        const char *message = nullptr;
        const char *info = nullptr;
        const KIV_RETCODE code =
            kivErrorInfoEx(hdbc_->hErr, &message, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return {code, info != nullptr ? info : ""};
    }
};

TEST_F(StatsLoad, AStoredDocumentLoadsWithItsVersion) {
    OPEN_DB *odp = open("d1");
    EXPECT_EQ(nullptr, odp->pStats);
    kivtest::StatsModel m;
    kivtest::buildSmallModel(m);
    ASSERT_EQ(sOKAY, catStoreStats(odp, m.get()));
    EXPECT_EQ(1u, storedVersion(odp));
    // The model's version is the statistics run's, not the row's.
    m.sd().version = 7;
    ASSERT_EQ(sOKAY, catStoreStats(odp, m.get()));
    EXPECT_EQ(2u, storedVersion(odp));
    close(odp);
    odp = open("d1");
    ASSERT_NE(nullptr, odp->pStats);
    EXPECT_EQ(7, odp->statsver);
    EXPECT_EQ(kivtest::writeStats(m.get()), kivtest::writeStats(odp->pStats));
}

TEST_F(StatsLoad, ADocumentWithMultiByteNamesIsStoredWhole) {
    OPEN_DB *odp = open("d1");
    kivtest::StatsModel m;
    kivtest::buildSmallModel(m);
    strcpy(m.get()->ts_data[0].st.tabname, "t\xc3\xa9\xc3\xa9\xe2\x82\xac");
    ASSERT_EQ(sOKAY, catStoreStats(odp, m.get()));
    close(odp);
    odp = open("d1");
    ASSERT_NE(nullptr, odp->pStats);
    EXPECT_EQ(kivtest::writeStats(m.get()), kivtest::writeStats(odp->pStats));
}

TEST_F(StatsLoad, ABadDocumentOpensWithoutStatisticsAndIsLogged) {
    OPEN_DB *odp = open("d1");
    std::string bad = kivtest::kSmallDocument;
    bad.replace(bad.find("738000"), 6, "3652060");
    storeText(odp, bad);
    close(odp);
    odp = open("d1");
    EXPECT_EQ(nullptr, odp->pStats);
    EXPECT_EQ(0, odp->statsver);
    const auto [code, info] = logged();
    EXPECT_EQ(eBADCAT, code);
    EXPECT_NE(std::string::npos, info.find("in catLoadStats")) << info;
    // The database is usable all the same.
    ZSQL_DBID n = 0;
    EXPECT_EQ(sOKAY, catGetOpenDbNumber(hdbc_, "d1", &n));
    EXPECT_EQ(1u, odp->tiCount);
}

TEST_F(StatsLoad, ADatabaseWithoutTheRowOrWithAnEmptyTextHasNoStatistics) {
    OPEN_DB *odp = open("d1");
    EXPECT_EQ(nullptr, odp->pStats);
    storeText(odp, "");
    close(odp);
    odp = open("d1");
    EXPECT_EQ(nullptr, odp->pStats);
    EXPECT_EQ(sOKAY, kivErrorStat(hdbc_->hErr));
}

TEST_F(StatsLoad, ClosingAndReopeningNeverCarriesStatisticsOver) {
    OPEN_DB *odp = open("d1");
    kivtest::StatsModel m;
    kivtest::buildSmallModel(m);
    ASSERT_EQ(sOKAY, catStoreStats(odp, m.get()));
    close(odp);
    for (int round = 0; round < 3; ++round) {
        odp = open("d1");
        ASSERT_NE(nullptr, odp->pStats);
        EXPECT_EQ(1, odp->dbno);
        close(odp);
        // The same slot, now a database without statistics.
        odp = open("d2");
        EXPECT_EQ(1, odp->dbno);
        EXPECT_EQ(nullptr, odp->pStats);
        EXPECT_EQ(0, odp->statsver);
        close(odp);
    }
}

// Fails the 1st, 2nd, ... allocation of a load: each failure comes back as
// a code, the entry has no statistics and no tag is left; the first run
// without a fault loads them.
TEST_F(StatsLoad, FailingAllocationsLeaveTheEntryWithoutStatistics) {
    OPEN_DB *odp = open("d1");
    kivtest::StatsModel m;
    kivtest::buildSmallModel(m);
    ASSERT_EQ(sOKAY, catStoreStats(odp, m.get()));
    const std::string expected = kivtest::writeStats(m.get());
    ASSERT_EQ(sOKAY, catLoadStats(hdbc_, odp)); // warm up what the first read makes
    uint64_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        statsFree(odp->pStats);
        odp->pStats = nullptr;
        odp->statsver = 0;
        const int64_t tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = catLoadStats(hdbc_, odp);
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            ASSERT_NE(nullptr, odp->pStats);
            EXPECT_EQ(expected, kivtest::writeStats(odp->pStats));
            EXPECT_EQ(3, odp->statsver);
            break;
        }
        if (rc == sOKAY) { // absorbed
            ASSERT_NE(nullptr, odp->pStats);
            continue;
        }
        ++failures;
        EXPECT_GT(0, rc);
        EXPECT_EQ(nullptr, odp->pStats);
        EXPECT_EQ(0, odp->statsver);
        EXPECT_EQ(tags, psp_liveTagCount()) << "a tag was left behind";
    }
    EXPECT_LT(10u, failures);
}

} // namespace
