// api_trans.cpp - the public transaction calls (kivtrans.h): the starts,
// ends, precommits and statuses of a database handle, the lock status of a
// cursor's table, and the calls on a transaction handle. Each is its
// guard, one call of the transaction floor, and its exit step.
#include "api/api_guard.h"
#include "kivtrans.h"
#include "trans/trans.h"
#include "unwind.h"

extern "C" {

// ---- through the database handle -----------------------------------------------

KIV_EXPORT KIV_RETCODE kiv_dbStartRead(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBSTARTREAD);
    // The table list is a pointer with its own count, and both are passed on unchecked. The new
    // transaction comes back through out, which this function does not touch when the guard
    // refuses.
    if (rc == sOKAY) rc = dbStartReadForCaller(db, tables, count, out);
    return db_exit(db, KIV_DBSTARTREAD, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Two table lists, the written tables first and the read ones second. Both pairs have the same
// types, so swapping them compiles without complaint and would start the transaction with the
// roles reversed. Keep this order in the call below.
KIV_EXPORT KIV_RETCODE kiv_dbStartUpdate(KIV_DB db, const KIV_TABLE_ID *writeTables, uint32_t writeCount,
                                         const KIV_TABLE_ID *readTables, uint32_t readCount, KIV_TRANS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBSTARTUPDATE);
    if (rc == sOKAY) rc = dbStartUpdateForCaller(db, writeTables, writeCount, readTables, readCount, out);
    return db_exit(db, KIV_DBSTARTUPDATE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbStartSnapshot(KIV_DB db, const KIV_TABLE_ID *tables, uint32_t count, KIV_TRANS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBSTARTSNAPSHOT);
    if (rc == sOKAY) rc = dbStartSnapshotForCaller(db, tables, count, out);
    return db_exit(db, KIV_DBSTARTSNAPSHOT, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Takes no transaction handle: the transaction to end is found from the database handle.
// kiv_transEnd is the form for a caller who holds the handle from a start call.
KIV_EXPORT KIV_RETCODE kiv_dbEnd(KIV_DB db) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBEND);
    if (rc == sOKAY) rc = dbEnd(db);
    return db_exit(db, KIV_DBEND, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbEndRollback(KIV_DB db) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBENDROLLBACK);
    if (rc == sOKAY) rc = dbEndRollback(db);
    return db_exit(db, KIV_DBENDROLLBACK, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_dbPrecommit(KIV_DB db) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBPRECOMMIT);
    if (rc == sOKAY) rc = dbPrecommit(db);
    return db_exit(db, KIV_DBPRECOMMIT, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// The status goes to out and the return code only tells whether the query worked, so the two must
// not be confused.
KIV_EXPORT KIV_RETCODE kiv_dbGetTransactionStatus(KIV_DB db, KIV_TRANS_STATUS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETTRANSACTIONSTATUS);
    if (rc == sOKAY) rc = dbGetTransactionStatus(db, out);
    return db_exit(db, KIV_DBGETTRANSACTIONSTATUS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Asks about one table, named by id, where kiv_dbGetTransactionStatus takes no table.
KIV_EXPORT KIV_RETCODE kiv_dbGetLockStatus(KIV_DB db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = db_enter(db, KIV_DBGETLOCKSTATUS);
    if (rc == sOKAY) rc = dbGetTableLockStatus(db, table, out);
    return db_exit(db, KIV_DBGETLOCKSTATUS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Guarded and reported through the cursor, not a database handle, so cursor_enter and cursor_exit
// are used here. No table id is needed, since the cursor stands for its table.
KIV_EXPORT KIV_RETCODE kiv_cursorGetLockStatus(KIV_CURSOR cursor, KIV_LOCK_STATUS *out) {
    KIV_API_TRY
    KIV_RETCODE rc = cursor_enter(cursor, KIV_CURSORGETLOCKSTATUS);
    if (rc == sOKAY) rc = cursorGetLockStatus(cursor, out);
    return cursor_exit(cursor, KIV_CURSORGETLOCKSTATUS, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// ---- on a transaction handle -------------------------------------------------------
// trans_enter refuses a handle whose mark is gone (eINVTRANSID) before
// anything else is read of it: the record of a mark the application held
// stays readable after the mark goes (trans.h, KIV_TRANS_RETIRED_KEPT).

KIV_EXPORT KIV_RETCODE kiv_transEnd(KIV_TRANS trans) {
    KIV_API_TRY
    KIV_RETCODE rc = trans_enter(trans, KIV_TRANSEND);
    if (rc == sOKAY) rc = transEnd(trans);
    // The handle is used again after the transaction has ended. This relies on the record staying
    // readable, so transEnd must not release its memory outright.
    return trans_exit(trans, KIV_TRANSEND, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_transEndRollback(KIV_TRANS trans) {
    KIV_API_TRY
    KIV_RETCODE rc = trans_enter(trans, KIV_TRANSENDROLLBACK);
    if (rc == sOKAY) rc = transEndRollback(trans);
    return trans_exit(trans, KIV_TRANSENDROLLBACK, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Freeing also passes the handle to the exit step, in contrast to kiv_cursorFree, which returns
// directly. It leans on the same kept record.
KIV_EXPORT KIV_RETCODE kiv_transFree(KIV_TRANS trans) {
    KIV_API_TRY
    KIV_RETCODE rc = trans_enter(trans, KIV_TRANSFREE);
    if (rc == sOKAY) rc = transFree(trans);
    return trans_exit(trans, KIV_TRANSFREE, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

// Precommits through the transaction handle; the handle is not given up here, and the transaction
// still has to be ended by one of the other calls.
KIV_EXPORT KIV_RETCODE kiv_transPrecommit(KIV_TRANS trans) {
    KIV_API_TRY
    KIV_RETCODE rc = trans_enter(trans, KIV_TRANSPRECOMMIT);
    if (rc == sOKAY) rc = transPrecommit(trans);
    return trans_exit(trans, KIV_TRANSPRECOMMIT, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_transRollback(KIV_TRANS trans) {
    KIV_API_TRY
    KIV_RETCODE rc = trans_enter(trans, KIV_TRANSROLLBACK);
    // Goes to transRollbackToStart, not to the step of kiv_transEndRollback: this call takes the
    // work back to the start, while that one also ends the transaction. Exchanging the two would
    // change what the caller may do next with the handle.
    if (rc == sOKAY) rc = transRollbackToStart(trans);
    return trans_exit(trans, KIV_TRANSROLLBACK, rc);
    KIV_API_CATCH(eSYS_ERROR)
}

} // extern "C"
