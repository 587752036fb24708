// api_trans.cpp - the public transaction calls (kivtrans.h): the starts,
// ends, precommits and statuses of a database handle, the lock status of a
// cursor's table, and the calls on a transaction handle. Each is its
// guard, one call of the transaction floor, and its exit step.
#include "core/api/api_call.h"
#include "kivtrans.h"
#include "core/trans/trans.h"

extern "C" {

// ---- through the database handle -----------------------------------------------

KIV_EXPORT KIV_RETCODE kiv_dbStartRead(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out) {
    return kiv::dbCall(db, KIV_DBSTARTREAD, [&] { return dbStartReadForCaller(db, tables, count, out); });
}

KIV_EXPORT KIV_RETCODE kiv_dbStartUpdate(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                                         const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out) {
    return kiv::dbCall(db, KIV_DBSTARTUPDATE,
                       [&] { return dbStartUpdateForCaller(db, writeTables, writeCount, readTables, readCount, out); });
}

KIV_EXPORT KIV_RETCODE kiv_dbStartSnapshot(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out) {
    return kiv::dbCall(db, KIV_DBSTARTSNAPSHOT, [&] { return dbStartSnapshotForCaller(db, tables, count, out); });
}

KIV_EXPORT KIV_RETCODE kiv_dbEnd(KIV_DB db) {
    return kiv::dbCall(db, KIV_DBEND, [&] { return dbEnd(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbEndRollback(KIV_DB db) {
    return kiv::dbCall(db, KIV_DBENDROLLBACK, [&] { return dbEndRollback(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbPrecommit(KIV_DB db) {
    return kiv::dbCall(db, KIV_DBPRECOMMIT, [&] { return dbPrecommit(db); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetTransactionStatus(KIV_DB db, KIV_TRANS_STATUS *out) {
    return kiv::dbCall(db, KIV_DBGETTRANSACTIONSTATUS, [&] { return dbGetTransactionStatus(db, out); });
}

KIV_EXPORT KIV_RETCODE kiv_dbGetLockStatus(KIV_DB db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out) {
    return kiv::dbCall(db, KIV_DBGETLOCKSTATUS, [&] { return dbGetTableLockStatus(db, table, out); });
}

KIV_EXPORT KIV_RETCODE kiv_cursorGetLockStatus(KIV_CURSOR cursor, KIV_LOCK_STATUS *out) {
    return kiv::cursorCall(cursor, KIV_CURSORGETLOCKSTATUS, [&] { return cursorGetLockStatus(cursor, out); });
}

// ---- on a transaction handle -------------------------------------------------------
// trans_enter refuses a handle whose mark is gone (eINVTRANSID) before
// anything else is read of it: the record of a mark the application held
// stays readable after the mark goes (trans.h, KIV_TRANS_RETIRED_KEPT).

KIV_EXPORT KIV_RETCODE kiv_transEnd(KIV_TRANS trans) {
    return kiv::transCall(trans, KIV_TRANSEND, [&] { return transEnd(trans); });
}

KIV_EXPORT KIV_RETCODE kiv_transEndRollback(KIV_TRANS trans) {
    return kiv::transCall(trans, KIV_TRANSENDROLLBACK, [&] { return transEndRollback(trans); });
}

KIV_EXPORT KIV_RETCODE kiv_transFree(KIV_TRANS trans) {
    return kiv::transCall(trans, KIV_TRANSFREE, [&] { return transFree(trans); });
}

KIV_EXPORT KIV_RETCODE kiv_transPrecommit(KIV_TRANS trans) {
    return kiv::transCall(trans, KIV_TRANSPRECOMMIT, [&] { return transPrecommit(trans); });
}

KIV_EXPORT KIV_RETCODE kiv_transRollback(KIV_TRANS trans) {
    return kiv::transCall(trans, KIV_TRANSROLLBACK, [&] { return transRollbackToStart(trans); });
}

} // extern "C"
