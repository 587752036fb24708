// peer_check.h - stops a benchmark program when a call of a peer library
// (LMDB, SQLite) fails, as benchCheck does for the engine's own calls. The
// program includes the peer's header first, under its KIV_HAVE_* macro.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivbench {

#ifdef KIV_HAVE_LMDB
inline void lmdbCheck(int rc, const char *what) {
    if (rc != MDB_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
        std::abort();
    }
}
#endif

#ifdef KIV_HAVE_SQLITE3
inline void sqlCheck(int rc, sqlite3 *db, const char *what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

// A SQLite peer's connection with the three calls every peer makes, each
// stopping the benchmark on an error: run a statement text, prepare one,
// step a prepared one once and reset it; and a check of a query's plan.
class SqliteConn {
  protected:
    // Opens dir/peer.db in WAL mode with synchronous=NORMAL, as the SQL
    // benchmarks' peers run.
    void openPeer(const std::string &dir) {
        sqlCheck(sqlite3_open((dir + "/peer.db").c_str(), &db_), db_, "open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
    void exec(const char *sql) { sqlCheck(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), db_, sql);
        return st;
    }
    void step(sqlite3_stmt *st, const char *what) {
        sqlCheck(sqlite3_step(st), db_, what);
        sqlite3_reset(st);
    }
    // The query's plan (EXPLAIN QUERY PLAN) holds uses (the search or scan
    // it must take) and needs no sort of its own (no temporary B-tree).
    void checkPlan(const char *sql, const char *uses) {
        sqlite3_stmt *st = prepare((std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
        std::string plan;
        while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
        sqlite3_finalize(st);
        const bool ok = plan.find(uses) != std::string::npos && plan.find("TEMP B-TREE") == std::string::npos;
        sqlCheck(ok ? SQLITE_OK : SQLITE_ERROR, db_, ("plan: " + plan).c_str());
    }

    sqlite3 *db_ = nullptr;
};
#endif

} // namespace kivbench
