// sql_mix_memory_bench.cpp - peak resident memory of the SQL mix (the
// statements of sql_mix_bench.cpp, on the same schema and rows), the
// engine's side beside SQLite's, with the same cache budget.
//
// Peak resident memory belongs to a process, so each side runs alone in a
// child process of this program (started with posix_spawn and the side
// named on its command line, so that it starts from a fresh address space,
// as paged_sort_bench.cpp does): it loads t1, t2 and t3 (N rows, 10^5 by
// default or --rows=N), runs every item of the mix once (a query's
// executions with every row fetched, a change's executions in one
// transaction, the durable inserts each its own commit), then a query over
// the whole of t1 with GROUP BY, COUNT(DISTINCT) and ORDER BY, whose groups,
// DISTINCT sets and sort outgrow the caches and spill to temporary files.
// The child reads its /proc/self/status: VmHWM, the high-water mark of its
// resident size, and VmRSS before it opened anything (the program, its
// libraries and the C runtime, the same on both sides). Both children must
// read the same rows (counts, integer sums and a hash of the texts).
// Counters: each side's peak ("kiv MiB", "sqlite MiB"), the peak above the
// start ("... above MiB"), and kiv/sqlite, the ratio of the peaks (the
// median of the rounds, the two sides' order alternating round by round);
// for the engine also the peak of its memory tags ("kiv tags MiB",
// psp_getMemUsage), which the resident peak holds along with what the C
// library's allocator keeps.
//
// The cache budget, the same on both sides (--cache-kib=K, 8192 by
// default): SQLite's page cache, cache_size=-K (KiB), which also bounds its
// sorter's memory before it spills; the engine's item cache (cache_size, in
// items) K KiB at kItemBytes an item, its ID-index page cache
// (idindex_cache_size, bytes) and its ORDER BY sort (orderbycachesize,
// pages of 4 KiB of records and 4 KiB of record numbers) a quarter of K
// each, and its DISTINCT and GROUP BY caches (distinctcachesize,
// groupbycachesize: nodes of 64 entries) K/64 nodes each. With
// KIV_MIX_MEMORY_TRACE set, a child prints its resident size, its peak and
// its tags' use (the engine) or SQLite's heap after each item and before
// and after each load's commit.
//
// Measured (release build, 10^5 rows, two rounds a run, 8 cores with a
// load average of about 35 from other builds), peak resident MiB:
//
//                    kiv (above start, tags)   sqlite (above start, heap)   kiv/sqlite
//   K = 8192, before  140 (131, 185)            26 (17, 16)                  5.4
//   K = 8192, after   141 (132, 130)            25.8 - 25.9 (17, 16)         5.45 - 5.46 (two runs)
//   K = 32768, after  168 (159, 150)            27 (18, 18)                  6.2
//
// "before" and "after": the sort's run growing at once to its full size,
// and by doubling (below); "before" also with an item cache of 8192 items
// (kItemBytes 1024), "after" of 6553.
//
// Where the engine's peak comes from (its tags traced by the site that
// made them): the load's transaction of 10^5 rows. Inside a transaction a
// full item cache writes nothing out (the core's full callback returns at
// once while a transaction is active), so every row and index node the
// transaction changed stays decoded in memory until the commit, whatever
// the cache size: before t1's commit the item cache's tag used 37 MiB and
// the database handle's 33 MiB (about 700 bytes for a row with its two
// index entries: the cache's entry, version and object, the row buffer).
// After the commit both tags keep the chunks they freed (44 and 43 MiB,
// 10 and 14 in use), and so do the file server's (14 MiB, 1 in use); the
// peak stays. SQLite writes dirty pages to its WAL when its cache fills.
// Bringing the engine's peak near SQLite's needs the same: modified items
// written out (as a partial transaction) when the cache fills inside a
// transaction.
//
// The tags' peak beyond the resident one was CREATE INDEX: the key
// rebuild's sort (8192 pages) took its whole run buffer (64 MiB) at the
// second growth, although 10^5 entries use a few MiB of it; the run now
// grows by doubling.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "kivvalue.h"
#include "mix_rows.h"
#include "psp/psp.h"
#include "sql_engine.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using namespace kivbench::mix;

constexpr const char *kChildFlag = "--mix-memory-child";
uint32_t gCacheKib = 8192;
// The bytes an item of the mix takes in the engine's item cache (its
// entry, version, object and decoded row or index node, with the tags'
// share): about 1.3 KiB, the item cache's tag in use after the load over
// the 8192 items the cache holds.
constexpr uint32_t kItemBytes = 1280;

// ---- the items ------------------------------------------------------------------------------

// One item: sql executed count times with args(i); a query's rows are all
// fetched, a change runs in one transaction unless autocommit is set (each
// execution its own commit, as both sides run outside a transaction).
struct Item {
    const char *name;
    const char *sql;
    bool isQuery;
    uint32_t count;
    std::function<Params(uint32_t i)> args;
    bool autocommit = false;
};

Params aRange(uint32_t i, int32_t width) {
    const int64_t span = gRows - width + 1;
    const auto lo = static_cast<int32_t>((static_cast<int64_t>(i) * 104729) % span);
    return {intP(lo), intP(lo + width - 1)};
}

// The whole of t1 grouped by c (about 100,000 groups), the distinct d of
// each group counted, ordered by an aggregate: its groups, DISTINCT sets and
// sort outgrow the caches.
constexpr const char *kSpillSql = "SELECT c, COUNT(DISTINCT d), SUM(a) FROM t1 GROUP BY c ORDER BY 3 DESC, c";

std::vector<Item> items() {
    const int32_t tenth = gRows / 10;
    auto none = [](uint32_t) { return Params{}; };
    return {
        {"point", "SELECT a, b, c FROM t1 WHERE id = ?", true, 10000,
         [](uint32_t i) { return Params{intP(static_cast<int32_t>((static_cast<int64_t>(i) * 48271) % gRows) + 1)}; }},
        {"range index", "SELECT id, c FROM t1 WHERE a BETWEEN ? AND ?", true, 100,
         [](uint32_t i) { return aRange(i, 100); }},
        {"scan filter", "SELECT id, a FROM t1 WHERE d = ?", true, 2,
         [](uint32_t i) { return Params{intP(static_cast<int32_t>(i * 17 % 1000))}; }},
        {"count(*)", "SELECT COUNT(*) FROM t1", true, 2, none},
        {"count(col)", "SELECT COUNT(d) FROM t1", true, 2, none},
        {"join 2", "SELECT t1.id, t1.c, t2.w FROM t1, t2 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id", true, 100,
         [](uint32_t i) { return aRange(i, 100); }},
        {"join 3",
         "SELECT t1.id, t2.w, t3.name FROM t1, t2, t3 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id AND t3.id = t1.b",
         true, 100, [](uint32_t i) { return aRange(i, 100); }},
        {"group few", "SELECT w, COUNT(*), SUM(t1id) FROM t2 WHERE id BETWEEN ? AND ? GROUP BY w", true, 2,
         [tenth](uint32_t i) {
             const Params r = aRange(i, tenth);
             return Params{intP(r[0].i + 1), intP(r[1].i + 1)};
         }},
        {"group many", "SELECT b, COUNT(*), SUM(d) FROM t1 WHERE a BETWEEN ? AND ? GROUP BY b", true, 2,
         [tenth](uint32_t i) { return aRange(i, tenth); }},
        {"order index", "SELECT id, b FROM t1 WHERE b BETWEEN ? AND ? ORDER BY b", true, 10,
         [](uint32_t i) {
             const auto lo = static_cast<int32_t>((static_cast<int64_t>(i) * 37) % (kBValues - 9));
             return Params{intP(lo), intP(lo + 9)};
         }},
        {"order sort", "SELECT id, d FROM t1 WHERE a BETWEEN ? AND ? ORDER BY d", true, 10,
         [](uint32_t i) { return aRange(i, 1000); }},
        {"distinct", "SELECT DISTINCT d FROM t1 WHERE a BETWEEN ? AND ?", true, 2,
         [tenth](uint32_t i) { return aRange(i, tenth); }},
        {"in subquery", "SELECT id, c FROM t1 WHERE b IN (SELECT id FROM t3 WHERE id BETWEEN ? AND ?)", true, 5,
         [](uint32_t i) {
             const auto lo = static_cast<int32_t>((static_cast<int64_t>(i) * 37) % (kT3Rows - 4));
             return Params{intP(lo), intP(lo + 4)};
         }},
        {"bulk insert", "INSERT INTO tb VALUES (?, ?, ?, ?, ?)", false, static_cast<uint32_t>(tenth),
         [](uint32_t i) { return t1Row(static_cast<int32_t>(i) + 1); }},
        {"insert durable", "INSERT INTO tb VALUES (?, ?, ?, ?, ?)", false, 50,
         [](uint32_t i) { return t1Row(gRows + 1 + static_cast<int32_t>(i)); }, true},
        {"update key", "UPDATE t1 SET d = d + 1 WHERE id = ?", false, 1000,
         [](uint32_t i) { return Params{intP(static_cast<int32_t>((static_cast<int64_t>(i) * 97) % gRows) + 1)}; }},
        {"update range", "UPDATE t1 SET d = d + 1 WHERE a BETWEEN ? AND ?", false, 10,
         [](uint32_t i) {
             return Params{intP(static_cast<int32_t>(i) * 1000), intP(static_cast<int32_t>(i) * 1000 + 99)};
         }},
        {"delete key", "DELETE FROM t1 WHERE id = ?", false, 1000,
         [](uint32_t i) { return Params{intP(static_cast<int32_t>((static_cast<int64_t>(i) * 89) % gRows) + 1)}; }},
        {"delete range", "DELETE FROM t1 WHERE a BETWEEN ? AND ?", false, 10,
         [](uint32_t i) {
             return Params{intP(static_cast<int32_t>(i) * 1000 + 500), intP(static_cast<int32_t>(i) * 1000 + 599)};
         }},
        {"create index", "CREATE INDEX t1_d ON t1 (d)", false, 1, none, true},
        {"spill query", kSpillSql, true, 1, none},
    };
}

// ---- the sides ------------------------------------------------------------------------------

// A line of /proc/self/status in KiB (-1 when missing).
long long statusKib(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kib = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kib = std::strtoll(line + len + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

class Engine {
  public:
    explicit Engine(const std::string &dir) : server_(dir, kivbench::kKvCatalog, "") {
        // The budget as the defaults of the databases and connections the
        // file-server handle makes.
        const uint32_t quarter = std::max<uint32_t>(gCacheKib / 4, 1024);
        const std::string options =
            "cache_size=" + std::to_string(std::max<uint32_t>(gCacheKib * 1024 / kItemBytes, 100)) +
            ";idindex_cache_size=" + std::to_string(uint64_t{quarter} * 1024) +
            ";orderbycachesize=" + std::to_string(std::max<uint32_t>(quarter / 8, 100)) +
            ";distinctcachesize=" + std::to_string(std::max<uint32_t>(gCacheKib / 64, 100)) +
            ";groupbycachesize=" + std::to_string(std::max<uint32_t>(gCacheKib / 64, 100));
        benchCheck(kiv_tfsSetOptions(server_.tfs(), options.c_str()), options.c_str());
        std::string ddl;
        for (const char *s : kSchema) ddl += std::string(s) + ";\n";
        h_ = kivbench::openSql(server_.tfs(), ddl.c_str(), "mix");
        kivbench::durableAutocommit(h_, "mix");
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    using Stmt = KIV_STMT;
    KIV_STMT prepare(const char *sql) {
        KIV_STMT s = kivbench::allocStmt(h_);
        check(kiv_stmtPrepare(s, sql), sql);
        return s;
    }
    static void free(KIV_STMT s) { benchCheck(kiv_stmtFree(s), "kiv_stmtFree"); }
    void query(KIV_STMT s, const Params &p, Tally *t) {
        bind(s, p);
        check(kiv_stmtExecute(s), "kiv_stmtExecute");
        check(kivbench::fetchRows(s,
                                  [&](const KIV_VALUE *vals, uint16_t num) {
                                      ++t->rows;
                                      for (uint16_t c = 0; c < num; ++c) {
                                          int64_t n = 0;
                                          if (vals[c].status != vsOKAY) continue;
                                          if (kivbench::intValue(vals[c], &n))
                                              t->sum += n;
                                          else if (vals[c].type == KIV_VARCHAR || vals[c].type == KIV_CHAR)
                                              t->addText(vals[c].vt.cv);
                                      }
                                  }),
              "kiv_stmtFetch");
    }
    uint64_t change(KIV_STMT s, const Params &p) {
        bind(s, p);
        check(kiv_stmtExecute(s), "kiv_stmtExecute");
        uint64_t n = 0;
        benchCheck(kiv_stmtGetRowCount(s, &n), "kiv_stmtGetRowCount");
        return n;
    }
    void begin() { check(kiv_sqlStartUpdate(h_, nullptr, nullptr, nullptr), "kiv_sqlStartUpdate"); }
    void commit() { check(kiv_sqlEnd(h_), "kiv_sqlEnd"); }
    // The peak and the present use of the engine's memory tags, in KiB.
    static std::string memory() {
        uint64_t now = 0, peak = 0;
        psp_getMemUsage(&now, &peak);
        return " tags " + std::to_string(now / 1024) + " KiB (peak " + std::to_string(peak / 1024) + ")";
    }
    static long long tagPeakKib() {
        uint64_t now = 0, peak = 0;
        psp_getMemUsage(&now, &peak);
        return static_cast<long long>(peak / 1024);
    }

  private:
    void check(KIV_RETCODE rc, const char *what) {
        if (rc == sOKAY || rc == sNODATA) return;
        char msg[512] = "";
        KIV_RETCODE last = sOKAY;
        (void)kiv_sqlGetLastError(h_, &last, msg, sizeof msg);
        std::fprintf(stderr, "%s: %d %s\n", what, static_cast<int>(rc), msg);
        std::abort();
    }
    // The values live in the bound buffers until the next bind.
    void bind(KIV_STMT s, const Params &p) {
        ints_.resize(p.size());
        lens_.resize(p.size());
        texts_.resize(p.size());
        for (size_t i = 0; i < p.size(); ++i) {
            const auto no = static_cast<uint16_t>(i + 1);
            if (p[i].kind == Param::kText) {
                texts_[i] = p[i].s;
                lens_[i] = KIV_PARAM_NTS;
                benchCheck(kiv_stmtBindParameter(s, no, parINPUT, KIV_VARCHAR, texts_[i].data(), texts_[i].size() + 1,
                                                 &lens_[i]),
                           "kiv_stmtBindParameter");
            } else {
                ints_[i] = p[i].i;
                lens_[i] = p[i].kind == Param::kNull ? KIV_PARAM_NULL : static_cast<int64_t>(sizeof ints_[i]);
                benchCheck(kiv_stmtBindParameter(s, no, parINPUT, KIV_INT32, &ints_[i], sizeof ints_[i], &lens_[i]),
                           "kiv_stmtBindParameter");
            }
        }
    }

    kivbench::CoreDb server_;
    KIV_SQL h_ = nullptr;
    std::vector<int32_t> ints_;
    std::vector<int64_t> lens_;
    std::vector<std::string> texts_;
};

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        kivbench::sqlCheck(sqlite3_open((dir + "/mix.db").c_str(), &db_), db_, "open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        exec(("PRAGMA cache_size=-" + std::to_string(gCacheKib)).c_str());
        for (const char *s : kSchema) exec(s);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    using Stmt = sqlite3_stmt *;
    sqlite3_stmt *prepare(const char *sql) { return SqliteConn::prepare(sql); }
    static void free(sqlite3_stmt *st) { sqlite3_finalize(st); }
    void bind(sqlite3_stmt *st, const Params &p) {
        for (size_t i = 0; i < p.size(); ++i) {
            const int no = static_cast<int>(i + 1);
            if (p[i].kind == Param::kText)
                sqlite3_bind_text(st, no, p[i].s.c_str(), static_cast<int>(p[i].s.size()), SQLITE_TRANSIENT);
            else if (p[i].kind == Param::kNull)
                sqlite3_bind_null(st, no);
            else
                sqlite3_bind_int(st, no, p[i].i);
        }
    }
    void query(sqlite3_stmt *st, const Params &p, Tally *t) {
        bind(st, p);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++t->rows;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const int type = sqlite3_column_type(st, c);
                if (type == SQLITE_INTEGER)
                    t->sum += sqlite3_column_int64(st, c);
                else if (type == SQLITE_TEXT)
                    t->addText(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            }
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st);
    }
    uint64_t change(sqlite3_stmt *st, const Params &p) {
        bind(st, p);
        step(st, "change");
        return static_cast<uint64_t>(sqlite3_changes(db_));
    }
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    static std::string memory() {
        return " sqlite " + std::to_string(sqlite3_memory_used() / 1024) + " KiB (peak " +
               std::to_string(sqlite3_memory_highwater(0) / 1024) + ")";
    }
    static long long tagPeakKib() { return sqlite3_memory_highwater(0) / 1024; }
};
#endif

// Loads t1, t2 and t3, a transaction a table.
template <typename Db>
void trace(const char *what);
template <typename Db>
void load(Db &db) {
    struct Table {
        const char *sql;
        int32_t first, last;
        Params (*row)(int32_t);
    };
    const Table tables[] = {{"INSERT INTO t1 VALUES (?, ?, ?, ?, ?)", 1, gRows, t1Row},
                            {"INSERT INTO t2 VALUES (?, ?, ?)", 1, gRows, t2Row},
                            {"INSERT INTO t3 VALUES (?, ?)", 0, kT3Rows - 1, t3Row}};
    for (const Table &t : tables) {
        typename Db::Stmt s = db.prepare(t.sql);
        db.begin();
        for (int32_t id = t.first; id <= t.last; ++id)
            benchCheck(db.change(s, t.row(id)) == 1 ? sOKAY : eSQL_SYSTEM, "load");
        trace<Db>("load, uncommitted");
        db.commit();
        Db::free(s);
        trace<Db>("load, committed");
    }
}

template <typename Db>
void trace(const char *what) {
    if (std::getenv("KIV_MIX_MEMORY_TRACE") == nullptr) return;
    std::fprintf(stderr, "%-16s rss %lld KiB, peak %lld KiB,%s\n", what, statusKib("VmRSS"), statusKib("VmHWM"),
                 Db::memory().c_str());
}

// What a child sends back.
struct Figures {
    long long startKib; // resident before anything was opened
    long long peakKib;  // VmHWM at the end
    long long tagPeakKib;
    double seconds;
    Tally tally;
};

template <typename Db>
Figures runSide() {
    Figures f{};
    f.startKib = statusKib("VmRSS");
    const double secs = kivbench::seconds([&] {
        ScratchDir dir;
        Db db(dir.path());
        load(db);
        trace<Db>("load");
        for (const Item &it : items()) {
            typename Db::Stmt s = db.prepare(it.sql);
            // What a DDL statement reports as changed is no row count
            // (SQLite's is the last change's).
            const bool counted = std::strncmp(it.sql, "CREATE", 6) != 0;
            if (!it.isQuery && !it.autocommit) db.begin();
            for (uint32_t i = 0; i < it.count; ++i) {
                if (it.isQuery)
                    db.query(s, it.args(i), &f.tally);
                else if (counted)
                    f.tally.rows += db.change(s, it.args(i));
                else
                    (void)db.change(s, it.args(i));
            }
            if (!it.isQuery && !it.autocommit) db.commit();
            Db::free(s);
            trace<Db>(it.name);
        }
        f.tagPeakKib = Db::tagPeakKib();
    });
    f.seconds = secs;
    f.peakKib = statusKib("VmHWM");
    return f;
}

// The child's side: argv is kChildFlag, "kiv" | "sqlite", rows, cache KiB.
// The figures go to standard output as the bytes of a Figures.
int childMain(char **argv) {
    const std::string side = argv[2];
    gRows = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    gCacheKib = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    Figures f{};
    if (side == "kiv") {
        f = runSide<Engine>();
#ifdef KIV_HAVE_SQLITE3
    } else if (side == "sqlite") {
        f = runSide<Sqlite>();
#endif
    } else {
        return 2;
    }
    return ::write(1, &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 4;
}

// Runs one side in a child process of this program and returns what it
// measured.
Figures runChild(const char *side) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) benchCheck(eINVFCNARG, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string rows = std::to_string(gRows);
    const std::string cache = std::to_string(gCacheKib);
    char *args[] = {const_cast<char *>("kiv_bench_sql_mix_memory"),
                    const_cast<char *>(kChildFlag),
                    const_cast<char *>(side),
                    const_cast<char *>(rows.c_str()),
                    const_cast<char *>(cache.c_str()),
                    nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) benchCheck(eINVFCNARG, "posix_spawn");
    Figures f{};
    size_t got = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(&f);
    while (got < sizeof f) {
        const ssize_t r = ::read(fds[0], bytes + got, sizeof f - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof f)
        benchCheck(eINVFCNARG, side);
    return f;
}

constexpr int kRounds = 2;
constexpr double kKibPerMib = 1024.0;

void BM_MixPeakMemory(benchmark::State &state) {
    std::vector<Figures> kiv, lite;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            Figures k{}, s{};
            const bool kivFirst = r % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == kivFirst)
                    k = runChild("kiv");
                else
#ifdef KIV_HAVE_SQLITE3
                    s = runChild("sqlite");
#else
                    continue;
#endif
            }
            kiv.push_back(k);
#ifdef KIV_HAVE_SQLITE3
            if (k.tally.rows != s.tally.rows || k.tally.sum != s.tally.sum || k.tally.textHash != s.tally.textHash) {
                std::fprintf(stderr, "the sides read different rows: kiv %llu (sum %lld), sqlite %llu (sum %lld)\n",
                             static_cast<unsigned long long>(k.tally.rows), static_cast<long long>(k.tally.sum),
                             static_cast<unsigned long long>(s.tally.rows), static_cast<long long>(s.tally.sum));
                std::abort();
            }
            lite.push_back(s);
            ratios.push_back(static_cast<double>(k.peakKib) / static_cast<double>(s.peakKib));
#endif
        }
    }
    auto med = [](const std::vector<Figures> &v, long long Figures::*field) {
        std::vector<double> x;
        for (const Figures &f : v) x.push_back(static_cast<double>(f.*field));
        return kivbench::median(x) / kKibPerMib;
    };
    auto medAbove = [](const std::vector<Figures> &v) {
        std::vector<double> x;
        for (const Figures &f : v) x.push_back(static_cast<double>(f.peakKib - f.startKib));
        return kivbench::median(x) / kKibPerMib;
    };
    state.counters["kiv MiB"] = med(kiv, &Figures::peakKib);
    state.counters["kiv above MiB"] = medAbove(kiv);
    state.counters["kiv tags MiB"] = med(kiv, &Figures::tagPeakKib);
    if (!lite.empty()) {
        state.counters["sqlite MiB"] = med(lite, &Figures::peakKib);
        state.counters["sqlite above MiB"] = medAbove(lite);
        state.counters["sqlite heap MiB"] = med(lite, &Figures::tagPeakKib);
        state.counters["kiv/sqlite"] = kivbench::median(ratios);
    }
    std::vector<double> ks, ss;
    for (const Figures &f : kiv) ks.push_back(f.seconds);
    for (const Figures &f : lite) ss.push_back(f.seconds);
    state.counters["kiv s"] = kivbench::median(ks);
    if (!ss.empty()) state.counters["sqlite s"] = kivbench::median(ss);
}
BENCHMARK(BM_MixPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// A child started by runChild runs its side; otherwise the benchmark, with
// --rows=N (the rows of t1 and t2) and --cache-kib=K (the cache budget)
// taken out before the benchmark library reads the arguments.
int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], kChildFlag) == 0) {
        if (psp_init() != sOKAY) return 1;
        const int rc = childMain(argv);
        psp_term();
        return rc;
    }
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) {
            gRows = static_cast<int32_t>(std::strtol(argv[i] + 7, nullptr, 10));
            if (gRows < 10000 || gRows % 7919 == 0) {
                std::fprintf(stderr, "--rows: at least 10000, not a multiple of 7919\n");
                return 1;
            }
        } else if (std::strncmp(argv[i], "--cache-kib=", 12) == 0) {
            gCacheKib = static_cast<uint32_t>(std::strtoul(argv[i] + 12, nullptr, 10));
            if (gCacheKib < 1024) {
                std::fprintf(stderr, "--cache-kib: at least 1024\n");
                return 1;
            }
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
