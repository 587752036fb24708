// sql_trans_bench.cpp - the SQL transaction layer around one row change,
// beside SQLite doing the same change with the same durability.
//
// The data: table t (id INTEGER PRIMARY KEY, name VARCHAR(40)) in one
// database opened shared by an SQL connection on an embedded file server
// (durability=DURABLE: every commit is synced), and the same table in
// SQLite (WAL, synchronous=FULL: every commit is synced). A row change is
// the insert of a new row (the next id, a 12-byte name): through the core
// (kiv_dbInsertRowByValue on the connection's database handle) on the
// layer's side, the prepared INSERT on SQLite's. On the layer's side every
// change is one modification statement: its bracket (cxp_transStartByStmt,
// which sets the statement savepoint when autocommit is off and takes the
// statement's write lock on t, and cxp_transEndByStmt) around the insert,
// as SQLite's INSERT runs in a statement journal of its own.
//
//  start/commit      an update transaction around one statement, committed
//                    durably: the executors of START TRANSACTION and COMMIT
//                    run from their packets, each inside the statement's
//                    call frame; SQLite BEGIN, INSERT, COMMIT.
//  savepoint/release inside one update transaction, SAVEPOINT a, one
//                    statement, RELEASE SAVEPOINT a (the executors in their
//                    frames); the transaction commits at the pass's end;
//                    SQLite the same statements between BEGIN and COMMIT.
//  statement (autocommit off)
//                    the bracket of a modification statement
//                    (cxp_transStartByStmt: the statement savepoint and the
//                    statement's write lock; cxp_transEndByStmt: the
//                    savepoint released) around the change, the implicit
//                    transaction committed at the pass's end; SQLite
//                    SAVEPOINT s, INSERT, RELEASE s between BEGIN and
//                    COMMIT.
//  statement (autocommit on)
//                    the same bracket with autocommit on: the implicit
//                    update transaction started, locked and committed
//                    durably by each statement; SQLite's autocommitted
//                    INSERT.
//
// A benchmark runs rounds of one pass of each system, the order rotated
// each round; the counters are the medians of each one's time per
// operation and of the per-round ratios layer/SQLite (above 1 the layer is
// slower), and the core's file syncs per operation.
//
// Two release runs (8 cores shared with other builds, load average 8 to
// 11), layer/SQLite:
//
//   start/commit                 0.47 - 0.49  (one sync per commit; about
//                                              230 us against 470 - 950)
//   savepoint/release            2.8 - 3.3    (3.7 - 5.8 us against 1.3 - 1.6)
//   statement (autocommit off)   2.9 - 3.1    (5.1 - 6.2 us against 1.7 - 2.0)
//   statement (autocommit on)    0.50 - 0.63  (one sync per commit)
//
// Where the time goes (perf, savepoint/release and the statement with
// autocommit off): about 40% of the samples are the core's row insert
// (kiv_dbInsertRowByValue), itself more than SQLite's whole INSERT step
// (17%); the layer's own work (the savepoint's nested update mark in the
// core, dbStartUpdate, and its release, transFree; the statement's lock
// request; the stack's search by name) is about a quarter, and the
// statements' call frames a few per cent. The durable cases are bound by
// the sync.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "bench_check.h"
#include "bench_db.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/db_structs.h"
#include "core_open.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "psp/tag_new.h"
#include "sql/frame/sql_frame.h"
#include "sql/trans/sql_trans.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;

constexpr int kRounds = 9;
constexpr uint32_t kDurableOps = 40; // synced commits a pass
constexpr uint32_t kNestedOps = 2000;
constexpr char kDdl[] = "create table t (id integer primary key, name varchar(40));\n";
constexpr char kName[] = "row name 012";

// ---- the SQL transaction layer -----------------------------------------------

// A packet in aligned storage.
struct Packet {
    std::vector<uint64_t> words;
    STMT_TYPE stype;
    void *data() { return words.data(); }
};

Packet transPacket(STMT_TYPE stype, const char *id) {
    Packet p{std::vector<uint64_t>(4, 0), stype};
    auto *t = reinterpret_cast<TRANS_STMT *>(p.data());
    t->stype = static_cast<uint32_t>(stype);
    t->pktsz = 32;
    std::strcpy(t->id, id);
    return p;
}

// START TRANSACTION READ WRITE without a name or lists, in the latest
// database.
Packet startPacket() {
    Packet p{std::vector<uint64_t>(8, 0), sqlSTART};
    auto *s = reinterpret_cast<START_STMT *>(p.data());
    s->stype = sqlSTART;
    s->pktsz = 64;
    s->type = ZSQL_START_UPDATE;
    s->dbnmpos = 0; // no name: the database name ("") at 0
    s->modepos = 8;
    s->notabspos = 8;
    s->tabidspos = 8;
    return p;
}

constexpr ZSQL_STMT_CALL kExecCall{"kiv_stmtExecute", nullptr, nullptr, nullptr};

class Layer {
  public:
    explicit Layer(KIV_TFS tfs) {
        benchCheck(kiv_tfsAllocSql(tfs, &h_), "kiv_tfsAllocSql");
        benchCheck(kiv_sqlSetCatalog(h_, kDdl), "kiv_sqlSetCatalog");
        benchCheck(kiv_sqlConnect(h_, nullptr, "b1", KIV_OPEN_SHARED), "kiv_sqlConnect");
        benchCheck(h_->nodbs == 2 ? sOKAY : eDBNOTOPEN, "the database");
        db_ = h_->dbs[1].hDb;
        benchCheck(kiv_dbSetOptions(db_, "durability=DURABLE"), "durability");
        benchCheck(kiv_sqlAllocStmt(h_, &stmt_), "kiv_sqlAllocStmt");
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, "t", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eTABNOTFOUND, "table t");
        table_ = sch_tbl_constant(ti);
        idCol_ = sch_col_constant(sch_find_col_by_name(ti, "id"));
        nameCol_ = sch_col_constant(sch_find_col_by_name(ti, "name"));
    }
    ~Layer() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;

    void startCommit() {
        run(start_, cxpStart);
        statement();
        run(commit_, cxpCommit);
    }
    void begin() { run(start_, cxpStart); }
    void commit() { run(commit_, cxpCommit); }
    void savepointRelease() {
        run(savepoint_, cxpSavepoint);
        statement();
        run(release_, cxpRelease);
    }
    // One modification statement's bracket (its savepoint with autocommit
    // off, its write lock) around the change.
    void statement() {
        STMT_EXEC sxp{};
        sxp.hstmt = stmt_;
        sxp.stype = sqlINSERT;
        sxp.pTrans = kiv::tagNewArray<TRANS_DATA>(stmt_->exectag, 1);
        benchCheck(sxp.pTrans != nullptr ? sOKAY : eNOMEMORY, "lock list");
        sxp.pTrans->hDb = db_;
        sxp.pTrans->pWLkTabs = &table_;
        sxp.pTrans->noWLkTabs = 1;
        sxp.noTrans = 1;
        benchCheck(cxp_transStartByStmt(&sxp), "cxp_transStartByStmt");
        change();
        benchCheck(cxp_transEndByStmt(&sxp), "cxp_transEndByStmt");
    }
    void setAutocommit(bool on) { benchCheck(kiv_sqlSetOption(h_, "autocommit", on ? "true" : "false"), "autocommit"); }
    bool idle() const { return h_->transType == transTypeNone && b_stackTop(h_->stTrans) == nullptr; }

  private:
    void run(Packet &pkt, void (*exec)(KIV_STMT)) {
        stmt_->stmtpkt = pkt.data();
        stmt_->stype = pkt.stype;
        benchCheck(kiv::sql::framedCall(stmt_, kExecCall,
                                        [exec](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
                                            exec(s);
                                            return sOKAY;
                                        }),
                   "executor");
    }
    void change() {
        KIV_COLUMN_VALUE v[2]{};
        v[0].columnId = idCol_;
        kiv_valueSetInt32(&v[0].value, ++nextId_);
        v[1].columnId = nameCol_;
        benchCheck(kiv_valueSetString(&v[1].value, kName), "name");
        benchCheck(kiv_dbInsertRowByValue(db_, table_, v, 2, nullptr), "kiv_dbInsertRowByValue");
    }

    KIV_SQL h_ = nullptr;
    KIV_STMT stmt_ = nullptr;
    KIV_DB db_ = nullptr;
    KIV_TABLE_ID table_ = 0;
    KIV_COLUMN_ID idCol_ = 0, nameCol_ = 0;
    int32_t nextId_ = 0;
    Packet start_ = startPacket();
    Packet commit_ = transPacket(sqlCOMMIT, "");
    Packet savepoint_ = transPacket(sqlSAVEPOINT, "a");
    Packet release_ = transPacket(sqlRELEASE, "a");
};

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        kivbench::sqlCheck(sqlite3_open((dir + "/t.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40))");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        savepoint_ = prepare("SAVEPOINT a");
        release_ = prepare("RELEASE SAVEPOINT a");
        insert_ = prepare("INSERT INTO t VALUES(?, ?)");
    }
    ~Sqlite() {
        for (sqlite3_stmt *st : {begin_, commit_, savepoint_, release_, insert_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void begin() { step(begin_, "BEGIN"); }
    void commit() { step(commit_, "COMMIT"); }
    void change() {
        sqlite3_bind_int64(insert_, 1, ++nextId_);
        sqlite3_bind_text(insert_, 2, kName, -1, SQLITE_STATIC);
        step(insert_, "INSERT");
    }
    void savepointRelease() {
        step(savepoint_, "SAVEPOINT");
        change();
        step(release_, "RELEASE");
    }

  private:
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *savepoint_ = nullptr, *release_ = nullptr, *insert_ = nullptr;
    sqlite3_int64 nextId_ = 0;
};
#endif

// ---- the systems side by side ----------------------------------------------

struct World {
    kivbench::FileCounter counter; // installed before any file is opened
    ScratchDir coreDir, sqlDir;
    std::string root = [this] {
        std::filesystem::create_directories(coreDir.path() + "/core");
        return coreDir.path() + "/core";
    }();
    kivbench::CoreDb server{root, kivbench::kKvCatalog, ""};
    Layer layer{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sql{sqlDir.path()};
#endif
};

std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

void checkIdle(World &w) { benchCheck(w.layer.idle() ? sOKAY : eTRACTIVE, "no transaction left"); }

void BM_StartCommit(benchmark::State &state) {
    World &w = world();
    w.layer.setAutocommit(false);
    const uint64_t syncs0 = kivbench::FileCounter::syncs;
    std::vector<Pass> p;
    p.push_back({"layer", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kDurableOps; ++i) w.layer.startCommit();
                     checkIdle(w);
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     for (uint32_t i = 0; i < kDurableOps; ++i) {
                         w.sql.begin();
                         w.sql.change();
                         w.sql.commit();
                     }
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kDurableOps, kRounds, "us/txn", 1e6);
    state.counters["layer syncs/txn"] =
        static_cast<double>(kivbench::FileCounter::syncs - syncs0) / (static_cast<double>(kDurableOps) * (kRounds + 1));
}

void BM_SavepointRelease(benchmark::State &state) {
    World &w = world();
    w.layer.setAutocommit(false);
    std::vector<Pass> p;
    p.push_back({"layer", nullptr, [&](int) {
                     w.layer.begin();
                     for (uint32_t i = 0; i < kNestedOps; ++i) w.layer.savepointRelease();
                     w.layer.commit();
                     checkIdle(w);
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     w.sql.begin();
                     for (uint32_t i = 0; i < kNestedOps; ++i) w.sql.savepointRelease();
                     w.sql.commit();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, kNestedOps, kRounds, "us/op", 1e6);
}

// range(0): 1 with autocommit on (each statement commits durably).
void BM_StatementBracket(benchmark::State &state) {
    World &w = world();
    const bool autocommit = state.range(0) != 0;
    const uint32_t ops = autocommit ? kDurableOps : kNestedOps;
    w.layer.setAutocommit(autocommit);
    std::vector<Pass> p;
    p.push_back({"layer", nullptr, [&](int) {
                     for (uint32_t i = 0; i < ops; ++i) w.layer.statement();
                     if (!autocommit) w.layer.commit();
                     checkIdle(w);
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) {
                     if (autocommit) {
                         for (uint32_t i = 0; i < ops; ++i) w.sql.change();
                         return;
                     }
                     w.sql.begin();
                     for (uint32_t i = 0; i < ops; ++i) w.sql.savepointRelease();
                     w.sql.commit();
                 }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, ops, kRounds, "us/op", 1e6);
    w.layer.setAutocommit(false);
}

BENCHMARK(BM_StartCommit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavepointRelease)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatementBracket)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

KIV_BENCH_MAIN_THEN(g_world.reset())
