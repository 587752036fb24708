// lock_request.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Refuses each call with eNOTIMPLEMENTED, whatever the arguments: no request is collected, no
// packet sent, no stamp compared and no cursor moved. The handle's lock state is thus the same
// after a call as before it, and hErr receives nothing.
KIV_RETCODE dbLockTables(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr) { (void)db; (void)count; (void)requests; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbAddToLockPacket(KIV_DB db, KIV_TABLE_LOCK_INFO table, KIV_LOCK_TYPE type) { (void)db; (void)table; (void)type; return eNOTIMPLEMENTED; }

// A count of 0 is refused as well; there is no early success for an empty list.
KIV_RETCODE dbAddRevertLocks(KIV_DB db, uint32_t count, const KIV_LOCK_REQUEST *requests, KIV_ERR hErr) { (void)db; (void)count; (void)requests; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbiSendLockPkt(DB_INSTANCE *dbi, KIV_ERR hErr) { (void)dbi; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbiGetDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps) { (void)dbi; (void)n; (void)timestamps; return eNOTIMPLEMENTED; }

KIV_RETCODE dbiCopyDrawerTimestamps(DB_INSTANCE *dbi, uint32_t n, const KIV_DRAWER_TIMESTAMP *timestamps) { (void)dbi; (void)n; (void)timestamps; return eNOTIMPLEMENTED; }

KIV_RETCODE dbRepositionKeyCursors(KIV_DB db, KIV_DRAWER drawer) { (void)db; (void)drawer; return eNOTIMPLEMENTED; }

// Takes both arguments as void pointers to fit the cursor walk's callback type; neither is cast or
// dereferenced here.
KIV_RETCODE keyRepositionFcn(void *cursor, void *drawer) { (void)cursor; (void)drawer; return eNOTIMPLEMENTED; }
