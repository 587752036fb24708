// lock_info.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Answers every call with a fixed result and touches no state: the functions that return a code
// give eNOTIMPLEMENTED, the void ones return at once. Arguments are not read, so a null handle or
// map gets the same answer as a valid one.
KIV_RETCODE dbGetTableLockInfo(KIV_DB db, KIV_TABLE_ID table, KIV_TABLE_LOCK_INFO *out) { (void)db; (void)table; (void)out; return eNOTIMPLEMENTED; }

KIV_RETCODE dbValidateLockInfo(KIV_DB db, SCH_INFO_C schema) { (void)db; (void)schema; return eNOTIMPLEMENTED; }

void resetTableLockInfo(B_UINTMAP map) { (void)map; }

void lock_clean(KIV_DB db) { (void)db; }

// Creates nothing on the handle and, being void, cannot tell its caller so.
void dbLockInit(KIV_DB db) { (void)db; }

void dbFreeLockReqPkt(KIV_DB db) { (void)db; }

void dbResetLockPackets(KIV_DB db) { (void)db; }

void dbResetFreePackets(KIV_DB db) { (void)db; }

KIV_RETCODE validateLockReqSize(KIV_DB db, uint32_t n) { (void)db; (void)n; return eNOTIMPLEMENTED; }

KIV_RETCODE transProcessWriteLock(KIV_TRANS trans, KIV_TABLE_ID table) { (void)trans; (void)table; return eNOTIMPLEMENTED; }

KIV_RETCODE transProcessReadLock(KIV_TRANS trans, KIV_TABLE_ID table) { (void)trans; (void)table; return eNOTIMPLEMENTED; }

KIV_RETCODE transProcessReadLocks(KIV_TRANS trans, const KIV_TABLE_ID *tables, uint32_t count) { (void)trans; (void)tables; (void)count; return eNOTIMPLEMENTED; }

// *out stays unwritten; a caller may read it only after checking the code.
KIV_RETCODE dbGetLockStatus(KIV_DB_C db, KIV_TABLE_ID table, KIV_LOCK_STATUS *out) { (void)db; (void)table; (void)out; return eNOTIMPLEMENTED; }

// Every id gets eNOTIMPLEMENTED, with *ti unwritten and nothing raised on the handle.
KIV_RETCODE ntable_check(KIV_TABLE_ID id, SCH_TBL_INFO_C *ti, KIV_DB_C db) { (void)id; (void)ti; (void)db; return eNOTIMPLEMENTED; }
