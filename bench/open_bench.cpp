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
//              the server, which opens the database's files, reads its ID
//              index and, opened for reading, starts the database's vacuum
//              thread (and joins it at the close). Two states of the files:
//              the ID index flushed at the last close (the builder's close
//              threshold 0), and as a close after the one commit that made
//              the drawers leaves them (below the default threshold: no
//              flush), so that every open redoes that commit. SQLite's
//              cold open is its warm one without the second connection: it
//              keeps nothing between connections. One open a pass.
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
// One release run through the public calls on a busy machine (8 cores,
// load average 16-18; the catalog text 8,876 bytes for 10 tables, 174,592
// for 200):
//
//   tables  kind                  core us  sqlite us  core/sqlite
//       10  cold                    4,830        334        17.8
//      200  cold                   17,047      1,471        10.2
//       10  cold, commit redone     2,794        273         9.5
//      200  cold, commit redone    19,553      1,076        12.0
//       10  warm                      511        479         1.0
//      200  warm                    6,745      4,018         1.7
//
// On a machine that busy a cold open and close is mostly waiting: the
// close wakes and joins the database's vacuum thread, and each of the two
// hand-overs waits for a processor. Counted in processor time instead
// (perf samples of runs like it), a cold open and close cost the core 2.2
// to 2.7 times what SQLite's cost at 10 tables and 2.5 to 2.9 times at 200.
//
// Where the core's time goes (perf). A database without a module no longer
// costs a dynamic-loader search at every open: psp_load remembers a library
// it did not find (module_absent.cpp) and checks a few directories' status
// instead. The catalog's JSON load (sch_read_database_schema) is the larger
// part of an open at 200 tables: its reader cuts the plain tokens of text
// in memory straight from the text (json_reader.cpp), so what is left is
// mostly the copies of names and values it hands out and the schema model
// built from them. The server's open of the files makes each drawer's
// ID-index page map and the close frees them; the maps keep their trees on
// the index's tag (B_MAP_SHARED_TAG), so that neither makes nor frees a tag
// for each of the ~500 drawers. At 10 tables the server's file work (the
// directory scans, opens and reads of the ID index and the packs), the
// catalog row's read and the vacuum thread's start and join are most of it.
// With the commit left to redo, recovery creates each of the ~500 drawers'
// ID-index pages anew, since neither a close below the close-flush threshold
// nor a recovery below the flush threshold writes a flush.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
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
// index (a threshold of 0 changed objects), so that an open reads it; by
// default a close after so few changes leaves them to the next open's
// recovery to redo. Returns the catalog text's length in bytes.
size_t buildCore(const std::string &root, const Shape &shape, bool flushed) {
    const std::string catalog = kivbench::catalogFromDdl(shape.ddl().c_str());
    std::filesystem::create_directories(root);
    Server server(root);
    KIV_DB db = openHandle(server.tfs(), KIV_OPEN_EXCLUSIVE, catalog.c_str(),
                           flushed ? "idindex_flush_threshold_on_close=0" : nullptr);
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
void coreOpenClose(KIV_TFS tfs, const Shape &shape) {
    KIV_DB db = openHandle(tfs, KIV_OPEN_READONLY, nullptr);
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
    // One row of sqlite_schema a table and one an index.
    Sql(const std::string &dir, const Shape &shape) : file_(dir + "/open.db"), rows_(shape.tables + shape.secondKeys) {
        sqlite3 *db = nullptr;
        sqlCheck(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
        sqlCheck(sqlite3_exec(db, shape.sql().c_str(), nullptr, nullptr, nullptr), db, "schema");
        sqlCheck(sqlite3_close(db), nullptr, "close");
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
        readSchema(db);
        sqlCheck(sqlite3_close(db), nullptr, "close");
    }

  private:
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
    sqlite3 *holder_ = nullptr;
};
#endif

// ---- the benchmarks ----------------------------------------------------------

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
                     coreOpenClose(server->tfs(), shape);
                     coreSyncs += kivbench::FileCounter::syncs - s0;
                     ++coreOpens;
                 }});
#ifdef KIV_HAVE_SQLITE3
    Sql sql(dir.path(), shape);
    p.push_back({"sqlite", nullptr, [&](int) { sql.openClose(); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, 1, kColdRounds, "us/open+close", 1e6);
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
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kWarmOpens, kWarmRounds, "us/open+close", 1e6);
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
