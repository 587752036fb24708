// item_commit_bench.cpp - item transactions through the dispatch to an embedded
// file server, on a database on disk: write calls and commits of 1, 100 and
// 10,000 items of 100 bytes under each durability, and batch reads of 63
// items, warm and cold.
//
// Commits report commits/s, the files' syncs per commit and the bytes
// written to files per byte of item. Beside them, in the same run and the
// same directory kind: the fdatasync floor (the transaction's bytes written
// and synced once) and SQLite in WAL mode with synchronous=FULL inserting
// the same rows in one transaction. Reads: 63 items of one drawer per
// iteration through the batch read, against 63 SQLite point reads by key;
// "cold" drops the files' pages from the operating system's cache and opens
// the database (and the engine its ID index) afresh before each batch.
// BM_ItemReadVsSqlite puts both in one run, warm, before and after every row
// was updated in random order: one item per batch read against one prepared
// point lookup, and a batch of 63 against 63 point lookups in one SQLite
// read transaction; rounds alternate the systems, order rotated, and report
// the median of the per-round ratios. Run under
// LD_PRELOAD=build/<preset>/bench/libkiv_mutex_count.so (mutex_count.cpp),
// it also reports the mutex takes of one read call (of 1 or 63 items) and of
// a one-item update and its commit.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/db_rec.h"
#include "psp/system/fault_inject.h"
#include "psp/psp.h"
#include "psp/psp_file.h"
#include "tfs/embed/tfs_server.h"
#include "tx/dispatch/tx_dispatch.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using kivbench::Db;
using kivbench::FileCounter;
using kivbench::kDrawer;
using kivbench::kItemBytes;

const char *durabilityName(int64_t d) {
    return d == KIV_TRANS_DURABLE ? "durable" : (d == KIV_TRANS_CONSISTENT ? "consistent" : "unsafe");
}

void rate(benchmark::State &state, const char *name) {
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The calling thread's mutex takes so far when a counting library is
// preloaded; null without one.
using TakesCounter = unsigned long (*)();
TakesCounter mutexTakesCounter() { return reinterpret_cast<TakesCounter>(dlsym(RTLD_DEFAULT, "kiv_countMutexTakes")); }

// The mutex takes per call of fn over n calls (-1 without a counter).
template <typename Fn>
double mutexTakesPer(int n, Fn fn) {
    const TakesCounter count = mutexTakesCounter();
    if (count == nullptr) return -1;
    const unsigned long before = count();
    for (int i = 0; i < n; ++i) fn(i);
    return static_cast<double>(count() - before) / n;
}

// range(0): durability, range(1): items per transaction.
void BM_ItemCommit(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(1));
    state.SetLabel(std::string(durabilityName(state.range(0))) + ", " + std::to_string(n) + " items");
    ScratchDir dir;
    FileCounter counter;
    Db db(dir.path(), static_cast<KIV_TRANS_DURABILITY>(state.range(0)));
    db.open(true);
    const uint64_t syncs0 = FileCounter::syncs, bytes0 = FileCounter::bytes;
    KIV_SLOT slot = 0;
    for (auto _ : state) {
        db.commit(slot, n);
        slot += n;
    }
    const auto commits = static_cast<double>(state.iterations());
    rate(state, "commits/s");
    state.counters["syncs/commit"] = static_cast<double>(FileCounter::syncs - syncs0) / commits;
    state.counters["written/item byte"] =
        static_cast<double>(FileCounter::bytes - bytes0) / (commits * static_cast<double>(n * kItemBytes));
}

// The disk's floor: the transaction's bytes written, then one fdatasync.
void BM_ItemFdatasyncFloor(benchmark::State &state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * kItemBytes;
    ScratchDir dir;
    const int fd = ::open((dir.path() + "/floor.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    const std::string data(bytes, 'r');
    uint64_t off = 0;
    for (auto _ : state) {
        if (::pwrite(fd, data.data(), bytes, static_cast<off_t>(off)) != static_cast<ssize_t>(bytes)) std::abort();
        if (::fdatasync(fd) != 0) std::abort();
        off += bytes;
    }
    ::close(fd);
    rate(state, "commits/s");
}

// range(0): 0 warm, 1 cold.
void BM_ItemBatchRead(benchmark::State &state) {
    const bool cold = state.range(0) != 0;
    state.SetLabel(cold ? "cold" : "warm");
    ScratchDir dir;
    Db db(dir.path(), KIV_TRANS_UNSAFE);
    db.open(true);
    constexpr KIV_SLOT kRows = 63 * 200;
    for (KIV_SLOT s = 0; s < kRows; s += 1000) db.commit(s, 1000);
    db.readBuffers();
    KIV_SLOT first = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            db.close();
            dropPages(dir.path());
            db.open(false);
            state.ResumeTiming();
        }
        db.read(first);
        first = (first + KIV_ITEMS_MAX) % (kRows - KIV_ITEMS_MAX);
    }
    db.freeReadBuffers();
    rate(state, "batches/s");
}

#ifdef KIV_HAVE_SQLITE3
void sqliteCheck(int rc, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    benchCheck(eFILEIO, what);
}

sqlite3 *sqliteOpen(const std::string &file) {
    sqlite3 *db = nullptr;
    sqliteCheck(sqlite3_open(file.c_str(), &db), "sqlite3_open");
    sqliteCheck(sqlite3_exec(db,
                             "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                             "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v BLOB)",
                             nullptr, nullptr, nullptr),
                "sqlite3_exec");
    return db;
}

// range(0): rows per transaction.
void BM_ItemSqliteWalFull(benchmark::State &state) {
    const auto n = static_cast<sqlite3_int64>(state.range(0));
    state.SetLabel(std::to_string(n) + " rows");
    ScratchDir dir;
    sqlite3 *db = sqliteOpen(dir.path() + "/peer.db");
    sqlite3_stmt *ins = nullptr;
    sqliteCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), "sqlite3_prepare_v2");
    const std::string row(kItemBytes, 'r');
    sqlite3_int64 id = 0;
    for (auto _ : state) {
        sqliteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
        for (sqlite3_int64 i = 0; i < n; ++i) {
            sqlite3_bind_int64(ins, 1, id++);
            sqlite3_bind_blob(ins, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
            sqliteCheck(sqlite3_step(ins), "sqlite3_step");
            sqlite3_reset(ins);
        }
        sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    rate(state, "commits/s");
}

// 63 point reads by key; range(0): 0 warm, 1 cold.
void BM_ItemSqlitePointReads(benchmark::State &state) {
    const bool cold = state.range(0) != 0;
    state.SetLabel(cold ? "cold" : "warm");
    ScratchDir dir;
    const std::string file = dir.path() + "/peer.db";
    sqlite3 *db = sqliteOpen(file);
    constexpr sqlite3_int64 kRows = 63 * 200;
    {
        sqlite3_stmt *ins = nullptr;
        sqliteCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), "prepare");
        const std::string row(kItemBytes, 'r');
        sqliteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
        for (sqlite3_int64 i = 0; i < kRows; ++i) {
            sqlite3_bind_int64(ins, 1, i);
            sqlite3_bind_blob(ins, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
            sqliteCheck(sqlite3_step(ins), "sqlite3_step");
            sqlite3_reset(ins);
        }
        sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
        sqlite3_finalize(ins);
    }
    sqlite3_stmt *sel = nullptr;
    auto prepare = [&] {
        sqliteCheck(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &sel, nullptr), "prepare");
    };
    prepare();
    sqlite3_int64 first = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            sqlite3_finalize(sel);
            sqlite3_close(db);
            dropPages(dir.path());
            db = sqliteOpen(file);
            prepare();
            state.ResumeTiming();
        }
        for (sqlite3_int64 i = 0; i < KIV_ITEMS_MAX; ++i) {
            sqlite3_bind_int64(sel, 1, first + i);
            sqliteCheck(sqlite3_step(sel), "sqlite3_step");
            benchmark::DoNotOptimize(sqlite3_column_blob(sel, 0));
            sqlite3_reset(sel);
        }
        first = (first + KIV_ITEMS_MAX) % (kRows - KIV_ITEMS_MAX);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    rate(state, "batches/s");
}

// Both systems in one run, warm. range(0): items per batch (1 or 63);
// range(1): 1 when every row was first updated in random order, 100 rows a
// transaction, so that a batch's items lie scattered over the pack with
// some neighbours adjacent; 2 when every row was updated in slot order, one
// a transaction, so that each item lies a transaction's marks after the
// one before. The engine reads count items with one batch
// read; SQLite looks the same keys up with a prepared statement, a batch of
// 63 inside one read transaction. Each round times both, in rotated order;
// the counters give the medians of the rounds' microseconds per item and of
// the per-round ratios engine / SQLite, and the engine's reads per batch.
void BM_ItemReadVsSqlite(benchmark::State &state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const bool updated = state.range(1) != 0;
    state.SetLabel(std::to_string(count) + (count == 1 ? " item" : " items") +
                   (!updated              ? ", as inserted"
                    : state.range(1) == 1 ? ", after updates in random order"
                                          : ", after updates one a transaction"));
    constexpr KIV_SLOT kRows = 63 * 200;
    std::vector<KIV_SLOT> order(kRows);
    std::iota(order.begin(), order.end(), KIV_SLOT{0});
    if (state.range(1) == 1) std::shuffle(order.begin(), order.end(), std::mt19937(42));
    const size_t kPerTx = state.range(1) == 2 ? 1 : 100;
    const std::string row(kItemBytes, 'r');

    ScratchDir dir;
    FileCounter counter;
    Db kiv(dir.path(), KIV_TRANS_UNSAFE);
    kiv.open(true);
    for (KIV_SLOT s = 0; s < kRows; s += 1000) kiv.commit(s, 1000);
    if (updated)
        for (size_t i = 0; i < kRows; i += kPerTx)
            kiv.commit(std::vector<KIV_SLOT>(order.begin() + static_cast<std::ptrdiff_t>(i),
                                             order.begin() + static_cast<std::ptrdiff_t>(i + kPerTx)),
                       true);
    kiv.readBuffers();

    sqlite3 *db = sqliteOpen(dir.path() + "/peer.db");
    sqlite3_stmt *ins = nullptr, *sel = nullptr;
    sqliteCheck(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t VALUES(?, ?)", -1, &ins, nullptr), "prepare");
    auto sqliteWrite = [&](const KIV_SLOT *slots, size_t n) {
        sqliteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
        for (size_t i = 0; i < n; ++i) {
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(slots[i]));
            sqlite3_bind_blob(ins, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
            sqliteCheck(sqlite3_step(ins), "sqlite3_step");
            sqlite3_reset(ins);
        }
        sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
    };
    std::vector<KIV_SLOT> inOrder(kRows);
    std::iota(inOrder.begin(), inOrder.end(), KIV_SLOT{0});
    for (size_t s = 0; s < kRows; s += 1000) sqliteWrite(inOrder.data() + s, 1000);
    if (updated)
        for (size_t i = 0; i < kRows; i += kPerTx) sqliteWrite(order.data() + i, kPerTx);
    sqlite3_finalize(ins);
    sqliteCheck(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &sel, nullptr), "prepare");

    constexpr int kBatches = 200; // per system and round
    using Clock = std::chrono::steady_clock;
    KIV_SLOT kivFirst = 0, sqlFirst = 0;
    auto kivRound = [&] {
        for (int b = 0; b < kBatches; ++b) {
            kiv.read(kivFirst, count);
            kivFirst = (kivFirst + count) % (kRows - count);
        }
    };
    auto sqlRound = [&] {
        for (int b = 0; b < kBatches; ++b) {
            if (count > 1) sqliteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
            for (uint32_t i = 0; i < count; ++i) {
                sqlite3_bind_int64(sel, 1, static_cast<sqlite3_int64>(sqlFirst + i));
                if (sqlite3_step(sel) != SQLITE_ROW) benchCheck(eFILEIO, "sqlite3_step");
                benchmark::DoNotOptimize(sqlite3_column_blob(sel, 0));
                sqlite3_reset(sel);
            }
            if (count > 1) sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
            sqlFirst = (sqlFirst + count) % (kRows - count);
        }
    };
    // Warm both caches over every row once.
    for (KIV_SLOT s = 0; s + KIV_ITEMS_MAX <= kRows; s += KIV_ITEMS_MAX) kiv.read(s);
    for (KIV_SLOT s = 0; s < kRows; ++s) {
        sqlite3_bind_int64(sel, 1, static_cast<sqlite3_int64>(s));
        if (sqlite3_step(sel) != SQLITE_ROW) benchCheck(eFILEIO, "sqlite3_step");
        sqlite3_reset(sel);
    }
    std::vector<double> kivUs, sqlUs, ratios;
    uint64_t reads = 0, batches = 0;
    int round = 0;
    for (auto _ : state) {
        double us[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;
            const uint64_t reads0 = FileCounter::reads;
            const auto t0 = Clock::now();
            if (which == 0)
                kivRound();
            else
                sqlRound();
            us[which] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                        (static_cast<double>(kBatches) * count);
            if (which == 0) {
                reads += FileCounter::reads - reads0;
                batches += kBatches;
            }
        }
        kivUs.push_back(us[0]);
        sqlUs.push_back(us[1]);
        ratios.push_back(us[0] / us[1]);
        ++round;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["kiv us/item"] = median(kivUs);
    state.counters["sqlite us/item"] = median(sqlUs);
    state.counters["ratio kiv/sqlite"] = median(ratios);
    state.counters["ratio min"] = ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio max"] = ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end());
    state.counters["kiv reads/batch"] = batches == 0 ? 0.0 : static_cast<double>(reads) / static_cast<double>(batches);
    constexpr int kCounted = 100;
    state.counters["takes/read"] =
        mutexTakesPer(kCounted, [&](int i) { kiv.read(static_cast<KIV_SLOT>(i) * count % (kRows - count), count); });
    state.counters["takes/update+commit"] =
        mutexTakesPer(kCounted, [&](int i) { kiv.commit(std::vector<KIV_SLOT>{static_cast<KIV_SLOT>(i)}, true); });
    sqlite3_finalize(sel);
    sqlite3_close(db);
    kiv.freeReadBuffers();
}
BENCHMARK(BM_ItemSqliteWalFull)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ItemSqlitePointReads)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ItemReadVsSqlite)
    ->ArgsProduct({{1, KIV_ITEMS_MAX}, {0, 1, 2}})
    ->Iterations(31)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

} // namespace

BENCHMARK(BM_ItemCommit)
    ->ArgsProduct({{KIV_TRANS_DURABLE, KIV_TRANS_CONSISTENT, KIV_TRANS_UNSAFE}, {1, 100, 10000}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ItemFdatasyncFloor)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ItemBatchRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

KIV_BENCH_MAIN()
