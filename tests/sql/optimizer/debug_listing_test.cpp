// debug_listing_test.cpp - the debug listings' name tables and text
// helpers, and the access plan listing that SET DEBUG 2 writes for each
// query compiled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"
#include "../packet/packet_samples.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/optimizer/debug_listing.h"
#include "sql/zsql_routine.h"

namespace {
namespace debug_listing_test {

TEST(DebugNames, StatementTypesAndCommandCodes) {
    EXPECT_STREQ("NOOP", stmt_table[0]);
    EXPECT_STREQ("SELECT", stmt_table[sqlSELECT]);
    EXPECT_STREQ("IMPORT", stmt_table[sqlIMPORT]);
    EXPECT_STREQ("EXPORT", stmt_table[sqlEXPORT]);
    EXPECT_STREQ("ERROR", stmt_table[51]);
    EXPECT_STREQ("ERROR", stmtTypeText(400));
    // The codes must rise strictly, with no duplicates. The bound i + 1 < size leaves out the last
    // entry, the end marker checked just below by its null text and code 999.
    for (size_t i = 1; i + 1 < ZSQL_SQL_COMMANDS_SIZE; ++i)
        EXPECT_LT(sql_commands[i - 1].code, sql_commands[i].code) << i;
    EXPECT_EQ(nullptr, sql_commands[ZSQL_SQL_COMMANDS_SIZE - 1].text);
    EXPECT_EQ(999, sql_commands[ZSQL_SQL_COMMANDS_SIZE - 1].code);
    // A null text here means the lookup has no name to give. 999 is in the table, but its entry
    // carries no text, so it reads the same as a code in a gap, such as -9.
    const std::pair<int32_t, const char *> codes[] = {
        {-26, "DDL statement"}, {-16, "EXPORT"}, {-15, "IMPORT"}, {0, "N/A"},    {21, "SELECT"},
        {111, "START"},         {-9, nullptr},   {-7, nullptr},   {999, nullptr}};
    for (const auto &[code, text] : codes) {
        const char *got = sqlCommandText(code);
        if (text == nullptr) {
            EXPECT_EQ(nullptr, got) << code;
        } else {
            EXPECT_STREQ(text, got) << code;
        }
    }
}

TEST(DebugNames, ShortArrayStr) {
    struct Case {
        std::vector<int16_t> values;
        bool skipNeg;
        const char *text;
    };
    // With skipNeg a negative value leaves its place empty but keeps the comma, so {1, -1, 3}
    // gives "1,,3", while trailing negatives vanish with their commas. When nothing is left, the
    // text is one space, not an empty string. Without skipNeg negatives are printed as numbers.
    const Case cases[] = {
        {{1, 2, 3}, false, "1,2,3"},   {{}, false, " "},      {{1, -2}, false, "1,-2"}, {{1, -1, 3}, true, "1,,3"},
        {{1, 2, -1, -1}, true, "1,2"}, {{-1, -1}, true, " "}, {{-5}, false, "-5"},
    };
    for (const Case &c : cases) {
        char buf[136];
        EXPECT_STREQ(c.text, ShortArrayStr(buf, c.values.data(), static_cast<int>(c.values.size()), c.skipNeg));
    }
    // Writing stops once the text passes 125 characters.
    std::vector<int16_t> many(200, SHRT_MAX);
    // 200 values of five digits with commas would need 1199 characters. The limit is tested
    // against the text so far, so the value that crosses 125 is still written whole; a length
    // under 136 leaves room for the terminator in buf.
    char buf[136];
    const size_t n = std::strlen(ShortArrayStr(buf, many.data(), 200, false));
    EXPECT_GT(n, 125u);
    EXPECT_LT(n, 136u);
}

// Runs each test inside its temporary directory, where the listings can be read back by name. The
// tests count on the numbering starting at debug.000 and rising by one per listing, so an extra
// compile while listing is on would shift every later name.
class DebugListing : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return "create table t (id integer primary key, v integer);\n"; }
    void loadRows() override {}
    void SetUp() override {
        // Saved before anything else changes, because TearDown runs even when a later step of
        // SetUp fails and needs a directory to go back to.
        ASSERT_NE(nullptr, getcwd(cwd_, sizeof cwd_));
        SqlApiTest::SetUp();
        // The listings go to the current directory.
        ASSERT_EQ(0, chdir(tmp_.path().c_str()));
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so it is restored before the base
        // class cleans up. EXPECT rather than ASSERT lets that cleanup run even if this fails.
        EXPECT_EQ(0, chdir(cwd_));
        SqlApiTest::TearDown();
    }
    // Returns the first error, from prepare or execute, and frees the statement on either path. No
    // rows are fetched.
    KIV_RETCODE run(const std::string &sql) {
        KIV_STMT s = stmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    // A missing file reads as an empty string, so a check that some text is absent proves nothing
    // unless another check finds text that is present.
    std::string listing(const char *name) {
        std::ifstream in(tmp_.path() + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const char *name) { return access((tmp_.path() + "/" + name).c_str(), F_OK) == 0; }
    char cwd_[4096] = {};
};

TEST_F(DebugListing, SetDebugTwoListsEachQueryPlan) {
    ASSERT_EQ(sOKAY, run("SELECT id FROM t WHERE v = 1"));
    EXPECT_FALSE(exists("debug.000"));
    ASSERT_EQ(sOKAY, run("SET DEBUG 2"));
    ASSERT_EQ(sOKAY, run("SELECT id FROM t x WHERE v = 1"));
    const std::string first = listing("debug.000");
    EXPECT_EQ(0u, first.find("Access Plan\ncost = ")) << first;
    // A correlation name other than the table's is shown with it.
    EXPECT_NE(std::string::npos, first.find("X (T)")) << first;
    // A lookup by the primary key must show up as a key search in the plan.
    ASSERT_EQ(sOKAY, run("SELECT id FROM t WHERE id = 3"));
    const std::string second = listing("debug.001");
    EXPECT_EQ(0u, second.find("Access Plan")) << second;
    EXPECT_NE(std::string::npos, second.find("KEY FIND")) << second;
    // T matches the table's name apart from case, so no table name in parentheses follows it.
    ASSERT_EQ(sOKAY, run("SELECT id FROM t T"));
    const std::string third = listing("debug.002");
    EXPECT_EQ(std::string::npos, third.find("(T)")) << third;
    EXPECT_NE(std::string::npos, third.find(" T ")) << third;
    ASSERT_EQ(sOKAY, run("SET DEBUG 0"));
    ASSERT_EQ(sOKAY, run("SELECT id FROM t"));
    EXPECT_FALSE(exists("debug.003"));
}

// SET DEBUG 4: each routine compiled is listed, a line per statement of
// its body, with where a conditional jump goes.
TEST_F(DebugListing, SetDebugFourListsEachRoutine) {
    const std::string rule = "---------------------------------------------------\n"
                             "Line #  Stmt #  Statement\n"
                             "------  ------  -------------------------------------\n";
    ASSERT_EQ(sOKAY, run("SET DEBUG 4"));
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE PROCEDURE p(IN a INT, OUT b INT) SET b = a * 2"));
    EXPECT_EQ("PROCEDURE P\n" + rule + "  0001    0000: ASSIGN \n", listing("debug.000"));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE FUNCTION f(x INT) RETURNS INT\n\n  RETURN x + 1"));
    EXPECT_EQ("FUNCTION F\n" + rule + "  0003    0000: RETURN \n", listing("debug.001"));
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE TRIGGER tr AFTER UPDATE ON t REFERENCING NEW AS n FOR EACH ROW\n"
                                        "WHEN (n.v > 0)\nDELETE FROM t WHERE id = n.id"));
    EXPECT_EQ("PROCEDURE TR\n" + rule + "  0002    0000: IF (IF) on false goto stmt # 2\n  0003    0001: DELETE \n",
              listing("debug.002"));
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    // Queries are not listed in this mode; SET DEBUG 0 ends the listings.
    ASSERT_EQ(sOKAY, run("SELECT id FROM t"));
    EXPECT_FALSE(exists("debug.003"));
    ASSERT_EQ(sOKAY, run("SET DEBUG 0"));
    s = stmt();
    // Preparing alone produced a listing in mode 4 above, so a prepare is enough to show that the
    // mode is off.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "CREATE PROCEDURE q() SELECT 1"));
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    EXPECT_FALSE(exists("debug.003"));
}

// The lines of blocks, loops, handlers and jumps, from a routine packet
// laid out by hand: where each one leads, the loops' kinds and labels.
TEST_F(DebugListing, RoutineListingShowsWhereStatementsLead) {
    using pktsample::put;
    // Takes the record by value and returns the changed copy. One offset serves every kind of
    // statement because each record begins with STMT_HDR.
    auto line = [](pktsample::Bytes b, int32_t lineno) {
        put(b, offsetof(STMT_HDR, lineno), lineno);
        return b;
    };
    auto begin = [&](SQL_SCODE scode, uint16_t end, const std::string &label, int32_t lineno) {
        auto b = pktsample::withTail<BEGIN_STMT>(sqlBEGIN, scode, offsetof(BEGIN_STMT, label), label);
        put(b, offsetof(BEGIN_STMT, endstmt), end);
        return line(b, lineno);
    };
    auto end = [&](uint16_t beginstmt, const std::string &label, int32_t lineno) {
        auto b = pktsample::withTail<END_STMT>(sqlEND, 12, offsetof(END_STMT, label), label);
        put(b, offsetof(END_STMT, beginstmt), beginstmt);
        return line(b, lineno);
    };
    // The loop's test: when false it leaves for statement 5, just after the END at 4.
    auto test = pktsample::record<IF_STMT>(sqlIF, sql_diagWHILE, sizeof(IF_STMT));
    put(test, offsetof(IF_STMT, gotostmt), uint16_t{5});
    auto handler = pktsample::record<HANDLER_STMT>(sqlDECLAREHLR, -25, sizeof(HANDLER_STMT));
    put(handler, offsetof(HANDLER_STMT, nextstmt), uint16_t{3});
    // Jumps back to statement 1, the loop's test, and not to the BEGIN at 0.
    auto jump = pktsample::record<GOTO_STMT>(sqlGOTO, 102, sizeof(GOTO_STMT));
    put(jump, offsetof(GOTO_STMT, gotostmt), uint16_t{1});
    pktsample::Routine r;
    r.args.clear();
    // A statement's position in this list is the number that the jumps and the BEGIN and END pairs
    // refer to, so inserting or moving one means changing those numbers too.
    r.stmts = {begin(sql_diagWHILE, 4, "LOOP1", 2),
               line(test, 2),
               line(handler, 3),
               line(jump, 4),
               end(0, "LOOP1", 5),
               begin(12, 6, "", 6),
               end(5, "", 6)};
    const pktsample::Bytes bytes = r.build();
    // Whole 8-byte words give the packet the alignment its structs need when the pointer is cast.
    // The size is rounded up: 13 bytes would take 2 words.
    std::vector<uint64_t> words((bytes.size() + 7) / 8);
    std::memcpy(words.data(), bytes.data(), bytes.size());

    KIV_STMT s = stmt();
    // The listing is called directly, without compiling, so the connection's flag is set by hand
    // around the call.
    s->hdbc->debugProc = true;
    sscProcListing(s, reinterpret_cast<const CRPROC_STMT *>(words.data()));
    s->hdbc->debugProc = false;
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    // The second block has no label and a code that adds no kind in parentheses, so its lines go
    // straight from the keyword to the comma.
    EXPECT_EQ("PROCEDURE p1\n"
              "---------------------------------------------------\n"
              "Line #  Stmt #  Statement\n"
              "------  ------  -------------------------------------\n"
              "  0002    0000: BEGIN (WHILE) label: LOOP1, end @ stmt # 4\n"
              "  0002    0001: IF (WHILE) on false goto stmt # 5\n"
              "  0003    0002: DECLARE HANDLER following stmt # 3\n"
              "  0004    0003: GOTO (ITERATE) stmt # 1\n"
              "  0005    0004: END label: LOOP1, begin @ stmt # 0\n"
              "  0006    0005: BEGIN , end @ stmt # 6\n"
              "  0006    0006: END , begin @ stmt # 5\n",
              listing("debug.000"));
}

} // namespace debug_listing_test
} // namespace
