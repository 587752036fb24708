// slt_run.cpp - checking and completing a file's records (slt_run.h).
#include "slt_run.h"

#include <map>

#include "slt_result.h"

namespace kiv::slt {

namespace {

// Runs a file's records through an engine, either to check the results in the file or to collect
// new ones. Both checkFile and completeFile go through the records in order, stop at a halt that
// applies to the engine, count the records it skips and pass the others to engine.run. Each
// gathers the reason for a failure in a string named why: empty means a pass, and anything else is
// counted as a failure and added to the report. completeFile also fills one RecordUpdate per
// record, the form rewriteFile takes.
void count(Counts *c, const Record &r, bool pass) {
    if (!r.ambiguous.empty())
        ++(pass ? c->ambPass : c->ambFail);
    else
        ++(pass ? c->passed : c->failed);
}

// Each line end inside the text is followed by a new indent, so SQL of several lines stays aligned
// in the report.
std::string indented(const std::string &text) {
    std::string out = "    ";
    for (char ch : text) {
        out += ch;
        if (ch == '\n') out += "    ";
    }
    return out + "\n";
}

std::string linesText(const std::vector<std::string> &lines, size_t most) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < most; ++i) out += "    " + lines[i] + "\n";
    // The number is that of all lines, not of those left out: 50 lines with a limit of 40 end in
    // "... (50 lines)".
    if (lines.size() > most) out += "    ... (" + std::to_string(lines.size()) + " lines)\n";
    if (lines.empty()) out += "    (nothing)\n";
    return out;
}

std::string where(const std::string &name, const Record &r) {
    std::string s = name + ":" + std::to_string(r.line) + ": ";
    if (!r.ambiguous.empty()) s += "[ambiguous: " + r.ambiguous + "] ";
    return s;
}

std::string errorText(const Outcome &o) {
    return "error " + std::to_string(o.code) + (o.message.empty() ? std::string() : ": " + o.message);
}

std::string statementWant(const Record &r) {
    switch (r.expect) {
        case StatementExpect::kOk:
            return "statement ok";
        case StatementExpect::kCount:
            return "statement count " + std::to_string(r.count);
        default:
            return r.anyError ? "statement error" : "statement error " + std::to_string(r.errorCode);
    }
}

// "" when the statement's outcome is what the record expects, else why not.
std::string statementMismatch(const Record &r, const Outcome &o) {
    if (r.expect == StatementExpect::kError) {
        if (!o.failed) return "expected an error, the statement succeeded\n";
        // The code counts only if the record names one; a bare "statement error" is met by any
        // failure.
        if (!r.anyError && o.code != r.errorCode)
            return "expected error " + std::to_string(r.errorCode) + ", got " + errorText(o) + "\n";
        return "";
    }
    if (o.failed) return "expected success, got " + errorText(o) + "\n";
    if (r.expect == StatementExpect::kCount && o.rowCount != r.count)
        return "expected a row count of " + std::to_string(r.count) + ", got " + std::to_string(o.rowCount) + "\n";
    return "";
}

} // namespace

std::string summaryLine(const Counts &c) {
    std::string s = std::to_string(c.passed) + " passed, " + std::to_string(c.failed) + " failed, " +
                    std::to_string(c.skipped) + " skipped";
    // The ambiguous counts appear only when there are some; they are never part of passed or
    // failed.
    if (c.ambPass + c.ambFail > 0)
        s += ", " + std::to_string(c.ambPass) + " amb-pass, " + std::to_string(c.ambFail) + " amb-fail";
    return s;
}

Counts checkFile(Engine &engine, const SltFile &file, const std::string &name, std::string *report) {
    Counts c;
    // The values of the first query of each label: later ones must match.
    std::map<std::string, std::vector<std::string>> labels;
    for (const Record &r : file.records) {
        const bool runs = r.runsFor(engine.label());
        if (r.kind == RecordKind::kHalt) {
            // A halt ends the run only if its conditions fit this engine. Records after it are not
            // counted, not even as skipped.
            if (runs) break;
            continue;
        }
        // No threshold is needed for checking, as resultsMatch sees from the expected lines
        // whether they are a hash.
        if (r.kind == RecordKind::kHashThreshold) continue;
        if (!runs) {
            ++c.skipped;
            continue;
        }
        const Outcome o = engine.run(r);
        std::string why;
        if (r.kind == RecordKind::kStatement) {
            why = statementMismatch(r, o);
            if (!why.empty()) why = statementWant(r) + ": " + why + indented(r.sql);
        } else if (o.failed) {
            why = "query failed: " + errorText(o) + "\n" + indented(r.sql);
        } else if (!o.problem.empty()) {
            why = o.problem + "\n" + indented(r.sql);
        } else {
            // Sorts a copy, because the outcome is const. The number of type letters is the column
            // count.
            std::vector<std::string> values = o.values;
            sortValues(&values, r.types.size(), r.sort);
            if (!resultsMatch(values, r.expected)) {
                // A threshold of 0 lists the actual values even where a hash was expected, as two
                // differing hashes would not show what changed.
                why = "query results differ\n" + indented(r.sql) + "  expected:\n" + linesText(r.expected, 40) +
                      "  actual:\n" + linesText(resultLines(values, 0), 40);
            } else if (!r.label.empty()) {
                // emplace stores the values only for a label not seen before; otherwise it points
                // to the earlier entry, which is compared. The values are already sorted, and a
                // query that missed its expected results never gets here.
                const auto [it, fresh] = labels.emplace(r.label, values);
                if (!fresh && it->second != values)
                    why = "results differ from the earlier query labelled " + r.label + "\n" + indented(r.sql);
            }
        }
        count(&c, r, why.empty());
        if (!why.empty()) *report += where(name, r) + why;
    }
    return c;
}

Counts completeFile(Engine &engine, const SltFile &file, const std::string &name, std::vector<RecordUpdate> *updates,
                    std::string *report) {
    Counts c;
    // A default update changes nothing, so records that are skipped, fail or come after a halt
    // keep their text unless an entry is filled in below.
    updates->assign(file.records.size(), RecordUpdate{});
    unsigned threshold = 0;
    // The values of each label's query that ran: a query of the same label
    // that this engine skips (the other dialect's spelling of it) expects
    // them too.
    std::map<std::string, std::vector<std::string>> labels;
    for (size_t i = 0; i < file.records.size(); ++i) {
        const Record &r = file.records[i];
        const bool runs = r.runsFor(engine.label());
        if (r.kind == RecordKind::kHalt) {
            if (runs) break;
            continue;
        }
        if (r.kind == RecordKind::kHashThreshold) {
            // Holds for the records that follow, until the next hash-threshold; 0 at the start
            // means that values are written in full.
            threshold = r.threshold;
            continue;
        }
        RecordUpdate &u = (*updates)[i];
        if (!runs) {
            // Only a query that ran earlier in the file can supply values; without one the skipped
            // query keeps its old results.
            const auto it = labels.find(r.label);
            if (r.kind == RecordKind::kQuery && !r.label.empty() && it != labels.end()) {
                std::vector<std::string> values = it->second;
                // The stored values are in the engine's order, so this record's own sort mode and
                // column count apply to its copy.
                sortValues(&values, r.types.size(), r.sort);
                u.write = true;
                u.results = resultLines(values, threshold);
            }
            ++c.skipped;
            continue;
        }
        const Outcome o = engine.run(r);
        std::string why;
        if (r.kind == RecordKind::kStatement) {
            if (r.expect == StatementExpect::kError) {
                // An expected error has nothing to write back. The code is not compared here; that
                // is left to checkFile.
                if (!o.failed) why = "expected an error, " + std::string(engine.label()) + " ran it\n";
            } else if (o.failed) {
                why = std::string(engine.label()) + " refused it: " + o.message + "\n";
            } else if (r.expect == StatementExpect::kCount) {
                // Only the count in the head is replaced, whatever number stood there before.
                u.setCount = true;
                u.count = o.rowCount;
            }
        } else if (o.failed) {
            why = std::string(engine.label()) + " refused it: " + o.message + "\n";
        } else if (!o.problem.empty()) {
            why = o.problem + "\n";
        } else {
            // Stored before sorting, unlike in checkFile: a later query may use another sort mode,
            // and after a valuesort the rows could not be put together again. The first query that
            // ran under a label keeps its place.
            if (!r.label.empty()) labels.emplace(r.label, o.values);
            std::vector<std::string> values = o.values;
            sortValues(&values, r.types.size(), r.sort);
            u.write = true;
            u.results = resultLines(values, threshold);
        }
        count(&c, r, why.empty());
        // A failed record leaves its update at the default, so the old text stays, and the report
        // says so.
        if (!why.empty()) *report += where(name, r) + "not written: " + why + indented(r.sql);
    }
    return c;
}

} // namespace kiv::slt
