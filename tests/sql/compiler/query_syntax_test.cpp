// query_syntax_test.cpp - queries prepared through kiv_stmtPrepare: the
// forms the grammar accepts and the order of their clauses, joins and the
// conditions they add, the checks made while parsing (outer-join order,
// FULL joins, NATURAL and USING columns, sort column numbers, a subquery's
// limit, SELECT in FROM), LIMIT units, FOR clauses, headings, and names
// resolved against the FROM tables or reported with their position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../prepare_faults.h"
#include "../sql_fixture.h"
#include "kiverrorhandle.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_code.h"
#include "sql/compiler/select_compile.h"
#include "sql/packet/stmt_packet.h"
#include "sql/sql_expr.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace {

using kivtest::SqlTest;

constexpr char kQueryDdl[] = "CREATE TABLE t (a INT32, b INT32, c CHAR(10), KEY (a));\n"
                             "CREATE TABLE u (a INT32, d INT32, KEY (a), KEY (d));\n"
                             "CREATE TABLE v (x INT32, y INT32);\n"
                             "CREATE TABLE x (a INT32, e INT32);\n"
                             "CREATE TABLE ar (v INT32 ARRAY[3], s INT32);\n";

class QuerySyntax : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, kQueryDdl));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "q", KIV_OPEN_SHARED, &n));
        s_ = newStmt();
    }

    // Prepares text; on failure the message of the first condition.
    KIV_RETCODE prepare(const char *text, std::string *why = nullptr) {
        const KIV_RETCODE rc = kiv_stmtPrepare(s_, text);
        if (rc != sOKAY && why != nullptr) *why = conditions().empty() ? "" : conditions().front().second;
        return rc;
    }
    // The info text of the error the connection holds.
    std::string errorInfo() const {
        const char *info = nullptr;
        (void)kivErrorInfoEx(hdbc_->hErr, nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr);
        return info != nullptr ? info : "";
    }
    std::pair<int32_t, int32_t> errorPosition() const {
        int32_t line = -1;
        int32_t column = -1;
        EXPECT_EQ(sOKAY, kivErrorFileAndPosition(hdbc_->hErr, nullptr, &line, &column));
        return {line, column};
    }

    const SELECT_STMT *pkt() const { return static_cast<const SELECT_STMT *>(s_->stmtpkt); }
    const RCOL_DATA *rcol(uint16_t i) const { return reinterpret_cast<const RCOL_DATA *>(pkt()->data) + i; }
    std::string heading(uint16_t i) const {
        return reinterpret_cast<const char *>(pkt()->data + pkt()->hdgspos) + rcol(i)->hpos;
    }
    TCOL_REF tcol(uint16_t i) const {
        TCOL_REF tc{};
        std::memcpy(&tc, pkt()->data + pkt()->tcolpos + i * sizeof(TCOL_REF), sizeof tc);
        return tc;
    }
    // Step i of the packet's plan.
    XP_STEP step(uint16_t i) const {
        XP_STEP st{};
        std::memcpy(&st, pkt()->data + pkt()->xplanpos + i * sizeof(XP_STEP), sizeof st);
        return st;
    }
    // The WHERE code as "op operand;..." up to its OP_END.
    std::string whereCode() const { return codeAt(pkt()->wherepos); }
    // The code from at as "op operand;..." up to its OP_END ("" for 0).
    std::string codeAt(uint32_t at) const {
        if (at == 0) return "";
        const uint8_t *code = pkt()->data + pkt()->pcodepos;
        std::string out;
        for (size_t pos = at; pos < pkt()->pcodelen;) {
            EXPR_INSTR ins{};
            if (sscCodeDecodeAt(code, pkt()->pcodelen, pos, &ins) != sOKAY) return out + "<bad code>";
            if (ins.op == OP_END) break;
            if (!out.empty()) out += ';';
            out += sscCodeOpName(ins.op);
            if (ins.op == OP_READ || ins.op == OP_FETCH) out += " " + std::to_string(ins.operand);
            pos += ins.len;
        }
        return out;
    }

    KIV_STMT s_ = nullptr;
};

// Every clause in its place, each optional; the query's packet is made.
TEST_F(QuerySyntax, AcceptedFormsPrepare) {
    const char *const accepted[] = {
        "SELECT 1",
        "SELECT 1;",
        "SELECT a FROM t",
        "select all a, b from t where a > 1",
        "SELECT DISTINCT a FROM t",
        "SELECT FIRST a, c FROM t",
        "SELECT HIDE a, b FROM t",
        "SELECT *, t.* FROM t",
        "SELECT a AS aa, b bb FROM t",
        "SELECT t.a, u.a FROM t, u",
        "SELECT q.t.a FROM q.t",
        "SELECT tt.a FROM t AS tt",
        "SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1 ORDER BY 2 DESC LIMIT 10 FOR SNAPSHOT",
        "SELECT a, b FROM t WHERE a > 0 GROUP BY (a, t.b) USING KEY",
        "SELECT a FROM t ORDER BY a ASC, t.b DESC USING KEY",
        "SELECT a FROM t LIMIT (5 SECS)",
        "SELECT a FROM t LIMIT 70000 ROWS",
        "SELECT a FROM t FOR UPDATE",
        "SELECT a, b FROM t FOR UPDATE OF b",
        "SELECT * FROM t CROSS JOIN u",
        "SELECT * FROM t NATURAL JOIN u",
        "SELECT * FROM t NAT LEFT OUTER JOIN u",
        "SELECT * FROM t JOIN u USING (a)",
        "SELECT * FROM t INNER JOIN u ON t.a = u.a",
        "SELECT * FROM t RIGHT JOIN u ON t.a = u.a",
        "SELECT * FROM t RIGHT JOIN u",
        "SELECT * FROM t JOIN (u JOIN v ON u.d = v.x) ON t.a = u.a",
        "SELECT * FROM (t JOIN u ON t.a = u.a), v",
        "SELECT x FROM v WHERE y IN (SELECT a FROM u LIMIT 1)",
        "SELECT x FROM v WHERE y NOT IN (SELECT a FROM u LIMIT (1 ROWS))",
        "SELECT x FROM v WHERE EXISTS (SELECT * FROM u WHERE u.a = v.x)",
        "SELECT x FROM v WHERE y > ALL (SELECT d FROM u) AND y = ANY (SELECT a FROM t) OR x < SOME (SELECT e FROM x)",
        "SELECT x, (SELECT MAX(d) FROM u) FROM v",
        "SELECT a FROM t GROUP BY a HAVING a = SOME (SELECT d FROM u)",
        "SELECT a FROM t WHERE a IN (SELECT d FROM u WHERE d IN (SELECT x FROM v WHERE y = t.b))",
    };
    for (const char *text : accepted) {
        SCOPED_TRACE(text);
        std::string why;
        ASSERT_EQ(sOKAY, prepare(text, &why)) << why;
        ASSERT_NE(nullptr, pkt());
        EXPECT_EQ(sqlSELECT, s_->stype);
        EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz));
    }
}

// Clauses out of their order, and what a subquery may not have, stop the
// parse at the token out of place; so does a second statement.
TEST_F(QuerySyntax, ClausesOutOfOrderAreSyntaxErrors) {
    struct Case {
        const char *text;
        const char *token;
    };
    const Case cases[] = {
        {"SELECT a FROM t ORDER BY a WHERE a > 1", "WHERE"},
        {"SELECT a FROM t LIMIT 1 ORDER BY a", "ORDER"},
        {"SELECT a FROM t HAVING a > 1 GROUP BY a", "GROUP"},
        {"SELECT a FROM t FOR UPDATE LIMIT 1", "LIMIT"},
        {"SELECT a FROM t WHERE a > 1 FROM u", "FROM"},
        {"SELECT x FROM v WHERE y IN (SELECT a FROM u ORDER BY a)", "ORDER"},
        {"SELECT x FROM v WHERE y IN (SELECT a, d FROM u)", ","},
        {"SELECT x FROM v WHERE y IN (SELECT a FROM u FOR UPDATE)", "FOR"},
        {"SELECT 1; SELECT 2", "SELECT"},
        {"SELECT a FROM t LIMIT x", "X"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eSYNTAX, prepare(c.text));
        EXPECT_EQ(c.token, errorInfo());
        EXPECT_EQ(nullptr, s_->stmtpkt);
    }
}

// The checks made while the FROM list, the sort lists and subqueries are
// read, each with its code and text.
TEST_F(QuerySyntax, ParseChecksRaiseTheirCodes) {
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *info;
    };
    const Case cases[] = {
        {"SELECT * FROM t JOIN u ON t.a = u.a RIGHT JOIN v ON v.x = t.a", eSQL_OUTERJOIN, ""},
        {"SELECT * FROM t JOIN u RIGHT JOIN v", eSQL_OUTERJOIN, ""},
        {"SELECT * FROM t, u RIGHT JOIN v ON v.x = t.a", eSQL_OUTERJOIN, ""},
        {"SELECT * FROM t LEFT JOIN (u JOIN v ON u.d = v.x) ON t.a = u.a", eSQL_OUTERJOIN, ""},
        // Two tables to be NULL-extended together: no plan does that.
        {"SELECT * FROM t LEFT JOIN u ON t.a = u.a RIGHT OUTER JOIN v ON v.x = u.d", eSQL_OUTERJOIN,
         "the optional side of an outer join is one table"},
        {"SELECT * FROM t RIGHT JOIN u ON t.a = u.a NATURAL RIGHT JOIN x", eSQL_OUTERJOIN,
         "the optional side of an outer join is one table"},
        {"SELECT * FROM t FULL JOIN u ON t.a = u.a", eSYNTAX, "full outer joins not supported"},
        {"SELECT * FROM t FULL OUTER JOIN u ON t.a = u.a", eSYNTAX, "full outer joins not supported"},
        {"SELECT * FROM t NATURAL JOIN v", eSQL_NOJOINCOLMATCH, ""},
        {"SELECT * FROM t NATURAL JOIN (u CROSS JOIN x)", eSQL_DUPJOINCOL, "A"},
        {"SELECT * FROM t JOIN v USING (a)", eSQL_NOJOINCOLMATCH, "A"},
        {"SELECT * FROM v JOIN t USING (a)", eSQL_NOJOINCOLMATCH, "A"},
        {"SELECT * FROM t JOIN u USING (a, d)", eSQL_NOJOINCOLMATCH, "D"},
        {"SELECT a FROM t ORDER BY 2", eSQL_SORTCOLREF, ""},
        {"SELECT a FROM t ORDER BY 0", eSQL_SORTCOLREF, ""},
        {"SELECT a, b FROM t GROUP BY 1, 3", eSQL_SORTCOLREF, ""},
        {"SELECT x FROM v WHERE y IN (SELECT a FROM u LIMIT 2)", eSYNTAX, "only LIMIT(1) is allowed in a subquery"},
        {"SELECT x FROM v WHERE y IN (SELECT a FROM u LIMIT (1 SECS))", eSYNTAX,
         "only LIMIT(1) is allowed in a subquery"},
        {"SELECT 1 FROM (SELECT 2)", eSQL_TBD, "SELECT in FROM clause not supported"},
        {"SELECT 1 FROM t, (SELECT a FROM u)", eSQL_TBD, "SELECT in FROM clause not supported"},
        {"SELECT * FROM u WHERE d = DATE 12", eSYNTAX, "expecting 'DATE string'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.code, prepare(c.text));
        EXPECT_EQ(c.info, errorInfo());
        EXPECT_EQ(nullptr, s_->stmtpkt);
    }
}

// A table the prescan did not enter (it stops reading joins nested too
// deep) is an error naming the table at its position, never a table taken
// to be missing.
TEST_F(QuerySyntax, TablesThePrescanCouldNotReadAreErrors) {
    constexpr int kDepth = 70;
    std::string text = "SELECT 1 FROM ";
    for (int i = 0; i < kDepth; ++i) text += "(t c" + std::to_string(i) + " JOIN ";
    text += "u";
    for (int i = 0; i < kDepth; ++i) text += " ON 1 = 1)";
    EXPECT_EQ(eSYNTAX, prepare(text.c_str()));
    const std::string info = errorInfo();
    EXPECT_TRUE(info == "T" || info == "U") << info;
    const auto at = errorPosition();
    EXPECT_EQ(1, at.first);
    ASSERT_GT(at.second, 0); // a syntax error of the parser has no column
    EXPECT_EQ(0, text.compare(static_cast<size_t>(at.second - 1), 1, info == "T" ? "t" : "u"));
    // Nested less deeply, the same joins prepare.
    text = "SELECT 1 FROM ";
    for (int i = 0; i < 5; ++i) text += "(t c" + std::to_string(i) + " JOIN ";
    text += "u";
    for (int i = 0; i < 5; ++i) text += " ON 1 = 1)";
    std::string why;
    EXPECT_EQ(sOKAY, prepare(text.c_str(), &why)) << why;
}

// The flag words, limit and unit a query's clauses leave in its packet.
TEST_F(QuerySyntax, QuantifiersLimitsAndForClausesReachThePacket) {
    struct Case {
        const char *text;
        uint16_t flags; // of ZSQL_SF_QUANTIFIER | ZSQL_SF_SNAPSHOT | ZSQL_SF_FORUPDATE
        uint64_t limit;
        uint32_t unit;
    };
    const Case cases[] = {
        {"SELECT a FROM t", 0, 0, uNONE},
        {"SELECT ALL a FROM t", 0, 0, uNONE},
        {"SELECT DISTINCT a FROM t", 1, 0, uNONE},
        {"SELECT FIRST a FROM t", 2, 0, uNONE},
        {"SELECT a FROM t LIMIT 7", 0, 7, uROWS},
        {"SELECT a FROM t LIMIT (5 SECS)", 0, 5, uSECS},
        {"SELECT a FROM t LIMIT 3 MINS", 0, 3, uMINS},
        {"SELECT a FROM t LIMIT (250 MSECS)", 0, 250, uMSECS},
        {"SELECT a FROM t LIMIT 5000000000", 0, 5000000000ull, uROWS},
        {"SELECT a FROM t FOR SNAPSHOT", ZSQL_SF_SNAPSHOT, 0, uNONE},
        {"SELECT a FROM t LIMIT 2 FOR UPDATE", ZSQL_SF_FORUPDATE, 2, uROWS},
    };
    const uint16_t mask = ZSQL_SF_QUANTIFIER | ZSQL_SF_SNAPSHOT | ZSQL_SF_FORUPDATE;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        ASSERT_EQ(sOKAY, prepare(c.text, &why)) << why;
        EXPECT_EQ(c.flags, pkt()->flags & mask);
        EXPECT_EQ(c.limit, pkt()->limit);
        EXPECT_EQ(c.unit, pkt()->unit);
    }
}

// FOR UPDATE OF names the columns that may be updated.
TEST_F(QuerySyntax, ForUpdateOfMarksItsColumns) {
    ASSERT_EQ(sOKAY, prepare("SELECT a, b, c FROM t FOR UPDATE OF c, a"));
    EXPECT_EQ(1u, rcol(0)->updateable);
    EXPECT_EQ(0u, rcol(1)->updateable);
    EXPECT_EQ(1u, rcol(2)->updateable);
    EXPECT_EQ(eSQL_FORUPDCOL, prepare("SELECT a, b FROM t FOR UPDATE OF c"));
    EXPECT_EQ("C", errorInfo());
}

// The conditions of inner joins are and-ed into the WHERE code: NATURAL
// and USING equalities of the common columns, ON conditions as written,
// and the WHERE condition after them. An outer join's equalities are
// tested at its inner table's step (the preserved table's column first,
// the step after the preserved table's, even for a RIGHT JOIN whose inner
// table is named first). Column references are numbered in order of use:
// the select list's first. (Planned as full scans, so that no access
// method takes a condition out of the code.)
TEST_F(QuerySyntax, JoinsAddTheirConditions) {
    struct ScanPlansOn {
        ScanPlansOn() { sscForceScanPlans(true); }
        ~ScanPlansOn() { sscForceScanPlans(false); }
    } scans;
    struct Case {
        const char *text;
        const char *where;
        const char *inner; // the outer-join step's condition
    };
    const Case cases[] = {
        {"SELECT b FROM t CROSS JOIN u", "", ""},
        {"SELECT b FROM t, u", "", ""},
        {"SELECT b FROM t NATURAL JOIN u", "read 1;read 2;eq", ""},
        {"SELECT b FROM t NATURAL INNER JOIN u", "read 1;read 2;eq", ""},
        {"SELECT b FROM t NATURAL LEFT JOIN u", "", "read 1;read 2;eq"},
        {"SELECT b FROM t NATURAL RIGHT JOIN u", "", "read 2;read 1;eq"},
        {"SELECT b FROM t JOIN u USING (a)", "read 1;read 2;eq", ""},
        {"SELECT b FROM t LEFT JOIN u USING (a)", "", "read 1;read 2;eq"},
        {"SELECT d FROM u JOIN x USING (a)", "read 1;read 2;eq", ""},
        {"SELECT b FROM t LEFT JOIN u ON t.a = u.a", "", "read 1;read 2;eq"},
        {"SELECT b FROM t LEFT JOIN u ON u.a = t.a", "", "read 2;read 1;eq"},
        {"SELECT b FROM t RIGHT JOIN u ON t.a = u.a", "", "read 2;read 1;eq"},
        {"SELECT b FROM t JOIN u ON u.a = t.a", "read 1;read 2;eq", ""},
        {"SELECT b FROM t JOIN u USING (a) WHERE b > d", "read 1;read 2;eq;skipif 0;read 0;read 3;gt;and", ""},
        {"SELECT b FROM t NATURAL JOIN (u CROSS JOIN v)", "read 1;read 2;eq", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        ASSERT_EQ(sOKAY, prepare(c.text, &why)) << why;
        EXPECT_EQ(c.where, whereCode());
        std::string inner;
        int32_t preservedStep = -1;
        for (uint16_t i = 0; i < pkt()->notabs; i++) {
            const XP_STEP st = step(i);
            if ((st.flags & XP_OUTERJOIN) == 0) continue;
            inner = codeAt(st.wherepos);
            preservedStep = st.depstep;
            EXPECT_LT(st.depstep, i) << "the preserved table's step comes first";
            EXPECT_NE(step(static_cast<uint16_t>(st.depstep)).tabdataNdx, st.tabdataNdx);
        }
        EXPECT_EQ(c.inner, inner);
        EXPECT_EQ(std::string(c.inner).empty(), preservedStep < 0);
    }
}

// Names resolve against the FROM tables: unqualified to the first table
// that has the column, qualified by a correlation name or the table's own
// name when it has none; the FROM tables are numbered in the order written.
TEST_F(QuerySyntax, NamesResolveToTheirTables) {
    struct Want {
        uint16_t entry;
        uint16_t column;
    };
    struct Case {
        const char *text;
        Want cols[2];
    };
    const Case cases[] = {
        {"SELECT a, d FROM t, u", {{0, 0}, {1, 1}}},
        {"SELECT u.a, t.a FROM t, u", {{1, 0}, {0, 0}}},
        {"SELECT a, b FROM u, t", {{0, 0}, {1, 1}}},
        {"SELECT l.b, r.a FROM t l, u AS r", {{0, 1}, {1, 0}}},
        // a correlation name that is the other table's name, in other case
        {"SELECT u.c, T.d FROM t AS U, u AS t", {{0, 2}, {1, 1}}},
        {"SELECT Q.T.c, q.u.d FROM q.t, Q.U", {{0, 2}, {1, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        ASSERT_EQ(sOKAY, prepare(c.text, &why)) << why;
        ASSERT_GE(pkt()->notcols, 2);
        for (uint16_t i = 0; i < 2; ++i) {
            EXPECT_EQ(c.cols[i].entry, tcol(i).tabdataNdx) << i;
            EXPECT_EQ(c.cols[i].column, tcol(i).colNdx) << i;
        }
    }
}

// A result column's alias answers an unqualified name in WHERE and in
// ORDER BY.
TEST_F(QuerySyntax, ResultAliasesAnswerInWhereAndOrderBy) {
    std::string why;
    ASSERT_EQ(sOKAY, prepare("SELECT a + 1 AS n, b FROM t WHERE n > 2 ORDER BY n DESC", &why)) << why;
    EXPECT_EQ("fetch 0;value;gt", whereCode());
    EXPECT_EQ(2, pkt()->norcols); // ORDER BY n is the result column, not a hidden one
    // A qualified name is a table's column, never an alias.
    EXPECT_EQ(eSQL_NOCOLUMN, prepare("SELECT a + 1 AS n FROM t WHERE t.n > 2"));
}

// Subscripts and ARRAY_MAX_CARDINALITY take a query column's element count
// from its table.
TEST_F(QuerySyntax, ArrayColumnsOfQueries) {
    std::string why;
    EXPECT_EQ(sOKAY, prepare("SELECT v[2], ARRAY_MAX_CARDINALITY(v) FROM ar WHERE v[1] > s", &why)) << why;
    EXPECT_EQ(eSQL_NOTARRAY, prepare("SELECT s[1] FROM ar"));
    EXPECT_EQ("S", errorInfo());
    EXPECT_EQ(eSQL_NOTARRAY, prepare("SELECT ARRAY_MAX_CARDINALITY(s) FROM ar"));
    EXPECT_EQ("S", errorInfo());
}

// A name that resolves nowhere is an error naming it, at its own line and
// column.
TEST_F(QuerySyntax, UnknownNamesAreReportedWhereTheyStand) {
    struct Case {
        const char *text;
        const char *info;
        int32_t line;
        int32_t column;
    };
    const Case cases[] = {
        {"SELECT nope FROM t", "NOPE", 1, 8},
        {"SELECT a, t.nope FROM t", "T.NOPE", 1, 11},
        {"SELECT a FROM t\nWHERE  zz > 1", "ZZ", 2, 8},
        {"SELECT a FROM t AS s WHERE t.a > 1", "T.A", 1, 28},
        {"SELECT d FROM t", "D", 1, 8},
        {"SELECT a FROM t WHERE a IN (SELECT zz FROM u)", "ZZ", 1, 36},
        {"SELECT other.t.a FROM t", "OTHER.T.A", 1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eSQL_NOCOLUMN, prepare(c.text));
        EXPECT_EQ(c.info, errorInfo());
        EXPECT_EQ(std::make_pair(c.line, c.column), errorPosition());
    }
}

// A top-level expression column is headed by its text as the lexer saved
// it since SELECT or the comma (names as written, single
// blanks, without the word that ends it); an alias names the column
// instead; subqueries save no headings of their own.
TEST_F(QuerySyntax, HeadingsAreTheSavedTextOfEachItem) {
    struct Case {
        const char *text;
        const char *headings[3];
    };
    const Case cases[] = {
        {"SELECT a + 1 FROM t", {"a + 1"}},
        {"SELECT a   +   1, b * 2 FROM t", {"a + 1", "b * 2"}},
        {"SELECT a + 1 AS n, (b * a) FROM t WHERE a > 0", {"N", "(b * a)"}},
        {"SELECT a + 1 n, b - 1 FROM t ORDER BY 1", {"N", "b - 1"}},
        {"SELECT FIRST a + 1, HIDE b + 2 FROM t", {"a + 1", "b + 2"}},
        {"SELECT DISTINCT a * 2 FROM t", {"a * 2"}},
        {"select A + b, c x from t", {"A + b", "X"}},
        // the prescan of a subquery reads ahead through the lexer: only what
        // the grammar reads is saved, SELECT and FROM left out
        {"SELECT a + 1, (SELECT MAX(d) FROM u), b + 1 FROM t", {"a + 1", "( MAX(d) u)", "b + 1"}},
        {"SELECT 1 + 2 ORDER BY 1", {"1 + 2"}},
        {"SELECT 1 + 2", {"1 + 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        ASSERT_EQ(sOKAY, prepare(c.text, &why)) << why;
        for (uint16_t i = 0; i < 3 && i < pkt()->norcols; ++i) {
            if (c.headings[i] != nullptr) {
                EXPECT_EQ(c.headings[i], heading(i)) << i;
            }
        }
    }
}

// Memory running out anywhere in a query's parse fails the prepare with
// eNOMEMORY and leaves no packet, no open block and no tag behind.
TEST_F(QuerySyntax, AllocationFailuresLeaveNoQueryBehind) {
    const char *const texts[] = {
        "SELECT FIRST b + 1 AS n, (SELECT MAX(d) FROM u WHERE u.a = t.a) FROM t NATURAL LEFT JOIN u "
        "JOIN v ON v.x = b WHERE b IN (SELECT e FROM x LIMIT 1) ORDER BY n DESC, 2 LIMIT (9 SECS)",
        "SELECT b, COUNT(*) FROM t JOIN u USING (a) GROUP BY b, t.a USING KEY HAVING COUNT(*) > 1 FOR SNAPSHOT",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const size_t failures = kivtest::prepareUnderFailingAllocations(
            s_, text, [&] { EXPECT_EQ(sOKAY, pktValidate(s_->stmtpkt, s_->stmtsz)); });
        EXPECT_GE(failures, 20u);
    }
}

} // namespace
