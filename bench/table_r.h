// table_r.h - table r of the row benchmarks on the core and its peers:
// about 100 bytes a row, an int64 k under a unique B-tree primary key, an
// int64 a under a non-unique B-tree key, and an 80-byte character column c
// (79 characters and the terminator). Row i has k = keyOfEntry(i) (key_rows.h:
// distinct keys in random order); its a and text depend on the row's
// version: 0 as inserted (a = keyOfEntry(i + 2^32)), 1 after an update of a
// and c (a = keyOfEntry(i + 2^33), another text).
//
//  the core    r (k INT64 PRIMARY KEY, a INT64, c CHAR(80), KEY (a)), its
//              catalog generated from that DDL (CoreTables); each row a row
//              value given to create_row (slot 0: the drawer's next slot,
//              so row i is in slot i) in an update transaction write-locking
//              r, committed by transEnd.
//  SQLite      r(k INTEGER PRIMARY KEY, a INTEGER, c TEXT) with an index r_a
//              on a; WAL with synchronous=FULL (the WAL synced at every
//              commit), a 256 MiB page cache; prepared statements between
//              prepared BEGIN and COMMIT.
//  LMDB        two sub-databases in one environment with the default flags
//              (synced at every commit): rows (integer key k, the 96 bytes
//              k, a, c) and by_a (integer key a, duplicate integer values
//              k), both changed in the same write transaction.
//
// Each system loads rows 1..n in transactions of batch rows (insert),
// updates rows to version 1 in a given order, each found by its k (update:
// the core through its primary key and update_row, SQLite by UPDATE, LMDB
// by hand over both sub-databases), and checks that it holds rows 1..n of
// one version (check): every row's columns and every entry of both indexes,
// so that a fast but wrong pass stops the program. Each can be closed and
// opened again on its files (reopen: the core's handle, LMDB's environment,
// SQLite's connection), its caches then empty, for cold reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_check.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_tables.h"
#include "key_rows.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#ifdef KIV_HAVE_LMDB
#include <lmdb.h>
#endif
#include "peer_check.h"

namespace kivbench {

constexpr size_t kRTextBytes = 80; // with the terminator

inline const char *const kRDdl = "CREATE TABLE r (k INT64 PRIMARY KEY, a INT64, c CHAR(80), KEY (a));\n";

// Row i of table r.
struct RRow {
    int64_t k = 0;
    int64_t a = 0;
    char c[kRTextBytes] = {};
};

// The 79 characters of a row's text: the prefix and the row number, then
// letters running from one that the row number and shift choose.
inline void rowText(char (&c)[kRTextBytes], const char *prefix, uint64_t i, uint64_t shift) {
    std::snprintf(c, sizeof c, "%s %012llu ", prefix, static_cast<unsigned long long>(i));
    for (size_t n = std::strlen(c); n + 1 < sizeof c; ++n) c[n] = static_cast<char>('a' + (i + n + shift) % 26);
    c[sizeof c - 1] = '\0';
}

inline RRow rRowOf(uint64_t i, int version = 0) {
    RRow r;
    r.k = keyOfEntry(i);
    r.a = keyOfEntry(i + (uint64_t{version == 0 ? 1u : 2u} << 32));
    rowText(r.c, version == 0 ? "row" : "upd", i, version == 0 ? 0 : 7);
    return r;
}

// The row number of a stored k that must be one of rows 1..rows.
inline uint64_t rRowNumber(int64_t k, uint64_t rows) {
    const uint64_t i = entryOfKey(k);
    benchCheck(i >= 1 && i <= rows ? sOKAY : eDBCORRUPTED, "key of a row");
    return i;
}

// ---- the core --------------------------------------------------------------

class CoreR {
  public:
    // Durable on disk, as the peers; the item cache holds every row and node
    // of a pass of a million rows.
    explicit CoreR(uint32_t cacheObjects = 3000000) : t_(kRDdl, cacheObjects, "storage=ONDISK;durability=DURABLE") {
        find();
    }
    CoreR(const CoreR &) = delete;
    CoreR &operator=(const CoreR &) = delete;

    // The handle closed and opened again (empty caches), between run while
    // it is closed; the table, columns, keys and row values found again.
    void reopen(const std::function<void()> &between) {
        rv_.reset();
        up_.reset();
        t_.reopen(between);
        find();
    }

    // Rows first..last, batch rows a transaction.
    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            const KIV_TRANS tr = t_.startUpdate({ti_});
            for (uint64_t i = b; i < b + batch && i <= last; ++i) insertRow(i);
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // The rows of order (row numbers) updated to version 1 in that order,
    // batch a transaction: each found through k, its new row made of the
    // stored one with a and c changed (rv_update), given to update_row.
    void update(const std::vector<uint64_t> &order, uint64_t batch) {
        kivbench::KeyFinder byK(t_, keyK_);
        for (size_t b = 0; b < order.size(); b += batch) {
            const KIV_TRANS tr = t_.startUpdate({ti_});
            for (size_t n = b; n < b + batch && n < order.size(); ++n) {
                row_ = rRowOf(order[n], 1);
                const KIV_SLOT slot = byK.first(row_.k);
                benchCheck(slot != 0 ? sOKAY : eNOTFOUND, "row of k");
                const KIV_COLUMN_VALUE changed[] = {{sch_col_constant(colA_), int64Value(row_.a)},
                                                    {sch_col_constant(colC_), charValue(row_.c, kRTextBytes)}};
                up_->refill(slot, changed, 2);
                t_.updateRow(ti_, slot, up_->rv());
            }
            benchCheck(transEnd(tr), "transEnd");
        }
    }

    // Rows 1..rows of the version: the row total, each row's columns, both
    // keys' entries (btree_check) and each row found through its a.
    void check(uint64_t rows, int version) {
        const KIV_TRANS tr = t_.startRead({ti_});
        benchCheck(t_.rowTotal(ti_) == rows ? sOKAY : eDBCORRUPTED, "core row total");
        benchCheck(t_.keyEntries(keyK_) == rows && t_.keyEntries(keyA_) == rows ? sOKAY : eDBCORRUPTED,
                   "core key entries");
        KeyFinder byA(t_, keyA_);
        for (uint64_t i = 1; i <= rows; ++i) {
            const RRow want = rRowOf(i, version);
            {
                const CoreTables::Row row(t_, ti_, i);
                benchCheck(row.int64(colK_) == want.k && row.int64(colA_) == want.a && row.text(colC_) == want.c
                               ? sOKAY
                               : eDBCORRUPTED,
                           "core row");
            }
            benchCheck(byA.first(want.a) == i ? sOKAY : eDBCORRUPTED, "core entry of a");
        }
        benchCheck(transEnd(tr), "transEnd");
    }

    CoreTables &tables() { return t_; }
    const CoreTables &tables() const { return t_; }
    SCH_TBL_INFO_C table() const { return ti_; }
    SCH_COL_INFO_C colK() const { return colK_; }
    SCH_COL_INFO_C colA() const { return colA_; }
    SCH_COL_INFO_C colC() const { return colC_; }
    SCH_KEY_INFO_C keyK() const { return keyK_; }
    SCH_KEY_INFO_C keyA() const { return keyA_; }

    // Row struct of r at one byte per UTF-8 character, as an application
    // declares it: the columns at their offsets (c: its characters and a
    // terminator), then one has-value byte for each nullable column (a, c).
    struct Struct {
        int64_t k;
        int64_t a;
        char c[kRTextBytes + 1];
        KIV_HAS_VALUE_T hasA;
        KIV_HAS_VALUE_T hasC;
    };
    // The struct's layout against the schema's, for a handle reading with
    // bytes_per_utf8_char=1.
    void checkStructLayout() const {
        const auto at = [](SCH_COL_INFO_C ci) {
            uint32_t len = 0;
            const uint32_t off = sch_col_offset_with_mult(ci, 1, &len);
            return std::pair<uint32_t, uint32_t>(off, len);
        };
        using P = std::pair<uint32_t, uint32_t>;
        const bool same = at(colK_) == P(offsetof(Struct, k), 8) && at(colA_) == P(offsetof(Struct, a), 8) &&
                          at(colC_) == P(offsetof(Struct, c), kRTextBytes + 1) &&
                          sch_tbl_has_value_offset_with_mult(ti_, 1) == offsetof(Struct, hasA) &&
                          sch_tbl_byte_len_ex(ti_, 1) == sizeof(Struct);
        benchCheck(same ? sOKAY : eBADDATALEN, "row struct layout");
    }

  private:
    void find() {
        ti_ = t_.table("r");
        colK_ = CoreTables::column(ti_, "k");
        colA_ = CoreTables::column(ti_, "a");
        colC_ = CoreTables::column(ti_, "c");
        keyK_ = CoreTables::btreeKeyOn(ti_, "k");
        keyA_ = CoreTables::btreeKeyOn(ti_, "a");
        benchCheck(sch_tbl_num_keys(ti_) == 2 ? sOKAY : eINVARG, "two keys");
        rv_.emplace(t_, ti_);
        up_.emplace(t_, ti_);
        entK_ = rv_->entry(colK_);
        entA_ = rv_->entry(colA_);
        entC_ = rv_->entry(colC_);
    }
    void insertRow(uint64_t i) {
        row_ = rRowOf(i);
        rv_->set(entK_, int64Value(row_.k));
        rv_->set(entA_, int64Value(row_.a));
        rv_->set(entC_, charValue(row_.c, kRTextBytes));
        KIV_DB db = t_.db();
        KIV_SLOT slot = 0;
        benchCheck(create_row(ti_, rv_->rv(), 0, &slot, KIV_FALSE, db->btKeyInfo, db->btJoinInfo, db->btBlobInfo,
                              t_.err(), t_.dbi()),
                   "create_row");
        benchCheck(slot == i ? sOKAY : eDBCORRUPTED, "row slot");
    }

    CoreTables t_;
    SCH_TBL_INFO_C ti_ = nullptr;
    SCH_COL_INFO_C colK_ = nullptr, colA_ = nullptr, colC_ = nullptr;
    SCH_KEY_INFO_C keyK_ = nullptr, keyA_ = nullptr;
    std::optional<CoreRowValue> rv_; // the rows inserted
    std::optional<CoreRowValue> up_; // the rows updated
    KIV_COL_INDEX entK_ = 0, entA_ = 0, entC_ = 0;
    RRow row_;
};

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class LmdbR {
  public:
    LmdbR() { open(); }
    ~LmdbR() { mdb_env_close(env_); }
    LmdbR(const LmdbR &) = delete;
    LmdbR &operator=(const LmdbR &) = delete;

    // The environment closed (its map gone) and opened again, between run
    // while it is closed.
    void reopen(const std::function<void()> &between) {
        mdb_env_close(env_);
        env_ = nullptr;
        between();
        open();
    }
    const std::string &dir() const { return dir_.path(); }

    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            MDB_txn *txn = nullptr;
            lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                RRow r = rRowOf(i);
                MDB_val k{sizeof r.k, &r.k}, v{sizeof r, &r}, a{sizeof r.a, &r.a};
                lmdbCheck(mdb_put(txn, rows_, &k, &v, MDB_NOOVERWRITE), "mdb_put rows");
                lmdbCheck(mdb_put(txn, byA_, &a, &k, 0), "mdb_put by_a");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    // The rows of order (row numbers) updated to version 1 in that order,
    // batch a transaction: the stored row read for its old a, that entry of
    // by_a replaced by the new one, the row rewritten.
    void update(const std::vector<uint64_t> &order, uint64_t batch) {
        for (size_t b = 0; b < order.size(); b += batch) {
            MDB_txn *txn = nullptr;
            lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
            for (size_t n = b; n < b + batch && n < order.size(); ++n) {
                RRow r = rRowOf(order[n], 1);
                MDB_val k{sizeof r.k, &r.k}, v{};
                lmdbCheck(mdb_get(txn, rows_, &k, &v), "mdb_get rows");
                int64_t oldA = 0;
                std::memcpy(&oldA, static_cast<const char *>(v.mv_data) + offsetof(RRow, a), sizeof oldA);
                MDB_val a{sizeof oldA, &oldA};
                lmdbCheck(mdb_del(txn, byA_, &a, &k), "mdb_del by_a");
                a.mv_data = &r.a;
                lmdbCheck(mdb_put(txn, byA_, &a, &k, 0), "mdb_put by_a");
                v = MDB_val{sizeof r, &r};
                lmdbCheck(mdb_put(txn, rows_, &k, &v, 0), "mdb_put rows");
            }
            lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
        }
    }

    // Every row holds its version's values, and by_a holds exactly the
    // pairs (a, k) of the rows.
    void check(uint64_t rows, int version) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        for (MDB_dbi d : {rows_, byA_}) {
            MDB_stat st{};
            lmdbCheck(mdb_stat(txn, d, &st), "mdb_stat");
            lmdbCheck(st.ms_entries == rows ? MDB_SUCCESS : MDB_CORRUPTED, "LMDB entries");
        }
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, rows_, &cur), "mdb_cursor_open");
        MDB_val k{}, v{};
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
            lmdbCheck(rc, "mdb_cursor_get rows");
            RRow got;
            lmdbCheck(v.mv_size == sizeof got ? MDB_SUCCESS : MDB_CORRUPTED, "row size");
            std::memcpy(&got, v.mv_data, sizeof got);
            const RRow want = rRowOf(rRowNumber(got.k, rows), version);
            lmdbCheck(std::memcmp(&got, &want, sizeof got) == 0 ? MDB_SUCCESS : MDB_CORRUPTED, "LMDB row");
        }
        mdb_cursor_close(cur);
        lmdbCheck(mdb_cursor_open(txn, byA_, &cur), "mdb_cursor_open");
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc != MDB_NOTFOUND;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
            lmdbCheck(rc, "mdb_cursor_get by_a");
            int64_t a = 0, rk = 0;
            std::memcpy(&a, k.mv_data, sizeof a);
            std::memcpy(&rk, v.mv_data, sizeof rk);
            lmdbCheck(rRowOf(rRowNumber(rk, rows), version).a == a ? MDB_SUCCESS : MDB_CORRUPTED, "LMDB by_a");
        }
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
    }

  protected:
    ScratchDir dir_;
    MDB_env *env_ = nullptr;
    MDB_dbi rows_ = 0, byA_ = 0;

  private:
    // The environment with the default (synced) flags, and both
    // sub-databases (made when missing).
    void open() {
        lmdbCheck(mdb_env_create(&env_), "mdb_env_create");
        lmdbCheck(mdb_env_set_mapsize(env_, size_t{4} << 30), "mdb_env_set_mapsize");
        lmdbCheck(mdb_env_set_maxdbs(env_, 2), "mdb_env_set_maxdbs");
        lmdbCheck(mdb_env_open(env_, dir_.path().c_str(), 0, 0644), "mdb_env_open");
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
        lmdbCheck(mdb_dbi_open(txn, "rows", MDB_CREATE | MDB_INTEGERKEY, &rows_), "mdb_dbi_open rows");
        lmdbCheck(
            mdb_dbi_open(txn, "by_a", MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &byA_),
            "mdb_dbi_open by_a");
        lmdbCheck(mdb_txn_commit(txn), "mdb_txn_commit");
    }
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SqliteR : public SqliteConn {
  public:
    SqliteR() {
        open();
        exec("CREATE TABLE r(k INTEGER PRIMARY KEY, a INTEGER, c TEXT)");
        exec("CREATE INDEX r_a ON r(a)");
        prepareAll();
    }
    ~SqliteR() { close(); }
    SqliteR(const SqliteR &) = delete;
    SqliteR &operator=(const SqliteR &) = delete;

    // The connection closed (its page cache gone; the last connection's
    // close checkpoints the WAL) and opened again, between run while it is
    // closed. A subclass finalizes its own statements first.
    void reopen(const std::function<void()> &between) {
        close();
        between();
        open();
        prepareAll();
    }
    const std::string &dir() const { return dir_.path(); }

    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        for (uint64_t b = first; b <= last; b += batch) {
            step(begin_, "BEGIN");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                const RRow r = rRowOf(i);
                sqlite3_bind_int64(insert_, 1, r.k);
                sqlite3_bind_int64(insert_, 2, r.a);
                sqlite3_bind_text(insert_, 3, r.c, static_cast<int>(kRTextBytes - 1), SQLITE_STATIC);
                step(insert_, "INSERT");
            }
            step(commit_, "COMMIT");
        }
    }

    // The rows of order updated to version 1 in that order, batch a
    // transaction, each by its k; each update changes one row.
    void update(const std::vector<uint64_t> &order, uint64_t batch) {
        for (size_t b = 0; b < order.size(); b += batch) {
            step(begin_, "BEGIN");
            for (size_t n = b; n < b + batch && n < order.size(); ++n) {
                const RRow r = rRowOf(order[n], 1);
                sqlite3_bind_int64(update_, 1, r.a);
                sqlite3_bind_text(update_, 2, r.c, static_cast<int>(kRTextBytes - 1), SQLITE_STATIC);
                sqlite3_bind_int64(update_, 3, r.k);
                step(update_, "UPDATE");
                sqlCheck(sqlite3_changes(db_) == 1 ? SQLITE_OK : SQLITE_CORRUPT, db_, "UPDATE changes");
            }
            step(commit_, "COMMIT");
        }
    }

    // Every row holds its version's values; the index on a holds the rows'
    // a (their count and sum read through it).
    void check(uint64_t rows, int version) {
        uint64_t sumA = 0, seen = 0;
        sqlite3_stmt *st = prepare("SELECT k, a, c FROM r");
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const RRow want = rRowOf(rRowNumber(sqlite3_column_int64(st, 0), rows), version);
            const auto *c = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
            sqlCheck(sqlite3_column_int64(st, 1) == want.a && c != nullptr && std::strcmp(c, want.c) == 0
                         ? SQLITE_OK
                         : SQLITE_CORRUPT,
                     db_, "SQLite row");
            sumA += static_cast<uint64_t>(want.a);
            ++seen;
        }
        sqlCheck(rc, db_, "SELECT");
        sqlite3_finalize(st);
        st = prepare("SELECT count(*), sum(a) FROM r INDEXED BY r_a WHERE a >= 0");
        sqlCheck(sqlite3_step(st), db_, "sum");
        const bool indexOk = static_cast<uint64_t>(sqlite3_column_int64(st, 0)) == rows &&
                             static_cast<uint64_t>(sqlite3_column_int64(st, 1)) == sumA;
        sqlite3_finalize(st);
        sqlCheck(seen == rows && indexOk ? SQLITE_OK : SQLITE_CORRUPT, db_, "SQLite rows");
    }

  protected:
    ScratchDir dir_;
    sqlite3_stmt *begin_ = nullptr;
    sqlite3_stmt *commit_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *update_ = nullptr;

  private:
    // WAL with synchronous=FULL and a 256 MiB page cache.
    void open() {
        sqlCheck(sqlite3_open((dir_.path() + "/r.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
    }
    void prepareAll() {
        begin_ = prepare("BEGIN");
        commit_ = prepare("COMMIT");
        insert_ = prepare("INSERT INTO r(k, a, c) VALUES(?, ?, ?)");
        update_ = prepare("UPDATE r SET a = ?, c = ? WHERE k = ?");
    }
    void close() {
        for (sqlite3_stmt *st : {begin_, commit_, insert_, update_}) sqlite3_finalize(st);
        begin_ = commit_ = insert_ = update_ = nullptr;
        sqlite3_close(db_);
        db_ = nullptr;
    }
};
#endif

// ---- insert passes ---------------------------------------------------------

// A system's pass inserting rows 1..rows, batch rows a transaction, into a
// database of the current round: prepare checks the previous round's
// (rows rows of version 0) and drops it before it makes an empty one, so
// that two are never held at once. System: CoreR, LmdbR, SqliteR or a class
// with their insert and check.
template <class System>
Pass insertPass(const char *name, std::unique_ptr<System> &sys, uint64_t rows, uint64_t batch) {
    return {name,
            [&sys, rows](int) {
                if (sys) sys->check(rows, 0);
                sys.reset();
                sys = std::make_unique<System>();
            },
            [&sys, rows, batch](int) { sys->insert(1, rows, batch); }};
}

} // namespace kivbench
