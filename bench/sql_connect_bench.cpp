// sql_connect_bench.cpp - an SQL connection connecting to its databases and
// disconnecting again, beside SQLite opening the same schemas and reading
// them.
//
// The databases: n user databases (1 or 10) u01 ..., each of 8 tables t1
// ... of five columns, an INT64 primary key id, name VARCHAR(40), qty
// INT32, price FLOAT64 and owner INT64, every table after the first
// referencing t1 through owner and every even table a second key on (name,
// qty); no rows. SQLite holds the same tables and columns in one file per
// database, with id INTEGER PRIMARY KEY, owner REFERENCES t1(id) and an
// index on (name, qty) of every even table, in its default rollback-journal
// mode. Neither side writes in the timed work.
//
//  the SQL library  kiv_sqlConnect with the list of the n databases, shared,
//                   on an embedded file server: the connection's system
//                   catalog database made in memory (its tables' DDL
//                   compiled and its virtual tables registered) and opened,
//                   then each database opened through the core (its catalog
//                   row read and loaded) and installed (table information
//                   and access paths); checked (every database in the
//                   table with its 8 tables); then kiv_sqlDisconnect (every
//                   database closed, the catalog too). The connection is
//                   made once, before the rounds.
//  SQLite           each database's file opened (sqlite3_open_v2,
//                   read-write), "SELECT name, sql FROM sqlite_schema"
//                   stepped to the end and its rows counted (which loads
//                   the schema), "SELECT * FROM" each table prepared and
//                   finalized, the connections closed after the last one
//                   is read.
//
//  alone       the connection is the file server's only one: its catalog
//              database is made at each connect and dropped at each
//              disconnect.
//  held        another connection stays connected (with no database), so
//              the shared in-memory catalog stays on the server and a
//              connect opens it as it is.
//
// Every file stays in the operating system's cache. A benchmark runs rounds
// of one pass of each system (10 connects a pass), the order rotated each
// round; the counters are the medians of each one's time per connect and
// disconnect and of the per-round ratios SQL library/SQLite (above 1 the
// SQL library is slower).
//
// One release run (8 cores shared with other builds, load average 17):
//
//   databases  catalog   sql us/connect  sqlite us  sql/sqlite
//           1  alone             14,016        230        61.2
//          10  alone            178,118      4,237        45.5
//           1  held              14,119        214        61.8
//          10  held             185,270      5,310        38.9
//
// Where the time goes (perf, 1 database, catalog held): a catalog kept by
// another connection saves nothing, so the cost is in the opens of the
// core handles (the catalog database's and each user database's). The
// largest share is the dynamic loader: every open looks for the
// database's optional modules ("kiv-db-" and "kiv-sql-" + name), and each
// lookup that finds nothing maps and unmaps the loader's cache, whose unmap
// flushes the TLB of every processor (a fifth of the samples). Then thread
// starts (the server's per-database threads), the fsync of the server's
// open of a database's pack files, the DDL compile of the catalog
// database's text at every connect, and the LZMA decode and JSON load of
// each catalog row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 15;
constexpr uint32_t kConnectsPerPass = 10;
constexpr uint32_t kTables = 8;

std::string dbName(uint32_t i) {
    char name[8];
    std::snprintf(name, sizeof name, "u%02u", i);
    return name;
}

std::string dbList(uint32_t n) {
    std::string out;
    for (uint32_t i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + dbName(i);
    return out;
}

bool secondKey(uint32_t t) { return t % 2 == 0; }

std::string coreDdl() {
    std::string out;
    for (uint32_t t = 1; t <= kTables; ++t) {
        out += "CREATE TABLE t" + std::to_string(t) +
               " (id INT64 PRIMARY KEY, name VARCHAR(40), qty INT32, price FLOAT64, owner INT64" +
               (t > 1 ? " REFERENCES t1" : "") + (secondKey(t) ? ", KEY (name, qty)" : "") + ");\n";
    }
    return out;
}

// ---- the SQL library -----------------------------------------------------------

// Makes the n databases with their catalog through a connection.
void buildCore(KIV_TFS tfs, uint32_t n) {
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(tfs, &h), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlSetCatalog(h, coreDdl().c_str()), "kiv_sqlSetCatalog");
    benchCheck(kiv_sqlConnect(h, nullptr, dbList(n).c_str(), KIV_OPEN_SHARED), "kiv_sqlConnect");
    benchCheck(kiv_sqlFree(h), "kiv_sqlFree");
}

// One connect and disconnect, checked: the catalog and the n databases,
// each with its tables.
void connectDisconnect(KIV_SQL h, const std::string &list, uint32_t n) {
    benchCheck(kiv_sqlConnect(h, nullptr, list.c_str(), KIV_OPEN_SHARED), "kiv_sqlConnect");
    bool ok = h->nodbs == n + 1;
    for (uint16_t i = 1; ok && i <= n; ++i) ok = h->dbs[i].hDb != nullptr && h->dbs[i].tiCount == kTables;
    benchCheck(ok ? sOKAY : eDBCORRUPTED, "the databases connected");
    benchCheck(kiv_sqlDisconnect(h), "kiv_sqlDisconnect");
}

// ---- SQLite --------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;

class Sql {
  public:
    Sql(const std::string &dir, uint32_t n) {
        std::string schema = "BEGIN;";
        for (uint32_t t = 1; t <= kTables; ++t) {
            const std::string name = "t" + std::to_string(t);
            schema += "CREATE TABLE " + name +
                      "(id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price REAL, owner INTEGER" +
                      (t > 1 ? " REFERENCES t1(id)" : "") + ");";
            if (secondKey(t)) schema += "CREATE INDEX " + name + "_name_qty ON " + name + "(name, qty);";
        }
        schema += "COMMIT;";
        for (uint32_t i = 1; i <= n; ++i) {
            files_.push_back(dir + "/" + dbName(i) + ".db");
            sqlite3 *db = nullptr;
            sqlCheck(sqlite3_open_v2(files_.back().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                     db, "open");
            sqlCheck(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), db, "schema");
            sqlCheck(sqlite3_close(db), nullptr, "close");
        }
        conns_.resize(n);
    }

    // Every database opened and read, then every connection closed.
    void openReadClose() {
        for (size_t i = 0; i < files_.size(); ++i) {
            sqlCheck(sqlite3_open_v2(files_[i].c_str(), &conns_[i], SQLITE_OPEN_READWRITE, nullptr), conns_[i], "open");
            read(conns_[i]);
        }
        for (sqlite3 *&db : conns_) {
            sqlCheck(sqlite3_close(db), nullptr, "close");
            db = nullptr;
        }
    }

  private:
    // The schema's rows counted (a table and its automatic or second
    // index each), then each table's SELECT prepared.
    static void read(sqlite3 *db) {
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema", -1, &st, nullptr), db, "prepare");
        uint32_t rows = 0;
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++rows;
        sqlCheck(rc, db, "schema rows");
        sqlite3_finalize(st);
        sqlCheck(rows == kTables + kTables / 2 ? SQLITE_OK : SQLITE_CORRUPT, db, "the schema read");
        for (uint32_t t = 1; t <= kTables; ++t) {
            const std::string sql = "SELECT * FROM t" + std::to_string(t);
            sqlCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, "prepare table");
            sqlite3_finalize(st);
        }
    }

    std::vector<std::string> files_;
    std::vector<sqlite3 *> conns_;
};
#endif

// range(0): user databases; range(1): 1 when another connection holds the
// catalog database.
void BM_ConnectDisconnect(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const bool held = state.range(1) != 0;
    ScratchDir dir;
    const std::string root = dir.path() + "/core";
    std::filesystem::create_directories(root);
    kivbench::CoreDb server(root, kivbench::kKvCatalog, "");
    buildCore(server.tfs(), n);
    KIV_SQL holder = nullptr;
    if (held) {
        benchCheck(kiv_tfsAllocSql(server.tfs(), &holder), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlConnect(holder, nullptr, nullptr, KIV_OPEN_SHARED), "kiv_sqlConnect");
    }
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(server.tfs(), &h), "kiv_tfsAllocSql");
    const std::string list = dbList(n);
    std::vector<Pass> p;
    p.push_back({"sql", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kConnectsPerPass; ++i) connectDisconnect(h, list, n);
                 }});
#ifdef KIV_HAVE_SQLITE3
    Sql sql(dir.path(), n);
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kConnectsPerPass; ++i) sql.openReadClose();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kConnectsPerPass, kRounds, "us/connect", 1e6);
    benchCheck(kiv_sqlFree(h), "kiv_sqlFree");
    if (holder != nullptr) benchCheck(kiv_sqlFree(holder), "kiv_sqlFree");
    state.SetLabel(std::to_string(n) + (n == 1 ? " database" : " databases") + (held ? ", catalog held" : ", alone"));
}

} // namespace

BENCHMARK(BM_ConnectDisconnect)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

KIV_BENCH_MAIN()
