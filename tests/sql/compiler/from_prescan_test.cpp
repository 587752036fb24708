// from_prescan_test.cpp - the FROM prescan (sscTabscan) over texts, inside
// a prepare frame as the grammar would run it: the tables each FROM list
// enters (database, table, correlation name), where the scan stops, the
// errors it raises, the select-list forms it passes over, and the lexer
// left exactly where it stood (next token and its position, a token put
// back, the last token's text, the heading being saved, parameter markers).
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../lex_run.h"
#include "../prepare_faults.h"
#include "../sql_fixture.h"
#include "psp/system/fault_inject.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/select_compile.h"
#include "sql/diag/diagnostics.h"
#include "sql/frame/sql_frame.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/packet/stmt_packet.h"
#include "sql/zsql_packets.h"

namespace {

using kivtest::SqlTest;

// Two databases: m (opened first) and d (the latest, searched first for a
// table without a qualifier).
constexpr char kPrescanMainDdl[] = "CREATE TABLE t (a INT32, b INT32, s CHAR(10));\n"
                                   "CREATE TABLE t1 (a INT32, b INT32, KEY (a));\n"
                                   "CREATE TABLE t2 (a INT32, b INT32);\n"
                                   "CREATE TABLE u (a INT32, b INT32, s CHAR(10));\n"
                                   "CREATE TABLE v (a INT32, b INT32, s CHAR(10), KEY (a));\n"
                                   "CREATE TABLE w (a INT32, KEY (a));\n";
constexpr char kPrescanOtherDdl[] = "CREATE TABLE t3 (a INT32);\n"
                                    "CREATE TABLE t (z INT32);\n"
                                    "CREATE TABLE last (z INT32);\n";

// What one scan gave.
struct PrescanRun {
    KIV_RETCODE rc = sOKAY; // the frame's code: a raise of the scan
    bool read = false;      // sscTabscan's result
    std::string tables;     // "db.TABLE[ corr]" per entry, "; " between them
    bool stepsUnset = true; // every entry's stepno -1, no owners
    uint16_t maxtabs = 0;
    std::string next;     // the token read after the scan, and its position
    std::string expected; // the token a read without the scan gives there
    uint16_t pars = 0;    // parameter markers numbered during the scan
};

struct PrescanCase {
    const char *text;
    bool read;          // the whole FROM list read up to its end
    const char *tables; // the entries, as PrescanRun renders them
};

class FromPrescan : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kPrescanMainDdl));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "m", KIV_OPEN_SHARED, &main_));
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kPrescanOtherDdl));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "d", KIV_OPEN_SHARED, &other_));
    }

    // The table's name in entry dbno.
    std::string tableName(ZSQL_DBID dbno, uint16_t tblNdx) const {
        const OPEN_DB &odp = hdbc_->dbs[dbno];
        for (uint16_t i = 0; i < odp.tiCount; ++i)
            if (odp.tblInfo[i].tblNdx == tblNdx) return odp.tblInfo[i].name;
        return "?";
    }

    static std::string tokenAt(PARSE_STATE *psp) {
        YYSTYPE v{};
        const int32_t code = sscLexCode(psp, &v);
        return kivtest::renderToken(code, v) + "@" + std::to_string(v.pos.line) + ":" + std::to_string(v.pos.column);
    }

    // Points the lexer at text and reads skip tokens, as the grammar would
    // have read them before the block opens.
    static void position(PARSE_STATE *psp, const char *text, int skip) {
        ASSERT_EQ(sOKAY, b_lexInit(psp->hLex, text, nullptr, 1, psp->parsetag));
        for (int i = 0; i < skip; ++i) (void)tokenAt(psp);
    }

    // Scans text for a new block after skip tokens were read: before(psp)
    // runs just before the scan, after(psp) just after it and tells what it
    // observed of the lexer (by default, the next token and its position);
    // the same is observed once without the scan.
    template <class Before, class After>
    PrescanRun scan(const char *text, int skip, Before &&before, After &&after) {
        static constexpr ZSQL_STMT_CALL kCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};
        PrescanRun out;
        auto body = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
            PARSE_STATE *psp = s->psp;
            errDiagReset(s->hdbc);
            sqlParseReset(psp, text);
            s->nopars = 0;
            position(psp, text, skip);
            before(psp);
            out.expected = after(psp);
            position(psp, text, skip);
            auto *sdp = kiv::tagNew<SELECT_DATA>(psp->parsetag);
            sdp->psp = psp;
            sdp->stype = sqlSELECT;
            auto *top = kiv::tagNew<SEL_STACK>(psp->parsetag);
            top->sdp = sdp;
            psp->selstack = top;
            before(psp);
            out.read = sscTabscan(psp, sdp);
            out.pars = s->nopars;
            out.next = after(psp);
            for (uint16_t i = 0; i < sdp->notabs; ++i) {
                const TABLE_ACCESS &e = sdp->tabdata[i];
                if (!out.tables.empty()) out.tables += "; ";
                out.tables += std::string(hdbc_->dbs[e.dbno].name) + "." + tableName(e.dbno, e.tblNdx);
                if (e.corrnm != nullptr) out.tables += std::string(" ") + e.corrnm;
                out.stepsUnset = out.stepsUnset && e.stepno == -1 && e.owners == nullptr && e.numOwners == 0;
            }
            out.maxtabs = sdp->maxtabs;
            psp->selstack = nullptr;
            return sOKAY;
        };
        out.rc = kiv::sql::framedCall(s_, kCall, body);
        return out;
    }
    PrescanRun scan(const char *text, int skip = 0) {
        return scan(
            text, skip, [](PARSE_STATE *) {}, tokenAt);
    }

    // The text of the newest condition of the connection.
    std::string lastText() {
        const auto c = conditions();
        return c.empty() ? std::string() : c.front().second;
    }

    // Each text scanned from its SELECT and from just behind it: the
    // entries, the result, and the lexer back at the token where the scan
    // started.
    void expectScans(const std::vector<PrescanCase> &cases) {
        for (const PrescanCase &c : cases) {
            for (int skip = 0; skip < 2; ++skip) {
                SCOPED_TRACE(std::string(c.text) + (skip == 0 ? " (at SELECT)" : " (behind SELECT)"));
                const PrescanRun r = scan(c.text, skip);
                ASSERT_EQ(sOKAY, r.rc) << lastText();
                EXPECT_EQ(c.read, r.read);
                EXPECT_EQ(c.tables, r.tables);
                EXPECT_TRUE(r.stepsUnset);
                EXPECT_EQ(r.expected, r.next);
                EXPECT_EQ(0, r.pars);
            }
        }
    }

    KIV_STMT s_ = nullptr;
    ZSQL_DBID main_ = 0;
    ZSQL_DBID other_ = 0;
};

TEST_F(FromPrescan, TheFromListIsEnteredWithCorrelationNames) {
    expectScans({
        {"SELECT a FROM t1, t2 x, d.t3 AS y WHERE a = 1", true, "m.T1; m.T2 X; d.T3 Y"},
        {"SELECT * FROM t a, t b", true, "d.T A; d.T B"},
        {"SELECT * FROM m.t, t, d.t x", true, "m.T; d.T; d.T X"},
        {"SELECT * FROM t last, t1 AS type, m.t data", true, "d.T LAST; m.T1 TYPE; m.T DATA"},
        {"SELECT * FROM last, d.last AS x", true, "d.LAST; d.LAST X"},
        {"SELECT * FROM \"t1\" \"Low\"", true, "m.T1 Low"},
        {"SELECT (SELECT max(b) FROM u) FROM t", true, "d.T"},
        {"SELECT a FROM t WHERE a IN (SELECT a FROM u, v) AND b > 1", true, "d.T"},
        {"SELECT 1", true, ""},
        {"SELECT a + 1 WHERE 1 = 1", true, ""},
    });
}

TEST_F(FromPrescan, TheScanStopsWhereTheFromClauseEnds) {
    expectScans({
        {"SELECT a FROM t1 WHERE a = 1", true, "m.T1"},
        {"SELECT a FROM t1 ORDER BY a", true, "m.T1"},
        {"SELECT a FROM t1 GROUP BY a HAVING count(*) > 1", true, "m.T1"},
        {"SELECT a FROM t1 HAVING a > 1", true, "m.T1"},
        {"SELECT a FROM t1 LIMIT (5 SECS)", true, "m.T1"},
        {"SELECT a FROM t1 FOR UPDATE OF a", true, "m.T1"},
        {"SELECT a FROM t1;", true, "m.T1"},
        {"SELECT a FROM t1 END", true, "m.T1"},
        {"SELECT a FROM t1) AND b = 1", true, "m.T1"},
        // What follows the list is no concern of the scan's once it ended.
        {"SELECT a FROM t1 WHERE x IN (SELECT a FROM nosuch)", true, "m.T1"},
    });
}

TEST_F(FromPrescan, JoinsOfEveryKindEnterBothSides) {
    expectScans({
        {"SELECT * FROM t1 JOIN t2 ON t1.a = t2.a", true, "m.T1; m.T2"},
        {"SELECT * FROM t1 INNER JOIN t2 ON t1.a = t2.a WHERE t1.b = 2", true, "m.T1; m.T2"},
        {"SELECT * FROM t1 LEFT JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN u x ON x.a = t1.a", true, "m.T1; m.T2; m.U X"},
        {"SELECT * FROM t1 RIGHT OUTER JOIN t2 AS r ON t1.a = r.a RIGHT JOIN u USING (a, b)", true,
         "m.T1; m.T2 R; m.U"},
        {"SELECT * FROM t1 FULL OUTER JOIN t2 ON t1.a = t2.a, u FULL JOIN v ON u.a = v.a", true,
         "m.T1; m.T2; m.U; m.V"},
        {"SELECT * FROM t1 CROSS JOIN t2 NATURAL JOIN u NAT LEFT JOIN v, w", true, "m.T1; m.T2; m.U; m.V; m.W"},
        {"SELECT * FROM t1 NATURAL INNER JOIN t2 NATURAL RIGHT OUTER JOIN u ORDER BY 1", true, "m.T1; m.T2; m.U"},
        // LEFT( and RIGHT( inside a condition are calls, not joins.
        {"SELECT * FROM u JOIN v ON LEFT(u.s, 2) = RIGHT (v.s, 2) AND u.a = 1 LEFT JOIN w ON w.a = u.a", true,
         "m.U; m.V; m.W"},
        {"SELECT * FROM u JOIN v ON u.a = v.a AND LEFT(u.s, 1) = 'x', w", true, "m.U; m.V; m.W"},
        // Parenthesised joins, on either side.
        {"SELECT * FROM (t1 JOIN t2 ON t1.a = t2.a) LEFT JOIN (u JOIN v ON u.a = v.a) ON t1.a = u.a", true,
         "m.T1; m.T2; m.U; m.V"},
        {"SELECT * FROM w, ((t1 CROSS JOIN t2) JOIN u ON (u.a = t1.a)) WHERE w.a = 1", true, "m.W; m.T1; m.T2; m.U"},
        // Subqueries and calls inside ON: their tables are not the block's.
        {"SELECT * FROM t1 JOIN t2 ON t1.a IN (SELECT u.a FROM u JOIN v ON u.a = v.a) AND f(t1.a, t2.b) = 1, w", true,
         "m.T1; m.T2; m.W"},
        {"SELECT * FROM t1 JOIN t2 ON EXISTS (SELECT * FROM u WHERE u.a = t1.a) GROUP BY t1.a", true, "m.T1; m.T2"},
    });
}

// Every select-list form of the grammar is passed over, so its FROM list is
// entered.
TEST_F(FromPrescan, EverySelectListFormIsPassedOver) {
    expectScans({
        {"SELECT @g[1], @h FROM t", true, "d.T"},
        {"SELECT m.t1.a, t1.b FROM t1", true, "m.T1"},
        {"SELECT SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s FROM 2) FROM u", true, "m.U"},
        {"SELECT CONVERT(a, DATE), CONVERT(a, TIME), CONVERT(a, TIMESTAMP), CONVERT(a, SQL_INTEGER) FROM u", true,
         "m.U"},
        {"SELECT CONVERT(a, CHAR, 'fmt', 'x') FROM u", true, "m.U"},
        {"SELECT EVERY(a > 1), ANY(a = 1), SOME(b < 2) FROM u", true, "m.U"},
        {"SELECT IF((a = 1, 0.5), 1, 2), EVERY((a > 1, 0.25)), IF((b = 2, 1), 3, 4) FROM u", true, "m.U"},
        {"SELECT IF(a > 1) THEN 1 ELSE 2 ENDIF FROM u", true, "m.U"},
        {"SELECT LEFT(s, 2), RIGHT(s, 1) FROM u", true, "m.U"},
        {"SELECT DISTINCT a, HIDE b FROM u", true, "m.U"},
        {"SELECT FIRST a AS x, b y, 'lit' FROM u", true, "m.U"},
        {"SELECT ALL u.*, * FROM u", true, "m.U"},
        {"SELECT ARRAY[1, 2, a], a[2] FROM u", true, "m.U"},
        {"SELECT ? + :p, count(*), count(DISTINCT a) FROM u", true, "m.U"},
        {"SELECT x'00ff', DATE '2020-01-02', TIME '10:00:00', TIMESTAMP '2020-01-02 10:00:00' FROM u", true, "m.U"},
        {"SELECT GUID '00000000-0000-0000-0000-000000000000', -a, a || 'x', a % 2, NULL, TRUE FROM u", true, "m.U"},
        {"SELECT a FROM u WHERE a *= b", true, "m.U"},
    });
}

// A text that does not read as a FROM list ends the scan false, keeping
// what was entered before; nothing is raised.
TEST_F(FromPrescan, WhatDoesNotReadAsAFromListEndsTheScan) {
    expectScans({
        {"SELECT * FROM (SELECT a FROM t1)", false, ""},
        {"SELECT * FROM t1, (SELECT a FROM t2) x", false, "m.T1"},
        {"SELECT * FROM t1 x y", false, "m.T1 X"},
        {"SELECT * FROM t1 AS", false, ""},
        {"SELECT * FROM t1 JOIN", false, "m.T1"},
        {"SELECT * FROM t1 LEFT t2", false, "m.T1"},
        {"SELECT * FROM t1 JOIN t2 USING a", false, "m.T1; m.T2"},
        {"SELECT * FROM (t1 JOIN t2 ON t1.a = t2.a", false, "m.T1; m.T2"},
        {"SELECT * FROM", false, ""},
        {"SELECT * FROM 5", false, ""},
        {"SELECT * FROM t1, ", false, "m.T1"},
        {"SELECT * FROM m.", false, ""},
        // A fault of the lexer ends the scan; the grammar reports it when it
        // gets there.
        {"SELECT a, 'open FROM t1", false, ""},
        {"SELECT a FROM t1 JOIN t2 ON a = 'open", false, "m.T1; m.T2"},
    });
}

TEST_F(FromPrescan, ParenthesisedJoinsNestToABound) {
    std::string shallow = "SELECT * FROM ";
    std::string deep = shallow;
    for (int i = 0; i < 20; ++i) shallow += "(";
    for (int i = 0; i < 5000; ++i) deep += "(";
    shallow += "t1 CROSS JOIN t2";
    deep += "t1 CROSS JOIN t2";
    for (int i = 0; i < 20; ++i) shallow += ")";
    for (int i = 0; i < 5000; ++i) deep += ")";
    expectScans({{shallow.c_str(), true, "m.T1; m.T2"}, {deep.c_str(), false, ""}});
}

TEST_F(FromPrescan, TheSameTableTwiceNeedsDifferentCorrelationNames) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"SELECT * FROM t, t", eSQL_TABLEREF},
        {"SELECT * FROM t x, t X", eSQL_TABLEREF},
        {"SELECT * FROM t \"x\", t x", eSQL_TABLEREF},
        {"SELECT * FROM t1 JOIN u ON t1.a = u.a JOIN t1 ON u.b = t1.b", eSQL_TABLEREF},
        {"SELECT * FROM (t1 CROSS JOIN t2), t2", eSQL_TABLEREF},
        {"SELECT * FROM t, d.t", eSQL_TABLEREF},
        {"SELECT * FROM t, t x", sOKAY},
        {"SELECT * FROM t x, t y", sOKAY},
        {"SELECT * FROM t, m.t", sOKAY},
        {"SELECT * FROM m.t x, d.t3 x", sOKAY}, // the first table of each database
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const PrescanRun r = scan(c.text);
        EXPECT_EQ(c.rc, r.rc);
        if (c.rc != sOKAY) {
            EXPECT_NE(std::string::npos, lastText().find("T")) << lastText();
        }
    }
}

TEST_F(FromPrescan, AMissingTableFailsWithTheLookupsCode) {
    struct Case {
        const char *text;
        const char *qual;
        const char *table;
    };
    const Case cases[] = {
        {"SELECT a FROM nosuch", nullptr, "NOSUCH"},
        {"SELECT a FROM t1, d.t1", "D", "T1"},
        {"SELECT a FROM nodb.t1", "NODB", "T1"},
        {"SELECT (SELECT a FROM t1) FROM t1 x JOIN missing ON x.a = 1", nullptr, "MISSING"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ZSQL_DBID dbno = 0;
        KIV_TBL_INDEX tblNdx = 0;
        const QUAL_ID qid{c.table, c.qual};
        const KIV_RETCODE expected = catFindTable(s_, hdbc_, &qid, &dbno, &tblNdx);
        ASSERT_NE(sOKAY, expected);
        EXPECT_EQ(expected, scan(c.text).rc);
        EXPECT_NE(std::string::npos, lastText().find(c.table)) << lastText();
    }
}

// Every keyword the grammar takes as a name serves as a table's correlation
// name.
TEST_F(FromPrescan, TheGrammarsNameKeywordsAreNames) {
    std::ifstream in(KIV_SOURCE_DIR "/source/sql/compiler/zsql.y");
    ASSERT_TRUE(in.good());
    std::vector<std::string> words;
    bool inRule = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "name") inRule = true;
        if (!inRule) continue;
        if (line.find(';') != std::string::npos) break;
        const size_t k = line.find("K_");
        if (k != std::string::npos) words.push_back(line.substr(k + 2));
    }
    ASSERT_GE(words.size(), 60u);
    for (const std::string &w : words) {
        SCOPED_TRACE(w);
        const std::string text = "SELECT * FROM t1 " + w + ", t2 AS " + w + " WHERE a = 1";
        const PrescanRun r = scan(text.c_str());
        ASSERT_EQ(sOKAY, r.rc);
        EXPECT_TRUE(r.read);
        EXPECT_EQ("m.T1 " + w + "; m.T2 " + w, r.tables);
    }
}

TEST_F(FromPrescan, EntriesGrowByFive) {
    std::string text = "SELECT * FROM t1";
    for (int i = 0; i < 11; ++i) text += ", t1 c" + std::to_string(i);
    const PrescanRun r = scan(text.c_str());
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_TRUE(r.read);
    EXPECT_EQ(15, r.maxtabs);
    EXPECT_EQ("m.T1; m.T1 C0; m.T1 C1; m.T1 C2; m.T1 C3; m.T1 C4; m.T1 C5; m.T1 C6; m.T1 C7; m.T1 C8; m.T1 C9; "
              "m.T1 C10",
              r.tables);
}

// ---- the lexer afterwards ----------------------------------------------------

TEST_F(FromPrescan, TheLexerComesBackToItsLineAndColumn) {
    const PrescanRun r = scan("SELECT\n  a,\n  b\nFROM t1\nWHERE a = 1", 1);
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ("m.T1", r.tables);
    EXPECT_EQ("id:A@2:3", r.next);
}

// A subquery's block opens with the lexer behind its SELECT, the rest of the
// enclosing query after it.
TEST_F(FromPrescan, ASubqueryEntersOnlyItsOwnTables) {
    const PrescanRun r = scan("SELECT a FROM t1 WHERE a IN (SELECT b FROM u x, v WHERE x.a = 1) AND b = 2", 9);
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_TRUE(r.read);
    EXPECT_EQ("m.U X; m.V", r.tables);
    EXPECT_EQ("id:B@1:37", r.next);
}

// The grammar's look-ahead "*" leaves the next token put back in the
// lexer: the scan reads it first and puts it back again.
TEST_F(FromPrescan, ATokenPutBackStaysPutBack) {
    const PrescanRun r = scan("* SELECT a FROM t1", 1);
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ("m.T1", r.tables);
    EXPECT_EQ(r.expected, r.next);
    EXPECT_EQ(0u, r.next.find("kw"));
}

// The last token's text and type stay (a syntax error quotes the text, a
// heading starts with the token); the heading being saved gets nothing of
// what the scan read.
TEST_F(FromPrescan, TheLastTokenAndTheHeadingStay) {
    const char *text = "SELECT (a + 1) * b FROM t1 WHERE a = 1";
    const PrescanRun r = scan(
        text, 1, [](PARSE_STATE *psp) { b_lexExprSaveBegin(psp->hLex); },
        [](PARSE_STATE *psp) {
            std::string seen = std::string(b_lexGetTokString(psp->hLex)) + "/" +
                               std::to_string(static_cast<int>(psp->hLex->toktype)) + "/" +
                               std::to_string(b_lexGetLineNumber(psp->hLex)) + "/";
            for (int i = 0; i < 5; ++i) (void)tokenAt(psp);
            const char *heading = b_lexExprGet(psp->hLex);
            return seen + (heading != nullptr ? heading : "(none)");
        });
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ("m.T1", r.tables);
    EXPECT_EQ("SELECT/" + std::to_string(static_cast<int>(tokIDENTIFIER)) + "/1/(a + 1)", r.expected);
    EXPECT_EQ(r.expected, r.next);
}

// A heading that starts after the scan opens with the token read before it
// (a string literal is opened quoted).
TEST_F(FromPrescan, AHeadingBegunAfterTheScanOpensWithTheTokenReadBefore) {
    const PrescanRun r = scan(
        "SELECT 'ab' || s, b FROM u WHERE a = 1", 2, [](PARSE_STATE *) {},
        [](PARSE_STATE *psp) {
            b_lexExprSaveBegin(psp->hLex);
            for (int i = 0; i < 3; ++i) (void)tokenAt(psp);
            const char *heading = b_lexExprGet(psp->hLex);
            return std::string(heading != nullptr ? heading : "(none)");
        });
    ASSERT_EQ(sOKAY, r.rc);
    EXPECT_EQ("m.U", r.tables);
    EXPECT_EQ("'ab' || s", r.expected);
    EXPECT_EQ(r.expected, r.next);
}

// ---- whole queries -------------------------------------------------------------

// Queries through kiv_stmtPrepare: each compiles with exactly the tables of
// its FROM lists in its packets, or fails with a code.
class FromPrescanPrepare : public FromPrescan {
  protected:
    // The packet's tables in FROM order as "db.TABLE", its correlation
    // names in order as "[X Y]", then each nested subquery packet as "{...}".
    std::string render(const SELECT_STMT *q) const {
        std::string out;
        for (uint16_t i = 0; i < q->notabs; ++i) {
            TABLE_ACCESS t{};
            std::memcpy(&t, q->data + q->tabpos + sizeof t * i, sizeof t);
            if (!out.empty()) out += " ";
            out += std::string(hdbc_->dbs[t.dbno].name) + "." + tableName(t.dbno, t.tblNdx);
        }
        std::string corr;
        for (uint32_t at = q->corrnmspos; at < q->xplanpos && q->data[at] != 0;) {
            const char *name = reinterpret_cast<const char *>(q->data + at);
            corr += (corr.empty() ? "" : " ") + std::string(name);
            at += static_cast<uint32_t>(std::strlen(name) + 1);
        }
        if (!corr.empty()) out += " [" + corr + "]";
        for (uint16_t k = 0; k < q->nosubqs; ++k) {
            uint32_t off = 0;
            std::memcpy(&off, q->data + q->subqpos + sizeof off * k, sizeof off);
            out += " {" + render(reinterpret_cast<const SELECT_STMT *>(q->data + off)) + "}";
        }
        return out;
    }
};

TEST_F(FromPrescanPrepare, QueriesCompileWithExactlyTheirFromTables) {
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        std::string tables; // the packets' tables when it compiles
    };
    const Case cases[] = {
        {"SELECT 1", sOKAY, ""},
        {"SELECT t1.a, x.b FROM t1, t2 x, d.t3 AS y WHERE t1.a = y.a", sOKAY, "m.T1 m.T2 d.T3 [X Y]"},
        {"SELECT * FROM t1 a1, t1 a2 WHERE a1.a = a2.b", sOKAY, "m.T1 m.T1 [A1 A2]"},
        {"SELECT a FROM t1 ORDER BY a LIMIT 5", sOKAY, "m.T1"},
        {"SELECT a FROM t1 FOR UPDATE", sOKAY, "m.T1"},
        // Subqueries in the select list, WHERE, HAVING and ON.
        {"SELECT (SELECT max(b) FROM u) FROM t1", sOKAY, "m.T1 {m.U}"},
        {"SELECT (SELECT count(*) FROM u JOIN v ON u.a = v.a WHERE u.b = t1.b), a FROM t1", sOKAY, "m.T1 {m.U m.V}"},
        {"SELECT a FROM t1 WHERE a IN (SELECT a FROM u WHERE u.b > 1) AND EXISTS (SELECT * FROM v WHERE v.a = t1.a)",
         sOKAY, "m.T1 {m.U} {m.V}"},
        {"SELECT a FROM t1 WHERE a IN (SELECT a FROM u WHERE b IN (SELECT b FROM v x))", sOKAY, "m.T1 {m.U {m.V [X]}}"},
        {"SELECT a FROM t1 WHERE a IN (SELECT a FROM t1 x)", sOKAY, "m.T1 {m.T1 [X]}"},
        {"SELECT a, count(*) FROM t1 GROUP BY a HAVING count(*) > (SELECT count(*) FROM w)", sOKAY, "m.T1 {m.W}"},
        {"SELECT t1.a FROM t1 JOIN t2 ON t1.a = t2.a AND t2.b IN (SELECT b FROM u) WHERE t1.b = 1", sOKAY,
         "m.T1 m.T2 {m.U}"},
        // Joins of every kind.
        {"SELECT u.a FROM u LEFT JOIN v ON LEFT(u.s, 1) = RIGHT(v.s, 1) AND u.a = v.a", sOKAY, "m.U m.V"},
        {"SELECT u.a FROM u LEFT OUTER JOIN v ON u.a = v.a LEFT JOIN w ON w.a = v.a", sOKAY, "m.U m.V m.W"},
        {"SELECT t1.a FROM t1 RIGHT JOIN t2 ON t1.a = t2.a", sOKAY, "m.T1 m.T2"},
        {"SELECT t1.a FROM t1 INNER JOIN t2 ON t1.a = t2.a, w", sOKAY, "m.T1 m.T2 m.W"},
        {"SELECT t1.a FROM (t1 JOIN t2 ON t1.a = t2.a) JOIN (u JOIN v ON u.a = v.a) ON t1.a = u.a", sOKAY,
         "m.T1 m.T2 m.U m.V"},
        {"SELECT * FROM t1 NATURAL JOIN t2", sOKAY, "m.T1 m.T2"},
        {"SELECT * FROM t1 JOIN t2 USING (a)", sOKAY, "m.T1 m.T2"},
        {"SELECT * FROM t1 CROSS JOIN w", sOKAY, "m.T1 m.W"},
        {"SELECT * FROM t1 FULL JOIN t2 ON t1.a = t2.a", eSYNTAX, ""},
        {"SELECT * FROM t1 JOIN t2 ON t1.a = t2.a RIGHT JOIN u ON t1.a = u.a", eSQL_OUTERJOIN, ""},
        // The select-list forms.
        {"SELECT m.t1.a, t1.b FROM t1", sOKAY, "m.T1"},
        {"SELECT SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s FROM 2) FROM u", sOKAY, "m.U"},
        {"SELECT CONVERT(s, DATE), CONVERT(a, CHAR) FROM u", sOKAY, "m.U"},
        {"SELECT EVERY(a > 1), count(*) FROM t1", sOKAY, "m.T1"},
        {"SELECT IF((a = 1, 0.5), 1, 2), LEFT(s, 2) FROM u", sOKAY, "m.U"},
        {"SELECT a FROM t1 WHERE (a = 1, 0.25) AND (b = 2, 1)", sOKAY, "m.T1"},
        {"SELECT @g[1] FROM t1", eSQL_UNDECLAREDVARREF, ""},
        // Refusals.
        {"SELECT * FROM t1, t1", eSQL_TABLEREF, ""},
        {"SELECT * FROM t1 WHERE a IN (SELECT a FROM u, u)", eSQL_TABLEREF, ""},
        {"SELECT a FROM nosuch", eTABNOTFOUND, ""},
        {"SELECT a FROM t1 WHERE a IN (SELECT a FROM nosuch)", eTABNOTFOUND, ""},
        {"SELECT 1 FROM (SELECT a FROM t1)", eSQL_TBD, ""},
        {"SELECT a FROM t1, (SELECT a FROM u)", eSQL_TBD, ""},
        // "*" over a FROM list the scan could not read finds no table.
        {"SELECT * FROM (SELECT a FROM t1)", eSYNTAX, ""},
        {"SELECT * FROM t1 x y", eSYNTAX, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, c.text);
        EXPECT_EQ(c.rc, rc) << lastText();
        if (rc == sOKAY) {
            ASSERT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz));
            ASSERT_EQ(sqlSELECT, s_->stype);
            EXPECT_EQ(c.tables, render(static_cast<const SELECT_STMT *>(s_->stmtpkt)));
        } else {
            EXPECT_LT(rc, 0);
            EXPECT_EQ(nullptr, s_->stmtpkt);
        }
    }
}

// The 1st, 2nd, ... allocation of a query's prepare fails until it succeeds:
// each failure, wherever it strikes in the scans of its blocks, gives
// eNOMEMORY with the statement in SS_LIMBO and its parse memory empty; a
// prepare that succeeds has the query's tables.
TEST_F(FromPrescanPrepare, AllocationFailuresAtEveryStepOfTheScans) {
    const char *text = "SELECT (SELECT max(b) FROM u WHERE u.a = t1.a), t1.b AS heading FROM t1 "
                       "JOIN t2 x ON LEFT(CONVERT(x.a, CHAR), 1) = '1' WHERE t1.a IN (SELECT a FROM v)";
    const size_t failures = kivtest::prepareUnderFailingAllocations(s_, text, [&] {
        EXPECT_EQ("m.T1 m.T2 [X] {m.U} {m.V}", render(static_cast<const SELECT_STMT *>(s_->stmtpkt)));
    });
    EXPECT_GE(failures, 20u);
}

} // namespace
