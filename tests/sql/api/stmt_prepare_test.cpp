// stmt_prepare_test.cpp - kiv_stmtPrepare over the DDL heads: the packet
// each head builds (kind, IF [NOT] EXISTS, the database name as written or
// the whole text, which is never read past the object name), syntax errors
// with the token and line they stopped at, refusals, a failed prepare
// leaving SS_LIMBO without a packet, and allocation failures at every step.
// Over a database: what kiv_stmtPrepareEx reports, the source position it
// keeps, the catalog check it skips for "select 1", the refusal while a
// query's result is open, and texts nested deeper than the parser allows.
#include <gtest/gtest.h>

#include <string>

#include "../sql_fixture.h"
#include "stmt_run.h"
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
    // A refusal keeps the statement compiled.
    EXPECT_EQ(eINVNULLARG, kiv_stmtPrepare(s_, nullptr));
    EXPECT_EQ(SS_PREPARED, s_->state);
    EXPECT_NE(nullptr, s_->stmtpkt);
    EXPECT_EQ(eINVNULLARG, conditions().front().first);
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

// ---- over a database ---------------------------------------------------------------

using kivtest::exec::QueryRows;
using kivtest::exec::showRows;
using kivtest::stmtapi::StmtApiTest;

class StmtPrepareEx : public StmtApiTest {};

TEST_F(StmtPrepareEx, ReportsTheTypeTheMarkersAndTheColumnsOfAQuery) {
    struct Case {
        const char *text;
        STMT_TYPE type;
        uint16_t pars;
        uint16_t cols;
    };
    const Case cases[] = {
        {"SELECT id, name FROM dept", sqlSELECT, 0, 2},
        {"SELECT * FROM emp WHERE salary > ? AND name = :who", sqlSELECT, 2, 5},
        {"\t\r\n  select count(*) from nums;", sqlSELECT, 0, 1},
        {"CREATE TABLE later (a INT32)", sqlDDL, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        KIV_STMT s = stmt();
        STMT_TYPE type = sqlNOSTMT;
        uint16_t pars = 99, cols = 99;
        ASSERT_EQ(sOKAY, kiv_stmtPrepareEx(s, c.text, 1, nullptr, &type, &pars, &cols)) << lastInfo();
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.pars, pars);
        EXPECT_EQ(c.cols, cols);
        EXPECT_EQ(SS_PREPARED, stateOf(s));
        // The text is kept from its first visible character.
        const char *visible = c.text;
        while (static_cast<unsigned char>(*visible) < 33) ++visible;
        EXPECT_STREQ(visible, s->stmtstr);
    }
    // Outputs are optional; a failure writes none.
    KIV_STMT s = stmt();
    EXPECT_EQ(sOKAY, kiv_stmtPrepareEx(s, "SELECT id FROM dept", 0, nullptr, nullptr, nullptr, nullptr));
    STMT_TYPE type = sqlCALL;
    uint16_t pars = 99, cols = 99;
    EXPECT_EQ(eSQL_NOCOLUMN, kiv_stmtPrepareEx(s, "SELECT nothing FROM dept", 1, nullptr, &type, &pars, &cols));
    EXPECT_EQ(sqlCALL, type);
    EXPECT_EQ(99, pars);
    EXPECT_EQ(99, cols);
}

// The file name and line given are the error positions of the text and
// reach the diagnostics area at execute; a file name given again in
// another letter case is the same file; none given removes it; line 0
// keeps the statement's line.
TEST_F(StmtPrepareEx, TheSourcePositionIsKept) {
    KIV_STMT s = stmt();
    EXPECT_EQ(eSYNTAX, kiv_stmtPrepareEx(s, "SELECT id\nFROM dept WHERE", 10, "q.sql", nullptr, nullptr, nullptr));
    const char *file = nullptr;
    int32_t line = 0;
    ASSERT_EQ(sOKAY, kivErrorFileAndPosition(hdbc_->hErr, &file, &line, nullptr));
    EXPECT_STREQ("q.sql", file);
    EXPECT_EQ(11, line);

    const char *kept = s->fileName;
    ASSERT_EQ(sOKAY, kiv_stmtPrepareEx(s, "SELECT id FROM dept", 20, "Q.SQL", nullptr, nullptr, nullptr));
    EXPECT_EQ(kept, s->fileName);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    DIAG_AREA *area = nullptr;
    ASSERT_EQ(sOKAY, kiv_stmtGetDiagStack(s, &area));
    EXPECT_STREQ("q.sql", area->filename);
    EXPECT_EQ(20, area->line);
    EXPECT_EQ(sOKAY, closeExec(s));

    ASSERT_EQ(sOKAY, kiv_stmtPrepareEx(s, "SELECT id FROM dept", 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, s->fileName);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    ASSERT_EQ(sOKAY, kiv_stmtGetDiagStack(s, &area));
    EXPECT_EQ(nullptr, area->filename);
    EXPECT_EQ(20, area->line);
    EXPECT_EQ(sOKAY, closeExec(s));
}

// "select 1" in any letter case is prepared and executed without asking
// whether the catalog changed: a change made elsewhere stays unseen (no
// other statement is told to compile again) until another text is
// prepared.
TEST_F(StmtPrepareEx, SelectOneSkipsTheCatalogCheck) {
    KIV_STMT other = prepare("SELECT id FROM dept");
    ASSERT_NO_FATAL_FAILURE(alterElsewhere("CREATE TABLE gadget (g INT32 PRIMARY KEY);"));
    for (const char *text : {"select 1", "SELECT 1", " \tSeLeCt 1"}) {
        SCOPED_TRACE(text);
        KIV_STMT s = prepare(text);
        ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
        EXPECT_EQ("1", showRows(fetchRows(s)));
        EXPECT_FALSE(other->schemachange);
    }
    // Any other text sees the change.
    KIV_STMT s = prepare("select 1 ");
    EXPECT_TRUE(other->schemachange);
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ("1", showRows(fetchRows(s)));
    EXPECT_EQ("", showRows(runQuery("SELECT g FROM gadget").rows));
}

// A query executed and not read to its end keeps its result: preparing
// the statement again is refused and the rows can still be read.
TEST_F(StmtPrepareEx, AnOpenResultRefusesANewText) {
    KIV_STMT s = prepare("SELECT id FROM dept ORDER BY id");
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPrepare(s, "SELECT name FROM dept"));
    EXPECT_EQ(SS_EXECUTED, stateOf(s));
    EXPECT_EQ("1", showRows(fetchRows(s, 1)));
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPrepare(s, "SELECT name FROM dept"));
    EXPECT_EQ(SS_FETCHING, stateOf(s));
    EXPECT_EQ("2\n3\n4", showRows(fetchRows(s)));
    EXPECT_EQ(SS_PREPARED, stateOf(s));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM dept WHERE id = 2"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s));
    EXPECT_EQ("research", showRows(fetchRows(s)));
}

// Parentheses nested 300 deep compile and run; nesting far deeper fails
// with eSYNTAX, never by running out of stack, and the statement prepares
// again afterwards.
TEST_F(StmtPrepareEx, DeepNesting) {
    auto nested = [](size_t depth, const std::string &inner, const std::string &after) {
        std::string t;
        for (size_t i = 0; i < depth; ++i) t += '(';
        t += inner;
        for (size_t i = 0; i < depth; ++i) t += after;
        return t;
    };
    auto chain = [](size_t terms, const std::string &term, const std::string &op) {
        std::string t = term;
        for (size_t i = 1; i < terms; ++i) t += op + term;
        return t;
    };
    struct Case {
        std::string text;
        const char *rows;
    };
    const Case fits[] = {
        {"SELECT " + nested(300, "1", ")"), "1"},
        {"SELECT " + nested(300, "id", ")") + " FROM dept WHERE id = 2", "2"},
        {"SELECT " + nested(300, "1", " + 1)"), "301"},
        {"SELECT id FROM dept WHERE " + nested(300, "id = 3", " OR id = 1)") + " ORDER BY id", "1\n3"},
        {"SELECT " + nested(300, "1", ")") + " FROM dept WHERE " + nested(300, "id", ")") + " = 4", "1"},
        // a flat chain builds a tree as deep as it is long
        {"SELECT " + chain(900, "id", " + ") + " FROM dept WHERE id = 2", "1800"},
        {"SELECT id FROM dept WHERE " + chain(900, "code = id", " OR ") + " OR id = 4", "4"},
    };
    for (const Case &c : fits) {
        SCOPED_TRACE(c.text.substr(0, 60));
        QueryRows r = runQuery(c.text);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.rows, showRows(r.rows));
    }
    const std::string tooDeep[] = {
        "SELECT " + nested(100000, "1", ")"),
        "SELECT " + nested(100000, "1", " + 1)"),
        "SELECT id FROM dept WHERE " + nested(100000, "id = 1", ")"),
        "SELECT " + nested(100000, "", "") + "1",
        "SELECT " + chain(100000, "id", " + ") + " FROM dept",
        "SELECT id FROM dept WHERE " + chain(100000, "code = id", " AND "),
    };
    KIV_STMT s = stmt();
    for (const std::string &text : tooDeep) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_EQ(eSYNTAX, kiv_stmtPrepare(s, text.c_str()));
        EXPECT_EQ(SS_LIMBO, stateOf(s));
        ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id FROM dept WHERE id = 1"));
    }
}

} // namespace
