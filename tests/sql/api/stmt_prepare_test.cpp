// stmt_prepare_test.cpp - kiv_stmtPrepare over the DDL heads: the packet
// each head builds (kind, IF [NOT] EXISTS, the database name as written or
// the whole text, which is never read past the object name), syntax errors
// with the token and line they stopped at, refusals, a failed prepare
// leaving SS_LIMBO without a packet, and allocation failures at every step.
#include <gtest/gtest.h>

#include <string>

#include "../sql_fixture.h"
#include "psp/memory/allocator.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_parse.h"
#include "psp/system/fault_inject.h"
#include "sql/zsql_packets.h"

namespace {

using kivtest::SqlTest;

class StmtPrepare : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }
    const DDL_STMT *ddl() const { return static_cast<const DDL_STMT *>(s_->stmtpkt); }
    // The error position the connection's error handle holds.
    int32_t errorLine() const {
        int32_t line = -1;
        EXPECT_EQ(sOKAY, kivErrorFileAndPosition(hdbc_->hErr, nullptr, &line, nullptr));
        return line;
    }
    KIV_STMT s_ = nullptr;
};

constexpr uint32_t packetSize(size_t textLen) { return static_cast<uint32_t>(24 + ((textLen + 7) & ~size_t{7})); }

TEST_F(StmtPrepare, DdlHeadsBuildTheirPackets) {
    struct Case {
        const char *text;
        ZSQL_DDLTYPE dtype;
        int16_t ifExists;
        const char *stored; // nullptr: the whole text
    };
    const Case cases[] = {
        {"CREATE TABLE t (bad syntax here)", zddlCRTABLE, 0, nullptr},
        {"CREATE DATABASE d", zddlCREATEDB, 1, "d"},
        {"CREATE DATABASE IF NOT EXISTS d", zddlCREATEDB, 0, "d"},
        {"create schema MyDb;", zddlCREATEDB, 1, "MyDb"},
        {"CREATE DATABASE \"Quoted\"", zddlCREATEDB, 1, "Quoted"},
        {"CREATE DATABASE 'dir/x.db'", zddlCREATEDB, 1, "dir/x.db"},
        {"CREATE DATABASE\n  -- the name\n  Other\n", zddlCREATEDB, 1, "Other"},
        {"CREATE DATABASE data", zddlCREATEDB, 1, "data"},
        {"CREATE /* \xc3\xa9t\xc3\xa9 */ DATABASE\tMixed", zddlCREATEDB, 1, "Mixed"},
        {"ALTER DATABASE d2 SET x", zddlALTERDB, 0, "d2"},
        {"DROP DATABASE IF EXISTS d", zddlDROPDB, 1, "d"},
        {"DROP SCHEMA d", zddlDROPDB, 0, "d"},
        {"CREATE DOMAIN money DECIMAL(12,2)", zddlCRDOMAIN, 0, nullptr},
        {"DROP DOMAIN money", zddlDRDOMAIN, 0, nullptr},
        {"DROP TABLE 'x'", zddlDRTABLE, 0, nullptr},
        {"DROP TABLE t CASCADE", zddlDRTABLE, 0, nullptr},
        {"ALTER TABLE t ADD COLUMN c INT", zddlALTTABLE, 0, nullptr},
        {"CREATE UNIQUE INDEX i ON t(a)", zddlCRINDEX, 0, nullptr},
        {"CREATE INDEX i ON t(a)", zddlCRINDEX, 0, nullptr},
        {"DROP INDEX i", zddlDRINDEX, 0, nullptr},
        // a non-reserved keyword as a name
        {"CREATE TABLE domain (a INT)", zddlCRTABLE, 0, nullptr},
        // the rest is never read, not even by the lexer
        {"CREATE TABLE t \x7f 'open", zddlCRTABLE, 0, nullptr},
        {"DROP DATABASE d \x7f", zddlDROPDB, 0, "d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, c.text)) << (conditions().empty() ? "" : conditions().front().second);
        EXPECT_EQ(SS_PREPARED, s_->state);
        EXPECT_EQ(sqlDDL, s_->stype);
        EXPECT_EQ(sql_diagDDL, s_->scode);
        ASSERT_NE(nullptr, ddl());
        const std::string stored = c.stored != nullptr ? c.stored : c.text;
        EXPECT_EQ(static_cast<uint32_t>(sqlDDL), ddl()->stype);
        EXPECT_EQ(sql_diagDDL, ddl()->scode);
        EXPECT_EQ(static_cast<uint32_t>(c.dtype), ddl()->dtype);
        EXPECT_EQ(c.ifExists, ddl()->if_exists);
        EXPECT_EQ(stored, ddl()->stmtstr);
        EXPECT_EQ(packetSize(stored.size()), ddl()->pktsz);
        EXPECT_EQ(ddl()->pktsz, s_->stmtsz);
        EXPECT_EQ(1, ddl()->lineno);
        EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz));
        STMT_TYPE type = sqlNOSTMT;
        EXPECT_EQ(sOKAY, kiv_stmtGetStmtType(s_, &type));
        EXPECT_EQ(sqlDDL, type);
    }
}

// Leading blanks and control characters are not part of the statement.
TEST_F(StmtPrepare, LeadingBlanksAreSkipped) {
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, " \t\r\n\x01  CREATE TABLE t (a INT)"));
    EXPECT_STREQ("CREATE TABLE t (a INT)", s_->stmtstr);
    EXPECT_STREQ("CREATE TABLE t (a INT)", ddl()->stmtstr);
}

TEST_F(StmtPrepare, SyntaxErrorsNameTheTokenAndLine) {
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *info;
        int32_t line;
    };
    const Case cases[] = {
        {"FROB x", eSYNTAX, "FROB", 1},
        {"CREATE\n\n  frob t", eSYNTAX, "FROB", 3},
        {"CREATE DATABASE select", eSYNTAX, "SELECT", 1},
        {"CREATE FROB t", eSYNTAX, "FROB", 1},
        {"CREATE UNIQUE TABLE t", eSYNTAX, "TABLE", 1},
        {"DROP DATABASE IF NOT EXISTS d", eSYNTAX, "NOT", 1},
        {"CREATE TABLE", eSYNTAX, "", 1},
        {"CREATE \x7f", eSYNTAX, "unsupported character", 1},
        {nullptr, eSTRTOOLONG, "max size of db name spec is 256", 1}, // a 256-character name
    };
    const std::string longName = "CREATE DATABASE '" + std::string(256, 'n') + "'";
    for (const Case &c : cases) {
        const std::string text = c.text != nullptr ? c.text : longName;
        SCOPED_TRACE(text.substr(0, 40));
        // A statement prepared before keeps nothing of it.
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CREATE DATABASE d"));
        EXPECT_EQ(c.code, kiv_stmtPrepare(s_, text.c_str()));
        EXPECT_EQ(SS_LIMBO, s_->state);
        EXPECT_EQ(sqlNOSTMT, s_->stype);
        EXPECT_EQ(nullptr, s_->stmtpkt);
        const auto conds = conditions();
        ASSERT_FALSE(conds.empty());
        EXPECT_EQ(c.code, conds.front().first);
        {
            const char *info = nullptr;
            EXPECT_EQ(c.code, kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr));
            EXPECT_STREQ(c.info, info != nullptr ? info : "");
            EXPECT_EQ(c.line, errorLine());
        }
        STMT_TYPE type = sqlNOSTMT;
        EXPECT_EQ(eSQL_INVSTATE, kiv_stmtGetStmtType(s_, &type));
    }
    // A 255-character name is still accepted.
    const std::string name255(255, 'n');
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, ("CREATE DATABASE '" + name255 + "'").c_str()));
    EXPECT_EQ(name255, ddl()->stmtstr);
}

TEST_F(StmtPrepare, RefusalsLeaveTheStatementAlone) {
    EXPECT_EQ(eINVNULLARG, kiv_stmtPrepare(s_, nullptr));
    EXPECT_EQ(eINVHANDLE, kiv_stmtPrepare(nullptr, "CREATE DATABASE d"));
    s_->udfNest = 1;
    EXPECT_EQ(eSQL_NOTINUDF, kiv_stmtPrepare(s_, "CREATE DATABASE d"));
    s_->udfNest = 0;
    for (ZSQL_STMT_STATE st : {SS_FETCHING, SS_NODATA}) {
        s_->state = st;
        EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPrepare(s_, "CREATE DATABASE d"));
    }
    s_->state = SS_LIMBO;
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s_, "CREATE DATABASE d"));
}

// The 1st, 2nd, ... allocation of a prepare fails until it succeeds: each
// failure gives eNOMEMORY and leaves the statement in SS_LIMBO without a
// packet and with its parse memory emptied; the statement prepares again.
TEST_F(StmtPrepare, AllocationFailuresLeaveLimboAtEveryStep) {
    const std::string text = "CREATE TABLE t (a INT, b " + std::string(300, 'x') + ")";
    size_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int64_t tags = psp_liveTagCount();
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text.c_str());
        const bool hit = kiv::fault::allocFailed();
        kiv::fault::reset();
        ASSERT_EQ(tags, psp_liveTagCount());
        if (!hit) {
            ASSERT_EQ(sOKAY, rc);
            EXPECT_EQ(text, ddl()->stmtstr);
            break;
        }
        ++failures;
        ASSERT_EQ(eNOMEMORY, rc);
        ASSERT_EQ(SS_LIMBO, s_->state);
        ASSERT_EQ(nullptr, s_->stmtpkt);
        ASSERT_EQ(sqlNOSTMT, s_->stype);
        ASSERT_EQ(nullptr, s_->psp->selstack);
    }
    EXPECT_GE(failures, 3u);
}

} // namespace
