// table_lock_bench.cpp - lock-and-free round trips of the table lock manager per
// second, beside std::shared_mutex in the same run.
//
// 1 and 8 threads, each a login of its own with a handle on one database:
// each iteration locks one table (txt_dbLockTables, no time-out limit) and
// frees it (txt_dbFreeTables). "separate" gives every thread a table of its
// own, "one" makes all threads take the same table, for writing or for
// reading. The peer takes a std::shared_mutex per table the same way (lock
// or lock_shared, then unlock). Compare the two sides' ratios between
// thread counts and modes, not the absolute rates.
//
// BM_Rounds measures both systems with 1 and 8 threads in each of its
// rounds, the order rotated from round to round, and reports the medians of
// the per-round ratios: "peer/kiv" (how many times the peer's rate is the
// lock manager's) for each thread count, "kiv 8/1", the lock manager's
// 8-thread rate over its 1-thread rate, and "free 8/1", the same of work
// that shares nothing (what the machine gives 8 threads meanwhile), and
// "switches/trip 8", the context switches of a round trip with 8 threads
// (a lock handed to a waiter that sleeps costs at least one). Run under
// LD_PRELOAD=build/<preset>/bench/libkiv_mutex_count.so (mutex_count.cpp),
// it also reports the mutex takes of one round trip on one thread.
//
// Release runs, 2026-12-15, 8 cores shared with other builds and runs (load
// average 20-22): "kiv 8/1" of eight threads locking one table for writing
// 0.34 before and 0.67 after the change below (lowest round 0.20 and 0.29),
// where the machine gave work that shares nothing 1.25-1.47; separate
// tables 1.98-3.33, one table for reading 1.55-2.30. The lock manager's
// table trees now take their nodes from the database record's tag (no tag
// made per tree at a record's open): their nodes change only when a table
// is first locked, so the hand-overs are as before (the two runs differ by
// the machine's noise).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/lock/lock_internal.h"
#include "base/containers/map.h"
#include "tx/handle/tfs_registry.h"
#include "tfs/embed/txt_ops.h"

namespace {

constexpr int kMaxThreads = 8;

enum Mode : int64_t { kSeparateWrite = 0, kOneWrite = 1, kOneRead = 2 };

// A server, kMaxThreads logins and a database record with a registered
// handle per login: what the lock manager reads of an open database.
class LockBench {
  public:
    LockBench() {
        KIV_TFS_CONFIGURATION config{};
        b_optionInitializeTFS(&config);
        config.docroot = const_cast<char *>(dir_.path().c_str());
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
        benchCheck(psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__), "tag");
        db_ = static_cast<DB_REC *>(PSP_GET_MEM(sizeof(DB_REC), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        if (db_ == nullptr) benchCheck(eNOMEMORY, "database record");
        db_->tag = tag_;
        db_->lmData.lmSem = psp_syncCreate(PSP_SYNC_MUTEX);
        benchCheck(b_llCreate(KIV_TRUE, tag_, &db_->userList), "userList");
        benchCheck(lm_initTables(db_), "lm_initTables");
        benchCheck(B_UINTMAP_CREATE(&db_->bmDrawerTimestamps, B_MAP_SYNC, 750, nullptr, nullptr, tag_), "timestamps");
        db_->magic = DB_REC_MAGIC;
        for (auto &u : users_) {
            benchCheck(txt_login(&server_->db_tfs, nullptr, nullptr, &u.id, nullptr), "txt_login");
            u.x = static_cast<USER_DB_XSEC *>(
                PSP_GET_MEM(sizeof(USER_DB_XSEC), tag_, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
            if (u.x == nullptr) benchCheck(eNOMEMORY, "handle");
            u.x->user = static_cast<USER_REC *>(tfs_handleRecord(u.id));
            u.x->db = db_;
            u.x->lockTimeout = UINT32_MAX;
            u.x->magic = USER_DB_XSEC_MAGIC;
            benchCheck(lm_initHandle(u.x), "lm_initHandle");
            benchCheck(b_llAddTail(db_->userList, u.x), "userList");
            u.x->handle = tfs_handleMake(u.x);
            benchCheck(tfs_registryAdd(TFS_HANDLE_DB, u.x->handle), "tfs_registryAdd");
        }
    }
    // The process ends with the benchmarks; the server goes with it.

    struct User {
        TX_USER id = 0;
        USER_DB_XSEC *x = nullptr;
    };
    const User &user(int i) const { return users_[static_cast<size_t>(i)]; }

  private:
    ScratchDir dir_;
    DB_TFST *server_ = nullptr;
    PSP_MEMTAG tag_ = nullptr;
    DB_REC *db_ = nullptr;
    std::array<User, kMaxThreads> users_{};
};

LockBench &bench() {
    static LockBench b;
    return b;
}

void BM_TableLock(benchmark::State &state) {
    const auto mode = static_cast<Mode>(state.range(0));
    const LockBench::User &u = bench().user(state.thread_index());
    const KIV_TABLE_ID table = mode == kSeparateWrite ? static_cast<KIV_TABLE_ID>(state.thread_index() + 1) : 1u;
    const KIV_LOCK_REQ req{table, mode == kOneRead ? KIV_LOCK_TYPE_READ : KIV_LOCK_TYPE_WRITE};
    const TX_DB db = u.x->handle;
    for (auto _ : state) {
        benchCheck(txt_dbLockTables(u.id, db, 1, &req, 0, nullptr), "txt_dbLockTables");
        benchCheck(txt_dbFreeTables(u.id, db, 1, &table, 0, nullptr), "txt_dbFreeTables");
    }
    state.counters["round trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each on a 128-byte block of its own, as the lock manager's tables are:
// neighbours would share cache lines.
struct alignas(128) PeerMutex : std::shared_mutex {};
std::array<PeerMutex, kMaxThreads> peerMutexes;

void BM_SharedMutex(benchmark::State &state) {
    const auto mode = static_cast<Mode>(state.range(0));
    std::shared_mutex &m = peerMutexes[mode == kSeparateWrite ? static_cast<size_t>(state.thread_index()) : 0u];
    for (auto _ : state) {
        if (mode == kOneRead) {
            m.lock_shared();
            m.unlock_shared();
        } else {
            m.lock();
            m.unlock();
        }
    }
    state.counters["round trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One system's round trips in one mode: the round trips a second of all
// threads together, each thread doing `perThread` of them after a common
// start.
// kFree is a third "system" that shares nothing: each thread steps a
// counter of its own about as long as a round trip of the lock manager
// takes. Its 8-thread rate over its 1-thread rate is what the machine gives
// 8 threads at the time (other programs may hold cores), the ceiling of
// "kiv 8/1".
enum System { kKiv = 0, kPeer = 1, kFree = 2 };

struct alignas(128) FreeCounter {
    uint64_t value = 1;
};
std::array<FreeCounter, kMaxThreads> freeCounters;

void roundTrips(System sys, Mode mode, int thread, int perThread) {
    if (sys == kFree) {
        uint64_t v = freeCounters[static_cast<size_t>(thread)].value;
        for (int i = 0; i < perThread; ++i)
            for (int k = 0; k < 64; ++k) v = v * 6364136223846793005ull + 1442695040888963407ull;
        freeCounters[static_cast<size_t>(thread)].value = v;
        benchmark::DoNotOptimize(v);
        return;
    }
    if (sys == kPeer) {
        std::shared_mutex &m = peerMutexes[mode == kSeparateWrite ? static_cast<size_t>(thread) : 0u];
        for (int i = 0; i < perThread; ++i) {
            if (mode == kOneRead) {
                m.lock_shared();
                m.unlock_shared();
            } else {
                m.lock();
                m.unlock();
            }
        }
        return;
    }
    const LockBench::User &u = bench().user(thread);
    const KIV_TABLE_ID table = mode == kSeparateWrite ? static_cast<KIV_TABLE_ID>(thread + 1) : 1u;
    const KIV_LOCK_REQ req{table, mode == kOneRead ? KIV_LOCK_TYPE_READ : KIV_LOCK_TYPE_WRITE};
    const TX_DB db = u.x->handle;
    for (int i = 0; i < perThread; ++i) {
        benchCheck(txt_dbLockTables(u.id, db, 1, &req, 0, nullptr), "txt_dbLockTables");
        benchCheck(txt_dbFreeTables(u.id, db, 1, &table, 0, nullptr), "txt_dbFreeTables");
    }
}

double measure(System sys, Mode mode, int threads, int perThread) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            roundTrips(sys, mode, t, perThread);
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    for (auto &w : workers) w.join();
    const std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
    return static_cast<double>(threads) * perThread / secs.count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The context switches (voluntary and forced, of every thread of the
// process) per lock-and-free round trip of `threads` threads of the lock
// manager: a hand-over that puts a waiter to sleep and wakes it again
// costs at least one.
double switchesPerRoundTrip(Mode mode, int threads, int perThread) {
    const auto switches = [] {
        rusage u{};
        (void)getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
    };
    const double before = switches();
    (void)measure(kKiv, mode, threads, perThread);
    return (switches() - before) / (static_cast<double>(threads) * perThread);
}

// The mutex takes of one lock-and-free round trip on one thread, when a
// counting library is preloaded; -1 without one.
double mutexTakesPerRoundTrip(Mode mode) {
    using Counter = unsigned long (*)();
    auto count = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "kiv_countMutexTakes"));
    if (count == nullptr) return -1;
    constexpr int kTrips = 1000;
    roundTrips(kKiv, mode, 0, 10); // tables made, caches warm
    const unsigned long before = count();
    roundTrips(kKiv, mode, 0, kTrips);
    return static_cast<double>(count() - before) / kTrips;
}

void BM_Rounds(benchmark::State &state) {
    const auto mode = static_cast<Mode>(state.range(0));
    constexpr int kRounds = 15;
    // Runs of a millisecond or so are too short for 8 threads to run
    // together (even "free 8/1" stays near 3.5 with them); a round trip
    // that waits for another thread is slower by far, so fewer do.
    const int kPerThread = mode == kOneWrite ? 10000 : 100000;
    // The six runs of a round; each round starts one later in this list.
    struct Run {
        System sys;
        int threads;
    };
    constexpr std::array<Run, 6> kRuns{
        {{kKiv, 1}, {kPeer, 1}, {kKiv, kMaxThreads}, {kPeer, kMaxThreads}, {kFree, 1}, {kFree, kMaxThreads}}};
    (void)bench(); // made on this thread, before any worker starts
    for (auto _ : state) {
        std::vector<double> ratio1, ratio8, scale, freeScale;
        for (int r = 0; r < kRounds; ++r) {
            std::array<double, kRuns.size()> rate{};
            for (size_t k = 0; k < kRuns.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % kRuns.size();
                rate[i] = measure(kRuns[i].sys, mode, kRuns[i].threads, kPerThread);
            }
            ratio1.push_back(rate[1] / rate[0]);
            ratio8.push_back(rate[3] / rate[2]);
            scale.push_back(rate[2] / rate[0]);
            freeScale.push_back(rate[5] / rate[4]);
        }
        state.counters["peer/kiv 1"] = median(ratio1);
        state.counters["peer/kiv 8"] = median(ratio8);
        state.counters["kiv 8/1"] = median(scale);
        state.counters["min kiv 8/1"] = *std::min_element(scale.begin(), scale.end());
        state.counters["max kiv 8/1"] = *std::max_element(scale.begin(), scale.end());
        state.counters["free 8/1"] = median(freeScale);
    }
    state.counters["mutex takes/trip"] = mutexTakesPerRoundTrip(mode);
    state.counters["switches/trip 8"] = switchesPerRoundTrip(mode, kMaxThreads, kPerThread);
}

void modes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"mode"});
    for (int64_t m : {kSeparateWrite, kOneWrite, kOneRead}) b->Arg(m);
    b->Threads(1)->Threads(kMaxThreads)->UseRealTime();
}

// Mode 0: a table per thread, write; 1: one table, write; 2: one table, read.
BENCHMARK(BM_TableLock)->Apply(modes);
BENCHMARK(BM_SharedMutex)->Apply(modes);
BENCHMARK(BM_Rounds)
    ->ArgNames({"mode"})
    ->Arg(kSeparateWrite)
    ->Arg(kOneWrite)
    ->Arg(kOneRead)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

KIV_BENCH_MAIN()
