// slt_record_test.cpp - the logic-test reader: every record kind and
// extension, conditions and ambiguous tags, malformed input named by its
// line, and the writer that puts new results into a file's text.
#include <gtest/gtest.h>

#include <string>

#include "../slt_record.h"

namespace {

namespace slt_record {

using kiv::slt::Record;
using kiv::slt::RecordKind;
using kiv::slt::SltFile;
using kiv::slt::SortMode;
using kiv::slt::StatementExpect;

// The records' line numbers are checked below, so a line added or removed here shifts the expected
// values. It also covers a query with "----" and results, and one that ends without them.
constexpr char kEveryKind[] = "# a comment\n"
                              "hash-threshold 8\n"
                              "\n"
                              "statement ok\n"
                              "CREATE TABLE t (a INT)\n"
                              "\n"
                              "statement count 3\n"
                              "INSERT INTO t\n"
                              "  VALUES (1), (2), (3)\n"
                              "\n"
                              "statement error -10071\n"
                              "CREATE DATABASE x\n"
                              "\n"
                              "statement error\n"
                              "SELECT 7 / 0\n"
                              "\n"
                              "# ambiguous: float-sum\n"
                              "skipif sqlite\n"
                              "onlyif kivsql\n"
                              "query IT rowsort lbl\n"
                              "SELECT a, 'x' FROM t\n"
                              "----\n"
                              "1\n"
                              "x\n"
                              "\n"
                              "query R\n"
                              "SELECT 1.5\n"
                              "----\n"
                              "1.500\n"
                              "\n"
                              "query T valuesort\n"
                              "SELECT 'nothing' FROM t WHERE a > 5\n"
                              "\n"
                              "halt\n";

// Reads one text with all the record kinds and checks the records in file order. Comments and
// blank lines give no records: one hash-threshold, four statements, three queries and the halt
// make nine.
TEST(SltRecord, EveryKindAndExtension) {
    SltFile f;
    std::string error;
    ASSERT_TRUE(kiv::slt::readRecords(kEveryKind, &f, &error)) << error;
    // Must stop the test on failure, because the checks below index up to r[8].
    ASSERT_EQ(9u, f.records.size());
    const std::vector<Record> &r = f.records;

    EXPECT_EQ(RecordKind::kHashThreshold, r[0].kind);
    EXPECT_EQ(8u, r[0].threshold);
    EXPECT_EQ(2u, r[0].line);

    EXPECT_EQ(RecordKind::kStatement, r[1].kind);
    EXPECT_EQ(StatementExpect::kOk, r[1].expect);
    EXPECT_EQ("CREATE TABLE t (a INT)", r[1].sql);
    EXPECT_EQ(4u, r[1].line);

    EXPECT_EQ(StatementExpect::kCount, r[2].expect);
    EXPECT_EQ(3u, r[2].count);
    // SQL over several lines is joined with line feeds, keeps its indentation and has no line end
    // after the last line.
    EXPECT_EQ("INSERT INTO t\n  VALUES (1), (2), (3)", r[2].sql);

    EXPECT_EQ(StatementExpect::kError, r[3].expect);
    // A code after "error" demands exactly that code. Without one, as in the next record, anyError
    // is set and any failure will do.
    EXPECT_FALSE(r[3].anyError);
    EXPECT_EQ(-10071, r[3].errorCode);
    EXPECT_EQ(StatementExpect::kError, r[4].expect);
    EXPECT_TRUE(r[4].anyError);

    EXPECT_EQ(RecordKind::kQuery, r[5].kind);
    EXPECT_EQ("float-sum", r[5].ambiguous);
    EXPECT_EQ("IT", r[5].types);
    EXPECT_EQ(SortMode::kRowSort, r[5].sort);
    EXPECT_EQ("lbl", r[5].label);
    EXPECT_EQ(20u, r[5].line);
    // Both conditions stack on one record. They agree here: skipif rules sqlite out, and onlyif
    // admits kivsql.
    ASSERT_EQ(2u, r[5].conditions.size());
    EXPECT_FALSE(r[5].runsFor("sqlite"));
    EXPECT_TRUE(r[5].runsFor("kivsql"));
    EXPECT_EQ((std::vector<std::string>{"1", "x"}), r[5].expected);
    EXPECT_TRUE(r[5].hasSeparator);

    EXPECT_EQ(SortMode::kNoSort, r[6].sort);
    EXPECT_EQ("", r[6].ambiguous); // the tag belongs to one record only
    EXPECT_EQ((std::vector<std::string>{"1.500"}), r[6].expected);

    EXPECT_EQ(SortMode::kValueSort, r[7].sort);
    // hasSeparator tells a query written without "----" from one whose result list is empty;
    // expected is empty either way.
    EXPECT_FALSE(r[7].hasSeparator);
    EXPECT_TRUE(r[7].expected.empty());
    EXPECT_EQ(RecordKind::kHalt, r[8].kind);
}

// onlyif admits just the named engine, skipif admits all but the named one. The file is read the
// same for every engine; the choice is made later, when runsFor() is asked with a label.
TEST(SltRecord, ConditionsChooseTheEngine) {
    SltFile f;
    std::string error;
    ASSERT_TRUE(kiv::slt::readRecords("onlyif sqlite\nstatement ok\nSELECT 1\n\nskipif mysql\nstatement ok\nSELECT 1\n",
                                      &f, &error))
        << error;
    // A record that does not run for some engine is still read and kept in the list.
    ASSERT_EQ(2u, f.records.size());
    EXPECT_FALSE(f.records[0].runsFor("kivsql"));
    EXPECT_TRUE(f.records[0].runsFor("sqlite"));
    EXPECT_TRUE(f.records[1].runsFor("kivsql"));
    EXPECT_FALSE(f.records[1].runsFor("mysql"));
}

// Each text has one mistake, and the whole message is compared, line number included. Most
// mistakes are reported at the record's head, but a stray "----" is reported at its own line, 3.
// In the fourth record-less case, a blank line after "statement ok" ends the record, so the SQL
// below it does not count.
TEST(SltRecord, MalformedInputNamesItsLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"statement ok\nSELECT 1\n\nquerry I\nSELECT 1\n", "line 4: unknown record head 'querry'"},
        {"statement maybe\nSELECT 1\n", "line 1: unknown statement record 'maybe'"},
        {"statement error 42\nSELECT 1\n", "line 1: statement error takes a negative result code, not '42'"},
        {"statement error abc\nSELECT 1\n", "line 1: statement error takes a negative result code, not 'abc'"},
        {"statement count many\nSELECT 1\n", "line 1: statement count takes a row count, not 'many'"},
        {"statement count -1\nSELECT 1\n", "line 1: statement count takes a row count, not '-1'"},
        {"\n\nquery IX\nSELECT 1\n", "line 3: unknown type letter 'X' (I, R or T)"},
        {"query I sorted\nSELECT 1\n", "line 1: unknown sort mode 'sorted'"},
        {"query\nSELECT 1\n", "line 1: query needs its type letters, a sort mode and a label"},
        {"statement ok\n\nSELECT 1\n", "line 1: the record has no SQL"},
        {"statement ok\nSELECT 1\n----\n1\n", "line 3: '----' in a statement record"},
        {"hash-threshold lots\n", "line 1: hash-threshold needs one number"},
        {"skipif\nstatement ok\nSELECT 1\n", "line 1: skipif needs a label"},
        {"onlyif kivsql\n\nstatement ok\nSELECT 1\n", "line 1: onlyif is not followed by a record"},
        {"halt now\n", "line 1: halt takes no arguments"},
    };
    // A fresh file and error string for each case keep one case from colouring the next. The text
    // is printed with a failure, as the cases share one loop.
    for (const auto &c : cases) {
        SltFile f;
        std::string error;
        EXPECT_FALSE(kiv::slt::readRecords(c.text, &f, &error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
    }
}

// The last result line has neither a carriage return nor a line feed, and it must still be taken
// as a value. A carriage return left on the SQL or on "----" would break the comparison or hide
// the separator.
TEST(SltRecord, CarriageReturnsAndMissingFinalLineEnd) {
    SltFile f;
    std::string error;
    ASSERT_TRUE(kiv::slt::readRecords("query I\r\nSELECT 1\r\n----\r\n1", &f, &error)) << error;
    ASSERT_EQ(1u, f.records.size());
    EXPECT_EQ("SELECT 1", f.records[0].sql);
    EXPECT_EQ((std::vector<std::string>{"1"}), f.records[0].expected);
}

// New results replace old ones, a query without results gets its "----",
// a statement count its new count, and everything else stays.
TEST(SltRecord, RewriteKeepsAllButTheResults) {
    const std::string text = "# head\n"
                             "statement count 9\n"
                             "INSERT INTO t VALUES (1)\n"
                             "\n"
                             "query I nosort\n"
                             "SELECT 1\n"
                             "----\n"
                             "old\n"
                             "older\n"
                             "\n"
                             "# left alone\n"
                             "query T\n"
                             "SELECT 'a'\n"
                             "----\n"
                             "kept\n"
                             "\n"
                             "query I\n"
                             "SELECT 2\n";
    SltFile f;
    std::string error;
    ASSERT_TRUE(kiv::slt::readRecords(text, &f, &error)) << error;
    ASSERT_EQ(4u, f.records.size());
    // One entry for each record, matched by position. Entry 2 stays at its defaults, which is what
    // leaves the "kept" result untouched.
    std::vector<kiv::slt::RecordUpdate> updates(4);
    // setCount changes the number in the record's head line, here from 9 to 1, while write
    // replaces the result lines of a query.
    updates[0].setCount = true;
    updates[0].count = 1;
    updates[1].write = true;
    // Two old lines give way to one, so the text after them has to move up without losing the
    // blank line that ends the record.
    updates[1].results = {"1"};
    updates[3].write = true;
    // This query is the last one and has no "----", so the separator and both values are added at
    // the end of the text.
    updates[3].results = {"2", "3"};
    EXPECT_EQ("# head\n"
              "statement count 1\n"
              "INSERT INTO t VALUES (1)\n"
              "\n"
              "query I nosort\n"
              "SELECT 1\n"
              "----\n"
              "1\n"
              "\n"
              "# left alone\n"
              "query T\n"
              "SELECT 'a'\n"
              "----\n"
              "kept\n"
              "\n"
              "query I\n"
              "SELECT 2\n"
              "----\n"
              "2\n"
              "3\n",
              kiv::slt::rewriteFile(f, updates));
    // No update at all gives the text back.
    EXPECT_EQ(text, kiv::slt::rewriteFile(f, std::vector<kiv::slt::RecordUpdate>(4)));
}

} // namespace slt_record

} // namespace
