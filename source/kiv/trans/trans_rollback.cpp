// trans_rollback.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Refuses each rollback, abort and end-of-rollback request with eNOTIMPLEMENTED, reading no
// argument and changing no state, whatever flags are passed.
KIV_RETCODE transPerformRollback(KIV_TRANS trmark, KIV_BOOL_T fullRollback, KIV_BOOL_T freeAllLocks, KIV_ERR hErr) { (void)trmark; (void)fullRollback; (void)freeAllLocks; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE transRollback(KIV_TRANS trans, KIV_BOOL_T end) { (void)trans; (void)end; return eNOTIMPLEMENTED; }

KIV_RETCODE transEndRollback(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

// Nothing is recorded in hErr, so the return code is the only sign of the failure.
KIV_RETCODE dbTransAbort(KIV_DB db, KIV_ERR hErr) { (void)db; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbEndRollback(KIV_DB db) { (void)db; return eNOTIMPLEMENTED; }

KIV_RETCODE dbTransRollback(KIV_DB db, const char *tid, KIV_ERR hErr) { (void)db; (void)tid; (void)hErr; return eNOTIMPLEMENTED; }
