// peer_check.h - stops a benchmark program when a call of a peer library
// (LMDB, SQLite) fails, as benchCheck does for the engine's own calls. The
// program includes the peer's header first, under its KIV_HAVE_* macro.
#pragma once

#include <cstdio>
#include <cstdlib>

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
#endif

} // namespace kivbench
