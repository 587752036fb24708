// api_db_maint.cpp - the public maintenance calls of a database handle:
// caches, the ID index and pack files on the file server, vacuum, writing
// an in-memory database to disk, emptying tables or the whole database and
// rebuilding keys.
#include "core/api/api_call.h"
#include "core/db/db.h"
#include "core/item/item.h"
#include "core/key/key.h"
#include "kivdb.h"

using kiv::dbCall;

extern "C" {

// None of the ids used by these maintenance calls is on db_enter's list for a closed handle or for
// a precommitted one, so they end with eDBNOTOPEN or ePRECOMMITTED before any maintenance work
// starts.
KIV_EXPORT KIV_RETCODE kiv_dbClearCache(KIV_DB db) {
    return dbCall(db, KIV_DBCLEARCACHE, [&] { return dio_clear_db(db, KIV_TRUE); });
}

KIV_EXPORT KIV_RETCODE kiv_dbFlushIdIndex(KIV_DB db) {
    return dbCall(db, KIV_DBFLUSHIDINDEX, [&] { return dbFlushIdIndex(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbRebuildIdIndex(KIV_DB db) {
    return dbCall(db, KIV_DBREBUILDIDINDEX, [&] { return dbRebuildIdIndex(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbCreateNewPackFile(KIV_DB db) {
    return dbCall(db, KIV_DBCREATENEWPACKFILE, [&] { return dbCreateNewPackFile(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbVacuum(KIV_DB db, const char *optString) {
    return dbCall(db, KIV_DBVACUUM, [&] { return dbVacuum(db, KIV_FALSE, optString); });
}

KIV_EXPORT KIV_RETCODE kiv_dbPersistInMemory(KIV_DB db) {
    return dbCall(db, KIV_DBPERSISTINMEMORY, [&] { return dbPersistInMemory(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbDeleteAllRowsFromDatabase(KIV_DB db) {
    // Emptying the whole database is one dbInitialize call, not a loop here over
    // dbDeleteAllRowsFromTable, so a change to the per-table call must be checked against this
    // path too.
    return dbCall(db, KIV_DBDELETEALLROWSFROMDATABASE, [&] { return dbInitialize(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbDeleteAllRowsFromTable(KIV_DB db, KIV_TABLE_ID tableId) {
    return dbCall(db, KIV_DBDELETEALLROWSFROMTABLE, [&] { return dbDeleteAllRowsFromTable(db, tableId); });
}

KIV_EXPORT KIV_RETCODE kiv_dbRebuildKeys(KIV_DB db, uint32_t numKeys, const KIV_KEY_ID *keyIds,
                                         uint32_t reportFrequency, KIV_REBUILD_INDEX_REPORT_FCN fcn) {
    // The guard looks only at db; numKeys, keyIds and fcn reach dbRebuildKeys as the caller gave
    // them.
    return dbCall(db, KIV_DBREBUILDKEYS,
                  [&] { return dbRebuildKeys(db, numKeys, keyIds, KIV_TRUE, reportFrequency, fcn); });
}

KIV_EXPORT KIV_RETCODE kiv_dbRebuildKey(KIV_DB db, KIV_KEY_ID keyId, uint32_t reportFrequency,
                                        KIV_REBUILD_INDEX_REPORT_FCN fcn) {
    // A single key is passed as an array of one: the count is 1 and the array is the address of
    // this by-value parameter. The address is good only until this call returns, so dbRebuildKeys
    // must not keep it.
    return dbCall(db, KIV_DBREBUILDKEY, [&] { return dbRebuildKeys(db, 1, &keyId, KIV_TRUE, reportFrequency, fcn); });
}

} // extern "C"
