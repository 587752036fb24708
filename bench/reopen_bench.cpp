// reopen_bench.cpp - opening a database after a crash: n one-item commits
// (100-byte items, consistent durability) made since the last ID-index
// flush, all redone by the recovery of the open, beside SQLite opening a WAL
// database whose n one-row transactions were never checkpointed.
//
// Each database is built once per size outside the timed region. A round
// copies it to a fresh directory (the engine's open changes its files; the
// SQLite copy is of the database and its -wal file while the writer still
// has them open, as a crashed process leaves them) and times the open: the
// engine's tx_dbOpen, SQLite's sqlite3_open and one query that makes it
// recover the WAL. Both copies are fresh in the operating system's cache.
// The systems alternate in every round, the first one rotating; reported:
// the median commits redone per second of each and the median of the
// per-round ratios (engine over SQLite, above 1 the engine is faster).
//
// Release runs, 2026-12-15, 8 cores shared with other builds and runs (load
// average in brackets), commits redone a second by the engine (median of 5
// rounds) and the median ratio; the first and third columns before the
// commit checks stopped allocating, the others after:
//
//   commits   run [16-18]   run [20-22]   under perf [20-25]   run [4-8]
//   10^4      586k  1.24    327k  1.50                         531k  0.99
//   10^5      472k  0.95    373k  1.16    206k  1.68           597k  1.02
//   10^6      472k  1.10    308k  1.41                         524k  1.22
//
// After new ID-index pages came from the zero-filled mappings (2026-12-15,
// load 17-18, one run): 10^4 410k (ratio 1.22), 10^5 537k (1.09), 10^6
// 493k (1.22), above the 200k the engine must keep at every size.
//
// The rate follows the machine's load more than anything the engine does:
// at load 25 both builds gave 183k-275k. Where recovery's time goes
// (perf, 10^5): a third decoding varints (each commit's mark, metadata and
// partial marks are decoded by the check of the tail, the walk back over
// the marks before a page header's start, the undo and the redo), a tenth
// reading the pack files through the kernel, the rest the checks' CRCs and
// the redo's ID-index entries. The commit checks no longer allocate for a
// transaction's partial marks (an allocation and a free per commit, with
// the tag's mutex, were 7-9 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/db_rec.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"
#include "tx/dispatch/tx_dispatch.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using kivbench::Db;
using kivbench::kItemBytes;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void copyTree(const std::string &from, const std::string &to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// The engine's database with n commits since its last ID-index flush: no
// flush while it is built (thresholds above any n here) and a clean close
// below the close threshold writes none, so the next open redoes every
// commit, as after a crash. (The open keeps the default thresholds: past
// 655,360 redone changes its recovery ends with a flush.)
void buildEngine(const std::string &root, uint64_t n) {
    std::filesystem::create_directories(root);
    Db db(root, KIV_TRANS_CONSISTENT);
    db.setExtraOptions("idindex_flush_threshold=4294967295;idindex_flush_threshold_on_close=4294967295");
    db.open(true);
    for (KIV_SLOT s = 0; s < n; ++s) db.commit(s, 1);
    db.close();
}

// Seconds for the engine to open a copy of the database.
double reopenEngine(const std::string &built, const std::string &scratch) {
    const std::string root = scratch + "/kiv";
    copyTree(built, root);
    double t = 0;
    {
        Db db(root, KIV_TRANS_CONSISTENT);
        const auto start = Clock::now();
        db.open(false);
        t = seconds(start);
    }
    std::filesystem::remove_all(root);
    return t;
}

#ifdef KIV_HAVE_SQLITE3
void sqliteCheck(int rc, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    benchCheck(eFILEIO, what);
}

// A WAL database (synchronous=FULL, no automatic checkpoint) with n one-row
// transactions, copied with its -wal to dir while the writer has it open.
void buildSqlite(const std::string &dir, uint64_t n) {
    ScratchDir live;
    const std::string file = live.path() + "/peer.db";
    sqlite3 *db = nullptr;
    sqliteCheck(sqlite3_open(file.c_str(), &db), "sqlite3_open");
    sqliteCheck(sqlite3_exec(db,
                             "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0;"
                             "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)",
                             nullptr, nullptr, nullptr),
                "sqlite3_exec");
    sqlite3_stmt *ins = nullptr;
    sqliteCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), "sqlite3_prepare_v2");
    const std::string row(kItemBytes, 'r');
    sqliteCheck(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), "synchronous"); // building only
    for (uint64_t i = 0; i < n; ++i) {
        sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i));
        sqlite3_bind_blob(ins, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        sqliteCheck(sqlite3_step(ins), "sqlite3_step"); // its own transaction
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(file, dir + "/peer.db");
    std::filesystem::copy_file(file + "-wal", dir + "/peer.db-wal");
    sqlite3_close(db); // checkpoints the live database, not the copy
}

// Seconds for SQLite to open a copy and answer a query, which recovers the
// WAL; the count must see every row.
double reopenSqlite(const std::string &built, const std::string &scratch, uint64_t n) {
    const std::string dir = scratch + "/sqlite";
    copyTree(built, dir);
    double t = 0;
    {
        const auto start = Clock::now();
        sqlite3 *db = nullptr;
        sqliteCheck(sqlite3_open((dir + "/peer.db").c_str(), &db), "sqlite3_open");
        sqlite3_stmt *q = nullptr;
        sqliteCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &q, nullptr), "sqlite3_prepare_v2");
        sqliteCheck(sqlite3_step(q), "sqlite3_step");
        const auto rows = static_cast<uint64_t>(sqlite3_column_int64(q, 0));
        t = seconds(start);
        sqlite3_finalize(q);
        sqlite3_close(db);
        if (rows != n) benchCheck(eDBCORRUPTED, "rows after WAL recovery");
    }
    std::filesystem::remove_all(dir);
    return t;
}
#endif

// range(0): commits since the last flush.
void BM_ReopenAfterCrash(benchmark::State &state) {
    const auto n = static_cast<uint64_t>(state.range(0));
    state.SetLabel(std::to_string(n) + " one-item commits");
    ScratchDir built, scratch;
    buildEngine(built.path() + "/kiv", n);
#ifdef KIV_HAVE_SQLITE3
    buildSqlite(built.path() + "/sqlite", n);
#endif
    std::vector<double> engine, peer, ratio;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const auto round = engine.size();
            double e = 0, p = 0;
            for (int k = 0; k < 2; ++k) {
                if ((k + static_cast<int>(round)) % 2 == 0) {
                    e = reopenEngine(built.path() + "/kiv", scratch.path());
                } else {
#ifdef KIV_HAVE_SQLITE3
                    p = reopenSqlite(built.path() + "/sqlite", scratch.path(), n);
#endif
                }
            }
            engine.push_back(e);
            if (p > 0) {
                peer.push_back(p);
                ratio.push_back(p / e);
            }
        }
    }
    const auto perSecond = [n](double s) { return static_cast<double>(n) / s; };
    state.counters["kiv commits/s"] = perSecond(median(engine));
    if (!peer.empty()) {
        state.counters["sqlite commits/s"] = perSecond(median(peer));
        state.counters["kiv/sqlite"] = median(ratio);
        state.counters["ratio min"] = *std::min_element(ratio.begin(), ratio.end());
        state.counters["ratio max"] = *std::max_element(ratio.begin(), ratio.end());
    }
}

} // namespace

BENCHMARK(BM_ReopenAfterCrash)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

KIV_BENCH_MAIN()
