// blob_io_bench.cpp - blob writes and reads of 1 KiB, 64 KiB, 1 MiB and
// 16 MiB through the core's blob positions, beside SQLite's incremental blob
// I/O, in one run.
//
//  the core    table bt (id INT32, b BLOB), its catalog generated from that
//              DDL, on disk, opened exclusively; rows made by create_row
//              (b NULL) and given a blob of the size (zeros) before the
//              benchmarks. A write is an update transaction write-locking
//              bt, the handle's position of b (blobGetInfo, once) bound to
//              the row (validateBlobInfo), blobseek to 0 and one blobwrite of
//              the whole size over the blob there, committed by transEnd. A
//              read: the same binding and seek, one blobread of the whole
//              size, inside one read transaction for the pass.
//  SQLite      bt(id INTEGER PRIMARY KEY, b BLOB), rows inserted with
//              zeroblob(size); a write is BEGIN, sqlite3_blob_open (read-
//              write) on the row, one sqlite3_blob_write of the whole size at
//              0, sqlite3_blob_close and COMMIT; a read is sqlite3_blob_open
//              (read-only), one sqlite3_blob_read, sqlite3_blob_close,
//              inside one BEGIN ... COMMIT for the pass. WAL, a 256 MiB page
//              cache.
//
// No sync on either side: the core durability=UNSAFE, SQLite
// synchronous=OFF; the figures are the cost of the blob paths, not of the
// disk. A pass writes or reads every row of its size once, 64 MiB in all
// (65,536 rows of 1 KiB, 1,024 of 64 KiB, 64 of 1 MiB, 4 of 16 MiB); round r's writes put
// pattern r in every blob (the row id in its first eight bytes), and every
// read compares the bytes read with the last pattern written, so both
// sides move the same bytes. Systems alternate within each round
// (bench_rounds.h); the counters are the medians of the time per blob and
// of the per-round ratios core/sqlite (above 1 the core is slower), the
// rate in MiB/s, and for writes the bytes the core wrote to its files per
// byte of blob written (during its passes; the server's own writes at
// commit included).
//
// Two runs (release build, a shared 8-core machine), medians of the
// per-round ratios core/sqlite, first run / second run:
//   write  1 KiB 1.07 / 1.06, 64 KiB 1.00 / 1.01, 1 MiB 1.05 / 1.09,
//          16 MiB 1.06 / 1.10
//   read   1 KiB 1.76 / 1.78, 64 KiB 2.97 / 2.88, 1 MiB 2.21 / 2.40,
//          16 MiB 2.00 / 1.97
// (the core writes about 870 MiB/s from 64 KiB up and reads about 2.1 to
// 2.4 GiB/s, SQLite 4.7 to 6.2 GiB/s; the core's files take 1.10 bytes per
// blob byte at 1 KiB, 1.01 from 64 KiB up). A run beside a build and another
// benchmark gave writes 2.3 to 3.7 times SQLite's for 64 KiB and more: the
// writes' figures depend on the page cache's state.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_db.h"
#include "bench_ddl.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core/blob/blob_io.h"
#include "core_open.h"
#include "core/row/row_engine.h"
#include "core/trans/trans.h"
#include "core/values/values.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr int kRounds = 5;
constexpr size_t kPassBytes = size_t{64} << 20;

const char *const kBlobDdl = "CREATE TABLE bt (id INT32, b BLOB);\n";

// The bytes of pattern stamp for a blob of size bytes; the row id goes in
// the first eight.
std::vector<uint8_t> pattern(size_t size, int stamp) {
    std::vector<uint8_t> v(size);
    for (size_t j = 0; j < size; ++j) v[j] = static_cast<uint8_t>(j * 7 + static_cast<size_t>(stamp) * 13 + 1);
    return v;
}

// Whether got (size bytes) is row's blob of pattern want.
bool samePattern(const uint8_t *got, const std::vector<uint8_t> &want, uint64_t row) {
    uint64_t id = 0;
    std::memcpy(&id, got, sizeof id);
    return id == row && std::memcmp(got + sizeof id, want.data() + sizeof id, want.size() - sizeof id) == 0;
}

// ---- the core --------------------------------------------------------------

class Core {
  public:
    Core(size_t size, uint64_t rows)
        : size_(size), rows_(rows), catalog_(kivbench::catalogFromDdl(kBlobDdl)),
          db_(dir_.path(), catalog_.c_str(), "storage=ONDISK;durability=UNSAFE") {
        // Every row and chunk of the world fits the item cache.
        db_.setCacheSize(static_cast<uint32_t>(4 * (rows + kPassBytes / 4000)));
        db_.open();
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "bt", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table bt");
        table_ = sch_tbl_constant(ti_);
        ci_ = sch_find_col_by_name(ti_, "b");
        benchCheck(ci_ != nullptr ? sOKAY : eNOTFOUND, "column b");
        KIV_DB db = db_.db();
        benchCheck(blobGetInfo(db->btBlobInfo, nullptr, ci_, db_.dbi(), db->head.mtag, &bi_), "blobGetInfo");
        makeRows();
    }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Every row's blob overwritten with data (its row id first), one
    // transaction a row.
    void writeAll(std::vector<uint8_t> &data) {
        for (uint64_t row = 1; row <= rows_; ++row) {
            std::memcpy(data.data(), &row, sizeof row);
            const KIV_TRANS tr = startUpdate();
            bind(row);
            benchCheck(blobwrite(bi_, db_.err(), data.data(), data.size()), "blobwrite");
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // Every row's blob read whole into buf and compared with want.
    void readAll(std::vector<uint8_t> &buf, const std::vector<uint8_t> &want) {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartRead(db_.db(), &table_, 1, KIV_FALSE, &tr), "dbStartRead");
        for (uint64_t row = 1; row <= rows_; ++row) {
            bind(row);
            size_t bytes = 0, items = 0;
            benchCheck(blobread(buf.data(), buf.size(), &bytes, &items, bi_, db_.err()), "blobread");
            benchCheck(bytes == size_ && samePattern(buf.data(), want, row) ? sOKAY : eDBCORRUPTED, "core blob bytes");
        }
        benchCheck(transEnd(tr), "transEnd");
    }

  private:
    KIV_TRANS startUpdate() const {
        KIV_TRANS tr = nullptr;
        benchCheck(dbStartUpdate(db_.db(), &table_, 1, KIV_LOCK_NONE, 0, &tr), "dbStartUpdate");
        return tr;
    }
    void bind(uint64_t row) {
        benchCheck(validateBlobInfo(bi_, row, db_.err(), db_.dbi()), "validateBlobInfo");
        benchCheck(bi_->size == size_ ? sOKAY : eDBCORRUPTED, "blob size");
        benchCheck(blobseek(0, B_START, bi_, db_.err()), "blobseek");
    }
    // Rows 1..rows (id = row, b NULL), each given a blob of zeros.
    void makeRows() {
        KIV_ROW_VALUE rv = nullptr;
        benchCheck(rv_create(&rv, ti_, db_.db()->head.mtag), "rv_create");
        KIV_COL_VALUE *id = rv_find_col(rv, sch_find_col_by_name(ti_, "id"));
        KIV_COL_VALUE *b = rv_find_col(rv, ci_);
        benchCheck(id != nullptr && b != nullptr ? sOKAY : eNOTFOUND, "row value entries");
        const std::vector<uint8_t> zeros(size_, 0);
        const KIV_TRANS tr = startUpdate();
        benchCheck(dbiInitializeDrawer(db_.dbi(), sch_drawer(db_.dbi()->sch, sch_tbl_drawer(ti_))), "table drawer");
        KIV_DB db = db_.db();
        for (uint64_t row = 1; row <= rows_; ++row) {
            id->value = KIV_VALUE{};
            id->value.status = vsOKAY;
            id->value.type = KIV_INT32;
            id->value.vt.i32v = static_cast<int32_t>(row);
            b->value = KIV_VALUE{};
            b->value.status = vsNULL;
            b->value.type = KIV_BLOB;
            KIV_SLOT slot = 0;
            benchCheck(create_row(ti_, rv, 0, &slot, KIV_FALSE, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo,
                                  db_.err(), db_.dbi()),
                       "create_row");
            benchCheck(slot == row ? sOKAY : eDBCORRUPTED, "row slot");
            benchCheck(validateBlobInfo(bi_, row, db_.err(), db_.dbi()), "validateBlobInfo");
            benchCheck(blobwrite(bi_, db_.err(), zeros.data(), zeros.size()), "blobwrite");
        }
        benchCheck(transEnd(tr), "transEnd");
        rv_destroy(rv);
    }

    size_t size_;
    uint64_t rows_;
    ScratchDir dir_;
    std::string catalog_;
    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_TABLE_ID table_ = 0;
    SCH_COL_INFO_C ci_ = nullptr;
    BLOB_INFO *bi_ = nullptr;
};

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    Sqlite(size_t size, uint64_t rows) : size_(size), rows_(rows) {
        sqlCheck(sqlite3_open((dir_.path() + "/bt.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=OFF");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE bt(id INTEGER PRIMARY KEY, b BLOB)");
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        sqlite3_stmt *ins = prepare("INSERT INTO bt(id, b) VALUES(?, zeroblob(?))");
        step(begin_, "BEGIN");
        for (uint64_t row = 1; row <= rows_; ++row) {
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(row));
            sqlite3_bind_int64(ins, 2, static_cast<sqlite3_int64>(size_));
            step(ins, "INSERT");
        }
        step(commit_, "COMMIT");
        sqlite3_finalize(ins);
    }
    ~Sqlite() {
        for (sqlite3_stmt *st : {begin_, commit_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    void writeAll(std::vector<uint8_t> &data) {
        for (uint64_t row = 1; row <= rows_; ++row) {
            std::memcpy(data.data(), &row, sizeof row);
            step(begin_, "BEGIN");
            sqlite3_blob *b = open(row, 1);
            sqlCheck(sqlite3_blob_write(b, data.data(), static_cast<int>(data.size()), 0), db_, "sqlite3_blob_write");
            sqlCheck(sqlite3_blob_close(b), db_, "sqlite3_blob_close");
            step(commit_, "COMMIT");
        }
    }

    void readAll(std::vector<uint8_t> &buf, const std::vector<uint8_t> &want) {
        step(begin_, "BEGIN");
        for (uint64_t row = 1; row <= rows_; ++row) {
            sqlite3_blob *b = open(row, 0);
            sqlCheck(sqlite3_blob_read(b, buf.data(), static_cast<int>(buf.size()), 0), db_, "sqlite3_blob_read");
            sqlCheck(sqlite3_blob_close(b), db_, "sqlite3_blob_close");
            sqlCheck(samePattern(buf.data(), want, row) ? SQLITE_OK : SQLITE_CORRUPT, db_, "SQLite blob bytes");
        }
        step(commit_, "COMMIT");
    }

  private:
    sqlite3_blob *open(uint64_t row, int write) {
        sqlite3_blob *b = nullptr;
        sqlCheck(sqlite3_blob_open(db_, "main", "bt", "b", static_cast<sqlite3_int64>(row), write, &b), db_,
                 "sqlite3_blob_open");
        sqlCheck(static_cast<size_t>(sqlite3_blob_bytes(b)) == size_ ? SQLITE_OK : SQLITE_CORRUPT, db_, "blob size");
        return b;
    }

    size_t size_;
    uint64_t rows_;
    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
};
#endif

// ---- the systems side by side ----------------------------------------------

// The databases of one blob size, with the pattern last written to them.
struct World {
    explicit World(size_t s) : size(s), rows(kPassBytes / s), core(s, rows) {}
    size_t size;
    uint64_t rows;
    Core core;
#ifdef KIV_HAVE_SQLITE3
    Sqlite sql{size, rows};
#endif
    int written = -1; // no pattern yet: the blobs hold zeros
    std::vector<uint8_t> data;
    std::vector<uint8_t> buf = std::vector<uint8_t>(size);
    void check() {
        if (written < 0) return;
        const std::vector<uint8_t> want = pattern(size, written);
        core.readAll(buf, want);
#ifdef KIV_HAVE_SQLITE3
        sql.readAll(buf, want);
#endif
    }
};

// Made by a size's first benchmark, dropped after the run; the counter of
// the core's file writes (only its files go through the engine's file
// functions) made before the first.
std::unique_ptr<kivbench::FileCounter> g_counter;
std::map<size_t, std::unique_ptr<World>> g_worlds;

World &world(size_t size) {
    if (!g_counter) g_counter = std::make_unique<kivbench::FileCounter>();
    std::unique_ptr<World> &w = g_worlds[size];
    if (!w) w = std::make_unique<World>(size);
    return *w;
}

void report(benchmark::State &state, const World &w) {
    const std::string unit = "us/blob core";
    state.counters["MiB/s core"] = static_cast<double>(w.size) / (1 << 20) / (state.counters[unit] / 1e6);
#ifdef KIV_HAVE_SQLITE3
    state.counters["MiB/s sqlite"] = static_cast<double>(w.size) / (1 << 20) / (state.counters["us/blob sqlite"] / 1e6);
#endif
    state.SetLabel(std::to_string(w.size >> 10) + " KiB, " + std::to_string(w.rows) + " blobs a pass");
}

void BM_BlobWrite(benchmark::State &state) {
    World &w = world(static_cast<size_t>(state.range(0)));
    // Each round writes pattern r + 1 on both sides (pattern 0 is left to
    // the reads' first check).
    const auto prepare = [&](int r) { w.data = pattern(w.size, r + 1); };
    uint64_t coreBytes = 0;
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) {
                     const uint64_t b0 = kivbench::FileCounter::bytes;
                     w.core.writeAll(w.data);
                     coreBytes += kivbench::FileCounter::bytes - b0;
                 }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { w.sql.writeAll(w.data); }});
#endif
    kivbench::rounds(state, p, static_cast<double>(w.rows), kRounds, "us/blob", 1e6);
    w.written = kRounds;
    w.check();
    report(state, w);
    state.counters["core file bytes/blob byte"] =
        static_cast<double>(coreBytes) / (static_cast<double>(kPassBytes) * kRounds);
}

void BM_BlobRead(benchmark::State &state) {
    World &w = world(static_cast<size_t>(state.range(0)));
    if (w.written < 0) {
        // The writes were filtered out: one pattern written on both sides.
        w.data = pattern(w.size, 1);
        w.core.writeAll(w.data);
#ifdef KIV_HAVE_SQLITE3
        w.sql.writeAll(w.data);
#endif
        w.written = 1;
    }
    const std::vector<uint8_t> want = pattern(w.size, w.written);
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int) { w.core.readAll(w.buf, want); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", nullptr, [&](int) { w.sql.readAll(w.buf, want); }});
#endif
    kivbench::rounds(state, p, static_cast<double>(w.rows), kRounds, "us/blob", 1e6);
    report(state, w);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int64_t s : {int64_t{1} << 10, int64_t{64} << 10, int64_t{1} << 20, int64_t{16} << 20}) b->Arg(s);
}

} // namespace

BENCHMARK(BM_BlobWrite)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlobRead)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_worlds.clear(); g_counter.reset())
