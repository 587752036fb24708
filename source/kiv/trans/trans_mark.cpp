// trans_mark.cpp - placeholder bodies; the real ones are being written.
#include "trans/trans.h"

// Gives fixed answers about transactions and marks without reading an argument or keeping state,
// so null handles are accepted. The yes-or-no queries return KIV_FALSE, and the calls with a
// return code give eNOTIMPLEMENTED.
KIV_BOOL_T is_trans_active(KIV_DB_C db) { (void)db; return KIV_FALSE; }

// Leaves *active unwritten, so a caller must test the return code before reading it.
KIV_RETCODE dbTransActive(KIV_DB_C db, KIV_BOOL_T *active) { (void)db; (void)active; return eNOTIMPLEMENTED; }

KIV_BOOL_T dbUpdateActive(KIV_DB_C db) { (void)db; return KIV_FALSE; }

KIV_BOOL_T dbSnapshotActive(KIV_DB_C db) { (void)db; return KIV_FALSE; }

KIV_RETCODE dbTransMark(KIV_DB db, const char *tid, KIV_TRANS_TYPE type, KIV_ERR hErr, KIV_TRANS *out) { (void)db; (void)tid; (void)type; (void)hErr; (void)out; return eNOTIMPLEMENTED; }

KIV_RETCODE dbTransBegin(KIV_DB db, const char *tid, KIV_TRANS_TYPE type, KIV_ERR hErr, KIV_TRANS *out) { (void)db; (void)tid; (void)type; (void)hErr; (void)out; return eNOTIMPLEMENTED; }

KIV_RETCODE deleteMark(KIV_TRANS mark) { (void)mark; return eNOTIMPLEMENTED; }

// With no return code, the caller gets no sign that the mark was left untouched.
void cleanupMark(KIV_TRANS mark) { (void)mark; }

KIV_RETCODE transFree(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

KIV_RETCODE transDeleteMark(KIV_TRANS trans) { (void)trans; return eNOTIMPLEMENTED; }

KIV_RETCODE dbTransDeleteMark(KIV_DB db, const char *tid, KIV_ERR hErr) { (void)db; (void)tid; (void)hErr; return eNOTIMPLEMENTED; }
