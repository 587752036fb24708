// ddl_grammar_test.cpp - the DDL language end to end through a session on
// the real grammar: declared types and their defaults, literals and
// defaults, keys and references with their actions and forward references,
// CHECK texts, temporary tables, indexes, drops and alterations, the error
// productions with their codes and positions, and live DDL through a
// recording fake of the core engine's callbacks.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "../actions/live_fake.h"
#include "../session/session_fixture.h"
#include "base/types/bcd.h"
#include "psp/memory/allocator.h"
#include "psp/system/fault_inject.h"
#include "psp/psp.h"
#include "ddl/entry/ddl_begin.h"
#include "ddl/session/ddl_session.h"
#include "base/schema/schema.h"

namespace {

using kivtest::LiveFake;

// A session on the DDL grammar, creating a database of its own.
class DdlGrammar : public ::testing::Test {
  protected:
    // A session that a test left open is ended here, and its result is dropped because the test
    // may have left errors or a waiting reference in it. The schema exists only after end() has
    // stored it, so both pointers are tested on their own. This runs before the members are
    // destroyed, so err and cattag outlive the session and the schema.
    void TearDown() override {
        if (ddl != nullptr) (void)ddlEndEx(ddl, KIV_FALSE, nullptr);
        if (sch != nullptr) sch_destroy(sch);
    }

    // Starts the session under the database name "db", which qualified names such as db.t in the
    // tests rely on. The two callback tables of the fake go in together or not at all. A failed
    // ASSERT leaves only this function, not the test that called it.
    void open(const char *options = nullptr, SCH_INFO on = nullptr, LiveFake *live = nullptr) {
        ASSERT_EQ(sOKAY,
                  ddlBegin("db", on, cattag, nullptr, nullptr, err.h, options, live != nullptr ? &live->val : nullptr,
                           live != nullptr ? &live->dyn : nullptr, &ddl));
    }
    KIV_RETCODE exec(const char *text) {
        if (ddl == nullptr) open();
        return ddlExecDirectEx(ddl, text, 1);
    }
    // Runs every statement, expecting each to succeed, and ends the session.
    SCH_INFO compile(const std::vector<const char *> &stmts) {
        // EXPECT rather than ASSERT lets the remaining statements run after a failure, and each
        // failing one is reported with its text and the last error's information.
        for (const char *s : stmts) {
            const KIV_RETCODE rc = exec(s);
            EXPECT_EQ(sOKAY, rc) << s << ": " << err.last().info;
        }
        return end();
    }
    // Ends the session and keeps the resulting schema in sch, which TearDown destroys, so callers
    // must not free the returned pointer. The member ddl is cleared first, or TearDown would end
    // the same session a second time. The check is an EXPECT because ASSERT returns without a
    // value, which a function returning SCH_INFO cannot do.
    SCH_INFO end() {
        KIV_DDL d = ddl;
        ddl = nullptr;
        SCH_INFO out = nullptr;
        const KIV_RETCODE rc = ddlEndEx(d, KIV_FALSE, &out);
        EXPECT_EQ(sOKAY, rc) << err.last().info;
        sch = out;
        return out;
    }

    // Searches the finished schema, so it finds nothing until end() or compile() has run. Slots
    // are counted from 1 up to but not including next_table, and empty ones are skipped. The
    // comparison ignores case because the tests write names in lower case while the parser reports
    // them in upper case.
    SCH_TBL_INFO table(const char *name) const {
        for (KIV_TBL_INDEX t = 1; sch != nullptr && t < sch->next_table; ++t)
            if (sch->tables[t] != nullptr && strcasecmp(sch->tables[t]->name, name) == 0) return sch->tables[t];
        return nullptr;
    }
    // Gives nullptr both for a missing table and for a missing column, so a test for a dropped
    // column should also look at something that must still be there.
    SCH_COL_INFO_C column(const char *tab, const char *col) const {
        SCH_TBL_INFO t = table(tab);
        return t != nullptr ? sch_find_col_by_name(t, col) : nullptr;
    }

    // Collects what the session raises: last() feeds the failure messages, and the raised list
    // lets tests check code, text, line and column.
    kivtest::ErrorHandle err;
    kivtest::Tag cattag;
    // Set while a session is open; a test that ends the session by hand must clear it first.
    KIV_DDL ddl = nullptr;
    // Stays nullptr while the session runs. Tests that look at the schema between statements go
    // through ddl->sch or ddl->curTab instead.
    SCH_INFO sch = nullptr;
};

// ---- declared types -------------------------------------------------------------

struct TypeCase {
    // The type as written after the column name, including any length, scale or array part.
    const char *decl;
    KIV_TYPE type;
    // Compared with sch_type_length: bytes for character and binary types, the precision for
    // DECIMAL, and 0 for types declared without a length.
    uint16_t length;
    // 0 stands for a column that is not an array.
    uint16_t elts;
    // Compared only when the type is KIV_BCD; in the other rows the 0 is a filler.
    uint8_t scale;
};

// Inherits the session helpers from DdlGrammar and takes one row of the table per test, so each
// declaration is compiled in a session of its own.
class DeclaredTypes : public DdlGrammar, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DeclaredTypes, GiveTheColumnItsType) {
    const TypeCase &c = GetParam();
    // The string needs a name of its own: compile() takes bare character pointers, and the buffer
    // has to live until it returns.
    const std::string stmt = std::string("CREATE TABLE t (id INT32, c ") + c.decl + ")";
    ASSERT_NE(nullptr, compile({stmt.c_str()}));
    SCH_COL_INFO_C col = column("t", "c");
    ASSERT_NE(nullptr, col);
    EXPECT_EQ(c.type, sch_col_data_type(col)) << c.decl;
    EXPECT_EQ(c.length, sch_type_length(sch_col_type_c(col))) << c.decl;
    EXPECT_EQ(c.elts, sch_col_num_elems(col)) << c.decl;
    if (c.type == KIV_BCD) {
        EXPECT_EQ(c.scale, sch_col_scale(col)) << c.decl;
    }
}

// Worked lengths: CHAR(10) gives 10 * 4 + 1 = 41, CHAR VARYING(3) gives 13 and WVARCHAR(2) gives
// 9, while BINARY(8) stays 8 as it has no terminator. DECIMAL alone takes precision and scale 32,
// but DECIMAL(10) has scale 0. The array case split over several literals spells its brackets as
// trigraphs; splitting between the question marks keeps the C++ compiler from replacing them, so
// the DDL parser receives the trigraphs themselves.
INSTANTIATE_TEST_SUITE_P(
    Table, DeclaredTypes,
    ::testing::Values(
        // CHAR alone is one byte, WCHAR/TCHAR alone one wide character.
        TypeCase{"CHAR", KIV_INT8, 0, 0, 0}, TypeCase{"WCHAR", KIV_UINT32, 0, 0, 0},
        TypeCase{"TCHAR", KIV_UINT32, 0, 0, 0},
        // A character length of n holds n characters of up to 4 bytes and the terminator.
        TypeCase{"CHAR(10)", KIV_CHAR, 41, 0, 0}, TypeCase{"VARCHAR(10)", KIV_VARCHAR, 41, 0, 0},
        TypeCase{"CHAR VARYING(3)", KIV_VARCHAR, 13, 0, 0}, TypeCase{"WVARCHAR(2)", KIV_WVARCHAR_UTF8, 9, 0, 0},
        TypeCase{"BINARY(8)", KIV_BINARY, 8, 0, 0}, TypeCase{"VARBINARY(300)", KIV_VARBINARY, 300, 0, 0},
        TypeCase{"DECIMAL", KIV_BCD, 32, 0, 32}, TypeCase{"DECIMAL(10)", KIV_BCD, 10, 0, 0},
        TypeCase{"DECIMAL(10, 2)", KIV_BCD, 10, 0, 2}, TypeCase{"DEC(5,1)", KIV_BCD, 5, 0, 1},
        TypeCase{"INT32 ARRAY[4]", KIV_INT32, 0, 4, 0},
        TypeCase{"INT32 ARRAY ?"
                 "?(4?"
                 "?)",
                 KIV_INT32, 0, 4, 0},
        TypeCase{"DOUBLE PRECISION", KIV_DOUBLE, 0, 0, 0}, TypeCase{"REAL", KIV_FLOAT, 0, 0, 0},
        TypeCase{"UNSIGNED BIGINT", KIV_UINT64, 0, 0, 0}, TypeCase{"UNSIGNED TINYINT", KIV_UINT8, 0, 0, 0},
        TypeCase{"SMALLINT", KIV_INT16, 0, 0, 0}, TypeCase{"BOOLEAN ARRAY[3]", KIV_BOOL, 0, 3, 0},
        TypeCase{"DATE", KIV_DATE, 0, 0, 0}, TypeCase{"TIMESTAMP WITH TIME ZONE", KIV_TIMESTAMPTZ, 0, 0, 0},
        TypeCase{"TIME WITHOUT TIME ZONE", KIV_TIME, 0, 0, 0}, TypeCase{"TIMETZ", KIV_TIMETZ, 0, 0, 0},
        TypeCase{"UUID", KIV_UUID, 0, 0, 0}, TypeCase{"CLOB", KIV_CLOB, 0, 0, 0},
        TypeCase{"LONG VARBINARY", KIV_BLOB, 0, 0, 0}, TypeCase{"CHAR LARGE OBJECT", KIV_CLOB, 0, 0, 0}));

// A statement that must fail, with the code it returns and, where given, the text that comes with
// it.
struct ErrorCase {
    const char *text;
    KIV_RETCODE code;
    const char *info; // nullptr: not checked
};

// Each row runs in a fresh session, so an error or a table left by one row cannot influence the
// next.
class StatementErrors : public DdlGrammar, public ::testing::WithParamInterface<ErrorCase> {};

// The statement fails with its code; the session then counts the error.
TEST_P(StatementErrors, RaiseTheirCode) {
    const ErrorCase &c = GetParam();
    // The rows lean on the shape of this table: id has a key to refer to, n has none and accepts
    // NULL, and code is a second name for a rename to collide with. Changing a column here changes
    // which error some rows meet.
    ASSERT_EQ(sOKAY, exec("CREATE TABLE base (id INT32 PRIMARY KEY, n INT32, code INT16 NOT NULL)"));
    EXPECT_EQ(c.code, exec(c.text)) << c.text;
    ASSERT_FALSE(err.raised.empty());
    // The code has to reach the caller twice, as the return value and in the error handle, and the
    // two must agree.
    EXPECT_EQ(c.code, err.raised.back().code) << c.text;
    if (c.info != nullptr) {
        // A syntax error's text goes on with what the parser expected.
        const std::string &info = err.raised.back().info;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. For example "missing ','?" accepts "missing ','?; expected one of ARRAY, CHECK,
        // ..." but not a longer message without the separator.
        EXPECT_TRUE(info == c.info || info.rfind(std::string(c.info) + "; expected ", 0) == 0)
            << c.text << ": " << info;
    }
}

// Several rows sit one step past a limit: precision and scale 33 where 32 is accepted, a length or
// array size of 65536 where 16 bits end at 65535, and -9223372036854775809, one below the smallest
// INT64. Names in the expected text are in upper case although the statements write them in lower
// case, so "nodomain" comes back as NODOMAIN. Rows with nullptr pin down the code alone.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementErrors,
    ::testing::Values(
        // Types.
        ErrorCase{"CREATE TABLE t (c VARCHAR)", eDDL_VARCHARLEN, "VARCHAR"},
        ErrorCase{"CREATE TABLE t (c BINARY)", eDDL_BINLEN, "BINARY"},
        ErrorCase{"CREATE TABLE t (c DECIMAL(33))", eRANGE, "precision"},
        ErrorCase{"CREATE TABLE t (c DECIMAL(10, 33))", eRANGE, "scale"},
        ErrorCase{"CREATE TABLE t (c VARCHAR(0))", eDDL_BADVARPREC, "precision cannot be zero"},
        ErrorCase{"CREATE TABLE t (c VARCHAR(65536))", eDDL_BADVARPREC, "precision too large"},
        ErrorCase{"CREATE TABLE t (c INT32 ARRAY[65536])", eDDL_SYNTAX, "array size too large"},
        ErrorCase{"CREATE TABLE t (c INT32 ARRAY(4))", eDDL_SYNTAX, "expecting '['"},
        ErrorCase{"CREATE TABLE t (c DATE ARRAY[2])", eDDL_NOARRAYS, nullptr},
        ErrorCase{"CREATE TABLE t (INT32)", eDDL_COLTYPE, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 b INT32)", eDDL_COLDECL, "missing ','?"},
        ErrorCase{"CREATE TABLE t (a nodomain)", eDDL_BADDATATYPE, "NODOMAIN"},
        // Defaults: 200 is typed UINT8, which an INT8 column does not take.
        ErrorCase{"CREATE TABLE t (a INT8 DEFAULT 200)", eDDL_INVDEF, "A"},
        ErrorCase{"CREATE TABLE t (a INT32 DEFAULT CURRENT)", eDDL_DEFCURRENT, nullptr},
        ErrorCase{"CREATE TABLE t (a INT64 DEFAULT AUTO)", eDDL_DEFAUTO, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 DEFAULT)", eMISSINGLITERAL, "DEFAULT spec"},
        ErrorCase{"CREATE TABLE t (a UUID DEFAULT UUID 'nope')", eINVLITERAL, "invalid uuid/uuid specification"},
        ErrorCase{"CREATE TABLE t (a INT64 DEFAULT -9223372036854775809)", eINVLITERAL,
                  "value doesn't fit into int64_t"},
        ErrorCase{"CREATE TABLE t (a INT32 NOT NULL DEFAULT NULL)", eDDL_NULLCONFLICT, "A"},
        // Tables.
        ErrorCase{"CREATE TABLE base (id INT32)", eDDL_DUPTABNAME, nullptr},
        ErrorCase{"CREATE CIRCULAR TABLE t (a INT32)", eDDL_NOMAXROWS, "T"},
        ErrorCase{"CREATE TABLE t MAXROWS 0 (a INT32)", eDDL_MAXROWSVALUE, "T"},
        ErrorCase{"CREATE VIRTUAL TABLE v (a CLOB)", eDDL_NOBLOBS, nullptr},
        // Keys and references.
        ErrorCase{"CREATE TABLE t (a INT32 PRIMARY KEY, b INT32, PRIMARY KEY (b))", eDDL_HASPRIKEY, "T"},
        ErrorCase{"CREATE TABLE t (a INT32, UNIQUE USING HASH (a ASC))", eDDL_NOHASHORDER, "A"},
        ErrorCase{"CREATE TABLE t (a INT32, KEY USING HASH (a))", eDDL_NONUNIQUEHASH, "T"},
        ErrorCase{"CREATE TABLE t (a INT32 ARRAY[3] KEY USING R_TREE)", eDDL_BADRTREELEN, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 REFERENCES base (n))", eDDL_NOPRIKEY, "no key of BASE has the columns (N)"},
        ErrorCase{"CREATE TABLE t (a INT32, UNIQUE(a) , b INT32 REFERENCES t(a))", eDDL_REFNULL, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 CONSTRAINT base_pk CHECK (a > 0), CONSTRAINT base_pk UNIQUE (a))",
                  eDDL_CONSTRNAME, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32, KEY USING SPLAY (a))", eDDL_INDEXMETHOD, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32, KEY a)", eDDL_KEYSPEC, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32, FOREIGN KEY a)", eDDL_FORKEYSPEC, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 REFERENCES base ON DELETE NOTHING)", eDDL_ONACTION, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 REFERENCES base ORDER BY a)", eDDL_ORDERBY, "expecting '('"},
        ErrorCase{"CREATE TABLE t (a INT32 CONSTRAINT c1 DISPLAY)", eDDL_COLCONSTRAINT, "C1"},
        // CHECK and DISPLAY.
        ErrorCase{"CREATE TABLE t (a INT32 CHECK a > 0)", eDDL_CONDEXPR, "expecting '('"},
        ErrorCase{"CREATE TABLE t (a INT32 CHECK (a > 0 AND))", eDDL_CONDEXPR, nullptr},
        ErrorCase{"CREATE TABLE t (a INT32 CHECK (a 5))", eDDL_CONDEXPR, "invalid relational operator"},
        ErrorCase{"CREATE TABLE t (a INT32 DISPLAY 5)", eDDL_DISPLAY, "expecting '('"},
        ErrorCase{"CREATE TABLE t (a INT32 DISPLAY (5))", eDDL_DISPLAY, nullptr},
        // Altering and dropping.
        ErrorCase{"ALTER TABLE base FROBNICATE", eDDL_ALTERACT, "ALTER TABLE"},
        ErrorCase{"ALTER TABLE base ALTER 5", eDDL_ALTERCOL, nullptr},
        ErrorCase{"ALTER TABLE base ALTER n FROB", eDDL_ALTERACT, "ALTER COLUMN"},
        ErrorCase{"ALTER TABLE nope RENAME x", eTABNOTFOUND, "NOPE"},
        ErrorCase{"ALTER TABLE base DROP COLUMN nope", eCOLNOTFOUND, "NOPE"},
        ErrorCase{"ALTER TABLE base ALTER COLUMN n SET DATA TYPE INT16", eDDL_ALTERTYPE, "N"},
        ErrorCase{"ALTER TABLE base ALTER COLUMN n DROP NOT NULL", eDDL_DROPNOTNULL, nullptr},
        ErrorCase{"ALTER TABLE base ALTER COLUMN n RENAME code", eDDL_DUPCOLNAME, "CODE"},
        ErrorCase{"ALTER TABLE base DROP CONSTRAINT nope", eDDL_CONSTRNOTFOUND, "NOPE"},
        ErrorCase{"DROP TABLE base CASCADE", eNOTIMPLEMENTED, "DROP TABLE CASCADE"},
        ErrorCase{"DROP TABLE base SOFTLY", eDDL_ONACTION, nullptr},
        ErrorCase{"DROP DOMAIN nope", eDDL_DOMNOTFOUND, "NOPE"},
        ErrorCase{"DROP INDEX base.nope", eDDL_CONSTRNOTFOUND, "NOPE"},
        // One statement per parse: the second CREATE is a syntax error.
        ErrorCase{"CREATE TABLE x (a INT32); CREATE TABLE y (a INT32)", eDDL_SYNTAX, nullptr},
        ErrorCase{"CREATE TABLE x (a INT32) garbage", eDDL_SYNTAX, nullptr}, ErrorCase{"FROB", eDDL_SYNTAX, nullptr}));

// The first statement and its semicolon are complete, so the error belongs to the second CREATE
// and not to the start of the text.
TEST_F(DdlGrammar, SyntaxErrorsNameTheTokenAndItsPlace) {
    ASSERT_EQ(eDDL_SYNTAX, exec("CREATE TABLE x (a INT32);\n  CREATE TABLE y (a INT32)"));
    const kivtest::Raised &r = err.raised.back();
    EXPECT_EQ("CREATE; expected the end of the statement", r.info);
    EXPECT_EQ(2, r.line);
    EXPECT_EQ(3, r.column);
}

// A syntax error says what the parser's tables expected where it stopped:
// the tokens of the state that found it and of the states it reduced into
// without looking at the token; one of them alone as "expected X".
TEST_F(DdlGrammar, SyntaxErrorsSayWhatWasExpected) {
    // Unlike ErrorCase, the text here is compared whole, including the list of expected tokens.
    struct Case {
        const char *text;
        KIV_RETCODE code;
        const char *info;
    };
    // The cases share one session, which goes on accepting statements after an error. Each uses
    // its own table name, so none can fail as a duplicate of an earlier one. Where the error has a
    // text of its own or names a token, that comes before "; expected"; otherwise the message
    // starts with "expected". Adding a clause to the grammar can change these lists.
    const Case cases[] = {
        {"CREATE TABEL a1 (x INT32)", eDDL_SYNTAX,
         "TABEL; expected one of CIRCULAR, DOMAIN, INDEX, TABLE, TEMPORARY, UNIQUE, VIRTUAL"},
        {"CREATE TABLE a2 (x INT32) FOO", eDDL_SYNTAX, "FOO; expected one of the end of the statement, ';'"},
        {"CREATE TABLE a3 (x INT32, FOREIGN KEY x)", eDDL_FORKEYSPEC, "expected '('"},
        {"CREATE TABLE a4 (x INT32, PRIMARY KEY x)", eDDL_KEYSPEC, "expected one of USING, '('"},
        {"CREATE TABLE a5 x INT32)", eDDL_SYNTAX, "X; expected one of MAXROWS, OF, '.', '('"},
        // More than eight are cut short.
        {"CREATE TABLE a6 (x INT32 ;", eDDL_COLDECL,
         "missing ','?; expected one of ARRAY, CHECK, CONSTRAINT, DEFAULT, DISPLAY, KEY, NOT, NULL, ..."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, exec(c.text)) << c.text;
        ASSERT_FALSE(err.raised.empty());
        EXPECT_EQ(c.info, err.raised.back().info) << c.text;
    }
}

// A precision of 40 is over the limit of 32. On the second line the blank is column 1, b is 2,
// DECIMAL runs from 4 to 10 and the parenthesis is 11, so column 12 is the number itself and not
// the start of the type.
TEST_F(DdlGrammar, ErrorsInsideATypeAreRaisedWhereTheyStand) {
    ASSERT_EQ(eRANGE, exec("CREATE TABLE t (a INT32,\n b DECIMAL(40))"));
    EXPECT_EQ(2, err.raised.back().line);
    EXPECT_EQ(12, err.raised.back().column);
}

// ---- statements that succeed -------------------------------------------------------

TEST_F(DdlGrammar, EmptyStatementsAndTheTrailingSemicolonAreOptional) {
    // The statements without content must return sOKAY too, which compile() checks one by one; the
    // ASSERT only sees that a schema came out in the end.
    ASSERT_NE(nullptr, compile({"", "  /* nothing */ ", ";", "CREATE TABLE a (x INT32)", "CREATE TABLE b (x INT32);"}));
    EXPECT_NE(nullptr, table("a"));
    EXPECT_NE(nullptr, table("b"));
}

// Here data, type, zone and display are used as names, while KEY before a parenthesis must still
// open a key clause.
TEST_F(DdlGrammar, NonReservedKeywordsServeAsNames) {
    ASSERT_NE(nullptr, compile({"CREATE TABLE data (type INT32, zone INT32, display INT32, KEY (type, zone))"}));
    EXPECT_NE(nullptr, column("data", "zone"));
    // One key over two columns counts once; reading the clause as a column would leave no key.
    EXPECT_EQ(1u, table("data")->num_keys);
}

TEST_F(DdlGrammar, DefaultsAreTypedByTheirLiteral) {
    // The literal's own type must fit the column: 200 is a UINT8 and goes into an INT16. The
    // smallest INT64 shows that the sign has to be converted together with the digits, since
    // 9223372036854775808 alone is one more than the largest INT64.
    ASSERT_NE(nullptr,
              compile({"CREATE TABLE t (i16 INT16 DEFAULT 200, neg INT32 DEFAULT -5, big INT64 DEFAULT "
                       "-9223372036854775808, d DECIMAL(10,2) DEFAULT -0.5, f DOUBLE DEFAULT -1.5E3, "
                       "s VARCHAR(5) DEFAULT 'hi', dd DATE DEFAULT '2024-01-31', dl DATE DEFAULT DATE '2024-02-01', "
                       "ts TIMESTAMP DEFAULT CURRENT, u UUID DEFAULT AUTO, b BOOLEAN DEFAULT TRUE, "
                       "n INT32 DEFAULT NULL)"}));
    EXPECT_STREQ("200", sch_col_defstr(column("t", "i16")));
    EXPECT_STREQ("-5", sch_col_defstr(column("t", "neg")));
    EXPECT_STREQ("-9223372036854775808", sch_col_defstr(column("t", "big")));
    EXPECT_EQ(KIV_DATE, sch_col_def(column("t", "dd"))->type);
    EXPECT_EQ(KIV_DATE, sch_col_def(column("t", "dl"))->type);
    // A plain string and a DATE literal must end up in the same form. January 31 and February 1
    // are adjacent days, so their stored values differ by exactly 1.
    EXPECT_EQ(sch_col_def(column("t", "dd"))->vt.dtv + 1, sch_col_def(column("t", "dl"))->vt.dtv);
    // CURRENT and AUTO are stored as marker types instead of values, so no time or UUID is fixed
    // when the table is declared.
    EXPECT_EQ(KIV_DEFAULT_CURRTIMESTAMP, sch_col_def(column("t", "ts"))->type);
    EXPECT_EQ(KIV_DEFAULT_AUTO, sch_col_def(column("t", "u"))->type);
    // DEFAULT NULL on a nullable column reads back as no default text; on a NOT NULL column it is
    // an error.
    EXPECT_EQ(nullptr, sch_col_defstr(column("t", "n")));
    const KIV_VALUE *d = sch_col_def(column("t", "d"));
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(KIV_BCD, d->type);
    double x = 0;
    // The decimal is converted to double for the comparison; -0.5 has an exact binary form, so
    // nothing is lost to rounding.
    ASSERT_EQ(sOKAY, kiv_bcdToDouble(d->vt.bcd, &x));
    EXPECT_DOUBLE_EQ(-0.5, x);
    EXPECT_DOUBLE_EQ(-1500.0, sch_col_def(column("t", "f"))->vt.dv);
}

TEST_F(DdlGrammar, ColumnClausesApplyInOrder) {
    // Column a carries its clauses one after the other, so the end of one must not swallow the
    // start of the next. The checks on b and c run through the condition forms: LIKE with ESCAPE,
    // IS NULL, BETWEEN, IN, NOT and function calls.
    ASSERT_NE(nullptr,
              compile({"CREATE TABLE t (id INT32 PRIMARY KEY, "
                       "a INT32 NOT NULL DEFAULT 7 CONSTRAINT a_pos CHECK (a >= 0 AND a <> 99) "
                       "DISPLAY(8, '%d'), "
                       "b VARCHAR(4) CHECK (b LIKE 'x%' ESCAPE '!' OR b IS NULL OR LENGTH(b) BETWEEN 1 AND 2), "
                       "c INT32 CHECK (c IN (1, 2, 3) AND NOT (c = 2) AND SUBSTRING(b FROM 1 FOR 2) = 'x'))"}));
    SCH_COL_INFO_C a = column("t", "a");
    EXPECT_TRUE(sch_col_not_null(a));
    EXPECT_STREQ("7", sch_col_defstr(a));
    // The stored text begins with the word CHECK, has its names in upper case and stops at the
    // closing parenthesis, so neither the constraint name nor DISPLAY leaks into it.
    EXPECT_STREQ("CHECK (A >= 0 AND A <> 99)", sch_col_check_str(a));
    EXPECT_STREQ("A_POS", sch_col_check_name(a));
    EXPECT_STREQ("%d", sch_col_format(a));
    EXPECT_EQ(8, sch_col_width(a));
    // For b and c it is enough that the condition was parsed and kept; its exact text is not
    // pinned down.
    EXPECT_NE(nullptr, sch_col_check_str(column("t", "b")));
    EXPECT_NE(nullptr, sch_col_check_str(column("t", "c")));
}

TEST_F(DdlGrammar, ReferenceActionsDefaultAsWritten) {
    ASSERT_NE(nullptr, compile({"CREATE TABLE p (id INT32 PRIMARY KEY)",
                                "CREATE TABLE c (a INT32 REFERENCES p ON DELETE CASCADE, "
                                "b INT32 REFERENCES p ON UPDATE SET NULL, "
                                "d INT32 REFERENCES p ON DELETE SET NULL ON UPDATE CASCADE, e INT32 REFERENCES p)"}));
    // Looks the reference up by its column in table c, so each check below names just the column.
    auto ref = [&](const char *col) { return sch_col_ref(column("c", col)); };
    ASSERT_NE(nullptr, ref("a"));
    // Column a gives only ON DELETE, so its update action falls back to RESTRICT; giving one
    // action must not set the other.
    EXPECT_EQ(KIV_REF_ACTION_RESTRICT, sch_ref_on_update(ref("a")));
    EXPECT_EQ(KIV_REF_ACTION_CASCADE, sch_ref_on_delete(ref("a")));
    EXPECT_EQ(KIV_REF_ACTION_SET_NULL, sch_ref_on_update(ref("b")));
    EXPECT_EQ(KIV_REF_ACTION_CASCADE, sch_ref_on_update(ref("d")));
    EXPECT_EQ(KIV_REF_ACTION_SET_NULL, sch_ref_on_delete(ref("d")));
    EXPECT_EQ(table("p"), sch_col_reftab(column("c", "e")));
}

// A reference to a table declared later is bound when that table comes,
// whatever kind of CREATE TABLE declares it.
TEST_F(DdlGrammar, ForwardReferencesAreCompletedByEveryKindOfTable) {
    // Each referenced table is declared in a different way, because each way has to bind the
    // references waiting for it. The one to p4 names column k, so it must find the unique key on
    // k, as p4 has no primary key; k is NOT NULL because a reference to a nullable key column is
    // refused. A reference left unbound would already fail the end of the session inside
    // compile().
    ASSERT_NE(nullptr, compile({"CREATE TABLE c (a INT32 REFERENCES p1, b INT32 REFERENCES p2, d INT32 REFERENCES p3, "
                                "e INT32 REFERENCES p4 (k))",
                                "CREATE TABLE p1 MAXROWS = 100 (id INT32 PRIMARY KEY)",
                                "CREATE CIRCULAR TABLE p2 OF MAXROWS 10 (id INT32 PRIMARY KEY)",
                                "CREATE VIRTUAL TABLE p3 (id INT32 PRIMARY KEY, name VARCHAR(10))",
                                "CREATE TABLE p4 (id INT32, k INT32 NOT NULL UNIQUE)"}));
    EXPECT_EQ(table("p1"), sch_col_reftab(column("c", "a")));
    EXPECT_EQ(table("p2"), sch_col_reftab(column("c", "b")));
    EXPECT_EQ(table("p3"), sch_col_reftab(column("c", "d")));
    EXPECT_EQ(table("p4"), sch_col_reftab(column("c", "e")));
    EXPECT_EQ(100u, sch_tbl_max_rows(table("p1")));
    EXPECT_TRUE(sch_tbl_circular(table("p2")));
    EXPECT_EQ(KIV_TABLE_VIRTUAL, sch_tbl_type(table("p3")));
    // The key of a virtual table gets its own method although the statement names none.
    EXPECT_EQ(KIV_KEY_METHOD_VIRTUAL, sch_key_method(sch_tbl_primary_key(table("p3"))));
}

TEST_F(DdlGrammar, ASelfReferenceBeforeItsKeyIsCompletedAtTheEndOfTheTable) {
    // When REFERENCES emp is read, the key on id has not been declared yet, so the reference
    // cannot be bound on the spot.
    ASSERT_NE(nullptr, compile({"CREATE TABLE emp (boss INT32 REFERENCES emp, id INT32 PRIMARY KEY)"}));
    EXPECT_EQ(table("emp"), sch_col_reftab(column("emp", "boss")));
}

TEST_F(DdlGrammar, AReferenceNeverDeclaredFailsTheEnd) {
    // The statement itself succeeds, since the table could still be declared by a later one.
    ASSERT_EQ(sOKAY, exec("CREATE TABLE c (a INT32\n REFERENCES nowhere)"));
    // The session is ended by hand because end() expects success. Clearing ddl first keeps
    // TearDown from ending it again.
    KIV_DDL d = ddl;
    ddl = nullptr;
    SCH_INFO out = nullptr;
    EXPECT_EQ(eDDL_NOREFDTABLE, ddlEndEx(d, KIV_FALSE, &out));
    EXPECT_EQ(nullptr, out);
    // The error points to the line of the REFERENCES clause, though it is raised only when the
    // session ends.
    EXPECT_EQ(2, err.raised.back().line);
}

TEST_F(DdlGrammar, RowidKeysAndKeyMethods) {
    // Each key asks for a different method, and the ROWID type alone selects one for the primary
    // key. The R-tree column has six elements; an array of three is refused with eDDL_BADRTREELEN.
    ASSERT_NE(nullptr, compile({"CREATE TABLE t (id ROWID PRIMARY KEY, a INT32 NOT NULL, b INT32, "
                                "box INT32 ARRAY[6] KEY USING R_TREE, "
                                "CONSTRAINT ab UNIQUE USING AVL_TREE (a DESC, b), UNIQUE USING HASH (b))",
                                "CREATE TABLE r (x ROWID NOT NULL REFERENCES t)"}));
    SCH_TBL_INFO t = table("t");
    const SCH_KEY_INFO_C pk = sch_tbl_primary_key(t);
    ASSERT_NE(nullptr, pk);
    EXPECT_EQ(KIV_KEY_METHOD_ROWID, sch_key_method(pk));
    std::vector<KIV_KEY_METHOD> methods;
    // Walks the key slots in order, skipping empty ones, so the expected list below checks the
    // order of declaration as well as the methods.
    for (KIV_KEY_INDEX k = 0; k < t->next_key; ++k)
        if (t->keys[k] != nullptr) methods.push_back(sch_key_method(t->keys[k]));
    EXPECT_EQ((std::vector<KIV_KEY_METHOD>{KIV_KEY_METHOD_ROWID, KIV_KEY_METHOD_RTREE, KIV_KEY_METHOD_AVL,
                                           KIV_KEY_METHOD_HASH}),
              methods);
    EXPECT_EQ(t, sch_col_reftab(column("r", "x")));
}

// CREATE TEMPORARY TABLE parses and changes nothing, also as the first
// statement of a session.
TEST_F(DdlGrammar, TemporaryTablesChangeNothing) {
    // The domain dom does not exist, and the statement still succeeds: names in a temporary table
    // are parsed but not looked up.
    ASSERT_EQ(sOKAY, exec("CREATE TEMPORARY TABLE tmp (a INT32 DEFAULT 1 PRIMARY KEY, b dom UNIQUE, "
                          "KEY (a), CONSTRAINT k2 UNIQUE (b))"));
    // Not even an empty schema is created when this is the first statement.
    EXPECT_EQ(nullptr, ddl->sch);
    EXPECT_EQ(nullptr, ddl->curTab);
    ASSERT_EQ(sOKAY, exec("CREATE TABLE t (a INT32)"));
    // The current table is remembered because statements without a table name, such as DROP INDEX
    // ic, act on it; a temporary table must not take its place.
    DDL_TABLE *cur = ddl->curTab;
    ASSERT_EQ(sOKAY, exec("CREATE TEMPORARY TABLE t2 (KEY (x))"));
    EXPECT_EQ(cur, ddl->curTab);
    ASSERT_NE(nullptr, end());
    EXPECT_EQ(nullptr, table("tmp"));
    EXPECT_EQ(nullptr, table("t2"));
}

TEST_F(DdlGrammar, DomainsWithEveryClause) {
    // The domain unused has no column of its type, so it can be dropped again, while the three
    // others are in use by table t.
    ASSERT_NE(nullptr, compile({"CREATE DOMAIN money AS DECIMAL(12,2) DEFAULT 0.00 CHECK (VALUE >= 0) "
                                "DISPLAY(12, '%.2f')",
                                "CREATE DOMAIN tag VARCHAR(10)", "CREATE DOMAIN flag BOOLEAN DEFAULT FALSE",
                                "CREATE TABLE t (price money, t tag, f flag)", "CREATE DOMAIN unused INT32",
                                "DROP DOMAIN unused"}));
    EXPECT_STREQ("MONEY", sch_dom_name(sch_col_domain(column("t", "price"))));
    // The condition is read from the column's type and not from the column, and it keeps VALUE as
    // the name of the value under test.
    EXPECT_STREQ("CHECK (VALUE >= 0)", sch_type_check_str(sch_col_type_c(column("t", "price"))));
    // A domain's character length holds its characters as a column's does.
    EXPECT_EQ(41, sch_type_length(sch_col_type_c(column("t", "t"))));
}

TEST_F(DdlGrammar, IndexesAreCreatedAndDroppedByName) {
    ASSERT_EQ(sOKAY, exec("CREATE TABLE t (a INT32, b INT32 NOT NULL)"));
    ASSERT_EQ(sOKAY, exec("CREATE INDEX ia ON t (a DESC)"));
    // The prefix db matches the name open() gives the session. UNIQUE is required here, as a hash
    // index without it is refused just below.
    ASSERT_EQ(sOKAY, exec("CREATE UNIQUE INDEX ib USING HASH ON db.t (b)"));
    EXPECT_EQ(eDDL_NONUNIQUEHASH, exec("CREATE INDEX ih USING HASH ON t (a)"));
    ASSERT_EQ(sOKAY, exec("DROP INDEX t.ia"));
    ASSERT_EQ(sOKAY, exec("DROP INDEX db.t.ib"));
    ASSERT_EQ(sOKAY, exec("CREATE INDEX ic ON t (b)"));
    ASSERT_EQ(sOKAY, exec("DROP INDEX ic")); // on the current table
    // A failed statement leaves the schema as it was before it; the entry
    // points, not the session, report it at the end.
    ASSERT_NE(nullptr, end());
    // The table has no primary key, so 0 means that ia, ib and ic are gone and that the refused ih
    // left nothing behind.
    EXPECT_EQ(0u, table("t")->num_keys);
}

TEST_F(DdlGrammar, AlterTableActions) {
    // The order matters: d gets a default, NOT NULL and a display format before each is taken away
    // again, and the foreign key to u is dropped before u is renamed. COLUMN is optional after ADD
    // and DROP, and ALTER TABLE without an action is accepted.
    ASSERT_NE(nullptr, compile({"CREATE TABLE t (id INT32 PRIMARY KEY, a INT32, b INT32, c INT32, d VARCHAR(5))",
                                "CREATE TABLE u (x INT32 PRIMARY KEY)", "ALTER TABLE t ADD COLUMN e INT64 DEFAULT 3",
                                "ALTER TABLE t ADD f INT32 NOT NULL", "ALTER TABLE t DROP COLUMN b",
                                "ALTER TABLE t DROP c", "ALTER TABLE t ALTER a RENAME aa",
                                "ALTER TABLE t ALTER d SET DEFAULT 'x'", "ALTER TABLE t ALTER d SET NOT NULL",
                                "ALTER TABLE t ALTER d SET DISPLAY(3, '%s')", "ALTER TABLE t ALTER d DROP DISPLAY",
                                "ALTER TABLE t ALTER d DROP DEFAULT", "ALTER TABLE t ALTER d DROP NOT NULL",
                                "ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (f) REFERENCES u",
                                "ALTER TABLE t DROP CONSTRAINT fk RESTRICT", "ALTER TABLE t ADD CHECK (id > 0)",
                                "ALTER TABLE u RENAME v", "ALTER TABLE t"}));
    EXPECT_EQ(nullptr, table("u"));
    EXPECT_NE(nullptr, table("v"));
    EXPECT_EQ(nullptr, column("t", "b"));
    EXPECT_EQ(nullptr, column("t", "c"));
    EXPECT_NE(nullptr, column("t", "aa"));
    EXPECT_STREQ("3", sch_col_defstr(column("t", "e")));
    SCH_COL_INFO_C d = column("t", "d");
    EXPECT_EQ(nullptr, sch_col_defstr(d));
    EXPECT_FALSE(sch_col_not_null(d));
    // Dropping the display resets the width from 3 to 0.
    EXPECT_EQ(0, sch_col_width(d));
    EXPECT_TRUE(sch_col_not_null(column("t", "f")));
    // Dropping the constraint removes the reference but leaves column f and its NOT NULL in place.
    EXPECT_EQ(nullptr, sch_col_ref(column("t", "f")));
    EXPECT_STREQ("CHECK (ID > 0)", sch_tbl_check_str(table("t")));
}

TEST_F(DdlGrammar, DropTableRemovesTheTable) {
    // The table c goes first, so nothing refers to p any more when p is dropped.
    ASSERT_NE(nullptr, compile({"CREATE TABLE p (id INT32 PRIMARY KEY)", "CREATE TABLE c (a INT32 REFERENCES p)",
                                "DROP TABLE c RESTRICT", "DROP TABLE p"}));
    EXPECT_EQ(nullptr, table("p"));
    EXPECT_EQ(nullptr, table("c"));
}

// ALTER DATABASE DEFAULT names the session's default database, whose
// catalog file "db.cat" does not exist here.
TEST_F(DdlGrammar, AlterDatabaseDefaultNamesTheDefaultDatabase) {
    // SCHEMA is accepted in place of DATABASE. The name reported is the one given to ddlBegin, so
    // it stays in lower case, while a name written in the statement comes back in upper case.
    EXPECT_EQ(eNODB, exec("ALTER SCHEMA DEFAULT"));
    EXPECT_EQ("db", err.raised.back().info);
    EXPECT_EQ(eNODB, exec("ALTER DATABASE nowhere_db"));
    EXPECT_EQ("NOWHERE_DB", err.raised.back().info);
}

// ---- live DDL ---------------------------------------------------------------------

TEST_F(DdlGrammar, LiveDdlTellsTheEngineAboutANewTableAndItsFailure) {
    LiveFake live;
    // Has to come before the first exec(), which would otherwise open a session without the
    // callbacks.
    open(nullptr, nullptr, &live);
    ASSERT_EQ(sOKAY, exec("CREATE TABLE t (a INT32 PRIMARY KEY)"));
    ASSERT_EQ(sOKAY, exec("CREATE VIRTUAL TABLE v (a INT32)"));
    ASSERT_EQ(sOKAY, exec("CREATE TEMPORARY TABLE tmp (a INT32 DEFAULT 1 KEY)"));
    // Every new column tells the engine its table's layout changes; only the
    // standard table is created in the engine.
    EXPECT_EQ((std::vector<std::string>{"convertCache T", "createTable T", "convertCache V"}), live.calls);
    // From here the fake refuses to create a table; its code must come back unchanged from the
    // statement, with the table's name as the text.
    live.fail("createTable", eNOMEMORY);
    EXPECT_EQ(eNOMEMORY, exec("CREATE TABLE u (a INT32)"));
    EXPECT_EQ("U", err.raised.back().info);
}

TEST_F(DdlGrammar, LiveDdlOnAnExistingTable) {
    LiveFake live;
    open(nullptr, nullptr, &live);
    ASSERT_EQ(sOKAY, exec("CREATE TABLE t (id INT32 PRIMARY KEY, a INT32)"));
    // Set by hand so that the statements below are treated as changes to a table the engine
    // already has, which brings in createKey and checkRows.
    ddl->alter_db = KIV_TRUE; // the database exists from here on
    // Forgets the calls made for the CREATE TABLE, so the list at the end starts with the first
    // ALTER.
    live.calls.clear();
    ASSERT_EQ(sOKAY, exec("ALTER TABLE t ADD UNIQUE (a)"));
    ASSERT_EQ(sOKAY, exec("ALTER TABLE t ADD b INT32"));
    live.fail("checkRows", eDDL_COLWITHDEFVAL);
    // Traced through the list below: ADD UNIQUE makes createKey, and b, which has no default,
    // makes a single convertCache. Column c makes convertCache and checkRows, and after the
    // refusal a second convertCache and dropCol undo it.
    EXPECT_EQ(eDDL_COLWITHDEFVAL, exec("ALTER TABLE t ADD c INT32 DEFAULT 1"));
    // Looks in the session's current table, because the fixture's own lookups need a finished
    // schema.
    EXPECT_EQ(nullptr, sch_find_col_by_name(ddl->curTab->ti, "C"));
    // The new key, a new column, and a column with a default that the
    // table's rows refuse: it is dropped again.
    EXPECT_EQ((std::vector<std::string>{"createKey 7", "convertCache T", "convertCache T", "checkRows T",
                                        "convertCache T", "dropCol C"}),
              live.calls);
}

} // namespace

namespace {

// DROP COLUMN of a column that carries its own REFERENCES drops the
// reference and then the column.
TEST_F(DdlGrammar, DroppingAColumnWithItsOwnReferenceDropsBoth) {
    // Two columns refer to the same table, so the drop must pick the reference by its column and
    // not by the table it points to.
    ASSERT_NE(nullptr, compile({"CREATE TABLE p (id INT32 PRIMARY KEY)",
                                "CREATE TABLE c (id INT32, a INT32 REFERENCES p, b INT32 REFERENCES p)",
                                "ALTER TABLE c DROP COLUMN a"}));
    EXPECT_EQ(nullptr, column("c", "a"));
    EXPECT_EQ(table("p"), sch_col_reftab(column("c", "b")));
    // Two references were declared and one is left; a reference that outlived its column would
    // still be counted here.
    EXPECT_EQ(1u, table("c")->num_refs);
}

// Running out of memory anywhere in a statement ends it with eNOMEMORY, or
// is absorbed (looking for a catalog file that is not there takes a name
// that may fail), and leaves nothing allocated once the session is gone.
TEST_F(DdlGrammar, EveryAllocationFailureEndsTheStatementCleanly) {
    // The statement mixes a key, a default, a check, a decimal, a composite key and a reference to
    // an undeclared table, so that allocations in many parts of the parser and the schema get
    // their turn to fail.
    const char *text = "CREATE TABLE t (id INT32 PRIMARY KEY, name VARCHAR(20) NOT NULL DEFAULT 'x' "
                       "CHECK (name <> ''), d DECIMAL(10,2) DEFAULT -1.5, r INT32 REFERENCES later, "
                       "UNIQUE (name, d DESC))";
    // One run without faults, which also makes the thread's own tag.
    auto attempt = [&](uint64_t n, bool *failed) {
        // Each attempt has a handle and a session of its own and leaves the fixture's members
        // alone, so whatever is still allocated afterwards comes from this run.
        kivtest::ErrorHandle h;
        KIV_DDL s = nullptr;
        // The session is opened before the fault is armed, so the counted allocations start with
        // the statement. EXPECT is used because the lambda returns a value.
        EXPECT_EQ(sOKAY, ddlBegin("db", nullptr, nullptr, nullptr, nullptr, h.h, nullptr, nullptr, nullptr, &s));
        // Makes the allocation with number n fail; 0 arms nothing and gives the run to compare
        // with.
        kiv::fault::failAllocAt(n);
        const KIV_RETCODE rc = ddlExecDirectEx(s, text, 1);
        *failed = kiv::fault::allocFailed();
        // The fault is disarmed before the session ends, so the cleanup is not hit by it. Whether
        // it struck has to be read before this call.
        kiv::fault::reset();
        std::string made;
        // A short description of the table is built only after success; a failed run returns an
        // empty string.
        if (rc == sOKAY && s->sch != nullptr && s->curTab != nullptr)
            made = std::to_string(s->curTab->ti->num_cols) + " cols " + std::to_string(s->curTab->ti->num_keys) +
                   " keys " +
                   std::string(sch_col_check_str(sch_find_col_by_name(s->curTab->ti, "NAME")) != nullptr ? "check"
                                                                                                         : "no check");
        (void)ddlEndEx(s, KIV_FALSE, nullptr); // the waiting reference fails the end; the session goes
        return std::make_pair(rc, made);
    };
    bool failed = false;
    const auto reference = attempt(0, &failed);
    ASSERT_EQ(sOKAY, reference.first);
    // The four columns are id, name, d and r; the two keys are the primary key and the UNIQUE over
    // name and d. The reference of r adds no key.
    ASSERT_EQ("4 cols 2 keys check", reference.second);
    // Counted after the first run, because the thread's tag made there stays; counting earlier
    // would make later runs look like a leak.
    const uint32_t tags = psp_liveTagCount();
    uint64_t n = 1;
    // Fails the first allocation, then the second, and so on, until n is past the last one and the
    // statement finishes without meeting the fault.
    for (;; ++n) {
        const auto result = attempt(n, &failed);
        // Checked before leaving the loop, so the final run without a failure is covered too.
        EXPECT_EQ(tags, psp_liveTagCount()) << "allocation " << n;
        if (!failed) break;
        if (result.first != sOKAY) {
            EXPECT_EQ(eNOMEMORY, result.first) << "allocation " << n;
        } else {
            // If the failure was absorbed, the table must be the same as without it; success with
            // a missing key or check would be an error swallowed on the way.
            EXPECT_EQ(reference.second, result.second) << "allocation " << n;
        }
        // Keeps the test from running forever if the fault is reported as met in run after run.
        ASSERT_LT(n, 5000u);
    }
    EXPECT_GT(n, 20u); // the statement allocates many times: the loop saw them
}

} // namespace
