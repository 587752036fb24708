// routine_call_bench.cpp - a stored procedure running 10 statements,
// called with CALL, against the same 10 statements sent one by one, on the
// engine and on SQLite (which has no stored procedures: its side is the
// statements one by one).
//
// The data: table t (id INT32 PRIMARY KEY, v INT32) with 10,000 rows, in a
// database of an SQL connection on an embedded file server, and the same
// table in SQLite (a rowid table, WAL). One operation is 10 point updates
// UPDATE t SET v = v + 1 WHERE id = k + i, i = 0 .. 9, for a k drawn per
// operation (the same k in every pass of every system):
//
//   call        CALL upd10(?, ..., ?) of the procedure
//                 upd10(IN k0 INT, ..., IN k9 INT) MODIFIES SQL DATA BEGIN
//                 UPDATE t SET v = v + 1 WHERE id = k0; ... WHERE id = k9;
//                 END
//               with k + i bound to the i-th marker (12 records run:
//               BEGIN, the 10 updates, END). The arguments are bound
//               rather than written k + i in the body: an UPDATE whose key
//               is compared with an expression of a routine variable is
//               planned as a scan today (about 300 times slower here), one
//               compared with the variable itself uses the key.
//   one by one  the prepared UPDATE t SET v = v + 1 WHERE id = ?, executed
//               10 times with its marker bound
//   sqlite      the same prepared UPDATE, stepped 10 times
//
// A pass runs 200 operations inside one transaction, committed at its end
// (the engine: autocommit off, kiv_sqlTransact commit; SQLite: BEGIN and
// COMMIT), so that the commit's sync does not hide the statements' cost.
// A benchmark runs rounds of one pass of each, the order rotated each
// round; the counters are the medians of the time per operation and of
// the per-round ratios.
//
// Two release runs (8 cores shared with other builds, load average 20):
//
//   call/onebyone    1.15 - 1.16   (124 - 127 us against 107 - 136 us)
//   call/sqlite      12.9 - 14.2
//   onebyone/sqlite  12.1 - 14.8
//
// The call costs about what its statements cost sent one by one: the
// records are run from the routine's packets without a prepare, and the
// frame, the blocks and the argument copies add little; the engine's gap
// to SQLite is the UPDATE's own.
//
// A second benchmark loops: the procedure
//
//   fill(IN n INT) MODIFIES SQL DATA BEGIN DECLARE i INT DEFAULT 0;
//     WHILE i < n DO SET i = i + 1; INSERT INTO q VALUES (i, 0); END WHILE;
//   END
//
// called once with n = 100,000 (loop), against the prepared INSERT INTO q
// VALUES (?, 0) executed 100,000 times from C (onebyone) and SQLite's same
// prepared INSERT stepped as often; each pass empties q first (not timed)
// and commits at its end.
//
// Two release runs (load average 19):
//
//   loop/onebyone    0.95 - 1.02   (4.5 - 4.6 us against 4.5 - 5.0 us a row)
//   loop/sqlite      8.1 - 10.7
//
// With the statements' nested lock starts gone (see trigger_row_bench.cpp),
// alternating with the build before, three runs each (load average about
// 22): loop/onebyone 1.29 - 1.48 before, 0.76 - 1.46 after; both sides got
// faster by about the same (the loop 18 - 25 us a row before, 12 - 13 after;
// one by one 15 - 18 and 9 - 9), so the ratio stays near the limit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "core_open.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql/api/routine_recompile.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/zsqlsys.h"
#include "sql_engine.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>

#include "peer_check.h"
#endif

namespace {

using kivbench::Pass;

constexpr int32_t kRows = 10000;
constexpr uint32_t kOps = 200;      // operations a pass
constexpr int32_t kStatements = 10; // updates an operation
constexpr int kRounds = 7;

constexpr int32_t kLoop = 100000; // INSERTs of a loop pass
constexpr int kLoopRounds = 3;

constexpr char kDdl[] = "CREATE TABLE t (id INT32 PRIMARY KEY, v INT32);\n"
                        "CREATE TABLE q (id INT32, v INT32);\n";
constexpr char kLoopProc[] = "CREATE PROCEDURE fill(IN n INT) MODIFIES SQL DATA BEGIN DECLARE i INT DEFAULT 0; "
                             "WHILE i < n DO SET i = i + 1; INSERT INTO q VALUES (i, 0); END WHILE; END";
constexpr char kUpdate[] = "UPDATE t SET v = v + 1 WHERE id = ?";

std::string procedureText() {
    std::string text = "CREATE PROCEDURE upd10(";
    for (int32_t i = 0; i < kStatements; ++i) text += (i > 0 ? ", IN k" : "IN k") + std::to_string(i) + " INT";
    text += ") MODIFIES SQL DATA BEGIN ";
    for (int32_t i = 0; i < kStatements; ++i) text += "UPDATE t SET v = v + 1 WHERE id = k" + std::to_string(i) + "; ";
    return text + "END";
}

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        h_ = kivbench::openSql(tfs, kDdl, "calls");
        int32_t id = 0;
        KIV_STMT ins = kivbench::prepareInt32(h_, "INSERT INTO t VALUES (?, 0)", &id, 1);
        benchCheck(kiv_sqlSetOption(h_, "autocommit", "false"), "autocommit off");
        for (id = 1; id <= kRows; ++id) benchCheck(kiv_stmtExecute(ins), "insert");
        commit();
        benchCheck(kiv_stmtFree(ins), "kiv_stmtFree");
        // The procedure's stored text; the registry compiles it on its
        // first CALL.
        (void)catSetRecompileHook(sqlRecompileText);
        OPEN_DB *odp = &h_->dbs[h_->nodbs - 1];
        benchCheck(catStoreSysText(odp, "p-UPD10", 1, procedureText().c_str()), "store procedure");
        call_ = kivbench::prepareInt32(h_, "CALL upd10(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", k_, kStatements);
        update_ = kivbench::prepareInt32(h_, kUpdate, &id_, 1);
        benchCheck(catStoreSysText(odp, "p-FILL", 1, kLoopProc), "store procedure");
        fill_ = kivbench::prepareInt32(h_, "CALL fill(?)", &n_, 1);
        insert_ = kivbench::prepareInt32(h_, "INSERT INTO q VALUES (?, 0)", &id_, 1);
        empty_ = kivbench::allocStmt(h_);
        benchCheck(kiv_stmtPrepare(empty_, "DELETE FROM q"), "prepare DELETE");
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void call(int32_t k) {
        for (int32_t i = 0; i < kStatements; ++i) k_[i] = k + i;
        benchCheck(kiv_stmtExecute(call_), "CALL upd10");
    }
    void oneByOne(int32_t k) {
        for (int32_t i = 0; i < kStatements; ++i) {
            id_ = k + i;
            benchCheck(kiv_stmtExecute(update_), "UPDATE");
        }
    }
    // kLoop rows into q by one CALL of fill, or by as many executions of
    // the prepared INSERT; q emptied before each (not timed).
    void fill() {
        n_ = kLoop;
        benchCheck(kiv_stmtExecute(fill_), "CALL fill");
        commit();
    }
    void insertOneByOne() {
        for (id_ = 1; id_ <= kLoop; ++id_) benchCheck(kiv_stmtExecute(insert_), "INSERT");
        commit();
    }
    void empty() {
        benchCheck(kiv_stmtExecute(empty_), "DELETE FROM q");
        commit();
    }
    int64_t filled() { return kivbench::queryInt(h_, "SELECT COUNT(*) FROM q"); }
    void commit() { kivbench::commitSql(h_); }
    // The sum of v over the table: what the passes changed.
    int64_t sum() { return kivbench::queryInt(h_, "SELECT SUM(v) FROM t"); }

  private:
    KIV_SQL h_ = nullptr;
    KIV_STMT call_ = nullptr;
    KIV_STMT update_ = nullptr;
    KIV_STMT fill_ = nullptr;
    KIV_STMT insert_ = nullptr;
    KIV_STMT empty_ = nullptr;
    int32_t k_[kStatements] = {};
    int32_t id_ = 0;
    int32_t n_ = 0;
};

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
        sqlite3_stmt *ins = prepare("INSERT INTO t VALUES (?, 0)");
        exec("BEGIN");
        for (int32_t id = 1; id <= kRows; ++id) {
            sqlite3_bind_int(ins, 1, id);
            step(ins, "insert");
        }
        exec("COMMIT");
        sqlite3_finalize(ins);
        update_ = prepare(kUpdate);
        exec("CREATE TABLE q (id INTEGER, v INTEGER)");
        insert_ = prepare("INSERT INTO q VALUES (?, 0)");
    }
    ~Sqlite() {
        sqlite3_finalize(update_);
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    void oneByOne(int32_t k) {
        for (int32_t i = 0; i < kStatements; ++i) {
            sqlite3_bind_int(update_, 1, k + i);
            step(update_, "update");
        }
    }

    void insertOneByOne() {
        exec("BEGIN");
        for (int32_t id = 1; id <= kLoop; ++id) {
            sqlite3_bind_int(insert_, 1, id);
            step(insert_, "insert");
        }
        exec("COMMIT");
    }
    void empty() { exec("DELETE FROM q"); }

  private:
    sqlite3_stmt *update_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};
#endif

struct World {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    Engine engine{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sqlite{dir.path()};
#endif
};
std::unique_ptr<World> g_world;

void BM_CallAgainstOneByOne(benchmark::State &state) {
    if (!g_world) g_world = std::make_unique<World>();
    World &w = *g_world;
    const std::vector<uint64_t> sample = kivbench::pointSample(kOps, 0xCA11, kRows - kStatements);
    std::vector<Pass> p;
    p.push_back({"call", nullptr, [&](int) {
                     for (uint64_t k : sample) w.engine.call(static_cast<int32_t>(k));
                     w.engine.commit();
                 }});
    p.push_back({"onebyone", nullptr, [&](int) {
                     for (uint64_t k : sample) w.engine.oneByOne(static_cast<int32_t>(k));
                     w.engine.commit();
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     w.sqlite.begin();
                     for (uint64_t k : sample) w.sqlite.oneByOne(static_cast<int32_t>(k));
                     w.sqlite.commit();
                 }});
#endif
    const int64_t before = w.engine.sum();
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kOps, kRounds, "us/op", 1e6, 2);
    // Every engine pass changed kOps * kStatements rows by one.
    const int64_t passes = 2 * (kRounds * static_cast<int64_t>(state.iterations()) + 1);
    benchCheck(w.engine.sum() - before == passes * kOps * kStatements ? sOKAY : eSQL_SYSTEM, "rows changed");
}

// A procedure looping over kLoop INSERTs against the application executing
// the prepared INSERT as often; each pass starts from an empty table.
void BM_LoopAgainstOneByOne(benchmark::State &state) {
    if (!g_world) g_world = std::make_unique<World>();
    World &w = *g_world;
    std::vector<Pass> p;
    p.push_back({"loop", [&](int) { w.engine.empty(); }, [&](int) { w.engine.fill(); }});
    p.push_back({"onebyone", [&](int) { w.engine.empty(); }, [&](int) { w.engine.insertOneByOne(); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", [&](int) { w.sqlite.empty(); }, [&](int) { w.sqlite.insertOneByOne(); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kLoop, kLoopRounds, "us/row", 1e6, 2);
    benchCheck(w.engine.filled() == kLoop ? sOKAY : eSQL_SYSTEM, "rows inserted");
}

} // namespace

BENCHMARK(BM_CallAgainstOneByOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopAgainstOneByOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
