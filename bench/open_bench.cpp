// open_bench.cpp - opening a database and closing it again, beside SQLite
// opening a connection and reading its schema.
//
// The databases: n tables (10 or 200) t001 ... of four columns each, an
// INT64 primary key id, name VARCHAR(40), qty INT32, price FLOAT64, and
// every even table a second key on (name, qty); no rows. The core's catalog
// is generated from that DDL (bench_ddl.h), written as the catalog row when
// the database is made, and every table's and key's drawer made (item
// zero); SQLite holds the same tables and columns, with id INTEGER PRIMARY
// KEY (the rowid) and an index on (name, qty) of every even table, in its
// default rollback-journal mode. Both are durable by default (the core's
// durability DURABLE, SQLite's synchronous=FULL); the timed work reads
// only: both open read-only and commit nothing.
//
//  the core    through the public calls: a handle made
//              (kiv_tfsAllocDatabase) and opened read-only (kiv_dbOpen:
//              the login, the database opened on the embedded file server,
//              the caches, the catalog row read and its schema loaded), the
//              schema checked (every table and key there), then closed and
//              freed (kiv_dbClose, kiv_dbFree: the database closed on the
//              server, the login given back).
//  SQLite      sqlite3_open_v2 read-only, "SELECT name, sql FROM
//              sqlite_schema" prepared (which loads the schema: every
//              CREATE statement parsed) and stepped to the end, its rows
//              counted against the tables and indexes, sqlite3_close.
//
//  cold        a new file server for each open (tfst_term of the last
//              and tfst_init in the round's untimed preparation, reported
//              beside as "us server restart"): the open finds nothing in
//              the server, which opens the database's files and reads its
//              ID index (opened for reading, the database starts no vacuum
//              thread). Two states of the files: the ID index flushed at
//              the last close (a close flushes by default), and the one
//              commit that made the drawers left to redo, as a crash leaves
//              it (the builder's and every open's close threshold above any
//              count: no flush), so that every open redoes that commit.
//              SQLite's cold open is its warm one without the second
//              connection: it keeps nothing between connections. Its peer
//              of the crashed state is a database in WAL mode whose
//              schema's commit was left in the WAL (no checkpoint at any
//              close, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE), as a killed
//              process leaves it: every open rebuilds the WAL's index from
//              the WAL and reads the schema through it. One open a pass.
//  warm        one server for all opens, with the database kept open on
//              it by another login (read-only, so that the server's record
//              of it stays between the handle's opens) and opened once by
//              the handle before: only the handle's own open and close are
//              measured (login, caches, the catalog row read and loaded).
//              SQLite likewise with a second connection kept open on the
//              file (its schema read once); it shares nothing with the new
//              one but the file. 100 opens a pass.
//
// The operating system's cache holds both databases' files throughout
// (they were just written): neither side reads the disk. A benchmark runs
// rounds of one pass of each system, the order rotated each round; the
// counters are the medians of each one's time per open and close and of the
// per-round ratios core/SQLite (above 1 the core is slower).
//
// Beside the wall-clock ratio, "core/sqlite cpu" is the median per-round
// ratio of the processor time of the benchmark's thread (both systems open
// and close on it alone), which a busy machine's waits for a processor do
// not move.
//
// Release runs through the public calls, 2026-12-15 (8 cores; the catalog
// text 8,876 bytes for 10 tables, 174,592 for 200). Before and after new
// ID-index pages came from the zero-filled arena (idindex_page_arena.cpp),
// both builds alternated, load average 14 with a test suite running beside
// (ranges of two runs each; the crashed rows against the WAL peer):
//
//   tables  kind                  before (wall, cpu)      after (wall, cpu)
//       10  cold                  2.99-3.46  2.67-2.84    2.57-2.96  2.48-2.50
//      200  cold                  2.49-3.33  2.44-2.47    2.31-4.21  2.43-2.64
//       10  cold, commit redone   2.37-2.71  2.11-2.12    2.03-2.21  2.03-2.28
//      200  cold, commit redone   3.65-3.97  3.67-3.80    2.49-2.65  2.35-2.67
//       10  warm                  1.31-1.45  1.46-1.50    1.62-1.67  1.45-1.72
//      200  warm                  1.69-1.71  1.57-1.63    1.52-1.80  1.71-1.73
//
// The wall-clock ratios of the busy machine swing (a 200-table cold open
// once 4.2 in the new build against 2.4 of its processor time); the rows
// without a commit to redo run the same code in both builds. Three more
// runs of the crashed 200 tables alone, alternated at load 13-17: before
// 3.99-4.47 (processor 3.98-4.21), after 2.28-2.66 (2.24-2.60). No core
// open syncs.
//
// Earlier figures (the crashed rows against SQLite's rollback-journal open
// without a WAL to recover): quiet machine (load 5) cold 2.93 and 2.78,
// cold with the commit redone 3.65 and 7.27, warm 2.09 and 2.17. Before
// the round that stopped it, a read-only open started the database's
// vacuum thread and its close woke and joined it (cold opens 25 times
// SQLite's at 10 tables). A close now flushes the ID index whenever
// anything changed since the last flush (idindex_flush_threshold_on_close
// defaults to 0), so the "commit redone" rows are the state a crash leaves
// (made here with a threshold above any count), no longer that of every
// database closed after a few commits.
//
// What an open costs per open, counted with probes (page loads of the ID
// index, tag requests, page-cache lookups): flushed, 5 / 1,253 / 12 at 10
// tables and 17 / 11,625 / 123 at 200; with the commit redone, 30 / 1,389 /
// 174 and 506 / 13,233 / 2,936. The redo makes one new page per drawer
// (500 at 200 tables), each holding the drawer's first entries: that
// grows with the tables of need. What grew without need was their bytes:
// each page was allocated and zeroed whole, 64 KiB, 32 MB an open at 200
// tables, most of the open (memset 28-31 % of all samples, the system's
// own zeroing of the chunks a further 6 %). New pages now come from
// mappings the system zero-fills as they are first touched: an open writes
// one 4 KiB system page of each. What is left of the redo (perf, 200
// tables): that one fault per page (a tenth of the samples), the cache
// lookups and directory entries per page, decoding the marks; the schema
// load (a fifth) and the close (unmapping, freeing the drawers' records)
// are the rest.
//
// Where the core's time goes (perf, cold at 10 tables): a third is the file
// server's open and close (the ID index's files opened and its directory
// listed, four 64 KiB ID-index pages read, the newest pack file's tail
// checked, item zero read for the pass-code check, the page cache and the
// drawers' maps freed); the rest is the core's catalog read (its row's LZMA
// decoding), the schema load and the handle's set-up. The lock manager's
// seventeen table trees no longer make a memory tag each. A database without a
// module costs no dynamic-loader search (module_absent.cpp); the catalog's
// JSON reader cuts plain tokens straight from the text (json_reader.cpp);
// the drawers' page maps share the index's tag (B_MAP_SHARED_TAG).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_ddl.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/db/db.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "tx/dispatch/tx_dispatch.h"
#include "core/item/item.h"
#include "base/options/tfs_config.h"
#include "base/schema/schema.h"
#include "tfs/embed/tfs_server.h"
#include "core/trans/trans.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr const char *kName = "bench";
constexpr int kColdRounds = 41;
constexpr int kWarmRounds = 9;
constexpr uint32_t kWarmOpens = 100;
// A close that writes no flush: the commits since the last one stay for
// the next open to redo, as a crash leaves them.
constexpr const char *kKeepBacklog = "idindex_flush_threshold_on_close=4294967295";

// The schema of n tables: what each system must find after an open.
struct Shape {
    explicit Shape(uint32_t n) : tables(n), secondKeys(n / 2) {}
    uint32_t tables;
    uint32_t secondKeys; // one on every even table

    static std::string table(uint32_t i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%03u", i);
        return name;
    }
    static bool secondKey(uint32_t i) { return i % 2 == 0; }

    std::string ddl() const {
        std::string out;
        for (uint32_t i = 1; i <= tables; ++i) {
            out += "CREATE TABLE " + table(i) + " (id INT64 PRIMARY KEY, name VARCHAR(40), qty INT32, price FLOAT64" +
                   (secondKey(i) ? ", KEY (name, qty)" : "") + ");\n";
        }
        return out;
    }
    std::string sql() const {
        std::string out = "BEGIN;";
        for (uint32_t i = 1; i <= tables; ++i) {
            const std::string t = table(i);
            out += "CREATE TABLE " + t + "(id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price REAL);";
            if (secondKey(i)) out += "CREATE INDEX " + t + "_name_qty ON " + t + "(name, qty);";
        }
        return out + "COMMIT;";
    }
};

// ---- the core ----------------------------------------------------------------

// An embedded file server on a document root, running while it lives.
class Server {
  public:
    explicit Server(const std::string &root) : root_(root) {
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = root_.data();
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
    }
    ~Server() { benchCheck(tfst_term(server_), "tfst_term"); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    KIV_TFS tfs() const { return &server_->db_tfs; }

  private:
    std::string root_;
    DB_TFST *server_ = nullptr;
};

// Opens a new handle on the database through the public calls, as an
// application does (kiv_tfsAllocDatabase, kiv_dbOpen); catalog text makes a
// missing database with it, and options are the handle's settings sent to
// the server.
KIV_DB openHandle(KIV_TFS tfs, KIV_OPEN_MODE mode, const char *catalog, const char *options = nullptr) {
    KIV_DB db = nullptr;
    benchCheck(kiv_tfsAllocDatabase(tfs, &db), "kiv_tfsAllocDatabase");
    if (options != nullptr) benchCheck(kiv_dbSetOptions(db, options), "kiv_dbSetOptions");
    if (catalog != nullptr) benchCheck(kiv_dbSetCatalog(db, catalog), "kiv_dbSetCatalog");
    benchCheck(kiv_dbOpen(db, kName, mode), "kiv_dbOpen");
    return db;
}

void closeHandle(KIV_DB db) {
    benchCheck(kiv_dbClose(db), "kiv_dbClose");
    benchCheck(kiv_dbFree(db), "kiv_dbFree");
}

SCH_TBL_INFO_C tableOf(SCH_INFO_C sch, uint32_t i) {
    SCH_TBL_INFO_C ti = sch_find_table_by_name(sch, Shape::table(i).c_str(), nullptr);
    benchCheck(ti != nullptr ? sOKAY : eNOTFOUND, "table");
    return ti;
}

// The handle is open read-only on the whole schema: every table with its
// keys, and no other.
void checkOpen(KIV_DB db, const Shape &shape) {
    SCH_INFO_C sch = db->sch;
    bool ok = db->open && db->db_read_only == DB_READ_ONLY && sch_num_user_tables(sch) == shape.tables;
    for (uint32_t i = 1; ok && i <= shape.tables; ++i)
        ok = sch_tbl_num_keys(tableOf(sch, i)) == (Shape::secondKey(i) ? 2 : 1);
    benchCheck(ok ? sOKAY : eDBCORRUPTED, "the schema opened");
}

// The core's database of the shape under root: made with its catalog
// (the catalog row written), every table's and key's drawer set up as a
// database in use has them, closed. With flushed the close flushes the ID
// index (the default), so that an open reads it; otherwise the close
// leaves the commit to the next open's recovery to redo. Returns the
// catalog text's length in bytes.
size_t buildCore(const std::string &root, const Shape &shape, bool flushed) {
    const std::string catalog = kivbench::catalogFromDdl(shape.ddl().c_str());
    std::filesystem::create_directories(root);
    Server server(root);
    KIV_DB db = openHandle(server.tfs(), KIV_OPEN_EXCLUSIVE, catalog.c_str(), flushed ? nullptr : kKeepBacklog);
    DB_INSTANCE *m = &db->db_inst[0];
    KIV_TRANS tr = nullptr;
    benchCheck(dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
    for (uint32_t i = 1; i <= shape.tables; ++i) {
        SCH_TBL_INFO_C ti = tableOf(m->sch, i);
        benchCheck(dbiInitializeDrawer(m, sch_drawer(m->sch, sch_tbl_drawer(ti))), "table drawer");
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k)
            benchCheck(dbiInitializeDrawer(m, sch_key_drawer(sch_get_key_by_index(ti, k))), "key drawer");
    }
    benchCheck(transEnd(tr), "transEnd");
    closeHandle(db);
    return catalog.size();
}

// One open and close of the core's database on a running server, checked.
void coreOpenClose(KIV_TFS tfs, const Shape &shape, const char *options = nullptr) {
    KIV_DB db = openHandle(tfs, KIV_OPEN_READONLY, nullptr, options);
    checkOpen(db, shape);
    closeHandle(db);
}

// Another user of the server with the database open read-only: the
// server's record of it stays between the handle's opens.
class Holder {
  public:
    explicit Holder(KIV_TFS tfs) {
        benchCheck(tx_login(tfs, nullptr, "holder", &user_, nullptr), "tx_login");
        benchCheck(tx_dbOpen(user_, kName, KIV_OPEN_READONLY, "", KIV_ENC_NONE, 0, nullptr, &db_), "tx_dbOpen");
    }
    ~Holder() {
        benchCheck(tx_dbClose(user_, db_, KIV_ENC_NONE, 0, nullptr), "tx_dbClose");
        benchCheck(tx_logout(user_), "tx_logout");
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

  private:
    TX_USER user_ = TX_USER_NONE;
    TX_DB db_ = 0;
};

// ---- SQLite -------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sql {
  public:
    // One row of sqlite_schema a table and one an index. crashed: the file
    // in WAL mode with the schema's commit left in the WAL, as a process
    // killed before any checkpoint leaves it (its close checkpoints
    // nothing), so that every open recovers the WAL's index from the WAL.
    Sql(const std::string &dir, const Shape &shape, bool crashed = false)
        : file_(dir + (crashed ? "/crashed.db" : "/open.db")), rows_(shape.tables + shape.secondKeys),
          crashed_(crashed) {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
        if (crashed_) {
            keepWal(db);
            sqlCheck(
                sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr), db,
                "WAL mode");
        }
        sqlCheck(sqlite3_exec(db, shape.sql().c_str(), nullptr, nullptr, nullptr), db, "schema");
        sqlCheck(sqlite3_close(db), nullptr, "close");
        if (crashed_) walBytes_ = walSize();
        benchCheck(!crashed_ || walBytes_ > 0 ? sOKAY : eNOTFOUND, "the WAL left behind");
    }
    ~Sql() { release(); }
    Sql(const Sql &) = delete;
    Sql &operator=(const Sql &) = delete;

    // A second connection kept open on the file, its schema read.
    void hold() {
        sqlCheck(sqlite3_open_v2(file_.c_str(), &holder_, SQLITE_OPEN_READONLY, nullptr), holder_, "open");
        readSchema(holder_);
    }
    void release() {
        if (holder_ != nullptr) sqlCheck(sqlite3_close(holder_), nullptr, "close");
        holder_ = nullptr;
    }

    // Opened, its schema read, closed.
    void openClose() const {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
        if (crashed_) keepWal(db);
        readSchema(db);
        sqlCheck(sqlite3_close(db), nullptr, "close");
    }

    // The WAL is still there whole: no open or close checkpointed it.
    void checkWalKept() const { benchCheck(!crashed_ || walSize() == walBytes_ ? sOKAY : eDBCORRUPTED, "WAL kept"); }

  private:
    static void keepWal(sqlite3 *db) {
        sqlCheck(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), db, "no checkpoint on close");
    }
    uintmax_t walSize() const {
        std::error_code ec;
        const uintmax_t n = std::filesystem::file_size(file_ + "-wal", ec);
        return ec ? 0 : n;
    }

    void readSchema(sqlite3 *db) const {
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema", -1, &st, nullptr), db, "prepare");
        uint32_t rows = 0;
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            if (sqlite3_column_text(st, 0) != nullptr && sqlite3_column_text(st, 1) != nullptr) ++rows;
        sqlCheck(rc, db, "schema rows");
        sqlite3_finalize(st);
        sqlCheck(rows == rows_ ? SQLITE_OK : SQLITE_CORRUPT, db, "the schema read");
    }

    std::string file_;
    uint32_t rows_;
    bool crashed_;
    uintmax_t walBytes_ = 0;
    sqlite3 *holder_ = nullptr;
};
#endif

// ---- the benchmarks ----------------------------------------------------------

// The processor time of the calling thread, in seconds: both systems open
// and close on the benchmark's thread alone, so this counts their work
// without the waits for a processor that a busy machine adds.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Each pass's processor time per round beside the rounds' wall-clock
// figures: the runs are wrapped to record it, and the counter "core/sqlite
// cpu" is the median of the per-round ratios.
class CpuRounds {
  public:
    explicit CpuRounds(std::vector<Pass> &passes) : times_(passes.size()) {
        for (size_t i = 0; i < passes.size(); ++i) {
            passes[i].run = [this, i, run = passes[i].run](int r) {
                const double t0 = threadSeconds();
                run(r);
                times_[i].push_back(threadSeconds() - t0);
            };
        }
    }
    // Forgets the warm-up's runs.
    void clear() {
        for (auto &t : times_) t.clear();
    }
    void report(benchmark::State &state) const {
        if (times_.size() < 2) return;
        std::vector<double> ratio;
        for (size_t r = 0; r < times_[0].size() && r < times_[1].size(); ++r)
            ratio.push_back(times_[0][r] / times_[1][r]);
        state.counters["core/sqlite cpu"] = kivbench::median(ratio);
    }

  private:
    std::vector<std::vector<double>> times_;
};

// range(0): tables; range(1): 1 when the ID index was flushed at the last
// close, 0 when the open redoes the last commit.
void BM_OpenCold(benchmark::State &state) {
    const Shape shape(static_cast<uint32_t>(state.range(0)));
    const bool flushed = state.range(1) != 0;
    ScratchDir dir;
    const std::string root = dir.path() + "/core";
    const size_t catalogBytes = buildCore(root, shape, flushed);
    std::unique_ptr<Server> server;
    std::vector<double> serverStarts;
    kivbench::FileCounter counter; // the core's files only go through it
    uint64_t coreSyncs = 0, coreOpens = 0;
    std::vector<Pass> p;
    p.push_back({"core",
                 [&](int) {
                     serverStarts.push_back(kivbench::seconds([&] {
                         server.reset();
                         server = std::make_unique<Server>(root);
                     }));
                 },
                 [&](int) {
                     const uint64_t s0 = kivbench::FileCounter::syncs;
                     coreOpenClose(server->tfs(), shape, flushed ? nullptr : kKeepBacklog);
                     coreSyncs += kivbench::FileCounter::syncs - s0;
                     ++coreOpens;
                 }});
#ifdef KIV_HAVE_SQLITE3
    Sql sql(dir.path(), shape, !flushed);
    p.push_back({"sqlite", nullptr, [&](int) { sql.openClose(); }});
#endif
    CpuRounds cpu(p);
    kivbench::warmUp(p);
    cpu.clear();
    kivbench::rounds(state, p, 1, kColdRounds, "us/open+close", 1e6);
    cpu.report(state);
#ifdef KIV_HAVE_SQLITE3
    sql.checkWalKept();
#endif
    server.reset();
    state.counters["us server restart"] = 1e6 * kivbench::median(serverStarts);
    state.counters["catalog bytes"] = static_cast<double>(catalogBytes);
    state.counters["core syncs/open"] = static_cast<double>(coreSyncs) / static_cast<double>(coreOpens);
    state.SetLabel(std::to_string(shape.tables) + " tables, cold" + (flushed ? "" : ", commit redone"));
}

void BM_OpenWarm(benchmark::State &state) {
    const Shape shape(static_cast<uint32_t>(state.range(0)));
    ScratchDir dir;
    const std::string root = dir.path() + "/core";
    const size_t catalogBytes = buildCore(root, shape, true);
    Server server(root);
    Holder holder(server.tfs());
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kWarmOpens; ++i) coreOpenClose(server.tfs(), shape);
                 }});
#ifdef KIV_HAVE_SQLITE3
    Sql sql(dir.path(), shape);
    sql.hold();
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kWarmOpens; ++i) sql.openClose();
                 }});
#endif
    CpuRounds cpu(p);
    kivbench::warmUp(p);
    cpu.clear();
    kivbench::rounds(state, p, kWarmOpens, kWarmRounds, "us/open+close", 1e6);
    cpu.report(state);
    state.counters["catalog bytes"] = static_cast<double>(catalogBytes);
    state.SetLabel(std::to_string(shape.tables) + " tables, warm");
}

} // namespace

BENCHMARK(BM_OpenCold)
    ->Args({10, 1})
    ->Args({200, 1})
    ->Args({10, 0})
    ->Args({200, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenWarm)->Arg(10)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN()
