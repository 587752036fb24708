// api_db_insert.cpp - the public calls that insert rows through a database
// handle: one row from a struct or from column values, put back under a
// row id of its own, or many rows from consecutive structs.
#include "core/api/api_call.h"
#include "core/db/db.h"
#include "kivdb.h"

using kiv::dbCall;

extern "C" {

KIV_EXPORT KIV_RETCODE kiv_dbInsertRow(KIV_DB db, KIV_TABLE_ID tableId, const void *values, size_t bytesIn,
                                       KIV_CURSOR *pCursor) {
    return dbCall(db, KIV_DBINSERTROW, [&] { return dbInsertTableRow(db, tableId, 0, values, bytesIn, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbInsertRowByValue(KIV_DB db, KIV_TABLE_ID tableId, const KIV_COLUMN_VALUE *values,
                                              uint32_t numCols, KIV_CURSOR *pCursor) {
    return dbCall(db, KIV_DBINSERTROWBYVALUE,
                  [&] { return dbInsertTableRowByValue(db, tableId, 0, values, numCols, KIV_FALSE, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbReinsertRow(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId, const void *values,
                                         size_t bytesIn, KIV_CURSOR *pCursor) {
    return dbCall(db, KIV_DBREINSERTROW,
                  [&] { return dbInsertTableRow(db, tableId, rowId, values, bytesIn, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbReinsertRowByValue(KIV_DB db, KIV_TABLE_ID tableId, KIV_ROWID_T rowId,
                                                const KIV_COLUMN_VALUE *values, uint32_t numCols, KIV_CURSOR *pCursor) {
    return dbCall(db, KIV_DBREINSERTROWBYVALUE,
                  [&] { return dbInsertTableRowByValue(db, tableId, rowId, values, numCols, KIV_TRUE, pCursor); });
}

KIV_EXPORT KIV_RETCODE kiv_dbInsertRows(KIV_DB db, KIV_TABLE_ID tableId, const void *values, size_t bytesIn,
                                        uint32_t num, KIV_CURSOR *pStatusCursor, KIV_CURSOR *pRowsCursor) {
    return dbCall(db, KIV_DBINSERTROWS,
                  [&] { return dbInsertTableRows(db, tableId, values, bytesIn, num, pStatusCursor, pRowsCursor); });
}

} // extern "C"
