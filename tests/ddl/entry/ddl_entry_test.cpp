// ddl_entry_test.cpp - the doors of the DDL compiler: cutting a script into
// statements, compiling text and files (every statement run, the first
// failure returned, no schema after a failure, END, trailing text), the
// database name a file gives, the error report with its position, the
// memory and file print callbacks, the database-handle entry points on a
// stand-in handle, and ddlCompileCatalog under failure injection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "ddl/catalog/cat_ddl.h"
#include "ddl/catalog/cat_generate.h"
#include "catalog_fixture.h"
#include "ddl/entry/ddl_entry.h"
#include "psp/system/fault_inject.h"
#include "fault_loop.h"
#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "base/schema/schema.h"
#include "ddl/entry/ddl_begin.h"

namespace {

using kivtest::ErrorHandle;

// The catalog document of a schema, through memPrintFcn.
std::string documentOf(SCH_INFO_C sch) {
    kivtest::Tag tag;
    // The context starts with no buffer and zero sizes, and memPrintFcn allocates on the first
    // print. The text is copied out by its length before the tag and the context go out of scope;
    // a buffer still null gives an empty string.
    MEM_CAT_CTX m{nullptr, 0, 0, tag, nullptr};
    EXPECT_EQ(sOKAY, catGenerate(sch, memPrintFcn, &m));
    return m.buffer != nullptr ? std::string(m.buffer, m.bufferOffset) : std::string();
}

std::vector<std::string> tableNames(SCH_INFO_C sch) {
    // Passing null starts the walk and passing the last table continues it. Names come back as the
    // schema stores them, so a table written as a without quotes is listed as "A".
    std::vector<std::string> out;
    for (SCH_TBL_INFO_C t = sch_iterate_tables(sch, nullptr, KIV_FORWARD); t != nullptr;
         t = sch_iterate_tables(sch, t, KIV_FORWARD))
        out.emplace_back(sch_tbl_name(t));
    return out;
}

// ---- cutting ------------------------------------------------------------------------

struct Cut {
    std::string text; // the statement as written (without the column padding)
    uint32_t line;
    uint32_t column;
};

struct CutCase {
    const char *name;
    const char *script;
    std::vector<Cut> want;
};

// Cuts a whole script by calling getStatementFromBuffer until it reports the end. The caller
// supplies the text, its length, the starting line and the tag for the statement buffer; all other
// fields start at zero, and the cutter keeps its place in the same STMT_DATA between calls.
std::vector<Cut> cutAll(const char *script) {
    kivtest::Tag tag;
    STMT_DATA s{};
    s.inputBuffer = script;
    s.inputBufferLen = strlen(script);
    s.currline = 1;
    s.mtag = tag;
    std::vector<Cut> out;
    while (getStatementFromBuffer(&s)) {
        // The statement buffer opens with as many blanks as the start column, so an offset in the
        // statement's first line equals the column in the script. A statement starting at column
        // 25 has 25 blanks before its text.
        EXPECT_EQ(std::string(s.startcolumn, ' '), std::string(s.stmtbuf, s.startcolumn)) << "padding";
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would otherwise
        // compare as negative and look like a blank.
        EXPECT_GT(static_cast<unsigned char>(*s.stmtword), ' ');
        out.push_back(Cut{s.stmtbuf + s.startcolumn, s.startline, s.startcolumn});
    }
    EXPECT_FALSE(s.outOfMemory);
    EXPECT_FALSE(getStatementFromBuffer(&s)) << "stays at the end";
    return out;
}

class StatementCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(StatementCut, CutsAtSemicolonsOutsideQuotesAndComments) {
    const CutCase &c = GetParam();
    const std::vector<Cut> got = cutAll(c.script);
    // The sizes are asserted first because the loop indexes both vectors by the number of pieces
    // found.
    ASSERT_EQ(c.want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(c.want[i].text, got[i].text) << i;
        EXPECT_EQ(c.want[i].line, got[i].line) << i;
        EXPECT_EQ(c.want[i].column, got[i].column) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, StatementCut,
    ::testing::Values(
        CutCase{"Empty", "", {}}, CutCase{"BlanksAndCommentsOnly", "  \n-- nothing; here\n/* nor; here */\n;;", {}},
        CutCase{"TwoOnOneLine",
                "CREATE TABLE a (x INT32); CREATE TABLE b (y INT32);",
                {{"CREATE TABLE a (x INT32);", 1, 0}, {" CREATE TABLE b (y INT32);", 1, 25}}},
        CutCase{"TrailingTextWithoutSemicolon",
                "CREATE TABLE a (x INT32);\nCREATE TABLE b (x INT32)",
                {{"CREATE TABLE a (x INT32);", 1, 0}, {"\nCREATE TABLE b (x INT32)", 1, 25}}},
        CutCase{"SemicolonInString",
                "CREATE TABLE a (s CHAR(3) DEFAULT 'a;b'); x;",
                {{"CREATE TABLE a (s CHAR(3) DEFAULT 'a;b');", 1, 0}, {" x;", 1, 41}}},
        CutCase{"DoubledApostrophe", "A 'it''s;' B; C", {{"A 'it''s;' B;", 1, 0}, {" C", 1, 13}}},
        CutCase{"EscapedApostrophe", "A 'x\\';y' B; C", {{"A 'x\\';y' B;", 1, 0}, {" C", 1, 12}}},
        CutCase{"QuotedName", "A \"we;ird\" B; C", {{"A \"we;ird\" B;", 1, 0}, {" C", 1, 13}}},
        CutCase{"LineComment", "-- a;b\nA; B", {{"-- a;b\nA;", 1, 0}, {" B", 2, 2}}},
        CutCase{"BlockCommentOverLines", "A /* x;\n y; */ B;\nC;", {{"A /* x;\n y; */ B;", 1, 0}, {"\nC;", 2, 9}}},
        CutCase{"MinusAloneIsNoComment", "A -1; B", {{"A -1;", 1, 0}, {" B", 1, 5}}},
        CutCase{"LinesCountedAcrossStatements", "A;\n\nB\n;\nC;", {{"A;", 1, 0}, {"\n\nB\n;", 1, 2}, {"\nC;", 4, 1}}}),
    [](const ::testing::TestParamInfo<CutCase> &p) { return std::string(p.param.name); });

TEST(StatementCut, LongStatementGrowsTheBuffer) {
    std::string script = "CREATE TABLE t (";
    // The 300 columns make one statement of about 3,500 characters. Comparing the whole text shows
    // that nothing is lost or repeated where the buffer grows.
    for (int i = 0; i < 300; ++i) script += "c" + std::to_string(i) + " INT32, ";
    script += "z INT32);";
    const std::vector<Cut> got = cutAll(script.c_str());
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(script, got[0].text);
}

// ---- file names -----------------------------------------------------------------------

TEST(DdlDbNameOfFile, MakesANameOfTheBaseName) {
    kivtest::Tag tag;
    // The name ends at the first dot, a leading digit gets an underscore in front, and each byte
    // that is no ASCII letter, digit or underscore becomes one. "9 my-db.sdl" is cut to "9 my-db"
    // and turns into "_9_my_db"; an accented letter of two UTF-8 bytes gives two underscores.
    const std::pair<const char *, const char *> cases[] = {{"shop.sdl", "shop"},
                                                           {"9 my-db.sdl", "_9_my_db"},
                                                           {"a.b.c", "a"},
                                                           {"x-y z", "x_y_z"},
                                                           {"", ""},
                                                           {".sdl", ""},
                                                           {"\xC3\xA9t\xC3\xA9", "__t__"},
                                                           {"Mixed_Case2", "Mixed_Case2"}};
    for (const auto &[in, want] : cases) {
        const char *got = ddlDbNameOfFile(in, tag);
        ASSERT_NE(nullptr, got) << in;
        EXPECT_STREQ(want, got) << in;
    }
}

// ---- compiling ------------------------------------------------------------------------

class DdlCompile : public kivtest::TempDirTest {
  protected:
    // This also runs when the last compile failed and sch is null, so sch_destroy has to accept a
    // null schema.
    void TearDown() override { sch_destroy(sch); }

    // Compiles script text. The previous schema is destroyed first, so a test can compile many
    // times but must take what it needs from sch before the next call. Clearing sch lets a test
    // tell a failed compile, which leaves null, from a delivered schema.
    KIV_RETCODE text(const char *script, const char *options = "quiet=1") {
        sch_destroy(sch);
        sch = nullptr;
        return ddlCompileCatalog(script, KIV_FALSE, options, nullptr, nullptr, &sch, nullptr, err.h);
    }
    // Writes the script to a file and compiles it by name. The full path is kept in the member so
    // that a test can look for it in the printed messages; basename, when given, receives the
    // file's name without its extension.
    KIV_RETCODE file(const std::string &name, const std::string &script, const char *options = "quiet=1",
                     char **basename = nullptr) {
        path = tmp_.file(name);
        filetest::writeFile(path, script);
        sch_destroy(sch);
        sch = nullptr;
        return ddlCompileCatalog(path.c_str(), KIV_TRUE, options, cattag, nullptr, &sch, basename, err.h);
    }

    ErrorHandle err;
    kivtest::Tag cattag;
    SCH_INFO sch = nullptr;
    std::string path;
};

TEST_F(DdlCompile, EveryStatementRunsAndTheTablesArrive) {
    // The script needs both statements on the second line to run: column v depends on the domain
    // declared before it, and the reference without a column list binds to the primary key of a.
    // The line break at the end must not count as another statement.
    ASSERT_EQ(sOKAY, text("CREATE DOMAIN d AS INT32 DEFAULT 4;\n"
                          "CREATE TABLE a (id INT32 PRIMARY KEY, v d); CREATE TABLE b (r INT32 REFERENCES a)\n"));
    ASSERT_NE(nullptr, sch);
    EXPECT_STREQ("", sch->name);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), tableNames(sch));
}

TEST_F(DdlCompile, EndStopsTheScriptWithoutRunningIt) {
    // END is recognised by the first word of a statement in any letter case, and the words after
    // it are ignored, as "end of the script" shows. Table b is missing from the result because
    // nothing after END is run.
    ASSERT_EQ(sOKAY, text("CREATE TABLE a (x INT32);\nEND;\nCREATE TABLE b (x INT32);"));
    EXPECT_EQ((std::vector<std::string>{"A"}), tableNames(sch));
    ASSERT_EQ(sOKAY, text("CREATE TABLE a (x INT32); end of the script; CREATE TABLE b (x INT32);"));
    EXPECT_EQ((std::vector<std::string>{"A"}), tableNames(sch));
    // END before anything still gives an empty database.
    ASSERT_EQ(sOKAY, text("End;"));
    ASSERT_NE(nullptr, sch);
    EXPECT_TRUE(tableNames(sch).empty());
}

TEST_F(DdlCompile, ScriptsWithoutStatementsGiveAnEmptySchema) {
    for (const char *script : {"", "  -- only a comment\n", "/* a; b */"}) {
        ASSERT_EQ(sOKAY, text(script)) << script;
        ASSERT_NE(nullptr, sch) << script;
        EXPECT_STREQ("", sch->name);
        EXPECT_TRUE(tableNames(sch).empty());
    }
    // A null script succeeds too but delivers no schema, unlike an empty one, which delivers a
    // schema without tables.
    EXPECT_EQ(sOKAY, text(nullptr));
    EXPECT_EQ(nullptr, sch);
}

TEST_F(DdlCompile, AFailingStatementDoesNotVanish) {
    // The later statements still run (their errors are reported too), the
    // first failure comes back and no schema is delivered.
    testing::internal::CaptureStderr();
    // The options are empty here because quiet=1 would keep the messages off the stream being
    // captured. The code must belong to NOPE, the first error, while the message about NOPE2
    // proves that the third statement was still run.
    const KIV_RETCODE rc = text("CREATE TABLE a (x NOPE); CREATE TABLE b (y INT32); CREATE TABLE c (z NOPE2);", "");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(eDDL_BADDATATYPE, rc);
    EXPECT_EQ(nullptr, sch);
    EXPECT_NE(std::string::npos, printed.find("eDDL_BADDATATYPE: Invalid or unknown data type - NOPE\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("- NOPE2\n")) << printed;
    // The last statement failing is no different from the first.
    EXPECT_EQ(eDDL_DUPTABNAME, text("CREATE TABLE a (x INT32); CREATE TABLE a (y INT32)"));
    EXPECT_EQ(nullptr, sch);
    // A reference to a table never declared fails at the end.
    EXPECT_EQ(eDDL_NOREFDTABLE, text("CREATE TABLE a (x INT32 REFERENCES nowhere);"));
    EXPECT_EQ(nullptr, sch);
}

TEST_F(DdlCompile, AWaitingReferenceOutlivesADefaultOfItsTable) {
    // A DEFAULT completes its table, but a reference that is not bound yet
    // (its table comes later, or its own table's key comes later in the same
    // statement) waits for that and is bound and completed then.
    struct Case {
        const char *script;
        const char *member; // the referencing table
        const char *owner;  // the table it refers to
    };
    const Case cases[] = {
        {"CREATE TABLE a (b_id INT32 REFERENCES b, n INT32 DEFAULT 0); CREATE TABLE b (id INT32 PRIMARY KEY);", "A",
         "B"},
        {"CREATE TABLE a (b_id INT32 REFERENCES b, n INT32 DEFAULT NULL); CREATE TABLE b (id INT32 PRIMARY KEY);", "A",
         "B"},
        {"CREATE TABLE a (id INT32, p INT32 REFERENCES a, n INT32 DEFAULT 1, PRIMARY KEY (id));", "A", "A"},
        {"CREATE TABLE a (id INT32, p INT32 REFERENCES a, n INT32 DEFAULT NULL, PRIMARY KEY (id));", "A", "A"},
        {"CREATE TABLE a (x INT32, FOREIGN KEY (x) REFERENCES b, n VARCHAR(4) DEFAULT 'q');"
         "CREATE TABLE b (id INT32 PRIMARY KEY);",
         "A", "B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ(sOKAY, text(c.script));
        ASSERT_NE(nullptr, sch);
        SCH_TBL_INFO_C member = sch_find_table_by_name(sch, c.member, nullptr);
        ASSERT_NE(nullptr, member);
        SCH_REF_INFO_C ref = sch_iterate_refs(member, nullptr, KIV_FORWARD);
        ASSERT_NE(nullptr, ref);
        EXPECT_STREQ(c.owner, sch_tbl_name(sch_ref_owner(ref)));
        // A reference that is still waiting has no key, so a key here shows that it was bound to
        // the owner's primary key and not merely pointed at the table.
        ASSERT_NE(nullptr, sch_ref_key(ref));
        EXPECT_EQ(1u, sch_ref_num_cols(ref));
        SCH_COL_INFO_C fk = sch_iterate_ref_cols(ref, nullptr, KIV_FORWARD);
        ASSERT_NE(nullptr, fk);
        EXPECT_EQ(ref, sch_col_ref(fk)) << "the referencing column knows its reference";
        // None of the scripts names its reference, so the name found here was supplied by the
        // compiler when the reference was completed.
        EXPECT_NE(nullptr, sch_ref_name(ref));
    }
}

TEST_F(DdlCompile, SetDataTypeWidensAColumnOfTheScript) {
    // Each change lets the old values fit. INT16 holds every UINT8 value up to 255, and
    // DECIMAL(8,2) has 8 - 2 = 6 digits before the point where DECIMAL(10,3) has 10 - 3 = 7, so
    // the larger scale takes no digits from the whole part.
    ASSERT_EQ(sOKAY, text("CREATE TABLE t (a INT16, u UINT8, v VARCHAR(4), r INT32 ARRAY[2], d DECIMAL(8,2));"
                          "ALTER TABLE t ALTER COLUMN a SET DATA TYPE INT32;"
                          "ALTER TABLE t ALTER COLUMN u SET DATA TYPE INT16;"
                          "ALTER TABLE t ALTER COLUMN v SET DATA TYPE VARCHAR(10);"
                          "ALTER TABLE t ALTER COLUMN r SET DATA TYPE INT32 ARRAY[4];"
                          "ALTER TABLE t ALTER COLUMN d SET DATA TYPE DECIMAL(10,3);"));
    ASSERT_NE(nullptr, sch);
    const std::string doc = documentOf(sch);
    // Matching the complete column objects also catches an attribute left over from the old type.
    // The length of a VARCHAR(10) column is 41 in the document, which is 4 * 10 + 1, while the
    // decimal's length and scale are the declared 10 and 3.
    for (const char *want : {R"({"colid":0,"name":"A","type":{"data_type":"int32"}})",
                             R"({"colid":1,"name":"U","type":{"data_type":"int16"}})",
                             R"({"colid":2,"name":"V","type":{"data_type":"varchar","length":41}})",
                             R"({"colid":3,"name":"R","type":{"data_type":"int32","noelts":4}})",
                             R"({"colid":4,"name":"D","type":{"data_type":"decimal","length":10,"scale":3}})"})
        EXPECT_NE(std::string::npos, doc.find(want)) << want << "\n" << doc;
    // Narrowing stays refused.
    EXPECT_EQ(eDDL_ALTERTYPE, text("CREATE TABLE t (a INT32); ALTER TABLE t ALTER COLUMN a SET DATA TYPE INT16;"));
}

TEST_F(DdlCompile, TheCatalogOptionNamesTheOnlyCatalogRead) {
    // A catalog of database NOTES with table X, where a statement naming
    // NOTES finds it by default (the namespace puts the folder in front).
    ASSERT_EQ(sOKAY, text("CREATE TABLE x (a INT32);"));
    // Both files must be written before the loop, since the next call of text destroys the schema
    // that documentOf reads. They hold the same document under two names, one found by default and
    // one only through the catalog option.
    filetest::writeFile(tmp_.file("NOTES.cat"), documentOf(sch));
    filetest::writeFile(tmp_.file("notes.json"), documentOf(sch));
    // The namespace is put in front of the database name as it stands, so it has to end in a slash
    // for the file NOTES.cat to be found inside the folder.
    const std::string ns = "quiet=1;namespace=\"" + tmp_.path() + "/\"";
    const char *script = "CREATE TABLE notes.y (b INT32);";
    struct Case {
        std::string options;
        std::vector<std::string> tables;
    };
    const Case cases[] = {
        {ns, {"X", "Y"}},                                                  // by the database's name
        {ns + ";catalog=", {"Y"}},                                         // none
        {ns + ";catalog=\"" + tmp_.file("notes.json") + "\"", {"X", "Y"}}, // the file named
        {ns + ";catalog=\"" + tmp_.file("other.cat") + "\"", {"Y"}},       // of another database
        {ns + ";catalog=\"" + tmp_.file("missing/notes.cat") + "\"", {"Y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(sOKAY, text(script, c.options.c_str()));
        ASSERT_NE(nullptr, sch);
        // X can only have come from a catalog, as the script creates Y alone. A list without X
        // therefore shows that no catalog was read, and that this is no error for a CREATE TABLE.
        EXPECT_EQ(c.tables, tableNames(sch));
        // The schema's name carries the namespace folder in front, so only its last five
        // characters are compared, the length of "NOTES".
        EXPECT_STREQ("NOTES", sch->name + strlen(sch->name) - 5);
    }
    // ALTER DATABASE of a database without a catalog fails, naming it.
    EXPECT_NE(sOKAY, text("ALTER DATABASE notes; CREATE TABLE y (b INT32);", (ns + ";catalog=").c_str()));
}

TEST_F(DdlCompile, ReferenceErrorsNameTheirCauseWhereTheReferenceWasWritten) {
    // A reference completed by a later CREATE TABLE (or at the end of its
    // own) fails at the place it was written, naming what is wrong.
    struct Case {
        const char *script;
        KIV_RETCODE want;
        const char *printed;
    };
    // The position is that of the word REFERENCES, with lines and columns counted from 1. In
    // "CREATE TABLE a (x INT32 REFERENCES b);" sixteen characters precede x at column 17, the type
    // starts at 19 and REFERENCES at 25. The message keeps this place even when a later statement
    // brings the failure to light.
    const Case cases[] = {
        {"CREATE TABLE b (id INT32 PRIMARY KEY, c INT32);\nCREATE TABLE a (x INT32 REFERENCES b(c));", eDDL_NOPRIKEY,
         ":2:25: error: eDDL_NOPRIKEY: Referenced table has no key for the reference - "
         "no key of B has the columns (C)\n"},
        {"CREATE TABLE a (x INT32 REFERENCES b(c));\nCREATE TABLE b (id INT32 PRIMARY KEY, c INT32);", eDDL_NOPRIKEY,
         ":1:25: error: eDDL_NOPRIKEY: Referenced table has no key for the reference - "
         "no key of B has the columns (C)\n"},
        {"CREATE TABLE a (x INT32 REFERENCES b);\nCREATE TABLE b (id INT32);", eDDL_NOPRIKEY,
         ":1:25: error: eDDL_NOPRIKEY: Referenced table has no key for the reference - B has no primary key\n"},
        {"CREATE TABLE a (id INT32,\n x INT32 REFERENCES a);", eDDL_NOPRIKEY,
         ":2:10: error: eDDL_NOPRIKEY: Referenced table has no key for the reference - A has no primary key\n"},
        {"CREATE TABLE a (x INT32 REFERENCES b);\nCREATE TABLE b (id INT64 PRIMARY KEY);", eDDL_FKMISMATCH,
         ":1:25: error: eDDL_FKMISMATCH: Foreign key does not match the referenced primary key - A(X)\n"},
        {"CREATE TABLE a (x INT32, y INT32, FOREIGN KEY (x, y) REFERENCES b);\nCREATE TABLE b (id INT32 PRIMARY KEY);",
         eDDL_FKMISMATCH,
         ": error: eDDL_FKMISMATCH: Foreign key does not match the referenced primary key - A(X, Y)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        testing::internal::CaptureStderr();
        const KIV_RETCODE rc = file("refs.sdl", c.script, "");
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.want, rc);
        EXPECT_EQ(nullptr, sch);
        EXPECT_NE(std::string::npos, printed.find(c.printed)) << printed;
        // The specific cause must not be replaced by, or followed by, the general message about a
        // bad catalog.
        EXPECT_EQ(std::string::npos, printed.find("Invalid database catalog")) << printed;
    }
}

TEST_F(DdlCompile, ADomainKeepsItsLengthAsWrittenAndItsColumnsTheirs) {
    ASSERT_EQ(sOKAY, text("CREATE DOMAIN name_t AS VARCHAR(120); CREATE DOMAIN code_t AS CHAR(3);"
                          "CREATE TABLE t (a name_t, b VARCHAR(120), c code_t, d CHAR(3));"));
    ASSERT_NE(nullptr, sch);
    const std::string doc = documentOf(sch);
    // The document stores a domain's length as the declared size plus one, 121 for VARCHAR(120)
    // and 4 for CHAR(3). Loading and regenerating must take exactly this into account, which the
    // rest of the test follows.
    EXPECT_NE(std::string::npos, doc.find(R"("name":"NAME_T","type":{"data_type":"varchar","length":121})")) << doc;
    EXPECT_NE(std::string::npos, doc.find(R"("name":"CODE_T","type":{"data_type":"char","length":4})")) << doc;
    // Loaded back, a column of the domain holds as many characters as one
    // declared with the type, and takes as many bytes of the row.
    SCH_INFO loaded = nullptr;
    ASSERT_EQ(sOKAY, sch_read_database_schema(&loaded, nullptr, doc.c_str(), KIV_FALSE));
    SCH_TBL_INFO_C t = sch_find_table_by_name(loaded, "T", nullptr);
    ASSERT_NE(nullptr, t);
    // Columns A and C take their type from a domain, B and D declare the same type directly.
    // Comparing each pair avoids fixed numbers here: what matters is that both the length in
    // characters and the bytes in the row agree.
    for (const auto &[ofDomain, plain] : {std::pair{"A", "B"}, std::pair{"C", "D"}}) {
        SCH_COL_INFO_C a = sch_find_col_by_name(t, ofDomain), b = sch_find_col_by_name(t, plain);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(sch_col_length(b), sch_col_length(a)) << ofDomain;
        EXPECT_EQ(sch_col_byte_len(b), sch_col_byte_len(a)) << ofDomain;
    }
    // Regenerated, the domain is declared with the size it was written with.
    const std::string regen = tmp_.file("regen.sdl");
    PSP_FILE_STREAM f = psp_fopen(regen.c_str(), "w", PSP_FILE_MODE_UTF8);
    ASSERT_NE(nullptr, f);
    // The generator reads from the loaded schema, which therefore stays alive until the text is
    // written. The stream is closed before the file is read back, since buffered text might not
    // have reached it earlier.
    EXPECT_EQ(sOKAY, catGenerateDDLFromFile(loaded, KIV_FALSE, f));
    ASSERT_EQ(0, psp_fclose(f));
    sch_destroy(loaded);
    const std::string ddl = filetest::readFile(regen);
    // The stored 121 has to come out as 120 again. A size that kept the extra one would grow with
    // each round of generating and compiling.
    EXPECT_NE(std::string::npos, ddl.find("CREATE DOMAIN NAME_T AS varchar(120)\n")) << ddl;
    EXPECT_NE(std::string::npos, ddl.find("CREATE DOMAIN CODE_T AS char(3)\n")) << ddl;
    EXPECT_NE(std::string::npos, ddl.find("    B varchar(120),\n")) << ddl;
}

TEST_F(DdlCompile, QuietPrintsNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(eDDL_BADDATATYPE, text("CREATE TABLE a (x NOPE)", "quiet=1"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(DdlCompile, OptionsReachTheSession) {
    // The namespace is joined directly to the name taken from the file, so "ns_" and "shop.sdl"
    // give "ns_shop".
    ASSERT_EQ(sOKAY, file("shop.sdl", "CREATE TABLE t (x INT32);", "quiet=1;namespace=ns_;locale=\"C\";unicode=1"));
    EXPECT_STREQ("ns_shop", sch->name);
    // A value that the option does not know fails the compile although the script itself is
    // correct, and no schema is delivered.
    EXPECT_NE(KIV_RETCODE{sOKAY}, text("CREATE TABLE t (x INT32)", "quiet=maybe"));
    EXPECT_EQ(nullptr, sch);
}

TEST_F(DdlCompile, AFileNamesTheDatabaseAndRunsTwoStatementsOnALine) {
    char *base = nullptr;
    ASSERT_EQ(sOKAY, file("9 my-db.sdl", "", "quiet=1", &base));
    ASSERT_NE(nullptr, sch);
    // An empty file still gives a named database. The schema gets the name made fit for use,
    // "_9_my_db", while the base name returned to the caller keeps the blank and the hyphen and
    // loses only the extension.
    EXPECT_STREQ("_9_my_db", sch->name);
    EXPECT_STREQ("9 my-db", base);

    ASSERT_EQ(sOKAY,
              file("shop.v2.sdl", "CREATE TABLE a (x INT32); CREATE TABLE b (y INT32);\nCREATE TABLE c (z INT32)"));
    EXPECT_STREQ("shop", sch->name);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), tableNames(sch));
}

TEST_F(DdlCompile, ErrorsInAFileNameFileLineAndColumn) {
    testing::internal::CaptureStderr();
    const KIV_RETCODE rc = file("bad.sdl",
                                "CREATE TABLE a (x INT32);\n"
                                "/* two lines\n   of comment */\n"
                                "CREATE TABLE b (x INT32); CREATE TABLE c (y NOPE);\n"
                                "CREATE TABLE d (\n  z INT32 REFERENCES nowhere);\n",
                                "");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(eDDL_BADDATATYPE, rc);
    EXPECT_EQ(nullptr, sch);
    EXPECT_NE(std::string::npos,
              printed.find(path + ":4:45: error: eDDL_BADDATATYPE: Invalid or unknown data type - NOPE\n"))
        << printed;
    // REFERENCES is on the second line of its statement, where no padding applies: two blanks, z,
    // a blank, the five letters of the type and another blank put it at column 11.
    EXPECT_NE(std::string::npos,
              printed.find(path + ":6:11: error: eDDL_NOREFDTABLE: Referenced table not declared - NOWHERE\n"))
        << printed;
    // The end of the session raises the waiting reference again: shown once.
    EXPECT_EQ(printed.find("NOWHERE"), printed.rfind("NOWHERE")) << printed;
}

TEST_F(DdlCompile, AMissingFileIsRaisedOnTheCallersHandle) {
    // The compiler is called directly because the helper file would create the script first. Even
    // with quiet=1 the error must be raised on the caller's handle.
    EXPECT_EQ(eFILEOPEN, ddlCompileCatalog(tmp_.file("none.sdl").c_str(), KIV_TRUE, "quiet=1", nullptr, nullptr, &sch,
                                           nullptr, err.h));
    EXPECT_EQ(nullptr, sch);
    ASSERT_FALSE(err.raised.empty());
    EXPECT_EQ(eFILEOPEN, err.raised.back().code);
}

TEST_F(DdlCompile, ASecondCreateOfTheDatabaseStopsTheScript) {
    // The session works on one database: naming another stops the script,
    // and the statements after it do not run.
    EXPECT_EQ(eDDL_WRONGDB, text("CREATE TABLE a (x INT32); CREATE TABLE other.b (y INT32); CREATE TABLE c (z NOPE)"));
    EXPECT_EQ(nullptr, sch);
}

// ---- the print callbacks ----------------------------------------------------------------

TEST(MemPrintFcn, TheTextIsTerminatedAfterEveryPrintAndGrows) {
    kivtest::Tag tag;
    ErrorHandle err;
    MEM_CAT_CTX m{nullptr, 0, 0, tag, err.h};
    std::string want;
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(sOKAY, memPrintFcn(&m, "%d:%s,", i, "ab"));
        want += std::to_string(i) + ":ab,";
        // The offset counts the text without its terminator, so the size has to stay strictly
        // larger than the offset to leave room for the NUL.
        ASSERT_EQ(want.size(), m.bufferOffset);
        ASSERT_EQ(want, std::string(m.buffer)) << "NUL right after the text";
        ASSERT_GT(m.bufferSize, m.bufferOffset);
    }
    // A print that fills the buffer exactly still gets its terminator.
    MEM_CAT_CTX full{nullptr, 0, 0, tag, nullptr};
    const std::string block(1024, 'x');
    ASSERT_EQ(sOKAY, memPrintFcn(&full, "%s", block.c_str()));
    EXPECT_EQ(1024u, full.bufferOffset);
    // The 1024 characters need 1025 bytes with the terminator, so a buffer of 1024 is not enough
    // and the size goes on to 2048.
    EXPECT_EQ(2048u, full.bufferSize);
    EXPECT_EQ('\0', full.buffer[1024]);
    // An empty print makes an empty text.
    MEM_CAT_CTX empty{nullptr, 0, 0, tag, nullptr};
    ASSERT_EQ(sOKAY, memPrintFcn(&empty, "%s", ""));
    // A null buffer would fail this comparison, so an empty print must still allocate one and
    // terminate it.
    EXPECT_STREQ("", empty.buffer);
}

TEST(MemPrintFcn, AGrowthFailureIsRaisedAndTheEarlierTextStays) {
    kivtest::Tag tag;
    ErrorHandle err;
    MEM_CAT_CTX m{nullptr, 0, 0, tag, err.h};
    ASSERT_EQ(sOKAY, memPrintFcn(&m, "%s", "kept"));
    const std::string block(2000, 'y');
    // The 2000 characters do not fit behind "kept", so the print has to grow the buffer and that
    // allocation is the one that fails. The injection is reset right after the call so that it
    // cannot hit allocations made by the checks.
    kiv::fault::failAllocAt(1);
    const KIV_RETCODE rc = memPrintFcn(&m, "%s", block.c_str());
    kiv::fault::reset();
    EXPECT_EQ(eNOMEMORY, rc);
    ASSERT_FALSE(err.raised.empty());
    EXPECT_EQ(eNOMEMORY, err.raised.back().code);
    EXPECT_EQ("writing catalog string", err.raised.back().info);
    // Neither the offset nor the terminator may have moved, so the text printed earlier can still
    // be used and the context printed to again.
    EXPECT_EQ(4u, m.bufferOffset);
    EXPECT_STREQ("kept", m.buffer);
}

TEST_F(DdlCompile, FilePrintWritesThroughTheStream) {
    const std::string out = tmp_.file("out.txt");
    PSP_FILE_STREAM f = psp_fopen(out.c_str(), "w", PSP_FILE_MODE_UTF8);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(sOKAY, ddlFilePrintFcn(f, "%s=%d\n", "x", 42));
    EXPECT_EQ(0, psp_fclose(f));
    EXPECT_EQ("x=42\n", filetest::readFile(out));
}

// ---- the database handle -------------------------------------------------------------------

class DbEntry : public kivtest::TempDirTest {
  protected:
    // Sets only the error handle, the two tags and the name. Everything else in the handle starts
    // at zero, so there is no session and no catalog until a test or an entry point puts one
    // there.
    DbEntry() {
        db.head.hErr = err.h;
        db.head.mtag = tag;
        db.head.ddlptag = ddltag;
        db.name = "stand-in";
    }
    ~DbEntry() override {
        // The session works on sch and must end before sch is destroyed. Both happen in the
        // destructor's body, while the error handle and the tags, being members, still exist.
        if (db.head.ddl != nullptr) (void)ddlEndEx(db.head.ddl, KIV_FALSE, nullptr); // the caller's schema stays
        sch_destroy(sch);
    }

    ErrorHandle err;
    kivtest::Tag tag, ddltag;
    KIV_DB_S db{};
    SCH_INFO sch = nullptr;
};

TEST_F(DbEntry, CompileKeepsTheCatalogText) {
    const char *script = "CREATE TABLE a (id INT32 PRIMARY KEY); CREATE TABLE b (r INT32 REFERENCES a);";
    ASSERT_EQ(sOKAY, dbCompileCatalog(&db, KIV_FALSE, script, "quiet=1", nullptr, err.h));
    ASSERT_NE(nullptr, db.head.catalog);
    // The flag records that the catalog text was allocated for the handle, as opposed to text that
    // belongs to someone else.
    EXPECT_TRUE(db.head.catalogAllocated);
    SCH_INFO direct = nullptr;
    ASSERT_EQ(sOKAY, ddlCompileCatalog(script, KIV_FALSE, "quiet=1", nullptr, nullptr, &direct, nullptr, err.h));
    // The same script compiled directly must give the same document character for character, so
    // the handle's entry point adds nothing of its own to the catalog.
    EXPECT_EQ(documentOf(direct), std::string(db.head.catalog));
    sch_destroy(direct);
    ASSERT_EQ(sOKAY, sch_read_database_schema(&sch, nullptr, db.head.catalog, KIV_FALSE));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), tableNames(sch));

    // A failed compile raises on the handle, naming the first error's place
    // as a shown error would, and keeps the catalog it had.
    const char *before = db.head.catalog;
    // Cleared so that the last entry checked below can only come from the compile that fails.
    err.raised.clear();
    EXPECT_EQ(eDDL_BADDATATYPE, dbCompileCatalog(&db, KIV_FALSE, "CREATE TABLE c (x NOPE)", "quiet=1", nullptr, err.h));
    // The pointers are compared, not the texts: the old catalog must still be the very same
    // buffer, neither freed nor replaced by a copy.
    EXPECT_EQ(before, db.head.catalog);
    ASSERT_FALSE(err.raised.empty());
    // Script text has no file name, so the place starts with the line. In "CREATE TABLE c (x
    // NOPE)" sixteen characters, x and a blank come before the type, which puts it at column 19.
    // The text is raised in full although quiet=1 stops the printing.
    EXPECT_EQ("dbCompileCatalog: 1:19: error: eDDL_BADDATATYPE: Invalid or unknown data type - NOPE",
              err.raised.back().info);
}

TEST_F(DbEntry, LiveStatementsRunInTheHandlesSession) {
    ASSERT_EQ(sOKAY, sch_read_database_schema(&sch, nullptr, kivtest::kReferenceCatalog, KIV_FALSE));
    // The session is opened on the schema loaded above, so each statement changes that schema
    // directly and the test can look for the new tables through sch. The handle is then linked to
    // the session from both sides.
    ASSERT_EQ(sOKAY, ddlBegin(nullptr, sch, nullptr, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &db.head.ddl));
    db.head.ddl->db = &db;
    // Two statements on a line; a failure in between does not stop the rest
    // and its code comes back.
    EXPECT_EQ(eDDL_SYNTAX, dbExecuteDdlStatements(&db, "CREATE TABLE n1 (x INT32); CREATE TABEL n2 (y INT32); "
                                                       "CREATE TABLE n3 (z INT32)"));
    // A live session keeps what succeeded: N1 and N3 stay although the statement between them
    // failed, where a compiled script would deliver no schema at all.
    EXPECT_NE(nullptr, sch_find_table_by_name(sch, "N1", nullptr));
    EXPECT_EQ(nullptr, sch_find_table_by_name(sch, "N2", nullptr));
    EXPECT_NE(nullptr, sch_find_table_by_name(sch, "N3", nullptr));
    // A text without ';' is one statement; END stops.
    EXPECT_EQ(sOKAY, dbExecuteDdlStatements(&db, "CREATE TABLE n4 (x INT32)"));
    EXPECT_NE(nullptr, sch_find_table_by_name(sch, "N4", nullptr));
    EXPECT_EQ(sOKAY, dbExecuteDdlStatements(&db, "END; CREATE TABLE n5 (x INT32)"));
    EXPECT_EQ(nullptr, sch_find_table_by_name(sch, "N5", nullptr));
    // A null text is reported as a syntax error, a null handle as a bad argument.
    EXPECT_EQ(eDDL_SYNTAX, dbExecuteDdlStatements(&db, nullptr));
    EXPECT_EQ(eINVFCNARG, dbExecuteDdlStatements(nullptr, "CREATE TABLE n6 (x INT32)"));
}

// ---- failure injection -----------------------------------------------------------------------

// A fault case that compiles the script (text, or a file name when fromFile)
// into a schema of the subject's. The caller's handle keeps what was raised
// on it, so each attempt opens its own.
kivtest::FaultCase compileFault(const char *name, kivtest::FaultKind kind, std::vector<KIV_RETCODE> codes,
                                KIV_BOOL_T fromFile, std::string script) {
    kivtest::FaultCase c;
    c.name = name;
    c.kind = kind;
    c.codes = std::move(codes);
    // The script and the flag are captured by value because this function has returned long before
    // the fault loop calls make.
    c.make = [fromFile, script](PSP_UNWIND_TARGET *) {
        struct Fixture {
            kivtest::TempDir dir;
            std::string input;
            SCH_INFO sch = nullptr;
            ~Fixture() { sch_destroy(sch); }
        };
        // The fixture is shared by op, dump and keep, so the directory, the input and the schema
        // live as long as the subject does. Its destructor destroys whatever schema an attempt
        // delivered.
        auto fx = std::make_shared<Fixture>();
        fx->input = script;
        // The file is written while the subject is being made and not inside op, which contains
        // only the work that is to fail.
        if (fromFile) {
            fx->input = fx->dir.file("small.sdl");
            filetest::writeFile(fx->input, script);
        }
        kivtest::FaultSubject s;
        s.op = [fx, fromFile] {
            KIV_ERR h = nullptr;
            KIV_TRY(kivErrorOpen(nullptr, &h));
            const KIV_RETCODE rc =
                ddlCompileCatalog(fx->input.c_str(), fromFile, "quiet=1", nullptr, nullptr, &fx->sch, nullptr, h);
            EXPECT_EQ(sOKAY, kivErrorClose(h));
            return rc;
        };
        // A compile that delivered nothing is given a text of its own, so it cannot be mistaken
        // for a schema without tables, which has a document too.
        s.dump = [fx] { return fx->sch != nullptr ? documentOf(fx->sch) : std::string("no schema"); };
        s.keep = fx;
        return s;
    };
    return c;
}

// Every allocation of a small script fails in turn.
kivtest::FaultCase compileCase() {
    // The script is small but takes many paths: a domain with a default, a reference to a table
    // declared later with a delete rule, a decimal default, and a last statement without a
    // semicolon. A failed allocation may surface as any of the three codes listed.
    return compileFault("DdlCompileCatalogSmallScript", kivtest::FaultKind::Alloc, {eNOMEMORY, eDDL_ERRORS, eBADCAT},
                        KIV_FALSE,
                        "CREATE DOMAIN d AS VARCHAR(10) DEFAULT 'x';\n"
                        "CREATE TABLE b (r INT32 REFERENCES a ON DELETE CASCADE, v d);\n"
                        "CREATE TABLE a (id INT32 PRIMARY KEY, n DECIMAL(8,2) DEFAULT 1.5)");
}

// The same from a file, with each file operation failing in turn: a script
// cut short by a failed read never compiles as if it were whole.
kivtest::FaultCase fileCase() {
    // The file comes to more than 16,000 bytes. Table a comes first and the others refer only to
    // it, so the text cut after any semicolon would compile without an error; only the code of the
    // failed read can tell such a piece from the whole script.
    std::string script = "CREATE TABLE a (id INT32 PRIMARY KEY);\n";
    for (int i = 0; i < 400; ++i) script += "CREATE TABLE t" + std::to_string(i) + " (r INT32 REFERENCES a);\n";
    // Only the two file codes are accepted. A compiler error in their place would mean that part
    // of the script had been taken for all of it.
    return compileFault("DdlCompileCatalogScriptFile", kivtest::FaultKind::FileOp, {eFILEOPEN, eFILEIO}, KIV_TRUE,
                        script);
}

class DdlEntryFaultInjection : public ::testing::TestWithParam<kivtest::FaultCase> {};

TEST_P(DdlEntryFaultInjection, FailureLeavesThingsAsTheyWere) { kivtest::runFaultLoop(GetParam()); }

// The cases only describe the work at this point; directories and files come into being when make
// is called. The name of each case becomes part of the test's name, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entry, DdlEntryFaultInjection, ::testing::Values(compileCase(), fileCase()),
                         [](const ::testing::TestParamInfo<kivtest::FaultCase> &p) { return p.param.name; });

} // namespace
