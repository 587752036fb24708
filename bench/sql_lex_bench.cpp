// sql_lex_bench.cpp - the SQL lexer and the DDL heads of the SQL grammar,
// beside SQLite's.
//
//  lex      one pass cuts a generated script of 2,000 statements (about
//           200 KB of queries, inserts and DDL with names, keywords,
//           numbers, strings, operators and comments) into tokens: the SQL
//           lexer (sscLex's token codes, keywords looked up, literals
//           classed) inside a statement's call frame; SQLite's
//           sqlite3_complete over the same text, which runs its tokenizer
//           across the whole script to find whether it ends a statement.
//  prepare  one pass prepares 1,000 CREATE TABLE texts of two shapes:
//           kiv_stmtPrepare (its frame, the parse up to the object name and
//           the DDL packet); SQLite's sqlite3_prepare_v2 and
//           sqlite3_finalize of the same texts on an in-memory connection
//           (which compile the whole statement: the figures compare what a
//           prepare of DDL costs an application in each system).
//
// A benchmark runs kRounds rounds; a round runs one pass of every system,
// the order rotated each round, and the counters are the medians of each
// system's time per operation and of the per-round ratios (above 1 the SQL
// library is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "sql/compiler/sql_compiler.h"
#include "core_open.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "kivsql.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_tokens.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 9;
constexpr uint32_t kScriptStatements = 2000;
constexpr uint32_t kDdlStatements = 1000;

// The script: statements of several kinds, each ended by ";" and a newline.
std::string script() {
    std::string s;
    for (uint32_t i = 0; i < kScriptStatements; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0:
                s += "SELECT a, b * 2, MAX(c) FROM t" + n + " WHERE a >= " + n + " AND b <> 'x''" + n +
                     "' GROUP BY a ORDER BY b DESC;\n";
                break;
            case 1:
                s += "INSERT INTO orders (id, name, price, note) VALUES (" + n + ", 'customer " + n +
                     "', 1234.5, X'0aff'); -- a comment\n";
                break;
            case 2:
                s += "UPDATE items SET qty = qty - 1, total = total + 3.25e2 WHERE id = " + n +
                     " /* block comment */;\n";
                break;
            default:
                s += "CREATE TABLE tab" + n + " (id INTEGER PRIMARY KEY, label VARCHAR(40), at TIMESTAMP);\n";
                break;
        }
    }
    return s;
}

// Texts of DDL statements, distinct names.
std::vector<std::string> ddlTexts() {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < kDdlStatements; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            v.push_back("CREATE TABLE t" + n + " (a INTEGER, b VARCHAR(20), c DOUBLE)");
        else
            v.push_back("CREATE TABLE u" + n + " (k INTEGER PRIMARY KEY, v VARCHAR(200) NOT NULL)");
    }
    return v;
}

constexpr ZSQL_STMT_CALL kLexCall{"kiv_stmtPrepare", stmtCleanupPrepare, nullptr, nullptr};

// Lexes the text on the statement's parse state; the number of tokens.
uint64_t lexAll(KIV_STMT hstmt, const std::string &text) {
    uint64_t tokens = 0;
    auto body = [&](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        PARSE_STATE *psp = s->psp;
        sqlParseReset(psp, text.c_str());
        KIV_TRY(b_lexInit(psp->hLex, text.c_str(), nullptr, 1, psp->parsetag));
        YYSTYPE v{};
        while (sscLexCode(psp, &v) != EOS) ++tokens;
        freeParserMemory(s);
        return sOKAY;
    };
    benchCheck(kiv::sql::framedCall(hstmt, kLexCall, body), "lex");
    return tokens;
}

class SqlSession {
  public:
    explicit SqlSession(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &hdbc_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlAllocStmt(hdbc_, &hstmt_), "kiv_sqlAllocStmt");
    }
    ~SqlSession() { benchCheck(kiv_sqlFree(hdbc_), "kiv_sqlFree"); }
    SqlSession(const SqlSession &) = delete;
    SqlSession &operator=(const SqlSession &) = delete;
    KIV_STMT stmt() const { return hstmt_; }

  private:
    KIV_SQL hdbc_ = nullptr;
    KIV_STMT hstmt_ = nullptr;
};

void BM_LexScript(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    SqlSession sql(server.tfs());
    const std::string text = script();
    std::vector<Pass> p;
    uint64_t tokens = 0;
    p.push_back({"sql", nullptr, [&](int) { tokens = lexAll(sql.stmt(), text); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     if (sqlite3_complete(text.c_str()) != 1) std::abort();
                 }});
#endif
    kivbench::warmUp(p);
    benchCheck(tokens > kScriptStatements * 10 ? sOKAY : eSYS_ERROR, "token count");
    kivbench::rounds(state, p, static_cast<double>(text.size()) / 1000.0, kRounds, "ns/KB", 1e9);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_PrepareDdl(benchmark::State &state) {
    ScratchDir dir;
    kivbench::CoreDb server(dir.path(), kivbench::kKvCatalog, "");
    SqlSession sql(server.tfs());
    const std::vector<std::string> texts = ddlTexts();
    std::vector<Pass> p;
    p.push_back({"sql", nullptr, [&](int) {
                     for (const std::string &t : texts) benchCheck(kiv_stmtPrepare(sql.stmt(), t.c_str()), "prepare");
                 }});
#ifdef KIV_HAVE_SQLITE3
    sqlite3 *db = nullptr;
    kivbench::sqlCheck(sqlite3_open(":memory:", &db), db, "open");
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (const std::string &t : texts) {
                         sqlite3_stmt *st = nullptr;
                         kivbench::sqlCheck(sqlite3_prepare_v2(db, t.c_str(), -1, &st, nullptr), db, "prepare");
                         kivbench::sqlCheck(sqlite3_finalize(st), db, "finalize");
                     }
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kDdlStatements, kRounds, "us/stmt", 1e6);
#ifdef KIV_HAVE_SQLITE3
    kivbench::sqlCheck(sqlite3_close(db), nullptr, "close");
#endif
}

} // namespace

BENCHMARK(BM_LexScript)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareDdl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
