// open_handle.cpp - the public open of a database handle: the checks of the
// name list and the mode, the open of the one database it names
// (openDatabase) and the load of the database's module.
//
// A failed open leaves the handle closed, also when only the module failed
// to load: an application that sees the open fail must not find its
// database open (it would try to open it again, and hold the database on
// the server until it frees the handle).
#include <cstdint>

#include "core/db/db.h"
#include "core/db/open_database.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"

namespace {

constexpr const char *kFn = "dbOpen";

// The modes a handle opens in: shared, exclusive, read-only. The append,
// create and truncate combinations are the file server's.
bool plainMode(KIV_OPEN_MODE mode) { return static_cast<uint32_t>(mode) <= KIV_OPEN_READONLY; }

} // namespace

KIV_RETCODE dbOpen(KIV_DB db, const char *dbNameSpec, KIV_OPEN_MODE mode) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_ERR hErr = db->head.hErr;
    if (dbNameSpec == nullptr) return KIV_RAISE(hErr, eINVNULLARG, kFn);
    if (*dbNameSpec == '\0') return KIV_RAISE(hErr, eINVDBNAMESPEC, kFn);
    // The open builds a handle's members from nothing: an open handle would
    // lose its members, logins and caches.
    if (db->open) return KIV_RAISE(hErr, eDBOPEN, kFn);
    if (!plainMode(mode)) return KIV_RAISE(hErr, eOPENMODE, "dbCheckForValidOpenMode");
    DB_OPEN_INFO *dbinfo = nullptr;
    uint32_t numDbs = 0;
    KIV_TRY(parseDatabaseNames(dbNameSpec, &dbinfo, &numDbs, hErr));
    KIV_ASSERT(dbinfo != nullptr && numDbs > 0);
    KIV_RETCODE rc = sOKAY;
    if (numDbs > 1) {
        rc =
            KIV_RAISE(hErr, eINVDBNAMESPEC, "Multiple databases specified in dbOpen (dbname;dbname) is not supported)");
    } else {
        db->config.unicode_enabled = KIV_FALSE;
        dbHeadFollowConfig(db);
        rc = openDatabase(db, &dbinfo[0], mode, nullptr);
    }
    cleanup_dbinfo(numDbs, dbinfo);
    if (rc < 0) return rc;
    KIV_ASSERT(db->open);
    const KIV_RETCODE loaded = dbLoadModule(db);
    if (loaded != sOKAY) {
        // Nothing ran on the handle yet: the close has no work to settle,
        // and the load's failure stays the code recorded.
        (void)dbClose(db, KIV_FALSE, KIV_TRUE);
        return loaded;
    }
    // sOKAY, or sTRIGGERSREADONLY: the database has triggers and the
    // handle reads only.
    return rc;
}
