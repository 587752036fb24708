// slt_sqlite.cpp - records run on SQLite for the --sqlite mode
// (slt_sqlite.h). Without SQLite in the build the mode says so.
#include "slt_sqlite.h"

#include "slt_value.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace kiv::slt {

#ifdef KIV_HAVE_SQLITE3

namespace {

// SQLite's value under a type letter; false when the letter has no text
// for it that the engine would give too.
bool sqliteValue(sqlite3_stmt *st, int c, char letter, std::string *out) {
    // SQLite types each value, not the column, so one column can give an integer in one row and
    // text in the next. The type is asked before any accessor runs, because an accessor may
    // convert the value.
    switch (sqlite3_column_type(st, c)) {
        case SQLITE_NULL:
            *out = "NULL";
            return true;
        case SQLITE_INTEGER: {
            const sqlite3_int64 i = sqlite3_column_int64(st, c);
            *out = letter == 'R' ? fixed3(static_cast<double>(i)) : std::to_string(i);
            return true;
        }
        case SQLITE_FLOAT: {
            // 2.75 prints as "2" under I, "2.750" under R and "2.75" under T.
            const double d = sqlite3_column_double(st, c);
            *out = letter == 'I' ? truncated(d) : letter == 'R' ? fixed3(d) : general15(d);
            return true;
        }
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, so that the count is that of the UTF-8
            // form just produced.
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            *out = textBytes(std::string_view(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
            // *out is filled even when the answer is false: run() quotes it in its problem text.
            return letter == 'T';
        }
        default: {
            // SQLite gives a null pointer for a zero-length blob, so the length decides what is
            // printed, not the pointer.
            const void *p = sqlite3_column_blob(st, c);
            const auto n = static_cast<size_t>(sqlite3_column_bytes(st, c));
            *out = n == 0 ? std::string("(empty)") : hexBytes(p, n);
            return letter == 'T';
        }
    }
}

} // namespace

bool haveSqlite() { return true; }

SqliteEngine::~SqliteEngine() {
    // sqlite3_open can leave a handle behind even when it fails, so whatever db_ holds is closed
    // here.
    if (db_ != nullptr) sqlite3_close(db_);
}

bool SqliteEngine::open(std::string *error) {
    // The in-memory database lives as long as this connection, and run() uses the same one for its
    // records, so a table made by one record is there for the next.
    if (sqlite3_open(":memory:", &db_) == SQLITE_OK) return true;
    *error = "cannot open an SQLite database";
    return false;
}

Outcome SqliteEngine::run(const Record &r) {
    Outcome o;
    sqlite3_stmt *st = nullptr;
    // SQL holding just blanks or comments prepares without an error but leaves st null, and that
    // counts as a failure too.
    if (sqlite3_prepare_v2(db_, r.sql.c_str(), -1, &st, nullptr) != SQLITE_OK || st == nullptr) {
        o.failed = true;
        o.code = -1;
        o.message = sqlite3_errmsg(db_);
        if (st != nullptr) sqlite3_finalize(st);
        return o;
    }
    const int columns = sqlite3_column_count(st);
    // Having result columns is not enough: an INSERT with RETURNING has them but is not read-only,
    // so it is turned away before it is stepped.
    if (r.kind == RecordKind::kQuery && (columns == 0 || sqlite3_stmt_readonly(st) == 0)) {
        o.problem = "a query record that is no query for SQLite";
    } else if (r.kind == RecordKind::kQuery && static_cast<size_t>(columns) != r.types.size()) {
        o.problem = "the query has " + std::to_string(columns) + " result columns and " +
                    std::to_string(r.types.size()) + " type letters";
    } else {
        int rc = SQLITE_ROW;
        // A problem ends the loop with rc still SQLITE_ROW, which is why the check after the loop
        // looks at problem before it looks at rc.
        while (o.problem.empty() && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            // A statement record is stepped to its end as well, but its values are not collected.
            for (int c = 0; c < columns && r.kind == RecordKind::kQuery; ++c) {
                std::string v;
                if (!sqliteValue(st, c, r.types[static_cast<size_t>(c)], &v))
                    o.problem = "column " + std::to_string(c + 1) + " holds text or binary data ('" + v +
                                "') under the type letter " + std::string(1, r.types[static_cast<size_t>(c)]) +
                                ": the dialects differ";
                o.values.push_back(v);
            }
        }
        if (o.problem.empty() && rc != SQLITE_DONE) {
            o.failed = true;
            o.code = -1;
            // The message is copied before the statement is finalized, while it still belongs to
            // the failed step.
            o.message = sqlite3_errmsg(db_);
        }
        o.rowCount = static_cast<uint64_t>(sqlite3_changes64(db_));
    }
    sqlite3_finalize(st);
    return o;
}

#else

// Without SQLite the class keeps its interface, so callers build unchanged: open() fails with a
// reason and run() gives a failed outcome.
bool haveSqlite() { return false; }
SqliteEngine::~SqliteEngine() = default;
bool SqliteEngine::open(std::string *error) {
    *error = "this build of kivslt has no SQLite";
    return false;
}
Outcome SqliteEngine::run(const Record &) {
    Outcome o;
    o.failed = true;
    o.message = "no SQLite";
    return o;
}

#endif

} // namespace kiv::slt
