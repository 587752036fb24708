// lock_release.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Refuses each release call with eNOTIMPLEMENTED before any record, packet or handle is looked at.
// Nothing is queued or sent, and lock records keep the status they had; hErr gets no error, so the
// return code is the only sign of the failure.
KIV_RETCODE dbProcessFree(KIV_DB db, KIV_TABLE_LOCK_INFO record, KIV_ERR hErr) { (void)db; (void)record; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbAddToFreePacket(KIV_DB db, KIV_TABLE_LOCK_INFO record) { (void)db; (void)record; return eNOTIMPLEMENTED; }

KIV_RETCODE transBuildFreeLockPackets(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

KIV_RETCODE dbBuildTransLockPackets(KIV_DB db, KIV_BOOL_T freeAllLocks) { (void)db; (void)freeAllLocks; return eNOTIMPLEMENTED; }

KIV_RETCODE dbiSendFreePkt(DB_INSTANCE *dbi, KIV_ERR hErr) { (void)dbi; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbiFreeTables(DB_INSTANCE *dbi, KIV_ERR hErr) { (void)dbi; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbSendFreeRequest(KIV_DB db, KIV_ERR hErr) { (void)db; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbUpdateLockStatusAfterFree(KIV_DB db) { (void)db; return eNOTIMPLEMENTED; }

// *locksFreed is not set, not even to false: it keeps whatever the caller put there.
KIV_RETCODE dbFreeLocks(KIV_DB db, KIV_BOOL_T *locksFreed) { (void)db; (void)locksFreed; return eNOTIMPLEMENTED; }
