// commit_bench.cpp - committing small transactions in the pack files, and opening
// a database again after a crash.
//
// Commits: each iteration writes one transaction of one 64-byte row (a
// partial mark, then the commit with its ID-index changes) under each
// durability. Beside it, in the same run and the same directory: the
// fdatasync floor of the disk (64 bytes written and synced per iteration),
// and SQLite in WAL mode with synchronous=FULL committing the same rows, one
// INSERT per transaction. "commits/s" is the rate; compare the durable
// engine with the floor and with SQLite, and consistent and unsafe beside
// it.
//
// Reopen: a database with the given number of changes committed since its
// last ID-index flush mark is opened with recovery (which redoes them) each
// iteration; the files are left as they were.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/recovery/pack_recovery.h"
#include "psp/psp.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

constexpr uint16_t kRowBlocks = 4; // 64 bytes

// The database record, pack layer, ID index and writer of one directory.
class Db {
  public:
    Db(const std::string &dir, KIV_TRANS_DURABILITY d) : dir_(dir) {
        b_optionInitializeDbTFS(&rec_.config);
        rec_.config.durability = d;
        rec_.path = dir_.data();
        rec_.name = name_.data();
        rec_.magic = DB_REC_MAGIC;
        durability_ = d;
    }
    ~Db() {
        close();
        psp_freeTagMem(tag_, KIV_TRUE, __FILE__, __LINE__);
    }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    KIV_RETCODE open(bool create) {
        KIV_RETCODE rc = pack_alloc(dir_.c_str(), PACK_LOGICAL_BLOCKS, &pack);
        if (rc == sOKAY) rc = pack_open(pack);
        if (rc == sOKAY) {
            rc = idindex_open(KIV_PRIVATE_STORE_ON_DISK, &rec_, &ix);
            if (rc == sDBNEEDSINIT) rc = sOKAY;
        }
        if (rc == sOKAY) rc = pack_mark_alloc(&pm);
        if (rc != sOKAY) return rc;
        idindex_set_flush_options(ix);
        pack_mark_open(pm, pack, ix);
        if (create) return pack_mark_commit_initialize(pm, durability_);
        return pack_scan_from_last_pack_file_and_roll(pack, ix, pm, durability_, KIV_FALSE, KIV_FALSE);
    }
    // Ends without writing anything back, as a crash would.
    void close() {
        if (pack != nullptr) (void)pack_flush(pack, KIV_TRANS_UNSAFE);
        pack_mark_free(pm);
        idindex_free(ix);
        pack_free(pack);
        pm = nullptr;
        ix = nullptr;
        pack = nullptr;
    }
    // One transaction inserting one row at slot.
    void insert(KIV_SLOT slot) {
        static const char row[kRowBlocks * PACK_BLOCK_SIZE] =
            "a row of sixty-four bytes, the same for every transaction";
        KIV_CHANGE_DISK c{};
        c.drawerId = 2;
        c.slot = slot;
        c.action = KIV_INSERT_ACTION;
        c.onu.newLoc_num_blocks = kRowBlocks;
        b_arrClear(arr_);
        benchCheck(b_arrAdd(arr_, &c, nullptr), "b_arrAdd");
        KIV_BUFFER buf{};
        b_buffSetStatic(&buf, row, sizeof row);
        const KIV_DRAWER_UPDATES u{2, 1, 0, 0};
        benchCheck(pack_mark_parttrans(pm, &buf, arr_, &u, 1, durability_), "pack_mark_parttrans");
        benchCheck(b_btAdd(bt_, &c), "b_btAdd");
        TXID txid = 0;
        benchCheck(pack_mark_commit(pm, bt_, durability_, 0, PACK_COMMIT_NO_VACUUM, &txid), "pack_mark_commit");
        (void)b_btDeleteFirst(bt_);
    }
    void prepare() {
        benchCheck(b_arrCreate(&arr_, tag_), "b_arrCreate");
        auto cmp = [](const void *a, const void *b, void *) {
            const auto *x = static_cast<const KIV_CHANGE_DISK *>(a);
            const auto *y = static_cast<const KIV_CHANGE_DISK *>(b);
            return x->slot < y->slot ? KIV_LT : (x->slot > y->slot ? KIV_GT : KIV_EQ);
        };
        benchCheck(B_BT_CREATE("changes", cmp, 32, 0, nullptr, &bt_), "B_BT_CREATE");
    }
    void unprepare() {
        b_btDestroy(bt_);
        b_arrDestroy(arr_);
    }

    PACK *pack = nullptr;
    ID_INDEX *ix = nullptr;
    PACK_MARK *pm = nullptr;

  private:
    std::string dir_;
    std::string name_ = "bench";
    DB_REC rec_{};
    KIV_TRANS_DURABILITY durability_;
    PSP_MEMTAG tag_ = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    B_ARRAY arr_ = nullptr;
    B_BT bt_ = nullptr;
};

void report(benchmark::State &state) {
    state.counters["commits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CommitSmall(benchmark::State &state) {
    const auto d = static_cast<KIV_TRANS_DURABILITY>(state.range(0));
    state.SetLabel(d == KIV_TRANS_DURABLE ? "durable" : (d == KIV_TRANS_CONSISTENT ? "consistent" : "unsafe"));
    ScratchDir dir;
    Db db(dir.path(), d);
    benchCheck(db.open(true), "open");
    db.prepare();
    KIV_SLOT slot = 0;
    for (auto _ : state) db.insert(slot++);
    db.unprepare();
    report(state);
}

// What the disk allows: one small write and one fdatasync per commit.
void BM_FdatasyncFloor(benchmark::State &state) {
    ScratchDir dir;
    const std::string name = dir.path() + "/floor.dat";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    const char row[kRowBlocks * PACK_BLOCK_SIZE] = {};
    uint64_t off = 0;
    for (auto _ : state) {
        if (::pwrite(fd, row, sizeof row, static_cast<off_t>(off)) != static_cast<ssize_t>(sizeof row)) std::abort();
        if (::fdatasync(fd) != 0) std::abort();
        off += sizeof row;
    }
    ::close(fd);
    report(state);
}

#ifdef KIV_HAVE_SQLITE3
void sqliteCheck(int rc, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    benchCheck(eFILEIO, what);
}

void BM_SqliteWalFull(benchmark::State &state) {
    ScratchDir dir;
    sqlite3 *db = nullptr;
    sqliteCheck(sqlite3_open((dir.path() + "/peer.db").c_str(), &db), "sqlite3_open");
    sqliteCheck(sqlite3_exec(db,
                             "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                             "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)",
                             nullptr, nullptr, nullptr),
                "sqlite3_exec");
    sqlite3_stmt *ins = nullptr;
    sqliteCheck(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), "sqlite3_prepare_v2");
    const char row[kRowBlocks * PACK_BLOCK_SIZE] = "a row of sixty-four bytes, the same for every transaction";
    sqlite3_int64 id = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(ins, 1, id++);
        sqlite3_bind_blob(ins, 2, row, sizeof row, SQLITE_STATIC);
        sqliteCheck(sqlite3_step(ins), "sqlite3_step");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_close(db);
    report(state);
}
BENCHMARK(BM_SqliteWalFull)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// Opening with recovery a database with range(0) commits since its last
// flush mark (each inserting one row); nothing is written back.
void BM_ReopenAfterChanges(benchmark::State &state) {
    ScratchDir dir;
    {
        Db db(dir.path(), KIV_TRANS_UNSAFE);
        benchCheck(db.open(true), "open");
        db.prepare();
        for (KIV_SLOT s = 0; s < 1000; ++s) db.insert(s);
        benchCheck(pack_mark_idindex_flush(db.pm, KIV_TRANS_UNSAFE), "pack_mark_idindex_flush");
        for (KIV_SLOT s = 0; s < static_cast<KIV_SLOT>(state.range(0)); ++s) db.insert(1000 + s);
        db.unprepare();
    }
    for (auto _ : state) {
        Db db(dir.path(), KIV_TRANS_UNSAFE);
        benchCheck(db.open(false), "recovery");
    }
    state.counters["changes"] = static_cast<double>(state.range(0));
}

} // namespace

BENCHMARK(BM_CommitSmall)
    ->Arg(KIV_TRANS_DURABLE)
    ->Arg(KIV_TRANS_CONSISTENT)
    ->Arg(KIV_TRANS_UNSAFE)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_FdatasyncFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReopenAfterChanges)->Arg(0)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

KIV_BENCH_MAIN()
