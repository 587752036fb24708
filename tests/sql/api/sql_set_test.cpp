// sql_set_test.cpp - SET and UNSET statements through the public
// interface: each setting as the connection's option getter reads it back
// after SET and after UNSET (its default), the file-server settings pushed
// to every open database (and a refused one changing none), the statement
// options the connection refuses, the debug listings, the statistics
// settings, and the refusals that depend on where the statement runs.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kivdb.h"
#include "kivsql.h"
#include "sql_api_run.h"

namespace {
namespace sql_set {

class SqlSet : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return "create table t (a integer);\n"; }
    void loadRows() override {}

    // Prepares and executes sql on a statement of its own: the failing
    // call's code, or sOKAY.
    KIV_RETCODE run(const std::string &sql) {
        KIV_STMT s = stmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    std::string option(const char *key) {
        char buf[512] = "";
        size_t out = 0;
        EXPECT_EQ(sOKAY, kiv_sqlGetOption(hdbc_, key, buf, sizeof buf, &out)) << key;
        return buf;
    }
    static std::string dbOption(KIV_DB db, const char *key) {
        char buf[512] = "";
        size_t out = 0;
        EXPECT_EQ(sOKAY, kiv_dbGetOption(db, key, buf, sizeof buf, &out)) << key;
        return buf;
    }
    // apidb and a second database d2, both open, no transaction.
    KIV_DB openSecond() {
        EXPECT_EQ(sOKAY, run("CREATE DATABASE d2"));
        EXPECT_EQ(sOKAY, kiv_sqlEnd(hdbc_)); // the DDL transaction CREATE DATABASE began
        KIV_DB d2 = nullptr;
        EXPECT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, "d2", &d2));
        return d2;
    }
};

// One setting: the SET statement, the key it shows under, the text read
// back (as the getter writes it: a wildcard quoted, words in capitals), and the UNSET statement (none when there is no
// UNSET form) with the default it restores.
struct SetCase {
    const char *set;
    const char *key;
    const char *afterSet;
    const char *unset;
    const char *afterUnset;
};

const SetCase kSetCases[] = {
    {"SET TIMEOUT 30", "timeout", "30", "UNSET TIMEOUT", "10"},
    {"SET TIMEOUT -1", "timeout", "-1", "UNSET TIMEOUT", "10"},
    {"SET TRANS AUTOCOMMIT ON", "autocommit", "true", "UNSET TRANS AUTOCOMMIT", "false"},
    {"SET TIME ZONE '+02:00'", "time_zone", "120", "UNSET TIME ZONE", "0"},
    {"SET WILD ALL '*'", "wildall", "'*'", "UNSET WILD ALL", "'%'"},
    {"SET WILD ONE '?'", "wildone", "'?'", "UNSET WILD ONE", "'_'"},
    {"SET DISTINCT CACHE SIZE 500", "distinctcachesize", "500", "UNSET DISTINCT", "10000"},
    {"SET ORDER BY CACHE SIZE 700", "orderbycachesize", "700", "UNSET ORDER BY CACHE SIZE", "10000"},
    {"SET GROUP BY CACHE SIZE 900", "groupbycachesize", "900", "UNSET GROUP BY", "10000"},
    {"SET SORT COST FACTOR 0.5", "sortcostfactor", "0.5", "UNSET SORT COST FACTOR", "6.2E-05"},
    {"SET DEBUG 1", "debugmode", "1", "UNSET DEBUG", "0"},
    {"SET IGNORE IMPORT ERROR ON", "ignoreimporterrors", "true", "UNSET IGNORE IMPORT ERROR", "false"},
    {"SET GENERATE PROC SOURCE FILE ON", "generateproccfile", "true", "UNSET GENERATE PROC SOURCE FILE", "false"},
    {"SET TRANS SNAPSHOT AUTO", "snapshotmode", "AUTO", "UNSET TRANS SNAPSHOT", "MANUAL"},
    {"SET TRANS READ ONLY", "defaulttransaction", "READ", "UNSET TRANS", "UPDATE"},
    {"SET OPEN MODE EXCLUSIVE", "defaultopenmode", "EXCLUSIVE", "UNSET OPEN MODE", "SHARED"},
    {"SET ROUNDING MODE 'UP'", "roundingmode", "UP", "UNSET ROUNDING MODE", "NEAREST_TIES_TO_EVEN"},
    {"SET STORAGE MEDIA INMEMORY_VOLATILE", "storage", "INMEMORY_VOLATILE", "UNSET STORAGE MEDIA", ""},
    {"SET TRANS ISOLATION LEVEL READ COMMITTED", "transactionisolevel", "READ_COMMITTED", nullptr, nullptr},
    {"SET OPTIMIZE PARAMETERS OFF", "optimizeparameters", "false", nullptr, nullptr},
    {"SET VACUUM PERCENTAGE 40", "vacuum_percentage", "40", nullptr, nullptr},
    {"SET DATABASE SIZE 123456789", "db_size", "123456789", nullptr, nullptr},
};

TEST_F(SqlSet, EachSettingReadsBackAndUnsetRestoresItsDefault) {
    for (const SetCase &c : kSetCases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(sOKAY, run(c.set)) << lastInfo();
        EXPECT_EQ(c.afterSet, option(c.key));
        if (c.unset == nullptr) continue;
        ASSERT_EQ(sOKAY, run(c.unset)) << lastInfo();
        EXPECT_EQ(c.afterUnset, option(c.key));
    }
}

TEST_F(SqlSet, DateAndTimeFormatsReachTheConnection) {
    ASSERT_EQ(sOKAY, run("SET DATE FORMAT 'MM/DD/YYYY'")) << lastInfo();
    ASSERT_EQ(sOKAY, run("SET TIME FORMAT 'HH:MM'")) << lastInfo();
    KIV_DATE_FORMAT df = 0;
    char sep = 0;
    KIV_TIME_FORMAT tf = 0;
    ASSERT_EQ(sOKAY, kiv_sqlGetDateTimeFormat(hdbc_, &df, &sep, &tf, nullptr));
    EXPECT_EQ(KIV_MMDDYYYY, df);
    EXPECT_EQ('/', sep);
    EXPECT_NE(KIV_HHMMSSFFFF, tf);
    ASSERT_EQ(sOKAY, run("UNSET DATE FORMAT"));
    ASSERT_EQ(sOKAY, run("UNSET TIME FORMAT"));
    ASSERT_EQ(sOKAY, kiv_sqlGetDateTimeFormat(hdbc_, &df, &sep, &tf, nullptr));
    EXPECT_EQ(KIV_YYYYMMDD, df);
    EXPECT_EQ('-', sep);
    EXPECT_EQ(KIV_HHMMSSFFFF, tf);
}

TEST_F(SqlSet, ServerSettingsReachEveryOpenDatabase) {
    KIV_DB d2 = openSecond();
    ASSERT_NE(nullptr, d2);
    for (const auto &[sql, key, value] : std::vector<std::tuple<const char *, const char *, const char *>>{
             {"SET TIMEOUT 25", "timeout", "25"},
             {"SET VACUUM PERCENTAGE 35", "vacuum_percentage", "35"},
             {"SET PACK FILE SIZE 20971520", "pack_file_size", "20971520"},
         }) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(sOKAY, run(sql)) << lastInfo();
        EXPECT_EQ(value, dbOption(db_, key));
        EXPECT_EQ(value, dbOption(d2, key));
        EXPECT_EQ(value, option(key));
    }
    // A size the databases refuse changes neither of them nor the
    // connection.
    EXPECT_EQ(eINVOPTIONVALUE, run("SET PACK FILE SIZE 5"));
    EXPECT_EQ("20971520", dbOption(db_, "pack_file_size"));
    EXPECT_EQ("20971520", dbOption(d2, "pack_file_size"));
    EXPECT_EQ("20971520", option("pack_file_size"));
}

TEST_F(SqlSet, StatementOptionsAreRefusedOnTheConnectionButSetByTheStatement) {
    EXPECT_EQ(eINVOPTION, kiv_sqlSetOption(hdbc_, "btreeuse", "0"));
    EXPECT_EQ(eINVOPTION, kiv_sqlSetOption(hdbc_, "cursortype", "1"));
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SET B_TREE USE OFF"));
    s->use_btree = true;
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    EXPECT_FALSE(s->use_btree);
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "UNSET B_TREE USE"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    EXPECT_TRUE(s->use_btree);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

TEST_F(SqlSet, DebugListingsAddUpUntilUnset) {
    ASSERT_EQ(sOKAY, run("SET DEBUG 2"));
    ASSERT_EQ(sOKAY, run("SET DEBUG 3"));
    EXPECT_TRUE(hdbc_->debugOptPlan);
    EXPECT_TRUE(hdbc_->debugOptTables);
    EXPECT_FALSE(hdbc_->debugProc);
    ASSERT_EQ(sOKAY, run("SET DEBUG 4"));
    EXPECT_TRUE(hdbc_->debugProc);
    ASSERT_EQ(sOKAY, run("UNSET DEBUG"));
    EXPECT_FALSE(hdbc_->debugOptPlan);
    EXPECT_FALSE(hdbc_->debugOptTables);
    EXPECT_FALSE(hdbc_->debugProc);
    EXPECT_EQ("0", option("debugmode"));
}

TEST_F(SqlSet, StatisticsSettingsTakeOnlyWhatIsGiven) {
    ASSERT_EQ(sOKAY, run("UNSET STATISTICS"));
    auto settings = [&] {
        return std::vector<uint32_t>{hdbc_->histosize,        hdbc_->sampling.pctrows, hdbc_->sampling.minrows,
                                     hdbc_->sampling.maxrows, hdbc_->autorun.pctrows,  hdbc_->autorun.minrows,
                                     hdbc_->nothreads};
    };
    EXPECT_EQ((std::vector<uint32_t>{25, 10, 1000, 10000, 10, 1000, 0}), settings());
    ASSERT_EQ(sOKAY, run("SET STATISTICS THREADS 3")) << lastInfo();
    EXPECT_EQ((std::vector<uint32_t>{25, 10, 1000, 10000, 10, 1000, 3}), settings());
    ASSERT_EQ(sOKAY, run("SET STATISTICS HISTOSIZE 50 SAMPLING (20, 200, 5000) AUTORUN (15, 300)")) << lastInfo();
    EXPECT_EQ((std::vector<uint32_t>{50, 20, 200, 5000, 15, 300, 3}), settings());
    ASSERT_EQ(sOKAY, run("UNSET STATISTICS"));
    EXPECT_EQ((std::vector<uint32_t>{25, 10, 1000, 10000, 10, 1000, 0}), settings());
}

TEST_F(SqlSet, RefusalsChangeNothing) {
    // The procedure directory and autocommit are not changed inside a
    // transaction.
    const std::string dir = tmp_.path();
    ASSERT_EQ(sOKAY, kiv_sqlStartUpdate(hdbc_, nullptr, nullptr, nullptr));
    EXPECT_EQ(eTRACTIVE, run("SET PROCS DIR '" + dir + "'"));
    EXPECT_EQ(eTRACTIVE, run("SET TRANS AUTOCOMMIT ON"));
    ASSERT_EQ(sOKAY, kiv_sqlEnd(hdbc_));
    EXPECT_EQ("", option("procs_dir"));
    EXPECT_EQ("false", option("autocommit"));
    // Outside one the directory is taken, and UNSET clears it.
    ASSERT_EQ(sOKAY, run("SET PROCS DIR '" + dir + "'")) << lastInfo();
    EXPECT_NE("", option("procs_dir"));
    ASSERT_EQ(sOKAY, run("UNSET PROCS DIR"));
    EXPECT_EQ("", option("procs_dir"));
    // Inside a user-defined function the transaction settings are refused.
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SET TRANS SNAPSHOT AUTO"));
    hdbc_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtExecute(s));
    hdbc_->udfNest = 0;
    EXPECT_EQ("MANUAL", option("snapshotmode"));
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    // Encryption of a database is not switched by SQL.
    EXPECT_EQ(eNOTSUPPORTED, run("SET DATABASE apidb ENCRYPTION ON"));
    EXPECT_EQ(eNOTSUPPORTED, run("SET DATABASE apidb ENCRYPTION OFF WITH FULL REENCRYPTION"));
}

} // namespace sql_set
} // namespace
