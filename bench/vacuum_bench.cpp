// vacuum_bench.cpp - the space a churn of updates or deletes leaves
// behind, what the vacuum gets back and at what speed, and what a running
// vacuum costs the committers, beside SQLite reclaiming its free pages.
//
// BM_ChurnVsSqlite: per round, each of three systems gets the same work on
// a fresh database: N items of 100 to 1000 random bytes inserted in
// transactions of 100, then `tx` transactions of 100 changes, each
// transaction timed: random updates (new random sizes), or with `deletes`
// deletes of items not deleted before; then a vacuum that takes everything
// it can; then the files are measured. The systems:
//   kiv+vac: the engine through the dispatch, shared open, consistent
//            commits, default vacuum_percentage (20): the object's vacuum
//            thread, woken by commits that find a vacuum due, runs beside
//            the committers during the churn;
//   kiv:     the same with vacuum_percentage=0: the thread only takes
//            packs without any live item, so it moves nothing;
//   sqlite:  WAL, synchronous=NORMAL (kiv's consistent commits do not sync
//            either), auto_vacuum=INCREMENTAL, the same rows (id, blob) and
//            transactions; its vacuum is PRAGMA incremental_vacuum.
// Both kiv systems use pack files of 10 MiB (pack_file_size, the least
// allowed; the default is 2 GiB), so that packs finish during the churn and
// become vacuumable. The kiv vacuum after the churn is one tx_dbVacuum
// "best" request per pack file, the first with new_pack, then an ID-index
// flush (which lets the emptied files go); SQLite's is incremental_vacuum
// and a checkpoint (TRUNCATE).
// The order of the systems rotates every round; the counters are medians
// over the rounds:
//   file/live <sys>:     database files' bytes per byte of live item data,
//                        after churn and vacuum ("churned": before it);
//   vac MB/s kiv:        bytes the kiv vacuum wrote per second of vacuum
//                        (the kiv system's, which has all the work left);
//   vac MB/s sqlite:     bytes the incremental vacuum gave back (pages off
//                        the file) per second of it; free/live sqlite: its
//                        free pages before it, per live byte (an update
//                        churn reuses pages: it may have none to give);
//   p99 ms <sys>:        the 99th percentile of a churn transaction's time
//                        (writes and commit), and the medians of the
//                        per-round ratios of those; p50 ms: the median;
//   churn writes kiv+vac/kiv, churned packs, flushed packs: the bytes
//                        written to the files during the churn, the pack
//                        files after it and after an ID-index flush (a
//                        vacuum pass that empties a pack writes one itself,
//                        so its packs go during the churn; packs the
//                        users' updates emptied wait for a flush), with and
//                        without the vacuum thread at work.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/db_rec.h"
#include "tx/dispatch/tx_dispatch.h"
#include "psp/psp.h"
#include "tfs/embed/tfs_server.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

#ifdef KIV_HAVE_SQLITE3
using kivbench::FileCounter;
using Clock = std::chrono::steady_clock;

constexpr KIV_DRAWER kDrawer = 12; // not a system drawer
constexpr size_t kTxItems = 100;
constexpr size_t kMinBytes = 100, kMaxBytes = 1000;
constexpr uint64_t kPackFileBytes = KIV_DB_TFS_MIN_PACK_FILE_BYTES; // 10 MiB
constexpr int kRounds = 5;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

uint64_t bytesUnder(const std::string &dir) {
    uint64_t total = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

// The work of one round, the same for every system: the initial items'
// sizes, then per churn transaction its slots and new sizes. The bytes of
// an item are taken from a block of random bytes at an offset.
struct Work {
    // deletes: each transaction deletes 100 items not deleted before (a
    // size of 0) instead of updating random ones.
    Work(size_t items, size_t transactions, uint32_t seed, bool deletes) : noise(kMaxBytes * 4, '\0') {
        std::mt19937 rng(seed);
        for (char &c : noise) c = static_cast<char>(rng());
        std::uniform_int_distribution<size_t> size(kMinBytes, kMaxBytes), slot(0, items - 1);
        sizes.resize(items);
        for (size_t &s : sizes) s = size(rng);
        tx.resize(transactions);
        if (deletes) {
            std::vector<KIV_SLOT> order(items);
            for (size_t i = 0; i < items; ++i) order[i] = static_cast<KIV_SLOT>(i);
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t i = 0; i < std::min(items, transactions * kTxItems); ++i)
                tx[i / kTxItems].emplace_back(order[i], 0);
            return;
        }
        for (auto &t : tx) {
            std::vector<bool> used(items, false);
            while (t.size() < kTxItems) {
                const size_t s = slot(rng);
                if (used[s]) continue; // one change per slot and transaction
                used[s] = true;
                t.emplace_back(static_cast<KIV_SLOT>(s), size(rng));
            }
        }
    }
    const char *bytes(KIV_SLOT slot, size_t gen) const {
        return noise.data() + (slot * 31 + gen * 17) % (kMaxBytes * 3);
    }
    std::string noise;
    std::vector<size_t> sizes;
    std::vector<std::vector<std::pair<KIV_SLOT, size_t>>> tx;
};

// What one system's run of a round gave.
struct Result {
    std::vector<double> txSeconds; // per churn transaction
    double churnedFileBytes = 0, fileBytes = 0, liveBytes = 0;
    double vacuumSeconds = 0, vacuumBytes = 0;
    double freeBytes = 0;   // SQLite: its free pages' bytes before the vacuum
    double churnWrites = 0; // kiv: bytes written to its files during the churn
    int churnedPacks = 0;   // kiv: pack files after the churn
    int flushedPacks = 0;   // kiv: and after an ID-index flush
};

// ---- kiv ------------------------------------------------------------------

// A server on a document root of its own; one login with a handle on one
// database, shared (so the object runs its vacuum thread), consistent
// commits.
class KivSystem {
  public:
    KivSystem(const std::string &root, uint32_t vacuumPercentage) : root_(root) {
        KIV_TFS_CONFIGURATION config;
        b_optionInitializeTFS(&config);
        config.docroot = root_.data();
        benchCheck(tfst_init(&config, KIV_FALSE, &server_), "tfst_init");
        const std::string opts =
            "storage=ONDISK;durability=CONSISTENT;pack_file_size=" + std::to_string(kPackFileBytes) +
            ";vacuum_percentage=" + std::to_string(vacuumPercentage);
        benchCheck(txt_login(&server_->db_tfs, nullptr, "writer", &user_, nullptr), "txt_login");
        const auto mode = static_cast<KIV_OPEN_MODE>(static_cast<uint32_t>(KIV_OPEN_SHARED) | DB_OPEN_MODE_CREATE);
        benchCheck(tx_dbOpen(user_, "churn", mode, opts.c_str(), KIV_ENC_NONE, 0, nullptr, &db_), "tx_dbOpen");
        bufs_.resize(kTxItems);
        for (KIV_BUFFER &b : bufs_) b_buffInit(&b, tag_);
    }
    ~KivSystem() {
        (void)tx_dbClose(user_, db_, KIV_ENC_NONE, 0, nullptr);
        (void)txt_logout(user_);
        for (KIV_BUFFER &b : bufs_) b_buffTerm(&b);
        (void)tfst_term(server_);
        PSP_FREE_TAG(tag_);
    }
    KivSystem(const KivSystem &) = delete;
    KivSystem &operator=(const KivSystem &) = delete;

    // One transaction writing the items (inserted, or updated; a size of 0
    // deletes).
    void write(const Work &w, const std::vector<std::pair<KIV_SLOT, size_t>> &items, size_t gen, bool insert) {
        std::vector<KIV_ITEM> written, deleted;
        for (size_t i = 0; i < items.size(); ++i) {
            KIV_ITEM it{};
            it.drawerId = kDrawer;
            it.slot = items[i].first;
            if (items[i].second == 0) {
                it.state = KIV_ITEM_DELETED;
                deleted.push_back(it);
                continue;
            }
            b_buffReset(&bufs_[i]);
            benchCheck(b_buffEmitBytesBulk(&bufs_[i], w.bytes(items[i].first, gen), items[i].second), "item");
            it.state = KIV_ITEM_EXIST;
            it.buffer = &bufs_[i];
            written.push_back(it);
        }
        const auto n = static_cast<uint32_t>(written.size());
        const KIV_DRAWER_UPDATES u{kDrawer, insert ? n : 0, insert ? 0 : n, static_cast<uint32_t>(deleted.size())};
        benchCheck(tx_dbWriteItems(user_, db_, 1, &u, insert ? written.data() : nullptr,
                                   insert ? nullptr : written.data(), deleted.data()),
                   "tx_dbWriteItems");
        benchCheck(tx_dbOperation(user_, db_, DB_OP_COMMIT), "commit");
    }

    // The vacuum after the churn: an ID-index flush lets the packs emptied
    // so far go; then one "best" request per pack file left, the first one
    // starting a new pack (new_pack), so that every pack finished before it
    // is taken (each request passes over its pack until it is done; the
    // packs the moves fill are left alone); then a flush again. Seconds of
    // the requests and the bytes they wrote (the flushes not counted).
    std::pair<double, double> vacuumAll() {
        benchCheck(tx_dbOperation(user_, db_, DB_OP_FLUSHIDINDEX), "flush");
        const int packs = packFiles();
        flushedPacks_ = packs;
        const uint64_t b0 = FileCounter::bytes;
        const auto t0 = Clock::now();
        for (int i = 0; i < packs; ++i)
            benchCheck(tx_dbVacuum(user_, db_, i == 0 ? "best=true;new_pack=true" : "best=true"), "tx_dbVacuum");
        const double s = secondsSince(t0);
        const auto written = static_cast<double>(FileCounter::bytes - b0);
        benchCheck(tx_dbOperation(user_, db_, DB_OP_FLUSHIDINDEX), "flush");
        return {s, written};
    }

    uint64_t fileBytes() const { return bytesUnder(root_); }
    int packFiles() const {
        int n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(root_))
            if (e.is_regular_file() && e.path().extension() == ".pack") ++n;
        return n;
    }

    // Pack files after the flush the vacuum begins with.
    int flushedPacks() const { return flushedPacks_; }

  private:
    std::string root_;
    int flushedPacks_ = 0;
    DB_TFST *server_ = nullptr;
    TX_USER user_ = 0;
    TX_DB db_ = 0;
    PSP_MEMTAG tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    std::vector<KIV_BUFFER> bufs_;
};

Result runKiv(const Work &w, uint32_t vacuumPercentage) {
    ScratchDir dir;
    Result r;
    KivSystem kiv(dir.path(), vacuumPercentage);
    for (size_t first = 0; first < w.sizes.size(); first += kTxItems) {
        std::vector<std::pair<KIV_SLOT, size_t>> items;
        for (size_t s = first; s < std::min(first + kTxItems, w.sizes.size()); ++s)
            items.emplace_back(static_cast<KIV_SLOT>(s), w.sizes[s]);
        kiv.write(w, items, 0, true);
    }
    std::vector<size_t> live = w.sizes;
    const uint64_t b0 = FileCounter::bytes;
    for (size_t t = 0; t < w.tx.size(); ++t) {
        const auto t0 = Clock::now();
        kiv.write(w, w.tx[t], t + 1, false);
        r.txSeconds.push_back(secondsSince(t0));
        for (const auto &[slot, bytes] : w.tx[t]) live[slot] = bytes;
    }
    r.churnWrites = static_cast<double>(FileCounter::bytes - b0);
    r.churnedPacks = kiv.packFiles();
    r.churnedFileBytes = static_cast<double>(kiv.fileBytes());
    std::tie(r.vacuumSeconds, r.vacuumBytes) = kiv.vacuumAll();
    r.flushedPacks = kiv.flushedPacks();
    r.fileBytes = static_cast<double>(kiv.fileBytes());
    for (size_t b : live) r.liveBytes += static_cast<double>(b);
    return r;
}

// ---- SQLite ---------------------------------------------------------------

void sqliteCheck(int rc, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    benchCheck(eFILEIO, what);
}

class SqliteSystem {
  public:
    explicit SqliteSystem(const std::string &file) : file_(file) {
        sqliteCheck(sqlite3_open(file.c_str(), &db_), "sqlite3_open");
        sqliteCheck(sqlite3_exec(db_,
                                 "PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                                 "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)",
                                 nullptr, nullptr, nullptr),
                    "sqlite3_exec");
        if (pragma("auto_vacuum") != 2) benchCheck(eINVARG, "auto_vacuum=INCREMENTAL"); // set before the table
        sqliteCheck(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?)", -1, &ins_, nullptr), "prepare");
        sqliteCheck(sqlite3_prepare_v2(db_, "UPDATE t SET v=?2 WHERE id=?1", -1, &upd_, nullptr), "prepare");
        sqliteCheck(sqlite3_prepare_v2(db_, "DELETE FROM t WHERE id=?1", -1, &del_, nullptr), "prepare");
    }
    ~SqliteSystem() {
        sqlite3_finalize(ins_);
        sqlite3_finalize(upd_);
        sqlite3_finalize(del_);
        sqlite3_close(db_);
    }
    SqliteSystem(const SqliteSystem &) = delete;
    SqliteSystem &operator=(const SqliteSystem &) = delete;

    void write(const Work &w, const std::vector<std::pair<KIV_SLOT, size_t>> &items, size_t gen, bool insert) {
        sqliteCheck(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), "BEGIN");
        for (const auto &[slot, bytes] : items) {
            sqlite3_stmt *st = insert ? ins_ : bytes == 0 ? del_ : upd_;
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(slot));
            if (bytes != 0) sqlite3_bind_blob(st, 2, w.bytes(slot, gen), static_cast<int>(bytes), SQLITE_STATIC);
            sqliteCheck(sqlite3_step(st), "sqlite3_step");
            sqlite3_reset(st);
        }
        sqliteCheck(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "COMMIT");
    }
    // PRAGMA incremental_vacuum (every free page), timed; then a checkpoint
    // that truncates the WAL. Seconds and the bytes given back.
    std::pair<double, double> vacuumAll() {
        const int64_t pages0 = pragma("page_count");
        freeBytes_ = static_cast<double>(pragma("freelist_count") * pragma("page_size"));
        const auto t0 = Clock::now();
        sqliteCheck(sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr), "incremental_vacuum");
        const double s = secondsSince(t0);
        const int64_t pages1 = pragma("page_count");
        sqliteCheck(sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), "checkpoint");
        return {s, static_cast<double>((pages0 - pages1) * pragma("page_size"))};
    }
    uint64_t fileBytes() const {
        uint64_t total = 0;
        for (const char *suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            if (stat((file_ + suffix).c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
        }
        return total;
    }

    double freeBytes() const { return freeBytes_; }

  private:
    int64_t pragma(const char *name) {
        sqlite3_stmt *st = nullptr;
        sqliteCheck(sqlite3_prepare_v2(db_, (std::string("PRAGMA ") + name).c_str(), -1, &st, nullptr), "prepare");
        sqliteCheck(sqlite3_step(st), "pragma");
        const int64_t v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    std::string file_;
    double freeBytes_ = 0;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *ins_ = nullptr;
    sqlite3_stmt *upd_ = nullptr;
    sqlite3_stmt *del_ = nullptr;
};

Result runSqlite(const Work &w) {
    ScratchDir dir;
    Result r;
    SqliteSystem db(dir.path() + "/peer.db");
    for (size_t first = 0; first < w.sizes.size(); first += kTxItems) {
        std::vector<std::pair<KIV_SLOT, size_t>> items;
        for (size_t s = first; s < std::min(first + kTxItems, w.sizes.size()); ++s)
            items.emplace_back(static_cast<KIV_SLOT>(s), w.sizes[s]);
        db.write(w, items, 0, true);
    }
    std::vector<size_t> live = w.sizes;
    for (size_t t = 0; t < w.tx.size(); ++t) {
        const auto t0 = Clock::now();
        db.write(w, w.tx[t], t + 1, false);
        r.txSeconds.push_back(secondsSince(t0));
        for (const auto &[slot, bytes] : w.tx[t]) live[slot] = bytes;
    }
    r.churnedFileBytes = static_cast<double>(db.fileBytes());
    std::tie(r.vacuumSeconds, r.vacuumBytes) = db.vacuumAll();
    r.freeBytes = db.freeBytes();
    r.fileBytes = static_cast<double>(db.fileBytes());
    for (size_t b : live) r.liveBytes += static_cast<double>(b);
    return r;
}

// range(0): items; range(1): churn transactions of 100 changes; range(2):
// 0 for random updates, 1 for deletes (each item at most once).
void BM_ChurnVsSqlite(benchmark::State &state) {
    const auto items = static_cast<size_t>(state.range(0));
    const auto transactions = static_cast<size_t>(state.range(1));
    const bool deletes = state.range(2) != 0;
    FileCounter counter;
    enum { kKivVac, kKiv, kSqlite, kSystems };
    std::vector<double> file[kSystems], churned[kSystems], p99ms[kSystems], p50ms[kSystems], vacKiv, vacSql, vacRatio,
        sqlFree, rVac, rKiv, rVacKiv, churnWrites, packs[2], flushed[2];
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Work w(items, transactions, static_cast<uint32_t>(round + 1), deletes);
            Result res[kSystems];
            for (int k = 0; k < kSystems; ++k) {
                const int sys = (round + k) % kSystems;
                res[sys] = sys == kKivVac ? runKiv(w, KIV_DB_TFS_DEFAULT_VACUUM_PERCENTAGE)
                           : sys == kKiv  ? runKiv(w, 0)
                                          : runSqlite(w);
            }
            for (int s = 0; s < kSystems; ++s) {
                file[s].push_back(res[s].fileBytes / res[s].liveBytes);
                churned[s].push_back(res[s].churnedFileBytes / res[s].liveBytes);
                p99ms[s].push_back(1e3 * p99(res[s].txSeconds));
                p50ms[s].push_back(1e3 * median(res[s].txSeconds));
            }
            const double kivMBs = res[kKiv].vacuumBytes / res[kKiv].vacuumSeconds / 1e6;
            const double sqlMBs = res[kSqlite].vacuumBytes / res[kSqlite].vacuumSeconds / 1e6;
            vacKiv.push_back(kivMBs);
            vacSql.push_back(sqlMBs);
            if (sqlMBs > 0) vacRatio.push_back(kivMBs / sqlMBs);
            sqlFree.push_back(res[kSqlite].freeBytes / res[kSqlite].liveBytes);
            churnWrites.push_back(res[kKivVac].churnWrites / res[kKiv].churnWrites);
            packs[0].push_back(res[kKivVac].churnedPacks);
            packs[1].push_back(res[kKiv].churnedPacks);
            flushed[0].push_back(res[kKivVac].flushedPacks);
            flushed[1].push_back(res[kKiv].flushedPacks);
            rVac.push_back(p99ms[kKivVac].back() / p99ms[kSqlite].back());
            rKiv.push_back(p99ms[kKiv].back() / p99ms[kSqlite].back());
            rVacKiv.push_back(p99ms[kKivVac].back() / p99ms[kKiv].back());
        }
    }
    const char *names[kSystems] = {"kiv+vac", "kiv", "sqlite"};
    for (int s = 0; s < kSystems; ++s) {
        state.counters[std::string("file/live ") + names[s]] = median(file[s]);
        state.counters[std::string("churned file/live ") + names[s]] = median(churned[s]);
        state.counters[std::string("p99 ms ") + names[s]] = median(p99ms[s]);
        state.counters[std::string("p50 ms ") + names[s]] = median(p50ms[s]);
    }
    state.counters["vac MB/s kiv"] = median(vacKiv);
    state.counters["vac MB/s sqlite"] = median(vacSql);
    // Without free pages SQLite's vacuum gives nothing back: no ratio then.
    if (!vacRatio.empty()) state.counters["vac MB/s kiv/sqlite"] = median(vacRatio);
    state.counters["free/live sqlite"] = median(sqlFree);
    state.counters["churn writes kiv+vac/kiv"] = median(churnWrites);
    state.counters["churned packs kiv+vac"] = median(packs[0]);
    state.counters["churned packs kiv"] = median(packs[1]);
    state.counters["flushed packs kiv+vac"] = median(flushed[0]);
    state.counters["flushed packs kiv"] = median(flushed[1]);
    state.counters["p99 kiv+vac/sqlite"] = median(rVac);
    state.counters["p99 kiv/sqlite"] = median(rKiv);
    state.counters["p99 kiv+vac/kiv"] = median(rVacKiv);
}
BENCHMARK(BM_ChurnVsSqlite)
    ->ArgNames({"items", "tx", "deletes"})
    ->Args({40000, 800, 0})
    ->Args({40000, 200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

} // namespace

KIV_BENCH_MAIN()
