// slt_run.h - running a file's records on an engine: checking each
// record's outcome against what it expects (the runner's normal mode), or
// taking each outcome as the new expected one (the --sqlite mode), and
// counting what passed, failed and was skipped. Records tagged ambiguous
// are counted apart and never fail a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "slt_record.h"

namespace kiv::slt {

// What running one record gave.
struct Outcome {
    bool failed = false; // the statement failed, with code
    int32_t code = 0;
    std::string message;             // the error's text (and diagnostics), for reports
    std::string problem;             // the record cannot be checked: a query that is no SELECT, wrong column count...
    std::vector<std::string> values; // a query's values, formatted, in fetch order
    uint64_t rowCount = 0;           // rows changed, for statement count
};

// An engine runs one record's SQL on a fresh statement.
class Engine {
  public:
    virtual ~Engine() = default;
    // The label skipif and onlyif name it by ("kivsql", "sqlite").
    virtual const char *label() const = 0;
    virtual Outcome run(const Record &r) = 0;
};

struct Counts {
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t skipped = 0;
    uint64_t ambPass = 0;
    uint64_t ambFail = 0;
    void add(const Counts &o) {
        passed += o.passed;
        failed += o.failed;
        skipped += o.skipped;
        ambPass += o.ambPass;
        ambFail += o.ambFail;
    }
};

// "N passed, N failed, N skipped", with ", N amb-pass, N amb-fail" when
// any record was tagged.
std::string summaryLine(const Counts &c);

// Runs every record in order (up to a halt) and checks its outcome; each
// mismatch is appended to *report with the file name and the record's line.
Counts checkFile(Engine &engine, const SltFile &file, const std::string &name, std::string *report);

// Runs every record and makes its outcome the expected one: *updates gets
// one entry a record (results of queries, row counts of statement count).
// A query this engine skips gets the results of the earlier query of its
// label that ran (the same query in this engine's spelling).
// A record whose outcome cannot be written (the engine refused what the
// record expects to run, or ran what it expects to fail) is counted failed
// and reported.
Counts completeFile(Engine &engine, const SltFile &file, const std::string &name, std::vector<RecordUpdate> *updates,
                    std::string *report);

} // namespace kiv::slt
