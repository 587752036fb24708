// point_peers.h - LMDB and SQLite holding the (key, id) pairs of the core's
// point-index benchmarks (hash and AVL keys) and of the key benchmarks:
// entries 1..n under the keys keyOf gives, inserted in batches of one
// transaction each; point lookups that check every id; scans in key order,
// of the whole index or of closed key ranges, that count the entries and sum
// their ids; and (SQLite) the index dropped and made again over the table's
// rows. Then the two benchmarks the point benches share, random
// inserts and point lookups, run over the bench's own core index (a Core
// class with insertAll, lookups and verifyLoaded). Neither syncs (LMDB NOSYNC, SQLite WAL with
// synchronous=OFF), as the core's side of those benchmarks does not.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_rounds.h"
#include "bench_scratch.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#ifdef KIV_HAVE_LMDB
#include <lmdb.h>
#endif
#include "peer_check.h"

namespace kivbench {

// The key of entry i.
using KeyOfFcn = int64_t (*)(uint64_t i);

// The closed key range [lo, hi] of a range scan.
struct KeyRange {
    int64_t lo;
    int64_t hi;
};

// What a scan saw: the entries and the sum of their ids.
struct ScanTotal {
    uint64_t entries = 0;
    uint64_t idSum = 0;
    void add(uint64_t id) {
        ++entries;
        idSum += id;
    }
    bool operator==(const ScanTotal &) const = default;
};

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class PointLmdb {
  public:
    PointLmdb(uint64_t entries, uint64_t batch, KeyOfFcn keyOf) : entries_(entries), batch_(batch), keyOf_(keyOf) {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{1} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_open(env_, dir_.path().c_str(), MDB_NOSYNC, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi_), "mdb_dbi_open");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
    ~PointLmdb() { mdb_env_close(env_); }
    PointLmdb(const PointLmdb &) = delete;
    PointLmdb &operator=(const PointLmdb &) = delete;

    void insertAll() {
        for (uint64_t first = 1; first <= entries_; first += batch_) {
            MDB_txn *txn = nullptr;
            lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (uint64_t i = first; i < first + batch_ && i <= entries_; ++i) {
                uint64_t k = static_cast<uint64_t>(keyOf_(i)), id = i;
                MDB_val key{sizeof k, &k}, val{sizeof id, &id};
                lmdbCheck(mdb_put(txn, dbi_, &key, &val, 0), "mdb_put");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    void lookups(const std::vector<uint64_t> &which) {
        MDB_txn *txn = startRead();
        for (uint64_t i : which) {
            uint64_t k = static_cast<uint64_t>(keyOf_(i));
            MDB_val key{sizeof k, &k}, val{};
            lmdbCheck(mdb_get(txn, dbi_, &key, &val), "mdb_get");
            uint64_t id = 0;
            std::memcpy(&id, val.mv_data, sizeof id);
            lmdbCheck(id == i ? MDB_SUCCESS : MDB_CORRUPTED, "lookup id");
            sink_ += id;
        }
        mdb_txn_abort(txn);
    }

    // Every entry in key order: MDB_FIRST, then MDB_NEXT to the end.
    ScanTotal fullScan() {
        ScanTotal t;
        walk([&](MDB_cursor *cur) {
            MDB_val key{}, val{};
            int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST);
            for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) t.add(idOf(val));
            lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get");
        });
        return t;
    }

    // The entries of each range in key order, one cursor in one read
    // transaction: MDB_SET_RANGE at lo, then MDB_NEXT while the key is at
    // most hi.
    ScanTotal rangeScans(const std::vector<KeyRange> &ranges) {
        ScanTotal t;
        walk([&](MDB_cursor *cur) {
            for (const KeyRange &r : ranges) {
                uint64_t lo = static_cast<uint64_t>(r.lo);
                MDB_val key{sizeof lo, &lo}, val{};
                int rc = mdb_cursor_get(cur, &key, &val, MDB_SET_RANGE);
                for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
                    uint64_t k = 0;
                    std::memcpy(&k, key.mv_data, sizeof k);
                    if (k > static_cast<uint64_t>(r.hi)) break;
                    t.add(idOf(val));
                }
                lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get");
            }
        });
        return t;
    }

    // The sum of the ids looked up, so that no lookup is optimised away.
    uint64_t sink() const { return sink_; }

  private:
    static uint64_t idOf(const MDB_val &val) {
        uint64_t id = 0;
        std::memcpy(&id, val.mv_data, sizeof id);
        return id;
    }
    template <class F>
    void walk(F &&f) {
        MDB_txn *txn = startRead();
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, dbi_, &cur), "mdb_cursor_open");
        f(cur);
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
    }
    MDB_txn *startRead() {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        return txn;
    }

    uint64_t entries_, batch_;
    KeyOfFcn keyOf_;
    ScratchDir dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi dbi_ = 0;
    uint64_t sink_ = 0;
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class PointSqlite : public SqliteConn {
  public:
    PointSqlite(uint64_t entries, uint64_t batch, KeyOfFcn keyOf) : entries_(entries), batch_(batch), keyOf_(keyOf) {
        sqlCheck(sqlite3_open((dir_.path() + "/t.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=OFF");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER)");
        createIndex();
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        insert_ = prepare("INSERT INTO t(id, k) VALUES(?, ?)");
        point_ = prepare("SELECT id FROM t WHERE k = ?");
        full_ = prepare("SELECT id FROM t ORDER BY k");
        range_ = prepare("SELECT id FROM t WHERE k BETWEEN ? AND ? ORDER BY k");
    }
    ~PointSqlite() {
        for (sqlite3_stmt *st : {begin_, commit_, insert_, point_, full_, range_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    PointSqlite(const PointSqlite &) = delete;
    PointSqlite &operator=(const PointSqlite &) = delete;

    void insertAll() {
        for (uint64_t first = 1; first <= entries_; first += batch_) {
            step(begin_, "BEGIN");
            for (uint64_t i = first; i < first + batch_ && i <= entries_; ++i) {
                sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(i));
                sqlite3_bind_int64(insert_, 2, keyOf_(i));
                step(insert_, "insert");
            }
            step(commit_, "COMMIT");
        }
    }

    void lookups(const std::vector<uint64_t> &which) {
        step(begin_, "BEGIN");
        for (uint64_t i : which) {
            sqlite3_bind_int64(point_, 1, keyOf_(i));
            sqlCheck(sqlite3_step(point_) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR, db_, "point select");
            const auto id = static_cast<uint64_t>(sqlite3_column_int64(point_, 0));
            sqlCheck(id == i ? SQLITE_OK : SQLITE_ERROR, db_, "lookup id");
            sink_ += id;
            sqlite3_reset(point_);
        }
        step(commit_, "COMMIT");
    }

    // Every entry in key order through the index on k (SELECT id ORDER BY
    // k), in one read transaction.
    ScanTotal fullScan() {
        ScanTotal t;
        step(begin_, "BEGIN");
        rows(full_, t);
        step(commit_, "COMMIT");
        return t;
    }

    // The entries of each range through the index on k (SELECT id WHERE k
    // BETWEEN lo AND hi ORDER BY k), in one read transaction.
    ScanTotal rangeScans(const std::vector<KeyRange> &ranges) {
        ScanTotal t;
        step(begin_, "BEGIN");
        for (const KeyRange &r : ranges) {
            sqlite3_bind_int64(range_, 1, r.lo);
            sqlite3_bind_int64(range_, 2, r.hi);
            rows(range_, t);
        }
        step(commit_, "COMMIT");
        return t;
    }

    // The index on k dropped, and made again over the table's rows (each
    // its own transaction).
    void dropIndex() { exec("DROP INDEX t_k"); }
    void createIndex() { exec("CREATE INDEX t_k ON t(k)"); }

    uint64_t sink() const { return sink_; }

  private:
    void rows(sqlite3_stmt *st, ScanTotal &t) {
        int rc = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) t.add(static_cast<uint64_t>(sqlite3_column_int64(st, 0)));
        sqlCheck(rc, db_, "scan");
        sqlite3_reset(st);
    }

    uint64_t entries_, batch_;
    KeyOfFcn keyOf_;
    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *point_ = nullptr;
    sqlite3_stmt *full_ = nullptr;
    sqlite3_stmt *range_ = nullptr;
    uint64_t sink_ = 0;
};
#endif

// What a point benchmark runs: entries 1..entries under keyOf, inserted in
// batches, looked up lookups at a time.
struct PointSpec {
    uint64_t entries;
    uint64_t batch;
    KeyOfFcn keyOf;
    uint32_t lookups;
    int insertRounds;
    int readRounds;
};

// The loaded indexes the reads run on: those of the insert benchmark's last
// round, or loaded here when that benchmark was filtered out.
template <class Core>
struct PointWorld {
    explicit PointWorld(const PointSpec &s) : spec(s) {}
    PointSpec spec;
    std::unique_ptr<Core> core;
#ifdef KIV_HAVE_LMDB
    std::unique_ptr<PointLmdb> lmdb;
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<PointSqlite> sql;
#endif

#ifdef KIV_HAVE_LMDB
    std::unique_ptr<PointLmdb> newLmdb() const {
        return std::make_unique<PointLmdb>(spec.entries, spec.batch, spec.keyOf);
    }
#endif
#ifdef KIV_HAVE_SQLITE3
    std::unique_ptr<PointSqlite> newSqlite() const {
        return std::make_unique<PointSqlite>(spec.entries, spec.batch, spec.keyOf);
    }
#endif

    void load() {
        if (!core) {
            core = std::make_unique<Core>();
            core->insertAll();
        }
#ifdef KIV_HAVE_LMDB
        if (!lmdb) {
            lmdb = newLmdb();
            lmdb->insertAll();
        }
#endif
#ifdef KIV_HAVE_SQLITE3
        if (!sql) {
            sql = newSqlite();
            sql->insertAll();
        }
#endif
    }
};

// Every entry inserted into an empty index, the systems in rounds; a pass's
// prepare drops the previous round's index before it makes an empty one, so
// that two copies are never held at once. The core's last index is verified.
template <class Core>
void pointInserts(benchmark::State &state, PointWorld<Core> &w) {
    std::vector<Pass> p;
    p.push_back({"core",
                 [&](int) {
                     w.core.reset();
                     w.core = std::make_unique<Core>();
                 },
                 [&](int) { w.core->insertAll(); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb",
                 [&](int) {
                     w.lmdb.reset();
                     w.lmdb = w.newLmdb();
                 },
                 [&](int) { w.lmdb->insertAll(); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite",
                 [&](int) {
                     w.sql.reset();
                     w.sql = w.newSqlite();
                 },
                 [&](int) { w.sql->insertAll(); }});
#endif
    rounds(state, p, static_cast<double>(w.spec.entries), w.spec.insertRounds, "ns/insert", 1e9);
    w.core->verifyLoaded();
}

// Random point lookups over the loaded indexes, the systems in rounds.
template <class Core>
void pointLookups(benchmark::State &state, PointWorld<Core> &w) {
    w.load();
    std::vector<uint64_t> which;
    const auto prepare = [&](int r) {
        which = pointSample(w.spec.lookups, 700u + static_cast<uint32_t>(r), w.spec.entries);
    };
    std::vector<Pass> p;
    p.push_back({"core", prepare, [&](int) { w.core->lookups(which); }});
#ifdef KIV_HAVE_LMDB
    p.push_back({"lmdb", prepare, [&](int) { w.lmdb->lookups(which); }});
#endif
#ifdef KIV_HAVE_SQLITE3
    p.push_back({"sqlite", prepare, [&](int) { w.sql->lookups(which); }});
#endif
    rounds(state, p, w.spec.lookups, w.spec.readRounds, "ns/lookup", 1e9);
}

} // namespace kivbench
