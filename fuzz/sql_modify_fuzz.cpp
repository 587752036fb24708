// sql_modify_fuzz.cpp - modification statements over a small database, each
// followed by the consistency check of the modification model
// (tests/sql/api/sql_modify_model.h): the input's bytes drive the model's
// statement generator (INSERT, UPDATE, DELETE; with autocommit off also
// COMMIT and ROLLBACK), and now and then a generated statement's text is
// cut and spliced with raw input bytes. Properties that must hold: a
// generated statement gives what the model predicts (its code, or its row
// count and rows); a raw text gives a code or a change, never a crash: a
// failure leaves every row as it was, a success leaves rows that a SELECT,
// every key walk and a table scan agree on and that keep the NOT NULL and
// unique rules. Each input starts from empty tables and runs a few dozen
// statements at most.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/sql/api/sql_modify_model.h"
#include "fuzz_sql_session.h"
#include "kivsql.h"

namespace {

using kivfuzz::check;

constexpr size_t kMaxStatements = 40;
constexpr const char *kModifyDb = "fmod";

struct ModifySession : kivfuzz::SqlSession {
    KIV_DB db = nullptr;
    ModifySession() : SqlSession("kivfuzz-sqlmodify") {
        static const std::string ddl = kivmodify::schemaDdl();
        check(kiv_sqlSetCatalog(hdbc, ddl.c_str()) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, kModifyDb, KIV_OPEN_SHARED) == sOKAY);
        check(kiv_sqlGetDatabase(hdbc, kModifyDb, &db) == sOKAY);
    }
};

// A disagreement stops the run with its text.
void require(const std::string &err, const kivmodify::Runner &r) {
    if (err.empty()) return;
    std::fprintf(stderr, "sql_modify: disagreement after:\n");
    for (const std::string &sql : r.history) std::fprintf(stderr, "  %s;\n", sql.c_str());
    std::fprintf(stderr, "%s\n", err.c_str());
    std::abort();
}

// The generated statement's text with a piece replaced by raw bytes (cut
// at a NUL, as a C string would be).
std::string mutated(kivmodify::Source &src, const std::string &sql) {
    const size_t at = src.below(static_cast<uint32_t>(sql.size() + 1));
    const size_t cut = src.below(8);
    std::string raw = src.raw(1 + src.below(12));
    const size_t nul = raw.find('\0');
    if (nul != std::string::npos) raw.resize(nul);
    return sql.substr(0, at) + raw + sql.substr(std::min(sql.size(), at + cut));
}

// A raw text: executed when it compiles to a modification. A failure must
// leave the rows as the model has them; after a success the model takes
// the engine's rows, which must keep the rules and agree among themselves.
void runRaw(ModifySession &s, kivmodify::Runner &r, const std::string &sql) {
    r.history.push_back(sql + "   -- raw");
    KIV_STMT st = nullptr;
    check(kiv_sqlAllocStmt(s.hdbc, &st) == sOKAY);
    KIV_RETCODE rc = kiv_stmtPrepare(st, sql.c_str());
    check(rc == sOKAY || rc < 0);
    STMT_TYPE type = sqlSELECT;
    const bool modifies = rc == sOKAY && kiv_stmtGetStmtType(st, &type) == sOKAY &&
                          (type == sqlINSERT || type == sqlUPDATE || type == sqlDELETE);
    if (modifies) {
        rc = kiv_stmtExecute(st);
        check(rc == sOKAY || rc < 0);
    }
    check(kiv_stmtFree(st) == sOKAY);
    if (!modifies || rc != sOKAY) {
        require(r.checkAll(), r);
        return;
    }
    for (size_t t = 0; t < kivmodify::schema().size(); ++t) {
        kivmodify::Rows rows;
        require(kivmodify::scanRows(s.db, t, rows), r);
        kivmodify::Outcome rules;
        kivmodify::rowsProblems(kivmodify::schema()[t], rows, rules);
        if (!rules.okAllowed) require("the rows break the table's rules:\n" + kivmodify::rowsText(rows), r);
        r.model[t] = std::move(rows);
    }
    require(r.checkAll(), r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ModifySession s;
    kivmodify::Source src(data, size);
    const bool autocommit = src.below(4) != 0;
    (void)kiv_sqlEndRollback(s.hdbc); // ends what a previous input left open, if anything
    check(kiv_sqlSetOption(s.hdbc, "autocommit", "1") == sOKAY);
    check(kiv_sqlDeleteAllRowsFromDatabase(s.hdbc, kModifyDb) == sOKAY);
    check(kiv_sqlSetOption(s.hdbc, "autocommit", autocommit ? "1" : "0") == sOKAY);

    kivmodify::Runner r;
    r.hdbc = s.hdbc;
    r.db = s.db;
    kivmodify::Generator gen(src);
    for (size_t n = 0; n < kMaxStatements; ++n) {
        const bool raw = src.below(8) == 0;
        const kivmodify::Stmt stmt = gen.next(r.model, !autocommit);
        if (src.exhausted()) break;
        if (raw && stmt.kind != kivmodify::Stmt::kCommit && stmt.kind != kivmodify::Stmt::kRollback)
            runRaw(s, r, mutated(src, kivmodify::stmtSql(stmt)));
        else
            require(r.step(stmt), r);
    }
    (void)kiv_sqlEndRollback(s.hdbc);
    check(kiv_sqlSetOption(s.hdbc, "autocommit", "1") == sOKAY);
    return 0;
}
