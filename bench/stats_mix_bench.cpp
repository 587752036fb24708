// stats_mix_bench.cpp - a mix of point queries and joins run by the engine
// without optimizer statistics, by the engine after UPDATE STATISTICS, and
// by SQLite after ANALYZE, on the same rows in one run.
//
// The data: cust (id INT32 PRIMARY KEY, region INT32, name VARCHAR(20),
// key on region), 10,000 rows, region = id % 100; ord (id INT32 PRIMARY
// KEY, cid INT32, status INT32, amt INT32, keys on cid and on status),
// 100,000 rows, cid spread over the customers, status 2 in one row of a
// hundred and 1 in the others, amt = id % 1000. The engine holds them
// twice, in two databases of its own connections on one embedded file
// server (rows written through the core): one never given statistics, one
// after kiv_sqlUpdateStats (10 percent sampled, at most 10,000 rows a
// table). SQLite holds them in a database file with the same indexes, after
// ANALYZE.
//
// Each statement is prepared once outside the timing and executed with its
// markers bound; the engine re-plans a query with markers at each
// execution, with the values bound, since its "optimizeparameters" setting
// is on (the default). Every row of every execution is read; all three
// must read the same rows (counts and sums).
//
//   point     SELECT name, region FROM cust WHERE id = ?   10,000 executions
//   point2    SELECT id, amt FROM ord WHERE cid = ? AND status = ?   2,000
//             executions: the key on cid finds about ten rows, the one on
//             status 99,000 for status 1 (which only statistics tell)
//   join      SELECT c.name, o.amt FROM cust c, ord o WHERE o.cid = c.id AND
//             c.region = ? AND o.status = 2   100 executions, one per region
//   join2     SELECT c.name, o.amt FROM cust c, ord o WHERE o.cid = c.id AND
//             o.status = ? AND c.region = ?   3 executions with status 1
//             (99 orders in 100): the key on status selects nearly all
//             orders, which only statistics tell
//
// The label shows each side's plan as prepared (table, method, key) and
// whether the engine with statistics plans the query again at each
// execution (a marker compared with a column that has statistics).
//
// A benchmark runs rounds of one pass of each side, the order rotated each
// round; the counters are the medians of each side's time per query and of
// the per-round ratios (above 1 the first is slower).
//
// Release runs (8 cores shared with other builds, load average about 20),
// two runs of 5 rounds (join2: the last two), the medians of the
// per-round ratios (above 1 the first is slower):
//
//   item     kiv/sqlite   kiv-stats/sqlite   kiv/kiv-stats
//   point    2.6 - 3.1    2.8 - 3.2          0.93 - 0.95
//   point2   5.9 - 6.1    5.3 - 5.9          1.02 - 1.05
//   join     11 - 18      12 - 21            0.98 - 1.02
//   join2    450 - 890    0.97 - 1.2         690 - 1150
//
// join2 is where the statistics change the plan: planned again at each
// execution with the values read from the bound variables, the side with
// statistics starts from the customers of the region and finds their
// orders through the key on cid (the label), as SQLite does; without
// statistics the key on status, which selects 99,000 orders, drives
// (seconds a query against SQLite's milliseconds). Before the estimates
// read bound values (only assigned ones), both sides planned join2 from
// status alike (kiv-stats/sqlite 670 - 1050). The other items plan the
// same steps on both sides; join takes the right keys yet reads ten to
// twenty times slower than SQLite.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/db_structs.h"
#include "core_open.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "sql_engine.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 5;
constexpr int32_t kCustomers = 10000;
constexpr int32_t kOrders = 100000;
constexpr int32_t kRegions = 100;
constexpr int32_t kCommitEvery = 20000;

constexpr char kDdl[] = "CREATE TABLE cust (id INT32 PRIMARY KEY, region INT32, name VARCHAR(20), KEY (region));\n"
                        "CREATE TABLE ord (id INT32 PRIMARY KEY, cid INT32, status INT32, amt INT32, KEY (cid), "
                        "KEY (status));\n";

int32_t regionOf(int32_t id) { return id % kRegions; }
std::string nameOf(int32_t id) { return "cust " + std::to_string(id); }
int32_t cidOf(int32_t id) { return static_cast<int32_t>((static_cast<int64_t>(id) * 7919) % kCustomers) + 1; }
int32_t statusOf(int32_t id) { return id % 100 == 0 ? 2 : 1; }
int32_t amtOf(int32_t id) { return id % 1000; }

struct Item {
    const char *name;
    const char *sql;
    uint32_t count;
    void (*setArgs)(uint32_t i, const std::vector<uint64_t> &sample, int32_t *args);
};

const Item kItems[] = {
    {"point", "SELECT name, region FROM cust WHERE id = ?", 10000,
     [](uint32_t i, const std::vector<uint64_t> &s, int32_t *a) {
         a[0] = static_cast<int32_t>(s[i] % kCustomers) + 1;
     }},
    {"point2", "SELECT id, amt FROM ord WHERE cid = ? AND status = ?", 2000,
     [](uint32_t i, const std::vector<uint64_t> &s, int32_t *a) {
         a[0] = static_cast<int32_t>(s[i] % kCustomers) + 1;
         a[1] = i % 10 == 0 ? 2 : 1;
     }},
    {"join", "SELECT c.name, o.amt FROM cust c, ord o WHERE o.cid = c.id AND c.region = ? AND o.status = 2", 100,
     [](uint32_t i, const std::vector<uint64_t> &, int32_t *a) { a[0] = static_cast<int32_t>(i) % kRegions; }},
    {"join2", "SELECT c.name, o.amt FROM cust c, ord o WHERE o.cid = c.id AND o.status = ? AND c.region = ?", 3,
     [](uint32_t i, const std::vector<uint64_t> &, int32_t *a) {
         a[0] = 1;
         a[1] = static_cast<int32_t>(i) % kRegions;
     }},
};

struct Tally {
    uint64_t rows = 0;
    int64_t sum = 0;
    bool operator==(const Tally &o) const { return rows == o.rows && sum == o.sum; }
};

// ---- the engine ------------------------------------------------------------------------

class Engine {
  public:
    Engine(KIV_TFS tfs, const char *dbname, bool withStats) {
        h_ = kivbench::openSql(tfs, kDdl, dbname);
        KIV_DB db = nullptr;
        benchCheck(kiv_sqlGetDatabase(h_, dbname, &db), "kiv_sqlGetDatabase");
        loadSeconds = kivbench::seconds([&] { load(db); });
        if (withStats) {
            statsSeconds = kivbench::seconds([&] { benchCheck(kiv_sqlUpdateStats(h_, dbname), "kiv_sqlUpdateStats"); });
            benchCheck(h_->dbs[1].pStats != nullptr ? sOKAY : eDBCORRUPTED, "the statistics");
        } else {
            benchCheck(h_->dbs[1].pStats == nullptr ? sOKAY : eDBCORRUPTED, "no statistics");
        }
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    KIV_STMT prepare(const char *sql) { return kivbench::prepareInt32(h_, sql, args, 2); }
    void run(KIV_STMT s, Tally *t) { kivbench::runIntTally(s, &t->rows, &t->sum); }

    // The plan of s as sys_plan shows it: each step's table, access method
    // and key or reference, in step order.
    std::string plan(KIV_STMT s) {
        KIV_STMT p = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &p), "kiv_sqlAllocStmt");
        benchCheck(kiv_stmtShowPlan(p, s), "kiv_stmtShowPlan");
        std::string out;
        benchCheck(kivbench::fetchRows(p,
                                       [&](const KIV_VALUE *vals, uint16_t num) {
                                           if (!out.empty()) out += ", ";
                                           // tabname, method_val, keycolumn
                                           for (uint16_t c : {uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
                                               if (c != 3) out += " ";
                                               if (c < num && vals[c].status == vsOKAY) out += vals[c].vt.cv;
                                           }
                                       }),
                   "sys_plan");
        benchCheck(kiv_stmtFree(p), "kiv_stmtFree");
        return out;
    }

    int32_t args[2] = {0, 0};
    double loadSeconds = 0;  // the rows written through the core
    double statsSeconds = 0; // kiv_sqlUpdateStats

  private:
    static void load(KIV_DB db) {
        SCH_TBL_INFO_C cust = sch_find_table_by_name(db->sch, "cust", nullptr);
        SCH_TBL_INFO_C ord = sch_find_table_by_name(db->sch, "ord", nullptr);
        benchCheck(cust != nullptr && ord != nullptr ? sOKAY : eTABNOTFOUND, "tables");
        KIV_TRANS t = nullptr;
        auto step = [&](int32_t i, int32_t last) {
            if (i % kCommitEvery == 0 || i == last) {
                benchCheck(kiv_transEnd(t), "commit");
                t = nullptr;
            }
        };
        KIV_COLUMN_VALUE c[3]{};
        const char *cnames[3] = {"id", "region", "name"};
        for (int k = 0; k < 3; ++k) c[k].columnId = sch_col_constant(sch_find_col_by_name(cust, cnames[k]));
        for (int32_t id = 1; id <= kCustomers; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            const std::string name = nameOf(id);
            kiv_valueSetInt32(&c[0].value, id);
            kiv_valueSetInt32(&c[1].value, regionOf(id));
            kiv_valueInit(&c[2].value);
            c[2].value.status = vsOKAY;
            c[2].value.type = KIV_VARCHAR;
            c[2].value.vt.cv = name.c_str();
            c[2].value.len = name.size() + 1;
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(cust), c, 3, nullptr), "insert cust");
            step(id, kCustomers);
        }
        KIV_COLUMN_VALUE o[4]{};
        const char *onames[4] = {"id", "cid", "status", "amt"};
        for (int k = 0; k < 4; ++k) o[k].columnId = sch_col_constant(sch_find_col_by_name(ord, onames[k]));
        for (int32_t id = 1; id <= kOrders; ++id) {
            if (t == nullptr) benchCheck(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t), "start");
            kiv_valueSetInt32(&o[0].value, id);
            kiv_valueSetInt32(&o[1].value, cidOf(id));
            kiv_valueSetInt32(&o[2].value, statusOf(id));
            kiv_valueSetInt32(&o[3].value, amtOf(id));
            benchCheck(kiv_dbInsertRowByValue(db, sch_tbl_constant(ord), o, 4, nullptr), "insert ord");
            step(id, kOrders);
        }
    }

    KIV_SQL h_ = nullptr;
};

// ---- SQLite ----------------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        exec("CREATE TABLE cust (id INTEGER PRIMARY KEY, region INTEGER, name VARCHAR(20))");
        exec("CREATE INDEX cust_region ON cust (region)");
        exec("CREATE TABLE ord (id INTEGER PRIMARY KEY, cid INTEGER, status INTEGER, amt INTEGER)");
        exec("CREATE INDEX ord_cid ON ord (cid)");
        exec("CREATE INDEX ord_status ON ord (status)");
        exec("BEGIN");
        sqlite3_stmt *ins = prepare("INSERT INTO cust VALUES (?, ?, ?)");
        for (int32_t id = 1; id <= kCustomers; ++id) {
            const std::string name = nameOf(id);
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_int(ins, 2, regionOf(id));
            sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            step(ins, "insert cust");
        }
        sqlite3_finalize(ins);
        ins = prepare("INSERT INTO ord VALUES (?, ?, ?, ?)");
        for (int32_t id = 1; id <= kOrders; ++id) {
            sqlite3_bind_int(ins, 1, id);
            sqlite3_bind_int(ins, 2, cidOf(id));
            sqlite3_bind_int(ins, 3, statusOf(id));
            sqlite3_bind_int(ins, 4, amtOf(id));
            step(ins, "insert ord");
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        exec("ANALYZE");
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    sqlite3_stmt *prepareQuery(const char *sql) { return SqliteConn::prepare(sql); }
    void run(sqlite3_stmt *st, Tally *t) {
        for (int p = 0; p < sqlite3_bind_parameter_count(st); ++p) sqlite3_bind_int(st, p + 1, args[p]);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++t->rows;
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                if (sqlite3_column_type(st, c) == SQLITE_INTEGER) t->sum += sqlite3_column_int64(st, c);
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st);
    }

    int32_t args[2] = {0, 0};
};
#endif

// ---- the benchmark ---------------------------------------------------------------------

// The three sides with the rows, made by the first benchmark and kept.
struct Loaded {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    Engine plain{server.tfs(), "nostats", false};
    Engine stats{server.tfs(), "withstats", true};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sqlite{dir.path()};
#endif
};

// Given back before platform support stops (the file server's threads
// wait on its objects), so not a function's static.
std::unique_ptr<Loaded> theLoaded;

Loaded &loaded() {
    if (!theLoaded) theLoaded = std::make_unique<Loaded>();
    return *theLoaded;
}

void BM_Mix(benchmark::State &state) {
    const Item &item = kItems[state.range(0)];
    Loaded &l = loaded();
    const std::vector<uint64_t> sample = kivbench::pointSample(item.count, 0x5EED, kOrders);
    Tally first;
    bool haveFirst = false;
    auto check = [&](const Tally &t, const char *what) {
        if (!haveFirst) {
            first = t;
            haveFirst = true;
        }
        benchCheck(t == first && t.rows > 0 ? sOKAY : eSQL_SYSTEM, what);
    };
    std::vector<Pass> p;
    std::vector<KIV_STMT> stmts;
    bool replans = false; // read as prepared: an execution resets the statement's flags
    for (Engine *e : {&l.plain, &l.stats}) {
        KIV_STMT s = e->prepare(item.sql);
        stmts.push_back(s);
        if (e == &l.stats) replans = (s->op_flags & ZSQL_OPF_REPLAN) != 0;
        p.push_back({e == &l.plain ? "kiv" : "kiv-stats", nullptr, [&item, &sample, &check, e, s](int) {
                         Tally t;
                         for (uint32_t i = 0; i < item.count; ++i) {
                             item.setArgs(i, sample, e->args);
                             e->run(s, &t);
                         }
                         check(t, "engine tally");
                     }});
    }
#ifdef KIV_HAVE_SQLITE3
    sqlite3_stmt *st = l.sqlite.prepareQuery(item.sql);
    p.push_back({"sqlite", nullptr, [&](int) {
                     Tally t;
                     for (uint32_t i = 0; i < item.count; ++i) {
                         item.setArgs(i, sample, l.sqlite.args);
                         l.sqlite.run(st, &t);
                     }
                     check(t, "sqlite tally (the same rows and sums as the engine's)");
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, item.count, kRounds, "us/query", 1e6, 2);
#ifdef KIV_HAVE_SQLITE3
    sqlite3_finalize(st);
#endif
    // The plans of the last execution (each execution of a statement that
    // is planned again plans with its own values).
    const std::string label = std::string(item.name) + " | no stats: " + l.plain.plan(stmts[0]) + " | stats" +
                              (replans ? " (re-planned each execution): " : ": ") + l.stats.plan(stmts[1]);
    for (KIV_STMT s : stmts) benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
    state.counters["rows/query"] = static_cast<double>(first.rows) / item.count;
    state.counters["s load"] = l.plain.loadSeconds;
    state.counters["s stats"] = l.stats.statsSeconds;
    state.SetLabel(label);
}

} // namespace

BENCHMARK(BM_Mix)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(theLoaded.reset())
