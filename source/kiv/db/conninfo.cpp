// conninfo.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

// Answers the connection registry's calls without touching shared state: connInit builds nothing,
// and connAdd keeps no entry that connFind could return.
KIV_RETCODE connInit(void *global) {
    (void)global;
    return eNOTIMPLEMENTED;
}

void connTerm(void *global) { (void)global; }

KIV_COMPARE connCompare(const void *a, const void *b, void *context) {
    (void)a;
    (void)b;
    (void)context;
    // Ignores both keys, so any two entries compare equal whatever their UUIDs.
    return KIV_EQ;
}

KIV_RETCODE connFind(const KIV_UUID_T *uuid, const TX_CONN_CTX **connCtx) {
    (void)uuid;
    (void)connCtx;
    return eNOTIMPLEMENTED;
}

KIV_RETCODE connAdd(KIV_DB db, const KIV_UUID_T *uuid, const TX_CONN_CTX *connCtx) {
    (void)db;
    (void)uuid;
    (void)connCtx;
    return eNOTIMPLEMENTED;
}
