// commit_sync_bench.cpp - durable commits against their peer and their syncs,
// through the dispatch to an embedded file server on a database on disk.
//
// BM_DurableOneItemVsSqlite: rounds of one-item durable commits (100 bytes)
// and, in the same round and directory kind, one-row SQLite transactions in
// WAL mode with synchronous=FULL; the order rotates every round. Reports
// the median of the per-round ratios of time per commit (engine / SQLite).
//
// BM_ThreadedCommits: rounds of one-item durable commits by 1 thread and by
// 8 threads, each thread on a drawer and database handle of its own,
// alternating; reports the median of the per-round ratios of commits/s
// (8 threads / 1 thread) and the syncs per commit of the 8-thread runs.
//
// BM_LargeItemCommit: one durable commit of two 512 KiB items; reports the
// write calls and syncs the files get per commit. BM_LargePackAppend: a 1 MiB
// durable append to a pack file and its write calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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
#include "tfs/embed/pack/pack.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

constexpr KIV_DRAWER kFirstDrawer = 12; // not a system drawer
constexpr int kRounds = 9;

using kivbench::FileCounter;

// A server on a document root of its own; logins and durable handles on one
// database "bench", one per writer.
class Server {
  public:
    explicit Server(const std::string &dir) : root_(dir) {
        KIV_TFS_CONFIGURATION config;
        b_optionInitializeTFS(&config);
        config.docroot = root_.data();
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
    }
    ~Server() { (void)tfst_term(server_); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    DB_TFST *get() const { return server_; }

  private:
    std::string root_;
    DB_TFST *server_ = nullptr;
};

class Writer {
  public:
    Writer(Server &s, KIV_DRAWER drawer, size_t bytes, bool create) : drawer_(drawer) {
        const std::string name = "bench" + std::to_string(drawer);
        benchCheck(txt_login(&s.get()->db_tfs, nullptr, name.c_str(), &user_, nullptr), "txt_login");
        b_buffInit(&row_, tag_);
        benchCheck(b_buffEmitBytesBulk(&row_, std::string(bytes, 'r').data(), bytes), "row");
        const auto mode =
            static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | (create ? DB_OPEN_MODE_CREATE : 0u));
        benchCheck(tx_dbOpen(user_, "bench", mode, "storage=ONDISK;durability=DURABLE", KIV_ENC_NONE, 0, nullptr, &db_),
                   "tx_dbOpen");
    }
    ~Writer() {
        (void)tx_dbClose(user_, db_, KIV_ENC_NONE, 0, nullptr);
        b_buffTerm(&row_);
        (void)txt_logout(user_);
        PSP_FREE_TAG(tag_);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // One durable transaction inserting n items at the next slots.
    void commit(uint32_t n = 1) {
        KIV_ITEM items[2]{};
        for (uint32_t i = 0; i < n; ++i) {
            items[i].drawerId = drawer_;
            items[i].slot = slot_++;
            items[i].state = KIV_ITEM_EXIST;
            items[i].buffer = &row_;
        }
        const KIV_DRAWER_UPDATES u{drawer_, n, 0, 0};
        benchCheck(tx_dbWriteItems(user_, db_, 1, &u, items, nullptr, nullptr), "tx_dbWriteItems");
        benchCheck(tx_dbOperation(user_, db_, DB_OP_COMMIT), "tx_dbOperation");
    }

  private:
    KIV_DRAWER drawer_;
    KIV_SLOT slot_ = 0;
    TX_USER user_ = 0;
    TX_DB db_ = 0;
    PSP_MEMTAG tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    KIV_BUFFER row_{};
};

using Clock = std::chrono::steady_clock;

template <class F>
double secondsOf(F f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#ifdef KIV_HAVE_SQLITE3
void sqliteCheck(int rc, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    benchCheck(eFILEIO, what);
}

// SQLite in WAL mode with synchronous=FULL: one row of the same size per
// transaction.
class SqlitePeer {
  public:
    SqlitePeer(const std::string &file, size_t bytes) : row_(bytes, 'r') {
        sqliteCheck(sqlite3_open(file.c_str(), &db_), "sqlite3_open");
        sqliteCheck(sqlite3_exec(db_,
                                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                 "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v BLOB)",
                                 nullptr, nullptr, nullptr),
                    "sqlite3_exec");
        sqliteCheck(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?)", -1, &ins_, nullptr), "prepare");
    }
    ~SqlitePeer() {
        sqlite3_finalize(ins_);
        sqlite3_close(db_);
    }
    SqlitePeer(const SqlitePeer &) = delete;
    SqlitePeer &operator=(const SqlitePeer &) = delete;
    void commit() {
        sqliteCheck(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
        sqlite3_bind_int64(ins_, 1, id_++);
        sqlite3_bind_blob(ins_, 2, row_.data(), static_cast<int>(row_.size()), SQLITE_STATIC);
        sqliteCheck(sqlite3_step(ins_), "sqlite3_step");
        sqlite3_reset(ins_);
        sqliteCheck(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
    }

  private:
    std::string row_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *ins_ = nullptr;
    sqlite3_int64 id_ = 0;
};

// range(0): commits of each system per round.
void BM_DurableOneItemVsSqlite(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ScratchDir dir;
    Server server(dir.path());
    Writer kiv(server, kFirstDrawer, 100, true);
    SqlitePeer peer(dir.path() + "/peer.db", 100);
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double tk = 0, ts = 0;
            auto runKiv = [&] {
                tk = secondsOf([&] {
                    for (int i = 0; i < n; ++i) kiv.commit();
                });
            };
            auto runSql = [&] {
                ts = secondsOf([&] {
                    for (int i = 0; i < n; ++i) peer.commit();
                });
            };
            if (round % 2 == 0) {
                runKiv();
                runSql();
            } else {
                runSql();
                runKiv();
            }
            ratios.push_back(tk / ts);
        }
    }
    state.counters["kiv/sqlite time"] = median(ratios);
    state.counters["best"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["worst"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_DurableOneItemVsSqlite)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// range(0): commits per thread per run.
void BM_ThreadedCommits(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    constexpr int kThreads = 8;
    ScratchDir dir;
    Server server(dir.path());
    FileCounter counter;
    std::vector<std::unique_ptr<Writer>> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.push_back(std::make_unique<Writer>(server, kFirstDrawer + static_cast<KIV_DRAWER>(t), 100, t == 0));
    std::vector<double> ratios;
    uint64_t syncs = 0, commits = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double one = 0, eight = 0;
            auto runOne = [&] {
                one = n / secondsOf([&] {
                          for (int i = 0; i < n; ++i) writers[0]->commit();
                      });
            };
            auto runEight = [&] {
                const uint64_t s0 = FileCounter::syncs;
                eight = kThreads * n / secondsOf([&] {
                            std::vector<std::thread> threads;
                            for (int t = 0; t < kThreads; ++t)
                                threads.emplace_back([&, t] {
                                    for (int i = 0; i < n; ++i) writers[static_cast<size_t>(t)]->commit();
                                });
                            for (std::thread &th : threads) th.join();
                        });
                syncs += FileCounter::syncs - s0;
                commits += uint64_t{kThreads} * static_cast<uint64_t>(n);
            };
            if (round % 2 == 0) {
                runOne();
                runEight();
            } else {
                runEight();
                runOne();
            }
            ratios.push_back(eight / one);
        }
    }
    state.counters["8 threads/1 thread"] = median(ratios);
    state.counters["best"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["worst"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["syncs/commit (8)"] = static_cast<double>(syncs) / static_cast<double>(commits);
}
BENCHMARK(BM_ThreadedCommits)->Arg(50)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeItemCommit(benchmark::State &state) {
    ScratchDir dir;
    Server server(dir.path());
    FileCounter counter;
    Writer w(server, kFirstDrawer, 1u << 19, true); // an item holds less than 1 MiB
    const uint64_t writes0 = FileCounter::writes, syncs0 = FileCounter::syncs;
    for (auto _ : state) w.commit(2);
    const auto commits = static_cast<double>(state.iterations());
    state.counters["writes/commit"] = static_cast<double>(FileCounter::writes - writes0) / commits;
    state.counters["syncs/commit"] = static_cast<double>(FileCounter::syncs - syncs0) / commits;
}
BENCHMARK(BM_LargeItemCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The pack layer alone: a 1 MiB mark appended by address and flushed durably.
void BM_LargePackAppend(benchmark::State &state) {
    constexpr uint32_t kBlocks = (1u << 20) / PACK_BLOCK_SIZE;
    const std::string data(size_t{kBlocks} * PACK_BLOCK_SIZE, 'p');
    ScratchDir dir;
    FileCounter counter;
    PACK *pack = nullptr;
    benchCheck(pack_alloc(dir.path().c_str(), PACK_LOGICAL_BLOCKS, &pack), "pack_alloc");
    const uint64_t writes0 = FileCounter::writes, syncs0 = FileCounter::syncs;
    for (auto _ : state) {
        PACK_FILE *f = nullptr;
        uint64_t at = 0;
        benchCheck(pack_access_pack_file(pack, PACK_CURRENT_FILE, kBlocks, MARK_PARTTRANS_FIRST, KIV_TRANS_DURABLE, &f,
                                         &at, nullptr, nullptr, nullptr),
                   "pack_access_pack_file");
        benchCheck(pack_write_data(pack, data.data(), at, kBlocks, PACK_APPEND_FILE), "pack_write_data");
        f->mark_detail.block_offset = at + kBlocks;
        benchCheck(pack_flush(pack, KIV_TRANS_DURABLE), "pack_flush");
        if (pack->total_pack_size >= (256u << 20)) {
            state.PauseTiming();
            benchCheck(pack_drop(pack, f->pack_id, KIV_TRANS_UNSAFE), "pack_drop");
            state.ResumeTiming();
        }
    }
    const auto appends = static_cast<double>(state.iterations());
    state.counters["writes/append"] = static_cast<double>(FileCounter::writes - writes0) / appends;
    state.counters["syncs/append"] = static_cast<double>(FileCounter::syncs - syncs0) / appends;
    pack_free(pack);
}
BENCHMARK(BM_LargePackAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

KIV_BENCH_MAIN()
