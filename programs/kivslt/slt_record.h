// slt_record.h - the records of a logic-test file: the reader that turns a
// file's text into records, each with the lines it came from, so that a
// run can name a record's line and the --sqlite mode can write a record's
// results back in place.
//
// Records are separated by blank lines. A record may be led by comment
// lines ('#'); "# ambiguous: NAME" as the last of them tags the record.
// skipif/onlyif lines come before the record's head. Heads:
//   statement ok | statement error [CODE] | statement count N
//   query TYPES [nosort|rowsort|valuesort] [LABEL]
//   hash-threshold N
//   halt
// A statement's SQL runs to the blank line; a query's SQL to "----",
// after which come its result lines, one value a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::slt {

enum class RecordKind { kStatement, kQuery, kHashThreshold, kHalt };
enum class StatementExpect { kOk, kError, kCount };
enum class SortMode { kNoSort, kRowSort, kValueSort };

// skipif LABEL (only false) or onlyif LABEL (only true).
struct Condition {
    bool only = false;
    std::string label;
};

struct Record {
    RecordKind kind = RecordKind::kStatement;
    uint32_t line = 0;         // the head's line (1-based)
    size_t firstLine = 0;      // index of the record's first line (a condition or the head)
    size_t headLine = 0;       // index of the head line
    size_t sqlEnd = 0;         // index of the line after the SQL
    size_t resultsBegin = 0;   // index of the first result line (after "----")
    size_t resultsEnd = 0;     // index of the line after the last result line
    bool hasSeparator = false; // the query has its "----" line
    std::vector<Condition> conditions;
    std::string ambiguous; // the tag of "# ambiguous: NAME", or ""

    // statement
    StatementExpect expect = StatementExpect::kOk;
    bool anyError = true; // statement error without a code
    int32_t errorCode = 0;
    uint64_t count = 0;

    // query
    std::string types; // one letter a column: I, R or T
    SortMode sort = SortMode::kNoSort;
    std::string label;
    std::vector<std::string> expected;

    // hash-threshold
    uint32_t threshold = 0;

    std::string sql;

    // Whether the record runs for an engine of this label.
    bool runsFor(std::string_view engine) const;
};

// A file's lines (without their line ends) and its records.
struct SltFile {
    std::vector<std::string> lines;
    std::vector<Record> records;
};

// Reads text into *file. On malformed input false, with *error naming the
// line: "line 12: unknown record head 'querry'".
bool readRecords(std::string_view text, SltFile *file, std::string *error);

// The file's text with each query record's results replaced by
// results[i] (indexed by record; a record without an entry, or with
// keep[i] set, stays as it was) and each "statement count" head given
// counts[i] where one is given.
struct RecordUpdate {
    bool write = false;
    std::vector<std::string> results; // for a query
    bool setCount = false;
    uint64_t count = 0; // for statement count
};
std::string rewriteFile(const SltFile &file, const std::vector<RecordUpdate> &updates);

} // namespace kiv::slt
