// save_bench.cpp - saving an in-memory database into its disk twin and
// loading it back, beside SQLite's online backup of an in-memory database
// to a file and back.
//
// BM_SaveLoadVsSqlite: per round each system gets the same rows: N rows of
// a small table (an int32 id and a text of 90 letters, about 100 bytes
// stored) from a JSON catalog, written into a fresh in-memory database in
// transactions of 1,000 (not timed). Then, timed:
//   save: kiv: dbo_save into a new twin (the twin opened, the whole store
//         written as one transaction, committed, vacuumed, ID index
//         flushed, closed); sqlite: a file database opened, the in-memory
//         database copied into it with sqlite3_backup_init/step(-1)/finish,
//         closed;
//   load: kiv: a fresh in-memory database of the same name filled from the
//         twin by dbo_load (system drawers, then the user drawers); sqlite:
//         a fresh :memory: database filled from the file by the backup API.
// Durability is the same on both sides: the file is synced at the end of
// the save (kiv: durability DURABLE, its commit syncs the pack file; SQLite:
// synchronous=FULL with its default rollback journal, which syncs journal
// and database). "save syncs kiv" counts the syncs of the twin's files,
// "save syncs sqlite" SQLite's xSync calls through a counting VFS (its
// directory sync after the journal's deletion happens inside the unix VFS
// and is not counted); "save MB" the bytes each save writes.
// What was loaded is checked (row counts) outside the timing.
// The memory holds the rows as the item cache writes them (expanded
// frames); the twin holds them compact, so the save re-encodes every row.
// The load keeps the twin's compact frames as they are (the item cache
// reads a frame in the format its header names).
// The order of the systems alternates every round; the counters are
// medians over the rounds: ms of each step per system, and the medians of
// the per-round ratios kiv/sqlite of the times (below 1: kiv is faster),
// with the best and worst round.
//
// 2026-12-16, release build, 100,000 rows, a shared 8-core machine under
// heavy load (load average 25-32, builds of other branches beside): the
// medians of the per-round ratios kiv/sqlite, three runs of the build
// before the changes below, alternated with three of the build after:
//   before  save 1.87, 1.99, 1.37, 2.16, 1.79, 1.63, 1.24
//           load 0.96, 1.12, 1.02, 0.58, 0.81, 0.74, 0.48
//   after   save 2.31, 1.97, 0.84 (kiv 445-661 ms, SQLite 237-463 ms)
//           load 0.87, 2.14, 0.84
// SQLite's own save moved between 104 and 463 ms from run to run, so the
// wall clock cannot show a change of a few tens of percent here; the load
// is within 1.5 x of SQLite's in nearly every run, the save is not.
// Counted instead (callgrind, instructions inside dbo_save over the five
// saves of a run): 3.00 G before; 2.83 G with the change records of a save
// taken from one array instead of a pool allocation each (the pool's
// allocation, header and zeroing 4%, first touches of fresh memory);
// 2.57 G with the change tree emptied at once after the commit
// (b_btDeleteAll instead of b_btDeleteFirst for each of 100,000 changes,
// 10% before); 2.52 G with the re-encoder keeping the drawer of the last
// item (schema record and keys) instead of three map look-ups an item;
// 2.42 G with the changed entries collected in one walk of each drawer
// instead of three (19% fewer in all). Where a save's instructions go after them: re-encoding each row
// from the expanded frame memory holds to the compact one of the disk
// (recodeItem 45%: row_pack_compact 18%, its variable-length integers and
// byte-at-a-time emits 13%, row_unpack_expanded 8%), the commit 25% (the
// ID index's entries set one by one 12%, its pages held 8%), the change
// tree's inserts 8%, the partial marks' writes 7%. On the wall clock the
// save also waits for 6 syncs of the twin's files.
//
// 2026-12-16, later (load average 19-23, builds of other branches beside):
// 2.42 G counted inside dbo_save before the changes below, then
//   1.82 G: an expanded row is packed compact straight from its bytes
//           (row_pack_compact_expanded_bytes over one aligned copy in the
//           coder) instead of decoded byte by byte into a zeroed row that
//           is freed again; a frame in clear is read where it lies instead
//           of copied; varints below 128 go to the byte callback at once,
//           longer ones to the bulk callback in one run (encoder); the
//           commit sets the ID index's entries in runs that keep the page
//           of the slots held (idindex_set_run_disk: 352 M to 68 M);
//   1.73 G: the commit's count of changes looks a drawer up once per
//           drawer and keeps the used-count record of the page it is on;
//   1.63 G: an uncompressed frame in clear is taken as the item after its
//           header byte, without obj_convert_in.
// 33% fewer in all. The save's files are byte for byte the same: the pack
// file and the ID index of all five rounds compared equal (cmp) between
// the build before and after. Where the 1.63 G go now: the re-encoder
// 46% (the row's pack 32%, of it the columns' pack through the value
// layer 15%; framing obj_compress 7%), the partial marks 13% and the change
// tree's inserts 7% (both outside the save's own code), the commit 15%.
// Syncs: kiv 6 per save (pack file and directory at the twin's creation,
// the commit, the ID index file and directory and the pack at the flush),
// SQLite 5 xSync plus its directory sync: 6 too (strace counts 6
// fdatasync a save); each sync took 0.2-58 ms under this load, 30-40 ms a
// save on either side. kiv writes 14.6 MB a save, SQLite 10.5 MB (frames
// padded to 16 bytes, the partial marks, the ID index pages).
// Wall clock, four runs of each build alternated, medians of the per-round
// ratios kiv/sqlite:
//   before  save 1.93, 0.99, 1.43, 1.25 (kiv 196-340 ms)
//           load 1.54, 0.56, 0.62, 0.78
//   after   save 1.24, 1.28, 1.16, 0.96 (kiv 123-379 ms)
//           load 0.79, 0.68, 0.70, 1.04
// The after-runs stay within 1.5 x; the noise of the machine (SQLite's own
// save 137-277 ms) is larger than the change.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_main.h"
#include "bench_scratch.h"
#include "tfs/embed/db_rec.h"
#include "tfs/embed/dbo/dbo.h"
#include "tfs/embed/dbo/dbo_write.h"
#include "psp/psp.h"
#include "tfs/embed/save/save.h"
#include "base/stored/item_frame.h"
#include "base/stored/row.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

#ifdef KIV_HAVE_SQLITE3
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr size_t kTxRows = 1000;
constexpr size_t kBodyBytes = 90;
constexpr KIV_DRAWER kDocs = 5;

const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,"dbver":1,"encryption":"none",
    "maxdrawers":6,"nodrawers":6,"nextdrawer":6,
    "nodoms":0,"maxdoms":0,"maxtabs":2,"notabs":2,"nexttab":2,
    "drawers":[{"dwrid":5,"tabid":"1(doc)","srcid":1,"type":"table"}],
    "domains":[],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"doc","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"}},
          {"colid":1,"name":"body","type":{"data_type":"varchar","length":200}}
        ]
      }
    ]
  }
}
)JSON";

template <class F>
double secondsOf(F f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The text of row i: 90 letters.
std::string body(size_t i) {
    std::string s(kBodyBytes, ' ');
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// Encodes rows of the catalog's table expanded and frames them, as the item
// cache writes them into memory.
class RowCoder {
  public:
    RowCoder() {
        benchCheck(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__), "tag");
        benchCheck(sch_read_database_schema(&sch_, nullptr, kCatalog, KIV_FALSE), "schema");
        benchCheck(b_lzmaCreate(&lzma_), "lzma");
        tbl_ = sch_drawer(sch_, kDocs)->obj.tbl;
    }
    ~RowCoder() {
        b_lzmaDestroy(lzma_);
        sch_destroy(sch_);
        PSP_FREE_TAG(tag_);
    }
    RowCoder(const RowCoder &) = delete;
    RowCoder &operator=(const RowCoder &) = delete;

    std::string frame(int32_t id, const std::string &text) {
        KIV_BUFFER empty;
        b_buffInit(&empty, tag_);
        static const uint8_t terminators[3] = {0, 0, 0};
        b_buffSetStatic(&empty, terminators, sizeof terminators);
        B_DECODER d = nullptr;
        benchCheck(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &empty, tag_, &d), "decoder");
        KIV_ROW r;
        benchCheck(row_unpack_compact(&r, d, 1, tbl_, tag_, nullptr, nullptr), "empty row");
        b_decoderDestroy(d);
        auto *cols = static_cast<uint8_t *>(r.data.buffer.col_data);
        SCH_COL_INFO_C idCol = r.ti->cols[0];
        SCH_COL_INFO_C textCol = r.ti->cols[1];
        std::memcpy(cols + idCol->ptr, &id, 4);
        if (idCol->has_value_off) cols[idCol->has_value_off] = 1;
        r.data.buffer.col_status[0] = vsOKAY;
        std::memcpy(cols + textCol->ptr, text.c_str(), text.size() + 1);
        if (textCol->has_value_off) cols[textCol->has_value_off] = 1;
        r.data.buffer.col_status[1] = vsOKAY;
        KIV_BUFFER enc{}, framed{};
        b_buffInit(&enc, tag_);
        b_buffInit(&framed, tag_);
        B_ENCODER e = nullptr;
        benchCheck(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &enc, tag_, &e), "encoder");
        benchCheck(row_pack_expanded(&r, e), "row_pack_expanded");
        b_encoderDestroy(e);
        row_free(&r);
        benchCheck(
            obj_compress(lzma_, KIV_COMPRESS_LZMA, SAVE_COMPRESS_MIN_SIZE, KIV_ITEM_FORMAT_EXPANDED, &enc, &framed),
            "obj_compress");
        std::string out(framed.data.str, framed.len);
        b_buffTerm(&enc);
        b_buffTerm(&framed);
        return out;
    }

  private:
    PSP_MEMTAG tag_ = nullptr;
    SCH_INFO sch_ = nullptr;
    SCH_TBL_INFO_C tbl_ = nullptr;
    LZMA lzma_ = nullptr;
};

// ---- kiv ------------------------------------------------------------------

// An in-memory database (persisting kind, durable) whose twin lies in dir.
class MemDb {
  public:
    MemDb(const std::string &dir, bool create) : path_(dir + "/db.kiv") {
        b_optionInitializeDbTFS(&rec_.config);
        rec_.config.durability = KIV_TRANS_DURABLE;
        rec_.config.storage_media = KIV_PRIVATE_STORE_IN_MEM_PERSIST;
        rec_.name = name_.data();
        rec_.path = path_.data();
        rec_.magic = DB_REC_MAGIC;
        rec_.sem = PSP_SEM_INVALID;
        rec_.catalogJSON = const_cast<char *>(kCatalog);
        benchCheck(
            dbo_open(KIV_PRIVATE_STORE_IN_MEM_PERSIST, &rec_, create ? KIV_TRUE : KIV_FALSE, KIV_TRUE, nullptr, &dbo_),
            "dbo_open");
        benchCheck(dboi_alloc(dbo_, &dboi_), "dboi_alloc");
    }
    ~MemDb() {
        dboi_free(dboi_);
        benchCheck(dbo_close(dbo_, nullptr), "dbo_close");
    }
    MemDb(const MemDb &) = delete;
    MemDb &operator=(const MemDb &) = delete;

    // Inserts the frames from slot 1 on, in committed transactions.
    void insert(const std::vector<std::string> &frames) {
        std::vector<KIV_BUFFER> bufs(kTxRows);
        std::vector<KIV_ITEM> items(kTxRows);
        for (size_t first = 0; first < frames.size(); first += kTxRows) {
            const size_t n = std::min(kTxRows, frames.size() - first);
            for (size_t i = 0; i < n; ++i) {
                b_buffInit(&bufs[i], PSP_TAG_THREAD);
                b_buffSetStatic(&bufs[i], frames[first + i].data(), frames[first + i].size());
                items[i] = KIV_ITEM{};
                items[i].drawerId = kDocs;
                items[i].slot = first + i + 1;
                items[i].state = KIV_ITEM_EXIST;
                items[i].buffer = &bufs[i];
            }
            const KIV_DRAWER_UPDATES u{kDocs, static_cast<uint32_t>(n), 0, 0};
            benchCheck(dbo_write_items(dbo_, dboi_, 1, &u, items.data(), nullptr, nullptr), "dbo_write_items");
            benchCheck(dbo_commit(dbo_, dboi_), "dbo_commit");
        }
    }
    void save() { benchCheck(dbo_save(dbo_, nullptr, &rec_), "dbo_save"); }
    void load() {
        benchCheck(dbo_load(dbo_, KIV_TRUE, KIV_FALSE, nullptr, nullptr, &rec_), "dbo_load (system)");
        benchCheck(dbo_load(dbo_, KIV_FALSE, KIV_FALSE, kCatalog, nullptr, &rec_), "dbo_load");
    }
    // Live rows in memory.
    size_t rows() const {
        ID_INDEX_DRAWER_INFO *drawer = nullptr;
        if (idindex_find_drawer(dbo_->idindex, kDocs, &drawer) != sOKAY || drawer == nullptr) return 0;
        size_t n = 0;
        B_MAP_KEY s = 0;
        B_MAP_VALUE e = 0;
        for (KIV_RETCODE r = b_mapFirst(drawer->map, &s, &e); r == sOKAY; r = b_mapNext(drawer->map, &s, &e))
            if (reinterpret_cast<const ID_INDEX_DRAWER_ENTRY_MEM *>(e)->status != INMEM_STATUS_DELETED) ++n;
        return n;
    }

  private:
    std::string name_ = "bench";
    std::string path_;
    DB_REC rec_{};
    DBO *dbo_ = nullptr;
    DBOI *dboi_ = nullptr;
};

// ---- SQLite ---------------------------------------------------------------

void sqlCheck(int rc, sqlite3 *db, const char *what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "%s failed: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    std::abort();
}

void exec(sqlite3 *db, const char *sql) { sqlCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

sqlite3 *openSql(const std::string &name, const char *vfs = nullptr) {
    sqlite3 *db = nullptr;
    sqlCheck(sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), db, "sqlite3_open");
    return db;
}

// Counts SQLite's syncs of its files (database and journal) and the bytes
// written to them: a VFS over the default one whose files pass every call
// on and count xSync and xWrite. The unix VFS
// syncs a directory inside its own calls; those are not counted.
class SyncCountingVfs {
  public:
    static constexpr const char *kName = "kivbench-syncs";
    static inline uint64_t syncs = 0, bytes = 0;

    static void install() {
        static const bool once = [] {
            parent_ = sqlite3_vfs_find(nullptr);
            vfs_.iVersion = 2;
            vfs_.szOsFile = static_cast<int>(sizeof(File)) + parent_->szOsFile;
            vfs_.mxPathname = parent_->mxPathname;
            vfs_.zName = kName;
            vfs_.xOpen = open;
            vfs_.xDelete = [](sqlite3_vfs *, const char *n, int d) { return parent_->xDelete(parent_, n, d); };
            vfs_.xAccess = [](sqlite3_vfs *, const char *n, int f, int *r) {
                return parent_->xAccess(parent_, n, f, r);
            };
            vfs_.xFullPathname = [](sqlite3_vfs *, const char *n, int size, char *out) {
                return parent_->xFullPathname(parent_, n, size, out);
            };
            vfs_.xRandomness = [](sqlite3_vfs *, int n, char *out) { return parent_->xRandomness(parent_, n, out); };
            vfs_.xSleep = [](sqlite3_vfs *, int us) { return parent_->xSleep(parent_, us); };
            vfs_.xCurrentTime = [](sqlite3_vfs *, double *t) { return parent_->xCurrentTime(parent_, t); };
            vfs_.xGetLastError = [](sqlite3_vfs *, int n, char *out) {
                return parent_->xGetLastError(parent_, n, out);
            };
            vfs_.xCurrentTimeInt64 = [](sqlite3_vfs *, sqlite3_int64 *t) {
                return parent_->xCurrentTimeInt64(parent_, t);
            };
            methods_.iVersion = 1;
            methods_.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
            methods_.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 at) {
                return real(f)->pMethods->xRead(real(f), b, n, at);
            };
            methods_.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 at) {
                bytes += static_cast<uint64_t>(n);
                return real(f)->pMethods->xWrite(real(f), b, n, at);
            };
            methods_.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) {
                return real(f)->pMethods->xTruncate(real(f), n);
            };
            methods_.xSync = [](sqlite3_file *f, int flags) {
                ++syncs;
                return real(f)->pMethods->xSync(real(f), flags);
            };
            methods_.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) {
                return real(f)->pMethods->xFileSize(real(f), n);
            };
            methods_.xLock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); };
            methods_.xUnlock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
            methods_.xCheckReservedLock = [](sqlite3_file *f, int *r) {
                return real(f)->pMethods->xCheckReservedLock(real(f), r);
            };
            methods_.xFileControl = [](sqlite3_file *f, int op, void *arg) {
                return real(f)->pMethods->xFileControl(real(f), op, arg);
            };
            methods_.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
            methods_.xDeviceCharacteristics = [](sqlite3_file *f) {
                return real(f)->pMethods->xDeviceCharacteristics(real(f));
            };
            sqlCheck(sqlite3_vfs_register(&vfs_, 0), nullptr, "sqlite3_vfs_register");
            return true;
        }();
        (void)once;
    }

  private:
    struct File {
        sqlite3_file base;
    };
    static sqlite3_file *real(sqlite3_file *f) {
        return reinterpret_cast<sqlite3_file *>(reinterpret_cast<File *>(f) + 1);
    }
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags) {
        f->pMethods = nullptr;
        const int rc = parent_->xOpen(parent_, name, real(f), flags, outFlags);
        if (real(f)->pMethods != nullptr) f->pMethods = &methods_;
        return rc;
    }
    static inline sqlite3_vfs *parent_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline sqlite3_io_methods methods_{};
};

// Copies the main database of from into to.
void backup(sqlite3 *to, sqlite3 *from) {
    sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
    if (b == nullptr) sqlCheck(sqlite3_errcode(to), to, "sqlite3_backup_init");
    const int step = sqlite3_backup_step(b, -1);
    if (step != SQLITE_DONE) sqlCheck(step, to, "sqlite3_backup_step");
    sqlCheck(sqlite3_backup_finish(b), to, "sqlite3_backup_finish");
}

sqlite3 *memorySqlWithRows(size_t n) {
    sqlite3 *db = openSql(":memory:");
    exec(db, "CREATE TABLE doc(id INTEGER, body TEXT)");
    sqlite3_stmt *ins = nullptr;
    sqlCheck(sqlite3_prepare_v2(db, "INSERT INTO doc(id, body) VALUES(?, ?)", -1, &ins, nullptr), db, "prepare");
    for (size_t first = 0; first < n; first += kTxRows) {
        exec(db, "BEGIN");
        for (size_t i = first; i < std::min(n, first + kTxRows); ++i) {
            const std::string text = body(i);
            sqlite3_bind_int(ins, 1, static_cast<int>(i + 1));
            sqlite3_bind_text(ins, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlCheck(sqlite3_step(ins), db, "insert");
            sqlite3_reset(ins);
        }
        exec(db, "COMMIT");
    }
    sqlite3_finalize(ins);
    return db;
}

size_t sqlRows(sqlite3 *db) {
    sqlite3_stmt *q = nullptr;
    sqlCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM doc", -1, &q, nullptr), db, "prepare");
    sqlCheck(sqlite3_step(q), db, "count");
    const auto n = static_cast<size_t>(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    return n;
}

// ---- the rounds -----------------------------------------------------------

struct Times {
    double save = 0, load = 0;
    uint64_t saveSyncs = 0; // file syncs of the save
    uint64_t saveBytes = 0; // bytes the save wrote to files
};

Times runKiv(const std::vector<std::string> &frames) {
    ScratchDir dir;
    Times t;
    {
        MemDb db(dir.path(), true);
        db.insert(frames);
        kivbench::FileCounter counter;
        const uint64_t syncs = kivbench::FileCounter::syncs;
        const uint64_t bytes = kivbench::FileCounter::bytes;
        t.save = secondsOf([&] { db.save(); });
        t.saveSyncs = kivbench::FileCounter::syncs - syncs;
        t.saveBytes = kivbench::FileCounter::bytes - bytes;
    }
    MemDb back(dir.path(), false);
    t.load = secondsOf([&] { back.load(); });
    if (back.rows() != frames.size()) benchCheck(eDBCORRUPTED, "kiv rows loaded");
    return t;
}

Times runSqlite(size_t n) {
    ScratchDir dir;
    const std::string file = dir.path() + "/bench.db";
    Times t;
    sqlite3 *mem = memorySqlWithRows(n);
    SyncCountingVfs::install();
    const uint64_t syncs = SyncCountingVfs::syncs;
    const uint64_t bytes = SyncCountingVfs::bytes;
    t.save = secondsOf([&] {
        sqlite3 *disk = openSql(file, SyncCountingVfs::kName);
        exec(disk, "PRAGMA synchronous=FULL");
        backup(disk, mem);
        sqlCheck(sqlite3_close(disk), nullptr, "sqlite3_close");
    });
    t.saveSyncs = SyncCountingVfs::syncs - syncs;
    t.saveBytes = SyncCountingVfs::bytes - bytes;
    sqlCheck(sqlite3_close(mem), nullptr, "sqlite3_close");
    sqlite3 *back = nullptr;
    t.load = secondsOf([&] {
        sqlite3 *disk = openSql(file);
        back = openSql(":memory:");
        backup(back, disk);
        sqlCheck(sqlite3_close(disk), nullptr, "sqlite3_close");
    });
    if (sqlRows(back) != n) benchCheck(eDBCORRUPTED, "sqlite rows loaded");
    sqlCheck(sqlite3_close(back), nullptr, "sqlite3_close");
    return t;
}

// range(0): rows.
void BM_SaveLoadVsSqlite(benchmark::State &state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<std::string> frames;
    {
        RowCoder coder;
        frames.reserve(n);
        for (size_t i = 0; i < n; ++i) frames.push_back(coder.frame(static_cast<int32_t>(i + 1), body(i)));
    }
    std::vector<double> kivSave, kivLoad, sqlSave, sqlLoad, saveRatio, loadRatio, kivSyncs, sqlSyncs, kivBytes,
        sqlBytes;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            Times k, s;
            if (round % 2 == 0) {
                k = runKiv(frames);
                s = runSqlite(n);
            } else {
                s = runSqlite(n);
                k = runKiv(frames);
            }
            kivSave.push_back(k.save * 1e3);
            kivSyncs.push_back(static_cast<double>(k.saveSyncs));
            sqlSyncs.push_back(static_cast<double>(s.saveSyncs));
            kivBytes.push_back(static_cast<double>(k.saveBytes) / 1e6);
            sqlBytes.push_back(static_cast<double>(s.saveBytes) / 1e6);
            kivLoad.push_back(k.load * 1e3);
            sqlSave.push_back(s.save * 1e3);
            sqlLoad.push_back(s.load * 1e3);
            saveRatio.push_back(k.save / s.save);
            loadRatio.push_back(k.load / s.load);
        }
    }
    state.counters["save ms kiv"] = median(kivSave);
    state.counters["save ms sqlite"] = median(sqlSave);
    state.counters["save syncs kiv"] = median(kivSyncs);
    state.counters["save syncs sqlite"] = median(sqlSyncs);
    state.counters["save MB kiv"] = median(kivBytes);
    state.counters["save MB sqlite"] = median(sqlBytes);
    state.counters["load ms kiv"] = median(kivLoad);
    state.counters["load ms sqlite"] = median(sqlLoad);
    state.counters["save kiv/sqlite"] = median(saveRatio);
    state.counters["save best"] = *std::min_element(saveRatio.begin(), saveRatio.end());
    state.counters["save worst"] = *std::max_element(saveRatio.begin(), saveRatio.end());
    state.counters["load kiv/sqlite"] = median(loadRatio);
    state.counters["load best"] = *std::min_element(loadRatio.begin(), loadRatio.end());
    state.counters["load worst"] = *std::max_element(loadRatio.begin(), loadRatio.end());
}
BENCHMARK(BM_SaveLoadVsSqlite)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

KIV_BENCH_MAIN()
