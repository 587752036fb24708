// slt_record.cpp - the reader of logic-test files and the writer that puts
// new expected results into a file's text (slt_record.h).
#include "slt_record.h"

#include <charconv>

namespace kiv::slt {

namespace {

// Turns the text of a logic-test file into records and, the other way round, puts new results and
// row counts into that text. readRecords first splits the text into file->lines; a Reader then
// walks them with one index that each parsing step moves forward. The views from words() point
// into those lines, so the lines must not change while the Reader runs. Each record keeps the
// indexes of its own lines, and rewriteFile relies on them to copy what stays and replace what
// changes, so it needs records and lines from the same read.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// An empty line is blank too. A line that is not blank gives words() at least one word, which
// record() relies on when it reads w[0].
bool blank(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

template <typename T>
bool number(std::string_view text, T *out) {
    if (text.empty()) return false;
    // from_chars accepts no leading blank or '+', and no '-' for an unsigned type, and it reports
    // a value that does not fit T. The test on end refuses trailing text: "12x" fails although 12
    // was parsed.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The tag of "# ambiguous: NAME", or "" for another comment.
std::string ambiguousTag(std::string_view line) {
    constexpr std::string_view kTag = "ambiguous:";
    // Starts past the '#', which the caller has checked. For a line of just "#", i equals the
    // line's size, where substr still gives an empty view.
    size_t i = 1;
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.substr(i, kTag.size()) != kTag) return "";
    const std::vector<std::string_view> w = words(line.substr(i + kTag.size()));
    // A tag without a name still tags the record.
    return w.empty() ? std::string("ambiguous") : std::string(w[0]);
}

class Reader {
  public:
    Reader(SltFile *file, std::string *error) : file_(file), error_(error) {}

    bool run() {
        const std::vector<std::string> &lines = file_->lines;
        std::string tag;
        size_t i = 0;
        while (i < lines.size()) {
            const std::string &line = lines[i];
            if (blank(line)) {
                // A blank line cuts the tag off from the record that follows.
                tag.clear();
                ++i;
                continue;
            }
            if (line[0] == '#') {
                // Each comment line replaces the tag, if need be with "", so a plain comment after
                // the ambiguous one removes it.
                tag = ambiguousTag(line);
                ++i;
                continue;
            }
            Record r;
            r.firstLine = i;
            r.ambiguous = tag;
            tag.clear();
            if (!record(&i, &r)) return false;
            file_->records.push_back(std::move(r));
        }
        return true;
    }

  private:
    // index counts from 0, the message from 1. The result is false so that a caller can report and
    // give up in one return.
    bool fail(size_t index, const std::string &why) {
        *error_ = "line " + std::to_string(index + 1) + ": " + why;
        return false;
    }

    // One record from line *i on; *i ends past it.
    bool record(size_t *i, Record *r) {
        const std::vector<std::string> &lines = file_->lines;
        std::vector<std::string_view> w = words(lines[*i]);
        // Conditions may be stacked, and each one moves *i to the next line. That line is checked
        // before its words are taken, so w[0] exists on every round; until then w still holds the
        // condition's words for the message.
        while (w[0] == "skipif" || w[0] == "onlyif") {
            if (w.size() < 2) return fail(*i, std::string(w[0]) + " needs a label");
            r->conditions.push_back({w[0] == "onlyif", std::string(w[1])});
            ++*i;
            if (*i >= lines.size() || blank(lines[*i]) || lines[*i][0] == '#')
                return fail(*i - 1, std::string(w[0]) + " is not followed by a record");
            w = words(lines[*i]);
        }
        r->headLine = *i;
        r->line = static_cast<uint32_t>(*i + 1);
        const size_t head = *i;
        ++*i;
        // halt and hash-threshold end with their head line, so the next record may follow without
        // a blank line between.
        if (w[0] == "halt") {
            r->kind = RecordKind::kHalt;
            return w.size() == 1 ? true : fail(head, "halt takes no arguments");
        }
        if (w[0] == "hash-threshold") {
            r->kind = RecordKind::kHashThreshold;
            if (w.size() != 2 || !number(w[1], &r->threshold)) return fail(head, "hash-threshold needs one number");
            return true;
        }
        if (w[0] == "statement") {
            r->kind = RecordKind::kStatement;
            if (!statementHead(head, w, r)) return false;
        } else if (w[0] == "query") {
            r->kind = RecordKind::kQuery;
            if (!queryHead(head, w, r)) return false;
        } else {
            return fail(head, "unknown record head '" + std::string(w[0]) + "'");
        }
        // The SQL: up to a blank line, or "----" for a query.
        while (*i < lines.size() && !blank(lines[*i]) && lines[*i] != "----") {
            if (!r->sql.empty()) r->sql += '\n';
            r->sql += lines[*i];
            ++*i;
        }
        r->sqlEnd = *i;
        if (r->sql.empty()) return fail(head, "the record has no SQL");
        // Without a "----" line the result range is empty and lies right after the SQL, so a
        // rewrite inserts results there and drops no line.
        r->resultsBegin = r->resultsEnd = *i;
        if (*i < lines.size() && lines[*i] == "----") {
            if (r->kind != RecordKind::kQuery) return fail(*i, "'----' in a statement record");
            r->hasSeparator = true;
            ++*i;
            r->resultsBegin = *i;
            while (*i < lines.size() && !blank(lines[*i])) r->expected.push_back(lines[(*i)++]);
            r->resultsEnd = *i;
        }
        return true;
    }

    bool statementHead(size_t head, const std::vector<std::string_view> &w, Record *r) {
        if (w.size() < 2) return fail(head, "statement needs ok, error or count");
        if (w[1] == "ok" && w.size() == 2) {
            r->expect = StatementExpect::kOk;
            return true;
        }
        if (w[1] == "error" && w.size() <= 3) {
            r->expect = StatementExpect::kError;
            if (w.size() == 2) return true;
            // Cleared only when a code is given, so a bare "statement error" accepts whatever
            // error comes.
            r->anyError = false;
            if (!number(w[2], &r->errorCode) || r->errorCode >= 0)
                return fail(head, "statement error takes a negative result code, not '" + std::string(w[2]) + "'");
            return true;
        }
        if (w[1] == "count" && w.size() == 3) {
            r->expect = StatementExpect::kCount;
            if (!number(w[2], &r->count))
                return fail(head, "statement count takes a row count, not '" + std::string(w[2]) + "'");
            return true;
        }
        return fail(head, "unknown statement record '" + std::string(w[1]) + "'");
    }

    bool queryHead(size_t head, const std::vector<std::string_view> &w, Record *r) {
        if (w.size() < 2 || w.size() > 4) return fail(head, "query needs its type letters, a sort mode and a label");
        for (char c : w[1])
            if (c != 'I' && c != 'R' && c != 'T')
                return fail(head, "unknown type letter '" + std::string(1, c) + "' (I, R or T)");
        r->types = std::string(w[1]);
        if (w.size() >= 3) {
            if (w[2] == "nosort")
                r->sort = SortMode::kNoSort;
            else if (w[2] == "rowsort")
                r->sort = SortMode::kRowSort;
            else if (w[2] == "valuesort")
                r->sort = SortMode::kValueSort;
            else
                return fail(head, "unknown sort mode '" + std::string(w[2]) + "'");
        }
        if (w.size() == 4) r->label = std::string(w[3]);
        return true;
    }

    SltFile *file_;
    std::string *error_;
};

} // namespace

bool Record::runsFor(std::string_view engine) const {
    // Every condition must hold. For the engine "kivsql", "skipif kivsql" compares true with only
    // = false and "onlyif other" compares false with only = true; both differ, so the record does
    // not run.
    for (const Condition &c : conditions)
        if ((c.label == engine) != c.only) return false;
    return true;
}

bool readRecords(std::string_view text, SltFile *file, std::string *error) {
    file->lines.clear();
    file->records.clear();
    size_t start = 0;
    // A line end at the very end of the text adds no empty line: "a\n" gives one line, and start
    // then equals the size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        file->lines.emplace_back(line);
        start = end + 1;
    }
    return Reader(file, error).run();
}

std::string rewriteFile(const SltFile &file, const std::vector<RecordUpdate> &updates) {
    std::string out;
    auto put = [&out](const std::string &line) {
        out += line;
        out += '\n';
    };
    size_t next = 0; // the next line to copy
    // The records are in file order, so next only moves forward. Updates may be fewer than
    // records; the rest is copied as it stands.
    for (size_t r = 0; r < file.records.size() && r < updates.size(); ++r) {
        const Record &rec = file.records[r];
        const RecordUpdate &u = updates[r];
        if (rec.kind == RecordKind::kStatement && u.setCount) {
            while (next < rec.headLine) put(file.lines[next++]);
            put("statement count " + std::to_string(u.count));
            next = rec.headLine + 1;
        }
        if (rec.kind == RecordKind::kQuery && u.write) {
            while (next < rec.sqlEnd) put(file.lines[next++]);
            put("----");
            for (const std::string &v : u.results) put(v);
            next = rec.resultsEnd;
        }
    }
    while (next < file.lines.size()) put(file.lines[next++]);
    return out;
}

} // namespace kiv::slt
