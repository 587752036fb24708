// trans_end.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Refuses to end, commit or precommit: each call returns eNOTIMPLEMENTED and leaves the chain of
// marks and its changes untouched, so a mark passed in is still linked afterwards.
KIV_RETCODE transEnd(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

KIV_RETCODE transCommit(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

// Both values of freeAllLocks give the same result.
KIV_RETCODE dbPerformCommit(KIV_DB db, KIV_BOOL_T freeAllLocks, KIV_ERR hErr) { (void)db; (void)freeAllLocks; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbTransEnd(KIV_DB db, KIV_ERR hErr) { (void)db; (void)hErr; return eNOTIMPLEMENTED; }

KIV_RETCODE dbEnd(KIV_DB db) { (void)db; return eNOTIMPLEMENTED; }

KIV_RETCODE transEndSnapshot(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

KIV_RETCODE dbTransPrecommit(KIV_DB db, KIV_ERR hErr) { (void)db; (void)hErr; return eNOTIMPLEMENTED; }
