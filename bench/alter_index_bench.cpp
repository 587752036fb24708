// alter_index_bench.cpp - a key (B-tree or AVL) added to a loaded table by
// live DDL (kiv_dbAlterCatalog) beside SQLite's CREATE INDEX over the same
// rows.
//
//  kiv     a database handle on an embedded file server
//          (kiv_tfsAllocDatabase), its catalog the DDL
//            CREATE TABLE t (id INT32 PRIMARY KEY, v INT64, s VARCHAR(16));
//          opened shared, on disk, with an item cache that holds every row
//          and node. A pass: kiv_dbStartUpdate on every table,
//          kiv_dbAlterCatalog("CREATE INDEX t_v ON t (v);"), kiv_dbEnd
//          (the commit fills the key and stores the catalog).
//  sqlite  t(id INTEGER PRIMARY KEY, v INTEGER, s TEXT) in WAL, a 256 MiB
//          page cache. A pass: BEGIN; CREATE INDEX t_v ON t(v); COMMIT.
//
// Both hold rows 1..n (KIV_BENCH_ROWS, default 10^6): id i, v =
// keyOfEntry(i) (key_rows.h: distinct values in random order), s a short
// text of i; loaded once, in transactions of 10000 rows. Before each pass,
// untimed, the previous pass's index is dropped the same way it was made
// (kiv: DROP INDEX t.t_v by live DDL in an update; SQLite: DROP INDEX, then a
// WAL checkpoint, so that every pass starts from an empty WAL).
//
// The index (the argument method): the B-tree key above, or the same key
// as an AVL tree (CREATE INDEX t_v USING AVL_TREE ON t (v)), whose links
// live in the rows, so that its commit rewrites every row; SQLite's index
// is the same in both cases.
//
// Durability (the argument dur): durable (kiv DURABLE, SQLite
// synchronous=FULL) and consistent (kiv CONSISTENT: written at commit,
// synced at the file server's flush marks; SQLite NORMAL, which in WAL
// syncs at checkpoints).
// The kiv handle is closed and opened again with the case's durability; one
// untimed pass each before the rounds warms the caches.
//
// Each round runs one pass of both, the order rotated each round
// (bench_rounds.h); rounds: KIV_BENCH_ROUNDS (default 3). Counters: each
// side's median time per row and the median of the per-round ratios
// kiv/sqlite (above 1 kiv is slower). After the rounds both indexes are
// walked whole: n entries in ascending v, each the v of its row's id.
//
// Three runs (release build, a shared 8-core machine under other builds,
// load average 4 to 8; 10^6 rows, 3 rounds, about two minutes each),
// median ratio kiv/sqlite, durable and consistent: 10.4 and 10.9, 11.1 and
// 12.5, 11.5 and 10.7 (kiv about 9 to 12 us a row, SQLite about 0.8 to
// 1.2). Where kiv's time goes (perf, 10^5 rows): of a pass, about 40% reads
// the rows in slot order (dio_get_row), three quarters of that reading
// them from the pack file (pread), although the item cache has room for
// every row; about 40% inserts the entries one by one into the key's
// B-tree in the random order of v (btree_insert: node reads through the
// item cache's tree of ids, node splits, copy-on-write versions). The key
// is filled inside kiv_dbAlterCatalog; the commit takes a few percent.
// SQLite sorts the entries first and builds its index bottom up.
//
// With the key built bottom-up from its sorted entries and the rows read in
// batches under read holds (one run, load average 15): durable 3.40,
// consistent 3.75. Of kiv_dbAlterCatalog's time (perf, 3 * 10^5 rows) the
// sort's stores take 30%, the batch reads 27%, the node building 16%; the
// commit is about two fifths of the pass.
//
// Measured again on 2026-12-15 (release build, load average 7 to 8):
// durable 2.69, consistent 3.40. Of the commit (perf, 3 * 10^5 rows) three
// fifths was clearing the item cache after the catalog change, each cached
// row taken off its subcache's tree by a search and off the id index by a
// probe-run shift. With the subcaches emptied from the tree's first entry
// on and the id index cleared whole (the commit's samples down by 37%, the
// pass's by 17%), the build before and after run in turn (load average 3
// to 8): durable 1.81 and 2.01, consistent 2.24 and 2.79, against 2.73
// and 2.30, 3.57 and 3.19 (kiv 1.5 to 2.8 us a row, SQLite 0.8 to 1.1).
// Of the pass now: the walk of the rows half (each row read from the pack
// file and decoded anew, the cache having been cleared by the previous
// pass's catalog change, and added to the item cache), the sort of the
// entries a tenth, the node building a twentieth; the commit a third (the
// cache's clearing still two fifths of it: each row's buffer freed on its
// own under the tag's mutex).
//
// Then the commit of live DDL keeps the cached rows of every table whose
// layout the DDL left as it was (adding or dropping a B-tree index changes
// none), instead of dropping every cached item: the pass's walk finds the
// rows cached (the previous pass's DROP INDEX kept them too) and its commit
// has nothing of them to drop. The build before and after run in turn
// twice (2026-12-15, load average 13 to 17 with a test run beside, then 6
// to 9): durable 2.18 and 2.28 before, 0.74 and 0.62 after (kiv 1.0 and
// 0.67 us a row, SQLite 1.0 to 1.4); consistent 2.34 and 2.54 before, 1.47
// and 2.42 after (kiv 4.8 and 1.9 us a row). The consistent case keeps
// about 1.9 us a row in both builds in the second run: its walk still
// reads rows from the pack file there, as if the rows' drawer were read
// again at the transaction's start (its change stamp against the cached
// one); not looked into yet. A third pair on a quiet machine (load
// average 2): durable 1.90 before, 0.70 after (kiv 1.48 and 0.66 us a
// row); consistent 1.96 before, 1.47 after (1.76 and 1.09 us a row).
//
// The AVL case (added 2026-12-16), one run of main's release build on a
// machine loaded by other builds (load average 26 to 29), 10^6 rows, 3
// rounds: durable 3.44 (kiv 10.6 us a row, SQLite 3.5), consistent 7.79
// (kiv 22.4, SQLite 2.5), against about 2 us a row for an AVL key of
// 10^6 rows rebuilt by key_rebuild_bench. Not profiled yet: the AVL key
// changes the rows' layout (their link areas), so the keeping of cached
// rows that helps the B-tree case may not apply, but where the pass spends
// its time has not been looked into. A smoke run at 2 * 10^4 rows: the
// B-tree case 0.93 and 0.42, the AVL case 2.78 and 5.01.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/db_structs.h"
#include "key_rows.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "kiv_server.h"
#include "peer_check.h"
#include "base/schema/schema.h"
#include "tfs/embed/tfs_server.h"

namespace {

using kivbench::KivServer;
using kivbench::Pass;
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

// ---- sizes and rows ----------------------------------------------------------------

uint64_t envSize(const char *name, uint64_t byDefault) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return byDefault;
    const uint64_t n = std::strtoull(v, nullptr, 10);
    benchCheck(n != 0 ? sOKAY : eINVARG, name);
    return n;
}
uint64_t rowCount() { return envSize("KIV_BENCH_ROWS", 1000000); }
int roundCount() { return static_cast<int>(envSize("KIV_BENCH_ROUNDS", 3)); }

constexpr uint64_t kLoadBatch = 10000;
// Item cache objects of the kiv handle: every row and node of a million
// rows under two keys.
constexpr const char *kCacheObjects = "3000000";

enum Durability { kDurable, kConsistent };
constexpr const char *kKivDurability[] = {"DURABLE", "CONSISTENT"};
constexpr const char *kSqliteSync[] = {"FULL", "NORMAL"};
constexpr const char *kDurabilityName[] = {"durable", "consistent"};

constexpr const char *kKivDdl = "CREATE TABLE t (id INT32 PRIMARY KEY, v INT64, s VARCHAR(16));";
// The kind of index the pass adds (the argument "method"): a B-tree key,
// whose entries go into a drawer of its own, or an AVL key, whose links
// live in the rows, so that every row is rewritten.
enum Method { kBtree, kAvl };
constexpr const char *kKivCreate[] = {"CREATE INDEX t_v ON t (v);", "CREATE INDEX t_v USING AVL_TREE ON t (v);"};
constexpr const char *kMethodName[] = {"B-tree", "AVL"};
constexpr const char *kKivDrop = "DROP INDEX t.t_v;";

struct Row {
    int32_t id = 0;
    int64_t v = 0;
    char s[17] = {};
};

Row rowOf(uint64_t i) {
    Row r;
    r.id = static_cast<int32_t>(i);
    r.v = kivbench::keyOfEntry(i);
    r.s[0] = 's';
    (void)std::to_chars(r.s + 1, r.s + sizeof r.s - 1, i); // fits: ids are int32, 10 digits at most
    return r;
}

// What a walk of an index over v must find: count entries, v ascending,
// each v that of its row's id.
class IndexWalk {
  public:
    explicit IndexWalk(uint64_t rows) : rows_(rows) {}
    void add(int64_t id, int64_t v) {
        const bool ok = id >= 1 && static_cast<uint64_t>(id) <= rows_ &&
                        v == kivbench::keyOfEntry(static_cast<uint64_t>(id)) && (seen_ == 0 || v > last_);
        benchCheck(ok ? sOKAY : eDBCORRUPTED, "index entry");
        last_ = v;
        ++seen_;
    }
    void mustBeWhole(const char *what) const { benchCheck(seen_ == rows_ ? sOKAY : eDBCORRUPTED, what); }

  private:
    uint64_t rows_;
    uint64_t seen_ = 0;
    int64_t last_ = 0;
};

// ---- kiv through its public calls --------------------------------------------------

KIV_VALUE int32Value(int32_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT32;
    x.vt.i32v = v;
    return x;
}
KIV_VALUE int64Value(int64_t v) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_INT64;
    x.vt.i64v = v;
    return x;
}
// text must outlive the value.
KIV_VALUE textValue(const char *text) {
    KIV_VALUE x{};
    x.status = vsOKAY;
    x.type = KIV_VARCHAR;
    x.len = std::strlen(text) + 1;
    x.vt.cv = text;
    return x;
}

class KivT {
  public:
    explicit KivT(KIV_TFS tfs) : tfs_(tfs) {
        benchCheck(kiv_tfsAllocDatabase(tfs_, &db_), "kiv_tfsAllocDatabase");
        benchCheck(kiv_dbSetCatalog(db_, kKivDdl), "kiv_dbSetCatalog");
        benchCheck(kiv_dbSetOption(db_, "cache_size", kCacheObjects), "cache_size");
        open(kDurable);
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, "t", nullptr);
        benchCheck(ti != nullptr ? sOKAY : eINVTABID, "table t");
        table_ = sch_tbl_constant(ti);
        const auto col = [ti](const char *name) {
            SCH_COL_INFO_C ci = sch_find_col_by_name(ti, name);
            benchCheck(ci != nullptr ? sOKAY : eINVCOLID, name);
            return sch_col_constant(ci);
        };
        colId_ = col("id");
        colV_ = col("v");
        colS_ = col("s");
    }
    ~KivT() {
        benchCheck(kiv_dbClose(db_), "kiv_dbClose");
        benchCheck(kiv_dbFree(db_), "kiv_dbFree");
        benchCheck(kiv_tfsDropDatabase(tfs_, kName), "kiv_tfsDropDatabase");
    }
    KivT(const KivT &) = delete;
    KivT &operator=(const KivT &) = delete;

    // Closed and opened again with another durability (caches empty).
    void setDurability(Durability d) {
        if (d == durability_) return;
        benchCheck(kiv_dbClose(db_), "kiv_dbClose");
        open(d);
    }

    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            startUpdate();
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                const Row r = rowOf(i);
                const KIV_COLUMN_VALUE v[] = {
                    {colId_, int32Value(r.id)}, {colV_, int64Value(r.v)}, {colS_, textValue(r.s)}};
                benchCheck(kiv_dbInsertRowByValue(db_, table_, v, 3, nullptr), "kiv_dbInsertRowByValue");
            }
            benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        }
    }

    // Runs ddl by live DDL in an update transaction of its own and commits.
    void alter(const char *ddl) {
        startUpdate();
        benchCheck(kiv_dbAlterCatalog(db_, ddl), ddl);
        benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
    }
    void createIndex(Method m) {
        alter(kKivCreate[m]);
        indexed_ = true;
    }
    void dropIndex() {
        if (indexed_) alter(kKivDrop);
        indexed_ = false;
    }

    // The key t_v walked whole.
    void check(uint64_t rows) {
        SCH_KEY_INFO_C ki = sch_find_key_by_name(db_->sch, "t_v");
        benchCheck(ki != nullptr ? sOKAY : eINVKEYID, "key t_v");
        const KIV_KEY_ID key = sch_key_constant(ki);
        benchCheck(kiv_dbStartRead(db_, KIV_LOCK_ALL, 0, nullptr), "kiv_dbStartRead");
        KIV_CURSOR c = nullptr;
        benchCheck(kiv_dbGetRowsByKey(db_, key, &c), "kiv_dbGetRowsByKey");
        IndexWalk walk(rows);
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) {
            int32_t id = 0;
            int64_t v = 0;
            benchCheck(kiv_cursorReadColumn(c, colId_, &id, sizeof id, nullptr), "read id");
            benchCheck(kiv_cursorReadColumn(c, colV_, &v, sizeof v, nullptr), "read v");
            walk.add(id, v);
        }
        benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "walk of t_v");
        benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        walk.mustBeWhole("kiv key t_v");
    }

  private:
    static constexpr const char *kName = "altered";

    void open(Durability d) {
        const std::string options = std::string("storage=ONDISK;durability=") + kKivDurability[d];
        benchCheck(kiv_dbSetOptions(db_, options.c_str()), "kiv_dbSetOptions");
        benchCheck(kiv_dbOpen(db_, kName, KIV_OPEN_SHARED), "kiv_dbOpen");
        durability_ = d;
    }
    void startUpdate() {
        benchCheck(kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, nullptr), "kiv_dbStartUpdate");
    }

    KIV_TFS tfs_;
    KIV_DB db_ = nullptr;
    Durability durability_ = kDurable;
    KIV_TABLE_ID table_ = 0;
    KIV_COLUMN_ID colId_ = 0, colV_ = 0, colS_ = 0;
    bool indexed_ = false;
};

// ---- SQLite ----------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SqliteT : public kivbench::SqliteConn {
  public:
    SqliteT() {
        sqlCheck(sqlite3_open((dir_.path() + "/t.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
    }
    ~SqliteT() { sqlite3_close(db_); }
    SqliteT(const SqliteT &) = delete;
    SqliteT &operator=(const SqliteT &) = delete;

    void setDurability(Durability d) { exec((std::string("PRAGMA synchronous=") + kSqliteSync[d]).c_str()); }

    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        sqlite3_stmt *ins = prepare("INSERT INTO t(id, v, s) VALUES(?, ?, ?)");
        for (uint64_t b = first; b <= last; b += batch) {
            exec("BEGIN");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                const Row r = rowOf(i);
                sqlite3_bind_int64(ins, 1, r.id);
                sqlite3_bind_int64(ins, 2, r.v);
                sqlite3_bind_text(ins, 3, r.s, -1, SQLITE_TRANSIENT);
                step(ins, "INSERT");
            }
            exec("COMMIT");
        }
        sqlite3_finalize(ins);
    }

    void createIndex() {
        exec("BEGIN");
        exec("CREATE INDEX t_v ON t(v)");
        exec("COMMIT");
        indexed_ = true;
    }
    void dropIndex() {
        if (!indexed_) return;
        exec("DROP INDEX t_v");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        indexed_ = false;
    }

    // The index t_v walked whole.
    void check(uint64_t rows) {
        sqlite3_stmt *st = prepare("SELECT id, v FROM t INDEXED BY t_v ORDER BY v");
        IndexWalk walk(rows);
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            walk.add(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
        sqlCheck(rc, db_, "walk of t_v");
        sqlite3_finalize(st);
        walk.mustBeWhole("SQLite index t_v");
        checkPlan("SELECT id, v FROM t ORDER BY v", "t_v");
    }

  private:
    ScratchDir dir_;
    bool indexed_ = false;
};
#endif

// ---- the benchmark -------------------------------------------------------------

// Both sides loaded once, for every case; destroyed before platform support
// stops (main).
struct World {
    uint64_t rows = 0;
    std::unique_ptr<KivServer> server;
    std::unique_ptr<KivT> kiv;
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<SqliteT> sql;
#endif

    void load() {
        if (kiv) return;
        rows = rowCount();
        benchCheck(rows <= INT32_MAX ? sOKAY : eINVARG, "KIV_BENCH_ROWS (ids are INT32)");
        server = std::make_unique<KivServer>();
        kiv = std::make_unique<KivT>(server->tfs());
        kiv->insert(1, rows, kLoadBatch);
#ifdef KIV_HAVE_SQLITE3
        sql = std::make_unique<SqliteT>();
        sql->insert(1, rows, kLoadBatch);
#endif
    }
};

std::unique_ptr<World> g_world;

void BM_AddIndex(benchmark::State &state) {
    if (!g_world) g_world = std::make_unique<World>();
    World &w = *g_world;
    w.load();
    const auto d = static_cast<Durability>(state.range(0));
    const auto m = static_cast<Method>(state.range(1));
    w.kiv->setDurability(d);
    // The previous case's index goes first, whatever its kind.
    w.kiv->dropIndex();
    std::vector<Pass> p;
    p.push_back({"kiv", [&](int) { w.kiv->dropIndex(); }, [&](int) { w.kiv->createIndex(m); }});
#ifdef KIV_HAVE_SQLITE3
    w.sql->setDurability(d);
    p.push_back({"sqlite", [&](int) { w.sql->dropIndex(); }, [&](int) { w.sql->createIndex(); }});
#endif
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(w.rows), roundCount(), "ns/row", 1e9);
    w.kiv->check(w.rows);
#ifdef KIV_HAVE_SQLITE3
    w.sql->check(w.rows);
#endif
    state.SetLabel(std::to_string(w.rows) + " rows, " + kDurabilityName[d] + ", " + kMethodName[m]);
}

} // namespace

BENCHMARK(BM_AddIndex)
    ->ArgNames({"dur", "method"})
    ->Args({kDurable, kBtree})
    ->Args({kConsistent, kBtree})
    ->Args({kDurable, kAvl})
    ->Args({kConsistent, kAvl})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
