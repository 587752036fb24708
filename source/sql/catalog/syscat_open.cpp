// syscat_open.cpp - making a connection's system catalog database: a core
// handle on the connection's file server, given the catalog's DDL and
// in-memory volatile storage, opened shared under the connection's catalog
// name, with the catalog tables registered on it.
//
// Every connection of a file server opens the same in-memory database, so
// an open may meet another connection that is creating or dropping it
// (eTFS_DBINUSE), or whose open holds the catalog's tables while it writes
// the catalog (eUNAVAIL). Either lasts as long as the other's open or
// close: the open is tried again after a short pause, but only for a
// bounded time, so that a database held by something else ends in
// eSQL_TIMEOUT instead of a hang.
#include "kivdb.h"
#include "kivtfs.h"
#include "kivvtab.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp_time.h"
#include "sql/catalog/syscat.h"

namespace {

constexpr uint32_t kOpenTries = 100;  // at most about a second in all
constexpr uint32_t kOpenPauseMs = 10; // between two tries
constexpr char kStorage[] = "STORAGE=inmemory_volatile";

bool inUse(KIV_RETCODE rc) { return rc == eTFS_DBINUSE || rc == eUNAVAIL; }

// The open, tried again while the database is in use.
KIV_RETCODE openShared(KIV_DB db, const char *name) {
    KIV_RETCODE rc = kiv_dbOpen(db, name, KIV_OPEN_SHARED);
    for (uint32_t tries = 1; inUse(rc) && tries < kOpenTries; ++tries) {
        psp_sleep(kOpenPauseMs);
        rc = kiv_dbOpen(db, name, KIV_OPEN_SHARED);
    }
    // Still in use: a wait that ran out.
    if (inUse(rc)) return eSQL_TIMEOUT;
    return rc;
}

// Everything after the allocation; the caller frees the handle on failure.
KIV_RETCODE setUp(KIV_SQL hdbc, KIV_DB db) {
    KIV_TRY(kiv_dbSetCatalog(db, syscatDdlText));
    KIV_TRY(kiv_dbSetOptions(db, kStorage));
    KIV_TRY(openShared(db, hdbc->syscat_name));
    return kiv_dbRegisterVirtualTables(db, syscatFcnTable, SYSCAT_NUM_TABLES, hdbc, sizeof(SYSCAT_CTX_S));
}

} // namespace

KIV_RETCODE syscatOpenDatabase(KIV_SQL hdbc, KIV_DB *out) {
    KIV_ASSERT(hdbc != nullptr && hdbc->hTFS != nullptr && hdbc->syscat_name != nullptr && out != nullptr);
    *out = nullptr;
    KIV_DB db = nullptr;
    KIV_TRY(kiv_tfsAllocDatabase(hdbc->hTFS, &db));
    const KIV_RETCODE rc = setUp(hdbc, db);
    if (rc < 0) {
        // Closes it too when the registration failed after the open.
        (void)kiv_dbFree(db); // always sOKAY
        return rc;
    }
    *out = db;
    return sOKAY;
}
