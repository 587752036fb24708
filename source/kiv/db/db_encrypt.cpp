// db_encrypt.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

KIV_RETCODE dbDoEncrypt(KIV_DB db, KIV_ENCRYPT_C dest, KIV_BOOL_T full) {
    (void)db;
    (void)dest;
    (void)full;
    return eNOTIMPLEMENTED;
}
