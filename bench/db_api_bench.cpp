// db_api_bench.cpp - the whole public interface (kivtfs.h, kivdb.h,
// kivtrans.h, kivcursor.h) beside SQLite and LMDB on the same rows: table r
// of table_r.h (an int64 k under a unique B-tree primary key, an int64 a
// under a second key, an 80-byte character column c; rows 1..n with
// k = keyOfEntry(i), distinct keys in random order).
//
//  kivS, kivX  a database handle made on an embedded file server
//              (kiv_tfsAllocDatabase), given the catalog of r
//              (kiv_dbSetCatalog) and its options while closed (on disk,
//              the durability of the case, an item cache that holds every
//              row, one byte per character), opened shared (kivS: table
//              locks through the file server) or exclusive (kivX: none).
//              Inserts: kiv_dbStartUpdate on r, kiv_dbInsertRow of the row
//              struct per row, kiv_dbEnd. Reads: kiv_dbStartRead on r, a
//              cursor over the primary key (kiv_dbGetRowsByKey) moved by
//              kiv_cursorMoveToFirst/Next or kiv_cursorMoveToKey, or a
//              range cursor (kiv_dbGetRowsByKeyInKeyRange), each row read
//              by kiv_cursorReadRow; kiv_dbEnd. Each database is dropped
//              (kiv_tfsDropDatabase) when its round is over.
//  sqlite      table_r.h's SQLite peer (WAL; the index on a), synchronous
//              FULL, NORMAL or OFF as the case's durability.
//  lmdb        table_r.h's LMDB peer (rows and by_a), default flags (a
//              sync at every commit) or MDB_NOSYNC.
//  floor       the fdatasync floor (bench_rounds.h): the rows' bytes of a
//              commit written to a plain file and synced, once a commit.
//
// Durability classes, each case run in all three: durable (kiv DURABLE,
// SQLite FULL, LMDB default, the floor beside), consistent (kiv CONSISTENT:
// written at commit, synced at the file server's flush marks; SQLite
// NORMAL, which in WAL syncs at checkpoints; LMDB has no such mode and sits
// out), unsafe (kiv UNSAFE, SQLite OFF, LMDB MDB_NOSYNC).
//
// Benchmarks, the systems alternating within each round (bench_rounds.h):
//   Insert/dur/batch  rows 1..n into an empty database, batch rows a
//                     committed transaction (1, 100, 10000); n is
//                     KIV_BENCH_ROW_COMMITS for batch 1 (default 10^4),
//                     KIV_BENCH_ROWS otherwise (default 10^6). Each
//                     system's last database is checked whole after the
//                     rounds.
//   PointEach   kLookups rows drawn at random, each in a read transaction
//               of its own (SQLite: the SELECT outside BEGIN; LMDB:
//               mdb_txn_begin/mdb_get/mdb_txn_abort).
//   PointLong   the same lookups inside one read transaction.
//   FullScan    every row in the order of k.
//   RangeScans  kRanges closed ranges of k, about kPerRange rows each.
// The reads run once, on databases loaded by batches of 10000: a read
// commits nothing, so the durability does not touch them. Every read pass
// is checked against what the rows must give (table_r_reads.h). Rounds:
// KIV_BENCH_ROUNDS (default 3). Counters: the median time per row and the
// medians of the per-round ratios kivS/other and kivX/other (above 1 kiv
// is slower).
//
// One run (release build, a shared 8-core machine under other builds and
// tests, load average 5 to 15; KIV_BENCH_ROWS=200000,
// KIV_BENCH_ROW_COMMITS=2000, KIV_BENCH_ROUNDS=3; about 10 minutes in all):
// medians of the per-round ratios kiv/peer (S shared, X exclusive), and
// the time per row.
//                          kivS/   kivX/   kivS/  kivX/  kivS/  kivS/  us a row
//                          sqlite  sqlite  lmdb   lmdb   floor  kivX   kivS kivX sqlite lmdb floor
//   durable     1          0.81    0.86    0.40   0.48   0.59   1.00   298  341  397    746  539
//   durable     100        0.35    0.25    0.35   0.26   6.17   1.16   51.5 33.0 132    126  8.35
//   durable     10000      1.01    0.98    2.58   2.51   124    1.03   11.0 10.7 11.0   4.28 0.089
//   consistent  1          0.40    0.34    -      -      -      1.18   24.4 20.7 61.9   -    -
//   consistent  100        0.25    0.20    -      -      -      1.10   18.7 15.8 74.2   -    -
//   consistent  10000      0.95    0.95    -      -      -      1.00   10.2 10.4 11.1   -    -
//   unsafe      1          0.63    0.59    1.21   1.12   -      1.13   24.4 23.4 38.7   20.5 -
//   unsafe      100        0.44    0.57    1.51   2.16   -      0.70   11.7 18.0 30.0   7.73 -
//   unsafe      10000      1.54    1.56    4.18   4.33   -      0.98   10.4 10.8 6.65   2.49 -
//   PointEach              1.44    0.94    10.4   6.14   -      1.55   8.45 5.62 5.49   0.81 -
//   PointLong              3.67    3.99    7.74   8.40   -      0.91   5.50 6.12 1.51   0.72 -
//   FullScan               8.49    8.87    33.1   35.7   -      1.04   2.55 2.52 0.30   0.073 -
//   RangeScans             8.18    8.34    33.3   29.5   -      1.02   2.88 3.30 0.35   0.092 -
// Durable commits of a row each sync once (the pack file), as the floor
// does; the floor's fdatasync of a plain file came out slower than kiv's
// sync on this virtual disk. In batches of 100 the peers write every page
// the random keys touch (LMDB copies them, SQLite appends them to its WAL)
// while kiv writes the changed items only. Where kiv is far behind (scans
// and lookups in one transaction, large batches), the time goes to the item
// cache (perf): every row read and every B-tree node visited is looked up
// in the cache's tree of item ids (dio_get_item, b_vcacheFindVersion,
// b_btFind, compareId); inserts (unsafe, batches of 10000) spend about
// half of their time getting memory (the block allocator threading fresh
// chunks onto its free lists, first-touch page faults of a cache that
// grows with every row), the rest in copy-on-write versions of the
// B-tree nodes they change (markModified) and the commit (dio_precommit,
// cache_commit). A read transaction each costs kivS about half again over
// kivX: the table locks taken and freed through the file server.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_rounds.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "kivtrans.h"
#include "kiv_server.h"
#include "base/schema/schema.h"
#include "table_r_reads.h"
#include "tfs/embed/tfs_server.h"

namespace {

using kivbench::KeyRange;
using kivbench::KivServer;
using kivbench::Pass;
using kivbench::RRow;
using kivbench::Tally;

// ---- sizes -------------------------------------------------------------------------

uint64_t envSize(const char *name, uint64_t byDefault) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0') return byDefault;
    const uint64_t n = std::strtoull(v, nullptr, 10);
    benchCheck(n != 0 ? sOKAY : eINVARG, name);
    return n;
}
uint64_t rowsOfBatches() { return envSize("KIV_BENCH_ROWS", 1000000); }
uint64_t rowsOfRowCommits() { return envSize("KIV_BENCH_ROW_COMMITS", 10000); }
int roundCount() { return static_cast<int>(envSize("KIV_BENCH_ROUNDS", 3)); }

constexpr uint32_t kLookups = 100000;
constexpr uint32_t kRanges = 1000;
constexpr uint32_t kPerRange = 100;
constexpr uint64_t kLoadBatch = 10000;
// Item cache objects of a kiv handle: every row and node of a million rows.
constexpr const char *kCacheObjects = "3000000";

enum Durability { kDurable, kConsistent, kUnsafe };
constexpr const char *kKivDurability[] = {"DURABLE", "CONSISTENT", "UNSAFE"};
constexpr const char *kSqliteSync[] = {"FULL", "NORMAL", "OFF"};
constexpr const char *kDurabilityName[] = {"durable", "consistent", "unsafe"};

// ---- kiv through its public calls ---------------------------------------------------

// Table r is the catalog's first table after the system-files table; its
// first key is the primary key on k. The open checks both.
const KIV_TABLE_ID kTableR = sch_make_table_id(1);
const KIV_KEY_ID kKeyK = sch_make_key_id(1, 0);

const std::string &catalogOfR() {
    static const std::string text = kivbench::catalogFromDdl(kivbench::kRDdl);
    return text;
}

std::unique_ptr<KivServer> server;

KivServer &theServer() {
    if (!server) server = std::make_unique<KivServer>();
    return *server;
}

class KivR {
  public:
    KivR(KIV_OPEN_MODE mode, Durability d) : name_(theServer().newName()) {
        benchCheck(kiv_tfsAllocDatabase(theServer().tfs(), &db_), "kiv_tfsAllocDatabase");
        benchCheck(kiv_dbSetCatalog(db_, catalogOfR().c_str()), "kiv_dbSetCatalog");
        benchCheck(kiv_dbSetOption(db_, "bytes_per_utf8_char", "1"), "bytes_per_utf8_char");
        benchCheck(kiv_dbSetOption(db_, "cache_size", kCacheObjects), "cache_size");
        const std::string options = std::string("storage=ONDISK;durability=") + kKivDurability[d];
        benchCheck(kiv_dbSetOptions(db_, options.c_str()), "kiv_dbSetOptions");
        benchCheck(kiv_dbOpen(db_, name_.c_str(), mode), "kiv_dbOpen");
        // The ids: a cursor over kKeyK walks table r.
        startRead();
        KIV_CURSOR c = nullptr;
        benchCheck(kiv_dbGetRowsByKey(db_, kKeyK, &c), "kiv_dbGetRowsByKey");
        KIV_TABLE_ID t = 0;
        benchCheck(kiv_cursorGetTableId(c, &t), "kiv_cursorGetTableId");
        benchCheck(t == kTableR ? sOKAY : eINVTABID, "table r");
        benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
    }
    ~KivR() {
        if (lookup_ != nullptr) benchCheck(kiv_cursorFree(lookup_), "kiv_cursorFree");
        benchCheck(kiv_dbClose(db_), "kiv_dbClose");
        benchCheck(kiv_dbFree(db_), "kiv_dbFree");
        benchCheck(kiv_tfsDropDatabase(theServer().tfs(), name_.c_str()), "kiv_tfsDropDatabase");
    }
    KivR(const KivR &) = delete;
    KivR &operator=(const KivR &) = delete;

    // Rows first..last, batch rows a committed update transaction.
    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            benchCheck(kiv_dbStartUpdate(db_, &kTableR, 1, KIV_LOCK_NONE, 0, nullptr), "kiv_dbStartUpdate");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                const RRow r = kivbench::rRowOf(i);
                Struct s{};
                s.k = r.k;
                s.a = r.a;
                std::memcpy(s.c, r.c, sizeof r.c);
                s.hasA = 1;
                s.hasC = 1;
                benchCheck(kiv_dbInsertRow(db_, kTableR, &s, sizeof s, nullptr), "kiv_dbInsertRow");
            }
            benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        }
    }

    // Rows 1..rows as inserted, read through the primary key.
    void check(uint64_t rows) {
        std::vector<uint64_t> all(rows);
        for (uint64_t i = 0; i < rows; ++i) all[i] = i + 1;
        walk().mustEqual(Tally::expected(all), true, "kiv rows");
    }

    void prepareLookups(const std::vector<uint64_t> &sample) {
        keys_.clear();
        for (uint64_t i : sample) keys_.push_back(kivbench::rRowOf(i).k);
    }

    Tally walk() {
        Tally t;
        startRead();
        KIV_CURSOR c = nullptr;
        benchCheck(kiv_dbGetRowsByKey(db_, kKeyK, &c), "kiv_dbGetRowsByKey");
        readAll(c, t);
        benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        return t;
    }
    Tally lookups(size_t count) {
        Tally t;
        startRead();
        for (size_t i = 0; i < count; ++i) lookup(keys_[i], t);
        benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        return t;
    }
    Tally lookupsEach(size_t count) {
        Tally t;
        for (size_t i = 0; i < count; ++i) {
            startRead();
            lookup(keys_[i], t);
            benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        }
        return t;
    }
    Tally ranges(const std::vector<KeyRange> &ranges) {
        Tally t;
        startRead();
        for (const KeyRange &r : ranges) {
            KIV_CURSOR c = nullptr;
            benchCheck(kiv_dbGetRowsByKeyInKeyRange(db_, kKeyK, &r.lo, sizeof r.lo, &r.hi, sizeof r.hi, &c),
                       "kiv_dbGetRowsByKeyInKeyRange");
            readAll(c, t);
            benchCheck(kiv_cursorFree(c), "kiv_cursorFree");
        }
        benchCheck(kiv_dbEnd(db_), "kiv_dbEnd");
        return t;
    }

  private:
    // Row struct of r at one byte per character (table_r.h).
    using Struct = kivbench::CoreR::Struct;

    void startRead() { benchCheck(kiv_dbStartRead(db_, &kTableR, 1, nullptr), "kiv_dbStartRead"); }
    // The lookups' cursor over the primary key, made at the first lookup
    // and moved from row to row (also from transaction to transaction).
    void lookup(int64_t k, Tally &t) {
        if (lookup_ == nullptr) benchCheck(kiv_dbGetRowsByKey(db_, kKeyK, &lookup_), "kiv_dbGetRowsByKey");
        benchCheck(kiv_cursorMoveToKey(lookup_, kKeyK, &k, sizeof k), "kiv_cursorMoveToKey");
        read(lookup_, t);
    }
    static void readAll(KIV_CURSOR c, Tally &t) {
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (; rc == sOKAY; rc = kiv_cursorMoveToNext(c)) read(c, t);
        benchCheck(rc == sENDOFCURSOR ? sOKAY : rc, "walk");
    }
    static void read(KIV_CURSOR c, Tally &t) {
        Struct s;
        benchCheck(kiv_cursorReadRow(c, &s, sizeof s, nullptr), "kiv_cursorReadRow");
        benchCheck(s.hasA == 1 && s.hasC == 1 ? sOKAY : eDBCORRUPTED, "row struct");
        t.add(s.k, s.a, s.c, sizeof s.c);
    }

    std::string name_;
    KIV_DB db_ = nullptr;
    KIV_CURSOR lookup_ = nullptr;
    std::vector<int64_t> keys_;
};

// ---- the peers in each durability --------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SqliteAt : public kivbench::SqliteR {
  public:
    explicit SqliteAt(Durability d) { exec((std::string("PRAGMA synchronous=") + kSqliteSync[d]).c_str()); }
};
#endif

#ifdef KIV_HAVE_LMDB
class LmdbAt : public kivbench::LmdbR {
  public:
    explicit LmdbAt(Durability d) {
        if (d == kUnsafe) kivbench::lmdbCheck(mdb_env_set_flags(env_, MDB_NOSYNC, 1), "mdb_env_set_flags");
    }
};
#endif

// ---- inserts -------------------------------------------------------------------------

// The databases of the insert rounds: each pass's prepare drops its
// previous one before it makes an empty one.
struct Inserted {
    std::unique_ptr<KivR> kivS, kivX;
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<SqliteAt> sql;
#endif
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<LmdbAt> lmdb;
#endif
    std::unique_ptr<ScratchDir> floorDir;
    std::unique_ptr<kivbench::SyncFloor> floor;
};
Inserted inserted;

// range(0): the durability, range(1): rows a transaction.
void BM_Insert(benchmark::State &state) {
    const auto d = static_cast<Durability>(state.range(0));
    const auto batch = static_cast<uint64_t>(state.range(1));
    const uint64_t rows = batch == 1 ? rowsOfRowCommits() : rowsOfBatches();
    Inserted &w = inserted;
    std::vector<Pass> p;
    p.push_back({"kivS",
                 [&](int) {
                     w.kivS.reset();
                     w.kivS = std::make_unique<KivR>(KIV_OPEN_SHARED, d);
                 },
                 [&](int) { w.kivS->insert(1, rows, batch); }});
    p.push_back({"kivX",
                 [&](int) {
                     w.kivX.reset();
                     w.kivX = std::make_unique<KivR>(KIV_OPEN_EXCLUSIVE, d);
                 },
                 [&](int) { w.kivX->insert(1, rows, batch); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite",
                 [&](int) {
                     w.sql.reset();
                     w.sql = std::make_unique<SqliteAt>(d);
                 },
                 [&](int) { w.sql->insert(1, rows, batch); }});
#endif
#ifdef KIV_HAVE_LMDB
    if (d != kConsistent)
        p.push_back({"lmdb",
                     [&](int) {
                         w.lmdb.reset();
                         w.lmdb = std::make_unique<LmdbAt>(d);
                     },
                     [&](int) { w.lmdb->insert(1, rows, batch); }});
#endif
    if (d == kDurable) {
        w.floorDir = std::make_unique<ScratchDir>();
        w.floor = std::make_unique<kivbench::SyncFloor>(w.floorDir->path());
        p.push_back({"floor", nullptr, [&](int) {
                         for (uint64_t b = 1; b <= rows; b += batch) w.floor->commit(batch * sizeof(RRow));
                     }});
    }
    kivbench::rounds(state, p, static_cast<double>(rows), roundCount(), "ns/row", 1e9, 2);
    w.kivS->check(rows);
    w.kivX->check(rows);
#ifdef KIV_HAVE_SQLITE3
    w.sql->check(rows, 0);
#endif
#ifdef KIV_HAVE_LMDB
    if (w.lmdb) w.lmdb->check(rows, 0);
#endif
    state.SetLabel(std::to_string(rows) + " rows, " + kDurabilityName[d] + ", " + std::to_string(batch) +
                   " a transaction");
    inserted = Inserted{};
}

// ---- reads ---------------------------------------------------------------------------

// The databases the reads run on, loaded once.
struct Loaded {
    uint64_t rows = 0;
    std::unique_ptr<KivR> kivS, kivX;
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<kivbench::SqliteRReads> sql;
#endif
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<kivbench::LmdbRReads> lmdb;
#endif
};
Loaded loaded;

Loaded &loadedRows() {
    Loaded &l = loaded;
    if (l.kivS) return l;
    l.rows = rowsOfBatches();
    l.kivS = std::make_unique<KivR>(KIV_OPEN_SHARED, kUnsafe);
    l.kivS->insert(1, l.rows, kLoadBatch);
    l.kivX = std::make_unique<KivR>(KIV_OPEN_EXCLUSIVE, kUnsafe);
    l.kivX->insert(1, l.rows, kLoadBatch);
#ifdef KIV_HAVE_SQLITE3
    l.sql = std::make_unique<kivbench::SqliteRReads>();
    l.sql->insert(1, l.rows, kLoadBatch);
#endif
#ifdef KIV_HAVE_LMDB
    l.lmdb = std::make_unique<kivbench::LmdbRReads>();
    l.lmdb->insert(1, l.rows, kLoadBatch);
#endif
    return l;
}

// Passes of every system reading with read (a member that gives a Tally),
// each compared with want.
template <class Read>
std::vector<Pass> readPasses(Loaded &l, Read read, const Tally &want, bool inKeyOrder) {
    std::vector<Pass> p;
    const auto add = [&](const char *name, auto *sys) {
        p.push_back({name, nullptr,
                     [sys, read, &want, name, inKeyOrder](int) { read(*sys).mustEqual(want, inKeyOrder, name); }});
    };
    add("kivS", l.kivS.get());
    add("kivX", l.kivX.get());
#ifdef KIV_HAVE_SQLITE3
    add("sqlite", l.sql.get());
#endif
#ifdef KIV_HAVE_LMDB
    add("lmdb", l.lmdb.get());
#endif
    return p;
}

void runReads(benchmark::State &state, std::vector<Pass> p, uint64_t rowsPerPass) {
    kivbench::warmUp(p);
    kivbench::rounds(state, p, static_cast<double>(rowsPerPass), roundCount(), "ns/row", 1e9, 2);
}

void pointReads(benchmark::State &state, bool each) {
    Loaded &l = loadedRows();
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kLookups, l.rows));
    const std::vector<uint64_t> sample = kivbench::pointSample(n, 61, l.rows);
    const Tally want = Tally::expected(sample);
    l.kivS->prepareLookups(sample);
    l.kivX->prepareLookups(sample);
#ifdef KIV_HAVE_SQLITE3
    l.sql->prepareLookups(sample);
#endif
#ifdef KIV_HAVE_LMDB
    l.lmdb->prepareLookups(sample);
#endif
    const auto read = [n, each](auto &sys) { return each ? sys.lookupsEach(n) : sys.lookups(n); };
    runReads(state, readPasses(l, read, want, false), n);
    state.SetLabel(std::to_string(n) + " lookups among " + std::to_string(l.rows) + " rows");
}

void BM_PointEach(benchmark::State &state) { pointReads(state, true); }
void BM_PointLong(benchmark::State &state) { pointReads(state, false); }

void BM_FullScan(benchmark::State &state) {
    Loaded &l = loadedRows();
    std::vector<uint64_t> all(l.rows);
    for (uint64_t i = 0; i < l.rows; ++i) all[i] = i + 1;
    const Tally want = Tally::expected(all);
    runReads(state,
             readPasses(
                 l, [](auto &sys) { return sys.walk(); }, want, true),
             l.rows);
    state.SetLabel(std::to_string(l.rows) + " rows in the order of k");
}

void BM_RangeScans(benchmark::State &state) {
    Loaded &l = loadedRows();
    const std::vector<KeyRange> ranges = kivbench::keyRanges(kRanges, kPerRange, 62, l.rows);
    const Tally want = Tally::expected(kivbench::rowsInRanges(l.rows, ranges));
    runReads(state,
             readPasses(
                 l, [&ranges](auto &sys) { return sys.ranges(ranges); }, want, false),
             want.rows());
    state.SetLabel(std::to_string(kRanges) + " ranges, " + std::to_string(want.rows()) + " rows");
}

} // namespace

BENCHMARK(BM_Insert)
    ->ArgNames({"dur", "batch"})
    ->ArgsProduct({{kDurable, kConsistent, kUnsafe}, {1, 100, 10000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PointEach)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointLong)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeScans)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN((inserted = Inserted{}, loaded = Loaded{}, server.reset()))
