// slt_result_test.cpp - sorting, hashing and comparing a query's values,
// and the checking and completing of a file's records against outcomes
// given by a scripted engine (what each SQL text gives).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../slt_result.h"
#include "../slt_run.h"

namespace {

namespace slt_result {

using kiv::slt::Outcome;
using kiv::slt::SortMode;

// The inputs cover the empty text, short ones within a single 64-byte block, and 80 digits that
// run into a second block.
TEST(SltResult, Md5KnownDigests) {
    const struct {
        const char *in;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.digest, kiv::slt::md5Hex(c.in)) << c.in;
    // 56 bytes: the length no longer fits the block it ends in.
    EXPECT_EQ(kiv::slt::md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
}

// Sorting compares the formatted texts, not numbers, and works in place on a flat list, where the
// column count says how many values make a row.
TEST(SltResult, SortModes) {
    // Rows of two columns: "10" sorts before "9" by strcmp.
    const std::vector<std::string> rows = {"9", "b", "10", "a", "9", "a", "NULL", "z"};
    std::vector<std::string> v = rows;
    kiv::slt::sortValues(&v, 2, SortMode::kNoSort);
    EXPECT_EQ(rows, v);
    // Rows move as a whole: the two rows starting with "9" are ordered by their second column,
    // giving "9 a" before "9 b".
    kiv::slt::sortValues(&v, 2, SortMode::kRowSort);
    EXPECT_EQ((std::vector<std::string>{"10", "a", "9", "a", "9", "b", "NULL", "z"}), v);
    // Starts again from the unsorted rows, so that the next result owes nothing to the row sort.
    v = rows;
    kiv::slt::sortValues(&v, 2, SortMode::kValueSort);
    // Values leave their rows here. By byte value digits come first, then the capitals of "NULL",
    // then the small letters.
    EXPECT_EQ((std::vector<std::string>{"10", "9", "9", "NULL", "a", "a", "b", "z"}), v);
}

TEST(SltResult, HashLinesAndMatching) {
    const std::vector<std::string> values = {"1", "2", "3"};
    // MD5 of each value with its line end.
    EXPECT_EQ(kiv::slt::md5Hex("1\n2\n3\n"), kiv::slt::valuesHash(values));
    // A threshold of 0 turns hashing off, and three values at a threshold of 3 are still listed.
    // The hash line appears once the count is above the threshold, as with 2 below.
    EXPECT_EQ(values, kiv::slt::resultLines(values, 0));
    EXPECT_EQ(values, kiv::slt::resultLines(values, 3));
    const std::vector<std::string> hashed = kiv::slt::resultLines(values, 2);
    ASSERT_EQ(1u, hashed.size());
    EXPECT_EQ("3 values hashing to " + kiv::slt::md5Hex("1\n2\n3\n"), hashed[0]);

    EXPECT_TRUE(kiv::slt::resultsMatch(values, values));
    // The expected side may be a hash line while the actual side is a plain list: the values are
    // hashed for the comparison.
    EXPECT_TRUE(kiv::slt::resultsMatch(values, hashed));
    EXPECT_FALSE(kiv::slt::resultsMatch({"1", "2", "4"}, hashed));
    EXPECT_FALSE(kiv::slt::resultsMatch({"1", "2"}, values));
    // Matching does not sort, so the caller has to sort the values before comparing them.
    EXPECT_FALSE(kiv::slt::resultsMatch({"3", "2", "1"}, values));
    // A hash line with the wrong count does not match.
    EXPECT_FALSE(kiv::slt::resultsMatch(values, {"4 values hashing to " + kiv::slt::md5Hex("1\n2\n3\n")}));
    EXPECT_TRUE(kiv::slt::resultsMatch({}, {}));
}

// Gives each SQL text the outcome scripted for it; a text without a script
// runs and gives no rows.
class ScriptedEngine : public kiv::slt::Engine {
  public:
    explicit ScriptedEngine(std::map<std::string, Outcome> script) : script_(std::move(script)) {}
    // The tests' skipif and onlyif lines name this label, so changing it changes which records
    // run.
    const char *label() const override { return "kivsql"; }
    Outcome run(const kiv::slt::Record &r) override {
        // Noted before the lookup, so that texts without a script are listed too. The tests use
        // the list to prove that a record was not run.
        ran.push_back(r.sql);
        const auto it = script_.find(r.sql);
        return it != script_.end() ? it->second : Outcome{};
    }
    std::vector<std::string> ran;

  private:
    std::map<std::string, Outcome> script_;
};

Outcome rows(std::vector<std::string> values) {
    Outcome o;
    o.values = std::move(values);
    return o;
}
// The fixed message lets a test see that the engine's own text reaches the report, as in "got
// error -5: it failed".
Outcome error(int32_t code) {
    Outcome o;
    o.failed = true;
    o.code = code;
    o.message = "it failed";
    return o;
}
Outcome changed(uint64_t n) {
    Outcome o;
    o.rowCount = n;
    return o;
}

// Line numbers matter here as well: the report is searched for "t.slt:4:", "t.slt:55:" and others,
// so new records belong at the end, before the halt.
constexpr char kChecked[] = "statement ok\nOK\n\n"
                            "statement ok\nFAILS\n\n"
                            "statement error\nFAILS\n\n"
                            "statement error -5\nFAILS\n\n"
                            "statement error -6\nFAILS\n\n"
                            "statement error\nOK\n\n"
                            "statement count 2\nTWO\n\n"
                            "statement count 3\nTWO\n\n"
                            "query II rowsort\nROWS\n----\n1\n2\n3\n4\n\n"
                            "query II nosort\nROWS\n----\n1\n2\n3\n4\n\n"
                            "query I\nFAILS\n----\n1\n\n"
                            "query I nosort same\nONE\n----\n1\n\n"
                            "query I nosort same\nONE_TOO\n\n"
                            "# ambiguous: maybe\n"
                            "query I\nONE\n----\n2\n\n"
                            "skipif kivsql\nstatement ok\nSKIPPED\n\n"
                            "onlyif kivsql\nhalt\n\n"
                            "statement ok\nAFTER_HALT\n";

TEST(SltRun, CheckCountsAndReports) {
    // ONE_TOO gives no rows: it expects none, but the label ties it to ONE.
    ScriptedEngine engine(
        {{"FAILS", error(-5)}, {"TWO", changed(2)}, {"ROWS", rows({"3", "4", "1", "2"})}, {"ONE", rows({"1"})}});
    kiv::slt::SltFile f;
    std::string err;
    ASSERT_TRUE(kiv::slt::readRecords(kChecked, &f, &err)) << err;
    std::string report;
    const kiv::slt::Counts c = kiv::slt::checkFile(engine, f, "t.slt", &report);
    EXPECT_EQ(6u, c.passed) << report;
    EXPECT_EQ(7u, c.failed) << report;
    // Just the skipif record counts as skipped. The halt ends the run, and the record after it is
    // in no count.
    EXPECT_EQ(1u, c.skipped);
    EXPECT_EQ(0u, c.ambPass);
    EXPECT_EQ(1u, c.ambFail);
    EXPECT_EQ("6 passed, 7 failed, 1 skipped, 0 amb-pass, 1 amb-fail", kiv::slt::summaryLine(c));
    for (const char *line :
         {"t.slt:4: statement ok: expected success, got error -5: it failed",
          "t.slt:13: statement error -6: expected error -6, got error -5",
          "t.slt:16: statement error: expected an error, the statement succeeded",
          "t.slt:22: statement count 3: expected a row count of 3, got 2", "t.slt:33: query results differ",
          "t.slt:41: query failed: error -5", "t.slt:51: results differ from the earlier query labelled same",
          "t.slt:55: [ambiguous: maybe] query results differ"})
        EXPECT_NE(std::string::npos, report.find(line)) << line << "\nnot in\n" << report;
    EXPECT_EQ(std::string::npos, report.find("t.slt:1:")); // passes are quiet
    // The counts alone would not show whether a skipped record's SQL still reached the engine, so
    // the texts it was given are checked too.
    for (const std::string &sql : engine.ran) {
        EXPECT_NE("SKIPPED", sql);
        EXPECT_NE("AFTER_HALT", sql);
    }
}

// A record passes here when its outcome could be taken over. Four do: the count, the expected
// refusal and the two ROWS queries. Three do not: REFUSED where success was expected, TWO where an
// error was, and the query that was refused.
TEST(SltRun, CompleteWritesWhatTheEngineGave) {
    // The values come as b, a, c, so that sorted and unsorted results have different hashes.
    ScriptedEngine engine({{"REFUSED", error(-1)}, {"TWO", changed(2)}, {"ROWS", rows({"b", "a", "c"})}});
    kiv::slt::SltFile f;
    std::string err;
    ASSERT_TRUE(kiv::slt::readRecords("hash-threshold 2\n\n"
                                      "statement count 9\nTWO\n\n"
                                      "statement ok\nREFUSED\n\n"
                                      "statement error\nREFUSED\n\n"
                                      "statement error\nTWO\n\n"
                                      "query T valuesort\nROWS\n----\nold\n\n"
                                      "query T\nREFUSED\n----\nkept\n\n"
                                      "query T rowsort pair\nROWS\n\n"
                                      "skipif kivsql\nquery T nosort pair\nOTHER_SPELLING\n----\nstale\n\n"
                                      "skipif kivsql\nquery T nosort unpaired\nALONE\n----\nalone\n",
                                      &f, &err))
        << err;
    std::vector<kiv::slt::RecordUpdate> updates;
    std::string report;
    const kiv::slt::Counts c = kiv::slt::completeFile(engine, f, "t.slt", &updates, &report);
    EXPECT_EQ(4u, c.passed) << report;
    EXPECT_EQ(3u, c.failed) << report;
    EXPECT_EQ(2u, c.skipped) << report;
    const std::string written = kiv::slt::rewriteFile(f, updates);
    EXPECT_NE(std::string::npos, written.find("\nstatement count 2\nTWO\n")) << written;
    // Three values exceed the threshold of 2 set in the file, so a hash line is written instead of
    // the list, taken over the sorted values.
    EXPECT_NE(std::string::npos, written.find("ROWS\n----\n3 values hashing to " + kiv::slt::md5Hex("a\nb\nc\n")))
        << written;
    // A refused query keeps its old results, so a failure does not wipe out what the file
    // expected.
    EXPECT_NE(std::string::npos, written.find("REFUSED\n----\nkept\n")) << written;
    // The query skipped here takes the results of its label's query, in
    // its own order.
    EXPECT_NE(std::string::npos,
              written.find("OTHER_SPELLING\n----\n3 values hashing to " + kiv::slt::md5Hex("b\na\nc\n")))
        << written;
    // No earlier query ran under the label "unpaired", so there is nothing to take over and the
    // old result stays.
    EXPECT_NE(std::string::npos, written.find("ALONE\n----\nalone\n")) << written;
    // The report names the record's own line and says why it was not written; the two messages
    // cover both directions of disagreement.
    EXPECT_NE(std::string::npos, report.find("t.slt:6: not written: kivsql refused it")) << report;
    EXPECT_NE(std::string::npos, report.find("t.slt:12: not written: expected an error, kivsql ran it")) << report;
}

} // namespace slt_result

} // namespace
