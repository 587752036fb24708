// stats_open_bench.cpp - opening a database whose optimizer statistics
// are stored in it, beside SQLite opening the same schema after ANALYZE.
//
// The database: 200 tables t1 ... of four columns, an INT64 primary key id,
// name VARCHAR(40), qty INT32 and price FLOAT64, with a key on each of
// name, qty and price. Its statistics (as UPDATE STATS stores them) cover
// every table: four columns each with a histogram of 25 entries, a
// document of about 2 MB in the row "sysstats". SQLite holds the same
// tables (id INTEGER PRIMARY KEY, an index on each other column), 25 rows a
// table, analysed: sqlite_stat1 has a row per index (this libsqlite3 has no
// STAT4, so no samples: its statistics are far smaller than the
// histograms). Neither side writes in the timed work.
//
//  sql        kiv_sqlConnect to the database, shared, on an embedded file
//             server (the database opened through the core, installed,
//             its statistics read and parsed), checked (statistics of 200
//             tables loaded), then kiv_sqlDisconnect. Another connection
//             holds the server's system catalog throughout, as an
//             application's other connections would.
//  nostats    the same on a second database of the same schema without
//             statistics: what the open costs without them.
//  sqlite     sqlite3_open_v2 (read-write), "SELECT * FROM t1" prepared
//             (which reads the schema and loads sqlite_stat1) and
//             finalized, the connection closed.
//
// A benchmark runs rounds of one pass of each (5 opens a pass), the order
// rotated each round; the counters are the medians of each one's time per
// open and of the per-round ratios (above 1 the first is slower).
//
// Release runs (8 cores shared with other builds):
//
//   load  ms/open: sql  nostats  sqlite   sql/nostats  sql/sqlite  nostats/sqlite
//     24            33.9     9.6   1.8-2.7   2.7-3.3   11.6-12.9     3.6-5.5
//     13            16.9     4.7      1.65   3.6-4.2    9.6-10.6     2.5-2.8
//    5.6       18.4-21.2 5.1-5.4 1.8-2.2   3.6-4.1    9.0-10.2     2.3-2.6
//  the JSON reader scanning in bulk, statistics values made directly:
//    5.6       11.9-12.3 3.7-4.7 2.0-2.2   2.4-3.0     5.6-6.1     1.9-2.2
//    2.5         9.1-9.3     3.1      1.53   3.0         5.9         2.0
//
// Where the time goes (perf, samples of the open with statistics beside
// the one without): cutting the 2 MB document into 111,000 values and
// storing them is about half of what the statistics add (blanks and
// strings are scanned sixteen bytes at a time, token texts stay in the
// document until handed out, plain numbers skip the lexer and the value
// conversion); reading the large object (the core's pread of 2 MB, its
// chunks checked) is a fifth, and the core's open of that database, whose
// recovery scan reads the larger last pack file, another fifth: those two
// alone keep with/without near 2, however cheap the reader gets.
//
// The open without statistics: two thirds the core's open of the user
// database (the JSON catalog of 200 tables turned into the schema half of
// the whole, reading and decompressing that catalog a tenth, the file
// server's open a tenth), a quarter the connection's system catalog (its
// DDL text compiled again at every connect, then its in-memory database
// opened), the disconnect a twentieth.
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
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/catalog/stats.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 15;
constexpr uint32_t kOpensPerPass = 5;
constexpr uint32_t kTables = 200;
constexpr uint16_t kColumns = 4;
constexpr uint16_t kEntries = 25;

std::string coreDdl() {
    std::string out;
    for (uint32_t t = 1; t <= kTables; ++t) {
        out += "CREATE TABLE t" + std::to_string(t) +
               " (id INT64 PRIMARY KEY, name VARCHAR(40), qty INT32, price FLOAT64, KEY (name), KEY (qty), KEY "
               "(price));\n";
    }
    return out;
}

// ---- the SQL library -----------------------------------------------------------

// A histogram value made from its text, as the reader makes it.
void setValue(KIV_VALUE *v, KIV_TYPE type, const std::string &text, PSP_MEMTAG tag) {
    KIV_VALUE src{};
    src.status = vsOKAY;
    src.type = KIV_CHAR;
    src.vt.cv = text.c_str();
    src.len = text.size() + 1;
    benchCheck(kiv_valueConvert(v, &src, type, 0, KIV_YYYYMMDD, '-', KIV_HHMMSSFFFF, 0, tag), "value");
}

// The statistics of the open entry's tables, as a run over 25 distinct
// values a column would keep them.
DBSTATS *makeStats(const OPEN_DB *odp) {
    DBSTATS *s = nullptr;
    benchCheck(statsCreate(&s), "statsCreate");
    s->sd = SYSDBSTATS{1, 739000, 0.5, uint64_t{kTables} * 1000, 10, 1000, kEntries, 10, 1000, 10000, 0};
    s->sd.notabs = odp->tiCount;
    s->ts_data = kiv::tagNewArray<TABSTATS>(s->mtag, odp->tiCount);
    static constexpr const char *kNames[kColumns] = {"id", "name", "qty", "price"};
    static constexpr KIV_TYPE kTypes[kColumns] = {KIV_INT64, KIV_VARCHAR, KIV_INT32, KIV_DOUBLE};
    static constexpr uint16_t kPrec[kColumns] = {8, 161, 4, 8};
    for (uint16_t t = 0; t < odp->tiCount; ++t) {
        TABSTATS &ts = s->ts_data[t];
        snprintf(ts.st.tabname, sizeof ts.st.tabname, "%s", odp->tblInfo[t].name);
        ts.st.tabnum = odp->tblInfo[t].tblNdx;
        ts.st.norows = 1000;
        ts.st.nosampled = 1000;
        ts.st.nocols = kColumns;
        ts.cs_data = kiv::tagNewArray<COLSTATS>(s->mtag, kColumns);
        for (uint16_t c = 0; c < kColumns; ++c) {
            COLSTATS &cs = ts.cs_data[c];
            snprintf(cs.sc.colname, sizeof cs.sc.colname, "%s", kNames[c]);
            cs.sc.colnum = c;
            cs.sc.kiv_type = kTypes[c];
            cs.sc.prec = kPrec[c];
            cs.sc.emultAvg = 0.04;
            cs.sc.emultNv = 0.002;
            benchCheck(statsAllocDistincts(&cs, kEntries, s->mtag), "statsAllocDistincts");
            for (uint16_t i = 0; i < kEntries; ++i) {
                const std::string text = c == 1 ? "name " + std::to_string(1000 + i * 37) : std::to_string(i * 40 + 7);
                setValue(&cs.histoval[i], cs.sc.kiv_type, c == 3 ? text + ".25" : text, s->mtag);
                cs.histo_eq_tot[i] = 40;
                cs.histo_ne_tot[i] = 0;
            }
            cs.sc.nodistinct = kEntries;
        }
    }
    return s;
}

// Makes the databases with their catalog through a connection, and the
// statistics of the first.
void buildCore(KIV_TFS tfs) {
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(tfs, &h), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlSetCatalog(h, coreDdl().c_str()), "kiv_sqlSetCatalog");
    benchCheck(kiv_sqlConnect(h, nullptr, "withstats,nostats", KIV_OPEN_SHARED), "kiv_sqlConnect");
    DBSTATS *s = makeStats(&h->dbs[1]);
    benchCheck(catStoreStats(&h->dbs[1], s), "catStoreStats");
    statsFree(s);
    benchCheck(kiv_sqlFree(h), "kiv_sqlFree");
}

// One connect and disconnect, checked: the database with (or without) the
// statistics of its tables.
void connectDisconnect(KIV_SQL h, const char *name, bool stats) {
    benchCheck(kiv_sqlConnect(h, nullptr, name, KIV_OPEN_SHARED), "kiv_sqlConnect");
    const OPEN_DB &odp = h->dbs[1];
    const bool ok = h->nodbs == 2 && odp.tiCount == kTables &&
                    (stats ? odp.pStats != nullptr && odp.pStats->sd.notabs == kTables : odp.pStats == nullptr);
    benchCheck(ok ? sOKAY : eDBCORRUPTED, "the database and its statistics");
    benchCheck(kiv_sqlDisconnect(h), "kiv_sqlDisconnect");
}

// ---- SQLite --------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;

class Sql {
  public:
    explicit Sql(const std::string &dir) : file_(dir + "/stats.db") {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
        std::string schema = "BEGIN;";
        for (uint32_t t = 1; t <= kTables; ++t) {
            const std::string name = "t" + std::to_string(t);
            schema += "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price REAL);";
            for (const char *col : {"name", "qty", "price"})
                schema += "CREATE INDEX " + name + "_" + col + " ON " + name + "(" + col + ");";
            for (uint32_t r = 0; r < kEntries; ++r) {
                const std::string v = std::to_string(r * 40 + 7);
                schema += "INSERT INTO " + name + " VALUES(" + v + ", 'name " + std::to_string(1000 + r * 37) + "', " +
                          v + ", " + v + ".25);";
            }
        }
        schema += "COMMIT; ANALYZE;";
        sqlCheck(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), db, "schema");
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_stat1", -1, &st, nullptr), db, "stat1");
        sqlCheck(sqlite3_step(st), db, "stat1 rows");
        const int rows = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlCheck(rows == static_cast<int>(3 * kTables) ? SQLITE_OK : SQLITE_CORRUPT, db, "analysed");
        sqlCheck(sqlite3_close(db), nullptr, "close");
    }

    // Opened, the schema and its statistics loaded by the first prepare,
    // closed.
    void openReadClose() {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db, "SELECT * FROM t1", -1, &st, nullptr), db, "prepare");
        sqlite3_finalize(st);
        sqlCheck(sqlite3_close(db), nullptr, "close");
    }

  private:
    std::string file_;
};
#endif

void BM_OpenWithStatistics(benchmark::State &state) {
    ScratchDir dir;
    const std::string root = dir.path() + "/core";
    std::filesystem::create_directories(root);
    kivbench::CoreDb server(root, kivbench::kKvCatalog, "");
    buildCore(server.tfs());
    KIV_SQL holder = nullptr;
    benchCheck(kiv_tfsAllocSql(server.tfs(), &holder), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlConnect(holder, nullptr, nullptr, KIV_OPEN_SHARED), "kiv_sqlConnect");
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(server.tfs(), &h), "kiv_tfsAllocSql");
    std::vector<Pass> p;
    p.push_back({"sql", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kOpensPerPass; ++i) connectDisconnect(h, "withstats", true);
                 }});
    p.push_back({"nostats", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kOpensPerPass; ++i) connectDisconnect(h, "nostats", false);
                 }});
#ifdef KIV_HAVE_SQLITE3
    Sql sql(dir.path());
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kOpensPerPass; ++i) sql.openReadClose();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kOpensPerPass, kRounds, "ms/open", 1e3, 2);
    benchCheck(kiv_sqlFree(h), "kiv_sqlFree");
    benchCheck(kiv_sqlFree(holder), "kiv_sqlFree");
    state.SetLabel("200 tables, 4 columns of 25 histogram entries each");
}

} // namespace

BENCHMARK(BM_OpenWithStatistics)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
