// table_r_reads.h - reads of table r (table_r.h) on the peers, and what a
// read pass saw (Tally), for the benchmarks that read r through the core's
// cursors beside SQLite and LMDB:
//
//  walk         every row in the order of k, in one read transaction.
//  lookups      the rows of a sample, each found by its k, in one read
//               transaction (LMDB: mdb_cursor_get with MDB_SET; SQLite: a
//               prepared SELECT k, a, c FROM r WHERE k = ? bound, stepped
//               and reset).
//  lookupsEach  the same with a read transaction of its own for each row
//               (LMDB: mdb_txn_begin, mdb_get, mdb_txn_abort; SQLite: the
//               statement stepped outside BEGIN, its own read transaction).
//  ranges       the rows of closed ranges of k, in key order, in one read
//               transaction (LMDB: MDB_SET_RANGE at lo, then MDB_NEXT while
//               k is at most hi; SQLite: SELECT ... WHERE k BETWEEN ? AND ?
//               ORDER BY k, a search of the integer primary key).
//
// Each pass gathers what it read (the row count, the sums of k and of a, a
// mark of each text, that a walk was in the order of k) into a Tally and
// compares it with the one the rows must give, so that a fast but wrong
// pass stops the program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "point_peers.h"
#include "table_r.h"

namespace kivbench {

// ---- what a pass saw ------------------------------------------------------------

class Tally {
  public:
    void add(int64_t k, int64_t a, const char *c, size_t room) {
        ordered_ = ordered_ && k > last_;
        last_ = k;
        ++seen_;
        sumK_ += static_cast<uint64_t>(k);
        sumA_ += static_cast<uint64_t>(a);
        const size_t n = strnlen(c, room);
        uint64_t digits = 0;
        if (n >= 16) std::memcpy(&digits, c + 8, sizeof digits);
        marks_ += digits + n;
    }
    // What a pass over the rows must have seen: every row in the order of k
    // (walk), or the sample's rows in sample order (lookups).
    static Tally expected(const std::vector<uint64_t> &rows) {
        Tally t;
        for (uint64_t i : rows) {
            const RRow r = rRowOf(i);
            t.add(r.k, r.a, r.c, kRTextBytes);
        }
        return t;
    }
    void mustEqual(const Tally &want, bool inKeyOrder, const char *who) const {
        const bool same = (!inKeyOrder || ordered_) && seen_ == want.seen_ && sumK_ == want.sumK_ &&
                          sumA_ == want.sumA_ && marks_ == want.marks_;
        benchCheck(same ? sOKAY : eDBCORRUPTED, who);
    }
    uint64_t rows() const { return seen_; }

  private:
    int64_t last_ = std::numeric_limits<int64_t>::min();
    bool ordered_ = true;
    uint64_t seen_ = 0, sumK_ = 0, sumA_ = 0, marks_ = 0;
};

// The row numbers of rows 1..rows whose k lies in one of the ranges, range
// by range in the order of k: what ranges must read.
inline std::vector<uint64_t> rowsInRanges(uint64_t rows, const std::vector<KeyRange> &ranges) {
    std::vector<std::pair<int64_t, uint64_t>> byK(rows);
    for (uint64_t i = 1; i <= rows; ++i) byK[i - 1] = {keyOfEntry(i), i};
    std::sort(byK.begin(), byK.end());
    std::vector<uint64_t> out;
    for (const KeyRange &r : ranges) {
        auto at = std::lower_bound(byK.begin(), byK.end(), std::pair<int64_t, uint64_t>(r.lo, 0));
        for (; at != byK.end() && at->first <= r.hi; ++at) out.push_back(at->second);
    }
    return out;
}

// count closed ranges of k that hold about perRange of rows 1..rows each,
// starting at the k of rows drawn with seed.
inline std::vector<KeyRange> keyRanges(uint32_t count, uint32_t perRange, uint32_t seed, uint64_t rows) {
    const int64_t span = static_cast<int64_t>((uint64_t{1} << 40) / rows * perRange);
    std::vector<KeyRange> out;
    for (uint64_t i : pointSample(count, seed, rows)) out.push_back({keyOfEntry(i), keyOfEntry(i) + span - 1});
    return out;
}

// ---- LMDB ------------------------------------------------------------------

#ifdef KIV_HAVE_LMDB
class LmdbRReads : public LmdbR {
  public:
    void prepareLookups(const std::vector<uint64_t> &sample) {
        keys_.clear();
        for (uint64_t i : sample) keys_.push_back(rRowOf(i).k);
    }
    Tally walk() {
        Tally t;
        inRead([&](MDB_cursor *cur) {
            MDB_val key{}, val{};
            int rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST);
            for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) add(t, val);
            lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get");
        });
        return t;
    }
    Tally lookups(size_t count) {
        Tally t;
        inRead([&](MDB_cursor *cur) {
            for (size_t i = 0; i < count; ++i) {
                MDB_val key{sizeof keys_[i], &keys_[i]}, val{};
                lmdbCheck(mdb_cursor_get(cur, &key, &val, MDB_SET), "mdb_cursor_get MDB_SET");
                add(t, val);
            }
        });
        return t;
    }
    Tally lookupsEach(size_t count) {
        Tally t;
        for (size_t i = 0; i < count; ++i) {
            MDB_txn *txn = nullptr;
            lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
            MDB_val key{sizeof keys_[i], &keys_[i]}, val{};
            lmdbCheck(mdb_get(txn, rows_, &key, &val), "mdb_get");
            add(t, val);
            mdb_txn_abort(txn);
        }
        return t;
    }
    Tally ranges(const std::vector<KeyRange> &ranges) {
        Tally t;
        inRead([&](MDB_cursor *cur) {
            for (const KeyRange &r : ranges) {
                int64_t lo = r.lo;
                MDB_val key{sizeof lo, &lo}, val{};
                int rc = mdb_cursor_get(cur, &key, &val, MDB_SET_RANGE);
                for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
                    int64_t k = 0;
                    std::memcpy(&k, key.mv_data, sizeof k);
                    if (k > r.hi) break;
                    add(t, val);
                }
                lmdbCheck(rc == MDB_NOTFOUND ? MDB_SUCCESS : rc, "mdb_cursor_get");
            }
        });
        return t;
    }

  private:
    template <class Body>
    void inRead(Body body) {
        MDB_txn *txn = nullptr;
        lmdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
        MDB_cursor *cur = nullptr;
        lmdbCheck(mdb_cursor_open(txn, rows_, &cur), "mdb_cursor_open");
        body(cur);
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
    }
    static void add(Tally &t, const MDB_val &val) {
        lmdbCheck(val.mv_size == sizeof(RRow) ? MDB_SUCCESS : MDB_CORRUPTED, "row size");
        RRow r;
        std::memcpy(&r, val.mv_data, sizeof r);
        t.add(r.k, r.a, r.c, kRTextBytes);
    }
    std::vector<int64_t> keys_;
};
#endif

// ---- SQLite ----------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class SqliteRReads : public SqliteR {
  public:
    SqliteRReads() {
        checkPlan(kWalk, "SCAN r");
        checkPlan(kLookup, "SEARCH r USING INTEGER PRIMARY KEY");
        checkPlan(kRange, "SEARCH r USING INTEGER PRIMARY KEY");
        walk_ = prepare(kWalk);
        lookup_ = prepare(kLookup);
        range_ = prepare(kRange);
    }
    ~SqliteRReads() {
        for (sqlite3_stmt *st : {walk_, lookup_, range_}) sqlite3_finalize(st);
    }
    SqliteRReads(const SqliteRReads &) = delete;
    SqliteRReads &operator=(const SqliteRReads &) = delete;

    void prepareLookups(const std::vector<uint64_t> &sample) {
        keys_.clear();
        for (uint64_t i : sample) keys_.push_back(rRowOf(i).k);
    }
    Tally walk() {
        Tally t;
        inRead([&] { rows(walk_, t, kWalk); });
        return t;
    }
    Tally lookups(size_t count) {
        Tally t;
        inRead([&] { lookupsIn(count, t); });
        return t;
    }
    // Outside BEGIN each step is a read transaction of its own.
    Tally lookupsEach(size_t count) {
        Tally t;
        lookupsIn(count, t);
        return t;
    }
    Tally ranges(const std::vector<KeyRange> &ranges) {
        Tally t;
        inRead([&] {
            for (const KeyRange &r : ranges) {
                sqlCheck(sqlite3_bind_int64(range_, 1, r.lo), db_, "bind");
                sqlCheck(sqlite3_bind_int64(range_, 2, r.hi), db_, "bind");
                rows(range_, t, kRange);
            }
        });
        return t;
    }

  private:
    template <class Body>
    void inRead(Body body) {
        exec("BEGIN");
        body();
        exec("COMMIT");
    }
    void lookupsIn(size_t count, Tally &t) {
        for (size_t i = 0; i < count; ++i) {
            sqlCheck(sqlite3_bind_int64(lookup_, 1, keys_[i]), db_, "bind");
            const int rc = sqlite3_step(lookup_);
            sqlCheck(rc == SQLITE_ROW ? SQLITE_OK : SQLITE_NOTFOUND, db_, kLookup);
            add(t, lookup_);
            sqlite3_reset(lookup_);
        }
    }
    void rows(sqlite3_stmt *st, Tally &t, const char *what) {
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) add(t, st);
        sqlCheck(rc, db_, what);
        sqlite3_reset(st);
    }
    void add(Tally &t, sqlite3_stmt *st) {
        RRow r;
        r.k = sqlite3_column_int64(st, 0);
        r.a = sqlite3_column_int64(st, 1);
        const auto *c = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
        const int n = sqlite3_column_bytes(st, 2);
        benchCheck(c != nullptr && n >= 0 && static_cast<size_t>(n) < kRTextBytes ? sOKAY : eDBCORRUPTED, "text");
        std::memcpy(r.c, c, static_cast<size_t>(n) + 1);
        t.add(r.k, r.a, r.c, kRTextBytes);
    }
    static constexpr const char *kWalk = "SELECT k, a, c FROM r ORDER BY k";
    static constexpr const char *kLookup = "SELECT k, a, c FROM r WHERE k = ?";
    static constexpr const char *kRange = "SELECT k, a, c FROM r WHERE k BETWEEN ? AND ? ORDER BY k";
    sqlite3_stmt *walk_ = nullptr;
    sqlite3_stmt *lookup_ = nullptr;
    sqlite3_stmt *range_ = nullptr;
    std::vector<int64_t> keys_;
};

// The rows of r in a rowid table keyed by their insertion order (row i is
// rowid i, as the core stores row i in slot i) with a secondary index on k:
// r_ix(id INTEGER PRIMARY KEY, k INTEGER, a INTEGER, c TEXT) and
// CREATE INDEX r_ix_k ON r_ix(k), made after the rows are in, in a database
// of its own (WAL, synchronous=FULL, a 256 MiB page cache). A walk in k
// order then reads each row from the table in random order, as the core's
// walk does: beside SqliteRReads::walk it shows how much of the distance
// to SQLite is the order the rows lie in.
class SqliteRByIndex : public SqliteConn {
  public:
    SqliteRByIndex() {
        sqlCheck(sqlite3_open((dir_.path() + "/rix.db").c_str(), &db_), db_, "sqlite3_open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA cache_size=-262144");
        exec("CREATE TABLE r_ix(id INTEGER PRIMARY KEY, k INTEGER, a INTEGER, c TEXT)");
    }
    ~SqliteRByIndex() {
        sqlite3_finalize(walk_);
        sqlite3_close(db_);
    }
    SqliteRByIndex(const SqliteRByIndex &) = delete;
    SqliteRByIndex &operator=(const SqliteRByIndex &) = delete;

    // Rows first ... last in batches of batch a transaction, then the index.
    void insert(uint64_t first, uint64_t last, uint64_t batch) {
        sqlite3_stmt *ins = prepare("INSERT INTO r_ix(id, k, a, c) VALUES(?, ?, ?, ?)");
        for (uint64_t b = first; b <= last; b += batch) {
            exec("BEGIN");
            for (uint64_t i = b; i < b + batch && i <= last; ++i) {
                const RRow r = rRowOf(i);
                sqlite3_bind_int64(ins, 1, static_cast<int64_t>(i));
                sqlite3_bind_int64(ins, 2, r.k);
                sqlite3_bind_int64(ins, 3, r.a);
                sqlite3_bind_text(ins, 4, r.c, static_cast<int>(kRTextBytes - 1), SQLITE_STATIC);
                step(ins, "INSERT");
            }
            exec("COMMIT");
        }
        sqlite3_finalize(ins);
        exec("CREATE INDEX r_ix_k ON r_ix(k)");
        checkPlan(kWalk, "SCAN r_ix USING INDEX r_ix_k");
        walk_ = prepare(kWalk);
    }
    // Every row in the order of k through the index, one read transaction.
    Tally walk() {
        Tally t;
        exec("BEGIN");
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(walk_)) == SQLITE_ROW) {
            RRow r;
            r.k = sqlite3_column_int64(walk_, 0);
            r.a = sqlite3_column_int64(walk_, 1);
            const auto *c = reinterpret_cast<const char *>(sqlite3_column_text(walk_, 2));
            const int n = sqlite3_column_bytes(walk_, 2);
            benchCheck(c != nullptr && n >= 0 && static_cast<size_t>(n) < kRTextBytes ? sOKAY : eDBCORRUPTED, "text");
            std::memcpy(r.c, c, static_cast<size_t>(n) + 1);
            t.add(r.k, r.a, r.c, kRTextBytes);
        }
        sqlCheck(rc, db_, kWalk);
        sqlite3_reset(walk_);
        exec("COMMIT");
        return t;
    }

  private:
    static constexpr const char *kWalk = "SELECT k, a, c FROM r_ix ORDER BY k";
    ScratchDir dir_;
    sqlite3_stmt *walk_ = nullptr;
};
#endif

} // namespace kivbench
