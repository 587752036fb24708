// db_initialize.cpp - placeholder bodies; the real ones are being written.
#include "db/db.h"
#include "item/item.h"
#include "trans/trans.h"

KIV_RETCODE dbInitialize(KIV_DB db) {
    (void)db;
    return eNOTIMPLEMENTED;
}
