// trigger_row_bench.cpp - the cost per inserted row of a row trigger, on
// the engine and on SQLite with the same trigger on the same rows.
//
// The data: tables t (id INT32, v INT32), p (id INT32, v INT32) and audit
// (n INT32) in a database of an SQL connection on an embedded file server,
// and the same tables in SQLite (WAL). t has the row trigger
//
//   CREATE TRIGGER tr AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW
//     INSERT INTO audit VALUES (n.id)
//
// (SQLite: AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO audit VALUES
// (NEW.id); END); p has none. A pass inserts 500 rows with the prepared
// INSERT INTO t (or p) VALUES (?, 0) inside one transaction committed at
// its end (the engine: autocommit off, kiv_sqlTransact commit; SQLite:
// BEGIN and COMMIT), the same durability on both sides (the engine's
// default, SQLite's WAL with synchronous=NORMAL): the commit's cost is
// shared by the passes with and without the trigger.
//
// A benchmark runs rounds of one pass of each, the order rotated each
// round; the counters are the medians of the time per row of each pass,
// and the trigger's cost per row (with minus without) on each side and
// their ratio (above 1 the engine's trigger costs more).
//
// Three release runs (8 cores shared with other builds, load average 18 -
// 22):
//
//   trigger us/row  kiv 15.1 - 38.9   sqlite 0.90 - 1.41
//   trigger cost kiv/sqlite           14.2 - 43.4
//   us/row plain    kiv 21.7 - 24.4   sqlite 0.85 - 0.99
//   kiv trigger/kiv plain             1.99 - 2.20
//
// The trigger about doubles the engine's cost of an inserted row: its
// INSERT INTO audit costs about what the row's own INSERT does.
//
// The plain INSERT, profiled: about a fifth of its time went to emptying the
// statement's execution, row and diagnostics tags after each execution
// (every chunk back to the process-wide large-block allocator, a mutex and
// a best-fit search each) and taking the chunks again in the next. With the
// tags recycled (small chunks kept), alternating builds, 300 rounds a run,
// load average about 6:
//
//   us/row kiv plain         before 3.8 - 4.6   after 3.2 - 4.4
//   kiv plain/sqlite plain   before 9.8 - 11.0  after 8.6 - 9.8
//
// What remains, by profile: the core's row insert (item creation and the
// item cache about a quarter, its transaction marks), the commit (a fifth,
// its sync included), the catalog check that starts and ends a read
// transaction before each execution (6%), and the statement's own
// transaction part (savepoint, locks; 8%).
//
// A second benchmark keeps a summary: u (id INT32, g INT32) has the row
// trigger
//
//   CREATE TRIGGER ts AFTER INSERT ON u REFERENCING NEW AS r FOR EACH ROW
//     UPDATE su SET n = n + 1 WHERE g = r.g
//
// over su (g INT32 PRIMARY KEY, n INT32) with 100 groups; the application
// doing the same work itself inserts into q (as u, no trigger) and executes
// the prepared UPDATE sq SET n = n + 1 WHERE g = ? for each row (onebyone).
// SQLite runs both ways too. 500 rows a pass, g = id % 100, one
// transaction a pass.
//
// Release runs (load average 19):
//
//   kiv trigger/kiv onebyone      1.31 with a statement allocated for
//                                 each firing; 1.05 - 1.17 with the kept
//                                 firing statement
//   kiv trigger/sqlite trigger    11.2 - 21.9
//
// Counted by callgrind on the first benchmark, a firing of tr runs about
// 38,000 instructions with the kept statement against 57,000 when it
// allocated and freed one, a third of which went to that.
//
// A firing's UPDATE no longer starts and ends a nested core update for the
// table locks its transaction holds already, and its row memory keeps its
// chunk between executions. Alternating with the build before, three runs
// each (load average about 22): kiv trigger/kiv onebyone 1.19 - 2.00 before,
// 0.99 - 1.05 after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "sql_engine.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>

#include "peer_check.h"
#endif

namespace {

using kivbench::Pass;

constexpr uint32_t kRows = 500; // rows a pass
constexpr int kRounds = 9;

constexpr int32_t kGroups = 100; // rows of a summary table

constexpr char kDdl[] = "CREATE TABLE t (id INT32, v INT32);\n"
                        "CREATE TABLE p (id INT32, v INT32);\n"
                        "CREATE TABLE audit (n INT32);\n"
                        "CREATE TABLE u (id INT32, g INT32);\n"
                        "CREATE TABLE q (id INT32, g INT32);\n"
                        "CREATE TABLE su (g INT32 PRIMARY KEY, n INT32);\n"
                        "CREATE TABLE sq (g INT32 PRIMARY KEY, n INT32);\n";

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        h_ = kivbench::openSql(tfs, kDdl, "trigs");
        benchCheck(kiv_sqlSetOption(h_, "autocommit", "false"), "autocommit off");
        KIV_STMT s = kivbench::allocStmt(h_);
        benchCheck(kiv_stmtExecuteDirect(s, "CREATE TRIGGER tr AFTER INSERT ON t REFERENCING NEW AS n FOR EACH ROW "
                                            "INSERT INTO audit VALUES (n.id)"),
                   "CREATE TRIGGER");
        benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
        s = kivbench::allocStmt(h_);
        benchCheck(kiv_stmtExecuteDirect(s, "CREATE TRIGGER ts AFTER INSERT ON u REFERENCING NEW AS r FOR EACH ROW "
                                            "UPDATE su SET n = n + 1 WHERE g = r.g"),
                   "CREATE TRIGGER ts");
        benchCheck(kiv_stmtFree(s), "kiv_stmtFree");
        for (const char *table : {"su", "sq"}) {
            KIV_STMT group = kivbench::prepareInt32(
                h_, (std::string("INSERT INTO ") + table + " VALUES (?, 0)").c_str(), &group_, 1);
            for (group_ = 0; group_ < kGroups; ++group_) benchCheck(kiv_stmtExecute(group), "INSERT group");
            benchCheck(kiv_stmtFree(group), "kiv_stmtFree");
        }
        commit();
        withTrigger_ = insertInto("t");
        without_ = insertInto("p");
        summarized_ = kivbench::prepareInt32(h_, "INSERT INTO u VALUES (?, ?)", pair_, 2);
        plainPair_ = kivbench::prepareInt32(h_, "INSERT INTO q VALUES (?, ?)", pair_, 2);
        summarize_ = kivbench::prepareInt32(h_, "UPDATE sq SET n = n + 1 WHERE g = ?", &pair_[1], 1);
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void insert(bool trigger) {
        KIV_STMT s = trigger ? withTrigger_ : without_;
        for (uint32_t i = 0; i < kRows; ++i) {
            ++id_;
            benchCheck(kiv_stmtExecute(s), "INSERT");
        }
        commit();
    }
    // kRows rows into u, whose trigger counts each in su (trigger), or into
    // q with the application counting each in sq by a second statement.
    void summarize(bool trigger) {
        for (uint32_t i = 0; i < kRows; ++i) {
            ++pair_[0];
            pair_[1] = pair_[0] % kGroups;
            benchCheck(kiv_stmtExecute(trigger ? summarized_ : plainPair_), "INSERT");
            if (!trigger) benchCheck(kiv_stmtExecute(summarize_), "UPDATE summary");
        }
        commit();
    }
    // Rows of audit: one per row inserted into t.
    int64_t audited() { return count("SELECT COUNT(*) FROM audit"); }
    int64_t rowsOf(const char *table) { return count(std::string("SELECT COUNT(*) FROM ") + table); }
    int64_t count(const std::string &sql) { return kivbench::queryInt(h_, sql.c_str()); }

  private:
    KIV_STMT insertInto(const char *table) {
        return kivbench::prepareInt32(h_, (std::string("INSERT INTO ") + table + " VALUES (?, 0)").c_str(), &id_, 1);
    }
    void commit() { kivbench::commitSql(h_); }
    KIV_SQL h_ = nullptr;
    KIV_STMT withTrigger_ = nullptr;
    KIV_STMT without_ = nullptr;
    KIV_STMT summarized_ = nullptr;
    KIV_STMT plainPair_ = nullptr;
    KIV_STMT summarize_ = nullptr;
    int32_t id_ = 0;
    int32_t group_ = 0;
    int32_t pair_[2] = {};
};

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        openPeer(dir);
        exec("CREATE TABLE t (id INTEGER, v INTEGER)");
        exec("CREATE TABLE p (id INTEGER, v INTEGER)");
        exec("CREATE TABLE audit (n INTEGER)");
        exec("CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO audit VALUES (NEW.id); END");
        exec("CREATE TABLE u (id INTEGER, g INTEGER)");
        exec("CREATE TABLE q (id INTEGER, g INTEGER)");
        exec("CREATE TABLE su (g INTEGER PRIMARY KEY, n INTEGER)");
        exec("CREATE TABLE sq (g INTEGER PRIMARY KEY, n INTEGER)");
        exec("CREATE TRIGGER ts AFTER INSERT ON u FOR EACH ROW BEGIN UPDATE su SET n = n + 1 WHERE g = NEW.g; END");
        exec("BEGIN");
        for (int32_t g = 0; g < kGroups; ++g) {
            exec(("INSERT INTO su VALUES (" + std::to_string(g) + ", 0)").c_str());
            exec(("INSERT INTO sq VALUES (" + std::to_string(g) + ", 0)").c_str());
        }
        exec("COMMIT");
        withTrigger_ = prepare("INSERT INTO t VALUES (?, 0)");
        without_ = prepare("INSERT INTO p VALUES (?, 0)");
        summarized_ = prepare("INSERT INTO u VALUES (?, ?)");
        plainPair_ = prepare("INSERT INTO q VALUES (?, ?)");
        summarize_ = prepare("UPDATE sq SET n = n + 1 WHERE g = ?");
    }
    ~Sqlite() {
        for (sqlite3_stmt *s : {summarized_, plainPair_, summarize_}) sqlite3_finalize(s);
        sqlite3_finalize(withTrigger_);
        sqlite3_finalize(without_);
        sqlite3_close(db_);
    }
    void insert(bool trigger) {
        sqlite3_stmt *s = trigger ? withTrigger_ : without_;
        exec("BEGIN");
        for (uint32_t i = 0; i < kRows; ++i) {
            sqlite3_bind_int(s, 1, ++id_);
            step(s, "insert");
        }
        exec("COMMIT");
    }
    void summarize(bool trigger) {
        exec("BEGIN");
        for (uint32_t i = 0; i < kRows; ++i) {
            ++pairId_;
            sqlite3_stmt *s = trigger ? summarized_ : plainPair_;
            sqlite3_bind_int(s, 1, pairId_);
            sqlite3_bind_int(s, 2, pairId_ % kGroups);
            step(s, "insert");
            if (trigger) continue;
            sqlite3_bind_int(summarize_, 1, pairId_ % kGroups);
            step(summarize_, "update summary");
        }
        exec("COMMIT");
    }

  private:
    sqlite3_stmt *withTrigger_ = nullptr;
    sqlite3_stmt *without_ = nullptr;
    sqlite3_stmt *summarized_ = nullptr;
    sqlite3_stmt *plainPair_ = nullptr;
    sqlite3_stmt *summarize_ = nullptr;
    int32_t id_ = 0;
    int32_t pairId_ = 0;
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

double counter(const benchmark::State &state, const std::string &name) {
    const auto it = state.counters.find(name);
    return it != state.counters.end() ? it->second.value : 0;
}

void BM_RowTriggerCostPerRow(benchmark::State &state) {
    if (!g_world) g_world = std::make_unique<World>();
    World &w = *g_world;
    std::vector<Pass> p;
    p.push_back({"kiv trigger", nullptr, [&](int) { w.engine.insert(true); }});
    p.push_back({"kiv plain", nullptr, [&](int) { w.engine.insert(false); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite trigger", nullptr, [&](int) { w.sqlite.insert(true); }});
    p.push_back({"sqlite plain", nullptr, [&](int) { w.sqlite.insert(false); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kRows, kRounds, "us/row", 1e6, 2);
    // The trigger fired once for each row inserted into t, and never for p.
    benchCheck(w.engine.audited() == w.engine.rowsOf("t") ? sOKAY : eSQL_SYSTEM, "audit rows");
    const double kivCost = counter(state, "us/row kiv trigger") - counter(state, "us/row kiv plain");
    state.counters["trigger us/row kiv"] = kivCost;
#ifdef KIV_HAVE_SQLITE3
    const double sqliteCost = counter(state, "us/row sqlite trigger") - counter(state, "us/row sqlite plain");
    state.counters["trigger us/row sqlite"] = sqliteCost;
    state.counters["trigger cost kiv/sqlite"] = sqliteCost > 0 ? kivCost / sqliteCost : 0;
#endif
}

// The summary trigger against the application doing its work itself: the
// engine's two passes first, so that the ratios are trigger/onebyone and
// each against SQLite's passes.
void BM_SummaryTriggerAgainstOneByOne(benchmark::State &state) {
    if (!g_world) g_world = std::make_unique<World>();
    World &w = *g_world;
    std::vector<Pass> p;
    p.push_back({"kiv trigger", nullptr, [&](int) { w.engine.summarize(true); }});
    p.push_back({"kiv onebyone", nullptr, [&](int) { w.engine.summarize(false); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite trigger", nullptr, [&](int) { w.sqlite.summarize(true); }});
    p.push_back({"sqlite onebyone", nullptr, [&](int) { w.sqlite.summarize(false); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kRows, kRounds, "us/row", 1e6, 2);
    // Both ways counted every row they inserted, and alike.
    const int64_t counted = w.engine.count("SELECT SUM(n) FROM su");
    benchCheck(counted == w.engine.count("SELECT COUNT(*) FROM u") ? sOKAY : eSQL_SYSTEM, "summary by trigger");
    benchCheck(w.engine.count("SELECT SUM(n) FROM sq") == w.engine.count("SELECT COUNT(*) FROM q") ? sOKAY
                                                                                                   : eSQL_SYSTEM,
               "summary by the application");
}

} // namespace

BENCHMARK(BM_RowTriggerCostPerRow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SummaryTriggerAgainstOneByOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
