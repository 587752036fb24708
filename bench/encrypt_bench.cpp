// encrypt_bench.cpp - a full re-encryption of a database through the core
// (dbDoEncrypt with full set: every stored item read, deciphered,
// enciphered with a new drawer key and written back, one durable commit per
// drawer), beside SQLite's VACUUM INTO of the same rows (every row read and
// written to a new database file), on disk.
//
// The rows: 100,000 rows of the core's table kv (an int32 and a char(96),
// about 100 bytes) written to an embedded file server (durability=DURABLE),
// stored expanded and uncompressed, with item zero of each drawer; in
// SQLite the same row bytes as BLOBs under INTEGER PRIMARY KEY keys (WAL,
// synchronous=FULL). The core's encryption objects are a one-byte XOR
// cipher made here (the encryption library's ciphers are not part of the
// core), so the figure is that of the rewrite, not of a cipher; each round
// re-encrypts to the other of two objects. SQLite writes into a file that
// its pass's preparation (not timed) has removed.
//
// kRounds rounds; a round runs one pass of each system, the order rotated
// each round; the counters are the medians of each system's time per row
// and of the per-round ratio core/sqlite (above 1 the core is slower).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_main.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "tx/guard/tfs_guard.h"
#include "base/stored/encrypt_head.h"
#include "base/stored/item_frame.h"
#include "base/stored/row.h"
#include "core/trans/trans.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

// The benchmark's encryption object: XOR with one key byte.
struct KIV_ENCRYPT_S {
    KIV_ENCRYPT_HEAD head;
    uint8_t key;
};
static_assert(offsetof(KIV_ENCRYPT_S, head) == 0);

namespace {

using kivbench::Pass;
#ifdef KIV_HAVE_SQLITE3
using kivbench::sqlCheck;
#endif

constexpr KIV_SLOT kRows = 100000;
constexpr int kRounds = 5;

using kivbench::kKvCatalog;

// ---- the XOR object ----------------------------------------------------------

void xorBytes(void *data, uint8_t *bytes, uint32_t len) {
    const uint8_t k = *static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < len; ++i) bytes[i] ^= k;
}
int32_t checkKey(void *data, const uint8_t *check) {
    const auto want = static_cast<uint8_t>(~*static_cast<const uint8_t *>(data));
    for (int i = 0; i < 16; ++i)
        if (check[i] != want) return 0;
    return 1;
}
int32_t setCheck(const void *data, void *check) {
    std::memset(check, static_cast<uint8_t>(~*static_cast<const uint8_t *>(data)), 16);
    return 0;
}
void addHolder(KIV_ENCRYPT, const DB_ENC_OBJ_S *) {}
void removeHolder(KIV_ENCRYPT, const DB_ENC_OBJ_S *) {}
void deleteObject(KIV_ENCRYPT enc) { delete enc; }
KIV_RETCODE fromDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t size, KIV_ENCRYPT *out);

KIV_ENCRYPT makeObject(KIV_ENC_TYPE type, uint8_t key) {
    auto *e = new KIV_ENCRYPT_S{};
    e->key = key;
    KIV_ENCRYPT_HEAD &h = e->head;
    h.data = &e->key;
    h.decFcn = h.encFcn = xorBytes;
    h.chkFcn = checkKey;
    h.setFcn = setCheck;
    h.delFcn = deleteObject;
    h.addObjFcn = addHolder;
    h.removeObjFcn = removeHolder;
    h.creDigFcn = fromDigest;
    h.creFcn = [](KIV_ENC_TYPE t, const void *bytes, size_t n, KIV_ENCRYPT *out) -> KIV_RETCODE {
        uint8_t k = 0;
        for (size_t i = 0; i < n; ++i) k = static_cast<uint8_t>(k ^ static_cast<const uint8_t *>(bytes)[i]);
        *out = makeObject(t, k != 0 ? k : 0xA5);
        return sOKAY;
    };
    h.type = type;
    h.digestSize = 20;
    h.digest[0] = key;
    return e;
}
KIV_RETCODE fromDigest(KIV_ENC_TYPE type, const uint8_t *digest, uint32_t, KIV_ENCRYPT *out) {
    *out = makeObject(type, digest[0]);
    return sOKAY;
}

// ---- the core --------------------------------------------------------------

class Core {
  public:
    explicit Core(const std::string &dir) : db_(dir, kKvCatalog, "storage=ONDISK;durability=DURABLE") {
        db_.open();
        db_.db()->config.item_format = KIV_ITEM_FORMAT_EXPANDED;
        db_.db()->config.obj_compress_method = KIV_COMPRESS_NONE;
        ti_ = sch_find_table_by_name(db_.dbi()->sch, "kv", nullptr);
        benchCheck(ti_ != nullptr ? sOKAY : eNOTFOUND, "table kv");
        drawer_ = sch_tbl_drawer(ti_);
        objects_[0].reset(makeObject(KIV_ENC_AES128, 0x5A));
        objects_[1].reset(makeObject(KIV_ENC_AES128, 0x3C));
        benchCheck(tfsSetupEncryption(db_.tfs(), objects_[0].get()), "tfsSetupEncryption");
        load();
    }
    ~Core() {
        enc_close(db_.db());
        if (db_.db()->prand != nullptr) psp_randDestroy(db_.db()->prand);
        db_.db()->prand = nullptr;
        db_.close();
    }
    // The stored bytes of one row (the same for both systems).
    const std::vector<uint8_t> &value(KIV_SLOT slot) {
        rowBytes(slot);
        return bytes_;
    }
    void reencrypt(int round) { benchCheck(dbDoEncrypt(db_.db(), objects_[round % 2].get(), KIV_TRUE), "dbDoEncrypt"); }
    // Stops the program unless the last row reads back from the file server
    // under the drawer's present key.
    void verify() {
        benchCheck(dbiClearDrawerCache(db_.dbi(), drawer_), "dbiClearDrawerCache");
        KIV_ROW *row = nullptr;
        ITEMHNDL h = nullptr;
        benchCheck(dio_get_row(ti_, kRows, PGHOLD_R, &row, &h, nullptr, db_.err(), db_.dbi()), "dio_get_row");
        uint32_t mark = 0;
        std::memcpy(&mark, static_cast<const uint8_t *>(row->row_data) + row->data_len - sizeof mark, sizeof mark);
        dio_release(h);
        benchCheck(mark == kRows ? sOKAY : eDBCORRUPTED, "row read back");
    }

  private:
    struct Deleter {
        void operator()(KIV_ENCRYPT e) const { delete e; }
    };

    // The stored bytes of the row in slot (the slot in its last four bytes).
    void rowBytes(KIV_SLOT slot) { bytes_ = db_.rowFrame(ti_, slot); }

    // Item zero of every drawer through the item cache (the row drawer's
    // counting every row), then the rows written to the server directly,
    // 1,000 a write, committed.
    void load() {
        DB_INSTANCE *dbi = db_.dbi();
        for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(dbi->sch, nullptr, KIV_FORWARD); d != nullptr;
             d = sch_iterate_all_drawers(dbi->sch, d, KIV_FORWARD)) {
            KIV_DRAWER id = d->ndx;
            KIV_DB_OBJ *o = nullptr;
            ITEMHNDL h = nullptr;
            benchCheck(dio_new_item(&id, id, 0, dio_create_iz, &o, &h, db_.err(), dbi), "item zero");
            if (id == drawer_) {
                o->obj.iz.total = kRows;
                o->obj.iz.next = kRows + 1;
            }
            benchCheck(dio_write(h), "dio_write");
        }
        benchCheck(dio_flush(db_.db()), "dio_flush");
        db_.writeRowsDirect(ti_, kRows, kRows);
    }

    kivbench::CoreDb db_;
    SCH_TBL_INFO_C ti_ = nullptr;
    KIV_DRAWER drawer_ = 0;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<KIV_ENCRYPT_S, Deleter> objects_[2];
};

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    Sqlite(const std::string &dir, Core &core) : dir_(dir) {
        sqlCheck(sqlite3_open((dir_ + "/kv.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE kv(k INTEGER PRIMARY KEY, v BLOB)");
        exec("BEGIN");
        sqlite3_stmt *ins = nullptr;
        sqlCheck(sqlite3_prepare_v2(db_, "INSERT INTO kv VALUES(?, ?)", -1, &ins, nullptr), db_, "prepare");
        for (KIV_SLOT s = 1; s <= kRows; ++s) {
            const std::vector<uint8_t> &v = core.value(s);
            sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(s));
            sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            sqlCheck(sqlite3_step(ins), db_, "insert");
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ~Sqlite() { sqlite3_close(db_); }
    void removeCopy() { (void)::unlink(copy().c_str()); }
    void vacuumInto() { exec(("VACUUM INTO '" + copy() + "'").c_str()); }

  private:
    std::string copy() const { return dir_ + "/copy.db"; }
    std::string dir_;
};
#endif

// ---- the systems side by side ----------------------------------------------

// A directory made under the scratch directory.
std::string made(const std::string &path) {
    benchCheck(::mkdir(path.c_str(), 0755) == 0 ? sOKAY : eSYS_ERROR, "mkdir");
    return path;
}

struct World {
    ScratchDir dir;
    Core core{made(dir.path() + "/core")};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sql{made(dir.path() + "/sqlite"), core};
#endif
};

std::unique_ptr<World> g_world;

World &world() {
    if (!g_world) g_world = std::make_unique<World>();
    return *g_world;
}

void BM_FullReencryption(benchmark::State &state) {
    World &w = world();
    std::vector<Pass> p;
    p.push_back({"core", nullptr, [&](int r) { w.core.reencrypt(r); }});
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", [&](int) { w.sql.removeCopy(); }, [&](int) { w.sql.vacuumInto(); }});
#endif
    kivbench::rounds(state, p, double{kRows}, kRounds, "ns/row", 1e9);
    w.core.verify();
}

} // namespace

BENCHMARK(BM_FullReencryption)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KIV_BENCH_MAIN_THEN(g_world.reset())
